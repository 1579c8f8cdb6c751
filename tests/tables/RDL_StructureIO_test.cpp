// The stored structure: the Database item and the tables' items saved and
// loaded again over the same files, damaged items refused before any table
// is made, and the old structure stream written and read apart.
#include "tables/RDL_StructureIO.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fields/BF_STRING.h"
#include "kernel/KRN_EmbededFile.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Language.h"
#include "query/RDL_Item.h"
#include "tables/KRN_Engine.h"
#include "tables/RDL_Relation.h"
#include "tests/tables/RDLChainTestSupport.h"

namespace {

using datafile_test::CodeOf;
using rdl_test::ByteOrderCase;
using rdl_test::kDataBaseItem;
using rdl_test::MemoryStore;
using rdl_test::Row;
using Items = std::map<uint32_t, test_support::MemoryStructureStore::Item>;

// An item as one comparable line.
std::string Line(uint32_t rec, const test_support::MemoryStructureStore::Item& item) {
    return std::to_string(rec) + " under " + std::to_string(item.parent) + " id " +
           std::to_string(item.id) + " = '" + item.value + "'" +
           (item.hasText ? " text '" + item.text + "'" : "");
}
std::vector<std::string> Lines(const Items& items) {
    std::vector<std::string> out;
    for (const auto& [rec, item] : items) out.push_back(Line(rec, item));
    return out;
}

// What the database holds in memory of its structure, one line per table
// and per field, in list order (" BROKEN" after a table whose invariants
// fail).
using stored_chain::Describe;

std::string DateLine(const KRN_DateTimeFormat& f) {
    return std::to_string(f.mDateFormat) + " '" + std::string(1, f.mDateSep) + "' '" +
           std::string(1, f.mTimeSep) + "' " + std::to_string(f.mDateCentury1) + " " +
           std::to_string(f.mDateCentury2) + " " + std::to_string(f.mDateBound);
}

class StructureTest : public rdl_test::ChainTest {
protected:
    void SetUp() override {
        ChainTest::SetUp();
        mItems = std::make_shared<MemoryStore>();
    }
    // A database whose structure lives on in mItems.
    void MakeStoredDataBase(uint8_t byteOrder) {
        mBase = Path("stored");
        mDataBase = std::make_unique<rdl_test::StandInDataBase>(mItems);
        mDataBase->Create(mBase.c_str(), field_test::kTestSegmentSize,
                          field_test::kOwnFilesStorageMode, byteOrder);
    }
    void Close() {
        mA = mB = mC = nullptr;
        mDataBase.reset();
    }
    // Opens the stored database again from mItems; the error code, 0 when
    // it opened.
    int32_t Reopen() {
        Close();
        mDataBase = std::make_unique<rdl_test::StandInDataBase>(mItems);
        const int32_t code = CodeOf([&] { mDataBase->Open(mBase.c_str(), nullptr); });
        mA = mDataBase->GetBaseObject("A");
        mB = mDataBase->GetBaseObject("B");
        mC = mDataBase->GetBaseObject("C");
        return code;
    }
    // A, B, C as the chain fixture has them, with a calculated field on A
    // (before its children copy A's chain).
    void BuildStoredTables() {
        mA = MakeTable("A", nullptr, kRDL_NoInheritance, rdl_test::kColumnsA);
        KRN_BaseField* calc = KRN_CreateField("a_calc", kFieldTypeLong);
        calc->SetMethod("a_long + 1", false, false);
        calc->SetTable(mA->GetOwnTable(), true, true);
        mB = MakeTable("B", mA, kRDL_ExtendsParent, rdl_test::kColumnsB);
        mC = MakeTable("C", mB, kRDL_RefersToParent, rdl_test::kColumnsC);
        for (RDL_BaseObject* t : {mA, mB, mC}) t->Open();
    }
    // The rows of t's stored fields (a calculated field computes nothing
    // until methods compile).
    static std::vector<Row> StoredRows(RDL_BaseObject* t) {
        std::vector<Row> rows = Walk(t);
        for (Row& r : rows) r.erase("a_calc");
        return rows;
    }

    std::shared_ptr<MemoryStore> mItems;
};

class StructureByteOrder : public StructureTest,
                           public ::testing::WithParamInterface<ByteOrderCase> {};

TEST_P(StructureByteOrder, ItemsSavedOpenAgainWithEveryPropertyAndValue) {
    MakeStoredDataBase(GetParam().mOrder);
    mDataBase->SetDateFormat(kDateOrderDayMonthYear);
    mDataBase->SetDateSeparator('.');
    mDataBase->SetTimeSeparator('-');
    mDataBase->SetDateCentury1(1800);
    mDataBase->SetDateCentury2(2100);
    mDataBase->SetDateBound(30);
    BuildStoredTables();
    Add(mA, 1);
    Add(mB, 2);
    Add(mC, 3);
    // The child first: its item stands before its parents', and only its
    // own fields go under it.
    mC->SaveToSysItem();
    mB->SaveToSysItem();
    mDataBase->SaveStructureItems();
    ASSERT_LT(mC->GetSystemItem(), mB->GetSystemItem());
    ASSERT_LT(mB->GetSystemItem(), mA->GetSystemItem());
    EXPECT_EQ(mItems->ChildCount(mC->GetSystemItem()), 6u + rdl_test::kColumnsC.size());

    const std::vector<std::string> structure = Describe(*mDataBase, kFieldUniqueCompanion);
    const std::string dates = DateLine(mDataBase->GetDateTimeFormat());
    const int32_t lastID = mDataBase->GetLastTableNumber();
    const std::vector<std::vector<Row>> rows = {StoredRows(mA), StoredRows(mB), StoredRows(mC)};
    const Items saved = mItems->Items();

    ASSERT_EQ(Reopen(), 0);
    // Only the old stream keeps Unique's companion bit.
    EXPECT_EQ(Describe(*mDataBase, kFieldUniqueCompanion), structure);
    EXPECT_EQ(DateLine(mDataBase->GetDateTimeFormat()), dates);
    EXPECT_EQ(mDataBase->GetLastTableNumber(), lastID);
    EXPECT_EQ(mDataBase->GetTimeOut(), kRDL_NoTimeOut);
    EXPECT_EQ((std::vector<std::vector<Row>>{StoredRows(mA), StoredRows(mB), StoredRows(mC)}),
              rows);
    // The calculated field keeps its text; it computes once methods compile.
    EXPECT_EQ(mA->GetFieldCount(kRDL_CalculatedFields), 1u);
    // Saving what was loaded rewrites the same items with the same texts.
    mDataBase->SaveStructureItems();
    EXPECT_EQ(Lines(mItems->Items()), Lines(saved));
    // The next table takes the next number.
    RDL_BaseObject* d = mDataBase->CreateBaseObject("D");
    EXPECT_EQ(d->GetObjectID(), lastID + 1);
}

TEST_P(StructureByteOrder, SystemItemStoreKeepsTheStructureAcrossReopening) {
    const std::string base = Path("real");
    auto db = std::make_unique<RDL_DataBase>();
    db->Create(base.c_str(), field_test::kTestSegmentSize, field_test::kOwnFilesStorageMode,
               GetParam().mOrder);
    db->SetDateFormat(kDateOrderYearMonthDay);
    db->SetDateBound(0);
    RDL_BaseObject* a = MakeTable("A", nullptr, kRDL_NoInheritance, rdl_test::kColumnsA, db.get());
    RDL_BaseObject* b = MakeTable("B", a, kRDL_ExtendsParent, rdl_test::kColumnsB, db.get());
    RDL_BaseObject* c = MakeTable("C", b, kRDL_RefersToParent, rdl_test::kColumnsC, db.get());
    for (RDL_BaseObject* t : {a, b, c}) t->Open();
    Add(c, 1);
    Add(b, 2);
    db->SaveStructure();
    const std::vector<std::string> structure = Describe(*db, kFieldUniqueCompanion);
    const std::vector<std::vector<Row>> rows = {Walk(a), Walk(b), Walk(c)};
    const std::string dates = DateLine(db->GetDateTimeFormat());
    const int32_t lastID = db->GetLastTableNumber();
    db.reset();

    db = std::make_unique<RDL_DataBase>();
    db->Open(base.c_str(), nullptr);
    ASSERT_EQ(db->GetUserTableCount(), 3u);
    EXPECT_EQ(rows[2].size(), 1u);
    EXPECT_EQ(Describe(*db, kFieldUniqueCompanion), structure);
    EXPECT_EQ(
        (std::vector<std::vector<Row>>{Walk(db->GetBaseObject("A")), Walk(db->GetBaseObject("B")),
                                       Walk(db->GetBaseObject("C"))}),
        rows);
    EXPECT_EQ(DateLine(db->GetDateTimeFormat()), dates);
    EXPECT_EQ(db->GetLastTableNumber(), lastID);
    // Saving again rewrites the items in place.
    auto* items = dynamic_cast<RDL_BaseObject*>(db->GetStructureStore());
    ASSERT_NE(items, nullptr);
    const uint32_t count = items->GetRecordCount();
    db->SaveStructure();
    EXPECT_EQ(items->GetRecordCount(), count);
}

// The engine stopped and started again for as long as the guard lives;
// afterwards stopped, with the languages the other tests expect.
class EngineRestart {
public:
    EngineRestart() {
        KRN_ShutDownEngine();
        KRN_InitEngine();
    }
    ~EngineRestart() {
        KRN_ShutDownEngine();
        KRN_InitLanguages();
    }
    EngineRestart(const EngineRestart&) = delete;
    EngineRestart& operator=(const EngineRestart&) = delete;
};

// A calculated field made on t, its method kept but not compiled (the
// caller compiles it once the fields it reads are there).
KRN_BaseField* AddCalculated(RDL_BaseObject* t, const char* name, KRN_FieldType type,
                             const char* method, KRN_FieldFlags flags = 0) {
    KRN_BaseField* f = KRN_CreateField(name, type);
    f->SetMethod(method, false, false);
    if (flags != 0) f->SetFlags(flags, false);
    f->SetTable(t->GetOwnTable(), true, true);
    return f;
}

// Calculated fields of a database opened again from its system-item store,
// the engine stopped and started in between, compute their values: a
// method reading a field made after it, one reading another calculated
// field, an indexed one whose searches agree with the values (and whose key
// moves on an update after the reopening), a calculated Text, and methods
// over fields a child inherits. The values are checked against the stored
// fields they come from, before closing and after opening again.
TEST_P(StructureByteOrder, CalculatedFieldsComputeAgainAfterReopening) {
    const std::string base = Path("calculated");
    auto db = std::make_unique<RDL_DataBase>();
    db->Create(base.c_str(), field_test::kTestSegmentSize, field_test::kOwnFilesStorageMode,
               GetParam().mOrder);
    RDL_BaseObject* a = MakeTable("A", nullptr, kRDL_NoInheritance, rdl_test::kColumnsA, db.get());
    // a_first reads a_late, which comes after it in the list and in the store.
    KRN_BaseField* first = AddCalculated(a, "a_first", kFieldTypeLong, "a_late * 2");
    KRN_BaseField* late = KRN_CreateField("a_late", kFieldTypeLong);
    late->SetTable(a->GetOwnTable(), true, false);
    first->CompileMethod();
    AddCalculated(a, "a_sum", kFieldTypeLong, "a_first + a_long", kFieldIndexed);
    AddCalculated(a, "a_half", kFieldTypeDouble, "a_sum / 2");
    AddCalculated(a, "a_text", kFieldTypeText, "CONCAT(a_name, '!')");
    RDL_BaseObject* b = MakeTable("B", a, kRDL_ExtendsParent, rdl_test::kColumnsB, db.get());
    AddCalculated(b, "b_calc", kFieldTypeLong, "a_long + b_count")->CompileMethod();
    RDL_BaseObject* c = MakeTable("C", b, kRDL_RefersToParent, rdl_test::kColumnsC, db.get());
    AddCalculated(c, "c_calc", kFieldTypeLong, "b_calc * 10 + a_sum")->CompileMethod();
    for (RDL_BaseObject* t : {a, b, c}) t->Open();
    for (RDL_BaseObject* t : {a, b, c}) {
        SCOPED_TRACE(t->GetName().CStr());
        // Compiled, and not to the placeholder of a failed compile.
        for (KRN_BaseField* f : {t->GetFieldByName("a_first"), t->GetFieldByName("a_sum")}) {
            const RDL_Item* method = f->GetDescriptor()->mCompiledMethod;
            ASSERT_NE(method, nullptr);
            EXPECT_NE(method->GetKind(), kRDL_KindEmpty);
        }
    }
    // Every stored field set to its n-th value; the calculated ones compute.
    auto add = [](RDL_BaseObject* t, int n) {
        t->SetBlank();
        for (uint16_t i = 1; i <= t->GetFieldCount(kRDL_AllFields); ++i)
            if (!t->GetField(i)->IsMethod()) SetNth(t->GetField(i), n);
        EXPECT_NE(t->AddRecord(), 0u);
    };
    for (int n = 1; n <= 5; ++n) add(a, n);
    for (int n = 6; n <= 10; ++n) add(b, n);
    for (int n = 11; n <= 13; ++n) add(c, n);
    auto number = [](const Row& r, const char* name) { return std::stoll(r.at(name)); };
    // The values the rows' stored fields give.
    auto checkValues = [&](RDL_BaseObject* t) {
        SCOPED_TRACE(t->GetName().CStr());
        const std::vector<Row> rows = Walk(t);
        EXPECT_FALSE(rows.empty());
        for (const Row& r : rows) {
            const long long sum = number(r, "a_late") * 2 + number(r, "a_long");
            EXPECT_EQ(number(r, "a_first"), number(r, "a_late") * 2);
            EXPECT_EQ(number(r, "a_sum"), sum);
            EXPECT_EQ(std::stod(r.at("a_half")), double(sum) / 2);
            EXPECT_EQ(r.at("a_text"), r.at("a_name") + "!");
            if (r.count("b_calc") != 0) {
                EXPECT_EQ(number(r, "b_calc"), number(r, "a_long") + number(r, "b_count"));
            }
            if (r.count("c_calc") != 0) {
                EXPECT_EQ(number(r, "c_calc"), number(r, "b_calc") * 10 + sum);
            }
        }
        return rows;
    };
    // The records of t whose a_sum is each value, by a search and by a walk.
    auto checkSearches = [&](RDL_BaseObject* t) {
        SCOPED_TRACE(t->GetName().CStr());
        KRN_BaseField* sum = t->GetFieldByName("a_sum");
        std::map<int32_t, std::vector<uint32_t>> model;
        for (bool on = t->FirstRecord(); on; on = t->NextRecord(false))
            model[int32_t(std::stoll(rdl_test::Text(sum)))].push_back(t->GetRecID());
        for (const auto& [value, records] : model) {
            SCOPED_TRACE(value);
            EXPECT_EQ(field_test::Members(sum->FindValue(&value)), records);
        }
        EXPECT_EQ(field_test::KeyCountOf(sum), t->GetOwnTable()->GetLiveCount());
    };
    const std::vector<std::vector<Row>> rows = {checkValues(a), checkValues(b), checkValues(c)};
    checkSearches(a);
    db->SaveStructure();
    db.reset();

    const EngineRestart restart;
    db = std::make_unique<RDL_DataBase>();
    db->Open(base.c_str(), nullptr);
    a = db->GetBaseObject("A");
    b = db->GetBaseObject("B");
    c = db->GetBaseObject("C");
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ((std::vector<std::vector<Row>>{checkValues(a), checkValues(b), checkValues(c)}),
              rows);
    checkSearches(a);
    // An update after the reopening moves the key of a_sum from the value
    // the old a_late gives to the one the new gives.
    ASSERT_TRUE(a->FirstRecord());
    a->GetFieldByName("a_late")->SetString("1000");
    a->UpdateRecord();
    checkValues(a);
    checkSearches(a);
    // The same through a child, whose own copies of the fields hold the
    // edit: the key of the column moves too.
    ASSERT_TRUE(c->LastRecord());
    c->GetFieldByName("a_late")->SetString("2000");
    c->UpdateRecord();
    checkValues(c);
    checkSearches(a);
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, StructureByteOrder,
                         ::testing::ValuesIn(rdl_test::kByteOrderCases));

TEST_F(StructureTest, TemporaryTablesAreNotSavedAndASecondSaveAddsNoItem) {
    MakeStoredDataBase(rdl_test::kLittleEndian);
    BuildTables();
    std::unique_ptr<RDL_BaseObject> temp(
        RDL_MakeBaseObject(mDataBase.get(), "T", nullptr, kRDL_NoInheritance, true));
    const size_t before = mItems->ItemCount();
    EXPECT_EQ(temp->SaveToSysItem(), 0u);
    EXPECT_EQ(mItems->ItemCount(), before);
    mDataBase->SaveStructureItems();
    const size_t once = mItems->ItemCount();
    const uint32_t item = mA->GetSystemItem();
    mDataBase->SaveStructureItems();
    EXPECT_EQ(mItems->ItemCount(), once);
    EXPECT_EQ(mA->SaveToSysItem(), item);
}

// --- damaged items --------------------------------------------------------------------

class DamagedStructure : public StructureTest {
protected:
    void SetUp() override {
        StructureTest::SetUp();
        MakeStoredDataBase(rdl_test::kLittleEndian);
        BuildTables();
        mDataBase->SaveStructureItems();
        mItemA = mA->GetSystemItem();
        mItemB = mB->GetSystemItem();
        mItemC = mC->GetSystemItem();
        mItemField = mA->GetField(2)->GetDescriptor()->mDescriptionItem;
        mIDs = {mA->GetObjectID(), mB->GetObjectID(), mC->GetObjectID()};
        Close();
        mSound = mItems->Items();
    }
    void Put(uint32_t item, int32_t id, const std::string& text) {
        mItems->PutRawValue(item, id, text);
    }

    uint32_t mItemA = 0, mItemB = 0, mItemC = 0;
    uint32_t mItemField = 0;  // A's second field
    std::vector<int32_t> mIDs;
    Items mSound;
};

TEST_F(DamagedStructure, EachDamageIsRefusedBeforeAnyTableIsMade) {
    struct Case {
        const char* mName;
        std::function<void()> mDamage;
        int32_t mCode;
    };
    const std::string longName(600, 'n');
    const Case cases[] = {
        {"two tables of one number",
         [&] { Put(mItemC, kPropBaseObjectID, std::to_string(mIDs[0])); }, kErrCantReadDomain},
        {"table number 0", [&] { Put(mItemB, kPropBaseObjectID, "0"); }, kErrCantReadDomain},
        {"a negative table number", [&] { Put(mItemA, kPropBaseObjectID, "-4"); },
         kErrCantReadDomain},
        {"no table number", [&] { mItems->Erase(mItemA, kPropBaseObjectID); }, kErrCantReadDomain},
        {"a system table's number", [&] { Put(mItemA, kPropBaseObjectID, "2147483646"); },
         kErrCantReadDomain},
        {"inheritance type 3", [&] { Put(mItemB, kPropBaseObjectInheritanceType, "3"); },
         kErrCantReadDomain},
        // Its low byte is 1: only the whole number tells.
        {"inheritance type 257", [&] { Put(mItemB, kPropBaseObjectInheritanceType, "257"); },
         kErrCantReadDomain},
        // Loading would mix two tables (a parent that names no table
        // loads without a parent: below).
        {"a parent cycle", [&] { Put(mItemA, kPropBaseObjectParent, "c"); }, kErrCantReadDomain},
        {"a table its own parent", [&] { Put(mItemB, kPropBaseObjectParent, "b"); },
         kErrCantReadDomain},
        {"two tables of one name", [&] { Put(mItemC, kPropBaseObjectName, "a"); },
         kErrCantReadDomain},
        {"a system table's name", [&] { Put(mItemC, kPropBaseObjectName, "SYSITEM"); },
         kErrCantReadDomain},
        {"a name longer than the store holds", [&] { Put(mItemC, kPropBaseObjectName, longName); },
         kErrCantReadDomain},
        // Every field is saved with its name; none would load a nameless one.
        {"a field without a name", [&] { mItems->Erase(mItemField, kPropFieldName); },
         kErrCantReadDomain},
        {"a field of an empty name", [&] { Put(mItemField, kPropFieldName, ""); },
         kErrCantReadDomain},
        // Without a key its reads would be garbage, its writes clear text.
        {"enciphered, opened without a data key", [&] { Put(kDataBaseItem, kPropEncrypted, "1"); },
         kErrWrongEncryptionKey},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mName);
        mItems->Items() = mSound;
        c.mDamage();
        const std::vector<std::string> damaged = Lines(mItems->Items());
        EXPECT_EQ(Reopen(), c.mCode);
        EXPECT_FALSE(mDataBase->IsOpen());
        EXPECT_EQ(mDataBase->GetUserTableCount(), 0u);
        EXPECT_EQ(Lines(mItems->Items()), damaged);
    }
    // The sound structure still opens.
    mItems->Items() = mSound;
    EXPECT_EQ(Reopen(), 0);
    EXPECT_EQ(mDataBase->GetUserTableCount(), 3u);
}

// A table whose Parent names no table loads without a parent, its own
// records whole; the database's Diagnose names the dangling name before
// the first table's section. The whole database once failed to open (321).
TEST_F(DamagedStructure, ADanglingParentLoadsWithoutAParentAndDiagnoseNamesIt) {
    ASSERT_EQ(Reopen(), 0);
    // C's own columns: what it keeps without its parent.
    std::vector<Row> own;
    for (int n = 1; n <= 12; ++n) {
        Row row;
        for (const auto& [name, text] : Add(mC, n))
            if (name.rfind("c_", 0) == 0) row[name] = text;
        own.push_back(row);
    }
    const std::vector<Row> aRows = Walk(mA);
    Close();
    const Items sound = mItems->Items();
    for (const char* parent : {"Nobody", "sysItem"}) {
        SCOPED_TRACE(parent);
        mItems->Items() = sound;
        Put(mItemC, kPropBaseObjectParent, parent);
        ASSERT_EQ(Reopen(), 0);
        ASSERT_NE(mC, nullptr);
        EXPECT_EQ(mC->GetParent(), nullptr);
        EXPECT_EQ(mC->GetInheritanceType(), kRDL_NoInheritance);
        EXPECT_TRUE(mC->CheckInvariants());
        std::vector<Row> back;
        for (const Row& row : Walk(mC)) back.push_back(Project(row, mC));
        EXPECT_EQ(back, own);
        EXPECT_EQ(Walk(mA), aRows);  // the others as they were
        ASSERT_EQ(mB->GetChildren().GetCount(), 0u);

        KRN_String report;
        EXPECT_FALSE(mDataBase->Diagnose(report, true));
        const std::string text = report.CStr();
        const size_t named = text.find(std::string("Table \"C\" names parent \"") + parent);
        ASSERT_NE(named, std::string::npos) << text;
        EXPECT_LT(named, text.find("* BaseObject:"));
        KRN_String quiet;
        EXPECT_FALSE(mDataBase->Diagnose(quiet, false));
    }
    // The sound structure diagnoses clean.
    mItems->Items() = sound;
    ASSERT_EQ(Reopen(), 0);
    KRN_String report;
    EXPECT_TRUE(mDataBase->Diagnose(report, true)) << report.CStr();
}

// Damage that hides a table's item (and the last table number) once let
// the open succeed without it, and the next new table took the lost
// table's number and so its files and records. The files' number stays
// unused, and Diagnose names them.
TEST_F(DamagedStructure, FilesNoTableOwnsKeepTheirNumberFromNewTables) {
    const int32_t lost = mIDs[2];  // C, the largest
    for (const bool lastNumberLost : {false, true}) {
        SCOPED_TRACE(lastNumberLost ? "last number lost too" : "last number kept");
        mItems->Items() = mSound;
        ASSERT_TRUE(mItems->RemoveItem(mItemC));
        if (lastNumberLost) mItems->Erase(kDataBaseItem, kPropBaseObjectLastID);
        ASSERT_EQ(Reopen(), 0);
        EXPECT_EQ(mDataBase->GetUserTableCount(), 2u);
        EXPECT_EQ(mC, nullptr);
        EXPECT_GE(mDataBase->GetLastTableNumber(), lost);
        KRN_String report;
        EXPECT_FALSE(mDataBase->Diagnose(report, true));
        EXPECT_NE(std::string(report.CStr()).find("Files of table number " + std::to_string(lost)),
                  std::string::npos)
            << report.CStr();
        RDL_BaseObject* fresh = mDataBase->CreateBaseObject("Fresh");
        ASSERT_NE(fresh, nullptr);
        EXPECT_GT(fresh->GetObjectID(), lost);
        EXPECT_EQ(fresh->GetRecordCount(), 0u);
    }
}

// Over the real system-item store, whose Database item can go: a structure
// without it over existing table files cannot be read, and opening it empty
// would hand those files to the next new tables.
class StructureOnDisk : public rdl_test::ChainTest {};

TEST_F(StructureOnDisk, NoDatabaseItemOverTableFilesRaises321) {
    MakeDataBase(rdl_test::kLittleEndian);
    BuildTables();
    Add(mB, 1);
    mDataBase->SaveStructure();
    KRN_StructureStore* store = mDataBase->GetStructureStore();
    ASSERT_NE(mDataBase->GetDataBaseItem(), 0u);
    ASSERT_TRUE(store->RemoveItem(mDataBase->GetDataBaseItem()));
    store->Flush();
    for (int attempt = 1; attempt <= 2; ++attempt) {
        SCOPED_TRACE(attempt);  // the refusal changed nothing the next open reads
        EXPECT_EQ(CodeOf([&] { ReopenDataBase(); }), kErrCantReadDomain);
        ASSERT_NE(mDataBase, nullptr);
        EXPECT_FALSE(mDataBase->IsOpen());
        EXPECT_EQ(mDataBase->GetBaseObject("Fresh"), nullptr);
    }
}

TEST_F(DamagedStructure, TheOtherTypeUnderOneParentIsAWrongChild) {
    // C refers to A, whose children (B) extend it.
    Put(mItemC, kPropBaseObjectParent, "A");
    EXPECT_EQ(Reopen(), kErrWrongChildType);
    EXPECT_FALSE(mDataBase->IsOpen());
}

TEST_F(DamagedStructure, LastTableNumberBelowTheLoadedOnesIsRaisedAndStored) {
    const int32_t largest = mIDs[2];
    struct Case {
        const char* mStored;
        int32_t mLoaded;
        std::string mStoredAfter;
    };
    const Case cases[] = {
        {"1", largest, std::to_string(largest)},
        {"0", largest, std::to_string(largest)},
        {"-7", largest, std::to_string(largest)},
        {"", largest, std::to_string(largest)},
        // At the top no number is left, and none wraps round.
        {"2147483647", 2147483647, "2147483647"},
        {"99999999999", 2147483647, "99999999999"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mStored);
        mItems->Items() = mSound;
        Put(kDataBaseItem, kPropBaseObjectLastID, c.mStored);
        ASSERT_EQ(Reopen(), 0);
        EXPECT_EQ(mDataBase->GetLastTableNumber(), c.mLoaded);
        EXPECT_EQ(mItems->Property(kDataBaseItem, kPropBaseObjectLastID), c.mStoredAfter);
        if (c.mLoaded == largest)
            EXPECT_EQ(mDataBase->NewBaseObjectID(), largest + 1);
        else
            EXPECT_EQ(CodeOf([&] { mDataBase->NewBaseObjectID(); }), kErrWrongBaseNumber);
    }
}

TEST_F(DamagedStructure, DateSettingsTheStoreLacksOrCannotHoldFallBack) {
    // Each case on top of day-month-year, '.', 'h', 1800, 2100, 30.
    struct Case {
        const char* mName;
        int32_t mId;
        const char* mText;  // null: the item is missing
        const char* mExpected;
    };
    const Case cases[] = {
        {"as stored", 0, nullptr, "1 '.' 'h' 1800 2100 30"},
        {"date order 7", kPropDateFormat, "7", "0 '.' 'h' 1800 2100 30"},
        {"date order -1", kPropDateFormat, "-1", "0 '.' 'h' 1800 2100 30"},
        {"empty date separator", kPropDateSep, "", "1 '/' 'h' 1800 2100 30"},
        {"control character", kPropDateSep, "\x01", "1 '/' 'h' 1800 2100 30"},
        {"multi-byte character", kPropTimeSep, "\xC3\xA9", "1 '.' ':' 1800 2100 30"},
        {"no time separator", kPropTimeSep, nullptr, "1 '.' ':' 1800 2100 30"},
        {"no first century", kPropDateCentury1, nullptr, "1 '.' 'h' 1900 2100 30"},
        {"no second century", kPropDateCentury2, nullptr, "1 '.' 'h' 1800 2000 30"},
        // A missing bound is 20, not 0 (which would switch completion off).
        {"no bound", kPropDateBound, nullptr, "1 '.' 'h' 1800 2100 20"},
        {"bound 0 kept", kPropDateBound, "0", "1 '.' 'h' 1800 2100 0"},
        {"bound beyond 16 bits", kPropDateBound, "70000", "1 '.' 'h' 1800 2100 20"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mName);
        mItems->Items() = mSound;
        Put(kDataBaseItem, kPropDateFormat, "1");
        Put(kDataBaseItem, kPropDateSep, ".");
        Put(kDataBaseItem, kPropTimeSep, "h");
        Put(kDataBaseItem, kPropDateCentury1, "1800");
        Put(kDataBaseItem, kPropDateCentury2, "2100");
        Put(kDataBaseItem, kPropDateBound, "30");
        if (c.mId != 0 && c.mText == nullptr) mItems->Erase(kDataBaseItem, c.mId);
        if (c.mId != 0 && c.mText != nullptr) Put(kDataBaseItem, c.mId, c.mText);
        ASSERT_EQ(Reopen(), 0);
        EXPECT_EQ(DateLine(mDataBase->GetDateTimeFormat()), c.mExpected);
    }
}

TEST_F(StructureTest, ParentItemStoredAfterItsChildrenIsLoadedFirst) {
    MakeStoredDataBase(rdl_test::kBigEndian);
    BuildTables();
    Add(mB, 1);
    mDataBase->SaveStructureItems();
    const std::vector<std::string> structure = Describe(*mDataBase, kFieldUniqueCompanion);
    const Row row = Read(mB);
    const uint32_t from = mA->GetSystemItem();
    Close();
    // A's item moves behind every other item, its children with it.
    Items& items = mItems->Items();
    const uint32_t to = items.rbegin()->first + 1;
    items[to] = items[from];
    items.erase(from);
    for (auto& entry : items)
        if (entry.second.parent == from) entry.second.parent = to;
    ASSERT_EQ(Reopen(), 0);
    EXPECT_EQ(Describe(*mDataBase, kFieldUniqueCompanion), structure);
    ASSERT_TRUE(mB->FirstRecord());
    EXPECT_EQ(Read(mB), row);
    EXPECT_EQ(mA->GetSystemItem(), to);
}

TEST_F(StructureTest, DataKeyIsTestedAgainstTheStoredCheckText) {
    MakeStoredDataBase(rdl_test::kLittleEndian);
    KRN_SmartPtr<KRN_EncryptionKey> key = new KRN_EncryptionKey("right", 5);
    mDataBase->SetEncryption(key);
    mDataBase->SaveStructureItems();
    EXPECT_EQ(mItems->Property(kDataBaseItem, kPropEncrypted), "1");
    EXPECT_EQ(mItems->Property(kDataBaseItem, kPropEncryptedExample),
              mDataBase->GetDataEncryptor()->GetCheckText().CStr());
    Close();
    struct Case {
        const char* mKey;  // null: none given
        int32_t mCode;
    };
    const Case cases[] = {
        {"wrong", kErrWrongEncryptionKey}, {nullptr, kErrWrongEncryptionKey}, {"right", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mKey ? c.mKey : "no key");
        mDataBase = std::make_unique<rdl_test::StandInDataBase>(mItems);
        KRN_SmartPtr<KRN_EncryptionKey> given;
        if (c.mKey) given = new KRN_EncryptionKey(c.mKey, uint32_t(std::strlen(c.mKey)));
        mDataBase->SetEncryption(given);
        EXPECT_EQ(CodeOf([&] { mDataBase->Open(mBase.c_str(), nullptr); }), c.mCode);
    }
    // A key given to a database stored in clear is wrong too.
    mDataBase.reset();
    mItems->PutRawValue(kDataBaseItem, kPropEncrypted, "0");
    mDataBase = std::make_unique<rdl_test::StandInDataBase>(mItems);
    mDataBase->SetEncryption(key);
    EXPECT_EQ(CodeOf([&] { mDataBase->Open(mBase.c_str(), nullptr); }), kErrWrongEncryptionKey);
}

TEST_F(StructureTest, LinkItemsOfGoneTablesAreSkippedAndBadBranchesRefused) {
    MakeStoredDataBase(rdl_test::kLittleEndian);
    // A pointer link (type 0) whose table is gone, and one of a kind that
    // is never rebuilt: both skipped.
    mItems->AddItem(kDataBaseItem, kItemKindLink);
    const uint32_t keyLink = mItems->AddItem(kDataBaseItem, kItemKindLink);
    mItems->SetIntValue(keyLink, kPropLinkType, kRDL_LinkKeyFields);
    EXPECT_EQ(Reopen(), 0);
    EXPECT_TRUE(mDataBase->GetLinks().empty());
    // A binary relation whose branch names no table: 308.
    const uint32_t binary = mItems->AddItem(kDataBaseItem, kItemKindLink);
    mItems->SetIntValue(binary, kPropLinkType, kRDL_LinkBinary);
    mItems->SetValue(binary, kPropLinkName, "lost");
    const uint32_t branch = mItems->AddItem(binary, kItemKindLinkBranch);
    mItems->SetValue(branch, kPropBranchName, "nowhere");
    EXPECT_EQ(Reopen(), kErrAssertionNull);
}

// --- the old structure stream ------------------------------------------------------------

// Bytes of a stream in one byte order, assembled by hand.
class StreamBytes {
public:
    explicit StreamBytes(uint8_t order) : mSwap(order == rdl_test::kBigEndian) {}
    StreamBytes& U16(uint16_t v) { return Put(v, 2); }
    StreamBytes& U32(uint32_t v) { return Put(v, 4); }
    StreamBytes& U8(uint8_t v) { return Put(v, 1); }
    StreamBytes& Text(const std::string& s) {
        U32(uint32_t(s.size()));
        mBytes.insert(mBytes.end(), s.begin(), s.end());
        return *this;
    }
    // The head of a table record, up to its field count.
    StreamBytes& Table(const std::string& name, int32_t id, const std::string& parent,
                       uint16_t type, uint16_t abstract, uint32_t fields) {
        return Text(name).U32(uint32_t(id)).Text(parent).U16(type).U16(abstract).U32(fields);
    }
    // A field record of the base form (no class-specific words).
    StreamBytes& Field(const std::string& name, KRN_FieldType type, KRN_FieldFlags flags) {
        return Text(name).U8(type).U16(flags);
    }
    std::vector<uint8_t> mBytes;

private:
    StreamBytes& Put(uint32_t v, int n) {
        for (int i = 0; i < n; ++i) {
            const int shift = 8 * (mSwap ? n - 1 - i : i);
            mBytes.push_back(uint8_t(v >> shift));
        }
        return *this;
    }
    bool mSwap;
};

// The flags a new field of that type writes.
KRN_FieldFlags FlagsOf(KRN_FieldType type, KRN_FieldFlags added = 0) {
    std::unique_ptr<KRN_BaseField> f(KRN_CreateField("x", type));
    return KRN_FieldFlags(f->GetFlags() | added);
}

class StreamTest : public StructureTest, public ::testing::WithParamInterface<ByteOrderCase> {
protected:
    uint8_t Order() const { return GetParam().mOrder; }
    std::unique_ptr<KRN_FileStream> OpenStream() {
        auto s = std::make_unique<KRN_FileStream>(
            mDataBase->GetDescriptionFile(),
            KRN_EmbededFileID(kStructureStreamOwner, kKindStructureStream, 0));
        s->Create();
        s->Open();
        return s;
    }
    std::vector<uint8_t> WriteStream() {
        std::unique_ptr<KRN_FileStream> s = OpenStream();
        mDataBase->WriteStructureStream(s.get());
        std::vector<uint8_t> bytes(size_t(s->GetLength()));
        s->SetPosition(0);
        s->Read(bytes.data(), uint32_t(bytes.size()));
        s->Close();
        return bytes;
    }
    // A fresh database of the same byte order reads the bytes; its error.
    int32_t ReadIntoFreshDataBase(const std::vector<uint8_t>& bytes) {
        Close();
        MakeDataBase(Order());
        std::unique_ptr<KRN_FileStream> s = OpenStream();
        s->Write(bytes.data(), uint32_t(bytes.size()));
        s->SetPosition(0);
        const int32_t code = CodeOf([&] { mDataBase->ReadStructureStream(s.get()); });
        s->Close();
        mA = mDataBase->GetBaseObject("A");
        mB = mDataBase->GetBaseObject("B");
        mC = mDataBase->GetBaseObject("C");
        return code;
    }
    // Two tables and no links, by hand: T1 (Long Indexed, Boolean), T2
    // (Double, abstract).
    std::vector<uint8_t> TwoTables() {
        return StreamBytes(Order())
            .U32(2)
            .Table("T1", 1, "", 0, 0, 2)
            .Field("t1_n", kFieldTypeLong, FlagsOf(kFieldTypeLong, kFieldIndexed))
            .Field("t1_b", kFieldTypeBoolean, FlagsOf(kFieldTypeBoolean))
            .U32(0)
            .Table("T2", 2, "", 0, 1, 1)
            .Field("t2_d", kFieldTypeDouble, FlagsOf(kFieldTypeDouble))
            .U32(0)
            .U32(0)
            .mBytes;
    }
    // A (Long) with B (extends A; Boolean) nested in its record, by hand.
    std::vector<uint8_t> Nested() {
        return StreamBytes(Order())
            .U32(1)
            .Table("A", 1, "", 0, 0, 1)
            .Field("a_n", kFieldTypeLong, FlagsOf(kFieldTypeLong))
            .U32(1)
            .Table("B", 2, "A", 1, 0, 1)
            .Field("b_f", kFieldTypeBoolean, FlagsOf(kFieldTypeBoolean))
            .U32(0)
            .U32(0)
            .mBytes;
    }
    struct LayoutCase {
        const char* mName;
        std::vector<uint8_t> mBytes;
        std::function<void()> mBuild;  // the same tables, made by the API
        std::vector<std::string> mTables;
    };
    std::vector<LayoutCase> LayoutCases() {
        const auto field = [](const char* name, KRN_FieldType type, KRN_FieldFlags added = 0) {
            return std::string("  ") + name + " type " + std::to_string(type) + " flags " +
                   std::to_string(FlagsOf(type, added));
        };
        return {
            {"two tables, no links",
             TwoTables(),
             [this] {
                 MakeTable(
                     "T1", nullptr, kRDL_NoInheritance,
                     {{"t1_n", kFieldTypeLong, kFieldIndexed}, {"t1_b", kFieldTypeBoolean, 0}})
                     ->Open();
                 RDL_BaseObject* t2 =
                     MakeTable("T2", nullptr, kRDL_NoInheritance, {{"t2_d", kFieldTypeDouble, 0}});
                 t2->SetAbstract(true);
                 t2->Open();
             },
             {"T1 #1 parent '' type 0 abstract 0 chain 1",
              field("t1_n", kFieldTypeLong, kFieldIndexed), field("t1_b", kFieldTypeBoolean),
              "T2 #2 parent '' type 0 abstract 1 chain 1", field("t2_d", kFieldTypeDouble)}},
            {"a child nested in its parent",
             Nested(),
             [this] {
                 RDL_BaseObject* a =
                     MakeTable("A", nullptr, kRDL_NoInheritance, {{"a_n", kFieldTypeLong, 0}});
                 MakeTable("B", a, kRDL_ExtendsParent, {{"b_f", kFieldTypeBoolean, 0}});
                 a->Open();
                 mDataBase->GetBaseObject("B")->Open();
             },
             // B lists A's fields first.
             {"A #1 parent '' type 0 abstract 0 chain 1", field("a_n", kFieldTypeLong),
              "B #2 parent 'A' type 1 abstract 0 chain 2", field("a_n", kFieldTypeLong),
              field("b_f", kFieldTypeBoolean)}},
        };
    }
};

TEST_P(StreamTest, WriterGivesTheRecordsOfTheLayout) {
    for (const LayoutCase& c : LayoutCases()) {
        SCOPED_TRACE(c.mName);
        Close();
        MakeDataBase(Order());
        c.mBuild();
        EXPECT_EQ(WriteStream(), c.mBytes);
    }
}

TEST_P(StreamTest, ReaderMakesTheTablesOfTheLayout) {
    for (const LayoutCase& c : LayoutCases()) {
        SCOPED_TRACE(c.mName);
        ASSERT_EQ(ReadIntoFreshDataBase(c.mBytes), 0);
        EXPECT_EQ(Describe(*mDataBase), c.mTables);
        EXPECT_EQ(mDataBase->GetLastTableNumber(), 2);
    }
}

TEST_P(StreamTest, ChainWrittenAndReadBackWorksAsBefore) {
    MakeDataBase(Order());
    BuildTables();
    const std::vector<std::string> structure = Describe(*mDataBase);
    ASSERT_EQ(ReadIntoFreshDataBase(WriteStream()), 0);
    EXPECT_EQ(Describe(*mDataBase), structure);
    // An entity added through C reads back through it.
    const Row row = Add(mC, 4);
    ASSERT_TRUE(mC->FirstRecord());
    EXPECT_EQ(Read(mC), row);
}

TEST_P(StreamTest, DamagedStreamsAreRefused) {
    const std::string longName(256, 'x');
    StreamBytes nested(Order());
    nested.U32(1);
    const uint32_t depth = kRDL_MaxStreamDepth + 1;
    for (uint32_t i = 1; i <= depth; ++i)
        nested
            .Table("T" + std::to_string(i), int32_t(i), i == 1 ? "" : "T" + std::to_string(i - 1),
                   i == 1 ? 0 : 1, 0, 0)
            .U32(i == depth ? 0 : 1);
    nested.U32(0);
    std::vector<uint8_t> cut = TwoTables();
    cut.resize(cut.size() - 12);
    struct Case {
        const char* mName;
        std::vector<uint8_t> mBytes;
        uint32_t mTablesKept;
    };
    // A stream of one record without fields, children or links.
    const auto single = [&](const std::string& name, int32_t id, const std::string& parent,
                            uint16_t type) {
        return StreamBytes(Order()).U32(1).Table(name, id, parent, type, 0, 0).U32(0).U32(0).mBytes;
    };
    const Case cases[] = {
        {"a name over 255 bytes", single(longName, 1, "", 0), 0},
        {"a parent name over 255 bytes", single("T", 1, longName, 0), 0},
        {"a name past the end", StreamBytes(Order()).U32(1).U32(40).mBytes, 0},
        {"inheritance type 5", single("T", 1, "", 5), 0},
        {"table number 0", single("T", 0, "", 0), 0},
        {"two records of one name",
         StreamBytes(Order())
             .U32(2)
             .Table("T", 1, "", 0, 0, 0)
             .U32(0)
             .Table("t", 2, "", 0, 0, 0)
             .U32(0)
             .U32(0)
             .mBytes,
         1},
        // Q's record holds R: both go, P stays.
        {"a nested record naming another parent",
         StreamBytes(Order())
             .U32(2)
             .Table("P", 1, "", 0, 0, 0)
             .U32(0)
             .Table("Q", 2, "", 0, 0, 0)
             .U32(1)
             .Table("R", 3, "P", 1, 0, 0)
             .U32(0)
             .U32(0)
             .mBytes,
         1},
        {"a field type without a class",
         StreamBytes(Order())
             .U32(1)
             .Table("T", 1, "", 0, 0, 1)
             .Field("f", 29, 0)
             .U32(0)
             .U32(0)
             .mBytes,
         0},
        {"cut in a field record", cut, 1},
        // The whole record goes, with the records nested in it.
        {"records nested too deep", nested.mBytes, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mName);
        EXPECT_EQ(ReadIntoFreshDataBase(c.mBytes), kErrCantReadDomain);
        // What was read before the damage stays; nothing half-made does.
        EXPECT_EQ(mDataBase->GetUserTableCount(), c.mTablesKept);
        for (uint32_t i = 1; i <= mDataBase->GetUserTableCount(); ++i)
            EXPECT_TRUE(mDataBase->GetUserTable(i)->CheckInvariants());
    }
    // A parent that names no table is a dangling name: the record loads
    // without a parent, and Diagnose names it.
    ASSERT_EQ(ReadIntoFreshDataBase(single("T", 1, "Nobody", 1)), 0);
    ASSERT_EQ(mDataBase->GetUserTableCount(), 1u);
    const RDL_BaseObject* t = mDataBase->GetUserTable(1);
    EXPECT_EQ(t->GetParent(), nullptr);
    EXPECT_EQ(t->GetInheritanceType(), kRDL_NoInheritance);
    KRN_String report;
    EXPECT_FALSE(mDataBase->Diagnose(report, true));
    EXPECT_NE(std::string(report.CStr()).find("\"Nobody\""), std::string::npos) << report.CStr();
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, StreamTest, ::testing::ValuesIn(rdl_test::kByteOrderCases));

}  // namespace
