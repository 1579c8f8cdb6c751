// RX_Match and RX_Search beyond the table: registers, windows and negative
// ranges, the translate-table copy, the step budget on long texts, and the
// loop ends that rewrite themselves.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/regex/RX_Fixture.h"

namespace {

using rxtest::Bytes;
using rxtest::Compiled;

class RxMatcher : public rxtest::RxTest {};

int32_t SearchWindow(const Compiled& rx, const std::string& text, int32_t start, int32_t range) {
    return RX_Search(rx.get(), Bytes(text), static_cast<int32_t>(text.size()), start, range,
                     nullptr);
}

int32_t MatchAt(const Compiled& rx, const std::string& text, int32_t pos,
                RX_Registers* regs = nullptr) {
    return RX_Match(rx.get(), Bytes(text), static_cast<int32_t>(text.size()), pos, regs);
}

TEST_F(RxMatcher, MatchLengthsAtOnePosition) {
    Compiled ahead("x(?=y)");
    EXPECT_EQ(MatchAt(ahead, "xy", 0), 1);
    EXPECT_EQ(MatchAt(ahead, "xz", 0), -1);
    Compiled star("a*");
    EXPECT_EQ(MatchAt(star, "baa", 0), 0);
    EXPECT_EQ(MatchAt(star, "baa", 1), 2);
    EXPECT_EQ(MatchAt(star, "baa", 3), 0);
    EXPECT_EQ(MatchAt(star, "baa", 4), -1);
    EXPECT_EQ(MatchAt(star, "baa", -1), -1);
}

TEST_F(RxMatcher, Registers) {
    Compiled rx("(a)(b)?(c|(d))");
    RX_Registers regs{};
    ASSERT_EQ(MatchAt(rx, "xac", 1, &regs), 2);
    EXPECT_EQ(regs.count, 5);
    EXPECT_EQ(regs.capacity, kRxMinRegisters);
    EXPECT_EQ(regs.starts[0], 1);
    EXPECT_EQ(regs.ends[0], 3);
    EXPECT_EQ(regs.starts[1], 1);
    EXPECT_EQ(regs.ends[1], 2);
    EXPECT_EQ(regs.starts[2], -1);  // group 2 never matched
    EXPECT_EQ(regs.ends[2], -1);
    EXPECT_EQ(regs.starts[3], 2);
    EXPECT_EQ(regs.ends[3], 3);
    EXPECT_EQ(regs.starts[4], -1);
    EXPECT_EQ(regs.starts[9], -1);

    // A second, larger pattern grows the same record.
    std::string many;
    for (int i = 0; i < 12; ++i) many += "(.)";
    Compiled wide(many);
    ASSERT_EQ(RX_Search(wide.get(), Bytes("abcdefghijkl"), 12, 0, 12, &regs), 0);
    EXPECT_EQ(regs.capacity, 13);
    EXPECT_EQ(regs.starts[12], 11);
    EXPECT_EQ(regs.ends[12], 12);
    std::free(regs.starts);
    std::free(regs.ends);
}

TEST_F(RxMatcher, GroupsRestoredOnBacktracking) {
    Compiled rx("(a+)(b)|(a)(c)");
    RX_Registers regs{};
    ASSERT_EQ(MatchAt(rx, "aac", 1, &regs), 2);
    EXPECT_EQ(regs.starts[1], -1);
    EXPECT_EQ(regs.starts[2], -1);
    EXPECT_EQ(regs.starts[3], 1);
    EXPECT_EQ(regs.starts[4], 2);
    std::free(regs.starts);
    std::free(regs.ends);
}

TEST_F(RxMatcher, WindowsAndNegativeRanges) {
    Compiled b("b");
    EXPECT_EQ(SearchWindow(b, "aab", 0, 1), -1);  // b lies past the window
    EXPECT_EQ(SearchWindow(b, "aab", 0, 2), 2);
    EXPECT_EQ(SearchWindow(b, "bab", 2, -2), 2);
    EXPECT_EQ(SearchWindow(b, "bab", 1, -1), 0);
    // A range reaching before the text stops at position 0.
    EXPECT_EQ(SearchWindow(b, "bab", 1, -50), 0);
    Compiled c("[c]");
    EXPECT_EQ(SearchWindow(c, "abab", 3, -100), -1);
    // Searching backwards from the end of a text, the end is no line start
    // but earlier positions still are.
    Compiled line("^a");
    EXPECT_EQ(SearchWindow(line, "a\n", 2, -2), 0);
    EXPECT_EQ(SearchWindow(line, "a\n", 2, 0), -1);
    // A range reaching past the text stops at its end.
    EXPECT_EQ(SearchWindow(b, "aab", 0, 1000), 2);
    Compiled empty("x*");
    EXPECT_EQ(SearchWindow(empty, "ab", 2, 5), 2);
    // A start outside the text never looks at it.
    EXPECT_EQ(SearchWindow(b, "aab", 4, 0), -1);
    EXPECT_EQ(SearchWindow(b, "aab", -1, 3), -1);
    EXPECT_EQ(RX_Search(b.get(), nullptr, 0, 0, 0, nullptr), -1);
    Compiled anyEmpty("");
    EXPECT_EQ(RX_Search(anyEmpty.get(), nullptr, 0, 0, 0, nullptr), 0);
}

TEST_F(RxMatcher, TranslateTableCopiedAtCompileTime) {
    uint8_t table[256];
    for (int c = 0; c < 256; ++c) table[c] = rxtest::CallerTable()[c];
    RX_SetTranslateTable(table);
    Compiled rx("abc", true);
    Compiled mixed("x|(?:(?i)q)");
    // The caller rebuilds its table in place, here into one that folds nothing.
    for (int c = 0; c < 256; ++c) table[c] = static_cast<uint8_t>(c);
    EXPECT_EQ(rx.Search("zzABC"), 2);
    EXPECT_EQ(rx.Search("zzabc"), 2);
    EXPECT_EQ(mixed.Search("--Q"), 2);
    // With no table installed ignore case has no effect.
    RX_SetTranslateTable(nullptr);
    Compiled plain("abc", true);
    EXPECT_EQ(plain.Search("ABC"), -1);
    EXPECT_EQ(plain.Search("abc"), 0);
}

TEST_F(RxMatcher, LongTextStaysWithinBudget) {
    // One attempt over a long text takes far more steps than the budget's
    // base, yet is linear, so it must complete.
    std::string text;
    for (int i = 0; i < 500000; ++i) text += "ab";
    Compiled alt("\\A(?:a|b)*c");
    EXPECT_EQ(alt.Search(text), -1);
    RX_Registers regs{};
    const std::string hit = text + "c";
    ASSERT_EQ(RX_Search(alt.get(), Bytes(hit), static_cast<int32_t>(hit.size()), 0,
                        static_cast<int32_t>(hit.size()), &regs),
              0);
    EXPECT_EQ(regs.ends[0], static_cast<int32_t>(hit.size()));
    std::free(regs.starts);
    std::free(regs.ends);
    Compiled dot(".*x");
    EXPECT_EQ(dot.Search(text), -1);
    EXPECT_EQ(dot.Search(text + "x"), 0);
    // Without the share that grows with the text the same search gives up.
    RX_SetStepBudget(1000, 0, 0);
    EXPECT_EQ(alt.Search(text), kRxMatchError);
    // The budget is the search's, not each attempt's: a few steps at each of
    // many positions add up.
    Compiled cheap("(?:a|b)c");
    const std::string pairs = text.substr(0, 4000) + "xc";  // holds the c every match needs
    EXPECT_EQ(RX_Match(cheap.get(), Bytes(pairs), static_cast<int32_t>(pairs.size()), 0, nullptr),
              kRxNoMatch);
    EXPECT_EQ(cheap.Search(pairs), kRxMatchError);
    RX_SetStepBudget(0, 0, 0);
    EXPECT_EQ(alt.Search(text), -1);
    EXPECT_EQ(cheap.Search(pairs), -1);
}

TEST_F(RxMatcher, LoopEndsDecideOnce) {
    {
        Compiled rx("a*b");
        const int32_t mfj = 6;  // on_failure_jump, exactn a, then the loop end
        ASSERT_EQ(rx->program[mfj], RX_maybe_finalize_jump);
        EXPECT_EQ(rx.Search("aaab"), 0);
        EXPECT_EQ(rx->program[mfj], RX_finalize_jump);
        EXPECT_EQ(rx.Search("xaab"), 1);
    }
    {
        Compiled rx("a*ab");
        EXPECT_EQ(rx.Search("aaab"), 0);
        EXPECT_EQ(rx->program[6], RX_jump);
    }
    {
        // Under ignore case A and a overlap: the loop must keep its entries.
        Compiled rx("a*\\x61", true);
        EXPECT_EQ(rx.Search("aa"), 0);
        EXPECT_EQ(rx->program[6], RX_jump);
    }
    {
        // The program's counts are back to their compiled values after a search.
        Compiled rx("(?:a|ab){2,4}c");
        const std::string before(rx->program, rx->program + rx->length);
        EXPECT_EQ(rx.Search("ababx"), -1);
        EXPECT_EQ(rx.Search("ababc"), 0);
        EXPECT_EQ(std::string(rx->program, rx->program + rx->length), before);
    }
}

}  // namespace
