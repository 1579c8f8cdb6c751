// Shared by the relational-layer table tests: a database whose structure
// store lives in memory (the system-item tables stand in as two empty base
// objects with their numbers and names), and a fixture that builds the
// tables A, B (extends A, type 1) and C (refers to B, type 2) with fields of
// several types, in either byte order.
//
// Usage:
//   class MyTest : public rdl_test::ChainTest {};
//   MakeDataBase(kLittleEndian);  BuildTables();  Add(B(), 3);
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fields/KRN_BaseField.h"
#include "fields/KRN_FieldFactory.h"
#include "fields/KRN_ValueText.h"
#include "kernel/KRN_StructureStore.h"
#include "tables/RDL_BaseObject.h"
#include "tables/RDL_DataBase.h"
#include "tables/RDL_ObjectTable.h"
#include "tests/fields/FieldTableTestSupport.h"
#include "tests/kernel/KRN_DataFileTestSupport.h"
#include "tests/support/MemoryStructureStore.h"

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

// A field's value as its text ("<null>" for none).
inline std::string Text(KRN_BaseField* f) {
    std::unique_ptr<KRN_String> s(f->GetString(1000));
    return s ? std::string(s->CStr()) : std::string("<null>");
}

// Field name → text of one record of an object.
using Row = std::map<std::string, std::string>;

struct Column {
    const char* mName;
    KRN_FieldType mType;
    KRN_FieldFlags mFlags;
};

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

class ChainTest : public datafile_test::DataFileTest {
protected:
    void MakeDataBase(uint8_t byteOrder) {
        mBase = Path("chain");
        mDataBase = std::make_unique<StandInDataBase>();
        mDataBase->Create(mBase.c_str(), kTestSegmentSize, kOwnFilesStorageMode, byteOrder);
    }
    void ReopenDataBase() {
        mA = mB = mC = nullptr;
        mDataBase.reset();
        mDataBase = std::make_unique<StandInDataBase>();
        mDataBase->Open(mBase.c_str(), nullptr);
    }
    void TearDown() override {
        mDataBase.reset();
        DataFileTest::TearDown();
    }
    MemoryStore& Store() { return *mDataBase->mStore; }

    // A new stored table with these columns on its own table; not opened.
    // db: the fixture's database when null.
    RDL_BaseObject* MakeTable(const char* name, RDL_BaseObject* parent, uint8_t type,
                              const std::vector<Column>& columns, RDL_DataBase* db = nullptr) {
        RDL_BaseObject* t =
            RDL_MakeBaseObject(db ? db : mDataBase.get(), name, parent, type, false);
        for (const Column& c : columns) {
            KRN_BaseField* f = KRN_CreateField(c.mName, c.mType);
            if (c.mFlags != 0) f->SetFlags(c.mFlags, false);
            f->SetTable(t->GetOwnTable(), true, false);
        }
        return t;
    }
    // A, B and C, each built after its parent has its fields, then opened.
    void BuildTables() {
        mA = MakeTable("A", nullptr, kRDL_NoInheritance, kColumnsA);
        mB = MakeTable("B", mA, kRDL_ExtendsParent, kColumnsB);
        mC = MakeTable("C", mB, kRDL_RefersToParent, kColumnsC);
        for (RDL_BaseObject* t : {mA, mB, mC}) t->Open();
    }

    // Sets field f to the n-th value of its type.
    static void SetNth(KRN_BaseField* f, int n) {
        const std::string name = f->GetName().CStr();
        switch (f->GetType()) {
            case kFieldTypeDate: {
                const int32_t date =
                    KRN_PackDate(2000 + n, uint32_t(1 + n % 12), uint32_t(1 + n % 28));
                f->SetData(&date);
                return;
            }
            case kFieldTypeString:
            case kFieldTypeVarChar:
                f->SetString((name + "-" + std::to_string(n) + (n % 2 ? " odd" : "")).c_str());
                return;
            case kFieldTypeDouble:
                f->SetString((std::to_string(n) + ".25").c_str());
                return;
            case kFieldTypeBoolean:
                f->SetString(n % 2 ? "1" : "0");
                return;
            default:
                f->SetString(std::to_string(n * 10 + int(name.size())).c_str());
        }
    }
    // Every field of the object, as its text.
    static Row Read(RDL_BaseObject* t) {
        Row row;
        for (uint16_t i = 1; i <= t->GetFieldCount(kRDL_AllFields); ++i)
            row[t->GetField(i)->GetName().CStr()] = Text(t->GetField(i));
        return row;
    }
    // Adds the n-th entity through t; its row as the fields showed it.
    static Row Add(RDL_BaseObject* t, int n) {
        t->SetBlank();
        for (uint16_t i = 1; i <= t->GetFieldCount(kRDL_AllFields); ++i) SetNth(t->GetField(i), n);
        const Row row = Read(t);
        EXPECT_NE(t->AddRecord(), 0u);
        return row;
    }
    // The rows of every record of t, walked in RecID order.
    static std::vector<Row> Walk(RDL_BaseObject* t) {
        std::vector<Row> rows;
        for (bool on = t->FirstRecord(); on; on = t->NextRecord(false)) rows.push_back(Read(t));
        return rows;
    }
    // The projection of a row on the fields of t.
    static Row Project(const Row& row, RDL_BaseObject* t) {
        Row out;
        for (uint16_t i = 1; i <= t->GetFieldCount(kRDL_AllFields); ++i) {
            const std::string name = t->GetField(i)->GetName().CStr();
            out[name] = row.at(name);
        }
        return out;
    }

    std::string mBase;
    std::unique_ptr<StandInDataBase> mDataBase;
    RDL_BaseObject* mA = nullptr;  // the database owns the tables
    RDL_BaseObject* mB = nullptr;
    RDL_BaseObject* mC = nullptr;
};

}  // namespace rdl_test
