// RDL_NameHash: the hash by which the expression language recognises its
// keywords and function names: over the bytes of the upper-cased name, the
// sum of (255 - i) x the byte at i (i from 0), the byte read as a signed
// 8-bit number (a byte of 128 or more counts negative), in 32-bit
// arithmetic that wraps. The empty name hashes to 0.
//
// Different names can share a hash ("HEX" and "COS" both give 58150), so a
// hash hit is only a candidate: a caller confirms it by the name's text.
// Must never upper-case by itself: the caller hands the upper-cased name.
#pragma once

#include <cstdint>

constexpr int32_t RDL_NameHash(const char* name, uint32_t n) {
    uint32_t h = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const int64_t weight = int64_t{255} - int64_t{i};
        const int64_t byte = static_cast<int8_t>(name[i]);
        h += static_cast<uint32_t>(weight * byte);
    }
    return static_cast<int32_t>(h);
}

// The hash of a zero-terminated name.
constexpr int32_t RDL_NameHash(const char* name) {
    uint32_t n = 0;
    while (name[n] != '\0') ++n;
    return RDL_NameHash(name, n);
}
