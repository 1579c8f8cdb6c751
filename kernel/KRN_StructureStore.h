// KRN_StructureStore: what the database file set asks of the store that
// keeps a database's structure as items (the relational layer's system-item
// table implements it).
//
// Items are records of the store, found by their RecID; an item's children
// are found by a property or kind id. The file set reads and writes a few
// properties of the Database item, asks whether the store is enciphered and
// re-ciphers it when the structure key changes. The file set never owns the
// store: the database layer that makes it (CreateStructureStore) frees it.
#pragma once

#include <cstdint>

#include "kernel/KRN_Encryption.h"
#include "kernel/KRN_Sharable.h"
#include "kernel/KRN_String.h"

// Property ids of the Database item that the file set uses.
inline constexpr int32_t kPropDateFormat = -100;
inline constexpr int32_t kPropDateSep = -101;
inline constexpr int32_t kPropTimeSep = -102;
inline constexpr int32_t kPropDateCentury1 = -103;
inline constexpr int32_t kPropDateCentury2 = -104;
inline constexpr int32_t kPropDateBound = -105;
inline constexpr int32_t kPropEncrypted = -106;
inline constexpr int32_t kPropStructureEncrypted = -107;

class KRN_StructureStore {
public:
    virtual ~KRN_StructureStore() = default;

    // RecID of the parent's child item with that id; 0 when there is none.
    virtual uint32_t FindItem(uint32_t parent, int32_t id) = 0;
    // The item's Value text (empty for item 0).
    virtual KRN_String GetValue(uint32_t item) = 0;
    // Sets the Value text of the parent's child item with that property id,
    // adding the item when it is missing; returns its RecID.
    virtual uint32_t SetValue(uint32_t parent, int32_t id, const char* text) = 0;
    // SetValue with the number as decimal text.
    virtual uint32_t SetIntValue(uint32_t parent, int32_t id, int32_t value) = 0;
    // The Value text of the parent's child item with that property id, or an
    // empty text when there is none.
    virtual KRN_String GetPropertyValue(uint32_t parent, int32_t id) {
        const uint32_t item = FindItem(parent, id);
        return item == 0 ? KRN_String() : GetValue(item);
    }

    // The store's key as a new reference; null when it is not enciphered.
    virtual KRN_SmartPtr<KRN_EncryptionKey> GetEncryptionKey() = 0;
    // The store's deciphering cipher as a new reference; null when none.
    virtual KRN_SmartPtr<KRN_Encryption> GetEncryption() = 0;
    // Re-ciphers the store's data from oldDecryptor to the new pair and
    // keeps the new pair; nothing when the store's cipher is not oldDecryptor
    // (or it has none while one is given).
    virtual void ReEncrypt(const KRN_SmartPtr<KRN_Encryption>& oldDecryptor,
                           const KRN_SmartPtr<KRN_Encryption>& newEncryptor,
                           const KRN_SmartPtr<KRN_Encryption>& newDecryptor) = 0;
    // Writes the store's pending changes (nothing when it is read-only).
    virtual void Flush() = 0;
};
