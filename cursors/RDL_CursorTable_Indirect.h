// RDL_CursorTable_Indirect: the result table of a SELECT without
// aggregates, and the inner table the aggregate table reads its rows from.
// It copies no value: a row is a tuple of record identifiers, one per table
// that contributes columns (the table list), kept in a join set; a result
// field is a clone of its base field that reads the value of the record
// its join column names in the current row.
//
// Build: the table list and the result fields, one selection per FROM
// entry, the join (one table: its selection in record order; several: the
// join builder), then DISTINCT or ORDER BY by the join set's rank sort, and
// the read-only decision (one table, or links without a many side: the
// rows can be edited).
//
// Editing (RDL_CursorTable_IndirectEdit.cpp): the result fields' values go
// to their source fields and the tables of the table list add, update or
// delete their records; the update of all rows writes each changed column
// into the records of its own join column with one formula task; text is
// exported from the rows and imported into a one-table result.
//
// Relies on the parser's products (entries, select list, links, sort order),
// which outlive the table; on the join sets and the join builder for the
// rows; on the fields' ReadValue for loading.
// Must never:
//  (1) hold a value copied into the result: a row costs one record
//      identifier per table, values are read only for the loaded row;
//  (2) drop a row under DISTINCT that differs from the row kept in some
//      result field (the sort orders keys without ranks by their values);
//  (3) outlive the parser it was built from (it refers to its entries).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "cursors/RDL_CursorTable_Base.h"
#include "kernel/KRN_Array.h"

class KRN_ArraySet;
class KRN_BaseField;
class KRN_BitSet;
class RDL_BaseObject;
class RDL_I_JoinSet;
class RDL_Object;

class RDL_CursorTable_Indirect : public RDL_CursorTable_Base {
public:
    explicit RDL_CursorTable_Indirect(RDL_DataBase* owner);

    /* 0 */ ~RDL_CursorTable_Indirect() override;
    /* 1 */ uint16_t GetFieldCount() override { return uint16_t(mFields.GetCount()); }
    // Null outside 1..count and for an entry without a field (Count(*)).
    /* 2 */ KRN_BaseField* GetField(uint16_t index) override { return mFields.Get(index); }
    /* 3 */ uint32_t GetRecordCount() override;
    // The edits and the text transfer: RDL_CursorTable_IndirectEdit.cpp.
    /* 11 */ bool AddRecord() override;
    /* 12 */ bool DeleteRecord() override;
    /* 13 */ bool DeleteAllRecords() override;
    /* 14 */ bool UpdateRecord() override;
    /* 15 */ void ImportText(KRN_File* file, bool ownsFile, char fieldDelimiter,
                             char recordDelimiter, const char* taskName) override;
    /* 16 */ void ExportText(KRN_File* file, bool ownsFile, char fieldDelimiter,
                             char recordDelimiter, const char* taskName) override;
    /* 17 */ void Build(RDL_Parser* statement) override;
    /* 18 */ bool IsReadOnly() override { return mReadOnly != 0; }
    /* 19 */ void DropRecord() override;
    /* 20 */ bool UpdateAllRecords() override;
    /* 21 */ void SetRecordCount(uint32_t) override {}
    /* 23 */ void LoadCurrentRecord() override;
    // Loads one field from row row (0: nothing); the position stays.
    /* 26 */ virtual void LoadFieldAtRow(KRN_BaseField* field, uint32_t row);
    // The record of field's own table that record recID of its entry's
    // table stands for: recID itself, or for a field an inherited table
    // has from a parent, the parent record recID's TablePtr names (carried
    // up the chain; 0 when a link is missing).
    uint32_t RecordOfField(const KRN_BaseField* field, uint32_t recID) const;
    // Makes the join set from the selections, which it takes over.
    /* 27 */ virtual void Join(const RDL_Parser& statement, RDL_Selections* selections);
    /* 28 */ virtual uint16_t GetTableCount() const { return uint16_t(mTables.GetCount()); }
    // The table of entry i of the table list (an alias gives its table);
    // null outside 1..count.
    /* 29 */ virtual RDL_BaseObject* GetTable(uint16_t i) const;
    // The FROM entries whose tables give a selected field (every entry for
    // a statement with aggregates), in FROM order.
    /* 30 */ virtual void CollectTables(const RDL_Parser& statement);

    // CollectTables, then one result field per select-list item.
    void PrepareColumns(const RDL_Parser& statement);
    // The per-table selections, then Join.
    void SelectAndJoin(const RDL_Parser& statement);
    // ORDER BY items as keys over join-set columns; 640 for a key whose
    // table gives no column.
    void AppendOrderByKeys(const RDL_Parser& statement, RDL_SortOrder& order);
    // GROUP BY fields as ascending keys; 640 as above.
    void AppendGroupByKeys(const RDL_Parser& statement, RDL_SortOrder& order);
    // The first DISTINCT aggregate's field as a key; false without one.
    bool AppendDistinctKey(const RDL_Parser& statement, RDL_SortOrder& order);

    const KRN_Array<RDL_Object*>& GetTableList() const { return mTables; }
    RDL_I_JoinSet* GetJoinSet() const { return mJoinSet.get(); }

    // --- editing (RDL_CursorTable_IndirectEdit.cpp) ---------------------------------
    // The join set drops row row (0: nothing); no base record changes.
    /* 25 */ virtual void RemoveRow(uint32_t row);
    // Moves every table of the table list to its record of the current
    // row; a table whose record identifier there is 0 (an outer join's row
    // without one) stays. False without a current row and when a record of
    // the row is no longer there (deleted since): nothing may then be
    // written through the row.
    bool PositionTables();
    // What the last UpdateAllRecords did, counted per column and record:
    // the values written, and those left alone because another thread held
    // their record locked.
    uint32_t GetWrittenCount() const { return mWritten; }
    uint32_t GetSkippedCount() const { return mSkipped; }

private:
    // A clone of base reading entry's column, appended to the result
    // fields; null (an empty entry appended) when the type has no class.
    KRN_BaseField* MakeResultField(KRN_BaseField* base, RDL_Object* entry);
    // The 0-based table-list position of the first entry whose table holds
    // field; 640 when none.
    uint32_t TableColumnOf(const KRN_BaseField* field) const;
    void ApplyDistinct(const RDL_Parser& statement);
    void ApplyOrderBy(const RDL_Parser& statement);
    void DecideReadOnly(const RDL_Parser& statement);
    // Reads row into mRow.
    void ReadRow(uint32_t row);
    // Loads field from the record identifiers in mRow.
    void LoadField(KRN_BaseField* field);

    // --- editing -------------------------------------------------------------
    // Entry's table on recID, unless it is there already; false when the
    // record is gone.
    bool MoveTable(uint16_t entry, uint32_t recID);
    // The result fields of join column column (only the changed ones when
    // changedOnly) into their source fields; their changed flags cleared.
    void AssignColumn(uint32_t column, bool changedOnly);
    // The record identifiers of join column column in row order, 0s left
    // out.
    std::unique_ptr<KRN_ArraySet> ColumnArray(uint32_t column);
    // The records of field's own table its join column's rows stand for
    // (RecordOfField), as a set over that table's records.
    std::unique_ptr<KRN_BitSet> FieldRecords(const KRN_BaseField* field);
    // field's value into record recID of entry's table by the table's
    // checked update (UpdateAllRecords of a Unique field).
    void UpdateOneRecord(uint16_t entry, uint32_t recID, KRN_BaseField* field);
    // field's value into every record of records by the formula task.
    void ReplaceInRecords(KRN_BaseField* field, KRN_BitSet* records);

    KRN_Array<RDL_Object*> mTables;     // the parser's entries, not owned
    // The table of each entry of mTables, taken once: telling an alias from
    // a table per loaded value was a fifth of a row's read.
    std::vector<RDL_BaseObject*> mEntryTables;
    KRN_Array<KRN_BaseField*> mFields;  // owned; null for an item without a field
    std::unique_ptr<RDL_I_JoinSet> mJoinSet;
    std::vector<uint32_t> mRow;  // the join row last read
    uint8_t mReadOnly = 0;
    uint32_t mWritten = 0;  // of the last UpdateAllRecords
    uint32_t mSkipped = 0;
};
