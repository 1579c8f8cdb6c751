// KRN_WordList: the words of a text, for fields indexed by words, and
// KRN_WordBytes, the sets of bytes that make up words in each language.
//
// A word is a maximal run of word bytes; every other byte, and the
// terminating zero, separates words. Which bytes are word bytes is decided
// by an explicit table per language (the letters, marks and digits of the
// language's single-byte code page); languages without such a code page, and
// "ASCII", take the "C" classification (ASCII letters and digits). The
// process-wide locale is never read or changed, so splitting gives the same
// words on every machine and in every thread.
//
// The list points into the caller's text and copies nothing: the text must
// outlive the list and stay unchanged meanwhile. A run longer than
// kWordMaxLength bytes is kept as its first kWordMaxLength bytes, the longest
// key a string index holds. Sorting moves pointers only. After Sort,
// MarkDuplicates keeps the first word of every group that the same
// comparison finds equal, so no record ever gets two equal keys.
#pragma once

#include <cstdint>

#include "kernel/KRN_Language.h"

// The longest word kept; longer runs are cut to it.
inline constexpr uint32_t kWordMaxLength = 255;

// A set of the 256 byte values: the bytes of which words are made.
struct KRN_WordBytes {
    static constexpr uint32_t kWords = 8;
    uint32_t mBits[kWords];

    constexpr bool Contains(uint8_t b) const { return ((mBits[b >> 5] >> (b & 31)) & 1) != 0; }
};

// The "C" classification: ASCII letters and digits only.
const KRN_WordBytes& KRN_CWordBytes();
// The word bytes of a language, by its system identifier; the "C"
// classification for "ASCII", unknown languages and languages whose
// characters take more than one byte.
const KRN_WordBytes& KRN_WordBytesFor(uint32_t languageIdentifier);
// The same for a language object; null gives the "C" classification.
const KRN_WordBytes& KRN_WordBytesFor(const KRN_Language* language);

// One word of the list: where it starts in the caller's text and its length.
// A null text marks a duplicate.
struct KRN_Word {
    const char* mText;
    uint8_t mLength;
};

class KRN_WordList {
public:
    // Collects the words of text (zero-terminated, or null for none) whose
    // length exceeds minimumLength, in text order. wordBytes null: the "C"
    // classification.
    KRN_WordList(const char* text, uint8_t minimumLength, const KRN_WordBytes* wordBytes = nullptr);
    ~KRN_WordList();
    KRN_WordList(const KRN_WordList&) = delete;
    KRN_WordList& operator=(const KRN_WordList&) = delete;

    // Heap sort of the list order by compare (context passed through); the
    // order of words that compare equal is not defined. compare is kept for
    // MarkDuplicates.
    void Sort(KRN_CompareFunc compare, const KRN_Language* context);
    // After Sort: each word that compares equal to the last word kept before
    // it (under Sort's comparison and this context) is marked a duplicate.
    // Without a Sort, only byte-identical neighbours are duplicates.
    void MarkDuplicates(const KRN_Language* context);

    // Runs of word bytes counted before collecting: the size of both arrays.
    uint32_t GetCapacity() const { return mCapacity; }
    uint32_t GetWordCount() const { return mWordCount; }
    // The list order: GetWordCount() pointers to words; null for an empty
    // list. Words whose text is null are duplicates to skip.
    KRN_Word* const* GetOrder() const { return mOrder; }
    const KRN_Word& GetWord(uint32_t position) const { return *mOrder[position]; }

    // The number of maximal runs of word bytes before the terminating zero;
    // 0 for a null text.
    static uint32_t CountWords(const char* text, const KRN_WordBytes& wordBytes);
    // The next word [start, end) of a text. Before the first call end is
    // null and start is the text; afterwards both come from the previous
    // call. False when no word is left.
    static bool NextWord(const char*& start, const char*& end, const KRN_WordBytes& wordBytes);

private:
    void Add(const char* text, uint8_t length);
    void SiftDown(uint32_t parent, uint32_t count);

    uint32_t mCapacity = 0;
    uint32_t mWordCount = 0;
    KRN_Word* mWords = nullptr;   // owned, mCapacity entries
    KRN_Word** mOrder = nullptr;  // owned, mCapacity entries
    KRN_CompareFunc mCompare = nullptr;
    const KRN_Language* mContext = nullptr;
};
