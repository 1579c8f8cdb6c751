// KRN_CountedPage: the index page of an index that allows equal keys. A page
// lists each distinct key once with the number of records holding it, and
// keeps the RecIDs of all its keys in one sorted list growing down from the
// end of the page. A key with more records than fit a page continues alone
// on the following pages: a run, marked by the inventory's run flags.
//
// Page image (file byte order while unpinned, host order while pinned,
// except while a page search probes it: then it lies in file order and is
// read with swapping loads; h = header size, k = key size, P = page size):
//
// | offset      | size          | field                                        |
// |-------------|---------------|----------------------------------------------|
// | 0           | 2             | u16 K: entries (distinct keys)               |
// | 2           | 2             | u16 R: RecIDs                                |
// | 4           | h - 4         | header words of derived kinds (string page)  |
// | h           | K x (k + 4)   | entries, keys strictly ascending             |
// | P - 4 x R   | 4 x R         | RecID list                                   |
//
// Entry: k key bytes (the field's stored value), then a u32 count (RecIDs of
// this key on this page). List element j (0 <= j < R) is the u32 at
// P - 4 x (j + 1); the elements are grouped by entry in entry order, RecIDs
// ascending within a group, and the counts add up to R. A run page (run flag
// set) has K = 1, count = R; the slices of a run ascend from page to page.
//
// The entry layout goes through the virtual slots below so that the string
// page (variable-size entries) reuses insert, remove, split, merge, byte
// order and the queries unchanged. The queries are in
// KRN_CountedPageQueries.cpp.
//
// Relies on the owning index for the field (compare, write and size keys),
// the unique flag and the root table, on the page base for pinning and
// logical addressing, and on the inventory for the run flags. Must never read
// a key or number through a typed pointer into the image (pages are
// unaligned), never leave a page with R = 0 that still claims an entry (it
// would never be dropped), and never move an entry or RecID outside the page.
#pragma once

#include <cstdint>
#include <vector>

#include "pages/KRN_KeyByteOrder.h"
#include "pages/KRN_LogicalPage.h"

class KRN_KeySource;

// The header of a counted page without derived words.
inline constexpr uint16_t kCountedHeaderSize = 4;
inline constexpr uint16_t kCountedEntryCountOffset = 0;
inline constexpr uint16_t kCountedRecIDCountOffset = 2;
// Bytes of the count after a key, and of one RecID list element.
inline constexpr uint16_t kCountedCountSize = 4;
inline constexpr uint16_t kCountedRecIDSize = 4;

class KRN_CountedPage : public KRN_LogicalPage {
public:
    // headerSize 0 means kCountedHeaderSize.
    KRN_CountedPage(KRN_SecondaryIndex* index, uint16_t headerSize);
    ~KRN_CountedPage() override;

    using KRN_LogicalPage::GetKeyLength;

    // --- physical page slots ---------------------------------------------
    int16_t Compare() override;
    void SetData(uint8_t* data) override;
    void MoveData(uint8_t* data) override;
    void OnSelected() override;
    void ToHostOrder() override;
    void ToFileOrder() override;
    // Compare and OnSelected read the counts and the first and last keys in
    // either order.
    bool ProbesInFileOrder() const override { return true; }
    // During an insert's or a removal's page search: Compare's answer for a
    // page whose keys the page file keeps (fixed-size entries only).
    bool CompareKnown(uint32_t page, int16_t& answer) override;

    // --- queries (KRN_CountedPageQueries.cpp) ------------------------------
    bool FindKey(uint32_t* recordCount, uint32_t* lowestRecID) override;
    KRN_ArraySet* FindRange(const KRN_KeyPosition& from, const KRN_KeyPosition& to) override;
    KRN_BitSet* FindRangeBits(const KRN_KeyPosition& from, const KRN_KeyPosition& to,
                              uint32_t bitCount) override;
    KRN_ArraySet* FirstRecords(uint32_t count) override;
    KRN_ArraySet* LastRecords(uint32_t count) override;
    KRN_KeyPosition LowerBound(bool inclusive) override;
    KRN_KeyPosition UpperBound(bool inclusive) override;
    KRN_ArraySet* FindBySet(const KRN_ArraySet& sorted, const KRN_KeyPosition& from,
                            const KRN_KeyPosition& to) override;
    uint32_t FirstRecID() override;
    uint32_t LastRecID() override;
    uint32_t WriteRanks(KRN_SM* sortMap, uint32_t firstRank) override;
    void WriteRankPairs(KRN_SM* source, KRN_SM* target) override;
    bool ListU32Pairs(std::vector<std::pair<uint32_t, uint32_t>>& out) override;

    // --- changes ---------------------------------------------------------
    // Adds the page's RecID under the current key at the searched place; 344
    // for a present key of a unique index; a present (key, RecID) changes
    // nothing.
    void InsertKey() override;
    void InsertFirstKey() override;
    // -10 before the page, 10 after it; on a one-key page of the key: -1,
    // 0 or 1 by the page's RecID against the page's RecIDs; else 0.
    int16_t CompareForInsert() override;
    // Removes the page's RecID from under the current key: ignored when
    // absent on a normal page, 370 when absent on a run page. A page left
    // without RecIDs is left without entries, so the base drops it.
    void RemoveKey() override;
    bool IsAfterRangeEnd() override;
    void LocatePage() override;
    void LocateForSearch() override;
    void LocateForRemove() override;
    uint16_t GetFreeSpace() override;
    // 4 on a run page or when the key was found; else k + 8.
    uint16_t GetInsertSize() override;
    void MergeInto(const uint8_t* image, uint32_t physicalPage) override;
    uint8_t SplitInto(uint8_t* image) override;
    bool CanMerge() override;
    bool SearchPage() override;
    void AppendToRange() override;
    void Split() override;

    // --- entry layout (the string page replaces these) ----------------------
    // Exchanges the bytes of the header words.
    virtual void SwapHeader();
    // Called first by both byte-order conversions; true to go on.
    virtual bool BeforeOrderChange();
    // Room for the current key's entry at mCurrent: the entries from there
    // move up by one entry.
    virtual void OpenEntry();
    // The entry at mCurrent goes: the later ones move down, the freed bytes
    // at the end of the entries are zero-filled.
    virtual void RemoveEntry();
    // Bytes of the stored key of an entry.
    virtual uint16_t GetKeyLength(const uint8_t* entry);
    // The last entry (only meaningful with K > 0).
    virtual uint8_t* GetLastEntry();
    virtual uint8_t* GetCountPtr(uint8_t* entry);
    // When entry is not beyond the last entry, moves it one entry on (which
    // may put it just past the last entry) and answers true; else false.
    virtual bool NextEntry(uint8_t*& entry);
    // Null for the first entry.
    virtual uint8_t* PrevEntry(uint8_t* entry);
    // Bytes of all entries.
    virtual uint16_t GetEntriesSize();
    // Layout words of derived kinds: entries size and offset of the last
    // entry from the first, in header (null: this page's own). Counted page:
    // nothing.
    virtual void SetEntriesLayout(uint16_t entriesSize, uint16_t lastEntryOffset, uint8_t* header);
    // 4 x the RecIDs of the entries before mCurrent; 4 x R without entries.
    virtual uint32_t GetRecIDsBefore();

    // --- runs ---------------------------------------------------------------
    // The run flags of the current logical page.
    bool IsRunPage();
    bool IsRunStartPage();
    uint32_t CurrentEntry();
    // Sum of R over the pages of the current page's run, each selected.
    uint32_t CountRunRecords();
    // Walks back inside the run while the page's RecID is below the current
    // page's smallest RecID, stopping on the run's first page.
    void SeekRunPage();
    // On a run page found for an insert: keeps it for the run's key, else
    // makes current a page beside the run (a new one where needed).
    void PlaceBesideRun();
    // A new entry of the current key at mCurrent with the page's RecID.
    void AddEntry();
    // Entries and their RecIDs that stay in a page being split: answers j
    // (1 .. K - 1), with recIDs the RecIDs of the first j entries, bytes
    // their entry bytes and lastOffset the offset of entry j - 1.
    uint16_t FindSplitPoint(uint32_t* recIDs, uint16_t* bytes, uint16_t* lastOffset);

    // --- reading the current page (either order: loads follow SwapsLoads) ---
    uint16_t GetEntryCount() const;
    uint16_t GetRecIDCount() const;
    // List element j, 0 <= j < R.
    uint32_t GetRecIDAt(uint32_t j) const;
    uint32_t GetCountOf(uint8_t* entry) { return LoadCount(entry); }
    uint8_t* GetFirstEntry() const { return mFirstEntry; }
    uint8_t* GetCurrentEntry() const { return mCurrent; }
    bool IsFound() const { return mFound != 0; }
    // Byte offset of an entry from the first entry.
    uint16_t EntryOffset(const uint8_t* entry) const { return uint16_t(entry - mFirstEntry); }
    uint16_t GetEntrySize() const { return mEntrySize; }
    // The current page pinned for a query, its counts checked first (370
    // as for the searches), so no query answers from a damaged page.
    void AccessForQuery() { Image(); }

protected:
    KRN_KeySource* Field() const;
    uint32_t PageSize() const;
    // The image pinned and attached (pointers derived again when re-pinned),
    // its counts checked against the page and the list placed.
    uint8_t* Image();
    // The same as the image lies (Peek), for a page search's probes: only
    // the bounds of the counts are checked.
    uint8_t* ReadImage();
    // 370 when K, R and the entries do not fit the page, or (on an image
    // whose list is not derived yet) the entry counts do not add up to R.
    void CheckLayout();
    // Its first part: K, R and the entries inside the page.
    void CheckBounds();
    // The sum of the entry counts; all ones when an entry leaves the page.
    uint64_t CountedRecIDs();
    // mRecIDArea from R when it is not set.
    void DeriveRecIDArea();
    void SetEntryCount(uint16_t count);
    void SetRecIDCount(uint16_t count);
    void SetRecIDAt(uint32_t j, uint32_t recID);
    // The address of list element j (may be the slot just below the list).
    uint8_t* RecIDSlot(uint32_t j) const;
    uint32_t LoadCount(uint8_t* entry);
    void StoreCount(uint8_t* entry, uint32_t count);
    // The current key's bytes into an entry (only the key's length).
    void WriteKey(uint8_t* entry);
    // The current key against an entry's key: 1 above, 0 equal, -1 below.
    // An entry of an image in file order is compared through a host-order
    // copy of its key.
    int32_t CompareEntry(const uint8_t* entry);
    // The place of the page's RecID among the elements first .. first +
    // count - 1 (ascending): the index of the first element not below it;
    // found tells whether it is equal.
    uint32_t FindRecIDPlace(uint32_t first, uint32_t count, bool* found) const;
    // Inserts the page's RecID as list element j; R + 1.
    void InsertRecIDAt(uint32_t j);
    // Removes list element j; R - 1.
    void RemoveRecIDAt(uint32_t j);
    // Removes the page's RecID from the group of the entry at mCurrent;
    // false when the group does not hold it.
    bool RemoveFromGroup();
    // The same on the page after (before) the current one in the key's
    // range, when the key continues there; the current page again when not.
    bool RemoveFromNeighbour(bool after);
    // Makes next (the entry after entry, of an equal key) part of entry:
    // one group of ascending, distinct RecIDs.
    void JoinEntries(uint8_t* entry, uint8_t* next);

    // Entries of mEntrySize bytes, the count after the key (the string page
    // clears it): CountedRecIDs walks them without the layout slots.
    bool mFixedEntries = true;
    // Set while an insert or a removal searches its page (see ReadImage).
    uint8_t mWriteProbes = 0;
    // Set while a query searches its page (see ReadImage), unless the
    // index checks every probed page (ChecksProbedPages).
    uint8_t mQueryProbes = 0;
    uint8_t* mHeaderPtr = nullptr;
    uint8_t* mFirstEntry = nullptr;
    uint8_t* mRecIDArea = nullptr;
    uint16_t mEntrySize;
    uint8_t mFound = 0;
    uint8_t* mCurrent = nullptr;

private:
    // Keeps the probed page's first and last keys with the page file;
    // checked: the page passed a query's checks (see OnSelected).
    void NoteProbe(uint16_t entryCount, bool checked);

    // The page file's change count when OnSelected last checked the whole
    // page for a query, and the page it checked: equal now, nothing of the
    // page was taken for a change since.
    uint64_t mCheckedChanges = 0;
    uint32_t mCheckedPage = 0;

    std::vector<uint8_t> mKeyBuffer;
    std::vector<uint8_t> mProbeCopy;
    KRN_HostOrderKey mProbeKey;
};
