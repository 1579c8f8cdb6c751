// The syntax our regular expressions share with glibc's POSIX extended ones,
// for the differential test and the fuzz target: a parser that accepts a
// pattern only when both engines read it alike, a seeded generator of such
// patterns, a model that answers the first match position from the parse tree
// (sets of end positions, so it cannot share a fault with either backtracker),
// and glibc's answer through regcomp/regexec.
//
// Shared means: literals (letters, digits and a few punctuation bytes), '.',
// bracket classes of such bytes, same-kind ranges and [:alpha:] [:digit:]
// [:alnum:], groups, '|' (empty alternatives too), quantifiers after an atom
// (* + ? {m} {m,} {m,n}, bounds below 10), and ^ $ unquantified. A second
// quantifier repeats the first's whole loop in both engines where it is an
// interval, or a * or + after an interval; *? and ?? (lazy for us, an
// optional loop for glibc) hold the same texts, so the first match position
// agrees. Texts
// hold printable ASCII without a newline, where line and text anchors agree.
// Ignore case folds ASCII letters only, as our caller's table and glibc's
// REG_ICASE in the C locale both do.
#pragma once

#include <regex.h>

#include <bitset>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace rxtest {

// Longest text the model handles (its end sets are 64-bit masks).
constexpr size_t kSharedMaxText = 62;
constexpr int kSharedMaxBound = 9;

inline uint8_t FoldAscii(uint8_t c) {
    return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 'a' + 'A') : c;
}

inline bool SharedLiteral(uint8_t c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
        case ' ':
        case '-':
        case '_':
        case '=':
        case '@':
        case ',':
        case ';':
        case ':':
        case '!':
        case '%':
        case '&':
        case '/':
        case '<':
        case '>':
        case '~':
            return true;
        default:
            return false;
    }
}

inline bool SharedText(const uint8_t* text, size_t n) {
    if (n > kSharedMaxText) return false;
    for (size_t i = 0; i < n; ++i)
        if (text[i] < 0x20 || text[i] > 0x7E) return false;
    return true;
}

// Parse tree of a shared pattern; nodes live in one vector, kids by index.
struct SharedNode {
    enum Kind { kChar, kAny, kSet, kBol, kEol, kCat, kAlt, kRepeat };
    Kind kind;
    uint8_t ch = 0;
    std::bitset<256> set;  // kSet: the listed bytes
    bool negate = false;
    int min = 0;
    int max = 0;  // -1: unbounded
    std::vector<int> kids;

    static SharedNode Of(Kind kind) {
        SharedNode node;
        node.kind = kind;
        return node;
    }
};

class SharedTree {
public:
    // Parses `pattern`; false when it leaves the shared syntax.
    bool Parse(const std::string& pattern) {
        mNodes.clear();
        mPat = pattern;
        mPos = 0;
        mRoot = Alternation(0);
        return mRoot >= 0 && mPos == mPat.size();
    }

    // First start position at which the pattern matches `text`, or -1; the
    // last one when `backwards`.
    int FirstMatch(const std::string& text, bool icase, bool backwards = false) const {
        const int n = static_cast<int>(text.size());
        Model model(*this, text, icase);
        for (int k = 0; k <= n; ++k) {
            const int i = backwards ? n - k : k;
            if (model.Ends(mRoot, i)) return i;
        }
        return -1;
    }

    // glibc's known fault: an anchor inside a repeated group.
    bool AnchorInsideRepeat() const { return AnchorUnder(mRoot, false); }

    // A loop that may run more than once holds another: the shape whose
    // backtracking grows exponentially with the text.
    bool LoopInsideLoop() const { return LoopsUnder(mRoot, false); }

private:
    int Add(SharedNode node) {
        mNodes.push_back(std::move(node));
        return static_cast<int>(mNodes.size()) - 1;
    }
    bool More() const { return mPos < mPat.size(); }
    uint8_t Peek() const { return static_cast<uint8_t>(mPat[mPos]); }

    int Alternation(int depth) {
        if (depth > 16) return -1;
        SharedNode alt = SharedNode::Of(SharedNode::kAlt);
        for (;;) {
            const int branch = Branch(depth);
            if (branch < 0) return -1;
            alt.kids.push_back(branch);
            if (!More() || Peek() != '|') break;
            ++mPos;
        }
        if (alt.kids.size() == 1) return alt.kids[0];
        return Add(std::move(alt));
    }

    int Branch(int depth) {
        SharedNode cat = SharedNode::Of(SharedNode::kCat);
        while (More() && Peek() != '|' && Peek() != ')') {
            const uint8_t c = Peek();
            int atom;
            bool quantifiable = true;
            if (c == '^' || c == '$') {
                ++mPos;
                atom = Add(SharedNode::Of(c == '^' ? SharedNode::kBol : SharedNode::kEol));
                quantifiable = false;
            } else if (c == '.') {
                ++mPos;
                atom = Add(SharedNode::Of(SharedNode::kAny));
            } else if (c == '[') {
                atom = Class();
            } else if (c == '(') {
                ++mPos;
                atom = Alternation(depth + 1);
                if (atom < 0 || !More() || Peek() != ')') return -1;
                ++mPos;
            } else if (SharedLiteral(c)) {
                ++mPos;
                SharedNode lit = SharedNode::Of(SharedNode::kChar);
                lit.ch = c;
                atom = Add(std::move(lit));
            } else {
                return -1;
            }
            if (atom < 0) return -1;
            for (int count = 0; More() && IsQuantifier(Peek()); ++count) {
                const uint8_t q = Peek();
                const bool interval = q == '{';
                if (!quantifiable || count == 2) return -1;
                if (count == 1) {
                    if (q == '?') {
                        // Lazy: the same texts as the greedy loop, after * or ?.
                        if (mLastQuantifier != '*' && mLastQuantifier != '?') return -1;
                        ++mPos;
                        quantifiable = false;
                        continue;
                    }
                    if (!interval && mLastQuantifier != '{') return -1;
                }
                int min = 1;
                int max = 1;
                if (!Quantifier(min, max)) return -1;
                mLastQuantifier = q;
                SharedNode loop = SharedNode::Of(SharedNode::kRepeat);
                loop.min = min;
                loop.max = max;
                loop.kids.push_back(atom);
                atom = Add(std::move(loop));
            }
            cat.kids.push_back(atom);
        }
        return Add(std::move(cat));
    }

    static bool IsQuantifier(uint8_t c) { return c == '*' || c == '+' || c == '?' || c == '{'; }

    // Reads the quantifier at the position; false on one outside the shared
    // syntax.
    bool Quantifier(int& min, int& max) {
        const uint8_t c = Peek();
        if (c == '*' || c == '+' || c == '?') {
            ++mPos;
            min = c == '+' ? 1 : 0;
            max = c == '?' ? 1 : -1;
            return true;
        }
        ++mPos;  // '{'
        auto digit = [this](int& v) {
            if (!More() || Peek() < '0' || Peek() > '9') return false;
            v = Peek() - '0';
            ++mPos;
            return !(More() && Peek() >= '0' && Peek() <= '9');  // one digit only
        };
        if (!digit(min)) return false;
        max = min;
        if (More() && Peek() == ',') {
            ++mPos;
            max = -1;
            if (More() && Peek() != '}' && (!digit(max) || max < min)) return false;
        }
        if (!More() || Peek() != '}') return false;
        ++mPos;
        return true;
    }

    int Class() {
        ++mPos;  // '['
        SharedNode node = SharedNode::Of(SharedNode::kSet);
        if (More() && Peek() == '^') {
            node.negate = true;
            ++mPos;
        }
        bool any = false;
        while (More() && Peek() != ']') {
            const uint8_t c = Peek();
            if (c == '[') {
                static const struct {
                    const char* text;
                    bool (*test)(int);
                } kNamed[] = {
                    {"[:alpha:]",
                     [](int b) { return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z'); }},
                    {"[:digit:]", [](int b) { return b >= '0' && b <= '9'; }},
                    {"[:alnum:]", [](int b) {
                         return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') ||
                                (b >= '0' && b <= '9');
                     }}};
                bool found = false;
                for (const auto& named : kNamed) {
                    if (mPat.compare(mPos, std::string(named.text).size(), named.text) == 0) {
                        for (int b = 0; b < 256; ++b)
                            if (named.test(b)) node.set.set(static_cast<size_t>(b));
                        mPos += std::string(named.text).size();
                        found = true;
                        break;
                    }
                }
                if (!found) return -1;
                any = true;
                continue;
            }
            auto kind = [](uint8_t b) {
                return (b >= 'a' && b <= 'z')   ? 1
                       : (b >= 'A' && b <= 'Z') ? 2
                       : (b >= '0' && b <= '9') ? 3
                                                : 0;
            };
            if (kind(c) == 0) return -1;
            ++mPos;
            if (mPos + 1 < mPat.size() && Peek() == '-' && mPat[mPos + 1] != ']') {
                const uint8_t last = static_cast<uint8_t>(mPat[mPos + 1]);
                if (kind(last) != kind(c) || last < c) return -1;
                mPos += 2;
                for (int b = c; b <= last; ++b) node.set.set(static_cast<size_t>(b));
            } else {
                node.set.set(c);
            }
            any = true;
        }
        if (!any || !More()) return -1;
        ++mPos;  // ']'
        return Add(std::move(node));
    }

    bool LoopsUnder(int at, bool inLoop) const {
        const SharedNode& node = mNodes[static_cast<size_t>(at)];
        const bool loop = node.kind == SharedNode::kRepeat && node.max != 0 && node.max != 1;
        if (loop && inLoop) return true;
        for (int kid : node.kids)
            if (LoopsUnder(kid, inLoop || loop)) return true;
        return false;
    }

    bool AnchorUnder(int at, bool repeated) const {
        const SharedNode& node = mNodes[static_cast<size_t>(at)];
        if (node.kind == SharedNode::kBol || node.kind == SharedNode::kEol) return repeated;
        const bool below = repeated || node.kind == SharedNode::kRepeat;
        for (int kid : node.kids)
            if (AnchorUnder(kid, below)) return true;
        return false;
    }

    // End positions reachable from each start, memoised per node and start.
    struct Model {
        const SharedTree& tree;
        const std::string& text;
        bool icase;
        std::vector<uint64_t> memo;
        std::vector<bool> done;

        Model(const SharedTree& t, const std::string& s, bool fold)
            : tree(t),
              text(s),
              icase(fold),
              memo(t.mNodes.size() * (s.size() + 1), 0),
              done(t.mNodes.size() * (s.size() + 1), false) {}

        uint8_t Fold(uint8_t c) const { return icase ? FoldAscii(c) : c; }
        bool InSet(const SharedNode& node, uint8_t c) const {
            bool in = node.set.test(c);
            if (icase)
                for (int x = 0; x < 256 && !in; ++x)
                    in = node.set.test(static_cast<size_t>(x)) &&
                         FoldAscii(static_cast<uint8_t>(x)) == FoldAscii(c);
            return in != node.negate;
        }
        uint64_t Step(int kid, uint64_t from) {
            uint64_t out = 0;
            for (int i = 0; i <= static_cast<int>(text.size()); ++i)
                if (from & (uint64_t{1} << i)) out |= Ends(kid, i);
            return out;
        }
        uint64_t Ends(int at, int i) {
            const size_t slot =
                static_cast<size_t>(at) * (text.size() + 1) + static_cast<size_t>(i);
            if (done[slot]) return memo[slot];
            const SharedNode& node = tree.mNodes[static_cast<size_t>(at)];
            const int n = static_cast<int>(text.size());
            const uint64_t here = uint64_t{1} << i;
            const uint64_t next = i < n ? here << 1 : 0;
            uint64_t out = 0;
            switch (node.kind) {
                case SharedNode::kChar:
                    if (i < n &&
                        Fold(static_cast<uint8_t>(text[static_cast<size_t>(i)])) == Fold(node.ch))
                        out = next;
                    break;
                case SharedNode::kAny:
                    out = next;
                    break;
                case SharedNode::kSet:
                    if (i < n && InSet(node, static_cast<uint8_t>(text[static_cast<size_t>(i)])))
                        out = next;
                    break;
                case SharedNode::kBol:
                    out = i == 0 ? here : 0;
                    break;
                case SharedNode::kEol:
                    out = i == n ? here : 0;
                    break;
                case SharedNode::kCat:
                    out = here;
                    for (int kid : node.kids) out = Step(kid, out);
                    break;
                case SharedNode::kAlt:
                    for (int kid : node.kids) out |= Ends(kid, i);
                    break;
                case SharedNode::kRepeat: {
                    uint64_t reach = here;
                    for (int k = 0; k < node.min; ++k) reach = Step(node.kids[0], reach);
                    out = reach;
                    for (int k = node.min; node.max < 0 || k < node.max; ++k) {
                        reach = Step(node.kids[0], reach);
                        if ((out | reach) == out) break;
                        out |= reach;
                    }
                    break;
                }
            }
            done[slot] = true;
            memo[slot] = out;
            return out;
        }
    };

    std::vector<SharedNode> mNodes;
    std::string mPat;
    size_t mPos = 0;
    int mRoot = -1;
    uint8_t mLastQuantifier = 0;
};

// Deterministic choices from a seed (std::mt19937 is fixed by the standard;
// the distributions are not, so none is used).
class SharedGenerator {
public:
    explicit SharedGenerator(uint32_t seed) : mRng(seed) {}

    uint32_t Below(uint32_t n) { return static_cast<uint32_t>(mRng() % n); }

    // A pattern over `alphabet` plus one byte the texts never hold.
    std::string Pattern(const std::string& alphabet) {
        mAlphabet = alphabet;
        return Alternation(0);
    }

    std::string Text(const std::string& alphabet, size_t maxLength) {
        std::string text;
        const size_t n = Below(static_cast<uint32_t>(maxLength + 1));
        for (size_t i = 0; i < n; ++i)
            text += alphabet[Below(static_cast<uint32_t>(alphabet.size()))];
        return text;
    }

private:
    char Letter() {
        // One pattern literal in eight is a byte outside the text alphabet.
        if (Below(8) == 0) return 'z';
        return mAlphabet[Below(static_cast<uint32_t>(mAlphabet.size()))];
    }

    std::string Alternation(int depth) {
        std::string out = Branch(depth);
        const uint32_t extra = Below(10) < 7 ? 0 : 1 + Below(2);
        for (uint32_t k = 0; k < extra; ++k) out += "|" + Branch(depth);
        return out;
    }

    std::string Branch(int depth) {
        std::string out;
        const uint32_t items = Below(10) == 0 ? 0 : 1 + Below(depth == 0 ? 3 : 2);
        for (uint32_t k = 0; k < items; ++k) out += Piece(depth);
        return out;
    }

    std::string Piece(int depth) {
        const uint32_t pick = Below(depth < 2 ? 12 : 9);
        std::string atom;
        if (pick < 5) {
            atom = Letter();
        } else if (pick == 5) {
            atom = ".";
        } else if (pick == 6) {
            atom = Class();
        } else if (pick == 7) {
            return Below(2) ? "^" : "$";  // anchors take no quantifier
        } else if (pick == 8) {
            atom = Letter();
            atom += Letter();
            return atom;
        } else {
            atom = "(" + Alternation(depth + 1) + ")";
        }
        std::string q = Quantifier();
        if (q.empty() || Below(6) != 0) return atom + q;
        // A second quantifier, of a kind both engines read alike.
        if (q == "*" || q == "?") return atom + q + (Below(2) ? "?" : Interval());
        if (q[0] == '{') return atom + q + (Below(2) ? (Below(2) ? "*" : "+") : Interval());
        return atom + q + Interval();
    }

    std::string Class() {
        std::string out = Below(4) == 0 ? "[^" : "[";
        if (Below(8) == 0) return out + (Below(2) ? "[:alpha:]]" : "[:digit:]]");
        const uint32_t items = 1 + Below(2);
        for (uint32_t k = 0; k < items; ++k) {
            const char c = mAlphabet[Below(static_cast<uint32_t>(mAlphabet.size()))];
            out += c;
            const bool lower = c >= 'a' && c <= 'x';
            if (lower && Below(3) == 0) {
                out += '-';
                out += static_cast<char>(c + 1 + static_cast<char>(Below(2)));
            }
        }
        return out + "]";
    }

    std::string Quantifier() {
        switch (Below(16)) {
            case 0:
            case 1:
                return "*";
            case 2:
                return "+";
            case 3:
                return "?";
            case 4:
            case 5:
            case 6:
                return Interval();
            default:
                return "";
        }
    }

    std::string Interval() {
        const uint32_t lo = Below(3);
        switch (Below(3)) {
            case 0:
                return "{" + std::to_string(lo) + "}";
            case 1:
                return "{" + std::to_string(lo) + ",}";
            default:
                return "{" + std::to_string(lo) + "," + std::to_string(lo + Below(3)) + "}";
        }
    }

    std::mt19937 mRng;
    std::string mAlphabet;
};

// A pattern compiled by glibc (REG_EXTENDED, REG_ICASE when asked, C locale).
class GlibcPattern {
public:
    GlibcPattern(const std::string& pattern, bool icase)
        : mCompiled(regcomp(&mRe, pattern.c_str(), REG_EXTENDED | (icase ? REG_ICASE : 0)) == 0) {}
    ~GlibcPattern() {
        if (mCompiled) regfree(&mRe);
    }
    GlibcPattern(const GlibcPattern&) = delete;
    GlibcPattern& operator=(const GlibcPattern&) = delete;

    bool compiled() const { return mCompiled; }
    // The first match position in `text`, or -1 (also when regcomp refused).
    int FirstMatch(const std::string& text) const {
        regmatch_t m[1];
        if (!mCompiled || regexec(&mRe, text.c_str(), 1, m, 0) != 0) return -1;
        return static_cast<int>(m[0].rm_so);
    }

private:
    regex_t mRe;
    bool mCompiled;
};

}  // namespace rxtest
