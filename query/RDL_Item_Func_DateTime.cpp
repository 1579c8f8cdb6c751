// RDL_Item_Func_DateTime: the date and time result base.
#include "query/RDL_Item_Func_DateTime.h"

#include "fields/KRN_BaseField.h"
#include "fields/KRN_ValueText.h"
#include "query/RDL_Item_Field.h"
#include "query/RDL_ValueText.h"

RDL_Item_Func_DateTime::RDL_Item_Func_DateTime(RDL_Item* a) : RDL_Item_Func(a) {
    SetUp();
}

RDL_Item_Func_DateTime::RDL_Item_Func_DateTime(RDL_Item* a, RDL_Item* b) : RDL_Item_Func(a, b) {
    SetUp();
}

void RDL_Item_Func_DateTime::SetUp() {
    SetFixedLength(kRDL_DateTimeTextLength);
    RDL_Item* first = GetArg(0);
    if (first->GetKind() != kRDL_KindField) return;
    auto* item = dynamic_cast<RDL_Item_Field*>(first);
    if (item == nullptr) return;
    switch (item->GetField()->GetType()) {
        case kFieldTypeDate:
            mSourceKind = kRDL_DateFromDate;
            break;
        case kFieldTypeTime:
            mSourceKind = kRDL_DateFromTime;
            break;
        case kFieldTypeDateTime:
            mSourceKind = kRDL_DateFromDateTime;
            break;
        default:
            return;
    }
    mSourceField = item->GetField();
}

const KRN_DateTimeFormat& RDL_Item_Func_DateTime::GetDateTimeFormat() const {
    return mSourceField != nullptr ? mSourceField->GetDateTimeFormat() : *mFormat;
}

bool RDL_Item_Func_DateTime::ReadPacked(uint32_t recID, int64_t& packed) {
    auto& source = static_cast<RDL_Item_Field&>(*GetArg(0));
    uint8_t bytes[sizeof(int64_t)];
    const bool present = source.ReadValueBytes(recID, bytes, sizeof bytes);
    mIsNull = source.IsNull();
    packed = 0;
    if (!present) return false;
    if (mSourceKind == kRDL_DateFromDateTime)
        packed = KRN_LoadValue<int64_t>(bytes);
    else if (mSourceKind == kRDL_DateFromDate)
        packed = KRN_LoadValue<int32_t>(bytes);
    else
        packed = KRN_LoadValue<uint32_t>(bytes);
    return true;
}

int64_t RDL_Item_Func_DateTime::GetLLong(uint32_t recID) {
    return GetLong(recID);
}

double RDL_Item_Func_DateTime::GetDouble(uint32_t recID) {
    return static_cast<double>(GetLLong(recID));
}

char* RDL_Item_Func_DateTime::GetString(uint32_t recID, char* buffer, uint32_t size) {
    return RDL_WriteLLong(GetLLong(recID), buffer, size);
}
