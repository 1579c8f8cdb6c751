// KRN_WordList: splitting texts into words, the per-language word bytes, the
// sort of the list order and duplicate marking by the field's comparison.
#include "pages/KRN_WordList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <string>
#include <vector>

namespace {

// The words kept in list order (duplicates skipped), as strings.
std::vector<std::string> Kept(const KRN_WordList& list) {
    // GetWordCount still counts words marked as duplicates, since marking only nulls their mText;
    // skipping null entries leaves the kept words in list order. A word is a slice of the source
    // text with no terminator of its own, so the copy has to use mLength.
    std::vector<std::string> out;
    for (uint32_t i = 0; i < list.GetWordCount(); ++i) {
        const KRN_Word& w = list.GetWord(i);
        if (w.mText != nullptr) out.emplace_back(w.mText, w.mLength);
    }
    return out;
}

// A comparison that ignores ASCII letter case, as a case-blind collation does.
int16_t CompareCaseBlind(const char* a, uint16_t la, const char* b, uint16_t lb,
                         const KRN_Language*) {
    // Only the shared length is compared byte by byte; if that part is equal, the shorter word
    // sorts first. "ab" against "ABC" matches over two bytes, then 2 < 3 gives -1.
    const uint16_t n = std::min(la, lb);
    for (uint16_t i = 0; i < n; ++i) {
        // The cast matters for bytes above 127: where char is signed they would reach tolower as
        // negative values, which is undefined.
        const int x = std::tolower(static_cast<unsigned char>(a[i]));
        const int y = std::tolower(static_cast<unsigned char>(b[i]));
        if (x != y) return int16_t(x < y ? -1 : 1);
    }
    return int16_t(la == lb ? 0 : (la < lb ? -1 : 1));
}

// Hands out a reference, and one test passes its address on to a list, so the set must outlive
// this call.
const KRN_WordBytes& BytesOf(const char* language) {
    return KRN_WordBytesFor(KRN_LanguageCode(language));
}

}  // namespace

TEST(WordList, SplitsTextsIntoWordsInTextOrder) {
    struct Case {
        const char* text;
        uint8_t minimum;
        // In these cases the capacity equals the number of runs of word bytes before the minimum
        // is applied: "a bc def" with minimum 2 has capacity 3 although only "def" is kept.
        uint32_t capacity;
        std::vector<std::string> words;
    };
    const Case cases[] = {
        {"ab, cd;ab", 0, 3, {"ab", "cd", "ab"}},
        {"a bc def", 2, 3, {"def"}},  // the length must exceed the minimum
        {"a bc def", 1, 3, {"bc", "def"}},
        {" ,.;-!? ", 0, 0, {}},
        {"", 0, 0, {}},
        {"word 66", 0, 2, {"word", "66"}},  // digits are word bytes
        {"...lead and tail", 0, 3, {"lead", "and", "tail"}},
        {"x", 0, 1, {"x"}},
        {"it's e-mail_2u", 0, 5, {"it", "s", "e", "mail", "2u"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        KRN_WordList list(c.text, c.minimum);
        EXPECT_EQ(list.GetCapacity(), c.capacity);
        EXPECT_EQ(Kept(list), c.words);
        // With no words there is no order array at all, so callers must expect a null pointer
        // rather than an empty array.
        if (c.capacity == 0) {
            EXPECT_EQ(list.GetOrder(), nullptr);
        }
    }
    // A null text is accepted and gives the same result as an empty one.
    KRN_WordList none(nullptr, 0);
    EXPECT_EQ(none.GetCapacity(), 0u);
    EXPECT_EQ(none.GetWordCount(), 0u);
    EXPECT_EQ(none.GetOrder(), nullptr);
}

TEST(WordList, WordsPointIntoTheCallersText) {
    const char text[] = "one, two";
    KRN_WordList list(text, 0);
    ASSERT_EQ(list.GetWordCount(), 2u);
    EXPECT_EQ(list.GetWord(0).mText, text);
    // "one" takes bytes 0 to 2, the comma and the space bytes 3 and 4, so "two" starts at offset
    // 5. Nothing is copied, which means the text must outlive the list.
    EXPECT_EQ(list.GetWord(1).mText, text + 5);
    EXPECT_EQ(list.GetWord(1).mLength, 3);
}

TEST(WordList, NextWordFindsTheLastWordThenReportsTheEnd) {
    const char text[] = "  alpha beta";
    // Both pointers are updated by each call and carry the scan state. The second call gets start
    // on "alpha" and must still find "beta", so the search goes on from end; a null end marks the
    // first call.
    const char* start = text;
    const char* end = nullptr;
    ASSERT_TRUE(KRN_WordList::NextWord(start, end, KRN_CWordBytes()));
    EXPECT_EQ(std::string(start, end), "alpha");
    ASSERT_TRUE(KRN_WordList::NextWord(start, end, KRN_CWordBytes()));
    EXPECT_EQ(std::string(start, end), "beta");
    // The last word ends on the terminating zero, and a further call must report the end from
    // there instead of reading past it.
    EXPECT_EQ(*end, '\0');
    EXPECT_FALSE(KRN_WordList::NextWord(start, end, KRN_CWordBytes()));
}

TEST(WordList, RunsLongerThanTheKeyLimitAreCutTo255Bytes) {
    // 300 bytes against a limit of 255: the first 255 become the word and the remaining 45 are
    // skipped up to the next separator.
    const std::string longRun(300, 'q');
    const std::string text = "ab " + longRun + " cd";
    KRN_WordList list(text.c_str(), 0);
    ASSERT_EQ(list.GetWordCount(), 3u);
    EXPECT_EQ(list.GetWord(1).mText, text.c_str() + 3);
    EXPECT_EQ(list.GetWord(1).mLength, kWordMaxLength);
    // The rest of the run is not a word of its own.
    EXPECT_EQ(Kept(list), (std::vector<std::string>{"ab", std::string(255, 'q'), "cd"}));

    // The boundary case: a run of exactly the limit is kept whole.
    const std::string exact(255, 'z');
    KRN_WordList fits(exact.c_str(), 0);
    ASSERT_EQ(fits.GetWordCount(), 1u);
    EXPECT_EQ(fits.GetWord(0).mLength, 255);
}

TEST(WordList, BytesAbove127AreWordBytesOnlyWhereTheLanguageSaysSo) {
    // "caf\xE9 na\xEFve" is "café naïve" in the Western code page.
    const char* text = "caf\xE9 na\xEFve";
    // Without a word-byte set the accented bytes act as separators, so the second word falls apart
    // into "na" and "ve" and the first loses its last letter.
    KRN_WordList plain(text, 0);
    EXPECT_EQ(Kept(plain), (std::vector<std::string>{"caf", "na", "ve"}));
    KRN_WordList german(text, 0, &BytesOf("German"));
    EXPECT_EQ(Kept(german), (std::vector<std::string>{"caf\xE9", "na\xEFve"}));

    struct Case {
        const char* language;
        uint8_t byte;
        bool word;
    };
    const Case cases[] = {
        {"ASCII", 0xE9, false},  {"Japanese", 0xE9, false},  // "C" classification
        {"English", 0xE9, true}, {"French Canadian", 0xE9, true},
        {"German", 0xD7, false}, {"German", 0xDF, true},    // multiplication sign, sharp s
        {"German", 0xA0, false}, {"German", 0x8A, true},    // no-break space, S caron
        {"Russian", 0xD7, true}, {"Russian", 0xB9, false},  // Che, numero sign
        {"Polish", 0xB9, true},  {"Czech", 0x8A, true},     // a ogonek, S caron
        {"Greek", 0xD2, false},  {"Greek", 0xE1, true},     // unassigned, alpha
        {"Turkish", 0xFD, true}, {"Hebrew", 0xE0, true},    // dotless i, alef
        {"Arabic", 0xC7, true},  {"Lithuanian", 0xE0, true},
        {"Thai", 0xA1, true},    {"Vietnamese", 0xCC, true},  // ko kai, grave tone mark
        {"English", '_', false}, {"Russian", '7', true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.language) + " " + std::to_string(c.byte));
        EXPECT_EQ(BytesOf(c.language).Contains(c.byte), c.word);
    }
    // The cast selects the overload taking a language pointer; with no language, 0xE9 is not a
    // word byte, as for "ASCII".
    EXPECT_FALSE(KRN_WordBytesFor(static_cast<const KRN_Language*>(nullptr)).Contains(0xE9));
    for (const char* language : {"German", "Russian", "Thai", "ASCII"})
        EXPECT_FALSE(BytesOf(language).Contains(0)) << "the terminating zero separates words";
}

TEST(WordList, SortOrdersTheListByTheComparison) {
    // The fixed seed makes each run use the same words. Five letters and lengths of 1 to 6 make
    // repeated words and words that are prefixes of others common.
    std::mt19937 random(7);
    std::string text;
    std::vector<std::string> expected;
    for (int i = 0; i < 400; ++i) {
        std::string word;
        const int length = 1 + int(random() % 6);
        for (int j = 0; j < length; ++j) word += char('a' + random() % 5);
        expected.push_back(word);
        // Each third word, starting with the first, is followed by a comma and a space, so
        // separator runs of one and two bytes are both covered.
        text += word + (i % 3 ? " " : ", ");
    }
    KRN_WordList list(text.c_str(), 0);
    list.Sort(KRN_CompareBytes, nullptr);
    // std::string orders by unsigned byte value with a prefix first, which is the order the byte
    // comparison has to produce. Repeated words stay on both sides because duplicates are not
    // marked here.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Kept(list), expected);

    // Sorting a single word must leave it in place.
    KRN_WordList one("solo", 0);
    one.Sort(KRN_CompareBytes, nullptr);
    EXPECT_EQ(Kept(one), (std::vector<std::string>{"solo"}));
}

TEST(WordList, DuplicatesAreWordsTheComparisonFindsEqual) {
    struct Case {
        const char* text;
        KRN_CompareFunc compare;
        std::vector<std::string> kept;
    };
    const Case cases[] = {
        {"ab, cd;ab", KRN_CompareBytes, {"ab", "cd"}},
        {"one one one", KRN_CompareBytes, {"one"}},
        // Byte order keeps letter case apart.
        {"Hello, hello world", KRN_CompareBytes, {"Hello", "hello", "world"}},
        // A case-blind comparison keeps one word of each group.
        {"Hello, hello world HELLO", CompareCaseBlind, {"hello", "world"}},
        {"b a B A b", CompareCaseBlind, {"a", "b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        KRN_WordList list(c.text, 0);
        // Sorting comes first because it brings equal words next to each other, where marking can
        // find them. MarkDuplicates is given no comparison, so it relies on the one used for the
        // sort.
        list.Sort(c.compare, nullptr);
        list.MarkDuplicates(nullptr);
        const std::vector<std::string> kept = Kept(list);
        // Which word of an equal group stays is not defined: compare under
        // the case's own comparison.
        ASSERT_EQ(kept.size(), c.kept.size());
        // The size check above must stop the test on a mismatch, since this loop indexes both
        // lists with the same i.
        for (size_t i = 0; i < kept.size(); ++i)
            EXPECT_EQ(c.compare(kept[i].data(), uint16_t(kept[i].size()), c.kept[i].data(),
                                uint16_t(c.kept[i].size()), nullptr),
                      0)
                << kept[i];
    }
}

TEST(WordList, WithoutSortOnlyByteIdenticalNeighboursAreDuplicates) {
    // The second "aa" follows an identical word and is dropped. "AA" differs in its bytes, and the
    // last "aa" has "AA" before it, so it stays although the same word occurs earlier.
    KRN_WordList list("aa aa AA aa", 0);
    list.MarkDuplicates(nullptr);
    EXPECT_EQ(Kept(list), (std::vector<std::string>{"aa", "AA", "aa"}));
}
