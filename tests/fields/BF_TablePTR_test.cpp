// The table-pointer field: no text form, assignment of raw bytes, the flags
// it keeps, its target, and its values stored as a ULong's.
#include "fields/BF_TablePTR.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fields/BF_BOOL.h"
#include "tests/fields/FieldTableTestSupport.h"

namespace {

// One detached field serves the whole test, so each step starts from the value the step before
// left in it.
TEST(TablePointer, NoTextFormRawAssignmentAndItsFlags) {
    BF_TablePTR p("TablePtr", nullptr, kFieldUnique);
    EXPECT_EQ(p.GetType(), kFieldTypeTablePtr);
    // Only Unique was passed in; the constructor adds Storage, Indexed and UniqueCompanion itself.
    EXPECT_EQ(p.GetFlags(), kFieldStorage | kFieldIndexed | kFieldUnique | kFieldUniqueCompanion);
    EXPECT_EQ(p.GetDataSize(), 4u);
    EXPECT_EQ(p.GetMaxTextLength(), 10);
    EXPECT_EQ(p.GetKeyTraits().mRootSlots, 256);

    // A nonzero value shows that reading gives an empty text even when a value is set, and that
    // SetString("77") leaves 12345 in place.
    p.SetValue(uint32_t(12345));
    std::unique_ptr<KRN_String> text(p.GetString(10));
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text->CStr(), "");
    p.SetString("77");
    EXPECT_EQ(p.GetValue(), 12345u);

    // A Double's first four bytes, not its number.
    BF_DOUBLE d("d");
    // 2.5 is 0x4004000000000000, so on a little-endian host its first four bytes are zero: p goes
    // from 12345 to 0, where a numeric conversion would give 2.
    d.SetValue(2.5);
    p.Assign(&d);
    uint32_t firstFour;
    std::memcpy(&firstFour, d.GetValuePtr(), 4);
    EXPECT_EQ(p.GetValue(), firstFour);
    EXPECT_TRUE(p.IsChanged());
    // A one-byte source gives its one byte: nothing is read past it.
    BF_BOOL b("b");
    b.SetValue(true);
    p.Assign(&b);
    EXPECT_EQ(p.GetValue(), 1u);
    BF_LONG nullable("n", kFieldNullable);
    // A NULL source passes on its NULL flag along with a zero value, although p itself is not
    // nullable.
    nullable.SetBlank();
    p.Assign(&nullable);
    EXPECT_EQ(p.GetValue(), 0u);
    EXPECT_TRUE(p.GetNullFlag());

    // Both requests are ignored without an error: the index stays and Nullable is not taken on.
    p.ClearFlags(kFieldIndexed, false);
    EXPECT_NE(p.GetFlags() & kFieldIndexed, 0);
    p.SetFlags(kFieldNullable, false);
    EXPECT_EQ(p.GetFlags() & kFieldNullable, 0);
    // As signed numbers 0x90000000 would be negative and the comparison would give the opposite
    // sign.
    const uint32_t high = 0x90000000u, low = 2;
    EXPECT_EQ(p.CompareValues(&high, &low), 1);  // unsigned
}

class TablePointerStorage : public field_test::FieldTableTest,
                            public ::testing::WithParamInterface<uint8_t> {};

TEST_P(TablePointerStorage, PointsAtTheHoldersRecordAndStoresItAsAULong) {
    MakeDataBase(GetParam());
    KRN_Table parent(mDataBase.get(), KRN_EmbededFileID(99, kKindRecordFile, 0));
    parent.Open();
    for (int i = 0; i < 3; ++i) parent.AddRecord(false);
    auto* p = Attach(new BF_TablePTR("TablePtr", &parent));
    OpenTable();
    EXPECT_EQ(p->GetTargetTable(), &parent);
    // Takes the number of the record the parent stands on, here the third and last one added.
    p->SetValue(parent);
    EXPECT_EQ(p->GetValue(), 3u);
    mTable->AddRecord(false);
    ASSERT_TRUE(parent.GoToRecord(2));
    p->SetValue(parent);
    mTable->AddRecord(false);
    mTable->Flush();
    const bool big = GetParam() == field_test::kBigEndian;
    // Two records of four bytes each, 3 and then 2; only the byte order within each value differs.
    EXPECT_EQ(StoredBytes(p), big ? std::vector<uint8_t>({0, 0, 0, 3, 0, 0, 0, 2})
                                  : std::vector<uint8_t>({3, 0, 0, 0, 2, 0, 0, 0}));
    // The current value is still 2 from the second record, so reading 3 proves that it was loaded
    // from storage.
    ASSERT_TRUE(mTable->GoToRecord(1));
    EXPECT_EQ(p->GetValue(), 3u);

    // A copy takes the target with the column.
    BF_TablePTR copy(nullptr, nullptr);
    copy.InitFrom(p, nullptr);
    EXPECT_EQ(copy.GetTargetTable(), &parent);
    // The copy has a target pointer of its own: redirecting it must leave the source field's
    // target alone.
    copy.SetTargetTable(mTable.get());
    EXPECT_EQ(p->GetTargetTable(), &parent);
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, TablePointerStorage,
                         ::testing::ValuesIn(field_test::kByteOrders),
                         [](const ::testing::TestParamInfo<uint8_t>& info) {
                             return std::string(field_test::ByteOrderName(info.param));
                         });

}  // namespace
