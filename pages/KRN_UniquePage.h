// KRN_UniquePage: the index page of a unique index. Every key occurs once,
// followed by the RecID of the one record holding it; entries have a fixed
// size, so a page is searched by bisection and changed by block moves.
//
// Page image (file byte order while unpinned, host order while pinned for
// most changes and walks; k = key size, the field's value size; P = page
// size). Searches and inserts take a page of a file in the other order as it
// lies, with swapping loads and stores.
//
// | offset | size          | field                                           |
// |--------|---------------|-------------------------------------------------|
// | 0      | 4             | u32 N: number of entries                        |
// | 4      | N x (k + 4)   | entries, keys strictly ascending in the field's |
// |        |               | order                                           |
//
// Entry: k key bytes (the field's stored value, converted by type code as
// KRN_SwapIndexKey does), then the u32 RecID of the record holding the key.
// A page holds at most (P - 4) / (k + 4) entries. Bytes after the last entry
// mean nothing: a new page is zero-filled, a removal leaves the freed bytes
// as they were. Within a root slot's range every key of a page is below
// every key of the next page.
//
// Places in key positions are entry indexes within a page.
//
// Relies on the owning index for the field (compare, write and convert
// keys), the root table and the table's record count, and on the logical
// page base for locating, splitting, page insertion and merging. Must never
// read a key or number through a typed pointer into the image, never trust
// N read from a page (a count past the page's room is a damaged index), and
// never change a page when it refuses an insert (344) or a removal (370).
#pragma once

#include <cstdint>
#include <vector>

#include "pages/KRN_KeyByteOrder.h"
#include "pages/KRN_LogicalPage.h"

class KRN_KeySource;

inline constexpr uint16_t kUniqueHeaderSize = 4;
inline constexpr uint16_t kUniqueCountOffset = 0;
// Bytes of the RecID after each key.
inline constexpr uint16_t kUniqueRecIDSize = 4;

class KRN_UniquePage : public KRN_LogicalPage {
public:
    explicit KRN_UniquePage(KRN_SecondaryIndex* index);
    // Puts a pinned image back in file order while this kind's conversion is
    // still reachable.
    ~KRN_UniquePage() override;

    // --- physical page slots, in slot order --------------------------------
    // -1 the current key is below the page's first key, 1 above its last, 0
    // otherwise (also for a page without entries).
    int16_t Compare() override;
    void SetData(uint8_t* data) override;
    // The current place is an entry index: it stays valid in the moved image.
    void MoveData(uint8_t* data) override;
    // Count first towards host order, last towards file order.
    void ToHostOrder() override;
    void ToFileOrder() override;
    // Compare and SearchPage read the count, keys and RecIDs in either
    // order, and InsertKey writes them so.
    bool ProbesInFileOrder() const override { return true; }
    // Compare's answer for a page whose keys the page file keeps.
    bool CompareKnown(uint32_t page, int16_t& answer) override;

    // --- logical page slots, in slot order ---------------------------------
    // recordCount gets 1 and lowestRecID the key's RecID when present, both
    // 0 when absent.
    bool FindKey(uint32_t* recordCount, uint32_t* lowestRecID) override;
    KRN_ArraySet* FindRange(const KRN_KeyPosition& from, const KRN_KeyPosition& to) override;
    // RecIDs outside 1 .. bitCount are skipped.
    KRN_BitSet* FindRangeBits(const KRN_KeyPosition& from, const KRN_KeyPosition& to,
                              uint32_t bitCount) override;
    // The RecIDs of the first count keys in key order; fewer when the index
    // holds fewer.
    KRN_ArraySet* FirstRecords(uint32_t count) override;
    // The RecIDs of the last count keys, highest key first.
    KRN_ArraySet* LastRecords(uint32_t count) override;
    KRN_KeyPosition LowerBound(bool inclusive) override;
    KRN_KeyPosition UpperBound(bool inclusive) override;
    // The RecIDs, in key order, of the keys equal to a value of the set (u32
    // values, each taken as the leading bytes of a key and ordered by the
    // field).
    KRN_ArraySet* FindBySet(const KRN_ArraySet& sorted, const KRN_KeyPosition& from,
                            const KRN_KeyPosition& to) override;
    // The RecID of the first (last) entry of the index; 0 without one.
    uint32_t FirstRecID() override;
    uint32_t LastRecID() override;
    uint32_t WriteRanks(KRN_SM* sortMap, uint32_t firstRank) override;
    // target[RecID] = source[key as a number]: the key's first four bytes,
    // a shorter key's bytes zero-extended.
    void WriteRankPairs(KRN_SM* source, KRN_SM* target) override;
    // 344 when the last search found the key; the page is unchanged.
    void InsertKey() override;
    void InsertFirstKey() override;
    // 370 when the key is not on the page; the page is unchanged.
    void RemoveKey() override;
    // P - (4 + N x (k + 4)), in 16 bits; the count read in either order.
    uint16_t GetFreeSpace() override;
    // k + 4; 0 when the last search found the key, so that a full page is
    // not split for an insert that is refused.
    uint16_t GetInsertSize() override;
    void MergeInto(const uint8_t* image, uint32_t physicalPage) override;
    // The copy keeps N >> 1 entries, the current (new) page takes the rest.
    uint8_t SplitInto(uint8_t* image) override;
    // Lower bound of the current key: the first entry not below it.
    bool SearchPage() override;
    void AppendToRange() override;

    // --- reading the current page (either order: loads follow SwapsLoads) ---
    // N, checked against the page's room (370 beyond it).
    uint32_t GetEntryCount();
    // (P - 4) / (k + 4).
    uint32_t GetCapacity() const;
    uint8_t* GetEntry(uint32_t i) const { return mFirstEntry + uint32_t(mEntrySize) * i; }
    uint32_t GetRecIDAt(uint32_t i) const;
    uint32_t GetCurrentPlace() const { return mCurrent; }
    bool IsFound() const { return mFound != 0; }
    uint16_t GetEntrySize() const { return mEntrySize; }

private:
    KRN_KeySource* Field() const;
    uint32_t PageSize() const;
    // The image pinned in host order, with the pointers derived from it.
    uint8_t* Image();
    // The same as the image lies (Peek), for searches and inserts.
    uint8_t* ReadImage();
    // The pointers derived from an image (307 without one), which it answers.
    uint8_t* Attach(uint8_t* data);
    void SetEntryCount(uint32_t count);
    // The current key against an entry's key: 1 above, 0 equal, -1 below.
    // An entry of an image in file order is compared through a host-order
    // copy of its key.
    int32_t CompareEntry(const uint8_t* entry) const;
    // N of a page image, bounded by the room of a page (for conversions,
    // which must not throw).
    uint32_t BoundedCount(const uint8_t* image) const;
    // Appends the RecIDs of entries first .. last of the current page.
    void TakeEntries(uint32_t first, uint32_t last, KRN_ArraySet& out) const;
    void TakeEntries(uint32_t first, uint32_t last, KRN_BitSet& out) const;
    template <class Set>
    void TakeRange(uint32_t p1, uint32_t p2, const KRN_KeyPosition& from, const KRN_KeyPosition& to,
                   Set& result);

    // Keeps the probed page's first and last keys with the page file.
    void NoteProbe(uint32_t entryCount);

    // The host-order copy of a key read from an image in file order.
    mutable KRN_HostOrderKey mProbeKey;
    std::vector<uint8_t> mProbeCopy;
    uint8_t* mCountPtr = nullptr;
    uint8_t* mFirstEntry = nullptr;
    uint16_t mEntrySize;
    uint8_t mFound = 0;
    // The index of the found entry, or of the place where the current key
    // would be inserted.
    uint32_t mCurrent = 0;
};
