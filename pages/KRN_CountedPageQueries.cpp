// KRN_CountedPage queries: presence and counts, range bounds, range and set
// searches, first and last records, and ranks, over counted and string pages.
//
// They read pages only through the entry slots (first and last entry, next
// and previous entry, count of an entry, list elements), so that fixed-size
// and variable-size entries are served alike. Places are byte offsets of
// entries from the first entry; a key may continue from the last entry of one
// page to the first entry of the next (and over the pages of a run), so every
// query that asks where a key begins or ends follows it across pages.
//
// Relies on the page location for searches, the inventory's run flags, the
// root table for bounds in empty ranges and the index for the field and the
// table's record count. Must never take a list element at or past R (counts
// read from a page are not trusted to add up), never keep a pointer into an
// image across a call that may pin another block (sort map writes), and never
// leak a result set when a page read throws.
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
#include "pages/KRN_CountedPage.h"
#include "pages/KRN_KeySource.h"
#include "pages/KRN_PageFile.h"
#include "pages/KRN_RootTable.h"
#include "pages/KRN_SecondaryIndex.h"

namespace {

// A place: logical page and byte offset of an entry from the first entry.
struct Place {
    uint32_t mPage;
    uint16_t mOffset;
};

// Reading helpers over the current page of a counted page.
class Walk {
public:
    explicit Walk(KRN_CountedPage& page) : mPage(page) {}

    KRN_KeySource* Field() const { return mPage.GetIndex()->GetField(); }
    uint32_t LogicalCount() const { return mPage.GetPageFile()->GetLogicalPageCount(); }

    // Makes page current and pinned, its counts checked.
    void Go(uint32_t page) {
        mPage.Select(page);
        mPage.AccessForQuery();
    }

    uint16_t K() const { return mPage.GetEntryCount(); }
    // R, bounded by the room of a page: list elements never lie before the
    // entries.
    uint32_t R() const {
        const KRN_PageFile* file = mPage.GetPageFile();
        const uint32_t room = (file->GetPageSize() - mPage.GetHeaderSize()) / kCountedRecIDSize;
        return std::min<uint32_t>(mPage.GetRecIDCount(), room);
    }
    bool Run() { return mPage.IsRunPage(); }
    uint8_t* First() const { return mPage.GetFirstEntry(); }
    uint8_t* Last() { return mPage.GetLastEntry(); }
    uint16_t LastOffset() { return mPage.EntryOffset(Last()); }
    uint8_t* At(uint16_t offset) const { return First() + offset; }

    // The current key against an entry's key: 1 above, 0 equal, -1 below.
    int32_t Compare(const uint8_t* entry) const { return Field()->CompareToValue(entry); }

    // The RecIDs of an entry on this page (R on a run page).
    uint32_t CountOf(uint8_t* entry) { return Run() ? R() : mPage.GetCountOf(entry); }

    // RecIDs of the entries before the one at offset (R when offset lies
    // past the last entry or the page has none), at most R.
    uint32_t RecIDsBefore(uint16_t offset) {
        const uint16_t k = K();
        const uint32_t r = R();
        if (k == 0) return r;
        if (Run()) return offset == 0 ? 0 : r;
        uint32_t sum = 0;
        uint8_t* e = First();
        for (uint16_t i = 0; i < k && mPage.EntryOffset(e) < offset; ++i) {
            sum += mPage.GetCountOf(e);
            if (sum >= r || !mPage.NextEntry(e)) return r;
        }
        return std::min(sum, r);
    }

    // Whether offset lies past the last entry of this page.
    bool PastLast(uint16_t offset) { return K() == 0 || offset > LastOffset(); }

    // From a place of the current key, the first place holding it: back over
    // the run and over previous pages whose last entry is the key.
    Place KeyStart(Place at, uint32_t firstPage) {
        Go(at.mPage);
        for (;;) {
            if (at.mOffset != 0) return at;
            if (Run()) {
                const uint32_t start = mPage.GetPageFile()->GetInventory().FindRunStart(at.mPage);
                if (start != 0 && start < at.mPage) {
                    at.mPage = start;
                    Go(start);
                }
            }
            if (at.mPage <= firstPage) return at;
            Go(at.mPage - 1);
            if (K() == 0 || Compare(Last()) != 0) {
                Go(at.mPage);
                return at;
            }
            at = {at.mPage - 1, LastOffset()};
        }
    }

    // From a place of the current key, the last place holding it: on over
    // the run and over next pages whose first entry is the key.
    Place KeyEnd(Place at, uint32_t lastPage) {
        Go(at.mPage);
        for (;;) {
            if (!Run() && at.mOffset != LastOffset()) return at;
            if (Run()) {
                const uint32_t end = mPage.GetPageFile()->GetInventory().FindRunEnd(at.mPage);
                if (end > at.mPage && end <= LastLimit(lastPage)) {
                    at.mPage = end;
                    Go(end);
                }
            }
            if (at.mPage >= lastPage) return at;
            Go(at.mPage + 1);
            if (K() == 0 || Compare(First()) != 0) {
                Go(at.mPage);
                return at;
            }
            at = {at.mPage + 1, 0};
        }
    }

    // List elements a .. b - 1 of this page (b cut at R), in list order or
    // from b - 1 down to a.
    void Take(uint32_t a, uint32_t b, KRN_ArraySet& out, bool backward = false) {
        b = std::min(b, R());
        if (a >= b) return;
        if (backward) {
            for (uint32_t j = b; j > a; --j) out.Append(mPage.GetRecIDAt(j - 1));
        } else {
            for (uint32_t j = a; j < b; ++j) out.Append(mPage.GetRecIDAt(j));
        }
    }
    void Take(uint32_t a, uint32_t b, KRN_BitSet& out) {
        b = std::min(b, R());
        for (uint32_t j = a; j < b; ++j) out.Add(mPage.GetRecIDAt(j));
    }

    // A copy of an entry's key, padded so that the field may read a whole
    // value of its own size from it.
    std::vector<uint8_t> KeyCopy(const uint8_t* entry) {
        const uint16_t n = mPage.GetKeyLength(entry);
        std::vector<uint8_t> key(std::max<uint32_t>(n, Field()->GetDataSize()), 0);
        std::memcpy(key.data(), entry, n);
        return key;
    }

private:
    uint32_t LastLimit(uint32_t lastPage) const { return std::min(lastPage, LogicalCount()); }

    KRN_CountedPage& mPage;
};

// The pages a range walk covers; false when the range is empty.
bool RangePages(const KRN_KeyPosition& from, const KRN_KeyPosition& to, uint32_t pages,
                uint32_t* p1, uint32_t* p2) {
    if (from.mKind == KRN_KeyPosition::kAfterLast || to.mKind == KRN_KeyPosition::kBeforeFirst)
        return false;
    *p1 = from.mKind == KRN_KeyPosition::kBeforeFirst ? 1 : from.mPage;
    *p2 = to.mKind == KRN_KeyPosition::kAfterLast ? pages : std::min(to.mPage, pages);
    return *p1 != 0 && *p1 <= *p2;
}

uint16_t FromOffset(const KRN_KeyPosition& from) {
    return from.mKind == KRN_KeyPosition::kAtPlace ? from.mPlace : 0;
}

}  // namespace

bool KRN_CountedPage::FindKey(uint32_t* recordCount, uint32_t* lowestRecID) {
    if (recordCount != nullptr) *recordCount = 0;
    if (lowestRecID != nullptr) *lowestRecID = 0;
    const KRN_KeyLocator& locator = Locator();
    if (locator.IsRangeEmpty() || locator.GetFirstPage() == 0) return false;
    Walk w(*this);
    LocateForSearch();
    Image();
    const bool found = IsRunPage() ? IsFound() : SearchPage();
    if (!found) return false;
    Place at{mLogicalPage, IsRunPage() ? uint16_t(0) : EntryOffset(mCurrent)};
    at = w.KeyStart(at, locator.GetFirstPage());
    const uint32_t lastPage = std::min(locator.GetLastPage(), w.LogicalCount());
    const uint32_t lowest = w.RecIDsBefore(at.mOffset);
    if (lowestRecID != nullptr && lowest < w.R()) *lowestRecID = GetRecIDAt(lowest);
    uint32_t total = 0;
    for (;;) {
        uint8_t* entry = w.At(at.mOffset);
        total += w.CountOf(entry);
        if (!w.Run() && entry != w.Last()) break;
        if (at.mPage >= lastPage) break;
        w.Go(at.mPage + 1);
        if (w.K() == 0 || w.Compare(w.First()) != 0) break;
        at = {at.mPage + 1, 0};
    }
    if (recordCount != nullptr) *recordCount = total;
    return true;
}

KRN_KeyPosition KRN_CountedPage::LowerBound(bool inclusive) {
    const KRN_KeyLocator& locator = Locator();
    Walk w(*this);
    const uint32_t pages = w.LogicalCount();
    uint32_t page;
    uint16_t offset = 0;
    bool found = false;
    if (locator.IsRangeEmpty()) {
        page = EmptyRangeLowerPage();
    } else {
        LocateForSearch();
        Image();
        const uint32_t cur = mLogicalPage;
        if (IsRunPage()) {
            found = IsFound();
            if (!found && w.Compare(w.First()) > 0) {
                // Above the run's key: the bound follows the run.
                page = GetPageFile()->GetInventory().FindRunEnd(cur) + 1;
            } else {
                page = cur;
            }
        } else {
            found = SearchPage();
            page = cur;
            offset = EntryOffset(mCurrent);
        }
        if (found) {
            Place at{page, offset};
            if (inclusive) {
                at = w.KeyStart(at, locator.GetFirstPage());
            } else {
                at = w.KeyEnd(at, locator.GetLastPage());
                // One entry on from the key's last entry.
                if (w.Run()) {
                    at = {GetPageFile()->GetInventory().FindRunEnd(at.mPage) + 1, 0};
                } else {
                    uint8_t* entry = w.At(at.mOffset);
                    NextEntry(entry);
                    at.mOffset = EntryOffset(entry);
                }
            }
            page = at.mPage;
            offset = at.mOffset;
        }
        if (page <= pages && page == mLogicalPage && !w.Run() && w.PastLast(offset)) {
            page = page + 1;
            offset = 0;
        }
    }
    if (page > pages) return KRN_KeyPosition(KRN_KeyPosition::kAfterLast);
    if (page == 1 && offset == 0 && !found) return KRN_KeyPosition(KRN_KeyPosition::kBeforeFirst);
    return KRN_KeyPosition(page, offset);
}

KRN_KeyPosition KRN_CountedPage::UpperBound(bool inclusive) {
    const KRN_KeyLocator& locator = Locator();
    Walk w(*this);
    const uint16_t pageEnd = uint16_t(PageSize() - mHeaderSize);
    if (locator.IsRangeEmpty()) {
        const uint32_t page = EmptyRangeUpperPage();
        if (page == 0) return KRN_KeyPosition(KRN_KeyPosition::kBeforeFirst);
        return KRN_KeyPosition(page, pageEnd);
    }
    // Whatever the caller left in it: a search inside a run must end on the
    // run's last page, or the range would lose the run's later RecIDs.
    SetRecID(kUpperBoundRecID);
    LocateForSearch();
    Image();
    bool found;
    Place at{mLogicalPage, 0};
    if (IsRunPage()) {
        found = IsFound();
    } else {
        found = SearchPage();
        at.mOffset = EntryOffset(mCurrent);
    }
    if (found && inclusive) {
        at = w.KeyEnd(at, locator.GetLastPage());
        return KRN_KeyPosition(at.mPage, at.mOffset);
    }
    if (found) at = w.KeyStart(at, locator.GetFirstPage());
    // One entry back; before the first entry the bound ends the page before.
    w.Go(at.mPage);
    if (!w.Run() && at.mOffset != 0 && w.K() != 0) {
        uint8_t* prev = PrevEntry(w.At(at.mOffset));
        if (prev != nullptr) return KRN_KeyPosition(at.mPage, EntryOffset(prev));
    }
    uint32_t page = at.mPage - 1;
    if (w.Run()) {
        // A run below the key ends the range with its last page (this one);
        // a run of the key or above it is left out whole.
        const uint32_t start = GetPageFile()->GetInventory().FindRunStart(at.mPage);
        if (w.Compare(w.First()) > 0)
            page = at.mPage;
        else
            page = (start != 0 ? start : at.mPage) - 1;
    }
    if (page == 0) return KRN_KeyPosition(KRN_KeyPosition::kBeforeFirst);
    return KRN_KeyPosition(page, pageEnd);
}

namespace {

// The list elements of pages p1 .. p2 between the two bounds, into an array
// or a bit set: whole pages in between, the first page from the bound's
// entry on, the last one up to its bound's entry (a run page whole).
template <class Set>
void TakeRange(Walk& w, uint32_t p1, uint32_t p2, const KRN_KeyPosition& from,
               const KRN_KeyPosition& to, Set& result) {
    const uint16_t fromOffset = FromOffset(from);
    if (p1 < p2) {
        w.Go(p1);
        w.Take(w.RecIDsBefore(fromOffset), w.R(), result);
        for (uint32_t p = p1 + 1; p < p2; ++p) {
            w.Go(p);
            w.Take(0, w.R(), result);
        }
    }
    w.Go(p2);
    if (w.K() == 0) return;
    const uint32_t k1 = p1 == p2 ? w.RecIDsBefore(fromOffset) : 0;
    uint32_t k2 = w.R();
    if (!w.Run()) {
        const uint16_t last = w.LastOffset();
        const uint16_t end =
            to.mKind == KRN_KeyPosition::kAfterLast ? last : std::min(to.mPlace, last);
        k2 = w.RecIDsBefore(end) + w.CountOf(w.At(end));
    }
    w.Take(k1, k2, result);
}

}  // namespace

KRN_ArraySet* KRN_CountedPage::FindRange(const KRN_KeyPosition& from, const KRN_KeyPosition& to) {
    Walk w(*this);
    uint32_t p1, p2;
    if (!RangePages(from, to, w.LogicalCount(), &p1, &p2)) return new KRN_ArraySet(0);
    const uint64_t room = uint64_t((PageSize() - mHeaderSize) / kCountedRecIDSize) * (p2 - p1 + 1);
    const uint64_t reserve = std::min<uint64_t>(room, GetIndex()->GetTableLiveCount());
    auto result = std::make_unique<KRN_ArraySet>(uint32_t(reserve));
    TakeRange(w, p1, p2, from, to, *result);
    return result.release();
}

KRN_BitSet* KRN_CountedPage::FindRangeBits(const KRN_KeyPosition& from, const KRN_KeyPosition& to,
                                           uint32_t bitCount) {
    Walk w(*this);
    auto result = std::make_unique<KRN_BitSet>(bitCount);
    uint32_t p1, p2;
    if (!RangePages(from, to, w.LogicalCount(), &p1, &p2)) return result.release();
    TakeRange(w, p1, p2, from, to, *result);
    return result.release();
}

KRN_ArraySet* KRN_CountedPage::FindBySet(const KRN_ArraySet& sorted, const KRN_KeyPosition& from,
                                         const KRN_KeyPosition& to) {
    Walk w(*this);
    uint32_t p1, p2;
    if (sorted.GetCount() == 0 || !RangePages(from, to, w.LogicalCount(), &p1, &p2))
        return new KRN_ArraySet(0);
    const uint64_t room = uint64_t((PageSize() - mHeaderSize) / kCountedRecIDSize) * (p2 - p1 + 1);
    const uint64_t reserve = std::min<uint64_t>(room, GetIndex()->GetTableLiveCount());
    auto result = std::make_unique<KRN_ArraySet>(uint32_t(reserve));

    // The values in the page's own key order.
    KRN_KeySource* field = w.Field();
    const uint32_t n = sorted.GetCount();
    const KRN_SetSearchKeys values(sorted, field, field->GetDataSize());

    // Merge walk: a key below the value moves the key on, a value below the
    // key moves the value on, and an equal pair takes the key's records (the
    // value stays for the key's continuation on the next page).
    uint32_t vi = 0;
    const uint16_t fromOffset = FromOffset(from);
    for (uint32_t p = p1; p <= p2 && vi < n; ++p) {
        w.Go(p);
        const uint16_t k = w.K();
        if (k == 0) continue;
        const uint16_t start = p == p1 ? fromOffset : 0;
        uint16_t end = w.LastOffset();
        if (p == p2 && to.mKind == KRN_KeyPosition::kAtPlace) end = std::min(to.mPlace, end);
        uint8_t* entry = w.First();
        uint32_t before = 0;
        for (uint16_t i = 0; i < k && vi < n; ++i) {
            const uint16_t offset = EntryOffset(entry);
            if (offset > end) break;
            const uint32_t count = w.CountOf(entry);
            if (offset >= start) {
                int32_t c = 0;
                while (vi < n && (c = field->CompareValues(values.Get(vi), entry)) < 0) ++vi;
                if (vi < n && c == 0) w.Take(before, before + count, *result);
            }
            before += count;
            if (!NextEntry(entry)) break;
        }
    }
    return result.release();
}

KRN_ArraySet* KRN_CountedPage::FirstRecords(uint32_t count) {
    Walk w(*this);
    const uint32_t pages = w.LogicalCount();
    const uint64_t room = uint64_t((PageSize() - mHeaderSize) / kCountedRecIDSize) * pages;
    auto result = std::make_unique<KRN_ArraySet>(uint32_t(std::min<uint64_t>(count, room)));
    for (uint32_t p = 1; p <= pages && count > 0; ++p) {
        w.Go(p);
        const uint32_t take = std::min(count, w.R());
        w.Take(0, take, *result);
        count -= take;
    }
    return result.release();
}

KRN_ArraySet* KRN_CountedPage::LastRecords(uint32_t count) {
    Walk w(*this);
    const uint32_t pages = w.LogicalCount();
    const uint64_t room = uint64_t((PageSize() - mHeaderSize) / kCountedRecIDSize) * pages;
    auto result = std::make_unique<KRN_ArraySet>(uint32_t(std::min<uint64_t>(count, room)));
    for (uint32_t p = pages; p >= 1 && count > 0; --p) {
        w.Go(p);
        const uint32_t r = w.R();
        const uint32_t take = std::min(count, r);
        w.Take(r - take, r, *result, true);
        count -= take;
    }
    return result.release();
}

uint32_t KRN_CountedPage::FirstRecID() {
    Walk w(*this);
    if (w.LogicalCount() == 0) return 0;
    w.Go(1);
    return w.R() == 0 ? 0 : GetRecIDAt(0);
}

uint32_t KRN_CountedPage::LastRecID() {
    Walk w(*this);
    const uint32_t pages = w.LogicalCount();
    if (pages == 0) return 0;
    w.Go(pages);
    const uint32_t r = w.R();
    return r == 0 ? 0 : GetRecIDAt(r - 1);
}

uint32_t KRN_CountedPage::WriteRanks(KRN_SM* sortMap, uint32_t firstRank) {
    Walk w(*this);
    const uint32_t pages = w.LogicalCount();
    KRN_KeySource* field = w.Field();
    uint32_t rank = firstRank - 1;
    std::vector<uint8_t> previousKey;  // the last key of the last page with entries
    std::vector<std::pair<uint32_t, uint32_t>> ranks;
    for (uint32_t p = 1; p <= pages; ++p) {
        w.Go(p);
        const uint16_t k = w.K();
        if (k == 0) continue;
        ranks.clear();
        uint8_t* entry = w.First();
        uint32_t before = 0;
        for (uint16_t i = 0; i < k; ++i) {
            // A key continued from the page before keeps its rank.
            const bool continued = i == 0 && !previousKey.empty() &&
                                   field->CompareValues(previousKey.data(), entry) == 0;
            if (!continued) ++rank;
            const uint32_t end = std::min(before + w.CountOf(entry), w.R());
            for (uint32_t j = before; j < end; ++j) ranks.emplace_back(GetRecIDAt(j), rank);
            before = end;
            if (i + 1 == k) {
                previousKey = w.KeyCopy(entry);
            } else if (!NextEntry(entry)) {
                break;
            }
        }
        // The map's writes may move or write out cache blocks: the page's
        // pointers are not used across them.
        for (const auto& [recID, r] : ranks) sortMap->Put(recID, r);
    }
    return rank;
}

bool KRN_CountedPage::ListU32Pairs(std::vector<std::pair<uint32_t, uint32_t>>& out) {
    Walk w(*this);
    const uint32_t pages = w.LogicalCount();
    for (uint32_t p = 1; p <= pages; ++p) {
        w.Go(p);
        const uint16_t k = w.K();
        uint8_t* entry = w.First();
        uint32_t before = 0;
        for (uint16_t i = 0; i < k; ++i) {
            const uint32_t end = std::min(before + w.CountOf(entry), w.R());
            const uint32_t key = KRN_LoadU32(entry, false);
            for (uint32_t j = before; j < end; ++j) out.emplace_back(key, GetRecIDAt(j));
            before = end;
            if (!NextEntry(entry)) break;
        }
    }
    return true;
}

void KRN_CountedPage::WriteRankPairs(KRN_SM* source, KRN_SM* target) {
    Walk w(*this);
    const uint32_t pages = w.LogicalCount();
    // (key as a number, RecIDs of the key on the page)
    std::vector<std::pair<uint32_t, std::vector<uint32_t>>> groups;
    for (uint32_t p = 1; p <= pages; ++p) {
        w.Go(p);
        const uint16_t k = w.K();
        groups.clear();
        uint8_t* entry = w.First();
        uint32_t before = 0;
        for (uint16_t i = 0; i < k; ++i) {
            const uint32_t end = std::min(before + w.CountOf(entry), w.R());
            std::vector<uint32_t> recIDs;
            for (uint32_t j = before; j < end; ++j) recIDs.push_back(GetRecIDAt(j));
            groups.emplace_back(KRN_LoadU32(entry, false), std::move(recIDs));
            before = end;
            if (!NextEntry(entry)) break;
        }
        for (const auto& [key, recIDs] : groups) {
            const uint32_t value = source->Get(key);
            for (uint32_t recID : recIDs) target->Put(recID, value);
        }
    }
}
