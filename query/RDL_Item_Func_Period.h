// PERIOD_ADD and PERIOD_DIFF: integer items over periods written year * 100
// + month (YYMM, two-digit years below 70 being 20xx and 70-99 19xx, or
// YYYYMM). The arithmetic is unsigned 32-bit (RDL_Calendar), the result its
// 32 bits read signed.
//
// A NULL first argument gives NULL; a first argument of 0 gives 0, not
// NULL, and the second is not read; a NULL second argument gives NULL.
//
// Relies on RDL_Item_Func_Int and RDL_Calendar.
#pragma once

#include "query/RDL_Item_Func_Int.h"

// PERIOD_ADD(p, k): the period k months after p.
class RDL_Item_Func_Period_Add final : public RDL_Item_Func_Int {
public:
    using RDL_Item_Func_Int::RDL_Item_Func_Int;
    int32_t GetLong(uint32_t recID) override;
    int64_t GetLLong(uint32_t recID) override { return GetLong(recID); }
};

// PERIOD_DIFF(a, b): the months from b to a.
class RDL_Item_Func_Period_Diff final : public RDL_Item_Func_Int {
public:
    using RDL_Item_Func_Int::RDL_Item_Func_Int;
    int32_t GetLong(uint32_t recID) override;
    int64_t GetLLong(uint32_t recID) override { return GetLong(recID); }
};
