// The file base class: the positioned stream over the cache, end-of-file
// errors, ReadLine, ZeroFill, never-written bytes, ciphered loads, limits.
#include "kernel/KRN_File.h"

#include <gtest/gtest.h>

#include <string>

#include "KRN_CacheTestFiles.h"

using cachetest::MemFile;

namespace {

// Each test builds its own cache and a MemFile on top of it, so no state passes from one test to
// the next. Reads and writes go through the file at its current position, while the file's storage
// member shows which bytes have left the cache. Comparing the two tells cached data from stored
// data. Where a test must load from storage, it first calls FlushAll and then DropFileBlocks,
// since a read could otherwise be answered by blocks still in memory.
std::vector<uint8_t> Bytes(const std::string& s) {
    return {s.begin(), s.end()};
}

// Turns a raised xKRN_Exception into its code, with 0 for a normal return, so one expectation
// covers success and failure. Exceptions of other types pass through and fail the test.
int32_t CodeOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const xKRN_Exception& e) {
        return e.GetCode();
    }
    return 0;
}

TEST(KrnFile, ReadPastTheEndRaisesAndKeepsThePosition) {
    KRN_Cache cache(102400);
    MemFile file(&cache);
    file.SetContents(Bytes("0123456789"));
    struct Row {
        uint64_t position;
        uint32_t count;
        // Reading 4 bytes at 8 would need 12 of the 10 bytes, so it fails. A count of 0 is
        // accepted exactly at the end (10) but not beyond it (11).
        int32_t code;
    } rows[] = {{8, 4, -39}, {10, 0, 0}, {11, 0, -39}, {6, 4, 0}, {0, 10, 0}};
    for (const Row& r : rows) {
        uint8_t buffer[16];
        file.SetPosition(r.position);
        EXPECT_EQ(CodeOf([&] { file.Read(buffer, r.count); }), r.code) << r.position;
        // A failed read must leave the position where it was, with no advance over the bytes that
        // did exist.
        EXPECT_EQ(file.GetPosition(), r.position + (r.code ? 0 : r.count)) << r.position;
    }
}

TEST(KrnFile, WriteLengthensTheFileBeforeAnythingIsStored) {
    KRN_Cache cache(102400);
    MemFile file(&cache);
    const uint8_t ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // The position may lie beyond the end of an empty file; the write at 100 then sets the length
    // to 100 + 10.
    file.SetPosition(100);
    EXPECT_EQ(file.Write(ten, 10), 10u);
    EXPECT_EQ(file.GetFileLength(), 110u);
    EXPECT_EQ(file.GetPosition(), 110u);
    EXPECT_TRUE(file.storage.empty());
    // The 100 bytes never written read as zero.
    uint8_t back[110];
    file.SetPosition(0);
    file.Read(back, 110);
    EXPECT_EQ(std::count(back, back + 100, 0), 100);
    EXPECT_EQ(0, std::memcmp(back + 100, ten, 10));
}

TEST(KrnFile, BytesNeverWrittenBelowTheLengthReadAsZero) {
    // A block loaded while the file was short, then the file grows elsewhere:
    // the rest of the block is inside the file and must read as zero, without
    // a false end of file.
    KRN_Cache cache(102400);
    MemFile file(&cache);
    const std::vector<uint8_t> head(10, 0xAB);
    file.Write(head.data(), 10);
    uint8_t probe[1];
    file.SetPosition(0);
    file.Read(probe, 1);  // block [0, 1024) with 10 valid bytes
    file.SetPosition(5000);
    file.Write(head.data(), 10);
    // The first pass reads through whatever blocks the cache still holds, the second through
    // blocks loaded again from storage.
    for (bool cold : {false, true}) {
        if (cold) {
            // The flush comes before the drop so that storage holds the written bytes when the
            // read loads them again.
            cache.FlushAll();
            cache.DropFileBlocks(&file);
        }
        // The 0xEE filling shows up any byte that Read leaves untouched, which a zeroed buffer
        // would hide.
        std::vector<uint8_t> got(2000, 0xEE);
        file.SetPosition(0);
        ASSERT_EQ(CodeOf([&] { file.Read(got.data(), 2000); }), 0) << cold;
        EXPECT_EQ(std::count(got.begin(), got.begin() + 10, 0xAB), 10);
        EXPECT_EQ(std::count(got.begin() + 10, got.end(), 0), 1990) << cold;
    }
}

// In these cases the result counts the bytes taken but leaves out a line feed that ends the line,
// while the position moves over it too. For "ab\r\n" that gives a result of 3 and an advance of 4,
// whether the stop byte is 10 or 13.
struct LineCase {
    const char* name;
    std::string bytes;
    uint64_t position;
    uint8_t stop;
    uint32_t count;
    uint32_t result;
    uint32_t advance;
    std::string stored;
};

class ReadLine : public testing::TestWithParam<LineCase> {};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.name;
}

TEST_P(ReadLine, TakesUpToTheStopByteAndNeverStoresPastTheCount) {
    const LineCase& c = GetParam();
    KRN_Cache cache(102400);
    MemFile file(&cache);
    file.SetContents(Bytes(c.bytes));
    uint8_t b[1];
    file.Read(b, 1);  // the first unit is cached on its own

    // Four guard bytes follow the count; the loop at the end checks that they still hold 0xEE.
    std::vector<uint8_t> buffer(c.count + 4, 0xEE);
    file.SetPosition(c.position);
    EXPECT_EQ(file.ReadLine(buffer.data(), c.count, c.stop), c.result);
    EXPECT_EQ(file.GetPosition(), c.position + c.advance);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + static_cast<long>(c.stored.size())),
              c.stored);
    for (size_t i = c.count; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0xEE) << i;
}

// The 1023 leading bytes put the carriage return at offset 1023, the last of the first 1024-byte
// block, and the line feed at 1024. Reading from 1000 takes 23 letters and the carriage return,
// hence 24, and advances 25.
const std::string kBlockEdge = std::string(1023, 'x') + "\r\n" + std::string(1000, 'y');

// The names of the cases become parts of test names, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadLine,
    testing::Values(LineCase{"LineFeedStop", "ab\r\n", 0, 10, 10, 3, 4, "ab\r\n"},
                    LineCase{"CarriageReturnStopTakesTheLineFeed", "ab\r\nc", 0, 13, 10, 3, 4,
                             "ab\r\n"},
                    LineCase{"CarriageReturnFillingTheCountConsumesTheLineFeedUnstored", "ab\r\nc",
                             0, 13, 3, 3, 4, "ab\r"},
                    LineCase{"CarriageReturnAtTheEnd", "ab\r", 0, 13, 10, 3, 3, "ab\r"},
                    LineCase{"NoStopByte", "abc", 0, 10, 10, 3, 3, "abc"},
                    LineCase{"CountReachedFirst", "abcdef\n", 0, 10, 4, 4, 4, "abcd"},
                    LineCase{"AtTheEnd", "abc", 3, 10, 10, 0, 0, ""},
                    LineCase{"LineFeedAtTheStartOfTheNextBlock", kBlockEdge, 1000, 13, 100, 24, 25,
                             std::string(23, 'x') + "\r\n"}),
    [](const testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

TEST(KrnFile, ZeroFillZeroesInsideTheFileOnly) {
    struct Row {
        uint64_t position, length;
        // A length of 0 means up to the end of the file: the first row clears all 3000 bytes. A
        // stretch that runs over the end is cut there, so 2990 + 100 stops at 3000.
        uint64_t zeroFrom, zeroTo;  // expected zero stretch
    } rows[] = {{0, 0, 0, 3000},
                {100, 50, 100, 150},
                {2990, 100, 2990, 3000},
                {3001, 10, 0, 0},
                {3000, 0, 0, 0}};
    for (const Row& r : rows) {
        KRN_Cache cache(102400);
        MemFile file(&cache);
        file.SetContents(std::vector<uint8_t>(3000, 0x5A));
        file.ZeroFill(r.position, r.length);
        EXPECT_EQ(file.GetFileLength(), 3000u);
        std::vector<uint8_t> expect(3000, 0x5A);
        std::fill(expect.begin() + static_cast<long>(r.zeroFrom),
                  expect.begin() + static_cast<long>(r.zeroTo), 0);
        EXPECT_EQ(file.storage, expect) << r.position << "+" << r.length;  // flushed
    }
}

TEST(KrnFile, CipheredStretchWhoseLengthIsNotAMultipleOf8DeciphersWhole) {
    // None of the lengths divides by 8: 1500 leaves 4 bytes over, 1023 and 7 leave 7, and 2049
    // leaves 1.
    for (uint32_t length : {1500u, 1023u, 2049u, 7u}) {
        KRN_Cache cache(102400);
        MemFile file(&cache, true);
        std::vector<uint8_t> bytes(length);
        for (uint32_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(i * 13 + 1);
        file.Write(bytes.data(), length);
        cache.FlushAll();
        cache.DropFileBlocks(&file);
        // Storage grows in whole 1024-byte units, so 7 bytes take at least 1024, while the file's
        // own length must still bring back exactly 7.
        EXPECT_EQ(file.storage.size() % 1024, 0u);
        std::vector<uint8_t> back(length);
        file.SetPosition(0);
        file.Read(back.data(), length);
        EXPECT_EQ(back, bytes) << length;
        EXPECT_EQ(file.Plain(), bytes) << length;
    }
}

TEST(KrnFile, CacheLimitsAndBudget) {
    KRN_Cache cache(102400);
    MemFile file(&cache);
    // Starting from 1 proves that the call itself writes the zeros.
    uint64_t start = 1, end = 1;
    uint32_t budget = 1;
    file.GetCacheLimits(start, end, budget);
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(end, 0u);
    // The budget starts at a tenth of the cache's 102400 bytes. The limit of 200000 set next
    // doesn't raise it, but the later one of 4096 lowers it.
    EXPECT_EQ(budget, 10240u);
    file.SetCacheLimit(200000);
    file.SetReadWindow(4096, 90000);
    file.GetCacheLimits(start, end, budget);
    EXPECT_EQ(budget, 10240u);
    EXPECT_EQ(start, 4096u);
    EXPECT_EQ(end, 90000u);
    file.SetCacheLimit(4096);
    file.GetCacheLimits(start, end, budget);
    EXPECT_EQ(budget, 4096u);
    // Inside the window a block spans to the window's end within the budget.
    file.SetContents(std::vector<uint8_t>(100000, 3));
    uint8_t b[1];
    file.SetPosition(5000);
    file.Read(b, 1);
    EXPECT_EQ((*file.GetCurrentBlock())->GetPosition(), 4096u);
    // The capacity is the 4096-byte budget plus one 1024-byte unit, so the block ends at 9216, far
    // short of the window's end at 90000.
    EXPECT_EQ((*file.GetCurrentBlock())->GetCapacity(), 5120u);
}

TEST(KrnFile, WriteThroughStoresEveryWriteAtOnce) {
    KRN_Cache cache(102400);
    MemFile file(&cache);
    const uint8_t dirty[3] = {1, 2, 3};
    file.Write(dirty, 3);
    file.SetWriteThrough(true);  // flushes what was dirty
    EXPECT_EQ(file.storage, (std::vector<uint8_t>{1, 2, 3}));
    const uint8_t more[2] = {4, 5};
    // The position is still 3 after the mode change, so these bytes append, and they must reach
    // storage with no flush call.
    file.Write(more, 2);
    EXPECT_EQ(file.storage, (std::vector<uint8_t>{1, 2, 3, 4, 5}));
}

TEST(KrnFile, FileCloserClosesWhenAnExceptionLeavesTheScope) {
    KRN_Cache cache(102400);
    MemFile file(&cache);
    // The count is compared with its starting value, so the test doesn't rely on what a new
    // MemFile reports.
    const uint32_t before = file.GetOpenCount();
    try {
        file.Open();
        // Declared after Open, so the closer's destructor undoes that Open while the exception
        // unwinds the block.
        KRN_FileCloser closer(&file);
        KRN_Throw(300);
    } catch (const xKRN_Exception&) {
    }
    EXPECT_EQ(file.GetOpenCount(), before);
}

}  // namespace
