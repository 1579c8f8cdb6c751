// Program shapes the compiler emits and the search data it derives: literal
// runs and markers, loop and interval code, unrolling, the prefix with its
// skip table, the anchored-scan bit, the start class and the group limit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/regex/RX_Fixture.h"

namespace {

using rxtest::Compiled;
using Code = std::vector<uint8_t>;

Code Program(const Compiled& rx) {
    return Code(rx->program, rx->program + rx->length);
}

// Opcodes of a program, operands skipped.
Code Opcodes(const Compiled& rx) {
    Code ops;
    for (int32_t p = 0; p < rx->length; p += RX_InstructionSize(rx->program, p))
        ops.push_back(rx->program[p]);
    return ops;
}

class RxCompiler : public rxtest::RxTest {};

TEST_F(RxCompiler, LiteralRunsAndMarkers) {
    {
        Compiled rx("abc");
        ASSERT_EQ(rx.error(), nullptr);
        EXPECT_EQ(Program(rx), (Code{RX_exactn, 3, 'a', 'b', 'c'}));
        EXPECT_EQ(rx->prefix, rx->program + 1);
        EXPECT_TRUE(rx->options & kRxLiteralStart);
        EXPECT_NE(rx->prefix_skip, nullptr);
        EXPECT_EQ(rx->group_count, 1);
    }
    {
        // The byte before '*' starts a run of its own.
        Compiled rx("ab*");
        EXPECT_EQ(Opcodes(rx),
                  (Code{RX_exactn, RX_on_failure_jump, RX_exactn, RX_maybe_finalize_jump}));
        EXPECT_EQ(rx->program[1], 1);
    }
    {
        Compiled rx(std::string(200, 'q'));
        ASSERT_EQ(rx->length, 2 + 127 + 2 + 73);
        EXPECT_EQ(rx->program[1], 127);
        EXPECT_EQ(rx->program[129], RX_exactn);
        EXPECT_EQ(rx->program[130], 73);
    }
    for (bool icase : {false, true}) {
        Compiled rx("\\x41", icase);
        EXPECT_EQ(Program(rx), (Code{RX_exactn, 2, kRxLiteralMarker, 0x41}));
        EXPECT_TRUE(rx->options & kRxNoSkipSearch);
        EXPECT_EQ(rx->prefix_skip, nullptr);
    }
    {
        // A numeric escape inside a class does not mark a later literal.
        Compiled rx("[a-\\x43]b", true);
        const Code code = Program(rx);
        EXPECT_EQ(Code(code.end() - 3, code.end()), (Code{RX_exactn, 1, 'B'}));
    }
    {
        Compiled rx("");
        EXPECT_EQ(rx.error(), nullptr);
        EXPECT_EQ(rx->length, 0);
        EXPECT_EQ(rx->group_count, 1);
        EXPECT_EQ(rx->prefix, nullptr);
    }
}

TEST_F(RxCompiler, RepetitionShapes) {
    struct Shape {
        const char* pattern;
        Code ops;
    };
    const Shape shapes[] = {
        {"x*", {RX_on_failure_jump, RX_exactn, RX_maybe_finalize_jump}},
        {"x+", {RX_dummy_failure_jump, RX_on_failure_jump, RX_exactn, RX_maybe_finalize_jump}},
        {"x?", {RX_on_failure_jump, RX_exactn}},
        {"x*?", {RX_try_next, RX_on_failure_jump, RX_exactn, RX_finalize_push}},
        {"x+?", {RX_dummy_failure_jump, RX_on_failure_jump, RX_exactn, RX_finalize_push}},
        {"x??", {RX_try_next, RX_on_failure_jump, RX_exactn}},
        {".*", {RX_anychar_repeat}},
        {".+", {RX_anychar, RX_anychar_repeat}},
        {"(?:.)*", {RX_start_paren, RX_anychar_repeat}},
        {"a{2}", {RX_exactn}},
        {"(a){3}",
         {RX_start_memory, RX_exactn, RX_stop_memory, RX_start_memory, RX_exactn, RX_stop_memory,
          RX_start_memory, RX_exactn, RX_stop_memory}},
        {"(ab){3}",
         {RX_set_number_at, RX_set_number_at, RX_succeed_n, RX_start_memory, RX_exactn,
          RX_stop_memory, RX_jump_n}},
        {"(?:ab){3}", {RX_start_paren, RX_exactn, RX_stop_paren}},
        // One byte-consuming item repeated exactly is unrolled further.
        {"[0-9]{6}", {RX_charset, RX_charset, RX_charset, RX_charset, RX_charset, RX_charset}},
        {".{5}", {RX_anychar, RX_anychar, RX_anychar, RX_anychar, RX_anychar}},
        {"[0-9]{2,3}", {RX_set_number_at, RX_set_number_at, RX_succeed_n, RX_charset, RX_jump_n}},
        {"a{2,5}?",
         {RX_set_number_at, RX_set_number_at, RX_succeed_n, RX_exactn, RX_finalize_push_n}},
        {"a{0}", {RX_jump, RX_exactn}},
        {"a|b", {RX_on_failure_jump, RX_exactn, RX_jump, RX_exactn}},
        {"(a|b)",
         {RX_start_memory, RX_on_failure_jump, RX_exactn, RX_jump, RX_exactn, RX_push_dummy_failure,
          RX_stop_memory}},
        {"a|b|c",
         {RX_on_failure_jump, RX_exactn, RX_jump_past_alt, RX_on_failure_jump, RX_exactn, RX_jump,
          RX_exactn}},
        {"(?!a)",
         {RX_start_nowidth, RX_on_failure_jump, RX_exactn, RX_pop_and_fail, RX_stop_nowidth}},
    };
    for (const Shape& s : shapes) {
        SCOPED_TRACE(s.pattern);
        Compiled rx(s.pattern);
        ASSERT_EQ(rx.error(), nullptr);
        EXPECT_EQ(Opcodes(rx), s.ops);
    }
    {
        Compiled rx("a{2}");
        EXPECT_EQ(Program(rx), (Code{RX_exactn, 2, 'a', 'a'}));
    }
    {
        // Interval counts: (m-1) for jump_n, n for succeed_n.
        Compiled rx("(ab){2,5}");
        const uint8_t* b = rx->program;
        EXPECT_EQ(RX_LoadU16(b + 3), 4);
        EXPECT_EQ(RX_LoadU16(b + 8), 2);
        EXPECT_EQ(RX_LoadU16(b + 13), 2);
        EXPECT_EQ(RX_JumpTarget(b, 10), rx->length);
        EXPECT_EQ(RX_JumpTarget(b, rx->length - 5), 10);
    }
}

TEST_F(RxCompiler, UnrolledRunLongerThanMergeLimit) {
    // Ten bytes twenty times gives one run of 200 bytes.
    Compiled rx("(?:abcdefghij){20}");
    ASSERT_EQ(rx.error(), nullptr);
    EXPECT_EQ(rx->program[1], RX_exactn);
    EXPECT_EQ(rx->program[2], 200);
    std::string text = "x";
    for (int i = 0; i < 20; ++i) text += "abcdefghij";
    EXPECT_EQ(rx.Search(text), 1);
    EXPECT_EQ(rx.Search(text.substr(0, text.size() - 1)), -1);
}

TEST_F(RxCompiler, SearchDataFromTheProgramStart) {
    {
        Compiled rx(".*abc");
        EXPECT_TRUE(rx->options & kRxAnchoredScan);
    }
    {
        Compiled rx("[a-z]*x");
        ASSERT_NE(rx->start_class, nullptr);
        EXPECT_EQ(rx->start_class, rx->program + 3);
        EXPECT_EQ(*rx->start_class, RX_charset);
    }
    {
        // Both skips are unsound when a back-reference can see the start.
        Compiled a("(.*)=\\1");
        EXPECT_FALSE(a->options & kRxAnchoredScan);
        Compiled b("([a-z]*)=\\1");
        EXPECT_EQ(b->start_class, nullptr);
    }
    {
        Compiled rx("(ab)c");
        EXPECT_EQ(rx->prefix, rx->program + 4);
    }
    {
        Compiled rx("ab|cd");
        EXPECT_EQ(rx->prefix, nullptr);
        EXPECT_FALSE(rx->options & kRxLiteralStart);
    }
}

TEST_F(RxCompiler, GroupLimit) {
    std::string ok;
    for (int i = 0; i < 253; ++i) ok += "(a)";
    Compiled fits(ok);
    EXPECT_EQ(fits.error(), nullptr);
    EXPECT_EQ(fits->group_count, 254);
    Compiled over(ok + "(a)");
    EXPECT_STREQ(over.error(), kRxErrTooBig);
}

TEST_F(RxCompiler, ProgramSizeLimits) {
    // Near the 64 KiB limit: fine as long as every jump fits 16 bits.
    Compiled big(std::string(60000, 'z'));
    EXPECT_EQ(big.error(), nullptr);
    Compiled over(std::string(66000, 'z'));
    EXPECT_STREQ(over.error(), kRxErrTooBig);
    Compiled loop("(?:" + std::string(33000, 'z') + ")*");
    EXPECT_STREQ(loop.error(), kRxErrTooBig);
    // A failed pattern never matches.
    EXPECT_EQ(over.Search("zzz"), -1);
}

TEST_F(RxCompiler, TranslatedPatternText) {
    // Under ignore case the pattern text is translated, escapes are not.
    Compiled rx("a\\q", true);
    EXPECT_EQ(Program(rx), (Code{RX_exactn, 2, 'A', 'q'}));
    EXPECT_EQ(rx.Search("xAQ"), 1);
    // Named classes are recognised under ignore case.
    Compiled named("[[:lower:]]+", true);
    ASSERT_EQ(named.error(), nullptr);
    EXPECT_EQ(named.Search("12ab"), 2);
}

}  // namespace
