// KRN_MapSet: the work array with which a selection of records is sorted by
// one or more fields: one {key, record} pair per record, the key read from
// the field's sort map (KRN_SM). Pairs are sorted by key; runs of equal
// keys (ties) are refined by each further field, and after every refinement
// the keys are renumbered as dense group ordinals 1, 2, 3, ... The result is
// an array set in sorted order (ties in ascending record order) and, for
// grouping, a bit set of the positions where each group starts.
//
// Relies on KRN_SM for keys and on the set classes for input and results.
// Never writes past its pairs, whatever the input set holds.
#pragma once

#include <cstdint>

class KRN_ArraySet;
class KRN_BitSet;
class KRN_SM;

struct KRN_MapPair {
    uint32_t mKey;
    uint32_t mRecID;
};

class KRN_MapSet {
public:
    // Storage for n pairs (not initialised; none for 0), ties assumed.
    explicit KRN_MapSet(uint32_t n);
    virtual ~KRN_MapSet();
    KRN_MapSet(const KRN_MapSet&) = delete;
    KRN_MapSet& operator=(const KRN_MapSet&) = delete;

    // The set's members, ascending, into the record parts (at most count).
    void LoadRecords(const KRN_BitSet& records);
    // Each key := the map's value of the pair's record; nothing without a map.
    void LoadKeys(KRN_SM* map);
    // In-place sorts of the inclusive range [first, last] by key; the order
    // of equal keys is left open.
    static void SortPairsAscending(KRN_MapPair* first, KRN_MapPair* last);
    static void SortPairsDescending(KRN_MapPair* first, KRN_MapPair* last);
    // has ties := two neighbouring pairs have equal keys.
    void FindTies();
    // Refines every run of equal keys by map (in the given direction) and
    // renumbers all keys as group ordinals.
    void RefineTies(KRN_SM* map, bool ascending);
    // A new array set (owned by the caller) of the records in pair order;
    // with ties, each run of equal keys is first put in record order.
    KRN_ArraySet* MakeArraySet();
    // A new bit set over positions 1..count (owned by the caller): the first
    // position of every run of equal keys; every position without ties.
    KRN_BitSet* MakeGroupStartSet() const;

    KRN_MapPair* GetPairs() { return mPairs; }
    uint32_t GetCount() const { return mCount; }
    bool HasTies() const { return mHasTies; }

    KRN_MapPair* mPairs = nullptr;
    uint32_t mCount;
    bool mAscending = true;
    bool mHasTies = true;
};
