// KRN_Mutex and KRN_Critical: the engine's process-local locks.
//
// Each lock is a portable class that owns one native object made by a
// factory (KRN_MutexNative::Create, KRN_CriticalNative::Create); the
// factories are the only place where the platform is chosen. Both locks are
// recursive for the owning thread, which must release them as often as it
// took them.
//
// The mutex waits a time-out in milliseconds (kKRN_WaitForever: no limit,
// 0: only try) and answers false when the time runs out. An abandoned mutex
// (its owner thread ended holding it), a failed wait and an unlock by a
// thread that does not hold it raise xKRN_Exception 307. An abandoned mutex
// is left free and usable after the report. Critical sections report nothing.
#pragma once

#include <cstdint>

// The longest wait: no limit.
inline constexpr uint32_t kKRN_WaitForever = 0x7FFFFFFF;

class KRN_SyncObject {
public:
    virtual ~KRN_SyncObject() = default;
    // True when the calling thread holds the lock; false on time-out.
    virtual bool Lock(uint32_t timeoutMs) = 0;
    virtual void Unlock() = 0;
};

class KRN_SyncObjectNative {
public:
    virtual ~KRN_SyncObjectNative() = default;
    virtual bool Lock(uint32_t timeoutMs) = 0;
    virtual void Unlock() = 0;
};

class KRN_MutexNative : public KRN_SyncObjectNative {
public:
    // The platform's recursive mutex; held once by the caller when
    // `initiallyOwned`.
    static KRN_MutexNative* Create(bool initiallyOwned);
};

class KRN_Mutex : public KRN_SyncObject {
public:
    explicit KRN_Mutex(bool initiallyOwned = false);
    ~KRN_Mutex() override;
    KRN_Mutex(const KRN_Mutex&) = delete;
    KRN_Mutex& operator=(const KRN_Mutex&) = delete;

    bool Lock(uint32_t timeoutMs = kKRN_WaitForever) override;
    void Unlock() override;

private:
    KRN_SyncObjectNative* mNative;
};

class KRN_CriticalNative {
public:
    virtual ~KRN_CriticalNative() = default;
    virtual void Enter() = 0;
    virtual void Leave() = 0;
    // The platform's recursive critical section.
    static KRN_CriticalNative* Create();
};

class KRN_Critical {
public:
    KRN_Critical();
    virtual ~KRN_Critical();
    KRN_Critical(const KRN_Critical&) = delete;
    KRN_Critical& operator=(const KRN_Critical&) = delete;

    void Enter();
    void Leave();

private:
    KRN_CriticalNative* mNative;
};

// Holds a critical section for a scope: enters on construction, leaves on
// destruction, also when an exception leaves the scope.
class KRN_StCritical {
public:
    explicit KRN_StCritical(KRN_Critical* critical);
    virtual ~KRN_StCritical();
    KRN_StCritical(const KRN_StCritical&) = delete;
    KRN_StCritical& operator=(const KRN_StCritical&) = delete;

private:
    KRN_Critical* mCritical;
};
