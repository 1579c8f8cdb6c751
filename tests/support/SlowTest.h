// Test helper for the slow tests: the sizes they run at.
//
// A slow test (more than a few seconds) lives in a GoogleTest suite whose name
// ends in "Slow" (IndexerTaskSlow.MillionRecords...), so its full ctest name
// matches the regular expression 'Slow\.'. `./build.sh test` leaves them out,
// `./build.sh slow` runs only them, CI runs them once in the optimised build.
//
// The sanitizer run (`./build.sh sanitize`) runs them too, shrunk: the
// environment variable ZENDORA_SLOW_SCALE holds a factor in (0, 1] that a slow
// test applies to its sizes through SlowScaled. Unset, or outside that range,
// the factor is 1 (full size). A slow test keeps its shape at every scale and
// floors the sizes its checks need.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace ztest {

inline double SlowScale() {
    const char* text = std::getenv("ZENDORA_SLOW_SCALE");
    if (text == nullptr || *text == '\0') return 1.0;
    char* end = nullptr;
    const double scale = std::strtod(text, &end);
    if (*end != '\0' || !(scale > 0.0) || scale > 1.0) return 1.0;
    return scale;
}

// `full` times the scale, rounded down to a multiple of `step` and never below
// `least` (itself a multiple of `step`).
inline uint32_t SlowScaled(uint32_t full, uint32_t least, uint32_t step = 1) {
    const auto scaled = static_cast<uint32_t>(static_cast<double>(full) * SlowScale());
    return std::max(scaled / step * step, least);
}

}  // namespace ztest
