// The indexed table's searches over its fields: WHERE trees built by hand
// and at random against a brute-force oracle over about 2,000 seeded
// records (every comparison kind, AND, OR, negated leaves and nodes, join
// placeholders), the tree errors, and the search by the fields' query
// texts, run twice to show that no query text is left over.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "fields/SQL_Condition.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "tests/kernel/KRN_DataFileTestSupport.h"
#include "tests/tables/ConditionTreeSupport.h"
#include "tests/tables/SearchTableModel.h"

namespace {

using datafile_test::CodeOf;
using field_test::Members;
using search_test::Records;
using search_test::Row;

using condition_tree::Join;
using condition_tree::Leaf;
using condition_tree::Negated;
using condition_tree::Node;
Node Placeholder() {
    auto node = std::make_unique<SQL_Condition>();
    node->mOp = kSqlOpJoin;
    return node;
}

class IndexedTableSearch : public search_test::SearchTable {
protected:
    void SetUp() override {
        SearchTable::SetUp();
        Build(kKRN_ASCIILanguage, kRecords);
    }
    static constexpr uint32_t kRecords = 2000;

    // --- the oracle ------------------------------------------------------------
    // A field's value in a row: a number, a text, or none for NULL.
    struct Value {
        std::optional<double> mNumber;
        std::optional<std::string> mText;
        bool IsNull() const { return !mNumber && !mText; }
    };
    Value ValueOf(const KRN_BaseField* f, const Row& row) const {
        if (f == mLong) return {row.mLong ? std::optional<double>(*row.mLong) : std::nullopt, {}};
        if (f == mDouble) return {row.mDouble, {}};
        if (f == mConst) return {double(search_test::kConst), {}};
        if (f == mDate) return {row.mDate ? std::optional<double>(*row.mDate) : std::nullopt, {}};
        return {{}, row.mText};
    }
    // The value text of a leaf in the field's terms.
    double NumberOf(const KRN_BaseField* f, const std::string& text) const {
        if (f == mDate) {
            uint32_t m = 0, d = 0;
            std::sscanf(text.c_str(), "%*d-%u-%u", &m, &d);
            return KRN_PackDate(search_test::kDateYear, m, d);
        }
        return std::stod(text);
    }
    // <0, 0, >0 as the row's value sorts before, with or after the text.
    int Order(const KRN_BaseField* f, const Value& v, const std::string& text) const {
        if (v.mText) return Compare(*v.mText, text);
        const double n = NumberOf(f, text);
        return *v.mNumber < n ? -1 : *v.mNumber > n ? 1 : 0;
    }
    // One compiled pattern per text and case flag, for every row.
    const std::regex& PatternOf(const std::string& text, bool caseCounts) const {
        auto& cached = mPatterns[{text, caseCounts}];
        if (!cached) {
            auto flags = std::regex::ECMAScript;
            if (!caseCounts) flags |= std::regex::icase;
            cached = std::make_unique<std::regex>(text, flags);
        }
        return *cached;
    }
    bool LeafHolds(const SQL_Condition& c, const Row& row) const {
        const Value v = ValueOf(c.mField, row);
        const std::string text = c.mValue.CStr();
        switch (c.mOp) {
            case kSqlOpIsNull:
                return v.IsNull();
            case kSqlOpIsNotNull:
                return !v.IsNull();
            case kSqlOpNotEqual:
                return v.IsNull() || Order(c.mField, v, text) != 0;
            default:
                break;
        }
        if (v.IsNull()) return false;
        switch (c.mOp) {
            case kSqlOpEqual:
                return Order(c.mField, v, text) == 0;
            case kSqlOpLess:
                return Order(c.mField, v, text) < 0;
            case kSqlOpGreater:
                return Order(c.mField, v, text) > 0;
            case kSqlOpLessEqual:
                return Order(c.mField, v, text) <= 0;
            case kSqlOpGreaterEqual:
                return Order(c.mField, v, text) >= 0;
            case kSqlOpLeft:
                return v.mText->compare(0, text.size(), text) == 0;
            case kSqlOpLike:
            case kSqlOpRegEx: {
                return std::regex_search(*v.mText, PatternOf(text, c.mNumber != 0));
            }
            default:
                ADD_FAILURE() << "no oracle for op " << int(c.mOp);
                return false;
        }
    }
    // The node's truth for the row; none where the node has no set (a join
    // placeholder, and what only holds placeholders), which drops out of
    // the AND or OR above it.
    std::optional<bool> Holds(const SQL_Condition& c, const Row& row) const {
        std::optional<bool> result;
        if (c.IsLogical()) {
            const std::optional<bool> l = Holds(*c.mLeft, row);
            const std::optional<bool> r = Holds(*c.mRight, row);
            if (!l)
                result = r;
            else if (!r)
                result = l;
            else
                result = c.mOp == kSqlOpAnd ? (*l && *r) : (*l || *r);
        } else if (c.mOp != kSqlOpJoin) {
            result = LeafHolds(c, row);
        }
        if (result && c.mNegated) result = !*result;
        return result;
    }
    void ExpectTreeAnswer(const SQL_Condition& root) {
        std::unique_ptr<KRN_BitSet> set(Table().FindByTree(&root));
        const bool hasSet = mModel.empty() || Holds(root, mModel.begin()->second).has_value();
        if (!hasSet) {
            EXPECT_EQ(set, nullptr);
            return;
        }
        ASSERT_NE(set, nullptr);
        EXPECT_EQ(Members(set.release()),
                  Expected([&](const Row& row) { return *Holds(root, row); }));
    }

    mutable std::map<std::pair<std::string, bool>, std::unique_ptr<std::regex>> mPatterns;

    // --- random trees ----------------------------------------------------------
    Node RandomLeaf(std::mt19937& random) {
        static const SQL_ConditionOp kCompare[] = {
            kSqlOpEqual,        kSqlOpLess,     kSqlOpGreater, kSqlOpLessEqual,
            kSqlOpGreaterEqual, kSqlOpNotEqual, kSqlOpIsNull,  kSqlOpIsNotNull};
        static const SQL_ConditionOp kText[] = {kSqlOpLike, kSqlOpRegEx, kSqlOpLeft};
        static const char* const kPatterns[] = {"^S", "er$", "o", "^[A-Z]", "^a.*e"};
        static const char* const kPrefixes[] = {"S", "Smi", "Jo", "a", "\xC3", "Z"};
        char text[32];
        Node leaf;
        switch (random() % 5) {
            case 0:
                std::snprintf(text, sizeof text, "%d", int(random() % 23) - 6);
                leaf = Leaf(kCompare[random() % 8], mLong, text);
                break;
            case 1:
                std::snprintf(text, sizeof text, "%.1f", double(random() % 22) * 0.5);
                leaf = Leaf(kCompare[random() % 6], mDouble, text);
                break;
            case 2: {
                const std::string date = search_test::DateText(1 + random() % 3, 1 + random() % 28);
                leaf = Leaf(kCompare[random() % 8], mDate, date.c_str());
                break;
            }
            default: {
                const uint32_t kind = random() % 11;
                if (kind < 8) {
                    const char* value =
                        random() % 2
                            ? search_test::kTexts[random() % std::size(search_test::kTexts)]
                            : kPrefixes[random() % std::size(kPrefixes)];
                    leaf = Leaf(kCompare[kind], mText, value);
                    break;
                }
                const SQL_ConditionOp op = kText[kind - 8];
                const char* value = op == kSqlOpLeft ? kPrefixes[random() % std::size(kPrefixes)]
                                                     : kPatterns[random() % std::size(kPatterns)];
                leaf = Leaf(op, mText, value, op == kSqlOpLeft ? 0 : int32_t(random() % 2));
                break;
            }
        }
        if (random() % 4 == 0) leaf->mNegated = 1;
        return leaf;
    }
    Node RandomTree(std::mt19937& random, int depth) {
        if (depth == 0 || random() % 3 == 0)
            return random() % 16 == 0 ? Placeholder() : RandomLeaf(random);
        Node node = Join(random() % 2 ? kSqlOpAnd : kSqlOpOr, RandomTree(random, depth - 1),
                         RandomTree(random, depth - 1));
        if (random() % 8 == 0) node->mNegated = 1;
        return node;
    }
};

TEST_F(IndexedTableSearch, RandomTreesEqualTheOracle) {
    std::mt19937 random(4204);
    for (int i = 0; i < 300; ++i) {
        Node tree = RandomTree(random, 4);
        SCOPED_TRACE(testing::Message() << "tree " << i);
        ExpectTreeAnswer(*tree);
        if (HasFailure()) break;
    }
}

// An AND whose one side holds few records searches the other side on
// those: wide ranges, negations and ORs below it, on either side, nested.
TEST_F(IndexedTableSearch, SelectiveAndsEqualTheOracle) {
    std::mt19937 random(3535);
    const auto selective = [&]() -> Node {
        char text[32];
        if (random() % 2) {
            std::snprintf(text, sizeof text, "%.1f", double(random() % 21) * 0.5);
            return Leaf(kSqlOpEqual, mDouble, text);
        }
        std::snprintf(text, sizeof text, "%d", int(random() % 21) - 5);
        return Leaf(kSqlOpEqual, mLong, text);
    };
    for (int i = 0; i < 200; ++i) {
        Node other = RandomTree(random, 3);
        Node tree = random() % 2 ? Join(kSqlOpAnd, selective(), std::move(other))
                                 : Join(kSqlOpAnd, std::move(other), selective());
        if (random() % 3 == 0) tree = Join(kSqlOpAnd, selective(), std::move(tree));
        if (random() % 5 == 0) tree->mNegated = 1;
        SCOPED_TRACE(testing::Message() << "tree " << i);
        ExpectTreeAnswer(*tree);
        if (HasFailure()) break;
    }
}

TEST_F(IndexedTableSearch, HandBuiltTrees) {
    struct Tree {
        const char* mName;
        std::function<Node()> mMake;
    };
    const Tree trees[] = {
        {"AndWithNoMatchOnOneSide",
         [&] {
             return Join(kSqlOpAnd, Leaf(kSqlOpEqual, mLong, "100"),
                         Leaf(kSqlOpEqual, mDouble, "2"));
         }},
        // Every live record but none of the deleted ones.
        {"NegatedLeaf", [&] { return Negated(Leaf(kSqlOpEqual, mLong, "3")); }},
        {"NegatedLeafEveryRecordHolds", [&] { return Negated(Leaf(kSqlOpEqual, mConst, "5")); }},
        {"NegatedIsNull", [&] { return Negated(Leaf(kSqlOpIsNull, mText, "")); }},
        // NULL records are not equal to 3: they belong to <>.
        {"NotEqualKeepsNull", [&] { return Leaf(kSqlOpNotEqual, mLong, "3"); }},
        {"NotEqualWhatEveryRecordHolds", [&] { return Leaf(kSqlOpNotEqual, mConst, "5"); }},
        {"NegatedOr",
         [&] {
             return Negated(
                 Join(kSqlOpOr, Leaf(kSqlOpLess, mLong, "0"), Leaf(kSqlOpLeft, mText, "Smi")));
         }},
        {"OrWithPlaceholder",
         [&] { return Join(kSqlOpOr, Placeholder(), Leaf(kSqlOpGreater, mLong, "7")); }},
        {"AndWithPlaceholder",
         [&] { return Join(kSqlOpAnd, Leaf(kSqlOpIsNull, mDate, ""), Placeholder()); }},
        {"PlaceholderAlone", [&] { return Placeholder(); }},
        {"NegatedPlaceholders",
         [&] { return Join(kSqlOpOr, Negated(Placeholder()), Placeholder()); }},
        {"CaseFoldedPattern", [&] { return Leaf(kSqlOpLike, mText, "^smi", 0); }},
    };
    for (const Tree& t : trees) {
        SCOPED_TRACE(t.mName);
        ExpectTreeAnswer(*t.mMake());
    }
    EXPECT_EQ(Table().FindByTree(nullptr), nullptr);
}

// A leaf its field cannot answer, or a malformed node, raises; nothing
// built before it survives (the sanitizer run sees a leak).
TEST_F(IndexedTableSearch, TreeErrors) {
    struct Bad {
        const char* mName;
        std::function<Node()> mMake;
        int32_t mCode;
    };
    const Bad bad[] = {
        {"AndWithoutRight",
         [&] {
             auto node = Join(kSqlOpAnd, Leaf(kSqlOpEqual, mLong, "1"), nullptr);
             return node;
         },
         kErrAssertionNull},
        {"OrWithoutLeft", [&] { return Join(kSqlOpOr, nullptr, Leaf(kSqlOpEqual, mLong, "1")); },
         kErrAssertionNull},
        {"LeafWithoutField", [&] { return Leaf(kSqlOpEqual, nullptr, "1"); }, kErrAssertionFail},
        // Leaving these out would widen an AND and report it as the answer.
        {"NoOperator", [&] { return Leaf(kSqlOpNone, mLong, "1"); }, kErrWrongExpression},
        {"OuterJoinWithValue", [&] { return Leaf(kSqlOpOuterLeft, mLong, "1"); },
         kErrWrongExpression},
        {"LikeOnLong", [&] { return Leaf(kSqlOpLike, mLong, "1", 1); }, kErrWrongExpression},
        {"LeftOnDouble", [&] { return Leaf(kSqlOpLeft, mDouble, "1"); }, kErrWrongExpression},
        {"NegatedUnanswerable", [&] { return Negated(Leaf(kSqlOpRegEx, mDate, "1", 1)); },
         kErrWrongExpression},
        {"UnanswerableUnderOr",
         [&] {
             return Join(kSqlOpOr, Leaf(kSqlOpGreater, mLong, "2"),
                         Join(kSqlOpAnd, Leaf(kSqlOpIsNotNull, mText, ""),
                              Leaf(kSqlOpLike, mConst, "5", 1)));
         },
         kErrWrongExpression},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.mName);
        Node tree = b.mMake();
        EXPECT_EQ(CodeOf([&] { delete Table().FindByTree(tree.get()); }), b.mCode);
    }
}

// --- the search by the fields' query texts ---------------------------------------

TEST_F(IndexedTableSearch, FieldQueriesTwiceGiveTheSameSet) {
    using search_test::Predicate;
    struct Query {
        const char* mName;
        std::vector<std::pair<KRN_BaseField*, const char*>> mTexts;
        std::optional<Predicate> mExpect;  // none: no set
    };
    const Query queries[] = {
        {"TwoFields",
         {{mLong, "> 2 AND < 9"}, {mText, "S"}},
         [](const Row& r) {
             return r.mLong && *r.mLong > 2 && *r.mLong < 9 && r.mText && (*r.mText)[0] == 'S';
         }},
        {"ThreeFieldsWithNull",
         {{mDate, "NULL OR >= 2021-03-01"}, {mText, "NOT NULL"}, {mDouble, "<= 4"}},
         [](const Row& r) {
             return (!r.mDate || *r.mDate >= KRN_PackDate(search_test::kDateYear, 3, 1)) &&
                    r.mText && r.mDouble <= 4;
         }},
        // The empty first set ends the search; the text left on the later
        // field must not reach the next search.
        {"EmptyFirst", {{mLong, "= 100"}, {mText, "Smi"}}, [](const Row&) { return false; }},
        {"NoMatch", {{mConst, "6"}}, [](const Row&) { return false; }},
        {"NoText", {}, std::nullopt},
        // A few records first: the wide conditions after them are tested
        // on those records, NULL and deleted ones among the candidates.
        {"FewThenWide",
         {{mDouble, "= 3.5"}, {mConst, "5"}, {mDate, "NULL OR >= 2021-01-02"}},
         [](const Row& r) {
             return r.mDouble == 3.5 &&
                    (!r.mDate || *r.mDate >= KRN_PackDate(search_test::kDateYear, 1, 2));
         }},
        {"FewThenEmptyOnThem",
         {{mLong, "= 7"}, {mDouble, "> 100"}, {mText, "S"}},
         [](const Row&) { return false; }},
        // A field that gives no set is left out.
        {"NoSetSkipped",
         {{mLong, "== 1"}, {mText, "Jo"}},
         [](const Row& r) { return r.mText && r.mText->rfind("Jo", 0) == 0; }},
    };
    for (const Query& q : queries) {
        SCOPED_TRACE(q.mName);
        for (int run = 0; run < 2; ++run) {
            for (const auto& [field, text] : q.mTexts) field->SetQueryText(new KRN_String(text));
            std::unique_ptr<KRN_BitSet> set(Table().FindByFieldQueries());
            for (uint16_t i = 1; i <= mTable->GetFieldCount(); ++i)
                EXPECT_EQ(mTable->GetField(i)->GetQueryText(), nullptr) << i;
            if (!q.mExpect) {
                EXPECT_EQ(set, nullptr);
                continue;
            }
            ASSERT_NE(set, nullptr);
            EXPECT_EQ(Members(set.release()), Expected(*q.mExpect));
        }
    }
}

// A text that fails leaves no text behind on any field, the ones before
// and after it included, so the next search answers only its own.
TEST_F(IndexedTableSearch, FieldQueryErrorClearsEveryText) {
    mLong->SetQueryText(new KRN_String("5"));
    mText->SetQueryText(new KRN_String("AND Smi"));
    mDate->SetQueryText(new KRN_String("NULL"));
    EXPECT_EQ(CodeOf([&] { delete Table().FindByFieldQueries(); }), kErrNeedLeftBound);
    for (uint16_t i = 1; i <= mTable->GetFieldCount(); ++i)
        EXPECT_EQ(mTable->GetField(i)->GetQueryText(), nullptr) << i;
    mDouble->SetQueryText(new KRN_String("1.5"));
    EXPECT_EQ(Members(Table().FindByFieldQueries()),
              Expected([](const Row& r) { return r.mDouble == 1.5; }));
}

}  // namespace
