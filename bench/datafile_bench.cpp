// A logical file inside a physical data file against a plain disk file:
// sequential write and read of the whole file through the main cache and the
// segment chains, and random 4 KiB reads, beside the same access pattern with
// plain positioned calls (the platform layer's pwrite/pread loops) on a plain
// file of the same size, in the same run. Both sides write the same bytes;
// the checksums of every read must agree between them and with the data.
//
// Usage: datafile_bench [--small | SIZE_MB] [google benchmark flags]
//   (default 256 MB; --small 8 MB; the main cache is an eighth of the size)
// Output: MB/s of both per workload, then
//   ratio <workload> <ours/peer>   (time ratio; below 1 means ours is faster)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchGoogle.h"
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

double Seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

uint64_t Mix(uint64_t sum, const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) sum = (sum ^ p[i]) * 0x100000001B3ULL;
    return sum;
}

// Distinct chunks made before any timing; chunk i is pool[i % size] with
// its first word set to i, the same bytes on both sides.
constexpr uint32_t kPoolChunks = 8;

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

struct Result {
    double best = 1e300;
    uint64_t sum = 0;
};

class Ours {
public:
    explicit Ours(const fs::path& dir) : mPath((dir / "ours.dat").string()) {}
    ~Ours() { Stop(); }

    void Write(uint64_t size) {
        Stop();
        mDataFile = std::make_unique<KRN_DataFile>(mPath.c_str());
        mDataFile->Create(kSegmentSize, 1, 0);
        mDataFile->Open();
        mFile = std::make_unique<KRN_FileStream>(mDataFile.get(), KRN_EmbededFileID(1, 3, 0));
        mFile->Create();
        mFile->Open();
        std::vector<uint8_t> buf(kChunk);
        for (uint64_t i = 0; i * kChunk < size; ++i) {
            FillChunk(buf, i);
            mFile->Write(buf.data(), kChunk);
        }
        mFile->Flush();
        mDataFile->Flush();
    }
    uint64_t ReadSequential(uint64_t size) {
        KRN_GetMainCache()->Reset();  // from the disk file, not from the cache
        std::vector<uint8_t> buf(kChunk);
        uint64_t sum = 0;
        mFile->SetPosition(0);
        for (uint64_t pos = 0; pos < size; pos += kChunk) {
            mFile->Read(buf.data(), kChunk);
            sum = Mix(sum, buf.data(), kChunk);
        }
        return sum;
    }
    uint64_t ReadRandom(const std::vector<uint64_t>& positions) {
        KRN_GetMainCache()->Reset();
        std::vector<uint8_t> buf(kRandomRead);
        uint64_t sum = 0;
        for (uint64_t pos : positions) {
            mFile->SetPosition(pos);
            mFile->Read(buf.data(), kRandomRead);
            sum = Mix(sum, buf.data(), kRandomRead);
        }
        return sum;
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
};

class Peer {
public:
    explicit Peer(const fs::path& dir) : mPath((dir / "peer.dat").string()) {}
    ~Peer() { Stop(); }

    void Write(uint64_t size) {
        Stop();
        Check(PLT_FileCreate(mPath.c_str(), &mHandle));
        std::vector<uint8_t> buf(kChunk);
        for (uint64_t i = 0; i * kChunk < size; ++i) {
            FillChunk(buf, i);
            Check(PLT_FileWrite(mHandle, buf.data(), i * kChunk, kChunk));
        }
        Check(PLT_FileSync(mHandle));
    }
    uint64_t ReadSequential(uint64_t size) {
        std::vector<uint8_t> buf(kChunk);
        uint64_t sum = 0;
        for (uint64_t pos = 0; pos < size; pos += kChunk) {
            uint32_t got = 0;
            Check(PLT_FileRead(mHandle, buf.data(), pos, kChunk, &got));
            sum = Mix(sum, buf.data(), got);
        }
        return sum;
    }
    uint64_t ReadRandom(const std::vector<uint64_t>& positions) {
        std::vector<uint8_t> buf(kRandomRead);
        uint64_t sum = 0;
        for (uint64_t pos : positions) {
            uint32_t got = 0;
            Check(PLT_FileRead(mHandle, buf.data(), pos, kRandomRead, &got));
            sum = Mix(sum, buf.data(), got);
        }
        return sum;
    }
    void Stop() {
        if (mHandle != kPLT_NoFile) PLT_FileClose(mHandle);
        mHandle = kPLT_NoFile;
    }

private:
    std::string mPath;
    int mHandle = kPLT_NoFile;
};

template <class F>
void Register(const char* name, int runs, Result& r, F&& work) {
    benchmark::RegisterBenchmark(name,
                                 [&r, work](benchmark::State& state) {
                                     for (auto _ : state) {
                                         const auto start = std::chrono::steady_clock::now();
                                         r.sum = work();
                                         const double s =
                                             Seconds(std::chrono::steady_clock::now() - start);
                                         r.best = std::min(r.best, s);
                                         state.SetIterationTime(s);
                                     }
                                 })
        ->Iterations(runs)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
    const size_t megabytes = bench::SizeInMegabytes(argc, argv, kDefaultMegabytes, kSmallMegabytes);

    const uint64_t size = uint64_t(megabytes) << 20;
    KRN_InitCaches(uint32_t(std::min<uint64_t>(size / kCacheShare, 1u << 30)));
    const fs::path dir =
        fs::temp_directory_path() / ("datafile_bench_" + std::to_string(std::random_device{}()));
    fs::create_directories(dir);

    std::vector<uint64_t> positions(size / kRandomRead / 4);
    {
        std::mt19937_64 rng(kSeed);
        for (auto& p : positions) p = (rng() % (size / kRandomRead)) * kRandomRead;
    }
    uint64_t dataSum = 0;
    {
        std::vector<uint8_t> buf(kChunk);
        for (uint64_t i = 0; i * kChunk < size; ++i) {
            FillChunk(buf, i);
            dataSum = Mix(dataSum, buf.data(), kChunk);
        }
    }
    const int runs = megabytes <= kSmallMegabytes ? 1 : 3;
    Result oursWrite, peerWrite, oursSeq, peerSeq, oursRandom, peerRandom;
    int status = 0;
    try {
        Ours ours(dir);
        Peer peer(dir);
        Register("ours_sequential_write", runs, oursWrite, [&] {
            ours.Write(size);
            return uint64_t(0);
        });
        Register("peer_sequential_write", runs, peerWrite, [&] {
            peer.Write(size);
            return uint64_t(0);
        });
        Register("ours_sequential_read", runs, oursSeq, [&] { return ours.ReadSequential(size); });
        Register("peer_sequential_read", runs, peerSeq, [&] { return peer.ReadSequential(size); });
        Register("ours_random_read_4k", runs, oursRandom,
                 [&] { return ours.ReadRandom(positions); });
        Register("peer_random_read_4k", runs, peerRandom,
                 [&] { return peer.ReadRandom(positions); });
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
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
    std::printf("data: %zu MB, segments of %u bytes, main cache %zu MB\n", megabytes, kSegmentSize,
                megabytes / kCacheShare);
    std::printf("sequential write: ours %.1f MB/s, peer %.1f MB/s\n", mb / oursWrite.best,
                mb / peerWrite.best);
    std::printf("sequential read:  ours %.1f MB/s, peer %.1f MB/s\n", mb / oursSeq.best,
                mb / peerSeq.best);
    std::printf("random 4 KiB read: ours %.1f MB/s, peer %.1f MB/s\n", randomMb / oursRandom.best,
                randomMb / peerRandom.best);
    if (oursSeq.sum != dataSum || peerSeq.sum != dataSum || oursRandom.sum != peerRandom.sum) {
        std::fprintf(stderr, "datafile_bench: the answers disagree\n");
        return 1;
    }
    bench::PrintRatios({{"sequential_write", oursWrite.best, peerWrite.best},
                        {"sequential_read", oursSeq.best, peerSeq.best},
                        {"random_read_4k", oursRandom.best, peerRandom.best}});
    return 0;
}
