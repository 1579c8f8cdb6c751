// The cache's block map and set of dirty blocks: under writes, reads that
// evict, locks, cuts, drops, closes and flushes of ranges, every read gives
// a byte model's bytes, every flush writes exactly the dirty blocks it
// covers, in position order, and leaves the disk equal to the model; after
// every step the invariants hold (the map holds every unit of every block
// and nothing else, each file's dirty tree exactly its dirty blocks) and
// the dirty counts agree with a walk of the blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "KRN_CacheTestFiles.h"
#include "kernel/KRN_Cache.h"

using cachetest::MemFile;
using cachetest::PhysicalWrite;
using cachetest::RecordingLocker;

namespace {

// The file's dirty blocks that start in [from, to), as a flush must write
// them: (position, dirty range) in position order.
std::vector<PhysicalWrite> DirtyIn(KRN_File* file, uint64_t from, uint64_t to) {
    std::vector<PhysicalWrite> out;
    for (KRN_Block** h = file->GetBlocksHead(); h; h = (*h)->GetFileNext()) {
        const KRN_Block* b = *h;
        if (!b->IsDirty() || b->GetPosition() < from || b->GetPosition() >= to) continue;
        out.push_back({b->GetPosition() + b->GetDirtyMin(), b->GetDirtyMax() - b->GetDirtyMin()});
    }
    return out;
}

uint32_t CountDirty(KRN_File* file) {
    return static_cast<uint32_t>(DirtyIn(file, 0, UINT64_MAX).size());
}

class DirtySet : public testing::TestWithParam<uint32_t> {};

TEST_P(DirtySet, FlushesWriteTheDirtyBlocksAloneAgainstAModel) {
    // A small cache of one-unit and read-ahead blocks, so that reads evict
    // dirty blocks often.
    KRN_Cache cache(40 * kMinBlockSize + kRoomMargin);
    cache.SetReadAhead(4 * kCacheUnit);
    constexpr int kFiles = 4;
    constexpr uint64_t kMaxLength = 48 * kCacheUnit;
    std::vector<std::unique_ptr<MemFile>> files;
    std::vector<std::vector<uint8_t>> models(kFiles);
    for (int i = 0; i < kFiles; ++i) files.push_back(std::make_unique<MemFile>(&cache));
    RecordingLocker locker;
    std::vector<KRN_Block**> locked;
    std::mt19937 rng(GetParam());
    auto uniform = [&](uint64_t lo, uint64_t hi) {
        return std::uniform_int_distribution<uint64_t>(lo, hi)(rng);
    };
    // The bytes a file stores are the model's wherever no dirty block holds
    // newer ones.
    auto checkDisk = [&](int i, uint64_t from, uint64_t to, int step) {
        MemFile& f = *files[i];
        const std::vector<uint8_t>& m = models[i];
        std::vector<bool> newer(m.size(), false);
        for (KRN_Block** h = f.GetBlocksHead(); h; h = (*h)->GetFileNext())
            if ((*h)->IsDirty())
                for (uint64_t p = (*h)->GetPosition();
                     p < std::min<uint64_t>((*h)->GetPosition() + (*h)->GetCapacity(), m.size());
                     ++p)
                    newer[p] = true;
        for (uint64_t p = from; p < std::min<uint64_t>(to, m.size()); ++p) {
            if (newer[p]) continue;
            const uint8_t stored = p < f.storage.size() ? f.storage[p] : 0;
            ASSERT_EQ(stored, m[p]) << "file " << i << " at " << p << " step " << step;
        }
    };

    // Takes back the locks on a file's blocks before it is cut or goes.
    auto unlockFile = [&](const KRN_File* file) {
        for (size_t k = 0; k < locked.size();) {
            if (*locked[k] && (*locked[k])->GetFile() == file) {
                (*locked[k])->Unlock();
                locked.erase(locked.begin() + static_cast<long>(k));
            } else {
                ++k;
            }
        }
    };

    for (int step = 0; step < 3000; ++step) {
        const int i = static_cast<int>(uniform(0, kFiles - 1));
        MemFile& f = *files[i];
        std::vector<uint8_t>& m = models[i];
        const int op = static_cast<int>(uniform(0, 99));
        if (op < 35) {  // a write, at most a few units
            const uint64_t pos = uniform(0, std::min<uint64_t>(m.size(), kMaxLength - 1));
            const uint32_t n =
                static_cast<uint32_t>(std::min<uint64_t>(uniform(1, 3000), kMaxLength - pos));
            std::vector<uint8_t> data(n);
            for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
            ASSERT_EQ(cache.Write(&f, pos, n, data.data()), n);
            if (pos + n > m.size()) m.resize(pos + n, 0);
            std::copy(data.begin(), data.end(), m.begin() + static_cast<long>(pos));
            if (pos + n > f.GetFileLength()) f.SetLengthField(pos + n);
        } else if (op < 60) {  // a read, which may evict dirty blocks
            if (m.empty()) continue;
            const uint64_t pos = uniform(0, m.size() - 1);
            const uint32_t n =
                static_cast<uint32_t>(std::min<uint64_t>(uniform(1, 4000), m.size() - pos));
            std::vector<uint8_t> got(n);
            ASSERT_EQ(cache.Read(&f, pos, n, got.data()), n);
            ASSERT_TRUE(std::equal(got.begin(), got.end(), m.begin() + static_cast<long>(pos)))
                << "read at " << pos << " step " << step;
        } else if (op < 72) {  // a flush of a range: the dirty blocks in it, in order
            const uint64_t from = uniform(0, kMaxLength / kCacheUnit) * kCacheUnit;
            const uint64_t to = uniform(0, 3) ? from + uniform(1, 12) * kCacheUnit : UINT64_MAX;
            const std::vector<PhysicalWrite> want = DirtyIn(&f, from, to);
            f.writes.clear();
            cache.FlushFileRange(&f, from, to);
            ASSERT_EQ(f.writes, want) << "step " << step;
            ASSERT_TRUE(DirtyIn(&f, from, to).empty());
            checkDisk(i, from, to, step);
        } else if (op < 76) {  // the whole cache
            cache.FlushAll();
            ASSERT_EQ(cache.GetDirtyCount(), 0u);
            for (int k = 0; k < kFiles; ++k) checkDisk(k, 0, UINT64_MAX, step);
        } else if (op < 84) {  // a locked page, written straight into
            if (m.empty()) continue;
            const uint64_t pos = uniform(0, m.size() - 1);
            const uint32_t n =
                static_cast<uint32_t>(std::min<uint64_t>(uniform(1, 1500), m.size() - pos));
            KRN_Block** h = cache.GetRangeBlock(&f, pos, n, false);
            KRN_Block* b = *h;
            for (uint32_t k = 0; k < n; ++k) {
                b->GetData()[pos - b->GetPosition() + k] = static_cast<uint8_t>(step + k);
                m[pos + k] = static_cast<uint8_t>(step + k);
            }
            cache.MarkDirty(h, pos, n);
            if (!b->IsLocked()) {
                b->Lock(&locker);
                locked.push_back(h);
            }
        } else if (op < 90) {  // unlock
            if (locked.empty()) continue;
            const size_t k = uniform(0, locked.size() - 1);
            if (*locked[k] && (*locked[k])->IsLocked()) (*locked[k])->Unlock();
            locked.erase(locked.begin() + static_cast<long>(k));
        } else if (op < 95) {  // cut the file
            const uint64_t length = uniform(0, m.size());
            unlockFile(&f);
            cache.FlushFileRange(&f, 0, UINT64_MAX);
            f.SetLength(length);
            m.resize(length);
        } else if (op < 97) {  // close the file for good and open a new one in its place
            unlockFile(&f);
            // Often at the same address: no entry of the old file may answer
            // for the new one.
            files[i].reset();
            files[i] = std::make_unique<MemFile>(&cache);
            m.clear();
        } else {  // drop the file's blocks unwritten, as a delete does
            unlockFile(&f);
            cache.DropFileBlocks(&f);
            ASSERT_EQ(f.GetBlockCount(), 0u);
            // What the disk holds is the file now.
            m.assign(f.storage.begin(), f.storage.end());
            m.resize(f.GetFileLength(), 0);
        }
        // Entries of blocks that went are not the locker's any more.
        locked.erase(std::remove_if(locked.begin(), locked.end(),
                                    [&](KRN_Block** h) { return !*h || !(*h)->IsLocked(); }),
                     locked.end());
        const char* broken = cache.CheckInvariants();
        ASSERT_EQ(broken, nullptr) << "step " << step << " op " << op << ": " << broken;
        uint32_t dirty = 0;
        for (auto& file : files) dirty += CountDirty(file.get());
        ASSERT_EQ(cache.GetDirtyCount(), dirty) << "step " << step;
    }
    for (KRN_Block** h : locked)
        if (*h && (*h)->IsLocked()) (*h)->Unlock();
    cache.FlushAll();
    for (int k = 0; k < kFiles; ++k) checkDisk(k, 0, UINT64_MAX, -1);
    EXPECT_EQ(cache.CheckInvariants(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Seeds, DirtySet, testing::Values(20261228u, 5u, 77u));

// A flush after a few writes in a cache of many clean blocks writes those
// few blocks, lowest first, and nothing else.
TEST(KrnCacheDirtySet, FlushOfAFullCacheWritesOnlyTheFewDirtyBlocks) {
    constexpr uint32_t kBlocks = 2000;
    KRN_Cache cache(kBlocks * kMinBlockSize + kRoomMargin);
    MemFile file(&cache);
    file.SetContents(std::vector<uint8_t>(uint64_t{kBlocks} * kCacheUnit, 0x5A));
    for (uint32_t u = 0; u < kBlocks; ++u)
        cache.GetBlock(&file, uint64_t{u} * kCacheUnit, kCacheUnit, false);
    ASSERT_EQ(cache.GetDirtyCount(), 0u);
    const uint8_t byte = 0xC3;
    for (const uint32_t u : {1500u, 7u, 900u})
        cache.Write(&file, uint64_t{u} * kCacheUnit + 10, 1, &byte);
    EXPECT_EQ(cache.GetDirtyCount(), 3u);
    EXPECT_EQ(cache.CheckInvariants(), nullptr);
    cache.FlushFileRange(&file, 0, UINT64_MAX);
    const std::vector<PhysicalWrite> want{
        {7 * kCacheUnit + 10, 1}, {900 * kCacheUnit + 10, 1}, {1500 * kCacheUnit + 10, 1}};
    EXPECT_EQ(file.writes, want);
    EXPECT_EQ(cache.GetDirtyCount(), 0u);
    cache.Write(&file, 3 * kCacheUnit, 1, &byte);
    file.writes.clear();
    cache.FlushAll();
    EXPECT_EQ(file.writes, (std::vector<PhysicalWrite>{{3 * kCacheUnit, 1}}));
    EXPECT_EQ(cache.CheckInvariants(), nullptr);
}

}  // namespace
