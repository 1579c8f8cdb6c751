// BenchPeer: what the benchmarks that measure against SQLite share: the
// clock, a checksum step, SQLite calls that end the run on an error, and the
// alternating slices that put both engines under the same machine load.
#pragma once

#include <sqlite3.h>
#include <stdlib.h>  // mkdtemp
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/BenchReport.h"

namespace bench {

using Clock = std::chrono::steady_clock;

inline double Since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The peak resident set size of the process so far, in KiB.
inline long PeakKiB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// The usage of the benchmarks that take a record count: [--small | RECORD_COUNT],
// the count at least least. A bad argument or --help prints the usage line
// (extra, may be null, one more line of it).
inline uint32_t RecordCount(int argc, char** argv, uint32_t full, uint32_t small,
                            uint32_t least = 1, const char* argument = "RECORD_COUNT",
                            const char* extra = nullptr) {
    if (argc <= 1) return full;
    if (std::string(argv[1]) == "--small" && argc == 2) return small;
    const unsigned long n = std::strtoul(argv[1], nullptr, 10);
    if (argc > 2 || n < least || n > 50000000) Usage(argv[0], argument, full, small, "", extra);
    return uint32_t(n);
}

// A new private folder in the system's temporary folder, named from prefix
// and made by mkdtemp (never a guessed name); the run ends when it fails.
inline std::string MakePrivateFolder(const char* prefix) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + "_XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    return pattern;
}

// count texts "name-NNNNN" (count at most 100,000), a fixed permutation of
// the numbers below count, so that their order differs from their place.
inline std::vector<std::string> NamePool(uint32_t count) {
    std::vector<std::string> names;
    names.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        char text[16];
        std::snprintf(text, sizeof text, "name-%05u", uint32_t((uint64_t(i) * 7919u) % count));
        names.push_back(text);
    }
    return names;
}

// One FNV-1a step over a 64-bit value.
inline uint64_t Mix(uint64_t sum, uint64_t v) {
    return (sum ^ v) * 0x100000001B3ull;
}

inline void Check(int rc, sqlite3* db, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "sqlite %s: %s\n", what, sqlite3_errmsg(db));
        std::exit(1);
    }
}

inline void Exec(sqlite3* db, const char* sql) {
    Check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db, sql);
}

inline sqlite3_stmt* Prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    Check(sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr), db, sql);
    return stmt;
}

// One engine's share of an interleaved workload: the work on items
// [from, to) and the total its slices add their time to.
struct SlicePart {
    std::function<void(uint32_t from, uint32_t to)> run;
    double* time;
};

// Runs items [0, count) of one workload in slices, each part in turn for
// each slice, and adds each part's time to its total: a change in the
// machine's load during the run then falls on all alike.
inline void InterleaveParts(uint32_t count, uint32_t slice, const std::vector<SlicePart>& parts) {
    for (uint32_t from = 0; from < count; from += slice) {
        const uint32_t to = std::min(count, from + slice);
        for (const SlicePart& part : parts) {
            const auto t0 = Clock::now();
            part.run(from, to);
            *part.time += Since(t0);
        }
    }
}

// The same for two engines: ours then the peer's in each slice.
template <class OursPart, class PeerPart>
void Interleave(uint32_t count, uint32_t slice, OursPart ours, PeerPart peer, double& oursTime,
                double& peerTime) {
    InterleaveParts(count, slice, {{ours, &oursTime}, {peer, &peerTime}});
}

}  // namespace bench
