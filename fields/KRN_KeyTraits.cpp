// The leading-key-byte functions: each maps a host-order value, read byte by
// byte from wherever it lies, to a byte that never falls as the value rises.
#include "fields/KRN_KeyTraits.h"

#include <cstring>

namespace {

// Flipping the top bit puts negative values below positive ones when the bytes are compared
// unsigned: the leading byte of -1 goes from 0xFF to 0x7F, that of 0 from 0x00 to 0x80.
constexpr uint8_t kSignFlip = 0x80;

template <class T>
T LoadValue(const void* value) {
    T v;
    std::memcpy(&v, value, sizeof v);
    return v;
}

}  // namespace

uint8_t KRN_RootByteU8(const void* value) {
    return LoadValue<uint8_t>(value);
}

uint8_t KRN_RootByteS16(const void* value) {
    // The cast to unsigned comes before the shift, so no sign bits are shifted in. -2 is 0xFFFE
    // and gives 0xFF, then 0x7F; 256 is 0x0100 and gives 0x81.
    return static_cast<uint8_t>(static_cast<uint16_t>(LoadValue<int16_t>(value)) >> 8) ^ kSignFlip;
}

uint8_t KRN_RootByteU16(const void* value) {
    return static_cast<uint8_t>(LoadValue<uint16_t>(value) >> 8);
}

uint8_t KRN_RootByteS24(const void* value) {
    // Bits 16 to 23 are the top byte of the 24-bit value; the narrowing cast drops the sign
    // extension above them. A value outside the 24-bit range would break the order: 0x800000 gives
    // 0, below every negative value's neighbours.
    return static_cast<uint8_t>(static_cast<uint32_t>(LoadValue<int32_t>(value)) >> 16) ^ kSignFlip;
}

uint8_t KRN_RootByteS32(const void* value) {
    return static_cast<uint8_t>(static_cast<uint32_t>(LoadValue<int32_t>(value)) >> 24) ^ kSignFlip;
}

uint8_t KRN_RootByteU32(const void* value) {
    return static_cast<uint8_t>(LoadValue<uint32_t>(value) >> 24);
}

// Signed and unsigned types of one width share a form, so the sign plays no part in this choice.
KRN_KeyForm KRN_KeyFormOf(KRN_FieldType type) {
    switch (type) {
        case kFieldTypeShort:
        case kFieldTypeUShort:
            return KRN_KeyForm::Swap2;
        case kFieldTypeLong:
        case kFieldTypeULong:
        case kFieldTypeFloat:
        case kFieldTypeDate:
        case kFieldTypeTime:
        case kFieldTypeObjectPtr:
            return KRN_KeyForm::Swap4;
        case kFieldTypeDouble:
        case kFieldTypeDateTime:
        case kFieldTypeLLong:
        case kFieldTypeULLong:
            return KRN_KeyForm::Swap8;
        case kFieldTypeString:
        case kFieldTypeText:
        case kFieldTypeVarChar:
            return KRN_KeyForm::Text;
        default:
            return KRN_KeyForm::AsStored;
    }
}
