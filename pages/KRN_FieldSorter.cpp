// KRN_FieldSorter and KRN_FieldSorterStr: buffer sizing, entry collection,
// the heap sort of the entry order and the ordered insertion into the index.
//
// The heap sort works on offsets only and reads the task's state after every
// sift, so a stop request is seen within one sift. The insertion re-points
// the field's value pointer at each entry and restores it on every exit.
#include "pages/KRN_FieldSorter.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <utility>

#include "fields/KRN_BaseField.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_Utilities.h"
#include "pages/KRN_IndexerTask.h"
#include "pages/KRN_SecondaryIndex.h"

namespace {

uint32_t LoadHostU32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void StoreHostU32(uint8_t* p, uint32_t v) {
    std::memcpy(p, &v, sizeof v);
}

// Bytes past the entries that a reader of a longest key may touch: a field
// may copy its whole value size from the last entry's start.
uint32_t TailFor(uint32_t keySize) {
    return std::max(keySize, kSorterStrLengthSize + kSorterStrMaxChars);
}

}  // namespace

uint32_t KRN_SorterBudgetFor(uint64_t physicalMemory) {
    // Three quarters without overflow, truncated.
    const uint64_t share =
        physicalMemory / kSorterMemoryShareDenominator * kSorterMemoryShareNumerator +
        physicalMemory % kSorterMemoryShareDenominator * kSorterMemoryShareNumerator /
            kSorterMemoryShareDenominator;
    return uint32_t(std::min<uint64_t>(share, kSorterBudgetCap));
}

uint32_t KRN_SorterMemoryBudget() {
    return KRN_SorterBudgetFor(KRN_GetPhysicalMemory64());
}

// --- KRN_FieldSorter ----------------------------------------------------------------

KRN_FieldSorter::KRN_FieldSorter(KRN_BaseField* field, uint32_t recordCount, KRN_IndexerTask* task)
    : KRN_FieldSorter(field, recordCount, task, KRN_SorterMemoryBudget()) {}

KRN_FieldSorter::KRN_FieldSorter(KRN_BaseField* field, uint32_t recordCount, KRN_IndexerTask* task,
                                 uint32_t memoryBudget)
    : mField(field),
      mTask(task),
      mKeySize(field != nullptr ? field->GetMaxKeyLength() : 0),
      mBudget(std::min(memoryBudget, kSorterBudgetCap)),
      mRecordCount(recordCount) {
    if (field == nullptr) KRN_Throw(kErrAssertionNull);
}

KRN_FieldSorter::~KRN_FieldSorter() = default;

void KRN_FieldSorter::Init() {
    mPacked = false;
    mEntrySize = mKeySize + kSorterRecIDSize;
    const uint64_t perEntry = uint64_t(mEntrySize) + kSorterOrderSlotSize;
    const uint64_t needed = perEntry * mRecordCount;
    if (needed < mBudget) mBudget = uint32_t(needed);
    // One more than the records, so the last record's entry does not flush.
    const uint64_t capacity = mBudget / perEntry + 1;
    AllocateBuffer(uint32_t(capacity * mEntrySize));
    mOrder.assign(size_t(capacity), 0);
}

void KRN_FieldSorter::AllocateBuffer(uint32_t bytes) {
    mBuffer.assign(size_t(bytes) + TailFor(mKeySize), 0);
    mBufferSize = bytes;
    Empty();
}

void KRN_FieldSorter::Empty() {
    mEntryCount = 0;
    mCursor = mBuffer.data();
}

uint32_t KRN_FieldSorter::RecIDAt(uint32_t offset) const {
    const uint8_t* entry = mBuffer.data() + offset;
    const uint32_t keyBytes = mPacked ? kSorterStrLengthSize + entry[0] : mKeySize;
    return LoadHostU32(entry + keyBytes);
}

void KRN_FieldSorter::AddKey(uint32_t recID) {
    assert(mCursor != nullptr && mEntryCount < mOrder.size());
    mOrder[mEntryCount++] = uint32_t(mCursor - mBuffer.data());
    mCursor += mKeySize;
    StoreHostU32(mCursor, recID);
    mCursor += kSorterRecIDSize;
    if (mCursor + mEntrySize > BufferEnd()) Finish();
}

bool KRN_FieldSorter::IsStopped() const {
    return mTask != nullptr && mTask->IsStopped();
}

bool KRN_FieldSorter::Less(uint32_t a, uint32_t b) const {
    const int16_t c = mField->CompareValues(KeyAt(a), KeyAt(b));
    if (c != 0) return c < 0;
    return RecIDAt(a) < RecIDAt(b);
}

void KRN_FieldSorter::SiftDown(uint32_t root, uint32_t count) {
    size_t parent = root;
    for (;;) {
        size_t child = 2 * parent + 1;
        if (child >= count) return;
        if (child + 1 < count && Less(mOrder[child], mOrder[child + 1])) ++child;
        if (!Less(mOrder[parent], mOrder[child])) return;
        std::swap(mOrder[parent], mOrder[child]);
        parent = child;
    }
}

void KRN_FieldSorter::Sort() {
    const uint32_t n = mEntryCount;
    if (n < 2) return;
    for (uint32_t i = n / 2; i-- > 0;) {
        SiftDown(i, n);
        if (IsStopped()) return;
    }
    for (uint32_t end = n - 1; end > 0; --end) {
        std::swap(mOrder[0], mOrder[end]);
        SiftDown(0, end);
        if (IsStopped()) return;
    }
}

void KRN_FieldSorter::Finish() {
    Sort();
    // A stopped build inserts nothing; its index is deleted anyway.
    if (IsStopped()) return;
    InsertSorted();
}

void KRN_FieldSorter::InsertSorted() {
    if (mEntryCount == 0) {
        Empty();
        return;
    }
    KRN_FieldDescriptor* d = mField->GetDescriptor();
    if (d == nullptr) KRN_Throw(kErrAssertionNull);
    if (d->mIndex == nullptr && (d->mFlags & kFieldIndexed) != 0) mField->LoadIndex();
    KRN_SecondaryIndex* index = d->mIndex;
    if (index == nullptr) KRN_Throw(kErrAssertionNull);
    index->SetField(mField);

    // One per-cent step per 2% of the records in this, the second pass.
    const uint32_t passes = mTask != nullptr ? mTask->GetPassCount() : kIndexerPassCount;
    const double step = mRecordCount / kSorterRecordsPerPercent * passes;
    double threshold = mInsertedCount + step;
    ++mFlushCount;

    uint8_t* const saved = mField->GetValuePtr();
    try {
        for (uint32_t i = 0; i < mEntryCount; ++i) {
            const uint32_t offset = mOrder[i];
            mField->SetValuePtr(mBuffer.data() + offset);
            index->AddKey(RecIDAt(offset));
            ++mInsertedCount;
            if (mInsertedCount > threshold) {
                threshold += step;
                if (mTask != nullptr) mTask->StepPercent();
            }
            if (IsStopped()) break;
        }
    } catch (...) {
        mField->SetValuePtr(saved);
        throw;
    }
    mField->SetValuePtr(saved);
    Empty();
}

// --- KRN_FieldSorterStr -------------------------------------------------------------

void KRN_FieldSorterStr::Init() {
    mPacked = true;
    mEntrySize = kSorterStrMaxEntry;
    // Two thirds of the budget, but no more than the records need at the
    // longest key, and room for at least one longest entry.
    uint64_t bytes = uint64_t(mBudget / 3 * 2);
    const uint64_t needed = uint64_t(mRecordCount) * (uint64_t(mKeySize) + kSorterStrEntryOverhead);
    bytes = std::min(bytes, needed);
    bytes = std::max<uint64_t>(bytes, kSorterStrMaxEntry);
    AllocateBuffer(uint32_t(bytes));
    mOrder.clear();
    mOrder.shrink_to_fit();
}

void KRN_FieldSorterStr::AddKey(uint32_t recID) {
    assert(mCursor != nullptr);
    ++mEntryCount;
    mCursor += kSorterStrLengthSize + mCursor[0];
    StoreHostU32(mCursor, recID);
    mCursor += kSorterRecIDSize;
    // Room is kept for a longest entry, whatever the next key's length.
    if (mCursor + kSorterStrMaxEntry > BufferEnd()) Finish();
}

void KRN_FieldSorterStr::Finish() {
    mOrder.assign(mEntryCount, 0);
    const uint8_t* const start = mBuffer.data();
    const uint8_t* p = start;
    for (uint32_t i = 0; i < mEntryCount; ++i) {
        assert(p < mCursor);
        mOrder[i] = uint32_t(p - start);
        p += kSorterStrEntryOverhead + p[0];
    }
    assert(p == mCursor);
    Sort();
    if (!IsStopped()) InsertSorted();
    // The order is made again at every flush.
    mOrder.clear();
    mOrder.shrink_to_fit();
}
