// Backtracking interpreter and search of the regular-expression engine.
//
// A backtrack entry is, from the bottom up: start, end and flags of groups 1
// to `last`, then `last`, the program position to resume at (kNone for a
// placeholder), the text position, and a fifth word holding the non-greedy
// mark and the ignore-case and posix bits in force when it was pushed, so a
// resumed alternative runs under the options of the place that saved it.
//
// Loops. Every pass of a loop begins at its head, and the matcher keeps the
// text position at which the pass in progress began (on the undo trail, so
// backtracking restores it). At the loop's end a pass that consumed nothing is
// cut: it fails when the loop's exit at that position is still on the stack or
// was already tried, and leaves the loop when it is not (the required first
// pass of a + loop, a required pass of a counted loop), so a body that may
// match empty neither stops a loop that must run nor turns forever. A lazy
// loop's head keeps no exit entry, since its exit was tried before the pass.
//
// Never reads outside the text or the program; never lets a search run longer
// than its step budget.
#include "regex/RX_Matcher.h"

#include <cstdlib>
#include <cstring>

#include "regex/RX_FirstMap.h"

namespace {

constexpr int32_t kNone = -1;
constexpr int32_t kFixedWords = 4;  // last, program position, text position, options word
constexpr int32_t kWordsPerGroup = 3;
constexpr uint32_t kNonGreedyMark = 0x1;
constexpr int kOptionShift = 8;
constexpr uint32_t kEntryOptionBits = kRxIgnoreCase | kRxPosix;
constexpr uint32_t kGroupOpen = 0x1;

int64_t gBudgetBase = kRxStepBudgetBase;
int64_t gBudgetPerByte = kRxStepBudgetPerByte;
int64_t gBudgetPerPair = kRxStepBudgetPerPair;

// The steps one search (or one RX_Match) may take on a text of `size` bytes.
int64_t StepBudget(int32_t size) {
    const int64_t n = size;
    return gBudgetBase + gBudgetPerByte * n + gBudgetPerPair * n * n;
}

template <typename T>
bool Grow(T*& array, int32_t& capacity, int64_t need) {
    if (need <= capacity) return true;
    int64_t cap = capacity ? capacity : 64;
    while (cap < need) cap *= 2;
    if (cap > INT32_MAX / static_cast<int64_t>(sizeof(T))) return false;
    auto* grown = static_cast<T*>(std::realloc(array, sizeof(T) * static_cast<size_t>(cap)));
    if (!grown) return false;
    array = grown;
    capacity = static_cast<int32_t>(cap);
    return true;
}

class Machine {
public:
    // One machine serves every attempt of a search, which share its budget.
    // REQUIRES: a compiled pattern, 0 <= size, text holds size bytes.
    Machine(RX_Pattern* rx, const uint8_t* text, int32_t size)
        : mRx(rx),
          mProg(rx->program),
          mEnd(rx->length),
          mText(text),
          mSize(size),
          mTable(rx->has_translate ? rx->translate : nullptr),
          mSteps(StepBudget(size)) {}

    // REQUIRES: 0 <= position <= size.
    int32_t Run(int32_t position, RX_Registers* regs);

private:
    enum Outcome { kGo, kFail, kError };

    uint8_t Tr(uint8_t c) const { return ((mOpts & kRxIgnoreCase) && mTable) ? mTable[c] : c; }
    bool WordAt(int32_t d) const { return d < mSize && RX_WordClass(mText[d]) != 0; }
    bool WordBefore(int32_t d) const {
        return d > 0 && (mText[d - 1] >= 0x80 || RX_WordClass(mText[d - 1]) == 1);
    }
    int32_t TopText() const { return mRx->stack[mTop - 2]; }
    int32_t TopProgram() const { return mRx->stack[mTop - 3]; }
    int32_t EntryWords(int32_t top) const {
        return kFixedWords + kWordsPerGroup * mRx->stack[top - kFixedWords];
    }

    bool Push(int32_t q, int32_t e, bool nonGreedy);
    bool GrowStack(int32_t need);  // room for an entry of `need` words
    void Drop() {
        mTop -= EntryWords(mTop);
        --mEntries;
    }
    bool Record(int32_t at, int32_t old) {
        if (!Grow(mRx->trail, mRx->trail_capacity, 2 * static_cast<int64_t>(mTrail) + 2)) {
            mOom = true;
            return false;
        }
        mRx->trail[2 * mTrail] = at;
        mRx->trail[2 * mTrail + 1] = old;
        ++mTrail;
        return true;
    }
    void Write16(int32_t at, uint16_t v) {
        if (Record(at, RX_LoadU16(mProg + at))) RX_StoreU16(mProg + at, v);
    }
    void UndoTo(int32_t mark) {
        while (mTrail > mark) {
            --mTrail;
            const int32_t at = mRx->trail[2 * mTrail];
            const int32_t old = mRx->trail[2 * mTrail + 1];
            if (at >= 0)
                RX_StoreU16(mProg + at, static_cast<uint16_t>(old));
            else
                mRx->loop_pass[-1 - at] = old;
        }
    }
    Outcome Backtrack(int32_t& pc, int32_t& d);
    void DecideLoopEnd(int32_t p);
    void AcceptSet(int32_t at, bool (&set)[256]) const;

    bool FindLoops();
    uint8_t LoopAt(int32_t at) const { return mRx->loop_kind[at]; }
    // A pass of the loop headed at `head` begins at d; `noExit`: no entry for
    // the loop's exit at d exists and the exit was not tried there.
    void BeginPass(int32_t head, int32_t d, bool noExit) {
        const int32_t value = noExit ? ~d : d;
        if (mRx->loop_pass[head] != value && Record(-1 - head, mRx->loop_pass[head]))
            mRx->loop_pass[head] = value;
    }
    bool EmptyPass(int32_t head, int32_t d) const {
        const int32_t v = mRx->loop_pass[head];
        return (v < 0 ? ~v : v) == d;
    }
    bool PassHadNoExit(int32_t head) const { return mRx->loop_pass[head] < 0; }

    RX_Pattern* mRx;
    uint8_t* mProg;
    int32_t mEnd;
    const uint8_t* mText;
    int32_t mSize;
    const uint8_t* mTable;
    int32_t mTop = 0;
    int32_t mEntries = 0;
    int32_t mTrail = 0;
    int32_t mHighest = 0;
    uint32_t mOpts = 0;
    int64_t mSteps;
    bool mOom = false;
};

bool Machine::GrowStack(int32_t need) {
    int64_t cap = mRx->stack_capacity;
    while (cap - mTop <= need - 1) cap *= 2;
    if (cap > INT32_MAX / 4) return false;
    auto* grown = static_cast<int32_t*>(std::realloc(mRx->stack, 4 * static_cast<size_t>(cap)));
    if (!grown) return false;
    mRx->stack = grown;
    mRx->stack_capacity = static_cast<int32_t>(cap);
    // Every entry takes at least kFixedWords words, so this many marks always suffice.
    return ::Grow(mRx->marks, mRx->marks_capacity, cap / kFixedWords + 1);
}

inline bool Machine::Push(int32_t q, int32_t e, bool nonGreedy) {
    const int32_t last = mHighest;
    const int32_t need = kFixedWords + kWordsPerGroup * last;
    if (mRx->stack_capacity - mTop <= need - 1 && !GrowStack(need)) return false;
    int32_t* s = mRx->stack + mTop;
    for (int32_t r = 1; r <= last; ++r) {
        *s++ = mRx->group_start[r];
        *s++ = mRx->group_end[r];
        *s++ = static_cast<int32_t>(mRx->group_flags[r]);
    }
    *s++ = last;
    *s++ = q;
    *s++ = e;
    *s++ = static_cast<int32_t>((nonGreedy ? kNonGreedyMark : 0) |
                                ((mOpts & kEntryOptionBits) << kOptionShift));
    mTop += need;
    mRx->marks[mEntries++] = mTrail;
    mSteps -= last;
    return true;
}

Machine::Outcome Machine::Backtrack(int32_t& pc, int32_t& d) {
    for (;;) {
        if (--mSteps < 0) return kError;
        if (mEntries == 0) return kFail;
        const int32_t* top = mRx->stack + mTop;
        const uint32_t word5 = static_cast<uint32_t>(top[-1]);
        const int32_t e = top[-2];
        const int32_t q = top[-3];
        const int32_t last = top[-4];
        const int32_t base = mTop - kFixedWords - kWordsPerGroup * last;
        UndoTo(mRx->marks[mEntries - 1]);
        --mEntries;
        mTop = base;
        if (q == kNone) continue;
        const int32_t* s = mRx->stack + base;
        for (int32_t r = 1; r <= last; ++r) {
            mRx->group_start[r] = *s++;
            mRx->group_end[r] = *s++;
            mRx->group_flags[r] = static_cast<uint32_t>(*s++);
        }
        for (int32_t r = last + 1; r <= mHighest; ++r) {
            mRx->group_start[r] = kNone;
            mRx->group_end[r] = kNone;
            mRx->group_flags[r] = 0;
        }
        mHighest = last;
        d = e;
        pc = q;
        mOpts = (mOpts & ~kEntryOptionBits) | ((word5 >> kOptionShift) & kEntryOptionBits);
        if (word5 & kNonGreedyMark) {
            // A lazy loop's head (its on_failure_jump, or its succeed_n with the
            // minimum met), resumed for one more pass: its exit here was tried
            // already, so the head pushes none.
            BeginPass(pc, d, false);
            pc += mProg[pc] == RX_succeed_n ? 5 : 3;
        }
        return kGo;
    }
}

// The bytes that the instruction at `at` may accept as its first byte, under
// either case mode when the pattern may fold case.
void Machine::AcceptSet(int32_t at, bool (&set)[256]) const {
    const bool fold = mRx->may_fold && mTable;
    std::memset(set, 0, sizeof(set));
    const uint8_t op = mProg[at];
    if (op == RX_exactn) {
        const bool marked = mProg[at + 2] == kRxLiteralMarker && mProg[at + 1] >= 2;
        const uint8_t c = marked ? mProg[at + 3] : mProg[at + 2];
        set[c] = true;
        if (fold && !marked)
            for (int x = 0; x < 256; ++x)
                if (mTable[x] == mTable[c]) set[x] = true;
    } else if (op == RX_endline) {
        set[kRxNewline] = true;
    } else if (op == RX_charset || op == RX_charset_not) {
        const bool want = op == RX_charset;
        for (int x = 0; x < 256; ++x) {
            const uint8_t b = static_cast<uint8_t>(x);
            if (RX_ClassHas(mProg, at, b) == want) set[x] = true;
            if (fold && RX_ClassHas(mProg, at, mTable[b]) == want) set[x] = true;
        }
    }
}

bool ConsumesOneByte(uint8_t op) {
    return op == RX_exactn || op == RX_charset || op == RX_charset_not || op == RX_anychar ||
           op == RX_wordchar || op == RX_notwordchar;
}

// A greedy loop end decides once whether its loop keeps backtrack entries: it
// need not when the loop body is one byte-consuming instruction and no byte it
// accepts can begin what follows the loop, or nothing follows it.
void Machine::DecideLoopEnd(int32_t p) {
    uint8_t decided = RX_jump;
    int32_t q = p + 3;
    while (q < mEnd) {
        const uint8_t op = mProg[q];
        if ((op == RX_start_memory || op == RX_stop_memory) && q + 3 <= mEnd)
            q += 3;
        else if (op == RX_stop_paren)
            q += 1;
        else
            break;
    }
    const int32_t body = RX_JumpTarget(mProg, p) + 3;
    if (q >= mEnd) {
        // At the program's end no pass is ever given back, but finalize_jump
        // drops the top entry as the loop's own: only a body that pushes none
        // may use it.
        if (body >= 0 && body < p && ConsumesOneByte(mProg[body])) {
            int32_t after = body + RX_InstructionSize(mProg, body);
            if (after < p && mProg[after] == RX_stop_paren) ++after;
            if (after == p) decided = RX_finalize_jump;
        }
    } else if ((mProg[q] == RX_exactn || mProg[q] == RX_endline) && body >= 0 && body < p) {
        const uint8_t op = mProg[body];
        if (op == RX_exactn || op == RX_charset || op == RX_charset_not) {
            int32_t after = body + RX_InstructionSize(mProg, body);
            if (after < p && mProg[after] == RX_stop_paren) ++after;
            if (after == p) {
                bool follow[256];
                bool first[256];
                AcceptSet(q, follow);
                AcceptSet(body, first);
                bool disjoint = true;
                for (int x = 0; x < 256 && disjoint; ++x)
                    if (follow[x] && first[x]) disjoint = false;
                if (disjoint) decided = RX_finalize_jump;
            }
        }
    }
    mProg[p] = decided;
    // A loop kept short by finalize_jump never makes an empty pass.
    if (decided == RX_finalize_jump) mRx->loop_kind[RX_JumpTarget(mProg, p)] = kRxNoLoop;
}

// Marks the head of every loop by the backward jump that ends it. Runs once per
// compiled program; the rewrites a match makes keep every instruction's size
// and target. A loop ended by finalize_jump needs no pass starts.
bool Machine::FindLoops() {
    const size_t n = static_cast<size_t>(mEnd);
    auto* block = static_cast<int32_t*>(std::malloc(n * (sizeof(int32_t) + 1)));
    if (!block) return false;
    mRx->loop_pass = block;
    mRx->loop_kind = reinterpret_cast<uint8_t*>(block + n);
    std::memset(mRx->loop_kind, kRxNoLoop, n);
    for (int32_t p = 0; p < mEnd; p += RX_InstructionSize(mProg, p)) {
        uint8_t kind;
        switch (mProg[p]) {
            case RX_jump:
            case RX_jump_past_alt:
            case RX_maybe_finalize_jump:
                kind = kRxGreedyLoop;
                break;
            case RX_finalize_push:
                kind = kRxLazyLoop;
                break;
            case RX_jump_n:
                kind = kRxCountedLoop;
                break;
            case RX_finalize_push_n:
                kind = kRxLazyCountedLoop;
                break;
            default:
                continue;
        }
        const int32_t head = RX_JumpTarget(mProg, p);
        if (head >= 0 && head < p) {
            mRx->loop_kind[head] = kind;
            mRx->loop_pass[head] = kNone;
        }
    }
    return true;
}

int32_t Machine::Run(int32_t position, RX_Registers* regs) {
    RX_Pattern* rx = mRx;
    const int32_t gc = rx->group_count;
    if (regs) {
        const int32_t need = gc > kRxMinRegisters ? gc : kRxMinRegisters;
        regs->count = gc;
        if (regs->capacity == 0 || regs->capacity < need) {
            auto* s =
                static_cast<int32_t*>(std::realloc(regs->capacity ? regs->starts : nullptr,
                                                   sizeof(int32_t) * static_cast<size_t>(need)));
            if (!s) return kRxMatchError;
            regs->starts = s;
            auto* e =
                static_cast<int32_t*>(std::realloc(regs->capacity ? regs->ends : nullptr,
                                                   sizeof(int32_t) * static_cast<size_t>(need)));
            if (!e) return kRxMatchError;
            regs->ends = e;
            regs->capacity = need;
        }
        for (int32_t r = 0; r < need; ++r) regs->starts[r] = regs->ends[r] = kNone;
    }
    if (!rx->loop_pass && mEnd > 0 && !FindLoops()) return kRxMatchError;
    if (rx->stack_capacity == 0) {
        const int64_t words =
            (static_cast<int64_t>(kWordsPerGroup) * gc + 3) * kRxStackEntriesStart;
        rx->stack = static_cast<int32_t*>(std::malloc(4 * static_cast<size_t>(words)));
        if (!rx->stack) return kRxMatchError;
        rx->stack_capacity = static_cast<int32_t>(words);
        if (!::Grow(rx->marks, rx->marks_capacity, words / kFixedWords + 1)) return kRxMatchError;
    }
    // Six position arrays set to -1 and the flag words cleared, in one block.
    std::memset(rx->group_start, 0xFF, sizeof(int32_t) * 6 * static_cast<size_t>(gc));
    std::memset(rx->group_flags, 0, sizeof(uint32_t) * static_cast<size_t>(gc));
    mOpts = rx->options;
    int32_t pc = 0;
    int32_t d = position;
    mTop = 0;
    mEntries = 0;
    mHighest = 0;
    mOom = false;
    int32_t result = kRxNoMatch;
    uint8_t* prog = mProg;
    const uint8_t* text = mText;
    const int32_t size = mSize;

    for (;;) {
        bool fail = false;
        if (mOom || --mSteps < 0) {
            result = kRxMatchError;
            break;
        }
        if (pc >= mEnd) {
            if (regs) {
                regs->starts[0] = position;
                regs->ends[0] = d;
                for (int32_t r = 1; r < gc; ++r) {
                    if (rx->group_end[r] < 0) continue;
                    regs->starts[r] = rx->group_start[r];
                    regs->ends[r] = rx->group_end[r];
                }
            }
            result = d - position;
            break;
        }
        const int32_t p = pc;
        switch (prog[p]) {
            case RX_unused:
            case RX_start_paren:
            case RX_stop_paren:
                pc = p + 1;
                break;
            case RX_exactn: {
                int32_t q = p + 2;
                const int32_t qend = q + prog[p + 1];
                while (q < qend) {
                    if (d >= size) {
                        fail = true;
                        break;
                    }
                    if (prog[q] == kRxLiteralMarker && q + 1 < qend) {
                        if (prog[q + 1] != text[d]) {
                            fail = true;
                            break;
                        }
                        q += 2;
                    } else {
                        if (Tr(prog[q]) != Tr(text[d])) {
                            fail = true;
                            break;
                        }
                        q += 1;
                    }
                    ++d;
                }
                pc = qend;
                break;
            }
            case RX_begline:
                fail = !(size == 0 || d == 0 || (text[d - 1] == kRxNewline && d != size));
                pc = p + 1;
                break;
            case RX_endline:
                if (d == size)
                    fail = !(size == 0 || text[size - 1] != kRxNewline);
                else
                    fail = text[d] != kRxNewline;
                pc = p + 1;
                break;
            case RX_begbuf:
                fail = d != 0;
                pc = p + 1;
                break;
            case RX_endbuf:
                fail = d != size;
                pc = p + 1;
                break;
            case RX_endbuf2:
                if (d == size)
                    fail = !(size == 0 || text[size - 1] != kRxNewline);
                else
                    fail = !(d == size - 1 && text[d] == kRxNewline);
                pc = p + 1;
                break;
            case RX_jump:
            case RX_jump_past_alt: {
                const int32_t t = RX_JumpTarget(prog, p);
                pc = t;
                if (t < p && EmptyPass(t, d)) {
                    // An empty pass: back to the loop's exit entry at this
                    // position, or, for a pass that has none, out of the loop.
                    if (PassHadNoExit(t))
                        pc = p + 3;
                    else
                        fail = true;
                }
                break;
            }
            case RX_on_failure_jump: {
                if (!Push(RX_JumpTarget(prog, p), d, false)) [[unlikely]] {
                    mOom = true;
                    break;
                }
                if (LoopAt(p) != kRxNoLoop) [[unlikely]]
                    BeginPass(p, d, false);
                pc = p + 3;
                break;
            }
            case RX_finalize_jump: {
                const int32_t t = RX_JumpTarget(prog, p);
                if (mEntries > 0 && TopText() == d) {
                    const int32_t q = TopProgram();
                    Drop();
                    if (q == kNone) {
                        fail = true;
                        break;
                    }
                    pc = q;
                    break;
                }
                if (mEntries > 0) Drop();
                pc = t;
                break;
            }
            case RX_maybe_finalize_jump:
                DecideLoopEnd(p);
                break;
            case RX_dummy_failure_jump: {
                if (!Push(kNone, kNone, false)) {
                    mOom = true;
                    break;
                }
                // The required first pass of a + loop, past the loop's head.
                pc = RX_JumpTarget(prog, p);
                const int32_t head = pc - 3;
                if (head >= 0 && LoopAt(head) != kRxNoLoop) BeginPass(head, d, true);
                break;
            }
            case RX_push_dummy_failure: {
                int32_t q = p + 1;
                while (q < mEnd) {
                    const uint8_t op = prog[q];
                    if ((op == RX_start_memory || op == RX_stop_memory) && q + 3 <= mEnd)
                        q += 3;
                    else if (op == RX_stop_paren)
                        q += 1;
                    else
                        break;
                }
                if (q < mEnd && prog[q] == RX_jump) {
                    prog[p] = RX_unused;
                } else if (!Push(kNone, kNone, false)) {
                    mOom = true;
                    break;
                }
                pc = p + 1;
                break;
            }
            case RX_succeed_n: {
                const uint16_t count = RX_LoadU16(prog + p + 3);
                pc = p + 5;
                if (count > 0) {
                    Write16(p + 3, static_cast<uint16_t>(count - 1));
                    if (!Push(kNone, kNone, false)) mOom = true;
                    BeginPass(p, d, true);
                } else if (LoopAt(p) == kRxLazyCountedLoop) {
                    // Its minimum met, a lazy loop tries its exit first.
                    if (!Push(p, d, true)) mOom = true;
                    pc = RX_JumpTarget(prog, p);
                } else {
                    if (!Push(RX_JumpTarget(prog, p), d, false)) mOom = true;
                    BeginPass(p, d, false);
                }
                break;
            }
            case RX_jump_n: {
                const uint16_t count = RX_LoadU16(prog + p + 3);
                const int32_t t = RX_JumpTarget(prog, p);
                pc = p + 5;
                if (RX_LoadU16(prog + t + 3) == 0 && EmptyPass(t, d)) {
                    // A pass that consumed nothing ends the loop once its
                    // minimum is met.
                    if (!PassHadNoExit(t)) fail = true;
                } else if (count != 0) {
                    Write16(p + 3, static_cast<uint16_t>(count - 1));
                    pc = t;
                }
                break;
            }
            case RX_try_next: {
                const int32_t t = RX_JumpTarget(prog, p);
                if (t < mEnd && !Push(p + 3, d, true)) {
                    mOom = true;
                    break;
                }
                pc = t;
                break;
            }
            case RX_finalize_push: {
                const int32_t t = RX_JumpTarget(prog, p);
                pc = p + 3;
                if (EmptyPass(t, d)) {
                    // Another pass from here would be empty too; the exit was
                    // tried already unless this was the first pass of a +?.
                    if (!PassHadNoExit(t)) fail = true;
                } else if (!Push(t, d, true)) {
                    mOom = true;
                }
                break;
            }
            case RX_finalize_push_n: {
                const uint16_t count = RX_LoadU16(prog + p + 3);
                pc = p + 5;
                if (count == 0) break;
                Write16(p + 3, static_cast<uint16_t>(count - 1));
                const int32_t t = RX_JumpTarget(prog, p);
                if (RX_LoadU16(prog + t + 3) > 0) {
                    pc = t;  // a required pass follows
                } else if (EmptyPass(t, d)) {
                    if (!PassHadNoExit(t)) fail = true;
                } else if (!Push(t, d, true)) {
                    mOom = true;
                }
                break;
            }
            case RX_set_number_at:
                Write16(RX_JumpTarget(prog, p), RX_LoadU16(prog + p + 3));
                pc = p + 5;
                break;
            case RX_anychar:
                if (d >= size || (Tr(text[d]) == kRxNewline && !(mOpts & kRxPosix))) {
                    fail = true;
                    break;
                }
                ++d;
                pc = p + 1;
                break;
            case RX_anychar_repeat:
                for (;;) {
                    if (!Push(p + 1, d, false)) {
                        mOom = true;
                        break;
                    }
                    if (d >= size || (Tr(text[d]) == kRxNewline && !(mOpts & kRxPosix))) break;
                    ++d;
                    --mSteps;
                }
                fail = !mOom;
                break;
            case RX_charset:
            case RX_charset_not: {
                if (d >= size) {
                    fail = true;
                    break;
                }
                const uint8_t c = text[d];
                const uint8_t t = Tr(c);
                bool ok;
                if (prog[p] == RX_charset)
                    ok = RX_ClassHas(prog, p, t) || (t != c && RX_ClassHas(prog, p, c));
                else
                    ok = !RX_ClassHas(prog, p, t);
                if (!ok) {
                    fail = true;
                    break;
                }
                ++d;
                pc = p + RX_ClassSize(prog, p);
                break;
            }
            case RX_start_memory: {
                const int32_t g = prog[p + 1];
                rx->prev_group_start[g] = rx->group_start[g];
                rx->group_start[g] = d;
                rx->group_flags[g] |= kGroupOpen;
                if (g > mHighest) mHighest = g;
                pc = p + 3;
                break;
            }
            case RX_stop_memory: {
                const int32_t g = prog[p + 1];
                rx->prev_group_end[g] = rx->group_end[g];
                rx->group_end[g] = d;
                rx->group_flags[g] &= ~kGroupOpen;
                pc = p + 3;
                break;
            }
            case RX_casefold_on:
                mOpts |= kRxIgnoreCase;
                pc = p + 1;
                break;
            case RX_casefold_off:
                mOpts &= ~kRxIgnoreCase;
                pc = p + 1;
                break;
            case RX_posix_on:
                mOpts |= kRxPosix;
                pc = p + 1;
                break;
            case RX_posix_off:
                mOpts &= ~kRxPosix;
                pc = p + 1;
                break;
            case RX_start_nowidth:
                if (!Push(kNone, d, false)) {
                    mOom = true;
                    break;
                }
                if (mTop > kRxMaxLookaheadDepth) {
                    result = kRxMatchError;
                    mOom = true;
                    break;
                }
                Write16(RX_JumpTarget(prog, p), static_cast<uint16_t>(mTop));
                pc = p + 3;
                break;
            case RX_stop_nowidth:
            case RX_pop_and_fail: {
                const bool pop = prog[p] == RX_pop_and_fail;
                const int32_t depth = RX_LoadU16(prog + p + (pop ? 2 : 1));
                while (mEntries > 0 && mTop > depth) Drop();
                if (mTop != depth || mEntries == 0) {
                    fail = true;
                    break;
                }
                const int32_t e = TopText();
                Drop();
                if (pop) {
                    fail = true;
                    break;
                }
                d = e;
                pc = p + 3;
                break;
            }
            case RX_duplicate: {
                const int32_t g = prog[p + 1];
                pc = p + 2;
                if (g >= gc || (rx->group_flags[g] & kGroupOpen) || rx->group_start[g] < 0 ||
                    rx->group_end[g] < rx->group_start[g])
                    break;
                const int32_t from = rx->group_start[g];
                const int32_t len = rx->group_end[g] - from;
                if (len > size - d) {
                    fail = true;
                    break;
                }
                for (int32_t i = 0; i < len; ++i) {
                    if (Tr(text[from + i]) != Tr(text[d + i])) {
                        fail = true;
                        break;
                    }
                }
                if (!fail) d += len;
                break;
            }
            case RX_wordchar:
            case RX_notwordchar:
                if (d >= size || RX_IsWordChar(text[d]) != (prog[p] == RX_wordchar)) {
                    fail = true;
                    break;
                }
                ++d;
                pc = p + 1;
                break;
            case RX_wordbeg:
                fail = !(WordAt(d) && (d == 0 || !WordBefore(d)));
                pc = p + 1;
                break;
            case RX_wordend:
                fail = !(d > 0 && WordBefore(d) && (d == size || !WordAt(d)));
                pc = p + 1;
                break;
            case RX_wordbound:
            case RX_notwordbound: {
                bool bound;
                if (d == 0)
                    bound = WordAt(d);
                else if (d == size)
                    bound = WordBefore(d);
                else
                    bound = WordAt(d) != WordBefore(d);
                fail = bound != (prog[p] == RX_wordbound);
                pc = p + 1;
                break;
            }
            default:
                result = kRxMatchError;
                mOom = true;
                break;
        }
        if (mOom) {
            result = kRxMatchError;
            break;
        }
        if (fail) {
            const Outcome o = Backtrack(pc, d);
            if (o == kFail) {
                result = kRxNoMatch;
                break;
            }
            if (o == kError) {
                result = kRxMatchError;
                break;
            }
        }
    }
    UndoTo(0);
    return result;
}

}  // namespace

void RX_SetStepBudget(int64_t base, int64_t perByte, int64_t perPair) {
    const bool reset = base <= 0 && perByte <= 0 && perPair <= 0;
    gBudgetBase = reset ? kRxStepBudgetBase : (base > 0 ? base : 0);
    gBudgetPerByte = reset ? kRxStepBudgetPerByte : (perByte > 0 ? perByte : 0);
    gBudgetPerPair = reset ? kRxStepBudgetPerPair : (perPair > 0 ? perPair : 0);
}

int32_t RX_Match(RX_Pattern* pattern, const uint8_t* text, int32_t size, int32_t position,
                 RX_Registers* registers) {
    if (!pattern || !pattern->group_start || !pattern->program) return kRxNoMatch;
    if (size < 0 || (size > 0 && !text) || position < 0 || position > size) return kRxNoMatch;
    Machine machine(pattern, text, size);
    return machine.Run(position, registers);
}

int32_t RX_Search(RX_Pattern* pattern, const uint8_t* text, int32_t size, int32_t start,
                  int32_t range, RX_Registers* registers) {
    if (!pattern || !pattern->group_start || !pattern->program) return kRxNoMatch;
    if (size < 0 || (size > 0 && !text)) return kRxNoMatch;
    if (start < 0 || start > size) return kRxNoMatch;
    // The window never leaves the text, whatever the range.
    int64_t stop = static_cast<int64_t>(start) + range;
    if (stop < 0) stop = 0;
    if (stop > size) stop = size;
    range = static_cast<int32_t>(stop - start);

    uint8_t* map = pattern->first_map;
    if (map && !pattern->first_map_ready) RX_BuildFirstMap(pattern);
    const uint8_t* prog = pattern->program;
    const uint8_t firstOp = pattern->length > 0 ? prog[0] : static_cast<uint8_t>(RX_unused);
    const bool lineAnchor = pattern->length > 0 && firstOp == RX_begline;
    const bool anchor = lineAnchor || (pattern->options & kRxAnchoredScan);
    const uint8_t* tr = RX_SearchTranslate(pattern);

    Machine machine(pattern, text, size);  // its budget serves every attempt
    if (pattern->length > 0 && firstOp == RX_begbuf && range > 0) {
        if (start > 0) return kRxNoMatch;
        const int32_t r = machine.Run(0, registers);
        if (r >= 0) return 0;
        return r;
    }

    if (pattern->has_required) {
        // A match starting at s holds the required byte at s or later: no
        // position after its last occurrence needs an attempt.
        const int32_t lo = range < 0 ? start + range : start;
        const uint8_t want = pattern->required;
        int32_t last = size - 1;
        while (last >= lo && text[last] != want) --last;
        if (last < lo) return kRxNoMatch;
        if (range > 0 && start + range > last) range = last - start;
    }

    if (pattern->prefix) {
        const int32_t lo = range < 0 ? start + range : start;
        const int32_t m = pattern->prefix[0];
        const uint8_t* bytes = pattern->prefix + 1;
        const int32_t off =
            (pattern->options & kRxNoSkipSearch)
                ? RX_SlowSearch(bytes, m, text + lo, size - lo, tr)
                : RX_SkipSearch(bytes, m, text + lo, size - lo, pattern->prefix_skip, tr);
        if (off < 0) return kRxNoMatch;
        if (range > 0 && (pattern->options & kRxLiteralStart)) {
            const int32_t pos = lo + off - start;
            if (pos > range) return kRxNoMatch;
            start += pos;
            range -= pos;
        }
    }

    const uint8_t* cls = map ? pattern->start_class : nullptr;
    for (;;) {
        bool attempt = true;
        if (map && start < size && pattern->empty_match != 1 && !(anchor && start == 0)) {
            if (range > 0) {
                if (tr) {
                    while (range > 0 && !map[tr[text[start]]]) ++start, --range;
                } else {
                    while (range > 0 && !map[text[start]]) ++start, --range;
                }
            } else if (!map[tr ? tr[text[start]] : text[start]]) {
                attempt = false;
            }
        }
        if (attempt) {
            if (start > size) return kRxNoMatch;
        }
        // A line start is never at the end of a non-empty text; in a backward
        // search later positions are still to come, so only skip this one.
        if (attempt && lineAnchor && size > 0 && start == size) attempt = false;
        if (attempt) {
            const int32_t r = machine.Run(start, registers);
            if (r >= 0) return start;
            if (r == kRxMatchError) return kRxMatchError;
            if (range > 0) {
                if (anchor && start < size && (start == 0 || text[start - 1] != kRxNewline)) {
                    auto isNewline = [tr](uint8_t c) {
                        return c == kRxNewline || (tr && tr[c] == kRxNewline);
                    };
                    while (range > 0 && !isNewline(text[start])) ++start, --range;
                } else if (cls) {
                    const int32_t at = static_cast<int32_t>(cls - prog);
                    const bool want = prog[at] == RX_charset;
                    while (range > 0) {
                        const uint8_t c = tr ? tr[text[start]] : text[start];
                        if (RX_ClassHas(prog, at, c) != want) break;
                        ++start, --range;
                    }
                }
            }
        }
        if (range == 0) return kRxNoMatch;
        if (range < 0) {
            --start;
            ++range;
        } else {
            ++start;
            --range;
        }
    }
}
