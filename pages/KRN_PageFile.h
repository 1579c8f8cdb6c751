// KRN_PageFile: a logical file divided into pages of one size, addressed
// through the page inventory kept in its first pages. The base of the index
// file and of the VarChar value file, which own the header area.
//
// Layout (byte positions in the logical file; numbers in the file's order):
//
// | range                                       | content                       |
// |---------------------------------------------|-------------------------------|
// | 0 .. data start - 1                         | header area, owned by the kind|
// | data start + (N - 1) * page size, page size | physical page N (N >= 1)      |
// | physical pages 1 .. inventory page count    | the inventory (KRN_Inventory- |
// |                                             | Page.h), entry i at data start|
// |                                             | + (i - 1) * 4                 |
// | later physical pages                        | data pages, in any order      |
//
// Data start and page size are 1024 after construction; a kind sets its own
// in its header (an index: data start 2048). A kind creates the file with one
// inventory page and no data pages (CreateLayout).
//
// Relies on KRN_EmbededFile for the bytes and on the main cache for every
// read and write; the inventory area is cached one page per block. Must never
// open a file too short for its header area and one page, never leave an
// open count behind when an operation fails, and never leave a page image in
// host order when the file's blocks are written.
#pragma once

#include <cstdint>
#include <vector>

#include "kernel/KRN_EmbededFile.h"
#include "pages/KRN_InventoryPage.h"
#include "pages/KRN_PageProbes.h"
#include "pages/KRN_PhysicalPage.h"

class KRN_DataFile;

inline constexpr uint32_t kPageFileDataStart = 1024;
inline constexpr uint32_t kPageFileDefaultPageSize = 1024;
// Kind word of the copy a defragmentation builds (0xFFFF).
inline constexpr int16_t kPageFileCopyKind = -1;

class KRN_PageFile : public KRN_EmbededFile {
public:
    // isIndex selects the corruption code (372 index, 348 VarChar file).
    KRN_PageFile(KRN_DataFile* host, KRN_EmbededFileID id, bool isIndex);
    ~KRN_PageFile() override;

    // --- KRN_File ------------------------------------------------------------
    // Removes the file without reading its header, so that a damaged file
    // can be deleted too; the pages and the inventory let go of it.
    void Delete() override;
    // First open: the embedded open, ReadHeader, the inventory's slots and
    // the page count (once per object until Reset or Delete: the header in
    // memory is the file's from then on). A file too short for its header area and one page, or
    // whose inventory does not fit it, is refused (370 / 351, 372 / 348).
    void Open() override;
    // Writes a dirty header, releases the inventory, counts down.
    void Close() override;
    // Writes the header and the blocks with the working page in file order;
    // the page stays usable.
    void Flush() override;
    // The header area and the inventory are cached one page per block; in
    // a VarChar file, so is a data page that a miss does not reach by
    // continuing the previous miss (no read-ahead for random pins).
    uint32_t GetBlockSizeAt(uint64_t position) override;
    void GetCacheLimits(uint64_t& windowStart, uint64_t& windowEnd, uint32_t& budget) override;
    // A block of the inventory goes to the disk only after the data pages
    // (every dirty block past the inventory) and what the kind's entries
    // rely on (InventoryWriting), whichever flush or eviction writes it:
    // an entry never names a page whose bytes are not on the disk.
    void BlockWriting(uint64_t from, uint64_t to) override;

    // --- its own virtual operations ----------------------------------------
    // After Shrink moved the last page of the file into a freed inventory
    // page. Nothing here.
    virtual void PageMoved(uint32_t oldPage, uint32_t newPage);
    // Frees the first data page for one more inventory page: it moves to a
    // new page at the end of the file, its old place zeroed.
    virtual void MakeInventoryRoom();
    // Defragments when the inventory is out of physical order.
    virtual void Optimize();
    // Reads the kind's header: at least the inventory page count and the
    // page size (validated by the kind).
    virtual void ReadHeader() = 0;
    // Writes the kind's header and clears the header-dirty flag.
    virtual void WriteHeader() = 0;
    // The file's working page (of the kind's page class, auto-load on).
    virtual KRN_PhysicalPage* GetPage() = 0;
    // Forgets the cached state after the file was replaced by its
    // defragmented copy. The base body (kinds call it) sets the inventory
    // page count to 0, releases the inventory and the working page and
    // drops the file's cached blocks.
    virtual void Reset() = 0;

    // A defragmentation copied the pages into logical order and is about to
    // let the copy take the file's place: newPageOf[old physical page] is
    // each data page's new physical page (0 for inventory pages and
    // entries past the old page count). A kind that keeps physical page
    // numbers outside the inventory rewrites them here; when it throws, the
    // copy is discarded and the file stays as it was. Nothing here.
    virtual void PagesRelocated(const std::vector<uint32_t>& newPageOf);
    // An inventory block is about to be written: what the entries it holds
    // rely on outside this file goes to the disk first. Nothing here.
    virtual void InventoryWriting() {}
    // The data blocks an inventory block's write waits for (BlockWriting):
    // here every dirty block from inventoryEnd on.
    virtual void FlushDataPagesFirst(uint64_t inventoryEnd);
    // Between the writes of an inventory change that spans two inventory
    // pages, and after the inventory grew by a page: a kind that orders its
    // writes puts the step so far on the disk. Nothing here.
    virtual void InventoryStepDone() {}
    // The locker of every page object's block: passes the event on to the
    // pages pinned in the block and unlocks it when it leaves the cache.
    void OnBlockEvent(uint32_t code, KRN_Block* block) override;

    // --- non-virtual operations --------------------------------------------
    // Copies physical page from to physical page to (the file grows when to
    // lies past its end) and re-points the entry that named from. zeroFill
    // clears the old place. A working page on from follows the page to to.
    void MovePage(uint32_t from, uint32_t to, bool zeroFill);
    // Removes the last physical page.
    void DropLastPage();

    uint32_t GetPageSize() const { return mPageSize; }
    void SetPageSize(uint32_t bytes) { mPageSize = bytes; }
    uint32_t GetDataStart() const { return mDataStart; }
    void SetDataStart(uint32_t position) { mDataStart = position; }
    uint16_t GetInventoryPageCount() const { return mInventoryPageCount; }
    void SetInventoryPageCount(uint16_t count) { mInventoryPageCount = count; }
    uint32_t GetPageCount() const { return mPageCount; }
    void SetPageCount(uint32_t count) { mPageCount = count; }
    uint32_t GetLogicalPageCount() const {
        return mPageCount > mInventoryPageCount ? mPageCount - mInventoryPageCount : 0;
    }
    // File position of physical page N.
    uint64_t GetPageOffset(uint32_t page) const {
        return uint64_t(mDataStart) + uint64_t(page - 1) * mPageSize;
    }
    bool IsHeaderDirty() const { return mHeaderDirty != 0; }
    void SetHeaderDirty(bool dirty) { mHeaderDirty = dirty ? 1 : 0; }
    KRN_InventoryPage& GetInventory() { return mInventory; }
    bool IsIndex() const { return mInventory.IsIndex(); }
    // 372 for an index, 348 for a VarChar file.
    int32_t GetCorruptionCode() const { return mInventory.GetCorruptionCode(); }
    // 370 for an index, 351 for a VarChar file: the file is damaged.
    int32_t GetDamageCode() const;
    // A page written directly into its block lengthens the file.
    void CoverLength(uint64_t end) {
        if (end > mFileLength) mFileLength = end;
    }

    // Page objects of the file register themselves (constructor, destructor).
    void AttachPage(KRN_PhysicalPage* page);
    void DetachPage(KRN_PhysicalPage* page);
    // True when a page other than except is pinned in the block.
    bool IsBlockHeld(KRN_Block** handle, const KRN_PhysicalPage* except) const;
    // Every page pinned on the physical page but except is unpinned (file
    // order; the page number stays).
    void UnpinPagesOn(uint32_t physicalPage, const KRN_PhysicalPage* except = nullptr);
    // Every pinned page goes back to file order and is unpinned.
    void UnpinAllPages();
    // What page searches know of the data pages (KRN_PageProbes.h).
    KRN_PageProbes& GetProbes() { return mProbes; }

protected:
    // For a kind's Create, once data start and page size are set: the file
    // (made when missing) gets the header area and one zeroed inventory page,
    // the inventory page count 1, and WriteHeader runs.
    void CreateLayout();

    uint16_t mInventoryPageCount = 0;
    uint32_t mPageSize = kPageFileDefaultPageSize;
    uint8_t mHeaderDirty = 0;
    // Registered page objects (the inventory first); made before it.
    std::vector<KRN_PhysicalPage*> mPages;
    // Before the inventory, which tells it of its changes until it is gone.
    KRN_PageProbes mProbes;
    KRN_InventoryPage mInventory;
    uint32_t mDataStart = kPageFileDataStart;
    uint32_t mPageCount = 0;
    // While Delete runs: opening and closing only count.
    bool mDeleting = false;
    // The header was read (or made) and the page arithmetic is known: later
    // first opens, also those the cache makes to write blocks of a closed
    // file, only count. Reset and Delete forget it.
    bool mLayoutLoaded = false;
    // Where the cache last missed in the data pages (GetBlockSizeAt).
    static constexpr uint64_t kNoMiss = UINT64_MAX;
    uint64_t mLastMiss = kNoMiss;
    // Set while BlockWriting writes the data pages first.
    bool mWritingPagesFirst = false;
};
