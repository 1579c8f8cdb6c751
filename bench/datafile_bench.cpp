// A logical file inside a physical data file against a plain disk file:
// sequential write and read of the whole file through the main cache and the
// segment chains, and random 4 KiB reads, beside the same access pattern with
// plain positioned calls (the platform layer's pwrite/pread loops) on a plain
// file of the same size, in the same run. Both sides write the same bytes;
// the checksums of every read must agree between them and with the data.
//
// The engines run in alternating slices of the same work (8 MiB of a
// sequential pass, 1 MiB of random reads), each engine's time being the sum of its slices, and the
// best of three such runs counts (one on --small). Each slice of reads lands
// in a buffer of its engine and is checksummed after the slice, outside the
// timing, so only the reads are timed; which buffer is checked last (and so
// is warmer in the processor's cache for the next slice) alternates.
//
// Usage: datafile_bench [--small | SIZE_MB]
//   (default 256 MB; --small 8 MB; the main cache is an eighth of the size)
// Output: MB/s of both per workload, then
//   ratio <workload> <ours/peer>   (time ratio; below 1 means ours is faster)
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchPeer.h"
#include "bench/BenchReport.h"
#include "kernel/KRN_Cache.h"
#include "kernel/KRN_DataFile.h"
#include "kernel/KRN_EmbededFile.h"
#include "kernel/KRN_Exception.h"
#include "platform/PLT_File.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kDefaultMegabytes = 256;
constexpr size_t kSmallMegabytes = 8;
constexpr uint32_t kChunk = 1 << 20;      // sequential transfers
constexpr uint32_t kRandomRead = 4096;    // random transfers
constexpr uint32_t kSegmentSize = 32768;  // the engine's segment size for large files
constexpr uint32_t kSeed = 20261227;
constexpr uint32_t kCacheShare = 8;  // the main cache is this share of the file

uint64_t Mix(uint64_t sum, const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) sum = (sum ^ p[i]) * 0x100000001B3ULL;
    return sum;
}

// Distinct chunks made before any timing; chunk i is pool[i % size] with
// its first word set to i, the same bytes on both sides.
constexpr uint32_t kPoolChunks = 8;
// Work per slice of an interleaved workload: chunks of a sequential pass
// (8 MiB), reads of a random one (1 MiB).
constexpr uint32_t kChunkSlice = 8;
constexpr uint32_t kRandomSlice = kChunk / kRandomRead;

const std::vector<std::vector<uint8_t>>& Pool() {
    static const std::vector<std::vector<uint8_t>> pool = [] {
        std::vector<std::vector<uint8_t>> p(kPoolChunks, std::vector<uint8_t>(kChunk));
        for (uint32_t c = 0; c < kPoolChunks; ++c) {
            std::mt19937_64 rng(kSeed + c);
            for (size_t k = 0; k + 8 <= kChunk; k += 8) {
                const uint64_t v = rng();
                std::memcpy(p[c].data() + k, &v, 8);
            }
        }
        return p;
    }();
    return pool;
}

void FillChunk(std::vector<uint8_t>& buf, uint64_t i) {
    const std::vector<uint8_t>& src = Pool()[i % kPoolChunks];
    std::memcpy(buf.data(), src.data(), kChunk);
    std::memcpy(buf.data(), &i, sizeof i);
}

void Check(int32_t err) {
    if (err != 0) {
        std::fprintf(stderr, "datafile_bench: file call failed with %d\n", err);
        std::exit(1);
    }
}

// The seconds of one workload: each run's total of its slices, the best
// run counting; the checksum of the last run's reads.
struct Result {
    double best = 1e300;
    double run = 0;
    uint64_t sum = 0;
    void EndRun() {
        best = std::min(best, run);
        run = 0;
    }
};

class Ours {
public:
    explicit Ours(const fs::path& dir) : mPath((dir / "ours.dat").string()) {}
    ~Ours() { Stop(); }

    void BeginWrite() {
        Stop();
        mDataFile = std::make_unique<KRN_DataFile>(mPath.c_str());
        mDataFile->Create(kSegmentSize, 1, 0);
        mDataFile->Open();
        mFile = std::make_unique<KRN_FileStream>(mDataFile.get(), KRN_EmbededFileID(1, 3, 0));
        mFile->Create();
        mFile->Open();
    }
    void WriteChunks(uint64_t from, uint64_t to) {
        std::vector<uint8_t>& buf = mChunk;
        for (uint64_t i = from; i < to; ++i) {
            FillChunk(buf, i);
            mFile->Write(buf.data(), kChunk);
        }
    }
    void EndWrite() {
        mFile->Flush();
        mDataFile->Flush();
    }
    // Reads come from the disk file, not from the cache.
    void BeginRead() { KRN_GetMainCache()->Reset(); }
    void Read(uint64_t pos, uint8_t* to, uint32_t n) {
        mFile->SetPosition(pos);
        mFile->Read(to, n);
    }
    void Stop() {
        if (mFile) {
            mFile->Close();
            mFile.reset();
        }
        if (mDataFile) {
            mDataFile->Close();
            mDataFile.reset();
        }
    }

private:
    std::string mPath;
    std::unique_ptr<KRN_DataFile> mDataFile;
    std::unique_ptr<KRN_FileStream> mFile;
    std::vector<uint8_t> mChunk = std::vector<uint8_t>(kChunk);
};

class Peer {
public:
    explicit Peer(const fs::path& dir) : mPath((dir / "peer.dat").string()) {}
    ~Peer() { Stop(); }

    void BeginWrite() {
        Stop();
        Check(PLT_FileCreate(mPath.c_str(), &mHandle));
    }
    void WriteChunks(uint64_t from, uint64_t to) {
        std::vector<uint8_t>& buf = mChunk;
        for (uint64_t i = from; i < to; ++i) {
            FillChunk(buf, i);
            Check(PLT_FileWrite(mHandle, buf.data(), i * kChunk, kChunk));
        }
    }
    void EndWrite() { Check(PLT_FileSync(mHandle)); }
    void Read(uint64_t pos, uint8_t* to, uint32_t n) {
        uint32_t got = 0;
        Check(PLT_FileRead(mHandle, to, pos, n, &got));
        if (got != n) {
            std::fprintf(stderr, "datafile_bench: short read at %llu\n", (unsigned long long)pos);
            std::exit(1);
        }
    }
    void Stop() {
        if (mHandle != kPLT_NoFile) PLT_FileClose(mHandle);
        mHandle = kPLT_NoFile;
    }

private:
    std::string mPath;
    int mHandle = kPLT_NoFile;
    std::vector<uint8_t> mChunk = std::vector<uint8_t>(kChunk);
};

// One read pass: count reads of n bytes each at position(i), the engines in
// turn by slice, each slice read into a buffer of its engine's own and
// checksummed after the slice, outside the timing, so only the reads count.
template <class Position>
void ReadPass(Ours& ours, Peer& peer, uint32_t count, uint32_t slice, uint32_t n, Position position,
              Result& oursResult, Result& peerResult) {
    std::vector<uint8_t> oursBuffer(size_t(slice) * n), peerBuffer(size_t(slice) * n);
    double untimed = 0;
    ours.BeginRead();
    oursResult.sum = peerResult.sum = 0;
    bench::InterleaveParts(
        count, slice,
        {{[&](uint32_t from, uint32_t to) {
              for (uint32_t i = from; i < to; ++i)
                  ours.Read(position(i), oursBuffer.data() + size_t(i - from) * n, n);
          },
          &oursResult.run},
         {[&](uint32_t from, uint32_t to) {
              for (uint32_t i = from; i < to; ++i)
                  peer.Read(position(i), peerBuffer.data() + size_t(i - from) * n, n);
          },
          &peerResult.run},
         {[&](uint32_t from, uint32_t to) {
              const size_t bytes = size_t(to - from) * n;
              // The buffer checked last is the warmer one in the processor's
              // cache when the next slice reads into it: each engine's is
              // last in every other slice.
              const bool peerLast = (from / slice) % 2 == 0;
              if (!peerLast) peerResult.sum = Mix(peerResult.sum, peerBuffer.data(), bytes);
              oursResult.sum = Mix(oursResult.sum, oursBuffer.data(), bytes);
              if (peerLast) peerResult.sum = Mix(peerResult.sum, peerBuffer.data(), bytes);
          },
          &untimed}});
    oursResult.EndRun();
    peerResult.EndRun();
}

}  // namespace

int main(int argc, char** argv) {
    const size_t megabytes = bench::SizeFromArguments(argc, argv, "SIZE_MB", kDefaultMegabytes,
                                                      kSmallMegabytes, " MB");

    const uint64_t size = uint64_t(megabytes) << 20;
    const uint64_t chunks = size / kChunk;
    KRN_InitCaches(uint32_t(std::min<uint64_t>(size / kCacheShare, 1u << 30)));
    const std::string dir = bench::MakePrivateFolder("datafile_bench");

    std::vector<uint64_t> positions(size / kRandomRead / 4);
    {
        std::mt19937_64 rng(kSeed);
        for (auto& p : positions) p = (rng() % (size / kRandomRead)) * kRandomRead;
    }
    uint64_t dataSum = 0;
    {
        std::vector<uint8_t> buf(kChunk);
        for (uint64_t i = 0; i < chunks; ++i) {
            FillChunk(buf, i);
            dataSum = Mix(dataSum, buf.data(), kChunk);
        }
    }
    const int runs = megabytes <= kSmallMegabytes ? 1 : 3;
    Result oursWrite, peerWrite, oursSeq, peerSeq, oursRandom, peerRandom;
    bool agree = true;
    int status = 0;
    try {
        Ours ours(dir);
        Peer peer(dir);
        for (int run = 0; run < runs; ++run) {
            // The write: creation, the chunks, and the flush or sync that ends it.
            bench::Interleave(
                1, 1, [&](uint32_t, uint32_t) { ours.BeginWrite(); },
                [&](uint32_t, uint32_t) { peer.BeginWrite(); }, oursWrite.run, peerWrite.run);
            bench::Interleave(
                uint32_t(chunks), kChunkSlice,
                [&](uint32_t from, uint32_t to) { ours.WriteChunks(from, to); },
                [&](uint32_t from, uint32_t to) { peer.WriteChunks(from, to); }, oursWrite.run,
                peerWrite.run);
            bench::Interleave(
                1, 1, [&](uint32_t, uint32_t) { ours.EndWrite(); },
                [&](uint32_t, uint32_t) { peer.EndWrite(); }, oursWrite.run, peerWrite.run);
            oursWrite.EndRun();
            peerWrite.EndRun();

            ReadPass(
                ours, peer, uint32_t(chunks), kChunkSlice, kChunk,
                [](uint32_t i) { return uint64_t(i) * kChunk; }, oursSeq, peerSeq);
            ReadPass(
                ours, peer, uint32_t(positions.size()), kRandomSlice, kRandomRead,
                [&](uint32_t i) { return positions[i]; }, oursRandom, peerRandom);
            agree = agree && oursSeq.sum == dataSum && peerSeq.sum == dataSum &&
                    oursRandom.sum == peerRandom.sum;
        }
        ours.Stop();
        peer.Stop();
    } catch (const xKRN_Exception& e) {
        std::fprintf(stderr, "datafile_bench: engine error %d\n", e.GetCode());
        status = 1;
    }
    KRN_FreeCaches();
    fs::remove_all(dir);
    if (status) return status;

    const double mb = double(size) / (1 << 20);
    const double randomMb = double(positions.size()) * kRandomRead / (1 << 20);
    std::printf(
        "data: %zu MB, segments of %u bytes, main cache %zu MB; best of %d interleaved runs\n",
        megabytes, kSegmentSize, megabytes / kCacheShare, runs);
    std::printf("sequential write: ours %.1f MB/s, peer %.1f MB/s\n", mb / oursWrite.best,
                mb / peerWrite.best);
    std::printf("sequential read:  ours %.1f MB/s, peer %.1f MB/s\n", mb / oursSeq.best,
                mb / peerSeq.best);
    std::printf("random 4 KiB read: ours %.1f MB/s, peer %.1f MB/s\n", randomMb / oursRandom.best,
                randomMb / peerRandom.best);
    if (!agree) {
        std::fprintf(stderr, "datafile_bench: the answers disagree\n");
        return 1;
    }
    bench::PrintRatios({{"sequential_write", oursWrite.best, peerWrite.best},
                        {"sequential_read", oursSeq.best, peerSeq.best},
                        {"random_read_4k", oursRandom.best, peerRandom.best}});
    return 0;
}
