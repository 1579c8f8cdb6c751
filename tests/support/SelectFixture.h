// The database the SELECT parser's tests, fuzz target and benchmark parse
// against: the chain A, B (extends A), C (refers to B) of stored_chain;
// Person and Orders with Orders.o_person pointing at Person and two binary
// relations between them, one from each side; and two unrelated tables, Loose and Spare. Person has
// a name with a blank ("Order Date") and a calculated field, so '*' and '**' differ.
//
// No test framework here: the fuzz target and the benchmark include it.
#pragma once

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "fields/KRN_BaseField.h"
#include "fields/SQL_Condition.h"
#include "kernel/KRN_Array.h"
#include "kernel/KRN_BitSet.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_String.h"
#include "query/RDL_I_ParserCursor.h"
#include "query/RDL_Parser.h"
#include "query/SQL_ObjectsArray.h"
#include "tables/F_ObjectPTR.h"
#include "tables/RDL_BaseObject.h"
#include "tables/RDL_BinRelation.h"
#include "tables/RDL_DataBase.h"
#include "tests/support/StoredChain.h"

namespace select_fixture {

using stored_chain::Column;

inline const std::vector<Column> kPersonColumns = {
    {"p_id", kFieldTypeLong, kFieldIndexed | kFieldUnique, 0},
    {"p_name", kFieldTypeString, kFieldIndexed, 30},
    {"Order Date", kFieldTypeDate, 0, 0},
    {"p_tag", kFieldTypeVarChar, 0, 40}};
inline const std::vector<Column> kOrdersColumns = {{"o_ref", kFieldTypeLong, kFieldIndexed, 0},
                                                   {"o_name", kFieldTypeString, 0, 30},
                                                   {"o_amount", kFieldTypeDouble, 0, 0},
                                                   {"o_note", kFieldTypeVarChar, 0, 60}};
inline const std::vector<Column> kLooseColumns = {{"l_x", kFieldTypeLong, 0, 0},
                                                  {"l_name", kFieldTypeString, 0, 20}};
inline const std::vector<Column> kSpareColumns = {{"s_x", kFieldTypeLong, 0, 0},
                                                  {"s_label", kFieldTypeVarChar, 0, 20}};
// Person's calculated field, reached by '**' and by name, never by '*'.
inline constexpr const char* kCalculatedName = "p_twice";
inline constexpr const char* kCalculatedMethod = "p_id * 2";

// Orders' pointer at Person.
inline constexpr const char* kPointerName = "o_person";
// The binary relations Person-Orders and Orders-Person.
inline constexpr const char* kPlacedName = "Placed";
inline constexpr const char* kBilledName = "Billed";

// Makes the database at base (files beside it) with every table opened.
// REQUIRES: the engine started (KRN_InitEngine).
inline std::unique_ptr<RDL_DataBase> Make(const std::string& base) {
    auto db = std::make_unique<RDL_DataBase>();
    db->Create(base.c_str(), stored_chain::kSegmentSize, stored_chain::kOwnFilesStorageMode, 0);
    stored_chain::MakeTables(db.get());
    RDL_BaseObject* person =
        stored_chain::MakeTable(db.get(), "Person", nullptr, kRDL_NoInheritance, kPersonColumns);
    KRN_BaseField* twice = KRN_CreateField(kCalculatedName, kFieldTypeLong);
    twice->SetMethod(kCalculatedMethod, false, false);  // before it gets storage
    twice->SetTable(person->GetOwnTable(), true, false);
    RDL_BaseObject* orders =
        stored_chain::MakeTable(db.get(), "Orders", nullptr, kRDL_NoInheritance, kOrdersColumns);
    RDL_BaseObject* loose =
        stored_chain::MakeTable(db.get(), "Loose", nullptr, kRDL_NoInheritance, kLooseColumns);
    RDL_BaseObject* spare =
        stored_chain::MakeTable(db.get(), "Spare", nullptr, kRDL_NoInheritance, kSpareColumns);
    RDL_CurrentDataBase = db.get();
    auto* pointer = new F_ObjectPTR(kPointerName, person, kRDL_DeletionClear);  // Orders owns it
    pointer->SetTable(orders->GetOwnTable(), true, false);
    for (RDL_BaseObject* t : {person, orders, loose, spare}) t->Open();
    // Two stored links between Person and Orders, one from each side.
    for (const auto& [name, first, second] :
         {std::tuple{kPlacedName, person, orders}, std::tuple{kBilledName, orders, person}}) {
        auto* r = new RDL_BinRelation(name, false);  // the database's list holds it
        r->AddBranch(first, kRDL_OneSide, 0, false);
        r->AddBranch(second, kRDL_ManySide, 0, false);
        r->Open();
    }
    return db;
}

// The cursor as the parser sees it: a statement text with one blank
// appended, the database and the error code.
class Cursor : public RDL_I_ParserCursor {
public:
    explicit Cursor(RDL_DataBase* db, const std::string& sql = "") : mDataBase(db) { SetSQL(sql); }
    void SetSQL(const std::string& sql) {
        mSQL.Assign(sql.data(), uint32_t(sql.size()));
        mSQL.Append(' ');
    }
    RDL_DataBase* GetDataBase() const override { return mDataBase; }
    KRN_String& GetSQL() override { return mSQL; }
    int32_t GetErrorCode() const override { return mError; }
    void SetErrorCode(int32_t code) override { mError = code; }

private:
    RDL_DataBase* mDataBase;
    KRN_String mSQL;
    int32_t mError = 0;
};

// Narrows each entry's selection by the single-table leaves under the
// ANDs of node (join placeholders pass).
inline void NarrowByLeaves(const SQL_Condition* node, const SQL_ObjectsArray& entries,
                           KRN_Array<KRN_BitSet*>& selections) {
    if (node == nullptr || node->mOp == kSqlOpJoin) return;
    if (node->mOp == kSqlOpAnd) {
        NarrowByLeaves(node->mLeft, entries, selections);
        NarrowByLeaves(node->mRight, entries, selections);
        return;
    }
    KRN_BitSet* selection = selections.Get(entries.Find(node->mEntry));
    std::unique_ptr<KRN_BitSet> found(SQL_ObjectsArray::TableOf(node->mEntry)->FindByTree(node));
    if (selection == nullptr || !found) throw xKRN_Exception(kErrAssertionNull);
    selection->Intersect(*found);
}

// One selection per FROM entry of a parsed statement whose WHERE tree is
// ANDs of leaves and joins: every record of the entry's table, narrowed by
// its leaves through the table's condition-tree search. For the tests and
// benchmarks that run the join builder without a cursor. The caller owns
// the array, which owns its bit sets.
inline KRN_Array<KRN_BitSet*>* Selections(const RDL_Parser& parser) {
    const SQL_ObjectsArray& entries = parser.GetEntries();
    auto selections = std::make_unique<KRN_Array<KRN_BitSet*>>(entries.GetCount(), true);
    for (uint32_t i = 1; i <= entries.GetCount(); ++i)
        selections->Add(SQL_ObjectsArray::TableOf(entries.Get(i))->GetRecords());
    NarrowByLeaves(parser.GetCondition(), entries, *selections);
    return selections.release();
}

}  // namespace select_fixture
