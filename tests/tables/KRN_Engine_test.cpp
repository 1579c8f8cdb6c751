// Engine start and stop: the powers of ten, the language registry and the
// default date settings after a start, a stop and a second start, and a
// database made after the start taking the locale's date order.
#include "tables/KRN_Engine.h"

#include <gtest/gtest.h>

#include <string>

#include "kernel/KRN_DateTimeFormat.h"
#include "kernel/KRN_Language.h"
#include "platform/PLT_TimeFormat.h"
#include "tests/kernel/KRN_DataBaseTestSupport.h"

namespace {

// The formats the host's locale gives, chosen by the test.
std::string gDateFormat;
std::string gTimeFormat;

bool TestFormats(std::string* date, std::string* time) {
    *date = gDateFormat;
    *time = gTimeFormat;
    return true;
}

class Engine : public ::testing::Test {
protected:
    void SetUp() override { mPrevious = PLT_SetTimeFormatProvider(&TestFormats); }
    void TearDown() override {
        KRN_ShutDownEngine();
        PLT_SetTimeFormatProvider(mPrevious);
        // Other tests of this binary expect the languages as they were.
        KRN_InitLanguages();
    }

private:
    PLT_TimeFormatProvider mPrevious = nullptr;
};

TEST_F(Engine, PowersOfTenAreTheNearestDoubles) {
    KRN_InitEngine();
    EXPECT_EQ(KRN_PowersOfTen[0], 1.0);
    EXPECT_EQ(KRN_PowersOfTen[2], 100.0);
    // The product in extended precision, rounded to a double once, is the
    // nearest double to each power up to 10^31.
    long double exact = 1.0L;
    for (uint32_t n = 0; n < kPowersOfTenCount; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(KRN_PowersOfTen[n], double(exact));
        exact *= 10.0L;
    }
    EXPECT_EQ(KRN_PowersOfTen[31], 1e31);
    // A stop leaves the table as it is.
    KRN_ShutDownEngine();
    EXPECT_EQ(KRN_PowersOfTen[31], 1e31);
}

TEST_F(Engine, StartStopStartGivesTheRegistryAndTheLocaleSettingsAgain) {
    gDateFormat = "%d.%m.%Y";
    gTimeFormat = "%H:%M:%S";
    KRN_InitEngine();
    ASSERT_NE(KRN_GetLanguageRegistry(), nullptr);
    EXPECT_STREQ(KRN_GetDefaultLanguage()->GetName().CStr(), "ASCII");
    KRN_GetLanguage("German");
    EXPECT_EQ(KRN_GetDefaultDateTimeFormat().mDateFormat, kDateOrderDayMonthYear);
    EXPECT_EQ(KRN_GetDefaultDateTimeFormat().mDateSep, '.');

    KRN_ShutDownEngine();
    EXPECT_EQ(KRN_GetLanguageRegistry(), nullptr);
    // Stopped: the built-in settings, never a freed record.
    EXPECT_EQ(KRN_GetDefaultDateTimeFormat().mDateFormat, kDateOrderMonthDayYear);
    EXPECT_EQ(KRN_GetDefaultDateTimeFormat().mDateSep, '/');

    gDateFormat = "%Y-%m-%d";
    gTimeFormat = "%H.%M.%S";
    KRN_InitEngine();
    ASSERT_NE(KRN_GetLanguageRegistry(), nullptr);
    EXPECT_EQ(KRN_GetLanguageRegistry()->GetCount(), 1u);
    EXPECT_STREQ(KRN_GetDefaultLanguage()->GetName().CStr(), "ASCII");
    const KRN_DateTimeFormat& f = KRN_GetDefaultDateTimeFormat();
    EXPECT_EQ(f.mDateFormat, kDateOrderYearMonthDay);
    EXPECT_EQ(f.mDateSep, '-');
    EXPECT_EQ(f.mTimeSep, '.');
    EXPECT_EQ(f.mDateCentury1, 1900);
    EXPECT_EQ(f.mDateCentury2, 2000);
    EXPECT_EQ(f.mDateBound, 20);
}

TEST_F(Engine, ADatabaseMadeAfterTheStartTakesTheLocaleOrder) {
    gDateFormat = "%d/%m/%y";
    gTimeFormat = "%T";
    KRN_InitEngine();
    KRN_FileSetOnlyDataBase db;
    EXPECT_EQ(db.GetDateTimeFormat().mDateFormat, kDateOrderDayMonthYear);
    EXPECT_EQ(db.GetDateTimeFormat().mDateSep, '/');
    EXPECT_EQ(db.GetDateTimeFormat().mTimeSep, ':');
    // Its copy is its own: the default may change under it.
    KRN_GetDefaultDateTimeFormat().mDateFormat = kDateOrderYearMonthDay;
    EXPECT_EQ(db.GetDateTimeFormat().mDateFormat, kDateOrderDayMonthYear);
}

}  // namespace
