// KRN_BaseField's searches and keys: by NULL state, value, range, SQL
// condition and query text (indexing the field on first use), the index's
// making, dropping, building and sort map, and the key protocol with the
// index and the build's sorter (a NULL value stores no key and only
// counts).
//
// Relies on the secondary index for every key and on the query hooks for
// the query text; never answers from an index that is not the field's.
#include "fields/KRN_BaseField.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fields/KRN_FieldCopy.h"
#include "fields/KRN_FieldDescription.h"
#include "fields/KRN_FieldMethod.h"
#include "fields/KRN_ItemOwner.h"
#include "fields/KRN_QueryHooks.h"
#include "fields/KRN_RecordOwner.h"
#include "fields/KRN_SearchCandidates.h"
#include "fields/KRN_ValueText.h"
#include "fields/SQL_Condition.h"
#include "kernel/KRN_ArraySet.h"
#include "kernel/KRN_BitSet.h"
#include "kernel/KRN_BitSetFile.h"
#include "kernel/KRN_Compressor.h"
#include "kernel/KRN_Encryption.h"
#include "kernel/KRN_DataBase.h"
#include "kernel/KRN_DataFile.h"
#include "kernel/KRN_EmbededFile.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_File.h"
#include "kernel/KRN_SM.h"
#include "kernel/KRN_StructureStore.h"
#include "pages/KRN_FieldSorter.h"
#include "pages/KRN_IndexKinds.h"
#include "pages/KRN_SecondaryIndex.h"

namespace {

// Holds an index lock for a scope; a system wait that fails raises 307.
class IndexLockHolder {
public:
    explicit IndexLockHolder(KRN_Mutex& mutex) : mMutex(mutex) {
        if (!mMutex.Lock(kKRN_WaitForever)) throw xKRN_Exception(kErrAssertionFail);
    }
    ~IndexLockHolder() { mMutex.Unlock(); }
    IndexLockHolder(const IndexLockHolder&) = delete;
    IndexLockHolder& operator=(const IndexLockHolder&) = delete;

private:
    KRN_Mutex& mMutex;
};

thread_local KRN_SearchCandidates* tCandidates = nullptr;

}  // namespace

// --- candidates ------------------------------------------------------------------

KRN_SearchCandidates::KRN_SearchCandidates(const KRN_RecordOwner* table,
                                           const KRN_ArraySet* members)
    : mTable(table), mMembers(members), mOuter(tCandidates) {
    tCandidates = this;
}

KRN_SearchCandidates::~KRN_SearchCandidates() {
    tCandidates = mOuter;
}

const KRN_ArraySet* KRN_SearchCandidates::Of(const KRN_RecordOwner* table) {
    for (const KRN_SearchCandidates* s = tCandidates; s != nullptr; s = s->mOuter)
        if (s->mTable == table) return s->mMembers;
    return nullptr;
}

// --- searches --------------------------------------------------------------------

KRN_SecondaryIndex* KRN_BaseField::SearchIndex() {
    if (mDescriptor == nullptr || mTable == nullptr) return nullptr;
    if ((mDescriptor->mFlags & kFieldIndexed) == 0) SetFlags(kFieldIndexed, true);
    KRN_SecondaryIndex* index = mDescriptor->mIndex;
    if (index != nullptr) index->SetField(this);
    return index;
}

KRN_BitSet* KRN_BaseField::FindNulls() {
    if (mTable == nullptr) return nullptr;
    KRN_BitSetFile* nulls = mDescriptor ? mDescriptor->mNullFile : nullptr;
    if (nulls == nullptr) return mTable->MakeEmptySet();
    nulls->Open();
    KRN_FileCloser closer(nulls);
    std::unique_ptr<KRN_BitSet> set(nulls->ToBitSet());
    closer.Close();
    return set.release();
}

KRN_BitSet* KRN_BaseField::GetNotNullRecords() {
    if (mTable == nullptr) return nullptr;
    std::unique_ptr<KRN_BitSet> records(mTable->GetRecords());
    if (mDescriptor == nullptr || mDescriptor->mNullFile == nullptr) return records.release();
    // Subtracting keeps every existing record above the NULL bits, which a
    // NULL file shorter than the table reads as not NULL.
    std::unique_ptr<KRN_BitSet> nulls(FindNulls());
    if (nulls) records->Subtract(*nulls);
    return records.release();
}

bool KRN_BaseField::FindKey(uint32_t& recID) {
    recID = 0;
    KRN_SecondaryIndex* index = SearchIndex();
    if (index == nullptr) return false;
    return index->FindKey(nullptr, &recID);
}

// A field that gets no index object answers no set rather than an empty
// one: an empty set would claim that no record matches.
KRN_BitSet* KRN_BaseField::FindValue(const void* value) {
    KRN_SecondaryIndex* index = SearchIndex();
    if (index == nullptr) return nullptr;
    const void* key = value ? value : mValue;
    return index->FindRangeBits(true, key, key, true, 0);
}

KRN_ArraySet* KRN_BaseField::FindValueArray(const void* value) {
    KRN_SecondaryIndex* index = SearchIndex();
    if (index == nullptr) return nullptr;
    const void* key = value ? value : mValue;
    return index->FindRange(true, key, key, true);
}

KRN_BitSet* KRN_BaseField::FindRange(const void* low, bool lowInclusive, const void* high,
                                     bool highInclusive) {
    KRN_SecondaryIndex* index = SearchIndex();
    if (index == nullptr) return nullptr;
    const KRN_ArraySet* candidates = KRN_SearchCandidates::Of(mTable);
    if (candidates != nullptr && TestsStoredValues()) {
        // The index counts the range from its two bounds' pages; a range
        // much wider than the candidates is answered on them alone. So few
        // that testing them costs less than counting and walking are tested
        // without counting.
        if (candidates->GetCount() <= KRN_SearchCandidates::kTestsPerBounds)
            return TestCandidates(*candidates, low, lowInclusive, high, highInclusive);
        const uint64_t keys = index->EstimateRange(lowInclusive, low, high, highInclusive);
        if (uint64_t(candidates->GetCount()) * KRN_SearchCandidates::kKeysPerRecordTest < keys)
            return TestCandidates(*candidates, low, lowInclusive, high, highInclusive);
    }
    return index->FindRangeBits(lowInclusive, low, high, highInclusive, 0);
}

bool KRN_BaseField::TestsStoredValues() const {
    // A plain stored number: its key is its stored value, ordered by
    // CompareValues. A calculated value has no stored one to read.
    const KRN_FieldType type = GetType();
    return KRN_IsNumberType(type) && type != kFieldTypeLDouble && mDescriptor != nullptr &&
           mDescriptor->mCompiledMethod == nullptr && mDescriptor->mDataFile != nullptr &&
           (mDescriptor->mFlags & kFieldByWords) == 0;
}

KRN_BitSet* KRN_BaseField::TestCandidates(const KRN_ArraySet& candidates, const void* low,
                                          bool lowInclusive, const void* high,
                                          bool highInclusive) {
    // The records the index's range would hold among the candidates: live,
    // not NULL (neither has a key), the value within both bounds. Read
    // beside the current record: the field's value and RecID stay.
    const uint32_t physical = mTable->GetPhysicalCount();
    auto result = std::make_unique<KRN_BitSet>(physical);
    alignas(16) uint8_t value[16] = {};
    if (GetDataSize() > sizeof value) throw xKRN_Exception(kErrAssertionFail);
    const uint32_t* items = candidates.GetItems();
    for (uint32_t i = 0, n = candidates.GetCount(); i < n; ++i) {
        const uint32_t r = items[i];
        if (r == 0 || r > physical || !mTable->IsLive(r) || IsStoredNull(r)) continue;
        ReadStoredValue(r, value);
        if (low != nullptr) {
            const int16_t c = CompareValues(value, low);
            if (c < 0 || (c == 0 && !lowInclusive)) continue;
        }
        if (high != nullptr) {
            const int16_t c = CompareValues(value, high);
            if (c > 0 || (c == 0 && !highInclusive)) continue;
        }
        result->Add(r);
    }
    return result.release();
}

KRN_ArraySet* KRN_BaseField::FindRangeArray(const void* low, bool lowInclusive, const void* high,
                                            bool highInclusive) {
    KRN_SecondaryIndex* index = SearchIndex();
    if (index == nullptr) return nullptr;
    return index->FindRange(lowInclusive, low, high, highInclusive);
}

KRN_Set* KRN_BaseField::FindByCondition(const SQL_Condition* condition) {
    if (condition == nullptr || mTable == nullptr) return nullptr;
    const KRN_String* v = &condition->mValue;
    switch (condition->mOp) {
        case kSqlOpEqual:
            return FindRangeText(v, true, v, true);
        case kSqlOpLess:
            return FindRangeText(nullptr, false, v, false);
        case kSqlOpGreater:
            return FindRangeText(v, false, nullptr, false);
        case kSqlOpLessEqual:
            return FindRangeText(nullptr, false, v, true);
        case kSqlOpGreaterEqual:
            return FindRangeText(v, true, nullptr, false);
        case kSqlOpNotEqual: {
            // NULL records are not equal to v: they belong to the result.
            std::unique_ptr<KRN_BitSet> equal(FindRangeText(v, true, v, true));
            if (!equal) return nullptr;
            if (equal->CountSet() >= mTable->GetLiveCount()) return mTable->MakeEmptySet();
            equal->Invert();
            std::unique_ptr<KRN_BitSet> records(mTable->GetRecords());
            equal->Intersect(*records);
            return equal.release();
        }
        case kSqlOpLike:
            return FindLike(v->CStr(), condition->mNumber != 0);
        case kSqlOpRegEx:
            return FindRegEx(v->CStr(), condition->mNumber != 0);
        case kSqlOpIsNull:
            return FindNulls();
        case kSqlOpIsNotNull:
            return GetNotNullRecords();
        case kSqlOpLeft: {
            // The prefix search of the text types only.
            if (!KRN_IsTextSearchType(GetType())) return nullptr;
            return FindRangeText(v, true, v, false);
        }
        default:
            return nullptr;
    }
}

KRN_Set* KRN_BaseField::Find() {
    if (mQueryText == nullptr) return nullptr;
    // A query text serves one search, however the search ends.
    struct QueryTextRelease {
        KRN_BaseField* mField;
        ~QueryTextRelease() { mField->SetQueryText(nullptr); }
    } release{this};
    if (mTable == nullptr) return nullptr;
    const auto parse = KRN_GetQueryHooks().mParseSearch;
    if (parse == nullptr) NotAvailable("Find (the query layer is not started)");
    return parse(*this);
}

// --- operations of layers still to come ---------------------------------------

KRN_Set* KRN_BaseField::FindLike(const char*, bool) {
    return nullptr;
}
KRN_Set* KRN_BaseField::FindRegEx(const char*, bool) {
    return nullptr;
}
KRN_SecondaryIndex* KRN_BaseField::NewIndex(bool unique) {
    if (unique) return new KRN_SXUnique(GetFieldNumber(), this);
    return new KRN_SXNotUnique(GetFieldNumber(), this);
}
void KRN_BaseField::CreateIndex() {
    if (mDescriptor == nullptr) return;
    if (mDescriptor->mIndex == nullptr) LoadIndex();
    KRN_SecondaryIndex* index = mDescriptor->mIndex;
    if (index == nullptr) return;
    index->SetField(this);
    index->Create();
}
void KRN_BaseField::DropIndex(bool dropSortMap) {
    if (mDescriptor == nullptr || mTable == nullptr) return;
    KRN_SecondaryIndex* taken = mDescriptor->mIndex;
    // An object LoadIndex makes now is not this call's to drop.
    if ((mDescriptor->mFlags & kFieldIndexed) != 0) LoadIndex();
    if (taken == nullptr || !taken->Exists()) return;
    taken->SetField(this);
    KRN_CloseFully(taken);
    taken->Delete();  // the sort map file goes with it
    if (!dropSortMap) return;
    KRN_SM* map = mDescriptor->mSortMap;
    mDescriptor->mSortMap = nullptr;
    std::unique_ptr<KRN_SM> owner(map);
    if (map == nullptr) {
        KRN_DataBase* db = GetDataBase();
        KRN_DataFile* host = db ? db->GetIndexFile(false) : nullptr;
        if (host == nullptr) return;
        owner = std::make_unique<KRN_SM>(0, host,
                                         FileIdOf(KRN_FieldFile::SortMap, GetFieldNumber()), this);
    }
    if (owner->Exists()) owner->CloseAndDelete();
}
void KRN_BaseField::RebuildIndex() {
    if (mDescriptor == nullptr || (mDescriptor->mFlags & kFieldIndexed) == 0) return;
    if (mDescriptor->mIndex == nullptr) LoadIndex();
    KRN_SecondaryIndex* index = mDescriptor->mIndex;
    if (index == nullptr) return;
    index->SetField(this);
    index->Rebuild();
}
bool KRN_BaseField::BuildIndex() {
    if (mDescriptor == nullptr) return false;
    if (mDescriptor->mIndex == nullptr && (mDescriptor->mFlags & kFieldIndexed) != 0) LoadIndex();
    KRN_SecondaryIndex* index = mDescriptor->mIndex;
    if (index == nullptr) return false;
    if (index->Exists()) return true;
    index->SetField(this);
    index->Build();
    return true;
}
KRN_SM* KRN_BaseField::GetSortMap(bool build) {
    if (mDescriptor == nullptr || mTable == nullptr) return nullptr;
    const KRN_DataBaseFile* records = mTable->GetRecordFile();
    if (records == nullptr || !records->IsOpen()) return nullptr;
    if ((mDescriptor->mFlags & kFieldIndexed) == 0) SetFlags(kFieldIndexed, true);
    KRN_DataBase* db = GetDataBase();
    KRN_DataFile* host = db ? db->GetIndexFile(false) : nullptr;
    if (host == nullptr) return nullptr;
    if (mDescriptor->mSortMap == nullptr)
        mDescriptor->mSortMap =
            new KRN_SM(0, host, FileIdOf(KRN_FieldFile::SortMap, GetFieldNumber()), this);
    KRN_SM* map = mDescriptor->mSortMap;
    // Only a map the table built since the last record was added is current;
    // one found on disk from an earlier opening never is.
    if (map->Exists() && map->GetRecordCount() == mTable->GetPhysicalCount() + 1) {
        if (!map->IsOpen()) map->Open();
        return map;
    }
    mDescriptor->mSortMap = nullptr;
    std::unique_ptr<KRN_SM> owner(map);
    if (map->Exists()) {
        if (map->IsOpen()) map->Close();
        map->Delete();
    }
    owner.reset();
    if (!build) return nullptr;
    mDescriptor->mSortMap = mTable->MakeSortMap(this);
    return mDescriptor->mSortMap;
}

// --- keys ----------------------------------------------------------------------

bool KRN_BaseField::IsNullKey() const {
    return mDescriptor != nullptr && mDescriptor->mNullFile != nullptr && mNull != 0;
}

void KRN_BaseField::ForgetSortMap() {
    KRN_SM* map = mDescriptor ? mDescriptor->mSortMap : nullptr;
    if (map == nullptr) return;
    mDescriptor->mSortMap = nullptr;
    std::unique_ptr<KRN_SM> owner(map);
    map->CloseAndDelete();
}

void KRN_BaseField::InsertCountedOnce(KRN_SecondaryIndex* index,
                                      const std::function<void()>& keys) {
    IndexLockHolder keyLock(index->GetKeyLock());
    // A first open checks the file against the table (building it when
    // missing or stale): the count it leaves already covers this record.
    const bool checks = index->GetInventoryPageCount() == 0;
    index->Open();
    KRN_FileCloser closer(index);
    if (!checks || index->GetKeyCount() != index->GetTableLiveCount()) {
        const uint32_t before = index->GetKeyCount();
        if (keys) keys();
        index->SetKeyCount(before + 1);
        index->SetHeaderDirty(true);
    }
    closer.Close();
}

void KRN_BaseField::RemoveCountedOnce(KRN_SecondaryIndex* index,
                                      const std::function<void()>& keys) {
    IndexLockHolder keyLock(index->GetKeyLock());
    // As for a key: a missing file is built later from the table, without
    // the record; building it now would count the record's new value.
    if (!index->Exists()) return;
    index->Open();
    KRN_FileCloser closer(index);
    const uint32_t before = index->GetKeyCount();
    if (keys) keys();
    index->SetKeyCount(before != 0 ? before - 1 : 0);
    index->SetHeaderDirty(true);
    closer.Close();
}

void KRN_BaseField::InsertKey(uint32_t recID, KRN_FieldSorter* sorter, const void* value,
                              bool updateSortMap) {
    if (mDescriptor == nullptr) return;
    if (recID == 0) recID = mRecID;
    if (updateSortMap) ForgetSortMap();
    if (mDescriptor->mCompiledMethod != nullptr) CalcValue(recID, mValue);
    if (sorter != nullptr) {
        // A build counts every record itself, NULL ones included.
        if (IsNullKey()) return;
        {
            ValuePointerScope pointer(
                this, value ? static_cast<uint8_t*>(const_cast<void*>(value)) : mValue);
            GetData(sorter->GetWriteCursor());
        }
        sorter->AddKey(recID);
        return;
    }
    KRN_SecondaryIndex* index = mDescriptor->mIndex;
    if (index == nullptr) return;
    index->SetField(this);
    if (!IsNullKey()) {
        index->InsertKey(recID);
        return;
    }
    // A NULL value has no key; it only counts.
    InsertCountedOnce(index, nullptr);
}

KRN_SecondaryIndex* KRN_BaseField::BeginKeyRemoval(bool updateSortMap, uint32_t& recID) {
    if (mDescriptor == nullptr) return nullptr;
    if (recID == 0) recID = mRecID;
    if (updateSortMap && mDescriptor->mSortMap != nullptr) mDescriptor->mSortMap->Put(recID, 0);
    if (mDescriptor->mCompiledMethod != nullptr) CalcValue(recID, mValue);
    KRN_SecondaryIndex* index = mDescriptor->mIndex;
    if (index != nullptr) index->SetField(this);
    return index;
}

void KRN_BaseField::RemoveKey(bool updateSortMap, uint32_t recID) {
    KRN_SecondaryIndex* index = BeginKeyRemoval(updateSortMap, recID);
    if (index == nullptr) return;
    if (!IsNullKey()) {
        index->RemoveKey(recID);
        return;
    }
    RemoveCountedOnce(index, nullptr);
}

KRN_FieldSorter* KRN_BaseField::NewSorter(uint32_t recordCount, KRN_IndexerTask* task) {
    std::unique_ptr<KRN_FieldSorter> sorter(new KRN_FieldSorter(this, recordCount, task));
    sorter->Init();
    return sorter.release();
}
