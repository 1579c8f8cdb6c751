// KRN_WordList: word collection, the heap sort of the list order, duplicate
// marking, and the per-language word byte tables.
//
// The tables hold, for each Windows single-byte code page the languages use,
// the bytes that the code page maps to a letter, a combining mark or a
// decimal digit; below 0x80 only ASCII letters and digits. Languages are
// matched by the primary language number of their identifier.
#include "pages/KRN_WordList.h"

#include <utility>

namespace {

// Bit b of entry b / 32 is set for a word byte b.
constexpr KRN_WordBytes kCWordBytes = {
    {0x00000000, 0x03FF0000, 0x07FFFFFE, 0x07FFFFFE, 0, 0, 0, 0}};
// Central European (1250).
constexpr KRN_WordBytes kWordBytes1250 = {{0x00000000, 0x03FF0000, 0x07FFFFFE, 0x07FFFFFE,
                                           0xF400F400, 0xD628842A, 0xFF7FFFFF, 0x7F7FFFFF}};
// Cyrillic (1251).
constexpr KRN_WordBytes kWordBytes1251 = {{0x00000000, 0x03FF0000, 0x07FFFFFE, 0x07FFFFFE,
                                           0xF401F40B, 0xF53C852E, 0xFFFFFFFF, 0xFFFFFFFF}};
// Western European (1252).
constexpr KRN_WordBytes kWordBytes1252 = {{0x00000000, 0x03FF0000, 0x07FFFFFE, 0x07FFFFFE,
                                           0xD4005508, 0x04200400, 0xFF7FFFFF, 0xFF7FFFFF}};
// Greek (1253).
constexpr KRN_WordBytes kWordBytes1253 = {{0x00000000, 0x03FF0000, 0x07FFFFFE, 0x07FFFFFE,
                                           0x00000008, 0xD7200004, 0xFFFBFFFF, 0x7FFFFFFF}};
// Turkish (1254).
constexpr KRN_WordBytes kWordBytes1254 = {{0x00000000, 0x03FF0000, 0x07FFFFFE, 0x07FFFFFE,
                                           0x94001508, 0x04200400, 0xFF7FFFFF, 0xFF7FFFFF}};
// Hebrew (1255).
constexpr KRN_WordBytes kWordBytes1255 = {{0x00000000, 0x03FF0000, 0x07FFFFFE, 0x07FFFFFE,
                                           0x00000108, 0x00200000, 0x0076BBFF, 0x07FFFFFF}};
// Arabic (1256).
constexpr KRN_WordBytes kWordBytes1256 = {{0x00000000, 0x03FF0000, 0x07FFFFFE, 0x07FFFFFE,
                                           0x9501F50A, 0x00200400, 0xFF7FFFFF, 0x9F7FFFFF}};
// Baltic (1257).
constexpr KRN_WordBytes kWordBytes1257 = {{0x00000000, 0x03FF0000, 0x07FFFFFE, 0x07FFFFFE,
                                           0x00004000, 0x85208500, 0xFF7FFFFF, 0x7F7FFFFF}};
// Vietnamese (1258).
constexpr KRN_WordBytes kWordBytes1258 = {{0x00000000, 0x03FF0000, 0x07FFFFFE, 0x07FFFFFE,
                                           0x90001108, 0x04200400, 0xFF7FFFFF, 0xBF7FFFFF}};
// Thai (874).
constexpr KRN_WordBytes kWordBytes874 = {{0x00000000, 0x03FF0000, 0x07FFFFFE, 0x07FFFFFE,
                                          0x00000000, 0xFFFFFFFE, 0x07FFFFFF, 0x03FF7FFF}};

// Rows hold pointers, so languages that share a code page share one table: 5, 14, 21 and others
// all lead to the 1250 table.
struct LanguageWordBytes {
    uint16_t mPrimary;  // primary language number
    const KRN_WordBytes* mBytes;
};

// KRN_WordBytesFor scans this from the front and takes the first match, so a second row for the
// same number would have no effect. Numbers without a row, such as 4 or 17, end up with the "C"
// table.
constexpr LanguageWordBytes kLanguageWordBytes[] = {
    {1, &kWordBytes1256},  {2, &kWordBytes1251},  {3, &kWordBytes1252},  {5, &kWordBytes1250},
    {6, &kWordBytes1252},  {7, &kWordBytes1252},  {8, &kWordBytes1253},  {9, &kWordBytes1252},
    {10, &kWordBytes1252}, {11, &kWordBytes1252}, {12, &kWordBytes1252}, {13, &kWordBytes1255},
    {14, &kWordBytes1250}, {15, &kWordBytes1252}, {16, &kWordBytes1252}, {19, &kWordBytes1252},
    {20, &kWordBytes1252}, {21, &kWordBytes1250}, {22, &kWordBytes1252}, {24, &kWordBytes1250},
    {25, &kWordBytes1251}, {26, &kWordBytes1250}, {27, &kWordBytes1250}, {28, &kWordBytes1250},
    {29, &kWordBytes1252}, {30, &kWordBytes874},  {31, &kWordBytes1254}, {33, &kWordBytes1252},
    {34, &kWordBytes1251}, {35, &kWordBytes1251}, {36, &kWordBytes1250}, {37, &kWordBytes1257},
    {38, &kWordBytes1257}, {39, &kWordBytes1257}, {41, &kWordBytes1256}, {42, &kWordBytes1258},
    {45, &kWordBytes1252}, {54, &kWordBytes1252},
};

// The primary language number is the low half of a language identifier.
constexpr uint32_t kPrimaryLanguageMask = 0xFFFF;

// The unsigned conversion matters for bytes from 0x80 up where char is signed: 0xE9 is 233, so it
// is looked up as bit 9 of entry 7.
bool IsWordByte(const KRN_WordBytes& wordBytes, char c) {
    return wordBytes.Contains(static_cast<uint8_t>(c));
}

}  // namespace

const KRN_WordBytes& KRN_CWordBytes() {
    return kCWordBytes;
}

const KRN_WordBytes& KRN_WordBytesFor(uint32_t languageIdentifier) {
    // Bits above the low half do not take part in the match: 0x00010007 is looked up as 7 and
    // gives the 1252 table.
    const uint32_t primary = languageIdentifier & kPrimaryLanguageMask;
    for (const LanguageWordBytes& entry : kLanguageWordBytes)
        if (entry.mPrimary == primary) return *entry.mBytes;
    return kCWordBytes;
}

const KRN_WordBytes& KRN_WordBytesFor(const KRN_Language* language) {
    return language != nullptr ? KRN_WordBytesFor(language->GetIdentifier()) : kCWordBytes;
}

// --- collecting ------------------------------------------------------------------

uint32_t KRN_WordList::CountWords(const char* text, const KRN_WordBytes& wordBytes) {
    // The constructor relies on this for a null text: the count of 0 makes it return before
    // NextWord could read through the pointer.
    if (text == nullptr) return 0;
    uint32_t count = 0;
    bool inWord = false;
    for (const char* p = text; *p != '\0'; ++p) {
        const bool word = IsWordByte(wordBytes, *p);
        // Counts the step from separator to word byte, so a run counts once however long it is.
        // With the "C" table "ab, c" gives 2: one at a, one at c.
        if (word && !inWord) ++count;
        inWord = word;
    }
    return count;
}

// The scans have no length to stop at; they rely on bit 0 being clear in the table, as it is in
// all tables here, so that the terminating zero ends a word. A table passed in by a caller must
// keep that bit clear too.
bool KRN_WordList::NextWord(const char*& start, const char*& end, const KRN_WordBytes& wordBytes) {
    if (end != nullptr) {
        // The previous word ended at end.
        if (*end == '\0') return false;
        // The byte at end is known to be a separator and not the terminating zero, so the search
        // can begin one past it without leaving the text.
        start = end + 1;
    } else if (*start == '\0') {
        return false;
    }
    while (*start != '\0' && !IsWordByte(wordBytes, *start)) ++start;
    // Only separators were left. end keeps its old value here, so another call repeats the scan
    // and answers false again.
    if (*start == '\0') return false;
    end = start;
    while (IsWordByte(wordBytes, *end)) ++end;
    return true;
}

// Walks the text twice with the same table: once to count the runs and size both arrays, once to
// fill them. The count includes words that are then dropped as too short, so mWordCount may end
// below mCapacity.
KRN_WordList::KRN_WordList(const char* text, uint8_t minimumLength,
                           const KRN_WordBytes* wordBytes) {
    const KRN_WordBytes& bytes = wordBytes != nullptr ? *wordBytes : kCWordBytes;
    mCapacity = CountWords(text, bytes);
    // Both arrays stay null for a text without words; the destructor and Sort cope with that.
    if (mCapacity == 0) return;
    mWords = new KRN_Word[mCapacity];
    mOrder = new KRN_Word*[mCapacity];
    const char* start = text;
    const char* end = nullptr;
    while (NextWord(start, end, bytes)) {
        const auto length = static_cast<uint32_t>(end - start);
        // The bound is exclusive: a minimumLength of 3 drops "abc" and keeps "abcd".
        if (length <= minimumLength) continue;
        // The cut must come before the narrowing, or a run of 300 bytes would be stored with
        // length 44 instead of 255. end still marks the end of the whole run, so the rest of a cut
        // word does not come back as another word.
        Add(start, static_cast<uint8_t>(length < kWordMaxLength ? length : kWordMaxLength));
    }
}

// Only the arrays are released; the texts the words point to belong to the caller.
KRN_WordList::~KRN_WordList() {
    delete[] mOrder;
    delete[] mWords;
}

// Room is guaranteed by the constructor's count, which must come from the same text and table.
// mOrder points into mWords, so mWords must not be moved or reallocated once words are added.
void KRN_WordList::Add(const char* text, uint8_t length) {
    KRN_Word& word = mWords[mWordCount];
    word.mText = text;
    word.mLength = length;
    mOrder[mWordCount] = &word;
    ++mWordCount;
}

// --- sorting -----------------------------------------------------------------------

void KRN_WordList::SiftDown(uint32_t parent, uint32_t count) {
    // Lengths go along with the texts because words are not zero-terminated inside the caller's
    // text.
    auto compare = [this](const KRN_Word* a, const KRN_Word* b) {
        return mCompare(a->mText, a->mLength, b->mText, b->mLength, mContext);
    };
    for (;;) {
        // The order array is a binary heap in place: the children of entry i are 2i+1 and 2i+2,
        // and entries from count on are no longer part of it.
        const uint32_t left = 2 * parent + 1;
        if (left >= count) return;
        uint32_t larger = left;
        const uint32_t right = left + 1;
        if (right < count && compare(mOrder[right], mOrder[left]) > 0) larger = right;
        // Both subtrees are already heaps when this is called, so once the parent is not smaller
        // than its larger child, nothing below needs to move.
        if (compare(mOrder[parent], mOrder[larger]) >= 0) return;
        std::swap(mOrder[parent], mOrder[larger]);
        parent = larger;
    }
}

// Must run before MarkDuplicates, which sets texts to null that compare would then be handed. With
// a null compare the words stay in text order and MarkDuplicates falls back to comparing bytes.
void KRN_WordList::Sort(KRN_CompareFunc compare, const KRN_Language* context) {
    mCompare = compare;
    mContext = context;
    if (mWordCount < 2 || compare == nullptr) return;
    // Builds the heap from the last entry that has a child back to the root. With 5 words, entries
    // 1 and 0 are sifted; 2 to 4 are leaves.
    for (uint32_t parent = mWordCount / 2; parent-- > 0;) SiftDown(parent, mWordCount);
    for (uint32_t heap = mWordCount; heap > 1;) {
        --heap;
        // The largest word left goes behind the shrinking heap, which gives ascending order. For
        // b, c, a the heap is c, b, a; the first swap puts c last, the second puts b before it.
        std::swap(mOrder[0], mOrder[heap]);
        SiftDown(0, heap);
    }
}

void KRN_WordList::MarkDuplicates(const KRN_Language* context) {
    if (mWordCount < 2) return;
    auto same = [this, context](const KRN_Word& a, const KRN_Word& b) {
        // Uses the context passed in, not the one Sort stored, so the caller should give both
        // calls the same one; otherwise equal words need not be neighbours.
        if (mCompare != nullptr)
            return mCompare(a.mText, a.mLength, b.mText, b.mLength, context) == 0;
        if (a.mLength != b.mLength) return false;
        for (uint32_t i = a.mLength; i-- > 0;)
            if (a.mText[i] != b.mText[i]) return false;
        return true;
    };
    // Comparison is against the last word kept, not the entry just before, whose text may already
    // be null. For a, a, a, b the second and third are both checked against the first, then b
    // becomes the kept word. Marked words stay in the order and in the word count.
    const KRN_Word* kept = mOrder[0];
    for (uint32_t i = 1; i < mWordCount; ++i) {
        KRN_Word& word = *mOrder[i];
        if (same(word, *kept)) {
            word.mText = nullptr;
        } else {
            kept = &word;
        }
    }
}
