// RDL_SortOrder and RDL_SortItem: the list of sort keys that every sort of
// records or cursor rows reads: a table's record set, a cursor table, a
// join set. The first item is the primary key; each later one only orders
// what all earlier ones leave tied.
//
// Ownership: the order owns its items and deletes each once; an item never
// owns its field.
#pragma once

#include <cstdint>

#include "kernel/KRN_Array.h"

class KRN_BaseField;

struct RDL_SortItem {
    // The 1-based result column the key refers to (the ORDER BY number, or
    // the named field's place in the select list); 0 when the key names no
    // column (not selected, or made by a table's own sort).
    uint16_t mColumn = 0;
    uint8_t mAscending = 1;           // 1 ascending, 0 descending
    KRN_BaseField* mField = nullptr;  // not owned: its sort map orders the records
    // The 0-based column of a join-set row holding the records of the
    // field's table; 0 where a table's own records are sorted.
    uint32_t mTableColumn = 0;
    // 1: a join row without a record of the field's table ranks with the
    // field's NULL values (a GROUP BY key), not below them.
    uint8_t mMissingIsNull = 0;
};

class RDL_SortOrder : public KRN_Array<RDL_SortItem*> {
public:
    RDL_SortOrder() : KRN_Array<RDL_SortItem*>(kKRN_ArrayFirstCapacity, true) {}
    RDL_SortOrder(const RDL_SortOrder&) = delete;
    RDL_SortOrder& operator=(const RDL_SortOrder&) = delete;

    // Appends a key with its four members.
    RDL_SortItem* Append(uint16_t column, uint8_t ascending, KRN_BaseField* field,
                         uint32_t tableColumn) {
        auto* item = new RDL_SortItem{column, ascending, field, tableColumn, 0};
        Add(item);
        return item;
    }
    // Appends a key on field that names no column.
    void AddKey(KRN_BaseField* field, bool ascending) { Append(0, ascending ? 1 : 0, field, 0); }
};
