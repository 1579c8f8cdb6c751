// KRN_RootTable, KRN_KeyLocator and KRN_KeyPosition: how an index finds the
// page range of a key.
//
// An index partitions its keys by the leading key byte its field derives
// from the value (KRN_KeySource::GetRootByte). The pages of one byte form a
// range of consecutive logical pages and the ranges follow each other in byte
// order; the root table keeps the first logical page of every byte's range,
// 0 for a byte without pages. With a slot count of 0 the whole index is one
// range from logical page 1.
//
// Stored form, in the index file:
//
// | offset          | size  | content                                            |
// |-----------------|-------|----------------------------------------------------|
// | 1024            | 4 × n | n u32 logical page numbers, slot 0 first, in the   |
// |                 |       | database file's byte order; n = the slot count     |
//
// Invariants (n > 0): non-zero slots increase with the byte; the range of a
// non-empty byte b runs from slot b to the page before the next non-empty
// slot, or to the last logical page. Every change is written at once from the
// changed slot to the end; the slots in memory stay in host order.
//
// Relies on the index being a KRN_PageFile (its logical page count and byte
// order) and on the file layer for reading and writing. Must never index a
// slot at or past the slot count and never trust a slot read from disk to
// lie inside the index: the locator checks its range against the page count.
#pragma once

#include <cstdint>
#include <vector>

class KRN_KeySource;
class KRN_LogicalPage;
class KRN_PageFile;

inline constexpr uint32_t kRootTablePosition = 1024;
inline constexpr uint32_t kRootSlotBytes = 4;
// The last leading byte.
inline constexpr uint8_t kLastRootByte = 255;

class KRN_RootTable {
public:
    // file: the index; the slot count comes from the field's key traits.
    KRN_RootTable(KRN_PageFile* file, const KRN_KeySource* field);
    KRN_RootTable(KRN_PageFile* file, uint16_t slotCount);
    KRN_RootTable(const KRN_RootTable&) = delete;
    KRN_RootTable& operator=(const KRN_RootTable&) = delete;

    // Every slot 0, in memory only.
    void Clear();
    bool IsRootPage(uint32_t logicalPage) const;
    // Slot count 0: whether the index has no logical page.
    bool IsSlotEmpty(uint8_t leadingByte) const;
    // Slot b when not 0, else the first non-empty slot after it, else the
    // logical page count + 1; 1 with slot count 0.
    uint32_t NextRootPage(uint8_t leadingByte) const;
    // Reads the slots from the file (converted to host order); 370 when they
    // contradict the index's logical page count.
    void Load();
    // Writes slots from the byte to the end.
    void Save(uint8_t fromByte);
    // A page was inserted (or dropped) at logicalPage for the byte: an empty
    // slot takes it, logicalPage 0 empties the slot, every later non-empty
    // slot moves up (down) by one; then saved from the byte.
    void Update(uint8_t leadingByte, uint32_t logicalPage, bool inserted);

    uint16_t GetSlotCount() const { return mSlotCount; }
    uint16_t GetByteSize() const { return uint16_t(mSlotCount * kRootSlotBytes); }
    // 0 for a byte at or past the slot count.
    uint32_t GetSlot(uint8_t leadingByte) const {
        return leadingByte < mSlotCount ? mSlots[leadingByte] : 0;
    }
    KRN_PageFile* GetFile() const { return mFile; }

private:
    // Refuses a leading byte the table has no slot for (a field whose traits
    // and root bytes disagree).
    void CheckByte(uint8_t leadingByte) const;
    // Recounts mUsedEnd after the slots changed.
    void FindUsedEnd();
    // 370 unless the slots name ranges that cover the logical pages.
    void CheckAgainstPages() const;

    KRN_PageFile* mFile;  // not owned
    std::vector<uint32_t> mSlots;
    uint16_t mSlotCount;
    // One past the last non-empty slot (0 when all are empty): the slots
    // from here on are 0, so NextRootPage need not walk them. Keys that all
    // share one leading byte (small numbers) would otherwise make every
    // search walk the empty slots after theirs.
    uint16_t mUsedEnd = 0;
};

// The bound of a range search: before the first key, at a place, or after
// the last key.
class KRN_KeyPosition {
public:
    static constexpr uint8_t kBeforeFirst = 0;
    static constexpr uint8_t kAtPlace = 1;
    static constexpr uint8_t kAfterLast = 2;
    static constexpr uint32_t kAfterLastPage = 0xFFFFFFFF;
    static constexpr uint16_t kAfterLastPlace = 0xFFFF;

    explicit KRN_KeyPosition(uint8_t kind)
        : mKind(kind),
          mPage(kind == kAfterLast ? kAfterLastPage : 0),
          mPlace(kind == kAfterLast ? kAfterLastPlace : 0) {}
    KRN_KeyPosition(uint32_t page, uint16_t place) : mKind(kAtPlace), mPage(page), mPlace(place) {}

    uint8_t mKind;
    uint32_t mPage;
    uint16_t mPlace;
};

// Made on the stack for one index operation: the page range of the field's
// current value. For an insertion into an empty slot it makes the range's
// first page. While it lives the working page points at it.
class KRN_KeyLocator {
public:
    // page: the index's working page (it knows the index and its root
    // table); field: the field whose current value is the key. 370 when the
    // range found lies outside the index.
    KRN_KeyLocator(KRN_LogicalPage* page, const KRN_KeySource* field, bool forInsertion);
    ~KRN_KeyLocator();
    KRN_KeyLocator(const KRN_KeyLocator&) = delete;
    KRN_KeyLocator& operator=(const KRN_KeyLocator&) = delete;

    // A new empty page at the place of the byte's range, made current.
    void PrepareNewRoot();
    uint32_t LogicalPageCount() const;

    uint8_t GetLeadingByte() const { return mLeadingByte; }
    uint32_t GetFirstPage() const { return mFirstPage; }
    uint32_t GetLastPage() const { return mLastPage; }
    void SetLastPage(uint32_t page) { mLastPage = page; }
    bool IsRangeEmpty() const { return mRangeEmpty != 0; }
    // The index clears it after the first key of a new root.
    void SetRangeEmpty(bool empty) { mRangeEmpty = empty ? 1 : 0; }

private:
    void Locate(const KRN_KeySource* field, bool forInsertion);

    KRN_LogicalPage* mPage;  // not owned
    uint8_t mLeadingByte = 0;
    uint32_t mFirstPage = 0;
    uint32_t mLastPage = 0;
    uint8_t mRangeEmpty = 0;
};
