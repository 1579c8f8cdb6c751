// RDL_BaseObject: a table of the relational layer: a named, numbered object
// of one RDL_DataBase whose records are spread over a chain of object tables
// (RDL_ObjectTable) that follows its inheritance, and whose columns are the
// user fields of those tables.
//
// The chain: one table per table of the parent's chain (copies over the same
// record files, sharing each field's descriptor), then the object's own
// table, which carries RecID and, below a parent, TablePtr. A record of the
// object is one record in every chain table, tied by each table's TablePtr
// to the record one step up. A child of inheritance type 1 extends its
// parent's record (the two are one entity); a child of type 2 refers to it.
//
// Relies on the object tables for records and keys, on the database for its
// number, its list membership and the structure store. Invariants (checked
// by CheckInvariants):
//  (1) the field list holds, chain table by chain table in chain order, each
//      table's user fields in the table's own order, every one owned by
//      this object; the calculated-field count is the number of them with
//      kFieldMethod;
//  (2) once the chain is built the own table is the chain's last table;
//  (3) every child of one parent has the parent's children's inheritance
//      type (1 or 2).
// Must never:
//  (4) leave half an entity: a record is added to every chain table or to
//      none, and a deletion or update that one table of the chain refuses
//      changes no table;
//  (5) write on a read-only database (605 where the operation has no result
//      to say so, 0 or false where it has).
#pragma once

#include <cstdint>
#include <vector>

#include "kernel/KRN_Array.h"
#include "kernel/KRN_Encryption.h"
#include "kernel/KRN_String.h"
#include "fields/KRN_FieldType.h"
#include "fields/KRN_ItemOwner.h"
#include "tables/RDL_Object.h"

class KRN_ArraySet;
class KRN_BitSet;
class KRN_FileStream;
class KRN_MapSet;
class KRN_Set;
class KRN_SM;
class KRN_StructureStore;
class RDL_DataBase;
class RDL_DeletionClosure;
class RDL_Link;
class RDL_ObjectTable;
class RDL_SearchGroup;
class RDL_SearchSet;
struct RDL_SortItem;
class RDL_SortOrder;
class RDL_SysItem;
class SQL_Condition;

// Inheritance types of a child; 0 for an object that is no child.
inline constexpr uint8_t kRDL_NoInheritance = 0;
inline constexpr uint8_t kRDL_ExtendsParent = 1;
inline constexpr uint8_t kRDL_RefersToParent = 2;

// The caption of the deletion task that DeleteRecords runs.
inline constexpr const char* kRDL_DeleteRecordsCaption = "Deletion of BaseObject records";

// The name an object gets without one: this prefix, then its number.
inline constexpr const char* kRDL_DefaultNamePrefix = "Object ";

class RDL_BaseObject : public RDL_Object, public KRN_ItemOwner {
public:
    // An unnamed object numbered 0, for the structure loaders.
    explicit RDL_BaseObject(RDL_DataBase* dataBase);
    // Joins the database's table list (number 0 or more) or its temporary
    // list; with a parent, joins the parent's children (521 for the other
    // inheritance type, and the object is not built).
    RDL_BaseObject(RDL_DataBase* dataBase, const char* name, int32_t objectID,
                   RDL_BaseObject* parent, uint8_t inheritanceType);

    // A table operation without arguments, for ForEachTable.
    using TableOperation = void (*)(RDL_ObjectTable& table);

    // --- virtual operations, in slot order ------------------------------------
    // Deletes the chain (each table closes its files and deletes its
    // fields), leaves the database's list. Does not leave the parent, the
    // links or the system item: dropping the object does that first.
    /* 0 */ ~RDL_BaseObject() override;
    /* 1 */ const KRN_String& GetName() const override;
    // Kind 1: the fields that are not calculated, 2: the calculated ones,
    // any other: all.
    /* 2 */ uint16_t GetFieldCount(RDL_FieldKind kind) const override;
    // A new array owned by the caller (not owning the fields): kind 0 every
    // field, 2 the calculated ones, any other the others; list order.
    /* 3 */ KRN_Array<KRN_BaseField*>* GetFields(RDL_FieldKind kind) const override;
    /* 4 */ KRN_BaseField* GetField(uint16_t position) const override;
    // The own table's RecID first, then the listed fields in order.
    /* 5 */ KRN_BaseField* GetFieldByName(const char* name) const override;
    // Adds the fields' current values as one record of every chain table;
    // 0 on a read-only database. A failure adds nothing to any table and
    // frees the BLOB-family values set for the record.
    /* 6 */ virtual uint32_t AddRecord();
    // Writes the changed values of the current record in every chain
    // table; nothing when a table refuses (no current record there, a
    // record locked by another thread), 344 before anything is written for
    // a duplicate in a unique field; 605 on a read-only database.
    /* 7 */ virtual void UpdateRecord();
    // Deletes the current record by the deletion mode (the children's
    // inheritance type); false on a read-only database, without a current
    // record, or when any record it would take is refused (then nothing is
    // deleted). 523 when an abstract object's record is held by no child of
    // type 1.
    /* 8 */ virtual bool DeleteRecord();
    /* 9 */ virtual void RebuildIndexes();
    /* 10 */ virtual void OptimizeIndexes();
    /* 11 */ virtual bool Diagnose(KRN_String& report, bool verbose);
    // The stored form (tables/RDL_StructureIO.cpp). The store is the
    // system-item table, reached through the kernel's interface.
    // Makes the fields of the object's Field items, in item order, on the
    // own table; compiles the calculated ones once all are attached; opens
    // the chain.
    /* 12 */ virtual void LoadFields(KRN_StructureStore* store);
    // Writes the properties and the own table's field descriptions; returns
    // the BaseObject item (0 for a temporary table or a read-only database:
    // nothing is written).
    /* 13 */ virtual uint32_t SaveToSysItem();
    // The object's record of the old structure stream, its children's
    // records nested in it.
    /* 14 */ virtual void WriteToStream(KRN_FileStream& stream);
    // The field part and the children of the object's record; the chain is
    // opened in between.
    /* 15 */ virtual void ReadFromStream(KRN_FileStream& stream);
    // The enciphering cipher is set, else the item's Encrypted property.
    /* 16 */ virtual bool IsEncrypted();
    /* 17 */ virtual void SetEncryption(KRN_SmartPtr<KRN_EncryptionKey>& key);
    /* 18 */ virtual void ChangeEncryption(KRN_SmartPtr<KRN_EncryptionKey>& oldKey,
                                           KRN_SmartPtr<KRN_EncryptionKey>& newKey);
    // which 0: the enciphering cipher, else the deciphering one; then every
    // listed field's files get it in the same role.
    /* 19 */ virtual void SetKey(KRN_SmartPtr<KRN_Encryption>& cipher, uint8_t which);
    /* 20 */ virtual void ReplaceCiphers(KRN_SmartPtr<KRN_Encryption>& oldDecryptor,
                                         KRN_SmartPtr<KRN_Encryption>& newEncryptor,
                                         KRN_SmartPtr<KRN_Encryption>& newDecryptor);
    // An object without an enciphering cipher takes the database's data
    // ciphers. Until fields encipher their files, a database with a data
    // key refuses (307) rather than store the table in clear.
    /* 21 */ virtual void InheritCiphers();

    // --- building ----------------------------------------------------------------
    // Sets the identity: a given name replaces the old one; number, parent
    // and inheritance type from the arguments; with a parent, AddChild.
    void Init(const char* name, int32_t objectID, RDL_BaseObject* parent, uint8_t inheritanceType);
    // Ciphers, the copies of the parent's chain, then the own table with its
    // system fields. Run once, after construction.
    void BuildChain();
    // Enters a field just attached to one of the chain tables into the
    // field list (position: its 0-based place in that table), counts it
    // when calculated and makes this object its owner.
    void InsertField(RDL_ObjectTable* table, KRN_BaseField* field, uint16_t position);
    // A type change put replacement in old's place in one of the chain
    // tables: it takes old's place in the list.
    void ReplaceField(KRN_BaseField* old, KRN_BaseField* replacement);
    // Runs op on every chain table in chain order, the own table last.
    void ForEachTable(TableOperation op);
    // Every chain table opened (files made when missing).
    void Open();
    void Reopen();
    // A key of the table's own was stored but not given yet: its fields
    // refuse reads and writes (326) until SetEncryption gives it.
    bool WaitsForKey() const;
    // A table loaded from its item takes the pair its stored properties
    // call for: none when saved in the clear, the awaited-key stand-in for
    // a key of its own, else the database's (before its fields are loaded).
    void TakeStoredCiphers();

    // --- records -------------------------------------------------------------------
    // Deletes every member of the set through DeleteRecord, by the
    // deletion task; the set stays the caller's (an array set is read as a
    // bit set of the physical count). Returns the members left in place:
    // locked by a thread or refused. 605 on a read-only database; the
    // task's error passes on.
    uint32_t DeleteRecords(KRN_Set* set);
    // Every record of the object, by DeleteRecord's rules (children first,
    // the whole chain for an extending child); the own table's files are
    // emptied instead where no other record can depend on these. Returns
    // the records left in place. 605 on a read-only database.
    uint32_t DeleteAllRecords();
    bool FirstRecord();
    bool LastRecord();
    bool NextRecord(bool tolerant);
    bool PrevRecord();
    // Every chain table's fields blanked (zero, NULL, changed).
    void SetBlank();
    // Every chain table flushed; nothing on a read-only database.
    void Flush();
    // The own table's live count; 0 without one.
    uint32_t GetRecordCount() const;
    // A new set of the own table's records, owned by the caller.
    KRN_BitSet* GetRecords();
    // Removes the object for good: its records, files, the relations and
    // pointers that reach it, its place among its parent's children and its
    // system item; then deletes it (the caller must not use it again).
    // Every refusal is found before anything changes: 605 on a read-only
    // database, 307 with children, 308 for a link of an unknown kind, 551
    // for a relation holding pairs, and a link refusing the deletion of the
    // records (kErrAssertionFail).
    void Drop();
    // Renames the object and, once saved, its Name property and its
    // children's Parent property. 501 for a name another table has; 605 on
    // a read-only database.
    void SetName(const char* name);
    // The own table's current record (0 = none).
    uint32_t GetRecID() const;
    bool IsReadOnly() const;

    // --- field management (RDL_BaseObjectFields.cpp) ----------------------------
    // A new field of the own table, in every child's copy of that table too,
    // with files for every record and its description saved: parameter1 is
    // the most characters of the string and binary classes and the segment
    // size of the BLOB family (0: the class's default), parameter2 the
    // language of String, VarChar and Text (null: none); a method text makes
    // it calculated. Null for a name this object or a child already has
    // (case ignored, RecID included), a code without a class, or a
    // read-only database. A failure leaves files, items and field lists as
    // they were, and passes on.
    KRN_BaseField* CreateField(const char* name, KRN_FieldType type, uint32_t parameter1,
                               const char* parameter2, const char* methodText);
    // CreateField of an object pointer at target under the deletion control.
    KRN_BaseField* CreateObjectPtrField(const char* name, RDL_BaseObject* target,
                                        uint8_t deletionControl);
    // Removes a field of the own table with its files and description, from
    // every child too; the fields after it are renumbered (a failure passes
    // on) and every method compiled again. Nothing for a field not listed or
    // an ancestor's; 605 on a read-only database. field is deleted.
    void DropField(KRN_BaseField* field);
    // The field that stands in field's place with the new type (field
    // itself for its own type), its values converted, in every child's copy
    // too; every method compiled again. 300 for a BLOB or object-pointer
    // field; 303 for an ancestor's field (changed through the ancestor);
    // null for a field not listed; 605 on a read-only database.
    KRN_BaseField* ChangeFieldType(KRN_BaseField* field, KRN_FieldType type, uint32_t parameter);
    // Drops the indexes of the calculated, indexed fields whose methods
    // read field (built again on next use).
    void RefreshMethodFields(KRN_BaseField* field);
    // Compiles every calculated field of the own table; a method that does
    // not parse keeps the placeholder, which answers NULL.
    void CompileMethods();

    // --- lookups and members --------------------------------------------------------
    // 1-based position of the field in the list; 0 when not listed.
    uint16_t GetFieldIndex(const KRN_BaseField* field) const;
    int32_t GetObjectID() const { return mObjectID; }
    bool IsTemporary() const { return mObjectID < 0; }
    bool IsStructureStore() const { return mStructureStore != 0; }
    bool IsAbstract() const { return mAbstract != 0; }
    void SetAbstract(bool abstract) { mAbstract = abstract ? 1 : 0; }
    // Before BuildChain: the table was stored under a parent that is gone.
    // Its own table then counts the TablePtr field it no longer has, so
    // every field keeps its number, and so its files.
    void SetLostParent(bool lost) { mLostParent = lost; }
    RDL_BaseObject* GetParent() const { return mParent; }
    uint8_t GetInheritanceType() const { return mInheritanceType; }
    uint8_t GetChildrenInheritanceType() const { return mChildrenInheritanceType; }
    const KRN_Array<RDL_BaseObject*>& GetChildren() const { return mChildren; }
    // The links that touch the object, in the order they joined.
    const std::vector<RDL_Link*>& GetLinks() const { return mLinks; }
    // Membership, kept by the links themselves; adding a listed link or
    // removing an unlisted one does nothing.
    void AddLink(RDL_Link* link);
    void RemoveLink(RDL_Link* link);
    // The links connecting this object with other (RDL_Link::Connects).
    uint16_t CountLinksTo(const RDL_BaseObject* other) const;
    // The n-th (1-based) link with a branch at other; null when fewer.
    RDL_Link* GetLinkTo(const RDL_BaseObject* other, uint16_t n) const;
    // The first link whose name is name, case counted; null when none.
    RDL_Link* FindLinkByName(const char* name) const;
    const KRN_Array<RDL_ObjectTable*>& GetChain() const { return mChain; }
    RDL_ObjectTable* GetOwnTable() const { return mOwnTable; }
    RDL_DataBase* GetDataBase() const { return mDataBase; }
    uint32_t GetSystemItem() const final { return mSystemItem; }
    void SetSystemItem(uint32_t item) { mSystemItem = item; }
    const KRN_SmartPtr<KRN_Encryption>& GetEncryptor() const final { return mEncryptor; }
    RDL_BaseObject* AsBaseObject() final { return this; }
    RDL_Object* AsObject() final { return this; }
    const KRN_SmartPtr<KRN_Encryption>& GetDecryptor() const final { return mDecryptor; }

    // Joins the children; 521 when the children are of the other
    // inheritance type. The first child fixes the children's type.
    void AddChild(RDL_BaseObject* child);
    // Leaves the children; the last one leaving resets their type to 0.
    void RemoveChild(RDL_BaseObject* child);

    // The invariants (1) to (3); false names the first one broken.
    bool CheckInvariants() const;

    // --- searching and sorting (RDL_BaseObjectSearch.cpp) ----------------------
    // Every answer is a new set owned by the caller, numbered by the own
    // table. Searches never leave a query text on a field of the chain.
    // The union of the groups' answers; null without a set or when no group
    // has a condition. A condition on a field outside the chain (a linked
    // table's) raises 307 until links are built.
    KRN_BitSet* Find(RDL_SearchSet* set);
    // A WHERE tree: each leaf evaluated by the chain table that holds its
    // field and carried down to the own table; a negation against the own
    // table's records. 308 for an AND or OR without both children, 307 for
    // a leaf without a field or on a field outside the chain, 616 for a
    // leaf its field cannot answer; no set is left behind when it raises.
    KRN_BitSet* FindByTree(const SQL_Condition* root);
    // set (taken over) in the order's keys, ties in ascending RecID order;
    // null without a set or an order, for an empty set, and when the first
    // key cannot be used (indexed by words, no rank map, another object's
    // field). keyCount: the keys used; startsA: the group starts after key
    // groupKey; startsB (when it holds null): those of the final order.
    KRN_ArraySet* Sort(KRN_Set* set, const RDL_SortOrder* order, uint16_t* keyCount,
                       KRN_BitSet** startsA, uint16_t groupKey, KRN_BitSet** startsB);
    // The rank map that sorts the own table's records by field (a field of
    // this object, or a copy of one: its source), built when missing. A map
    // no field owns (carried down the chain) is the caller's to close and
    // delete. Null when the field cannot be ranked: indexed by words, of
    // another object, or without a map.
    KRN_SM* GetRecordSortMap(KRN_BaseField* field);
    // set (taken over), records of the chain table table, carried down to
    // the own table; the same set for the own table; null once a table on
    // the way has no records. 307 for a table outside the chain.
    KRN_Set* TranslateSet(KRN_Set* set, const RDL_ObjectTable* table);

protected:
    // Set by the constructors of the structure store's two tables.
    uint8_t mStructureStore = 0;

private:
    // Runs f on every field of the own chain table (the copies of an
    // ancestor's fields are the ancestor's).
    template <class F>
    void ForEachOwnField(F f);
    // Each own field under the table's current pair re-ciphered from the
    // old cipher to the new pair, and its item's Encrypted written.
    void RecipherFields(const KRN_SmartPtr<KRN_Encryption>& oldDecryptor,
                        const KRN_SmartPtr<KRN_Encryption>& newEncryptor,
                        const KRN_SmartPtr<KRN_Encryption>& newDecryptor);
    // The pair of TakeStoredCiphers.
    void StoredCiphers(KRN_SmartPtr<KRN_Encryption>& encryptor,
                       KRN_SmartPtr<KRN_Encryption>& decryptor) const;
    // The copies of the parent's chain tables, with their fields.
    void CopyChainTo();
    void MakeOwnTable();
    // On a child, given its parent: moves the child's own table to the
    // record whose TablePtr names the parent's current record.
    bool GoToRecordOfParent(RDL_BaseObject* parent);
    // Whether DeleteRecord would take the current record and every record
    // its deletion reaches, changing nothing (523 as DeleteRecord raises).
    bool CanRemove();
    // Whether emptying the own table's files deletes exactly what
    // DeleteAllRecords must, and nothing another record depends on.
    bool CanTruncate();
    // DeleteRecord without draining what the links queued.
    bool DeleteOwnRecord();
    // The deletion of the current record in the tables it lives in.
    bool RemoveCurrentRecord();
    // Whether every link lets the current record go: the records the
    // links' cascades would take are gathered first, and any link refusing
    // one of them refuses the whole deletion.
    bool CanDeleteRecord();
    void NotifyLinksOfDeletion(uint32_t recID);
    // Grows closure to every record its members take with them: the
    // ancestors' records a record extends, the children's records that
    // extend or refer to one, and what the links cascade to. seen gets
    // every link of the tables reached.
    static void GrowDeletionClosure(RDL_DeletionClosure& closure, std::vector<RDL_Link*>& seen);
    // The parent's record that record recID of this object extends or
    // refers to; 0 without a parent.
    uint32_t ParentRecordOf(uint32_t recID) const;
    // 605 on a read-only database.
    void RefuseReadOnly() const;
    // --- field management ----------------------------------------------------------
    class FieldCreation;
    // Every child, grandchild and so on, each after its parent.
    void CollectDescendants(std::vector<RDL_BaseObject*>& out) const;
    // Every descendant, each one's copy of field (at position of its list),
    // and the indexes of the calculated fields reading them dropped.
    void CollectCopies(KRN_BaseField* field, uint16_t position,
                       std::vector<RDL_BaseObject*>& descendants,
                       std::vector<KRN_BaseField*>& copies);
    // Out of this object's list and its table's, and deleted.
    void RemoveListedField(KRN_BaseField* field);
    // A copy of source for every child, on its table at chainPosition, and
    // so on down.
    void AddCopies(KRN_BaseField* source, uint32_t chainPosition, FieldCreation& creation);
    KRN_BaseField* NewFieldFor(const char* name, KRN_FieldType type) const;
    KRN_BaseField* AddNewField(KRN_BaseField* field, const char* methodText);

    // --- searching and sorting -------------------------------------------------
    KRN_BitSet* FindGroup(RDL_SearchGroup& group);
    // The chain's tables' query texts, root first, each table's answer
    // carried down to the next; null when no table had a text.
    KRN_BitSet* FindInChain();
    // The WHERE-tree walk's policy over the chain (FindByTree): each set
    // numbered by a chain table, a subtree on one ancestor's fields
    // combined there and carried down once.
    struct TreeSearch;
    // set (taken over), numbered by chain table from, carried down to
    // chain table to; an empty set there when a table on the way is empty.
    KRN_BitSet* CarryTo(KRN_BitSet* set, uint32_t from, uint32_t to) const;
    // An empty set numbered by the own table.
    KRN_BitSet* NewOwnSet() const;
    // The 1-based chain position of the table holding a field of this
    // object; 0 for any other field.
    uint32_t ChainPositionOf(const KRN_BaseField* field) const;
    // The records of lower whose TablePtr is one of values (sorted in
    // place); null when lower has no records.
    static KRN_ArraySet* CarryDown(KRN_ArraySet& values, RDL_ObjectTable& lower);
    void RefineByFollowingKeys(KRN_MapSet& work, const RDL_SortOrder& order, uint16_t* keyCount,
                               KRN_BitSet** startsA, uint16_t groupKey);
    bool RefineByKey(KRN_MapSet& work, const RDL_SortItem& item);
    // The field a sort key sorts by: a field of this object itself, any
    // other the field it was copied from.
    KRN_BaseField* SortSource(KRN_BaseField* field) const;
    // The rank map of source over the own table's records: the field's own
    // map, or a new one no field owns, carried down from an earlier chain
    // table; null for a field of another object or without a map.
    KRN_SM* GetFieldSortMap(KRN_BaseField* source);
    // map (ranks of source's records) carried to target's records; a new
    // map no field owns.
    KRN_SM* CarrySortMap(RDL_ObjectTable* source, KRN_SM* map, RDL_ObjectTable* target);

    KRN_String mName;
    int32_t mObjectID = 0;
    uint8_t mAbstract = 0;
    RDL_BaseObject* mParent = nullptr;  // not owned
    uint8_t mInheritanceType = kRDL_NoInheritance;
    bool mLostParent = false;
    KRN_Array<RDL_BaseObject*> mChildren;  // not owning
    uint8_t mChildrenInheritanceType = kRDL_NoInheritance;
    std::vector<RDL_Link*> mLinks;       // not owning
    KRN_Array<KRN_BaseField*> mFields;   // not owning: the tables own them
    KRN_Array<RDL_ObjectTable*> mChain;  // deleted with the object
    RDL_ObjectTable* mOwnTable = nullptr;
    RDL_DataBase* mDataBase;  // not owned
    uint32_t mSystemItem = 0;
    uint16_t mCalculatedCount = 0;
    KRN_SmartPtr<KRN_Encryption> mEncryptor;
    KRN_SmartPtr<KRN_Encryption> mDecryptor;

    friend class RDL_ObjectTable;  // joins mChain as it is made
};

// The factory of new tables: numbered by the database (temporary: the
// first free negative number), named "Object <number>" without a name, the
// chain built. A stored table is neither saved nor opened here. 501 for a
// stored table whose name another table has.
RDL_BaseObject* RDL_MakeBaseObject(RDL_DataBase* dataBase, const char* name, RDL_BaseObject* parent,
                                   uint8_t inheritanceType, bool temporary);
