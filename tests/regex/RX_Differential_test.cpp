// Our engine against glibc's regexec on generated patterns of the syntax both
// share, case-sensitive and ignore-case, with a model of the parse tree as the
// third voice. Our answer must be the model's on every pair, but for -2 where
// a loop holds a loop (exponential backtracking, stopped by the step budget);
// glibc may differ from the model only where it is known to be wrong: with an
// anchor inside a repeated group, where it loses the anchor's condition once
// the group repeats. Every such pair is printed, none is skipped. The default
// run checks a few thousand pairs; RxDifferentialSlow many more.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/regex/RX_Fixture.h"
#include "tests/regex/RX_SharedSyntax.h"
#include "tests/support/SlowTest.h"

namespace {

using rxtest::Compiled;
using rxtest::SharedGenerator;
using rxtest::SharedTree;

constexpr uint32_t kSeed = 16;
constexpr uint32_t kSlowSeed = 1016;
constexpr int kTextsPerPattern = 4;
constexpr size_t kMaxTextLength = 12;
constexpr int kPairs = 3000;
constexpr uint32_t kSlowPairs = 100000;  // at full scale
constexpr int kOursRefused = -3;         // our compiler refused the pattern
// Text alphabets; the second half gives ignore case something to fold.
const char* const kAlphabets[] = {"ab", "abc", "aAbB", "abAB0"};

struct Case {
    std::string pattern;
    std::string text;
    bool icase;
    int ours;
    int glibc;
    int model;
};

std::string Describe(const Case& c) {
    char line[64];
    std::snprintf(line, sizeof line, "%s: ours %d, glibc %d, model %d",
                  c.icase ? " (ignore case)" : "", c.ours, c.glibc, c.model);
    return "/" + c.pattern + "/ on \"" + c.text + "\"" + line;
}

struct Tally {
    int pairs = 0;
    int oursWrong = 0;                // ours gives another position than the model
    std::vector<Case> oursExhausted;  // ours -2 where a loop holds a loop
    std::vector<Case> glibcWrong;     // glibc alone wrong, an anchor in a repeat
    std::vector<Case> unexplained;    // every other disagreement
};

// Checks `pairs` generated (pattern, text) pairs from `seed` in both modes.
void RunPairs(uint32_t seed, int pairs, Tally& tally) {
    SharedGenerator gen(seed);
    for (int done = 0; done < pairs; done += kTextsPerPattern) {
        const std::string alphabet = kAlphabets[gen.Below(std::size(kAlphabets))];
        const std::string pattern = gen.Pattern(alphabet);
        SharedTree tree;
        ASSERT_TRUE(tree.Parse(pattern)) << "generated /" << pattern << "/ is not shared syntax";
        std::vector<std::string> texts;
        for (int k = 0; k < kTextsPerPattern; ++k)
            texts.push_back(gen.Text(alphabet, kMaxTextLength));
        for (const bool icase : {false, true}) {
            Compiled rx(pattern, icase);
            const rxtest::GlibcPattern peer(pattern, icase);
            for (const std::string& text : texts) {
                Case c{pattern,
                       text,
                       icase,
                       rx.error() ? kOursRefused : rx.Search(text),
                       peer.FirstMatch(text),
                       tree.FirstMatch(text, icase)};
                ++tally.pairs;
                if (c.ours == kRxMatchError && tree.LoopInsideLoop()) {
                    tally.oursExhausted.push_back(c);
                } else if (c.ours != c.model || !peer.compiled()) {
                    tally.oursWrong += c.ours != c.model;
                    tally.unexplained.push_back(c);
                } else if (c.glibc != c.model) {
                    (tree.AnchorInsideRepeat() ? tally.glibcWrong : tally.unexplained).push_back(c);
                }
            }
        }
    }
}

void Report(const Tally& tally) {
    std::printf(
        "pairs %d: ours wrong %d, ours -2 (a loop in a loop) %zu, glibc wrong (an anchor "
        "in a repeat) %zu, unexplained %zu\n",
        tally.pairs, tally.oursWrong, tally.oursExhausted.size(), tally.glibcWrong.size(),
        tally.unexplained.size());
    for (const Case& c : tally.oursExhausted)
        std::printf("ours -2, exponential backtracking: %s\n", Describe(c).c_str());
    for (const Case& c : tally.glibcWrong)
        std::printf("glibc wrong, anchor in a repeat: %s\n", Describe(c).c_str());
    size_t shown = 0;
    for (const Case& c : tally.unexplained) {
        ADD_FAILURE() << "unexplained: " << Describe(c);
        if (++shown == 20) break;
    }
    EXPECT_TRUE(tally.unexplained.empty()) << tally.unexplained.size() << " unexplained";
}

class RxDifferential : public rxtest::RxTest {};
class RxDifferentialSlow : public rxtest::RxTest {};

TEST_F(RxDifferential, AgreesWithModelAndGlibc) {
    Tally tally;
    RunPairs(kSeed, kPairs, tally);
    Report(tally);
}

// glibc's fault as the runs meet it: each anchor sits in a repeated group and
// glibc answers as if the anchor held.
TEST_F(RxDifferential, GlibcLosesAnchorsInRepeatedGroups) {
    struct Row {
        const char* pattern;
        const char* text;
        bool icase;
        int glibc;
        int right;
    };
    const Row rows[] = {
        {"(.$|^a){2,2}", "aab", false, 0, -1},
        {"c+(.|^.{1,}){1,3}c", "aacaabbcba", false, 2, -1},
        {"(.^ba|a){2,2}", "ababbaa", false, 2, 5},
        {"(^A){2}", "AaBA00A", true, 0, -1},
        {"((^[A]*)*){0,2}(b).", "aaAbAB", false, 2, 3},
        {"($.{2,3}||c){2,}a+", "baaaaabac", false, 0, 1},
        {"($[b]|BBB{2,2}){0,2}B", "bBbabbbB", false, 0, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string("/") + row.pattern + "/ on \"" + row.text + "\"");
        SharedTree tree;
        ASSERT_TRUE(tree.Parse(row.pattern));
        EXPECT_TRUE(tree.AnchorInsideRepeat());
        EXPECT_EQ(tree.FirstMatch(row.text, row.icase), row.right);
        EXPECT_EQ(Compiled(row.pattern, row.icase).Search(row.text), row.right);
        EXPECT_EQ(rxtest::GlibcPattern(row.pattern, row.icase).FirstMatch(row.text), row.glibc)
            << "glibc now answers this one right";
    }
}

TEST_F(RxDifferentialSlow, AgreesWithModelAndGlibc) {
    Tally tally;
    RunPairs(kSlowSeed, static_cast<int>(ztest::SlowScaled(kSlowPairs, kPairs, kTextsPerPattern)),
             tally);
    Report(tally);
}

}  // namespace
