// KRN_Block: load, flush and release of one cached stretch, its lock, and its
// links in the recency list and in its file's list.
//
// A block's own load or flush pins it: the cache neither moves nor evicts a
// pinned block, so the data address handed to the file call stays good even
// when that call re-enters the cache (a logical file's write reaching its
// host's map in the same cache). A flush makes the block clean before the
// write and widens the dirty range back when the write fails, so writes that
// land in the block while its write is under way are never marked clean.
#include "kernel/KRN_Block.h"

#include <cstring>
#include <vector>

#include "kernel/KRN_Cache.h"
#include "kernel/KRN_Encryption.h"
#include "kernel/KRN_File.h"

namespace {

// Keeps a block pinned for the length of a scope.
class PinGuard {
public:
    explicit PinGuard(uint8_t& pin) : mPin(pin) { ++mPin; }
    ~PinGuard() { --mPin; }
    PinGuard(const PinGuard&) = delete;
    PinGuard& operator=(const PinGuard&) = delete;

private:
    uint8_t& mPin;
};

uint64_t RoundUpUnit(uint64_t n) {
    return (n + kCacheUnit - 1) / kCacheUnit * kCacheUnit;
}

uint32_t Min(uint32_t a, uint32_t b) {
    return a < b ? a : b;
}

}  // namespace

KRN_Cache* KRN_Block::Cache() const {
    return mFile ? mFile->mCache : nullptr;
}

KRN_Block** KRN_Block::GetHandle() const {
    KRN_Cache* cache = Cache();
    return cache ? cache->HandleAt(mHandle) : nullptr;
}

KRN_BlockLocker* KRN_Block::GetLocker() const {
    KRN_Cache* cache = Cache();
    return (cache && mHandle) ? cache->mLockers[mHandle - 1] : nullptr;
}

KRN_Block** KRN_Block::GetFileNext() const {
    KRN_Cache* cache = Cache();
    return cache ? cache->HandleAt(mFileNext) : nullptr;
}

KRN_Block** KRN_Block::GetFilePrev() const {
    KRN_Cache* cache = Cache();
    return cache ? cache->HandleAt(mFilePrev) : nullptr;
}

void KRN_Block::Init(KRN_Cache* cache, KRN_File* file, uint64_t position, uint32_t capacity) {
    mListNext = mListPrev = 0;
    mFileNext = mFilePrev = 0;
    mFile = file;
    mPosition = position;
    mCapacity = capacity;
    mValid = 0;
    mDirtyListed = 0;  // a fresh block is in no set
    MakeClean();
    mPinned = 0;
    mMoved = 0;
    if (cache && mHandle) cache->mLockers[mHandle - 1] = nullptr;
    if (cache) PushRecent(cache);
}

void KRN_Block::CoverWritten(uint32_t offset, uint32_t end) {
    // Bytes past mValid are zero, so raising it never shows stale bytes.
    if (end > mValid) mValid = end;
    if (offset < mDirtyMin) mDirtyMin = offset;
    if (end > mDirtyMax) mDirtyMax = end;
    SetDirty();
}

void KRN_Block::MakeClean() {
    if (mDirtyListed) {
        mFile->mCache->DirtyErase(this);
        mDirtyListed = 0;
    }
    mDirty = 0;
    mDirtyMin = mCapacity;
    mDirtyMax = 0;
}

void KRN_Block::SetDirty() {
    mDirty = 1;
    if (!mDirtyListed) {
        mFile->mCache->DirtyInsert(this);
        mDirtyListed = 1;
    }
}

void KRN_Block::Load() {
    const uint64_t length = mFile->mFileLength;
    const uint32_t want = mPosition >= length ? 0
                                              : static_cast<uint32_t>(length - mPosition < mCapacity
                                                                          ? length - mPosition
                                                                          : mCapacity);
    ReadUnits(0, mCapacity, want);
    mValid = want;
}

void KRN_Block::LoadUnits(uint32_t from, uint32_t to) {
    ReadUnits(from, to, mValid);
}

void KRN_Block::ReadUnits(uint32_t from, uint32_t to, uint32_t validEnd) {
    PinGuard pin(mPinned);
    KRN_File* file = mFile;
    uint8_t* data = GetData() + from;
    const uint32_t span = to - from;
    const uint32_t want = validEnd <= from ? 0 : (validEnd - from < span ? validEnd - from : span);
    const KRN_Encryption* decryptor = file->mDecryptor.Get();
    // A ciphered file keeps whole units on disk: read them whole, so that the
    // cipher block across the file's end deciphers from its real bytes.
    uint32_t readLength = decryptor ? static_cast<uint32_t>(RoundUpUnit(want)) : want;
    if (readLength > span) readLength = span;
    uint32_t got = readLength ? file->ReadAt(data, mPosition + from, readLength) : 0;
    if (got > readLength) got = readLength;
    if (decryptor && got) {
        const uint32_t units = static_cast<uint32_t>(RoundUpUnit(got));
        std::memset(data + got, 0, units - got);
        for (uint32_t off = 0; off < units; off += kCacheUnit)
            KRN_ProcessBuffer(decryptor, data + off, kCacheUnit);
    }
    // Bytes below the length that the file does not hold were never
    // written: zero. Past the length: zero too.
    const uint32_t keep = got < want ? got : want;
    std::memset(data + keep, 0, span - keep);
}

void KRN_Block::Flush() {
    if (!mDirty) return;
    if (mDirtyMin >= mDirtyMax) {
        MakeClean();
        return;
    }
    PinGuard pin(mPinned);
    if (KRN_BlockLocker* locker = GetLocker()) locker->OnBlockEvent(kBlockWriting, this);
    if (!mDirty || mDirtyMin >= mDirtyMax) return;
    // Through the cache, not the file's own flush: a file on its way out
    // (its destructor flushing) is still reached safely.
    if (KRN_File* first = mFile->mWrittenFirst; first && first->mCache && first->mDirtyCount) {
        first->mCache->FlushFileBlocks(first);
        if (!mDirty || mDirtyMin >= mDirtyMax) return;
    }
    mFile->BlockWriting(mPosition + mDirtyMin, mPosition + mDirtyMax);
    if (!mDirty || mDirtyMin >= mDirtyMax) return;
    KRN_File* file = mFile;
    KRN_Cache* cache = file->mCache;
    ++cache->mWritesUnderWay;
    struct Done {
        KRN_Cache* c;
        ~Done() { --c->mWritesUnderWay; }
    } done{cache};
    file->Open();
    KRN_FileCloser closer(file);
    // Bytes inside the stored length go out only after the file's blocks
    // that lengthen it (see KRN_Cache.h, write order).
    if (mPosition + mDirtyMin < file->GetStoredLength()) cache->FlushLengthening(file, this);
    if (!mDirty || mDirtyMin >= mDirtyMax) return;
    // Units of the dirty range that a write left unread (never written, so
    // the file holds their bytes) are passed over: the range goes out in
    // the pieces between them, lowest first. When the range reaches past
    // the stored length it must stay one write, which the file orders (new
    // bytes before old): the units are read then, and written back.
    const auto unitBits = [&](uint32_t a, uint32_t b) -> uint64_t {
        if (!cache->mMissing[mHandle - 1]) return 0;  // also every block over 64 units
        const uint32_t first = a / kCacheUnit;
        const uint32_t last = static_cast<uint32_t>(RoundUpUnit(b) / kCacheUnit);
        const uint64_t upTo = last >= 64 ? ~uint64_t{0} : (uint64_t{1} << last) - 1;
        return cache->mMissing[mHandle - 1] & upTo & ~((uint64_t{1} << first) - 1);
    };
    if (unitBits(mDirtyMin, mDirtyMax) &&
        mPosition + mDirtyMax > file->GetStoredLength()) {
        cache->LoadMissing(GetHandle(), mDirtyMin, mDirtyMax);
        if (!mDirty || mDirtyMin >= mDirtyMax) return;
    }
    const uint32_t from = mDirtyMin;
    const uint32_t to = mDirtyMax;
    const uint64_t gaps = unitBits(from, to);
    MakeClean();
    try {
        const KRN_Encryption* encryptor = file->mEncryptor.Get();
        const auto writePiece = [&](uint32_t a, uint32_t b) {
            if (encryptor) {
                // One write of whole enciphered units: the file orders its
                // parts (new bytes before bytes inside its old length).
                const uint32_t first = a / kCacheUnit * kCacheUnit;
                const uint32_t last = static_cast<uint32_t>(RoundUpUnit(b));
                std::vector<uint8_t> units(GetData() + first, GetData() + last);
                for (uint32_t off = 0; off < last - first; off += kCacheUnit)
                    KRN_ProcessBuffer(encryptor, units.data() + off, kCacheUnit);
                file->WriteAt(units.data(), mPosition + first, last - first);
            } else {
                file->WriteAt(GetData() + a, mPosition + a, b - a);
            }
        };
        if (!gaps) {
            writePiece(from, to);
        } else {
            const auto isGap = [&](uint32_t at) { return (gaps >> (at / kCacheUnit)) & 1; };
            for (uint32_t a = from; a < to;) {
                if (isGap(a)) {
                    a = (a / kCacheUnit + 1) * kCacheUnit;
                    continue;
                }
                uint32_t b = a;
                while (b < to && !isGap(b)) b = Min((b / kCacheUnit + 1) * kCacheUnit, to);
                writePiece(a, b);
                a = b;
            }
        }
    } catch (...) {
        if (from < mDirtyMin) mDirtyMin = from;
        if (to > mDirtyMax) mDirtyMax = to;
        SetDirty();
        throw;
    }
    closer.Close();
}

void KRN_Block::Release(KRN_Cache* cache) {
    PinGuard pin(mPinned);
    KRN_BlockLocker* locker = GetLocker();
    if (locker) locker->OnBlockEvent(kBlockReleased, this);
    KRN_File* file = mFile;
    KRN_Block** handle = GetHandle();
    if (file->mCurrentBlock == handle) file->mCurrentBlock = nullptr;
    try {
        Flush();
    } catch (...) {
        // The locker was told the block goes; it must not stay pinned to it.
        Unlock();
        throw;
    }
    MakeClean();  // out of the file's dirty set while the file is known
    RemoveRecent(cache);
    RemoveFromFile();
    Unlock();
    mFile = nullptr;
    mValid = 0;
    mPosition = 0;
    mCapacity = 0;
    mDirtyMin = 0;
}

void KRN_Block::Lock(KRN_BlockLocker* locker) {
    KRN_Cache* cache = Cache();
    if (!cache || !mHandle || !locker) return;
    KRN_BlockLocker*& slot = cache->mLockers[mHandle - 1];
    if (slot) return;
    slot = locker;
    ++cache->mLockedCount;
    cache->EvictRemove(mHandle);
}

void KRN_Block::Unlock() {
    KRN_Cache* cache = Cache();
    if (!cache || !mHandle) return;
    KRN_BlockLocker*& slot = cache->mLockers[mHandle - 1];
    if (!slot) return;
    slot = nullptr;
    --cache->mLockedCount;
    // Back on the eviction list at its recency place, unless it already left
    // the recency list (a release).
    if (mListPrev || cache->mNewest == cache->HandleAt(mHandle)) cache->EvictInsertInPlace(mHandle);
}

void KRN_Block::InsertInFile(KRN_Block** next) {
    KRN_Cache* cache = Cache();
    KRN_File* file = mFile;
    KRN_Block** self = GetHandle();
    const uint32_t me = mHandle;
    if (next) {
        KRN_Block* n = *next;
        mFilePrev = n->mFilePrev;
        mFileNext = cache->HandleNumber(next);
        n->mFilePrev = me;
        if (mFilePrev)
            (*cache->HandleAt(mFilePrev))->mFileNext = me;
        else
            file->mBlocksHead = self;
    } else {
        mFilePrev = cache->HandleNumber(file->mBlocksTail);
        mFileNext = 0;
        if (file->mBlocksTail)
            (*file->mBlocksTail)->mFileNext = me;
        else
            file->mBlocksHead = self;
        file->mBlocksTail = self;
    }
    ++file->mBlockCount;
    cache->TreeInsert(file, me);
    cache->MapInsertBlock(this);
}

void KRN_Block::RemoveFromFile() {
    KRN_Cache* cache = Cache();
    KRN_File* file = mFile;
    KRN_Block** self = GetHandle();
    cache->TreeErase(file, mHandle);
    cache->MapEraseBlock(this);
    if (mFilePrev)
        (*cache->HandleAt(mFilePrev))->mFileNext = mFileNext;
    else if (file->mBlocksHead == self)
        file->mBlocksHead = cache->HandleAt(mFileNext);
    if (mFileNext)
        (*cache->HandleAt(mFileNext))->mFilePrev = mFilePrev;
    else if (file->mBlocksTail == self)
        file->mBlocksTail = cache->HandleAt(mFilePrev);
    if (file->mCurrentBlock == self) file->mCurrentBlock = nullptr;
    mFileNext = mFilePrev = 0;
    --file->mBlockCount;
}

void KRN_Block::PushRecent(KRN_Cache* cache) {
    KRN_Block** self = cache->HandleAt(mHandle);
    if (cache->mNewest != self) {
        RemoveRecent(cache);
        mListPrev = 0;
        mListNext = cache->HandleNumber(cache->mNewest);
        if (cache->mNewest)
            (*cache->mNewest)->mListPrev = mHandle;
        else
            cache->mOldest = self;
        cache->mNewest = self;
    }
    if (!cache->mLockers[mHandle - 1]) cache->EvictPushNewest(mHandle);
}

void KRN_Block::RemoveRecent(KRN_Cache* cache) {
    KRN_Block** self = cache->HandleAt(mHandle);
    const bool onList = mListPrev != 0 || cache->mNewest == self;
    if (!onList) return;
    cache->EvictRemove(mHandle);
    if (mListPrev)
        (*cache->HandleAt(mListPrev))->mListNext = mListNext;
    else
        cache->mNewest = cache->HandleAt(mListNext);
    if (mListNext)
        (*cache->HandleAt(mListNext))->mListPrev = mListPrev;
    else
        cache->mOldest = cache->HandleAt(mListPrev);
    mListNext = mListPrev = 0;
}
