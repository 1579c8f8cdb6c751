// RDL_BaseObject's ciphers: whether the table is enciphered, giving its key
// after opening, changing its key, following a change of the database's
// key, and taking the database's ciphers when the chain is built.
//
// The table's cipher pair goes to the fields of its own chain table whose
// files hold the table's previous pair (the very objects); a field under a
// key of its own, and the copies of an ancestor's fields, keep theirs. A
// table whose own key is stored (Encrypted 1 with an EncryptedExample) but
// not given holds the awaited-key stand-in, so its fields refuse reads and
// writes (326) instead of reading through the database's key; a table
// saved in the clear stays in the clear in an enciphered database.
//
// Relies on the fields' cipher slots (KRN_BaseField 80, 81) and on the
// structure store. Must never: (1) re-cipher a field whose files are not
// under the table's current pair; (2) describe the database's own cipher
// object as the table's own key.
#include <cstdlib>

#include "fields/KRN_BaseField.h"
#include "fields/KRN_FieldDescription.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_StructureStore.h"
#include "tables/RDL_BaseObject.h"
#include "tables/RDL_DataBase.h"
#include "tables/RDL_ObjectTable.h"

namespace {

bool IsSetNumber(const KRN_String& value) {
    return (std::strtol(value.CStr(), nullptr, 10) & 0xFF) != 0;
}

}  // namespace

template <class F>
void RDL_BaseObject::ForEachOwnField(F f) {
    if (mOwnTable == nullptr) return;
    const uint16_t count = mOwnTable->GetFieldCount();
    for (uint16_t k = 1; k <= count; ++k) f(mOwnTable->GetField(k));
}

bool RDL_BaseObject::IsEncrypted() {
    if (mEncryptor) return true;
    KRN_StructureStore* store = mDataBase != nullptr ? mDataBase->GetStructureStore() : nullptr;
    if (store == nullptr || mSystemItem == 0) return false;
    return IsSetNumber(store->GetPropertyValue(mSystemItem, kPropBaseObjectEncrypted));
}

void RDL_BaseObject::SetEncryption(KRN_SmartPtr<KRN_EncryptionKey>& key) {
    if (mDataBase == nullptr || !mDataBase->IsOpen()) throw xKRN_DatabaseIsNotOpened();
    if (!IsEncrypted()) throw xKRN_WrongEncryptionKey();
    if (key && key->GetLength() == 0) key = nullptr;
    KRN_SmartPtr<KRN_Encryption> encryptor = KRN_MakeEncryption(kCipherBlowfish, key, false);
    KRN_SmartPtr<KRN_Encryption> decryptor = KRN_MakeEncryption(kCipherBlowfish, key, true);
    KRN_StructureStore* store = mDataBase->GetStructureStore();
    const bool own = store != nullptr && mSystemItem != 0 &&
                     store->FindItem(mSystemItem, kPropBaseObjectEncryptedExample) != 0;
    // A table without an example of its own is under the database's key:
    // the key is proven against the database's example, never taken on
    // trust, and the table keeps the database's very cipher objects.
    const uint32_t item = own ? mSystemItem : mDataBase->GetDataBaseItem();
    const int32_t property = own ? kPropBaseObjectEncryptedExample : kPropEncryptedExample;
    const KRN_String example =
        store != nullptr && item != 0 ? KRN_ReadFieldProperty(*store, item, property) : KRN_String();
    if (!encryptor || example.IsEmpty() || example.Compare(encryptor->GetCheckText()) != 0)
        throw xKRN_Exception(kErrWrongEncryptionKey);
    if (!own && mDataBase->GetDataEncryptor()) {
        encryptor = mDataBase->GetDataEncryptor();
        decryptor = mDataBase->GetDataDecryptor();
    }
    SetKey(encryptor, kEncipheringCipher);
    SetKey(decryptor, kDecipheringCipher);
    Reopen();
}

void RDL_BaseObject::ChangeEncryption(KRN_SmartPtr<KRN_EncryptionKey>& oldKey,
                                      KRN_SmartPtr<KRN_EncryptionKey>& newKey) {
    const bool encrypted = IsEncrypted();
    if (!encrypted) oldKey = nullptr;
    if (oldKey && oldKey->GetLength() == 0) oldKey = nullptr;
    if (newKey && newKey->GetLength() == 0) newKey = nullptr;
    KRN_SmartPtr<KRN_Encryption> oldDecryptor = KRN_MakeEncryption(kCipherBlowfish, oldKey, true);
    // The awaited-key stand-in equals no cipher: a table waiting for its key
    // is refused before anything is touched.
    if (encrypted && (!mDecryptor || !mDecryptor->IsEqual(oldDecryptor)))
        throw xKRN_WrongEncryptionKey();
    KRN_SmartPtr<KRN_Encryption> newEncryptor = KRN_MakeEncryption(kCipherBlowfish, newKey, false);
    KRN_SmartPtr<KRN_Encryption> newDecryptor = KRN_MakeEncryption(kCipherBlowfish, newKey, true);
    RecipherFields(oldDecryptor, newEncryptor, newDecryptor);
    mEncryptor = newEncryptor;
    mDecryptor = newDecryptor;
    KRN_StructureStore* store = mDataBase != nullptr ? mDataBase->GetStructureStore() : nullptr;
    if (store == nullptr || mSystemItem == 0) return;
    // The example first: it is the check the new key is proven against,
    // and Encrypted then says which state holds.
    if (newEncryptor && newEncryptor.Get() != mDataBase->GetDataEncryptor().Get())
        store->SetValue(mSystemItem, kPropBaseObjectEncryptedExample,
                        newEncryptor->GetCheckText().CStr());
    store->SetIntValue(mSystemItem, kPropBaseObjectEncrypted, newEncryptor ? 1 : 0);
    store->Flush();
}

void RDL_BaseObject::SetKey(KRN_SmartPtr<KRN_Encryption>& cipher, uint8_t which) {
    const KRN_SmartPtr<KRN_Encryption> previous =
        which == kEncipheringCipher ? mEncryptor : mDecryptor;
    if (which == kEncipheringCipher)
        mEncryptor = cipher;
    else
        mDecryptor = cipher;
    ForEachOwnField([&](KRN_BaseField* field) {
        const KRN_SmartPtr<KRN_Encryption> held =
            which == kEncipheringCipher ? field->GetEncryptor() : field->GetDecryptor();
        // A field under a key of its own keeps it.
        if (held.Get() == previous.Get()) field->SetFilesCipher(cipher, which);
    });
}

void RDL_BaseObject::ReplaceCiphers(KRN_SmartPtr<KRN_Encryption>& oldDecryptor,
                                    KRN_SmartPtr<KRN_Encryption>& newEncryptor,
                                    KRN_SmartPtr<KRN_Encryption>& newDecryptor) {
    // Not under the database's old key: a table in the clear of an
    // enciphered database, or one with a key of its own (or awaiting it).
    if (!mDecryptor ? bool(oldDecryptor) : !mDecryptor->IsEqual(oldDecryptor)) return;
    RecipherFields(oldDecryptor, newEncryptor, newDecryptor);
    mEncryptor = newEncryptor;
    mDecryptor = newDecryptor;
    // Which state holds is stored now: a table loaded later takes the
    // database's ciphers only when it was saved enciphered.
    KRN_StructureStore* store = mDataBase != nullptr ? mDataBase->GetStructureStore() : nullptr;
    if (store != nullptr && mSystemItem != 0)
        store->SetIntValue(mSystemItem, kPropBaseObjectEncrypted, newEncryptor ? 1 : 0);
}

void RDL_BaseObject::InheritCiphers() {
    if (mEncryptor || mDataBase == nullptr) return;
    StoredCiphers(mEncryptor, mDecryptor);
}

void RDL_BaseObject::TakeStoredCiphers() {
    KRN_SmartPtr<KRN_Encryption> encryptor, decryptor;
    StoredCiphers(encryptor, decryptor);
    if (encryptor.Get() == mEncryptor.Get() && decryptor.Get() == mDecryptor.Get()) return;
    SetKey(encryptor, kEncipheringCipher);
    SetKey(decryptor, kDecipheringCipher);
}

void RDL_BaseObject::StoredCiphers(KRN_SmartPtr<KRN_Encryption>& encryptor,
                                   KRN_SmartPtr<KRN_Encryption>& decryptor) const {
    encryptor = nullptr;
    decryptor = nullptr;
    if (mDataBase == nullptr) return;
    KRN_StructureStore* store = mDataBase->GetStructureStore();
    if (store != nullptr && mSystemItem != 0) {
        // Saved in the clear: stays so under the database's key.
        if (!IsSetNumber(store->GetPropertyValue(mSystemItem, kPropBaseObjectEncrypted))) return;
        if (store->FindItem(mSystemItem, kPropBaseObjectEncryptedExample) != 0) {
            // A key of its own, not given yet.
            encryptor = KRN_MakeAwaitedKey(false);
            decryptor = KRN_MakeAwaitedKey(true);
            return;
        }
    }
    encryptor = mDataBase->GetDataEncryptor();
    decryptor = mDataBase->GetDataDecryptor();
}

bool RDL_BaseObject::WaitsForKey() const {
    return KRN_AwaitsKey(mDecryptor);
}

void RDL_BaseObject::RecipherFields(const KRN_SmartPtr<KRN_Encryption>& oldDecryptor,
                                    const KRN_SmartPtr<KRN_Encryption>& newEncryptor,
                                    const KRN_SmartPtr<KRN_Encryption>& newDecryptor) {
    KRN_StructureStore* store = mDataBase != nullptr ? mDataBase->GetStructureStore() : nullptr;
    const KRN_SmartPtr<KRN_Encryption> current = mDecryptor;
    ForEachOwnField([&](KRN_BaseField* field) {
        if (field->GetDecryptor().Get() != current.Get()) return;
        field->ChangeFilesCipher(oldDecryptor, newEncryptor, newDecryptor);
        // The field's item says which state its files are in: a field saved
        // in the clear is loaded in the clear.
        const uint32_t item = field->GetDescriptor() ? field->GetDescriptor()->mDescriptionItem : 0;
        if (store != nullptr && item != 0)
            store->SetIntValue(item, kPropFieldEncrypted, newEncryptor ? 1 : 0);
    });
}
