// Deletion by set and of every record over the chain A <- B (extends A) <- C
// (refers to B): the task's progress and its count of the records left in
// place, and DeleteAllRecords checked against a model of entities, so no
// half entity and no TablePtr naming a record that went is left behind.
#include "tables/RDL_DeleteRecords.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kernel/KRN_ArraySet.h"
#include "kernel/KRN_BitSet.h"
#include "kernel/KRN_ErrorCode.h"
#include "tests/tables/RDLChainTestSupport.h"

namespace {

using datafile_test::CodeOf;
using rdl_test::ChainTest;
using rdl_test::Row;

using rdl_test::LockFromOtherThread;
using Recorder = rdl_test::ProgressRecorder;

class RdlDeleteRecords : public ChainTest {
protected:
    void SetUp() override {
        ChainTest::SetUp();
        MakeDataBase(rdl_test::kLittleEndian);
        BuildTables();
    }
    struct Entity {
        Row row;
        RDL_BaseObject* through;       // the object it was added through
        std::set<RDL_BaseObject*> in;  // the objects that show it
    };
    void AddEntity(RDL_BaseObject* through, int n) {
        Entity e{Add(through, n), through, {}};
        for (RDL_BaseObject* o = through; o != nullptr; o = o->GetParent()) e.in.insert(o);
        mEntities.push_back(e);
    }
    // Every object shows exactly the model's entities, and every TablePtr
    // of every chain table names a record that exists one step up.
    void ExpectModel() {
        for (RDL_BaseObject* t : {mA, mB, mC}) {
            std::multiset<Row> expected;
            for (const Entity& e : mEntities)
                if (e.in.count(t) != 0) expected.insert(Project(e.row, t));
            rdl_test::ExpectShows(t, expected);
        }
    }
    std::vector<Entity> mEntities;
};

TEST_F(RdlDeleteRecords, ProgressRunsInWholePerCentsThen100And200) {
    for (int n = 1; n <= 1000; ++n) Add(mA, n);
    struct Case {
        const char* what;
        uint32_t members;  // the first n records
        uint16_t stopAt;   // 0: runs to its end
        std::vector<uint16_t> expected;
        uint32_t deleted;
    };
    std::vector<uint16_t> full;
    for (uint16_t p = 1; p <= 99; ++p) full.push_back(p);
    full.push_back(kKRN_ProgressComplete);
    full.push_back(kKRN_ProgressFinished);
    const Case cases[] = {
        {"an empty set reports nothing", 0, 0, {}, 0},
        // A step after records 11, 21, ..., 991.
        {"a stop at 3 ends the walk after record 31", 1000, 3, {1, 2, 3}, 31},
        {"1000 records", 1000, 0, full, 969},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t before = mA->GetRecordCount();
        KRN_BitSet members(mA->GetOwnTable()->GetPhysicalCount());
        for (uint32_t r = 1; r <= c.members; ++r) members.Add(r);
        RDL_DeleteRecords task(mA, &members, false);
        EXPECT_STREQ(task.GetName().CStr(), "DeleteRecords");
        Recorder progress(&task, c.stopAt);
        task.SetProgresser(&progress, false);
        task.Run();
        EXPECT_EQ(progress.mValues, c.expected);
        EXPECT_EQ(task.GetState(), kKRN_TaskEnded);
        EXPECT_EQ(task.GetLeftCount(), 0u);
        EXPECT_EQ(before - mA->GetRecordCount(), c.deleted);
    }
}

TEST_F(RdlDeleteRecords, LockedAndRefusedRecordsStayAndAreCounted) {
    for (int n = 1; n <= 10; ++n) AddEntity(mC, n);
    // Entity i is record i of A, B and C.
    LockFromOtherThread(mB->GetOwnTable(), 5);
    // B's record 7 is refused: the C record that refers to it is locked.
    LockFromOtherThread(mC->GetOwnTable(), 7);
    KRN_BitSet members(mB->GetOwnTable()->GetPhysicalCount());
    members.SetRange(1, 10);
    RDL_DeleteRecords task(mB, &members, false);
    task.Run();
    EXPECT_EQ(task.GetLeftCount(), 2u);
    // Each B record took its A part and the C record that referred to it.
    for (size_t i = 0; i < mEntities.size(); ++i)
        if (i != 4 && i != 6) mEntities[i].in.clear();
    ExpectModel();
    // A member that no longer exists is skipped, not counted.
    RDL_DeleteRecords again(mB, &members, false);
    again.Run();
    EXPECT_EQ(again.GetLeftCount(), 2u);
}

TEST_F(RdlDeleteRecords, DeleteRecordsReadsAnArraySetUpToThePhysicalCount) {
    for (int n = 1; n <= 6; ++n) AddEntity(mB, n);
    LockFromOtherThread(mB->GetOwnTable(), 2);
    KRN_ArraySet members;
    for (uint32_t r : {1u, 2u, 4u, 6u, 7u, 4000u}) members.Append(r);
    // 7 and 4000 name no record of B's six.
    EXPECT_EQ(mB->DeleteRecords(&members), 1u);
    EXPECT_EQ(members.GetCount(), 6u);  // the caller's set is left alone
    for (size_t i : {0u, 3u, 5u}) mEntities[i].in.clear();
    ExpectModel();
    EXPECT_EQ(mB->DeleteRecords(nullptr), 0u);
}

// DeleteAllRecords goes through the deletion modes: a parent's records take
// their children's, an extending child's take their parents' parts. (It
// used to empty the own table alone, leaving half entities and TablePtr
// values that bound to the next records given the same numbers.)
TEST_F(RdlDeleteRecords, DeleteAllRecordsLeavesNoHalfEntityAndNoDanglingPointer) {
    RDL_BaseObject* const objects[] = {mA, mB, mC};
    struct Case {
        const char* what;
        int target;          // 0 A, 1 B, 2 C
        std::set<int> gone;  // entities added through these lose every part
    };
    const Case cases[] = {
        {"on A: every entity", 0, {0, 1, 2}},
        {"on B: B's and C's entities", 1, {1, 2}},
        // The parts of C's entities in A and B stay: C only refers to B.
        {"on C: C's own records only", 2, {}},
    };
    int n = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (RDL_BaseObject* t : {mA, mB, mC, mA, mB, mC, mC}) AddEntity(t, n++);
        EXPECT_EQ(objects[c.target]->DeleteAllRecords(), 0u);
        for (Entity& e : mEntities) {
            for (int g : c.gone)
                if (e.through == objects[g]) e.in.clear();
            // Whichever the target, every C record went.
            e.in.erase(mC);
        }
        ExpectModel();
        // New records take the numbers that came free: none may meet an
        // old pointer.
        for (RDL_BaseObject* t : {mB, mC, mA}) AddEntity(t, n++);
        ExpectModel();
    }
}

TEST_F(RdlDeleteRecords, DeleteAllRecordsKeepsLockedRecords) {
    for (int n = 1; n <= 4; ++n) AddEntity(mA, n);
    LockFromOtherThread(mA->GetOwnTable(), 3);
    // No child, no parent: the table would be emptied whole, lock and all.
    EXPECT_EQ(mA->DeleteAllRecords(), 1u);
    for (size_t i : {0u, 1u, 3u}) mEntities[i].in.clear();
    ExpectModel();
}

}  // namespace
