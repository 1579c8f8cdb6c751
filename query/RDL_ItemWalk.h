// RDL_ItemWalk: an expression evaluated over the live records of a table in
// a range of record numbers, a batch at a time (RDL_Item's batch getters),
// where a caller would otherwise ask the item's getter record by record.
//
// Each batch holds the live records among the next kRDL_BatchSize record
// numbers (none of the deleted ones); its values and NULL flags are those
// the getter of T's width gives for each record alone, read without moving
// the table's current record (a field's own record is read from its buffer,
// as the single getter reads it). When a batch raises, it is evaluated again
// record by record, so the error is the one the record-at-a-time loop meets
// and comes at the same record: the records before it keep their values
// (GetCount), GetRecIDs()[GetCount()] is the one that raised, and the next
// call goes on after it. A batch that raised where
// the single reads do not gives the values they give.
//
// Relies on the table's live bits (IsLive) and the item's batch getters.
// Must never hand out a deleted record or one outside the range.
#pragma once

#include <cstdint>
#include <exception>

#include "query/RDL_Item.h"

class KRN_Table;

// The deepest tree evaluated by batches.
inline constexpr uint32_t kRDL_BatchDepth = 16;

// Whether the tree is shallow enough to be evaluated by batches (each node
// of a batch keeps its arguments' values on the stack).
bool RDL_FitsBatches(const RDL_Item& item);

// The item over the records of batch into values and nulls (1 = NULL), each
// what the getter of T's width gives for the record alone: by the batch
// getters when batched, else, or when they raise, record by record in
// order. Returns how many records were evaluated: all of them, or fewer
// when the record at that position raised, whose exception is then in
// error (the records before it keep their values).
template <class T>
uint32_t RDL_EvaluateBatch(RDL_Item& item, const RDL_Batch& batch, bool batched, T* values,
                           uint8_t* nulls, std::exception_ptr& error);

template <class T>
class RDL_ItemWalk {
public:
    // The records from..to (to cut to the table's physical count); the item
    // and the table must outlive the walk.
    RDL_ItemWalk(RDL_Item& item, KRN_Table& table, uint32_t from, uint32_t to);
    RDL_ItemWalk(const RDL_ItemWalk&) = delete;
    RDL_ItemWalk& operator=(const RDL_ItemWalk&) = delete;

    // Evaluates the next batch; false when no live record is left.
    bool Next();
    uint32_t GetCount() const { return mCount; }
    const uint32_t* GetRecIDs() const { return mRecIDs; }
    const T* GetValues() const { return mValues; }
    // 1 where the record's value is NULL.
    const uint8_t* GetNulls() const { return mNulls; }

private:
    RDL_Item& mItem;
    KRN_Table& mTable;
    uint64_t mNext;  // the first record number not looked at
    uint64_t mLast;
    // Each node of a batch keeps its arguments' values on the stack: a
    // deeper tree is walked record by record.
    bool mBatched;
    uint32_t mCount = 0;
    uint32_t mRecIDs[kRDL_BatchSize];
    T mValues[kRDL_BatchSize];
    uint8_t mNulls[kRDL_BatchSize];
};

extern template class RDL_ItemWalk<int32_t>;
extern template class RDL_ItemWalk<int64_t>;
extern template class RDL_ItemWalk<double>;
extern template uint32_t RDL_EvaluateBatch<int32_t>(RDL_Item&, const RDL_Batch&, bool, int32_t*,
                                                    uint8_t*, std::exception_ptr&);
extern template uint32_t RDL_EvaluateBatch<int64_t>(RDL_Item&, const RDL_Batch&, bool, int64_t*,
                                                    uint8_t*, std::exception_ptr&);
extern template uint32_t RDL_EvaluateBatch<double>(RDL_Item&, const RDL_Batch&, bool, double*,
                                                   uint8_t*, std::exception_ptr&);
