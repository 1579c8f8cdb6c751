// The text form of every type: one table of (type, text, settings) to the
// stored bytes and back to text, run with the process locale set to German
// (a host may set it; a comma decimal point must never reach a value or a
// text), the 32-bit saturation of decimal readings, two-digit years, every
// date order, negative years, and texts cut to the room they are given.
#include "fields/KRN_ValueText.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/TestLocale.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Gives the object's bytes in the host's byte order. The length follows T, so callers name the
// type where a literal would deduce another: BytesOf(-1) would give four bytes,
// BytesOf<int16_t>(-1) gives two.
template <class T>
Bytes BytesOf(T v) {
    Bytes b(sizeof v);
    std::memcpy(b.data(), &v, sizeof v);
    return b;
}

// Builds the three bytes by shifting, so the order is low byte first on any host: 0x800000 becomes
// 00 00 80. Bits above the 24th are dropped, which lets a negative value be given as its 24-bit
// pattern.
Bytes Medium(uint32_t v) {
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16)};
}

// The expected bytes come from the library's own packing function, so the cases below check how
// text is read into year, month and day, not the bit layout. Parts that are no calendar date, such
// as month 0, are passed on as they are.
Bytes Date(int32_t y, uint32_t m, uint32_t d) {
    return BytesOf(KRN_PackDate(y, m, d));
}

Bytes Time(uint32_t h, uint32_t m, uint32_t s) {
    return BytesOf(KRN_PackTime(h, m, s));
}

// Packs the two halves separately and then joins them, so a date-time case rests on the same
// packing as the Date and Time cases.
Bytes DateTime(int32_t y, uint32_t mo, uint32_t d, uint32_t h, uint32_t mi, uint32_t s) {
    return BytesOf(KRN_PackDateTime(KRN_PackDate(y, mo, d), KRN_PackTime(h, mi, s)));
}

// Sets the order, separators and completion bound; the century members keep the defaults of
// KRN_DateTimeFormat, which the year completion checks at the end read back. A bound of 0 switches
// completion off.
KRN_DateTimeFormat Settings(uint8_t order, char dateSep = '/', char timeSep = ':',
                            uint16_t bound = kDefaultDateBound) {
    KRN_DateTimeFormat f;
    f.mDateFormat = order;
    f.mDateSep = dateSep;
    f.mTimeSep = timeSep;
    f.mDateBound = bound;
    return f;
}

// TextCase keeps pointers to these settings, so they have to live as long as the table and the
// test parameters copied from it.
const KRN_DateTimeFormat kMDY = Settings(kDateOrderMonthDayYear);
const KRN_DateTimeFormat kDMYDots = Settings(kDateOrderDayMonthYear, '.', '.');
const KRN_DateTimeFormat kYMDDashes = Settings(kDateOrderYearMonthDay, '-');
const KRN_DateTimeFormat kYMD = Settings(kDateOrderYearMonthDay);
const KRN_DateTimeFormat kNoCompletion = Settings(kDateOrderMonthDayYear, '/', ':', 0);
// 7 is none of the three date orders used here. With it a date text reads as no parts at all and a
// value prints as empty text.
const KRN_DateTimeFormat kNoOrder = Settings(7);

// One trip in each direction: text is read into stored, and stored is printed as back. The two
// texts differ where reading loses or normalises something, as "300" in a Byte comes back as "44".
// The size of stored also tells the test how many bytes the type may write.
struct TextCase {
    const char* name;
    KRN_FieldType type;
    const char* text;
    const KRN_DateTimeFormat* settings;
    Bytes stored;
    const char* back;
};

// Narrow types show two steps, saturation and then truncation: 3000000000 becomes 0x7FFFFFFF,
// whose low byte is 255 and whose low 16 bits are -1, while -3000000000 becomes 0x80000000, whose
// low 16 bits are 0. 70000 does not saturate and leaves 70000 - 65536 = 4464. Packed parts wrap in
// the same manner: day 32 keeps five bits and becomes 0, minute 70 keeps six and becomes 6, second
// 80 becomes 16.
const TextCase kCases[] = {
    // Boolean: "1" or the letters TRUE in any case start a true text.
    {"BooleanOne", kFieldTypeBoolean, "1", &kMDY, {1}, "1"},
    {"BooleanTrueLower", kFieldTypeBoolean, "true", &kMDY, {1}, "1"},
    {"BooleanTrueUpper", kFieldTypeBoolean, "TRUE", &kMDY, {1}, "1"},
    {"BooleanTrueMixedWithTail", kFieldTypeBoolean, "tRuEx", &kMDY, {1}, "1"},
    {"BooleanOneWithTail", kFieldTypeBoolean, "1abc", &kMDY, {1}, "1"},
    {"BooleanYes", kFieldTypeBoolean, "yes", &kMDY, {0}, "0"},
    {"BooleanBlankThenOne", kFieldTypeBoolean, " 1", &kMDY, {0}, "0"},
    {"BooleanTwo", kFieldTypeBoolean, "2", &kMDY, {0}, "0"},
    {"BooleanEmpty", kFieldTypeBoolean, "", &kMDY, {0}, "0"},
    // Byte, Short, UShort: the signed 32-bit reading, then its low bits.
    {"ByteMax", kFieldTypeByte, "255", &kMDY, {255}, "255"},
    {"ByteZero", kFieldTypeByte, "0", &kMDY, {0}, "0"},
    {"Byte300", kFieldTypeByte, "300", &kMDY, {44}, "44"},
    {"ByteMinusOne", kFieldTypeByte, "-1", &kMDY, {255}, "255"},
    {"ByteSaturated", kFieldTypeByte, "3000000000", &kMDY, {255}, "255"},
    {"ShortMin", kFieldTypeShort, "-32768", &kMDY, BytesOf<int16_t>(-32768), "-32768"},
    {"ShortMax", kFieldTypeShort, "32767", &kMDY, BytesOf<int16_t>(32767), "32767"},
    {"Short70000", kFieldTypeShort, "70000", &kMDY, BytesOf<int16_t>(4464), "4464"},
    {"ShortMinusOne", kFieldTypeShort, "-1", &kMDY, BytesOf<int16_t>(-1), "-1"},
    {"ShortSaturatedHigh", kFieldTypeShort, "3000000000", &kMDY, BytesOf<int16_t>(-1), "-1"},
    {"ShortSaturatedLow", kFieldTypeShort, "-3000000000", &kMDY, BytesOf<int16_t>(0), "0"},
    {"UShortMax", kFieldTypeUShort, "65535", &kMDY, BytesOf<uint16_t>(65535), "65535"},
    {"UShortMinusOne", kFieldTypeUShort, "-1", &kMDY, BytesOf<uint16_t>(65535), "65535"},
    // Long and ULong: 32-bit readings that saturate like strtol/strtoul.
    {"LongMin", kFieldTypeLong, "-2147483648", &kMDY, BytesOf<int32_t>(INT32_MIN), "-2147483648"},
    {"LongMax", kFieldTypeLong, "2147483647", &kMDY, BytesOf<int32_t>(INT32_MAX), "2147483647"},
    {"LongSaturatedHigh", kFieldTypeLong, "3000000000", &kMDY, BytesOf<int32_t>(INT32_MAX),
     "2147483647"},
    {"LongSaturatedLow", kFieldTypeLong, "-3000000000", &kMDY, BytesOf<int32_t>(INT32_MIN),
     "-2147483648"},
    {"LongBlanksSignAndTail", kFieldTypeLong, "  +42xyz", &kMDY, BytesOf<int32_t>(42), "42"},
    {"LongNoDigits", kFieldTypeLong, "abc", &kMDY, BytesOf<int32_t>(0), "0"},
    {"LongMinusOne", kFieldTypeLong, "-1", &kMDY, BytesOf<int32_t>(-1), "-1"},
    {"ULongMax", kFieldTypeULong, "4294967295", &kMDY, BytesOf<uint32_t>(UINT32_MAX), "4294967295"},
    {"ULongMinusOne", kFieldTypeULong, "-1", &kMDY, BytesOf<uint32_t>(UINT32_MAX), "4294967295"},
    {"ULongSaturated", kFieldTypeULong, "5000000000", &kMDY, BytesOf<uint32_t>(UINT32_MAX),
     "4294967295"},
    {"ULongNegatedMagnitude", kFieldTypeULong, "-3000000000", &kMDY, BytesOf<uint32_t>(1294967296u),
     "1294967296"},
    {"IDMax", kFieldTypeID, "4294967295", &kMDY, BytesOf<uint32_t>(UINT32_MAX), "4294967295"},
    // Medium and UMedium: three bytes, low byte first.
    {"MediumMin", kFieldTypeMedium, "-8388608", &kMDY, Medium(0x800000), "-8388608"},
    {"MediumMax", kFieldTypeMedium, "8388607", &kMDY, Medium(0x7FFFFF), "8388607"},
    {"MediumMinusOne", kFieldTypeMedium, "-1", &kMDY, Medium(0xFFFFFF), "-1"},
    {"MediumWraps", kFieldTypeMedium, "8388608", &kMDY, Medium(0x800000), "-8388608"},
    {"UMediumMax", kFieldTypeUMedium, "16777215", &kMDY, Medium(0xFFFFFF), "16777215"},
    {"UMediumMinusOne", kFieldTypeUMedium, "-1", &kMDY, Medium(0xFFFFFF), "16777215"},
    {"UMediumWraps", kFieldTypeUMedium, "16777216", &kMDY, Medium(0), "0"},
    // 64-bit integers are read whole.
    {"LLongMin", kFieldTypeLLong, "-9223372036854775808", &kMDY, BytesOf<int64_t>(INT64_MIN),
     "-9223372036854775808"},
    {"LLongMax", kFieldTypeLLong, "9223372036854775807", &kMDY, BytesOf<int64_t>(INT64_MAX),
     "9223372036854775807"},
    {"LLongMinusOne", kFieldTypeLLong, "-1", &kMDY, BytesOf<int64_t>(-1), "-1"},
    {"ULLongMax", kFieldTypeULLong, "18446744073709551615", &kMDY, BytesOf<uint64_t>(UINT64_MAX),
     "18446744073709551615"},
    {"ULLongMinusOne", kFieldTypeULLong, "-1", &kMDY, BytesOf<uint64_t>(UINT64_MAX),
     "18446744073709551615"},
    // Floating point in the C locale: "%G" and "%.16G"; the German comma
    // ends the number.
    {"FloatSeventhDigitRounds", kFieldTypeFloat, "1234567", &kMDY, BytesOf<float>(1234567.0f),
     "1.23457E+06"},
    {"FloatTenth", kFieldTypeFloat, "0.1", &kMDY, BytesOf<float>(0.1f), "0.1"},
    {"FloatComma", kFieldTypeFloat, "1,5", &kMDY, BytesOf<float>(1.0f), "1"},
    {"FloatNegativeZero", kFieldTypeFloat, "-0", &kMDY, BytesOf<float>(-0.0f), "-0"},
    {"FloatOverflowIsInfinite", kFieldTypeFloat, "1e39", &kMDY,
     BytesOf<float>(std::numeric_limits<float>::infinity()), "INF"},
    {"DoubleThird", kFieldTypeDouble, "0.3333333333333333", &kMDY, BytesOf<double>(1.0 / 3.0),
     "0.3333333333333333"},
    {"DoubleTenToTheTwentieth", kFieldTypeDouble, "1e20", &kMDY, BytesOf<double>(1e20), "1E+20"},
    {"DoubleComma", kFieldTypeDouble, "2,5", &kMDY, BytesOf<double>(2.0), "2"},
    {"DoublePoint", kFieldTypeDouble, "-2.5", &kMDY, BytesOf<double>(-2.5), "-2.5"},
    {"DoubleMax", kFieldTypeDouble, "1.7976931348623157E+308", &kMDY,
     BytesOf<double>(std::numeric_limits<double>::max()), "1.797693134862316E+308"},
    // Dates under month-day-year with the default completion (bound 20).
    {"DateTwoDigitYearAboveBound", kFieldTypeDate, "12/31/99", &kMDY, Date(1999, 12, 31),
     "12/31/1999"},
    {"DateTwoDigitYearBelowBound", kFieldTypeDate, "1/2/05", &kMDY, Date(2005, 1, 2), "01/02/2005"},
    {"DateYearAtBound", kFieldTypeDate, "1/1/20", &kMDY, Date(2020, 1, 1), "01/01/2020"},
    {"DateYearPastBound", kFieldTypeDate, "1/1/21", &kMDY, Date(1921, 1, 1), "01/01/1921"},
    {"DateAnySeparator", kFieldTypeDate, "1-1-2021", &kMDY, Date(2021, 1, 1), "01/01/2021"},
    {"DateWithoutYear", kFieldTypeDate, "12/31", &kMDY, Date(2000, 12, 31), "12/31/2000"},
    {"DateEmpty", kFieldTypeDate, "", &kMDY, Date(2000, 0, 0), "00/00/2000"},
    {"DateDayWraps", kFieldTypeDate, "1/32/2001", &kMDY, Date(2001, 1, 0), "01/00/2001"},
    {"DateCompletionOff", kFieldTypeDate, "1/1/05", &kNoCompletion, Date(5, 1, 1), "01/01/0005"},
    {"DateDayMonthYearDots", kFieldTypeDate, "31.12.1999", &kDMYDots, Date(1999, 12, 31),
     "31.12.1999"},
    {"DateYearMonthDayDashes", kFieldTypeDate, "2021-03-04", &kYMDDashes, Date(2021, 3, 4),
     "2021-03-04"},
    {"DateNegativeYear", kFieldTypeDate, "-5/3/1", &kYMD, Date(-5, 3, 1), "-0005/03/01"},
    {"DateLatestYear", kFieldTypeDate, "4194303/15/31", &kYMD, Date(4194303, 15, 31),
     "4194303/15/31"},
    {"DateEarliestYear", kFieldTypeDate, "-4194304/1/1", &kYMD, Date(-4194304, 1, 1),
     "-4194304/01/01"},
    {"DateUnknownOrder", kFieldTypeDate, "12/31/1999", &kNoOrder, Date(2000, 0, 0), ""},
    // Times: parts keep their low bits; hours print in full.
    {"TimeWraps", kFieldTypeTime, "25:70:80", &kMDY, Time(25, 6, 16), "25:06:16"},
    {"TimeLatest", kFieldTypeTime, "23:59:58", &kMDY, Time(23, 59, 58), "23:59:58"},
    // Hours are read as 16 bits; larger ones come only from packed values.
    {"TimeLargestHoursRead", kFieldTypeTime, "65535:59:59", &kMDY, Time(65535, 59, 59),
     "65535:59:59"},
    {"TimeHoursAreShort", kFieldTypeTime, "70000:1:2", &kMDY, Time(4464, 1, 2), "4464:01:02"},
    {"TimeSeparator", kFieldTypeTime, "23:59:58", &kDMYDots, Time(23, 59, 58), "23.59.58"},
    // Date-times: the date, a separator, the time; a date alone is one.
    {"DateTimeFull", kFieldTypeDateTime, "12/31/1999 23:59:58", &kMDY,
     DateTime(1999, 12, 31, 23, 59, 58), "12/31/1999 23:59:58"},
    {"DateTimeDateOnly", kFieldTypeDateTime, "12/31/1999", &kMDY, DateTime(1999, 12, 31, 0, 0, 0),
     "12/31/1999 00:00:00"},
    {"DateTimeNegativeYear", kFieldTypeDateTime, "-5/3/1 1:2:3", &kYMD, DateTime(-5, 3, 1, 1, 2, 3),
     "-0005/03/01 01:02:03"},
    {"DateTimeDayMonthYear", kFieldTypeDateTime, "31.12.99 1.2.3", &kDMYDots,
     DateTime(1999, 12, 31, 1, 2, 3), "31.12.1999 01.02.03"},
    {"DateTimeUnknownOrder", kFieldTypeDateTime, "12/31/1999 1:2:3", &kNoOrder,
     DateTime(2000, 0, 0, 0, 0, 0), ""},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TextCase. Without it a failure would show the raw bytes of the struct instead of the case's
// name.
void PrintTo(const TextCase& c, std::ostream* os) {
    *os << c.name;
}

// Runs each case under the German locale and puts the earlier one back, because the locale belongs
// to the whole process and would otherwise leak into later tests.
class ValueText : public ::testing::TestWithParam<TextCase> {
protected:
    void SetUp() override {
        ZENDORA_REQUIRE_LOCALE("de_DE.UTF-8");
        // The host's locale, as a program for German users sets it.
        mPrevious = std::setlocale(LC_ALL, nullptr);
        // The earlier name has to be saved before this call, since setlocale may overwrite the
        // string it returned. The assertion stops a case that would otherwise pass without a comma
        // locale in force.
        ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    }
    void TearDown() override {
        // TearDown also runs when SetUp ends early. An empty name means no locale was recorded,
        // and passing "" to setlocale would select the environment's locale rather than restore
        // the earlier one.
        if (!mPrevious.empty()) std::setlocale(LC_ALL, mPrevious.c_str());
    }

private:
    // A copy of the locale name and not the pointer from setlocale, which a later call may
    // invalidate.
    std::string mPrevious;
};

TEST_P(ValueText, TextToBytesAndBack) {
    const TextCase& c = GetParam();
    // Larger than any value in the table and zeroed, so the bytes behind the value can be checked
    // after the read.
    uint8_t value[16] = {};
    // The 0 is the maximum length, which matters to the string and binary types; the table holds
    // none of those.
    KRN_ValueFromString(value, c.type, 0, c.text, *c.settings);
    EXPECT_EQ(Bytes(value, value + c.stored.size()), c.stored);
    // Nothing past the value's bytes is touched.
    for (size_t i = c.stored.size(); i < sizeof value; ++i) EXPECT_EQ(value[i], 0) << i;

    // Filled with 'x' so that the terminator found later must have been written by the call.
    char out[kValueTextRoom];
    std::memset(out, 'x', sizeof out);
    // Prints from the expected bytes and not from what was just read, so a fault in reading does
    // not also upset the check of printing.
    const char* end = KRN_ValueToString(c.stored.data(), c.type, out, sizeof out, *c.settings);
    EXPECT_STREQ(out, c.back);
    // The returned pointer addresses the terminator, so a caller can append there or subtract to
    // get the length.
    EXPECT_EQ(end, out + std::strlen(c.back));
    // Every form fits the longest text the type table gives it.
    const int32_t longest = KRN_GetFieldMaxTextLength(c.type, 0);
    // Only an upper bound here, as most cases are shorter than the limit;
    // LongestFormsMatchTheTypeTable checks that the limit is actually reached.
    EXPECT_LE(int32_t(std::strlen(out)), longest);
}

INSTANTIATE_TEST_SUITE_P(AllTypes, ValueText, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TextCase>& info) {
                             // GoogleTest builds the test's name from this, so each case name must
                             // be unique and made of letters, digits or underscores.
                             return std::string(info.param.name);
                         });

// Checks that the lengths in the type table are exact: each value here prints to the longest text
// of its type, so a table entry that is too large fails as well as one that is too small.
TEST(ValueTextLimits, LongestFormsMatchTheTypeTable) {
    struct Longest {
        KRN_FieldType type;
        Bytes value;
        KRN_DateTimeFormat settings;
    };
    // The dates and times use the largest number each packed part can hold, not real calendar
    // values: month 15, day 31, minute and second 63, hour 1048575. "-4194304" with two separators
    // and four digits makes 14 characters, "1048575:63:63" makes 13, and the date-time joins them
    // with a blank to 28.
    const Longest cases[] = {
        {kFieldTypeLong, BytesOf<int32_t>(INT32_MIN), kMDY},
        {kFieldTypeULong, BytesOf<uint32_t>(UINT32_MAX), kMDY},
        {kFieldTypeShort, BytesOf<int16_t>(INT16_MIN), kMDY},
        {kFieldTypeMedium, Medium(0x800000), kMDY},
        {kFieldTypeLLong, BytesOf<int64_t>(INT64_MIN), kMDY},
        {kFieldTypeULLong, BytesOf<uint64_t>(UINT64_MAX), kMDY},
        {kFieldTypeDate, Date(-4194304, 15, 31), kMDY},
        {kFieldTypeTime, Time(1048575, 63, 63), kMDY},
        {kFieldTypeDateTime, DateTime(-4194304, 15, 31, 1048575, 63, 63), kYMD},
    };
    for (const Longest& c : cases) {
        SCOPED_TRACE(int(c.type));
        char out[kValueTextRoom];
        KRN_ValueToString(c.value.data(), c.type, out, sizeof out, c.settings);
        EXPECT_EQ(int32_t(std::strlen(out)), KRN_GetFieldMaxTextLength(c.type, 0)) << out;
    }
}

TEST(ValueTextLimits, EveryFormIsCutToTheRoomGiven) {
    // A Long of 11 characters into rooms of 1 to 12 bytes: a terminator
    // always, never a byte past the room.
    const int32_t value = INT32_MIN;
    // The room counts the terminator. Room 1 yields an empty text, room 5 yields "-214" with the
    // end at out + 4, and room 12 is the first to hold all 11 characters.
    for (uint32_t room = 1; room <= 12; ++room) {
        SCOPED_TRACE(room);
        char out[16];
        std::memset(out, 'x', sizeof out);
        const char* end = KRN_ValueToString(&value, kFieldTypeLong, out, room, kMDY);
        EXPECT_EQ(end, out + room - 1);
        // Building the string from out relies on the terminator, so a missing one shows up here as
        // trailing 'x' characters.
        EXPECT_EQ(std::string(out), std::string("-2147483648").substr(0, room - 1));
        for (uint32_t i = room; i < sizeof out; ++i) EXPECT_EQ(out[i], 'x');
    }
    // No room: nothing written.
    char untouched = 'x';
    // With a room of 0 not even a terminator fits. The start pointer comes back, and the caller
    // must not treat the buffer as a string.
    EXPECT_EQ(KRN_ValueToString(&value, kFieldTypeLong, &untouched, 0, kMDY), &untouched);
    EXPECT_EQ(untouched, 'x');
}

TEST(ValueTextLimits, StringsAndBinariesKeepToTheirRoom) {
    const char text[] = "abcdef";
    char out[8];
    std::memset(out, 'x', sizeof out);
    // A room of 1 leaves space for the terminator alone, so the end is the start of the buffer.
    EXPECT_EQ(KRN_ValueToString(text, kFieldTypeString, out, 1, kMDY), out);
    EXPECT_EQ(out[0], '\0');
    // Four bytes hold three characters and the terminator, and the end points at that terminator.
    EXPECT_EQ(KRN_ValueToString(text, kFieldTypeVarChar, out, 4, kMDY), out + 3);
    EXPECT_STREQ(out, "abc");
    // Binary output: n - 1 raw bytes and no terminator; nothing for n = 1.
    std::memset(out, 'x', sizeof out);
    // Unlike the string case above, the buffer stays as it was, so only the returned pointer tells
    // that the output is empty.
    EXPECT_EQ(KRN_ValueToString(text, kFieldTypeFixedBinary, out, 1, kMDY), out);
    EXPECT_EQ(out[0], 'x');
    // Two raw bytes are copied and the third stays 'x'. With no terminator, a caller has to take
    // the length from the returned pointer.
    EXPECT_EQ(KRN_ValueToString(text, kFieldTypeVarBinary, out, 3, kMDY), out + 2);
    EXPECT_EQ(std::string(out, 3), "abx");

    // Reading: at most maximum length - 1 bytes and a terminator.
    char buffer[5];
    // One byte longer than the maximum length passed below, so a write past the limit would
    // replace the last 'x'.
    std::memset(buffer, 'x', sizeof buffer);
    KRN_ValueFromString(buffer, kFieldTypeString, 4, "abcdef", kMDY);
    // Both strings are built with an explicit length, as the comparison must go beyond the
    // embedded terminator to the untouched fifth byte.
    EXPECT_EQ(std::string(buffer, 5), std::string("abc\0x", 5));
}

TEST(ValueTextLimits, CodesWithoutAFormReadNothingAndPrintEmptyText) {
    for (KRN_FieldType type : {KRN_FieldType(0), kFieldTypeEnum, KRN_FieldType(11), kFieldTypeText,
                               kFieldTypeBLOB, kFieldTypeLDouble, KRN_FieldType(200)}) {
        SCOPED_TRACE(int(type));
        // Sevens differ from zero and from anything "123" would store, so both a cleared and a
        // converted value would be noticed.
        uint8_t value[4] = {7, 7, 7, 7};
        KRN_ValueFromString(value, type, 4, "123", kMDY);
        // The parentheses matter: Bytes(4, 7) is four bytes of 7, while braces would make a vector
        // of the two bytes 4 and 7.
        EXPECT_EQ(Bytes(value, value + 4), Bytes(4, 7));
        char out[8] = "xxxxxxx";
        // Printing differs from reading for these codes: the value is left alone, but the output
        // does get a terminator, so callers can use it as a string.
        EXPECT_EQ(KRN_ValueToString(value, type, out, sizeof out, kMDY), out);
        EXPECT_EQ(out[0], '\0');
    }
    // Long Long text without a digit leaves the value as it was.
    int64_t kept = 77;
    // The 32-bit types behave differently: the Long case "abc" in the table stores 0, while here
    // the number reader reports failure and nothing is stored.
    KRN_ValueFromString(&kept, kFieldTypeLLong, 0, "none", kMDY);
    EXPECT_EQ(kept, 77);
    uint64_t keptU = 78;
    KRN_ValueFromString(&keptU, kFieldTypeULLong, 0, "", kMDY);
    EXPECT_EQ(keptU, 78u);
}

TEST(NumberReaders, ThirtyTwoBitReadingsSaturateAndReportWhereTheyStopped) {
    // One consumed count serves both readers, since they must stop at the same character even
    // where their values differ.
    struct Case {
        const char* text;
        int32_t asLong;
        uint32_t asULong;
        size_t consumed;
    };
    // The unsigned reader negates modulo 2^32, so -2147483649 gives 4294967296 - 2147483649 =
    // 2147483647 while the signed one saturates. Without a digit nothing counts as consumed, not
    // even blanks or a sign already passed. Otherwise leading blanks and the sign do count, so "
    // 17 apples" consumes 3. "0x1F" is read as decimal and stops after the 0.
    const Case cases[] = {
        {"", 0, 0, 0},
        {"  ", 0, 0, 0},
        {"-", 0, 0, 0},
        {" 17 apples", 17, 17, 3},
        {"+5", 5, 5, 2},
        {"2147483648", INT32_MAX, 2147483648u, 10},
        {"-2147483649", INT32_MIN, 2147483647u, 11},
        {"99999999999999999999999", INT32_MAX, UINT32_MAX, 23},
        {"-99999999999999999999999", INT32_MIN, UINT32_MAX, 24},
        {"0x1F", 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Starts as null, so the subtraction below gives a sensible count only if the reader has
        // set it.
        const char* end = nullptr;
        EXPECT_EQ(KRN_ReadLong(c.text, &end), c.asLong);
        EXPECT_EQ(size_t(end - c.text), c.consumed);
        EXPECT_EQ(KRN_ReadULong(c.text, &end), c.asULong);
        EXPECT_EQ(size_t(end - c.text), c.consumed);
    }
    // A null text reads as 0, and the end pointer may be left out.
    EXPECT_EQ(KRN_ReadLong(nullptr), 0);
    int64_t v = 0;
    // A base of 0 lets the prefix choose, as strtoll does: "0x10" is hexadecimal 16 and "010" is
    // octal 8.
    EXPECT_TRUE(KRN_ReadLLong("0x10", &v, nullptr, 0));
    EXPECT_EQ(v, 16);
    EXPECT_TRUE(KRN_ReadLLong("010", &v, nullptr, 0));
    EXPECT_EQ(v, 8);
    // Without the base argument the reading is decimal. It takes the "0", stops at the 'x' and
    // still succeeds, because one digit was read.
    EXPECT_TRUE(KRN_ReadLLong("0x10", &v));
    EXPECT_EQ(v, 0);
    // Failure means that no digit was found, which a plain 0 in the result could not tell.
    EXPECT_FALSE(KRN_ReadLLong("x", &v));
}

// strtoull's reading: the sign negates modulo 2^64, but a magnitude past
// 2^64 - 1 saturates first and stays saturated whatever the sign (a negated
// saturated magnitude once read as 1).
TEST(NumberReaders, UnsignedSixtyFourBitReadingSaturatesBeforeTheSign) {
    struct Case {
        const char* text;
        uint64_t value;
        size_t consumed;
    };
    // The edge lies between two neighbours: 18446744073709551615 still fits, so its negation is
    // 2^64 - (2^64 - 1) = 1, while 18446744073709551616 no longer fits and stays at the maximum
    // with or without a sign. Saturated digits are still consumed to the end, so the count covers
    // the whole text.
    const Case cases[] = {
        {"18446744073709551615", UINT64_MAX, 20},
        {"18446744073709551616", UINT64_MAX, 20},
        {"-18446744073709551616", UINT64_MAX, 21},
        {"-99999999999999999999999", UINT64_MAX, 24},
        {"-18446744073709551615", 1, 21},
        {"-1", UINT64_MAX, 2},
        {" +7x", 7, 3},
        {"-0", 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // 12345 is no expected result, so a reader that returned true without storing a value
        // would be caught.
        uint64_t v = 12345;
        const char* end = nullptr;
        ASSERT_TRUE(KRN_ReadULLong(c.text, &v, &end));
        EXPECT_EQ(v, c.value);
        EXPECT_EQ(size_t(end - c.text), c.consumed);
        // The field value from text reads the same way.
        uint64_t stored = 0;
        KRN_ValueFromString(&stored, kFieldTypeULLong, 0, c.text, kMDY);
        EXPECT_EQ(stored, c.value);
    }
    uint64_t untouched = 5;
    // A sign alone is no number: the call fails and leaves the output as it was, where
    // KRN_ReadULong answers 0 for the same text.
    EXPECT_FALSE(KRN_ReadULLong("-", &untouched));
    EXPECT_EQ(untouched, 5u);
}

// The parts the date and time readers scan before packing: the year keeps
// all its bits and its sign is reported, not applied (the query layer's
// date functions negate it their own way), month, day and the time parts
// keep 16 bits, and everything after the first mismatch stays 0.
TEST(DateTextScan, PartsBeforePacking) {
    struct Case {
        const char* text;
        uint8_t order;
        int32_t year;
        uint32_t month, day;
        bool negative;
    };
    // A minus at the start of the text sets the flag even if the month comes first, so "-1/2/300"
    // gives month 1 and a negative year 300. A minus further in is read as part of its number,
    // hence INT32_MIN with no flag. Months and days wrap at 16 bits, 65537 to 1, while years
    // saturate. In "7/x/5" the day fails to read, so the 5 is never reached and the year stays 0.
    const Case cases[] = {
        {"12/31/1999", kDateOrderMonthDayYear, 1999, 12, 31, false},
        {"31.12.1999", kDateOrderDayMonthYear, 1999, 12, 31, false},
        {"1999-12-31", kDateOrderYearMonthDay, 1999, 12, 31, false},
        {"-1/2/300", kDateOrderMonthDayYear, 300, 1, 2, true},
        {"-300-1-2", kDateOrderYearMonthDay, 300, 1, 2, true},
        {"1/1/-2147483648", kDateOrderMonthDayYear, INT32_MIN, 1, 1, false},
        {"1/1/99999999999", kDateOrderMonthDayYear, INT32_MAX, 1, 1, false},
        {"65537/65538/5", kDateOrderMonthDayYear, 5, 1, 2, false},
        {"7/x/5", kDateOrderMonthDayYear, 0, 7, 0, false},
        {"7", kDateOrderMonthDayYear, 0, 7, 0, false},
        {"", kDateOrderMonthDayYear, 0, 0, 0, false},
        {"12/31/1999", 7, 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const KRN_DateTextParts p = KRN_ScanDateText(c.text, c.order);
        EXPECT_EQ(p.mYear, c.year);
        EXPECT_EQ(p.mMonth, c.month);
        EXPECT_EQ(p.mDay, c.day);
        EXPECT_EQ(p.mNegative, c.negative);
    }
    // A null text is accepted and scans like an empty one.
    EXPECT_EQ(KRN_ScanDateText(nullptr, kDateOrderMonthDayYear).mYear, 0);

    // Nonzero starting values make sure that the scan writes all three results itself.
    uint32_t h = 9, m = 9, sec = 9;
    // Hours keep their low 16 bits, so 65537 becomes 1.
    KRN_ScanTimeText("65537:02:03", h, m, sec);
    EXPECT_EQ(h, 1u);
    EXPECT_EQ(m, 2u);
    EXPECT_EQ(sec, 3u);
    // The variables still hold 2 and 3 from the scan before, so the zeros below show that parts
    // after a mismatch are cleared and not left over.
    KRN_ScanTimeText("10:x", h, m, sec);
    EXPECT_EQ(h, 10u);
    EXPECT_EQ(m, 0u);
    EXPECT_EQ(sec, 0u);

    // Years up to the bound of 20 get the second century and later two-digit years the first. The
    // expected sums use the settings' own members, so the check follows the defaults if they
    // change.
    EXPECT_EQ(KRN_CompleteYear(5, kMDY), 5 + kMDY.mDateCentury2);
    EXPECT_EQ(KRN_CompleteYear(99, kMDY), 99 + kMDY.mDateCentury1);
    // 100 and -5 lie outside the two-digit range and come back unchanged.
    EXPECT_EQ(KRN_CompleteYear(100, kMDY), 100);
    EXPECT_EQ(KRN_CompleteYear(-5, kMDY), -5);
    // A bound of 0 leaves even a two-digit year as it was written, in agreement with the
    // DateCompletionOff case.
    EXPECT_EQ(KRN_CompleteYear(5, kNoCompletion), 5);
}

}  // namespace
