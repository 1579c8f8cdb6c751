// Fuzz target of the regular-expression engine. Input layout:
//   byte 0  flags: bit 0 ignore case, bit 1 no translate table, bit 2 no
//           first-byte map, bit 3 search backwards, bit 4 with registers
//   byte 1  pattern length L (at most kMaxPattern is used)
//   then L pattern bytes, then the subject (at most kMaxSubject bytes).
// It compiles the pattern and searches the subject under the engine's step
// budget, then checks the search against trying RX_Match at every position of
// the window: the accelerators may skip positions, never change the answer.
// When the pattern and subject lie in the syntax we share with glibc, the
// answer must also be the parse-tree model's, and a forward search is compared
// with glibc's regexec: a disagreement is a fault unless the model sides with
// us and the pattern holds an anchor in a repeated group (glibc's own fault).
// It runs under a reduced step budget (RX_SetStepBudget).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "regex/RX_Compiler.h"
#include "regex/RX_Matcher.h"
#include "regex/RX_Pattern.h"
#include "tests/regex/RX_SharedSyntax.h"

namespace {

constexpr size_t kMaxPattern = 64;
constexpr size_t kMaxSubject = 128;
constexpr int32_t kMaxCheckedSubject = 48;  // the position-by-position check is slow
// A tighter step budget than the engine's default bounds one input's run time
// while staying far above what any linear pattern needs on these subjects.
constexpr int64_t kFuzzBudgetBase = 50000;
constexpr int64_t kFuzzBudgetPerByte = 128;

const uint8_t* FoldTable() {
    static uint8_t table[256];
    static bool ready = false;
    if (!ready) {
        for (int c = 0; c < 256; ++c)
            table[c] = static_cast<uint8_t>((c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c);
        ready = true;
    }
    return table;
}

[[noreturn]] void Fault() {
    std::abort();
}

// Checks a search's answer against the model and, searching forwards, glibc.
void CompareShared(const uint8_t* pattern, size_t patternLength, const uint8_t* subject,
                   size_t subjectLength, bool icase, bool backwards, int32_t found) {
    if (found == kRxMatchError || !rxtest::SharedText(subject, subjectLength)) return;
    const std::string pat(reinterpret_cast<const char*>(pattern), patternLength);
    const std::string text(reinterpret_cast<const char*>(subject), subjectLength);
    rxtest::SharedTree tree;
    if (!tree.Parse(pat)) return;
    if (found != tree.FirstMatch(text, icase, backwards)) Fault();
    if (backwards) return;
    const rxtest::GlibcPattern peer(pat, icase);
    if (!peer.compiled()) Fault();
    if (peer.FirstMatch(text) != found && !tree.AnchorInsideRepeat()) Fault();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t flags = data[0];
    size_t patternLength = data[1];
    if (patternLength > size - 2) patternLength = size - 2;
    if (patternLength > kMaxPattern) patternLength = kMaxPattern;
    const uint8_t* pattern = data + 2;
    const uint8_t* subject = pattern + patternLength;
    size_t subjectLength = size - 2 - patternLength;
    if (subjectLength > kMaxSubject) subjectLength = kMaxSubject;
    const int32_t n = static_cast<int32_t>(subjectLength);

    RX_SetStepBudget(kFuzzBudgetBase, kFuzzBudgetPerByte);
    RX_SetTranslateTable((flags & 0x02) ? nullptr : FoldTable());
    RX_Pattern* rx = RX_NewPattern((flags & 0x01) ? kRxIgnoreCase : 0, !(flags & 0x04));
    if (!rx) return 0;
    const char* error = RX_Compile(pattern, static_cast<int32_t>(patternLength), rx);
    if (error) {
        if (RX_Search(rx, subject, n, 0, n, nullptr) != kRxNoMatch) Fault();
        RX_Free(rx);
        return 0;
    }

    const bool backwards = (flags & 0x08) != 0;
    const int32_t start = backwards ? n : 0;
    const int32_t range = backwards ? -n : n;
    RX_Registers regs{};
    const int32_t found = RX_Search(rx, subject, n, start, range, (flags & 0x10) ? &regs : nullptr);
    if (found < kRxMatchError || found > n) Fault();
    if (found >= 0 && (flags & 0x10)) {
        if (regs.starts[0] != found || regs.ends[0] < found || regs.ends[0] > n) Fault();
        for (int32_t r = 1; r < regs.count; ++r)
            if (regs.ends[r] > n || regs.starts[r] > regs.ends[r]) Fault();
    }

    CompareShared(pattern, patternLength, subject, subjectLength, (flags & 0x01) && !(flags & 0x02),
                  backwards, found);

    if (n <= kMaxCheckedSubject) {
        int32_t expected = kRxNoMatch;
        bool unsure = found == kRxMatchError;  // the search's budget covers every attempt
        for (int32_t i = 0; i <= n; ++i) {
            const int32_t pos = backwards ? n - i : i;
            const int32_t r = RX_Match(rx, subject, n, pos, nullptr);
            if (r == kRxMatchError) {
                unsure = true;
                break;
            }
            if (r > n - pos) Fault();
            if (r >= 0) {
                expected = pos;
                break;
            }
        }
        if (!unsure && found != expected) Fault();
    }

    std::free(regs.starts);
    std::free(regs.ends);
    RX_Free(rx);
    return 0;
}
