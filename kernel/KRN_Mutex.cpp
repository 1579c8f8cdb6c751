// KRN_Mutex, KRN_Critical and their natives on this platform.
//
// KRN_MutexWin and KRN_CriticalWin are the platform slot of the two lock
// families; here they wrap platform/PLT_Sync, whose mutex is robust so that
// an owner that ends while holding it is detected rather than deadlocking
// every later locker.
#include "kernel/KRN_Mutex.h"

#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "platform/PLT_Sync.h"

static_assert(kKRN_WaitForever == kPLT_WaitForever, "one meaning of no limit");

namespace {

class KRN_MutexWin final : public KRN_MutexNative {
public:
    explicit KRN_MutexWin(bool initiallyOwned) : mMutex(initiallyOwned) {}

    bool Lock(uint32_t timeoutMs) override {
        switch (mMutex.Lock(timeoutMs)) {
            case PLT_LockResult::kLocked:
                return true;
            case PLT_LockResult::kTimedOut:
                return false;
            case PLT_LockResult::kAbandoned:
            case PLT_LockResult::kFailed:
                break;
        }
        throw xKRN_Exception(kErrAssertionFail);
    }

    void Unlock() override {
        if (!mMutex.Unlock()) throw xKRN_Exception(kErrAssertionFail);
    }

private:
    PLT_Mutex mMutex;
};

class KRN_CriticalWin final : public KRN_CriticalNative {
public:
    void Enter() override { mCritical.Enter(); }
    void Leave() override { mCritical.Leave(); }

private:
    PLT_Critical mCritical;
};

}  // namespace

KRN_MutexNative* KRN_MutexNative::Create(bool initiallyOwned) {
    return new KRN_MutexWin(initiallyOwned);
}

KRN_Mutex::KRN_Mutex(bool initiallyOwned) : mNative(KRN_MutexNative::Create(initiallyOwned)) {}

KRN_Mutex::~KRN_Mutex() {
    delete mNative;
}

bool KRN_Mutex::Lock(uint32_t timeoutMs) {
    return mNative->Lock(timeoutMs);
}

void KRN_Mutex::Unlock() {
    mNative->Unlock();
}

KRN_CriticalNative* KRN_CriticalNative::Create() {
    return new KRN_CriticalWin;
}

KRN_Critical::KRN_Critical() : mNative(KRN_CriticalNative::Create()) {}

KRN_Critical::~KRN_Critical() {
    delete mNative;
}

void KRN_Critical::Enter() {
    mNative->Enter();
}

void KRN_Critical::Leave() {
    mNative->Leave();
}

KRN_StCritical::KRN_StCritical(KRN_Critical* critical) : mCritical(critical) {
    mCritical->Enter();
}

KRN_StCritical::~KRN_StCritical() {
    mCritical->Leave();
}
