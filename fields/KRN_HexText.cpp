// KRN_BytesToHex and KRN_HexToBytes: writing and reading hex text.
#include "fields/KRN_HexText.h"

#include <cstring>

#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_String.h"

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr char kTab = '\t';
constexpr char kBlank = ' ';
constexpr char kLineFeed = '\n';
constexpr char kUnprintable = '.';
constexpr uint8_t kFirstPrintable = 32;
constexpr uint8_t kLastPrintable = 126;
// A pair and its separator.
constexpr uint32_t kCharsPerByte = 3;
constexpr int kNotADigit = -1;

int DigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return kNotADigit;
}

bool IsWhiteSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

KRN_String* KRN_BytesToHex(const uint8_t* bytes, uint32_t count, uint8_t characterColumn,
                           uint32_t indent) {
    const uint64_t tabs = indent == 0 ? 0 : uint64_t(indent) + 1;
    const uint64_t lines = (uint64_t(count) + kHexBytesPerLine - 1) / kHexBytesPerLine;
    // A line without the character column: tabs, then its pairs with a blank
    // after each; the last blank of a line is its line feed, and the text's
    // last one is dropped. The column adds a padded line's pairs, a tab and
    // the characters.
    uint64_t size = characterColumn == 0
                        ? lines * tabs + kCharsPerByte * uint64_t(count)
                        : lines * (tabs + kCharsPerByte * kHexBytesPerLine + 2) + count;
    if (size != 0) --size;
    if (size >= UINT32_MAX) throw xKRN_Exception(kErrAssertionFail, "hex text too long");
    auto* text = new KRN_String(uint32_t(size), kKRN_ZeroFill);
    char* out = text->GetText();
    for (uint64_t line = 0; line < lines; ++line) {
        const uint32_t first = uint32_t(line * kHexBytesPerLine);
        const uint32_t n = count - first < kHexBytesPerLine ? count - first : kHexBytesPerLine;
        for (uint64_t t = 0; t < tabs; ++t) *out++ = kTab;
        for (uint32_t i = 0; i < n; ++i) {
            const uint8_t b = bytes[first + i];
            *out++ = kHexDigits[b >> 4];
            *out++ = kHexDigits[b & 0x0F];
            if (characterColumn != 0 || i + 1 < n) *out++ = kBlank;
        }
        if (characterColumn != 0) {
            for (uint32_t i = n; i < kHexBytesPerLine; ++i)
                for (uint32_t k = 0; k < kCharsPerByte; ++k) *out++ = kBlank;
            *out++ = kTab;
            for (uint32_t i = 0; i < n; ++i) {
                const uint8_t b = bytes[first + i];
                *out++ = b >= kFirstPrintable && b <= kLastPrintable ? char(b) : kUnprintable;
            }
        }
        if (line + 1 < lines) *out++ = kLineFeed;
    }
    text->SetLength(uint32_t(out - text->GetText()));
    return text;
}

std::unique_ptr<uint8_t[]> KRN_HexToBytes(const char* text, uint32_t& length) {
    const uint32_t available = length;
    length = 0;
    if (text == nullptr) return nullptr;
    // Every pair but the last takes three characters.
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[available / kCharsPerByte + 1]);
    const char* p = text;
    const char* const end = text + available;
    uint32_t n = 0;
    while (p < end && IsWhiteSpace(*p)) ++p;
    while (p < end) {
        if (end - p < 2) return nullptr;  // a lone digit
        const int high = DigitValue(p[0]);
        const int low = DigitValue(p[1]);
        if (high == kNotADigit || low == kNotADigit) return nullptr;
        p += 2;
        // Pairs run together would lose digits: they are refused.
        if (p < end && !IsWhiteSpace(*p)) return nullptr;
        bytes[n++] = uint8_t(high * 16 + low);
        while (p < end && IsWhiteSpace(*p)) ++p;
    }
    length = n;
    return bytes;
}
