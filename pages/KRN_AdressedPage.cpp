// KRN_AdressedPage: RecID lists per Byte value, with the value's record
// count on the first page of its range.
//
// Relies on the page being pinned in host order whenever Image() answers and
// on the key locator naming the value's range. Must never touch the free part
// of an image, never raise a count for a RecID already stored, and never
// change a page before a removal has found its RecID.
#include "pages/KRN_AdressedPage.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "kernel/KRN_ArraySet.h"
#include "kernel/KRN_BitSet.h"
#include "kernel/KRN_ByteCoding.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_SM.h"
#include "pages/KRN_KeySource.h"
#include "pages/KRN_PageFile.h"
#include "pages/KRN_RootTable.h"
#include "pages/KRN_SecondaryIndex.h"

namespace {

uint8_t* RecIDAt(uint8_t* image, uint32_t i) {
    return image + kAdressedHeaderSize + i * kAdressedRecIDSize;
}
const uint8_t* RecIDAt(const uint8_t* image, uint32_t i) {
    return image + kAdressedHeaderSize + i * kAdressedRecIDSize;
}

// Makes room for extra more items, doubling as the set itself would.
void Reserve(KRN_ArraySet& set, uint32_t extra) {
    const uint64_t need = uint64_t(set.GetCount()) + extra;
    if (need <= set.GetCapacity()) return;
    const uint64_t doubled =
        std::max<uint64_t>(uint64_t(set.GetCapacity()) * 2, KRN_ArraySet::kFirstCapacity);
    set.SetCapacity(uint32_t(std::min<uint64_t>(std::max(need, doubled), UINT32_MAX)));
}

}  // namespace

KRN_AdressedPage::KRN_AdressedPage(KRN_SecondaryIndex* index)
    : KRN_LogicalPage(index, index, &index->GetRootTable(),
                      uint16_t(index->GetField()->GetDataSize()), kAdressedHeaderSize) {}

KRN_AdressedPage::~KRN_AdressedPage() {
    // The base destructor no longer reaches this kind's conversion.
    try {
        Unpin();
    } catch (...) {
    }
}

// --- image access ---------------------------------------------------------------

uint32_t KRN_AdressedPage::GetCapacity() const {
    const uint32_t size = mPageFile->GetPageSize();
    return size > kAdressedHeaderSize ? (size - kAdressedHeaderSize) / kAdressedRecIDSize : 0;
}

uint8_t* KRN_AdressedPage::Image() {
    uint8_t* d = Access();
    if (d == nullptr) throw xKRN_Exception(kErrAssertionFail, "addressed page without a page");
    return d;
}

uint32_t KRN_AdressedPage::CountOf(const uint8_t* image, bool swap) const {
    const uint32_t count = KRN_LoadU32(image + kAdressedCountOffset, swap);
    if (count > GetCapacity()) KRN_RaiseCorruption(kErrSXCorrupted, "addressed page count");
    return count;
}

uint32_t KRN_AdressedPage::GetCount() {
    return CountOf(Image());
}

uint32_t KRN_AdressedPage::GetTotal() {
    return KRN_LoadU32(Image() + kAdressedTotalOffset, false);
}

uint32_t KRN_AdressedPage::GetRecIDAt(uint32_t i) {
    uint8_t* d = Image();
    if (i >= CountOf(d)) throw xKRN_Exception(kErrAssertionFail, "RecID past the page's count");
    return KRN_LoadU32(RecIDAt(d, i), false);
}

void KRN_AdressedPage::SetData(uint8_t* data) {
    KRN_PhysicalPage::SetData(data);
    mHeader = data;
    mRecIDs = data ? data + kAdressedHeaderSize : nullptr;
}

void KRN_AdressedPage::MoveData(uint8_t* data) {
    SetData(data);
}

// Count first when coming to host order, last when leaving it, so the count
// that bounds the loop is always read in host order. A count beyond the page
// is cut to the page here (conversions must not fail); every reader refuses
// it.
void KRN_AdressedPage::Convert(bool toHost) {
    uint8_t* d = GetData();
    if (d == nullptr) return;
    uint8_t* count = d + kAdressedCountOffset;
    uint8_t* total = d + kAdressedTotalOffset;
    if (toHost) {
        KRN_StoreU32(count, KRN_LoadU32(count, true), false);
        KRN_StoreU32(total, KRN_LoadU32(total, true), false);
    }
    const uint32_t n = std::min(KRN_LoadU32(count, false), GetCapacity());
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t* r = RecIDAt(d, i);
        KRN_StoreU32(r, KRN_LoadU32(r, true), false);
    }
    if (!toHost) {
        KRN_StoreU32(count, KRN_LoadU32(count, false), true);
        KRN_StoreU32(total, KRN_LoadU32(total, false), true);
    }
}

void KRN_AdressedPage::ToHostOrder() {
    if (!IsHostOrder()) Convert(true);
    KRN_PhysicalPage::ToHostOrder();
}

void KRN_AdressedPage::ToFileOrder() {
    if (IsHostOrder()) Convert(false);
    KRN_PhysicalPage::ToFileOrder();
}

int16_t KRN_AdressedPage::Compare() {
    // A page search's probe: the image as it lies, read with swapping loads
    // when it is in file order.
    const uint8_t* d = Peek();
    if (d == nullptr) throw xKRN_Exception(kErrAssertionFail, "addressed page without a page");
    const bool swap = SwapsLoads();
    const uint32_t n = CountOf(d, swap);
    if (n == 0) return 0;
    if (mRecID < KRN_LoadU32(RecIDAt(d, 0), swap)) return -1;
    if (mRecID > KRN_LoadU32(RecIDAt(d, n - 1), swap)) return 1;
    return 0;
}

// --- RecID lists ----------------------------------------------------------------

bool KRN_AdressedPage::InsertRecID() {
    uint8_t* d = Image();
    const uint32_t n = CountOf(d);
    if (n >= GetCapacity()) throw xKRN_Exception(kErrAssertionFail, "insert into a full page");
    uint32_t place = n;
    if (n != 0 && mRecID <= KRN_LoadU32(RecIDAt(d, n - 1), false)) {
        // The first RecID not below the new one.
        uint32_t lo = 0;
        uint32_t hi = n;
        while (lo < hi) {
            const uint32_t m = lo + (hi - lo) / 2;
            if (KRN_LoadU32(RecIDAt(d, m), false) < mRecID)
                lo = m + 1;
            else
                hi = m;
        }
        place = lo;
        if (KRN_LoadU32(RecIDAt(d, place), false) == mRecID) return false;
        std::memmove(RecIDAt(d, place + 1), RecIDAt(d, place), (n - place) * kAdressedRecIDSize);
    }
    KRN_StoreU32(RecIDAt(d, place), mRecID, false);
    return true;
}

void KRN_AdressedPage::RemoveRecID() {
    uint8_t* d = Image();
    const uint32_t n = CountOf(d);
    uint32_t lo = 0;
    uint32_t hi = n;
    while (lo < hi) {
        const uint32_t m = lo + (hi - lo) / 2;
        if (KRN_LoadU32(RecIDAt(d, m), false) < mRecID)
            lo = m + 1;
        else
            hi = m;
    }
    if (lo == n || KRN_LoadU32(RecIDAt(d, lo), false) != mRecID)
        KRN_RaiseCorruption(kErrSXCorrupted, "addressed page: RecID to remove is missing");
    std::memmove(RecIDAt(d, lo), RecIDAt(d, lo + 1), (n - lo - 1) * kAdressedRecIDSize);
}

void KRN_AdressedPage::AddToTotal(uint32_t firstPage, bool up) {
    const uint32_t current = mLogicalPage;
    SetPage(firstPage);
    uint8_t* d = Image();
    const uint32_t total = KRN_LoadU32(d + kAdressedTotalOffset, false);
    // A total of 0 on a first page is damage already; it is not wrapped round.
    const uint32_t changed = up ? total + 1 : (total != 0 ? total - 1 : 0);
    KRN_StoreU32(d + kAdressedTotalOffset, changed, false);
    WriteRange(d, kAdressedHeaderSize, 0);
    if (current != 0) SetPage(current);
}

void KRN_AdressedPage::SetRecIDBits(KRN_BitSet& bits, const uint8_t* recIDs, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i)
        bits.Add(KRN_LoadU32(recIDs + i * kAdressedRecIDSize, false));
}

void KRN_AdressedPage::AppendRecIDs(KRN_ArraySet& set, uint32_t first, uint32_t n, bool backwards) {
    if (n == 0) return;
    Reserve(set, n);
    const uint8_t* d = Image();
    const uint32_t had = set.GetCount();
    uint32_t* out = set.GetItems() + had;
    if (backwards) {
        for (uint32_t i = 0; i < n; ++i) out[i] = KRN_LoadU32(RecIDAt(d, first + n - 1 - i), false);
    } else {
        std::memcpy(out, RecIDAt(d, first), size_t(n) * kAdressedRecIDSize);
    }
    set.SetCount(had + n);
}

// --- insertion and removal -------------------------------------------------------

void KRN_AdressedPage::InsertKey() {
    // A record's key is never inserted twice; if it is, the list already
    // holds it and neither count nor total may count it again.
    if (!InsertRecID()) return;
    uint8_t* d = Image();
    KRN_StoreU32(d + kAdressedCountOffset, CountOf(d) + 1, false);
    WriteBack();
    AddToTotal(Locator().GetFirstPage(), true);
}

void KRN_AdressedPage::InsertFirstKey() {
    uint8_t* d = Image();
    KRN_StoreU32(d + kAdressedCountOffset, 1, false);
    KRN_StoreU32(d + kAdressedTotalOffset, 1, false);
    KRN_StoreU32(RecIDAt(d, 0), mRecID, false);
    WriteBack();
}

void KRN_AdressedPage::RemoveKey() {
    RemoveRecID();
    uint8_t* d = Image();
    KRN_StoreU32(d + kAdressedCountOffset, CountOf(d) - 1, false);
    WriteBack();
    AddToTotal(Locator().GetFirstPage(), false);
}

void KRN_AdressedPage::DropPage(uint32_t logicalPage) {
    const KRN_KeyLocator& locator = Locator();
    if (logicalPage != locator.GetFirstPage() || locator.GetFirstPage() >= locator.GetLastPage()) {
        KRN_LogicalPage::DropPage(logicalPage);
        return;
    }
    // The next page of the range takes the first page's logical number and
    // its total.
    SetPage(logicalPage);
    const uint32_t total = GetTotal();
    KRN_LogicalPage::DropPage(logicalPage);
    SetPage(logicalPage);
    uint8_t* d = Image();
    KRN_StoreU32(d + kAdressedTotalOffset, total, false);
    WriteRange(d, kAdressedHeaderSize, 0);
}

void KRN_AdressedPage::LocatePage() {
    const KRN_KeyLocator& locator = Locator();
    // Ascending RecIDs go to the range's last page without a search.
    Select(locator.GetLastPage());
    if (Compare() < 0) SearchPages(locator.GetFirstPage(), locator.GetLastPage());
}

uint16_t KRN_AdressedPage::GetFreeSpace() {
    return uint16_t(mPageFile->GetPageSize() - GetCount() * kAdressedRecIDSize -
                    kAdressedHeaderSize);
}

void KRN_AdressedPage::MergeInto(const uint8_t* image, uint32_t physicalPage) {
    const uint32_t n = CountOf(image);
    // The target is the page before the current one; selecting it by its
    // logical number keeps page number and logical number in step.
    KRN_InventoryPage& inventory = mPageFile->GetInventory();
    uint32_t target = mLogicalPage > 1 ? mLogicalPage - 1 : 0;
    if (target == 0 || inventory.GetPhysicalPage(target) != physicalPage)
        target = inventory.FindLogical(physicalPage);
    SetPage(target);
    uint8_t* d = Image();
    const uint32_t m = CountOf(d);
    if (uint64_t(m) + n > GetCapacity())
        throw xKRN_Exception(kErrAssertionFail, "merge target lacks room");
    std::memcpy(RecIDAt(d, m), RecIDAt(image, 0), size_t(n) * kAdressedRecIDSize);
    KRN_StoreU32(d + kAdressedCountOffset, m + n, false);
    WriteBack();
}

uint8_t KRN_AdressedPage::SplitInto(uint8_t* image) {
    const uint32_t n = CountOf(image);
    const uint32_t keep = n / 2;
    uint8_t* d = Image();
    KRN_StoreU32(d + kAdressedCountOffset, n - keep, false);
    KRN_StoreU32(d + kAdressedTotalOffset, 0, false);
    std::memcpy(RecIDAt(d, 0), RecIDAt(image, keep), size_t(n - keep) * kAdressedRecIDSize);
    KRN_StoreU32(image + kAdressedCountOffset, keep, false);
    // The range's total stays on its first page: the old page or one before.
    if (n == keep) return 1;
    return mRecID < KRN_LoadU32(RecIDAt(d, 0), false) ? 1 : 2;
}

void KRN_AdressedPage::AppendToRange() {
    InsertPageAfter(mLogicalPage + 1);
    uint8_t* d = Image();
    KRN_StoreU32(d + kAdressedCountOffset, 0, false);
    KRN_StoreU32(d + kAdressedTotalOffset, 0, false);
    WriteRange(d, kAdressedHeaderSize, 0);
}

// --- searches --------------------------------------------------------------------

bool KRN_AdressedPage::FindKey(uint32_t* recordCount, uint32_t* lowestRecID) {
    if (recordCount) *recordCount = 0;
    if (lowestRecID) *lowestRecID = 0;
    const KRN_KeyLocator& locator = Locator();
    if (locator.IsRangeEmpty() || locator.GetFirstPage() == 0) return false;
    SetPage(locator.GetFirstPage());
    const uint8_t* d = Image();
    if (recordCount) *recordCount = KRN_LoadU32(d + kAdressedTotalOffset, false);
    if (lowestRecID && CountOf(d) != 0) *lowestRecID = KRN_LoadU32(RecIDAt(d, 0), false);
    return true;
}

KRN_KeyPosition KRN_AdressedPage::LowerBound(bool inclusive) {
    const KRN_KeyLocator& locator = Locator();
    const uint8_t b = locator.GetLeadingByte();
    const uint32_t pages = mPageFile->GetLogicalPageCount();
    uint32_t page;
    if (inclusive)
        page = locator.IsRangeEmpty() ? mRoots->NextRootPage(b) : locator.GetFirstPage();
    else
        page = b < kLastRootByte ? mRoots->NextRootPage(uint8_t(b + 1)) : pages + 1;
    if (page > pages) return KRN_KeyPosition(KRN_KeyPosition::kAfterLast);
    return KRN_KeyPosition(page, 0);
}

KRN_KeyPosition KRN_AdressedPage::UpperBound(bool inclusive) {
    const KRN_KeyLocator& locator = Locator();
    const uint8_t b = locator.GetLeadingByte();
    const uint32_t pages = mPageFile->GetLogicalPageCount();
    const uint16_t slots = mRoots->GetSlotCount();
    uint32_t page;
    if (inclusive) {
        if (!locator.IsRangeEmpty())
            page = locator.GetLastPage();
        else if (b < kLastRootByte && uint32_t(b) + 1 < slots)
            page = mRoots->NextRootPage(uint8_t(b + 1)) - 1;
        else
            page = pages;
    } else if (b == 0) {
        page = 0;
    } else {
        page = b < slots ? mRoots->NextRootPage(b) - 1 : pages;
    }
    if (page == 0) return KRN_KeyPosition(KRN_KeyPosition::kBeforeFirst);
    return KRN_KeyPosition(page, 0);
}

KRN_ArraySet* KRN_AdressedPage::FindRange(const KRN_KeyPosition& from, const KRN_KeyPosition& to) {
    if (from.mKind == KRN_KeyPosition::kAfterLast || to.mKind == KRN_KeyPosition::kBeforeFirst)
        return new KRN_ArraySet();
    const uint32_t pages = mPageFile->GetLogicalPageCount();
    const uint32_t p1 = from.mKind == KRN_KeyPosition::kBeforeFirst ? 1 : from.mPage;
    const uint32_t p2 = to.mKind == KRN_KeyPosition::kAfterLast ? pages : to.mPage;
    if (p1 > p2) return new KRN_ArraySet();
    const uint64_t most = uint64_t(GetCapacity()) * (uint64_t(p2) - p1 + 1);
    auto result = std::make_unique<KRN_ArraySet>(
        uint32_t(std::min<uint64_t>(most, GetIndex()->GetTableLiveCount())));
    for (uint32_t p = p1; p <= p2; ++p) {
        SetPage(p);
        AppendRecIDs(*result, 0, GetCount(), false);
    }
    return result.release();
}

KRN_BitSet* KRN_AdressedPage::FindRangeBits(const KRN_KeyPosition& from, const KRN_KeyPosition& to,
                                            uint32_t bitCount) {
    auto result = std::make_unique<KRN_BitSet>(bitCount);
    if (from.mKind == KRN_KeyPosition::kAfterLast || to.mKind == KRN_KeyPosition::kBeforeFirst)
        return result.release();
    const uint32_t pages = mPageFile->GetLogicalPageCount();
    const uint32_t p1 = from.mKind == KRN_KeyPosition::kBeforeFirst ? 1 : from.mPage;
    const uint32_t p2 = to.mKind == KRN_KeyPosition::kAfterLast ? pages : to.mPage;
    for (uint32_t p = p1; p <= p2; ++p) {
        SetPage(p);
        const uint8_t* d = Image();
        SetRecIDBits(*result, RecIDAt(d, 0), CountOf(d));
    }
    return result.release();
}

// Both walks visit the pages by number (the current page may already be the
// first one asked for) and stop at the index's end: asking for more records
// than it holds gives those it holds.
KRN_ArraySet* KRN_AdressedPage::FirstRecords(uint32_t count) {
    const uint32_t pages = mPageFile->GetLogicalPageCount();
    const uint64_t most = uint64_t(GetCapacity()) * pages;
    auto result = std::make_unique<KRN_ArraySet>(uint32_t(std::min<uint64_t>(count, most)));
    uint32_t left = count;
    for (uint32_t p = 1; p <= pages && left != 0; ++p) {
        SetPage(p);
        const uint32_t take = std::min(left, GetCount());
        AppendRecIDs(*result, 0, take, false);
        left -= take;
    }
    return result.release();
}

KRN_ArraySet* KRN_AdressedPage::LastRecords(uint32_t count) {
    const uint32_t pages = mPageFile->GetLogicalPageCount();
    const uint64_t most = uint64_t(GetCapacity()) * pages;
    auto result = std::make_unique<KRN_ArraySet>(uint32_t(std::min<uint64_t>(count, most)));
    uint32_t left = count;
    for (uint32_t p = pages; p >= 1 && left != 0; --p) {
        SetPage(p);
        const uint32_t n = GetCount();
        const uint32_t take = std::min(left, n);
        AppendRecIDs(*result, n - take, take, true);
        left -= take;
    }
    return result.release();
}

KRN_ArraySet* KRN_AdressedPage::FindBySet(const KRN_ArraySet&, const KRN_KeyPosition&,
                                          const KRN_KeyPosition&) {
    return nullptr;
}

uint32_t KRN_AdressedPage::FirstRecID() {
    if (mPageFile->GetLogicalPageCount() == 0) return 0;
    SetPage(1);
    return GetCount() != 0 ? GetRecIDAt(0) : 0;
}

uint32_t KRN_AdressedPage::LastRecID() {
    const uint32_t pages = mPageFile->GetLogicalPageCount();
    if (pages == 0) return 0;
    SetPage(pages);
    const uint32_t n = GetCount();
    return n != 0 ? GetRecIDAt(n - 1) : 0;
}

uint32_t KRN_AdressedPage::WriteRanks(KRN_SM* sortMap, uint32_t firstRank) {
    uint32_t rank = firstRank - 1;
    const uint32_t pages = mPageFile->GetLogicalPageCount();
    for (uint32_t p = 1; p <= pages; ++p) {
        // A new value's range starts at its root page.
        if (mRoots->IsRootPage(p)) ++rank;
        SetPage(p);
        const uint32_t n = GetCount();
        for (uint32_t i = 0; i < n; ++i) sortMap->Put(GetRecIDAt(i), rank);
    }
    return rank;
}

void KRN_AdressedPage::WriteRankPairs(KRN_SM*, KRN_SM*) {}
