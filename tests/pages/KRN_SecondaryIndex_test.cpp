// The secondary index core in both byte orders: the file a new index makes
// and its header, the lengths a file may have, the check that deletes and
// rebuilds a stale file with a fresh count of attempts per check, key
// insertion after a build, removals and searches of values whose root slot
// is empty, the bounds and read windows of searches (also when they fail),
// ranks without keys, the page image after a database flush with the index
// held open, and the sort map going with a deleted index.
#include "pages/KRN_SecondaryIndex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kernel/KRN_ArraySet.h"
#include "kernel/KRN_BitSet.h"
#include "kernel/KRN_DataFile.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_SM.h"
#include "pages/KRN_CountedPage.h"
#include "pages/KRN_IndexKinds.h"
#include "tests/pages/SecondaryIndexTestSupport.h"

namespace {

using datafile_test::CodeOf;
using sx_test::kBigEndian;
using sx_test::kLittleEndian;
using sx_test::kTestFieldNumber;
using sx_test::kTestTableNumber;
using test_fields::KRN_TestLongKeyField;

// A counted page whose queries record what the index set up for them and
// fail when told to.
class ProbePage : public KRN_CountedPage {
public:
    explicit ProbePage(KRN_SecondaryIndex* index) : KRN_CountedPage(index, 0) {}

    // While set, the four overridden queries throw after they have recorded their call; the two
    // bound searches are not affected.
    bool mFail = false;
    // Counts queries that reached the page. A search the index answers by itself, such as one of
    // an empty index, leaves it unchanged.
    int mQueries = 0;
    uint64_t mWindowEnd = 0;  // the index's read window end during the last query
    // The RecID the index had put into the page at the moment of each bound search, in the order
    // of the calls.
    std::vector<uint32_t> mLowRecIDs;
    std::vector<uint32_t> mHighRecIDs;

    // The caller owns the returned set. It is empty whatever the bounds are, since the tests with
    // this page look at what the index does around a query, not at the records found.
    KRN_ArraySet* FindRange(const KRN_KeyPosition&, const KRN_KeyPosition&) override {
        Query();
        return new KRN_ArraySet();
    }
    KRN_BitSet* FindRangeBits(const KRN_KeyPosition&, const KRN_KeyPosition&,
                              uint32_t bitCount) override {
        Query();
        return new KRN_BitSet(bitCount);
    }
    KRN_ArraySet* FindBySet(const KRN_ArraySet&, const KRN_KeyPosition&,
                            const KRN_KeyPosition&) override {
        Query();
        return new KRN_ArraySet();
    }
    void WriteRankPairs(KRN_SM*, KRN_SM*) override { Query(); }
    // Records the RecID and answers a fixed position without looking at the pages, so the position
    // tells nothing about where the key lies.
    KRN_KeyPosition LowerBound(bool) override {
        mLowRecIDs.push_back(GetRecID());
        return KRN_KeyPosition(KRN_KeyPosition::kBeforeFirst);
    }
    KRN_KeyPosition UpperBound(bool) override {
        mHighRecIDs.push_back(GetRecID());
        return KRN_KeyPosition(KRN_KeyPosition::kAfterLast);
    }

private:
    // Reads the window from inside the query, the one moment the index is expected to have it set.
    // Recording comes before the throw, so a failing query can be checked in the same way as one
    // that succeeds.
    void Query() {
        ++mQueries;
        uint64_t start = 0;
        uint32_t budget = 0;
        GetIndex()->GetCacheLimits(start, mWindowEnd, budget);
        if (mFail) throw xKRN_Exception(kErrAssertionFail, "probe");
    }
};

// What a scripted build does.
enum class BuildStep {
    Short,     // an empty file: the records' keys are missing
    Complete,  // an empty file that accounts for every record (NULL values)
    Fail,      // raises 304
};

// A non-unique index with a probe page and a scripted bulk build.
class ProbeIndex : public KRN_SecondaryIndex {
public:
    // The probe becomes the working page, so the searches, inserts and removals of this index go
    // through it.
    ProbeIndex(uint16_t fieldNumber, KRN_BaseField* field)
        : KRN_SecondaryIndex(fieldNumber, field), mProbe(new ProbePage(this)) {
        SetWorkingPage(mProbe);
    }

    ProbePage* mProbe;
    std::deque<BuildStep> mScript;  // taken from the front; Complete when empty
    int mBuilds = 0;
    // Starts as true and is overwritten by each build, so finding it false proves both that a
    // build ran and that the lock was held during it.
    bool mKeyLockFreeDuringBuild = true;

protected:
    // Stands in for the bulk build: it tests the key lock, takes the next step of the script and
    // then leaves no file, a file with too few keys or a complete one. It adds no key pages in any
    // of the cases.
    void BuildFromRecords() override {
        ++mBuilds;
        // Another thread must not get the key lock while a build runs.
        std::thread other([this] {
            mKeyLockFreeDuringBuild = GetKeyLock().Lock(0);
            // A lock that was obtained has to be given back by the thread that took it, or the
            // rest of the test would run against a lock nobody releases.
            if (mKeyLockFreeDuringBuild) GetKeyLock().Unlock();
        });
        // The join comes before the flag is used elsewhere, so its write has finished and the
        // captured object outlives the thread.
        other.join();
        const BuildStep step = mScript.empty() ? BuildStep::Complete : mScript.front();
        // Popping from an empty deque is undefined, so an exhausted script is left alone and goes
        // on answering Complete.
        if (!mScript.empty()) mScript.pop_front();
        // Thrown before Create, so a failed build leaves no file behind. The next check then
        // starts from a missing index, not from a short one.
        if (step == BuildStep::Fail) throw xKRN_Exception(kErrIndex);
        Create();
        // A short build stops at the key count of a new file, 0. With 5 live records that is 0 of
        // 5, and the check finds the index stale.
        if (step == BuildStep::Complete) {
            // Completeness is judged by the key count against the number of live records. Setting
            // the count is therefore enough to pass the check, even though no key was written.
            SetKeyCount(GetTableLiveCount());
            // The count was changed in memory; without the mark the header would not be written
            // with it.
            SetHeaderDirty(true);
        }
    }
};

using ProbeSetUp = sx_test::IndexedField<KRN_TestLongKeyField, ProbeIndex>;
using CountedSetUp = sx_test::IndexedField<KRN_TestLongKeyField, KRN_SXNotUnique>;

class SecondaryIndex : public sx_test::IndexFolder, public ::testing::WithParamInterface<uint8_t> {
protected:
    std::unique_ptr<ProbeSetUp> MakeProbe() {
        return MakeIndexed<KRN_TestLongKeyField, ProbeIndex>(GetParam());
    }
    // True when the file's order is big-endian. The result serves as the swap flag for loads and
    // stores, which fits a little-endian host.
    bool Swap() const { return GetParam() != kLittleEndian; }
    // Closes every open of the index and forgets its header, as after the
    // database was opened again.
    static void Forget(KRN_SecondaryIndex& index) {
        while (index.IsOpen()) index.Close();
        index.Flush();
        index.Reset();
    }
};

class SecondaryIndexFiles : public sx_test::IndexFolder {};

// Data and index in files of their own.
constexpr uint8_t kOwnIndexFileMode = 3;
namespace fs = std::filesystem;

// Each TEST_P of this suite runs once for every byte order, and the order's name becomes part of
// the test name.
INSTANTIATE_TEST_SUITE_P(ByteOrders, SecondaryIndex, ::testing::ValuesIn(sx_test::kByteOrders),
                         [](const auto& info) { return sx_test::ByteOrderName(info.param); });

// --- layout and header ----------------------------------------------------------

TEST_P(SecondaryIndex, NewIndexIsAHeaderARootTableAndOneZeroInventoryPage) {
    auto ix = MakeProbe();
    KRN_SecondaryIndex& index = ix->SX();
    EXPECT_EQ(index.GetLength(), kEmptyIndexLength);
    EXPECT_EQ(index.GetInventoryPageCount(), 1);
    EXPECT_EQ(index.GetPageCount(), 1u);
    EXPECT_EQ(index.GetKeyCount(), 0u);
    EXPECT_TRUE(index.IsEmpty());

    // All bytes of a new index are zero except two header fields: the inventory page count 1 and
    // the page size. Comparing the whole length also covers the root table and the inventory page.
    std::vector<uint8_t> want(kEmptyIndexLength, 0);
    KRN_StoreU16(want.data() + kIndexHeaderInventoryOffset, 1, Swap());
    KRN_StoreU32(want.data() + kIndexHeaderPageSizeOffset, kIndexPageSize, Swap());
    EXPECT_EQ(ix->CachedBytes(0, uint32_t(kEmptyIndexLength)), want);

    // Nothing to rebuild: no key and no record.
    std::unique_ptr<KRN_ArraySet> found(index.FindRange(true, nullptr, nullptr, true));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->GetCount(), 0u);
    EXPECT_EQ(ix->GetIndex().mBuilds, 0);
    EXPECT_EQ(ix->GetIndex().mProbe->mQueries, 0);
}

TEST_P(SecondaryIndex, HeaderIsWrittenAndReadInTheFilesByteOrder) {
    auto ix = MakeProbe();
    KRN_SecondaryIndex& index = ix->SX();
    index.SetKeyCount(0x01020304);
    index.SetHeaderDirty(true);
    index.WriteHeader();
    EXPECT_FALSE(index.IsHeaderDirty());
    // The fields are the inventory count (2 bytes), a reserved field (2), the key count (4) and
    // the page size (4). The last one is 1024 or 0x0400, stored as 0 4 0 0 in little-endian and 0
    // 0 4 0 in big-endian order.
    const std::vector<uint8_t> le = {1, 0, 0, 0, 4, 3, 2, 1, 0, 4, 0, 0};
    const std::vector<uint8_t> be = {0, 1, 0, 0, 1, 2, 3, 4, 0, 0, 4, 0};
    EXPECT_EQ(ix->CachedBytes(0, kIndexHeaderBytes), Swap() ? be : le);

    struct Case {
        uint32_t storedPageSize;
        uint16_t reserved;
        uint32_t wantPageSize;
    };
    // A stored page size below 1024 is read as kIndexPageSize: 1023 is the last value replaced and
    // 1024 the first one kept. The reserved field varies to show that its content has no effect.
    const Case cases[] = {
        {0, 0, kIndexPageSize},
        {512, 0xBEEF, kIndexPageSize},
        {1023, 0xFFFF, kIndexPageSize},
        {1024, 0x1234, 1024},
        {4096, 0, 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.storedPageSize);
        // The four stores below fill all 12 bytes, so the array needs no initial value.
        uint8_t bytes[kIndexHeaderBytes];
        KRN_StoreU16(bytes + kIndexHeaderInventoryOffset, 3, Swap());
        KRN_StoreU16(bytes + kIndexHeaderReservedOffset, c.reserved, Swap());
        KRN_StoreU32(bytes + kIndexHeaderKeyCountOffset, 77, Swap());
        KRN_StoreU32(bytes + kIndexHeaderPageSizeOffset, c.storedPageSize, Swap());
        index.SetPosition(0);
        index.Write(bytes, kIndexHeaderBytes);
        index.ReadHeader();
        EXPECT_EQ(index.GetInventoryPageCount(), 3);
        EXPECT_EQ(index.GetKeyCount(), 77u);
        EXPECT_EQ(index.GetPageSize(), c.wantPageSize);
    }
    // Back to the file's own header before the fixture closes it.
    index.SetInventoryPageCount(1);
    index.SetPageSize(kIndexPageSize);
    index.SetKeyCount(0);
    index.SetHeaderDirty(true);
}

TEST_P(SecondaryIndex, OnlyTheLastCloseWritesADirtyHeader) {
    auto ix = MakeProbe();
    KRN_SecondaryIndex& index = ix->SX();
    // This is the second open, on top of the fixture's. The first Close below must therefore leave
    // the header dirty, and the second one writes it.
    index.Open();
    EXPECT_EQ(index.GetOpenCount(), 2u);
    index.SetKeyCount(9);
    index.SetHeaderDirty(true);
    index.Close();
    EXPECT_TRUE(index.IsHeaderDirty()) << "only the last close writes the header";
    index.Close();
    EXPECT_FALSE(index.IsOpen());
    EXPECT_FALSE(index.IsHeaderDirty());
    // Reads the count back from the file's bytes, as the cleared dirty mark alone would not prove
    // that 9 was written.
    EXPECT_EQ(KRN_LoadU32(ix->CachedBytes(kIndexHeaderKeyCountOffset, 4).data(), Swap()), 9u);
    index.Close();  // not open: nothing
    EXPECT_EQ(index.GetOpenCount(), 0u);
    // The table has no records, so the count goes back to 0 before the index is opened again for
    // the fixture; 9 keys for 0 records would not match.
    index.SetKeyCount(0);
    index.SetHeaderDirty(true);
    index.Open();
}

TEST_P(SecondaryIndex, LengthsBetweenNothingAndTheFirstPageAreCorrupt) {
    auto ix = MakeProbe();
    KRN_SecondaryIndex& index = ix->SX();
    struct Case {
        uint64_t length;
        int32_t code;  // 0: IsEmpty answers want
        bool want;
    };
    // Two lengths count as empty: 0 and exactly that of a new index. Lengths between them raise an
    // error, and one byte more than a new index already means that it is not empty.
    const Case cases[] = {
        {0, 0, true},
        {1, kErrSXCorrupted, false},
        {kIndexDataStart, kErrSXCorrupted, false},
        {kEmptyIndexLength - 1, kErrSXCorrupted, false},
        {kEmptyIndexLength, 0, true},
        {kEmptyIndexLength + 1, 0, false},
        {kEmptyIndexLength + kIndexPageSize, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        index.SetLength(c.length);
        bool empty = false;
        EXPECT_EQ(CodeOf([&] { empty = index.IsEmpty(); }), c.code);
        if (c.code == 0) {
            EXPECT_EQ(empty, c.want);
        }
    }
}

TEST_P(SecondaryIndex, OpeningAFileShorterThanItsFirstPageRaises370AndLeavesItClosed) {
    for (uint64_t length :
         {uint64_t(kIndexHeaderBytes) - 1, uint64_t(kIndexHeaderBytes), kEmptyIndexLength - 1}) {
        SCOPED_TRACE(length);
        auto ix = MakeProbe();
        KRN_SecondaryIndex& index = ix->SX();
        index.SetLength(length);
        // The header in memory is still good after the file was cut. It has to be dropped, or Open
        // would have no reason to read the damaged file.
        Forget(index);
        EXPECT_EQ(CodeOf([&] { index.Open(); }), kErrSXCorrupted);
        EXPECT_FALSE(index.IsOpen());
        EXPECT_EQ(ix->GetIndex().mBuilds, 0) << "a damaged file is not rebuilt silently";
    }
}

// --- check and build ----------------------------------------------------------------

TEST_P(SecondaryIndex, StaleIndexIsRebuiltAndThreeFailuresRaise371WithNoFileLeft) {
    auto ix = MakeProbe();
    ProbeIndex& index = ix->GetIndex();
    // The file was made for 0 records. With 5 live ones its key count of 0 makes it stale.
    ix->SetLiveCount(5, 5);
    Forget(index);

    // The stored file misses the records; so do the next two builds.
    index.mScript = {BuildStep::Short, BuildStep::Short};
    EXPECT_EQ(CodeOf([&] { index.Open(); }), kErrFailToBuild);
    EXPECT_EQ(index.mBuilds, 2);
    EXPECT_FALSE(index.IsOpen());
    EXPECT_FALSE(index.Exists());
    EXPECT_FALSE(index.mKeyLockFreeDuringBuild) << "a build holds the key lock";

    // A later round counts afresh: the missing file is built short twice,
    // then completely.
    index.mScript = {BuildStep::Short, BuildStep::Short, BuildStep::Complete};
    index.mBuilds = 0;
    ASSERT_EQ(CodeOf([&] { index.Open(); }), 0);
    EXPECT_EQ(index.mBuilds, 3);
    EXPECT_EQ(index.GetKeyCount(), 5u);
    EXPECT_EQ(index.GetOpenCount(), 1u);
}

TEST_P(SecondaryIndex, AFailureOfAnotherKindDoesNotShortenTheNextCheck) {
    auto ix = MakeProbe();
    ProbeIndex& index = ix->GetIndex();
    ix->SetLiveCount(3, 3);
    Forget(index);
    // Stale file deleted, then the build fails with its own code.
    index.mScript = {BuildStep::Fail};
    EXPECT_EQ(CodeOf([&] { index.Open(); }), kErrIndex);
    EXPECT_FALSE(index.IsOpen());

    // Two attempts were used up before that failure; a new check has its
    // own three: short, then complete.
    index.mScript = {BuildStep::Short, BuildStep::Complete};
    index.mBuilds = 0;
    ASSERT_EQ(CodeOf([&] { index.Open(); }), 0);
    EXPECT_EQ(index.mBuilds, 2);
    EXPECT_EQ(index.GetKeyCount(), 3u);
}

TEST_P(SecondaryIndex, BuildOfATableWithoutRecordsCreatesTheEmptyFile) {
    auto ix = MakeProbe();
    ProbeIndex& index = ix->GetIndex();
    // The fixture's open is closed first, so that the file is deleted while nothing holds it.
    Forget(index);
    index.Delete();
    EXPECT_FALSE(index.Exists());
    // Without live records Build creates the empty file itself and does not call BuildFromRecords,
    // so the count of builds stays at 0.
    index.Build();
    EXPECT_TRUE(index.Exists());
    EXPECT_EQ(index.mBuilds, 0) << "no build task without records";
    EXPECT_EQ(index.GetLength(), kEmptyIndexLength);
    index.Build();  // exists: nothing
    EXPECT_EQ(index.GetLength(), kEmptyIndexLength);

    // Rebuild with records runs the build.
    ix->SetLiveCount(2, 2);
    // Build does nothing for a file that exists, whereas Rebuild replaces it. The empty script
    // answers Complete, which sets the key count to the 2 live records.
    index.Rebuild();
    EXPECT_EQ(index.mBuilds, 1);
    EXPECT_EQ(index.GetKeyCount(), 2u);
}

TEST_P(SecondaryIndex, EmptyButIncompleteIndexIsRebuiltByASearchThatThenAnswers) {
    auto ix = MakeProbe();
    ProbeIndex& index = ix->GetIndex();
    ix->SetLiveCount(4, 4);  // records the index never heard of
    std::unique_ptr<KRN_ArraySet> found(index.FindRange(true, nullptr, nullptr, true));
    ASSERT_NE(found, nullptr);
    // The set is empty although the key count is 4, because the scripted build adds no key pages
    // to search.
    EXPECT_EQ(found->GetCount(), 0u);
    EXPECT_EQ(index.mBuilds, 1);
    EXPECT_EQ(index.GetKeyCount(), 4u);
    // The rebuild replaced the file the fixture held open; the search keeps
    // no open of its own.
    EXPECT_LE(index.GetOpenCount(), 1u);

    // A build that stays short is not searched for ever.
    ix->SetLiveCount(6, 6);
    index.mScript = {BuildStep::Short};
    index.mBuilds = 0;
    // The delete frees the set in case the search unexpectedly succeeds; when it throws as
    // expected there is nothing to free.
    EXPECT_EQ(CodeOf([&] { delete index.FindRangeBits(true, nullptr, nullptr, true, 0); }),
              kErrFailToBuild);
    // An open allows several attempts, but a search that finds the index incomplete rebuilds it
    // once and then raises the error.
    EXPECT_EQ(index.mBuilds, 1);
}

// --- keys -----------------------------------------------------------------------------

TEST_P(SecondaryIndex, InsertKeyAddsOnceWhetherOrNotItsOpenBuiltTheIndex) {
    auto ix = MakeProbe();
    ProbeIndex& index = ix->GetIndex();
    ix->Insert(10, 1);
    ix->Insert(20, 2);
    EXPECT_EQ(index.GetKeyCount(), 2u);

    // The file is gone: the open builds it from the table, this record
    // included, and the key is not inserted a second time.
    Forget(index);
    index.Delete();
    // The helper also counts the new record in the table, so the build started by the open already
    // accounts for 3 records. A key count of 4 would mean that the key went in a second time.
    ix->Insert(30, 3);
    EXPECT_EQ(index.mBuilds, 1);
    EXPECT_EQ(index.GetKeyCount(), 3u);
    EXPECT_EQ(index.GetLogicalPageCount(), 0u) << "the scripted build adds no key pages";

    // A header not yet in memory is loaded by the open; that is no build,
    // and the key goes in.
    Forget(index);
    ix->Set(40);
    // Called directly, without the helper that counts a record: 3 keys for 3 records pass the
    // check of the open, and the insert then makes 4.
    index.InsertKey(3);  // the same record, a second value (not unique)
    EXPECT_EQ(index.mBuilds, 1);
    EXPECT_EQ(index.GetKeyCount(), 4u);
    // This is the first key written to a page, as the build before it only set the count.
    EXPECT_EQ(index.GetLogicalPageCount(), 1u);
}

TEST_P(SecondaryIndex, SearchAndRemovalOfAValueWhoseSlotIsEmptyAddNoPage) {
    auto ix = MakeProbe();
    KRN_SecondaryIndex& index = ix->SX();
    for (uint32_t r = 1; r <= 5; ++r) ix->Insert(int32_t(r * 100), r);
    const uint32_t pages = index.GetPageCount();
    const uint64_t length = index.GetLength();
    // The keys 100 to 500 have a zero top byte, which becomes 0x80 once the sign bit is flipped.
    // They all share this one slot.
    const uint32_t slot = index.GetRootTable().GetSlot(0x80);
    ASSERT_NE(slot, 0u);

    // -7 and 0x7F000000 lie in slots no key has.
    for (int32_t absent : {-7, 0x7F000000}) {
        SCOPED_TRACE(absent);
        ix->Set(absent);
        // Starting at 99 shows that a search without a hit sets both results to 0 and does not
        // just leave them alone. Null pointers are accepted for results the caller does not want.
        uint32_t count = 99, recID = 99;
        EXPECT_FALSE(index.FindKey(&count, &recID));
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(recID, 0u);
        EXPECT_FALSE(index.FindKey(nullptr, nullptr));

        // An empty slot means that the index cannot hold the key to be removed, which is reported
        // as a corrupt index. Pages, length, key count and slots must stay as they were.
        EXPECT_EQ(CodeOf([&] { index.RemoveKey(1); }), kErrSXCorrupted);
        EXPECT_EQ(index.GetPageCount(), pages);
        EXPECT_EQ(index.GetLength(), length);
        EXPECT_EQ(index.GetKeyCount(), 5u);
        // The open count is back to the fixture's one, so a removal that throws also gives up an
        // open of its own.
        EXPECT_EQ(index.GetOpenCount(), 1u);
        for (uint32_t b = 0; b < 256; ++b)
            EXPECT_EQ(index.GetRootTable().GetSlot(uint8_t(b)), b == 0x80 ? slot : 0u) << b;
    }
    EXPECT_EQ(index.GetWorkingPage()->GetLocator(), nullptr);
}

TEST_P(SecondaryIndex, RemovalFromAMissingFileDoesNothing) {
    auto ix = MakeProbe();
    ProbeIndex& index = ix->GetIndex();
    Forget(index);
    index.Delete();
    ix->Set(5);
    // Inserts and searches build a missing index; a removal leaves it missing and raises nothing.
    EXPECT_EQ(CodeOf([&] { index.RemoveKey(1); }), 0);
    EXPECT_FALSE(index.Exists());
    EXPECT_EQ(index.mBuilds, 0);
}

TEST_P(SecondaryIndex, RemovedKeysLeaveTheEmptyIndex) {
    auto ix = MakeProbe();
    KRN_SecondaryIndex& index = ix->SX();
    // The values lie in three slots: -3 in 0x7F, both 7s in 0x80 and 1 << 30 in 0xC0. The repeated
    // 7 keeps its range alive after record 2 is removed, until record 3 goes too.
    const int32_t values[] = {-3, 7, 7, 1 << 30};
    for (uint32_t r = 1; r <= 4; ++r) ix->Insert(values[r - 1], r);
    EXPECT_EQ(index.GetKeyCount(), 4u);
    for (uint32_t r = 1; r <= 4; ++r) ix->Remove(values[r - 1], r);
    EXPECT_EQ(index.GetKeyCount(), 0u);
    EXPECT_EQ(index.GetLogicalPageCount(), 0u);
    // An emptied range has to clear its slot, or the slot would name a page the index no longer
    // has.
    for (uint32_t b = 0; b < 256; ++b) EXPECT_EQ(index.GetRootTable().GetSlot(uint8_t(b)), 0u);
}

// --- searches -------------------------------------------------------------------------

TEST_P(SecondaryIndex, BoundsSearchTheHighKeyPastEveryRecIDAndTheLowOneFromNone) {
    auto ix = MakeProbe();
    ProbeIndex& index = ix->GetIndex();
    for (uint32_t r = 1; r <= 3; ++r) ix->Insert(50, r);
    // Entries are ordered by value and then by RecID. For the three entries of 50, RecID 0 looks
    // from before record 1 and kUpperBoundRecID from past record 3, so equal bounds enclose the
    // whole run.
    const int32_t low = 50, high = 50;
    delete index.FindRange(true, &low, &high, true);
    // The exclusive bounds put the same RecIDs into the key as the inclusive ones, hence two equal
    // entries in each list.
    delete index.FindRangeBits(false, &low, &high, false, 10);
    EXPECT_EQ(index.mProbe->mLowRecIDs, (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(index.mProbe->mHighRecIDs,
              (std::vector<uint32_t>{kUpperBoundRecID, kUpperBoundRecID}));
    // The search has to put its bounds into the shared field to build the keys, so it must restore
    // the value the caller had there.
    EXPECT_EQ(ix->GetField().Get(), 50) << "the field's value is its own again";

    // Open bounds make no search.
    index.mProbe->mLowRecIDs.clear();
    // Both lists are emptied first, so any entry found after the open-ended search was made by
    // that search.
    index.mProbe->mHighRecIDs.clear();
    delete index.FindRange(true, nullptr, nullptr, true);
    EXPECT_TRUE(index.mProbe->mLowRecIDs.empty());
    EXPECT_TRUE(index.mProbe->mHighRecIDs.empty());
}

TEST_P(SecondaryIndex, SearchesSetTheReadWindowAndClearItAlsoWhenTheyFail) {
    auto ix = MakeProbe();
    ProbeIndex& index = ix->GetIndex();
    for (uint32_t r = 1; r <= 3; ++r) ix->Insert(int32_t(r), r);
    KRN_DataFile* host = index.GetHost();
    KRN_SM source(4, host, KRN_SM::MakeID(kTestTableNumber, 40));
    source.Create();

    struct Case {
        const char* name;
        std::function<void()> run;
    };
    const int32_t low = 1, high = 3;
    KRN_ArraySet values;
    // The values are appended in descending order, so the set handed to the search is not sorted.
    values.Append(3);
    values.Append(1);
    const Case cases[] = {
        {"FindRange", [&] { delete index.FindRange(true, &low, &high, true); }},
        {"FindRangeBits", [&] { delete index.FindRangeBits(true, &low, nullptr, true, 0); }},
        {"FindBySet", [&] { delete index.FindBySet(&values); }},
        {"WriteRankPairs",
         [&] {
             KRN_SM target(4, host, KRN_SM::MakeID(kTestTableNumber, 41));
             target.Create();
             index.WriteRankPairs(&source, &target);
             if (index.mProbe->mFail) {
                 EXPECT_FALSE(target.Exists());
             }
         }},
    };
    // All four searches run first with success and then with a probe that throws; the window and
    // the opens must end the same way in both rounds.
    for (bool fail : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (fail ? " failing" : ""));
            index.mProbe->mFail = fail;
            // Cleared for each case, so the end recorded by the search before cannot satisfy the
            // check.
            index.mProbe->mWindowEnd = 0;
            EXPECT_EQ(CodeOf(c.run), fail ? kErrAssertionFail : 0);
            EXPECT_EQ(index.mProbe->mWindowEnd, index.GetLength()) << "read ahead over the file";
            // Set to 1 beforehand, so the zeros below must have come from GetCacheLimits. They
            // show that no window outlives its search and reaches later reads.
            uint64_t start = 1, end = 1;
            uint32_t budget = 0;
            index.GetCacheLimits(start, end, budget);
            EXPECT_EQ(start, 0u);
            EXPECT_EQ(end, 0u);
            EXPECT_EQ(index.GetOpenCount(), 1u);
        }
    }
}

TEST_P(SecondaryIndex, SetSearchesOfAnEmptyIndexAnswerNoneAndBuildAMissingFileFirst) {
    auto ix = MakeProbe();
    ProbeIndex& index = ix->GetIndex();
    Forget(index);
    index.Delete();
    KRN_ArraySet values;
    values.Append(4);
    // For an empty index the set search returns null rather than an empty set, so callers have to
    // allow for both.
    EXPECT_EQ(index.FindBySet(&values), nullptr);
    EXPECT_TRUE(index.Exists()) << "the search built the index";

    // No live records but 9 physical ones: the index with 0 keys still counts as complete, while
    // the bit set must have room for 9 records.
    ix->SetLiveCount(0, 9);
    // SelectInSet returns the base type and answers with a set even for an empty index, unlike
    // FindBySet. The cast checks that it is a bit set.
    std::unique_ptr<KRN_Set> selected(index.SelectInSet(&values));
    auto* bits = dynamic_cast<KRN_BitSet*>(selected.get());
    ASSERT_NE(bits, nullptr);
    EXPECT_EQ(bits->GetBitCount(), 9u);
    EXPECT_TRUE(bits->IsEmpty());
    EXPECT_EQ(index.mProbe->mQueries, 0);
}

// --- searches over real pages ----------------------------------------------------------

std::vector<uint32_t> Items(const KRN_ArraySet* set) {
    std::vector<uint32_t> out;
    // A null set is treated as an empty one. Sorting afterwards makes the comparison independent
    // of the order in which a search delivers its records.
    if (set) out.assign(set->GetItems(), set->GetItems() + set->GetCount());
    std::sort(out.begin(), out.end());
    return out;
}

TEST_P(SecondaryIndex, RangesOverARunOfOneKeyNeverEndEarly) {
    auto ix = MakeIndexed<KRN_TestLongKeyField, KRN_SXNotUnique>(GetParam());
    KRN_SecondaryIndex& index = ix->SX();
    // Key 7 for records 1..600 fills several run pages; 6 and 8 beside it.
    constexpr uint32_t kRun = 600;
    std::vector<uint32_t> runRecords;
    for (uint32_t r = 1; r <= kRun; ++r) {
        ix->Insert(7, r);
        runRecords.push_back(r);
    }
    ix->Insert(6, kRun + 1);
    ix->Insert(8, kRun + 2);
    // A RecID takes 4 bytes, so the 600 of the run need 2400 bytes and cannot fit into two pages
    // of 1024.
    ASSERT_GT(index.GetLogicalPageCount(), 2u);

    struct Case {
        int32_t low;
        bool lowInclusive;
        int32_t high;
        bool highInclusive;
        std::vector<uint32_t> extra;  // besides the run
        bool run;
    };
    // Record 601 belongs to key 6 and 602 to key 8. An exclusive bound at 7 must drop all 600
    // records of the run, not just those on one page: from 7 exclusive to 8 inclusive, 602 alone
    // is left.
    const Case cases[] = {
        {7, true, 7, true, {}, true},           {6, false, 7, true, {}, true},
        {6, true, 7, true, {kRun + 1}, true},   {7, true, 8, false, {}, true},
        {7, true, 8, true, {kRun + 2}, true},   {7, false, 8, true, {kRun + 2}, false},
        {6, true, 7, false, {kRun + 1}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.low) + (c.lowInclusive ? "[" : "(") + std::to_string(c.high) +
                     (c.highInclusive ? "]" : ")"));
        std::vector<uint32_t> want = c.run ? runRecords : std::vector<uint32_t>{};
        want.insert(want.end(), c.extra.begin(), c.extra.end());
        std::sort(want.begin(), want.end());
        std::unique_ptr<KRN_ArraySet> found(
            index.FindRange(c.lowInclusive, &c.low, &c.high, c.highInclusive));
        EXPECT_EQ(Items(found.get()), want);
        // With a bit count of 0 the index sizes the set itself, to the table's 602 records and not
        // to the number of hits.
        std::unique_ptr<KRN_BitSet> bits(
            index.FindRangeBits(c.lowInclusive, &c.low, &c.high, c.highInclusive, 0));
        ASSERT_NE(bits, nullptr);
        EXPECT_EQ(bits->GetBitCount(), kRun + 2);
        EXPECT_EQ(bits->CountSet(), want.size());
    }
    // FindKey takes its key from the field, which is set here because the searches above restored
    // whatever it held.
    ix->Set(7);
    uint32_t count = 0, lowest = 0;
    EXPECT_TRUE(index.FindKey(&count, &lowest));
    EXPECT_EQ(count, kRun);
    EXPECT_EQ(lowest, 1u);
}

TEST_P(SecondaryIndex, SetSearchesFindTheRecordsOfPresentValuesAndSkipAbsentOnes) {
    auto ix = MakeIndexed<test_fields::KRN_TestULongField, KRN_SXNotUnique>(GetParam());
    KRN_SecondaryIndex& index = ix->SX();
    // Record r points at record (r % 5) * 10 + 10 of another table.
    for (uint32_t r = 1; r <= 40; ++r) ix->Insert(uint32_t((r % 5) * 10 + 10), r);
    // Works out the expected records from the same formula, without the index. Going through r in
    // ascending order gives a sorted list, as the comparisons need.
    auto recordsOf = [](std::initializer_list<uint32_t> keys) {
        std::vector<uint32_t> out;
        for (uint32_t r = 1; r <= 40; ++r)
            for (uint32_t k : keys)
                if ((r % 5) * 10 + 10 == k) out.push_back(r);
        return out;
    };
    struct Case {
        std::vector<uint32_t> values;
        std::vector<uint32_t> want;
    };
    // The first set is not sorted. In the second, 5 lies below the smallest stored value, 25
    // between two of them and 99 above the largest. A set with no stored value gives an empty set,
    // not null, since the index has keys.
    const Case cases[] = {
        {{30, 10}, recordsOf({10, 30})},
        {{5, 20, 25, 50, 99}, recordsOf({20, 50})},  // absent values on both sides and between
        {{11, 12}, {}},
        {{50}, recordsOf({50})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.values.front());
        KRN_ArraySet values;
        for (uint32_t v : c.values) values.Append(v);
        std::unique_ptr<KRN_ArraySet> found(index.FindBySet(&values));
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(Items(found.get()), c.want);

        std::unique_ptr<KRN_Set> selected(index.SelectInSet(&values));
        auto* bits = dynamic_cast<KRN_BitSet*>(selected.get());
        ASSERT_NE(bits, nullptr);
        EXPECT_EQ(bits->GetBitCount(), 40u);
        std::vector<uint32_t> members;
        bits->ForEachMember([&](uint32_t r) { members.push_back(r); });
        // The members are compared unsorted, so the bit set has to visit them in ascending order.
        EXPECT_EQ(members, c.want);
    }
}

// --- ranks ----------------------------------------------------------------------------

TEST_P(SecondaryIndex, RanksOfAnIndexWithoutKeysTellWhetherTheyCoverTheTable) {
    auto ix = MakeProbe();
    KRN_SecondaryIndex& index = ix->SX();
    KRN_SM map(8, index.GetHost(), KRN_SM::MakeID(kTestTableNumber, 42));
    map.Create();
    map.Open();
    struct Case {
        uint32_t live;
        uint32_t firstRank;
        uint32_t entry0;
    };
    // The records whose value is NULL were ranked 1 .. firstRank - 1; the
    // key count counts them.
    const Case cases[] = {{0, 1, 0}, {3, 4, 0}, {3, 1, 1}, {3, 3, 1}, {2, 4, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.live * 100 + c.firstRank);
        ix->SetLiveCount(c.live, c.live);
        index.SetKeyCount(c.firstRank - 1);
        // The 7 is neither of the expected answers, so entry 0 must have been written by
        // WriteRanks in each case.
        map.Put(0, 7);
        index.WriteRanks(&map, c.firstRank);
        EXPECT_EQ(map.Get(0), c.entry0);
    }
    map.Close();
    // Puts the table and the key count back to 0, so that they agree again when the fixture closes
    // the index.
    ix->SetLiveCount(0, 0);
    index.SetKeyCount(0);
}

// --- files ----------------------------------------------------------------------------

TEST_P(SecondaryIndex, DeleteTakesTheFieldsSortMapWithIt) {
    auto ix = MakeProbe();
    KRN_SecondaryIndex& index = ix->SX();
    KRN_DataFile* host = index.GetHost();
    const KRN_EmbededFileID mapID = KRN_SM::MakeID(kTestTableNumber, kTestFieldNumber);
    auto* map = new KRN_SM(4, host, mapID, &ix->GetField());
    map->Create();
    // Hands the map to the field's descriptor, which is where Delete looks for it. The test does
    // not use its own pointer after this.
    ix->GetField().GetDescriptor()->mSortMap = map;
    Forget(index);
    index.Delete();
    EXPECT_FALSE(index.Exists());
    EXPECT_EQ(ix->GetField().GetDescriptor()->mSortMap, nullptr);
    // Asks the host through a new file object, because the map object may no longer be used once
    // the descriptor has let go of it.
    KRN_EmbededFile probe(host, mapID);
    EXPECT_FALSE(probe.Exists());
}

TEST_P(SecondaryIndex, IndexFileIdNamesTableKindAndField) {
    auto ix = MakeProbe();
    const KRN_EmbededFileID id = ix->SX().GetID();
    EXPECT_EQ(id.GetOwner(), kTestTableNumber);
    EXPECT_EQ(id.GetKind(), kKindIndexFile);
    // The field number keeps the indexes of one table apart, as they share its owner and kind.
    EXPECT_EQ(id.GetSubNumber(), kTestFieldNumber);
}

TEST_F(SecondaryIndexFiles, ReadOnlyIndexFileSendsANewIndexToTheWritableOne) {
    const std::string base = Path("ro");
    const KRN_EmbededFileID tableID(kTestTableNumber, kKindRecordFile, 0);
    {
        KRN_FileSetOnlyDataBase db;
        db.Create(base.c_str(), sx_test::kTestSegmentSize, kOwnIndexFileMode, kLittleEndian);
        KRN_Table table(&db, tableID);
        table.Open();
        table.Close();
        db.Close();
    }
    const std::string indexPath = KRN_BuildDataBasePaths(base.c_str()).mIndex.CStr();
    // Only the index file loses its write permission; the data file stays writable. Where
    // permissions do not bind the user, as with root, the file would not be read-only and the
    // assertion on IsReadOnly would stop the test.
    fs::permissions(indexPath,
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    const fs::path tmp = mDir / "tmp";
    fs::create_directories(tmp);
    const char* oldTmp = std::getenv("TMPDIR");
    // Copied at once, because the pointer from getenv may become invalid when setenv changes the
    // variable.
    const std::string saved = oldTmp ? oldTmp : "";
    // Set before the database is opened, so that temporary files made from then on go into the
    // test's own folder.
    setenv("TMPDIR", tmp.c_str(), 1);
    {
        KRN_FileSetOnlyDataBase db;
        db.Open(base.c_str(), nullptr);
        KRN_Table table(&db, tableID);
        table.Open();
        KRN_TestLongKeyField field("key");
        field.SetTable(&table, false, true);
        KRN_SXNotUnique index(kTestFieldNumber, &field);
        ASSERT_TRUE(index.IsReadOnly());
        // Create cannot use the read-only host, so it moves the index to the temporary index file;
        // host and read-only state are checked again after it.
        index.Create();
        EXPECT_EQ(index.GetHost(), db.GetTempIndexFile());
        EXPECT_FALSE(index.IsReadOnly());
        EXPECT_TRUE(index.Exists());
        EXPECT_EQ(index.GetLength(), kEmptyIndexLength);
        index.Open();
        field.Put(12);
        // No fixture helper counts records here. The test sets both counts to 1 by hand, so that
        // the one key inserted next matches the table.
        table.GetRecordFile()->mLiveCount = 1;
        table.GetRecordFile()->mPhysicalCount = 1;
        index.InsertKey(1);
        EXPECT_EQ(index.GetKeyCount(), 1u);
        index.Close();
        table.Close();
    }
    // A variable that was not set before is removed again, as an empty value would not be the same
    // as none.
    if (oldTmp)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

// --- the key count ------------------------------------------------------------------

TEST_P(SecondaryIndex, KeyCountMovesOnlyWhenAPageChanged) {
    // An insert of a (key, RecID) the index holds and a removal of a RecID
    // it does not hold leave the pages as they are; they once moved the key
    // count all the same, and the next open rebuilt the whole index.
    auto ix = MakeIndexed<KRN_TestLongKeyField, KRN_SXNotUnique>(GetParam());
    KRN_SecondaryIndex& index = ix->SX();
    ix->Insert(5, 1);
    ix->Insert(5, 2);
    ix->Insert(8, 3);
    ASSERT_EQ(index.GetKeyCount(), 3u);
    struct Case {
        const char* name;
        bool insert;
        int32_t key;
        uint32_t recID;
    };
    // The removal of key 6 shares its leading byte with the stored 5 and 8, so its slot is not
    // empty. That is why it passes quietly, where a removal from an empty slot raises
    // kErrSXCorrupted.
    const Case cases[] = {
        {"InsertPresentPair", true, 5, 2},
        {"InsertPresentPairOfAnotherKey", true, 8, 3},
        {"RemoveAbsentRecIDOfAPresentKey", false, 5, 9},
        {"RemoveAbsentKey", false, 6, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The index is called directly, since the helper would also change the table's record
        // count.
        ix->Set(c.key);
        if (c.insert)
            index.InsertKey(c.recID);
        else
            index.RemoveKey(c.recID);
        EXPECT_EQ(index.GetKeyCount(), 3u);
    }
    // Changes still count.
    ix->Insert(6, 4);
    ix->Remove(5, 1);
    EXPECT_EQ(index.GetKeyCount(), 3u);
    // Dropping the header makes FindKey work from the stored index. Key 5 has lost record 1 and
    // keeps record 2, hence a count of 1.
    Forget(index);
    ix->Set(int32_t(5));
    uint32_t count = 0;
    EXPECT_TRUE(index.FindKey(&count, nullptr));
    EXPECT_EQ(count, 1u);
}

TEST_P(SecondaryIndex, DatabaseFlushWritesTheHeaderOfAnIndexHeldOpen) {
    // The fixture holds the index open, as a table does; the key count must
    // reach the disk with the flush, not wait for the last close, or a stop
    // after the flush leaves a stale count and the next check rebuilds.
    auto ix = MakeIndexed<KRN_TestLongKeyField, KRN_SXNotUnique>(GetParam());
    KRN_SecondaryIndex& index = ix->SX();
    // Flushes the new index first, so the counts found on disk later can only come from the
    // flushes that follow the changes.
    ix->DataBase().Flush();
    for (uint32_t r = 1; r <= 5; ++r) ix->Insert(int32_t(r * 3), r);
    ASSERT_TRUE(index.IsOpen());
    ix->DataBase().Flush();
    // Read from the disk and not through the cache, which would show the new count even if it had
    // not been written.
    EXPECT_EQ(KRN_LoadU32(ix->DiskBytes(kIndexHeaderKeyCountOffset, 4).data(), Swap()), 5u);
    ix->Remove(int32_t(6), 2);
    ix->DataBase().Flush();
    EXPECT_EQ(KRN_LoadU32(ix->DiskBytes(kIndexHeaderKeyCountOffset, 4).data(), Swap()), 4u);
    // No close took place, so it was the flush that wrote both counts.
    EXPECT_TRUE(index.IsOpen());
}

// --- a damaged root table ---------------------------------------------------------

TEST_P(SecondaryIndex, RootTableThatContradictsThePagesIsRefusedWhenLoaded) {
    // Keys of leading bytes 5, 9 and 200: one page each, slots 5 -> 1,
    // 9 -> 2, 200 -> 3. A zeroed table once answered every key absent while
    // range scans found them all.
    auto keyOfByte = [](uint8_t b) { return int32_t((uint32_t(b) ^ 0x80u) << 24); };
    struct Case {
        const char* name;
        std::vector<std::pair<uint8_t, uint32_t>> slots;  // written over the stored ones
    };
    // Pages must rise with the leading bytes, start at 1, stay within the 3 pages and belong to
    // one slot each. With slot 5 zeroed, the first used slot is 9 at page 2 and page 1 belongs to
    // no range; in the last case 5 and 9 both claim page 1.
    const Case cases[] = {
        {"Zeroed", {{5, 0}, {9, 0}, {200, 0}}},
        {"Descending", {{5, 2}, {9, 1}}},
        {"PastThePages", {{200, 4}}},
        {"FirstRangeNotOnPageOne", {{5, 0}}},
        {"TwoSlotsOnePage", {{9, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto ix = MakeIndexed<KRN_TestLongKeyField, KRN_SXNotUnique>(GetParam());
        KRN_SecondaryIndex& index = ix->SX();
        ix->Insert(keyOfByte(5), 1);
        ix->Insert(keyOfByte(9), 2);
        ix->Insert(keyOfByte(200), 3);
        // The damaged slots are chosen for exactly three pages: page 4, for example, is past the
        // end only because of this.
        ASSERT_EQ(index.GetLogicalPageCount(), 3u);
        for (const auto& [b, page] : c.slots) {
            uint8_t bytes[kRootSlotBytes];
            KRN_StoreU32(bytes, page, Swap());
            // Slot b is overwritten in the file, at 4 * b from the start of the table and in the
            // file's byte order. The table in memory is not touched, so the damage shows once the
            // index is loaded again.
            index.SetPosition(kRootTablePosition + uint64_t(b) * kRootSlotBytes);
            index.Write(bytes, kRootSlotBytes);
        }
        Forget(index);
        EXPECT_EQ(CodeOf([&] { index.Open(); }), kErrSXCorrupted);
        EXPECT_FALSE(index.IsOpen());
        ix->Set(keyOfByte(9));
        // A lookup has to report the damage too. Answering that key 9 is absent would be wrong, as
        // its entry is still on a page.
        EXPECT_EQ(CodeOf([&] { index.FindKey(nullptr, nullptr); }), kErrSXCorrupted);
    }
    // The stored table of a sound index loads.
    auto ix = MakeIndexed<KRN_TestLongKeyField, KRN_SXNotUnique>(GetParam());
    // Two ranges, with byte 5 on page 1 and byte 200 on page 2. The slots between them are zero,
    // which is valid, so the check must not take gaps for damage.
    ix->Insert(keyOfByte(5), 1);
    ix->Insert(keyOfByte(200), 3);
    Forget(ix->SX());
    ix->Set(keyOfByte(200));
    uint32_t count = 0;
    EXPECT_TRUE(ix->SX().FindKey(&count, nullptr));
    EXPECT_EQ(count, 1u);
}

// --- byte order of pinned pages -------------------------------------------------------

TEST_P(SecondaryIndex, DatabaseFlushWithTheIndexHeldOpenWritesPagesInFileOrder) {
    auto ix = MakeIndexed<KRN_TestLongKeyField, KRN_SXNotUnique>(GetParam());
    KRN_SecondaryIndex& index = ix->SX();
    // Keys 3, 1, 2 for records 1, 2, 3: entries 1, 2, 3, RecIDs 2, 3, 1.
    ix->Insert(3, 1);
    ix->Insert(1, 2);
    ix->Insert(2, 3);
    ASSERT_EQ(index.GetOpenCount(), 1u) << "the fixture's open keeps the page pinned";
    ASSERT_TRUE(index.GetWorkingPage()->IsPinned());

    // Checks a raw page in the file's byte order: the counts of entries and RecIDs, the first key
    // (1 in both calls) and the RecIDs, which grow from the page end downwards. The first lies at
    // 1020, the second at 1016.
    auto expectPage = [&](const std::vector<uint8_t>& page, uint16_t keys,
                          const std::vector<uint32_t>& recIDs) {
        ASSERT_EQ(page.size(), kIndexPageSize);
        EXPECT_EQ(KRN_LoadU16(page.data() + kCountedEntryCountOffset, Swap()), keys);
        EXPECT_EQ(KRN_LoadU16(page.data() + kCountedRecIDCountOffset, Swap()), recIDs.size());
        EXPECT_EQ(int32_t(KRN_LoadU32(page.data() + kCountedHeaderSize, Swap())), 1);
        for (size_t j = 0; j < recIDs.size(); ++j)
            EXPECT_EQ(KRN_LoadU32(page.data() + kIndexPageSize - 4 * (j + 1), Swap()), recIDs[j]);
    };
    ix->DataBase().Flush();
    expectPage(ix->DiskPage(1), 3, {2, 3, 1});

    // The page is used again after the flush: back in host order for it.
    ix->Insert(1, 4);
    ix->DataBase().Flush();
    expectPage(ix->DiskPage(1), 3, {2, 4, 3, 1});
    expectPage(ix->StoredPage(1), 3, {2, 4, 3, 1});
}

}  // namespace
