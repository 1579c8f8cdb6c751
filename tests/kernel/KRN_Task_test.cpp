// Tasks: the progress protocol, stopping, ownership and KRN_RunTask.
#include "kernel/KRN_Task.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace {

// Records every value; can stop its task when it sees a given value.
class Recorder : public KRN_Progresser {
public:
    // The flag is written by the destructor, so the caller's bool must outlive the recorder. Null
    // means that nobody asks.
    explicit Recorder(bool* deleted = nullptr) : mDeleted(deleted) {}
    ~Recorder() override {
        if (mDeleted) *mDeleted = true;
    }
    void Progress(uint16_t value) override {
        values.push_back(value);
        // Runs inside the task's own CountStep call, so the stop takes effect at the loop's next
        // test, with no second thread involved.
        if (task != nullptr && value == stopAt) task->SetState(stopState);
    }
    std::vector<uint16_t> values;
    KRN_Task* task = nullptr;
    uint16_t stopAt = 0;
    uint8_t stopState = kKRN_TaskEnded;

private:
    bool* mDeleted;
};

// A task over `items` items that follows the protocol with the base's helpers.
class CountingTask : public KRN_Task {
public:
    CountingTask(uint32_t items, bool* deleted = nullptr)
        : KRN_Task("Counting"), mItems(items), mDeleted(deleted) {}
    ~CountingTask() override {
        if (mDeleted) *mDeleted = true;
    }
    void Run() override {
        SetState(kKRN_TaskRunning);
        BeginSteps(mItems);
        // The stop is tested before each item, never within one, so an item that has begun is
        // still finished and counted.
        for (uint32_t i = 0; i < mItems && !IsStopped(); ++i) {
            // Counts from 1, so the default 0 never throws. The throw comes before the item is
            // counted and skips the completion report and the final state.
            if (throwAt == i + 1) throw std::runtime_error("work failed");
            ++done;
            CountStep();
        }
        // Must come before the state is set to ended: ended also counts as stopped, and a stopped
        // task reports neither 100 nor 200.
        ReportCompletion();
        SetState(kKRN_TaskEnded);
        SetErrorCode(errorToLeave);
    }
    uint32_t done = 0;
    uint32_t throwAt = 0;
    int32_t errorToLeave = 0;

private:
    uint32_t mItems;
    bool* mDeleted;
};

// 130 and 1300: a per-cent step of 1.3 or 13 items, added up in floating
// point, fell short of the last mark, so the last item stepped to 100 and
// completion sent 100 a second time.
TEST(KrnTask, NormalEndReportsEachPercentOnceThen100And200) {
    for (uint32_t items : {1u, 7u, 50u, 99u, 100u, 130u, 333u, 1000u, 1300u, 2500u}) {
        SCOPED_TRACE(items);
        CountingTask task(items);
        Recorder r;
        task.SetProgresser(&r, false);
        task.Run();
        // There are at most 99 marks: 7 items report 1 to 7, while 2500 items report 1 to 99. In
        // both cases 100 and 200 follow.
        const uint16_t steps = static_cast<uint16_t>(items < 99 ? items : 99);
        std::vector<uint16_t> expected;
        for (uint16_t p = 1; p <= steps; ++p) expected.push_back(p);
        expected.push_back(100);
        expected.push_back(200);
        EXPECT_EQ(r.values, expected);
        // The completion values go to the receiver only; the task's own percentage stays at the
        // last mark.
        EXPECT_EQ(task.GetPercent(), steps);
        EXPECT_EQ(task.GetState(), kKRN_TaskEnded);
        EXPECT_EQ(task.done, items);
    }
}

TEST(KrnTask, StopStateEndsTheLoopWithoutCompletion) {
    for (uint8_t stop : {uint8_t{kKRN_TaskEnded}, uint8_t{kKRN_TaskStopRequest}}) {
        SCOPED_TRACE(int{stop});
        CountingTask task(1000);
        Recorder r;
        r.task = &task;
        r.stopAt = 10;
        r.stopState = stop;
        task.SetProgresser(&r, false);
        task.Run();
        EXPECT_EQ(r.values.back(), 10);  // neither 100 nor 200
        EXPECT_EQ(r.values.size(), 10u);
        EXPECT_EQ(task.done, 101u);  // 10 % is passed by item 101, which was finished
        // Run sets this state itself on the way out, so a stop request also finishes as ended.
        EXPECT_EQ(task.GetState(), kKRN_TaskEnded);
    }
}

TEST(KrnTask, RunsWithoutReceiver) {
    CountingTask task(300);
    EXPECT_EQ(task.GetState(), kKRN_TaskNew);
    EXPECT_EQ(task.GetErrorCode(), 0);
    EXPECT_STREQ(task.GetName().GetText(), "Counting");
    task.Run();
    // The percentage is counted even when nobody receives it.
    EXPECT_EQ(task.GetPercent(), 99);
    EXPECT_EQ(task.done, 300u);
}

TEST(KrnTask, DeletesOnlyWhatItOwns) {
    bool ownedGone = false, keptGone = false, auxGone = false;
    Recorder kept(&keptGone);
    {
        // The inner scope destroys the task before the flags are read, which shows what its
        // destructor deletes.
        CountingTask task(1);
        task.SetProgresser(new Recorder(&ownedGone), true);
        task.SetAuxiliary(new Recorder(&auxGone), true);
        task.SetProgresser(&kept, false);  // replacing deletes the owned one
        EXPECT_TRUE(ownedGone);
        EXPECT_FALSE(auxGone);
    }
    EXPECT_TRUE(auxGone);
    // This recorder is a local variable, so deleting it through the task would be an invalid
    // delete.
    EXPECT_FALSE(keptGone);

    bool notOwnedGone = false;
    Recorder aux(&notOwnedGone);
    {
        CountingTask task(1);
        task.SetAuxiliary(&aux, false);
        EXPECT_EQ(task.GetAuxiliary<Recorder>(), &aux);
    }
    EXPECT_FALSE(notOwnedGone);
}

TEST(KrnRunTask, ReturnsTheErrorCodeAndDeletesTheTask) {
    bool deleted = false;
    // Allocated with new because KRN_RunTask deletes the task. After the call the pointer dangles,
    // so the test reads just the flag.
    auto* task = new CountingTask(5, &deleted);
    task->errorToLeave = 371;
    EXPECT_EQ(KRN_RunTask(task), 371);
    EXPECT_TRUE(deleted);
}

TEST(KrnRunTask, DeletesTheTaskWhenRunThrows) {
    bool deleted = false;
    auto* task = new CountingTask(5, &deleted);
    // The third item throws. The exception must reach the caller, and the task must still be
    // deleted on the way.
    task->throwAt = 3;
    EXPECT_THROW(KRN_RunTask(task), std::runtime_error);
    EXPECT_TRUE(deleted);
}

}  // namespace
