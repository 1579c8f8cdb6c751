// The main page cache against plain positioned calls: sequential and random
// 1024-byte reads and writes through a KRN_FileWin on the main cache over a
// file four times the cache size, beside the same access pattern with plain
// pread/pwrite on the same file in the same run; and random re-reads of a
// stretch that fits the cache, beside memcpy from memory. Reads of both sides
// are checksummed and must agree; after the write workloads both sides must
// leave the same file bytes.
//
// Usage: cache_bench [--small | CACHE_MB]   (default 16 MB; --small 1 MB)
// Output: per workload MB/s of both, then
//   ratio <workload> <ours/peer>   (time ratio; below 1 means ours is faster)
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchReport.h"
#include "kernel/KRN_Cache.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_FileWin.h"

namespace {

constexpr uint32_t kChunk = 1024;
constexpr uint32_t kSeed = 20261227;
constexpr int kFileToCache = 4;
constexpr int kRepetitions = 3;  // best of

double Seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

uint64_t Mix(uint64_t sum, const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; i += 8) {
        uint64_t w = 0;
        std::memcpy(&w, p + i, n - i < 8 ? n - i : 8);
        sum = (sum ^ w) * 0x100000001B3ull;
    }
    return sum;
}

struct Result {
    double seconds;
    uint64_t sum;
};

template <class F>
Result Best(F run) {
    Result best{1e30, 0};
    for (int i = 0; i < kRepetitions; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        const uint64_t sum = run();
        const double s = Seconds(std::chrono::steady_clock::now() - t0);
        if (s < best.seconds) best = {s, sum};
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    uint32_t cacheMB = 16;
    if (argc > 1) {
        if (std::strcmp(argv[1], "--small") == 0) {
            cacheMB = 1;
        } else {
            cacheMB = static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10));
            if (cacheMB == 0 || cacheMB > 1024) {
                std::fprintf(stderr, "usage: %s [--small | CACHE_MB]\n", argv[0]);
                return 2;
            }
        }
    }
    const uint32_t cacheSize = cacheMB << 20;
    const uint64_t fileSize = uint64_t{cacheSize} * kFileToCache;
    const uint64_t chunks = fileSize / kChunk;
    const uint64_t ops = chunks;  // as many random chunks as the file holds
    const std::string path =
        (std::filesystem::temp_directory_path() / ("cache_bench_" + std::to_string(::getpid())))
            .string();
    std::printf("cache %u MB, file %llu MB, %u-byte transfers\n", cacheMB,
                static_cast<unsigned long long>(fileSize >> 20), kChunk);

    KRN_InitCaches(cacheSize);
    KRN_Cache& cache = *KRN_GetMainCache();
    std::printf("main cache %u bytes\n", cache.GetHeapSize());
    std::vector<uint8_t> chunk(kChunk);
    std::vector<uint64_t> order(ops);
    std::mt19937_64 rng(kSeed);
    for (uint64_t& o : order) o = rng() % chunks;
    bool agree = true;
    std::vector<bench::Ratio> ratios;
    auto report = [&](const char* name, double bytes, const Result& ours, const Result& peer,
                      const char* peerName) {
        std::printf("%-10s ours %9.1f MB/s   %s %9.1f MB/s\n", name, bytes / ours.seconds / 1e6,
                    peerName, bytes / peer.seconds / 1e6);
        ratios.push_back({name, ours.seconds, peer.seconds});
        if (ours.sum != peer.sum) {
            std::printf("%s: answers differ\n", name);
            agree = false;
        }
    };

    try {
        KRN_FileWin file(path.c_str());  // on the main cache
        file.Create();
        file.Open();
        for (uint64_t i = 0; i < chunks; ++i) {
            for (uint32_t j = 0; j < kChunk; j += 8) {
                const uint64_t v = i * kChunk + j;
                std::memcpy(chunk.data() + j, &v, 8);
            }
            file.Write(chunk.data(), kChunk);
        }
        file.Flush();
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) return 1;
        auto peerRead = [&](uint64_t at) {
            if (::pread(fd, chunk.data(), kChunk, static_cast<off_t>(at)) != kChunk) std::abort();
        };
        auto peerWrite = [&](uint64_t at) {
            if (::pwrite(fd, chunk.data(), kChunk, static_cast<off_t>(at)) != kChunk) std::abort();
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

        // Sequential reads of the whole file.
        cache.Reset();
        Result ours = Best([&] {
            uint64_t sum = 0;
            for (uint64_t i = 0; i < chunks; ++i) {
                oursRead(i * kChunk);
                sum = Mix(sum, chunk.data(), kChunk);
            }
            return sum;
        });
        Result peer = Best([&] {
            uint64_t sum = 0;
            for (uint64_t i = 0; i < chunks; ++i) {
                peerRead(i * kChunk);
                sum = Mix(sum, chunk.data(), kChunk);
            }
            return sum;
        });
        report("seq_read", all, ours, peer, "pread");

        // Random reads.
        cache.Reset();
        ours = Best([&] {
            uint64_t sum = 0;
            for (uint64_t o : order) {
                oursRead(o * kChunk);
                sum = Mix(sum, chunk.data(), kChunk);
            }
            return sum;
        });
        peer = Best([&] {
            uint64_t sum = 0;
            for (uint64_t o : order) {
                peerRead(o * kChunk);
                sum = Mix(sum, chunk.data(), kChunk);
            }
            return sum;
        });
        report("rand_read", static_cast<double>(ops) * kChunk, ours, peer, "pread");

        // Random re-reads of a stretch a quarter of the cache: after the
        // first pass everything is cached.
        const uint64_t hot = cacheSize / 4 / kChunk;
        std::vector<uint8_t> memory(hot * kChunk);
        for (uint64_t i = 0; i < hot; ++i) {
            oursRead(i * kChunk);
            std::memcpy(memory.data() + i * kChunk, chunk.data(), kChunk);
        }
        ours = Best([&] {
            uint64_t sum = 0;
            for (uint64_t o : order) {
                oursRead((o % hot) * kChunk);
                sum = Mix(sum, chunk.data(), kChunk);
            }
            return sum;
        });
        peer = Best([&] {
            uint64_t sum = 0;
            for (uint64_t o : order) {
                std::memcpy(chunk.data(), memory.data() + (o % hot) * kChunk, kChunk);
                sum = Mix(sum, chunk.data(), kChunk);
            }
            return sum;
        });
        report("reread", static_cast<double>(ops) * kChunk, ours, peer, "memcpy");

        // Sequential and random writes: both sides write the same bytes, and
        // the file must read back the same after each.
        auto fill = [&](uint64_t at, uint32_t round) {
            for (uint32_t j = 0; j < kChunk; j += 8) {
                const uint64_t v = (at + j) * 0x9E3779B97F4A7C15ull + round;
                std::memcpy(chunk.data() + j, &v, 8);
            }
        };
        auto fileSum = [&]() {
            uint64_t sum = 0;
            for (uint64_t i = 0; i < chunks; ++i) {
                peerRead(i * kChunk);
                sum = Mix(sum, chunk.data(), kChunk);
            }
            return sum;
        };
        struct Writes {
            const char* name;
            bool random;
        } writes[] = {{"seq_write", false}, {"rand_write", true}};
        uint32_t round = 0;
        for (const Writes& w : writes) {
            ++round;
            auto at = [&](uint64_t i) { return (w.random ? order[i] : i) * kChunk; };
            cache.Reset();
            ours = Best([&] {
                for (uint64_t i = 0; i < ops; ++i) {
                    fill(at(i), round);
                    oursWrite(at(i));
                }
                cache.FlushAll();
                return uint64_t{0};
            });
            ours.sum = fileSum();
            peer = Best([&] {
                for (uint64_t i = 0; i < ops; ++i) {
                    fill(at(i), round);
                    peerWrite(at(i));
                }
                return uint64_t{0};
            });
            peer.sum = fileSum();
            report(w.name, static_cast<double>(ops) * kChunk, ours, peer, "pwrite");
        }
        ::close(fd);
        file.Close();
    } catch (const xKRN_Exception& e) {
        std::fprintf(stderr, "engine error %d\n", e.GetCode());
        std::filesystem::remove(path);
        return 1;
    }
    std::filesystem::remove(path);
    KRN_FreeCaches();
    bench::PrintRatios(ratios);
    return agree ? 0 : 1;
}
