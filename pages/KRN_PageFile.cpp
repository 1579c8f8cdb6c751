// KRN_PageFile: open and close with the page arithmetic, flushing with the
// pages in file order, page moves, the last page's removal, inventory growth
// and the start of the defragmentation.
//
// Relies on KRN_EmbededFile for the bytes and the open count, on the kind for
// its header, on KRN_PageOptimiser for the defragmentation. Must never leave
// an open count behind when an operation fails.
#include "pages/KRN_PageFile.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "kernel/KRN_Cache.h"
#include "kernel/KRN_DataFile.h"
#include "kernel/KRN_Exception.h"
#include "pages/KRN_PageOptimiser.h"

KRN_PageFile::KRN_PageFile(KRN_DataFile* host, KRN_EmbededFileID id, bool isIndex)
    : KRN_EmbededFile(host, id), mInventory(this, isIndex) {}

KRN_PageFile::~KRN_PageFile() = default;

int32_t KRN_PageFile::GetDamageCode() const {
    return IsIndex() ? kErrSXCorrupted : kErrCorruptedVarChar;
}

void KRN_PageFile::AttachPage(KRN_PhysicalPage* page) {
    mPages.push_back(page);
}

void KRN_PageFile::DetachPage(KRN_PhysicalPage* page) {
    mPages.erase(std::remove(mPages.begin(), mPages.end(), page), mPages.end());
}

bool KRN_PageFile::IsBlockHeld(KRN_Block** handle, const KRN_PhysicalPage* except) const {
    for (const KRN_PhysicalPage* p : mPages)
        if (p != except && p->mBlock == handle) return true;
    return false;
}

void KRN_PageFile::UnpinPagesOn(uint32_t physicalPage, const KRN_PhysicalPage* except) {
    for (KRN_PhysicalPage* p : mPages)
        if (p != except && p->mPageNumber == physicalPage) p->Unpin();
}

void KRN_PageFile::UnpinAllPages() {
    for (KRN_PhysicalPage* p : mPages) p->Unpin();
}

void KRN_PageFile::OnBlockEvent(uint32_t code, KRN_Block* block) {
    if (code == kBlockReleased && mPageSize != 0) {
        // Its pages are read again from the file when they are next probed.
        const uint64_t from = block->GetPosition();
        const uint64_t to = from + block->GetCapacity();
        if (to > mDataStart) {
            const uint64_t first = from <= mDataStart ? 1 : (from - mDataStart) / mPageSize + 1;
            const uint64_t last = (to - mDataStart + mPageSize - 1) / mPageSize;
            for (uint64_t p = first; p <= last && p < KRN_PageProbes::kMaxPages; ++p)
                mProbes.Forget(uint32_t(p));
        }
    }
    KRN_Block** handle = block->GetHandle();
    for (KRN_PhysicalPage* p : mPages)
        if (p->mBlock == handle) p->HandleBlockEvent(code, block);
    if (code == kBlockReleased && block->GetLocker() == this) block->Unlock();
}

void KRN_PageFile::Delete() {
    mProbes.ForgetAll();
    UnpinAllPages();
    for (KRN_PhysicalPage* p : mPages) p->Release();
    mInventory.UnpinAll();
    mDeleting = true;
    try {
        KRN_EmbededFile::Delete();
    } catch (...) {
        mDeleting = false;
        throw;
    }
    mDeleting = false;
    mLayoutLoaded = false;
    if (!IsOpen()) {
        mInventoryPageCount = 0;
        mPageCount = 0;
        mHeaderDirty = 0;
    }
}

void KRN_PageFile::Open() {
    if (IsOpen() || mDeleting || mLayoutLoaded) {
        KRN_EmbededFile::Open();
        return;
    }
    KRN_EmbededFile::Open();
    if (!IsOpen()) return;
    // The entries are read again from the file's own bytes.
    mInventory.ForgetDisorder();
    mProbes.ForgetAll();
    try {
        ReadHeader();
        const uint64_t length = GetLength();
        const uint64_t pageSize = mPageSize;
        // Kinds never yield a page below one cache unit.
        if (pageSize < kCacheUnit || length < uint64_t(mDataStart) + pageSize)
            KRN_RaiseCorruption(GetDamageCode(), "page file shorter than its first page");
        const uint64_t pages = (length - mDataStart) / pageSize;
        if (pages > kInventoryPageMask)
            KRN_RaiseCorruption(GetDamageCode(), "page count beyond the inventory's reach");
        mPageCount = uint32_t(pages);
        const uint64_t capacity = uint64_t(mInventoryPageCount) * (pageSize / kInventoryEntrySize);
        if (mInventoryPageCount == 0 || mInventoryPageCount > mPageCount ||
            mPageCount - mInventoryPageCount > capacity)
            KRN_RaiseCorruption(GetCorruptionCode(), "inventory page count does not fit the file");
        mInventory.ResizeHandles();
        mLayoutLoaded = true;
    } catch (...) {
        mPageCount = 0;
        mInventoryPageCount = 0;
        mHeaderDirty = 0;
        KRN_EmbededFile::Close();
        throw;
    }
}

void KRN_PageFile::Close() {
    if (!IsOpen()) return;
    if (mDeleting) {
        KRN_EmbededFile::Close();
        return;
    }
    try {
        if (mHeaderDirty) WriteHeader();
        mInventory.Release();
    } catch (...) {
        KRN_EmbededFile::Close();
        mProbes.ForgetAll();
        throw;
    }
    // The probes stay with the layout, which later opens trust as well.
    KRN_EmbededFile::Close();
}

void KRN_PageFile::Flush() {
    std::vector<KRN_PhysicalPage*> converted;
    if (SwapBytes()) {
        for (KRN_PhysicalPage* p : mPages) {
            if (p->mBlock && p->mHostOrder) {
                p->ToFileOrder();
                converted.push_back(p);
            }
        }
    }
    auto back = [&]() {
        for (KRN_PhysicalPage* p : converted)
            if (p->mBlock && !p->mHostOrder) p->ToHostOrder();
    };
    try {
        if (mHeaderDirty && IsOpen()) WriteHeader();
        KRN_EmbededFile::Flush();
    } catch (...) {
        back();
        throw;
    }
    back();
}

void KRN_PageFile::BlockWriting(uint64_t from, uint64_t to) {
    if (mWritingPagesFirst || mInventoryPageCount == 0 || mCache == nullptr) return;
    const uint64_t inventoryEnd = GetPageOffset(uint32_t(mInventoryPageCount) + 1);
    if (to <= mDataStart || from >= inventoryEnd) return;
    mWritingPagesFirst = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{mWritingPagesFirst};
    InventoryWriting();
    FlushDataPagesFirst(inventoryEnd);
}

void KRN_PageFile::FlushDataPagesFirst(uint64_t inventoryEnd) {
    mCache->FlushFileRange(this, inventoryEnd, UINT64_MAX);
}

uint32_t KRN_PageFile::GetBlockSizeAt(uint64_t position) {
    if (position < uint64_t(mDataStart) + uint64_t(mInventoryPageCount) * mPageSize)
        return mPageSize;
    // Index files keep the read-ahead on every miss.
    if (IsIndex()) return mBlockSize;
    // The cache asks on a miss only. A miss that continues the previous one
    // (a walk in file order) or lies at the end (nothing is read there) gets
    // the file's block size and with it the read-ahead; any other miss loads
    // its page alone, since the neighbours a read-ahead brings are seldom
    // wanted by a random access and cost the bulk of its time.
    const uint64_t previous = mLastMiss;
    mLastMiss = position;
    if (position >= mFileLength) return mBlockSize;
    // The previous miss's block ended at most a read-ahead (or a page) and
    // one unit of rounding after it.
    const uint64_t reach =
        uint64_t(std::max(mPageSize, mCache ? mCache->GetReadAhead() : 0)) + kCacheUnit;
    if (previous != kNoMiss && position > previous && position - previous <= reach)
        return mBlockSize;
    return mPageSize;
}

void KRN_PageFile::GetCacheLimits(uint64_t& windowStart, uint64_t& windowEnd, uint32_t& budget) {
    const uint64_t position = windowStart;
    KRN_EmbededFile::GetCacheLimits(windowStart, windowEnd, budget);
    if (position < uint64_t(mDataStart) + uint64_t(mInventoryPageCount) * mPageSize)
        budget = mPageSize;
}

void KRN_PageFile::PageMoved(uint32_t oldPage, uint32_t newPage) {
    (void)oldPage;
    (void)newPage;
    mProbes.ForgetAll();
}

void KRN_PageFile::PagesRelocated(const std::vector<uint32_t>& newPageOf) {
    (void)newPageOf;
    mProbes.ForgetAll();
}

void KRN_PageFile::Reset() {
    mProbes.ForgetAll();
    mInventory.UnpinAll();
    mInventory.Release();
    for (KRN_PhysicalPage* p : mPages) p->Release();
    if (mCache && mBlockCount) mCache->DropFileBlocks(this);
    mInventoryPageCount = 0;
    mPageCount = 0;
    mHeaderDirty = 0;
    mLayoutLoaded = false;
}

void KRN_PageFile::CreateLayout() {
    mProbes.ForgetAll();
    KRN_EmbededFile::Create();
    KRN_EmbededFile::Open();
    KRN_FileCloser closer(this);
    if (!IsOpen()) KRN_Throw(kErrAssertionNull);
    SetLength(uint64_t(mDataStart) + mPageSize);
    ZeroFill(0, 0);
    mInventory.ForgetDisorder();
    mInventoryPageCount = 1;
    mPageCount = 1;
    mInventory.ResizeHandles();
    mHeaderDirty = 1;
    WriteHeader();
    mLayoutLoaded = true;
    closer.Close();
}

void KRN_PageFile::MovePage(uint32_t from, uint32_t to, bool zeroFill) {
    if (from == to) return;
    mProbes.Forget(from);
    mProbes.Forget(to);
    if (from == 0 || to == 0 || from > mPageCount) KRN_Throw(kErrAssertionFail);
    // The page moves as it lies in the file: pages pinned on either place go
    // back to file order first and are pinned again afterwards.
    std::vector<KRN_PhysicalPage*> moved;
    std::vector<KRN_PhysicalPage*> stayed;
    for (KRN_PhysicalPage* p : mPages) {
        if (p->mPageNumber == from)
            moved.push_back(p);
        else if (p->mPageNumber == to)
            stayed.push_back(p);
        else
            continue;
        p->Unpin();
    }
    std::vector<uint8_t> buffer(mPageSize);
    SetPosition(GetPageOffset(from));
    Read(buffer.data(), mPageSize);
    if (zeroFill) ZeroFill(GetPageOffset(from), mPageSize);
    const uint64_t end = GetPageOffset(to) + mPageSize;
    if (end > GetLength()) {
        SetLength(end);
        ZeroFill(end - mPageSize, mPageSize);
    }
    SetPosition(GetPageOffset(to));
    Write(buffer.data(), mPageSize);
    if (uint32_t i = mInventory.FindLogical(from)) mInventory.SetPhysicalPage(i, to);
    for (KRN_PhysicalPage* p : moved) {
        p->mPageNumber = to;
        p->mFileOffset = GetPageOffset(to);
    }
    moved.insert(moved.end(), stayed.begin(), stayed.end());
    for (KRN_PhysicalPage* p : moved)
        if (p->mAutoLoad) p->Pin(false);
}

void KRN_PageFile::DropLastPage() {
    if (mPageCount == 0) return;
    mProbes.Forget(mPageCount);
    // An entry may name the page until the inventory drops it.
    mProbes.ForgetEntries();
    const uint32_t last = mPageCount;
    for (KRN_PhysicalPage* p : mPages)
        if (p->mPageNumber == last) p->Release();
    const uint64_t offset = GetPageOffset(last);
    ZeroFill(offset, mPageSize);
    const uint64_t length = std::min<uint64_t>(GetLength(), offset);
    if (length > mRecord.mLength) {
        mFileLength = length;
        TrimCachedBlocks();
    } else {
        SetLength(length);
    }
    --mPageCount;
}

void KRN_PageFile::MakeInventoryRoom() {
    ++mPageCount;
    try {
        MovePage(uint32_t(mInventoryPageCount) + 1, mPageCount, true);
    } catch (...) {
        --mPageCount;
        throw;
    }
}

void KRN_PageFile::Optimize() {
    mProbes.ForgetAll();
    const uint32_t callerOpens = mOpenCount;
    Open();
    if (!IsOpen()) return;
    KRN_FileCloser closer(this);
    if (mInventory.GetDisorder() == 0) {
        closer.Close();
        return;
    }
    bool replaced = false;
    {
        auto task = std::make_unique<KRN_PageOptimiser>(this);
        task->Run();
        if (task->GetErrorCode() != 0) throw xKRN_Exception(task->GetErrorCode());
        replaced = task->Replaced();
    }
    if (!replaced) {
        closer.Close();
        return;
    }
    // The copy took the file's place and the file was closed with it: the
    // opens the caller holds are taken again on the copy.
    closer.Release();
    for (uint32_t k = 0; k < callerOpens; ++k) Open();
}
