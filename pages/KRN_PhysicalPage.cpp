// KRN_PhysicalPage: pinning a page in one cache block that holds it whole,
// byte-order conversion while pinned, dirty marking and the page search.
//
// Relies on the page file for the page arithmetic and for passing on the
// events of the blocks it locks for its pages. Must never write through a
// block it does not lock, and never unlock a block while its image is still
// in host order.
#include "pages/KRN_PhysicalPage.h"

#include <cstring>

#include "kernel/KRN_Cache.h"
#include "kernel/KRN_Exception.h"
#include "pages/KRN_PageFile.h"

namespace {

bool Covers(const KRN_Block* b, uint64_t offset, uint32_t size) {
    return b->GetPosition() <= offset && offset + size <= b->GetPosition() + b->GetCapacity();
}

// Starts fetching the first and the last bytes of a pinned page image: a
// page probe reads the count and first key, then the last key, and the two
// waits for memory overlap. The entries between are fetched by the search
// inside the page, which reads them (a page probe does not).
void PrefetchProbe(const uint8_t* data, uint32_t size) {
    if (size < kPrefetchLine) return;
    KRN_PrefetchBytes(data, kPrefetchLine);
    KRN_PrefetchBytes(data + size - kPrefetchLine, kPrefetchLine);
}

// Marks a page search's probes for its duration, whatever leaves it.
class ProbeScope {
public:
    explicit ProbeScope(uint8_t& probing, bool on) : mProbing(probing), mWas(probing) {
        if (on) mProbing = 1;
    }
    ~ProbeScope() { mProbing = mWas; }
    ProbeScope(const ProbeScope&) = delete;
    ProbeScope& operator=(const ProbeScope&) = delete;

private:
    uint8_t& mProbing;
    uint8_t mWas;
};

}  // namespace

KRN_PhysicalPage::KRN_PhysicalPage(KRN_PageFile* file, uint16_t headerSize)
    : mPageFile(file), mHeaderSize(headerSize) {
    mPageFile->AttachPage(this);
}

KRN_PhysicalPage::~KRN_PhysicalPage() {
    try {
        Unpin();
    } catch (...) {
    }
    mPageFile->DetachPage(this);
}

bool KRN_PhysicalPage::OtherOrder() const {
    return mPageFile->SwapBytes();
}

void KRN_PhysicalPage::Unpin() {
    if (!mBlock) return;
    // The flag first: it is cheaper to test than the file's byte order.
    if (mHostOrder && OtherOrder()) ToFileOrder();
    KRN_Block** h = mBlock;
    mBlock = nullptr;
    mData = nullptr;
    mSwapLoads = 0;
    if (*h && (*h)->GetLocker() == mPageFile && !mPageFile->IsBlockHeld(h, this)) (*h)->Unlock();
}

void KRN_PhysicalPage::Release() {
    Unpin();
    mPageNumber = 0;
    mFileOffset = 0;
}

bool KRN_PhysicalPage::Select(uint32_t page) {
    if (!SetPage(page)) return false;
    OnSelected();
    return true;
}

bool KRN_PhysicalPage::SetPage(uint32_t page) {
    if (page == mPageNumber) return false;
    if (page == 0) {
        Release();
        return true;
    }
    // A pinned image leaves in file order even when the new page is not
    // loaded now.
    if (mBlock && mHostOrder && OtherOrder()) ToFileOrder();
    mPageNumber = page;
    mFileOffset = mPageFile->GetPageOffset(page);
    if (mAutoLoad) Pin(false);
    return true;
}

void KRN_PhysicalPage::Pin(bool zeroFill) {
    KRN_Cache* cache = mPageFile->GetCache();
    if (!cache) KRN_Throw(kErrCacheNotExists);
    const uint32_t size = mPageFile->GetPageSize();
    // Asked once: every page probe pins.
    const bool otherOrder = OtherOrder();
    // One image, one conversion: another page object on the same page lets
    // go of it (it pins again when it is used).
    if (otherOrder) mPageFile->UnpinPagesOn(mPageNumber, this);
    if (mBlock) {
        if (otherOrder && mHostOrder) ToFileOrder();
        KRN_Block* b = *mBlock;
        if (b && Covers(b, mFileOffset, size))
            b->PushRecent(cache);
        else
            Unpin();
    }
    if (!mBlock) {
        KRN_Block** h = cache->GetRangeBlock(mPageFile, mFileOffset, size, true);
        KRN_Block* b = *h;
        // The page code reads and writes the whole page through one block.
        if (!Covers(b, mFileOffset, size)) KRN_Throw(kErrAssertionNull);
        b->Lock(mPageFile);
        if (b->GetLocker() != mPageFile) KRN_Throw(kErrAssertionFail);
        mBlock = h;
    }
    KRN_Block* b = *mBlock;
    uint8_t* data = b->GetData() + (mFileOffset - b->GetPosition());
    if (zeroFill) {
        mPageFile->GetProbes().Forget(mPageNumber);
        std::memset(data, 0, size);
    }
    else
        PrefetchProbe(data, size);
    mHostOrder = 0;
    mSwapLoads = otherOrder ? 1 : 0;
    SetData(data);
    // A probe of a page search reads the image as it lies (zero-filled
    // images are the same in both orders but are written next: converted).
    if (otherOrder && (zeroFill || !mProbing)) ToHostOrder();
}

uint8_t* KRN_PhysicalPage::Access() {
    if (mPageNumber == 0) return nullptr;
    // The image may be changed before it is written back.
    mPageFile->GetProbes().Forget(mPageNumber);
    if (!mBlock)
        Pin(false);
    else if (OtherOrder() && !mHostOrder)
        ToHostOrder();
    return mData;
}

uint8_t* KRN_PhysicalPage::Peek() {
    if (mPageNumber == 0) return nullptr;
    if (!mBlock) Pin(false);
    return mData;
}

uint32_t KRN_PhysicalPage::NewPage() {
    const uint32_t count = mPageFile->GetPageCount() + 1;
    const uint32_t before = mPageNumber;
    Unpin();
    mPageFile->SetPageCount(count);
    mPageNumber = count;
    mFileOffset = mPageFile->GetPageOffset(count);
    try {
        Pin(true);
    } catch (...) {
        mPageFile->SetPageCount(count - 1);
        mPageNumber = before;
        mFileOffset = before ? mPageFile->GetPageOffset(before) : 0;
        throw;
    }
    return count;
}

void KRN_PhysicalPage::SearchPages(uint32_t first, uint32_t last) {
    // Converting each probed page to host order and back would cost two
    // passes over the whole image per probe, where the probe reads a count
    // and two keys: kinds that can read those in file order are left so.
    const ProbeScope probing(mProbing, ProbesInFileOrder() && OtherOrder());
    uint32_t lo = first;
    uint32_t hi = last;
    if (lo == hi) {
        Select(lo);
        return;
    }
    while (lo < hi) {
        const uint32_t m = (lo + hi) / 2 + 1;
        // A page the kind knows is answered without pinning it; the probes
        // and so the page the search stops on are the same.
        int16_t c = 0;
        if (CompareKnown(m, c)) {
            if (c == 0) {
                Select(m);
                return;
            }
        } else {
            Select(m);
            c = Compare();
            if (c == 0) return;
        }
        if (c < 0)
            hi = m - 1;
        else
            lo = m;
    }
    Select(hi);
}

void KRN_PhysicalPage::WriteRange(const uint8_t* pointer, uint32_t length, uint32_t extra) {
    if (!mBlock || !mData) return;
    const uint64_t inPage = uint64_t(pointer - mData) + extra;
    if (pointer < mData || inPage + length > mPageFile->GetPageSize()) KRN_Throw(kErrAssertionFail);
    const uint64_t position = mFileOffset + inPage;
    mPageFile->GetProbes().Forget(mPageNumber);
    mPageFile->GetCache()->MarkDirty(mBlock, position, length);
    mPageFile->CoverLength(position + length);
    ++mWriteCount;
}

void KRN_PhysicalPage::WriteBack() {
    if (mData) WriteRange(mData, mPageFile->GetPageSize(), 0);
}

void KRN_PhysicalPage::HandleBlockEvent(uint32_t code, KRN_Block* block) {
    if (!mBlock) return;
    switch (code) {
        case kBlockMoved:
            MoveData(block->GetData() + (mFileOffset - block->GetPosition()));
            break;
        case kBlockReleased:
            if (OtherOrder() && mHostOrder) ToFileOrder();
            mBlock = nullptr;
            mData = nullptr;
            mSwapLoads = 0;
            break;
        case kBlockWriting:
            if (OtherOrder() && mHostOrder) ToFileOrder();
            break;
        default:
            break;
    }
}
