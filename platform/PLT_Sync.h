// PLT_Sync: the process-local locks of the engine, on POSIX threads.
//
// PLT_Mutex is a recursive, robust mutex with a lock that waits at most a
// given number of milliseconds. It tells apart the outcomes the kernel needs:
// locked, timed out, abandoned (its owner ended while holding it) and failed;
// and its unlock refuses a thread that does not own it. A standard
// recursive_timed_mutex cannot report a foreign unlock, hence pthread.
// PLT_Critical is a plain recursive mutex without time-outs or reports.
// Neither class throws: the kernel turns the outcomes into its own errors.
// Waits use the monotonic clock, so a change of the wall clock never shortens
// or stretches a time-out. The pthread objects live behind an opaque pointer
// so that no POSIX header reaches the code that includes this one.
#ifndef PLATFORM_PLT_SYNC_H
#define PLATFORM_PLT_SYNC_H

#include <stdint.h>

// Time-outs at or above this value wait without limit (0x7FFFFFFF is the
// kernel's "no limit"; the all-ones value is the classic infinite wait).
inline constexpr uint32_t kPLT_WaitForever = 0x7FFFFFFF;

enum class PLT_LockResult {
    kLocked,     // the calling thread owns the mutex (once more)
    kTimedOut,   // not acquired within the time-out
    kAbandoned,  // the previous owner ended holding it; it is free again
    kFailed,     // the wait failed (for example the recursion count overflowed)
};

class PLT_Mutex {
public:
    // `initiallyOwned`: the constructing thread holds the mutex once.
    explicit PLT_Mutex(bool initiallyOwned);
    ~PLT_Mutex();
    PLT_Mutex(const PLT_Mutex&) = delete;
    PLT_Mutex& operator=(const PLT_Mutex&) = delete;

    // Waits at most `timeoutMs` milliseconds; 0 only tries. An abandoned
    // mutex is made consistent and released again before kAbandoned is
    // returned, so the caller does not hold it and later lockers succeed.
    PLT_LockResult Lock(uint32_t timeoutMs);
    // False when the calling thread does not hold the mutex.
    bool Unlock();

private:
    struct Native;
    Native* mNative;
};

class PLT_Critical {
public:
    PLT_Critical();
    ~PLT_Critical();
    PLT_Critical(const PLT_Critical&) = delete;
    PLT_Critical& operator=(const PLT_Critical&) = delete;

    void Enter();
    void Leave();

private:
    struct Native;
    Native* mNative;
};

#endif  // PLATFORM_PLT_SYNC_H
