// The two accelerators of the regular-expression search: the first-byte map
// (which bytes can begin a match, and whether the empty string can match) and
// the literal-prefix search (a Horspool skip search, or a byte-by-byte search
// for a prefix holding literal markers).
//
// Relies on RX_Pattern's program format. Both accelerators must stay
// conservative: they may let the search try a position in vain, but must never
// rule out a position at which the pattern matches.
#pragma once

#include <cstdint>

#include "regex/RX_Pattern.h"

// Fills first_map, empty_match and first_map_ready; may set kRxCaseFoldInside.
void RX_BuildFirstMap(RX_Pattern* pattern);

// The table the search translates text bytes through, or null when the search
// compares bytes as they are.
const uint8_t* RX_SearchTranslate(const RX_Pattern* pattern);

// Horspool skip table for a prefix of m bytes (no literal markers); bytes are
// translated through `translate` when it is given.
void RX_BuildSkipTable(const uint8_t* prefix, int32_t m, int32_t* skip, const uint8_t* translate);

// First offset in text[0, n) at which the prefix occurs, or -1.
int32_t RX_SkipSearch(const uint8_t* prefix, int32_t m, const uint8_t* text, int32_t n,
                      const int32_t* skip, const uint8_t* translate);

// The same for a prefix with literal markers: a marked byte is compared exactly,
// every other byte translated on both sides.
int32_t RX_SlowSearch(const uint8_t* prefix, int32_t m, const uint8_t* text, int32_t n,
                      const uint8_t* translate);
