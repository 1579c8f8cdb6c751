// Tests of KRN_String: storage rules, aliasing, comparison, number
// formatting (also under a non-C process locale) and the text conversions.
#include "kernel/KRN_String.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <cstring>
#include <string>

#include "tests/support/TestLocale.h"

namespace {

// Copies by length, not up to the terminator, so a zero byte inside the text would show up in a
// comparison. A string without storage also gives the empty text here; tests that must tell the
// two apart look at GetText() directly.
std::string Bytes(const KRN_String& s) {
    return s.GetText() ? std::string(s.GetText(), s.GetLength()) : std::string();
}

// Every string with storage must keep its terminator inside its storage.
void ExpectSound(const KRN_String& s) {
    if (s.GetText() == nullptr) {
        EXPECT_EQ(s.GetCapacity(), 0u);
        EXPECT_EQ(s.GetLength(), 0u);
    } else {
        // Asserts rather than expects: with a bad length the function returns here, before the
        // next line reads outside the storage.
        ASSERT_LT(s.GetLength(), s.GetCapacity());
        EXPECT_EQ(s.GetText()[s.GetLength()], 0);
    }
}

TEST(KrnString, ConstructorsSetUpStorage) {
    KRN_String none;
    EXPECT_EQ(none.GetText(), nullptr);
    EXPECT_EQ(none.GetCapacity(), 0u);
    EXPECT_STREQ(none.CStr(), "");

    // A copy does not reproduce the state without storage: it gets one byte that holds just the
    // terminator.
    KRN_String copyOfNone(none);
    EXPECT_STREQ(copyOfNone.GetText(), "");
    EXPECT_EQ(copyOfNone.GetCapacity(), 1u);

    // The capacity counts the terminator, so room for 5 characters means 6 bytes.
    KRN_String buffer(5, kKRN_ZeroFill);
    EXPECT_EQ(buffer.GetLength(), 0u);
    EXPECT_EQ(buffer.GetCapacity(), 6u);
    for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(buffer.GetText()[i], 0);
    // Writing through GetText() leaves the length at 0 until SetLength is called. The sixth byte
    // is still zero from the fill and ends the text.
    std::memcpy(buffer.GetText(), "hello", 5);
    buffer.SetLength(5);
    EXPECT_STREQ(buffer.GetText(), "hello");
    buffer.SetLength(99);  // cut to what the storage holds
    EXPECT_EQ(buffer.GetLength(), 5u);

    KRN_String filled(3, 'z');
    EXPECT_STREQ(filled.GetText(), "zzz");
    EXPECT_EQ(filled.GetCapacity(), 4u);

    KRN_String fromNull(static_cast<const char*>(nullptr));
    EXPECT_STREQ(fromNull.GetText(), "");
    EXPECT_EQ(fromNull.GetCapacity(), 1u);

    // The count is an upper limit: the source ends after 3 characters, so 10 must not read past
    // its terminator.
    KRN_String cut("abc", 10);
    EXPECT_EQ(Bytes(cut), "abc");
    KRN_String part("abcdef", 2);
    EXPECT_EQ(Bytes(part), "ab");
    EXPECT_EQ(part.GetCapacity(), 3u);
    KRN_String nullPart(nullptr, 4);
    EXPECT_STREQ(nullPart.GetText(), "");

    // The copy owns a separate block of the same size; sharing one would free it twice.
    KRN_String copy(part);
    EXPECT_NE(copy.GetText(), part.GetText());
    EXPECT_EQ(Bytes(copy), "ab");
    EXPECT_EQ(copy.GetCapacity(), 3u);
}

TEST(KrnString, CopyAndMoveNeverShareStorage) {
    KRN_String a("first");
    KRN_String b("second, longer");
    b = a;
    EXPECT_NE(a.GetText(), b.GetText());
    EXPECT_EQ(Bytes(b), "first");
    b = b;  // self-assignment keeps the text
    EXPECT_EQ(Bytes(b), "first");

    // Moving hands the block over and leaves the source without storage, not with an empty text.
    KRN_String moved(std::move(a));
    EXPECT_EQ(Bytes(moved), "first");
    EXPECT_EQ(a.GetText(), nullptr);  // NOLINT(bugprone-use-after-move)
    KRN_String target("x");
    target = std::move(moved);
    EXPECT_EQ(Bytes(target), "first");
    EXPECT_EQ(moved.GetText(), nullptr);  // NOLINT(bugprone-use-after-move)

    KRN_String none;
    KRN_String fromNone("keep");
    fromNone = none;  // a string without storage copies as the empty text
    EXPECT_STREQ(fromNone.GetText(), "");
}

TEST(KrnString, AssignStorageRules) {
    KRN_String s("abcdef");
    // The address is kept because equal contents would not show whether the storage was reused.
    const char* before = s.GetText();
    s.Assign("xy", 2);  // fits: same storage
    EXPECT_EQ(s.GetText(), before);
    EXPECT_EQ(Bytes(s), "xy");
    // The capacity stays at the 7 bytes taken for "abcdef"; a shorter text does not shrink it.
    EXPECT_EQ(s.GetCapacity(), 7u);

    s.Assign("", 0);  // zero bytes: fresh 1-byte storage
    EXPECT_EQ(s.GetCapacity(), 1u);
    EXPECT_STREQ(s.GetText(), "");

    s.Assign("0123456789", 10);  // n >= capacity: exact fresh storage
    EXPECT_EQ(s.GetCapacity(), 11u);

    const char* kept = s.GetText();
    s.Assign(nullptr, 3);  // null source: nothing changes, not even length
    EXPECT_EQ(s.GetText(), kept);
    EXPECT_EQ(s.GetLength(), 10u);

    // Three characters fit in the 11 bytes, so source and target share one block: the bytes at 4
    // to 6 move to the front.
    s.Assign(s.GetText() + 4, 3);  // overlapping source inside the string
    EXPECT_EQ(Bytes(s), "456");

    KRN_String none;
    // A null source changes nothing here either, so the string does not even gain an empty text.
    none.Assign(static_cast<const char*>(nullptr));
    EXPECT_EQ(none.GetText(), nullptr);
}

TEST(KrnString, AppendGrowsByHalfAgainAndAcceptsItsOwnText) {
    KRN_String s("ab");
    ASSERT_EQ(s.GetCapacity(), 3u);
    s.Append("cde", 3);
    EXPECT_EQ(Bytes(s), "abcde");
    EXPECT_EQ(s.GetCapacity(), 9u);  // 1.5 x the 6 bytes needed

    s.Append(s.GetText() + 1, 3);  // grows while reading its own old storage
    EXPECT_EQ(Bytes(s), "abcdebcd");
    ExpectSound(s);

    // The result needs 5 + 5 + 1 = 11 of the 21 bytes, so nothing is reallocated. The first byte
    // appended overwrites the terminator of the source, so the copy has to go by the count.
    KRN_String roomy(20, kKRN_ZeroFill);
    roomy.Assign("hello", 5);
    roomy.Append(roomy.GetText(), 5);  // in place, own text
    EXPECT_EQ(Bytes(roomy), "hellohello");
    EXPECT_EQ(roomy.GetCapacity(), 21u);

    KRN_String none;
    none.Append("", 0);  // writing leaves the no-storage state
    EXPECT_STREQ(none.GetText(), "");
    none.Append('x');
    none.Append(KRN_String("yz"));
    EXPECT_EQ(Bytes(none), "xyz");

    KRN_String concat("old");
    // Concatenation takes exact storage, 2 + 3 + 1 = 6 bytes, without the spare room that Append
    // adds.
    concat.AssignConcat("12", 2, "345", 3);
    EXPECT_EQ(Bytes(concat), "12345");
    EXPECT_EQ(concat.GetCapacity(), 6u);
}

// Appending one byte at a time used to take exact storage each time, so a
// text of n bytes cost n reallocations and n^2/2 copied bytes (a quoted
// literal of 1 MB took minutes). Growth by half again keeps the number of
// reallocations logarithmic; the contents follow a std::string model.
TEST(KrnString, AppendOneByteAtATimeReallocatesLogarithmically) {
    KRN_String s;
    std::string model;
    uint32_t reallocations = 0;
    const char* storage = nullptr;
    for (uint32_t i = 0; i < 200000; ++i) {
        const char ch = static_cast<char>('a' + i % 26);
        if (i % 1000 == 999) {
            // First reached at i = 999, where it takes 3 bytes from offset 499. The text is at
            // least i bytes long by then, so i / 2 + 3 stays inside it. The model does the same
            // with its own text.
            s.Append(s.GetText() + i / 2, 3);  // now and then its own text
            model.append(model, i / 2, 3);
        } else {
            s.Append(ch);
            model.push_back(ch);
        }
        // A changed address is counted as a reallocation; the first append, which leaves the state
        // without storage, counts too.
        if (s.GetText() != storage) {
            ++reallocations;
            storage = s.GetText();
        }
        ASSERT_LT(s.GetLength(), s.GetCapacity());
    }
    EXPECT_EQ(Bytes(s), model);
    // The text ends at 199800 + 200 * 3 = 200400 bytes. Growing by half each time gets there in
    // about 30 steps, so 40 leaves some slack while exact growth would fail by far.
    EXPECT_LE(reallocations, 40u);
    ExpectSound(s);
}

// A position past the end is cut to the length: "xy" at 10 in "abc" is appended. Position 0 puts
// the text in front, and an empty text changes nothing.
TEST(KrnString, InsertCutsPositionAndGrowsFirst) {
    struct Case {
        const char* start;
        const char* text;
        uint32_t pos;
        const char* expected;
    } cases[] = {
        {"abc", "xy", 10, "abcxy"}, {"abc", "xy", 0, "xyabc"}, {"abc", "xy", 1, "axybc"},
        {"abc", "", 1, "abc"},      {"", "q", 0, "q"},
    };
    for (const Case& c : cases) {
        KRN_String s(c.start);
        s.Insert(c.text, c.pos);
        EXPECT_EQ(Bytes(s), c.expected) << c.start << " + " << c.text << " @" << c.pos;
        ExpectSound(s);
    }

    KRN_String nullText("abc");
    // A null text is ignored and leaves the string as it was.
    nullText.Insert(nullptr, 1);
    EXPECT_EQ(Bytes(nullText), "abc");

    // Capacity equal to length + inserted: one byte short for the
    // terminator, so the storage must grow before anything is written.
    KRN_String tight(4, kKRN_ZeroFill);
    tight.Assign("ab", 2);
    tight.Insert("cd", 1);
    EXPECT_EQ(Bytes(tight), "acdb");
    EXPECT_EQ(tight.GetCapacity(), 5u);

    // Inserting its own text, in place and with growth.
    KRN_String roomy(20, kKRN_ZeroFill);
    roomy.Assign("abcd", 4);
    // The source "bcd" lies in the tail that has to move to open the gap. Copying from the old
    // address after the move would pick up shifted bytes, so the insertion must allow for that.
    roomy.Insert(roomy.GetText() + 1, 0);
    EXPECT_EQ(Bytes(roomy), "bcdabcd");
    KRN_String exact("abcd");
    // The result needs 4 + 4 + 1 = 9 bytes and the string has 5, so it grows. The old block must
    // stay readable until its text has been copied into the new one.
    exact.Insert(exact.GetText(), 2);
    EXPECT_EQ(Bytes(exact), "ababcdcd");
}

TEST(KrnString, RemoveTruncateLeftRight) {
    // A count that runs past the end removes up to the end, and a position at the end removes
    // nothing. The capacity is compared because removal works within the existing storage.
    struct Case {
        uint32_t pos, count;
        const char* expected;
    } cases[] = {
        {1, 100, "a"}, {4, 1, "abcd"}, {0, 0, "abcd"}, {1, 2, "ad"}, {0, 4, ""}, {3, 1, "abc"},
    };
    for (const Case& c : cases) {
        KRN_String s("abcd");
        const uint32_t capacity = s.GetCapacity();
        s.Remove(c.pos, c.count);
        EXPECT_EQ(Bytes(s), c.expected) << c.pos << "," << c.count;
        EXPECT_EQ(s.GetCapacity(), capacity);
        ExpectSound(s);
    }
    KRN_String huge("abcd");
    // In 32 bits, 2 + 4294967295 wraps to 1, which would look like an end before the start.
    huge.Remove(2, UINT32_MAX);  // pos + count must not wrap
    EXPECT_EQ(Bytes(huge), "ab");

    KRN_String t("abcd");
    // Truncate only shortens; a length beyond the text has no effect.
    t.Truncate(9);
    EXPECT_EQ(Bytes(t), "abcd");
    t.Truncate(2);
    EXPECT_EQ(Bytes(t), "ab");

    KRN_String abc("abc");
    EXPECT_EQ(Bytes(abc.Left(10)), "abc");
    EXPECT_EQ(Bytes(abc.Right(10)), "abc");
    EXPECT_EQ(Bytes(abc.Right(2)), "bc");
    EXPECT_EQ(Bytes(abc.Left(1)), "a");
    // Even without storage in the source, the result is a real empty text and not null.
    EXPECT_STREQ(KRN_String().Left(3).GetText(), "");

    KRN_String self("abcdef");
    // Takes 3 characters from position 2 and asks for 4 spare bytes, so the capacity is 3 + 4 + 1
    // = 8. The source must be read before its storage is replaced, since it is also the target.
    self.Extract(self, 3, 2, 4);  // target is the source itself
    EXPECT_EQ(Bytes(self), "cde");
    EXPECT_EQ(self.GetCapacity(), 8u);
}

// A start past the end is cut to the length, 4: the empty text is then found at 4, while "cd" from
// 9 gives -1. An empty text is found where the search starts.
TEST(KrnString, FindAndCompare) {
    const KRN_String abcd("abcd");
    struct FindCase {
        const char* text;
        uint32_t from;
        int32_t expected;
    } finds[] = {
        {"", 2, 2},   {"cd", 9, -1}, {"cd", 0, 2},     {"cd", 2, 2}, {"cd", 3, -1},
        {"x", 0, -1}, {"", 9, 4},    {"abcde", 0, -1}, {"a", 0, 0},
    };
    for (const FindCase& c : finds)
        EXPECT_EQ(abcd.Find(c.text, c.from), c.expected) << c.text << " from " << c.from;
    EXPECT_EQ(KRN_String().Find("a"), -1);

    // Compare keeps "no storage" and "empty" apart: null equals a string without storage, and both
    // rank below the empty text.
    const KRN_String none;
    const KRN_String empty("");
    EXPECT_EQ(none.Compare(static_cast<const char*>(nullptr)), 0);
    EXPECT_EQ(none.Compare(""), -1);
    EXPECT_EQ(empty.Compare(static_cast<const char*>(nullptr)), 1);
    EXPECT_EQ(empty.Compare(""), 0);
    EXPECT_EQ(empty.Compare(none), 1);

    struct CompareCase {
        const char* a;
        const char* b;
        int sign;
    } compares[] = {
        {"abc", "abc", 0}, {"abc", "abd", -1}, {"abd", "abc", 1}, {"ab", "abc", -1},
        {"abc", "ab", 1},  {"a", "A", 1},      {"\xE9", "z", 1},  // unsigned bytes
    };
    for (const CompareCase& c : compares) {
        const int32_t r = KRN_String(c.a).Compare(c.b);
        // Reduces the result to -1, 0 or 1, because the cases fix just the sign and not the size
        // of the difference.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    }
}

TEST(KrnString, CompareNoCaseAndCaseChanges) {
    // A count of -1 compares the whole texts, 3 just the first three bytes, and 0 nothing, so that
    // any two texts are equal. Unlike Compare, null counts as the empty text here.
    struct Case {
        const char* a;
        const char* b;
        int32_t n;
        int sign;
    } cases[] = {
        {"abc", "ABD", -1, -1},  {"abcX", "ABCy", 3, 0}, {"abcX", "ABCy", -1, -1},
        {"ABC", "abc", -1, 0},   {nullptr, "", -1, 0},   {nullptr, "a", -1, -1},
        {"\xE9", "\xC9", -1, 1},  // bytes of 0x80 and above compare unchanged
        {"abc", "xyz", 0, 0},
    };
    for (const Case& c : cases) {
        const int32_t r = KRN_CompareNoCase(c.a, c.b, c.n);
        EXPECT_EQ((r > 0) - (r < 0), c.sign)
            << (c.a ? c.a : "(null)") << " vs " << c.b << " over " << c.n;
    }

    // In ASCII "{" follows "z" and "[" follows "Z", so a letter range one too wide would change
    // them. The bytes 0xE9 and 0xC9 differ by the same bit as a letter's two cases and must stay
    // as they are.
    KRN_String s("Mixed \xE9\xC9 Case-1 z{[");
    s.ToUpper();
    EXPECT_EQ(Bytes(s), "MIXED \xE9\xC9 CASE-1 Z{[");
    s.ToLower();
    EXPECT_EQ(Bytes(s), "mixed \xE9\xC9 case-1 z{[");
    KRN_String none;
    none.ToUpper();
    EXPECT_EQ(none.GetText(), nullptr);
}

// Numbers are formatted as under the "C" locale, even when the process runs
// under a locale with a decimal comma.
class KrnStringNumbers : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        ZENDORA_REQUIRE_LOCALE(GetParam());
        // Queries the current locale before changing it and copies the name, since a later
        // setlocale call may overwrite the returned buffer.
        saved_ = std::setlocale(LC_ALL, nullptr);
        ASSERT_NE(std::setlocale(LC_ALL, GetParam()), nullptr);
    }
    void TearDown() override {
        // The locale belongs to the whole process, so it is put back for the tests that follow. An
        // empty name means that none was recorded.
        if (!saved_.empty()) std::setlocale(LC_ALL, saved_.c_str());
    }
    std::string saved_;
};

TEST_P(KrnStringNumbers, FormatsAsTheCLocale) {
    KRN_String s;
    s.AssignULLong(UINT64_MAX);
    EXPECT_EQ(Bytes(s), "18446744073709551615");
    s.AssignLLong(-1);
    EXPECT_EQ(Bytes(s), "-1");
    // The magnitude of INT64_MIN does not fit in an int64_t, so formatting by plain negation would
    // overflow.
    s.AssignLLong(INT64_MIN);
    EXPECT_EQ(Bytes(s), "-9223372036854775808");
    s.AssignLong(-1);
    EXPECT_EQ(Bytes(s), "-1");
    s.AssignLong(INT32_MIN);
    EXPECT_EQ(Bytes(s), "-2147483648");
    s.AssignULong(UINT32_MAX);
    EXPECT_EQ(Bytes(s), "4294967295");

    // Six significant digits with trailing zeros dropped: 1234567 rounds to 1.23457e+06. The pairs
    // 100000 and 1e6, 0.0001 and 0.00001 sit on either side of the switch to an exponent.
    struct DoubleCase {
        double v;
        const char* text;
    } doubles[] = {
        {0.1, "0.1"},       {1.5, "1.5"},
        {-2.25, "-2.25"},   {100000, "100000"},
        {1e6, "1e+06"},     {1234567, "1.23457e+06"},
        {0.0001, "0.0001"}, {0.00001, "1e-05"},
        {0, "0"},           {3.14159265, "3.14159"},
        {1e300, "1e+300"},
    };
    for (const DoubleCase& c : doubles) {
        s.AssignDouble(c.v);
        EXPECT_EQ(Bytes(s), c.text) << c.v;
    }

    s.Assign("n=");
    s.AppendLong(-7);
    s.Append(',');
    s.AppendULong(7);
    s.Append(',');
    s.AppendULLong(UINT64_MAX);
    s.Append(',');
    s.AppendLLong(-5);
    s.Append(',');
    s.AppendDouble(2.5);
    EXPECT_EQ(Bytes(s), "n=-7,7,18446744073709551615,-5,2.5");
}

INSTANTIATE_TEST_SUITE_P(Locales, KrnStringNumbers,
                         ::testing::Values("C", "de_DE.UTF-8", "fr_FR.UTF-8"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             // "de_DE.UTF-8" as "de_DE": a case name holds no dot or dash.
                             std::string name = info.param;
                             // "C" has no dot: find gives npos and substr then keeps the whole
                             // name.
                             return name.substr(0, name.find('.'));
                         });

// Two bytes become one: for C3 A9 the low two bits of C3 give C0, and the low six bits of A9 add
// 29, which makes E9. E2 82 is folded the same way into 82 and AC stays. A lead byte at the end
// has nothing to add, so C3 leaves C0.
TEST(KrnString, FromUtf8) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"\xC3\xA9", "\xE9"},
        {"\xC2\xA0", "\xA0"},
        {"\x41\xC3\xA9\x42", "\x41\xE9\x42"},
        {"\xE2\x82\xAC", "\x82\xAC"},                       // three-byte sequence not decoded
        {"\xF0\x9F\x98\x80", std::string("\x1F\x98\x80")},  // four-byte sequence
        {"ab\xC3", "ab\xC0"},                               // lone final lead byte
        {"plain", "plain"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        KRN_String s;
        s.FromUTF8(c.in.data(), static_cast<uint32_t>(c.in.size()));
        // A length of 0 has a meaning of its own, shown below, so the empty row is judged by the
        // two in-place calls.
        if (!c.in.empty()) {
            EXPECT_EQ(Bytes(s), c.out);
            ExpectSound(s);
        }

        KRN_String inPlace(c.in.c_str(), static_cast<uint32_t>(c.in.size()));
        inPlace.FromUTF8(nullptr, 0);  // decodes its own text
        EXPECT_EQ(Bytes(inPlace), c.out);
        ExpectSound(inPlace);

        KRN_String onItself(c.in.c_str(), static_cast<uint32_t>(c.in.size()));
        // Passes its own text explicitly. No result in the table is longer than its input, so
        // decoding can write over the bytes already read.
        onItself.FromUTF8(onItself.GetText(), onItself.GetLength());
        EXPECT_EQ(Bytes(onItself), c.out);
        ExpectSound(onItself);
    }

    KRN_String terminated;
    terminated.FromUTF8("caf\xC3\xA9 au lait", 0);  // 0: up to the terminator
    EXPECT_EQ(Bytes(terminated), "caf\xE9 au lait");

    KRN_String none;
    none.FromUTF8(nullptr, 0);
    EXPECT_STREQ(none.GetText(), "");
    ExpectSound(none);
}

// The "&" of an inserted entity must not be escaped again, or "<" would end up as "&amp;lt;". Both
// kinds of quotes pass unchanged.
TEST(KrnString, EscapeXml) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"a<b & c>", "a&lt;b &amp; c&gt;"},
        {"\"quoted\" 'single'", "\"quoted\" 'single'"},
        {"&&", "&amp;&amp;"},
        {"", ""},
    };
    for (const Case& c : cases) {
        KRN_String s(c.in);
        s.EscapeXML();
        EXPECT_EQ(Bytes(s), c.out);
        ExpectSound(s);
    }
}

TEST(KrnString, ResetFreeAllocate) {
    KRN_String s("abc");
    // Fetched first, because Reset forgets the block without freeing it. From then on the caller
    // owns it and must release it with delete[].
    char* storage = s.GetText();
    s.Reset();  // storage handed over: the string forgets it
    EXPECT_EQ(s.GetText(), nullptr);
    delete[] storage;

    // Four characters and the terminator take 5 bytes, and the new storage already reads as an
    // empty text.
    s.Allocate(4, false);
    EXPECT_EQ(s.GetCapacity(), 5u);
    EXPECT_STREQ(s.GetText(), "");
    s.Free();
    EXPECT_EQ(s.GetText(), nullptr);
    EXPECT_EQ(s.GetCapacity(), 0u);
    s.Free();  // freeing nothing is harmless
}

}  // namespace
