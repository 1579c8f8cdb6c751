// Tests of PLT_System: formatting ignores the process locale, machine facts
// are sane.
#include "platform/PLT_System.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <clocale>
#include <cstdio>
#include <string>

#include "tests/support/TestLocale.h"

namespace {

TEST(PltSystem, FormatCIgnoresTheProcessLocale) {
    ZENDORA_REQUIRE_LOCALE("de_DE.UTF-8");
    // Copied into a string, because later setlocale calls may overwrite the storage behind the
    // returned pointer.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    char plain[32];
    std::snprintf(plain, sizeof plain, "%g", 1.5);
    EXPECT_STREQ(plain, "1,5");  // the locale is really in force
    char c[32];
    // The result is the length without the terminator: 3 for 1.5, 4 for 0.25, 2 for -1 and two
    // bars make 11.
    EXPECT_EQ(PLT_FormatC(c, sizeof c, "%g|%.2f|%" PRId32, 1.5, 0.25, int32_t{-1}), 11);
    EXPECT_STREQ(c, "1.5|0.25|-1");
    std::snprintf(plain, sizeof plain, "%g", 2.5);
    EXPECT_STREQ(plain, "2,5");  // and still in force afterwards
    std::setlocale(LC_ALL, saved.c_str());

    char small[4];
    // Four bytes hold three digits and the terminator, while the result counts all six digits, as
    // snprintf does.
    EXPECT_EQ(PLT_FormatC(small, sizeof small, "%d", 123456), 6);  // truncated, counted
    EXPECT_STREQ(small, "123");
}

TEST(PltSystem, ParseDoubleCIgnoresTheProcessLocale) {
    ZENDORA_REQUIRE_LOCALE("de_DE.UTF-8");
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    EXPECT_EQ(std::strtod("2,5", nullptr), 2.5);  // the locale is really in force
    // The last field is how many characters were consumed, leading spaces included: two spaces and
    // "-1.5e2" make 8, and the x stops the parse. "2,5" stops at the comma after 1 character, and
    // text without a number leaves the end pointer at its start.
    struct Case {
        const char* text;
        double value;
        size_t read;
    } cases[] = {
        {"2.5", 2.5, 3},    {"  -1.5e2x", -150.0, 8}, {"2,5", 2.0, 1},
        {"0x1F", 31.0, 4},  {"abc", 0.0, 0},          {"", 0.0, 0},
        {"+.5", 0.5, 3},
    };
    for (const Case& c : cases) {
        const char* end = nullptr;
        EXPECT_EQ(PLT_ParseDoubleC(c.text, &end), c.value) << c.text;
        EXPECT_EQ(static_cast<size_t>(end - c.text), c.read) << c.text;
    }
    // A caller that does not need the end position may pass null.
    EXPECT_EQ(PLT_ParseDoubleC("7.25", nullptr), 7.25);
    std::setlocale(LC_ALL, saved.c_str());
}

TEST(PltSystem, MachineFacts) {
    EXPECT_GT(PLT_GetPhysicalMemory(), 1u << 20);
    EXPECT_NE(PLT_GetCurrentThreadId(), 0u);
}

}  // namespace
