// The kernel table as far as it stands without its record file: the byte
// form of the record file header in both byte orders, the field list kept
// in the order of the fields' description items, the walk over the fields,
// and the counts a new table reports.
#include "tables/KRN_Table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "fields/KRN_BaseField.h"
#include "kernel/KRN_BitSet.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "tests/fields/KRN_TestField.h"

namespace {

class TestTable : public KRN_Table {
public:
    TestTable() : KRN_Table(nullptr, 1) {}
    std::vector<KRN_BaseField*> mVisited;
    void Visit(KRN_BaseField* field) { mVisited.push_back(field); }
};

// A field whose description item has the given record number.
KRN_TestLongField* FieldWithItem(uint32_t item) {
    auto* f = new KRN_TestLongField("f");
    f->GetDescriptor()->mDescriptionItem = item;
    return f;
}

std::vector<uint32_t> ItemsInOrder(const KRN_Table& table) {
    std::vector<uint32_t> items;
    for (uint16_t i = 1; i <= table.GetFieldCount(); ++i)
        items.push_back(table.GetField(i)->GetDescriptor()->mDescriptionItem);
    return items;
}

TEST(TableHeader, ByteImageInBothOrders) {
    struct Case {
        bool bigEndian;
        uint8_t bytes[8];
    };
    const Case cases[] = {
        {false, {0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00}},
        {true, {0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bigEndian);
        KRN_TableHeader h;
        h.mLiveCount = 1;
        h.mPhysicalCount = 2;
        uint8_t out[KRN_TableHeader::kSize];
        h.Store(out, c.bigEndian);
        EXPECT_EQ(std::memcmp(out, c.bytes, sizeof out), 0);

        KRN_TableHeader back;
        back.Load(c.bytes, c.bigEndian);
        EXPECT_EQ(back.mLiveCount, 1u);
        EXPECT_EQ(back.mPhysicalCount, 2u);
    }
}

TEST(TableHeader, RoundTripOfLargeCountsAndConsistency) {
    const uint32_t values[][2] = {{0, 0}, {0xFFFFFFFF, 0xFFFFFFFF}, {0x12345678, 0x9ABCDEF0}};
    for (const auto& v : values) {
        for (bool bigEndian : {false, true}) {
            KRN_TableHeader h;
            h.mLiveCount = v[0];
            h.mPhysicalCount = v[1];
            uint8_t bytes[KRN_TableHeader::kSize];
            h.Store(bytes, bigEndian);
            KRN_TableHeader back;
            back.Load(bytes, bigEndian);
            EXPECT_EQ(back.mLiveCount, v[0]);
            EXPECT_EQ(back.mPhysicalCount, v[1]);
        }
    }
    KRN_TableHeader h;
    h.mLiveCount = 3;
    h.mPhysicalCount = 2;
    EXPECT_FALSE(h.IsConsistent());
    h.mPhysicalCount = 3;
    EXPECT_TRUE(h.IsConsistent());
}

TEST(TableFields, ListStaysOrderedByDescriptionItem) {
    TestTable table;
    EXPECT_EQ(table.AddField(FieldWithItem(5)), 1);
    EXPECT_EQ(table.AddField(FieldWithItem(9)), 2);
    EXPECT_EQ(table.AddField(FieldWithItem(7)), 2);
    EXPECT_EQ(ItemsInOrder(table), (std::vector<uint32_t>{5, 7, 9}));
    // Smaller than all goes first; a field never saved is appended.
    EXPECT_EQ(table.AddField(FieldWithItem(2)), 1);
    EXPECT_EQ(table.AddField(FieldWithItem(0)), 5);
    EXPECT_EQ(table.AddField(FieldWithItem(11)), 6);
    EXPECT_EQ(ItemsInOrder(table), (std::vector<uint32_t>{2, 5, 7, 9, 0, 11}));
}

TEST(TableFields, PositionForAgreesWithAddWithoutInserting) {
    TestTable table;
    for (uint32_t item : {4u, 8u, 6u, 1u, 8u}) {
        KRN_TestLongField* f = FieldWithItem(item);
        const uint16_t count = table.GetFieldCount();
        const uint16_t predicted = table.FieldPositionFor(f);
        EXPECT_EQ(table.GetFieldCount(), count);
        EXPECT_EQ(table.AddField(f), predicted);
        EXPECT_EQ(table.GetField(predicted), f);
        EXPECT_EQ(f->GetFieldNumber(), 0);  // not attached: SetTable was never called
        EXPECT_EQ(table.FindField(f), predicted);
    }
    EXPECT_EQ(ItemsInOrder(table), (std::vector<uint32_t>{1, 4, 6, 8, 8}));
}

TEST(TableFields, NullFieldFailsAndLeavesTheListAlone) {
    TestTable table;
    table.AddField(FieldWithItem(3));
    try {
        table.AddField(nullptr);
        FAIL();
    } catch (const xKRN_Exception& e) {
        EXPECT_EQ(e.GetCode(), kErrAssertionNull);
    }
    EXPECT_EQ(table.GetFieldCount(), 1);
}

TEST(TableFields, RemoveTakesTheFieldOutWithoutDeletingIt) {
    TestTable table;
    KRN_TestLongField* a = FieldWithItem(1);
    KRN_TestLongField* b = FieldWithItem(2);
    table.AddField(a);
    table.AddField(b);
    table.RemoveField(a);
    EXPECT_EQ(table.GetFieldCount(), 1);
    EXPECT_EQ(table.GetField(1), b);
    EXPECT_EQ(table.FindField(a), 0);
    table.RemoveField(a);  // not listed: nothing
    EXPECT_EQ(table.GetFieldCount(), 1);
    delete a;  // still alive after removal; the table deletes only b
}

TEST(TableFields, ForEachFieldWalksFromTheGivenPosition) {
    TestTable table;
    KRN_TestLongField* f[3] = {FieldWithItem(1), FieldWithItem(2), FieldWithItem(3)};
    for (auto* x : f) table.AddField(x);
    table.ForEachField(static_cast<KRN_Table::FieldOperation>(&TestTable::Visit), 2);
    EXPECT_EQ(table.mVisited, (std::vector<KRN_BaseField*>{f[1], f[2]}));
    table.mVisited.clear();
    table.ForEachField(static_cast<KRN_Table::FieldOperation>(&TestTable::Visit), 4);
    EXPECT_TRUE(table.mVisited.empty());
    // The unique checks of the kernel table accept every field.
    EXPECT_NO_THROW(table.CheckUniqueAll());
}

TEST(TableFields, SetBlankBlanksEveryField) {
    TestTable table;
    KRN_TestLongField* a = FieldWithItem(1);
    KRN_TestLongField* b = FieldWithItem(2);
    table.AddField(a);
    table.AddField(b);
    a->Put(4);
    b->Put(5);
    table.SetBlank();
    for (KRN_TestLongField* f : {a, b}) {
        EXPECT_EQ(f->Get(), 0);
        EXPECT_TRUE(f->GetNullFlag());
        EXPECT_TRUE(f->IsChanged());
    }
}

TEST(TableCounts, NewTableIsEmptyAndNumbersItsFiles) {
    KRN_Table table(nullptr, (uint64_t(uint16_t(kTableOnIndexFile)) << 32) | 0xFFFFFFFEu);
    EXPECT_EQ(table.GetLiveCount(), 0u);
    EXPECT_EQ(table.GetPhysicalCount(), 0u);
    EXPECT_EQ(table.GetRecID(), 0u);
    EXPECT_FALSE(table.IsOpened());
    EXPECT_EQ(table.GetTableNumber(), -2);  // a temporary table
    EXPECT_EQ(table.GetRecordLocker(1), 0u);
    EXPECT_NO_THROW(table.UnlockRecord(1));  // never locked: nothing to do
    KRN_BitSet* empty = table.MakeEmptySet();
    EXPECT_EQ(empty->GetCount(), 0u);
    delete empty;
}

}  // namespace
