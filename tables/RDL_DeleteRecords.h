// RDL_DeleteRecords: the long operation that deletes the records of a set
// from one base object, one record at a time, through the object's own
// DeleteRecord, so the deletion modes of the chain and the links' rules
// apply to every record.
//
// Progress: one step per whole per cent of the set's members visited (at
// most one per record), then 100 and 200 at a normal end; an empty set
// reports nothing. A record that any thread has locked (the caller's own
// included) is left in place, as is one that DeleteRecord refuses; both are
// counted (GetLeftCount), so a caller learns that the set was not wholly
// deleted. A member that no longer exists is skipped and not counted: there
// is nothing of it left.
//
// Relies on the object for the deletion and on its own table for locks and
// moves. Must never:
//  (1) delete a record that a thread holds locked;
//  (2) keep going once the state is 2 or 3 (read after every record);
//  (3) swallow an error of the deletion: it ends the walk and passes out of
//      Run, the records deleted before it staying deleted.
#pragma once

#include <cstdint>

#include "kernel/KRN_Task.h"

class KRN_Set;
class RDL_BaseObject;

// The task's name when none is given.
inline constexpr const char* kRDL_DeleteRecordsTaskName = "DeleteRecords";

class RDL_DeleteRecords : public KRN_Task {
public:
    // ownsSet: the task deletes the set with itself. name null: the default.
    RDL_DeleteRecords(RDL_BaseObject* object, KRN_Set* set, bool ownsSet,
                      const char* name = nullptr);
    ~RDL_DeleteRecords() override;

    void Run() override;

    // Members that still exist after the run: locked or refused.
    uint32_t GetLeftCount() const { return mLeft; }

private:
    RDL_BaseObject* mObject;  // not owned
    KRN_Set* mSet;
    bool mOwnsSet;
    uint32_t mLeft = 0;
};
