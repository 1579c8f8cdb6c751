// KRN_ZipCompressor: round trips through work buffers smaller and larger than
// the value, the reserve formula, and damaged, truncated or mis-sized input
// giving zlib's error code instead of a half-filled value.
#include "kernel/KRN_Compressor.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernel/KRN_Exception.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes out(n);
    for (auto& b : out) b = static_cast<uint8_t>(rng());
    return out;
}

Bytes TextBytes(size_t n) {
    const std::string line = "record 00042; name=Smith; city=Springfield; balance=1024.50\n";
    Bytes out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(line[i % line.size()]);
    return out;
}

// Compresses the value the way a stored field does: drain a full work buffer
// after each step that asks for it, then take the tail.
Bytes CompressAll(KRN_Compressor& c, const Bytes& value, int* fullSteps = nullptr) {
    Bytes out;
    c.BeginCompress(value.data(), static_cast<uint32_t>(value.size()));
    int steps = 0;
    while (c.Compress()) {
        out.insert(out.end(), c.GetWorkBuffer(), c.GetWorkBuffer() + c.GetWorkBufferSize());
        c.ResetBuffer(true);
        ++steps;
    }
    const uint32_t total = c.GetTotalOut();
    const uint32_t tail = total - static_cast<uint32_t>(out.size());
    out.insert(out.end(), c.GetWorkBuffer(), c.GetWorkBuffer() + tail);
    c.EndCompress();
    EXPECT_EQ(out.size(), total);
    if (fullSteps) *fullSteps = steps;
    return out;
}

// Expands `stored` into a target of `expected` bytes, feeding it in pieces of
// at most the work buffer's size.
Bytes DecompressAll(KRN_Compressor& c, const Bytes& stored, size_t expected) {
    Bytes target(expected);
    c.BeginDecompress(target.data(), static_cast<uint32_t>(expected));
    size_t offset = 0;
    while (offset < stored.size()) {
        const size_t piece = std::min<size_t>(c.GetWorkBufferSize(), stored.size() - offset);
        std::copy_n(stored.begin() + offset, piece, c.GetWorkBuffer());
        c.ResetBuffer(false);
        c.Decompress(static_cast<uint32_t>(piece));
        offset += piece;
    }
    c.EndDecompress();
    return target;
}

// The zlib code raised by expanding `stored` into `expected` bytes; 0 when it succeeds.
int32_t ExpansionError(const Bytes& stored, size_t expected, uint32_t bufferSize = 4096) {
    KRN_ZipCompressor c(6, bufferSize);
    try {
        DecompressAll(c, stored, expected);
    } catch (const xKRN_Exception& e) {
        return e.GetCode();
    }
    return 0;
}

TEST(ZipCompressorTest, MaxCompressedSize) {
    KRN_ZipCompressor c(6, 16);
    EXPECT_EQ(c.GetMaxCompressedSize(0), 12u);
    EXPECT_EQ(c.GetMaxCompressedSize(1), 14u);
    EXPECT_EQ(c.GetMaxCompressedSize(1000), 2013u);
    // Far beyond 32 bits the reserve saturates instead of wrapping.
    EXPECT_EQ(c.GetMaxCompressedSize(std::numeric_limits<uint32_t>::max()),
              std::numeric_limits<uint32_t>::max());
}

TEST(ZipCompressorTest, RoundTrips) {
    struct Case {
        const char* name;
        Bytes value;
        int16_t level;
        uint32_t bufferSize;  // 0: the reserve for the value
        bool drains;          // output larger than the work buffer
    };
    const std::vector<Case> cases = {
        {"empty", {}, 6, 0, false},
        {"one byte", {0x41}, 9, 0, false},
        {"text, one pass", TextBytes(100000), 9, 0, false},
        {"text, small buffer", TextBytes(100000), 1, 256, true},
        {"random, one pass", RandomBytes(70000, 1), Z_DEFAULT_COMPRESSION, 0, false},
        {"random, buffer of 51200", RandomBytes(200000, 2), 6, 51200, true},
        {"random, stored blocks, tiny buffer", RandomBytes(5000, 3), 0, 7, true},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        KRN_ZipCompressor probe(tc.level, 1);
        const uint32_t size =
            tc.bufferSize ? tc.bufferSize : probe.GetMaxCompressedSize(tc.value.size());
        KRN_ZipCompressor c(tc.level, size);
        int fullSteps = 0;
        const Bytes stored = CompressAll(c, tc.value, &fullSteps);
        EXPECT_EQ(fullSteps > 0, tc.drains);
        EXPECT_EQ(DecompressAll(c, stored, tc.value.size()), tc.value);
        // The same object serves the next value, with pieces of another size.
        KRN_ZipCompressor other(tc.level, 1000);
        EXPECT_EQ(DecompressAll(other, stored, tc.value.size()), tc.value);
    }
}

TEST(ZipCompressorTest, EmptyValueEndsOnTheFirstStep) {
    KRN_ZipCompressor c(6, 64);
    c.BeginCompress(nullptr, 0);
    EXPECT_FALSE(c.Compress());
    EXPECT_GT(c.GetTotalOut(), 0u);  // zlib's empty stream still has a header
    c.EndCompress();
}

// A step that cannot progress (the caller did not drain the buffer) is a
// failure, not the end of the stream.
TEST(ZipCompressorTest, FailedDeflateStepRaises) {
    const Bytes value = RandomBytes(4000, 4);
    KRN_ZipCompressor c(6, 512);
    c.BeginCompress(value.data(), static_cast<uint32_t>(value.size()));
    ASSERT_TRUE(c.Compress());
    try {
        c.Compress();
        FAIL() << "an undrained buffer was reported as a finished stream";
    } catch (const xKRN_Exception& e) {
        EXPECT_EQ(e.GetCode(), Z_BUF_ERROR);
    }
}

TEST(ZipCompressorTest, BadLevelRaisesZlibCode) {
    KRN_ZipCompressor c(42, 64);
    uint8_t byte = 0;
    try {
        c.BeginCompress(&byte, 1);
        FAIL();
    } catch (const xKRN_Exception& e) {
        EXPECT_EQ(e.GetCode(), Z_STREAM_ERROR);
    }
}

TEST(ZipCompressorTest, DamagedInputGivesDataError) {
    const Bytes value = TextBytes(3000);
    KRN_ZipCompressor c(9, 8192);
    const Bytes stored = CompressAll(c, value);
    ASSERT_EQ(ExpansionError(stored, value.size()), 0);

    // Every corrupted byte, at every position (header, body, check value), is
    // detected, except where it only touches the padding bits of the last
    // deflate byte (just before the 4-byte check value): a wrong value is
    // never handed back.
    const size_t padding = stored.size() - 5;
    for (size_t pos = 0; pos < stored.size(); ++pos) {
        for (uint8_t flip : {0x01, 0x5A, 0x80}) {
            Bytes bad = stored;
            bad[pos] ^= flip;
            KRN_ZipCompressor d(6, 64);
            try {
                const Bytes out = DecompressAll(d, bad, value.size());
                ASSERT_EQ(pos, padding) << "undetected corruption";
                ASSERT_EQ(out, value);
            } catch (const xKRN_Exception& e) {
                ASSERT_EQ(e.GetCode(), Z_DATA_ERROR) << "byte " << pos;
            }
        }
    }
    Bytes garbage = RandomBytes(500, 5);
    EXPECT_EQ(ExpansionError(garbage, 1000), Z_DATA_ERROR);
    // A sound header that asks for a preset dictionary: values never use one.
    const Bytes wantsDictionary = {0x78, 0xF9, 0x00, 0x00, 0x00, 0x01, 0x03, 0x00};
    EXPECT_EQ(ExpansionError(wantsDictionary, 10), Z_DATA_ERROR);
}

// Truncated input or a target of the wrong size leaves the value incomplete:
// ending the expansion says so instead of handing back a half-filled target.
TEST(ZipCompressorTest, IncompleteExpansionGivesDataError) {
    const Bytes value = RandomBytes(20000, 6);
    KRN_ZipCompressor c(6, 65536);
    const Bytes stored = CompressAll(c, value);
    struct Case {
        const char* name;
        size_t storedBytes;
        size_t expected;
    } cases[] = {
        {"nothing stored", 0, value.size()},
        {"header only", 2, value.size()},
        {"half", stored.size() / 2, value.size()},
        {"check value missing", stored.size() - 4, value.size()},
        {"one byte short", stored.size() - 1, value.size()},
        {"target too small", stored.size(), value.size() - 1},
        {"target too large", stored.size(), value.size() + 1},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        const Bytes part(stored.begin(), stored.begin() + tc.storedBytes);
        EXPECT_EQ(ExpansionError(part, tc.expected, 1024), Z_DATA_ERROR);
    }
}

// Streams left open by an exception are released by the next Begin or by the
// destructor. The leak checker of the sanitizer build watches this; repeating
// the case keeps a stale stack copy of one stream from hiding the leak.
TEST(ZipCompressorTest, AbandonedStreamsAreReleased) {
    const Bytes value = RandomBytes(10000, 7);
    KRN_ZipCompressor packer(6, 100000);
    const Bytes stored = CompressAll(packer, value);
    Bytes target(value.size());
    for (int round = 0; round < 20; ++round) {
        auto c = std::make_unique<KRN_ZipCompressor>(6, 100);
        c->BeginCompress(value.data(), static_cast<uint32_t>(value.size()));
        EXPECT_TRUE(c->Compress());
        c->BeginCompress(value.data(), static_cast<uint32_t>(value.size()));
        EXPECT_TRUE(c->Compress());

        auto d = std::make_unique<KRN_ZipCompressor>(6, 100000);
        d->BeginDecompress(target.data(), static_cast<uint32_t>(target.size()));
        std::copy(stored.begin(), stored.end(), d->GetWorkBuffer());
        d->ResetBuffer(false);
        d->Decompress(100);
    }
}

}  // namespace
