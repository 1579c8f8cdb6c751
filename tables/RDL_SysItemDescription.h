// RDL_SysItemDescription: the system table "sysItemDescription", the
// catalogue of every kind of structure item and every property an item of a
// kind may carry, one record per kind or property, filled from the static
// table kRDL_SysItemInfo.
//
// Columns, created and attached in this order:
//
// | field        | class (type)              | settings           | meaning |
// |--------------|---------------------------|--------------------|------------------------------------------|
// | "Kind"       | BF_LONG (6)               | Indexed and Unique | the row's id (RDL_SysItemId) |
// | "ParentPtr"  | RDL_SysItemPointer (15)   | Indexed            | RecID of the owner kind's
// record; 0 for kinds | | "ColumnName" | BF_VarChar (26), max 504  | none               | the name
// | | "ColumnType" | BF_BYTE (3)               | none               | the nominal value type (never
// read back) |
//
// The table number is kSysItemDescriptionNumber; as a system table its
// record file and field files carry the structure store's kind of file id.
// It takes no cipher: the catalogue is never enciphered.
//
// Relies on RDL_BaseObject for records and on the "Kind" index for every
// lookup. Must never:
//  (1) repeat a lookup without end: an index error rebuilds the "Kind"
//      index once and the lookup is tried once more;
//  (2) hand out catalogue RecID 0 for an id: 0 means "not catalogued".
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "tables/RDL_BaseObject.h"

class BF_BYTE;
class BF_LONG;
class BF_VarChar;
class RDL_SysItemPointer;

// The id of an item kind (-1 to -10) or of a property (-100 to -1001).
using RDL_SysItemId = int32_t;

// One row of the static catalogue. mOwnerKind 1 to 10 names the kind of
// row 1 to 10 (kind -1 to -10); 0 for the kinds themselves. mValueType is
// the field type code the value nominally has (0 for kinds).
struct RDL_SysItemInfo {
    RDL_SysItemId mId;
    const char* mName;
    int32_t mValueType;
    int32_t mOwnerKind;
};

inline constexpr uint32_t kSysItemInfoCount = 83;
// The rows in their stored order: row n (from 1) is kRDL_SysItemInfo[n - 1].
extern const RDL_SysItemInfo kRDL_SysItemInfo[kSysItemInfoCount];

// The catalogue's text column holds at most this many bytes.
inline constexpr uint16_t kSysItemColumnNameMaxLength = 504;

class RDL_SysItemDescription : public RDL_BaseObject {
public:
    explicit RDL_SysItemDescription(RDL_DataBase* dataBase);

    // The catalogue takes no keys.
    /* 21 */ void InheritCiphers() override {}

    // Adds the 83 rows in table order, looking for none already there: in a
    // fresh table row n gets RecID n, so an owner's row number is its RecID.
    void Fill();
    // Repairs a catalogue that lacks rows: each missing id is added at the
    // end, then every property row's ParentPtr is pointed at its kind's
    // actual RecID; flushed.
    void Complete();
    // A new record: Kind id, ParentPtr owner (a RecID), ColumnName name,
    // ColumnType valueType. 344 when the id is catalogued already.
    uint32_t AddKindRecord(RDL_SysItemId id, uint32_t owner, const char* name, int32_t valueType);
    // RecID of the record of that id (the lowest of several), 0 when none.
    // The answers found are kept until a record of the catalogue is added,
    // updated or deleted, or its index rebuilt.
    uint32_t FindKind(RDL_SysItemId id);
    // Every live row is found through the "Kind" index under its own id:
    // kErrCantReadDomain (321) when one is missed (an id read as not
    // catalogued would hide every item of it). An index error rebuilds the
    // index once, as FindKind does.
    void CheckKindIndex();

    // Creates the four columns on the own table (after BuildChain).
    void CreateFields();

    // The base object's record slots, each forgetting the kept answers.
    uint32_t AddRecord() override;
    void UpdateRecord() override;
    bool DeleteRecord() override;

    BF_LONG* GetKindField() const { return mKind; }
    RDL_SysItemPointer* GetParentPtrField() const { return mParentPtr; }
    BF_VarChar* GetColumnNameField() const { return mColumnName; }
    BF_BYTE* GetColumnTypeField() const { return mColumnType; }

private:
    uint32_t LookUpKind(RDL_SysItemId id);
    void RebuildKindIndex();
    void ForgetKnownKinds();

    // FindKind's answers found since the catalogue last changed: the ids
    // -1 .. -kKnownDirect by -id in mKnownDirect (0: not found yet), since a
    // structure load asks for them tens of thousands of times; others in
    // mKnownKinds.
    static constexpr uint32_t kKnownDirect = 1024;
    std::vector<uint32_t> mKnownDirect = std::vector<uint32_t>(kKnownDirect + 1, 0);
    std::unordered_map<RDL_SysItemId, uint32_t> mKnownKinds;

    // Owned by the own table once attached.
    BF_LONG* mKind = nullptr;
    RDL_SysItemPointer* mParentPtr = nullptr;
    BF_VarChar* mColumnName = nullptr;
    BF_BYTE* mColumnType = nullptr;
};

// Makes "sysItemDescription" in the database: built, its columns created,
// "Kind" made Indexed and Unique without saving, opened. The database's
// table list owns it.
RDL_SysItemDescription* RDL_MakeSysItemDescription(RDL_DataBase* dataBase);
