// Locks across threads: time-outs, recursion, foreign unlock, abandonment,
// mutual exclusion, and the critical-section scope guard.
#include "kernel/KRN_Mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "kernel/KRN_Exception.h"

namespace {

constexpr int32_t kAssertionFail = 307;

// Runs f on another thread and waits for it.
template <class F>
void OnOtherThread(F f) {
    std::thread t(f);
    t.join();
}

// The code of the xKRN_Exception f throws, or 0.
template <class F>
int32_t CodeOf(F f) {
    try {
        f();
    } catch (const xKRN_Exception& e) {
        return e.GetCode();
    }
    return 0;
}

TEST(KrnMutex, LockTimesOutWhileAnotherThreadHoldsIt) {
    KRN_Mutex m;
    ASSERT_TRUE(m.Lock());
    OnOtherThread([&] {
        EXPECT_FALSE(m.Lock(0));
        EXPECT_FALSE(m.Lock(30));
    });
    m.Unlock();
    OnOtherThread([&] {
        EXPECT_TRUE(m.Lock(0));
        m.Unlock();
    });
}

TEST(KrnMutex, RecursiveForItsOwner) {
    KRN_Mutex m;
    ASSERT_TRUE(m.Lock(kKRN_WaitForever));
    ASSERT_TRUE(m.Lock(0));
    m.Unlock();
    OnOtherThread([&] { EXPECT_FALSE(m.Lock(0)); });  // still held once
    m.Unlock();
    OnOtherThread([&] {
        EXPECT_TRUE(m.Lock(0));
        m.Unlock();
    });
    EXPECT_EQ(CodeOf([&] { m.Unlock(); }), kAssertionFail);  // one unlock too many
}

TEST(KrnMutex, UnlockByAThreadThatDoesNotHoldItRaises307) {
    KRN_Mutex m;
    ASSERT_TRUE(m.Lock());
    OnOtherThread([&] { EXPECT_EQ(CodeOf([&] { m.Unlock(); }), kAssertionFail); });
    // The refused unlock released nothing.
    OnOtherThread([&] { EXPECT_FALSE(m.Lock(0)); });
    m.Unlock();
}

TEST(KrnMutex, AbandonedMutexRaises307ThenWorks) {
    KRN_Mutex m;
    OnOtherThread([&] { ASSERT_TRUE(m.Lock()); });  // ends holding it
    EXPECT_EQ(CodeOf([&] { m.Lock(); }), kAssertionFail);
    EXPECT_TRUE(m.Lock(0));
    m.Unlock();
}

TEST(KrnMutex, ExcludesAcrossThreads) {
    KRN_Mutex m;
    long counter = 0;  // unprotected except by m
    constexpr int kRounds = 20000;
    auto work = [&] {
        for (int i = 0; i < kRounds; ++i) {
            ASSERT_TRUE(m.Lock(kKRN_WaitForever));
            counter = counter + 1;
            m.Unlock();
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(counter, 2L * kRounds);
}

TEST(KrnCritical, ScopeGuardLeavesOnException) {
    KRN_Critical c;
    try {
        KRN_StCritical outer(&c);
        KRN_StCritical inner(&c);  // recursive
        throw xKRN_Exception(300);
    } catch (const xKRN_Exception&) {
    }
    std::atomic<bool> entered{false};
    OnOtherThread([&] {
        KRN_StCritical hold(&c);  // would block for ever if a hold were left
        entered = true;
    });
    EXPECT_TRUE(entered);
}

}  // namespace
