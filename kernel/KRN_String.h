// KRN_String: the engine's own byte string {text, capacity, length}.
//
// Holds 8-bit bytes with no encoding of its own; whenever the string has
// storage the text is terminated by a zero byte at text[length]. A default
// constructed string has no storage (null text, capacity 0, length 0) and
// every operation accepts it. Positions are 0-based byte offsets.
//
// Storage grows to exactly the size needed, except Append, which grows by half
// again so that building a text byte by byte stays linear. Storage is made
// with new[] and freed with delete[]; code that takes storage over (reads
// GetText() and then calls Reset()) must free it with delete[].
//
// Numbers are formatted with std::to_chars, which is defined as the "C"
// locale's printf conversion, so the host process's locale never changes a
// digit or a decimal point. Never shares storage between two strings.
#pragma once

#include <cstdint>

// Tag of the constructor that makes a zero-filled buffer for the caller.
struct KRN_ZeroFillTag {
    explicit constexpr KRN_ZeroFillTag() = default;
};
inline constexpr KRN_ZeroFillTag kKRN_ZeroFill{};

class KRN_String {
public:
    // No storage: null text.
    KRN_String() = default;
    // Fresh storage of exactly length + 1 bytes; the copy of a string without
    // storage is an empty string with 1 byte of storage.
    KRN_String(const KRN_String& other);
    // Takes the other's storage; the other is left without storage.
    KRN_String(KRN_String&& other) noexcept;
    // Storage of n + 1 zero bytes, length 0: a buffer the caller fills and
    // then sets the length of (SetLength).
    KRN_String(uint32_t n, KRN_ZeroFillTag);
    // n copies of the byte ch.
    KRN_String(uint32_t n, char ch);
    // Copy of a zero-terminated text; null gives an empty string (1 byte).
    KRN_String(const char* text);  // NOLINT(google-explicit-constructor)
    // Copy of at most n bytes of the text (n cut to the text's length); null
    // gives an empty string.
    KRN_String(const char* text, uint32_t n);
    virtual ~KRN_String();

    // Copies the bytes (a source without storage gives the empty text).
    KRN_String& operator=(const KRN_String& other);
    KRN_String& operator=(KRN_String&& other) noexcept;
    KRN_String& operator=(const char* text);

    // --- accessors -------------------------------------------------------
    const char* GetText() const { return mText; }
    char* GetText() { return mText; }
    // The text, or "" when the string has no storage.
    const char* CStr() const { return mText ? mText : ""; }
    uint32_t GetLength() const { return mLength; }
    uint32_t GetCapacity() const { return mCapacity; }
    bool IsEmpty() const { return mLength == 0; }
    // Sets the length of a buffer the caller filled; n is cut to
    // capacity - 1 and the terminator is written. Nothing without storage.
    void SetLength(uint32_t n);

    // --- contents --------------------------------------------------------
    // Replaces the contents with n bytes; a null source changes nothing.
    // n == 0 or n >= capacity takes fresh storage of n + 1 bytes.
    void Assign(const void* bytes, uint32_t n);
    void Assign(const char* text);
    void Assign(const KRN_String& other);
    // Appends n bytes (the source may lie inside this string). When it must
    // grow, takes 1.5 x (length + n + 1) bytes (exact for a string without
    // storage), so repeated appends cost linear time.
    void Append(const void* bytes, uint32_t n);
    void Append(const char* text);
    void Append(const KRN_String& other);
    void Append(char ch);
    // Replaces the contents with na bytes of a followed by nb bytes of b, in
    // fresh storage of na + nb + 1 bytes (old storage freed afterwards).
    void AssignConcat(const void* a, uint32_t na, const void* b, uint32_t nb);
    // Inserts a zero-terminated text before byte pos (cut to the length);
    // null or empty text changes nothing. The text may lie inside this string.
    void Insert(const char* text, uint32_t pos);
    // Removes count bytes at pos; the storage stays.
    void Remove(uint32_t pos, uint32_t count);
    // Cuts the string at pos when pos < length.
    void Truncate(uint32_t pos);

    // New strings with the first / last n bytes (n cut to the length).
    KRN_String Left(uint32_t n) const;
    KRN_String Right(uint32_t n) const;
    // Gives target fresh storage of n + extra + 1 bytes holding n bytes of
    // this string from offset (n cut to what is there), length n. Any
    // storage target held before is freed afterwards (target may be *this).
    void Extract(KRN_String& target, uint32_t n, uint32_t offset, uint32_t extra) const;

    // 0-based position of the first occurrence of text from min(from,
    // length); -1 when absent. The empty text is found at the start.
    int32_t Find(const char* text, uint32_t from = 0) const;
    // Exact unsigned byte comparison; a null text orders before every text
    // (both null: 0). Result negative, 0 or positive.
    int32_t Compare(const char* text) const;
    int32_t Compare(const KRN_String& other) const { return Compare(other.mText); }

    // ASCII-only case changes in place; bytes of 0x80 and above never change.
    void ToUpper();
    void ToLower();

    // Numbers as text, "C" locale: "%li" (signed 32-bit), "%lu" (unsigned
    // 32-bit), "%lli", "%llu" (64-bit), "%g" (double).
    void AssignLong(int32_t v);
    void AssignULong(uint32_t v);
    void AssignLLong(int64_t v);
    void AssignULLong(uint64_t v);
    void AssignDouble(double v);
    void AppendLong(int32_t v);
    void AppendULong(uint32_t v);
    void AppendLLong(int64_t v);
    void AppendULLong(uint64_t v);
    void AppendDouble(double v);

    // Decodes two-byte UTF-8 sequences to their 8-bit byte. With a source,
    // n == 0 means up to its terminator; a null source decodes this string's
    // own text in place.
    void FromUTF8(const void* bytes, uint32_t n);
    // Replaces & < > by their XML entities; every other byte stays.
    void EscapeXML();

    // --- storage ---------------------------------------------------------
    // Forgets the storage without freeing it (after it was handed over).
    void Reset() {
        mText = nullptr;
        mCapacity = 0;
        mLength = 0;
    }
    // Frees the storage, then Reset.
    void Free();
    // Takes fresh storage of n + 1 bytes with length 0, all zero or with only
    // byte n zeroed. The old storage is NOT freed: free or hand it over first.
    void Allocate(uint32_t n, bool zeroFill);

private:
    void AppendNumberText(const char* digits, uint32_t n, bool append);

    char* mText = nullptr;
    uint32_t mCapacity = 0;  // bytes of storage, terminator included
    uint32_t mLength = 0;    // bytes before the terminator
};

// Case-insensitive (ASCII) comparison of two zero-terminated texts over at
// most n bytes each; n < 0 compares the whole texts. A null text compares
// like the empty text.
int32_t KRN_CompareNoCase(const char* a, const char* b, int32_t n = -1);

// The ASCII case changes of ToUpper and ToLower over n bytes in place, for
// text that lives in a caller's buffer.
void KRN_ToUpper(char* text, uint32_t n);
void KRN_ToLower(char* text, uint32_t n);
