// RDL_BaseObject: field management on a live table: creating, dropping and
// retyping a field of the own table, with every child's copy of it kept in
// step, the renumbering of the fields after it, and the calculated fields
// that read it compiled again.
//
// Relies on the own table for the positions and the type change's copy, on
// the fields for their files and descriptions, and on the structure store
// for the description items. Must never:
//  (1) leave an item without files, files without an item, or a copy in a
//      child without its field, after a create that failed: each step done
//      is undone before the error passes on;
//  (2) ignore a renumbering that failed: two fields would share one file;
//  (3) keep a compiled method over a field that was dropped or replaced.
#include <memory>
#include <string>
#include <vector>

#include "fields/BF_BLOB.h"
#include "fields/BF_STRING.h"
#include "fields/BF_TEXT.h"
#include "fields/KRN_BaseField.h"
#include "fields/KRN_FieldFactory.h"
#include "fields/KRN_FieldMethod.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_StructureStore.h"
#include "tables/F_ObjectPTR.h"
#include "tables/RDL_BaseObject.h"
#include "tables/RDL_DataBase.h"
#include "tables/RDL_ObjectTable.h"

namespace {

// Runs a clean-up step of an undo: the error that started the undo is the
// one the caller needs.
template <class Step>
void Quietly(Step step) {
    try {
        step();
    } catch (...) {
    }
}

}  // namespace

// A create in progress, undone step by step unless it completes: the field
// with the copies it got, the fields moved one number up, the item.
class RDL_BaseObject::FieldCreation {
public:
    FieldCreation(RDL_BaseObject& object, KRN_BaseField* field) : mObject(object), mField(field) {}
    ~FieldCreation() {
        if (mDone) {
            return;
        }
        if (mFilesMade) {
            Quietly([&] { mField->DropIndex(true); });
            Quietly([&] { mField->DeleteFiles(); });
            // The item with what the field wrote beside it (a pointer's
            // link item).
            Quietly([&] { mField->DeleteDescription(); });
        }
        if (mAttached) {
            // Deepest copies first, then the field itself.
            for (auto it = mCopies.rbegin(); it != mCopies.rend(); ++it)
                it->first->RemoveListedField(it->second);
            mObject.RemoveListedField(mField);
        } else {
            delete mField;
        }
        // The fields moved up go back to their numbers, lowest first: each
        // number below them is free again.
        RDL_ObjectTable* own = mObject.mOwnTable;
        for (KRN_BaseField* f : mMoved)
            Quietly([&] {
                const uint16_t n = own->FindField(f);
                f->RenumberFiles(uint16_t(n + 1), n);
            });
        if (mItem != 0) {
            KRN_StructureStore* store = mObject.mDataBase->GetStructureStore();
            Quietly([&] { store->RemoveItem(mItem); });
            Quietly([&] { store->Flush(); });
        }
    }
    FieldCreation(const FieldCreation&) = delete;
    FieldCreation& operator=(const FieldCreation&) = delete;

    void Done() { mDone = true; }

    RDL_BaseObject& mObject;
    KRN_BaseField* mField;
    uint32_t mItem = 0;
    std::vector<KRN_BaseField*> mMoved;  // in the order they moved: the last first
    bool mAttached = false;
    std::vector<std::pair<RDL_BaseObject*, KRN_BaseField*>> mCopies;
    bool mFilesMade = false;
    bool mDone = false;
};

void RDL_BaseObject::CollectDescendants(std::vector<RDL_BaseObject*>& out) const {
    for (uint32_t i = 1; i <= mChildren.GetCount(); ++i) {
        RDL_BaseObject* child = mChildren.Get(i);
        out.push_back(child);
        child->CollectDescendants(out);
    }
}

void RDL_BaseObject::CollectCopies(KRN_BaseField* field, uint16_t position,
                                   std::vector<RDL_BaseObject*>& descendants,
                                   std::vector<KRN_BaseField*>& copies) {
    CollectDescendants(descendants);
    for (RDL_BaseObject* d : descendants) {
        KRN_BaseField* copy = d->mFields.Get(position);
        if (copy == nullptr || copy->GetDescriptor() != field->GetDescriptor())
            throw xKRN_Exception(kErrAssertionFail, "a child lacks its copy of the field");
        copies.push_back(copy);
    }
    // The keys computed from the field's values go while it is still there
    // to be asked about.
    RefreshMethodFields(field);
    for (size_t i = 0; i < descendants.size(); ++i) descendants[i]->RefreshMethodFields(copies[i]);
}

void RDL_BaseObject::RemoveListedField(KRN_BaseField* field) {
    const uint32_t at = mFields.Find(field);
    if (at != 0) {
        mFields.RemoveAt(at, true);
        if (field->GetDescriptor() != nullptr && field->IsMethod() && mCalculatedCount != 0)
            --mCalculatedCount;
    }
    if (KRN_Table* table = field->GetTable()) table->RemoveField(field);
    delete field;
}

void RDL_BaseObject::AddCopies(KRN_BaseField* source, uint32_t chainPosition,
                               FieldCreation& creation) {
    for (uint32_t i = 1; i <= mChildren.GetCount(); ++i) {
        RDL_BaseObject* child = mChildren.Get(i);
        RDL_ObjectTable* table = child->mChain.Get(chainPosition);
        if (table == nullptr) throw xKRN_Exception(kErrAssertionNull);
        KRN_BaseField* copy = KRN_CloneField(source, table);
        if (copy == nullptr) throw xKRN_Exception(kErrAssertionNull);
        creation.mCopies.emplace_back(child, copy);
        // The source's owner came with the copy; the copy's table decides.
        copy->SetBaseObject(child);
        child->AddCopies(copy, chainPosition, creation);
    }
}

KRN_BaseField* RDL_BaseObject::CreateField(const char* name, KRN_FieldType type,
                                           uint32_t parameter1, const char* parameter2,
                                           const char* methodText) {
    std::unique_ptr<KRN_BaseField> made(NewFieldFor(name, type));
    if (!made) return nullptr;
    if (auto* s = dynamic_cast<BF_STRING*>(made.get())) {
        if ((parameter1 & 0xFFFF) != 0) s->SetMaxLength(uint16_t(parameter1 & 0xFFFF), false);
        if (parameter2 != nullptr && (type == kFieldTypeString || type == kFieldTypeVarChar))
            s->SetLanguageByName(parameter2, false);
    } else if (auto* b = dynamic_cast<BF_BLOB*>(made.get())) {
        if (auto* text = dynamic_cast<BF_TEXT*>(b); text != nullptr && parameter2 != nullptr)
            text->SetLanguageByName(parameter2, false);
        if (parameter1 != 0) b->SetSegmentSize(parameter1, false);
    }
    return AddNewField(made.release(), methodText);
}

KRN_BaseField* RDL_BaseObject::CreateObjectPtrField(const char* name, RDL_BaseObject* target,
                                                    uint8_t deletionControl) {
    std::unique_ptr<KRN_BaseField> made(NewFieldFor(name, kFieldTypeObjectPtr));
    auto* pointer = dynamic_cast<F_ObjectPTR*>(made.get());
    if (pointer == nullptr) return nullptr;
    pointer->SetTarget(target, false);
    pointer->SetDeletionControl(deletionControl, false);
    return AddNewField(made.release(), nullptr);
}

KRN_BaseField* RDL_BaseObject::NewFieldFor(const char* name, KRN_FieldType type) const {
    if (name == nullptr || mOwnTable == nullptr || IsReadOnly()) return nullptr;
    // No name twice in this object, nor in a child that would list both.
    if (GetFieldByName(name) != nullptr) return nullptr;
    std::vector<RDL_BaseObject*> descendants;
    CollectDescendants(descendants);
    for (const RDL_BaseObject* d : descendants)
        if (d->GetFieldByName(name) != nullptr) return nullptr;
    return KRN_CreateField(name, type);
}

KRN_BaseField* RDL_BaseObject::AddNewField(KRN_BaseField* field, const char* methodText) {
    FieldCreation creation(*this, field);
    if (methodText != nullptr) field->SetMethod(methodText, false, false);
    RDL_ObjectTable* own = mOwnTable;
    if (!IsTemporary()) {
        KRN_StructureStore* store = mDataBase != nullptr ? mDataBase->GetStructureStore() : nullptr;
        if (store == nullptr) throw xKRN_DatabaseIsNotOpened();
        // The field's item goes under the table's: a table never saved is
        // saved first.
        if (mSystemItem == 0 && SaveToSysItem() == 0) throw xKRN_Exception(kErrCantBeUpdated);
        creation.mItem = store->AddItem(mSystemItem, kItemKindField);
        if (creation.mItem == 0) throw xKRN_Exception(kErrCantBeUpdated);
        field->GetDescriptor()->mDescriptionItem = creation.mItem;
        // A reused item number puts the field before others: they move one
        // number up, the last first, so every new number is free.
        const uint16_t position = own->FieldPositionFor(field);
        for (uint16_t i = own->GetFieldCount(); i >= position && i >= 1; --i) {
            KRN_BaseField* f = own->GetField(i);
            // Listed first: a move that failed half-way is put back too.
            creation.mMoved.insert(creation.mMoved.begin(), f);
            const uint16_t n = own->FindField(f);
            f->RenumberFiles(n, uint16_t(n + 1));
        }
    }
    own->SetCreatingField(true);
    try {
        field->SetTable(own, true, false);
    } catch (...) {
        own->SetCreatingField(false);
        // Listed means attached: the undo takes it out of the lists.
        creation.mAttached = own->GetFieldPosition(field) != 0;
        throw;
    }
    own->SetCreatingField(false);
    creation.mAttached = true;
    // The moved fields' objects of files not made yet, under their numbers.
    for (KRN_BaseField* f : creation.mMoved) {
        f->CreateStorage(f->GetFieldNumber());
        f->LoadIndex();
    }
    AddCopies(field, mChain.Find(own), creation);
    creation.mFilesMade = true;
    field->Create();
    if (!IsTemporary()) mDataBase->FlushStructureStore();
    creation.Done();
    return field;
}

void RDL_BaseObject::DropField(KRN_BaseField* field) {
    const uint16_t q = GetFieldIndex(field);
    if (q == 0 || mOwnTable == nullptr) return;
    const uint16_t t = mOwnTable->GetFieldPosition(field);
    const uint32_t c = mChain.Find(mOwnTable);
    // A field of an ancestor's table is dropped there.
    if (t == 0 || c == 0) return;
    RefuseReadOnly();
    std::vector<RDL_BaseObject*> descendants;
    std::vector<KRN_BaseField*> copies;
    CollectCopies(field, q, descendants, copies);

    // DropIndex drops an index object that exists: one is made first, so an
    // index file no search opened yet goes too.
    field->LoadIndex();
    field->DropIndex(true);
    field->DeleteFiles();
    field->DeleteDescription();
    if (!IsTemporary() && mDataBase != nullptr) mDataBase->FlushStructureStore();
    for (size_t i = descendants.size(); i-- > 0;) descendants[i]->RemoveListedField(copies[i]);
    RemoveListedField(field);
    // The fields after it move one number down, the first first, so every
    // new number is free; a failure passes on.
    for (uint16_t i = t; i <= mOwnTable->GetFieldCount(); ++i) {
        KRN_BaseField* f = mOwnTable->GetField(i);
        const uint16_t n = mOwnTable->FindField(f);
        f->RenumberFiles(uint16_t(n + 1), n);
    }
    Flush();
    // A method may have named it, stored or calculated.
    CompileMethods();
    for (RDL_BaseObject* d : descendants) d->CompileMethods();
}

KRN_BaseField* RDL_BaseObject::ChangeFieldType(KRN_BaseField* field, KRN_FieldType type,
                                               uint32_t parameter) {
    if (field != nullptr &&
        (field->GetType() == kFieldTypeBLOB || field->GetType() == kFieldTypeObjectPtr))
        throw xKRN_Exception(kErrInternal);
    const uint16_t q = GetFieldIndex(field);
    if (q == 0 || mOwnTable == nullptr || mChain.Find(mOwnTable) == 0) return nullptr;
    if (mOwnTable->GetFieldPosition(field) == 0) {
        const RDL_BaseObject* owner = field->GetBaseObject();
        throw xKRN_Exception(kErrField, ("the field " + std::string(field->GetName().CStr()) +
                                         " belongs to an ancestor's table: change it there" +
                                         (owner ? std::string(" (") + owner->GetName().CStr() + ")"
                                                : std::string()))
                                            .c_str());
    }
    if (field->GetType() == type) return field;
    RefuseReadOnly();
    std::vector<RDL_BaseObject*> descendants;
    std::vector<KRN_BaseField*> copies;
    CollectCopies(field, q, descendants, copies);

    KRN_BaseField* replacement =
        mOwnTable->ChangeFieldType(field, type, parameter, uint32_t(copies.size()));
    // Each copy becomes one of the new class over the column's descriptor,
    // copied from the field one step up, as the chain copied it.
    for (size_t i = 0; i < descendants.size(); ++i) {
        RDL_BaseObject* d = descendants[i];
        KRN_BaseField* source = d->mParent == this ? replacement : nullptr;
        for (size_t k = 0; k < i && source == nullptr; ++k)
            if (descendants[k] == d->mParent) source = copies[k];
        auto* table = dynamic_cast<RDL_ObjectTable*>(copies[i]->GetTable());
        if (source == nullptr || table == nullptr) throw xKRN_Exception(kErrAssertionNull);
        copies[i] = table->ReplaceChainCopy(copies[i], source);
    }
    if (!IsTemporary() && mDataBase != nullptr) mDataBase->FlushStructureStore();
    CompileMethods();
    for (RDL_BaseObject* d : descendants) d->CompileMethods();
    return replacement;
}

void RDL_BaseObject::RefreshMethodFields(KRN_BaseField* field) {
    if (field != nullptr) KRN_RefreshMethodFields(*this, *field);
}

void RDL_BaseObject::CompileMethods() {
    if (mOwnTable == nullptr) return;
    // The own table's only: an inherited method is compiled over the fields
    // of the table that declares it.
    for (uint16_t k = uint16_t(mOwnTable->GetSystemFieldCount() + 1);
         k <= mOwnTable->GetFieldCount(); ++k) {
        KRN_BaseField* f = mOwnTable->GetField(k);
        if (!f->IsMethod()) continue;
        // A text that no longer parses keeps the placeholder, which answers
        // NULL.
        try {
            f->CompileMethod();
        } catch (const xKRN_Exception&) {
        }
    }
}
