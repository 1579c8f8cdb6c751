// RDL_Link: the abstract base of every connection between records of tables
// (the object-pointer field's link part, the binary relation, the key-field
// relations), its registration in its database, its "Link" system item and
// its entry of the old structure stream, and the makers that rebuild links
// when a structure is loaded. RDL_DeletionQueue, the one work list through
// which deletions spread from link to link.
//
// A link reaches its sides (branches) only through the virtual operations
// below, kept in a fixed order (slot numbers in the comments). Sets that
// the searches return are new and owned by the caller.
//
// Link item (kind kItemKindLink, under the Database item); every value is
// decimal text or plain text:
// | id   | property        | text                                           |
// |------|-----------------|------------------------------------------------|
// | -400 | Name            | the link's name                                |
// | -401 | LinkType        | 0 object pointer, 1 binary, 2 key fields       |
// Old stream entry: u8 link type, the name (u32 length, bytes); then the
// link's own part.
//
// Relies on the database for the list of links and the structure store.
// Must never:
//  (1) save a system link or an unregistered one as a "Link" item;
//  (2) write a second "Link" item for a link saved before (mItem is kept);
//  (3) spread a deletion by recursion: a link that deletes further records
//      hands them to RDL_DeletionQueue, which the outermost deletion drains,
//      each record once.
#pragma once

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "kernel/KRN_String.h"

class KRN_ArraySet;
class KRN_BaseField;
class KRN_EmbededFile;
class KRN_Set;
class KRN_StructureStore;
class RDL_BaseObject;
class RDL_DataBase;

// Link type codes (the "LinkType" property, the first byte in the stream).
inline constexpr uint8_t kRDL_LinkObjectPtr = 0;
inline constexpr uint8_t kRDL_LinkBinary = 1;
inline constexpr uint8_t kRDL_LinkKeyFields = 2;

// Properties of a "Link" item.
inline constexpr int32_t kPropLinkName = -400;
inline constexpr int32_t kPropLinkType = -401;

// Relation type of a branch: the one side; any other value is a many side.
inline constexpr uint16_t kRDL_OneSide = 1;
inline constexpr uint16_t kRDL_ManySide = 0;

// Deletion controls: 0 unlinks (or clears pointers), 1 deletes the linked
// records too; the object-pointer field adds 2, refusing the deletion.
inline constexpr uint8_t kRDL_DeletionClear = 0;
inline constexpr uint8_t kRDL_DeletionCascade = 1;
inline constexpr uint8_t kRDL_DeletionRefuse = 2;

// One record of one table.
using RDL_RecordRef = std::pair<RDL_BaseObject*, uint32_t>;

// The records a deletion takes, as far as the links see them: what a link
// says must go with a record (Collect) and whether a link refuses one.
class RDL_DeletionClosure {
public:
    // Adds a record; false when it is in already.
    bool Add(RDL_BaseObject* table, uint32_t recID);
    bool Contains(RDL_BaseObject* table, uint32_t recID) const;
    const std::vector<RDL_RecordRef>& GetRecords() const { return mOrder; }

private:
    std::set<RDL_RecordRef> mSeen;
    std::vector<RDL_RecordRef> mOrder;
};

// The records links asked to delete while a deletion runs: the outermost
// deletion of the thread drains it; the ones inside it only add.
class RDL_DeletionQueue {
public:
    // Marks a deletion as running; true for the outermost one.
    static bool Enter();
    static void Leave();
    static void Push(RDL_BaseObject* table, uint32_t recID);
    // The next record to delete, false when the list is empty.
    static bool Pop(RDL_RecordRef& out);
    // Forgets what is left (after a failure).
    static void Clear();
    // While the outermost deletion deletes what was queued: the records'
    // closure was checked before the first of them went.
    static void SetDraining(bool draining);
    static bool IsDraining();
};

class RDL_Link {
public:
    // Joins RDL_CurrentDataBase's list unless unregistered; mItem 0, not a
    // system link.
    explicit RDL_Link(bool unregistered);
    RDL_Link(const RDL_Link&) = delete;
    RDL_Link& operator=(const RDL_Link&) = delete;

    // --- virtual operations, in slot order --------------------------------
    // Leaves the database's list when registered.
    /* 0 */ virtual ~RDL_Link();
    // Called after a link is made from the structure; nothing here.
    /* 1 */ virtual void Open();
    // Turns a relation by key values into this link's own form; nothing
    // here (the object-pointer field acts).
    /* 2 */ virtual void ConvertFromRDB(KRN_BaseField* primaryKey, KRN_BaseField* foreignKey);
    /* 3 */ virtual uint8_t GetLinkType() const = 0;
    /* 4 */ virtual KRN_String GetName() const = 0;
    // Whether the table's current record may go as far as this link alone
    // is concerned.
    /* 5 */ virtual bool CanDeleteRecord(RDL_BaseObject* table) = 0;
    /* 6 */ virtual uint16_t GetBranchCount() const = 0;
    // 1-based; null outside 1..count.
    /* 7 */ virtual RDL_BaseObject* GetBranchTable(uint16_t index) const = 0;
    /* 8 */ virtual void SetBranch(uint16_t index, uint16_t relType, uint8_t deletionControl) = 0;
    /* 9 */ virtual void GetBranch(uint16_t index, uint16_t& relType,
                                   uint8_t& deletionControl) const = 0;
    /* 10 */ virtual KRN_String GetBranchName(uint16_t index) const = 0;
    // first: the record of branch 1, second: that of branch 2. False when
    // the pair exists or the relation types forbid it; nothing stored then.
    /* 11 */ virtual bool AddPair(uint32_t first, uint32_t second) = 0;
    /* 12 */ virtual void RemovePair(uint32_t first, uint32_t second) = 0;
    /* 13 */ virtual void Prepare(RDL_BaseObject* table, RDL_BaseObject* other);
    /* 14 */ virtual void Finish();
    // The searches answer for the side of table and return records of the
    // other side.
    /* 15 */ virtual uint32_t FindLinkedRecord(RDL_BaseObject* table, uint32_t recID);
    /* 16 */ virtual KRN_Set* FindLinked(RDL_BaseObject* table, uint32_t recID);
    /* 17 */ virtual KRN_Set* FindLinkedSet(RDL_BaseObject* table, KRN_Set* records);
    /* 18 */ virtual KRN_Set* FindLinkedAll(RDL_BaseObject* table, RDL_BaseObject* other);
    /* 19 */ virtual void LoadFromSysItem(KRN_StructureStore* store);
    // Adds the "Link" item when there is none yet, writes LinkType and
    // Name; returns the item.
    /* 20 */ virtual uint32_t SaveToSysItem();
    /* 21 */ virtual void WriteToStream(KRN_EmbededFile& stream);
    /* 22 */ virtual void ReadFromStream(KRN_EmbededFile& stream);
    /* 23 */ virtual void OnRecordDeleted(RDL_BaseObject* table, uint32_t recID,
                                          uint8_t deletionControl);
    /* 24 */ virtual void OnAllRecordsDeleted(RDL_BaseObject* table, uint8_t deletionControl);
    // --- added after the slots --------------------------------------------
    // The records that must go with record recID of table through this link
    // (added to closure); nothing here.
    virtual void CollectCascade(RDL_BaseObject* table, uint32_t recID,
                                RDL_DeletionClosure& closure);
    // Whether this link refuses that every record of closure goes (a
    // record outside it still depending on one inside); false here.
    virtual bool RefusesClosure(const RDL_DeletionClosure& closure);
    // Whether dropping table must be refused because of this link (a
    // relation holding pairs); false here.
    virtual bool RefusesDrop(const RDL_BaseObject* table);
    // table is being dropped: a relation drops itself, a pointer at table
    // loses its target. Nothing here.
    virtual void OnTableDropped(RDL_BaseObject* table);
    // table's object is being destroyed (the database closing): a link
    // that outlives it forgets it. Nothing here.
    virtual void OnTableDestroyed(const RDL_BaseObject* table);
    // Whether the database deletes the link when it releases its files
    // (an object pointer belongs to its table instead).
    virtual bool IsOwnedByDataBase() const;

    // --- non-virtual -------------------------------------------------------
    // The first branch from first on whose table is table; 0 when none.
    uint16_t FindBranch(const RDL_BaseObject* table, uint16_t first) const;
    // A has a branch; B another one (a second one when A is B).
    bool Connects(const RDL_BaseObject* a, const RDL_BaseObject* b) const;
    // Some branch's relation type is not kRDL_OneSide.
    bool HasManySide() const;
    // OnRecordDeleted with the deletion control of table's branch; nothing
    // for record 0 or a table without a branch.
    void NotifyDelete(RDL_BaseObject* table, uint32_t recID);
    void NotifyDeleteAll(RDL_BaseObject* table);

    RDL_DataBase* GetDataBase() const { return mDataBase; }
    uint32_t GetItem() const { return mItem; }
    void SetItem(uint32_t item) { mItem = item; }
    bool IsSystem() const { return mSystem; }
    void SetSystem(bool system) { mSystem = system; }
    bool IsUnregistered() const { return mUnregistered; }
    // Whether the structure saves this link.
    bool IsSaved() const { return !mSystem && !mUnregistered; }
    // The link's "Link" item removed from the store (nothing without one).
    void RemoveSysItem();

protected:
    RDL_DataBase* mDataBase;  // not owned
    uint32_t mItem = 0;
    bool mSystem = false;
    bool mUnregistered;
};

// A link made from its "Link" item, its own properties read and opened; null
// for a type other than 0 and 1, or an object pointer whose table or field
// is gone.
RDL_Link* RDL_LoadLinkFromItem(KRN_StructureStore* store, uint32_t item);
RDL_Link* RDL_MakeLinkFromItem(KRN_StructureStore* store, uint32_t item, uint8_t linkType,
                               const char* name);
// A link read from the old stream at its position and opened. 308 for an
// object pointer its table does not have and for a type other than 0 and 1
// (nothing could read the rest of the entry).
RDL_Link* RDL_LoadLinkFromStream(KRN_EmbededFile& stream);
RDL_Link* RDL_MakeLinkFromStream(KRN_EmbededFile& stream, uint8_t linkType, const char* name);
