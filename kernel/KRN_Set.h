// KRN_Set and KRN_SetIterator: the abstract set of record identifiers and the
// abstract cursor over one.
//
// A record identifier (RecID) is an unsigned 32-bit record number counting
// from 1; 0 means no record. A set is either a KRN_BitSet (one bit per
// possible record) or a KRN_ArraySet (an array of RecIDs); every set makes
// its own iterator, which the caller owns and which must not outlive the set.
// Nothing here allocates or knows the storage of either kind.
#pragma once

#include <cstdint>

class KRN_SetIterator;

class KRN_Set {
public:
    virtual ~KRN_Set();

    // True when the set has no member (GetCount() == 0 unless a kind knows a
    // quicker answer).
    virtual bool IsEmpty() const;
    // Number of members.
    virtual uint32_t GetCount() const = 0;
    // A new iterator over the set, owned by the caller, placed on the first
    // possible element without testing it.
    virtual KRN_SetIterator* MakeIterator() const = 0;

protected:
    KRN_Set() = default;
    KRN_Set(const KRN_Set&) = default;
    KRN_Set& operator=(const KRN_Set&) = default;
};

// Moves answer false when there is no such member; after a false move the
// position is not meaningful until First, Last, GoToNth (or a kind's own
// positioning call) succeeds.
class KRN_SetIterator {
public:
    virtual ~KRN_SetIterator();

    // The RecID at the current position.
    virtual uint32_t GetCurrent() const = 0;
    virtual bool First() = 0;
    virtual bool Last() = 0;
    virtual bool Next() = 0;
    virtual bool Prev() = 0;
    // Positions on the n-th member (n counting from 1).
    virtual bool GoToNth(uint32_t n) = 0;

    // The move, then the current RecID, or 0 when the move gave false.
    virtual uint32_t FirstItem();
    virtual uint32_t LastItem();
    virtual uint32_t NextItem();
    virtual uint32_t PrevItem();

protected:
    KRN_SetIterator() = default;
    KRN_SetIterator(const KRN_SetIterator&) = default;
    KRN_SetIterator& operator=(const KRN_SetIterator&) = default;
};
