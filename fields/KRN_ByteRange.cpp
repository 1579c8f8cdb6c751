// KRN_InByteRange and KRN_HexBounds.
#include "fields/KRN_ByteRange.h"

#include "fields/KRN_HexText.h"
#include "kernel/KRN_String.h"

bool KRN_InByteRange(const KRN_Bytes& v, const KRN_ByteBound& low, bool lowInclusive,
                     const KRN_ByteBound& high, bool highInclusive) {
    if (low && (lowInclusive ? v < *low : v <= *low)) return false;
    if (high && (highInclusive ? v > *high : v >= *high)) return false;
    return true;
}

namespace {

bool HexBound(const KRN_String* text, KRN_ByteBound& bound) {
    bound.reset();
    if (text == nullptr) return true;
    uint32_t n = text->GetLength();
    std::unique_ptr<uint8_t[]> bytes = KRN_HexToBytes(text->CStr(), n);
    // The empty text is the empty value; any other that gives nothing is
    // no value of the field.
    if (!bytes && text->GetLength() != 0) return false;
    bound = bytes ? KRN_Bytes(bytes.get(), bytes.get() + n) : KRN_Bytes();
    return true;
}

}  // namespace

bool KRN_HexBounds(const KRN_String* lowText, const KRN_String* highText, KRN_ByteBound& low,
                   KRN_ByteBound& high) {
    return HexBound(lowText, low) && HexBound(highText, high);
}
