// RDL_Item_Double: a number literal.
#include "query/RDL_Item_Double.h"

// Answers every getter from one double and its text form, made once here, whatever the record.
// Numeric getters convert the double, text getters copy the stored characters, and each clears the
// NULL flag. The length is fixed from the start, so TextLength never has to resolve it.
RDL_Item_Double::RDL_Item_Double(double value) : RDL_Item(kRDL_KindNumber), mValue(value) {
    mText.AssignDouble(value);
    SetResultType(kRDL_ResultDouble);
    SetFixedLength(mText.GetLength());
}

// 2.9 gives 2, and 3000000000 gives 2147483647.
int32_t RDL_Item_Double::GetLong(uint32_t) {
    mIsNull = false;
    return RDL_DoubleToLong(mValue);
}

int64_t RDL_Item_Double::GetLLong(uint32_t) {
    mIsNull = false;
    return RDL_DoubleToLLong(mValue);
}

double RDL_Item_Double::GetDouble(uint32_t) {
    mIsNull = false;
    return mValue;
}

namespace {

template <class T>
void Fill(const RDL_Batch& batch, T value, T* values, uint8_t* nulls) {
    for (uint32_t i = 0; i < batch.mCount; ++i) {
        values[i] = value;
        nulls[i] = 0;
    }
}

}  // namespace

// The value is converted once for the whole batch, and the flag is cleared outside the loop, so an
// empty batch clears it too.
void RDL_Item_Double::GetLongs(const RDL_Batch& batch, int32_t* values, uint8_t* nulls) {
    mIsNull = false;
    Fill(batch, RDL_DoubleToLong(mValue), values, nulls);
}

void RDL_Item_Double::GetLLongs(const RDL_Batch& batch, int64_t* values, uint8_t* nulls) {
    mIsNull = false;
    Fill(batch, RDL_DoubleToLLong(mValue), values, nulls);
}

void RDL_Item_Double::GetDoubles(const RDL_Batch& batch, double* values, uint8_t* nulls) {
    mIsNull = false;
    Fill(batch, mValue, values, nulls);
}

// A buffer too small for the text gets its first size - 1 characters.
char* RDL_Item_Double::GetString(uint32_t, char* buffer, uint32_t size) {
    mIsNull = false;
    return RDL_CopyText(mText.CStr(), mText.GetLength(), buffer, size);
}

KRN_String* RDL_Item_Double::GetStringObject(uint32_t, uint32_t maxLength) {
    mIsNull = false;
    return RDL_CopyToString(mText, maxLength);
}

bool RDL_Item_Double::IsConstant() const {
    return true;
}
