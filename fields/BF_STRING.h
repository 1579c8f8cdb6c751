// BF_STRING: the String field (type 10), fixed-width text with a maximum
// length and a collation language, and the root of the string family: the
// VarChar field derives from it and keeps its values in pages of its own,
// the binary fields derive from the two. The family shares the key form,
// the comparison by language, the word index and the searches here.
//
// Record form: record r's value is at byte (r - 1) x (maximum length + 1) of
// the field's data file, the whole value buffer as it stood when written:
//
// | offset | size        | content                                           |
// |--------|-------------|---------------------------------------------------|
// | 0      | n <= max    | the text, 8-bit in the language's code page       |
// | n      | 1           | 0, the terminator                                 |
// | n + 1  | max - n     | the rest of the buffer, of no meaning to the text |
//
// The raw form (SetBinaryValue) keeps a u16 length in host order at offset 0
// and the bytes behind it, so a record is always read at its full width: a
// raw value holds zero bytes anywhere. In a database file of the other byte
// order every byte of 0x80 and above is stored through KRN_ConvertCharsOut
// and read back through KRN_ConvertCharsIn (the two undo each other, so the
// raw form survives too). A Nullable field's record r is NULL when bit r - 1
// of its NULL file is set; a NULL value reads as empty text.
//
// Keys: one length byte L and L bytes of the text, no terminator, L =
// min(text length, maximum length, 255). During an index operation the
// value pointer names a key buffer; it is pointed back on every exit. Keys
// compare by the language's function ("ASCII": bytes; any other: the
// platform's collation of the language). A field indexed by words (ByWords)
// has one key per distinct word of its text, and a record whose text has no
// word has no key; the index counts either once, as it counts a NULL value.
//
// Relies on the language registry for languages (never freed here), on the
// word splitter's per-language word bytes, on the string index pages and the
// string sorter, and on the regular-expression formula for LIKE and REGEX.
// Must never:
//  (1) read or write outside the value buffer or a key buffer, whatever the
//      lengths a key or a stored record claim;
//  (2) leave the value pointer on a key buffer after an operation;
//  (3) give a prefix search an answer other than the records whose text
//      starts with the prefix's bytes (cut to the maximum length);
//  (4) call setlocale or classify a byte through the C runtime.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "fields/KRN_BaseField.h"
#include "fields/KRN_FieldCopy.h"
#include "fields/KRN_StringKeys.h"
#include "kernel/KRN_Language.h"

class KRN_ConstFormula;
class KRN_WordList;

// Bytes of the raw form's length word.
inline constexpr uint16_t kStringRawLengthSize = 2;
// The language word this field writes into the old structure stream.
inline constexpr uint16_t kStreamNoLanguage = 0xFFFF;

class BF_STRING : public KRN_BaseField {
public:
    BF_STRING(const char* name, uint16_t maxLength, KRN_FieldFlags flags = 0);
    /* 0 */ ~BF_STRING() override;

    /* 3 */ void CopyProperties(const KRN_BaseField& source) override;
    /* 6 */ void Assign(KRN_BaseField* source) override;
    // Key form: value is a key; its length byte + 1 bytes are copied.
    /* 7 */ void SetData(const void* value) override;
    // Copies the current value read as a key; returns its length.
    /* 8 */ uint32_t GetData(void* buffer) const override;
    // The method's text, at most GetDataSize - 1 bytes, zero-filled behind.
    /* 10 */ void CalcValue(uint32_t recID, void* buffer) override;
    /* 12 */ uint32_t GetDataSize() const override;
    /* 13 */ int32_t GetMaxTextLength() const override;
    /* 14 */ uint32_t GetKeyLength(const void* value) const override;
    /* 15 */ uint32_t GetMaxKeyLength() const override;
    /* 16 */ const KRN_KeyTraits& GetKeyTraits() const override;
    /* 24 */ void ClearFlags(KRN_FieldFlags mask, bool save) override;
    /* 25 */ void SetFlags(KRN_FieldFlags mask, bool save) override;
    /* 26 */ bool FindKey(uint32_t& recID) override;
    // Values and bounds are zero-terminated texts (null: the current value,
    // or an open bound). The same text as both bounds, low inclusive and
    // high exclusive, asks for every record whose text starts with it.
    /* 27 */ KRN_BitSet* FindValue(const void* value) override;
    /* 28 */ KRN_ArraySet* FindValueArray(const void* value) override;
    /* 29 */ KRN_BitSet* FindRange(const void* low, bool lowInclusive, const void* high,
                                   bool highInclusive) override;
    /* 30 */ KRN_ArraySet* FindRangeArray(const void* low, bool lowInclusive, const void* high,
                                          bool highInclusive) override;
    /* 31 */ KRN_BitSet* FindRangeText(const KRN_String* low, bool lowInclusive,
                                       const KRN_String* high, bool highInclusive) override;
    /* 34 */ KRN_Set* FindLike(const char* pattern, bool caseSensitive) override;
    /* 35 */ KRN_Set* FindRegEx(const char* pattern, bool caseSensitive) override;
    /* 36 */ KRN_String* ParseKey(const char** cursor) override;
    /* 38 */ KRN_SecondaryIndex* NewIndex(bool unique) override;
    /* 43 */ void InsertKey(uint32_t recID, KRN_FieldSorter* sorter, const void* value,
                            bool updateSortMap) override;
    /* 44 */ void RemoveKey(bool updateSortMap, uint32_t recID) override;
    /* 46 */ int32_t CompareToValue(const void* value) override;
    /* 47 */ int16_t CompareValues(const void* a, const void* b) override;
    /* 48 */ KRN_SM* GetSortMap(bool build) override;
    /* 49 */ KRN_FieldSorter* NewSorter(uint32_t recordCount, KRN_IndexerTask* task) override;
    // After the base's part: MaxLength (321 above 65535) and Language (a
    // text that starts with a digit, or none the registry knows, gives the
    // default language); the value buffer made again.
    /* 54 */ void LoadDescription(KRN_StructureStore* store) override;
    /* 55 */ uint32_t SaveDescription() override;
    // After the base's part: the maximum length and a language word, u16
    // each; the word is read (from format 2) and not interpreted, the
    // maximum length is one byte before format 292.
    /* 56 */ void WriteToStream(KRN_EmbededFile* stream) override;
    /* 57 */ void ReadFromStream(KRN_EmbededFile* stream) override;
    /* 69 */ uint32_t ReadValue(uint32_t recID, void* buffer) override;
    /* 70 */ void WriteValue(uint32_t recID) override;
    // KRN_ConvertCharsIn in place over GetDataSize bytes.
    /* 74 */ void SwapBytes(void* value) override;

    // --- the family's own slots -------------------------------------------
    // The text up to its first zero byte, cut to the maximum length; the
    // rest of the buffer zero-filled; not NULL, changed.
    /* 89 */ virtual void AssignText(const char* text);
    // A field on a table carries every record's value over into files of
    // the new width (cut where shorter; NULL bits kept), dropping the index
    // when shorter, to be built on its next use; a field without one only
    // takes the length. The value buffer is made again, empty.
    // save: the length is written as the description's MaxLength.
    /* 90 */ virtual void SetMaxLength(uint16_t length, bool save);
    // Record recID's stored bytes, min(maximum, GetDataSize()) of them (0:
    // GetDataSize()), into buffer; returns the count.
    /* 91 */ virtual uint32_t ReadString(uint32_t recID, void* buffer, uint32_t maximum);
    // The bytes and length of a binary field's current value (the binary
    // fields override it, after the family's numbered slots); false for
    // the text fields.
    virtual bool GetBinaryValue(const uint8_t*& bytes, uint32_t& length) const;

    // --- language ---------------------------------------------------------
    // An indexed field whose language changes loses its index file, which
    // the next use builds in the new order. save: the name is written as the
    // description's Language.
    void SetLanguage(KRN_Language* language, bool save);
    void SetLanguageByName(const char* name, bool save);
    void SetCompareFunction(KRN_CompareFunc compare);
    KRN_Language* GetLanguage() const { return mLanguage; }
    KRN_CompareFunc GetCompareFunction() const { return mCompare; }

    // --- the value ----------------------------------------------------------
    uint16_t GetMaxLength() const { return mMaxLength; }
    // The value buffer's text (empty for NULL).
    const char* GetText() const { return reinterpret_cast<const char*>(mText.get()); }
    // Its length, never past the maximum length.
    uint32_t GetTextLength() const;
    // The raw form: k = min(n, maximum length - 2) bytes behind a u16 k (none
    // below a maximum length of 2); not NULL, changed.
    void SetBinaryValue(const void* bytes, uint32_t n);
    // Copies min(n, stored length, maximum length - 2) raw bytes; the count.
    uint32_t GetBinaryValue(void* buffer, uint32_t n) const;

    // Hands the record's kept words to the sorter, one key each.
    static void AddWordKeys(KRN_FieldSorter* sorter, const KRN_WordList& words, uint32_t recID);

protected:
    // The value buffer made again for the maximum length, zeroed, current.
    void RemakeBuffer();
    // The new files a copy into this field fills (see KRN_FieldCopy): a
    // data file of records of this field's width.
    virtual KRN_CopyFiles NewCopyFiles(const KRN_FieldCopy& copy);
    // The files a copy filled for a field of the new width become this
    // field's (from loses them).
    virtual void TakeCopiedFiles(KRN_FieldDescriptor& from);
    // The start of ReadValue: the record becomes current and the target is
    // buffer, or the value buffer with the flags read (changed clear, NULL
    // from the NULL file); null for a NULL record, the buffer then empty.
    uint8_t* BeginRead(uint32_t recID, void* buffer);
    // In place over GetDataSize bytes: KRN_ConvertCharsOut.
    void ToFileOrder(void* value) override;
    // The key of a text (zero-terminated or ending at the maximum length).
    void MakeKey(const void* text, uint8_t* key) const;

private:
    // SetMaxLength's copy of the stored values into files of length.
    void CarryValuesTo(uint16_t length);
    // A loaded field's language and its compare function, taken directly.
    void TakeLanguage(KRN_Language* language);
    bool IsByWords() const { return (GetFlags() & kFieldByWords) != 0; }
    // How this field keys its texts, for the shared key searches.
    KRN_StringKeying Keying();
    // Calls step once per kept word, the value pointer naming the word's
    // key meanwhile.
    void ForEachWordKey(const KRN_WordList& words, const std::function<void()>& step);

    uint16_t mMaxLength;
    std::unique_ptr<uint8_t[]> mText;   // mMaxLength + 1 bytes
    KRN_Language* mLanguage = nullptr;  // the registry's
    KRN_CompareFunc mCompare = KRN_CompareBytes;
};
