// Shared by the relational-layer table tests: a fixture that builds the
// tables A, B (extends A, type 1) and C (refers to B, type 2) with fields of
// several types, in either byte order, over the real system-item store or,
// for tests that read or change the items by hand, a store in memory (the
// system-item tables stand in as two empty base objects with their numbers
// and names).
//
// Usage:
//   class MyTest : public rdl_test::ChainTest {};
//   MakeDataBase(kLittleEndian);  BuildTables();  Add(B(), 3);
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <ostream>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fields/KRN_BaseField.h"
#include "fields/KRN_FieldFactory.h"
#include "fields/KRN_ValueText.h"
#include "kernel/KRN_Set.h"
#include "kernel/KRN_StructureStore.h"
#include "kernel/KRN_Task.h"
#include "tables/KRN_Engine.h"
#include "tables/RDL_BaseObject.h"
#include "tables/RDL_DataBase.h"
#include "tables/RDL_ObjectTable.h"
#include "tests/fields/FieldTableTestSupport.h"
#include "tests/kernel/KRN_DataFileTestSupport.h"
#include "tests/support/MemoryStructureStore.h"
#include "tests/support/StoredChain.h"

namespace rdl_test {

// The byte orders and the file layout of the field tests' databases.
using field_test::ByteOrderName;
using field_test::kBigEndian;
using field_test::kLittleEndian;
using field_test::kOwnFilesStorageMode;
using field_test::kTestSegmentSize;
inline constexpr uint32_t kDataBaseItem = 1;

// A byte order as a test parameter, printed by its name.
struct ByteOrderCase {
    uint8_t mOrder;
};
inline void PrintTo(const ByteOrderCase& c, std::ostream* os) {
    *os << ByteOrderName(c.mOrder);
}
inline constexpr ByteOrderCase kByteOrderCases[] = {{kLittleEndian}, {kBigEndian}};

// Items in memory, keyed by parent and property id; item 1 is the Database.
// The store the tests read back: the shared in-memory store, with a reader
// that tells a missing item from an empty one.
class MemoryStore : public test_support::MemoryStructureStore {
public:
    // The property's text; "<none>" when the item does not exist.
    std::string Property(uint32_t parent, int32_t id) {
        const uint32_t item = FindItem(parent, id);
        return item == 0 ? "<none>" : std::string(GetValue(item).CStr());
    }
};

// The structure store's two tables, standing in for the system-item tables.
class StandInSystemTable : public RDL_BaseObject {
public:
    StandInSystemTable(RDL_DataBase* db, const char* name, int32_t number)
        : RDL_BaseObject(db, name, number, nullptr, kRDL_NoInheritance) {
        mStructureStore = 1;
    }
    // The structure's tables carry the structure's cipher, never the data's.
    void InheritCiphers() override {}
};

// items: a store that outlives the database, so the structure is saved
// into it and loaded from it at the next open. Without one each open gets a
// fresh store, the structure is neither saved nor loaded, and the tests
// declare their tables again.
class StandInDataBase : public RDL_DataBase {
public:
    explicit StandInDataBase(std::shared_ptr<MemoryStore> items = nullptr)
        : mItems(std::move(items)) {}
    ~StandInDataBase() override {
        try {
            Close();
        } catch (...) {
        }
    }
    void CreateStructureStore(bool) override {
        RDL_CurrentDataBase = this;
        const std::pair<const char*, int32_t> tables[] = {
            {kSysItemDescriptionName, kSysItemDescriptionNumber}, {kSysItemName, kSysItemNumber}};
        for (const auto& [name, number] : tables) {
            auto* t = new StandInSystemTable(this, name, number);  // the list holds it
            t->BuildChain();
            t->Open();
        }
        mStore = mItems ? mItems : std::make_shared<MemoryStore>();
        mStructureStore = mStore.get();
        mDataBaseItem = kDataBaseItem;
    }
    void LoadStructureItems() override {
        if (mItems) RDL_DataBase::LoadStructureItems();
    }
    void SaveStructureItems() override {
        if (mItems) RDL_DataBase::SaveStructureItems();
    }

    std::shared_ptr<MemoryStore> mItems;
    std::shared_ptr<MemoryStore> mStore;
};

// A member of live drawn by rng; 0 when live is empty.
inline uint32_t PickLive(const std::set<uint32_t>& live, std::mt19937& rng) {
    if (live.empty()) return 0;
    auto it = live.begin();
    std::advance(it, rng() % live.size());
    return *it;
}

// The members of a search's set in its order; the set is taken over and
// freed (null: none).
inline std::vector<uint32_t> Members(KRN_Set* set) {
    std::unique_ptr<KRN_Set> owned(set);
    std::vector<uint32_t> out;
    if (!owned) return out;
    std::unique_ptr<KRN_SetIterator> it(owned->MakeIterator());
    for (bool more = it->First(); more; more = it->Next()) out.push_back(it->GetCurrent());
    return out;
}

// A field's value as its text ("<null>" for none); field name → text of
// one record of an object.
using stored_chain::Row;
using stored_chain::Text;

using stored_chain::Column;

// A: Long (unique), String, Double. B: Date, Short, ULong (unique).
// C: VarChar, Boolean.
inline const std::vector<Column> kColumnsA = {
    {"a_long", kFieldTypeLong, kFieldIndexed | kFieldUnique},
    {"a_name", kFieldTypeString, 0},
    {"a_ratio", kFieldTypeDouble, 0}};
inline const std::vector<Column> kColumnsB = {{"b_day", kFieldTypeDate, kFieldIndexed},
                                              {"b_count", kFieldTypeShort, 0},
                                              {"b_code", kFieldTypeULong, kFieldUnique}};
inline const std::vector<Column> kColumnsC = {{"c_note", kFieldTypeVarChar, kFieldIndexed},
                                              {"c_flag", kFieldTypeBoolean, 0}};

// Locks record recID of table from another thread, which then ends; the
// lock stays.
inline void LockFromOtherThread(KRN_Table* table, uint32_t recID) {
    std::thread other([&] { EXPECT_TRUE(table->LockRecord(recID)); });
    other.join();
}

// Every value a task reports; optionally stops the task at one of them.
class ProgressRecorder : public KRN_Progresser {
public:
    explicit ProgressRecorder(KRN_Task* task = nullptr, uint16_t stopAt = 0)
        : mTask(task), mStopAt(stopAt) {}
    void Progress(uint16_t value) override {
        mValues.push_back(value);
        if (mTask != nullptr && value == mStopAt) mTask->SetState(kKRN_TaskStopRequest);
    }
    std::vector<uint16_t> mValues;

private:
    KRN_Task* mTask;
    uint16_t mStopAt;
};

// The projection of a row on the fields of t.
inline Row Project(const Row& row, RDL_BaseObject* t) {
    Row out;
    for (uint16_t i = 1; i <= t->GetFieldCount(kRDL_AllFields); ++i) {
        const std::string name = t->GetField(i)->GetName().CStr();
        out[name] = row.at(name);
    }
    return out;
}

// t shows exactly these rows, in any order, and counts them; every TablePtr
// of its own table names a record that exists one step up.
inline void ExpectShows(RDL_BaseObject* t, const std::multiset<Row>& expected) {
    SCOPED_TRACE(t->GetName().CStr());
    const std::vector<Row> walked = stored_chain::Walk(t);
    EXPECT_EQ(std::multiset<Row>(walked.begin(), walked.end()), expected);
    EXPECT_EQ(t->GetRecordCount(), expected.size());
    RDL_ObjectTable* own = t->GetOwnTable();
    if (own->GetParent() == nullptr) return;
    for (bool on = own->FirstRecord(); on; on = own->NextRecord(false))
        EXPECT_TRUE(own->GetParent()->IsLive(own->GetParentRecID()))
            << "record " << own->GetRecID() << " names a parent record that went";
}

class ChainTest : public datafile_test::DataFileTest {
protected:
    // The database over the real system-item store; a fixture that reads or
    // damages the items by hand sets mMemoryStore first and gets the
    // in-memory store, whose structure is neither saved nor loaded (such a
    // test declares its tables again after ReopenDataBase).
    void MakeDataBase(uint8_t byteOrder) {
        mBase = Path("chain");
        mDataBase = NewDataBase();
        mDataBase->Create(mBase.c_str(), kTestSegmentSize, kOwnFilesStorageMode, byteOrder);
    }
    void ReopenDataBase() {
        mA = mB = mC = nullptr;
        mDataBase.reset();
        mDataBase = NewDataBase();
        mDataBase->Open(mBase.c_str(), nullptr);
    }
    // Saved, closed, the engine stopped and started, opened again (the
    // table pointers are to be found again). REQUIRES: the engine started.
    void RestartEngineAndReopen() {
        mDataBase->SaveStructure();
        mDataBase.reset();
        KRN_ShutDownEngine();
        KRN_InitEngine();
        ReopenDataBase();
    }
    void TearDown() override {
        mDataBase.reset();
        DataFileTest::TearDown();
    }
    // REQUIRES: mMemoryStore.
    MemoryStore& Store() {
        auto* db = dynamic_cast<StandInDataBase*>(mDataBase.get());
        if (db == nullptr) throw std::logic_error("the in-memory store was not chosen");
        return *db->mStore;
    }

    // A new stored table with these columns on its own table; not opened.
    // db: the fixture's database when null.
    RDL_BaseObject* MakeTable(const char* name, RDL_BaseObject* parent, uint8_t type,
                              const std::vector<Column>& columns, RDL_DataBase* db = nullptr) {
        return stored_chain::MakeTable(db ? db : mDataBase.get(), name, parent, type, columns);
    }
    // A, B and C, each built after its parent has its fields, then opened.
    void BuildTables() {
        mA = MakeTable("A", nullptr, kRDL_NoInheritance, kColumnsA);
        mB = MakeTable("B", mA, kRDL_ExtendsParent, kColumnsB);
        mC = MakeTable("C", mB, kRDL_RefersToParent, kColumnsC);
        for (RDL_BaseObject* t : {mA, mB, mC}) t->Open();
    }

    // The n-th value of a field's type; every field of the object's
    // current record as its text; every record's, in RecID order.
    static void SetNth(KRN_BaseField* f, int n) { stored_chain::SetNth(f, n); }
    static Row Read(RDL_BaseObject* t) { return stored_chain::Read(t); }
    static std::vector<Row> Walk(RDL_BaseObject* t) { return stored_chain::Walk(t); }
    // Adds the n-th entity through t; its row as the fields showed it.
    static Row Add(RDL_BaseObject* t, int n) {
        const Row row = stored_chain::Fill(t, n);
        EXPECT_NE(t->AddRecord(), 0u);
        return row;
    }
    std::unique_ptr<RDL_DataBase> NewDataBase() const {
        if (mMemoryStore) return std::make_unique<StandInDataBase>();
        return std::make_unique<RDL_DataBase>();
    }
    static Row Project(const Row& row, RDL_BaseObject* t) { return rdl_test::Project(row, t); }

    std::string mBase;
    bool mMemoryStore = false;
    std::unique_ptr<RDL_DataBase> mDataBase;
    RDL_BaseObject* mA = nullptr;  // the database owns the tables
    RDL_BaseObject* mB = nullptr;
    RDL_BaseObject* mC = nullptr;
};

}  // namespace rdl_test
