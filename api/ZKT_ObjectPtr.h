// ZKT_ObjectPtr: the public object-pointer field (type 15), whose value is
// the RecID of a record of its target table (0: none). It is a ZKT_ULong
// for its value and a ZKT_Link for the link between its own table (branch
// 1) and the target (branch 2).
//
// Relies on F_ObjectPTR, its engine field, which is also its engine link.
// From construction to destruction the link part is listed in the
// database's link array, in its owner's and, when the target is another
// table, in the target's; SetTarget moves it between target arrays. The
// target and the deletion control stay across unbinding and are pushed to
// a new engine field by ApplyParameters.
// Must never:
//  (1) be listed twice in one table object's link array (a pointer into
//      its own table is listed once);
//  (2) keep the flags a caller asks for: it is always Indexed (0x01).
#pragma once

#include <cstdint>

#include "api/ZKT_Link.h"
#include "api/ZKT_NumberFields.h"

class F_ObjectPTR;

class ZKT_ObjectPtr : public ZKT_ULong, public ZKT_Link {
public:
    // target: null for none; deletionControl: 0 clear, 1 cascade, 2 refuse.
    ZKT_ObjectPtr(const char* name, ZKT_BaseObject* target, uint8_t deletionControl);
    ~ZKT_ObjectPtr() override;

    // Bound only: every record of this table whose foreignKey equals the
    // primaryKey of a target record points at it (a task "Replacing...").
    virtual void ConvertFromRDB(ZKT_Field* primaryKey, ZKT_Field* foreignKey);

    // --- link slots -------------------------------------------------------------
    uint8_t GetLinkType() const override;
    // The field's name (both bases' slot).
    const char* GetName() const override;
    // Bound only: with control 2, false when a record points at table's
    // current record; true for the own table and any other control.
    bool MayDeleteRecord(ZKT_BaseObject* table) override;
    uint16_t GetBranchCount() const override;
    // Branch 1: the owner; else the target.
    ZKT_BaseObject* GetBranchBaseObject(uint16_t branch) const override;
    void GetBranch(uint16_t branch, uint16_t& count, uint8_t& deletionControl) const override;
    // Branch 1: count 1 makes the field Unique, any other clears it; the
    // other branches and the third value are ignored.
    void SetBranch(uint16_t branch, uint16_t count, uint8_t third) override;
    // Bound only: the engine field's name; null unbound.
    const char* GetNameBetween(ZKT_BaseObject* a, ZKT_BaseObject* b) const override;
    // Bound only: false (nothing stored) when the field is Unique and a
    // record points at pair[1] already.
    bool LinkRecords(const uint32_t pair[2]) override;
    void UnlinkRecords(const uint32_t pair[2]) override;

    // Pushes the target and the deletion control to a newly made engine
    // field (unsaved), and takes the engine field as the engine link.
    void ApplyParameters() override;
    // After every declared table was made: the engine field points at the
    // target's stored table when it does not yet (saved).
    void CompleteTarget();
    // The owner or the target is being destroyed: forgotten here, its link
    // array left alone.
    void ForgetBaseObject(const ZKT_BaseObject* table) override;

    // --- non-virtual --------------------------------------------------------------
    // Bound: the engine field points at target's table first (clearing
    // values that no longer fit; saved when asked), so a failure leaves the
    // public target unchanged. Then the link moves between target arrays.
    void SetTarget(ZKT_BaseObject* target, bool save);
    // Bound: the engine field's control too (saved when asked).
    void SetDeletionControl(uint8_t kind, bool save);
    // For wrapping a stored field as a cursor column: the target without
    // touching any link array.
    void SetTargetDirect(ZKT_BaseObject* target) { mTarget = target; }

    ZKT_BaseObject* GetTarget() const { return mTarget; }
    uint8_t GetDeletionControl() const { return mDeletionControl; }
    // The bound engine field; null unbound.
    F_ObjectPTR* GetEnginePointer() const;

private:
    // The link part joins the target's link array, unless it is null or
    // the owner (listed once, by the constructor); leaves the one joined.
    void JoinTargetArray(ZKT_BaseObject* table);
    void LeaveTargetArray();

    ZKT_BaseObject* mTarget = nullptr;  // not owned
    uint8_t mDeletionControl = 0;
    // The table objects whose link arrays list this link (null: none);
    // what the destructor leaves, whatever the owner became since.
    ZKT_BaseObject* mListedOwner = nullptr;
    ZKT_BaseObject* mListedTarget = nullptr;
};
