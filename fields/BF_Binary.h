// BF_FixedBinary (type 24) and BF_VarBinary (type 25): byte strings of up to
// a maximum length, the one in fixed-width records of its own data file, the
// other in the VarChar field's pages. Both keep the value's length apart from
// its bytes, never convert a byte, show their values as hex text and are
// never indexed. BF_BinaryField holds what the two share; everything else
// is their bases' (BF_STRING, BF_VarChar).
//
// The value buffer holds the bytes from its start; the length is a member.
// While the old value is current (UseOldValue) the current length is the
// old value's, so the length always follows the buffer that is current.
//
// Record form of BF_FixedBinary: record r at byte (r - 1) x (maximum + 2) of
// its data file, a u16 length in the file's byte order and then the maximum
// length's bytes of the value buffer (the value's bytes, then whatever the
// buffer held behind them):
//
// | offset | size | content                                            |
// |--------|------|----------------------------------------------------|
// | 0      | 2    | length n, 0 .. maximum, in the file's byte order   |
// | 2      | max  | n value bytes, then bytes of no meaning            |
//
// BF_VarBinary stores a value as its bytes in the page file, its length the
// stored length (see BF_VarChar for the files). A Nullable field's record r
// is NULL when bit r - 1 of its NULL file is set.
//
// Searches: no index exists, so value and range searches compare whole
// values byte by byte (a shorter value first on a common prefix) over a
// scan of the live records; NULL values never match. A value or bound given
// as bytes is in the search form below; FindRangeText takes hex text. LIKE
// and REGEX match the value's bytes up to its first zero byte as text.
//
// | offset | size | search form                                        |
// |--------|------|----------------------------------------------------|
// | 0      | 2    | length n, host order                               |
// | 2      | n    | the bytes                                          |
//
// Relies on BF_STRING and BF_VarChar for files, NULL bits and the page
// file. Must never:
//  (1) read or write past the value buffer (GetDataSize bytes) or a record,
//      whatever length a record claims: a stored length above the maximum is
//      taken as the maximum, so a damaged record reads its whole width;
//  (2) convert a value's bytes for a byte order or a character set;
//  (3) become indexed: Indexed, Unique and ByWords never reach the flags.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "fields/BF_STRING.h"
#include "fields/BF_VarChar.h"
#include "fields/KRN_FieldType.h"

// Bytes of the length word of a FixedBinary record and of the search form.
inline constexpr uint32_t kBinaryLengthSize = 2;
// Default maximum length of a FixedBinary field.
inline constexpr uint16_t kDefaultFixedBinaryMaxLength = 20;
// The flags a binary field never keeps.
inline constexpr KRN_FieldFlags kFieldBinaryRefused =
    kFieldIndexed | kFieldUnique | kFieldUniqueCompanion | kFieldByWords;

// The part the two binary classes share over their base (BF_STRING or
// BF_VarChar); instantiated for those two only.
template <class Base>
class BF_BinaryField : public Base {
public:
    BF_BinaryField(const char* name, uint16_t maxLength, KRN_FieldFlags flags);

    /* 4 */ void SetBlank() override;
    /* 6 */ void Assign(KRN_BaseField* source) override;
    // GetDataSize bytes of the value buffer, as every field without keys:
    // the string family's key form would read a length byte of the value
    // and run past a short buffer. SetData leaves the length as it was.
    /* 7 */ void SetData(const void* value) override;
    /* 8 */ uint32_t GetData(void* buffer) const override;
    // The method's text into buffer; the value's length is the text's (at
    // most the maximum length), 0 for NULL.
    /* 10 */ void CalcValue(uint32_t recID, void* buffer) override;
    // An empty string for NULL; else the hex text of the first
    // min(length, maxChars) bytes.
    /* 17 */ KRN_String* GetString(uint32_t maxChars) override;
    // Empty for NULL and length 0; else a line feed, the hex text, a line feed.
    /* 18 */ KRN_String* GetXMLString() override;
    // The bytes as they are, at most maxChars - 1, and a zero byte behind.
    /* 19 */ char* GetStringTo(char* buffer, uint32_t maxChars) override;
    // Hex text that gives bytes: min(count, maximum) of them become the
    // value; any other text changes nothing.
    /* 21 */ void SetXMLString(KRN_String& text) override;
    /* 25 */ void SetFlags(KRN_FieldFlags mask, bool save) override;
    /* 26 */ bool FindKey(uint32_t& recID) override;
    /* 27 */ KRN_BitSet* FindValue(const void* value) override;
    /* 28 */ KRN_ArraySet* FindValueArray(const void* value) override;
    /* 29 */ KRN_BitSet* FindRange(const void* low, bool lowInclusive, const void* high,
                                   bool highInclusive) override;
    /* 30 */ KRN_ArraySet* FindRangeArray(const void* low, bool lowInclusive, const void* high,
                                          bool highInclusive) override;
    // Bounds as hex text, cut to the maximum length; a text that is not hex
    // gives no set (the search does not apply).
    /* 31 */ KRN_BitSet* FindRangeText(const KRN_String* low, bool lowInclusive,
                                       const KRN_String* high, bool highInclusive) override;
    /* 34 */ KRN_Set* FindLike(const char* pattern, bool caseSensitive) override;
    /* 35 */ KRN_Set* FindRegEx(const char* pattern, bool caseSensitive) override;
    // None: values without an index have no ranks.
    /* 48 */ KRN_SM* GetSortMap(bool build) override;
    // The result is the value's length; no terminator is written. A buffer
    // given (GetDataSize bytes) receives the bytes and the current value
    // stays as it was, its length included.
    /* 69 */ uint32_t ReadValue(uint32_t recID, void* buffer) override;
    /* 84 */ void SaveOldValue() override;
    /* 85 */ void LoadOldValue() override;
    /* 86 */ bool IsValueChanged() override;
    // The text's bytes up to its first zero byte, cut to the maximum, become
    // the value; not NULL, changed.
    /* 89 */ void AssignText(const char* text) override;
    // A field on a table carries its stored values over, each cut to the
    // new length (BF_STRING::SetMaxLength); either way the buffer is made
    // again, empty.
    /* 90 */ void SetMaxLength(uint16_t length, bool save) override;
    // Record recID's bytes, at most maximum (0: the maximum length); the count.
    /* 91 */ uint32_t ReadString(uint32_t recID, void* buffer, uint32_t maximum) override;
    bool GetBinaryValue(const uint8_t*& bytes, uint32_t& length) const override;

    // --- the value, as the public binary objects set and get it ----------------
    uint16_t GetValueLength() const { return this->mOldCurrent ? mOldLength : mLength; }
    const uint8_t* GetBytes() const { return this->mValue; }
    // min(n, maximum) bytes and that length; not NULL, changed.
    void SetValue(const void* bytes, uint32_t n);
    // Copies at most n bytes; answers the value's length.
    uint32_t GetValue(void* buffer, uint32_t n) const;

protected:
    // The length of the buffer that is current (the old value's while it is).
    uint16_t& Length() { return this->mOldCurrent ? mOldLength : mLength; }
    // Record recID's bytes (at most the maximum length) into target, which
    // holds GetDataSize bytes; their count. Nothing of the field changes.
    virtual uint32_t ReadRecordBytes(uint32_t recID, uint8_t* target) = 0;
    // The record's bytes into buffer (LoadOldValue's form).
    void ReadStoredValue(uint32_t recID, void* buffer) override;
    // What both WriteValue steps start with: the record becomes current and
    // its NULL bit takes the NULL flag (a calculated field evaluated first).
    void WriteNullBit(uint32_t recID);
    // The files a record read needs open, in the order they open.
    virtual std::vector<KRN_File*> ValueFiles() const = 0;

private:
    using Bytes = std::vector<uint8_t>;
    // A new set of the live records whose stored value passes test.
    KRN_BitSet* ScanValues(const std::function<bool(uint32_t, const Bytes&)>& test);
    // The value a search form names (null: the current value, none when it
    // is NULL), cut to the maximum length.
    std::optional<Bytes> SearchBytes(const void* value);
    // The bytes given, cut to the maximum length, as the value.
    void TakeBytes(const uint8_t* bytes, uint32_t n);

    uint16_t mLength = 0;
    uint16_t mOldLength = 0;
    uint16_t mStoredLength = 0;  // of the last ReadStoredValue
};

extern template class BF_BinaryField<BF_STRING>;
extern template class BF_BinaryField<BF_VarChar>;

// The bytes and length of a binary field's current value; false for a field
// of any other class.
bool KRN_GetBinaryValue(KRN_BaseField* field, const uint8_t*& bytes, uint32_t& length);

class BF_FixedBinary : public BF_BinaryField<BF_STRING> {
public:
    BF_FixedBinary(const char* name, uint16_t maxLength = kDefaultFixedBinaryMaxLength,
                   KRN_FieldFlags flags = 0);
    /* 0 */ ~BF_FixedBinary() override;

    // maximum length + 2: a record's width.
    /* 12 */ uint32_t GetDataSize() const override;
    // Reads the length word and only the bytes it counts.
    /* 70 */ void WriteValue(uint32_t recID) override;
    // Of a record image: its length word; the bytes stay.
    /* 74 */ void SwapBytes(void* value) override;

protected:
    uint32_t ReadRecordBytes(uint32_t recID, uint8_t* target) override;
    void ToFileOrder(void* value) override;
    std::vector<KRN_File*> ValueFiles() const override;
};

class BF_VarBinary : public BF_BinaryField<BF_VarChar> {
public:
    BF_VarBinary(const char* name, uint16_t maxLength = kDefaultVarCharMaxLength,
                 KRN_FieldFlags flags = 0);
    /* 0 */ ~BF_VarBinary() override;

    // The maximum length.
    /* 12 */ uint32_t GetDataSize() const override;
    /* 70 */ void WriteValue(uint32_t recID) override;
    // The record becomes an empty value with its NULL bit clear; so does the
    // current value.
    /* 71 */ void DeleteValue(uint32_t recID) override;
    // Nothing: bytes are never converted.
    /* 74 */ void SwapBytes(void* value) override;

protected:
    uint32_t ReadRecordBytes(uint32_t recID, uint8_t* target) override;
    void ToFileOrder(void* value) override;
    std::vector<KRN_File*> ValueFiles() const override;
};
