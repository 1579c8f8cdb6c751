// The regular-expression compiler. One pass over the pattern emits the
// program; loops and alternatives are made by inserting jumps before code
// already emitted, so every position kept during compilation is an offset.
//
// Options across alternatives: an alternative reached by backtracking starts
// with the options in force where the alternation began, while the pattern's
// options set in an earlier alternative hold on into the later ones. The
// compiler therefore re-establishes the options at the start of each later
// alternative, and inside a group brings each alternative's options back to
// the group's before it leaves, so every path reaches the group's end alike.
//
// Required byte: a literal at the pattern's top level, outside any alternation
// and not under a quantifier that allows zero, must occur in every match; the
// search rejects a text without it in one memchr. Only a byte that no other
// byte can match under the translation in force qualifies.
//
// Relies on RX_Pattern (program format, tables) and RX_FirstMap (skip table).
// Never trusts a digit run: decimal counts saturate.
#include "regex/RX_Compiler.h"

#include <cstdlib>
#include <cstring>

#include "regex/RX_FirstMap.h"

// Translates a pattern into the byte program held by an RX_Pattern. RX_Compile runs one Compiler,
// whose Run resets the record and hands each pattern byte to the method for its construct. Those
// methods append code at mLen and share two marks: mLastStart, where the next quantifier's operand
// begins, and mPendExact, the literal run that may still grow. Groups save the enclosing level on
// a stack, and Finish derives the search shortcuts from the completed program. The first failure
// is kept in mError and stops the loop, and its text is what the caller gets back.
const char* const kRxErrPrematureEnd = "premature end of regular expression";
const char* const kRxErrInvalid = "invalid regular expression";
const char* const kRxErrTooBig = "regular expression too big";
const char* const kRxErrMemory = "memory exhausted";
const char* const kRxErrNested = "nested *?+ in regexp";
const char* const kRxErrUnmatchedClose = "unmatched )";
const char* const kRxErrUnmatchedOpen = "unmatched (";
const char* const kRxErrBigQuantifier = "too big quantifier in {,}";
const char* const kRxErrBadInterval = "can't do {n,m} with n > m";
const char* const kRxErrUndefinedSeq = "undefined (?...) sequence";
const char* const kRxErrUndefinedOption = "undefined (?...) inline option";

namespace {

// First allocation in bytes; Ensure doubles it to 56, 112 and so on up to kRxMaxProgram.
constexpr int32_t kProgramStart = 28;
constexpr int32_t kGroupStackStart = 8;
constexpr int32_t kDigitSaturation = 1000000;  // above every bound a count is checked against
constexpr int32_t kUnrollMaxCount = 5;         // exact counts below it may be unrolled...
constexpr int32_t kUnrollMaxOperand = 10;      // ...when the operand is shorter than this
constexpr int32_t kMaxUnrolledRun = 256;       // a literal run unrolled stays below this
// An exact count of one byte-consuming item (a class, '.', \w) is unrolled
// while the copies stay within this many bytes: a counted loop costs several
// instructions and program writes per byte.
constexpr int32_t kUnrollMaxItemBytes = 128;
constexpr int32_t kOctalDigits = 3;
constexpr int32_t kHexDigits = 2;
// Length of the longest name in NamedClass, xdigit; a longer word cannot be a class name.
constexpr int32_t kClassNameMax = 6;

enum GroupKind : uint8_t { kCapture, kParen, kLookahead, kNegLookahead };

// One open group. PushGroup saves the enclosing level's fixupAlt, begalt and levelOpts here, and
// CloseGroup puts them back; the other fields describe the group itself.
struct Group {
    int32_t start;      // operand start once the group is closed
    int32_t fixupAlt;   // enclosing level's pending alternative jump
    int32_t begalt;     // enclosing level's alternative start
    int32_t levelOpts;  // enclosing level's entry options
    int32_t number;     // capture number
    int32_t openPos;    // start_memory / start_nowidth position
    uint32_t opts;      // options in force inside the group at its start
    GroupKind kind;
};

// The set behind \s and \S outside brackets and behind the blanks skipped in extended mode.
// Vertical tab (0x0B) is not in it. Inside brackets \s goes by PredClassSpace instead.
bool IsSpace(uint8_t c) {
    return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20;
}
bool IsOctal(uint8_t c) {
    return c >= '0' && c <= '7';
}
bool IsDigit(uint8_t c) {
    return c >= '0' && c <= '9';
}
int HexValue(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c == 'x') return 0;  // the x of \x counts as a digit of value 0
    return -1;
}

// Byte of a control escape (\n \t \r \f \v \a \e), or -1.
int ControlEscape(uint8_t c) {
    switch (c) {
        case 'n':
            return 0x0A;
        case 't':
            return 0x09;
        case 'r':
            return 0x0D;
        case 'f':
            return 0x0C;
        case 'v':
            return 0x0B;
        case 'a':
            return 0x07;
        case 'e':
            return 0x1B;
        default:
            return -1;
    }
}

// One bit per byte value: 'A' is 65, so it sets bit 1 of bits[8]. Add accepts 0 to 255 only.
struct ByteSet {
    uint8_t bits[kRxMaxClassMap] = {};
    void Add(int b) { bits[b >> 3] |= static_cast<uint8_t>(1u << (b & 7)); }
};

// Adds to what the set already holds, so several classes in one bracket form a union.
void AddPredicate(ByteSet& set, bool (*pred)(uint8_t)) {
    for (int b = 0; b < 256; ++b)
        if (pred(static_cast<uint8_t>(b))) set.Add(b);
}

bool PredDigit(uint8_t b) {
    return IsDigit(b);
}
bool PredNotDigit(uint8_t b) {
    return !IsDigit(b);
}
bool PredSpace(uint8_t b) {
    return IsSpace(b);
}
bool PredWord(uint8_t b) {
    return RX_IsWordChar(b);
}
bool PredNotWord(uint8_t b) {
    return !RX_IsWordChar(b);
}
bool PredClassSpace(uint8_t b) {
    return (RX_ByteClass(b) & kRxClsSpaceControl) || b == 0x20;
}
bool PredClassNotSpace(uint8_t b) {
    return !PredClassSpace(b);
}

// Named classes: returns the class mask test for `name`, or false when unknown.
bool NamedClass(const uint8_t* name, int32_t len, ByteSet& set) {
    // A byte belongs to the class when its table bits meet mask. extra1 and extra2 add single
    // bytes the mask does not cover, with -1 for none.
    struct Entry {
        const char* name;
        uint16_t mask;
        int extra1;
        int extra2;
    };
    static const Entry kNames[] = {
        {"alnum", kRxClsUpper | kRxClsLower | kRxClsDigit, -1, -1},
        {"alpha", kRxClsUpper | kRxClsLower, -1, -1},
        {"blank", 0, 0x20, 0x09},
        {"cntrl", kRxClsControl | kRxClsSpaceControl, -1, -1},
        {"digit", kRxClsDigit, -1, -1},
        {"graph", kRxClsUpper | kRxClsLower | kRxClsDigit | kRxClsPunct, -1, -1},
        {"lower", kRxClsLower, -1, -1},
        {"print", kRxClsUpper | kRxClsLower | kRxClsDigit | kRxClsPunct, 0x20, -1},
        {"punct", kRxClsPunct, -1, -1},
        {"space", kRxClsSpaceControl, 0x20, -1},
        {"upper", kRxClsUpper, -1, -1},
        {"xdigit", kRxClsHexDigit, -1, -1},
    };
    for (const Entry& e : kNames) {
        // The name points into the pattern and has no terminator, so the lengths must agree before
        // memcmp may read len bytes of both.
        if (static_cast<int32_t>(std::strlen(e.name)) != len ||
            std::memcmp(e.name, name, static_cast<size_t>(len)) != 0)
            continue;
        // For blank the mask is 0 and this loop adds nothing; its two bytes come from the extras.
        for (int b = 0; b < 256; ++b)
            if (RX_ByteClass(static_cast<uint8_t>(b)) & e.mask) set.Add(b);
        if (e.extra1 >= 0) set.Add(e.extra1);
        if (e.extra2 >= 0) set.Add(e.extra2);
        return true;
    }
    return false;
}

// Holds the state of one compilation. The program buffer stays with the record even while it grows
// here; the destructor frees only the group stack.
class Compiler {
public:
    Compiler(const uint8_t* pattern, int32_t size, RX_Pattern* rx)
        : mPat(pattern), mSize(size), mRx(rx) {}
    ~Compiler() { std::free(mGroups); }
    Compiler(const Compiler&) = delete;
    Compiler& operator=(const Compiler&) = delete;

    const char* Run();

private:
    // --- reading -----------------------------------------------------------
    bool More() const { return mPos < mSize; }
    // Folds case only while the option is on at the reading position, so (?i) affects just the
    // bytes behind it.
    uint8_t Translate(uint8_t c) const {
        return ((mOpts & kRxIgnoreCase) && mTable) ? mTable[c] : c;
    }
    uint8_t Fetch() { return Translate(mPat[mPos++]); }
    // For bytes whose case carries meaning: folding the letter behind a backslash would merge \d
    // with \D. Like Fetch, it needs More() to be true.
    uint8_t FetchRaw() { return mPat[mPos++]; }
    // any tells a missing number from a written 0, which Interval needs to recognise {,5} as no
    // interval.
    int32_t ReadDecimal(bool& any) {
        int32_t v = 0;
        any = false;
        while (More() && IsDigit(mPat[mPos])) {
            any = true;
            v = v * 10 + (mPat[mPos] - '0');
            // Clamping after each digit also keeps the product in range: 1000000 * 10 + 9 still
            // fits an int32_t.
            if (v > kDigitSaturation) v = kDigitSaturation;
            ++mPos;
        }
        return v;
    }
    // Up to three octal digits at the reading position (none: 0), modulo 256.
    uint8_t ReadOctal() {
        int32_t v = 0;
        for (int i = 0; i < kOctalDigits && More() && IsOctal(mPat[mPos]); ++i)
            v = v * 8 + (mPat[mPos++] - '0');
        // Three digits can exceed a byte: \777 is 511 and becomes 255.
        return static_cast<uint8_t>(v & 0xFF);
    }
    // Reads at most two digits and gives 0 when there are none; \x4A is 4 * 16 + 10 = 74.
    uint8_t ReadHex() {
        int32_t v = 0;
        for (int i = 0; i < kHexDigits && More() && HexValue(mPat[mPos]) >= 0; ++i)
            v = v * 16 + HexValue(mPat[mPos++]);
        return static_cast<uint8_t>(v);
    }

    // --- emitting ----------------------------------------------------------
    bool Fail(const char* text) {
        // Only the first error is kept, since failures that follow from it would hide the cause.
        // The false result lets callers write return Fail(...).
        if (!mError) mError = text;
        return false;
    }
    // Makes room for more bytes behind mLen. It may move the program, so a pointer obtained from
    // B() before this call must not be used after it.
    bool Ensure(int32_t more) {
        while (mLen + more > mRx->capacity) {
            if (mRx->capacity >= kRxMaxProgram) return Fail(kRxErrTooBig);
            int32_t cap = mRx->capacity * 2;
            if (cap > kRxMaxProgram) cap = kRxMaxProgram;
            auto* grown =
                static_cast<uint8_t*>(std::realloc(mRx->program, static_cast<size_t>(cap)));
            // A failed realloc leaves the old block intact, and the record still points to it.
            if (!grown) return Fail(kRxErrMemory);
            mRx->program = grown;
            mRx->capacity = cap;
        }
        return true;
    }
    uint8_t* B() { return mRx->program; }
    bool Emit1(uint8_t op) {
        if (!Ensure(1)) return false;
        B()[mLen++] = op;
        return true;
    }
    bool Emit3(uint8_t op, uint8_t a, uint8_t b) {
        if (!Ensure(3)) return false;
        B()[mLen++] = op;
        B()[mLen++] = a;
        B()[mLen++] = b;
        return true;
    }
    // Writes the offset of the instruction at `at` so that it reaches `target`.
    bool StoreJump(int32_t at, int32_t target) {
        // Offsets count from the end of the three-byte jump: from 10 to 20 it is 20 - 13 = 7.
        const int32_t offset = target - (at + 3);
        if (offset < INT16_MIN || offset > INT16_MAX) return Fail(kRxErrTooBig);
        RX_StoreU16(B() + at + 1, static_cast<uint16_t>(static_cast<int16_t>(offset)));
        return true;
    }
    bool AppendJump(uint8_t op, int32_t target) {
        if (!Ensure(3)) return false;
        B()[mLen] = op;
        // The length grows first, because StoreJump patches an instruction that is already part of
        // the program.
        mLen += 3;
        return StoreJump(mLen - 3, target);
    }
    bool OpenGap(int32_t at, int32_t bytes) {
        if (!Ensure(bytes)) return false;
        // Jumps wholly inside the moved code stay right because they are relative. A jump that
        // crosses the gap would not, so callers insert around whole operands and allow for the
        // shift.
        std::memmove(B() + at + bytes, B() + at, static_cast<size_t>(mLen - at));
        mLen += bytes;
        // The pending literal may have moved, and its old position would now point at other code.
        mPendExact = -1;
        return true;
    }
    // Inserts a jump at `at`; `target` is a position after the insertion.
    bool InsertJump(uint8_t op, int32_t at, int32_t target) {
        if (!OpenGap(at, 3)) return false;
        B()[at] = op;
        return StoreJump(at, target);
    }
    // Layout: opcode, two bytes of offset, two bytes of count. The offset still counts from at +
    // 3, not from the instruction's end, and the five bytes must already be reserved.
    bool Store5(int32_t at, uint8_t op, int32_t target, int32_t count) {
        B()[at] = op;
        if (!StoreJump(at, target)) return false;
        RX_StoreU16(B() + at + 3, static_cast<uint16_t>(count));
        return true;
    }
    // Emits what turns the run-time options `from` into `to`.
    bool EmitOptionChange(uint32_t from, uint32_t to) {
        // Emits nothing for equal options. The extended option needs no instruction, as it only
        // changes how the pattern is read.
        if ((from ^ to) & kRxIgnoreCase) {
            if (to & kRxIgnoreCase) mMayFold = true;
            if (!Emit1((to & kRxIgnoreCase) ? RX_casefold_on : RX_casefold_off)) return false;
        }
        if ((from ^ to) & kRxPosix)
            if (!Emit1((to & kRxPosix) ? RX_posix_on : RX_posix_off)) return false;
        return true;
    }
    bool EmitClass(bool negate, const ByteSet& set) {
        // Trailing zero bytes of the map are not stored. For the digits, bytes 48 to 57, the last
        // used one is bits[7], so m is 8.
        int32_t m = kRxMaxClassMap;
        while (m > 0 && set.bits[m - 1] == 0) --m;
        if (!Ensure(2 + m + kRxClassReserved)) return false;
        SetOperand(mLen);
        B()[mLen++] = negate ? RX_charset_not : RX_charset;
        B()[mLen++] = static_cast<uint8_t>(m);
        std::memcpy(B() + mLen, set.bits, static_cast<size_t>(m));
        mLen += m;
        // Two zero bytes close every class instruction, which makes \d 2 + 8 + 2 = 12 bytes long.
        B()[mLen++] = 0;
        B()[mLen++] = 0;
        return true;
    }
    void SetOperand(int32_t at, bool parenGroup = false) {
        // A position of -1 means there is nothing to repeat, and a quantifier is then rejected.
        mLastStart = at;
        mOperandParen = parenGroup;
    }

    // The operand at `s` is exactly one instruction that consumes one byte.
    bool OneByteItem(int32_t s) {
        if (s >= mLen) return false;
        const uint8_t op = B()[s];
        // Comparing the length makes sure no other instruction, such as a word boundary, follows
        // the item inside the operand.
        if (op == RX_anychar || op == RX_wordchar || op == RX_notwordchar) return mLen - s == 1;
        if (op == RX_charset || op == RX_charset_not) return mLen - s == RX_ClassSize(B(), s);
        return false;
    }
    bool Literal(uint8_t c, bool numeric);
    bool Escape();
    bool Class();
    bool OpenGroup();
    bool CloseGroup();
    bool Alternation();
    bool Repeat(bool zeroOk, bool manyOk, bool greedy);
    bool Interval();
    bool PushGroup(GroupKind kind, int32_t start, int32_t number, int32_t openPos);
    bool Finish();

    const uint8_t* mPat;
    int32_t mSize;
    int32_t mPos = 0;
    RX_Pattern* mRx;
    const uint8_t* mTable = nullptr;
    int32_t mLen = 0;
    // Options at the reading position; mLevelOpts below keeps those with which the current group,
    // or the whole pattern, was entered.
    uint32_t mOpts = 0;
    uint32_t mLevelOpts = 0;
    // Position of the exactn instruction that Literal may extend, or -1.
    int32_t mPendExact = -1;
    int32_t mLastStart = -1;
    // True while the operand is a group ending in stop_paren. The last byte alone cannot prove it,
    // since it may be data of another instruction.
    bool mOperandParen = false;
    // Where the current alternative starts, which is the place Alternation inserts its
    // on_failure_jump.
    int32_t mBegAlt = 0;
    // Three-byte placeholder behind the previous alternative, waiting for its jump target; -1 when
    // the level has no alternation so far.
    int32_t mFixupAlt = -1;
    // Number of the next capture. A back-reference is accepted only for a smaller number, so its
    // group has at least been opened.
    int32_t mRegnum = 1;
    bool mHasBackref = false;
    bool mMayFold = false;
    struct Required {
        int32_t pos = -1;  // exactn position, -1 for none
        uint8_t byte = 0;
    };
    // A lower value is assumed rarer in text and makes a better required byte: punctuation 0,
    // capitals and digits 1, small letters and the blank 2.
    static int Rarity(uint8_t b) {
        if ((b >= 'a' && b <= 'z') || b == ' ') return 2;
        if ((b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9')) return 1;
        return 0;
    }
    void NoteRequired(int32_t pos, uint8_t c, bool exact);
    // Called when a quantifier allows zero rounds. The candidate is dropped only if it is the
    // operand itself: in ab* the a survives and the b does not.
    void DropRequiredOperand() {
        if (mLastRequired.pos >= 0 && mLastRequired.pos == mLastStart) mLastRequired.pos = -1;
    }
    // A candidate waits in mLastRequired because the next quantifier could still make it optional.
    // Once another literal run begins or the pattern ends, it competes with the best one; on equal
    // rarity the earlier stays.
    void PromoteRequired() {
        if (mLastRequired.pos < 0) return;
        if (mBestRequired.pos < 0 || Rarity(mLastRequired.byte) < Rarity(mBestRequired.byte))
            mBestRequired = mLastRequired;
        mLastRequired.pos = -1;
    }
    Required mBestRequired;
    Required mLastRequired;
    bool mRequiredOff = false;
    Group* mGroups = nullptr;
    int32_t mDepth = 0;
    int32_t mGroupCap = 0;
    const char* mError = nullptr;
};

bool Compiler::Literal(uint8_t c, bool numeric) {
    // Numeric escapes and the marker byte itself are stored as marker plus byte, so they take two
    // bytes of the run's count.
    const int32_t need = (numeric || c == kRxLiteralMarker) ? 2 : 1;
    bool append = false;
    // The run can grow only if it still ends the program. In a\bc the word boundary lies between,
    // so c opens a new run although mPendExact is still set.
    if (mPendExact >= 0 && mPendExact + 2 + B()[mPendExact + 1] == mLen &&
        B()[mPendExact + 1] + need <= kRxMaxExactCount) {
        append = true;
        if (More()) {
            const uint8_t n = mPat[mPos];
            // A quantifier binds to the last byte alone. In abc* the a and b share one exactn,
            // while c sees the star ahead and gets its own, which becomes the operand.
            if (n == '+' || n == '?' || n == '*' || n == '^' || n == '{') append = false;
        }
    }
    if (!append) {
        if (!Ensure(2)) return false;
        SetOperand(mLen);
        mPendExact = mLen;
        NoteRequired(mLen, c, need == 2);
        B()[mLen++] = RX_exactn;
        B()[mLen++] = 0;
    }
    if (!Ensure(need)) return false;
    if (need == 2) B()[mLen++] = kRxLiteralMarker;
    B()[mLen++] = c;
    // The count is in stored bytes, markers included, not in characters matched.
    B()[mPendExact + 1] = static_cast<uint8_t>(B()[mPendExact + 1] + need);
    return true;
}

void Compiler::NoteRequired(int32_t pos, uint8_t c, bool exact) {
    // A literal inside a group may sit in an alternative or under a later quantifier, so only the
    // top level supplies candidates.
    if (mDepth > 0 || mRequiredOff) return;
    PromoteRequired();
    if (!exact && (mOpts & kRxIgnoreCase) && mTable) {
        int matches = 0;
        int only = 0;
        for (int x = 0; x < 256; ++x) {
            // Counts the bytes that fold to the same value as c. With a table that joins A and a,
            // the letter has two and is refused, while a digit that only equals itself qualifies.
            if (mTable[x] == mTable[c]) {
                ++matches;
                only = x;
            }
        }
        if (matches != 1) return;
        // Keeps the byte as it stands in the text, not its folded form, because the search looks
        // through untranslated text.
        c = static_cast<uint8_t>(only);
    }
    mLastRequired.pos = pos;
    mLastRequired.byte = c;
}

bool Compiler::Escape() {
    if (!More()) return Fail(kRxErrInvalid);
    const uint8_t c = FetchRaw();
    switch (c) {
        case '0':
            return Literal(ReadOctal(), true);
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9': {
            // Steps back onto the first digit, so the whole number is read and not just what
            // follows it.
            const int32_t first = mPos - 1;
            mPos = first;
            bool any = false;
            const int32_t n = ReadDecimal(any);
            // Digits naming no opened group are read again as octal. With three groups \12 is not
            // a reference: it becomes the byte 1 * 8 + 2 = 10.
            if (n < mRegnum) {
                if (!Ensure(2)) return false;
                SetOperand(mLen);
                B()[mLen++] = RX_duplicate;
                B()[mLen++] = static_cast<uint8_t>(n);
                mHasBackref = true;
                return true;
            }
            mPos = first;
            return Literal(ReadOctal(), true);
        }
        case 'x':
            return Literal(ReadHex(), true);
        case 'w':
        case 'W':
            if (!Ensure(1)) return false;
            SetOperand(mLen);
            return Emit1(c == 'w' ? RX_wordchar : RX_notwordchar);
        case 's':
        case 'S': {
            ByteSet set;
            AddPredicate(set, PredSpace);
            // The set is the same for both letters; negation lies in the opcode.
            return EmitClass(c == 'S', set);
        }
        case 'd':
        case 'D': {
            ByteSet set;
            AddPredicate(set, PredDigit);
            return EmitClass(c == 'D', set);
        }
        case 'b':
            return Emit1(RX_wordbound);
        case 'B':
            return Emit1(RX_notwordbound);
        case '<':
            return Emit1(RX_wordbeg);
        case '>':
            return Emit1(RX_wordend);
        case 'A':
            return Emit1(RX_begbuf);
        case 'Z':
            return Emit1(RX_endbuf2);
        case 'z':
            return Emit1(RX_endbuf);
        default: {
            const int control = ControlEscape(c);
            // An escape without special meaning stands for its own byte, so \. matches a point.
            return Literal(control >= 0 ? static_cast<uint8_t>(control) : c, false);
        }
    }
}

bool Compiler::Class() {
    if (!More()) return Fail(kRxErrInvalid);
    bool negate = false;
    if (Translate(mPat[mPos]) == '^') {
        negate = true;
        ++mPos;
    }
    ByteSet set;
    // A ] directly behind the opening bracket or its ^ is an ordinary member, as in []a].
    bool first = true;
    bool afterNamed = false;
    for (;;) {
        if (!More()) return Fail(kRxErrPrematureEnd);
        uint8_t c = Fetch();
        if (c == ']' && !first) break;
        if (c == ']' && !More()) return Fail(kRxErrInvalid);
        // A named class cannot begin a range, so a - behind it is accepted only as the last
        // member, as in [[:digit:]-].
        if (afterNamed && c == '-' && !(More() && mPat[mPos] == ']')) return Fail(kRxErrInvalid);
        first = false;
        afterNamed = false;
        int32_t single = -1;
        if (c == '\\') {
            if (!More()) return Fail(kRxErrPrematureEnd);
            const uint8_t e = FetchRaw();
            if (IsDigit(e)) {
                --mPos;
                single = ReadOctal();
                if (e == '8' || e == '9') single = 0;  // no digit used; it is read again
            } else if (e == 'x') {
                single = ReadHex();
            } else if (e == 'd' || e == 'D' || e == 's' || e == 'S' || e == 'w' || e == 'W') {
                bool (*pred)(uint8_t) = e == 'd'   ? PredDigit
                                        : e == 'D' ? PredNotDigit
                                        : e == 's' ? PredClassSpace
                                        : e == 'S' ? PredClassNotSpace
                                        : e == 'w' ? PredWord
                                                   : PredNotWord;
                AddPredicate(set, pred);
                // Skips the range test below, so in [\d-z] the - is a member of its own.
                continue;
            } else if (e == 'b') {
                // Inside brackets \b is the backspace byte and not a word boundary.
                single = 0x08;
            } else {
                const int control = ControlEscape(e);
                single = control >= 0 ? control : e;
            }
        } else if (c == '[' && More() && mPat[mPos] == ':') {
            const int32_t colon = mPos;
            ++mPos;
            const int32_t nameStart = mPos;
            while (More() && mPos - nameStart < kClassNameMax && mPat[mPos] != ':' &&
                   mPat[mPos] != ']')
                ++mPos;
            const int32_t nameLen = mPos - nameStart;
            // Only a closing :] makes it a named class, and an unknown name is then an error.
            // Otherwise [ and : become members and reading resumes behind the colon.
            if (mPos + 1 < mSize && mPat[mPos] == ':' && mPat[mPos + 1] == ']') {
                if (!NamedClass(mPat + nameStart, nameLen, set)) return Fail(kRxErrInvalid);
                mPos += 2;
                if (!More()) return Fail(kRxErrInvalid);
                afterNamed = true;
                continue;
            }
            set.Add(Translate('['));
            set.Add(Translate(':'));
            mPos = colon + 1;
            continue;
        } else {
            single = c;
        }
        // A single byte: perhaps the start of a range.
        if (mPos + 1 < mSize && mPat[mPos] == '-' && mPat[mPos + 1] != ']') {
            // Reached only when the - is not followed by ], so [a-] simply holds a and -.
            ++mPos;
            if (!More()) return Fail(kRxErrPrematureEnd);
            int32_t last;
            const uint8_t e = Fetch();
            if (e == '\\') {
                if (!More()) return Fail(kRxErrPrematureEnd);
                const uint8_t x = FetchRaw();
                if (IsDigit(x)) {
                    --mPos;
                    last = ReadOctal();
                    if (x == '8' || x == '9') last = 0;
                } else if (x == 'x') {
                    last = ReadHex();
                } else if (x == 'd' || x == 'D' || x == 's' || x == 'S' || x == 'w' || x == 'W') {
                    return Fail(kRxErrInvalid);  // a class cannot end a range
                } else if (x == 'b') {
                    last = 0x08;
                } else {
                    const int control = ControlEscape(x);
                    last = control >= 0 ? control : x;
                }
            } else {
                last = e;
            }
            // Equal ends are allowed and give a single byte; a descending range such as z-a is an
            // error.
            if (last < single) return Fail(kRxErrInvalid);
            for (int32_t b = single; b <= last; ++b) set.Add(b);
        } else {
            set.Add(single);
        }
    }
    return EmitClass(negate, set);
}

// Must be called after the group's opening code is emitted, because mBegAlt is set to mLen and
// alternatives have to begin behind that code.
bool Compiler::PushGroup(GroupKind kind, int32_t start, int32_t number, int32_t openPos) {
    if (mDepth == mGroupCap) {
        const int32_t cap = mGroupCap ? mGroupCap * 2 : kGroupStackStart;
        auto* grown =
            static_cast<Group*>(std::realloc(mGroups, sizeof(Group) * static_cast<size_t>(cap)));
        if (!grown) return Fail(kRxErrMemory);
        mGroups = grown;
        mGroupCap = cap;
    }
    mGroups[mDepth++] = Group{start,  mFixupAlt, mBegAlt, static_cast<int32_t>(mLevelOpts),
                              number, openPos,   mOpts,   kind};
    mFixupAlt = -1;
    // Nothing inside the group can be repeated yet, so a quantifier right behind the parenthesis
    // is rejected.
    mLastStart = -1;
    mOperandParen = false;
    mBegAlt = mLen;
    mLevelOpts = mOpts;
    return true;
}

bool Compiler::OpenGroup() {
    if (!More()) return Fail(kRxErrPrematureEnd);
    if (mPat[mPos] != '?') {
        const int32_t number = mRegnum;
        if (mRegnum + 1 > kRxMaxGroupNumber) return Fail(kRxErrTooBig);
        ++mRegnum;
        const int32_t at = mLen;
        // The last byte is the number of captures the group spans, known only at its end;
        // CloseGroup fills it in.
        if (!Emit3(RX_start_memory, static_cast<uint8_t>(number), 0)) return false;
        return PushGroup(kCapture, at, number, at);
    }
    ++mPos;
    if (!More()) return Fail(kRxErrPrematureEnd);
    const uint8_t c = FetchRaw();
    switch (c) {
        case ':':
            if (!Emit1(RX_start_paren)) return false;
            mPendExact = -1;
            // The operand starts behind start_paren but will include stop_paren, which Repeat and
            // Interval allow for.
            return PushGroup(kParen, mLen, 0, mLen - 1);
        case '=':
        case '!': {
            const int32_t at = mLen;
            if (!Emit3(RX_start_nowidth, 0, 0)) return false;
            // The second placeholder sits at openPos + 3, where CloseGroup turns it into the jump
            // taken when the body fails to match.
            if (c == '!' && !Emit3(RX_on_failure_jump, 0, 0)) return false;
            return PushGroup(c == '=' ? kLookahead : kNegLookahead, at, 0, at);
        }
        case '#':
            while (More() && mPat[mPos] != ')') ++mPos;
            if (!More()) return Fail(kRxErrPrematureEnd);
            ++mPos;
            return true;
        case '-':
        case 'i':
        case 'p':
        case 'x': {
            // Gives the first letter back so that the loop treats all option letters alike.
            --mPos;
            bool off = false;
            for (;;) {
                if (!More()) return Fail(kRxErrPrematureEnd);
                const uint8_t l = FetchRaw();
                // The form (?i) opens no group: the options hold from here until the enclosing
                // group closes.
                if (l == ')') return true;
                if (l == ':') {
                    if (!Emit1(RX_start_paren)) return false;
                    mPendExact = -1;
                    return PushGroup(kParen, mLen, 0, mLen - 1);
                }
                uint32_t bit;
                if (l == '-') {
                    // One minus turns off every letter behind it: (?i-px) sets i and clears p and
                    // x.
                    off = true;
                    continue;
                } else if (l == 'i') {
                    bit = kRxIgnoreCase;
                } else if (l == 'p') {
                    bit = kRxPosix;
                } else if (l == 'x') {
                    bit = kRxExtended;
                } else {
                    return Fail(kRxErrUndefinedOption);
                }
                const uint32_t before = mOpts;
                mOpts = off ? (mOpts & ~bit) : (mOpts | bit);
                if (bit != kRxExtended && !EmitOptionChange(before, mOpts)) return false;
            }
        }
        default:
            return Fail(kRxErrUndefinedSeq);
    }
}

bool Compiler::CloseGroup() {
    if (mDepth == 0) return Fail(kRxErrUnmatchedClose);
    const Group g = mGroups[mDepth - 1];
    // Undoes options changed inside the group: in (a(?i)b)c the c is compared with case again.
    if (!EmitOptionChange(mOpts, g.opts)) return false;
    mPendExact = -1;
    if (mFixupAlt >= 0) {
        // Only the last alternative falls through this instruction. The placeholder before it
        // becomes a jump to the position just behind.
        if (!Emit1(RX_push_dummy_failure)) return false;
        B()[mFixupAlt] = RX_jump;
        if (!StoreJump(mFixupAlt, mLen)) return false;
    }
    mOpts = g.opts;
    int32_t operand = g.start;
    bool parenGroup = false;
    switch (g.kind) {
        case kCapture:
            // Counts the captures opened since this one, itself included. In ((a)b) the outer
            // group gets 3 - 1 = 2 and the inner one 3 - 2 = 1.
            B()[g.openPos + 2] = static_cast<uint8_t>(mRegnum - g.number);
            if (!Emit3(RX_stop_memory, static_cast<uint8_t>(g.number),
                       static_cast<uint8_t>(mRegnum - g.number)))
                return false;
            break;
        case kNegLookahead:
            // Reached when the body has matched, which means the negative lookahead fails. If the
            // body does not match, the jump stored below leads past this instruction.
            if (!Emit1(RX_pop_and_fail)) return false;
            B()[g.openPos + 3] = RX_on_failure_jump;
            if (!StoreJump(g.openPos + 3, mLen)) return false;
            [[fallthrough]];
        case kLookahead:
            if (!Emit3(RX_stop_nowidth, 0, 0)) return false;
            B()[g.openPos] = RX_start_nowidth;
            // The target is the operand of stop_nowidth, one byte behind its opcode, not the start
            // of an instruction.
            if (!StoreJump(g.openPos, mLen - 2)) return false;
            // A lookahead leaves an empty operand, so a quantifier behind it has no code to
            // repeat.
            operand = mLen;
            break;
        case kParen:
            if (!Emit1(RX_stop_paren)) return false;
            parenGroup = true;
            break;
    }
    mBegAlt = g.begalt;
    mFixupAlt = g.fixupAlt;
    mLevelOpts = static_cast<uint32_t>(g.levelOpts);
    --mDepth;
    SetOperand(operand, parenGroup);
    return true;
}

// For a|b the literal a takes bytes 0 to 2. Inserting on_failure_jump at 0 moves it to 3, the
// placeholder takes 6 to 8 and b starts at 9, which is the target: the old length 3, plus 3 for
// the insertion and 3 for the placeholder.
bool Compiler::Alternation() {
    mPendExact = -1;
    if (mDepth == 0) {
        // With a choice at the top level no literal has to occur in every match, so both
        // candidates go and no new ones are taken.
        mRequiredOff = true;
        mLastRequired.pos = mBestRequired.pos = -1;
    }
    if (mDepth > 0 && !EmitOptionChange(mOpts, mLevelOpts)) return false;
    // The next alternative starts past the placeholder left below.
    if (!InsertJump(RX_on_failure_jump, mBegAlt, mLen + 3 + 3)) return false;
    if (mFixupAlt >= 0) {
        // The previous alternative jumps to the placeholder about to be written, which later gets
        // its own jump. In a|b|c the way out of a thus leads over the end of b.
        B()[mFixupAlt] = RX_jump_past_alt;
        if (!StoreJump(mFixupAlt, mLen)) return false;
    }
    if (!Ensure(3)) return false;
    // It becomes a jump at the next | or at the end of the level, where the target is known.
    mFixupAlt = mLen;
    B()[mLen] = RX_unused;
    B()[mLen + 1] = 0;
    B()[mLen + 2] = 0;
    mLen += 3;
    mBegAlt = mLen;
    // A quantifier directly behind | has no operand.
    SetOperand(-1);
    return EmitOptionChange(mLevelOpts, mOpts);
}

// Wraps the operand in jumps. For a* the code is on_failure_jump to the end, a, and a jump back to
// the first instruction. A lazy form that allows zero gets try_next in front, and + gets a jump
// that enters the first round without the on_failure_jump.
bool Compiler::Repeat(bool zeroOk, bool manyOk, bool greedy) {
    const int32_t s = mLastStart;
    if (zeroOk) DropRequiredOperand();
    mPendExact = -1;
    mOperandParen = false;  // the operand no longer ends with its group's stop_paren
    if (greedy && manyOk && s < mLen && B()[s] == RX_anychar &&
        (mLen - s == 1 || (mLen - s == 2 && B()[s + 1] == RX_stop_paren))) {
        // A greedy loop over a single point needs no jumps: .* is one anychar_repeat and .+ is
        // anychar followed by it. Cutting here also drops a stop_paren, as in (?:.)*.
        mLen = s + 1;
        if (zeroOk) {
            B()[s] = RX_anychar_repeat;
            return true;
        }
        return Emit1(RX_anychar_repeat);
    }
    // The target s - 3 looks too early, but inserting the on_failure_jump at s moves this jump by
    // 3, and its unchanged offset then reaches s.
    if (manyOk && !AppendJump(greedy ? RX_maybe_finalize_jump : RX_finalize_push, s - 3))
        return false;
    if (!InsertJump(RX_on_failure_jump, s, mLen + 3)) return false;
    if (zeroOk && !greedy && !InsertJump(RX_try_next, s, mLen + 3)) return false;
    // Skips itself and the on_failure_jump, 3 bytes each, so the first round starts at the operand
    // at s + 6.
    if (!zeroOk && !InsertJump(RX_dummy_failure_jump, s, s + 6)) return false;
    return true;
}

bool Compiler::Interval() {
    if (mLastStart < 0 || !More()) return Fail(kRxErrInvalid);
    const int32_t brace = mPos;
    bool nAny = false;
    bool mAny = false;
    bool comma = false;
    const int32_t n = ReadDecimal(nAny);
    int32_t m = n;
    if (More() && mPat[mPos] == ',') {
        comma = true;
        ++mPos;
        m = ReadDecimal(mAny);
    }
    if (!nAny || !More() || mPat[mPos] != '}') {
        // Not a count, as in {,5} or {x}: the brace becomes a literal and what follows it is read
        // as ordinary pattern text.
        mPos = brace;
        return Literal(Translate('{'), false);
    }
    ++mPos;
    if (n > kRxMaxIntervalBound || (mAny && m > kRxMaxIntervalBound))
        return Fail(kRxErrBigQuantifier);
    if (comma && !mAny) m = kRxUnboundedInterval;
    if (m < n) return Fail(kRxErrBadInterval);
    bool greedy = true;
    if (More() && mPat[mPos] == '?') {
        greedy = false;
        ++mPos;
    }
    mPendExact = -1;
    const bool unbounded = m == kRxUnboundedInterval;
    // The common bounds use the plain forms: {0,} is *, {0,1} is ?, {1,} is + and {1} leaves the
    // operand as it is.
    if (n == 0 && unbounded) return Repeat(true, true, greedy);
    if (n == 0 && m == 1) return Repeat(true, false, greedy);
    if (n == 1 && m == 1) return true;
    if (n == 1 && unbounded) return Repeat(false, true, greedy);
    const int32_t s = mLastStart;
    if (n == 0) DropRequiredOperand();
    const bool paren = mOperandParen && mLen > s && B()[mLen - 1] == RX_stop_paren;
    mOperandParen = false;
    // Zero rounds: the operand stays in the program, so its captures keep their numbers, but a
    // jump leads over it.
    if (m == 0) return InsertJump(RX_jump, s, mLen + 3);
    if (n == m) {
        // The copies must not each close the group, so stop_paren is taken off and emitted once
        // after the last copy. It is also put back when nothing is unrolled.
        if (paren) --mLen;
        const int32_t opLen = mLen - s;
        bool done = false;
        // The operand is one literal run, so its bytes are repeated within the same exactn:
        // (?:ab){3} becomes ababab with count 6. The product must stay below 256 because the count
        // is one byte.
        if (opLen > 0 && B()[s] == RX_exactn && 2 + B()[s + 1] == opLen &&
            B()[s + 1] * n < kMaxUnrolledRun) {
            const int32_t l = B()[s + 1];
            if (!Ensure(l * (n - 1))) return false;
            for (int32_t i = 1; i < n; ++i) {
                std::memmove(B() + mLen, B() + s + 2, static_cast<size_t>(l));
                mLen += l;
            }
            B()[s + 1] = static_cast<uint8_t>(l * n);
            done = true;
        } else if ((n < kUnrollMaxCount && opLen < kUnrollMaxOperand) ||
                   (OneByteItem(s) && opLen * n <= kUnrollMaxItemBytes)) {
            // Whole instructions are copied, and their relative jumps stay right. A \d item of 12
            // bytes is unrolled up to {10}, which takes 120 bytes; {11} would take 132 and becomes
            // a counted loop.
            if (!Ensure(opLen * (n - 1))) return false;
            for (int32_t i = 1; i < n; ++i) {
                std::memmove(B() + mLen, B() + s, static_cast<size_t>(opLen));
                mLen += opLen;
            }
            done = true;
        }
        if (paren && !Emit1(RX_stop_paren)) return false;
        if (done) return true;
    }
    // set_number_at(m-1) set_number_at(n) succeed_n(n) operand jump_n(m-1)
    const int32_t e = mLen;
    // Makes room for three five-byte instructions in front of the operand; the fourth goes behind
    // it.
    if (!OpenGap(s, 15)) return false;
    if (!Ensure(5)) return false;
    mLen += 5;
    // For a{2,4} with a at 0 to 2, succeed_n lies at 10, the operand at 15 to 17, jump_n at 18 and
    // the end at 23. The two set_number_at write 3 into the count of jump_n and 2 into that of
    // succeed_n, so a surrounding loop finds fresh counters on each entry.
    const int32_t jn = e + 15;
    const int32_t sn = s + 10;
    return Store5(s, RX_set_number_at, jn + 3, m - 1) &&
           Store5(s + 5, RX_set_number_at, sn + 3, n) && Store5(sn, RX_succeed_n, jn + 5, n) &&
           Store5(jn, greedy ? RX_jump_n : RX_finalize_push_n, sn, m - 1);
}

bool Compiler::Finish() {
    // The last top-level alternative needs no jump of its own; the one before it now leads to the
    // program's end.
    if (mFixupAlt >= 0) {
        B()[mFixupAlt] = RX_jump;
        if (!StoreJump(mFixupAlt, mLen)) return false;
    }
    if (mDepth > 0) return Fail(kRxErrUnmatchedOpen);
    // No code is emitted from here on, so pointers into the program may be stored in the record.
    uint8_t* b = B();
    const int32_t len = mLen;
    // A back-reference makes the starting point matter: (.*)x\1 fails at the first byte of abxb
    // but matches from the second. The shortcuts that skip starting points are therefore left out.
    if (!mHasBackref) {
        int32_t p = 0;
        if (p < len && b[p] == RX_start_memory) p += 3;
        // Steps over the entry jump of a + loop or a lazy loop to reach the loop itself.
        if (p < len && (b[p] == RX_dummy_failure_jump || b[p] == RX_try_next)) p += 3;
        if (p < len && b[p] == RX_anychar_repeat) {
            mRx->options |= kRxAnchoredScan;
        } else if (p + 3 < len && b[p] == RX_on_failure_jump) {
            const uint8_t next = b[p + 3];
            // An offset of 4 spans exactly one anychar and the three-byte jump behind it.
            if (RX_LoadI16(b + p + 1) == 4 && next == RX_anychar && p + 4 < len) {
                // Only a loop over one '.' rules out the rest of a line: the jump
                // must lead back to this on_failure_jump, not on past an
                // alternative as in (.|ab).
                const uint8_t j = b[p + 4];
                if ((j == RX_jump || j == RX_jump_past_alt || j == RX_finalize_jump ||
                     j == RX_maybe_finalize_jump || j == RX_dummy_failure_jump || j == RX_jump_n) &&
                    RX_JumpTarget(b, p + 4) == p)
                    mRx->options |= kRxAnchoredScan;
            } else if (next == RX_charset || next == RX_charset_not) {
                const int32_t after = p + 3 + RX_ClassSize(b, p + 3);
                // The loop must hold the class alone and jump straight back to p; anything else in
                // the loop would make the class no full description of it.
                if (after < len && b[after] == RX_maybe_finalize_jump &&
                    RX_JumpTarget(b, after) == p)
                    mRx->start_class = b + p + 3;
            }
        }
    }
    // The pattern has ended, so no quantifier can reach the last candidate any more.
    PromoteRequired();
    mRx->has_required = 0;
    // A program that opens with a literal is searched by its prefix instead.
    if (mBestRequired.pos >= 0 && !mRequiredOff && !(len > 0 && b[0] == RX_exactn)) {
        mRx->has_required = 1;
        mRx->required = mBestRequired.byte;
    }
    mRx->length = len;
    mRx->group_count = mRegnum;
    mRx->has_backref = mHasBackref ? 1 : 0;
    // Folding can come from the options given for the whole pattern or from an option switched on
    // inside it.
    mRx->may_fold = (mMayFold || (mRx->options & kRxIgnoreCase)) ? 1 : 0;
    if (len > 0) {
        int32_t p = 0;
        if (b[p] == RX_start_memory) p += 3;
        if (p < len && b[p] == RX_exactn) {
            mRx->options |= kRxLiteralStart;
            // Points at the count byte, with the literal bytes behind it.
            mRx->prefix = b + p + 1;
            const int32_t count = b[p + 1];
            // Marker bytes are not part of the text to find, so a run holding one gets no skip
            // table.
            if (std::memchr(b + p + 2, kRxLiteralMarker, static_cast<size_t>(count))) {
                mRx->options |= kRxNoSkipSearch;
            } else {
                mRx->prefix_skip =
                    static_cast<int32_t*>(std::malloc(sizeof(int32_t) * kRxFirstMapSize));
                if (!mRx->prefix_skip) return Fail(kRxErrMemory);
                const uint8_t* table =
                    (mRx->options & (kRxIgnoreCase | kRxCaseFoldInside)) && mRx->has_translate
                        ? mRx->translate
                        : nullptr;
                RX_BuildSkipTable(b + p + 2, count, mRx->prefix_skip, table);
            }
        }
    }
    // The seven per-register arrays share one block, so a match clears them at once.
    const size_t n = static_cast<size_t>(mRegnum);
    auto* block = static_cast<int32_t*>(std::malloc(sizeof(int32_t) * 7 * n));
    if (!block) return Fail(kRxErrMemory);
    mRx->group_start = block;
    mRx->group_end = block + n;
    mRx->prev_group_start = block + 2 * n;
    mRx->prev_group_end = block + 3 * n;
    mRx->best_group_start = block + 4 * n;
    mRx->best_group_end = block + 5 * n;
    mRx->group_flags = reinterpret_cast<uint32_t*>(block + 6 * n);
    return true;
}

const char* Compiler::Run() {
    RX_InitWordTable();
    mTable = RX_TranslateTable();
    if (mTable) {
        // Compiler and record use this private copy, so the program keeps the translation it was
        // compiled with.
        std::memcpy(mRx->translate, mTable, sizeof(mRx->translate));
        mTable = mRx->translate;
        mRx->has_translate = 1;
    } else {
        mRx->has_translate = 0;
    }
    // These flags are results of an earlier compilation or start switched off for each pattern.
    // Ignoring case is not among them, so the caller's setting remains.
    mRx->options &= ~(kRxCaseFoldInside | kRxAnchoredScan | kRxLiteralStart | kRxNoSkipSearch |
                      kRxExtended | kRxPosix);
    mOpts = mRx->options;
    mLevelOpts = mOpts;
    mRx->first_map_ready = 0;
    mRx->prefix = nullptr;
    mRx->start_class = nullptr;
    std::free(mRx->prefix_skip);
    mRx->prefix_skip = nullptr;
    std::free(mRx->loop_pass);  // found again from the new program
    mRx->loop_pass = nullptr;
    mRx->loop_kind = nullptr;
    int32_t** arrays[] = {&mRx->group_start,    &mRx->group_end,        &mRx->prev_group_start,
                          &mRx->prev_group_end, &mRx->best_group_start, &mRx->best_group_end};
    for (int32_t** a : arrays) {
        std::free(*a);
        *a = nullptr;
    }
    std::free(mRx->group_flags);
    mRx->group_flags = nullptr;
    mRx->length = 0;
    mRx->group_count = 0;
    if (mRx->capacity == 0 || !mRx->program) {
        std::free(mRx->program);
        mRx->program = static_cast<uint8_t*>(std::malloc(kProgramStart));
        if (!mRx->program) {
            mRx->capacity = 0;
            return kRxErrMemory;
        }
        mRx->capacity = kProgramStart;
    }
    // A null pattern or a negative size is compiled as an empty pattern.
    if (mSize < 0 || (mSize > 0 && !mPat)) mSize = 0;

    while (More() && !mError) {
        const uint8_t c = Fetch();
        // Tests the byte as written, not its translated form. Blanks inside brackets are not
        // affected, because Class reads those itself.
        if ((mOpts & kRxExtended) && IsSpace(mPat[mPos - 1])) continue;
        if ((mOpts & kRxExtended) && c == '#') {
            while (More() && mPat[mPos] != kRxNewline) ++mPos;
            if (More()) ++mPos;
            continue;
        }
        switch (c) {
            case '.':
                // This break leaves the switch only; the loop then ends because mError is set.
                if (!Ensure(1)) break;
                SetOperand(mLen);
                Emit1(RX_anychar);
                break;
            case '^':
                Emit1(RX_begline);
                break;
            case '$':
                Emit1(RX_endline);
                break;
            case '[':
                Class();
                break;
            case '(':
                OpenGroup();
                break;
            case ')':
                CloseGroup();
                break;
            case '|':
                Alternation();
                break;
            case '*':
            case '+':
            case '?': {
                if (mLastStart < 0) {
                    Fail(kRxErrInvalid);
                    break;
                }
                bool greedy = true;
                if (More()) {
                    const uint8_t n = Translate(mPat[mPos]);
                    // A second * or + is an error, while a ? behind the quantifier makes it lazy.
                    if (n == '*' || n == '+') {
                        Fail(kRxErrNested);
                        break;
                    }
                    if (n == '?') {
                        greedy = false;
                        ++mPos;
                    }
                }
                // Zero rounds are allowed for * and ?, several for * and +.
                Repeat(c != '+', c != '?', greedy);
                break;
            }
            case '{':
                Interval();
                break;
            case '\\':
                Escape();
                break;
            default:
                Literal(c, false);
                break;
        }
    }
    if (!mError) Finish();
    if (mError) {
        // A failed compilation leaves an empty program, and the pointers into the unfinished code
        // are cleared. The buffer itself stays with the record.
        mRx->length = 0;
        mRx->prefix = nullptr;
        mRx->start_class = nullptr;
        return mError;
    }
    return nullptr;
}

}  // namespace

// Returns null on success, otherwise one of the constant error texts above, which the caller must
// not free.
const char* RX_Compile(const uint8_t* pattern, int32_t length, RX_Pattern* record) {
    if (!record) return kRxErrMemory;
    Compiler compiler(pattern, length, record);
    return compiler.Run();
}
