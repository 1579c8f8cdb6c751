// KRN_String: storage rules, copying, searching, number formatting and the
// two text conversions (UTF-8 to 8-bit, XML escaping).
//
// Every growth takes fresh storage and frees the old block only after the
// new contents are in place, so a source that lies inside the string itself
// (append or insert of its own text, decoding in place) stays readable.
// Never formats through the process locale.
#include "kernel/KRN_String.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <new>
#include <string_view>

namespace {

// Storage sizes are u32; anything larger cannot be represented.
uint32_t CheckedSize(uint64_t n) {
    // Callers add up sizes in 64 bits before this test, so a sum such as 4294967295 + 1 is refused
    // here instead of wrapping to 0 and giving a block too small for the copy.
    if (n > UINT32_MAX) throw std::bad_alloc();
    return static_cast<uint32_t>(n);
}

// memmove that accepts a null pointer with a zero count.
void MoveBytes(char* dst, const void* src, uint32_t n) {
    if (n != 0) std::memmove(dst, src, n);
}

// Compares byte values instead of calling std::toupper, whose result depends on the locale. Bytes
// of 0x80 and above fall outside the range whether char is signed or not.
char AsciiUpper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
char AsciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Longest "%g" result is "-1.23457e-308" (13 bytes); 64-bit integers need 20
// digits plus a sign.
constexpr uint32_t kNumberBufferSize = 32;
constexpr int kDoublePrecision = 6;

}  // namespace

KRN_String::KRN_String(const KRN_String& other) {
    // mText is still null from its member initialiser, so the delete[] inside Extract frees
    // nothing.
    other.Extract(*this, other.mLength, 0, 0);
}

KRN_String::KRN_String(KRN_String&& other) noexcept
    : mText(other.mText), mCapacity(other.mCapacity), mLength(other.mLength) {
    // The source must forget the block, or both destructors would free it.
    other.Reset();
}

KRN_String::KRN_String(uint32_t n, KRN_ZeroFillTag) {
    Allocate(n, true);
}

KRN_String::KRN_String(uint32_t n, char ch) {
    Allocate(n, false);
    // Allocate has already written the terminator at byte n but leaves the length at 0, so the
    // length is set afterwards.
    std::memset(mText, static_cast<unsigned char>(ch), n);
    mLength = n;
}

KRN_String::KRN_String(const char* text) {
    if (text == nullptr) text = "";
    Assign(text, CheckedSize(std::strlen(text)));
}

KRN_String::KRN_String(const char* text, uint32_t n) {
    if (text == nullptr) {
        text = "";
        n = 0;
    }
    // Counts by hand because strlen could run on through a buffer that has no terminator within
    // its n bytes. "abc" gives 3 for n = 10 and 2 for n = 2.
    uint32_t length = 0;
    while (length < n && text[length] != 0) ++length;  // never reads past the terminator
    Assign(text, length);
}

KRN_String::~KRN_String() {
    delete[] mText;
}

KRN_String& KRN_String::operator=(const KRN_String& other) {
    // The self test leaves a string without storage as it is, whereas Assign on itself would give
    // it one byte.
    if (this != &other) Assign(other);
    return *this;
}

KRN_String& KRN_String::operator=(KRN_String&& other) noexcept {
    if (this != &other) {
        delete[] mText;
        mText = other.mText;
        mCapacity = other.mCapacity;
        mLength = other.mLength;
        other.Reset();
    }
    return *this;
}

KRN_String& KRN_String::operator=(const char* text) {
    // Null empties the string here, while Assign(const char*) ignores null and keeps the old text.
    if (text == nullptr) text = "";
    Assign(text, CheckedSize(std::strlen(text)));
    return *this;
}

void KRN_String::SetLength(uint32_t n) {
    if (mText == nullptr) return;
    // With a capacity of 8, asking for 20 gives 7, which leaves the last byte for the terminator.
    if (n >= mCapacity) n = mCapacity - 1;
    mLength = n;
    mText[n] = 0;
}

void KRN_String::Assign(const void* bytes, uint32_t n) {
    if (bytes == nullptr) return;
    // Zero length comes here even when a block exists, so emptying a string this way shrinks its
    // storage to one byte. Other lengths that fit keep the larger block and its capacity.
    if (n == 0 || n >= mCapacity) {
        char* fresh = new char[CheckedSize(uint64_t{n} + 1)];
        MoveBytes(fresh, bytes, n);
        delete[] mText;
        mText = fresh;
        mCapacity = n + 1;
    } else {
        // The source may be part of this same text, so the copy must allow overlap.
        MoveBytes(mText, bytes, n);
    }
    mLength = n;
    mText[n] = 0;
}

void KRN_String::Assign(const char* text) {
    if (text == nullptr) return;
    Assign(text, CheckedSize(std::strlen(text)));
}

void KRN_String::Assign(const KRN_String& other) {
    if (this == &other) {
        if (mText == nullptr) Assign("", 0);
        return;
    }
    Assign(other.mText ? other.mText : "", other.mLength);
}

void KRN_String::Append(const void* bytes, uint32_t n) {
    if (bytes == nullptr) {
        if (n != 0) return;
        bytes = "";
    }
    // The + 1 is the terminator. Length 10 plus 5 bytes needs 16; with a capacity of 11 the new
    // block gets 16 + 8 = 24 bytes, and the next 8 one-byte appends fit without another
    // allocation.
    const uint64_t need = uint64_t{mLength} + n + 1;
    if (need > mCapacity) {
        // Half as much again as needed, so n appends of one byte copy O(n)
        // bytes in all; the very first storage stays exact.
        const uint64_t grown = mText == nullptr ? need : need + need / 2;
        // Only the reserve is cut to the u32 limit. A need that is itself too large goes through
        // uncut, so CheckedSize throws while the old text is still intact.
        const uint32_t size =
            CheckedSize(need > UINT32_MAX ? need : std::min<uint64_t>(grown, UINT32_MAX));
        char* fresh = new char[size];
        MoveBytes(fresh, mText, mLength);
        MoveBytes(fresh + mLength, bytes, n);
        delete[] mText;  // after the copy: bytes may point into it
        mText = fresh;
        mCapacity = size;
        mLength += n;
        mText[mLength] = 0;
        return;
    }
    MoveBytes(mText + mLength, bytes, n);
    mLength += n;
    mText[mLength] = 0;
}

void KRN_String::Append(const char* text) {
    if (text == nullptr) return;
    Append(text, CheckedSize(std::strlen(text)));
}

void KRN_String::Append(const KRN_String& other) {
    // A string may be appended to itself: the length is passed by value before mLength changes, so
    // "ab" becomes "abab".
    Append(other.mText ? other.mText : "", other.mLength);
}

void KRN_String::Append(char ch) {
    Append(&ch, 1);
}

void KRN_String::AssignConcat(const void* a, uint32_t na, const void* b, uint32_t nb) {
    // A null part counts as empty whatever its count says.
    if (a == nullptr) na = 0;
    if (b == nullptr) nb = 0;
    const uint32_t size = CheckedSize(uint64_t{na} + nb + 1);
    char* fresh = new char[size];
    MoveBytes(fresh, a, na);
    MoveBytes(fresh + na, b, nb);
    fresh[na + nb] = 0;
    delete[] mText;  // after the copy: a or b may point into it
    mText = fresh;
    mCapacity = size;
    mLength = na + nb;
}

void KRN_String::Insert(const char* text, uint32_t pos) {
    if (text == nullptr || *text == 0) return;
    const uint32_t ins = CheckedSize(std::strlen(text));
    if (pos > mLength) pos = mLength;
    const uint32_t size = CheckedSize(uint64_t{mLength} + ins + 1);
    // The new block is put together from head, inserted text and tail, and has no reserve for
    // later growth as Append's has.
    if (size > mCapacity) {
        char* fresh = new char[size];
        MoveBytes(fresh, mText, pos);
        MoveBytes(fresh + pos, text, ins);
        MoveBytes(fresh + pos + ins, mText + pos, mLength - pos);
        fresh[mLength + ins] = 0;
        delete[] mText;
        mText = fresh;
        mCapacity = size;
        mLength += ins;
        return;
    }
    // In place: a text taken from this string's own storage would be
    // overwritten by the moving tail, so copy it out first.
    KRN_String own;
    if (text >= mText && text < mText + mCapacity) {
        own.Assign(text, ins);
        text = own.mText;
    }
    // The + 1 carries the terminator along with the tail. Inserting "XY" at 1 into "abc" moves
    // "bc" and its zero from byte 1 to byte 3, then fills bytes 1 and 2.
    std::memmove(mText + pos + ins, mText + pos, mLength - pos + 1);
    std::memcpy(mText + pos, text, ins);
    mLength += ins;
}

void KRN_String::Remove(uint32_t pos, uint32_t count) {
    if (count == 0 || pos >= mLength) return;
    // Added in 64 bits so that a very large count cannot wrap and be taken for a small one;
    // reaching the end simply cuts the text at pos.
    if (uint64_t{pos} + count >= mLength) {
        Truncate(pos);
        return;
    }
    // Removing 2 bytes at 3 from a text of length 10 moves 6 bytes: the five of the tail and the
    // terminator.
    std::memmove(mText + pos, mText + pos + count, mLength - pos - count + 1);
    mLength -= count;
}

void KRN_String::Truncate(uint32_t pos) {
    // A string without storage has length 0 and never passes this test, so mText is not touched
    // while null.
    if (pos < mLength) {
        mLength = pos;
        mText[pos] = 0;
    }
}

KRN_String KRN_String::Left(uint32_t n) const {
    KRN_String result;
    Extract(result, n < mLength ? n : mLength, 0, 0);
    return result;
}

KRN_String KRN_String::Right(uint32_t n) const {
    // Must be cut before the offset is reckoned, or mLength - n would wrap. For "abcdef" and n = 2
    // the copy starts at 4.
    if (n > mLength) n = mLength;
    KRN_String result;
    Extract(result, n, mLength - n, 0);
    return result;
}

void KRN_String::Extract(KRN_String& target, uint32_t n, uint32_t offset, uint32_t extra) const {
    // The offset is cut first so that mLength - offset cannot wrap. With length 10, offset 8 and n
    // = 5, two bytes are copied; an extra of 4 then makes the capacity 7 while the length stays 2.
    if (offset > mLength) offset = mLength;
    if (n > mLength - offset) n = mLength - offset;
    const uint32_t size = CheckedSize(uint64_t{n} + extra + 1);
    char* fresh = new char[size];
    MoveBytes(fresh, mText ? mText + offset : nullptr, n);
    fresh[n] = 0;
    delete[] target.mText;  // after the copy: target may be this string
    target.mText = fresh;
    target.mCapacity = size;
    target.mLength = n;
}

int32_t KRN_String::Find(const char* text, uint32_t from) const {
    if (from > mLength) from = mLength;
    // Answered before the storage is looked at, so a string without storage also finds the empty
    // text, at 0.
    if (text == nullptr || *text == 0) return static_cast<int32_t>(from);
    if (mText == nullptr) return -1;
    // The view is made from mLength, so a zero byte inside this text does not end the search,
    // while the sought text ends at its first zero.
    const std::string_view hay(mText, mLength);
    const size_t at = hay.find(text, from);
    return at == std::string_view::npos ? -1 : static_cast<int32_t>(at);
}

int32_t KRN_String::Compare(const char* text) const {
    if (mText == nullptr) return text == nullptr ? 0 : -1;
    if (text == nullptr) return 1;
    const auto* a = reinterpret_cast<const unsigned char*>(mText);
    const auto* b = reinterpret_cast<const unsigned char*>(text);
    // Testing *a alone is enough: when b ends first the bytes differ and the loop stops. The walk
    // goes by terminators and not by mLength. "ab" against "abc" gives 0 - 99 = -99.
    while (*a != 0 && *a == *b) {
        ++a;
        ++b;
    }
    return static_cast<int32_t>(*a) - static_cast<int32_t>(*b);
}

void KRN_String::ToUpper() {
    KRN_ToUpper(mText, mLength);
}

void KRN_String::ToLower() {
    KRN_ToLower(mText, mLength);
}

void KRN_String::AppendNumberText(const char* digits, uint32_t n, bool append) {
    if (append)
        Append(digits, n);
    else
        Assign(digits, n);
}

namespace {

template <class V>
uint32_t FormatInteger(char (&buf)[kNumberBufferSize], V v) {
    const auto r = std::to_chars(buf, buf + kNumberBufferSize, v);
    // to_chars writes no terminator, so the length comes from the end pointer and travels with the
    // digits into AppendNumberText.
    return static_cast<uint32_t>(r.ptr - buf);
}

// std::to_chars with a precision is defined by the C++ standard as printf's conversion in the
// "C" locale: general format with precision 6 is exactly "%g".
uint32_t FormatDouble(char (&buf)[kNumberBufferSize], double v) {
    const auto r = std::to_chars(buf, buf + kNumberBufferSize, v, std::chars_format::general,
                                 kDoublePrecision);
    return static_cast<uint32_t>(r.ptr - buf);
}

}  // namespace

// This and the nine methods after it differ only in the type of the value and in the last flag,
// false to replace the contents and true to append. The digits are copied into the string before
// the stack buffer goes away.
void KRN_String::AssignLong(int32_t v) {
    char buf[kNumberBufferSize];
    AppendNumberText(buf, FormatInteger(buf, v), false);
}
void KRN_String::AssignULong(uint32_t v) {
    char buf[kNumberBufferSize];
    AppendNumberText(buf, FormatInteger(buf, v), false);
}
void KRN_String::AssignLLong(int64_t v) {
    char buf[kNumberBufferSize];
    AppendNumberText(buf, FormatInteger(buf, v), false);
}
void KRN_String::AssignULLong(uint64_t v) {
    char buf[kNumberBufferSize];
    AppendNumberText(buf, FormatInteger(buf, v), false);
}
void KRN_String::AssignDouble(double v) {
    char buf[kNumberBufferSize];
    AppendNumberText(buf, FormatDouble(buf, v), false);
}
void KRN_String::AppendLong(int32_t v) {
    char buf[kNumberBufferSize];
    AppendNumberText(buf, FormatInteger(buf, v), true);
}
void KRN_String::AppendULong(uint32_t v) {
    char buf[kNumberBufferSize];
    AppendNumberText(buf, FormatInteger(buf, v), true);
}
void KRN_String::AppendLLong(int64_t v) {
    char buf[kNumberBufferSize];
    AppendNumberText(buf, FormatInteger(buf, v), true);
}
void KRN_String::AppendULLong(uint64_t v) {
    char buf[kNumberBufferSize];
    AppendNumberText(buf, FormatInteger(buf, v), true);
}
void KRN_String::AppendDouble(double v) {
    char buf[kNumberBufferSize];
    AppendNumberText(buf, FormatDouble(buf, v), true);
}

void KRN_String::FromUTF8(const void* bytes, uint32_t n) {
    const unsigned char* src;
    char* dst;
    bool fresh;
    if (bytes != nullptr) {
        src = static_cast<const unsigned char*>(bytes);
        if (n == 0) n = CheckedSize(std::strlen(static_cast<const char*>(bytes)));
        // Decoding never lengthens the text, so n bytes and a terminator are the most that is
        // written, and a block that holds them is used again.
        fresh = uint64_t{n} + 1 > mCapacity;
        dst = fresh ? new char[CheckedSize(uint64_t{n} + 2)] : mText;
    } else {
        src = reinterpret_cast<const unsigned char*>(mText);
        n = mLength;
        // The string's own text is decoded into a new block, which also gives a string without
        // storage an empty text.
        fresh = true;
        dst = new char[CheckedSize(uint64_t{n} + 2)];
    }
    // The output never runs ahead of the input, so decoding a text onto
    // itself is safe.
    constexpr unsigned kLeadByte = 0xC0;
    constexpr unsigned kFollowerBits = 0x7F;
    constexpr unsigned kLeadShift = 6;
    uint32_t out = 0;
    for (uint32_t i = 0; i < n;) {
        const unsigned b = src[i];
        if (b < kLeadByte) {
            dst[out++] = static_cast<char>(b);
            i += 1;
        } else if (i + 1 < n) {
            // For 0xC3 0xA9 the shift gives 0x30C0, the follower adds 0x29, and the cast keeps the
            // low byte of 0x30E9, which is 0xE9.
            dst[out++] = static_cast<char>((b << kLeadShift) | (src[i + 1] & kFollowerBits));
            i += 2;
        } else {
            // A lead byte at the very end has no follower to read, so its shifted bits are stored
            // alone: 0xC3 gives 0xC0.
            dst[out++] = static_cast<char>(b << kLeadShift);
            i += 1;
        }
    }
    dst[out] = 0;
    if (fresh) {
        delete[] mText;
        mText = dst;
        // The capacity is the size allocated above, not the decoded length, which may be shorter.
        mCapacity = n + 2;
    }
    mLength = out;
}

void KRN_String::EscapeXML() {
    // The first pass measures and the second writes, so both switches must agree on the length of
    // each entity. "a<b" counts 1 + 4 + 1 = 6 and gets a block of 7. The sum is 64-bit because the
    // text can grow up to fivefold.
    uint64_t size = 0;
    for (uint32_t i = 0; i < mLength; ++i) {
        switch (mText[i]) {
            case '&':
                size += 5;
                break;
            case '<':
            case '>':
                size += 4;
                break;
            default:
                size += 1;
                break;
        }
    }
    char* fresh = new char[CheckedSize(size + 1)];
    char* w = fresh;
    for (uint32_t i = 0; i < mLength; ++i) {
        const char c = mText[i];
        const char* entity = nullptr;
        switch (c) {
            case '&':
                entity = "&amp;";
                break;
            case '<':
                entity = "&lt;";
                break;
            case '>':
                entity = "&gt;";
                break;
            default:
                break;
        }
        if (entity) {
            const size_t len = std::strlen(entity);
            std::memcpy(w, entity, len);
            w += len;
        } else {
            *w++ = c;
        }
    }
    *w = 0;
    delete[] mText;
    mText = fresh;
    mCapacity = static_cast<uint32_t>(size + 1);
    mLength = static_cast<uint32_t>(size);
}

void KRN_String::Free() {
    delete[] mText;
    // Without this the destructor would free the same block again.
    Reset();
}

void KRN_String::Allocate(uint32_t n, bool zeroFill) {
    const uint32_t size = CheckedSize(uint64_t{n} + 1);
    mText = new char[size];
    if (zeroFill) {
        std::memset(mText, 0, size);
    } else {
        // The bytes between the first and the last stay unset until the caller writes them.
        mText[0] = 0;  // length 0 must read as the empty text
        mText[n] = 0;
    }
    mCapacity = size;
    mLength = 0;
}

int32_t KRN_CompareNoCase(const char* a, const char* b, int32_t n) {
    if (a == nullptr) a = "";
    if (b == nullptr) b = "";
    // A negative n becomes a limit that no text reaches, so the terminators end the loop; n = 0
    // returns 0 without reading a byte.
    const uint64_t limit = n < 0 ? UINT64_MAX : static_cast<uint64_t>(n);
    for (uint64_t i = 0; i < limit; ++i) {
        const auto ca = static_cast<unsigned char>(AsciiUpper(a[i]));
        const auto cb = static_cast<unsigned char>(AsciiUpper(b[i]));
        // Equal bytes that are zero mean both texts have ended, and the difference is then 0.
        // Letters are compared as capitals, so "a" (0x41) orders before "_" (0x5F).
        if (ca != cb || ca == 0) return static_cast<int32_t>(ca) - static_cast<int32_t>(cb);
    }
    return 0;
}

// Goes by the count alone: a zero byte does not stop it, and a null text is accepted only with n =
// 0, as a string without storage passes it.
void KRN_ToUpper(char* text, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) text[i] = AsciiUpper(text[i]);
}

void KRN_ToLower(char* text, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) text[i] = AsciiLower(text[i]);
}
