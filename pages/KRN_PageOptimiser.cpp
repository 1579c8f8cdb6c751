// KRN_PageOptimiser: copy in logical order, swap, and the clean-up of a
// failed or stopped copy.
//
// Relies on the page file's inventory for the order and on raw reads of the
// pages in file order (pinned pages are put back in file order first), so the
// kind's conversions play no part. Must never delete the page file before the
// copy is complete and its kind has accepted the new layout.
#include "pages/KRN_PageOptimiser.h"

#include <vector>

#include "kernel/KRN_Cache.h"
#include "kernel/KRN_DataBase.h"
#include "kernel/KRN_DataFile.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_File.h"
#include "pages/KRN_PageFile.h"

KRN_PageOptimiser::KRN_PageOptimiser(KRN_PageFile* file)
    : KRN_Task(kPageOptimiserName), mPageFile(file) {}

KRN_PageOptimiser::~KRN_PageOptimiser() {
    DiscardTemporary();
}

KRN_EmbededFileID KRN_PageOptimiser::CopyID(KRN_EmbededFileID id) {
    return KRN_EmbededFileID(id.GetOwner(), kPageFileCopyKind, id.GetSubNumber());
}

void KRN_PageOptimiser::DiscardTemporary() {
    if (!mTemporary) return;
    try {
        KRN_CloseFully(mTemporary.get());
        if (KRN_Cache* cache = mTemporary->GetCache(); cache && mTemporary->GetBlockCount())
            cache->DropFileBlocks(mTemporary.get());
        mTemporary->Delete();
        if (KRN_Cache* cache = mTemporary->GetCache(); cache && mTemporary->GetBlockCount())
            cache->DropFileBlocks(mTemporary.get());
    } catch (...) {
    }
    mTemporary.reset();
}

void KRN_PageOptimiser::CreateTemporary() {
    mTemporary = std::make_unique<KRN_FileStream>(mPageFile->GetHost(), CopyID(mPageFile->GetID()));
    if (mTemporary->Exists()) mTemporary->Delete();
    mTemporary->Create();
}

void KRN_PageOptimiser::CopyFile() {
    KRN_PageFile& file = *mPageFile;
    file.Open();
    KRN_FileCloser fileCloser(&file);
    mTemporary->Open();
    KRN_FileCloser copyCloser(mTemporary.get());
    // Raw bytes as they lie in the file, with a header still pending in
    // memory (a caller holding the file open keeps it there until its last
    // close) written first: the copy would otherwise carry a stale one.
    if (file.IsHeaderDirty()) file.WriteHeader();
    file.UnpinAllPages();
    const bool swap = file.SwapBytes();
    const uint32_t pageSize = file.GetPageSize();
    const uint32_t dataStart = file.GetDataStart();
    const uint32_t inventoryPages = file.GetInventoryPageCount();
    const uint32_t logical = file.GetLogicalPageCount();
    KRN_InventoryPage& inventory = file.GetInventory();

    std::vector<uint8_t> buffer(dataStart);
    file.SetPosition(0);
    file.Read(buffer.data(), dataStart);
    mTemporary->SetPosition(0);
    mTemporary->Write(buffer.data(), dataStart);

    // Physical pages in logical order, checked before anything is written.
    std::vector<uint32_t> physical(logical + 1, 0);
    for (uint32_t i = 1; i <= logical; ++i) physical[i] = inventory.GetPhysicalPage(i);

    buffer.assign(size_t(inventoryPages) * pageSize, 0);
    for (uint32_t i = 1; i <= logical; ++i) {
        const uint32_t entry = (inventory.GetEntry(i) & kInventoryFlagsMask) | (inventoryPages + i);
        KRN_StoreU32(buffer.data() + size_t(i - 1) * kInventoryEntrySize, entry, swap);
    }
    mTemporary->Write(buffer.data(), uint32_t(buffer.size()));

    buffer.assign(pageSize, 0);
    for (uint32_t i = 1; i <= logical; ++i) {
        file.SetPosition(file.GetPageOffset(physical[i]));
        file.Read(buffer.data(), pageSize);
        mTemporary->Write(buffer.data(), pageSize);
    }
    copyCloser.Close();
    fileCloser.Close();
}

void KRN_PageOptimiser::Run() {
    SetState(kKRN_TaskRunning);
    KRN_PageFile& file = *mPageFile;
    struct WindowGuard {
        KRN_PageFile& f;
        ~WindowGuard() { f.SetReadWindow(0, 0); }
    } window{file};
    std::vector<uint32_t> newPageOf;
    try {
        CreateTemporary();
        file.SetReadWindow(0, file.GetLength());
        CopyFile();
        if (GetState() == kKRN_TaskRunning) {
            // The kind rewrites what it keeps outside the inventory while the
            // file is still whole: when it fails, nothing was swapped.
            file.Open();
            KRN_FileCloser closer(&file);
            newPageOf.assign(size_t(file.GetPageCount()) + 1, 0);
            for (uint32_t i = 1; i <= file.GetLogicalPageCount(); ++i)
                newPageOf[file.GetInventory().GetPhysicalPage(i)] =
                    file.GetInventoryPageCount() + i;
            file.PagesRelocated(newPageOf);
            closer.Close();
        }
    } catch (...) {
        DiscardTemporary();
        throw;
    }
    if (GetState() == kKRN_TaskRunning) {
        mTemporary->Flush();
        if (KRN_Cache* cache = mTemporary->GetCache(); cache && mTemporary->GetBlockCount())
            cache->DropFileBlocks(mTemporary.get());
        // Everything of the old file is written or dropped before its record
        // goes; its pages and inventory let go of their blocks.
        file.Flush();
        file.SetHeaderDirty(false);
        file.UnpinAllPages();
        file.GetInventory().UnpinAll();
        file.Delete();
        const bool renamed = mTemporary->ChangeID(file.GetID());
        file.Reset();
        mTemporary.reset();
        if (!renamed) KRN_Throw(kErrAssertionFail);
        mReplaced = true;
    } else {
        DiscardTemporary();
    }
    KRN_DataFile* host = file.GetHost();
    if (KRN_DataBase* db = host ? host->GetDataBase() : nullptr)
        db->Flush();
    else if (host)
        host->Flush();
    SetState(kKRN_TaskEnded);
}
