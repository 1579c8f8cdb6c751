// Binary searches over sorted arrays of u32 values (index page entries).
//
// Both narrow [low, high] to one element and test it once at the end, so an
// array whose every value misses the bound answers count. Never reads
// outside array[0..count-1].
#include "kernel/KRN_Array.h"

uint32_t KRN_LowerBound(uint32_t key, const uint32_t* array, uint32_t count) {
    if (count == 0) return 0;
    uint32_t low = 0;
    uint32_t high = count - 1;
    while (low < high) {
        const uint32_t mid = low + (high - low) / 2;
        if (array[mid] < key)
            low = mid + 1;
        else
            high = mid;
    }
    return array[high] >= key ? high : count;
}

uint32_t KRN_LowerBoundDescending(uint32_t key, const uint32_t* array, uint32_t count) {
    if (count == 0) return 0;
    uint32_t low = 0;
    uint32_t high = count - 1;
    while (low < high) {
        const uint32_t mid = low + (high - low) / 2;
        if (array[mid] > key)
            low = mid + 1;
        else
            high = mid;
    }
    return array[high] <= key ? high : count;
}
