// RDL_ItemWalk: batches of live records and their evaluation.
#include "query/RDL_ItemWalk.h"

#include <algorithm>

#include "query/RDL_Item_Func.h"
#include "tables/KRN_Table.h"

namespace {

// Whether the tree is at most depth levels deep (looked at no deeper).
bool WithinDepth(const RDL_Item& item, uint32_t depth) {
    if (depth == 0) return false;
    const auto* f = dynamic_cast<const RDL_Item_Func*>(&item);
    if (f == nullptr) return true;
    for (uint16_t i = 0; i < f->GetArgCount(); ++i)
        if (!WithinDepth(*f->GetArg(i), depth - 1)) return false;
    return true;
}

}  // namespace

template <class T>
RDL_ItemWalk<T>::RDL_ItemWalk(RDL_Item& item, KRN_Table& table, uint32_t from, uint32_t to)
    : mItem(item),
      mTable(table),
      mNext(std::max<uint32_t>(from, 1)),
      mLast(std::min(to, table.GetPhysicalCount())),
      mBatched(WithinDepth(item, kRDL_BatchDepth)) {}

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
    if (!mBatched) {
        OneByOne();
        return true;
    }
    try {
        RDL_GetValues(mItem, RDL_Batch{mRecIDs, mCount}, mValues, mNulls);
    } catch (...) {
        // Again one record at a time: the first error in that order is the
        // one raised, after the values of the records before it. A batch
        // that raised where the single reads do not (a column read past the
        // records asked for) gives their values instead.
        OneByOne();
    }
    return true;
}

template <class T>
void RDL_ItemWalk<T>::OneByOne() {
    const uint32_t n = mCount;
    const uint64_t next = mNext;
    for (uint32_t i = 0; i < n; ++i) {
        // Where the walk stands should this record raise.
        mCount = i;
        mNext = uint64_t(mRecIDs[i]) + 1;
        mValues[i] = RDL_GetValue<T>(mItem, mRecIDs[i]);
        mNulls[i] = mItem.IsNull() ? 1 : 0;
    }
    mCount = n;
    mNext = next;
}

template class RDL_ItemWalk<int32_t>;
template class RDL_ItemWalk<int64_t>;
template class RDL_ItemWalk<double>;
