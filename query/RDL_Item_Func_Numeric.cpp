// Unary minus and the bit shifts.
#include "query/RDL_Item_Func_Numeric.h"

#include <type_traits>

namespace {

// v shifted by the count's low 5 or 6 bits (the width's): the left shift on
// the unsigned bits, the right shift copying the sign bit in.
template <class T, bool Left>
T Shift(T v, T count) {
    using U = std::make_unsigned_t<T>;
    const unsigned n = static_cast<unsigned>(static_cast<U>(count) & (sizeof(T) * 8 - 1));
    if constexpr (Left) return static_cast<T>(static_cast<U>(v) << n);
    return static_cast<T>(v >> n);
}

}  // namespace

double RDL_Item_Func_Neg::GetDouble(uint32_t recID) {
    double value;
    if (!ReadArg(0, recID, value)) return 0.0;
    // Adding +0.0 turns -0.0 into +0.0 and changes no other value.
    return -value + 0.0;
}

template <bool Left>
template <class T>
T RDL_Item_Func_Shift<Left>::Evaluate(uint32_t recID) {
    T value;
    T count;
    if (!ReadFirstTwo(recID, value, count)) return T{0};
    return Shift<T, Left>(value, count);
}

template class RDL_Item_Func_Shift<true>;
template class RDL_Item_Func_Shift<false>;
