/*
 * HostGlobalMemory.h: movable "global memory" blocks as the host and plug-ins
 * exchange them (picture bitmaps travel as such a handle).
 *
 * Header-only and plain C, so a plug-in can include it without linking. A
 * handle points at a malloc'd block: {magic u32, lock count u32, size u64}
 * followed by the bytes; Lock returns the bytes. Whoever owns a handle frees
 * it with HostGlobalFree. Never hand out a handle whose magic is not set, and
 * never touch a block after it was freed (the magic is cleared first).
 */
#ifndef HOST_GLOBAL_MEMORY_H
#define HOST_GLOBAL_MEMORY_H

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

#define HOST_GLOBAL_MEMORY_MAGIC 0x4D454D47u /* "GMEM" */

typedef struct HostGlobalBlock {
    uint32_t magic;
    uint32_t lockCount;
    uint64_t size;
} HostGlobalBlock;

/* A new zero-filled block of `size` bytes, or NULL. */
static inline void* HostGlobalAlloc(uint64_t size) {
    if (size > (uint64_t)SIZE_MAX - sizeof(HostGlobalBlock)) return NULL;
    HostGlobalBlock* b = (HostGlobalBlock*)calloc(1, sizeof(HostGlobalBlock) + (size_t)size);
    if (!b) return NULL;
    b->magic = HOST_GLOBAL_MEMORY_MAGIC;
    b->size = size;
    return b;
}

/* 1 when `handle` is a live block of this kind. */
static inline int HostGlobalIsHandle(const void* handle) {
    return handle && ((const HostGlobalBlock*)handle)->magic == HOST_GLOBAL_MEMORY_MAGIC;
}

static inline uint64_t HostGlobalSize(const void* handle) {
    return HostGlobalIsHandle(handle) ? ((const HostGlobalBlock*)handle)->size : 0;
}

/* The block's bytes; counts one lock. */
static inline void* HostGlobalLock(void* handle) {
    if (!HostGlobalIsHandle(handle)) return NULL;
    HostGlobalBlock* b = (HostGlobalBlock*)handle;
    ++b->lockCount;
    return (unsigned char*)b + sizeof(HostGlobalBlock);
}

/* Ends one lock; 0 when the block was not locked. */
static inline int HostGlobalUnlock(void* handle) {
    if (!HostGlobalIsHandle(handle)) return 0;
    HostGlobalBlock* b = (HostGlobalBlock*)handle;
    if (b->lockCount == 0) return 0;
    --b->lockCount;
    return 1;
}

static inline void HostGlobalFree(void* handle) {
    if (!HostGlobalIsHandle(handle)) return;
    ((HostGlobalBlock*)handle)->magic = 0;
    free(handle);
}

#ifdef __cplusplus
}
#endif

#endif /* HOST_GLOBAL_MEMORY_H */
