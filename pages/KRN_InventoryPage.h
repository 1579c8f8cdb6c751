// KRN_InventoryPage and KRN_InventoryEntry: the page inventory of a page file,
// which maps logical page numbers to physical pages and keeps the run flags
// of the counted index pages.
//
// Entry i (i >= 1) is a u32 in the file's byte order at data start +
// (i - 1) * 4, so physical pages 1 .. inventory page count hold the inventory:
//
// | bits  | meaning                                                   |
// |-------|-----------------------------------------------------------|
// | 0-29  | physical page of logical page i (1 .. page count); 0 none |
// | 30    | run start: first page of a run (always with bit 31)       |
// | 31    | run member: the page belongs to a run                     |
//
// Entries 1 .. logical page count are in use; every later entry up to the
// capacity (inventory page count * page size / 4) is 0. A page's flags stay
// with its logical position when its physical page changes.
//
// Relies on the page file for the page arithmetic and the moves, and on the
// cache for one locked block per inventory page (pinned lazily, given back
// when the cache releases it). Must never read or write an entry outside the
// capacity, and never hand out a physical page that an entry read from disk
// does not prove to exist (372 for an index, 348 for a VarChar file).
#pragma once

#include <cstdint>
#include <vector>

#include "pages/KRN_PhysicalPage.h"

// One inventory entry, in host order once loaded.
using KRN_InventoryEntry = uint32_t;

inline constexpr uint32_t kInventoryEntrySize = 4;
inline constexpr uint32_t kInventoryPageMask = 0x3FFFFFFF;
inline constexpr uint32_t kInventoryRunStart = 0x40000000;
inline constexpr uint32_t kInventoryInRun = 0x80000000;
inline constexpr uint32_t kInventoryFlagsMask = kInventoryInRun | kInventoryRunStart;
// The slots of pinned inventory blocks come in multiples of this.
inline constexpr uint32_t kInventoryHandleQuantum = 256;
// Largest disorder measure, and the measure up to which a reader sets a read
// window over the whole file.
inline constexpr uint8_t kDisorderMax = 100;
inline constexpr uint8_t kDisorderReadWindowLimit = 20;

class KRN_InventoryPage : public KRN_PhysicalPage, public KRN_BlockLocker {
public:
    KRN_InventoryPage(KRN_PageFile* file, bool isIndex);
    // Unlocks every pinned inventory block.
    ~KRN_InventoryPage() override;

    // Entries are converted one by one: these only keep the flag.
    void ToHostOrder() override { KRN_PhysicalPage::ToHostOrder(); }
    void ToFileOrder() override { KRN_PhysicalPage::ToFileOrder(); }

    // --- entries ------------------------------------------------------------
    // i in 1 .. capacity; outside it the inventory is damaged (372 / 348).
    KRN_InventoryEntry GetEntry(uint32_t logicalPage);
    void SetEntry(uint32_t logicalPage, KRN_InventoryEntry entry);
    // The physical page of a logical page in use; 372 / 348 when the entry
    // names no page of the file.
    uint32_t GetPhysicalPage(uint32_t logicalPage) {
        return GetCheckedEntry(logicalPage) & kInventoryPageMask;
    }
    // The whole entry (page and run flags) of a logical page in use, checked
    // as GetPhysicalPage checks it.
    KRN_InventoryEntry GetCheckedEntry(uint32_t logicalPage);
    // The first logical page whose entry names the physical page, 0 none.
    uint32_t FindLogical(uint32_t physicalPage);
    // Keeps the entry's flags.
    void SetPhysicalPage(uint32_t logicalPage, uint32_t physicalPage);

    // --- inserting and removing ---------------------------------------------
    // After the page was appended to the file (the logical count already
    // counts it): entries from i move up, entry i = p, flags clear. Grows
    // the inventory by a page when it is full.
    void Insert(uint32_t logicalPosition, uint32_t physicalPage);
    // One inventory page more: the page file frees the first data page
    // (MakeInventoryRoom) and the header counts it.
    void Grow();
    // After the page file dropped the page (DropLastPage; the logical count
    // no longer counts it): repairs the runs, moves the later entries down,
    // clears the entry that fell free and, with giveBack, gives the last
    // inventory page back once the entries fit in one page fewer with one
    // entry to spare.
    void Delete(uint32_t logicalPage, bool giveBack = true);
    void Shrink();
    // True when the entries in use and `spare` more fit in one inventory
    // page fewer.
    bool CanGiveBackPage(uint32_t spare) const;
    // Unlocks inventory page n's block (1-based) and clears its slot.
    void UnpinPage(uint32_t inventoryPage);
    void ResizeHandles();

    // --- runs ----------------------------------------------------------------
    bool IsInRun(uint32_t i) { return (GetEntry(i) & kInventoryInRun) != 0; }
    bool IsRunStart(uint32_t i) { return (GetEntry(i) & kInventoryRunStart) != 0; }
    void MarkInRun(uint32_t i) { SetEntry(i, GetEntry(i) | kInventoryInRun); }
    void MarkRunStart(uint32_t i) { SetEntry(i, GetEntry(i) | kInventoryFlagsMask); }
    // The nearest k <= i with the run-start flag, 0 none.
    uint32_t FindRunStart(uint32_t i);
    // The last page of the run that i belongs to (i when it ends there).
    uint32_t FindRunEnd(uint32_t i);

    // --- other ----------------------------------------------------------------
    // Per cent of adjacent logical pairs whose physical pages run backwards.
    // Every index search asks it, so it is kept from the last count until
    // an entry, the logical page count or the file's layout changes, and
    // only then counted again: the same figure CountDisorder gives.
    uint8_t GetDisorder();
    // The measure counted over the entries as they are now.
    uint8_t CountDisorder();
    // The entries may have changed, or are read again from the file: the
    // next GetDisorder counts, and the entries the page searches keep
    // (KRN_PageProbes) are retired.
    void ForgetDisorder();
    // Entries the inventory pages hold.
    uint32_t GetCapacity() const;
    bool IsIndex() const { return mIsIndex != 0; }
    // 372 for an index, 348 for a VarChar file.
    int32_t GetCorruptionCode() const;
    // Slots of pinned blocks (a multiple of 256).
    uint32_t GetHandleCapacity() const { return uint32_t(mPinned.size()); }
    // Unlocks every pinned inventory block and clears its slot.
    void UnpinAll();
    // Cache release (event 2) of a pinned inventory page clears its slot.
    void OnBlockEvent(uint32_t code, KRN_Block* block) override;

private:
    // The word of entry i inside its pinned inventory block.
    uint8_t* EntryAddress(uint32_t i, KRN_Block*** handleOut);
    [[noreturn]] void RaiseBad(const char* where) const;
    // The inventory page (1-based) that holds entry i.
    uint32_t PageOfEntry(uint32_t i) const;
    // Before a write to entry i's page: when the last write went to another
    // page, the page file puts that step on the disk first.
    void StepTo(uint32_t i, uint32_t& touched);
    // Moves entries first .. last one place up or down; returns the page
    // written last.
    uint32_t ShiftEntries(uint32_t first, uint32_t last, bool up);

    std::vector<KRN_Block**> mPinned;
    uint8_t mIsIndex;
    // The kept disorder and the logical page count it was counted over.
    uint8_t mDisorderKept = 0;
    uint8_t mDisorder = 0;
    uint32_t mDisorderPages = 0;
};
