// RDL_RdbRelation and RDL_RdbRelationMult: joins by equal key values read
// through the far key field's index.
#include "tables/RDL_RdbRelation.h"

#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "fields/BF_Binary.h"
#include "fields/KRN_BaseField.h"
#include "kernel/KRN_ArraySet.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_String.h"
#include "pages/KRN_SecondaryIndex.h"
#include "tables/RDL_BaseObject.h"
#include "tables/RDL_DataBase.h"

namespace {

// A field's current value, NULL, changed and record as they were, put back
// when the scope ends.
class ValueKeeper {
public:
    // Copies the whole value buffer, all GetDataSize() bytes, together with the flags and the
    // record number, so the field can then be read into or assigned to freely while the keeper is
    // alive.
    explicit ValueKeeper(KRN_BaseField* field)
        : mField(field),
          mBytes(field->GetValuePtr(), field->GetValuePtr() + field->GetDataSize()),
          mNull(field->GetNullFlag()),
          mChanged(field->IsChanged()),
          mRecID(field->GetRecID()) {}
    // Runs on every way out of the scope, early returns and exceptions included. The bytes go back
    // by a raw copy, which touches none of the field's flags, so NULL, changed and record number
    // are each set separately.
    ~ValueKeeper() {
        std::memcpy(mField->GetValuePtr(), mBytes.data(), mBytes.size());
        mField->SetNullFlag(mNull);
        mField->SetChanged(mChanged);
        mField->SetRecID(mRecID);
    }
    // A copy would restore the same field a second time, at the end of its own scope, over
    // whatever value had been set since.
    ValueKeeper(const ValueKeeper&) = delete;
    ValueKeeper& operator=(const ValueKeeper&) = delete;

private:
    KRN_BaseField* mField;
    std::vector<uint8_t> mBytes;
    bool mNull;
    bool mChanged;
    uint32_t mRecID;
};

bool IsTextOrBinary(KRN_FieldType type) {
    return type == kFieldTypeString || type == kFieldTypeVarChar || type == kFieldTypeFixedBinary ||
           type == kFieldTypeVarBinary;
}

// The length of the current value's text form (hex for binary values).
uint32_t TextLength(KRN_BaseField* field) {
    // The largest limit is passed so that the text is not cut short; a cut text would measure
    // shorter than the key and could pass the length test in Fits. The unique_ptr frees the
    // string, and a null result counts as length 0.
    std::unique_ptr<KRN_String> text(field->GetString(std::numeric_limits<uint32_t>::max()));
    return text ? text->GetLength() : 0;
}

// A binary field's current bytes; false for a field of another class.
bool BinaryValue(KRN_BaseField* field, std::vector<uint8_t>& out) {
    if (auto* fixed = dynamic_cast<BF_FixedBinary*>(field)) {
        // The copy takes GetValueLength() bytes, the length of this value, not the width of the
        // field. It also stays valid when the field's buffer is later overwritten.
        out.assign(fixed->GetBytes(), fixed->GetBytes() + fixed->GetValueLength());
        return true;
    }
    if (auto* var = dynamic_cast<BF_VarBinary*>(field)) {
        out.assign(var->GetBytes(), var->GetBytes() + var->GetValueLength());
        return true;
    }
    return false;
}

// Sets a binary field's value; false for a field of another class.
bool SetBinaryValue(KRN_BaseField* field, const std::vector<uint8_t>& bytes) {
    if (auto* fixed = dynamic_cast<BF_FixedBinary*>(field)) {
        fixed->SetValue(bytes.data(), uint32_t(bytes.size()));
        return true;
    }
    if (auto* var = dynamic_cast<BF_VarBinary*>(field)) {
        var->SetValue(bytes.data(), uint32_t(bytes.size()));
        return true;
    }
    return false;
}

// Whether the to-field holds the from-field's current value whole.
bool Fits(KRN_BaseField* from, KRN_BaseField* to) {
    std::vector<uint8_t> bytes;
    // Binary keys are measured in bytes: a 5-byte key against a to-field of 4 data bytes fails, so
    // RDL_FindByKey reports no partner instead of searching for a shortened key.
    if (BinaryValue(from, bytes)) return bytes.size() <= to->GetDataSize();
    // With no text or binary field on either side there is no length to compare, so the conversion
    // is left to Assign.
    if (!IsTextOrBinary(from->GetType()) && !IsTextOrBinary(to->GetType())) return true;
    const int32_t limit = to->GetMaxTextLength();
    // A negative limit is taken as no limit. Otherwise the text form is measured, also for a
    // number: 12345 has 5 characters and does not fit where the limit is 4.
    if (limit < 0) return true;
    return TextLength(from) <= uint32_t(limit);
}

// The to-field's records holding the current value of the from-field.
KRN_ArraySet* Partners(KRN_BaseField* from, KRN_BaseField* to) {
    // The to-field's buffer serves as the search argument, and later as scratch space for the NULL
    // test. When from and to are the same field, this keeper ends before the one in RDL_FindByKey,
    // so the original value is the last one put back.
    ValueKeeper keepTo(to);
    std::vector<uint8_t> bytes;
    // Binary values keep their length beside the bytes: they are moved as
    // bytes, never through a text form.
    if (!BinaryValue(from, bytes) || !SetBinaryValue(to, bytes)) to->Assign(from);
    std::unique_ptr<KRN_ArraySet> found(to->FindValueArray(nullptr));
    // A field that cannot hold NULL needs no second look, and a null search result is passed on as
    // null. The caller owns the returned set.
    if (!found || (to->GetFlags() & kFieldNullable) == 0) return found.release();
    // A search without an index may read a NULL record's stored bytes.
    auto* out = new KRN_ArraySet(found->GetCount());
    // Positions count from 1. Each read replaces the searched value in the to-field, which is
    // harmless because the search has already finished. From records 3, 7 and 9 with a NULL in 7,
    // the result is 3, 9 in the same order.
    for (uint32_t i = 1; i <= found->GetCount(); ++i) {
        const uint32_t r = found->Get(i);
        to->ReadValue(r, nullptr);
        if (!to->IsNull()) out->Append(r);
    }
    return out;
}

// A Unique key can match at most one record, so its side is the one side; otherwise several
// records may share the value.
uint16_t RelTypeOf(const KRN_BaseField* key) {
    return (key->GetFlags() & kFieldUnique) != 0 ? kRDL_OneSide : kRDL_ManySide;
}

// The key fields' tables, the from-side first.
void Orient(KRN_BaseField*& from, KRN_BaseField*& to, const RDL_BaseObject* table,
            const RDL_BaseObject* firstTable) {
    // For a table joined with itself both sides are the same table, so the fields are not swapped
    // and the search goes from the first field to the second.
    if (table != firstTable) std::swap(from, to);
}

// Only the to-field needs an index, since the from-field is read by record number. The index is
// loaded if its descriptor has none yet.
void PrepareField(KRN_BaseField* from, KRN_BaseField* to, std::vector<KRN_SecondaryIndex*>& open) {
    KRN_FieldDescriptor* d = from->GetDescriptor();
    if (d != nullptr && d->mDataFile != nullptr) d->mDataFile->SetReadWindow(0, 0);
    to->SetFlags(kFieldIndexed, true);
    KRN_FieldDescriptor* t = to->GetDescriptor();
    if (t == nullptr) return;
    if ((to->GetFlags() & kFieldIndexed) != 0 && t->mIndex == nullptr) to->LoadIndex();
    if (t->mIndex != nullptr) {
        // One list entry is kept per Open, so an index shared by two pairs is entered twice and
        // also closed twice.
        t->mIndex->Open();
        open.push_back(t->mIndex);
    }
}

// Takes the fields of both sides, because the caller no longer knows which side was the from-side.
// Clearing the list makes a second call close nothing.
void FinishFields(std::vector<KRN_SecondaryIndex*>& open, const std::vector<KRN_BaseField*>& keys) {
    for (KRN_BaseField* f : keys) {
        KRN_FieldDescriptor* d = f->GetDescriptor();
        if (d != nullptr && d->mDataFile != nullptr) d->mDataFile->SetReadWindow(0, 0);
    }
    // Exactly the opens Prepare made are given back.
    for (KRN_SecondaryIndex* index : open)
        if (index->IsOpen()) index->Close();
    open.clear();
}

}  // namespace

// The caller owns the result. Null means that no search result exists, as for a NULL or oversized
// key; the FindLinked methods turn it into an empty set.
KRN_ArraySet* RDL_FindByKey(KRN_BaseField* from, uint32_t recID, KRN_BaseField* to) {
    if (recID == 0 || from == nullptr || to == nullptr) return nullptr;
    // Must come before the value is read or calculated, because both overwrite the from-field's
    // buffer.
    ValueKeeper keepFrom(from);
    if (from->IsMethod())
        from->CalcValue(recID, from->GetValuePtr());
    else
        from->ReadValue(recID, nullptr);
    // NULL is no key: it links nothing, from either side.
    if (from->IsNull()) return nullptr;
    if (!Fits(from, to)) return nullptr;
    return Partners(from, to);
}

// --- RDL_RdbRelation -----------------------------------------------------------------

RDL_RdbRelation::RDL_RdbRelation(KRN_BaseField* a, KRN_BaseField* b, bool unregistered)
    : RDL_Relation(unregistered) {
    if (a == nullptr || b == nullptr) throw xKRN_Exception(kErrAssertionNull);
    // AppendBranch is called directly because AddBranch would put the branch on the RecID field
    // instead of the key field. The order matters: Orient compares the asked table with the first
    // branch's table.
    mFirst = AppendBranch(a->GetBaseObject(), a, RelTypeOf(a), kRDL_DeletionClear, unregistered);
    mSecond = AppendBranch(b->GetBaseObject(), b, RelTypeOf(b), kRDL_DeletionClear, unregistered);
}

void RDL_RdbRelation::Open() {}

uint8_t RDL_RdbRelation::GetLinkType() const {
    return kRDL_LinkKeyFields;
}

bool RDL_RdbRelation::AddPair(uint32_t, uint32_t) {
    return true;
}

void RDL_RdbRelation::RemovePair(uint32_t, uint32_t) {}

// There are no stored pairs to lose, so the inherited RefusesDrop does not refuse and Drop passes
// its check.
bool RDL_RdbRelation::IsEmpty() {
    return true;
}

void RDL_RdbRelation::AddBranch(RDL_BaseObject* table, uint16_t relType, uint8_t deletionControl,
                                bool doNotRegister) {
    // The constructor has already appended both branches, so a call on a finished relation throws
    // here before anything is added.
    if (mBranches.GetCount() >= 2)
        throw xKRN_Exception(kErrAssertionFail, "a key-field relation has two branches");
    RDL_Relation::AddBranch(table, relType, deletionControl, doNotRegister);
    (mFirst == nullptr ? mFirst : mSecond) = mBranches.Get(mBranches.GetCount());
}

// The given table is the from-side. Each call needs a later Finish to release the opened index.
void RDL_RdbRelation::Prepare(RDL_BaseObject* table, RDL_BaseObject*) {
    KRN_BaseField* from = mFirst->mField;
    KRN_BaseField* to = mSecond->mField;
    Orient(from, to, table, mFirst->mTable);
    PrepareField(from, to, mOpenIndexes);
}

void RDL_RdbRelation::Finish() {
    FinishFields(mOpenIndexes, {mFirst->mField, mSecond->mField});
}

KRN_Set* RDL_RdbRelation::FindLinked(RDL_BaseObject* table, uint32_t recID) {
    if (recID == 0) return nullptr;
    KRN_BaseField* from = mFirst->mField;
    KRN_BaseField* to = mSecond->mField;
    Orient(from, to, table, mFirst->mTable);
    KRN_ArraySet* found = RDL_FindByKey(from, recID, to);
    // No match gives an empty set that the caller owns, which keeps it apart from the null
    // returned for record 0.
    return found != nullptr ? found : new KRN_ArraySet();
}

KRN_Set* RDL_RdbRelation::FindLinkedAll(RDL_BaseObject*, RDL_BaseObject*) {
    return nullptr;
}

// --- RDL_RdbRelationMult ---------------------------------------------------------------

RDL_RdbRelationMult::RDL_RdbRelationMult(bool unregistered)
    : RDL_Relation(unregistered), mKeys(kRDL_ListCapacity, false) {}

void RDL_RdbRelationMult::Open() {}

uint8_t RDL_RdbRelationMult::GetLinkType() const {
    return kRDL_LinkKeyFields;
}

bool RDL_RdbRelationMult::AddPair(uint32_t, uint32_t) {
    return true;
}

void RDL_RdbRelationMult::RemovePair(uint32_t, uint32_t) {}

bool RDL_RdbRelationMult::IsEmpty() {
    return true;
}

void RDL_RdbRelationMult::AddKeyPair(KRN_BaseField* first, KRN_BaseField* second) {
    // Both fields are checked before either is added, so a refused call cannot leave half a pair
    // and shift the odd and even positions of later ones.
    if (first == nullptr || second == nullptr) throw xKRN_Exception(kErrAssertionNull);
    mKeys.Add(first);
    mKeys.Add(second);
}

void RDL_RdbRelationMult::Prepare(RDL_BaseObject* table, RDL_BaseObject*) {
    if (mKeys.GetCount() < 2) return;
    // The first pair decides the direction for all pairs, so every pair must have been added with
    // its fields in the same table order.
    const RDL_BaseObject* firstTable = mKeys.Get(1)->GetBaseObject();
    // Steps through positions 1 and 2, then 3 and 4, and so on; the bound keeps k + 1 inside the
    // list.
    for (uint32_t k = 1; k + 1 <= mKeys.GetCount(); k += 2) {
        KRN_BaseField* from = mKeys.Get(k);
        KRN_BaseField* to = mKeys.Get(k + 1);
        Orient(from, to, table, firstTable);
        PrepareField(from, to, mOpenIndexes);
    }
}

void RDL_RdbRelationMult::Finish() {
    std::vector<KRN_BaseField*> keys;
    for (uint32_t k = 1; k <= mKeys.GetCount(); ++k) keys.push_back(mKeys.Get(k));
    FinishFields(mOpenIndexes, keys);
}

KRN_Set* RDL_RdbRelationMult::FindLinked(RDL_BaseObject* table, uint32_t recID) {
    if (recID == 0 || mKeys.GetCount() < 2) return nullptr;
    const RDL_BaseObject* firstTable = mKeys.Get(1)->GetBaseObject();
    std::unique_ptr<KRN_ArraySet> result;
    // Each pair narrows the result: if the first finds records 2, 5, 9 and the second 5, 9, 11,
    // then 5 and 9 remain.
    for (uint32_t k = 1; k + 1 <= mKeys.GetCount(); k += 2) {
        KRN_BaseField* from = mKeys.Get(k);
        KRN_BaseField* to = mKeys.Get(k + 1);
        Orient(from, to, table, firstTable);
        std::unique_ptr<KRN_ArraySet> found(RDL_FindByKey(from, recID, to));
        // One pair without a key match rules out every record, so the remaining pairs are not
        // read.
        if (!found) return new KRN_ArraySet();
        if (!result) {
            result = std::move(found);
        } else {
            result->Sort();
            found->Sort();
            // The intersection is built from the old result before reset frees that result.
            result.reset(result->MakeIntersection(found.get()));
        }
        if (!result || result->GetCount() == 0) return new KRN_ArraySet();
    }
    // Not null here: at least one pair has been handled, and empty results have already returned.
    return result.release();
}

KRN_Set* RDL_RdbRelationMult::FindLinkedAll(RDL_BaseObject*, RDL_BaseObject*) {
    return nullptr;
}
