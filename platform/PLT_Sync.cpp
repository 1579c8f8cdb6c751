// PLT_Sync: recursive robust mutex with timed lock, and a recursive critical
// section, on pthread.
//
// A robust mutex sits in its owner's robust list while held; freeing it while
// the list still points at it would corrupt that list. The destructor
// therefore drops every hold of the destroying thread before destroying it.
#include "platform/PLT_Sync.h"

#include <errno.h>
#include <pthread.h>
#include <time.h>

struct PLT_Mutex::Native {
    pthread_mutex_t mutex;
};

struct PLT_Critical::Native {
    pthread_mutex_t mutex;
};

namespace {

constexpr uint32_t kNanosPerMilli = 1000000;
constexpr long kNanosPerSecond = 1000000000L;
constexpr uint32_t kMillisPerSecond = 1000;

timespec DeadlineAfter(uint32_t timeoutMs) {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    t.tv_sec += static_cast<time_t>(timeoutMs / kMillisPerSecond);
    t.tv_nsec += static_cast<long>(timeoutMs % kMillisPerSecond) * kNanosPerMilli;
    if (t.tv_nsec >= kNanosPerSecond) {
        t.tv_sec += 1;
        t.tv_nsec -= kNanosPerSecond;
    }
    return t;
}

}  // namespace

PLT_Mutex::PLT_Mutex(bool initiallyOwned) : mNative(new Native) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&mNative->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    if (initiallyOwned) pthread_mutex_lock(&mNative->mutex);
}

PLT_Mutex::~PLT_Mutex() {
    // Succeeds once per hold of the calling thread, then refuses (EPERM).
    while (pthread_mutex_unlock(&mNative->mutex) == 0) {
    }
    pthread_mutex_destroy(&mNative->mutex);
    delete mNative;
}

PLT_LockResult PLT_Mutex::Lock(uint32_t timeoutMs) {
    int rc;
    if (timeoutMs == 0) {
        rc = pthread_mutex_trylock(&mNative->mutex);
    } else if (timeoutMs >= kPLT_WaitForever) {
        rc = pthread_mutex_lock(&mNative->mutex);
    } else {
        const timespec deadline = DeadlineAfter(timeoutMs);
        do {
            rc = pthread_mutex_clocklock(&mNative->mutex, CLOCK_MONOTONIC, &deadline);
        } while (rc == EINTR);
    }
    switch (rc) {
        case 0:
            return PLT_LockResult::kLocked;
        case EBUSY:
        case ETIMEDOUT:
            return PLT_LockResult::kTimedOut;
        case EOWNERDEAD:
            // We hold it now; repair it and let it go, so that the mutex
            // stays usable after the caller reports the abandonment.
            pthread_mutex_consistent(&mNative->mutex);
            pthread_mutex_unlock(&mNative->mutex);
            return PLT_LockResult::kAbandoned;
        default:
            return PLT_LockResult::kFailed;
    }
}

bool PLT_Mutex::Unlock() {
    return pthread_mutex_unlock(&mNative->mutex) == 0;
}

PLT_Critical::PLT_Critical() : mNative(new Native) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&mNative->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

PLT_Critical::~PLT_Critical() {
    pthread_mutex_destroy(&mNative->mutex);
    delete mNative;
}

void PLT_Critical::Enter() {
    pthread_mutex_lock(&mNative->mutex);
}

void PLT_Critical::Leave() {
    pthread_mutex_unlock(&mNative->mutex);
}
