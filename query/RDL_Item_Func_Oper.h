// RDL_Item_Func_Oper and the five arithmetic operators + - * / %: two
// operands (left at position 0, right at 1), result type undecided (so a
// comparison over an operator compares doubles), fixed text length 30.
//
// An operator answers the getter it is asked through and asks both
// operands through the same one: 32-bit, 64-bit or double arithmetic. A
// NULL left operand gives NULL without reading the right one. Integer
// arithmetic wraps in two's complement (computed in unsigned, so no width
// ever overflows a signed type); division and remainder by zero give 0, not
// NULL; the lowest value of a width divided by -1 is itself and its
// remainder 0. The text form is always that of the double value ("%.16G"),
// written also for a NULL result (the text of 0, NULL flag set).
//
// Relies on RDL_Item_Func. Must never raise or trap while evaluating.
#pragma once

#include "query/RDL_Item_Func.h"

class RDL_Item_Func_Oper : public RDL_Item_Func {
public:
    // Takes ownership of both operands; a null one becomes an empty item.
    RDL_Item_Func_Oper(RDL_Item* left, RDL_Item* right);

    char* GetString(uint32_t recID, char* buffer, uint32_t size) override;
};

enum class RDL_ArithOp : uint8_t { kPlus, kMinus, kMult, kDiv, kMod };

template <RDL_ArithOp Op>
class RDL_Item_Func_Arith final : public RDL_Item_Func_Oper {
public:
    using RDL_Item_Func_Oper::RDL_Item_Func_Oper;

    int32_t GetLong(uint32_t recID) override { return Evaluate<int32_t>(recID); }
    int64_t GetLLong(uint32_t recID) override { return Evaluate<int64_t>(recID); }
    double GetDouble(uint32_t recID) override { return Evaluate<double>(recID); }
    void GetLongs(const RDL_Batch& batch, int32_t* values, uint8_t* nulls) override {
        EvaluateBatch(batch, values, nulls);
    }
    void GetLLongs(const RDL_Batch& batch, int64_t* values, uint8_t* nulls) override {
        EvaluateBatch(batch, values, nulls);
    }
    void GetDoubles(const RDL_Batch& batch, double* values, uint8_t* nulls) override {
        EvaluateBatch(batch, values, nulls);
    }

private:
    template <class T>
    T Evaluate(uint32_t recID);
    template <class T>
    void EvaluateBatch(const RDL_Batch& batch, T* values, uint8_t* nulls);
};

using RDL_Item_Func_Plus = RDL_Item_Func_Arith<RDL_ArithOp::kPlus>;
using RDL_Item_Func_Minus = RDL_Item_Func_Arith<RDL_ArithOp::kMinus>;
using RDL_Item_Func_Mult = RDL_Item_Func_Arith<RDL_ArithOp::kMult>;
using RDL_Item_Func_Div = RDL_Item_Func_Arith<RDL_ArithOp::kDiv>;
using RDL_Item_Func_Mod = RDL_Item_Func_Arith<RDL_ArithOp::kMod>;

extern template class RDL_Item_Func_Arith<RDL_ArithOp::kPlus>;
extern template class RDL_Item_Func_Arith<RDL_ArithOp::kMinus>;
extern template class RDL_Item_Func_Arith<RDL_ArithOp::kMult>;
extern template class RDL_Item_Func_Arith<RDL_ArithOp::kDiv>;
extern template class RDL_Item_Func_Arith<RDL_ArithOp::kMod>;
