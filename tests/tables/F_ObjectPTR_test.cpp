// F_ObjectPTR over a real database: an entity model of three tables with a
// pointer of each deletion control and one pointing into its own table,
// through random adds, links, unlinks and deletions of every kind, saved,
// closed and reopened in both byte orders; the transitive refusal; the
// branches and lookups; dropping tables that pointers reach.
#include "tables/F_ObjectPTR.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/KRN_ArraySet.h"
#include "kernel/KRN_BitSet.h"
#include "kernel/KRN_ErrorCode.h"
#include "tables/KRN_Engine.h"
#include "tables/RDL_BinRelation.h"
#include "tables/RDL_SearchSet.h"
#include "tests/support/StoredChain.h"
#include "tests/tables/RDLChainTestSupport.h"

namespace {

using datafile_test::CodeOf;
using rdl_test::ByteOrderCase;
using rdl_test::Members;

const std::vector<rdl_test::Column> kColumns = {{"v", kFieldTypeLong, 0}};

// A pointer: the table holding it, its target, its control.
struct PointerSpec {
    const char* mName;
    int mOwn, mTarget;
    uint8_t mControl;
};
// A ← B clears, C → B cascades, C → A refuses, A → A clears.
const PointerSpec kPointers[] = {
    {"b_to_a", 1, 0, kRDL_DeletionClear},
    {"c_to_b", 2, 1, kRDL_DeletionCascade},
    {"c_to_a", 2, 0, kRDL_DeletionRefuse},
    {"a_to_a", 0, 0, kRDL_DeletionClear},
};
constexpr int kTables = 3;
constexpr int kPointerCount = 4;
const char* const kNames[kTables] = {"A", "B", "C"};

class PointerTest : public rdl_test::ChainTest {
protected:
    // Fields of type 15 are made by the maker the engine registers.
    void SetUp() override {
        ChainTest::SetUp();
        KRN_InitEngine();
    }
    void TearDown() override {
        mDataBase.reset();
        KRN_ShutDownEngine();
        ChainTest::TearDown();
    }
    // Saved, closed, the engine stopped and started, opened again.
    void RestartAndReopen() {
        mDataBase->SaveStructure();
        mDataBase.reset();
        KRN_ShutDownEngine();
        KRN_InitEngine();
        ReopenDataBase();
        Bind();
    }
    void Build() {
        for (int t = 0; t < kTables; ++t)
            mT[t] = MakeTable(kNames[t], nullptr, kRDL_NoInheritance, kColumns);
        for (int i = 0; i < kPointerCount; ++i) {
            const PointerSpec& p = kPointers[i];
            auto* f = new F_ObjectPTR(p.mName, mT[p.mTarget], p.mControl);  // its table owns it
            f->SetTable(mT[p.mOwn]->GetOwnTable(), true, false);
        }
        for (RDL_BaseObject* t : mT) t->Open();
        Bind();
    }
    // The tables and pointers built, one record in each table, b_to_a's
    // record 1 pointing at A's record 1.
    void BuildWithOnePair() {
        MakeDataBase(rdl_test::kLittleEndian);
        Build();
        for (RDL_BaseObject* t : mT) {
            SetNth(t->GetField(1), 1);
            t->AddRecord();
        }
        ASSERT_TRUE(mP[0]->AddPair(1, 1));
    }
    void Bind() {
        for (int t = 0; t < kTables; ++t) mT[t] = mDataBase->GetBaseObject(kNames[t]);
        for (int i = 0; i < kPointerCount; ++i) {
            RDL_BaseObject* own = mT[kPointers[i].mOwn];
            mP[i] = own != nullptr
                        ? dynamic_cast<F_ObjectPTR*>(own->GetFieldByName(kPointers[i].mName))
                        : nullptr;
        }
    }
    // The pointer's value in every live record of its table.
    std::map<uint32_t, uint32_t> Values(int i) {
        std::map<uint32_t, uint32_t> out;
        RDL_BaseObject* own = mT[kPointers[i].mOwn];
        for (const uint32_t r : Members(own->GetRecords())) {
            uint32_t v = 0;
            mP[i]->ReadValue(r, &v);
            out[r] = v;
        }
        return out;
    }

    RDL_BaseObject* mT[kTables] = {};
    F_ObjectPTR* mP[kPointerCount] = {};
};

// live records per table; each pointer's value per record of its table.
struct PointerModel {
    std::set<uint32_t> mLive[kTables];
    std::map<uint32_t, uint32_t> mValue[kPointerCount];

    std::set<uint32_t> Pointing(int i, uint32_t r) const {
        std::set<uint32_t> out;
        for (const auto& [rec, v] : mValue[i])
            if (v == r) out.insert(rec);
        return out;
    }
    // The records a deletion takes; empty when refused.
    std::set<std::pair<int, uint32_t>> Closure(int t, uint32_t r) const {
        std::set<std::pair<int, uint32_t>> seen = {{t, r}};
        std::vector<std::pair<int, uint32_t>> work = {{t, r}};
        while (!work.empty()) {
            const auto [tt, rr] = work.back();
            work.pop_back();
            for (int i = 0; i < kPointerCount; ++i) {
                if (kPointers[i].mTarget != tt) continue;
                const std::set<uint32_t> from = Pointing(i, rr);
                if (kPointers[i].mControl == kRDL_DeletionRefuse && !from.empty()) return {};
                if (kPointers[i].mControl != kRDL_DeletionCascade) continue;
                for (uint32_t p : from)
                    if (seen.insert({kPointers[i].mOwn, p}).second)
                        work.emplace_back(kPointers[i].mOwn, p);
            }
        }
        return seen;
    }
    bool Delete(int t, uint32_t r) {
        const auto closure = Closure(t, r);
        if (closure.empty()) return false;
        for (const auto& [tt, rr] : closure) {
            mLive[tt].erase(rr);
            for (int i = 0; i < kPointerCount; ++i) {
                if (kPointers[i].mOwn == tt) mValue[i].erase(rr);
                if (kPointers[i].mTarget == tt && kPointers[i].mControl == kRDL_DeletionClear)
                    for (auto& [rec, v] : mValue[i])
                        if (v == rr) v = 0;
            }
        }
        return true;
    }
};

class PointerModelTest : public PointerTest, public ::testing::WithParamInterface<ByteOrderCase> {
protected:
    void ExpectModel(const char* when) {
        SCOPED_TRACE(when);
        for (int t = 0; t < kTables; ++t) {
            const std::vector<uint32_t> live = Members(mT[t]->GetRecords());
            EXPECT_EQ(std::set<uint32_t>(live.begin(), live.end()), mModel.mLive[t]) << kNames[t];
        }
        for (int i = 0; i < kPointerCount; ++i) {
            ASSERT_NE(mP[i], nullptr);
            EXPECT_EQ(Values(i), mModel.mValue[i]) << kPointers[i].mName;
            // Both directions of the link.
            RDL_BaseObject* target = mT[kPointers[i].mTarget];
            for (const uint32_t r : mModel.mLive[kPointers[i].mTarget]) {
                const std::vector<uint32_t> got = Members(mP[i]->FindLinked(target, r));
                EXPECT_EQ(std::set<uint32_t>(got.begin(), got.end()), mModel.Pointing(i, r))
                    << kPointers[i].mName << " at " << r;
            }
            if (kPointers[i].mOwn == kPointers[i].mTarget) continue;
            for (const auto& [rec, v] : mModel.mValue[i]) {
                const std::vector<uint32_t> expected =
                    v == 0 ? std::vector<uint32_t>{} : std::vector<uint32_t>{v};
                EXPECT_EQ(Members(mP[i]->FindLinked(mT[kPointers[i].mOwn], rec)), expected);
            }
        }
    }
    PointerModel mModel;
};

TEST_P(PointerModelTest, PointersAndRecordsFollowTheModelThroughDeletionsAndReopening) {
    MakeDataBase(GetParam().mOrder);
    Build();
    std::mt19937 rng(3126);
    auto pick = [&](int t) -> uint32_t {
        const auto& live = mModel.mLive[t];
        if (live.empty() || rng() % 6 == 0) return 0;
        auto it = live.begin();
        std::advance(it, rng() % live.size());
        return *it;
    };
    int n = 0;
    for (int step = 0; step < 500; ++step) {
        const int op = int(rng() % 10);
        const int t = int(rng() % kTables);
        if (op < 4) {
            SetNth(mT[t]->GetField(1), ++n);
            for (int i = 0; i < kPointerCount; ++i)
                if (kPointers[i].mOwn == t) mP[i]->SetUnsigned(0);
            const uint32_t r = mT[t]->AddRecord();
            ASSERT_NE(r, 0u);
            mModel.mLive[t].insert(r);
            for (int i = 0; i < kPointerCount; ++i)
                if (kPointers[i].mOwn == t) mModel.mValue[i][r] = 0;
        } else if (op < 7) {
            const int i = int(rng() % kPointerCount);
            const uint32_t r = pick(kPointers[i].mOwn);
            if (r == 0) continue;
            const uint32_t target = pick(kPointers[i].mTarget);
            if (target == 0)
                mP[i]->RemovePair(r, 0);
            else
                EXPECT_TRUE(mP[i]->AddPair(r, target));
            mModel.mValue[i][r] = target;
        } else if (op < 9) {
            const uint32_t r = pick(t);
            if (r == 0) continue;
            const bool expected = mModel.Delete(t, r);
            if (op == 7) {
                ASSERT_TRUE(mT[t]->GetOwnTable()->GoToRecord(r));
                EXPECT_EQ(mT[t]->DeleteRecord(), expected) << kNames[t] << " " << r;
            } else {
                KRN_ArraySet set;
                set.Append(r);
                EXPECT_EQ(mT[t]->DeleteRecords(&set), expected ? 0u : 1u);
            }
        } else if (step % 50 == 0) {
            uint32_t refused = 0;
            for (const uint32_t r : std::set<uint32_t>(mModel.mLive[t]))
                if (mModel.mLive[t].count(r) != 0 && !mModel.Delete(t, r)) ++refused;
            EXPECT_EQ(mT[t]->DeleteAllRecords(), refused);
        }
        if (step % 25 == 0) ExpectModel("step");
        if (step % 120 == 119) {
            RestartAndReopen();
            ExpectModel("reopened");
        }
    }
    ExpectModel("end");
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, PointerModelTest,
                         ::testing::ValuesIn(rdl_test::kByteOrderCases));

TEST_F(PointerTest, ARefusalAnywhereInTheCascadeChangesNothing) {
    MakeDataBase(rdl_test::kLittleEndian);
    // A ← B cascading, C refusing deletions of B.
    mT[0] = MakeTable("A", nullptr, kRDL_NoInheritance, kColumns);
    mT[1] = MakeTable("B", nullptr, kRDL_NoInheritance, kColumns);
    mT[2] = MakeTable("C", nullptr, kRDL_NoInheritance, kColumns);
    auto* bToA = new F_ObjectPTR("b_to_a", mT[0], kRDL_DeletionCascade);
    bToA->SetTable(mT[1]->GetOwnTable(), true, false);
    auto* cToB = new F_ObjectPTR("c_to_b", mT[1], kRDL_DeletionRefuse);
    cToB->SetTable(mT[2]->GetOwnTable(), true, false);
    for (RDL_BaseObject* t : mT) t->Open();
    for (RDL_BaseObject* t : mT) {
        SetNth(t->GetField(1), 1);
        ASSERT_EQ(t->AddRecord(), 1u);
    }
    ASSERT_TRUE(bToA->AddPair(1, 1));
    ASSERT_TRUE(cToB->AddPair(1, 1));
    ASSERT_TRUE(mT[0]->GetOwnTable()->GoToRecord(1));
    EXPECT_FALSE(mT[0]->DeleteRecord());
    for (RDL_BaseObject* t : mT) EXPECT_EQ(t->GetRecordCount(), 1u) << t->GetName().CStr();
    EXPECT_EQ(Members(cToB->FindLinked(mT[1], 1)), std::vector<uint32_t>{1});
    // By set and all at once: the count of records left.
    KRN_ArraySet one;
    one.Append(1);
    EXPECT_EQ(mT[0]->DeleteRecords(&one), 1u);
    EXPECT_EQ(mT[0]->DeleteAllRecords(), 1u);
    // Once nothing points at the B record, the cascade runs.
    cToB->RemovePair(1, 0);
    ASSERT_TRUE(mT[0]->GetOwnTable()->GoToRecord(1));
    EXPECT_TRUE(mT[0]->DeleteRecord());
    EXPECT_EQ(mT[0]->GetRecordCount() + mT[1]->GetRecordCount(), 0u);
    EXPECT_EQ(mT[2]->GetRecordCount(), 1u);
}

TEST_F(PointerTest, BranchesAndLookupsDescribeTheTwoSides) {
    MakeDataBase(rdl_test::kBigEndian);
    Build();
    F_ObjectPTR* p = mP[0];  // B → A, clearing
    EXPECT_EQ(p->GetType(), kFieldTypeObjectPtr);
    EXPECT_EQ(p->GetLinkType(), kRDL_LinkObjectPtr);
    EXPECT_EQ(p->GetBranchTable(1), mT[1]);
    EXPECT_EQ(p->GetBranchTable(2), mT[0]);
    uint16_t type = 9;
    uint8_t control = 9;
    p->GetBranch(1, type, control);
    EXPECT_EQ(type, kRDL_ManySide);
    p->GetBranch(2, type, control);
    EXPECT_EQ(type, kRDL_OneSide);
    EXPECT_EQ(control, kRDL_DeletionClear);
    for (RDL_BaseObject* t : {mT[0], mT[1]})
        for (int k = 1; k <= 2; ++k) {
            SetNth(t->GetField(1), k);
            // Distinct targets: a unique pointer holds each value once.
            if (t == mT[1]) p->SetUnsigned(uint32_t(k));
            t->AddRecord();
        }
    p->SetBranch(1, kRDL_OneSide, 0);
    p->GetBranch(1, type, control);
    EXPECT_EQ(type, kRDL_OneSide);
    EXPECT_EQ(mT[1]->FindLinkByName("b_to_a"), p);
    EXPECT_EQ(mT[0]->CountLinksTo(mT[0]), 1);  // a_to_a only
    EXPECT_EQ(mT[0]->CountLinksTo(mT[2]), 1);
    EXPECT_TRUE(p->Connects(mT[1], mT[0]));
    // A unique pointer refuses a second record pointing at one target.
    EXPECT_FALSE(p->AddPair(1, 2));
    EXPECT_EQ(Members(p->FindLinked(mT[0], 2)), std::vector<uint32_t>{2});
    EXPECT_EQ(p->FindLinked(mT[0], 0), nullptr);
}

TEST_F(PointerTest, RetargetingClearsThePointersAndDroppingTheTargetForgetsIt) {
    BuildWithOnePair();
    ASSERT_FALSE(HasFatalFailure());
    mP[0]->SetTarget(mT[2], true);
    EXPECT_EQ(Values(0), (std::map<uint32_t, uint32_t>{{1, 0}}));
    EXPECT_EQ(mT[0]->CountLinksTo(mT[1]), 0);  // b_to_a left A's list
    ASSERT_TRUE(mP[0]->AddPair(1, 1));
    RestartAndReopen();
    EXPECT_EQ(mP[0]->GetTarget(), mT[2]);
    EXPECT_EQ(Values(0), (std::map<uint32_t, uint32_t>{{1, 1}}));
}

// A stored target that names no table (a number of no table, a system
// table's) leaves the pointer with no target and its values as they were;
// the database's Diagnose names it before the first table's section.
TEST_F(PointerTest, ATargetNamingNoTableLoadsWithNoTargetAndDiagnoseNamesIt) {
    BuildWithOnePair();
    ASSERT_FALSE(HasFatalFailure());
    mDataBase->SaveStructure();
    const uint32_t item = mP[0]->GetItem();
    ASSERT_NE(item, 0u);
    for (const int32_t target : {int32_t(999), kSysItemNumber}) {
        SCOPED_TRACE(target);
        KRN_StructureStore* store = mDataBase->GetStructureStore();
        store->SetIntValue(item, kPropLinkTarget, target);
        store->Flush();
        mDataBase.reset();
        ReopenDataBase();
        Bind();
        ASSERT_NE(mP[0], nullptr);
        EXPECT_EQ(mP[0]->GetTarget(), nullptr);
        EXPECT_EQ(mT[0]->CountLinksTo(mT[1]), 0);
        EXPECT_EQ(Values(0), (std::map<uint32_t, uint32_t>{{1, 1}}));
        EXPECT_EQ(mP[1]->GetTarget(), mT[1]);  // the others as they were
        KRN_String report;
        EXPECT_FALSE(mDataBase->Diagnose(report, true));
        const std::string text = report.CStr();
        const size_t named = text.find("Field \"B.b_to_a\" points at table " +
                                       std::to_string(target) + ", which is no table");
        ASSERT_NE(named, std::string::npos) << text;
        EXPECT_LT(named, text.find("* BaseObject:"));
    }
    // Given a target again, the database diagnoses clean.
    mP[0]->SetTarget(mT[0], true);
    RestartAndReopen();
    EXPECT_EQ(mP[0]->GetTarget(), mT[0]);
    KRN_String report;
    EXPECT_TRUE(mDataBase->Diagnose(report, true)) << report.CStr();
}

}  // namespace

namespace {

TEST_F(PointerTest, ConvertFromKeysPointsTheMatchingRecordsOnly) {
    MakeDataBase(rdl_test::kLittleEndian);
    // Keys of another width than the foreign keys: each is read in its own.
    RDL_BaseObject* target =
        MakeTable("K", nullptr, kRDL_NoInheritance, {{"key", kFieldTypeLLong, kFieldIndexed}});
    RDL_BaseObject* own =
        MakeTable("F", nullptr, kRDL_NoInheritance, {{"fk", kFieldTypeShort, kFieldNullable}});
    auto* p = new F_ObjectPTR("to_k", target, kRDL_DeletionClear);
    p->SetTable(own->GetOwnTable(), true, false);
    target->Open();
    own->Open();
    // Key 0: a NULL foreign key read as raw bytes would match it.
    for (const char* key : {"0", "20"}) {
        target->GetField(1)->SetString(key);
        target->AddRecord();
    }
    // 20, 20, 30, NULL; the last two point at record 2 to begin with.
    const char* const fks[] = {"20", "20", "30", nullptr};
    for (const char* fk : fks) {
        KRN_BaseField* f = own->GetField(1);
        f->SetBlank();
        if (fk != nullptr)
            f->SetString(fk);
        else
            f->SetNullFlag(true);
        p->SetUnsigned(fk == nullptr || fk[0] == '3' ? 2 : 0);
        own->AddRecord();
    }
    p->ConvertFromRDB(target->GetField(1), own->GetField(1));
    std::vector<uint32_t> values;
    for (uint32_t r = 1; r <= 4; ++r) {
        uint32_t v = 0;
        p->ReadValue(r, &v);
        values.push_back(v);
    }
    EXPECT_EQ(values, (std::vector<uint32_t>{2, 2, 2, 2}));
    EXPECT_EQ(Members(p->FindLinked(target, 2)), (std::vector<uint32_t>{1, 2, 3, 4}));
    EXPECT_TRUE(Members(p->FindLinked(target, 1)).empty());
}

TEST_F(PointerTest, ConditionsOnALinkedTableRestrictThroughTheLink) {
    MakeDataBase(rdl_test::kBigEndian);
    Build();
    for (int v = 1; v <= 4; ++v) {
        mT[0]->GetField(1)->SetString(std::to_string(v).c_str());
        mT[0]->AddRecord();
    }
    // B record r has v 10, 20, 10 and points at A record r + 1.
    for (int r = 1; r <= 3; ++r) {
        mT[1]->GetField(1)->SetString(r == 2 ? "20" : "10");
        mP[0]->SetUnsigned(uint32_t(r + 1));
        mT[1]->AddRecord();
    }
    RDL_SearchSet set(mT[0]);
    set.GetGroup(1)->SetCondition(mT[1]->GetField(1), "10");
    // Read as record numbers of A the answer would be {1, 3}.
    EXPECT_EQ(Members(mT[0]->Find(&set)), (std::vector<uint32_t>{2, 4}));
    set.GetGroup(1)->SetCondition(mT[0]->GetField(1), "< 4");
    EXPECT_EQ(Members(mT[0]->Find(&set)), (std::vector<uint32_t>{2}));
    // A table no link reaches: 307, as before.
    RDL_BaseObject* alone = MakeTable("Alone", nullptr, kRDL_NoInheritance, kColumns);
    alone->Open();
    RDL_SearchSet lost(mT[0]);
    lost.GetGroup(1)->SetCondition(alone->GetField(1), "1");
    EXPECT_EQ(CodeOf([&] { delete mT[0]->Find(&lost); }), kErrAssertionFail);
}

// --- dropping tables ---------------------------------------------------------------

class DropTest : public PointerTest {
protected:
    // Every file of the database, byte for byte, with what is pending
    // written first.
    std::vector<std::vector<uint8_t>> Files() {
        mDataBase->Flush();
        std::vector<std::vector<uint8_t>> out;
        for (const std::string& path : stored_chain::FilePaths(mBase))
            out.push_back(datafile_test::ReadDisk(path));
        return out;
    }
    // A, B, C with the pointers of kPointers, an empty binary relation B–D
    // and a record in each of A, B, C; b_to_a points at A's record.
    RDL_BinRelation* BuildWithRelation() {
        MakeDataBase(rdl_test::kLittleEndian);
        Build();
        mD = MakeTable("D", nullptr, kRDL_NoInheritance, kColumns);
        mD->Open();
        auto* r = new RDL_BinRelation("bd", false);
        r->AddBranch(mT[1], 0, 0, false);
        r->AddBranch(mD, 0, 0, false);
        r->Open();
        for (RDL_BaseObject* t : {mT[0], mT[1], mT[2], mD}) {
            SetNth(t->GetField(1), 1);
            t->AddRecord();
        }
        EXPECT_TRUE(mP[0]->AddPair(1, 1));
        mDataBase->SaveStructure();
        return r;
    }
    RDL_BaseObject* mD = nullptr;
};

TEST_F(DropTest, ARefusedDropChangesNoByteOfAnyFile) {
    RDL_BinRelation* r = BuildWithRelation();
    ASSERT_TRUE(r->AddPair(1, 1));
    ASSERT_TRUE(mP[2]->AddPair(1, 1));  // C refuses deletions of A's records
    struct Case {
        const char* mWhat;
        RDL_BaseObject* mTable;
        int32_t mCode;
    };
    const std::vector<Case> cases = {
        {"a relation holding pairs", mT[1], kErrRelationIsNotEmpty},
        {"a refusing pointer into the table", mT[0], kErrAssertionFail},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mWhat);
        const auto before = Files();
        EXPECT_EQ(CodeOf([&] { c.mTable->Drop(); }), c.mCode);
        EXPECT_EQ(Files(), before);
        EXPECT_EQ(mDataBase->GetBaseObject(c.mTable->GetName().CStr()), c.mTable);
    }
    EXPECT_EQ(r->GetPairs().size(), 1u);
    // A parent with a child: 307, nothing changed.
    RDL_BaseObject* child = MakeTable("E", mD, kRDL_ExtendsParent, {});
    child->Open();
    EXPECT_EQ(CodeOf([&] { mD->Drop(); }), kErrAssertionFail);
    EXPECT_EQ(mDataBase->GetBaseObject("D"), mD);
}

TEST_F(DropTest, ADoneDropLeavesNeitherTheTableNorItsItemsNorItsLinks) {
    BuildWithRelation();
    auto* items = dynamic_cast<RDL_BaseObject*>(mDataBase->GetStructureStore());
    ASSERT_NE(items, nullptr);
    // B holds b_to_a (pointing out) and is the first side of bd; C's
    // c_to_b cascades into B.
    mT[1]->Drop();
    EXPECT_EQ(mDataBase->GetBaseObject("B"), nullptr);
    EXPECT_EQ(mP[1]->GetTarget(), nullptr);
    EXPECT_EQ(mD->GetLinks().size(), 0u);
    EXPECT_EQ(mT[0]->CountLinksTo(mT[1]), 0);
    const uint32_t itemsAfter = items->GetRecordCount();
    RestartAndReopen();
    EXPECT_EQ(mDataBase->GetBaseObject("B"), nullptr);
    EXPECT_EQ(mDataBase->GetUserTableCount(), 3u);
    ASSERT_NE(mP[1], nullptr);
    EXPECT_EQ(mP[1]->GetTarget(), nullptr);
    EXPECT_EQ(mDataBase->GetBaseObject("D")->FindLinkByName("bd"), nullptr);
    items = dynamic_cast<RDL_BaseObject*>(mDataBase->GetStructureStore());
    EXPECT_EQ(items->GetRecordCount(), itemsAfter);
    // The name is free again.
    EXPECT_NE(mDataBase->CreateBaseObject("B"), nullptr);
}

// A drop on a read-only database raises 605, as every other write without
// a result there does, rather than returning as if it had dropped.
TEST_F(DropTest, ReadOnlyDatabaseRefusesTheDropWith605) {
    BuildWithRelation();
    mDataBase.reset();
    for (const std::string& path : stored_chain::FilePaths(mBase))
        if (std::filesystem::exists(path))
            std::filesystem::permissions(path,
                                         std::filesystem::perms::owner_write |
                                             std::filesystem::perms::group_write |
                                             std::filesystem::perms::others_write,
                                         std::filesystem::perm_options::remove);
    ReopenDataBase();
    if (!mDataBase->IsReadOnly()) GTEST_SKIP() << "the files stay writable for this user";
    Bind();
    ASSERT_NE(mT[0], nullptr);
    EXPECT_EQ(CodeOf([&] { mT[0]->Drop(); }), kErrCantBeUpdated);
    EXPECT_EQ(mDataBase->GetBaseObject("A"), mT[0]);
}

}  // namespace
