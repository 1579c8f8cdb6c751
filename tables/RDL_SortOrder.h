// RDL_SortOrder and RDL_SortItem: the list of sort keys (field and
// direction) that a table, a cursor table or a join set is sorted by.
//
// Ownership: the order owns its items; an item never owns its field.
#pragma once

#include <cstdint>

#include "kernel/KRN_Array.h"

class KRN_BaseField;

struct RDL_SortItem {
    uint16_t mReserved = 0;
    uint8_t mAscending = 1;           // non-zero: ascending, 0: descending
    KRN_BaseField* mField = nullptr;  // not owned
    uint32_t mReserved2 = 0;
};

class RDL_SortOrder : public KRN_Array<RDL_SortItem*> {
public:
    RDL_SortOrder() : KRN_Array<RDL_SortItem*>(kKRN_ArrayFirstCapacity, true) {}

    // Appends a key on field.
    void AddKey(KRN_BaseField* field, bool ascending) {
        auto* item = new RDL_SortItem;
        item->mField = field;
        item->mAscending = ascending ? 1 : 0;
        Add(item);
    }
};
