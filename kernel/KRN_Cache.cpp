// KRN_Cache: heap, handle table, eviction, compaction and the block look-ups.
//
// Blocks that are pinned (their own load or flush is under way) stay where
// they are: compaction slides the others around them and eviction passes
// them over. Walks over a list that call out to a file (FlushAll, the flush of
// a file's blocks) restart when a call freed blocks, since the links they
// hold may then be stale.
#include "kernel/KRN_Cache.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_File.h"
#include "kernel/KRN_Utilities.h"

namespace {

KRN_Cache* gMainCache = nullptr;
KRN_Cache* gSmallCache = nullptr;

uint64_t RoundDownUnit(uint64_t n) {
    return n / kCacheUnit * kCacheUnit;
}
uint64_t RoundUpUnit(uint64_t n) {
    return (n + kCacheUnit - 1) / kCacheUnit * kCacheUnit;
}

template <class T>
T Min(T a, T b) {
    return a < b ? a : b;
}

// Units of the largest block whose units a write may leave unread (one bit
// each in the cache's missing-unit words).
constexpr uint32_t kMaxMissingUnits = 64;

// Block map slots per unit the heap can hold: at most half of them in use
// (an entry per group a block touches, never more than its units), so that
// probes stay short.
constexpr uint32_t kMapSlotsPerUnit = 2;
constexpr uint32_t kMinMapSlots = 64;

uint32_t MapSlotCount(uint32_t heapSize) {
    const uint64_t want = static_cast<uint64_t>(heapSize / kCacheUnit) * kMapSlotsPerUnit;
    uint32_t n = kMinMapSlots;
    while (n < want) n <<= 1;
    return n;
}

}  // namespace

// --- construction -------------------------------------------------------------

KRN_Cache::KRN_Cache(uint32_t size) {
    Init(size);
}

KRN_Cache::~KRN_Cache() {
    try {
        Reset();
    } catch (...) {
        // Nothing can be reported from here; what could not be written is
        // lost, but no file may keep a block of a cache that is gone.
        while (mOldest && !(*mOldest)->IsPinned()) {
            (*mOldest)->MakeClean();
            try {
                Free(mOldest);
            } catch (...) {
                break;
            }
        }
    }
    std::free(mHeap);
    std::free(mHandles);
    std::free(mLockers);
    std::free(mTree);
    std::free(mDirtyTree);
    std::free(mMap);
    std::free(mEntryBits);
    std::free(mFullWordBits);
    std::free(mEvictLinks);
    std::free(mMissing);
}

void KRN_Cache::Init(uint32_t size) {
    if (size > kMaxCacheSize) size = kMaxCacheSize;
    std::free(mHeap);
    std::free(mHandles);
    std::free(mLockers);
    std::free(mTree);
    std::free(mDirtyTree);
    std::free(mMap);
    std::free(mEntryBits);
    std::free(mFullWordBits);
    std::free(mEvictLinks);
    std::free(mMissing);
    mHeapSize = size;
    mUsableSize = size;
    mUsed = 0;
    mHandleCapacity = static_cast<uint32_t>((static_cast<uint64_t>(size) + 1) / kMinBlockSize);
    mHeap = static_cast<uint8_t*>(std::calloc(size ? size : 1, 1));
    mHandles = static_cast<KRN_Block**>(
        std::calloc(mHandleCapacity ? mHandleCapacity : 1, sizeof(KRN_Block*)));
    mLockers = static_cast<KRN_BlockLocker**>(
        std::calloc(mHandleCapacity ? mHandleCapacity : 1, sizeof(KRN_BlockLocker*)));
    mTree = static_cast<TreeNode*>(
        std::calloc(mHandleCapacity ? mHandleCapacity : 1, sizeof(TreeNode)));
    mDirtyTree = static_cast<TreeNode*>(
        std::calloc(mHandleCapacity ? mHandleCapacity : 1, sizeof(TreeNode)));
    mDirtyCount = 0;
    const uint32_t mapSlots = MapSlotCount(size);
    mMap = static_cast<MapEntry*>(std::calloc(mapSlots, sizeof(MapEntry)));
    mMapMask = mapSlots - 1;
    mMapUsed = 0;
    const uint32_t entries = mHandleCapacity ? mHandleCapacity : 1;
    mEntryWords = (entries + 63) / 64;
    mEntryBits = static_cast<uint64_t*>(std::calloc(mEntryWords, sizeof(uint64_t)));
    mFullWordBits = static_cast<uint64_t*>(std::calloc((mEntryWords + 63) / 64, sizeof(uint64_t)));
    mEvictLinks = static_cast<EvictLink*>(std::calloc(entries, sizeof(EvictLink)));
    mMissing = static_cast<uint64_t*>(std::calloc(entries, sizeof(uint64_t)));
    if (!mHeap || !mHandles || !mLockers || !mTree || !mDirtyTree || !mMap || !mEntryBits ||
        !mFullWordBits || !mEvictLinks || !mMissing)
        throw std::bad_alloc();
    mLastBlock = nullptr;
    mFreeHead = mFreeTail = nullptr;
    std::fill(std::begin(mFreeFirst), std::end(mFreeFirst), nullptr);
    mHandleCount = 0;
    mLockedCount = 0;
    mHandlesEnd = mHandles;
    mNewest = mOldest = nullptr;
    mEvictNewest = mEvictOldest = 0;
    mFreeEntryHint = 0;
    mReadAhead = kMainReadAhead;
}

void KRN_Cache::FlushAll() {
    // A write may dirty blocks the walk has passed (a logical file updating
    // its host's tables): walk again until a walk finds nothing to write.
    // The walk ends once no block is dirty: after a few changes, the
    // recently used blocks that hold them.
    for (int pass = 0; pass < kFlushPasses && mDirtyCount; ++pass) {
        bool wrote = false;
        KRN_Block** h = mNewest;
        while (h && mDirtyCount) {
            KRN_Block* b = *h;
            if (b->IsDirty() && !b->IsPinned()) {
                const uint64_t epoch = mFreeEpoch;
                b->Flush();
                wrote = true;
                if (epoch != mFreeEpoch) {
                    h = mNewest;  // links may be stale: start over
                    continue;
                }
                b = *h;
            }
            h = HandleAt(b->mListNext);
        }
        if (!wrote) return;
    }
}

void KRN_Cache::Reset() {
    FlushAll();
    // Free every block so that files and lockers are told; nothing is dirty.
    // In heap order rather than from the old end: the order of the frees is
    // not observable beyond the order in which lockers hear event 2, and in
    // recency order each free would walk a long size-sorted free list.
    std::vector<KRN_Block**> all;
    all.reserve(mHandleCount);
    for (KRN_Block* b = GetFirstBlock(); b; b = HeapBlock(b->mNext))
        if (b->mSize > 0 && !b->IsPinned()) all.push_back(HandleAt(b->mHandle));
    FreeInAddressOrder(all);
    // Blocks a locker made while it was told.
    while (mOldest) {
        KRN_Block* b = *mOldest;
        b->MakeClean();
        if (b->IsPinned()) break;
        Free(mOldest);
    }
}

// --- heap -----------------------------------------------------------------------

void KRN_Cache::FreeListInsert(KRN_Block* b) {
    const int32_t size = -b->mSize;
    const uint32_t bucket = FreeBucket(static_cast<uint32_t>(size));
    // In front of the first block at least as large, which lies at or after
    // the first of the bucket's: the walk passes blocks of the bucket alone
    // (from the tail for the top bucket, whose blocks are the largest).
    KRN_Block* at = mFreeFirst[bucket];
    if (bucket == kFreeBuckets - 1) {
        KRN_Block* before = mFreeTail;
        while (before && -before->mSize >= size) before = HeapBlock(before->mListPrev);
        at = before ? HeapBlock(before->mListNext) : mFreeHead;
    } else {
        while (at && -at->mSize < size) at = HeapBlock(at->mListNext);
    }
    // The buckets whose first block was at now start at b.
    for (uint32_t c = bucket + 1; c-- > 0 && mFreeFirst[c] == at;) mFreeFirst[c] = b;
    // b goes in front of at (at the end when null).
    if (at) {
        b->mListNext = HeapLink(at);
        b->mListPrev = at->mListPrev;
        if (at->mListPrev)
            HeapBlock(at->mListPrev)->mListNext = HeapLink(b);
        else
            mFreeHead = b;
        at->mListPrev = HeapLink(b);
    } else {
        b->mListNext = 0;
        b->mListPrev = HeapLink(mFreeTail);
        if (mFreeTail)
            mFreeTail->mListNext = HeapLink(b);
        else
            mFreeHead = b;
        mFreeTail = b;
    }
}

void KRN_Cache::FreeListRemove(KRN_Block* b) {
    KRN_Block* next = HeapBlock(b->mListNext);
    for (uint32_t c = FreeBucket(static_cast<uint32_t>(-b->mSize)) + 1;
         c-- > 0 && mFreeFirst[c] == b;)
        mFreeFirst[c] = next;
    if (b->mListPrev)
        HeapBlock(b->mListPrev)->mListNext = b->mListNext;
    else
        mFreeHead = HeapBlock(b->mListNext);
    if (b->mListNext)
        HeapBlock(b->mListNext)->mListPrev = b->mListPrev;
    else
        mFreeTail = HeapBlock(b->mListPrev);
    b->mListNext = b->mListPrev = 0;
}

void KRN_Cache::TakeFree(KRN_Block* block, uint32_t need) {
    FreeListRemove(block);
    const auto size = static_cast<uint32_t>(-block->mSize);
    block->mSize = static_cast<int32_t>(need);
    if (size == need) return;
    // The tail stays free.
    auto* tail = reinterpret_cast<KRN_Block*>(reinterpret_cast<uint8_t*>(block) + need);
    std::memset(static_cast<void*>(tail), 0, kBlockHeaderSize);
    tail->mSize = -static_cast<int32_t>(size - need);
    tail->mPrev = HeapLink(block);
    tail->mNext = block->mNext;
    if (block->mNext) HeapBlock(block->mNext)->mPrev = HeapLink(tail);
    block->mNext = HeapLink(tail);
    FreeListInsert(tail);
}

bool KRN_Cache::CanPlace(uint32_t need) const {
    if (FitFree(need)) return true;
    const uint64_t end =
        mLastBlock ? static_cast<uint64_t>(HeapLink(mLastBlock) - 1) + mLastBlock->mSize : 0;
    return end + need <= mHeapSize;
}

KRN_Block* KRN_Cache::FitFree(uint32_t need) const {
    if (!mFreeTail || static_cast<uint32_t>(-mFreeTail->mSize) < need) return nullptr;
    // Every block before the first of need's bucket is smaller than need.
    for (KRN_Block* f = mFreeFirst[FreeBucket(need)]; f; f = HeapBlock(f->mListNext)) {
        const auto size = static_cast<uint32_t>(-f->mSize);
        if (size == need || size >= need + kMinBlockSize) return f;
    }
    return nullptr;
}

bool KRN_Cache::RelocateLast() {
    KRN_Block* last = mLastBlock;
    if (!last || last->IsPinned()) return false;
    const auto size = static_cast<uint32_t>(last->mSize);
    // The smallest free block that holds it (with room for a header in what
    // is left, if anything is).
    KRN_Block* hole = nullptr;
    for (KRN_Block* f = mFreeHead; f && !hole; f = HeapBlock(f->mListNext)) {
        const auto free = static_cast<uint32_t>(-f->mSize);
        if (free == size || free >= size + kBlockHeaderSize) hole = f;
    }
    if (!hole) return false;
    TakeFree(hole, size);
    const uint32_t next = hole->mNext;
    const uint32_t prev = hole->mPrev;
    std::memcpy(static_cast<void*>(hole), static_cast<const void*>(last), size);
    hole->mNext = next;
    hole->mPrev = prev;
    hole->mMoved = 1;
    mHandles[hole->mHandle - 1] = hole;
    // The old place leaves the used part, and a free block before it too.
    KRN_Block* p = HeapBlock(last->mPrev);
    if (p && p->mSize < 0) {
        FreeListRemove(p);
        p = HeapBlock(p->mPrev);
    }
    mLastBlock = p;
    if (p) p->mNext = 0;
    return true;
}

void KRN_Cache::NotifyMoved() {
    // Lockers hear of moves once the heap is whole again.
    for (KRN_Block** h = mHandles; h < mHandlesEnd; ++h) {
        KRN_Block* nb = *h;
        if (!nb || !nb->mMoved) continue;
        nb->mMoved = 0;
        if (KRN_BlockLocker* locker = mLockers[h - mHandles]) locker->OnBlockEvent(kBlockMoved, nb);
    }
}

KRN_Block** KRN_Cache::Allocate(uint32_t n) {
    if (mUsableSize < kBlockHeaderSize || n > mUsableSize - kBlockHeaderSize) return nullptr;
    const uint32_t need = n + kBlockHeaderSize;
    if (mUsableSize - mUsed < need) return nullptr;
    if (mHandleCount >= mHandleCapacity) return nullptr;

    KRN_Block* block = nullptr;
    block = FitFree(need);
    if (block) TakeFree(block, need);
    if (!block) {
        auto endOfUsed = [this]() -> uint64_t {
            return mLastBlock ? static_cast<uint64_t>(HeapLink(mLastBlock) - 1) +
                                    static_cast<uint32_t>(mLastBlock->mSize)
                              : 0;
        };
        // Room at the end is made first by moving the last blocks into free
        // blocks that fit them: one copy each, where sliding the whole heap
        // would copy all of it.
        bool relocated = false;
        while (endOfUsed() + need > mHeapSize && RelocateLast()) relocated = true;
        if (relocated) NotifyMoved();
        if (endOfUsed() + need > mHeapSize) {
            Compact();
            // Pinned blocks stay in place, so the end may still be short;
            // the free bytes then lie in front of them.
            if (endOfUsed() + need > mHeapSize) {
                for (KRN_Block* f = mFreeHead; f && !block; f = HeapBlock(f->mListNext)) {
                    const uint32_t size = static_cast<uint32_t>(-f->mSize);
                    if (size == need || size >= need + kBlockHeaderSize) block = f;
                }
                if (!block) return nullptr;
                TakeFree(block, need);
            }
        }
        if (!block) {
            block = reinterpret_cast<KRN_Block*>(mHeap + endOfUsed());
            std::memset(static_cast<void*>(block), 0, kBlockHeaderSize);
            block->mSize = static_cast<int32_t>(need);
            block->mPrev = HeapLink(mLastBlock);
            block->mNext = 0;
            if (mLastBlock) mLastBlock->mNext = HeapLink(block);
            mLastBlock = block;
        }
    }

    // The first free entry from the start of the table (the entry at the
    // table end when every one below it is in use).
    const uint32_t entry = FirstFreeEntry();
    if (entry >= mHandleCapacity) KRN_Throw(kErrInternal);  // the count said one is free
    KRN_Block** h = mHandles + entry;
    if (h >= mHandlesEnd) mHandlesEnd = h + 1;
    MarkEntryUsed(entry);
    mFreeEntryHint = entry + 1;
    mEvictLinks[entry] = {0, 0};
    mMissing[entry] = 0;
    block->mHandle = HandleNumber(h);
    block->mListNext = block->mListPrev = 0;
    block->mFileNext = block->mFilePrev = 0;
    block->mFile = nullptr;
    block->mPinned = 0;
    block->mMoved = 0;
    *h = block;
    mLockers[h - mHandles] = nullptr;
    mUsed += need;
    ++mHandleCount;
    return h;
}

void KRN_Cache::Free(KRN_Block** handle) {
    if (!handle || !*handle) return;
    KRN_Block* b = *handle;
    if (b->IsPinned()) KRN_Throw(kErrInternal);  // its own read or write is under way
    b->Release(this);
    b = *handle;  // a locker's answer may have compacted the heap

    const uint32_t entry = static_cast<uint32_t>(handle - mHandles);
    *handle = nullptr;
    mLockers[entry] = nullptr;
    mMissing[entry] = 0;
    MarkEntryFree(entry);
    b->mHandle = 0;
    --mHandleCount;
    if (entry < mFreeEntryHint) mFreeEntryHint = entry;
    while (mHandlesEnd > mHandles && !mHandlesEnd[-1]) --mHandlesEnd;
    mUsed -= static_cast<uint32_t>(b->mSize);
    ++mFreeEpoch;

    if (b == mLastBlock) {
        KRN_Block* p = HeapBlock(b->mPrev);
        if (p && p->mSize < 0) {
            FreeListRemove(p);
            p = HeapBlock(p->mPrev);
        }
        mLastBlock = p;
        if (p) p->mNext = 0;
        return;
    }
    uint32_t size = static_cast<uint32_t>(b->mSize);
    KRN_Block* next = HeapBlock(b->mNext);
    if (next && next->mSize < 0) {
        FreeListRemove(next);
        size += static_cast<uint32_t>(-next->mSize);
        b->mNext = next->mNext;
        if (b->mNext) HeapBlock(b->mNext)->mPrev = HeapLink(b);
    }
    KRN_Block* prev = HeapBlock(b->mPrev);
    if (prev && prev->mSize < 0) {
        FreeListRemove(prev);
        size += static_cast<uint32_t>(-prev->mSize);
        prev->mNext = b->mNext;
        if (prev->mNext) HeapBlock(prev->mNext)->mPrev = HeapLink(prev);
        b = prev;
    }
    b->mSize = -static_cast<int32_t>(size);
    b->mHandle = 0;
    b->mFile = nullptr;
    FreeListInsert(b);
}

void KRN_Cache::Compact() {
    KRN_Block* b = GetFirstBlock();
    while (b && b->mSize > 0) b = HeapBlock(b->mNext);
    if (!b) return;
    uint8_t* dest = reinterpret_cast<uint8_t*>(b);
    KRN_Block* placed = HeapBlock(b->mPrev);
    mFreeHead = mFreeTail = nullptr;
    std::fill(std::begin(mFreeFirst), std::end(mFreeFirst), nullptr);
    bool anyMoved = false;
    while (b) {
        const uint32_t nextLink = b->mNext;
        if (b->mSize < 0) {
            // skipped; its bytes become part of the gap at dest
        } else if (b->IsPinned()) {
            uint8_t* at = reinterpret_cast<uint8_t*>(b);
            if (dest < at) {
                // The gap in front of a block that may not move stays free.
                auto* gap = reinterpret_cast<KRN_Block*>(dest);
                std::memset(static_cast<void*>(gap), 0, kBlockHeaderSize);
                gap->mSize = -static_cast<int32_t>(at - dest);
                gap->mPrev = HeapLink(placed);
                if (placed) placed->mNext = HeapLink(gap);
                gap->mNext = HeapLink(b);
                FreeListInsert(gap);
                placed = gap;
            }
            b->mPrev = HeapLink(placed);
            if (placed) placed->mNext = HeapLink(b);
            dest = at + b->mSize;
            placed = b;
        } else {
            const uint32_t size = static_cast<uint32_t>(b->mSize);
            KRN_Block* nb = b;
            if (dest != reinterpret_cast<uint8_t*>(b)) {
                std::memmove(dest, static_cast<void*>(b), size);
                nb = reinterpret_cast<KRN_Block*>(dest);
                nb->mMoved = 1;
                anyMoved = true;
            }
            nb->mPrev = HeapLink(placed);
            if (placed) placed->mNext = HeapLink(nb);
            mHandles[nb->mHandle - 1] = nb;
            dest += size;
            placed = nb;
        }
        b = HeapBlock(nextLink);
    }
    if (placed) placed->mNext = 0;
    mLastBlock = placed;
    if (anyMoved) NotifyMoved();
}

KRN_Block** KRN_Cache::FindPurgeable() {
    // While a write of this cache is under way, a dirty victim's write could
    // come back for room again and again: let a clean block go first then.
    // The eviction list holds the unlocked blocks in recency order, so its
    // first block that is not pinned is the recency list's first unlocked
    // one from the old end.
    if (mWritesUnderWay) {
        for (uint32_t n = mEvictOldest; n; n = mEvictLinks[n - 1].newer) {
            const KRN_Block* b = mHandles[n - 1];
            if (!b->IsPinned() && !b->IsDirty()) return HandleAt(n);
        }
    }
    for (uint32_t n = mEvictOldest; n; n = mEvictLinks[n - 1].newer) {
        KRN_Block* b = mHandles[n - 1];
        if (b->IsPinned()) continue;
        if (b->IsDirty()) b->Flush();
        return HandleAt(n);
    }
    return nullptr;
}

void KRN_Cache::EvictPushNewest(uint32_t number) {
    if (mEvictNewest == number) return;
    EvictRemove(number);
    EvictLinkBetween(number, 0, mEvictNewest);
}

void KRN_Cache::EvictRemove(uint32_t number) {
    if (!OnEvictList(number)) return;
    EvictLink& l = mEvictLinks[number - 1];
    if (l.newer)
        mEvictLinks[l.newer - 1].older = l.older;
    else
        mEvictNewest = l.older;
    if (l.older)
        mEvictLinks[l.older - 1].newer = l.newer;
    else
        mEvictOldest = l.newer;
    l.older = l.newer = 0;
}

void KRN_Cache::EvictLinkBetween(uint32_t number, uint32_t newer, uint32_t older) {
    EvictLink& l = mEvictLinks[number - 1];
    l.newer = newer;
    l.older = older;
    if (newer)
        mEvictLinks[newer - 1].older = number;
    else
        mEvictNewest = number;
    if (older)
        mEvictLinks[older - 1].newer = number;
    else
        mEvictOldest = number;
}

void KRN_Cache::EvictInsertInPlace(uint32_t number) {
    if (OnEvictList(number)) return;
    // Walk out from the block both ways at once: every block passed is
    // locked, and the first unlocked one found either way is its neighbour
    // on the eviction list.
    const KRN_Block* self = mHandles[number - 1];
    uint32_t newer = self->mListPrev, older = self->mListNext;
    while (newer || older) {
        if (newer) {
            if (!mLockers[newer - 1])
                return EvictLinkBetween(number, newer, mEvictLinks[newer - 1].older);
            newer = mHandles[newer - 1]->mListPrev;
        }
        if (older) {
            if (!mLockers[older - 1])
                return EvictLinkBetween(number, mEvictLinks[older - 1].newer, older);
            older = mHandles[older - 1]->mListNext;
        }
    }
    EvictLinkBetween(number, 0, 0);  // no other block is unlocked
}

void KRN_Cache::MarkEntryUsed(uint32_t entry) {
    uint64_t& word = mEntryBits[entry / 64];
    word |= uint64_t{1} << (entry % 64);
    if (word == ~uint64_t{0}) mFullWordBits[entry / 4096] |= uint64_t{1} << (entry / 64 % 64);
}

void KRN_Cache::MarkEntryFree(uint32_t entry) {
    mEntryBits[entry / 64] &= ~(uint64_t{1} << (entry % 64));
    mFullWordBits[entry / 4096] &= ~(uint64_t{1} << (entry / 64 % 64));
}

uint32_t KRN_Cache::FirstFreeEntry() const {
    // No entry below the hint is free: start at its word, passing full words
    // by the summary bits.
    uint32_t word = mFreeEntryHint / 64;
    while (word < mEntryWords) {
        const uint32_t group = word / 64;
        const uint64_t below = (uint64_t{1} << (word % 64)) - 1;
        const uint64_t full = mFullWordBits[group] | below;
        if (full != ~uint64_t{0}) {
            word = group * 64 + static_cast<uint32_t>(__builtin_ctzll(~full));
            break;
        }
        word = (group + 1) * 64;
    }
    if (word >= mEntryWords) return mHandleCapacity;
    return word * 64 + static_cast<uint32_t>(__builtin_ctzll(~mEntryBits[word]));
}

void KRN_Cache::FreeInAddressOrder(std::vector<KRN_Block**>& handles, const KRN_File* only) {
    auto address = [](KRN_Block** h) { return reinterpret_cast<uintptr_t>(*h); };
    bool sorted = true;
    for (size_t i = 1; i < handles.size() && sorted; ++i)
        sorted = address(handles[i - 1]) < address(handles[i]);
    if (!sorted)
        std::sort(handles.begin(), handles.end(),
                  [&](KRN_Block** a, KRN_Block** b) { return address(a) < address(b); });
    for (KRN_Block** h : handles) {
        // A locker told of an earlier free may have freed this one too.
        KRN_Block* b = *h;
        if (!b || b->IsPinned() || (only && b->mFile != only)) continue;
        b->MakeClean();
        Free(h);
    }
}

KRN_Block** KRN_Cache::FindForced() {
    KRN_Block** h = mOldest;
    if (mWritesUnderWay) {
        for (KRN_Block** c = mOldest; c; c = HandleAt((*c)->mListPrev))
            if (!(*c)->IsPinned() && !(*c)->IsDirty()) return c;
    }
    while (h && (*h)->IsPinned()) h = HandleAt((*h)->mListPrev);
    return h;
}

void KRN_Cache::MakeRoom(uint32_t n) {
    const uint64_t wanted = static_cast<uint64_t>(n) + kRoomMargin;
    while (static_cast<uint64_t>(mUsableSize - mUsed) < wanted) {
        if (KRN_Block** h = FindPurgeable()) {
            Free(h);
            continue;
        }
        if (mReadAhead > kMinReadAhead)
            mReadAhead = (((mReadAhead / kCacheUnit) + 1) / 2) * kCacheUnit;
        KRN_Block** victim = FindForced();
        if (!victim) return;  // nothing left that may go
        Free(victim);
    }
}

// --- look-ups ---------------------------------------------------------------------

// --- the search tree of a file's blocks ------------------------------------------

void KRN_Cache::TreapRotateUp(uint32_t& root, TreeNode* t, uint32_t x) {
    TreeNode& nx = t[x - 1];
    const uint32_t p = nx.parent;
    TreeNode& np = t[p - 1];
    const uint32_t g = np.parent;
    if (np.left == x) {
        np.left = nx.right;
        if (nx.right) t[nx.right - 1].parent = p;
        nx.right = p;
    } else {
        np.right = nx.left;
        if (nx.left) t[nx.left - 1].parent = p;
        nx.left = p;
    }
    np.parent = x;
    nx.parent = g;
    if (!g)
        root = x;
    else if (t[g - 1].left == p)
        t[g - 1].left = x;
    else
        t[g - 1].right = x;
}

void KRN_Cache::TreapInsert(uint32_t& root, TreeNode* t, uint32_t number, uint64_t key) {
    TreeNode& n = t[number - 1];
    n.key = key;
    n.left = n.right = 0;
    mTreeSeed ^= mTreeSeed << 13;
    mTreeSeed ^= mTreeSeed >> 17;
    mTreeSeed ^= mTreeSeed << 5;
    n.priority = mTreeSeed;
    uint32_t parent = 0;
    for (uint32_t cur = root; cur;) {
        parent = cur;
        cur = n.key < t[cur - 1].key ? t[cur - 1].left : t[cur - 1].right;
    }
    n.parent = parent;
    if (!parent)
        root = number;
    else if (n.key < t[parent - 1].key)
        t[parent - 1].left = number;
    else
        t[parent - 1].right = number;
    while (n.parent && t[n.parent - 1].priority < n.priority) TreapRotateUp(root, t, number);
}

void KRN_Cache::TreapErase(uint32_t& root, TreeNode* t, uint32_t number) {
    TreeNode& n = t[number - 1];
    while (n.left || n.right) {
        uint32_t child;
        if (!n.left)
            child = n.right;
        else if (!n.right)
            child = n.left;
        else
            child = t[n.left - 1].priority > t[n.right - 1].priority ? n.left : n.right;
        TreapRotateUp(root, t, child);
    }
    if (!n.parent)
        root = 0;
    else if (t[n.parent - 1].left == number)
        t[n.parent - 1].left = 0;
    else
        t[n.parent - 1].right = 0;
    n.parent = 0;
}

uint32_t KRN_Cache::TreapFloor(uint32_t root, const TreeNode* t, uint64_t position) {
    uint32_t best = 0;
    for (uint32_t cur = root; cur;) {
        const TreeNode& n = t[cur - 1];
        if (n.key <= position) {
            best = cur;
            cur = n.right;
        } else {
            cur = n.left;
        }
    }
    return best;
}

uint32_t KRN_Cache::TreapCeil(uint32_t root, const TreeNode* t, uint64_t position) {
    uint32_t best = 0;
    for (uint32_t cur = root; cur;) {
        const TreeNode& n = t[cur - 1];
        if (n.key >= position) {
            best = cur;
            cur = n.left;
        } else {
            cur = n.right;
        }
    }
    return best;
}

void KRN_Cache::TreeInsert(KRN_File* file, uint32_t number) {
    TreapInsert(file->mTreeRoot, mTree, number, mHandles[number - 1]->mPosition);
}

void KRN_Cache::TreeErase(KRN_File* file, uint32_t number) {
    TreapErase(file->mTreeRoot, mTree, number);
}

uint32_t KRN_Cache::TreeFloor(const KRN_File* file, uint64_t position) const {
    return TreapFloor(file->mTreeRoot, mTree, position);
}

uint32_t KRN_Cache::TreeCeil(const KRN_File* file, uint64_t position) const {
    return TreapCeil(file->mTreeRoot, mTree, position);
}

// --- the dirty blocks --------------------------------------------------------------

void KRN_Cache::DirtyInsert(KRN_Block* b) {
    KRN_File* file = b->mFile;
    TreapInsert(file->mDirtyRoot, mDirtyTree, b->mHandle, b->mPosition);
    ++file->mDirtyCount;
    ++mDirtyCount;
}

void KRN_Cache::DirtyErase(KRN_Block* b) {
    KRN_File* file = b->mFile;
    TreapErase(file->mDirtyRoot, mDirtyTree, b->mHandle);
    --file->mDirtyCount;
    --mDirtyCount;
}

KRN_Block** KRN_Cache::FirstDirtyFrom(const KRN_File* file, uint64_t position, uint64_t to) const {
    for (;;) {
        KRN_Block** h = HandleAt(TreapCeil(file->mDirtyRoot, mDirtyTree, position));
        if (!h || (*h)->mPosition >= to) return nullptr;
        if (!(*h)->IsPinned()) return h;
        position = (*h)->mPosition + 1;
    }
}

// --- look-ups ---------------------------------------------------------------------

uint64_t KRN_Cache::MapKey(const KRN_File* file, uint64_t group) {
    uint64_t x = reinterpret_cast<uintptr_t>(file) ^ (group * 0x9E3779B97F4A7C15ull);
    x ^= x >> 32;
    x *= 0xD6E8FEB86659FD93ull;
    x ^= x >> 32;
    return x;
}

KRN_Block** KRN_Cache::FindBlock(KRN_File* file, uint64_t position) const {
    KRN_Block** cur = file->mCurrentBlock;
    if (cur && (*cur)->Holds(position)) return cur;
    const uint64_t unit = position / kCacheUnit;
    const uint64_t key = MapKey(file, unit / kMapGroupUnits);
    const auto at = static_cast<uint8_t>(unit % kMapGroupUnits);
    for (uint32_t i = static_cast<uint32_t>(key) & mMapMask;; i = (i + 1) & mMapMask) {
        const MapEntry& e = mMap[i];
        if (!e.handle) return nullptr;
        if (e.key != key || at < e.first || at > e.last) continue;
        KRN_Block** h = mHandles + e.handle - 1;
        if ((*h)->mFile == file) return h;
    }
}

void KRN_Cache::MapInsertBlock(const KRN_Block* b) {
    const uint64_t first = b->mPosition / kCacheUnit;
    const uint64_t last = first + b->mCapacity / kCacheUnit - 1;
    for (uint64_t g = first / kMapGroupUnits; g <= last / kMapGroupUnits; ++g) {
        const uint64_t key = MapKey(b->mFile, g);
        uint32_t i = static_cast<uint32_t>(key) & mMapMask;
        while (mMap[i].handle) i = (i + 1) & mMapMask;
        const uint64_t base = g * kMapGroupUnits;
        mMap[i] = {
            key, b->mHandle, static_cast<uint8_t>(first > base ? first - base : 0),
            static_cast<uint8_t>(last - base < kMapGroupUnits ? last - base : kMapGroupUnits - 1),
            0};
        if (++mMapUsed > mMapMask / 2 + 1) KRN_Throw(kErrInternal);  // sized to stay half empty
    }
}

void KRN_Cache::MapEraseBlock(const KRN_Block* b) {
    const uint64_t first = b->mPosition / kCacheUnit;
    const uint64_t last = first + b->mCapacity / kCacheUnit - 1;
    for (uint64_t g = first / kMapGroupUnits; g <= last / kMapGroupUnits; ++g) {
        MapErase(MapKey(b->mFile, g), b->mHandle);
        --mMapUsed;
    }
}

void KRN_Cache::MapErase(uint64_t key, uint32_t handle) {
    uint32_t i = static_cast<uint32_t>(key) & mMapMask;
    while (mMap[i].handle && (mMap[i].key != key || mMap[i].handle != handle))
        i = (i + 1) & mMapMask;
    if (!mMap[i].handle) KRN_Throw(kErrInternal);  // every group of a live block is entered
    // Shift back the entries after the hole that may not stay behind it.
    for (uint32_t j = (i + 1) & mMapMask; mMap[j].handle; j = (j + 1) & mMapMask) {
        const uint32_t home = static_cast<uint32_t>(mMap[j].key) & mMapMask;
        // j may stay when its home lies cyclically in (i, j].
        const bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
        if (stays) continue;
        mMap[i] = mMap[j];
        i = j;
    }
    mMap[i] = {0, 0, 0, 0, 0};
}

KRN_Block** KRN_Cache::FindNextAbove(KRN_File* file, uint64_t position) const {
    if (position == UINT64_MAX) return nullptr;
    return HandleAt(TreeCeil(file, position + 1));
}

KRN_Block** KRN_Cache::FindFirstFrom(KRN_File* file, uint64_t position) const {
    return HandleAt(TreeCeil(file, position));
}

KRN_Block** KRN_Cache::NewBlock(KRN_File* file, uint64_t position, uint32_t size, uint32_t minSize,
                                bool* conflict, bool* existed) {
    const uint32_t limit = GetFreshLimit();
    if (size > limit) size = limit;
    if (size < minSize) size = minSize;
    const uint64_t start = RoundDownUnit(position);
    const uint64_t lead = position - start;
    uint64_t capacity = RoundUpUnit(static_cast<uint64_t>(size) + lead);
    if (capacity == 0) capacity = kCacheUnit;
    const uint64_t required = minSize ? RoundUpUnit(static_cast<uint64_t>(minSize) + lead) : 0;
    if (capacity > mUsableSize) KRN_Throw(kErrAssertionNull);
    for (int attempt = 0;; ++attempt) {
        MakeRoom(static_cast<uint32_t>(capacity));
        // More least recently used blocks go before the heap is slid whole:
        // in the steady state of a full cache the room of the block just
        // let go takes the new one, and an eviction costs far less than a
        // copy of the heap. Once the holes hold a large share of the heap
        // they are too scattered to fit, and compaction gathers them.
        const uint32_t need = static_cast<uint32_t>(capacity) + kBlockHeaderSize;
        const uint32_t holeBound = mUsableSize / kHoleShare;
        while (!CanPlace(need) && mUsableSize - mUsed < holeBound) {
            KRN_Block** victim = FindPurgeable();
            if (!victim) break;
            Free(victim);
        }
        // Making room writes blocks, and a write may come back into this
        // cache for this very file: look again before placing the block.
        KRN_Block** held = FindBlock(file, position);
        KRN_Block** next = FindNextAbove(file, start);
        if (held && !minSize) {
            if (existed) *existed = true;
            return held;
        }
        // A range block is never cut short by a block inside the range.
        KRN_Block** inside =
            held ? held
                 : ((minSize && next && (*next)->mPosition - start < required) ? next : nullptr);
        if (inside) {
            if (conflict) {
                *conflict = true;
                return nullptr;
            }
            if (attempt >= kNewBlockAttempts) KRN_Throw(kErrAssertionNull);
            Free(inside);
            continue;
        }
        uint64_t room = capacity;
        if (next && (*next)->mPosition - start < room) room = (*next)->mPosition - start;
        KRN_Block** h = Allocate(static_cast<uint32_t>(room));
        if (!h) {
            // The free bytes suffice but lie on both sides of a block that may
            // not move: let one more block go and try again.
            KRN_Block** victim = FindPurgeable();
            if (!victim) victim = FindForced();
            if (!victim || attempt >= kNewBlockAttempts) KRN_Throw(kErrAssertionNull);
            Free(victim);
            continue;
        }
        (*h)->Init(this, file, start, static_cast<uint32_t>(room));
        (*h)->InsertInFile(next);
        return h;
    }
}

KRN_Block** KRN_Cache::LoadBlock(KRN_File* file, uint64_t position, uint32_t size, bool readAhead,
                                 uint32_t minSize, bool exact) {
    KRN_Block** h = MakeBlock(file, position, size, readAhead, minSize, exact, false);
    LoadAllMissing(h);
    return h;
}

KRN_Block** KRN_Cache::MakeBlock(KRN_File* file, uint64_t position, uint32_t size, bool readAhead,
                                 uint32_t minSize, bool exact, bool forWrite) {
    uint64_t windowStart = 0, windowEnd = 0;
    uint32_t budget = 0;
    file->GetCacheLimits(windowStart, windowEnd, budget);
    if (exact) {
        // size as asked
    } else if (windowStart <= position && position < windowEnd) {
        size = static_cast<uint32_t>(Min<uint64_t>(windowEnd - position, budget));
    } else {
        if (readAhead && position > kCacheUnit && !file->mWriteThrough && size < mReadAhead)
            size = mReadAhead;
        size = Min(size, file->GetBlockSizeAt(position));
    }
    bool existed = false;
    KRN_Block** h = NewBlock(file, position, size, minSize, nullptr, &existed);
    file->mCurrentBlock = h;
    KRN_Block* b = *h;
    if (existed) {
        b->PushRecent(this);
    } else if (b->mPosition < file->mFileLength && forWrite &&
               b->mCapacity / kCacheUnit <= kMaxMissingUnits) {
        // Loading the block's units departs from the block-loading steps
        // word for word: a write reads none of them now. Every unit below
        // the file's length is marked missing and is read when something
        // first needs its bytes (a read, a partial write, a flush across
        // it, a caller given the block); a unit the write covers whole is
        // never read, since the write replaces every byte of it. What any
        // caller or the file sees stays the same. Large blocks for
        // sequential writes are kept.
        const uint64_t held = file->mFileLength - b->mPosition;
        const uint32_t want = held < b->mCapacity ? static_cast<uint32_t>(held) : b->mCapacity;
        const uint32_t units = static_cast<uint32_t>(RoundUpUnit(want) / kCacheUnit);
        mMissing[b->mHandle - 1] =
            units >= kMaxMissingUnits ? ~uint64_t{0} : (uint64_t{1} << units) - 1;
        // Bytes past the length are zero; the missing units are filled
        // before anything reads them.
        std::memset(b->GetData() + want, 0, b->mCapacity - want);
        b->mValid = want;
    } else if (b->mPosition < file->mFileLength) {
        try {
            b->Load();
        } catch (...) {
            // An empty block left behind would later read as a false end of
            // file, or be written over good data.
            Free(h);
            throw;
        }
    } else {
        std::memset(b->GetData(), 0, b->mCapacity);
    }
    return h;
}

KRN_Block** KRN_Cache::GetBlock(KRN_File* file, uint64_t position, uint32_t size, bool readAhead) {
    KRN_Block** h = FindOrMakeBlock(file, position, size, readAhead, false);
    LoadAllMissing(h);
    return h;
}

KRN_Block** KRN_Cache::FindOrMakeBlock(KRN_File* file, uint64_t position, uint32_t size,
                                       bool readAhead, bool forWrite) {
    KRN_Block** h = FindBlock(file, position);
    if (h) {
        file->mCurrentBlock = h;
        (*h)->PushRecent(this);
        return h;
    }
    file->mCurrentBlock = nullptr;
    return MakeBlock(file, position, size, readAhead, 0, false, forWrite);
}

void KRN_Cache::LoadMissing(KRN_Block** h, uint32_t from, uint32_t to) {
    uint64_t& missing = mMissing[HandleNumber(h) - 1];
    if (!missing || from >= to) return;
    const uint32_t first = from / kCacheUnit;
    const uint32_t last = static_cast<uint32_t>(RoundUpUnit(to) / kCacheUnit);
    const uint64_t upTo = last >= kMaxMissingUnits ? ~uint64_t{0} : (uint64_t{1} << last) - 1;
    const uint64_t below = (uint64_t{1} << first) - 1;
    uint64_t wanted = missing & upTo & ~below;
    while (wanted) {
        // One read per run of adjoining missing units.
        const auto a = static_cast<uint32_t>(__builtin_ctzll(wanted));
        const uint64_t shifted = ~(wanted >> a);
        const uint32_t run = shifted ? static_cast<uint32_t>(__builtin_ctzll(shifted)) : 64 - a;
        const uint64_t bits = (run >= 64 ? ~uint64_t{0} : (uint64_t{1} << run) - 1) << a;
        (*h)->LoadUnits(a * kCacheUnit, (a + run) * kCacheUnit);
        missing &= ~bits;
        wanted &= ~bits;
    }
}

void KRN_Cache::FreeFileBlocksIn(KRN_File* file, uint64_t from, uint64_t to) {
    for (;;) {
        KRN_Block** h = FindFirstFrom(file, from);
        if (!h || (*h)->mPosition >= to) return;
        Free(h);
    }
}

KRN_Block** KRN_Cache::MergeRange(KRN_File* file, const std::vector<KRN_Block**>& chain,
                                  uint64_t start, uint64_t end, uint64_t position, uint32_t length,
                                  bool readAhead) {
    const uint64_t rangeEnd = position + length;
    std::vector<uint64_t> positions;
    for (KRN_Block** c : chain) positions.push_back(uint64_t{(*c)->mPosition});
    auto intact = [&]() {
        for (size_t i = 0; i < chain.size(); ++i)
            if (!*chain[i] || (*chain[i])->mFile != file || (*chain[i])->mPosition != positions[i])
                return false;
        return true;
    };
    const uint64_t first = positions.front() < start ? positions.front() : start;
    auto loadFresh = [&]() {
        FreeFileBlocksIn(file, first, rangeEnd);
        return LoadBlock(file, position, length, readAhead, length);
    };
    for (KRN_Block** c : chain) ReleaseLocker(*c);
    // The bytes are copied below: every unit must be there.
    for (KRN_Block** c : chain) {
        LoadAllMissing(c);
        if (!intact()) return loadFresh();
    }
    // Write the dirty ones first: a write may come back into the cache, and
    // nothing but copying may happen between the copy and the frees.
    bool anyDirty = false;
    for (int pass = 0;; ++pass) {
        if (!intact() || pass == kNewBlockAttempts) return loadFresh();
        bool wrote = false;
        for (KRN_Block** c : chain) {
            if (!(*c)->IsDirty()) continue;
            anyDirty = wrote = true;
            (*c)->Flush();
            if (!intact()) break;
        }
        if (!wrote) break;
    }
    const auto stretch = static_cast<uint32_t>(end - start);
    std::vector<uint8_t> buffer(stretch, 0);
    uint32_t validEnd = 0;
    for (KRN_Block** c : chain) {
        const KRN_Block* b = *c;
        const uint64_t from = b->GetPosition() < start ? start : b->GetPosition();
        const uint64_t validTo = b->mPosition + b->mValid;
        if (validTo > from) {
            std::memcpy(buffer.data() + (from - start), b->GetData() + (from - b->mPosition),
                        validTo - from);
            validEnd = static_cast<uint32_t>(validTo - start);
        }
    }
    for (KRN_Block** c : chain) Free(c);  // all clean: no file call
    bool conflict = false;
    KRN_Block** h = NewBlock(file, start, stretch, stretch, &conflict);
    // A block made for the file while room was made holds newer bytes.
    if (conflict) return loadFresh();
    KRN_Block* nb = *h;
    std::memcpy(nb->GetData(), buffer.data(), stretch);
    nb->mValid = validEnd;
    if (anyDirty && validEnd) nb->CoverWritten(0, validEnd);
    file->mCurrentBlock = h;
    return h;
}

void KRN_Cache::ReleaseLocker(KRN_Block* b) {
    KRN_Block** h = HandleAt(b->mHandle);
    if (KRN_BlockLocker* locker = mLockers[h - mHandles]) {
        locker->OnBlockEvent(kBlockReleased, *h);
        if (mLockers[h - mHandles] == locker && (*h)->IsDirty())
            locker->OnBlockEvent(kBlockWriting, *h);
        (*h)->Unlock();
    }
}

KRN_Block** KRN_Cache::GetRangeBlock(KRN_File* file, uint64_t position, uint32_t length,
                                     bool readAhead) {
    if (length == 0) length = 1;
    const uint64_t rangeEnd = position + length;
    KRN_Block** result = nullptr;
    KRN_Block** h = FindBlock(file, position);
    if (!h) {
        // Blocks inside the range would cut the new block short.
        FreeFileBlocksIn(file, position, rangeEnd);
        result = LoadBlock(file, position, length, readAhead, length);
    } else if (rangeEnd <= (*h)->mPosition + (*h)->mCapacity) {
        file->mCurrentBlock = h;
        (*h)->PushRecent(this);
        result = h;
    } else {
        std::vector<KRN_Block**> chain{h};
        bool gap = false;
        KRN_Block** last = h;
        for (;;) {
            KRN_Block** next = HandleAt((*last)->mFileNext);
            if (!next || (*next)->mPosition >= rangeEnd) break;
            if ((*next)->mPosition != (*last)->mPosition + (*last)->mCapacity) gap = true;
            last = next;
            chain.push_back(last);
            if ((*last)->mPosition + (*last)->mCapacity >= rangeEnd) break;
        }
        const uint64_t start = RoundDownUnit(position);
        const uint64_t end = (*last)->mPosition + (*last)->mCapacity;
        if (last == h || gap || end < rangeEnd || end - start > mUsableSize) {
            FreeFileBlocksIn(file, (*h)->mPosition, rangeEnd);
            result = LoadBlock(file, position, length, readAhead, length);
        } else {
            result = MergeRange(file, chain, start, end, position, length, readAhead);
        }
    }
    LoadAllMissing(result);
    const KRN_Block* b = *result;
    if (position < b->mPosition || rangeEnd > b->mPosition + b->mCapacity)
        KRN_Throw(kErrAssertionNull);
    return result;
}

KRN_Block** KRN_Cache::GetFreshRangeBlock(KRN_File* file, uint64_t position, uint32_t length) {
    if (length == 0) length = 1;
    const uint64_t rangeEnd = position + length;
    KRN_Block** h = FindBlock(file, position);
    if (h && (*h)->mPosition == RoundDownUnit(position) &&
        rangeEnd <= (*h)->mPosition + (*h)->mCapacity &&
        (*h)->mPosition + (*h)->mCapacity <= RoundUpUnit(rangeEnd)) {
        file->mCurrentBlock = h;
        (*h)->PushRecent(this);
        LoadAllMissing(h);
        return h;
    }
    // The caller locks the block for itself: bytes beyond the range (a
    // read-ahead, a read window, a neighbour merged in) are other pages',
    // which their own lockers could then never lock. So every block that
    // reaches into the range goes, and one of the range's units is made.
    if (h) Free(h);
    if (KRN_Block** last = FindBlock(file, rangeEnd - 1)) Free(last);
    FreeFileBlocksIn(file, position, rangeEnd);
    KRN_Block** result = LoadBlock(file, position, length, false, length, true);
    const KRN_Block* b = *result;
    if (position < b->mPosition || rangeEnd > b->mPosition + b->mCapacity)
        KRN_Throw(kErrAssertionNull);
    return result;
}

// --- reading and writing -------------------------------------------------------

void KRN_Cache::ExtendToFileLength(KRN_Block* b) const {
    const uint64_t length = b->mFile->mFileLength;
    if (b->mPosition >= length) return;
    const uint64_t held = length - b->mPosition;
    const uint32_t avail = held < b->mCapacity ? static_cast<uint32_t>(held) : b->mCapacity;
    // Bytes past mValid are zero, and zero is what a file holds where it was
    // never written.
    if (b->mValid < avail) b->mValid = avail;
}

uint32_t KRN_Cache::DirectRead(KRN_File* file, uint64_t position, uint32_t count, uint8_t* out) {
    if (FindBlock(file, position)) return 0;
    uint64_t end = Min<uint64_t>(position + count, file->mFileLength);
    if (KRN_Block** next = FindNextAbove(file, position))
        end = Min<uint64_t>(end, (*next)->mPosition);
    if (end - position < file->mDirectReadMin) return 0;
    const auto want = static_cast<uint32_t>(end - position);
    uint32_t got = file->ReadAt(out, position, want);
    if (got > want) got = want;
    // Bytes below the length that the file does not hold were never written.
    std::memset(out + got, 0, want - got);
    return want;
}

uint32_t KRN_Cache::Read(KRN_File* file, uint64_t position, uint32_t count, void* buffer,
                         int32_t stopByte) {
    if (count == 0) return 0;
    auto* out = static_cast<uint8_t*>(buffer);
    const uint64_t begin = position;
    const uint64_t length = file->mFileLength;
    uint32_t remaining = count;
    while (remaining > 0 && position < length) {
        if (remaining >= file->mDirectReadMin && stopByte < 0 && !file->mDecryptor) {
            // A long stretch that no block holds goes from the file straight
            // into the buffer: where the read steps load a block and copy it
            // out, the bytes are the same, and a block this long would only
            // push the cache's other blocks out. What the cache holds is
            // read from it as ever.
            const uint32_t direct = DirectRead(file, position, remaining, out);
            out += direct;
            position += direct;
            remaining -= direct;
            if (!remaining || position >= length) break;
        }
        // A miss right after the block read last continues a sequential
        // read: it reads ahead, so that the following reads find their
        // bytes. A miss elsewhere reads what it asks for.
        KRN_Block** last = file->mCurrentBlock;
        const bool onward = last && (*last)->mPosition + (*last)->mCapacity == position;
        KRN_Block** h = FindOrMakeBlock(file, position, remaining, onward, false);
        KRN_Block* b = *h;
        ExtendToFileLength(b);
        const uint32_t offset = static_cast<uint32_t>(position - b->mPosition);
        if (offset >= b->mValid) break;
        const uint32_t n = Min(b->mValid - offset, remaining);
        LoadMissing(h, offset, offset + n);
        b = *h;
        const uint8_t* src = b->GetData() + offset;
        if (stopByte < 0) {
            std::memcpy(out, src, n);
            out += n;
            position += n;
            remaining -= n;
            continue;
        }
        const auto stop = static_cast<uint8_t>(stopByte);
        const void* hit = std::memchr(src, stop, n);
        const uint32_t take =
            hit ? static_cast<uint32_t>(static_cast<const uint8_t*>(hit) - src) + 1 : n;
        std::memcpy(out, src, take);
        out += take;
        position += take;
        remaining -= take;
        if (!hit) continue;
        if (stop == kCarriageReturn && position < length) {
            KRN_Block** nh = FindOrMakeBlock(file, position, 1, false, false);
            const auto at0 = static_cast<uint32_t>(position - (*nh)->mPosition);
            LoadMissing(nh, at0, at0 + 1);
            KRN_Block* nb = *nh;
            ExtendToFileLength(nb);
            const uint32_t at = static_cast<uint32_t>(position - nb->mPosition);
            if (at < nb->mValid && nb->GetData()[at] == kLineFeed) {
                // Taken also when the buffer is full, but then not stored.
                if (remaining > 0) *out = kLineFeed;
                ++position;
            }
        }
        break;
    }
    return static_cast<uint32_t>(position - begin);
}

uint32_t KRN_Cache::Write(KRN_File* file, uint64_t position, uint32_t count, const void* buffer) {
    if (count == 0) return 0;
    const auto* in = static_cast<const uint8_t*>(buffer);
    uint64_t firstWritten = UINT64_MAX;
    uint32_t remaining = count;
    while (remaining > 0) {
        KRN_Block** h = FindOrMakeBlock(file, position, remaining, true, true);
        KRN_Block* b = *h;
        const uint32_t offset = static_cast<uint32_t>(position - b->mPosition);
        const uint32_t n = Min(b->mCapacity - offset, remaining);
        if (uint64_t& missing = mMissing[HandleNumber(h) - 1]) {
            // A unit the write covers in part keeps bytes of the file: it
            // is read first. Units covered whole are not read.
            const uint32_t end = offset + n;
            if (offset % kCacheUnit) LoadMissing(h, offset, offset + 1);
            if (end % kCacheUnit) LoadMissing(h, end - 1, end);
            const uint32_t first = static_cast<uint32_t>(RoundUpUnit(offset) / kCacheUnit);
            const uint32_t last = end / kCacheUnit;
            for (uint32_t u = first; u < last; ++u) missing &= ~(uint64_t{1} << u);
            b = *h;
        }
        std::memcpy(b->GetData() + offset, in, n);
        b->CoverWritten(offset, offset + n);
        if (firstWritten == UINT64_MAX) firstWritten = b->mPosition;
        in += n;
        position += n;
        remaining -= n;
        // The next block may evict this one: its bytes are the file's from
        // now on, or a ciphered file's chain records a length short of them
        // and later zero-fills over them.
        if (position > file->mFileLength) file->mFileLength = position;
    }
    if (file->mWriteThrough) FlushFileRange(file, firstWritten, UINT64_MAX);
    return count;
}

void KRN_Cache::MarkDirty(KRN_Block** handle, uint64_t position, uint32_t length) {
    KRN_Block* b = *handle;
    if (position < b->mPosition || position - b->mPosition + length > b->mCapacity)
        KRN_Throw(kErrInternal);
    const uint32_t offset = static_cast<uint32_t>(position - b->mPosition);
    b->CoverWritten(offset, offset + length);
}

void KRN_Cache::FlushFileRange(KRN_File* file, uint64_t from, uint64_t to) {
    // The dirty set gives the blocks a walk of the file's list from `from`
    // would write, in the same order, without passing the clean ones.
    auto firstDirty = [&]() { return FirstDirtyFrom(file, from, to); };
    if (!firstDirty()) return;
    // Opening a closed file reads through the cache (its header, its host's
    // tables) and may evict any of its blocks: the walk picks its first
    // block only once the file is open.
    file->Open();
    KRN_FileCloser closer(file);
    // The walk holds no handle across a block's write, only the position
    // after the block: the write may free any block.
    KRN_Block** h = firstDirty();
    for (int pass = 0; h && pass < kFlushPasses; ++pass, h = firstDirty()) {
        while (h) {
            KRN_Block* b = *h;
            const uint64_t after = b->mPosition + b->mCapacity;
            b->Flush();
            h = FirstDirtyFrom(file, after, to);
        }
    }
    closer.Close();
}

void KRN_Cache::FlushLengthening(KRN_File* file, const KRN_Block* except) {
    // Ascending: each write lengthens the file from where the last stopped.
    for (int pass = 0; pass < kFlushPasses; ++pass) {
        const uint64_t stored = file->GetStoredLength();
        // Nothing reaches past the length when the last block does not.
        KRN_Block** tail = file->mBlocksTail;
        if (!tail || (*tail)->mPosition + (*tail)->mCapacity <= stored) return;
        // From the dirty block across the length on (blocks never overlap:
        // every other one that reaches past it starts beyond it).
        const uint32_t across = TreapFloor(file->mDirtyRoot, mDirtyTree, stored);
        KRN_Block** h =
            FirstDirtyFrom(file, across ? (*HandleAt(across))->GetPosition() : stored, UINT64_MAX);
        while (h) {
            const KRN_Block* b = *h;
            if (b != except && b->mPosition + b->mDirtyMax > stored) break;
            h = FirstDirtyFrom(file, b->mPosition + 1, UINT64_MAX);
        }
        if (!h) return;
        (*h)->Flush();
    }
}

void KRN_Cache::FlushFileBlocks(KRN_File* file, KRN_Block** first, KRN_Block** stop) {
    const uint64_t from = first && *first ? (*first)->mPosition : 0;
    const uint64_t to = stop && *stop ? (*stop)->mPosition : UINT64_MAX;
    FlushFileRange(file, from, to);
}

void KRN_Cache::DropFileBlocks(KRN_File* file, KRN_Block** stop) {
    const uint64_t to = stop && *stop ? (*stop)->mPosition : UINT64_MAX;
    // In heap order (see Reset); the file's list gives them by position.
    std::vector<KRN_Block**> dropped;
    try {
        for (KRN_Block** h = file->mBlocksHead; h && (*h)->mPosition < to;
             h = HandleAt((*h)->mFileNext))
            dropped.push_back(h);
    } catch (const std::bad_alloc&) {
        // Dropping runs on the way out of failed work (a file being deleted
        // by a destructor): the loop below frees whatever is not listed.
    }
    FreeInAddressOrder(dropped, file);
    // Blocks not listed above, and those a locker made for the file while
    // it was told.
    while (KRN_Block** h = file->mBlocksHead) {
        if ((*h)->mPosition >= to) break;
        (*h)->MakeClean();
        Free(h);
    }
}

void KRN_Cache::TrimFileBlocks(KRN_File* file, uint64_t length) {
    while (KRN_Block** h = file->mBlocksTail) {
        KRN_Block* b = *h;
        if (b->mPosition + b->mValid <= length) return;
        if (b->mPosition >= length) {
            b->MakeClean();
            Free(h);
            continue;
        }
        LoadAllMissing(h);
        b = *h;
        const auto valid = static_cast<uint32_t>(length - b->mPosition);
        std::memset(b->GetData() + valid, 0, b->mValid - valid);
        b->mValid = valid;
        if (b->mDirtyMax > valid) b->mDirtyMax = valid;
        if (b->mDirtyMin >= b->mDirtyMax) b->MakeClean();
        return;
    }
}

// --- invariants -------------------------------------------------------------------

const char* KRN_Cache::CheckFileLinks(const KRN_File* file) const {
    // Every link a file keeps into the cache names a live block of the file:
    // the list from its head, its current block and its search tree, whose
    // nodes are exactly the list's blocks.
    const auto liveOfFile = [&](uint32_t number) {
        return number && number <= mHandleCapacity && mHandles[number - 1] &&
               mHandles[number - 1]->mFile == file;
    };
    uint32_t listed = 0;
    for (KRN_Block** h = file->mBlocksHead; h; h = HandleAt((*h)->mFileNext)) {
        if (!liveOfFile(HandleNumber(h))) return "file list reaches a freed block";
        if (++listed > file->mBlockCount) return "file block count disagrees";
    }
    if (listed != file->mBlockCount) return "file block count disagrees";
    if (file->mCurrentBlock && !liveOfFile(HandleNumber(file->mCurrentBlock)))
        return "file current block freed";
    uint32_t nodes = 0;
    std::vector<uint32_t> stack;
    if (file->mTreeRoot) stack.push_back(file->mTreeRoot);
    while (!stack.empty()) {
        const uint32_t n = stack.back();
        stack.pop_back();
        if (!liveOfFile(n)) return "file search tree holds a freed block";
        if (++nodes > listed) return "file search tree too large";
        for (const uint32_t child : {mTree[n - 1].left, mTree[n - 1].right}) {
            if (!child) continue;
            if (child > mHandleCapacity || mTree[child - 1].parent != n)
                return "file search tree back link broken";
            stack.push_back(child);
        }
    }
    if (nodes != listed) return "file search tree misses blocks";
    // The dirty tree: exactly the file's dirty blocks, ordered by position.
    uint32_t dirty = 0;
    for (KRN_Block** h = file->mBlocksHead; h; h = HandleAt((*h)->mFileNext))
        if ((*h)->mDirty) ++dirty;
    if (dirty != file->mDirtyCount) return "file dirty count disagrees";
    uint32_t dirtyNodes = 0;
    struct Bounds {
        uint32_t node;
        uint64_t low, high;
    };
    std::vector<Bounds> pending;
    if (file->mDirtyRoot) pending.push_back({file->mDirtyRoot, 0, UINT64_MAX});
    while (!pending.empty()) {
        const Bounds at = pending.back();
        pending.pop_back();
        if (!liveOfFile(at.node)) return "file dirty tree holds a freed block";
        const KRN_Block* b = mHandles[at.node - 1];
        if (!b->mDirty || !b->mDirtyListed) return "file dirty tree holds a clean block";
        const TreeNode& n = mDirtyTree[at.node - 1];
        if (n.key != b->mPosition || n.key < at.low || n.key > at.high)
            return "file dirty tree out of order";
        if (++dirtyNodes > dirty) return "file dirty tree too large";
        if (n.left) {
            if (n.left > mHandleCapacity || mDirtyTree[n.left - 1].parent != at.node)
                return "file dirty tree back link broken";
            pending.push_back({n.left, at.low, n.key});
        }
        if (n.right) {
            if (n.right > mHandleCapacity || mDirtyTree[n.right - 1].parent != at.node)
                return "file dirty tree back link broken";
            pending.push_back({n.right, n.key, at.high});
        }
    }
    if (dirtyNodes != dirty) return "file dirty tree misses blocks";
    return nullptr;
}

const char* KRN_Cache::CheckInvariants() const {
    uint32_t used = 0, live = 0, freeBlocks = 0, locked = 0, dirtyBlocks = 0;
    uint64_t mapUnits = 0;
    const KRN_Block* prev = nullptr;
    bool prevFree = false;
    uint64_t offset = 0;
    for (const KRN_Block* b = GetFirstBlock(); b; b = HeapBlock(b->mNext)) {
        if (HeapLink(b) - 1 != offset) return "heap blocks are not back to back";
        if (HeapBlock(b->mPrev) != prev) return "heap back link broken";
        const bool isFree = b->mSize < 0;
        const uint32_t size = static_cast<uint32_t>(isFree ? -b->mSize : b->mSize);
        if (size < kBlockHeaderSize) return "block smaller than its header";
        offset += size;
        if (offset > mHeapSize) return "block passes the heap end";
        if (isFree) {
            if (prevFree) return "two free blocks side by side";
            ++freeBlocks;
        } else {
            ++live;
            used += size;
            KRN_Block** h = HandleAt(b->mHandle);
            if (!h || h < mHandles || h >= mHandlesEnd || *h != b) return "handle entry wrong";
            if (b->mCapacity == 0 || b->mCapacity % kCacheUnit) return "capacity not whole units";
            if (size != b->mCapacity + kBlockHeaderSize) return "size and capacity disagree";
            if (b->mPosition % kCacheUnit) return "position not a multiple of 1024";
            if (b->mValid > b->mCapacity) return "valid length past capacity";
            if (b->mDirty && b->mDirtyMax > b->mValid) return "dirty range past valid length";
            if (!b->mDirty && (b->mDirtyMin != b->mCapacity || b->mDirtyMax != 0))
                return "clean block with a dirty range";
            if (b->mPinned) return "block left pinned";
            if ((b->mDirty != 0) != (b->mDirtyListed != 0))
                return "dirty flag and dirty set disagree";
            if (b->mDirty) ++dirtyBlocks;
            for (uint32_t i = b->mValid; i < b->mCapacity; ++i)
                if (b->GetData()[i]) return "nonzero byte past the valid length";
            if (mLockers[h - mHandles]) ++locked;
            if (const uint64_t missing = mMissing[h - mHandles]) {
                const uint32_t units = b->mCapacity / kCacheUnit;
                if (units > kMaxMissingUnits) return "missing units in a large block";
                if (units < kMaxMissingUnits && (missing >> units))
                    return "missing unit past capacity";
            }
            if (!b->mFile) return "live block without file";
            KRN_Block** fn = HandleAt(b->mFileNext);
            if (fn) {
                if ((*fn)->mFile != b->mFile) return "file list mixes files";
                if (HandleAt((*fn)->mFilePrev) != h) return "file list back link broken";
                if ((*fn)->mPosition < b->mPosition + b->mCapacity) return "file blocks overlap";
            } else if (b->mFile->mBlocksTail != h) {
                return "file tail wrong";
            }
            if (!b->mFilePrev && b->mFile->mBlocksHead != h) return "file head wrong";
            if (!b->mFilePrev)
                if (const char* broken = CheckFileLinks(b->mFile)) return broken;
            if (HandleAt(TreeFloor(b->mFile, b->mPosition)) != h)
                return "block not found by position";
            // Each unit is in the block map, in an entry of its group
            // reached from the group's home slot without passing an empty one.
            {
                const uint64_t first = b->mPosition / kCacheUnit;
                const uint64_t last = first + b->mCapacity / kCacheUnit - 1;
                for (uint64_t u = first; u <= last; ++u) {
                    const uint64_t key = MapKey(b->mFile, u / kMapGroupUnits);
                    const uint64_t at = u % kMapGroupUnits;
                    uint32_t i = static_cast<uint32_t>(key) & mMapMask;
                    while (mMap[i].handle && (mMap[i].key != key || mMap[i].handle != b->mHandle))
                        i = (i + 1) & mMapMask;
                    if (!mMap[i].handle) return "unit of a block missing from the block map";
                    if (at < mMap[i].first || at > mMap[i].last)
                        return "block map entry misses a unit of its block";
                }
                mapUnits += last / kMapGroupUnits - first / kMapGroupUnits + 1;
            }
        }
        prevFree = isFree;
        prev = b;
    }
    if (prev != mLastBlock) return "last block wrong";
    if (mLastBlock && mLastBlock->mSize < 0) return "last block is free";
    if (used != mUsed) return "used bytes disagree";
    if (live != mHandleCount) return "handle count disagrees";
    if (locked != mLockedCount) return "locked count disagrees";
    if (dirtyBlocks != mDirtyCount) return "dirty count disagrees";
    {
        uint64_t entries = 0;
        for (uint64_t i = 0; i <= mMapMask; ++i) {
            if (!mMap[i].handle) continue;
            ++entries;
            const uint32_t n = mMap[i].handle;
            if (n > mHandleCapacity || !mHandles[n - 1]) return "block map names a freed entry";
        }
        if (entries != mapUnits || entries != mMapUsed) return "block map holds stale units";
    }
    uint32_t listed = 0;
    int32_t lastSize = 0;
    for (const KRN_Block* f = mFreeHead; f; f = HeapBlock(f->mListNext)) {
        if (f->mSize >= 0) return "live block on the free list";
        if (-f->mSize < lastSize) return "free list not ascending";
        lastSize = -f->mSize;
        if (++listed > freeBlocks) return "free list too long";
        if (!f->mListNext && f != mFreeTail) return "free tail wrong";
    }
    if (listed != freeBlocks) return "free block missing from the free list";
    {
        const KRN_Block* f = mFreeHead;
        for (uint32_t c = 0; c < kFreeBuckets; ++c) {
            while (f && static_cast<uint32_t>(-f->mSize) < c * kCacheUnit)
                f = HeapBlock(f->mListNext);
            if (mFreeFirst[c] != f) return "free bucket does not start at its first block";
        }
    }
    uint32_t recent = 0;
    KRN_Block** newer = nullptr;
    for (KRN_Block** h = mNewest; h; h = HandleAt((*h)->mListNext)) {
        if (HandleAt((*h)->mListPrev) != newer) return "recency back link broken";
        if (++recent > live) return "recency list too long";
        newer = h;
    }
    if (newer != mOldest) return "oldest block wrong";
    if (recent != live) return "live block missing from the recency list";
    // The eviction list: the unlocked blocks, in the recency list's order.
    {
        KRN_Block** next = mNewest;
        uint32_t newerNumber = 0, listedUnlocked = 0;
        for (uint32_t n = mEvictNewest; n; n = mEvictLinks[n - 1].older) {
            if (n > mHandleCapacity || !mHandles[n - 1]) return "eviction list holds a free entry";
            if (mLockers[n - 1]) return "locked block on the eviction list";
            if (mEvictLinks[n - 1].newer != newerNumber) return "eviction back link broken";
            if (++listedUnlocked > live) return "eviction list too long";
            while (next && HandleNumber(next) != n) {
                if (!mLockers[next - mHandles])
                    return "unlocked block missing from the eviction list";
                next = HandleAt((*next)->mListNext);
            }
            if (!next) return "eviction list out of recency order";
            next = HandleAt((*next)->mListNext);
            newerNumber = n;
        }
        if (newerNumber != mEvictOldest) return "oldest evictable block wrong";
        if (listedUnlocked != live - locked) return "unlocked block missing from the eviction list";
    }
    // The entry bits: set exactly for the entries in use.
    for (uint32_t e = 0; e < mHandleCapacity; ++e) {
        const bool used = (mEntryBits[e / 64] >> (e % 64)) & 1;
        if (used != (mHandles[e] != nullptr)) return "entry bit disagrees with its entry";
        if (!mHandles[e] && mMissing[e]) return "free entry with missing units";
    }
    for (uint32_t w = 0; w < mEntryWords; ++w) {
        const bool full = (mFullWordBits[w / 64] >> (w % 64)) & 1;
        if (full != (mEntryBits[w] == ~uint64_t{0})) return "full-word bit disagrees";
    }
    for (uint32_t e = 0; e < mFreeEntryHint && e < mHandleCapacity; ++e)
        if (!mHandles[e]) return "free entry below the free-entry hint";
    for (KRN_Block** h = mHandlesEnd; h < mHandles + mHandleCapacity; ++h)
        if (*h) return "entry in use past the table end";
    return nullptr;
}

// --- the two caches ---------------------------------------------------------------

uint32_t KRN_MainCacheSize(uint32_t request, uint64_t physicalMemory) {
    uint32_t size = request == 0 ? 0 : (request < kMinMainCacheSize ? kMinMainCacheSize : request);
    if (physicalMemory == 0) {  // unknown machine
        if (size == 0) return kMinMainCacheSize;
        return size > kMaxCacheSize ? kMaxCacheSize : size;
    }
    const uint32_t share = KRN_SaturateU32(physicalMemory / kMainCacheMemoryShare);
    if (size == 0 || size > share) size = share;
    return size > kMaxCacheSize ? kMaxCacheSize : size;
}

uint32_t KRN_InitCaches(uint32_t size) {
    if (gMainCache) return gMainCache->GetHeapSize();
    const uint32_t mainSize = KRN_MainCacheSize(size, KRN_GetPhysicalMemory64());
    gSmallCache = new KRN_Cache(kSmallCacheSize);
    gMainCache = new KRN_Cache(mainSize);
    gSmallCache->SetReadAhead(kSmallReadAhead);
    return gMainCache->GetHeapSize();
}

void KRN_FreeCaches() {
    if (!gMainCache) return;
    delete gMainCache;
    gMainCache = nullptr;
    delete gSmallCache;
    gSmallCache = nullptr;
}

KRN_Cache* KRN_GetMainCache() {
    return gMainCache;
}
KRN_Cache* KRN_GetSmallCache() {
    return gSmallCache;
}
