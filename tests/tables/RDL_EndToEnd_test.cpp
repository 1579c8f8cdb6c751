// End to end over the real structure store: the chain A <- B (extends A,
// type 1) <- C (refers to B, type 2) made in a database of either byte
// order, entities added through each table, updated, deleted singly and by
// set through the deletion task; then the database closed, the engine
// stopped and started again and the database opened anew. The reopened
// database must show the same table numbers, fields, flags and values,
// checked against a model of entities, and keep its keys and deletion
// rules. (C hangs under B, not beside B under A: one parent's children
// share one inheritance type, and a type-2 child beside a type-1 child is
// refused with 521.)
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kernel/KRN_BitSet.h"
#include "kernel/KRN_Cache.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_StructureStore.h"
#include "kernel/KRN_Task.h"
#include "tables/KRN_Engine.h"
#include "tables/RDL_DeleteRecords.h"
#include "tests/kernel/KRN_DataFileTestSupport.h"
#include "tests/support/StoredChain.h"
#include "tests/tables/RDLChainTestSupport.h"

namespace {

using datafile_test::CodeOf;
using rdl_test::ByteOrderCase;
using stored_chain::Row;

using rdl_test::LockFromOtherThread;

// Progress values as one line (a vector prints only its first 32).
std::string Steps(const std::vector<uint16_t>& values) {
    std::string out;
    for (uint16_t v : values) out += std::to_string(v) + " ";
    return out;
}

// The names of the columns of these tables, in order.
std::vector<std::string> Names(
    std::initializer_list<const std::vector<stored_chain::Column>*> all) {
    std::vector<std::string> out;
    for (const auto* columns : all)
        for (const stored_chain::Column& c : *columns) out.push_back(c.mName);
    return out;
}

class EndToEnd : public datafile_test::DataFileTest,
                 public ::testing::WithParamInterface<ByteOrderCase> {
protected:
    // One entity: added through one table, shown by that table and the
    // tables above it while they hold their part of it.
    struct Entity {
        Row row;
        std::set<std::string> in;
    };

    void SetUp() override {
        DataFileTest::SetUp();
        KRN_InitEngine();
        mBase = Path("e2e");
        mDb = std::make_unique<RDL_DataBase>();
        mDb->Create(mBase.c_str(), stored_chain::kSegmentSize, stored_chain::kOwnFilesStorageMode,
                    GetParam().mOrder);
        mT = stored_chain::MakeTables(mDb.get());
        mDb->SaveStructure();
    }
    void TearDown() override {
        mDb.reset();
        KRN_ShutDownEngine();
        DataFileTest::TearDown();
    }

    // Closes the database, stops the engine and frees the caches, starts
    // them again and opens the database anew.
    void RestartAndReopen() {
        mT = {};
        mDb->Close();
        mDb.reset();
        KRN_FreeCaches();
        KRN_ShutDownEngine();
        KRN_InitEngine();
        KRN_InitCaches(kMinMainCacheSize);
        mDb = std::make_unique<RDL_DataBase>();
        mDb->Open(mBase.c_str(), nullptr);
        mT = stored_chain::Find(*mDb);
        ASSERT_NE(mT.a, nullptr);
        ASSERT_NE(mT.b, nullptr);
        ASSERT_NE(mT.c, nullptr);
    }

    RDL_BaseObject* Object(const std::string& name) const {
        return mDb->GetBaseObject(name.c_str());
    }

    // The n-th entity, added through t.
    void AddEntity(RDL_BaseObject* t, int n) {
        Entity e{stored_chain::Fill(t, n), {}};
        ASSERT_NE(t->AddRecord(), 0u) << "entity " << n;
        for (RDL_BaseObject* o = t; o != nullptr; o = o->GetParent())
            e.in.insert(o->GetName().CStr());
        mEntities.push_back(e);
    }
    Entity& EntityOf(int n) { return mEntities.at(size_t(n - 1)); }
    // Makes the entity whose a_id is that of entity n current in t.
    bool GoTo(RDL_BaseObject* t, int n) {
        const std::string id = mEntities[size_t(n - 1)].row.at("a_id");
        for (bool on = t->FirstRecord(); on; on = t->NextRecord(false))
            if (stored_chain::Text(t->GetFieldByName("a_id")) == id) return true;
        return false;
    }
    // Every table shows exactly the model's entities, projected on its
    // fields, and every TablePtr names a live record one step up.
    void ExpectModel() {
        for (RDL_BaseObject* t : {mT.a, mT.b, mT.c}) {
            std::multiset<Row> expected;
            for (const Entity& e : mEntities)
                if (e.in.count(t->GetName().CStr()) != 0)
                    expected.insert(rdl_test::Project(e.row, t));
            rdl_test::ExpectShows(t, expected);
        }
    }
    // The RecIDs in t of the entities with numbers in [from, to].
    KRN_BitSet RecordsOf(RDL_BaseObject* t, int from, int to) {
        KRN_BitSet set(t->GetOwnTable()->GetPhysicalCount());
        for (int n = from; n <= to; ++n)
            if (GoTo(t, n)) set.Add(t->GetRecID());
        return set;
    }

    std::string mBase;
    std::unique_ptr<RDL_DataBase> mDb;
    stored_chain::Tables mT;
    std::vector<Entity> mEntities;  // entity n at n - 1
};

TEST_P(EndToEnd, ChainKeepsItsStructureValuesAndRulesAcrossAnEngineRestart) {
    // Inherited fields come first, chain table by chain table.
    using stored_chain::kColumnsA, stored_chain::kColumnsB, stored_chain::kColumnsC;
    const std::vector<std::vector<std::string>> order = {
        Names({&kColumnsA}), Names({&kColumnsA, &kColumnsB}),
        Names({&kColumnsA, &kColumnsB, &kColumnsC})};
    const auto fieldOrder = [](RDL_BaseObject* t) {
        std::vector<std::string> names;
        for (uint16_t i = 1; i <= t->GetFieldCount(kRDL_AllFields); ++i)
            names.push_back(t->GetField(i)->GetName().CStr());
        return names;
    };
    EXPECT_EQ(fieldOrder(mT.a), order[0]);
    EXPECT_EQ(fieldOrder(mT.b), order[1]);
    EXPECT_EQ(fieldOrder(mT.c), order[2]);

    // 150 entities, through A, B and C in turn.
    RDL_BaseObject* const through[] = {mT.c, mT.a, mT.b};
    for (int n = 1; n <= 150; ++n) AddEntity(through[n % 3], n);
    ExpectModel();

    // Updates across the chain: an inherited String, a Text and a Nullable
    // set to NULL through C; a unique ULong and a Nullable set through B.
    ASSERT_TRUE(GoTo(mT.c, 3));
    mT.c->GetFieldByName("a_name")->SetString("renamed");
    mT.c->GetFieldByName("b_memo")->SetString(std::string(5000, 'm').c_str());
    mT.c->GetFieldByName("c_count")->SetBlank();
    mT.c->UpdateRecord();
    EntityOf(3).row["a_name"] = "renamed";
    EntityOf(3).row["b_memo"] = std::string(5000, 'm');
    EntityOf(3).row["c_count"] = "<null>";
    ASSERT_TRUE(GoTo(mT.b, 5));
    mT.b->GetFieldByName("b_code")->SetString("4000000000");
    mT.b->GetFieldByName("a_opt")->SetString("-17");
    mT.b->UpdateRecord();
    EntityOf(5).row["b_code"] = "4000000000";
    EntityOf(5).row["a_opt"] = "-17";
    // A duplicate in the unique b_code (no index of its own) changes nothing.
    ASSERT_TRUE(GoTo(mT.c, 6));
    mT.c->GetFieldByName("a_name")->SetString("never written");
    mT.c->GetFieldByName("b_code")->SetString("4000000000");
    EXPECT_EQ(CodeOf([&] { mT.c->UpdateRecord(); }), kErrFieldIsUnique);
    ExpectModel();

    // Single deletions: a B record takes its A part; a C record only
    // itself; an A record that B extends takes the B part, and with it the
    // C record that refers to that part.
    ASSERT_TRUE(GoTo(mT.b, 2));
    EXPECT_TRUE(mT.b->DeleteRecord());
    EntityOf(2).in.clear();
    ASSERT_TRUE(GoTo(mT.c, 9));
    EXPECT_TRUE(mT.c->DeleteRecord());
    EntityOf(9).in.erase("C");
    ASSERT_TRUE(GoTo(mT.a, 8));  // through B
    EXPECT_TRUE(mT.a->DeleteRecord());
    EntityOf(8).in.clear();
    ASSERT_TRUE(GoTo(mT.a, 12));  // through C
    EXPECT_TRUE(mT.a->DeleteRecord());
    EntityOf(12).in.clear();
    ExpectModel();

    // By set through the deletion task: A's records of entities 21..150,
    // one of them locked by another thread.
    {
        KRN_BitSet members = RecordsOf(mT.a, 21, 150);
        ASSERT_TRUE(GoTo(mT.a, 40));
        LockFromOtherThread(mT.a->GetOwnTable(), mT.a->GetRecID());
        RDL_DeleteRecords task(mT.a, &members, false);
        rdl_test::ProgressRecorder progress;
        task.SetProgresser(&progress, false);
        task.Run();
        std::vector<uint16_t> expected;
        for (uint16_t p = 1; p <= 99; ++p) expected.push_back(p);
        expected.push_back(kKRN_ProgressComplete);
        expected.push_back(kKRN_ProgressFinished);
        EXPECT_EQ(Steps(progress.mValues), Steps(expected));
        EXPECT_EQ(task.GetLeftCount(), 1u);
        for (int n = 21; n <= 150; ++n)
            if (n != 40) EntityOf(n).in.clear();
    }
    // And through the table: C's records of entities 1..20, one locked.
    {
        KRN_BitSet members = RecordsOf(mT.c, 1, 20);
        ASSERT_TRUE(GoTo(mT.c, 15));
        LockFromOtherThread(mT.c->GetOwnTable(), mT.c->GetRecID());
        EXPECT_EQ(mT.c->DeleteRecords(&members), 1u);
        for (int n = 1; n <= 20; ++n)
            if (n != 15) EntityOf(n).in.erase("C");
    }
    ExpectModel();

    const std::vector<std::string> structure = stored_chain::Describe(*mDb, kFieldUniqueCompanion);
    const int32_t numbers[] = {mT.a->GetObjectID(), mT.b->GetObjectID(), mT.c->GetObjectID()};
    EXPECT_EQ((std::set<int32_t>{numbers[0], numbers[1], numbers[2]}).size(), 3u);
    const int32_t lastID = mDb->GetLastTableNumber();
    EXPECT_EQ(lastID, numbers[2]);

    RestartAndReopen();
    // Only the old stream keeps Unique's companion bit; the items do not.
    EXPECT_EQ(stored_chain::Describe(*mDb, kFieldUniqueCompanion), structure);
    EXPECT_EQ(fieldOrder(mT.c), order[2]);
    EXPECT_EQ(mT.a->GetObjectID(), numbers[0]);
    EXPECT_EQ(mT.b->GetObjectID(), numbers[1]);
    EXPECT_EQ(mT.c->GetObjectID(), numbers[2]);
    EXPECT_EQ(mDb->GetLastTableNumber(), lastID);
    KRN_StructureStore* store = mDb->GetStructureStore();
    ASSERT_NE(store, nullptr);
    EXPECT_STREQ(store->GetPropertyValue(mDb->GetDataBaseItem(), kPropBaseObjectLastID).CStr(),
                 std::to_string(lastID).c_str());
    ExpectModel();

    // The unique keys came back: a_id (indexed) and b_code (not).
    const uint32_t count = mT.b->GetRecordCount();
    stored_chain::Fill(mT.b, 500);
    mT.b->GetFieldByName("a_id")->SetString(EntityOf(5).row.at("a_id").c_str());
    EXPECT_EQ(CodeOf([&] { mT.b->AddRecord(); }), kErrFieldIsUnique);
    stored_chain::Fill(mT.b, 501);
    mT.b->GetFieldByName("b_code")->SetString("4000000000");
    EXPECT_EQ(CodeOf([&] { mT.b->AddRecord(); }), kErrFieldIsUnique);
    EXPECT_EQ(mT.b->GetRecordCount(), count);

    // Deleting an A record that a B record extends removes it everywhere,
    // the C record that refers to it included.
    // (Entity 15 came through C; the lock on its C record went with the
    // process's locks.)
    ASSERT_TRUE(GoTo(mT.a, 15));
    EXPECT_TRUE(mT.a->DeleteRecord());
    EntityOf(15).in.clear();
    AddEntity(mT.c, 151);
    ExpectModel();
    // The next table takes the next number.
    EXPECT_EQ(mDb->CreateBaseObject("D")->GetObjectID(), lastID + 1);

    RestartAndReopen();
    ExpectModel();
    EXPECT_EQ(mDb->GetLastTableNumber(), lastID + 1);
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, EndToEnd, ::testing::ValuesIn(rdl_test::kByteOrderCases));

}  // namespace
