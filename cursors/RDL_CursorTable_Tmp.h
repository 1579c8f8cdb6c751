// RDL_CursorTable_Tmp: the cursor table of a SELECT whose select list holds
// aggregates (Count(*), Count, Sum, Avg, Min, Max, and their DISTINCT
// forms). It computes the whole result once, when it is built: an inner
// indirect cursor table selects and joins the rows, the rows are sorted
// into groups by the GROUP BY fields, one record per group is added to a
// temporary table of the database (the materialised table, numbered
// -1, -2, ...), and the records are ordered by the ORDER BY columns. The
// cursor then walks the materialised table; the result is read-only and
// does not follow later changes of the base tables.
//
// Ownership: this table is the one owner of the materialised table. It
// drops it (records, files, sort maps and indexes) when it is destroyed
// and when its build fails, so no temporary file outlives its cursor.
//
// Relies on RDL_CursorTable_Indirect for the rows, on the join set's rank
// sort for the groups and the distinct values (keys without ranks are
// ordered by their whole values there), and on RDL_BaseObject for the
// materialised table and its sort.
// Must never:
//  (1) count a row without a record of the aggregated field's table (an
//      outer join's missing partner) as a value: it counts as NULL;
//  (2) use a column it could not make: a name already taken gets a "#2",
//      "#3", ... suffix, a type without a column raises 610;
//  (3) take the distinct values of one field for another's;
//  (4) leave the materialised table behind.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "cursors/RDL_CursorTable_Base.h"

class KRN_ArraySet;
class KRN_BaseField;
class RDL_BaseObject;
class RDL_CursorTable_Indirect;
struct SQL_SelectExpr;

// One result column's value for RDL_CursorTable_Tmp::ReadRowValues: a
// buffer for one value of the column's type and a NULL byte.
struct RDL_ValueRecord {
    void* mBuffer = nullptr;
    uint8_t mNull = 0;  // 1: the value is NULL
};

// The name of the materialised table.
inline constexpr const char* kRDL_TmpTableName = "tmp";

class RDL_CursorTable_Tmp : public RDL_CursorTable_Base {
public:
    explicit RDL_CursorTable_Tmp(RDL_DataBase* owner);

    // Drops the materialised table.
    /* 0 */ ~RDL_CursorTable_Tmp() override;
    /* 1 */ uint16_t GetFieldCount() override;
    /* 2 */ KRN_BaseField* GetField(uint16_t index) override;
    /* 3 */ uint32_t GetRecordCount() override;
    // The fields keep the last loaded row.
    /* 10 */ void SetBlank() override {}
    // Read-only: refused, nothing changed.
    /* 11 */ bool AddRecord() override { return false; }
    /* 12 */ bool DeleteRecord() override { return false; }
    /* 13 */ bool DeleteAllRecords() override { return false; }
    /* 14 */ bool UpdateRecord() override { return false; }
    /* 15 */ void ImportText(KRN_File*, bool ownsFile, char, char, const char*) override;
    // The records in group order (the ORDER BY is not applied), every
    // column in column order.
    /* 16 */ void ExportText(KRN_File* file, bool ownsFile, char fieldDelimiter,
                             char recordDelimiter, const char* taskName) override;
    // Runs once. A failure drops the materialised table and passes on:
    // 610 for a Sum or Avg over a field that is not a number (and Min or
    // Max over the BLOB family), 640 for a key outside the tables or an
    // ORDER BY field that no select-list entry uses.
    /* 17 */ void Build(RDL_Parser* statement) override;
    /* 18 */ bool IsReadOnly() override { return true; }
    /* 19 */ void DropRecord() override {}
    /* 20 */ bool UpdateAllRecords() override { return false; }
    /* 21 */ void SetRecordCount(uint32_t) override {}
    /* 23 */ void LoadCurrentRecord() override;
    // For row (1-based), one value record per result column in order,
    // BLOB-family columns skipped. REQUIRES: values has a record per column.
    /* 24 */ virtual void ReadRowValues(RDL_ValueRecord* values, uint32_t row);
    /* 25 */ virtual void RemoveRow(uint32_t) {}

    // The materialised table (null before Build and after a failed one).
    RDL_BaseObject* GetTable() const { return mTable; }

private:
    class Filler;

    void MakeColumns(const RDL_Parser& statement);
    void OrderRows(const RDL_Parser& statement);
    // The records sorted by whole values, for keys the table sort cannot rank.
    void SortByValues(const RDL_SortOrder& order);
    void DropTable();

    RDL_BaseObject* mTable = nullptr;  // owned: dropped, never just deleted
    std::unique_ptr<KRN_ArraySet> mOrder;
};
