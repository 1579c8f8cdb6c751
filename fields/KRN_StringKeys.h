// KRN_StringKeys: the key pieces that the string family and the Text field
// share: the words of a value as sorted, duplicate-free word keys, the key
// comparison by language, the byte-order successor that bounds a prefix in
// an index, the test formula of a prefix search by scanning, and the key
// searches (range, prefix) and key parsing built on them.
//
// A key is one length byte L and L bytes of text (L <= kStringKeyMaxChars),
// no terminator.
//
// Relies on the word splitter's per-language word bytes. Must never:
//  (1) read a key past its length byte, or write more than
//      kStringKeyBufferSize bytes into a key buffer;
//  (2) call setlocale or classify a byte through the C runtime.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "kernel/KRN_Language.h"
#include "pages/KRN_WordList.h"

class KRN_ArraySet;
class KRN_BaseField;
class KRN_BitSet;
class KRN_Set;
class KRN_FieldSorter;
class KRN_String;

// Bytes of a key buffer: a length byte and at most 255 characters.
inline constexpr uint32_t kStringKeyBufferSize = 256;
// The longest key text.
inline constexpr uint32_t kStringKeyMaxChars = 255;

// The key of one word.
void KRN_MakeWordKey(const KRN_Word& word, uint8_t* key);

// Calls f for each word MarkDuplicates kept.
template <class F>
void KRN_ForEachKeptWord(const KRN_WordList& words, F&& f) {
    for (uint32_t i = 0; i < words.GetWordCount(); ++i)
        if (words.GetWord(i).mText != nullptr) f(words.GetWord(i));
}

// Hands the kept words to an index build's sorter, one key each.
void KRN_AddWordKeys(KRN_FieldSorter* sorter, const KRN_WordList& words, uint32_t recID);

// The words of a value, sorted and without duplicates under the field's
// comparison. The text is copied: the list points into it, and an index
// build may reuse the buffer the value came from meanwhile.
class KRN_ValueWords {
public:
    KRN_ValueWords(std::string text, const KRN_Language* language, KRN_CompareFunc compare);
    KRN_ValueWords(const KRN_ValueWords&) = delete;
    KRN_ValueWords& operator=(const KRN_ValueWords&) = delete;
    const KRN_WordList& List() const { return mList; }

private:
    std::string mText;
    KRN_WordList mList;
};

// The compare function over two keys (lengths read as unsigned bytes).
int16_t KRN_CompareKeys(KRN_CompareFunc compare, const KRN_Language* language, const void* a,
                        const void* b);

// The least key above every key that starts with key's text, in byte
// order; false when there is none (the text is empty or all 0xFF).
bool KRN_PrefixSuccessor(const uint8_t* key, uint8_t* successor);

// Marks in result the records of field's table whose text (zero-terminated,
// at most maxLength bytes) starts with the length bytes of prefix, by the
// prefix formula over every record (the field's value pointer, value and
// record put back on every exit).
void KRN_ScanPrefix(KRN_BaseField* field, KRN_BitSet* result, const char* prefix, uint32_t length,
                    uint32_t maxLength);

// The records of field's table whose text matches pattern (null: the empty
// pattern), found by the regular-expression formula over every record;
// null when the field has no table. LIKE of the string family is this.
KRN_Set* KRN_FindRegExByScan(KRN_BaseField* field, const char* pattern, bool caseSensitive,
                             const KRN_Language* language);

// A key buffer that also holds a whole value: an index that builds its file
// on first use reads records into the field's value pointer, which may name
// this buffer, and puts the bytes back afterwards.
class KRN_StringKeyBuffer {
public:
    explicit KRN_StringKeyBuffer(uint32_t valueSize) {
        if (valueSize > kStringKeyBufferSize) mLarge.reset(new uint8_t[valueSize]());
    }
    uint8_t* Get() { return mLarge ? mLarge.get() : mLocal; }

private:
    uint8_t mLocal[kStringKeyBufferSize] = {};
    std::unique_ptr<uint8_t[]> mLarge;
};

// How a string-keyed field keys its texts, for the key searches below.
struct KRN_StringKeying {
    KRN_BaseField* mField = nullptr;
    KRN_CompareFunc mCompare = KRN_CompareBytes;
    // The longest value text (UINT32_MAX: unbounded).
    uint32_t mMaxLength = UINT32_MAX;
    // The field's value size: a key buffer holds one (KRN_StringKeyBuffer).
    uint32_t mValueSize = 0;
    // One text as both bounds finds the field's value (its own rule for the
    // empty text); otherwise a closed range over the key.
    bool mSameBoundsFindValue = false;
    // The key of a text, at most maxLength of its bytes.
    void (*mMakeKey)(const char* text, uint32_t maxLength, uint8_t* key) = nullptr;
    // The field's own prefix search (a range whose upper bound equals its
    // lower and is open asks for one).
    KRN_BitSet* (*mFindPrefix)(KRN_BaseField* field, const char* prefix) = nullptr;
};

// The records whose key lies between the texts low and high (null: open).
KRN_BitSet* KRN_FindStringRange(const KRN_StringKeying& keying, const void* low,
                                bool lowInclusive, const void* high, bool highInclusive);
// The same as an array set.
KRN_ArraySet* KRN_FindStringRangeArray(const KRN_StringKeying& keying, const void* low,
                                       bool lowInclusive, const void* high, bool highInclusive);
// The records whose text starts with prefix: a key range when the keys are
// in byte order and the prefix fits a key, a scan otherwise; null when the
// field has no table.
KRN_BitSet* KRN_FindStringPrefix(const KRN_StringKeying& keying, const char* prefix);

// The key text at *cursor (null: none), up to a quote or the end; quoted:
// one opening and one closing quote are skipped too. *cursor moves past it.
KRN_String* KRN_ParseStringKey(const char** cursor, bool quoted);
