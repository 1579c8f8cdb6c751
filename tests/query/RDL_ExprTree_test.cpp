// Hand-built expression trees evaluated in every getter width: operators
// (wrap-around, division by zero, the lowest value over -1), shifts, unary
// minus, IF and IFNULL, comparisons and logic, and NULL through each of
// them. Leaves that stand for fields are test items (RDL_TestItem.h).
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "query/RDL_Item_Func_Compare.h"
#include "tests/query/RDL_TestItem.h"
#include "tests/support/TestLocale.h"

namespace {

using namespace ztest;  // NOLINT(google-build-using-namespace): builders in a .cpp

// The operands are read again in the width asked for and the operation is done in that width, so
// one tree can give three unrelated numbers. For 9223372036854775807 + 1 the 32-bit form sees the
// low half of the operand, which is -1, and gives 0, while the 64-bit form wraps to the lowest
// value. For 1e300 * 1e300 both literals become 2147483647 in 32 bits, and the square of that is 1
// modulo 2^32; the 64-bit form reaches 1 the same way.
TEST(RdlExprTree, Arithmetic) {
    // Expected values stand in the order 32-bit, 64-bit, double, text, NULL flag, second text. The
    // columns cannot be derived from one another: '010' + 0 is 10 in 32 bits, 8 in 64 bits, where
    // the leading zero means octal, and 10.0 as a double. In the same way -7.5 % 2 cuts the
    // operand to -7 for the integers and gives -1, but -1.5 as a double.
    const Row rows[] = {
        {"1 + 2", [] { return Add(I(1), I(2)); }, {3, 3, 3.0, "3", false, "3"}},
        // Each width wraps on its own; the text is always the double's.
        {"2147483647 + 1",
         [] { return Add(I(kInt32Max), I(1)); },
         {int32_t(kInt32Min), 2147483648, 2147483648.0, "2147483648", false, "2147483648"}},
        {"-2147483648 - 1",
         [] { return Sub(I(kInt32Min), I(1)); },
         {int32_t(kInt32Max), -2147483649, -2147483649.0, "-2147483649", false, "-2147483649"}},
        {"9223372036854775807 + 1",
         [] { return Add(I(kInt64Max), I(1)); },
         {0, kInt64Min, 9223372036854775808.0, "9.223372036854776E+18", false,
          "9.223372036854776E+18"}},
        {"65536 * 65536",
         [] { return Mul(I(65536), I(65536)); },
         {0, 4294967296, 4294967296.0, "4294967296", false, "4294967296"}},
        {"7 / 2", [] { return Div(I(7), I(2)); }, {3, 3, 3.5, "3.5", false, "3.5"}},
        {"-7 / 2", [] { return Div(I(-7), I(2)); }, {-3, -3, -3.5, "-3.5", false, "-3.5"}},
        {"-7 % 2", [] { return Mod(I(-7), I(2)); }, {-1, -1, -1.0, "-1", false, "-1"}},
        {"7 % -3", [] { return Mod(I(7), I(-3)); }, {1, 1, 1.0, "1", false, "1"}},
        {"-7.5 % 2", [] { return Mod(R(-7.5), I(2)); }, {-1, -1, -1.5, "-1.5", false, "-1.5"}},
        // Division and remainder by zero are 0, not NULL.
        {"7 / 0", [] { return Div(I(7), I(0)); }, {0, 0, 0.0, "0", false, "0"}},
        {"7 % 0", [] { return Mod(I(7), I(0)); }, {0, 0, 0.0, "0", false, "0"}},
        {"7.5 / 0.0", [] { return Div(R(7.5), R(0.0)); }, {0, 0, 0.0, "0", false, "0"}},
        {"7.5 / -0.0", [] { return Div(R(7.5), R(-0.0)); }, {0, 0, 0.0, "0", false, "0"}},
        {"7.5 % 0.0", [] { return Mod(R(7.5), R(0.0)); }, {0, 0, 0.0, "0", false, "0"}},
        // The lowest value over -1 is itself (no trap), its remainder 0.
        {"-2147483648 / -1",
         [] { return Div(I(kInt32Min), I(-1)); },
         {int32_t(kInt32Min), 2147483648, 2147483648.0, "2147483648", false, "2147483648"}},
        {"-2147483648 % -1",
         [] { return Mod(I(kInt32Min), I(-1)); },
         {0, 0, -0.0, "-0", false, "-0"}},
        {"-9223372036854775808 / -1",
         [] { return Div(I(kInt64Min), I(-1)); },
         {0, kInt64Min, 9223372036854775808.0, "9.223372036854776E+18", false,
          "9.223372036854776E+18"}},
        {"-9223372036854775808 % -1",
         [] { return Mod(I(kInt64Min), I(-1)); },
         {0, 0, -0.0, "-0", false, "-0"}},
        // Literal operands convert by their own getters.
        {"2.9 + 0", [] { return Add(N(2.9), N(0)); }, {2, 2, 2.9, "2.9", false, "2.9"}},
        {"'010' + 0", [] { return Add(S("010"), N(0)); }, {10, 8, 10.0, "10", false, "10"}},
        // A literal reads as a double in decimal only: hexadecimal, inf and
        // nan are no numbers there (the 64-bit reading keeps its prefixes).
        {"'0x1F' + 0", [] { return Add(S("0x1F"), N(0)); }, {0, 31, 0.0, "0", false, "0"}},
        {"'nan' + 0", [] { return Add(S("nan"), N(0)); }, {0, 0, 0.0, "0", false, "0"}},
        {"'-infinity' * 1", [] { return Mul(S("-infinity"), N(1)); }, {0, 0, 0.0, "0", false, "0"}},
        {"'0x1p4' + 0", [] { return Add(S("0x1p4"), N(0)); }, {0, 1, 0.0, "0", false, "0"}},
        {"'-2.5e1x' + 0",
         [] { return Add(S("-2.5e1x"), N(0)); },
         {-2, -2, -25.0, "-25", false, "-25"}},
        {"'abc' * 2", [] { return Mul(S("abc"), N(2)); }, {0, 0, 0.0, "0", false, "0"}},
        // A huge literal saturates in the integer widths, then wraps.
        {"1e300 * 1e300",
         [] { return Mul(N(1e300), N(1e300)); },
         {1, 1, std::numeric_limits<double>::infinity(), "INF", false, "INF"}},
        // NULL gives 0 and the text of 0, with the NULL flag.
        {"NULL + 1", [] { return Add(NullInt(), I(1)); }, {0, 0, 0.0, "0", true, "0"}},
        {"1 + missing", [] { return Add(I(1), nullptr); }, {0, 0, 0.0, "0", true, "0"}},
    };
    RunTable(rows, std::size(rows));
}

// Shifts take their double and text from the 64-bit result, unlike the arithmetic operators. That
// is why 1 << -1 prints all the digits of -9223372036854775808, where a sum of that size prints in
// exponent form.
TEST(RdlExprTree, ShiftsAndNegation) {
    // A count of 33 is 1 in 32 bits and stays 33 in 64 bits, giving 2 and 8589934592; a count of
    // -1 becomes 31 and 63. For -(1e300) the sign is changed before the cut to an integer:
    // negating an already saturated 2147483647 would give -2147483647, not the lowest value
    // expected here.
    const Row rows[] = {
        // The count is taken modulo the width.
        {"1 << 33",
         [] { return Shl(I(1), I(33)); },
         {2, 8589934592, 8589934592.0, "8589934592", false, "8589934592"}},
        {"1 << -1",
         [] { return Shl(I(1), I(-1)); },
         {int32_t(kInt32Min), kInt64Min, -9223372036854775808.0, "-9223372036854775808", false,
          "-9223372036854775808"}},
        {"-8 >> 1", [] { return Shr(I(-8), I(1)); }, {-4, -4, -4.0, "-4", false, "-4"}},
        {"-1 >> 65", [] { return Shr(I(-1), I(65)); }, {-1, -1, -1.0, "-1", false, "-1"}},
        {"x << NULL", [] { return Shl(I(1), NullInt()); }, {0, 0, 0.0, "0", true, "0"}},
        // Negation never gives -0; its integer forms cut toward zero.
        {"-(0)", [] { return Neg(I(0)); }, {0, 0, 0.0, "0", false, "0"}},
        {"-(2.7)", [] { return Neg(R(2.7)); }, {-2, -2, -2.7, "-2.7", false, "-2.7"}},
        {"-(-2.5)", [] { return Neg(N(-2.5)); }, {2, 2, 2.5, "2.5", false, "2.5"}},
        {"- - 3", [] { return Neg(Neg(I(3))); }, {3, 3, 3.0, "3", false, "3"}},
        {"-NULL", [] { return Neg(NullInt()); }, {0, 0, 0.0, "0", true, "0"}},
        // Out-of-range and NaN doubles saturate in the integer forms.
        {"-(1e300)",
         [] { return Neg(N(1e300)); },
         {int32_t(kInt32Min), kInt64Min, -1e300, "-1E+300", false, "-1E+300"}},
    };
    RunTable(rows, std::size(rows));
    const std::unique_ptr<RDL_Item> zero(Neg(I(0)));
    // 0.0 and -0.0 compare equal, so only the sign bit can show that the negated zero came out
    // positive.
    EXPECT_FALSE(std::signbit(zero->GetDouble(0)));
    // NaN equals nothing, itself included, so it is tested apart from the table with isnan. The
    // integer forms turn it into 0.
    const std::unique_ptr<RDL_Item> nan(Neg(R(kNaN)));
    EXPECT_EQ(nan->GetLong(0), 0);
    EXPECT_EQ(nan->GetLLong(0), 0);
    EXPECT_TRUE(std::isnan(nan->GetDouble(0)));
    // NaN is a value, not a missing one, so the NULL flag stays clear.
    EXPECT_FALSE(nan->IsNull());
}

// A NULL condition makes the whole IF NULL instead of choosing the last argument, and a missing
// condition counts as NULL. A NULL result here has empty text and no second text, whereas NULL
// arithmetic still gives "0" for both. IFNULL looks only at the flag: 'x' reads as 0 in the number
// widths but is not NULL, so 7 is not used.
TEST(RdlExprTree, Conditionals) {
    const Row rows[] = {
        {"IF(NULL, 1, 2)",
         [] { return If(NullInt(), N(1), N(2)); },
         {0, 0, 0.0, "", true, nullptr}},
        {"IF(0, 1, 2)", [] { return If(I(0), N(1), N(2)); }, {2, 2, 2.0, "2", false, "2"}},
        {"IF(5, 1, 2)", [] { return If(I(5), N(1), N(2)); }, {1, 1, 1.0, "1", false, "1"}},
        {"IF(1, 1, NULL)", [] { return If(N(1), N(1), NullInt()); }, {1, 1, 1.0, "1", false, "1"}},
        {"IF(0, 1, NULL)",
         [] { return If(N(0), N(1), NullInt()); },
         {0, 0, 0.0, "", true, nullptr}},
        // The condition is read as an integer: 0.5 is false.
        {"IF(0.5, 1, 2)", [] { return If(N(0.5), N(1), N(2)); }, {2, 2, 2.0, "2", false, "2"}},
        {"IF(c, 'ab', 'abcdef')",
         [] { return If(I(0), S("ab"), S("abcdef")); },
         {0, 0, 0.0, "abcdef", false, "abcdef"}},
        {"IF(missing, 1, 2)",
         [] { return If(nullptr, N(1), N(2)); },
         {0, 0, 0.0, "", true, nullptr}},
        {"IFNULL(NULL, 7)", [] { return IfNull(NullInt(), N(7)); }, {7, 7, 7.0, "7", false, "7"}},
        {"IFNULL(3, 7)", [] { return IfNull(N(3), N(7)); }, {3, 3, 3.0, "3", false, "3"}},
        {"IFNULL(NULL, NULL)",
         [] { return IfNull(NullInt(), NullInt()); },
         {0, 0, 0.0, "", true, nullptr}},
        {"IFNULL('x', 7)", [] { return IfNull(S("x"), N(7)); }, {0, 0, 0.0, "x", false, "x"}},
    };
    RunTable(rows, std::size(rows));
}

// A comparison with NULL gives 0 and sets the NULL flag, and NOT passes that flag on, but IS NULL
// and IS NOT NULL turn it into a plain 1 or 0. With no operands AND is 1 and OR is 0, the values
// that leave a longer chain unchanged.
TEST(RdlExprTree, ComparisonsAndLogic) {
    // NOT tests the operand as a double, so 0.0000001 counts as true and gives 0, and so does NaN.
    // IF cuts its condition to an integer first, so the same small number would count as false
    // there.
    const Row rows[] = {
        {"1 = 1", [] { return Cmp(I(1), kRDL_CompareEqual, I(1)); }, {1, 1, 1.0, "1", false, "1"}},
        {"-1 < 0", [] { return Cmp(I(-1), kRDL_CompareLess, I(0)); }, {1, 1, 1.0, "1", false, "1"}},
        {"2.5 > 3",
         [] { return Cmp(N(2.5), kRDL_CompareGreater, I(3)); },
         {0, 0, 0.0, "0", false, "0"}},
        {"NULL = 1",
         [] { return Cmp(NullInt(), kRDL_CompareEqual, I(1)); },
         {0, 0, 0.0, "0", true, "0"}},
        {"a + b = c",
         [] { return Cmp(Add(I(1), I(2)), kRDL_CompareEqual, I(3)); },
         {1, 1, 1.0, "1", false, "1"}},
        // IF's undecided type makes this a floating comparison of 0 with 0.
        {"IF(c, 'x', 'y') = 'x'",
         [] { return Cmp(If(I(0), S("x"), S("y")), kRDL_CompareEqual, S("x")); },
         {1, 1, 1.0, "1", false, "1"}},
        {"NOT NULL", [] { return Not(NullInt()); }, {0, 0, 0.0, "0", true, "0"}},
        {"NOT 0", [] { return Not(I(0)); }, {1, 1, 1.0, "1", false, "1"}},
        {"NOT 2.5", [] { return Not(N(2.5)); }, {0, 0, 0.0, "0", false, "0"}},
        {"NOT 0.0000001", [] { return Not(N(0.0000001)); }, {0, 0, 0.0, "0", false, "0"}},
        {"NOT NaN", [] { return Not(R(kNaN)); }, {0, 0, 0.0, "0", false, "0"}},
        {"NULL IS NULL", [] { return IsNull(NullInt()); }, {1, 1, 1.0, "1", false, "1"}},
        {"3 IS NULL", [] { return IsNull(I(3)); }, {0, 0, 0.0, "0", false, "0"}},
        {"NULL IS NOT NULL", [] { return IsNotNull(NullInt()); }, {0, 0, 0.0, "0", false, "0"}},
        {"3 IS NOT NULL", [] { return IsNotNull(I(3)); }, {1, 1, 1.0, "1", false, "1"}},
        // AND and OR never report NULL: a NULL operand counts as false.
        {"x > 1 AND y > 2 (x NULL)",
         [] {
             // The first comparison is NULL and counts as 0, which settles the AND although 3 > 2
             // holds; its NULL flag must not show through in the result.
             return And(
                 {Cmp(NullInt(), kRDL_CompareGreater, I(1)), Cmp(I(3), kRDL_CompareGreater, I(2))});
         },
         {0, 0, 0.0, "0", false, "0"}},
        {"x > 1 OR y > 2 (x NULL, y 3)",
         [] {
             // The NULL comparison counts as 0 without ending the OR, so 3 > 2 is still reached
             // and decides the result.
             return Or(
                 {Cmp(NullInt(), kRDL_CompareGreater, I(1)), Cmp(I(3), kRDL_CompareGreater, I(2))});
         },
         {1, 1, 1.0, "1", false, "1"}},
        {"NULL AND NULL",
         [] {
             return And({NullInt(), NullInt()});
         },
         {0, 0, 0.0, "0", false, "0"}},
        {"1 AND 2 AND 3",
         [] {
             // The result is the truth value 1, not the value of the last operand, 3.
             return And({I(1), I(2), I(3)});
         },
         {1, 1, 1.0, "1", false, "1"}},
        {"0 OR 0",
         [] {
             return Or({I(0), I(0)});
         },
         {0, 0, 0.0, "0", false, "0"}},
        {"AND of nothing", [] { return And({}); }, {1, 1, 1.0, "1", false, "1"}},
        {"OR of nothing", [] { return Or({}); }, {0, 0, 0.0, "0", false, "0"}},
    };
    RunTable(rows, std::size(rows));
}

// The left operand is read first, and a NULL there settles the result, so the right one is left
// alone. IFNULL works the other way round: a NULL on the left is the one case where it needs the
// right operand. The read counters of the test items make this visible.
TEST(RdlExprTree, NullLeftOperandLeavesTheRightOneUnread) {
    using Maker = std::function<RDL_Item*(RDL_Item*, RDL_Item*)>;
    const struct {
        const char* name;
        Maker make;
    } binaries[] = {
        {"+", Add},  {"-", Sub},  {"*", Mul},         {"/", Div}, {"%", Mod},
        {"<<", Shl}, {">>", Shr}, {"IFNULL", IfNull},  // the replacement is read only for a NULL
                                                       // value
    };
    for (const auto& b : binaries) {
        for (const bool leftNull : {true, false}) {
            SCOPED_TRACE(std::string(b.name) + (leftNull ? " NULL left" : " NULL right"));
            // The raw pointers are kept for their counters and are not deleted here; only the root
            // goes into a unique_ptr. Both values are nonzero, so division by zero plays no part
            // in the result.
            RDL_TestItem* left = leftNull ? NullInt() : I(6);
            RDL_TestItem* right = leftNull ? I(3) : NullInt();
            const std::unique_ptr<RDL_Item> item(b.make(left, right));
            for (int width = 0; width < 3; ++width) {
                // The counter starts from 0 for each width, so the checks below count the reads of
                // one getter call and not a running total.
                right->reads = 0;
                if (width == 0) item->GetLong(4);
                if (width == 1) item->GetLLong(4);
                if (width == 2) item->GetDouble(4);
                if (std::string(b.name) == "IFNULL") {
                    // Neither arrangement is NULL: a NULL on the left is replaced by 3, and with 6
                    // on the left the NULL replacement is not looked at.
                    EXPECT_EQ(item->IsNull(), false);
                    EXPECT_EQ(right->reads, leftNull ? 1 : 0);
                } else {
                    EXPECT_TRUE(item->IsNull());
                    // Exactly one read is expected when the left operand has a value; a second one
                    // would mean the operand is evaluated twice for one result.
                    EXPECT_EQ(right->reads, leftNull ? 0 : 1);
                }
            }
            // The record number given to the root has to reach the operand unchanged, even when
            // that operand is NULL.
            EXPECT_EQ(left->lastRecID, 4u);
        }
    }
}

TEST(RdlExprTree, OnlyTheChosenArgumentIsRead) {
    RDL_TestItem* a = I(10);
    RDL_TestItem* b = I(20);
    const std::unique_ptr<RDL_Item> chooseA(If(I(1), a, b));
    EXPECT_EQ(chooseA->GetLong(0), 10);
    EXPECT_EQ(StringOf(*chooseA, 0), "10");
    // The caller owns the returned object, so it is deleted at once; the call is made only for the
    // read it causes.
    delete chooseA->GetStringObject(0, 5);
    // One read for each of the three calls above: the number, the text and the text object. IF
    // does not evaluate the chosen argument beforehand to learn whether it is NULL.
    EXPECT_EQ(a->reads, 3);
    EXPECT_EQ(b->reads, 0);

    RDL_TestItem* seven = I(7);
    const std::unique_ptr<RDL_Item> ifNull(IfNull(I(3), seven));
    EXPECT_EQ(ifNull->GetDouble(0), 3.0);
    EXPECT_EQ(seven->reads, 0);

    // AND stops at the first false operand, OR at the first true one.
    RDL_TestItem* late = I(1);
    // The 0 in the middle ends the AND before the last operand is reached.
    const std::unique_ptr<RDL_Item> conj(And({I(1), I(0), late}));
    EXPECT_EQ(conj->GetLong(0), 0);
    RDL_TestItem* late2 = I(0);
    const std::unique_ptr<RDL_Item> disj(Or({I(0), I(2), late2}));
    // The operand that ends the OR is 2, yet the result is 1.
    EXPECT_EQ(disj->GetLong(0), 1);
    EXPECT_EQ(late->reads + late2->reads, 0);
}

// A condition whose low 32 bits are 0 but which is not 0: IF follows the
// width it is asked in.
TEST(RdlExprTree, IfConditionFollowsTheAskedWidth) {
    // The shift is done on an int64_t because shifting a plain int by 32 is undefined. Read in 32
    // bits the condition is 0 and the last argument is chosen; read in 64 bits it is nonzero and
    // the middle one is chosen.
    const std::unique_ptr<RDL_Item> item(If(I(int64_t{1} << 32), N(1), N(2)));
    EXPECT_EQ(item->GetLong(0), 2);
    EXPECT_EQ(item->GetLLong(0), 1);
    // The double and both text forms test the condition in 64 bits, so they agree with GetLLong
    // and not with GetLong.
    EXPECT_EQ(item->GetDouble(0), 1.0);
    EXPECT_EQ(StringOf(*item, 0), "1");
    const std::unique_ptr<KRN_String> object(item->GetStringObject(0, 10));
    ASSERT_NE(object, nullptr);
    EXPECT_STREQ(object->CStr(), "1");
}

TEST(RdlExprTree, IfNullStringWritesTheReplacementIntoTheSameBuffer) {
    const std::unique_ptr<RDL_Item> item(IfNull(NullInt(), S("seven")));
    char buffer[16];
    // The buffer is filled with a nonzero byte so that the terminator checked below can only come
    // from the call.
    std::memset(buffer, 'x', sizeof buffer);
    // The size of 4 includes the terminator, so "seven" is cut to three characters. The returned
    // pointer stands on the terminator, not past it.
    const char* end = item->GetString(0, buffer, 4);
    // The cast gives both ends of the range the same type, which the iterator constructor of
    // std::string requires.
    EXPECT_EQ(std::string(static_cast<const char*>(buffer), end), "sev");
    EXPECT_EQ(*end, '\0');
    EXPECT_FALSE(item->IsNull());
}

// The length is the greatest of all arguments, whichever one a record would choose: IF(1, 'ab',
// 'abcdef') yields 'ab' but needs room for 6. One argument of varying length is enough to make the
// whole item vary, as IFNULL(text, 'abc') shows with its length of 8.
TEST(RdlExprTree, ConditionalLengths) {
    struct Case {
        const char* name;
        std::function<RDL_Item*()> build;
        RDL_LengthMode mode;
        uint32_t length;
    } cases[] = {
        {"IF(1, 'ab', 'abcdef')", [] { return If(N(1), S("ab"), S("abcdef")); }, kRDL_LengthFixed,
         6},
        // The condition's own length counts too.
        {"IF(c, 'ab', 'abcdef'), c of length 11", [] { return If(I(1), S("ab"), S("abcdef")); },
         kRDL_LengthFixed, 11},
        {"IFNULL(text, 'abc')", [] { return IfNull(TV("abcdefgh"), S("abc")); }, kRDL_LengthVaries,
         8},
        {"IFNULL('a', 'abcd')", [] { return IfNull(S("a"), S("abcd")); }, kRDL_LengthFixed, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<RDL_Item> item(c.build());
        // The mode is settled by TextLength, so the order of these three checks matters: asked
        // earlier, the item still answers undecided.
        EXPECT_EQ(item->GetLengthMode(), kRDL_LengthUndecided);
        EXPECT_EQ(item->TextLength(3), c.length);
        EXPECT_EQ(item->GetLengthMode(), c.mode);
    }
}

TEST(RdlExprTree, ChangesAndFieldsComeFromTheArguments) {
    // Only the addresses are compared; the fields are never touched.
    int a = 0, b = 0, other = 0;
    const auto* fieldA = reinterpret_cast<const KRN_BaseField*>(&a);
    const auto* fieldB = reinterpret_cast<const KRN_BaseField*>(&b);
    const auto* fieldOther = reinterpret_cast<const KRN_BaseField*>(&other);
    RDL_TestItem* right = I(2)->Reads(fieldB);
    const std::unique_ptr<RDL_Item> sum(Add(I(1)->Reads(fieldA), right));
    EXPECT_TRUE(sum->UsesField(fieldA));
    EXPECT_TRUE(sum->UsesField(fieldB));
    EXPECT_FALSE(sum->UsesField(fieldOther));
    EXPECT_FALSE(sum->IsChanged());
    // The sum has already answered that it is unchanged, so a remembered answer would fail here;
    // it has to ask its operands again.
    right->Changed();
    EXPECT_TRUE(sum->IsChanged());

    // The change sits in the condition of the IF and the field under the negation, so both answers
    // must come up through two levels and from different sides of the comparison.
    const std::unique_ptr<RDL_Item> deep(
        Cmp(If(I(1)->Changed(), N(1), N(2)), kRDL_CompareEqual, Neg(I(0)->Reads(fieldA))));
    EXPECT_TRUE(deep->IsChanged());
    EXPECT_TRUE(deep->UsesField(fieldA));
    EXPECT_FALSE(deep->UsesField(fieldB));
    // Literals and the empty item read nothing and never change.
    const std::unique_ptr<RDL_Item> literals(And({N(1), S("x"), nullptr}));
    EXPECT_FALSE(literals->IsChanged());
    EXPECT_FALSE(literals->UsesField(fieldA));
}

// Literals and every number text are the "C" locale's, whatever locale the
// host process runs in.
TEST(RdlExprTree, NumberTextIgnoresTheProcessLocale) {
    ZENDORA_REQUIRE_LOCALE("de_DE.UTF-8");
    // The locale belongs to the whole process, so it must be put back for later tests. The guard
    // is made before the switch, and its destructor also runs when an ASSERT leaves the test
    // early.
    struct LocaleGuard {
        // The name is copied because a later setlocale call may overwrite the string it returned.
        std::string saved = std::setlocale(LC_ALL, nullptr);
        ~LocaleGuard() { std::setlocale(LC_ALL, saved.c_str()); }
    } guard;
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    char probe[16];
    // The "%g" format follows the process locale, so a comma here proves that the switch has an
    // effect; without it the checks below would pass for the wrong reason.
    std::snprintf(probe, sizeof probe, "%g", 2.5);
    ASSERT_STREQ(probe, "2,5");  // the process locale is in force

    const std::unique_ptr<RDL_Item> literal(N(2.5));
    EXPECT_EQ(StringOf(*literal, 0), "2.5");
    const std::unique_ptr<RDL_Item> quotient(Div(I(10), I(4)));
    EXPECT_EQ(StringOf(*quotient, 0), "2.5");
    const std::unique_ptr<RDL_Item> negated(Neg(N(2.7)));
    EXPECT_EQ(StringOf(*negated, 0), "-2.7");
    const std::unique_ptr<RDL_Item> text(S("12.5"));
    // The reading direction is tested too: a parser that follows the locale would stop at the dot
    // and give 12.
    EXPECT_EQ(text->GetDouble(0), 12.5);
    const std::unique_ptr<RDL_Item> echo(new RDL_TestEcho(S("0.25")));
    // Stopping at the dot would give 0 here.
    EXPECT_EQ(echo->GetDouble(0), 0.25);
}

}  // namespace
