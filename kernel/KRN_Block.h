// KRN_Block, KRN_BlockLocker and KRN_BlockEvent: one cached stretch of one
// file inside a page cache's heap, the interface of the objects that hold a
// block locked, and the events those objects receive.
//
// A block is a 68-byte header followed by its data, carved out of the heap of
// a KRN_Cache (KRN_Cache.h), which moves blocks when it compacts. Holders keep
// the block's handle (KRN_Block **, an entry of the cache's handle table) and
// read the block's address through it at each use. The header keeps its links
// as 32-bit heap offsets and handle numbers so that it stays 68 bytes on a
// 64-bit machine; the locker of a block is kept in the cache beside its handle.
//
// Relies on the file (KRN_File) for the physical read and write and for the
// ciphers; runs the file's ciphers over whole 1024-byte units. Must never write
// a block whose locker holds it without sending event 3 first, never let a
// block move or go while its own read or write is under way, and never show
// bytes past mValid other than zero.
//
// Header layout in the heap (host byte order; never written to disk):
//
// | offset | size | field        | meaning                                        |
// |--------|------|--------------|------------------------------------------------|
// | 0      | 4    | mSize        | i32 heap bytes, header included; < 0 when free |
// | 4      | 4    | mNext        | heap offset + 1 of the next block; 0 none      |
// | 8      | 4    | mPrev        | heap offset + 1 of the previous block; 0 none  |
// | 12     | 4    | mHandle      | handle number (entry + 1); 0 while free        |
// | 16     | 4    | mListNext    | live: older block's handle number; free: heap  |
// |        |      |              | offset + 1 of the next larger free block       |
// | 20     | 4    | mListPrev    | live: newer block's handle number; free: the   |
// |        |      |              | next smaller free block                        |
// | 24     | 4    | mFileNext    | handle number of the file's next block         |
// | 28     | 4    | mFilePrev    | handle number of the file's previous block     |
// | 32     | 4    | mDirtyMin    | start of the dirty range; mCapacity when clean |
// | 36     | 4    | mDirtyMax    | end of the dirty range (exclusive); 0 if clean |
// | 40     | 4    | mValid       | data bytes from the start that hold the file   |
// | 44     | 4    | mCapacity    | room for data, a multiple of 1024              |
// | 48     | 8    | mPosition    | file position of the first data byte           |
// | 56     | 8    | mFile        | the file whose bytes the block holds           |
// | 64     | 1    | mDirty       | bytes not yet written to the file              |
// | 65     | 1    | mPinned      | own read or write under way (nesting count)    |
// | 66     | 1    | mMoved       | set while the cache compacts, for event 1      |
// | 67     | 1    | mDirtyListed | in its file's dirty set in the cache            |
#pragma once

#include <cstdint>

class KRN_Cache;
class KRN_File;
class KRN_Block;

// Heap bytes of a block header.
inline constexpr uint32_t kBlockHeaderSize = 68;
// Unit of block positions, capacities and ciphering.
inline constexpr uint32_t kCacheUnit = 1024;
// Reads of at least this many bytes that no block holds bypass the cache
// (a file may ask for a lower bound: KRN_File::mDirectReadMin).
inline constexpr uint32_t kDirectReadMin = 65536;

// Events sent to a block's locker.
enum KRN_BlockEvent : uint32_t {
    kBlockMoved = 1,     // compaction moved it; the argument is the new address
    kBlockReleased = 2,  // it is about to leave the cache
    kBlockWriting = 3,   // its dirty bytes are about to be written
};

// An object that locks cache blocks and is told what happens to them.
class KRN_BlockLocker {
public:
    virtual ~KRN_BlockLocker() = default;
    virtual void OnBlockEvent(uint32_t code, KRN_Block* block) {
        (void)code;
        (void)block;
    }
};

#pragma pack(push, 4)
class KRN_Block {
public:
    KRN_Block() = delete;  // blocks live only in a cache's heap

    // --- what holders read -----------------------------------------------
    int32_t GetSize() const { return mSize; }
    uint64_t GetPosition() const { return mPosition; }
    uint32_t GetValid() const { return mValid; }
    uint32_t GetCapacity() const { return mCapacity; }
    uint8_t* GetData() { return reinterpret_cast<uint8_t*>(this) + kBlockHeaderSize; }
    const uint8_t* GetData() const {
        return reinterpret_cast<const uint8_t*>(this) + kBlockHeaderSize;
    }
    bool IsDirty() const { return mDirty != 0; }
    uint32_t GetDirtyMin() const { return mDirtyMin; }
    uint32_t GetDirtyMax() const { return mDirtyMax; }
    KRN_File* GetFile() const { return mFile; }
    // True when the block holds the file position.
    bool Holds(uint64_t position) const {
        return position >= mPosition && position - mPosition < mCapacity;
    }
    // The block's entry in its cache's handle table.
    KRN_Block** GetHandle() const;
    KRN_BlockLocker* GetLocker() const;
    bool IsPinned() const { return mPinned != 0; }

    // --- operations ------------------------------------------------------
    // Clears every link and sets file, position and capacity: valid length
    // 0, clean, no locker. With a cache, puts it at the head of the recency
    // list.
    void Init(KRN_Cache* cache, KRN_File* file, uint64_t position, uint32_t capacity);
    // Reads the block's stretch from the file and deciphers it. The bytes
    // below the file's length that the file does not hold, and all bytes past
    // the valid length, are zero afterwards.
    void Load();
    // Load for the units [from, to) (byte offsets, whole units) alone, up to
    // the valid length: a block made by a write whose units were left
    // unread (KRN_Cache::GetMissingUnits) gets them when first needed.
    void LoadUnits(uint32_t from, uint32_t to);
    // Writes the dirty range to the file (in enciphered whole units when the
    // file has an encryptor) and makes the block clean. When the write fails
    // the block stays dirty over at least the same range.
    void Flush();
    // Prepares a live block for KRN_Cache::Free: tells the locker (event 2),
    // writes the dirty bytes (event 3 first when still locked), takes the
    // block off the recency list and the file's list.
    void Release(KRN_Cache* cache);
    // Takes the lock for locker when the block has none; else nothing.
    void Lock(KRN_BlockLocker* locker);
    void Unlock();
    bool IsLocked() const { return GetLocker() != nullptr; }
    // Links the block into its file's list in front of next (at the end when
    // null) and counts it in the file.
    void InsertInFile(KRN_Block** next);
    void RemoveFromFile();
    void PushRecent(KRN_Cache* cache);
    void RemoveRecent(KRN_Cache* cache);

    // The next / previous block of the same file, or null.
    KRN_Block** GetFileNext() const;
    KRN_Block** GetFilePrev() const;

private:
    friend class KRN_Cache;
    friend class KRN_File;

    KRN_Cache* Cache() const;
    // Reads the units [from, to) of the block, of which the file holds the
    // bytes below validEnd; zero past them.
    void ReadUnits(uint32_t from, uint32_t to, uint32_t validEnd);
    // Records that [offset, end) now holds the file's bytes and must be
    // written: raises the valid length and widens the dirty range.
    void CoverWritten(uint32_t offset, uint32_t end);
    // Clean: an empty dirty range, out of the cache's dirty set.
    void MakeClean();
    // Sets the dirty flag (the range is the caller's), joining the set.
    void SetDirty();

    int32_t mSize;
    uint32_t mNext;
    uint32_t mPrev;
    uint32_t mHandle;
    uint32_t mListNext;
    uint32_t mListPrev;
    uint32_t mFileNext;
    uint32_t mFilePrev;
    uint32_t mDirtyMin;
    uint32_t mDirtyMax;
    uint32_t mValid;
    uint32_t mCapacity;
    uint64_t mPosition;
    KRN_File* mFile;
    uint8_t mDirty;
    uint8_t mPinned;
    uint8_t mMoved;
    uint8_t mDirtyListed;
};
#pragma pack(pop)

static_assert(sizeof(KRN_Block) == kBlockHeaderSize, "the block header must take 68 bytes");
