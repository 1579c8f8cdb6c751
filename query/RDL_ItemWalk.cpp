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

bool RDL_FitsBatches(const RDL_Item& item) {
    return WithinDepth(item, kRDL_BatchDepth);
}

template <class T>
uint32_t RDL_EvaluateBatch(RDL_Item& item, const RDL_Batch& batch, bool batched, T* values,
                           uint8_t* nulls, std::exception_ptr& error) {
    error = nullptr;
    if (batched) {
        try {
            RDL_GetValues(item, batch, values, nulls);
            return batch.mCount;
        } catch (...) {
            // Again one record at a time: the first error in that order is
            // the one raised, after the values of the records before it. A
            // batch that raised where the single reads do not (a column read
            // past the records asked for) gives their values instead.
        }
    }
    for (uint32_t i = 0; i < batch.mCount; ++i) {
        try {
            values[i] = RDL_GetValue<T>(item, batch.mRecIDs[i]);
        } catch (...) {
            error = std::current_exception();
            return i;
        }
        nulls[i] = item.IsNull() ? 1 : 0;
    }
    return batch.mCount;
}

template <class T>
RDL_ItemWalk<T>::RDL_ItemWalk(RDL_Item& item, KRN_Table& table, uint32_t from, uint32_t to)
    : mItem(item),
      mTable(table),
      mNext(std::max<uint32_t>(from, 1)),
      mLast(std::min(to, table.GetPhysicalCount())),
      mBatched(RDL_FitsBatches(item)) {}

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
    std::exception_ptr error;
    const uint32_t done =
        RDL_EvaluateBatch(mItem, RDL_Batch{mRecIDs, mCount}, mBatched, mValues, mNulls, error);
    if (error) {
        // The walk stands on the record that raised: the next call goes on
        // after it.
        mCount = done;
        mNext = uint64_t(mRecIDs[done]) + 1;
        std::rethrow_exception(error);
    }
    return true;
}

template class RDL_ItemWalk<int32_t>;
template class RDL_ItemWalk<int64_t>;
template class RDL_ItemWalk<double>;
template uint32_t RDL_EvaluateBatch<int32_t>(RDL_Item&, const RDL_Batch&, bool, int32_t*, uint8_t*,
                                             std::exception_ptr&);
template uint32_t RDL_EvaluateBatch<int64_t>(RDL_Item&, const RDL_Batch&, bool, int64_t*, uint8_t*,
                                             std::exception_ptr&);
template uint32_t RDL_EvaluateBatch<double>(RDL_Item&, const RDL_Batch&, bool, double*, uint8_t*,
                                            std::exception_ptr&);
