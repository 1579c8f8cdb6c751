// KRN_AdressedPage: the page kind of the Byte field's index (KRN_SXOnBYTE).
//
// A Byte value is its own leading key byte, so the root table has one slot
// per value and the pages of one value's range store no key at all: only the
// RecIDs of the records holding the value, ascending across the whole range.
// The range's first page also keeps the number of records of the value, so a
// count reads one page.
//
// Page image (page size bytes; in the database file's byte order on disk, in
// host order while pinned):
//
// | offset        | size      | content                                          |
// |---------------|-----------|--------------------------------------------------|
// | 0             | 4         | u32 count: RecIDs on this page                   |
// | 4             | 4         | u32 total: on a range's first page the records   |
// |               |           | of the value (the sum of its pages' counts);     |
// |               |           | 0 on every other page                            |
// | 8             | 4 × count | u32 RecIDs, ascending, no duplicates             |
// | 8 + 4 × count |           | free; carries no meaning and is never converted  |
//
// A page holds (page size - 8) / 4 RecIDs (254 at 1024). All RecIDs of a page
// lie below all RecIDs of the range's next page. Positions this kind makes
// and takes address whole pages: their place is always 0.
//
// Relies on the logical page base for locating, splitting, page insertion and
// removal, on the key locator of the current operation for the value's range
// and on the index for its field, root table and table counts. Must never
// read a RecID through a typed pointer into the image (entries go through
// the u32 load and store helpers), never trust a count read from the page
// beyond the page's capacity, never count a RecID it did not store, and never
// leave a page changed when a removal does not find its RecID.
#pragma once

#include <cstdint>

#include "pages/KRN_LogicalPage.h"

class KRN_BitSet;
class KRN_ArraySet;
class KRN_SecondaryIndex;

inline constexpr uint16_t kAdressedHeaderSize = 8;
inline constexpr uint32_t kAdressedCountOffset = 0;
inline constexpr uint32_t kAdressedTotalOffset = 4;
inline constexpr uint32_t kAdressedRecIDSize = 4;

class KRN_AdressedPage : public KRN_LogicalPage {
public:
    explicit KRN_AdressedPage(KRN_SecondaryIndex* index);
    // Puts a pinned image back in file order before the block is let go.
    ~KRN_AdressedPage() override;

    // --- page slots ----------------------------------------------------------
    // The sought RecID against the current page: below its first -1, up to
    // its last 0, above its last 1 (an empty page: 0).
    int16_t Compare() override;
    // Compare reads the count and two RecIDs in either order.
    bool ProbesInFileOrder() const override { return true; }
    void SetData(uint8_t* data) override;
    void MoveData(uint8_t* data) override;
    // Count, total and the count RecIDs are converted; nothing else.
    void ToHostOrder() override;
    void ToFileOrder() override;

    // --- index slots ---------------------------------------------------------
    // Present when the value's range has pages; recordCount gets the first
    // page's total, lowestRecID the range's first RecID.
    bool FindKey(uint32_t* recordCount, uint32_t* lowestRecID) override;
    KRN_ArraySet* FindRange(const KRN_KeyPosition& from, const KRN_KeyPosition& to) override;
    KRN_BitSet* FindRangeBits(const KRN_KeyPosition& from, const KRN_KeyPosition& to,
                              uint32_t bitCount) override;
    // The first (last) count RecIDs of the index in page order; fewer when
    // the index holds fewer.
    KRN_ArraySet* FirstRecords(uint32_t count) override;
    KRN_ArraySet* LastRecords(uint32_t count) override;
    // The first page of the lowest value in range / the last page of the
    // highest value in range.
    KRN_KeyPosition LowerBound(bool inclusive) override;
    KRN_KeyPosition UpperBound(bool inclusive) override;
    // This kind offers no search by a set of values: null.
    KRN_ArraySet* FindBySet(const KRN_ArraySet& sorted, const KRN_KeyPosition& from,
                            const KRN_KeyPosition& to) override;
    // 0 for an index without records.
    uint32_t FirstRecID() override;
    uint32_t LastRecID() override;
    // Every record of one value gets one rank; ranks count the values present.
    uint32_t WriteRanks(KRN_SM* sortMap, uint32_t firstRank) override;
    // Writes nothing.
    void WriteRankPairs(KRN_SM* source, KRN_SM* target) override;
    // The RecID into the current page; count and total rise only when it was
    // not there already.
    void InsertKey() override;
    // Count 1, total 1, the RecID.
    void InsertFirstKey() override;
    // 370 with the page unchanged when the RecID is not on the current page.
    void RemoveKey() override;
    // Dropping a range's first page while the range has more pages: the next
    // page becomes the first and takes the total.
    void DropPage(uint32_t logicalPage) override;
    // The range's last page first; a search only when the RecID lies below it.
    void LocatePage() override;
    uint16_t GetFreeSpace() override;
    uint16_t GetInsertSize() override { return kAdressedRecIDSize; }
    void MergeInto(const uint8_t* image, uint32_t physicalPage) override;
    // The lower half (n / 2) stays in the image.
    uint8_t SplitInto(uint8_t* image) override;
    void AppendToRange() override;

    // --- own operations ------------------------------------------------------
    // The page's RecID into the current page's list; false when it was there.
    bool InsertRecID();
    // Takes the page's RecID out of the current page's list; 370 and the
    // page unchanged when it is not there.
    void RemoveRecID();
    // The total of the given logical page (a range's first page) one up or
    // down; the current page stays current.
    void AddToTotal(uint32_t firstPage, bool up);
    // The bit of every RecID from 1 to the set's bit count.
    static void SetRecIDBits(KRN_BitSet& bits, const uint8_t* recIDs, uint32_t count);

    // RecIDs one page holds.
    uint32_t GetCapacity() const;
    // The current page's count (370 beyond the capacity), total and RecIDs.
    uint32_t GetCount();
    uint32_t GetTotal();
    uint32_t GetRecIDAt(uint32_t i);

private:
    // The current image, pinned and in host order.
    uint8_t* Image();
    // The image's count, refused beyond the page's capacity; swap for an
    // image in the other byte order.
    uint32_t CountOf(const uint8_t* image, bool swap = false) const;
    void Convert(bool toHost);
    // Appends the RecIDs of the current page [first, first + n) to the set,
    // in page order or from the last one backwards.
    void AppendRecIDs(KRN_ArraySet& set, uint32_t first, uint32_t n, bool backwards);

    uint8_t* mHeader = nullptr;
    uint8_t* mRecIDs = nullptr;
};
