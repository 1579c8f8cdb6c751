// RDL_CursorTable_Base: what the two cursor tables share: the current row
// position and the navigation over rows 1..count, blanking of the result
// fields, the owning database, and three services the subclasses call
// while they build their rows: one record selection per FROM entry from
// the WHERE tree (SelectPerTable), the result fields as sort keys (for
// DISTINCT) and the ORDER BY list as keys over result columns.
//
// Relies on the subclass for the result fields, the row count and the
// loading of one row (LoadCurrentRecord, only ever called with a position
// in 1..count); on the tables' WHERE-tree search for the selections.
// Must never:
//  (1) load a row outside 1..count;
//  (2) let a later condition on a FROM entry undo an earlier one: every
//      subtree that names an entry restricts that entry's selection;
//  (3) evaluate an OR or a negation across FROM entries as if each side
//      were a condition of its own (kErrWrongLink, 613).
#pragma once

#include <cstdint>

#include "cursors/RDL_I_Table.h"
#include "kernel/KRN_Array.h"

class KRN_BitSet;
class RDL_DataBase;
class RDL_Parser;
class RDL_SortOrder;
class SQL_Condition;
class SQL_ObjectsArray;

// One record selection per FROM entry, in FROM order; owns its sets.
using RDL_Selections = KRN_Array<KRN_BitSet*>;

class RDL_CursorTable_Base : public RDL_I_CursorTable {
public:
    explicit RDL_CursorTable_Base(RDL_DataBase* owner) : mOwner(owner) {}

    /* 4 */ bool FirstRecord() override;
    /* 5 */ bool LastRecord() override;
    /* 6 */ bool NextRecord() override;
    /* 7 */ bool PrevRecord() override;
    /* 8 */ bool SetCurrentPosition(uint32_t position) override;
    /* 9 */ uint32_t GetCurrentPosition() override { return mPosition; }
    /* 10 */ void SetBlank() override;
    /* 22 */ virtual RDL_DataBase* GetOwner() const { return mOwner; }
    // Loads the row at the current position into the result fields.
    /* 23 */ virtual void LoadCurrentRecord() = 0;

    // A new array (the caller's) with, for each FROM entry of statement, a
    // bit set over its table's records: what the WHERE tree's subtrees on
    // that entry select (intersected when there are several), all existing
    // records when none names it. 613 for an OR or a negated node that
    // spans several entries; the search's own errors pass on, and no set
    // is left behind then.
    static RDL_Selections* SelectPerTable(const RDL_Parser& statement);
    // The same over a FROM list and a WHERE tree (null: none).
    static RDL_Selections* SelectPerTable(const SQL_ObjectsArray& entries,
                                          const SQL_Condition* root);
    // Appends {i, ascending, field, 0} for every result field i whose flag
    // word has Indexed (AppendIndexedFieldKeys) or lacks it
    // (AppendOtherFieldKeys), skipping fields the order already has.
    void AppendIndexedFieldKeys(RDL_SortOrder& order);
    void AppendOtherFieldKeys(RDL_SortOrder& order);
    // Appends {column, direction, GetField(column), 0} for each ORDER BY
    // item; an item that named a field outside the select list gets none.
    void AppendOrderByColumns(const RDL_Parser& statement, RDL_SortOrder& order);

protected:
    void SetPosition(uint32_t position) { mPosition = position; }

private:
    void AppendFieldKeys(RDL_SortOrder& order, bool indexed);

    RDL_DataBase* mOwner;  // not owned
    uint32_t mPosition = 0;
};
