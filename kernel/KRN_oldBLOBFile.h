// KRN_oldBLOBFile: reads BLOB values of databases written in older format
// versions, so that their conversion can copy them into a KRN_BLOBFile. The
// engine never writes values in this format.
//
// Relies on KRN_EmbededFile for the bytes. Must never trust a count or a
// segment number read from the file: a first segment cannot list more further
// segments than it has room for, a segment number is never 0, and a read never
// runs past the buffer or past the segment it reads from.
//
// File layout. Numbers are u32 in the machine's byte order; nothing in this
// format is reversed:
//
// | offset | size | content                                               |
// |--------|------|-------------------------------------------------------|
// | 0      | u32  | segment size S; S > 8                                 |
// | 4      | u32  | head of a free-segment list, 0; never used            |
// | 8      | 1016 | not used                                              |
// | 1024   | S    | segment 1; segment s lies at 1024 + (s - 1) * S       |
//
// A value is referred to by its first segment, which holds:
//
// | offset | size        | content                                        |
// |--------|-------------|------------------------------------------------|
// | 0      | u32         | value length n                                 |
// | 4      | u32         | count c of further segments, c <= (S - 8) / 4  |
// | 8      | c * u32     | the further segments, in value order           |
// | 8 + 4c | S - 8 - 4c  | the first bytes of the value                   |
//
// Each further segment holds S bytes of the value (the last one the rest),
// with no header.
#pragma once

#include <cstdint>

#include "kernel/KRN_EmbededFile.h"

inline constexpr uint32_t kOldBLOBHeaderAreaSize = 1024;
inline constexpr uint32_t kOldBLOBFileHeaderSize = 8;
inline constexpr uint32_t kOldBLOBSegmentHeaderSize = 8;
inline constexpr uint32_t kOldBLOBSegmentNumberSize = 4;
// The segment size the conversion opens old BLOB files with.
inline constexpr uint32_t kOldBLOBSegmentSize = 10240;

class KRN_oldBLOBFile : public KRN_EmbededFile {
public:
    KRN_oldBLOBFile(KRN_DataFile* host, KRN_EmbededFileID id,
                    uint32_t segmentSize = kOldBLOBSegmentSize);
    ~KRN_oldBLOBFile() override;

    // The first open reads the header; 301 when its segment size leaves no
    // room for a first segment's header. A file without a record stays closed.
    void Open() override;
    // Exactly the header area.
    bool IsEmpty() override;
    // A new empty file of the constructor's segment size; left closed.
    void Create() override;

    // The value length stored in the first segment.
    uint32_t GetValueLength(uint32_t firstSegment);
    // Copies at most n bytes of the value into the buffer; returns the bytes
    // copied. A value whose length does not match its segments stops at the
    // end of the last segment it lists.
    uint32_t ReadValue(uint32_t firstSegment, void* buffer, uint32_t n);

    uint32_t GetSegmentSize() const { return mSegmentSize; }

private:
    uint64_t SegmentPosition(uint32_t segment) const;

    uint32_t mSegmentSize = 0;
    uint32_t mFreeHead = 0;
    uint32_t mCreationSegmentSize;
};
