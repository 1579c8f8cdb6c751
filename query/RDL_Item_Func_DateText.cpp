// FROM_DAYS and SEC_TO_TIME.
#include "query/RDL_Item_Func_DateText.h"

#include <cstring>

#include "platform/PLT_System.h"
#include "query/RDL_Calendar.h"

namespace {

// Room for either text: a sign, 17 digits of hours and ":mm:ss", or a
// date of two 5-digit and one 11-digit part.
constexpr uint32_t kTextRoom = 48;

// Copies the printed text into the caller's buffer, cut to size - 1.
char* CopyOut(const char* text, char* buffer, uint32_t size) {
    // A size of 0 leaves no room even for the terminator, and size - 1 below would wrap to a huge
    // limit.
    if (size == 0) return buffer;
    size_t n = std::strlen(text);
    if (n > size - 1) n = size - 1;
    std::memcpy(buffer, text, n);
    buffer[n] = '\0';
    // The result points at the terminator, which is what lets GetLength find the length by
    // subtraction.
    return buffer + n;
}

void PrintDate(int64_t n, const KRN_DateTimeFormat& format, char (&out)[kTextRoom]) {
    int32_t year = 0;
    uint16_t month = 0;
    uint16_t day = 0;
    // Only the low 32 bits count: 2^32 + 5 is read as day number 5.
    RDL_DateFromDayNumber(static_cast<int32_t>(static_cast<uint32_t>(n)), year, month, day);
    const char sep = format.mDateSep;
    const unsigned m = month;
    const unsigned d = day;
    const long y = year;
    // An order that matches no case below leaves this empty text instead of uninitialised bytes.
    out[0] = '\0';
    switch (format.mDateFormat) {
        case kDateOrderMonthDayYear:
            PLT_FormatC(out, sizeof out, "%.2u%c%.2u%c%.4li", m, sep, d, sep, y);
            break;
        case kDateOrderDayMonthYear:
            PLT_FormatC(out, sizeof out, "%.2u%c%.2u%c%.4li", d, sep, m, sep, y);
            break;
        case kDateOrderYearMonthDay:
            PLT_FormatC(out, sizeof out, "%.4li%c%.2u%c%.2u", y, sep, m, sep, d);
            break;
        default:
            break;
    }
}

void PrintTime(int64_t n, char (&out)[kTextRoom]) {
    const bool negative = n < 0;
    // For -3725, s is 3725, which splits into 1 hour, 2 minutes and 5 seconds and prints as
    // -01:02:05. Negating in unsigned arithmetic avoids the signed overflow of the smallest value.
    const uint64_t s = negative ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
    PLT_FormatC(out, sizeof out, "%s%02llu:%02u:%02u", negative ? "-" : "",
                static_cast<unsigned long long>(s / 3600), static_cast<unsigned>(s % 3600 / 60),
                static_cast<unsigned>(s % 60));
}

}  // namespace

char* RDL_Item_Func_From_Days::GetString(uint32_t recID, char* buffer, uint32_t size) {
    int64_t n = 0;
    if (!ReadArg(0, recID, n)) return NullText(buffer);
    char text[kTextRoom];
    // The text is printed in full to local room first, so a small caller's buffer affects only the
    // copy.
    PrintDate(n, *mFormat, text);
    return CopyOut(text, buffer, size);
}

uint32_t RDL_Item_Func_From_Days::GetLength(uint32_t recID) {
    char text[kTextRoom];
    // The room here equals the one GetString prints into, so the text is not cut and the
    // difference is its full length. The call also updates the item's NULL flag.
    return static_cast<uint32_t>(GetString(recID, text, sizeof text) - text);
}

char* RDL_Item_Func_Sec_To_Time::GetString(uint32_t recID, char* buffer, uint32_t size) {
    int64_t n = 0;
    if (!ReadArg(0, recID, n)) return NullText(buffer);
    char text[kTextRoom];
    PrintTime(n, text);
    return CopyOut(text, buffer, size);
}

// Measured by writing the text, as in FROM_DAYS, because the digits of the hours vary with the
// value.
uint32_t RDL_Item_Func_Sec_To_Time::GetLength(uint32_t recID) {
    char text[kTextRoom];
    return static_cast<uint32_t>(GetString(recID, text, sizeof text) - text);
}
