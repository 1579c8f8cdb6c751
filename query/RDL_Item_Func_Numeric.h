// The numeric function items the expression parser builds itself: unary
// minus (RDL_Item_Func_Neg, a floating item) and the bit shifts << and >>
// (integer items).
//
// Neg reads its operand's double; NULL gives NULL, and a zero result is
// +0.0, never -0.0. A shift reads both operands in the width it is asked
// for (first the value, then the count; a NULL value leaves the count
// unread) and shifts by the count's low 5 or 6 bits, so -1 counts as 31 or
// 63; >> copies the sign bit in. The shifts work on the unsigned bits, so
// no shift is undefined.
//
// Relies on the result bases. Must never raise while evaluating.
#pragma once

#include "query/RDL_Item_Func_Double.h"
#include "query/RDL_Item_Func_Int.h"

class RDL_Item_Func_Neg final : public RDL_Item_Func_Double {
public:
    // Takes ownership; a null operand becomes an empty item.
    explicit RDL_Item_Func_Neg(RDL_Item* operand) : RDL_Item_Func_Double(operand) {}
    double GetDouble(uint32_t recID) override;
};

// Left shifts for Left set, arithmetic right shifts otherwise.
template <bool Left>
class RDL_Item_Func_Shift final : public RDL_Item_Func_Int {
public:
    // Takes ownership of both; a null one becomes an empty item.
    RDL_Item_Func_Shift(RDL_Item* value, RDL_Item* count) : RDL_Item_Func_Int(value, count) {}
    int32_t GetLong(uint32_t recID) override { return Evaluate<int32_t>(recID); }
    int64_t GetLLong(uint32_t recID) override { return Evaluate<int64_t>(recID); }

private:
    template <class T>
    T Evaluate(uint32_t recID);
};

using RDL_Item_Func_ShiftLeft = RDL_Item_Func_Shift<true>;
using RDL_Item_Func_ShiftRight = RDL_Item_Func_Shift<false>;

extern template class RDL_Item_Func_Shift<true>;
extern template class RDL_Item_Func_Shift<false>;
