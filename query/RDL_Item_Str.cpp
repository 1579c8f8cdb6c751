// RDL_Item_Str: a string literal or a parsed name.
#include "query/RDL_Item_Str.h"

#include "query/RDL_ValueText.h"

// Keeps one text given at construction and answers each value getter from it, ignoring the record
// number; the numeric getters scan the text anew on every call, the text getters pass on the
// caller's size or limit, and each clears the null flag before it reads.
RDL_Item_Str::RDL_Item_Str(const KRN_String& text) : RDL_Item(kRDL_KindString), mText(text) {
    SetResultType(kRDL_ResultText);
    SetFixedLength(mText.GetLength());
}

RDL_Item_Str::RDL_Item_Str(const char* text) : RDL_Item_Str(KRN_String(text)) {}

int32_t RDL_Item_Str::GetLong(uint32_t) {
    mIsNull = false;
    return RDL_ReadLong(mText.CStr());
}

int64_t RDL_Item_Str::GetLLong(uint32_t) {
    mIsNull = false;
    return RDL_ReadLLongAnyBase(mText.CStr());
}

double RDL_Item_Str::GetDouble(uint32_t) {
    mIsNull = false;
    return RDL_ReadDecimal(mText.CStr());
}

char* RDL_Item_Str::GetString(uint32_t, char* buffer, uint32_t size) {
    mIsNull = false;
    return RDL_CopyText(mText.CStr(), mText.GetLength(), buffer, size);
}

KRN_String* RDL_Item_Str::GetStringObject(uint32_t, uint32_t maxLength) {
    mIsNull = false;
    return RDL_CopyToString(mText, maxLength);
}

bool RDL_Item_Str::IsConstant() const {
    return true;
}
