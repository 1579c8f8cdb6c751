// KRN_CountedPage: layout, search, insert, remove, split, merge and byte
// order of the counted index page; the queries are in
// KRN_CountedPageQueries.cpp. Every number of the image is read and written
// through the load and store helpers: changes and walks in host order (the
// page base converts a pinned image of a file in the other order), the
// probes of a page search in the order the image lies in (its numbers read
// as SwapsLoads says, its keys compared through a host-order copy).
#include "pages/KRN_CountedPage.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "kernel/KRN_ByteCoding.h"
#include "kernel/KRN_Exception.h"
#include "pages/KRN_KeyByteOrder.h"
#include "pages/KRN_KeySource.h"
#include "pages/KRN_PageFile.h"
#include "pages/KRN_RootTable.h"
#include "pages/KRN_SecondaryIndex.h"

namespace {

// Results of CompareForInsert beyond -1 .. 1: the key lies before (after)
// every key of the page.
constexpr int16_t kBeforePage = -10;
constexpr int16_t kAfterPage = 10;
// The smallest entry of any layout (an empty string key and its count).
constexpr uint32_t kMinEntryBytes = 5;
constexpr uint16_t kMaxEntriesSize = 0xFFFF;

void Store16(uint8_t* p, uint16_t v) {
    KRN_StoreU16(p, v, false);
}
void Store32(uint8_t* p, uint32_t v) {
    KRN_StoreU32(p, v, false);
}
void Reverse(uint8_t* p, uint32_t n) {
    std::reverse(p, p + n);
}

int32_t Sign(int32_t r) {
    return r > 0 ? 1 : (r < 0 ? -1 : 0);
}

[[noreturn]] void RaiseCorrupted(const char* where) {
    KRN_RaiseCorruption(kErrSXCorrupted, where);
}

// Marks the page search of an insert or a removal, whatever leaves it.
class WriteProbeScope {
public:
    explicit WriteProbeScope(uint8_t& flag) : mFlag(flag), mWas(flag) { mFlag = 1; }
    ~WriteProbeScope() { mFlag = mWas; }
    WriteProbeScope(const WriteProbeScope&) = delete;
    WriteProbeScope& operator=(const WriteProbeScope&) = delete;

private:
    uint8_t& mFlag;
    uint8_t mWas;
};

}  // namespace

KRN_CountedPage::KRN_CountedPage(KRN_SecondaryIndex* index, uint16_t headerSize)
    : KRN_LogicalPage(index, index, &index->GetRootTable(),
                      uint16_t(index->GetField()->GetDataSize()),
                      headerSize == 0 ? kCountedHeaderSize : headerSize),
      mEntrySize(uint16_t(index->GetField()->GetDataSize() + kCountedCountSize)),
      mProbeKey(index->GetField()->GetKeyForm(), index->GetField()->GetDataSize()) {}

KRN_CountedPage::~KRN_CountedPage() {
    // The image goes back to file order while this kind's conversion is
    // still reachable.
    try {
        Release();
    } catch (...) {
    }
}

// --- small helpers ------------------------------------------------------------

KRN_KeySource* KRN_CountedPage::Field() const {
    return mIndex->GetField();
}

uint32_t KRN_CountedPage::PageSize() const {
    return mPageFile->GetPageSize();
}

uint8_t* KRN_CountedPage::Image() {
    uint8_t* data = Access();
    if (data == nullptr || mHeaderPtr != data) KRN_Throw(kErrAssertionFail);
    // The list is placed, its counts checked, once per selected page.
    if (mRecIDArea == nullptr)
        DeriveRecIDArea();
    else
        CheckBounds();
    return data;
}

uint8_t* KRN_CountedPage::ReadImage() {
    uint8_t* data = Peek();
    if (data == nullptr || mHeaderPtr != data) KRN_Throw(kErrAssertionFail);
    // A page search's probe reads the counts and two keys: their bounds are
    // checked, not the list, which the search checks on the page it stops
    // on (Image) before any walk. Any other read checks the page whole.
    if (mWriteProbes || mQueryProbes)
        CheckBounds();
    else
        CheckLayout();
    return data;
}

void KRN_CountedPage::CheckBounds() {
    const uint32_t size = PageSize();
    const uint32_t k = GetEntryCount();
    const uint32_t r = GetRecIDCount();
    if (k > (size - mHeaderSize) / kMinEntryBytes ||
        uint32_t(mHeaderSize) + GetEntriesSize() + kCountedRecIDSize * r > size)
        RaiseCorrupted("counted page counts past the page");
}

void KRN_CountedPage::CheckLayout() {
    // Counts read from the file bound every walk: refuse a page whose
    // entries and list would overlap or leave the page.
    CheckBounds();
    const uint32_t k = GetEntryCount();
    const uint32_t r = GetRecIDCount();
    // Once per attached image (the list is not derived yet): the entry
    // counts place every group in the list, so they must add up to R, or an
    // insert would move RecIDs from past the list.
    if (mRecIDArea == nullptr && k > 0 && CountedRecIDs() != r)
        RaiseCorrupted("counted page entry counts do not add up to its RecIDs");
}

uint64_t KRN_CountedPage::CountedRecIDs() {
    const uint8_t* limit = mHeaderPtr + PageSize();
    uint64_t sum = 0;
    if (mFixedEntries) {
        // The same walk without a call per entry: entry i lies at i entry
        // sizes, its count after the key.
        const uint32_t need = std::max<uint32_t>(kMinEntryBytes, mEntrySize);
        const bool swap = SwapsLoads();
        const uint8_t* entry = mFirstEntry;
        for (uint32_t i = 0, k = GetEntryCount(); i < k; ++i, entry += mEntrySize) {
            if (entry + need > limit) return ~uint64_t(0);
            sum += KRN_LoadU32(entry + mKeyLength, swap);
        }
        return sum;
    }
    uint8_t* entry = mFirstEntry;
    for (uint32_t i = 0, k = GetEntryCount(); i < k; ++i) {
        // An entry that leaves the page cannot be counted: no sum fits.
        if (entry + kMinEntryBytes > limit ||
            entry + GetKeyLength(entry) + kCountedCountSize > limit)
            return ~uint64_t(0);
        sum += LoadCount(entry);
        if (!NextEntry(entry)) break;
    }
    return sum;
}

uint16_t KRN_CountedPage::GetEntryCount() const {
    return KRN_LoadU16(mHeaderPtr + kCountedEntryCountOffset, SwapsLoads());
}

uint16_t KRN_CountedPage::GetRecIDCount() const {
    return KRN_LoadU16(mHeaderPtr + kCountedRecIDCountOffset, SwapsLoads());
}

void KRN_CountedPage::SetEntryCount(uint16_t count) {
    Store16(mHeaderPtr + kCountedEntryCountOffset, count);
}

void KRN_CountedPage::SetRecIDCount(uint16_t count) {
    Store16(mHeaderPtr + kCountedRecIDCountOffset, count);
}

uint8_t* KRN_CountedPage::RecIDSlot(uint32_t j) const {
    return mHeaderPtr + PageSize() - kCountedRecIDSize * (j + 1);
}

uint32_t KRN_CountedPage::GetRecIDAt(uint32_t j) const {
    return KRN_LoadU32(RecIDSlot(j), SwapsLoads());
}

void KRN_CountedPage::SetRecIDAt(uint32_t j, uint32_t recID) {
    Store32(RecIDSlot(j), recID);
}

uint32_t KRN_CountedPage::LoadCount(uint8_t* entry) {
    return KRN_LoadU32(GetCountPtr(entry), SwapsLoads());
}

void KRN_CountedPage::StoreCount(uint8_t* entry, uint32_t count) {
    Store32(GetCountPtr(entry), count);
}

void KRN_CountedPage::WriteKey(uint8_t* entry) {
    // The field writes its whole value buffer; the entry holds only the
    // key's own bytes, and what follows it on the page must stay. A key
    // may be longer than the value buffer (a Text field's 4-byte reference
    // against a key of up to 256 bytes).
    KRN_KeySource* field = Field();
    const uint32_t size =
        std::max({field->GetDataSize(), field->GetMaxKeyLength(), field->GetKeyLength(nullptr)});
    if (mKeyBuffer.size() < size) mKeyBuffer.assign(size, 0);
    field->GetData(mKeyBuffer.data());
    const uint32_t length = std::min<uint32_t>(field->GetKeyLength(nullptr), size);
    std::memcpy(entry, mKeyBuffer.data(), length);
}

int32_t KRN_CountedPage::CompareEntry(const uint8_t* entry) {
    if (SwapsLoads()) entry = mProbeKey.From(entry, GetKeyLength(entry));
    return Sign(Field()->CompareToValue(entry));
}

void KRN_CountedPage::DeriveRecIDArea() {
    if (mRecIDArea != nullptr) return;
    CheckLayout();
    mRecIDArea = mHeaderPtr + PageSize() - kCountedRecIDSize * GetRecIDCount();
}

uint32_t KRN_CountedPage::FindRecIDPlace(uint32_t first, uint32_t count, bool* found) const {
    const uint32_t end = first + count;
    *found = false;
    if (count == 0 || GetRecIDAt(end - 1) < mRecID) return end;
    uint32_t lo = first;
    uint32_t hi = end;
    while (lo < hi) {
        const uint32_t mid = (lo + hi) / 2;
        if (GetRecIDAt(mid) < mRecID)
            lo = mid + 1;
        else
            hi = mid;
    }
    *found = lo < end && GetRecIDAt(lo) == mRecID;
    return lo;
}

void KRN_CountedPage::InsertRecIDAt(uint32_t j) {
    const uint32_t r = GetRecIDCount();
    // Elements j .. R - 1 move one slot towards the page start.
    std::memmove(mRecIDArea - kCountedRecIDSize, mRecIDArea, kCountedRecIDSize * (r - j));
    mRecIDArea -= kCountedRecIDSize;
    SetRecIDAt(j, mRecID);
    SetRecIDCount(uint16_t(r + 1));
}

void KRN_CountedPage::RemoveRecIDAt(uint32_t j) {
    const uint32_t r = GetRecIDCount();
    std::memmove(mRecIDArea + kCountedRecIDSize, mRecIDArea, kCountedRecIDSize * (r - 1 - j));
    std::memset(mRecIDArea, 0, kCountedRecIDSize);
    mRecIDArea += kCountedRecIDSize;
    SetRecIDCount(uint16_t(r - 1));
}

// --- physical page slots ------------------------------------------------------

void KRN_CountedPage::SetData(uint8_t* data) {
    KRN_LogicalPage::SetData(data);
    mHeaderPtr = data;
    mFirstEntry = data ? data + mHeaderSize : nullptr;
    mRecIDArea = nullptr;
    mCurrent = nullptr;
}

void KRN_CountedPage::MoveData(uint8_t* data) {
    const ptrdiff_t area = mRecIDArea ? mRecIDArea - mHeaderPtr : -1;
    const ptrdiff_t current = mCurrent ? mCurrent - mHeaderPtr : -1;
    KRN_LogicalPage::MoveData(data);
    mHeaderPtr = data;
    mFirstEntry = data ? data + mHeaderSize : nullptr;
    mRecIDArea = data && area >= 0 ? data + area : nullptr;
    mCurrent = data && current >= 0 ? data + current : nullptr;
}

void KRN_CountedPage::OnSelected() {
    mRecIDArea = nullptr;
    // A page search's probes leave the list to the first Image of the page
    // they stop on; a page selected otherwise is checked at once.
    if (mHeaderPtr == nullptr || mWriteProbes || mQueryProbes) return;
    DeriveRecIDArea();
    mCheckedChanges = mPageFile->GetProbes().GetChanges();
    mCheckedPage = GetPageNumber();
}

void KRN_CountedPage::ToHostOrder() {
    if (IsHostOrder() || mHeaderPtr == nullptr) return;
    SwapHeader();
    // The header words are in host order from here: the counts that bound
    // the walk below are read so (ToFileOrder reads them before they flip).
    KRN_LogicalPage::ToHostOrder();
    if (BeforeOrderChange()) {
        const KRN_KeyForm form = Field()->GetKeyForm();
        const uint8_t* limit = mHeaderPtr + PageSize();
        uint8_t* entry = mFirstEntry;
        // Converts only what lies inside the page, whatever the counts say.
        for (uint32_t i = 0, k = GetEntryCount(); i < k; ++i) {
            if (entry + kMinEntryBytes > limit) break;
            if (entry + GetKeyLength(entry) + kCountedCountSize > limit) break;
            KRN_SwapIndexKey(entry, form, true);
            Reverse(GetCountPtr(entry), kCountedCountSize);
            if (!NextEntry(entry)) break;
        }
        const uint32_t r =
            std::min<uint32_t>(GetRecIDCount(), (PageSize() - mHeaderSize) / kCountedRecIDSize);
        for (uint32_t j = 0; j < r; ++j) Reverse(RecIDSlot(j), kCountedRecIDSize);
    }
}

void KRN_CountedPage::ToFileOrder() {
    if (!IsHostOrder() || mHeaderPtr == nullptr) return;
    if (BeforeOrderChange()) {
        const KRN_KeyForm form = Field()->GetKeyForm();
        const uint8_t* limit = mHeaderPtr + PageSize();
        uint8_t* entry = mFirstEntry;
        for (uint32_t i = 0, k = GetEntryCount(); i < k; ++i) {
            if (entry + kMinEntryBytes > limit) break;
            if (entry + GetKeyLength(entry) + kCountedCountSize > limit) break;
            // The count first: the key's own length byte stays readable.
            Reverse(GetCountPtr(entry), kCountedCountSize);
            uint8_t* key = entry;
            const bool more = NextEntry(entry);
            KRN_SwapIndexKey(key, form, false);
            if (!more) break;
        }
        const uint32_t r =
            std::min<uint32_t>(GetRecIDCount(), (PageSize() - mHeaderSize) / kCountedRecIDSize);
        for (uint32_t j = 0; j < r; ++j) Reverse(RecIDSlot(j), kCountedRecIDSize);
    }
    SwapHeader();
    KRN_LogicalPage::ToFileOrder();
}

// --- entry layout ---------------------------------------------------------------

void KRN_CountedPage::SwapHeader() {
    Reverse(mHeaderPtr + kCountedEntryCountOffset, 2);
    Reverse(mHeaderPtr + kCountedRecIDCountOffset, 2);
}

bool KRN_CountedPage::BeforeOrderChange() {
    return true;
}

void KRN_CountedPage::OpenEntry() {
    uint8_t* end = mFirstEntry + GetEntriesSize();
    std::memmove(mCurrent + mEntrySize, mCurrent, size_t(end - mCurrent));
}

void KRN_CountedPage::RemoveEntry() {
    uint8_t* end = mFirstEntry + GetEntriesSize();
    std::memmove(mCurrent, mCurrent + mEntrySize, size_t(end - mCurrent - mEntrySize));
    std::memset(end - mEntrySize, 0, mEntrySize);
}

uint16_t KRN_CountedPage::GetKeyLength(const uint8_t*) {
    return mKeyLength;
}

uint8_t* KRN_CountedPage::GetLastEntry() {
    const uint16_t k = GetEntryCount();
    return k == 0 ? nullptr : mFirstEntry + uint32_t(k - 1) * mEntrySize;
}

uint8_t* KRN_CountedPage::GetCountPtr(uint8_t* entry) {
    return entry + mKeyLength;
}

bool KRN_CountedPage::NextEntry(uint8_t*& entry) {
    const uint8_t* last = GetLastEntry();
    if (last == nullptr || entry > last) return false;
    entry += mEntrySize;
    return true;
}

uint8_t* KRN_CountedPage::PrevEntry(uint8_t* entry) {
    return entry <= mFirstEntry ? nullptr : entry - mEntrySize;
}

uint16_t KRN_CountedPage::GetEntriesSize() {
    const uint32_t bytes = uint32_t(GetEntryCount()) * mEntrySize;
    return uint16_t(std::min<uint32_t>(bytes, kMaxEntriesSize));
}

void KRN_CountedPage::SetEntriesLayout(uint16_t, uint16_t, uint8_t*) {}

uint32_t KRN_CountedPage::GetRecIDsBefore() {
    if (GetEntriesSize() == 0) return kCountedRecIDSize * GetRecIDCount();
    uint32_t sum = 0;
    uint8_t* entry = mFirstEntry;
    uint8_t* end = mFirstEntry + GetEntriesSize();
    while (entry < mCurrent && entry < end) {
        sum += LoadCount(entry);
        if (!NextEntry(entry)) break;
    }
    return kCountedRecIDSize * sum;
}

// --- runs ---------------------------------------------------------------------

uint32_t KRN_CountedPage::CurrentEntry() {
    // The current page's entry, kept or read as it lies: a change may ask
    // between dropping a page and the inventory following.
    uint32_t entry = 0;
    if (mPageFile->GetProbes().GetEntry(mLogicalPage, entry)) return entry;
    return mPageFile->GetInventory().GetEntry(mLogicalPage);
}

bool KRN_CountedPage::IsRunPage() {
    return mLogicalPage != 0 && (CurrentEntry() & kInventoryInRun) != 0;
}

bool KRN_CountedPage::IsRunStartPage() {
    return mLogicalPage != 0 && (CurrentEntry() & kInventoryRunStart) != 0;
}

uint32_t KRN_CountedPage::CountRunRecords() {
    KRN_InventoryPage& inventory = mPageFile->GetInventory();
    const uint32_t cur = mLogicalPage;
    const uint32_t start = inventory.FindRunStart(cur);
    const uint32_t end = inventory.FindRunEnd(cur);
    uint32_t sum = 0;
    for (uint32_t p = start == 0 ? cur : start; p <= end; ++p) {
        Select(p);
        Image();
        DeriveRecIDArea();
        sum += GetRecIDCount();
    }
    return sum;
}

void KRN_CountedPage::SeekRunPage() {
    Image();
    while (mLogicalPage > 1 && !IsRunStartPage() && IsRunPage() && GetRecIDCount() > 0 &&
           mRecID < GetRecIDAt(0)) {
        Select(mLogicalPage - 1);
        Image();
        DeriveRecIDArea();
    }
}

void KRN_CountedPage::PlaceBesideRun() {
    Image();
    const int32_t r = CompareEntry(mFirstEntry);
    if (r == 0) return;
    const uint32_t cur = mLogicalPage;
    if (r < 0) {
        // Below the run: a page of its own before it.
        InsertPageAfter(cur);
    } else if (cur == Locator().GetLastPage()) {
        InsertPageAfter(cur + 1);
    } else {
        Select(cur + 1);
        Image();
        if (!IsRunPage() || CompareEntry(mFirstEntry) >= 0) return;
        // Between two runs.
        InsertPageAfter(cur + 1);
    }
    Image();
    mFound = 0;
    mCurrent = mFirstEntry;
}

void KRN_CountedPage::AddEntry() {
    const uint32_t s = GetEntryCount() == 0 ? 0 : GetRecIDsBefore() / kCountedRecIDSize;
    OpenEntry();
    WriteKey(mCurrent);
    StoreCount(mCurrent, 1);
    SetEntryCount(uint16_t(GetEntryCount() + 1));
    InsertRecIDAt(s);
}

uint16_t KRN_CountedPage::FindSplitPoint(uint32_t* recIDs, uint16_t* bytes, uint16_t* lastOffset) {
    const uint16_t k = GetEntryCount();
    const uint32_t half = PageSize() / 2;
    uint16_t j = 0;
    uint32_t t = 0;
    uint8_t* entry = mFirstEntry;
    uint8_t* last = mFirstEntry;
    while (j + 1 < k) {
        last = entry;
        t += LoadCount(entry);
        ++j;
        if (!NextEntry(entry)) break;
        if (uint32_t(entry - mFirstEntry) + kCountedRecIDSize * t >= half) break;
    }
    *recIDs = t;
    *bytes = uint16_t(entry - mFirstEntry);
    *lastOffset = uint16_t(last - mFirstEntry);
    return j;
}

// --- comparing and locating -----------------------------------------------------

int16_t KRN_CountedPage::Compare() {
    // A page search's probe: the image as it lies.
    ReadImage();
    const uint16_t k = GetEntryCount();
    if (mWriteProbes) {
        NoteProbe(k, false);
    } else if (mCheckedPage == GetPageNumber() &&
               mCheckedChanges == mPageFile->GetProbes().GetChanges()) {
        // Selected for this query and checked whole since: a later probe
        // may be answered without selecting it again.
        NoteProbe(k, true);
    }
    if (k == 0) return 0;
    const int32_t r = CompareEntry(mFirstEntry);
    // A run page answers -1 or 1; its run flag is asked only where that
    // differs from the keys' answer (the key within the page), so most
    // probes read no inventory entry.
    if (r < 0) return -1;
    if (r > 0 && CompareEntry(GetLastEntry()) > 0) return 1;
    return IsRunPage() ? 1 : 0;
}

void KRN_CountedPage::NoteProbe(uint16_t entryCount, bool checked) {
    KRN_PageProbes& probes = mPageFile->GetProbes();
    if (entryCount == 0) {
        probes.PutEmpty(GetPageNumber(), checked);
        return;
    }
    uint8_t* last = GetLastEntry();
    // Keys of their own lengths (string pages), each kept in a slot of the
    // page's key length.
    const uint16_t firstLength = mFixedEntries ? mKeyLength : GetKeyLength(mFirstEntry);
    const uint16_t lastLength = mFixedEntries ? mKeyLength : GetKeyLength(last);
    if (SwapsLoads())
        probes.PutSwapped(GetPageNumber(), mFirstEntry, firstLength, last, lastLength, mKeyLength,
                          checked, mProbeKey, mProbeCopy);
    else
        probes.Put(GetPageNumber(), mFirstEntry, firstLength, last, lastLength, mKeyLength,
                   checked);
}

bool KRN_CountedPage::CompareKnown(uint32_t page, int16_t& answer) {
    const uint32_t entry = EntryOf(page);
    const uint8_t* first = nullptr;
    const uint8_t* last = nullptr;
    bool empty = false;
    // A query answers only pages that passed its own checks.
    if (!mPageFile->GetProbes().Get(entry & kInventoryPageMask, mKeyLength, first, last, empty,
                                    mWriteProbes == 0))
        return false;
    // Compare's answers, from the kept keys.
    if (empty) {
        answer = 0;
        return true;
    }
    KRN_KeySource* field = Field();
    const int32_t r = Sign(field->CompareToValue(first));
    if (r < 0)
        answer = -1;
    else if (r > 0 && Sign(field->CompareToValue(last)) > 0)
        answer = 1;
    else
        answer = (entry & kInventoryInRun) != 0 ? 1 : 0;
    return true;
}

int16_t KRN_CountedPage::CompareForInsert() {
    Image();
    DeriveRecIDArea();
    const uint16_t k = GetEntryCount();
    if (k == 0) return 0;
    const int32_t r = CompareEntry(mFirstEntry);
    if (r < 0) return kBeforePage;
    if (k == 1) {
        if (r > 0) return kAfterPage;
        const uint16_t n = GetRecIDCount();
        if (n == 0) return 0;
        if (mRecID > GetRecIDAt(n - 1u)) return 1;
        if (mRecID < GetRecIDAt(0)) return -1;
        return 0;
    }
    if (r == 0) return 0;
    return CompareEntry(GetLastEntry()) > 0 ? kAfterPage : 0;
}

bool KRN_CountedPage::SearchPage() {
    Image();
    if (IsRunPage()) return true;
    mCurrent = mFirstEntry;
    mFound = 0;
    const uint16_t k = GetEntryCount();
    if (k == 0) return false;
    uint32_t lo = 0;
    uint32_t hi = k;
    while (lo < hi) {
        const uint32_t mid = (lo + hi) >> 1;
        if (CompareEntry(mFirstEntry + mid * mEntrySize) > 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    mCurrent = mFirstEntry + hi * mEntrySize;
    if (hi < k) mFound = CompareEntry(mCurrent) == 0 ? 1 : 0;
    return mFound != 0;
}

void KRN_CountedPage::LocatePage() {
    const KRN_KeyLocator& locator = Locator();
    const uint32_t last = locator.GetLastPage();
    uint32_t lo = locator.GetFirstPage();
    uint32_t hi = last;
    const uint32_t cur = mLogicalPage;
    bool search = true;
    if (lo < hi && lo <= cur && cur <= hi) {
        // The page of the previous key is the likeliest: try it first.
        const int16_t c = CompareForInsert();
        if (c == 0) {
            search = false;
        } else if (c == -1 && (!IsRunPage() || IsRunStartPage())) {
            // The page's only key, with a RecID below its records: they stay
            // together on this page, at the start of its group, rather than
            // the key continuing at the end of the page before.
            search = false;
        } else if (c < 0) {
            hi = std::max(lo, cur - 1);
        } else if (c == kAfterPage && IsRunPage()) {
            lo = std::min(cur + 1, hi);
            if (cur == last) {
                InsertPageAfter(cur + 1);
                Image();
                mFound = 0;
                mCurrent = mFirstEntry;
                return;
            }
        } else if (cur == last) {
            search = false;
        } else {
            lo = cur;
        }
    }
    if (search) {
        const WriteProbeScope probes(mWriteProbes);
        SearchPages(lo, hi);
    }
    Image();
    if (IsRunPage()) PlaceBesideRun();
    if (IsRunPage()) {
        SeekRunPage();
        mFound = 1;
        mCurrent = mFirstEntry;
    }
}

// Steps shared by the search and remove locations: the current page tried
// with Compare, then the page search.
static void LocateByCompare(KRN_CountedPage& page, const KRN_KeyLocator& locator) {
    uint32_t lo = locator.GetFirstPage();
    uint32_t hi = locator.GetLastPage();
    const uint32_t cur = page.GetLogicalPage();
    if (lo < hi && lo <= cur && cur <= hi) {
        const int16_t c = page.Compare();
        if (c == 0) return;
        if (c < 0)
            hi = std::max(lo, cur - 1);
        else
            lo = cur;
    }
    page.SearchPages(lo, hi);
}

void KRN_CountedPage::LocateForSearch() {
    if (mIndex != nullptr && mIndex->ChecksProbedPages()) {
        LocateByCompare(*this, Locator());
    } else {
        const WriteProbeScope probes(mQueryProbes);
        LocateByCompare(*this, Locator());
    }
    Image();
    if (!IsRunPage()) return;
    const int32_t r = CompareEntry(mFirstEntry);
    if (r == 0) {
        SeekRunPage();
        mFound = 1;
        mCurrent = mFirstEntry;
        return;
    }
    mFound = 0;
    KRN_InventoryPage& inventory = mPageFile->GetInventory();
    const uint32_t cur = mLogicalPage;
    uint32_t target;
    if (r > 0) {
        const uint32_t end = inventory.FindRunEnd(cur);
        target = end >= mPageFile->GetLogicalPageCount() ? end : end + 1;
    } else {
        const uint32_t start = inventory.FindRunStart(cur);
        const uint32_t first = start == 0 ? cur : start;
        target = first > 1 ? first - 1 : 1;
    }
    Select(target);
    Image();
}

void KRN_CountedPage::LocateForRemove() {
    {
        const WriteProbeScope probes(mWriteProbes);
        LocateByCompare(*this, Locator());
    }
    Image();
    if (!IsRunPage()) return;
    SeekRunPage();
    mFound = 1;
    mCurrent = mFirstEntry;
}

// --- inserting -------------------------------------------------------------------

uint16_t KRN_CountedPage::GetFreeSpace() {
    Image();
    DeriveRecIDArea();
    return uint16_t(PageSize() - mHeaderSize - GetEntriesSize() -
                    kCountedRecIDSize * GetRecIDCount());
}

uint16_t KRN_CountedPage::GetInsertSize() {
    Image();
    if (IsRunPage()) return kCountedRecIDSize;
    if (mFound) {
        // A unique index refuses the key without touching the page: no room
        // is made for it.
        if (mIndex->IsUnique()) return 0;
        return kCountedRecIDSize;
    }
    return uint16_t(mKeyLength + kCountedCountSize + kCountedRecIDSize);
}

void KRN_CountedPage::InsertKey() {
    Image();
    DeriveRecIDArea();
    const bool runPage = IsRunPage();
    // A re-pinned image lost the searched place.
    if (!runPage && mCurrent == nullptr) SearchPage();
    if (!runPage && mFound && mIndex->IsUnique()) throw xKRN_FieldIsUnique();
    // The caller made room; never write past the entries or the list.
    if (GetFreeSpace() < GetInsertSize()) KRN_Throw(kErrAssertionFail);
    if (runPage) {
        bool present = false;
        const uint32_t j = FindRecIDPlace(0, GetRecIDCount(), &present);
        if (present) return;
        StoreCount(mFirstEntry, LoadCount(mFirstEntry) + 1);
        InsertRecIDAt(j);
    } else if (mFound) {
        const uint32_t s = GetRecIDsBefore() / kCountedRecIDSize;
        const uint32_t count = LoadCount(mCurrent);
        bool present = false;
        const uint32_t j = FindRecIDPlace(s, count, &present);
        if (present) return;
        StoreCount(mCurrent, count + 1);
        InsertRecIDAt(j);
    } else {
        AddEntry();
        mFound = 1;
    }
    WriteBack();
}

void KRN_CountedPage::InsertFirstKey() {
    Image();
    SetEntryCount(1);
    SetRecIDCount(1);
    mCurrent = mFirstEntry;
    WriteKey(mCurrent);
    StoreCount(mCurrent, 1);
    SetEntriesLayout(uint16_t(GetKeyLength(mCurrent) + kCountedCountSize), 0, nullptr);
    mRecIDArea = mHeaderPtr + PageSize() - kCountedRecIDSize;
    SetRecIDAt(0, mRecID);
    mFound = 1;
    WriteBack();
}

// --- removing --------------------------------------------------------------------

bool KRN_CountedPage::RemoveFromGroup() {
    const uint32_t s = GetRecIDsBefore() / kCountedRecIDSize;
    const uint32_t count = LoadCount(mCurrent);
    bool present = false;
    const uint32_t j = FindRecIDPlace(s, count, &present);
    if (!present) return false;
    RemoveRecIDAt(j);
    if (count == 1) {
        RemoveEntry();
        SetEntryCount(uint16_t(GetEntryCount() - 1));
        mFound = 0;
    } else {
        StoreCount(mCurrent, count - 1);
    }
    return true;
}

bool KRN_CountedPage::RemoveFromNeighbour(bool after) {
    const KRN_KeyLocator& locator = Locator();
    const uint32_t home = mLogicalPage;
    if (after ? home >= locator.GetLastPage() : home <= locator.GetFirstPage()) return false;
    Select(after ? home + 1 : home - 1);
    Image();
    DeriveRecIDArea();
    if (!IsRunPage() && GetEntryCount() > 0) {
        uint8_t* entry = after ? mFirstEntry : GetLastEntry();
        if (CompareEntry(entry) == 0) {
            mCurrent = entry;
            if (RemoveFromGroup()) return true;
        }
    }
    Select(home);
    Image();
    DeriveRecIDArea();
    return false;
}

void KRN_CountedPage::RemoveKey() {
    Image();
    DeriveRecIDArea();
    if (IsRunPage()) {
        // A key other than the run's is not on this page; nor is a RecID
        // missing from its list. Either is a damaged index.
        if (GetEntryCount() == 0 || CompareEntry(mFirstEntry) != 0)
            RaiseCorrupted("removal of another key from a run");
        bool present = false;
        const uint32_t j = FindRecIDPlace(0, GetRecIDCount(), &present);
        if (present) {
            const uint32_t count = LoadCount(mFirstEntry);
            RemoveRecIDAt(j);
            mCurrent = mFirstEntry;
            if (count <= 1) {
                // An emptied run page keeps no entry, so it is dropped and
                // the inventory repairs the run around it.
                RemoveEntry();
                SetEntryCount(0);
            } else {
                StoreCount(mFirstEntry, count - 1);
            }
        } else if (!IsRunStartPage() || !RemoveFromNeighbour(false)) {
            // Records of the key may lie before the run, at the end of the
            // page before it.
            RaiseCorrupted("removal of a RecID a run does not hold");
        }
    } else {
        if (!SearchPage()) return;
        // A key at the edge of the page may continue on the page beside it.
        if (!RemoveFromGroup()) {
            const bool last = mCurrent == GetLastEntry();
            const bool first = mCurrent == mFirstEntry;
            if (!(last && RemoveFromNeighbour(true)) && !(first && RemoveFromNeighbour(false)))
                return;
        }
    }
    if (GetRecIDCount() == 0) {
        SetEntryCount(0);
        SetEntriesLayout(0, 0, nullptr);
    }
    WriteBack();
}

// --- making room -----------------------------------------------------------------

bool KRN_CountedPage::IsAfterRangeEnd() {
    Image();
    const uint32_t cur = mLogicalPage;
    bool asked = cur == Locator().GetLastPage() || GetEntryCount() == 1;
    if (!asked && IsRunPage()) asked = mPageFile->GetInventory().FindRunEnd(cur) == cur;
    return asked && CompareForInsert() > 0;
}

void KRN_CountedPage::Split() {
    Image();
    if (GetEntryCount() == 1 && !IsRunPage()) {
        const int32_t r = CompareEntry(mFirstEntry);
        if (r != 0) {
            // Another key beside a page of one key: a page of its own.
            const uint32_t cur = mLogicalPage;
            InsertPageAfter(r < 0 ? cur : cur + 1);
            Image();
            mFound = 0;
            mCurrent = mFirstEntry;
            return;
        }
    }
    KRN_LogicalPage::Split();
}

void KRN_CountedPage::AppendToRange() {
    Image();
    const uint32_t cur = mLogicalPage;
    KRN_InventoryPage& inventory = mPageFile->GetInventory();
    const bool runPage = IsRunPage();
    std::vector<uint8_t> key;
    if (GetEntryCount() == 1 || runPage) {
        if (!runPage) inventory.MarkRunStart(cur);
        key.assign(mFirstEntry, mFirstEntry + GetKeyLength(mFirstEntry));
    }
    InsertPageAfter(cur + 1);
    Image();
    SetRecIDCount(0);
    if (!key.empty()) {
        SetEntryCount(1);
        std::memcpy(mFirstEntry, key.data(), key.size());
        StoreCount(mFirstEntry, 0);
        mFound = 1;
        SetEntriesLayout(uint16_t(key.size() + kCountedCountSize), 0, nullptr);
        inventory.MarkInRun(mLogicalPage);
    } else {
        SetEntryCount(0);
        mFound = 0;
        SetEntriesLayout(0, 0, nullptr);
    }
    mRecIDArea = nullptr;
    DeriveRecIDArea();
    mCurrent = mFirstEntry;
    WriteBack();
}

uint8_t KRN_CountedPage::SplitInto(uint8_t* image) {
    uint8_t* fresh = Image();
    const uint32_t size = PageSize();
    const uint32_t cur = mLogicalPage;
    KRN_InventoryPage& inventory = mPageFile->GetInventory();
    const bool wasRun = cur > 1 && inventory.IsInRun(cur - 1);

    SetData(image);
    DeriveRecIDArea();
    const uint16_t k = GetEntryCount();
    const uint16_t r = GetRecIDCount();
    uint16_t moved = 0;
    if (k == 1) {
        if (r < 2) KRN_Throw(kErrAssertionFail);
        moved = uint16_t(r >> 1);
        const uint16_t keyBytes = GetKeyLength(mFirstEntry);
        StoreCount(mFirstEntry, uint32_t(r - moved));
        SetRecIDCount(uint16_t(r - moved));
        std::memcpy(fresh + mHeaderSize, mFirstEntry, keyBytes);
        Store16(fresh + kCountedEntryCountOffset, 1);
        Store16(fresh + kCountedRecIDCountOffset, moved);
        Store32(fresh + mHeaderSize + keyBytes, moved);
        SetEntriesLayout(uint16_t(keyBytes + kCountedCountSize), 0, fresh);
        if (!wasRun) inventory.MarkRunStart(cur - 1);
        inventory.MarkInRun(cur);
    } else {
        if (k < 2) KRN_Throw(kErrAssertionFail);
        uint32_t kept = 0;
        uint16_t keptBytes = 0;
        uint16_t keptLast = 0;
        const uint16_t j = FindSplitPoint(&kept, &keptBytes, &keptLast);
        const uint16_t allBytes = GetEntriesSize();
        uint8_t* lastEntry = GetLastEntry();
        const uint16_t movedBytes = uint16_t(allBytes - keptBytes);
        const uint16_t movedLast = uint16_t(lastEntry - (mFirstEntry + keptBytes));
        moved = uint16_t(r - kept);
        std::memcpy(fresh + mHeaderSize, mFirstEntry + keptBytes, movedBytes);
        std::memset(mFirstEntry + keptBytes, 0, movedBytes);
        Store16(fresh + kCountedEntryCountOffset, uint16_t(k - j));
        Store16(fresh + kCountedRecIDCountOffset, moved);
        SetEntryCount(j);
        SetRecIDCount(uint16_t(kept));
        SetEntriesLayout(keptBytes, keptLast, nullptr);
        SetEntriesLayout(movedBytes, movedLast, fresh);
    }
    // The moved RecIDs are the image's highest list elements; they keep
    // their order as the new page's list.
    const uint32_t movedListBytes = kCountedRecIDSize * moved;
    std::memcpy(fresh + size - movedListBytes, mRecIDArea, movedListBytes);
    std::memset(mRecIDArea, 0, movedListBytes);

    SetData(fresh);
    DeriveRecIDArea();
    if (IsRunPage()) return mRecID < GetRecIDAt(0) ? 1 : 2;
    return CompareEntry(mFirstEntry) < 0 ? 1 : 2;
}

void KRN_CountedPage::JoinEntries(uint8_t* entry, uint8_t* next) {
    const uint32_t total = LoadCount(entry) + LoadCount(next);
    mCurrent = next;
    RemoveEntry();
    SetEntryCount(uint16_t(GetEntryCount() - 1));
    mCurrent = entry;
    const uint32_t s = GetRecIDsBefore() / kCountedRecIDSize;
    // Both groups ascend; together they are sorted again, and a RecID held
    // under the key on both pages is kept once.
    std::vector<uint32_t> group(total);
    for (uint32_t i = 0; i < total; ++i) group[i] = GetRecIDAt(s + i);
    std::sort(group.begin(), group.end());
    const uint32_t distinct = uint32_t(std::unique(group.begin(), group.end()) - group.begin());
    for (uint32_t i = 0; i < distinct; ++i) SetRecIDAt(s + i, group[i]);
    for (uint32_t i = distinct; i < total; ++i) RemoveRecIDAt(s + distinct);
    StoreCount(entry, distinct);
}

// --- merging -------------------------------------------------------------------

bool KRN_CountedPage::CanMerge() {
    Image();
    const uint32_t cur = mLogicalPage;
    if (cur <= 1 || IsRunPage() || mPageFile->GetInventory().IsInRun(cur - 1)) return false;
    return KRN_LogicalPage::CanMerge();
}

void KRN_CountedPage::MergeInto(const uint8_t* image, uint32_t physicalPage) {
    uint8_t* source = const_cast<uint8_t*>(image);
    uint8_t* own = Image();
    SetData(source);
    DeriveRecIDArea();
    const uint16_t imageK = GetEntryCount();
    const uint16_t imageR = GetRecIDCount();
    const uint16_t imageSize = GetEntriesSize();
    uint8_t* imageLast = GetLastEntry();
    const uint16_t imageLastOffset = imageLast ? uint16_t(imageLast - mFirstEntry) : 0;
    const uint8_t* imageFirst = mFirstEntry;
    const uint8_t* imageList = mRecIDArea;
    SetData(own);

    if (KRN_PhysicalPage::SetPage(physicalPage)) OnSelected();
    Image();
    DeriveRecIDArea();
    KRN_InventoryPage& inventory = mPageFile->GetInventory();
    uint32_t target = mLogicalPage > 1 ? mLogicalPage - 1 : 0;
    if (target == 0 || inventory.GetPhysicalPage(target) != physicalPage)
        target = inventory.FindLogical(physicalPage);
    const bool targetRun = target != 0 && inventory.IsInRun(target);
    const uint32_t used = uint32_t(imageSize) + kCountedRecIDSize * imageR;
    if (GetFreeSpace() < used) KRN_Throw(kErrAssertionFail);

    const uint16_t targetK = GetEntryCount();
    const uint16_t targetR = GetRecIDCount();
    const uint16_t targetSize = GetEntriesSize();
    uint8_t* targetLast = GetLastEntry();
    if (!targetRun) {
        SetEntryCount(uint16_t(targetK + imageK));
        SetEntriesLayout(uint16_t(targetSize + imageSize), uint16_t(imageLastOffset + targetSize),
                         nullptr);
        std::memcpy(mFirstEntry + targetSize, imageFirst, imageSize);
    } else {
        StoreCount(mFirstEntry, LoadCount(mFirstEntry) + imageR);
    }
    std::memcpy(mRecIDArea - kCountedRecIDSize * imageR, imageList, kCountedRecIDSize * imageR);
    mRecIDArea -= kCountedRecIDSize * imageR;
    SetRecIDCount(uint16_t(targetR + imageR));

    // A key that continued from the target onto the merged page stays one
    // entry: keys ascend strictly within a page.
    uint8_t* joined = mFirstEntry + targetSize;
    if (!targetRun && targetK > 0 && imageK > 0 && Field()->CompareValues(targetLast, joined) == 0)
        JoinEntries(targetLast, joined);
    WriteBack();
}
