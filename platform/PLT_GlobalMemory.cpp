// PLT_GlobalMemory over the host's handle format (plugin/HostGlobalMemory.h).
#include "platform/PLT_GlobalMemory.h"

#include "plugin/HostGlobalMemory.h"

// Forwards each call to the host's handle functions and adds only type conversions, so that
// callers can allocate, test, lock and free blocks through this layer without including the host's
// own header.
PLT_GlobalHandle PLT_GlobalAlloc(uint64_t size) {
    return HostGlobalAlloc(size);
}

bool PLT_GlobalIsHandle(PLT_GlobalHandle handle) {
    return HostGlobalIsHandle(handle) != 0;
}

uint64_t PLT_GlobalSize(PLT_GlobalHandle handle) {
    return HostGlobalSize(handle);
}

uint8_t* PLT_GlobalLock(PLT_GlobalHandle handle) {
    return static_cast<uint8_t*>(HostGlobalLock(handle));
}

void PLT_GlobalUnlock(PLT_GlobalHandle handle) {
    HostGlobalUnlock(handle);
}

void PLT_GlobalFree(PLT_GlobalHandle handle) {
    HostGlobalFree(handle);
}
