// RDL_SysItemPointer: the pointer columns of the structure store's two
// tables ("ParentPtr" of both, "ItemDescrPtr" of "sysItem"): for each record
// the RecID of a record of a system table, 0 for none.
//
// The object-pointer field's value and file form (type 15): a table pointer
// with that type code, so 4 bytes per record at (r - 1) x 4, unsigned and
// swapped in a file of the other byte order, its text the decimal number,
// its keys the table pointer's. Always Indexed, never Nullable.
//
// Must never be taken for a link: it carries no deletion control and joins
// no link list, so what a link would do when an item goes (its descendants
// go too) the store does itself (RDL_SysItem::RemoveItem).
#pragma once

#include "fields/BF_TablePTR.h"

extern const KRN_NumberRow kSysItemPointerRow;

class RDL_SysItemPointer : public BF_TablePTR {
public:
    // target: the kernel table whose records the values name.
    RDL_SysItemPointer(const char* name, KRN_Table* target);
};
