// F_ObjectPTR: the pointer column and its link: branches, pointing records
// through the index, deletions of target records and the stored form.
#include "tables/F_ObjectPTR.h"

#include <cstdlib>
#include <memory>
#include <string>

#include "fields/KRN_FieldDescription.h"
#include "fields/KRN_KeyTraits.h"
#include "kernel/KRN_ArraySet.h"
#include "kernel/KRN_BitSet.h"
#include "kernel/KRN_EmbededFile.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_StructureStore.h"
#include "tables/RDL_BaseObject.h"
#include "tables/RDL_DataBase.h"
#include "tables/RDL_ObjectTable.h"
#include "tables/RDL_RdbRelation.h"

// Keeps a column of record numbers and the link lists of two tables in step, and turns deletions
// in the target into writes or queued deletions of own records. Questions about who points at a
// record go to the field's index, by one value or by the range above 0, and pointer changes pass
// through WriteRecord. A change of target leaves the old target's list before the member is
// overwritten and joins the new one after. Refusals must be asked for before a deletion, because
// the deletion handlers do nothing under the refusing control.
const KRN_NumberRow kObjectPtrRow{kFieldTypeObjectPtr, KRN_NumberKind::U32, &kKeyTraitsS32};

namespace {

KRN_Table* OwnTableOf(RDL_BaseObject* object) {
    return object != nullptr ? object->GetOwnTable() : nullptr;
}

// Text that does not begin with a number yields 0, which the loader takes as no target or as the
// clearing control.
uint32_t ReadDecimal(KRN_StructureStore& store, uint32_t item, int32_t id) {
    return uint32_t(std::strtoul(store.GetPropertyValue(item, id).CStr(), nullptr, 10));
}

}  // namespace

F_ObjectPTR::F_ObjectPTR(const char* name, RDL_BaseObject* target, uint8_t deletionControl)
    : BF_TablePTR(name, OwnTableOf(target), 0, kObjectPtrRow),
      RDL_Link(name == nullptr),
      mTargetObject(target),
      mDeletionControl(deletionControl) {
    JoinTarget();
}

// LeaveTarget skips a target that is also the own object, so a table pointing at itself is asked
// to remove the link once, by the second step.
F_ObjectPTR::~F_ObjectPTR() {
    LeaveTarget();
    if (mJoinedOwn != nullptr) mJoinedOwn->RemoveLink(this);
}

// A field pointing into its own table is left out here because SetBaseObject puts it in that list.
void F_ObjectPTR::JoinTarget() {
    if (mTargetObject != nullptr && mTargetObject != GetBaseObject()) mTargetObject->AddLink(this);
}

void F_ObjectPTR::LeaveTarget() {
    if (mTargetObject != nullptr && mTargetObject != mJoinedOwn) mTargetObject->RemoveLink(this);
}

// Only the pointers are dropped, with no RemoveLink on the table, so the destructor will not call
// into an object that is gone. Both tests run because one table can be target and owner at once.
void F_ObjectPTR::ForgetTable(const RDL_BaseObject* table) {
    if (mTargetObject == table) {
        mTargetObject = nullptr;
        SetTargetTable(nullptr);
    }
    if (mJoinedOwn == table) mJoinedOwn = nullptr;
}

// --- field slots ------------------------------------------------------------------

void F_ObjectPTR::CopyProperties(const KRN_BaseField& source) {
    BF_TablePTR::CopyProperties(source);
    if (const auto* other = dynamic_cast<const F_ObjectPTR*>(&source)) {
        // Must come before the assignment: LeaveTarget reads mTargetObject, and afterwards the old
        // target would keep this link in its list.
        LeaveTarget();
        mTargetObject = other->mTargetObject;
        mDeletionControl = other->mDeletionControl;
        JoinTarget();
    }
}

void F_ObjectPTR::SetBaseObject(KRN_ItemOwner* baseObject) {
    BF_TablePTR::SetBaseObject(baseObject);
    RDL_BaseObject* owner = GetBaseObject();
    // Setting the same object again must not add the link to its list a second time.
    if (mJoinedOwn == owner) return;
    // An old owner that is still the target keeps the link. A field moved from table A to table B
    // while pointing at A stays in A's list and is added to B's.
    if (mJoinedOwn != nullptr && mJoinedOwn != mTargetObject) mJoinedOwn->RemoveLink(this);
    mJoinedOwn = owner;
    if (owner != nullptr) owner->AddLink(this);
}

void F_ObjectPTR::Create() {
    BF_TablePTR::Create();
    // These tests also guard SaveToSysItem, which uses the database and its store without checking
    // them.
    if (GetBaseObject() != nullptr && !GetBaseObject()->IsTemporary() && IsSaved() &&
        mDataBase != nullptr && mDataBase->GetStructureStore() != nullptr &&
        !GetBaseObject()->IsReadOnly()) {
        SaveToSysItem();
        mDataBase->FlushStructureStore();
    }
}

void F_ObjectPTR::DeleteDescription() {
    BF_TablePTR::DeleteDescription();
    RemoveSysItem();
}

// --- link slots ----------------------------------------------------------------------

void F_ObjectPTR::ConvertFromRDB(KRN_BaseField* primaryKey, KRN_BaseField* foreignKey) {
    if (primaryKey == nullptr || foreignKey == nullptr) throw xKRN_Exception(kErrAssertionNull);
    KRN_Table* keys = primaryKey->GetTable();
    // The record number r is stored as the pointer, so the table of primaryKey has to be the
    // target for the result to mean anything.
    if (keys == nullptr || mTable == nullptr) return;
    const uint32_t n = keys->GetPhysicalCount();
    for (uint32_t r = 1; r <= n; ++r) {
        if (!keys->IsLive(r)) continue;
        std::unique_ptr<KRN_ArraySet> holders(RDL_FindByKey(primaryKey, r, foreignKey));
        if (!holders) continue;
        // If target record 7 has the key held by own records 3 and 12, both get the value 7. When
        // two live target records share a key, the higher-numbered one is written last and stays.
        for (uint32_t i = 1; i <= holders->GetCount(); ++i) WriteRecord(holders->Get(i), r);
    }
    FlushFiles();
}

uint8_t F_ObjectPTR::GetLinkType() const {
    return kRDL_LinkObjectPtr;
}

KRN_String F_ObjectPTR::GetName() const {
    return BF_TablePTR::GetName();
}

KRN_ArraySet* F_ObjectPTR::Pointing(uint32_t recID) {
    // Zero means no target, so looking it up would find the records that point nowhere instead of
    // a real answer.
    if (recID == 0 || mTable == nullptr) return nullptr;
    // An array from the index: a deletion never sizes a set to the table.
    return FindValueArray(&recID);
}

// The question concerns the table's current record, so the caller must have moved to it first.
// Under the other two controls the answer is yes without a search.
bool F_ObjectPTR::CanDeleteRecord(RDL_BaseObject* table) {
    if (table != mTargetObject || mDeletionControl != kRDL_DeletionRefuse) return true;
    std::unique_ptr<KRN_ArraySet> pointing(Pointing(table->GetRecID()));
    return !pointing || pointing->IsEmpty();
}

uint16_t F_ObjectPTR::GetBranchCount() const {
    return 2;
}

RDL_BaseObject* F_ObjectPTR::GetBranchTable(uint16_t index) const {
    return index == 1 ? GetBaseObject() : mTargetObject;
}

void F_ObjectPTR::SetBranch(uint16_t index, uint16_t relType, uint8_t deletionControl) {
    if (index == 1) {
        if (relType == kRDL_OneSide)
            SetFlags(kFieldUnique, true);
        else
            ClearFlags(kFieldUnique, true);
        return;
    }
    SetDeletionControl(deletionControl, true);
}

// Branch 1 follows the Unique flag: with it, a target record has at most one pointing record,
// hence the one side. Its control is a fixed value, as only branch 2 has a stored one.
void F_ObjectPTR::GetBranch(uint16_t index, uint16_t& relType, uint8_t& deletionControl) const {
    if (index == 1) {
        relType = (GetFlags() & kFieldUnique) != 0 ? kRDL_OneSide : kRDL_ManySide;
        deletionControl = kRDL_DeletionClear;
        return;
    }
    relType = kRDL_OneSide;
    deletionControl = mDeletionControl;
}

KRN_String F_ObjectPTR::GetBranchName(uint16_t) const {
    return GetName();
}

// Moves the own table's current record to recID and does not move it back, so callers walking that
// table cannot rely on its position. A record that cannot be reached is skipped silently.
void F_ObjectPTR::WriteRecord(uint32_t recID, uint32_t value) {
    auto* own = dynamic_cast<RDL_ObjectTable*>(mTable);
    if (own == nullptr || !own->GoToRecord(recID)) return;
    SetUnsigned(value);
    own->UpdateRecord(false);
}

bool F_ObjectPTR::AddPair(uint32_t first, uint32_t second) {
    if (mTable == nullptr || first == 0 || !mTable->IsLive(first)) return false;
    if ((GetFlags() & kFieldUnique) != 0) {
        // A pair that exists already is refused too, since first is then among the pointing
        // records. With second 0 Pointing gives null, so any number of records may point nowhere
        // even in a Unique field.
        std::unique_ptr<KRN_ArraySet> pointing(Pointing(second));
        if (pointing && !pointing->IsEmpty()) return false;
    }
    WriteRecord(first, second);
    return true;
}

// A record holds a single pointer, so it becomes 0 whichever target record is passed as second.
void F_ObjectPTR::RemovePair(uint32_t first, uint32_t) {
    if (mTable != nullptr && first != 0 && mTable->IsLive(first)) WriteRecord(first, 0);
}

KRN_Set* F_ObjectPTR::FindLinked(RDL_BaseObject* table, uint32_t recID) {
    if (recID == 0) return nullptr;
    // Tested before the own table, so for a table pointing at itself the answer is the records
    // pointing at recID, not the one it points at.
    if (table == mTargetObject) {
        std::unique_ptr<KRN_ArraySet> pointing(Pointing(recID));
        // A missing array becomes an empty set, which leaves null to mean record 0 alone. The
        // caller owns the set.
        return pointing ? pointing.release() : new KRN_ArraySet();
    }
    auto* out = new KRN_ArraySet();
    if (table == GetBaseObject() && mTable != nullptr && mTable->IsLive(recID)) {
        uint32_t value = 0;
        ReadValue(recID, &value);
        if (value != 0) out->Append(value);
    }
    return out;
}

KRN_Set* F_ObjectPTR::FindLinkedAll(RDL_BaseObject* table, RDL_BaseObject* other) {
    if (table == mTargetObject) {
        const uint32_t zero = 0;
        // The range is open above 0 and has no upper end, so it holds the own records with a
        // pointer set. The other path returns numbers of target records instead.
        return FindRange(&zero, false, nullptr, true);
    }
    const uint32_t bits = OwnTableOf(other) != nullptr ? OwnTableOf(other)->GetPhysicalCount() : 0;
    auto* out = new KRN_BitSet(bits);
    if (mTable == nullptr) return out;
    const uint32_t n = mTable->GetPhysicalCount();
    for (uint32_t r = 1; r <= n; ++r) {
        if (!mTable->IsLive(r)) continue;
        uint32_t value = 0;
        ReadValue(r, &value);
        // The set has one bit for each physical record of other. With 100 of them, a pointer of
        // 120 has no bit and is left out.
        if (value != 0 && value <= bits) out->Add(value);
    }
    return out;
}

// --- deletions --------------------------------------------------------------------------

void F_ObjectPTR::Clear(const KRN_BitSet& records) {
    // The walk goes over the caller's set and not the index, whose keys change as the writes go
    // on. FindFirstFrom returns 0 once no member is left.
    for (uint32_t r = records.FindFirstFrom(1); r != 0; r = records.FindFirstFrom(r + 1))
        WriteRecord(r, 0);
}

void F_ObjectPTR::Clear(const KRN_ArraySet& records) {
    for (uint32_t i = 1; i <= records.GetCount(); ++i) WriteRecord(records.Get(i), 0);
}

// The field's own control decides, not the one passed in. Cascaded records are queued here rather
// than deleted on the spot, and the refusing control falls through both cases.
void F_ObjectPTR::OnRecordDeleted(RDL_BaseObject* table, uint32_t recID, uint8_t) {
    if (table != mTargetObject) return;
    std::unique_ptr<KRN_ArraySet> pointing(Pointing(recID));
    if (!pointing || pointing->IsEmpty()) return;
    if (mDeletionControl == kRDL_DeletionCascade) {
        for (uint32_t i = 1; i <= pointing->GetCount(); ++i)
            RDL_DeletionQueue::Push(GetBaseObject(), pointing->Get(i));
    } else if (mDeletionControl == kRDL_DeletionClear) {
        Clear(*pointing);
    }
}

void F_ObjectPTR::OnAllRecordsDeleted(RDL_BaseObject* table, uint8_t) {
    // In a table pointing at itself the pointing records have gone along with the targets, so
    // nothing is left to clear or queue.
    if (table != mTargetObject || table == GetBaseObject()) return;
    const uint32_t zero = 0;
    // With every target record gone, any pointer other than 0 is stale, so one range search
    // replaces a lookup for each deleted record.
    std::unique_ptr<KRN_BitSet> pointing(FindRange(&zero, false, nullptr, true));
    if (!pointing || pointing->IsEmpty()) return;
    if (mDeletionControl == kRDL_DeletionCascade) {
        for (uint32_t r = pointing->FindFirstFrom(1); r != 0; r = pointing->FindFirstFrom(r + 1))
            RDL_DeletionQueue::Push(GetBaseObject(), r);
    } else if (mDeletionControl == kRDL_DeletionClear) {
        Clear(*pointing);
    }
}

// Adds only the records that point directly at recID; going further down the chain is left to
// whoever calls this for the added ones.
void F_ObjectPTR::CollectCascade(RDL_BaseObject* table, uint32_t recID,
                                 RDL_DeletionClosure& closure) {
    if (table != mTargetObject || mDeletionControl != kRDL_DeletionCascade) return;
    std::unique_ptr<KRN_ArraySet> pointing(Pointing(recID));
    if (!pointing) return;
    for (uint32_t i = 1; i <= pointing->GetCount(); ++i) closure.Add(GetBaseObject(), pointing->Get(i));
}

bool F_ObjectPTR::RefusesClosure(const RDL_DeletionClosure& closure) {
    if (mDeletionControl != kRDL_DeletionRefuse) return false;
    for (const RDL_RecordRef& at : closure.GetRecords()) {
        if (at.first != mTargetObject) continue;
        // A pointing record counts even if it belongs to the closure itself.
        std::unique_ptr<KRN_ArraySet> pointing(Pointing(at.second));
        if (pointing && !pointing->IsEmpty()) return true;
    }
    return false;
}

bool F_ObjectPTR::RefusesDrop(const RDL_BaseObject* table) {
    // A table's pointers into itself do not hold up its own drop.
    if (table != mTargetObject || table == GetBaseObject() || mDeletionControl != kRDL_DeletionRefuse)
        return false;
    const uint32_t zero = 0;
    std::unique_ptr<KRN_BitSet> pointing(FindRange(&zero, false, nullptr, true));
    return pointing && !pointing->IsEmpty();
}

void F_ObjectPTR::OnTableDropped(RDL_BaseObject* table) {
    // Passing through SetTarget also sets the remaining pointers to 0 and stores 0 as the target
    // number.
    if (table == mTargetObject && table != GetBaseObject()) SetTarget(nullptr, true);
}

void F_ObjectPTR::OnTableDestroyed(const RDL_BaseObject* table) {
    ForgetTable(table);
}

bool F_ObjectPTR::IsOwnedByDataBase() const {
    return false;
}

// --- target and control --------------------------------------------------------------------

void F_ObjectPTR::SetTarget(RDL_BaseObject* target, bool save) {
    if (target == mTargetObject) return;
    const bool hadTarget = mTargetObject != nullptr;
    LeaveTarget();
    mTargetObject = target;
    SetTargetTable(OwnTableOf(target));
    // A 5 that meant record 5 of the old target would name an unrelated record of the new one, so
    // it becomes 0. A field that had no target, for example after its stored one was not found,
    // keeps its values and they count for the new target.
    if (hadTarget && mTable != nullptr && mTable->GetLiveCount() != 0) {
        // Every old pointer named a record of the old target.
        const uint32_t zero = 0;
        std::unique_ptr<KRN_BitSet> pointing(FindRange(&zero, false, nullptr, true));
        if (pointing) Clear(*pointing);
    }
    JoinTarget();
    if (save) SaveProperty(kPropLinkTarget, target != nullptr ? target->GetObjectID() : 0);
}

void F_ObjectPTR::SetDeletionControl(uint8_t control, bool save) {
    mDeletionControl = control;
    if (save) SaveProperty(kPropLinkDeletionControl, control);
}

void F_ObjectPTR::SaveProperty(int32_t id, int32_t value) {
    KRN_StructureStore* store = mDataBase != nullptr ? mDataBase->GetStructureStore() : nullptr;
    // Without an item there is nothing to write to; SaveToSysItem stores the target and control in
    // full when the item is made.
    if (store == nullptr || mItem == 0 || mDataBase->IsReadOnly()) return;
    store->SetIntValue(mItem, id, value);
    mDataBase->FlushStructureStore();
}

// --- stored form ------------------------------------------------------------------------------

uint32_t F_ObjectPTR::SaveToSysItem() {
    // Comes first because it yields the item that the following properties are attached to. The
    // database and its store must exist.
    const uint32_t item = RDL_Link::SaveToSysItem();
    KRN_StructureStore* store = mDataBase->GetStructureStore();
    store->SetIntValue(item, kPropBaseObjectID,
                       GetBaseObject() != nullptr ? GetBaseObject()->GetObjectID() : 0);
    store->SetIntValue(item, kPropLinkTarget,
                       mTargetObject != nullptr ? mTargetObject->GetObjectID() : 0);
    store->SetIntValue(item, kPropLinkDeletionControl, mDeletionControl);
    return item;
}

void F_ObjectPTR::LoadFromSysItem(KRN_StructureStore* store) {
    if (store == nullptr) throw xKRN_Exception(kErrAssertionNull);
    // The target is looked up by number in the database, so its table has to be known there by now
    // or it is reported as lost.
    const uint32_t target = ReadDecimal(*store, mItem, kPropLinkTarget);
    mDeletionControl = uint8_t(ReadDecimal(*store, mItem, kPropLinkDeletionControl));
    // A number that names no user table leaves the field without a target
    // (its values stay as they are); the database's Diagnose names it.
    RDL_BaseObject* object = target != 0 && mDataBase != nullptr
                                 ? mDataBase->GetBaseObjectByID(int32_t(target))
                                 : nullptr;
    if (object != nullptr && object->IsStructureStore()) object = nullptr;
    if (target != 0 && object == nullptr) ReportLostTarget(std::to_string(target));
    // SetTarget is not used here because it would clear the pointers of a field that already had a
    // target.
    LeaveTarget();
    mTargetObject = object;
    SetTargetTable(OwnTableOf(object));
    JoinTarget();
}

void F_ObjectPTR::ReportLostTarget(const std::string& target) {
    if (mDataBase == nullptr) return;
    const std::string table = GetBaseObject() != nullptr ? GetBaseObject()->GetName().CStr() : "";
    // The caller supplies the quotes for a name and none for a number: table Orders, field
    // Customer and number 12 give: Field "Orders.Customer" points at table 12, and so on.
    mDataBase->AddDanglingName("Field \"" + table + "." + GetName().CStr() +
                               "\" points at table " + target +
                               ", which is no table; loaded with no target.");
}

void F_ObjectPTR::WriteToStream(KRN_EmbededFile& stream) {
    RDL_Link::WriteToStream(stream);
    // The order of these four values is the format: ReadFromStream picks up at the target's name,
    // after the own table's name has been consumed.
    stream.WriteString(GetBaseObject() != nullptr ? GetBaseObject()->GetName().CStr() : "");
    stream.WriteString(mTargetObject != nullptr ? mTargetObject->GetName().CStr() : "");
    KRN_WriteStreamU16(stream, mDeletionControl);
    KRN_WriteStreamU16(stream, 0);  // the target is never owned here
}

void F_ObjectPTR::ReadFromStream(KRN_EmbededFile& stream) {
    KRN_String target;
    KRN_ReadStreamString(stream, target);
    mDeletionControl = uint8_t(KRN_ReadStreamU16(stream) & 0xFF);
    // The value is unused but must be read, or whatever follows in the stream would be read two
    // bytes too early.
    KRN_ReadStreamU16(stream);  // owns-target: a table of the database is never owned by a field
    // The stream identifies the target by name, where the stored item uses its number. An empty
    // name means no target and is not reported.
    RDL_BaseObject* object = mDataBase != nullptr && !target.IsEmpty()
                                 ? mDataBase->GetBaseObject(target.CStr())
                                 : nullptr;
    if (object != nullptr && object->IsStructureStore()) object = nullptr;
    if (!target.IsEmpty() && object == nullptr)
        ReportLostTarget(std::string("\"") + target.CStr() + "\"");
    LeaveTarget();
    mTargetObject = object;
    SetTargetTable(OwnTableOf(object));
    JoinTarget();
}

// Starts with neither target nor owner; SetBaseObject and one of the loading methods or SetTarget
// supply them later. The caller receives a new object.
KRN_BaseField* RDL_MakeObjectPtrField(const char* name) {
    return new F_ObjectPTR(name, nullptr, kRDL_DeletionClear);
}
