// The regular-expression formula: matching with and without case, bytes
// above 0x7F never folded, compile errors and searches the engine gives up
// on raised as 616, and the pattern search over a table's text field through
// KRN_UseFormula against a brute-force oracle, with empty and NULL values in
// both reference and read-whole mode.
#include "query/KRN_RegExprFormula.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "kernel/KRN_BitSet.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_String.h"
#include "query/KRN_FormulaTask.h"
#include "regex/RX_Matcher.h"
#include "tests/fields/FieldTableTestSupport.h"
#include "tests/query/KRN_FormulaTestSupport.h"

namespace {

using formula_test::WholeTextUseFormula;
using formula_test::ZeroTextField;

bool Matches(const char* pattern, bool caseSensitive, const char* text, bool isNull = false) {
    KRN_BitSet result(4);
    KRN_RegExprFormula formula(&result, pattern, caseSensitive, nullptr);
    const bool hit = formula.Check(2, text, isNull);
    EXPECT_EQ(result.Contains(2), hit);
    return hit;
}

TEST(KRN_RegExprFormula, CaseAndEmptyTexts) {
    struct Row {
        const char* pattern;
        bool caseSensitive;
        const char* text;
        bool isNull;
        bool hit;
    };
    const Row rows[] = {
        {"abc", false, "xABCx", false, true},
        {"abc", true, "xABCx", false, false},
        {"ABC", false, "xabcx", false, true},
        {"a.c", true, "zzabc", false, true},
        // Letters above 0x7F are never folded, whatever the language.
        {"\xE4", false, "\xC4", false, false},
        {"\xE4", false, "x\xE4", false, true},
        // An empty text is searched; a NULL value never matches.
        {"^$", true, "", false, true},
        {"^$", true, "a", false, false},
        {"", true, "", true, false},
        {"a", true, nullptr, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.pattern << " / " << (row.text ? row.text : "none"));
        EXPECT_EQ(Matches(row.pattern, row.caseSensitive, row.text, row.isNull), row.hit);
    }
}

TEST(KRN_RegExprFormula, CaseTableMapsOnlyAsciiLetters) {
    KRN_RegExprFormula::BuildTranslateTable();
    for (uint32_t c = 0; c < 256; ++c) {
        const uint32_t want = c >= 'a' && c <= 'z' ? c - 32 : c;
        EXPECT_EQ(KRN_CaseTable[c], want) << c;
    }
}

TEST(KRN_RegExprFormula, RecordsOutsideTheSetMatchButAreNotMarked) {
    KRN_BitSet result(3);
    KRN_RegExprFormula formula(&result, "a", true, nullptr);
    EXPECT_TRUE(formula.Check(4, "a", false));
    EXPECT_TRUE(formula.Check(0, "a", false));
    EXPECT_EQ(result.CountSet(), 0u);
}

TEST(KRN_RegExprFormula, APatternThatDoesNotCompileRaisesWrongExpression) {
    KRN_BitSet result(3);
    // No search runs with a program the compiler left half made.
    for (const char* pattern : {"a(", "a)", "[a", "a{3,2}"}) {
        SCOPED_TRACE(pattern);
        try {
            KRN_RegExprFormula formula(&result, pattern, true, nullptr);
            ADD_FAILURE() << "compiled";
        } catch (const xKRN_Exception& e) {
            EXPECT_EQ(e.GetCode(), kErrWrongExpression);
            KRN_String text;
            e.GetErrorText(&text);
            // The table's text, then what the compiler said.
            EXPECT_EQ(std::string(text.CStr()).rfind("Wrong expression: ", 0), 0u) << text.CStr();
            EXPECT_GT(text.GetLength(), std::string("Wrong expression: ").size());
        }
    }
}

TEST(KRN_RegExprFormula, ASearchTheEngineGivesUpOnRaisesInsteadOfMissing) {
    KRN_BitSet result(3);
    KRN_RegExprFormula formula(&result, "\\A(?:a|b)*c", true, nullptr);
    std::string text;
    for (int i = 0; i < 5000; ++i) text += "ab";
    EXPECT_FALSE(formula.Check(1, text.c_str(), false));
    RX_SetStepBudget(1000, 0);
    try {
        formula.Check(1, text.c_str(), false);
        ADD_FAILURE() << "the search was answered";
    } catch (const xKRN_Exception& e) {
        EXPECT_EQ(e.GetCode(), kErrWrongExpression);
    }
    RX_SetStepBudget(0, 0);
    EXPECT_EQ(result.CountSet(), 0u);
}

// Texts over a table: a text field (or one of type Text, read whole) with
// empty and NULL values, searched through the task.
class PatternSearch : public field_test::FieldTableTest,
                      public ::testing::WithParamInterface<uint8_t> {
protected:
    void MakeTexts(KRN_FieldType type) {
        MakeDataBase(GetParam());
        mField = Attach(new ZeroTextField("t", type));
        OpenTable();
        std::mt19937 rng(20);
        const char* const words[] = {"ab", "AB", "abc", "xyz", "Bar", "foo", "a b", "zab"};
        for (uint32_t r = 1; r <= 300; ++r) {
            std::string text;
            const uint32_t kind = rng() % 10;
            if (kind == 0) {
                mTexts.push_back(std::nullopt);
                mField->Put(nullptr);
            } else {
                if (kind > 1) {
                    for (uint32_t w = rng() % 4; w > 0; --w) text += words[rng() % 8];
                }
                mTexts.push_back(text);
                mField->Put(text.c_str());
            }
            mTable->AddRecord(false);
        }
    }
    std::vector<uint32_t> Search(const char* pattern, bool caseSensitive, bool readWhole,
                                 int* wholeReads = nullptr) {
        auto* result = mTable->MakeEmptySet();
        auto* formula = new KRN_RegExprFormula(result, pattern, caseSensitive, nullptr);
        auto* task = new WholeTextUseFormula(mField, formula, mTable->GetRecords(), true, nullptr,
                                             readWhole);
        int reads = 0;
        {
            std::unique_ptr<WholeTextUseFormula> owner(task);
            task->Run();
            reads = task->mWholeReads;
        }
        if (wholeReads) *wholeReads = reads;
        return field_test::Members(result);
    }
    // Records whose text holds the literal; "" with anchors for empty text.
    std::vector<uint32_t> Oracle(const std::string& literal, bool caseSensitive, bool emptyOnly) {
        auto fold = [&](std::string s) {
            if (!caseSensitive)
                for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
            return s;
        };
        std::vector<uint32_t> out;
        for (uint32_t r = 1; r <= mTexts.size(); ++r) {
            const auto& t = mTexts[r - 1];
            if (!t) continue;
            if (emptyOnly ? t->empty() : fold(*t).find(fold(literal)) != std::string::npos)
                out.push_back(r);
        }
        return out;
    }

    ZeroTextField* mField = nullptr;
    std::vector<std::optional<std::string>> mTexts;
};

TEST_P(PatternSearch, EqualsTheOracleForTextsAndWholeValues) {
    struct Row {
        KRN_FieldType type;
        bool readWhole;
    };
    // The String row passes its value buffer; the Text row reads each value
    // whole. Empty values are passed in both, NULL values in neither.
    const Row kinds[] = {{kFieldTypeString, true}, {kFieldTypeText, true}};
    for (const Row& kind : kinds) {
        SCOPED_TRACE(int(kind.type));
        CloseAll();
        mTexts.clear();
        MakeTexts(kind.type);
        for (bool caseSensitive : {true, false}) {
            SCOPED_TRACE(caseSensitive);
            for (const char* literal : {"ab", "AB", "a b", "Bar", "q"})
                EXPECT_EQ(Search(literal, caseSensitive, kind.readWhole),
                          Oracle(literal, caseSensitive, false))
                    << literal;
            EXPECT_EQ(Search("^$", caseSensitive, kind.readWhole), Oracle("", true, true));
        }
    }
}

TEST_P(PatternSearch, ReadWholeModePassesEmptyValuesButNeverNulls) {
    // Empty Text values are handed over like any other, so "^$" finds them
    // as it finds empty strings; NULL values are not handed over at all.
    MakeDataBase(GetParam());
    mField = Attach(new ZeroTextField("t", kFieldTypeText));
    OpenTable();
    const char* const texts[] = {"abc", "", nullptr, ""};
    for (const char* text : texts) {
        mField->Put(text);
        mTable->AddRecord(false);
    }
    int reads = 0;
    EXPECT_EQ(Search("^$", true, true, &reads), (std::vector<uint32_t>{2, 4}));
    EXPECT_EQ(reads, 3);
    // Reference mode hands over the value buffer (the stored reference of a
    // real Text field) with its NULL flag: no whole value is read.
    EXPECT_EQ(Search("^$", true, false, &reads), (std::vector<uint32_t>{2, 4}));
    EXPECT_EQ(reads, 0);
}

TEST_P(PatternSearch, WholeValuesAreRefusedUntilTheBLOBFamilyReadsThem) {
    MakeDataBase(GetParam());
    mField = Attach(new ZeroTextField("t", kFieldTypeText));
    OpenTable();
    mField->Put("a");
    mTable->AddRecord(false);
    auto* result = mTable->MakeEmptySet();
    std::unique_ptr<KRN_BitSet> owner(result);
    KRN_UseFormula task(mField, new KRN_RegExprFormula(result, "a", true, nullptr),
                        mTable->GetRecords(), true, nullptr, true);
    try {
        task.Run();
        ADD_FAILURE() << "no refusal";
    } catch (const xKRN_Exception& e) {
        EXPECT_EQ(e.GetCode(), kErrAssertionFail);
    }
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, PatternSearch, ::testing::ValuesIn(field_test::kByteOrders),
                         [](const auto& info) { return field_test::ByteOrderName(info.param); });

}  // namespace
