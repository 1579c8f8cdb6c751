// KRN_ULongFile: a logical file of one u32 per record, record r at byte
// (r - 1) * 4, in the host file's byte order; a table's record-lock file is
// one. Relies on KRN_EmbededFile; never reads past the end (-39).
#pragma once

#include <cstdint>

#include "kernel/KRN_EmbededFile.h"

class KRN_ULongFile : public KRN_EmbededFile {
public:
    static constexpr uint32_t kValueSize = 4;

    KRN_ULongFile(KRN_DataFile* host, KRN_EmbededFileID id) : KRN_EmbededFile(host, id) {}
    ~KRN_ULongFile() override;

    // Drops the values of record n and every later record.
    void TruncateAtRecord(uint32_t n);
    // The value of record r (from 1); -39 past the end.
    uint32_t GetValue(uint32_t r);
    // Writes the value of record r; the file grows as needed.
    void PutValue(uint32_t r, uint32_t value);
};
