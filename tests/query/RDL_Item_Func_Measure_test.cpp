// LENGTH, LOCATE, STRSPN and STRCSPN in both integer widths: positions from
// the beginning, starts of 0 and below, NULL through every argument and back
// again on the next record, and texts whose length bound says "no bound".
#include "query/RDL_Item_Func_Measure.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/query/RDL_TestItem.h"

namespace {

using namespace ztest;  // NOLINT(google-build-using-namespace): builders in a .cpp

TEST(RdlMeasureFunctions, Values) {
    struct Case {
        const char* name;
        RDL_Item* item;
        int64_t value;
        bool null;
    } cases[] = {
        {"LENGTH('abc')", Call("LENGTH", {S("abc")}), 3, false},
        {"LENGTH('')", Call("LENGTH", {S("")}), 0, false},
        {"LENGTH(NULL)", Call("LENGTH", {T("abc")->Null()}), 0, true},
        {"LENGTH(12.5)", Call("LENGTH", {N(12.5)}), 4, false},
        {"LOCATE('b', 'abc')", Call("LOCATE", {S("b"), S("abc")}), 2, false},
        {"LOCATE('x', 'abc')", Call("LOCATE", {S("x"), S("abc")}), 0, false},
        {"LOCATE('', 'abc')", Call("LOCATE", {S(""), S("abc")}), 1, false},
        {"LOCATE('', 'abc', 4)", Call("LOCATE", {S(""), S("abc"), I(4)}), 4, false},
        {"LOCATE('', 'abc', 5)", Call("LOCATE", {S(""), S("abc"), I(5)}), 0, false},
        {"LOCATE('b', 'abcb', 3)", Call("LOCATE", {S("b"), S("abcb"), I(3)}), 4, false},
        {"LOCATE('b', 'abc', 5)", Call("LOCATE", {S("b"), S("abc"), I(5)}), 0, false},
        {"LOCATE('b', 'abc', -1)", Call("LOCATE", {S("b"), S("abc"), I(-1)}), 0, false},
        // A start of 0 would search from one byte before the text: it gives
        // 0, like any start below 1, and reads no text.
        {"LOCATE('a', 'abc', 0)", Call("LOCATE", {S("a"), S("abc"), I(0)}), 0, false},
        {"LOCATE('abcd', 'abc')", Call("LOCATE", {S("abcd"), S("abc")}), 0, false},
        {"LOCATE('B', 'abc')", Call("LOCATE", {S("B"), S("abc")}), 0, false},
        {"LOCATE(NULL, 'abc')", Call("LOCATE", {T("a")->Null(), S("abc")}), 0, true},
        {"LOCATE('a', NULL)", Call("LOCATE", {S("a"), T("a")->Null()}), 0, true},
        {"LOCATE('a', 'abc', NULL)", Call("LOCATE", {S("a"), S("abc"), NullInt()}), 0, true},
        {"STRSPN('aabc', 'a')", Call("STRSPN", {S("aabc"), S("a")}), 2, false},
        {"STRSPN('abc', '')", Call("STRSPN", {S("abc"), S("")}), 0, false},
        {"STRSPN('cabbage', 'abc')", Call("STRSPN", {S("cabbage"), S("abc")}), 5, false},
        {"STRCSPN('abc', 'c')", Call("STRCSPN", {S("abc"), S("c")}), 2, false},
        {"STRCSPN('abc', '')", Call("STRCSPN", {S("abc"), S("")}), 3, false},
        {"STRSPN(NULL, 'a')", Call("STRSPN", {T("a")->Null(), S("a")}), 0, true},
        {"STRCSPN('a', NULL)", Call("STRCSPN", {S("a"), T("a")->Null()}), 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<RDL_Item> item(c.item);
        EXPECT_EQ(item->GetLong(1), c.value);
        EXPECT_EQ(item->IsNull(), c.null);
        EXPECT_EQ(item->GetLLong(1), c.value);
        EXPECT_EQ(item->IsNull(), c.null);
        EXPECT_EQ(item->GetResultType(), kRDL_ResultInteger);
        EXPECT_EQ(item->TextLength(1), 21u);
    }
}

TEST(RdlMeasureFunctions, LocateReadsTheStartInTheAskedWidth) {
    // 2^32 + 2: the 64-bit form keeps its low 32 bits, 2; the 32-bit form
    // of the leaf is the same low half.
    const std::unique_ptr<RDL_Item> item(Call("LOCATE", {S("b"), S("abcb"), I(4294967298)}));
    EXPECT_EQ(item->GetLLong(1), 2);
    EXPECT_EQ(item->GetLong(1), 2);

    // A start below 1 reads neither text.
    RDL_TestItem* sought = T("a");
    RDL_TestItem* searched = T("abc");
    const std::unique_ptr<RDL_Item> early(Call("LOCATE", {sought, searched, I(0)}));
    EXPECT_EQ(early->GetLong(1), 0);
    EXPECT_EQ(sought->reads + searched->reads, 0);
}

TEST(RdlMeasureFunctions, NullOnOneRecordDoesNotStickToTheNext) {
    for (const char* name : {"LOCATE", "STRSPN", "STRCSPN"}) {
        SCOPED_TRACE(name);
        RDL_TestItem* first = T("a")->Null();
        const std::unique_ptr<RDL_Item> item(Call(name, {first, S("aab")}));
        EXPECT_EQ(item->GetLong(1), 0);
        EXPECT_TRUE(item->IsNull());
        first->Null(false);
        EXPECT_EQ(item->GetLong(2), std::string(name) == "STRCSPN" ? 0 : 1);
        EXPECT_FALSE(item->IsNull());
    }
}

// An argument whose length says "no bound" (0xFFFFFFFF) is read into
// storage sized from its text, not into a buffer of n + 1 = 0 bytes.
TEST(RdlMeasureFunctions, UnboundedArgumentLengthIsReadFromTheText) {
    RDL_TestItem* text = T("xxabc")->Fixed(kRDL_NoLengthLimit);
    const std::unique_ptr<RDL_Item> locate(Call("LOCATE", {S("abc"), text}));
    EXPECT_EQ(locate->GetLong(1), 3);
    EXPECT_LE(text->largestSize, kRDL_TextChunk + 1);
    const std::unique_ptr<RDL_Item> length(Call("LENGTH", {T("abcd")->Fixed(kRDL_NoLengthLimit)}));
    EXPECT_EQ(length->GetLong(1), 4);
}

// One LOCATE item keeps its text storage from record to record: a long
// text, then shorter ones, NULL and the empty text must never leave a byte
// of an earlier record in the texts it compares. std::string::find is the
// model; both a literal and a read argument stand in the sought place.
TEST(RdlMeasureFunctions, OneItemOverRecordsOfEveryLength) {
    struct Record {
        const char* sought;  // null: NULL
        const char* searched;
    } records[] = {
        {"ab", "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxab"},
        {"ab", "xa"},
        {"ab", "a"},
        {"ab", nullptr},
        {"ab", ""},
        {"ab", "abab"},
        {"xxxxxxxx", "xxxxxxxxx"},
        {"xxxxxxxx", "xxx"},
        {nullptr, "ab"},
        {"", "b"},
        {"b", "b"},
    };
    for (const bool literal : {false, true}) {
        SCOPED_TRACE(literal ? "literal 'ab'" : "read sought text");
        RDL_TestItem* sought = literal ? nullptr : TV("");
        RDL_TestItem* searched = TV("");
        const std::unique_ptr<RDL_Item> item(
            Call("LOCATE", {literal ? S("ab") : sought, searched}));
        uint32_t recID = 0;
        for (const Record& r : records) {
            const char* what = literal ? "ab" : r.sought;
            SCOPED_TRACE(std::string(what ? what : "NULL") + " in " +
                         (r.searched ? r.searched : "NULL"));
            if (!literal) sought->Text(what ? what : "", true)->Null(what == nullptr);
            searched->Text(r.searched ? r.searched : "", true)->Null(r.searched == nullptr);
            const bool null = what == nullptr || r.searched == nullptr;
            const size_t at = null ? std::string::npos : std::string(r.searched).find(what);
            EXPECT_EQ(item->GetLLong(++recID), at == std::string::npos ? 0 : int64_t(at + 1));
            EXPECT_EQ(item->IsNull(), null);
        }
    }
}

// LENGTH counts to the first zero byte; LOCATE compares every byte of the
// texts it was handed.
TEST(RdlMeasureFunctions, ZeroBytes) {
    const std::string withZero("ab\0cd", 5);
    const std::unique_ptr<RDL_Item> length(Call("LENGTH", {T(withZero)}));
    EXPECT_EQ(length->GetLong(1), 2);
    const std::unique_ptr<RDL_Item> locate(Call("LOCATE", {S("cd"), T(withZero)}));
    EXPECT_EQ(locate->GetLong(1), 4);
}

}  // namespace
