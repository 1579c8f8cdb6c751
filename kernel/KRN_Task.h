// KRN_Task: the base of every long operation, and KRN_RunTask.
//
// A task's Run does its whole work synchronously on the calling thread. The
// protocol every Run follows: SetState(1); a work loop that stops before a
// step when the state is 2 or 3 (so that a receiver or another party can
// stop it through SetState), advancing the per-cent counter by one whenever
// another whole per cent is done and telling the progress receiver; when the
// state is still 1 at the end, the receiver gets 100 and then 200; then
// SetState(2). A failure of the work is left as the task's error code;
// exceptions the task does not catch pass through Run.
//
// The protected helpers below carry that protocol so each task only writes
// its loop. The state byte is atomic: another thread may stop a running
// task through SetState, and the work loop sees it at its next step.
#pragma once

#include <atomic>
#include <cstdint>

#include "kernel/KRN_String.h"

// Receives progress values: the per-cent counter after each step, then 100,
// then 200 at a normal end.
class KRN_Progresser {
public:
    virtual ~KRN_Progresser() = default;
    virtual void Progress(uint16_t value) = 0;
};
using KRN_TaskProgress = KRN_Progresser;

// States of a task. 2 and 3 both stop a work loop; 3 is only ever a request.
enum KRN_TaskState : uint8_t {
    kKRN_TaskNew = 0,
    kKRN_TaskRunning = 1,
    kKRN_TaskEnded = 2,
    kKRN_TaskStopRequest = 3,
};

// The values a receiver gets after the per-cent steps of a normal end.
inline constexpr uint16_t kKRN_ProgressComplete = 100;
inline constexpr uint16_t kKRN_ProgressFinished = 200;
// The per-cent counter never passes this.
inline constexpr uint16_t kKRN_PercentMax = 100;

class KRN_Task {
public:
    // Copies the name; every other field is 0 or null.
    explicit KRN_Task(const char* name);
    // Deletes the progress receiver and the auxiliary object when owned.
    virtual ~KRN_Task();
    KRN_Task(const KRN_Task&) = delete;
    KRN_Task& operator=(const KRN_Task&) = delete;

    virtual void Run() = 0;
    virtual void SetState(uint8_t state) { mState.store(state); }

    uint8_t GetState() const { return mState.load(); }
    const KRN_String& GetName() const { return mName; }
    int32_t GetErrorCode() const { return mErrorCode; }
    void SetErrorCode(int32_t code) { mErrorCode = code; }
    uint16_t GetPercent() const { return mPercent; }
    void SetPercent(uint16_t percent) { mPercent = percent; }
    uint32_t GetCounter() const { return mCounter; }
    void SetCounter(uint32_t counter) { mCounter = counter; }

    // Attaches a receiver (null detaches); an owned one is deleted with the
    // task, or when another receiver replaces it.
    void SetProgresser(KRN_Progresser* receiver, bool owns);
    KRN_Progresser* GetProgresser() const { return mProgresser; }

    // Attaches an optional object of any class; an owned one is deleted with
    // the task (or when another object replaces it), through its own type.
    template <class T>
    void SetAuxiliary(T* object, bool owns) {
        if (mAuxiliary != object) DropAuxiliary();
        mAuxiliary = object;
        mAuxiliaryDeleter = [](void* p) { delete static_cast<T*>(p); };
        mOwnsAuxiliary = owns;
    }
    template <class T>
    T* GetAuxiliary() const {
        return static_cast<T*>(mAuxiliary);
    }

protected:
    // True when the work loop must stop before its next step (state 2 or 3).
    bool IsStopped() const {
        const uint8_t state = mState.load();
        return state == kKRN_TaskEnded || state == kKRN_TaskStopRequest;
    }
    // Sends a value to the receiver, when one is attached.
    void ReportProgress(uint16_t value);
    // Another whole per cent is done: the counter grows by one while below
    // 100, and the receiver gets it.
    void StepPercent();
    // Starts per-cent counting over `total` items, spread over `passes`
    // passes: the counter is 0 and the k-th mark lies at k * total / 100 *
    // passes items, reckoned in whole numbers (marks added up in floating
    // point drift, and the 100th one could be passed by the last item, so
    // that 100 came twice).
    void BeginSteps(uint32_t total, uint32_t passes = 1);
    // One item is done: when the count of items passes the next mark, the
    // mark moves on and StepPercent runs (at most once per item, so fewer
    // than 100 items step once each).
    void CountStep();
    // The end of a normal run: when the state is still 1, the receiver gets
    // 100 and then 200.
    void ReportCompletion();

private:
    void DropAuxiliary();

    uint16_t mPercent = 0;
    uint32_t mCounter = 0;
    KRN_String mName;
    std::atomic<uint8_t> mState{kKRN_TaskNew};
    void* mAuxiliary = nullptr;
    void (*mAuxiliaryDeleter)(void*) = nullptr;
    bool mOwnsAuxiliary = false;
    int32_t mErrorCode = 0;
    KRN_Progresser* mProgresser = nullptr;
    bool mOwnsProgresser = false;
    // Per-cent marks of BeginSteps / CountStep: items times passes, the
    // items done, the marks passed.
    uint64_t mStepTotal = 0;
    uint64_t mVisited = 0;
    uint64_t mMarks = 0;
};

// Runs the task, deletes it (also when Run throws; the exception then passes
// on) and returns the error code it left.
int32_t KRN_RunTask(KRN_Task* task);
