// KRN_ReplaceFormula: the value formula that gives every record one value,
// the same bytes for each, or NULL.
//
// Relies on KRN_Formula's protocol. Must never write more bytes into the
// value buffer than its owner's field holds.
#pragma once

#include <cstdint>
#include <memory>

#include "query/KRN_Formula.h"

class KRN_ReplaceFormula : public KRN_Formula {
public:
    // bytes null: every record becomes NULL. Otherwise a copy of length bytes
    // in the field's value layout.
    KRN_ReplaceFormula(const void* bytes, uint16_t length);

    // Copies the bytes (not NULL), or sets NULL and leaves the buffer.
    bool Compute(uint32_t recID, void* value, bool& isNull) override;

    uint16_t GetLength() const { return mLength; }

private:
    std::unique_ptr<uint8_t[]> mBytes;
    uint16_t mLength = 0;
};
