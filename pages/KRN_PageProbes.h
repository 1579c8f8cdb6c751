// KRN_PageProbes: what a page search reads of a data page, kept by physical
// page number: whether the page has entries, and its first and last keys in
// host order; and, by logical page number, the inventory entry (physical
// page and run flags) last read for it. A page search answers a probe of a
// page it knows without pinning it and without reading the inventory.
//
// Relies on the page file and its page objects to forget a page whenever
// its bytes may change (an image taken for a change, a write, a move), and
// everything when pages are renumbered, moved or the file is replaced; on
// the inventory to retire the entries (ForgetEntries) whenever one of them
// may change or be read again from the file.
// Must never answer for a page forgotten since it was put, nor give an
// entry put before the last ForgetEntries.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

class KRN_PageProbes {
public:
    // Pages above this are not kept (their probes pin as before).
    static constexpr uint32_t kMaxPages = 1u << 22;

    void Forget(uint32_t page) {
        ++mChanges;
        if (page < mState.size()) mState[page] = kUnknown;
    }
    void ForgetAll() {
        ++mChanges;
        mState.clear();
        ForgetEntries();
    }
    // Every kept inventory entry is retired at once: each carries the
    // count it was put under.
    void ForgetEntries() {
        if (++mEntryStamp != 0) return;
        // Wrapped: stamps of old entries could come round again.
        mEntries.clear();
        mEntryStamp = 1;
    }
    // The inventory entry of a logical page, as read and checked now.
    void PutEntry(uint32_t logicalPage, uint32_t entry) {
        if (!mKept || logicalPage == 0 || logicalPage >= kMaxPages) return;
        if (logicalPage >= mEntries.size())
            mEntries.resize(size_t(logicalPage) + 1 + mEntries.size() / 2, 0);
        mEntries[logicalPage] = uint64_t(mEntryStamp) << 32 | entry;
    }
    // False when the entry is not kept since the last ForgetEntries.
    bool GetEntry(uint32_t logicalPage, uint32_t& entry) const {
        if (logicalPage >= mEntries.size()) return false;
        const uint64_t kept = mEntries[logicalPage];
        if (uint32_t(kept >> 32) != mEntryStamp) return false;
        entry = uint32_t(kept);
        return true;
    }
    bool IsKept() const { return mKept; }
    // Moves with every forget: equal counts mean no page was changed (or
    // taken for a change) between them.
    uint64_t GetChanges() const { return mChanges; }
    // Off: nothing is kept, so every probe pins its page.
    void SetKept(bool kept) {
        mKept = kept;
        if (!kept) ForgetAll();
    }

    // A page without entries. checked: the page passed every check a
    // query makes of a page it probes (see Get).
    void PutEmpty(uint32_t page, bool checked = false) {
        if (!mKept || !Room(page)) return;
        mState[page] = uint8_t(kEmpty | Checked(page, checked));
    }
    // A page's first and last key, keyLength bytes each. A key length other
    // than the kept one starts over with it.
    void Put(uint32_t page, const uint8_t* first, const uint8_t* last, uint16_t keyLength) {
        Put(page, first, keyLength, last, keyLength, keyLength, false);
    }
    // Keys of their own lengths, kept in slots of width bytes (zero past
    // the key); a key longer than the width is not kept. A width other than
    // the kept one starts over with it.
    void Put(uint32_t page, const uint8_t* first, uint16_t firstLength, const uint8_t* last,
             uint16_t lastLength, uint16_t width, bool checked) {
        if (!mKept || width == 0) return;
        if (width != mKeyLength) {
            mState.clear();
            mKeys.clear();
            mKeyLength = width;
        }
        if (!Room(page)) return;
        if (firstLength > width || lastLength > width) {
            mState[page] = kUnknown;
            return;
        }
        if (mKeys.size() < mState.size() * 2 * size_t(mKeyLength))
            mKeys.resize(mState.size() * 2 * size_t(mKeyLength));
        uint8_t* at = &mKeys[size_t(page) * 2 * mKeyLength];
        std::memcpy(at, first, firstLength);
        std::memset(at + firstLength, 0, width - firstLength);
        std::memcpy(at + width, last, lastLength);
        std::memset(at + width + lastLength, 0, width - lastLength);
        mState[page] = uint8_t(kKeys | Checked(page, checked));
    }
    // Put for a page whose loads swap: its keys are kept in host order. The
    // conversion buffer serves one key at a time, so the first is copied.
    template <class HostKey>
    void PutSwapped(uint32_t page, const uint8_t* first, const uint8_t* last,
                    uint16_t keyLength, HostKey& key, std::vector<uint8_t>& copy) {
        PutSwapped(page, first, keyLength, last, keyLength, keyLength, false, key, copy);
    }
    template <class HostKey>
    void PutSwapped(uint32_t page, const uint8_t* first, uint16_t firstLength,
                    const uint8_t* last, uint16_t lastLength, uint16_t width, bool checked,
                    HostKey& key, std::vector<uint8_t>& copy) {
        const uint8_t* converted = key.From(first, firstLength);
        copy.assign(converted, converted + firstLength);
        Put(page, copy.data(), firstLength, key.From(last, lastLength), lastLength, width,
            checked);
    }
    // False when the page is not known for keys of keyLength bytes, or,
    // with checkedOnly, not known as checked; empty tells a page without
    // entries (first and last are then not set).
    bool Get(uint32_t page, uint16_t keyLength, const uint8_t*& first, const uint8_t*& last,
             bool& empty, bool checkedOnly = false) const {
        if (page >= mState.size() || mState[page] == kUnknown) return false;
        if (checkedOnly && (mState[page] & kChecked) == 0) return false;
        empty = (mState[page] & kKinds) == kEmpty;
        if (empty) return true;
        if (keyLength != mKeyLength) return false;
        first = &mKeys[size_t(page) * 2 * mKeyLength];
        last = first + mKeyLength;
        return true;
    }

private:
    static constexpr uint8_t kUnknown = 0;
    static constexpr uint8_t kEmpty = 1;
    static constexpr uint8_t kKeys = 2;
    static constexpr uint8_t kKinds = 3;
    static constexpr uint8_t kChecked = 4;

    // A known page is unchanged since it was put: its checks still hold.
    uint8_t Checked(uint32_t page, bool checked) const {
        return checked || (mState[page] & kChecked) != 0 ? kChecked : 0;
    }

    bool Room(uint32_t page) {
        if (page == 0 || page >= kMaxPages) return false;
        if (page >= mState.size()) mState.resize(size_t(page) + 1 + mState.size() / 2, kUnknown);
        return true;
    }

    bool mKept = true;
    uint64_t mChanges = 0;
    // Per logical page: the stamp it was put under (high half), the entry.
    uint32_t mEntryStamp = 1;
    std::vector<uint64_t> mEntries;
    uint16_t mKeyLength = 0;
    std::vector<uint8_t> mState;
    std::vector<uint8_t> mKeys;
};
