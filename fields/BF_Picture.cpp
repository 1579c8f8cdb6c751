// BF_Picture: the picture value's header and the calls into the conversion.
#include "fields/BF_Picture.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

#include "fields/KRN_PictureConversion.h"
#include "kernel/KRN_ByteCoding.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"

namespace {

// Stores a bitmap as a JPEG behind two headers in the field's BLOB value, and reads it back. The
// value starts with a kind and a size, both 32-bit in the database file's byte order, then five
// 16-bit words that stay little-endian in every file, then the JPEG bytes. SetPicture and
// WriteRawPicture both end in WritePicture, while GetPicture and ReadRawPicture both start from
// ReadPictureBlock, which checks the kind and size and returns the words and JPEG together. The
// bitmap calls turn exceptions into false or null; the raw calls let them through.
constexpr bool kSwapHeaderWords = std::endian::native != std::endian::little;

// The first 0xFF 0xD8 at or after the picture header proper.
size_t FindJpegStart(const std::vector<uint8_t>& block) {
    // The i + 1 bound keeps the two-byte test inside the block, and a block no longer than the
    // header skips the loop.
    for (size_t i = kPictureHeaderSize; i + 1 < block.size(); ++i)
        if (block[i] == 0xFF && block[i + 1] == 0xD8) return i;
    // The block's size stands for "not found".
    return block.size();
}

}  // namespace

BF_Picture::BF_Picture(const char* name, uint32_t segmentSize, KRN_FieldFlags flags)
    : BF_BLOB(name, flags, kFieldTypePicture) {
    SetSegmentSize(segmentSize, false);
}

BF_Picture::~BF_Picture() = default;

bool BF_Picture::SwapsNumbers() const {
    // The database's order, which its reference column follows.
    const KRN_EmbededFile* data = mDescriptor ? mDescriptor->mDataFile : nullptr;
    return data != nullptr && data->SwapBytes();
}

void BF_Picture::WritePicture(const uint8_t* jpeg, uint32_t length, uint16_t height,
                              uint16_t width) {
    // Without a store nothing would be written: no picture is "stored".
    if (GetBLOBFile() == nullptr)
        throw xKRN_Exception(kErrAssertionNull, "BF_Picture: the field has no BLOB file");
    // Added in 64 bits, since a 32-bit sum would wrap for a length near UINT32_MAX and pass the
    // test.
    if (uint64_t(length) + kPictureDataOffset > UINT32_MAX) KRN_Throw(kErrBLOBOutOfRange);
    std::vector<uint8_t> value(kPictureDataOffset + size_t(length));
    const bool swap = SwapsNumbers();
    KRN_StoreU32(value.data(), kPictureKind, swap);
    KRN_StoreU32(value.data() + 4, length + kPictureHeaderSize, swap);
    // The first word holds just the low 16 bits of the length (70000 is stored as 4464); reading
    // goes by the 32-bit size instead.
    const uint16_t words[5] = {uint16_t(length), 0, 0, height, width};
    for (int i = 0; i < 5; ++i)
        KRN_StoreU16(value.data() + kPictureHeaderOffset + 2 * i, words[i], kSwapHeaderWords);
    if (length != 0) std::memcpy(value.data() + kPictureDataOffset, jpeg, length);
    // One write of the whole value: one stream on a Compressed field.
    WriteData(value.data(), uint32_t(value.size()), 0);
}

bool BF_Picture::SetPicture(PLT_GlobalHandle bitmap, uint16_t quality) {
    quality = std::min(quality, kPictureMaxQuality);
    if (!PLT_GlobalIsHandle(bitmap)) return false;
    try {
        std::vector<uint8_t> jpeg;
        KRN_BitmapInfo info;
        {
            PLT_GlobalLocker lock(bitmap);
            if (!KRN_ReadBitmapHeader(lock.GetBytes(), PLT_GlobalSize(bitmap), info)) return false;
            // Compressed while the handle is still locked; after the unlock only the JPEG bytes
            // and the dimensions are used.
            if (!KRN_CompressToJpeg(info, quality, jpeg)) return false;
        }
        WritePicture(jpeg.data(), uint32_t(jpeg.size()), uint16_t(info.mHeight),
                     uint16_t(info.mWidth));
        return true;
    } catch (...) {
        // File, memory and chain errors alike: the picture was not stored.
        return false;
    }
}

bool BF_Picture::ReadPictureBlock(std::vector<uint8_t>& block) {
    if (GetReference() == 0) return false;
    uint8_t head[kPictureHeaderOffset];
    if (ReadData(head, sizeof head, 0) != sizeof head) return false;
    const bool swap = SwapsNumbers();
    const uint32_t kind = KRN_LoadU32(head, swap);
    const uint32_t size = KRN_LoadU32(head + 4, swap);
    if (kind != kPictureKind || size == 0) return false;
    // Refuses a size beyond the bytes stored after the prefix before it can set the allocation
    // below.
    if (size > GetValueLength() - kPictureHeaderOffset) return false;
    block.resize(size);
    return ReadData(block.data(), size, kPictureHeaderOffset) == size;
}

PLT_GlobalHandle BF_Picture::GetPicture() {
    try {
        std::vector<uint8_t> block;
        if (!ReadPictureBlock(block)) return nullptr;
        const size_t start = FindJpegStart(block);
        if (start >= block.size()) return nullptr;
        return KRN_DecompressJpeg(block.data() + start, uint32_t(block.size() - start));
    } catch (...) {
        // A damaged value reads as no picture.
        return nullptr;
    }
}

void BF_Picture::WriteRawPicture(const uint8_t* bytes, uint32_t length) {
    // Null bytes store a value of headers alone, which ReadRawPicture gives back as length 0 with
    // a non-null buffer.
    WritePicture(bytes, bytes ? length : 0, 0, 0);
}

// With a buffer, *length is its capacity on entry and a longer picture is cut to fit; without one,
// the entry value is ignored. A null return leaves *length as it was.
uint8_t* BF_Picture::ReadRawPicture(uint32_t* length, uint8_t* buffer) {
    if (length == nullptr) return nullptr;
    std::vector<uint8_t> block;
    if (!ReadPictureBlock(block)) return nullptr;
    const size_t start = FindJpegStart(block);
    size_t n = block.size() - std::min(start, block.size());
    std::unique_ptr<uint8_t[]> made;
    if (buffer == nullptr) {
        made.reset(new uint8_t[block.size()]);
        buffer = made.get();
    } else {
        n = std::min<size_t>(n, *length);
    }
    if (n != 0) std::memcpy(buffer, block.data() + start, n);
    *length = uint32_t(n);
    // An array made here now belongs to the caller, to be freed with delete[]; until this point an
    // exception would free it.
    made.release();
    return buffer;
}
