// RDL_SysItemPointer: a table pointer retyped as an object pointer.
#include "tables/RDL_SysItemPointer.h"

#include "fields/KRN_KeyTraits.h"

const KRN_NumberRow kSysItemPointerRow{kFieldTypeObjectPtr, KRN_NumberKind::U32, &kKeyTraitsS32};

RDL_SysItemPointer::RDL_SysItemPointer(const char* name, KRN_Table* target)
    : BF_TablePTR(name, target) {
    // The row decides text, bounds and index kind; the descriptor's code is
    // the one every layer reads.
    mRow = &kSysItemPointerRow;
    GetDescriptor()->mType = kFieldTypeObjectPtr;
}
