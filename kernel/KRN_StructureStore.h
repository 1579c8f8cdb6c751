// KRN_StructureStore: what the database file set and the fields ask of the
// store that keeps a database's structure as items. The relational layer's
// system-item table (RDL_SysItem) implements it; the kernel and the fields
// reach the store only through this interface, since a lower layer cannot
// name the tables layer's class.
//
// Items are records of the store, found by their RecID; an item's children
// are found by a property or kind id. The file set reads and writes a few
// properties of the Database item, asks whether the store is enciphered and
// re-ciphers it when the structure key changes. The file set never owns the
// store: the database layer that makes it (CreateStructureStore) frees it.
//
// Every value is text: numbers in signed decimal, names as they are. A short
// value (the item's Value) holds at most kStructureValueMaxLength bytes, a
// longer text being cut when stored; the Text-typed properties (MethodText)
// keep their text in the item's long text value instead, whose Value stays
// empty.
#pragma once

#include <cstdint>

#include "kernel/KRN_Encryption.h"
#include "kernel/KRN_Sharable.h"
#include "kernel/KRN_String.h"

class KRN_Set;

// Item kinds: the one Database item (under parent 0), a table's BaseObject
// item and a Link item under it.
inline constexpr int32_t kItemKindDataBase = -1;
inline constexpr int32_t kItemKindBaseObject = -2;
inline constexpr int32_t kItemKindLink = -4;

// Property ids of the Database item that the file set uses.
inline constexpr int32_t kPropDateFormat = -100;
inline constexpr int32_t kPropDateSep = -101;
inline constexpr int32_t kPropTimeSep = -102;
inline constexpr int32_t kPropDateCentury1 = -103;
inline constexpr int32_t kPropDateCentury2 = -104;
inline constexpr int32_t kPropDateBound = -105;
inline constexpr int32_t kPropEncrypted = -106;
inline constexpr int32_t kPropStructureEncrypted = -107;
// Properties the relational layer reads and writes: the Database item's
// time-out, last numbers and key check text, and a BaseObject item's own.
inline constexpr int32_t kPropTimeOut = -108;
inline constexpr int32_t kPropBaseObjectLastID = -110;
inline constexpr int32_t kPropFieldLastID = -111;
inline constexpr int32_t kPropEncryptedExample = -112;
inline constexpr int32_t kPropBaseObjectName = -200;
inline constexpr int32_t kPropBaseObjectEncrypted = -201;
inline constexpr int32_t kPropBaseObjectID = -202;
inline constexpr int32_t kPropBaseObjectParent = -203;
inline constexpr int32_t kPropBaseObjectInheritanceType = -204;
inline constexpr int32_t kPropBaseObjectAbstract = -205;
inline constexpr int32_t kPropBaseObjectEncryptedExample = -206;

// The most bytes a short value holds (the store's Value column).
inline constexpr uint32_t kStructureValueMaxLength = 504;

// The kind of a field's description item, a child of its table's item.
inline constexpr int32_t kItemKindField = -3;
// Property ids of a Field item (the flag properties -305 to -310 are listed
// with their flags in fields/KRN_FieldType.h).
inline constexpr int32_t kPropFieldName = -301;
inline constexpr int32_t kPropFieldEncrypted = -302;
inline constexpr int32_t kPropFieldType = -303;
inline constexpr int32_t kPropFieldMaxLength = -320;
inline constexpr int32_t kPropFieldLanguage = -321;
inline constexpr int32_t kPropFieldSegment = -322;
inline constexpr int32_t kPropFieldCompression = -323;
inline constexpr int32_t kPropFieldMethodText = -325;
inline constexpr int32_t kPropFieldEncryptedExample = -332;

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

    // A new item of that kind or property id under parent (0 makes a root
    // item), its Value "0"; returns its RecID, 0 when the store is
    // read-only. Never looks for an existing item.
    virtual uint32_t AddItem(uint32_t parent, int32_t kind) = 0;
    // The item's whole long text value; empty for item 0 and for an item
    // without one.
    virtual KRN_String GetTextValue(uint32_t item) = 0;
    // SetValue for the long text value, without the test of parent: the
    // parent's child item with that property id gets text as its whole long
    // text value (null text: the long value is deleted), the item added when
    // missing (Value left empty); returns its RecID, 0 when an add is
    // refused on a read-only store.
    virtual uint32_t SetTextValue(uint32_t parent, int32_t id, const char* text) = 0;
    // GetPropertyValue's twin for the long text value: empty when the item
    // or its long value is missing.
    virtual KRN_String GetPropertyTextValue(uint32_t parent, int32_t id) {
        const uint32_t item = FindItem(parent, id);
        return item == 0 ? KRN_String() : GetTextValue(item);
    }

    // A new set, owned by the caller, of the RecIDs of the parent's child
    // items with that kind or property id, ascending; null when there are
    // none. The structure's tables, fields and links are walked with it.
    virtual KRN_Set* FindItems(uint32_t parent, int32_t id) = 0;
    // Raises kErrCantReadDomain (321) when the store's lookups would miss
    // an item it holds (a damaged index): a load through them would take
    // part of the structure for the whole. Nothing for a store whose
    // lookups cannot miss.
    virtual void CheckLookups() {}
    // After an unclean close: the lookups made again from the items (an
    // entry of an item added just before the stop may never have reached
    // the disk). Nothing for a store whose lookups cannot miss.
    virtual void RebuildLookups() {}
    // Removes the item together with its descendants (no orphan property
    // may attach to the item that later reuses the RecID); false when the
    // item does not exist.
    virtual bool RemoveItem(uint32_t item) = 0;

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
