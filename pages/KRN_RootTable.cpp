// Root table, key locator: slot arithmetic, the stored form in either byte
// order, and the choice of a key's page range.
#include "pages/KRN_RootTable.h"

#include "kernel/KRN_ByteCoding.h"
#include "kernel/KRN_Exception.h"
#include "pages/KRN_KeySource.h"
#include "pages/KRN_LogicalPage.h"
#include "pages/KRN_PageFile.h"

KRN_RootTable::KRN_RootTable(KRN_PageFile* file, const KRN_KeySource* field)
    : KRN_RootTable(file, field->GetKeyTraits().mRootSlots) {}

KRN_RootTable::KRN_RootTable(KRN_PageFile* file, uint16_t slotCount)
    : mFile(file), mSlots(slotCount, 0), mSlotCount(slotCount) {}

void KRN_RootTable::CheckByte(uint8_t leadingByte) const {
    if (mSlotCount != 0 && leadingByte >= mSlotCount)
        throw xKRN_Exception(kErrAssertionFail, "leading key byte past the root table");
}

void KRN_RootTable::FindUsedEnd() {
    mUsedEnd = mSlotCount;
    while (mUsedEnd > 0 && mSlots[mUsedEnd - 1] == 0) --mUsedEnd;
}

void KRN_RootTable::Clear() {
    for (uint32_t& s : mSlots) s = 0;
    mUsedEnd = 0;
}

bool KRN_RootTable::IsRootPage(uint32_t logicalPage) const {
    if (mSlotCount == 0) return logicalPage == 1;
    if (logicalPage == 0) return false;
    for (uint32_t s : mSlots)
        if (s == logicalPage) return true;
    return false;
}

bool KRN_RootTable::IsSlotEmpty(uint8_t leadingByte) const {
    if (mSlotCount == 0) return mFile->GetLogicalPageCount() == 0;
    CheckByte(leadingByte);
    return mSlots[leadingByte] == 0;
}

uint32_t KRN_RootTable::NextRootPage(uint8_t leadingByte) const {
    if (mSlotCount == 0) return 1;
    for (uint32_t b = leadingByte; b < mUsedEnd; ++b)
        if (mSlots[b] != 0) return mSlots[b];
    return mFile->GetLogicalPageCount() + 1;
}

void KRN_RootTable::Load() {
    if (mSlotCount == 0) return;
    std::vector<uint8_t> bytes(GetByteSize());
    mFile->SetPosition(kRootTablePosition);
    mFile->Read(bytes.data(), uint32_t(bytes.size()));
    const bool swap = mFile->SwapBytes();
    for (uint32_t b = 0; b < mSlotCount; ++b)
        mSlots[b] = KRN_LoadU32(bytes.data() + b * kRootSlotBytes, swap);
    FindUsedEnd();
    CheckAgainstPages();
}

void KRN_RootTable::CheckAgainstPages() const {
    // The ranges cover the logical pages from page 1 in byte order: the
    // first non-empty slot names page 1, each later one a page after the
    // one before, none a page past the index, and an index with pages has
    // a range. A zeroed table would otherwise answer every key absent.
    const uint32_t pages = mFile->GetLogicalPageCount();
    uint32_t previous = 0;
    for (uint32_t b = 0; b < mUsedEnd; ++b) {
        const uint32_t first = mSlots[b];
        if (first == 0) continue;
        if (first > pages || first <= previous || (previous == 0 && first != 1))
            KRN_RaiseCorruption(kErrSXCorrupted, "root table range outside the index");
        previous = first;
    }
    if ((previous == 0) != (pages == 0))
        KRN_RaiseCorruption(kErrSXCorrupted, "root table and page count disagree");
}

void KRN_RootTable::Save(uint8_t fromByte) {
    if (fromByte >= mSlotCount) return;
    const uint32_t count = mSlotCount - fromByte;
    std::vector<uint8_t> bytes(count * kRootSlotBytes);
    const bool swap = mFile->SwapBytes();
    for (uint32_t i = 0; i < count; ++i)
        KRN_StoreU32(bytes.data() + i * kRootSlotBytes, mSlots[fromByte + i], swap);
    mFile->SetPosition(kRootTablePosition + uint64_t(fromByte) * kRootSlotBytes);
    mFile->Write(bytes.data(), uint32_t(bytes.size()));
}

void KRN_RootTable::Update(uint8_t leadingByte, uint32_t logicalPage, bool inserted) {
    if (mSlotCount == 0) return;
    CheckByte(leadingByte);
    if (mSlots[leadingByte] == 0 || logicalPage == 0) mSlots[leadingByte] = logicalPage;
    for (uint32_t b = uint32_t(leadingByte) + 1; b < mSlotCount; ++b) {
        if (mSlots[b] == 0) continue;
        if (inserted)
            ++mSlots[b];
        else
            --mSlots[b];
    }
    FindUsedEnd();
    Save(leadingByte);
}

// --- the key locator ------------------------------------------------------------

KRN_KeyLocator::KRN_KeyLocator(KRN_LogicalPage* page, const KRN_KeySource* field, bool forInsertion)
    : mPage(page) {
    mPage->SetLocator(this);
    // A constructor that fails runs no destructor: the page must not keep
    // pointing here.
    try {
        Locate(field, forInsertion);
    } catch (...) {
        mPage->SetLocator(nullptr);
        throw;
    }
}

void KRN_KeyLocator::Locate(const KRN_KeySource* field, bool forInsertion) {
    KRN_RootTable& roots = *mPage->GetRootTable();
    mLeadingByte = field->GetRootByte(nullptr);
    if (roots.IsSlotEmpty(mLeadingByte)) {
        mRangeEmpty = 1;
        if (forInsertion) PrepareNewRoot();
        return;
    }
    const uint16_t slots = roots.GetSlotCount();
    mFirstPage = slots == 0 ? 1 : roots.GetSlot(mLeadingByte);
    if (slots != 0 && mLeadingByte < kLastRootByte && uint32_t(mLeadingByte) + 1 < slots)
        mLastPage = roots.NextRootPage(uint8_t(mLeadingByte + 1)) - 1;
    else
        mLastPage = LogicalPageCount();
    // A range that does not lie inside the index: the slots and the page
    // count disagree.
    if (mFirstPage > mLastPage || mLastPage > LogicalPageCount())
        KRN_RaiseCorruption(kErrSXCorrupted, "key locator");
}

KRN_KeyLocator::~KRN_KeyLocator() {
    if (mPage->GetLocator() == this) mPage->SetLocator(nullptr);
}

void KRN_KeyLocator::PrepareNewRoot() {
    const uint32_t p = mPage->GetRootTable()->NextRootPage(mLeadingByte);
    mFirstPage = mLastPage = p;
    mPage->InsertPageAfter(p);
}

uint32_t KRN_KeyLocator::LogicalPageCount() const {
    return mPage->GetPageFile()->GetLogicalPageCount();
}
