// KRN_FieldDescription: property reads that refuse what a sound store never
// holds, and stream reads bounded by the bytes the stream has left.
#include "fields/KRN_FieldDescription.h"

#include <cstdlib>

#include "kernel/KRN_ByteCoding.h"
#include "kernel/KRN_EmbededFile.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_Language.h"
#include "kernel/KRN_StructureStore.h"

namespace {

// 321 unless the stream holds count more bytes at its position.
void NeedBytes(KRN_EmbededFile& stream, uint64_t count) {
    const uint64_t length = stream.GetLength();
    const uint64_t position = stream.GetPosition();
    // Testing the position first keeps length - position from wrapping below zero, and comparing
    // count with that remainder avoids a sum that could overflow. With length 10 and position 8, a
    // count of 4 exceeds the 2 bytes left and raises.
    if (position > length || count > length - position) throw xKRN_CantReadDomain();
}

// N is deduced from the caller's array, so the number of bytes checked and read cannot differ from
// the buffer's size.
template <uint32_t N>
void ReadExactly(KRN_EmbededFile& stream, uint8_t (&bytes)[N]) {
    NeedBytes(stream, N);
    stream.Read(bytes, N);
}

}  // namespace

KRN_String KRN_ReadFieldProperty(KRN_StructureStore& store, uint32_t item, int32_t id) {
    KRN_String text = store.GetPropertyValue(item, id);
    if (text.GetLength() > kStructureValueMaxLength) throw xKRN_CantReadDomain();
    return text;
}

int64_t KRN_ReadFieldNumber(KRN_StructureStore& store, uint32_t item, int32_t id) {
    const KRN_String text = KRN_ReadFieldProperty(store, item, id);
    // At most 504 bytes of text: strtoll saturates rather than wraps.
    return std::strtoll(text.CStr(), nullptr, 10);
}

bool KRN_ReadFieldFlag(KRN_StructureStore& store, uint32_t item, int32_t id) {
    // The mask works on the two's complement value, so "-1" gives 255 and counts as set.
    return (KRN_ReadFieldNumber(store, item, id) & 0xFF) != 0;
}

uint32_t KRN_ReadFieldUnsigned(KRN_StructureStore& store, uint32_t item, int32_t id,
                               uint32_t maximum) {
    const int64_t n = KRN_ReadFieldNumber(store, item, id);
    // The comparison runs in 64 bits, before the narrowing cast: 4294967296 is refused here, where
    // the cast alone would turn it into 0. A number that strtoll saturated fails one of the two
    // tests as well.
    if (n < 0 || uint64_t(n) > maximum) throw xKRN_CantReadDomain();
    return uint32_t(n);
}

KRN_Language* KRN_ReadFieldLanguage(KRN_StructureStore& store, uint32_t item) {
    const KRN_String name = KRN_ReadFieldProperty(store, item, kPropFieldLanguage);
    // A missing property reads as empty text, which has no leading digit and so takes the lookup
    // by name.
    const char first = name.CStr()[0];
    return first >= '0' && first <= '9' ? KRN_GetDefaultLanguage() : KRN_GetLanguage(name);
}

uint8_t KRN_ReadStreamU8(KRN_EmbededFile& stream) {
    uint8_t b[1];
    ReadExactly(stream, b);
    return b[0];
}

uint16_t KRN_ReadStreamU16(KRN_EmbededFile& stream) {
    uint8_t b[2];
    ReadExactly(stream, b);
    return KRN_LoadU16(b, stream.SwapBytes());
}

uint32_t KRN_ReadStreamU32(KRN_EmbededFile& stream) {
    uint8_t b[4];
    ReadExactly(stream, b);
    return KRN_LoadU32(b, stream.SwapBytes());
}

void KRN_ReadStreamString(KRN_EmbededFile& stream, KRN_String& out) {
    // This covers the length prefix only; a body running past the end shows up as the assertion
    // failure caught below.
    NeedBytes(stream, 4);
    try {
        stream.ReadString(out);
    } catch (const xKRN_Exception& e) {
        // A length past the stream's end is damage in the stream itself.
        if (e.GetCode() != kErrAssertionFail) throw;
        throw xKRN_CantReadDomain();
    }
}

void KRN_WriteStreamU8(KRN_EmbededFile& stream, uint8_t value) {
    // A single byte has no order, so SwapBytes plays no part here.
    stream.Write(&value, 1);
}

void KRN_WriteStreamU16(KRN_EmbededFile& stream, uint16_t value) {
    uint8_t b[2];
    // The same SwapBytes setting steers KRN_ReadStreamU16, so a value written here reads back
    // unchanged from that stream.
    KRN_StoreU16(b, value, stream.SwapBytes());
    stream.Write(b, sizeof b);
}

void KRN_WriteStreamU32(KRN_EmbededFile& stream, uint32_t value) {
    uint8_t b[4];
    KRN_StoreU32(b, value, stream.SwapBytes());
    stream.Write(b, sizeof b);
}
