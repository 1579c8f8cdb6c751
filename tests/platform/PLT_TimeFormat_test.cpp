// The LC_TIME formats of the host's locale: what the system answers for a
// locale the host sets, and the seam that replaces the provider.
#include "platform/PLT_TimeFormat.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "tests/support/TestLocale.h"

namespace {

// Each test changes process-wide state, the C locale or the installed format provider, then asks
// for the formats and compares the strings. Restoring matters because later calls in the process
// see that state.
TEST(TimeFormat, TheSystemAnswersForTheLocaleTheHostSet) {
    ZENDORA_REQUIRE_LOCALE("de_DE.UTF-8");
    // Kept as a std::string copy because a later setlocale call may overwrite the buffer it
    // returned.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_TIME, "de_DE.UTF-8"), nullptr);
    std::string date, time;
    EXPECT_TRUE(PLT_GetTimeFormats(&date, &time));
    EXPECT_EQ(date, "%d.%m.%Y");
    EXPECT_EQ(time, "%T");
    std::setlocale(LC_ALL, "C");
    EXPECT_TRUE(PLT_SystemTimeFormats(&date, &time));
    EXPECT_EQ(date, "%m/%d/%y");
    std::setlocale(LC_ALL, previous.c_str());
}

TEST(TimeFormat, AReplacedProviderAnswersUntilTheSystemsIsPutBack) {
    auto fixed = [](std::string* d, std::string* t) {
        *d = "%Y-%m-%d";
        *t = "%H.%M";
        return true;
    };
    EXPECT_EQ(PLT_SetTimeFormatProvider(fixed), nullptr);
    std::string date, time;
    EXPECT_TRUE(PLT_GetTimeFormats(&date, &time));
    EXPECT_EQ(date, "%Y-%m-%d");
    EXPECT_EQ(time, "%H.%M");
    // Passing null hands back the replaced provider, hence not null, and the next query follows
    // the locale again.
    EXPECT_NE(PLT_SetTimeFormatProvider(nullptr), nullptr);
    std::setlocale(LC_ALL, "C");
    EXPECT_TRUE(PLT_GetTimeFormats(&date, &time));
    EXPECT_EQ(date, "%m/%d/%y");
}

}  // namespace
