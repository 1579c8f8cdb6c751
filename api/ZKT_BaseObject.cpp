// ZKT_BaseObject: construction and destruction, the field array's lookups,
// and the record work, locks, selections, searches and sorts that forward
// to the stored table. Field creation and wrapping are in
// api/ZKT_BaseObjectFields.cpp.
#include "api/ZKT_BaseObject.h"

#include <memory>
#include <vector>

#include "api/ZKT_DataBase.h"
#include "api/ZKT_Field.h"
#include "api/ZKT_Globals.h"
#include "api/ZKT_Link.h"
#include "api/ZKT_NumberFields.h"
#include "kernel/KRN_ArraySet.h"
#include "kernel/KRN_BitSet.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_Encryption.h"
#include "tables/RDL_BaseObject.h"
#include "tables/RDL_ObjectTable.h"
#include "tables/RDL_SearchSet.h"
#include "tables/RDL_SortOrder.h"

namespace {

// A set the engine's sort may take over: a copy of the caller's, which
// stays the caller's.
std::unique_ptr<KRN_Set> CopyOfSet(const KRN_Set* set, uint32_t physicalCount) {
    if (set == nullptr) return nullptr;
    // The two known classes are copied as they are, so an array set stays an array set; any other
    // set becomes a bit set below.
    if (auto* bits = dynamic_cast<const KRN_BitSet*>(set))
        return std::make_unique<KRN_BitSet>(*bits);
    if (auto* array = dynamic_cast<const KRN_ArraySet*>(set))
        return std::make_unique<KRN_ArraySet>(*array);
    auto copy = std::make_unique<KRN_BitSet>(physicalCount);
    std::unique_ptr<KRN_SetIterator> it(set->MakeIterator());
    // RecIDs outside 1 to physicalCount are left out, as the bit set is sized for that range. With
    // a count of 5, a set of 0, 3 and 9 gives a copy holding only 3.
    for (bool more = it->First(); more; more = it->Next())
        if (it->GetCurrent() >= 1 && it->GetCurrent() <= physicalCount) copy->Add(it->GetCurrent());
    return copy;
}

}  // namespace

ZKT_BaseObject::ZKT_BaseObject(const char* name)
    : mName(name, kZKT_TableNameLength), mDataBase(ZKT_CurrentDataBase) {
    // Checked before the globals or the database's array are touched.
    if (mDataBase == nullptr) throw xKRN_Exception(kErrAssertionNull);
    // Must precede the RecID field, because a new field joins the table named here. The array is
    // still empty, so RecID lands at position 1, which the index methods rely on.
    ZKT_CurrentBaseObject = this;
    // Made directly rather than through slot 58: a virtual call from a
    // constructor reaches this class's own slot anyway.
    ZKT_Field* recID = ZKT_NewField(kZKT_RecIDName, kFieldTypeULong);
    mRecID = dynamic_cast<ZKT_ULong*>(recID);
    // Listed last, so that a failure above leaves nothing behind.
    mDataBase->GetBaseObjects().Add(this);
}

ZKT_BaseObject::~ZKT_BaseObject() {
    // The host hears of it first, while the name and the fields still exist for its callback.
    mHost.Dying(this);
    // The pointer fields that belong to this table or point at it stop
    // naming it before anything goes (each leaves this array alone).
    const std::vector<ZKT_Link*> links = mLinks;
    for (ZKT_Link* link : links)
        if (link != nullptr) link->ForgetBaseObject(this);
    // These pointers belong to object-pointer fields, some of them deleted just below, so none may
    // stay listed.
    mLinks.clear();
    // Cursors are told while this table's fields are still alive.
    if (mDataBase != nullptr)
        for (ZKT_Cursor* cursor : mDataBase->GetCursors()) ZKT_CursorForgetTable(cursor, this);
    while (ZKT_Field* field = ZKT_TakeFirst(mFields)) delete field;
    // RecID was in the array too, so the loop above has deleted it.
    mRecID = nullptr;
    if (mDataBase != nullptr) {
        KRN_Array<ZKT_BaseObject*>& tables = mDataBase->GetBaseObjects();
        // Positions are 1-based; 0 means the table is not listed and there is nothing to remove.
        const uint32_t at = tables.Find(this);
        if (at != 0) tables.RemoveAt(at, true);
    }
    // Another table made current in the meantime stays current.
    if (ZKT_CurrentBaseObject == this) ZKT_CurrentBaseObject = nullptr;
}

void* ZKT_BaseObject::ReservedSlot() { return nullptr; }

const char* ZKT_BaseObject::GetName() const { return mName.CStr(); }

void ZKT_BaseObject::SetName(const char* name) {
    if (name == nullptr) return;
    // The stored table goes first: if renaming it throws, the own name is unchanged.
    if (mEngine != nullptr) mEngine->SetName(name);
    mName = name;
}

uint16_t ZKT_BaseObject::GetFieldCount(uint8_t kind) {
    // Stored fields are counted, not the public array, so declared fields do not show up before
    // binding.
    if (mEngine == nullptr) return 0;
    // Kinds above the two groups count every field.
    return mEngine->GetFieldCount(kind > 2 ? 0 : kind);
}

ZKT_Field* ZKT_BaseObject::FieldByName(const char* name) {
    if (name == nullptr) return nullptr;
    for (uint32_t i = 1; i <= mFields.GetCount(); ++i) {
        ZKT_Field* field = mFields.Get(i);
        // The first match wins, and RecID at position 1 takes part.
        if (field != nullptr && KRN_CompareNoCase(field->GetName(), name) == 0) return field;
    }
    return nullptr;
}

ZKT_Field* ZKT_BaseObject::FieldByIndex(uint16_t index) {
    // RecID takes one place, so the last valid index is the count less one. With RecID, A and B
    // the count is 3: index 1 gives A from position 2, index 2 gives B from position 3, and index
    // 3 gives null.
    if (index == 0 || index >= mFields.GetCount()) return nullptr;
    return mFields.Get(index + 1u);
}

uint16_t ZKT_BaseObject::GetFieldIndex(ZKT_Field* field) {
    const uint32_t at = field != nullptr ? mFields.Find(field) : 0;
    // The inverse of FieldByIndex: position 3 gives 2, and RecID at position 1 gives 0. A
    // stranger's 0 is caught first, since 0 - 1 would wrap and come out as 65535.
    return at == 0 ? 0 : static_cast<uint16_t>(at - 1);
}

uint32_t ZKT_BaseObject::GetRecordCount() {
    return mEngine != nullptr ? mEngine->GetRecordCount() : 0;
}

uint32_t ZKT_BaseObject::GetPhysicalRecordCount() {
    // The stored table object and its kernel table are tested separately, since either may be
    // missing.
    RDL_ObjectTable* table = mEngine != nullptr ? mEngine->GetOwnTable() : nullptr;
    return table != nullptr ? table->GetPhysicalCount() : 0;
}

void ZKT_BaseObject::SetBlank() {
    if (mEngine != nullptr) mEngine->SetBlank();
}

uint32_t ZKT_BaseObject::AddRecord() { return mEngine != nullptr ? mEngine->AddRecord() : 0; }

void ZKT_BaseObject::UpdateRecord() {
    if (mEngine != nullptr) mEngine->UpdateRecord();
}

bool ZKT_BaseObject::DeleteRecord() { return mEngine != nullptr && mEngine->DeleteRecord(); }

void ZKT_BaseObject::DeleteAllRecords() {
    if (mEngine != nullptr) mEngine->DeleteAllRecords();
}

void ZKT_BaseObject::DeleteRecords(KRN_Set* set) {
    // A null set deletes nothing; it is not taken to mean every record.
    if (mEngine != nullptr && set != nullptr) mEngine->DeleteRecords(set);
}

bool ZKT_BaseObject::FirstRecord() { return mEngine != nullptr && mEngine->FirstRecord(); }

bool ZKT_BaseObject::LastRecord() { return mEngine != nullptr && mEngine->LastRecord(); }

bool ZKT_BaseObject::NextRecord() { return mEngine != nullptr && mEngine->NextRecord(false); }

bool ZKT_BaseObject::PrevRecord() { return mEngine != nullptr && mEngine->PrevRecord(); }

uint32_t ZKT_BaseObject::GetRecID() { return mEngine != nullptr ? mEngine->GetRecID() : 0; }

bool ZKT_BaseObject::GoToRecID(uint32_t recID) {
    RDL_ObjectTable* table = mEngine != nullptr ? mEngine->GetOwnTable() : nullptr;
    return table != nullptr && table->GoToRecord(recID);
}

bool ZKT_BaseObject::RecordExists(uint32_t recID) {
    RDL_ObjectTable* table = mEngine != nullptr ? mEngine->GetOwnTable() : nullptr;
    // The record file's bit of the record, read through the file's cache;
    // a RecID past the file's bits is no record.
    return table != nullptr && recID != 0 && table->IsLive(recID);
}

bool ZKT_BaseObject::LockRecord(uint32_t recID) {
    RDL_ObjectTable* table = mEngine != nullptr ? mEngine->GetOwnTable() : nullptr;
    // False also comes back while unbound, so by itself it does not prove that another thread
    // holds the record.
    return table != nullptr && table->LockRecord(recID);
}

void ZKT_BaseObject::UnlockRecord(uint32_t recID) {
    RDL_ObjectTable* table = mEngine != nullptr ? mEngine->GetOwnTable() : nullptr;
    if (table != nullptr) table->UnlockRecord(recID);
}

uint32_t ZKT_BaseObject::GetRecordLocker(uint32_t recID) {
    RDL_ObjectTable* table = mEngine != nullptr ? mEngine->GetOwnTable() : nullptr;
    // 0 stands for a free record and for an unbound table alike.
    return table != nullptr ? table->GetRecordLocker(recID) : 0;
}

KRN_BitSet* ZKT_BaseObject::SelectAllRecords() {
    return mEngine != nullptr ? mEngine->GetRecords() : nullptr;
}

KRN_BitSet* ZKT_BaseObject::MakeEmptySet() {
    RDL_ObjectTable* table = mEngine != nullptr ? mEngine->GetOwnTable() : nullptr;
    return table != nullptr ? table->MakeEmptySet() : nullptr;
}

KRN_Set* ZKT_BaseObject::Find(const ZKT_SearchRequest& request) {
    if (mEngine == nullptr) return nullptr;
    RDL_SearchSet search(mEngine);
    // The search starts with group 1 in place, so the first request group fills it and only later
    // ones need a new group.
    RDL_SearchGroup* group = search.GetGroup(1);
    const uint16_t groups = request.GetGroupCount();
    for (uint16_t g = 0; g < groups; ++g) {
        for (const ZKT_SearchRequest::Condition& c : request.GetGroup(g)) {
            // An unbound field has no stored field to search.
            KRN_BaseField* field = c.mField != nullptr ? c.mField->GetEngineField() : nullptr;
            // A skipped condition does not restrict its group. The text pointer stays valid
            // because the request outlives this local search.
            if (field != nullptr) group->SetCondition(field, c.mText.c_str());
        }
        // Adds a group only when another follows, so no empty one trails. With two groups, g = 0
        // appends the second and g = 1 appends none.
        if (g + 1 < groups) {
            group = new RDL_SearchGroup;
            search.AppendGroup(group);
        }
    }
    return mEngine->Find(&search);
}

KRN_ArraySet* ZKT_BaseObject::SortByField(KRN_Set* set, ZKT_Field* field, uint8_t ascending) {
    ZKT_SortItem key{field, ascending};
    // The array does not own its items, which matters because key lives on the stack.
    KRN_Array<ZKT_SortItem*> keys(1, false);
    keys.Add(&key);
    return Sort(set, keys);
}

KRN_ArraySet* ZKT_BaseObject::Sort(KRN_Set* set, const KRN_Array<ZKT_SortItem*>& keys) {
    if (mEngine == nullptr || set == nullptr) return nullptr;
    RDL_SortOrder order;
    for (uint32_t i = 1; i <= keys.GetCount(); ++i) {
        const ZKT_SortItem* key = keys.Get(i);
        // Null entries are passed over; the other keys keep the order of the list.
        if (key == nullptr) continue;
        KRN_BaseField* field = key->mField != nullptr ? key->mField->GetEngineField() : nullptr;
        order.Append(0, key->mAscending, field, 0);
    }
    // The engine's sort takes its set over; the caller keeps the one given.
    std::unique_ptr<KRN_Set> copy = CopyOfSet(set, GetPhysicalRecordCount());
    // Released only in the call itself, so a throw while the order or the copy is being built
    // leaks nothing.
    return mEngine->Sort(copy.release(), &order, nullptr, nullptr, 0, nullptr);
}

void ZKT_BaseObject::Flush() {
    if (mEngine != nullptr) mEngine->Flush();
}

// --- non-virtual operations ---------------------------------------------------------

bool ZKT_BaseObject::IsEncrypted() { return mEngine != nullptr && mEngine->IsEncrypted(); }

void ZKT_BaseObject::SetEncryption(const KRN_SmartPtr<KRN_EncryptionKey>& key) {
    // No key is kept for a later binding, so the call has an effect only on a bound table.
    if (mEngine == nullptr) return;
    KRN_SmartPtr<KRN_EncryptionKey> ref(key);
    // The engine receives a local handle, so the caller's const one cannot be changed through it.
    mEngine->SetEncryption(ref);
}

void ZKT_BaseObject::ChangeEncryption(const KRN_SmartPtr<KRN_EncryptionKey>& oldKey,
                                      const KRN_SmartPtr<KRN_EncryptionKey>& newKey) {
    if (mEngine == nullptr) return;
    KRN_SmartPtr<KRN_EncryptionKey> oldRef(oldKey);
    KRN_SmartPtr<KRN_EncryptionKey> newRef(newKey);
    // Both keys go down as local handles, as in SetEncryption.
    mEngine->ChangeEncryption(oldRef, newRef);
}

void ZKT_BaseObject::SetHostLink(void** dataWord, void* hostObject,
                                 ZKT_BaseObjectReleaseCallback release) {
    mHost.Set(dataWord, hostObject, release);
}

// When the host object goes first, this has to run before the destructor, which reports the
// table's death through mHost.
void ZKT_BaseObject::ForgetHostObject() { mHost.Forget(); }
