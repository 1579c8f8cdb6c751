// KRN_ULongFile: values by record and truncation.
#include "kernel/KRN_ULongFile.h"

#include "kernel/KRN_ByteCoding.h"
#include "kernel/KRN_Exception.h"

// Maps record numbers, counted from 1, to 4-byte slots, widening to 64 bits before multiplying so
// that high numbers do not wrap; both accessors move the file's position.
KRN_ULongFile::~KRN_ULongFile() = default;

void KRN_ULongFile::TruncateAtRecord(uint32_t n) {
    // n = 5 keeps 16 bytes, records 1 to 4; 0 and 1 both empty the file.
    const uint64_t keep = n == 0 ? 0 : uint64_t(n - 1) * kValueSize;
    if (GetLength() > keep) SetLength(keep);
}

uint32_t KRN_ULongFile::GetValue(uint32_t r) {
    if (r == 0) KRN_Throw(kErrReadPastEnd);
    uint8_t buf[kValueSize];
    SetPosition(uint64_t(r - 1) * kValueSize);
    Read(buf, kValueSize);
    return KRN_LoadU32(buf, SwapBytes());
}

void KRN_ULongFile::PutValue(uint32_t r, uint32_t value) {
    if (r == 0) KRN_Throw(kErrAssertionFail);
    uint8_t buf[kValueSize];
    KRN_StoreU32(buf, value, SwapBytes());
    SetPosition(uint64_t(r - 1) * kValueSize);
    Write(buf, kValueSize);
}
