// Copies of a column's values into new files: the string family's width
// changes on a populated table against a model (values cut where shorter,
// NULLs kept, deleted records skipped, keys in step with the values after
// the index is built again, the new files under the field's own kinds, and
// all of it after a reopen, in both byte orders); and a copy that fails
// midway, which leaves the source's files, values and index as they were.
#include "fields/KRN_FieldCopy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "fields/BF_BLOB.h"
#include "fields/BF_Binary.h"
#include "fields/BF_Numbers.h"
#include "fields/BF_STRING.h"
#include "fields/BF_TEXT.h"
#include "fields/BF_VarChar.h"
#include "kernel/KRN_BitSetFile.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "tables/KRN_IndexedTable.h"
#include "tests/fields/FieldTableTestSupport.h"

namespace {

using field_test::Members;
using Value = std::optional<std::string>;  // the bytes; nullopt: NULL

enum class Family { String, VarChar, FixedBinary, VarBinary };

struct WidthCase {
    Family mFamily;
    uint8_t mByteOrder;
};

const char* FamilyName(Family f) {
    switch (f) {
        case Family::String:
            return "String";
        case Family::VarChar:
            return "VarChar";
        case Family::FixedBinary:
            return "FixedBinary";
        case Family::VarBinary:
            return "VarBinary";
    }
    return "?";
}

void PrintTo(const WidthCase& c, std::ostream* os) {
    *os << FamilyName(c.mFamily) << field_test::ByteOrderName(c.mByteOrder);
}

std::vector<WidthCase> AllWidthCases() {
    std::vector<WidthCase> cases;
    for (Family f : {Family::String, Family::VarChar, Family::FixedBinary, Family::VarBinary})
        for (uint8_t order : field_test::kByteOrders) cases.push_back({f, order});
    return cases;
}

bool IsBinary(Family f) {
    return f == Family::FixedBinary || f == Family::VarBinary;
}

// The value of a field's buffer as the model keeps it.
Value Current(KRN_BaseField* f) {
    if (f->IsNull()) return std::nullopt;
    const uint8_t* bytes = nullptr;
    uint32_t n = 0;
    if (KRN_GetBinaryValue(f, bytes, n)) return std::string(bytes, bytes + n);
    return std::string(static_cast<BF_STRING*>(f)->GetText());
}

void Put(KRN_BaseField* f, const Value& v) {
    if (!v) {
        f->SetBlank();
    } else if (auto* fixed = dynamic_cast<BF_FixedBinary*>(f)) {
        fixed->SetValue(v->data(), uint32_t(v->size()));
    } else if (auto* var = dynamic_cast<BF_VarBinary*>(f)) {
        var->SetValue(v->data(), uint32_t(v->size()));
    } else {
        static_cast<BF_STRING*>(f)->AssignText(v->c_str());
    }
}

// The search form of the binary fields: a u16 length in host order, then
// the bytes.
std::vector<uint8_t> SearchForm(const std::string& bytes) {
    std::vector<uint8_t> form(kBinaryLengthSize + bytes.size());
    const auto n = uint16_t(bytes.size());
    std::memcpy(form.data(), &n, sizeof n);
    std::memcpy(form.data() + kBinaryLengthSize, bytes.data(), bytes.size());
    return form;
}

class FieldWidthChange : public field_test::LanguageTableTest,
                         public testing::WithParamInterface<WidthCase> {
protected:
    void SetUp() override {
        LanguageTableTest::SetUp();
        MakeDataBase(GetParam().mByteOrder);
        UseIndexedTable();
        mField = AttachField(kFirstLength);
        mOther = Attach(new BF_LONG("other"));
        OpenTable();
    }
    void UseIndexedTable() {
        mTable = std::make_unique<KRN_IndexedTable>(
            mDataBase.get(), KRN_EmbededFileID(field_test::kTestTableNumber, kKindRecordFile, 0));
    }
    KRN_BaseField* AttachField(uint16_t length) {
        const KRN_FieldFlags text = kFieldIndexed | kFieldNullable;
        switch (GetParam().mFamily) {
            case Family::String:
                return Attach(new BF_STRING("f", length, text));
            case Family::VarChar:
                return Attach(new BF_VarChar("f", length, text));
            case Family::FixedBinary:
                return Attach(new BF_FixedBinary("f", length, kFieldNullable));
            case Family::VarBinary:
                return Attach(new BF_VarBinary("f", length, kFieldNullable));
        }
        return nullptr;
    }
    void SetMaxLength(uint16_t length) {
        if (auto* fixed = dynamic_cast<BF_FixedBinary*>(mField))
            fixed->SetMaxLength(length, false);
        else if (auto* var = dynamic_cast<BF_VarBinary*>(mField))
            var->SetMaxLength(length, false);
        else
            static_cast<BF_STRING*>(mField)->SetMaxLength(length, false);
        mLength = length;
    }
    // A seeded value: a common head (so cuts make equal values), a tail of
    // letters, high bytes and, for binaries, zero bytes; some NULL, some
    // empty, some over the width.
    Value NextValue() {
        const uint32_t pick = mRandom() % 20;
        if (pick == 0) return std::nullopt;
        if (pick == 1) return std::string();
        const bool binary = IsBinary(GetParam().mFamily);
        const std::string alphabet = binary ? std::string("ab\x00\x80\xFF", 5) : "abc\xE4\x80\xFF";
        std::string v = pick < 8 ? "headword-" : "";
        const uint32_t n = mRandom() % (kFirstLength + 6);
        while (v.size() < n) v += alphabet[mRandom() % alphabet.size()];
        if (v.size() > mLength) v.resize(mLength);
        return v;
    }
    void AddRecords(uint32_t count) {
        for (uint32_t i = 0; i < count; ++i) {
            mTable->SetBlank();
            const Value v = NextValue();
            Put(mField, v);
            mOther->SetValue(int32_t(mRandom()));
            const uint32_t r = mTable->AddRecord(true);
            ASSERT_NE(r, 0u);
            mModel[r] = v;
            mOthers[r] = mOther->GetValue();
        }
    }
    void DeleteRecords(uint32_t every) {
        for (auto it = mModel.begin(); it != mModel.end();) {
            if (mRandom() % every != 0) {
                ++it;
                continue;
            }
            ASSERT_TRUE(mTable->GoToRecord(it->first));
            ASSERT_TRUE(mTable->DeleteRecord(true));
            mOthers.erase(it->first);
            it = mModel.erase(it);
        }
    }
    void CutModel() {
        for (auto& [r, v] : mModel)
            if (v && v->size() > mLength) v->resize(mLength);
    }
    // Every live record's value and its neighbour's, the NULL records, and
    // value searches (through the rebuilt index for the texts) for a sample
    // of the model's values, each against a scan of the model.
    void ExpectModel(const char* when) {
        SCOPED_TRACE(when);
        EXPECT_EQ(mField->GetMaxTextLength(), mLength);
        std::vector<uint32_t> nulls;
        for (const auto& [r, v] : mModel) {
            SCOPED_TRACE(testing::Message() << "record " << r);
            ASSERT_TRUE(mTable->GoToRecord(r));
            EXPECT_EQ(Current(mField), v);
            EXPECT_EQ(mOther->GetValue(), mOthers.at(r));
            if (!v) nulls.push_back(r);
        }
        EXPECT_EQ(Members(mField->FindNulls()), nulls);
        // Up to kProbes distinct values, each the model's records of it.
        std::map<std::string, std::vector<uint32_t>> holders;
        for (const auto& [r, v] : mModel)
            if (v && !v->empty()) holders[*v].push_back(r);
        size_t probes = 0;
        for (const auto& [v, expected] : holders) {
            if (++probes > kProbes) break;
            // A value of the whole width also finds it from a longer text,
            // which the search cuts as a stored value is cut.
            const std::string probe = v.size() == mLength ? v + "more" : v;
            std::vector<uint8_t> form = SearchForm(v);
            KRN_BitSet* found = IsBinary(GetParam().mFamily) ? mField->FindValue(form.data())
                                                             : mField->FindValue(probe.c_str());
            EXPECT_EQ(Members(found), expected) << "value " << v;
        }
    }
    // No file is left under the kinds a copy fills, nor a reference file
    // for a field that keeps none.
    void ExpectNoCopyFiles() {
        const KRN_EmbededFileID table = mTable->GetFileId();
        const uint16_t number = mField->GetFieldNumber();
        for (KRN_FieldFile kind : {KRN_FieldFile::CopyData, KRN_FieldFile::CopyBLOBStore}) {
            KRN_EmbededFile file(mField->GetHostFile(false), KRN_FieldFileID(kind, table, number));
            EXPECT_FALSE(file.Exists());
        }
    }

    static constexpr uint16_t kFirstLength = 40;
    static constexpr size_t kProbes = 40;
    std::mt19937 mRandom{20261228};
    uint16_t mLength = kFirstLength;
    KRN_BaseField* mField = nullptr;
    BF_LONG* mOther = nullptr;
    std::map<uint32_t, Value> mModel;
    std::map<uint32_t, int32_t> mOthers;
};

TEST_P(FieldWidthChange, EveryValueIsCarriedOverAndCutWhereShorter) {
    AddRecords(300);
    DeleteRecords(3);
    ExpectModel("before");
    for (uint16_t length : {12, 60, 5, 0, 20}) {
        SCOPED_TRACE(testing::Message() << "to " << length);
        SetMaxLength(length);
        CutModel();
        ExpectModel("after the change");
        ExpectNoCopyFiles();
        // The new files take records and deletions as the old did.
        AddRecords(20);
        DeleteRecords(10);
        ExpectModel("after more records");
    }
    ReopenDataBase();
    UseIndexedTable();
    mField = AttachField(mLength);
    mOther = Attach(new BF_LONG("other"));
    OpenTable();
    ExpectModel("after a reopen");
}

INSTANTIATE_TEST_SUITE_P(Families, FieldWidthChange, testing::ValuesIn(AllWidthCases()),
                         [](const testing::TestParamInfo<WidthCase>& info) {
                             return std::string(FamilyName(info.param.mFamily)) +
                                    field_test::ByteOrderName(info.param.mByteOrder);
                         });

// --- a copy that fails ----------------------------------------------------------------

constexpr uint32_t kFailingRecord = 7;

// A Long column whose reads fail at one record once armed.
class FailingLong : public BF_LONG {
public:
    using BF_LONG::BF_LONG;
    uint32_t ReadValue(uint32_t recID, void* buffer) override {
        if (mArmed && recID == kFailingRecord) throw xKRN_Exception(kErrDataFile);
        return BF_LONG::ReadValue(recID, buffer);
    }
    bool mArmed = false;
};

class FieldCopyFailure : public field_test::LanguageTableTest,
                         public testing::WithParamInterface<uint8_t> {};

TEST_P(FieldCopyFailure, LeavesTheSourceAsItWasAndNoNewFile) {
    MakeDataBase(GetParam());
    mTable = std::make_unique<KRN_IndexedTable>(
        mDataBase.get(), KRN_EmbededFileID(field_test::kTestTableNumber, kKindRecordFile, 0));
    auto* n = Attach(new FailingLong("n", kFieldIndexed | kFieldNullable));
    OpenTable();
    for (int32_t i = 1; i <= 12; ++i) {
        if (i == 4)
            n->SetBlank();
        else
            n->SetValue(i * 11);
        ASSERT_NE(mTable->AddRecord(true), 0u);
    }
    const std::vector<uint8_t> data = StoredBytes(n);
    const std::vector<uint8_t> nulls = FileBytes(n->GetDescriptor()->mNullFile);
    const uint32_t opens = n->GetDescriptor()->mDataFile->GetOpenCount();
    struct Target {
        const char* mName;
        std::unique_ptr<KRN_BaseField> mField;
    };
    Target targets[] = {{"VarChar", std::make_unique<BF_VarChar>("n", 30)},
                        {"BLOB", std::make_unique<BF_BLOB>("n")},
                        {"Text", std::make_unique<BF_TEXT>("n")}};
    const KRN_EmbededFileID table = mTable->GetFileId();
    for (Target& t : targets) {
        SCOPED_TRACE(t.mName);
        n->mArmed = true;
        try {
            t.mField->CopyValues(n, true);
            ADD_FAILURE() << "no error";
        } catch (const xKRN_Exception& e) {
            EXPECT_EQ(e.GetCode(), kErrDataFile);
        }
        n->mArmed = false;
        KRN_FieldDescriptor* target = t.mField->GetDescriptor();
        EXPECT_EQ(target->mDataFile, nullptr);
        EXPECT_EQ(target->mSecondFile, nullptr);
        for (KRN_FieldFile kind : {KRN_FieldFile::CopyData, KRN_FieldFile::CopyBLOBStore}) {
            KRN_EmbededFile file(n->GetHostFile(false), KRN_FieldFileID(kind, table, 1));
            EXPECT_FALSE(file.Exists());
            KRN_EmbededFile blob(n->GetHostFile(true), KRN_FieldFileID(kind, table, 1));
            EXPECT_FALSE(blob.Exists());
        }
        EXPECT_EQ(StoredBytes(n), data);
        EXPECT_EQ(FileBytes(n->GetDescriptor()->mNullFile), nulls);
        EXPECT_EQ(n->GetDescriptor()->mDataFile->GetOpenCount(), opens);
        n->SetValue(55);
        EXPECT_EQ(Members(n->FindValue(nullptr)), std::vector<uint32_t>{5});
    }
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, FieldCopyFailure, testing::ValuesIn(field_test::kByteOrders),
                         [](const auto& info) { return field_test::ByteOrderName(info.param); });

}  // namespace
