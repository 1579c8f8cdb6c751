// BenchReport: the ending every benchmark prints, so that one script can read
// them all: one line saying how to read the figures, then one line per
// workload, "ratio <workload> <ours/peer>", the time of ours divided by the
// time of the peer on the same work in the same run.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace bench {

// n with a comma between thousands: 1,000,000.
inline std::string Grouped(uint64_t n) {
    std::string digits = std::to_string(n), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

// The usage line of a benchmark, with its default and --small sizes, on the
// standard error stream; then the run ends with status 2. argument names
// the size a number sets ("RECORD_COUNT"), unit follows each size (may be
// empty), extra (may be null) is one more line.
[[noreturn]] inline void Usage(const char* argv0, const char* argument, uint64_t full,
                               uint64_t small, const char* unit = "", const char* extra = nullptr) {
    std::fprintf(stderr, "usage: %s [--small | %s]   (default %s%s; --small %s%s)\n", argv0,
                 argument, Grouped(full).c_str(), unit, Grouped(small).c_str(), unit);
    if (extra) std::fprintf(stderr, "%s\n", extra);
    std::exit(2);
}

// Whether a is a request for the usage line.
inline bool AsksForHelp(const char* a) {
    return std::string(a) == "--help" || std::string(a) == "-h";
}

struct Ratio {
    std::string workload;  // one word: no blank inside
    double ours;           // seconds
    double peer;           // seconds
};

// The seconds of each workload, one line each, the names in one column.
inline void PrintTimes(const std::vector<Ratio>& rows) {
    int width = 0;
    for (const Ratio& r : rows) width = std::max(width, int(r.workload.size()));
    for (const Ratio& r : rows)
        std::printf("%-*s ours %.3f s  sqlite %.3f s\n", width, r.workload.c_str(), r.ours, r.peer);
}

inline void PrintRatios(const std::vector<Ratio>& ratios) {
    std::printf("ratios of ours to the peer in time: below 1 means ours is faster\n");
    for (const Ratio& r : ratios)
        std::printf("ratio %s %.3f\n", r.workload.c_str(), r.peer > 0 ? r.ours / r.peer : 0.0);
}

}  // namespace bench
