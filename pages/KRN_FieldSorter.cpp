// KRN_FieldSorter and KRN_FieldSorterStr: buffer sizing, entry collection,
// the heap sort of the entry order and the ordered insertion into the index.
//
// The sort works on offsets only: short runs by insertion, then bottom-up
// merges, which keep to n log n comparisons, read the order sequentially and
// pass over runs already in order. It reads the task's state after every run
// and every merged block, and a stop leaves the order a permutation. The insertion re-points
// the field's value pointer at each entry and restores it on every exit.
#include "pages/KRN_FieldSorter.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <utility>

#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_Utilities.h"
#include "pages/KRN_IndexerTask.h"
#include "pages/KRN_KeySource.h"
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

KRN_FieldSorter::KRN_FieldSorter(KRN_KeySource* field, uint32_t recordCount, KRN_IndexerTask* task)
    : KRN_FieldSorter(field, recordCount, task, KRN_SorterMemoryBudget()) {}

KRN_FieldSorter::KRN_FieldSorter(KRN_KeySource* field, uint32_t recordCount, KRN_IndexerTask* task,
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

void KRN_FieldSorter::Sort() {
    const uint32_t n = mEntryCount;
    if (n < 2) return;
    // Short runs in place by insertion...
    for (uint32_t lo = 0; lo < n; lo += kSorterRunLength) {
        const uint32_t hi = std::min(n, lo + kSorterRunLength);
        for (uint32_t i = lo + 1; i < hi; ++i) {
            const uint32_t moving = mOrder[i];
            uint32_t j = i;
            for (; j > lo && Less(moving, mOrder[j - 1]); --j) mOrder[j] = mOrder[j - 1];
            mOrder[j] = moving;
        }
        if (IsStopped()) return;
    }
    if (n <= kSorterRunLength) return;
    // ...then merged pairwise between the order and a scratch array.
    std::vector<uint32_t> scratch(n);
    uint32_t* from = mOrder.data();
    uint32_t* to = scratch.data();
    for (uint64_t width = kSorterRunLength; width < n; width *= 2) {
        for (uint64_t lo = 0; lo < n; lo += 2 * width) {
            const uint64_t mid = std::min<uint64_t>(lo + width, n);
            const uint64_t hi = std::min<uint64_t>(lo + 2 * width, n);
            uint64_t i = lo, j = mid, k = lo;
            // Runs already in order (common: keys that rise with the
            // RecIDs) are copied without a merge.
            if (mid < hi && Less(from[mid], from[mid - 1])) {
                while (i < mid && j < hi) to[k++] = Less(from[j], from[i]) ? from[j++] : from[i++];
            }
            while (i < mid) to[k++] = from[i++];
            while (j < hi) to[k++] = from[j++];
            // Each block holds the same entries in both arrays, so after
            // any whole block the order is a permutation of the entries.
            if (IsStopped()) return;
        }
        std::swap(from, to);
    }
    if (from != mOrder.data()) std::copy(from, from + n, mOrder.data());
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
    KRN_KeyColumn* d = mField->GetKeyColumn();
    if (d == nullptr) KRN_Throw(kErrAssertionNull);
    if (d->mIndex == nullptr && mField->GetKeyReading().mIndexed) mField->LoadIndex();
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
