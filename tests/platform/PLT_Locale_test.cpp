// Locale comparison: properties that hold under any collation, the code page
// conversion, and the fall-back to byte order when a locale is missing.
#include "platform/PLT_Locale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/TestLocale.h"

namespace {

constexpr uint32_t kEnglish = 0x9;
constexpr uint32_t kGerman = 0x7;
constexpr uint32_t kFrench = 0xC;
constexpr uint32_t kSwedish = 0x1D;
constexpr uint32_t kRussian = 0x19;
constexpr uint32_t kJapanese = 0x11;
constexpr uint32_t kUnknown = 0x7777;

int Cmp(const std::string& a, const std::string& b, uint32_t lang) {
    return PLT_CompareLocale(a.data(), static_cast<uint32_t>(a.size()), b.data(),
                             static_cast<uint32_t>(b.size()), lang);
}

int Bytes(const std::string& a, const std::string& b) {
    return PLT_CompareByteOrder(a.data(), static_cast<uint32_t>(a.size()), b.data(),
                                static_cast<uint32_t>(b.size()));
}

// Texts that stress case, accents, high bytes of every page, prefixes,
// punctuation, undefined bytes (0x81 in 1252) and zero bytes.
std::vector<std::string> Samples() {
    using namespace std::string_literals;
    return {""s,      "a"s,
            "A"s,     "ab"s,
            "abc"s,   "abd"s,
            "Abc"s,   "b"s,
            "B"s,     "z"s,
            "\xE4"s,  "\xC4"s,
            "a\xE4"s, "\xE9t\xE9"s,
            "ete"s,   "\xA8"s,
            "\xB8"s,  "\xE0"s,
            "\xFF"s,  "\x81"s,
            "\x80"s,  "-a"s,
            "a-b"s,   "ab "s,
            "1"s,     "10"s,
            "9"s,     "a\0b"s,
            "a\0c"s,  "a\0"s,
            "\0"s,    "\x82\xA0"s,
            "\x82"s,  "\x88\x9F\x88"s,
            "  "s,    "a b"s};
}

// The comparison must be a total preorder: equal texts equal, antisymmetric,
// and consistent with a sort by itself (which checks transitivity on the set).
void ExpectTotalPreorder(uint32_t lang) {
    std::vector<std::string> s = Samples();
    for (const auto& a : s) {
        EXPECT_EQ(Cmp(a, a, lang), 0);
        for (const auto& b : s) {
            const int ab = Cmp(a, b, lang);
            EXPECT_TRUE(ab == -1 || ab == 0 || ab == 1);
            EXPECT_EQ(ab, -Cmp(b, a, lang)) << "lang " << lang;
        }
    }
    std::sort(s.begin(), s.end(),
              [lang](const std::string& a, const std::string& b) { return Cmp(a, b, lang) < 0; });
    for (size_t i = 0; i < s.size(); ++i)
        for (size_t j = i + 1; j < s.size(); ++j)
            EXPECT_LE(Cmp(s[i], s[j], lang), 0) << i << "," << j;
}

TEST(PltLocale, EveryLanguageIsATotalPreorder) {
    for (uint32_t lang : {kEnglish, kGerman, kFrench, kSwedish, kRussian, kJapanese, kUnknown}) {
        SCOPED_TRACE(lang);
        ExpectTotalPreorder(lang);
    }
}

TEST(PltLocale, ByteOrderIsUnsignedThenShorterFirst) {
    using namespace std::string_literals;
    EXPECT_EQ(Bytes("abc", "abd"), -1);
    EXPECT_EQ(Bytes("ab", "abc"), -1);
    EXPECT_EQ(Bytes("abc", "ab"), 1);
    EXPECT_EQ(Bytes("\xE9", "e"), 1);
    EXPECT_EQ(Bytes("", ""), 0);
    // Lengths that differ by more than a 16-bit value holds.
    const std::string longer(40000, 'x');
    EXPECT_EQ(Bytes(longer, ""), 1);
    EXPECT_EQ(Bytes("", longer), -1);
}

TEST(PltLocale, CollatesInTheLanguagesCodePage) {
    ZENDORA_REQUIRE_LOCALE(PLT_LocaleName(kGerman));
    ZENDORA_REQUIRE_LOCALE(PLT_LocaleName(kRussian));
    // Any linguistic order puts a letter's cases together, unlike byte order.
    EXPECT_EQ(Cmp("a", "B", kGerman), -1);
    EXPECT_EQ(Bytes("a", "B"), 1);
    // 0xE4 is a-umlaut in 1252: before b, although its byte is larger.
    EXPECT_EQ(Cmp("\xE4", "b", kGerman), -1);
    // In 1251, 0xA8 is capital Yo and 0xE0 small a: a sorts first. Read as
    // another page, 0xA8 would be a symbol and sort first.
    EXPECT_EQ(Cmp("\xE0", "\xA8", kRussian), -1);
    EXPECT_EQ(Bytes("\xE0", "\xA8"), 1);
}

TEST(PltLocale, ZeroBytesSplitTheTextWithoutCuttingIt) {
    using namespace std::string_literals;
    // Unknown languages compare bytes; English collates when installed. Both
    // must see past a zero byte.
    for (uint32_t lang : {kEnglish, kUnknown}) {
        EXPECT_NE(Cmp("a\0b"s, "a\0c"s, lang), 0);
        EXPECT_EQ(Cmp("a"s, "a\0"s, lang), -1);
        EXPECT_EQ(Cmp("a\0x"s, "a\0x"s, lang), 0);
    }
}

TEST(PltLocale, MissingLocaleFallsBackToByteOrder) {
    const bool installed = PLT_LocaleAvailable(kSwedish);
    PLT_SetLocaleMissingForTest(kSwedish, true);
    EXPECT_FALSE(PLT_LocaleAvailable(kSwedish));
    const std::vector<std::string> s = Samples();
    for (const auto& a : s)
        for (const auto& b : s) EXPECT_EQ(Cmp(a, b, kSwedish), Bytes(a, b));
    PLT_SetLocaleMissingForTest(kSwedish, false);
    EXPECT_EQ(PLT_LocaleAvailable(kSwedish), installed);

    // An identifier without a locale of its own is byte order too.
    EXPECT_FALSE(PLT_LocaleAvailable(kUnknown));
    EXPECT_EQ(Cmp("a", "B", kUnknown), 1);
}

TEST(PltLocale, LocaleMarkedPresentAgainCollatesAgain) {
    ZENDORA_REQUIRE_LOCALE(PLT_LocaleName(kSwedish));
    PLT_SetLocaleMissingForTest(kSwedish, true);
    EXPECT_EQ(Cmp("a", "B", kSwedish), 1);
    PLT_SetLocaleMissingForTest(kSwedish, false);
    EXPECT_TRUE(PLT_LocaleAvailable(kSwedish));
    EXPECT_EQ(Cmp("a", "B", kSwedish), -1);
}

TEST(PltLocale, CodePageConversion) {
    using namespace std::string_literals;
    struct Case {
        uint16_t page;
        std::string in;
        std::string utf8;
    };
    const Case cases[] = {
        {1252, "A\xE9", "A\xC3\xA9"},            // e-acute
        {1252, "\x80", "\xE2\x82\xAC"},          // euro sign
        {1252, "\x81", "\xC2\x81"},              // undefined: stands for itself
        {1251, "\xC0\xFF", "\xD0\x90\xD1\x8F"},  // Cyrillic A, ya
        {1253, "\xC1", "\xCE\x91"},              // Greek Alpha
        {1250, "\x8A", "\xC5\xA0"},              // S-caron
        {932, "a\x82\xA0", "a\xE3\x81\x82"},     // hiragana a
        {932, "\x82", "\xC2\x82"},               // lead byte cut off at the end
        {1252, "x\0y"s, "x\0y"s},                // zero bytes pass
    };
    for (const Case& c : cases) {
        std::string out = "junk";
        ASSERT_TRUE(
            PLT_CodePageToUtf8(c.page, c.in.data(), static_cast<uint32_t>(c.in.size()), out));
        EXPECT_EQ(out, c.utf8) << "page " << c.page;
    }
    std::string untouched = "keep";
    EXPECT_FALSE(PLT_CodePageToUtf8(437, "a", 1, untouched));
    EXPECT_EQ(untouched, "keep");
}

}  // namespace
