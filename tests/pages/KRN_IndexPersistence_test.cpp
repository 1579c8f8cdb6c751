// A secondary index as it survives the database: keys inserted and removed,
// the database closed and opened again, and a fresh index object answering
// from what lies on disk, compared with an ordered model of (key, RecID); an
// index file cut to a length below its first page refused by every
// operation and left as found; an index file that went missing built again
// from the table's records by whichever search meets it first. Every case
// runs in both byte orders of the database.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kernel/KRN_ArraySet.h"
#include "kernel/KRN_BitSet.h"
#include "kernel/KRN_BitSetFile.h"
#include "kernel/KRN_DataBase.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "pages/KRN_IndexKinds.h"
#include "pages/KRN_SecondaryIndex.h"
#include "tables/KRN_Table.h"
#include "tests/fields/KRN_TestKeyFields.h"
#include "tests/kernel/KRN_DataBaseTestSupport.h"
#include "tests/pages/IndexInvariantChecker.h"
#include "tests/pages/SecondaryIndexTestSupport.h"
#include "tests/support/SlowTest.h"

namespace {

using datafile_test::CodeOf;
using index_check::IndexInvariantChecker;
using index_check::PageLayout;
using sx_test::kAllInOneStorageMode;
using sx_test::kTestFieldNumber;
using sx_test::kTestSegmentSize;
using sx_test::kTestTableNumber;
using test_fields::KRN_TestLongKeyField;

// A million keys at full size; the sanitizer run shrinks them (to a twentieth)
// and the shape (duplicates, a long run of one key, a 30% removal, two
// reopenings) stays.
uint32_t ManyRecords() {
    return ztest::SlowScaled(1000000, 10000, 10);
}
// Key-by-key insertion of that many random keys through the smallest cache
// would spend its time on disk.
constexpr uint32_t kLargeCache = 64u * 1024u * 1024u;

// The records that exist, as (key, RecID) in index order: keys ascending,
// RecIDs ascending within a key. Read like a multimap of key to RecID;
// records are kept by RecID and sorted once when next read, so a million of
// them are added and removed cheaply.
class Model {
public:
    using Pair = std::pair<int32_t, uint32_t>;
    using Pairs = std::vector<Pair>;
    using const_iterator = Pairs::const_iterator;

    void emplace(int32_t key, uint32_t recID) {
        if (recID >= mKeys.size()) {
            mKeys.resize(recID + 1, 0);
            mLive.resize(recID + 1, 0);
        }
        if (!mLive[recID]) ++mCount;
        mKeys[recID] = key;
        mLive[recID] = 1;
        mDirty = true;
    }
    // False when the record does not exist with that key.
    bool erase(int32_t key, uint32_t recID) {
        if (recID >= mLive.size() || !mLive[recID] || mKeys[recID] != key) return false;
        mLive[recID] = 0;
        --mCount;
        mDirty = true;
        return true;
    }
    size_t size() const { return mCount; }
    bool empty() const { return mCount == 0; }
    const_iterator begin() const { return Sorted().begin(); }
    const_iterator end() const { return Sorted().end(); }
    Pairs::const_reverse_iterator rbegin() const { return Sorted().rbegin(); }
    // The first pair whose key is >= key, and > key.
    const_iterator lower_bound(int32_t key) const {
        return std::lower_bound(Sorted().begin(), Sorted().end(), Pair(key, 0));
    }
    const_iterator upper_bound(int32_t key) const {
        return std::upper_bound(Sorted().begin(), Sorted().end(), Pair(key, UINT32_MAX));
    }
    std::pair<const_iterator, const_iterator> equal_range(int32_t key) const {
        return {lower_bound(key), upper_bound(key)};
    }
    size_t count(int32_t key) const {
        const auto [from, to] = equal_range(key);
        return size_t(to - from);
    }

private:
    const Pairs& Sorted() const {
        if (mDirty) {
            mSorted.clear();
            mSorted.reserve(mCount);
            for (uint32_t r = 0; r < mLive.size(); ++r)
                if (mLive[r]) mSorted.emplace_back(mKeys[r], r);
            std::sort(mSorted.begin(), mSorted.end());
            mDirty = false;
        }
        return mSorted;
    }

    std::vector<int32_t> mKeys;  // by RecID
    std::vector<uint8_t> mLive;  // by RecID
    size_t mCount = 0;
    mutable Pairs mSorted;
    mutable bool mDirty = false;
};

// A database with one table, a Long field on it and a non-unique index over
// the field; made new, or opened from what an earlier column left on disk.
// The table's counts and live bits are kept in its record file as a table
// keeps them, and the field keeps the values of records it was told to
// store, as its data file would.
class Column {
public:
    // A new database.
    Column(const std::string& basePath, uint8_t byteOrder) {
        mDataBase.Create(basePath.c_str(), kTestSegmentSize, kAllInOneStorageMode, byteOrder);
        Attach();
        mIndex->Create();
    }
    // The database an earlier column closed; nothing of the index is read
    // before its first use.
    explicit Column(const std::string& basePath) {
        mDataBase.Open(basePath.c_str(), nullptr);
        Attach();
    }
    ~Column() {
        try {
            Shut();
        } catch (...) {
        }
    }
    Column(const Column&) = delete;
    Column& operator=(const Column&) = delete;

    // Everything written as a closing table writes it, then the database
    // closed; the objects go.
    void Close() {
        while (mIndex->IsOpen()) mIndex->Close();
        mTable->GetRecordFile()->StoreCounts();
        mDataBase.Flush();
        Shut();
    }

    // A record with the value: counted before its key goes in, as a table
    // does. keep: its value and live bit are stored too, so that a build
    // finds the record.
    uint32_t Add(int32_t value, bool keep) {
        KRN_DataBaseFile* file = mTable->GetRecordFile();
        const uint32_t recID = file->mPhysicalCount + 1;
        mField->Put(value);
        if (keep) {
            mField->WriteValue(recID);
            file->SetBit(recID, true);
        } else if ((recID - 1) % 8 == 0) {
            // The bits cover every counted record, as a table's do: counts
            // beyond the stored bits are refused as damage at the next open.
            file->SetBit(recID, false);
        }
        ++file->mLiveCount;
        file->mPhysicalCount = recID;
        mIndex->SetField(mField.get());
        mIndex->InsertKey(recID);
        return recID;
    }
    // The record's key removed, then the record counted out.
    void Remove(uint32_t recID, int32_t value) {
        KRN_DataBaseFile* file = mTable->GetRecordFile();
        Use(value);
        mIndex->RemoveKey(recID);
        file->SetBit(recID, false);
        --file->mLiveCount;
    }
    // The field's current value, and the index reads it.
    void Use(int32_t value) {
        mField->Put(value);
        mIndex->SetField(mField.get());
    }

    KRN_DataBase& DataBase() { return mDataBase; }
    KRN_Table& Table() { return *mTable; }
    KRN_TestLongKeyField& Field() { return *mField; }
    KRN_SXNotUnique& Index() { return *mIndex; }

private:
    void Attach() {
        mTable = std::make_unique<KRN_Table>(
            &mDataBase, KRN_EmbededFileID(kTestTableNumber, kKindRecordFile, 0));
        mTable->Open();
        mField = std::make_unique<KRN_TestLongKeyField>("key");
        // Attached without registering: the test field makes no files.
        mField->SetTable(mTable.get(), false, true);
        mIndex = std::make_unique<KRN_SXNotUnique>(kTestFieldNumber, mField.get());
        // Named by the descriptor, so the index's check compares its key
        // count with the table's live count.
        mField->GetDescriptor()->mIndex = mIndex.get();
    }
    void Shut() {
        if (mIndex) {
            while (mIndex->IsOpen()) mIndex->Close();
            mField->GetDescriptor()->mIndex = nullptr;
        }
        mIndex.reset();
        mField.reset();
        mTable.reset();
        mDataBase.Close();
    }

    KRN_FileSetOnlyDataBase mDataBase;  // first made, last gone
    std::unique_ptr<KRN_Table> mTable;
    std::unique_ptr<KRN_TestLongKeyField> mField;
    std::unique_ptr<KRN_SXNotUnique> mIndex;
};

std::vector<uint32_t> Items(const KRN_ArraySet* set) {
    if (set == nullptr) return {};
    return std::vector<uint32_t>(set->GetItems(), set->GetItems() + set->GetCount());
}

std::vector<uint32_t> Members(const KRN_BitSet* set) {
    std::vector<uint32_t> out;
    if (set != nullptr) set->ForEachMember([&out](uint32_t r) { out.push_back(r); });
    return out;
}

// The model's RecIDs in index order, from the first key >= low (or <=) to
// the last key <= high (or <); std::nullopt-like open bounds as null.
std::vector<uint32_t> ModelRange(const Model& model, const int32_t* low, bool lowInclusive,
                                 const int32_t* high, bool highInclusive) {
    auto first = model.begin();
    if (low) first = lowInclusive ? model.lower_bound(*low) : model.upper_bound(*low);
    auto last = model.end();
    if (high) last = highInclusive ? model.upper_bound(*high) : model.lower_bound(*high);
    std::vector<uint32_t> out;
    for (auto it = first; it != model.end() && it != last; ++it) out.push_back(it->second);
    return out;
}

// "" when both lists agree, else where they first part (a million-entry
// mismatch is not worth printing whole).
std::string FirstDifference(const std::vector<uint32_t>& got, const std::vector<uint32_t>& want) {
    const size_t n = std::min(got.size(), want.size());
    for (size_t i = 0; i < n; ++i)
        if (got[i] != want[i])
            return "entry " + std::to_string(i) + ": RecID " + std::to_string(got[i]) +
                   " instead of " + std::to_string(want[i]);
    if (got.size() != want.size())
        return std::to_string(got.size()) + " RecIDs instead of " + std::to_string(want.size());
    return "";
}

// Every answer of the index against the model: counts, the pages'
// invariants, the whole key order, FindKey for a sample of present and
// absent keys, and ranges with each bound form.
void ExpectIndexMatches(Column& column, const Model& model, const std::vector<int32_t>& absent,
                        std::mt19937& rng) {
    KRN_SXNotUnique& index = column.Index();
    EXPECT_EQ(column.Table().GetLiveCount(), model.size());
    {
        IndexInvariantChecker checker(index, PageLayout::Counted);
        EXPECT_EQ(checker.Check(), "");
    }
    EXPECT_EQ(index.GetKeyCount(), model.size());

    std::unique_ptr<KRN_ArraySet> all(index.FindRange(true, nullptr, nullptr, true));
    EXPECT_EQ(FirstDifference(Items(all.get()), ModelRange(model, nullptr, false, nullptr, false)),
              "");

    // Every distinct key once, and a spread sample of them probed.
    std::vector<int32_t> keys;
    for (auto it = model.begin(); it != model.end(); it = model.upper_bound(it->first))
        keys.push_back(it->first);
    std::vector<int32_t> probes = absent;
    if (!keys.empty()) {
        std::uniform_int_distribution<size_t> pick(0, keys.size() - 1);
        for (int i = 0; i < 1000; ++i) probes.push_back(keys[pick(rng)]);
        probes.push_back(keys.front());
        probes.push_back(keys.back());
    }
    for (int32_t key : probes) {
        const auto [from, to] = model.equal_range(key);
        uint32_t wantCount = 0, wantLowest = 0;
        for (auto it = from; it != to; ++it) {
            ++wantCount;
            if (wantLowest == 0 || it->second < wantLowest) wantLowest = it->second;
        }
        uint32_t count = 0, lowest = 0;
        column.Use(key);
        EXPECT_EQ(index.FindKey(&count, &lowest), wantCount != 0) << key;
        EXPECT_EQ(count, wantCount) << key;
        EXPECT_EQ(lowest, wantLowest) << key;
    }

    if (model.empty()) return;
    const int32_t lowest = model.begin()->first;
    const int32_t highest = model.rbegin()->first;
    std::uniform_int_distribution<int32_t> bound(lowest - 1, highest + 1);
    for (int i = 0; i < 6; ++i) {
        int32_t low = bound(rng), high = bound(rng);
        if (low > high) std::swap(low, high);
        for (int form = 0; form < 4; ++form) {
            const bool lowInclusive = (form & 1) != 0, highInclusive = (form & 2) != 0;
            SCOPED_TRACE(std::to_string(low) + (lowInclusive ? " <= " : " < ") + "key" +
                         (highInclusive ? " <= " : " < ") + std::to_string(high));
            std::unique_ptr<KRN_ArraySet> found(
                index.FindRange(lowInclusive, &low, &high, highInclusive));
            EXPECT_EQ(FirstDifference(Items(found.get()),
                                      ModelRange(model, &low, lowInclusive, &high, highInclusive)),
                      "");
        }
    }
}

class IndexPersistence : public sx_test::IndexFolder,
                         public ::testing::WithParamInterface<uint8_t> {
protected:
    std::string NewBase() { return Path(("db" + std::to_string(mBases++)).c_str()); }

private:
    int mBases = 0;
};

std::string ByteOrderCaseName(const ::testing::TestParamInfo<uint8_t>& info) {
    return sx_test::ByteOrderName(info.param);
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, IndexPersistence, ::testing::ValuesIn(sx_test::kByteOrders),
                         ByteOrderCaseName);

// --- a large index closed and opened again ---------------------------------------------

class IndexPersistenceSlow : public IndexPersistence {};

INSTANTIATE_TEST_SUITE_P(ByteOrders, IndexPersistenceSlow,
                         ::testing::ValuesIn(sx_test::kByteOrders), ByteOrderCaseName);

TEST_P(IndexPersistenceSlow,
       ManyKeysInsertedAndPartlyRemovedAreFoundAfterTheDatabaseIsOpenedAgain) {
    const uint32_t kManyRecords = ManyRecords();
    // Changes made after the first reopening: at most a fifth of the records.
    const int kChanges = int(std::min<uint32_t>(10000, kManyRecords / 5));
    UseMainCache(kLargeCache);
    const std::string base = NewBase();
    std::mt19937 rng(20261227u + GetParam());
    // About two records per key, negative keys among them, and one key held
    // by every fiftieth record: a run of many pages.
    const int32_t span = int32_t(kManyRecords / 4);
    std::uniform_int_distribution<int32_t> anyKey(-span, span);
    constexpr int32_t kHotKey = 7;
    Model model;
    std::vector<int32_t> values(1, 0);  // values[recID]
    values.reserve(kManyRecords + 1);
    {
        Column column(base, GetParam());
        // Held open so that each insertion's own open and close only count.
        column.Index().Open();
        for (uint32_t i = 1; i <= kManyRecords; ++i) {
            const int32_t value = i % 50 == 0 ? kHotKey : anyKey(rng);
            const uint32_t recID = column.Add(value, false);
            ASSERT_EQ(recID, i);
            values.push_back(value);
            model.emplace(value, recID);
        }
        // A random 30% of the records go.
        std::vector<uint32_t> order(kManyRecords);
        for (uint32_t i = 0; i < kManyRecords; ++i) order[i] = i + 1;
        std::shuffle(order.begin(), order.end(), rng);
        order.resize(kManyRecords / 10 * 3);
        for (uint32_t recID : order) {
            column.Remove(recID, values[recID]);
            model.erase(values[recID], recID);
        }
        column.Index().Close();
        ASSERT_EQ(column.Index().GetKeyCount(), model.size());
        column.Close();
    }
    // Keys whose every record went, and keys no record ever had.
    std::vector<int32_t> absent = {-span - 1, span + 1, INT32_MIN, INT32_MAX};
    for (int32_t key = -span; key <= span && absent.size() < 200; key += 97)
        if (model.count(key) == 0) absent.push_back(key);

    {
        Column column(base);
        SCOPED_TRACE("opened again");
        ExpectIndexMatches(column, model, absent, rng);

        // The reopened index takes changes and keeps them too.
        column.Index().Open();
        std::uniform_int_distribution<uint32_t> anyRecord(1, kManyRecords);
        for (int removed = 0; removed < kChanges;) {
            const uint32_t recID = anyRecord(rng);
            if (!model.erase(values[recID], recID)) continue;
            column.Remove(recID, values[recID]);
            ++removed;
        }
        for (int added = 0; added < kChanges; ++added) {
            const int32_t value = anyKey(rng);
            const uint32_t recID = column.Add(value, false);
            values.push_back(value);
            model.emplace(value, recID);
        }
        column.Index().Close();
        column.Close();
    }
    {
        Column column(base);
        SCOPED_TRACE("opened a second time");
        ExpectIndexMatches(column, model, absent, rng);
    }
}

// --- files shorter than their first page ------------------------------------------------

TEST_P(IndexPersistence, AnIndexFileCutBelowItsFirstPageIsRefusedByEveryOperationAndLeftAsFound) {
    struct Operation {
        const char* name;
        std::function<void(Column&)> run;
    };
    const int32_t someValue = 3;
    const std::vector<Operation> operations = {
        {"Open", [](Column& c) { c.Index().Open(); }},
        {"FindKey",
         [&](Column& c) {
             c.Use(someValue);
             c.Index().FindKey(nullptr, nullptr);
         }},
        {"FindRange", [](Column& c) { delete c.Index().FindRange(true, nullptr, nullptr, true); }},
        {"FindRangeBits",
         [](Column& c) { delete c.Index().FindRangeBits(true, nullptr, nullptr, true, 0); }},
        {"FindBySet",
         [&](Column& c) {
             KRN_ArraySet values;
             values.Append(uint32_t(someValue));
             delete c.Index().FindBySet(&values);
         }},
        {"InsertKey",
         [&](Column& c) {
             c.Use(someValue);
             c.Index().InsertKey(c.Table().GetPhysicalCount() + 1);
         }},
        {"RemoveKey",
         [&](Column& c) {
             c.Use(someValue);
             c.Index().RemoveKey(1);
         }},
    };
    // Inside the header, at and around the root table and the data start,
    // and just short of one page of data.
    const uint64_t lengths[] = {1,
                                2,
                                kIndexHeaderBytes - 1,
                                kIndexHeaderBytes,
                                kIndexHeaderBytes + 1,
                                kIndexPageSize - 1,
                                kIndexPageSize,
                                kIndexPageSize + 1,
                                kIndexDataStart - 1,
                                kIndexDataStart,
                                kIndexDataStart + 1,
                                kEmptyIndexLength - 2,
                                kEmptyIndexLength - 1};
    for (uint64_t length : lengths) {
        SCOPED_TRACE("length " + std::to_string(length));
        const std::string base = NewBase();
        {
            Column column(base, GetParam());
            for (int32_t v = 1; v <= 300; ++v) column.Add(v % 40, true);
            KRN_SXNotUnique& index = column.Index();
            // Cut while open and clean, so the close writes nothing back.
            index.Open();
            index.SetLength(length);
            index.Close();
            ASSERT_EQ(index.GetLength(), length);
            column.Close();
        }
        Column column(base);
        KRN_SXNotUnique& index = column.Index();
        ASSERT_TRUE(index.Exists());
        ASSERT_EQ(index.GetLength(), length);
        for (const Operation& op : operations) {
            SCOPED_TRACE(op.name);
            EXPECT_EQ(CodeOf([&] { op.run(column); }), kErrSXCorrupted);
            EXPECT_FALSE(index.IsOpen());
            EXPECT_TRUE(index.Exists()) << "a damaged file is neither deleted nor rebuilt";
            EXPECT_EQ(index.GetLength(), length);
            bool lockFree = false;
            std::thread other([&] {
                lockFree = index.GetKeyLock().Lock(0);
                if (lockFree) index.GetKeyLock().Unlock();
            });
            other.join();
            EXPECT_TRUE(lockFree) << "the key lock is left behind";
        }
    }
}

// --- a missing index file ---------------------------------------------------------------

TEST_P(IndexPersistence, AMissingIndexFileIsBuiltFromTheRecordsByTheNextSearch) {
    constexpr uint32_t kRecords = 3000;
    constexpr int32_t kHotKey = -5;
    // What meets the missing file first, and what it must answer. The
    // removal finds no file and does nothing; the search after it builds
    // the index without that record.
    struct Search {
        const char* name;
        std::function<void(Column&, Model&)> run;
    };
    const std::vector<Search> searches = {
        {"FindKey",
         [&](Column& c, Model& model) {
             uint32_t count = 0, lowest = 0;
             c.Use(kHotKey);
             EXPECT_TRUE(c.Index().FindKey(&count, &lowest));
             EXPECT_EQ(count, model.count(kHotKey));
             EXPECT_EQ(lowest, model.lower_bound(kHotKey)->second);
         }},
        {"FindRange",
         [](Column& c, Model& model) {
             const int32_t low = -100, high = 100;
             std::unique_ptr<KRN_ArraySet> found(c.Index().FindRange(true, &low, &high, false));
             EXPECT_EQ(Items(found.get()), ModelRange(model, &low, true, &high, false));
         }},
        {"FindRangeBits",
         [](Column& c, Model& model) {
             std::unique_ptr<KRN_BitSet> found(
                 c.Index().FindRangeBits(true, nullptr, nullptr, true, 0));
             std::vector<uint32_t> want = ModelRange(model, nullptr, false, nullptr, false);
             std::sort(want.begin(), want.end());
             EXPECT_EQ(Members(found.get()), want);
         }},
        {"FindBySet",
         [&](Column& c, Model& model) {
             KRN_ArraySet values;
             for (int32_t v : {kHotKey, 17, -400, 123456})  // the last one no record has
                 values.Append(uint32_t(v));
             std::unique_ptr<KRN_ArraySet> found(c.Index().FindBySet(&values));
             std::vector<uint32_t> want;
             for (int32_t v : {kHotKey, 17, -400}) {
                 const auto [from, to] = model.equal_range(v);
                 for (auto it = from; it != to; ++it) want.push_back(it->second);
             }
             std::vector<uint32_t> got = Items(found.get());
             std::sort(got.begin(), got.end());
             std::sort(want.begin(), want.end());
             EXPECT_EQ(got, want);
         }},
        {"SelectInSet",
         [&](Column& c, Model& model) {
             KRN_ArraySet values;
             values.Append(uint32_t(kHotKey));
             std::unique_ptr<KRN_Set> found(c.Index().SelectInSet(&values));
             auto* bits = dynamic_cast<KRN_BitSet*>(found.get());
             ASSERT_NE(bits, nullptr);
             std::vector<uint32_t> want;
             const auto [from, to] = model.equal_range(kHotKey);
             for (auto it = from; it != to; ++it) want.push_back(it->second);
             std::sort(want.begin(), want.end());
             EXPECT_EQ(Members(bits), want);
         }},
        {"RemoveKey, then FindRange",
         [](Column& c, Model& model) {
             const auto [value, recID] = *model.rbegin();
             c.Remove(recID, value);
             EXPECT_FALSE(c.Index().Exists()) << "a removal builds nothing";
             model.erase(value, recID);
             std::unique_ptr<KRN_ArraySet> all(c.Index().FindRange(true, nullptr, nullptr, true));
             EXPECT_EQ(Items(all.get()), ModelRange(model, nullptr, false, nullptr, false));
         }},
    };

    for (const bool reopen : {false, true}) {
        for (const Search& search : searches) {
            SCOPED_TRACE(std::string(search.name) + (reopen ? ", database opened again" : ""));
            const std::string base = NewBase();
            std::mt19937 rng(77u + GetParam());
            std::uniform_int_distribution<int32_t> anyKey(-1000, 1000);
            Model model;
            std::vector<int32_t> values(1, 0);
            auto column = std::make_unique<Column>(base, GetParam());
            for (uint32_t i = 1; i <= kRecords; ++i) {
                const int32_t value = i % 10 == 0 ? kHotKey : anyKey(rng);
                model.emplace(value, column->Add(value, true));
                values.push_back(value);
            }
            for (uint32_t recID = 3; recID <= kRecords; recID += 3) {
                column->Remove(recID, values[recID]);
                model.erase(values[recID], recID);
            }
            while (column->Index().IsOpen()) column->Index().Close();
            column->Index().Delete();
            ASSERT_FALSE(column->Index().Exists());
            if (reopen) {
                // The values stay where a data file would keep them; counts
                // and live bits come back from the record file.
                const auto stored = column->Field().mStored;
                column->Close();
                column = std::make_unique<Column>(base);
                column->Field().mStored = stored;
                ASSERT_FALSE(column->Index().Exists());
            }
            search.run(*column, model);
            EXPECT_TRUE(column->Index().Exists());
            ExpectIndexMatches(*column, model, {1001, -1001}, rng);
        }
    }
}

// The record path reads every record into the field's own value buffer: a
// FindKey whose open builds the missing index still searches the caller's
// value afterwards.
TEST_P(IndexPersistence, AFindKeyThatBuildsAMissingIndexAnswersForTheCallersValue) {
    const std::string base = NewBase();
    Column column(base, GetParam());
    for (int32_t v : {10, 20, 20, 30}) column.Add(v, true);
    while (column.Index().IsOpen()) column.Index().Close();
    column.Index().Delete();

    uint32_t count = 0, lowest = 0;
    column.Use(20);
    EXPECT_TRUE(column.Index().FindKey(&count, &lowest));
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(lowest, 2u);
    EXPECT_EQ(column.Field().Get(), 20) << "the build changed the caller's value";
}

}  // namespace
