// KRN_LogicalPage: logical addressing, locating, splitting, page insertion
// and removal with the root table and the key locator kept in step, and the
// merge of underfull pages.
#include "pages/KRN_LogicalPage.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "kernel/KRN_ArraySet.h"
#include "kernel/KRN_Exception.h"
#include "pages/KRN_KeySource.h"
#include "pages/KRN_PageFile.h"
#include "pages/KRN_RootTable.h"

// Carries an index operation from key to page and keeps the file's pages, the inventory and the
// root table agreeing while pages come and go. The key locator bounds the work to one leading
// byte's range of logical pages, so it must be set before locating, inserting or dropping.
// Locating leaves a page current, and splitting or merging starts from there. InsertPageAfter and
// DropPage renumber the later logical pages by one and change the current page, so Split and
// MergeAfterRemove work from a private copy of the page's bytes.
KRN_LogicalPage::KRN_LogicalPage(KRN_SecondaryIndex* index, KRN_PageFile* file,
                                 KRN_RootTable* roots, uint16_t keyLength, uint16_t headerSize)
    : KRN_PhysicalPage(file, headerSize), mIndex(index), mRoots(roots), mKeyLength(keyLength) {}

KRN_LogicalPage::~KRN_LogicalPage() = default;

KRN_KeyLocator& KRN_LogicalPage::Locator() const {
    if (mLocator == nullptr)
        throw xKRN_Exception(kErrAssertionFail, "index page operation without a key locator");
    return *mLocator;
}

void KRN_LogicalPage::Release() {
    KRN_PhysicalPage::Release();
    // Logical pages count from 1, so 0 matches none and the next SetPage fetches even the same
    // number again. DropPage needs this, since its number may then name another page.
    mLogicalPage = 0;
}

uint32_t KRN_LogicalPage::EntryOf(uint32_t page) {
    KRN_PageProbes& probes = mPageFile->GetProbes();
    uint32_t entry = 0;
    if (probes.GetEntry(page, entry)) return entry;
    // A bad entry raises here, before PutEntry, so this path keeps checked entries only.
    entry = mPageFile->GetInventory().GetCheckedEntry(page);
    probes.PutEntry(page, entry);
    return entry;
}

bool KRN_LogicalPage::SetPage(uint32_t page) {
    if (page == mLogicalPage) return false;
    const uint32_t physical = EntryOf(page) & kInventoryPageMask;
    KRN_PhysicalPage::SetPage(physical);
    mLogicalPage = page;
    return true;
}

int16_t KRN_LogicalPage::CompareForInsert() {
    return Compare();
}

bool KRN_LogicalPage::IsAfterRangeEnd() {
    return mLogicalPage == Locator().GetLastPage() && CompareForInsert() > 0;
}

void KRN_LogicalPage::LocatePage() {
    const KRN_KeyLocator& locator = Locator();
    const uint32_t first = locator.GetFirstPage();
    const uint32_t last = locator.GetLastPage();
    const uint32_t cur = mLogicalPage;
    if (first < last && first <= cur && cur <= last) {
        // The page of the previous key is the likeliest: try it first.
        const int16_t c = CompareForInsert();
        if (c == 0) return;
        if (c < 0) {
            // In a range of 3 to 8 with page 5 current, this searches 3 to 4. With page 3 current,
            // the max gives 3 to 3 instead of leaving the range.
            SearchPages(first, std::max(cur - 1, first));
            return;
        }
        if (cur == last) return;
        // The current page stays in the search, because a key above its entries may still sort
        // before the next page.
        SearchPages(cur, last);
        return;
    }
    SearchPages(first, last);
}

void KRN_LogicalPage::LocateForSearch() {
    LocatePage();
}

void KRN_LogicalPage::LocateForRemove() {
    LocatePage();
}

bool KRN_LogicalPage::SearchPage() {
    return false;
}

void KRN_LogicalPage::Split() {
    if (IsAfterRangeEnd()) {
        // Ascending keys fill pages completely instead of leaving them half
        // full.
        AppendToRange();
        return;
    }
    const uint32_t cur = mLogicalPage;
    const uint32_t size = mPageFile->GetPageSize();
    // The copy is needed because InsertPageAfter makes the new page current. SplitInto trims the
    // copy, which then overwrites the old page.
    std::vector<uint8_t> image(Access(), Access() + size);
    InsertPageAfter(cur + 1);
    const uint8_t r = SplitInto(image.data());
    WriteBack();
    SetPage(cur);
    std::memcpy(Access(), image.data(), size);
    WriteBack();
    if (r == 2) Select(cur + 1);
}

// The argument is the new page's own number: splitting page 5 passes 6. NewPage comes first
// because the inventory insert expects a page the file already counts.
void KRN_LogicalPage::InsertPageAfter(uint32_t logicalPosition) {
    KRN_KeyLocator& locator = Locator();
    const uint32_t p = NewPage();
    mRoots->Update(locator.GetLeadingByte(), logicalPosition, true);
    mPageFile->GetInventory().Insert(logicalPosition, p);
    mLogicalPage = logicalPosition;
    if (!locator.IsRangeEmpty()) locator.SetLastPage(locator.GetLastPage() + 1);
}

void KRN_LogicalPage::DropPage(uint32_t logicalPage) {
    const KRN_KeyLocator& locator = Locator();
    KRN_InventoryPage& inventory = mPageFile->GetInventory();
    const uint32_t p = inventory.GetPhysicalPage(logicalPage);
    const uint32_t last = mPageFile->GetPageCount();
    // The last physical page fills the hole so that only the file's end is cut: dropping physical
    // page 5 of 9 moves 9 to 5 and leaves 8 pages.
    if (p != last) mPageFile->MovePage(last, p, false);
    mPageFile->DropLastPage();
    inventory.Delete(logicalPage);
    const bool onlyPage = locator.GetFirstPage() == locator.GetLastPage();
    // Page 0 tells the root table that the range has lost its only page.
    mRoots->Update(locator.GetLeadingByte(), onlyPage ? 0 : logicalPage, false);
    Release();
}

bool KRN_LogicalPage::CanMerge() {
    const double size = double(mPageFile->GetPageSize());
    return Locator().GetFirstPage()<mLogicalPage&& double(GetFreeSpace())> kMergeSourceFreeShare *
           size;
}

uint32_t KRN_LogicalPage::FindMergeTarget() {
    const uint32_t cur = mLogicalPage;
    SetPage(cur - 1);
    const uint16_t free = GetFreeSpace();
    const uint32_t physical = GetPageNumber();
    SetPage(cur);
    const double size = double(mPageFile->GetPageSize());
    // The source's entries take under 20 per cent of a page, so a target 40 per cent free has room
    // for them.
    return double(free) >= kMergeTargetFreeShare * size ? physical : 0;
}

void KRN_LogicalPage::MergeAfterRemove() {
    const uint32_t cur = mLogicalPage;
    const uint32_t size = mPageFile->GetPageSize();
    // No entry bytes remain. This case precedes CanMerge, so even a range's first page is dropped
    // once empty.
    if (size - GetFreeSpace() == mHeaderSize) {
        DropPage(cur);
        return;
    }
    if (!CanMerge()) return;
    const uint32_t p = FindMergeTarget();
    if (p == 0) return;
    std::vector<uint8_t> image(Access(), Access() + size);
    MergeInto(image.data(), p);
    // MergeInto may have made the target current; the page to drop is the
    // logical one.
    DropPage(cur);
}

uint32_t KRN_LogicalPage::EmptyRangeLowerPage() const {
    const uint8_t b = Locator().GetLeadingByte();
    // Handled first because b + 1 would wrap to 0 in a byte.
    if (b == kLastRootByte) return mPageFile->GetLogicalPageCount() + 1;
    if (mRoots->GetSlotCount() == 0) return 1;
    return mRoots->NextRootPage(uint8_t(b + 1));
}

uint32_t KRN_LogicalPage::EmptyRangeUpperPage() const {
    const uint8_t b = Locator().GetLeadingByte();
    if (b == 0) return 0;
    if (b == kLastRootByte) return mPageFile->GetLogicalPageCount();
    // One below the lower bound's page: if the next range starts at page 7, the bounds are 7 and 6
    // and enclose no page.
    return mRoots->NextRootPage(uint8_t(b + 1)) - 1;
}

KRN_SetSearchKeys::KRN_SetSearchKeys(const KRN_ArraySet& values, KRN_KeySource* field,
                                     uint32_t keyLength)
    : mWidth(std::max<uint32_t>(sizeof(uint32_t), keyLength)) {
    const uint32_t n = values.GetCount();
    mKeys.assign(size_t(n) * mWidth, 0);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t v = values.GetItems()[i];
        std::memcpy(&mKeys[size_t(i) * mWidth], &v, sizeof v);
    }
    mOrder.resize(n);
    for (uint32_t i = 0; i < n; ++i) mOrder[i] = i;
    // Sorts positions, not keys, so SourceIndex still leads back to the set. For a signed 32-bit
    // field, the set {1, 0xFFFFFFFF} gives the order 1, 0, as the second value is -1.
    const auto below = [&](uint32_t a, uint32_t b) {
        return field->CompareValues(&mKeys[size_t(a) * mWidth], &mKeys[size_t(b) * mWidth]) < 0;
    };
    // Values sorted as numbers are most often in the field's order already
    // (an unsigned key): one pass tells, and a stable sort would keep them.
    if (!std::is_sorted(mOrder.begin(), mOrder.end(), below))
        std::stable_sort(mOrder.begin(), mOrder.end(), below);
}
