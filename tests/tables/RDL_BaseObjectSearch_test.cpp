// Searching and sorting in a base object over its chain: on P, Q (extends
// P, type 1) and R (refers to Q, type 2) with 10,000 seeded entities (some
// only in P, some only in P and Q, some deleted), searches by example,
// WHERE trees with inherited fields and sorts by one and two keys against
// a brute-force model; TranslateSet down the three-level chain; and the
// rank map of a small nullable column through inserts and deletes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "fields/BF_Numbers.h"
#include "fields/BF_STRING.h"
#include "fields/SQL_Condition.h"
#include "kernel/KRN_ArraySet.h"
#include "kernel/KRN_BitSet.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_Language.h"
#include "kernel/KRN_SM.h"
#include "tables/RDL_SearchSet.h"
#include "tables/RDL_SortOrder.h"
#include "tests/support/TestLocale.h"
#include "tests/tables/ConditionTreeSupport.h"
#include "tests/tables/RDLChainTestSupport.h"

namespace {

using datafile_test::CodeOf;

// One entity as the model holds it; the RecIDs of its records up the chain.
struct Entity {
    uint32_t mP = 0, mQ = 0, mR = 0;
    int32_t mKey = 0;
    std::optional<int32_t> mNum;
    std::optional<std::string> mName;  // German
    double mVal = 0;
    std::optional<std::string> mWord;  // ASCII
    std::optional<int32_t> mCount;
    std::string mTag;
};
using Model = std::map<uint32_t, Entity>;  // by the object's own RecID
using Predicate = std::function<bool(const Entity&)>;
using Records = std::vector<uint32_t>;

// Names meeting at prefixes, case and German collation.
const char* const kNames[] = {"Smith",   "Smithers", "smith",   "Jones", "Müller",
                              "Mueller", "Straße",   "Strasse", "Äpfel", "Apfel",
                              "apfel",   "Zed",      "Öl",      "Oel"};
const char* const kWords[] = {"apple", "Apple", "apricot", "banana", "band", "cherry", "a"};
const char* const kTags[] = {"tx", "ty", "t", "u"};

using rdl_test::Members;

class BaseObjectSearch : public rdl_test::ChainTest {
protected:
    static constexpr uint32_t kEntities = 10000;

    void SetUp() override {
        ChainTest::SetUp();
        KRN_InitLanguages();
    }
    void TearDown() override {
        ChainTest::TearDown();
        KRN_ShutDownLanguages();
    }

    void Attach(RDL_BaseObject* t, KRN_BaseField* f) { f->SetTable(t->GetOwnTable(), true, false); }
    BF_STRING* Text(const char* name, uint16_t length, KRN_FieldFlags flags, const char* language) {
        auto* f = new BF_STRING(name, length, flags);
        f->SetLanguageByName(language, false);
        return f;
    }
    void BuildSchema() {
        MakeDataBase(rdl_test::kLittleEndian);
        mP = RDL_MakeBaseObject(mDataBase.get(), "P", nullptr, kRDL_NoInheritance, false);
        Attach(mP, new BF_LONG("p_key", kFieldIndexed | kFieldUnique));
        // Not indexed: its first search or sort, through Q's or R's copy
        // of P, makes its index and rank map.
        Attach(mP, new BF_LONG("p_num", kFieldNullable));
        Attach(mP, Text("p_name", 20, kFieldIndexed | kFieldNullable, "German"));
        mQ = RDL_MakeBaseObject(mDataBase.get(), "Q", mP, kRDL_ExtendsParent, false);
        Attach(mQ, new BF_DOUBLE("q_val", kFieldIndexed));
        Attach(mQ, Text("q_word", 20, kFieldNullable, kKRN_ASCIILanguage));
        mR = RDL_MakeBaseObject(mDataBase.get(), "R", mQ, kRDL_RefersToParent, false);
        Attach(mR, new BF_SHORT("r_count", kFieldIndexed | kFieldNullable));
        Attach(mR, Text("r_tag", 12, 0, kKRN_ASCIILanguage));
        for (RDL_BaseObject* t : {mP, mQ, mR}) t->Open();
        mGerman = static_cast<BF_STRING*>(mQ->GetFieldByName("p_name"))->GetLanguage();
        mAscii = static_cast<BF_STRING*>(mQ->GetFieldByName("q_word"))->GetLanguage();
    }

    static void Put(RDL_BaseObject* t, const char* name, const std::optional<std::string>& text) {
        KRN_BaseField* f = t->GetFieldByName(name);
        if (f == nullptr) return;
        if (text)
            f->SetString(text->c_str());
        else
            f->SetBlank();
    }
    static std::optional<std::string> Num(const std::optional<int32_t>& v) {
        return v ? std::optional<std::string>(std::to_string(*v)) : std::nullopt;
    }
    // Adds e through t (P, Q or R) and enters it in the models it joins.
    void AddEntity(RDL_BaseObject* t, Entity e) {
        t->SetBlank();
        Put(t, "p_key", std::to_string(e.mKey));
        Put(t, "p_num", Num(e.mNum));
        Put(t, "p_name", e.mName);
        char val[32];
        std::snprintf(val, sizeof val, "%.1f", e.mVal);
        Put(t, "q_val", std::string(val));
        Put(t, "q_word", e.mWord);
        Put(t, "r_count", Num(e.mCount));
        Put(t, "r_tag", e.mTag);
        ASSERT_NE(t->AddRecord(), 0u);
        const KRN_Array<RDL_ObjectTable*>& chain = t->GetChain();
        e.mP = chain.Get(1)->GetRecID();
        if (t != mP) e.mQ = chain.Get(2)->GetRecID();
        if (t == mR) e.mR = chain.Get(3)->GetRecID();
        if (e.mQ != 0) mQModel[e.mQ] = e;
        if (e.mR != 0) mRModel[e.mR] = e;
    }
    // The entities, then deletions: Q entities without an R (and their P
    // records with them), and R records alone (their Q records stay).
    void Seed(uint32_t count, uint32_t seed = 23) {
        std::mt19937 random(seed);
        for (uint32_t i = 0; i < count; ++i) {
            Entity e;
            e.mKey = int32_t(i) * 3 + 1;
            if (random() % 7 != 0) e.mNum = int32_t(random() % 21) - 5;
            if (random() % 8 != 0) e.mName = kNames[random() % std::size(kNames)];
            e.mVal = double(random() % 21) * 0.5;
            if (random() % 6 != 0) e.mWord = kWords[random() % std::size(kWords)];
            if (random() % 5 != 0) e.mCount = int32_t(random() % 31);
            e.mTag = kTags[random() % std::size(kTags)];
            const uint32_t kind = random() % 100;
            AddEntity(kind < 8 ? mP : kind < 60 ? mQ : mR, e);
        }
        std::vector<uint32_t> gone;
        for (const auto& [q, e] : mQModel)
            if (e.mR == 0 && q % 13 == 0) gone.push_back(q);
        for (uint32_t q : gone) {
            ASSERT_TRUE(mQ->GetOwnTable()->GoToRecord(q));
            ASSERT_TRUE(mQ->DeleteRecord());
            mQModel.erase(q);
        }
        gone.clear();
        for (const auto& [r, e] : mRModel)
            if (r % 17 == 0) gone.push_back(r);
        for (uint32_t r : gone) {
            ASSERT_TRUE(mR->GetOwnTable()->GoToRecord(r));
            ASSERT_TRUE(mR->DeleteRecord());
            mQModel[mRModel[r].mQ].mR = 0;
            mRModel.erase(r);
        }
    }
    const Model& ModelOf(const RDL_BaseObject* t) const { return t == mQ ? mQModel : mRModel; }
    Records Expected(const RDL_BaseObject* t, const Predicate& p) const {
        Records out;
        for (const auto& [r, e] : ModelOf(t))
            if (p(e)) out.push_back(r);
        return out;
    }
    // No field of the object's chain holds a query text.
    static void ExpectNoQueryText(const RDL_BaseObject* t) {
        const KRN_Array<RDL_ObjectTable*>& chain = t->GetChain();
        for (uint32_t i = 1; i <= chain.GetCount(); ++i)
            for (uint16_t k = 1; k <= chain.Get(i)->GetFieldCount(); ++k)
                EXPECT_EQ(chain.Get(i)->GetField(k)->GetQueryText(), nullptr)
                    << chain.Get(i)->GetField(k)->GetName().CStr();
    }

    // --- the model's view of fields ----------------------------------------------
    // A field's value: a number, a text with its language, or NULL.
    struct Value {
        std::optional<double> mNumber;
        std::optional<std::string> mText;
        const KRN_Language* mLanguage = nullptr;
        bool IsNull() const { return !mNumber && !mText; }
    };
    Value ValueOf(const std::string& field, const Entity& e) const {
        const auto num = [](const std::optional<int32_t>& v) {
            return v ? std::optional<double>(*v) : std::nullopt;
        };
        if (field == "p_key") return {double(e.mKey), {}, nullptr};
        if (field == "p_num") return {num(e.mNum), {}, nullptr};
        if (field == "p_name") return {{}, e.mName, mGerman};
        if (field == "q_val") return {e.mVal, {}, nullptr};
        if (field == "q_word") return {{}, e.mWord, mAscii};
        if (field == "r_count") return {num(e.mCount), {}, nullptr};
        return {{}, e.mTag, mAscii};
    }
    static int Order(const Value& v, const std::string& text) {
        if (v.mText)
            return v.mLanguage->Compare(v.mText->data(), uint16_t(v.mText->size()), text.data(),
                                        uint16_t(text.size()));
        const double n = std::stod(text);
        return *v.mNumber < n ? -1 : *v.mNumber > n ? 1 : 0;
    }
    // <0, 0, >0 as a sorts before, with or after b by one field; NULL first.
    static int Order(const Value& a, const Value& b) {
        if (a.IsNull() || b.IsNull()) return int(b.IsNull()) - int(a.IsNull());
        if (a.mText) return Order(a, *b.mText);
        return *a.mNumber < *b.mNumber ? -1 : *a.mNumber > *b.mNumber ? 1 : 0;
    }
    bool LeafHolds(const SQL_Condition& c, const Entity& e) const {
        const Value v = ValueOf(c.mField->GetName().CStr(), e);
        const std::string text = c.mValue.CStr();
        if (c.mOp == kSqlOpIsNull) return v.IsNull();
        if (c.mOp == kSqlOpIsNotNull) return !v.IsNull();
        if (c.mOp == kSqlOpNotEqual) return v.IsNull() || Order(v, text) != 0;
        if (v.IsNull()) return false;
        switch (c.mOp) {
            case kSqlOpEqual:
                return Order(v, text) == 0;
            case kSqlOpLess:
                return Order(v, text) < 0;
            case kSqlOpGreater:
                return Order(v, text) > 0;
            case kSqlOpLessEqual:
                return Order(v, text) <= 0;
            case kSqlOpGreaterEqual:
                return Order(v, text) >= 0;
            case kSqlOpLeft:
                return v.mText->compare(0, text.size(), text) == 0;
            case kSqlOpLike:
            case kSqlOpRegEx:
                return std::regex_search(*v.mText, std::regex(text));
            default:
                ADD_FAILURE() << "no model for op " << int(c.mOp);
                return false;
        }
    }
    bool Holds(const SQL_Condition& c, const Entity& e) const {
        bool result;
        if (c.IsLogical()) {
            const bool l = Holds(*c.mLeft, e);
            const bool r = Holds(*c.mRight, e);
            result = c.mOp == kSqlOpAnd ? (l && r) : (l || r);
        } else {
            result = LeafHolds(c, e);
        }
        return c.mNegated ? !result : result;
    }

    RDL_BaseObject* mP = nullptr;  // the database owns the tables
    RDL_BaseObject* mQ = nullptr;
    RDL_BaseObject* mR = nullptr;
    KRN_Language* mGerman = nullptr;
    KRN_Language* mAscii = nullptr;
    Model mQModel, mRModel;
};

// --- the query by example -----------------------------------------------------------

using Group = std::vector<std::pair<const char*, const char*>>;  // field name, text

struct Request {
    const char* mName;
    char mObject;  // 'Q' or 'R'
    std::vector<Group> mGroups;
    std::optional<Predicate> mExpect;  // none: no set
};

TEST_F(BaseObjectSearch, SearchByExampleEqualsTheModel) {
    ZENDORA_REQUIRE_LOCALE("de_DE.UTF-8");
    BuildSchema();
    Seed(kEntities);
    const KRN_Language* german = mGerman;
    const auto nameIs = [german](const Entity& e, const char* text) {
        return e.mName && german->Compare(e.mName->data(), uint16_t(e.mName->size()), text,
                                          uint16_t(std::strlen(text))) == 0;
    };
    const auto starts = [](const std::optional<std::string>& s, const char* prefix) {
        return s && s->rfind(prefix, 0) == 0;
    };
    const Request requests[] = {
        {"InheritedAndOwn",
         'Q',
         {{{"p_num", "> 2 AND < 9"}, {"q_val", "<= 4"}}},
         [](const Entity& e) { return e.mNum && *e.mNum > 2 && *e.mNum < 9 && e.mVal <= 4; }},
        {"TwoGroupsPrefixOrNull",
         'Q',
         {{{"p_name", "Smi"}}, {{"q_word", "NULL"}}},
         [&](const Entity& e) { return starts(e.mName, "Smi") || !e.mWord; }},
        // NULL records are not equal to 5: NOT 5 keeps them.
        {"NotAndNotNull",
         'Q',
         {{{"p_num", "NOT 5"}, {"q_word", "NOT NULL"}}},
         [](const Entity& e) { return (!e.mNum || *e.mNum != 5) && e.mWord; }},
        {"EqualInGerman",
         'Q',
         {{{"p_name", "= Müller"}}},
         [&](const Entity& e) { return nameIs(e, "Müller"); }},
        {"EqualInAscii",
         'Q',
         {{{"q_word", "= apple"}}},
         [](const Entity& e) { return e.mWord && *e.mWord == "apple"; }},
        {"GermanRange",
         'Q',
         {{{"p_name", ">= Apfel AND < N"}, {"p_num", "NULL"}}},
         [&](const Entity& e) {
             return e.mName && !e.mNum &&
                    german->Compare(e.mName->data(), uint16_t(e.mName->size()), "Apfel", 5) >= 0 &&
                    german->Compare(e.mName->data(), uint16_t(e.mName->size()), "N", 1) < 0;
         }},
        {"ThreeLevels",
         'R',
         {{{"p_name", "NOT NULL"}, {"q_val", ">= 3 AND < 7"}, {"r_count", "NULL OR > 20"}},
          {{"r_tag", "tx"}, {"p_key", "< 3000"}}},
         [](const Entity& e) {
             return (e.mName && e.mVal >= 3 && e.mVal < 7 && (!e.mCount || *e.mCount > 20)) ||
                    (e.mTag == "tx" && e.mKey < 3000);
         }},
        // The first group ends in Q with r_tag's text not reached; it must
        // not narrow the second group.
        {"EarlyEndDoesNotLeak",
         'R',
         {{{"p_num", "3"}, {"q_val", "= 99"}, {"r_tag", "u"}}, {{"p_num", "4"}}},
         [](const Entity& e) { return e.mNum && *e.mNum == 4; }},
        {"NothingMatches",
         'Q',
         {{{"p_num", "= 100"}, {"q_word", "a"}}},
         [](const Entity&) { return false; }},
        {"NoCondition", 'Q', {{}}, std::nullopt},
        // A few records carried down: the wide ranges below are tested on
        // them (NULL and deleted ones among them), a negation too.
        {"FewCarriedThenWide",
         'R',
         {{{"p_key", ">= 100 AND < 400"}, {"q_val", "> 1"}, {"r_count", "> 2"}},
          {{"p_key", "> 5000 AND <= 5100"}, {"q_val", "NOT 3"}}},
         [](const Entity& e) {
             return (e.mKey >= 100 && e.mKey < 400 && e.mVal > 1 && e.mCount && *e.mCount > 2) ||
                    (e.mKey > 5000 && e.mKey <= 5100 && e.mVal != 3);
         }},
    };
    for (const Request& q : requests) {
        SCOPED_TRACE(q.mName);
        RDL_BaseObject* t = q.mObject == 'Q' ? mQ : mR;
        RDL_SearchSet set(t);
        for (size_t g = 0; g < q.mGroups.size(); ++g) {
            if (g > 0) set.AppendGroup(new RDL_SearchGroup);
            for (const auto& [name, text] : q.mGroups[g])
                set.GetGroup(uint16_t(g + 1))->SetCondition(t->GetFieldByName(name), text);
        }
        for (int run = 0; run < 2; ++run) {
            std::unique_ptr<KRN_BitSet> found(t->Find(&set));
            ExpectNoQueryText(t);
            if (!q.mExpect) {
                EXPECT_EQ(found, nullptr);
                continue;
            }
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(Members(found.release()), Expected(t, *q.mExpect)) << "run " << run;
        }
    }
    EXPECT_EQ(mQ->Find(nullptr), nullptr);
}

// A text that fails, and a condition on a field the chain does not hold,
// raise; no text stays behind and the next search answers only its own.
TEST_F(BaseObjectSearch, SearchByExampleErrorsLeaveNoText) {
    BuildSchema();
    Seed(300);
    struct Condition {
        RDL_BaseObject* mFieldsOf;  // the object whose field it is
        const char* mField;
        const char* mText;
    };
    struct Bad {
        const char* mName;
        std::vector<Condition> mGroup;
        int32_t mCode;
    };
    const Bad bad[] = {
        {"NeedRightBound",
         {{mR, "p_num", "1"}, {mR, "q_val", "> 2 AND = 3"}, {mR, "r_tag", "t"}},
         kErrNeedRightBound},
        // P's own field is no field of R's chain: its set is numbered by
        // P's table and only a link could restrict R by it.
        {"FieldOfAnotherObject", {{mR, "r_tag", "t"}, {mP, "p_num", "1"}}, kErrAssertionFail},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.mName);
        RDL_SearchSet set(mR);
        for (const Condition& c : b.mGroup)
            set.GetGroup(1)->SetCondition(c.mFieldsOf->GetFieldByName(c.mField), c.mText);
        EXPECT_EQ(CodeOf([&] { delete mR->Find(&set); }), b.mCode);
        ExpectNoQueryText(mR);
        ExpectNoQueryText(mP);
        RDL_SearchSet next(mR);
        next.GetGroup(1)->SetCondition(mR->GetFieldByName("r_count"), "< 3");
        EXPECT_EQ(Members(mR->Find(&next)),
                  Expected(mR, [](const Entity& e) { return e.mCount && *e.mCount < 3; }));
    }
}

// --- the WHERE tree -------------------------------------------------------------------

using condition_tree::Join;
using condition_tree::Leaf;
using condition_tree::Negated;
using condition_tree::Node;

TEST_F(BaseObjectSearch, TreesWithInheritedFieldsEqualTheModel) {
    ZENDORA_REQUIRE_LOCALE("de_DE.UTF-8");
    BuildSchema();
    Seed(kEntities);
    struct Tree {
        const char* mName;
        RDL_BaseObject* mObject;
        std::function<Node(RDL_BaseObject*)> mMake;
    };
    const auto f = [](RDL_BaseObject* t, const char* name) { return t->GetFieldByName(name); };
    const Tree trees[] = {
        {"InheritedAndOwn", mQ,
         [&](RDL_BaseObject* t) {
             return Join(kSqlOpAnd, Leaf(kSqlOpGreaterEqual, f(t, "p_num"), "3"),
                         Leaf(kSqlOpLess, f(t, "q_val"), "5"));
         }},
        {"TwoLevelsUpOrOwn", mR,
         [&](RDL_BaseObject* t) {
             return Join(kSqlOpOr, Leaf(kSqlOpLeft, f(t, "p_name"), "Sm"),
                         Leaf(kSqlOpIsNull, f(t, "r_count"), ""));
         }},
        // Against R's records: never a P record without R, never a deleted one.
        {"NegatedInheritedLeaf", mR,
         [&](RDL_BaseObject* t) { return Negated(Leaf(kSqlOpEqual, f(t, "p_num"), "5")); }},
        {"NegatedAnd", mQ,
         [&](RDL_BaseObject* t) {
             return Negated(Join(kSqlOpAnd, Leaf(kSqlOpIsNotNull, f(t, "q_word"), ""),
                                 Leaf(kSqlOpGreater, f(t, "p_key"), "9000")));
         }},
        // A subtree on P's fields alone is combined in P, then negated in R.
        {"NegatedInheritedSubtree", mR,
         [&](RDL_BaseObject* t) {
             return Join(kSqlOpAnd,
                         Negated(Join(kSqlOpOr, Leaf(kSqlOpLess, f(t, "p_num"), "0"),
                                      Leaf(kSqlOpIsNull, f(t, "p_name"), ""))),
                         Leaf(kSqlOpGreaterEqual, f(t, "q_val"), "5"));
         }},
        {"NotEqualKeepsNull", mR,
         [&](RDL_BaseObject* t) { return Leaf(kSqlOpNotEqual, f(t, "p_num"), "3"); }},
        {"GermanEqualAndRange", mR,
         [&](RDL_BaseObject* t) {
             return Join(kSqlOpAnd, Leaf(kSqlOpEqual, f(t, "p_name"), "Straße"),
                         Join(kSqlOpOr, Leaf(kSqlOpLessEqual, f(t, "q_val"), "2.5"),
                              Negated(Leaf(kSqlOpGreaterEqual, f(t, "r_count"), "10"))));
         }},
        {"PatternsOnEveryLevel", mR,
         [&](RDL_BaseObject* t) {
             return Join(kSqlOpOr,
                         Join(kSqlOpAnd, Leaf(kSqlOpLike, f(t, "p_name"), "^S", 1),
                              Leaf(kSqlOpRegEx, f(t, "q_word"), "an", 1)),
                         Leaf(kSqlOpEqual, f(t, "r_tag"), "ty"));
         }},
        {"NoMatch", mQ,
         [&](RDL_BaseObject* t) {
             return Join(kSqlOpAnd, Leaf(kSqlOpEqual, f(t, "p_num"), "100"),
                         Leaf(kSqlOpEqual, f(t, "q_val"), "1"));
         }},
    };
    for (const Tree& tree : trees) {
        SCOPED_TRACE(tree.mName);
        Node root = tree.mMake(tree.mObject);
        const Records found = Members(tree.mObject->FindByTree(root.get()));
        EXPECT_EQ(found, Expected(tree.mObject, [&](const Entity& e) { return Holds(*root, e); }));
    }
    EXPECT_EQ(mQ->FindByTree(nullptr), nullptr);
}

// Random AND/OR trees, negations at every level, over the chain's numeric
// fields (two of them nullable) and a German text, with deleted records:
// every answer equals the model's. The trees hold the shapes the search
// answers otherwise than leaf by leaf: two bounds of one field under an
// AND (one range, inverted ones among them), and a few carried records
// (a p_key range or equality) that go down the chain one by one.
TEST_F(BaseObjectSearch, RandomTreesEqualTheModel) {
    ZENDORA_REQUIRE_LOCALE("de_DE.UTF-8");
    BuildSchema();
    Seed(kEntities);
    std::mt19937 random(35);
    struct Numeric {
        const char* mName;
        int32_t mLow, mHigh;  // the values drawn for its bounds
    };
    const Numeric numbers[] = {
        {"p_key", -10, 30010}, {"p_num", -7, 16}, {"q_val", -1, 11}, {"r_count", -2, 32}};
    const SQL_ConditionOp lowerOps[] = {kSqlOpGreater, kSqlOpGreaterEqual};
    const SQL_ConditionOp upperOps[] = {kSqlOpLess, kSqlOpLessEqual};
    const SQL_ConditionOp otherOps[] = {kSqlOpEqual, kSqlOpNotEqual, kSqlOpIsNull,
                                        kSqlOpIsNotNull, kSqlOpLess, kSqlOpGreaterEqual};
    const auto pick = [&](int32_t low, int32_t high) {
        return low + int32_t(random() % uint32_t(high - low + 1));
    };
    const auto maybeNegated = [&](Node n) {
        return random() % 4 == 0 ? Negated(std::move(n)) : std::move(n);
    };
    std::function<Node(RDL_BaseObject*, int)> make = [&](RDL_BaseObject* t, int depth) -> Node {
        const uint32_t kind = random() % 8;
        if (depth > 0 && kind < 3) {
            const SQL_ConditionOp op = random() % 2 ? kSqlOpAnd : kSqlOpOr;
            return maybeNegated(Join(op, make(t, depth - 1), make(t, depth - 1)));
        }
        // Q has no r_count: its trees draw from the other three.
        const Numeric& n = numbers[random() % (std::size(numbers) - (t == mQ ? 1 : 0))];
        KRN_BaseField* field = t->GetFieldByName(n.mName);
        if (kind < 6) {
            // A range: a narrow one on p_key keeps a few records.
            int32_t a = pick(n.mLow, n.mHigh);
            int32_t b = std::string(n.mName) == "p_key" ? a + pick(-3, 300) : pick(n.mLow, n.mHigh);
            Node low = Leaf(lowerOps[random() % 2], field, std::to_string(a).c_str());
            Node high = Leaf(upperOps[random() % 2], field, std::to_string(b).c_str());
            if (random() % 5 == 0) high = Negated(std::move(high));
            return maybeNegated(random() % 2 ? Join(kSqlOpAnd, std::move(low), std::move(high))
                                             : Join(kSqlOpAnd, std::move(high), std::move(low)));
        }
        if (kind == 6)
            return maybeNegated(Leaf(kSqlOpEqual, t->GetFieldByName("p_name"),
                                     kNames[random() % std::size(kNames)]));
        const SQL_ConditionOp op = otherOps[random() % std::size(otherOps)];
        return maybeNegated(Leaf(op, field, std::to_string(pick(n.mLow, n.mHigh)).c_str()));
    };
    for (uint32_t i = 0; i < 160; ++i) {
        RDL_BaseObject* object = i % 3 == 0 ? mQ : mR;
        Node root = make(object, 3);
        SCOPED_TRACE(testing::Message() << "tree " << i);
        const Records found = Members(object->FindByTree(root.get()));
        ASSERT_EQ(found, Expected(object, [&](const Entity& e) { return Holds(*root, e); }));
    }
}

TEST_F(BaseObjectSearch, TreeErrors) {
    BuildSchema();
    Seed(200);
    struct Bad {
        const char* mName;
        std::function<Node()> mMake;
        int32_t mCode;
    };
    const Bad bad[] = {
        // A leaf an inherited field cannot answer would widen the AND.
        {"UnanswerableInherited",
         [&] {
             return Join(kSqlOpAnd, Leaf(kSqlOpLike, mR->GetFieldByName("p_num"), "1", 1),
                         Leaf(kSqlOpEqual, mR->GetFieldByName("r_tag"), "t"));
         },
         kErrWrongExpression},
        {"FieldOfAnotherObject",
         [&] { return Leaf(kSqlOpEqual, mP->GetFieldByName("p_num"), "1"); }, kErrAssertionFail},
        {"OrWithoutRight",
         [&] {
             return Join(kSqlOpOr, Leaf(kSqlOpEqual, mR->GetFieldByName("r_tag"), "t"), nullptr);
         },
         kErrAssertionNull},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.mName);
        Node tree = b.mMake();
        EXPECT_EQ(CodeOf([&] { delete mR->FindByTree(tree.get()); }), b.mCode);
    }
}

// --- sorting --------------------------------------------------------------------------

struct Key {
    const char* mField;
    bool mAscending;
};

TEST_F(BaseObjectSearch, SortEqualsStableSortOfTheModel) {
    ZENDORA_REQUIRE_LOCALE("de_DE.UTF-8");
    BuildSchema();
    Seed(kEntities);
    struct SortCase {
        const char* mName;
        RDL_BaseObject* mObject;
        std::vector<Key> mKeys;
        uint16_t mKeyCount;  // the keys the sort uses on these data
    };
    const SortCase orders[] = {
        {"OneInheritedKey", mQ, {{"p_name", true}}, 1},
        {"OneKeyDescending", mR, {{"r_count", false}}, 1},
        {"InheritedDescThenOwnAsc", mQ, {{"p_num", false}, {"q_val", true}}, 2},
        {"OwnThenTwoLevelsUpDesc", mR, {{"r_count", true}, {"p_name", false}}, 2},
        // The unique second key ends the ties: the third is not needed.
        {"NullableTextThenUnique", mQ, {{"q_word", true}, {"p_key", false}, {"q_val", true}}, 3},
    };
    std::mt19937 random(122);
    for (const SortCase& o : orders) {
        SCOPED_TRACE(o.mName);
        RDL_BaseObject* t = o.mObject;
        RDL_SortOrder order;
        for (const Key& k : o.mKeys) order.AddKey(t->GetFieldByName(k.mField), k.mAscending);
        const auto before = [&](uint32_t a, uint32_t b) {
            for (const Key& k : o.mKeys) {
                const int c =
                    Order(ValueOf(k.mField, ModelOf(t).at(a)), ValueOf(k.mField, ModelOf(t).at(b)));
                if (c != 0) return k.mAscending ? c < 0 : c > 0;
            }
            return false;
        };
        // Every record, as a bit set.
        Records all = Expected(t, [](const Entity&) { return true; });
        std::stable_sort(all.begin(), all.end(), before);
        uint16_t keys = 0;
        EXPECT_EQ(Members(t->Sort(t->GetRecords(), &order, &keys, nullptr, 0, nullptr)), all);
        EXPECT_EQ(keys, o.mKeyCount);
        // A third of them as an array set, out of order, with repeats and a
        // member above the physical count: each listed once, the stray gone.
        Records some = Expected(t, [&](const Entity&) { return random() % 3 == 0; });
        auto array = std::make_unique<KRN_ArraySet>();
        for (auto it = some.rbegin(); it != some.rend(); ++it) array->Append(*it);
        array->Append(some.front());
        array->Append(t->GetOwnTable()->GetPhysicalCount() + 5);
        std::stable_sort(some.begin(), some.end(), before);
        EXPECT_EQ(Members(t->Sort(array.release(), &order, nullptr, nullptr, 0, nullptr)), some);
    }
}

// The group starts after the first key and of the final order, and the
// answers without a sort.
TEST_F(BaseObjectSearch, SortGroupStartsAndNoAnswer) {
    BuildSchema();
    Seed(400);
    RDL_SortOrder order;
    order.AddKey(mQ->GetFieldByName("q_val"), true);
    order.AddKey(mQ->GetFieldByName("p_key"), true);
    KRN_BitSet* starts = nullptr;
    KRN_BitSet* finalStarts = nullptr;
    const Records sorted =
        Members(mQ->Sort(mQ->GetRecords(), &order, nullptr, &starts, 1, &finalStarts));
    std::unique_ptr<KRN_BitSet> a(starts), b(finalStarts);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    Records expected;
    for (size_t i = 0; i < sorted.size(); ++i)
        if (i == 0 || mQModel.at(sorted[i]).mVal != mQModel.at(sorted[i - 1]).mVal)
            expected.push_back(uint32_t(i + 1));
    EXPECT_EQ(Members(a.release()), expected);
    // p_key is unique: every position starts a group.
    EXPECT_EQ(b->CountSet(), sorted.size());

    RDL_SortOrder none;
    EXPECT_EQ(mQ->Sort(mQ->GetRecords(), &none, nullptr, nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(mQ->Sort(nullptr, &order, nullptr, nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(mQ->Sort(new KRN_BitSet(10), &order, nullptr, nullptr, 0, nullptr), nullptr);
    RDL_SortOrder foreign;
    foreign.AddKey(mR->GetFieldByName("r_count"), true);
    EXPECT_EQ(mQ->Sort(mQ->GetRecords(), &foreign, nullptr, nullptr, 0, nullptr), nullptr);
}

// --- carrying sets down the chain -----------------------------------------------------

TEST_F(BaseObjectSearch, TranslateSetDownThreeLevels) {
    BuildSchema();
    Seed(600);
    const KRN_Array<RDL_ObjectTable*>& chain = mR->GetChain();
    std::mt19937 random(7);
    for (uint32_t level = 1; level <= 2; ++level) {
        SCOPED_TRACE(level);
        auto from = std::make_unique<KRN_BitSet>(chain.Get(level)->GetPhysicalCount());
        for (uint32_t r = 1; r <= from->GetBitCount(); ++r)
            if (random() % 4 == 0) from->Add(r);
        const KRN_BitSet kept(*from);
        EXPECT_EQ(
            Members(mR->TranslateSet(from.release(), chain.Get(level))),
            Expected(mR, [&](const Entity& e) { return kept.Contains(level == 1 ? e.mP : e.mQ); }));
    }
    auto own = std::make_unique<KRN_BitSet>(4);
    KRN_Set* same = mR->TranslateSet(own.get(), mR->GetOwnTable());
    EXPECT_EQ(same, own.get());
    EXPECT_EQ(CodeOf([&] { delete mR->TranslateSet(new KRN_BitSet(4), mP->GetOwnTable()); }),
              kErrAssertionFail);
}

// --- the rank map of a small nullable column ----------------------------------------

class BaseObjectSortMap : public rdl_test::ChainTest {};

TEST_F(BaseObjectSortMap, RanksAndOrderAfterInsertsAndDeletes) {
    MakeDataBase(rdl_test::kLittleEndian);
    RDL_BaseObject* t =
        RDL_MakeBaseObject(mDataBase.get(), "S", nullptr, kRDL_NoInheritance, false);
    auto* n = new BF_LONG("n", kFieldNullable);
    n->SetTable(t->GetOwnTable(), true, false);
    t->Open();
    const auto add = [&](std::optional<int32_t> v) {
        t->SetBlank();
        if (v) n->SetValue(*v);
        return t->AddRecord();
    };
    for (std::optional<int32_t> v : {std::optional<int32_t>(7), {}, {3}, {}, {9}}) add(v);
    RDL_SortOrder up, down;
    up.AddKey(n, true);
    down.AddKey(n, false);
    uint16_t keys = 0;
    EXPECT_EQ(Members(t->Sort(t->GetRecords(), &up, &keys, nullptr, 0, nullptr)),
              (Records{2, 4, 3, 1, 5}));
    EXPECT_EQ(keys, 1);
    // Sorting indexed the field for good.
    EXPECT_NE(n->GetFlags() & kFieldIndexed, 0);
    KRN_SM* map = n->GetSortMap(false);
    ASSERT_NE(map, nullptr);
    const uint32_t ranks[] = {1, 3, 1, 2, 1, 4};  // entry 0: the last rank is not the count
    for (uint32_t r = 0; r < std::size(ranks); ++r) EXPECT_EQ(map->Get(r), ranks[r]) << r;

    add(5);
    EXPECT_EQ(Members(t->Sort(t->GetRecords(), &up, nullptr, nullptr, 0, nullptr)),
              (Records{2, 4, 3, 6, 1, 5}));
    ASSERT_TRUE(t->GetOwnTable()->GoToRecord(3));
    ASSERT_TRUE(t->DeleteRecord());
    ASSERT_TRUE(t->GetOwnTable()->GoToRecord(2));
    ASSERT_TRUE(t->DeleteRecord());
    EXPECT_EQ(Members(t->Sort(t->GetRecords(), &down, nullptr, nullptr, 0, nullptr)),
              (Records{5, 1, 6, 4}));
}

}  // namespace
