// The calendar arithmetic against a day-by-day walk of the whole range, the
// date items' reading of text and packed values at their limits (the
// overflow rows), and the settings they read and write text in: their
// database's, never another's. The call-by-call results are in the function
// table's test (RDL_MakeFunctionItem_test.cpp).
#include "query/RDL_Item_Func_DateTime.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "query/RDL_Calendar.h"
#include "query/RDL_ExprParser.h"
#include "tests/query/RDL_FieldTable.h"
#include "tests/query/RDL_TestItem.h"

namespace {

TEST(RdlCalendar, DaysInYear) {
    const struct {
        int32_t year;
        int32_t days;
    } cases[] = {{1999, 365}, {2000, 366}, {1900, 365}, {2004, 366}, {0, 365},
                 {-4, 366},   {-100, 365}, {-400, 366}, {400, 366}};
    for (const auto& c : cases) EXPECT_EQ(RDL_DaysInYear(c.year), c.days) << c.year;
}

// Every day number of the range turns into the next date after the one
// before it, and back into itself; the week days cycle.
TEST(RdlCalendar, EveryDayOfTheRangeRoundTrips) {
    int32_t year = 0;
    uint16_t month = 0;
    uint16_t day = 0;
    RDL_DateFromDayNumber(kRDL_FirstDayNumber, year, month, day);
    ASSERT_EQ(year, 1);
    ASSERT_EQ(month, 1);
    ASSERT_EQ(day, 1);
    const uint16_t monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int32_t py = year;
    uint16_t pm = month;
    uint16_t pd = day;
    for (int32_t n = kRDL_FirstDayNumber + 1; n <= kRDL_LastDayNumber; ++n) {
        RDL_DateFromDayNumber(n, year, month, day);
        // The expected successor of the previous date.
        uint16_t last = monthDays[pm - 1];
        if (pm == 2 && RDL_DaysInYear(py) == 366) last = 29;
        if (pd < last) {
            ++pd;
        } else if (pm < 12) {
            ++pm;
            pd = 1;
        } else {
            ++py;
            pm = 1;
            pd = 1;
        }
        if (year != py || month != pm || day != pd) {
            ADD_FAILURE() << "day " << n << " gives " << year << "-" << month << "-" << day;
            return;
        }
        // The day number needs a year of 200 or more to stand for itself.
        if (year >= 200 && RDL_CalcDayNumber(year, month, day) != n) {
            ADD_FAILURE() << "day " << n << " comes back as "
                          << RDL_CalcDayNumber(year, month, day);
            return;
        }
        ASSERT_EQ(RDL_CalcWeekDay(n, false), (RDL_CalcWeekDay(n - 1, false) + 1) % 7);
    }
    EXPECT_EQ(year, 10000);
    EXPECT_EQ(month, 3);
    EXPECT_EQ(day, 15);
    for (int32_t n : {0, 365, kRDL_LastDayNumber + 1, -1}) {
        RDL_DateFromDayNumber(n, year, month, day);
        EXPECT_EQ(year + month + day, 0) << n;
    }
}

// The window of the day number: 0-69 are 20xx, 70-199 from 1970 on, 200
// and above themselves.
TEST(RdlCalendar, DayNumberWindow) {
    EXPECT_EQ(RDL_CalcDayNumber(0, 1, 1), RDL_CalcDayNumber(2000, 1, 1));
    EXPECT_EQ(RDL_CalcDayNumber(69, 5, 6), RDL_CalcDayNumber(2069, 5, 6));
    EXPECT_EQ(RDL_CalcDayNumber(70, 5, 6), RDL_CalcDayNumber(1970, 5, 6));
    EXPECT_EQ(RDL_CalcDayNumber(199, 1, 1), RDL_CalcDayNumber(2099, 1, 1));
    EXPECT_NE(RDL_CalcDayNumber(200, 1, 1), RDL_CalcDayNumber(2100, 1, 1));
    EXPECT_EQ(RDL_CalcDayNumber(2000, 1, 1), 730485);
}

// 365 times a year of 32 bits passes 32 bits: the day number is exact in 64
// bits and its 32-bit form the low bits; a negative day number gives a
// week day with the sign of the dividend.
TEST(RdlCalendar, DayNumberOfTheLargestYears) {
    const int64_t top = RDL_DayNumber(INT32_MAX, 12, 31);
    EXPECT_EQ(top - RDL_DayNumber(INT32_MAX, 1, 1), 364);
    EXPECT_GT(top, int64_t(365) * 2147483647);
    EXPECT_EQ(RDL_CalcDayNumber(INT32_MAX, 12, 31),
              static_cast<int32_t>(static_cast<uint32_t>(top)));
    const int64_t bottom = RDL_DayNumber(INT32_MIN, 1, 1);
    EXPECT_LT(bottom, int64_t(-365) * 2147483647);
    EXPECT_LE(RDL_CalcWeekDay(bottom, false), 0);
    EXPECT_GT(RDL_CalcWeekDay(bottom, false), -7);
}

// Periods convert unsigned: the largest wrap modulo 2^32 instead of
// overflowing.
TEST(RdlCalendar, PeriodsAtTheLimits) {
    EXPECT_EQ(RDL_PeriodToMonths(0), 0u);
    EXPECT_EQ(RDL_MonthsToPeriod(0), 0u);
    EXPECT_EQ(RDL_PeriodToMonths(6912), 2069u * 12 + 11);
    EXPECT_EQ(RDL_PeriodToMonths(7001), 1970u * 12);
    EXPECT_EQ(RDL_MonthsToPeriod(1970u * 12), 197001u);
    EXPECT_EQ(RDL_PeriodToMonths(UINT32_MAX), (UINT32_MAX / 100) * 12 + 95 - 1);
    EXPECT_EQ(RDL_MonthsToPeriod(UINT32_MAX), (UINT32_MAX / 12) * 100 + 3 + 1);
}

class RdlDateItem : public expr_test::FieldTableFixture {
protected:
    static void SetUpTestSuite() { KRN_InitEngine(); }
    static void TearDownTestSuite() {
        KRN_ShutDownEngine();
        KRN_InitLanguages();
    }
    std::unique_ptr<RDL_Item> Parse(const char* text) {
        RDL_ExprParser parser(object.get());
        std::unique_ptr<RDL_Item> item(parser.Parse(text));
        EXPECT_NE(item, nullptr) << text;
        return item;
    }
    std::string Text(const char* call, uint32_t recID = 1) {
        std::unique_ptr<RDL_Item> item = Parse(call);
        return item ? ztest::Written(*item, ztest::kRoomy, recID) : std::string();
    }
    int64_t Wide(const char* call, uint32_t recID = 1) {
        std::unique_ptr<RDL_Item> item = Parse(call);
        return item ? item->GetLLong(recID) : 0;
    }
};

// Text figures beyond their widths: a year saturates at the 32-bit bounds
// (and its negation stays in range), a 16-bit part keeps its low 16 bits,
// hours from a Time field reach 2^20 - 1 and TIME_TO_SEC of them passes 32
// bits, and SEC_TO_TIME of the smallest 64-bit number has its magnitude.
TEST_F(RdlDateItem, OverflowRows) {
    EXPECT_EQ(Wide("YEAR('1/1/99999999999')"), INT32_MAX);
    EXPECT_EQ(Wide("YEAR('-1/1/99999999999')"), -INT64_C(2147483647));
    EXPECT_EQ(Wide("YEAR('-1/1/2147483648')"), -INT64_C(2147483647));
    EXPECT_EQ(Wide("YEAR('-1/1/-2147483648')"), INT32_MAX);
    EXPECT_EQ(Wide("MONTH('70001/1/2000')"), 70001 % 65536);
    EXPECT_EQ(Wide("HOUR('65537:00:00')"), 1);
    EXPECT_EQ(Wide("TIME_TO_SEC('65535:59:59')"), INT64_C(65535) * 3600 + 59 * 60 + 59);
    // TO_DAYS of the largest year: exact in 64 bits, its low 32 bits as a
    // Long.
    const int64_t top = RDL_DayNumber(INT32_MAX, 1, 1);
    EXPECT_EQ(Wide("TO_DAYS('1/1/2147483647')"), top);
    EXPECT_EQ(Parse("TO_DAYS('1/1/2147483647')")->GetLong(1),
              static_cast<int32_t>(static_cast<uint32_t>(top)));
    EXPECT_EQ(Wide("DAYOFYEAR('12/31/2147483647')"), 365);

    ti->SetValue(KRN_PackTime(0xFFFFF, 59, 59));
    const int64_t seconds = INT64_C(0xFFFFF) * 3600 + 59 * 60 + 59;
    EXPECT_GT(seconds, INT32_MAX);
    EXPECT_EQ(Wide("HOUR(ti)"), 0xFFFFF);
    EXPECT_EQ(Wide("TIME_TO_SEC(ti)"), seconds);
    EXPECT_EQ(Parse("TIME_TO_SEC(ti)")->GetLong(1),
              static_cast<int32_t>(static_cast<uint32_t>(seconds)));
    EXPECT_EQ(Text("SEC_TO_TIME(TIME_TO_SEC(ti))"), "1048575:59:59");

    ll->SetValue(INT64_MIN);
    EXPECT_EQ(Text("SEC_TO_TIME(ll)"), "-2562047788015215:30:08");
    ll->SetValue(INT64_MAX);
    EXPECT_EQ(Text("SEC_TO_TIME(ll)"), "2562047788015215:30:07");
    // The day number is the low 32 bits of FROM_DAYS's argument.
    ll->SetValue((INT64_C(1) << 32) + 730485);
    EXPECT_EQ(Text("FROM_DAYS(ll)"), "01/01/2000");
}

// Date text is read, and FROM_DAYS writes it, in the settings of the
// owner's database; a Date field's own database settles the reading of
// its packed value, which holds no text. The process default plays no
// part once the database has its own.
TEST_F(RdlDateItem, TextFollowsTheDatabaseSettings) {
    EXPECT_EQ(Wide("MONTH('5/6/07')"), 5);
    EXPECT_EQ(Text("FROM_DAYS(730485)"), "01/01/2000");
    mDataBase->SetDateFormat(kDateOrderDayMonthYear);
    mDataBase->SetDateSeparator('.');
    mDataBase->SetDateBound(0);
    KRN_GetDefaultDateTimeFormat().mDateFormat = kDateOrderYearMonthDay;
    EXPECT_EQ(Wide("MONTH('5/6/07')"), 6);
    EXPECT_EQ(Wide("YEAR('5/6/07')"), 7);  // bound 0: no century
    EXPECT_EQ(Text("FROM_DAYS(730516)"), "01.02.2000");
    mDataBase->SetDateFormat(kDateOrderYearMonthDay);
    EXPECT_EQ(Text("FROM_DAYS(730516)"), "2000.02.01");
    EXPECT_EQ(Wide("MONTH('2000-02-01')"), 2);
    mDataBase->SetDateFormat(7);  // no order: nothing is read or written
    EXPECT_EQ(Text("FROM_DAYS(730516)"), "");
    EXPECT_EQ(Wide("YEAR('2000-02-01')"), 0);
    EXPECT_EQ(Wide("YEAR(da)"), 2002);
    KRN_GetDefaultDateTimeFormat().mDateFormat = kDateOrderMonthDayYear;
}

}  // namespace
