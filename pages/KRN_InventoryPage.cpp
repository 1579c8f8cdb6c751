// KRN_InventoryPage: entries read and written in place in locked blocks of
// the inventory pages, inserts and deletes as one block shift, growth and
// shrink by a page, runs and the disorder measure, kept between changes.
//
// Relies on the page file for the page count, the moves and the header.
// Must never touch an entry past the capacity and never trust an entry read
// from the file.
#include "pages/KRN_InventoryPage.h"

#include <algorithm>
#include <vector>

#include "kernel/KRN_ByteCoding.h"
#include "kernel/KRN_Cache.h"
#include "kernel/KRN_Exception.h"
#include "pages/KRN_PageFile.h"

// The handle table starts with a fixed number of empty slots; a slot is filled the first time an
// entry of its inventory page is used. The index flag decides which corruption code a bad entry
// raises.
KRN_InventoryPage::KRN_InventoryPage(KRN_PageFile* file, bool isIndex)
    : KRN_PhysicalPage(file, 0),
      mPinned(kInventoryHandleQuantum, nullptr),
      mIsIndex(isIndex ? 1 : 0) {
    mAutoLoad = 0;
}

KRN_InventoryPage::~KRN_InventoryPage() {
    UnpinAll();
}

int32_t KRN_InventoryPage::GetCorruptionCode() const {
    return mIsIndex ? kErrInvPage : kErrInvPageVarChar;
}

void KRN_InventoryPage::RaiseBad(const char* where) const {
    KRN_RaiseCorruption(GetCorruptionCode(), where);
}

// The number of entries the present inventory pages can hold, not the number in use. With 1024
// entries to a page, two inventory pages give 2048.
uint32_t KRN_InventoryPage::GetCapacity() const {
    return uint32_t(mPageFile->GetInventoryPageCount()) *
           (mPageFile->GetPageSize() / kInventoryEntrySize);
}

// Entries count from 1. With 1024 entries to a page, entry 1025 is the first of inventory page 2.
// The range check comes first because i - 1 would wrap for 0. The handle goes out with the address
// so that a writer can mark the block dirty.
uint8_t* KRN_InventoryPage::EntryAddress(uint32_t i, KRN_Block*** handleOut) {
    if (i == 0 || i > GetCapacity()) RaiseBad("inventory entry outside the inventory");
    const uint32_t pageSize = mPageFile->GetPageSize();
    const uint32_t perPage = pageSize / kInventoryEntrySize;
    const uint32_t p = (i - 1) / perPage + 1;
    const uint64_t pagePosition = uint64_t(mPageFile->GetDataStart()) + uint64_t(p - 1) * pageSize;
    const uint64_t position = pagePosition + uint64_t((i - 1) % perPage) * kInventoryEntrySize;
    // The inventory may have gained pages since the table was last sized.
    if (p > mPinned.size()) ResizeHandles();
    KRN_Block** h = mPinned[p - 1];
    if (!h) {
        KRN_Cache* cache = mPageFile->GetCache();
        if (!cache) KRN_Throw(kErrCacheNotExists);
        h = cache->GetFreshRangeBlock(mPageFile, pagePosition, pageSize);
        (*h)->Lock(this);
        // A block another locker holds serves this access only.
        if ((*h)->GetLocker() == this) mPinned[p - 1] = h;
    }
    KRN_Block* b = *h;
    // The block may begin before the inventory page, so the offset is taken from the block's own
    // position, and only once the entry is known to lie wholly inside it.
    if (position < b->GetPosition() ||
        position + kInventoryEntrySize > b->GetPosition() + b->GetCapacity())
        KRN_Throw(kErrAssertionNull);
    *handleOut = h;
    return b->GetData() + (position - b->GetPosition());
}

KRN_InventoryEntry KRN_InventoryPage::GetEntry(uint32_t logicalPage) {
    KRN_Block** h = nullptr;
    return KRN_LoadU32(EntryAddress(logicalPage, &h), OtherOrder());
}

void KRN_InventoryPage::SetEntry(uint32_t logicalPage, KRN_InventoryEntry entry) {
    KRN_Block** h = nullptr;
    uint8_t* p = EntryAddress(logicalPage, &h);
    ForgetDisorder();
    KRN_StoreU32(p, entry, OtherOrder());
    KRN_Block* b = *h;
    // The address is turned back into a file position, so only this entry's bytes are marked
    // dirty.
    mPageFile->GetCache()->MarkDirty(h, b->GetPosition() + uint64_t(p - b->GetData()),
                                     kInventoryEntrySize);
}

// For callers about to follow an entry to its page. With 2 inventory pages in a file of 10,
// physical pages 3 to 10 pass and anything else raises. The flag bits are left in the result, so
// the caller must mask them off.
KRN_InventoryEntry KRN_InventoryPage::GetCheckedEntry(uint32_t logicalPage) {
    if (logicalPage == 0 || logicalPage > mPageFile->GetLogicalPageCount())
        RaiseBad("logical page outside the file");
    const KRN_InventoryEntry e = GetEntry(logicalPage);
    const uint32_t p = e & kInventoryPageMask;
    // A data page lies after the inventory and inside the file.
    if (p <= mPageFile->GetInventoryPageCount() || p > mPageFile->GetPageCount())
        RaiseBad("inventory entry names no data page");
    return e;
}

void KRN_InventoryPage::ForgetDisorder() {
    mDisorderKept = 0;
    mPageFile->GetProbes().ForgetEntries();
}

// A linear search that ignores the flag bits and returns 0 when no entry names the page. Stopping
// at the capacity as well keeps a too large logical count from raising in EntryAddress.
uint32_t KRN_InventoryPage::FindLogical(uint32_t physicalPage) {
    const uint32_t n = mPageFile->GetLogicalPageCount();
    const uint32_t capacity = GetCapacity();
    for (uint32_t i = 1; i <= n && i <= capacity; ++i)
        if ((GetEntry(i) & kInventoryPageMask) == physicalPage) return i;
    return 0;
}

void KRN_InventoryPage::SetPhysicalPage(uint32_t logicalPage, uint32_t physicalPage) {
    SetEntry(logicalPage,
             (GetEntry(logicalPage) & kInventoryFlagsMask) | (physicalPage & kInventoryPageMask));
}

// The page file has counted the new page already, so n - 1 entries are in use and position n
// appends. Inserting before an existing entry first shifts the tail up by one.
void KRN_InventoryPage::Insert(uint32_t logicalPosition, uint32_t physicalPage) {
    const uint32_t n = mPageFile->GetLogicalPageCount();
    if (logicalPosition == 0 || logicalPosition > n) KRN_Throw(kErrAssertionFail);
    // With a capacity of 1024, the insert that makes the count 1025 is the first to grow the
    // inventory.
    if (n - 1 >= GetCapacity()) Grow();
    uint32_t touched = 0;
    if (logicalPosition < n) touched = ShiftEntries(logicalPosition, n - 1, true);
    StepTo(logicalPosition, touched);
    SetEntry(logicalPosition, physicalPage & kInventoryPageMask);
}

void KRN_InventoryPage::Grow() {
    // Room is made before the count goes up, because the raised count turns the page behind the
    // inventory into an inventory page.
    mPageFile->MakeInventoryRoom();
    mPageFile->SetInventoryPageCount(uint16_t(mPageFile->GetInventoryPageCount() + 1));
    mPageFile->SetHeaderDirty(true);
    mPageFile->WriteHeader();
    ResizeHandles();
    mPageFile->InventoryStepDone();
}

uint32_t KRN_InventoryPage::PageOfEntry(uint32_t i) const {
    return (i - 1) / (mPageFile->GetPageSize() / kInventoryEntrySize) + 1;
}

// Reports a finished step before writing moves on to another inventory page; touched is 0 while
// none has been written. With 1024 entries to a page, an insert at 1024 ends its shift on page 2,
// so storing the entry itself on page 1 starts a new step.
void KRN_InventoryPage::StepTo(uint32_t i, uint32_t& touched) {
    const uint32_t page = PageOfEntry(i);
    if (touched != 0 && touched != page) mPageFile->InventoryStepDone();
    touched = page;
}

uint32_t KRN_InventoryPage::ShiftEntries(uint32_t first, uint32_t last, bool up) {
    // One inventory page at a time, in the order that keeps every entry
    // named on disk between two pages' writes: moving up from the top,
    // moving down from the bottom. A stop between them leaves one entry
    // twice at a page boundary, which the page file's repair can undo.
    const uint32_t per = mPageFile->GetPageSize() / kInventoryEntrySize;
    // first and last bound the entries to move, lo and hi the places they move to. Moving 1000 to
    // 2000 up with 1024 entries to a page writes 1025 to 2001 from 1024 to 2000, then 1001 to 1024
    // from 1000 to 1023.
    const uint32_t lo = up ? first + 1 : first - 1;
    const uint32_t hi = up ? last + 1 : last - 1;
    uint32_t touched = 0;
    uint32_t page = up ? PageOfEntry(hi) : PageOfEntry(lo);
    // The entries are written through the page file and not through SetEntry, so the kept measure
    // must be dropped here.
    ForgetDisorder();
    for (;;) {
        const uint32_t from = std::max(lo, (page - 1) * per + 1);
        const uint32_t to = std::min(hi, page * per);
        const uint32_t bytes = (to - from + 1) * kInventoryEntrySize;
        std::vector<uint8_t> shift(bytes);
        const uint64_t target =
            mPageFile->GetDataStart() + uint64_t(from - 1) * kInventoryEntrySize;
        StepTo(from, touched);
        mPageFile->SetPosition(up ? target - kInventoryEntrySize : target + kInventoryEntrySize);
        mPageFile->Read(shift.data(), bytes);
        mPageFile->SetPosition(target);
        mPageFile->Write(shift.data(), bytes);
        if (up ? from == lo : to == hi) break;
        if (up)
            --page;
        else
            ++page;
    }
    return touched;
}

void KRN_InventoryPage::Delete(uint32_t logicalPage, bool giveBack) {
    // The page file has dropped the page already: the entries in use before
    // the delete are one more than the logical count.
    const uint32_t n = mPageFile->GetLogicalPageCount() + 1;
    const uint32_t i = logicalPage;
    if (i == 0 || i > n || n > GetCapacity()) return;
    const KRN_InventoryEntry e = GetEntry(i);
    // Run flags are mended while the entries still have their old positions. Deleting the start of
    // run 4 to 6 makes entry 5 the start; in run 4 to 5 the survivor is no run any more and loses
    // its flags.
    if (e & kInventoryRunStart) {
        const uint32_t r = FindRunEnd(i);
        if (r != i) {
            const KRN_InventoryEntry next = GetEntry(i + 1);
            SetEntry(i + 1, r == i + 1 ? next & ~kInventoryFlagsMask : next | kInventoryRunStart);
        }
    } else if (e & kInventoryInRun) {
        // Losing a later member matters only when the start alone is left, that is when the
        // deleted entry is the last one and directly follows the start.
        const uint32_t r = FindRunEnd(i);
        if (i > 1 && r == i && IsRunStart(i - 1))
            SetEntry(i - 1, GetEntry(i - 1) & ~kInventoryFlagsMask);
    }
    uint32_t touched = 0;
    if (i < n) touched = ShiftEntries(i + 1, n, false);
    StepTo(n, touched);
    // The vacated entry is cleared because FindRunEnd scans up to the capacity, and a leftover run
    // flag would lengthen a run past the entries in use.
    SetEntry(n, 0);
    if (giveBack && CanGiveBackPage(1)) Shrink();
}

// True when one inventory page fewer still holds the entries plus the spare ones. With two pages
// of 1024 and a spare of 1, up to 1023 logical pages qualify, so the next insert does not have to
// grow again at once.
bool KRN_InventoryPage::CanGiveBackPage(uint32_t spare) const {
    const uint32_t inventoryPages = mPageFile->GetInventoryPageCount();
    return inventoryPages >= 2 &&
           mPageFile->GetLogicalPageCount() + spare <=
               (inventoryPages - 1) * (mPageFile->GetPageSize() / kInventoryEntrySize);
}

void KRN_InventoryPage::UnpinPage(uint32_t inventoryPage) {
    if (inventoryPage == 0 || inventoryPage > mPinned.size()) return;
    if (KRN_Block** h = mPinned[inventoryPage - 1]) {
        mPinned[inventoryPage - 1] = nullptr;
        if (*h && (*h)->GetLocker() == this) (*h)->Unlock();
    }
}

// The file's last page moves into the place of the last inventory page, whose entries must be out
// of use. With 2 inventory pages of 10, page 10 moves to 2 and the file ends with 9. The header
// with the lower count is written before the old copy is dropped.
void KRN_InventoryPage::Shrink() {
    const uint16_t count = mPageFile->GetInventoryPageCount();
    if (count < 2) return;
    UnpinPage(count);
    const uint32_t last = mPageFile->GetPageCount();
    if (last > count) {
        mPageFile->MovePage(last, count, false);
        mPageFile->PageMoved(last, count);
    }
    mPageFile->SetInventoryPageCount(uint16_t(count - 1));
    mPageFile->SetHeaderDirty(true);
    mPageFile->WriteHeader();
    if (last > count) mPageFile->DropLastPage();
    ResizeHandles();
}

void KRN_InventoryPage::ResizeHandles() {
    const uint32_t count = mPageFile->GetInventoryPageCount();
    // Rounds up to a whole quantum with at least one slot to spare: for a quantum of 16, 15 pages
    // give 16 slots and 16 pages give 32.
    const uint32_t capacity =
        ((count ? count : 1) / kInventoryHandleQuantum + 1) * kInventoryHandleQuantum;
    if (mPinned.size() == capacity) return;
    for (size_t p = capacity; p < mPinned.size(); ++p) {
        KRN_Block** h = mPinned[p];
        if (h && *h && (*h)->GetLocker() == this) (*h)->Unlock();
    }
    mPinned.resize(capacity, nullptr);
}

// Looks only for the start flag on the way down, so i should belong to a run; 0 means no start was
// found.
uint32_t KRN_InventoryPage::FindRunStart(uint32_t i) {
    for (uint32_t k = i; k >= 1; --k)
        if (GetEntry(k) & kInventoryRunStart) return k;
    return 0;
}

// The run ends before the first entry that is outside a run or starts another one. Entry i itself
// is not tested, so an entry with no followers yields i.
uint32_t KRN_InventoryPage::FindRunEnd(uint32_t i) {
    const uint32_t capacity = GetCapacity();
    uint32_t j = i;
    while (j < capacity) {
        ++j;
        const KRN_InventoryEntry e = GetEntry(j);
        if (!(e & kInventoryInRun) || (e & kInventoryRunStart)) return j - 1;
    }
    return j;
}

uint8_t KRN_InventoryPage::GetDisorder() {
    const uint32_t n = mPageFile->GetLogicalPageCount();
    // The count is compared too, since it can change without an entry being written.
    if (mDisorderKept && mDisorderPages == n) return mDisorder;
    const uint8_t disorder = CountDisorder();
    mDisorder = disorder;
    mDisorderPages = n;
    mDisorderKept = 1;
    return disorder;
}

// The share of steps that go backward in the file, scaled to kDisorderMax. Physical pages 5, 7, 6,
// 9 have one backward step in three, giving a third of the maximum, rounded down. Fewer than two
// pages would leave nothing to divide by.
uint8_t KRN_InventoryPage::CountDisorder() {
    const uint32_t n = mPageFile->GetLogicalPageCount();
    if (n <= 1) return 0;
    uint32_t backward = 0;
    uint32_t previous = GetEntry(1) & kInventoryPageMask;
    for (uint32_t i = 2; i <= n; ++i) {
        const uint32_t p = GetEntry(i) & kInventoryPageMask;
        if (p < previous) ++backward;
        previous = p;
    }
    return uint8_t(uint64_t(kDisorderMax) * backward / (n - 1));
}

void KRN_InventoryPage::UnpinAll() {
    ForgetDisorder();
    for (KRN_Block**& h : mPinned) {
        if (h && *h && (*h)->GetLocker() == this) (*h)->Unlock();
        h = nullptr;
    }
}

void KRN_InventoryPage::OnBlockEvent(uint32_t code, KRN_Block* block) {
    if (code == kBlockWriting) mPageFile->InventoryWriting();
    if (code != kBlockReleased) return;
    // Slots hold handles, so the block is matched by its handle. The emptied slot makes the next
    // access fetch the page again.
    KRN_Block** handle = block->GetHandle();
    for (KRN_Block**& h : mPinned) {
        if (h != handle) continue;
        ForgetDisorder();
        h = nullptr;
        block->Unlock();
    }
}
