// The function table and the building of function items.
#include "query/RDL_MakeFunctionItem.h"

#include <cstring>
#include <memory>

#include "kernel/KRN_Exception.h"
#include "kernel/KRN_String.h"
#include "query/RDL_ExprParser.h"
#include "query/RDL_Item_Func_Cmp.h"
#include "query/RDL_Item_Func_DateText.h"
#include "query/RDL_Item_Func_DateTime.h"
#include "query/RDL_Item_Func_Encode.h"
#include "query/RDL_Item_Func_If.h"
#include "query/RDL_Item_Func_Measure.h"
#include "query/RDL_Item_Func_Numeric.h"
#include "query/RDL_Item_Func_Period.h"
#include "query/RDL_Item_Func_SubStr.h"
#include "query/RDL_Item_Func_Text.h"
#include "query/RDL_NameHash.h"

namespace {

using Args = KRN_Array<RDL_Item*>;
using Format = KRN_DateTimeFormat;

// The builders from here to WeekDay share one signature, so that any of them fits a table row;
// those that need no date settings leave the second parameter unnamed. Positions in the list count
// from 1.
template <class C>
RDL_Item* One(Args& a, const Format&) {
    return new C(a.Get(1));
}

template <class C>
RDL_Item* Two(Args& a, const Format&) {
    return new C(a.Get(1), a.Get(2));
}

template <class C>
RDL_Item* Three(Args& a, const Format&) {
    return new C(a.Get(1), a.Get(2), a.Get(3));
}

template <class C>
RDL_Item* Four(Args& a, const Format&) {
    return new C(a.Get(1), a.Get(2), a.Get(3), a.Get(4));
}

// SUBSTR and LOCATE: the form of the number of arguments read.
template <class C>
RDL_Item* TwoOrThree(Args& a, const Format&) {
    // Only 2 is tested, because the row's range of 2 to 3 was checked before the builder runs; a
    // row with a wider range would read a missing position or drop arguments here.
    return a.GetCount() == 2 ? new C(a.Get(1), a.Get(2)) : new C(a.Get(1), a.Get(2), a.Get(3));
}

// ROUND and TRUNCATE differ only in the flag passed on. With one argument the number of places is
// left to the shorter constructor.
template <bool Truncate>
RDL_Item* Round(Args& a, const Format&) {
    if (a.GetCount() == 1) return new RDL_Item_Func_Round(a.Get(1), Truncate);
    return new RDL_Item_Func_Round(a.Get(1), a.Get(2), Truncate);
}

// HEAD and TAIL: a set written NOT x is replaced by x, and the item
// measures with its complement. The list holds x before the NOT goes, so
// every argument keeps an owner whatever fails.
template <class C>
RDL_Item* Prefix(Args& a, const Format&) {
    // The cast gives null for a null argument as well as for any other item, so both go on as a
    // plain, unnegated set.
    auto* negation = dynamic_cast<RDL_Item_Func_Cmp_Not*>(a.Get(2));
    const bool negated = negation != nullptr;
    if (negated) {
        // TakeArg detaches x from the NOT, so deleting the NOT afterwards leaves x alive. Set must
        // not delete the item it replaces, a rule ArgsOwner relies on too; otherwise the delete
        // below would be a second one.
        a.Set(2, negation->TakeArg(0));
        delete negation;
    }
    return new C(a.Get(1), a.Get(2), negated);
}

// Hands over the whole list instead of single positions, since the number of arguments is open.
RDL_Item* Concat(Args& a, const Format&) {
    return new RDL_Item_Func_Concat(a);
}

// The items that read or write date text take the settings.
template <class C>
RDL_Item* Dated(Args& a, const Format& format) {
    // The settings are given after construction, so that these classes can keep the same
    // one-argument constructor as the others. The item must have them before it is evaluated.
    auto* item = new C(a.Get(1));
    item->SetDateTimeFormat(format);
    return item;
}

// WEEK: the form of the number of arguments read.
RDL_Item* Week(Args& a, const Format& format) {
    auto* item = a.GetCount() == 1 ? new RDL_Item_Func_Week(a.Get(1))
                                   : new RDL_Item_Func_Week(a.Get(1), a.Get(2));
    item->SetDateTimeFormat(format);
    return item;
}

template <bool SundayFirst>
RDL_Item* WeekDay(Args& a, const Format& format) {
    // SundayFirst is the only difference between the two rows built here: DAYOFWEEK sets it,
    // WEEKDAY does not.
    auto* item = new RDL_Item_Func_WeekDay(a.Get(1), SundayFirst);
    item->SetDateTimeFormat(format);
    return item;
}

// Computes the hash from the name while compiling, so a row's hash can't drift from its name. The
// name must be written in upper case, because the lookup upper-cases what it is given before
// comparing.
constexpr RDL_FunctionRow Row(const char* name, uint16_t minArgs, uint16_t maxArgs,
                              RDL_FunctionBuilder build, const char* className) {
    return {name, RDL_NameHash(name), minArgs, maxArgs, build, className};
}

// To add a function, add a row: the lookup scans them all, so position doesn't matter for finding
// one. The argument range also decides how a call is read: a maximum of 1 reads a single
// expression, kRDL_MaxArgCount an open list, anything else goes through ReadArgs with both bounds.
// The class name must be kept in step with the builder by hand.
constexpr RDL_FunctionRow kRows[] = {
    Row("IF", 3, 3, Three<RDL_Item_Func_If>, "RDL_Item_Func_If"),
    Row("IFNULL", 2, 2, Two<RDL_Item_Func_IfNull>, "RDL_Item_Func_IfNull"),
    Row("ABS", 1, 1, One<RDL_Item_Func_Abs>, "RDL_Item_Func_Abs"),
    Row("SIGN", 1, 1, One<RDL_Item_Func_Sign>, "RDL_Item_Func_Sign"),
    Row("SQRT", 1, 1, One<RDL_Item_Func_Sqrt>, "RDL_Item_Func_Sqrt"),
    Row("SQUARE", 1, 1, One<RDL_Item_Func_Square>, "RDL_Item_Func_Square"),
    Row("POW", 2, 2, Two<RDL_Item_Func_Pow>, "RDL_Item_Func_Pow"),
    Row("CEILING", 1, 1, One<RDL_Item_Func_Ceil>, "RDL_Item_Func_Ceil"),
    Row("FLOOR", 1, 1, One<RDL_Item_Func_Floor>, "RDL_Item_Func_Floor"),
    Row("ROUND", 1, 2, Round<false>, "RDL_Item_Func_Round"),
    Row("TRUNCATE", 1, 2, Round<true>, "RDL_Item_Func_Round"),
    Row("LOG", 1, 1, One<RDL_Item_Func_Ln>, "RDL_Item_Func_Ln"),
    Row("LOG10", 1, 1, One<RDL_Item_Func_Log>, "RDL_Item_Func_Log"),
    Row("EXP", 1, 1, One<RDL_Item_Func_Exp>, "RDL_Item_Func_Exp"),
    Row("RADIANS", 1, 1, One<RDL_Item_Func_Radians>, "RDL_Item_Func_Radians"),
    Row("SIN", 1, 1, One<RDL_Item_Func_Sin>, "RDL_Item_Func_Sin"),
    Row("COS", 1, 1, One<RDL_Item_Func_Cos>, "RDL_Item_Func_Cos"),
    Row("TAN", 1, 1, One<RDL_Item_Func_Tan>, "RDL_Item_Func_Tan"),
    Row("ASIN", 1, 1, One<RDL_Item_Func_ASin>, "RDL_Item_Func_ASin"),
    Row("ACOS", 1, 1, One<RDL_Item_Func_ACos>, "RDL_Item_Func_ACos"),
    Row("ATAN", 1, 1, One<RDL_Item_Func_ATan>, "RDL_Item_Func_ATan"),
    Row("SINH", 1, 1, One<RDL_Item_Func_Sinh>, "RDL_Item_Func_Sinh"),
    Row("COSH", 1, 1, One<RDL_Item_Func_Cosh>, "RDL_Item_Func_Cosh"),
    Row("TANH", 1, 1, One<RDL_Item_Func_Tanh>, "RDL_Item_Func_Tanh"),
    Row("UPPER", 1, 1, One<RDL_Item_Func_Upper>, "RDL_Item_Func_Upper"),
    Row("LOWER", 1, 1, One<RDL_Item_Func_Lower>, "RDL_Item_Func_Lower"),
    Row("LEFT", 2, 2, Two<RDL_Item_Func_Left>, "RDL_Item_Func_Left"),
    Row("RIGHT", 2, 2, Two<RDL_Item_Func_Right>, "RDL_Item_Func_Right"),
    Row("SUBSTR", 2, 3, TwoOrThree<RDL_Item_Func_SubStr>, "RDL_Item_Func_SubStr"),
    Row("HEAD", 2, 2, Prefix<RDL_Item_Func_Head>, "RDL_Item_Func_Head"),
    Row("TAIL", 2, 2, Prefix<RDL_Item_Func_Tail>, "RDL_Item_Func_Tail"),
    Row("LPAD", 3, 3, Three<RDL_Item_Func_LPad>, "RDL_Item_Func_LPad"),
    Row("RPAD", 3, 3, Three<RDL_Item_Func_RPad>, "RDL_Item_Func_RPad"),
    Row("CONCAT", 1, kRDL_MaxArgCount, Concat, "RDL_Item_Func_Concat"),
    Row("REPLACE", 3, 3, Three<RDL_Item_Func_Replace>, "RDL_Item_Func_Replace"),
    Row("INSERT", 4, 4, Four<RDL_Item_Func_Insert>, "RDL_Item_Func_Insert"),
    Row("LTRIM", 1, 1, One<RDL_Item_Func_LTrim>, "RDL_Item_Func_LTrim"),
    Row("RTRIM", 1, 1, One<RDL_Item_Func_RTrim>, "RDL_Item_Func_RTrim"),
    Row("TRIM", 1, 1, One<RDL_Item_Func_Trim>, "RDL_Item_Func_Trim"),
    Row("SPACE", 1, 1, One<RDL_Item_Func_Space>, "RDL_Item_Func_Space"),
    Row("REPEAT", 2, 2, Two<RDL_Item_Func_Repeat>, "RDL_Item_Func_Repeat"),
    Row("REVERSE", 1, 1, One<RDL_Item_Func_Reverse>, "RDL_Item_Func_Reverse"),
    Row("LENGTH", 1, 1, One<RDL_Item_Func_Length>, "RDL_Item_Func_Length"),
    Row("LOCATE", 2, 3, TwoOrThree<RDL_Item_Func_Locate>, "RDL_Item_Func_Locate"),
    Row("STRSPN", 2, 2, Two<RDL_Item_Func_StrSpn>, "RDL_Item_Func_StrSpn"),
    Row("STRCSPN", 2, 2, Two<RDL_Item_Func_StrcSpn>, "RDL_Item_Func_StrcSpn"),
    Row("DAYOFWEEK", 1, 1, WeekDay<true>, "RDL_Item_Func_WeekDay"),
    Row("WEEKDAY", 1, 1, WeekDay<false>, "RDL_Item_Func_WeekDay"),
    Row("DAYOFMONTH", 1, 1, Dated<RDL_Item_Func_DayOfMonth>, "RDL_Item_Func_DayOfMonth"),
    Row("DAYOFYEAR", 1, 1, Dated<RDL_Item_Func_DayOfYear>, "RDL_Item_Func_DayOfYear"),
    Row("MONTH", 1, 1, Dated<RDL_Item_Func_Month>, "RDL_Item_Func_Month"),
    Row("YEAR", 1, 1, Dated<RDL_Item_Func_Year>, "RDL_Item_Func_Year"),
    Row("HOUR", 1, 1, Dated<RDL_Item_Func_Hour>, "RDL_Item_Func_Hour"),
    Row("MINUTE", 1, 1, Dated<RDL_Item_Func_Minute>, "RDL_Item_Func_Minute"),
    Row("SECOND", 1, 1, Dated<RDL_Item_Func_Second>, "RDL_Item_Func_Second"),
    Row("QUARTER", 1, 1, Dated<RDL_Item_Func_Quarter>, "RDL_Item_Func_Quarter"),
    Row("WEEK", 1, 2, Week, "RDL_Item_Func_Week"),
    Row("PERIOD_ADD", 2, 2, Two<RDL_Item_Func_Period_Add>, "RDL_Item_Func_Period_Add"),
    Row("PERIOD_DIFF", 2, 2, Two<RDL_Item_Func_Period_Diff>, "RDL_Item_Func_Period_Diff"),
    Row("TO_DAYS", 1, 1, Dated<RDL_Item_Func_To_Days>, "RDL_Item_Func_To_Days"),
    Row("FROM_DAYS", 1, 1, Dated<RDL_Item_Func_From_Days>, "RDL_Item_Func_From_Days"),
    Row("SEC_TO_TIME", 1, 1, One<RDL_Item_Func_Sec_To_Time>, "RDL_Item_Func_Sec_To_Time"),
    Row("TIME_TO_SEC", 1, 1, Dated<RDL_Item_Func_Time_To_Sek>, "RDL_Item_Func_Time_To_Sek"),
    Row("ENCODE", 2, 2, Two<RDL_Item_Func_Encode>, "RDL_Item_Func_Encode"),
    Row("DECODE", 2, 2, Two<RDL_Item_Func_Decode>, "RDL_Item_Func_Decode"),
};

// Puts the function's name before the reason, as in "LPAD: wrong number of arguments".
[[noreturn]] void Refuse(const RDL_FunctionRow& row, const char* why) {
    KRN_String text(row.name);
    text.Append(": ");
    text.Append(why);
    throw xKRN_Exception(kErrAssertionFail, text.CStr());
}

// Deletes the arguments unless they were handed to an item, and leaves the
// caller's list empty in both cases.
class ArgsOwner {
public:
    explicit ArgsOwner(Args& args) : mArgs(args) {}
    // When the item has the arguments, each slot is set to null first, so that DeleteItems only
    // empties the list and doesn't delete what the item now holds. Without Taken the same call
    // deletes the arguments, which covers every early exit by exception.
    ~ArgsOwner() {
        if (mTaken)
            for (uint32_t i = 1; i <= mArgs.GetCount(); ++i) mArgs.Set(i, nullptr);
        mArgs.DeleteItems();
    }
    // A copy would work on the same list with its own mTaken, and could delete arguments already
    // handed to the item.
    ArgsOwner(const ArgsOwner&) = delete;
    ArgsOwner& operator=(const ArgsOwner&) = delete;
    void Taken() { mTaken = true; }

private:
    Args& mArgs;
    bool mTaken = false;
};

}  // namespace

std::span<const RDL_FunctionRow> RDL_FunctionRows() {
    return kRows;
}

const RDL_FunctionRow* RDL_FindFunction(const char* name, uint32_t n) {
    KRN_String upper;
    upper.Assign(name, n);
    upper.ToUpper();
    // Hashes the upper-cased copy, as the rows were hashed: "if" becomes "IF", giving 255 x 73 +
    // 254 x 70 = 36395, the hash of the IF row.
    const int32_t hash = RDL_NameHash(upper.CStr(), upper.GetLength());
    // The integer comparison rejects most rows cheaply. The length is compared before the bytes,
    // so memcmp never reads past the end of a shorter row name; an empty name matches no row.
    for (const RDL_FunctionRow& row : kRows)
        if (row.hash == hash && std::strlen(row.name) == n &&
            std::memcmp(row.name, upper.CStr(), n) == 0)
            return &row;
    return nullptr;
}

RDL_Item* RDL_BuildFunctionItem(const RDL_FunctionRow& row, KRN_Array<RDL_Item*>& args,
                                const KRN_DateTimeFormat& format) {
    // Stands before the count check, so that a refused call deletes its arguments too.
    ArgsOwner owner(args);
    if (args.GetCount() < row.minArgs || args.GetCount() > row.maxArgs)
        Refuse(row, "wrong number of arguments");
    // Taken is called only once the builder has returned. If the builder throws, the list still
    // holds the arguments and the owner deletes them.
    RDL_Item* item = row.build(args, format);
    owner.Taken();
    return item;
}

RDL_Item* RDL_MakeFunctionItem(RDL_ExprParser& parser, const KRN_String& name) {
    const RDL_FunctionRow* row = RDL_FindFunction(name.CStr(), name.GetLength());
    // Returns before a token is read, so the caller can still treat the name as something else.
    if (row == nullptr) return nullptr;
    // Owns what is read until the item takes it.
    KRN_Array<RDL_Item*> args(kKRN_ArrayFirstCapacity, true);
    // The order of the tests matters: the open-ended row must be caught before the general case.
    // ROUND, with 1 to 2 arguments, falls through to ReadArgs(args, 1, 2). If the parser raises
    // halfway, args still owns and deletes what was read.
    if (row->maxArgs == 1)
        args.Add(parser.ParseExpression(true));
    else if (row->maxArgs == kRDL_MaxArgCount)
        parser.ReadArgList(args);
    else
        parser.ReadArgs(args, row->minArgs, row->maxArgs);
    // The count is checked again inside, though the reading above keeps to the row's range. After
    // this call args is empty, so its own cleanup has nothing left to delete.
    return RDL_BuildFunctionItem(*row, args, parser.GetDateTimeFormat());
}
