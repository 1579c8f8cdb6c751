// KRN_ValueText: the one text form of every field type, the packed forms of
// dates and times, and the number readers every text conversion shares.
//
// KRN_ValueFromString turns text into the value bytes of a type code and
// KRN_ValueToString writes value bytes as text; the fields call them from
// SetString and GetString, their range searches by text and their key
// parsing, and the query layer calls them for its own values. Date and time
// text follows the settings record handed in (a field passes its database's
// copy, anything without a database the process default), never a setting
// kept between calls.
//
// Numbers are read and written as in the "C" locale whatever locale the host
// process has set (the decimal point is always '.'). Integer readers read as
// the C library's strtol family does on a platform whose long is 32 bits:
// leading blanks, an optional sign, digits; no digits give 0; a 32-bit reading
// saturates to its range before a caller keeps the low bits it needs.
//
// Relies on the platform layer's C-locale formatting and strtod only. Never
// reads a value buffer past the type's value size (the string types: past the
// terminator or the room given), never writes past the room given, and never
// fails: text that does not fit gives the partial or zero value below.
//
// Value buffers (host byte order, possibly unaligned):
//
// | code        | type                     | buffer                              |
// |-------------|--------------------------|-------------------------------------|
// | 2           | Boolean                  | 1 byte, 0 or 1                      |
// | 3           | Byte                     | u8                                  |
// | 4, 5        | Short, UShort            | i16, u16                            |
// | 6           | Long                     | i32                                 |
// | 7, 15, 30   | ULong, ObjectPtr, ID     | u32                                 |
// | 8, 9        | Float, Double            | 32-bit, 64-bit IEEE                 |
// | 10, 26      | String, VarChar          | zero-terminated text                |
// | 12, 13      | Date, Time               | packed, 4 bytes (below)             |
// | 14          | DateTime                 | packed, 8 bytes (below)             |
// | 22, 23      | Medium, UMedium          | 3 bytes, low byte first; Medium's   |
// |             |                          | bit 23 is the sign                  |
// | 24, 25      | FixedBinary, VarBinary   | raw bytes                           |
// | 27, 28      | Long Long, ULong Long    | i64, u64                            |
//
// Packed values carry no range test (a month of 13 keeps its low 4 bits):
//
// | value    | width      | layout                                              |
// |----------|------------|-----------------------------------------------------|
// | Date     | i32        | bits 0-4 day, 5-8 month, 9-31 year (signed 23 bits) |
// | Time     | u32        | bits 0-5 seconds, 6-11 minutes, 12-31 hours         |
// | DateTime | i64        | high word a Date, low word a Time                   |
//
// so dates order as signed integers (negative years first) and a date-time
// orders by date, then time.
#pragma once

#include <cstdint>
#include <cstring>

#include "fields/KRN_FieldType.h"
#include "kernel/KRN_DateTimeFormat.h"

// --- value bytes -------------------------------------------------------------------
// A value of type T in host order wherever it lies (a key inside a page image,
// a sorter entry): never through a typed pointer.
template <class T>
T KRN_LoadValue(const void* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <class T>
void KRN_StoreValue(void* p, T v) {
    std::memcpy(p, &v, sizeof v);
}
// The 3 bytes of a Medium or UMedium (low byte first on every host).
inline uint32_t KRN_LoadUMedium(const void* p) {
    const auto* b = static_cast<const uint8_t*>(p);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16;
}
inline int32_t KRN_LoadMedium(const void* p) {
    return int32_t(KRN_LoadUMedium(p) << 8) >> 8;
}
inline void KRN_StoreMedium(void* p, uint32_t v) {
    auto* b = static_cast<uint8_t*>(p);
    b[0] = uint8_t(v);
    b[1] = uint8_t(v >> 8);
    b[2] = uint8_t(v >> 16);
}

// --- number readers ---------------------------------------------------------------
// Each sets *end (when given) just past the characters read, or to text when
// nothing was read. A null text reads as empty.

// strtol, base 10, saturated to the 32-bit range ("3000000000" gives
// 2147483647, "-3000000000" gives -2147483648).
int32_t KRN_ReadLong(const char* text, const char** end = nullptr);
// strtoul, base 10, 32 bits: a magnitude above 4294967295 gives 4294967295;
// a minus sign negates modulo 2^32 ("-1" gives 4294967295).
uint32_t KRN_ReadULong(const char* text, const char** end = nullptr);
// 64-bit readings; false (out untouched) when there is no digit. base 10, or
// 0 for the C prefixes (0x hexadecimal, 0 octal).
bool KRN_ReadLLong(const char* text, int64_t* out, const char** end = nullptr, int base = 10);
// The unsigned one as strtoull: a minus sign negates modulo 2^64 ("-1" gives
// 18446744073709551615), a magnitude of 2^64 or more gives
// 18446744073709551615 whatever the sign.
bool KRN_ReadULLong(const char* text, uint64_t* out, const char** end = nullptr);
// strtod in the "C" locale.
double KRN_ReadDouble(const char* text, const char** end = nullptr);

// --- packed dates and times ----------------------------------------------------------
int32_t KRN_PackDate(int32_t year, uint32_t month, uint32_t day);
uint32_t KRN_PackTime(uint32_t hours, uint32_t minutes, uint32_t seconds);
int64_t KRN_PackDateTime(int32_t date, uint32_t time);
inline int32_t KRN_DateYear(int32_t date) {
    return date >> 9;
}
inline uint32_t KRN_DateMonth(int32_t date) {
    return (uint32_t(date) >> 5) & 15;
}
inline uint32_t KRN_DateDay(int32_t date) {
    return uint32_t(date) & 31;
}
inline uint32_t KRN_TimeHours(uint32_t time) {
    return time >> 12;
}
inline uint32_t KRN_TimeMinutes(uint32_t time) {
    return (time >> 6) & 63;
}
inline uint32_t KRN_TimeSeconds(uint32_t time) {
    return time & 63;
}
inline int32_t KRN_DateTimeDate(int64_t dateTime) {
    return int32_t(uint64_t(dateTime) >> 32);
}
inline uint32_t KRN_DateTimeTime(int64_t dateTime) {
    return uint32_t(uint64_t(dateTime));
}

// Text to packed value under the settings (the separators are not compared:
// any one character separates; an order outside 0-2 reads nothing, giving
// day, month and year 0 before the two-digit completion).
int32_t KRN_DateFromText(const char* text, const KRN_DateTimeFormat& format);
uint32_t KRN_TimeFromText(const char* text);
int64_t KRN_DateTimeFromText(const char* text, const KRN_DateTimeFormat& format);

// The scan under the two readers above, for callers that want the parts
// rather than a packed value (the date functions of the query layer, whose
// results keep every bit of a year). A date in the order (0-2; any other
// reads nothing): month and day as "%hu" (kept to 16 bits), the year as
// "%ld" after a leading "-", which is reported in mNegative and not applied;
// any one character separates; the parts after the first mismatch stay 0.
struct KRN_DateTextParts {
    int32_t mYear = 0;
    uint32_t mMonth = 0;
    uint32_t mDay = 0;
    bool mNegative = false;
};
KRN_DateTextParts KRN_ScanDateText(const char* text, uint8_t order);
// "%hu%c%hu%c%hu": hours, minutes and seconds, each kept to 16 bits; the
// parts after the first mismatch stay 0.
void KRN_ScanTimeText(const char* text, uint32_t& hours, uint32_t& minutes, uint32_t& seconds);
// The two-digit completion of the settings: a year of 0 to 99 gains a
// century when the settings give a bound (mDateBound), any other is kept.
int32_t KRN_CompleteYear(int32_t year, const KRN_DateTimeFormat& format);

// --- the text forms ---------------------------------------------------------------------
// Room for every fixed-width form with its terminator.
inline constexpr uint32_t kValueTextRoom = 64;

// Writes the value the text denotes into the buffer by the type code (its low
// 8 bits count). maxLength is the buffer size of String and VarChar, the
// terminator included; the other types ignore it. Types without a text form
// (1, 11, 16 to 21, 24, 25, 29 and codes without a class) leave the buffer
// untouched, as do Long Long and ULong Long text without a digit.
void KRN_ValueFromString(void* value, KRN_FieldType type, uint32_t maxLength, const char* text,
                         const KRN_DateTimeFormat& format);

// Writes the text form of the value into out, which holds n bytes, and
// returns the position just past the last character written (where the
// terminator went, for every form that writes one). Every form writes at most
// n - 1 characters and a terminator, cutting its text to fit; FixedBinary and
// VarBinary write exactly n - 1 raw bytes and no terminator. Codes without a
// form (type 0 among them) write the empty text. Nothing for n = 0.
char* KRN_ValueToString(const void* value, KRN_FieldType type, char* out, uint32_t n,
                        const KRN_DateTimeFormat& format);
