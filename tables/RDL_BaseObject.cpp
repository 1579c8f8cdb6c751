// RDL_BaseObject: construction and the chain, field lookups, and the record
// operations over the chain with their deletion modes.
#include "tables/RDL_BaseObject.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "fields/BF_BLOB.h"
#include "fields/BF_TablePTR.h"
#include "fields/F_ID.h"
#include "fields/KRN_BaseField.h"
#include "kernel/KRN_ArraySet.h"
#include "kernel/KRN_BitSet.h"
#include "kernel/KRN_BitSetFile.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_StructureStore.h"
#include "tables/RDL_DataBase.h"
#include "tables/RDL_DeleteRecords.h"
#include "tables/RDL_Link.h"
#include "tables/RDL_ObjectTable.h"
#include "tables/RDL_Relation.h"

namespace {

// Frees the BLOB-family values set for a record whose add is refused by the
// unique check, before any table wrote: setting such a value already wrote
// its chain to the field's BLOB store, and no record names it. A failure
// after the tables began writing is undone by the tables themselves, whose
// deletion of the half-added record frees the chains it stored.
class BLOBValuesRelease {
public:
    explicit BLOBValuesRelease(const RDL_BaseObject& object) : mObject(&object) {}
    ~BLOBValuesRelease() {
        if (mObject == nullptr) return;
        const uint16_t count = mObject->GetFieldCount(kRDL_AllFields);
        for (uint16_t i = 1; i <= count; ++i) {
            auto* blob = dynamic_cast<BF_BLOB*>(mObject->GetField(i));
            if (blob == nullptr || !IsUnstored(*blob)) continue;
            // The add's own error is the one the caller needs.
            try {
                blob->DropValueNow();
            } catch (const xKRN_Exception&) {
            }
        }
    }
    BLOBValuesRelease(const BLOBValuesRelease&) = delete;
    BLOBValuesRelease& operator=(const BLOBValuesRelease&) = delete;
    void Done() { mObject = nullptr; }

private:
    // A value set since the buffer was loaded, and not the chain that the
    // record it was loaded from names (a value written into in place, or
    // loaded and left, belongs to that record).
    static bool IsUnstored(BF_BLOB& blob) {
        const uint32_t ref = blob.GetReference();
        if (ref == 0 || !blob.IsChanged()) return false;
        KRN_Table* table = blob.GetTable();
        const uint32_t recID = blob.GetRecID();
        if (table == nullptr || recID == 0 || !table->IsLive(recID)) return true;
        uint32_t stored = 0;
        blob.ReadValue(recID, &stored);
        return stored != ref;
    }

    const RDL_BaseObject* mObject;
};

bool IsCalculated(const KRN_BaseField* field) {
    return field->GetDescriptor() != nullptr && field->IsMethod();
}

}  // namespace

// --- construction ----------------------------------------------------------------

RDL_BaseObject::RDL_BaseObject(RDL_DataBase* dataBase)
    : RDL_BaseObject(dataBase, nullptr, 0, nullptr, kRDL_NoInheritance) {}

RDL_BaseObject::RDL_BaseObject(RDL_DataBase* dataBase, const char* name, int32_t objectID,
                               RDL_BaseObject* parent, uint8_t inheritanceType)
    : mChildren(kRDL_ListCapacity, false),
      mFields(kRDL_ListCapacity, false),
      mChain(kRDL_ListCapacity, false),
      mDataBase(dataBase) {
    mLinks.reserve(kRDL_ListCapacity);
    Init(name, objectID, parent, inheritanceType);
    if (mDataBase != nullptr) mDataBase->JoinTables(this);
}

RDL_BaseObject::~RDL_BaseObject() {
    // A pointer of another table that outlives this object forgets it.
    for (RDL_Link* link : std::vector<RDL_Link*>(mLinks)) link->OnTableDestroyed(this);
    // Each table closes its files and deletes its fields; its slot is
    // emptied first.
    mChain.DeleteItems();
    mOwnTable = nullptr;
    if (mDataBase != nullptr) mDataBase->LeaveTables(this);
}

void RDL_BaseObject::Init(const char* name, int32_t objectID, RDL_BaseObject* parent,
                          uint8_t inheritanceType) {
    if (name != nullptr) {
        const KRN_String old = mName;
        mName.Assign(name);
        if (mDataBase != nullptr) mDataBase->TableRenamed(this, old.CStr());
    }
    mObjectID = objectID;
    mParent = parent;
    mSystemItem = 0;
    mOwnTable = nullptr;
    mAbstract = 0;
    mStructureStore = 0;
    mChildrenInheritanceType = kRDL_NoInheritance;
    mInheritanceType = inheritanceType;
    if (parent != nullptr) parent->AddChild(this);
    mCalculatedCount = 0;
    mEncryptor = nullptr;
    mDecryptor = nullptr;
}

void RDL_BaseObject::AddChild(RDL_BaseObject* child) {
    const uint8_t type = child->mInheritanceType;
    if (mChildren.GetCount() == 0 && mChildrenInheritanceType == kRDL_NoInheritance) {
        if (type == kRDL_ExtendsParent || type == kRDL_RefersToParent)
            mChildrenInheritanceType = type;
    } else if (mChildrenInheritanceType != kRDL_NoInheritance && type != mChildrenInheritanceType) {
        throw xRDL_WrongChildType();
    }
    mChildren.Add(child);
}

void RDL_BaseObject::RemoveChild(RDL_BaseObject* child) {
    mChildren.RemoveAt(mChildren.Find(child), true);
    if (mChildren.GetCount() == 0) mChildrenInheritanceType = kRDL_NoInheritance;
}

void RDL_BaseObject::BuildChain() {
    InheritCiphers();
    if (mParent != nullptr) CopyChainTo();
    MakeOwnTable();
}

void RDL_BaseObject::CopyChainTo() {
    const KRN_Array<RDL_ObjectTable*>& chain = mParent->GetChain();
    for (uint32_t i = 1; i <= chain.GetCount(); ++i) chain.Get(i)->Clone(this);
}

void RDL_BaseObject::MakeOwnTable() {
    auto* table = new RDL_ObjectTable(this);  // the chain holds it now
    mOwnTable = table;
    if (mLostParent && mParent == nullptr) table->SetLeadingFieldsLacked(1);
    table->AddSystemFields();
}

void RDL_BaseObject::InsertField(RDL_ObjectTable* table, KRN_BaseField* field, uint16_t position) {
    // The fields of the chain tables before this one come first.
    uint32_t at = 1;
    for (uint32_t i = 1; i <= mChain.GetCount() && mChain.Get(i) != table; ++i) {
        const RDL_ObjectTable* t = mChain.Get(i);
        at += uint32_t(t->GetFieldCount() - t->GetSystemFieldCount());
    }
    at += uint32_t(position - table->GetSystemFieldCount());
    mFields.Add(field);
    for (uint32_t i = mFields.GetCount(); i > at; --i) mFields.Set(i, mFields.Get(i - 1));
    mFields.Set(at, field);
    if (IsCalculated(field)) ++mCalculatedCount;
    field->SetBaseObject(this);
}

void RDL_BaseObject::ReplaceField(KRN_BaseField* old, KRN_BaseField* replacement) {
    const uint32_t at = mFields.Find(old);
    if (at == 0) return;
    mFields.Set(at, replacement);
    replacement->SetBaseObject(this);
}

RDL_BaseObject* RDL_MakeBaseObject(RDL_DataBase* dataBase, const char* name, RDL_BaseObject* parent,
                                   uint8_t inheritanceType, bool temporary) {
    if (dataBase == nullptr) throw xKRN_Exception(kErrAssertionNull);
    if (!temporary && name != nullptr) dataBase->CheckNewTableName(name, nullptr);
    const int32_t number =
        temporary ? dataBase->NewTempBaseObjectID() : dataBase->NewBaseObjectID();
    std::string made;
    if (name == nullptr) {
        made = std::string(kRDL_DefaultNamePrefix) + std::to_string(number);
        if (!temporary) dataBase->CheckNewTableName(made.c_str(), nullptr);
    }
    auto object = std::make_unique<RDL_BaseObject>(dataBase, name != nullptr ? name : made.c_str(),
                                                   number, parent, inheritanceType);
    try {
        object->BuildChain();
    } catch (...) {
        // The parent lists its children; an object that is not built leaves.
        if (parent != nullptr) parent->RemoveChild(object.get());
        throw;
    }
    return object.release();
}

// --- names and fields ------------------------------------------------------------

const KRN_String& RDL_BaseObject::GetName() const {
    return mName;
}

uint16_t RDL_BaseObject::GetFieldCount(RDL_FieldKind kind) const {
    const uint16_t all = static_cast<uint16_t>(mFields.GetCount());
    if (kind == kRDL_StoredFields) return uint16_t(all - mCalculatedCount);
    if (kind == kRDL_CalculatedFields) return mCalculatedCount;
    return all;
}

KRN_Array<KRN_BaseField*>* RDL_BaseObject::GetFields(RDL_FieldKind kind) const {
    auto* out = new KRN_Array<KRN_BaseField*>(GetFieldCount(kind) + 1, false);
    for (uint32_t i = 1; i <= mFields.GetCount(); ++i) {
        KRN_BaseField* f = mFields.Get(i);
        if (kind == kRDL_AllFields || (kind == kRDL_CalculatedFields) == IsCalculated(f))
            out->Add(f);
    }
    return out;
}

KRN_BaseField* RDL_BaseObject::GetField(uint16_t position) const {
    return mFields.Get(position);
}

uint16_t RDL_BaseObject::GetFieldIndex(const KRN_BaseField* field) const {
    return static_cast<uint16_t>(mFields.Find(const_cast<KRN_BaseField*>(field)));
}

KRN_BaseField* RDL_BaseObject::GetFieldByName(const char* name) const {
    if (name == nullptr) return nullptr;
    if (mOwnTable != nullptr) {
        KRN_BaseField* id = mOwnTable->GetRecIDField();
        if (id != nullptr && KRN_CompareNoCase(id->GetName().CStr(), name) == 0) return id;
    }
    for (uint32_t i = 1; i <= mFields.GetCount(); ++i) {
        KRN_BaseField* f = mFields.Get(i);
        if (KRN_CompareNoCase(f->GetName().CStr(), name) == 0) return f;
    }
    return nullptr;
}

bool RDL_BaseObject::CheckInvariants() const {
    // (2)
    if (mOwnTable != nullptr && mChain.Get(mChain.GetCount()) != mOwnTable) return false;
    // (1)
    uint32_t at = 1;
    uint16_t calculated = 0;
    for (uint32_t i = 1; i <= mChain.GetCount(); ++i) {
        const RDL_ObjectTable* t = mChain.Get(i);
        for (uint32_t k = t->GetSystemFieldCount() + 1u; k <= t->GetFieldCount(); ++k, ++at) {
            KRN_BaseField* f = t->GetField(uint16_t(k));
            if (mFields.Get(at) != f || f->GetBaseObject() != this) return false;
            if (IsCalculated(f)) ++calculated;
        }
    }
    if (at != mFields.GetCount() + 1 || calculated != mCalculatedCount) return false;
    // (3)
    for (uint32_t i = 1; i <= mChildren.GetCount(); ++i)
        if (mChildrenInheritanceType != kRDL_NoInheritance &&
            mChildren.Get(i)->mInheritanceType != mChildrenInheritanceType)
            return false;
    return true;
}

// --- the chain -------------------------------------------------------------------

void RDL_BaseObject::ForEachTable(TableOperation op) {
    for (uint32_t i = 1; i <= mChain.GetCount(); ++i) op(*mChain.Get(i));
}

void RDL_BaseObject::Open() {
    ForEachTable([](RDL_ObjectTable& t) { t.Open(); });
}

void RDL_BaseObject::Reopen() {
    ForEachTable([](RDL_ObjectTable& t) { t.Reopen(); });
}

void RDL_BaseObject::RebuildIndexes() {
    // An index under a key not given yet is left as it is: its values
    // cannot be read to rebuild it.
    for (uint32_t i = 1; i <= mFields.GetCount(); ++i)
        if (!mFields.Get(i)->WaitsForKey()) mFields.Get(i)->RebuildIndex();
}

void RDL_BaseObject::OptimizeIndexes() {
    for (uint32_t i = 1; i <= mFields.GetCount(); ++i) mFields.Get(i)->OptimizeIndex();
}

bool RDL_BaseObject::IsReadOnly() const {
    return mOwnTable != nullptr && mOwnTable->GetRecordFile() != nullptr &&
           mOwnTable->GetRecordFile()->IsReadOnly();
}

void RDL_BaseObject::RefuseReadOnly() const {
    if (IsReadOnly()) throw xKRN_Exception(kErrCantBeUpdated);
}

uint32_t RDL_BaseObject::GetRecID() const {
    return mOwnTable != nullptr ? mOwnTable->GetRecID() : 0;
}

// --- records -----------------------------------------------------------------------

uint32_t RDL_BaseObject::AddRecord() {
    if (IsReadOnly()) return 0;
    BLOBValuesRelease release(*this);
    ForEachTable([](RDL_ObjectTable& t) { t.CheckUniqueAll(); });
    release.Done();
    // The own table adds the parents' records first and takes them back
    // when its own add fails.
    return mOwnTable->AddRecord(false);
}

void RDL_BaseObject::UpdateRecord() {
    RefuseReadOnly();
    // Every table is asked before any is written, so a refusal or a
    // duplicate in one table leaves the whole entity as it was.
    for (uint32_t i = 1; i <= mChain.GetCount(); ++i) {
        RDL_ObjectTable* t = mChain.Get(i);
        const uint32_t r = t->GetRecID();
        if (r == 0 || !t->IsLive(r) || !t->CanChangeRecord(r)) return;
    }
    for (uint32_t i = 1; i <= mChain.GetCount(); ++i) {
        RDL_ObjectTable* t = mChain.Get(i);
        for (uint16_t k = 1; k <= t->GetFieldCount(); ++k) {
            KRN_BaseField* f = t->GetField(k);
            if (f->IsChanged()) t->CheckUniqueForUpdate(f);
        }
    }
    // One record over the chain's tables: a calculated field may read a
    // field a parent's table stores, so every table settles what changed
    // (while no flag is cleared by a write) before any writes, and the old
    // keys go while every table shows its old values.
    const uint32_t n = mChain.GetCount();
    std::vector<KRN_IndexedTable::UpdateSteps> steps(n);
    for (uint32_t i = 1; i <= n; ++i) mChain.Get(i)->PrepareUpdate(steps[i - 1]);
    for (uint32_t i = 1; i <= n; ++i) KRN_IndexedTable::ShowOldValues(steps[i - 1], true);
    for (uint32_t i = 1; i <= n; ++i) mChain.Get(i)->RemoveOldKeys(steps[i - 1]);
    for (uint32_t i = 1; i <= n; ++i) KRN_IndexedTable::ShowOldValues(steps[i - 1], false);
    for (uint32_t i = 1; i <= n; ++i) mChain.Get(i)->WriteUpdate(steps[i - 1]);
}

bool RDL_BaseObject::GoToRecordOfParent(RDL_BaseObject* parent) {
    BF_TablePTR* ptr = mOwnTable != nullptr ? mOwnTable->GetTablePtrField() : nullptr;
    if (ptr == nullptr || parent->mOwnTable == nullptr) return false;
    ptr->SetValue(*parent->mOwnTable);
    uint32_t holder = 0;
    if (!ptr->FindKey(holder)) return false;
    std::unique_ptr<KRN_BitSet> holders(ptr->FindValue(ptr->GetValuePtr()));
    const uint32_t first = holders ? holders->FindFirstFrom(1) : 0;
    return first != 0 && mOwnTable->GoToRecord(first);
}

bool RDL_BaseObject::CanRemove() {
    const uint32_t recID = GetRecID();
    if (recID == 0) return false;
    if (mChildrenInheritanceType == kRDL_ExtendsParent) {
        for (uint32_t i = 1; i <= mChildren.GetCount(); ++i) {
            RDL_BaseObject* child = mChildren.Get(i);
            if (child->GoToRecordOfParent(this)) return child->CanRemove();
        }
        if (mAbstract) throw xRDL_CorruptedChain();
    } else if (mChildrenInheritanceType == kRDL_RefersToParent) {
        for (uint32_t i = 1; i <= mChildren.GetCount(); ++i) {
            RDL_BaseObject* child = mChildren.Get(i);
            if (child->GoToRecordOfParent(this) && !child->CanRemove()) return false;
        }
    }
    return mOwnTable->CanChangeRecord(recID) && CanDeleteRecord();
}

namespace {

// Marks a deletion as running on this thread; the outermost one deletes
// what the links queued, one record at a time, so a cascade never nests
// deeper than one deletion inside another.
class DeletionScope {
public:
    DeletionScope() : mOuter(RDL_DeletionQueue::Enter()) {}
    ~DeletionScope() {
        if (mOuter) {
            RDL_DeletionQueue::SetDraining(false);
            if (std::uncaught_exceptions() != 0) RDL_DeletionQueue::Clear();
        }
        RDL_DeletionQueue::Leave();
    }
    DeletionScope(const DeletionScope&) = delete;
    DeletionScope& operator=(const DeletionScope&) = delete;
    bool IsOuter() const { return mOuter; }

private:
    bool mOuter;
};

}  // namespace

bool RDL_BaseObject::DeleteRecord() {
    DeletionScope scope;
    const bool done = DeleteOwnRecord();
    if (!scope.IsOuter()) return done;
    // A record queued twice, or gone by another path, is no longer live
    // and is skipped: no record is visited twice and cycles end. The
    // closure of the first record was checked whole before it went.
    RDL_DeletionQueue::SetDraining(true);
    for (RDL_RecordRef next; RDL_DeletionQueue::Pop(next);) {
        RDL_BaseObject* table = next.first;
        RDL_ObjectTable* own = table->mOwnTable;
        if (own == nullptr || !own->IsLive(next.second)) continue;
        if (own->GoToRecord(next.second)) table->DeleteOwnRecord();
    }
    RDL_DeletionQueue::SetDraining(false);
    return done;
}

bool RDL_BaseObject::DeleteOwnRecord() {
    if (IsReadOnly() || GetRecID() == 0) return false;
    // Every record the deletion would take is asked first: a refused child
    // must not be left pointing at a parent record that went.
    if (!CanRemove()) return false;
    if (mChildrenInheritanceType == kRDL_ExtendsParent) {
        for (uint32_t i = 1; i <= mChildren.GetCount(); ++i) {
            RDL_BaseObject* child = mChildren.Get(i);
            // The child's deletion takes this object's record with its own.
            if (child->GoToRecordOfParent(this)) return child->DeleteOwnRecord();
        }
    } else if (mChildrenInheritanceType == kRDL_RefersToParent) {
        for (uint32_t i = 1; i <= mChildren.GetCount(); ++i) {
            RDL_BaseObject* child = mChildren.Get(i);
            if (child->GoToRecordOfParent(this) && !child->DeleteOwnRecord()) return false;
        }
    }
    return RemoveCurrentRecord();
}

bool RDL_BaseObject::CanDeleteRecord() {
    const uint32_t recID = GetRecID();
    if (recID == 0) return false;
    for (RDL_Link* link : mLinks)
        if (!link->CanDeleteRecord(this)) return false;
    if (RDL_DeletionQueue::IsDraining()) return true;
    // The whole closure of the cascades and of the chain, before the first
    // record goes: a refusal anywhere in it refuses the deletion.
    RDL_DeletionClosure closure;
    closure.Add(this, recID);
    std::vector<RDL_Link*> seen;
    GrowDeletionClosure(closure, seen);
    for (RDL_Link* link : seen)
        if (link->RefusesClosure(closure)) return false;
    return true;
}

uint32_t RDL_BaseObject::ParentRecordOf(uint32_t recID) const {
    BF_TablePTR* ptr = mOwnTable != nullptr ? mOwnTable->GetTablePtrField() : nullptr;
    if (mParent == nullptr || ptr == nullptr || !mOwnTable->IsLive(recID)) return 0;
    uint32_t parentRec = 0;
    ptr->ReadValue(recID, &parentRec);
    return parentRec;
}

void RDL_BaseObject::GrowDeletionClosure(RDL_DeletionClosure& closure,
                                         std::vector<RDL_Link*>& seen) {
    for (size_t i = 0; i < closure.GetRecords().size(); ++i) {
        const RDL_RecordRef at = closure.GetRecords()[i];
        RDL_BaseObject* object = at.first;
        // A partner gone already takes nothing with it.
        if (object->mOwnTable == nullptr || !object->mOwnTable->IsLive(at.second)) continue;
        // The ancestor's record an extending record is half of goes too.
        if (object->mInheritanceType == kRDL_ExtendsParent)
            if (const uint32_t parentRec = object->ParentRecordOf(at.second); parentRec != 0)
                closure.Add(object->mParent, parentRec);
        // Children's records extending or referring to this one go with it.
        if (object->mChildrenInheritanceType == kRDL_ExtendsParent ||
            object->mChildrenInheritanceType == kRDL_RefersToParent) {
            for (uint32_t c = 1; c <= object->mChildren.GetCount(); ++c) {
                RDL_BaseObject* child = object->mChildren.Get(c);
                BF_TablePTR* ptr =
                    child->mOwnTable != nullptr ? child->mOwnTable->GetTablePtrField() : nullptr;
                if (ptr == nullptr) continue;
                const uint32_t key = at.second;
                std::unique_ptr<KRN_BitSet> holders(ptr->FindValue(&key));
                if (!holders) continue;
                for (uint32_t r = holders->FindFirstFrom(1); r != 0;
                     r = holders->FindFirstFrom(r + 1))
                    closure.Add(child, r);
            }
        }
        for (RDL_Link* link : object->mLinks) {
            link->CollectCascade(object, at.second, closure);
            if (std::find(seen.begin(), seen.end(), link) == seen.end()) seen.push_back(link);
        }
    }
}

void RDL_BaseObject::NotifyLinksOfDeletion(uint32_t recID) {
    // A link may leave the list while it is told.
    const std::vector<RDL_Link*> links = mLinks;
    for (RDL_Link* link : links) link->NotifyDelete(this, recID);
}

void RDL_BaseObject::AddLink(RDL_Link* link) {
    if (std::find(mLinks.begin(), mLinks.end(), link) == mLinks.end()) mLinks.push_back(link);
}

void RDL_BaseObject::RemoveLink(RDL_Link* link) {
    const auto at = std::find(mLinks.begin(), mLinks.end(), link);
    if (at != mLinks.end()) mLinks.erase(at);
}

uint16_t RDL_BaseObject::CountLinksTo(const RDL_BaseObject* other) const {
    uint16_t n = 0;
    for (const RDL_Link* link : mLinks)
        if (link->Connects(this, other)) ++n;
    return n;
}

RDL_Link* RDL_BaseObject::GetLinkTo(const RDL_BaseObject* other, uint16_t n) const {
    uint16_t seen = 0;
    for (RDL_Link* link : mLinks)
        if (link->FindBranch(other, 1) != 0 && ++seen == n) return link;
    return nullptr;
}

RDL_Link* RDL_BaseObject::FindLinkByName(const char* name) const {
    if (name == nullptr) return nullptr;
    for (RDL_Link* link : mLinks)
        if (link->GetName().Compare(name) == 0) return link;
    return nullptr;
}

void RDL_BaseObject::Drop() {
    // Read-only: refused like every other change there, not silently kept.
    RefuseReadOnly();
    if (mChildren.GetCount() != 0)
        throw xKRN_Exception(kErrAssertionFail, "a table with children is dropped first");
    // Every refusal before the first change, so a refused drop leaves the
    // files, the items and the links as they were.
    for (RDL_Link* link : mLinks) {
        if (link->GetLinkType() != kRDL_LinkObjectPtr &&
            dynamic_cast<RDL_Relation*>(link) == nullptr)
            throw xKRN_Exception(kErrAssertionNull);
        if (!link->RefusesDrop(this)) continue;
        if (link->GetLinkType() != kRDL_LinkObjectPtr) throw xRDL_RelationIsNotEmpty();
        throw xKRN_Exception(kErrAssertionFail, "a pointer refuses the deletion of the records");
    }
    if (GetRecordCount() != 0) {
        std::unique_ptr<KRN_BitSet> records(GetRecords());
        RDL_DeletionClosure closure;
        std::vector<RDL_Link*> seen;
        for (uint32_t r = records->FindFirstFrom(1); r != 0; r = records->FindFirstFrom(r + 1))
            closure.Add(this, r);
        GrowDeletionClosure(closure, seen);
        for (RDL_Link* link : seen)
            if (link->RefusesClosure(closure))
                throw xKRN_Exception(kErrAssertionFail,
                                     "a link refuses the deletion of the records");
        if (DeleteAllRecords() != 0)
            throw xKRN_Exception(kErrAssertionFail, "records of the table are locked");
    }
    mOwnTable->Close();
    mOwnTable->DeleteFiles();
    // From the last link to the first; each may leave the list.
    const std::vector<RDL_Link*> links = mLinks;
    for (auto it = links.rbegin(); it != links.rend(); ++it) (*it)->OnTableDropped(this);
    if (mParent != nullptr) {
        mParent->RemoveChild(this);
        mParent = nullptr;
    }
    if (!IsTemporary() && mDataBase != nullptr && mSystemItem != 0) {
        if (KRN_StructureStore* store = mDataBase->GetStructureStore())
            store->RemoveItem(mSystemItem);
        mDataBase->FlushStructureStore();
    }
    delete this;
}

bool RDL_BaseObject::RemoveCurrentRecord() {
    const uint32_t recID = mOwnTable->GetRecID();
    if (!mOwnTable->CanChangeRecord(recID) || !CanDeleteRecord()) return false;
    NotifyLinksOfDeletion(recID);
    // Every ancestor whose record goes with this one tells its links too.
    uint32_t rec = recID;
    for (RDL_BaseObject* o = this;
         o->mInheritanceType == kRDL_ExtendsParent && o->mParent != nullptr; o = o->mParent) {
        rec = o->ParentRecordOf(rec);
        if (rec == 0) break;
        o->mParent->NotifyLinksOfDeletion(rec);
    }
    if (mOwnTable->GetRecID() != recID) mOwnTable->GoToRecord(recID);
    mOwnTable->SyncParents();
    // The own record, and with it every ancestor's record that it extends
    // (inheritance type 1, step by step up the chain). A record an ancestor
    // only refers to (type 2) stays: other objects may refer to it too.
    mOwnTable->DeleteRecord(true);
    uint32_t at = mChain.GetCount();
    for (const RDL_BaseObject* o = this; o->mInheritanceType == kRDL_ExtendsParent && at > 1;
         o = o->mParent)
        mChain.Get(--at)->DeleteRecord(true);
    mOwnTable->SyncParents();
    return true;
}

uint32_t RDL_BaseObject::DeleteRecords(KRN_Set* set) {
    RefuseReadOnly();
    if (set == nullptr || mOwnTable == nullptr) return 0;
    KRN_Set* members = set;
    bool owned = false;
    if (const auto* array = dynamic_cast<const KRN_ArraySet*>(set)) {
        // Members above the physical count name no record and drop out.
        members = new KRN_BitSet(mOwnTable->GetPhysicalCount(), *array);
        owned = true;
    }
    RDL_DeleteRecords task(this, members, owned, kRDL_DeleteRecordsCaption);
    task.Run();
    if (task.GetErrorCode() != 0) throw xKRN_Exception(task.GetErrorCode());
    return task.GetLeftCount();
}

bool RDL_BaseObject::CanTruncate() {
    // Emptying the own table's files takes every record of it and nothing
    // else: sound only where no record of another table depends on one of
    // these (children, links), none is half of an entity whose other half
    // lies in a parent's table, and no thread holds a lock.
    if (mChildren.GetCount() != 0 || !mLinks.empty()) return false;
    if (mParent != nullptr && mInheritanceType == kRDL_ExtendsParent) return false;
    const uint32_t physical = mOwnTable->GetPhysicalCount();
    for (uint32_t r = 1; r <= physical; ++r)
        if (mOwnTable->GetRecordLocker(r) != 0) return false;
    return true;
}

uint32_t RDL_BaseObject::DeleteAllRecords() {
    RefuseReadOnly();
    if (mOwnTable == nullptr) return 0;
    uint32_t left = 0;
    if (CanTruncate()) {
        mOwnTable->Truncate();
    } else {
        // Record by record, as DeleteRecord takes each: children first,
        // the whole chain for an extending child, refusals kept.
        left = DeleteRecords(std::unique_ptr<KRN_BitSet>(GetRecords()).get());
    }
    Flush();
    return left;
}

bool RDL_BaseObject::FirstRecord() {
    return mOwnTable != nullptr && mOwnTable->FirstRecord();
}

bool RDL_BaseObject::LastRecord() {
    return mOwnTable != nullptr && mOwnTable->LastRecord();
}

bool RDL_BaseObject::NextRecord(bool tolerant) {
    return mOwnTable != nullptr && mOwnTable->NextRecord(tolerant);
}

bool RDL_BaseObject::PrevRecord() {
    return mOwnTable != nullptr && mOwnTable->PrevRecord();
}

void RDL_BaseObject::SetBlank() {
    ForEachTable([](RDL_ObjectTable& t) { t.SetBlank(); });
}

void RDL_BaseObject::Flush() {
    if (IsReadOnly()) return;
    ForEachTable([](RDL_ObjectTable& t) { t.Flush(); });
}

uint32_t RDL_BaseObject::GetRecordCount() const {
    return mOwnTable != nullptr ? mOwnTable->GetLiveCount() : 0;
}

KRN_BitSet* RDL_BaseObject::GetRecords() {
    return mOwnTable != nullptr ? mOwnTable->GetRecords() : nullptr;
}

void RDL_BaseObject::SetName(const char* name) {
    if (name == nullptr || mName.Compare(name) == 0) return;
    RefuseReadOnly();
    if (mDataBase != nullptr && !IsTemporary()) mDataBase->CheckNewTableName(name, this);
    const KRN_String old = mName;
    mName.Assign(name);
    if (mDataBase != nullptr) mDataBase->TableRenamed(this, old.CStr());
    KRN_StructureStore* store = mDataBase != nullptr ? mDataBase->GetStructureStore() : nullptr;
    if (store == nullptr || mSystemItem == 0) return;
    store->SetValue(mSystemItem, kPropBaseObjectName, name);
    // The children find their parent by this name when they are loaded.
    for (uint32_t i = 1; i <= mChildren.GetCount(); ++i)
        if (const uint32_t item = mChildren.Get(i)->mSystemItem; item != 0)
            store->SetValue(item, kPropBaseObjectParent, name);
    mDataBase->FlushStructureStore();
}

// --- slots of the stored form, the report and the ciphers --------------------------

bool RDL_BaseObject::Diagnose(KRN_String& report, bool verbose) {
    static constexpr const char* kRule =
        "************************************************************************\n";
    if (verbose) {
        report.Append(kRule);
        report.Append("* BaseObject: \"");
        report.Append(mName);
        report.Append("\"\n");
        report.Append(kRule);
    }
    // The fields write into their own text, which follows the verdict.
    KRN_String details;
    bool sound = true;
    const uint16_t count = GetFieldCount(kRDL_AllFields);
    for (uint16_t i = 1; i <= count; ++i)
        if (!GetField(i)->Diagnose(details, verbose)) sound = false;
    if (verbose) {
        report.Append(sound ? "All right.\n\n" : "Problems found.\n\n");
        report.Append(details);
        report.Append("\n\n");
    }
    return sound;
}
