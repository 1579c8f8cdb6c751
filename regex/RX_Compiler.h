// The regular-expression compiler: turns pattern bytes into the program of an
// RX_Pattern, then derives the search data (anchored-scan bit, start class,
// literal prefix and its skip table).
//
// Relies on RX_Pattern and the skip-table builder of RX_FirstMap. Never emits
// a jump whose offset does not fit 16 bits, never reads past the pattern, and
// returns one of the constant error texts below instead of throwing.
#pragma once

#include <cstdint>

#include "regex/RX_Pattern.h"

extern const char* const kRxErrPrematureEnd;     // "premature end of regular expression"
extern const char* const kRxErrInvalid;          // "invalid regular expression"
extern const char* const kRxErrTooBig;           // "regular expression too big"
extern const char* const kRxErrMemory;           // "memory exhausted"
extern const char* const kRxErrNested;           // "nested *?+ in regexp"
extern const char* const kRxErrUnmatchedClose;   // "unmatched )"
extern const char* const kRxErrUnmatchedOpen;    // "unmatched ("
extern const char* const kRxErrBigQuantifier;    // "too big quantifier in {,}"
extern const char* const kRxErrBadInterval;      // "can't do {n,m} with n > m"
extern const char* const kRxErrUndefinedSeq;     // "undefined (?...) sequence"
extern const char* const kRxErrUndefinedOption;  // "undefined (?...) inline option"

constexpr int32_t kRxMaxIntervalBound = 32766;
constexpr int32_t kRxUnboundedInterval = 32767;

// Compiles `length` bytes of `pattern` into `record` (zero-filled but for
// first_map and the ignore-case option). Returns null on success, else an
// error text; the record must be released with RX_Free in both cases.
const char* RX_Compile(const uint8_t* pattern, int32_t length, RX_Pattern* record);
