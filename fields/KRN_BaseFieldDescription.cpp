// KRN_BaseField's descriptions and streams: the field's system items (load,
// save, delete) and the old structure stream (write, read).
//
// A field is saved under its base object's item; a field of a bare kernel
// table, or of a base object not saved yet, has none to go under (307).
#include "fields/KRN_BaseField.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fields/KRN_FieldCopy.h"
#include "fields/KRN_FieldDescription.h"
#include "fields/KRN_FieldMethod.h"
#include "fields/KRN_ItemOwner.h"
#include "fields/KRN_QueryHooks.h"
#include "fields/KRN_RecordOwner.h"
#include "fields/KRN_ValueText.h"
#include "fields/SQL_Condition.h"
#include "kernel/KRN_ArraySet.h"
#include "kernel/KRN_BitSet.h"
#include "kernel/KRN_BitSetFile.h"
#include "kernel/KRN_Compressor.h"
#include "kernel/KRN_Encryption.h"
#include "kernel/KRN_DataBase.h"
#include "kernel/KRN_DataFile.h"
#include "kernel/KRN_EmbededFile.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_File.h"
#include "kernel/KRN_SM.h"
#include "kernel/KRN_StructureStore.h"
#include "pages/KRN_FieldSorter.h"
#include "pages/KRN_IndexKinds.h"
#include "pages/KRN_SecondaryIndex.h"

namespace {

// The item of the base object, under which its fields' items go. A field
// of a bare kernel table, or of a base object not saved yet, has none to go
// under: saving it then is a caller's error (307), not an item at the root.
uint32_t BaseObjectItemOf(const KRN_ItemOwner* baseObject) {
    const uint32_t item = baseObject != nullptr ? baseObject->GetSystemItem() : 0;
    if (item == 0)
        throw xKRN_Exception(kErrAssertionFail,
                             "KRN_BaseField::SaveDescription: the field's table has no item");
    return item;
}

}  // namespace

// --- description: system items and the old structure stream --------------------
// The system-item store (RDL_SysItem, a table of the relational layer)
// implements the kernel's KRN_StructureStore: a field reaches its items
// only through that interface, since it cannot name the tables layer's
// class.

void KRN_BaseField::LoadDescription(KRN_StructureStore* store) {
    if (store == nullptr || mDescriptor == nullptr) throw xKRN_Exception(kErrAssertionNull);
    const uint32_t item = mDescriptor->mDescriptionItem;
    bool method = false;
    for (const KRN_FieldFlagProperty& p : kFieldFlagProperties) {
        if (!KRN_ReadFieldFlag(*store, item, p.mPropertyId)) continue;
        // Only added, and alone: Unique brings no Indexed here.
        if (p.mFlag == kFieldMethod)
            method = true;
        else
            mDescriptor->mFlags = KRN_FieldFlags(mDescriptor->mFlags | p.mFlag);
    }
    if (method) {
        const KRN_String text = store->GetPropertyTextValue(item, kPropFieldMethodText);
        SetMethod(text.CStr(), false, false);
    }
}

uint32_t KRN_BaseField::SaveDescription() {
    if (mDescriptor == nullptr || mTable == nullptr) throw xKRN_Exception(kErrAssertionNull);
    KRN_DataBase* db = GetDataBase();
    KRN_StructureStore* store = db ? db->GetStructureStore() : nullptr;
    if (store == nullptr) throw xKRN_DatabaseIsNotOpened();
    uint32_t item = mDescriptor->mDescriptionItem;
    if (item == 0) {
        item = store->AddItem(BaseObjectItemOf(mBaseObject), kItemKindField);
        mDescriptor->mDescriptionItem = item;
    }
    store->SetValue(item, kPropFieldName, mName.CStr());
    store->SetIntValue(item, kPropFieldType, mDescriptor->mType);
    const KRN_SmartPtr<KRN_Encryption> encryptor = GetEncryptor();
    store->SetIntValue(item, kPropFieldEncrypted, encryptor ? 1 : 0);
    // Only a key of the field's own is described: its base object's cipher
    // is described with the base object, and a key still awaited keeps the
    // example stored, which is all that can prove it later.
    if (encryptor && !KRN_AwaitsKey(encryptor) &&
        (mBaseObject == nullptr || encryptor.Get() != mBaseObject->GetEncryptor().Get()))
        store->SetValue(item, kPropFieldEncryptedExample, encryptor->GetCheckText().CStr());
    for (const KRN_FieldFlagProperty& p : kFieldFlagProperties)
        store->SetIntValue(item, p.mPropertyId, (mDescriptor->mFlags & p.mFlag) != 0 ? 1 : 0);
    const KRN_String* text = mDescriptor->mMethodText;
    store->SetTextValue(item, kPropFieldMethodText, text ? text->CStr() : nullptr);
    return item;
}

void KRN_BaseField::WriteToStream(KRN_EmbededFile* stream) {
    if (stream == nullptr || mDescriptor == nullptr) throw xKRN_Exception(kErrAssertionNull);
    stream->WriteString(mName.CStr());
    KRN_WriteStreamU8(*stream, mDescriptor->mType);
    KRN_WriteStreamU16(*stream, mDescriptor->mFlags);
    if ((mDescriptor->mFlags & kFieldMethod) != 0) {
        const KRN_String* text = mDescriptor->mMethodText;
        stream->WriteString(text ? text->CStr() : "");
    }
}

void KRN_BaseField::ReadFromStream(KRN_EmbededFile* stream) {
    if (stream == nullptr || mDescriptor == nullptr) throw xKRN_Exception(kErrAssertionNull);
    // Taken whole, replacing what the constructor set.
    mDescriptor->mFlags = KRN_ReadStreamU16(*stream);
    // Streams before this format keep no method text.
    if (KRN_CurrentFormatVersion() < kFormatVersion384) return;
    if ((mDescriptor->mFlags & kFieldMethod) == 0) return;
    KRN_String text;
    KRN_ReadStreamString(*stream, text);
    SetMethod(text.CStr(), false, false);
}

void KRN_BaseField::DeleteDescription() {
    // A field never saved has no item to remove.
    KRN_StructureStore* store = DescriptionStore();
    if (store == nullptr) return;
    // The item goes with its properties (a read-only store keeps both);
    // the store is not flushed.
    if (store->RemoveItem(mDescriptor->mDescriptionItem)) mDescriptor->mDescriptionItem = 0;
}
