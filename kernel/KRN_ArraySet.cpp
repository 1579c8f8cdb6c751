// KRN_ArraySet and KRN_ArraySetIterator: growth, removal, sorting, search
// and the sorted merges of the array set described in KRN_ArraySet.h.
//
// Relies on KRN_BitSet only for the conversion constructor. A capacity that
// would not fit in 32 bits is refused with std::bad_alloc rather than
// wrapped.
#include "kernel/KRN_ArraySet.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "kernel/KRN_BitSet.h"

namespace {

// The capacity after one growth step.
uint64_t Grown(uint64_t capacity) {
    // The doubling is done in 64 bits so that it can't wrap: 2147483648 becomes 4294967296, which
    // CheckedCapacity then rejects, where 32-bit arithmetic would give 0.
    return capacity == 0 ? KRN_ArraySet::kFirstCapacity : capacity * 2;
}

uint32_t CheckedCapacity(uint64_t capacity) {
    if (capacity > UINT32_MAX) throw std::bad_alloc();
    return uint32_t(capacity);
}

}  // namespace

KRN_ArraySet::KRN_ArraySet(uint32_t capacity) {
    Init(capacity);
}

KRN_ArraySet::KRN_ArraySet(const KRN_BitSet& bits) {
    // The storage must hold exactly the members counted here, because the loop below writes
    // through out without a bounds check.
    Init(bits.GetCount());
    uint32_t* out = mFirst;
    bits.ForEachMember([&out](uint32_t r) { *out++ = r; });
    mEnd = out;
    // Holds only because ForEachMember is relied on to visit members in ascending order; Contains
    // does a binary search on the strength of this flag.
    mSorted = true;
}

KRN_ArraySet::KRN_ArraySet(const KRN_ArraySet& other) : KRN_Set(other) {
    // The copy takes over the capacity, not just the count, so it has the same spare room before
    // it must grow.
    Init(other.GetCapacity());
    uint32_t count = other.GetCount();
    if (count != 0) std::memcpy(mFirst, other.mFirst, size_t(count) * sizeof(uint32_t));
    mEnd = mFirst + count;
    mSorted = other.mSorted;
}

KRN_ArraySet::~KRN_ArraySet() {
    delete[] mFirst;
}

void KRN_ArraySet::Init(uint32_t capacity) {
    // mFirst must be null or own its array on entry, also when a constructor calls this.
    delete[] mFirst;
    mFirst = capacity == 0 ? nullptr : new uint32_t[capacity]();
    mEnd = mFirst;
    mEndOfStorage = mFirst + capacity;
    mSorted = false;
}

KRN_SetIterator* KRN_ArraySet::MakeIterator() const {
    // The caller owns the iterator. It consults the set's count as it moves, so the set must
    // outlive it.
    return new KRN_ArraySetIterator(*this);
}

// Moves the first keep values into new storage and appends n values from src. Callers ensure keep
// <= count and keep + n <= capacity. With backward set, src points at the last value and is read
// downwards: for 3, 5, 9 with src at the 9, it appends 9, 5, 3. mSorted is left to the caller.
void KRN_ArraySet::Reallocate(uint32_t capacity, uint32_t keep, const uint32_t* src, uint32_t n,
                              bool backward) {
    uint32_t* fresh = new uint32_t[capacity]();
    if (keep != 0) std::memcpy(fresh, mFirst, size_t(keep) * sizeof(uint32_t));
    // src may point into the old storage: copy before freeing it.
    uint32_t* out = fresh + keep;
    if (backward) {
        for (uint32_t i = 0; i < n; ++i) *out++ = *(src - i);
    } else if (n != 0) {
        std::memcpy(out, src, size_t(n) * sizeof(uint32_t));
        out += n;
    }
    delete[] mFirst;
    mFirst = fresh;
    mEnd = out;
    mEndOfStorage = fresh + capacity;
}

void KRN_ArraySet::SetCapacity(uint32_t n) {
    if (n == 0) {
        delete[] mFirst;
        mFirst = mEnd = mEndOfStorage = nullptr;
        return;
    }
    // A capacity below the count drops the tail: 5 values cut to 3 keep the first 3. A prefix of a
    // sorted array is still sorted, so mSorted stands.
    Reallocate(n, std::min(GetCount(), n), nullptr, 0, false);
}

void KRN_ArraySet::SetCount(uint32_t n) {
    n = std::min(n, GetCapacity());
    // Growing exposes slots whose contents are zeros or leftovers, in no known order. Shrinking
    // keeps the order. The storage itself is never enlarged here.
    if (n > GetCount()) mSorted = false;
    mEnd = mFirst + n;
}

void KRN_ArraySet::Append(uint32_t value) {
    if (mEnd == mEndOfStorage) SetCapacity(CheckedCapacity(Grown(GetCapacity())));
    *mEnd++ = value;
    mSorted = false;
}

void KRN_ArraySet::AppendFrom(const uint32_t* src, uint32_t n, bool backward) {
    uint64_t count = GetCount();
    uint64_t needed = count + n;
    uint64_t capacity = GetCapacity();
    mSorted = false;
    // An exact fit grows as well: with capacity 10, count 6 and n 4, needed is 10 and the capacity
    // becomes 20.
    if (needed >= capacity) {
        while (needed >= capacity) capacity = Grown(capacity);
        Reallocate(CheckedCapacity(capacity), uint32_t(count), src, n, backward);
        return;
    }
    if (backward) {
        // If src lies inside this set, the reads run down from below the old end while the writes
        // run up from it, so they never meet.
        for (uint32_t i = 0; i < n; ++i) *mEnd++ = *(src - i);
    } else if (n != 0) {
        std::memmove(mEnd, src, size_t(n) * sizeof(uint32_t));
        mEnd += n;
    }
}

void KRN_ArraySet::AppendItems(const uint32_t* values, uint32_t n) {
    AppendFrom(values, n, false);
}

void KRN_ArraySet::AppendItemsReversed(const uint32_t* lastValue, uint32_t n) {
    AppendFrom(lastValue, n, true);
}

// Positions count from 1, and n is cut to what remains. Removing 2 items at position 2 from 4, 7,
// 8, 9 leaves 4, 9. The order survives, so mSorted is untouched.
void KRN_ArraySet::RemoveItems(uint32_t pos, uint32_t n) {
    uint32_t count = GetCount();
    if (pos == 0 || pos > count || n == 0) return;
    n = std::min(n, count - pos + 1);
    uint32_t* gap = mFirst + (pos - 1);
    std::memmove(gap, gap + n, size_t(mEnd - (gap + n)) * sizeof(uint32_t));
    mEnd -= n;
}

void KRN_ArraySet::Sort() {
    if (mSorted || mFirst == mEnd) return;
    std::sort(mFirst, mEnd);
    mSorted = true;
}

bool KRN_ArraySet::Contains(uint32_t value) const {
    if (mSorted) {
        const uint32_t* at = std::lower_bound(mFirst, mEnd, value);
        return at != mEnd && *at == value;
    }
    return std::find(mFirst, mEnd, value) != mEnd;
}

// Sorts both operands in place, unless one is empty. The smaller count bounds the result, so
// set_intersection can't overrun it. Repeats pair off: 2, 2, 5 with 2, 5, 5 gives 2, 5. The caller
// owns the result.
KRN_ArraySet* KRN_ArraySet::MakeIntersection(KRN_ArraySet* other) {
    if (other == nullptr) return nullptr;
    auto* result = new KRN_ArraySet(std::min(GetCount(), other->GetCount()));
    if (result->GetCapacity() != 0) {
        Sort();
        other->Sort();
        result->mEnd =
            std::set_intersection(mFirst, mEnd, other->mFirst, other->mEnd, result->mFirst);
    }
    result->mSorted = true;
    return result;
}

KRN_ArraySet* KRN_ArraySet::MakeUnion(KRN_ArraySet* other) {
    if (other == nullptr) return nullptr;
    Sort();
    other->Sort();
    // The sum of the counts is the worst case, with no value in common. A value repeated in one
    // operand keeps its larger number of copies: 2, 2, 5 with 2, 7 gives 2, 2, 5, 7.
    auto* result =
        new KRN_ArraySet(CheckedCapacity(uint64_t(GetCount()) + uint64_t(other->GetCount())));
    if (result->GetCapacity() != 0)
        result->mEnd = std::set_union(mFirst, mEnd, other->mFirst, other->mEnd, result->mFirst);
    result->mSorted = true;
    return result;
}

bool KRN_ArraySetIterator::First() {
    if (mSet->GetCount() == 0) return false;
    mPosition = 1;
    return true;
}

bool KRN_ArraySetIterator::Last() {
    uint32_t count = mSet->GetCount();
    if (count == 0) return false;
    mPosition = count;
    return true;
}

bool KRN_ArraySetIterator::Next() {
    // Position 0 means no current item, so Next can't start a walk; First, Last or GoToNth must
    // succeed before it. At the last item the position stays put.
    if (mPosition == 0 || mPosition >= mSet->GetCount()) return false;
    ++mPosition;
    return true;
}

bool KRN_ArraySetIterator::Prev() {
    if (mPosition <= 1 || mPosition > mSet->GetCount()) return false;
    --mPosition;
    return true;
}

bool KRN_ArraySetIterator::GoToNth(uint32_t n) {
    if (n == 0 || n > mSet->GetCount()) {
        // Unlike the other moves, a failed jump drops the current position, so Next and Prev fail
        // until the iterator is positioned again.
        mPosition = 0;
        return false;
    }
    mPosition = n;
    return true;
}
