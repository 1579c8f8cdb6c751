// KRN_ApplyFormula and KRN_UseFormula: set normalisation, the update walk
// with its index policy, and the test walk by kind of field.
//
// Every piece of field or file state a walk changes is put back by a guard
// below, so an exception from a field, an index or a formula leaves the
// field as the caller had it.
#include "query/KRN_FormulaTask.h"

#include <cassert>
#include <cstring>
#include <optional>
#include <vector>

#include "fields/BF_BLOB.h"
#include "fields/KRN_BaseField.h"
#include "fields/KRN_FieldType.h"
#include "kernel/KRN_ArraySet.h"
#include "kernel/KRN_BitSet.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_File.h"
#include "kernel/KRN_Set.h"
#include "pages/KRN_SecondaryIndex.h"
#include "query/KRN_Formula.h"
#include "query/RDL_FieldMethod.h"
#include "tables/KRN_Table.h"

namespace {

constexpr const char* kApplyFormulaName = "ApplyFormula";
constexpr const char* kUseFormulaName = "UseFormula";

// The field's value pointer, value bytes, NULL and changed flags and RecID,
// put back when the scope ends: the buffer also holds the table's current
// record, which a walk over other records must not leave behind. With
// reload, an unchanged BLOB-family value is read again from its record
// instead: the walk may have freed the chain its old reference named.
class FieldStateKeeper {
public:
    explicit FieldStateKeeper(KRN_BaseField* field, bool reload = false)
        : mField(field),
          mValue(field->GetValuePtr()),
          mNull(field->GetNullFlag()),
          mChanged(field->IsChanged()),
          mRecID(field->GetRecID()) {
        if (mValue != nullptr) mBytes.assign(mValue, mValue + field->GetDataSize());
        mReload = reload && !mChanged && mRecID != 0 && !field->IsMethod() &&
                  KRN_IsBLOBFamilyType(field->GetType());
    }
    ~FieldStateKeeper() {
        mField->SetValuePtr(mValue);
        if (mReload && Reload()) return;
        if (mValue != nullptr && !mBytes.empty()) std::memcpy(mValue, mBytes.data(), mBytes.size());
        mField->SetNullFlag(mNull);
        mField->SetChanged(mChanged);
        mField->SetRecID(mRecID);
    }
    FieldStateKeeper(const FieldStateKeeper&) = delete;
    FieldStateKeeper& operator=(const FieldStateKeeper&) = delete;

private:
    bool Reload() {
        try {
            mField->ReadValue(mRecID, nullptr);
            return true;
        } catch (const xKRN_Exception&) {
            // the bytes as they were, as for any other field
            return false;
        }
    }

    KRN_BaseField* mField;
    uint8_t* mValue;
    std::vector<uint8_t> mBytes;
    bool mNull;
    bool mChanged;
    uint32_t mRecID;
    bool mReload = false;
};

// A read window over the whole file for the scope (none for no file).
class WholeFileWindow {
public:
    explicit WholeFileWindow(KRN_File* file) : mFile(file) {
        if (mFile != nullptr) mFile->SetReadWindow(0, mFile->GetLength());
    }
    ~WholeFileWindow() {
        if (mFile != nullptr) mFile->SetReadWindow(0, 0);
    }
    WholeFileWindow(const WholeFileWindow&) = delete;
    WholeFileWindow& operator=(const WholeFileWindow&) = delete;

private:
    KRN_File* mFile;
};

// Flushes the file at Finish (errors pass), or when the scope ends early
// (errors swallowed: the one that ended the scope passes on).
class FileFlusher {
public:
    explicit FileFlusher(KRN_File* file) : mFile(file) {}
    ~FileFlusher() {
        if (mFile == nullptr) return;
        try {
            mFile->Flush();
        } catch (...) {
        }
    }
    void Finish() {
        KRN_File* file = mFile;
        mFile = nullptr;
        if (file != nullptr) file->Flush();
    }
    FileFlusher(const FileFlusher&) = delete;
    FileFlusher& operator=(const FileFlusher&) = delete;

private:
    KRN_File* mFile;
};

// The field's old-value buffer for the scope; freeing it makes the new
// value current again first.
class OldValueBuffer {
public:
    explicit OldValueBuffer(KRN_BaseField* field) : mField(field) { mField->AllocOldValue(); }
    ~OldValueBuffer() { mField->FreeOldValue(); }
    OldValueBuffer(const OldValueBuffer&) = delete;
    OldValueBuffer& operator=(const OldValueBuffer&) = delete;

private:
    KRN_BaseField* mField;
};

// Writes the count to the caller's place when the scope ends.
class CountReport {
public:
    CountReport(const uint32_t& count, uint32_t* out) : mCount(count), mOut(out) {}
    ~CountReport() {
        if (mOut != nullptr) *mOut = mCount;
    }
    CountReport(const CountReport&) = delete;
    CountReport& operator=(const CountReport&) = delete;

private:
    const uint32_t& mCount;
    uint32_t* mOut;
};

KRN_SecondaryIndex* IndexOf(const KRN_BaseField* field) {
    const KRN_FieldDescriptor* d = field->GetDescriptor();
    return d != nullptr ? d->mIndex : nullptr;
}

KRN_EmbededFile* DataFileOf(const KRN_BaseField* field) {
    const KRN_FieldDescriptor* d = field->GetDescriptor();
    return d != nullptr ? d->mDataFile : nullptr;
}

// Whether the field's current value has no key: a NULL value of a field
// that keeps NULL bits, which the index only counts.
bool HasNoKey(const KRN_BaseField* field) {
    const KRN_FieldDescriptor* d = field->GetDescriptor();
    return d != nullptr && d->mNullFile != nullptr && field->GetNullFlag();
}

}  // namespace

// --- KRN_FormulaTask ---------------------------------------------------------------

KRN_FormulaTask::KRN_FormulaTask(const char* name, KRN_BaseField* field, KRN_Set* set, bool ownsSet)
    : KRN_Task(name), mField(field), mSet(set), mOwnedSet(ownsSet ? set : nullptr) {
    assert(field != nullptr && set != nullptr && field->GetTable() != nullptr);
    auto* array = dynamic_cast<KRN_ArraySet*>(set);
    if (array == nullptr) return;
    // Walks go in ascending RecID order.
    if (ownsSet) {
        array->Sort();
        return;
    }
    mOwnedSet.reset(new KRN_BitSet(field->GetTable()->GetPhysicalCount(), *array));
    mSet = mOwnedSet.get();
}

KRN_FormulaTask::~KRN_FormulaTask() = default;

bool KRN_FormulaTask::Visited() {
    CountStep();
    return IsStopped();
}

// --- KRN_ApplyFormula ----------------------------------------------------------------

KRN_ApplyFormula::KRN_ApplyFormula(KRN_BaseField* field, KRN_Formula* formula, KRN_Set* set,
                                   bool ownsSet, const char* name, uint32_t* lockedRecords)
    : KRN_FormulaTask(name ? name : kApplyFormulaName, field, set, ownsSet),
      mFormula(formula),
      mLockedOut(lockedRecords) {
    if ((field->GetFlags() & kFieldConstant) != 0) throw xKRN_FieldIsConstant();
    mFormula->SetOwner(this);
}

KRN_ApplyFormula::~KRN_ApplyFormula() = default;

void KRN_ApplyFormula::Run() {
    SetState(kKRN_TaskRunning);
    mLocked = 0;
    CountReport report(mLocked, mLockedOut);
    // A calculated field has no values of its own to write.
    if (mField->IsMethod()) {
        SetState(kKRN_TaskEnded);
        return;
    }
    FieldStateKeeper keeper(mField, true);
    const KRN_FieldFlags flags = mField->GetFlags();
    bool dropped = false;
    if ((flags & kFieldIndexed) != 0) {
        mField->LoadIndex();
        // A Unique field always moves its keys one by one: a bulk write
        // could store duplicates that no build would take.
        const double records = mField->GetTable()->GetLiveCount();
        if ((flags & kFieldUnique) == 0 && mSet->GetCount() >= kBulkUpdateShare * records) {
            mField->DropIndex(false);
            dropped = true;
        }
    }
    Update(!dropped && IndexOf(mField) != nullptr);
    ReportProgress(kKRN_ProgressComplete);
    // After a failure the index stays dropped: its next use builds it.
    if (dropped) BuildIndexAgain();
    if (GetState() == kKRN_TaskRunning) ReportProgress(kKRN_ProgressFinished);
    SetState(kKRN_TaskEnded);
}

void KRN_ApplyFormula::BuildIndexAgain() {
    KRN_SecondaryIndex* index = IndexOf(mField);
    if (index == nullptr) return;
    index->SetField(mField);
    // The first open of a missing index builds it from the table.
    index->Open();
    KRN_FileCloser closer(index);
    closer.Close();
}

void KRN_ApplyFormula::Update(bool keyed) {
    KRN_EmbededFile* data = DataFileOf(mField);
    // The keyed walk reads in key order as well: no window over the data.
    WholeFileWindow window(keyed ? nullptr : data);
    FileFlusher flusher(data);
    KRN_SecondaryIndex* index = keyed ? IndexOf(mField) : nullptr;
    std::optional<KRN_FileCloser> indexCloser;
    std::optional<OldValueBuffer> oldValue;
    if (index != nullptr) {
        index->SetField(mField);
        index->Open();
        indexCloser.emplace(index);
        oldValue.emplace(mField);
    }
    const bool unique = (mField->GetFlags() & kFieldUnique) != 0;
    KRN_Table* table = mField->GetTable();
    BeginSteps(mSet->GetCount());
    std::unique_ptr<KRN_SetIterator> it(mSet->MakeIterator());
    for (uint32_t r = it->FirstItem(); r != 0; r = it->NextItem()) {
        if (table->GetRecordLocker(r) != 0) {
            ++mLocked;
        } else {
            mField->ReadValue(r, nullptr);
            bool isNull = mField->IsNull();
            if (keyed) mField->SaveOldValue();
            mFormula->Compute(r, mField->GetValuePtr(), isNull);
            mField->SetNullFlag(isNull);
            mField->SetChanged(true);
            if (keyed && unique) CheckUnique(r);
            mField->WriteValue(r);
            if (keyed) keyed = MoveKey(r);
        }
        if (Visited()) break;
    }
    if (keyed) mField->FlushIndex();
    flusher.Finish();
}

void KRN_ApplyFormula::CheckUnique(uint32_t recID) {
    if (HasNoKey(mField)) return;
    KRN_SecondaryIndex* index = IndexOf(mField);
    index->SetField(mField);
    uint32_t count = 0;
    uint32_t lowest = 0;
    if (!index->FindKey(&count, &lowest)) return;
    // The record's own key is no duplicate: a value written again as it was.
    if (count == 1 && lowest == recID) return;
    throw xKRN_FieldIsUnique();
}

bool KRN_ApplyFormula::MoveKey(uint32_t recID) {
    try {
        mField->UseOldValue();
        mField->RemoveKey(true, recID);
        mField->UseNewValue();
        mField->InsertKey(recID, nullptr, nullptr, true);
        return true;
    } catch (const xKRN_SXCorrupted&) {
        // An index that misses the old key no longer matches the values.
        mField->UseNewValue();
        mField->DropIndex(false);
        return false;
    }
}

// --- KRN_UseFormula ------------------------------------------------------------------

KRN_UseFormula::KRN_UseFormula(KRN_BaseField* field, KRN_ConstFormula* formula, KRN_Set* set,
                               bool ownsSet, const char* name, bool readWhole)
    : KRN_FormulaTask(name ? name : kUseFormulaName, field, set, ownsSet),
      mFormula(formula),
      mReadWhole(readWhole),
      mIterator(mSet->MakeIterator()) {
    mFormula->SetOwner(this);
}

KRN_UseFormula::~KRN_UseFormula() = default;

void KRN_UseFormula::Run() {
    SetState(kKRN_TaskRunning);
    Walk();
    ReportCompletion();
    SetState(kKRN_TaskEnded);
}

void KRN_UseFormula::Walk() {
    FieldStateKeeper keeper(mField);
    const KRN_FieldDescriptor* d = mField->GetDescriptor();
    const bool blob = KRN_IsBLOBFamilyType(mField->GetType());
    WholeFileWindow dataWindow(DataFileOf(mField));
    WholeFileWindow blobWindow(blob && d != nullptr ? d->mSecondFile : nullptr);
    BeginSteps(mSet->GetCount());
    if (mSet->IsEmpty()) return;
    if (mField->IsMethod() && !blob) {
        RDL_MethodBatch batch(*mField);
        if (batch.Fits()) {
            WalkCalculated(batch);
            return;
        }
    }
    for (uint32_t r = mIterator->FirstItem(); r != 0; r = mIterator->NextItem()) {
        CheckRecord(r);
        if (Visited()) break;
    }
}

void KRN_UseFormula::WalkCalculated(RDL_MethodBatch& batch) {
    uint32_t recIDs[kRDL_BatchSize];
    const uint32_t size = mField->GetDataSize();
    std::vector<uint8_t> values(size_t(size) * kRDL_BatchSize);
    uint8_t nulls[kRDL_BatchSize];
    uint8_t* buffer = mField->GetValuePtr();
    uint32_t r = mIterator->FirstItem();
    while (r != 0) {
        uint32_t n = 0;
        for (; r != 0 && n < kRDL_BatchSize; r = mIterator->NextItem()) recIDs[n++] = r;
        std::exception_ptr error;
        const uint32_t done = batch.Evaluate(RDL_Batch{recIDs, n}, values.data(), nulls, error);
        // Each record handed over as CalcValue leaves it in the field's
        // buffer; a record that raised does so after the ones before it
        // were checked, unless the walk was stopped before it.
        for (uint32_t i = 0; i < done; ++i) {
            std::memcpy(buffer, values.data() + size_t(i) * size, size);
            mField->SetNullFlag(nulls[i] != 0);
            mFormula->Check(recIDs[i], buffer, mField->IsNull());
            if (Visited()) return;
        }
        if (error) std::rethrow_exception(error);
    }
}

void KRN_UseFormula::CheckRecord(uint32_t recID) {
    const bool blob = KRN_IsBLOBFamilyType(mField->GetType());
    std::vector<char> whole;
    if (mField->IsMethod()) {
        if (!blob) {
            mField->CalcValue(recID, mField->GetValuePtr());
            mFormula->Check(recID, mField->GetValuePtr(), mField->IsNull());
            return;
        }
        mField->SetRecID(recID);
        ReadWholeValue(whole);
    } else {
        mField->ReadValue(recID, nullptr);
        if (!blob || !mReadWhole) {
            mFormula->Check(recID, mField->GetValuePtr(), mField->IsNull());
            return;
        }
        if (mField->IsNull()) return;
        ReadWholeValue(whole);
    }
    // A whole value is passed when it exists, empty ones included, so a
    // pattern that matches empty text finds them; a NULL value never is.
    if (mField->IsNull()) return;
    if (whole.empty()) whole.push_back('\0');
    mFormula->Check(recID, whole.data(), false);
}

void KRN_UseFormula::ReadWholeValue(std::vector<char>& text) {
    auto* blob = dynamic_cast<BF_BLOB*>(mField);
    if (blob == nullptr)
        throw xKRN_Exception(kErrAssertionFail, "KRN_UseFormula: not a BLOB field");
    const std::vector<uint8_t> bytes = blob->ReadWholeValue();
    text.assign(bytes.begin(), bytes.end());
    text.push_back('\0');
}
