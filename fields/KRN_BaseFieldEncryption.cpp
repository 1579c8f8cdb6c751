// KRN_BaseField's ciphers: taking the base object's at attachment, telling
// whether the column is enciphered, giving a key of the column's own after
// opening, and re-ciphering the column's files under a new key.
//
// A column's ciphers are those of its files (the data file, the second file
// and the index; the NULL bitmap and the sort map stay in the clear). A
// column whose own key is stored (Encrypted 1 with an EncryptedExample) but
// not given holds the awaited-key stand-in (KRN_MakeAwaitedKey): its files
// refuse reads and writes with 326, never read garbage through its base
// object's key. A column saved in the clear stays in the clear at loading,
// whatever its base object holds.
//
// Relies on the structure store (KRN_StructureStore) for the column's item
// and on KRN_EmbededFile for the ciphering. Must never: (1) rewrite files
// whose current cipher is not the old one; (2) write an EncryptedExample for
// a cipher the column shares with its base object.
#include <cstring>

#include "fields/KRN_BaseField.h"
#include "fields/KRN_FieldDescription.h"
#include "fields/KRN_ItemOwner.h"
#include "kernel/KRN_DataBase.h"
#include "kernel/KRN_Encryption.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_Rekey.h"
#include "kernel/KRN_StructureStore.h"
#include "pages/KRN_SecondaryIndex.h"

void KRN_BaseField::InheritEncryption() {
    // A field of a bare kernel table has no base object, whose ciphers are
    // the only ones it could take.
    if (mDescriptor == nullptr || mBaseObject == nullptr || GetEncryptor()) return;
    if (KRN_StructureStore* store = DescriptionStore()) {
        const uint32_t item = mDescriptor->mDescriptionItem;
        // Saved in the clear: its files are plain, under any table key.
        if (!KRN_ReadFieldFlag(*store, item, kPropFieldEncrypted)) return;
        // An empty example (an item a change of key made and undid) is none.
        if (!KRN_ReadFieldProperty(*store, item, kPropFieldEncryptedExample).IsEmpty()) {
            // A key of its own, not given yet.
            SetFilesCipher(KRN_MakeAwaitedKey(false), kEncipheringCipher);
            SetFilesCipher(KRN_MakeAwaitedKey(true), kDecipheringCipher);
            return;
        }
    }
    // A base object without a key has no cipher to hand on.
    if (!mBaseObject->GetEncryptor()) return;
    SetFilesCipher(mBaseObject->GetEncryptor(), kEncipheringCipher);
    SetFilesCipher(mBaseObject->GetDecryptor(), kDecipheringCipher);
}

bool KRN_BaseField::IsEncrypted() {
    if (GetEncryptor()) return true;
    KRN_StructureStore* store = DescriptionStore();
    if (store == nullptr) return false;
    return KRN_ReadFieldFlag(*store, mDescriptor->mDescriptionItem, kPropFieldEncrypted);
}

void KRN_BaseField::SetEncryption(const KRN_SmartPtr<KRN_EncryptionKey>& key) {
    KRN_DataBase* db = GetDataBase();
    if (db == nullptr || !db->IsOpen()) throw xKRN_DatabaseIsNotOpened();
    if (!IsEncrypted()) throw xKRN_WrongEncryptionKey();
    KRN_SmartPtr<KRN_Encryption> encryptor = KRN_MakeEncryption(kCipherBlowfish, key, false);
    KRN_StructureStore* store = DescriptionStore();
    // An absent example is the empty text, which no key's check text is.
    const KRN_String example =
        store != nullptr
            ? KRN_ReadFieldProperty(*store, mDescriptor->mDescriptionItem,
                                    kPropFieldEncryptedExample)
            : KRN_String();
    if (!encryptor || example.Compare(encryptor->GetCheckText()) != 0)
        throw xKRN_Exception(kErrWrongEncryptionKey);
    const KRN_SmartPtr<KRN_Encryption> decryptor = KRN_MakeEncryption(kCipherBlowfish, key, true);
    SetFilesCipher(encryptor, kEncipheringCipher);
    SetFilesCipher(decryptor, kDecipheringCipher);
    // What was read before is read again through the key.
    CloseFiles();
    OpenFiles();
}

void KRN_BaseField::ChangeEncryption(const KRN_SmartPtr<KRN_EncryptionKey>& oldKey,
                                     const KRN_SmartPtr<KRN_EncryptionKey>& newKey) {
    // The awaited-key stand-in equals no cipher: a column waiting for its
    // key is refused here, before any file is touched.
    const KRN_SmartPtr<KRN_Encryption> current = GetDecryptor();
    KRN_SmartPtr<KRN_EncryptionKey> oldCopy = oldKey, newCopy = newKey;
    const KRN_KeyChange c = KRN_ProveKeyChange(IsEncrypted(), current, oldCopy, newCopy);
    const KRN_SmartPtr<KRN_Encryption>& newEncryptor = c.mNewEncryptor;
    const KRN_SmartPtr<KRN_Encryption>& newDecryptor = c.mNewDecryptor;
    KRN_StructureStore* store = DescriptionStore();
    if (store == nullptr) {
        // A column without a description (of a bare kernel table) is
        // re-ciphered in place.
        ChangeFilesCipher(current, newEncryptor, newDecryptor);
        return;
    }
    // Written elsewhere, switched at the write of the key check: a stop
    // anywhere leaves the column under exactly one key. A new key is never
    // the base object's cipher object: it is described here; removing the
    // key keeps the last example.
    KRN_Rekey frame(GetDataBase());
    ChangeFilesCipher(current, newEncryptor, newDecryptor);
    frame.Commit(mDescriptor->mDescriptionItem, kPropFieldEncrypted, kPropFieldEncryptedExample,
                 newEncryptor);
}

void KRN_BaseField::SetFilesCipher(const KRN_SmartPtr<KRN_Encryption>& cipher, uint8_t which) {
    if (mDescriptor == nullptr) return;
    SetCipherOf({mDescriptor->mDataFile, mDescriptor->mSecondFile, mDescriptor->mIndex}, cipher,
                which);
}

void KRN_BaseField::ChangeFilesCipher(const KRN_SmartPtr<KRN_Encryption>& oldDecryptor,
                                      const KRN_SmartPtr<KRN_Encryption>& newEncryptor,
                                      const KRN_SmartPtr<KRN_Encryption>& newDecryptor) {
    if (mDescriptor == nullptr) return;
    ChangeCipherOf({mDescriptor->mDataFile, mDescriptor->mSecondFile, mDescriptor->mIndex},
                   oldDecryptor, newEncryptor, newDecryptor);
}

void KRN_BaseField::SetCipherOf(std::initializer_list<KRN_EmbededFile*> files,
                                const KRN_SmartPtr<KRN_Encryption>& cipher, uint8_t which) {
    bool held = false;
    for (KRN_EmbededFile* file : files) {
        if (file == nullptr) continue;
        file->SetEncryption(cipher, which == kDecipheringCipher);
        held = true;
    }
    // A column without files (a calculated one) has nothing to wait for.
    if (mDescriptor != nullptr && which == kDecipheringCipher)
        mDescriptor->mAwaitingKey = held && KRN_AwaitsKey(cipher);
}

void KRN_BaseField::ChangeCipherOf(std::initializer_list<KRN_EmbededFile*> files,
                                   const KRN_SmartPtr<KRN_Encryption>& oldDecryptor,
                                   const KRN_SmartPtr<KRN_Encryption>& newEncryptor,
                                   const KRN_SmartPtr<KRN_Encryption>& newDecryptor) {
    if (mDescriptor == nullptr) return;
    const KRN_SmartPtr<KRN_Encryption> current = GetDecryptor();
    // Files under another key (a key of the column's own, or one still
    // awaited) are passed over unchanged.
    if (!current ? bool(oldDecryptor) : !current->IsEqual(oldDecryptor)) return;
    if (!current && !newEncryptor) return;  // clear to clear
    KRN_Rekey* frame = KRN_Rekey::Current();
    for (KRN_EmbededFile* file : files) {
        if (file == nullptr) continue;
        if (frame != nullptr)
            frame->Add(file, newEncryptor, newDecryptor);
        else
            file->ChangeEncryption(current, newEncryptor, newDecryptor);
    }
}
