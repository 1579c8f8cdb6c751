// ZKT_ObjectPtr: the object-pointer field's link memberships and its link
// slots over F_ObjectPTR (see ZKT_ObjectPtr.h).
#include "api/ZKT_ObjectPtr.h"

#include "api/ZKT_BaseObject.h"
#include "api/ZKT_DataBase.h"
#include "fields/KRN_FieldType.h"
#include "tables/F_ObjectPTR.h"
#include "tables/RDL_BaseObject.h"

namespace {

void Leave(ZKT_BaseObject* table, ZKT_Link* link) {
    ZKT_LeaveLinks(table->GetLinks(), link);
}

// Null both for a null table and for one that has no stored table yet, so callers need a single
// test.
RDL_BaseObject* EngineTable(const ZKT_BaseObject* table) {
    return table != nullptr ? table->GetEngineBaseObject() : nullptr;
}

constexpr uint16_t kOwnBranch = 1;

}  // namespace

// ZKT_Field is a virtual base, so the initializer here builds it when this is the most-derived
// class, and the one inside ZKT_ULong is skipped. That is how the type becomes ObjectPtr and not
// ULong.
ZKT_ObjectPtr::ZKT_ObjectPtr(const char* name, ZKT_BaseObject* target, uint8_t deletionControl)
    : ZKT_Field(name, kFieldTypeObjectPtr, kFieldIndexed),
      ZKT_ULong(name, kFieldIndexed),
      mTarget(target),
      mDeletionControl(deletionControl) {
    if (GetOwner() != nullptr) {
        mListedOwner = GetOwner();
        mListedOwner->GetLinks().push_back(this);
    }
    JoinTargetArray(target);
}

// Goes by the recorded tables. One that ForgetBaseObject has cleared is null here, so a destroyed
// table is not touched.
ZKT_ObjectPtr::~ZKT_ObjectPtr() {
    if (mListedOwner != nullptr) Leave(mListedOwner, this);
    mListedOwner = nullptr;
    LeaveTargetArray();
    mTarget = nullptr;
}

void ZKT_ObjectPtr::JoinTargetArray(ZKT_BaseObject* table) {
    // A pointer from table A into A was already pushed by the constructor, so this returns with
    // mListedTarget still null. A later LeaveTargetArray then leaves the owner's entry in place.
    // mListedOwner is tested too because GetOwner() may have changed while the old array still
    // lists the link.
    if (table == nullptr || table == GetOwner() || table == mListedOwner) return;
    mListedTarget = table;
    table->GetLinks().push_back(this);
}

void ZKT_ObjectPtr::LeaveTargetArray() {
    // Uses mListedTarget, not mTarget, since SetTargetDirect can set a target whose array never
    // listed this link.
    if (mListedTarget != nullptr) Leave(mListedTarget, this);
    mListedTarget = nullptr;
}

void ZKT_ObjectPtr::ForgetBaseObject(const ZKT_BaseObject* table) {
    if (table == nullptr) return;
    // Separate tests, because in a self-pointer the same table is both owner and target.
    if (table == mListedOwner) mListedOwner = nullptr;
    if (table == mListedTarget) mListedTarget = nullptr;
    if (table == mTarget) mTarget = nullptr;
}

F_ObjectPTR* ZKT_ObjectPtr::GetEnginePointer() const {
    // Gives null for an unbound field and for an engine field of another class alike.
    return dynamic_cast<F_ObjectPTR*>(mEngineField);
}

void ZKT_ObjectPtr::ConvertFromRDB(ZKT_Field* primaryKey, ZKT_Field* foreignKey) {
    F_ObjectPTR* engine = GetEnginePointer();
    if (engine == nullptr || primaryKey == nullptr || foreignKey == nullptr) return;
    engine->ConvertFromRDB(primaryKey->GetEngineField(), foreignKey->GetEngineField());
}

uint8_t ZKT_ObjectPtr::GetLinkType() const {
    return kRDL_LinkObjectPtr;
}

const char* ZKT_ObjectPtr::GetName() const {
    // The qualified call bypasses virtual dispatch; a plain GetName() would call this override
    // again without end.
    return ZKT_Field::GetName();
}

bool ZKT_ObjectPtr::MayDeleteRecord(ZKT_BaseObject* table) {
    F_ObjectPTR* engine = GetEnginePointer();
    if (engine == nullptr) return false;
    if (table == GetOwner()) return true;
    if (mDeletionControl != kRDL_DeletionRefuse) return true;
    // A target with no stored table has no engine records to ask about, so deletion is allowed.
    RDL_BaseObject* stored = EngineTable(table);
    return stored == nullptr || engine->CanDeleteRecord(stored);
}

uint16_t ZKT_ObjectPtr::GetBranchCount() const {
    return 2;
}

ZKT_BaseObject* ZKT_ObjectPtr::GetBranchBaseObject(uint16_t branch) const {
    return branch == kOwnBranch ? GetOwner() : mTarget;
}

void ZKT_ObjectPtr::GetBranch(uint16_t branch, uint16_t& count, uint8_t& deletionControl) const {
    if (branch == kOwnBranch) {
        // In a Unique field at most one record points at a given target record, so the own side
        // counts as one; otherwise many may share it.
        count = TestFlag(kFieldUnique) ? kRDL_OneSide : kRDL_ManySide;
        deletionControl = kRDL_DeletionClear;
        return;
    }
    count = kRDL_OneSide;
    deletionControl = mDeletionControl;
}

void ZKT_ObjectPtr::SetBranch(uint16_t branch, uint16_t count, uint8_t) {
    if (branch != kOwnBranch) return;
    if (count == kRDL_OneSide)
        SetFlag(kFieldUnique);
    else
        ClearFlag(kFieldUnique);
}

const char* ZKT_ObjectPtr::GetNameBetween(ZKT_BaseObject*, ZKT_BaseObject*) const {
    return mEngineField != nullptr ? mEngineField->GetName().CStr() : nullptr;
}

bool ZKT_ObjectPtr::LinkRecords(const uint32_t pair[2]) {
    F_ObjectPTR* engine = GetEnginePointer();
    return engine != nullptr && engine->AddPair(pair[0], pair[1]);
}

void ZKT_ObjectPtr::UnlinkRecords(const uint32_t pair[2]) {
    if (F_ObjectPTR* engine = GetEnginePointer()) engine->RemovePair(pair[0], pair[1]);
}

void ZKT_ObjectPtr::ApplyParameters() {
    F_ObjectPTR* engine = GetEnginePointer();
    if (engine != nullptr) {
        // A target declared after this table gets its stored table later
        // (CompleteTarget, once every declared table is made).
        if (RDL_BaseObject* target = EngineTable(mTarget)) engine->SetTarget(target, false);
        engine->SetDeletionControl(mDeletionControl, false);
    }
    // Also runs unbound, storing null so that no earlier engine field stays as the link.
    mEngineLink = engine;
}

void ZKT_ObjectPtr::CompleteTarget() {
    F_ObjectPTR* engine = GetEnginePointer();
    if (engine == nullptr) return;
    mEngineLink = engine;
    RDL_BaseObject* target = EngineTable(mTarget);
    // The comparison avoids a needless save when ApplyParameters has already set the target, and a
    // null public target leaves the engine's own as it is.
    if (target != nullptr && engine->GetTarget() != target) engine->SetTarget(target, true);
}

void ZKT_CompleteLinkTarget(ZKT_Link* link) {
    if (auto* pointer = dynamic_cast<ZKT_ObjectPtr*>(link)) pointer->CompleteTarget();
}

void ZKT_ObjectPtr::SetTarget(ZKT_BaseObject* target, bool save) {
    // The engine first: when it cannot clear the old values, nothing moves.
    if (F_ObjectPTR* engine = GetEnginePointer()) engine->SetTarget(EngineTable(target), save);
    // Leaving comes before joining: moving from B to the owner leaves B and joins nothing, and
    // setting B again still ends with one entry.
    LeaveTargetArray();
    mTarget = target;
    JoinTargetArray(target);
}

void ZKT_ObjectPtr::SetDeletionControl(uint8_t kind, bool save) {
    // If the engine call throws, the public control keeps its old value.
    if (F_ObjectPTR* engine = GetEnginePointer()) engine->SetDeletionControl(kind, save);
    mDeletionControl = kind;
}
