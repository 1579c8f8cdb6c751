// KRN_LogicalPage: the abstract index page. It addresses pages by logical
// number through the inventory and holds the page-level parts of the index
// tree that every index page kind shares: locating the page of a key inside
// its range, splitting a full page (or appending at the range end), inserting
// and dropping pages with the root table kept in step, and merging a nearly
// empty page into its predecessor.
//
// Relies on the index's page file (KRN_PageFile.h) for pages and inventory,
// on the index's root table and on the key locator of the current operation
// (KRN_RootTable.h), which the kinds' searches and inserts are made under.
// Must never insert or drop a page without telling the root table, never
// merge away the first page of a range, and never leave the inventory naming
// a page the file no longer has.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "pages/KRN_PhysicalPage.h"

class KRN_ArraySet;
class KRN_BitSet;
class KRN_KeyLocator;
class KRN_KeyPosition;
class KRN_RootTable;
class KRN_SecondaryIndex;
class KRN_SM;

// A page more than this share free is merged into its predecessor when that
// one is at least kMergeTargetFreeShare free.
inline constexpr double kMergeSourceFreeShare = 0.8;
inline constexpr double kMergeTargetFreeShare = 0.4;

class KRN_KeySource;

// The values of a search by a set as keys of an index: each 32-bit value the
// leading bytes of a zero-filled buffer of a whole key (so the field never
// reads past it), listed in the field's own order, the order the keys lie in
// (a signed field puts negative values first).
class KRN_SetSearchKeys {
public:
    KRN_SetSearchKeys(const KRN_ArraySet& values, KRN_KeySource* field, uint32_t keyLength);

    uint32_t GetCount() const { return uint32_t(mOrder.size()); }
    // The i-th value in the field's order.
    const uint8_t* Get(uint32_t i) const { return &mKeys[size_t(mOrder[i]) * mWidth]; }
    // The place in the given set of the i-th value in the field's order.
    uint32_t SourceIndex(uint32_t i) const { return mOrder[i]; }

private:
    uint32_t mWidth;
    std::vector<uint8_t> mKeys;
    std::vector<uint32_t> mOrder;
};

class KRN_LogicalPage : public KRN_PhysicalPage {
public:
    // index: the owner, kept for the kinds (may be null where a kind needs
    // nothing of it); file: the index as a page file; roots: its root table;
    // keyLength: the field's GetDataSize.
    KRN_LogicalPage(KRN_SecondaryIndex* index, KRN_PageFile* file, KRN_RootTable* roots,
                    uint16_t keyLength, uint16_t headerSize);
    ~KRN_LogicalPage() override;

    // Base release, then no current logical page.
    void Release() override;
    bool IsPage(uint32_t page) const override { return page == mLogicalPage; }
    // By logical number: false when it is current; else the inventory's
    // physical page is taken (372 for a bad entry before anything is pinned).
    bool SetPage(uint32_t page) override;

    // Whether the current key is present; recordCount (may be null) gets
    // the number of records holding it, lowestRecID (may be null) the
    // smallest RecID among them (0 when absent).
    virtual bool FindKey(uint32_t* recordCount, uint32_t* lowestRecID) = 0;
    virtual KRN_ArraySet* FindRange(const KRN_KeyPosition& from, const KRN_KeyPosition& to) = 0;
    virtual KRN_BitSet* FindRangeBits(const KRN_KeyPosition& from, const KRN_KeyPosition& to,
                                      uint32_t bitCount) = 0;
    virtual KRN_ArraySet* FirstRecords(uint32_t count) = 0;
    virtual KRN_ArraySet* LastRecords(uint32_t count) = 0;
    virtual KRN_KeyPosition LowerBound(bool inclusive) = 0;
    virtual KRN_KeyPosition UpperBound(bool inclusive) = 0;
    virtual KRN_ArraySet* FindBySet(const KRN_ArraySet& sorted, const KRN_KeyPosition& from,
                                    const KRN_KeyPosition& to) = 0;
    virtual uint32_t FirstRecID() = 0;
    virtual uint32_t LastRecID() = 0;
    // Returns the last rank written.
    virtual uint32_t WriteRanks(KRN_SM* sortMap, uint32_t firstRank) = 0;
    virtual void WriteRankPairs(KRN_SM* source, KRN_SM* target) = 0;
    // Every (key read as a u32, RecID) entry in key order appended to out,
    // each page's counts checked as a search checks them; false for a page
    // kind that does not list its entries (the caller searches instead).
    virtual bool ListU32Pairs(std::vector<std::pair<uint32_t, uint32_t>>& out) {
        (void)out;
        return false;
    }
    // Inserts the current key and RecID at the searched place.
    virtual void InsertKey() = 0;
    // Into a still empty range.
    virtual void InsertFirstKey() = 0;
    // Places an insert: -1 before the page, 0 within, 1 after. Base: Compare.
    virtual int16_t CompareForInsert();
    virtual void RemoveKey() = 0;
    virtual void DropPage(uint32_t logicalPage);
    // The current page is the last of the key's range and the key sorts after it.
    virtual bool IsAfterRangeEnd();
    virtual void LocatePage();
    virtual void LocateForSearch();
    virtual void LocateForRemove();
    // Page size - header size - bytes of the entries.
    virtual uint16_t GetFreeSpace() = 0;
    // Bytes the insertion of the current key needs.
    virtual uint16_t GetInsertSize() = 0;
    // Appends the image's entries to the physical page and writes it back.
    virtual void MergeInto(const uint8_t* image, uint32_t physicalPage) = 0;
    // Keeps the lower entries in image, puts the upper ones into the current
    // (new) page; 2 when the current key belongs to the new page, else 1.
    virtual uint8_t SplitInto(uint8_t* image) = 0;
    virtual bool CanMerge();
    // Positions on the current key inside the current page. Base: false.
    virtual bool SearchPage();
    // A new empty page right after the current one becomes current.
    virtual void AppendToRange() = 0;
    // Makes room for an insert into the current page.
    virtual void Split();

    // A new empty page at logical position n (the root table and the
    // locator's range follow), made current.
    void InsertPageAfter(uint32_t logicalPosition);
    // Drops an emptied page or merges an underfull one into its predecessor.
    void MergeAfterRemove();
    // The physical page of the previous page when it has room for this
    // one's entries, else 0.
    uint32_t FindMergeTarget();

    // The inventory entry (physical page and run flags) of a logical page
    // in use, checked; from what the page searches keep when they have it.
    uint32_t EntryOf(uint32_t page);

    KRN_SecondaryIndex* GetIndex() const { return mIndex; }
    KRN_RootTable* GetRootTable() const { return mRoots; }
    uint32_t GetLogicalPage() const { return mLogicalPage; }
    uint32_t GetRecID() const { return mRecID; }
    void SetRecID(uint32_t recID) { mRecID = recID; }
    uint16_t GetKeyLength() const { return mKeyLength; }
    KRN_KeyLocator* GetLocator() const { return mLocator; }
    void SetLocator(KRN_KeyLocator* locator) { mLocator = locator; }

protected:
    // The locator of the current operation; an operation without one is a
    // caller's fault.
    KRN_KeyLocator& Locator() const;
    // The bound pages of a search whose root slot holds no page: the lower
    // bound starts the next range (past the index after byte 255), the upper
    // bound ends the range before (0 before byte 1).
    uint32_t EmptyRangeLowerPage() const;
    uint32_t EmptyRangeUpperPage() const;

    KRN_SecondaryIndex* mIndex;
    KRN_RootTable* mRoots;
    uint32_t mLogicalPage = 0;
    uint32_t mRecID = 0;
    uint16_t mKeyLength;
    KRN_KeyLocator* mLocator = nullptr;
};
