// RDL_Item_Func_Int: the integer result base.
#include "query/RDL_Item_Func_Int.h"

#include "query/RDL_ValueText.h"

// Every constructor ends in SetUp, which fixes the result type and text length, and the double and
// the text both start from GetLLong, so they show the 64-bit value even where GetLong is narrower.
RDL_Item_Func_Int::RDL_Item_Func_Int(RDL_Item* a) : RDL_Item_Func(a) {
    SetUp();
}

RDL_Item_Func_Int::RDL_Item_Func_Int(RDL_Item* a, RDL_Item* b) : RDL_Item_Func(a, b) {
    SetUp();
}

RDL_Item_Func_Int::RDL_Item_Func_Int(RDL_Item* a, RDL_Item* b, RDL_Item* c)
    : RDL_Item_Func(a, b, c) {
    SetUp();
}

RDL_Item_Func_Int::RDL_Item_Func_Int(const KRN_Array<RDL_Item*>& list) : RDL_Item_Func(list) {
    SetUp();
}

void RDL_Item_Func_Int::SetUp() {
    SetResultType(kRDL_ResultInteger);
    SetFixedLength(kRDL_IntTextLength);
}

// Beyond 2^53 the double is rounded: 9007199254740993 becomes 9007199254740992.
double RDL_Item_Func_Int::GetDouble(uint32_t recID) {
    return static_cast<double>(GetLLong(recID));
}

char* RDL_Item_Func_Int::GetString(uint32_t recID, char* buffer, uint32_t size) {
    return RDL_WriteLLong(GetLLong(recID), buffer, size);
}
