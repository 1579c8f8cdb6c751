// PERIOD_ADD and PERIOD_DIFF.
#include "query/RDL_Item_Func_Period.h"

#include "query/RDL_Calendar.h"

int32_t RDL_Item_Func_Period_Add::GetLong(uint32_t recID) {
    int32_t period = 0;
    if (!ReadArg(0, recID, period) || period == 0) return 0;
    int32_t months = 0;
    if (!ReadArg(1, recID, months)) return 0;
    // A negative count works through unsigned wraparound: -1 becomes 4294967295, and adding that
    // takes one month off. 202401 with -1 gives 202312.
    const uint32_t sum =
        RDL_PeriodToMonths(static_cast<uint32_t>(period)) + static_cast<uint32_t>(months);
    return static_cast<int32_t>(RDL_MonthsToPeriod(sum));
}

int32_t RDL_Item_Func_Period_Diff::GetLong(uint32_t recID) {
    int32_t a = 0;
    if (!ReadArg(0, recID, a) || a == 0) return 0;
    int32_t b = 0;
    if (!ReadArg(1, recID, b)) return 0;
    // When a is two months before b the unsigned difference is 4294967294, which reads as -2.
    return static_cast<int32_t>(RDL_PeriodToMonths(static_cast<uint32_t>(a)) -
                                RDL_PeriodToMonths(static_cast<uint32_t>(b)));
}
