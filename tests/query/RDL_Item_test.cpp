// The item conventions: the empty item, the two literals, the result bases'
// derived forms, the merge of result types, the saturating conversions of
// doubles, the number texts, and text reads sized from the text itself.
#include "query/RDL_Item.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "query/RDL_ValueText.h"
#include "tests/query/RDL_TestItem.h"

namespace {

using namespace ztest;  // NOLINT(google-build-using-namespace): builders in a .cpp

// An empty item answers any read with zero or empty text plus a set NULL flag, so callers need no
// null pointer check for a missing argument. The record number 1 is arbitrary, since no record is
// behind the item.
TEST(RdlItem, EmptyItemIsNullInEveryForm) {
    const std::unique_ptr<RDL_Item> empty(RDL_MakeEmptyItem());
    EXPECT_EQ(empty->GetKind(), kRDL_KindEmpty);
    EXPECT_EQ(empty->GetLong(1), 0);
    EXPECT_TRUE(empty->IsNull());
    EXPECT_EQ(empty->GetLLong(1), 0);
    EXPECT_EQ(empty->GetDouble(1), 0.0);
    char buffer[4] = {'x', 'x', 'x', 'x'};
    // The returned pointer equals the buffer start, which means zero characters. Even a terminator
    // would overwrite the first 'x', so a caller can't treat the buffer as a C string after this
    // call.
    EXPECT_EQ(empty->GetString(1, buffer, sizeof buffer), buffer);
    EXPECT_EQ(buffer[0], 'x');  // nothing written
    // The string object is a real, empty one that the caller owns and must delete. Only the NULL
    // flag tells it from a genuine empty text.
    const std::unique_ptr<KRN_String> object(empty->GetStringObject(1, 10));
    ASSERT_NE(object, nullptr);
    EXPECT_STREQ(object->CStr(), "");
    EXPECT_TRUE(empty->IsNull());
    EXPECT_EQ(empty->TextLength(1), 0u);
    EXPECT_EQ(empty->GetLengthMode(), kRDL_LengthVaries);
    EXPECT_FALSE(empty->IsConstant());
    EXPECT_FALSE(empty->IsChanged());
    EXPECT_FALSE(empty->UsesField(nullptr));
}

// Each row holds one literal and the value of each of its forms. Number literals print with six
// significant digits, so 1234567 becomes 1.23457e+06, while string literals return their own
// characters and are parsed anew for each numeric form.
TEST(RdlItem, Literals) {
    struct Case {
        const char* name;
        // A raw pointer, owned by nobody until the loop below wraps it. An ASSERT that left the
        // loop early would leak the items of the remaining rows.
        RDL_Item* item;
        int32_t l;
        int64_t ll;
        double d;
        const char* text;
    } cases[] = {
        {"1234567", N(1234567), 1234567, 1234567, 1234567.0, "1.23457e+06"},
        {"2.9", N(2.9), 2, 2, 2.9, "2.9"},
        {"-2.9", N(-2.9), -2, -2, -2.9, "-2.9"},
        {"0.5", N(0.5), 0, 0, 0.5, "0.5"},
        {"100", N(100), 100, 100, 100.0, "100"},
        {"2.718281828", N(2.718281828), 2, 2, 2.718281828, "2.71828"},
        // Beyond a width the integer forms give its bound.
        {"1e10", N(1e10), kInt32Max, 10000000000, 1e10, "1e+10"},
        {"-1e300", N(-1e300), kInt32Min, kInt64Min, -1e300, "-1e+300"},
        {"inf", N(kInf), kInt32Max, kInt64Max, kInf, "inf"},
        // GetLong reads decimal, GetLLong by the prefix's base, GetDouble a
        // decimal number only.
        {"'010'", S("010"), 10, 8, 10.0, "010"},
        {"'0x1F'", S("0x1F"), 0, 31, 0.0, "0x1F"},
        {"'inf'", S("inf"), 0, 0, 0.0, "inf"},
        {"'1e3'", S("1e3"), 1, 1, 1000.0, "1e3"},
        {"'08540'", S("08540"), 8540, 0, 8540.0, "08540"},
        {"'abc'", S("abc"), 0, 0, 0.0, "abc"},
        {"' -12.75e1x'", S(" -12.75e1x"), -12, -12, -127.5, " -12.75e1x"},
        {"'99999999999'", S("99999999999"), kInt32Max, 99999999999, 99999999999.0, "99999999999"},
        {"''", S(""), 0, 0, 0.0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<RDL_Item> item(c.item);
        EXPECT_EQ(item->GetLong(0), c.l);
        EXPECT_EQ(item->GetLLong(0), c.ll);
        // The comparison is exact, which works because the literal keeps the same double. A NaN
        // row would fail here, as NaN is unequal to itself.
        EXPECT_EQ(item->GetDouble(0), c.d);
        EXPECT_FALSE(item->IsNull());
        EXPECT_EQ(StringOf(*item, 0), c.text);
        EXPECT_EQ(item->GetLengthMode(), kRDL_LengthFixed);
        // The stored length counts the characters without the terminator: 1.23457e+06 gives 11.
        EXPECT_EQ(item->GetStoredLength(), std::strlen(c.text));
        EXPECT_TRUE(item->IsConstant());
        EXPECT_FALSE(item->IsChanged());
    }
    const std::unique_ptr<RDL_Item> number(N(2.5));
    EXPECT_EQ(number->GetResultType(), kRDL_ResultDouble);
    EXPECT_EQ(number->GetKind(), kRDL_KindNumber);
    const std::unique_ptr<RDL_Item> text(S("x"));
    EXPECT_EQ(text->GetResultType(), kRDL_ResultText);
    EXPECT_EQ(text->GetKind(), kRDL_KindString);
}

TEST(RdlItem, LiteralTextsAreCutToTheBufferAndTheMaximum) {
    const std::unique_ptr<RDL_Item> text(S("abcd"));
    EXPECT_EQ(StringOf(*text, 0, 4), "abc");  // as long as the buffer: size - 1
    EXPECT_EQ(StringOf(*text, 0, 1), "");
    const std::unique_ptr<RDL_Item> six(S("abcdef"));
    // Here the limit counts characters only, so 3 yields three of them. The buffer size passed to
    // GetString includes the terminator, so 4 is needed there for the same text.
    const std::unique_ptr<KRN_String> cut(six->GetStringObject(0, 3));
    EXPECT_STREQ(cut->CStr(), "abc");
    EXPECT_EQ(cut->GetLength(), 3u);
    const std::unique_ptr<RDL_Item> number(N(1234567));
    // The cut is made on the finished text, not on the number: 1.23457e+06 loses its exponent and
    // leaves 1.23, a quite different value. A limit below the stored length therefore corrupts
    // numbers without any sign.
    const std::unique_ptr<KRN_String> numberCut(number->GetStringObject(0, 4));
    EXPECT_STREQ(numberCut->CStr(), "1.23");
}

// Only 1 with 1 and 3 with 3 keep their type. Every other pair gives 2, even 0 with 0, and the
// table is symmetric, so operand order does not matter.
TEST(RdlItem, MergeResultType) {
    // Rows: left 0..3; columns: right 0..3.
    const RDL_ResultType expected[4][4] = {
        {2, 2, 2, 2},
        {2, 1, 2, 2},
        {2, 2, 2, 2},
        {2, 2, 2, 3},
    };
    for (RDL_ResultType a = 0; a < 4; ++a)
        for (RDL_ResultType b = 0; b < 4; ++b)
            EXPECT_EQ(RDL_MergeResultType(a, b), expected[a][b]) << int(a) << "," << int(b);
}

// C++ leaves the cast of an out-of-range double to an integer undefined, so the bounds have to be
// applied before casting. The fraction is dropped toward zero, and NaN becomes 0.
TEST(RdlItem, DoublesSaturateToIntegers) {
    struct Case {
        double v;
        int32_t l;
        // The 64-bit upper bound is the delicate one: kInt64Max has no exact double and rounds up
        // to 9223372036854775808.0. A test with "greater than" would let that value through to the
        // cast, hence its own row below.
        int64_t ll;
    } cases[] = {
        {-2.7, -2, -2},
        {2.7, 2, 2},
        {kNaN, 0, 0},
        {2147483647.9, kInt32Max, 2147483647},
        {2147483648.0, kInt32Max, 2147483648},
        {-2147483648.9, kInt32Min, -2147483648},
        {-2147483649.0, kInt32Min, -2147483649},
        {9223372036854775808.0, kInt32Max, kInt64Max},
        {-9223372036854775808.0, kInt32Min, kInt64Min},
        {-1e19, kInt32Min, kInt64Min},
        {kInf, kInt32Max, kInt64Max},
        {-kInf, kInt32Min, kInt64Min},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RDL_DoubleToLong(c.v), c.l) << c.v;
        EXPECT_EQ(RDL_DoubleToLLong(c.v), c.ll) << c.v;
    }
}

TEST(RdlItem, NumberTexts) {
    struct Case {
        const char* text;
        int32_t asLong;     // strtol, 32 bits
        int64_t asLLong;    // "%lld"
        // The prefix picks the base: 010 is octal 8 and 0x1F is 31. In 08540 the leading 0 selects
        // octal, the 8 is no octal digit, and reading stops with 0. For 0x1p4 it stops at the p
        // and gives 1.
        int64_t asAnyBase;  // "%lli"
        double asDouble;    // strtod
        // This differs from strtod in refusing hexadecimal, inf and Infinity, which read as 0.
        // Infinity can still come out by overflow, as 1e400 shows. An exponent without digits is
        // ignored, so .5e is 0.5.
        double asDecimal;   // a decimal number only
    } cases[] = {
        {"  -12x", -12, -12, -12, -12.0, -12.0},
        {"+7", 7, 7, 7, 7.0, 7.0},
        {"\t\n 5", 5, 5, 5, 5.0, 5.0},
        {"- 5", 0, 0, 0, 0.0, 0.0},
        {"", 0, 0, 0, 0.0, 0.0},
        {"abc", 0, 0, 0, 0.0, 0.0},
        {"010", 10, 10, 8, 10.0, 10.0},
        {"0777", 777, 777, 511, 777.0, 777.0},
        {"08540", 8540, 8540, 0, 8540.0, 8540.0},
        {"0x1F", 0, 0, 31, 31.0, 0.0},
        {"0X1f", 0, 0, 31, 31.0, 0.0},
        {"-0x10", 0, 0, -16, -16.0, 0.0},
        {"0x", 0, 0, 0, 0.0, 0.0},
        {"0xg", 0, 0, 0, 0.0, 0.0},
        {"12.5", 12, 12, 12, 12.5, 12.5},
        {"99999999999", kInt32Max, 99999999999, 99999999999, 99999999999.0, 99999999999.0},
        {"-99999999999", kInt32Min, -99999999999, -99999999999, -99999999999.0, -99999999999.0},
        {"9223372036854775808", kInt32Max, kInt64Max, kInt64Max, 9223372036854775808.0,
         9223372036854775808.0},
        {"-9223372036854775808", kInt32Min, kInt64Min, kInt64Min, -9223372036854775808.0,
         -9223372036854775808.0},
        {"-99999999999999999999", kInt32Min, kInt64Min, kInt64Min, -1e20, -1e20},
        {"0xFFFFFFFFFFFFFFFFFF", 0, 0, kInt64Max, 4722366482869645213696.0, 0.0},
        {"inf", 0, 0, 0, kInf, 0.0},
        {"-Infinity", 0, 0, 0, -kInf, 0.0},
        {"0x1p4", 0, 0, 1, 16.0, 0.0},
        {".5e", 0, 0, 0, 0.5, 0.5},
        {"-.e1", 0, 0, 0, 0.0, 0.0},
        {"1e+2", 1, 1, 1, 100.0, 100.0},
        {"1e400", 1, 1, 1, kInf, kInf},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(RDL_ReadLong(c.text), c.asLong);
        EXPECT_EQ(RDL_ReadLLong(c.text), c.asLLong);
        EXPECT_EQ(RDL_ReadLLongAnyBase(c.text), c.asAnyBase);
        EXPECT_EQ(RDL_ReadDouble(c.text), c.asDouble);
        EXPECT_EQ(RDL_ReadDecimal(c.text), c.asDecimal);
    }

    char b[40];
    // The writers return the end of the text, and the string is built from that range. It would
    // not notice a missing terminator, which is why b[2] is checked separately below.
    const auto written = [&b](char* end) { return std::string(b, end); };
    EXPECT_EQ(written(RDL_WriteLong(kInt32Min, b, sizeof b)), "-2147483648");
    // The magnitude is one more than kInt64Max, so a writer that simply negated the value first
    // would overflow.
    EXPECT_EQ(written(RDL_WriteLLong(kInt64Min, b, sizeof b)), "-9223372036854775808");
    EXPECT_EQ(written(RDL_WriteDouble(2.5, b, sizeof b)), "2.5");
    EXPECT_EQ(written(RDL_WriteDouble(1e20, b, sizeof b)), "1E+20");
    EXPECT_EQ(written(RDL_WriteDouble(1.0 / 3, b, sizeof b)), "0.3333333333333333");
    // Sixteen digits round this value up past the largest double. Reading the text back would give
    // minus infinity, so the text form does not round-trip for every double.
    EXPECT_EQ(written(RDL_WriteDouble(-1.7976931348623157e308, b, sizeof b)),
              "-1.797693134862316E+308");
    EXPECT_EQ(written(RDL_WriteDouble(kInf, b, sizeof b)), "INF");
    // Cut to the buffer, always terminated; a size of 0 writes nothing.
    EXPECT_EQ(written(RDL_WriteLong(12345, b, 3)), "12");
    EXPECT_EQ(b[2], '\0');
    EXPECT_EQ(written(RDL_WriteDouble(0.125, b, 1)), "");
    // The marker reveals a stray terminator written despite the size of 0.
    b[0] = 'x';
    EXPECT_EQ(RDL_WriteLLong(7, b, 0), b);
    EXPECT_EQ(b[0], 'x');
}

TEST(RdlItem, ResultBasesDeriveTheOtherForms) {
    // Floating: cut toward zero, "%.16G" text.
    const std::unique_ptr<RDL_Item> minus(Neg(N(2.7)));
    EXPECT_EQ(minus->GetResultType(), kRDL_ResultDouble);
    // The length belongs to the result type and not to the value: the text here, -2.7, has only
    // four characters.
    EXPECT_EQ(minus->GetStoredLength(), 30u);
    EXPECT_EQ(minus->GetLong(0), -2);
    EXPECT_EQ(minus->GetLLong(0), -2);
    EXPECT_EQ(StringOf(*minus, 0), "-2.7");
    const std::unique_ptr<RDL_Item> half(Neg(N(2.5)));
    EXPECT_EQ(half->GetLong(0), -2);
    EXPECT_EQ(StringOf(*half, 0), "-2.5");

    // Integer: the double and the text come from the 64-bit value.
    const std::unique_ptr<RDL_Item> shift(Shl(I(3), I(40)));
    EXPECT_EQ(shift->GetResultType(), kRDL_ResultInteger);
    EXPECT_EQ(shift->GetStoredLength(), 21u);
    // 3 shifted by 40 is 3298534883328, well past 32 bits. Deriving the double or the text through
    // GetLong would lose the value.
    EXPECT_EQ(shift->GetDouble(0), 3298534883328.0);
    EXPECT_EQ(StringOf(*shift, 0), "3298534883328");

    // Text: the numbers are read back from the text, the length is the
    // first argument's.
    struct Case {
        const char* text;
        int32_t l;
        int64_t ll;
        double d;
    } cases[] = {
        {"12.5", 12, 12, 12.5},
        {"0x1F", 0, 0, 31.0},
        {"-08540", -8540, -8540, -8540.0},
        {"word", 0, 0, 0.0},
        {"99999999999", kInt32Max, 99999999999, 99999999999.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::unique_ptr<RDL_Item> echo(new RDL_TestEcho(T(c.text)->Fixed(40)));
        EXPECT_EQ(echo->GetResultType(), kRDL_ResultText);
        // A text result reads its integers as decimal and its double like strtod, so 0x1F gives 0,
        // 0 and 31.0. The string literal 0x1F above does the reverse, with 31 from GetLLong and
        // 0.0 from GetDouble.
        EXPECT_EQ(echo->GetLong(0), c.l);
        EXPECT_EQ(echo->GetLLong(0), c.ll);
        EXPECT_EQ(echo->GetDouble(0), c.d);
        EXPECT_FALSE(echo->IsNull());
        // The length is the declared 40 of the argument, whatever the text holds, and the mode
        // still says that it varies.
        EXPECT_EQ(echo->TextLength(0), 40u);
        EXPECT_EQ(echo->GetLengthMode(), kRDL_LengthVaries);
    }
    // The NULL flag of a derived form is the providing getter's.
    const std::unique_ptr<RDL_Item> nullEcho(new RDL_TestEcho(NullInt()));
    // The getter has to run before IsNull, because the flag describes the latest read.
    EXPECT_EQ(nullEcho->GetDouble(0), 0.0);
    EXPECT_TRUE(nullEcho->IsNull());
    const std::unique_ptr<RDL_Item> nullShift(Shl(NullInt(), I(1)));
    EXPECT_EQ(nullShift->GetDouble(0), 0.0);
    EXPECT_TRUE(nullShift->IsNull());
    // A NULL integer prints as 0, just like a real zero, so only the flag tells them apart.
    EXPECT_EQ(StringOf(*nullShift, 0), "0");
    EXPECT_TRUE(nullShift->IsNull());
}

// A declared length of 0xFFFFFFFF ("no bound") once made GetStringObject ask
// for a buffer of n + 1 = 0 bytes; the buffer now follows the text that is
// really written: one chunk at first, doubled while the text fills it.
TEST(RdlItem, StringObjectIsSizedFromTheTextNotTheDeclaredLength) {
    // The echo item owns this leaf. The raw pointer is kept only to inspect the recorded buffer
    // sizes, and is valid as long as the echo lives.
    RDL_TestItem* shortText = T("hello")->Fixed(0xFFFFFFFF);
    const std::unique_ptr<RDL_Item> echo(new RDL_TestEcho(shortText));
    const std::unique_ptr<KRN_String> object(echo->GetStringObject(0, kRDL_NoLengthLimit));
    ASSERT_NE(object, nullptr);
    EXPECT_STREQ(object->CStr(), "hello");
    EXPECT_EQ(shortText->largestSize, kRDL_TextChunk + 1);
    EXPECT_LE(object->GetCapacity(), kRDL_TextChunk + 1);

    const std::string longText(200000, 'q');
    RDL_TestItem* longLeaf = T(longText)->Fixed(0xFFFFFFFF);
    const std::unique_ptr<RDL_Item> longEcho(new RDL_TestEcho(longLeaf));
    const std::unique_ptr<KRN_String> whole(longEcho->GetStringObject(0, kRDL_NoLengthLimit));
    EXPECT_EQ(whole->GetLength(), longText.size());
    EXPECT_EQ(std::string(whole->CStr()), longText);
    // The buffer grew from one chunk to two and then four, plus the terminator. This holds only
    // while 200000 bytes overfill two chunks but fit in four, so a change of kRDL_TextChunk calls
    // for another text length.
    EXPECT_EQ(longLeaf->largestSize, 4 * kRDL_TextChunk + 1);
    // A maximum below the text cuts it, and sizes the buffer by itself.
    const std::unique_ptr<KRN_String> cut(longEcho->GetStringObject(0, 70000));
    EXPECT_EQ(cut->GetLength(), 70000u);
    // The last size is checked because the largest one still stems from the full read above.
    EXPECT_EQ(longLeaf->lastSize, 70001u);
}

TEST(RdlItem, ReadTextReusesStorageThatFits) {
    KRN_String text;
    RDL_TestItem leaf;
    leaf.Text("abc")->Fixed(10);
    RDL_ReadText(leaf, 0, 10, text);
    EXPECT_STREQ(text.CStr(), "abc");
    // Ten characters of limit plus the terminator.
    EXPECT_EQ(text.GetCapacity(), 11u);
    // Comparing this address after the next read proves that the storage was reused, not freed and
    // allocated again.
    const char* storage = text.GetText();
    leaf.Text("wxyz0123456789")->Fixed(10);
    RDL_ReadText(leaf, 0, 10, text);
    EXPECT_STREQ(text.CStr(), "wxyz012345");  // cut to the limit
    EXPECT_EQ(text.GetText(), storage);
    // A NULL read must still clear the target, or the previous record's wxyz012345 would pass for
    // the current value. The flag stays on the item, so callers ask the leaf, not the string.
    leaf.Null();
    RDL_ReadText(leaf, 0, 10, text);
    EXPECT_STREQ(text.CStr(), "");
    EXPECT_TRUE(leaf.IsNull());
}

}  // namespace
