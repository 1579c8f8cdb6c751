// The search accelerators: which bytes the first-byte map flags and what it
// says about empty matches, the skip table, and the skip and slow prefix
// searches.
#include "regex/RX_FirstMap.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tests/regex/RX_Fixture.h"

namespace {

using rxtest::Bytes;
using rxtest::Compiled;

// Rebuilds the map on each call and keeps only whether a byte is flagged. Entries of 1 and 2 look
// alike in the result, so a test that cares about the value reads first_map itself.
std::set<int> Flagged(const Compiled& rx) {
    RX_BuildFirstMap(rx.get());
    std::set<int> out;
    for (int b = 0; b < 256; ++b)
        if (rx->first_map[b]) out.insert(b);
    return out;
}

// Spells out a nearly full map by the few bytes it lacks; an empty argument gives all 256 values.
std::set<int> AllBut(std::set<int> except) {
    std::set<int> out;
    for (int b = 0; b < 256; ++b)
        if (!except.count(b)) out.insert(b);
    return out;
}

class RxFirstMap : public rxtest::RxTest {};

TEST_F(RxFirstMap, FlaggedBytesAndEmptyMatch) {
    // In the rows below empty is 0 where a match must consume a byte, 1 for a?, which can match
    // empty anywhere, and 2 for $, whose empty match depends on the position.
    struct Case {
        const char* pattern;
        bool icase;
        std::set<int> bytes;
        int empty;
    };
    const Case cases[] = {
        {"abc|de", false, {'a', 'd'}, 0},
        {"a*b", false, {'a', 'b'}, 0},
        {"a?", false, {'a'}, 1},
        {"$", false, {'\n'}, 2},
        {".", false, AllBut({'\n'}), 0},
        {"(?p).", false, AllBut({}), 0},
        {"[^a]", false, AllBut({'a'}), 0},
        {"(a)\\1", false, {'a'}, 0},
        {"a{2,3}", false, {'a'}, 0},
        {"(?:x|y)*z", false, {'x', 'y', 'z'}, 0},
        {"\\bx", false, {'x'}, 0},
        {"(?=a)b", false, {'a'}, 0},
        {"abc", true, {'A'}, 0},
        // A byte compared exactly is flagged as it is and translated.
        {"x|(?:(?i)a)", false, {'x', 'X', 'A'}, 0},
        {"(?-i)x", true, {'x', 'X'}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        Compiled rx(c.pattern, c.icase);
        ASSERT_EQ(rx.error(), nullptr);
        EXPECT_EQ(Flagged(rx), c.bytes);
        EXPECT_EQ(rx->empty_match, c.empty);
        EXPECT_EQ(rx->first_map_ready, 1);
    }
}

TEST_F(RxFirstMap, MarkersAndCaseFolding) {
    {
        Compiled rx("(?i)a");
        EXPECT_EQ(Flagged(rx), (std::set<int>{'A'}));
        EXPECT_TRUE(rx->options & kRxCaseFoldInside);
        EXPECT_EQ(rx.Search("xa"), 1);
    }
    {
        Compiled rx("\\x61", true);
        RX_BuildFirstMap(rx.get());
        // The byte 0x61 folds to 'A' and is flagged under that index. The value 2 is checked
        // directly because Flagged would hide it.
        EXPECT_EQ(rx->first_map['A'], 2);
    }
    {
        // \1 without a group is the marked byte 0x01.
        Compiled rx("\\1");
        RX_BuildFirstMap(rx.get());
        EXPECT_EQ(rx->first_map[0x01], 2);
    }
    {
        Compiled rx("\\w");
        std::set<int> words;
        for (int b = 0; b < 256; ++b)
            if (RX_IsWordChar(static_cast<uint8_t>(b))) words.insert(b);
        EXPECT_EQ(Flagged(rx), words);
    }
}

TEST_F(RxFirstMap, PatternWithoutMapStillSearches) {
    Compiled rx("b+c", false, /*withMap=*/false);
    EXPECT_EQ(rx.Search("abbc"), 1);
    EXPECT_EQ(rx.Search("abb"), -1);
}

TEST_F(RxFirstMap, SkipTable) {
    int32_t skip[256];
    // Each distance runs from the byte's last place before the final position to that position, 4.
    // So a at 3 gives 1, c at 2 gives 2, and b gives 3 from index 1, since its place at the end
    // does not count. A byte not in the text gets the full length, 5.
    RX_BuildSkipTable(Bytes("abcab"), 5, skip, nullptr);
    EXPECT_EQ(skip['a'], 1);
    EXPECT_EQ(skip['b'], 3);
    EXPECT_EQ(skip['c'], 2);
    EXPECT_EQ(skip['z'], 5);
    EXPECT_EQ(skip[0], 5);
}

TEST_F(RxFirstMap, PrefixSearches) {
    int32_t skip[256];
    RX_BuildSkipTable(Bytes("abc"), 3, skip, nullptr);
    EXPECT_EQ(RX_SkipSearch(Bytes("abc"), 3, Bytes("xxabcx"), 6, skip, nullptr), 2);
    EXPECT_EQ(RX_SkipSearch(Bytes("abc"), 3, Bytes("xxab"), 4, skip, nullptr), -1);
    EXPECT_EQ(RX_SkipSearch(Bytes("abc"), 3, Bytes("ab"), 2, skip, nullptr), -1);
    const uint8_t* table = rxtest::CallerTable();
    // The table built here and the search below must use the same translation, and the text is
    // already in folded form.
    RX_BuildSkipTable(Bytes("ABC"), 3, skip, table);
    EXPECT_EQ(RX_SkipSearch(Bytes("ABC"), 3, Bytes("xaBcx"), 5, skip, table), 1);

    // Three stored bytes stand for two text bytes: the marker makes 0x41 exact, and 0x62 is an
    // ordinary byte. "xA" therefore fails because the text ends before the second one.
    const uint8_t marked[] = {kRxLiteralMarker, 0x41, 0x62};
    EXPECT_EQ(RX_SlowSearch(marked, 3, Bytes("xAc"), 3, nullptr), -1);
    EXPECT_EQ(RX_SlowSearch(marked, 3, Bytes("xAb"), 3, nullptr), 1);
    EXPECT_EQ(RX_SlowSearch(marked, 3, Bytes("xA"), 2, nullptr), -1);
    // The marked byte stays exact under translation, the other one folds.
    EXPECT_EQ(RX_SlowSearch(marked, 3, Bytes("aBAB"), 4, table), 2);
}

}  // namespace
