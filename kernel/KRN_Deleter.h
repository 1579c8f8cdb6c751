// KRN_Deleter<T>: owns the object in a caller's pointer variable for the
// length of a scope, so that an exception on the way out deletes it.
//
// Watches the variable, not the object: whatever the variable holds when the
// scope ends is deleted (and the variable set to null), unless Release was
// called. Never deletes an object it was told to let go.
#pragma once

template <class T>
class KRN_Deleter {
public:
    explicit KRN_Deleter(T** variable) : mVariable(variable) {}
    virtual ~KRN_Deleter() {
        if (mActive && mVariable != nullptr && *mVariable != nullptr) {
            delete *mVariable;
            *mVariable = nullptr;
        }
    }
    KRN_Deleter(const KRN_Deleter&) = delete;
    KRN_Deleter& operator=(const KRN_Deleter&) = delete;

    // The caller hands the object on: the deleter no longer deletes it.
    void Release() { mActive = false; }
    bool IsActive() const { return mActive; }

private:
    T** mVariable;
    bool mActive = true;
};
