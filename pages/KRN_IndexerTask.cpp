// KRN_IndexerTask: the index build run, its two reading paths and the
// clean-up that every exit of the run goes through.
#include "pages/KRN_IndexerTask.h"

#include <cstring>
#include <memory>
#include <vector>

#include "kernel/KRN_BitSet.h"
#include "kernel/KRN_BitSetFile.h"
#include "kernel/KRN_Cache.h"
#include "kernel/KRN_DataFile.h"
#include "kernel/KRN_EmbededFile.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_Mutex.h"
#include "pages/KRN_FieldSorter.h"
#include "pages/KRN_KeySource.h"
#include "pages/KRN_RecordSource.h"
#include "pages/KRN_SecondaryIndex.h"

namespace {

constexpr uint32_t kBitsPerByte = 8;

// Clean-up after a failure must go on, and must let the first failure
// through rather than one of its own.
template <class F>
void Quietly(F f) noexcept {
    try {
        f();
    } catch (...) {
    }
}

// A calculated field's build reads every record as stored: for its length
// the table's other fields stand on no record, so the method's field items
// read each record, the current one included, into buffers of their own
// instead of taking an unsaved edit in the fields' buffers for the record's
// value. Their records are put back at the end.
class StoredRecordsOnly {
public:
    StoredRecordsOnly(KRN_RecordSource& table, const KRN_KeySource* built) {
        for (uint16_t i = 1; i <= table.GetFieldCount(); ++i) {
            KRN_KeySource* f = table.GetKeySource(i);
            if (f == nullptr || f == built) continue;
            mFields.push_back({f, f->GetRecID()});
            f->SetRecID(0);
        }
    }
    ~StoredRecordsOnly() {
        for (const Held& h : mFields) h.mField->SetRecID(h.mRecID);
    }
    StoredRecordsOnly(const StoredRecordsOnly&) = delete;
    StoredRecordsOnly& operator=(const StoredRecordsOnly&) = delete;

private:
    struct Held {
        KRN_KeySource* mField;
        uint32_t mRecID;
    };
    std::vector<Held> mFields;
};

}  // namespace

KRN_IndexerTask::KRN_IndexerTask(const char* caption, KRN_SecondaryIndex* index)
    : KRN_Task(caption), mIndex(index) {}

KRN_IndexerTask::~KRN_IndexerTask() {
    ReleaseHeldBlock();
    delete mRecords;
    delete mSorter;
}

void KRN_IndexerTask::OnBlockEvent(uint32_t code, KRN_Block* block) {
    if (code == kBlockReleased && mHeld != nullptr && *mHeld == block) mHeld = nullptr;
}

void KRN_IndexerTask::Run() {
    if (mIndex == nullptr || mIndex->GetField() == nullptr) KRN_Throw(kErrAssertionNull);
    KRN_Mutex& keyLock = mIndex->GetKeyLock();
    keyLock.Lock(kKRN_WaitForever);
    // However the run ends: state 2 and the key lock free.
    struct RunEnd {
        KRN_IndexerTask* mTask;
        KRN_Mutex& mLock;
        ~RunEnd() {
            mTask->SetState(kKRN_TaskEnded);
            Quietly([this] { mLock.Unlock(); });
        }
    } runEnd{this, keyLock};

    SetState(kKRN_TaskRunning);
    // An existing index is not rebuilt here.
    if (mIndex->Exists()) return;
    mIndex->Create();
    mField = mIndex->GetField();
    mTable = mField->GetRecordSource();
    if (mIndex->GetTableLiveCount() == 0) return;

    try {
        Fill();
        Restore();
        if (GetState() != kKRN_TaskRunning) {
            mIndexOpen = false;
            mIndex->Close();
            mIndex->Delete();
        } else {
            ReportProgress(kKRN_ProgressComplete);
            mIndex->WriteHeader();
            mIndex->Flush();
            mIndexOpen = false;
            mIndex->Close();
        }
        if (KRN_DataFile* host = mIndex->GetHost()) host->Flush();
    } catch (...) {
        Restore();
        Abandon();
        throw;
    }
    if (GetState() == kKRN_TaskRunning) ReportProgress(kKRN_ProgressFinished);
}

void KRN_IndexerTask::Fill() {
    KRN_KeyColumn* d = mField->GetKeyColumn();
    if (d == nullptr) KRN_Throw(kErrAssertionNull);
    mDataFile = d->mDataFile;
    if (mDataFile != nullptr) {
        // Held open for the build: a closed file would read as zeros.
        mDataFile->Open();
        mDataShared = true;
        mDataFile->Flush();
        mDataFile->SetCacheLimit(kIndexerCacheShare);
        mDataFile->SetReadWindow(0, mDataFile->GetLength());
    }
    mSavedValue = mField->GetValuePtr();
    if (mSavedValue != nullptr)
        mSavedBytes.assign(mSavedValue, mSavedValue + mField->GetDataSize());
    mSavedNull = mField->GetNullFlag();
    mSavedChanged = mField->IsChanged();
    mSavedRecID = mField->GetRecID();
    mValueSaved = true;
    // The page file's own open: the index's would check, and so build.
    mIndex->KRN_PageFile::Open();
    mIndexOpen = true;
    if (mField->GetKeyReading().mInSecondFile && d->mSecondFile != nullptr) {
        d->mSecondFile->Open();
        mBlobStore = d->mSecondFile;
        mBlobStore->SetCacheLimit(kIndexerCacheShare);
        mBlobStore->SetReadWindow(0, mBlobStore->GetLength());
    }
    mRecords = mTable->GetRecords();
    mPassCount = kIndexerPassCount;
    if (UseRecordPath())
        ReadByRecords();
    else
        ReadByBlocks();
}

bool KRN_IndexerTask::UseRecordPath() const {
    // A field without a data file can only be read through the field.
    return mField->GetKeyReading().mThroughField || mDataFile == nullptr || mDataFile->SwapBytes();
}

void KRN_IndexerTask::ReadByBlocks() {
    const uint32_t recordCount = mIndex->GetTableLiveCount();
    mSorter = mField->NewSorter(recordCount, this);
    if (mSorter == nullptr) KRN_Throw(kErrAssertionNull);
    const uint32_t size = mField->GetDataSize();
    const bool copyValue = mField->GetKeyReading().mByWords;
    if (copyValue) mValueCopy.assign(size, 0);
    KRN_BitSetFile* nulls = mField->GetKeyColumn()->mNullFile;
    if (nulls != nullptr) nulls->Open();
    KRN_FileCloser nullsCloser(nulls);
    const uint64_t nullBits = nulls != nullptr ? nulls->GetStoredBytes() * kBitsPerByte : 0;

    BeginSteps(recordCount, mPassCount);
    KRN_BitSetIterator records(*mRecords);
    for (bool more = records.FirstBit(); more && !IsStopped(); more = records.NextBit()) {
        const uint32_t r = records.GetCurrent();
        bool isNull = false;
        if (r <= nullBits) {
            nulls->LoadByte((r - 1) / kBitsPerByte);
            isNull = ((nulls->GetWindowByte() >> ((r - 1) % kBitsPerByte)) & 1) != 0;
        }
        mField->SetNullFlag(isNull);
        mField->SetChanged(true);
        const uint8_t* value = ValueInBlock(r, size);
        if (copyValue) {
            std::memcpy(mValueCopy.data(), value, size);
            value = mValueCopy.data();
        }
        mField->InsertKey(r, mSorter, value, false);
        CountStep();
    }
    FinishReading(recordCount);
}

void KRN_IndexerTask::ReadByRecords() {
    const uint32_t recordCount = mIndex->GetTableLiveCount();
    mSorter = mField->NewSorter(recordCount, this);
    if (mSorter == nullptr) KRN_Throw(kErrAssertionNull);
    const bool calculated = mField->GetKeyReading().mCalculated;
    std::unique_ptr<StoredRecordsOnly> stored;
    if (calculated) stored = std::make_unique<StoredRecordsOnly>(*mTable, mField);

    BeginSteps(recordCount, mPassCount);
    KRN_BitSetIterator records(*mRecords);
    for (bool more = records.FirstBit(); more && !IsStopped(); more = records.NextBit()) {
        const uint32_t r = records.GetCurrent();
        // A calculated field evaluates its method inside InsertKey.
        if (!calculated) mField->ReadValue(r, nullptr);
        mField->InsertKey(r, mSorter, nullptr, false);
        CountStep();
    }
    FinishReading(recordCount);
}

void KRN_IndexerTask::FinishReading(uint32_t recordCount) {
    if (IsStopped()) return;
    ReleaseHeldBlock();
    mSorter->Finish();
    if (IsStopped()) return;
    // NULL values and the words of a record count once per record.
    mIndex->SetKeyCount(recordCount);
    mIndex->SetHeaderDirty(true);
}

const uint8_t* KRN_IndexerTask::ValueInBlock(uint32_t recID, uint32_t size) {
    const uint64_t position = uint64_t(recID - 1) * size;
    // Past the bytes a block holds of the file there is nothing but zero.
    auto covers = [this, position, size](const KRN_Block* b) {
        if (position < b->GetPosition()) return false;
        const uint64_t validEnd = b->GetPosition() + b->GetValid();
        const uint64_t end =
            validEnd >= mDataFile->GetFileLength() ? b->GetPosition() + b->GetCapacity() : validEnd;
        return position + size <= end;
    };
    KRN_Cache* cache = mDataFile->GetCache();
    if (cache == nullptr) KRN_Throw(kErrAssertionNull);
    if (mHeld != nullptr && !covers(*mHeld)) {
        ReleaseHeldBlock();
        // Only the window being read stays cached. The file was flushed
        // before reading, so this writes nothing unless the file changed.
        cache->FlushFileBlocks(mDataFile);
        cache->DropFileBlocks(mDataFile);
    }
    if (mHeld == nullptr) {
        // One block that holds the value whole, also across a block edge.
        KRN_Block** handle = cache->GetRangeBlock(mDataFile, position, size, false);
        (*handle)->Lock(this);
        if ((*handle)->GetLocker() != this) KRN_Throw(kErrAssertionFail);
        mHeld = handle;
    }
    const KRN_Block* b = *mHeld;
    return b->GetData() + (position - b->GetPosition());
}

void KRN_IndexerTask::ReleaseHeldBlock() {
    if (mHeld == nullptr) return;
    KRN_Block** held = mHeld;
    mHeld = nullptr;
    if (*held != nullptr && (*held)->GetLocker() == this) (*held)->Unlock();
}

void KRN_IndexerTask::Restore() {
    ReleaseHeldBlock();
    if (mDataShared) {
        mDataShared = false;
        mDataFile->SetCacheLimit(0);
        mDataFile->SetReadWindow(0, 0);
        KRN_EmbededFile* data = mDataFile;
        Quietly([data] { data->Close(); });
    }
    if (mBlobStore != nullptr) {
        KRN_EmbededFile* store = mBlobStore;
        mBlobStore = nullptr;
        Quietly([store] { store->Close(); });
        store->SetCacheLimit(0);
        store->SetReadWindow(0, 0);
    }
    if (mValueSaved) {
        mValueSaved = false;
        mField->SetValuePtr(mSavedValue);
        if (mSavedValue != nullptr && !mSavedBytes.empty())
            std::memcpy(mSavedValue, mSavedBytes.data(), mSavedBytes.size());
        mField->SetNullFlag(mSavedNull);
        mField->SetChanged(mSavedChanged);
        mField->SetRecID(mSavedRecID);
    }
}

void KRN_IndexerTask::Abandon() {
    if (mIndexOpen) {
        mIndexOpen = false;
        Quietly([this] { mIndex->Close(); });
    }
    Quietly([this] { mIndex->Delete(); });
}
