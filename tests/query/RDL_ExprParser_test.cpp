// The expression parser over a table with a field of every landed type:
// one table of (text, record) against the value in every width and the
// NULL flag (precedence, NULL through operators and comparisons, the
// comparison families, IF and IFNULL, function calls, literals, keywords
// against names that share their hash); one table of every parse error
// with its code and offset; the shapes the levels build; and the bounds on
// nesting, chains and list length, each refused with an error.
#include "query/RDL_ExprParser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <ostream>
#include <string>

#include "kernel/KRN_Exception.h"
#include "query/RDL_Item.h"
#include "query/RDL_Item_Func_Cmp.h"
#include "query/RDL_Item_Func_Compare.h"
#include "query/RDL_Item_Func_Oper.h"
#include "tests/query/RDL_FieldTable.h"
#include "tests/query/RDL_TestItem.h"

namespace {

class RdlExprParser : public expr_test::FieldTableFixture {
protected:
    // ROUND reads the engine's powers of ten.
    static void SetUpTestSuite() { KRN_InitEngine(); }
    static void TearDownTestSuite() {
        KRN_ShutDownEngine();
        KRN_InitLanguages();
    }
    std::unique_ptr<RDL_Item> Parse(const std::string& text) {
        RDL_ExprParser parser(object.get());
        return std::unique_ptr<RDL_Item>(parser.Parse(text.c_str()));
    }
};

struct Value {
    const char* text;
    uint32_t recID;
    int32_t l;
    int64_t ll;
    double d;
    bool null;
    const char* string;  // null: not checked
};

void PrintTo(const Value& v, std::ostream* os) {
    *os << v.text << " @" << v.recID;
}

const Value kValues[] = {
    // precedence and association
    {"lo + sh * 2", 2, 66, 66, 66.0, false, "66"},
    {"lo - sh - 1", 2, 29, 29, 29.0, false, "29"},
    {"2 << 1 + 1", 2, 8, 8, 8.0, false, "8"},
    {"-lo * 2", 2, -84, -84, -84.0, false, nullptr},
    {"- - lo", 2, 42, 42, 42.0, false, nullptr},
    {"(lo + sh) * 2", 2, 108, 108, 108.0, false, nullptr},
    {"(lo + sh", 2, 54, 54, 54.0, false, nullptr},
    {"lo + sh ul", 2, 54, 54, 54.0, false, nullptr},
    {"us % 2 + by / 7", 2, 2, 2, 2.0, false, nullptr},
    // wrap-around per width, division by zero
    {"ul + 1", 1, 0, 4294967296LL, 4294967296.0, false, nullptr},
    {"lo / 0", 2, 0, 0, 0.0, false, nullptr},
    {"lo % 0", 2, 0, 0, 0.0, false, nullptr},
    // NULL propagation
    {"nl + 1", 1, 0, 0, 0.0, true, nullptr},
    {"nl + 1", 2, 9, 9, 9.0, false, nullptr},
    {"1 - nl", 1, 0, 0, 0.0, true, nullptr},
    {"-nl", 1, 0, 0, 0.0, true, nullptr},
    {"nl << 1", 1, 0, 0, 0.0, true, nullptr},
    {"nosuch + 1", 1, 0, 0, 0.0, true, nullptr},
    {"tx + 1", 2, 0, 0, 0.0, true, nullptr},
    {"nl = 8", 1, 0, 0, 0.0, true, nullptr},
    {"nl = 8", 2, 1, 1, 1.0, false, "1"},
    {"nl IS NULL", 1, 1, 1, 1.0, false, nullptr},
    {"nl IS NULL", 2, 0, 0, 0.0, false, nullptr},
    {"nl is not null", 2, 1, 1, 1.0, false, nullptr},
    {"IS NULL", 1, 1, 1, 1.0, false, nullptr},
    {"nosuch IS NULL", 1, 1, 1, 1.0, false, nullptr},
    // comparisons: integer, floating and text families
    {"lo = 42", 2, 1, 1, 1.0, false, nullptr},
    {"lo = 42", 1, 0, 0, 0.0, false, nullptr},
    {"lo != 42", 1, 1, 1, 1.0, false, nullptr},
    {"lo <> 42", 1, 1, 1, 1.0, false, nullptr},
    {"lo < sh < 1", 2, 0, 0, 0.0, false, nullptr},
    {"db >= 12.5", 2, 1, 1, 1.0, false, nullptr},
    {"fl <= -0.5", 2, 1, 1, 1.0, false, nullptr},
    {"ul > 4", 2, 1, 1, 1.0, false, nullptr},
    {"st = 'abc'", 2, 1, 1, 1.0, false, nullptr},
    {"st < 'abd'", 2, 1, 1, 1.0, false, nullptr},
    {"st > 'abc'", 1, 0, 0, 0.0, false, nullptr},
    {"NOT lo = 0", 2, 1, 1, 1.0, false, nullptr},
    // NOT chains: each NOT takes the next NOT as its operand.
    {"NOT NOT lo", 2, 1, 1, 1.0, false, nullptr},
    {"NOT NOT NOT lo", 2, 0, 0, 0.0, false, nullptr},
    {"lo > 40 AND sh < 20", 2, 1, 1, 1.0, false, nullptr},
    {"lo > 40 AND sh < 20", 1, 0, 0, 0.0, false, nullptr},
    {"lo = 0 OR sh = 12 OR nl = 1", 2, 1, 1, 1.0, false, nullptr},
    {"lo [and] lo", 2, 1, 1, 1.0, false, nullptr},
    {"1 And 0", 1, 0, 0, 0.0, false, nullptr},
    // names that share a keyword's hash are names
    {"ble + OMU", 1, 8, 8, 8.0, false, nullptr},
    {"[ble] * omu", 2, 24, 24, 24.0, false, nullptr},
    // IF and IFNULL
    {"IF(lo > 0, by, sh)", 2, 7, 7, 7.0, false, nullptr},
    {"IF(lo > 0, by, sh)", 1, -300, -300, -300.0, false, nullptr},
    {"IFNULL(nl, 99)", 1, 99, 99, 99.0, false, nullptr},
    {"IFNULL(nl, 99)", 2, 8, 8, 8.0, false, nullptr},
    // function calls through the parser
    {"ABS(db)", 1, 2, 2, 2.7, false, nullptr},
    {"abs(-2)", 1, 2, 2, 2.0, false, nullptr},
    {"ABS()", 1, 0, 0, 0.0, true, nullptr},
    {"ROUND(2.567, 2)", 1, 2, 2, 2.57, false, nullptr},
    {"ROUND(2.5)", 1, 3, 3, 3.0, false, nullptr},
    {"LEFT(, 2)", 1, 0, 0, 0.0, true, nullptr},
    {"CONCAT(st, 'x', lo)", 2, 0, 0, 0.0, false, "abcx42"},
    {"SUBSTR('hello', 2, 3)", 1, 0, 0, 0.0, false, "ell"},
    {"LENGTH(tx)", 2, 11, 11, 11.0, false, nullptr},
    {"LENGTH(tx)", 1, 0, 0, 0.0, false, nullptr},
    {"LENGTH(CONCAT(st, st))", 2, 6, 6, 6.0, false, nullptr},
    {"POW(2, sh)", 2, 4096, 4096, 4096.0, false, nullptr},
    // literals
    {"12.50", 1, 12, 12, 12.5, false, nullptr},
    {"1.2.3", 1, 1, 1, 1.2, false, nullptr},
    {".5", 1, 0, 0, 0.5, false, nullptr},
    {"1e3 + 1", 1, 1001, 1001, 1001.0, false, nullptr},
    {"'it\\'s'", 1, 0, 0, 0.0, false, "it's"},
    {"'a''b'", 1, 0, 0, 0.0, false, "a"},
    {"'42' + 1", 1, 43, 43, 43.0, false, nullptr},
    // fields of every landed type
    {"bo + by + us", 1, 65736, 65736, 65736.0, false, nullptr},
    {"me * um", 2, 100, 100, 100.0, false, nullptr},
    {"ll", 1, 0, int64_t(1) << 40, 1099511627776.0, false, nullptr},
    {"st", 1, 12, 10, 12.0, false, "012"},
    {"da", 2, 0, 0, 0.0, false, "12/31/1999"},
    {"dt", 1, 0, 0, 0.0, false, "07/14/2002 13:05:09"},
};

class RdlExprValue : public RdlExprParser, public ::testing::WithParamInterface<Value> {};

TEST_P(RdlExprValue, EvaluatesInEveryWidth) {
    const Value& v = GetParam();
    auto item = Parse(v.text);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->GetLong(v.recID), v.l) << "GetLong";
    EXPECT_EQ(item->IsNull(), v.null) << "GetLong";
    EXPECT_EQ(item->GetLLong(v.recID), v.ll) << "GetLLong";
    EXPECT_EQ(item->IsNull(), v.null) << "GetLLong";
    EXPECT_DOUBLE_EQ(item->GetDouble(v.recID), v.d) << "GetDouble";
    EXPECT_EQ(item->IsNull(), v.null) << "GetDouble";
    if (v.string != nullptr) {
        EXPECT_EQ(ztest::StringOf(*item, v.recID), v.string) << "GetString";
        EXPECT_EQ(ztest::Object(*item, kRDL_NoLengthLimit, v.recID), v.string);
    }
    // The table stays on its record whatever was read.
    EXPECT_EQ(lo->GetRecID(), 1u);
    EXPECT_EQ(lo->GetValue(), -1);
}

INSTANTIATE_TEST_SUITE_P(Table, RdlExprValue, ::testing::ValuesIn(kValues),
                         [](const ::testing::TestParamInfo<Value>& info) {
                             return "Case" + std::to_string(info.index);
                         });

struct ParseError {
    const char* text;
    int32_t code;
    int32_t offset;  // -1: a plain xKRN_Exception, which carries none
};

void PrintTo(const ParseError& e, std::ostream* os) {
    *os << e.text;
}

const ParseError kErrors[] = {
    {"x IS 5", kErrExpectedNull, 6},
    {"lo IS NOT 1", kErrExpectedNull, 11},
    {"lo == 1", kErrSyntax, -1},
    {"nosuch = 1", kErrSyntax, -1},
    {"lo <", kErrSyntax, -1},
    {"POW(2)", kErrNotEnoughParameters, 6},
    {"LEFT('abc')", kErrNotEnoughParameters, 11},
    {"POW(2, 3, 4)", kErrExpectedCloseParen, 9},
    {"ROUND(1, 2, 3)", kErrExpectedCloseParen, 11},
    {"ABS(1, 2)", kErrExpectedCloseParen, 6},
    {"WEEK(1, 2, 3)", kErrExpectedCloseParen, 10},
    {"TIME_TO_SEC(1, 2)", kErrExpectedCloseParen, 14},
    {"PERIOD_ADD(1)", kErrNotEnoughParameters, 13},
    {"PERIOD_DIFF(1 2)", kErrExpectedComma, 15},
    {"POW(2 3)", kErrExpectedComma, 7},
    {"LEFT('abc' 2)", kErrExpectedComma, 12},
    {"NOSUCH(1)", kErrExpectedCloseParen, 7},
    {"HEX(1)", kErrExpectedCloseParen, 4},  // shares the hash of COS
    {"CONCAT(lo", kErrExpectedCloseParen, 9},
    {"CONCAT(lo sh)", kErrExpectedComma, 12},
    {"ABS(1", kErrExpectedCloseParen, 5},
    {"(lo sh)", kErrExpectedCloseParen, 6},
    {"lo # 1", kErrSyntax, 4},
    {"_x", kErrSyntax, 1},
    {"lo ! 1", kErrSyntax, 4},
    {"'abc", kErrSyntax, 4},
    {"'abc\\'", kErrSyntax, 6},
    {"lo NOT sh", kErrSyntax, 6},
    {"\"lo\"", kErrSyntax, 1},
};

class RdlExprError : public RdlExprParser, public ::testing::WithParamInterface<ParseError> {};

TEST_P(RdlExprError, RaisesItsCodeAtItsOffset) {
    const ParseError& e = GetParam();
    RDL_ExprParser parser(object.get());
    try {
        std::unique_ptr<RDL_Item> item(parser.Parse(e.text));
        ADD_FAILURE() << "parsed";
    } catch (const xRDL_ParserError& x) {
        EXPECT_EQ(x.GetCode(), e.code);
        EXPECT_EQ(int32_t(x.GetOffset()), e.offset);
    } catch (const xKRN_Exception& x) {
        EXPECT_EQ(x.GetCode(), e.code);
        EXPECT_EQ(e.offset, -1) << "a plain exception";
    }
}

INSTANTIATE_TEST_SUITE_P(Table, RdlExprError, ::testing::ValuesIn(kErrors),
                         [](const ::testing::TestParamInfo<ParseError>& info) {
                             return "Case" + std::to_string(info.index);
                         });

TEST_F(RdlExprParser, TextWithoutExpressionGivesNoTree) {
    for (const char* text : {"", "   \t\n", ")", "nosuch", ",", "[blob]"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Parse(text), nullptr);
    }
}

// After a parse error the caller holds no tree; the stand-in a compiled
// method keeps is an empty item, NULL in every width, and the owner can be
// parsed again at once.
TEST_F(RdlExprParser, EmptyItemAfterAParseError) {
    std::unique_ptr<RDL_Item> compiled;
    try {
        compiled = Parse("POW(lo, ");
    } catch (const xRDL_ParserError& e) {
        EXPECT_EQ(e.GetCode(), kErrExpectedComma);
        compiled.reset(RDL_MakeEmptyItem());
    }
    ASSERT_NE(compiled, nullptr);
    EXPECT_EQ(compiled->GetKind(), kRDL_KindEmpty);
    EXPECT_EQ(compiled->GetLong(1), 0);
    EXPECT_TRUE(compiled->IsNull());
    EXPECT_EQ(compiled->GetDouble(2), 0.0);
    EXPECT_TRUE(compiled->IsNull());
    EXPECT_EQ(Parse("lo")->GetLong(2), 42);
}

TEST_F(RdlExprParser, LevelsBuildTheirShapes) {
    auto ors = Parse("lo OR sh OR ul");
    auto* orItem = dynamic_cast<RDL_Item_Func_Cmp_Or*>(ors.get());
    ASSERT_NE(orItem, nullptr);
    EXPECT_EQ(orItem->GetArgCount(), 3);

    auto notFirst = Parse("NOT lo = sh");
    auto* cmp = dynamic_cast<RDL_Item_Func*>(notFirst.get());
    ASSERT_NE(cmp, nullptr);
    EXPECT_NE(dynamic_cast<RDL_Item_Func_Cmp_Not*>(cmp->GetArg(0)), nullptr);

    auto test = Parse("lo = sh IS NULL");
    auto* isNull = dynamic_cast<RDL_Item_Func_Cmp_IsNull*>(test.get());
    ASSERT_NE(isNull, nullptr);
    EXPECT_NE((dynamic_cast<RDL_Item_Func_Compare<RDL_CompareOp::kEqual, RDL_CompareFamily::kInt>*>(
                  isNull->GetArg(0))),
              nullptr);

    auto sum = Parse("lo + sh * ul");
    auto* plus = dynamic_cast<RDL_Item_Func_Plus*>(sum.get());
    ASSERT_NE(plus, nullptr);
    EXPECT_NE(dynamic_cast<RDL_Item_Func_Mult*>(plus->GetArg(1)), nullptr);
    EXPECT_TRUE(sum->UsesField(ul));
    EXPECT_FALSE(sum->UsesField(db));

    auto missing = Parse("nosuch + 1");
    auto* withEmpty = dynamic_cast<RDL_Item_Func*>(missing.get());
    ASSERT_NE(withEmpty, nullptr);
    EXPECT_EQ(withEmpty->GetArg(0)->GetKind(), kRDL_KindEmpty);
}

// Nesting, chains built by a loop (a + a + ...), chains of unary minus and
// function calls all count toward one depth bound: the text past it is
// refused before the tree gets deep enough to exhaust the stack when it is
// evaluated or deleted.
TEST_F(RdlExprParser, DepthBeyondTheBoundIsRefused) {
    auto repeat = [](const std::string& s, uint32_t n) {
        std::string out;
        for (uint32_t i = 0; i < n; ++i) out += s;
        return out;
    };
    const uint32_t over = kRDL_MaxExprDepth + 1;
    const std::string texts[] = {
        repeat("(", over) + "1",     repeat("-", over) + "1",     "1" + repeat(" + 1", over),
        "1" + repeat(" * lo", over), "1" + repeat(" << 1", over), repeat("ABS(", over) + "1",
        repeat("(", 100000) + "1",  // far past the bound: no deep recursion
        repeat("-", 100000) + "1",   repeat("NOT ", over) + "1",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 16));
        try {
            Parse(text);
            ADD_FAILURE() << "parsed";
        } catch (const xRDL_ParserError& e) {
            EXPECT_EQ(e.GetCode(), kErrWrongExpression);
        }
    }
    // Within the bound the same shapes parse and evaluate.
    const uint32_t within = kRDL_MaxExprDepth - 8;
    EXPECT_EQ(Parse("1" + repeat(" + 1", within))->GetLong(1), int32_t(within + 1));
    EXPECT_EQ(Parse(repeat("(", within) + "lo")->GetLong(2), 42);
    EXPECT_EQ(Parse(repeat("- ", within) + "2")->GetLong(1), 2);
    EXPECT_EQ(Parse(repeat("NOT ", within) + "lo")->GetLong(2), 1);
}

// An AND or OR list holds at most as many operands as an item does; one
// more is refused rather than cut.
TEST_F(RdlExprParser, ListsBeyondTheArgumentCountAreRefused) {
    std::string text = "1";
    for (uint32_t i = 1; i < kRDL_MaxArgCount; ++i) text += " OR 0";
    auto full = Parse(text);
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(static_cast<RDL_Item_Func&>(*full).GetArgCount(), kRDL_MaxArgCount);
    EXPECT_EQ(full->GetLong(1), 1);
    try {
        Parse(text + " OR 1");
        ADD_FAILURE() << "parsed";
    } catch (const xRDL_ParserError& e) {
        EXPECT_EQ(e.GetCode(), kErrWrongExpression);
        EXPECT_EQ(e.GetOffset(), text.size() + 3);
    }
}

// CONCAT takes as many arguments as an item holds; one more is the
// parser's limit (616) at the comma that would add it, not an internal
// assertion.
TEST_F(RdlExprParser, ConcatBeyondTheArgumentCountIsTheParsersLimit) {
    std::string text = "CONCAT('a'";
    for (uint32_t i = 1; i < kRDL_MaxArgCount; ++i) text += ",'b'";
    auto full = Parse(text + ")");
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(static_cast<RDL_Item_Func&>(*full).GetArgCount(), kRDL_MaxArgCount);
    std::unique_ptr<KRN_String> joined(full->GetStringObject(1, 3));
    ASSERT_NE(joined, nullptr);
    EXPECT_STREQ(joined->CStr(), "abb");
    try {
        Parse(text + ",'c')");
        ADD_FAILURE() << "parsed";
    } catch (const xRDL_ParserError& e) {
        EXPECT_EQ(e.GetCode(), kErrWrongExpression);
        KRN_String message;
        e.GetErrorText(&message);
        EXPECT_STREQ(message.CStr(), "Wrong expression");
    }
}

}  // namespace
