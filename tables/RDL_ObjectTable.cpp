// RDL_ObjectTable: the chain's system fields, the add over the chain with its
// undo, the moves that carry the parents along, and the copy for a child.
#include "tables/RDL_ObjectTable.h"

#include <memory>
#include <string>

#include "fields/BF_BLOB.h"
#include "fields/BF_STRING.h"
#include "fields/BF_TablePTR.h"
#include "fields/F_ID.h"
#include "fields/KRN_FieldFactory.h"
#include "kernel/KRN_BitSet.h"
#include "kernel/KRN_BitSetFile.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_File.h"
#include "kernel/KRN_StructureStore.h"
#include "kernel/KRN_Utilities.h"
#include "tables/RDL_BaseObject.h"
#include "tables/RDL_DataBase.h"

namespace {

// The records an add put into the parent tables, taken back unless the add
// completes: each parent was left on its new record, up to the root.
class ParentAddUndo {
public:
    explicit ParentAddUndo(RDL_ObjectTable* parent) : mParent(parent) {}
    ~ParentAddUndo() {
        if (mParent == nullptr) return;
        for (RDL_ObjectTable* t = mParent; t != nullptr; t = t->GetParent()) {
            // The add's own error is the one the caller needs.
            try {
                t->DeleteRecord(true);
            } catch (const xKRN_Exception&) {
            }
        }
    }
    ParentAddUndo(const ParentAddUndo&) = delete;
    ParentAddUndo& operator=(const ParentAddUndo&) = delete;
    void Done() { mParent = nullptr; }

private:
    RDL_ObjectTable* mParent;
};

// The NULL bits of a column that kept its NULLs as references of 0, in
// the NULL-bitmap file the Nullable field now has. A file an earlier life
// of the flag left holds bits of no meaning: every other record is clear.
void WriteNullBits(KRN_BaseField* field, const KRN_BitSet& nulls) {
    KRN_BitSetFile* file = field->GetDescriptor()->mNullFile;
    if (file == nullptr || field->GetTable() == nullptr) return;
    file->Create();
    file->Open();
    KRN_FileCloser closer(file);
    file->SetBitCount(0);
    file->SetBitCount(field->GetTable()->GetPhysicalCount());
    nulls.ForEachMember([&](uint32_t r) { file->SetBit(r, true); });
    file->Flush();
    closer.Close();
}

}  // namespace

KRN_EmbededFileID RDL_ObjectTable::FileIdFor(const RDL_BaseObject* owner, uint64_t fileId) {
    if (fileId != 0 || owner == nullptr) return KRN_EmbededFileID(fileId);
    const int32_t number = owner->GetObjectID();
    const int16_t kind = owner->IsStructureStore() ? kKindDescriptionRecordFile
                         : number < 0              ? kKindTempRecordFile
                                                   : kKindRecordFile;
    return KRN_EmbededFileID(static_cast<uint32_t>(number), kind, 0);
}

RDL_ObjectTable::RDL_ObjectTable(RDL_BaseObject* owner, uint64_t fileId, KRN_DataBase* dataBase)
    : KRN_IndexedTable(owner != nullptr ? owner->GetDataBase() : dataBase,
                       FileIdFor(owner, fileId)),
      mOwner(owner) {
    if (owner == nullptr) return;
    KRN_Array<RDL_ObjectTable*>& chain = owner->mChain;
    mParent = chain.GetCount() != 0 ? chain.Get(chain.GetCount()) : nullptr;
    chain.Add(this);
    mRoot = chain.GetCount() == 1;
}

bool RDL_ObjectTable::IsOwnTable() const {
    return mOwner != nullptr && mOwner->GetOwnTable() == this;
}

void RDL_ObjectTable::AttachField(KRN_BaseField* field) {
    try {
        field->SetTable(this, true, false);
    } catch (...) {
        // A listed field is deleted with the table: deleting it here too
        // would leave the list naming freed memory.
        if (FindField(field) == 0) delete field;
        throw;
    }
}

void RDL_ObjectTable::AttachSystemField(KRN_BaseField* field) {
    ++mSystemFieldCount;
    field->SetBaseObject(mOwner);
    AttachField(field);
}

void RDL_ObjectTable::AddSystemFields() {
    if (mRecIDField == nullptr && mOwner != nullptr && IsOwnTable()) {
        auto* f = new F_ID(kRDL_RecIDName);
        mRecIDField = f;
        try {
            AttachSystemField(f);
        } catch (...) {
            mRecIDField = nullptr;
            throw;
        }
    }
    if (mTablePtrField == nullptr && !mRoot && mParent != nullptr) {
        auto* f = new BF_TablePTR(kRDL_TablePtrName, mParent, kFieldUnique);
        mTablePtrField = f;
        try {
            AttachSystemField(f);
        } catch (...) {
            mTablePtrField = nullptr;
            throw;
        }
    }
}

uint32_t RDL_ObjectTable::AddRecord(bool check) {
    if (mParent == nullptr || mTablePtrField == nullptr) return KRN_IndexedTable::AddRecord(check);
    mParent->AddRecord(check);
    // From here on the parents hold records of an entity this table has not
    // got yet: a failure below (a duplicate, a key or file error) takes
    // them back, so no half entity stays behind.
    ParentAddUndo undo(mParent);
    mTablePtrField->SetValue(*mParent);
    if (check) CheckUniqueForAdd(mTablePtrField);
    const uint32_t recID = KRN_IndexedTable::AddRecord(check);
    undo.Done();
    return recID;
}

uint32_t RDL_ObjectTable::GetParentRecID() const {
    return mTablePtrField != nullptr ? mTablePtrField->GetValue() : 0;
}

void RDL_ObjectTable::SyncParents() {
    if (mParent == nullptr) return;
    // GoToRecord of a parent moves its own parents when it succeeds; a
    // parent that finds no record leaves them to this loop.
    if (!mParent->GoToRecord(mRecID != 0 ? GetParentRecID() : 0)) mParent->SyncParents();
}

bool RDL_ObjectTable::Moved(bool moved) {
    if (moved) SyncParents();
    return moved;
}

bool RDL_ObjectTable::FirstRecord() {
    return Moved(KRN_IndexedTable::FirstRecord());
}

bool RDL_ObjectTable::LastRecord() {
    return Moved(KRN_IndexedTable::LastRecord());
}

bool RDL_ObjectTable::NextRecord(bool tolerant) {
    return Moved(KRN_IndexedTable::NextRecord(tolerant));
}

bool RDL_ObjectTable::PrevRecord() {
    return Moved(KRN_IndexedTable::PrevRecord());
}

bool RDL_ObjectTable::GoToRecord(uint32_t recID) {
    return Moved(KRN_IndexedTable::GoToRecord(recID));
}

void RDL_ObjectTable::CheckNewFieldName(const KRN_BaseField* field) const {
    const char* name = field->GetName().CStr();
    if (const std::string fault = KRN_NameFault(name, kKRN_MaxNameLength); !fault.empty())
        throw xKRN_Exception(kErrCannotCreateField, ("field name refused: " + fault).c_str());
    // The owner finds fields by name without regard to case, RecID
    // included: a second field of one name would never be found.
    if (mOwner->GetFieldByName(name) != nullptr)
        throw xKRN_Exception(kErrFieldNameNotUnique,
                             (std::string("a field is already named ") + name).c_str());
}

uint16_t RDL_ObjectTable::AddField(KRN_BaseField* field) {
    // A new user field of the own table; a stored one is taken as it was
    // saved, and the copies of a chain carry their column's name.
    if (field != nullptr && !mAdoptingStoredField && GetFieldCount() >= mSystemFieldCount &&
        IsOwnTable()) {
        CheckNewFieldName(field);
        // Only a create makes the files of a field that joins an open table
        // and describes it: attached alone it would have neither.
        if (mOpened && !mCreatingField && !mOwner->IsTemporary())
            throw xKRN_Exception(kErrCannotCreateField,
                                 "a field joins an open table through CreateField");
    }
    const uint16_t position = KRN_IndexedTable::AddField(field);
    if (mOwner != nullptr && GetFieldCount() > mSystemFieldCount)
        mOwner->InsertField(this, field, uint16_t(position - 1));
    return position;
}

void RDL_ObjectTable::CheckUniqueAll() {
    const uint16_t count = GetFieldCount();
    for (uint32_t i = mSystemFieldCount + 1u; i <= count; ++i) CheckUniqueForAdd(mFields.Get(i));
}

RDL_ObjectTable* RDL_ObjectTable::Clone(RDL_BaseObject* newOwner) {
    auto copy = std::make_unique<RDL_ObjectTable>(newOwner, GetFileId().GetValue(), mDataBase);
    RDL_ObjectTable* t = copy.get();
    if (newOwner != nullptr) {
        t->mRoot = mRoot;
        // The chain holds the copy now and deletes it with the object.
        copy.release();
        if (t->mRoot) t->mParent = nullptr;
    }
    // A copy for an owner gets RecID only as that owner's own table, when
    // it opens (AddSystemFields). RecID stands first: without it every
    // field keeps its number, and so its files, by counting it.
    const bool copiesRecID = mRecIDField != nullptr && newOwner == nullptr;
    t->SetLeadingFieldsLacked(
        uint16_t(GetLeadingFieldsLacked() + (mRecIDField != nullptr && !copiesRecID ? 1 : 0)));
    if (copiesRecID) {
        t->mRecIDField = new F_ID(kRDL_RecIDName);
        t->AttachSystemField(t->mRecIDField);
    }
    if (mTablePtrField != nullptr && (newOwner == nullptr || !t->mRoot)) {
        // The column's one descriptor, so both objects keep one index and
        // one data file for it; the copy points at its own parent.
        // (The factory makes no field of type 0, so the copy is made here.)
        auto ptr = std::make_unique<BF_TablePTR>(nullptr, nullptr);
        ptr->InitFrom(mTablePtrField, nullptr);
        BF_TablePTR* p = ptr.get();
        p->SetTargetTable(newOwner != nullptr ? t->mParent : mTablePtrField->GetTargetTable());
        t->mTablePtrField = p;
        ptr.release();
        t->AttachSystemField(p);
    }
    const uint16_t count = GetFieldCount();
    for (uint32_t i = mSystemFieldCount + 1u; i <= count; ++i) {
        KRN_BaseField* f = KRN_CloneField(mFields.Get(i), t);
        if (f == nullptr) throw xKRN_Exception(kErrAssertionNull);
        // The source's owner came with the copy; the copy's table decides.
        f->SetBaseObject(newOwner);
    }
    return newOwner != nullptr ? t : copy.release();
}

KRN_BaseField* RDL_ObjectTable::ChangeFieldType(KRN_BaseField* field, KRN_FieldType type,
                                                uint32_t parameter, uint32_t chainCopies) {
    const uint16_t position = field != nullptr ? GetFieldPosition(field) : 0;
    if (position == 0 || field->GetDescriptor() == nullptr) throw xKRN_Exception(kErrAssertionNull);
    if (position <= mSystemFieldCount)
        throw xKRN_Exception(kErrAssertionFail, "RDL_ObjectTable::ChangeFieldType: a system field");
    if (field->GetType() == type) return field;
    KRN_FieldDescriptor* shared = field->GetDescriptor();
    // A copy nobody replaces would keep an object of the old class over the
    // new files.
    if (shared->mRefCount > 1 + chainCopies)
        RDL_RaiseNotBuilt("RDL_ObjectTable::ChangeFieldType of a column a cursor holds copies of");
    const bool blob = KRN_IsBLOBFamilyType(type);

    // The field that receives the values, with a descriptor of its own.
    std::unique_ptr<KRN_BaseField> values(KRN_CreateField(field->GetName().CStr(), type));
    if (!values) throw xKRN_Exception(kErrAssertionNull);
    if (auto* s = dynamic_cast<BF_STRING*>(values.get()))
        s->SetMaxLength(parameter != 0 ? uint16_t(parameter) : kRDL_DefaultStringLength, false);
    if (auto* b = dynamic_cast<BF_BLOB*>(values.get()))
        b->SetSegmentSize(parameter != 0 ? parameter : kRDL_DefaultSegmentSize, false);
    // The BLOB family keeps no NULL bits; any other class keeps them when
    // the column is Nullable. A column of the BLOB family keeps its NULLs
    // as references of 0 and never carries the flag: a class that can keep
    // them becomes Nullable, or every NULL would turn into an empty value.
    const bool nullsFromReferences = !blob && KRN_IsBLOBFamilyType(field->GetType());
    KRN_FieldFlags nullable = KRN_FieldFlags(shared->mFlags & kFieldNullable);
    if (nullsFromReferences) nullable = kFieldNullable;
    if (blob) nullable = 0;
    values->GetDescriptor()->mFlags |= nullable;
    // Read before the copy deletes the references.
    std::unique_ptr<KRN_BitSet> nulls;
    if (nullsFromReferences && (shared->mFlags & kFieldStorage) != 0 &&
        shared->mDataFile != nullptr)
        nulls.reset(field->FindNulls());
    // The field that takes the old one's place: the new class over the
    // column's descriptor. Made before the copy, which deletes the old
    // data file: nothing that can fail but the opening is left after it.
    std::unique_ptr<KRN_BaseField> made(KRN_CreateField(nullptr, type));
    if (!made) throw xKRN_Exception(kErrAssertionNull);
    made->InitFrom(field, nullptr);
    made->CopyProperties(*values);
    // A class's own copy of properties may leave the segment out (Text
    // copies its language only): the description saves what the new store
    // is made with.
    if (auto* b = dynamic_cast<BF_BLOB*>(made.get()))
        b->SetSegmentSize(dynamic_cast<BF_BLOB&>(*values).GetSegmentSize(), false);

    // A failure here leaves the old field, its files and its index as they
    // were; both new objects go.
    values->CopyValues(field, true);

    KRN_FieldDescriptor* own = values->GetDescriptor();
    shared->mType = type;
    // A Text column keeps its index (built again in the text's form).
    shared->mFlags &= ~KRN_RefusedFlags(type);
    shared->mFlags |= nullable;
    if (shared->mDataFile == nullptr) std::swap(shared->mDataFile, own->mDataFile);
    if (shared->mSecondFile == nullptr) std::swap(shared->mSecondFile, own->mSecondFile);
    values.reset();

    KRN_BaseField* replacement = made.release();
    // The copy names itself its origin: the old field is going.
    replacement->InitFrom(replacement, nullptr);
    mFields.Set(position, replacement);
    if (mOwner != nullptr) mOwner->ReplaceField(field, replacement);
    replacement->SetBaseObject(field->GetBaseObject());
    delete field;
    replacement->SetTable(this, false, false);
    replacement->CreateStorage(FindField(replacement));
    if (nulls) WriteNullBits(replacement, *nulls);
    if (mOpened) replacement->OpenFiles();
    replacement->LoadIndex();
    if (mRecID != 0 && IsLive(mRecID)) replacement->ReadValue(mRecID, nullptr);
    // The description names the new class, with the properties it keeps,
    // in the column's item: the next open makes the new class over the new
    // files. A column never described has no item to rewrite.
    if (KRN_StructureStore* store = mDataBase ? mDataBase->GetStructureStore() : nullptr;
        store != nullptr && replacement->GetDescriptor()->mDescriptionItem != 0) {
        replacement->SaveDescription();
        store->Flush();
    }
    return replacement;
}

KRN_BaseField* RDL_ObjectTable::ReplaceChainCopy(KRN_BaseField* copy, KRN_BaseField* source) {
    const uint16_t position = copy != nullptr ? GetFieldPosition(copy) : 0;
    if (position == 0 || source == nullptr) throw xKRN_Exception(kErrAssertionNull);
    std::unique_ptr<KRN_BaseField> made(KRN_CreateField(nullptr, source->GetType()));
    if (!made) throw xKRN_Exception(kErrAssertionNull);
    made->InitFrom(source, nullptr);
    KRN_BaseField* replacement = made.release();
    mFields.Set(position, replacement);
    if (mOwner != nullptr) mOwner->ReplaceField(copy, replacement);
    delete copy;
    replacement->SetTable(this, false, false);
    if (mRecID != 0 && IsLive(mRecID)) replacement->ReadValue(mRecID, nullptr);
    return replacement;
}
