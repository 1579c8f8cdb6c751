// RDL_SysItem: the system table "sysItem", in which a database keeps its
// structure as a tree of items, every value as text; the structure store
// that the file set and the fields reach through KRN_StructureStore.
//
// Columns, created and attached in this order:
//
// | field          | class (type)             | settings             | meaning                  |
// |----------------|--------------------------|----------------------|--------------------------|
// | "ItemDescrPtr" | RDL_SysItemPointer (15)  | Indexed              | catalogue RecID of the   |
// |                |                          |                      | item's kind or property  |
// | "Value"        | RDL_ItemValueField (26), | none                 | the value as text ("0"   |
// |                | a VarChar of max 508     |                      | for a new kind item) and |
// |                |                          |                      | its sum, see             |
// |                |                          |                      | tables/RDL_ItemChecksum.h|
// | "TextValue"    | BF_TEXT (17)             | storage only (0x100) | the text of Text-typed   |
// |                |                          |                      | properties; NULL else    |
// | "ParentPtr"    | RDL_SysItemPointer (15)  | Indexed              | RecID of the parent      |
// |                |                          |                      | item; 0 for a root       |
//
// The table number is kSysItemNumber. The tree: the Database item (kind -1)
// has parent 0; BaseObject (-2) and Link (-4) items are its children; Field
// items (-3) children of their table's item; LinkBranch items (-5) of their
// link's; a property item (id -100 and below) is a child of the kind item it
// describes, at most one per property id and parent.
//
// The store takes the database's structure ciphers as its keys when it is
// built (TakeStructureKeys). It refers to the catalogue and does not own it:
// the database's table list owns both tables.
//
// Relies on RDL_SysItemDescription for the catalogue RecID of an id and on
// the two indexed pointer columns for every lookup. Must never:
//  (1) store an item under an id the catalogue lacks: such an item would
//      carry catalogue RecID 0, and every such property of one parent would
//      share and overwrite one item; the write is refused with
//      kErrAssertionNull (308);
//  (2) write on a read-only database: the writing operations answer 0
//      (RemoveItem false) and change nothing;
//  (3) leave a descendant of a removed item behind, or walk without end
//      over a damaged tree whose parents form a cycle;
//  (4) read a property that its parent holds twice (a damaged tree: an item
//      moved under another parent): the read is refused with
//      kErrCantReadDomain (321), so a load stops rather than take either;
//  (5) take an index entry for an item: only live records are items, so a
//      damaged index that names a freed record neither reads nor overwrites
//      another one;
//  (6) take a child from the parent index whose record names another
//      parent: the lookup raises kErrCantReadDomain (321), so a load stops
//      rather than read another item's value;
//  (7) let a load take the items its lookups find for the whole structure
//      when the parent index or the catalogue's kind index misses a live
//      record: CheckLookups, run before the structure is loaded, raises
//      kErrCantReadDomain (321), since a table, a field or a property left
//      out would read as absent and its files could go to another table;
//  (8) answer a lookup from children read before the table last changed:
//      the children of the last parent read are kept, by kind, so that a
//      load reads every property of one parent through one index lookup,
//      and every add, update or delete of an item forgets them;
//  (9) take a Value or a long text whose sum fails, or a plain Value in a summed store
//      (or the reverse): GetValue raises kErrCantReadDomain (321), so a
//      load stops rather than read a damaged text (tables/RDL_ItemChecksum.h).
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "kernel/KRN_StructureStore.h"
#include "tables/RDL_BaseObject.h"
#include "tables/RDL_SysItemDescription.h"

class BF_TEXT;
class BF_VarChar;
class RDL_ItemValueField;
class RDL_SysItemPointer;

class RDL_SysItem : public RDL_BaseObject, public KRN_StructureStore {
public:
    // REQUIRES: description is the database's catalogue table.
    RDL_SysItem(RDL_DataBase* dataBase, RDL_SysItemDescription* description);

    // --- the base object's key step ---------------------------------------------
    /* 21 */ void InheritCiphers() override { TakeStructureKeys(); }
    // The database's structure enciphering and deciphering ciphers as the
    // table's two keys, in the same roles; nothing when it has none.
    void TakeStructureKeys();

    // Creates the four columns on the own table (after BuildChain).
    void CreateFields();

    // --- items (parents and results are RecIDs of this table) --------------------
    // A new item of that kind or property under parent (0: a root), its
    // Value "0"; 0 on a read-only database. Never looks for an existing
    // item. 308 for an id the catalogue lacks.
    uint32_t AddItem(uint32_t parent, RDL_SysItemId kind) override;
    // The parent's child items with that id as a new set owned by the
    // caller, ascending; null when there are none.
    KRN_Set* FindItems(uint32_t parent, RDL_SysItemId id) override;
    // The lowest of FindItems; 0 when none.
    uint32_t FindItem(uint32_t parent, RDL_SysItemId id) override;
    // Every live item is found under its parent through the parent index,
    // and every catalogue row through the kind index (7); one pass over
    // each table and one walk over the parent index (an index lookup per
    // distinct parent when the index cannot be walked). What it read is
    // kept for the lookups that follow, until the next write (8).
    void CheckLookups() override;
    void RebuildLookups() override;

    // The parent's property item gets text (cut to 504 bytes) as its Value,
    // made when missing; returns its RecID. 0 and nothing done for parent 0
    // or on a read-only database. 308 for an id the catalogue lacks.
    uint32_t SetValue(uint32_t parent, RDL_SysItemId id, const char* text) override;
    uint32_t SetIntValue(uint32_t parent, RDL_SysItemId id, int32_t value) override;
    // SetValue's twin for the long text, without the test of parent: given
    // text becomes the whole long text, none deletes it (NULL). 0 and
    // nothing done on a read-only database.
    uint32_t SetTextValue(uint32_t parent, RDL_SysItemId id, const char* text) override;
    // The item's Value; empty for item 0 or an item that does not exist.
    KRN_String GetValue(uint32_t item) override;
    // The item's whole long text; empty for item 0, an item that does not
    // exist or a NULL long text.
    KRN_String GetTextValue(uint32_t item) override;
    // The property's item then GetValue (GetTextValue); empty when there is
    // no item, 321 when the parent has two of that property.
    /* 22 */ KRN_String GetPropertyValue(uint32_t parent, RDL_SysItemId id) override;
    /* 23 */ KRN_String GetPropertyTextValue(uint32_t parent, RDL_SysItemId id) override;
    // Removes the item and every item below it; false when the item does not
    // exist, when its record is refused (locked) or on a read-only database.
    bool RemoveItem(uint32_t item) override;

    // --- the base object's record slots: each forgets the kept children (8) --------
    uint32_t AddRecord() override;
    void UpdateRecord() override;
    bool DeleteRecord() override;

    // --- the store's ciphers and its writes -----------------------------------------
    // The store keeps ciphers, not the key: null.
    KRN_SmartPtr<KRN_EncryptionKey> GetEncryptionKey() override;
    KRN_SmartPtr<KRN_Encryption> GetEncryption() override;
    void ReEncrypt(const KRN_SmartPtr<KRN_Encryption>& oldDecryptor,
                   const KRN_SmartPtr<KRN_Encryption>& newEncryptor,
                   const KRN_SmartPtr<KRN_Encryption>& newDecryptor) override;
    // Every pending change written; nothing on a read-only database.
    void Flush() override;

    RDL_SysItemDescription* GetDescription() const { return mDescription; }
    RDL_SysItemPointer* GetItemDescrPtrField() const { return mItemDescrPtr; }
    RDL_ItemValueField* GetValueField() const { return mValue; }
    BF_TEXT* GetTextValueField() const { return mTextValue; }
    RDL_SysItemPointer* GetParentPtrField() const { return mParentPtr; }

private:
    // The catalogue RecID of id; 308 when it is not catalogued.
    uint32_t CatalogueRecID(RDL_SysItemId id);
    // The parent's one item of property id; 0 when none, 321 for two.
    uint32_t FindProperty(uint32_t parent, RDL_SysItemId id);
    uint32_t FindChild(uint32_t parent, uint32_t catalogue);
    // (catalogue RecID, item) of parent's live children, ascending, (5)
    // and (6) checked; kept for the last parent (8).
    using Children = std::vector<std::pair<uint32_t, uint32_t>>;
    const Children& ChildrenOf(uint32_t parent);
    // The items of one catalogue RecID among children: [first, second).
    static std::pair<Children::const_iterator, Children::const_iterator> OfKind(
        const Children& children, uint32_t catalogue);
    // (parentOf[r], r) of the live records (ascending), sorted; parentsInTable:
    // every parent is at most the table's physical count.
    static Children SortByParent(const std::vector<uint32_t>& live,
                                 const std::vector<uint32_t>& parentOf, bool parentsInTable);
    // The parent index's (parent, item) entries of every parent in
    // recordsByParent (its (parent, item) pairs of live records, ascending),
    // one lookup per parent; each record checked to be among them (7).
    Children SearchParentIndex(const Children& recordsByParent);

public:
    // (8): everything kept for the lookups forgotten.
    void ForgetKept();

private:
    // A new record under parent for the catalogue record, its Value text.
    uint32_t AddRecordFor(uint32_t parent, uint32_t catalogue, const char* value);
    // Whether item is a live record (false for 0).
    bool IsItemLive(uint32_t item);
    // The current record's long text, with its sum in a summed store;
    // nothing for none (NULL).
    void WriteLongText(const char* text);
    // Makes a live item current; false for 0 or a record that does not exist.
    bool GoToItem(uint32_t item);

    RDL_SysItemDescription* mDescription;  // not owned
    // Owned by the own table once attached.
    RDL_SysItemPointer* mItemDescrPtr = nullptr;
    RDL_ItemValueField* mValue = nullptr;
    BF_TEXT* mTextValue = nullptr;
    RDL_SysItemPointer* mParentPtr = nullptr;
    // (8): the children of mKeptParent, valid while mKeptValid; and what
    // CheckLookups read (the parent index's (parent, item) entries, sorted,
    // and each record's parent and kind; which records live is asked of the
    // table every time), while
    // mIndexedValid.
    uint32_t mKeptParent = 0;
    bool mKeptValid = false;
    Children mKeptChildren;
    bool mIndexedValid = false;
    // Whether mIndexedPairs holds the whole index or, when it was searched
    // parent by parent, only the parents of live records.
    bool mIndexedWhole = false;
    Children mIndexedPairs;
    std::vector<uint32_t> mParentOf;
    std::vector<uint32_t> mKindOf;
};

// Makes the database the current one, makes "sysItemDescription" and then
// "sysItem" (built, which takes the structure keys; columns created;
// opened). The database's table list holds both, in that order; the
// database keeps the result as its structure store.
RDL_SysItem* RDL_MakeSysItemStore(RDL_DataBase* dataBase);
