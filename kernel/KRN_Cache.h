// KRN_Cache: a process-wide page cache of relocatable blocks, and the two
// caches of the process (main and small).
//
// One heap per cache, allocated once and zero-filled, holds the blocks
// (KRN_Block.h) back to back; a handle table, allocated once, holds each live
// block's current address. Blocks are carved from the heap, split and merged
// in place, evicted least recently used first (locked blocks only when every
// block is locked, halving the read-ahead), and slid towards the heap start
// when the heap is compacted. Besides the recency list of all live blocks,
// the unlocked ones form an eviction list in the same order, so that the
// victim is found without walking past locked blocks. Files (KRN_File.h) keep
// their blocks in a list ordered by position, beside a tree by position of
// them all and one of the dirty ones (a flush visits those alone); a block
// map by (file, unit) finds the block holding a position. Every read and
// write of a file object goes through Read, Write or the block look-ups
// here.
//
// Must never: hand out a range block shorter than the range; move, evict or
// free a block while its own load or flush is under way; show a byte below a
// file's length that was never written as anything but zero; leave a block
// whose load failed in the cache.
#pragma once

#include <cstdint>
#include <vector>

#include "kernel/KRN_Block.h"

class KRN_File;

// Heap bytes of the smallest block (one unit of data).
inline constexpr uint32_t kMinBlockSize = kBlockHeaderSize + kCacheUnit;
// Free bytes MakeRoom keeps beyond a request.
inline constexpr uint32_t kRoomMargin = kBlockHeaderSize + 2 * kCacheUnit;
// The small cache holds this many smallest blocks.
inline constexpr uint32_t kSmallCacheBlocks = 32;
inline constexpr uint32_t kSmallCacheSize = kSmallCacheBlocks * kMinBlockSize;
// Smallest main cache; larger requests are capped at an eighth of memory.
inline constexpr uint32_t kMinMainCacheSize = 102400;
inline constexpr uint32_t kMainCacheMemoryShare = 8;
// Largest heap: a block's size is a signed 32-bit number, and a free block
// may span the whole heap.
inline constexpr uint32_t kMaxCacheSize = 0x7FFFFFFF;
// Read-ahead of a new cache, of the small cache, and its floor.
inline constexpr uint32_t kMainReadAhead = 51200;
inline constexpr uint32_t kSmallReadAhead = 1024;
inline constexpr uint32_t kMinReadAhead = 1024;
// A fresh block takes at most this share of the cache.
inline constexpr uint32_t kFreshBlockShare = 10;
// Tries of a range block whose range other writes keep entering.
inline constexpr int kNewBlockAttempts = 8;
// Walks of a flush, when writes keep dirtying blocks already passed.
inline constexpr int kFlushPasses = 64;
// A new block may evict least recently used blocks beyond its room, to be
// placed without sliding the heap, until the free bytes reach this share
// (1/kHoleShare) of the heap.
inline constexpr uint32_t kHoleShare = 4;
// Read has no stop byte.
inline constexpr int32_t kNoStopByte = -1;

class KRN_Cache {
public:
    explicit KRN_Cache(uint32_t size);
    virtual ~KRN_Cache();
    KRN_Cache(const KRN_Cache&) = delete;
    KRN_Cache& operator=(const KRN_Cache&) = delete;

    void Init(uint32_t size);
    // Writes every dirty block, most recently used first.
    void FlushAll();
    // FlushAll, then frees every block (their files and lockers are told).
    void Reset();

    // A new live block of n data bytes, or null when the free bytes do not
    // suffice.
    KRN_Block** Allocate(uint32_t n);
    // Releases a live block and returns its bytes to the heap; null or a
    // free entry does nothing.
    void Free(KRN_Block** handle);
    void Compact();
    // Evicts until n + kRoomMargin bytes are free (or nothing is left).
    void MakeRoom(uint32_t n);
    // The least recently used unlocked block, written first when dirty.
    KRN_Block** FindPurgeable();
    // The oldest block of the eviction list (the unlocked live blocks in
    // recency order), and the next newer one; null at the end.
    KRN_Block** GetEvictOldest() const { return HandleAt(mEvictOldest); }
    KRN_Block** GetEvictNewer(KRN_Block** h) const {
        return HandleAt(mEvictLinks[HandleNumber(h) - 1].newer);
    }
    // Units of the block not loaded yet (bit i: unit i), for blocks a write
    // made without reading them; 0 when every unit holds the file's bytes.
    uint64_t GetMissingUnits(KRN_Block** h) const { return mMissing[HandleNumber(h) - 1]; }

    // minSize, when given, is what the block must hold from position: it is
    // not cut by the size bounds (a range block).
    // conflict (range blocks): set instead of freeing a block found inside
    // the range; existed: set when a block holding position was made while
    // room was made, and that block is returned.
    KRN_Block** NewBlock(KRN_File* file, uint64_t position, uint32_t size, uint32_t minSize = 0,
                         bool* conflict = nullptr, bool* existed = nullptr);
    // exact: the block is size bytes from position (rounded to whole units),
    // whatever the file's read window and the read-ahead would add.
    KRN_Block** LoadBlock(KRN_File* file, uint64_t position, uint32_t size, bool readAhead,
                          uint32_t minSize = 0, bool exact = false);
    KRN_Block** GetBlock(KRN_File* file, uint64_t position, uint32_t size, bool readAhead);
    // One block that holds [position, position + length) whole; 308 when the
    // cache cannot give one.
    KRN_Block** GetRangeBlock(KRN_File* file, uint64_t position, uint32_t length, bool readAhead);
    // A block of the range's units and nothing more, for a locker that
    // holds one page: a block that reached beyond would keep the
    // neighbouring pages from their own lockers. Blocks that reach into the
    // range are freed (written first when dirty).
    KRN_Block** GetFreshRangeBlock(KRN_File* file, uint64_t position, uint32_t length);

    // Copies up to count bytes of the file at position into buffer; with a
    // stop byte (0-255) stops after it, and after a CR stop byte also takes a
    // following LF, which is stored only when the buffer has room for it.
    // Returns the bytes taken (the position moves by that much).
    uint32_t Read(KRN_File* file, uint64_t position, uint32_t count, void* buffer,
                  int32_t stopByte = kNoStopByte);
    uint32_t Write(KRN_File* file, uint64_t position, uint32_t count, const void* buffer);
    // Records a write made directly into a block's data.
    void MarkDirty(KRN_Block** handle, uint64_t position, uint32_t length);
    // Writes the file's dirty blocks from first (the head when null) up to
    // stop (the end when null).
    void FlushFileBlocks(KRN_File* file, KRN_Block** first = nullptr, KRN_Block** stop = nullptr);
    // Write order: a dirty block whose bytes lie beyond the file's stored
    // length (KRN_File::GetStoredLength) is written before any byte inside
    // that length, whichever flush or eviction writes first; the file then
    // writes the new bytes and its new length before the old bytes of the
    // same write. So a change that moves data out of a place into new room
    // (a page split into a new last page) never reaches the disk as the
    // emptied place without the room that holds the data, whatever single
    // write fails or wherever the process stops. Work on the cache must keep
    // this guarantee.
    // Writes dirty blocks of the file that start in [from, to).
    void FlushFileRange(KRN_File* file, uint64_t from, uint64_t to);
    // Writes the file's dirty blocks beyond its stored length, except `except`.
    void FlushLengthening(KRN_File* file, const KRN_Block* except);
    // Frees the file's blocks from the head up to stop (all when null)
    // without writing them.
    void DropFileBlocks(KRN_File* file, KRN_Block** stop = nullptr);
    // After a file was cut to length: frees the blocks at or beyond it
    // (their lockers get event 2) and cuts the one across it, so that nothing
    // is ever written past it.
    void TrimFileBlocks(KRN_File* file, uint64_t length);

    // --- state ------------------------------------------------------------
    uint32_t GetHeapSize() const { return mHeapSize; }
    uint32_t GetUsableSize() const { return mUsableSize; }
    uint32_t GetUsed() const { return mUsed; }
    uint32_t GetReadAhead() const { return mReadAhead; }
    void SetReadAhead(uint32_t bytes) { mReadAhead = bytes; }
    uint32_t GetHandleCapacity() const { return mHandleCapacity; }
    uint32_t GetHandleCount() const { return mHandleCount; }
    uint32_t GetLockedCount() const { return mLockedCount; }
    uint32_t GetDirtyCount() const { return mDirtyCount; }
    // Counts the blocks freed so far (evictions included).
    uint64_t GetFreeEpoch() const { return mFreeEpoch; }
    KRN_Block** GetNewest() const { return mNewest; }
    KRN_Block** GetOldest() const { return mOldest; }
    // A tenth of the usable size: the bound of a fresh block.
    uint32_t GetFreshLimit() const { return mUsableSize / kFreshBlockShare; }
    // Heap walk: the first block (live or free) and the one after b.
    KRN_Block* GetFirstBlock() const { return mLastBlock ? HeapBlock(1) : nullptr; }
    KRN_Block* GetHeapNext(const KRN_Block* b) const { return HeapBlock(b->mNext); }
    KRN_Block* GetLastBlock() const { return mLastBlock; }
    KRN_Block* GetFreeHead() const { return mFreeHead; }
    // Checks every invariant of the heap, the lists and the blocks; returns
    // null when all hold, else a text naming the first broken one.
    const char* CheckInvariants() const;
    // The links the file keeps into this cache (its list, block count,
    // current block, search tree), which CheckInvariants checks for every
    // file holding blocks; returns null when they hold.
    const char* CheckFileLinks(const KRN_File* file) const;

private:
    friend class KRN_Block;

    KRN_Block* HeapBlock(uint32_t link) const {
        return link ? reinterpret_cast<KRN_Block*>(mHeap + link - 1) : nullptr;
    }
    uint32_t HeapLink(const KRN_Block* b) const {
        return b ? static_cast<uint32_t>(reinterpret_cast<const uint8_t*>(b) - mHeap) + 1 : 0;
    }
    KRN_Block** HandleAt(uint32_t number) const { return number ? mHandles + number - 1 : nullptr; }
    uint32_t HandleNumber(KRN_Block** h) const {
        return h ? static_cast<uint32_t>(h - mHandles) + 1 : 0;
    }

    void FreeListInsert(KRN_Block* b);
    void FreeListRemove(KRN_Block* b);
    // Whether need bytes can be placed without sliding the heap.
    bool CanPlace(uint32_t need) const;
    // The smallest free block that is exactly need bytes or can be split.
    KRN_Block* FitFree(uint32_t need) const;
    // Moves the last block into the smallest free block that holds it; false
    // when none does or it may not move.
    bool RelocateLast();
    // Sends event 1 to the lockers of the blocks that moved.
    void NotifyMoved();
    // Takes need bytes of a free block for a live one; the rest stays free.
    void TakeFree(KRN_Block* block, uint32_t need);
    // The block given up when every block is locked: the least recently used
    // that is not pinned (a clean one first while a write is under way).
    KRN_Block** FindForced();
    struct TreeNode {
        uint64_t key;
        uint32_t left, right, parent, priority;
    };
    // A treap over handle numbers: the nodes of entry n - 1 are t[n - 1].
    void TreapInsert(uint32_t& root, TreeNode* t, uint32_t number, uint64_t key);
    static void TreapErase(uint32_t& root, TreeNode* t, uint32_t number);
    static void TreapRotateUp(uint32_t& root, TreeNode* t, uint32_t x);
    static uint32_t TreapFloor(uint32_t root, const TreeNode* t, uint64_t position);
    static uint32_t TreapCeil(uint32_t root, const TreeNode* t, uint64_t position);
    void TreeInsert(KRN_File* file, uint32_t number);
    void TreeErase(KRN_File* file, uint32_t number);
    // Handle number of the file's block with the greatest position <= pos
    // (0 none), and of the one with the smallest position >= pos.
    uint32_t TreeFloor(const KRN_File* file, uint64_t position) const;
    uint32_t TreeCeil(const KRN_File* file, uint64_t position) const;
    // The block of the file that holds position (current block first, then
    // the block map), or null.
    KRN_Block** FindBlock(KRN_File* file, uint64_t position) const;
    static uint64_t MapKey(const KRN_File* file, uint64_t group);
    // Enters or removes a block that joins or leaves its file.
    void MapInsertBlock(const KRN_Block* b);
    void MapEraseBlock(const KRN_Block* b);
    void MapErase(uint64_t key, uint32_t handle);
    // The file's first block that starts above position, or null.
    KRN_Block** FindNextAbove(KRN_File* file, uint64_t position) const;
    // The file's first block that starts at or above position, or null.
    KRN_Block** FindFirstFrom(KRN_File* file, uint64_t position) const;
    // Frees (writing dirty ones) every block of the file that starts in
    // [from, to).
    void FreeFileBlocksIn(KRN_File* file, uint64_t from, uint64_t to);
    // Merges the adjoining blocks of chain (H to L) into one block from start
    // to end that holds the range.
    KRN_Block** MergeRange(KRN_File* file, const std::vector<KRN_Block**>& chain, uint64_t start,
                           uint64_t end, uint64_t position, uint32_t length, bool readAhead);
    // Tells a block's locker that it goes (event 2, then event 3 when dirty
    // and still locked) and takes the lock away.
    void ReleaseLocker(KRN_Block* b);
    // The dirty set (mDirtyTree): a block joins it when it turns dirty and
    // leaves it when it turns clean (KRN_Block::SetDirty, MakeClean).
    void DirtyInsert(KRN_Block* b);
    void DirtyErase(KRN_Block* b);
    // The file's first dirty block, not pinned, that starts in
    // [position, to), or null.
    KRN_Block** FirstDirtyFrom(const KRN_File* file, uint64_t position, uint64_t to) const;
    // Reads [position, position + count) up to the file's length, or the
    // part before the first block held, straight from the file into out
    // when no block holds position and the part is at least mDirectReadMin
    // bytes; returns the bytes taken (0: none).
    uint32_t DirectRead(KRN_File* file, uint64_t position, uint32_t count, uint8_t* out);
    // Raises the block's valid length to what the file holds of it.
    void ExtendToFileLength(KRN_Block* b) const;

    // The eviction list: PushRecent, RemoveRecent, Lock and Unlock keep it.
    bool OnEvictList(uint32_t number) const {
        return mEvictLinks[number - 1].newer != 0 || mEvictNewest == number;
    }
    void EvictPushNewest(uint32_t number);
    void EvictRemove(uint32_t number);
    // Puts a block that was unlocked back at its recency place: beside the
    // nearest unlocked block on the recency list (the walk passes locked
    // blocks only).
    void EvictInsertInPlace(uint32_t number);
    void EvictLinkBetween(uint32_t number, uint32_t newer, uint32_t older);

    // The handle table's entries in use, one bit each, and beside it one
    // bit per full word, so the first free entry is found without walking
    // the table.
    void MarkEntryUsed(uint32_t entry);
    void MarkEntryFree(uint32_t entry);
    uint32_t FirstFreeEntry() const;

    // Units a write did not read: see GetMissingUnits. Loads the missing
    // units among those [from, to) touches.
    void LoadMissing(KRN_Block** h, uint32_t from, uint32_t to);
    void LoadAllMissing(KRN_Block** h) {
        if (mMissing[HandleNumber(h) - 1]) LoadMissing(h, 0, (*h)->mCapacity);
    }
    // GetBlock without loading the units a write left missing.
    KRN_Block** FindOrMakeBlock(KRN_File* file, uint64_t position, uint32_t size, bool readAhead,
                                bool forWrite);
    // LoadBlock; forWrite leaves units below the file's length unread (all
    // marked missing) when the block has at most 64 units.
    KRN_Block** MakeBlock(KRN_File* file, uint64_t position, uint32_t size, bool readAhead,
                          uint32_t minSize, bool exact, bool forWrite);
    // Frees the blocks in heap address order: each merges with the free
    // bytes just made in front of it, so the size-sorted free list stays
    // short and the frees take time linear in the blocks.
    // Without writing them; with only, just the blocks still of that file.
    void FreeInAddressOrder(std::vector<KRN_Block**>& handles, const KRN_File* only = nullptr);

    uint8_t* mHeap = nullptr;
    KRN_Block* mLastBlock = nullptr;
    uint32_t mHeapSize = 0;
    uint32_t mUsableSize = 0;
    uint32_t mUsed = 0;
    uint32_t mReadAhead = kMainReadAhead;
    KRN_Block* mFreeHead = nullptr;
    KRN_Block* mFreeTail = nullptr;
    // Per bucket c: the first free block on the size-sorted list of at least
    // c units (the last bucket: at least that), so that an insertion or a
    // fit starts beside its place instead of walking the list.
    static constexpr uint32_t kFreeBuckets = 256;
    static uint32_t FreeBucket(uint32_t bytes) {
        return bytes / kCacheUnit < kFreeBuckets ? bytes / kCacheUnit : kFreeBuckets - 1;
    }
    KRN_Block* mFreeFirst[kFreeBuckets] = {};
    uint32_t mHandleCapacity = 0;
    uint32_t mHandleCount = 0;
    uint32_t mLockedCount = 0;
    KRN_Block** mHandles = nullptr;
    KRN_Block** mHandlesEnd = nullptr;
    KRN_Block** mNewest = nullptr;
    KRN_Block** mOldest = nullptr;
    // Beside the handle table: the locker of each entry's block, and its node
    // in its file's search tree (a treap keyed by position over the handle
    // numbers, so that look-ups in a file with many blocks stay short; the
    // file's list keeps the order for walks).
    KRN_BlockLocker** mLockers = nullptr;
    TreeNode* mTree = nullptr;
    // The dirty blocks of each file, a second treap by position beside the
    // first (its root in the file), so that a flush visits the dirty blocks
    // alone, in the order a walk of the file's list would; and their count
    // over the cache, so that a flush of the whole cache stops once nothing
    // is left dirty.
    TreeNode* mDirtyTree = nullptr;
    uint32_t mDirtyCount = 0;
    uint32_t mTreeSeed = 0x9E3779B9u;
    // The block map: for every live block, one entry per group of
    // kMapGroupUnits units it reaches into, keyed by a hash of (file, group)
    // and naming the units of the group it holds; open addressing with
    // linear probes and deletion by shifting back (no tombstones). A block
    // is in it from InsertInFile to RemoveFromFile, so a look-up that finds
    // no entry holding its unit knows no block holds the position, without
    // the tree walk, and a block of many units costs a few entries. A match
    // is believed after checking the block's file, so two keys that hash
    // alike never give a wrong answer. At most half the slots are used.
    struct MapEntry {
        uint64_t key;
        uint32_t handle;      // 0: empty
        uint8_t first, last;  // the units of the group the block holds
        uint16_t spare;
    };
    static constexpr uint32_t kMapGroupUnits = 8;
    MapEntry* mMap = nullptr;
    uint32_t mMapMask = 0;
    uint32_t mMapUsed = 0;
    // No entry below this one is free.
    uint32_t mFreeEntryHint = 0;
    uint64_t* mEntryBits = nullptr;
    uint64_t* mFullWordBits = nullptr;
    uint32_t mEntryWords = 0;
    // The eviction list as handle numbers, beside the handle table.
    struct EvictLink {
        uint32_t older, newer;
    };
    EvictLink* mEvictLinks = nullptr;
    uint32_t mEvictNewest = 0;
    uint32_t mEvictOldest = 0;
    // Per entry: the block's missing units (GetMissingUnits).
    uint64_t* mMissing = nullptr;
    // Counts frees, so that walks can tell when a write under way freed
    // blocks and the links they hold may be stale.
    uint64_t mFreeEpoch = 0;
    // Block writes of this cache under way (nested when a write comes back).
    uint32_t mWritesUnderWay = 0;
};

// The main cache size for a request: at least kMinMainCacheSize, at most an
// eighth of physical memory (applied last); 0 asks for an eighth. Never more
// than kMaxCacheSize.
uint32_t KRN_MainCacheSize(uint32_t request, uint64_t physicalMemory);
// Creates the small and the main cache when the main one does not exist.
// Returns the main cache's heap size.
uint32_t KRN_InitCaches(uint32_t size);
// Deletes the main cache, then the small one (each writes its dirty blocks).
void KRN_FreeCaches();
KRN_Cache* KRN_GetMainCache();
KRN_Cache* KRN_GetSmallCache();
