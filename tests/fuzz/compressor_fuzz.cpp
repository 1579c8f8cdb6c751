// Fuzz target for KRN_ZipCompressor. Input layout: byte 0 chooses the work
// buffer size and the level, bytes 1-2 the expected expanded size (little
// endian), the rest is a stored value fed to the expansion in pieces. Damaged
// input must end in an xKRN_Exception, never a crash or a write outside the
// target. The whole input is also compressed and expanded again, and must
// come back unchanged.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kernel/KRN_Compressor.h"
#include "kernel/KRN_Exception.h"

namespace {

constexpr size_t kHeaderBytes = 3;

void Expand(const uint8_t* stored, size_t n, uint32_t bufferSize, uint32_t expected) {
    KRN_ZipCompressor c(6, bufferSize);
    std::vector<uint8_t> target(expected);
    try {
        c.BeginDecompress(target.data(), expected);
        size_t offset = 0;
        while (offset < n) {
            const size_t piece = n - offset < bufferSize ? n - offset : bufferSize;
            std::memcpy(c.GetWorkBuffer(), stored + offset, piece);
            c.ResetBuffer(false);
            c.Decompress(static_cast<uint32_t>(piece));
            offset += piece;
        }
        c.EndDecompress();
    } catch (const xKRN_Exception&) {
    }
}

void RoundTrip(const uint8_t* data, size_t n, int16_t level, uint32_t bufferSize) {
    KRN_ZipCompressor c(level, bufferSize);
    std::vector<uint8_t> stored;
    c.BeginCompress(data, static_cast<uint32_t>(n));
    while (c.Compress()) {
        stored.insert(stored.end(), c.GetWorkBuffer(), c.GetWorkBuffer() + bufferSize);
        c.ResetBuffer(true);
    }
    const size_t tail = c.GetTotalOut() - stored.size();
    stored.insert(stored.end(), c.GetWorkBuffer(), c.GetWorkBuffer() + tail);
    c.EndCompress();

    std::vector<uint8_t> back(n);
    c.BeginDecompress(back.data(), static_cast<uint32_t>(n));
    for (size_t offset = 0; offset < stored.size(); offset += bufferSize) {
        const size_t piece =
            stored.size() - offset < bufferSize ? stored.size() - offset : bufferSize;
        std::memcpy(c.GetWorkBuffer(), stored.data() + offset, piece);
        c.ResetBuffer(false);
        c.Decompress(static_cast<uint32_t>(piece));
    }
    c.EndDecompress();
    if (n != 0 && std::memcmp(back.data(), data, n) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kHeaderBytes) return 0;
    const uint32_t bufferSize = 1 + (data[0] & 0x3F) * 64;
    const int16_t level = static_cast<int16_t>(data[0] >> 6) * 3;
    const uint32_t expected = data[1] | (uint32_t{data[2]} << 8);
    Expand(data + kHeaderBytes, size - kHeaderBytes, bufferSize, expected);
    RoundTrip(data, size, level, bufferSize);
    return 0;
}
