// KRN_PhysicalPage: the window through which page kinds read and change the
// pages of a page file (KRN_PageFile.h).
//
// A physical page addresses pages by physical number. It keeps the current
// page pinned in a locked block of its file's cache (held through the block
// handle, because compaction moves blocks), always one block that covers the
// whole page, and converts the image to host byte order while pinned when the
// host data file is in the other order. A page search leaves the pages it
// probes in file order when the kind can compare them so (ProbesInFileOrder):
// the kind then reads the few numbers and keys a probe needs with swapping
// loads (SwapsLoads) instead of converting the whole image twice per probe.
// The logical page (KRN_LogicalPage.h) builds the index pages on it.
//
// Relies on KRN_Cache range blocks and the block events, which reach the page
// through its page file (the locker of the block, shared by every page of the
// file pinned in it): a moved block re-points the image (MoveData), a block
// about to be written or released is put back in file order first. Must never let a page image
// reach the file in host order, never read or write past the block that holds the page, and never
// keep a pointer into a block it no longer locks.
#pragma once

#include <cstdint>

#include "kernel/KRN_Block.h"

// Bytes the processor fetches at a time.
inline constexpr uint32_t kPrefetchLine = 64;

// Asks the processor to start fetching [data, data + size) while the caller
// goes on: page searches read far-apart places of an image one after the
// other, and each read would otherwise wait for memory in turn. Only a hint:
// it reads nothing the caller sees and cannot fault.
inline void KRN_PrefetchBytes(const uint8_t* data, uint32_t size) {
    for (uint32_t at = 0; at < size; at += kPrefetchLine) __builtin_prefetch(data + at, 0, 3);
}

class KRN_PageFile;
class KRN_SecondaryIndex;
class KRN_ArraySet;
class KRN_BitSet;
class KRN_SM;
class KRN_KeyPosition;
class KRN_KeyLocator;

class KRN_PhysicalPage {
public:
    // auto-load on, no page.
    KRN_PhysicalPage(KRN_PageFile* file, uint16_t headerSize);
    // Unlocks a pinned block. The kind's ToFileOrder is out of reach here:
    // a kind that converts its image releases its pages (or the page file's
    // UnpinAllPages runs) in its own destructor.
    virtual ~KRN_PhysicalPage();
    KRN_PhysicalPage(const KRN_PhysicalPage&) = delete;
    KRN_PhysicalPage& operator=(const KRN_PhysicalPage&) = delete;

    // --- virtual operations, in slot order ---------------------------------
    // Unpins (file order first) and forgets the page.
    virtual void Release();
    // SetPage; when that changed the page, OnSelected and true.
    virtual bool Select(uint32_t page);
    virtual bool IsPage(uint32_t page) const { return page == mPageNumber; }
    // -1 the sought key lies before the page, 0 within, 1 after. Base: 0.
    virtual int16_t Compare() { return 0; }
    // False when page is the current page; else takes it (pinned at once
    // with auto-load) and answers true.
    virtual bool SetPage(uint32_t page);
    // The image pointer; kinds derive their own pointers from it.
    virtual void SetData(uint8_t* data) { mData = data; }
    // The same for an image that moved with its block.
    virtual void MoveData(uint8_t* data) { mData = data; }
    virtual void OnSelected() {}
    // Marks the whole page dirty.
    virtual void WriteBack();
    // Kinds convert their image in place first, then call the base.
    virtual void ToHostOrder() {
        mHostOrder = 1;
        mSwapLoads = 0;
    }
    virtual void ToFileOrder() {
        mHostOrder = 0;
        mSwapLoads = 1;
    }
    // True when the kind's Compare, and what Select runs before it, read
    // the image through Peek with loads that follow SwapsLoads: the page
    // search then leaves probed images in file order. Base: false.
    virtual bool ProbesInFileOrder() const { return false; }
    // What Select(page) then Compare would answer, from what the kind knows
    // of the page without pinning it; false when it does not know.
    virtual bool CompareKnown(uint32_t page, int16_t& answer) {
        (void)page;
        (void)answer;
        return false;
    }

    // --- non-virtual operations --------------------------------------------
    // Pins the current page: one locked block that holds it whole; zeroFill
    // clears the image. In the other byte order another page object pinned
    // on the same page is unpinned first, so that one image is converted
    // once. 308 when the cache cannot give such a block.
    void Pin(bool zeroFill);
    // Appends a zeroed page (pinned, in host order) and answers its number;
    // the file grows when it is written back.
    uint32_t NewPage();
    // Binary search over logical pages first..last with Compare: the last
    // page whose first key does not exceed the sought key becomes current
    // (in file order when the kind probes so; Access converts it).
    void SearchPages(uint32_t first, uint32_t last);
    // Marks [pointer + extra, + length) of the image dirty; the file's length
    // follows when the range ends past it.
    void WriteRange(const uint8_t* pointer, uint32_t length, uint32_t extra);
    // The image, ready to use: re-pinned when the cache took the block away,
    // back in host order when a write of the block put it in file order.
    // Null without a page. Kinds read their image through it (or call it
    // before using pointers derived from it).
    uint8_t* Access();
    // The image as it is, pinned when the cache took the block away but not
    // converted: in file order when SwapsLoads says so. For reads, and for
    // changes that write every number in that order.
    uint8_t* Peek();
    // The pinned image is in the other byte order than the host's: its
    // numbers and keys are read with swapping loads.
    bool SwapsLoads() const { return mSwapLoads != 0; }

    KRN_PageFile* GetPageFile() const { return mPageFile; }
    uint16_t GetHeaderSize() const { return mHeaderSize; }
    bool GetAutoLoad() const { return mAutoLoad != 0; }
    void SetAutoLoad(bool on) { mAutoLoad = on ? 1 : 0; }
    uint32_t GetPageNumber() const { return mPageNumber; }
    uint64_t GetFileOffset() const { return mFileOffset; }
    KRN_Block** GetBlock() const { return mBlock; }
    uint8_t* GetData() const { return mData; }
    bool IsHostOrder() const { return mHostOrder != 0; }
    bool IsPinned() const { return mBlock != nullptr; }
    // Ranges this object has marked dirty so far: an operation that left it
    // unchanged changed no page.
    uint32_t GetWriteCount() const { return mWriteCount; }

    // A block event the page file (the locker of every page's block) passes
    // on: 1 the block moved (the image follows), 2 it leaves the cache (the
    // image goes back to file order and the pin is dropped; Access pins
    // again), 3 it is about to be written (the image goes back to file
    // order; Access converts it again).
    void HandleBlockEvent(uint32_t code, KRN_Block* block);

protected:
    friend class KRN_PageFile;

    // Puts the image in file order (other byte order only) and unlocks the
    // block; the page number stays.
    void Unpin();
    bool OtherOrder() const;

    KRN_PageFile* mPageFile;
    uint16_t mHeaderSize;
    uint8_t mAutoLoad = 1;
    uint32_t mPageNumber = 0;
    uint64_t mFileOffset = 0;
    KRN_Block** mBlock = nullptr;
    uint8_t* mData = nullptr;
    uint8_t mHostOrder = 0;
    // Image pinned and not in host order, in a file of the other order.
    uint8_t mSwapLoads = 0;
    // A page search is probing: Pin leaves images in file order.
    uint8_t mProbing = 0;
    uint32_t mWriteCount = 0;
};

// The abstract index page, KRN_LogicalPage, is declared in pages/KRN_LogicalPage.h.
