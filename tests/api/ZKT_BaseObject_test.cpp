// The public table object: its RecID field and field lookups, the refusal
// without a database, what an unbound object answers, and record work,
// record locks, RecordExists, Find by example and sorts through typed
// fields on a bound table.
#include "api/ZKT_BaseObject.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/ZKT_DataBase.h"
#include "api/ZKT_Globals.h"
#include "api/ZKT_NumberFields.h"
#include "api/ZKT_StringFields.h"
#include "kernel/KRN_ArraySet.h"
#include "kernel/KRN_BitSet.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Set.h"
#include "tests/api/ApiEngine.h"

namespace {

using api_test::CodeOf;

// The members of a set in its own order.
std::vector<uint32_t> Members(const KRN_Set* set) {
    std::vector<uint32_t> out;
    // No set and an empty set give the same empty list, so a caller that must tell them apart has
    // to check the pointer itself.
    if (set == nullptr) return out;
    std::unique_ptr<KRN_SetIterator> it(set->MakeIterator());
    // First and Next both report whether there is a current member, so an empty set never reaches
    // GetCurrent. The order is that of the set: an array set filled with 5, 2, 3 comes out as 5,
    // 2, 3.
    for (bool more = it->First(); more; more = it->Next()) out.push_back(it->GetCurrent());
    return out;
}

// A database with a bound table People (Id Long, Name String(40)).
class PeopleTest : public api_test::ApiEngineTest {
protected:
    void SetUp() override {
        ApiEngineTest::SetUp();
        mDb = CreateDataBase("people");
        mPeople = api_test::MakeBoundTable(mDb, "People");
        // The order of these two calls fixes the field indexes, Id 1 and Name 2, which the lookup
        // test relies on.
        mId = api_test::AddBoundField<ZKT_Long>(mPeople, kFieldTypeLong, 0, "Id", KRN_FieldFlags(0));
        mName = api_test::AddBoundField<ZKT_String>(mPeople, kFieldTypeString, kNameLength, "Name",
                                                    kNameLength, nullptr, KRN_FieldFlags(0));
    }
    // Blanks the record first, so nothing of the record worked on before is carried over. Returns
    // the new RecID, or 0 when no record was added.
    uint32_t Add(int32_t id, const char* name) {
        mPeople->SetBlank();
        mId->SetValue(id);
        mName->SetValue(name);
        return mPeople->AddRecord();
    }
    // Adds (1, Ann) (2, Bob) (3, Cy) (4, Bob) (5, Eve) (6, Ann).
    void AddSix() {
        // On a fresh table each record's RecID equals its Id, so the tests can use one number for
        // both. Ann (1 and 6) and Bob (2 and 4) occur twice to give searches several hits and
        // sorts a tie to break.
        const char* names[] = {"Ann", "Bob", "Cy", "Bob", "Eve", "Ann"};
        for (int32_t i = 0; i < 6; ++i) ASSERT_EQ(Add(i + 1, names[i]), uint32_t(i + 1));
    }
    // The Id values of the records of a set, in the set's order.
    std::vector<int32_t> Ids(const KRN_Set* set) {
        // Moves the table's current record to each member in turn and leaves it on the last one,
        // so a caller that still needs its own record must go back to it. A null set gives an
        // empty list.
        std::vector<int32_t> out;
        for (uint32_t r : Members(set)) {
            EXPECT_TRUE(mPeople->GoToRecID(r));
            out.push_back(mId->GetValue());
        }
        return out;
    }

    static constexpr uint16_t kNameLength = 40;
    ZKT_DataBase* mDb = nullptr;
    ZKT_BaseObject* mPeople = nullptr;
    ZKT_Long* mId = nullptr;
    ZKT_String* mName = nullptr;
};

TEST_F(PeopleTest, TheRecIDFieldStandsFirstAndIsFoundOnlyByName) {
    ZKT_BaseObject* fresh = mDb->NewBaseObject("Fresh");
    KRN_Array<ZKT_Field*>& fields = fresh->GetFieldArray();
    ASSERT_EQ(fields.GetCount(), 1u);
    // The array is 1-based and holds RecID in entry 1, whereas FieldByIndex counts only the
    // table's own fields. That is why entry 1 exists while FieldByIndex(1) is null on this fresh
    // table.
    ZKT_Field* recID = fields[1];
    EXPECT_EQ(recID, fresh->GetRecIDField());
    EXPECT_EQ(recID->GetType(), kFieldTypeULong);
    EXPECT_EQ(recID->GetOwner(), fresh);
    EXPECT_EQ(fresh->FieldByIndex(0), nullptr);
    EXPECT_EQ(fresh->FieldByIndex(1), nullptr);
    EXPECT_EQ(fresh->FieldByName("recid"), recID);
    // 0 stands for RecID and also for a field of another table, so this answer alone does not tell
    // the two apart.
    EXPECT_EQ(fresh->GetFieldIndex(recID), 0);
    // Creating a table object makes it the current one.
    EXPECT_EQ(ZKT_CurrentBaseObject, fresh);

    // The bound table: its own fields by 1-based index after RecID.
    EXPECT_EQ(mPeople->FieldByIndex(1), mId);
    EXPECT_EQ(mPeople->FieldByIndex(2), mName);
    EXPECT_EQ(mPeople->FieldByIndex(3), nullptr);
    EXPECT_EQ(mPeople->GetFieldIndex(mName), 2);
    EXPECT_EQ(mPeople->GetFieldIndex(mId), 1);
    EXPECT_EQ(mPeople->GetFieldIndex(recID), 0);  // another table's field
    EXPECT_EQ(mPeople->FieldByName("NAME"), mName);
    EXPECT_EQ(mPeople->FieldByName("Nam"), nullptr);
    EXPECT_EQ(mPeople->GetFieldCount(0), 2);
    // The argument makes no difference to the count here: 0 and 9 both give 2.
    EXPECT_EQ(mPeople->GetFieldCount(9), 2);
}

TEST_F(PeopleTest, NameIsCutTo255BytesOnlyAtConstruction) {
    // 45 bytes over the limit: the constructor keeps the first 255, while SetName on the same
    // unbound object keeps all 300.
    const std::string long300(300, 'n');
    ZKT_BaseObject* t = mDb->NewBaseObject(long300.c_str());
    EXPECT_EQ(std::string(t->GetName()), long300.substr(0, 255));
    t->SetName(long300.c_str());
    EXPECT_EQ(std::string(t->GetName()), long300);
    // Bound: the stored table is renamed too.
    mPeople->SetName("Persons");
    EXPECT_STREQ(mPeople->GetName(), "Persons");
    EXPECT_STREQ(mPeople->GetEngineBaseObject()->GetName().CStr(), "Persons");
}

TEST_F(PeopleTest, ConstructionWithoutACurrentDataBaseRaises308AndLeavesNothing) {
    const uint32_t tables = mDb->GetBaseObjects().GetCount();
    // Remembered because a successful construction would change it. An unchanged value shows that
    // the refused object did not become the current one.
    ZKT_BaseObject* current = ZKT_CurrentBaseObject;
    ZKT_CurrentDataBase = nullptr;
    // The delete is reached only if the construction unexpectedly succeeds. When the constructor
    // throws, the language itself releases the memory.
    EXPECT_EQ(CodeOf([] { delete new ZKT_BaseObject("Orphan"); }), kErrAssertionNull);
    EXPECT_EQ(mDb->GetBaseObjects().GetCount(), tables);
    EXPECT_EQ(ZKT_CurrentBaseObject, current);
}

TEST_F(PeopleTest, AnUnboundTableAnswersEmptyAndChangesNothing) {
    ZKT_BaseObject* t = mDb->NewBaseObject("Unbound");
    ZKT_SearchRequest request;
    // The request has a condition and the set below has a member, so the null answers come from
    // the missing stored table and not from empty input.
    request.AddCondition(t->GetRecIDField(), "1");
    KRN_BitSet some(4);
    some.Add(1);
    EXPECT_EQ(t->GetFieldCount(0), 0);
    EXPECT_EQ(t->GetRecordCount(), 0u);
    EXPECT_EQ(t->GetPhysicalRecordCount(), 0u);
    EXPECT_EQ(t->AddRecord(), 0u);
    EXPECT_FALSE(t->DeleteRecord());
    EXPECT_FALSE(t->FirstRecord());
    EXPECT_FALSE(t->LastRecord());
    EXPECT_FALSE(t->NextRecord());
    EXPECT_FALSE(t->PrevRecord());
    EXPECT_EQ(t->GetRecID(), 0u);
    EXPECT_FALSE(t->GoToRecID(1));
    EXPECT_FALSE(t->RecordExists(1));
    EXPECT_FALSE(t->LockRecord(1));
    EXPECT_EQ(t->GetRecordLocker(1), 0u);
    EXPECT_EQ(t->SelectAllRecords(), nullptr);
    EXPECT_EQ(t->MakeEmptySet(), nullptr);
    EXPECT_EQ(t->Find(request), nullptr);
    EXPECT_EQ(t->SortByField(&some, t->GetRecIDField(), 1), nullptr);
    EXPECT_FALSE(t->IsEncrypted());
    EXPECT_EQ(t->ReservedSlot(), nullptr);
    // These calls return nothing to compare, so the test checks that none of them raises an error.
    // The first one to raise would end the block, and the code would not say which call it was.
    EXPECT_EQ(CodeOf([&] {
                  t->SetBlank();
                  t->UpdateRecord();
                  t->DeleteAllRecords();
                  t->DeleteRecords(&some);
                  t->UnlockRecord(1);
                  t->Flush();
              }),
              0);
}

TEST_F(PeopleTest, RecordWorkThroughTypedFields) {
    // The Ids 10, 20 and 30 are kept apart from the RecIDs 1, 2 and 3, so a mix-up of the two
    // would show.
    EXPECT_EQ(Add(10, "Ann"), 1u);
    EXPECT_EQ(Add(20, "Bob"), 2u);
    EXPECT_EQ(Add(30, "Cy"), 3u);
    EXPECT_EQ(mPeople->GetRecordCount(), 3u);

    ASSERT_TRUE(mPeople->FirstRecord());
    EXPECT_EQ(mId->GetValue(), 10);
    EXPECT_EQ(mPeople->GetRecID(), 1u);
    ASSERT_TRUE(mPeople->NextRecord());
    EXPECT_STREQ(mName->GetValue(), "Bob");
    ASSERT_TRUE(mPeople->LastRecord());
    EXPECT_EQ(mId->GetValue(), 30);
    EXPECT_FALSE(mPeople->NextRecord());
    // Positions the table again after the step past the end, so the PrevRecord check does not
    // depend on where a failed NextRecord leaves it.
    ASSERT_TRUE(mPeople->LastRecord());
    ASSERT_TRUE(mPeople->PrevRecord());
    EXPECT_EQ(mPeople->GetRecID(), 2u);

    ASSERT_TRUE(mPeople->GoToRecID(2));
    mName->SetValue("Bea");
    mPeople->UpdateRecord();
    // Clears the fields before going back to the record, so "Bea" must come from the stored record
    // and not from what was just set.
    mPeople->SetBlank();
    ASSERT_TRUE(mPeople->GoToRecID(2));
    EXPECT_STREQ(mName->GetValue(), "Bea");
    EXPECT_EQ(mId->GetValue(), 20);
    EXPECT_EQ(mPeople->GetRecIDField()->GetValue(), 2u);

    // Deletes the current record, RecID 2. The live count drops to 2 but the physical count stays
    // at 3, as the record's slot remains.
    ASSERT_TRUE(mPeople->DeleteRecord());
    EXPECT_EQ(mPeople->GetRecordCount(), 2u);
    EXPECT_EQ(mPeople->GetPhysicalRecordCount(), 3u);
    EXPECT_FALSE(mPeople->GoToRecID(2));

    std::unique_ptr<KRN_BitSet> all(mPeople->SelectAllRecords());
    EXPECT_EQ(Members(all.get()), (std::vector<uint32_t>{1, 3}));
    std::unique_ptr<KRN_BitSet> none(mPeople->MakeEmptySet());
    ASSERT_NE(none, nullptr);
    EXPECT_TRUE(none->IsEmpty());
    // An empty set still has room for every record slot, including the deleted one.
    EXPECT_GE(none->GetBitCount(), 3u);

    KRN_BitSet first(3);
    first.Add(1);
    mPeople->DeleteRecords(&first);
    EXPECT_EQ(mPeople->GetRecordCount(), 1u);
    EXPECT_TRUE(first.Contains(1));  // the caller's set is left alone
    mPeople->DeleteAllRecords();
    EXPECT_EQ(mPeople->GetRecordCount(), 0u);
    EXPECT_FALSE(mPeople->FirstRecord());
}

TEST_F(PeopleTest, RecordExistsReadsTheRecordsBit) {
    // Nine records with RecID 8 deleted leave a gap between the live records 7 and 9. The RecIDs
    // asked for lie around multiples of eight, where a bit position off by one falls into a
    // neighbouring byte, and run past the last slot up to the largest 32-bit value. Those beyond 9
    // must simply answer false.
    for (int32_t i = 1; i <= 9; ++i) Add(i, "x");
    ASSERT_TRUE(mPeople->GoToRecID(8));
    ASSERT_TRUE(mPeople->DeleteRecord());
    const struct {
        uint32_t mRecID;
        bool mExists;
    } cases[] = {
        {0, false}, {1, true},  {7, true},   {8, false},       {9, true},
        {10, false}, {16, false}, {17, false}, {100000, false}, {0xFFFFFFFFu, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mRecID);
        EXPECT_EQ(mPeople->RecordExists(c.mRecID), c.mExists);
    }
}

TEST_F(PeopleTest, LocksExcludeOtherThreadsOnly) {
    AddSix();
    ASSERT_TRUE(mPeople->LockRecord(2));
    EXPECT_TRUE(mPeople->LockRecord(2));  // already ours
    // The holder's identity is nonzero and 0 means unlocked. It is kept so that the other thread's
    // view can be compared with it.
    const uint32_t me = mPeople->GetRecordLocker(2);
    EXPECT_NE(me, 0u);
    EXPECT_EQ(mPeople->GetRecordLocker(3), 0u);
    EXPECT_FALSE(mPeople->LockRecord(0));
    EXPECT_FALSE(mPeople->LockRecord(7));  // no such record slot

    // Each starting value is the opposite of what is expected, or at least different from it, so a
    // thread that did not do its work fails the checks.
    bool otherLocked = true;
    uint32_t otherSees = 0;
    int32_t otherUnlock = 0;
    bool otherLocksThree = false;
    std::thread other([&] {
        otherLocked = mPeople->LockRecord(2);
        otherSees = mPeople->GetRecordLocker(2);
        otherUnlock = CodeOf([&] { mPeople->UnlockRecord(2); });
        // The lock covers one record, not the table: record 3 is free although record 2 is held.
        // The thread releases it itself, because unlocking a record held by another thread raises
        // an error.
        otherLocksThree = mPeople->LockRecord(3);
        mPeople->UnlockRecord(3);
    });
    // The results are read only after the join, so the two threads never touch them at the same
    // time.
    other.join();
    EXPECT_FALSE(otherLocked);
    EXPECT_EQ(otherSees, me);
    EXPECT_EQ(otherUnlock, kErrAssertionFail);
    EXPECT_TRUE(otherLocksThree);
    EXPECT_EQ(mPeople->GetRecordLocker(3), 0u);

    mPeople->UnlockRecord(2);
    EXPECT_EQ(mPeople->GetRecordLocker(2), 0u);
}

TEST_F(PeopleTest, FindUnitesItsGroupsAndKeepsTheLastTextOfAFieldInAGroup) {
    AddSix();
    // Groups are united, while conditions on different fields within a group must all hold: Ann
    // and Id 6 leave only record 6. The case with Id "1" and then "5" in one group tells the rules
    // apart, as uniting them would give 1 and 5 and requiring both would give nothing, but keeping
    // the last text gives 5.
    const struct {
        const char* mWhat;
        std::vector<std::vector<std::pair<int, const char*>>> mGroups;  // field 0 Id, 1 Name
        std::vector<int32_t> mIds;                                      // empty: no set
    } cases[] = {
        {"one condition", {{{1, "Bob"}}}, {2, 4}},
        {"two groups, other fields", {{{0, "3"}}, {{1, "Ann"}}}, {1, 3, 6}},
        {"one group, two fields", {{{1, "Ann"}, {0, "6"}}}, {6}},
        {"same field twice: the second text", {{{0, "1"}, {0, "5"}}}, {5}},
        {"a range", {{{0, "< 3"}}}, {1, 2}},
        {"nothing matches", {{{1, "Zed"}}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mWhat);
        ZKT_SearchRequest request;
        for (size_t g = 0; g < c.mGroups.size(); ++g) {
            // A new request already has its first group, so one is added only between groups.
            if (g > 0) request.AddGroup();
            // The cast gives both branches of the choice a common type, since pointers to the two
            // field classes do not convert to each other.
            for (const auto& [field, text] : c.mGroups[g])
                request.AddCondition(field == 0 ? static_cast<ZKT_Field*>(mId) : mName, text);
        }
        std::unique_ptr<KRN_Set> found(mPeople->Find(request));
        std::vector<int32_t> ids = Ids(found.get());
        // Sorted because the expected lists are ascending and the order of the found set is not
        // what is tested here.
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(ids, c.mIds);
    }
    // No condition at all: no set.
    EXPECT_EQ(std::unique_ptr<KRN_Set>(mPeople->Find(ZKT_SearchRequest())), nullptr);
}

TEST_F(PeopleTest, SortRanksBySeveralKeysAndLeavesTheCallersSet) {
    AddSix();
    std::unique_ptr<KRN_BitSet> all(mPeople->SelectAllRecords());
    // Direction 0 sorts downwards and 1 upwards. The result is a new set that the caller owns.
    std::unique_ptr<KRN_ArraySet> down(mPeople->SortByField(all.get(), mId, 0));
    EXPECT_EQ(Ids(down.get()), (std::vector<int32_t>{6, 5, 4, 3, 2, 1}));
    EXPECT_EQ(all->GetCount(), 6u);  // still the caller's, whole

    ZKT_SortItem byName{mName, 1};
    ZKT_SortItem byIdDown{mId, 0};
    // Holds pointers to the two items above, so these must live until Sort returns. The first key
    // added ranks first, and the second only decides between equal names: Ann gives 6, 1 and Bob
    // gives 4, 2 by descending Id, then come Cy with 3 and Eve with 5.
    KRN_Array<ZKT_SortItem*> keys;
    keys.Add(&byName);
    keys.Add(&byIdDown);
    std::unique_ptr<KRN_ArraySet> sorted(mPeople->Sort(all.get(), keys));
    EXPECT_EQ(Ids(sorted.get()), (std::vector<int32_t>{6, 1, 4, 2, 3, 5}));

    // An array set in, in its own order: sorted all the same.
    KRN_ArraySet some;
    // 5, 2, 3 is neither ascending nor descending, so the sorted result cannot be the input handed
    // back as it was.
    some.Append(5);
    some.Append(2);
    some.Append(3);
    std::unique_ptr<KRN_ArraySet> up(mPeople->SortByField(&some, mId, 1));
    EXPECT_EQ(Ids(up.get()), (std::vector<int32_t>{2, 3, 5}));
    EXPECT_EQ(Members(&some), (std::vector<uint32_t>{5, 2, 3}));
}

}  // namespace
