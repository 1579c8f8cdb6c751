// The type change of an object table's field: the values carried into a
// field of the new class at the same place, the column's descriptor kept,
// the old index dropped and built again in the new form, and the refusals
// that leave the old field as it was.
#include "tables/RDL_ObjectTable.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fields/BF_BLOB.h"
#include "fields/BF_STRING.h"
#include "kernel/KRN_BitSet.h"
#include "kernel/KRN_ErrorCode.h"
#include "tests/tables/RDLChainTestSupport.h"

namespace {

using datafile_test::CodeOf;
using rdl_test::ChainTest;
using rdl_test::Row;
using rdl_test::Text;

class RdlObjectTableTypeChange : public ChainTest,
                                 public ::testing::WithParamInterface<rdl_test::ByteOrderCase> {
protected:
    void SetUp() override {
        ChainTest::SetUp();
        MakeDataBase(GetParam().mOrder);
        mT = MakeFilled("T");
        mRows = Walk(mT);
    }
    // A table of five records whose Long column n is NULL in record 3.
    RDL_BaseObject* MakeFilled(const char* name) {
        RDL_BaseObject* t = MakeTable(name, nullptr, 0,
                                      {{"before", kFieldTypeShort, 0},
                                       {"n", kFieldTypeLong, kFieldIndexed | kFieldNullable},
                                       {"after", kFieldTypeDouble, 0}});
        t->Open();
        for (int i = 1; i <= 5; ++i) {
            t->SetBlank();
            t->GetFieldByName("before")->SetString(std::to_string(i).c_str());
            if (i != 3) t->GetFieldByName("n")->SetString(std::to_string(i * 1111).c_str());
            t->GetFieldByName("after")->SetString(std::to_string(i * 10).c_str());
            EXPECT_NE(t->AddRecord(), 0u);
        }
        return t;
    }
    RDL_BaseObject* mT = nullptr;
    std::vector<Row> mRows;
};

TEST_P(RdlObjectTableTypeChange, ValuesMoveIntoTheNewClassAtTheSamePlace) {
    struct Case {
        const char* what;
        KRN_FieldType type;
        uint32_t parameter;
        uint16_t maxLength;  // 0: not a string
        const char* typeName;
    };
    const Case cases[] = {
        {"Long to String, parameter 0", kFieldTypeString, 0, 20, "String"},
        {"String to Long", kFieldTypeLong, 0, 0, "Long"},
        {"Long to String of 9", kFieldTypeString, 9, 9, "String"},
        {"String to Double", kFieldTypeDouble, 0, 0, "Double"},
        {"Double to VarChar of 30", kFieldTypeVarChar, 30, 30, "VarChar"},
        {"VarChar to Long", kFieldTypeLong, 0, 0, "Long"},
    };
    RDL_ObjectTable* own = mT->GetOwnTable();
    const uint16_t position = own->FindField(mT->GetFieldByName("n"));
    mT->GetFieldByName("n")->GetDescriptor()->mDescriptionItem = 77;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KRN_BaseField* old = mT->GetFieldByName("n");
        KRN_FieldDescriptor* column = old->GetDescriptor();
        KRN_BaseField* made = own->ChangeFieldType(old, c.type, c.parameter);
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->GetType(), c.type);
        EXPECT_STREQ(KRN_GetFieldTypeName(made->GetType()).CStr(), c.typeName);
        if (c.maxLength != 0) {
            auto* s = dynamic_cast<BF_STRING*>(made);
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(s->GetMaxLength(), c.maxLength);
        }
        // The column's descriptor stays: flags, NULL bits, description item.
        EXPECT_EQ(made->GetDescriptor(), column);
        EXPECT_EQ(column->mDescriptionItem, 77u);
        EXPECT_EQ(made->GetFlags() & (kFieldIndexed | kFieldNullable),
                  kFieldIndexed | kFieldNullable);
        EXPECT_EQ(own->FindField(made), position);
        EXPECT_EQ(mT->GetField(2), made);
        EXPECT_EQ(mT->GetFieldByName("n"), made);
        EXPECT_TRUE(mT->CheckInvariants());
        // Every value, the NULL of record 3 included, in the new form; the
        // other columns untouched. The Double's text of 4444 is "4444".
        std::vector<Row> rows = Walk(mT);
        ASSERT_EQ(rows.size(), mRows.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            SCOPED_TRACE(i + 1);
            EXPECT_EQ(rows[i].at("before"), mRows[i].at("before"));
            EXPECT_EQ(rows[i].at("after"), mRows[i].at("after"));
            EXPECT_EQ(rows[i].at("n"), mRows[i].at("n"));
        }
        // The index is in the new type's form: a search finds the value.
        made->SetString("4444");
        std::unique_ptr<KRN_BitSet> found(made->FindValue(nullptr));
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->GetCount(), 1u);
        EXPECT_TRUE(found->Contains(4));
    }
    // The same type gives the field itself.
    KRN_BaseField* n = mT->GetFieldByName("n");
    EXPECT_EQ(own->ChangeFieldType(n, n->GetType(), 0), n);
    // The values survive a reopen of the files under the new class.
    mT->Reopen();
    EXPECT_EQ(Walk(mT), mRows);
}

TEST_P(RdlObjectTableTypeChange, RefusalsLeaveTheOldField) {
    RDL_ObjectTable* own = mT->GetOwnTable();
    KRN_BaseField* n = mT->GetFieldByName("n");
    struct Case {
        const char* what;
        std::function<KRN_BaseField*()> change;
        int32_t code;
    };
    // A child's chain shares T's columns: the child would keep an object
    // of the old class over the new files.
    RDL_BaseObject* child = nullptr;
    const Case cases[] = {
        {"a code without a class", [&] { return own->ChangeFieldType(n, 11, 0); },
         kErrAssertionNull},
        // No page holds two values of this length: the copy cannot make
        // its files.
        {"a copy that fails", [&] { return own->ChangeFieldType(n, kFieldTypeVarChar, 65000); },
         kErrCannotCreateField},
        {"a system field",
         [&] { return own->ChangeFieldType(own->GetField(1), kFieldTypeLong, 0); },
         kErrAssertionFail},
        {"a field of another table",
         [&] {
             KRN_BaseField* f = KRN_CreateField("x", kFieldTypeLong);
             std::unique_ptr<KRN_BaseField> owned(f);
             return own->ChangeFieldType(f, kFieldTypeString, 0);
         },
         kErrAssertionNull},
        {"a shared descriptor",
         [&] {
             child = MakeTable("Child", mT, kRDL_ExtendsParent, {});
             child->Open();
             return own->ChangeFieldType(n, kFieldTypeString, 0);
         },
         kErrAssertionFail},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(CodeOf([&] { c.change(); }), c.code);
        EXPECT_EQ(mT->GetFieldByName("n"), n);
        EXPECT_EQ(n->GetType(), kFieldTypeLong);
        EXPECT_EQ(Walk(mT), mRows);
        n->SetString("2222");
        std::unique_ptr<KRN_BitSet> found(n->FindValue(nullptr));
        ASSERT_NE(found, nullptr);
        EXPECT_TRUE(found->Contains(2));
    }
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(Walk(child).size(), 0u);
}

// Into the classes whose values live in stores of their own: a Long column
// becomes VarChar, Text or BLOB (a table each), and T's goes through all
// three in turn (VarChar, then Text, then BLOB). Each carries every value
// (the NULL of record 3 as NULL) and leaves none of the old class's files
// behind; all of them read the same after a reopen of the database.
TEST_P(RdlObjectTableTypeChange, ValuesMoveIntoVarCharTextAndBLOBStores) {
    // The texts the new class shows: the number's text, or its bytes as hex.
    auto expected = [&](bool hex) {
        std::vector<Row> rows = mRows;
        for (Row& row : rows) {
            std::string& v = row.at("n");
            if (!hex || v == "<null>") continue;
            std::string h;
            for (char c : v) h += (h.empty() ? "" : " ") + std::to_string(30 + (c - '0'));
            v = h;
        }
        return rows;
    };
    struct Case {
        const char* what;
        const char* table;  // T: the column the steps before changed
        KRN_FieldType type;
        uint32_t parameter;
        bool hex;
        std::vector<KRN_FieldFile> gone;  // files of the class before
    };
    // The BLOB family keeps no NULL bits: a NULL is a reference of 0.
    const Case cases[] = {
        {"Long to VarChar", "V", kFieldTypeVarChar, 30, false, {}},
        {"Long to Text", "X", kFieldTypeText, 0, false, {KRN_FieldFile::NullBitmap}},
        {"Long to BLOB", "B", kFieldTypeBLOB, 0, true, {KRN_FieldFile::NullBitmap}},
        {"Long to VarChar in T", "T", kFieldTypeVarChar, 30, false, {}},
        {"VarChar to Text in T",
         "T",
         kFieldTypeText,
         0,
         false,
         {KRN_FieldFile::VarCharRefs, KRN_FieldFile::NullBitmap}},
        {"Text to BLOB in T", "T", kFieldTypeBLOB, 0, true, {}},
    };
    std::map<std::string, RDL_BaseObject*> tables = {{"T", mT}};
    struct Made {
        KRN_EmbededFileID mTable;
        const Case* mCase;
        KRN_FieldFlags mFlags;  // the ones a declaration gives
    };
    std::map<std::string, Made> last;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RDL_BaseObject*& t = tables[c.table];
        if (t == nullptr) t = MakeFilled(c.table);
        RDL_ObjectTable* own = t->GetOwnTable();
        const uint16_t position = own->FindField(t->GetFieldByName("n"));
        KRN_BaseField* made = own->ChangeFieldType(t->GetFieldByName("n"), c.type, c.parameter);
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->GetType(), c.type);
        EXPECT_EQ(t->GetFieldByName("n"), made);
        EXPECT_EQ(Walk(t), expected(c.hex));
        EXPECT_EQ(field_test::Members(made->FindNulls()), std::vector<uint32_t>{3});
        auto exists = [&](KRN_FieldFile kind, bool onBLOBFile) {
            KRN_EmbededFile file(made->GetHostFile(onBLOBFile),
                                 KRN_FieldFileID(kind, own->GetFileId(), position));
            return file.Exists();
        };
        for (KRN_FieldFile gone : c.gone) EXPECT_FALSE(exists(gone, false));
        for (KRN_FieldFile copy : {KRN_FieldFile::CopyData, KRN_FieldFile::CopyBLOBStore}) {
            EXPECT_FALSE(exists(copy, false));
            EXPECT_FALSE(exists(copy, true));
        }
        last[c.table] = {own->GetFileId(), &c,
                         KRN_FieldFlags(made->GetFlags() & (kFieldIndexed | kFieldNullable))};
    }
    // Loaded from the stored structure, each with its new class.
    mDataBase->SaveStructure();
    ReopenDataBase();
    for (const char* name : {"T", "V", "X", "B"}) {
        SCOPED_TRACE(name);
        const Made& m = last.at(name);
        RDL_BaseObject* t = mDataBase->GetBaseObject(name);
        ASSERT_NE(t, nullptr);
        t->Open();
        EXPECT_EQ(t->GetOwnTable()->GetFileId(), m.mTable);
        ASSERT_NE(t->GetFieldByName("n"), nullptr);
        EXPECT_EQ(t->GetFieldByName("n")->GetType(), m.mCase->type);
        EXPECT_EQ(t->GetFieldByName("n")->GetFlags() & (kFieldIndexed | kFieldNullable), m.mFlags);
        EXPECT_EQ(Walk(t), expected(m.mCase->hex));
    }
    mT = nullptr;
}

// A type change keeps the column's flag word and its compressor: the new
// class's chains are written compressed, as the column reads them.
TEST_P(RdlObjectTableTypeChange, ACompressedColumnStaysReadableInTheNewClass) {
    RDL_ObjectTable* own = mT->GetOwnTable();
    KRN_BaseField* blob = own->ChangeFieldType(mT->GetFieldByName("n"), kFieldTypeBLOB, 0);
    ASSERT_NE(blob, nullptr);
    blob->SetFlags(kFieldCompressed, false);
    KRN_BaseField* text = own->ChangeFieldType(blob, kFieldTypeText, 0);
    ASSERT_NE(text, nullptr);
    EXPECT_NE(text->GetFlags() & kFieldCompressed, 0);
    EXPECT_EQ(Walk(mT), mRows);
    mT->Reopen();
    EXPECT_EQ(Walk(mT), mRows);
}

// The BLOB family keeps a NULL as a reference of 0 and never carries the
// Nullable flag. A Text or BLOB column that becomes VarChar or String is
// made Nullable, so its NULL records stay NULL (rather than turning into
// empty texts) and an empty value stays empty and not NULL; the saved
// description says Nullable after a reopen. A Text value carries its
// text; a BLOB value has no text form and gives an empty text.
TEST_P(RdlObjectTableTypeChange, BLOBFamilyNullsStayNullInTheStringFamily) {
    struct Case {
        const char* column;
        KRN_FieldType from;
        KRN_FieldType to;
        uint32_t parameter;
        uint16_t maxLength;
    };
    const Case cases[] = {
        {"textToVarChar", kFieldTypeText, kFieldTypeVarChar, 40, 40},
        {"textToString", kFieldTypeText, kFieldTypeString, 0, 20},
        {"blobToVarChar", kFieldTypeBLOB, kFieldTypeVarChar, 40, 40},
        {"blobToString", kFieldTypeBLOB, kFieldTypeString, 30, 30},
    };
    // Record r's value; nullopt: NULL. Each is shorter than every width.
    const std::vector<std::optional<std::string>> values = {
        "alpha", std::nullopt, "", "a longer value 0123", std::nullopt, "", "z"};
    std::vector<rdl_test::Column> columns;
    for (const Case& c : cases) columns.push_back({c.column, c.from, 0});
    RDL_BaseObject* t = MakeTable("M", nullptr, kRDL_NoInheritance, columns);
    t->Open();
    for (const std::optional<std::string>& v : values) {
        t->SetBlank();
        for (const Case& c : cases) {
            if (!v) continue;
            KRN_BaseField* f = t->GetFieldByName(c.column);
            if (c.from == kFieldTypeText)
                f->SetString(v->c_str());
            else
                dynamic_cast<BF_BLOB*>(f)->WriteData(v->data(), uint32_t(v->size()), 0);
        }
        ASSERT_NE(t->AddRecord(), 0u);
    }
    std::vector<uint32_t> nullRecords;
    for (size_t i = 0; i < values.size(); ++i)
        if (!values[i]) nullRecords.push_back(uint32_t(i + 1));
    // The column items exist, so each change rewrites its own.
    mDataBase->SaveStructure();

    auto check = [&](RDL_BaseObject* table, const Case& c) {
        SCOPED_TRACE(c.column);
        KRN_BaseField* f = table->GetFieldByName(c.column);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->GetType(), c.to);
        EXPECT_NE(f->GetFlags() & kFieldNullable, 0);
        auto* s = dynamic_cast<BF_STRING*>(f);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->GetMaxLength(), c.maxLength);
        EXPECT_EQ(field_test::Members(f->FindNulls()), nullRecords);
        std::vector<Row> rows = Walk(table);
        ASSERT_EQ(rows.size(), values.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            SCOPED_TRACE(i + 1);
            const std::string carried = c.from == kFieldTypeText ? values[i].value_or("") : "";
            EXPECT_EQ(rows[i].at(c.column), values[i] ? carried : "<null>");
        }
    };
    RDL_ObjectTable* own = t->GetOwnTable();
    for (const Case& c : cases) {
        ASSERT_NE(own->ChangeFieldType(t->GetFieldByName(c.column), c.to, c.parameter), nullptr);
        check(t, c);
    }
    ReopenDataBase();
    t = mDataBase->GetBaseObject("M");
    ASSERT_NE(t, nullptr);
    t->Open();
    for (const Case& c : cases) check(t, c);
}

// A type change carries the live records only: a deleted record keeps the
// empty value of the new class (no text, no chain), so the integrity report
// is clean. The new column keeps the flags its class can carry (a Text one
// its index, built again from the texts) and its description saves the
// segment size its store is made with; both hold after a reopen.
TEST_P(RdlObjectTableTypeChange, ATypeChangeCarriesLiveRecordsAndSavesWhatTheColumnIs) {
    struct Case {
        const char* table;
        KRN_FieldType type;
        uint32_t parameter;
        bool indexed;
        uint32_t segment;  // 0: not of the BLOB family
    };
    const Case cases[] = {
        {"V", kFieldTypeVarChar, 30, true, 0},
        {"X", kFieldTypeText, 2048, true, 2048},
        {"D", kFieldTypeText, 0, true, kRDL_DefaultSegmentSize},
        {"B", kFieldTypeBLOB, 4000, false, 4000},
    };
    const uint32_t kDeleted[] = {2, 4};
    auto check = [&](RDL_BaseObject* t, const Case& c, const std::vector<Row>& rows) {
        KRN_BaseField* n = t->GetFieldByName("n");
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->GetType(), c.type);
        EXPECT_EQ((n->GetFlags() & kFieldIndexed) != 0, c.indexed);
        KRN_String report;
        EXPECT_TRUE(n->Diagnose(report, true)) << report.CStr();
        if (auto* b = dynamic_cast<BF_BLOB*>(n)) {
            EXPECT_EQ(b->GetSegmentSize(), c.segment);
            ASSERT_NE(b->GetBLOBFile(), nullptr);
            EXPECT_EQ(b->GetBLOBFile()->GetSegmentSize(), c.segment);
        }
        if (c.type == kFieldTypeBLOB) return;
        EXPECT_EQ(Walk(t), rows);
        for (uint32_t r : {1u, 5u}) {
            const std::string text = std::to_string(r * 1111);
            EXPECT_EQ(field_test::Members(n->FindValue(text.c_str())), std::vector<uint32_t>{r});
        }
    };
    std::vector<Row> rows;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        RDL_BaseObject* t = MakeFilled(c.table);
        for (uint32_t r : kDeleted) {
            ASSERT_TRUE(t->GetOwnTable()->GoToRecord(r));
            ASSERT_TRUE(t->DeleteRecord());
        }
        rows = Walk(t);
        mDataBase->SaveStructure();
        ASSERT_NE(t->GetOwnTable()->ChangeFieldType(t->GetFieldByName("n"), c.type, c.parameter),
                  nullptr);
        check(t, c, rows);
    }
    ReopenDataBase();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.table) + " reopened");
        RDL_BaseObject* t = mDataBase->GetBaseObject(c.table);
        ASSERT_NE(t, nullptr);
        t->Open();
        check(t, c, rows);
    }
    mT = nullptr;
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, RdlObjectTableTypeChange,
                         ::testing::ValuesIn(rdl_test::kByteOrderCases),
                         [](const ::testing::TestParamInfo<rdl_test::ByteOrderCase>& info) {
                             return std::string(rdl_test::ByteOrderName(info.param.mOrder));
                         });

}  // namespace
