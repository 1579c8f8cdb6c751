// Tests of the small utilities: scanners (cursor placement included), the
// length-prefixed copy, the bounded sibling path and the OS questions.
#include "kernel/KRN_Utilities.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "kernel/KRN_Exception.h"

namespace {

std::string Bytes(const KRN_String& s) {
    return s.GetText() ? std::string(s.GetText(), s.GetLength()) : std::string();
}

TEST(KrnUtilities, ScanIdentifier) {
    struct Case {
        std::string text;
        const char* token;
        size_t cursorAfter;
    } cases[] = {
        {"  Name, x", "Name", 6},
        {"[First Name].x", "First Name", 12},
        {"a.b", "a", 1},
        {",x", "", 0},
        {"  ,x", "", 2},  // after the white space
        {"[abc", "abc", 4},
        {"[a,b(c)]x", "a,b(c)", 8},
        {"\t\r\nword", "word", 7},
        {"end", "end", 3},
        {std::string("ab\0cd", 5), "ab", 2},  // a zero byte ends the token
        {"x|y", "x", 1},
        {"id@host", "id", 2},
        {"", "", 0},
    };
    for (const Case& c : cases) {
        const char* cursor = c.text.data();
        const KRN_String token = KRN_ScanIdentifier(&cursor, c.text.data() + c.text.size());
        EXPECT_EQ(Bytes(token), c.token) << c.text;
        EXPECT_NE(token.GetText(), nullptr);
        EXPECT_EQ(static_cast<size_t>(cursor - c.text.data()), c.cursorAfter) << c.text;
    }

    // The end bounds the scan even where the bytes run on.
    const char text[] = "abcdef";
    const char* cursor = text;
    EXPECT_EQ(Bytes(KRN_ScanIdentifier(&cursor, text + 3)), "abc");
    EXPECT_EQ(cursor, text + 3);
    cursor = text;
    EXPECT_EQ(Bytes(KRN_ScanIdentifier(&cursor, text)), "");
}

TEST(KrnUtilities, ScanQuotedText) {
    struct Case {
        std::string text;
        const char* literal;
        size_t cursorAfter;
    } cases[] = {
        {"'it\\'s' rest", "it's", 7},
        {"'' rest", "", 2},
        {"'abc", "ab", 4},      // unterminated: the last byte is left out
        {"'a\\b'", "a\\b", 5},  // other backslashes stay
        {"'x'y'", "x", 3},
        {"'", "", 1},
    };
    for (const Case& c : cases) {
        const char* cursor = c.text.data();
        std::unique_ptr<KRN_String> literal(
            KRN_ScanQuotedText(&cursor, c.text.data() + c.text.size()));
        ASSERT_NE(literal, nullptr);
        EXPECT_EQ(Bytes(*literal), c.literal) << c.text;
        EXPECT_EQ(static_cast<size_t>(cursor - c.text.data()), c.cursorAfter) << c.text;
    }
}

// A literal of several megabytes with escapes scattered through it: the
// scan used to append one byte at a time into exact storage (quadratic, a
// 1 MB literal took minutes); it must come back whole and equal to a plain
// unescaping model.
TEST(KrnUtilities, ScanQuotedTextOfMegabytesMatchesModel) {
    std::string text = "'";
    std::string model;
    for (uint32_t i = 0; i < 4000000; ++i) {
        if (i % 997 == 0) {
            text += "\\'";
            model += '\'';
        } else {
            const char ch = static_cast<char>('a' + i % 23);
            text += ch;
            model += ch;
        }
    }
    text += "' ";
    const char* cursor = text.data();
    std::unique_ptr<KRN_String> literal(KRN_ScanQuotedText(&cursor, text.data() + text.size()));
    ASSERT_NE(literal, nullptr);
    EXPECT_EQ(Bytes(*literal), model);
    EXPECT_EQ(static_cast<size_t>(cursor - text.data()), text.size() - 1);
}

TEST(KrnUtilities, MakePascalString) {
    const std::string long300(300, 'x');
    struct Case {
        const char* text;
        uint32_t limit;
        std::string stored;
    } cases[] = {
        {long300.c_str(), 1000, std::string(255, 'x')},
        {"", 10, ""},
        {"abcdef", 3, "abc"},
        {"abc", 0, ""},
        {"abc", 255, "abc"},
    };
    for (const Case& c : cases) {
        uint8_t buffer[257];
        std::memset(buffer, 0xEE, sizeof buffer);
        KRN_MakePascalString(c.text, buffer, c.limit);
        ASSERT_EQ(buffer[0], c.stored.size());
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer + 1), buffer[0]), c.stored);
        EXPECT_EQ(buffer[1 + buffer[0]], 0xEE);  // no terminator written
    }
    uint8_t untouched = 7;
    KRN_MakePascalString(nullptr, &untouched, 5);
    KRN_MakePascalString("abc", nullptr, 5);
    EXPECT_EQ(untouched, 7);
}

TEST(KrnUtilities, ReplaceFileNameStaysInsideTheBuffer) {
    struct Case {
        const char* path;
        const char* name;
        const char* result;
    } cases[] = {
        {"dir/sub/base.zds", "report.txt", "dir/sub/report.txt"},
        {"base.zds", "report.txt", "report.txt"},
        {"/base.zds", "report.txt", "/report.txt"},
        {"dir/", "r", "dir/r"},
        {"a\\b.zds", "r", "r"},  // only "/" ends the folder part
    };
    for (const Case& c : cases) {
        char buffer[64];
        KRN_ReplaceFileName(c.path, buffer, c.name, sizeof buffer);
        EXPECT_STREQ(buffer, c.result) << c.path;
    }

    // "dir/sub/report.txt" is 18 bytes plus the terminator.
    char exact[19];
    KRN_ReplaceFileName("dir/sub/base.zds", exact, "report.txt", sizeof exact);
    EXPECT_STREQ(exact, "dir/sub/report.txt");

    char guarded[32];
    std::memset(guarded, '#', sizeof guarded);
    try {
        KRN_ReplaceFileName("dir/sub/base.zds", guarded, "report.txt", 18);
        ADD_FAILURE() << "a result one byte too long must raise";
    } catch (const xKRN_Exception& e) {
        EXPECT_EQ(e.GetCode(), kErrAssertionNull);
    }
    for (char c : guarded) EXPECT_EQ(c, '#');  // nothing written
    EXPECT_THROW(KRN_ReplaceFileName("a", nullptr, "b", 10), xKRN_Exception);

    char inPlace[64] = "folder/data.zds";  // the path may be the buffer itself
    KRN_ReplaceFileName(inPlace, inPlace, "Diagnose report.txt", sizeof inPlace);
    EXPECT_STREQ(inPlace, "folder/Diagnose report.txt");
}

TEST(KrnUtilities, PhysicalMemorySaturatesInsteadOfWrapping) {
    struct Case {
        uint64_t in;
        uint32_t out;
    } cases[] = {
        {0, 0},
        {123456, 123456},
        {0xFFFFFFFFull, 0xFFFFFFFFu},
        {0x100000000ull, 0xFFFFFFFFu},
        {24ull << 30, 0xFFFFFFFFu},  // 24 GiB would wrap to 0 as u32
        {0x100001000ull, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) EXPECT_EQ(KRN_SaturateU32(c.in), c.out) << c.in;

    const uint64_t total = KRN_GetPhysicalMemory64();
    EXPECT_GT(total, 0u);
    EXPECT_EQ(KRN_GetPhysicalMemory(), KRN_SaturateU32(total));
}

TEST(KrnUtilities, ThreadIdsDifferBetweenLiveThreads) {
    const uint32_t mine = KRN_GetCurrentThreadID();
    EXPECT_NE(mine, 0u);
    EXPECT_EQ(KRN_GetCurrentThreadID(), mine);
    uint32_t other = 0;
    std::thread t([&other] { other = KRN_GetCurrentThreadID(); });
    t.join();
    EXPECT_NE(other, 0u);
    EXPECT_NE(other, mine);
    KRN_InitPlatform();
    KRN_ShutDownPlatform();
}

}  // namespace
