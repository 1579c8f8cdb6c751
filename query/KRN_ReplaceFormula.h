// KRN_ReplaceFormula: the value formula that gives every record one value,
// the same bytes for each, or NULL.
//
// Over a BLOB-family field the bytes are a reference: the value it names is
// read once, before any record is written, and each record gets a new chain
// of it while the chain it named is dropped (freed when the record is
// written). Relies on KRN_Formula's protocol. Must never:
//  (1) write more bytes into the value buffer than its owner's field holds;
//  (2) give two records one chain, or leave a replaced chain unfreed.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "query/KRN_Formula.h"

class BF_BLOB;

class KRN_ReplaceFormula : public KRN_Formula {
public:
    // bytes null: every record becomes NULL. Otherwise a copy of length bytes
    // in the field's value layout.
    KRN_ReplaceFormula(const void* bytes, uint16_t length);

    // Copies the bytes (not NULL), or sets NULL and leaves the buffer.
    bool Compute(uint32_t recID, void* value, bool& isNull) override;

    uint16_t GetLength() const { return mLength; }

private:
    // The BLOB-family form of Compute.
    void ComputeChain(BF_BLOB& field, bool& isNull);

    std::unique_ptr<uint8_t[]> mBytes;
    uint16_t mLength = 0;
    std::optional<std::vector<uint8_t>> mWhole;  // the value a reference names
};
