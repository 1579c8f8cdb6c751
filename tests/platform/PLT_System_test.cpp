// Tests of PLT_System: formatting ignores the process locale, machine facts
// are sane.
#include "platform/PLT_System.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <clocale>
#include <cstdio>
#include <string>

namespace {

TEST(PltSystem, FormatCIgnoresTheProcessLocale) {
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "de_DE.UTF-8 missing";
    char plain[32];
    std::snprintf(plain, sizeof plain, "%g", 1.5);
    EXPECT_STREQ(plain, "1,5");  // the locale is really in force
    char c[32];
    EXPECT_EQ(PLT_FormatC(c, sizeof c, "%g|%.2f|%" PRId32, 1.5, 0.25, int32_t{-1}), 11);
    EXPECT_STREQ(c, "1.5|0.25|-1");
    std::snprintf(plain, sizeof plain, "%g", 2.5);
    EXPECT_STREQ(plain, "2,5");  // and still in force afterwards
    std::setlocale(LC_ALL, saved.c_str());

    char small[4];
    EXPECT_EQ(PLT_FormatC(small, sizeof small, "%d", 123456), 6);  // truncated, counted
    EXPECT_STREQ(small, "123");
}

TEST(PltSystem, MachineFacts) {
    EXPECT_GT(PLT_GetPhysicalMemory(), 1u << 20);
    EXPECT_NE(PLT_GetCurrentThreadId(), 0u);
}

}  // namespace
