// KRN_ZipCompressor over zlib: stream set-up and tear-down, the finishing
// deflate and inflate steps, and the work buffer positions. See the header for
// the calling protocol. A stream begun and not ended is released by the next
// Begin or by the destructor, so an exception between Begin and End leaks
// nothing.
#include "kernel/KRN_Compressor.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "kernel/KRN_Exception.h"

namespace {

// Output room reserved per input byte beyond the input itself, and the fixed
// part of the reserve (more than zlib's own bound).
constexpr double kMaxCompressedFactor = 1.001;
constexpr double kMaxCompressedExtra = 12.0;

[[noreturn]] void RaiseZlib(int result) {
    throw xKRN_Exception(static_cast<int32_t>(result));
}

voidpf ZeroedAlloc(voidpf, uInt items, uInt size) {
    return std::calloc(items, size);
}

void Release(voidpf, voidpf address) {
    std::free(address);
}

}  // namespace

KRN_Compressor::KRN_Compressor(int16_t level, uint32_t workBufferSize)
    : mLevel(level),
      mWorkBuffer(new uint8_t[workBufferSize == 0 ? 1 : workBufferSize]),
      mWorkBufferSize(workBufferSize) {}

KRN_Compressor::~KRN_Compressor() = default;

KRN_ZipCompressor::KRN_ZipCompressor(int16_t level, uint32_t workBufferSize)
    : KRN_Compressor(level, workBufferSize) {
    std::memset(&mStream, 0, sizeof mStream);
    mStream.zalloc = ZeroedAlloc;
    mStream.zfree = Release;
    mStream.opaque = Z_NULL;
}

KRN_ZipCompressor::~KRN_ZipCompressor() {
    AbandonStream();
}

void KRN_ZipCompressor::AbandonStream() {
    if (mMode == Mode::kDeflating) deflateEnd(&mStream);
    if (mMode == Mode::kInflating) inflateEnd(&mStream);
    mMode = Mode::kIdle;
}

void KRN_ZipCompressor::BeginCompress(const uint8_t* source, uint32_t n) {
    AbandonStream();
    mStream.next_in = const_cast<Bytef*>(source);
    mStream.avail_in = n;
    mStream.next_out = GetWorkBuffer();
    mStream.avail_out = mWorkBufferSize;
    int result = deflateInit(&mStream, mLevel);
    if (result != Z_OK) RaiseZlib(result);
    mMode = Mode::kDeflating;
}

bool KRN_ZipCompressor::Compress() {
    if (mMode != Mode::kDeflating) RaiseZlib(Z_STREAM_ERROR);
    // deflate may stop with room left (Z_OK); go on until the buffer is full or
    // the stream has ended, so that "true" always means a full work buffer.
    for (;;) {
        int result = deflate(&mStream, Z_FINISH);
        if (result == Z_STREAM_END) return false;
        if (result != Z_OK) RaiseZlib(result);
        if (mStream.avail_out == 0) return true;
    }
}

void KRN_ZipCompressor::EndCompress() {
    if (mMode != Mode::kDeflating) RaiseZlib(Z_STREAM_ERROR);
    mMode = Mode::kIdle;
    int result = deflateEnd(&mStream);
    if (result != Z_OK) RaiseZlib(result);
}

void KRN_ZipCompressor::BeginDecompress(uint8_t* target, uint32_t n) {
    AbandonStream();
    mStream.next_in = GetWorkBuffer();
    mStream.avail_in = 0;
    // zlib refuses a null output even when it has no room; an empty target
    // gets a dummy address.
    mStream.next_out = target != nullptr ? target : &mEmptyTarget;
    mStream.avail_out = target != nullptr ? n : 0;
    mStreamEnded = false;
    mExpectedOut = n;
    int result = inflateInit(&mStream);
    if (result != Z_OK) RaiseZlib(result);
    mMode = Mode::kInflating;
}

void KRN_ZipCompressor::Decompress(uint32_t n) {
    if (mMode != Mode::kInflating) RaiseZlib(Z_STREAM_ERROR);
    // The input must lie inside the work buffer.
    const uint8_t* start = GetWorkBuffer();
    uint32_t offset = static_cast<uint32_t>(mStream.next_in - start);
    if (mStream.next_in < start || offset > mWorkBufferSize || n > mWorkBufferSize - offset)
        RaiseZlib(Z_STREAM_ERROR);
    mStream.avail_in = n;
    int result = inflate(&mStream, Z_FINISH);
    if (result == Z_STREAM_END) {
        mStreamEnded = true;
        return;
    }
    // Z_BUF_ERROR: more input (the next piece) or more output is needed.
    if (result == Z_BUF_ERROR || result == Z_OK) return;
    // Values are stored without a preset dictionary: a stream that asks for
    // one is damaged.
    RaiseZlib(result == Z_NEED_DICT ? Z_DATA_ERROR : result);
}

void KRN_ZipCompressor::EndDecompress() {
    if (mMode != Mode::kInflating) RaiseZlib(Z_STREAM_ERROR);
    mMode = Mode::kIdle;
    bool complete = mStreamEnded && mStream.total_out == mExpectedOut;
    inflateEnd(&mStream);
    // A stream that never ended, or ended short of the target, left part of the
    // target unwritten: the stored value is damaged.
    if (!complete) RaiseZlib(Z_DATA_ERROR);
}

uint32_t KRN_ZipCompressor::GetMaxCompressedSize(uint32_t n) {
    double size = n * kMaxCompressedFactor + n + kMaxCompressedExtra;
    // Beyond the 32-bit range the conversion would be undefined; saturate.
    if (size >= static_cast<double>(std::numeric_limits<uint32_t>::max()))
        return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(size);
}

uint32_t KRN_ZipCompressor::GetTotalOut() {
    return static_cast<uint32_t>(mStream.total_out);
}

void KRN_ZipCompressor::ResetBuffer(bool output) {
    if (output) {
        mStream.next_out = GetWorkBuffer();
        mStream.avail_out = mWorkBufferSize;
    } else {
        mStream.next_in = GetWorkBuffer();
    }
}
