// The calendar arithmetic of the date and time functions.
#include "query/RDL_Calendar.h"

namespace {

// Turns dates into consecutive day numbers and back, and periods into month counts and back, so
// that callers can add and subtract plain integers. The functions keep no state. The two
// directions mirror each other only for completed years: a short year comes back with its century.
constexpr int32_t kWindowEnd = 200;       // years below are completed
constexpr int32_t kWindowCentury = 1900;  // first added to them
constexpr int32_t kWindowPivot = 1970;    // and below it, 100 more
constexpr int32_t kLeapDay = 59;          // day of the year before 29 February
constexpr int32_t kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// The two-digit-year rule of the period conversions.
uint32_t PeriodYear(uint32_t y) {
    if (y < 70) return y + 2000;
    if (y < 100) return y + 1900;
    return y;
}

}  // namespace

int64_t RDL_DayNumber(int32_t year, uint16_t month, uint16_t day) {
    int64_t y = year;
    // Negative years are completed too: -1 gives 1899, then 1999.
    if (y < kWindowEnd) {
        y += kWindowCentury;
        if (y < kWindowPivot) y += 100;
    }
    const int64_t m = month;
    int64_t n = 365 * y + 31 * (m - 1) + day;
    // January and February precede the leap day, so they count leap years only up to the year
    // before. Later months take back what 31 days per month overcounts: 1 March 2000 is 730063 - 3
    // + 500 - 15 = 730545, one more than 29 February.
    if (m <= 2)
        y -= 1;
    else
        n -= (4 * m + 23) / 10;
    return n + y / 4 - (3 * (y / 100 + 1)) / 4;
}

int32_t RDL_CalcDayNumber(int32_t year, uint16_t month, uint16_t day) {
    return static_cast<int32_t>(static_cast<uint32_t>(RDL_DayNumber(year, month, day)));
}

int32_t RDL_DaysInYear(int32_t year) {
    if (year % 4 != 0) return 365;
    if (year % 100 != 0) return 366;
    if (year % 400 != 0 || year == 0) return 365;
    return 366;
}

void RDL_DateFromDayNumber(int32_t n, int32_t& year, uint16_t& month, uint16_t& day) {
    year = 0;
    month = 0;
    day = 0;
    if (n < kRDL_FirstDayNumber || n > kRDL_LastDayNumber) return;
    // The range check above keeps n * 100 within 32 bits. The estimated year can be one too low,
    // which the loop corrects: 730485 gives 1999 with t = 366, hence day 1 of 2000.
    int32_t y = (n * 100) / 36525;
    int32_t t = n - 365 * y - (y - 1) / 4 + (3 * ((y - 1) / 100 + 1)) / 4;
    while (t > RDL_DaysInYear(y)) {
        t -= RDL_DaysInYear(y);
        ++y;
    }
    int32_t extra = 0;
    // Leap years are folded onto the 365-day month table. Day 60 becomes 59, 28 February, and
    // extra restores the 29th.
    if (RDL_DaysInYear(y) == 366 && t > kLeapDay) {
        --t;
        if (t == kLeapDay) extra = 1;  // 29 February
    }
    uint16_t m = 1;
    while (m < 12 && t > kMonthDays[m - 1]) {
        t -= kMonthDays[m - 1];
        ++m;
    }
    year = y;
    month = m;
    day = static_cast<uint16_t>(t + extra);
}

int32_t RDL_CalcWeekDay(int64_t n, bool sundayFirst) {
    return static_cast<int32_t>((n + 5 + (sundayFirst ? 1 : 0)) % 7);
}

uint32_t RDL_PeriodToMonths(uint32_t p) {
    // Without this, 0 would become 2000 * 12 - 1 = 23999, December 1999.
    if (p == 0) return 0;
    return PeriodYear(p / 100) * 12 + p % 100 - 1;
}

uint32_t RDL_MonthsToPeriod(uint32_t m) {
    if (m == 0) return 0;
    // Months count from zero, so 24000 gives 200001.
    return PeriodYear(m / 12) * 100 + m % 12 + 1;
}
