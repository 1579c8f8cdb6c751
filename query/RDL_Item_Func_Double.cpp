// RDL_Item_Func_Double: the floating result base.
#include "query/RDL_Item_Func_Double.h"

#include "query/RDL_ValueText.h"

// Every constructor fixes the result type and text length through SetUp, and the integer and text
// getters each call GetDouble once for the record, so the NULL flag they leave is the one that
// call set.
RDL_Item_Func_Double::RDL_Item_Func_Double(RDL_Item* a) : RDL_Item_Func(a) {
    SetUp();
}

RDL_Item_Func_Double::RDL_Item_Func_Double(RDL_Item* a, RDL_Item* b) : RDL_Item_Func(a, b) {
    SetUp();
}

void RDL_Item_Func_Double::SetUp() {
    SetResultType(kRDL_ResultDouble);
    SetFixedLength(kRDL_DoubleTextLength);
}

int32_t RDL_Item_Func_Double::GetLong(uint32_t recID) {
    return RDL_DoubleToLong(GetDouble(recID));
}

int64_t RDL_Item_Func_Double::GetLLong(uint32_t recID) {
    return RDL_DoubleToLLong(GetDouble(recID));
}

char* RDL_Item_Func_Double::GetString(uint32_t recID, char* buffer, uint32_t size) {
    return RDL_WriteDouble(GetDouble(recID), buffer, size);
}
