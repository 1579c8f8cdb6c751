// KRN_BitSet and KRN_BitSetIterator: a set of record identifiers with one
// bit per possible record of a table, and its cursor.
//
// Record r (1 <= r <= n, n = the bit count) is bit (r - 1) mod 8, the value 1
// being bit 0, of storage byte (r - 1) div 8; callers may read and write those
// bytes directly (GetBytes) and clear them to empty the set. For n = 0 there
// is no storage; otherwise the byte count is the next multiple of 4 strictly
// above the ((n - 1) div 8) + 1 bytes needed. The storage is kept in 64-bit
// words so that set operations, counting and searching run a word at a time;
// the bytes keep the little-endian order above on any machine.
//
// Bits after bit n (the spare bits) are cleared after every operation that
// could set them (Invert, Union from a larger set, SetRange), and every count,
// search and combination looks only at records 1..n, so a spare bit left by a
// direct writer is never counted nor iterated and never leaks into another
// set. The bit count is fixed for the set's life (Init starts a new set); an
// iterator must not outlive its set.
#pragma once

#include <bit>
#include <cstdint>

#include "kernel/KRN_Set.h"

class KRN_ArraySet;

class KRN_BitSet : public KRN_Set {
public:
    // Byte counts are multiples of this (the storage is counted in u32 words).
    static constexpr uint32_t kStorageGranule = 4;

    // An empty set for records 1..bitCount.
    explicit KRN_BitSet(uint32_t bitCount = 0);
    // The same, then every member r of the array set with 1 <= r <= bitCount;
    // 0 and numbers above bitCount are ignored.
    KRN_BitSet(uint32_t bitCount, const KRN_ArraySet& members);
    // A deep copy with the same bit count and members.
    KRN_BitSet(const KRN_BitSet& other);
    KRN_BitSet& operator=(const KRN_BitSet&) = delete;
    ~KRN_BitSet() override;

    // Frees any storage and makes an empty set for records 1..bitCount.
    void Init(uint32_t bitCount);

    // The storage size that Init gives for a bit count.
    static uint32_t ByteCountFor(uint32_t bitCount);

    // --- KRN_Set ---------------------------------------------------------
    bool IsEmpty() const override;
    uint32_t GetCount() const override { return CountSet(); }
    KRN_SetIterator* MakeIterator() const override;

    // --- members -----------------------------------------------------------
    // The number of members (records 1..n only).
    uint32_t CountSet() const;
    bool Contains(uint32_t r) const {
        return r != 0 && r <= mBitCount && ((GetBytes()[(r - 1) >> 3] >> ((r - 1) & 7)) & 1) != 0;
    }
    // Adds or removes one record; 0 and numbers above n are ignored.
    void Add(uint32_t r) {
        if (r != 0 && r <= mBitCount) GetBytes()[(r - 1) >> 3] |= uint8_t(1u << ((r - 1) & 7));
    }
    void Remove(uint32_t r) {
        if (r != 0 && r <= mBitCount) GetBytes()[(r - 1) >> 3] &= uint8_t(~(1u << ((r - 1) & 7)));
    }
    // Removes every member.
    void Clear();
    // Adds the records from..to inclusive; from 0 counts as 1, to is cut to
    // n, and nothing happens when from > to after that.
    void SetRange(uint32_t from, uint32_t to);
    // Complements the set within records 1..n.
    void Invert();
    // Zeroes the storage after bit n; for callers that filled the bytes.
    void ClearSpareBits() { ClearFromBit(mBitCount); }

    // In place: OR, AND and AND NOT with the other set. A record that the
    // other set cannot hold counts as absent from it, so Intersect removes
    // every member above the other set's bit count; members above this set's
    // bit count are never taken over.
    void Union(const KRN_BitSet& other);
    void Intersect(const KRN_BitSet& other);
    void Subtract(const KRN_BitSet& other);

    // New sets owned by the caller: the union, for max(n_a, n_b) records,
    // and the intersection, for min(n_a, n_b) records. The operands are
    // unchanged; only the words that hold members are visited.
    static KRN_BitSet* MakeUnion(const KRN_BitSet& a, const KRN_BitSet& b);
    static KRN_BitSet* MakeIntersection(const KRN_BitSet& a, const KRN_BitSet& b);
    // Takes set over and answers it as a bit set for records 1..bitCount:
    // set itself when it already is one of that size, else a new set of its
    // members up to bitCount (set freed); null for null. Searches answer
    // bit sets of other sizes (a NULL file's) and array sets, and combining
    // in place would drop members above the smaller bit count.
    static KRN_BitSet* Adopt(KRN_Set* set, uint32_t bitCount);

    // The indexes of the first and last 32-bit storage words holding a
    // member; for a set without members first = the word count and
    // last = the word count - 1.
    void GetUsedWordRange(int32_t& first, int32_t& last) const;

    // --- ordered search ----------------------------------------------------
    // The record of the k-th member in ascending order (k from 1); 0 when k
    // is 0 or the set has fewer members.
    uint32_t FindNth(uint32_t k) const;
    // The smallest member >= r (r = 0 counts as 1), or 0 when there is none.
    uint32_t FindFirstFrom(uint32_t r) const;
    // The greatest member <= r (r is cut to n), or 0 when there is none.
    uint32_t FindLastUpTo(uint32_t r) const;
    // Calls f(record) for every member in ascending order.
    template <class F>
    void ForEachMember(F&& f) const;

    // --- storage -----------------------------------------------------------
    uint8_t* GetBytes() { return reinterpret_cast<uint8_t*>(mWords); }
    const uint8_t* GetBytes() const { return reinterpret_cast<const uint8_t*>(mWords); }
    uint32_t GetByteCount() const { return mByteCount; }
    uint32_t GetBitCount() const { return mBitCount; }

private:
    static constexpr uint32_t kWordBits = 64;

    // Converts between a stored word and its bits in record order (bit j =
    // record 64 * index + j + 1); the identity on little-endian machines.
    static uint64_t InRecordOrder(uint64_t w) {
        if constexpr (std::endian::native == std::endian::little) {
            return w;
        } else {
            return __builtin_bswap64(w);
        }
    }
    // The bits 0..k-1 of a word in record order (0 for k = 0).
    static uint64_t LowBits(uint32_t k) {
        return k >= kWordBits ? ~uint64_t(0) : (uint64_t(1) << k) - 1;
    }
    uint32_t StorageWords() const { return (mByteCount + 7) / 8; }
    // Words that hold records 1..n (the last one possibly in part).
    uint32_t UsedWords() const {
        return uint32_t((uint64_t(mBitCount) + kWordBits - 1) / kWordBits);
    }
    // Word i in record order with every bit above record n cleared.
    uint64_t MemberWord(uint32_t i) const {
        uint32_t full = mBitCount / kWordBits;
        if (i < full) return InRecordOrder(mWords[i]);
        if (i == full && (mBitCount % kWordBits) != 0)
            return InRecordOrder(mWords[i]) & LowBits(mBitCount % kWordBits);
        return 0;
    }
    // The first and last 64-bit words holding a member; false when none.
    bool UsedRange(uint32_t& first, uint32_t& last) const;
    // Clears every stored bit from bit index b (record b + 1) on.
    void ClearFromBit(uint32_t b);

    uint64_t* mWords = nullptr;  // StorageWords() words; null when n = 0
    uint32_t mByteCount = 0;
    uint32_t mBitCount = 0;
};

template <class F>
void KRN_BitSet::ForEachMember(F&& f) const {
    uint32_t used = UsedWords();
    for (uint32_t i = 0; i < used; ++i) {
        uint64_t w = MemberWord(i);
        while (w != 0) {
            f(uint32_t(uint64_t(i) * kWordBits + uint32_t(std::countr_zero(w)) + 1));
            w &= w - 1;
        }
    }
}

// Walks a bit set in ascending record order. Placed on record 1 without
// testing it; the set must outlive the iterator and keep its size.
class KRN_BitSetIterator final : public KRN_SetIterator {
public:
    explicit KRN_BitSetIterator(const KRN_BitSet& set) : mSet(&set) {}

    uint32_t GetCurrent() const override { return mCurrent; }
    bool First() override { return FirstBit(); }
    bool Last() override;
    bool Next() override { return NextBit(); }
    bool Prev() override;
    bool GoToNth(uint32_t n) override;

    // Back to record 1, not tested.
    void Rewind() { mCurrent = 1; }
    // First and Next without virtual dispatch.
    bool FirstBit() { return MoveTo(mSet->FindFirstFrom(1)); }
    bool NextBit() {
        return mCurrent < mSet->GetBitCount() && MoveTo(mSet->FindFirstFrom(mCurrent + 1));
    }
    // For 1 <= r <= n places the iterator on record r (not tested) and
    // gives true; otherwise false and no change.
    bool SetPosition(uint32_t r);

private:
    // Takes a found record; 0 (none found) leaves the position as it was.
    bool MoveTo(uint32_t r) {
        if (r == 0) return false;
        mCurrent = r;
        return true;
    }

    const KRN_BitSet* mSet;
    uint32_t mCurrent = 1;
};
