// The two join sets: rows in memory (append, projection, RetainRows,
// RemoveRow) and rows in a logical file (pairs stored straight into cache
// blocks under cache pressure, rows of three columns, chains of file ids,
// a file of the same identity left by an earlier run, leftovers of a killed
// process removed by the next open).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cursors/RDL_JoinSet_Disk.h"
#include "cursors/RDL_JoinSet_Ram.h"
#include "kernel/KRN_ArraySet.h"
#include "kernel/KRN_BitSet.h"
#include "kernel/KRN_Cache.h"
#include "kernel/KRN_DataFile.h"
#include "kernel/KRN_EmbededFile.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "tables/KRN_Engine.h"
#include "tables/RDL_DataBase.h"
#include "tables/RDL_Object.h"
#include "tests/cursors/JoinTestSupport.h"
#include "tests/support/ChildRun.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/StoredChain.h"

namespace {

using join_test::ReadAll;
using join_test::Rows;

void Fill(RDL_I_JoinSet& set, const Rows& rows) {
    for (const auto& row : rows) set.WriteRow(row.data());
}

// Stand-ins for FROM entries: the projection compares their addresses only
// and never reaches through them.
RDL_Object* Entry(int i) {
    static char tokens[4];
    return reinterpret_cast<RDL_Object*>(&tokens[i]);
}

TEST(JoinSetRam, RowsAppendReadRemoveAndZeroColumns) {
    RDL_JoinSet_Ram set(3, 0u, true);
    const Rows rows = {{1, 0, 3}, {4, 5, 0}, {0, 0, 9}, {7, 8, 9}};
    Fill(set, rows);
    EXPECT_EQ(set.GetRowCount(), 4u);
    EXPECT_EQ(ReadAll(set), rows);
    set.RemoveRow(2);
    EXPECT_EQ(set.GetPosition(), 2u);
    EXPECT_EQ(ReadAll(set), (Rows{{1, 0, 3}, {0, 0, 9}, {7, 8, 9}}));
    EXPECT_THROW(set.RemoveRow(4), xKRN_Exception);
    const uint32_t extra[3] = {2, 2, 2};
    set.AppendRow(extra);
    EXPECT_EQ(set.GetRowCount(), 4u);
    set.Clear();
    EXPECT_EQ(set.GetRowCount(), 0u);
    set.AppendRow(extra);
    EXPECT_EQ(ReadAll(set), (Rows{{2, 2, 2}}));
    // Beyond the rows a read fails instead of reading past the storage.
    set.SeekRow(2);
    uint32_t buffer[3];
    EXPECT_THROW(set.ReadRow(buffer), xKRN_Exception);
}

TEST(JoinSetRam, ProjectionKeepsWantedOrderAndDropsOnlyNeighbouringRepeats) {
    RDL_Object* a = Entry(0);
    RDL_Object* b = Entry(1);
    RDL_Object* c = Entry(2);
    KRN_Array<RDL_Object*> source, wanted, swapped;
    source.Add(a);
    source.Add(b);
    wanted.Add(a);
    RDL_JoinSet_Ram from(2, 0u, true);
    Fill(from, {{1, 5}, {1, 6}, {2, 5}, {1, 7}});
    RDL_JoinSet_Ram distinct(&from, wanted, source, true);
    EXPECT_EQ(ReadAll(distinct), (Rows{{1}, {2}, {1}}));
    EXPECT_TRUE(distinct.IsJoined());
    RDL_JoinSet_Ram all(&from, wanted, source, false);
    EXPECT_EQ(ReadAll(all), (Rows{{1}, {1}, {2}, {1}}));
    swapped.Add(b);
    swapped.Add(a);
    RDL_JoinSet_Ram reordered(&from, swapped, source, false);
    EXPECT_EQ(ReadAll(reordered), (Rows{{5, 1}, {6, 1}, {5, 2}, {7, 1}}));
    // A table the source never joined is refused.
    KRN_Array<RDL_Object*> stranger;
    stranger.Add(c);
    EXPECT_THROW(RDL_JoinSet_Ram(&from, stranger, source, false), xKRN_Exception);
    RDL_JoinSet_Ram empty(2, 0u, true);
    RDL_JoinSet_Ram none(&empty, wanted, source, true);
    EXPECT_EQ(none.GetRowCount(), 0u);
    EXPECT_EQ(none.GetColumnCount(), 1u);
}

TEST(JoinSetRam, RetainRowsAgainstModel) {
    std::mt19937 rng(39);
    for (int round = 0; round < 50; ++round) {
        const uint32_t n = rng() % 12;
        Rows rows;
        for (uint32_t r = 0; r < n; ++r) rows.push_back({r + 1, uint32_t(rng() % 3)});
        RDL_JoinSet_Ram set(2, n, true);
        Fill(set, rows);
        KRN_BitSet keep(n + 3);  // members past the rows name nothing
        Rows expected;
        for (uint32_t r = 1; r <= n + 3; ++r) {
            if (rng() % 2 == 0) continue;
            keep.Add(r);
            if (r <= n) expected.push_back(rows[r - 1]);
        }
        set.RetainRows(&keep);
        SCOPED_TRACE(round);
        EXPECT_EQ(ReadAll(set), expected);
    }
    RDL_JoinSet_Ram set(1, 0u, false);
    Fill(set, {{4}, {5}});
    KRN_BitSet all(2);
    all.SetRange(1, 2);
    set.RetainRows(&all);
    EXPECT_EQ(ReadAll(set), (Rows{{4}, {5}}));
    KRN_BitSet none(2);
    set.RetainRows(&none);
    EXPECT_EQ(set.GetRowCount(), 0u);
}

TEST(JoinSetRam, AdoptsAnArraySet) {
    auto* items = new KRN_ArraySet();
    for (uint32_t v : {3u, 8u, 9u}) items->Append(v);
    RDL_JoinSet_Ram set(1, items, false);
    EXPECT_EQ(set.GetArray(), items);
    EXPECT_EQ(ReadAll(set), (Rows{{3}, {8}, {9}}));
    EXPECT_FALSE(set.IsJoined());
}

class JoinSetDisk : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        KRN_InitEngine();
        // The smallest main cache, so a fill runs through many blocks.
        KRN_InitCaches(kMinMainCacheSize);
    }
    static void TearDownTestSuite() {
        KRN_FreeCaches();
        KRN_ShutDownEngine();
    }
    void SetUp() override {
        mDir = std::make_unique<ztest::ScratchDir>("zendora-joinset");
        mBase = (mDir->Path() / "joins").string();
        mDataBase = std::make_unique<RDL_DataBase>();
        mDataBase->Create(mBase.c_str(), stored_chain::kSegmentSize,
                          stored_chain::kOwnFilesStorageMode, 0);
    }
    void TearDown() override {
        mDataBase.reset();
        mDir.reset();
    }
    KRN_DataFile* IndexFile() { return mDataBase->GetIndexFile(true); }
    bool FileExists(uint64_t id) {
        KRN_EmbededFile probe(IndexFile(), KRN_EmbededFileID(id));
        return probe.Exists();
    }
    // The join-set files recorded in the index file.
    uint32_t JoinSetFiles() {
        KRN_DataFile* host = IndexFile();
        uint32_t n = 0;
        for (uint32_t chain = 1; chain < 400; ++chain)
            for (uint16_t index = 1; index <= 3; ++index)
                if (KRN_EmbededFile(host, KRN_EmbededFileID(chain, kKindJoinSet, index)).Exists())
                    ++n;
        return n;
    }

    std::unique_ptr<ztest::ScratchDir> mDir;
    std::string mBase;
    std::unique_ptr<RDL_DataBase> mDataBase;
};

TEST_F(JoinSetDisk, PairsAcrossManyBlocksUnderCachePressureReadBackInOrder) {
    KRN_Cache* cache = KRN_GetMainCache();
    RDL_JoinSet_Disk pairs(2, mDataBase.get());
    pairs.Open();
    // A second set written at the same time competes for the cache.
    RDL_JoinSet_Disk rival(3, mDataBase.get());
    rival.Open();
    constexpr uint32_t kPairs = 60000;  // 480,000 bytes: several caches full
    pairs.MapBuffer();
    for (uint32_t i = 1; i <= kPairs; ++i) {
        pairs.AppendPair(i, i * 7 + 1);
        const uint32_t row[3] = {i, i, i};
        if (i % 3 == 0) rival.WriteRow(row);
        // Blocks move when the heap is compacted and go when it is reset:
        // the mapped block's data is then read afresh or mapped again.
        if (i % 5003 == 0) cache->Compact();
        if (i % 20011 == 0) cache->Reset();
    }
    pairs.ReleaseBuffer();
    ASSERT_EQ(pairs.GetRowCount(), kPairs);
    EXPECT_EQ(pairs.GetFile()->GetLength(), uint64_t(kPairs) * 8);
    pairs.SeekRow(1);
    pairs.PrepareRead();
    for (uint32_t i = 1; i <= kPairs; ++i) {
        uint32_t row[2] = {0, 0};
        pairs.ReadRow(row);
        ASSERT_EQ(row[0], i);
        ASSERT_EQ(row[1], i * 7 + 1);
    }
    uint32_t past[2];
    EXPECT_THROW(
        {
            try {
                pairs.ReadRow(past);
            } catch (const xKRN_Exception& e) {
                EXPECT_EQ(e.GetCode(), kErrReadPastEnd);
                throw;
            }
        },
        xKRN_Exception);
    // A row in the middle, by seek.
    pairs.SeekRow(31337);
    uint32_t row[2];
    pairs.ReadRow(row);
    EXPECT_EQ(row[0], 31337u);
    EXPECT_EQ(rival.GetRowCount(), kPairs / 3);
}

TEST_F(JoinSetDisk, RowsOfThreeColumnsChainIdsAndClear) {
    RDL_JoinSet_Disk first(2, mDataBase.get());
    first.Open();
    RDL_JoinSet_Disk second(3, mDataBase.get());
    second.OpenLike(&first);
    const KRN_EmbededFileID a(first.GetFileID()), b(second.GetFileID());
    EXPECT_EQ(a.GetOwner(), b.GetOwner());
    EXPECT_EQ(a.GetKind(), kKindJoinSet);
    EXPECT_EQ(uint16_t(a.GetKind()), 0xFFFBu);
    EXPECT_EQ(a.GetSubNumber(), 1u);
    EXPECT_EQ(b.GetSubNumber(), 2u);
    RDL_JoinSet_Disk next(2, mDataBase.get());
    next.Open();
    EXPECT_EQ(KRN_EmbededFileID(next.GetFileID()).GetOwner(), a.GetOwner() + 1);

    const Rows rows = {{1, 0, 2}, {0, 0, 0}, {5, 6, 7}};
    Fill(second, rows);
    EXPECT_EQ(second.GetRowCount(), second.GetFile()->GetLength() / 12);
    EXPECT_EQ(ReadAll(second), rows);
    const uint32_t extra[3] = {9, 9, 9};
    second.SeekRow(1);
    second.AppendRow(extra);
    EXPECT_EQ(second.GetRowCount(), 4u);
    // What only the in-memory set does changes nothing here.
    KRN_BitSet one(4);
    one.Add(1);
    second.RetainRows(&one);
    second.RemoveRow(1);
    EXPECT_EQ(second.Sort(nullptr, nullptr, 0, nullptr), 0u);
    EXPECT_EQ(second.GetArray(), nullptr);
    EXPECT_EQ(second.GetRowCount(), 4u);
    second.Clear();
    EXPECT_EQ(second.GetRowCount(), 0u);
    Fill(second, {{3, 3, 3}});
    EXPECT_EQ(ReadAll(second), (Rows{{3, 3, 3}}));

    RDL_JoinSet_Ram ram(2, 0u, true);
    EXPECT_THROW(second.OpenLike(&ram), xKRN_Exception);
    RDL_JoinSet_Disk unopened(2, mDataBase.get());
    EXPECT_THROW(second.OpenLike(&unopened), xKRN_Exception);
}

// The file's bytes are the rows one after the other, each identifier 4
// bytes in the machine's order, no header.
TEST_F(JoinSetDisk, FileHoldsTheRowsAsTheLayoutTableSays) {
    RDL_JoinSet_Disk set(3, mDataBase.get());
    set.Open();
    const Rows rows = {{1, 0x01020304, 0}, {7, 8, 9}};
    Fill(set, rows);
    KRN_EmbededFile* file = set.GetFile();
    ASSERT_EQ(file->GetLength(), 24u);
    std::vector<uint8_t> bytes(24);
    file->SetPosition(0);
    file->Read(bytes.data(), 24);
    std::vector<uint8_t> expected;
    for (const auto& row : rows)
        for (uint32_t v : row) {
            uint8_t b[4];
            std::memcpy(b, &v, 4);
            expected.insert(expected.end(), b, b + 4);
        }
    EXPECT_EQ(bytes, expected);
}

TEST_F(JoinSetDisk, FileGoesWithItsSet) {
    uint64_t id = 0;
    const uint32_t lockedBefore = KRN_GetMainCache()->GetLockedCount();
    {
        RDL_JoinSet_Disk set(2, mDataBase.get());
        set.Open();
        set.MapBuffer();
        for (uint32_t i = 0; i < 3000; ++i) set.AppendPair(i, i);
        // Still mapped when it goes.
        id = set.GetFileID();
        EXPECT_TRUE(FileExists(id));
    }
    EXPECT_FALSE(FileExists(id));
    EXPECT_EQ(KRN_GetMainCache()->GetLockedCount(), lockedBefore);
}

// A file of the identity a new set takes, left with rows by an earlier run
// (the chain counter starts afresh in every process): the new set starts
// empty instead of showing the old rows.
TEST_F(JoinSetDisk, StaleFileOfTheSameIdentityIsCutWhenMade) {
    RDL_JoinSet_Disk probe(2, mDataBase.get());
    probe.Open();
    const KRN_EmbededFileID used(probe.GetFileID());
    const KRN_EmbededFileID next(used.GetOwner() + 1, kKindJoinSet, 1);
    const KRN_EmbededFileID successor(used.GetOwner() + 1, kKindJoinSet, 2);
    for (const KRN_EmbededFileID id : {next, successor}) {
        KRN_EmbededFile stale(IndexFile(), id);
        stale.Create();
        stale.Open();
        const uint32_t junk[6] = {7, 7, 7, 7, 7, 7};
        stale.Write(junk, sizeof junk);
        stale.Close();
    }
    RDL_JoinSet_Disk fresh(2, mDataBase.get());
    fresh.Open();
    ASSERT_EQ(KRN_EmbededFileID(fresh.GetFileID()), next);
    EXPECT_EQ(fresh.GetRowCount(), 0u);
    RDL_JoinSet_Disk extended(3, mDataBase.get());
    extended.OpenLike(&fresh);
    EXPECT_EQ(extended.GetRowCount(), 0u);
    fresh.MapBuffer();
    fresh.AppendPair(1, 2);
    fresh.ReleaseBuffer();
    EXPECT_EQ(ReadAll(fresh), (Rows{{1, 2}}));
}

// Killed while holding sets: the next open for writing removes their files.
// Also after a clean close (a record some failure left): the kind is one
// every writable open removes.
TEST_F(JoinSetDisk, LeftoverFilesGoneAfterTheNextOpen) {
    mDataBase->Close();
    const std::string base = mBase;
    const ztest::ChildResult child = ztest::RunInChild(
        [&](int fd) {
            RDL_DataBase db;
            db.Open(base.c_str(), nullptr);
            auto* first = new RDL_JoinSet_Disk(2, &db);  // never deleted: killed first
            first->Open();
            first->MapBuffer();
            for (uint32_t i = 0; i < 5000; ++i) first->AppendPair(i, i);
            first->ReleaseBuffer();
            auto* second = new RDL_JoinSet_Disk(3, &db);
            second->OpenLike(first);
            const uint32_t row[3] = {1, 2, 3};
            second->WriteRow(row);
            db.GetIndexFile(true)->Flush();
            KRN_GetMainCache()->FlushAll();
            ztest::WriteReportAndExit(std::to_string(first->GetFileID()), fd);
        },
        20000);
    ASSERT_TRUE(child.Exited()) << child.report;
    mDataBase = std::make_unique<RDL_DataBase>();
    mDataBase->Open(base.c_str(), nullptr);
    EXPECT_EQ(JoinSetFiles(), 0u);

    // A record written by hand, the database closed cleanly and opened again.
    {
        KRN_EmbededFile left(IndexFile(), KRN_EmbededFileID(5, kKindJoinSet, 1));
        left.Create();
        left.Open();
        const uint32_t junk[2] = {1, 2};
        left.Write(junk, sizeof junk);
        left.Close();
    }
    ASSERT_EQ(JoinSetFiles(), 1u);
    mDataBase->Close();
    mDataBase->Open(base.c_str(), nullptr);
    EXPECT_EQ(JoinSetFiles(), 0u);
}

}  // namespace
