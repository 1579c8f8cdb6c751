// CONCAT, the case changes, the trims, the pads, REPEAT, SPACE and REVERSE
// in both text forms: values and NULL, results cut to buffers of exactly
// the given size (a write past one is an ASan report) and to limits, the
// lengths and length modes callers size their buffers by, and counts from
// data that would wrap a 32-bit size or make a text of gigabytes.
#include "query/RDL_Item_Func_Text.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/query/RDL_TestItem.h"

namespace {

using namespace ztest;  // NOLINT(google-build-using-namespace): builders in a .cpp

TEST(RdlTextFunctions, Values) {
    const TextRow rows[] = {
        {"CONCAT('ab', 'c')", Call("CONCAT", {S("ab"), S("c")}), "abc", false},
        {"CONCAT('ab', NULL, 'c')", Call("CONCAT", {S("ab"), T("x")->Null(), S("c")}), "", true},
        {"CONCAT('a')", Call("CONCAT", {S("a")}), "a", false},
        // An argument whose object form is the base one (a number, the empty
        // item) is NULL by its flag in both forms.
        {"CONCAT()", Call("CONCAT", {nullptr}), "", true},
        {"CONCAT('a', SQRT(-1))", Call("CONCAT", {S("a"), Call("SQRT", {N(-1)})}), "", true},
        {"CONCAT(1.5, 'x')", Call("CONCAT", {N(1.5), S("x")}), "1.5x", false},
        {"UPPER('abc\\xE9z')", Call("UPPER", {S("abc\xE9z")}), "ABC\xE9Z", false},
        {"LOWER('ABC\\xC9Z')", Call("LOWER", {S("ABC\xC9Z")}), "abc\xC9z", false},
        {"UPPER(NULL)", Call("UPPER", {T("a")->Null()}), "", true},
        {"LTRIM('  a  ')", Call("LTRIM", {S("  a  ")}), "a  ", false},
        {"RTRIM('  a  ')", Call("RTRIM", {S("  a  ")}), "  a", false},
        {"TRIM('  a  ')", Call("TRIM", {S("  a  ")}), "a", false},
        {"TRIM('\\ta\\t ')", Call("TRIM", {S("\ta\t ")}), "\ta\t", false},
        {"TRIM('   ')", Call("TRIM", {S("   ")}), "", false},
        {"LTRIM(NULL)", Call("LTRIM", {T("a")->Null()}), "", true},
        {"RTRIM(NULL)", Call("RTRIM", {T("a")->Null()}), "", true},
        {"TRIM(NULL)", Call("TRIM", {T("a")->Null()}), "", true},
        {"LPAD('ab', 5, 'xy')", Call("LPAD", {S("ab"), N(5), S("xy")}), "xyxab", false},
        {"RPAD('ab', 5, 'xy')", Call("RPAD", {S("ab"), N(5), S("xy")}), "abxyx", false},
        // s is never shortened to n; an empty fill leaves s alone.
        {"LPAD('abcdef', 3, 'x')", Call("LPAD", {S("abcdef"), N(3), S("x")}), "abcdef", false},
        {"RPAD('abcdef', 3, 'x')", Call("RPAD", {S("abcdef"), N(3), S("x")}), "abcdef", false},
        {"LPAD('ab', 5, '')", Call("LPAD", {S("ab"), N(5), S("")}), "ab", false},
        {"RPAD('ab', 5, '')", Call("RPAD", {S("ab"), N(5), S("")}), "ab", false},
        {"LPAD('ab', 0, 'x')", Call("LPAD", {S("ab"), N(0), S("x")}), "", false},
        {"RPAD('ab', -1, 'x')", Call("RPAD", {S("ab"), N(-1), S("x")}), "", false},
        {"LPAD(NULL, 5, 'x')", Call("LPAD", {T("a")->Null(), N(5), S("x")}), "", true},
        {"LPAD('a', NULL, 'x')", Call("LPAD", {S("a"), NullInt(), S("x")}), "", true},
        {"RPAD('a', 5, NULL)", Call("RPAD", {S("a"), N(5), T("x")->Null()}), "", true},
        {"REPEAT('ab', 3)", Call("REPEAT", {S("ab"), N(3)}), "ababab", false},
        {"REPEAT('ab', 0)", Call("REPEAT", {S("ab"), N(0)}), "", false},
        {"REPEAT('', 2147483647)", Call("REPEAT", {S(""), N(2147483647)}), "", false},
        {"REPEAT('ab', NULL)", Call("REPEAT", {S("ab"), NullInt()}), "", true},
        {"REPEAT(NULL, 2)", Call("REPEAT", {T("a")->Null(), N(2)}), "", true},
        {"SPACE(3)", Call("SPACE", {N(3)}), "   ", false},
        {"SPACE(-1)", Call("SPACE", {N(-1)}), "", false},
        {"SPACE(NULL)", Call("SPACE", {NullInt()}), "", true},
        {"REVERSE('abcdef')", Call("REVERSE", {S("abcdef")}), "fedcba", false},
        {"REVERSE('')", Call("REVERSE", {S("")}), "", false},
        {"REVERSE(NULL)", Call("REVERSE", {T("a")->Null()}), "", true},
    };
    RunTextTable(rows, std::size(rows));
}

TEST(RdlTextFunctions, CutToTheBufferAndTheLimit) {
    const CutRow rows[] = {
        {"CONCAT('abc', 'def')", Call("CONCAT", {S("abc"), S("def")}), 5, "abcd", 4, "abcd"},
        {"CONCAT('abc', 'def')", Call("CONCAT", {S("abc"), S("def")}), 1, "", 0, ""},
        {"UPPER('abcdef')", Call("UPPER", {S("abcdef")}), 4, "ABC", 2, "AB"},
        // The leading blanks fill a buffer of 3: LTRIM skips them in the
        // whole text before cutting.
        {"LTRIM('   abc')", Call("LTRIM", {S("   abc")}), 3, "ab", 5, "abc"},
        // Both forms take the blanks off the whole text, then cut it.
        {"LTRIM('  abc')", Call("LTRIM", {S("  abc")}), 6, "abc", 3, "abc"},
        {"RTRIM('ab   ')", Call("RTRIM", {S("ab   ")}), 4, "ab", 3, "ab"},
        {"RTRIM('a b')", Call("RTRIM", {S("a b")}), 3, "a ", 2, "a "},
        {"TRIM('  abc  ')", Call("TRIM", {S("  abc  ")}), 5, "abc", 4, "abc"},
        {"TRIM(' a b ')", Call("TRIM", {S(" a b ")}), 3, "a ", 2, "a "},
        // The fill is measured from n, whatever the buffer: both forms hold
        // the start of the whole text (xyxab).
        {"LPAD('ab', 5, 'xy')", Call("LPAD", {S("ab"), N(5), S("xy")}), 4, "xyx", 3, "xyx"},
        {"LPAD('ab', 5, 'xy') 5", Call("LPAD", {S("ab"), N(5), S("xy")}), 5, "xyxa", 4, "xyxa"},
        {"LPAD('abc', 6, '-')", Call("LPAD", {S("abc"), N(6), S("-")}), 6, "---ab", 5, "---ab"},
        {"LPAD('a', 10, 'xy')", Call("LPAD", {S("a"), N(10), S("xy")}), 5, "xyxy", 10,
         "xyxyxyxyxa"},
        {"LPAD('abcdef', 3, 'x')", Call("LPAD", {S("abcdef"), N(3), S("x")}), 4, "abc", 2, "ab"},
        {"RPAD('ab', 10, 'xy')", Call("RPAD", {S("ab"), N(10), S("xy")}), 5, "abxy", 4, "abxy"},
        {"RPAD('abcdef', 8, 'x')", Call("RPAD", {S("abcdef"), N(8), S("x")}), 4, "abc", 2, "ab"},
        {"REPEAT('abc', 3)", Call("REPEAT", {S("abc"), N(3)}), 6, "abcab", 7, "abcabca"},
        {"SPACE(10)", Call("SPACE", {N(10)}), 4, "   ", 2, "  "},
        // Both forms give the start of the whole reversed text (not the
        // object form's reversal of its first limit characters), so a cut
        // result is the same whichever form a caller reads.
        {"REVERSE('abcdef')", Call("REVERSE", {S("abcdef")}), 4, "fed", 3, "fed"},
    };
    RunCutTable(rows, std::size(rows));
}

TEST(RdlTextFunctions, ConcatAsksNothingPastTheLimit) {
    RDL_TestItem* third = T("ghi");
    const std::unique_ptr<RDL_Item> item(Call("CONCAT", {S("abc"), S("def"), third}));
    EXPECT_EQ(Object(*item, 4), "abcd");
    EXPECT_EQ(third->reads, 0);
    EXPECT_EQ(Object(*item, 6), "abcdef");
    EXPECT_EQ(third->reads, 1);
}

TEST(RdlTextFunctions, Lengths) {
    const LengthRow rows[] = {
        {"CONCAT(s2, s3)", Call("CONCAT", {T("ab"), T("cde")}), 5, kFixed},
        {"CONCAT(s2, t3)", Call("CONCAT", {T("ab"), TV("cde")}), 5, kVaries},
        {"UPPER(s3)", Call("UPPER", {T("abc")}), 3, kFixed},
        {"LOWER(t3)", Call("LOWER", {TV("abc")}), 3, kVaries},
        {"TRIM(s3)", Call("TRIM", {T(" a ")}), 3, kFixed},
        {"REVERSE(t3)", Call("REVERSE", {TV("abc")}), 3, kVaries},
        {"LPAD(s2, 5, 'x')", Call("LPAD", {T("ab"), N(5), S("x")}), 5, kFixed},
        {"LPAD(s6, 3, 'x')", Call("LPAD", {T("abcdef"), N(3), S("x")}), 6, kFixed},
        {"LPAD(s2, -3, 'x')", Call("LPAD", {T("ab"), N(-3), S("x")}), 2, kFixed},
        {"RPAD(s2, n5, 'x')", Call("RPAD", {T("ab"), I(5), S("x")}), 5, kVaries},
        {"RPAD(t2, 5, 'x')", Call("RPAD", {TV("ab"), N(5), S("x")}), 5, kVaries},
        {"REPEAT(s2, 3)", Call("REPEAT", {T("ab"), N(3)}), 6, kFixed},
        {"REPEAT(t2, 3)", Call("REPEAT", {TV("ab"), N(3)}), 6, kVaries},
        {"REPEAT(s2, -1)", Call("REPEAT", {T("ab"), N(-1)}), 0, kFixed},
        {"REPEAT(s2, n4)", Call("REPEAT", {T("ab"), I(4)}), 8, kVaries},
        {"SPACE(3)", Call("SPACE", {N(3)}), 3, kFixed},
        {"SPACE(n4)", Call("SPACE", {I(4)}), 4, kVaries},
        {"SPACE(-2)", Call("SPACE", {N(-2)}), 0, kFixed},
    };
    RunLengthTable(rows, std::size(rows));
}

// Lengths and sizes from data are taken in 64 bits: a bound past 32 bits
// is "no bound" (0xFFFFFFFF), never a wrapped small number that a caller
// would size a buffer by. A result past the result maximum is never built:
// the evaluation raises, in the object form and wherever its whole text is
// read (LENGTH, a comparison), before that much is allocated; a NULL or a
// cut would pass for data. The buffer forms are cut to the buffer as always.
TEST(RdlTextFunctions, HugeCountsNeitherWrapNorAllocate) {
    const std::string forty(40, 'a');
    struct Case {
        const char* name;
        RDL_Item* item;
        uint32_t length;
        std::string text16;  // into 16 bytes
        bool tooLong;        // without limit
    } cases[] = {
        // 40 x 2^30 is 10 x 2^32: in 32 bits it would be 0.
        {"REPEAT(s40, 1073741824)", Call("REPEAT", {T(forty), N(1073741824)}), kRDL_NoLengthLimit,
         forty.substr(0, 15), true},
        {"REPEAT('ab', 2147483647)", Call("REPEAT", {S("ab"), N(2147483647)}), 4294967294u,
         "abababababababa", true},
        {"REPEAT('ab', 1073741824)", Call("REPEAT", {S("ab"), N(1073741824)}), 2147483648u,
         "abababababababa", true},
        {"SPACE(2147483647)", Call("SPACE", {N(2147483647)}), 2147483647, std::string(15, ' '),
         true},
        {"LPAD('ab', 2147483647, 'x')", Call("LPAD", {S("ab"), N(2147483647), S("x")}), 2147483647,
         std::string(15, 'x'), true},
        {"RPAD('ab', 2147483647, 'x')", Call("RPAD", {S("ab"), N(2147483647), S("x")}), 2147483647,
         "ab" + std::string(13, 'x'), true},
        // 0xFFFFFFFF + 2 would wrap to 1.
        {"CONCAT(unbounded, s2)", Call("CONCAT", {T("a")->Fixed(kRDL_NoLengthLimit), T("bc")}),
         kRDL_NoLengthLimit, "abc", false},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<RDL_Item> item(c.item);
        EXPECT_EQ(item->TextLength(1), c.length);
        EXPECT_EQ(Written(*item, 16), c.text16);
        EXPECT_FALSE(item->IsNull());
        if (c.tooLong) {
            ExpectTooLong([&] { Object(*item); });
        } else {
            EXPECT_EQ(Object(*item), "abc");
        }
        EXPECT_EQ(Object(*item, 4), c.text16.substr(0, 4));
    }

    // Up to the maximum a result is built; a limit below it cuts as usual.
    const std::unique_ptr<RDL_Item> space(Call("SPACE", {N(kRDL_MaxResultLength)}));
    EXPECT_EQ(Object(*space, 8), std::string(8, ' '));
    const std::unique_ptr<KRN_String> full(space->GetStringObject(1, kRDL_NoLengthLimit));
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(full->GetLength(), kRDL_MaxResultLength);
    const std::unique_ptr<RDL_Item> past(Call("SPACE", {N(kRDL_MaxResultLength + 1.0)}));
    ExpectTooLong([&] { Object(*past); });
    EXPECT_EQ(Object(*past, 3), "   ");
}

// Whoever reads a function's whole text meets the same maximum: LENGTH
// raises past it, instead of a capped count, and no more than the maximum
// is allocated on the way.
TEST(RdlTextFunctions, ResultsPastTheMaximumRaiseWhereverTheyAreRead) {
    const std::unique_ptr<RDL_Item> capped(
        Call("LENGTH", {Call("REPEAT", {S("abcd"), N(1073741824)})}));
    ExpectTooLong([&] { capped->GetLLong(1); });
    const std::unique_ptr<RDL_Item> padded(
        Call("LENGTH", {Call("LPAD", {S("a"), N(2147483647), S("x")})}));
    ExpectTooLong([&] { padded->GetLLong(1); });

    // The maximum is the function's, whatever its argument: a text read
    // from a field may be longer, but a function does not pass it on whole.
    const std::string huge(size_t{kRDL_MaxResultLength} + 1, 'a');
    const std::unique_ptr<RDL_Item> upper(Call("UPPER", {TV(huge)}));
    ExpectTooLong([&] { Object(*upper); });
    EXPECT_EQ(Object(*upper, 3), "AAA");
}

// The numeric getters read the text back in the "C" locale.
TEST(RdlTextFunctions, NumbersReadFromTheText) {
    const std::unique_ptr<RDL_Item> item(Call("CONCAT", {S("12"), S(".5")}));
    EXPECT_EQ(item->GetLong(1), 12);
    EXPECT_EQ(item->GetLLong(1), 12);
    EXPECT_EQ(item->GetDouble(1), 12.5);
    EXPECT_FALSE(item->IsNull());
    const std::unique_ptr<RDL_Item> null(Call("UPPER", {T("1")->Null()}));
    EXPECT_EQ(null->GetLong(1), 0);
    EXPECT_TRUE(null->IsNull());
}

}  // namespace
