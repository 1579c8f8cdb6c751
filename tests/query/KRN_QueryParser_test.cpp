// The per-field search strings: one table of (search string, field) → the
// records a model finds, no set, or the error raised, over a seeded
// indexed table whose String field runs in ASCII and in German; every row
// also checks that the field's query text is gone afterwards.
#include "query/KRN_QueryParser.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <regex>
#include <string>

#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "tests/kernel/KRN_DataFileTestSupport.h"
#include "tests/support/TestLocale.h"
#include "tests/tables/SearchTableModel.h"

namespace {

using search_test::Predicate;
using search_test::Records;
using search_test::Row;

// Runs search strings through a field's Find and compares the records found with those a plain C++
// predicate picks from the model rows. Cases() builds the table; each entry names a field, a text
// and one of three outcomes. The fixture's Run sets the text, calls Find and checks on both the
// normal and the raising path that the text is gone. Predicates that depend on text order are made
// only once a fixture exists, because the language is a test parameter. The last test also calls
// the parser directly, without Find.
struct Language {
    const char* mName;
    const char* mLocale;  // null: none needed
};

// GoogleTest finds this overload by argument-dependent lookup when it prints the parameter;
// without it the struct would appear as raw bytes, including pointer values.
void PrintTo(const Language& l, std::ostream* os) {
    *os << l.mName;
}

// Names a field without needing a fixture, so the case table can be built before any field pointer
// is at hand; FieldOf turns the name into the fixture's field.
enum class Column { Long, Double, Const, Text, Date };

class QueryParserTest : public search_test::SearchTable,
                        public testing::WithParamInterface<Language> {
public:
    // The order of two texts in the String field's language.
    int Order(const std::string& a, const std::string& b) const { return Compare(a, b); }

protected:
    // The base class is set up first, and the locale requirement stands before Build, which
    // receives the language name. A null locale skips the requirement altogether.
    void SetUp() override {
        SearchTable::SetUp();
        if (GetParam().mLocale != nullptr) ZENDORA_REQUIRE_LOCALE(GetParam().mLocale);
        Build(GetParam().mName, 90);
    }
    // The switch covers all five columns, so the null at the end is reached just for a value
    // outside the enum. Run uses the result unchecked, so a new column needs its case here too.
    KRN_BaseField* FieldOf(Column c) const {
        switch (c) {
            case Column::Long:
                return mLong;
            case Column::Double:
                return mDouble;
            case Column::Const:
                return mConst;
            case Column::Text:
                return mText;
            case Column::Date:
                return mDate;
        }
        return nullptr;
    }
    // The field's answer to the text; the text may hold zero bytes.
    std::unique_ptr<KRN_Set> Run(Column c, const std::string& text) {
        KRN_BaseField* f = FieldOf(c);
        // The length is passed explicitly so that bytes after a zero byte reach the field. Built
        // from a plain C string, "5\0 OR 6" would already be cut to "5", and the ZeroByteEnds row
        // would prove nothing about the parser.
        f->SetQueryText(new KRN_String(text.data(), uint32_t(text.size())));
        std::unique_ptr<KRN_Set> set;
        // Find may raise, and the text must be gone then as well. The handler checks that and
        // rethrows, so the callers still see the original exception and its code.
        try {
            set.reset(f->Find());
        } catch (...) {
            EXPECT_EQ(f->GetQueryText(), nullptr) << "a raise leaves the text behind";
            throw;
        }
        EXPECT_EQ(f->GetQueryText(), nullptr);
        return set;
    }
};

// --- the oracle's pieces ---------------------------------------------------------

Predicate LongIs(bool (*p)(int32_t)) {
    // A NULL record is turned away before p is called, so p may assume a value; rows that want
    // NULL records test for them themselves. Since p is a plain function pointer, the lambdas
    // passed in cannot capture anything.
    return [p](const Row& r) { return r.mLong && p(*r.mLong); };
}
// Compares bytes, not collation order. A text shorter than the prefix does not match: "Sm" against
// "Smi" compares just the two bytes it has and comes out unequal. NULL never matches.
bool TextStarts(const Row& r, const std::string& prefix) {
    return r.mText && r.mText->compare(0, prefix.size(), prefix) == 0;
}

// NoSet means Find returns null, which differs from Set with no members: "= 1 OR = 2 AND = 3" must
// give a real but empty set.
enum class Outcome { Set, NoSet, Error };

// The outcome decides which of the last two members counts: mExpect is called for Set alone and is
// left empty otherwise, and mCode is compared for Error alone.
struct Case {
    const char* mName;
    Column mColumn;
    std::string mText;
    Outcome mOutcome;
    // Set: the model's answer, given the test for the String's order.
    std::function<Predicate(QueryParserTest&)> mExpect;
    int32_t mCode = 0;
};

// For predicates that need nothing from the fixture: the wrapper ignores its argument and returns
// the same predicate under every language.
Case Rows(const char* name, Column c, std::string text, Predicate p) {
    return {name, c, std::move(text), Outcome::Set, [p](QueryParserTest&) { return p; }};
}
// For text whose matches depend on the language. The predicate is made from the running fixture,
// whose Order supplies the comparison, so the expected records change along with the parameter.
Case Ordered(const char* name, std::string text,
             std::function<Predicate(QueryParserTest&)> expect) {
    return {name, Column::Text, std::move(text), Outcome::Set, std::move(expect)};
}
Case NoSet(const char* name, Column c, std::string text) {
    return {name, c, std::move(text), Outcome::NoSet, {}};
}
Case Fails(const char* name, Column c, std::string text, int32_t code) {
    return {name, c, std::move(text), Outcome::Error, {}, code};
}

std::vector<Case> Cases() {
    // Packs a month and day of the model's own year, so the date rows need no year of their own;
    // the search strings spell the year out and must agree with kDateYear.
    const auto date = [](uint32_t m, uint32_t d) {
        return KRN_PackDate(search_test::kDateYear, m, d);
    };
    // Joins are evaluated strictly left to right. "1 OR 2 AND >= 2" first unites {1, 2}, then
    // keeps what is at least 2, leaving 2; if AND bound tighter, 1 would stay as well. Likewise "=
    // 1 OR = 2 AND = 3" intersects {1, 2} with {3} and leaves nothing.
    return {
        // --- no condition at all -------------------------------------------------
        NoSet("Empty", Column::Long, ""),
        NoSet("Blanks", Column::Long, "  \t "),
        NoSet("ZeroByteFirst", Column::Long, std::string("\0 5", 3)),

        // --- values and comparisons on a Long ---------------------------------
        Rows("BareValue", Column::Long, "10", LongIs([](int32_t v) { return v == 10; })),
        Rows("Negative", Column::Long, "-3", LongIs([](int32_t v) { return v == -3; })),
        Rows("Equal", Column::Long, "= 10", LongIs([](int32_t v) { return v == 10; })),
        Rows("QuotedValue", Column::Long, "'7'", LongIs([](int32_t v) { return v == 7; })),
        Rows("RangeWithAnd", Column::Long, "> 5 AND < 10",
             LongIs([](int32_t v) { return v > 5 && v < 10; })),
        Rows("RangeWithoutAnd", Column::Long, ">= 5 <= 10",
             LongIs([](int32_t v) { return v >= 5 && v <= 10; })),
        Rows("RangeTight", Column::Long, ">5 and<=10",
             LongIs([](int32_t v) { return v > 5 && v <= 10; })),
        Rows("TwoConditionsIntersected", Column::Long, "< 10 AND > 5",
             LongIs([](int32_t v) { return v > 5 && v < 10; })),
        Rows("OpenRangesUnited", Column::Long, "> 5 OR < 2",
             LongIs([](int32_t v) { return v > 5 || v < 2; })),
        Rows("NoPrecedence", Column::Long, "= 1 OR = 2 AND = 3", [](const Row&) { return false; }),
        Rows("LeftToRight", Column::Long, "1 OR 2 AND >= 2",
             LongIs([](int32_t v) { return v == 2; })),
        Rows("IgnoredValueAfterLowEnd", Column::Long, "> 5 7",
             LongIs([](int32_t v) { return v > 5; })),
        Rows("ValueUnion", Column::Long, "5 OR NULL",
             [](const Row& r) { return !r.mLong || *r.mLong == 5; }),
        Rows("TrailingAndKeepsTheCondition", Column::Long, "5 AND",
             LongIs([](int32_t v) { return v == 5; })),
        // The search string ends at its first zero byte.
        Rows("ZeroByteEnds", Column::Long, std::string("5\0 OR 6", 7),
             LongIs([](int32_t v) { return v == 5; })),

        // --- NULL and NOT ------------------------------------------------------
        Rows("Null", Column::Long, "NULL", [](const Row& r) { return !r.mLong; }),
        Rows("EqualNull", Column::Long, "= null", [](const Row& r) { return !r.mLong; }),
        Rows("NotNull", Column::Long, "Not Null", [](const Row& r) { return r.mLong.has_value(); }),
        // NULL records are not equal to 5: NOT 5 keeps them.
        Rows("NotValue", Column::Long, "NOT 5",
             [](const Row& r) { return !r.mLong || *r.mLong != 5; }),
        Rows("NotValueJoined", Column::Long, "NOT 5 AND NOT NULL",
             LongIs([](int32_t v) { return v != 5; })),
        Rows("NotWhatEveryRecordHolds", Column::Const, "NOT 5", [](const Row&) { return false; }),
        Rows("EveryRecordHoldsIt", Column::Const, "5", [](const Row&) { return true; }),

        // --- other types -------------------------------------------------------
        Rows("DoubleRange", Column::Double, "> 2.5 AND <= 7",
             [](const Row& r) { return r.mDouble > 2.5 && r.mDouble <= 7; }),
        Rows("DoubleValue", Column::Double, "0.5", [](const Row& r) { return r.mDouble == 0.5; }),
        Rows("DateRange", Column::Date, ">= 2021-02-01 AND < 2021-03-01",
             [date](const Row& r) {
                 // The optional is tested before it is read, so NULL dates drop out. The upper end
                 // is exclusive: the last of February matches, the first of March does not.
                 return r.mDate && *r.mDate >= date(2, 1) && *r.mDate < date(3, 1);
             }),
        Rows("DateValueOrNull", Column::Date, "2021-01-15 OR NULL",
             [date](const Row& r) { return !r.mDate || *r.mDate == date(1, 15); }),

        // --- text: prefixes, exact matches, patterns, quotes -------------------
        Rows("BareWordIsPrefix", Column::Text, "Smi",
             [](const Row& r) { return TextStarts(r, "Smi"); }),
        Rows("QuotedWordIsPrefix", Column::Text, "'Smi'",
             [](const Row& r) { return TextStarts(r, "Smi"); }),
        Rows("UnclosedQuoteKeepsItsLastByte", Column::Text, "'Smi",
             [](const Row& r) { return TextStarts(r, "Smi"); }),
        Rows("PrefixIsByteWise", Column::Text, "smi",
             [](const Row& r) { return TextStarts(r, "smi"); }),
        Rows("PrefixUnion", Column::Text, "Smi OR Jo",
             [](const Row& r) { return TextStarts(r, "Smi") || TextStarts(r, "Jo"); }),
        Rows("UmlautPrefix", Column::Text, "Äpf",
             [](const Row& r) { return TextStarts(r, "Äpf"); }),
        Ordered("EqualIsExact", "= Smi",
                [](QueryParserTest& t) {
                    // Equality is asked of the language's comparison, not of the bytes. The
                    // reference to the fixture is kept in the predicate, which must therefore not
                    // outlive the test.
                    return [&t](const Row& r) { return r.mText && t.Order(*r.mText, "Smi") == 0; };
                }),
        Ordered("QuotedKeywordIsAValue", "= 'and'",
                [](QueryParserTest& t) {
                    // The quotes make the difference here: the same word without them, in the
                    // EqualKeyword row, is read as a keyword and raises kErrNeedValue.
                    return [&t](const Row& r) { return r.mText && t.Order(*r.mText, "and") == 0; };
                }),
        Ordered("QuotedDelimitersAndQuote", "= 'O\\'Brien' OR = 'a, b'",
                [](QueryParserTest& t) {
                    // The C++ literal's doubled backslash puts \' into the search string, which
                    // stands for a quote inside the quoted value. The comma in the second value is
                    // also protected by quotes; outside them it would end the text.
                    return [&t](const Row& r) {
                        return r.mText && (t.Order(*r.mText, "O'Brien") == 0 ||
                                           t.Order(*r.mText, "a, b") == 0);
                    };
                }),
        // The same range selects other records under another collation.
        Ordered("RangeInTheLanguagesOrder", ">= a AND < n",
                [](QueryParserTest& t) {
                    return [&t](const Row& r) {
                        // The lower end is inclusive and the upper one exclusive, both judged by
                        // the same collation.
                        return r.mText && t.Order(*r.mText, "a") >= 0 && t.Order(*r.mText, "n") < 0;
                    };
                }),
        Ordered("NotExactKeepsNull", "NOT Smith",
                [](QueryParserTest& t) {
                    // After NOT the word is compared whole, although a bare word alone is a
                    // prefix. "Smithson" therefore stays in the result, as do NULL records.
                    return
                        [&t](const Row& r) { return !r.mText || t.Order(*r.mText, "Smith") != 0; };
                }),
        Rows("PatternCaseCounts", Column::Text, "== ^S.*h$",
             [](const Row& r) {
                 // regex_search accepts a match anywhere in the text, so the anchors in the
                 // pattern do the limiting: "Smith" matches, while "smith" fails on its first
                 // letter.
                 return r.mText && std::regex_search(*r.mText, std::regex("^S.*h$"));
             }),
        Rows("PatternJoined", Column::Text, "== er OR NULL",
             [](const Row& r) { return !r.mText || r.mText->find("er") != std::string::npos; }),
        Rows("TextNull", Column::Text, "= NULL", [](const Row& r) { return !r.mText; }),

        // --- patterns on a field that holds no text ----------------------------
        NoSet("PatternOnLong", Column::Long, "== ^1"),
        // Joining a condition its field cannot answer would pass off the
        // other side alone (or nothing) as the answer: an error instead.
        Fails("PatternOnLongJoined", Column::Long, "== ^1 AND 5", kErrWrongExpression),
        Fails("JoinedToPatternOnLong", Column::Long, "5 OR == 1", kErrWrongExpression),

        // --- errors --------------------------------------------------------------
        Fails("AndFirst", Column::Long, "AND 5", kErrNeedLeftBound),
        Fails("AndAfterLowEndNotAnUpperEnd", Column::Long, "> 5 AND = 7", kErrNeedRightBound),
        Fails("AndAfterLowEndAtTheEnd", Column::Long, "> 5 AND", kErrNeedRightBound),
        Fails("GreaterAlone", Column::Long, ">", kErrNeedValue),
        Fails("LessThenKeyword", Column::Long, "<= OR 5", kErrNeedValue),
        Fails("NotAlone", Column::Long, "NOT", kErrNeedValue),
        Fails("NotThenComparison", Column::Long, "NOT > 5", kErrNeedValue),
        Fails("EqualAlone", Column::Long, "=", kErrNeedValue),
        Fails("PatternAlone", Column::Text, "==", kErrNeedValue),
        Fails("EqualKeyword", Column::Text, "= and", kErrNeedValue),
        // ',', '(' and ')' outside quotes end the text, so a host's
        // "Smith, J" still finds Smith: what follows them is not read.
        Rows("CommaEndsTheText", Column::Text, "a, b",
             [](const Row& r) { return TextStarts(r, "a"); }),
        Rows("CommaAfterName", Column::Text, "Smi, J",
             [](const Row& r) { return TextStarts(r, "Smi"); }),
        Rows("CommaEndsAJoin", Column::Text, "Smi OR Jo, x OR NULL",
             [](const Row& r) { return TextStarts(r, "Smi") || TextStarts(r, "Jo"); }),
        Rows("CloseAfterValue", Column::Long, "5)", LongIs([](int32_t v) { return v == 5; })),
        NoSet("ParenthesisFirst", Column::Long, "(5)"),
        Fails("CommaAfterNot", Column::Long, "NOT ,5", kErrNeedValue),
        Fails("CommaAfterComparison", Column::Long, "> ,5", kErrNeedValue),
    };
}

// The cases share one fixture and its fields, so each relies on Run leaving no query text for the
// next. The trace names the case in any failure.
TEST_P(QueryParserTest, SearchStringsAgainstTheModel) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(testing::Message() << c.mName << ": \"" << c.mText << '"');
        switch (c.mOutcome) {
            case Outcome::Set: {
                std::unique_ptr<KRN_Set> set = Run(c.mColumn, c.mText);
                // A null result must stop the test here, since the next statement casts the
                // pointer and reads the set's members.
                ASSERT_NE(set, nullptr);
                // The cast relies on Find having returned a bit set. release() gives the pointer
                // up, so the unique_ptr does not delete the set afterwards.
                EXPECT_EQ(field_test::Members(static_cast<KRN_BitSet*>(set.release())),
                          Expected(c.mExpect(*this)));
                break;
            }
            case Outcome::NoSet:
                EXPECT_EQ(Run(c.mColumn, c.mText), nullptr);
                break;
            case Outcome::Error:
                // The lambda lets CodeOf make the call itself and obtain the code of the exception
                // that Run rethrows.
                EXPECT_EQ(datafile_test::CodeOf([&] { Run(c.mColumn, c.mText); }), c.mCode);
                break;
        }
    }
}

// The errors are the parser family's, so a caller can tell a bad search
// string from a failing file.
TEST_P(QueryParserTest, ErrorsAreParserErrors) {
    // Between them these strings cover the four codes the table expects: missing left bound,
    // missing right bound, missing value and wrong expression.
    for (const char* text : {"AND 5", "> 5 AND = 7", ">", "NOT ,5", "== 1 OR 5"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(Run(Column::Long, text), xKRN_ParserError);
    }
}

TEST_P(QueryParserTest, FindConsumesTheText) {
    mLong->SetQueryText(new KRN_String("5"));
    std::unique_ptr<KRN_Set> first(mLong->Find());
    EXPECT_NE(first, nullptr);
    // No text is set between the two calls, so the second Find has no condition left and returns
    // null, just as for an empty search string.
    EXPECT_EQ(mLong->Find(), nullptr);
    // The parser alone reads the text as it stands and leaves it.
    mLong->SetQueryText(new KRN_String("= 5"));
    KRN_QueryParser parser(mLong);
    std::unique_ptr<KRN_BitSet> set(parser.Parse());
    ASSERT_NE(set, nullptr);
    EXPECT_NE(mLong->GetQueryText(), nullptr);
    // Parse left the text in place, so it is cleared by hand; otherwise the field would still
    // carry the condition "= 5".
    mLong->SetQueryText(nullptr);
}

// ASCII names no locale, so it makes no demand on the host. Each mName also becomes a test name
// suffix, so it must be unique and free of blanks and punctuation.
const Language kLanguages[] = {{"ASCII", nullptr}, {"German", "de_DE.UTF-8"}};

// The three tests run once per language, six in all.
INSTANTIATE_TEST_SUITE_P(Languages, QueryParserTest, testing::ValuesIn(kLanguages),
                         [](const auto& info) { return std::string(info.param.mName); });

}  // namespace
