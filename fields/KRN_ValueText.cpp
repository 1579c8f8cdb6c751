// KRN_ValueText: number readers, packed dates and times, and the text form of
// each type code.
//
// Every numeric, date and time form is printed into a local buffer first and
// then copied into the caller's room, cut to fit, so no form relies on the
// caller's buffer being larger than the room it names. Date and time text is
// read by a small scanner with the conversions of the C library's formatted
// scan ("%hu", "%c", "%ld", "%lu"), stopping at the first mismatch as sscanf
// does; its readings are those of the number readers, so a 32-bit year
// saturates before it is packed.
#include "fields/KRN_ValueText.h"

#include <cstring>
#include <limits>

#include "platform/PLT_System.h"

namespace {

// Converts between text and the stored bytes of each field type. Reading starts in ScanInteger,
// whose sign and saturating magnitude are narrowed to 32 or 64 bits by the number readers;
// TextScanner applies the same readings to dates and times, whose parts are then packed into
// integers that sort in time order. KRN_ValueFromString picks the reader for a type, and
// KRN_ValueToString does the reverse. Nothing is kept between calls: separators, date order and
// century rules come from the caller's KRN_DateTimeFormat.
bool IsSpace(char c) {
    // The range from tab to carriage return also takes in newline, vertical tab and form feed,
    // without asking the locale.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

int DigitValue(char c, int base) {
    int d;
    if (c >= '0' && c <= '9')
        d = c - '0';
    else if (c >= 'a' && c <= 'z')
        d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'Z')
        d = c - 'A' + 10;
    else
        return -1;
    // A digit too large for the base counts as no digit, which ends the number: '8' gives -1 in
    // base 8, 'f' gives 15 in base 16 and -1 in base 10.
    return d < base ? d : -1;
}

// One integer as strtol reads it: blanks, a sign, digits of the base (0: the
// C prefixes). The magnitude saturates at 2^64 - 1.
struct IntegerScan {
    // False means there was no number at all, which sets empty text apart from a real "0".
    bool mDigits = false;
    bool mNegative = false;
    bool mOverflow = false;
    uint64_t mMagnitude = 0;
    // Just after the last digit, or the start of the text when no digit was found; null only for
    // null text.
    const char* mEnd = nullptr;
};

IntegerScan ScanInteger(const char* text, int base) {
    IntegerScan scan;
    scan.mEnd = text;
    if (text == nullptr) return scan;
    const char* p = text;
    while (IsSpace(*p)) ++p;
    if (*p == '+' || *p == '-') {
        scan.mNegative = *p == '-';
        ++p;
    }
    if (base == 0) {
        // "0x" counts as a prefix only when a hex digit follows. Otherwise "0xg" falls to the
        // octal case, reads the 0 and stops at the x.
        if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && DigitValue(p[2], 16) >= 0) {
            base = 16;
            p += 2;
        } else if (p[0] == '0') {
            // The leading 0 is not skipped, so "0" alone still counts as a number.
            base = 8;
        } else {
            base = 10;
        }
    }
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    for (int d; (d = DigitValue(*p, base)) >= 0; ++p) {
        scan.mDigits = true;
        const uint64_t b = uint64_t(base);
        // Tested before multiplying, since the product itself would wrap. With 1844674407370955161
        // read so far in base 10, a next digit of 5 gives exactly 2^64 - 1 and passes, while 6
        // lowers the limit to ...160 and overflows.
        if (scan.mMagnitude > (kMax - uint64_t(d)) / b) {
            scan.mOverflow = true;
            // The loop goes on after overflow, so the end pointer still lands behind the whole
            // number.
            scan.mMagnitude = kMax;
        } else if (!scan.mOverflow) {
            scan.mMagnitude = scan.mMagnitude * b + uint64_t(d);
        }
    }
    // Blanks and a sign without digits consume nothing: for "  -x" the end stays at the start of
    // the text.
    if (scan.mDigits) scan.mEnd = p;
    return scan;
}

void SetEnd(const char** end, const char* at) {
    if (end != nullptr) *end = at;
}

// The lowest signed value has a magnitude one above the highest, hence 2^31 and 2^63 rather than
// one less.
constexpr uint64_t kInt32MagnitudeMin = uint64_t(1) << 31;
constexpr uint64_t kInt64MagnitudeMin = uint64_t(1) << 63;

int32_t LongFromScan(const IntegerScan& s) {
    if (!s.mDigits) return 0;
    // The magnitude 2^31 has to take the saturating branch, because it does not fit int32_t and
    // could not be negated there.
    if (s.mNegative)
        return s.mMagnitude >= kInt32MagnitudeMin ? std::numeric_limits<int32_t>::min()
                                                  : -int32_t(s.mMagnitude);
    return s.mMagnitude > uint64_t(std::numeric_limits<int32_t>::max())
               ? std::numeric_limits<int32_t>::max()
               : int32_t(s.mMagnitude);
}

uint32_t ULongFromScan(const IntegerScan& s) {
    if (!s.mDigits) return 0;
    // Range is checked on the magnitude before the sign is applied: "-5000000000" gives
    // 4294967295, while "-5" wraps to 4294967291.
    if (s.mMagnitude > std::numeric_limits<uint32_t>::max())
        return std::numeric_limits<uint32_t>::max();
    const uint32_t m = uint32_t(s.mMagnitude);
    return s.mNegative ? 0u - m : m;
}

// --- the formatted scan of dates and times ---------------------------------------

// A scan over text with sscanf's conversions; after the first mismatch every
// further conversion fails and leaves its target alone.
class TextScanner {
public:
    // Null reads as empty text, so the first conversion fails and the targets keep their values.
    explicit TextScanner(const char* text) : mAt(text ? text : "") {}

    // "%hu": an unsigned reading kept to 16 bits.
    void UShort(uint32_t& out) {
        uint32_t v;
        // Saturation to 32 bits comes first, then the cut: 70000 becomes 4464, and 5000000000
        // becomes 65535.
        if (ULong(v)) out = v & 0xFFFF;
    }
    // "%lu"
    bool ULong(uint32_t& out) {
        // A failure sticks. Without this, a later conversion could pick up the text where an
        // earlier one stopped and fill the wrong part.
        if (mFailed) return false;
        const IntegerScan s = ScanInteger(mAt, 10);
        if (!s.mDigits) return Fail();
        out = ULongFromScan(s);
        mAt = s.mEnd;
        return true;
    }
    // "%ld"
    void Long(int32_t& out) {
        if (mFailed) return;
        const IntegerScan s = ScanInteger(mAt, 10);
        if (!s.mDigits) {
            Fail();
            return;
        }
        out = LongFromScan(s);
        mAt = s.mEnd;
    }
    // "%c": any one character, blanks included.
    void Char() {
        if (mFailed) return;
        // The terminator is not a character to consume; stepping over it would leave the scanner
        // past the end of the text.
        if (*mAt == '\0') {
            Fail();
            return;
        }
        ++mAt;
    }

private:
    bool Fail() {
        mFailed = true;
        return false;
    }

    const char* mAt;
    bool mFailed = false;
};

// Parts the scan does not reach stay zero: "2024-5" in year-month-day order gives day 0.
struct DateParts {
    int32_t mYear = 0;
    uint32_t mMonth = 0;
    uint32_t mDay = 0;
};

// The date at the start of the text by the order; unsignedYear reads the year
// as "%lu" (the date-time form). The scanner stays after the date.
DateParts ScanDate(TextScanner& scan, uint8_t order, bool unsignedYear) {
    DateParts d;
    auto year = [&] {
        if (unsignedYear) {
            uint32_t y = 0;
            // The two forms differ above the signed range: 3000000000 wraps to -1294967296 here,
            // while the signed reading stops at 2147483647.
            if (scan.ULong(y)) d.mYear = int32_t(y);
        } else {
            scan.Long(d.mYear);
        }
    };
    // The separators are not compared with the format's own, so "12/31/2024" and "12.31.2024" read
    // alike.
    switch (order) {
        case kDateOrderMonthDayYear:
            scan.UShort(d.mMonth);
            scan.Char();
            scan.UShort(d.mDay);
            scan.Char();
            year();
            break;
        case kDateOrderDayMonthYear:
            scan.UShort(d.mDay);
            scan.Char();
            scan.UShort(d.mMonth);
            scan.Char();
            year();
            break;
        case kDateOrderYearMonthDay:
            year();
            scan.Char();
            scan.UShort(d.mMonth);
            scan.Char();
            scan.UShort(d.mDay);
            break;
        // An unknown order consumes nothing and leaves every part zero.
        default:
            break;
    }
    return d;
}

// A packed year: the sign applied modulo 2^32, then the two-digit completion.
int32_t CompleteYear(int32_t year, bool negative, const KRN_DateTimeFormat& format) {
    // Negated as unsigned because the lowest int32_t has no positive counterpart. The sign goes on
    // before completion, so year 24 with a minus becomes -24 and is not moved into a century.
    if (negative) year = int32_t(0u - uint32_t(year));
    return KRN_CompleteYear(year, format);
}

void ScanTime(TextScanner& scan, uint32_t& h, uint32_t& m, uint32_t& s) {
    // A part the text does not reach keeps what the caller put there, so callers must zero all
    // three first.
    scan.UShort(h);
    scan.Char();
    scan.UShort(m);
    scan.Char();
    scan.UShort(s);
}

// A leading "-" marks a negative year whatever the order.
const char* SkipYearSign(const char* text, bool& negative) {
    // The sign is taken off before scanning because the year may come last: in month-day-year
    // order "-03/15/44" means year -44. Only the very first character counts; a blank before the
    // sign hides it.
    negative = text != nullptr && text[0] == '-';
    return negative ? text + 1 : text;
}

// --- printing -------------------------------------------------------------------------

// Copies a printed text into out (n bytes of room), cut to n - 1 characters.
char* CopyOut(const char* text, int length, char* out, uint32_t n) {
    // Must come before n - 1 is formed, which would wrap for zero and lift the limit.
    if (n == 0) return out;
    // A negative length from the formatter counts as empty.
    uint32_t count = length > 0 ? uint32_t(length) : 0;
    if (count > n - 1) count = n - 1;
    std::memcpy(out, text, count);
    out[count] = '\0';
    // Points at the terminator, so a caller can append from there.
    return out + count;
}

// The buffer must have kValueTextRoom bytes, since that size is passed on whatever the caller
// really has.
int PrintDate(char* buffer, int32_t date, const KRN_DateTimeFormat& format) {
    const int32_t year = KRN_DateYear(date);
    const uint32_t month = KRN_DateMonth(date);
    const uint32_t day = KRN_DateDay(date);
    const char sep = format.mDateSep;
    switch (format.mDateFormat) {
        case kDateOrderMonthDayYear:
            // The precisions are minimum digit counts and a sign comes on top, so year -44 prints
            // as -0044.
            return PLT_FormatC(buffer, kValueTextRoom, "%.2u%c%.2u%c%.4d", month, sep, day, sep,
                               year);
        case kDateOrderDayMonthYear:
            return PLT_FormatC(buffer, kValueTextRoom, "%.2u%c%.2u%c%.4d", day, sep, month, sep,
                               year);
        case kDateOrderYearMonthDay:
            return PLT_FormatC(buffer, kValueTextRoom, "%.4d%c%.2u%c%.2u", year, sep, month, sep,
                               day);
        default:
            buffer[0] = '\0';
            return 0;
    }
}

// Takes its room as an argument because a date-time prints the time behind the date in the same
// buffer.
int PrintTime(char* buffer, size_t room, uint32_t time, const KRN_DateTimeFormat& format) {
    const char sep = format.mTimeSep;
    // Two digits are only the minimum for hours; a time of 100 hours prints three.
    return PLT_FormatC(buffer, room, "%.2u%c%.2u%c%.2u", KRN_TimeHours(time), sep,
                       KRN_TimeMinutes(time), sep, KRN_TimeSeconds(time));
}

bool StartsWithTrue(const char* text) {
    static const char kTrue[] = "TRUE";
    for (int i = 0; i < 4; ++i) {
        char c = text[i];
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        // A shorter text fails at its terminator, so nothing past it is read. Only the first four
        // characters count: "trueish" passes too.
        if (c != kTrue[i]) return false;
    }
    return true;
}

}  // namespace

// --- number readers ------------------------------------------------------------------

int32_t KRN_ReadLong(const char* text, const char** end) {
    // The base is fixed at 10, so "0x10" reads as 0 with the end left at the x.
    const IntegerScan s = ScanInteger(text, 10);
    SetEnd(end, s.mEnd);
    return LongFromScan(s);
}

uint32_t KRN_ReadULong(const char* text, const char** end) {
    const IntegerScan s = ScanInteger(text, 10);
    SetEnd(end, s.mEnd);
    return ULongFromScan(s);
}

// Base 0 accepts the C prefixes. An out-of-range number still returns true, with the nearest limit
// stored.
bool KRN_ReadLLong(const char* text, int64_t* out, const char** end, int base) {
    const IntegerScan s = ScanInteger(text, base);
    SetEnd(end, s.mEnd);
    // Without digits out is left untouched, so the caller must look at the result before using it.
    if (!s.mDigits) return false;
    if (s.mNegative)
        *out = s.mMagnitude >= kInt64MagnitudeMin ? std::numeric_limits<int64_t>::min()
                                                  : -int64_t(s.mMagnitude);
    else
        *out = s.mMagnitude > uint64_t(std::numeric_limits<int64_t>::max())
                   ? std::numeric_limits<int64_t>::max()
                   : int64_t(s.mMagnitude);
    return true;
}

// A minus sign wraps modulo 2^64: "-1" gives 18446744073709551615. Without digits out keeps its
// value.
bool KRN_ReadULLong(const char* text, uint64_t* out, const char** end) {
    const IntegerScan s = ScanInteger(text, 10);
    SetEnd(end, s.mEnd);
    if (!s.mDigits) return false;
    // Overflow first: a negated saturated magnitude would read as 1.
    if (s.mOverflow)
        *out = std::numeric_limits<uint64_t>::max();
    else
        *out = s.mNegative ? 0 - s.mMagnitude : s.mMagnitude;
    return true;
}

double KRN_ReadDouble(const char* text, const char** end) {
    // Null text reads as 0 and sets the end to null.
    if (text == nullptr) {
        SetEnd(end, text);
        return 0;
    }
    const char* stop = nullptr;
    const double v = PLT_ParseDoubleC(text, &stop);
    SetEnd(end, stop);
    return v;
}

// --- packed dates and times ------------------------------------------------------------

int32_t KRN_PackDate(int32_t year, uint32_t month, uint32_t day) {
    // Day in bits 0 to 4, month in bits 5 to 8, year in the 23 bits above. 2024-03-15 packs to
    // 2024 * 512 + 3 * 32 + 15 = 1036399. The masks keep an oversized part out of its neighbours,
    // so month 17 becomes 1. A negative year sets the top bit, and such dates sort below the
    // others.
    return int32_t(((uint32_t(year) & 0x7FFFFF) << 9) | ((month & 15) << 5) | (day & 31));
}

uint32_t KRN_PackTime(uint32_t hours, uint32_t minutes, uint32_t seconds) {
    // Six bits each for seconds and minutes, hours in the 20 bits above: 12:30:45 packs to 12 *
    // 4096 + 30 * 64 + 45 = 51117. Parts are cut and not carried over, so 75 minutes become 11.
    return ((hours & 0xFFFFF) << 12) | ((minutes & 63) << 6) | (seconds & 63);
}

int64_t KRN_PackDateTime(int32_t date, uint32_t time) {
    // The date goes through uint32_t so that its sign bit lands in bit 63 without shifting a
    // negative number. Values then order by date first and time second.
    return int64_t((uint64_t(uint32_t(date)) << 32) | time);
}

KRN_DateTextParts KRN_ScanDateText(const char* text, uint8_t order) {
    KRN_DateTextParts parts;
    // The year is returned without its sign and without century completion; mNegative carries the
    // sign for the caller to apply.
    TextScanner scan(SkipYearSign(text, parts.mNegative));
    const DateParts d = ScanDate(scan, order, false);
    parts.mYear = d.mYear;
    parts.mMonth = d.mMonth;
    parts.mDay = d.mDay;
    return parts;
}

void KRN_ScanTimeText(const char* text, uint32_t& hours, uint32_t& minutes, uint32_t& seconds) {
    // Zeroed first because the scan leaves unreached parts alone: "7" gives 7 hours, 0 minutes, 0
    // seconds.
    hours = minutes = seconds = 0;
    TextScanner scan(text);
    ScanTime(scan, hours, minutes, seconds);
}

int32_t KRN_CompleteYear(int32_t year, const KRN_DateTimeFormat& format) {
    // A bound of 0 switches completion off. With a bound of 30 and centuries 1900 and 2000, year
    // 30 becomes 2030 and 31 becomes 1931; years outside 0 to 99 stay as they are.
    if (format.mDateBound != 0 && year >= 0 && year <= 99)
        year += year <= int32_t(format.mDateBound) ? format.mDateCentury2 : format.mDateCentury1;
    return year;
}

int32_t KRN_DateFromText(const char* text, const KRN_DateTimeFormat& format) {
    const KRN_DateTextParts d = KRN_ScanDateText(text, format.mDateFormat);
    return KRN_PackDate(CompleteYear(d.mYear, d.mNegative, format), d.mMonth, d.mDay);
}

uint32_t KRN_TimeFromText(const char* text) {
    // Left unset here because KRN_ScanTimeText zeroes all three before it scans.
    uint32_t h, m, s;
    KRN_ScanTimeText(text, h, m, s);
    return KRN_PackTime(h, m, s);
}

int64_t KRN_DateTimeFromText(const char* text, const KRN_DateTimeFormat& format) {
    bool negative = false;
    TextScanner scan(SkipYearSign(text, negative));
    const uint8_t order = format.mDateFormat;
    const DateParts d = ScanDate(scan, order, true);
    uint32_t h = 0, m = 0, s = 0;
    // An order that reads no date reads no time either.
    if (order <= kDateOrderYearMonthDay) {
        // Any single character may stand between date and time. The same scanner goes on, so a
        // date that broke off, or one that ends the text, leaves the time at zero.
        scan.Char();
        ScanTime(scan, h, m, s);
    }
    const int32_t date = KRN_PackDate(CompleteYear(d.mYear, negative, format), d.mMonth, d.mDay);
    return KRN_PackDateTime(date, KRN_PackTime(h, m, s));
}

// --- the text forms ---------------------------------------------------------------------

void KRN_ValueFromString(void* value, KRN_FieldType type, uint32_t maxLength, const char* text,
                         const KRN_DateTimeFormat& format) {
    if (value == nullptr) return;
    // Null text is handled as empty text, so each type below needs only one rule for "no number".
    if (text == nullptr) text = "";
    auto* bytes = static_cast<uint8_t*>(value);
    switch (type) {
        case kFieldTypeBoolean:
            // Only the first character is compared with '1', so "10" is true and a leading blank
            // makes it false.
            bytes[0] = (text[0] == '1' || StartsWithTrue(text)) ? 1 : 0;
            break;
        case kFieldTypeByte:
            // Keeps the low 8 bits of the reading: "300" stores 44 and "-1" stores 255.
            bytes[0] = uint8_t(KRN_ReadLong(text));
            break;
        case kFieldTypeShort:
        case kFieldTypeUShort:
            // Both types can share the signed reader, since only the low 16 bits are stored: "-1"
            // and "65535" give the same bytes.
            KRN_StoreValue(value, uint16_t(KRN_ReadLong(text)));
            break;
        case kFieldTypeLong:
            KRN_StoreValue(value, KRN_ReadLong(text));
            break;
        case kFieldTypeULong:
        case kFieldTypeObjectPtr:
        case kFieldTypeID:
            KRN_StoreValue(value, KRN_ReadULong(text));
            break;
        case kFieldTypeMedium:
            KRN_StoreMedium(bytes, uint32_t(KRN_ReadLong(text)));
            break;
        case kFieldTypeUMedium:
            KRN_StoreMedium(bytes, KRN_ReadULong(text));
            break;
        case kFieldTypeLLong: {
            int64_t v;
            // Text without digits leaves the stored value as it was, whereas the 32-bit types
            // store 0.
            if (KRN_ReadLLong(text, &v)) KRN_StoreValue(value, v);
            break;
        }
        case kFieldTypeULLong: {
            uint64_t v;
            if (KRN_ReadULLong(text, &v)) KRN_StoreValue(value, v);
            break;
        }
        case kFieldTypeFloat:
            KRN_StoreValue(value, float(KRN_ReadDouble(text)));
            break;
        case kFieldTypeDouble:
            KRN_StoreValue(value, KRN_ReadDouble(text));
            break;
        case kFieldTypeString:
        case kFieldTypeVarChar: {
            // maxLength counts the terminator: with 5, "hello" is stored as "hell" and a zero
            // byte. A length of 0 has no room even for that, and maxLength - 1 would wrap.
            if (maxLength == 0) break;
            const size_t n = strnlen(text, maxLength - 1u);
            std::memcpy(bytes, text, n);
            bytes[n] = 0;
            break;
        }
        case kFieldTypeDate:
            KRN_StoreValue(value, KRN_DateFromText(text, format));
            break;
        case kFieldTypeTime:
            KRN_StoreValue(value, KRN_TimeFromText(text));
            break;
        case kFieldTypeDateTime:
            KRN_StoreValue(value, KRN_DateTimeFromText(text, format));
            break;
        // Types without a case, the binary ones among them, keep their bytes.
        default:
            break;
    }
}

char* KRN_ValueToString(const void* value, KRN_FieldType type, char* out, uint32_t n,
                        const KRN_DateTimeFormat& format) {
    if (out == nullptr || n == 0) return out;
    if (value == nullptr) return CopyOut("", 0, out, n);
    const auto* bytes = static_cast<const uint8_t*>(value);
    char text[kValueTextRoom];
    int length = 0;
    switch (type) {
        case kFieldTypeBoolean:
        case kFieldTypeByte:
            length = PLT_FormatC(text, sizeof text, "%u", unsigned(bytes[0]));
            break;
        case kFieldTypeShort:
            // Loaded as signed 16 bits before widening, so the bytes FF FF print as -1 here and as
            // 65535 for the unsigned type.
            length = PLT_FormatC(text, sizeof text, "%d", int(KRN_LoadValue<int16_t>(value)));
            break;
        case kFieldTypeUShort:
            length = PLT_FormatC(text, sizeof text, "%u", unsigned(KRN_LoadValue<uint16_t>(value)));
            break;
        case kFieldTypeLong:
            length = PLT_FormatC(text, sizeof text, "%d", KRN_LoadValue<int32_t>(value));
            break;
        case kFieldTypeULong:
        case kFieldTypeObjectPtr:
        case kFieldTypeID:
            length = PLT_FormatC(text, sizeof text, "%u", KRN_LoadValue<uint32_t>(value));
            break;
        case kFieldTypeMedium:
            length = PLT_FormatC(text, sizeof text, "%d", KRN_LoadMedium(bytes));
            break;
        case kFieldTypeUMedium:
            // The mask keeps 24 bits, so a load of -1 prints as 16777215.
            length =
                PLT_FormatC(text, sizeof text, "%u", uint32_t(KRN_LoadMedium(bytes)) & 0xFFFFFF);
            break;
        case kFieldTypeLLong:
            // The cast matches %lld on platforms where int64_t is a plain long.
            length =
                PLT_FormatC(text, sizeof text, "%lld", (long long)KRN_LoadValue<int64_t>(value));
            break;
        case kFieldTypeULLong:
            length = PLT_FormatC(text, sizeof text, "%llu",
                                 (unsigned long long)KRN_LoadValue<uint64_t>(value));
            break;
        case kFieldTypeFloat:
            // %G keeps six significant digits: 1234567 prints as 1.23457E+06.
            length = PLT_FormatC(text, sizeof text, "%G", double(KRN_LoadValue<float>(value)));
            break;
        case kFieldTypeDouble:
            // Sixteen digits print 0.1 as 0.1; a seventeenth would show its binary rounding error.
            length = PLT_FormatC(text, sizeof text, "%.16G", KRN_LoadValue<double>(value));
            break;
        case kFieldTypeString:
        case kFieldTypeVarChar:
            // Copied straight from the value, as a string may be longer than the local buffer. The
            // length search stops at n - 1, the most that fits.
            return CopyOut(reinterpret_cast<const char*>(bytes),
                           int(strnlen(reinterpret_cast<const char*>(bytes), n - 1)), out, n);
        case kFieldTypeFixedBinary:
        case kFieldTypeVarBinary:
            // Binary data has no terminator to stop at: exactly n - 1 bytes are copied and none is
            // added, so the value must have that many readable bytes. The result points just
            // behind the last one.
            std::memcpy(out, bytes, n - 1);
            return out + (n - 1);
        case kFieldTypeDate:
            length = PrintDate(text, KRN_LoadValue<int32_t>(value), format);
            break;
        case kFieldTypeTime:
            length = PrintTime(text, sizeof text, KRN_LoadValue<uint32_t>(value), format);
            break;
        case kFieldTypeDateTime: {
            const int64_t v = KRN_LoadValue<int64_t>(value);
            length = PrintDate(text, KRN_DateTimeDate(v), format);
            // An order that prints no date prints no time either.
            if (format.mDateFormat <= kDateOrderYearMonthDay) {
                // The blank replaces the date's terminator; PrintTime writes behind it and gets
                // only the room that is left.
                text[length++] = ' ';
                length += PrintTime(text + length, sizeof text - size_t(length),
                                    KRN_DateTimeTime(v), format);
            }
            break;
        }
        // The length stays 0, so the unset buffer is not read and the caller gets an empty text.
        default:
            break;
    }
    return CopyOut(text, length, out, n);
}
