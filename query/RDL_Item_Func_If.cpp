// RDL_Item_Func_If and RDL_Item_Func_IfNull.
#include "query/RDL_Item_Func_If.h"

#include <algorithm>
#include <type_traits>

namespace {

// The largest of the arguments' lengths for the record.
uint32_t LargestLength(const RDL_Item_Func& item, uint32_t recID) {
    // The condition of an IF counts too, so argument lengths of 21, 5 and 8 give 21; the result
    // covers whichever argument is chosen without evaluating the condition.
    uint32_t length = 0;
    for (uint16_t i = 0; i < item.GetArgCount(); ++i)
        length = std::max(length, item.GetArg(i)->TextLength(recID));
    return length;
}

// Settles every argument's mode: varies when any argument's varies.
RDL_LengthMode MergedLengthMode(const RDL_Item_Func& item) {
    RDL_LengthMode mode = kRDL_LengthFixed;
    for (uint16_t i = 0; i < item.GetArgCount(); ++i) {
        // The mode has to be settled before it is read on the next line, and the loop goes on past
        // a varying argument so that the later ones are settled too.
        item.GetArg(i)->SettleLengthMode();
        if (item.GetArg(i)->GetLengthMode() == kRDL_LengthVaries) mode = kRDL_LengthVaries;
    }
    return mode;
}

}  // namespace

// --- IF ---------------------------------------------------------------------

RDL_Item_Func_If::RDL_Item_Func_If(RDL_Item* condition, RDL_Item* value, RDL_Item* otherValue)
    : RDL_Item_Func(condition, value, otherValue) {}

RDL_Item* RDL_Item_Func_If::Choose(uint32_t recID, bool narrow) {
    RDL_Item& condition = *GetArg(0);
    const bool holds = narrow ? condition.GetLong(recID) != 0 : condition.GetLLong(recID) != 0;
    mIsNull = condition.IsNull();
    if (mIsNull) return nullptr;
    return GetArg(holds ? 1 : 2);
}

template <class T>
T RDL_Item_Func_If::Evaluate(uint32_t recID) {
    // Only the 32-bit form reads the condition narrowly. A double result still tests the 64-bit
    // integer, so a floating condition item worth 0.5 is cut to 0 and picks the other value.
    RDL_Item* chosen = Choose(recID, std::is_same_v<T, int32_t>);
    if (chosen == nullptr) return T{0};
    const T value = RDL_GetValue<T>(*chosen, recID);
    // Replaces the clear flag that Choose left, so a NULL in the chosen argument makes the whole
    // item NULL.
    mIsNull = chosen->IsNull();
    return mIsNull ? T{0} : value;
}

template <class T>
void RDL_Item_Func_If::EvaluateBatch(const RDL_Batch& batch, T* values, uint8_t* nulls) {
    // The work arrays below have kRDL_BatchSize places, so a batch must not hold more records. For
    // records 10, 11 and 12 with conditions 5, 0 and NULL the choices are 1, 2 and 0: the first
    // pass reads 10, the second 11, and 12 keeps the value 0 and its NULL flag.
    const uint32_t n = batch.mCount;
    // 0: NULL, 1: the value, 2: the other value.
    uint8_t choice[kRDL_BatchSize];
    if constexpr (std::is_same_v<T, int32_t>) {
        int32_t held[kRDL_BatchSize];
        // At first nulls carries the condition's flags; they are folded into choice before the
        // passes below overwrite them with those of the chosen argument.
        GetArg(0)->GetLongs(batch, held, nulls);
        for (uint32_t i = 0; i < n; ++i) choice[i] = nulls[i] ? 0 : (held[i] != 0 ? 1 : 2);
    } else {
        int64_t held[kRDL_BatchSize];
        GetArg(0)->GetLLongs(batch, held, nulls);
        for (uint32_t i = 0; i < n; ++i) choice[i] = nulls[i] ? 0 : (held[i] != 0 ? 1 : 2);
    }
    for (uint32_t i = 0; i < n; ++i) values[i] = T{0};
    uint32_t ids[kRDL_BatchSize];
    uint16_t where[kRDL_BatchSize];
    T chosen[kRDL_BatchSize];
    uint8_t chosenNulls[kRDL_BatchSize];
    for (uint8_t arg = 1; arg <= 2; ++arg) {
        uint32_t m = 0;
        for (uint32_t i = 0; i < n; ++i) {
            // Slot m is written for every record but kept only when m advances. Choices 2, 1, 1 in
            // the first pass put index 0 in slot 0, then 1 over it and 2 in slot 1, leaving m at
            // 2.
            ids[m] = batch.mRecIDs[i];
            where[m] = uint16_t(i);
            m += choice[i] == arg ? 1 : 0;
        }
        // An argument that no record chose is not evaluated, as in the one-record form.
        if (m == 0) continue;
        RDL_GetValues(*GetArg(arg), RDL_Batch{ids, m}, chosen, chosenNulls);
        for (uint32_t j = 0; j < m; ++j) {
            nulls[where[j]] = chosenNulls[j];
            values[where[j]] = chosenNulls[j] != 0 ? T{0} : chosen[j];
        }
    }
    // Leaves the flag of the last record, as evaluating one record after another would; an empty
    // batch leaves it as it was.
    if (n != 0) mIsNull = nulls[n - 1] != 0;
}

void RDL_Item_Func_If::GetLongs(const RDL_Batch& batch, int32_t* values, uint8_t* nulls) {
    EvaluateBatch(batch, values, nulls);
}

void RDL_Item_Func_If::GetLLongs(const RDL_Batch& batch, int64_t* values, uint8_t* nulls) {
    EvaluateBatch(batch, values, nulls);
}

void RDL_Item_Func_If::GetDoubles(const RDL_Batch& batch, double* values, uint8_t* nulls) {
    EvaluateBatch(batch, values, nulls);
}

int32_t RDL_Item_Func_If::GetLong(uint32_t recID) {
    return Evaluate<int32_t>(recID);
}

int64_t RDL_Item_Func_If::GetLLong(uint32_t recID) {
    return Evaluate<int64_t>(recID);
}

double RDL_Item_Func_If::GetDouble(uint32_t recID) {
    return Evaluate<double>(recID);
}

char* RDL_Item_Func_If::GetString(uint32_t recID, char* buffer, uint32_t size) {
    RDL_Item* chosen = Choose(recID, false);
    if (chosen == nullptr) return buffer;
    char* end = chosen->GetString(recID, buffer, size);
    mIsNull = chosen->IsNull();
    return end;
}

KRN_String* RDL_Item_Func_If::GetStringObject(uint32_t recID, uint32_t maxLength) {
    RDL_Item* chosen = Choose(recID, false);
    if (chosen == nullptr) return nullptr;
    KRN_String* text = RDL_StringObjectOrNull(*chosen, recID, maxLength);
    mIsNull = text == nullptr;
    return text;
}

uint32_t RDL_Item_Func_If::GetLength(uint32_t recID) {
    return LargestLength(*this, recID);
}

void RDL_Item_Func_If::ResolveLength() {
    SetLengthMode(MergedLengthMode(*this));
}

// --- IFNULL -----------------------------------------------------------------

RDL_Item_Func_IfNull::RDL_Item_Func_IfNull(RDL_Item* value, RDL_Item* replacement)
    : RDL_Item_Func(value, replacement) {}

template <class T>
T RDL_Item_Func_IfNull::Evaluate(uint32_t recID) {
    T value;
    // A NULL value makes ReadArg return false, and the second call then replaces both the value
    // and the NULL flag, so the item is NULL only when the replacement is as well.
    if (ReadArg(0, recID, value)) return value;
    ReadArg(1, recID, value);
    return value;
}

int32_t RDL_Item_Func_IfNull::GetLong(uint32_t recID) {
    return Evaluate<int32_t>(recID);
}

int64_t RDL_Item_Func_IfNull::GetLLong(uint32_t recID) {
    return Evaluate<int64_t>(recID);
}

double RDL_Item_Func_IfNull::GetDouble(uint32_t recID) {
    return Evaluate<double>(recID);
}

char* RDL_Item_Func_IfNull::GetString(uint32_t recID, char* buffer, uint32_t size) {
    char* end = GetArg(0)->GetString(recID, buffer, size);
    mIsNull = GetArg(0)->IsNull();
    if (!mIsNull) return end;
    // The end pointer of the first call is dropped, since the replacement's text starts again at
    // buffer.
    end = GetArg(1)->GetString(recID, buffer, size);
    mIsNull = GetArg(1)->IsNull();
    return end;
}

KRN_String* RDL_Item_Func_IfNull::GetStringObject(uint32_t recID, uint32_t maxLength) {
    KRN_String* text = RDL_StringObjectOrNull(*GetArg(0), recID, maxLength);
    mIsNull = text == nullptr;
    if (!mIsNull) return text;
    text = RDL_StringObjectOrNull(*GetArg(1), recID, maxLength);
    mIsNull = text == nullptr;
    return text;
}

uint32_t RDL_Item_Func_IfNull::GetLength(uint32_t recID) {
    return LargestLength(*this, recID);
}

void RDL_Item_Func_IfNull::ResolveLength() {
    SetLengthMode(MergedLengthMode(*this));
}
