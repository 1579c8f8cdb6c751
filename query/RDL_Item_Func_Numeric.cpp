// Unary minus, the bit shifts and the mathematical functions.
#include "query/RDL_Item_Func_Numeric.h"

#include <cmath>
#include <iterator>
#include <type_traits>

#include "tables/KRN_Engine.h"

namespace {

// v shifted by the count's low 5 or 6 bits (the width's): the left shift on
// the unsigned bits, the right shift copying the sign bit in.
template <class T, bool Left>
T Shift(T v, T count) {
    using U = std::make_unsigned_t<T>;
    // The mask keeps n below the width, since C++ leaves a shift by the full width or more
    // undefined. A count of 32 therefore leaves a 32-bit value unchanged.
    const unsigned n = static_cast<unsigned>(static_cast<U>(count) & (sizeof(T) * 8 - 1));
    if constexpr (Left) return static_cast<T>(static_cast<U>(v) << n);
    return static_cast<T>(v >> n);
}

// |v| and v * v in the width of T; integers wrap on their unsigned bits.
template <RDL_WidthOp Op, class T>
T Compute(T v) {
    // The branch has to be dropped at compile time: make_unsigned_t does not exist for double, so
    // a plain if would not compile.
    if constexpr (std::is_floating_point_v<T>) {
        if constexpr (Op == RDL_WidthOp::kAbs) return std::fabs(v);
        return v * v;
    } else {
        using U = std::make_unsigned_t<T>;
        const U bits = static_cast<U>(v);
        // For a 32-bit -5 the bits are 4294967291, and 0 minus them is 5. Negating v itself would
        // overflow the signed type at the lowest value.
        if constexpr (Op == RDL_WidthOp::kAbs) return v < 0 ? static_cast<T>(U{0} - bits) : v;
        // The width decides the result: 65536 squared is 0 in 32 bits and 4294967296 in 64.
        return static_cast<T>(bits * bits);
    }
}

// The angle whose sine is x, taken from the point (sqrt(1 - x * x), x) on the unit circle. At x =
// 1 the root is 0 and atan2 still gives pi / 2, where a quotient would divide by zero. For x
// beyond 1 in size the root is not-a-number and carries through to the result.
double ArcSine(double x) {
    return std::atan2(x, std::sqrt(1.0 - x * x));
}

// Where a one-argument function is NULL: nowhere, below 0, or at 0 and
// below.
enum class Domain : uint8_t { kAll, kNotNegative, kPositive };

// Pairs a function with the domain that GetDouble tests before it calls value. The lambdas in the
// table capture nothing, which is what lets them convert to plain function pointers.
struct MathRow {
    double (*value)(double x);
    Domain domain;
};

// In the order of RDL_MathOp.
constexpr MathRow kMathRows[] = {
    {[](double x) { return std::sqrt(x); }, Domain::kNotNegative},
    {[](double x) { return std::ceil(x); }, Domain::kAll},
    {[](double x) { return std::floor(x); }, Domain::kAll},
    {[](double x) { return std::exp(x); }, Domain::kAll},
    {[](double x) { return std::log(x); }, Domain::kPositive},
    {[](double x) { return std::log10(x); }, Domain::kPositive},
    // Divided first, then multiplied.
    {[](double x) { return x / 180.0 * kRDL_Pi; }, Domain::kAll},
    {[](double x) { return std::sin(x); }, Domain::kAll},
    {[](double x) { return std::cos(x); }, Domain::kAll},
    {[](double x) { return std::tan(x); }, Domain::kAll},
    {[](double x) { return ArcSine(x); }, Domain::kAll},
    {[](double x) { return kRDL_Pi * 0.5 - ArcSine(x); }, Domain::kAll},
    {[](double x) { return std::atan(x); }, Domain::kAll},
    {[](double x) { return std::sinh(x); }, Domain::kAll},
    {[](double x) { return std::cosh(x); }, Domain::kAll},
    {[](double x) { return std::tanh(x); }, Domain::kAll},
};
// This catches a missing or extra row, not two swapped ones, which would compile and compute each
// other's function. It also counts on kTanh staying the last enumerator.
static_assert(std::size(kMathRows) == static_cast<size_t>(RDL_MathOp::kTanh) + 1);

// NaN lies in every domain: its value is the function's, not-a-number.
bool InDomain(Domain domain, double x) {
    // The tests are negated because every ordered comparison with NaN is false; x >= 0.0 would
    // turn NaN into NULL. -0.0 passes this test and fails the next one, as 0.0 does.
    if (domain == Domain::kNotNegative) return !(x < 0.0);
    if (domain == Domain::kPositive) return !(x <= 0.0);
    return true;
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

// The member templates are defined in this file alone and the header declares these instances
// extern, so a use elsewhere links against the code produced here.
template class RDL_Item_Func_Shift<true>;
template class RDL_Item_Func_Shift<false>;

template <RDL_WidthOp Op>
template <class T>
T RDL_Item_Func_EveryWidth<Op>::Evaluate(uint32_t recID) {
    T value;
    if (!ReadArg(0, recID, value)) return T{0};
    // T follows from the type of value, so the getter that was called picks integer or floating
    // arithmetic.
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
    // -0.0 compares equal too. The flag is set by hand, because the argument itself was not NULL;
    // POW(0, 0) is thus NULL, where std::pow would give 1.
    if (x == 0.0) {
        mIsNull = true;
        return 0.0;
    }
    double y;
    if (!ReadArg(1, recID, y)) return 0.0;
    // For x = 8 and y = 2, log2 gives 3 and 2^6 is 64. A negative x has no real logarithm and goes
    // to std::pow, which gives -8 for (-2, 3) and not-a-number for (-2, 0.5).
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
        // Keeps the low 32 bits, so a count of 4294967298 acts as 2.
        digits = static_cast<int32_t>(wide);
    }
    // |digits| in unsigned: the lowest 32-bit value has no positive twin.
    const uint32_t bits = static_cast<uint32_t>(digits);
    // For digits = -2 the bits are 4294967294, and 0 minus them is 2.
    const uint32_t magnitude = digits < 0 ? 0u - bits : bits;
    const double p = magnitude < kPowersOfTenCount
                         ? KRN_PowersOfTen[magnitude]
                         : std::exp2(static_cast<double>(magnitude) * std::log2(10.0));
    const double half = mTruncate != 0 ? 0.0 : 0.5;
    // With x = 1.25 and one digit, ROUND takes floor(12.5 + 0.5) = 13 and gives 1.3, while
    // TRUNCATE takes floor(12.5) = 12 and gives 1.2.
    if (digits >= 0) return std::floor(x * p + half) / p;
    // For 1250 and -2 digits, ROUND gives floor(12.5 + 0.5) * 100 = 1300 and TRUNCATE 1200.
    // Dividing by 100 avoids a factor of 0.01, which no double holds exactly.
    return std::floor(x / p + half) * p;
}

template <RDL_MathOp Op>
double RDL_Item_Func_Math<Op>::GetDouble(uint32_t recID) {
    double x;
    if (!ReadArg(0, recID, x)) return 0.0;
    // The enumerator is the row number, so RDL_MathOp and the table must change together.
    const MathRow& row = kMathRows[static_cast<size_t>(Op)];
    if (InDomain(row.domain, x)) return row.value(x);
    mIsNull = true;
    return 0.0;
}

// A new operation needs a line here and its extern twin in the header, besides its enumerator and
// table row.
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
