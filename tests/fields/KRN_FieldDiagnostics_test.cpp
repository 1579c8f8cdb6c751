// The field's section of the integrity report: a sound table of every field
// class in both byte orders (with records, after deletions and when emptied),
// the record-count findings of a data file that is short, long or has a
// partial value, the empty-table finding, a calculated field that is never
// examined, the quiet report that stays untouched, and the index
// defragmentation.
#include "fields/KRN_FieldDiagnostics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "fields/BF_BLOB.h"
#include "fields/BF_Binary.h"
#include "fields/BF_BOOL.h"
#include "fields/BF_Dates.h"
#include "fields/BF_Numbers.h"
#include "fields/BF_Picture.h"
#include "fields/BF_STRING.h"
#include "fields/BF_TablePTR.h"
#include "fields/BF_VarChar.h"
#include "fields/F_ID.h"
#include "kernel/KRN_BitSet.h"
#include "kernel/KRN_String.h"
#include "tests/fields/FieldTableTestSupport.h"

namespace {

using field_test::FieldTableTest;

struct ClassRow {
    const char* mTypeName;
    KRN_BaseField* (*mMake)(const char* name, KRN_Table* table);
};

const ClassRow kClasses[] = {
    {"Boolean", [](const char* n, KRN_Table*) -> KRN_BaseField* { return new BF_BOOL(n); }},
    {"Byte", [](const char* n, KRN_Table*) -> KRN_BaseField* { return new BF_BYTE(n); }},
    {"Short", [](const char* n, KRN_Table*) -> KRN_BaseField* { return new BF_SHORT(n); }},
    {"UShort", [](const char* n, KRN_Table*) -> KRN_BaseField* { return new BF_USHORT(n); }},
    {"Medium", [](const char* n, KRN_Table*) -> KRN_BaseField* { return new BF_Medium(n); }},
    {"UMedium", [](const char* n, KRN_Table*) -> KRN_BaseField* { return new BF_UMedium(n); }},
    {"Long",
     [](const char* n, KRN_Table*) -> KRN_BaseField* { return new BF_LONG(n, kFieldIndexed); }},
    {"ULong", [](const char* n, KRN_Table*) -> KRN_BaseField* { return new BF_ULONG(n); }},
    {"Long Long", [](const char* n, KRN_Table*) -> KRN_BaseField* { return new BF_LLong(n); }},
    {"ULong Long", [](const char* n, KRN_Table*) -> KRN_BaseField* { return new BF_ULLong(n); }},
    {"Float", [](const char* n, KRN_Table*) -> KRN_BaseField* { return new BF_FLOAT(n); }},
    {"Double",
     [](const char* n, KRN_Table*) -> KRN_BaseField* { return new BF_DOUBLE(n, kFieldNullable); }},
    {"Date", [](const char* n, KRN_Table*) -> KRN_BaseField* { return new BF_DATE(n); }},
    {"Time", [](const char* n, KRN_Table*) -> KRN_BaseField* { return new BF_TIME(n); }},
    {"DateTime", [](const char* n, KRN_Table*) -> KRN_BaseField* { return new BF_DateTime(n); }},
    {"String",
     [](const char* n, KRN_Table*) -> KRN_BaseField* {
         return new BF_STRING(n, 12, kFieldIndexed);
     }},
    {"VarChar", [](const char* n, KRN_Table*) -> KRN_BaseField* { return new BF_VarChar(n, 40); }},
    {"FixedBinary",
     [](const char* n, KRN_Table*) -> KRN_BaseField* { return new BF_FixedBinary(n, 16); }},
    {"VarBinary",
     [](const char* n, KRN_Table*) -> KRN_BaseField* { return new BF_VarBinary(n, 40); }},
    // The table pointer's code 0 has no type name either.
    {"", [](const char* n, KRN_Table* t) -> KRN_BaseField* { return new BF_TablePTR(n, t); }},
    {"BLOB", [](const char* n, KRN_Table*) -> KRN_BaseField* { return new BF_BLOB(n); }},
    {"BLOB",
     [](const char* n, KRN_Table*) -> KRN_BaseField* { return new BF_BLOB(n, kFieldCompressed); }},
    {"Picture", [](const char* n, KRN_Table*) -> KRN_BaseField* { return new BF_Picture(n, 256); }},
    // The record identifier keeps no file; code 30 has no type name.
    {"", [](const char* n, KRN_Table*) -> KRN_BaseField* { return new F_ID(n); }},
};

std::string Header(const std::string& name, const std::string& type) {
    return "-----> Field: \"" + name + "\" of type " + type + "\n";
}

// A value of record r for any class; the BLOB family gets some values over
// several blocks and some empty ones.
void PutValue(KRN_BaseField* f, uint32_t r, std::mt19937& rng) {
    if (auto* blob = dynamic_cast<BF_BLOB*>(f)) {
        std::vector<uint8_t> bytes((r * 977) % 3000);
        for (auto& b : bytes) b = uint8_t(rng() % 7 + 'a');
        const uint8_t none = 0;
        blob->WriteData(bytes.empty() ? &none : bytes.data(), uint32_t(bytes.size()), 0);
        return;
    }
    if (auto* flag = dynamic_cast<BF_BOOL*>(f)) {
        flag->SetValue(r % 2 == 0);
        return;
    }
    if (dynamic_cast<F_ID*>(f)) return;
    // Digits with a terminator: a text for the string classes, some bits
    // for the numbers.
    std::vector<char> raw(f->GetDataSize(), 0);
    for (size_t i = 0; i + 1 < raw.size(); ++i) raw[i] = char('1' + (rng() % 9));
    f->SetData(raw.data());
    // A binary value's length is apart from its bytes: the text gives both.
    const uint8_t* bytes = nullptr;
    uint32_t length = 0;
    if (KRN_GetBinaryValue(f, bytes, length)) static_cast<BF_STRING*>(f)->AssignText(raw.data());
    if (r % 5 == 0 && (f->GetFlags() & kFieldNullable)) f->SetNullFlag(true);
}

class FieldDiagnostics : public FieldTableTest, public ::testing::WithParamInterface<uint8_t> {
protected:
    // One field of every class, named after its position.
    void AttachEveryClass() {
        for (const ClassRow& row : kClasses) {
            const std::string name = "f" + std::to_string(mFields.size() + 1);
            mFields.push_back(Attach(row.mMake(name.c_str(), mTable.get())));
            mTypes.push_back(row.mTypeName);
        }
    }
    // Every field reports itself sound, verbose and quiet.
    void ExpectAllRight(const char* when) {
        SCOPED_TRACE(when);
        for (size_t i = 0; i < mFields.size(); ++i) {
            KRN_BaseField* f = mFields[i];
            SCOPED_TRACE(f->GetName().CStr());
            KRN_String report;
            EXPECT_TRUE(f->Diagnose(report, true));
            EXPECT_EQ(report.CStr(), Header(f->GetName().CStr(), mTypes[i]) + "All right.\n\n");
            KRN_String quiet("kept");
            EXPECT_TRUE(f->Diagnose(quiet, false));
            EXPECT_STREQ(quiet.CStr(), "kept");
        }
    }
    void AddRecords(uint32_t n, std::mt19937& rng) {
        for (uint32_t r = 1; r <= n; ++r) {
            mTable->SetBlank();
            for (KRN_BaseField* f : mFields) PutValue(f, r, rng);
            field_test::AddRecordWithKeys(*mTable);
        }
    }

    std::vector<KRN_BaseField*> mFields;
    std::vector<std::string> mTypes;
};

TEST_P(FieldDiagnostics, EveryClassReportsASoundTableAllRight) {
    MakeDataBase(GetParam());
    AttachEveryClass();
    OpenTable();
    ExpectAllRight("new table");

    std::mt19937 rng(115);
    AddRecords(30, rng);
    ExpectAllRight("30 records");

    // Deleted records in the middle keep the physical count; replaced values
    // leave their old chains to the deleted list.
    for (uint32_t r = 2; r < 30; r += 3) {
        ASSERT_TRUE(mTable->GoToRecord(r));
        field_test::DeleteRecordWithKeys(*mTable);
    }
    for (uint32_t r = 1; r <= 30; r += 4) {
        if (!mTable->GoToRecord(r)) continue;
        for (KRN_BaseField* f : mFields) {
            if (auto* blob = dynamic_cast<BF_BLOB*>(f)) {
                blob->DeleteData();
                PutValue(f, r + 7, rng);
            }
        }
        field_test::UpdateRecordWithKeys(*mTable);
    }
    ASSERT_EQ(mTable->GetPhysicalCount(), 30u);
    ExpectAllRight("after deletions and replacements");

    // The last records going cut every file back to nothing.
    for (uint32_t r = 30; r >= 1; --r)
        if (mTable->GoToRecord(r)) field_test::DeleteRecordWithKeys(*mTable);
    ASSERT_EQ(mTable->GetLiveCount(), 0u);
    ExpectAllRight("every record deleted");
}

// A data file of a given length in whole values and extra bytes, against the
// table's record count, and what the report says of it.
struct CountCase {
    const char* mName;
    uint32_t mRecords;
    uint32_t mValues;
    uint32_t mExtraBytes;
    const char* mFinding;  // null: sound
};

const CountCase kCountCases[] = {
    {"OneValueShort", 5, 4, 0, "(!) Table has 5 physical records but field has 4\n"},
    {"OneValueLong", 5, 6, 0, "(!) Table has 5 physical records but field has 6\n"},
    // Only whole values count: the bytes of a partial one are ignored.
    {"PartialValueAfterTheLast", 4, 4, 3, nullptr},
    {"PartialValueInsteadOfTheLast", 4, 3, 3, "(!) Table has 4 physical records but field has 3\n"},
};

TEST_P(FieldDiagnostics, DataFileAgainstTheRecordCount) {
    MakeDataBase(GetParam());
    uint32_t tableNumber = field_test::kTestTableNumber;
    for (const CountCase& c : kCountCases) {
        SCOPED_TRACE(c.mName);
        MakeTable(kKindRecordFile, ++tableNumber);
        // Two widths, so the count is the length over the class's value size.
        BF_LONG* n = Attach(new BF_LONG("n"));
        BF_STRING* s = Attach(new BF_STRING("s", 9));
        OpenTable();
        for (uint32_t r = 1; r <= c.mRecords; ++r) {
            n->SetValue(int32_t(r));
            s->SetString("abc");
            field_test::AddRecordWithKeys(*mTable);
        }
        for (KRN_BaseField* f : {static_cast<KRN_BaseField*>(n), static_cast<KRN_BaseField*>(s)}) {
            SCOPED_TRACE(f->GetName().CStr());
            KRN_EmbededFile* data = f->GetDescriptor()->mDataFile;
            data->Open();
            data->SetLength(uint64_t(c.mValues) * f->GetDataSize() + c.mExtraBytes);
            data->Close();

            KRN_String report;
            const bool sound = f->Diagnose(report, true);
            const std::string head = Header(f->GetName().CStr(), f == n ? "Long" : "String");
            if (c.mFinding == nullptr) {
                EXPECT_TRUE(sound);
                EXPECT_EQ(report.CStr(), head + "All right.\n\n");
            } else {
                EXPECT_FALSE(sound);
                EXPECT_EQ(report.CStr(), head + "Problems found!\n\n" + c.mFinding + "\n\n");
            }
            KRN_String quiet;
            EXPECT_EQ(f->Diagnose(quiet, false), sound);
            EXPECT_EQ(quiet.GetLength(), 0u);
        }
    }
}

TEST_P(FieldDiagnostics, AnEmptyTableWithAFieldFileLeftIsReported) {
    MakeDataBase(GetParam());
    BF_LONG* n = Attach(new BF_LONG("n"));
    BF_BOOL* b = Attach(new BF_BOOL("b"));
    OpenTable();
    for (uint32_t r = 1; r <= 3; ++r) field_test::AddRecordWithKeys(*mTable);
    for (uint32_t r = 3; r >= 1; --r) {
        ASSERT_TRUE(mTable->GoToRecord(r));
        field_test::DeleteRecordWithKeys(*mTable);
    }
    // What deletion cut away comes back as an interrupted cut would leave it.
    struct Left {
        KRN_BaseField* mField;
        uint64_t mLength;
        const char* mType;
    };
    for (const Left& left : {Left{n, 12, "Long"}, Left{b, 1, "Boolean"}}) {
        KRN_EmbededFile* data = left.mField->GetDescriptor()->mDataFile;
        data->Open();
        data->SetLength(left.mLength);
        data->Close();
        KRN_String report;
        EXPECT_FALSE(left.mField->Diagnose(report, true));
        EXPECT_EQ(report.CStr(),
                  Header(left.mField->GetName().CStr(), left.mType) +
                      "Problems found!\n\nTable is empty but size of field file is " +
                      std::to_string(left.mLength) + "\n\n\n");
    }
}

// A class whose checks always find something.
class AlwaysUnsound : public BF_LONG {
public:
    using BF_LONG::BF_LONG;
    bool DiagnoseEmpty(KRN_String& details, bool) override {
        details.Append("empty\n");
        return false;
    }
    bool DiagnoseRecords(KRN_String& details, bool) override {
        details.Append("records\n");
        return false;
    }
};

TEST_P(FieldDiagnostics, OnlyStoredFieldsAreExamined) {
    MakeDataBase(GetParam());
    auto* stored = Attach(new AlwaysUnsound("stored"));
    auto* calculated = Attach(new AlwaysUnsound("calculated", kFieldMethod));
    OpenTable();
    for (int records = 0; records < 2; ++records) {
        SCOPED_TRACE(records);
        KRN_String report;
        EXPECT_TRUE(calculated->Diagnose(report, true));
        EXPECT_EQ(report.CStr(), Header("calculated", "Long") + "All right.\n\n");
        // The live count picks the check.
        KRN_String other;
        EXPECT_FALSE(stored->Diagnose(other, true));
        EXPECT_EQ(other.CStr(), Header("stored", "Long") + "Problems found!\n\n" +
                                    (records ? "records\n" : "empty\n") + "\n\n");
        field_test::AddRecordWithKeys(*mTable);
    }
}

TEST_P(FieldDiagnostics, OptimizeIndexKeepsEveryKey) {
    MakeDataBase(GetParam());
    auto* n = Attach(new BF_LONG("n", kFieldIndexed));
    auto* plain = Attach(new BF_LONG("plain"));
    OpenTable();
    std::mt19937 rng(50);
    std::map<uint32_t, int32_t> model;
    for (uint32_t r = 1; r <= 2000; ++r) {
        const int32_t v = int32_t(rng() % 300);
        n->SetValue(v);
        model[field_test::AddRecordWithKeys(*mTable)] = v;
    }
    // Deletions spread over the index leave its pages out of order.
    for (uint32_t r = 1; r < 2000; r += 2) {
        ASSERT_TRUE(mTable->GoToRecord(r));
        field_test::DeleteRecordWithKeys(*mTable);
        model.erase(r);
    }
    n->OptimizeIndex();
    plain->OptimizeIndex();
    EXPECT_EQ(plain->GetDescriptor()->mIndex, nullptr);
    for (int32_t v = 0; v < 300; v += 7) {
        SCOPED_TRACE(v);
        std::vector<uint32_t> expected;
        for (const auto& [r, x] : model)
            if (x == v) expected.push_back(r);
        EXPECT_EQ(field_test::Members(n->FindValue(&v)), expected);
    }
    KRN_String report;
    EXPECT_TRUE(n->Diagnose(report, false));
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, FieldDiagnostics, ::testing::ValuesIn(field_test::kByteOrders),
                         [](const ::testing::TestParamInfo<uint8_t>& info) {
                             return std::string(field_test::ByteOrderName(info.param));
                         });

}  // namespace
