// HEAD, TAIL, LEFT, RIGHT, SUBSTR, INSERT and REPLACE in both text forms:
// values and NULL, the two INSERT forms, REPLACE never searching what it
// wrote and cutting in place, results cut to buffers of exactly the given
// size and to limits, lengths and modes, and positions and counts from data
// that would overrun a temporary or wrap a length.
#include "query/RDL_Item_Func_SubStr.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/query/RDL_TestItem.h"

namespace {

using namespace ztest;  // NOLINT(google-build-using-namespace): builders in a .cpp

TEST(RdlSubStrFunctions, Values) {
    const TextRow rows[] = {
        {"HEAD('aabbc', 'a')", Call("HEAD", {S("aabbc"), S("a")}), "aa", false},
        {"HEAD('aabbc', NOT 'b')", Call("HEAD", {S("aabbc"), Not(S("b"))}), "aa", false},
        {"HEAD('abc', 'x')", Call("HEAD", {S("abc"), S("x")}), "", false},
        {"HEAD('abc', 'cba')", Call("HEAD", {S("abc"), S("cba")}), "abc", false},
        {"TAIL('aabbc', 'a')", Call("TAIL", {S("aabbc"), S("a")}), "bbc", false},
        {"TAIL('aabbc', NOT 'c')", Call("TAIL", {S("aabbc"), Not(S("c"))}), "c", false},
        {"HEAD(NULL, 'a')", Call("HEAD", {T("a")->Null(), S("a")}), "", true},
        {"TAIL('a', NULL)", Call("TAIL", {S("a"), T("a")->Null()}), "", true},
        {"LEFT('abc', 5)", Call("LEFT", {S("abc"), N(5)}), "abc", false},
        {"LEFT('abc', 2)", Call("LEFT", {S("abc"), N(2)}), "ab", false},
        {"LEFT('abc', -1)", Call("LEFT", {S("abc"), N(-1)}), "", false},
        {"RIGHT('abc', -1)", Call("RIGHT", {S("abc"), N(-1)}), "", false},
        {"RIGHT('abcdef', 2)", Call("RIGHT", {S("abcdef"), N(2)}), "ef", false},
        {"RIGHT('abc', 9)", Call("RIGHT", {S("abc"), N(9)}), "abc", false},
        {"LEFT('abc', NULL)", Call("LEFT", {S("abc"), NullInt()}), "", true},
        {"RIGHT(NULL, 1)", Call("RIGHT", {T("a")->Null(), N(1)}), "", true},
        {"SUBSTR('abcdef', 3)", Call("SUBSTR", {S("abcdef"), N(3)}), "cdef", false},
        {"SUBSTR('abcdef', 3, 2)", Call("SUBSTR", {S("abcdef"), N(3), N(2)}), "cd", false},
        {"SUBSTR('abc', 5)", Call("SUBSTR", {S("abc"), N(5)}), "", false},
        {"SUBSTR('abc', 0)", Call("SUBSTR", {S("abc"), N(0)}), "", false},
        {"SUBSTR('abc', 2, 10)", Call("SUBSTR", {S("abc"), N(2), N(10)}), "bc", false},
        {"SUBSTR('abc', 2, 0)", Call("SUBSTR", {S("abc"), N(2), N(0)}), "", false},
        {"SUBSTR('abc', 3, 1)", Call("SUBSTR", {S("abc"), N(3), N(1)}), "c", false},
        {"SUBSTR('abc', NULL)", Call("SUBSTR", {S("abc"), NullInt()}), "", true},
        {"SUBSTR('abc', 1, NULL)", Call("SUBSTR", {S("abc"), N(1), NullInt()}), "", true},
        {"SUBSTR(NULL, 1)", Call("SUBSTR", {T("a")->Null(), N(1)}), "", true},
        {"REPLACE('aaa', 'a', 'aa')", Call("REPLACE", {S("aaa"), S("a"), S("aa")}), "aaaaaa",
         false},
        {"REPLACE('abc', '', 'x')", Call("REPLACE", {S("abc"), S(""), S("x")}), "abc", false},
        {"REPLACE('abc', 'x', 'y')", Call("REPLACE", {S("abc"), S("x"), S("y")}), "abc", false},
        {"REPLACE('abcabc', 'bc', 'X')", Call("REPLACE", {S("abcabc"), S("bc"), S("X")}), "aXaX",
         false},
        {"REPLACE('abab', 'ab', '')", Call("REPLACE", {S("abab"), S("ab"), S("")}), "", false},
        {"REPLACE('aaaa', 'aa', 'b')", Call("REPLACE", {S("aaaa"), S("aa"), S("b")}), "bb", false},
        {"REPLACE(NULL, 'a', 'b')", Call("REPLACE", {T("a")->Null(), S("a"), S("b")}), "", true},
        {"REPLACE('a', NULL, 'b')", Call("REPLACE", {S("a"), T("a")->Null(), S("b")}), "", true},
        {"REPLACE('a', 'a', NULL)", Call("REPLACE", {S("a"), S("a"), T("a")->Null()}), "", true},
    };
    RunTextTable(rows, std::size(rows));
}

TEST(RdlSubStrFunctions, TwoFormsAndCuts) {
    const CutRow rows[] = {
        // INSERT overwrites in the buffer form and inserts in the object form.
        {"INSERT('abcdef', 2, 3, 'XYZ')", Call("INSERT", {S("abcdef"), N(2), N(3), S("XYZ")}),
         kRoomy, "aXYZef", kRDL_NoLengthLimit, "aXYZbcdef"},
        {"INSERT('abc', 0, 1, 'X')", Call("INSERT", {S("abc"), N(0), N(1), S("X")}), kRoomy, "abc",
         kRDL_NoLengthLimit, ""},
        {"INSERT('abc', 4, 1, 'X')", Call("INSERT", {S("abc"), N(4), N(1), S("X")}), kRoomy, "abc",
         kRDL_NoLengthLimit, ""},
        {"INSERT('abc', 1, -1, 'X')", Call("INSERT", {S("abc"), N(1), N(-1), S("X")}), kRoomy,
         "abc", kRDL_NoLengthLimit, ""},
        // A new text shorter than len overwrites only its own characters.
        {"INSERT('abcdef', 2, 3, 'X')", Call("INSERT", {S("abcdef"), N(2), N(3), S("X")}), kRoomy,
         "aXcdef", kRDL_NoLengthLimit, "aXbcdef"},
        // len is lowered to what is left of the text from pos.
        {"INSERT('abc', 2, 10, 'XYZW')", Call("INSERT", {S("abc"), N(2), N(10), S("XYZW")}), kRoomy,
         "aXY", kRDL_NoLengthLimit, "aXYbc"},
        {"INSERT('abcdef', 2, 3, 'XYZ') cut", Call("INSERT", {S("abcdef"), N(2), N(3), S("XYZ")}),
         4, "aXY", 4, "aXYZbcd"},
        {"HEAD('aabbc', 'a')", Call("HEAD", {S("aabbc"), S("a")}), 2, "a", 1, "a"},
        // Both forms cut the whole result, keeping its start: TAIL's prefix
        // and RIGHT's last characters come from the whole text.
        {"TAIL('aabbc', 'a')", Call("TAIL", {S("aabbc"), S("a")}), 3, "bb", 4, "bbc"},
        {"LEFT('abcdef', 4)", Call("LEFT", {S("abcdef"), N(4)}), 3, "ab", 2, "ab"},
        {"RIGHT('abcdef', 4)", Call("RIGHT", {S("abcdef"), N(4)}), 3, "cd", 3, "cde"},
        {"RIGHT('abcdef', 2)", Call("RIGHT", {S("abcdef"), N(2)}), kRoomy, "ef", kRDL_NoLengthLimit,
         "ef"},
        {"SUBSTR('abcdef', 2)", Call("SUBSTR", {S("abcdef"), N(2)}), 3, "bc", 2, "bc"},
        {"SUBSTR('abcdef', 2, 3)", Call("SUBSTR", {S("abcdef"), N(2), N(3)}), 3, "bc", 2, "bc"},
        // In a buffer of 5, 'abc' with b as xyz reaches the limit: axyz.
        {"REPLACE('abc', 'b', 'xyz')", Call("REPLACE", {S("abc"), S("b"), S("xyz")}), 5, "axyz", 3,
         "axy"},
        // The text is cut before the tail moves, and the second b is still
        // found and replaced inside the buffer.
        {"REPLACE('abcabc', 'b', 'XYZ')", Call("REPLACE", {S("abcabc"), S("b"), S("XYZ")}), 6,
         "aXYZc", 5, "aXYZc"},
        {"REPLACE('abcabc', 'b', 'XYZ') 9", Call("REPLACE", {S("abcabc"), S("b"), S("XYZ")}), 9,
         "aXYZcaXY", 8, "aXYZcaXY"},
        // Shrinking needs no cut: the second occurrence is still in the text.
        {"REPLACE('abcabc', 'bc', '')", Call("REPLACE", {S("abcabc"), S("bc"), S("")}), 5, "aa", 6,
         "aa"},
    };
    RunCutTable(rows, std::size(rows));
}

TEST(RdlSubStrFunctions, ReplaceNeverSearchesWhatItWrote) {
    // Each b becomes bb; searching from the start of the replacement again
    // would never end.
    const std::unique_ptr<RDL_Item> item(Call("REPLACE", {S("abab"), S("b"), S("bb")}));
    EXPECT_EQ(Written(*item, kRoomy), "abbabb");
    EXPECT_EQ(Object(*item), "abbabb");
    // The a that the replacement wrote is not found again: xabc, not xxabc.
    const std::unique_ptr<RDL_Item> joined(Call("REPLACE", {S("abc"), S("a"), S("xa")}));
    EXPECT_EQ(Written(*joined, kRoomy), "xabc");
    EXPECT_EQ(Object(*joined), "xabc");
}

TEST(RdlSubStrFunctions, Lengths) {
    const LengthRow rows[] = {
        {"HEAD(s3, 'a')", Call("HEAD", {T("abc"), S("a")}), 3, kFixed},
        {"TAIL(t3, 'a')", Call("TAIL", {TV("abc"), S("a")}), 3, kVaries},
        {"LEFT(s3, 2)", Call("LEFT", {T("abc"), N(2)}), 2, kFixed},
        {"LEFT(s3, 5)", Call("LEFT", {T("abc"), N(5)}), 3, kFixed},
        {"LEFT(s3, -1)", Call("LEFT", {T("abc"), N(-1)}), 0, kFixed},
        {"LEFT(s3, n2)", Call("LEFT", {T("abc"), I(2)}), 3, kFixed},
        {"RIGHT(t3, 2)", Call("RIGHT", {TV("abc"), N(2)}), 2, kVaries},
        {"SUBSTR(s6, 3)", Call("SUBSTR", {T("abcdef"), N(3)}), 4, kFixed},
        {"SUBSTR(s6, 3, 2)", Call("SUBSTR", {T("abcdef"), N(3), N(2)}), 2, kFixed},
        {"SUBSTR(s3, 5)", Call("SUBSTR", {T("abc"), N(5)}), 0, kFixed},
        {"SUBSTR(s6, 2, -1)", Call("SUBSTR", {T("abcdef"), N(2), N(-1)}), 0, kFixed},
        {"SUBSTR(s6, p3)", Call("SUBSTR", {T("abcdef"), I(3)}), 4, kVaries},
        {"SUBSTR(s6, 1, n2)", Call("SUBSTR", {T("abcdef"), N(1), I(2)}), 2, kVaries},
        {"INSERT(s3, 1, 2, s2)", Call("INSERT", {T("abc"), N(1), N(2), T("xy")}), 5, kFixed},
        {"INSERT(s3, 1, 0, s2)", Call("INSERT", {T("abc"), N(1), N(0), T("xy")}), 3, kFixed},
        {"INSERT(s3, 1, n2, s3)", Call("INSERT", {T("abc"), N(1), I(2), T("xyz")}), 6, kFixed},
        {"INSERT(t3, 1, 2, s2)", Call("INSERT", {TV("abc"), N(1), N(2), T("xy")}), 5, kVaries},
        {"REPLACE(s4, s1, s3)", Call("REPLACE", {T("abcd"), T("a"), T("xyz")}), 12, kVaries},
        {"REPLACE(s4, s3, s1)", Call("REPLACE", {T("abcd"), T("xyz"), T("a")}), 4, kVaries},
        {"REPLACE(s4, '', s3)", Call("REPLACE", {T("abcd"), T(""), T("xyz")}), 4, kVaries},
    };
    RunLengthTable(rows, std::size(rows));
}

// Positions and counts come from data: SUBSTR's default count 2^31 - 1 and a
// position as large must neither wrap n + 1 nor size a temporary of pos + n
// bytes; a start past the text gives the empty text before s is read at all,
// and s is read no further than the result needs. Length sums past 32 bits
// are "no bound", never a wrapped small number.
TEST(RdlSubStrFunctions, PositionsAndCountsFromDataStayInBounds) {
    RDL_TestItem* unread = T("abc");
    const std::unique_ptr<RDL_Item> far(Call("SUBSTR", {unread, N(2147483647), N(2147483647)}));
    EXPECT_EQ(Written(*far, 16), "");
    EXPECT_FALSE(far->IsNull());
    // Its text is asked only whether it is NULL: for no character.
    EXPECT_EQ(unread->reads, 1);
    EXPECT_EQ(unread->largestSize, 1u);
    EXPECT_EQ(Object(*far), "");

    const std::unique_ptr<RDL_Item> whole(Call("SUBSTR", {S("abcdef"), N(2)}));
    EXPECT_EQ(Written(*whole, 16), "bcdef");
    EXPECT_EQ(Written(*whole, 2), "b");

    RDL_TestItem* text = T("abcdefgh");
    const std::unique_ptr<RDL_Item> part(Call("SUBSTR", {text, N(2), N(3)}));
    EXPECT_EQ(Written(*part, kRoomy), "bcd");
    EXPECT_LE(text->largestSize, 2u + 3u);  // pos + n - 1 characters and the terminator

    RDL_TestItem* unbounded = T("abcdef")->Fixed(kRDL_NoLengthLimit);
    const std::unique_ptr<RDL_Item> open(Call("SUBSTR", {unbounded, N(3)}));
    EXPECT_EQ(Written(*open, 16), "cdef");
    EXPECT_LE(unbounded->largestSize, kRDL_TextChunk + 1);

    // 0xFFFFFFFF + 2 and 0xFFFFFFFF + 2 x 0xFFFFFFFF would wrap.
    const std::unique_ptr<RDL_Item> insert(
        Call("INSERT", {T("ab")->Fixed(kRDL_NoLengthLimit), N(1), N(2), T("xy")}));
    EXPECT_EQ(insert->TextLength(1), kRDL_NoLengthLimit);
    const std::unique_ptr<RDL_Item> replace(
        Call("REPLACE", {T("ab")->Fixed(kRDL_NoLengthLimit), T("a"), T("xyz")}));
    EXPECT_EQ(replace->TextLength(1), kRDL_NoLengthLimit);
    const std::unique_ptr<RDL_Item> insertBig(
        Call("INSERT", {T("ab"), N(1), N(2147483647), T("xy")}));
    EXPECT_EQ(insertBig->TextLength(1), 2u + 2147483647u);
    EXPECT_EQ(Written(*insertBig, kRoomy), "xy");
    EXPECT_EQ(Object(*insertBig), "xyab");
}

// A replacement that would pass the result maximum is NULL as an object; the
// buffer form is cut to its buffer.
TEST(RdlSubStrFunctions, ReplacePastTheResultMaximumRaises) {
    const std::string big(70000, 'x');
    const std::unique_ptr<RDL_Item> item(
        Call("REPLACE", {Call("SPACE", {N(1024)}), S(" "), T(big)}));
    ExpectTooLong([&] { Object(*item); });
    EXPECT_EQ(Written(*item, 16), std::string(15, 'x'));
    EXPECT_FALSE(item->IsNull());
    EXPECT_EQ(Object(*item, 5), "xxxxx");
}

TEST(RdlSubStrFunctions, HeadAndTailTakeTheOperandOfNot) {
    std::unique_ptr<RDL_Item> head(Call("HEAD", {S("aabbc"), Not(S("b"))}));
    auto* built = dynamic_cast<RDL_Item_Func_Head*>(head.get());
    ASSERT_NE(built, nullptr);
    EXPECT_TRUE(built->IsNegated());
    EXPECT_EQ(built->GetArg(1)->GetKind(), kRDL_KindString);  // the text 'b' itself
    std::unique_ptr<RDL_Item> plain(Call("TAIL", {S("aabbc"), S("b")}));
    EXPECT_FALSE(dynamic_cast<RDL_Item_Func_Tail&>(*plain).IsNegated());
}

}  // namespace
