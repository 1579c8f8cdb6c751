// Unary minus, the bit shifts and the mathematical functions.
#include "query/RDL_Item_Func_Numeric.h"

#include <cmath>
#include <type_traits>

#include "tables/KRN_Engine.h"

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

// |v| and v * v in the width of T; integers wrap on their unsigned bits.
template <RDL_WidthOp Op, class T>
T Compute(T v) {
    if constexpr (std::is_floating_point_v<T>) {
        if constexpr (Op == RDL_WidthOp::kAbs) return std::fabs(v);
        return v * v;
    } else {
        using U = std::make_unsigned_t<T>;
        const U bits = static_cast<U>(v);
        if constexpr (Op == RDL_WidthOp::kAbs) return v < 0 ? static_cast<T>(U{0} - bits) : v;
        return static_cast<T>(bits * bits);
    }
}

double ArcSine(double x) {
    return std::atan2(x, std::sqrt(1.0 - x * x));
}

// The value of a one-argument function; false where its domain rule makes
// the item NULL.
template <RDL_MathOp Op>
bool MathValue(double x, double& result) {
    switch (Op) {
        case RDL_MathOp::kSqrt:
            if (x < 0.0) return false;
            result = std::sqrt(x);
            return true;
        case RDL_MathOp::kLn:
            if (x <= 0.0) return false;
            result = std::log(x);
            return true;
        case RDL_MathOp::kLog:
            if (x <= 0.0) return false;
            result = std::log10(x);
            return true;
        case RDL_MathOp::kCeil:
            result = std::ceil(x);
            return true;
        case RDL_MathOp::kFloor:
            result = std::floor(x);
            return true;
        case RDL_MathOp::kExp:
            result = std::exp(x);
            return true;
        // Divided first, then multiplied.
        case RDL_MathOp::kRadians:
            result = x / 180.0 * kRDL_Pi;
            return true;
        case RDL_MathOp::kSin:
            result = std::sin(x);
            return true;
        case RDL_MathOp::kCos:
            result = std::cos(x);
            return true;
        case RDL_MathOp::kTan:
            result = std::tan(x);
            return true;
        case RDL_MathOp::kASin:
            result = ArcSine(x);
            return true;
        case RDL_MathOp::kACos:
            result = kRDL_Pi * 0.5 - ArcSine(x);
            return true;
        case RDL_MathOp::kATan:
            result = std::atan(x);
            return true;
        case RDL_MathOp::kSinh:
            result = std::sinh(x);
            return true;
        case RDL_MathOp::kCosh:
            result = std::cosh(x);
            return true;
        case RDL_MathOp::kTanh:
            result = std::tanh(x);
            return true;
    }
    return false;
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

template <RDL_WidthOp Op>
template <class T>
T RDL_Item_Func_EveryWidth<Op>::Evaluate(uint32_t recID) {
    T value;
    if (!ReadArg(0, recID, value)) return T{0};
    return Compute<Op>(value);
}

template class RDL_Item_Func_EveryWidth<RDL_WidthOp::kAbs>;
template class RDL_Item_Func_EveryWidth<RDL_WidthOp::kSquare>;

int32_t RDL_Item_Func_Sign::GetLong(uint32_t recID) {
    int32_t value;
    if (!ReadArg(0, recID, value)) return 0;
    return value < 0 ? -1 : 1;
}

int64_t RDL_Item_Func_Sign::GetLLong(uint32_t recID) {
    int64_t value;
    if (!ReadArg(0, recID, value)) return 0;
    return value < 0 ? -1 : 1;
}

double RDL_Item_Func_Pow::GetDouble(uint32_t recID) {
    double x;
    if (!ReadArg(0, recID, x)) return 0.0;
    if (x == 0.0) {
        mIsNull = true;
        return 0.0;
    }
    double y;
    if (!ReadArg(1, recID, y)) return 0.0;
    if (x > 0.0) return std::exp2(y * std::log2(x));
    return std::pow(x, y);
}

double RDL_Item_Func_Round::GetDouble(uint32_t recID) {
    double x;
    if (!ReadArg(0, recID, x)) return 0.0;
    int32_t digits = 0;
    if (GetArgCount() > 1) {
        int64_t wide;
        if (!ReadArg(1, recID, wide)) return 0.0;
        digits = static_cast<int32_t>(wide);
    }
    // |digits| in unsigned: the lowest 32-bit value has no positive twin.
    const uint32_t bits = static_cast<uint32_t>(digits);
    const uint32_t magnitude = digits < 0 ? 0u - bits : bits;
    const double p = magnitude < kPowersOfTenCount
                         ? KRN_PowersOfTen[magnitude]
                         : std::exp2(static_cast<double>(magnitude) * std::log2(10.0));
    const double half = mTruncate != 0 ? 0.0 : 0.5;
    if (digits >= 0) return std::floor(x * p + half) / p;
    return std::floor(x / p + half) * p;
}

template <RDL_MathOp Op>
double RDL_Item_Func_Math<Op>::GetDouble(uint32_t recID) {
    double x;
    if (!ReadArg(0, recID, x)) return 0.0;
    double result = 0.0;
    if (!MathValue<Op>(x, result)) mIsNull = true;
    return result;
}

template class RDL_Item_Func_Math<RDL_MathOp::kSqrt>;
template class RDL_Item_Func_Math<RDL_MathOp::kCeil>;
template class RDL_Item_Func_Math<RDL_MathOp::kFloor>;
template class RDL_Item_Func_Math<RDL_MathOp::kExp>;
template class RDL_Item_Func_Math<RDL_MathOp::kLn>;
template class RDL_Item_Func_Math<RDL_MathOp::kLog>;
template class RDL_Item_Func_Math<RDL_MathOp::kRadians>;
template class RDL_Item_Func_Math<RDL_MathOp::kSin>;
template class RDL_Item_Func_Math<RDL_MathOp::kCos>;
template class RDL_Item_Func_Math<RDL_MathOp::kTan>;
template class RDL_Item_Func_Math<RDL_MathOp::kASin>;
template class RDL_Item_Func_Math<RDL_MathOp::kACos>;
template class RDL_Item_Func_Math<RDL_MathOp::kATan>;
template class RDL_Item_Func_Math<RDL_MathOp::kSinh>;
template class RDL_Item_Func_Math<RDL_MathOp::kCosh>;
template class RDL_Item_Func_Math<RDL_MathOp::kTanh>;
