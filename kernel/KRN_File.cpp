// KRN_File: the positioned stream over the cache, the zero fill, the read
// window and budget, and KRN_FileCloser.
#include "kernel/KRN_File.h"

#include <cstring>

#include "kernel/KRN_Cache.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"

KRN_File::KRN_File() : mCache(KRN_GetMainCache()) {
    ResetState();
}

KRN_File::~KRN_File() {
    SetWrittenFirst(nullptr);
    if (mWrittenAfter) mWrittenAfter->mWrittenFirst = nullptr;
    if (mCache && mBlockCount) {
        try {
            mCache->DropFileBlocks(this);
        } catch (...) {
            // a destructor reports nothing
        }
    }
}

void KRN_File::Delete() {
    if (mCache) mCache->DropFileBlocks(this);
}

void KRN_File::Read(void* buffer, uint32_t count) {
    if (mFilePosition > mFileLength) KRN_Throw(kErrReadPastEnd);
    if (count == 0) return;
    if (!mCache) KRN_Throw(kErrCacheNotExists);
    const uint32_t k = mCache->Read(this, mFilePosition, count, buffer);
    if (k != count) KRN_Throw(kErrReadPastEnd);
    mFilePosition += k;
}

bool KRN_File::ReadFromCurrentBlock(void* buffer, uint32_t count) {
    KRN_Block** h = mCurrentBlock;
    if (h == nullptr || count == 0) return false;
    const KRN_Block* b = *h;
    const uint64_t offset = mFilePosition - b->GetPosition();
    // Unsigned: a position below the block wraps and fails the test too.
    if (offset >= b->GetValid() || b->GetValid() - offset < count ||
        mFilePosition + count > mFileLength || b->IsPinned() || mCache->GetMissingUnits(h) != 0)
        return false;
    // The recency list is only consulted when a block is to go, and each
    // block that goes counts in the free epoch: pushing at the first read
    // after each free keeps a block in use off the old end, without a list
    // move per value. Only the order among recent blocks differs from
    // pushing at every read; which bytes a read sees never does.
    if (mRecentEpoch != mCache->GetFreeEpoch()) {
        (*h)->PushRecent(mCache);
        mRecentEpoch = mCache->GetFreeEpoch();
    }
    std::memcpy(buffer, b->GetData() + offset, count);
    mFilePosition += count;
    return true;
}

uint32_t KRN_File::Write(const void* buffer, uint32_t count) {
    if (count == 0) return 0;
    if (!mCache) KRN_Throw(kErrCacheNotExists);
    const uint32_t k = mCache->Write(this, mFilePosition, count, buffer);
    mFilePosition += k;
    if (mFilePosition > mFileLength) mFileLength = mFilePosition;
    return k;
}

uint32_t KRN_File::ReadLine(void* buffer, uint32_t count, uint8_t stopByte) {
    if (!mCache || count == 0) return 0;
    const uint32_t k = mCache->Read(this, mFilePosition, count, buffer, stopByte);
    mFilePosition += k;
    if (k == 0) return 0;
    // More taken than asked: a line feed after a carriage return that filled
    // the buffer, consumed but not stored.
    if (k > count) return count;
    return static_cast<const uint8_t*>(buffer)[k - 1] == kLineFeed ? k - 1 : k;
}

void KRN_File::ZeroFill(uint64_t position, uint64_t length) {
    if (mFileLength == 0 || position > mFileLength) return;
    if (!mCache) KRN_Throw(kErrCacheNotExists);
    const uint64_t rest = mFileLength - position;
    uint64_t n = (length == 0 || length > rest) ? rest : length;
    while (n > 0) {
        const uint32_t ask = n > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n);
        KRN_Block** h = mCache->GetBlock(this, position, ask, true);
        KRN_Block* b = *h;
        const auto offset = static_cast<uint32_t>(position - b->GetPosition());
        const uint32_t room = b->GetCapacity() - offset;
        const uint32_t k = room < n ? room : static_cast<uint32_t>(n);
        std::memset(b->GetData() + offset, 0, k);
        b->CoverWritten(offset, offset + k);
        // The dirty range runs on to the end of the valid bytes.
        b->CoverWritten(offset, b->GetValid());
        position += k;
        n -= k;
    }
    Flush();
}

void KRN_File::Flush() {
    if (mCache) mCache->FlushFileBlocks(this);
}

void KRN_File::SetWrittenFirst(KRN_File* first) {
    if (mWrittenFirst) mWrittenFirst->mWrittenAfter = nullptr;
    mWrittenFirst = nullptr;
    if (!first || first == this) return;
    if (first->mWrittenAfter) first->mWrittenAfter->mWrittenFirst = nullptr;
    first->mWrittenAfter = this;
    mWrittenFirst = first;
}

void KRN_File::GetCacheLimits(uint64_t& windowStart, uint64_t& windowEnd, uint32_t& budget) {
    windowStart = mWindowStart;
    windowEnd = mWindowEnd;
    budget = mCacheBudget ? mCacheBudget : (mCache ? mCache->GetFreshLimit() : 0);
}

void KRN_File::ResetState() {
    mOpenCount = 0;
    mFileLength = 0;
    mFilePosition = 0;
    mBlockCount = 0;
    mBlocksHead = mBlocksTail = mCurrentBlock = nullptr;
    mTreeRoot = 0;
    mDirtyRoot = 0;
    mDirtyCount = 0;
    mBlockSize = kNoBlockSizeBound;
    mWriteThrough = false;
    mWindowStart = mWindowEnd = 0;
    mCacheBudget = 0;
}

void KRN_File::SetCacheLimit(uint32_t bytes) {
    if (mCache && bytes > mCache->GetUsableSize())
        mCacheBudget = mCache->GetFreshLimit();
    else
        mCacheBudget = bytes;
}

void KRN_File::SetWriteThrough(bool on) {
    if (on && !mWriteThrough) Flush();
    mWriteThrough = on;
}

void KRN_File::SetCache(KRN_Cache* cache) {
    if (mBlockCount != 0) KRN_Throw(kErrInternal);
    mCache = cache;
}

void KRN_CloseFully(KRN_File* file) {
    while (file != nullptr && file->IsOpen()) file->Close();
}

KRN_FileCloser::~KRN_FileCloser() {
    if (!mFile) return;
    try {
        mFile->Close();
    } catch (...) {
        // see Close()
    }
}

void KRN_FileCloser::Close() {
    KRN_File* file = mFile;
    mFile = nullptr;
    if (file) file->Close();
}
