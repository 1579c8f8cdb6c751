// RDL_DataBase's change of its data key: the old key proven against the
// database's cipher, every user table under that key re-ciphered to the new
// one, the new pair installed and the state stored on the Database item.
//
// Relies on RDL_BaseObject::ReplaceCiphers for the tables (a table under a
// key of its own, or in the clear of an enciphered database, keeps its
// files) and on the structure store. Must never re-cipher anything before
// the old key is proven.
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_StructureStore.h"
#include "tables/RDL_BaseObject.h"
#include "tables/RDL_DataBase.h"

void RDL_DataBase::ChangeEncryption(KRN_SmartPtr<KRN_EncryptionKey>& oldKey,
                                    KRN_SmartPtr<KRN_EncryptionKey>& newKey) {
    if (!IsOpen()) throw xKRN_DatabaseIsNotOpened();
    const bool encrypted = IsEncrypted();
    if (!encrypted) oldKey = nullptr;
    if (oldKey && oldKey->GetLength() == 0) oldKey = nullptr;
    if (newKey && newKey->GetLength() == 0) newKey = nullptr;
    KRN_SmartPtr<KRN_Encryption> oldDecryptor = KRN_MakeEncryption(kCipherBlowfish, oldKey, true);
    if (encrypted && (!mDataDecryptor || !mDataDecryptor->IsEqual(oldDecryptor)))
        throw xKRN_WrongEncryptionKey();
    KRN_SmartPtr<KRN_Encryption> newEncryptor = KRN_MakeEncryption(kCipherBlowfish, newKey, false);
    KRN_SmartPtr<KRN_Encryption> newDecryptor = KRN_MakeEncryption(kCipherBlowfish, newKey, true);
    // Only the tables holding the database's very cipher objects (none for
    // none) follow it: a key of a table's own stays, even one equal to the
    // database's old key.
    KRN_SmartPtr<KRN_Encryption> current = mDataDecryptor;
    for (uint32_t i = 1; i <= GetUserTableCount(); ++i) {
        RDL_BaseObject* table = GetUserTable(i);
        if (table->IsStructureStore() || table->GetDecryptor().Get() != current.Get()) continue;
        table->ReplaceCiphers(current, newEncryptor, newDecryptor);
    }
    mDataEncryptor = newEncryptor;
    mDataDecryptor = newDecryptor;
    KRN_StructureStore* store = GetStructureStore();
    if (store == nullptr || mDataBaseItem == 0) return;
    if (newEncryptor)
        store->SetValue(mDataBaseItem, kPropEncryptedExample, newEncryptor->GetCheckText().CStr());
    store->SetIntValue(mDataBaseItem, kPropEncrypted, newEncryptor ? 1 : 0);
    store->Flush();
}
