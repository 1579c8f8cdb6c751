// KRN_VarCharFile: header, reference entries that follow every page move,
// value reads and writes by RecID, resizing to a record count, the conversion
// from the older page layout and the integrity check.
//
// Relies on KRN_PageFile for pages and inventory and on the working page
// (pages/KRN_VarCharPage.h) for the record operations. Must never leave a
// moved page's reference entry behind.
#include "pages/KRN_VarCharFile.h"

#include <algorithm>
#include <cstring>

#include "kernel/KRN_Block.h"
#include "kernel/KRN_Cache.h"
#include "kernel/KRN_ChainSwitch.h"
#include "kernel/KRN_DataFile.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_String.h"
#include "pages/KRN_KeySource.h"

KRN_VarCharFile::KRN_VarCharFile(KRN_DataFile* host, KRN_EmbededFileID id, KRN_KeySource* owner,
                                 int32_t maxLength)
    : KRN_PageFile(host, id, false), mOwner(owner) {
    const int32_t n = owner ? owner->GetMaxTextLength() : maxLength;
    // The 16-bit page layout holds no larger page.
    if (n < 0 || uint32_t(n) > kVarCharMaxValueLength) KRN_Throw(kErrCannotCreateField);
    mMaxLength = uint32_t(n);
    mDataStart = kPageFileDataStart;
    mPageSize = KRN_VarCharPage::PageSizeForLength(mMaxLength);
    mPage.reset(KRN_VarCharPage::Make(this, kVarCharPageKind));
}

KRN_VarCharFile::~KRN_VarCharFile() {
    // The base's flush would write the blocks without the inventory's order
    // (the reference file may be gone already: its own flush went first).
    mRefFile = nullptr;
    try {
        if (mBlockCount != 0 && mHost) Flush();
    } catch (...) {
        CutToNamedPages();
    }
    try {
        mPage->Release();
    } catch (...) {
    }
    mPage.reset();
}

KRN_RecordSource* KRN_VarCharFile::GetTable() const {
    return mOwner ? mOwner->GetRecordSource() : nullptr;
}

void KRN_VarCharFile::Create() {
    mInventoryDirtyFrom = 1;
    DropRefCopy();
    ForgetOrder();
    mPageSize = KRN_VarCharPage::PageSizeForLength(mMaxLength);
    mLayoutMark = 0;
    CreateLayout();
}

void KRN_VarCharFile::ReadHeader() {
    if (GetLength() < kVarCharHeaderSize)
        KRN_RaiseCorruption(kErrCorruptedVarChar, "VarChar file shorter than its header");
    uint8_t h[kVarCharHeaderSize];
    SetPosition(0);
    Read(h, sizeof h);
    const bool swap = SwapBytes();
    const uint32_t size = KRN_LoadU32(h + kVarCharHeaderPageSize, swap);
    if (size < kVarCharMinPageSize || size > kVarCharMaxPageSize || size % kVarCharPageUnit != 0)
        KRN_RaiseCorruption(kErrCorruptedVarChar, "VarChar page size");
    mInventoryPageCount = KRN_LoadU16(h + kVarCharHeaderInventoryCount, swap);
    mLayoutMark = KRN_LoadU16(h + kVarCharHeaderLayoutMark, swap);
    mPageSize = size;
}

void KRN_VarCharFile::WriteHeader() {
    uint8_t h[kVarCharHeaderSize] = {};
    const bool swap = SwapBytes();
    KRN_StoreU16(h + kVarCharHeaderInventoryCount, mInventoryPageCount, swap);
    KRN_StoreU16(h + kVarCharHeaderLayoutMark, mLayoutMark, swap);
    KRN_StoreU32(h + kVarCharHeaderPageSize, mPageSize, swap);
    SetPosition(0);
    Write(h, sizeof h);
    mHeaderDirty = 0;
}

void KRN_VarCharFile::Reset() {
    mInventoryDirtyFrom = 1;
    DropRefCopy();
    ForgetOrder();
    KRN_PageFile::Reset();
}

// --- the reference file ---------------------------------------------------------------

void KRN_VarCharFile::LoadRefCopy() {
    DropRefCopy();
    const uint64_t length = mRefFile->GetLength();
    // Whole entries of the file's pages; an entry beyond them (a damaged
    // length) is read from the file when asked.
    const uint64_t entries = std::min<uint64_t>(length / kVarCharRefEntrySize, mPageCount);
    std::vector<uint8_t> bytes(size_t(entries) * kVarCharRefEntrySize);
    if (!bytes.empty()) {
        mRefFile->SetPosition(0);
        mRefFile->Read(bytes.data(), uint32_t(bytes.size()));
    }
    const bool swap = SwapBytes();
    mRefs.resize(size_t(entries));
    for (size_t i = 0; i < mRefs.size(); ++i)
        mRefs[i] = KRN_LoadU32(bytes.data() + i * kVarCharRefEntrySize, swap);
    mRefsLength = length;
    mRefsLoaded = true;
}

uint32_t KRN_VarCharFile::GetPageFirstRecID(uint32_t physicalPage) {
    if (!mRefFile) KRN_Throw(kErrAssertionNull);
    if (physicalPage == 0) return 0;
    const uint64_t length = mRefFile->GetLength();
    // A length the copy does not know: the file changed under it.
    if (!mRefsLoaded || length != mRefsLength) LoadRefCopy();
    if (physicalPage <= mRefs.size()) return mRefs[physicalPage - 1];
    const uint64_t position = uint64_t(physicalPage - 1) * kVarCharRefEntrySize;
    if (position + kVarCharRefEntrySize > length) return 0;
    uint8_t b[kVarCharRefEntrySize];
    mRefFile->SetPosition(position);
    mRefFile->Read(b, sizeof b);
    return KRN_LoadU32(b, SwapBytes());
}

void KRN_VarCharFile::SetPageFirstRecID(uint32_t physicalPage, uint32_t recID) {
    if (!mRefFile) KRN_Throw(kErrAssertionNull);
    if (physicalPage == 0) return;
    const uint64_t position = uint64_t(physicalPage - 1) * kVarCharRefEntrySize;
    const uint64_t length = mRefFile->GetLength();
    // The copy follows only a file it knows whole up to this entry.
    const bool follow = mRefsLoaded && length == mRefsLength &&
                        mRefs.size() == length / kVarCharRefEntrySize &&
                        length % kVarCharRefEntrySize == 0;
    try {
        if (position > length) {
            // Entries between the end and this one read as "no page".
            if (recID == 0) return;
            std::vector<uint8_t> zeros(size_t(position - length), 0);
            mRefFile->SetPosition(length);
            mRefFile->Write(zeros.data(), uint32_t(zeros.size()));
        } else if (recID == 0 && position + kVarCharRefEntrySize > length) {
            return;
        }
        uint8_t b[kVarCharRefEntrySize];
        KRN_StoreU32(b, recID, SwapBytes());
        mRefFile->SetPosition(position);
        mRefFile->Write(b, sizeof b);
    } catch (...) {
        DropRefCopy();
        throw;
    }
    if (!mRefsLoaded) return;
    const size_t i = size_t(physicalPage - 1);
    if (i < mRefs.size()) {
        mRefs[i] = recID;
        mRefsLength = mRefFile->GetLength();
    } else if (follow) {
        mRefs.resize(i + 1, 0);
        mRefs[i] = recID;
        mRefsLength = mRefFile->GetLength();
    } else {
        DropRefCopy();
    }
}

void KRN_VarCharFile::SetRefFile(KRN_File* file) {
    DropRefCopy();
    mRefFile = file;
    if (mRefFile && IsOpen()) RepairAfterStop();
}

void KRN_VarCharFile::Open() {
    // A first open may find other bytes than the last close left.
    if (!IsOpen() && !mLayoutLoaded) {
        DropRefCopy();
        mInventoryDirtyFrom = 1;
    }
    KRN_PageFile::Open();
    if (mRefFile && IsOpen()) RepairAfterStop();
}

void KRN_VarCharFile::InventoryWriting() {
    // Its lengthening reaches the files table before the inventory's bytes
    // (the host writes lengths before any write inside a length).
    if (mRefFile) mRefFile->Flush();
}

void KRN_VarCharFile::WriteMoveThrough(bool wholeFile) {
    // Each block write orders its parts: blocks beyond the length and the
    // length before blocks inside it, the reference file before an
    // inventory block, the inventory before a waiting page.
    KRN_DataFile* host = Host();
    if (wholeFile) {
        Flush();
    } else {
        if (KRN_Block** h = mPage->GetBlock(); h && *h && (*h)->IsDirty()) (*h)->Flush();
        WriteInventory();
    }
    if (mRefFile) mRefFile->Flush();
    host->GetFilesTable().Flush();
}

void KRN_VarCharFile::WriteInventory() {
    KRN_DataFile* host = Host();
    const bool nested = mWritingInventory;
    mWritingInventory = true;
    struct Done {
        bool& flag;
        bool was;
        ~Done() { flag = was; }
    } done{mWritingInventory, nested};
    FlushAllLengthening();
    host->GetFilesTable().Flush();
    if (mRefFile) mRefFile->Flush();
    host->GetFilesTable().Flush();
    if (mHeaderDirty) WriteHeader();
    FlushInventoryBlocks();
    mInventoryDirtyFrom = kNoInventoryChange;
    // The inventory on disk names every page that took a waiting page's
    // records.
    ClearWaiting();
}

void KRN_VarCharFile::NoteInventoryChange(uint32_t entry) {
    const uint32_t perPage = mPageSize / kInventoryEntrySize;
    const uint32_t page = entry <= 1 ? 1 : (entry - 1) / perPage + 1;
    mInventoryDirtyFrom = std::min(mInventoryDirtyFrom, page);
}

void KRN_VarCharFile::FlushInventoryBlocks() {
    if (!mCache) return;
    const uint64_t end = GetPageOffset(uint32_t(mInventoryPageCount) + 1);
    mCache->FlushFileRange(this, 0, mDataStart);
    if (mInventoryDirtyFrom <= mInventoryPageCount)
        mCache->FlushFileRange(this, GetPageOffset(mInventoryDirtyFrom), end);
#ifndef NDEBUG
    // No inventory block below the mark was left dirty.
    for (KRN_Block** h = GetBlocksHead(); h && (*h)->GetPosition() < end; h = (*h)->GetFileNext())
        if ((*h)->IsDirty() && !(*h)->IsPinned()) KRN_Throw(kErrAssertionFail);
#endif
}


void KRN_VarCharFile::CutToNamedPages() {
    // After a failed write on the way out: new pages that reached the disk
    // without an inventory naming them would be left behind a close that
    // the next open takes as clean. What the cache still holds could not be
    // written and goes; the file is cut back to the last page the inventory
    // on disk names (a cut needs no new room).
    try {
        mInventoryDirtyFrom = 1;
        if (!mHost || !IsOpen() || mInventoryPageCount == 0 || !mCache) return;
        UnpinAllPages();
        mInventory.Release();
        if (mBlockCount) mCache->DropFileBlocks(this);
        uint8_t h[kVarCharHeaderSize];
        SetPosition(0);
        Read(h, sizeof h);
        const uint32_t inventoryPages = KRN_LoadU16(h + kVarCharHeaderInventoryCount, SwapBytes());
        const uint64_t stored = GetStoredLength();
        const uint64_t end = GetPageOffset(inventoryPages + 1);
        if (inventoryPages == 0 || end > stored) return;
        std::vector<uint8_t> entries(size_t(end - GetPageOffset(1)));
        SetPosition(GetPageOffset(1));
        Read(entries.data(), uint32_t(entries.size()));
        uint32_t last = inventoryPages;
        for (size_t at = 0; at + kInventoryEntrySize <= entries.size(); at += kInventoryEntrySize)
            last = std::max(last, KRN_LoadU32(entries.data() + at, SwapBytes()) & kInventoryPageMask);
        const uint64_t named = GetPageOffset(last + 1);
        if (named < stored) SetLength(named);
    } catch (...) {
    }
}

// --- split order ----------------------------------------------------------------------

void KRN_VarCharFile::SetPageFlag(uint32_t physicalPage, uint8_t flag) {
    if (physicalPage >= mPageOrder.size()) mPageOrder.resize(size_t(physicalPage) + 1, 0);
    uint8_t& f = mPageOrder[physicalPage];
    if (f & flag) return;
    f = uint8_t(f | flag);
    if (flag == kPageWaiting) {
        ++mWaitingCount;
        mWaitingPages.push_back(physicalPage);
    } else {
        ++mGrownCount;
    }
}

void KRN_VarCharFile::ClearWaiting() {
    for (const uint32_t p : mWaitingPages)
        if (p < mPageOrder.size()) mPageOrder[p] = uint8_t(mPageOrder[p] & ~kPageWaiting);
    mWaitingPages.clear();
    mWaitingCount = 0;
}

bool KRN_VarCharFile::PagesIn(uint64_t from, uint64_t to, uint32_t& first, uint32_t& last) const {
    if (to <= mDataStart || from >= to || mPageOrder.size() < 2) return false;
    const uint64_t a = from > mDataStart ? from - mDataStart : 0;
    const uint64_t f = a / mPageSize + 1;
    const uint64_t l = std::min<uint64_t>((to - mDataStart - 1) / mPageSize + 1, mPageOrder.size() - 1);
    if (f > l) return false;
    first = uint32_t(f);
    last = uint32_t(l);
    return true;
}

bool KRN_VarCharFile::FlagIn(uint64_t from, uint64_t to, uint8_t flag, uint32_t count) const {
    uint32_t first, last;
    if (count == 0 || !PagesIn(from, to, first, last)) return false;
    for (uint32_t p = first; p <= last; ++p)
        if (mPageOrder[p] & flag) return true;
    return false;
}

void KRN_VarCharFile::NoteGrowth(uint32_t physicalPage, KRN_Block** block) {
    if (physicalPage == 0) return;
    if (mWaitingCount != 0) {
        uint64_t from = GetPageOffset(physicalPage);
        uint64_t to = from + mPageSize;
        if (block && *block) {
            from = std::min(from, (*block)->GetPosition());
            to = std::max(to, (*block)->GetPosition() + (*block)->GetCapacity());
        }
        if (WaitsIn(from, to)) WriteInventory();
    }
    SetPageFlag(physicalPage, kPageGrown);
}

void KRN_VarCharFile::BeforeSplitEmpties() {
    const uint32_t page = mPage->GetPageNumber();
    const uint64_t stored = GetStoredLength();
    if (GetPageOffset(page) >= stored) return;
    KRN_Block** h = mPage->GetBlock();
    if (mCache && h && *h) {
        // A block that lengthens the file would go before any inventory
        // byte: written now, with the page still whole, it no longer does.
        // Room of the block past the stored length may still take new pages
        // later; each of them goes through NoteGrowth with the block (or
        // MakeInventoryRoom, which writes the inventory first), and that
        // writes the inventory before the block can lengthen the file again.
        if ((*h)->IsDirty() && (*h)->GetPosition() + (*h)->GetDirtyMax() > stored) {
            (*h)->Flush();
            h = mPage->GetBlock();
        }
    }
    if (mCache && h && *h) {
        const KRN_Block* b = *h;
        const uint64_t from = b->GetPosition();
        const uint64_t to = from + b->GetCapacity();
        const uint64_t inside = GetStoredLength();
        const bool lengthens = b->IsDirty() && from + b->GetDirtyMax() > inside;
        if (from <= GetPageOffset(page) && GetPageOffset(page) + mPageSize <= inside &&
            !lengthens && !GrewIn(from, to)) {
            SetPageFlag(page, kPageWaiting);
            return;
        }
    }
    WriteMoveThrough();
}

void KRN_VarCharFile::FlushAllLengthening() {
    if (!mCache) return;
    // The cache's walk writes a bounded number of blocks per call, and new
    // pages kept in the cache may be many.
    for (int pass = 0; pass < kLengtheningCalls; ++pass) {
        mCache->FlushLengthening(this, nullptr);
        const uint64_t stored = GetStoredLength();
        bool more = false;
        for (KRN_Block** h = GetBlocksTail(); h && !more; h = (*h)->GetFilePrev()) {
            const KRN_Block* b = *h;
            if (b->GetPosition() + b->GetCapacity() <= stored) break;
            more = b->IsDirty() && !b->IsPinned() && b->GetPosition() + b->GetDirtyMax() > stored;
        }
        if (!more) return;
    }
}

void KRN_VarCharFile::FlushDataPagesFirst(uint64_t inventoryEnd) {
    // What an inventory names must be on disk before it: the new pages
    // (beyond the stored length) and the pages holding more records than
    // their disk images. Any other data page's disk image already holds
    // every record of its page (and maybe more, which a split's repair
    // cuts back), so its newer values may follow the inventory: the writes
    // these blocks skip are the ones a split used to pay for. A block
    // holding a waiting page goes after the inventory.
    FlushAllLengthening();
    if (mGrownCount == 0) return;
    std::vector<uint64_t> starts;
    for (KRN_Block** h = GetBlocksHead(); h; h = (*h)->GetFileNext()) {
        const KRN_Block* b = *h;
        const uint64_t at = b->GetPosition();
        const uint64_t end = at + b->GetCapacity();
        if (at < inventoryEnd || !b->IsDirty() || !GrewIn(at, end) || WaitsIn(at, end)) continue;
        starts.push_back(at);
    }
    for (const uint64_t at : starts) mCache->FlushFileRange(this, at, at + 1);
}

void KRN_VarCharFile::BlockWriting(uint64_t from, uint64_t to) {
    if (mWaitingCount != 0 && !mWritingInventory && WaitsIn(from, to)) WriteInventory();
    if (mGrownCount != 0) {
        // Pages written whole hold on disk what they hold here.
        uint32_t first, last;
        if (PagesIn(from, to, first, last)) {
            for (uint32_t p = first; p <= last; ++p) {
                if (!(mPageOrder[p] & kPageGrown)) continue;
                if (GetPageOffset(p) < from || GetPageOffset(p) + mPageSize > to) continue;
                mPageOrder[p] = uint8_t(mPageOrder[p] & ~kPageGrown);
                --mGrownCount;
            }
        }
    }
    KRN_PageFile::BlockWriting(from, to);
}

void KRN_VarCharFile::MoveLastPageInto(uint32_t hole) {
    const uint32_t last = mPageCount;
    if (hole <= mInventoryPageCount || hole > last) KRN_Throw(kErrAssertionFail);
    if (hole != last) {
        UnpinPagesOn(hole);
        UnpinPagesOn(last);
        std::vector<uint8_t> image(mPageSize);
        SetPosition(GetPageOffset(last));
        Read(image.data(), mPageSize);
        NoteGrowth(hole, nullptr);
        SetPosition(GetPageOffset(hole));
        Write(image.data(), mPageSize);
        SetPageFirstRecID(hole, GetPageFirstRecID(last));
        WriteMoveThrough(true);
        if (const uint32_t i = mInventory.FindLogical(last)) {
            NoteInventoryChange(i);
            mInventory.SetPhysicalPage(i, hole);
        }
        WriteMoveThrough();
    }
    SetPageFirstRecID(last, 0);
    DropLastPage();
    TrimRefFile();
}

void KRN_VarCharFile::InventoryStepDone() {
    // Only the order of the inventory's own writes matters here: the page
    // just shifted reaches the disk before the next one changes. What its
    // entries rely on (new pages, grown pages, the reference entries, the
    // lengths) goes first through BlockWriting, as on any inventory write;
    // the header, when a growth changed it, lies below and goes before.
    // Waiting pages keep waiting for a full inventory write.
    FlushInventoryBlocks();
}

void KRN_VarCharFile::GiveBackInventoryPage() {
    const uint16_t count = mInventoryPageCount;
    if (!mInventory.CanGiveBackPage(kVarCharInventorySpare)) return;
    // The last inventory page holds no entry in use (its zeros are on disk):
    // once the header no longer counts it, it is a page no entry names,
    // which the last page fills, in the order MoveLastPageInto keeps.
    mPage->Release();
    mInventory.UnpinPage(count);
    mInventoryPageCount = uint16_t(count - 1);
    mHeaderDirty = 1;
    WriteHeader();
    mInventory.ResizeHandles();
    WriteMoveThrough();
    MoveLastPageInto(count);
}

void KRN_VarCharFile::RemoveTwinEntry() {
    // A stop between the two pages' writes of an inventory shift leaves one
    // entry twice at a page boundary and one page no entry names: the
    // second entry goes, and the unnamed page is then a hole like any other.
    KRN_InventoryPage& inventory = GetInventory();
    const uint32_t logical = GetLogicalPageCount();
    const uint32_t perPage = mPageSize / kInventoryEntrySize;
    uint32_t twin = 0;
    for (uint32_t i = perPage + 1; i <= logical; i += perPage) {
        const uint32_t p = inventory.GetEntry(i) & kInventoryPageMask;
        if (p == 0 || p != (inventory.GetEntry(i - 1) & kInventoryPageMask)) continue;
        if (twin != 0) return;
        twin = i;
    }
    if (twin == 0) return;
    NoteInventoryChange(twin - 1);
    --mPageCount;
    try {
        inventory.Delete(twin, false);
    } catch (...) {
        ++mPageCount;
        throw;
    }
    ++mPageCount;
    WriteMoveThrough();
}

void KRN_VarCharFile::RepairAfterStop() {
    if (mRepairChecked) return;
    mRepairChecked = true;
    KRN_DataFile* host = Host();
    if (!host->WasLeftOpen() || host->IsReadOnly() || !mLayoutLoaded) return;
    NoteInventoryChange(1);
    KRN_InventoryPage& inventory = GetInventory();
    RemoveTwinEntry();
    // (1) Entries in use run from 1 without a gap; the pages past the last
    // one that lie at the end of the file and are named by none go.
    const uint32_t logical = GetLogicalPageCount();
    uint32_t named = 0;
    while (named < logical && (inventory.GetEntry(named + 1) & kInventoryPageMask) != 0) ++named;
    if (named < logical) {
        for (uint32_t i = named + 1; i <= logical; ++i)
            if (inventory.GetEntry(i) != 0) return;
        std::vector<bool> isNamed(size_t(mPageCount) + 1, false);
        for (uint32_t i = 1; i <= named; ++i) {
            const uint32_t p = inventory.GetEntry(i) & kInventoryPageMask;
            if (p > mInventoryPageCount && p <= mPageCount) isNamed[p] = true;
        }
        std::vector<uint32_t> holes;
        for (uint32_t p = mInventoryPageCount + 1; p <= mPageCount; ++p)
            if (!isNamed[p]) holes.push_back(p);
        // What a stop leaves: new pages at the end, or the one place a
        // merged page left.
        const uint32_t keep = mPageCount - uint32_t(holes.size());
        if (holes.size() != logical - named) return;
        mPage->Release();
        if (holes.front() > keep) {
            while (mPageCount > keep) {
                SetPageFirstRecID(mPageCount, 0);
                DropLastPage();
            }
            TrimRefFile();
        } else if (holes.size() == 1) {
            MoveLastPageInto(holes.front());
        } else {
            return;
        }
    }
    // (2) A page whose records run into the next page's is cut back.
    const uint32_t pages = GetLogicalPageCount();
    bool cut = false;
    for (uint32_t lp = 1; lp < pages; ++lp) {
        const uint32_t next = GetPageFirstRecID(inventory.GetPhysicalPage(lp + 1));
        mPage->Select(lp);
        const uint32_t first = mPage->GetFirstRecID();
        const uint32_t count = mPage->GetItemCount();
        if (next > first && first + count > next) {
            mPage->SetItemCount(uint16_t(next - first));
            mPage->WriteBack();
            cut = true;
        }
    }
    mPage->Release();
    if (cut || named < logical) WriteMoveThrough(true);
}

void KRN_VarCharFile::TrimRefFile() {
    if (!mRefFile) return;
    const uint64_t length = uint64_t(mPageCount) * kVarCharRefEntrySize;
    if (mRefFile->GetLength() > length) {
        try {
            mRefFile->SetLength(length);
        } catch (...) {
            DropRefCopy();
            throw;
        }
        if (mRefs.size() > mPageCount) mRefs.resize(mPageCount);
        mRefsLength = mRefFile->GetLength();
    }
}

void KRN_VarCharFile::PageMoved(uint32_t oldPage, uint32_t newPage) {
    NoteInventoryChange(1);
    NoteGrowth(newPage, nullptr);
    const uint32_t first = GetPageFirstRecID(oldPage);
    SetPageFirstRecID(newPage, first);
    SetPageFirstRecID(oldPage, 0);
}

void KRN_VarCharFile::MakeInventoryRoom() {
    // The new last page may share a block with a waiting page, which must
    // not lengthen the file before the inventory naming its records' new
    // page is on disk.
    if (mWaitingCount != 0) WriteInventory();
    NoteInventoryChange(1);
    const uint32_t from = uint32_t(mInventoryPageCount) + 1;
    const uint32_t first = GetPageFirstRecID(from);
    // The copy at the end, its reference entry and the entry naming it reach
    // the disk before the old place is zeroed, and the zeros before the
    // header counts the place as inventory: a stop in between leaves one
    // page no entry names (the copy at the end, dropped at the next open, or
    // the old place, filled from the last page).
    ++mPageCount;
    try {
        // The new last page is made through the cache (zeros written, not
        // a new length at once, which would write zeros over every page not
        // yet on disk): the cache writes it before anything inside the
        // stored length.
        static const uint8_t zeros[kCacheUnit] = {};
        SetPosition(GetPageOffset(mPageCount));
        for (uint32_t done = 0; done < mPageSize; done += kCacheUnit) Write(zeros, kCacheUnit);
        NoteGrowth(mPageCount, nullptr);
        MovePage(from, mPageCount, false);
    } catch (...) {
        --mPageCount;
        throw;
    }
    SetPageFirstRecID(mPageCount, first);
    // The copy lies beyond the stored length, so the inventory's write puts
    // it on disk first.
    WriteMoveThrough();
    SetPageFirstRecID(from, 0);
    ZeroFill(GetPageOffset(from), mPageSize);
    // The zeros (the block that holds them) before the header counts the
    // place: the rest of the file need not go.
    if (mCache) mCache->FlushFileRange(this, GetPageOffset(from), GetPageOffset(from + 1));
    if (mRefFile) mRefFile->Flush();
    Host()->GetFilesTable().Flush();
}

void KRN_VarCharFile::PagesRelocated(const std::vector<uint32_t>& newPageOf) {
    if (!mRefFile) KRN_Throw(kErrAssertionNull);
    mInventoryDirtyFrom = 1;
    // Written here below the copy: it is read again on the next use.
    DropRefCopy();
    const uint64_t oldLength = mRefFile->GetLength();
    std::vector<uint8_t> old(size_t(oldLength), 0);
    mRefFile->SetPosition(0);
    mRefFile->Read(old.data(), uint32_t(old.size()));
    std::vector<uint8_t> fresh(size_t(mPageCount) * kVarCharRefEntrySize, 0);
    for (uint32_t p = 1; p < newPageOf.size(); ++p) {
        const uint32_t to = newPageOf[p];
        if (to == 0 || to > mPageCount) continue;
        const uint64_t from = uint64_t(p - 1) * kVarCharRefEntrySize;
        if (from + kVarCharRefEntrySize > old.size()) continue;
        std::memcpy(fresh.data() + size_t(to - 1) * kVarCharRefEntrySize, old.data() + from,
                    kVarCharRefEntrySize);
    }
    try {
        mRefFile->SetPosition(0);
        mRefFile->Write(fresh.data(), uint32_t(fresh.size()));
        if (mRefFile->GetLength() > fresh.size()) mRefFile->SetLength(fresh.size());
    } catch (...) {
        // The pages stay where they were: so do their entries.
        try {
            mRefFile->SetPosition(0);
            mRefFile->Write(old.data(), uint32_t(old.size()));
            mRefFile->SetLength(oldLength);
        } catch (...) {
        }
        throw;
    }
}

// --- values -----------------------------------------------------------------------------

uint32_t KRN_VarCharFile::ReadValue(uint32_t recID, void* buffer, uint32_t maximum) {
    mPage->SeekRecord(recID);
    uint16_t length = 0;
    const uint16_t offset = mPage->GetRecord(recID, length);
    const uint32_t n = std::min<uint32_t>(length, maximum);
    if (n > 0) std::memcpy(buffer, mPage->Access() + offset, n);
    return n;
}

uint32_t KRN_VarCharFile::WriteValue(uint32_t recID, const void* data, uint32_t length) {
    if (length > mMaxLength) KRN_Throw(kErrAssertionFail);
    if (length + kVarCharPageOverhead > mPageSize)
        KRN_RaiseCorruption(kErrCorruptedVarChar, "VarChar page size below the field's values");
    if (GetLogicalPageCount() == 0) {
        if (recID != 1) KRN_RaiseCorruption(kErrCorruptedVarChar, "VarChar record beyond the file");
        mPage->InsertNewPage(1, 1);
    } else {
        mPage->SeekRecord(recID);
    }
    const uint32_t offset = mPage->ResizeRecord(recID, uint16_t(length), data);
    if (length > 0) {
        if (offset >= mPageSize || offset + length >= mPageSize)
            KRN_RaiseCorruption(kErrCorruptedVarChar, "VarChar value outside its page");
        std::memcpy(mPage->Access() + offset, data, length);
    }
    mPage->WriteBack();
    return length;
}

uint32_t KRN_VarCharFile::GetRecordCount() {
    const uint32_t pages = GetLogicalPageCount();
    if (pages == 0) return 0;
    mPage->Select(pages);
    return mPage->GetFirstRecID() + mPage->GetItemCount() - 1;
}

void KRN_VarCharFile::SetRecordCount(uint32_t n) {
    const uint32_t pages = GetLogicalPageCount();
    if (n == 0 && pages == 0) return;
    const uint32_t last = GetRecordCount();
    if (n > last) {
        uint32_t add = n - last;
        if (pages > 0)
            add = mPage->AddEmptyItems(add);
        else
            mPage->Release();
        // The last page took what it could: the new pages start after it.
        uint32_t next = n - add + 1;
        if (add > 0) mPage->AppendPages(add, next);
    } else if (n < last) {
        uint32_t d = last - n;
        while (d > 0 && mPage->GetLogicalPage() != 0) d = mPage->DropTail(d);
    }
}

// --- older files and diagnostics -------------------------------------------------------------

bool KRN_VarCharFile::ConvertPages() {
    if (mLayoutMark == kVarCharPagesConverted) return false;
    const uint32_t size = mPageSize;
    const bool swap = SwapBytes();
    mPage->Release();
    // The whole file as it stands (deciphered), converted in memory and put
    // in place by one switch: a stop anywhere leaves the old pages or the
    // new ones, and the mark tells a later run that nothing is left to do.
    Flush();
    std::vector<uint8_t> bytes(static_cast<size_t>(GetLength()));
    SetPosition(0);
    if (!bytes.empty()) Read(bytes.data(), uint32_t(bytes.size()));
    const uint32_t most = (size - kVarCharOldOffsetBack) / 4;
    const uint32_t pages = GetLogicalPageCount();
    for (uint32_t lp = 1; lp <= pages; ++lp) {
        const uint64_t at = GetPageOffset(mInventory.GetPhysicalPage(lp));
        if (at + size > bytes.size())
            KRN_RaiseCorruption(kErrCorruptedVarChar, "old VarChar page beyond the file");
        uint8_t* d = bytes.data() + at;
        const uint32_t c = KRN_LoadU32(d + size - kVarCharOldCountBack, swap);
        if (c > most) KRN_RaiseCorruption(kErrCorruptedVarChar, "old VarChar page count");
        KRN_StoreU16(d + size - kVarCharCountBack, uint16_t(c), swap);
        // Each new slot lies above the old slots still to be read.
        for (uint32_t i = 0; i <= c; ++i) {
            const uint32_t o = KRN_LoadU32(d + size - kVarCharOldOffsetBack - 4 * i, swap);
            KRN_StoreU16(d + size - kVarCharOffsetBack - 2 * i, uint16_t(o), swap);
        }
        std::memset(d + size - kVarCharOldOffsetBack - 4 * c, 0, 4 + 2 * c);
    }
    if (bytes.size() < kVarCharHeaderSize)
        KRN_RaiseCorruption(kErrCorruptedVarChar, "VarChar file shorter than its header");
    KRN_StoreU16(bytes.data() + kVarCharHeaderLayoutMark, kVarCharPagesConverted, swap);

    const KRN_EmbededFileID id = GetID();
    KRN_ChainSwitch frame(GetHost(), id.GetOwner(), id.GetSubNumber());
    KRN_FileStream& scratch = frame.Scratch();
    scratch.SetEncryption(GetEncryptor(), false);
    scratch.SetEncryption(GetDecryptor(), true);
    scratch.SetPosition(0);
    if (!bytes.empty()) scratch.Write(bytes.data(), uint32_t(bytes.size()));
    frame.CommitInto(this);
    mInventoryDirtyFrom = 1;
    mLayoutMark = kVarCharPagesConverted;
    return true;
}

bool KRN_VarCharFile::Check(KRN_String& report, bool verbose, KRN_RecordSource* table) {
    bool ok = true;
    bool refWrong = false;
    uint32_t expected = 1;
    const uint32_t pages = GetLogicalPageCount();
    for (uint32_t lp = 1; lp <= pages; ++lp) {
        KRN_String text;
        mPage->Select(lp);
        // From the reference file itself: the working page keeps the first
        // RecID it read when it was selected.
        const uint32_t first = GetPageFirstRecID(mPage->GetPageNumber());
        if (first != expected) {
            ok = false;
            refWrong = true;
            if (verbose) {
                text.Append("(!) FirstRecID is not correct");
                text.Append(" Must be ");
                text.AppendULong(expected);
                text.Append(" but it is ");
                text.AppendULong(first);
                text.Append('\n');
            }
        }
        if (!mPage->Diagnose(text, verbose, table)) {
            ok = false;
            if (verbose) {
                report.Append("...........Page ");
                report.AppendULong(lp);
                report.Append('\n');
                report.Append(text);
            }
        }
        expected += mPage->GetItemCount();
    }
    if (refWrong && verbose) report.Append("(!) RefFile is not correct. Must be rebuilt.\n");
    return ok;
}
