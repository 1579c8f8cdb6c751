// Outcomes of the platform mutex that the kernel maps to its answers.
#include "platform/PLT_Sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

PLT_LockResult LockFromOtherThread(PLT_Mutex& m, uint32_t timeoutMs, bool unlockAfter = true) {
    PLT_LockResult r{};
    std::thread t([&] {
        r = m.Lock(timeoutMs);
        if (r == PLT_LockResult::kLocked && unlockAfter) m.Unlock();
    });
    t.join();
    return r;
}

TEST(PltSync, AbandonedMutexIsReportedOnceAndThenFree) {
    PLT_Mutex m(false);
    std::thread owner([&] { ASSERT_EQ(m.Lock(0), PLT_LockResult::kLocked); });
    owner.join();  // ends holding it
    EXPECT_EQ(m.Lock(kPLT_WaitForever), PLT_LockResult::kAbandoned);
    // The report left it repaired and released: not held by us, free for all.
    EXPECT_FALSE(m.Unlock());
    EXPECT_EQ(LockFromOtherThread(m, 0), PLT_LockResult::kLocked);
    EXPECT_EQ(m.Lock(0), PLT_LockResult::kLocked);
    EXPECT_TRUE(m.Unlock());
}

TEST(PltSync, InitiallyOwnedAndTimedWaits) {
    PLT_Mutex m(true);
    EXPECT_EQ(LockFromOtherThread(m, 0), PLT_LockResult::kTimedOut);
    EXPECT_EQ(LockFromOtherThread(m, 20), PLT_LockResult::kTimedOut);

    // A waiter without limit gets it once the owner lets go.
    std::atomic<bool> started{false};
    PLT_LockResult r{};
    std::thread waiter([&] {
        started = true;
        r = m.Lock(kPLT_WaitForever);
        if (r == PLT_LockResult::kLocked) m.Unlock();
    });
    while (!started) std::this_thread::yield();
    EXPECT_TRUE(m.Unlock());
    waiter.join();
    EXPECT_EQ(r, PLT_LockResult::kLocked);
    EXPECT_FALSE(m.Unlock());  // the constructor's hold is gone
}

TEST(PltSync, CriticalSectionIsRecursiveAndExcludesOthers) {
    PLT_Critical c;
    std::atomic<int> inside{0};
    c.Enter();
    c.Enter();
    std::thread other([&] {
        c.Enter();
        inside = 1;
        c.Leave();
    });
    c.Leave();
    EXPECT_EQ(inside.load(), 0);  // still held once
    c.Leave();
    other.join();
    EXPECT_EQ(inside.load(), 1);
}

}  // namespace
