// KRN_DateTimeFormat: the date and time text settings of a database, and the
// process-wide default that every new database starts from.
//
// The record lives here, below the fields, because each database file set
// keeps a copy of its own; the conversions that read it (fields/KRN_ValueText)
// and the default taken from the host's locale (fields/KRN_DateTimeDefaults)
// sit in the fields layer, where the query layer reaches them too.
//
// Every conversion is handed the record it uses: a field its own database's
// copy, anything without a database the process default. No pointer to a
// "current" record exists, so a deleted database or a stopped engine can
// never leave a conversion reading freed settings.
//
// The default exists from the start of the process (a static record), so a
// database object may be constructed at any time; the engine's start-up
// overwrites it from the host's locale and its shutdown puts the built-in
// values back. Nothing here reads the locale itself.
#pragma once

#include <cstdint>

// Date orders.
inline constexpr uint8_t kDateOrderMonthDayYear = 0;
inline constexpr uint8_t kDateOrderDayMonthYear = 1;
inline constexpr uint8_t kDateOrderYearMonthDay = 2;

// The built-in settings, used before the engine starts and after it stops.
inline constexpr char kDefaultDateSeparator = '/';
inline constexpr char kDefaultTimeSeparator = ':';
inline constexpr int32_t kDefaultDateCentury1 = 1900;
inline constexpr int32_t kDefaultDateCentury2 = 2000;
inline constexpr uint16_t kDefaultDateBound = 20;

struct KRN_DateTimeFormat {
    // Date order: one of the kDateOrder values; any other prints empty text
    // and reads nothing.
    uint8_t mDateFormat = kDateOrderMonthDayYear;
    char mDateSep = kDefaultDateSeparator;  // written between the parts of a date
    char mTimeSep = kDefaultTimeSeparator;  // written between the parts of a time
    // A two-digit year above the bound gets mDateCentury1 added, one up to
    // the bound mDateCentury2; a bound of 0 switches the completion off.
    int32_t mDateCentury1 = kDefaultDateCentury1;
    int32_t mDateCentury2 = kDefaultDateCentury2;
    uint16_t mDateBound = kDefaultDateBound;
};

// Whether a character can stand as a date or time separator: printable
// ASCII. A control character, code 0 or a byte of a multi-byte character
// would print dates no reader takes back.
inline bool KRN_IsPrintableSeparator(char c) {
    return c >= 0x20 && c <= 0x7E;
}

// The process-wide default record (unlocked, like every process-wide setting
// of the engine).
inline KRN_DateTimeFormat& KRN_GetDefaultDateTimeFormat() {
    static KRN_DateTimeFormat defaultFormat;
    return defaultFormat;
}
