// KRN_Sharable and KRN_SmartPtr<T>: objects shared by a reference count.
//
// A KRN_Sharable starts with count 0 (a factory's result is unowned until a
// KRN_SmartPtr holds it); each non-null KRN_SmartPtr counts once, and the
// holder that drops the count to 0 deletes the object through its virtual
// destructor. Counts are plain integers: not for use from two threads.
#pragma once

#include <cstdint>

class KRN_Sharable {
public:
    KRN_Sharable() = default;
    // A copy is a new object: it starts unshared.
    KRN_Sharable(const KRN_Sharable&) {}
    KRN_Sharable& operator=(const KRN_Sharable&) { return *this; }
    virtual ~KRN_Sharable() = default;

    uint32_t GetRefCount() const { return mRefCount; }
    void AddRef() { ++mRefCount; }
    // Drops one count; deletes the object at 0. Returns the count left.
    uint32_t ReleaseRef() {
        const uint32_t left = --mRefCount;
        if (left == 0) delete this;
        return left;
    }

private:
    uint32_t mRefCount = 0;
};

template <class T>
class KRN_SmartPtr {
public:
    KRN_SmartPtr() = default;
    KRN_SmartPtr(T* object) : mObject(object) {  // NOLINT(google-explicit-constructor)
        if (mObject) mObject->AddRef();
    }
    KRN_SmartPtr(const KRN_SmartPtr& other) : KRN_SmartPtr(other.mObject) {}
    template <class U>
    KRN_SmartPtr(const KRN_SmartPtr<U>& other) : KRN_SmartPtr(other.Get()) {}  // NOLINT
    KRN_SmartPtr(KRN_SmartPtr&& other) noexcept : mObject(other.mObject) {
        other.mObject = nullptr;
    }
    ~KRN_SmartPtr() { Release(); }

    // The new object is counted before the old one is dropped, so assigning
    // a pointer to itself keeps the object alive.
    KRN_SmartPtr& operator=(T* object) {
        if (object) object->AddRef();
        T* old = mObject;
        mObject = object;
        if (old) old->ReleaseRef();
        return *this;
    }
    KRN_SmartPtr& operator=(const KRN_SmartPtr& other) { return *this = other.mObject; }
    KRN_SmartPtr& operator=(KRN_SmartPtr&& other) noexcept {
        if (this != &other) {
            T* old = mObject;
            mObject = other.mObject;
            other.mObject = nullptr;
            if (old) old->ReleaseRef();
        }
        return *this;
    }

    // Drops the held object (deleted when this was its last holder).
    void Release() {
        T* old = mObject;
        mObject = nullptr;
        if (old) old->ReleaseRef();
    }

    T* Get() const { return mObject; }
    T* operator->() const { return mObject; }
    T& operator*() const { return *mObject; }
    explicit operator bool() const { return mObject != nullptr; }
    bool operator==(const KRN_SmartPtr& other) const { return mObject == other.mObject; }
    bool operator==(const T* object) const { return mObject == object; }

private:
    T* mObject = nullptr;
};
