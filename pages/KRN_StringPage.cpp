// KRN_StringPage: the entry layout of variable-size string keys under the
// counted page's operations, the scan search with its hint, and the two
// layout words kept right by every change of the entries.
#include "pages/KRN_StringPage.h"

#include <algorithm>
#include <cstring>

#include "kernel/KRN_ByteCoding.h"
#include "kernel/KRN_Exception.h"
#include "pages/KRN_KeySource.h"

KRN_StringPage::KRN_StringPage(KRN_SecondaryIndex* index)
    : KRN_CountedPage(index, kStringHeaderSize) {
    mFixedEntries = false;
}

KRN_StringPage::~KRN_StringPage() {
    // Back to file order with this kind's header words while they are still
    // reachable; the counted page's destructor would swap only two of them.
    try {
        Release();
    } catch (...) {
    }
}

void KRN_StringPage::SetData(uint8_t* data) {
    KRN_CountedPage::SetData(data);
    mStringHeader = data;
}

void KRN_StringPage::MoveData(uint8_t* data) {
    KRN_CountedPage::MoveData(data);
    mStringHeader = data;
}

uint16_t KRN_StringPage::GetInsertSize() {
    // The counted page's answer for a present key (none for a unique index,
    // which refuses it before any room is made).
    if (IsRunPage() || mFound) return KRN_CountedPage::GetInsertSize();
    return uint16_t(Field()->GetKeyLength(nullptr) + kCountedCountSize + kCountedRecIDSize);
}

bool KRN_StringPage::SearchPage() {
    Image();
    if (IsRunPage()) return true;
    uint8_t* const first = mFirstEntry;
    uint8_t* end = EntriesEnd();
    uint8_t* hint = mCurrent != nullptr && mCurrent >= first && mCurrent < end ? mCurrent : nullptr;
    mCurrent = first;
    if (GetEntryCount() == 0) {
        mFound = 0;
        return false;
    }
    if (hint != nullptr) {
        const int32_t c = CompareEntry(hint);
        if (c > 0) {
            mCurrent = hint;
            NextEntry(mCurrent);
        } else if (c == 0) {
            mCurrent = hint;
            mFound = 1;
            return true;
        } else {
            end = hint;
        }
    }
    while (mCurrent < end) {
        const int32_t c = CompareEntry(mCurrent);
        if (c <= 0) {
            mFound = c == 0 ? 1 : 0;
            return mFound != 0;
        }
        if (!NextEntry(mCurrent)) break;
    }
    mFound = 0;
    mCurrent = end;
    return false;
}

void KRN_StringPage::SwapHeader() {
    for (uint16_t at = 0; at < kStringHeaderSize; at += 2)
        KRN_StoreU16(mStringHeader + at, KRN_LoadU16(mStringHeader + at, true), false);
}

bool KRN_StringPage::BeforeOrderChange() {
    return true;
}

void KRN_StringPage::OpenEntry() {
    const uint16_t size = uint16_t(Field()->GetKeyLength(nullptr) + kCountedCountSize);
    const uint16_t offset = EntryOffset(mCurrent);
    const uint16_t entries = GetEntriesSize();
    uint16_t last = GetLastEntryOffset();
    if (offset < entries) {
        std::memmove(mCurrent + size, mCurrent, size_t(entries - offset));
        last = uint16_t(last + size);
    } else {
        last = offset;
    }
    SetEntriesLayout(uint16_t(entries + size), last, nullptr);
}

void KRN_StringPage::RemoveEntry() {
    const uint16_t m = uint16_t(mCurrent[0] + kStringEntryOverhead);
    const uint16_t offset = EntryOffset(mCurrent);
    const uint16_t entries = GetEntriesSize();
    // The entry was found by a search: one that does not fit the entries
    // area is a damaged page.
    if (offset >= entries || m > entries - offset)
        KRN_RaiseCorruption(kErrSXCorrupted, "string page entry past its entries");
    uint16_t last = GetLastEntryOffset();
    if (offset == last) {
        uint8_t* prev = PrevEntry(mCurrent);
        last = prev != nullptr ? EntryOffset(prev) : 0;
    } else {
        last = uint16_t(last - m);
    }
    const uint16_t after = uint16_t(entries - offset - m);
    std::memmove(mCurrent, mCurrent + m, after);
    const uint16_t remaining = uint16_t(entries - m);
    std::memset(mFirstEntry + remaining, 0, m);
    SetEntriesLayout(remaining, last, nullptr);
}

uint16_t KRN_StringPage::GetKeyLength(const uint8_t* entry) {
    return uint16_t(entry[0] + kStringLengthSize);
}

uint8_t* KRN_StringPage::GetLastEntry() {
    const uint16_t entries = GetEntriesSize();
    const uint16_t last = GetLastEntryOffset();
    // A word past the entries would send readers off the page.
    return mFirstEntry + (last < entries ? last : 0);
}

uint8_t* KRN_StringPage::GetCountPtr(uint8_t* entry) {
    return entry + entry[0] + kStringLengthSize;
}

bool KRN_StringPage::NextEntry(uint8_t*& entry) {
    uint8_t* const end = EntriesEnd();
    if (entry >= end) return false;
    const uint32_t step = uint32_t(entry[0]) + kStringEntryOverhead;
    entry = uint32_t(end - entry) < step ? end : entry + step;
    return true;
}

uint8_t* KRN_StringPage::PrevEntry(uint8_t* entry) {
    if (entry <= mFirstEntry) return nullptr;
    uint8_t* e = mFirstEntry;
    for (;;) {
        uint8_t* next = e;
        if (!NextEntry(next) || next >= entry) return e;
        e = next;
    }
}

uint16_t KRN_StringPage::GetEntriesSize() {
    return KRN_LoadU16(mStringHeader + kStringEntriesSizeOffset, SwapsLoads());
}

void KRN_StringPage::SetEntriesLayout(uint16_t entriesSize, uint16_t lastEntryOffset,
                                      uint8_t* header) {
    uint8_t* h = header != nullptr ? header : mStringHeader;
    KRN_StoreU16(h + kStringEntriesSizeOffset, entriesSize, false);
    KRN_StoreU16(h + kStringLastEntryOffset, lastEntryOffset, false);
}

uint32_t KRN_StringPage::GetRecIDsBefore() {
    if (GetEntriesSize() == 0) return uint32_t(kCountedRecIDSize) * GetRecIDCount();
    uint32_t sum = 0;
    uint8_t* e = mFirstEntry;
    while (e < mCurrent) {
        sum += LoadCount(e);
        if (!NextEntry(e)) break;
    }
    return uint32_t(kCountedRecIDSize) * sum;
}

uint16_t KRN_StringPage::GetLastEntryOffset() const {
    return KRN_LoadU16(mStringHeader + kStringLastEntryOffset, SwapsLoads());
}

uint8_t* KRN_StringPage::EntriesEnd() {
    const uint32_t room = PageSize() - mHeaderSize;
    return mFirstEntry + std::min<uint32_t>(GetEntriesSize(), room);
}
