// RDL_Relation: the link whose sides are explicit branches (RDL_RelationBranch),
// base of the binary relation and of the key-field relations: branch access,
// the branches' "LinkBranch" items and stream entries, and Drop.
//
// LinkBranch item (kind kItemKindLinkBranch, one per branch under the
// relation's "Link" item, in branch order = ascending RecID order):
// | id   | property        | text                                           |
// |------|-----------------|------------------------------------------------|
// | -500 | Name            | the branch table's name                        |
// | -501 | RelType         | relation type, decimal                         |
// | -502 | DeletionControl | deletion control, decimal                      |
// Stream part, after the link's: u16 branch count, then per branch the
// table's name (u32 length, bytes), u16 relation type, u16 deletion control
// (its low byte is used), numbers in the stream's byte order.
//
// Relies on RDL_Link for registration and the link item. Must never:
//  (1) leave more "LinkBranch" items than branches after a save (saving
//      again updates the items in order and removes extras);
//  (2) drop a relation that holds pairs (551, nothing changed).
#pragma once

#include <cstdint>

#include "kernel/KRN_Array.h"
#include "kernel/KRN_String.h"
#include "tables/RDL_Link.h"

class KRN_SecondaryIndex;

inline constexpr int32_t kItemKindLinkBranch = -5;
inline constexpr int32_t kPropBranchName = -500;
inline constexpr int32_t kPropBranchRelType = -501;
inline constexpr int32_t kPropBranchDeletionControl = -502;

// One side of a relation. The relation owns it and its pair index object.
struct RDL_RelationBranch {
    RDL_BaseObject* mTable = nullptr;  // not owned
    KRN_BaseField* mField = nullptr;   // not owned: RecID or the key field
    uint16_t mRelType = kRDL_ManySide;
    uint8_t mDeletionControl = kRDL_DeletionClear;
    KRN_SecondaryIndex* mPairIndex = nullptr;  // owned; binary relations only
    bool mRegistered = false;                  // in the table's list of links
};

class RDL_Relation : public RDL_Link {
public:
    explicit RDL_Relation(bool unregistered);
    RDL_Relation(const char* name, bool unregistered);

    // --- slots of RDL_Link -------------------------------------------------
    // Deletes each branch's index object (not its file) and leaves the
    // branch tables' lists.
    /* 0 */ ~RDL_Relation() override;
    /* 4 */ KRN_String GetName() const override;
    /* 5 */ bool CanDeleteRecord(RDL_BaseObject* table) override;
    /* 6 */ uint16_t GetBranchCount() const override;
    /* 7 */ RDL_BaseObject* GetBranchTable(uint16_t index) const override;
    // A changed type runs ChangeRelationType first.
    /* 8 */ void SetBranch(uint16_t index, uint16_t relType, uint8_t deletionControl) override;
    /* 9 */ void GetBranch(uint16_t index, uint16_t& relType,
                           uint8_t& deletionControl) const override;
    /* 10 */ KRN_String GetBranchName(uint16_t index) const override;
    // Reads the branches (308 for a branch naming no table).
    /* 19 */ void LoadFromSysItem(KRN_StructureStore* store) override;
    /* 20 */ uint32_t SaveToSysItem() override;
    /* 21 */ void WriteToStream(KRN_EmbededFile& stream) override;
    /* 22 */ void ReadFromStream(KRN_EmbededFile& stream) override;
    // A relation holding pairs refuses; dropping the table drops it.
    bool RefusesDrop(const RDL_BaseObject* table) override;
    void OnTableDropped(RDL_BaseObject* table) override;

    // --- slots of RDL_Relation ------------------------------------------
    // A branch of table over its RecID field; joins the table's list of
    // links unless doNotRegister.
    virtual void AddBranch(RDL_BaseObject* table, uint16_t relType, uint8_t deletionControl,
                           bool doNotRegister);
    virtual bool IsEmpty() = 0;
    // 551 when not empty (nothing changes); else the storage and the "Link"
    // item go and the relation deletes itself. REQUIRES: made by new.
    virtual void Drop();
    virtual void DropStorage();
    virtual void DropStorageStep();
    // 1-based; null outside 1..count.
    virtual RDL_RelationBranch* GetRelationBranch(uint16_t index) const;
    // Changes a branch's type where the storage allows it; here only the
    // stored type.
    virtual void ChangeRelationType(RDL_RelationBranch* branch, uint16_t relType);

protected:
    RDL_RelationBranch* AppendBranch(RDL_BaseObject* table, KRN_BaseField* field, uint16_t relType,
                                     uint8_t deletionControl, bool doNotRegister);

    KRN_String mName;
    KRN_Array<RDL_RelationBranch*> mBranches;  // owning: deleted by the relation
};
