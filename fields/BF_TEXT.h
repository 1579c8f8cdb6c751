// BF_TEXT: the Text field (type 17), a BLOB field whose value is text of any
// length with a collation language like the string family's, indexed on the
// first 255 bytes of its text or, with ByWords, word by word.
//
// The value is BF_BLOB's: a 4-byte reference to a chain of the field's BLOB
// store (0 for NULL), the text's bytes stored without a terminator. A
// reference that is not 0 with length 0 is an empty text. In a database file
// of the other byte order every byte of 0x80 and above is stored through
// KRN_ConvertCharsOut and read back through KRN_ConvertCharsIn; bytes below
// 0x80 are stored as they are.
//
// Keys have the string family's form (one length byte, at most 255 bytes of
// text) and compare by the language's function. An empty text and a NULL
// value have no key: the index counts such a record once, as it counts a
// record indexed by words whatever the number of its words, so insertion,
// removal and an index build agree. Equality with the empty text is
// therefore answered by scanning the references and lengths, never by the
// index.
//
// A calculated Text (flag Method) stores nothing: its text is the method's
// for the record, computed whenever its bytes, its length or its keys are
// asked for, and never converted.
//
// Relies on BF_BLOB for the chains and compression, on the string index
// pages and sorter, on KRN_StringKeys for word keys and prefixes, and on the
// regular-expression formula for LIKE and REGEX. Must never:
//  (1) leave the value pointer on the key buffer after an operation;
//  (2) rewrite a stored text in place while the field is indexed: the
//      index removes a record's keys from its old text, so a change gives
//      the record a new chain (the old one freed when the record is
//      written);
//  (3) call setlocale or classify a byte through the C runtime.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "fields/BF_BLOB.h"
#include "fields/KRN_StringKeys.h"
#include "kernel/KRN_Language.h"

class KRN_ConstFormula;

class BF_TEXT : public BF_BLOB {
public:
    // Indexed, Unique and Nullable are dropped as for every BLOB field; a
    // Text field becomes indexed through SetFlags.
    explicit BF_TEXT(const char* name, KRN_FieldFlags flags = 0);
    /* 0 */ ~BF_TEXT() override;

    /* 3 */ void CopyProperties(const KRN_BaseField& source) override;
    // A String or VarChar source gives its whole text; others as BF_BLOB.
    /* 6 */ void Assign(KRN_BaseField* source) override;
    // Key form: value is a key copied into the key buffer; not NULL, not
    // changed.
    /* 7 */ void SetData(const void* value) override;
    // Copies the current key out; answers its length.
    /* 8 */ uint32_t GetData(void* buffer) const override;
    /* 10 */ void CalcValue(uint32_t recID, void* buffer) override;
    /* 14 */ uint32_t GetKeyLength(const void* value) const override;
    /* 15 */ uint32_t GetMaxKeyLength() const override;
    /* 16 */ const KRN_KeyTraits& GetKeyTraits() const override;
    // At most maxChars bytes of the text; null without a value.
    /* 17 */ KRN_String* GetString(uint32_t maxChars) override;
    /* 20 */ void SetString(const char* text) override;
    /* 24 */ void ClearFlags(KRN_FieldFlags mask, bool save) override;
    /* 25 */ void SetFlags(KRN_FieldFlags mask, bool save) override;
    /* 26 */ bool FindKey(uint32_t& recID) override;
    // Values and bounds are zero-terminated texts (null: the current text,
    // or an open bound). The same text as both bounds, low inclusive and
    // high exclusive, asks for every record whose text starts with it; the
    // empty text as a value finds the empty texts (never the NULL values).
    /* 27 */ KRN_BitSet* FindValue(const void* value) override;
    /* 28 */ KRN_ArraySet* FindValueArray(const void* value) override;
    /* 29 */ KRN_BitSet* FindRange(const void* low, bool lowInclusive, const void* high,
                                   bool highInclusive) override;
    /* 30 */ KRN_ArraySet* FindRangeArray(const void* low, bool lowInclusive, const void* high,
                                          bool highInclusive) override;
    /* 31 */ KRN_BitSet* FindRangeText(const KRN_String* low, bool lowInclusive,
                                       const KRN_String* high, bool highInclusive) override;
    // LIKE here is the regular-expression search, over each whole text.
    /* 34 */ KRN_Set* FindLike(const char* pattern, bool caseSensitive) override;
    /* 35 */ KRN_Set* FindRegEx(const char* pattern, bool caseSensitive) override;
    // The characters up to the first apostrophe or double quotation mark.
    /* 36 */ KRN_String* ParseKey(const char** cursor) override;
    /* 38 */ KRN_SecondaryIndex* NewIndex(bool unique) override;
    /* 43 */ void InsertKey(uint32_t recID, KRN_FieldSorter* sorter, const void* value,
                            bool updateSortMap) override;
    /* 44 */ void RemoveKey(bool updateSortMap, uint32_t recID) override;
    /* 46 */ int32_t CompareToValue(const void* value) override;
    /* 47 */ int16_t CompareValues(const void* a, const void* b) override;
    /* 48 */ KRN_SM* GetSortMap(bool build) override;
    /* 49 */ KRN_FieldSorter* NewSorter(uint32_t recordCount, KRN_IndexerTask* task) override;
    // BF_BLOB's description, then the language: its name as the Language
    // property; in the old stream a u16 language word that readers never
    // interpret (the field takes the default language).
    /* 54 */ void LoadDescription(KRN_StructureStore* store) override;
    /* 55 */ uint32_t SaveDescription() override;
    /* 56 */ void WriteToStream(KRN_EmbededFile* stream) override;
    /* 57 */ void ReadFromStream(KRN_EmbededFile* stream) override;

    // Host-form bytes: converted for a file of the other byte order. An
    // offset other than 0 on an indexed field writes a new chain (2).
    /* 90 */ void WriteData(const void* bytes, uint32_t count, uint32_t offset) override;
    /* 91 */ uint32_t ReadData(void* buffer, uint32_t count, uint32_t offset) override;
    // On an indexed field the cut or extended text is a new chain (2).
    /* 93 */ void SetValueLength(uint32_t length) override;
    std::vector<uint8_t> ReadWholeValue() override;

    // --- language -----------------------------------------------------------
    // An indexed field whose language changes loses its index file, which
    // the next use builds in the new order. save: the name is written as the
    // description's Language.
    void SetLanguage(KRN_Language* language, bool save);
    // An unknown name gives "ASCII".
    void SetLanguageByName(const char* name, bool save);
    void SetCompareFunction(KRN_CompareFunc compare);
    KRN_Language* GetLanguage() const { return mLanguage; }
    KRN_CompareFunc GetCompareFunction() const { return mCompare; }

private:
    // The language and its compare function taken as they stand, dropping
    // nothing: a field being loaded has no index yet.
    void TakeLanguage(KRN_Language* language);
    bool IsByWords() const { return (GetFlags() & kFieldByWords) != 0; }
    // Whether the database file keeps the other byte order.
    bool StoresSwapped() const;
    // The key the index reads: the value pointer when an index operation
    // pointed it elsewhere, else the key buffer.
    const uint8_t* CurrentKey() const;
    // The current text, whole or its first kStringKeyMaxChars bytes.
    std::string CurrentText(bool whole);
    // The key of a text into key.
    static void MakeKey(const std::string& text, uint8_t* key);
    // Calls step once per kept word, the value pointer naming the word's
    // key meanwhile.
    void ForEachWordKey(const KRN_WordList& words, const std::function<void()>& step);
    // A new set of the live records whose reference passes test (the
    // reference and the value's length); stored values are not read. A
    // calculated text is computed for each record (its reference is 0).
    KRN_BitSet* ScanReferences(const std::function<bool(uint32_t, uint32_t)>& test);
    KRN_BitSet* FindEmpty();
    KRN_BitSet* FindPrefix(const char* prefix);
    // How this field keys its texts, for the shared key searches.
    KRN_StringKeying Keying();
    // Whether the next change of the current text must go to a new chain.
    bool RewritesChain() const;

    uint8_t mKey[kStringKeyBufferSize] = {};
    // The buffer BF_BLOB keeps the reference in.
    const uint8_t* mReferenceBuffer = nullptr;
    KRN_Language* mLanguage = nullptr;  // the registry's
    KRN_CompareFunc mCompare = KRN_CompareBytes;
};
