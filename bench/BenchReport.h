// BenchReport: the ending every benchmark prints, so that one script can read
// them all: one line saying how to read the figures, then one line per
// workload, "ratio <workload> <ours/peer>", the time of ours divided by the
// time of the peer on the same work in the same run.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace bench {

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
