// KRN_IndexerTask: the index build run, its two reading paths and the
// clean-up that every exit of the run goes through.
#include "pages/KRN_IndexerTask.h"

KRN_IndexerTask::KRN_IndexerTask(const char* caption, KRN_SecondaryIndex* index)
    : KRN_Task(caption), mIndex(index) {}

KRN_IndexerTask::~KRN_IndexerTask() {}

void KRN_IndexerTask::SetState(uint8_t state) {
    KRN_Task::SetState(state);
}

void KRN_IndexerTask::Run() {
    SetState(kKRN_TaskRunning);
    SetState(kKRN_TaskEnded);
}

void KRN_IndexerTask::ReadByBlocks() {}
void KRN_IndexerTask::ReadByRecords() {}
void KRN_IndexerTask::Fill() {}
void KRN_IndexerTask::HoldBlockOf(uint32_t) {}
void KRN_IndexerTask::ReleaseHeldBlock() {}
void KRN_IndexerTask::FinishReading() {}
bool KRN_IndexerTask::UseRecordPath() const {
    return false;
}
