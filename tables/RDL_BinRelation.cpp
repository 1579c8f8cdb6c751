// RDL_BinRelation: pairs stored twice, once per side, in two indexes over
// the sides' RecID fields; linking, unlinking, the searches and deletions.
#include "tables/RDL_BinRelation.h"

#include <memory>
#include <string>

#include "fields/KRN_BaseField.h"
#include "kernel/KRN_ArraySet.h"
#include "kernel/KRN_BitSet.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "pages/KRN_IndexKinds.h"
#include "pages/KRN_SecondaryIndex.h"
#include "tables/RDL_BaseObject.h"
#include "tables/RDL_DataBase.h"
#include "tables/RDL_ObjectTable.h"

namespace {

// Points a RecID field's value at a key for one index call, and back.
class KeyScope {
public:
    // The index takes its key from the field's value pointer, not from an argument, so a key
    // lookup or change has to run while one of these objects is alive. The key is copied into mKey
    // because the field goes on pointing at it until the destructor runs.
    KeyScope(KRN_BaseField* field, uint32_t key)
        : mField(field), mSaved(field->GetValuePtr()), mKey(key) {
        mField->SetValuePtr(reinterpret_cast<uint8_t*>(&mKey));
    }
    // Runs when an index call throws as well, so the field is never left pointing into a dead
    // stack object.
    ~KeyScope() { mField->SetValuePtr(mSaved); }
    // A copy would restore the pointer a second time, perhaps after another scope had set it.
    KeyScope(const KeyScope&) = delete;
    KeyScope& operator=(const KeyScope&) = delete;

private:
    KRN_BaseField* mField;
    uint8_t* mSaved;
    uint32_t mKey;
};

// Serves as the highest record number to try as a key in the loops below. Without an own table it
// is 0, and those loops do not run.
uint32_t PhysicalCount(const RDL_RelationBranch* side) {
    const RDL_ObjectTable* own = side->mTable->GetOwnTable();
    return own != nullptr ? own->GetPhysicalCount() : 0;
}

// Takes ownership of the set and frees it; a null set gives an empty list. The result is a copy,
// so callers may change the index while they walk it.
std::vector<uint32_t> MembersOf(KRN_Set* set) {
    std::unique_ptr<KRN_Set> owned(set);
    std::vector<uint32_t> out;
    if (!owned) return out;
    std::unique_ptr<KRN_SetIterator> it(owned->MakeIterator());
    for (bool more = it->First(); more; more = it->Next()) out.push_back(it->GetCurrent());
    return out;
}

// Clearing the pointer matters as much as deleting the file: MakeIndex hands back whatever object
// is still set, and Linked and HasKey call Open when there is none.
void DeleteIndex(RDL_RelationBranch* side) {
    if (side->mPairIndex == nullptr) return;
    side->mPairIndex->Close();
    if (side->mPairIndex->Exists()) side->mPairIndex->Delete();
    delete side->mPairIndex;
    side->mPairIndex = nullptr;
}

}  // namespace

RDL_BinRelation::RDL_BinRelation(const char* name, bool unregistered)
    : RDL_Relation(name, unregistered) {}

uint8_t RDL_BinRelation::GetLinkType() const {
    return kRDL_LinkBinary;
}

void RDL_BinRelation::AddBranch(RDL_BaseObject* table, uint16_t relType, uint8_t deletionControl,
                                bool doNotRegister) {
    // Checked before the base class is called, so a refused third branch leaves the list as it
    // was.
    if (mBranches.GetCount() >= 2)
        throw xKRN_Exception(kErrAssertionFail, "a binary relation has two branches");
    // Has to come before the next statement, which takes the last entry of the list, counted from
    // 1, as the new branch. The order of calls thus decides the sides: the first branch added
    // becomes mFirst, the next mSecond.
    RDL_Relation::AddBranch(table, relType, deletionControl, doNotRegister);
    (mFirst == nullptr ? mFirst : mSecond) = mBranches.Get(mBranches.GetCount());
}

// --- the indexes ------------------------------------------------------------------

KRN_SecondaryIndex* RDL_BinRelation::MakeIndex(RDL_RelationBranch* side, RDL_RelationBranch* other,
                                               uint16_t number) {
    // An existing object is returned with the uniqueness it was made with, even if the relation
    // type has changed since. ChangeRelationType therefore deletes the index before it calls here.
    if (side->mPairIndex != nullptr) return side->mPairIndex;
    if (side->mField == nullptr) throw xKRN_Exception(kErrAssertionNull);
    // The other side's type decides. With the first side as the one side, pairs (1, 5) and (1, 6)
    // are allowed: the second side's index holds keys 5 and 6 once each and can be unique, while
    // the first side's index holds key 1 twice and cannot.
    if (other->mRelType == kRDL_OneSide)
        side->mPairIndex = new KRN_SXUnique(number, side->mField);
    else
        side->mPairIndex = new KRN_SXNotUnique(number, side->mField);
    return side->mPairIndex;
}

void RDL_BinRelation::MakeIndexes() {
    if (mFirst == nullptr || mSecond == nullptr)
        throw xKRN_Exception(kErrAssertionFail, "a binary relation without its two branches");
    // The scan over the database's links is needed just until both index objects exist; later
    // calls skip it.
    if (mFirst->mPairIndex == nullptr || mSecond->mPairIndex == nullptr) RefuseSharedFiles();
    MakeIndex(mFirst, mSecond, kRelationFirstSideField);
    MakeIndex(mSecond, mFirst, kRelationSecondSideField);
}

void RDL_BinRelation::RefuseSharedFiles() const {
    // A side's index file is named by its table and side alone: a second
    // relation on the same table and side would write into the first's.
    if (mDataBase == nullptr) return;
    for (RDL_Link* link : mDataBase->GetLinks()) {
        const auto* other = dynamic_cast<const RDL_BinRelation*>(link);
        // A relation still without both branches has no tables to compare and is passed over.
        if (other == nullptr || other == this || other->mFirst == nullptr ||
            other->mSecond == nullptr)
            continue;
        // First is compared with first and second with second. The same table on opposite sides is
        // no clash, because the two sides use different field numbers.
        if (other->mFirst->mTable == mFirst->mTable || other->mSecond->mTable == mSecond->mTable)
            throw xKRN_Exception(kErrAssertionFail,
                                 "another binary relation keeps its pairs in the same index file");
    }
}

void RDL_BinRelation::Open() {
    MakeIndexes();
    // Both answers are taken before anything is created. Asked after Create, a missing file would
    // look present and would not be refilled.
    const bool first = mFirst->mPairIndex->Exists();
    const bool second = mSecond->mPairIndex->Exists();
    if (first && second) return;
    if (!first) mFirst->mPairIndex->Create();
    if (!second) mSecond->mPairIndex->Create();
    // Every pair is stored on both sides: a side whose file went is made
    // whole again from the other.
    if (first && !second) Refill(mSecond, mFirst);
    if (second && !first) Refill(mFirst, mSecond);
}

// The caller owns the returned set. Open may come back here through Refill, but by then
// MakeIndexes has set both index objects, so the call does not repeat itself.
KRN_ArraySet* RDL_BinRelation::Linked(RDL_RelationBranch* side, uint32_t key) {
    if (side->mPairIndex == nullptr) Open();
    return side->mPairIndex->FindRange(true, &key, &key, true);
}

bool RDL_BinRelation::HasKey(RDL_RelationBranch* side, uint32_t key) {
    if (side->mPairIndex == nullptr) Open();
    KeyScope scope(side->mField, key);
    uint32_t count = 0;
    return side->mPairIndex->FindKey(&count, nullptr) && count != 0;
}

// Needs the side's index object to exist already; unlike Linked and HasKey it does not open
// anything. It writes one side only, so the caller has to write the mirrored entry.
void RDL_BinRelation::Insert(RDL_RelationBranch* side, uint32_t key, uint32_t recID) {
    KeyScope scope(side->mField, key);
    side->mPairIndex->InsertKey(recID);
}

void RDL_BinRelation::Remove(RDL_RelationBranch* side, uint32_t key, uint32_t recID) {
    KeyScope scope(side->mField, key);
    side->mPairIndex->RemoveKey(recID);
}

// Turns each entry round: if source holds records 5 and 6 under key 1, target gets record 1 under
// key 5 and record 1 under key 6. Keys above the source table's physical count are not visited.
void RDL_BinRelation::Refill(RDL_RelationBranch* target, RDL_RelationBranch* source) {
    const uint32_t n = PhysicalCount(source);
    for (uint32_t k = 1; k <= n; ++k)
        for (const uint32_t partner : MembersOf(Linked(source, k))) Insert(target, partner, k);
}

// Returns a copy, which lets OnAllRecordsDeleted remove pairs while it walks the list.
std::vector<std::pair<uint32_t, uint32_t>> RDL_BinRelation::GetPairs() {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    if (mFirst == nullptr || mSecond == nullptr) return out;
    const uint32_t n = PhysicalCount(mFirst);
    for (uint32_t a = 1; a <= n; ++a)
        for (const uint32_t b : MembersOf(Linked(mFirst, a))) out.emplace_back(a, b);
    return out;
}

// --- pairs ----------------------------------------------------------------------------

bool RDL_BinRelation::IsNewPair(uint32_t first, uint32_t second) {
    // Both sides the one side: both unique indexes are asked, or the
    // second insertion would meet a key its index already holds.
    const bool firstIsOne = mFirst->mRelType == kRDL_OneSide;
    const bool secondIsOne = mSecond->mRelType == kRDL_OneSide;
    // With the first side as the one side, second may occur in a single pair, whatever its
    // partner. If (1, 5) is stored, (2, 5) is refused here as well as a repeated (1, 5).
    if (firstIsOne && HasKey(mSecond, second)) return false;
    if (secondIsOne && HasKey(mFirst, first)) return false;
    // A repeated pair cannot get this far, as its key would have been found in a unique index
    // above.
    if (firstIsOne || secondIsOne) return true;
    // With many on both sides only the exact pair counts. If either key is absent the pair cannot
    // be stored, and the set of partners need not be built.
    if (!HasKey(mFirst, first) || !HasKey(mSecond, second)) return true;
    const std::unique_ptr<KRN_ArraySet> linked(Linked(mFirst, first));
    return !linked || !linked->Contains(second);
}

// False covers a record number of 0, a pair already stored and a pair the one side forbids. The
// check comes before both insertions, so a refusal leaves neither index changed.
bool RDL_BinRelation::AddPair(uint32_t first, uint32_t second) {
    if (first == 0 || second == 0) return false;
    MakeIndexes();
    if (!IsNewPair(first, second)) return false;
    Insert(mFirst, first, second);
    Insert(mSecond, second, first);
    return true;
}

void RDL_BinRelation::RemovePair(uint32_t first, uint32_t second) {
    if (first == 0 || second == 0) return;
    MakeIndexes();
    // The index refuses to remove a key it does not hold: asked first.
    const std::unique_ptr<KRN_ArraySet> linked(Linked(mFirst, first));
    // The two sides are checked apart, so an entry found in one index alone is still removed.
    if (linked && linked->Contains(second)) Remove(mFirst, first, second);
    const std::unique_ptr<KRN_ArraySet> back(Linked(mSecond, second));
    if (back && back->Contains(first)) Remove(mSecond, second, first);
}

// --- searches ---------------------------------------------------------------------------

uint32_t RDL_BinRelation::FindLinkedRecord(RDL_BaseObject* table, uint32_t recID) {
    if (recID == 0 || mFirst == nullptr || mSecond == nullptr) return 0;
    // A table linked with itself is taken as the first side here too.
    RDL_RelationBranch* side = mFirst->mTable == table ? mFirst : mSecond;
    if (side->mTable != table) return 0;
    MakeIndexes();
    KeyScope scope(side->mField, recID);
    uint32_t count = 0;
    uint32_t lowest = 0;
    return side->mPairIndex->FindKey(&count, &lowest) ? lowest : 0;
}

KRN_Set* RDL_BinRelation::FindLinked(RDL_BaseObject* table, uint32_t recID) {
    // Null for an incomplete relation as well, whereas a table outside the relation gets an empty
    // set; callers have to handle both.
    if (recID == 0 || mFirst == nullptr || mSecond == nullptr) return nullptr;
    if (mFirst->mTable == table) return Linked(mFirst, recID);
    if (mSecond->mTable == table) return Linked(mSecond, recID);
    return new KRN_ArraySet();
}

KRN_Set* RDL_BinRelation::FindLinkedAll(RDL_BaseObject* table, RDL_BaseObject* other) {
    if (mFirst == nullptr || mSecond == nullptr) return new KRN_BitSet(0);
    RDL_RelationBranch* side = mFirst->mTable == table ? mFirst : mSecond;
    if (side->mTable != table) return new KRN_BitSet(0);
    MakeIndexes();
    // The result holds record numbers of the other side, so its size comes from the table passed
    // as other, which should be the one opposite to table.
    const uint32_t bits = other != nullptr && other->GetOwnTable() != nullptr
                              ? other->GetOwnTable()->GetPhysicalCount()
                              : 0;
    if (bits == 0) return new KRN_BitSet(0);
    // Null bounds leave the range open at both ends, so the whole index is read.
    return side->mPairIndex->FindRangeBits(true, nullptr, nullptr, true, bits);
}

// --- deletions ---------------------------------------------------------------------------

std::vector<uint32_t> RDL_BinRelation::Unlink(RDL_RelationBranch* side, uint32_t recID) {
    // Copied first, because RemovePair changes the index these numbers come from.
    const std::vector<uint32_t> partners = MembersOf(Linked(side, recID));
    for (const uint32_t p : partners) {
        // RemovePair expects the first side's record first, so the arguments swap with the side.
        if (side == mFirst)
            RemovePair(recID, p);
        else
            RemovePair(p, recID);
    }
    return partners;
}

void RDL_BinRelation::OnRecordDeleted(RDL_BaseObject* table, uint32_t recID, uint8_t) {
    if (recID == 0 || mFirst == nullptr || mSecond == nullptr) return;
    MakeIndexes();
    // Both sides of a relation of a table with itself, each by its own
    // branch's control.
    for (RDL_RelationBranch* side : {mFirst, mSecond}) {
        if (side->mTable != table) continue;
        RDL_RelationBranch* other = side == mFirst ? mSecond : mFirst;
        // The pairs go before any partner is queued, so a partner's own deletion finds no link
        // back to this record. In a self relation with pairs (7, 8) and (9, 7), deleting 7 removes
        // the first pair in one pass and the second in the next.
        const std::vector<uint32_t> partners = Unlink(side, recID);
        if (side->mDeletionControl == kRDL_DeletionClear) continue;
        // A record linked with itself is already being deleted and is not queued again.
        for (const uint32_t p : partners)
            if (!(other->mTable == table && p == recID)) RDL_DeletionQueue::Push(other->mTable, p);
    }
}

void RDL_BinRelation::OnAllRecordsDeleted(RDL_BaseObject* table, uint8_t) {
    if (mFirst == nullptr || mSecond == nullptr) return;
    MakeIndexes();
    // GetPairs counts up to the first table's physical count, so pairs are found only while that
    // count still covers their records.
    for (const auto& [a, b] : GetPairs()) {
        const bool firstGoes = mFirst->mTable == table;
        const bool secondGoes = mSecond->mTable == table;
        if (!firstGoes && !secondGoes) return;
        RemovePair(a, b);
        // Partners are queued only when their own table is not the one being emptied. A partner
        // shared by several pairs is pushed once for each.
        if (firstGoes && !secondGoes && mFirst->mDeletionControl != kRDL_DeletionClear)
            RDL_DeletionQueue::Push(mSecond->mTable, b);
        if (secondGoes && !firstGoes && mSecond->mDeletionControl != kRDL_DeletionClear)
            RDL_DeletionQueue::Push(mFirst->mTable, a);
    }
}

// Follows the same branches and controls as OnRecordDeleted but changes nothing: pairs stay stored
// and partners go into the closure instead of the queue.
void RDL_BinRelation::CollectCascade(RDL_BaseObject* table, uint32_t recID,
                                     RDL_DeletionClosure& closure) {
    if (recID == 0 || mFirst == nullptr || mSecond == nullptr) return;
    for (RDL_RelationBranch* side : {mFirst, mSecond}) {
        if (side->mTable != table || side->mDeletionControl == kRDL_DeletionClear) continue;
        RDL_RelationBranch* other = side == mFirst ? mSecond : mFirst;
        for (const uint32_t p : MembersOf(Linked(side, recID))) closure.Add(other->mTable, p);
    }
}

// --- storage and types ---------------------------------------------------------------------

bool RDL_BinRelation::IsEmpty() {
    if (mFirst == nullptr || mSecond == nullptr) return true;
    MakeIndexes();
    KRN_SecondaryIndex* index = mFirst->mPairIndex;
    if (!index->Exists()) return true;
    // The key count, not the file's length: a relation whose pairs were
    // all removed is empty though its pages stay.
    index->Open();
    KRN_FileCloser closer(index);
    // Read while the file is open and kept in a variable, since the file is closed before the
    // return.
    const bool empty = index->GetKeyCount() == 0;
    closer.Close();
    return empty;
}

void RDL_BinRelation::DropStorage() {
    // Either branch may still be null if the relation was never completed.
    for (RDL_RelationBranch* side : {mFirst, mSecond})
        if (side != nullptr) DeleteIndex(side);
    RDL_Relation::DropStorage();
}

void RDL_BinRelation::ChangeRelationType(RDL_RelationBranch* branch, uint16_t relType) {
    // Only a move to or from the one side affects an index; other types differ in nothing the
    // indexes depend on.
    const bool uniquenessChanges = (branch->mRelType == kRDL_OneSide) != (relType == kRDL_OneSide);
    if (!uniquenessChanges || mFirst == nullptr || mSecond == nullptr) {
        // Both many: nothing changes, not even the stored type.
        if (branch->mRelType != kRDL_OneSide && relType != kRDL_OneSide) return;
        branch->mRelType = relType;
        return;
    }
    MakeIndexes();
    // The branch's type governs the uniqueness of the opposite index, so that is the one made
    // again.
    RDL_RelationBranch* other = branch == mFirst ? mSecond : mFirst;
    if (relType == kRDL_OneSide) {
        // Each record of the other side may then link one record of this
        // side only.
        const uint32_t n = PhysicalCount(other);
        for (uint32_t k = 1; k <= n; ++k) {
            const std::unique_ptr<KRN_ArraySet> linked(Linked(other, k));
            // Runs before anything is altered. If the first side is to become the one side and (1,
            // 5) and (2, 5) are stored, key 5 has two partners and the change is refused.
            if (linked && linked->GetCount() > 1)
                throw xKRN_Exception(kErrAssertionFail,
                                     "the stored pairs do not allow the one side");
        }
    }
    // From here until Refill ends, the pairs are held by the branch's own index alone, which must
    // stay untouched.
    DeleteIndex(other);
    // Set before MakeIndex, which reads this type to choose between a unique and a non-unique
    // index.
    branch->mRelType = relType;
    MakeIndex(other, branch, other == mFirst ? kRelationFirstSideField : kRelationSecondSideField);
    other->mPairIndex->Create();
    Refill(other, branch);
}
