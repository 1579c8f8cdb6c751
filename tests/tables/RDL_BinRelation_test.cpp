// RDL_BinRelation, RDL_Relation and RDL_Link over a real database: a model
// of pairs and live records through adds, links, unlinks, deletions of every
// kind and reopening in both byte orders; the pair checks of the relation
// types; type changes; a lost index file; saving twice; deep cascades.
#include "tables/RDL_BinRelation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "kernel/KRN_ArraySet.h"
#include "kernel/KRN_BitSet.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "pages/KRN_SecondaryIndex.h"
#include "tables/RDL_Link.h"
#include "tables/RDL_RdbRelation.h"
#include "tests/tables/RDLChainTestSupport.h"

namespace {

using rdl_test::ByteOrderCase;
using rdl_test::Members;
using Pair = std::pair<uint32_t, uint32_t>;
using datafile_test::CodeOf;

// A single long column is enough: these tests compare record numbers and pairs, and the stored
// value only gives each record some content.
const std::vector<rdl_test::Column> kColumns = {{"v", kFieldTypeLong, 0}};

class RelationTest : public rdl_test::ChainTest {
protected:
    // Returns the table already open, so callers can add records and relate it at once.
    RDL_BaseObject* Table(const char* name) {
        RDL_BaseObject* t = MakeTable(name, nullptr, kRDL_NoInheritance, kColumns);
        t->Open();
        return t;
    }
    // Fills the first field of the current record and then appends it; the result is the new
    // record's number, which the tests use as one half of a pair. Callers that check it treat 0 as
    // no record.
    static uint32_t AddOne(RDL_BaseObject* t, int n) {
        SetNth(t->GetField(1), n);
        return t->AddRecord();
    }
    // Branch order matters: table a becomes branch 1 and the first half of every pair, table b
    // branch 2 and the second half. A nonzero control on a side means that deleting a record of
    // that side also deletes its partners on the other. If Open refuses the relation, it is
    // removed again before the exception goes on, so a refused relation is not left in the
    // database.
    static RDL_BinRelation* Relate(const char* name, RDL_BaseObject* a, uint16_t typeA,
                                   uint8_t controlA, RDL_BaseObject* b, uint16_t typeB,
                                   uint8_t controlB) {
        auto* r = new RDL_BinRelation(name, false);  // the database's list holds it
        r->AddBranch(a, typeA, controlA, false);
        r->AddBranch(b, typeB, controlB, false);
        try {
            r->Open();
        } catch (...) {
            delete r;  // leaves every list
            throw;
        }
        return r;
    }
    // Gives null both for a missing table and for a link of that name that is not a binary
    // relation. The tests use it to get a valid pointer again after reopening.
    RDL_BinRelation* Find(const char* table, const char* name) {
        RDL_BaseObject* t = mDataBase->GetBaseObject(table);
        return t != nullptr ? dynamic_cast<RDL_BinRelation*>(t->FindLinkByName(name)) : nullptr;
    }
    // A set drops the order in which the table lists its records, so the result compares directly
    // with the model's live set.
    static std::set<uint32_t> Live(RDL_BaseObject* t) {
        const std::vector<uint32_t> m = Members(t->GetRecords());
        return {m.begin(), m.end()};
    }
};

// --- the model --------------------------------------------------------------------

// Tables P, Q and R, a relation P–Q and one of R with itself; each side's
// deletion control as the relation has it.
struct Model {
    // A pair is stored as first-side record, then second-side record. That also holds when both
    // sides are the same table, where (1,2) and (2,1) are different pairs. mControl[0] belongs to
    // the first side, mControl[1] to the second.
    struct Rel {
        int mFirst, mSecond;  // table 0 = P, 1 = Q, 2 = R
        uint8_t mControl[2];
        std::set<Pair> mPairs;
    };
    // Indexed by the same table numbers as mFirst and mSecond.
    std::set<uint32_t> mLive[3];
    std::vector<Rel> mRels;

    // Deleting a record spreads by the controls, each record once.
    void Delete(int table, uint32_t r) {
        // With controls {1,0} and pairs (1,5), (1,6), (2,5), deleting P record 1 drops the first
        // two pairs and queues Q records 6 and 5. Deleting Q record 5 then drops (2,5), but P
        // record 2 stays, because the second side has no control.
        std::vector<std::pair<int, uint32_t>> work = {{table, r}};
        while (!work.empty()) {
            const auto [t, rec] = work.back();
            work.pop_back();
            // A record can be queued by several partners or by a cycle. Only the first visit finds
            // it live; later ones stop here, which is what ends the loop.
            if (mLive[t].erase(rec) == 0) continue;
            // Both sides are tried for each relation, since in a self relation the deleted record
            // may stand in either half of a pair.
            for (Rel& rel : mRels)
                for (int side = 0; side < 2; ++side) {
                    if ((side == 0 ? rel.mFirst : rel.mSecond) != t) continue;
                    const int other = side == 0 ? rel.mSecond : rel.mFirst;
                    // Partners are gathered while the pairs are erased, because once a pair is
                    // gone nothing else tells who was linked.
                    std::vector<uint32_t> partners;
                    for (auto it = rel.mPairs.begin(); it != rel.mPairs.end();) {
                        const uint32_t mine = side == 0 ? it->first : it->second;
                        if (mine == rec) {
                            partners.push_back(side == 0 ? it->second : it->first);
                            it = rel.mPairs.erase(it);
                        } else {
                            ++it;
                        }
                    }
                    // The pairs are gone by now whatever the control says; the control decides
                    // only whether the partners are deleted too.
                    if (rel.mControl[side] != 0)
                        for (uint32_t p : partners) work.emplace_back(other, p);
                }
        }
    }
    // Side 0 reads r as a first half and returns the second halves; side 1 does the reverse. A
    // deleted or unused number gives an empty set.
    std::set<uint32_t> Linked(const Rel& rel, int side, uint32_t r) const {
        std::set<uint32_t> out;
        for (const Pair& p : rel.mPairs)
            if ((side == 0 ? p.first : p.second) == r) out.insert(side == 0 ? p.second : p.first);
        return out;
    }
};

// Holds the real tables and relations beside the model, under matching indexes: mT[t] goes with
// mLive[t] and mR[i] with mRels[i].
class RelationModel : public RelationTest, public ::testing::WithParamInterface<ByteOrderCase> {
protected:
    // Must run after each reopening and before the tables or relations are used again, because the
    // pointers kept until then belong to the closed database. The model is left alone, so it still
    // states what the reopened files have to contain.
    void Bind() {
        mT[0] = mDataBase->GetBaseObject("P");
        mT[1] = mDataBase->GetBaseObject("Q");
        mT[2] = mDataBase->GetBaseObject("R");
        mR[0] = Find("P", "pq");
        mR[1] = Find("R", "rr");
        ASSERT_NE(mR[0], nullptr);
        ASSERT_NE(mR[1], nullptr);
    }
    void ExpectModel(const char* when) {
        SCOPED_TRACE(when);
        for (int t = 0; t < 3; ++t) EXPECT_EQ(Live(mT[t]), mModel.mLive[t]);
        for (int i = 0; i < 2; ++i) {
            const Model::Rel& rel = mModel.mRels[i];
            const auto pairs = mR[i]->GetPairs();
            EXPECT_EQ(std::set<Pair>(pairs.begin(), pairs.end()), rel.mPairs) << "relation " << i;
            // From either side, for live records and a few past the end.
            for (int side = 0; side < 2; ++side) {
                if (i == 1 && side == 1) continue;  // a self relation asks from the first side
                const int t = side == 0 ? rel.mFirst : rel.mSecond;
                // From a set: the partners of any member, each once.
                KRN_ArraySet some;
                // The sample leaves out the second of every three live records: from 1 to 5 it
                // takes 1, 3 and 4. So the answer must cover several records without simply being
                // every partner in the relation.
                std::set<uint32_t> partners;
                uint32_t k = 0;
                for (const uint32_t r : mModel.mLive[t])
                    if (k++ % 3 != 1) {
                        some.Append(r);
                        for (const uint32_t p : mModel.Linked(rel, side, r)) partners.insert(p);
                    }
                // Compared as vectors, so the result must come in ascending order with each
                // partner once, even when several sampled records share it.
                EXPECT_EQ(Members(mR[i]->FindLinkedSet(mT[t], &some)),
                          std::vector<uint32_t>(partners.begin(), partners.end()))
                    << "relation " << i << " side " << side << " from a set";
                // Runs over every physical number, so deleted records are asked for too and must
                // have no partners; the extra one lies just past the end.
                for (uint32_t r = 1; r <= mT[t]->GetOwnTable()->GetPhysicalCount() + 1; ++r) {
                    const std::vector<uint32_t> got = Members(mR[i]->FindLinked(mT[t], r));
                    EXPECT_EQ(std::set<uint32_t>(got.begin(), got.end()),
                              mModel.Linked(rel, side, r))
                        << "relation " << i << " side " << side << " record " << r;
                }
            }
        }
    }

    RDL_BaseObject* mT[3] = {};
    RDL_BinRelation* mR[2] = {};
    Model mModel;
};

TEST_P(RelationModel, PairsAndRecordsFollowTheModelThroughDeletionsAndReopening) {
    MakeDataBase(GetParam().mOrder);
    mT[0] = Table("P");
    mT[1] = Table("Q");
    mT[2] = Table("R");
    // P–Q: deleting a P record deletes its Q partners; R–R: deleting a
    // record of the first side deletes its second-side partners.
    mR[0] = Relate("pq", mT[0], kRDL_ManySide, 1, mT[1], kRDL_ManySide, 0);
    mR[1] = Relate("rr", mT[2], kRDL_ManySide, 1, mT[2], kRDL_ManySide, 0);
    // Must repeat the tables and controls given to Relate above, in the same order, or the model
    // would cascade differently from the database.
    mModel.mRels = {{0, 1, {1, 0}, {}}, {2, 2, {1, 0}, {}}};
    // The fixed seed repeats the same sequence on each run, so a failing step can be reached
    // again.
    std::mt19937 rng(34);
    auto pick = [&](int t) { return rdl_test::PickLive(mModel.mLive[t], rng); };
    int n = 0;
    for (int step = 0; step < 600; ++step) {
        // Out of twelve values, four add a record, four add a pair, one removes a pair and two
        // delete a record. The last one empties a table, but only on steps divisible by 40, so
        // that the data has time to grow.
        const int op = int(rng() % 12);
        const int t = int(rng() % 3);
        if (op < 4) {
            const uint32_t r = AddOne(mT[t], ++n);
            ASSERT_NE(r, 0u);
            mModel.mLive[t].insert(r);
        } else if (op < 8) {
            const int i = int(rng() % 2);
            Model::Rel& rel = mModel.mRels[i];
            const uint32_t a = pick(rel.mFirst), b = pick(rel.mSecond);
            // Zero means the table has no live record to pick. The continue also passes over the
            // periodic check and the reopening at the end of this step.
            if (a == 0 || b == 0) continue;
            // Both sides of both relations are many sides, so the only pair to be refused is one
            // already stored, just when insert reports false.
            EXPECT_EQ(mR[i]->AddPair(a, b), rel.mPairs.insert({a, b}).second);
        } else if (op == 8) {
            const int i = int(rng() % 2);
            Model::Rel& rel = mModel.mRels[i];
            if (rel.mPairs.empty()) continue;
            auto it = rel.mPairs.begin();
            std::advance(it, rng() % rel.mPairs.size());
            const Pair p = *it;
            mR[i]->RemovePair(p.first, p.second);
            mR[i]->RemovePair(p.first, p.second);  // not stored: nothing
            rel.mPairs.erase(p);
        } else if (op == 9 || op == 10) {
            const uint32_t r = pick(t);
            if (r == 0) continue;
            if (op == 9) {
                // DeleteRecord works on the current record, so the table has to be positioned
                // first; the branch below names its record through a set instead. Both must
                // cascade alike.
                ASSERT_TRUE(mT[t]->GetOwnTable()->GoToRecord(r));
                EXPECT_TRUE(mT[t]->DeleteRecord());
            } else {
                KRN_ArraySet set;
                set.Append(r);
                EXPECT_EQ(mT[t]->DeleteRecords(&set), 0u);
            }
            mModel.Delete(t, r);
        } else if (step % 40 == 0) {
            EXPECT_EQ(mT[t]->DeleteAllRecords(), 0u);
            // Loops over a copy, because Delete erases from the live set itself. In table R a
            // cascade may already have taken a later record, and Delete then does nothing.
            for (const uint32_t r : std::set<uint32_t>(mModel.mLive[t])) mModel.Delete(t, r);
        }
        if (step % 20 == 0) ExpectModel("step");
        // Falls on steps 64, 129 and so on up to 584. The structure is saved first so that the
        // relations can be found again by name after reopening.
        if (step % 65 == 64) {
            mDataBase->SaveStructure();
            ReopenDataBase();
            Bind();
            ExpectModel("reopened");
        }
    }
    ExpectModel("end");
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, RelationModel, ::testing::ValuesIn(rdl_test::kByteOrderCases));

// --- pair checks and types ------------------------------------------------------------

TEST_F(RelationTest, RelationTypesDecideWhichPairsAreRefused) {
    // mAdded[i] is what AddPair must return for mPairs[i], with the pairs added in order to the
    // same relation.
    struct Case {
        uint16_t mTypeA, mTypeB;
        std::vector<Pair> mPairs;
        std::vector<bool> mAdded;
    };
    // In the last case (1,2) is stored, (1,3) fails because P record 1 is taken and (3,2) because
    // Q record 2 is. That (3,3) is then accepted shows that the refused pairs left nothing behind
    // on either side.
    const Case cases[] = {
        {0, 0, {{1, 2}, {1, 2}, {1, 3}, {3, 2}}, {true, false, true, true}},
        // The first side is the one side: a second-side record links once.
        {1, 0, {{1, 2}, {3, 2}, {1, 3}}, {true, false, true}},
        // The second side is the one side: a first-side record links once.
        {0, 1, {{1, 2}, {1, 3}, {3, 2}}, {true, false, true}},
        {1, 1, {{1, 2}, {1, 3}, {3, 2}, {3, 3}}, {true, false, false, true}},
    };
    MakeDataBase(rdl_test::kLittleEndian);
    RDL_BaseObject* p = Table("P");
    RDL_BaseObject* q = Table("Q");
    for (int i = 1; i <= 3; ++i) {
        AddOne(p, i);
        AddOne(q, i);
    }
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(k);
        const std::string name = "r" + std::to_string(k++);
        RDL_BinRelation* r = Relate(name.c_str(), p, c.mTypeA, 0, q, c.mTypeB, 0);
        for (size_t i = 0; i < c.mPairs.size(); ++i)
            EXPECT_EQ(r->AddPair(c.mPairs[i].first, c.mPairs[i].second), c.mAdded[i]) << i;
        EXPECT_FALSE(r->IsEmpty());
        // Drop must refuse while pairs are stored and leave them in place, since the next line
        // still reads and removes them.
        EXPECT_EQ(CodeOf([&] { r->Drop(); }), kErrRelationIsNotEmpty);
        for (const Pair& pr : r->GetPairs()) r->RemovePair(pr.first, pr.second);
        EXPECT_TRUE(r->IsEmpty());
        // Dropping also clears the way for the next case, which relates the same two tables again.
        EXPECT_EQ(CodeOf([&] { r->Drop(); }), 0);
        EXPECT_EQ(p->FindLinkByName(name.c_str()), nullptr);
    }
}

// P record 2 links two Q records and Q record 1 links two P records. Only the latter stands in the
// way of making P the one side.
TEST_F(RelationTest, TypeChangeKeepsThePairsOrIsRefusedWhenTheyBreakIt) {
    MakeDataBase(rdl_test::kBigEndian);
    RDL_BaseObject* p = Table("P");
    RDL_BaseObject* q = Table("Q");
    for (int i = 1; i <= 3; ++i) {
        AddOne(p, i);
        AddOne(q, i);
    }
    RDL_BinRelation* r = Relate("pq", p, kRDL_ManySide, 0, q, kRDL_ManySide, 0);
    ASSERT_TRUE(r->AddPair(1, 1));
    ASSERT_TRUE(r->AddPair(2, 1));
    ASSERT_TRUE(r->AddPair(2, 2));
    // Q record 1 links two P records: P cannot become the one side.
    EXPECT_EQ(CodeOf([&] { r->SetBranch(1, kRDL_OneSide, 0); }), kErrAssertionFail);
    // Starts from values that no branch here has, so the checks fail if GetBranch leaves its
    // outputs unset.
    uint16_t type = 9;
    uint8_t control = 9;
    r->GetBranch(1, type, control);
    EXPECT_EQ(type, kRDL_ManySide);
    // Leaves (1,1) and (2,2), where each Q record has a single P partner, so the same type change
    // is now accepted.
    r->RemovePair(2, 1);
    r->SetBranch(1, kRDL_OneSide, 1);
    r->GetBranch(1, type, control);
    EXPECT_EQ(type, kRDL_OneSide);
    EXPECT_EQ(control, 1);
    // The remade index holds every pair: the other side still finds them,
    // and now refuses a second P record for Q record 2.
    EXPECT_EQ(Members(r->FindLinked(q, 2)), std::vector<uint32_t>{2});
    EXPECT_EQ(Members(r->FindLinked(q, 1)), std::vector<uint32_t>{1});
    EXPECT_FALSE(r->AddPair(1, 2));
    EXPECT_EQ(r->FindLinkedRecord(q, 2), 2u);
    const auto pairs = r->GetPairs();
    // The refused (1,2) must not appear here.
    EXPECT_EQ(pairs, (std::vector<Pair>{{1, 1}, {2, 2}}));
    // Both many: nothing changes.
    r->SetBranch(2, 7, 0);
    r->GetBranch(2, type, control);
    EXPECT_EQ(type, kRDL_ManySide);
}

// The key-field relation is made before the self relation, and the numbered lookups below depend
// on that order.
TEST_F(RelationTest, LinkLookupsAndBranchesAnswerFromTheBranchList) {
    MakeDataBase(rdl_test::kLittleEndian);
    RDL_BaseObject* p = Table("P");
    RDL_BaseObject* q = Table("Q");
    // A key-field relation beside the self relation: a second binary one
    // on P would share P's index files.
    RDL_Relation* pq = new RDL_RdbRelation(p->GetField(1), q->GetField(1), false);
    RDL_BinRelation* pp = Relate("pp", p, 1, 0, p, 1, 0);
    // Relate deletes the refused relation before passing the exception on; the link count at the
    // end of the test relies on it.
    EXPECT_EQ(CodeOf([&] { Relate("pq2", p, 0, 0, q, 0, 0); }), kErrAssertionFail);
    EXPECT_TRUE(pq->Connects(p, q));
    EXPECT_FALSE(pq->Connects(p, p));
    EXPECT_TRUE(pp->Connects(p, p));
    EXPECT_FALSE(pp->Connects(q, p));
    EXPECT_TRUE(pq->HasManySide());
    EXPECT_FALSE(pp->HasManySide());
    EXPECT_EQ(p->CountLinksTo(q), 1);  // the key-field relation
    // The self relation has two branches on P but counts as one link.
    EXPECT_EQ(p->CountLinksTo(p), 1);
    // Asked with P's own table, the numbering takes in pq as well, since it has a branch on P; pp
    // therefore comes second.
    EXPECT_EQ(p->GetLinkTo(p, 1), pq);
    EXPECT_EQ(p->GetLinkTo(p, 2), pp);
    EXPECT_EQ(p->GetLinkTo(q, 1), pq);
    EXPECT_EQ(p->GetLinkTo(q, 2), nullptr);
    // Names are matched with regard to case.
    EXPECT_EQ(p->FindLinkByName("PP"), nullptr);
    EXPECT_EQ(p->FindLinkByName("pp"), pp);
    // Branches are numbered from 1, so 0 and 3 lie just outside the two that exist and give null.
    EXPECT_EQ(pq->GetRelationBranch(0), nullptr);
    EXPECT_EQ(pq->GetRelationBranch(3), nullptr);
    EXPECT_EQ(pq->GetBranchTable(2), q);
    EXPECT_EQ(CodeOf([&] { pp->AddBranch(q, 0, 0, false); }), kErrAssertionFail);
    EXPECT_EQ(CodeOf([&] { pq->AddBranch(q, 0, 0, false); }), kErrAssertionFail);
    // Record number 0 gives no set at all, not an empty one.
    EXPECT_EQ(pp->FindLinked(p, 0), nullptr);
    // An unregistered relation is in no list and never saved.
    {
        RDL_BinRelation loose("loose", true);
        EXPECT_EQ(std::count(mDataBase->GetLinks().begin(), mDataBase->GetLinks().end(), &loose),
                  0);
    }
    // The refused relation did not stay either.
    EXPECT_EQ(mDataBase->GetLinks().size(), 2u);
}

// --- stored form ------------------------------------------------------------------------

TEST_F(RelationTest, SavingTwiceKeepsOneBranchItemPerBranchAndReopens) {
    MakeDataBase(rdl_test::kLittleEndian);
    RDL_BaseObject* p = Table("P");
    RDL_BaseObject* q = Table("Q");
    AddOne(p, 1);
    AddOne(q, 1);
    // The two branches differ in type and control, so swapping them when saving or loading would
    // show.
    RDL_BinRelation* r = Relate("pq", p, kRDL_OneSide, 1, q, kRDL_ManySide, 0);
    ASSERT_TRUE(r->AddPair(1, 1));
    mDataBase->SaveStructure();
    auto* items = dynamic_cast<RDL_BaseObject*>(mDataBase->GetStructureStore());
    ASSERT_NE(items, nullptr);
    // Counted after the first save, which has to create the items. Later saves must update those
    // items and add none.
    const uint32_t count = items->GetRecordCount();
    mDataBase->SaveStructure();
    mDataBase->SaveStructure();
    EXPECT_EQ(items->GetRecordCount(), count);
    // The first round loads what the fresh relation saved. The second loads what a relation that
    // was itself loaded has saved at the end of round one.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ReopenDataBase();
        r = Find("P", "pq");
        ASSERT_NE(r, nullptr);
        ASSERT_EQ(r->GetBranchCount(), 2);
        uint16_t type = 0;
        uint8_t control = 0;
        r->GetBranch(1, type, control);
        EXPECT_EQ(std::make_pair(type, control), std::make_pair(kRDL_OneSide, uint8_t(1)));
        r->GetBranch(2, type, control);
        EXPECT_EQ(std::make_pair(type, control), std::make_pair(kRDL_ManySide, uint8_t(0)));
        EXPECT_EQ(r->GetPairs(), (std::vector<Pair>{{1, 1}}));
        mDataBase->SaveStructure();
    }
}

// Each side keeps its own pair index, so either one can be lost and made again from the other. The
// second round removes the index of the relation reopened in the first, which is why r is looked
// up again.
TEST_F(RelationTest, LostPairIndexIsRebuiltFromTheOtherSideAtOpen) {
    MakeDataBase(rdl_test::kBigEndian);
    RDL_BaseObject* p = Table("P");
    RDL_BaseObject* q = Table("Q");
    for (int i = 1; i <= 4; ++i) {
        AddOne(p, i);
        AddOne(q, i);
    }
    RDL_BinRelation* r = Relate("pq", p, 0, 0, q, 0, 0);
    // Listed in ascending order because GetPairs is compared with it as a vector. P record 1 and Q
    // record 3 each have two partners, so a rebuild that kept one per record would fail.
    const std::vector<Pair> pairs = {{1, 2}, {1, 3}, {2, 3}, {4, 1}};
    for (const Pair& pr : pairs) ASSERT_TRUE(r->AddPair(pr.first, pr.second));
    mDataBase->SaveStructure();
    for (int which = 0; which < 2; ++which) {
        SCOPED_TRACE(which == 0 ? "first" : "second");
        RDL_RelationBranch* side = which == 0 ? r->GetFirst() : r->GetSecond();
        // The index is closed before its file is deleted; the reopening below then finds it
        // missing.
        side->mPairIndex->Close();
        side->mPairIndex->Delete();
        ReopenDataBase();
        r = Find("P", "pq");
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->GetPairs(), pairs);
        p = mDataBase->GetBaseObject("P");
        q = mDataBase->GetBaseObject("Q");
        EXPECT_EQ(Members(r->FindLinked(q, 3)), (std::vector<uint32_t>{1, 2}));
        EXPECT_EQ(Members(r->FindLinked(p, 1)), (std::vector<uint32_t>{2, 3}));
    }
}

// --- deletions ----------------------------------------------------------------------------

TEST_F(RelationTest, DeepSelfCascadeRunsFromOneWorkListAndEndsOnACycle) {
    MakeDataBase(rdl_test::kLittleEndian);
    RDL_BaseObject* p = Table("P");
    // Long enough that a cascade recursing once per record would go thousands of calls deep.
    const uint32_t n = 3000;
    for (uint32_t i = 1; i <= n; ++i) AddOne(p, int(i));
    RDL_BinRelation* r = Relate("next", p, kRDL_ManySide, 1, p, kRDL_ManySide, 1);
    // A ring: every record's deletion takes the next one.
    for (uint32_t i = 1; i <= n; ++i) ASSERT_TRUE(r->AddPair(i, i % n + 1));
    ASSERT_TRUE(p->GetOwnTable()->GoToRecord(1));
    EXPECT_TRUE(p->DeleteRecord());
    EXPECT_EQ(p->GetRecordCount(), 0u);
    EXPECT_TRUE(r->IsEmpty());
}

// Deleting from P cascades to Q but not the other way round, so emptying Q leaves all P records in
// place, ready for the later cascade.
TEST_F(RelationTest, ReusedRecordNumbersComeWithoutOldPartners) {
    MakeDataBase(rdl_test::kLittleEndian);
    RDL_BaseObject* p = Table("P");
    RDL_BaseObject* q = Table("Q");
    for (int i = 1; i <= 3; ++i) {
        AddOne(p, i);
        AddOne(q, i);
    }
    RDL_BinRelation* r = Relate("pq", p, 0, 1, q, 0, 0);
    ASSERT_TRUE(r->AddPair(1, 1));
    ASSERT_TRUE(r->AddPair(2, 2));
    // Every record of Q goes: the pairs go with them.
    EXPECT_EQ(q->DeleteAllRecords(), 0u);
    EXPECT_TRUE(r->IsEmpty());
    // The new record may get a number that was linked before, such as 1. Were the old pair (1,1)
    // still stored, it would be a partner of P record 1 from the start.
    const uint32_t reused = AddOne(q, 9);
    ASSERT_NE(reused, 0u);
    EXPECT_TRUE(Members(r->FindLinked(q, reused)).empty());
    // A later cascade from P takes nothing of the new Q record.
    ASSERT_TRUE(p->GetOwnTable()->GoToRecord(1));
    EXPECT_TRUE(p->DeleteRecord());
    // Had an old pair survived in either index, deleting P record 1 could have taken the new Q
    // record with it.
    EXPECT_EQ(q->GetRecordCount(), 1u);
}

}  // namespace
