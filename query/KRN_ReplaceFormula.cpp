// KRN_ReplaceFormula: one value for every record.
#include "query/KRN_ReplaceFormula.h"

#include <cstring>

#include "fields/BF_BLOB.h"
#include "fields/KRN_BaseField.h"
#include "query/KRN_FormulaTask.h"

KRN_ReplaceFormula::KRN_ReplaceFormula(const void* bytes, uint16_t length) {
    if (bytes == nullptr) return;
    mLength = length;
    mBytes.reset(new uint8_t[length == 0 ? 1 : length]);
    if (length != 0) std::memcpy(mBytes.get(), bytes, length);
}

bool KRN_ReplaceFormula::Compute(uint32_t, void* value, bool& isNull) {
    KRN_BaseField* field = mOwner != nullptr ? mOwner->GetField() : nullptr;
    if (auto* blob = dynamic_cast<BF_BLOB*>(field)) {
        ComputeChain(*blob, isNull);
        return true;
    }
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

void KRN_ReplaceFormula::ComputeChain(BF_BLOB& field, bool& isNull) {
    uint32_t reference = 0;
    if (mBytes && mLength >= sizeof reference)
        std::memcpy(&reference, mBytes.get(), sizeof reference);
    if (reference == 0) {
        field.DeleteData();
        isNull = true;
        return;
    }
    // Read before the first write: the chain may be a record's of the set,
    // freed when that record gets its own.
    if (!mWhole) mWhole = field.ReadValueOf(reference);
    static const uint8_t kNone = 0;
    field.ReplaceValue(mWhole->empty() ? &kNone : mWhole->data(), uint32_t(mWhole->size()));
    isNull = false;
}
