// KRN_VarCharFile: the value file of one VarChar or VarBinary field. A page
// file whose data pages (pages/KRN_VarCharPage.h) hold the values of runs of
// consecutive RecIDs; the pages in logical order cover RecID 1 up to the
// record count without gaps. A second logical file, the page reference file,
// keeps the first RecID of every data page by physical page number so the
// record search can probe pages without loading them.
//
// Header (numbers in the physical file's byte order):
//
// | offset | size       | content                                  |
// |--------|------------|------------------------------------------|
// | 0      | u16        | inventory page count                     |
// | 2      | u16        | layout mark: 1 once ConvertPages rewrote |
// |        |            | the pages from the 32-bit layout, else 0 |
// | 4      | u32        | page size P: a multiple of 1024, 1024 .. |
// |        |            | 64512                                    |
// | 8      | 1016 bytes | not used                                 |
//
// From byte 1024 on physical page p lies at 1024 + (p - 1) * P; the first
// pages hold the inventory.
//
// Page reference file: u32 at (p - 1) * 4 = first RecID of the data page at
// physical page p (file byte order); entries of inventory pages, of places a
// page left and past the end are 0.
//
// Relies on KRN_PageFile for the page arithmetic, the inventory and the
// moves, and on the owner field for the reference file and the table. Must
// never let a page move without carrying its reference entry along, and never
// trust a page size or count read from disk.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "pages/KRN_PageFile.h"
#include "pages/KRN_VarCharPage.h"

class KRN_KeySource;
class KRN_String;
class KRN_RecordSource;

inline constexpr uint32_t kVarCharHeaderSize = 8;
inline constexpr uint32_t kVarCharHeaderInventoryCount = 0;
inline constexpr uint32_t kVarCharHeaderLayoutMark = 2;
inline constexpr uint32_t kVarCharHeaderPageSize = 4;
// The layout mark of a file whose pages were converted; a file made in the
// current layout keeps 0, and the mark is read only while a database of the
// older layout is being converted.
inline constexpr uint16_t kVarCharPagesConverted = 1;
inline constexpr uint32_t kVarCharRefEntrySize = 4;
// Entries an inventory keeps free when it gives a page back.
inline constexpr uint32_t kVarCharInventorySpare = 2;

class KRN_VarCharFile : public KRN_PageFile {
public:
    // The page size follows the owner's maximum length; a maximum length
    // that needs a page above 64512 bytes (or a negative one) is refused
    // with 349. A null owner takes maxLength (tests and tools).
    KRN_VarCharFile(KRN_DataFile* host, KRN_EmbededFileID id, KRN_KeySource* owner,
                    int32_t maxLength = 0);
    ~KRN_VarCharFile() override;
    KRN_VarCharFile(const KRN_VarCharFile&) = delete;
    KRN_VarCharFile& operator=(const KRN_VarCharFile&) = delete;

    // Header, one inventory page, no data page; closed afterwards. The
    // reference file is not touched.
    void Create() override;

    // --- KRN_PageFile ----------------------------------------------------------
    void PageMoved(uint32_t oldPage, uint32_t newPage) override;
    void MakeInventoryRoom() override;
    // 351 for a page size that is not a multiple of 1024 within 1024 .. 64512.
    void ReadHeader() override;
    void WriteHeader() override;
    KRN_PhysicalPage* GetPage() override { return mPage.get(); }
    void Reset() override;
    // Rewrites the reference file for the new layout (entries of pages that
    // did not move stay).
    void PagesRelocated(const std::vector<uint32_t>& newPageOf) override;
    // The reference entries go to the disk before the inventory that names
    // their pages.
    void InventoryWriting() override;
    // Writes the header and the changed inventory blocks, lowest first;
    // what they rely on goes before them through BlockWriting.
    void InventoryStepDone() override;
    // Besides the inventory's order (data pages first): a block holding a
    // page a split emptied goes only after the inventory naming the page
    // that took its records (see AwaitInventory), and growth is forgotten
    // for the pages the block writes whole.
    void BlockWriting(uint64_t from, uint64_t to) override;
    // Only the lengthening blocks and those holding a grown page, never
    // those holding a waiting one.
    void FlushDataPagesFirst(uint64_t inventoryEnd) override;
    // After an unclean close of the host, on the first open with the
    // reference file set: repairs what a stop inside a page split or merge
    // left (see Repair).
    void Open() override;

    // --- values -----------------------------------------------------------------
    // Copies at most maximum bytes of the record's value; returns them.
    uint32_t ReadValue(uint32_t recID, void* buffer, uint32_t maximum);
    // Replaces the record's value; returns length. Lengths above the field's
    // maximum are refused (307).
    uint32_t WriteValue(uint32_t recID, const void* data, uint32_t length);
    // Makes the file hold exactly RecIDs 1 .. n, new records empty.
    void SetRecordCount(uint32_t n);
    // Rewrites every data page from the older 32-bit layout into a copy of
    // the file that replaces it in one switch (KRN_ChainSwitch), and sets
    // the layout mark; false, nothing done, when the mark is set already.
    // The file must be open.
    bool ConvertPages();
    bool HasConvertedMark() const { return mLayoutMark == kVarCharPagesConverted; }
    // True when nothing was found; lines go to the report when verbose.
    bool Check(KRN_String& report, bool verbose, KRN_RecordSource* table);

    // --- split order ------------------------------------------------------------
    // Called by a split with the page it empties current, its records
    // already copied to the new page, before it empties it. A page beyond
    // the stored length no inventory on disk names: nothing to do. A page
    // whose whole block lies inside the stored length (a block beyond it is
    // written before any inventory byte) and holds no page with more
    // records than its disk image waits: its block is written only after
    // the reference entries, the header and the inventory as they stand
    // when it goes (each later inventory still names the pages that took
    // its records), and until then a stop leaves its old image on disk
    // beside the new page, which the next open cuts back. Any other page has
    // the move written through (WriteMoveThrough).
    void BeforeSplitEmpties();
    uint32_t GetWaitingCount() const { return mWaitingCount; }
    bool IsWaiting(uint32_t physicalPage) const {
        return physicalPage < mPageOrder.size() && (mPageOrder[physicalPage] & kPageWaiting);
    }
    // The physical page (in the block, null: alone) gains records or bytes
    // its disk image lacks. A page waiting in the same block could not go
    // after the inventory while this one must go before it: the inventory
    // is written first.
    void NoteGrowth(uint32_t physicalPage, KRN_Block** block);

    // Before an inventory change at entry i (1-based; 1 when the entry is not
    // known): the inventory writes start no higher than its page. Every
    // change of an entry in this file goes through one of its own
    // operations, which call this first.
    void NoteInventoryChange(uint32_t entry);

    // Writes a page move through before its old place changes: the working
    // page, the new pages and the length that shows them, then their
    // reference entries, then the header and the inventory naming them
    // (wholeFile: every dirty block of the file). Called by a split before
    // it empties the page its records left, and by a merge before it lets
    // the merged page go; it costs the blocks it writes, not the file's.
    void WriteMoveThrough(bool wholeFile = false);
    // Fills the physical page hole, which no inventory entry names, from the
    // last page and drops the last page (only drops it when hole is the last
    // page): the copy and its reference entry, then the entry naming it,
    // then the shorter file, each on disk before the next.
    void MoveLastPageInto(uint32_t hole);
    // Gives the last inventory page back once the entries in use fit in one
    // page fewer with kVarCharInventorySpare to spare (an inventory grows
    // with one to spare: a file at the boundary does not move a page on
    // every insert and delete): the header first, then the freed page
    // filled from the last page.
    void GiveBackInventoryPage();

    // --- the reference file ----------------------------------------------------
    void SetRefFile(KRN_File* file);
    KRN_File* GetRefFile() const { return mRefFile; }
    // 0 for an entry past the reference file's end. Answered from a copy
    // of the entries in memory, read whole on the first call after the
    // reference file was set or the file was opened or reset: a record
    // search probes many pages, and a cache read per probe cost more than
    // the page it finds.
    uint32_t GetPageFirstRecID(uint32_t physicalPage);
    // Writes the entry and its copy.
    void SetPageFirstRecID(uint32_t physicalPage, uint32_t recID);
    // Cuts the reference file to the page count's entries.
    void TrimRefFile();

    KRN_VarCharPage* GetWorkingPage() const { return mPage.get(); }
    KRN_KeySource* GetOwner() const { return mOwner; }
    // The field whose table bounds the record searches (null: none).
    void SetOwner(KRN_KeySource* owner) { mOwner = owner; }
    // The owner's table, null without one.
    KRN_RecordSource* GetTable() const;
    uint32_t GetMaxLength() const { return mMaxLength; }
    // The number of records the pages hold (reads the last page).
    uint32_t GetRecordCount();

private:
    // The repairs after an unclean close, once per object (Open and
    // SetRefFile call it; it needs both). A stop inside a split or merge
    // leaves, by the order WriteMoveThrough keeps, only these states beside
    // the old and the new one:
    // (0) one entry twice at an inventory page boundary (a shift of the
    //     entries cut between two inventory pages' writes): the second
    //     goes, which leaves a page no entry names, as in (1);
    // (1) trailing pages that no inventory entry names (a new page and its
    //     length reached the disk, the inventory did not): dropped;
    // (2) a page whose last records are also the first of the next page (a
    //     split whose inventory reached the disk before the emptied page, or
    //     a merge whose merged page did before the inventory): cut to the
    //     records before the next page's first RecID.
    // Anything else is left for the reads to refuse.
    void RepairAfterStop();
    // The first step of the repair: an inventory entry written twice by a
    // shift cut between two inventory pages loses its second copy.
    void RemoveTwinEntry();
    // The copy of the reference entries (host order, by physical page - 1);
    // read again when mRefsLoaded is false or the file's length is not the
    // one it knew. Every write of the reference file goes through this
    // class and keeps it; what could leave it stale (a new reference file,
    // a create, a first open, a reset, a failed write) drops it.
    void LoadRefCopy();
    void DropRefCopy() {
        mRefsLoaded = false;
        mRefs.clear();
    }
    // The lengthening blocks, the reference file, the header and the
    // inventory on disk; no page waits afterwards.
    void WriteInventory();
    // After a failed flush on the way out: the blocks dropped, the file cut
    // back to the pages the inventory on disk names.
    void CutToNamedPages();
    // Every dirty block beyond the stored length written.
    void FlushAllLengthening();
    static constexpr int kLengtheningCalls = 1024;
    // Whether a physical page of [from, to) waits or has grown.
    bool FlagIn(uint64_t from, uint64_t to, uint8_t flag, uint32_t count) const;
    bool WaitsIn(uint64_t from, uint64_t to) const {
        return FlagIn(from, to, kPageWaiting, mWaitingCount);
    }
    bool GrewIn(uint64_t from, uint64_t to) const {
        return FlagIn(from, to, kPageGrown, mGrownCount);
    }
    // The physical pages [first, last] that lie in [from, to).
    bool PagesIn(uint64_t from, uint64_t to, uint32_t& first, uint32_t& last) const;
    void ForgetOrder() {
        mPageOrder.clear();
        mWaitingPages.clear();
        mWaitingCount = 0;
        mGrownCount = 0;
    }
    void ClearWaiting();
    void SetPageFlag(uint32_t physicalPage, uint8_t flag);
    // Per physical page: kPageGrown while the page holds records (or bytes)
    // its disk image lacks, from its growth or making until a write of it
    // whole; kPageWaiting while a split's emptied image waits for the
    // inventory.
    static constexpr uint8_t kPageGrown = 1;
    static constexpr uint8_t kPageWaiting = 2;
    std::vector<uint8_t> mPageOrder;
    // The waiting pages, to clear their flags.
    std::vector<uint32_t> mWaitingPages;
    uint32_t mWaitingCount = 0;
    uint32_t mGrownCount = 0;
    bool mWritingInventory = false;
    // The lowest inventory page that may hold entries not yet on disk
    // (kNoInventoryChange: none since the inventory was last written): the
    // inventory writes walk the blocks from there, not from the first of a
    // few hundred inventory pages on every step of a shift.
    static constexpr uint32_t kNoInventoryChange = UINT32_MAX;
    uint32_t mInventoryDirtyFrom = 1;
    // Writes the header and the inventory blocks from mInventoryDirtyFrom
    // on, lowest first.
    void FlushInventoryBlocks();

    std::vector<uint32_t> mRefs;
    // The reference file's length when the copy was last in step with it.
    uint64_t mRefsLength = 0;
    bool mRefsLoaded = false;
    bool mRepairChecked = false;
    KRN_File* mRefFile = nullptr;
    std::unique_ptr<KRN_VarCharPage> mPage;
    KRN_KeySource* mOwner;
    uint32_t mMaxLength;
    uint16_t mLayoutMark = 0;
};
