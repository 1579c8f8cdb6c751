// First-byte map builder and prefix searches of the regular-expression engine.
// The map walk follows the program from its start down every alternative and
// optional loop to the first instruction that must consume a byte. It tracks
// the ignore-case and posix bits per saved position (an alternative is entered
// with the options of the place that saved it), and when the search translates
// text bytes every flagged byte's translation is flagged too, so a byte that
// the matcher compares exactly is still found by a translated look-up.
// Never reads past the program or the text; a walk that does not finish within
// a bound proportional to the program turns the map off rather than guess.
#include "regex/RX_FirstMap.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr int32_t kWorkStackStart = 80;
constexpr int32_t kWalkStepsPerByte = 16;
constexpr int32_t kWalkStepsBase = 1024;
// Only these two bits change which bytes an instruction accepts in this walk, so they are all that
// a saved position has to carry.
constexpr uint32_t kWalkOptionBits = kRxIgnoreCase | kRxPosix;

// Must stay trivially copyable, because the stack is grown with realloc.
struct Saved {
    int32_t pos;
    uint32_t opts;
};

// Works through the program depth first: Run follows one path at a time, Save puts the other ways
// on a stack and Next resumes them. The object owns the malloc'ed stack, which is why copying is
// deleted.
class Walk {
public:
    explicit Walk(RX_Pattern* pattern) : mPattern(pattern) {}
    ~Walk() { std::free(mStack); }
    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;

    void Run();

private:
    // Flags the byte in the form the search looks it up: under ignore-case the translation is
    // flagged instead of the byte itself. RX_Search only tests for nonzero, so the values 1 and 2
    // act alike there.
    void Mark(uint8_t b, uint8_t value) {
        if ((mOpts & kRxIgnoreCase) && mPattern->has_translate) b = mPattern->translate[b];
        mPattern->first_map[b] = value;
    }
    void SetRaw(uint8_t b) { mPattern->first_map[b] = 1; }
    // Capacity goes 80, 160, 320 and so on. When realloc fails the old block is still owned and
    // freed by the destructor, and the callers turn the map off.
    bool Save(int32_t pos) {
        if (mDepth == mCapacity) {
            int32_t cap = mCapacity ? mCapacity * 2 : kWorkStackStart;
            auto* grown = static_cast<Saved*>(std::realloc(mStack, sizeof(Saved) * cap));
            if (!grown) return false;
            mStack = grown;
            mCapacity = cap;
        }
        mStack[mDepth++] = Saved{pos, mOpts};
        return true;
    }
    // Takes the next saved position; false when the walk is over.
    bool Next(int32_t& p) {
        if (mDepth == 0) return false;
        --mDepth;
        p = mStack[mDepth].pos;
        mOpts = mStack[mDepth].opts;
        return true;
    }
    // With empty_match at 1 RX_Search ignores the map altogether, so a half-filled map cannot hide
    // a match.
    void GiveUp() { mPattern->empty_match = 1; }

    RX_Pattern* mPattern;
    Saved* mStack = nullptr;
    int32_t mDepth = 0;
    int32_t mCapacity = 0;
    uint32_t mOpts = 0;
};

void Walk::Run() {
    const uint8_t* prog = mPattern->program;
    const int32_t end = mPattern->length;
    uint8_t* map = mPattern->first_map;
    mOpts = mPattern->options & kWalkOptionBits;
    // A program of 100 bytes gets 1024 + 16 * 100 = 2624 steps. The sum is 64-bit so that a long
    // program cannot overflow it.
    int64_t budget = kWalkStepsBase + static_cast<int64_t>(kWalkStepsPerByte) * end;
    int32_t p = 0;
    for (;;) {
        if (--budget < 0) return GiveUp();
        // The end was reached without consuming a byte, so the empty string matches. Saved
        // positions can be left unvisited, since the map is no longer consulted.
        if (p >= end) {
            mPattern->empty_match = 1;
            return;
        }
        const uint8_t op = prog[p];
        switch (op) {
            case RX_exactn:
                // A marker with a byte after it stands for that byte, compared exactly: a count of
                // 2 with marker, 'a' flags 'a', not the marker. A marker that is the whole literal
                // (count 1) is an ordinary byte.
                if (prog[p + 2] == kRxLiteralMarker && prog[p + 1] >= 2)
                    Mark(prog[p + 3], 2);
                else
                    Mark(prog[p + 2], 1);
                if (!Next(p)) return;
                continue;
            case RX_endline:
                Mark(kRxNewline, 1);
                // The value 2 keeps the map in use: before the end of the text only a newline can
                // satisfy this instruction, and RX_Search attempts the end itself without a
                // look-up. A 1 set earlier is stronger and must not be overwritten.
                if (!(mOpts & kRxPosix) && mPattern->empty_match == 0) mPattern->empty_match = 2;
                if (!Next(p)) return;
                continue;
            case RX_begline:
            case RX_begbuf:
            case RX_endbuf:
            case RX_endbuf2:
            case RX_push_dummy_failure:
            case RX_start_paren:
            case RX_stop_paren:
            case RX_pop_and_fail:
            case RX_wordbeg:
            case RX_wordend:
            case RX_wordbound:
            case RX_notwordbound:
                p += 1;
                continue;
            case RX_jump:
            case RX_jump_past_alt:
            case RX_finalize_jump:
            case RX_maybe_finalize_jump:
            case RX_dummy_failure_jump:
            case RX_jump_n:
            case RX_finalize_push:
            case RX_finalize_push_n: {
                const int32_t target = RX_JumpTarget(prog, p);
                if (target < 0 || target > end) return GiveUp();
                // A forward jump is simply followed. A backward one is reached only when a loop
                // body was crossed without consuming a byte, so another pass would add nothing and
                // the walk takes the exit of the loop's head instead.
                if (target > p) {
                    p = target;
                    continue;
                }
                const uint8_t head = prog[target];
                if (head == RX_on_failure_jump || head == RX_try_next || head == RX_succeed_n) {
                    const int32_t exit = RX_JumpTarget(prog, target);
                    if (exit < 0 || exit > end) return GiveUp();
                    // The head usually saved this same exit on the way in; dropping that entry
                    // avoids walking the exit twice.
                    if (mDepth > 0 && mStack[mDepth - 1].pos == exit) --mDepth;
                    p = exit;
                } else {
                    // No loop head is found at the target, so the walk just goes on there; if this
                    // turns in a circle, the step budget ends it.
                    p = target;
                }
                continue;
            }
            case RX_on_failure_jump: {
                const int32_t target = RX_JumpTarget(prog, p);
                if (target < 0 || target > end) return GiveUp();
                // Both ways are possible: the target is saved for later and the walk goes on
                // behind the jump. A target at the program's end means that everything left is
                // optional, so the empty string matches.
                if (target < end) {
                    if (!Save(target)) return GiveUp();
                } else {
                    mPattern->empty_match = 1;
                }
                p += 3;
                continue;
            }
            case RX_succeed_n: {
                // The count is the number of passes still required. At 0 the body may be skipped,
                // so the exit is a possible start too; above 0 a match has to enter the body
                // first.
                if (RX_LoadU16(prog + p + 3) == 0) {
                    const int32_t target = RX_JumpTarget(prog, p);
                    if (target < 0 || target > end) return GiveUp();
                    if (target < end) {
                        if (!Save(target)) return GiveUp();
                    } else {
                        mPattern->empty_match = 1;
                    }
                }
                p += 5;
                continue;
            }
            case RX_try_next:
            case RX_start_nowidth:
            case RX_stop_nowidth:
            case RX_start_memory:
            case RX_stop_memory:
            case RX_set_number_at:
                p += RX_InstructionSize(prog, p);
                continue;
            case RX_duplicate:
                // A back-reference to an unset or empty group consumes nothing, and a set one can
                // begin with any byte, newline included, which the shared code below may leave
                // out.
                mPattern->empty_match = 1;
                SetRaw(kRxNewline);
                [[fallthrough]];
            case RX_anychar:
            case RX_anychar_repeat:
                for (int b = 0; b < 256; ++b)
                    if (b != kRxNewline || (mOpts & kRxPosix)) map[b] = 1;
                // Stopping early loses nothing: at 1 the map is ignored, and at 2 the newline was
                // flagged by RX_endline, so together with the bytes just set the map is full.
                if (mPattern->empty_match != 0) return;
                // The repeat may also take zero bytes, so whatever follows it can begin the match
                // as well.
                if (op == RX_anychar_repeat) {
                    p += 1;
                    continue;
                }
                if (!Next(p)) return;
                continue;
            case RX_charset:
                for (int b = 0; b < 256; ++b) {
                    if (!RX_ClassHas(prog, p, static_cast<uint8_t>(b))) continue;
                    // The matcher accepts a text byte when either the byte or its translation is
                    // in the class, so both forms are flagged.
                    SetRaw(static_cast<uint8_t>(b));
                    Mark(static_cast<uint8_t>(b), 1);
                }
                if (!Next(p)) return;
                continue;
            case RX_charset_not:
                // The matcher tests only the translated text byte against a negated class, and the
                // search looks up that same translated byte, so raw flags are enough here.
                for (int b = 0; b < 256; ++b)
                    if (!RX_ClassHas(prog, p, static_cast<uint8_t>(b)))
                        SetRaw(static_cast<uint8_t>(b));
                if (!Next(p)) return;
                continue;
            case RX_casefold_on:
                // Recorded on the pattern, not just in the walk, because RX_SearchTranslate reads
                // it to decide whether text bytes are translated. RX_Search therefore has to build
                // the map before it asks for the table.
                mPattern->options |= kRxCaseFoldInside;
                mOpts |= kRxIgnoreCase;
                p += 1;
                continue;
            case RX_casefold_off:
                mOpts &= ~kRxIgnoreCase;
                p += 1;
                continue;
            case RX_posix_on:
                mOpts |= kRxPosix;
                p += 1;
                continue;
            case RX_posix_off:
                mOpts &= ~kRxPosix;
                p += 1;
                continue;
            case RX_wordchar:
            case RX_notwordchar: {
                const bool want = op == RX_wordchar;
                for (int b = 0; b < 256; ++b) {
                    const uint8_t cls = RX_WordClass(static_cast<uint8_t>(b));
                    const bool word = b < 0x80 ? cls == 1 : cls == 2;
                    // Flagged raw because the matcher tests word characters on the untranslated
                    // text byte.
                    if (word == want) SetRaw(static_cast<uint8_t>(b));
                }
                if (!Next(p)) return;
                continue;
            }
            case RX_unused:
                if (!Next(p)) return;
                continue;
            default:
                return GiveUp();
        }
    }
}

}  // namespace

const uint8_t* RX_SearchTranslate(const RX_Pattern* pattern) {
    if (!pattern->has_translate) return nullptr;
    if (!(pattern->options & (kRxIgnoreCase | kRxCaseFoldInside))) return nullptr;
    return pattern->translate;
}

void RX_BuildFirstMap(RX_Pattern* pattern) {
    if (!pattern->first_map) return;
    std::memset(pattern->first_map, 0, kRxFirstMapSize);
    // Set before the walk and left set even if it gives up, so later searches do not repeat it.
    pattern->first_map_ready = 1;
    pattern->empty_match = 0;
    if (pattern->program) {
        Walk walk(pattern);
        walk.Run();
    } else {
        pattern->empty_match = 1;
    }
    // The search looks bytes up translated while the walk may have flagged a
    // byte the matcher compares exactly: flag every translation as well.
    if (const uint8_t* table = RX_SearchTranslate(pattern)) {
        uint8_t* map = pattern->first_map;
        // The map is updated in place, so a byte flagged here may have its own translation flagged
        // later in the loop. That can only add positions to try.
        for (int b = 0; b < 256; ++b)
            if (map[b] && !map[table[b]]) map[table[b]] = 1;
    }
}

void RX_BuildSkipTable(const uint8_t* prefix, int32_t m, int32_t* skip, const uint8_t* translate) {
    // A byte that is not in the prefix lets the whole prefix move past it.
    for (int b = 0; b < 256; ++b) skip[b] = m;
    // The last byte is left out so that no shift is 0, and a later occurrence overwrites an
    // earlier one with a smaller shift. For "abab" the table holds 1 for 'a', 2 for 'b' and 4 for
    // the rest.
    for (int32_t i = 0; i + 1 < m; ++i) {
        const uint8_t c = translate ? translate[prefix[i]] : prefix[i];
        skip[c] = m - 1 - i;
    }
}

// The skip table must have been built from the same prefix with the same `translate`, or shifts
// could jump over an occurrence. With "abc" in "ababc", k starts at 2 on 'a', moves by 2 to 4,
// matches backwards and returns 4 - 3 + 1 = 2.
int32_t RX_SkipSearch(const uint8_t* prefix, int32_t m, const uint8_t* text, int32_t n,
                      const int32_t* skip, const uint8_t* translate) {
    if (m <= 0) return n >= 0 ? 0 : -1;
    // The position is 64-bit because adding a shift near the end of a huge text could pass the
    // 32-bit range. A prefix longer than the text fails the first loop test and gives -1.
    int64_t k = m - 1;
    if (translate) {
        while (k < n) {
            int32_t i = m - 1;
            int64_t j = k;
            while (i >= 0 && translate[prefix[i]] == translate[text[j]]) {
                --i;
                --j;
            }
            if (i < 0) return static_cast<int32_t>(k - m + 1);
            // The shift depends on the text byte under the prefix's last position, not on the byte
            // that mismatched.
            k += skip[translate[text[k]]];
        }
        return -1;
    }
    const uint8_t last = prefix[m - 1];
    while (k < n) {
        const uint8_t c = text[k];
        if (c == last) {
            // The last byte has already matched, so comparison starts one before it; for a
            // one-byte prefix i is -1 and the match is complete.
            int32_t i = m - 2;
            int64_t j = k - 1;
            while (i >= 0 && prefix[i] == text[j]) {
                --i;
                --j;
            }
            if (i < 0) return static_cast<int32_t>(k - m + 1);
        }
        k += skip[c];
    }
    return -1;
}

int32_t RX_SlowSearch(const uint8_t* prefix, int32_t m, const uint8_t* text, int32_t n,
                      const uint8_t* translate) {
    if (m <= 0) return n >= 0 ? 0 : -1;
    auto tr = [translate](uint8_t c) { return translate ? translate[c] : c; };
    // A marker counts as one only with a byte behind it; as the final prefix byte it is compared
    // like any other.
    const bool firstMarked = prefix[0] == kRxLiteralMarker && m >= 2;
    const uint8_t first = firstMarked ? prefix[1] : tr(prefix[0]);
    for (int32_t at = 0; at < n; ++at) {
        const uint8_t c = text[at];
        if (firstMarked ? c != first : tr(c) != first) continue;
        // Prefix and text need separate indexes because a marked pair takes two prefix bytes but
        // one text byte: marker, 'a', 'b' has m = 3 and covers two bytes of text. That is also why
        // m cannot serve as a skip distance here.
        int32_t i = 0;
        int32_t j = at;
        bool same = true;
        while (i < m) {
            if (j >= n) {
                same = false;
                break;
            }
            if (prefix[i] == kRxLiteralMarker && i + 1 < m) {
                if (prefix[i + 1] != text[j]) {
                    same = false;
                    break;
                }
                i += 2;
            } else {
                if (tr(prefix[i]) != tr(text[j])) {
                    same = false;
                    break;
                }
                i += 1;
            }
            ++j;
        }
        if (same) return at;
    }
    return -1;
}
