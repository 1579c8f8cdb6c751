// RDL_ItemWalk: batches of live records and their evaluation.
#include "query/RDL_ItemWalk.h"

#include <algorithm>

#include "tables/KRN_Table.h"

template <class T>
RDL_ItemWalk<T>::RDL_ItemWalk(RDL_Item& item, KRN_Table& table, uint32_t from, uint32_t to)
    : mItem(item),
      mTable(table),
      mNext(std::max<uint32_t>(from, 1)),
      mLast(std::min(to, table.GetPhysicalCount())) {}

template <class T>
bool RDL_ItemWalk<T>::Next() {
    mCount = 0;
    while (mCount == 0 && mNext <= mLast) {
        const uint64_t end = std::min<uint64_t>(mLast, mNext + kRDL_BatchSize - 1);
        for (uint64_t r = mNext; r <= end; ++r)
            if (mTable.IsLive(uint32_t(r))) mRecIDs[mCount++] = uint32_t(r);
        mNext = end + 1;
    }
    if (mCount == 0) return false;
    try {
        RDL_GetValues(mItem, RDL_Batch{mRecIDs, mCount}, mValues, mNulls);
    } catch (...) {
        // Again one record at a time: the first error in that order is the
        // one raised, after the values of the records before it. A batch
        // that raised where the single reads do not (a column read past the
        // records asked for) gives their values instead.
        const uint32_t n = mCount;
        const uint64_t next = mNext;
        for (uint32_t i = 0; i < n; ++i) {
            mCount = i;
            mNext = uint64_t(mRecIDs[i]) + 1;
            mValues[i] = RDL_GetValue<T>(mItem, mRecIDs[i]);
            mNulls[i] = mItem.IsNull() ? 1 : 0;
        }
        mCount = n;
        mNext = next;
    }
    return true;
}

template class RDL_ItemWalk<int32_t>;
template class RDL_ItemWalk<int64_t>;
template class RDL_ItemWalk<double>;
