// The kernel table: the byte form of the record file header, the field list
// kept in the order of the fields' description items, and, on a record file
// in a real data file of either byte order, record numbering, deletion with
// the tail trimmed, moves and live bits against a model, reopening, the
// record locks, and a record file too short for its header.
#include "tables/KRN_Table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "fields/KRN_BaseField.h"
#include "kernel/KRN_BitSet.h"
#include "kernel/KRN_BitSetFile.h"
#include "kernel/KRN_DataBase.h"
#include "kernel/KRN_DataFile.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_ULongFile.h"
#include "kernel/KRN_Utilities.h"
#include "platform/PLT_File.h"
#include "tests/fields/KRN_TestField.h"
#include "tests/kernel/KRN_DataFileTestSupport.h"
#include "tests/kernel/KRN_DataBaseTestSupport.h"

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
    KRN_Table table(nullptr, KRN_EmbededFileID(0xFFFFFFFEu, kKindTempRecordFile, 0));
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
    // Without a record file nothing can be read or numbered.
    try {
        table.AddRecord(false);
        FAIL();
    } catch (const xKRN_Exception& e) {
        EXPECT_EQ(e.GetCode(), kErrAssertionFail);
    }
}

// --- on a record file ---------------------------------------------------------------

// A field that cannot read one record, or open its files, when told so.
class FaultyField : public KRN_TestLongField {
public:
    using KRN_TestLongField::KRN_TestLongField;
    uint32_t mBadRecord = 0;
    bool mFailOpen = false;
    int mReads = 0;
    int mOpens = 0;
    uint32_t ReadValue(uint32_t recID, void* buffer) override {
        ++mReads;
        if (recID == mBadRecord) throw xKRN_Exception(kErrReadPastEnd);
        return KRN_TestLongField::ReadValue(recID, buffer);
    }
    void OpenFiles() override {
        ++mOpens;
        if (mFailOpen) throw xKRN_Exception(kErrReadPastEnd);
        KRN_TestLongField::OpenFiles();
    }
};

// A table whose unique check refuses every record while asked to.
class RefusingTable : public KRN_Table {
public:
    using KRN_Table::KRN_Table;
    bool mRefuse = false;
    void CheckUniqueForAdd(KRN_BaseField*) override {
        if (mRefuse) throw xKRN_Exception(kErrFieldIsUnique);
    }
};

// The database as far as a table asks it: the index file for its locks.
class TestDataBase : public KRN_FileSetOnlyDataBase {
public:
    KRN_DataFile* mIndexFile = nullptr;
    KRN_DataFile* GetIndexFile(bool) override { return mIndexFile; }
};

constexpr uint32_t kSegment = 1024;
constexpr uint8_t kLittle = 0;
constexpr uint8_t kBig = 7;
const KRN_EmbededFileID kRecordFileId(9, kKindRecordFile, 0);
const KRN_EmbededFileID kFieldDataId(9, kKindRecordFile, 1);

// A table with one test field on a record file of a fresh data file;
// GetParam() is the data file's byte-order byte.
class TableOnFile : public datafile_test::DataFileTest,
                    public ::testing::WithParamInterface<uint8_t> {
protected:
    void SetUp() override {
        DataFileTest::SetUp();
        mPath = Path("table.dat");
        mFile = std::make_unique<KRN_DataFile>(mPath.c_str(), &mDataBase);
        mFile->Create(kSegment, 1, GetParam());
        mFile->Open();
        mDataBase.mIndexFile = mFile.get();
        MakeTable();
    }
    void TearDown() override {
        mTable.reset();
        mFile->Close();
        mFile.reset();
        DataFileTest::TearDown();
    }
    void MakeTable() {
        mRecordFile = new KRN_DataBaseFile(&mDataBase, mFile.get(), kRecordFileId);
        mTable = std::make_unique<RefusingTable>(&mDataBase, mRecordFile);
        mField = new FaultyField("value");
        // The data file a storage class would make; the test field keeps
        // its values in memory, so only the table's sizing touches it.
        mField->GetDescriptor()->mDataFile = new KRN_EmbededFile(mFile.get(), kFieldDataId);
        mField->SetTable(mTable.get(), true, false);
        mTable->Open();
    }
    uint32_t Add(int32_t value) {
        mField->Put(value);
        return mTable->AddRecord(true);
    }
    // The 8 header bytes as they are in the record file.
    std::vector<uint8_t> HeaderBytes() {
        std::vector<uint8_t> b(KRN_TableHeader::kSize);
        mRecordFile->SetPosition(0);
        mRecordFile->Read(b.data(), uint32_t(b.size()));
        return b;
    }
    KRN_TableHeader StoredHeader() {
        KRN_TableHeader h;
        h.Load(HeaderBytes().data(), mRecordFile->SwapBytes());
        return h;
    }
    void Delete(uint32_t r) {
        ASSERT_TRUE(mTable->GoToRecord(r)) << r;
        mTable->DeleteRecord(true);
    }

    TestDataBase mDataBase;
    std::string mPath;
    std::unique_ptr<KRN_DataFile> mFile;
    KRN_DataBaseFile* mRecordFile = nullptr;  // the table's
    std::unique_ptr<RefusingTable> mTable;
    FaultyField* mField = nullptr;  // the table's
};

INSTANTIATE_TEST_SUITE_P(ByteOrders, TableOnFile, ::testing::Values(kLittle, kBig),
                         [](const auto& info) {
                             return std::string(info.param == kLittle ? "Little" : "Big");
                         });

TEST_P(TableOnFile, NewTableHasAnEmptyHeaderAndNoRecord) {
    EXPECT_TRUE(mTable->IsOpened());
    EXPECT_EQ(HeaderBytes(), std::vector<uint8_t>(8, 0));
    EXPECT_EQ(mRecordFile->GetStoredBytes(), 0u);
    EXPECT_FALSE(mTable->FirstRecord());
    EXPECT_FALSE(mTable->LastRecord());
    EXPECT_EQ(mTable->GetRecID(), 0u);
    EXPECT_FALSE(mTable->GoToRecord(1));
}

TEST_P(TableOnFile, HeaderIsStoredInTheFilesByteOrder) {
    Add(10);
    Add(20);
    Delete(1);
    const std::vector<uint8_t> want = GetParam() == kBig
                                          ? std::vector<uint8_t>{0, 0, 0, 1, 0, 0, 0, 2}
                                          : std::vector<uint8_t>{1, 0, 0, 0, 2, 0, 0, 0};
    EXPECT_EQ(HeaderBytes(), want);
}

TEST_P(TableOnFile, DeletionReusesTheLowestSlotAndTrimsTheTail) {
    EXPECT_EQ(Add(10), 1u);
    EXPECT_EQ(Add(20), 2u);
    EXPECT_EQ(Add(30), 3u);
    EXPECT_EQ(mTable->GetRecID(), 3u);

    // Deleting 2 makes the next record current and leaves a hole.
    Delete(2);
    EXPECT_EQ(mTable->GetRecID(), 3u);
    EXPECT_EQ(mField->Get(), 30);
    EXPECT_EQ(StoredHeader().mLiveCount, 2u);
    EXPECT_EQ(StoredHeader().mPhysicalCount, 3u);
    EXPECT_EQ(Add(22), 2u);
    Delete(2);

    // Deleting the last slot trims to the last existing record below it.
    Delete(3);
    EXPECT_EQ(mTable->GetPhysicalCount(), 1u);
    EXPECT_EQ(mTable->GetLiveCount(), 1u);
    EXPECT_EQ(mTable->GetRecID(), 1u);
    EXPECT_EQ(mField->Get(), 10);
    EXPECT_EQ(mField->mRecordCount, 1u);
    EXPECT_EQ(mField->GetDescriptor()->mDataFile->GetLength(), 4u);
    EXPECT_EQ(mRecordFile->GetStoredBytes(), 1u);

    // Deleting the only record empties everything.
    Delete(1);
    EXPECT_EQ(mTable->GetRecID(), 0u);
    EXPECT_EQ(StoredHeader().mLiveCount, 0u);
    EXPECT_EQ(StoredHeader().mPhysicalCount, 0u);
    EXPECT_EQ(mField->mRecordCount, 0u);
    EXPECT_EQ(mField->GetDescriptor()->mDataFile->GetLength(), 0u);
    EXPECT_EQ(mRecordFile->GetStoredBytes(), 0u);
    EXPECT_EQ(Add(5), 1u);
}

TEST_P(TableOnFile, LiveBitsLieLeastSignificantFirst) {
    for (int i = 0; i < 9; ++i) Add(i);
    Delete(4);
    // Record 8 is bit 7 of file byte 8, record 9 bit 0 of byte 9.
    uint8_t bits[2];
    mRecordFile->SetPosition(8);
    mRecordFile->Read(bits, 2);
    EXPECT_EQ(bits[0], 0xF7);
    EXPECT_EQ(bits[1], 0x01);
    Delete(8);
    mRecordFile->SetPosition(8);
    mRecordFile->Read(bits, 1);
    EXPECT_EQ(bits[0], 0x77);
}

TEST_P(TableOnFile, MovesKeepTheCurrentRecordWhenThereIsNowhereToGo) {
    for (int i = 1; i <= 5; ++i) Add(i * 10);
    Delete(2);  // current: 3
    EXPECT_FALSE(mTable->GoToRecord(2));
    EXPECT_EQ(mTable->GetRecID(), 3u);
    EXPECT_FALSE(mTable->GoToRecord(100));  // beyond the stored bits
    EXPECT_EQ(mTable->GetRecID(), 3u);
    ASSERT_TRUE(mTable->LastRecord());
    EXPECT_FALSE(mTable->NextRecord(false));
    EXPECT_EQ(mTable->GetRecID(), 5u);
    ASSERT_TRUE(mTable->FirstRecord());
    EXPECT_FALSE(mTable->PrevRecord());
    EXPECT_EQ(mTable->GetRecID(), 1u);
    ASSERT_TRUE(mTable->NextRecord(false));
    EXPECT_EQ(mTable->GetRecID(), 3u);  // over the hole
    EXPECT_EQ(mField->Get(), 30);
    EXPECT_FALSE(mTable->GoToRecord(0));
    EXPECT_EQ(mTable->GetRecID(), 0u);
    EXPECT_FALSE(mTable->NextRecord(false));
    EXPECT_FALSE(mTable->PrevRecord());
}

TEST_P(TableOnFile, RandomAddsAndDeletesAgreeWithAModel) {
    std::mt19937 rng(1234 + GetParam());
    std::map<uint32_t, int32_t> model;  // live record -> value
    auto check = [&](const char* when) {
        SCOPED_TRACE(when);
        const uint32_t physical = model.empty() ? 0 : model.rbegin()->first;
        ASSERT_EQ(mTable->GetLiveCount(), model.size());
        ASSERT_EQ(mTable->GetPhysicalCount(), physical);
        const KRN_TableHeader stored = StoredHeader();
        ASSERT_EQ(stored.mLiveCount, model.size());
        ASSERT_EQ(stored.mPhysicalCount, physical);
        ASSERT_GE(mRecordFile->GetStoredBytes() * 8, physical);

        std::unique_ptr<KRN_BitSet> live(mTable->GetRecords());
        ASSERT_EQ(live->GetCount(), model.size());
        for (const auto& [r, v] : model) ASSERT_TRUE(live->Contains(r)) << r;
        for (uint32_t r = 1; r <= physical + 9; ++r)
            ASSERT_EQ(mTable->IsLive(r), model.count(r) == 1) << r;

        // Forward and backward walks visit exactly the model, loading values.
        std::vector<uint32_t> forward, backward;
        for (bool ok = mTable->FirstRecord(); ok; ok = mTable->NextRecord(false)) {
            forward.push_back(mTable->GetRecID());
            ASSERT_EQ(mField->Get(), model[mTable->GetRecID()]);
        }
        for (bool ok = mTable->LastRecord(); ok; ok = mTable->PrevRecord())
            backward.insert(backward.begin(), mTable->GetRecID());
        std::vector<uint32_t> want;
        for (const auto& [r, v] : model) want.push_back(r);
        ASSERT_EQ(forward, want);
        ASSERT_EQ(backward, want);
    };

    for (int batch = 0; batch < 12; ++batch) {
        // Grow in the first batches, shrink in the last ones.
        const int addPercent = batch < 6 ? 70 : 25;
        for (int step = 0; step < 60; ++step) {
            if (model.empty() || int(rng() % 100) < addPercent) {
                uint32_t expected = 1;
                while (model.count(expected)) ++expected;
                const int32_t value = int32_t(rng());
                ASSERT_EQ(Add(value), expected);
                model[expected] = value;
            } else {
                auto it = model.begin();
                std::advance(it, rng() % model.size());
                const uint32_t r = it->first;
                model.erase(it);
                Delete(r);
                // The next existing record becomes current, or after a trim the
                // new last one.
                auto next = model.upper_bound(r);
                const uint32_t current = model.empty()         ? 0
                                         : next != model.end() ? next->first
                                                               : model.rbegin()->first;
                ASSERT_EQ(mTable->GetRecID(), current);
            }
        }
        check("after a batch");
    }

    // The counts and bits come back from the file.
    mTable->Reopen();
    check("after reopening");
    mTable->Close();
    mTable->Reopen();
    check("after closing and reopening");
}

TEST_P(TableOnFile, RefusedUniqueCheckChangesNothing) {
    Add(1);
    mTable->mRefuse = true;
    mField->Put(2);
    try {
        mTable->AddRecord(true);
        FAIL();
    } catch (const xKRN_Exception& e) {
        EXPECT_EQ(e.GetCode(), kErrFieldIsUnique);
    }
    EXPECT_EQ(mTable->GetLiveCount(), 1u);
    EXPECT_EQ(mTable->GetPhysicalCount(), 1u);
    EXPECT_EQ(mField->mStored.size(), 1u);
    EXPECT_FALSE(mTable->IsLive(2));
    // Without the check the record goes in.
    EXPECT_EQ(mTable->AddRecord(false), 2u);
}

TEST_P(TableOnFile, CalculatedFieldOnlyTakesTheRecordOnAMove) {
    auto* calc = new FaultyField("calc", kFieldMethod);
    calc->mBadRecord = 2;  // reading it would fail
    calc->SetTable(mTable.get(), true, false);
    Add(1);
    Add(2);
    ASSERT_TRUE(mTable->GoToRecord(2));
    EXPECT_EQ(calc->GetRecID(), 2u);
    EXPECT_EQ(calc->mReads, 0);
}

TEST_P(TableOnFile, TolerantMoveBlanksAFieldThatCannotBeRead) {
    auto* faulty = new FaultyField("faulty");
    faulty->SetTable(mTable.get(), true, false);
    Add(1);
    Add(2);
    Add(3);
    faulty->mBadRecord = 2;
    ASSERT_TRUE(mTable->FirstRecord());
    ASSERT_TRUE(mTable->NextRecord(true));
    EXPECT_EQ(mTable->GetRecID(), 2u);
    EXPECT_TRUE(faulty->GetNullFlag());
    EXPECT_EQ(mField->Get(), 2);  // the other fields are read as usual
    ASSERT_TRUE(mTable->GoToRecord(1));
    EXPECT_THROW(mTable->NextRecord(false), xKRN_Exception);
}

TEST_P(TableOnFile, FieldThatCannotOpenDoesNotStopTheTable) {
    auto* faulty = new FaultyField("faulty");
    faulty->SetTable(mTable.get(), true, false);
    Add(7);
    faulty->mFailOpen = true;
    mTable->Close();
    EXPECT_NO_THROW(mTable->Reopen());
    EXPECT_EQ(mTable->GetLiveCount(), 1u);
    ASSERT_TRUE(mTable->FirstRecord());
    EXPECT_EQ(mField->Get(), 7);
}

TEST_P(TableOnFile, RecordDeletedThroughAnotherTableObjectIsNotCountedOutTwice) {
    Add(1);
    Add(2);
    Add(3);
    // A second table object on the same record file, both standing on 2.
    ++mRecordFile->mUseCount;
    KRN_Table other(&mDataBase, mRecordFile);
    ASSERT_TRUE(other.GoToRecord(2));
    ASSERT_TRUE(mTable->GoToRecord(2));
    other.DeleteRecord(true);
    EXPECT_EQ(mTable->GetLiveCount(), 2u);  // the counts are shared
    mTable->DeleteRecord(true);
    EXPECT_EQ(mTable->GetLiveCount(), 2u);
    EXPECT_EQ(StoredHeader().mLiveCount, 2u);
    EXPECT_TRUE(mTable->IsLive(1));
    EXPECT_TRUE(mTable->IsLive(3));
    // The other object never opened the record file, so it closes nothing.
    const uint32_t opens = mRecordFile->GetOpenCount();
    other.Close();
    EXPECT_EQ(mRecordFile->GetOpenCount(), opens);
}

TEST_P(TableOnFile, UpdateWithoutACurrentRecordWritesNothing) {
    Add(1);
    EXPECT_FALSE(mTable->GoToRecord(0));
    mField->Put(5);
    mTable->UpdateRecord(false);
    mTable->UpdateRecord(true);
    EXPECT_EQ(mField->mStored.count(0), 0u);
    EXPECT_EQ(mField->mStored[1], 1);
    EXPECT_TRUE(mField->IsChanged());
}

TEST_P(TableOnFile, TruncateLeavesAnEmptyTable) {
    for (int i = 0; i < 20; ++i) Add(i);
    mTable->Truncate();
    EXPECT_EQ(mTable->GetLiveCount(), 0u);
    EXPECT_EQ(mTable->GetPhysicalCount(), 0u);
    EXPECT_EQ(HeaderBytes(), std::vector<uint8_t>(8, 0));
    EXPECT_FALSE(mTable->FirstRecord());
    EXPECT_EQ(Add(1), 1u);
}

TEST_P(TableOnFile, EmptySetIsSizedForThePhysicalCount) {
    for (int i = 0; i < 13; ++i) Add(i);
    Delete(5);
    std::unique_ptr<KRN_BitSet> set(mTable->MakeEmptySet());
    EXPECT_EQ(set->GetBitCount(), 13u);
    EXPECT_TRUE(set->IsEmpty());
}

TEST_P(TableOnFile, LocksDoNotNestAndOnlyTheHolderUnlocks) {
    Add(1);
    Add(2);
    mTable->UnlockRecord(1);  // never locked: nothing happens
    EXPECT_EQ(mTable->GetRecordLocker(1), 0u);

    EXPECT_TRUE(mTable->LockRecord(1));
    EXPECT_TRUE(mTable->LockRecord(1));
    EXPECT_EQ(mTable->GetRecordLocker(1), KRN_GetCurrentThreadID());
    EXPECT_TRUE(mTable->CanChangeRecord(1));
    mTable->UnlockRecord(1);
    EXPECT_EQ(mTable->GetRecordLocker(1), 0u);
    try {
        mTable->UnlockRecord(1);
        FAIL() << "a second unlock must fail";
    } catch (const xKRN_Exception& e) {
        EXPECT_EQ(e.GetCode(), kErrAssertionFail);
    }
    EXPECT_FALSE(mTable->LockRecord(0));
    EXPECT_FALSE(mTable->LockRecord(3));  // no such record
}

TEST_P(TableOnFile, RecordHeldByAnotherThreadIsLeftAlone) {
    Add(1);
    Add(2);
    std::thread other([&] { EXPECT_TRUE(mTable->LockRecord(2)); });
    other.join();
    EXPECT_NE(mTable->GetRecordLocker(2), 0u);
    EXPECT_FALSE(mTable->LockRecord(2));
    EXPECT_FALSE(mTable->CanChangeRecord(2));

    ASSERT_TRUE(mTable->GoToRecord(2));
    mField->Put(99);
    mTable->UpdateRecord(true);
    EXPECT_EQ(mField->mStored[2], 2);
    mTable->DeleteRecord(false);
    EXPECT_TRUE(mTable->IsLive(2));
    EXPECT_EQ(mTable->GetLiveCount(), 2u);
    // Forced, the update and the deletion go through.
    mTable->UpdateRecord(false);
    EXPECT_EQ(mField->mStored[2], 99);

    // A new record gets a free entry in the lock file; closing drops every lock.
    EXPECT_EQ(Add(3), 3u);
    EXPECT_EQ(mTable->GetRecordLocker(3), 0u);
    mTable->Close();
    EXPECT_EQ(mTable->GetRecordLocker(2), 0u);
}

TEST_P(TableOnFile, LeftoverLockFileFromAnUncleanRunFreesEveryRecord) {
    Add(1);
    Add(2);
    {
        // What a run that ended without closing the table leaves behind.
        KRN_ULongFile stale(mFile.get(), KRN_EmbededFileID(9, kKindRecordLockFile, 0));
        stale.Create();
        stale.Open();
        stale.PutValue(1, 0xDEAD);
        stale.PutValue(2, 0xBEEF);
        stale.PutValue(5, 0xBEEF);
        stale.Close();
    }
    EXPECT_TRUE(mTable->LockRecord(1));
    EXPECT_EQ(mTable->GetRecordLocker(2), 0u);
    EXPECT_EQ(mRecordFile->mLockFile->GetLength(), 8u);
    EXPECT_TRUE(mTable->CanChangeRecord(2));
}

TEST_P(TableOnFile, TrimmingCutsTheLockFile) {
    for (int i = 0; i < 6; ++i) Add(i);
    EXPECT_TRUE(mTable->LockRecord(6));
    KRN_ULongFile* lock = mRecordFile->mLockFile;
    ASSERT_NE(lock, nullptr);
    EXPECT_EQ(lock->GetLength(), 24u);
    mTable->UnlockRecord(6);
    Delete(6);
    Delete(5);
    EXPECT_EQ(lock->GetLength(), 16u);
    EXPECT_EQ(mTable->GetPhysicalCount(), 4u);
}

TEST_P(TableOnFile, RecordFileShorterThanItsHeaderFailsToLoad) {
    mTable.reset();
    // A record file of 4 bytes where the header needs 8.
    {
        KRN_DataBaseFile file(&mDataBase, mFile.get(), kRecordFileId);
        file.Create();
        file.Open();
        file.SetLength(4);
        file.Close();
    }
    auto* recordFile = new KRN_DataBaseFile(&mDataBase, mFile.get(), kRecordFileId);
    KRN_Table table(&mDataBase, recordFile);
    try {
        table.Open();
        FAIL() << "a short record file must not load";
    } catch (const xKRN_Exception& e) {
        EXPECT_EQ(e.GetCode(), kErrReadPastEnd);
    }
    EXPECT_FALSE(table.IsOpened());
    EXPECT_FALSE(recordFile->IsOpen());
}

// Counts that contradict the live bits (a zeroed, swapped or garbled header)
// are refused with 361 before any field opens its files: a field's index
// check would otherwise trust them and rebuild its index without the
// records. Counts a crash can leave (a new record's header ahead of its bit)
// still load.
TEST_P(TableOnFile, RecordCountsThatContradictTheBitsAreRefusedBeforeAnyFieldOpens) {
    for (int i = 1; i <= 20; ++i) Add(i);
    ASSERT_EQ(mRecordFile->GetStoredBytes(), 3u);
    struct Case {
        const char* name;
        uint32_t live, physical;
        bool loads;
    } cases[] = {
        {"as written", 20, 20, true},
        {"a new record's header ahead of its bit", 21, 21, true},
        {"zeroed", 0, 0, false},
        {"live above physical", 1000000, 600, false},
        {"physical far beyond the bits", 20, 4000000000u, false},
        {"physical one byte beyond the slack", 20, 33, false},
        {"bits set above physical", 10, 12, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mTable->Close();
        KRN_TableHeader h;
        h.mLiveCount = c.live;
        h.mPhysicalCount = c.physical;
        uint8_t bytes[KRN_TableHeader::kSize];
        h.Store(bytes, mRecordFile->SwapBytes());
        mRecordFile->Open();
        mRecordFile->SetPosition(0);
        mRecordFile->Write(bytes, sizeof bytes);
        mRecordFile->Flush();
        mRecordFile->Close();
        if (c.loads) {
            EXPECT_NO_THROW(mTable->Reopen());
            EXPECT_EQ(mTable->GetPhysicalCount(), c.physical);
        } else {
            mField->mOpens = 0;
            EXPECT_EQ(datafile_test::CodeOf([&] { mTable->Reopen(); }), kErrTableIsCorrupted);
            EXPECT_EQ(mField->mOpens, 0);
            EXPECT_FALSE(mRecordFile->IsOpen());
        }
    }
}

// A record file that is gone while its fields' files are still there is a
// damaged table, not a new one: making it empty would lose every record.
TEST_P(TableOnFile, MissingRecordFileBesideFieldFilesIsDamagedNotNew) {
    Add(1);
    mField->GetDescriptor()->mDataFile->Create();
    mTable.reset();
    {
        KRN_DataBaseFile file(&mDataBase, mFile.get(), kRecordFileId);
        file.Delete();
    }
    auto* recordFile = new KRN_DataBaseFile(&mDataBase, mFile.get(), kRecordFileId);
    KRN_Table table(&mDataBase, recordFile);
    EXPECT_EQ(datafile_test::CodeOf([&] { table.Open(); }), kErrTableIsCorrupted);
    EXPECT_FALSE(recordFile->Exists());

    // A table that has no file at all yet is new and made as usual.
    auto* other =
        new KRN_DataBaseFile(&mDataBase, mFile.get(), KRN_EmbededFileID(10, kKindRecordFile, 0));
    KRN_Table fresh(&mDataBase, other);
    EXPECT_NO_THROW(fresh.Open());
    EXPECT_TRUE(other->Exists());
}

}  // namespace

namespace {

// Every write and lengthening fails as on a full disk while set.
bool gDiskFull = false;
int32_t FullDiskHook(PLT_FileChange change, int, uint64_t, uint64_t) {
    return gDiskFull && change != PLT_FileChange::kSetLength ? kPLT_ErrDiskFull : 0;
}

// A flush that fails may leave the counts on disk ahead of the values: the
// table then refuses every write with 605, naming the failed flush, until a
// flush succeeds; reads go on.
TEST_P(TableOnFile, FailedFlushRefusesWritesUntilAFlushSucceeds) {
    for (int32_t v = 1; v <= 5; ++v) Add(v);
    mTable->Flush();
    Add(6);
    const PLT_FileChangeHook old = PLT_SetFileChangeHook(FullDiskHook);
    gDiskFull = true;
    const int32_t failed = datafile_test::CodeOf([&] { mTable->Flush(); });
    gDiskFull = false;
    EXPECT_NE(failed, 0);

    struct Case {
        const char* what;
        std::function<void()> write;
    } cases[] = {
        {"add", [&] { Add(7); }},
        {"update",
         [&] {
             ASSERT_TRUE(mTable->GoToRecord(2));
             mField->Put(20);
             mTable->UpdateRecord(false);
         }},
        {"delete", [&] { Delete(3); }},
        {"truncate", [&] { mTable->Truncate(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            c.write();
            ADD_FAILURE() << "accepted";
        } catch (const xKRN_Exception& e) {
            EXPECT_EQ(e.GetCode(), kErrCantBeUpdated);
            ASSERT_NE(e.GetMessage(), nullptr);
            EXPECT_NE(std::string(e.GetMessage()).find("flush"), std::string::npos);
        }
    }
    EXPECT_EQ(mTable->GetLiveCount(), 6u);
    EXPECT_TRUE(mTable->GoToRecord(6));

    mTable->Flush();
    PLT_SetFileChangeHook(old);
    EXPECT_EQ(Add(7), 7u);
    mTable->Flush();
}

}  // namespace
