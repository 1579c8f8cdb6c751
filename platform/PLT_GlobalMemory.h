// PLT_GlobalMemory: the movable memory blocks in which the host hands
// bitmaps over and takes them back (its global-memory handle format).
//
// Relies on the host's header-only handle format; the engine touches a
// handle only through these calls. Must never read or write a handle that
// does not carry the format's mark, nor past the size its header gives.
#pragma once

#include <cstdint>

using PLT_GlobalHandle = void*;

// A new zero-filled block of size bytes, or null.
PLT_GlobalHandle PLT_GlobalAlloc(uint64_t size);
// Whether handle is a live block of the format.
bool PLT_GlobalIsHandle(PLT_GlobalHandle handle);
// The block's size in bytes; 0 for what is not a handle.
uint64_t PLT_GlobalSize(PLT_GlobalHandle handle);
// The block's bytes, counting one lock; null for what is not a handle.
uint8_t* PLT_GlobalLock(PLT_GlobalHandle handle);
void PLT_GlobalUnlock(PLT_GlobalHandle handle);
void PLT_GlobalFree(PLT_GlobalHandle handle);

// Holds one lock for a scope.
class PLT_GlobalLocker {
public:
    explicit PLT_GlobalLocker(PLT_GlobalHandle handle)
        : mHandle(handle), mBytes(PLT_GlobalLock(handle)) {}
    ~PLT_GlobalLocker() {
        if (mBytes != nullptr) PLT_GlobalUnlock(mHandle);
    }
    PLT_GlobalLocker(const PLT_GlobalLocker&) = delete;
    PLT_GlobalLocker& operator=(const PLT_GlobalLocker&) = delete;
    uint8_t* GetBytes() const { return mBytes; }

private:
    PLT_GlobalHandle mHandle;
    uint8_t* mBytes;
};
