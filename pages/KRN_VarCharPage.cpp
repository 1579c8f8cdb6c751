// KRN_VarCharPage family: the record search over first RecIDs, page
// insertion and removal, and the 16-bit page layout's record operations,
// splits, merges and byte-order conversion.
//
// Relies on the value file for the page reference entries and the inventory.
// Must never write outside the page image for a count or offset read from
// disk, and never change a page before finding it damaged.
#include "pages/KRN_VarCharPage.h"

#include <algorithm>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "kernel/KRN_ByteCoding.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_String.h"
#include "pages/KRN_RecordSource.h"
#include "pages/KRN_VarCharFile.h"

namespace {

[[noreturn]] void Corrupt(const char* where) {
    KRN_RaiseCorruption(kErrCorruptedVarChar, where);
}

// A record write walks every later offset of its page twice (the check,
// then the shift), and a page of many short values holds hundreds of them.
// Offsets i .. c lie below one another (offset j at P - 4 - 2j), so the
// walks run over the plain array from offset c up, lowest address first,
// eight offsets at a time; host order while pinned.

// True when the n offsets from p upwards never rise (offsets j .. j+n-1
// read from the top never fall).
bool OffsetsNeverRise(const uint8_t* p, uint32_t n) {
    uint32_t k = 1;
#if defined(__SSE2__)
    // Saturating differences: upper - lower is nonzero only where the
    // upper offset is the larger.
    __m128i rises = _mm_setzero_si128();
    for (; k + 8 <= n; k += 8) {
        const __m128i lower = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * (k - 1)));
        const __m128i upper = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * k));
        rises = _mm_or_si128(rises, _mm_subs_epu16(upper, lower));
    }
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(rises, _mm_setzero_si128())) != 0xFFFF) return false;
#endif
    for (; k < n; ++k) {
        uint16_t lower, upper;
        std::memcpy(&lower, p + 2 * (k - 1), 2);
        std::memcpy(&upper, p + 2 * k, 2);
        if (upper > lower) return false;
    }
    return true;
}

// Adds delta (mod 2^16; a shrink passes its negative) to the n offsets
// from p upwards.
void ShiftOffsets(uint8_t* p, uint32_t n, uint16_t delta) {
    uint32_t k = 0;
#if defined(__SSE2__)
    const __m128i add = _mm_set1_epi16(int16_t(delta));
    for (; k + 8 <= n; k += 8) {
        __m128i* at = reinterpret_cast<__m128i*>(p + 2 * k);
        _mm_storeu_si128(at, _mm_add_epi16(_mm_loadu_si128(at), add));
    }
#endif
    for (; k < n; ++k) {
        uint16_t o;
        std::memcpy(&o, p + 2 * k, 2);
        o = uint16_t(o + delta);
        std::memcpy(p + 2 * k, &o, 2);
    }
}

}  // namespace

// --- KRN_VarCharPage ------------------------------------------------------------

KRN_VarCharPage* KRN_VarCharPage::Make(KRN_VarCharFile* file, uint16_t kind) {
    if (kind != kVarCharPageKind) return nullptr;
    return new KRN_VarCharPage_2(file);
}

uint32_t KRN_VarCharPage::PageSizeForLength(uint32_t maxLength) {
    const uint64_t need = uint64_t(maxLength) * 2 + kVarCharPageOverhead;
    const uint64_t size = (need + kVarCharPageUnit - 1) / kVarCharPageUnit * kVarCharPageUnit;
    return uint32_t(std::max<uint64_t>(size, kVarCharMinPageSize));
}

KRN_VarCharPage::KRN_VarCharPage(KRN_VarCharFile* file)
    : KRN_PhysicalPage(file, 0), mVarCharFile(file) {}

KRN_VarCharPage::~KRN_VarCharPage() = default;

uint32_t KRN_VarCharPage::PageSize() const {
    return mVarCharFile->GetPageSize();
}

bool KRN_VarCharPage::SetPage(uint32_t logicalPage) {
    if (logicalPage == mLogicalPage && mPageNumber != 0) return false;
    if (logicalPage == 0) {
        Release();
        return true;
    }
    const uint32_t physical = mVarCharFile->GetInventory().GetPhysicalPage(logicalPage);
    KRN_PhysicalPage::SetPage(physical);
    mLogicalPage = logicalPage;
    mFirstRecID = mVarCharFile->GetPageFirstRecID(physical);
    return true;
}

void KRN_VarCharPage::SeekRecord(uint32_t r) {
    if (mLogicalPage != 0 && mPageNumber != 0 && r >= mFirstRecID &&
        r - mFirstRecID < GetItemCount())
        return;
    KRN_VarCharFile& file = *mVarCharFile;
    KRN_InventoryPage& inventory = file.GetInventory();
    uint32_t lo = 1;
    uint32_t hi = file.GetLogicalPageCount();
    uint32_t loRec = 1;
    KRN_RecordSource* table = file.GetTable();
    uint32_t hiRec = table ? table->GetPhysicalCount() : 0;
    if (mLogicalPage != 0 && mPageNumber != 0 && mLogicalPage <= hi) {
        if (mFirstRecID <= r) {
            lo = mLogicalPage;
            loRec = mFirstRecID;
        } else if (mLogicalPage > 1) {
            hi = mLogicalPage - 1;
            hiRec = mFirstRecID;
        }
    }
    if (hi > lo && hiRec <= loRec)
        hiRec = file.GetPageFirstRecID(inventory.GetPhysicalPage(hi)) + 1;
    // Interpolation over the first RecIDs, guarded by bisection: a probe
    // whose guess did not halve the range is followed by one at the
    // middle, so unevenly filled pages cost at most twice the probes of a
    // binary search (interpolation alone fell to about one page per probe
    // there). The guess stays inside lo + 1 .. hi, so the range shrinks with
    // every probe whatever the entries say; with entries that grow with the
    // page number the page found is the one holding r, as before.
    bool bisect = false;
    while (lo < hi) {
        const uint32_t width = hi - lo;
        uint32_t g;
        if (bisect) {
            g = lo + (width + 1) / 2;
        } else {
            const uint32_t step = hiRec > loRec ? (hiRec - loRec) / width : 0;
            const int64_t quotient =
                step && r > loRec ? int64_t((double(r) - double(loRec)) / double(step)) : 0;
            int64_t guess = int64_t(lo) + quotient;
            if (guess > int64_t(hi)) guess = hi;
            if (guess <= int64_t(lo)) guess = int64_t(lo) + 1;
            g = uint32_t(guess);
        }
        const uint32_t f = file.GetPageFirstRecID(inventory.GetPhysicalPage(g));
        if (f == r) {
            lo = g;
            break;
        }
        if (r < f) {
            hi = g - 1;
            hiRec = f;
        } else {
            lo = g;
            loRec = f;
        }
        bisect = !bisect && (hi - lo) > width / 2;
    }
    Select(lo);
}

void KRN_VarCharPage::InsertNewPage(uint32_t position, uint32_t firstRecID) {
    Release();
    // The inventory grows while it still has an entry to spare, before the
    // page is appended: the file never shows more data pages than the
    // inventory on disk can name, whatever part of the growth reached it.
    KRN_InventoryPage& inventory = mVarCharFile->GetInventory();
    if (mVarCharFile->GetLogicalPageCount() + 1 >= inventory.GetCapacity()) inventory.Grow();
    NewPage();
    mVarCharFile->NoteGrowth(mPageNumber, GetBlock());
    // The zeroed page is marked dirty at once: the file covers it before the
    // inventory may move pages to its end.
    WriteBack();
    mVarCharFile->NoteInventoryChange(position);
    mVarCharFile->GetInventory().Insert(position, mPageNumber);
    mLogicalPage = position;
    mFirstRecID = firstRecID;
    mVarCharFile->SetPageFirstRecID(mPageNumber, firstRecID);
}

void KRN_VarCharPage::DeletePage(uint32_t logicalPage) {
    KRN_VarCharFile& file = *mVarCharFile;
    KRN_InventoryPage& inventory = file.GetInventory();
    const uint32_t p = inventory.GetPhysicalPage(logicalPage);
    const uint32_t last = file.GetPageCount();
    Release();
    // Each step reaches the disk before the next, so that a stop leaves at
    // most one page no entry names: the place the page left (the next open
    // fills it from the last page) or the last page (dropped).
    file.NoteInventoryChange(logicalPage - 1);
    file.SetPageCount(last - 1);
    inventory.Delete(logicalPage, false);
    file.SetPageCount(last);
    file.WriteMoveThrough();
    file.MoveLastPageInto(p);
    file.GiveBackInventoryPage();
}

uint32_t KRN_VarCharPage::DropTail(uint32_t n) {
    const uint32_t count = GetItemCount();
    if (n >= count) {
        const uint32_t lp = mLogicalPage;
        DeletePage(lp);
        if (lp > 1) Select(lp - 1);
        return n - count;
    }
    SetItemCount(uint16_t(count - n));
    WriteBack();
    return 0;
}

uint32_t KRN_VarCharPage::AppendPages(uint32_t n, uint32_t& next) {
    const uint32_t most = GetMaxItemCount();
    while (n > 0) {
        InsertNewPage(mLogicalPage + 1, next);
        const uint32_t m = std::min(n, most);
        SetItemCount(uint16_t(m));
        WriteBack();
        n -= m;
        next += m;
    }
    return 0;
}

// --- KRN_VarCharPage_T ------------------------------------------------------------

template <typename CountT, typename OffsetT>
void KRN_VarCharPage_T<CountT, OffsetT>::Release() {
    KRN_PhysicalPage::Release();
    mLogicalPage = 0;
    mFirstRecID = 0;
    mCountPtr = nullptr;
    mOffsetPtr = nullptr;
}

template <typename CountT, typename OffsetT>
void KRN_VarCharPage_T<CountT, OffsetT>::SetData(uint8_t* data) {
    KRN_PhysicalPage::SetData(data);
    const uint32_t size = PageSize();
    mCountPtr = data ? reinterpret_cast<CountT*>(data + size - sizeof(CountT)) : nullptr;
    mOffsetPtr =
        data ? reinterpret_cast<OffsetT*>(data + size - sizeof(CountT) - sizeof(OffsetT)) : nullptr;
}

template <typename CountT, typename OffsetT>
uint8_t* KRN_VarCharPage_T<CountT, OffsetT>::Image() {
    uint8_t* d = Access();
    if (!d) KRN_Throw(kErrAssertionNull);
    return d;
}

// While pinned the image is in host order: no swap here.
template <typename CountT, typename OffsetT>
uint32_t KRN_VarCharPage_T<CountT, OffsetT>::Count(const uint8_t* d) const {
    return KRN_LoadU16(d + PageSize() - kVarCharCountBack, false);
}

template <typename CountT, typename OffsetT>
uint32_t KRN_VarCharPage_T<CountT, OffsetT>::Offset(const uint8_t* d, uint32_t i) const {
    return KRN_LoadU16(d + PageSize() - kVarCharOffsetBack - 2 * i, false);
}

template <typename CountT, typename OffsetT>
void KRN_VarCharPage_T<CountT, OffsetT>::PutCount(uint8_t* d, uint32_t count) const {
    KRN_StoreU16(d + PageSize() - kVarCharCountBack, uint16_t(count), false);
}

template <typename CountT, typename OffsetT>
void KRN_VarCharPage_T<CountT, OffsetT>::PutOffset(uint8_t* d, uint32_t i, uint32_t value) const {
    KRN_StoreU16(d + PageSize() - kVarCharOffsetBack - 2 * i, uint16_t(value), false);
}

template <typename CountT, typename OffsetT>
int32_t KRN_VarCharPage_T<CountT, OffsetT>::FreeRoom(const uint8_t* d) const {
    const uint32_t c = Count(d);
    if (c > GetMaxItemCount()) return -1;
    return int32_t(PageSize()) - int32_t(2 * (c + 1) + Offset(d, c) + 2);
}

template <typename CountT, typename OffsetT>
void KRN_VarCharPage_T<CountT, OffsetT>::CheckWhole(const uint8_t* d) const {
    const uint32_t c = Count(d);
    if (c > GetMaxItemCount()) Corrupt("VarChar page count beyond the page");
    uint32_t previous = Offset(d, 0);
    for (uint32_t i = 1; i <= c; ++i) {
        const uint32_t o = Offset(d, i);
        if (o < previous) Corrupt("VarChar page offsets decrease");
        previous = o;
    }
    if (FreeRoom(d) < 0) Corrupt("VarChar page values reach the offset table");
}

template <typename CountT, typename OffsetT>
uint16_t KRN_VarCharPage_T<CountT, OffsetT>::GetItemCount() {
    return uint16_t(Count(Image()));
}

template <typename CountT, typename OffsetT>
void KRN_VarCharPage_T<CountT, OffsetT>::SetItemCount(uint16_t count) {
    PutCount(Image(), count);
}

template <typename CountT, typename OffsetT>
uint32_t KRN_VarCharPage_T<CountT, OffsetT>::GetMaxItemCount() const {
    return (PageSize() - kVarCharOffsetBack) / 2;
}

template <typename CountT, typename OffsetT>
uint16_t KRN_VarCharPage_T<CountT, OffsetT>::GetRecord(uint32_t r, uint16_t& length) {
    const uint8_t* d = Image();
    const uint32_t size = PageSize();
    const uint32_t c = Count(d);
    if (r < mFirstRecID || r - mFirstRecID >= c || c > GetMaxItemCount())
        Corrupt("VarChar record outside its page");
    const uint32_t i = r - mFirstRecID;
    const uint32_t a = Offset(d, i);
    const uint32_t b = Offset(d, i + 1);
    if (a >= size || a > b || b >= size) Corrupt("VarChar record offsets");
    length = uint16_t(b - a);
    return uint16_t(a);
}

template <typename CountT, typename OffsetT>
uint16_t KRN_VarCharPage_T<CountT, OffsetT>::ResizeRecord(uint32_t r, uint16_t length,
                                                          const void* value) {
    const uint32_t size = PageSize();
    const uint32_t len = length;
    // A value that no page holds on its own would split for ever.
    if (len + kVarCharPageOverhead > size) Corrupt("VarChar value longer than a page holds");
    for (;;) {
        uint8_t* d = Image();
        const uint32_t c = Count(d);
        if (c == 0) {
            if (r != mFirstRecID) Corrupt("VarChar record outside its page");
            mVarCharFile->NoteGrowth(mPageNumber, GetBlock());
            d = Image();
            PutCount(d, 1);
            PutOffset(d, 0, 0);
            PutOffset(d, 1, len);
            return 0;
        }
        if (c > GetMaxItemCount()) Corrupt("VarChar page count beyond the page");
        if (r < mFirstRecID || r - mFirstRecID > c) Corrupt("VarChar record outside its page");
        const uint32_t i = r - mFirstRecID;
        const uint32_t end = Offset(d, c);
        const int32_t free = FreeRoom(d);
        const uint32_t cur = Offset(d, i);
        if (free < 0 || cur >= size || cur > end) Corrupt("VarChar record offsets");
        if (i == c) {
            if (int32_t(len) + 4 > free) {
                InsertNewPage(mLogicalPage + 1, r);
                continue;
            }
            mVarCharFile->NoteGrowth(mPageNumber, GetBlock());
            d = Image();
            PutOffset(d, c + 1, cur + len);
            PutCount(d, c + 1);
            return uint16_t(cur);
        }
        const uint32_t next = Offset(d, i + 1);
        if (cur > next || next >= size || next > end) Corrupt("VarChar record offsets");
        // The offsets that move must lie between the record and the end:
        // they never fall from offset i + 1 (next) up to offset c (end).
        uint8_t* moving = d + size - kVarCharOffsetBack - 2 * c;
        if (!OffsetsNeverRise(moving, c - i)) Corrupt("VarChar page offsets decrease");
        const int32_t delta = int32_t(len) - int32_t(next - cur);
        if (delta == 0) return uint16_t(cur);
        if (delta > 0) {
            if (delta > free) {
                if (c < 2) Corrupt("VarChar value longer than a page holds");
                SplitPage(r);
                continue;
            }
            std::memmove(d + next + delta, d + next, end - next);
            ShiftOffsets(moving, c - i, uint16_t(delta));
            return uint16_t(cur);
        }
        const uint32_t shrink = uint32_t(-delta);
        std::memmove(d + next - shrink, d + next, end - next);
        std::memset(d + end - shrink, 0, shrink);
        ShiftOffsets(moving, c - i, uint16_t(0x10000u - shrink));
        if (value && len > 0) std::memcpy(d + cur, value, len);
        WriteBack();
        return uint16_t(cur + MergeWithPrevious());
    }
}

template <typename CountT, typename OffsetT>
void KRN_VarCharPage_T<CountT, OffsetT>::SplitPage(uint32_t r) {
    const uint32_t size = PageSize();
    uint8_t* d = Image();
    CheckWhole(d);
    const uint32_t c = Count(d);
    if (c < 2) Corrupt("VarChar page too small to split");
    const uint32_t half = (size - kVarCharPageOverhead) / 2;
    auto bytes = [&](uint32_t i) { return 2 * i + Offset(d, i); };
    uint32_t s = std::max<uint32_t>(1, c / 2);
    if (bytes(s) <= half) {
        while (s + 1 <= c - 1 && bytes(s + 1) <= half) ++s;
    } else {
        while (s > 1 && bytes(s) > half) --s;
    }
    const uint32_t end = Offset(d, c);
    const uint32_t from = Offset(d, s);
    const uint32_t moved = c - s;
    std::vector<uint8_t> image(size, 0);
    std::memcpy(image.data(), d + from, end - from);
    KRN_StoreU16(image.data() + size - kVarCharCountBack, uint16_t(moved), false);
    for (uint32_t j = 0; j <= moved; ++j)
        KRN_StoreU16(image.data() + size - kVarCharOffsetBack - 2 * j,
                     uint16_t(Offset(d, s + j) - from), false);
    const uint32_t oldFirst = mFirstRecID;
    const uint32_t oldPage = mLogicalPage;
    // The new page, its reference entry and the inventory naming it reach
    // the disk before the page loses the records (written through, or the
    // emptied page waits for them): a stop in between leaves both pages
    // holding them, which the next open cuts back.
    InsertNewPage(oldPage + 1, oldFirst + s);
    std::memcpy(Image(), image.data(), size);
    WriteBack();
    try {
        Select(oldPage);
        mVarCharFile->BeforeSplitEmpties();
    } catch (...) {
        // The records stay where they were: the new page goes again.
        try {
            DeletePage(oldPage + 1);
        } catch (...) {
        }
        Select(oldPage);
        throw;
    }
    Select(oldPage);
    d = Image();
    std::memset(d + from, 0, end - from);
    for (uint32_t j = s + 1; j <= c; ++j) PutOffset(d, j, 0);
    PutCount(d, s);
    WriteBack();
    if (r >= oldFirst + s) Select(oldPage + 1);
}

template <typename CountT, typename OffsetT>
uint16_t KRN_VarCharPage_T<CountT, OffsetT>::MergeWithPrevious() {
    if (mLogicalPage <= 1) return 0;
    const double threshold = kVarCharMergeFreeShare * PageSize();
    if (FreeRoom(Image()) < threshold) return 0;
    const uint32_t current = mLogicalPage;
    Select(current - 1);
    const bool previousEmpty = FreeRoom(Image()) >= threshold;
    Select(current);
    if (!previousEmpty) return 0;
    const uint8_t* d = Image();
    CheckWhole(d);
    const uint32_t c = Count(d);
    const uint32_t end = Offset(d, c);
    std::vector<uint8_t> values(d, d + end);
    std::vector<uint32_t> offsets(c + 1);
    for (uint32_t j = 0; j <= c; ++j) offsets[j] = Offset(d, j);
    // The previous page is checked before the current one goes, and holds
    // its records on disk before it does: a stop in between leaves both
    // holding them, which the next open cuts back.
    Select(current - 1);
    mVarCharFile->NoteGrowth(mPageNumber, GetBlock());
    uint8_t* p = Image();
    CheckWhole(p);
    const uint32_t pc = Count(p);
    const uint32_t e = Offset(p, pc);
    if (!values.empty()) std::memcpy(p + e, values.data(), values.size());
    for (uint32_t j = 1; j <= c; ++j) PutOffset(p, pc + j, offsets[j] + e);
    PutCount(p, pc + c);
    WriteBack();
    try {
        mVarCharFile->WriteMoveThrough();
    } catch (...) {
        PutCount(Image(), pc);
        WriteBack();
        throw;
    }
    DeletePage(current);
    Select(current - 1);
    return uint16_t(e);
}

template <typename CountT, typename OffsetT>
uint32_t KRN_VarCharPage_T<CountT, OffsetT>::AddEmptyItems(uint32_t n) {
    uint8_t* d = Image();
    CheckWhole(d);
    if (n > 0 && FreeRoom(d) >= 2) {
        mVarCharFile->NoteGrowth(mPageNumber, GetBlock());
        d = Image();
    }
    uint32_t c = Count(d);
    const uint32_t end = Offset(d, c);
    int32_t free = FreeRoom(d);
    while (n > 0 && free >= 2) {
        ++c;
        PutOffset(d, c, end);
        free -= 2;
        --n;
    }
    PutCount(d, c);
    WriteBack();
    return n;
}

template <typename CountT, typename OffsetT>
bool KRN_VarCharPage_T<CountT, OffsetT>::Diagnose(KRN_String& report, bool verbose,
                                                  KRN_RecordSource* table) {
    const uint8_t* d = Image();
    const uint32_t c = Count(d);
    const uint32_t most = GetMaxItemCount();
    bool ok = true;
    if (c > most) {
        ok = false;
        if (verbose) {
            report.Append("(!) ItemCount =");
            report.AppendULong(c);
            report.Append(" is bigger of max possible value =");
            report.AppendULong(most);
            report.Append('\n');
        }
    }
    const int64_t limit = int64_t(PageSize()) - kVarCharOffsetBack - 2 * int64_t(c);
    // The offsets are read only as far as the page holds them.
    const uint32_t n = std::min(c, most);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t recID = mFirstRecID + i;
        const uint32_t a = Offset(d, i);
        const uint32_t b = Offset(d, i + 1);
        if (int64_t(a) > limit) {
            ok = false;
            if (verbose) {
                report.Append("(!) Offset of record ");
                report.AppendULong(recID);
                report.Append(" is wrong. It is = ");
                report.AppendULong(a);
                report.Append(" but can be maximum = ");
                report.AppendULong(uint32_t(std::max<int64_t>(limit, 0)));
                report.Append('\n');
            }
        }
        if (b < a) {
            ok = false;
            if (verbose) {
                report.Append("Next offset must be >=, but it is less. For RecID = ");
                report.AppendULong(recID);
                report.Append('\n');
            }
        } else if (b != a && table && !table->IsLive(recID)) {
            ok = false;
            if (verbose) {
                report.Append("(!) Length of deleted ");
                report.AppendULong(recID);
                report.Append(" record is NOT zero\n");
            }
        }
        // The table may have moved the block.
        d = Image();
    }
    // Value 0 starts the page and the last value ends before the offsets:
    // otherwise every length read from the page would be wrong.
    if (c <= most && Offset(d, 0) != 0) {
        ok = false;
        if (verbose) report.Append("(!) First offset is not zero\n");
    }
    if (c <= most && int64_t(Offset(d, c)) > limit) {
        ok = false;
        if (verbose) {
            report.Append("(!) Values end at ");
            report.AppendULong(Offset(d, c));
            report.Append(" but can end at most at ");
            report.AppendULong(uint32_t(std::max<int64_t>(limit, 0)));
            report.Append('\n');
        }
    }
    return ok;
}

template <typename CountT, typename OffsetT>
void KRN_VarCharPage_T<CountT, OffsetT>::SwapImage(bool countFirst) {
    uint8_t* d = GetData();
    if (!d) return;
    const uint32_t size = PageSize();
    uint8_t* countAt = d + size - kVarCharCountBack;
    if (countFirst) KRN_StoreU16(countAt, KRN_LoadU16(countAt, true), false);
    // The same number of offsets both ways, bounded by the page.
    const uint32_t n = std::min(uint32_t(KRN_LoadU16(countAt, false)), GetMaxItemCount());
    for (uint32_t i = 0; i <= n; ++i) {
        uint8_t* at = d + size - kVarCharOffsetBack - 2 * i;
        KRN_StoreU16(at, KRN_LoadU16(at, true), false);
    }
    if (!countFirst) KRN_StoreU16(countAt, KRN_LoadU16(countAt, true), false);
}

template class KRN_VarCharPage_T<uint16_t, uint16_t>;

// --- KRN_VarCharPage_2 --------------------------------------------------------------

KRN_VarCharPage_2::~KRN_VarCharPage_2() {
    // The image goes back to file order while this object can still turn it.
    try {
        Unpin();
    } catch (...) {
    }
}

void KRN_VarCharPage_2::ToHostOrder() {
    if (!mSwapEnabled) return;
    if (!IsHostOrder()) SwapImage(true);
    KRN_PhysicalPage::ToHostOrder();
}

void KRN_VarCharPage_2::ToFileOrder() {
    if (IsHostOrder() && mSwapEnabled) SwapImage(false);
    KRN_PhysicalPage::ToFileOrder();
}
