// The numeric function items: unary minus (RDL_Item_Func_Neg) and the bit
// shifts << and >>, which the expression parser builds itself, and the
// mathematical functions that the function factory builds: ABS, SIGN,
// SQUARE, POW, ROUND and TRUNCATE, and the one-argument functions of
// RDL_MathOp (SQRT, CEILING, FLOOR, EXP, LOG, LOG10, RADIANS and the
// circular and hyperbolic functions).
//
// Arguments are read in order through the getter of the width asked for
// (an integer form reads its argument's integer form of the same width, a
// double form its double); the item takes each argument's NULL flag, and a
// NULL argument gives NULL (0) without reading the next one. The floating
// items derive their integer forms by cutting toward zero; ABS and SQUARE
// compute theirs in integer arithmetic, on the unsigned bits, so each width
// wraps on its own (ABS of the lowest value is that value) and nothing is
// undefined. Domain rules give NULL exactly where stated: SQRT of a
// negative number, LOG and LOG10 of 0 or less, POW with a base of 0 (its
// exponent is then not read). Everywhere else an undefined result is the
// floating one, not NULL (ASIN(2) is not-a-number).
//
// Neg reads its operand's double; NULL gives NULL, and a zero result is
// +0.0, never -0.0. A shift reads both operands in the width it is asked
// for and shifts by the count's low 5 or 6 bits, so -1 counts as 31 or 63
// and 1 << 33 is 2 in 32 bits; >> copies the sign bit in.
//
// ROUND(x[, d]) and TRUNCATE(x[, d]) are one class told apart by
// mTruncate: the digit count d is the low 32 bits of the second argument's
// 64-bit form (0 without one); p = 10^|d| comes from the engine's
// KRN_PowersOfTen (filled when the engine starts) below 32 and is computed
// as 2^(|d| log2 10) above (+infinity for large |d|);
// ROUND gives floor(x p + 0.5) / p for d >= 0 and floor(x / p + 0.5) p for
// d < 0, so halves go up (2.5 gives 3, -2.5 gives -2); TRUNCATE the same
// without the 0.5, toward minus infinity (-1.5 gives -2).
//
// Relies on the result bases and KRN_PowersOfTen. Must never raise while
// evaluating.
#pragma once

#include "query/RDL_Item_Func_Double.h"
#include "query/RDL_Item_Func_Int.h"

// The value of pi that RADIANS and ACOS use.
inline constexpr double kRDL_Pi = 3.141592653589793;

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

// ABS and SQUARE: each width computed in its own arithmetic.
enum class RDL_WidthOp : uint8_t { kAbs, kSquare };

template <RDL_WidthOp Op>
class RDL_Item_Func_EveryWidth final : public RDL_Item_Func_Double {
public:
    // Takes ownership; a null argument becomes an empty item.
    explicit RDL_Item_Func_EveryWidth(RDL_Item* a) : RDL_Item_Func_Double(a) {}
    int32_t GetLong(uint32_t recID) override { return Evaluate<int32_t>(recID); }
    int64_t GetLLong(uint32_t recID) override { return Evaluate<int64_t>(recID); }
    double GetDouble(uint32_t recID) override { return Evaluate<double>(recID); }

private:
    template <class T>
    T Evaluate(uint32_t recID);
};

using RDL_Item_Func_Abs = RDL_Item_Func_EveryWidth<RDL_WidthOp::kAbs>;
using RDL_Item_Func_Square = RDL_Item_Func_EveryWidth<RDL_WidthOp::kSquare>;

extern template class RDL_Item_Func_EveryWidth<RDL_WidthOp::kAbs>;
extern template class RDL_Item_Func_EveryWidth<RDL_WidthOp::kSquare>;

// SIGN: -1 when the argument's value of the width is below 0, else 1.
class RDL_Item_Func_Sign final : public RDL_Item_Func_Int {
public:
    explicit RDL_Item_Func_Sign(RDL_Item* a) : RDL_Item_Func_Int(a) {}
    int32_t GetLong(uint32_t recID) override;
    int64_t GetLLong(uint32_t recID) override;
};

// POW(x, y): NULL for x = 0; 2^(y log2 x) for x > 0; the standard power
// for a negative (or not-a-number) x.
class RDL_Item_Func_Pow final : public RDL_Item_Func_Double {
public:
    RDL_Item_Func_Pow(RDL_Item* base, RDL_Item* exponent) : RDL_Item_Func_Double(base, exponent) {}
    double GetDouble(uint32_t recID) override;
};

class RDL_Item_Func_Round final : public RDL_Item_Func_Double {
public:
    // One argument (d = 0) or two; truncate selects TRUNCATE.
    RDL_Item_Func_Round(RDL_Item* x, bool truncate)
        : RDL_Item_Func_Double(x), mTruncate(truncate) {}
    RDL_Item_Func_Round(RDL_Item* x, RDL_Item* digits, bool truncate)
        : RDL_Item_Func_Double(x, digits), mTruncate(truncate) {}
    double GetDouble(uint32_t recID) override;
    bool IsTruncate() const { return mTruncate != 0; }

private:
    uint8_t mTruncate;
};

// The one-argument functions of the double alone.
enum class RDL_MathOp : uint8_t {
    kSqrt,
    kCeil,
    kFloor,
    kExp,
    kLn,
    kLog,
    kRadians,
    kSin,
    kCos,
    kTan,
    kASin,
    kACos,
    kATan,
    kSinh,
    kCosh,
    kTanh,
};

template <RDL_MathOp Op>
class RDL_Item_Func_Math final : public RDL_Item_Func_Double {
public:
    explicit RDL_Item_Func_Math(RDL_Item* a) : RDL_Item_Func_Double(a) {}
    double GetDouble(uint32_t recID) override;
};

using RDL_Item_Func_Sqrt = RDL_Item_Func_Math<RDL_MathOp::kSqrt>;
using RDL_Item_Func_Ceil = RDL_Item_Func_Math<RDL_MathOp::kCeil>;
using RDL_Item_Func_Floor = RDL_Item_Func_Math<RDL_MathOp::kFloor>;
using RDL_Item_Func_Exp = RDL_Item_Func_Math<RDL_MathOp::kExp>;
using RDL_Item_Func_Ln = RDL_Item_Func_Math<RDL_MathOp::kLn>;    // "LOG"
using RDL_Item_Func_Log = RDL_Item_Func_Math<RDL_MathOp::kLog>;  // "LOG10"
using RDL_Item_Func_Radians = RDL_Item_Func_Math<RDL_MathOp::kRadians>;
using RDL_Item_Func_Sin = RDL_Item_Func_Math<RDL_MathOp::kSin>;
using RDL_Item_Func_Cos = RDL_Item_Func_Math<RDL_MathOp::kCos>;
using RDL_Item_Func_Tan = RDL_Item_Func_Math<RDL_MathOp::kTan>;
using RDL_Item_Func_ASin = RDL_Item_Func_Math<RDL_MathOp::kASin>;
using RDL_Item_Func_ACos = RDL_Item_Func_Math<RDL_MathOp::kACos>;
using RDL_Item_Func_ATan = RDL_Item_Func_Math<RDL_MathOp::kATan>;
using RDL_Item_Func_Sinh = RDL_Item_Func_Math<RDL_MathOp::kSinh>;
using RDL_Item_Func_Cosh = RDL_Item_Func_Math<RDL_MathOp::kCosh>;
using RDL_Item_Func_Tanh = RDL_Item_Func_Math<RDL_MathOp::kTanh>;

extern template class RDL_Item_Func_Math<RDL_MathOp::kSqrt>;
extern template class RDL_Item_Func_Math<RDL_MathOp::kCeil>;
extern template class RDL_Item_Func_Math<RDL_MathOp::kFloor>;
extern template class RDL_Item_Func_Math<RDL_MathOp::kExp>;
extern template class RDL_Item_Func_Math<RDL_MathOp::kLn>;
extern template class RDL_Item_Func_Math<RDL_MathOp::kLog>;
extern template class RDL_Item_Func_Math<RDL_MathOp::kRadians>;
extern template class RDL_Item_Func_Math<RDL_MathOp::kSin>;
extern template class RDL_Item_Func_Math<RDL_MathOp::kCos>;
extern template class RDL_Item_Func_Math<RDL_MathOp::kTan>;
extern template class RDL_Item_Func_Math<RDL_MathOp::kASin>;
extern template class RDL_Item_Func_Math<RDL_MathOp::kACos>;
extern template class RDL_Item_Func_Math<RDL_MathOp::kATan>;
extern template class RDL_Item_Func_Math<RDL_MathOp::kSinh>;
extern template class RDL_Item_Func_Math<RDL_MathOp::kCosh>;
extern template class RDL_Item_Func_Math<RDL_MathOp::kTanh>;
