// KRN_Task: construction, destruction, the progress helpers and KRN_RunTask.
#include "kernel/KRN_Task.h"

#include <cassert>

#include "kernel/KRN_Deleter.h"

namespace {
constexpr uint64_t kPercentPerWhole = 100;
}

KRN_Task::KRN_Task(const char* name) : mName(name) {}

KRN_Task::~KRN_Task() {
    if (mOwnsProgresser) delete mProgresser;
    DropAuxiliary();
}

void KRN_Task::DropAuxiliary() {
    // A void pointer has lost the object's type, so the function stored by SetAuxiliary casts it
    // back before deleting.
    if (mOwnsAuxiliary && mAuxiliary != nullptr) mAuxiliaryDeleter(mAuxiliary);
    mAuxiliary = nullptr;
    mOwnsAuxiliary = false;
}

void KRN_Task::SetProgresser(KRN_Progresser* receiver, bool owns) {
    // Attaching the same receiver again changes only the ownership; deleting it here would leave
    // mProgresser dangling.
    if (mOwnsProgresser && mProgresser != receiver) delete mProgresser;
    mProgresser = receiver;
    mOwnsProgresser = owns;
}

void KRN_Task::ReportProgress(uint16_t value) {
    if (mProgresser != nullptr) mProgresser->Progress(value);
}

void KRN_Task::StepPercent() {
    if (mPercent < kKRN_PercentMax) ++mPercent;
    ReportProgress(mPercent);
}

void KRN_Task::BeginSteps(uint32_t total, uint32_t passes) {
    mPercent = 0;
    mVisited = 0;
    mMarks = 0;
    // Widened before the multiplication so that the product cannot wrap in 32 bits.
    mStepTotal = uint64_t(total) * passes;
}

void KRN_Task::CountStep() {
    // With 200 steps the first mark is passed at step 3, since 2 * 100 is not above 200, and step
    // 200 leaves the marks at 99. The value 100 is thus left to ReportCompletion.
    ++mVisited;
    // Past the next mark: visited > (marks + 1) * total / 100.
    if (mVisited * kPercentPerWhole > (mMarks + 1) * mStepTotal) {
        ++mMarks;
        StepPercent();
    }
}

void KRN_Task::ReportCompletion() {
    if (mState != kKRN_TaskRunning) return;
    ReportProgress(kKRN_ProgressComplete);
    ReportProgress(kKRN_ProgressFinished);
}

int32_t KRN_RunTask(KRN_Task* task) {
    assert(task != nullptr);
    KRN_Deleter<KRN_Task> owner(&task);
    task->Run();
    // The code is read before owner goes out of scope and the task with it.
    return task->GetErrorCode();
}
