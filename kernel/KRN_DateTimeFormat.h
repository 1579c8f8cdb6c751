// KRN_DateTimeFormat: the date and time text settings of a database, and the
// process-wide default that every new database starts from.
//
// The default exists from the start of the process (a static record), so a
// database object may be constructed at any time; the engine's start-up may
// overwrite it from the system's locale before databases are made. Nothing
// here reads the locale itself.
#pragma once

#include <cstdint>

// Date orders.
inline constexpr uint8_t kDateOrderMonthDayYear = 0;
inline constexpr uint8_t kDateOrderDayMonthYear = 1;
inline constexpr uint8_t kDateOrderYearMonthDay = 2;

struct KRN_DateTimeFormat {
    uint8_t mDateOrder = kDateOrderMonthDayYear;
    char mDateSeparator = '/';
    char mTimeSeparator = ':';
};

// The process-wide default record (unlocked, like every process-wide setting
// of the engine).
inline KRN_DateTimeFormat& KRN_GetDefaultDateTimeFormat() {
    static KRN_DateTimeFormat defaultFormat;
    return defaultFormat;
}
