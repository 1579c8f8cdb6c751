// The mathematical functions in every getter width: the NULL and domain
// rules, the integer forms of ABS and SQUARE wrapping at their own width,
// rounding by the table of powers of ten and beyond it, the floating
// results that are not NULL (not-a-number, infinity), and which arguments
// are read.
#include "query/RDL_Item_Func_Numeric.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "tests/query/RDL_TestItem.h"

namespace {

using namespace ztest;  // NOLINT(google-build-using-namespace): builders in a .cpp

constexpr double kPi = 3.141592653589793;

class RdlNumericFunctions : public RDL_EngineSuite {};

TEST_F(RdlNumericFunctions, ValuesInEveryWidth) {
    const ItemRow rows[] = {
        {"SIGN(0)", Call("SIGN", {I(0)}), {1, 1, 1.0, "1", false, "1"}},
        {"SIGN(-7)", Call("SIGN", {I(-7)}), {-1, -1, -1.0, "-1", false, "-1"}},
        // Read as an integer, -0.5 is 0.
        {"SIGN(-0.5)", Call("SIGN", {R(-0.5)}), {1, 1, 1.0, "1", false, "1"}},
        {"SIGN(NULL)", Call("SIGN", {NullInt()}), {0, 0, 0.0, "0", true, "0"}},
        {"SQRT(-1)", Call("SQRT", {I(-1)}), {0, 0, 0.0, "0", true, "0"}},
        {"SQRT(0)", Call("SQRT", {I(0)}), {0, 0, 0.0, "0", false, "0"}},
        {"SQRT(10)",
         Call("SQRT", {I(10)}),
         {3, 3, std::sqrt(10.0), "3.16227766016838", false, "3.16227766016838"}},
        {"LOG(0)", Call("LOG", {I(0)}), {0, 0, 0.0, "0", true, "0"}},
        {"LOG(-1)", Call("LOG", {I(-1)}), {0, 0, 0.0, "0", true, "0"}},
        {"LOG10(0)", Call("LOG10", {I(0)}), {0, 0, 0.0, "0", true, "0"}},
        {"LOG(1)", Call("LOG", {I(1)}), {0, 0, 0.0, "0", false, "0"}},
        {"LOG10(1)", Call("LOG10", {I(1)}), {0, 0, 0.0, "0", false, "0"}},
        {"LOG10(1000)", Call("LOG10", {I(1000)}), {3, 3, 3.0, "3", false, "3"}},
        {"EXP(0)", Call("EXP", {I(0)}), {1, 1, 1.0, "1", false, "1"}},
        // Overflow is +infinity, not NULL; the integer forms saturate.
        {"EXP(1000)", Call("EXP", {I(1000)}), {kInt32Max, kInt64Max, kInf, "INF", false, "INF"}},
        {"POW(0, 2)", Call("POW", {I(0), I(2)}), {0, 0, 0.0, "0", true, "0"}},
        {"POW(2, 10)", Call("POW", {I(2), I(10)}), {1024, 1024, 1024.0, "1024", false, "1024"}},
        {"POW(-2, 3)", Call("POW", {I(-2), I(3)}), {-8, -8, -8.0, "-8", false, "-8"}},
        {"POW(NULL, 2)", Call("POW", {NullInt(), I(2)}), {0, 0, 0.0, "0", true, "0"}},
        {"POW(2, NULL)", Call("POW", {I(2), NullInt()}), {0, 0, 0.0, "0", true, "0"}},
        // Halves go up; TRUNCATE goes down, toward minus infinity.
        {"ROUND(2.5)", Call("ROUND", {R(2.5)}), {3, 3, 3.0, "3", false, "3"}},
        {"ROUND(-2.5)", Call("ROUND", {R(-2.5)}), {-2, -2, -2.0, "-2", false, "-2"}},
        {"ROUND(1234.5678, 2)",
         Call("ROUND", {R(1234.5678), I(2)}),
         {1234, 1234, 1234.57, "1234.57", false, "1234.57"}},
        {"ROUND(1234.5678, -2)",
         Call("ROUND", {R(1234.5678), I(-2)}),
         {1200, 1200, 1200.0, "1200", false, "1200"}},
        // The digit count is the low 32 bits of its 64-bit form: 2^32 + 2 is 2.
        {"ROUND(1234.5678, 4294967298)",
         Call("ROUND", {R(1234.5678), I(4294967298)}),
         {1234, 1234, 1234.57, "1234.57", false, "1234.57"}},
        {"ROUND(1.5, NULL)", Call("ROUND", {R(1.5), NullInt()}), {0, 0, 0.0, "0", true, "0"}},
        {"TRUNCATE(1.99, 1)", Call("TRUNCATE", {R(1.99), I(1)}), {1, 1, 1.9, "1.9", false, "1.9"}},
        {"TRUNCATE(-1.5)", Call("TRUNCATE", {R(-1.5)}), {-2, -2, -2.0, "-2", false, "-2"}},
        {"TRUNCATE(1250, -2)",
         Call("TRUNCATE", {I(1250), I(-2)}),
         {1200, 1200, 1200.0, "1200", false, "1200"}},
        {"CEILING(-1.5)", Call("CEILING", {R(-1.5)}), {-1, -1, -1.0, "-1", false, "-1"}},
        {"FLOOR(-1.5)", Call("FLOOR", {R(-1.5)}), {-2, -2, -2.0, "-2", false, "-2"}},
        {"RADIANS(180)",
         Call("RADIANS", {I(180)}),
         {3, 3, kPi, "3.141592653589793", false, "3.141592653589793"}},
        {"ACOS(1)", Call("ACOS", {I(1)}), {0, 0, 0.0, "0", false, "0"}},
        {"ASIN(1)",
         Call("ASIN", {I(1)}),
         {1, 1, kPi / 2, "1.570796326794897", false, "1.570796326794897"}},
        {"ATAN(1)",
         Call("ATAN", {I(1)}),
         {0, 0, kPi / 4, "0.7853981633974483", false, "0.7853981633974483"}},
        {"SIN(0)", Call("SIN", {I(0)}), {0, 0, 0.0, "0", false, "0"}},
        {"COS(0)", Call("COS", {I(0)}), {1, 1, 1.0, "1", false, "1"}},
        {"TAN(0)", Call("TAN", {I(0)}), {0, 0, 0.0, "0", false, "0"}},
        {"SINH(0)", Call("SINH", {I(0)}), {0, 0, 0.0, "0", false, "0"}},
        {"COSH(0)", Call("COSH", {I(0)}), {1, 1, 1.0, "1", false, "1"}},
        {"TANH(0)", Call("TANH", {I(0)}), {0, 0, 0.0, "0", false, "0"}},
        // ABS and SQUARE compute each width in its own arithmetic: the
        // lowest 32-bit value stays itself in 32 bits only.
        {"ABS(-2147483648)",
         Call("ABS", {I(kInt32Min)}),
         {kInt32Min, 2147483648, 2147483648.0, "2147483648", false, "2147483648"}},
        {"ABS(-9223372036854775808)",
         Call("ABS", {I(kInt64Min)}),
         {0, kInt64Min, 9223372036854775808.0, "9.223372036854776E+18", false,
          "9.223372036854776E+18"}},
        {"ABS(-2.5)", Call("ABS", {R(-2.5)}), {2, 2, 2.5, "2.5", false, "2.5"}},
        {"ABS(NULL)", Call("ABS", {NullInt()}), {0, 0, 0.0, "0", true, "0"}},
        {"SQUARE(65536)",
         Call("SQUARE", {I(65536)}),
         {0, 4294967296, 4294967296.0, "4294967296", false, "4294967296"}},
        // 3037000500^2 passes 2^63: the 64-bit form wraps, the double does not.
        {"SQUARE(3037000500)",
         Call("SQUARE", {I(3037000500)}),
         {145474192, -9223372036709301616, 3037000500.0 * 3037000500.0, "9.223372037000249E+18",
          false, "9.223372037000249E+18"}},
        // The integer forms square the argument's integer form, -1.
        {"SQUARE(-1.5)", Call("SQUARE", {R(-1.5)}), {1, 1, 2.25, "2.25", false, "2.25"}},
    };
    RunItemTable(rows, std::size(rows));
}

// Undefined results are the floating ones and never NULL; no digit count,
// however far from 0, reaches undefined arithmetic.
TEST_F(RdlNumericFunctions, FloatingResultsThatAreNotNull) {
    struct Case {
        const char* name;
        RDL_Item* item;
        bool nan;
        double approx;
    } cases[] = {
        {"ASIN(2)", Call("ASIN", {I(2)}), true, 0},
        {"ACOS(-3)", Call("ACOS", {I(-3)}), true, 0},
        {"POW(-2, 0.5)", Call("POW", {I(-2), R(0.5)}), true, 0},
        // Not-a-number lies in no domain rule's NULL range.
        {"SQRT(nan)", Call("SQRT", {R(kNaN)}), true, 0},
        {"LOG(nan)", Call("LOG", {R(kNaN)}), true, 0},
        // 10^40 is computed, not read from the table.
        {"ROUND(0.5, 40)", Call("ROUND", {R(0.5), I(40)}), false, 0.5},
        {"ROUND(123456, -33)", Call("ROUND", {I(123456), I(-33)}), false, 0.0},
        // 10^2147483648 is +infinity: floor(5 / inf + 0.5) * inf.
        {"ROUND(5, -2147483648)", Call("ROUND", {I(5), I(kInt32Min)}), true, 0},
        {"TRUNCATE(5, 2147483647)", Call("TRUNCATE", {I(5), I(kInt32Max)}), true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<RDL_Item> item(c.item);
        const double d = item->GetDouble(1);
        EXPECT_FALSE(item->IsNull());
        if (c.nan)
            EXPECT_TRUE(std::isnan(d)) << d;
        else
            EXPECT_NEAR(d, c.approx, 1e-12);
        EXPECT_EQ(item->GetLong(1), c.nan ? 0 : RDL_DoubleToLong(c.approx));  // NaN cuts to 0
    }
}

TEST_F(RdlNumericFunctions, ArgumentsAfterANullOrAZeroBaseAreNotRead) {
    RDL_TestItem* exponent = I(2);
    const std::unique_ptr<RDL_Item> pow(Call("POW", {I(0), exponent}));
    pow->GetDouble(1);
    EXPECT_TRUE(pow->IsNull());
    EXPECT_EQ(exponent->reads, 0);

    RDL_TestItem* digits = I(2);
    const std::unique_ptr<RDL_Item> round(Call("ROUND", {NullInt(), digits}));
    round->GetDouble(1);
    EXPECT_TRUE(round->IsNull());
    EXPECT_EQ(digits->reads, 0);

    // The digit count is read through its 64-bit form whatever width asks.
    RDL_TestItem* wide = I(4294967298);
    const std::unique_ptr<RDL_Item> cut(Call("TRUNCATE", {R(1.999), wide}));
    EXPECT_EQ(cut->GetDouble(1), 1.99);
}

TEST_F(RdlNumericFunctions, NullFlagFollowsEachEvaluation) {
    RDL_TestItem* x = I(-4);
    const std::unique_ptr<RDL_Item> root(Call("SQRT", {x}));
    EXPECT_EQ(root->GetDouble(1), 0.0);
    EXPECT_TRUE(root->IsNull());
    x->Int(16);
    EXPECT_EQ(root->GetDouble(2), 4.0);
    EXPECT_FALSE(root->IsNull());
    EXPECT_EQ(x->lastRecID, 2u);
}

}  // namespace
