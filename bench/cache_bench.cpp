// The main page cache against plain positioned calls: sequential and random
// 1024-byte reads and writes through a KRN_FileWin on the main cache over a
// file four times the cache size, beside the same access pattern with plain
// pread/pwrite on a copy of the file; and random re-reads of a stretch that
// fits the cache, beside memcpy from memory. The two sides run in turns, a
// slice of the same work each, over several rounds, so a change in the
// machine's load falls on both. Reads of both sides are checksummed and must
// agree; after each write round every chunk written is read back from both
// files and must hold what was written, and the two files must agree whole.
// The files live in a private temporary folder of the run.
//
// Usage: cache_bench [--small | CACHE_MB]   (default 16 MB; --small 1 MB)
// Output: per workload MB/s of both, then
//   ratio <workload> <ours/peer>   (time ratio; below 1 means ours is faster)
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchPeer.h"
#include "bench/BenchReport.h"
#include "kernel/KRN_Cache.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_FileWin.h"
#include "platform/PLT_TempDir.h"

namespace {

constexpr uint32_t kChunk = 1024;
constexpr uint32_t kSeed = 20261227;
constexpr int kFileToCache = 4;
constexpr int kRounds = 3;
constexpr uint32_t kSlice = 4096;  // chunks per turn

uint64_t Mix(uint64_t sum, const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; i += 8) {
        uint64_t w = 0;
        std::memcpy(&w, p + i, n - i < 8 ? n - i : 8);
        sum = (sum ^ w) * 0x100000001B3ull;
    }
    return sum;
}

}  // namespace

int main(int argc, char** argv) {
    constexpr uint32_t kFullMB = 16, kSmallMB = 1;
    uint32_t cacheMB = kFullMB;
    if (argc > 2) bench::Usage(argv[0], "CACHE_MB", kFullMB, kSmallMB, " MB");
    if (argc > 1) {
        if (std::strcmp(argv[1], "--small") == 0) {
            cacheMB = kSmallMB;
        } else {
            cacheMB = static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10));
            if (cacheMB == 0 || cacheMB > 1024)
                bench::Usage(argv[0], "CACHE_MB", kFullMB, kSmallMB, " MB");
        }
    }
    const uint32_t cacheSize = cacheMB << 20;
    const uint64_t fileSize = uint64_t{cacheSize} * kFileToCache;
    const auto chunks = static_cast<uint32_t>(fileSize / kChunk);
    const uint32_t ops = chunks;  // as many random chunks as the file holds
    std::string folder;
    if (PLT_MakePrivateTempDir("cache_bench_", &folder) != 0) {
        std::fprintf(stderr, "cannot make a temporary folder\n");
        return 1;
    }
    const std::string path = folder + "/ours";
    const std::string peerPath = folder + "/peer";
    auto cleanUp = [&] {
        PLT_DeleteRegularFile(path.c_str());
        PLT_DeleteRegularFile(peerPath.c_str());
        PLT_RemoveEmptyDir(folder.c_str());
    };
    std::printf("cache %u MB, file %llu MB, %u-byte transfers, %d rounds in slices of %u\n",
                cacheMB, static_cast<unsigned long long>(fileSize >> 20), kChunk, kRounds, kSlice);

    KRN_InitCaches(cacheSize);
    KRN_Cache& cache = *KRN_GetMainCache();
    std::printf("main cache %u bytes\n", cache.GetHeapSize());
    std::vector<uint8_t> chunk(kChunk);
    std::vector<uint8_t> peerChunk(kChunk);
    std::vector<uint32_t> order(ops);
    std::mt19937_64 rng(kSeed);
    for (uint32_t& o : order) o = static_cast<uint32_t>(rng() % chunks);
    bool agree = true;
    std::vector<bench::Ratio> ratios;
    auto report = [&](const char* name, double bytes, double ours, double peer,
                      const char* peerName, bool same) {
        std::printf("%-10s ours %9.1f MB/s   %s %9.1f MB/s\n", name, bytes / ours / 1e6, peerName,
                    bytes / peer / 1e6);
        ratios.push_back({name, ours, peer});
        if (!same) {
            std::printf("%s: answers differ\n", name);
            agree = false;
        }
    };

    int fd = -1;
    try {
        KRN_FileWin file(path.c_str());  // on the main cache
        file.Create();
        file.Open();
        for (uint32_t i = 0; i < chunks; ++i) {
            for (uint32_t j = 0; j < kChunk; j += 8) {
                const uint64_t v = uint64_t{i} * kChunk + j;
                std::memcpy(chunk.data() + j, &v, 8);
            }
            file.Write(chunk.data(), kChunk);
        }
        file.Flush();
        fd = ::open(peerPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) {
            cleanUp();
            return 1;
        }
        const int oursFd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (oursFd < 0) {
            cleanUp();
            return 1;
        }
        auto readFd = [](int from, uint8_t* into, uint64_t at) {
            if (::pread(from, into, kChunk, static_cast<off_t>(at)) != kChunk) std::abort();
        };
        for (uint32_t i = 0; i < chunks; ++i) {
            readFd(oursFd, chunk.data(), uint64_t{i} * kChunk);
            if (::pwrite(fd, chunk.data(), kChunk, static_cast<off_t>(uint64_t{i} * kChunk)) !=
                kChunk)
                std::abort();
        }
        auto peerRead = [&](uint64_t at) { readFd(fd, peerChunk.data(), at); };
        auto peerWrite = [&](uint64_t at) {
            if (::pwrite(fd, peerChunk.data(), kChunk, static_cast<off_t>(at)) != kChunk)
                std::abort();
        };
        auto oursRead = [&](uint64_t at) {
            file.SetPosition(at);
            file.Read(chunk.data(), kChunk);
        };
        auto oursWrite = [&](uint64_t at) {
            file.SetPosition(at);
            file.Write(chunk.data(), kChunk);
        };
        const double all = static_cast<double>(fileSize);
        const double randomBytes = static_cast<double>(ops) * kChunk;

        // One read workload: both sides read chunk at(i) for i in [0, count),
        // in turns, every round; the checksums of all rounds must agree.
        auto readWorkload = [&](const char* name, double bytes, uint32_t count, auto at,
                                auto peerFetch, const char* peerName) {
            double oursTime = 0, peerTime = 0;
            uint64_t oursSum = 0, peerSum = 0;
            for (int round = 0; round < kRounds; ++round) {
                bench::Interleave(
                    count, kSlice,
                    [&](uint32_t from, uint32_t to) {
                        for (uint32_t i = from; i < to; ++i) {
                            oursRead(at(i));
                            oursSum = Mix(oursSum, chunk.data(), kChunk);
                        }
                    },
                    [&](uint32_t from, uint32_t to) {
                        for (uint32_t i = from; i < to; ++i) {
                            peerFetch(at(i));
                            peerSum = Mix(peerSum, peerChunk.data(), kChunk);
                        }
                    },
                    oursTime, peerTime);
            }
            report(name, bytes * kRounds, oursTime, peerTime, peerName, oursSum == peerSum);
        };

        cache.Reset();
        readWorkload(
            "seq_read", all, chunks, [](uint32_t i) { return uint64_t{i} * kChunk; }, peerRead,
            "pread");
        cache.Reset();
        readWorkload(
            "rand_read", randomBytes, ops, [&](uint32_t i) { return uint64_t{order[i]} * kChunk; },
            peerRead, "pread");

        // Random re-reads of a stretch a quarter of the cache: after the
        // first pass everything is cached.
        const uint32_t hot = cacheSize / 4 / kChunk;
        std::vector<uint8_t> memory(uint64_t{hot} * kChunk);
        for (uint32_t i = 0; i < hot; ++i) {
            oursRead(uint64_t{i} * kChunk);
            std::memcpy(memory.data() + uint64_t{i} * kChunk, chunk.data(), kChunk);
        }
        readWorkload(
            "reread", randomBytes, ops,
            [&](uint32_t i) { return uint64_t{order[i] % hot} * kChunk; },
            [&](uint64_t at) { std::memcpy(peerChunk.data(), memory.data() + at, kChunk); },
            "memcpy");

        // Sequential and random writes: both sides write the same bytes to
        // their own file; ours flushes at the end of each round, in its time.
        auto fill = [](uint8_t* into, uint64_t at, uint32_t round) {
            for (uint32_t j = 0; j < kChunk; j += 8) {
                const uint64_t v = (at + j) * 0x9E3779B97F4A7C15ull + round;
                std::memcpy(into + j, &v, 8);
            }
        };
        struct Writes {
            const char* name;
            bool random;
        } writes[] = {{"seq_write", false}, {"rand_write", true}};
        uint32_t round = 0;
        for (const Writes& w : writes) {
            auto at = [&](uint32_t i) { return uint64_t{w.random ? order[i] : i} * kChunk; };
            double oursTime = 0, peerTime = 0;
            bool same = true;
            cache.Reset();
            for (int r = 0; r < kRounds; ++r) {
                ++round;
                bench::Interleave(
                    ops, kSlice,
                    [&](uint32_t from, uint32_t to) {
                        for (uint32_t i = from; i < to; ++i) {
                            fill(chunk.data(), at(i), round);
                            oursWrite(at(i));
                        }
                        if (to == ops) cache.FlushAll();
                    },
                    [&](uint32_t from, uint32_t to) {
                        for (uint32_t i = from; i < to; ++i) {
                            fill(peerChunk.data(), at(i), round);
                            peerWrite(at(i));
                        }
                    },
                    oursTime, peerTime);
                // Every chunk written holds this round's bytes in both files.
                std::vector<uint8_t> want(kChunk);
                for (uint32_t i = 0; i < ops && same; ++i) {
                    fill(want.data(), at(i), round);
                    readFd(oursFd, chunk.data(), at(i));
                    readFd(fd, peerChunk.data(), at(i));
                    same = chunk == want && peerChunk == want;
                }
            }
            uint64_t oursSum = 0, peerSum = 0;
            for (uint32_t i = 0; i < chunks; ++i) {
                readFd(oursFd, chunk.data(), uint64_t{i} * kChunk);
                readFd(fd, peerChunk.data(), uint64_t{i} * kChunk);
                oursSum = Mix(oursSum, chunk.data(), kChunk);
                peerSum = Mix(peerSum, peerChunk.data(), kChunk);
            }
            report(w.name, randomBytes * kRounds, oursTime, peerTime, "pwrite",
                   same && oursSum == peerSum);
        }
        ::close(oursFd);
        ::close(fd);
        fd = -1;
        file.Close();
    } catch (const xKRN_Exception& e) {
        std::fprintf(stderr, "engine error %d\n", e.GetCode());
        if (fd >= 0) ::close(fd);
        cleanUp();
        return 1;
    }
    KRN_FreeCaches();
    cleanUp();
    bench::PrintRatios(ratios);
    return agree ? 0 : 1;
}
