// RDL_Item_Func_String: the text result base.
#include "query/RDL_Item_Func_String.h"

#include "query/RDL_ValueText.h"

RDL_Item_Func_String::RDL_Item_Func_String(RDL_Item* a) : RDL_Item_Func(a) {
    SetResultType(kRDL_ResultText);
}

RDL_Item_Func_String::RDL_Item_Func_String(RDL_Item* a, RDL_Item* b) : RDL_Item_Func(a, b) {
    SetResultType(kRDL_ResultText);
}

RDL_Item_Func_String::RDL_Item_Func_String(RDL_Item* a, RDL_Item* b, RDL_Item* c)
    : RDL_Item_Func(a, b, c) {
    SetResultType(kRDL_ResultText);
}

RDL_Item_Func_String::RDL_Item_Func_String(RDL_Item* a, RDL_Item* b, RDL_Item* c, RDL_Item* d)
    : RDL_Item_Func(a, b, c, d) {
    SetResultType(kRDL_ResultText);
}

RDL_Item_Func_String::RDL_Item_Func_String(const KRN_Array<RDL_Item*>& list) : RDL_Item_Func(list) {
    SetResultType(kRDL_ResultText);
}

namespace {

// The item's text in the buffer, terminated where the item stopped writing
// (a class that writes nothing leaves the empty text).
template <uint32_t N>
const char* TextOf(RDL_Item& item, uint32_t recID, char (&buffer)[N]) {
    char* end = item.GetString(recID, buffer, N);
    *end = '\0';
    return buffer;
}

}  // namespace

int32_t RDL_Item_Func_String::GetLong(uint32_t recID) {
    char buffer[kRDL_LongTextBuffer];
    return RDL_ReadLong(TextOf(*this, recID, buffer));
}

int64_t RDL_Item_Func_String::GetLLong(uint32_t recID) {
    char buffer[kRDL_WideTextBuffer];
    return RDL_ReadLLong(TextOf(*this, recID, buffer));
}

double RDL_Item_Func_String::GetDouble(uint32_t recID) {
    char buffer[kRDL_WideTextBuffer];
    return RDL_ReadDouble(TextOf(*this, recID, buffer));
}

uint32_t RDL_Item_Func_String::GetLength(uint32_t recID) {
    return GetArgCount() == 0 ? GetStoredLength() : ArgLength(0, recID);
}
