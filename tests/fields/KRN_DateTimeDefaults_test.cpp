// The default date settings from the host's LC_TIME formats: the order from
// the positions of the day, month and year conversions, the separators, and
// the fallbacks for odd answers, as a table; then the system's own answer
// for the locales the build generates, with the process locale set as a
// host sets it.
#include "fields/KRN_DateTimeDefaults.h"

#include <gtest/gtest.h>

#include <clocale>
#include <ostream>
#include <string>

#include "platform/PLT_TimeFormat.h"
#include "tests/support/TestLocale.h"

namespace {

struct FormatCase {
    const char* name;
    const char* date;
    const char* time;
    uint8_t order;
    char dateSep;
    char timeSep;
};

const FormatCase kFormats[] = {
    {"German", "%d.%m.%Y", "%H:%M:%S", kDateOrderDayMonthYear, '.', ':'},
    {"American", "%m/%d/%y", "%r", kDateOrderMonthDayYear, '/', ':'},
    {"Swedish", "%Y-%m-%d", "%H.%M.%S", kDateOrderYearMonthDay, '-', '.'},
    {"Shorthands", "%D", "%T", kDateOrderMonthDayYear, '/', ':'},
    {"IsoShorthand", "%F", "%R", kDateOrderYearMonthDay, '-', ':'},
    {"ModifiersAndPadding", "%Od.%-m.%EY", "%OH:%0M", kDateOrderDayMonthYear, '.', ':'},
    {"MonthNamesAndDayOfMonth", "%e %b %Y", "%I %p", kDateOrderDayMonthYear, ' ', ' '},
    {"LettersAreNoSeparators", "%dx%m-%Y", "%Ha%M", kDateOrderDayMonthYear, '-', ':'},
    // An order the engine has no code for, or a missing part: month-day-year.
    {"YearDayMonth", "%Y/%d/%m", "%H:%M", kDateOrderMonthDayYear, '/', ':'},
    {"NoYear", "%d.%m", "%H:%M", kDateOrderMonthDayYear, '.', ':'},
    // No separator, a multi-byte one, a control character: the built-ins.
    {"NoSeparator", "%d%m%Y", "%H%M%S", kDateOrderDayMonthYear, '/', ':'},
    {"MultiByteSeparator", "%Y\xE5\xB9\xB4%m\xE6\x9C\x88%d", "%H\xE6\x97\xB6%M",
     kDateOrderYearMonthDay, '/', ':'},
    {"ControlCharacter", "%d\t%m\t%Y", "%H\x01%M", kDateOrderDayMonthYear, '/', ':'},
    {"Empty", "", "", kDateOrderMonthDayYear, '/', ':'},
    {"TrailingPercent", "%d.%m.%Y%", "%H:%", kDateOrderDayMonthYear, '.', ':'},
};

void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << c.name;
}

class DateTimeDefaults : public ::testing::TestWithParam<FormatCase> {};

TEST_P(DateTimeDefaults, OrderAndSeparatorsComeFromTheFormats) {
    const FormatCase& c = GetParam();
    const KRN_DateTimeFormat f = KRN_DateTimeFormatFromLocale(c.date, c.time);
    EXPECT_EQ(f.mDateFormat, c.order);
    EXPECT_EQ(f.mDateSep, c.dateSep);
    EXPECT_EQ(f.mTimeSep, c.timeSep);
    EXPECT_EQ(f.mDateCentury1, 1900);
    EXPECT_EQ(f.mDateCentury2, 2000);
    EXPECT_EQ(f.mDateBound, 20);
}

INSTANTIATE_TEST_SUITE_P(Formats, DateTimeDefaults, ::testing::ValuesIn(kFormats),
                         [](const ::testing::TestParamInfo<FormatCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(DateTimeDefaultsSystem, NullFormatsAndAProviderThatFailsGiveTheBuiltIns) {
    const KRN_DateTimeFormat f = KRN_DateTimeFormatFromLocale(nullptr, nullptr);
    EXPECT_EQ(f.mDateFormat, kDateOrderMonthDayYear);
    EXPECT_EQ(f.mDateSep, '/');
    const PLT_TimeFormatProvider previous =
        PLT_SetTimeFormatProvider([](std::string* d, std::string* t) {
            *d = "%d.%m.%Y";  // what a failing call may leave behind
            *t = "";
            return false;
        });
    KRN_InitDateTimeFormat();
    EXPECT_EQ(KRN_GetDefaultDateTimeFormat().mDateFormat, kDateOrderMonthDayYear);
    EXPECT_EQ(KRN_GetDefaultDateTimeFormat().mDateSep, '/');
    PLT_SetTimeFormatProvider(previous);
    KRN_FreeDateTimeFormat();
}

struct SystemCase {
    const char* locale;
    uint8_t order;
    char dateSep;
};

void PrintTo(const SystemCase& c, std::ostream* os) {
    *os << c.locale;
}

class DateTimeDefaultsSystemLocale : public ::testing::TestWithParam<SystemCase> {
protected:
    void TearDown() override {
        std::setlocale(LC_ALL, "C");
        KRN_FreeDateTimeFormat();
    }
};

TEST_P(DateTimeDefaultsSystemLocale, TheHostsLocaleGivesItsOwnOrder) {
    const SystemCase& c = GetParam();
    ZENDORA_REQUIRE_LOCALE(c.locale);
    // The host sets its locale; the engine only reads it.
    ASSERT_NE(std::setlocale(LC_ALL, c.locale), nullptr);
    KRN_InitDateTimeFormat();
    const KRN_DateTimeFormat& f = KRN_GetDefaultDateTimeFormat();
    EXPECT_EQ(f.mDateFormat, c.order);
    EXPECT_EQ(f.mDateSep, c.dateSep);
    EXPECT_EQ(f.mTimeSep, ':');
}

const SystemCase kSystemLocales[] = {
    {"en_US.UTF-8", kDateOrderMonthDayYear, '/'}, {"de_DE.UTF-8", kDateOrderDayMonthYear, '.'},
    {"fr_FR.UTF-8", kDateOrderDayMonthYear, '/'}, {"sv_SE.UTF-8", kDateOrderYearMonthDay, '-'},
    {"ru_RU.UTF-8", kDateOrderDayMonthYear, '.'}, {"C", kDateOrderMonthDayYear, '/'},
};

INSTANTIATE_TEST_SUITE_P(Locales, DateTimeDefaultsSystemLocale, ::testing::ValuesIn(kSystemLocales),
                         [](const ::testing::TestParamInfo<SystemCase>& info) {
                             std::string name = info.param.locale;
                             for (char& ch : name)
                                 if (ch == '.' || ch == '-') ch = '_';
                             return name;
                         });

}  // namespace
