// The comparison factory and the 24 comparison classes: the family chosen
// from the operands' result types and lengths, the six relations in each
// family, NULL on either side, texts in byte order whatever the language,
// the fixed-length buffers, and what the factory refuses.
#include "query/RDL_MakeCompareItem.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <typeindex>
#include <typeinfo>

#include "kernel/KRN_Exception.h"
#include "kernel/KRN_Language.h"
#include "query/RDL_Item_Func_Compare.h"
#include "tests/query/RDL_TestItem.h"
#include "tests/support/TestLocale.h"

namespace {

using namespace ztest;  // NOLINT(google-build-using-namespace): builders in a .cpp

constexpr RDL_CompareCode kCodes[] = {kRDL_CompareEqual,        kRDL_CompareLess,
                                      kRDL_CompareGreater,      kRDL_CompareLessEqual,
                                      kRDL_CompareGreaterEqual, kRDL_CompareNotEqual};

// The class each code and family must give, in the order of kCodes and of
// RDL_CompareFamily.
const std::type_index kClasses[6][4] = {
    {typeid(RDL_Item_Func_Equal_Int), typeid(RDL_Item_Func_Equal_Double),
     typeid(RDL_Item_Func_Equal_Str), typeid(RDL_Item_Func_Equal_Text)},
    {typeid(RDL_Item_Func_Less_Int), typeid(RDL_Item_Func_Less_Double),
     typeid(RDL_Item_Func_Less_Str), typeid(RDL_Item_Func_Less_Text)},
    {typeid(RDL_Item_Func_Greater_Int), typeid(RDL_Item_Func_Greater_Double),
     typeid(RDL_Item_Func_Greater_Str), typeid(RDL_Item_Func_Greater_Text)},
    {typeid(RDL_Item_Func_LessEqual_Int), typeid(RDL_Item_Func_LessEqual_Double),
     typeid(RDL_Item_Func_LessEqual_Str), typeid(RDL_Item_Func_LessEqual_Text)},
    {typeid(RDL_Item_Func_GreaterEqual_Int), typeid(RDL_Item_Func_GreaterEqual_Double),
     typeid(RDL_Item_Func_GreaterEqual_Str), typeid(RDL_Item_Func_GreaterEqual_Text)},
    {typeid(RDL_Item_Func_NotEqual_Int), typeid(RDL_Item_Func_NotEqual_Double),
     typeid(RDL_Item_Func_NotEqual_Str), typeid(RDL_Item_Func_NotEqual_Text)},
};

constexpr int kInt = 0, kDouble = 1, kStr = 2, kText = 3;

std::type_index ClassOf(const RDL_Item& item) {
    return typeid(item);
}

// A leaf of a result type: integer, floating, fixed text, or undecided.
RDL_TestItem* OfType(RDL_ResultType type) {
    switch (type) {
        case kRDL_ResultInteger:
            return I(1);
        case kRDL_ResultDouble:
            return R(1.0, "1");
        case kRDL_ResultText:
            return T("1");
        default:
            return I(1)->Type(kRDL_ResultUndecided);
    }
}

TEST(RdlMakeCompareItem, FamilyFollowsTheResultTypes) {
    // Rows: left type 0..3; columns: right type 0..3.
    const int family[4][4] = {
        {kDouble, kDouble, kDouble, kDouble},
        {kDouble, kInt, kDouble, kDouble},
        {kDouble, kDouble, kDouble, kDouble},
        {kDouble, kDouble, kDouble, kStr},
    };
    for (int c = 0; c < 6; ++c) {
        for (RDL_ResultType l = 0; l < 4; ++l) {
            for (RDL_ResultType r = 0; r < 4; ++r) {
                SCOPED_TRACE(testing::Message()
                             << "code " << int(kCodes[c]) << " types " << int(l) << "," << int(r));
                const std::unique_ptr<RDL_Item> item(Cmp(OfType(l), kCodes[c], OfType(r)));
                EXPECT_EQ(ClassOf(*item), kClasses[c][family[l][r]]);
                EXPECT_EQ(item->GetKind(), kRDL_KindFunction);
                EXPECT_EQ(item->GetResultType(), kRDL_ResultInteger);
                EXPECT_EQ(item->GetLengthMode(), kRDL_LengthFixed);
                EXPECT_EQ(item->GetStoredLength(), 21u);
            }
        }
    }
}

TEST(RdlMakeCompareItem, FamilyOfTypicalOperands) {
    struct Case {
        const char* name;
        std::function<RDL_Item*()> build;
        int family;
    } cases[] = {
        {"integer field = 5", [] { return Cmp(I(1), kRDL_CompareEqual, N(5)); }, kDouble},
        {"integer field = integer field", [] { return Cmp(I(1), kRDL_CompareEqual, I(2)); }, kInt},
        {"string field = 'abc'", [] { return Cmp(T("abc"), kRDL_CompareEqual, S("abc")); }, kStr},
        {"text field = 'abc'", [] { return Cmp(TV("abc"), kRDL_CompareEqual, S("abc")); }, kText},
        {"'abc' = text field", [] { return Cmp(S("abc"), kRDL_CompareEqual, TV("abc")); }, kText},
        {"string field = 5", [] { return Cmp(T("5"), kRDL_CompareEqual, N(5)); }, kDouble},
        {"a + b = c", [] { return Cmp(Add(I(1), I(2)), kRDL_CompareEqual, I(3)); }, kDouble},
        {"(a = b) = (c = d)",
         [] {
             return Cmp(Cmp(I(1), kRDL_CompareEqual, I(1)), kRDL_CompareEqual,
                        Cmp(I(2), kRDL_CompareEqual, I(2)));
         },
         kInt},
        {"(a = b) = 1",
         [] { return Cmp(Cmp(I(1), kRDL_CompareEqual, I(1)), kRDL_CompareEqual, N(1)); }, kDouble},
        {"-a = b", [] { return Cmp(Neg(I(1)), kRDL_CompareEqual, R(1)); }, kDouble},
        {"a << 1 = b", [] { return Cmp(Shl(I(1), I(1)), kRDL_CompareEqual, I(2)); }, kInt},
        {"IFNULL(s, 'x') = 'x'",
         [] { return Cmp(IfNull(T("s"), S("x")), kRDL_CompareEqual, S("x")); }, kDouble},
        {"text function = 'x'",
         [] { return Cmp(new RDL_TestEcho(T("x")), kRDL_CompareEqual, S("x")); }, kText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<RDL_Item> item(c.build());
        EXPECT_EQ(ClassOf(*item), kClasses[0][c.family]);
    }
    // "<>" and "!=" are one code, hence one class.
    const std::unique_ptr<RDL_Item> notEqual(Cmp(I(1), kRDL_CompareNotEqual, I(2)));
    EXPECT_EQ(ClassOf(*notEqual), std::type_index(typeid(RDL_Item_Func_NotEqual_Int)));
}

TEST(RdlMakeCompareItem, TextLengthsAreSettledLeftFirst) {
    // A varying left operand decides alone: the right one stays undecided.
    RDL_TestItem* right = T("abc")->UndecidedThenFixed();
    const std::unique_ptr<RDL_Item> varying(Cmp(TV("abc"), kRDL_CompareEqual, right));
    EXPECT_EQ(ClassOf(*varying), kClasses[0][kText]);
    EXPECT_EQ(right->GetLengthMode(), kRDL_LengthUndecided);

    // Otherwise both are settled; fixed ones give _Str with buffers of
    // length + 1.
    RDL_TestItem* left = T("abcd")->UndecidedThenFixed();
    RDL_TestItem* right2 = T("xy")->UndecidedThenFixed();
    const std::unique_ptr<RDL_Item> fixed(Cmp(left, kRDL_CompareLess, right2));
    EXPECT_EQ(ClassOf(*fixed), kClasses[1][kStr]);
    EXPECT_EQ(left->GetLengthMode(), kRDL_LengthFixed);
    EXPECT_EQ(right2->GetLengthMode(), kRDL_LengthFixed);
    const auto& str = dynamic_cast<const RDL_Item_Func_Cmp_Str&>(*fixed);
    EXPECT_EQ(str.GetLeftSize(), 5u);
    EXPECT_EQ(str.GetRightSize(), 3u);

    // A varying right operand gives _Text as well.
    const std::unique_ptr<RDL_Item> lateVarying(Cmp(T("a"), kRDL_CompareEqual, TV("a")));
    EXPECT_EQ(ClassOf(*lateVarying), kClasses[0][kText]);
}

TEST(RdlMakeCompareItem, RefusesAMissingOperandAndIgnoresAnUnknownCode) {
    int destroyed = 0;
    RDL_Item* left = I(1)->CountDestruction(&destroyed);
    try {
        Cmp(left, kRDL_CompareEqual, nullptr);
        FAIL() << "no exception";
    } catch (const xKRN_Exception& e) {
        EXPECT_EQ(e.GetCode(), kErrSyntax);
        EXPECT_EQ(e.GetCode(), 604);
        EXPECT_EQ(e.GetMessage(), nullptr);
    }
    EXPECT_EQ(destroyed, 0);  // still the caller's
    RDL_Item* lone = I(1)->CountDestruction(&destroyed);
    EXPECT_THROW(Cmp(nullptr, kRDL_CompareEqual, lone), xKRN_Exception);
    EXPECT_EQ(destroyed, 0);
    delete lone;

    for (RDL_CompareCode code : {0, 4, 11, 255}) {
        RDL_Item* right = I(2)->CountDestruction(&destroyed);
        const std::unique_ptr<RDL_Item> empty(Cmp(left, code, right));
        EXPECT_EQ(empty->GetKind(), kRDL_KindEmpty) << int(code);
        EXPECT_EQ(empty->GetLong(0), 0);
        EXPECT_TRUE(empty->IsNull());
        delete right;  // the operands stay the caller's
    }
    delete left;
    EXPECT_EQ(destroyed, 6);
}

// The six relations in each family over (1, 2), (2, 2) and (2, 1).
TEST(RdlMakeCompareItem, RelationsInEveryFamily) {
    // In the order of kCodes: = < > <= >= <>.
    const int expected[6][3] = {
        {0, 1, 0}, {1, 0, 0}, {0, 0, 1}, {1, 1, 0}, {0, 1, 1}, {1, 0, 1},
    };
    const int pairs[3][2] = {{1, 2}, {2, 2}, {2, 1}};
    const std::function<RDL_Item*(int)> leaves[4] = {
        [](int v) { return I(v); },
        [](int v) { return R(v, ""); },
        [](int v) { return T(std::to_string(v)); },
        [](int v) { return TV(std::to_string(v)); },
    };
    for (int family = 0; family < 4; ++family) {
        for (int c = 0; c < 6; ++c) {
            for (int p = 0; p < 3; ++p) {
                SCOPED_TRACE(testing::Message()
                             << "family " << family << " code " << int(kCodes[c]) << " pair " << p);
                const std::unique_ptr<RDL_Item> item(
                    Cmp(leaves[family](pairs[p][0]), kCodes[c], leaves[family](pairs[p][1])));
                ASSERT_EQ(ClassOf(*item), kClasses[c][family]);
                EXPECT_EQ(item->GetLong(0), expected[c][p]);
                EXPECT_FALSE(item->IsNull());
                EXPECT_EQ(item->GetLLong(0), expected[c][p]);
                EXPECT_EQ(item->GetDouble(0), expected[c][p]);
                EXPECT_EQ(StringOf(*item, 0), expected[c][p] ? "1" : "0");
            }
        }
    }
}

// A NULL left operand gives 0 with the NULL flag and leaves the right one
// unread; a NULL right one gives the same. For _Text a NULL operand is one
// that gives no string object.
TEST(RdlMakeCompareItem, NullOnEitherSideInEveryClass) {
    const std::function<RDL_TestItem*()> leaves[4] = {
        [] { return I(1); },
        [] { return R(1.0, "1"); },
        [] { return T("1"); },
        [] { return TV("1"); },
    };
    for (int family = 0; family < 4; ++family) {
        for (int c = 0; c < 6; ++c) {
            for (const bool leftNull : {true, false}) {
                SCOPED_TRACE(testing::Message() << "family " << family << " code " << int(kCodes[c])
                                                << (leftNull ? " left" : " right"));
                RDL_TestItem* left = leaves[family]()->Null(leftNull);
                RDL_TestItem* right = leaves[family]()->Null(!leftNull);
                const std::unique_ptr<RDL_Item> item(Cmp(left, kCodes[c], right));
                ASSERT_EQ(ClassOf(*item), kClasses[c][family]);
                EXPECT_EQ(item->GetLong(0), 0);
                EXPECT_TRUE(item->IsNull());
                EXPECT_EQ(right->reads, leftNull ? 0 : 1);
                EXPECT_EQ(item->GetDouble(0), 0.0);
                EXPECT_TRUE(item->IsNull());
            }
        }
    }
}

TEST(RdlMakeCompareItem, NaNOnlySatisfiesNotEqual) {
    const int expected[6] = {0, 0, 0, 0, 0, 1};
    for (int c = 0; c < 6; ++c) {
        for (const bool nanLeft : {true, false}) {
            const std::unique_ptr<RDL_Item> item(
                Cmp(R(nanLeft ? kNaN : 1.0), kCodes[c], R(nanLeft ? 1.0 : kNaN)));
            EXPECT_EQ(item->GetLong(0), expected[c]) << int(kCodes[c]);
            EXPECT_FALSE(item->IsNull());
        }
    }
}

// Texts compare as unsigned bytes in both text families: case counts,
// trailing blanks count, a prefix sorts first, 0xE9 sorts after 'z'.
TEST(RdlMakeCompareItem, TextsCompareAsBytes) {
    struct Case {
        const char* left;
        RDL_CompareCode code;
        const char* right;
        int expected;
    } cases[] = {
        {"abc", kRDL_CompareLess, "abd", 1},   {"ABC", kRDL_CompareEqual, "abc", 0},
        {"a", kRDL_CompareEqual, "a ", 0},     {"ab", kRDL_CompareLess, "abc", 1},
        {"\xE9", kRDL_CompareGreater, "z", 1}, {"B", kRDL_CompareLess, "a", 1},
        {"", kRDL_CompareLess, "a", 1},        {"", kRDL_CompareEqual, "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.left) + " vs " + c.right);
        const std::unique_ptr<RDL_Item> str(Cmp(S(c.left), c.code, S(c.right)));
        EXPECT_EQ(str->GetLong(0), c.expected);
        const std::unique_ptr<RDL_Item> text(Cmp(TV(c.left), c.code, S(c.right)));
        EXPECT_EQ(text->GetLong(0), c.expected);
    }
}

// The language of a field never enters an expression's comparison: under a
// locale language whose collation puts 'ä' before 'b' and 'a' before 'B',
// the items still answer by bytes, as under "ASCII".
TEST(RdlMakeCompareItem, TextsIgnoreTheLanguageCollation) {
    KRN_InitLanguages();
    struct Registry {
        ~Registry() { KRN_ShutDownLanguages(); }
    } registry;
    const KRN_Language* ascii = KRN_GetLanguage("ASCII");
    const KRN_Language* german = KRN_GetLanguage("German");
    ASSERT_NE(ascii, nullptr);
    ASSERT_NE(german, nullptr);
    const char aUmlaut[] = "\xE4";  // 'ä' in the language's code page

    // Byte order, the "ASCII" language's: 'ä' (0xE4) after 'b', 'B' before 'a'.
    EXPECT_GT(ascii->Compare(aUmlaut, 1, "b", 1), 0);
    EXPECT_LT(ascii->Compare("B", 1, "a", 1), 0);
    for (const bool varying : {false, true}) {
        SCOPED_TRACE(varying ? "_Text" : "_Str");
        const auto leaf = [varying](const char* text) { return varying ? TV(text) : T(text); };
        const std::unique_ptr<RDL_Item> umlautFirst(
            Cmp(leaf(aUmlaut), kRDL_CompareLess, leaf("b")));
        EXPECT_EQ(umlautFirst->GetLong(0), 0);
        const std::unique_ptr<RDL_Item> upperFirst(Cmp(leaf("B"), kRDL_CompareLess, leaf("a")));
        EXPECT_EQ(upperFirst->GetLong(0), 1);
    }

    ZENDORA_REQUIRE_LOCALE("de_DE.UTF-8");
    // The collation really differs here, and the items still do not follow it.
    EXPECT_LT(german->Compare(aUmlaut, 1, "b", 1), 0);
    EXPECT_LT(german->Compare("a", 1, "B", 1), 0);
    const std::unique_ptr<RDL_Item> umlautFirst(Cmp(T(aUmlaut), kRDL_CompareLess, T("b")));
    EXPECT_EQ(umlautFirst->GetLong(0), 0);
    const std::unique_ptr<RDL_Item> lowerFirst(Cmp(TV("a"), kRDL_CompareLess, TV("B")));
    EXPECT_EQ(lowerFirst->GetLong(0), 0);
}

// A fixed length of 0xFFFFFFFF (a field without a text bound) once gave a
// _Str buffer of 4 GB; the buffers now start at one chunk and grow only
// while a text fills them, and long texts still compare whole.
TEST(RdlMakeCompareItem, StrBuffersFollowTheTexts) {
    const std::string longText(150000, 'k');
    RDL_TestItem* left = T(longText)->Fixed(0xFFFFFFFF);
    RDL_TestItem* right = T(longText + "!")->Fixed(0xFFFFFFFF);
    const std::unique_ptr<RDL_Item> item(Cmp(left, kRDL_CompareLess, right));
    ASSERT_EQ(ClassOf(*item), kClasses[1][kStr]);
    const auto& str = dynamic_cast<const RDL_Item_Func_Cmp_Str&>(*item);
    EXPECT_EQ(str.GetLeftSize(), kRDL_MaxTextLength + 1);
    EXPECT_EQ(item->GetLong(0), 1);  // the texts differ only past the first chunk
    EXPECT_EQ(left->largestSize, 4 * kRDL_TextChunk + 1);
    // The grown buffers stay: the next record reads once per operand.
    left->reads = 0;
    EXPECT_EQ(item->GetLong(1), 1);
    EXPECT_EQ(left->reads, 1);

    RDL_TestItem* a = T("abc")->Fixed(0xFFFFFFFF);
    const std::unique_ptr<RDL_Item> small(Cmp(a, kRDL_CompareEqual, S("abc")));
    EXPECT_EQ(small->GetLong(0), 1);
    EXPECT_EQ(a->largestSize, kRDL_TextChunk + 1);
}

TEST(RdlMakeCompareItem, TextComparisonOwnsItsStrings) {
    // The right operand gives no string: the left one is freed (ASan checks).
    const std::unique_ptr<RDL_Item> item(Cmp(TV("abc"), kRDL_CompareEqual, TV("abc")->Null()));
    EXPECT_EQ(item->GetLong(0), 0);
    EXPECT_TRUE(item->IsNull());
    // An empty item still gives an (empty) string, so it is not NULL here.
    const std::unique_ptr<RDL_Item> withEmpty(
        Cmp(TV(""), kRDL_CompareEqual, new RDL_TestEcho(nullptr)));
    EXPECT_EQ(withEmpty->GetLong(0), 1);
    EXPECT_FALSE(withEmpty->IsNull());
}

}  // namespace
