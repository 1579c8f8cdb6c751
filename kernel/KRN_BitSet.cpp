// KRN_BitSet and KRN_BitSetIterator: word-wise set operations, counting and
// ordered search over the bit storage described in KRN_BitSet.h.
//
// Relies on KRN_ArraySet only for the conversion constructor. Never reads or
// writes past the storage, and never lets a bit above the bit count survive
// an operation of its own.
#include "kernel/KRN_BitSet.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "kernel/KRN_ArraySet.h"

namespace {

// Counting and selection are the hot loops of counting and n-th access; on
// machines with a population-count instruction the loader picks a clone that
// uses it (the generic build would call a library routine per word).
#if defined(__x86_64__) && defined(__ELF__)
#define KRN_POPCOUNT_CLONES __attribute__((target_clones("popcnt", "default")))
#else
#define KRN_POPCOUNT_CLONES
#endif

KRN_POPCOUNT_CLONES uint64_t CountWords(const uint64_t* words, uint32_t n) {
    uint64_t total = 0;
    for (uint32_t i = 0; i < n; ++i) total += uint64_t(std::popcount(words[i]));
    return total;
}

// Index of the first of n words in which the running count of set bits
// reaches k (k >= 1), with k reduced to the rank inside that word; n when the
// words hold fewer than k bits.
KRN_POPCOUNT_CLONES uint32_t FindWordOfNth(const uint64_t* words, uint32_t n, uint32_t& k) {
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t count = uint32_t(std::popcount(words[i]));
        if (k <= count) return i;
        k -= count;
    }
    return n;
}

// Bit index of the k-th set bit (k >= 1) of a word that has at least k.
uint32_t SelectBit(uint64_t w, uint32_t k) {
    while (--k != 0) w &= w - 1;
    return uint32_t(std::countr_zero(w));
}

}  // namespace

KRN_BitSet::KRN_BitSet(uint32_t bitCount) {
    Init(bitCount);
}

KRN_BitSet::KRN_BitSet(uint32_t bitCount, const KRN_ArraySet& members) {
    Init(bitCount);
    const uint32_t* items = members.GetItems();
    for (uint32_t i = 0, n = members.GetCount(); i < n; ++i) Add(items[i]);
}

KRN_BitSet::KRN_BitSet(const KRN_BitSet& other) : KRN_Set(other) {
    Init(other.mBitCount);
    if (mWords != nullptr) std::memcpy(mWords, other.mWords, size_t(StorageWords()) * 8);
}

namespace {

// The words of the last large set freed on this thread. A search makes a set
// of every record of its table and its caller soon frees it; the next one's
// words are taken from here and cleared, where fresh memory would be mapped
// in page by page again.
struct SpareWords {
    static constexpr uint32_t kMinWords = 4096;
    static constexpr uint32_t kMaxWords = 1u << 20;
    uint64_t* words = nullptr;
    uint32_t count = 0;
    ~SpareWords() { delete[] words; }
};
thread_local SpareWords tSpareWords;

uint64_t* NewWords(uint32_t count) {
    SpareWords& spare = tSpareWords;
    if (spare.words != nullptr && spare.count == count) {
        uint64_t* words = spare.words;
        spare.words = nullptr;
        std::memset(words, 0, size_t(count) * 8);
        return words;
    }
    return new uint64_t[count]();
}

void FreeWords(uint64_t* words, uint32_t count) {
    if (words == nullptr) return;
    SpareWords& spare = tSpareWords;
    if (count < SpareWords::kMinWords || count > SpareWords::kMaxWords) {
        delete[] words;
        return;
    }
    delete[] spare.words;
    spare.words = words;
    spare.count = count;
}

}  // namespace

KRN_BitSet::~KRN_BitSet() {
    FreeWords(mWords, StorageWords());
}

uint32_t KRN_BitSet::ByteCountFor(uint32_t bitCount) {
    if (bitCount == 0) return 0;
    uint32_t needed = (bitCount - 1) / 8 + 1;
    return (needed / kStorageGranule + 1) * kStorageGranule;
}

void KRN_BitSet::Init(uint32_t bitCount) {
    FreeWords(mWords, StorageWords());
    mWords = nullptr;
    mBitCount = bitCount;
    mByteCount = ByteCountFor(bitCount);
    // Whole 64-bit words; the tail beyond the byte count stays zero.
    if (mByteCount != 0) mWords = NewWords(StorageWords());
}

bool KRN_BitSet::IsEmpty() const {
    // Whole words hold members only, and a word is zero in either byte
    // order: they are tested as stored, eight at a time; the last word, in
    // part, without its spare bits.
    const uint32_t full = mBitCount / kWordBits;
    uint32_t i = 0;
    for (; i + 8 <= full; i += 8) {
        uint64_t any = 0;
        for (uint32_t k = 0; k < 8; ++k) any |= mWords[i + k];
        if (any != 0) return false;
    }
    for (; i < full; ++i)
        if (mWords[i] != 0) return false;
    return MemberWord(full) == 0;
}

KRN_SetIterator* KRN_BitSet::MakeIterator() const {
    return new KRN_BitSetIterator(*this);
}

uint32_t KRN_BitSet::CountSet() const {
    uint32_t full = mBitCount / kWordBits;
    uint64_t total = CountWords(mWords, full);
    if (full < UsedWords()) total += uint64_t(std::popcount(MemberWord(full)));
    return uint32_t(total);
}

void KRN_BitSet::Clear() {
    if (mWords != nullptr) std::memset(mWords, 0, size_t(StorageWords()) * 8);
}

void KRN_BitSet::ClearFromBit(uint32_t b) {
    uint32_t words = StorageWords();
    uint32_t i = b / kWordBits;
    if (i >= words) return;
    if (b % kWordBits != 0) {
        mWords[i] &= InRecordOrder(LowBits(b % kWordBits));
        ++i;
    }
    for (; i < words; ++i) mWords[i] = 0;
}

void KRN_BitSet::SetRange(uint32_t from, uint32_t to) {
    from = std::max<uint32_t>(from, 1);
    to = std::min(to, mBitCount);
    if (from > to) return;
    uint32_t lo = from - 1;  // bit indexes, inclusive
    uint32_t hi = to - 1;
    uint32_t wLo = lo / kWordBits;
    uint32_t wHi = hi / kWordBits;
    uint64_t head = ~LowBits(lo % kWordBits);
    uint64_t tail = LowBits(hi % kWordBits + 1);
    if (wLo == wHi) {
        mWords[wLo] |= InRecordOrder(head & tail);
        return;
    }
    mWords[wLo] |= InRecordOrder(head);
    for (uint32_t i = wLo + 1; i < wHi; ++i) mWords[i] = ~uint64_t(0);
    mWords[wHi] |= InRecordOrder(tail);
}

void KRN_BitSet::Invert() {
    uint32_t words = StorageWords();
    for (uint32_t i = 0; i < words; ++i) mWords[i] = ~mWords[i];
    ClearSpareBits();
}

void KRN_BitSet::Union(const KRN_BitSet& other) {
    // Words of the other set that lie wholly within its records, then the one
    // it holds in part; beyond that it has nothing to add.
    uint32_t common = std::min(StorageWords(), other.StorageWords());
    uint32_t full = std::min(common, other.mBitCount / kWordBits);
    for (uint32_t i = 0; i < full; ++i) mWords[i] |= other.mWords[i];
    if (full < common) mWords[full] |= InRecordOrder(other.MemberWord(full));
    ClearSpareBits();
}

void KRN_BitSet::Intersect(const KRN_BitSet& other) {
    uint32_t words = StorageWords();
    uint32_t full = std::min(words, other.mBitCount / kWordBits);
    for (uint32_t i = 0; i < full; ++i) mWords[i] &= other.mWords[i];
    if (full < words) {
        // The other set's partial word, or 0 when it holds nothing there.
        mWords[full] &= InRecordOrder(other.MemberWord(full));
        for (uint32_t i = full + 1; i < words; ++i) mWords[i] = 0;
    }
    ClearSpareBits();
}

void KRN_BitSet::Subtract(const KRN_BitSet& other) {
    uint32_t common = std::min(StorageWords(), other.StorageWords());
    uint32_t full = std::min(common, other.mBitCount / kWordBits);
    for (uint32_t i = 0; i < full; ++i) mWords[i] &= ~other.mWords[i];
    if (full < common) mWords[full] &= ~InRecordOrder(other.MemberWord(full));
    ClearSpareBits();
}

bool KRN_BitSet::UsedRange(uint32_t& first, uint32_t& last) const {
    // As IsEmpty: whole words as stored, the part word without spare bits.
    const uint32_t full = mBitCount / kWordBits;
    const bool part = full < UsedWords();
    const bool partUsed = part && MemberWord(full) != 0;
    uint32_t i = 0;
    while (i < full && mWords[i] == 0) ++i;
    if (i == full && !partUsed) return false;
    first = i;
    if (partUsed) {
        last = full;
        return true;
    }
    // A whole word at first or after it holds a member.
    uint32_t j = full - 1;
    while (mWords[j] == 0) --j;
    last = j;
    return true;
}

KRN_BitSet* KRN_BitSet::MakeUnion(const KRN_BitSet& a, const KRN_BitSet& b) {
    auto* result = new KRN_BitSet(std::max(a.mBitCount, b.mBitCount));
    uint32_t aFirst, aLast, bFirst, bLast;
    bool aAny = a.UsedRange(aFirst, aLast);
    bool bAny = b.UsedRange(bFirst, bLast);
    if (!aAny && !bAny) return result;
    uint32_t first = !aAny ? bFirst : !bAny ? aFirst : std::min(aFirst, bFirst);
    uint32_t last = !aAny ? bLast : !bAny ? aLast : std::max(aLast, bLast);
    for (uint32_t i = first; i <= last; ++i)
        result->mWords[i] = InRecordOrder(a.MemberWord(i) | b.MemberWord(i));
    return result;
}

KRN_BitSet* KRN_BitSet::MakeIntersection(const KRN_BitSet& a, const KRN_BitSet& b) {
    auto* result = new KRN_BitSet(std::min(a.mBitCount, b.mBitCount));
    uint32_t aFirst, aLast, bFirst, bLast;
    if (!a.UsedRange(aFirst, aLast) || !b.UsedRange(bFirst, bLast)) return result;
    uint32_t first = std::max(aFirst, bFirst);
    uint32_t last = std::min(aLast, bLast);
    for (uint32_t i = first; i <= last; ++i)
        result->mWords[i] = InRecordOrder(a.MemberWord(i) & b.MemberWord(i));
    return result;
}

KRN_BitSet* KRN_BitSet::Adopt(KRN_Set* set, uint32_t bitCount) {
    if (set == nullptr) return nullptr;
    std::unique_ptr<KRN_Set> owned(set);
    auto* bits = dynamic_cast<KRN_BitSet*>(set);
    if (bits != nullptr && bits->mBitCount == bitCount) {
        owned.release();
        return bits;
    }
    auto result = std::make_unique<KRN_BitSet>(bitCount);
    if (bits != nullptr) {
        result->Union(*bits);
        return result.release();
    }
    std::unique_ptr<KRN_SetIterator> it(set->MakeIterator());
    for (bool more = it->First(); more; more = it->Next()) result->Add(it->GetCurrent());
    return result.release();
}

void KRN_BitSet::GetUsedWordRange(int32_t& first, int32_t& last) const {
    int32_t words = int32_t(mByteCount / kStorageGranule);
    uint32_t wFirst, wLast;
    if (!UsedRange(wFirst, wLast)) {
        first = words;
        last = words - 1;
        return;
    }
    // Each 64-bit word holds two 32-bit storage words, the lower records first.
    first = int32_t(wFirst * 2 + ((MemberWord(wFirst) & 0xFFFFFFFFu) == 0 ? 1 : 0));
    last = int32_t(wLast * 2 + ((MemberWord(wLast) >> 32) != 0 ? 1 : 0));
}

uint32_t KRN_BitSet::FindNth(uint32_t k) const {
    if (k == 0) return 0;
    uint32_t full = mBitCount / kWordBits;
    uint32_t i = FindWordOfNth(mWords, full, k);
    uint64_t w;
    if (i < full) {
        w = InRecordOrder(mWords[i]);
    } else {
        w = MemberWord(full);  // 0 when there is no partial word
        if (uint32_t(std::popcount(w)) < k) return 0;
    }
    return uint32_t(uint64_t(i) * kWordBits + SelectBit(w, k) + 1);
}

uint32_t KRN_BitSet::FindFirstFrom(uint32_t r) const {
    if (r == 0) r = 1;
    if (r > mBitCount) return 0;
    uint32_t b = r - 1;
    uint32_t i = b / kWordBits;
    uint32_t used = UsedWords();
    uint64_t w = MemberWord(i) & ~LowBits(b % kWordBits);
    while (w == 0) {
        if (++i >= used) return 0;
        w = MemberWord(i);
    }
    return uint32_t(uint64_t(i) * kWordBits + uint32_t(std::countr_zero(w)) + 1);
}

uint32_t KRN_BitSet::FindLastUpTo(uint32_t r) const {
    r = std::min(r, mBitCount);
    if (r == 0) return 0;
    uint32_t b = r - 1;
    uint32_t i = b / kWordBits;
    uint64_t w = MemberWord(i) & LowBits(b % kWordBits + 1);
    while (w == 0) {
        if (i == 0) return 0;
        w = MemberWord(--i);
    }
    return uint32_t(uint64_t(i) * kWordBits + (kWordBits - 1 - uint32_t(std::countl_zero(w))) + 1);
}

bool KRN_BitSetIterator::Last() {
    return MoveTo(mSet->FindLastUpTo(mSet->GetBitCount()));
}

bool KRN_BitSetIterator::Prev() {
    return mCurrent > 1 && MoveTo(mSet->FindLastUpTo(mCurrent - 1));
}

bool KRN_BitSetIterator::GoToNth(uint32_t n) {
    return MoveTo(mSet->FindNth(n));
}

bool KRN_BitSetIterator::SetPosition(uint32_t r) {
    if (r == 0 || r > mSet->GetBitCount()) return false;
    mCurrent = r;
    return true;
}
