// The function table: every name's hash against the figures the language
// fixes, lookup by hash confirmed by the name's text, the class, result type
// and argument counts of every entry, the members the table sets, argument
// ownership on every refusal, and one table that evaluates every built name.
#include "query/RDL_MakeFunctionItem.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <typeindex>
#include <typeinfo>

#include "kernel/KRN_Exception.h"
#include "query/RDL_ExprParser.h"
#include "query/RDL_Item_Func_DateText.h"
#include "query/RDL_Item_Func_DateTime.h"
#include "query/RDL_Item_Func_Encode.h"
#include "query/RDL_Item_Func_Measure.h"
#include "query/RDL_Item_Func_Period.h"
#include "query/RDL_Item_Func_SubStr.h"
#include "query/RDL_Item_Func_Text.h"
#include "query/RDL_NameHash.h"
#include "tests/query/RDL_FieldTable.h"
#include "tests/query/RDL_TestItem.h"

namespace {

using namespace ztest;  // NOLINT(google-build-using-namespace): builders in a .cpp

// The tests here pin down the function table from the stored hash to the evaluated result. Find
// looks a name up as the parser's text would spell it and returns the table's own row, so the
// tests compare row addresses. The middle tests pass such a row and an argument list to
// RDL_BuildFunctionItem, which empties the list and either returns an item owning the arguments or
// throws after deleting them. The last test goes through RDL_ExprParser over the fixture's fields,
// with the engine initialised for the whole suite and the date settings applied before each parse.
const RDL_FunctionRow* Find(const char* name) {
    return RDL_FindFunction(name, static_cast<uint32_t>(std::strlen(name)));
}

// The figures are written out and not computed, so a change to the hash function or to a stored
// hash shows up even if the two still agree with each other. IF, for example, is 255 * 73 + 254 *
// 70 = 18615 + 17780 = 36395.
TEST(RdlFunctionTable, EveryNameHashesToItsFigure) {
    const std::map<std::string, int32_t> figures = {
        {"IF", 36395},          {"IFNULL", 115625},      {"ABS", 54338},
        {"SIGN", 77326},        {"SQRT", 83653},         {"SQUARE", 117456},
        {"POW", 62477},         {"CEILING", 127734},     {"FLOOR", 97631},
        {"ROUND", 99205},       {"TRUNCATE", 154504},    {"LOG", 57409},
        {"LOG10", 81805},       {"EXP", 60187},          {"RADIANS", 129502},
        {"SIN", 59441},         {"COS", 58150},          {"TAN", 57664},
        {"ASIN", 75782},        {"ACOS", 74496},         {"ATAN", 74012},
        {"SINH", 77585},        {"COSH", 76294},         {"TANH", 75808},
        {"UPPER", 100205},      {"LOWER", 99427},        {"LEFT", 75784},
        {"RIGHT", 96643},       {"SUBSTR", 121953},      {"HEAD", 69467},
        {"TAIL", 75551},        {"LPAD", 73281},         {"RPAD", 74811},
        {"CONCAT", 111084},     {"REPLACE", 128074},     {"INSERT", 118396},
        {"LTRIM", 99185},       {"RTRIM", 100715},       {"TRIM", 80121},
        {"SPACE", 92133},       {"REPEAT", 113379},      {"REVERSE", 136095},
        {"LENGTH", 113616},     {"LOCATE", 111111},      {"STRSPN", 123743},
        {"STRCSPN", 140386},    {"DAYOFWEEK", 168413},   {"WEEKDAY", 131547},
        {"DAYOFMONTH", 190570}, {"DAYOFYEAR", 169650},   {"MONTH", 98675},
        {"YEAR", 77330},        {"HOUR", 80595},         {"MINUTE", 117665},
        {"SECOND", 112128},     {"QUARTER", 138106},     {"WEEK", 76068},
        {"PERIOD_ADD", 187196}, {"PERIOD_DIFF", 206817}, {"TO_DAYS", 141889},
        {"FROM_DAYS", 177672},  {"SEC_TO_TIME", 218781}, {"TIME_TO_SEC", 218797},
        {"ENCODE", 108584},     {"DECODE", 106043},
    };
    // With 65 rows, 65 distinct figures and each row checked below, no name can be missing on
    // either side. A name listed twice in the table fails too, since a lookup returns one address
    // and the other row's differs.
    ASSERT_EQ(RDL_FunctionRows().size(), 65u);
    // A map drops a repeated key silently, so a name typed twice above comes out here as a count
    // below 65.
    ASSERT_EQ(figures.size(), 65u);
    for (const RDL_FunctionRow& row : RDL_FunctionRows()) {
        SCOPED_TRACE(row.name);
        // This has to stop the test, because at() below throws for a name that has no figure.
        ASSERT_EQ(figures.count(row.name), 1u);
        // The stored hash and the computed one are checked apart, so a failure tells which of the
        // two moved.
        EXPECT_EQ(row.hash, figures.at(row.name));
        EXPECT_EQ(RDL_NameHash(row.name), figures.at(row.name));
        // Comparing addresses proves that the row can be reached by its own name and is not hidden
        // behind another row that matches first.
        EXPECT_EQ(Find(row.name), &row);
    }
}

// The hash is a weighted sum: the first byte counts 255 times, the second 254 times, and so on
// down by one. ABS gives 255 * 65 + 254 * 66 + 253 * 83 = 54338.
TEST(RdlFunctionTable, NameHash) {
    // With no bytes nothing is added, so the empty name hashes to 0, a figure that belongs to no
    // entry.
    EXPECT_EQ(RDL_NameHash(""), 0);
    EXPECT_EQ(RDL_NameHash("A"), 255 * 65);
    // A byte of 128 or more counts negative: 0xC4 is -60.
    EXPECT_EQ(RDL_NameHash("\xC4"), 255 * -60);
    // The sum is 16575 - 15240 = 1335. Read as unsigned, the second byte would count 196 and give
    // a different hash.
    EXPECT_EQ(RDL_NameHash("A\xC4"), 255 * 65 + 254 * -60);
    // Past 255 bytes the weights are negative; the sum wraps in 32 bits.
    const std::string longName(100000, 'Z');
    // The exact sum is about -4.5 * 10^11, far outside 32 bits, so it is gathered in 64. The index
    // is signed so that 255 - i can pass zero: the 256th byte has weight 0, and the ones after it
    // count negative.
    int64_t sum = 0;
    for (int64_t i = 0; i < 100000; ++i) sum += (255 - i) * 'Z';
    // Going through uint32_t keeps the sum modulo 2^32, which is what 32-bit wrapping addition
    // leaves.
    EXPECT_EQ(RDL_NameHash(longName.c_str()), static_cast<int32_t>(static_cast<uint32_t>(sum)));
}

// A name is found without regard to case, and a hash hit counts only when
// the text is the name. This departs from the rule of recognising by the
// hash alone, under which HEX (hash 58150, that of COS) would build a
// cosine: here HEX is no function at all.
TEST(RdlFunctionTable, LookupConfirmsTheHashByTheText) {
    const RDL_FunctionRow* abs = Find("ABS");
    // The comparisons below use this address, and with a null here the checks for unknown names
    // would prove nothing.
    ASSERT_NE(abs, nullptr);
    EXPECT_EQ(Find("abs"), abs);
    EXPECT_EQ(Find("Abs"), abs);
    // Both sums come to 58150: HEX is 18360 + 17526 + 22264 and COS is 17085 + 20066 + 20999. This
    // check keeps the next one meaningful, since without the collision HEX would be turned down by
    // its hash alone.
    EXPECT_EQ(RDL_NameHash("HEX"), RDL_NameHash("COS"));
    EXPECT_EQ(Find("HEX"), nullptr);
    EXPECT_STREQ(Find("cos")->name, "COS");
    EXPECT_EQ(Find("FOO"), nullptr);
    EXPECT_EQ(Find(""), nullptr);
    // One letter too many here and one too few below: a match on a common beginning is not enough,
    // the lengths must agree as well.
    EXPECT_EQ(Find("ABSX"), nullptr);
    EXPECT_EQ(Find("AB"), nullptr);
    // Bytes of 128 and above are not letters: no case change makes them one.
    EXPECT_EQ(Find("\xC1"
                   "BS"),
              nullptr);
    // The name may be a stretch of a longer text with no terminator after it, as it is in a
    // formula where the parenthesis follows directly.
    EXPECT_EQ(RDL_FindFunction("ABS(", 3), abs);  // only the n bytes count
}

// The class each entry builds, its result type (1 integer, 2 floating,
// 3 text, 0 undecided) and the argument counts it accepts.
TEST(RdlFunctionTable, EveryEntryMakesItsClass) {
    struct Case {
        const char* name;
        uint16_t minArgs;
        uint16_t maxArgs;
        // type_index wraps a type_info so that it can be stored in the array and compared by
        // value.
        std::type_index type;
        RDL_ResultType result;
    } cases[] = {
        {"IF", 3, 3, typeid(RDL_Item_Func_If), 0},
        {"IFNULL", 2, 2, typeid(RDL_Item_Func_IfNull), 0},
        {"ABS", 1, 1, typeid(RDL_Item_Func_Abs), 2},
        {"SIGN", 1, 1, typeid(RDL_Item_Func_Sign), 1},
        {"SQRT", 1, 1, typeid(RDL_Item_Func_Sqrt), 2},
        {"SQUARE", 1, 1, typeid(RDL_Item_Func_Square), 2},
        {"POW", 2, 2, typeid(RDL_Item_Func_Pow), 2},
        {"CEILING", 1, 1, typeid(RDL_Item_Func_Ceil), 2},
        {"FLOOR", 1, 1, typeid(RDL_Item_Func_Floor), 2},
        {"ROUND", 1, 2, typeid(RDL_Item_Func_Round), 2},
        {"TRUNCATE", 1, 2, typeid(RDL_Item_Func_Round), 2},
        {"LOG", 1, 1, typeid(RDL_Item_Func_Ln), 2},
        {"LOG10", 1, 1, typeid(RDL_Item_Func_Log), 2},
        {"EXP", 1, 1, typeid(RDL_Item_Func_Exp), 2},
        {"RADIANS", 1, 1, typeid(RDL_Item_Func_Radians), 2},
        {"SIN", 1, 1, typeid(RDL_Item_Func_Sin), 2},
        {"COS", 1, 1, typeid(RDL_Item_Func_Cos), 2},
        {"TAN", 1, 1, typeid(RDL_Item_Func_Tan), 2},
        {"ASIN", 1, 1, typeid(RDL_Item_Func_ASin), 2},
        {"ACOS", 1, 1, typeid(RDL_Item_Func_ACos), 2},
        {"ATAN", 1, 1, typeid(RDL_Item_Func_ATan), 2},
        {"SINH", 1, 1, typeid(RDL_Item_Func_Sinh), 2},
        {"COSH", 1, 1, typeid(RDL_Item_Func_Cosh), 2},
        {"TANH", 1, 1, typeid(RDL_Item_Func_Tanh), 2},
        {"UPPER", 1, 1, typeid(RDL_Item_Func_Upper), 3},
        {"LOWER", 1, 1, typeid(RDL_Item_Func_Lower), 3},
        {"LEFT", 2, 2, typeid(RDL_Item_Func_Left), 3},
        {"RIGHT", 2, 2, typeid(RDL_Item_Func_Right), 3},
        {"SUBSTR", 2, 3, typeid(RDL_Item_Func_SubStr), 3},
        {"HEAD", 2, 2, typeid(RDL_Item_Func_Head), 3},
        {"TAIL", 2, 2, typeid(RDL_Item_Func_Tail), 3},
        {"LPAD", 3, 3, typeid(RDL_Item_Func_LPad), 3},
        {"RPAD", 3, 3, typeid(RDL_Item_Func_RPad), 3},
        {"CONCAT", 1, kRDL_MaxArgCount, typeid(RDL_Item_Func_Concat), 3},
        {"REPLACE", 3, 3, typeid(RDL_Item_Func_Replace), 3},
        {"INSERT", 4, 4, typeid(RDL_Item_Func_Insert), 3},
        {"LTRIM", 1, 1, typeid(RDL_Item_Func_LTrim), 3},
        {"RTRIM", 1, 1, typeid(RDL_Item_Func_RTrim), 3},
        {"TRIM", 1, 1, typeid(RDL_Item_Func_Trim), 3},
        {"SPACE", 1, 1, typeid(RDL_Item_Func_Space), 3},
        {"REPEAT", 2, 2, typeid(RDL_Item_Func_Repeat), 3},
        {"REVERSE", 1, 1, typeid(RDL_Item_Func_Reverse), 3},
        {"LENGTH", 1, 1, typeid(RDL_Item_Func_Length), 1},
        {"LOCATE", 2, 3, typeid(RDL_Item_Func_Locate), 1},
        {"STRSPN", 2, 2, typeid(RDL_Item_Func_StrSpn), 1},
        {"STRCSPN", 2, 2, typeid(RDL_Item_Func_StrcSpn), 1},
        {"DAYOFWEEK", 1, 1, typeid(RDL_Item_Func_WeekDay), 0},
        {"WEEKDAY", 1, 1, typeid(RDL_Item_Func_WeekDay), 0},
        {"DAYOFMONTH", 1, 1, typeid(RDL_Item_Func_DayOfMonth), 0},
        {"DAYOFYEAR", 1, 1, typeid(RDL_Item_Func_DayOfYear), 0},
        {"MONTH", 1, 1, typeid(RDL_Item_Func_Month), 0},
        {"YEAR", 1, 1, typeid(RDL_Item_Func_Year), 0},
        {"HOUR", 1, 1, typeid(RDL_Item_Func_Hour), 0},
        {"MINUTE", 1, 1, typeid(RDL_Item_Func_Minute), 0},
        {"SECOND", 1, 1, typeid(RDL_Item_Func_Second), 0},
        {"QUARTER", 1, 1, typeid(RDL_Item_Func_Quarter), 0},
        {"WEEK", 1, 2, typeid(RDL_Item_Func_Week), 0},
        {"PERIOD_ADD", 2, 2, typeid(RDL_Item_Func_Period_Add), 1},
        {"PERIOD_DIFF", 2, 2, typeid(RDL_Item_Func_Period_Diff), 1},
        {"TO_DAYS", 1, 1, typeid(RDL_Item_Func_To_Days), 0},
        {"FROM_DAYS", 1, 1, typeid(RDL_Item_Func_From_Days), 3},
        {"SEC_TO_TIME", 1, 1, typeid(RDL_Item_Func_Sec_To_Time), 3},
        {"TIME_TO_SEC", 1, 1, typeid(RDL_Item_Func_Time_To_Sek), 0},
        {"ENCODE", 2, 2, typeid(RDL_Item_Func_Encode), 3},
        {"DECODE", 2, 2, typeid(RDL_Item_Func_Decode), 3},
    };
    // A row added to the table without a case here fails at this point, before any case is tried.
    ASSERT_EQ(std::size(cases), RDL_FunctionRows().size());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RDL_FunctionRow* row = Find(c.name);
        // The row is dereferenced from here on, so a missing name must end the test.
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->minArgs, c.minArgs);
        EXPECT_EQ(row->maxArgs, c.maxArgs);
        // Every count of the range builds the class with that many arguments
        // (CONCAT's up to a few).
        for (uint32_t n = c.minArgs; n <= std::min<uint32_t>(c.maxArgs, 4); ++n) {
            // The list is made afresh for each count because the build empties it.
            KRN_Array<RDL_Item*> args;
            // Building is all that is tested, so the same argument can stand in every position,
            // even where evaluation would want a text or a date.
            for (uint32_t i = 0; i < n; ++i) args.Add(I(1));
            const std::unique_ptr<RDL_Item> item(RDL_BuildFunctionItem(*row, args));
            // An empty list means that ownership has moved: the item deletes the arguments, and
            // the caller must not.
            EXPECT_EQ(args.GetCount(), 0u);
            // typeid of the dereferenced pointer names the class really built, so a class derived
            // from the expected one would fail as well.
            EXPECT_EQ(std::type_index(typeid(*item)), c.type);
            EXPECT_EQ(item->GetResultType(), c.result);
            EXPECT_EQ(item->GetKind(), kRDL_KindFunction);
            EXPECT_EQ(static_cast<RDL_Item_Func&>(*item).GetArgCount(), n);
        }
    }
}

// These are the settings that a check of the class can't see: which of two names built a shared
// class, whether HEAD or TAIL measures with the complement, and which date format an item uses.
TEST(RdlFunctionTable, MembersTheTableSets) {
    const std::unique_ptr<RDL_Item> round(Call("ROUND", {N(1.5), N(1)}));
    EXPECT_FALSE(dynamic_cast<RDL_Item_Func_Round&>(*round).IsTruncate());
    // The lower-case spelling must reach the same entry and still set the flag.
    const std::unique_ptr<RDL_Item> truncate(Call("truncate", {N(1.5), N(1)}));
    EXPECT_TRUE(dynamic_cast<RDL_Item_Func_Round&>(*truncate).IsTruncate());
    // HEAD(s, NOT x) holds x itself and measures with the complement; the
    // NOT item goes, its operand does not.
    int destroyed = 0;
    // The raw pointer is kept only to compare and owns nothing. The counter is declared before
    // head, so it is still alive when head deletes the operand and the count goes up.
    RDL_TestItem* set = T("b")->CountDestruction(&destroyed);
    const std::unique_ptr<RDL_Item> head(Call("HEAD", {S("aabbc"), Not(set)}));
    auto& built = dynamic_cast<RDL_Item_Func_Head&>(*head);
    EXPECT_TRUE(built.IsNegated());
    // The same address shows that the operand was moved out of the NOT item and not copied.
    EXPECT_EQ(built.GetArg(1), set);
    // The operand has to be detached before the NOT item is deleted. Otherwise it would be
    // destroyed along with it, and head would be left holding a dangling pointer.
    EXPECT_EQ(destroyed, 0);
    // Without NOT the second argument is taken as it stands, and the flag stays off.
    const std::unique_ptr<RDL_Item> tail(Call("TAIL", {S("aabbc"), S("b")}));
    EXPECT_FALSE(dynamic_cast<RDL_Item_Func_Tail&>(*tail).IsNegated());
    // DAYOFWEEK and WEEKDAY build one class, which counts from Sunday or
    // from Monday; the date items take the settings they are built with.
    const KRN_DateTimeFormat format{kDateOrderYearMonthDay, '-', ':', 1900, 2000, 20};
    for (const char* name : {"DAYOFWEEK", "WEEKDAY"}) {
        KRN_Array<RDL_Item*> args;
        args.Add(S("2000-01-01"));
        // The item refers to this very format object, as the address check below shows, so the
        // format must outlive each item built with it.
        const std::unique_ptr<RDL_Item> day(RDL_BuildFunctionItem(*Find(name), args, format));
        auto& built = dynamic_cast<RDL_Item_Func_WeekDay&>(*day);
        EXPECT_EQ(built.IsSundayFirst(), std::strcmp(name, "DAYOFWEEK") == 0);
        EXPECT_EQ(&built.GetDateTimeFormat(), &format);
        // 2000-01-01 is a Saturday: 7 when Sunday is 1, and 5 when Monday is 0. The two names
        // differ in the starting number as well as in the first day.
        EXPECT_EQ(built.GetLong(1), built.IsSundayFirst() ? 7 : 5);
    }
    // An argument position left empty is an empty item: ABS() is NULL.
    const std::unique_ptr<RDL_Item> abs(Call("ABS", {nullptr}));
    // A NULL reads as 0.0, so only the flag below tells it from the ABS of a real zero.
    EXPECT_EQ(abs->GetDouble(1), 0.0);
    EXPECT_TRUE(abs->IsNull());
}

// Refusals take the arguments too: each is deleted, none leaks, and the
// caller's list is left empty.
TEST(RdlFunctionTable, RefusedBuildsDeleteTheArguments) {
    struct Case {
        const char* name;
        uint32_t count;
        const char* message;
    } cases[] = {
        {"LEFT", 1, "LEFT: wrong number of arguments"},
        {"ABS", 2, "ABS: wrong number of arguments"},
        {"ROUND", 3, "ROUND: wrong number of arguments"},
        {"CONCAT", 0, "CONCAT: wrong number of arguments"},
        // More than the 16-bit argument count is refused, not cut short.
        {"CONCAT", kRDL_MaxArgCount + 1, "CONCAT: wrong number of arguments"},
        {"YEAR", 2, "YEAR: wrong number of arguments"},
        {"WEEK", 3, "WEEK: wrong number of arguments"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The counter starts again for each case and is declared ahead of the arguments that write
        // to it.
        int destroyed = 0;
        KRN_Array<RDL_Item*> args;
        for (uint32_t i = 0; i < c.count; ++i) args.Add(Leaf()->CountDestruction(&destroyed));
        try {
            // If a build succeeded against expectation, the delete frees the item before the
            // failure is reported on the next line.
            delete RDL_BuildFunctionItem(*Find(c.name), args);
            ADD_FAILURE() << "no exception";
        } catch (const xKRN_Exception& e) {
            EXPECT_EQ(e.GetCode(), kErrAssertionFail);
            ASSERT_NE(e.GetMessage(), nullptr);
            EXPECT_STREQ(e.GetMessage(), c.message);
        }
        // Fewer deletions than arguments would be a leak, and more would be a double delete. For
        // CONCAT with no arguments the figure is 0.
        EXPECT_EQ(destroyed, static_cast<int>(c.count));
        // The caller's list must not keep pointers to the items just deleted.
        EXPECT_EQ(args.GetCount(), 0u);
    }
    // The largest CONCAT is built, and destroyed whole.
    int destroyed = 0;
    // The number given to the constructor leaves the list empty; the count checked below comes
    // from the Add calls alone.
    KRN_Array<RDL_Item*> args(kRDL_MaxArgCount);
    // Starting at 1 leaves one place free for the counted argument added last.
    for (uint32_t i = 1; i < kRDL_MaxArgCount; ++i) args.Add(S("a"));
    // The counted argument sits at the very end, so its deletion shows that the item's clean-up
    // reaches the last position.
    args.Add(Leaf()->CountDestruction(&destroyed));
    std::unique_ptr<RDL_Item> concat(RDL_BuildFunctionItem(*Find("CONCAT"), args));
    EXPECT_EQ(static_cast<RDL_Item_Func&>(*concat).GetArgCount(), kRDL_MaxArgCount);
    // The item is destroyed here and not at the end of the scope, so that the counter can be read
    // afterwards.
    concat.reset();
    EXPECT_EQ(destroyed, 1);
}

// Every name through the parser: a call's text over the table's fields
// (record 1: lo -1, nl NULL, st "012", tx NULL, da 2002-07-14, ti 13:05:09,
// ll 2^40; record 2: lo 42, nl 8, st "abc", tx "text of two", da
// 1999-12-31), in the database's date settings, gives its text, NULL flag,
// result type and settled length mode. object is the string object's text
// where it differs from the buffer form's.
class RdlCallText : public expr_test::FieldTableFixture {
protected:
    // The engine is started once for all tests of the suite and not before each one.
    static void SetUpTestSuite() { KRN_InitEngine(); }
    // The languages are initialised again after the shutdown, so the process leaves this suite
    // with them set up. The order matters, as the shutdown comes last for the engine alone.
    static void TearDownTestSuite() {
        KRN_ShutDownEngine();
        KRN_InitLanguages();
    }
};

// Each value stands for a date order and a year bound together. The first two use the default
// bound, and the third sets the bound to 0.
enum class Settings : uint8_t { kDefault, kDayMonthYear, kYearMonthDayNoBound };

// One formula, the record it is evaluated for and all that is expected of it. A NULL result has no
// single text: the table expects 0 for ABS(nl), an empty text for UPPER(nl) and <untouched> for
// IF(nl, 'a', 'b').
struct CallCase {
    const char* call;
    uint32_t recID;
    Settings settings;
    const char* text;
    bool null;
    RDL_ResultType result;
    RDL_LengthMode mode;
    // Rows that leave this out skip the string object check; only the two INSERT rows set it.
    const char* object = nullptr;
};

constexpr Settings kMdy = Settings::kDefault;
constexpr Settings kDmy = Settings::kDayMonthYear;
constexpr Settings kYmd = Settings::kYearMonthDayNoBound;

// Some figures worked out: 13:05:09 is 46800 + 300 + 9 = 47109 seconds. PERIOD_DIFF(6901, 7001)
// spans January 2069 and January 1970, 99 * 12 = 1188 months. ROUND(1250, -2) gives 1300 and
// ROUND(-2.5) gives -2, so halves go upward, while TRUNCATE(-1250, -2) gives -1300, going down and
// not toward zero. WEEK of Sunday 2000-12-31 is 53 counted by Sundays, and 52 counted by Mondays
// with a second argument of 1.
const CallCase kCalls[] = {
    {"IF(1, 'a', 'b')", 1, kMdy, "a", false, 0, kFixed},
    {"IF(nl, 'a', 'b')", 1, kMdy, "<untouched>", true, 0, kFixed},
    {"IFNULL(nl, 'b')", 1, kMdy, "b", false, 0, kFixed},
    {"IFNULL(nl, 'b')", 2, kMdy, "8", false, 0, kFixed},
    {"ABS(-2)", 1, kMdy, "2", false, 2, kFixed},
    {"ABS(nl)", 1, kMdy, "0", true, 2, kFixed},
    {"SIGN(-3)", 1, kMdy, "-1", false, 1, kFixed},
    {"SQRT(16)", 1, kMdy, "4", false, 2, kFixed},
    {"SQRT(-1)", 1, kMdy, "0", true, 2, kFixed},
    {"SQUARE(-3)", 1, kMdy, "9", false, 2, kFixed},
    {"POW(2, 3)", 1, kMdy, "8", false, 2, kFixed},
    {"CEILING(1.2)", 1, kMdy, "2", false, 2, kFixed},
    {"FLOOR(1.8)", 1, kMdy, "1", false, 2, kFixed},
    {"ROUND(2.567, 2)", 1, kMdy, "2.57", false, 2, kFixed},
    {"ROUND(-2.5)", 1, kMdy, "-2", false, 2, kFixed},
    {"ROUND(1250, -2)", 1, kMdy, "1300", false, 2, kFixed},
    {"ROUND(1249, -2)", 1, kMdy, "1200", false, 2, kFixed},
    {"TRUNCATE(2.567, 2)", 1, kMdy, "2.56", false, 2, kFixed},
    {"TRUNCATE(-1250, -2)", 1, kMdy, "-1300", false, 2, kFixed},
    {"LOG(1)", 1, kMdy, "0", false, 2, kFixed},
    {"LOG10(100)", 1, kMdy, "2", false, 2, kFixed},
    {"EXP(0)", 1, kMdy, "1", false, 2, kFixed},
    {"RADIANS(0)", 1, kMdy, "0", false, 2, kFixed},
    {"SIN(0)", 1, kMdy, "0", false, 2, kFixed},
    {"COS(0)", 1, kMdy, "1", false, 2, kFixed},
    {"TAN(0)", 1, kMdy, "0", false, 2, kFixed},
    {"ASIN(0)", 1, kMdy, "0", false, 2, kFixed},
    {"ACOS(1)", 1, kMdy, "0", false, 2, kFixed},
    {"ATAN(0)", 1, kMdy, "0", false, 2, kFixed},
    {"SINH(0)", 1, kMdy, "0", false, 2, kFixed},
    {"COSH(0)", 1, kMdy, "1", false, 2, kFixed},
    {"TANH(0)", 1, kMdy, "0", false, 2, kFixed},
    {"UPPER('ab')", 1, kMdy, "AB", false, 3, kFixed},
    {"LOWER(tx)", 2, kMdy, "text of two", false, 3, kVaries},
    {"UPPER(nl)", 1, kMdy, "", true, 3, kFixed},
    {"LEFT('abc', 2)", 1, kMdy, "ab", false, 3, kFixed},
    {"RIGHT('abc', 2)", 1, kMdy, "bc", false, 3, kFixed},
    {"SUBSTR('abc', 2)", 1, kMdy, "bc", false, 3, kFixed},
    {"SUBSTR('abc', 2, 1)", 1, kMdy, "b", false, 3, kFixed},
    {"HEAD('aab', 'a')", 1, kMdy, "aa", false, 3, kFixed},
    {"HEAD('aab', NOT 'a')", 1, kMdy, "", false, 3, kFixed},
    {"HEAD('bba', NOT 'a')", 1, kMdy, "bb", false, 3, kFixed},
    {"TAIL('aab', 'a')", 1, kMdy, "b", false, 3, kFixed},
    {"TAIL('aab', NOT 'b')", 1, kMdy, "b", false, 3, kFixed},
    {"LPAD('a', 3, '-')", 1, kMdy, "--a", false, 3, kFixed},
    {"RPAD('a', 3, '-')", 1, kMdy, "a--", false, 3, kFixed},
    {"CONCAT('a', 'b', 'c')", 1, kMdy, "abc", false, 3, kFixed},
    {"CONCAT('a', nl)", 1, kMdy, "", true, 3, kFixed},
    {"REPLACE('aXa', 'a', 'bb')", 1, kMdy, "bbXbb", false, 3, kVaries},
    // What a replacement wrote is never searched again.
    {"REPLACE('aaa', 'a', 'aa')", 1, kMdy, "aaaaaa", false, 3, kVaries},
    // The buffer form overwrites, the string object inserts.
    {"INSERT('abcdef', 2, 3, 'XYZ')", 1, kMdy, "aXYZef", false, 3, kFixed, "aXYZbcdef"},
    {"INSERT('abcd', 2, 2, 'XY')", 1, kMdy, "aXYd", false, 3, kFixed, "aXYbcd"},
    {"LTRIM(' a ')", 1, kMdy, "a ", false, 3, kFixed},
    {"RTRIM(' a ')", 1, kMdy, " a", false, 3, kFixed},
    {"TRIM(' a ')", 1, kMdy, "a", false, 3, kFixed},
    {"SPACE(2)", 1, kMdy, "  ", false, 3, kFixed},
    {"REPEAT('ab', 2)", 1, kMdy, "abab", false, 3, kFixed},
    {"REVERSE('abc')", 1, kMdy, "cba", false, 3, kFixed},
    {"LENGTH('abc')", 1, kMdy, "3", false, 1, kFixed},
    {"LENGTH(st)", 2, kMdy, "3", false, 1, kFixed},
    {"LOCATE('b', 'abc')", 1, kMdy, "2", false, 1, kFixed},
    {"LOCATE('b', 'abcb', 3)", 1, kMdy, "4", false, 1, kFixed},
    {"STRSPN('aab', 'a')", 1, kMdy, "2", false, 1, kFixed},
    {"STRCSPN('aab', 'b')", 1, kMdy, "2", false, 1, kFixed},
    {"ENCODE('abc', 'k')", 1, kMdy, "abc", false, 3, kFixed},
    {"DECODE('abc', nl)", 1, kMdy, "", true, 3, kFixed},
    // Dates: two-digit years by the bound 20 and the centuries.
    {"YEAR('5/6/07')", 1, kMdy, "2007", false, 0, kFixed},
    {"YEAR('5/6/21')", 1, kMdy, "1921", false, 0, kFixed},
    {"YEAR('5/6/1999')", 1, kMdy, "1999", false, 0, kFixed},
    {"YEAR('-5/6/07')", 1, kMdy, "-7", false, 0, kFixed},
    {"YEAR('')", 1, kMdy, "2000", false, 0, kFixed},
    {"YEAR(da)", 2, kMdy, "1999", false, 0, kFixed},
    {"YEAR(dt)", 1, kMdy, "2002", false, 0, kFixed},
    {"YEAR(ti)", 1, kMdy, "0", true, 0, kFixed},
    {"YEAR(nl)", 1, kMdy, "0", true, 0, kFixed},
    {"MONTH('5/6/07')", 1, kMdy, "5", false, 0, kFixed},
    {"MONTH('5/6/07')", 1, kDmy, "6", false, 0, kFixed},
    {"MONTH(da)", 1, kMdy, "7", false, 0, kFixed},
    {"DAYOFMONTH('5/6/07')", 1, kMdy, "6", false, 0, kFixed},
    {"DAYOFMONTH(da)", 1, kMdy, "14", false, 0, kFixed},
    {"DAYOFYEAR('3/1/2000')", 1, kMdy, "61", false, 0, kFixed},
    {"DAYOFYEAR(da)", 2, kMdy, "365", false, 0, kFixed},
    // 2000-01-01 is a Saturday, 2002-09-27 a Friday.
    {"DAYOFWEEK('1/1/2000')", 1, kMdy, "7", false, 0, kFixed},
    {"WEEKDAY('1/1/2000')", 1, kMdy, "5", false, 0, kFixed},
    {"DAYOFWEEK('9/27/2002')", 1, kMdy, "6", false, 0, kFixed},
    {"WEEKDAY('27/9/2002')", 1, kDmy, "4", false, 0, kFixed},
    {"DAYOFWEEK(da)", 1, kMdy, "1", false, 0, kFixed},  // 2002-07-14, a Sunday
    {"QUARTER('12/1/2000')", 1, kMdy, "4", false, 0, kFixed},
    {"QUARTER('x')", 1, kMdy, "0", false, 0, kFixed},
    {"QUARTER(da)", 1, kMdy, "3", false, 0, kFixed},
    {"WEEK('1/1/2000')", 1, kMdy, "0", false, 0, kFixed},
    {"WEEK('1/2/2000')", 1, kMdy, "1", false, 0, kFixed},
    {"WEEK('12/31/2000')", 1, kMdy, "53", false, 0, kFixed},
    {"WEEK('12/31/2000', 1)", 1, kMdy, "52", false, 0, kFixed},
    {"WEEK('12/31/2000', 0)", 1, kMdy, "53", false, 0, kFixed},
    {"WEEK(nl, 1)", 1, kMdy, "0", true, 0, kFixed},
    {"WEEK('1/2/2000', nl)", 1, kMdy, "0", true, 0, kFixed},
    {"TO_DAYS('1/1/2000')", 1, kMdy, "730485", false, 0, kFixed},
    {"TO_DAYS('2000/1/1')", 1, kYmd, "730485", false, 0, kFixed},
    {"TO_DAYS('1/1/1')", 1, kMdy, "730851", false, 0, kFixed},  // as 2001
    {"TO_DAYS('1/1/199') = TO_DAYS('1/1/2099')", 1, kMdy, "1", false, 1, kFixed},
    {"TO_DAYS('1/1/200') = TO_DAYS('1/1/2100')", 1, kMdy, "0", false, 1, kFixed},
    {"FROM_DAYS(TO_DAYS('1/1/2000'))", 1, kMdy, "01/01/2000", false, 3, kVaries},
    {"FROM_DAYS(TO_DAYS(da))", 1, kMdy, "07/14/2002", false, 3, kVaries},
    {"FROM_DAYS(TO_DAYS(da))", 1, kDmy, "14/07/2002", false, 3, kVaries},
    {"FROM_DAYS(TO_DAYS('2000/2/29'))", 1, kYmd, "2000/02/29", false, 3, kVaries},
    {"FROM_DAYS(365)", 1, kMdy, "00/00/0000", false, 3, kVaries},
    {"FROM_DAYS(3652500)", 1, kMdy, "00/00/0000", false, 3, kVaries},
    {"FROM_DAYS(3652499)", 1, kMdy, "03/15/10000", false, 3, kVaries},
    {"FROM_DAYS(366)", 1, kYmd, "0001/01/01", false, 3, kVaries},
    {"FROM_DAYS(nl)", 1, kMdy, "", true, 3, kVaries},
    // Times.
    {"HOUR(ti)", 1, kMdy, "13", false, 0, kFixed},
    {"HOUR('17:30:00')", 1, kMdy, "17", false, 0, kFixed},
    {"HOUR(da)", 1, kMdy, "0", true, 0, kFixed},
    {"MINUTE(ti)", 1, kMdy, "5", false, 0, kFixed},
    {"MINUTE(dt)", 1, kMdy, "5", false, 0, kFixed},
    {"SECOND(ti)", 1, kMdy, "9", false, 0, kFixed},
    {"SECOND('1:2')", 1, kMdy, "0", false, 0, kFixed},
    {"TIME_TO_SEC('01:02:03')", 1, kMdy, "3723", false, 0, kFixed},
    {"TIME_TO_SEC(ti)", 1, kMdy, "47109", false, 0, kFixed},
    {"TIME_TO_SEC(nl)", 1, kMdy, "0", true, 0, kFixed},
    {"SEC_TO_TIME(3661)", 1, kMdy, "01:01:01", false, 3, kVaries},
    {"SEC_TO_TIME(-59)", 1, kMdy, "-00:00:59", false, 3, kVaries},
    {"SEC_TO_TIME(-3661)", 1, kMdy, "-01:01:01", false, 3, kVaries},
    {"SEC_TO_TIME(360000)", 1, kMdy, "100:00:00", false, 3, kVaries},
    {"SEC_TO_TIME(nl)", 1, kMdy, "", true, 3, kVaries},
    // Periods; two-digit years below 70 are 20xx, 70 to 99 19xx.
    {"PERIOD_ADD(9801, 2)", 1, kMdy, "199803", false, 1, kFixed},
    {"PERIOD_ADD(200012, 1)", 1, kMdy, "200101", false, 1, kFixed},
    {"PERIOD_ADD(6912, 1)", 1, kMdy, "207001", false, 1, kFixed},
    {"PERIOD_ADD(7001, -1)", 1, kMdy, "196912", false, 1, kFixed},
    {"PERIOD_ADD(0, 5)", 1, kMdy, "0", false, 1, kFixed},
    {"PERIOD_ADD(0, nl)", 1, kMdy, "0", false, 1, kFixed},
    {"PERIOD_ADD(9801, nl)", 1, kMdy, "0", true, 1, kFixed},
    {"PERIOD_DIFF(200001, 199912)", 1, kMdy, "1", false, 1, kFixed},
    {"PERIOD_DIFF(6901, 7001)", 1, kMdy, "1188", false, 1, kFixed},
    {"PERIOD_DIFF(nl, 7001)", 1, kMdy, "0", true, 1, kFixed},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// CallCase. A trace then reads, for example, ABS(nl) @1.
void PrintTo(const CallCase& c, std::ostream* os) {
    *os << c.call << " @" << c.recID;
}

TEST_F(RdlCallText, EveryNameEvaluates) {
    // Counts the rows for each function name. Reading a name that is not there yields 0, which is
    // how the closing loop notices an entry without a row.
    std::map<std::string, int> seen;
    for (const CallCase& c : kCalls) {
        SCOPED_TRACE(::testing::PrintToString(c));
        // Order and bound are set for every row, so none depends on what the row before it left in
        // the database. They are set before the parse, so the items are built and evaluated under
        // them.
        mDataBase->SetDateFormat(c.settings == kDmy   ? kDateOrderDayMonthYear
                                 : c.settings == kYmd ? kDateOrderYearMonthDay
                                                      : kDateOrderMonthDayYear);
        mDataBase->SetDateBound(c.settings == kYmd ? 0 : kDefaultDateBound);
        RDL_ExprParser parser(object.get());
        const std::unique_ptr<RDL_Item> item(parser.Parse(c.call));
        ASSERT_NE(item, nullptr);
        // This evaluates the item for the row's record, and the NULL flag and result type below
        // are read after it.
        EXPECT_EQ(Written(*item, kRoomy, c.recID), c.text);
        EXPECT_EQ(item->IsNull(), c.null);
        EXPECT_EQ(item->GetResultType(), c.result);
        // The mode is compared only after it has been settled, so this call has to come before
        // GetLengthMode.
        item->SettleLengthMode();
        EXPECT_EQ(item->GetLengthMode(), c.mode);
        if (c.object != nullptr) {
            // The second evaluation fills a string object with no length limit. For
            // INSERT('abcdef', 2, 3, 'XYZ') the buffer form writes over bcd and gives aXYZef,
            // while this one keeps them and gives aXYZbcdef.
            EXPECT_EQ(Object(*item, kRDL_NoLengthLimit, c.recID), c.object);
        }
        // The first parenthesis ends the outermost name, so FROM_DAYS(TO_DAYS(da)) counts for
        // FROM_DAYS only. Each row must therefore begin with a call, or the pointer would be null
        // or the name wrong.
        const char* open = std::strchr(c.call, '(');
        KRN_String name;
        name.Assign(c.call, static_cast<uint32_t>(open - c.call));
        // The table's names are upper case and the map compares exactly, so a row written in lower
        // case would otherwise not count for its entry.
        name.ToUpper();
        ++seen[name.CStr()];
    }
    // Every name of the table has a row.
    for (const RDL_FunctionRow& row : RDL_FunctionRows()) EXPECT_GT(seen[row.name], 0) << row.name;
}

}  // namespace
