// The regular-expression matcher and search: RX_Match runs a compiled program
// once at one text position by backtracking; RX_Search looks for the first
// position of a window at which it matches, using the first-byte map, the
// literal prefix and the anchored-scan and class skips to avoid attempts.
//
// Relies on RX_Pattern (program, tables) and RX_FirstMap. The backtrack stack
// holds offsets only, never pointers, and is counted in 32-bit words. Program
// writes made during a match (loop counts, look-ahead slots) and the start of
// each loop's pass in progress are recorded on an undo trail kept apart from
// the stack and undone on backtracking; program writes also when the match
// ends. Every read is bounded by the text size.
//
// Results: a position or length >= 0; -1 no match; -2 the match could not be
// completed (a look-ahead met a stack deeper than kRxMaxLookaheadDepth words,
// the search ran out of its step budget, or memory ran out). Callers must
// treat -2 as an error, not as "no match".
#pragma once

#include <cstdint>

#include "regex/RX_Pattern.h"

// Optional record that receives the groups of a match. The arrays are the
// caller's to free (std::free).
struct RX_Registers {
    int32_t capacity;
    int32_t count;
    int32_t* starts;
    int32_t* ends;
};

constexpr int32_t kRxMinRegisters = 10;
constexpr int32_t kRxStackEntriesStart = 80;
// The step budget: one search (all its attempts together), or one RX_Match,
// on a text of n bytes may take base + perByte * n + perPair * n * n steps
// before it gives up with -2. A step is one instruction, one byte of a '.'
// loop, one backtrack or one saved register. The n * n share lets work that
// grows with the square of the text (.*x.*y over a long line, an attempt at
// each of n positions that each scan the rest) finish on texts of a few
// hundred KB; exponential backtracking such as (a*)*b exceeds any such bound
// within a few dozen bytes, and stops there. The price: such a pattern on a
// long text runs up to the same bound before it stops. A bound on steps, never
// on time, so a result never depends on the machine.
constexpr int64_t kRxStepBudgetBase = 2000000;
constexpr int64_t kRxStepBudgetPerByte = 128;
constexpr int64_t kRxStepBudgetPerPair = 2;

// Replaces the step budget of every later search (process-wide, no lock);
// RX_SetStepBudget(0, 0, 0) restores the constants above. For tests and
// fuzzing, which need a tighter bound on a single search.
void RX_SetStepBudget(int64_t base, int64_t perByte, int64_t perPair = 0);

constexpr int32_t kRxNoMatch = -1;
constexpr int32_t kRxMatchError = -2;

int32_t RX_Match(RX_Pattern* pattern, const uint8_t* text, int32_t size, int32_t position,
                 RX_Registers* registers);

int32_t RX_Search(RX_Pattern* pattern, const uint8_t* text, int32_t size, int32_t start,
                  int32_t range, RX_Registers* registers);
