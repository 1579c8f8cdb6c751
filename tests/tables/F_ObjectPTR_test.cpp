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
        RestartEngineAndReopen();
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
            // From a set of the target's records: every record pointing at
            // any of them, each once, ascending (every other live record,
            // and one past the end that names none).
            KRN_ArraySet targets;
            std::set<uint32_t> pointingAny;
            uint32_t k = 0;
            for (const uint32_t r : mModel.mLive[kPointers[i].mTarget])
                if (k++ % 2 == 0) {
                    targets.Append(r);
                    for (const uint32_t p : mModel.Pointing(i, r)) pointingAny.insert(p);
                }
            targets.Append(mT[kPointers[i].mTarget]->GetOwnTable()->GetPhysicalCount() + 1);
            EXPECT_EQ(Members(mP[i]->FindLinkedSet(target, &targets)),
                      std::vector<uint32_t>(pointingAny.begin(), pointingAny.end()))
                << kPointers[i].mName << " from a set";
            if (kPointers[i].mOwn == kPointers[i].mTarget) continue;
            // From a set of own records: the targets they point at.
            std::unique_ptr<KRN_BitSet> own(mT[kPointers[i].mOwn]->GetRecords());
            std::set<uint32_t> targeted;
            for (const auto& [rec, v] : mModel.mValue[i])
                if (v != 0) targeted.insert(v);
            EXPECT_EQ(Members(mP[i]->FindLinkedSet(mT[kPointers[i].mOwn], own.get())),
                      std::vector<uint32_t>(targeted.begin(), targeted.end()))
                << kPointers[i].mName << " from its own records";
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

namespace {

// Chains under pointers: a record that goes with another through
// inheritance is heard by its own table's links and counts in the check
// that comes before the first record goes.
class ChainPointerTest : public PointerTest, public ::testing::WithParamInterface<uint8_t> {
protected:
    // A child's columns: the parent's names are taken.
    const std::vector<rdl_test::Column> mChildColumns = {{"w", kFieldTypeLong, 0}};
    static F_ObjectPTR* Point(const char* name, RDL_BaseObject* from, RDL_BaseObject* to,
                              uint8_t control) {
        auto* f = new F_ObjectPTR(name, to, control);  // its table owns it
        f->SetTable(from->GetOwnTable(), true, false);
        return f;
    }
    static uint32_t AddOne(RDL_BaseObject* t, int n) {
        stored_chain::Fill(t, n);
        return t->AddRecord();
    }
    static uint32_t Only(RDL_BaseObject* t) {
        const std::vector<uint32_t> m = Members(t->GetRecords());
        return m.size() == 1 ? m[0] : 0;
    }
    static uint32_t ValueOf(F_ObjectPTR* p, uint32_t recID) {
        uint32_t v = 0;
        p->ReadValue(recID, &v);
        return v;
    }
};

// A record deleted through an extending child takes its parent's record:
// the parent table's pointers hear it (clear, cascade) and its refusing
// pointer refuses the whole deletion.
TEST_P(ChainPointerTest, DeletingThroughAChildTellsTheParentTablesLinks) {
    MakeDataBase(rdl_test::kLittleEndian);
    RDL_BaseObject* p = MakeTable("P", nullptr, kRDL_NoInheritance, kColumns);
    RDL_BaseObject* e = MakeTable("E", p, GetParam(), mChildColumns);
    RDL_BaseObject* x = MakeTable("X", nullptr, kRDL_NoInheritance, kColumns);
    RDL_BaseObject* y = MakeTable("Y", nullptr, kRDL_NoInheritance, kColumns);
    RDL_BaseObject* z = MakeTable("Z", nullptr, kRDL_NoInheritance, kColumns);
    F_ObjectPTR* xToP = Point("x_to_p", x, p, kRDL_DeletionClear);
    F_ObjectPTR* yToP = Point("y_to_p", y, p, kRDL_DeletionCascade);
    F_ObjectPTR* zToP = Point("z_to_p", z, p, kRDL_DeletionRefuse);
    for (RDL_BaseObject* t : {p, e, x, y, z}) t->Open();
    ASSERT_NE(AddOne(e, 1), 0u);
    const uint32_t parentRec = Only(p);
    ASSERT_NE(parentRec, 0u);
    for (RDL_BaseObject* t : {x, y, z}) ASSERT_EQ(AddOne(t, 2), 1u);
    for (F_ObjectPTR* f : {xToP, yToP, zToP}) ASSERT_TRUE(f->AddPair(1, parentRec));

    const bool extends = GetParam() == kRDL_ExtendsParent;
    ASSERT_TRUE(e->GetOwnTable()->GoToRecord(1));
    if (extends) {
        // Z still points at the parent's record: nothing goes.
        EXPECT_FALSE(e->DeleteRecord());
        EXPECT_EQ(e->GetRecordCount() + p->GetRecordCount(), 2u);
        EXPECT_EQ(ValueOf(zToP, 1), parentRec);
        zToP->RemovePair(1, parentRec);
        ASSERT_TRUE(e->GetOwnTable()->GoToRecord(1));
    }
    EXPECT_TRUE(e->DeleteRecord());
    EXPECT_EQ(e->GetRecordCount(), 0u);
    // A referring child's record goes alone; its parent's record stays
    // and so does every pointer at it.
    EXPECT_EQ(p->GetRecordCount(), extends ? 0u : 1u);
    EXPECT_EQ(ValueOf(xToP, 1), extends ? 0u : parentRec);
    EXPECT_EQ(y->GetRecordCount(), extends ? 0u : 1u);
}

// A cascade reaching a record whose children's records go with it: a
// pointer refusing one of those children's records refuses the deletion
// before anything changed.
TEST_P(ChainPointerTest, ARefusalOnAChildOfACascadedRecordChangesNothing) {
    MakeDataBase(rdl_test::kBigEndian);
    RDL_BaseObject* a = MakeTable("A", nullptr, kRDL_NoInheritance, kColumns);
    RDL_BaseObject* x = MakeTable("X", nullptr, kRDL_NoInheritance, kColumns);
    F_ObjectPTR* xToA = Point("x_to_a", x, a, kRDL_DeletionCascade);
    RDL_BaseObject* xc = MakeTable("XC", x, GetParam(), mChildColumns);
    RDL_BaseObject* y = MakeTable("Y", nullptr, kRDL_NoInheritance, kColumns);
    F_ObjectPTR* yToXc = Point("y_to_xc", y, xc, kRDL_DeletionRefuse);
    for (RDL_BaseObject* t : {a, x, xc, y}) t->Open();
    ASSERT_EQ(AddOne(a, 1), 1u);
    const uint32_t childRec = AddOne(xc, 2);
    ASSERT_NE(childRec, 0u);
    const uint32_t xRec = Only(x);
    ASSERT_NE(xRec, 0u);
    ASSERT_TRUE(xToA->AddPair(xRec, 1));
    ASSERT_EQ(AddOne(y, 3), 1u);
    ASSERT_TRUE(yToXc->AddPair(1, childRec));

    ASSERT_TRUE(a->GetOwnTable()->GoToRecord(1));
    EXPECT_FALSE(a->DeleteRecord());
    KRN_ArraySet one;
    one.Append(1);
    EXPECT_EQ(a->DeleteRecords(&one), 1u);
    EXPECT_EQ(a->DeleteAllRecords(), 1u);
    for (RDL_BaseObject* t : {a, x, xc, y})
        EXPECT_EQ(t->GetRecordCount(), 1u) << t->GetName().CStr();
    EXPECT_EQ(ValueOf(xToA, xRec), 1u);
    EXPECT_EQ(ValueOf(yToXc, 1), childRec);

    // Unrefused, the cascade takes the X record and its child's with it.
    yToXc->RemovePair(1, childRec);
    ASSERT_TRUE(a->GetOwnTable()->GoToRecord(1));
    EXPECT_TRUE(a->DeleteRecord());
    for (RDL_BaseObject* t : {a, x, xc}) EXPECT_EQ(t->GetRecordCount(), 0u) << t->GetName().CStr();
    EXPECT_EQ(y->GetRecordCount(), 1u);
}

// A cascade reaching an extending child's record takes the parent's record
// with it: a pointer refusing that parent's record refuses the deletion.
TEST_P(ChainPointerTest, ARefusalOnTheParentOfACascadedRecordChangesNothing) {
    MakeDataBase(rdl_test::kLittleEndian);
    RDL_BaseObject* a = MakeTable("A", nullptr, kRDL_NoInheritance, kColumns);
    RDL_BaseObject* x = MakeTable("X", nullptr, kRDL_NoInheritance, kColumns);
    RDL_BaseObject* xc = MakeTable("XC", x, GetParam(), mChildColumns);
    F_ObjectPTR* xcToA = Point("xc_to_a", xc, a, kRDL_DeletionCascade);
    RDL_BaseObject* y = MakeTable("Y", nullptr, kRDL_NoInheritance, kColumns);
    F_ObjectPTR* yToX = Point("y_to_x", y, x, kRDL_DeletionRefuse);
    for (RDL_BaseObject* t : {a, x, xc, y}) t->Open();
    ASSERT_EQ(AddOne(a, 1), 1u);
    const uint32_t childRec = AddOne(xc, 2);
    const uint32_t xRec = Only(x);
    ASSERT_NE(childRec * xRec, 0u);
    ASSERT_TRUE(xcToA->AddPair(childRec, 1));
    ASSERT_EQ(AddOne(y, 3), 1u);
    ASSERT_TRUE(yToX->AddPair(1, xRec));

    const bool extends = GetParam() == kRDL_ExtendsParent;
    ASSERT_TRUE(a->GetOwnTable()->GoToRecord(1));
    // A referring child's record goes alone and nothing refuses it.
    EXPECT_EQ(a->DeleteRecord(), !extends);
    EXPECT_EQ(a->GetRecordCount(), extends ? 1u : 0u);
    EXPECT_EQ(xc->GetRecordCount(), extends ? 1u : 0u);
    EXPECT_EQ(x->GetRecordCount(), 1u);
    EXPECT_EQ(ValueOf(yToX, 1), xRec);
}

INSTANTIATE_TEST_SUITE_P(InheritanceTypes, ChainPointerTest,
                         ::testing::Values(kRDL_ExtendsParent, kRDL_RefersToParent));

// An entity model over a chain: A, B extending A, C referring to B, and X
// beside them; X → A refuses, X → B cascades, C → X clears. Random adds
// through every level, links, unlinks, single deletions, deletions by set
// and delete-all through parents and children; after every few steps and
// after save/close/engine restart/reopen (both byte orders) the records,
// the pointers and FindLinked from the targets equal the model.
struct ChainEntityModel {
    std::set<uint32_t> mLive[4];              // A, B, C, X
    std::map<uint32_t, uint32_t> mParent[4];  // B → A, C → B
    std::map<uint32_t, uint32_t> mXa, mXb, mCx;

    // The deletion of record r of table t, as the engine must do it; false
    // (nothing changed) when a pointer refuses it.
    bool Delete(int t, uint32_t r) {
        std::set<std::pair<int, uint32_t>> seen = {{t, r}};
        std::vector<std::pair<int, uint32_t>> work = {{t, r}};
        auto add = [&](int tt, uint32_t rr) {
            if (mLive[tt].count(rr) != 0 && seen.insert({tt, rr}).second) work.emplace_back(tt, rr);
        };
        while (!work.empty()) {
            const auto [tt, rr] = work.back();
            work.pop_back();
            if (tt == 0)
                for (const auto& [b, a] : mParent[1])
                    if (a == rr) add(1, b);
            if (tt == 1) {
                add(0, mParent[1][rr]);
                for (const auto& [c, b] : mParent[2])
                    if (b == rr) add(2, c);
                for (const auto& [x, b] : mXb)
                    if (b == rr) add(3, x);
            }
        }
        for (const auto& [tt, rr] : seen)
            if (tt == 0)
                for (const auto& [x, a] : mXa)
                    if (a == rr) return false;
        for (const auto& [tt, rr] : seen) {
            mLive[tt].erase(rr);
            mParent[tt].erase(rr);
            if (tt == 2) mCx.erase(rr);
            if (tt == 3) {
                mXa.erase(rr);
                mXb.erase(rr);
                for (auto& [c, x] : mCx)
                    if (x == rr) x = 0;
            }
        }
        return true;
    }
};

class ChainEntityModelTest : public PointerTest,
                             public ::testing::WithParamInterface<ByteOrderCase> {
protected:
    void Build() {
        mC4[0] = MakeTable("A", nullptr, kRDL_NoInheritance, {{"a", kFieldTypeLong, 0}});
        mC4[1] = MakeTable("B", mC4[0], kRDL_ExtendsParent, {{"b", kFieldTypeLong, 0}});
        mC4[2] = MakeTable("C", mC4[1], kRDL_RefersToParent, {{"c", kFieldTypeLong, 0}});
        mC4[3] = MakeTable("X", nullptr, kRDL_NoInheritance, {{"x", kFieldTypeLong, 0}});
        (new F_ObjectPTR("x_to_a", mC4[0], kRDL_DeletionRefuse))
            ->SetTable(mC4[3]->GetOwnTable(), true, false);
        (new F_ObjectPTR("x_to_b", mC4[1], kRDL_DeletionCascade))
            ->SetTable(mC4[3]->GetOwnTable(), true, false);
        (new F_ObjectPTR("c_to_x", mC4[3], kRDL_DeletionClear))
            ->SetTable(mC4[2]->GetOwnTable(), true, false);
        for (RDL_BaseObject* t : mC4) t->Open();
        BindChain();
    }
    void BindChain() {
        const char* const names[] = {"A", "B", "C", "X"};
        for (int t = 0; t < 4; ++t) mC4[t] = mDataBase->GetBaseObject(names[t]);
        mXa = dynamic_cast<F_ObjectPTR*>(mC4[3]->GetFieldByName("x_to_a"));
        mXb = dynamic_cast<F_ObjectPTR*>(mC4[3]->GetFieldByName("x_to_b"));
        mCx = dynamic_cast<F_ObjectPTR*>(mC4[2]->GetFieldByName("c_to_x"));
        ASSERT_TRUE(mXa != nullptr && mXb != nullptr && mCx != nullptr);
    }
    void Restart() {
        RestartEngineAndReopen();
        BindChain();
    }
    static std::set<uint32_t> LiveOf(RDL_BaseObject* t) {
        const std::vector<uint32_t> m = Members(t->GetRecords());
        return {m.begin(), m.end()};
    }
    uint32_t ParentOf(int t, uint32_t r) {
        uint32_t v = 0;
        mC4[t]->GetOwnTable()->GetTablePtrField()->ReadValue(r, &v);
        return v;
    }
    static std::map<uint32_t, uint32_t> ValuesOf(F_ObjectPTR* p, RDL_BaseObject* own) {
        std::map<uint32_t, uint32_t> out;
        for (const uint32_t r : LiveOf(own)) {
            uint32_t v = 0;
            p->ReadValue(r, &v);
            out[r] = v;
        }
        return out;
    }
    void ExpectModel(const char* when) {
        SCOPED_TRACE(when);
        for (int t = 0; t < 4; ++t) EXPECT_EQ(LiveOf(mC4[t]), mModel.mLive[t]) << "table " << t;
        for (int t = 1; t <= 2; ++t)
            for (const auto& [r, parent] : mModel.mParent[t]) EXPECT_EQ(ParentOf(t, r), parent);
        EXPECT_EQ(ValuesOf(mXa, mC4[3]), mModel.mXa);
        EXPECT_EQ(ValuesOf(mXb, mC4[3]), mModel.mXb);
        EXPECT_EQ(ValuesOf(mCx, mC4[2]), mModel.mCx);
        const std::pair<F_ObjectPTR*, const std::map<uint32_t, uint32_t>*> pointers[] = {
            {mXa, &mModel.mXa}, {mXb, &mModel.mXb}, {mCx, &mModel.mCx}};
        const int targets[] = {0, 1, 3};
        for (int i = 0; i < 3; ++i)
            for (const uint32_t r : mModel.mLive[targets[i]]) {
                std::set<uint32_t> expected;
                for (const auto& [own, v] : *pointers[i].second)
                    if (v == r) expected.insert(own);
                const std::vector<uint32_t> got =
                    Members(pointers[i].first->FindLinked(mC4[targets[i]], r));
                EXPECT_EQ(std::set<uint32_t>(got.begin(), got.end()), expected)
                    << "pointer " << i << " at " << r;
            }
    }

    RDL_BaseObject* mC4[4] = {};
    F_ObjectPTR* mXa = nullptr;
    F_ObjectPTR* mXb = nullptr;
    F_ObjectPTR* mCx = nullptr;
    ChainEntityModel mModel;
};

TEST_P(ChainEntityModelTest, ChainRecordsAndPointersFollowTheModel) {
    MakeDataBase(GetParam().mOrder);
    Build();
    std::mt19937 rng(34);
    auto pick = [&](int t) { return rdl_test::PickLive(mModel.mLive[t], rng); };
    int n = 0;
    for (int step = 0; step < 400; ++step) {
        const int op = int(rng() % 10);
        const int t = int(rng() % 4);
        if (op < 4) {
            stored_chain::Fill(mC4[t], ++n);
            if (t == 3) mXa->SetUnsigned(0), mXb->SetUnsigned(0);
            if (t == 2) mCx->SetUnsigned(0);
            std::set<uint32_t> before[4];
            for (int k = 0; k < 4; ++k) before[k] = LiveOf(mC4[k]);
            ASSERT_NE(mC4[t]->AddRecord(), 0u);
            for (int k = 0; k < 4; ++k)
                for (const uint32_t r : LiveOf(mC4[k]))
                    if (before[k].count(r) == 0) {
                        mModel.mLive[k].insert(r);
                        if (k == 1 || k == 2) mModel.mParent[k][r] = ParentOf(k, r);
                        if (k == 3) mModel.mXa[r] = mModel.mXb[r] = 0;
                        if (k == 2) mModel.mCx[r] = 0;
                    }
        } else if (op < 7) {
            const int which = int(rng() % 3);
            F_ObjectPTR* p = which == 0 ? mXa : which == 1 ? mXb : mCx;
            auto& values = which == 0 ? mModel.mXa : which == 1 ? mModel.mXb : mModel.mCx;
            const uint32_t own = pick(which == 2 ? 2 : 3);
            if (own == 0) continue;
            const uint32_t target = rng() % 4 == 0 ? 0 : pick(which == 0 ? 0 : which == 1 ? 1 : 3);
            if (target == 0)
                p->RemovePair(own, 0);
            else
                EXPECT_TRUE(p->AddPair(own, target));
            values[own] = target;
        } else if (op < 9) {
            const uint32_t r = pick(t);
            if (r == 0) continue;
            const bool expected = mModel.Delete(t, r);
            if (op == 7) {
                ASSERT_TRUE(mC4[t]->GetOwnTable()->GoToRecord(r));
                EXPECT_EQ(mC4[t]->DeleteRecord(), expected) << "table " << t << " record " << r;
            } else {
                KRN_ArraySet set;
                set.Append(r);
                EXPECT_EQ(mC4[t]->DeleteRecords(&set), expected ? 0u : 1u);
            }
        } else if (step % 40 == 0) {
            uint32_t refused = 0;
            for (const uint32_t r : std::set<uint32_t>(mModel.mLive[t]))
                if (mModel.mLive[t].count(r) != 0 && !mModel.Delete(t, r)) ++refused;
            EXPECT_EQ(mC4[t]->DeleteAllRecords(), refused) << "table " << t;
        }
        if (step % 20 == 0) ExpectModel("step");
        if (step % 100 == 99) {
            Restart();
            ExpectModel("reopened");
        }
    }
    ExpectModel("end");
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, ChainEntityModelTest,
                         ::testing::ValuesIn(rdl_test::kByteOrderCases));

}  // namespace
