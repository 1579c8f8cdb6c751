// RDL_Item_Func_Oper: the arithmetic of the five operators in each width.
#include "query/RDL_Item_Func_Oper.h"

#include <cmath>
#include <type_traits>

#include "query/RDL_Item_Func_Double.h"
#include "query/RDL_ValueText.h"

namespace {

// Two's-complement results of a width, computed in its unsigned type: the
// conversion back to the signed type is modular.
template <class T>
T Wrap(std::make_unsigned_t<T> v) {
    return static_cast<T>(v);
}
template <class T>
std::make_unsigned_t<T> Bits(T v) {
    return static_cast<std::make_unsigned_t<T>>(v);
}

template <RDL_ArithOp Op, class T>
T Apply(T a, T b) {
    if constexpr (std::is_floating_point_v<T>) {
        if constexpr (Op == RDL_ArithOp::kPlus) return a + b;
        if constexpr (Op == RDL_ArithOp::kMinus) return a - b;
        if constexpr (Op == RDL_ArithOp::kMult) return a * b;
        // A zero divisor of either sign gives 0.
        if constexpr (Op == RDL_ArithOp::kDiv) return b == 0.0 ? 0.0 : a / b;
        if constexpr (Op == RDL_ArithOp::kMod) return b == 0.0 ? 0.0 : std::fmod(a, b);
    } else {
        if constexpr (Op == RDL_ArithOp::kPlus) return Wrap<T>(Bits(a) + Bits(b));
        if constexpr (Op == RDL_ArithOp::kMinus) return Wrap<T>(Bits(a) - Bits(b));
        if constexpr (Op == RDL_ArithOp::kMult) return Wrap<T>(Bits(a) * Bits(b));
        // x / -1 is the wrapped negation (the lowest value stays itself) and
        // x % -1 is 0: the hardware division would trap on the lowest value.
        if constexpr (Op == RDL_ArithOp::kDiv) {
            if (b == 0) return 0;
            if (b == -1) return Wrap<T>(std::make_unsigned_t<T>{0} - Bits(a));
            return a / b;
        }
        if constexpr (Op == RDL_ArithOp::kMod) {
            if (b == 0 || b == -1) return 0;
            return a % b;
        }
    }
}

}  // namespace

RDL_Item_Func_Oper::RDL_Item_Func_Oper(RDL_Item* left, RDL_Item* right)
    : RDL_Item_Func(left, right) {
    SetFixedLength(kRDL_DoubleTextLength);
}

char* RDL_Item_Func_Oper::GetString(uint32_t recID, char* buffer, uint32_t size) {
    return RDL_WriteDouble(GetDouble(recID), buffer, size);
}

template <RDL_ArithOp Op>
template <class T>
T RDL_Item_Func_Arith<Op>::Evaluate(uint32_t recID) {
    T left;
    T right;
    if (!ReadFirstTwo(recID, left, right)) return T{0};
    return Apply<Op>(left, right);
}

template <RDL_ArithOp Op>
template <class T>
void RDL_Item_Func_Arith<Op>::EvaluateBatch(const RDL_Batch& batch, T* values, uint8_t* nulls) {
    RDL_GetValues(*GetArg(0), batch, values, nulls);
    // The right operand of the records whose left one is not NULL.
    uint32_t ids[kRDL_BatchSize];
    uint16_t where[kRDL_BatchSize];
    const RDL_Batch rest = RDL_NotNullRecords(batch, nulls, ids, where);
    T right[kRDL_BatchSize];
    uint8_t rightNulls[kRDL_BatchSize];
    RDL_GetValues(*GetArg(1), rest, right, rightNulls);
    for (uint32_t i = 0; i < batch.mCount; ++i)
        if (nulls[i] != 0) values[i] = T{0};
    for (uint32_t j = 0; j < rest.mCount; ++j) {
        const uint16_t i = where[j];
        nulls[i] = rightNulls[j];
        values[i] = rightNulls[j] != 0 ? T{0} : Apply<Op>(values[i], right[j]);
    }
    if (batch.mCount != 0) mIsNull = nulls[batch.mCount - 1] != 0;
}

template class RDL_Item_Func_Arith<RDL_ArithOp::kPlus>;
template class RDL_Item_Func_Arith<RDL_ArithOp::kMinus>;
template class RDL_Item_Func_Arith<RDL_ArithOp::kMult>;
template class RDL_Item_Func_Arith<RDL_ArithOp::kDiv>;
template class RDL_Item_Func_Arith<RDL_ArithOp::kMod>;
