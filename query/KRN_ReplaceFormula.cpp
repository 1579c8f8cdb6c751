// KRN_ReplaceFormula: one value for every record.
#include "query/KRN_ReplaceFormula.h"

#include <cstring>

#include "fields/KRN_BaseField.h"
#include "query/KRN_FormulaTask.h"

KRN_ReplaceFormula::KRN_ReplaceFormula(const void* bytes, uint16_t length) {
    if (bytes == nullptr) return;
    mLength = length;
    mBytes.reset(new uint8_t[length == 0 ? 1 : length]);
    if (length != 0) std::memcpy(mBytes.get(), bytes, length);
}

bool KRN_ReplaceFormula::Compute(uint32_t, void* value, bool& isNull) {
    if (!mBytes) {
        isNull = true;
        return true;
    }
    uint32_t n = mLength;
    // Bytes made for a wider field never run past this one's buffer.
    if (mOwner != nullptr && mOwner->GetField() != nullptr) {
        const uint32_t size = mOwner->GetField()->GetDataSize();
        if (n > size) n = size;
    }
    if (n != 0) std::memcpy(value, mBytes.get(), n);
    isNull = false;
    return true;
}
