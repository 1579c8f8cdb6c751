// The picture conversion: device-independent bitmaps (DIBs) in the host's
// global-memory blocks to JPEG bytes and back, over libjpeg.
//
// Bitmap block (little-endian numbers, as the host lays them out):
//
// | offset | size | field                                                  |
// |--------|------|--------------------------------------------------------|
// | 0      | u32  | header size, 40                                        |
// | 4      | i32  | width in pixels                                        |
// | 8      | i32  | height; negative: rows top-down, else bottom-up        |
// | 12     | u16  | planes, 1                                              |
// | 14     | u16  | bits a pixel: 1, 4, 8, 16, 24 or 32                    |
// | 16     | u32  | compression, 0 (plain RGB); others are refused         |
// | 20     | u32  | image size (stride x rows)                             |
// | 24, 28 | i32  | horizontal and vertical resolution, pixels a metre     |
// | 32     | u32  | colours used (0: the bit count's full table, or none)  |
// | 36     | u32  | colours important                                      |
// | 40     | 4 n  | colour table {blue, green, red, 0} x KRN_BitmapColorCount |
// | then   |      | rows of ((bits x width + 31) >> 5) x 4 bytes           |
//
// 16-bit pixels are 5-5-5 words (blue low), each 5 bits v read as
// (v << 3) | 7. The decoder gives 24-bit bottom-up bitmaps at 2953 pixels a
// metre.
//
// Relies on libjpeg (the recovering error handler on both sides; its
// memory destination and source) and on PLT_GlobalMemory for the blocks.
// Must never:
//  (1) read outside the bitmap block: every size is computed in 64 bits and
//      bounded by the block's size, palette indexes are clamped to the table;
//  (2) write outside a buffer: the JPEG destination grows;
//  (3) let libjpeg end the process or jump across a frame that owns
//      resources: its errors return to the one function that called it.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/PLT_GlobalMemory.h"

inline constexpr uint32_t kBitmapHeaderSize = 40;
inline constexpr uint32_t kBitmapPixelsPerMetre = 2953;
// Larger sides than libjpeg can code.
inline constexpr uint32_t kPictureMaxSide = 65500;
// The largest bitmap the decoder makes.
inline constexpr uint64_t kPictureMaxBitmapBytes = uint64_t(512) << 20;

// The facts of one bitmap, for the length of one conversion.
struct KRN_BitmapInfo {
    uint32_t mWidth = 0;
    uint32_t mHeight = 0;  // rows, whatever their order
    bool mTopDown = false;
    uint16_t mBitCount = 0;
    uint32_t mColorCount = 0;
    const uint8_t* mPalette = nullptr;
    const uint8_t* mPixels = nullptr;
    uint64_t mStride = 0;
};

// The colour-table entries of a header: 0 when its 40 bytes are not all
// there; the colours-used field when not 0; else 2^bits for 1, 4 and 8 bits
// a pixel and 0 for the others.
uint32_t KRN_BitmapColorCount(const uint8_t* block, uint64_t size);
// The facts of the bitmap in block; false for a bitmap the conversion does
// not take (see the table) or one that does not fit its block.
bool KRN_ReadBitmapHeader(const uint8_t* block, uint64_t size, KRN_BitmapInfo& info);
// Row (counted from the top) as width RGB triples.
void KRN_BitmapRowToRGB(const KRN_BitmapInfo& info, uint32_t row, uint8_t* rgb);
// The bitmap as JPEG bytes at quality (1-100); false on any error.
bool KRN_CompressToJpeg(const KRN_BitmapInfo& info, int quality, std::vector<uint8_t>& jpeg);
// A new bitmap block (unlocked) of the JPEG image, owned by the caller; null
// for data libjpeg cannot decode or an image above kPictureMaxBitmapBytes.
PLT_GlobalHandle KRN_DecompressJpeg(const uint8_t* bytes, uint32_t length);
// A new 24-bit bottom-up bitmap block with its header made, pixels zero;
// null when it would be larger than kPictureMaxBitmapBytes.
PLT_GlobalHandle KRN_NewBitmap(uint32_t width, uint32_t height);
