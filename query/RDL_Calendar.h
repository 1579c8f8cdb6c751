// The calendar arithmetic of the date and time functions: day numbers in the
// proleptic Gregorian calendar with the functions' two-digit-year window,
// their inverse, week days, and periods (year * 100 + month, YYMM or
// YYYYMM) as month counts.
//
// Divisions truncate toward zero. The day number is computed in 64 bits, so
// no year of 32 bits overflows it; RDL_CalcDayNumber is its low 32 bits
// (wrapped, for years beyond about five million). The period conversions
// work unsigned, wrapping modulo 2^32.
//
// Relies on nothing. Must never overflow a signed type, whatever the input.
#pragma once

#include <cstdint>

// The first and last day numbers RDL_DateFromDayNumber turns into a date
// (0001-01-01 and 10000-03-15); any other gives the zero date.
inline constexpr int32_t kRDL_FirstDayNumber = 366;
inline constexpr int32_t kRDL_LastDayNumber = 3652499;

// The day number of year, month, day. Years below 200 are completed first:
// 0-69 become 2000-2069, 70-199 1970-2099. Month and day are not checked.
int64_t RDL_DayNumber(int32_t year, uint16_t month, uint16_t day);
// RDL_DayNumber in 32 bits (wrapped).
int32_t RDL_CalcDayNumber(int32_t year, uint16_t month, uint16_t day);
// 365 or 366 (the year 0 has 365).
int32_t RDL_DaysInYear(int32_t year);
// The date of a day number; all 0 outside kRDL_FirstDayNumber to
// kRDL_LastDayNumber.
void RDL_DateFromDayNumber(int32_t dayNumber, int32_t& year, uint16_t& month, uint16_t& day);
// (n + 5 + sundayFirst) mod 7, the remainder with the sign of the dividend:
// 0 Monday to 6 Sunday, or with sundayFirst 0 Sunday to 6 Saturday.
int32_t RDL_CalcWeekDay(int64_t dayNumber, bool sundayFirst);
// Months since year 0 of a period, and back; 0 gives 0 both ways. Two-digit
// years below 70 are 20xx, 70-99 19xx.
uint32_t RDL_PeriodToMonths(uint32_t period);
uint32_t RDL_MonthsToPeriod(uint32_t months);
