// The picture conversion over libjpeg. Every libjpeg call is made from
// RunCompress or RunDecompress, the only frames its error handler jumps to
// (3); they own nothing that a jump would leak: the row buffer and the
// bitmap block belong to the job their caller keeps.
#include "fields/KRN_PictureConversion.h"

#include <bit>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// After <cstdio>: the library's header uses FILE and size_t.
#include <jpeglib.h>

#include "kernel/KRN_ByteCoding.h"

namespace {

// The bitmap's numbers are little-endian in every database.
constexpr bool kSwapBitmap = std::endian::native != std::endian::little;
constexpr uint32_t kBytesPerColor = 4;
constexpr int kRGBComponents = 3;

uint64_t StrideOf(uint64_t bits, uint64_t width) {
    // Rounds the row up to whole 32-bit words: 3 pixels of 24 bits are 72 bits, (72 + 31) >> 5 is
    // 3 words, so 12 bytes of which the last 3 are padding.
    return ((bits * width + 31) >> 5) * 4;
}

// mPublic has to stay the first member: libjpeg hands back only a pointer to it, and
// RecoverFromError casts that pointer to the whole ErrorManager to reach mJump.
struct ErrorManager {
    jpeg_error_mgr mPublic;
    std::jmp_buf mJump;
};

// Shows the library's message as it would, then returns to the setjmp of
// the running conversion instead of ending the process.
void RecoverFromError(j_common_ptr common) {
    (*common->err->output_message)(common);
    std::longjmp(reinterpret_cast<ErrorManager*>(common->err)->mJump, 1);
}

// The library's error manager with RecoverFromError as its exit; the
// caller sets the jump point before its first libjpeg call.
jpeg_error_mgr* RecoveringErrors(ErrorManager& errors) {
    // jpeg_std_error fills in every handler, so error_exit can be replaced only after it.
    jpeg_error_mgr* manager = jpeg_std_error(&errors.mPublic);
    manager->error_exit = RecoverFromError;
    return manager;
}

struct CompressJob {
    const KRN_BitmapInfo* mInfo;
    int mQuality;
    uint8_t* mRow;        // width RGB triples, the caller's
    unsigned char* mOut;  // libjpeg's growing buffer, freed by the caller
    unsigned long mOutSize;
};

bool RunCompress(CompressJob* job) {
    jpeg_compress_struct cinfo;
    ErrorManager errors;
    // Cleared before the jump point is set, so that jpeg_destroy_compress finds a null memory
    // manager and has nothing to release if creation itself fails.
    std::memset(&cinfo, 0, sizeof cinfo);
    cinfo.err = RecoveringErrors(errors);
    // setjmp gives 0 on the direct call and 1 when RecoverFromError jumps back, so a libjpeg error
    // in any call below continues in this branch.
    if (setjmp(errors.mJump) != 0) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    // KRN_CompressToJpeg passes a null pointer and size 0, which makes the library allocate the
    // buffer itself. Pointer and size are final only after jpeg_finish_compress.
    jpeg_mem_dest(&cinfo, &job->mOut, &job->mOutSize);
    cinfo.image_width = job->mInfo->mWidth;
    cinfo.image_height = job->mInfo->mHeight;
    cinfo.input_components = kRGBComponents;
    cinfo.in_color_space = JCS_RGB;
    // The defaults depend on in_color_space, so it is set first; they also reset the quantisation
    // tables, so the quality has to follow them.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, job->mQuality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    JSAMPROW rows[1] = {job->mRow};
    // jpeg_write_scanlines advances next_scanline, which therefore serves as both loop counter and
    // source row. One row buffer is enough because each row is consumed before the next is
    // converted.
    while (cinfo.next_scanline < cinfo.image_height) {
        KRN_BitmapRowToRGB(*job->mInfo, cinfo.next_scanline, job->mRow);
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

struct DecompressJob {
    const uint8_t* mBytes;
    uint32_t mLength;
    // Kept in the job, not in a local of RunDecompress, so the handle is still known to
    // KRN_DecompressJpeg after an error jump.
    PLT_GlobalHandle mBitmap;  // made here, freed by the caller on failure
};

bool RunDecompress(DecompressJob* job) {
    jpeg_decompress_struct dinfo;
    ErrorManager errors;
    std::memset(&dinfo, 0, sizeof dinfo);
    dinfo.err = RecoveringErrors(errors);
    if (setjmp(errors.mJump) != 0) {
        jpeg_destroy_decompress(&dinfo);
        return false;
    }
    jpeg_create_decompress(&dinfo);
    // The memory source ends truncated data with a fake end-of-image marker
    // and a warning, never reading past the bytes.
    jpeg_mem_src(&dinfo, const_cast<unsigned char*>(job->mBytes), job->mLength);
    // With TRUE, a stream that holds only tables and no image counts as an error and ends at the
    // jump point.
    jpeg_read_header(&dinfo, TRUE);
    // jpeg_read_header sets the default output colour space and jpeg_start_decompress acts on it,
    // so the choice of RGB must stand between the two.
    dinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&dinfo);
    const uint32_t width = dinfo.output_width;
    const uint32_t height = dinfo.output_height;
    // The component test runs first, so no bitmap is made unless a pixel is three bytes, the size
    // the row buffer and the copy loop assume.
    if (dinfo.output_components != kRGBComponents ||
        (job->mBitmap = KRN_NewBitmap(width, height)) == nullptr) {
        jpeg_destroy_decompress(&dinfo);
        return false;
    }
    uint8_t* pixels = PLT_GlobalLock(job->mBitmap) + kBitmapHeaderSize;
    const uint64_t stride = StrideOf(24, width);
    // The row comes from libjpeg's image pool, so jpeg_destroy_decompress releases it on the error
    // path too; a container owned by this frame would be jumped over.
    JSAMPARRAY row = (*dinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&dinfo), JPOOL_IMAGE,
                                                width * kRGBComponents, 1);
    while (dinfo.output_scanline < height) {
        jpeg_read_scanlines(&dinfo, row, 1);
        // The first JPEG row is the bitmap's last; pixels go blue, green, red.
        uint8_t* out = pixels + uint64_t(height - dinfo.output_scanline) * stride;
        const uint8_t* in = row[0];
        for (uint32_t x = 0; x < width; ++x, in += 3, out += 3) {
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
        }
    }
    PLT_GlobalUnlock(job->mBitmap);
    jpeg_finish_decompress(&dinfo);
    jpeg_destroy_decompress(&dinfo);
    return true;
}

}  // namespace

uint32_t KRN_BitmapColorCount(const uint8_t* block, uint64_t size) {
    if (block == nullptr || size < kBitmapHeaderSize) return 0;
    // A colours-used value is returned as it stands, however large; KRN_ReadBitmapHeader checks it
    // against the block before the table is used.
    const uint32_t used = KRN_LoadU32(block + 32, kSwapBitmap);
    if (used != 0) return used;
    const uint16_t bits = KRN_LoadU16(block + 14, kSwapBitmap);
    return (bits == 1 || bits == 4 || bits == 8) ? 1u << bits : 0;
}

bool KRN_ReadBitmapHeader(const uint8_t* block, uint64_t size, KRN_BitmapInfo& info) {
    if (block == nullptr || size < kBitmapHeaderSize) return false;
    if (KRN_LoadU32(block, kSwapBitmap) != kBitmapHeaderSize) return false;
    const auto width = int32_t(KRN_LoadU32(block + 4, kSwapBitmap));
    const auto height = int32_t(KRN_LoadU32(block + 8, kSwapBitmap));
    const uint16_t bits = KRN_LoadU16(block + 14, kSwapBitmap);
    const uint32_t compression = KRN_LoadU32(block + 16, kSwapBitmap);
    // Widened before the negation, because the lowest 32-bit height has no positive 32-bit
    // counterpart. It becomes 2147483648 here and the side limit refuses it.
    const int64_t rows = height < 0 ? -int64_t(height) : int64_t(height);
    if (width <= 0 || rows == 0 || uint64_t(width) > kPictureMaxSide ||
        uint64_t(rows) > kPictureMaxSide)
        return false;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
    if (compression != 0) return false;
    const uint32_t colors = KRN_BitmapColorCount(block, size);
    // The palette lookup clamps to mColorCount - 1, which needs at least one entry.
    if (bits <= 8 && colors == 0) return false;
    // The table is skipped for every bit count: a 24-bit bitmap that declares colours also has its
    // pixels after them.
    const uint64_t pixelStart = kBitmapHeaderSize + uint64_t(colors) * kBytesPerColor;
    const uint64_t stride = StrideOf(bits, uint64_t(width));
    // The first test keeps size - pixelStart from wrapping below zero. The product cannot
    // overflow: at 32 bits and 65500 a side it is 262000 x 65500, far within 64 bits.
    if (pixelStart > size || stride * uint64_t(rows) > size - pixelStart) return false;
    // info is written only once all checks have passed, so a refused bitmap leaves it unchanged.
    // Its two pointers lead into block, which must stay in place and locked as long as info is
    // used.
    info.mWidth = uint32_t(width);
    info.mHeight = uint32_t(rows);
    info.mTopDown = height < 0;
    info.mBitCount = bits;
    info.mColorCount = colors;
    info.mPalette = block + kBitmapHeaderSize;
    info.mPixels = block + pixelStart;
    info.mStride = stride;
    return true;
}

void KRN_BitmapRowToRGB(const KRN_BitmapInfo& info, uint32_t row, uint8_t* rgb) {
    // row must be below mHeight. In a bottom-up bitmap of 3 rows, row 0 is stored as row 2.
    const uint32_t stored = info.mTopDown ? row : info.mHeight - 1 - row;
    const uint8_t* src = info.mPixels + uint64_t(stored) * info.mStride;
    auto palette = [&](uint32_t index, uint8_t* out) {
        if (index >= info.mColorCount) index = info.mColorCount - 1;
        const uint8_t* entry = info.mPalette + uint64_t(index) * kBytesPerColor;
        out[0] = entry[2];
        out[1] = entry[1];
        out[2] = entry[0];
    };
    for (uint32_t x = 0; x < info.mWidth; ++x, rgb += 3) {
        switch (info.mBitCount) {
            case 1:
                // The leftmost pixel is the highest bit: x = 9 reads byte 1 shifted right by 6.
                palette((src[x / 8] >> (7 - x % 8)) & 1, rgb);
                break;
            case 4:
                // Even pixels lie in the high half of the byte, odd ones in the low half.
                palette((x % 2 == 0) ? src[x / 2] >> 4 : src[x / 2] & 0x0F, rgb);
                break;
            case 8:
                palette(src[x], rgb);
                break;
            case 16: {
                const uint16_t w = KRN_LoadU16(src + uint64_t(x) * 2, kSwapBitmap);
                // Setting the low three bits takes 31 to 255, but also 0 to 7, so a black 16-bit
                // pixel comes out as 7, 7, 7.
                rgb[0] = uint8_t((((w >> 10) & 0x1F) << 3) | 7);
                rgb[1] = uint8_t((((w >> 5) & 0x1F) << 3) | 7);
                rgb[2] = uint8_t(((w & 0x1F) << 3) | 7);
                break;
            }
            default: {
                // Only 24 and 32 bits get here, 3 or 4 bytes a pixel; the fourth byte is ignored.
                const uint8_t* p = src + uint64_t(x) * (info.mBitCount / 8);
                rgb[0] = p[2];
                rgb[1] = p[1];
                rgb[2] = p[0];
                break;
            }
        }
    }
}

bool KRN_CompressToJpeg(const KRN_BitmapInfo& info, int quality, std::vector<uint8_t>& jpeg) {
    if (info.mWidth == 0 || info.mHeight == 0 || info.mWidth > kPictureMaxSide ||
        info.mHeight > kPictureMaxSide)
        return false;
    std::vector<uint8_t> row(uint64_t(info.mWidth) * kRGBComponents);
    CompressJob job{&info, quality, row.data(), nullptr, 0};
    const bool done = RunCompress(&job);
    // jpeg is replaced only on success; after a failure it keeps what the caller had in it.
    if (done) jpeg.assign(job.mOut, job.mOut + job.mOutSize);
    std::free(job.mOut);
    return done;
}

PLT_GlobalHandle KRN_DecompressJpeg(const uint8_t* bytes, uint32_t length) {
    if (bytes == nullptr || length == 0) return nullptr;
    DecompressJob job{bytes, length, nullptr};
    if (RunDecompress(&job)) return job.mBitmap;
    // The failure may have come before the bitmap was made, in which case the handle is still
    // null.
    PLT_GlobalFree(job.mBitmap);
    return nullptr;
}

PLT_GlobalHandle KRN_NewBitmap(uint32_t width, uint32_t height) {
    if (width == 0 || height == 0) return nullptr;
    const uint64_t stride = StrideOf(24, width);
    const uint64_t image = stride * height;
    // The limit is on bytes, not sides: at a width of 65500 the stride is 196500, so 2732 rows fit
    // and 2733 do not.
    if (image > kPictureMaxBitmapBytes) return nullptr;
    PLT_GlobalHandle handle = PLT_GlobalAlloc(kBitmapHeaderSize + image);
    if (handle == nullptr) return nullptr;
    uint8_t* h = PLT_GlobalLock(handle);
    KRN_StoreU32(h, kBitmapHeaderSize, kSwapBitmap);
    KRN_StoreU32(h + 4, width, kSwapBitmap);
    // A positive height marks the rows as bottom-up, the order in which RunDecompress stores them.
    KRN_StoreU32(h + 8, height, kSwapBitmap);
    KRN_StoreU16(h + 12, 1, kSwapBitmap);
    KRN_StoreU16(h + 14, 24, kSwapBitmap);
    KRN_StoreU32(h + 16, 0, kSwapBitmap);
    KRN_StoreU32(h + 20, uint32_t(image), kSwapBitmap);
    KRN_StoreU32(h + 24, kBitmapPixelsPerMetre, kSwapBitmap);
    // Offsets 32 and 36 are not stored, so they rely on the block arriving zeroed:
    // KRN_BitmapColorCount would take anything else at 32 for a colour table and move the pixel
    // start.
    KRN_StoreU32(h + 28, kBitmapPixelsPerMetre, kSwapBitmap);
    PLT_GlobalUnlock(handle);
    return handle;
}
