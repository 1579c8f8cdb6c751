// RDL_Relation: branches, their stored forms, and dropping a relation.
#include "tables/RDL_Relation.h"

#include <cstdlib>
#include <memory>
#include <vector>

#include "fields/F_ID.h"
#include "fields/KRN_FieldDescription.h"
#include "kernel/KRN_EmbededFile.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_Set.h"
#include "kernel/KRN_StructureStore.h"
#include "pages/KRN_SecondaryIndex.h"
#include "tables/RDL_BaseObject.h"
#include "tables/RDL_DataBase.h"
#include "tables/RDL_ObjectTable.h"

namespace {

// Text that does not start with a number gives 0, so an empty property reads as type or control 0.
uint32_t ReadDecimal(KRN_StructureStore& store, uint32_t item, int32_t id) {
    return uint32_t(std::strtoul(store.GetPropertyValue(item, id).CStr(), nullptr, 10));
}

// The branch items under a link item, ascending RecID order.
std::vector<uint32_t> BranchItems(KRN_StructureStore& store, uint32_t linkItem) {
    // The record numbers are copied out before the caller starts its work, so SaveToSysItem can
    // add and remove items without disturbing a running iterator. A null set or an empty one gives
    // an empty list.
    std::vector<uint32_t> out;
    std::unique_ptr<KRN_Set> items(store.FindItems(linkItem, kItemKindLinkBranch));
    if (!items) return out;
    std::unique_ptr<KRN_SetIterator> it(items->MakeIterator());
    for (bool more = it->First(); more; more = it->Next()) out.push_back(it->GetCurrent());
    return out;
}

}  // namespace

RDL_Relation::RDL_Relation(bool unregistered) : RDL_Relation(nullptr, unregistered) {}

RDL_Relation::RDL_Relation(const char* name, bool unregistered)
    : RDL_Link(unregistered), mBranches(kRDL_ListCapacity, false) {
    // Without a name mName stays empty, and GetName and GetBranchName return it so.
    if (name != nullptr) mName.Assign(name);
}

RDL_Relation::~RDL_Relation() {
    // The table's list is left only through the branch that joined it. For a relation of a table
    // with itself that is one branch of the two, so RemoveLink is called once. The tables and
    // fields themselves are not deleted.
    for (uint32_t i = 1; i <= mBranches.GetCount(); ++i) {
        RDL_RelationBranch* b = mBranches.Get(i);
        delete b->mPairIndex;
        if (b->mRegistered && b->mTable != nullptr) b->mTable->RemoveLink(this);
        delete b;
    }
}

KRN_String RDL_Relation::GetName() const {
    return mName;
}

bool RDL_Relation::CanDeleteRecord(RDL_BaseObject*) {
    return true;
}

uint16_t RDL_Relation::GetBranchCount() const {
    return uint16_t(mBranches.GetCount());
}

RDL_RelationBranch* RDL_Relation::GetRelationBranch(uint16_t index) const {
    return mBranches.Get(index);
}

RDL_BaseObject* RDL_Relation::GetBranchTable(uint16_t index) const {
    const RDL_RelationBranch* b = GetRelationBranch(index);
    // The index is 1-based, and one outside the range yields null here instead of being
    // dereferenced.
    return b != nullptr ? b->mTable : nullptr;
}

void RDL_Relation::SetBranch(uint16_t index, uint16_t relType, uint8_t deletionControl) {
    RDL_RelationBranch* b = GetRelationBranch(index);
    if (b == nullptr) return;
    // The type goes first: if an override of ChangeRelationType throws, the deletion control still
    // has its old value. An unchanged type skips the call and any work on storage that an override
    // does.
    if (b->mRelType != relType) ChangeRelationType(b, relType);
    b->mDeletionControl = deletionControl;
}

void RDL_Relation::GetBranch(uint16_t index, uint16_t& relType, uint8_t& deletionControl) const {
    const RDL_RelationBranch* b = GetRelationBranch(index);
    // Both outputs are set for an unknown index too, to 0, so the caller cannot tell that case
    // from a branch that really holds zeros.
    relType = b != nullptr ? b->mRelType : 0;
    deletionControl = b != nullptr ? b->mDeletionControl : 0;
}

KRN_String RDL_Relation::GetBranchName(uint16_t) const {
    return mName;
}

void RDL_Relation::ChangeRelationType(RDL_RelationBranch* branch, uint16_t relType) {
    branch->mRelType = relType;
}

// The relation keeps ownership through mBranches; the returned pointer is only for access and must
// not be deleted by the caller.
RDL_RelationBranch* RDL_Relation::AppendBranch(RDL_BaseObject* table, KRN_BaseField* field,
                                               uint16_t relType, uint8_t deletionControl,
                                               bool doNotRegister) {
    if (table == nullptr) throw xKRN_Exception(kErrAssertionNull);
    auto branch = std::make_unique<RDL_RelationBranch>();
    branch->mTable = table;
    branch->mField = field;
    branch->mRelType = relType;
    branch->mDeletionControl = deletionControl;
    mBranches.Add(branch.get());
    // A relation of a table with itself is in its list once.
    if (!doNotRegister) {
        bool listed = false;
        // The new branch is already the last entry, so the loop stops before it. For a table
        // joined with itself, the first branch finds nothing earlier and registers; the second
        // finds that one and stays unregistered.
        for (uint32_t i = 1; i < mBranches.GetCount(); ++i)
            if (mBranches.Get(i)->mTable == table && mBranches.Get(i)->mRegistered) listed = true;
        if (!listed) {
            table->AddLink(this);
            branch->mRegistered = true;
        }
    }
    return branch.release();
}

void RDL_Relation::AddBranch(RDL_BaseObject* table, uint16_t relType, uint8_t deletionControl,
                             bool doNotRegister) {
    if (table == nullptr) throw xKRN_Exception(kErrAssertionNull);
    // An object without a table of its own gets a branch with a null field.
    KRN_BaseField* id =
        table->GetOwnTable() != nullptr ? table->GetOwnTable()->GetRecIDField() : nullptr;
    AppendBranch(table, id, relType, deletionControl, doNotRegister);
}

void RDL_Relation::Drop() {
    // Checked before anything is removed, so a refused drop leaves storage and item as they were.
    if (!IsEmpty()) throw xRDL_RelationIsNotEmpty();
    DropStorage();
    // The item goes too: a relation that kept it would come back empty at
    // the next open.
    RemoveSysItem();
    // Flushed after the item is removed, so that the removal is part of what is written.
    if (mDataBase != nullptr) mDataBase->FlushStructureStore();
    // Nothing may touch the relation after this, neither here nor in a caller such as
    // OnTableDropped.
    delete this;
}

bool RDL_Relation::RefusesDrop(const RDL_BaseObject*) {
    return !IsEmpty();
}

// Drop still throws if pairs exist, so RefusesDrop should be asked first. When it succeeds, this
// object no longer exists on return.
void RDL_Relation::OnTableDropped(RDL_BaseObject*) {
    Drop();
}

void RDL_Relation::DropStorage() {
    DropStorageStep();
}

// Does nothing here, as this class has no storage of its own; a derived relation that stores pairs
// overrides it.
void RDL_Relation::DropStorageStep() {}

// --- the stored form -----------------------------------------------------------------

uint32_t RDL_Relation::SaveToSysItem() {
    // The link's own item must exist first, because the branch items are placed under it.
    const uint32_t item = RDL_Link::SaveToSysItem();
    KRN_StructureStore* store = mDataBase->GetStructureStore();
    // The items of an earlier save are reused in order; extras go, so a
    // second save never adds branches that the next load would refuse.
    const std::vector<uint32_t> existing = BranchItems(*store, item);
    // Branch i, counted from 1, takes existing[i - 1]. With one earlier item and two branches, the
    // first is updated and the second gets a new item.
    for (uint32_t i = 1; i <= mBranches.GetCount(); ++i) {
        const RDL_RelationBranch* b = mBranches.Get(i);
        const uint32_t branchItem =
            i <= existing.size() ? existing[i - 1] : store->AddItem(item, kItemKindLinkBranch);
        store->SetValue(branchItem, kPropBranchName, b->mTable->GetName().CStr());
        store->SetIntValue(branchItem, kPropBranchRelType, b->mRelType);
        store->SetIntValue(branchItem, kPropBranchDeletionControl, b->mDeletionControl);
    }
    // Starts at the first item without a branch: with three earlier items and two branches, only
    // existing[2] is removed.
    for (size_t i = mBranches.GetCount(); i < existing.size(); ++i) store->RemoveItem(existing[i]);
    return item;
}

// Needs mItem and mDataBase set, and the named tables already present in the database. Branches
// are added in item order, which restores their positions.
void RDL_Relation::LoadFromSysItem(KRN_StructureStore* store) {
    if (store == nullptr) throw xKRN_Exception(kErrAssertionNull);
    for (const uint32_t branchItem : BranchItems(*store, mItem)) {
        const KRN_String name = store->GetPropertyValue(branchItem, kPropBranchName);
        RDL_BaseObject* table = mDataBase->GetBaseObject(name.CStr());
        if (table == nullptr) throw xKRN_Exception(kErrAssertionNull);
        // AddBranch is virtual, so a derived class applies its own handling and limits. Passing
        // false puts the relation into the table's list of links.
        AddBranch(table, uint16_t(ReadDecimal(*store, branchItem, kPropBranchRelType)),
                  uint8_t(ReadDecimal(*store, branchItem, kPropBranchDeletionControl)), false);
    }
}

// Tables are written by name, not by number, and ReadFromStream looks them up by that name. The
// order of the writes must match the order of its reads.
void RDL_Relation::WriteToStream(KRN_EmbededFile& stream) {
    RDL_Link::WriteToStream(stream);
    KRN_WriteStreamU16(stream, uint16_t(mBranches.GetCount()));
    for (uint32_t i = 1; i <= mBranches.GetCount(); ++i) {
        const RDL_RelationBranch* b = mBranches.Get(i);
        stream.WriteString(b->mTable->GetName().CStr());
        KRN_WriteStreamU16(stream, b->mRelType);
        KRN_WriteStreamU16(stream, b->mDeletionControl);
    }
}

// Reading begins at the branch count, so the stream must already stand behind the link's part.
void RDL_Relation::ReadFromStream(KRN_EmbededFile& stream) {
    const uint16_t count = KRN_ReadStreamU16(stream);
    for (uint16_t i = 0; i < count; ++i) {
        KRN_String name;
        KRN_ReadStreamString(stream, name);
        const uint16_t type = KRN_ReadStreamU16(stream);
        // Only the low byte is kept: 0x0102 would give 2.
        const auto control = uint8_t(KRN_ReadStreamU16(stream) & 0xFF);
        RDL_BaseObject* table = mDataBase->GetBaseObject(name.CStr());
        // An unknown table stops the load; branches added before it stay in the relation.
        if (table == nullptr) throw xKRN_Exception(kErrAssertionNull);
        AddBranch(table, type, control, false);
    }
}
