// KRN_ReadSpan: a reader's hold on the cached block of a file that its last
// read found, so that its next reads of bytes in that block copy them
// without a cache look-up (a column read record by record, a bit file read
// byte by byte).
//
// Relies on the cache (KRN_Cache.h): a live block keeps its handle, its file
// position and its loaded units until it is freed; every free advances the
// cache's free epoch; a move changes only the address its handle gives; and
// the file's current block is cleared whenever that block goes. So a span is
// trusted while the epoch is the one it was taken at and its block is still
// the file's current one. Must never:
//  (1) copy a byte past the block's valid length or past the file's length;
//  (2) hold a block against eviction (it takes no lock: a span that went
//      stale only sends its reader back to the cache);
//  (3) be taken on a block with units a write left unread.
#pragma once

#include <cstdint>
#include <cstring>

#include "kernel/KRN_BitSetFile.h"
#include "kernel/KRN_Cache.h"
#include "kernel/KRN_File.h"

class KRN_ReadSpan {
public:
    // Copies size bytes at position out of the span's block when it still
    // holds them; false, with nothing copied, otherwise. The file's position
    // does not move.
    bool Read(const KRN_File* file, uint64_t position, uint32_t size, void* buffer) const {
        KRN_Block** h = mHandle;
        if (h == nullptr || file->GetCurrentBlock() != h ||
            file->GetCache()->GetFreeEpoch() != mEpoch)
            return false;
        const KRN_Block* b = *h;
        const uint64_t offset = position - mBlockPosition;
        // Unsigned: a position below the block wraps and fails the test too.
        if (offset >= b->GetValid() || b->GetValid() - offset < size ||
            position + size > file->GetFileLength())
            return false;
        const uint8_t* from = b->GetData() + offset;
        // The usual widths as fixed copies, which the compiler makes moves.
        switch (size) {
            case 1:
                std::memcpy(buffer, from, 1);
                break;
            case 2:
                std::memcpy(buffer, from, 2);
                break;
            case 4:
                std::memcpy(buffer, from, 4);
                break;
            case 8:
                std::memcpy(buffer, from, 8);
                break;
            default:
                std::memcpy(buffer, from, size);
        }
        return true;
    }
    // Takes the file's current block (after a read through the cache found
    // it), or nothing when there is none to trust.
    void Take(const KRN_File* file) {
        KRN_Block** h = file->GetCurrentBlock();
        mHandle = nullptr;
        if (h == nullptr || (*h)->IsPinned()) return;
        const KRN_Cache* cache = file->GetCache();
        if (cache->GetMissingUnits(h) != 0) return;
        mHandle = h;
        mEpoch = cache->GetFreeEpoch();
        mBlockPosition = (*h)->GetPosition();
    }

private:
    KRN_Block** mHandle = nullptr;
    uint64_t mEpoch = 0;
    uint64_t mBlockPosition = 0;
};

// Bit b (1-based) of a bit file as stored, through the span where it can:
// what the file's window gives (LoadByte), false for bit 0 and past the
// stored bytes. Bit files are read one bit after the other (a table's live
// bits, a column's NULL bits), so most bits come out of the span.
inline bool KRN_ReadStoredBit(KRN_BitSetFile* file, KRN_ReadSpan& span, uint32_t b) {
    constexpr uint32_t kBitsPerByte = 8;
    if (b == 0) return false;
    const uint32_t index = (b - 1) / kBitsPerByte;
    const int bit = int((b - 1) % kBitsPerByte);
    uint8_t byte = 0;
    // An open file's length is the one GetStoredBytes counts from.
    if (file->GetOpenCount() != 0 &&
        span.Read(file, uint64_t(file->GetHeaderSize()) + index, 1, &byte))
        return ((byte >> bit) & 1) != 0;
    if (index >= file->GetStoredBytes()) return false;
    file->LoadByte(index);
    span.Take(file);
    return ((file->GetWindowByte() >> bit) & 1) != 0;
}
