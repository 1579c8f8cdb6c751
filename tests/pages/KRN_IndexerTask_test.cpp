// KRN_IndexerTask: bulk builds of a field's index from the values in the
// field's data file, by both reading paths and in both byte orders, checked
// against a model of (key, RecID); progress; stops during reading, sorting
// and inserting; failures; and what every exit puts back.
#include "pages/KRN_IndexerTask.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kernel/KRN_ArraySet.h"
#include "kernel/KRN_BitSetFile.h"
#include "kernel/KRN_Cache.h"
#include "kernel/KRN_DataBase.h"
#include "kernel/KRN_DataFile.h"
#include "kernel/KRN_EmbededFile.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "pages/KRN_FieldSorter.h"
#include "pages/KRN_IndexKinds.h"
#include "pages/KRN_SecondaryIndex.h"
#include "tables/KRN_Table.h"
#include "tests/fields/KRN_TestKeyFields.h"
#include "tests/kernel/KRN_DataBaseTestSupport.h"
#include "tests/kernel/KRN_DataFileTestSupport.h"
#include "tests/support/SlowTest.h"

namespace {

using test_fields::KRN_TestLongKeyField;
using test_fields::KRN_TestMediumField;

constexpr uint8_t kLittleEndian = 0;
constexpr uint8_t kBigEndian = 7;
constexpr uint8_t kAllInOneStorageMode = 1;
constexpr uint32_t kSegmentSize = 2048;
constexpr uint32_t kTableNumber = 12;
// A logical file kind no kernel file uses: the test field's values.
constexpr int16_t kValueFileKind = 4;
constexpr uint32_t kNullFileHeader = 0;
constexpr uint32_t kLargeCache = 64u * 1024u * 1024u;

// A field of fixed-width values kept the way a storage class keeps them:
// record r's value at (r - 1) * size of the field's data file, numbers
// reversed in a big-endian file (Medium keeps its bytes in one order), and
// NULL bits in a bit-set file when the field is Nullable. It counts what
// the build asks of it and can fail or stop the build on demand.
template <class Base>
class StoredField : public Base {
public:
    StoredField(KRN_FieldFlags flags, bool reversedInBigEndian)
        : Base("key", flags), mReversed(reversedInBigEndian) {}

    void CreateStorage(uint16_t fieldNumber) override {
        KRN_FieldDescriptor* d = this->GetDescriptor();
        KRN_DataFile* host = this->GetDataBase()->GetDataFile();
        d->mDataFile =
            new KRN_EmbededFile(host, KRN_EmbededFileID(kTableNumber, kValueFileKind, fieldNumber));
        if ((this->GetFlags() & kFieldNullable) != 0)
            d->mNullFile = new KRN_BitSetFile(
                host, KRN_EmbededFileID(kTableNumber, kKindNullBitmap, fieldNumber),
                kNullFileHeader);
    }
    void WriteValue(uint32_t recID) override {
        const uint32_t size = this->GetDataSize();
        std::vector<uint8_t> bytes(this->GetValuePtr(), this->GetValuePtr() + size);
        if (Swaps()) std::reverse(bytes.begin(), bytes.end());
        KRN_EmbededFile* file = this->GetDescriptor()->mDataFile;
        file->SetPosition(uint64_t(recID - 1) * size);
        file->Write(bytes.data(), size);
        if (KRN_BitSetFile* nulls = this->GetDescriptor()->mNullFile)
            nulls->SetBit(recID, this->GetNullFlag());
        this->SetChanged(false);
    }
    uint32_t ReadValue(uint32_t recID, void* buffer) override {
        ++mReads;
        const uint32_t size = this->GetDataSize();
        std::vector<uint8_t> bytes(size);
        KRN_EmbededFile* file = this->GetDescriptor()->mDataFile;
        file->SetPosition(uint64_t(recID - 1) * size);
        file->Read(bytes.data(), size);
        if (Swaps()) std::reverse(bytes.begin(), bytes.end());
        std::memcpy(buffer != nullptr ? buffer : this->GetValuePtr(), bytes.data(), size);
        if (buffer == nullptr) {
            bool isNull = false;
            if (KRN_BitSetFile* nulls = this->GetDescriptor()->mNullFile) {
                if ((recID - 1) / 8 < nulls->GetStoredBytes()) {
                    nulls->LoadByte((recID - 1) / 8);
                    isNull = ((nulls->GetWindowByte() >> ((recID - 1) % 8)) & 1) != 0;
                }
            }
            this->SetNullFlag(isNull);
            this->SetChanged(false);
            this->SetRecID(recID);
        }
        return size;
    }
    void InsertKey(uint32_t recID, KRN_FieldSorter* sorter, const void* value,
                   bool updateSortMap) override {
        ++mInserts;
        if (value != nullptr) ++mInsertsWithValue;
        if (recID == mFailAt) throw xKRN_Exception(kErrReadPastEnd);
        // The build must hand over the value pointer it found, untouched.
        EXPECT_EQ(this->GetValuePtr(), mOwnValue);
        Base::InsertKey(recID, sorter, value, updateSortMap);
    }
    KRN_FieldSorter* NewSorter(uint32_t recordCount, KRN_IndexerTask* task) override {
        mTask = task;
        if (mBudget == 0) return Base::NewSorter(recordCount, task);
        auto sorter = std::make_unique<KRN_FieldSorter>(this, recordCount, task, mBudget);
        sorter->Init();
        return sorter.release();
    }
    int16_t CompareValues(const void* a, const void* b) override {
        if (mStopAtCompare != 0 && ++mCompares == mStopAtCompare && mTask != nullptr)
            mTask->SetState(kKRN_TaskStopRequest);
        return Base::CompareValues(a, b);
    }

    bool Swaps() const { return mReversed && this->GetDescriptor()->mDataFile->SwapBytes(); }

    bool mReversed;
    uint8_t* mOwnValue = nullptr;  // the value buffer, as made
    int mReads = 0;
    int mInserts = 0;
    int mInsertsWithValue = 0;
    uint32_t mFailAt = 0;         // InsertKey of this record fails with -39
    uint32_t mBudget = 0;         // the sorter's budget; 0 = the machine's
    uint32_t mStopAtCompare = 0;  // this comparison asks the build to stop
    uint32_t mCompares = 0;
    KRN_IndexerTask* mTask = nullptr;
};

using LongField = StoredField<KRN_TestLongKeyField>;
// The leading key byte of the value the value pointer shows: the build
// points it at each sorted entry in turn.
class MediumField : public StoredField<KRN_TestMediumField> {
public:
    using StoredField<KRN_TestMediumField>::StoredField;
    uint8_t GetRootByte(const void* value) const override {
        return StoredField<KRN_TestMediumField>::GetRootByte(value ? value : GetValuePtr());
    }
};

// A long field whose every record gives three keys (value * 3 + k), as a
// text indexed by words gives one key per word.
class ThreeKeysField : public LongField {
public:
    using LongField::LongField;
    void InsertKey(uint32_t recID, KRN_FieldSorter* sorter, const void* value,
                   bool updateSortMap) override {
        int32_t v;
        std::memcpy(&v, value != nullptr ? value : GetValuePtr(), sizeof v);
        for (int32_t k = 0; k < 3; ++k) {
            const int32_t key = v * 3 + k;
            LongField::InsertKey(recID, sorter, &key, updateSortMap);
        }
    }
};

// Records the values a build reports, and may stop it at one of them.
class Recorder : public KRN_Progresser {
public:
    void Progress(uint16_t value) override {
        mValues.push_back(value);
        if (mOnProgress) mOnProgress(value);
        if (mTask != nullptr && value == mStopAt) mTask->SetState(kKRN_TaskStopRequest);
    }
    std::vector<uint16_t> mValues;
    KRN_Task* mTask = nullptr;
    uint16_t mStopAt = 0;
    std::function<void(uint16_t)> mOnProgress;
};

// A database in a scratch folder, a table with one stored field, and an index
// over the field that the field's descriptor names (so the index's
// completeness compares its key count with the live count).
template <class Field, class Index = KRN_SXNotUnique>
class Column {
public:
    Column(const std::string& basePath, uint8_t byteOrder, std::unique_ptr<Field> field) {
        mDataBase.Create(basePath.c_str(), kSegmentSize, kAllInOneStorageMode, byteOrder);
        mTable = std::make_unique<KRN_Table>(&mDataBase,
                                             KRN_EmbededFileID(kTableNumber, kKindRecordFile, 0));
        mField = field.release();  // the table deletes its fields
        mField->mOwnValue = mField->GetValuePtr();
        mField->SetTable(mTable.get(), true, true);
        mTable->Open();
        mIndex = std::make_unique<Index>(mField->GetFieldNumber(), mField);
        mField->GetDescriptor()->mIndex = mIndex.get();
    }
    ~Column() {
        try {
            while (mIndex->IsOpen()) mIndex->Close();
        } catch (...) {
        }
        mField->GetDescriptor()->mIndex = nullptr;
        mIndex.reset();
        mTable.reset();
        try {
            mDataBase.Close();
        } catch (...) {
        }
    }
    Column(const Column&) = delete;
    Column& operator=(const Column&) = delete;

    // A new record; a NULL one when isNull (the field must be Nullable).
    template <class V>
    uint32_t Add(V value, bool isNull = false) {
        mField->Put(value);
        mField->SetNullFlag(isNull);
        const uint32_t recID = mTable->AddRecord(false);
        if (!isNull) mModel.emplace_back(int64_t(value), recID);
        return recID;
    }
    void Delete(uint32_t recID) {
        ASSERT_TRUE(mTable->GoToRecord(recID));
        mTable->DeleteRecord(true);
        mModel.erase(std::remove_if(mModel.begin(), mModel.end(),
                                    [recID](const auto& e) { return e.second == recID; }),
                     mModel.end());
    }

    // Runs a build task over the index, as the index's Build does.
    int32_t Build(KRN_Progresser* receiver = nullptr) {
        auto* task = new KRN_IndexerTask("Indexing: t:key", mIndex.get());
        task->SetProgresser(receiver, false);
        if (auto* r = dynamic_cast<Recorder*>(receiver)) r->mTask = task;
        return KRN_RunTask(task);
    }

    // Every RecID of the index in key order.
    std::vector<uint32_t> IndexedRecIDs() {
        std::unique_ptr<KRN_ArraySet> all(mIndex->FindRange(true, nullptr, nullptr, true));
        return std::vector<uint32_t>(all->GetItems(), all->GetItems() + all->GetCount());
    }
    // The model's RecIDs in key order, RecIDs ascending within a key.
    std::vector<uint32_t> ModelRecIDs() const {
        std::vector<std::pair<int64_t, uint32_t>> sorted = mModel;
        std::sort(sorted.begin(), sorted.end());
        std::vector<uint32_t> ids;
        for (const auto& e : sorted) ids.push_back(e.second);
        return ids;
    }
    uint64_t IndexFileLength() {
        if (!mIndex->Exists()) return 0;
        return mIndex->GetLength();
    }

    KRN_FileSetOnlyDataBase mDataBase;
    std::unique_ptr<KRN_Table> mTable;
    Field* mField = nullptr;
    std::unique_ptr<Index> mIndex;
    std::vector<std::pair<int64_t, uint32_t>> mModel;
};

class IndexerTask : public datafile_test::DataFileTest {
protected:
    template <class Field = LongField, class Index = KRN_SXNotUnique>
    std::unique_ptr<Column<Field, Index>> MakeColumn(uint8_t byteOrder, KRN_FieldFlags flags = 0,
                                                     bool reversedInBigEndian = true) {
        const std::string base = Path(("db" + std::to_string(mMade++)).c_str());
        return std::make_unique<Column<Field, Index>>(
            base, byteOrder, std::make_unique<Field>(flags, reversedInBigEndian));
    }
    // A main cache of another size; call it before MakeColumn.
    static void UseMainCache(uint32_t bytes) {
        KRN_FreeCaches();
        KRN_InitCaches(bytes);
    }
    // Whether another thread could take the lock now.
    static bool FreeForOthers(KRN_Mutex& lock) {
        bool taken = false;
        std::thread other([&] {
            taken = lock.Lock(0);
            if (taken) lock.Unlock();
        });
        other.join();
        return taken;
    }
    // What every exit of a build must have put back on the column.
    template <class Field, class Index>
    static void ExpectRestored(Column<Field, Index>& c) {
        EXPECT_EQ(c.mField->GetValuePtr(), c.mField->mOwnValue);
        KRN_EmbededFile* data = c.mField->GetDescriptor()->mDataFile;
        uint64_t start = 1, end = 1;
        uint32_t budget = 0;
        data->GetCacheLimits(start, end, budget);
        EXPECT_EQ(start, 0u);
        EXPECT_EQ(end, 0u);
        EXPECT_EQ(budget, data->GetCache()->GetFreshLimit()) << "no share of its own";
        for (KRN_Block** h = data->GetBlocksHead(); h != nullptr; h = (*h)->GetFileNext())
            EXPECT_FALSE((*h)->IsLocked()) << "data block at " << (*h)->GetPosition();
        EXPECT_TRUE(FreeForOthers(c.mIndex->GetKeyLock()));
    }

private:
    int mMade = 0;
};

const char* OrderName(uint8_t order) {
    return order == kLittleEndian ? "little-endian" : "big-endian";
}

int32_t LongValueOf(uint32_t i) {
    // Spread, with negatives and repeats.
    return int32_t((i * 7919u) % 1201u) - 600;
}

TEST_F(IndexerTask, BuildsTheIndexByTheBlockOrTheRecordPath) {
    struct Case {
        const char* name;
        uint8_t order;
        KRN_FieldFlags flags;
        KRN_FieldType type;  // 0: the field's own
        bool closeFiles;     // the field's files are closed before the build
        bool recordPath;
    };
    const Case cases[] = {
        {"little-endian data file", kLittleEndian, 0, 0, false, false},
        {"big-endian data file", kBigEndian, 0, 0, false, true},
        {"Nullable, little-endian", kLittleEndian, kFieldNullable, 0, false, false},
        {"Nullable, big-endian", kBigEndian, kFieldNullable, 0, false, true},
        {"Nullable, files closed", kLittleEndian, kFieldNullable, 0, true, false},
        {"VarChar type code", kLittleEndian, 0, kFieldTypeVarChar, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto column = MakeColumn(c.order, c.flags);
        if (c.type != 0) column->mField->GetDescriptor()->mType = c.type;
        const bool nullable = (c.flags & kFieldNullable) != 0;
        constexpr uint32_t kRecords = 3000;
        for (uint32_t i = 1; i <= kRecords; ++i)
            column->Add(LongValueOf(i), nullable && i % 7 == 0);
        // Deleted records are not read.
        for (uint32_t r : {1u, 2u, 1500u, kRecords}) column->Delete(r);
        const uint32_t live = column->mTable->GetLiveCount();
        column->mField->mReads = 0;
        if (c.closeFiles) column->mField->CloseFiles();

        ASSERT_EQ(column->Build(), 0);

        LongField& f = *column->mField;
        EXPECT_EQ(f.mReads, c.recordPath ? int(live) : 0);
        EXPECT_EQ(f.mInsertsWithValue, c.recordPath ? 0 : int(live));
        ExpectRestored(*column);
        EXPECT_EQ(column->mIndex->GetKeyCount(), live) << "NULL records count too";
        EXPECT_EQ(column->IndexedRecIDs(), column->ModelRecIDs());
    }
}

TEST_F(IndexerTask, CalculatedFieldIsReadThroughItsInsertKey) {
    auto column = MakeColumn(kLittleEndian, kFieldMethod);
    for (int32_t v : {5, -3, 5, 9}) column->Add(v);
    ASSERT_EQ(column->Build(), 0);
    EXPECT_EQ(column->mField->mReads, 0) << "the method gives the value";
    EXPECT_EQ(column->mField->mInserts, 4);
    EXPECT_EQ(column->mField->mInsertsWithValue, 0);
    EXPECT_EQ(column->mIndex->GetKeyCount(), 4u);
}

TEST_F(IndexerTask, MediumValuesAcrossBlockEdgesAreReadWhole) {
    for (uint8_t order : {kLittleEndian, kBigEndian}) {
        SCOPED_TRACE(OrderName(order));
        auto column = MakeColumn<MediumField>(order, 0, false);
        // 3-byte values: many straddle a 1024-byte edge, and some the edge of
        // the blocks the build reads through.
        constexpr uint32_t kRecords = 20000;
        for (uint32_t i = 1; i <= kRecords; ++i)
            column->Add(int32_t((i * 40503u) % 8388593u) - 4194296);
        ASSERT_EQ(column->Build(), 0);
        ExpectRestored(*column);
        EXPECT_EQ(column->IndexedRecIDs(), column->ModelRecIDs());
        // Each value found under its own key, with the record holding it.
        for (uint32_t r : {342u, 683u, 1024u, 3414u, 3415u, 6827u, kRecords}) {
            column->mField->ReadValue(r, nullptr);
            column->mIndex->SetField(column->mField);
            uint32_t count = 0, lowest = 0;
            ASSERT_TRUE(column->mIndex->FindKey(&count, &lowest)) << r;
            EXPECT_EQ(lowest, r);
        }
    }
}

TEST_F(IndexerTask, SmallSorterBudgetFlushesManyTimesAndGivesTheSameIndex) {
    for (uint8_t order : {kLittleEndian, kBigEndian}) {
        SCOPED_TRACE(OrderName(order));
        auto whole = MakeColumn(order);
        auto pieces = MakeColumn(order);
        // Few distinct keys: every flush adds RecIDs to keys that have some.
        for (uint32_t i = 1; i <= 4000; ++i) {
            whole->Add(int32_t(i % 37) - 18);
            pieces->Add(int32_t(i % 37) - 18);
        }
        // Room for about 100 entries of (4-byte key, RecID) at a time.
        pieces->mField->mBudget = 100 * 12;

        KRN_IndexerTask wholeTask("whole", whole->mIndex.get());
        wholeTask.Run();
        KRN_IndexerTask piecesTask("pieces", pieces->mIndex.get());
        piecesTask.Run();

        EXPECT_EQ(wholeTask.GetSorter()->GetFlushCount(), 1u);
        EXPECT_GT(piecesTask.GetSorter()->GetFlushCount(), 30u);
        EXPECT_EQ(pieces->IndexedRecIDs(), whole->IndexedRecIDs());
        EXPECT_EQ(pieces->IndexedRecIDs(), pieces->ModelRecIDs());
        for (int32_t key : {-18, 0, 18}) {
            uint32_t wholeCount = 0, piecesCount = 0, wholeLowest = 0, piecesLowest = 0;
            whole->mField->Put(key);
            pieces->mField->Put(key);
            whole->mIndex->FindKey(&wholeCount, &wholeLowest);
            pieces->mIndex->FindKey(&piecesCount, &piecesLowest);
            EXPECT_EQ(piecesCount, wholeCount);
            EXPECT_EQ(piecesLowest, wholeLowest);
        }
    }
}

TEST_F(IndexerTask, ProgressRisesEvery2PercentOfTheRecordsInEachPassThenReports100And200) {
    struct Case {
        const char* name;
        uint32_t records;
        uint32_t nullEvery;  // 0: no NULL values
        bool threeKeys;
        uint32_t readSteps;
        uint32_t insertSteps;
    };
    const Case cases[] = {
        // 1000 records: a step every 20 records read and every 20 keys inserted.
        {"1000 records", 1000, 0, false, 49, 49},
        // NULL values are read but give no key to insert.
        {"1000 records, 100 of them NULL", 1000, 10, false, 49, 44},
        // Fewer than 100 records: a step for each.
        {"10 records", 10, 0, false, 10, 10},
        // More keys than records: the counter stops at 100.
        {"1000 records of three keys", 1000, 0, true, 49, 149},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder recorder;
        if (c.threeKeys) {
            auto column = MakeColumn<ThreeKeysField>(kLittleEndian);
            for (uint32_t i = 1; i <= c.records; ++i) column->Add(int32_t(i));
            ASSERT_EQ(column->Build(&recorder), 0);
            EXPECT_EQ(column->IndexedRecIDs().size(), 3 * c.records);
        } else {
            auto column = MakeColumn(kLittleEndian, c.nullEvery ? kFieldNullable : 0);
            for (uint32_t i = 1; i <= c.records; ++i)
                column->Add(int32_t(i), c.nullEvery != 0 && i % c.nullEvery == 0);
            ASSERT_EQ(column->Build(&recorder), 0);
        }
        std::vector<uint16_t> expected;
        for (uint32_t step = 1; step <= c.readSteps + c.insertSteps; ++step)
            expected.push_back(uint16_t(std::min<uint32_t>(step, 100)));
        expected.push_back(100);
        expected.push_back(200);
        EXPECT_EQ(recorder.mValues, expected);
    }
}

TEST_F(IndexerTask, StoppedBuildLeavesNoIndexFileAndReportsNeither100Nor200) {
    struct Case {
        const char* name;
        uint16_t stopAtProgress;  // 0: no stop from the receiver
        uint32_t stopAtCompare;   // 0: no stop from the sort
        uint16_t lastReported;
    };
    const Case cases[] = {
        {"while reading", 10, 0, 10},
        {"while sorting", 0, 50, 49},
        {"while inserting", 60, 0, 60},
    };
    for (uint8_t order : {kLittleEndian, kBigEndian}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + OrderName(order));
            auto column = MakeColumn(order);
            for (uint32_t i = 1; i <= 1000; ++i) column->Add(LongValueOf(i));
            column->mField->mStopAtCompare = c.stopAtCompare;
            Recorder recorder;
            recorder.mStopAt = c.stopAtProgress;

            EXPECT_EQ(column->Build(&recorder), 0) << "a stop is no error";

            ASSERT_FALSE(recorder.mValues.empty());
            EXPECT_EQ(recorder.mValues.back(), c.lastReported);
            EXPECT_EQ(std::count(recorder.mValues.begin(), recorder.mValues.end(), 200), 0);
            EXPECT_FALSE(column->mIndex->Exists());
            ExpectRestored(*column);
            // The next use builds the index again, whole.
            EXPECT_EQ(column->IndexedRecIDs(), column->ModelRecIDs());
        }
    }
}

TEST_F(IndexerTask, FailedBuildPutsEverythingBackAndLeavesNoIndexFile) {
    for (uint8_t order : {kLittleEndian, kBigEndian}) {
        SCOPED_TRACE(OrderName(order));
        auto column = MakeColumn(order);
        for (uint32_t i = 1; i <= 2000; ++i) column->Add(LongValueOf(i));
        column->mField->mFailAt = 1200;
        Recorder recorder;

        EXPECT_EQ(datafile_test::CodeOf([&] { column->Build(&recorder); }), kErrReadPastEnd);

        EXPECT_FALSE(column->mIndex->Exists());
        EXPECT_FALSE(column->mIndex->IsOpen());
        EXPECT_EQ(std::count(recorder.mValues.begin(), recorder.mValues.end(), 100), 0);
        ExpectRestored(*column);
        column->mField->mFailAt = 0;
        EXPECT_EQ(column->IndexedRecIDs(), column->ModelRecIDs());
    }
}

TEST_F(IndexerTask, WhileTheIndexFillsTheKeyLockIsHeldAndTheDataFileReadsAhead) {
    // A cache large enough that the build's share is below its own bound.
    UseMainCache(kLargeCache);
    auto column = MakeColumn(kLittleEndian);
    for (uint32_t i = 1; i <= 200; ++i) column->Add(int32_t(i));
    KRN_EmbededFile* data = column->mField->GetDescriptor()->mDataFile;
    Recorder recorder;
    std::vector<bool> freeAt;
    recorder.mOnProgress = [&](uint16_t value) {
        if (value != 1 && value != 60 && value != 100) return;
        freeAt.push_back(FreeForOthers(column->mIndex->GetKeyLock()));
        // 100 comes after the shares and windows are put back.
        if (value == 100) return;
        uint64_t start = 1, end = 0;
        uint32_t budget = 0;
        data->GetCacheLimits(start, end, budget);
        EXPECT_EQ(start, 0u) << value;
        EXPECT_EQ(end, 200u * 4) << value;
        EXPECT_EQ(budget, kIndexerCacheShare) << value;
    };
    ASSERT_EQ(column->Build(&recorder), 0);
    EXPECT_EQ(freeAt, (std::vector<bool>{false, false, false}));
    ExpectRestored(*column);
}

TEST_F(IndexerTask, ExistingIndexFileIsLeftAloneAndAnEmptyTableGetsAnEmptyFile) {
    {
        auto column = MakeColumn(kLittleEndian);
        for (uint32_t i = 1; i <= 50; ++i) column->Add(int32_t(i));
        column->mIndex->Create();
        Recorder recorder;
        KRN_IndexerTask task("t", column->mIndex.get());
        task.SetProgresser(&recorder, false);
        task.Run();
        EXPECT_EQ(task.GetState(), kKRN_TaskEnded);
        EXPECT_EQ(task.GetSorter(), nullptr);
        EXPECT_TRUE(recorder.mValues.empty());
        EXPECT_EQ(column->IndexFileLength(), kEmptyIndexLength);
        EXPECT_EQ(column->mIndex->GetKeyCount(), 0u);
        EXPECT_EQ(column->mField->mInserts, 0);
    }
    {
        auto column = MakeColumn(kLittleEndian);
        Recorder recorder;
        ASSERT_EQ(column->Build(&recorder), 0);
        EXPECT_TRUE(column->mIndex->Exists());
        EXPECT_EQ(column->IndexFileLength(), kEmptyIndexLength);
        EXPECT_TRUE(column->mIndex->IsEmpty());
        EXPECT_EQ(column->mField->mInserts, 0);
    }
}

class IndexerTaskSlow : public IndexerTask {};

TEST_F(IndexerTaskSlow, MillionRecordsBuiltInBulkMatchKeyByKeyInsertion) {
    // A million records at full size; every twentieth is NULL.
    const uint32_t kRecords = ztest::SlowScaled(1000000, 20000, 20);
    // About 2.4 records per key at any size, negative keys among them.
    const uint32_t keyRange = kRecords / 5 * 2;
    const int32_t lowestKey = -int32_t(keyRange / 2);
    // Key-by-key insertion in random key order through the smallest cache
    // would spend its time on disk.
    UseMainCache(kLargeCache);
    auto bulk = MakeColumn(kLittleEndian, kFieldNullable);
    auto single = MakeColumn(kLittleEndian, kFieldNullable);
    single->mIndex->Create();
    // Held open so that each insertion's own open and close only count.
    single->mIndex->Open();
    for (uint32_t i = 1; i <= kRecords; ++i) {
        const int32_t value = int32_t((i * 2654435761u) % keyRange) + lowestKey;
        const bool isNull = i % 20 == 0;
        bulk->Add(value, isNull);
        // The record is counted in the table before its key goes in.
        const uint32_t recID = single->Add(value, isNull);
        single->mField->InsertKey(recID, nullptr, nullptr, false);
    }
    single->mIndex->Close();
    ASSERT_EQ(bulk->Build(), 0);

    EXPECT_EQ(bulk->mIndex->GetKeyCount(), kRecords) << "NULL records are counted";
    EXPECT_EQ(single->mIndex->GetKeyCount(), kRecords);
    const std::vector<uint32_t> expected = bulk->ModelRecIDs();
    ASSERT_EQ(expected.size(), kRecords / 20 * 19) << "NULL records are not stored";
    EXPECT_EQ(bulk->IndexedRecIDs(), expected);
    EXPECT_EQ(single->IndexedRecIDs(), expected);
    for (int32_t key : {lowestKey, -1, 0, 1, -lowestKey / 3, -lowestKey - 1}) {
        uint32_t bulkCount = 0, singleCount = 0, bulkLowest = 0, singleLowest = 0;
        bulk->mField->Put(key);
        single->mField->Put(key);
        bulk->mIndex->SetField(bulk->mField);
        single->mIndex->SetField(single->mField);
        EXPECT_EQ(bulk->mIndex->FindKey(&bulkCount, &bulkLowest),
                  single->mIndex->FindKey(&singleCount, &singleLowest));
        EXPECT_EQ(bulkCount, singleCount) << key;
        EXPECT_EQ(bulkLowest, singleLowest) << key;
    }
}

TEST_F(IndexerTask, BulkBuildOfAMillionAscendingUniqueKeysFillsEveryPage) {
    constexpr uint32_t kRecords = 1000000;
    auto column = MakeColumn<LongField, KRN_SXUnique>(kLittleEndian);
    for (uint32_t i = 1; i <= kRecords; ++i) column->Add(int32_t(i));
    ASSERT_EQ(column->Build(), 0);
    KRN_SXUnique& index = *column->mIndex;
    index.Open();
    // 127 entries of (4-byte key, RecID) per 1024-byte page, every page but
    // the last full; 256 inventory entries per inventory page.
    EXPECT_EQ(index.GetLogicalPageCount(), 7875u);
    EXPECT_EQ(index.GetInventoryPageCount(), 31u);
    EXPECT_EQ(index.GetLength(), 8097792u);
    index.Close();
    EXPECT_EQ(index.GetKeyCount(), kRecords);
    EXPECT_EQ(column->IndexedRecIDs(), column->ModelRecIDs());
}

}  // namespace
