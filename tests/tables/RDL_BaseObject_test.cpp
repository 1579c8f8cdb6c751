// The base object over its chain: the chain and field list built in
// inheritance order, fields found by name and position, records added
// through every table of a three-level chain and read back across it in both
// byte orders, the deletion modes, and the refusals that change nothing.
#include "tables/RDL_BaseObject.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fields/BF_BLOB.h"
#include "fields/BF_TablePTR.h"
#include "fields/F_ID.h"
#include "fields/KRN_FieldFactory.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Utilities.h"
#include "query/RDL_ExprParser.h"
#include "query/RDL_Item.h"
#include "tests/tables/RDLChainTestSupport.h"

namespace {

using datafile_test::CodeOf;
using rdl_test::ChainTest;
using rdl_test::Row;
using rdl_test::Text;

std::vector<std::string> FieldNames(const RDL_BaseObject* t, RDL_FieldKind kind) {
    std::unique_ptr<KRN_Array<KRN_BaseField*>> fields(t->GetFields(kind));
    std::vector<std::string> names;
    for (uint32_t i = 1; i <= fields->GetCount(); ++i)
        names.emplace_back(fields->Get(i)->GetName().CStr());
    return names;
}

std::vector<std::string> TableFieldNames(const RDL_ObjectTable* t) {
    std::vector<std::string> names;
    for (uint16_t i = 1; i <= t->GetFieldCount(); ++i)
        names.emplace_back(t->GetField(i)->GetName().CStr());
    return names;
}

using rdl_test::LockFromOtherThread;

// --- the chain and its fields ---------------------------------------------------

// On the in-memory store: several tests read or fail its items by hand.
class RdlBaseObjectStructure : public ChainTest {
protected:
    void SetUp() override {
        ChainTest::SetUp();
        mMemoryStore = true;
        MakeDataBase(rdl_test::kLittleEndian);
        BuildTables();
    }
};

TEST_F(RdlBaseObjectStructure, ChainsFollowInheritanceWithInheritedFieldsFirst) {
    struct Case {
        RDL_BaseObject* object;
        std::vector<std::vector<std::string>> tables;  // each chain table's fields
    };
    const Case cases[] = {
        {mA, {{"RecID", "a_long", "a_name", "a_ratio"}}},
        {mB,
         {{"a_long", "a_name", "a_ratio"}, {"RecID", "TablePtr", "b_day", "b_count", "b_code"}}},
        {mC,
         {{"a_long", "a_name", "a_ratio"},
          {"TablePtr", "b_day", "b_count", "b_code"},
          {"RecID", "TablePtr", "c_note", "c_flag"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.object->GetName().CStr());
        const KRN_Array<RDL_ObjectTable*>& chain = c.object->GetChain();
        ASSERT_EQ(chain.GetCount(), c.tables.size());
        std::vector<std::string> listed;
        for (uint32_t i = 1; i <= chain.GetCount(); ++i) {
            RDL_ObjectTable* t = chain.Get(i);
            EXPECT_EQ(TableFieldNames(t), c.tables[i - 1]);
            EXPECT_EQ(t->IsRoot(), i == 1);
            EXPECT_EQ(t->GetParent(), i == 1 ? nullptr : chain.Get(i - 1));
            // Every table stands over its ancestor's record file.
            RDL_BaseObject* holder = c.object;
            for (uint32_t up = chain.GetCount(); up > i; --up) holder = holder->GetParent();
            EXPECT_EQ(t->GetFileId(), holder->GetOwnTable()->GetFileId());
            for (uint32_t k = t->GetSystemFieldCount() + 1u; k <= t->GetFieldCount(); ++k)
                listed.emplace_back(t->GetField(uint16_t(k))->GetName().CStr());
        }
        EXPECT_EQ(c.object->GetOwnTable(), chain.Get(chain.GetCount()));
        EXPECT_EQ(FieldNames(c.object, kRDL_AllFields), listed);
        EXPECT_TRUE(c.object->CheckInvariants());
    }
    // A copy of a column shares its descriptor, TablePtr included.
    KRN_BaseField* own = mB->GetOwnTable()->GetTablePtrField();
    KRN_BaseField* copy = mC->GetChain().Get(2)->GetTablePtrField();
    EXPECT_EQ(own->GetDescriptor(), copy->GetDescriptor());
    EXPECT_EQ(mC->GetFieldByName("b_code")->GetDescriptor(),
              mB->GetFieldByName("b_code")->GetDescriptor());
    EXPECT_EQ(mC->GetFieldByName("a_long")->GetBaseObject(), mC);
}

TEST_F(RdlBaseObjectStructure, FieldsAreFoundByNameAndPosition) {
    const uint16_t count = mC->GetFieldCount(kRDL_AllFields);
    ASSERT_EQ(count, 8);
    EXPECT_EQ(mC->GetField(0), nullptr);
    EXPECT_EQ(mC->GetField(uint16_t(count + 1)), nullptr);
    for (uint16_t i = 1; i <= count; ++i) EXPECT_EQ(mC->GetFieldIndex(mC->GetField(i)), i);

    struct Case {
        const char* name;
        const char* found;  // null: none
    };
    const Case cases[] = {{"a_long", "a_long"}, {"A_LONG", "a_long"}, {"C_Flag", "c_flag"},
                          {"recid", "RecID"},   {"RECID", "RecID"},   {"TablePtr", nullptr},
                          {"a_lon", nullptr},   {"", nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KRN_BaseField* f = mC->GetFieldByName(c.name);
        if (c.found == nullptr) {
            EXPECT_EQ(f, nullptr);
            continue;
        }
        ASSERT_NE(f, nullptr);
        EXPECT_STREQ(f->GetName().CStr(), c.found);
    }
    // RecID is the own table's, and no position gives it.
    KRN_BaseField* id = mC->GetFieldByName("recid");
    EXPECT_EQ(id, mC->GetOwnTable()->GetRecIDField());
    EXPECT_EQ(mC->GetFieldIndex(id), 0);
    EXPECT_EQ(mC->GetFieldByName(nullptr), nullptr);

    // Kinds: 3 counts as 0, and 1 and 2 split 0 in order.
    EXPECT_EQ(mC->GetFieldCount(3), count);
    EXPECT_EQ(mC->GetFieldCount(kRDL_StoredFields) + mC->GetFieldCount(kRDL_CalculatedFields),
              count);
    EXPECT_EQ(FieldNames(mC, kRDL_StoredFields), FieldNames(mC, kRDL_AllFields));
    EXPECT_TRUE(FieldNames(mC, kRDL_CalculatedFields).empty());
}

TEST_F(RdlBaseObjectStructure, ExpressionParserResolvesFieldsOfATable) {
    mB->SetBlank();
    mB->GetFieldByName("b_count")->SetString("21");
    const uint32_t r = mB->AddRecord();
    RDL_ExprParser parser(mB);
    std::unique_ptr<RDL_Item> item(parser.Parse("B_COUNT * 2"));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->GetLong(r), 42);
}

// A calculated field's names resolve to the fields of the base object it
// belongs to.
TEST_F(RdlBaseObjectStructure, MethodOfAFieldCompilesOverItsBaseObject) {
    mB->SetBlank();
    mB->GetFieldByName("b_count")->SetString("21");
    const uint32_t r = mB->AddRecord();
    std::unique_ptr<KRN_BaseField> twice(KRN_CreateField("twice", kFieldTypeLong));
    twice->SetBaseObject(mB);
    twice->SetMethod("B_COUNT * 2", false, true);
    twice->SetRecID(r);
    EXPECT_EQ(Text(twice.get()), "42");
}

TEST_F(RdlBaseObjectStructure, ChildOfTheOtherInheritanceTypeIsRefused) {
    const uint32_t before = mDataBase->GetUserTableCount();
    // A's children extend it (type 1); B's refer to it (type 2).
    EXPECT_EQ(CodeOf([&] { RDL_MakeBaseObject(mDataBase.get(), "D", mA, 2, false); }),
              kErrWrongChildType);
    EXPECT_EQ(CodeOf([&] { RDL_MakeBaseObject(mDataBase.get(), "E", mB, 1, false); }),
              kErrWrongChildType);
    EXPECT_EQ(mDataBase->GetUserTableCount(), before);
    EXPECT_EQ(mA->GetChildren().GetCount(), 1u);
    EXPECT_EQ(mB->GetChildren().GetCount(), 1u);
    // A second child of the same type joins.
    RDL_BaseObject* b2 = RDL_MakeBaseObject(mDataBase.get(), "B2", mA, 1, false);
    EXPECT_EQ(mA->GetChildren().GetCount(), 2u);
    EXPECT_EQ(b2->GetChain().GetCount(), 2u);
}

TEST_F(RdlBaseObjectStructure, TablesAreNumberedConsecutivelyAndTemporaryNumbersReused) {
    EXPECT_EQ(mA->GetObjectID(), 1);
    EXPECT_EQ(mB->GetObjectID(), 2);
    EXPECT_EQ(mC->GetObjectID(), 3);
    EXPECT_EQ(Store().Property(rdl_test::kDataBaseItem, kPropBaseObjectLastID), "3");
    RDL_BaseObject* unnamed = RDL_MakeBaseObject(mDataBase.get(), nullptr, nullptr, 0, false);
    EXPECT_STREQ(unnamed->GetName().CStr(), "Object 4");
    EXPECT_EQ(Store().Property(rdl_test::kDataBaseItem, kPropBaseObjectLastID), "4");

    // The system tables first, then the user tables in creation order.
    EXPECT_EQ(mDataBase->GetTables().Get(1)->GetObjectID(), kSysItemDescriptionNumber);
    EXPECT_EQ(mDataBase->GetTables().Get(2)->GetObjectID(), kSysItemNumber);
    EXPECT_EQ(mDataBase->GetUserTable(1), mA);
    EXPECT_EQ(mDataBase->GetUserTable(4), unnamed);
    EXPECT_EQ(mDataBase->GetBaseObject("SYSITEM"), mDataBase->GetTables().Get(2));
    EXPECT_EQ(mDataBase->GetBaseObjectByID(3), mC);

    // Temporary tables: -1, -2, -3; a freed number comes back first.
    std::unique_ptr<RDL_BaseObject> t[3];
    for (int i = 0; i < 3; ++i)
        t[i].reset(RDL_MakeBaseObject(mDataBase.get(), nullptr, nullptr, 0, true));
    EXPECT_STREQ(t[0]->GetName().CStr(), "Object -1");
    EXPECT_EQ(t[1]->GetObjectID(), -2);
    EXPECT_EQ(t[2]->GetObjectID(), -3);
    EXPECT_EQ(mDataBase->GetTempTables().GetCount(), 3u);
    EXPECT_EQ(mDataBase->GetUserTableCount(), 4u);
    t[0].reset();
    EXPECT_EQ(mDataBase->GetTempBaseObjectByID(-1), nullptr);
    t[0].reset(RDL_MakeBaseObject(mDataBase.get(), nullptr, nullptr, 0, true));
    EXPECT_EQ(t[0]->GetObjectID(), -1);
    // A temporary table keeps its record file in the index file.
    EXPECT_EQ(t[0]->GetOwnTable()->GetFileId().GetKind(), kKindTempRecordFile);
    // The last user number is refused rather than given a system table's.
    mDataBase->SetLastTableNumber(kLastUserTableNumber);
    EXPECT_EQ(CodeOf([&] { mDataBase->NewBaseObjectID(); }), kErrWrongBaseNumber);
}

TEST_F(RdlBaseObjectStructure, NamesInUseAreRefusedForNewAndRenamedTables) {
    // Names are left to us: two stored tables of one name would be found
    // by whichever comes first, and a child names its parent by name.
    const char* taken[] = {"a", "B", "sysItem", "SYSITEMDESCRIPTION"};
    for (const char* name : taken) {
        SCOPED_TRACE(name);
        const int32_t last = mDataBase->GetLastTableNumber();
        EXPECT_EQ(CodeOf([&] { RDL_MakeBaseObject(mDataBase.get(), name, nullptr, 0, false); }),
                  kErrBaseObject);
        EXPECT_EQ(mDataBase->GetLastTableNumber(), last);  // no number spent
        EXPECT_EQ(CodeOf([&] { mC->SetName(name); }), kErrBaseObject);
        EXPECT_STREQ(mC->GetName().CStr(), "C");
    }
    // A generated name must not meet a user's name either.
    RDL_MakeBaseObject(mDataBase.get(), "Object 5", nullptr, 0, false);  // number 4
    EXPECT_EQ(CodeOf([&] { RDL_MakeBaseObject(mDataBase.get(), nullptr, nullptr, 0, false); }),
              kErrBaseObject);
    // Temporary tables are not stored: their names are free.
    std::unique_ptr<RDL_BaseObject> temp(
        RDL_MakeBaseObject(mDataBase.get(), "A", nullptr, 0, true));
    EXPECT_EQ(mDataBase->GetBaseObject("a"), mA);

    // A rename writes the Name and the children's Parent, then flushes.
    mB->SetSystemItem(50);
    mC->SetSystemItem(60);
    const int flushes = Store().mFlushes;
    mB->SetName("Bee");
    EXPECT_EQ(Store().Property(50, kPropBaseObjectName), "Bee");
    EXPECT_EQ(Store().Property(60, kPropBaseObjectParent), "Bee");
    EXPECT_GT(Store().mFlushes, flushes);
    mB->SetName("bee");  // its own name in other case: no clash with itself
    EXPECT_STREQ(mB->GetName().CStr(), "bee");
}

TEST_F(RdlBaseObjectStructure, BadAndDuplicateNamesAreRefusedAtCreationNeverCut) {
    // Names once went in as given: three fields of one name, a user field
    // "RecID" shadowed by the system field, a 10,000-byte name read back
    // as 504 bytes, empty and control-character table names. A taken name
    // reads back whole; a refused one changes nothing.
    struct Case {
        std::string name;
        int32_t code;  // 0: taken
    };
    const Case tableCases[] = {
        {"", kErrBaseObject},
        {"tab\there", kErrBaseObject},
        {"line\n", kErrBaseObject},
        {"del\x7F", kErrBaseObject},
        {std::string(kKRN_MaxTableNameLength, 't'), 0},
        {std::string(kKRN_MaxTableNameLength + 1, 'u'), kErrBaseObject},
        {std::string(10000, 'x'), kErrBaseObject},
        {"Gr\xC3\xB6\xC3\x9F"
         "e",
         0},
        {"RecID", 0},
    };
    for (const Case& c : tableCases) {
        SCOPED_TRACE("table " + c.name.substr(0, 20) + " (" + std::to_string(c.name.size()) +
                     " bytes)");
        const int32_t last = mDataBase->GetLastTableNumber();
        const uint32_t tables = mDataBase->GetUserTableCount();
        EXPECT_EQ(CodeOf([&] { mDataBase->CreateBaseObject(c.name.c_str()); }), c.code);
        if (c.code != 0) {
            EXPECT_EQ(mDataBase->GetUserTableCount(), tables);
            EXPECT_EQ(mDataBase->GetLastTableNumber(), last);  // no number spent
            EXPECT_EQ(CodeOf([&] { mC->SetName(c.name.c_str()); }), c.code);
            EXPECT_STREQ(mC->GetName().CStr(), "C");
        } else {
            const RDL_BaseObject* made = mDataBase->GetBaseObject(c.name.c_str());
            ASSERT_NE(made, nullptr);
            EXPECT_EQ(std::string(made->GetName().CStr()), c.name);
        }
    }

    const Case fieldCases[] = {
        {"", kErrCannotCreateField},
        {"tab\there", kErrCannotCreateField},
        {"del\x7F", kErrCannotCreateField},
        {std::string(kKRN_MaxNameLength, 'f'), 0},
        {std::string(kKRN_MaxNameLength + 1, 'g'), kErrCannotCreateField},
        {std::string(10000, 'x'), kErrCannotCreateField},
        {"RecID", kErrFieldNameNotUnique},
        {"recid", kErrFieldNameNotUnique},
        {"c_note", kErrFieldNameNotUnique},
        {"A_LONG", kErrFieldNameNotUnique},  // inherited from A
        {"b_code", kErrFieldNameNotUnique},  // inherited from B
        {"Gr\xC3\xB6\xC3\x9F"
         "e",
         0},
        {"Gr\xC3\xB6\xC3\x9F"
         "e",
         kErrFieldNameNotUnique},  // the one just made
    };
    for (const Case& c : fieldCases) {
        SCOPED_TRACE("field " + c.name.substr(0, 20) + " (" + std::to_string(c.name.size()) +
                     " bytes)");
        const uint16_t fields = mC->GetFieldCount(kRDL_AllFields);
        // A taken name gives no field; a refused one raises.
        KRN_BaseField* field = nullptr;
        EXPECT_EQ(CodeOf([&] {
                      field = mC->CreateField(c.name.c_str(), kFieldTypeLong, 0, nullptr, nullptr);
                  }),
                  c.code == kErrFieldNameNotUnique ? 0 : c.code);
        if (c.code == kErrFieldNameNotUnique) {
            EXPECT_EQ(field, nullptr);
        }
        if (c.code != 0) {
            EXPECT_EQ(mC->GetFieldCount(kRDL_AllFields), fields);
        } else {
            EXPECT_EQ(mC->GetFieldCount(kRDL_AllFields), fields + 1);
            EXPECT_EQ(mC->GetFieldByName(c.name.c_str()), field);
            EXPECT_EQ(std::string(field->GetName().CStr()), c.name);
        }
    }
    // The copies of a parent's columns still come to its children.
    EXPECT_EQ(mC->GetFieldByName("a_long")->GetBaseObject(), mC);
}

TEST_F(RdlBaseObjectStructure, CreateBaseObjectLeavesNoHalfMadeTable) {
    // A store that cannot take the table's item.
    Store().mAddError = kErrDataFile;
    EXPECT_EQ(CodeOf([&] { mDataBase->CreateBaseObject("D"); }), kErrDataFile);
    EXPECT_EQ(mDataBase->GetBaseObject("D"), nullptr);
    EXPECT_EQ(mDataBase->GetUserTableCount(), 3u);
    Store().mAddError = 0;
    RDL_BaseObject* d = mDataBase->CreateBaseObject("D");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(Store().Property(d->GetSystemItem(), kPropBaseObjectName), "D");
    EXPECT_EQ(CodeOf([&] { mDataBase->CreateBaseObject("c"); }), kErrBaseObject);
}

TEST_F(RdlBaseObjectStructure, DumpTypesWithoutAWriterDoNothing) {
    const std::string dump = Path("dump.txt");
    mDataBase->Dump(dump.c_str(), 3);
    mDataBase->LoadDump(dump.c_str(), Path("new").c_str(), kRDL_DumpSQL);
    EXPECT_FALSE(std::filesystem::exists(dump));
    // The writers that will exist say so by name.
    EXPECT_EQ(CodeOf([&] { mDataBase->Dump(dump.c_str(), kRDL_DumpXML); }), kErrAssertionFail);
    EXPECT_EQ(CodeOf([&] { mDataBase->LoadDump(dump.c_str(), "x", kRDL_DumpXML); }),
              kErrAssertionFail);
}

TEST_F(RdlBaseObjectStructure, AbstractRecordHeldByNoChildIsACorruptedChain) {
    mA->SetAbstract(true);
    Add(mA, 1);  // an A record that no B record extends
    EXPECT_EQ(CodeOf([&] { mA->DeleteRecord(); }), kErrCorruptedChain);
    EXPECT_EQ(mA->GetRecordCount(), 1u);
    // Held by a child, it goes with the child's record.
    Add(mB, 2);
    ASSERT_TRUE(mA->LastRecord());
    EXPECT_TRUE(mA->DeleteRecord());
    EXPECT_EQ(mA->GetRecordCount(), 1u);
    EXPECT_EQ(mB->GetRecordCount(), 0u);
    // Without children an abstract object's record is deleted plainly.
    RDL_BaseObject* lone = MakeTable("Lone", nullptr, 0, rdl_test::kColumnsC);
    lone->Open();
    lone->SetAbstract(true);
    Add(lone, 1);
    EXPECT_TRUE(lone->DeleteRecord());
    EXPECT_EQ(lone->GetRecordCount(), 0u);
}

// --- records over the chain, in both byte orders ----------------------------------

class RdlBaseObjectRecords : public ChainTest,
                             public ::testing::WithParamInterface<rdl_test::ByteOrderCase> {
protected:
    void SetUp() override {
        ChainTest::SetUp();
        MakeDataBase(GetParam().mOrder);
        BuildTables();
    }
    struct Entity {
        Row row;
        std::set<RDL_BaseObject*> in;  // the objects that show it
    };
    void AddEntity(RDL_BaseObject* through, int n) {
        Entity e{Add(through, n), {}};
        for (RDL_BaseObject* o = through; o != nullptr; o = o->GetParent()) e.in.insert(o);
        mEntities.push_back(e);
    }
    // Every object shows exactly the entities the model gives it, in order.
    void ExpectModel() {
        for (RDL_BaseObject* t : {mA, mB, mC}) {
            SCOPED_TRACE(t->GetName().CStr());
            std::vector<Row> expected;
            for (const Entity& e : mEntities)
                if (e.in.count(t) != 0) expected.push_back(Project(e.row, t));
            EXPECT_EQ(Walk(t), expected);
            EXPECT_EQ(t->GetRecordCount(), expected.size());
            EXPECT_TRUE(t->CheckInvariants());
        }
    }
    // Moves t to the record of entity index i (in t's order).
    void GoTo(RDL_BaseObject* t, size_t i) {
        ASSERT_TRUE(t->FirstRecord());
        const Row want = Project(mEntities[i].row, t);
        while (Read(t) != want) ASSERT_TRUE(t->NextRecord(false));
    }
    std::vector<Entity> mEntities;
};

TEST_P(RdlBaseObjectRecords, RecordsAddedThroughEachTableReadBackAcrossTheChain) {
    int n = 1;
    for (RDL_BaseObject* t : {mA, mB, mC, mC, mB, mA}) AddEntity(t, n++);
    ExpectModel();
    // RecIDs are each table's own: the C records are 1 and 2 of C.
    ASSERT_TRUE(mC->LastRecord());
    EXPECT_EQ(mC->GetRecID(), 2u);
    EXPECT_EQ(Text(mC->GetFieldByName("RecID")), "2");
    // A move in a child carries its parents to the linked records.
    ASSERT_TRUE(mB->GetOwnTable()->GoToRecord(1));
    EXPECT_EQ(mB->GetChain().Get(1)->GetRecID(), mB->GetOwnTable()->GetParentRecID());
    EXPECT_EQ(Read(mB), Project(mEntities[1].row, mB));

    // An update through C changes the parts in A's and B's tables too.
    GoTo(mC, 3);
    mC->GetFieldByName("a_name")->SetString("renamed");
    mC->GetFieldByName("b_count")->SetString("-7");
    mC->GetFieldByName("c_note")->SetString("noted");
    mC->UpdateRecord();
    mEntities[3].row = Read(mC);
    ExpectModel();
}

TEST_P(RdlBaseObjectRecords, DeletionFollowsTheChildrensInheritanceType) {
    int n = 1;
    for (RDL_BaseObject* t : {mA, mB, mB, mC, mC}) AddEntity(t, n++);
    struct Case {
        const char* what;
        RDL_BaseObject* through;
        size_t entity;
        std::set<RDL_BaseObject*> left;  // where the entity is still shown
    };
    const Case cases[] = {
        // B extends A: deleting A's part takes B's record with it.
        {"A record a B record extends", mA, 1, {}},
        // C refers to B: C's record goes first, then B's and the A part.
        {"B record a C record refers to", mB, 3, {}},
        // C's own record only: the B entity it referred to stays.
        {"C record", mC, 4, {mA, mB}},
        {"plain A record", mA, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GoTo(c.through, c.entity);
        EXPECT_TRUE(c.through->DeleteRecord());
        mEntities[c.entity].in = c.left;
        ExpectModel();
    }
    // Without a current record nothing happens.
    mB->GetOwnTable()->GoToRecord(0);
    EXPECT_FALSE(mB->DeleteRecord());
    ExpectModel();
}

TEST_P(RdlBaseObjectRecords, RefusalInOneTableOfTheChainChangesNoTable) {
    int n = 1;
    for (RDL_BaseObject* t : {mB, mC, mB, mC}) AddEntity(t, n++);
    // A C record locked by another thread: the B entity it refers to stays
    // whole, where deleting it would leave C pointing at nothing.
    GoTo(mC, 1);
    LockFromOtherThread(mC->GetOwnTable(), mC->GetRecID());
    GoTo(mB, 1);
    EXPECT_FALSE(mB->DeleteRecord());
    ExpectModel();
    // A second child refers to the B record of entity 3 too, and its
    // record is the locked one: C's free record must not go either.
    RDL_BaseObject* c2 =
        MakeTable("C2", mB, kRDL_RefersToParent, {{"c2_note", kFieldTypeString, 0}});
    c2->Open();
    GoTo(mB, 3);
    RDL_ObjectTable* c2Own = c2->GetOwnTable();
    c2Own->SetBlank();
    c2Own->GetTablePtrField()->SetValue(*mB->GetOwnTable());
    ASSERT_NE(c2Own->KRN_IndexedTable::AddRecord(true), 0u);
    LockFromOtherThread(c2Own, c2Own->GetRecID());
    GoTo(mB, 3);
    EXPECT_FALSE(mB->DeleteRecord());
    EXPECT_EQ(c2->GetRecordCount(), 1u);
    ExpectModel();

    // The A part of entity 2 locked: an update through B writes neither part.
    GoTo(mA, 2);
    LockFromOtherThread(mA->GetOwnTable(), mA->GetRecID());
    GoTo(mB, 2);
    mB->GetFieldByName("a_name")->SetString("changed");
    mB->GetFieldByName("b_count")->SetString("99");
    mB->UpdateRecord();
    ExpectModel();

    // A duplicate in A's unique field: 344 before B's part is written.
    GoTo(mB, 0);
    mB->GetFieldByName("b_count")->SetString("98");
    mB->GetFieldByName("a_long")->SetString(mEntities[1].row.at("a_long").c_str());
    EXPECT_EQ(CodeOf([&] { mB->UpdateRecord(); }), kErrFieldIsUnique);
    ExpectModel();
}

TEST_P(RdlBaseObjectRecords, FailedAddLeavesNoParentRecords) {
    AddEntity(mC, 1);
    const std::string taken = mEntities[0].row.at("b_code");
    // B's fields for a new entity whose b_code is entity 1's.
    auto duplicateInB = [&] {
        mB->SetBlank();
        for (uint16_t i = 1; i <= mB->GetFieldCount(kRDL_AllFields); ++i)
            SetNth(mB->GetField(i), 3);
        mB->GetFieldByName("b_code")->SetString(taken.c_str());
    };
    struct Case {
        const char* what;
        std::function<void()> prepare;
        std::function<void()> add;
    };
    // The parent records an add put in are taken back when the child's
    // table then fails: we remove them, where they would stay as records
    // of no entity.
    const Case cases[] = {
        {"B's unique field, refused by the chain's check before any write", duplicateInB,
         [&] { mB->AddRecord(); }},
        {"B's unique field, refused by B's index after A's record went in", duplicateInB,
         [&] { mB->GetOwnTable()->AddRecord(false); }},
        {"C's TablePtr, naming a B record number that comes back",
         [&] {
             // B's record 1 and its A part go behind C's back, so C's
             // record 1 still names B's record 1, which the next add reuses.
             ASSERT_TRUE(mB->GetOwnTable()->GoToRecord(1));
             ASSERT_TRUE(mB->GetOwnTable()->KRN_IndexedTable::DeleteRecord(true));
             ASSERT_TRUE(mA->GetOwnTable()->GoToRecord(1));
             ASSERT_TRUE(mA->GetOwnTable()->KRN_IndexedTable::DeleteRecord(true));
             mC->SetBlank();
             for (uint16_t i = 1; i <= mC->GetFieldCount(kRDL_AllFields); ++i)
                 SetNth(mC->GetField(i), 4);
         },
         [&] { mC->AddRecord(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.prepare();
        const uint32_t a = mA->GetRecordCount();
        const uint32_t b = mB->GetRecordCount();
        const uint32_t physical = mA->GetOwnTable()->GetPhysicalCount();
        EXPECT_EQ(CodeOf(c.add), kErrFieldIsUnique);
        EXPECT_EQ(mA->GetRecordCount(), a);
        EXPECT_EQ(mB->GetRecordCount(), b);
        EXPECT_LE(mA->GetOwnTable()->GetPhysicalCount(), physical + 1);
        EXPECT_EQ(mC->GetRecordCount(), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, RdlBaseObjectRecords,
                         ::testing::ValuesIn(rdl_test::kByteOrderCases),
                         [](const ::testing::TestParamInfo<rdl_test::ByteOrderCase>& info) {
                             return std::string(rdl_test::ByteOrderName(info.param.mOrder));
                         });

// --- BLOB values of an add that fails ------------------------------------------------

TEST_F(RdlBaseObjectStructure, AddRefusedByAUniqueFieldFreesTheBLOBValueSetForIt) {
    RDL_BaseObject* t = MakeTable(
        "Files", nullptr, 0, {{"key", kFieldTypeLong, kFieldUnique}, {"body", kFieldTypeBLOB, 0}});
    t->Open();
    auto* body = dynamic_cast<BF_BLOB*>(t->GetFieldByName("body"));
    ASSERT_NE(body, nullptr);
    const std::string stored(3000, 's');
    for (const char* key : {"1", "2"}) {
        t->SetBlank();
        t->GetFieldByName("key")->SetString(key);
        body->WriteData(stored.data(), uint32_t(stored.size()), 0);
        ASSERT_NE(t->AddRecord(), 0u);
    }
    KRN_BLOBFile* file = body->GetBLOBFile();
    file->Open();
    const uint32_t blocks = file->GetBlockCount();
    file->Close();
    struct Case {
        const char* what;
        std::function<void()> prepare;
    };
    // A new value was written to the BLOB store as it was set, and no
    // record names it; record 2's value, loaded and left, is record 2's.
    const Case cases[] = {
        {"a new value",
         [&] {
             t->SetBlank();
             const std::string fresh(9000, 'f');
             body->WriteData(fresh.data(), uint32_t(fresh.size()), 0);
         }},
        {"the loaded record's value", [&] { ASSERT_TRUE(t->LastRecord()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.prepare();
        t->GetFieldByName("key")->SetString("1");
        EXPECT_EQ(CodeOf([&] { t->AddRecord(); }), kErrFieldIsUnique);
        EXPECT_EQ(t->GetRecordCount(), 2u);
        file->Open();
        EXPECT_EQ(file->GetBlockCount(), blocks);
        file->Close();
        for (uint32_t r = 1; r <= 2; ++r) {
            ASSERT_TRUE(t->GetOwnTable()->GoToRecord(r));
            const std::vector<uint8_t> value = body->ReadWholeValue();
            EXPECT_EQ(std::string(value.begin(), value.end()), stored);
        }
    }
}

// --- a read-only database -----------------------------------------------------------

class RdlBaseObjectReadOnly : public ChainTest {};

TEST_F(RdlBaseObjectReadOnly, UpdatesRaiseCantBeUpdatedAndNothingIsWritten) {
    mMemoryStore = true;  // the tables are declared again over their files
    MakeDataBase(rdl_test::kLittleEndian);
    BuildTables();
    const Row row = Add(mB, 1);
    mA = mB = mC = nullptr;
    mDataBase.reset();
    for (const char* ext : {".zds", ".dat"})
        std::filesystem::permissions(mBase + ext,
                                     std::filesystem::perms::owner_write |
                                         std::filesystem::perms::group_write |
                                         std::filesystem::perms::others_write,
                                     std::filesystem::perm_options::remove);
    const auto zds = datafile_test::ReadDisk(mBase + ".zds");
    const auto dat = datafile_test::ReadDisk(mBase + ".dat");
    ReopenDataBase();
    if (!mDataBase->IsReadOnly()) GTEST_SKIP() << "the files stay writable for this user";
    // The structure is not loaded by the stand-in store: the tables are
    // declared again over their files.
    BuildTables();
    ASSERT_TRUE(mB->FirstRecord());
    EXPECT_EQ(Read(mB), row);
    EXPECT_EQ(mB->AddRecord(), 0u);
    EXPECT_FALSE(mB->DeleteRecord());
    // Operations that have no result to tell the refusal by raise it.
    EXPECT_EQ(CodeOf([&] { mB->UpdateRecord(); }), kErrCantBeUpdated);
    EXPECT_EQ(CodeOf([&] { mB->DeleteAllRecords(); }), kErrCantBeUpdated);
    EXPECT_EQ(CodeOf([&] { mB->DeleteRecords(nullptr); }), kErrCantBeUpdated);
    EXPECT_EQ(CodeOf([&] { mB->SetName("Renamed"); }), kErrCantBeUpdated);
    EXPECT_EQ(mDataBase->CreateBaseObject("D"), nullptr);
    mB->Flush();  // silent
    EXPECT_EQ(mB->GetRecordCount(), 1u);
    mDataBase.reset();
    EXPECT_EQ(datafile_test::ReadDisk(mBase + ".zds"), zds);
    EXPECT_EQ(datafile_test::ReadDisk(mBase + ".dat"), dat);
}

}  // namespace
