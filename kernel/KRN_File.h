// KRN_File: the abstract file of the engine, and KRN_FileCloser.
//
// Owns what every storage object shares: the 64-bit length and position, the
// open count, the link to its page cache (KRN_Cache.h) and the list of its
// cached blocks, the bounds on what the cache loads for it (block size, read
// window, cache budget), the write-through switch and the two ciphers through
// which its blocks are written and read. Read, Write, ReadLine and ZeroFill go
// through the cache; subclasses supply the physical operations (ReadAt,
// WriteAt, SetLength, GetLength, Open, Close) that the cache calls.
//
// Never touches its storage in Read or Write; never lengthens the file in
// ZeroFill; never stores a byte past the caller's count.
#pragma once

#include <cstdint>

#include "kernel/KRN_Block.h"
#include "kernel/KRN_Encryption.h"
#include "kernel/KRN_Sharable.h"

class KRN_Cache;

// The block size bound of a file that has none.
inline constexpr uint32_t kNoBlockSizeBound = 0xFFFFFFFF;
// ReadLine's line feed and carriage return.
inline constexpr uint8_t kLineFeed = 10;
inline constexpr uint8_t kCarriageReturn = 13;

class KRN_File : public KRN_BlockLocker {
public:
    KRN_File();
    ~KRN_File() override;
    KRN_File(const KRN_File&) = delete;
    KRN_File& operator=(const KRN_File&) = delete;

    // --- virtual operations, in slot order --------------------------------
    // Discards the cached blocks without writing them; subclasses remove the
    // storage too.
    virtual void Delete();
    virtual void Open() = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() const { return mOpenCount != 0; }
    virtual bool IsEmpty() { return GetLength() == 0; }
    // Reads count bytes at the position; -39 when fewer are there (the
    // position stays).
    virtual void Read(void* buffer, uint32_t count);
    virtual uint32_t Write(const void* buffer, uint32_t count);
    virtual uint32_t ReadAt(void* buffer, uint64_t position, uint32_t count) = 0;
    virtual uint32_t WriteAt(const void* buffer, uint64_t position, uint32_t count) = 0;
    virtual void SetLength(uint64_t length) = 0;
    virtual uint64_t GetLength() = 0;
    // Writes the file's dirty cached blocks.
    virtual void Flush();
    virtual uint32_t GetBlockSizeAt(uint64_t position) {
        (void)position;
        return mBlockSize;
    }
    virtual void GetCacheLimits(uint64_t& windowStart, uint64_t& windowEnd, uint32_t& budget);
    virtual void ResetState();
    // The length the storage itself records now (bytes written beyond it
    // lengthen the file); UINT64_MAX where nothing depends on the order of
    // writes (the cache's write order, KRN_Cache.h).
    virtual uint64_t GetStoredLength() { return UINT64_MAX; }
    // A dirty block holding [from, to) is about to be written, by a flush
    // or an eviction: what its bytes make valid elsewhere goes to the disk
    // first (a record file's values, a page file's pages before the
    // inventory naming them). Nothing here.
    virtual void BlockWriting(uint64_t from, uint64_t to) {
        (void)from;
        (void)to;
    }

    // --- non-virtual operations --------------------------------------------
    // Read's short way for values read one by one: copies count bytes at the
    // position out of the file's current block (the one the cache found for
    // it last) when that block holds them loaded, moves the position and
    // returns true; returns false with nothing done otherwise (the caller
    // then reads through Read). Safe under eviction and compaction: the
    // block is reached through its handle at each call, and the cache clears
    // the current block whenever that block leaves. The block's recency moves
    // at its first read after a free, not at every read (see the .cpp).
    bool ReadFromCurrentBlock(void* buffer, uint32_t count);
    uint64_t GetPosition() const { return mFilePosition; }
    void SetPosition(uint64_t position) { mFilePosition = position; }
    // Reads up to count bytes, stopping after the stop byte (and a line feed
    // right after a carriage-return stop byte). Returns the bytes taken, less
    // one when the last one taken is a line feed; never fails at the end.
    uint32_t ReadLine(void* buffer, uint32_t count, uint8_t stopByte);
    // Writes zero bytes over [position, position + length) inside the file
    // (length 0: to the end), then flushes. Never lengthens the file.
    void ZeroFill(uint64_t position, uint64_t length);
    void SetReadWindow(uint64_t start, uint64_t end) {
        mWindowStart = start;
        mWindowEnd = end;
    }
    // Another file whose dirty blocks reach the disk before any block of
    // this one is written, by a flush or an eviction alike: a value store
    // before the references that name its values, so that a stop never
    // leaves a reference to bytes not written yet. Null: none. A file has
    // one such link either way; it goes when either file goes.
    void SetWrittenFirst(KRN_File* first);
    KRN_File* GetWrittenFirst() const { return mWrittenFirst; }
    void SetCacheLimit(uint32_t bytes);
    void SetWriteThrough(bool on);
    bool IsWriteThrough() const { return mWriteThrough; }
    KRN_SmartPtr<KRN_Encryption> GetEncryptor() const { return mEncryptor; }
    KRN_SmartPtr<KRN_Encryption> GetDecryptor() const { return mDecryptor; }
    void CloseAndDelete() {
        Close();
        Delete();
    }

    // --- what the cache and the page code read -----------------------------
    KRN_Cache* GetCache() const { return mCache; }
    // Only while the file has no cached block.
    void SetCache(KRN_Cache* cache);
    uint64_t GetFileLength() const { return mFileLength; }
    uint32_t GetOpenCount() const { return mOpenCount; }
    uint32_t GetBlockCount() const { return mBlockCount; }
    KRN_Block** GetBlocksHead() const { return mBlocksHead; }
    KRN_Block** GetBlocksTail() const { return mBlocksTail; }
    KRN_Block** GetCurrentBlock() const { return mCurrentBlock; }
    uint32_t GetBlockSize() const { return mBlockSize; }
    void SetBlockSize(uint32_t bytes) { mBlockSize = bytes; }

protected:
    friend class KRN_Cache;
    friend class KRN_Block;

    uint64_t mFileLength = 0;
    uint64_t mFilePosition = 0;
    uint32_t mOpenCount = 0;
    KRN_Cache* mCache = nullptr;
    KRN_Block** mBlocksHead = nullptr;
    KRN_Block** mBlocksTail = nullptr;
    KRN_Block** mCurrentBlock = nullptr;
    uint32_t mBlockCount = 0;
    uint32_t mBlockSize = kNoBlockSizeBound;
    bool mWriteThrough = false;
    uint64_t mWindowStart = 0;
    uint64_t mWindowEnd = 0;
    uint32_t mCacheBudget = 0;
    // Reads of this many bytes or more that no block holds bypass the cache.
    uint32_t mDirectReadMin = kDirectReadMin;
    KRN_SmartPtr<KRN_Encryption> mEncryptor;
    KRN_SmartPtr<KRN_Encryption> mDecryptor;
    // Root of the cache's search tree over the file's blocks (a handle number).
    uint32_t mTreeRoot = 0;
    // Root of the cache's tree of the file's dirty blocks, and their count.
    uint32_t mDirtyRoot = 0;
    uint32_t mDirtyCount = 0;
    // SetWrittenFirst's link, and the file whose link names this one.
    KRN_File* mWrittenFirst = nullptr;
    KRN_File* mWrittenAfter = nullptr;
    // The cache's free epoch when ReadFromCurrentBlock last moved the
    // current block to the recent end.
    uint64_t mRecentEpoch = UINT64_MAX;
};

// Closes a file when the scope ends, also when an exception leaves it. A
// failing close at the end of the scope is swallowed (a destructor must not
// throw); call Close() to see its error.
class KRN_FileCloser {
public:
    explicit KRN_FileCloser(KRN_File* file) : mFile(file) {}
    ~KRN_FileCloser();
    KRN_FileCloser(const KRN_FileCloser&) = delete;
    KRN_FileCloser& operator=(const KRN_FileCloser&) = delete;
    // Closes now (errors pass) and disarms the guard.
    void Close();
    // Disarms the guard without closing.
    void Release() { mFile = nullptr; }

private:
    KRN_File* mFile;
};

// Every open of the file taken back (the storage stays); nothing for null.
void KRN_CloseFully(KRN_File* file);
