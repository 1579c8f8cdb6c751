// KRN_ArraySet and KRN_ArraySetIterator: a set of record identifiers held as
// an array of u32 values, in the order they were produced or sorted
// ascending, and its cursor by position.
//
// Storage is [first item, end of items) inside [first item, end of storage);
// callers may write into the storage (GetItems) and then call SetCount.
// Positions count from 1. The set does not forbid duplicates or 0, and the
// merges treat duplicates as a multiset. The sorted flag is set only by Sort,
// the constructor from a bit set and the two merges; appending clears it.
// Growth doubles the capacity (100 items from none). Never reads or writes
// outside its storage, whatever position or count a caller passes.
#pragma once

#include <cstdint>

#include "kernel/KRN_Set.h"

class KRN_BitSet;

class KRN_ArraySet : public KRN_Set {
public:
    // Capacity that the first growth of a set without storage gives.
    static constexpr uint32_t kFirstCapacity = 100;

    // Storage for capacity items (none for 0), empty, not sorted.
    explicit KRN_ArraySet(uint32_t capacity = 0);
    // The members of the bit set in ascending order, marked sorted.
    explicit KRN_ArraySet(const KRN_BitSet& bits);
    // A deep copy with the same items, capacity and sorted flag.
    KRN_ArraySet(const KRN_ArraySet& other);
    KRN_ArraySet& operator=(const KRN_ArraySet&) = delete;
    ~KRN_ArraySet() override;

    // Frees any storage and makes storage for capacity items, empty, not
    // sorted.
    void Init(uint32_t capacity);

    // --- KRN_Set ---------------------------------------------------------
    uint32_t GetCount() const override { return uint32_t(mEnd - mFirst); }
    KRN_SetIterator* MakeIterator() const override;

    // --- items -------------------------------------------------------------
    uint32_t* GetItems() { return mFirst; }
    const uint32_t* GetItems() const { return mFirst; }
    uint32_t GetCapacity() const { return uint32_t(mEndOfStorage - mFirst); }
    bool IsSorted() const { return mSorted; }
    // The item at 1-based position pos, 0 outside 1..count.
    uint32_t Get(uint32_t pos) const { return pos != 0 && pos <= GetCount() ? mFirst[pos - 1] : 0; }

    // Appends one value, doubling the capacity first when the storage is full.
    void Append(uint32_t value);
    // Appends n values read forward from values (which may point into this
    // set's own storage). While count + n >= capacity the capacity doubles.
    void AppendItems(const uint32_t* values, uint32_t n);
    // The same, reading the n values backward from lastValue.
    void AppendItemsReversed(const uint32_t* lastValue, uint32_t n);
    // Removes n items from 1-based position pos and closes the gap; a range
    // reaching past the last item is cut there, pos 0 or past it removes
    // nothing. Keeps the sorted flag.
    void RemoveItems(uint32_t pos, uint32_t n);
    // Moves the items to fresh storage for n items (free slots zeroed),
    // keeping the first min(count, n); n = 0 frees the storage.
    void SetCapacity(uint32_t n);
    // Sets the count to min(n, capacity) after the caller wrote the items. A
    // count that grows clears the sorted flag: the new items are unknown.
    void SetCount(uint32_t n);
    // Sorts the items ascending in place unless already marked sorted or empty.
    void Sort();
    // Whether the set holds the value: binary search when sorted, else a scan.
    bool Contains(uint32_t value) const;

    // New sorted sets owned by the caller, or null when other is null. Both
    // merges sort this set and the other in place first (the intersection
    // only when neither is empty). The intersection holds a value as often as
    // it occurs in both, the union as often as in the one that holds it more.
    KRN_ArraySet* MakeIntersection(KRN_ArraySet* other);
    KRN_ArraySet* MakeUnion(KRN_ArraySet* other);

private:
    // Appends n values, read from src forward or backward, growing first.
    void AppendFrom(const uint32_t* src, uint32_t n, bool backward);
    // Replaces the storage by one for capacity items holding the first keep
    // items (keep <= count) and, after them, n values read from src.
    void Reallocate(uint32_t capacity, uint32_t keep, const uint32_t* src, uint32_t n,
                    bool backward);

    uint32_t* mFirst = nullptr;
    uint32_t* mEnd = nullptr;
    uint32_t* mEndOfStorage = nullptr;
    bool mSorted = false;
};

// Walks an array set by position. Placed on item 1 without testing it; the
// set must outlive the iterator. A position outside the items reads as 0.
class KRN_ArraySetIterator final : public KRN_SetIterator {
public:
    explicit KRN_ArraySetIterator(const KRN_ArraySet& set) : mSet(&set) {}

    uint32_t GetCurrent() const override { return mSet->Get(mPosition); }
    bool First() override;
    bool Last() override;
    // Move and give true when an item follows (precedes) the current one;
    // otherwise false and the position stays.
    bool Next() override;
    bool Prev() override;
    bool GoToNth(uint32_t n) override;

private:
    const KRN_ArraySet* mSet;
    uint32_t mPosition = 1;  // 1-based; 0 after a failed GoToNth
};
