// KRN_UniquePage: search, insert, remove, split, merge, bounds, range and set
// walks, record walks, ranks and byte order of the unique index page. Every
// number of the image is read and written through the load and store helpers:
// most changes and walks in host order (the page base converts a pinned image
// of a file in the other order), searches and inserts in the order the image
// lies in (SwapsLoads), and every result set is owned by a smart pointer until it is
// handed over, so a page read that throws leaks nothing.
#include "pages/KRN_UniquePage.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "kernel/KRN_ArraySet.h"
#include "kernel/KRN_BitSet.h"
#include "kernel/KRN_ByteCoding.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_SM.h"
#include "pages/KRN_KeyByteOrder.h"
#include "pages/KRN_KeySource.h"
#include "pages/KRN_PageFile.h"
#include "pages/KRN_RootTable.h"
#include "pages/KRN_SecondaryIndex.h"

namespace {

// Bytes of a key read as a number by the set search and the rank pairs.
constexpr uint32_t kKeyNumberSize = 4;
constexpr uint32_t kCountSize = 4;

uint32_t Load32(const uint8_t* p) {
    return KRN_LoadU32(p, false);
}
void Store32(uint8_t* p, uint32_t v) {
    KRN_StoreU32(p, v, false);
}
void Reverse(uint8_t* p, uint32_t n) {
    std::reverse(p, p + n);
}

// The pages a range walk covers; false when the range is empty.
bool RangePages(const KRN_KeyPosition& from, const KRN_KeyPosition& to, uint32_t pages,
                uint32_t* p1, uint32_t* p2) {
    if (from.mKind == KRN_KeyPosition::kAfterLast || to.mKind == KRN_KeyPosition::kBeforeFirst)
        return false;
    *p1 = from.mKind == KRN_KeyPosition::kBeforeFirst ? 1 : from.mPage;
    *p2 = to.mKind == KRN_KeyPosition::kAfterLast ? pages : std::min(to.mPage, pages);
    return *p1 != 0 && *p1 <= *p2;
}

uint32_t FromPlace(const KRN_KeyPosition& from) {
    return from.mKind == KRN_KeyPosition::kAtPlace ? from.mPlace : 0;
}

// The last entry a walk takes on page p2 of n entries (n > 0).
uint32_t LastPlace(const KRN_KeyPosition& to, uint32_t n) {
    if (to.mKind == KRN_KeyPosition::kAfterLast) return n - 1;
    return std::min<uint32_t>(to.mPlace, n - 1);
}

}  // namespace

KRN_UniquePage::KRN_UniquePage(KRN_SecondaryIndex* index)
    : KRN_LogicalPage(index, index, &index->GetRootTable(),
                      uint16_t(index->GetField()->GetDataSize()), kUniqueHeaderSize),
      mProbeKey(index->GetField()->GetKeyForm(), index->GetField()->GetDataSize()),
      mEntrySize(uint16_t(index->GetField()->GetDataSize() + kUniqueRecIDSize)) {}

KRN_UniquePage::~KRN_UniquePage() {
    try {
        Release();
    } catch (...) {
    }
}

// --- small helpers ------------------------------------------------------------

KRN_KeySource* KRN_UniquePage::Field() const {
    return mIndex->GetField();
}

uint32_t KRN_UniquePage::PageSize() const {
    return mPageFile->GetPageSize();
}

uint32_t KRN_UniquePage::GetCapacity() const {
    return (PageSize() - kUniqueHeaderSize) / mEntrySize;
}

uint8_t* KRN_UniquePage::Attach(uint8_t* data) {
    if (data == nullptr) KRN_Throw(kErrAssertionFail);
    if (mCountPtr != data) {
        mCountPtr = data;
        mFirstEntry = data + kUniqueHeaderSize;
    }
    return data;
}

uint8_t* KRN_UniquePage::Image() {
    return Attach(Access());
}

uint8_t* KRN_UniquePage::ReadImage() {
    return Attach(Peek());
}

uint32_t KRN_UniquePage::GetEntryCount() {
    const uint32_t n = KRN_LoadU32(mCountPtr + kUniqueCountOffset, SwapsLoads());
    if (n > GetCapacity()) KRN_RaiseCorruption(kErrSXCorrupted, "unique page entry count");
    return n;
}

void KRN_UniquePage::SetEntryCount(uint32_t count) {
    KRN_StoreU32(mCountPtr + kUniqueCountOffset, count, SwapsLoads());
}

uint32_t KRN_UniquePage::BoundedCount(const uint8_t* image) const {
    return std::min(Load32(image + kUniqueCountOffset), GetCapacity());
}

uint32_t KRN_UniquePage::GetRecIDAt(uint32_t i) const {
    return KRN_LoadU32(GetEntry(i) + mKeyLength, SwapsLoads());
}

int32_t KRN_UniquePage::CompareEntry(const uint8_t* entry) const {
    if (SwapsLoads()) entry = mProbeKey.From(entry, mKeyLength);
    const int32_t r = Field()->CompareToValue(entry);
    return r > 0 ? 1 : (r < 0 ? -1 : 0);
}

void KRN_UniquePage::TakeEntries(uint32_t first, uint32_t last, KRN_ArraySet& out) const {
    for (uint32_t i = first; i <= last; ++i) out.Append(GetRecIDAt(i));
}

void KRN_UniquePage::TakeEntries(uint32_t first, uint32_t last, KRN_BitSet& out) const {
    // The bit set ignores RecIDs outside 1 .. its bit count.
    for (uint32_t i = first; i <= last; ++i) out.Add(GetRecIDAt(i));
}

// --- physical page slots --------------------------------------------------------

int16_t KRN_UniquePage::Compare() {
    ReadImage();
    const uint32_t n = GetEntryCount();
    NoteProbe(n);
    if (n == 0) return 0;
    if (CompareEntry(mFirstEntry) < 0) return -1;
    return CompareEntry(GetEntry(n - 1)) > 0 ? 1 : 0;
}

void KRN_UniquePage::NoteProbe(uint32_t entryCount) {
    KRN_PageProbes& probes = mPageFile->GetProbes();
    if (entryCount == 0) {
        probes.PutEmpty(GetPageNumber());
        return;
    }
    const uint8_t* last = GetEntry(entryCount - 1);
    if (SwapsLoads())
        probes.PutSwapped(GetPageNumber(), mFirstEntry, last, mKeyLength, mProbeKey, mProbeCopy);
    else
        probes.Put(GetPageNumber(), mFirstEntry, last, mKeyLength);
}

bool KRN_UniquePage::CompareKnown(uint32_t page, int16_t& answer) {
    const uint8_t* first = nullptr;
    const uint8_t* last = nullptr;
    bool empty = false;
    if (!mPageFile->GetProbes().Get(EntryOf(page) & kInventoryPageMask, mKeyLength, first, last,
                                    empty))
        return false;
    // Compare's answers, from the kept keys.
    KRN_KeySource* field = Field();
    if (empty)
        answer = 0;
    else if (field->CompareToValue(first) < 0)
        answer = -1;
    else
        answer = field->CompareToValue(last) > 0 ? 1 : 0;
    return true;
}

void KRN_UniquePage::SetData(uint8_t* data) {
    KRN_LogicalPage::SetData(data);
    mCountPtr = data;
    mFirstEntry = data ? data + kUniqueHeaderSize : nullptr;
}

void KRN_UniquePage::MoveData(uint8_t* data) {
    KRN_LogicalPage::MoveData(data);
    mCountPtr = data;
    mFirstEntry = data ? data + kUniqueHeaderSize : nullptr;
}

void KRN_UniquePage::ToHostOrder() {
    uint8_t* data = GetData();
    if (IsHostOrder() || data == nullptr) return;
    // The count first: the entries are counted in host order.
    Reverse(data + kUniqueCountOffset, kCountSize);
    const KRN_KeyForm form = Field()->GetKeyForm();
    const uint32_t n = BoundedCount(data);
    uint8_t* entry = data + kUniqueHeaderSize;
    for (uint32_t i = 0; i < n; ++i, entry += mEntrySize) {
        KRN_SwapIndexKey(entry, form, true);
        Reverse(entry + mKeyLength, kUniqueRecIDSize);
    }
    KRN_LogicalPage::ToHostOrder();
}

void KRN_UniquePage::ToFileOrder() {
    uint8_t* data = GetData();
    if (!IsHostOrder() || data == nullptr) return;
    const KRN_KeyForm form = Field()->GetKeyForm();
    const uint32_t n = BoundedCount(data);
    uint8_t* entry = data + kUniqueHeaderSize;
    for (uint32_t i = 0; i < n; ++i, entry += mEntrySize) {
        KRN_SwapIndexKey(entry, form, false);
        Reverse(entry + mKeyLength, kUniqueRecIDSize);
    }
    // The count last, once it has counted the entries.
    Reverse(data + kUniqueCountOffset, kCountSize);
    KRN_LogicalPage::ToFileOrder();
}

// --- searching --------------------------------------------------------------------

bool KRN_UniquePage::SearchPage() {
    ReadImage();
    mCurrent = 0;
    mFound = 0;
    const uint32_t n = GetEntryCount();
    if (n == 0) return false;
    // The bisection reads entries far apart first: fetch them all at once.
    KRN_PrefetchBytes(mFirstEntry, n * mEntrySize);
    uint32_t lo = 0;
    uint32_t hi = n;
    while (lo < hi) {
        const uint32_t mid = (lo + hi) >> 1;
        if (CompareEntry(GetEntry(mid)) > 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    mCurrent = hi;
    if (hi < n) mFound = CompareEntry(GetEntry(hi)) == 0 ? 1 : 0;
    return mFound != 0;
}

bool KRN_UniquePage::FindKey(uint32_t* recordCount, uint32_t* lowestRecID) {
    if (recordCount != nullptr) *recordCount = 0;
    if (lowestRecID != nullptr) *lowestRecID = 0;
    const KRN_KeyLocator& locator = Locator();
    if (locator.IsRangeEmpty() || locator.GetFirstPage() == 0) return false;
    LocateForSearch();
    if (!SearchPage()) return false;
    if (recordCount != nullptr) *recordCount = 1;
    if (lowestRecID != nullptr) *lowestRecID = GetRecIDAt(mCurrent);
    return true;
}

KRN_KeyPosition KRN_UniquePage::LowerBound(bool inclusive) {
    const KRN_KeyLocator& locator = Locator();
    const uint32_t pages = mPageFile->GetLogicalPageCount();
    uint32_t page;
    uint32_t place = 0;
    bool found = false;
    if (locator.IsRangeEmpty()) {
        // No key of the range: the bound is the start of the next range.
        page = EmptyRangeLowerPage();
    } else {
        LocateForSearch();
        found = SearchPage();
        page = mLogicalPage;
        place = mCurrent;
        if (found && !inclusive) ++place;
        if (place >= GetEntryCount()) {
            place = 0;
            ++page;
        }
    }
    if (page > pages) return KRN_KeyPosition(KRN_KeyPosition::kAfterLast);
    if (page == 1 && place == 0 && inclusive && !found)
        return KRN_KeyPosition(KRN_KeyPosition::kBeforeFirst);
    return KRN_KeyPosition(page, uint16_t(place));
}

KRN_KeyPosition KRN_UniquePage::UpperBound(bool inclusive) {
    const KRN_KeyLocator& locator = Locator();
    // Past the last entry of any page.
    const uint16_t pageEnd = uint16_t(GetCapacity() + 1);
    uint32_t page;
    uint16_t place = pageEnd;
    if (locator.IsRangeEmpty()) {
        // No key of the range: the bound is the end of the range before.
        page = EmptyRangeUpperPage();
    } else {
        LocateForSearch();
        const bool found = SearchPage();
        page = mLogicalPage;
        uint32_t at = mCurrent;
        if (!inclusive || !found) {
            if (at == 0) {
                --page;
            } else {
                --at;
                place = uint16_t(at);
            }
        } else {
            place = uint16_t(at);
        }
    }
    if (page == 0) return KRN_KeyPosition(KRN_KeyPosition::kBeforeFirst);
    return KRN_KeyPosition(page, place);
}

// --- range and set walks --------------------------------------------------------------

// The RecIDs of pages p1 .. p2 between the two bounds, into an array or a
// bit set: whole pages in between, the first page from the bound's place on,
// the last one up to its bound's place.
template <class Set>
void KRN_UniquePage::TakeRange(uint32_t p1, uint32_t p2, const KRN_KeyPosition& from,
                               const KRN_KeyPosition& to, Set& result) {
    const uint32_t fromPlace = FromPlace(from);
    if (p1 < p2) {
        Select(p1);
        Image();
        const uint32_t n = GetEntryCount();
        if (fromPlace < n) TakeEntries(fromPlace, n - 1, result);
        for (uint32_t p = p1 + 1; p < p2; ++p) {
            Select(p);
            Image();
            const uint32_t m = GetEntryCount();
            if (m > 0) TakeEntries(0, m - 1, result);
        }
    }
    Select(p2);
    Image();
    const uint32_t n = GetEntryCount();
    if (n == 0) return;
    const uint32_t s = p1 == p2 ? fromPlace : 0;
    const uint32_t e = LastPlace(to, n);
    if (s <= e) TakeEntries(s, e, result);
}

KRN_ArraySet* KRN_UniquePage::FindRange(const KRN_KeyPosition& from, const KRN_KeyPosition& to) {
    uint32_t p1, p2;
    if (!RangePages(from, to, mPageFile->GetLogicalPageCount(), &p1, &p2))
        return new KRN_ArraySet(0);
    const uint64_t room = uint64_t(GetCapacity()) * (p2 - p1 + 1);
    const uint64_t reserve = std::min<uint64_t>(room, GetIndex()->GetTableLiveCount());
    auto result = std::make_unique<KRN_ArraySet>(uint32_t(reserve));
    TakeRange(p1, p2, from, to, *result);
    return result.release();
}

KRN_BitSet* KRN_UniquePage::FindRangeBits(const KRN_KeyPosition& from, const KRN_KeyPosition& to,
                                          uint32_t bitCount) {
    auto result = std::make_unique<KRN_BitSet>(bitCount);
    uint32_t p1, p2;
    if (!RangePages(from, to, mPageFile->GetLogicalPageCount(), &p1, &p2)) return result.release();
    TakeRange(p1, p2, from, to, *result);
    return result.release();
}

KRN_ArraySet* KRN_UniquePage::FindBySet(const KRN_ArraySet& sorted, const KRN_KeyPosition& from,
                                        const KRN_KeyPosition& to) {
    uint32_t p1, p2;
    const uint32_t n = sorted.GetCount();
    if (n == 0 || !RangePages(from, to, mPageFile->GetLogicalPageCount(), &p1, &p2))
        return new KRN_ArraySet(0);
    auto result = std::make_unique<KRN_ArraySet>(n);

    // The values in the field's own order, the order of the keys.
    KRN_KeySource* field = Field();
    const KRN_SetSearchKeys values(sorted, field, mKeyLength);

    // Merge walk: a value below the key moves the value on, a key below the
    // value moves the key on, an equal pair takes the key's RecID.
    uint32_t vi = 0;
    const uint32_t fromPlace = FromPlace(from);
    for (uint32_t p = p1; p <= p2 && vi < n; ++p) {
        Select(p);
        Image();
        const uint32_t count = GetEntryCount();
        if (count == 0) continue;
        const uint32_t s = p == p1 ? fromPlace : 0;
        const uint32_t e = p == p2 ? LastPlace(to, count) : count - 1;
        for (uint32_t i = s; i <= e && vi < n; ++i) {
            const uint8_t* entry = GetEntry(i);
            int32_t c = 0;
            while (vi < n && (c = field->CompareValues(values.Get(vi), entry)) < 0) ++vi;
            if (vi < n && c == 0) result->Append(GetRecIDAt(i));
        }
    }
    return result.release();
}

// --- record walks -------------------------------------------------------------------

KRN_ArraySet* KRN_UniquePage::FirstRecords(uint32_t count) {
    const uint32_t pages = mPageFile->GetLogicalPageCount();
    // A caller may ask for more than the index holds: never reserve more.
    const uint64_t room = uint64_t(GetCapacity()) * pages;
    auto result = std::make_unique<KRN_ArraySet>(uint32_t(std::min<uint64_t>(count, room)));
    // Every page is selected by number: the walk goes on from whatever page
    // is current.
    for (uint32_t p = 1; p <= pages && count > 0; ++p) {
        Select(p);
        Image();
        const uint32_t take = std::min(count, GetEntryCount());
        if (take > 0) TakeEntries(0, take - 1, *result);
        count -= take;
    }
    return result.release();
}

KRN_ArraySet* KRN_UniquePage::LastRecords(uint32_t count) {
    const uint32_t pages = mPageFile->GetLogicalPageCount();
    const uint64_t room = uint64_t(GetCapacity()) * pages;
    auto result = std::make_unique<KRN_ArraySet>(uint32_t(std::min<uint64_t>(count, room)));
    for (uint32_t p = pages; p >= 1 && count > 0; --p) {
        Select(p);
        Image();
        const uint32_t n = GetEntryCount();
        const uint32_t take = std::min(count, n);
        for (uint32_t i = n; i > n - take; --i) result->Append(GetRecIDAt(i - 1));
        count -= take;
    }
    return result.release();
}

uint32_t KRN_UniquePage::FirstRecID() {
    if (mPageFile->GetLogicalPageCount() == 0) return 0;
    Select(1);
    Image();
    return GetEntryCount() == 0 ? 0 : GetRecIDAt(0);
}

uint32_t KRN_UniquePage::LastRecID() {
    const uint32_t pages = mPageFile->GetLogicalPageCount();
    if (pages == 0) return 0;
    Select(pages);
    Image();
    const uint32_t n = GetEntryCount();
    return n == 0 ? 0 : GetRecIDAt(n - 1);
}

// --- ranks ------------------------------------------------------------------------

uint32_t KRN_UniquePage::WriteRanks(KRN_SM* sortMap, uint32_t firstRank) {
    const uint32_t pages = mPageFile->GetLogicalPageCount();
    uint32_t rank = firstRank;
    std::vector<uint32_t> recIDs;
    for (uint32_t p = 1; p <= pages; ++p) {
        Select(p);
        Image();
        const uint32_t n = GetEntryCount();
        recIDs.resize(n);
        for (uint32_t i = 0; i < n; ++i) recIDs[i] = GetRecIDAt(i);
        // The map's writes may move or write out cache blocks: no pointer
        // into the page is used across them.
        for (uint32_t recID : recIDs) sortMap->Put(recID, rank++);
    }
    return rank - 1;
}

void KRN_UniquePage::WriteRankPairs(KRN_SM* source, KRN_SM* target) {
    const uint32_t pages = mPageFile->GetLogicalPageCount();
    const uint32_t keyBytes = std::min<uint32_t>(mKeyLength, kKeyNumberSize);
    // (key as a number, RecID)
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    for (uint32_t p = 1; p <= pages; ++p) {
        Select(p);
        Image();
        const uint32_t n = GetEntryCount();
        pairs.resize(n);
        for (uint32_t i = 0; i < n; ++i) {
            // A key shorter than a number is not read into its RecID.
            uint8_t number[kKeyNumberSize] = {0, 0, 0, 0};
            std::memcpy(number, GetEntry(i), keyBytes);
            pairs[i] = {Load32(number), GetRecIDAt(i)};
        }
        for (const auto& [key, recID] : pairs) target->Put(recID, source->Get(key));
    }
}

// --- changes ----------------------------------------------------------------------

void KRN_UniquePage::InsertKey() {
    // Into the image as it lies: converting a page of a file in the other
    // order for one entry would cost two passes over it, and the entry
    // written in file order gives the same bytes.
    ReadImage();
    if (mFound) throw xKRN_FieldIsUnique();
    const uint32_t n = GetEntryCount();
    // The caller searched the page and made room.
    if (n >= GetCapacity() || mCurrent > n) KRN_Throw(kErrAssertionFail);
    uint8_t* entry = GetEntry(mCurrent);
    std::memmove(entry + mEntrySize, entry, size_t(n - mCurrent) * mEntrySize);
    Field()->GetData(entry);
    const bool swap = SwapsLoads();
    if (swap) KRN_SwapIndexKey(entry, Field()->GetKeyForm(), false);
    KRN_StoreU32(entry + mKeyLength, mRecID, swap);
    SetEntryCount(n + 1);
    mFound = 1;
    WriteBack();
}

void KRN_UniquePage::InsertFirstKey() {
    Image();
    Field()->GetData(mFirstEntry);
    Store32(mFirstEntry + mKeyLength, mRecID);
    SetEntryCount(1);
    mCurrent = 0;
    mFound = 1;
    WriteBack();
}

void KRN_UniquePage::RemoveKey() {
    Image();
    if (!SearchPage())
        KRN_RaiseCorruption(kErrSXCorrupted, "removal of a key its unique page does not hold");
    const uint32_t n = GetEntryCount();
    uint8_t* entry = GetEntry(mCurrent);
    std::memmove(entry, entry + mEntrySize, size_t(n - 1 - mCurrent) * mEntrySize);
    SetEntryCount(n - 1);
    mFound = 0;
    WriteBack();
}

uint16_t KRN_UniquePage::GetFreeSpace() {
    // Asked before every insert: the count alone, in whichever order the
    // image lies (converting it would cost two passes per insert).
    ReadImage();
    return uint16_t(PageSize() - (kUniqueHeaderSize + GetEntryCount() * mEntrySize));
}

uint16_t KRN_UniquePage::GetInsertSize() {
    // A present key is refused by InsertKey: no room is made for it.
    return mFound ? 0 : mEntrySize;
}

void KRN_UniquePage::MergeInto(const uint8_t* image, uint32_t physicalPage) {
    const uint32_t n = Load32(image + kUniqueCountOffset);
    if (n > GetCapacity()) KRN_RaiseCorruption(kErrSXCorrupted, "unique page entry count");
    // By physical number: the logical page stays the one being merged away.
    if (KRN_PhysicalPage::SetPage(physicalPage)) OnSelected();
    Image();
    const uint32_t t = GetEntryCount();
    if (t + n > GetCapacity()) KRN_Throw(kErrAssertionFail);
    std::memcpy(GetEntry(t), image + kUniqueHeaderSize, size_t(n) * mEntrySize);
    SetEntryCount(t + n);
    WriteBack();
}

uint8_t KRN_UniquePage::SplitInto(uint8_t* image) {
    uint8_t* fresh = Image();
    SetData(image);
    const uint32_t n = GetEntryCount();
    if (n < 2) {
        SetData(fresh);
        KRN_Throw(kErrAssertionFail);
    }
    const uint32_t kept = n >> 1;
    std::memcpy(fresh + kUniqueHeaderSize, GetEntry(kept), size_t(n - kept) * mEntrySize);
    SetEntryCount(kept);
    SetData(fresh);
    SetEntryCount(n - kept);
    return CompareEntry(mFirstEntry) < 0 ? 1 : 2;
}

void KRN_UniquePage::AppendToRange() {
    InsertPageAfter(mLogicalPage + 1);
    Image();
    SetEntryCount(0);
    mFound = 0;
    mCurrent = 0;
    WriteBack();
}
