// RDL_DeleteRecords: the walk over the set, with its progress and its count
// of the records left in place.
#include "tables/RDL_DeleteRecords.h"

#include <memory>

#include "kernel/KRN_Set.h"
#include "tables/RDL_BaseObject.h"
#include "tables/RDL_ObjectTable.h"

RDL_DeleteRecords::RDL_DeleteRecords(RDL_BaseObject* object, KRN_Set* set, bool ownsSet,
                                     const char* name)
    : KRN_Task(name != nullptr ? name : kRDL_DeleteRecordsTaskName),
      mObject(object),
      mSet(set),
      mOwnsSet(ownsSet) {}

RDL_DeleteRecords::~RDL_DeleteRecords() {
    if (mOwnsSet) delete mSet;
}

void RDL_DeleteRecords::Run() {
    SetState(kKRN_TaskRunning);
    mLeft = 0;
    RDL_ObjectTable* own = mObject != nullptr ? mObject->GetOwnTable() : nullptr;
    // A null set, a null object or an object without a table of its own counts as zero steps, so
    // the early return below also guards every later use of the set and the table.
    const uint32_t count = mSet != nullptr && own != nullptr ? mSet->GetCount() : 0;
    BeginSteps(count);
    if (count == 0) {
        SetState(kKRN_TaskEnded);
        return;
    }
    // The smart pointer frees the iterator even when DeleteRecord throws out of the loop. Record
    // number 0 marks the end of the walk.
    std::unique_ptr<KRN_SetIterator> it(mSet->MakeIterator());
    for (uint32_t recID = it->FirstItem(); recID != 0; recID = it->NextItem()) {
        // The lock is tested before the move, so a locked record never reaches DeleteRecord. When
        // GoToRecord fails, neither branch counts the record.
        if (own->GetRecordLocker(recID) != 0) {
            ++mLeft;  // (1)
        } else if (own->GoToRecord(recID) && !mObject->DeleteRecord()) {
            ++mLeft;
        }
        CountStep();
        if (IsStopped()) break;  // (2)
    }
    ReportCompletion();
    SetState(kKRN_TaskEnded);
}
