// The regular-expression engine as its caller sees it: one table of
// (pattern, ignore case, subject) rows with the expected search position and
// match length, or the expected compile error. Rows named after a fault pin
// that fault's mend.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/regex/RX_Fixture.h"

namespace {

using rxtest::Bytes;
using rxtest::Compiled;

// Negative, so no length measured from a match can equal it, while 0 stays free for real empty
// matches such as $ on "abc". Rows that expect -1 or -2 carry it, since they have no match to
// measure.
constexpr int kAnyLength = -100;  // the row does not check the match length

// The rows fill this by position, so a new or moved field changes every row below. The error field
// decides which of the others count: when it is set, only the pattern and the ignore-case flag are
// used, and subject, position and length are placeholders.
struct Row {
    // Shown through SCOPED_TRACE with each failure of the row. All rows run inside one test, so
    // this text is what tells them apart and should stay distinct.
    const char* what;
    // A std::string rather than a plain pointer, because some patterns are put together by Repeat
    // and the compiler is handed a byte count, not a terminated string.
    std::string pattern;
    bool icase;
    // Held with its length, so it may contain a zero byte, as in the rows where a group number too
    // high for the pattern matches "\0" followed by nines.
    std::string subject;
    // Counted in bytes from the start of the subject. For the unrolled class count, "12-1234 "
    // takes 8 bytes and "5678-" another 5, so "123-4567" is found at 13. The two negative values
    // must not be swapped: -1 says that no position matches, -2 that the search gave up, as it
    // does on forty a's and "cb" although b alone would match at 41.
    int position;       // RX_Search result: position, -1 or -2
    // Look-ahead text is not part of it: x(?=y) on "xy" has length 1, and the row with 8000 a's
    // before a c expects 8000, not 8001.
    int length;         // length of the match found, or kAnyLength
    // Compared by text and not by address, and null means that the pattern must compile.
    const char* error;  // expected compile error, or null
};

// Builds the long inputs that meet the engine's limits; a count of zero gives an empty string.
// After "x|", 40000 b's make the second alternative longer than the jump over it can span, so
// compiling fails. The look-ahead rows lie on both sides of the depth limit: 9000 a's give -2,
// while 8000 followed by c still match.
std::string Repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// Takes the length explicitly because building a string from a bare literal stops at the first
// zero byte, which would leave these subjects empty. The count must include that byte: "\0" and
// eleven nines make 12.
std::string B(const char* s, size_t n) {
    return std::string(s, n);
}

// Marks a row whose pattern must compile. The test takes the null as its signal to go on to the
// search.
const char* const kNoError = nullptr;

// Returns the table by value, built anew on each call. The order of the rows carries no meaning,
// since each one compiles its own pattern and starts with empty registers.
std::vector<Row> Rows() {
    // Two levels of escapes meet in these literals. "\\x41" hands the engine a backslash escape,
    // which it marks as exact, while "\xff" puts the raw byte into the pattern. A hex escape in
    // C++ takes in every hex digit that follows, so "\xe9" and "foo" are separate literals;
    // joined, the f would belong to the number. Octal escapes are read differently inside a class:
    // \0101 is the single byte A outside, but in brackets it is 0x08 and then the digit 1, so
    // [\0101] refuses A.
    return {
        // Prefix search.
        {"prefix hit", "a", false, "bab", 1, 1, kNoError},
        {"prefix miss", "x", false, "abc", -1, kAnyLength, kNoError},
        {"prefix in middle", "abc", false, "xxabcx", 2, 3, kNoError},
        {"prefix cut by text end", "abc", false, "xxab", -1, kAnyLength, kNoError},
        {"prefix then rest fails", "abd", false, "abcabd", 3, 3, kNoError},
        // Ignore case through the translate table.
        {"ignore case folds", "abc", true, "xABCx", 1, 3, kNoError},
        {"case kept without flag", "abc", false, "xABCx", -1, kAnyLength, kNoError},
        {"high letters not folded", "\xe9", true, "\xc9", -1, kAnyLength, kNoError},
        {"class folds under ignore case", "[a-z]+", true, "12AbC", 2, 3, kNoError},
        {"inline ignore case", "(?i)a", false, "xa", 1, 1, kNoError},
        // The literal marker compares exactly.
        {"marked byte exact upper", "\\x41", true, "A", 0, 1, kNoError},
        {"marked byte exact lower", "\\x41", true, "a", -1, kAnyLength, kNoError},
        {"marked range end", "[a-\\x43]b", true, "Ab", 0, 2, kNoError},
        {"marked range end upper", "[a-\\x43]b", true, "AB", 0, 2, kNoError},
        {"prefix with marker slow search", "\\x41b", false, "xAb", 1, 2, kNoError},
        {"prefix with marker last byte differs", "\\x41b", false, "xAc", -1, kAnyLength, kNoError},
        {"plain 0xff is marked", "\xff", true, "\xff", 0, 1, kNoError},
        // Line anchors.
        {"begline after newline", "^b", false, "a\nb", 2, 1, kNoError},
        {"endline before final newline", "$", false, "abc\n", 3, 0, kNoError},
        {"endline at end", "$", false, "abc", 3, 0, kNoError},
        {"empty line not at text end", "^$", false, "abc\n", -1, kAnyLength, kNoError},
        {"empty line on empty text", "^$", false, "", 0, 0, kNoError},
        {"begline inside text", "^x", false, "ab\nxy", 3, 1, kNoError},
        {"endbuf2 plain", "\\Z", false, "abc", 3, 0, kNoError},
        {"endbuf2 before final newline", "\\Z", false, "abc\n", 3, 0, kNoError},
        {"endbuf before final newline", "\\z", false, "abc\n", 4, 0, kNoError},
        {"begbuf only at 0", "\\Aab", false, "xab", -1, kAnyLength, kNoError},
        {"begbuf at 0", "\\Aab", false, "abx", 0, 2, kNoError},
        {"empty pattern on empty text", "", false, "", 0, 0, kNoError},
        {"empty pattern", "", false, "abc", 0, 0, kNoError},
        // '.' and the posix option.
        {"dot refuses newline", "a.c", false, "a\nc", -1, kAnyLength, kNoError},
        {"posix dot takes newline", "(?p)a.c", false, "a\nc", 0, 3, kNoError},
        {"dot star stops at newline", "a.*", false, "xab\ncd", 1, 2, kNoError},
        // Unset and open groups match empty.
        {"backreference", "(a)\\1", false, "aa", 0, 2, kNoError},
        {"unset group", "(a)|\\1x", false, "x", 0, 1, kNoError},
        {"open group", "(a\\1)", false, "a", 0, 1, kNoError},
        {"backreference ignore case", "(a)\\1", true, "aA", 0, 2, kNoError},
        // Backtracking into loops.
        {"loop gives back", "a*ab", false, "aaab", 0, 4, kNoError},
        {"finalised loop", "a*b", false, "aaab", 0, 4, kNoError},
        {"alternatives backtrack", "(a|ab)(c|bcd)(d*)", false, "abcd", 0, 4, kNoError},
        {"plus loop", "x(ab)+y", false, "xababy", 0, 6, kNoError},
        {"optional", "colou?r", false, "color", 0, 5, kNoError},
        // Greedy and lazy intervals.
        {"greedy interval", "a{2,3}", false, "aaaa", 0, 3, kNoError},
        {"lazy interval", "a{2,3}?", false, "aaaa", 0, 2, kNoError},
        {"exact group twice", "(ab){2}", false, "abab", 0, 4, kNoError},
        {"exact group twice missing", "(ab){2}", false, "abxab", -1, kAnyLength, kNoError},
        {"counted group", "(ab){3}", false, "abababab", 0, 6, kNoError},
        {"open interval", "a{2,}", false, "aaaaa", 0, 5, kNoError},
        {"interval too few", "a{3}", false, "aa", -1, kAnyLength, kNoError},
        {"unrolled class count", "[0-9]{3}-[0-9]{4}", false, "12-1234 5678-123-4567", 13, 8,
         kNoError},
        {"zero interval", "x{0}y", false, "xy", 1, 1, kNoError},
        {"lazy star", "a*?b", false, "aab", 0, 3, kNoError},
        {"lazy plus", "a+?b", false, "aab", 0, 3, kNoError},
        {"lazy interval then rest", "a{1,3}?b", false, "aaab", 0, 4, kNoError},
        // Look-ahead.
        {"positive look-ahead", "x(?=y)", false, "xy", 0, 1, kNoError},
        {"negative look-ahead passes", "x(?!y)", false, "xz", 0, 1, kNoError},
        {"negative look-ahead refuses", "x(?!y)", false, "xy", -1, kAnyLength, kNoError},
        {"look-ahead in loop", "(?:(?=a)\\w)+", false, "aab", 0, 2, kNoError},
        // Word boundaries, bytes from 0x80 included.
        {"boundary around word", "\\bfoo\\b", false, "(foo)", 1, 3, kNoError},
        {"no boundary inside word", "\\bfoo\\b", false, "xfoo", -1, kAnyLength, kNoError},
        {"letter 0xe9 is a word byte", "\\bfoo", false,
         "\xe9"
         "foo",
         -1, kAnyLength, kNoError},
        {"0xd7 before counts as word", "\\bfoo", false,
         "\xd7"
         "foo",
         -1, kAnyLength, kNoError},
        {"0xd7 at position is no word", "\\b\xd7", false, "\xd7", -1, kAnyLength, kNoError},
        {"word begin and end", "\\<foo\\>", false, "a foo b", 2, 3, kNoError},
        {"not a boundary", "o\\Bo", false, "foo", 1, 2, kNoError},
        {"word class high letter", "\\w", false, "\xd7\xe9", 1, 1, kNoError},
        // Inline options, scoped and unscoped.
        {"colon form holds after group", "(?i:a)b", false, "AB", 0, 2, kNoError},
        {"plain form ends with group", "(?:(?i)a)b", false, "AB", -1, kAnyLength, kNoError},
        {"option switched off", "(?i)a(?-i)b", false, "Ab", 0, 2, kNoError},
        {"option switched off refuses", "(?i)a(?-i)b", false, "AB", -1, kAnyLength, kNoError},
        {"extended option", "(?x) a b # note\n c", false, "abc", 0, 3, kNoError},
        {"comment group", "a(?#note)b", false, "ab", 0, 2, kNoError},
        // \s against [\s] on 0x0B.
        {"escape space skips VT", "\\s", false, "\x0b", -1, kAnyLength, kNoError},
        {"bracket space takes VT", "[\\s]", false, "\x0b", 0, 1, kNoError},
        {"named space takes VT", "[[:space:]]", false, "\x0b", 0, 1, kNoError},
        {"digit escape", "\\d+", false, "ab123c", 2, 3, kNoError},
        {"non-digit class", "\\D", false, "12x", 2, 1, kNoError},
        // Classes.
        {"leading bracket", "[]a]", false, "]", 0, 1, kNoError},
        {"trailing dash", "[a-]", false, "-", 0, 1, kNoError},
        {"named class then dash", "[[:digit:]-]+", false, "x1-2", 1, 3, kNoError},
        {"unclosed class name", "[[:abc]", false, ":", 0, 1, kNoError},
        {"negated class", "[^a]", false, "aab", 2, 1, kNoError},
        {"bracket octal", "[\\0101]", false, "\x08", 0, 1, kNoError},
        {"bracket octal second byte", "[\\0101]", false, "1", 0, 1, kNoError},
        {"bracket octal no A", "[\\0101]", false, "A", -1, kAnyLength, kNoError},
        // Numeric escapes.
        {"hex x counts as digit", "\\xx1", false, "\x01", 0, 1, kNoError},
        {"high group number", "\\9", false,
         B("\0"
           "9",
           2),
         0, 2, kNoError},
        {"octal three digits", "\\101", false, "A", 0, 1, kNoError},
        {"octal with leading zero", "\\0101", false, "A", 0, 1, kNoError},
        {"control escapes", "\\t\\n", false, "x\t\n", 1, 2, kNoError},
        // Alternation.
        {"alternation second", "abc|de", false, "xxde", 2, 2, kNoError},
        {"alternation in group", "x(a|b|c)y", false, "xcy", 0, 3, kNoError},
        // Compile errors.
        {"interval without operand", "{3}", false, "", 0, 0, kRxErrInvalid},
        {"interval after bar", "a|{2}", false, "", 0, 0, kRxErrInvalid},
        {"nested star", "a**", false, "", 0, 0, kRxErrNested},
        {"nested plus star", "a+*", false, "", 0, 0, kRxErrNested},
        {"star without operand", "*a", false, "", 0, 0, kRxErrInvalid},
        {"star after bar", "(|*)", false, "", 0, 0, kRxErrInvalid},
        {"reversed range", "[z-a]", false, "", 0, 0, kRxErrInvalid},
        {"empty class at end", "[]", false, "", 0, 0, kRxErrInvalid},
        {"empty negated class at end", "[^]", false, "", 0, 0, kRxErrInvalid},
        {"unknown class name", "[[:foo:]]", false, "", 0, 0, kRxErrInvalid},
        {"class name at end", "[[:digit:]", false, "", 0, 0, kRxErrInvalid},
        {"dash after class name", "[[:digit:]-a]", false, "", 0, 0, kRxErrInvalid},
        {"bracket at end", "a[", false, "", 0, 0, kRxErrInvalid},
        {"class unclosed", "[ab", false, "", 0, 0, kRxErrPrematureEnd},
        {"range end missing", "[a-", false, "", 0, 0, kRxErrPrematureEnd},
        {"backslash at end", "a\\", false, "", 0, 0, kRxErrInvalid},
        {"brace at end", "a{", false, "", 0, 0, kRxErrInvalid},
        {"big quantifier", "a{40000}", false, "", 0, 0, kRxErrBigQuantifier},
        {"reversed interval", "a{3,2}", false, "", 0, 0, kRxErrBadInterval},
        {"open at end", "a(", false, "", 0, 0, kRxErrPrematureEnd},
        {"question at end", "(?", false, "", 0, 0, kRxErrPrematureEnd},
        {"option run at end", "(?i", false, "", 0, 0, kRxErrPrematureEnd},
        {"comment unclosed", "(?#abc", false, "", 0, 0, kRxErrPrematureEnd},
        {"undefined sequence", "(?q)", false, "", 0, 0, kRxErrUndefinedSeq},
        {"undefined option", "(?iq)", false, "", 0, 0, kRxErrUndefinedOption},
        {"unmatched close", "a)", false, "", 0, 0, kRxErrUnmatchedClose},
        {"unmatched open", "(a", false, "", 0, 0, kRxErrUnmatchedOpen},
        // Literal braces.
        {"literal brace without n", "a{,3}", false, "a{,3}", 0, 5, kNoError},
        {"literal brace with letter", "a{x}", false, "a{x}", 0, 4, kNoError},
        {"literal brace unclosed", "a{2", false, "a{2", 0, 3, kNoError},
        // The look-ahead depth limit.
        {"look-ahead meets deep stack", "a*(?=c)", false, Repeat("a", 9000), -2, kAnyLength,
         kNoError},
        {"look-ahead below the limit", "a*(?=c)", false, Repeat("a", 8000) + "c", 0, 8000,
         kNoError},

        // Faults mended.
        {"fault: jump beyond 16 bits", "x|" + Repeat("b", 40000), false, "", 0, 0, kRxErrTooBig},
        {"fault: interval count restored (no match)", "(?:a|ab){2}c", false, "abc", -1, kAnyLength,
         kNoError},
        {"fault: interval count restored (match)", "(?:a|ab){2}c", false, "abac", 0, 4, kNoError},
        {"fault: counted loop retried", "(?:a|ab){2,3}c", false, "aabac", 0, 5, kNoError},
        {"fault: finalise under ignore case", "a*\\x61", true, "aa", 0, 2, kNoError},
        {"fault: finalise loop with inner loop", "(?:ab*)*bc", false, "abbc", 0, 4, kNoError},
        {"fault: class skip with backreference", "([a-z]*)=\\1", false, "xab=ab", 1, 5, kNoError},
        {"fault: anchored skip with backreference", "(.*)=\\1", false, "xab=ab", 1, 5, kNoError},
        {"fault: dot-star at text end", ".*\\z", false, "ab\n", 3, 0, kNoError},
        {"fault: anchored scan needs a loop", "(.|ab)c", false, "xyzc", 2, 2, kNoError},
        {"fault: options restored on backtrack", "(?:(?i)xz)|y", false, "Y", -1, kAnyLength,
         kNoError},
        {"fault: options hold across bar", "x(?i)b|c", false, "c", 0, 1, kNoError},
        {"fault: options hold across bar upper", "x(?i)b|c", false, "C", 0, 1, kNoError},
        {"fault: options leave group alike", "(?:(?i)a|b)c", false, "AC", -1, kAnyLength, kNoError},
        {"fault: options leave group alike 2", "(?:(?i)a|b)c", false, "Ac", 0, 2, kNoError},
        {"fault: posix per alternative in map", "(?p)a|.", false, "\n", 0, 1, kNoError},
        {"fault: map flags translated bytes", "x|(?:(?i)a)", false, "x", 0, 1, kNoError},
        {"fault: map under switched-off case", "(?-i)x", true, "x", 0, 1, kNoError},
        {"fault: map under switched-off case upper", "(?-i)x", true, "X", -1, kAnyLength, kNoError},
        // Each way of sharing the a's among the passes of the outer loop is a
        // path of its own: about 2^40 of them before the b at 41 is reached,
        // which no bound on the steps that polynomial work needs can cover. The
        // search gives up with -2 rather than run on.
        {"fault: begbuf keeps -2", "\\A(a*)*b", false, Repeat("a", 40) + "cb", -2, kAnyLength,
         kNoError},
        {"fault: catastrophic nested star", "(a*)*b", false, Repeat("a", 40) + "cb", -2, kAnyLength,
         kNoError},
        {"fault: catastrophic alternation", "(a|aa)*b", false, Repeat("a", 60) + "cb", -2,
         kAnyLength, kNoError},
        // Loops whose body may match empty.
        {"fault: x{0} skip is no loop end", "a*b{0}c?", false, "x", 0, 0, kNoError},
        {"fault: x{0} skip in an alternative", "(x)|y{0}z*", false, "q", 0, 0, kNoError},
        {"fault: empty first pass of +", "(|a)+b", false, "b", 0, 1, kNoError},
        {"empty first pass of + then more", "(|a)+b", false, "aab", 0, 3, kNoError},
        {"fault: empty first pass of + inside", "x(a*|b)+y", false, "xy", 0, 2, kNoError},
        {"fault: empty first pass of + at a class", "([a-z]*|[0-9])+@", false, "@", 0, 1, kNoError},
        {"fault: loop at the end keeps its alternatives", "b($|x)+", false, "b", 0, 1, kNoError},
        {"fault: loop at the end keeps its alternatives 2", "x(y?|z)+", false, "x", 0, 1, kNoError},
        {"fault: loop at the end keeps its alternatives 3", "a+((b(a*|$$))){1,}", false,
         "aabcabadbcd", 0, 3, kNoError},
        {"fault: pass that consumed is not empty", "(a(|b))*c", false, "aac", 0, 3, kNoError},
        {"fault: pass that consumed is not empty (+)", "(a(|b))+c", false, "aac", 0, 3, kNoError},
        {"fault: empty passes end a counted loop", "(c{0,2}){2,}aa", false, "dcbdaa", 4, 2,
         kNoError},
        {"empty passes before a counted minimum", "(a|){3,}b", false, "b", 0, 1, kNoError},
        {"fault: quadratic work within the budget", ".*x.*y", false, Repeat("x", 2000) + "\nxy",
         2001, 2, kNoError},
        // Lazy loops keep the alternatives of their body.
        {"fault: lazy star keeps the body's entries", "(?:a|ab)*?c", false, "abc", 0, 3, kNoError},
        {"fault: lazy plus keeps the body's entries", "(a|ab)+?c", false, "abc", 0, 3, kNoError},
        {"fault: lazy interval keeps the body's entries", "(a|ab){2,3}?c", false, "aababc", 0, 6,
         kNoError},
        {"fault: lazy interval from 0 tries its exit first", "a{0,2}?ab", false, "ab", 0, 2,
         kNoError},
        {"fault: lazy star with an empty alternative", "(|a)*?b", false, "aab", 0, 3, kNoError},
        // A loop whose exit is the end of an enclosing loop.
        {"fault: interval inside a star", "a{1,2}*b", false, "aaab", 0, 4, kNoError},
        {"fault: interval inside a star 2", "a{2,3}*c", false, "aaaaac", 0, 6, kNoError},
        {"fault: huge interval saturates", "a{99999999999}", false, "", 0, 0, kRxErrBigQuantifier},
        {"fault: huge group number saturates", "\\99999999999", false,
         B("\0"
           "99999999999",
           12),
         0, 12, kNoError},
    };
}

// The base class installs the a-z to A-Z table before the test body runs. Without a table ignore
// case has no effect, and rows such as "abc" against "xABCx" with the flag set would fail.
class RxSearchTable : public rxtest::RxTest {};

// Each row is compiled and then goes one of two ways: an error row compares the message and is
// done, any other row is searched twice, first with registers to check position and length, then
// without them to check that the answer stays the same. EXPECT failures let the loop go on to the
// next row, but an ASSERT failure leaves the whole test, so the rows after it are not checked.
TEST_F(RxSearchTable, EveryRow) {
    // The temporary vector lives until the loop ends, so the reference to each row, and the
    // pointers taken from it, stay valid in the body.
    for (const Row& row : Rows()) {
        SCOPED_TRACE(row.what);
        // Compiled inside the loop, so each row gets a fresh pattern that is released at the end
        // of its pass, also when the pass leaves through continue or a failed ASSERT. The pattern
        // is made with a first-byte map, so the rows exercise the search with its accelerators on.
        Compiled rx(row.pattern, row.icase);
        if (row.error) {
            // A pattern that compiles although an error is expected stops the test here, before
            // its missing message is compared.
            ASSERT_NE(rx.error(), nullptr) << row.pattern;
            EXPECT_STREQ(rx.error(), row.error) << row.pattern;
            // Skips the search, because an error row has no real subject and its position of 0
            // must not be taken for an expected match.
            continue;
        }
        // The search below needs a program that compiled; a failed pattern would answer -1 and
        // could pass for a row that expects no match. The message is put together only when the
        // check fails, and then rx.error() is not null.
        ASSERT_EQ(rx.error(), nullptr) << row.pattern << ": " << rx.error();
        // Starts zeroed for each row, so the matcher allocates the arrays afresh and no group
        // position from an earlier row can be mistaken for this one's. From here to the frees only
        // EXPECT is used; an ASSERT in between would return early and leak both arrays.
        RX_Registers regs{};
        // The engine takes 32-bit signed lengths. An empty subject gives 0, which is still
        // searched at position 0, where ^$ and the empty pattern are expected to match.
        const int32_t size = static_cast<int32_t>(row.subject.size());
        // A range of size tries the positions from 0 up to and including the end of the text. The
        // last one matters for empty matches: $ on "abc" is found at 3 and \z on "abc\n" at 4,
        // both equal to the size.
        const int32_t got = RX_Search(rx.get(), Bytes(row.subject), size, 0, size, &regs);
        // Compares the exact value, so a search that gives up with -2 does not satisfy a row that
        // expects -1, nor the other way round.
        EXPECT_EQ(got, row.position) << row.pattern;
        // Registers are read only after a match, because a row without one gives no promise about
        // their contents, and the arrays may still be null. A row that expected no match but got
        // one is reported by the position check above.
        if (got >= 0 && row.length != kAnyLength) {
            // Register 0 spans the whole match, so its start must be the position the search
            // returned.
            EXPECT_EQ(regs.starts[0], got);
            // The end is exclusive, so the difference is the byte count: abc in "xxabcx" starts at
            // 2 and ends at 5, which gives 3.
            EXPECT_EQ(regs.ends[0] - regs.starts[0], row.length) << row.pattern;
        }
        // A second search of the same pattern answers alike: the program's
        // run-time writes do not leak from one search into the next.
        EXPECT_EQ(RX_Search(rx.get(), Bytes(row.subject), size, 0, size, nullptr), got)
            << row.pattern;
        // The arrays belong to the caller and come from the C heap, so they are released with free
        // and not delete. If the search never allocated them they are still null from the
        // initialisation, and freeing null does nothing.
        std::free(regs.starts);
        std::free(regs.ends);
    }
}

}  // namespace
