// KRN_ByteCoding: loads and stores of the multi-byte numbers in a file or a
// page image, in the file's byte order.
//
// Relies on nothing but the standard library; every file and page layout
// goes through these.
//
// Must never: dereference a typed pointer into an image (entries are
// unaligned), or decide the swap anywhere but once per file (from its
// byte-order byte, KRN_SwapForByteOrder).
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

static_assert(std::endian::native == std::endian::little ||
              std::endian::native == std::endian::big);

// The byte-order byte of a little-endian file; any other value is big-endian.
inline constexpr uint8_t kByteOrderLittle = 2;

// The swap flag of a file with this byte-order byte.
constexpr bool KRN_SwapForByteOrder(uint8_t byteOrder) {
    const bool fileBig = byteOrder != kByteOrderLittle;
    return fileBig != (std::endian::native == std::endian::big);
}

// Each multi-byte number of a file is loaded and stored through these; swap
// is decided once per file (the file's order is not the machine's).
inline uint16_t KRN_LoadU16(const uint8_t* p, bool swap) {
    uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return swap ? __builtin_bswap16(v) : v;
}
inline uint32_t KRN_LoadU32(const uint8_t* p, bool swap) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return swap ? __builtin_bswap32(v) : v;
}
inline uint64_t KRN_LoadU64(const uint8_t* p, bool swap) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return swap ? __builtin_bswap64(v) : v;
}
inline void KRN_StoreU16(uint8_t* p, uint16_t v, bool swap) {
    if (swap) v = __builtin_bswap16(v);
    std::memcpy(p, &v, sizeof v);
}
inline void KRN_StoreU32(uint8_t* p, uint32_t v, bool swap) {
    if (swap) v = __builtin_bswap32(v);
    std::memcpy(p, &v, sizeof v);
}
inline void KRN_StoreU64(uint8_t* p, uint64_t v, bool swap) {
    if (swap) v = __builtin_bswap64(v);
    std::memcpy(p, &v, sizeof v);
}
