// RDL_Item_Func_Cmp and the logic items.
#include "query/RDL_Item_Func_Cmp.h"

#include "query/RDL_ValueText.h"

RDL_Item_Func_Cmp::RDL_Item_Func_Cmp(RDL_Item* a) : RDL_Item_Func_Int(a) {}

RDL_Item_Func_Cmp::RDL_Item_Func_Cmp(RDL_Item* a, RDL_Item* b) : RDL_Item_Func_Int(a, b) {}

RDL_Item_Func_Cmp::RDL_Item_Func_Cmp(const KRN_Array<RDL_Item*>& list) : RDL_Item_Func_Int(list) {}

int64_t RDL_Item_Func_Cmp::GetLLong(uint32_t recID) {
    return GetLong(recID);
}

double RDL_Item_Func_Cmp::GetDouble(uint32_t recID) {
    return GetLong(recID);
}

char* RDL_Item_Func_Cmp::GetString(uint32_t recID, char* buffer, uint32_t size) {
    return RDL_WriteLong(GetLong(recID), buffer, size);
}

int32_t RDL_Item_Func_Cmp_And::GetLong(uint32_t recID) {
    for (uint16_t i = 0; i < GetArgCount(); ++i)
        if (GetArg(i)->GetLong(recID) == 0) return 0;
    return 1;
}

int32_t RDL_Item_Func_Cmp_Or::GetLong(uint32_t recID) {
    for (uint16_t i = 0; i < GetArgCount(); ++i)
        if (GetArg(i)->GetLong(recID) != 0) return 1;
    return 0;
}

int32_t RDL_Item_Func_Cmp_Not::GetLong(uint32_t recID) {
    double value;
    if (!ReadArg(0, recID, value)) return 0;
    return value == 0.0 ? 1 : 0;
}

int32_t RDL_Item_Func_Cmp_IsNull::GetLong(uint32_t recID) {
    GetArg(0)->GetLong(recID);
    return GetArg(0)->IsNull() ? 1 : 0;
}

int32_t RDL_Item_Func_Cmp_IsNotNull::GetLong(uint32_t recID) {
    GetArg(0)->GetLong(recID);
    return GetArg(0)->IsNull() ? 0 : 1;
}
