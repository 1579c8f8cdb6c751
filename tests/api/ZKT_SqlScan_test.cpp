// The scanning functions and values of the SQL statement executor, without
// a database: tables of texts and what each function makes of them.
#include "api/ZKT_SqlScan.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "api/ZKT_SqlValue.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_Utilities.h"
#include "tests/api/SqlParams.h"
#include "tests/kernel/KRN_DataFileTestSupport.h"

namespace {

using datafile_test::CodeOf;

using api_test::Params;

TEST(ZKT_SqlScan, KeywordsMatchWholeWordsInAnyCase) {
    struct Case {
        const char* text;
        const char* keyword;
        bool match;
    };
    const Case cases[] = {
        {"insert into t", "insert", true}, {"  \t\n\rINSERT into t", "insert", true},
        {"InSeRt", "insert", true},        {"inserted", "insert", false},
        {"insert_x", "insert", false},     {"insert1", "insert", false},
        {"insert(", "insert", true},       {"insert,", "insert", true},
        {"inser", "insert", false},        {"", "insert", false},
        {"drops", "drop", false},          {"selection", "select", false},
        {"drop\xC3", "drop", true},  // a byte of 0x80 and above ends a word
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ZKT_IsKeyword(c.text, c.keyword), c.match);
    }
}

TEST(ZKT_SqlScan, SkipsAndCompares) {
    EXPECT_STREQ(ZKT_SkipBlanks(" \t\r\nx"), "x");
    EXPECT_STREQ(ZKT_SkipBlanks("\vx"), "\vx");  // vertical tab is no blank
    EXPECT_STREQ(ZKT_SkipWord("ab_9(x"), "(x");
    EXPECT_STREQ(ZKT_SkipWord("(x"), "(x");
    EXPECT_STREQ(ZKT_SkipKeyword("  table  t"), "t");
    EXPECT_STREQ(ZKT_StatementStart("\n DROP TABLE t"), "TABLE t");
    EXPECT_EQ(ZKT_CompareNoCaseN("abc", "ABD", 2), 0);
    EXPECT_NE(ZKT_CompareNoCaseN("abc", "ABD", 3), 0);
    EXPECT_EQ(ZKT_CompareNoCaseN("ab", "AB", 5), 0);  // both end together
    EXPECT_NE(ZKT_CompareNoCaseN("ab", "ABC", 5), 0);
}

TEST(ZKT_SqlScan, StatementEndIsBlanksOrOneSemicolon) {
    struct Case {
        const char* rest;
        bool end;
    };
    const Case cases[] = {
        {"", true},    {"  \n", true}, {";", true},  {" ; \n", true},
        {";;", false}, {", b", false}, {"x", false}, {"; x", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rest);
        EXPECT_EQ(ZKT_AtStatementEnd(c.rest), c.end);
        EXPECT_EQ(CodeOf([&] { ZKT_RequireStatementEnd(c.rest); }), c.end ? 0 : kErrSyntax);
    }
}

TEST(ZKT_SqlScan, ReadsNames) {
    struct Case {
        const char* text;
        const char* name;
        const char* rest;
    };
    const Case cases[] = {
        {"abc def", "abc", "def"},
        {"abc(x", "abc", "(x"},
        {"[my table] (", "my table", "("},
        {"'my table'x", "my table", "x"},
        {"\"a'b\" ,", "a'b", ","},
        {"''", "", ""},
        {"(a", "", "(a"},
        {",", "", ","},
        {"", "", ""},
        {"[open", "open", ""},
        {"'open", "open", ""},
        {"a\xC3\xA9", "a", "\xC3\xA9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        char buffer[kZKT_NameSize];
        const char* rest = ZKT_ReadName(c.text, buffer, sizeof buffer, kErrSqlFieldNotFound);
        EXPECT_STREQ(buffer, c.name);
        EXPECT_STREQ(rest, c.rest);
    }
}

// A cut name could name another table or column: a name of exactly the
// limit is read, one byte more raises the caller's code.
TEST(ZKT_SqlScan, NameLongerThanItsBufferRaisesInsteadOfCutting) {
    struct Case {
        uint32_t size;
        int32_t code;
    };
    for (const Case c : {Case{kZKT_TableNameSize, kErrSqlTableNotFound},
                         Case{kZKT_NameSize, kErrSqlFieldNotFound}}) {
        const uint32_t limit = c.size - 1;
        for (const char* open : {"", "[", "'", "\""}) {
            SCOPED_TRACE(std::string(open) + " limit " + std::to_string(limit));
            const std::string close = *open == '[' ? "]" : open;
            std::vector<char> buffer(c.size);
            const std::string fits = open + std::string(limit, 'n') + close + " x";
            const char* rest = nullptr;
            EXPECT_EQ(
                CodeOf([&] { rest = ZKT_ReadName(fits.c_str(), buffer.data(), c.size, c.code); }),
                0);
            EXPECT_EQ(std::string(buffer.data()), std::string(limit, 'n'));
            EXPECT_STREQ(rest, "x");
            const std::string longer = open + std::string(limit + 1, 'n') + close;
            EXPECT_EQ(CodeOf([&] { ZKT_ReadName(longer.c_str(), buffer.data(), c.size, c.code); }),
                      c.code);
        }
    }
}

struct ValueCase {
    const char* text;
    const char* value;  // null: no value (end null)
    const char* rest;
    uint32_t escapes;
    ZKT_ValueKind kind;
};

TEST(ZKT_SqlScan, ReadsValues) {
    Params two({"first", "se'c\\ond"});
    const ValueCase cases[] = {
        {"12, 3", "12", ", 3", 0, ZKT_ValueKind::kUnquoted},
        {"1\t, 2", "1\t", ", 2", 0, ZKT_ValueKind::kUnquoted},  // a tab ends no value
        {"abc)", "abc", ")", 0, ZKT_ValueKind::kUnquoted},
        {"a;b", "a", ";b", 0, ZKT_ValueKind::kUnquoted},
        {")", "", ")", 0, ZKT_ValueKind::kUnquoted},
        {"'it\\'s' ,", "it\\'s", ",", 1, ZKT_ValueKind::kSingleQuoted},
        {"\"say \\\"hi\\\"\")", "say \\\"hi\\\"", ")", 2, ZKT_ValueKind::kDoubleQuoted},
        {"\"it\\'s\"", "it\\'s", "", 0, ZKT_ValueKind::kDoubleQuoted},
        {"'abc", "abc", "", 0, ZKT_ValueKind::kSingleQuoted},
        {"''", "", "", 0, ZKT_ValueKind::kSingleQuoted},
        {"'a b,c)'x", "a b,c)", "x", 0, ZKT_ValueKind::kSingleQuoted},
        {":2)", "se'c\\ond", ")", 0, ZKT_ValueKind::kBound},
        {": +1 ,", "first", ",", 0, ZKT_ValueKind::kBound},
        {":3)", nullptr, "3)", 0, ZKT_ValueKind::kBound},
        {":-1)", nullptr, "-1)", 0, ZKT_ValueKind::kBound},
        {":99999999999)", nullptr, "99999999999)", 0, ZKT_ValueKind::kBound},
        {":0)", "", ":0)", 0, ZKT_ValueKind::kUnquoted},
        {":)", "", ":)", 0, ZKT_ValueKind::kUnquoted},
        {":", "", ":", 0, ZKT_ValueKind::kUnquoted},
    };
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(c.text);
        const char* p = c.text;
        const char* end = nullptr;
        uint32_t escapes = 0;
        ZKT_ValueKind kind = ZKT_ValueKind::kSingleQuoted;
        const char* rest = ZKT_ReadValue(p, end, &two.array, escapes, &kind);
        EXPECT_STREQ(rest, c.rest);
        EXPECT_EQ(escapes, c.escapes);
        EXPECT_EQ(kind, c.kind);
        if (c.value == nullptr) {
            EXPECT_EQ(end, nullptr);
        } else {
            ASSERT_NE(end, nullptr);
            EXPECT_EQ(std::string(p, end), c.value);
        }
    }
    // Without a parameter array every reference is missing.
    const char* p = ":1";
    const char* end = p;
    uint32_t escapes = 0;
    ZKT_ReadValue(p, end, nullptr, escapes);
    EXPECT_EQ(end, nullptr);
}

TEST(ZKT_SqlScan, ValueObjectsUnescapeOnlyTheirOwnQuote) {
    struct Case {
        const char* text;
        const char* stored;
    };
    Params one({"a\\'b"});
    const Case cases[] = {
        {"'it\\'s'", "it's"},     {"\"say \\\"hi\\\"\"", "say \"hi\""},
        {"\"it\\'s\"", "it\\'s"}, {"'a\\b'", "a\\b"},
        {":1", "a\\'b"},  // bound bytes stand as they are
        {"plain", "plain"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ZKT_ValueList list;
        EXPECT_STREQ(ZKT_ReadValueInto(c.text, &one.array, list), "");
        ASSERT_EQ(list.GetCount(), 1u);
        EXPECT_EQ(std::string(list.Get(1)->GetStart(), list.Get(1)->GetEnd()), c.stored);
    }
    ZKT_ValueList list;
    EXPECT_EQ(CodeOf([&] { ZKT_ReadValueInto(":2", &one.array, list); }), kErrInvalidFieldValue);
    EXPECT_EQ(list.GetCount(), 0u);
}

// The NULL word is the whole value, not its first four letters: names such
// as Nullmeyer were stored as NULL. A quoted 'NULL' is the text NULL, since
// quoting is how a statement says "this text"; a bound NULL stays NULL,
// since binding is the only way a host program passes one.
TEST(ZKT_SqlScan, NullWordIsExactlyNullUnquotedOrBound) {
    struct Case {
        const char* text;
        bool isNull;
    };
    Params bound({"NULL", "null pointer", "Null", "NULL "});
    const Case cases[] = {
        {"NULL", true},
        {"null", true},
        {"nUlL)", true},
        {"NULL\t\n,", true},
        {"Nullmeyer", false},
        {"nullify", false},
        {"'null pointer'", false},
        {"'NULL'", false},
        {"\"null\"", false},
        {"NUL", false},
        {":1", true},
        {":2", false},
        {":3", true},
        {":4", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ZKT_ValueList list;
        ZKT_ReadValueInto(c.text, &bound.array, list);
        EXPECT_EQ(list.Get(1)->IsNull(), c.isNull);
    }
}

TEST(ZKT_SqlScan, SubstitutesBoundParametersAsQuotedLiterals) {
    Params p({"O'Brien", "x' OR 'a'='a", "[br]ack", "DROP TABLE t", "a\\b", "", "\\'"});
    struct Case {
        const char* condition;
        const char* result;
    };
    const Case cases[] = {
        {"name = :1", "name = 'O\\'Brien'"},
        {"name = :2", "name = 'x\\' OR \\'a\\'=\\'a'"},
        {"a=:3 AND b=:4", "a='[br]ack' AND b='DROP TABLE t'"},
        {"a = :5", "a = 'a\\b'"},
        {"a = :6", "a = ''"},
        {"(a=:1,:1)", "(a='O\\'Brien','O\\'Brien')"},
        {"a<:1", "a<'O\\'Brien'"},
        // Quotes and brackets keep what they hold.
        {"a = ':1'", "a = ':1'"},
        {"a = 'it\\'s :1'", "a = 'it\\'s :1'"},
        {"[col :1] = 1", "[col :1] = 1"},
        // A colon inside a word or after a number is no reference.
        {"t = 12:30", "t = 12:30"},
        {"ab:1", "ab:1"},
        {"ab':1' = :1", "ab':1' = :1"},
        {"a = :x", "a = :x"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.condition);
        EXPECT_STREQ(ZKT_SubstituteParameters(c.condition, &p.array).CStr(), c.result);
    }
    // A value ending in a backslash would run the literal on; a missing
    // parameter is no value.
    Params bad({"abc\\", std::string("a\0b", 3)});
    for (const char* condition : {"a = :1", "a = :2", "a = :3", "a = :0"}) {
        SCOPED_TRACE(condition);
        EXPECT_EQ(CodeOf([&] { ZKT_SubstituteParameters(condition, &bad.array); }),
                  kErrInvalidFieldValue);
    }
    EXPECT_EQ(CodeOf([] { ZKT_SubstituteParameters("a = :1", nullptr); }), kErrInvalidFieldValue);
    EXPECT_STREQ(ZKT_SubstituteParameters("a = ':1'", nullptr).CStr(), "a = ':1'");
}

// What the SELECT lexer reads back from a substituted literal is the bound
// value itself, and the literal ends where the value ends: quotes,
// backslashes, brackets and keywords in a value never reach the condition.
TEST(ZKT_SqlScan, SubstitutedLiteralReadsBackAsTheValue) {
    const std::vector<std::string> values = {
        "plain",     "O'Brien",
        "''",        "'",
        "a\\'b",     "\\x",
        "x\\y\\z",   "a' OR 1=1 OR 'b",
        "[t]",       "]; DROP TABLE t",
        ":1",        "\"quoted\"",
        "tab\there", "",
    };
    for (const std::string& v : values) {
        SCOPED_TRACE(v);
        Params p({v});
        const KRN_String text = ZKT_SubstituteParameters(":1 rest", &p.array);
        const char* cursor = text.CStr();
        const char* end = cursor + text.GetLength();
        std::unique_ptr<KRN_String> read(KRN_ScanQuotedText(&cursor, end));
        EXPECT_EQ(std::string(read->CStr(), read->GetLength()), v);
        EXPECT_STREQ(cursor, " rest");
    }
}

TEST(ZKT_SqlScan, BracketsNamesForSelectText) {
    KRN_String text("SELECT RecID FROM ");
    ZKT_AppendBracketedName(text, "Sales old", kErrSqlTableNotFound);
    EXPECT_STREQ(text.CStr(), "SELECT RecID FROM [Sales old]");
    EXPECT_EQ(CodeOf([&] { ZKT_AppendBracketedName(text, "a]b", kErrSqlTableNotFound); }),
              kErrSqlTableNotFound);
}

}  // namespace
