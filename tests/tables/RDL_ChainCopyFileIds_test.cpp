// The files of a column reached through a chain copy: P <- Q (type 1) <-
// R (type 2 of Q), 10,000 entities. A copy of a table lacks the owner's
// RecID field, so a copy that numbered its fields by their place in its own
// list would name a first index or sort map made through it after the
// owner's next field, and share that field's files. Each column is first
// indexed through a copy here (searches and sorts on Q and R), checked
// against a model, again after reopening, in both byte orders.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "fields/BF_Numbers.h"
#include "fields/SQL_Condition.h"
#include "kernel/KRN_ArraySet.h"
#include "kernel/KRN_BitSet.h"
#include "kernel/KRN_BitSetFile.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_SM.h"
#include "pages/KRN_SecondaryIndex.h"
#include "tables/RDL_SortOrder.h"
#include "tests/tables/ConditionTreeSupport.h"
#include "tests/tables/RDLChainTestSupport.h"

namespace {

using condition_tree::Join;
using condition_tree::Leaf;
using condition_tree::Node;
using rdl_test::ByteOrderCase;
using Records = std::vector<uint32_t>;

// One entity; absent values are NULL.
struct Entity {
    int32_t mKey = 0;                // p_key: Indexed, Unique
    std::optional<int32_t> mNum;     // p_num: Nullable, not indexed
    std::optional<int32_t> mTail;    // p_tail: Nullable, not indexed
    std::optional<int32_t> mPlain;   // p_plain: made Nullable through R
    std::optional<int32_t> mQVal;    // q_val: Nullable, not indexed
    int32_t mQKey = 0;               // q_key: Indexed
    int32_t mRVal = 0;               // r_val: not indexed
    bool mHasR = false;              // added through R
};
using Model = std::map<uint32_t, Entity>;  // by the object's own RecID

using rdl_test::Members;

// The records a tree finds; a raise fails the test with its code (a search
// over another column's index file gives 370 or 372).
Records Found(RDL_BaseObject* t, const SQL_Condition* tree) {
    try {
        return Members(t->FindByTree(tree));
    } catch (const xKRN_Exception& e) {
        ADD_FAILURE() << "raised " << e.GetCode();
        return {};
    }
}

std::optional<int32_t> ValueOf(const std::string& field, const Entity& e) {
    if (field == "p_key") return e.mKey;
    if (field == "p_num") return e.mNum;
    if (field == "p_tail") return e.mTail;
    if (field == "p_plain") return e.mPlain;
    if (field == "q_val") return e.mQVal;
    if (field == "q_key") return e.mQKey;
    return e.mRVal;
}

class ChainCopyFileIds : public rdl_test::ChainTest,
                         public ::testing::WithParamInterface<ByteOrderCase> {
protected:
    static constexpr uint32_t kEntities = 10000;

    static void Attach(RDL_BaseObject* t, KRN_BaseField* f) {
        f->SetTable(t->GetOwnTable(), true, false);
    }
    // The three tables over the database's files. The stand-in store keeps
    // no structure, so a reopened database declares them again, with the
    // Indexed flag their first searches and sorts gave the columns: the
    // owners then open the indexes that were made through the copies.
    void Declare(bool reopened) {
        const KRN_FieldFlags byUse = reopened ? kFieldIndexed : 0;
        mP = RDL_MakeBaseObject(mDataBase.get(), "P", nullptr, kRDL_NoInheritance, false);
        Attach(mP, new BF_LONG("p_key", kFieldIndexed | kFieldUnique));
        Attach(mP, new BF_LONG("p_num", kFieldNullable | byUse));
        Attach(mP, new BF_LONG("p_tail", kFieldNullable | byUse));
        Attach(mP, new BF_LONG("p_plain", reopened ? kFieldNullable : 0));
        mQ = RDL_MakeBaseObject(mDataBase.get(), "Q", mP, kRDL_ExtendsParent, false);
        Attach(mQ, new BF_LONG("q_val", kFieldNullable | byUse));
        Attach(mQ, new BF_LONG("q_key", kFieldIndexed));
        mR = RDL_MakeBaseObject(mDataBase.get(), "R", mQ, kRDL_RefersToParent, false);
        Attach(mR, new BF_LONG("r_val", byUse));
        for (RDL_BaseObject* t : {mP, mQ, mR}) t->Open();
    }
    void Build() {
        // The in-memory store: the tables are declared again after the
        // reopen, with the flags their first uses gave them.
        mMemoryStore = true;
        MakeDataBase(GetParam().mOrder);
        Declare(false);
    }
    void Reopen() {
        mP = mQ = mR = nullptr;
        ReopenDataBase();
        Declare(true);
    }

    static void Put(RDL_BaseObject* t, const char* name, std::optional<int32_t> v) {
        KRN_BaseField* f = t->GetFieldByName(name);
        if (f == nullptr) return;
        if (v)
            f->SetString(std::to_string(*v).c_str());
        else
            f->SetBlank();
    }
    void AddEntity(RDL_BaseObject* t, const Entity& e) {
        t->SetBlank();
        Put(t, "p_key", e.mKey);
        Put(t, "p_num", e.mNum);
        Put(t, "p_tail", e.mTail);
        Put(t, "p_plain", e.mPlain);
        Put(t, "q_val", e.mQVal);
        Put(t, "q_key", e.mQKey);
        Put(t, "r_val", e.mRVal);
        ASSERT_NE(t->AddRecord(), 0u);
        const uint32_t own = t->GetOwnTable()->GetRecID();
        if (t == mQ) mQModel[own] = e;
        if (t == mR) {
            Entity withR = e;
            withR.mHasR = true;
            mRModel[own] = withR;
            mQModel[t->GetChain().Get(2)->GetRecID()] = withR;
        }
    }
    // Entities through P alone, Q and R; then some Q entities deleted.
    void Seed(uint32_t count, uint32_t first, uint32_t seed) {
        std::mt19937 random(seed);
        const auto maybe = [&random](int32_t span) -> std::optional<int32_t> {
            if (random() % 6 == 0) return std::nullopt;
            return int32_t(random() % uint32_t(span)) - span / 4;
        };
        for (uint32_t i = first; i < first + count; ++i) {
            Entity e;
            e.mKey = int32_t(i) * 7 + 3;
            e.mNum = maybe(40);
            e.mTail = maybe(25);
            // NULL only once the column is Nullable (after the reopen).
            e.mPlain = first == 0 ? std::optional<int32_t>(random() % 9) : maybe(9);
            e.mQVal = maybe(30);
            e.mQKey = int32_t(random() % 50);
            e.mRVal = int32_t(random() % 100);
            const uint32_t kind = random() % 10;
            AddEntity(kind == 0 ? mP : kind < 6 ? mQ : mR, e);
        }
        std::vector<uint32_t> gone;
        for (const auto& [q, e] : mQModel)
            if (q % 11 == 0 && !e.mHasR) gone.push_back(q);
        for (uint32_t q : gone) {
            ASSERT_TRUE(mQ->GetOwnTable()->GoToRecord(q));
            ASSERT_TRUE(mQ->DeleteRecord());
            mQModel.erase(q);
        }
    }
    const Model& ModelOf(const RDL_BaseObject* t) const { return t == mQ ? mQModel : mRModel; }

    // Every field of every chain copy has the number its column has in the
    // table that owns it, and every file the shared descriptor holds is
    // named by that number.
    void ExpectOwnersNumbers() {
        for (RDL_BaseObject* t : {mQ, mR}) {
            const KRN_Array<RDL_ObjectTable*>& chain = t->GetChain();
            for (uint32_t i = 1; i < chain.GetCount(); ++i) {
                const RDL_ObjectTable* copy = chain.Get(i);
                const RDL_ObjectTable* owner = nullptr;
                for (RDL_BaseObject* o : {mP, mQ})
                    if (o->GetOwnTable()->GetFileId() == copy->GetFileId()) owner = o->GetOwnTable();
                ASSERT_NE(owner, nullptr);
                for (uint16_t k = 1; k <= copy->GetFieldCount(); ++k) {
                    KRN_BaseField* f = copy->GetField(k);
                    SCOPED_TRACE(std::string(t->GetName().CStr()) + " copy " + std::to_string(i) +
                                 " " + f->GetName().CStr());
                    KRN_BaseField* mine = nullptr;
                    for (uint16_t m = 1; m <= owner->GetFieldCount(); ++m)
                        if (owner->GetField(m)->GetDescriptor() == f->GetDescriptor())
                            mine = owner->GetField(m);
                    ASSERT_NE(mine, nullptr);
                    const uint16_t number = mine->GetFieldNumber();
                    EXPECT_EQ(f->GetFieldNumber(), number);
                    const KRN_FieldDescriptor* d = f->GetDescriptor();
                    const KRN_EmbededFile* files[] = {d->mDataFile, d->mSecondFile, d->mNullFile,
                                                      d->mIndex, d->mSortMap};
                    for (const KRN_EmbededFile* file : files) {
                        if (file == nullptr) continue;
                        EXPECT_EQ(file->GetID().GetSubNumber(), number);
                    }
                }
            }
        }
    }

    struct Search {
        const char* mName;
        char mObject;  // 'Q' or 'R'
        const char* mField;
        SQL_ConditionOp mOp;
        const char* mValue;
    };
    void ExpectSearches(const std::vector<Search>& searches) {
        for (const Search& s : searches) {
            SCOPED_TRACE(s.mName);
            RDL_BaseObject* t = s.mObject == 'Q' ? mQ : mR;
            Node leaf = Leaf(s.mOp, t->GetFieldByName(s.mField), s.mValue);
            Records expected;
            const int32_t bound = std::stoi(s.mValue[0] ? s.mValue : "0");
            for (const auto& [r, e] : ModelOf(t)) {
                const std::optional<int32_t> v = ValueOf(s.mField, e);
                const bool holds = s.mOp == kSqlOpIsNull ? !v
                                   : s.mOp == kSqlOpEqual ? v && *v == bound
                                   : s.mOp == kSqlOpLess  ? v && *v < bound
                                                          : v && *v >= bound;
                if (holds) expected.push_back(r);
            }
            EXPECT_EQ(Found(t, leaf.get()), expected);
        }
        // Two copies' columns in one tree, and the owners' own searches.
        Node both = Join(kSqlOpAnd, Leaf(kSqlOpLess, mR->GetFieldByName("p_num"), "5"),
                         Leaf(kSqlOpGreaterEqual, mR->GetFieldByName("q_val"), "3"));
        Records expected;
        for (const auto& [r, e] : mRModel)
            if (e.mNum && *e.mNum < 5 && e.mQVal && *e.mQVal >= 3) expected.push_back(r);
        EXPECT_EQ(Found(mR, both.get()), expected);
        for (const auto& [q, e] : mQModel) {
            Node key = Leaf(kSqlOpEqual, mP->GetFieldByName("p_key"), std::to_string(e.mKey).c_str());
            ASSERT_EQ(Found(mP, key.get()).size(), 1u) << e.mKey;
            if (q > 300) break;
        }
    }
    // Sorted by one column (ascending, NULL first), ties in RecID order.
    void ExpectSorted(RDL_BaseObject* t, const char* field, bool ascending) {
        SCOPED_TRACE(std::string("sort ") + t->GetName().CStr() + " by " + field);
        Records all;
        for (const auto& [r, e] : ModelOf(t)) all.push_back(r);
        const Model& m = ModelOf(t);
        std::stable_sort(all.begin(), all.end(), [&](uint32_t a, uint32_t b) {
            const std::optional<int32_t> x = ValueOf(field, m.at(a)), y = ValueOf(field, m.at(b));
            return ascending ? x < y : y < x;  // nullopt sorts first
        });
        RDL_SortOrder order;
        order.AddKey(t->GetFieldByName(field), ascending);
        EXPECT_EQ(Members(t->Sort(t->GetRecords(), &order, nullptr, nullptr, 0, nullptr)), all);
    }

    RDL_BaseObject* mP = nullptr;  // the database owns the tables
    RDL_BaseObject* mQ = nullptr;
    RDL_BaseObject* mR = nullptr;
    Model mQModel, mRModel;
};

TEST_P(ChainCopyFileIds, ColumnsFirstIndexedThroughCopiesKeepTheirOwnFiles) {
    Build();
    Seed(kEntities, 0, 41);
    // p_num through Q's copy of P (it stands where P has p_key), p_tail
    // through R's, q_val through R's copy of Q (where Q has TablePtr).
    const std::vector<Search> first = {
        {"NumThroughQ", 'Q', "p_num", kSqlOpEqual, "7"},
        {"NumNullThroughQ", 'Q', "p_num", kSqlOpIsNull, ""},
        {"KeyThroughQ", 'Q', "p_key", kSqlOpLess, "20000"},
        {"TailThroughR", 'R', "p_tail", kSqlOpGreaterEqual, "10"},
        {"QValThroughR", 'R', "q_val", kSqlOpLess, "0"},
        {"QValNullThroughQ", 'Q', "q_val", kSqlOpIsNull, ""},
        {"NumThroughR", 'R', "p_num", kSqlOpLess, "-3"},
        {"QKeyThroughR", 'R', "q_key", kSqlOpEqual, "17"},
        {"KeyThroughR", 'R', "p_key", kSqlOpGreaterEqual, "35000"},
        {"PlainThroughQ", 'Q', "p_plain", kSqlOpEqual, "4"},
        {"PlainNullThroughR", 'R', "p_plain", kSqlOpIsNull, ""},
    };
    ExpectSearches(first);
    // p_plain's NULL bits made through R's copy, where P has p_tail's.
    mR->GetFieldByName("p_plain")->SetFlags(kFieldNullable, false);
    ExpectSearches(first);
    ExpectOwnersNumbers();
    // r_val's sort map is made by R itself; q_key's and p_tail's through
    // copies, their own (unsorted) indexes left as they were.
    ExpectSorted(mQ, "p_tail", true);
    ExpectSorted(mR, "q_key", false);
    ExpectSorted(mR, "r_val", true);
    ExpectSorted(mQ, "p_key", false);
    ExpectOwnersNumbers();

    Reopen();
    ExpectOwnersNumbers();
    ExpectSearches(first);
    ExpectSorted(mR, "p_num", false);
    ExpectSorted(mQ, "q_val", true);
    // The indexes made through the copies keep up with new records.
    Seed(500, kEntities, 42);
    ExpectSearches(first);
    ExpectSorted(mR, "p_tail", true);
    ExpectOwnersNumbers();
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, ChainCopyFileIds,
                         ::testing::ValuesIn(rdl_test::kByteOrderCases),
                         [](const ::testing::TestParamInfo<ByteOrderCase>& info) {
                             return std::string(rdl_test::ByteOrderName(info.param.mOrder));
                         });

}  // namespace
