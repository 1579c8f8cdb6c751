// KRN_oldBLOBFile: the header and the segment walk of old BLOB values.
#include "kernel/KRN_oldBLOBFile.h"

#include <algorithm>
#include <vector>

#include "kernel/KRN_DataFile.h"
#include "kernel/KRN_Exception.h"

namespace {

// Old BLOB files are in the machine's order whatever the host's.
constexpr bool kNoSwap = false;

}  // namespace

KRN_oldBLOBFile::KRN_oldBLOBFile(KRN_DataFile* host, KRN_EmbededFileID id, uint32_t segmentSize)
    : KRN_EmbededFile(host, id), mCreationSegmentSize(segmentSize) {}

KRN_oldBLOBFile::~KRN_oldBLOBFile() = default;

void KRN_oldBLOBFile::Open() {
    const bool wasOpen = IsOpen();
    KRN_EmbededFile::Open();
    // A repeated open keeps the header fields already loaded.
    if (wasOpen || !IsOpen()) return;
    try {
        uint8_t raw[kOldBLOBFileHeaderSize];
        SetPosition(0);
        Read(raw, sizeof raw);
        const uint32_t size = KRN_LoadU32(raw, kNoSwap);
        // ReadValue subtracts the 8 header bytes from this size in unsigned arithmetic, so a
        // smaller size would wrap to a huge room.
        if (size <= kOldBLOBSegmentHeaderSize)
            KRN_RaiseCorruption(kErrDataFile, "old BLOB file segment size");
        mSegmentSize = size;
        mFreeHead = KRN_LoadU32(raw + 4, kNoSwap);
    } catch (...) {
        // The open is undone before rethrowing, so a caller that gets the exception has no open to
        // balance.
        try {
            KRN_EmbededFile::Close();
        } catch (...) {
            // the first error is the one to report
        }
        throw;
    }
}

bool KRN_oldBLOBFile::IsEmpty() {
    return GetLength() == kOldBLOBHeaderAreaSize;
}

void KRN_oldBLOBFile::Create() {
    KRN_EmbededFile::Create();
    // Writes need an open file here; the open is given back at once.
    KRN_EmbededFile::Open();
    KRN_FileCloser closer(this);
    uint8_t raw[kOldBLOBFileHeaderSize];
    KRN_StoreU32(raw, mCreationSegmentSize, kNoSwap);
    KRN_StoreU32(raw + 4, 0, kNoSwap);
    SetPosition(0);
    Write(raw, sizeof raw);
    // Extends the 8 bytes just written to the full header area, the exact length IsEmpty tests
    // for.
    SetLength(kOldBLOBHeaderAreaSize);
    closer.Close();
    mSegmentSize = mCreationSegmentSize;
    mFreeHead = 0;
}

// With 10240-byte segments, segment 3 lies at 1024 + 2 * 10240 = 21504. Needs mSegmentSize, which
// Open or Create sets.
uint64_t KRN_oldBLOBFile::SegmentPosition(uint32_t segment) const {
    if (segment == 0) KRN_RaiseCorruption(kErrDataFile, "old BLOB segment number");
    return kOldBLOBHeaderAreaSize + (uint64_t(segment) - 1) * mSegmentSize;
}

// The stored number is not compared with the segment list, so ReadValue can return fewer bytes
// than this.
uint32_t KRN_oldBLOBFile::GetValueLength(uint32_t firstSegment) {
    uint8_t raw[4];
    SetPosition(SegmentPosition(firstSegment));
    Read(raw, sizeof raw);
    return KRN_LoadU32(raw, kNoSwap);
}

uint32_t KRN_oldBLOBFile::ReadValue(uint32_t firstSegment, void* buffer, uint32_t n) {
    const uint64_t start = SegmentPosition(firstSegment);
    uint8_t raw[kOldBLOBSegmentHeaderSize];
    SetPosition(start);
    Read(raw, sizeof raw);
    const uint32_t length = KRN_LoadU32(raw, kNoSwap);
    const uint32_t count = KRN_LoadU32(raw + 4, kNoSwap);
    // For 10240-byte segments the room is 10232 bytes, enough for at most 2558 segment numbers.
    const uint32_t room = mSegmentSize - kOldBLOBSegmentHeaderSize;
    // Bounded before anything is allocated for it.
    if (count > room / kOldBLOBSegmentNumberSize)
        KRN_RaiseCorruption(kErrDataFile, "old BLOB segment count");
    std::vector<uint32_t> segments(count);
    if (count != 0) {
        std::vector<uint8_t> list(size_t(count) * kOldBLOBSegmentNumberSize);
        // No SetPosition is needed: the list starts right behind the header just read.
        Read(list.data(), uint32_t(list.size()));
        for (uint32_t i = 0; i < count; ++i)
            segments[i] = KRN_LoadU32(list.data() + size_t(i) * kOldBLOBSegmentNumberSize, kNoSwap);
    }
    auto* out = static_cast<uint8_t*>(buffer);
    uint32_t left = std::min(n, length);
    // The count check above keeps this subtraction from wrapping. A value of 25000 bytes with two
    // further segments is read as 10224, 10240 and 4536 bytes.
    uint32_t piece = std::min(left, room - count * kOldBLOBSegmentNumberSize);
    uint64_t position =
        start + kOldBLOBSegmentHeaderSize + uint64_t(count) * kOldBLOBSegmentNumberSize;
    uint32_t copied = 0;
    for (uint32_t next = 0;;) {
        // The first piece is empty when n is 0 or when the segment list fills the whole first
        // segment.
        if (piece != 0) {
            SetPosition(position);
            Read(out + copied, piece);
            copied += piece;
            left -= piece;
        }
        // Testing next against count before indexing keeps the walk inside the list, even when the
        // stored length promises more bytes.
        if (left == 0 || next == count) return copied;
        position = SegmentPosition(segments[next++]);
        piece = std::min(left, mSegmentSize);
    }
}
