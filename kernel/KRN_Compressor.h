// KRN_Compressor: one-shot compression and expansion of a value held whole in
// memory, through a work buffer that the compressor owns; KRN_ZipCompressor
// implements it over zlib's deflate and inflate, one stream per object.
//
// Relies on zlib (its real API, Debian's shared library) and on xKRN_Exception
// for failures, which carry zlib's (negative) result code.
//
// Must never report a failed or incomplete stream as a finished one: a deflate
// step that fails raises, and an expansion that stops short of the expected
// size raises Z_DATA_ERROR when it is ended. It never reads or writes outside
// the work buffer and the caller's source or target.
//
// Compression of a value:
//     BeginCompress(value, size);
//     while (Compress()) { take the full work buffer; ResetBuffer(true); }
//     take the last GetTotalOut() % GetWorkBufferSize() bytes (the whole buffer
//     when that is 0 and the total is not); EndCompress();
// Expansion into a target of the known expanded size:
//     BeginDecompress(target, size);
//     for each piece: copy it to GetWorkBuffer(); ResetBuffer(false); Decompress(length);
//     EndDecompress();
#pragma once

#include <zlib.h>

#include <cstdint>
#include <memory>

class KRN_Compressor {
public:
    KRN_Compressor(int16_t level, uint32_t workBufferSize);
    virtual ~KRN_Compressor();

    KRN_Compressor(const KRN_Compressor&) = delete;
    KRN_Compressor& operator=(const KRN_Compressor&) = delete;

    // Starts a stream that reads `n` bytes at `source` and writes into the work buffer.
    virtual void BeginCompress(const uint8_t* source, uint32_t n) = 0;
    virtual void EndCompress() = 0;
    // Starts a stream that reads the work buffer and writes up to `n` bytes at `target`.
    virtual void BeginDecompress(uint8_t* target, uint32_t n) = 0;
    virtual void EndDecompress() = 0;
    // Output room to reserve for `n` input bytes so that one Compress call suffices.
    virtual uint32_t GetMaxCompressedSize(uint32_t n) = 0;
    // Bytes produced by the current stream so far.
    virtual uint32_t GetTotalOut() = 0;
    // One finishing deflate step: true when the work buffer is full and the
    // stream goes on (drain it, ResetBuffer(true), call again); false when the
    // stream has ended.
    virtual bool Compress() = 0;
    // One finishing inflate step over `n` bytes at the current input position.
    virtual void Decompress(uint32_t n) = 0;
    // true: output starts again at the work buffer; false: input does.
    virtual void ResetBuffer(bool output) = 0;

    uint8_t* GetWorkBuffer() { return mWorkBuffer.get(); }
    uint32_t GetWorkBufferSize() const { return mWorkBufferSize; }
    int16_t GetLevel() const { return mLevel; }

protected:
    int16_t mLevel;
    std::unique_ptr<uint8_t[]> mWorkBuffer;
    uint32_t mWorkBufferSize;
};

class KRN_ZipCompressor : public KRN_Compressor {
public:
    KRN_ZipCompressor(int16_t level, uint32_t workBufferSize);
    ~KRN_ZipCompressor() override;

    void BeginCompress(const uint8_t* source, uint32_t n) override;
    void EndCompress() override;
    void BeginDecompress(uint8_t* target, uint32_t n) override;
    void EndDecompress() override;
    uint32_t GetMaxCompressedSize(uint32_t n) override;
    uint32_t GetTotalOut() override;
    bool Compress() override;
    void Decompress(uint32_t n) override;
    void ResetBuffer(bool output) override;

private:
    enum class Mode : uint8_t { kIdle, kDeflating, kInflating };

    // Releases zlib's state of a stream that was begun and not ended.
    void AbandonStream();

    z_stream mStream;
    Mode mMode = Mode::kIdle;
    bool mStreamEnded = false;  // inflate reported the end of the stream
    uint32_t mExpectedOut = 0;  // size of the expansion target
    uint8_t mEmptyTarget = 0;   // output address for an empty target
};
