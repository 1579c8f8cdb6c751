// BenchGoogle: the arguments of the benchmarks built on Google Benchmark:
// [--small | SIZE_MB] and that library's own --benchmark_... flags. Anything
// else, --help included, prints the benchmark's usage line (never the
// library's help) and ends the run with status 2.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/BenchReport.h"

namespace bench {

// Hands the --benchmark_ flags on to benchmark::Initialize and answers the
// size in MB: full without a size, small for --small.
inline size_t SizeInMegabytes(int argc, char** argv, size_t full, size_t small) {
    auto usage = [&] {
        Usage(argv[0], "SIZE_MB", full, small, " MB",
              "Google Benchmark's --benchmark_... flags may follow.");
    };
    size_t megabytes = full;
    std::vector<char*> rest = {argv[0]};
    bool sized = false;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strncmp(a, "--benchmark_", 12) == 0) {
            rest.push_back(argv[i]);
        } else if (sized) {
            usage();
        } else if (std::strcmp(a, "--small") == 0) {
            megabytes = small;
            sized = true;
        } else if (a[0] >= '1' && a[0] <= '9' && std::strspn(a, "0123456789") == std::strlen(a)) {
            megabytes = static_cast<size_t>(std::strtoul(a, nullptr, 10));
            sized = true;
        } else {
            usage();
        }
    }
    int restCount = static_cast<int>(rest.size());
    benchmark::Initialize(&restCount, rest.data());
    if (benchmark::ReportUnrecognizedArguments(restCount, rest.data())) usage();
    return megabytes;
}

}  // namespace bench
