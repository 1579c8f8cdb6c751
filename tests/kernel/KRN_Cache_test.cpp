// The page cache: heap policy, block sizing, read-ahead halving, range
// blocks, cache sizes, and a model-based run of random file operations
// under a tiny cache against byte-vector models.
#include "kernel/KRN_Cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>

#include "KRN_CacheTestFiles.h"
#include "kernel/KRN_FileWin.h"

using cachetest::MemFile;
using cachetest::RecordingLocker;

namespace {

// --- heap policy ---------------------------------------------------------------

struct HeapCase {
    // Shown as the test's suffix by the name generator, so it has to be unique in the suite and
    // made only of characters gtest accepts in names.
    const char* name;
    // Bytes of heap, headers included. The cases count in 1092 because a block with 1024 data
    // bytes takes 1092 of them, the other 68 being its header.
    uint32_t cacheSize;
    // "x=n" allocates n data bytes as x ("x=n!" expects no room), "-x" frees x,
    // "C" compacts.
    const char* steps;
    std::map<std::string, uint32_t> offsets;  // heap offset of live blocks
    std::vector<uint32_t> freeSizes;          // free blocks in heap order
    const char* last;                         // the last block
};

class HeapPolicy : public testing::TestWithParam<HeapCase> {};

// gtest finds this by argument-dependent lookup when it prints a parameter. Without it a failure
// would show the struct as raw bytes.
void PrintTo(const HeapCase& c, std::ostream* os) {
    *os << c.name;
}

// Runs the script one word at a time and checks the cache after each step, so a broken heap is
// reported at the step that broke it. The final layout is then compared as offsets, free sizes and
// last block.
TEST_P(HeapPolicy, PlacesFreesAndMergesBlocks) {
    const HeapCase& c = GetParam();
    KRN_Cache cache(c.cacheSize);
    MemFile file(&cache);
    std::map<std::string, KRN_Block**> blocks;
    // Each block gets its own stretch of the file, following the one before, so no two blocks of a
    // script claim the same position.
    uint64_t nextPosition = 0;
    std::istringstream steps(c.steps);
    std::string step;
    while (steps >> step) {
        if (step == "C") {
            cache.Compact();
        } else if (step[0] == '-') {
            // The label stays in the map after the free, with an entry that no longer stands for
            // its block. The expected offsets and the last block may therefore name only labels
            // still live at the end.
            cache.Free(blocks.at(step.substr(1)));
        } else {
            const size_t eq = step.find('=');
            const std::string label = step.substr(0, eq);
            const bool expectNone = step.back() == '!';
            // stoul stops at the first character that is no digit, so the "!" of "b=3072!" needs
            // no stripping.
            const auto n = static_cast<uint32_t>(std::stoul(step.substr(eq + 1)));
            KRN_Block** h = cache.Allocate(n);
            if (expectNone) {
                EXPECT_EQ(h, nullptr) << step;
                // A refused allocation must also leave the heap usable: the script goes on, and
                // the next successful step checks the invariants.
                continue;
            }
            ASSERT_NE(h, nullptr) << step;
            (*h)->Init(&cache, &file, nextPosition, n);
            (*h)->InsertInFile(nullptr);
            // Filling every data byte makes a block that got less room than it asked for run over
            // what follows it, which the check after the step can then notice.
            std::memset((*h)->GetData(), 0, n);
            nextPosition += n;
            // The entry is kept, not the block's address: compaction moves blocks and updates the
            // entry, so only the entry still leads to the block afterwards.
            blocks[label] = h;
        }
        ASSERT_EQ(cache.CheckInvariants(), nullptr) << "after " << step;
    }
    // Offsets are counted from the first block of the heap. "a=2048 b=1024" puts b at 2116, which
    // is 2048 data bytes plus a's 68-byte header.
    const auto* base = reinterpret_cast<const uint8_t*>(cache.GetFirstBlock());
    for (const auto& [label, offset] : c.offsets)
        EXPECT_EQ(reinterpret_cast<const uint8_t*>(*blocks.at(label)) - base, offset) << label;
    std::vector<uint32_t> freeSizes;
    // The sign of the size tells the two kinds of block apart: negative is free, with the
    // magnitude as its length in bytes, header included. The walk goes by address, so the list is
    // in heap order.
    for (KRN_Block* b = cache.GetFirstBlock(); b; b = cache.GetHeapNext(b))
        if (b->GetSize() < 0) freeSizes.push_back(static_cast<uint32_t>(-b->GetSize()));
    EXPECT_EQ(freeSizes, c.freeSizes);
    EXPECT_EQ(cache.GetLastBlock(), *blocks.at(c.last));
}

// A free block is taken whole on an exact fit or split when what is left can be a block itself.
// For a request of 1092, a hole of 2116 leaves 1024, less than the smallest block, and is passed
// over; a hole of 3140 leaves 2048 and is split. In the compacting case 4300 bytes are in use up
// to the heap's end and 3140 more pass 5460, but with the hole squeezed out 2184 + 3140 = 5324
// fit.
INSTANTIATE_TEST_SUITE_P(
    Cases, HeapPolicy,
    testing::Values(
        HeapCase{"ExactFitTakesTheFreeBlockWhole",
                 10 * 1092,
                 "a=1024 b=1024 c=1024 -b d=1024",
                 {{"d", 1092}},
                 {},
                 "c"},
        HeapCase{"FreeBlockUpTo1091BytesTooLargeIsPassedOver",
                 10 * 1092,
                 "a=2048 b=1024 -a d=1024",
                 {{"b", 2116}, {"d", 3208}},
                 {2116},
                 "d"},
        HeapCase{"FreeBlockLargeEnoughIsSplit",
                 10 * 1092,
                 "a=3072 b=1024 -a d=1024",
                 {{"d", 0}, {"b", 3140}},
                 {2048},
                 "b"},
        HeapCase{"HeapEndFullCompactsFirst",
                 5 * 1092,
                 "a=1024 b=2048 c=1024 -b d=3072",
                 {{"a", 0}, {"c", 1092}, {"d", 2184}},
                 {},
                 "d"},
        HeapCase{"FreeingBetweenTwoFreeBlocksMergesAllThree",
                 10 * 1092,
                 "a=1024 b=1024 c=1024 d=1024 -a -c -b",
                 {{"d", 3276}},
                 {3276},
                 "d"},
        HeapCase{"FreedLastBlockShrinksTheHeapPastAFreeOne",
                 10 * 1092,
                 "a=1024 b=1024 c=1024 -b -c",
                 {{"a", 0}},
                 {},
                 "a"},
        HeapCase{"CompactSlidesLiveBlocksToTheStart",
                 10 * 1092,
                 "a=1024 b=1024 c=2048 -a -b C",
                 {{"c", 0}},
                 {},
                 "c"},
        HeapCase{
            "NoRoomGivesNoBlock", 3 * 1092, "a=1024 b=3072! c=1024 d=1024 e=1024!", {}, {}, "d"}),
    [](const testing::TestParamInfo<HeapCase>& info) { return std::string(info.param.name); });

// 34944 bytes are exactly 32 blocks of 1092, so the handle table and the heap run out together:
// the 33rd request finds neither room nor an entry.
TEST(KrnCache, SmallCacheHolds32SmallestBlocks) {
    KRN_Cache cache(kSmallCacheSize);
    EXPECT_EQ(cache.GetHandleCapacity(), 32u);
    MemFile file(&cache);
    for (uint32_t i = 0; i < 32; ++i) {
        KRN_Block** h = cache.Allocate(kCacheUnit);
        ASSERT_NE(h, nullptr) << i;
        (*h)->Init(&cache, &file, i * uint64_t{kCacheUnit}, kCacheUnit);
        (*h)->InsertInFile(nullptr);
    }
    // Allocate by itself evicts nothing. It returns null on a full heap and leaves letting blocks
    // go to its callers.
    EXPECT_EQ(cache.Allocate(kCacheUnit), nullptr);
    EXPECT_EQ(cache.GetUsed(), 34944u);
    EXPECT_EQ(cache.CheckInvariants(), nullptr);
}

// --- sizes of the caches -------------------------------------------------------

TEST(KrnCache, MainCacheSizeIsBoundedByRequestFloorAndAnEighthOfMemory) {
    // An eighth of this is 64 MB, the cap for the first four rows. The order of the bounds shows
    // in the last row: 102400 already meets the floor, yet an eighth of 409600 is 51200, and that
    // wins.
    const uint64_t mb512 = 512ull << 20;
    struct Row {
        uint32_t request;
        uint64_t memory;
        uint32_t size;
    } rows[] = {
        {0, mb512, 64u << 20},           // 0 asks for an eighth
        {1000, mb512, 102400},           // raised to the floor
        {200u << 20, mb512, 64u << 20},  // capped at an eighth
        {300000, mb512, 300000},
        {0, 1ull << 36, 0x7FFFFFFFu},  // an eighth of 64 GB: a block size must stay i32
        {102400, 409600, 51200},       // the cap is applied last
    };
    for (const Row& r : rows)
        EXPECT_EQ(KRN_MainCacheSize(r.request, r.memory), r.size) << r.request << " " << r.memory;
}

// The two caches are process-wide, so the test needs to find none and leaves none behind. The
// return value is the size in use: 1000 is raised to 102400, and the later request for 5000000
// gets the same answer because the caches stand already.
TEST(KrnCache, InitCachesMakesBothOnceAndFreeCachesDeletesThem) {
    // With caches made earlier, InitCaches would keep their sizes and the numbers below would not
    // apply.
    if (KRN_GetMainCache()) GTEST_SKIP() << "the process caches exist already";
    EXPECT_EQ(KRN_InitCaches(1000), 102400u);
    EXPECT_EQ(KRN_InitCaches(5000000), 102400u);  // a second call changes nothing
    ASSERT_NE(KRN_GetSmallCache(), nullptr);
    EXPECT_EQ(KRN_GetSmallCache()->GetHeapSize(), 34944u);
    EXPECT_EQ(KRN_GetSmallCache()->GetReadAhead(), 1024u);
    EXPECT_EQ(KRN_GetMainCache()->GetReadAhead(), 51200u);
    KRN_FreeCaches();
    EXPECT_EQ(KRN_GetMainCache(), nullptr);
    EXPECT_EQ(KRN_GetSmallCache(), nullptr);
}

// --- block sizing ----------------------------------------------------------------

struct SizingCase {
    // One 10-byte access to an empty cache, and the block it should leave behind.
    const char* name;
    bool write;
    bool writeThrough;
    uint64_t position;
    // Where the new block starts: the access position rounded down to a whole unit, so 3000 gives
    // 2048.
    uint64_t blockPosition;
    // Data bytes of the new block. 11264 is eleven units, just over a tenth of the 102400-byte
    // cache, while the plain cases get the single unit that holds the access.
    uint32_t capacity;
};

class BlockSizing : public testing::TestWithParam<SizingCase> {};

void PrintTo(const SizingCase& c, std::ostream* os) {
    *os << c.name;
}

// The cache starts empty, so the access has to make its block, and the one block in the file's
// list shows how it was sized.
TEST_P(BlockSizing, NewBlockHasTheSizeOfItsRequest) {
    const SizingCase& c = GetParam();
    KRN_Cache cache(102400);
    MemFile file(&cache);
    // Long enough that even the largest expected block, 2048 + 11264 = 13312, ends inside the
    // file. A block reaching past the end could have fewer valid bytes than its capacity, and the
    // last check would not hold.
    file.SetContents(std::vector<uint8_t>(20000, 7));
    file.SetWriteThrough(c.writeThrough);
    uint8_t bytes[10] = {};
    if (c.write)
        cache.Write(&file, c.position, sizeof bytes, bytes);
    else
        EXPECT_EQ(cache.Read(&file, c.position, sizeof bytes, bytes), 10u);
    ASSERT_EQ(file.GetBlockCount(), 1u);
    const KRN_Block* b = *file.GetBlocksHead();
    EXPECT_EQ(b->GetPosition(), c.blockPosition);
    EXPECT_EQ(b->GetCapacity(), c.capacity);
    // This holds for the write with read-ahead too, although the units it did not touch may be
    // read only when they are needed, as the UnreadWrite tests show.
    EXPECT_EQ(b->GetValid(), c.capacity);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BlockSizing,
    testing::Values(SizingCase{"ReadsDoNotReadAhead", false, false, 3000, 2048, 1024},
                    SizingCase{"WriteReadsAheadBoundedToATenth", true, false, 3000, 2048, 11264},
                    SizingCase{"NoReadAheadUpTo1024", true, false, 1000, 0, 1024},
                    SizingCase{"NoReadAheadWhenWriteThrough", true, true, 3000, 2048, 1024}),
    [](const testing::TestParamInfo<SizingCase>& info) { return std::string(info.param.name); });

// The write starts exactly where the file ends, the first position with nothing stored. There is
// nothing to fill the block from, so no physical read may happen.
TEST(KrnCache, BlockAtOrPastTheEndIsNotRead) {
    KRN_Cache cache(102400);
    MemFile file(&cache);
    file.SetContents(std::vector<uint8_t>(2048, 1));
    uint8_t b[4] = {9, 9, 9, 9};
    cache.Write(&file, 2048, 4, b);
    EXPECT_EQ(file.reads, 0);
}

// A look-up remembers where it found a block; after that block is freed its
// handle entry may go to a block of another file, or of the same file
// elsewhere, and neither may answer for the old position.
TEST(KrnCache, FreedBlockEntryTakenByAnotherBlockNeverAnswersForTheOldPosition) {
    // Each unit is filled with base plus its index, so one byte tells both the file and the unit
    // it came from: 0x10 and 0x11 are units 0 and 1 of a, 0x80 is unit 0 of b.
    auto contents = [](uint8_t base) {
        std::vector<uint8_t> bytes(16384);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(base + i / kCacheUnit);
        return bytes;
    };
    // The two ways an old hint could mislead: the entry leads to a block of the wrong file, or to
    // one of the right file that does not hold the position.
    enum class Taker { kOtherFile, kSameFileElsewhere };
    for (Taker taker : {Taker::kOtherFile, Taker::kSameFileElsewhere}) {
        SCOPED_TRACE(taker == Taker::kOtherFile ? "other file" : "same file elsewhere");
        KRN_Cache cache(102400);
        MemFile a(&cache), b(&cache);
        a.SetContents(contents(0x10));
        b.SetContents(contents(0x80));
        KRN_Block** first = cache.GetBlock(&a, 0, kCacheUnit, false);
        // Makes another block the current one. Otherwise the next look-up of position 0 would be
        // answered by the current block without a search.
        cache.GetBlock(&a, 8192, kCacheUnit, false);
        // Not the current block: found by a search, which leaves its hint.
        ASSERT_EQ(cache.GetBlock(&a, 0, kCacheUnit, false), first);
        // Moves the current block away again, so after the free the only trace of position 0 is
        // the hint left by the search.
        cache.GetBlock(&a, 8192, kCacheUnit, false);
        cache.Free(first);
        KRN_Block** taken = taker == Taker::kOtherFile
                                ? cache.GetBlock(&b, 0, kCacheUnit, false)
                                : cache.GetBlock(&a, 4096, kCacheUnit, false);
        // Precondition of the scenario: the comparison is between entries, and only if the new
        // block took the very same entry does the old hint lead to it.
        ASSERT_EQ(taken, first) << "the freed entry is the first free one";
        const int reads = a.reads;
        KRN_Block** h = cache.GetBlock(&a, 0, kCacheUnit, false);
        EXPECT_EQ((*h)->GetFile(), &a);
        EXPECT_TRUE((*h)->Holds(0));
        // Exactly one more read of a: the block was loaded afresh and not answered from the
        // entry's new owner.
        EXPECT_EQ(a.reads, reads + 1) << "position 0 of a is no longer cached";
        uint8_t got[2] = {};
        // Two bytes across the border at 1024, so the read needs units 0 and 1 and would show a
        // byte of b or of unit 4 in either place.
        ASSERT_EQ(cache.Read(&a, 1023, 2, got), 2u);
        EXPECT_EQ(got[0], 0x10);
        EXPECT_EQ(got[1], 0x11);
        EXPECT_EQ(cache.CheckInvariants(), nullptr);
    }
}

// Locks every block as soon as it is made, so that making room has no unlocked victim left. The
// cache then halves its read-ahead and gives up a locked block; the list collects each new
// read-ahead value in order.
TEST(KrnCache, ReadAheadHalvesWhenEveryBlockIsLocked) {
    KRN_Cache cache(102400);
    RecordingLocker locker;
    // Halving comes right before a locked block is given up.
    std::vector<uint32_t> seen{cache.GetReadAhead()};
    // Declared after the locker and the list, so it is destroyed before them: dropping its blocks
    // can still send events to the locker, which uses both.
    MemFile file(&cache);
    // Sampling at the release event catches each value while it is in force. Repeated values are
    // skipped, so the list holds one entry per halving.
    locker.onEvent = [&](uint32_t code, KRN_Block*) {
        if (code == kBlockReleased && seen.back() != cache.GetReadAhead())
            seen.push_back(cache.GetReadAhead());
    };
    uint8_t byte = 1;
    // The positions lie 65536 apart, more than the largest read-ahead of 51200, so each write
    // needs a block of its own. They start at 2048 because a write in the first 1024 bytes gets no
    // read-ahead. The limit of 400 ends the loop if the value stops falling.
    for (uint64_t i = 0; i < 400 && seen.back() > 1024; ++i) {
        cache.Write(&file, 2048 + i * 65536, 1, &byte);
        (*file.GetCurrentBlock())->Lock(&locker);
        ASSERT_EQ(cache.CheckInvariants(), nullptr);
    }
    // Each value is half the one before, rounded up to whole units: 25600 / 2 = 12800 is 12.5
    // units and becomes 13, or 13312; its half, 6.5 units, becomes 7, or 7168; 3.5 becomes 4, or
    // 4096.
    EXPECT_EQ(seen, (std::vector<uint32_t>{51200, 25600, 13312, 7168, 4096, 2048, 1024}));
    // A block given up although locked was written first.
    EXPECT_FALSE(file.writes.empty());
    // It stays at 1024.
    for (uint64_t i = 400; i < 420; ++i) {
        // Twenty more blocks under the same pressure show that one unit is the floor: another
        // halving would leave less than a unit.
        cache.Write(&file, 2048 + i * 65536, 1, &byte);
        (*file.GetCurrentBlock())->Lock(&locker);
    }
    EXPECT_EQ(cache.GetReadAhead(), 1024u);
}

TEST(KrnCache, MissesOnAFullCacheRarelySlideTheHeap) {
    // Random reads with read-ahead over a file 8 times the cache: blocks cut
    // short by their neighbours leave holes of every size. A miss should
    // mostly take the room of the blocks it lets go, leaving the others where
    // they are.
    KRN_Cache cache(1 << 20);
    MemFile file(&cache);
    std::vector<uint8_t> bytes(8u << 20);
    // The term i / 1024 shifts the pattern from one unit to the next, so data taken from the
    // neighbouring unit does not pass for the right bytes.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 1024);
    file.SetContents(bytes);
    // A fixed seed: the count of misses and slides below is the same on each run, so the limits do
    // not fail by chance.
    std::mt19937 rng(17);
    // Maps the file position of each live block to its address. Comparing two such maps tells
    // which blocks stayed in the cache but changed their place.
    auto addresses = [&]() {
        std::map<uint64_t, const KRN_Block*> at;
        for (KRN_Block* b = cache.GetFirstBlock(); b; b = cache.GetHeapNext(b))
            if (b->GetSize() > 0) at[b->GetPosition()] = b;
        return at;
    };
    int misses = 0, slid = 0;
    for (int i = 0; i < 3000; ++i) {
        // A random byte in units 1 to 8191 of the 8192. Unit 0 is not asked for.
        const uint64_t position = (rng() % (bytes.size() / 1024 - 1) + 1) * 1024 + rng() % 1024;
        const auto before = addresses();
        const int readsBefore = file.reads;
        KRN_Block** h = cache.GetBlock(&file, position, 1, true);
        // The block may begin before the position, so the byte is found by its distance from the
        // block's own start.
        ASSERT_EQ((*h)->GetData()[position - (*h)->GetPosition()], bytes[position]);
        // No physical read means the block was in the cache already. Only misses have to make
        // room, so only they count.
        if (file.reads == readsBefore) continue;
        ++misses;
        const auto after = addresses();
        // A position that is gone was evicted, which is allowed; a position still there at another
        // address was moved. One moved block is enough to count the miss, hence the break. The old
        // pointers are only compared, since the blocks they led to may be gone.
        for (const auto& [pos, block] : before) {
            auto it = after.find(pos);
            if (it != after.end() && it->second != block) {
                ++slid;
                break;
            }
        }
    }
    ASSERT_EQ(cache.CheckInvariants(), nullptr);
    // Guards the ratio below: with few misses it would say nothing about a full cache.
    ASSERT_GT(misses, 1000);
    // Fewer than one miss in twenty may move blocks. With 1001 misses, 50 pass (1000 < 1001) and
    // 51 do not.
    EXPECT_LT(slid * 20, misses) << slid << " of " << misses << " misses moved blocks";
}

// --- range blocks -------------------------------------------------------------------

using Model = std::vector<uint8_t>;

// A prepared cache and a range of the file that must come back in one contiguous block, whatever
// mix of cached, changed and uncached units it covers.
struct RangeCase {
    const char* name;
    // Puts the cache into the state under test. A write made here has to go into the model as well
    // wherever the range will be compared, because the stored bytes are then out of date.
    std::function<void(KRN_Cache&, MemFile&, Model&)> setup;
    uint64_t position;
    uint32_t length;
    bool fits;  // false: 308
};

class RangeBlock : public testing::TestWithParam<RangeCase> {};

void PrintTo(const RangeCase& c, std::ostream* os) {
    *os << c.name;
}

// Asks for the range twice, first as an ordinary range block and then as a fresh one. The second
// request finds the first one's block in the cache, possibly larger than the range and holding
// bytes not yet written, so it also tests that cutting down to the range's own units loses
// nothing.
TEST_P(RangeBlock, HoldsTheWholeRangeWithTheFileBytes) {
    const RangeCase& c = GetParam();
    KRN_Cache cache(102400);
    MemFile file(&cache);
    std::vector<uint8_t> model(300000);
    for (size_t i = 0; i < model.size(); ++i) model[i] = static_cast<uint8_t>(i * 7 + 3);
    file.SetContents(model);
    // Runs before the checks so that the comparisons see the bytes after the setup's writes, which
    // may exist only in the cache.
    c.setup(cache, file, model);
    const Model& expect = model;
    if (!c.fits) {
        try {
            cache.GetRangeBlock(&file, c.position, c.length, true);
            // Reached only if no exception came; it records the failure and leaves the test.
            FAIL() << "expected 308";
        } catch (const xKRN_Exception& e) {
            EXPECT_EQ(e.GetCode(), 308);
        }
        return;
    }
    // The order matters: with the fresh request first there would be no larger block for it to
    // replace.
    for (bool fresh : {false, true}) {
        KRN_Block** h = fresh ? cache.GetFreshRangeBlock(&file, c.position, c.length)
                              : cache.GetRangeBlock(&file, c.position, c.length, true);
        const KRN_Block* b = *h;
        ASSERT_LE(b->GetPosition(), c.position);
        ASSERT_GE(b->GetPosition() + b->GetCapacity(), c.position + c.length);
        if (fresh) {
            // Only the range's units: its locker holds no neighbour's bytes.
            const uint64_t units =
                (c.position % kCacheUnit + c.length + kCacheUnit - 1) / kCacheUnit;
            // For position 4000 and length 8000 the block starts at 3072. The offset in the first
            // unit is 928, and (928 + 8000 + 1023) / 1024 gives 9 units, so it ends at 12288, past
            // the range's end at 12000.
            EXPECT_EQ(b->GetPosition(), c.position / kCacheUnit * kCacheUnit);
            EXPECT_EQ(b->GetCapacity(), units * kCacheUnit);
        }
        // Valid bytes count from the block's start, so the range's end is turned into an offset in
        // the block. Capacity alone would not show that the bytes were loaded.
        ASSERT_GE(b->GetValid(), c.position + c.length - b->GetPosition());
        EXPECT_EQ(0, std::memcmp(b->GetData() + (c.position - b->GetPosition()),
                                 expect.data() + c.position, c.length));
        ASSERT_EQ(cache.CheckInvariants(), nullptr);
    }
}

// Writes n copies of v through the cache and, when a model is given, makes the same change there.
// The model is not lengthened, so the written stretch must lie inside it.
void WriteAt(KRN_Cache& cache, MemFile& file, uint64_t position, uint32_t n, uint8_t v,
             Model* model = nullptr) {
    std::vector<uint8_t> bytes(n, v);
    cache.Write(&file, position, n, bytes.data());
    if (model)
        std::fill(model->begin() + static_cast<long>(position),
                  model->begin() + static_cast<long>(position + n), v);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RangeBlock,
    testing::Values(
        RangeCase{"NoBlockCached", [](KRN_Cache&, MemFile&, Model&) {}, 5000, 3000, true},
        RangeCase{"LongerThanATenthOfTheCache", [](KRN_Cache&, MemFile&, Model&) {}, 1000, 30000,
                  true},
        RangeCase{"LongerThanTheWindowBudget",
                  [](KRN_Cache&, MemFile& f, Model&) {
                      // Leaves the file with a budget of 2048 bytes, far less than the 9000 of the
                      // range: the limit may shape ordinary loading but must not cut a range block
                      // short.
                      f.SetReadWindow(0, 200000);
                      f.SetCacheLimit(2048);
                  },
                  4000, 9000, true},
        RangeCase{"LaterBlockInsideTheRange",
                  [](KRN_Cache& c, MemFile& f, Model& m) {
                      uint8_t b[1];
                      c.Read(&f, 9000, 1, b);  // one unit cached at 8192
                      // Changes the cached unit at 8192 only in memory. The range 4000 to 11999
                      // spans it, so reading the whole range from the file would bring back the
                      // old bytes.
                      WriteAt(c, f, 9100, 5, 0xAA, &m);
                  },
                  4000, 8000, true},
        RangeCase{"AdjoiningBlocksMerge",
                  [](KRN_Cache& c, MemFile& f, Model& m) {
                      uint8_t b[1];
                      // Two single-unit blocks side by side, since reads do not read ahead. The
                      // range 500 to 1499 needs bytes of both in one block.
                      c.Read(&f, 0, 1, b);
                      c.Read(&f, 1024, 1, b);
                      // Bytes 1500 to 1509 lie just past the range, so this makes the second block
                      // dirty without touching the compared bytes.
                      WriteAt(c, f, 1500, 10, 0x55, &m);
                  },
                  500, 1000, true},
        RangeCase{"BlocksWithAGap",
                  [](KRN_Cache& c, MemFile& f, Model& m) {
                      WriteAt(c, f, 0, 8, 0x11, &m);  // one unit, no read-ahead at 0
                      uint8_t b[1];
                      // Caches the unit at 2048 and leaves the one at 1024 uncached. The range 500
                      // to 3499 then takes units 0 and 2 from memory and units 1 and 3 from the
                      // file.
                      c.Read(&f, 3000, 1, b);
                  },
                  500, 3000, true},
        RangeCase{"RangeBeyondTheLastBlock",
                  [](KRN_Cache& c, MemFile& f, Model&) {
                      uint8_t b[1];
                      // Only unit 0 is cached, while the range 500 to 5499 goes on to unit 5, with
                      // no later block to bound what has to be loaded.
                      c.Read(&f, 0, 1, b);
                  },
                  500, 5000, true},
        RangeCase{"LargerThanTheCache", [](KRN_Cache&, MemFile&, Model&) {}, 0, 200000, false}),
    [](const testing::TestParamInfo<RangeCase>& info) { return std::string(info.param.name); });

// A block keeps one dirty stretch, a minimum and a maximum. When a clean and a dirty block merge,
// the stretch becomes the whole block: four changed bytes at 1100 turn into 0 to 2048. Writing
// clean bytes again costs a little; losing the changed ones is ruled out.
TEST(KrnCache, MergedRangeBlockIsDirtyOverAllOfItWhenEitherWas) {
    KRN_Cache cache(102400);
    MemFile file(&cache);
    file.SetContents(std::vector<uint8_t>(4096, 1));
    uint8_t b[1];
    cache.Read(&file, 0, 1, b);
    cache.Read(&file, 1024, 1, b);
    WriteAt(cache, file, 1100, 4, 9);
    // The range 100 to 1599 touches both units, so the two blocks have to become one, and the list
    // must not keep either old block beside it.
    KRN_Block** h = cache.GetRangeBlock(&file, 100, 1500, false);
    const KRN_Block* m = *h;
    EXPECT_EQ(m->GetPosition(), 0u);
    EXPECT_EQ(m->GetCapacity(), 2048u);
    EXPECT_TRUE(m->IsDirty());
    EXPECT_EQ(m->GetDirtyMin(), 0u);
    EXPECT_EQ(m->GetDirtyMax(), 2048u);
    EXPECT_EQ(file.GetBlockCount(), 1u);
}

TEST(KrnCache, FailedLoadLeavesNoBlock) {
    KRN_Cache cache(102400);
    MemFile file(&cache);
    file.SetContents(std::vector<uint8_t>(4096, 5));
    // Makes the next physical read fail; the ones after it succeed, which the write and reads
    // further down depend on.
    file.failReads = 1;
    uint8_t b[8];
    EXPECT_THROW(cache.Read(&file, 100, 8, b), xKRN_Exception);
    // A block left behind here would be found by the next access and taken for loaded data. Its
    // handle entry has to go too, or it would be lost to the table.
    EXPECT_EQ(file.GetBlockCount(), 0u);
    EXPECT_EQ(cache.GetHandleCount(), 0u);
    // A later write must not mark unloaded bytes valid.
    WriteAt(cache, file, 100, 1, 9);
    uint8_t head[100];
    // Bytes 0 to 99 were not written by anyone, so they are right only if the unit was read again
    // after the failed load.
    ASSERT_EQ(cache.Read(&file, 0, 100, head), 100u);
    EXPECT_EQ(std::count(head, head + 100, 5), 100);
    cache.FlushFileBlocks(&file);
    // The neighbours on both sides of the changed byte show that the flush wrote file contents
    // around it and no leftovers of the failed load.
    EXPECT_EQ(file.storage[99], 5);
    EXPECT_EQ(file.storage[100], 9);
    EXPECT_EQ(file.storage[101], 5);
}

// 350000 bytes are more than three times the cache, so the write has to go in pieces, with earlier
// pieces written out to make room for later ones. The start at 77 keeps the data off the unit
// borders.
TEST(KrnCache, WriteLongerThanTheCacheIsCarriedOutWhole) {
    KRN_Cache cache(102400);
    MemFile file(&cache);
    std::vector<uint8_t> data(350000);
    // The shifted term changes every 512 bytes, so pieces swapped or written at the wrong place
    // would show.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i ^ (i >> 9));
    EXPECT_EQ(cache.Write(&file, 77, static_cast<uint32_t>(data.size()), data.data()), data.size());
    // Writing through the cache directly does not set the file's length; the caller does. Here it
    // is set before the flush writes what is still dirty.
    file.SetLengthField(77 + data.size());
    cache.FlushAll();
    ASSERT_EQ(file.storage.size(), 77 + data.size());
    EXPECT_TRUE(std::equal(data.begin(), data.end(), file.storage.begin() + 77));
}

// --- the model ------------------------------------------------------------------------

// Locks blocks like a page file would, writes straight into them, and checks
// every event against what it holds.
class ModelLocker : public KRN_BlockLocker {
public:
    explicit ModelLocker(KRN_Cache& cache) : mCache(cache) {}
    // Matches the event to a held entry by the block that the entry leads to at that moment. A
    // release ends the lock, so the entry is removed, and the return right after it keeps the
    // erased iterator from being used again.
    void OnBlockEvent(uint32_t code, KRN_Block* block) override {
        for (auto it = held.begin(); it != held.end(); ++it) {
            if (*it == nullptr || *(*it) != block) continue;
            if (code == kBlockReleased) {
                ++released;
                held.erase(it);
            } else if (code == kBlockMoved) {
                ++moved;
            }
            return;
        }
        // A move or release of a block this locker does not hold is counted, and the test demands
        // zero. That catches events sent twice, or sent after an unlock.
        if (code == kBlockMoved || code == kBlockReleased) ++unknown;
    }
    // A block already locked is left alone, so each locked block has exactly one entry. The test
    // relies on this when it compares the number of entries with the cache's own count.
    void Hold(KRN_Block** h) {
        if ((*h)->IsLocked()) return;
        (*h)->Lock(this);
        held.push_back(h);
    }
    // Unlocks before erasing: the entry is still needed to reach the block, and an event sent
    // during the unlock would still find its holder.
    void Drop(size_t i) {
        (*held[i])->Unlock();
        held.erase(held.begin() + static_cast<long>(i));
    }
    KRN_Cache& mCache;
    // Entries and not block addresses, because held blocks may be moved by compaction and the
    // entry follows them.
    std::vector<KRN_Block**> held;
    int released = 0, moved = 0, unknown = 0;
};

// A file beside the bytes it should hold. Each operation is applied to both, and bytes is the
// authority for contents and length.
struct ModelFile {
    KRN_File* file;
    std::vector<uint8_t> bytes;
    bool ciphered;
    bool disk;  // a KRN_FileWin
};

// The parameter is the random seed. Each seed works in its own directory.
class CacheModel : public testing::TestWithParam<uint32_t> {
protected:
    void SetUp() override {
        // The process id and the seed in the name keep test processes running side by side from
        // sharing files.
        dir = std::filesystem::temp_directory_path() /
              ("krn_cache_model_" + std::to_string(::getpid()) + "_" + std::to_string(GetParam()));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::filesystem::path dir;
};

TEST_P(CacheModel, RandomOperationsAgreeWithByteModels) {
    KRN_Cache cache(102400);
    // Declared after the cache, so the files are destroyed first and the cache still exists while
    // they let go of their blocks.
    std::vector<std::unique_ptr<KRN_File>> owned;
    std::vector<ModelFile> files;
    for (int i = 0; i < 3; ++i) {
        const std::string path = (dir / ("f" + std::to_string(i))).string();
        auto* f = new KRN_FileWin(path.c_str());
        f->SetCache(&cache);
        f->Create();
        f->Open();
        owned.emplace_back(f);
        files.push_back({f, {}, false, true});
    }
    // The ciphered file writes a record of a side file in the same cache on
    // each physical write, as a logical file updates its host's tables.
    auto* side = new MemFile(&cache);
    auto* ciphered = new MemFile(&cache, true);
    owned.emplace_back(ciphered);
    owned.emplace_back(side);
    files.push_back({ciphered, {}, true, false});
    // The side file has to stay last: the hook takes it as the back of the list, and the random
    // choice of a file leaves out the last entry.
    files.push_back({side, {}, false, false});
    std::mt19937 rng(GetParam());
    // Both bounds are included. The hook draws from the same generator during physical writes, so
    // a change in when the cache writes also changes every later operation of a seed.
    auto uniform = [&](uint64_t lo, uint64_t hi) {
        return std::uniform_int_distribution<uint64_t>(lo, hi)(rng);
    };
    // A reference into the vector, valid because nothing is added to it after this.
    ModelFile& sideModel = files.back();
    // Runs inside the cache's own writing of a block and calls Write on the same cache, so making
    // room can start again while it is already under way. Code that keeps a block pointer across a
    // physical write would be caught here.
    ciphered->onWrite = [&] {
        uint8_t record[24];
        for (uint8_t& b : record) b = static_cast<uint8_t>(rng());
        const uint64_t at = uniform(0, sideModel.bytes.size());
        cache.Write(side, at, sizeof record, record);
        // The record may start at the very end at most, so the side file grows without gaps. Its
        // length is set by hand because the write goes to the cache and not through the file.
        if (at + sizeof record > sideModel.bytes.size()) {
            sideModel.bytes.resize(at + sizeof record, 0);
            side->SetLengthField(sideModel.bytes.size());
        }
        std::memcpy(sideModel.bytes.data() + at, record, sizeof record);
    };
    ModelLocker locker(cache);
    // Runs on each way out, including a failed ASSERT. It is declared after the locker and the
    // files, so it is destroyed before them: no block stays locked by a dead locker, and a late
    // physical write cannot call a hook whose model is gone.
    struct Cleanup {
        ModelLocker& l;
        MemFile* c;
        ~Cleanup() {
            while (!l.held.empty()) l.Drop(0);
            c->onWrite = nullptr;
        }
    } cleanup{locker, ciphered};
    // About two and a half times the cache, so a single long file is enough to force evictions.
    const uint64_t maxLength = 260000;

    // Reads the file from start to end through the cache, so changed blocks, evicted ones and
    // bytes not loaded yet have to fit together. A failed ASSERT leaves only this lambda, not the
    // test.
    auto checkWhole = [&](ModelFile& m, const char* when) {
        std::vector<uint8_t> got(m.bytes.size());
        ASSERT_EQ(m.file->GetFileLength(), m.bytes.size()) << when;
        if (!got.empty()) {
            ASSERT_EQ(cache.Read(m.file, 0, static_cast<uint32_t>(got.size()), got.data()),
                      got.size())
                << when;
            for (size_t i = 0; i < got.size(); ++i)
                ASSERT_EQ(got[i], m.bytes[i]) << when << " at " << i;
        }
    };

    const int steps = 4000;
    // Outside the try, so the handler can still say which step threw.
    int step = 0;
    std::string what;
    try {
        for (; step < steps; ++step) {
            ModelFile& m =
                files[uniform(0, files.size() - 2)];  // the side file is written only by the hook
            KRN_File* f = m.file;
            const uint64_t len = m.bytes.size();
            const int op = static_cast<int>(uniform(0, 99));
            // Holds the bare operation number until the operation is done and then its name, so a
            // number in an error message means that the operation itself threw.
            what = std::to_string(op);
            if (op < 30) {  // Write
                // One write in four to a plain file may start up to 5000 bytes past its end. The
                // ciphered file is written only from within its length.
                const uint64_t pos = (m.ciphered || len == 0 || uniform(0, 3))
                                         ? uniform(0, len)
                                         : len + uniform(0, 5000);
                // One write in five may run up to 40000 bytes, several times the block size the
                // cache allows itself, so it is spread over more than one block.
                const uint32_t n = static_cast<uint32_t>(uniform(1, uniform(0, 4) ? 3000 : 40000));
                // Skips the rest of the step, its checks included; nothing has changed yet.
                if (pos + n > maxLength) continue;
                std::vector<uint8_t> data(n);
                // Makes roughly one byte in sixteen a 13, so that ReadLine finds line ends within
                // its 500 bytes.
                for (uint8_t& b : data)
                    b = static_cast<uint8_t>(uniform(0, 255) % 16 == 0 ? 13 : uniform(0, 255));
                f->SetPosition(pos);
                ASSERT_EQ(f->Write(data.data(), n), n);
                // Filling with zeros also covers the gap of a write that began past the end: those
                // bytes must read as zero.
                if (pos + n > m.bytes.size()) m.bytes.resize(pos + n, 0);
                std::memcpy(m.bytes.data() + pos, data.data(), n);
                what = "write";
            } else if (op < 50) {  // Read
                const uint64_t pos = uniform(0, len);
                const uint32_t n = static_cast<uint32_t>(uniform(0, 6000));
                // One byte more than asked for, with a known value, to show a read that stores
                // past its count.
                std::vector<uint8_t> got(n + 1, 0xEE);
                f->SetPosition(pos);
                // A read reaching past the end is refused as a whole: it throws and the position
                // stays where it was. Reading exactly up to the end is allowed.
                if (pos + n > len) {
                    EXPECT_THROW(f->Read(got.data(), n), xKRN_Exception);
                    ASSERT_EQ(f->GetPosition(), pos);
                } else {
                    f->Read(got.data(), n);
                    ASSERT_EQ(0, std::memcmp(got.data(), m.bytes.data() + pos, n))
                        << "read " << step;
                    ASSERT_EQ(f->GetPosition(), pos + n);
                }
                ASSERT_EQ(got[n], 0xEE);
                what = "read";
            } else if (op < 60) {  // ReadLine
                const uint64_t pos = uniform(0, len);
                const uint32_t n = static_cast<uint32_t>(uniform(1, 500));
                const uint8_t stop = uniform(0, 1) ? kCarriageReturn : 7;
                std::vector<uint8_t> got(n + 1, 0xEE);
                f->SetPosition(pos);
                const uint32_t r = f->ReadLine(got.data(), n, stop);
                // Expected from the model.
                uint64_t p = pos;
                uint32_t stored = 0;
                // The stop byte is stored and counted. After a carriage return a line feed is
                // consumed with it even when the buffer is full, so the position can move one byte
                // further than what was stored.
                while (stored < n && p < len) {
                    const uint8_t c = m.bytes[p++];
                    ++stored;
                    if (c == stop) {
                        if (stop == kCarriageReturn && p < len && m.bytes[p] == kLineFeed) {
                            if (stored < n) ++stored;
                            ++p;
                        }
                        break;
                    }
                }
                ASSERT_EQ(f->GetPosition(), p) << "readline " << step;
                // The line feed is not counted in the return value. For "ab", 13, 10 with room for
                // 10, four bytes are stored and 3 is returned. With room for 3, three are stored,
                // the position moves by four, and the first branch gives 3. A line feed that
                // merely ends a full buffer is left out of the count too.
                const uint32_t expectReturn =
                    (p - pos > n) ? n
                                  : (stored && got[stored - 1] == kLineFeed ? stored - 1 : stored);
                ASSERT_EQ(r, expectReturn);
                if (stored) {
                    ASSERT_EQ(0, std::memcmp(got.data(), m.bytes.data() + pos, stored));
                }
                ASSERT_EQ(got[n], 0xEE) << "ReadLine stored past its count";
                what = "readline";
            } else if (op < 67) {  // ZeroFill
                const uint64_t pos = uniform(0, len + 10);
                // One time in four the count is 0, which means up to the end of the file.
                const uint64_t n = uniform(0, 3) ? uniform(1, 9000) : 0;
                f->ZeroFill(pos, n);
                // Zero filling does not lengthen the file: a stretch passing the end is cut there,
                // and a start past the end changes nothing.
                if (len && pos <= len) {
                    const uint64_t end = (n == 0 || pos + n > len) ? len : pos + n;
                    std::fill(m.bytes.begin() + static_cast<long>(pos),
                              m.bytes.begin() + static_cast<long>(end), 0);
                }
                what = "zerofill";
            } else if (op < 74) {  // SetLength
                // Two times in three the file is cut, which has to drop or shorten blocks that may
                // be dirty or locked. Growing must show zeros, even where older, longer contents
                // once stood.
                const uint64_t newLength =
                    uniform(0, 2) ? uniform(0, len) : uniform(len, len + 20000);
                if (newLength > maxLength) continue;
                f->SetLength(newLength);
                m.bytes.resize(newLength, 0);
                what = "setlength";
            } else if (op < 78) {
                f->SetWriteThrough(!f->IsWriteThrough());
                what = "writethrough";
            } else if (op < 81) {
                f->Flush();
                what = "flush";
            } else if (op < 83) {
                cache.FlushAll();
                what = "flushall";
            } else if (op < 93) {  // lock a range like a page
                if (len < 16) continue;
                const uint64_t pos = uniform(0, len - 1);
                // Cut to the file's end, so that each byte of the range exists in the model.
                const uint32_t n =
                    static_cast<uint32_t>(std::min<uint64_t>(uniform(1, 4096), len - pos));
                KRN_Block** h = uniform(0, 1) ? cache.GetRangeBlock(f, pos, n, uniform(0, 1))
                                              : cache.GetFreshRangeBlock(f, pos, n);
                KRN_Block* b = *h;
                ASSERT_LE(b->GetPosition(), pos);
                ASSERT_GE(b->GetPosition() + b->GetCapacity(), pos + n);
                ASSERT_EQ(0, std::memcmp(b->GetData() + (pos - b->GetPosition()),
                                         m.bytes.data() + pos, n))
                    << "range " << step;
                // Locked before the page is changed, as an owner of the page would do. No cache
                // call between here and the write can move the block, so the plain pointer stays
                // good.
                locker.Hold(h);
                if (uniform(0, 1)) {  // write straight into the page
                    const uint32_t k = static_cast<uint32_t>(uniform(1, n));
                    for (uint32_t i = 0; i < k; ++i)
                        b->GetData()[pos - b->GetPosition() + i] = static_cast<uint8_t>(step + i);
                    // The cache cannot see bytes stored straight into a block. Without this call
                    // the change would be lost when the block is let go.
                    cache.MarkDirty(h, pos, k);
                    for (uint32_t i = 0; i < k; ++i)
                        m.bytes[pos + i] = static_cast<uint8_t>(step + i);
                }
                what = "range";
            } else if (op < 96) {
                if (!locker.held.empty()) locker.Drop(uniform(0, locker.held.size() - 1));
                what = "unlock";
            } else if (op < 97) {
                // Every block locked: the next room made halves the read-ahead.
                std::vector<KRN_Block**> all;
                // The entries are gathered from the files' own lists, the side file's included.
                // Hold then skips those already locked.
                for (ModelFile& mf : files)
                    for (KRN_Block** h = mf.file->GetBlocksHead(); h; h = (*h)->GetFileNext())
                        all.push_back(h);
                for (KRN_Block** h : all) locker.Hold(h);
                what = "lockall";
            } else {
                checkWhole(m, "whole");
                what = "whole";
            }
            const char* broken = cache.CheckInvariants();
            if (broken) {
                // On a broken invariant, prints each file's blocks as position, capacity and valid
                // bytes, since the message alone does not show the layout.
                for (ModelFile& mf : files) {
                    fprintf(stderr, "file %p len %llu:", (void*)mf.file,
                            (unsigned long long)mf.file->GetFileLength());
                    for (KRN_Block** h = mf.file->GetBlocksHead(); h; h = (*h)->GetFileNext())
                        fprintf(stderr, " [%llu+%u v%u]", (unsigned long long)(*h)->GetPosition(),
                                (*h)->GetCapacity(), (*h)->GetValid());
                    fprintf(stderr, "\n");
                }
            }
            ASSERT_EQ(broken, nullptr) << "step " << step << " " << what << ": " << broken;
            ASSERT_EQ(locker.unknown, 0);
            // Catches a lock the cache forgot without a release event, as well as one it still
            // counts after the locker let go.
            ASSERT_EQ(cache.GetLockedCount(), locker.held.size());
            for (KRN_Block** h : locker.held) ASSERT_TRUE((*h)->IsLocked());
        }
    } catch (const xKRN_Exception& e) {
        FAIL() << "error " << e.GetCode() << " at step " << step << " op " << what;
    }
    for (ModelFile& m : files) checkWhole(m, "end");
    // These three show that the run reached the hard cases: a locked block given up, a locked
    // block moved, the read-ahead halved. Changing the step count or the operation weights can
    // make them fail with the cache still correct.
    EXPECT_GT(locker.released, 0);
    EXPECT_GT(locker.moved, 0);
    EXPECT_LT(cache.GetReadAhead(), kMainReadAhead);

    cache.FlushAll();
    for (ModelFile& m : files) {
        std::vector<uint8_t> disk;
        if (m.disk) {
            auto* fw = static_cast<KRN_FileWin*>(m.file);
            // Read with a plain stream, past the cache, so only what the flush put into the file
            // counts.
            std::ifstream in(fw->GetPath().CStr(), std::ios::binary);
            disk.assign(std::istreambuf_iterator<char>(in), {});
            // Ciphered whole units may pass the end; plain files end where the model does.
            ASSERT_EQ(disk.size(), m.bytes.size());
        } else {
            // The stored bytes with the cipher removed, which makes them comparable with the
            // model.
            disk = static_cast<MemFile*>(m.file)->Plain();
        }
        ASSERT_EQ(disk.size(), m.bytes.size());
        for (size_t i = 0; i < disk.size(); ++i)
            ASSERT_EQ(disk[i], m.bytes[i]) << "disk of file " << (&m - files.data()) << " at " << i;
    }
    for (ModelFile& m : files)
        if (m.disk) m.file->Close();
}

INSTANTIATE_TEST_SUITE_P(Seeds, CacheModel, testing::Values(20261227u, 7u, 39u));

// --- writes over bytes not cached ------------------------------------------------

struct UnreadWriteCase {
    const char* name;
    uint64_t position;
    uint32_t count;
    bool ciphered;
};
void PrintTo(const UnreadWriteCase& c, std::ostream* os) {
    *os << c.name;
}

class UnreadWrite : public testing::TestWithParam<UnreadWriteCase> {};

// A write into a stretch of the file that no block holds reads only the
// units it covers in part: every byte of a unit it covers whole is replaced.
// The block keeps the read-ahead size, and the units nobody wrote are read
// when first needed, so the file and every read show the same bytes.
TEST_P(UnreadWrite, ReadsExactlyTheUnitsItCoversInPart) {
    // Writes once into an empty cache and compares the log of physical reads with the list worked
    // out from the write's borders. Then it reads everything back and flushes, to show that the
    // units left unread are filled in correctly later.
    const UnreadWriteCase& c = GetParam();
    // No multiple of 1024: the last unit starts at 199680 and holds only 320 bytes, which the
    // cases across the end depend on.
    constexpr uint64_t kLength = 200000;
    KRN_Cache cache(1 << 20);
    MemFile file(&cache, c.ciphered);
    std::vector<uint8_t> model(kLength);
    for (size_t i = 0; i < model.size(); ++i) model[i] = uint8_t(i * 7 + i / 1000);
    if (c.ciphered) {
        // Stored enciphered: write it through the cache, then forget the blocks.
        cache.Write(&file, 0, kLength, model.data());
        cache.FlushAll();
        // The blocks have to go, or the write under test would find its units cached and read
        // nothing.
        cache.Reset();
    } else {
        file.SetContents(model);
    }
    // Drops what the preparation logged, so that only reads caused by the write are compared.
    file.readLog.clear();

    std::vector<uint8_t> data(c.count);
    for (uint32_t i = 0; i < c.count; ++i) data[i] = uint8_t(0xA0 + i);
    ASSERT_EQ(cache.Write(&file, c.position, c.count, data.data()), c.count);
    // Grows only for the cases across the end, from 200000 to 200500 bytes.
    model.resize(std::max<size_t>(model.size(), c.position + c.count));
    std::copy(data.begin(), data.end(), model.begin() + static_cast<ptrdiff_t>(c.position));

    // The units the write covers in part, each read on its own (a ciphered
    // file reads whole units).
    std::vector<cachetest::PhysicalWrite> expected;
    const uint64_t end = c.position + c.count;
    for (uint64_t u = c.position / kCacheUnit * kCacheUnit; u < end; u += kCacheUnit) {
        // A write of 2000 bytes at 8000 ends at 10000. Unit 7168 is covered from 8000 on and unit
        // 9216 up to 10000, so both are read; 8192 to 9215 is covered whole and is not.
        const bool whole = u >= c.position && u + kCacheUnit <= end;
        if (whole || u >= kLength) continue;
        // A plain file reads only what is stored: for the write at 199500 the unit at 198656 gives
        // 1024 bytes and the one at 199680 just 320. The ciphered file asks for 1024 both times.
        const uint64_t stop = std::min<uint64_t>(u + kCacheUnit, kLength);
        expected.push_back({u, static_cast<uint32_t>(c.ciphered ? kCacheUnit : stop - u)});
    }
    EXPECT_EQ(file.readLog, expected);
    EXPECT_EQ(cache.CheckInvariants(), nullptr);
    // Sequential writes keep large blocks: the block is the read-ahead.
    KRN_Block** h = file.GetCurrentBlock();
    ASSERT_NE(h, nullptr);
    EXPECT_GE((*h)->GetCapacity(), std::min<uint32_t>(kMainReadAhead, cache.GetFreshLimit()));

    // Reads of the rest of the block, then the whole file, agree with the model.
    std::vector<uint8_t> back(model.size());
    // Forces the units skipped by the write to be read now, around the new bytes and without
    // overwriting them.
    ASSERT_EQ(cache.Read(&file, 0, static_cast<uint32_t>(back.size()), back.data()), back.size());
    EXPECT_EQ(back, model);
    cache.FlushAll();
    EXPECT_EQ(file.Plain(), model);
    EXPECT_EQ(cache.CheckInvariants(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnreadWrite,
    testing::Values(UnreadWriteCase{"one_whole_unit", 8192, 1024, false},
                    UnreadWriteCase{"four_whole_units", 8192, 4096, false},
                    UnreadWriteCase{"inside_one_unit", 8200, 100, false},
                    UnreadWriteCase{"two_partial_ends_one_whole", 8000, 2000, false},
                    UnreadWriteCase{"whole_then_partial", 8192, 1500, false},
                    UnreadWriteCase{"two_partial_neighbours", 8000, 400, false},
                    UnreadWriteCase{"across_the_file_end", 199500, 1000, false},
                    UnreadWriteCase{"ciphered_whole", 8192, 2048, true},
                    UnreadWriteCase{"ciphered_partial_ends", 8000, 2000, true},
                    UnreadWriteCase{"ciphered_across_the_end", 199500, 1000, true}),
    [](const testing::TestParamInfo<UnreadWriteCase>& info) { return info.param.name; });

// Two writes far apart in one block leave unread units between them, which
// hold the file's bytes. Inside the stored length the flush writes the two
// written stretches and reads nothing; across it the dirty range stays one
// write, which the file orders, and the units between are read for it.
struct GapFlushCase {
    const char* name;
    // The length below which the file already has its bytes stored. UINT64_MAX puts the whole test
    // inside it.
    uint64_t storedLength;
    // The expected logs of physical reads and writes, in order, each entry a position and a
    // length.
    std::vector<cachetest::PhysicalWrite> reads;
    std::vector<cachetest::PhysicalWrite> writes;
};
void PrintTo(const GapFlushCase& c, std::ostream* os) {
    *os << c.name;
}

class GapFlush : public testing::TestWithParam<GapFlushCase> {};

TEST_P(GapFlush, WritesAroundOrReadsTheUnwrittenUnits) {
    const GapFlushCase& c = GetParam();
    KRN_Cache cache(1 << 20);
    MemFile file(&cache);
    std::vector<uint8_t> model(100000);
    for (size_t i = 0; i < model.size(); ++i) model[i] = uint8_t(i * 13);
    file.SetContents(model);
    file.storedLength = c.storedLength;
    std::vector<uint8_t> unit(kCacheUnit, 0x5A);
    // Two whole units at 4096 and 14336, with nine unwritten ones between. Both fall in the one
    // block made for the first write, whose dirty stretch then runs over all eleven.
    cache.Write(&file, 4096, kCacheUnit, unit.data());
    cache.Write(&file, 4096 + 10 * kCacheUnit, kCacheUnit, unit.data());
    // Both writes cover their units whole, so nothing has been read up to here and each logged
    // read comes from the flush.
    EXPECT_TRUE(file.readLog.empty());
    std::copy(unit.begin(), unit.end(), model.begin() + 4096);
    std::copy(unit.begin(), unit.end(), model.begin() + 4096 + 10 * kCacheUnit);
    cache.FlushAll();
    EXPECT_EQ(file.readLog, c.reads);
    EXPECT_EQ(file.writes, c.writes);
    // The same contents are expected either way: written around, the nine units keep their stored
    // bytes; written in one piece, they carry the bytes just read.
    EXPECT_EQ(file.storage, model);
    EXPECT_EQ(cache.CheckInvariants(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GapFlush,
    testing::Values(GapFlushCase{"inside_the_stored_length",
                                 UINT64_MAX,
                                 {},
                                 {{4096, kCacheUnit}, {4096 + 10 * kCacheUnit, kCacheUnit}}},
                    GapFlushCase{"across_the_stored_length",
                                 4096 + 5 * kCacheUnit,
                                 {{4096 + kCacheUnit, 9 * kCacheUnit}},
                                 {{4096, 11 * kCacheUnit}}}),
    [](const testing::TestParamInfo<GapFlushCase>& info) { return info.param.name; });

// --- eviction with many locked blocks ---------------------------------------------

// Blocks are looked up, locked and unlocked at random, most of them locked;
// the victim is always the first unlocked block from the old end of a model
// of the recency list.
TEST(KrnCache, VictimIsTheFirstUnlockedBlockFromTheOldEnd) {
    // Fewer units than the 400 blocks the cache has room for, so it does not evict on its own.
    // Blocks leave only through the Free below, and the model of the recency list stays exact.
    constexpr uint32_t kUnits = 300;
    KRN_Cache cache(400 * kMinBlockSize + kRoomMargin);
    RecordingLocker locker;  // outlives the file, which drops its blocks
    MemFile file(&cache);
    file.SetContents(std::vector<uint8_t>(kUnits * kCacheUnit, 3));
    std::mt19937 rng(20261227);
    std::vector<KRN_Block**> recency;  // newest first
    // Moves the entry to the front or adds it there, as a look-up does in the cache. Locking and
    // unlocking do not touch the order.
    auto touch = [&](KRN_Block** h) {
        recency.erase(std::remove(recency.begin(), recency.end(), h), recency.end());
        recency.insert(recency.begin(), h);
    };
    for (int step = 0; step < 6000; ++step) {
        SCOPED_TRACE(step);
        const uint32_t op = rng() % 100;
        if (op < 60) {
            const uint64_t position = (rng() % kUnits) * kCacheUnit;
            touch(cache.GetBlock(&file, position, kCacheUnit, false));
        } else if (op < 90 && !recency.empty()) {
            KRN_Block** h = recency[rng() % recency.size()];
            // Nine in ten locked.
            if (rng() % 10)
                (*h)->Lock(&locker);
            else
                (*h)->Unlock();
        } else if (!recency.empty()) {
            // Worked out by a plain walk from the old end and null when every block is locked.
            // FindPurgeable has to agree in both cases.
            KRN_Block** expected = nullptr;
            for (auto it = recency.rbegin(); it != recency.rend() && !expected; ++it)
                if (!(**it)->IsLocked()) expected = *it;
            ASSERT_EQ(cache.FindPurgeable(), expected);
            if (expected != nullptr) {
                cache.Free(expected);
                recency.erase(std::find(recency.begin(), recency.end(), expected));
            }
        }
        ASSERT_EQ(cache.GetHandleCount(), recency.size());
        if (step % 50 == 0) {
            ASSERT_EQ(cache.CheckInvariants(), nullptr);
        }
    }
    // Shows that the search really had to pass over many locked blocks; with few of them the
    // oldest block would nearly always be the answer.
    EXPECT_GT(cache.GetLockedCount(), cache.GetHandleCount() / 2);
    EXPECT_EQ(cache.CheckInvariants(), nullptr);
}

// --- reset ---------------------------------------------------------------------------

// A flush opens its file, and opening reads through the cache (a page
// file's header, an embedded file's host tables), which may evict the very
// block the flush was about to write. The walk must not stand on that block
// across the open; the checker, run inside the open, sees a walk holding a
// block that went.
TEST(KrnCache, FlushWhoseOpenEvictsItsBlocksWritesEachOnce) {
    // Room for six of the smallest blocks: the sixteen reads of the other file during the open are
    // certain to push out both blocks of this one.
    KRN_Cache cache(6 * kMinBlockSize + kRoomMargin);
    MemFile file(&cache), host(&cache);
    host.SetContents(std::vector<uint8_t>(16 * kCacheUnit, 0x33));
    std::vector<uint8_t> model(2 * kCacheUnit);
    for (size_t i = 0; i < model.size(); ++i) model[i] = uint8_t(i * 7 + 1);
    cache.Write(&file, 0, kCacheUnit, model.data());
    // Four units from the first, so the two writes make separate blocks and the flush has a second
    // one to go on to.
    cache.Write(&file, 4 * kCacheUnit, kCacheUnit, model.data() + kCacheUnit);
    ASSERT_EQ(file.GetBlockCount(), 2u);
    const char* midFlush = nullptr;
    bool evicting = false;
    file.onOpen = [&]() {
        if (evicting) return;  // the evicted blocks' own writes open it too
        evicting = true;
        for (uint32_t u = 0; u < 16; ++u) cache.GetBlock(&host, u * kCacheUnit, kCacheUnit, false);
        // Keeps the first complaint only, so a later open cannot replace it.
        if (!midFlush) midFlush = cache.CheckInvariants();
        // Entries left empty, as a page file's header read leaves them.
        cache.DropFileBlocks(&host);
        evicting = false;
    };
    cache.FlushFileBlocks(&file);
    EXPECT_EQ(midFlush, nullptr);
    EXPECT_EQ(file.GetBlockCount(), 0u) << "the open evicted both blocks";
    // Each block appears once: evicted and written during the open, it must not be written again
    // by the flush that had set out to write it.
    const std::vector<cachetest::PhysicalWrite> writes{{0, kCacheUnit},
                                                       {4 * kCacheUnit, kCacheUnit}};
    EXPECT_EQ(file.writes, writes);
    // Five units, because the second block starts at unit 4; units 1 to 3 were not written.
    ASSERT_EQ(file.storage.size(), 5 * kCacheUnit);
    EXPECT_TRUE(std::equal(model.begin(), model.begin() + kCacheUnit, file.storage.begin()));
    EXPECT_TRUE(
        std::equal(model.begin() + kCacheUnit, model.end(), file.storage.begin() + 4 * kCacheUnit));
    EXPECT_EQ(cache.CheckInvariants(), nullptr);
}

// A large cache torn down in one call, with blocks linked in three unrelated orders: by address,
// by file position and by recency. One in three is locked, and each locked one must get its
// release event.
TEST(KrnCache, ResetFreesSixtyThousandBlocksInRandomRecencyOrder) {
    constexpr uint32_t kBlocks = 60000;
    KRN_Cache cache(kBlocks * kMinBlockSize + kRoomMargin);
    RecordingLocker locker;
    MemFile file(&cache);  // empty: blocks past its end are not read
    std::vector<uint64_t> units(kBlocks);
    for (uint32_t i = 0; i < kBlocks; ++i) units[i] = i;
    std::mt19937 rng(7);
    std::shuffle(units.begin(), units.end(), rng);
    for (uint64_t u : units) cache.GetBlock(&file, u * kCacheUnit, kCacheUnit, false);
    // A second shuffle, so the order of last use has nothing to do with the order in which the
    // blocks were made.
    std::shuffle(units.begin(), units.end(), rng);
    for (uint32_t i = 0; i < kBlocks; ++i) {
        KRN_Block** h = cache.GetBlock(&file, units[i] * kCacheUnit, kCacheUnit, false);
        if (i % 3 == 0) (*h)->Lock(&locker);
    }
    ASSERT_EQ(cache.GetHandleCount(), kBlocks);
    ASSERT_EQ(cache.CheckInvariants(), nullptr);
    cache.Reset();
    EXPECT_EQ(cache.GetHandleCount(), 0u);
    EXPECT_EQ(cache.GetUsed(), 0u);
    EXPECT_EQ(cache.GetLastBlock(), nullptr);
    EXPECT_EQ(cache.GetOldest(), nullptr);
    EXPECT_EQ(file.GetBlockCount(), 0u);
    size_t released = 0;
    for (const cachetest::Event& e : locker.events) released += e.code == kBlockReleased;
    // Locks fall on i = 0, 3, 6 and so on, which is 60000 / 3 rounded up, or 20000. Unlocked
    // blocks send no event.
    EXPECT_EQ(released, (kBlocks + 2) / 3);
    EXPECT_EQ(cache.CheckInvariants(), nullptr);
}

// --- files written first ---------------------------------------------------------

// However a block of a file with a written-first link reaches the disk, the
// linked file's dirty blocks are on the disk before it: at its first write
// the linked file holds its model's bytes and nothing of it is dirty.
struct WrittenFirstCase {
    const char* name;
    bool refsNewest;  // the dependent file was written last
    // One way for the dependent file's dirty block to reach the disk. The cases differ only in
    // this and in the order of the writes.
    std::function<void(KRN_Cache&, MemFile& refs, MemFile& other)> write;
};

class WrittenFirst : public testing::TestWithParam<WrittenFirstCase> {};

void PrintTo(const WrittenFirstCase& c, std::ostream* os) {
    *os << c.name;
}

// Walks the file's own list of blocks and adds one for each that has changes not yet on the disk.
uint32_t DirtyBlocksOf(const KRN_File& file) {
    uint32_t n = 0;
    for (KRN_Block** h = file.GetBlocksHead(); h; h = (*h)->GetFileNext()) n += (*h)->IsDirty();
    return n;
}

TEST_P(WrittenFirst, TheLinkedFileIsOnTheDiskBeforeAnyBlockOfTheFile) {
    const WrittenFirstCase& c = GetParam();
    KRN_Cache cache(12 * kMinBlockSize + kRoomMargin);
    // With a read-ahead of one unit no write makes a block larger than that, so the three units
    // written to the linked file stay three separate blocks.
    cache.SetReadAhead(kCacheUnit);
    MemFile chains(&cache), refs(&cache), other(&cache);
    other.SetContents(std::vector<uint8_t>(32 * kCacheUnit, 0x5A));
    refs.SetWrittenFirst(&chains);
    ASSERT_EQ(refs.GetWrittenFirst(), &chains);
    std::vector<uint8_t> model(6 * kCacheUnit);
    for (size_t i = 0; i < model.size(); ++i) model[i] = uint8_t(i * 13 + 5);
    const uint8_t ref[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    auto writeChains = [&] {
        // Apart, so that each unit is a block of its own.
        for (uint32_t u = 0; u < 6; u += 2)
            cache.Write(&chains, u * kCacheUnit, kCacheUnit, model.data() + u * kCacheUnit);
    };
    // The order of the writes sets the order of recency. With the dependent file written last, a
    // walk from the newest block meets it first and has to hold it back; written first, it is the
    // oldest and the first to be evicted.
    if (c.refsNewest) writeChains();
    cache.Write(&refs, 0, sizeof ref, ref);
    if (!c.refsNewest) writeChains();
    // If nothing were dirty here, the hook's check for no dirty blocks would pass without showing
    // anything.
    ASSERT_GT(DirtyBlocksOf(chains), 0u);
    int refWrites = 0;
    refs.onWrite = [&] {
        // Only the first write is checked; later ones are counted, and the count must end at one.
        if (refWrites++) return;
        EXPECT_EQ(DirtyBlocksOf(chains), 0u);
        // Units 0, 2 and 4 are written, so the storage has to reach the end of unit 4 before they
        // can be compared.
        ASSERT_GE(chains.storage.size(), 5 * kCacheUnit);
        for (uint32_t u = 0; u < 6; u += 2)
            EXPECT_TRUE(std::equal(model.begin() + u * kCacheUnit, model.begin() + (u + 1) * kCacheUnit,
                                   chains.storage.begin() + u * kCacheUnit))
                << "unit " << u;
    };
    c.write(cache, refs, other);
    EXPECT_EQ(refWrites, 1);
    EXPECT_TRUE(std::equal(ref, ref + sizeof ref, refs.storage.begin()));
    EXPECT_EQ(cache.CheckInvariants(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, WrittenFirst,
    testing::Values(
        WrittenFirstCase{"FlushOfTheFile", false,
                         [](KRN_Cache& cache, MemFile& refs, MemFile&) { cache.FlushFileBlocks(&refs); }},
        WrittenFirstCase{"FlushOfARange", false,
                         [](KRN_Cache& cache, MemFile& refs, MemFile&) {
                             cache.FlushFileRange(&refs, 0, kCacheUnit);
                         }},
        WrittenFirstCase{"FlushOfTheCacheNewestFirst", true,
                         [](KRN_Cache& cache, MemFile&, MemFile&) { cache.FlushAll(); }},
        // The reference block is the oldest: reads of another file evict it
        // first.
        WrittenFirstCase{"Eviction", false,
                         [](KRN_Cache& cache, MemFile& refs, MemFile& other) {
                             // Stops at the first write of the dependent file. Four of the twelve
                             // blocks are in use, so these single-unit reads first take the free
                             // room and then evict.
                             uint8_t byte = 0;
                             for (uint32_t u = 0; u < 32 && refs.writes.empty(); ++u)
                                 cache.Read(&other, u * kCacheUnit, 1, &byte);
                         }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KrnCache, AWrittenFirstLinkGoesWithEitherFileAndIsOneEachWay) {
    KRN_Cache cache(12 * kMinBlockSize + kRoomMargin);
    const uint8_t byte = 7;
    // Held by pointers so that the dependent file can be destroyed in the middle of the test,
    // while the linked one lives on.
    auto refs = std::make_unique<MemFile>(&cache);
    auto second = std::make_unique<MemFile>(&cache);
    {
        MemFile chains(&cache);
        refs->SetWrittenFirst(&chains);
        // A second link to the same file takes it from the first.
        second->SetWrittenFirst(&chains);
        EXPECT_EQ(refs->GetWrittenFirst(), nullptr);
        EXPECT_EQ(second->GetWrittenFirst(), &chains);
        // Linking again moves the link back: a file can be the written-first one of a single other
        // file at a time, and the latest call wins.
        refs->SetWrittenFirst(&chains);
        EXPECT_EQ(second->GetWrittenFirst(), nullptr);
        // Leaves a dirty block in the linked file as it goes out of scope, so its end has to deal
        // with the block and the link together.
        cache.Write(&chains, 0, 1, &byte);
    }
    // The linked file went: the dependent one writes alone.
    EXPECT_EQ(refs->GetWrittenFirst(), nullptr);
    // Flushing the dependent file now must not reach for the file that is gone; its one block is
    // written and nothing else.
    cache.Write(refs.get(), 0, 1, &byte);
    cache.FlushFileBlocks(refs.get());
    EXPECT_EQ(refs->writes.size(), 1u);
    {
        MemFile chains(&cache);
        refs->SetWrittenFirst(&chains);
        // The dependent file goes first: the linked one outlives it unharmed.
        refs.reset();
        // The linked file is used after its partner is gone, to show that it keeps no way back to
        // it.
        cache.Write(&chains, 0, 1, &byte);
        cache.FlushFileBlocks(&chains);
        EXPECT_EQ(chains.writes.size(), 1u);
        // The place left by the destroyed partner is free again, so another file can take the
        // link.
        second->SetWrittenFirst(&chains);
        EXPECT_EQ(second->GetWrittenFirst(), &chains);
    }
    EXPECT_EQ(second->GetWrittenFirst(), nullptr);
    EXPECT_EQ(cache.CheckInvariants(), nullptr);
}

}  // namespace
