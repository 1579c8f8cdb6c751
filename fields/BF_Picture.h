// BF_Picture: a BLOB field whose value is a JPEG picture behind a small
// header; bitmaps (DIBs in the host's global-memory blocks) are compressed
// to JPEG when set and decoded to 24-bit bitmaps when read.
//
// Stored value (the field's BLOB value, written whole at offset 0, so that
// a Compressed field keeps it as one stream):
//
// | offset | size | field                                                  |
// |--------|------|--------------------------------------------------------|
// | 0      | u32  | kind, 20 (database byte order)                         |
// | 4      | u32  | size: n + 10, n the JPEG length (database byte order)  |
// | 8      | u16  | n, low 16 bits (little-endian, never swapped)          |
// | 10     | u16  | 0                                                      |
// | 12     | u16  | 0                                                      |
// | 14     | u16  | bitmap height, low 16 bits (0 for raw JPEG bytes)      |
// | 16     | u16  | bitmap width, low 16 bits (0 for raw JPEG bytes)       |
// | 18     | n    | JPEG data, from the marker 0xFF 0xD8                   |
//
// Readers take the JPEG data from the first 0xFF 0xD8 at or after offset 18.
//
// Relies on BF_BLOB for the value and on KRN_PictureConversion for the
// bitmaps. Must never trust the stored size word beyond the stored value,
// nor write more than a caller's buffer holds; no error leaves SetPicture
// or GetPicture.
#pragma once

#include <cstdint>
#include <vector>

#include "fields/BF_BLOB.h"
#include "platform/PLT_GlobalMemory.h"

inline constexpr uint32_t kPictureKind = 20;
inline constexpr uint32_t kPictureHeaderOffset = 8;
inline constexpr uint32_t kPictureHeaderSize = 10;
inline constexpr uint32_t kPictureDataOffset = kPictureHeaderOffset + kPictureHeaderSize;
inline constexpr uint16_t kPictureMaxQuality = 100;

class BF_Picture : public BF_BLOB {
public:
    explicit BF_Picture(const char* name, uint32_t segmentSize = kBLOBDefaultSegmentSize,
                        KRN_FieldFlags flags = 0);
    ~BF_Picture() override;

    // The bitmap stored as JPEG at quality (above 100: 100); false for no
    // bitmap, one the conversion does not take, or any error.
    bool SetPicture(PLT_GlobalHandle bitmap, uint16_t quality);
    // A new 24-bit bitmap of the value, unlocked, owned by the caller; null
    // without a picture or for one that cannot be decoded.
    PLT_GlobalHandle GetPicture();
    void WriteRawPicture(const uint8_t* bytes, uint32_t length);
    // The stored JPEG bytes. buffer null: a new buffer (delete[] it) of the
    // stored size; otherwise buffer, *length on entry being its capacity.
    // *length on return: the bytes given (0 when no marker is found). Null,
    // *length untouched, without a picture.
    uint8_t* ReadRawPicture(uint32_t* length, uint8_t* buffer);

private:
    bool SwapsNumbers() const;
    // The value from offset 8 as the size word gives it, bounded by the
    // stored value; false without a picture.
    bool ReadPictureBlock(std::vector<uint8_t>& block);
    void WritePicture(const uint8_t* jpeg, uint32_t length, uint16_t height, uint16_t width);
};
