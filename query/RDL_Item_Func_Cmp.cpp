// RDL_Item_Func_Cmp and the logic items.
#include "query/RDL_Item_Func_Cmp.h"

#include "query/RDL_ValueText.h"

// The constructors only hand the operands on. What this base adds is routing: a derived item
// supplies GetLong, and the other getters reach it through the virtual call, so they share its
// truth value and whatever NULL flag that call leaves.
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
    // An empty argument list never enters the loop, so AND over nothing is 1, and OR below is 0.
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
    // The operand is read as a double so that a fraction keeps its truth: 0.5 is not 0.0 and gives
    // 0, where a cut to an integer would have made it 0 and the answer 1.
    if (!ReadArg(0, recID, value)) return 0;
    return value == 0.0 ? 1 : 0;
}

int32_t RDL_Item_Func_Cmp_IsNull::GetLong(uint32_t recID) {
    // The value is thrown away. The read is there to bring the operand's NULL flag up to this
    // record, since IsNull takes no record and would otherwise answer for an earlier one.
    GetArg(0)->GetLong(recID);
    return GetArg(0)->IsNull() ? 1 : 0;
}

int32_t RDL_Item_Func_Cmp_IsNotNull::GetLong(uint32_t recID) {
    GetArg(0)->GetLong(recID);
    return GetArg(0)->IsNull() ? 0 : 1;
}

// --- over a batch --------------------------------------------------------------

namespace {

template <class T>
void WidenLongs(RDL_Item& item, const RDL_Batch& batch, T* values, uint8_t* nulls) {
    int32_t narrow[kRDL_BatchSize];
    // The scratch array holds kRDL_BatchSize values, so a batch must not be longer than that. The
    // NULL flags need no conversion and go straight to the caller's array.
    item.GetLongs(batch, narrow, nulls);
    for (uint32_t i = 0; i < batch.mCount; ++i) values[i] = T(narrow[i]);
}

// AND (settle = 0) and OR (settle = 1): each argument is read for the
// records no earlier one has settled.
void Chain(RDL_Item_Func& item, int32_t settle, const RDL_Batch& batch, int32_t* values) {
    uint32_t ids[kRDL_BatchSize];
    uint16_t where[kRDL_BatchSize];
    uint32_t open = batch.mCount;
    for (uint32_t i = 0; i < open; ++i) {
        ids[i] = batch.mRecIDs[i];
        where[i] = uint16_t(i);
        // This is the result of a record that no argument settles: 1 for AND, 0 for OR.
        values[i] = 1 - settle;
    }
    int32_t got[kRDL_BatchSize];
    uint8_t gotNulls[kRDL_BatchSize];
    for (uint16_t a = 0; a < item.GetArgCount() && open != 0; ++a) {
        item.GetArg(a)->GetLongs(RDL_Batch{ids, open}, got, gotNulls);
        uint32_t kept = 0;
        for (uint32_t j = 0; j < open; ++j) {
            // Both sides are reduced to truth values, so for OR a 5 settles as well as a 1.
            if ((got[j] != 0) == (settle != 0)) {
                values[where[j]] = settle;
                continue;
            }
            // The open records are packed to the front, and where keeps their places in the batch.
            // If AND's first argument gives 1, 0, 1, place 1 is settled and where becomes 0, 2.
            // Since kept never passes j, only entries already read are overwritten.
            ids[kept] = ids[j];
            where[kept] = where[j];
            ++kept;
        }
        open = kept;
    }
}

// IS NULL (whenNull = 1) and IS NOT NULL (0): the operand's NULL flags as
// values; the item's own flag is left as it is.
void TestNulls(RDL_Item& operand, int32_t whenNull, bool ownNull, const RDL_Batch& batch,
               int32_t* values, uint8_t* nulls) {
    operand.GetLongs(batch, values, nulls);
    for (uint32_t i = 0; i < batch.mCount; ++i) {
        // The operand's value is replaced here, and its flag has to be used before the next line
        // overwrites it.
        values[i] = nulls[i] != 0 ? whenNull : 1 - whenNull;
        nulls[i] = ownNull ? 1 : 0;
    }
}

}  // namespace

void RDL_Item_Func_Cmp::GetLLongs(const RDL_Batch& batch, int64_t* values, uint8_t* nulls) {
    WidenLongs(*this, batch, values, nulls);
}

void RDL_Item_Func_Cmp::GetDoubles(const RDL_Batch& batch, double* values, uint8_t* nulls) {
    WidenLongs(*this, batch, values, nulls);
}

void RDL_Item_Func_Cmp_And::GetLongs(const RDL_Batch& batch, int32_t* values, uint8_t* nulls) {
    Chain(*this, 0, batch, values);
    // Chain leaves the item's own flag alone, so one flag holds for the whole batch.
    for (uint32_t i = 0; i < batch.mCount; ++i) nulls[i] = mIsNull ? 1 : 0;
}

void RDL_Item_Func_Cmp_Or::GetLongs(const RDL_Batch& batch, int32_t* values, uint8_t* nulls) {
    Chain(*this, 1, batch, values);
    for (uint32_t i = 0; i < batch.mCount; ++i) nulls[i] = mIsNull ? 1 : 0;
}

void RDL_Item_Func_Cmp_IsNull::GetLongs(const RDL_Batch& batch, int32_t* values, uint8_t* nulls) {
    TestNulls(*GetArg(0), 1, mIsNull, batch, values, nulls);
}

void RDL_Item_Func_Cmp_IsNotNull::GetLongs(const RDL_Batch& batch, int32_t* values,
                                           uint8_t* nulls) {
    TestNulls(*GetArg(0), 0, mIsNull, batch, values, nulls);
}
