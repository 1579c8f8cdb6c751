// Cache blocks: what a flush writes, the lock, the events a locker gets and
// their order, and a block that must not move while its own write runs.
#include "kernel/KRN_Block.h"

#include <gtest/gtest.h>

#include "KRN_CacheTestFiles.h"

using cachetest::MemFile;
using cachetest::PhysicalWrite;
using cachetest::RecordingLocker;

namespace {

// Byte i is i * 31 + seed modulo 256, so seed 1 gives 1, 32, 63 and so on. Neighbouring bytes
// differ, and another seed differs at every index.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 31 + seed);
    return v;
}

// A clean block over [0, 3072) of a 3000-byte file, stored on the file.
KRN_Block** CleanBlock(KRN_Cache& cache, MemFile& file, const std::vector<uint8_t>& bytes) {
    file.Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
    // The flush has to come before the drop, which discards blocks unwritten, or the bytes would
    // never reach the storage. With no block left in the cache, the request below has to fetch
    // them from there.
    cache.FlushAll();
    cache.DropFileBlocks(&file);
    return cache.GetRangeBlock(&file, 0, static_cast<uint32_t>(bytes.size()), false);
}

struct FlushCase {
    const char* name;
    bool ciphered;
    std::vector<PhysicalWrite> writes;
};

class BlockFlush : public testing::TestWithParam<FlushCase> {};

void PrintTo(const FlushCase& c, std::ostream* os) {
    *os << c.name;
}

TEST_P(BlockFlush, WritesTheDirtyRangeOrItsWholeUnits) {
    const FlushCase& c = GetParam();
    KRN_Cache cache(102400);
    MemFile file(&cache, c.ciphered);
    std::vector<uint8_t> bytes = Pattern(3000, 1);
    KRN_Block** h = CleanBlock(cache, file, bytes);
    // The same byte goes into the cached block and the expected contents. The range [1000, 1030)
    // straddles the unit edge at 1024, so the ciphered case has to write units 0 and 1, 2048 bytes
    // from position 0, while the plain case writes 30 bytes.
    for (uint32_t i = 1000; i < 1030; ++i) (*h)->GetData()[i] = bytes[i] = 0xC3;
    cache.MarkDirty(h, 1000, 30);
    file.writes.clear();
    (*h)->Flush();
    EXPECT_EQ(file.writes, c.writes);
    EXPECT_FALSE((*h)->IsDirty());
    // Plain deciphers the storage unit by unit and cuts it to the file length, so one check serves
    // both cases. It also shows that the bytes outside the dirty range survived.
    EXPECT_EQ(file.Plain(), bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BlockFlush,
    testing::Values(FlushCase{"PlainWritesExactlyTheRange", false, {{1000, 30}}},
                    // Each unit is enciphered on its own, and the units go to
                    // the file in one write, so that the file can put the
                    // part that lengthens it first.
                    FlushCase{"CipheredWritesItsWholeUnitsInOneWrite", true, {{0, 2048}}}),
    [](const testing::TestParamInfo<FlushCase>& info) { return std::string(info.param.name); });

TEST(KrnBlock, FlushWithNothingToWriteDoesNotOpenTheFile) {
    KRN_Cache cache(102400);
    MemFile file(&cache);
    KRN_Block** h = CleanBlock(cache, file, Pattern(3000, 2));
    const int opens = file.opens;
    (*h)->Flush();  // clean
    cache.MarkDirty(h, 100, 0);
    (*h)->Flush();  // dirty with an empty range
    EXPECT_EQ(file.opens, opens);
    EXPECT_FALSE((*h)->IsDirty());
}

TEST(KrnBlock, FailedWriteKeepsTheBlockDirtyAndTheOpenCount) {
    KRN_Cache cache(102400);
    MemFile file(&cache);
    KRN_Block** h = CleanBlock(cache, file, Pattern(3000, 3));
    cache.MarkDirty(h, 200, 50);
    const uint32_t openCount = file.GetOpenCount();
    // Only the next WriteAt throws, before it logs or stores anything. The counter is then back at
    // zero, so the second Flush below goes through.
    file.failWrites = 1;
    try {
        (*h)->Flush();
        FAIL() << "the write should fail";
    } catch (const xKRN_Exception& e) {
        EXPECT_EQ(e.GetCode(), 112);
    }
    EXPECT_TRUE((*h)->IsDirty());
    EXPECT_EQ((*h)->GetDirtyMin(), 200u);
    // The dirty range is half open: 50 bytes from offset 200 end at 250.
    EXPECT_EQ((*h)->GetDirtyMax(), 250u);
    EXPECT_EQ(file.GetOpenCount(), openCount);
    EXPECT_FALSE((*h)->IsPinned());
    (*h)->Flush();
    EXPECT_FALSE((*h)->IsDirty());
}

TEST(KrnBlock, ASecondLockerIsIgnored) {
    KRN_Cache cache(102400);
    MemFile file(&cache);
    KRN_Block** h = CleanBlock(cache, file, Pattern(100, 4));
    RecordingLocker first, second;
    (*h)->Lock(&first);
    (*h)->Lock(&second);
    EXPECT_EQ((*h)->GetLocker(), &first);
    EXPECT_EQ(cache.GetLockedCount(), 1u);
    (*h)->Unlock();
    (*h)->Unlock();
    EXPECT_EQ(cache.GetLockedCount(), 0u);
}

TEST(KrnBlock, ReleasedDirtyLockedBlockGetsEvent2ThenEvent3BeforeItsWrite) {
    KRN_Cache cache(102400);
    // Declared before the file and therefore destroyed after it. The file's destructor flushes,
    // and a block still locked at that point could report to the locker.
    RecordingLocker locker;
    MemFile file(&cache);
    KRN_Block** h = CleanBlock(cache, file, Pattern(3000, 5));
    cache.MarkDirty(h, 10, 10);
    (*h)->Lock(&locker);
    file.writes.clear();
    std::vector<size_t> writesSeen;
    // Notes at each event how many writes the file has logged. Two zeros mean that both events
    // came before the write.
    locker.onEvent = [&](uint32_t, KRN_Block*) { writesSeen.push_back(file.writes.size()); };
    cache.Free(h);
    EXPECT_EQ(locker.Codes(), (std::vector<uint32_t>{kBlockReleased, kBlockWriting}));
    EXPECT_EQ(writesSeen, (std::vector<size_t>{0, 0}));
    EXPECT_EQ(file.writes.size(), 1u);
    EXPECT_EQ(cache.GetLockedCount(), 0u);
    EXPECT_EQ(file.GetBlockCount(), 0u);
}

TEST(KrnBlock, MovedBlockEventCarriesTheNewAddress) {
    KRN_Cache cache(102400);
    RecordingLocker locker;
    MemFile file(&cache);
    file.SetContents(Pattern(8192, 6));
    uint8_t b[1];
    cache.Read(&file, 0, 1, b);  // [0, 1024) first in the heap
    cache.Read(&file, 4096, 1, b);
    KRN_Block** moving = file.GetCurrentBlock();
    (*moving)->Lock(&locker);
    KRN_Block* before = *moving;
    // The head is the block at 0. Freeing it leaves a gap in front of the locked block, which
    // Compact closes by moving that block; a lock does not hold a block in place.
    cache.Free(file.GetBlocksHead());
    cache.Compact();
    ASSERT_EQ(locker.events.size(), 1u);
    EXPECT_EQ(locker.events[0].code, kBlockMoved);
    EXPECT_EQ(locker.events[0].block, *moving);
    EXPECT_NE(*moving, before);
    EXPECT_EQ(0, std::memcmp((*moving)->GetData(), file.storage.data() + 4096, 1024));
    (*moving)->Unlock();
    EXPECT_EQ(cache.CheckInvariants(), nullptr);
}

TEST(KrnBlock, BlockDoesNotMoveWhileItsOwnWriteComesBackAndCompacts) {
    KRN_Cache cache(102400);
    MemFile other(&cache);
    MemFile file(&cache);
    MemFile side(&cache);
    other.SetContents(Pattern(2048, 7));
    uint8_t b[1];
    cache.Read(&other, 0, 1, b);  // first in the heap
    const std::vector<uint8_t> bytes = Pattern(1024, 8);
    file.Write(bytes.data(), 1024);     // second
    cache.Free(other.GetBlocksHead());  // a gap in front of it
    KRN_Block** h = file.GetBlocksHead();
    KRN_Block* at = *h;
    bool ran = false;
    // WriteAt calls this before it copies from its buffer, so if that buffer is the block's own
    // memory, a move here would leave the copy reading from the old place. The ran flag keeps the
    // work to one round should the file be written again meanwhile.
    file.onWrite = [&] {
        if (ran) return;
        ran = true;
        const std::vector<uint8_t> fill = Pattern(3000, 9);
        side.Write(fill.data(), static_cast<uint32_t>(fill.size()));
        cache.Compact();
    };
    file.Flush();
    EXPECT_TRUE(ran);
    EXPECT_EQ(*h, at);
    EXPECT_EQ(file.storage, bytes);
    EXPECT_EQ(cache.CheckInvariants(), nullptr);
    // Once the write is done the block may move again.
    cache.Compact();
    EXPECT_NE(*h, at);
    EXPECT_EQ(0, std::memcmp((*h)->GetData(), bytes.data(), 1024));
}

}  // namespace
