// F_ObjectPTR: the object-pointer field (type 15), a column whose value in
// each record is the RecID of one record of its target table (0: none), and
// at the same time a link of two branches: the field's own table (branch 1)
// and the target (branch 2). Its deletion control decides what deleting a
// target record does to the records pointing at it: clear their pointers
// (0), delete them too (1) or refuse the deletion (2).
//
// As a field it is a BF_TablePTR with its own type code: 4-byte RecIDs,
// always Indexed, so the index answers which records point at a record. As
// a link it sits in the database's list (when named), in its own table's
// and in its target's lists; its table owns it, never the database.
//
// Link item properties beyond the link's (decimal text):
// | id   | property        | text                                           |
// |------|-----------------|------------------------------------------------|
// | -202 | BaseObjectID    | the own table's number                         |
// | -402 | Target          | the target's number, 0 without target          |
// | -403 | DeletionControl | 0, 1 or 2                                      |
//
// Relies on the own table for record reads and updates with key upkeep, on
// the index for the pointing records. Must never:
//  (1) let a target record go while a record points at it under control 2
//      (checked over the whole cascade before anything is deleted);
//  (2) keep a pointer at a target record that went (control 0 clears it,
//      control 1 deletes the pointing record through the deletion queue);
//  (3) be deleted by the database: its table deletes it with its fields.
#pragma once

#include <cstdint>
#include <string>

#include "fields/BF_TablePTR.h"
#include "tables/RDL_Link.h"

class KRN_ArraySet;
class KRN_BitSet;
class KRN_ItemOwner;
class RDL_BaseObject;

inline constexpr int32_t kPropLinkTarget = -402;
inline constexpr int32_t kPropLinkDeletionControl = -403;

// The number row of the object pointer: a table pointer's record form.
extern const KRN_NumberRow kObjectPtrRow;

class F_ObjectPTR : public BF_TablePTR, public RDL_Link {
public:
    // A field of type 15 pointing at target (null: none) under the control;
    // registered in the current database's links when named.
    F_ObjectPTR(const char* name, RDL_BaseObject* target, uint8_t deletionControl);
    // Leaves the own table's, the target's and the database's lists.
    ~F_ObjectPTR() override;

    // --- field slots ----------------------------------------------------------
    /* 3 */ void CopyProperties(const KRN_BaseField& source) override;
    // Joins the object's link list too.
    /* 22 */ void SetBaseObject(KRN_ItemOwner* baseObject) override;
    // The field's files, then its link item (not for a temporary table).
    /* 65 */ void Create() override;
    // The description, then the link item.
    /* 66 */ void DeleteDescription() override;

    // --- link slots -----------------------------------------------------------
    // Turns a relation by key values into pointers: every own record whose
    // foreign key (foreignKey, a field of the own table) equals the key
    // (primaryKey, a field of the target) of a live target record points
    // at that record; records without a match keep their values. Each key
    // is read in its own field's width; a NULL key matches nothing.
    /* 2 */ void ConvertFromRDB(KRN_BaseField* primaryKey, KRN_BaseField* foreignKey) override;
    /* 3 */ uint8_t GetLinkType() const override;
    /* 4 */ KRN_String GetName() const override;
    // A target record with control 2 may go only when nothing points at it.
    /* 5 */ bool CanDeleteRecord(RDL_BaseObject* table) override;
    /* 6 */ uint16_t GetBranchCount() const override;
    /* 7 */ RDL_BaseObject* GetBranchTable(uint16_t index) const override;
    // Branch 1: type 1 makes the field Unique (saved), any other clears it;
    // branch 2: the deletion control.
    /* 8 */ void SetBranch(uint16_t index, uint16_t relType, uint8_t deletionControl) override;
    /* 9 */ void GetBranch(uint16_t index, uint16_t& relType,
                           uint8_t& deletionControl) const override;
    /* 10 */ KRN_String GetBranchName(uint16_t index) const override;
    // Points own record first at target record second; false when the
    // field is Unique and something points there already.
    /* 11 */ bool AddPair(uint32_t first, uint32_t second) override;
    /* 12 */ void RemovePair(uint32_t first, uint32_t second) override;
    // For the target: the records pointing at recID; for the own table: the
    // record pointed at (none for 0). Null for record 0.
    /* 16 */ KRN_Set* FindLinked(RDL_BaseObject* table, uint32_t recID) override;
    /* 18 */ KRN_Set* FindLinkedAll(RDL_BaseObject* table, RDL_BaseObject* other) override;
    /* 19 */ void LoadFromSysItem(KRN_StructureStore* store) override;
    /* 20 */ uint32_t SaveToSysItem() override;
    // After the link's entry: the own table's name, the target's name
    // (empty without one), the control and the owns-target flag (u16 each).
    // The field's own stream slots (its record in a table's field list)
    // stay reachable beside the link's.
    using BF_TablePTR::ReadFromStream;
    using BF_TablePTR::WriteToStream;
    /* 21 */ void WriteToStream(KRN_EmbededFile& stream) override;
    // The rest of the entry after the own table's name, which the maker read.
    /* 22 */ void ReadFromStream(KRN_EmbededFile& stream) override;
    /* 23 */ void OnRecordDeleted(RDL_BaseObject* table, uint32_t recID,
                                  uint8_t deletionControl) override;
    /* 24 */ void OnAllRecordsDeleted(RDL_BaseObject* table, uint8_t deletionControl) override;
    void CollectCascade(RDL_BaseObject* table, uint32_t recID,
                        RDL_DeletionClosure& closure) override;
    // Control 2: a record of the closure in the target that something
    // points at.
    bool RefusesClosure(const RDL_DeletionClosure& closure) override;
    // Control 2 with records pointing into the dropped table.
    bool RefusesDrop(const RDL_BaseObject* table) override;
    // The dropped target is forgotten (saved); the pointers stay as values.
    void OnTableDropped(RDL_BaseObject* table) override;
    void OnTableDestroyed(const RDL_BaseObject* table) override;
    // Its table deletes it.
    bool IsOwnedByDataBase() const override;

    // --- its own ---------------------------------------------------------------
    // A new target: the old pointers become 0 when there was one; saved.
    void SetTarget(RDL_BaseObject* target, bool save);
    void SetDeletionControl(uint8_t control, bool save);
    RDL_BaseObject* GetTarget() const { return mTargetObject; }
    uint8_t GetDeletionControl() const { return mDeletionControl; }
    // A table of the database that is going: the field stops pointing at it.
    void ForgetTable(const RDL_BaseObject* table);

private:
    // The own records pointing at recID (a new set; null without one).
    KRN_ArraySet* Pointing(uint32_t recID);
    // Every record of the set gets the value 0.
    void Clear(const KRN_BitSet& records);
    void Clear(const KRN_ArraySet& records);
    // The own table at record recID with the value written.
    void WriteRecord(uint32_t recID, uint32_t value);
    void SaveProperty(int32_t id, int32_t value);
    void JoinTarget();
    void LeaveTarget();
    // A stored target (its number or quoted name) that names no table, for
    // the database's Diagnose.
    void ReportLostTarget(const std::string& target);

    RDL_BaseObject* mTargetObject = nullptr;  // not owned
    RDL_BaseObject* mJoinedOwn = nullptr;     // the own object whose list holds it
    uint8_t mDeletionControl = kRDL_DeletionClear;
};

// The factory row of type 15 (registered at engine start).
KRN_BaseField* RDL_MakeObjectPtrField(const char* name);
