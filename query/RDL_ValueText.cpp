// RDL_ValueText: integers by std::to_chars and by hand (both free of any
// locale), doubles through the platform's "C" locale printf and strtod.
#include "query/RDL_ValueText.h"

#include <algorithm>
#include <charconv>
#include <string>

#include "platform/PLT_System.h"
#include "query/RDL_Item.h"

namespace {

// Longest integer or "%.16G" text with its terminator, with room to spare.
constexpr uint32_t kNumberTextSize = 40;

template <class V>
char* WriteInteger(V v, char* buffer, uint32_t size) {
    char digits[kNumberTextSize];
    const auto r = std::to_chars(digits, digits + sizeof digits, v);
    return RDL_CopyText(digits, static_cast<uint32_t>(r.ptr - digits), buffer, size);
}

// The white space of the "C" locale's isspace.
bool IsSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

int DigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 99;
}

// Reads digits of the base after the sign; the magnitude saturates at the
// bound of the sign's side of [lowest, highest].
int64_t ReadDigits(const char* p, int base, bool negative, int64_t lowest, int64_t highest) {
    const uint64_t bound =
        negative ? uint64_t{0} - static_cast<uint64_t>(lowest) : static_cast<uint64_t>(highest);
    uint64_t magnitude = 0;
    bool saturated = false;
    for (int d = DigitValue(*p); d < base; d = DigitValue(*++p)) {
        if (saturated) continue;
        if (magnitude > (bound - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) {
            saturated = true;
            magnitude = bound;
        } else {
            magnitude = magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
        }
    }
    // Two's complement: the negation of the magnitude is exact in unsigned.
    return negative ? static_cast<int64_t>(uint64_t{0} - magnitude)
                    : static_cast<int64_t>(magnitude);
}

// Skips white space and a sign; returns where the digits start.
const char* SkipSpaceAndSign(const char* p, bool& negative) {
    while (IsSpace(*p)) ++p;
    negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    return p;
}

}  // namespace

char* RDL_WriteLong(int32_t v, char* buffer, uint32_t size) {
    return WriteInteger(v, buffer, size);
}

char* RDL_WriteLLong(int64_t v, char* buffer, uint32_t size) {
    return WriteInteger(v, buffer, size);
}

char* RDL_WriteDouble(double v, char* buffer, uint32_t size) {
    char digits[kNumberTextSize];
    const int n = PLT_FormatC(digits, sizeof digits, "%.16G", v);
    const uint32_t length = n < 0 ? 0 : std::min(static_cast<uint32_t>(n), kNumberTextSize - 1);
    return RDL_CopyText(digits, length, buffer, size);
}

int32_t RDL_ReadLong(const char* text) {
    bool negative = false;
    const char* p = SkipSpaceAndSign(text, negative);
    return static_cast<int32_t>(ReadDigits(p, 10, negative, INT32_MIN, INT32_MAX));
}

int64_t RDL_ReadLLong(const char* text) {
    bool negative = false;
    const char* p = SkipSpaceAndSign(text, negative);
    return ReadDigits(p, 10, negative, INT64_MIN, INT64_MAX);
}

int64_t RDL_ReadLLongAnyBase(const char* text) {
    bool negative = false;
    const char* p = SkipSpaceAndSign(text, negative);
    int base = 10;
    if (p[0] == '0') {
        base = 8;
        if ((p[1] == 'x' || p[1] == 'X') && DigitValue(p[2]) < 16) {
            base = 16;
            p += 2;
        }
    }
    return ReadDigits(p, base, negative, INT64_MIN, INT64_MAX);
}

double RDL_ReadDouble(const char* text) {
    return PLT_ParseDoubleC(text, nullptr);
}

double RDL_ReadDecimal(const char* text) {
    const char* p = text;
    while (IsSpace(*p)) ++p;
    const char* start = p;
    if (*p == '-' || *p == '+') ++p;
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    const char* digits = p;
    while (isDigit(*p)) ++p;
    bool any = p > digits;
    if (*p == '.') {
        const char* fraction = ++p;
        while (isDigit(*p)) ++p;
        any = any || p > fraction;
    }
    if (!any) return 0.0;
    if (*p == 'e' || *p == 'E') {
        const char* q = p + 1;
        if (*q == '-' || *q == '+') ++q;
        if (isDigit(*q)) {
            while (isDigit(*q)) ++q;
            p = q;
        }
    }
    // strtod sees only the decimal part, so it cannot take another form.
    const std::string number(start, p);
    return PLT_ParseDoubleC(number.c_str(), nullptr);
}
