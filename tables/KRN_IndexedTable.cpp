// KRN_IndexedTable: keys around every record change, the unique check, and
// the index work at create, open and delete, and the searches over the
// fields (a WHERE tree, the fields' query texts).
//
// Clean-up runs in guards: an update's old-value buffers go back whatever
// happens, and an add whose key a unique index refuses is undone before
// the refusal reaches the caller.
#include "tables/KRN_IndexedTable.h"

#include <memory>
#include <optional>
#include <vector>

#include "fields/KRN_BaseField.h"
#include "fields/KRN_SearchCandidates.h"
#include "fields/SQL_Condition.h"
#include "kernel/KRN_ArraySet.h"
#include "kernel/KRN_BitSet.h"
#include "kernel/KRN_BitSetFile.h"
#include "kernel/KRN_DataBase.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_File.h"
#include "pages/KRN_SecondaryIndex.h"
#include "tables/KRN_ConditionWalker.h"

namespace {

bool HasStorage(const KRN_BaseField* field) {
    return (field->GetFlags() & kFieldStorage) != 0;
}

bool IsIndexed(const KRN_BaseField* field) {
    return (field->GetFlags() & kFieldIndexed) != 0;
}

bool HasCompiledMethod(const KRN_BaseField* field) {
    const KRN_FieldDescriptor* d = field->GetDescriptor();
    return d != nullptr && d->mCompiledMethod != nullptr;
}

KRN_SecondaryIndex* IndexOf(const KRN_BaseField* field) {
    const KRN_FieldDescriptor* d = field->GetDescriptor();
    return d ? d->mIndex : nullptr;
}

// The field's index object, made first for an Indexed field that has none
// yet; null for a field that gets none.
KRN_SecondaryIndex* LoadedIndexOf(KRN_BaseField* field) {
    field->LoadIndex();
    return IndexOf(field);
}

// A key that could not be inserted or removed: the index no longer matches
// the records, so it goes and its next use builds it again. Dropping is
// best effort: the record operation that got here completes either way.
void DropBrokenIndex(KRN_BaseField* field) {
    try {
        field->DropIndex(true);
    } catch (const xKRN_Exception&) {
    }
}

// The stored value of the field made current for as long as the guard
// lives (the key of a record is that of its stored value, whatever the
// caller has put in the buffer since).
class StoredValueCurrent {
public:
    explicit StoredValueCurrent(KRN_BaseField* field) : mField(field) {
        mField->LoadOldValue();
        mField->UseOldValue();
    }
    ~StoredValueCurrent() { mField->FreeOldValue(); }
    StoredValueCurrent(const StoredValueCurrent&) = delete;
    StoredValueCurrent& operator=(const StoredValueCurrent&) = delete;

private:
    KRN_BaseField* mField;
};

// Every field of the table loses its query text when the guard goes: a
// text that a search did not reach must not leak into the next one.
class QueryTextsRelease {
public:
    explicit QueryTextsRelease(KRN_Table& table) : mTable(table) {}
    ~QueryTextsRelease() {
        for (uint16_t i = 1; i <= mTable.GetFieldCount(); ++i)
            mTable.GetField(i)->SetQueryText(nullptr);
    }
    QueryTextsRelease(const QueryTextsRelease&) = delete;
    QueryTextsRelease& operator=(const QueryTextsRelease&) = delete;

private:
    KRN_Table& mTable;
};

}  // namespace

// An added record taken back unless the add completes: the keys already
// inserted are removed, every field releases the value, the live bit and
// count go back, the tail is trimmed and the record current before the add
// is current again (the buffers keep what the caller put in them).
class KRN_IndexedTable::AddUndo {
public:
    AddUndo(KRN_IndexedTable& table, uint32_t recID, uint32_t previous)
        : mTable(table), mRecID(recID), mPrevious(previous) {}
    ~AddUndo() {
        if (mDone) return;
        try {
            mTable.UndoAdd(mRecID, mPrevious, mKeyed);
        } catch (...) {
            // The refusal that got here is what the caller hears of.
        }
    }
    AddUndo(const AddUndo&) = delete;
    AddUndo& operator=(const AddUndo&) = delete;

    void Keyed(KRN_BaseField* field) { mKeyed.push_back(field); }
    void Done() { mDone = true; }

private:
    KRN_IndexedTable& mTable;
    uint32_t mRecID;
    uint32_t mPrevious;
    std::vector<KRN_BaseField*> mKeyed;
    bool mDone = false;
};

// --- files -------------------------------------------------------------------------

void KRN_IndexedTable::OpenFiles() {
    KRN_Table::OpenFiles();
    // A conversion opens tables before their files are in the current form.
    if (mDataBase == nullptr || mDataBase->GetVerifyIndexes()) VerifyIndexes();
}

void KRN_IndexedTable::Create() {
    KRN_Table::Create();
    ForEachIndexedField(&KRN_BaseField::CreateIndex);
}

void KRN_IndexedTable::DeleteFiles() {
    DropIndexes();
    KRN_Table::DeleteFiles();
}

void KRN_IndexedTable::ForEachIndexedField(IndexOperation op) {
    const uint16_t count = GetFieldCount();
    for (uint32_t i = 1; i <= count; ++i) {
        KRN_BaseField* field = mFields.Get(i);
        if (!IsIndexed(field)) continue;
        try {
            (field->*op)();
        } catch (const xKRN_SXCorrupted&) {
            field->DropIndex(true);
        }
    }
}

void KRN_IndexedTable::LoadIndexes() {
    const uint16_t count = GetFieldCount();
    for (uint32_t i = 1; i <= count; ++i) mFields.Get(i)->LoadIndex();
}

void KRN_IndexedTable::VerifyIndexes() {
    const uint16_t count = GetFieldCount();
    for (uint32_t i = 1; i <= count; ++i) {
        KRN_BaseField* field = mFields.Get(i);
        KRN_SecondaryIndex* index = LoadedIndexOf(field);
        // An index under a key not given yet cannot be read: it is not
        // taken for damaged (and rebuilt from values it cannot read either).
        if (index == nullptr || field->WaitsForKey()) continue;
        index->SetField(field);
        bool usable = false;
        if (index->Exists()) {
            try {
                // A first open checks the file against the table; an index
                // opened before (its layout known) is only counted, so a key
                // count that drifted since is looked at here.
                index->Open();
                KRN_FileCloser closer(index);
                usable = index->IsComplete();
                closer.Close();
            } catch (const xKRN_Exception&) {
            }
            if (!usable) {
                // One deletion only: an index that cannot be deleted (its
                // file is read-only) is left as it is, without retrying.
                try {
                    KRN_CloseFully(index);
                    index->Delete();
                } catch (const xKRN_Exception&) {
                    continue;
                }
            }
        }
        if (usable) {
            field->GetSortMap(false);
            continue;
        }
        try {
            index->Build();
        } catch (const xKRN_Exception&) {
            // Left without a built index; its next use tries again.
        }
    }
}

void KRN_IndexedTable::DropIndexes() {
    const uint16_t count = GetFieldCount();
    for (uint32_t i = 1; i <= count; ++i) mFields.Get(i)->DropIndex(true);
}

bool KRN_IndexedTable::DropNonUniqueIndexes() {
    bool uniqueLeft = false;
    const uint16_t count = GetFieldCount();
    for (uint32_t i = 1; i <= count; ++i) {
        KRN_BaseField* field = mFields.Get(i);
        KRN_SecondaryIndex* index = LoadedIndexOf(field);
        if (index == nullptr) continue;
        if (index->IsUnique()) {
            uniqueLeft = true;
            continue;
        }
        field->DropIndex(true);
        // The object goes too: LoadIndexes makes a fresh one after the import.
        field->GetDescriptor()->mIndex = nullptr;
        delete index;
    }
    return uniqueLeft;
}

// --- the unique check ----------------------------------------------------------------

void KRN_IndexedTable::CheckUnique(KRN_BaseField* field, uint32_t except) {
    const KRN_FieldFlags flags = field->GetFlags();
    if ((flags & kFieldUnique) == 0) return;
    // A calculated value is computed from the current buffers; an index
    // build on the way puts the field's buffer back as it found it.
    if (HasCompiledMethod(field)) field->CalcValue(field->GetRecID(), field->GetValuePtr());
    // NULL has no key: the index would be asked for the buffer's zero bytes
    // and find a record holding 0.
    if (field->IsNull()) return;
    uint32_t holder = 0;
    if (!field->FindKey(holder)) return;
    // A unique index holds one record per key: finding the record itself
    // means the key stays where it is.
    if (except != 0 && holder == except) return;
    throw xKRN_FieldIsUnique();
}

void KRN_IndexedTable::CheckUniqueForAdd(KRN_BaseField* field) {
    CheckUnique(field, 0);
}

void KRN_IndexedTable::CheckUniqueForUpdate(KRN_BaseField* field) {
    CheckUnique(field, mRecID);
}

// --- records -------------------------------------------------------------------------

uint32_t KRN_IndexedTable::AddRecord(bool check) {
    const uint32_t previous = mRecID;
    const uint32_t recID = KRN_Table::AddRecord(check);
    AddUndo undo(*this, recID, previous);
    const uint16_t count = GetFieldCount();
    for (uint32_t i = 1; i <= count; ++i) {
        KRN_BaseField* field = mFields.Get(i);
        if (IndexOf(field) == nullptr) continue;
        try {
            field->InsertKey(0, nullptr, nullptr, true);
            undo.Keyed(field);
        } catch (const xKRN_FieldIsUnique&) {
            throw;  // the undo takes the record back
        } catch (const xKRN_Exception&) {
            DropBrokenIndex(field);
        }
    }
    undo.Done();
    return recID;
}

void KRN_IndexedTable::UndoAdd(uint32_t recID, uint32_t previous,
                               const std::vector<KRN_BaseField*>& keyed) {
    for (KRN_BaseField* field : keyed) {
        try {
            field->RemoveKey(true, recID);
        } catch (const xKRN_Exception&) {
            DropBrokenIndex(field);
        }
    }
    KRN_DataBaseFile* file = RecordFile();
    const uint16_t count = GetFieldCount();
    for (uint32_t i = 1; i <= count; ++i) mFields.Get(i)->DeleteValue(recID);
    file->SetBit(recID, false);
    if (file->mLiveCount != 0) --file->mLiveCount;
    if (recID == file->mPhysicalCount) TrimTail();
    WriteHeader();
    mRecID = previous;
    for (uint32_t i = 1; i <= count; ++i) mFields.Get(i)->SetRecID(previous);
}

bool KRN_IndexedTable::DeleteRecord(bool force) {
    if (mRecID == 0) return false;
    if (!force && !CanChangeRecord(mRecID)) return false;
    // Gone through another table object: its keys went with it.
    if (!IsLive(mRecID)) return false;
    const uint16_t count = GetFieldCount();
    {
        // A buffer changed since the record was read would name a key the
        // record does not have, and leave its own behind; a calculated key
        // is computed from the buffers of the fields its method reads. So
        // every stored value is current while the keys go.
        std::vector<std::unique_ptr<StoredValueCurrent>> stored;
        for (uint32_t i = 1; i <= count; ++i) {
            KRN_BaseField* field = mFields.Get(i);
            if (field->IsChanged() && HasStorage(field))
                stored.push_back(std::make_unique<StoredValueCurrent>(field));
        }
        for (uint32_t i = 1; i <= count; ++i) {
            KRN_BaseField* field = mFields.Get(i);
            if (IndexOf(field) == nullptr) continue;
            try {
                field->RemoveKey(true, 0);
            } catch (const xKRN_Exception&) {
                DropBrokenIndex(field);
            }
        }
    }
    return KRN_Table::DeleteRecord(true);
}

KRN_IndexedTable::UpdateSteps::~UpdateSteps() {
    for (KRN_BaseField* f : mStored) f->FreeOldValue();
}

void KRN_IndexedTable::PrepareUpdate(UpdateSteps& steps) {
    const uint16_t count = GetFieldCount();
    std::vector<KRN_BaseField*> calculated;
    steps.mStored.reserve(count);
    steps.mMoving.reserve(count);
    for (uint32_t i = 1; i <= count; ++i) {
        KRN_BaseField* field = mFields.Get(i);
        if (!HasStorage(field)) {
            if (HasCompiledMethod(field)) calculated.push_back(field);
            continue;
        }
        steps.mStored.push_back(field);
        // A value set to what the record holds is neither written nor
        // re-keyed.
        if (!field->IsChanged() || !SettleStoredChange(field)) continue;
        if (!IsIndexed(field)) continue;
        CheckUniqueForUpdate(field);
        if (IndexOf(field) != nullptr) steps.mMoving.push_back(field);
    }
    // A calculated field changed when its method reads a field that did;
    // asked after every stored field has settled its changed flag, so a
    // field set to the value it had moves no key. Its new value meets the
    // unique check like a stored one's.
    for (KRN_BaseField* field : calculated) {
        if (!field->MarkChangedByMethod() || !IsIndexed(field)) continue;
        CheckUniqueForUpdate(field);
        if (IndexOf(field) != nullptr) steps.mMoving.push_back(field);
    }
}

void KRN_IndexedTable::ShowOldValues(UpdateSteps& steps, bool old) {
    for (KRN_BaseField* field : steps.mStored) {
        if (old)
            field->UseOldValue();
        else
            field->UseNewValue();
    }
}

void KRN_IndexedTable::RemoveOldKeys(UpdateSteps& steps) {
    steps.mKeyed.reserve(steps.mMoving.size());
    for (KRN_BaseField* field : steps.mMoving) {
        try {
            field->RemoveKey(true, 0);
            steps.mKeyed.push_back(field);
        } catch (const xKRN_Exception&) {
            DropBrokenIndex(field);
        }
    }
}

void KRN_IndexedTable::WriteUpdate(UpdateSteps& steps) {
    WriteChangedFields();
    for (KRN_BaseField* field : steps.mStored) field->FreeOldValue();
    for (KRN_BaseField* field : steps.mKeyed) {
        try {
            field->InsertKey(0, nullptr, nullptr, true);
        } catch (const xKRN_Exception&) {
            DropBrokenIndex(field);
        }
    }
}

bool KRN_IndexedTable::UpdateRecord(bool check) {
    if (mRecID == 0) return false;
    if (check && !CanChangeRecord(mRecID)) return false;
    UpdateSteps steps;
    PrepareUpdate(steps);
    // The old keys go while the old values are current (a calculated
    // field's old key is computed from them).
    ShowOldValues(steps, true);
    RemoveOldKeys(steps);
    ShowOldValues(steps, false);
    WriteUpdate(steps);
    return true;
}

// --- searches ----------------------------------------------------------------------

// One table: every set is numbered by it, so there is nothing to align.
struct KRN_IndexedTable::TreeSearch {
    struct Numbering {};
    KRN_IndexedTable& mTable;

    using Walker = KRN_ConditionWalker<TreeSearch>;

    std::unique_ptr<KRN_BitSet> Leaf(const SQL_Condition* node, const SQL_Condition* upper,
                                     Numbering*, const Walker::Candidates& candidates) {
        KRN_SearchCandidates scope(&mTable, candidates.mMembers);
        return std::unique_ptr<KRN_BitSet>(
            KRN_BitSet::Adopt(Walker::FindLeaf(node, upper), mTable.GetPhysicalCount()));
    }
    void Lower(std::unique_ptr<KRN_BitSet>&, Numbering*, const SQL_Condition*) {}
    void Align(std::unique_ptr<KRN_BitSet>&, Numbering*, std::unique_ptr<KRN_BitSet>&,
               const Numbering&) {}
    std::unique_ptr<KRN_BitSet> Complement(std::unique_ptr<KRN_BitSet> set, Numbering*) {
        // The existing records without the node's: never a deleted one.
        std::unique_ptr<KRN_BitSet> records(mTable.GetRecords());
        records->Subtract(*set);
        return records;
    }
};

KRN_BitSet* KRN_IndexedTable::FindByTree(const SQL_Condition* root) {
    if (root == nullptr) return nullptr;
    TreeSearch search{*this};
    TreeSearch::Numbering numbering;
    return KRN_ConditionWalker<TreeSearch>::Walk(search, root, &numbering).release();
}

bool KRN_IndexedTable::HasQueryTextAfter(uint16_t position) const {
    for (uint16_t i = position + 1; i <= GetFieldCount(); ++i)
        if (GetField(i)->GetQueryText() != nullptr) return true;
    return false;
}

KRN_BitSet* KRN_IndexedTable::FindByFieldQueries() {
    QueryTextsRelease release(*this);
    // The fields' sets meet in an AND: once the answer so far holds few
    // records, the next field need only be right on those (its set is
    // intersected with them), which lets a wide range be tested record by
    // record. A set found empty on candidates may not be empty itself, so
    // only an exact one ends the search early.
    const bool narrowedOutside = KRN_SearchCandidates::Of(this) != nullptr;
    std::unique_ptr<KRN_ArraySet> few;
    std::optional<KRN_SearchCandidates> scope;
    std::unique_ptr<KRN_BitSet> result;
    for (uint16_t i = 1; i <= GetFieldCount(); ++i) {
        KRN_BaseField* field = GetField(i);
        if (field->GetQueryText() == nullptr) continue;
        std::unique_ptr<KRN_BitSet> set(KRN_BitSet::Adopt(field->Find(), GetPhysicalCount()));
        if (!set) continue;
        if (set->IsEmpty() && !narrowedOutside && !few) return set.release();
        if (!result)
            result = std::move(set);
        else
            result.reset(KRN_BitSet::MakeIntersection(*result, *set));
        if (!HasQueryTextAfter(i)) break;
        if (std::unique_ptr<KRN_ArraySet> members = KRN_FewMembers(*result)) {
            scope.reset();
            few = std::move(members);
            scope.emplace(this, few.get());
        }
    }
    return result.release();
}
