// BF_Picture and the picture conversion: bitmaps of every bit count made
// here, stored and decoded in both byte orders, plain and Compressed; raw
// JPEG bytes made here with libjpeg; damaged bitmaps, JPEG data and stored
// values, each giving false or none.
#include "fields/BF_Picture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

// After <cstdio>: the library's header uses FILE and size_t.
#include <jpeglib.h>

#include "fields/KRN_PictureConversion.h"
#include "kernel/KRN_ByteCoding.h"
#include "tests/fields/FieldTableTestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Red comes first here, while DIB palette entries and pixels hold blue first, so each helper that
// goes between the two swaps the outer bytes by hand.
struct RGB {
    uint8_t r, g, b;
};

// A DIB block: header, palette, rows as the bit count lays them out; pixel
// gives the palette index (up to 8 bits) or the colour word.
struct DIB {
    int32_t mWidth;
    // The absolute value is the row count. MakeDIB negates it, so the lowest int32_t cannot be
    // used here; the LowestHeight case patches that value into the finished block instead.
    int32_t mHeight;  // negative: top-down
    uint16_t mBits;
    std::vector<RGB> mPalette;
    // Written to the header as it stands and never compared with mPalette.size(), so a case can
    // name more colours than it supplies. Where it stays 0, the valid paletted cases supply the
    // full table: 2 entries for 1 bit, 16 for 4 bits.
    uint32_t mColorsUsed = 0;
    uint32_t mCompression = 0;
};

// Returns an unlocked block that the caller frees with PLT_GlobalFree. sizeChange alters only the
// allocated size, not the header, so -1 gives a bitmap whose header promises one byte more than
// the block has. It must not cut into the header or the palette, as those are written without a
// check.
PLT_GlobalHandle MakeDIB(const DIB& d, const std::function<uint32_t(uint32_t, uint32_t)>& pixel,
                         int64_t sizeChange = 0) {
    const uint32_t rows = uint32_t(d.mHeight < 0 ? -d.mHeight : d.mHeight);
    // Rows are padded to whole 32-bit words. For 3 pixels of 24 bits, 72 + 31 = 103, 103 >> 5 = 3
    // words, so 12 bytes hold the 9 that are used. The 64-bit product keeps large widths from
    // wrapping.
    const uint64_t stride = ((uint64_t(d.mBits) * uint32_t(d.mWidth) + 31) >> 5) * 4;
    const uint64_t size = 40 + 4 * d.mPalette.size() + stride * rows;
    PLT_GlobalHandle h = PLT_GlobalAlloc(uint64_t(int64_t(size) + sizeChange));
    uint8_t* p = PLT_GlobalLock(h);
    KRN_StoreU32(p, 40, false);
    KRN_StoreU32(p + 4, uint32_t(d.mWidth), false);
    KRN_StoreU32(p + 8, uint32_t(d.mHeight), false);
    KRN_StoreU16(p + 12, 1, false);
    KRN_StoreU16(p + 14, d.mBits, false);
    KRN_StoreU32(p + 16, d.mCompression, false);
    KRN_StoreU32(p + 32, d.mColorsUsed, false);
    for (size_t i = 0; i < d.mPalette.size(); ++i) {
        p[40 + 4 * i] = d.mPalette[i].b;
        p[41 + 4 * i] = d.mPalette[i].g;
        p[42 + 4 * i] = d.mPalette[i].r;
    }
    uint8_t* pixels = p + 40 + 4 * d.mPalette.size();
    // The bytes left for pixels after header and palette. The loop stops before a row that would
    // not fit whole: 64 rows of 192 bytes with sizeChange -1 leave 12287 bytes, so row 63, which
    // would end at 12288, is not written.
    const uint64_t room = uint64_t(int64_t(size) + sizeChange) - (40 + 4 * d.mPalette.size());
    for (uint32_t y = 0; y < rows && (y + 1) * stride <= room; ++y) {
        // Stored row y is image row y top-down, rows - 1 - y bottom-up.
        const uint32_t imageRow = d.mHeight < 0 ? y : rows - 1 - y;
        uint8_t* row = pixels + y * stride;
        for (uint32_t x = 0; x < uint32_t(d.mWidth); ++x) {
            const uint32_t v = pixel(x, imageRow);
            switch (d.mBits) {
                case 1:
                    // The leftmost pixel is the highest bit: x = 9 goes to bit 6 of byte 1. The OR
                    // keeps the pixels already set in the byte, so the row must be zero before its
                    // first pixel.
                    row[x / 8] |= uint8_t((v & 1) << (7 - x % 8));
                    break;
                case 4:
                    // Even x takes the high four bits and odd x the low four, so pixels 0 and 1
                    // share byte 0 with pixel 0 on top.
                    row[x / 2] |= uint8_t((v & 15) << (x % 2 ? 0 : 4));
                    break;
                case 8:
                    row[x] = uint8_t(v);
                    break;
                case 16:
                    KRN_StoreU16(row + 2 * x, uint16_t(v), false);
                    break;
                default:
                    // Writes 24 and 32 bit pixels lowest byte first. For the 2 bit case the count
                    // is 2 / 8 = 0, so nothing is written and the block still has its proper size.
                    for (int k = 0; k < d.mBits / 8; ++k)
                        row[x * (d.mBits / 8) + k] = uint8_t(v >> (8 * k));
            }
        }
    }
    PLT_GlobalUnlock(h);
    return h;
}

// Blue is the lowest byte, so the low-byte-first store in MakeDIB puts blue, green, red in memory.
// kRed {200, 30, 40} becomes 0xC81E28.
uint32_t BGR(RGB c) {
    return uint32_t(c.b) | uint32_t(c.g) << 8 | uint32_t(c.r) << 16;
}

// JPEG bytes made with libjpeg here: a gradient, RGB or grey.
Bytes MakeJpeg(uint32_t w, uint32_t h, bool grey) {
    jpeg_compress_struct c;
    // The compressor keeps a pointer to this, so it must live until jpeg_destroy_compress. The
    // standard handler ends the process on an error, so there is no failure path here.
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // libjpeg allocates and grows the buffer itself. out and size are final only after
    // jpeg_finish_compress, and the buffer is the caller's to release with free.
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = w;
    c.image_height = h;
    c.input_components = grey ? 1 : 3;
    c.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    // The defaults depend on in_color_space, so the colour space must be set before this call, and
    // the quality after it, or the defaults would replace it.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    jpeg_start_compress(&c, TRUE);
    // Sized for RGB; a grey image uses only the first w bytes. Sample values wrap at 256.
    Bytes row(w * 3);
    while (c.next_scanline < h) {
        for (uint32_t x = 0; x < w * uint32_t(c.input_components); ++x)
            row[x] = uint8_t(x + c.next_scanline);
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    Bytes b(out, out + size);
    std::free(out);
    return b;
}

struct Header {
    uint32_t size, width, height, image, xres, yres, colors;
    uint16_t planes, bits;
    uint32_t compression;
};

// All fields are read with false as the last argument, whatever the database's byte order, because
// a DIB header does not follow it. The initialisers go by the order of the members in Header, not
// by offset, so reordering one list without the other mixes up the values.
Header ReadHeader(PLT_GlobalHandle h) {
    PLT_GlobalLocker lock(h);
    const uint8_t* p = lock.GetBytes();
    return {KRN_LoadU32(p, false),      KRN_LoadU32(p + 4, false),  KRN_LoadU32(p + 8, false),
            KRN_LoadU32(p + 20, false), KRN_LoadU32(p + 24, false), KRN_LoadU32(p + 28, false),
            KRN_LoadU32(p + 32, false), KRN_LoadU16(p + 12, false), KRN_LoadU16(p + 14, false),
            KRN_LoadU32(p + 16, false)};
}

// The decoded pixel at image row y (from the top).
RGB PixelOf(PLT_GlobalHandle h, uint32_t x, uint32_t y) {
    const Header hd = ReadHeader(h);
    const uint32_t stride = ((hd.width * 24 + 31) >> 5) * 4;
    PLT_GlobalLocker lock(h);
    const uint8_t* p = lock.GetBytes() + 40 + uint64_t(hd.height - 1 - y) * stride + 3 * x;
    return {p[2], p[1], p[0]};
}

struct PictureCase {
    const char* mName;
    DIB mDIB;
    std::function<uint32_t(uint32_t, uint32_t)> mPixel;
    // Null also makes the test use quality 100 and require more than 65535 bytes of JPEG data.
    std::function<RGB(uint32_t, uint32_t)> mExpected;  // null: no pixel check
};

const RGB kRed{200, 30, 40}, kBlue{20, 40, 220}, kGreen{30, 180, 60};
// Built from the colours above, which must stay defined before it in this file, since dynamic
// initialisation runs in order of definition.
const std::vector<RGB> kFive = {{0, 0, 0}, kRed, kGreen, kBlue, {250, 250, 250}};

// In the 16 bit cases a five-bit channel of 31 comes back as 255 and one of 0 as 7, which is why
// black is expected as {7, 7, 7}. Most images are one colour, or two large halves, so that JPEG
// loss stays within the test's tolerance. Bit and nibble order do not show in solid images; the
// PictureRows test checks them with neighbouring pixels that differ.
std::vector<PictureCase> Cases() {
    // The inner lambda copies c, because it is called long after this function has returned.
    auto solid = [](RGB c) { return [c](uint32_t, uint32_t) { return c; }; };
    return {
        {"OneByOne", {1, 1, 24, {}}, [](uint32_t, uint32_t) { return BGR(kRed); }, solid(kRed)},
        {"ThreeByTwo", {3, 2, 24, {}}, [](uint32_t, uint32_t) { return BGR(kBlue); }, solid(kBlue)},
        {"EightSolid",
         {8, 8, 24, {}},
         [](uint32_t, uint32_t) { return BGR(kGreen); },
         solid(kGreen)},
        {"TopDownHalves",
         {32, -32, 24, {}},
         [](uint32_t, uint32_t y) { return BGR(y < 16 ? kRed : kBlue); },
         [](uint32_t, uint32_t y) { return y < 16 ? kRed : kBlue; }},
        {"BottomUpHalves",
         {32, 32, 32, {}},
         [](uint32_t, uint32_t y) { return BGR(y < 16 ? kRed : kBlue); },
         [](uint32_t, uint32_t y) { return y < 16 ? kRed : kBlue; }},
        {"EightBitFiveColours",
         {16, 16, 8, kFive, 5},
         [](uint32_t, uint32_t) { return 3u; },
         solid(kBlue)},
        // An index past the table takes its last colour.
        {"EightBitIndexPastTable",
         {16, 16, 8, kFive, 5},
         [](uint32_t, uint32_t) { return 200u; },
         solid(kFive[4])},
        {"OneBit",
         {16, 16, 1, {kRed, kGreen}},
         [](uint32_t, uint32_t) { return 1u; },
         solid(kGreen)},
        {"FourBit",
         {16, 16, 4, std::vector<RGB>(16, kRed)},
         [](uint32_t, uint32_t) { return 2u; },
         solid(kRed)},
        {"SixteenBitWhite",
         {16, 16, 16, {}},
         [](uint32_t, uint32_t) { return 0x7FFFu; },
         solid({255, 255, 255})},
        {"SixteenBitBlack",
         {16, 16, 16, {}},
         [](uint32_t, uint32_t) { return 0u; },
         solid({7, 7, 7})},
        {"ThirtyTwoBit",
         {16, 16, 32, {}},
         [](uint32_t, uint32_t) { return BGR(kRed); },
         solid(kRed)},
        // Noise at quality 100: a JPEG of more than 65535 bytes.
        {"LargeNoise",
         {300, 300, 24, {}},
         [](uint32_t x, uint32_t y) { return (x * 2654435761u) ^ (y * 40503u) ^ (x * y); },
         nullptr},
    };
}

struct StoreCase {
    uint8_t mByteOrder;
    bool mCompressed;
};
// Also serves as the test name suffix, so it must be unique for each case and hold only letters,
// digits and underscores, as GoogleTest demands.
std::string StoreName(const StoreCase& c) {
    return std::string(field_test::ByteOrderName(c.mByteOrder)) +
           (c.mCompressed ? "Compressed" : "Plain");
}
// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it must stay
// in the namespace of StoreCase.
void PrintTo(const StoreCase& c, std::ostream* os) {
    *os << StoreName(c);
}

class PictureTest : public field_test::FieldTableTest,
                    public ::testing::WithParamInterface<StoreCase> {
protected:
    // The order matters: the database is made in the wanted byte order first, then the field is
    // attached, and only then is the table opened.
    void SetUp() override {
        field_test::FieldTableTest::SetUp();
        MakeDataBase(GetParam().mByteOrder);
        mField = Attach(new BF_Picture("p", kBLOBDefaultSegmentSize,
                                       GetParam().mCompressed ? kFieldCompressed : 0));
        OpenTable();
    }
    // With a null buffer ReadRawPicture returns a new array, which is released here. An empty
    // result can mean no picture or a picture with no JPEG bytes; tests that must tell them apart
    // call ReadRawPicture themselves.
    Bytes Raw() {
        uint32_t n = 0;
        std::unique_ptr<uint8_t[]> b(mField->ReadRawPicture(&n, nullptr));
        if (!b) return {};
        return Bytes(b.get(), b.get() + n);
    }
    // The whole value with its header, read through the field. The same layout is expected from
    // plain and Compressed fields, so the checks need no case for compression.
    Bytes Stored() {
        Bytes v(mField->GetValueLength());
        mField->ReadData(v.data(), uint32_t(v.size()), 0);
        return v;
    }
    BF_Picture* mField = nullptr;
};

TEST_P(PictureTest, BitmapsOfEveryKindComeBackAsTwentyFourBitBitmaps) {
    // JPEG is lossy even at quality 100, so each channel may be off by this much.
    constexpr int kTolerance = 12;
    for (const PictureCase& c : Cases()) {
        SCOPED_TRACE(c.mName);
        PLT_GlobalHandle dib = MakeDIB(c.mDIB, c.mPixel);
        // 150 is taken as 100, so both arms give the best quality; the pixel cases also exercise
        // the limit.
        ASSERT_TRUE(mField->SetPicture(dib, c.mExpected ? 150 : 100));
        PLT_GlobalFree(dib);
        field_test::AddRecordWithKeys(*mTable);
        // Going to the record again makes the checks below read the picture from the added record
        // rather than from what SetPicture left in the field.
        ASSERT_TRUE(mTable->GoToRecord(mTable->GetRecID()));
        const uint32_t w = uint32_t(c.mDIB.mWidth);
        const uint32_t h = uint32_t(c.mDIB.mHeight < 0 ? -c.mDIB.mHeight : c.mDIB.mHeight);

        // The stored header, with kind and size in the database's order.
        const Bytes v = Stored();
        // Only the kind and size words are read with this; the 16-bit words at 8, 14 and 16 are
        // read with false in both byte orders.
        const bool swap = GetParam().mByteOrder == field_test::kBigEndian;
        ASSERT_GT(v.size(), kPictureDataOffset);
        EXPECT_EQ(KRN_LoadU32(v.data(), swap), kPictureKind);
        const uint32_t n = uint32_t(v.size()) - kPictureDataOffset;
        EXPECT_EQ(KRN_LoadU32(v.data() + 4, swap), n + kPictureHeaderSize);
        // This word keeps just the low 16 bits of the JPEG length: 70000 bytes would be stored as
        // 4464. The full length comes from the size word at offset 4, which is what LargeNoise
        // puts to the test.
        EXPECT_EQ(KRN_LoadU16(v.data() + 8, false), uint16_t(n));
        // Height comes before width, and it is positive even for a top-down source.
        EXPECT_EQ(KRN_LoadU16(v.data() + 14, false), h);
        EXPECT_EQ(KRN_LoadU16(v.data() + 16, false), w);
        if (!c.mExpected) {
            EXPECT_GT(n, 65535u);
        }

        PLT_GlobalHandle out = mField->GetPicture();
        ASSERT_NE(out, nullptr);
        const Header hd = ReadHeader(out);
        const uint32_t stride = ((w * 24 + 31) >> 5) * 4;
        EXPECT_EQ(hd.size, 40u);
        EXPECT_EQ(hd.width, w);
        EXPECT_EQ(hd.height, h);
        EXPECT_EQ(hd.planes, 1);
        EXPECT_EQ(hd.bits, 24);
        EXPECT_EQ(hd.compression, 0u);
        EXPECT_EQ(hd.image, stride * h);
        EXPECT_EQ(hd.xres, kBitmapPixelsPerMetre);
        EXPECT_EQ(hd.yres, kBitmapPixelsPerMetre);
        EXPECT_EQ(hd.colors, 0u);
        EXPECT_EQ(PLT_GlobalSize(out), 40 + uint64_t(stride) * h);
        if (c.mExpected) {
            for (uint32_t y = 0; y < h; ++y)
                for (uint32_t x = 0; x < w; ++x) {
                    // The decoder's chroma upsampling blends the rows that
                    // meet at the halves' edge.
                    if (std::string(c.mName).find("Halves") != std::string::npos && y >= 13 &&
                        y <= 18)
                        continue;
                    const RGB got = PixelOf(out, x, y), want = c.mExpected(x, y);
                    ASSERT_NEAR(got.r, want.r, kTolerance) << x << "," << y;
                    ASSERT_NEAR(got.g, want.g, kTolerance) << x << "," << y;
                    ASSERT_NEAR(got.b, want.b, kTolerance) << x << "," << y;
                }
        }
        PLT_GlobalFree(out);
    }
}

TEST_P(PictureTest, QualityAboveOneHundredIsOneHundred) {
    PLT_GlobalHandle dib =
        MakeDIB({24, 24, 24, {}}, [](uint32_t x, uint32_t y) { return x * 977 + y * 31; });
    ASSERT_TRUE(mField->SetPicture(dib, 100));
    const Bytes at100 = Raw();
    ASSERT_TRUE(mField->SetPicture(dib, 150));
    EXPECT_EQ(Raw(), at100);
    ASSERT_TRUE(mField->SetPicture(dib, 10));
    // Shows that the quality has an effect at all; without it, the equality above would also hold
    // if the argument were ignored.
    EXPECT_NE(Raw(), at100);
    PLT_GlobalFree(dib);
}

TEST_P(PictureTest, RawJpegBytesRoundTripExactlyAndDecode) {
    for (bool grey : {false, true}) {
        SCOPED_TRACE(grey ? "grey" : "rgb");
        const Bytes jpeg = MakeJpeg(40, 30, grey);
        mField->WriteRawPicture(jpeg.data(), uint32_t(jpeg.size()));
        field_test::AddRecordWithKeys(*mTable);
        // Closing and opening again proves that the bytes were stored. A new field is attached and
        // mField replaced before it is used again.
        ReopenDataBase();
        mField = Attach(new BF_Picture("p", kBLOBDefaultSegmentSize,
                                       GetParam().mCompressed ? kFieldCompressed : 0));
        OpenTable();
        ASSERT_TRUE(mTable->LastRecord());
        EXPECT_EQ(Raw(), jpeg);
        const Bytes v = Stored();
        // Raw bytes are stored without reading their dimensions, so both words are 0. GetPicture
        // below still gives 40 by 30, which can come only from the JPEG data.
        EXPECT_EQ(KRN_LoadU16(v.data() + 14, false), 0);
        EXPECT_EQ(KRN_LoadU16(v.data() + 16, false), 0);
        // A caller's buffer gets no more than it holds.
        Bytes small(16 + 8, 0xCC);
        // On entry the buffer's capacity, on return the number of bytes copied. The returned
        // pointer is the caller's own buffer, so there is nothing to free; the 0xCC bytes after
        // the first 16 show an overrun.
        uint32_t n = 16;
        EXPECT_EQ(mField->ReadRawPicture(&n, small.data()), small.data());
        EXPECT_EQ(n, 16u);
        EXPECT_TRUE(std::equal(small.begin(), small.begin() + 16, jpeg.begin()));
        EXPECT_EQ(small[16], 0xCC);

        PLT_GlobalHandle out = mField->GetPicture();
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(ReadHeader(out).width, 40u);
        EXPECT_EQ(ReadHeader(out).height, 30u);
        if (grey) {
            // A grey JPEG is decoded to 24 bits too, with its one sample repeated in all three
            // channels.
            const RGB p = PixelOf(out, 5, 7);
            EXPECT_EQ(p.r, p.g);
            EXPECT_EQ(p.g, p.b);
        }
        PLT_GlobalFree(out);
        mField->SetBlank();
    }
    // FF and D8 are both present but not next to each other, so there is no JPEG start marker. The
    // raw read then gives an array that is not null with a count of 0, unlike an empty field,
    // which gives null.
    const uint8_t noMarker[] = {1, 2, 3, 0xFF, 0x00, 0xD8};
    mField->WriteRawPicture(noMarker, sizeof noMarker);
    uint32_t n = 99;
    std::unique_ptr<uint8_t[]> b(mField->ReadRawPicture(&n, nullptr));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(mField->GetPicture(), nullptr);
}

TEST_P(PictureTest, BitmapsTheConversionDoesNotTakeGiveFalse) {
    EXPECT_FALSE(mField->SetPicture(nullptr, 80));
    // One byte less than the 40-byte header.
    PLT_GlobalHandle tiny = PLT_GlobalAlloc(39);
    EXPECT_FALSE(mField->SetPicture(tiny, 80));
    PLT_GlobalFree(tiny);
    auto any = [](uint32_t, uint32_t) { return 1u; };
    // The patch overwrites one header word after MakeDIB is done. A width of -4 passed to MakeDIB
    // directly would be taken as 4294967292 and ask for a huge block.
    struct Bad {
        const char* mName;
        DIB mDIB;
        int64_t mSizeChange;
        uint32_t mPatchOffset = 0;  // 0: none
        uint32_t mPatchValue = 0;
    };
    // Each entry breaks one condition. 70000 does not fit the 16-bit width and height words of the
    // stored header. A compression value of 1 is run-length coding. A colour count of 0xFFFFFFFF
    // times 4 wraps in 32 bits to 0xFFFFFFFC, so a bounds check on it needs wider arithmetic.
    const Bad bad[] = {
        {"ZeroWidth", {0, 4, 24, {}}, 0},
        {"NegativeWidth", {4, 4, 24, {}}, 0, 4, uint32_t(-4)},
        {"LowestHeight", {4, 4, 24, {}}, 0, 8, 0x80000000u},
        {"OtherHeaderSize", {4, 4, 24, {}}, 0, 0, 124},
        {"ZeroHeight", {4, 0, 24, {}}, 0},
        {"TooWide", {70000, 1, 24, {}}, 0},
        {"TooHighTopDown", {1, -70000, 24, {}}, 0},
        {"TwoBits", {8, 8, 2, std::vector<RGB>(4, kRed)}, 0},
        {"RunLength", {8, 8, 8, std::vector<RGB>(256, kRed), 0, 1}, 0},
        {"RowsPastTheBlock", {64, 64, 24, {}}, -1},
        {"PaletteNamedPastTheBlock", {8, 8, 8, kFive, 0xFFFFFFFFu}, 0},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.mName);
        PLT_GlobalHandle h = MakeDIB(b.mDIB, any, b.mSizeChange);
        // Both are tested because OtherHeaderSize patches offset 0, so an offset of 0 alone does
        // not mean that there is no patch.
        if (b.mPatchOffset != 0 || b.mPatchValue != 0) {
            PLT_GlobalLocker lock(h);
            KRN_StoreU32(lock.GetBytes() + b.mPatchOffset, b.mPatchValue, false);
        }
        EXPECT_FALSE(mField->SetPicture(h, 80));
        PLT_GlobalFree(h);
    }
    // None of the refused bitmaps may leave a partial value behind.
    EXPECT_TRUE(mField->IsNull());
}

TEST_P(PictureTest, DamagedJpegDataAndStoredValuesGiveNone) {
    EXPECT_EQ(mField->GetPicture(), nullptr);
    uint32_t n = 7;
    EXPECT_EQ(mField->ReadRawPicture(&n, nullptr), nullptr);
    // With no picture the count is left untouched, so callers must test the returned pointer and
    // not n.
    EXPECT_EQ(n, 7u);

    const Bytes jpeg = MakeJpeg(64, 48, false);
    // A fixed seed keeps the garbled bytes the same on each run.
    std::mt19937 rng(4);
    Bytes garbled = jpeg;
    // Starts at 2 to keep the FF D8 marker, so the data is still taken for a JPEG and the damage
    // reaches the decoder.
    for (size_t i = 2; i < garbled.size(); ++i) garbled[i] = uint8_t(rng());
    const Bytes inputs[] = {Bytes(jpeg.begin(), jpeg.begin() + 20),
                            Bytes(jpeg.begin(), jpeg.begin() + jpeg.size() / 2), garbled,
                            Bytes{0xFF, 0xD8}};
    for (const Bytes& in : inputs) {
        SCOPED_TRACE(in.size());
        mField->WriteRawPicture(in.data(), uint32_t(in.size()));
        // Truncated scan data decodes with a warning; anything else that
        // decodes must still have the image's size.
        if (PLT_GlobalHandle out = mField->GetPicture()) {
            EXPECT_EQ(ReadHeader(out).width, 64u);
            EXPECT_EQ(ReadHeader(out).height, 48u);
            PLT_GlobalFree(out);
        }
    }
    // 20 bytes are the start marker and the 18-byte JFIF segment, with no image size yet, so here
    // none is required, while the loop above accepts either result.
    mField->WriteRawPicture(jpeg.data(), 20);
    EXPECT_EQ(mField->GetPicture(), nullptr);

    // A size word past the stored value, and a kind other than 20.
    const bool swap = GetParam().mByteOrder == field_test::kBigEndian;
    // The JPEG data in this value is whole, so only the kind or the size word can be the cause of
    // a refusal.
    Bytes value(kPictureDataOffset + jpeg.size());
    std::copy(jpeg.begin(), jpeg.end(), value.begin() + kPictureDataOffset);
    // A valid size is the JPEG length plus kPictureHeaderSize, so even the full value length is
    // too large, and 0 is too small to cover the header. 0xFFFFFFF0 is near enough to the 32-bit
    // limit that adding 16 to it wraps to 0.
    for (auto [kind, size] : {std::pair<uint32_t, uint32_t>{kPictureKind, 0xFFFFFFF0u},
                              {kPictureKind, uint32_t(value.size())},
                              {kPictureKind, 0},
                              {21, uint32_t(jpeg.size() + 10)}}) {
        KRN_StoreU32(value.data(), kind, swap);
        KRN_StoreU32(value.data() + 4, size, swap);
        mField->WriteData(value.data(), uint32_t(value.size()), 0);
        EXPECT_EQ(mField->GetPicture(), nullptr);
        n = 7;
        EXPECT_EQ(mField->ReadRawPicture(&n, nullptr), nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(Stores, PictureTest,
                         ::testing::Values(StoreCase{field_test::kLittleEndian, false},
                                           StoreCase{field_test::kLittleEndian, true},
                                           StoreCase{field_test::kBigEndian, false},
                                           StoreCase{field_test::kBigEndian, true}),
                         [](const ::testing::TestParamInfo<StoreCase>& info) {
                             return StoreName(info.param);
                         });

// A field of no table has nowhere to store a picture: that is no success.
TEST(PictureWithoutTable, SetPictureStoresNothingAndSaysSo) {
    BF_Picture field("p");
    // A bitmap of a valid form, so that the false below comes from the missing table and not from
    // the conversion.
    PLT_GlobalHandle dib = MakeDIB({4, 4, 24, {}}, [](uint32_t, uint32_t) { return 0u; });
    EXPECT_FALSE(field.SetPicture(dib, 80));
    EXPECT_EQ(field.GetPicture(), nullptr);
    PLT_GlobalFree(dib);
}

// Checks the row conversion alone, without JPEG in between, so the values must match exactly.
TEST(PictureRows, EveryBitCountConvertsEachPixelThroughItsTable) {
    const std::vector<RGB> palette = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}};
    struct Row {
        const char* mName;
        DIB mDIB;
        std::function<uint32_t(uint32_t, uint32_t)> mPixel;
        std::function<RGB(uint32_t)> mWant;
    };
    // Neighbouring pixels differ, so a wrong bit or nibble order shows. 11 pixels of 1 bit run
    // into a second byte, and 5 pixels of 4 bits end in a half-used one. 0x7C00 sets only the top
    // five-bit channel, which is red, and the top byte of 0xFF010203 is ignored.
    const Row rows[] = {
        {"OneBit",
         {11, 1, 1, {palette[0], palette[1]}},
         [](uint32_t x, uint32_t) { return x % 3 == 0; },
         [&](uint32_t x) { return palette[x % 3 == 0]; }},
        {"FourBit",
         {5, 1, 4, palette, 4},
         [](uint32_t x, uint32_t) { return x % 4; },
         [&](uint32_t x) { return palette[x % 4]; }},
        {"SixteenBit",
         {3, 1, 16, {}},
         [](uint32_t x, uint32_t) {
             return std::vector<uint32_t>{0x7FFF, 0, 0x7C00}[x];
         },
         [](uint32_t x) {
             return std::vector<RGB>{{255, 255, 255}, {7, 7, 7}, {255, 7, 7}}[x];
         }},
        {"ThirtyTwoBit",
         {2, 1, 32, {}},
         [](uint32_t x, uint32_t) { return x ? 0xFF010203u : 0x00A0B0C0u; },
         [](uint32_t x) {
             return x ? RGB{1, 2, 3} : RGB{0xA0, 0xB0, 0xC0};
         }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.mName);
        PLT_GlobalHandle h = MakeDIB(r.mDIB, r.mPixel);
        KRN_BitmapInfo info;
        Bytes rgb;
        {
            // KRN_BitmapRowToRGB is given no block pointer and works from info alone, so it is
            // called while the block is still locked. After the block is freed, only info.mWidth
            // is used.
            PLT_GlobalLocker lock(h);
            ASSERT_TRUE(KRN_ReadBitmapHeader(lock.GetBytes(), PLT_GlobalSize(h), info));
            // Three bytes for each pixel, red first and without the padding of a DIB row.
            rgb.resize(3 * info.mWidth);
            KRN_BitmapRowToRGB(info, 0, rgb.data());
        }
        PLT_GlobalFree(h);
        for (uint32_t x = 0; x < info.mWidth; ++x) {
            const RGB want = r.mWant(x);
            EXPECT_EQ(rgb[3 * x], want.r) << x;
            EXPECT_EQ(rgb[3 * x + 1], want.g) << x;
            EXPECT_EQ(rgb[3 * x + 2], want.b) << x;
        }
    }
}

}  // namespace
