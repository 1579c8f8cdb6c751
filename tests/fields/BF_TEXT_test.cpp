// BF_TEXT's own rules beside the end-to-end table of the BLOB test: empty
// and wordless texts through insertion, an index build and removal; the
// stored form in a database of the other byte order; a word index is never
// unique.
#include "fields/BF_TEXT.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fields/SQL_Condition.h"
#include "kernel/KRN_Language.h"
#include "pages/KRN_KeyByteOrder.h"
#include "tests/fields/FieldTableTestSupport.h"

namespace {

using field_test::Members;
using Records = std::vector<uint32_t>;

class TextFieldTest : public field_test::FieldTableTest,
                      public testing::WithParamInterface<uint8_t> {
protected:
    void SetUp() override {
        FieldTableTest::SetUp();
        KRN_InitLanguages();
        MakeDataBase(GetParam());
    }
    void TearDown() override {
        FieldTableTest::TearDown();
        KRN_ShutDownLanguages();
    }
    uint32_t Add(const std::optional<std::string>& v) {
        mField->SetBlank();
        if (v) mField->SetString(v->c_str());
        return field_test::AddRecordWithKeys(*mTable);
    }
    Records Equal(const char* text) {
        SQL_Condition equal(kSqlOpEqual, mField, text);
        return Members(static_cast<KRN_BitSet*>(mField->FindByCondition(&equal)));
    }

    BF_TEXT* mField = nullptr;
};

// One rule for texts without a key (empty, wordless) on insertion, build and
// removal: no key, counted once. The empty text is found by `= ''`, the NULL
// record is not: an empty text is a value (this departs from the old rule
// that two empty bounds find the records without a value).
TEST_P(TextFieldTest, TextsWithoutKeysCountOnceThroughInsertBuildAndRemoval) {
    mField = Attach(new BF_TEXT("t", kFieldByWords));
    OpenTable();
    mField->SetFlags(kFieldIndexed, false);
    // The words of each record under "ASCII".
    std::map<uint32_t, std::set<std::string>> model;
    const std::pair<std::optional<std::string>, std::set<std::string>> texts[] = {
        {"Hello, hello world", {"Hello", "hello", "world"}},
        {"one one one", {"one"}},
        {",,, !", {}},
        {"", {}},
        {std::nullopt, {}}};
    for (const auto& [t, words] : texts) model[Add(t)] = words;
    auto check = [&](const char* when) {
        SCOPED_TRACE(when);
        for (const char* w : {"Hello", "hello", "world", "one", "Hello,", "!"}) {
            Records want;
            for (const auto& [r, words] : model)
                if (words.count(w) != 0) want.push_back(r);
            EXPECT_EQ(Members(mField->FindValue(w)), want) << w;
        }
        EXPECT_EQ(field_test::KeyCountOf(mField), model.size());
    };
    check("inserted");
    EXPECT_EQ(Equal(""), Records({4}));
    EXPECT_EQ(Members(mField->FindNulls()), Records({5}));
    mField->DropIndex(true);
    check("rebuilt");
    for (uint32_t r : {1u, 3u, 4u}) {
        ASSERT_TRUE(mTable->GoToRecord(r));
        field_test::DeleteRecordWithKeys(*mTable);
        model.erase(r);
    }
    check("removed");
    model[Add("one")] = {"one"};
    check("one more");
}

// Bytes of 0x80 and above are stored through the character table in a
// database of the other byte order, and read back as they were written.
TEST_P(TextFieldTest, StoredBytesFollowTheDatabasesByteOrder) {
    mField = Attach(new BF_TEXT("t"));
    OpenTable();
    const std::string text = "abc \x80\xE4\xF6\xFC\xFF z";
    Add(text);
    ASSERT_TRUE(mTable->GoToRecord(1));
    std::unique_ptr<KRN_String> back(mField->GetString(UINT32_MAX));
    EXPECT_EQ(std::string(back->CStr(), back->GetLength()), text);
    std::vector<uint8_t> stored(text.size());
    KRN_BLOBFile* file = mField->GetBLOBFile();
    file->Open();
    file->ReadValue(stored.data(), uint32_t(stored.size()), mField->GetReference(), 0);
    file->Close();
    std::vector<uint8_t> want(text.begin(), text.end());
    if (GetParam() == field_test::kBigEndian)
        KRN_ConvertCharsOut(want.data(), want.data(), uint32_t(want.size()));
    EXPECT_EQ(stored, want);
}

// Words repeat across records: ByWords clears Unique, saving it, and drops
// the whole-text index.
TEST_P(TextFieldTest, ByWordsClearsUniqueAndDropsTheIndex) {
    mField = Attach(new BF_TEXT("t"));
    OpenTable();
    Add("same words");
    Add("same words");
    mField->SetFlags(kFieldUnique, false);
    ASSERT_NE(mField->GetFlags() & kFieldUnique, 0);
    EXPECT_EQ(Members(mField->FindValue("same words")), Records({1, 2}));
    mField->SetFlags(kFieldByWords, false);
    EXPECT_EQ(mField->GetFlags() & kFieldUnique, 0);
    EXPECT_EQ(Members(mField->FindValue("same")), Records({1, 2}));
    EXPECT_EQ(Members(mField->FindValue("same words")), Records());
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, TextFieldTest, testing::ValuesIn(field_test::kByteOrders),
                         [](const auto& info) { return field_test::ByteOrderName(info.param); });

}  // namespace
