// KRN_StringKeys: the key pieces that the string family and the Text field
// share: the words of a value as sorted, duplicate-free word keys, the key
// comparison by language, the byte-order successor that bounds a prefix in
// an index, and the test formula of a prefix search by scanning.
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
#include <string>

#include "kernel/KRN_Language.h"
#include "pages/KRN_WordList.h"

class KRN_BaseField;
class KRN_BitSet;
class KRN_Set;
class KRN_FieldSorter;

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
