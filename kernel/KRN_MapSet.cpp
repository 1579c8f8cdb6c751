// KRN_MapSet: the pair sorts, tie refinement and the result sets.
#include "kernel/KRN_MapSet.h"

#include <algorithm>
#include <vector>

#include "kernel/KRN_ArraySet.h"
#include "kernel/KRN_BitSet.h"
#include "kernel/KRN_SM.h"

namespace {

// Sorts the inclusive range [first, last]; the order of equal keys is
// left open (every caller puts ties in record order afterwards or refines
// them by a further key).
template <class Less>
void SortRange(KRN_MapPair* first, KRN_MapPair* last, Less less) {
    // A null end, an empty range or a single pair needs no sorting. The inclusive last pair
    // becomes the exclusive end that std::sort expects.
    if (!first || !last || last <= first) return;
    std::sort(first, last + 1, less);
}

}  // namespace

KRN_MapSet::KRN_MapSet(uint32_t n) : mCount(n) {
    if (n) mPairs = new KRN_MapPair[n];
}

KRN_MapSet::~KRN_MapSet() {
    delete[] mPairs;
}

void KRN_MapSet::LoadRecords(const KRN_BitSet& records) {
    if (mCount == 0) return;
    uint32_t i = 0;
    records.ForEachMember([this, &i](uint32_t r) {
        // Surplus members are skipped. With fewer members than pairs, the trailing record parts
        // stay uninitialised, and LoadKeys would still pass them to the map, so the count should
        // match the set.
        if (i < mCount) mPairs[i++].mRecID = r;
    });
}

void KRN_MapSet::LoadKeys(KRN_SM* map) {
    if (!mPairs || !map) return;
    for (uint32_t i = 0; i < mCount; ++i) mPairs[i].mKey = map->Get(mPairs[i].mRecID);
}

void KRN_MapSet::SortPairsAscending(KRN_MapPair* first, KRN_MapPair* last) {
    SortRange(first, last,
              [](const KRN_MapPair& a, const KRN_MapPair& b) { return a.mKey < b.mKey; });
}

void KRN_MapSet::SortPairsDescending(KRN_MapPair* first, KRN_MapPair* last) {
    SortRange(first, last,
              [](const KRN_MapPair& a, const KRN_MapPair& b) { return a.mKey > b.mKey; });
}

// Compares neighbours only, so equal keys must already be adjacent, as they are after a sort.
void KRN_MapSet::FindTies() {
    if (!mPairs) return;
    mHasTies = false;
    for (uint32_t i = 1; i < mCount; ++i)
        if (mPairs[i].mKey == mPairs[i - 1].mKey) {
            mHasTies = true;
            return;
        }
}

// Needs pairs already sorted by key. For example, keys 5,5,5,9 whose first three records map to
// 7,2,2 ascending become 2,2,7 and then ordinals 1,1,2; the last pair gets 3, and since 3 differs
// from the count 4, ties remain.
void KRN_MapSet::RefineTies(KRN_SM* map, bool ascending) {
    if (mCount == 0) return;
    mAscending = ascending;
    uint32_t ordinal = 1;
    uint32_t last = 0;
    uint32_t i = 0;
    while (i < mCount) {
        uint32_t j = i;
        while (j + 1 < mCount && mPairs[j + 1].mKey == mPairs[i].mKey) ++j;
        if (j == i) {
            mPairs[i].mKey = ordinal;
        } else {
            // Without a map the run keeps its equal keys and is renumbered as one group.
            if (map) {
                for (uint32_t k = i; k <= j; ++k) mPairs[k].mKey = map->Get(mPairs[k].mRecID);
                if (ascending)
                    SortPairsAscending(mPairs + i, mPairs + j);
                else
                    SortPairsDescending(mPairs + i, mPairs + j);
            }
            // Saved before the ordinal overwrites it, because the next pair must be compared by
            // map value.
            uint32_t previous = mPairs[i].mKey;
            mPairs[i].mKey = ordinal;
            for (uint32_t k = i + 1; k <= j; ++k) {
                if (mPairs[k].mKey != previous) ++ordinal;
                previous = mPairs[k].mKey;
                mPairs[k].mKey = ordinal;
            }
        }
        last = ordinal;
        ++ordinal;
        i = j + 1;
    }
    // Ordinals are dense, so the last one equals the count only when every group holds one pair.
    mHasTies = last != mCount;
}

KRN_ArraySet* KRN_MapSet::MakeArraySet() {
    auto* set = new KRN_ArraySet(mCount);
    if (mCount == 0) return set;
    if (mHasTies) {
        uint32_t i = 0;
        while (i < mCount) {
            uint32_t j = i;
            while (j + 1 < mCount && mPairs[j + 1].mKey == mPairs[i].mKey) ++j;
            // Reorders the pairs in place but only within a run, so the group starts do not move.
            if (j > i)
                std::sort(
                    mPairs + i, mPairs + j + 1,
                    [](const KRN_MapPair& a, const KRN_MapPair& b) { return a.mRecID < b.mRecID; });
            i = j + 1;
        }
    }
    std::vector<uint32_t> records(mCount);
    for (uint32_t k = 0; k < mCount; ++k) records[k] = mPairs[k].mRecID;
    set->AppendItems(records.data(), mCount);
    return set;
}

KRN_BitSet* KRN_MapSet::MakeGroupStartSet() const {
    auto* set = new KRN_BitSet(mCount);
    if (mCount == 0) return set;
    if (!mHasTies) {
        set->SetRange(1, mCount);
        return set;
    }
    // Positions count from 1: keys 1,1,2,3 give 1, 3 and 4.
    for (uint32_t i = 0; i < mCount; ++i)
        if (i == 0 || mPairs[i].mKey != mPairs[i - 1].mKey) set->Add(i + 1);
    return set;
}
