// The record-identifier field: its value is the record read, it takes no
// flag or assignment, and every search is answered from the table's record
// numbers without an index, ranges as a table.
#include "fields/F_ID.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fields/BF_Numbers.h"
#include "kernel/KRN_ArraySet.h"
#include "tests/fields/FieldTableTestSupport.h"

namespace {

using field_test::Members;

// Takes over the set and frees it once the numbers are copied out. The order is kept as stored, so
// comparing with an ascending list also checks the order. The set is used without a null test, so
// a search that finds nothing must still return a set, with a count of 0.
std::vector<uint32_t> Items(KRN_ArraySet* set) {
    std::unique_ptr<KRN_ArraySet> owned(set);
    return std::vector<uint32_t>(owned->GetItems(), owned->GetItems() + owned->GetCount());
}

TEST(RecordIdField, NoStorageNoIndexAndNoAssignment) {
    F_ID id("RecID");
    EXPECT_EQ(id.GetType(), kFieldTypeID);
    EXPECT_EQ(id.GetFlags(), 0);
    // The Indexed bit is dropped and Nullable is kept, so the flags read back as Nullable alone.
    id.SetFlags(kFieldIndexed | kFieldNullable, false);
    EXPECT_EQ(id.GetFlags(), kFieldNullable);
    EXPECT_EQ(id.GetDataSize(), 4u);
    // The largest 32-bit record number, 4294967295, has ten digits.
    EXPECT_EQ(id.GetMaxTextLength(), 10);
    // With no buffer given, the record number becomes the field's own current value.
    EXPECT_EQ(id.ReadValue(7, nullptr), 4u);
    EXPECT_EQ(id.GetValue(), 7u);
    EXPECT_FALSE(id.GetNullFlag());
    std::unique_ptr<KRN_String> text(id.GetString(10));
    EXPECT_STREQ(text->CStr(), "7");
    uint32_t into = 0;
    // With a buffer given, the number goes there and the current value stays 7.
    EXPECT_EQ(id.ReadValue(4294967295u, &into), 4u);
    EXPECT_EQ(into, 4294967295u);
    EXPECT_EQ(id.GetValue(), 7u);
    BF_LONG other("o");
    other.SetValue(99);
    id.Assign(&other);
    EXPECT_EQ(id.GetValue(), 7u);
    const uint32_t big = 0x80000000u, small = 1;
    EXPECT_EQ(id.CompareValues(&big, &small), 1);  // unsigned
    // The field's value is the left side: 7 is below 2147483648, hence -1.
    EXPECT_EQ(id.CompareToValue(&big), -1);
    const char* cursor = "12";
    EXPECT_EQ(id.ParseKey(&cursor), nullptr);
}

// Gives each test a table with a gap in its record numbers: 1 to 10 without 5. The table owns the
// field, so mId is valid only until the table is closed.
class RecordIdSearch : public field_test::FieldTableTest {
protected:
    void SetUp() override {
        FieldTableTest::SetUp();
        MakeDataBase(field_test::kLittleEndian);
        // The field has to be attached before the table is opened, since opening makes the files
        // of the attached fields.
        mId = Attach(new F_ID("RecID"));
        OpenTable();
        // Ten records, record 5 deleted.
        for (uint32_t r = 1; r <= 10; ++r) mTable->AddRecord(false);
        // The delete acts on the current record, so a failed move must end the setup before
        // another record is removed.
        ASSERT_TRUE(mTable->GoToRecord(5));
        mTable->DeleteRecord(true);
    }
    F_ID* mId = nullptr;
};

// Runs each case through the text, binary and array forms of the range search, which must all
// agree.
TEST_F(RecordIdSearch, RangesAreRecordNumbersOfExistingRecords) {
    struct Case {
        const char* name;
        // No value means an open end, which differs from a bound of 0: BelowZero is empty while
        // Open finds every record.
        std::optional<uint32_t> low;
        bool lowInclusive;
        std::optional<uint32_t> high;
        bool highInclusive;
        std::vector<uint32_t> expected;
    };
    const std::vector<uint32_t> all = {1, 2, 3, 4, 6, 7, 8, 9, 10};
    const Case cases[] = {
        {"Open", std::nullopt, false, std::nullopt, false, all},
        {"FromThree", 3, true, std::nullopt, false, {3, 4, 6, 7, 8, 9, 10}},
        {"AfterThree", 3, false, std::nullopt, false, {4, 6, 7, 8, 9, 10}},
        {"UpToFour", std::nullopt, false, 4, true, {1, 2, 3, 4}},
        {"BelowFour", std::nullopt, false, 4, false, {1, 2, 3}},
        {"BelowZero", std::nullopt, false, 0, false, {}},
        {"UpToZero", std::nullopt, false, 0, true, {}},
        {"AfterZeroBelowZero", 0, false, 0, false, {}},
        // An inclusive low bound of 0 is record 1, the first there is: the
        // range is not empty.
        {"ZeroToFiveInclusive", 0, true, 5, true, {1, 2, 3, 4}},
        {"AfterZeroToFive", 0, false, 5, true, {1, 2, 3, 4}},
        {"PastTheEnd", 11, true, std::nullopt, false, {}},
        {"AfterTheLargest", 4294967295u, false, std::nullopt, false, {}},
        {"HighBeyondTheEnd", 9, true, 400, true, {9, 10}},
        {"Reversed", 8, true, 2, true, {}},
        {"OneRecord", 7, true, 7, true, {7}},
        {"TheDeletedRecord", 5, true, 5, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const KRN_String low(c.low ? std::to_string(*c.low).c_str() : "");
        const KRN_String high(c.high ? std::to_string(*c.high).c_str() : "");
        EXPECT_EQ(Members(mId->FindRangeText(c.low ? &low : nullptr, c.lowInclusive,
                                             c.high ? &high : nullptr, c.highInclusive)),
                  c.expected);
        // The 0 put in for a missing bound is never searched for, because a null pointer is passed
        // in its place.
        const uint32_t l = c.low.value_or(0), h = c.high.value_or(0);
        EXPECT_EQ(Members(mId->FindRange(c.low ? &l : nullptr, c.lowInclusive,
                                         c.high ? &h : nullptr, c.highInclusive)),
                  c.expected);
        EXPECT_EQ(Items(mId->FindRangeArray(c.low ? &l : nullptr, c.lowInclusive,
                                            c.high ? &h : nullptr, c.highInclusive)),
                  c.expected);
    }
}

TEST_F(RecordIdSearch, ValueSearchesAndKeysNeedNoIndex) {
    const uint32_t seven = 7, five = 5, zero = 0;
    EXPECT_EQ(Members(mId->FindValue(&seven)), std::vector<uint32_t>({7}));
    EXPECT_EQ(Members(mId->FindValue(&five)), std::vector<uint32_t>());
    EXPECT_EQ(Members(mId->FindValue(&zero)), std::vector<uint32_t>());
    EXPECT_EQ(Items(mId->FindValueArray(&seven)), std::vector<uint32_t>({7}));
    ASSERT_TRUE(mTable->GoToRecord(8));
    EXPECT_EQ(mId->GetValue(), 8u);
    // A null value searches for the field's current value, here 8 after the move.
    EXPECT_EQ(Members(mId->FindValue(nullptr)), std::vector<uint32_t>({8}));
    uint32_t found = 0;
    EXPECT_TRUE(mId->FindKey(found));
    EXPECT_EQ(found, 8u);
    // This sets the field's value to 5 without moving the table, so the next key lookup is for the
    // deleted record.
    mId->ReadValue(5, nullptr);
    EXPECT_FALSE(mId->FindKey(found));
    // A failed lookup resets the result to 0, overwriting the 8 found before.
    EXPECT_EQ(found, 0u);
    // Checked after the searches, since searching a stored field can create its index.
    EXPECT_EQ(mId->GetDescriptor()->mIndex, nullptr);
    EXPECT_EQ(mId->GetSortMap(true), nullptr);
    EXPECT_EQ(mId->GetDescriptor()->mDataFile, nullptr);
}

}  // namespace
