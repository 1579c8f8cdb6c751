// RDL_Link: registration, the defaults of the virtual interface, the "Link"
// item and stream entry, the makers used at load, and the deletion queue.
#include "tables/RDL_Link.h"

#include <cstdlib>
#include <deque>
#include <memory>

#include "fields/KRN_FieldDescription.h"
#include "kernel/KRN_ArraySet.h"
#include "kernel/KRN_BitSet.h"
#include "kernel/KRN_EmbededFile.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_StructureStore.h"
#include "tables/RDL_BaseObject.h"
#include "tables/RDL_BinRelation.h"
#include "tables/RDL_DataBase.h"

// --- the deletion closure and queue -------------------------------------------

bool RDL_DeletionClosure::Add(RDL_BaseObject* table, uint32_t recID) {
    // The set's insert reports whether the pair is new. A duplicate returns false and leaves
    // mOrder alone, so mOrder holds each record once, in the order of first adding, and a caller
    // following links in a circle can stop there.
    if (!mSeen.insert({table, recID}).second) return false;
    mOrder.emplace_back(table, recID);
    return true;
}

bool RDL_DeletionClosure::Contains(RDL_BaseObject* table, uint32_t recID) const {
    return mSeen.count({table, recID}) != 0;
}

namespace {

struct QueueState {
    uint32_t mDepth = 0;
    bool mDraining = false;
    std::deque<RDL_RecordRef> mPending;
};

QueueState& Queue() {
    // Each thread has its own depth, flag and pending records, so no lock is needed and one thread
    // never pops what another pushed.
    thread_local QueueState state;
    return state;
}

}  // namespace

bool RDL_DeletionQueue::Enter() {
    // True only for the outermost entry: the first call takes the depth from 0 to 1 and returns
    // true, a nested one takes it from 1 to 2 and returns false. Each Enter needs its Leave, or
    // later entries on the thread would all look nested.
    return Queue().mDepth++ == 0;
}

void RDL_DeletionQueue::Leave() {
    // The depth is unsigned, so a Leave at 0 must not count down: it would wrap to a huge depth.
    if (Queue().mDepth != 0) --Queue().mDepth;
}

void RDL_DeletionQueue::Push(RDL_BaseObject* table, uint32_t recID) {
    // Duplicates are kept here, unlike in RDL_DeletionClosure: a record pushed twice is popped
    // twice.
    Queue().mPending.emplace_back(table, recID);
}

bool RDL_DeletionQueue::Pop(RDL_RecordRef& out) {
    auto& pending = Queue().mPending;
    // First in, first out. On an empty queue out is left untouched, so the result must be tested
    // before out is used.
    if (pending.empty()) return false;
    out = pending.front();
    pending.pop_front();
    return true;
}

void RDL_DeletionQueue::Clear() {
    // Drops the pending records only; the depth and the draining flag stay as they are.
    Queue().mPending.clear();
}

void RDL_DeletionQueue::SetDraining(bool draining) {
    Queue().mDraining = draining;
}

bool RDL_DeletionQueue::IsDraining() {
    return Queue().mDraining;
}

// --- construction -----------------------------------------------------------------

RDL_Link::RDL_Link(bool unregistered)
    : mDataBase(RDL_CurrentDataBase), mUnregistered(unregistered) {
    // The database is the one current at construction, so RDL_CurrentDataBase must be set before a
    // link that should be registered is made.
    if (!mUnregistered && mDataBase != nullptr) mDataBase->JoinLinks(this);
}

RDL_Link::~RDL_Link() {
    // Leaves the database remembered in mDataBase, which need not be the current one by now. The
    // test mirrors the constructor's, so a link that never joined does not leave.
    if (!mUnregistered && mDataBase != nullptr) mDataBase->LeaveLinks(this);
}

// --- defaults ------------------------------------------------------------------------

void RDL_Link::Open() {}

void RDL_Link::ConvertFromRDB(KRN_BaseField*, KRN_BaseField*) {}

void RDL_Link::Prepare(RDL_BaseObject*, RDL_BaseObject*) {}

void RDL_Link::Finish() {}

uint32_t RDL_Link::FindLinkedRecord(RDL_BaseObject*, uint32_t) {
    return 0;
}

KRN_Set* RDL_Link::FindLinked(RDL_BaseObject*, uint32_t) {
    // An empty set rather than null, so the result can be walked without a test. It is new on each
    // call and the caller's to delete, as are those of the two methods below.
    return new KRN_ArraySet();
}

KRN_Set* RDL_Link::FindLinkedSet(RDL_BaseObject*, KRN_Set*) {
    return new KRN_ArraySet();
}

KRN_Set* RDL_Link::FindLinkedAll(RDL_BaseObject*, RDL_BaseObject*) {
    return new KRN_BitSet(0);
}

void RDL_Link::LoadFromSysItem(KRN_StructureStore*) {}

void RDL_Link::ReadFromStream(KRN_EmbededFile&) {}

void RDL_Link::OnRecordDeleted(RDL_BaseObject*, uint32_t, uint8_t) {}

void RDL_Link::OnAllRecordsDeleted(RDL_BaseObject*, uint8_t) {}

void RDL_Link::CollectCascade(RDL_BaseObject*, uint32_t, RDL_DeletionClosure&) {}

bool RDL_Link::RefusesClosure(const RDL_DeletionClosure&) {
    // By default a link has no objection; one that protects its records overrides this to stop the
    // deletion of a closure.
    return false;
}

bool RDL_Link::RefusesDrop(const RDL_BaseObject*) {
    return false;
}

void RDL_Link::OnTableDropped(RDL_BaseObject*) {}

void RDL_Link::OnTableDestroyed(const RDL_BaseObject*) {}

bool RDL_Link::IsOwnedByDataBase() const {
    return true;
}

// --- branches ------------------------------------------------------------------------

uint16_t RDL_Link::FindBranch(const RDL_BaseObject* table, uint16_t first) const {
    const uint16_t count = GetBranchCount();
    // Branches are numbered from 1, which leaves 0 free to mean not found. A first of 0 is taken
    // as 1, and a first beyond the count skips the loop and returns 0.
    for (uint16_t i = first == 0 ? 1 : first; i <= count; ++i)
        if (GetBranchTable(i) == table) return i;
    return 0;
}

bool RDL_Link::Connects(const RDL_BaseObject* a, const RDL_BaseObject* b) const {
    const uint16_t at = FindBranch(a, 1);
    if (at == 0) return false;
    // A table is connected to itself only if it stands on two branches. With T on branches 1 and
    // 2, at is 1 and the search from 2 finds the second; with T on branch 1 alone it finds
    // nothing.
    if (a == b) return FindBranch(b, uint16_t(at + 1)) != 0;
    return FindBranch(b, 1) != 0;
}

bool RDL_Link::HasManySide() const {
    for (uint16_t i = 1; i <= GetBranchCount(); ++i) {
        uint16_t type = 0;
        uint8_t control = 0;
        GetBranch(i, type, control);
        // Every type other than kRDL_OneSide counts as a many side, and the first one found
        // settles the answer.
        if (type != kRDL_OneSide) return true;
    }
    return false;
}

void RDL_Link::NotifyDelete(RDL_BaseObject* table, uint32_t recID) {
    if (recID == 0) return;
    // Only the first branch of the table is looked up. A link with the same table on both sides is
    // told once, with that branch's control, and must deal with its other side itself.
    const uint16_t branch = FindBranch(table, 1);
    if (branch == 0) return;
    uint16_t type = 0;
    uint8_t control = 0;
    GetBranch(branch, type, control);
    OnRecordDeleted(table, recID, control);
}

void RDL_Link::NotifyDeleteAll(RDL_BaseObject* table) {
    const uint16_t branch = FindBranch(table, 1);
    if (branch == 0) return;
    uint16_t type = 0;
    uint8_t control = 0;
    GetBranch(branch, type, control);
    // One call stands for the whole table; no record numbers are passed on, unlike in
    // NotifyDelete.
    OnAllRecordsDeleted(table, control);
}

// --- the stored form ---------------------------------------------------------------

uint32_t RDL_Link::SaveToSysItem() {
    KRN_StructureStore* store = mDataBase != nullptr ? mDataBase->GetStructureStore() : nullptr;
    if (store == nullptr) throw xKRN_DatabaseIsNotOpened();
    // The item is made on the first save only and hangs under the Database item. Later saves find
    // mItem set and overwrite the same properties, so no second item appears.
    if (mItem == 0) mItem = store->AddItem(mDataBase->GetDataBaseItem(), kItemKindLink);
    store->SetIntValue(mItem, kPropLinkType, GetLinkType());
    store->SetValue(mItem, kPropLinkName, GetName().CStr());
    return mItem;
}

void RDL_Link::RemoveSysItem() {
    KRN_StructureStore* store = mDataBase != nullptr ? mDataBase->GetStructureStore() : nullptr;
    if (store == nullptr || mItem == 0) return;
    store->RemoveItem(mItem);
    // Forgetting the number makes a later SaveToSysItem add a fresh item instead of writing to the
    // removed one.
    mItem = 0;
}

void RDL_Link::WriteToStream(KRN_EmbededFile& stream) {
    // The type byte and then the name: RDL_LoadLinkFromStream reads them back in this order, so
    // the two must change together.
    KRN_WriteStreamU8(stream, GetLinkType());
    stream.WriteString(GetName().CStr());
}

// --- the makers ----------------------------------------------------------------------

RDL_Link* RDL_MakeLinkFromItem(KRN_StructureStore* store, uint32_t item, uint8_t linkType,
                               const char* name) {
    RDL_DataBase* db = RDL_CurrentDataBase;
    if (db == nullptr) throw xKRN_Exception(kErrAssertionNull);
    if (linkType == kRDL_LinkObjectPtr) {
        // A link of this type is not made here but looked up among those its table already has, so
        // that table must be loaded first. The result then belongs to the table's side, while a
        // binary relation is new and the caller's. An unknown table or name gives null.
        const KRN_String id = store->GetPropertyValue(item, kPropBaseObjectID);
        RDL_BaseObject* table = db->GetBaseObjectByID(int32_t(std::strtol(id.CStr(), nullptr, 10)));
        return table != nullptr ? table->FindLinkByName(name) : nullptr;
    }
    if (linkType == kRDL_LinkBinary) return new RDL_BinRelation(name, false);
    return nullptr;
}

RDL_Link* RDL_LoadLinkFromItem(KRN_StructureStore* store, uint32_t item) {
    const KRN_String type = store->GetPropertyValue(item, kPropLinkType);
    const KRN_String name = store->GetPropertyValue(item, kPropLinkName);
    const long code = std::strtol(type.CStr(), nullptr, 10);
    // Checked before the cast to uint8_t, which would turn 256 into 0 and 257 into 1 and so pass
    // for another type.
    if (code < 0 || code > 255) return nullptr;
    RDL_Link* link = RDL_MakeLinkFromItem(store, item, uint8_t(code), name.CStr());
    if (link == nullptr) return nullptr;
    // LoadFromSysItem is given only the store, so the link must know its item before the call.
    link->SetItem(item);
    // A made relation that fails to load leaves no half link behind; a
    // field's link belongs to its field.
    std::unique_ptr<RDL_Link> made(code == kRDL_LinkBinary ? link : nullptr);
    link->LoadFromSysItem(store);
    link->Open();
    // Reached only when both loading and opening succeeded. Until here an exception deletes a new
    // relation through the guard.
    made.release();
    return link;
}

RDL_Link* RDL_MakeLinkFromStream(KRN_EmbededFile& stream, uint8_t linkType, const char* name) {
    RDL_DataBase* db = RDL_CurrentDataBase;
    if (db == nullptr) throw xKRN_Exception(kErrAssertionNull);
    if (linkType == kRDL_LinkObjectPtr) {
        KRN_String tableName;
        // For this type the table's name follows the link's name in the stream. It must be read
        // even before the lookup can fail, and ReadFromStream goes on from behind it.
        KRN_ReadStreamString(stream, tableName);
        RDL_BaseObject* table = db->GetBaseObject(tableName.CStr());
        RDL_Link* link = table != nullptr ? table->FindLinkByName(name) : nullptr;
        // Here a link not found is an error, where RDL_MakeLinkFromItem returns null.
        if (link == nullptr) throw xKRN_Exception(kErrAssertionNull);
        return link;
    }
    if (linkType == kRDL_LinkBinary) return new RDL_BinRelation(name, false);
    // Nothing could read the rest of the entry: the stream is refused.
    throw xKRN_Exception(kErrAssertionNull);
}

RDL_Link* RDL_LoadLinkFromStream(KRN_EmbededFile& stream) {
    const uint8_t type = KRN_ReadStreamU8(stream);
    KRN_String name;
    KRN_ReadStreamString(stream, name);
    RDL_Link* link = RDL_MakeLinkFromStream(stream, type, name.CStr());
    std::unique_ptr<RDL_Link> made(type == kRDL_LinkBinary ? link : nullptr);
    // No null test is needed, as RDL_MakeLinkFromStream throws rather than return null.
    link->ReadFromStream(stream);
    link->Open();
    made.release();
    return link;
}
