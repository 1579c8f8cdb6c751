// Languages: the registry's lookups and growth, the language table, and the
// two comparisons.
#include "kernel/KRN_Language.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/PLT_Locale.h"
#include "tests/support/TestLocale.h"

namespace {

// Starts the language registry before each test of the fixture and shuts it down afterwards, so
// such a test begins with the default language as the only entry. A name passed to KRN_GetLanguage
// leads to one shared KRN_Language object, which is why the tests compare pointers. Its identifier
// goes with its comparison: 0 with plain byte order, German's with the locale's collation. The
// tests of the name table and of the byte comparison use no registry and therefore stand outside
// the fixture.
class KrnLanguage : public ::testing::Test {
protected:
    void SetUp() override { KRN_InitLanguages(); }
    void TearDown() override { KRN_ShutDownLanguages(); }
    static uint32_t Count() { return KRN_GetLanguageRegistry()->GetCount(); }
};

// The lengths are narrowed to 16 bits, so test strings must stay below 65536 bytes.
int16_t Bytes(const std::string& a, const std::string& b) {
    return KRN_CompareBytes(a.data(), static_cast<uint16_t>(a.size()), b.data(),
                            static_cast<uint16_t>(b.size()), nullptr);
}

TEST_F(KrnLanguage, NamesWithoutAnIdentifierGiveASCIIAndRegisterNothing) {
    KRN_Language* ascii = KRN_GetDefaultLanguage();
    ASSERT_NE(ascii, nullptr);
    EXPECT_STREQ(ascii->GetName().GetText(), "ASCII");
    EXPECT_EQ(ascii->GetIdentifier(), 0u);
    EXPECT_EQ(ascii->GetCompareFunc(), &KRN_CompareBytes);
    // The names are matched exactly, so a different case or a trailing space counts as unknown.
    // The cast gives the list one element type; a bare nullptr among string literals wouldn't
    // compile.
    for (const char* name : {static_cast<const char*>(nullptr), "", "english", "GERMAN", "Klingon",
                             "German ", "ASCII"}) {
        EXPECT_EQ(KRN_GetLanguage(name), ascii) << (name ? name : "(null)");
    }
    EXPECT_EQ(KRN_GetLanguage(KRN_String()), ascii);  // a string without storage
    EXPECT_EQ(Count(), 1u);
}

TEST_F(KrnLanguage, KnownNameIsMadeOnceAndShared) {
    KRN_Language* german = KRN_GetLanguage("German");
    ASSERT_NE(german, KRN_GetDefaultLanguage());
    EXPECT_EQ(KRN_GetLanguage(KRN_String("German")), german);
    // The default language and German; the second lookup, by KRN_String, added nothing.
    EXPECT_EQ(Count(), 2u);
    EXPECT_EQ(german->GetIdentifier(), 0x7u);
    EXPECT_EQ(german->GetCompareFunc(), &KRN_CompareLocale);
    // A second start keeps the registry and its entries.
    KRN_InitLanguages();
    EXPECT_EQ(KRN_GetLanguage("German"), german);
    EXPECT_EQ(Count(), 2u);
}

TEST_F(KrnLanguage, RegistryGrowsFromTenToTwenty) {
    const char* names[] = {"German", "French",  "Swedish", "Russian", "Danish",
                           "Dutch",  "English", "Greek",   "Polish",  "Czech"};
    for (const char* n : names) KRN_GetLanguage(n);
    EXPECT_EQ(Count(), 11u);
    // The ten names and the default language make 11 entries, one more than the first capacity of
    // 10.
    EXPECT_EQ(KRN_GetLanguageRegistry()->GetCapacity(), 20u);
    // The ten names sit at 2 to 11 in the order they were asked for, behind the default language.
    for (uint32_t i = 0; i < 10; ++i)
        EXPECT_STREQ(KRN_GetLanguageRegistry()->Get(i + 2)->GetName().GetText(), names[i]);
}

TEST_F(KrnLanguage, NoRegistryOutsideStartAndShutdown) {
    KRN_ShutDownLanguages();
    EXPECT_EQ(KRN_GetLanguageRegistry(), nullptr);
    EXPECT_EQ(KRN_GetDefaultLanguage(), nullptr);
    EXPECT_EQ(KRN_GetLanguage("German"), nullptr);
    KRN_ShutDownLanguages();  // twice is harmless
    // This also leaves a running registry for TearDown to shut down.
    KRN_InitLanguages();      // and the engine may start again
    EXPECT_EQ(Count(), 1u);
}

TEST(KrnLanguageCode, Table) {
    struct Case {
        const char* name;
        uint32_t id;
    };
    // The two Chinese variants share the low half 0x0004 and differ only in the upper half, as
    // French Canadian (0x3000C) does from French (0xC). A match on the leading word alone would
    // confuse these last two.
    const Case cases[] = {
        {"Traditional Chinese", 0x10004},
        {"Simplified Chinese", 0x20004},
        {"French Canadian", 0x3000C},
        {"French", 0xC},
        {"Afrikaans", 0x36},
        {"Bangladesh", 0x45},
        {"Vietnamese", 0x2A},
        {"ASCII", 0},
        {"english", 0},
        {"", 0},
        {nullptr, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(KRN_LanguageCode(c.name), c.id) << (c.name ? c.name : "");
    EXPECT_EQ(KRN_LanguageCode(KRN_String("Thai")), 0x1Eu);
}

// Every name of the table has its own identifier, and the platform knows a
// locale for it: otherwise that language would quietly sort by bytes.
TEST(KrnLanguageCode, EveryNameHasADistinctIdentifierWithALocale) {
    // The list is kept by hand: a name added to the language table must be added here, and the
    // total below raised, or it goes unchecked.
    const char* names[] = {
        "Afrikaans",  "Albanian",
        "Arabic",     "Armenian",
        "Bangladesh", "Basque",
        "Bulgarian",  "Byelorussian",
        "Catalan",    "Chinese",
        "Croatian",   "Czech",
        "Danish",     "Dutch",
        "English",    "Estonian",
        "Farsi",      "Finnish",
        "French",     "French Canadian",
        "German",     "Greek",
        "Hebrew",     "Hindi",
        "Hungarian",  "Icelandic",
        "Indonesian", "Italian",
        "Japanese",   "Korean",
        "Latvian",    "Lithuanian",
        "Norwegian",  "Polish",
        "Portuguese", "Romanian",
        "Russian",    "Simplified Chinese",
        "Slovakian",  "Slovenian",
        "Spanish",    "Swedish",
        "Thai",       "Traditional Chinese",
        "Turkish",    "Ukrainian",
        "Vietnamese",
    };
    std::set<uint32_t> seen;
    for (const char* n : names) {
        const uint32_t id = KRN_LanguageCode(n);
        EXPECT_NE(id, 0u) << n;
        // insert reports false when the identifier is already in the set, so the message names the
        // second of two languages that share one.
        EXPECT_TRUE(seen.insert(id).second) << n;
        EXPECT_NE(PLT_LocaleName(id), nullptr) << n;
    }
    EXPECT_EQ(seen.size(), 47u);
}

TEST(KrnCompareBytes, UnsignedBytesThenShorterFirst) {
    struct Case {
        std::string a, b;
        int16_t expected;
    };
    // Byte 0xE9 is 233 and sorts after "e" (101); read as a signed char it would be -23 and sort
    // before it.
    const Case cases[] = {
        {"abc", "abd", -1}, {"ab", "abc", -1}, {"abc", "ab", 1},
        {"\xE9", "e", 1},   {"abc", "abc", 0}, {"", "", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(Bytes(c.a, c.b), c.expected) << c.a << " / " << c.b;
}

TEST(KrnCompareBytes, LengthDifferenceBeyond16BitsKeepsItsSign) {
    // 40000 - 0 does not fit in a signed 16-bit result.
    const std::string longer(40000, 'x');
    // Cut to a signed 16-bit value, 40000 becomes -25536, which would turn the order round.
    EXPECT_EQ(Bytes(longer, ""), 1);
    EXPECT_EQ(Bytes("", longer), -1);
    EXPECT_EQ(Bytes(longer, "x"), 1);
}

TEST_F(KrnLanguage, ASCIIIsByteOrderAndOthersCollate) {
    const KRN_Language* ascii = KRN_GetDefaultLanguage();
    // In byte order "a" (97) follows "B" (66), the reverse of alphabetical order, so this pair
    // shows which comparison ran.
    EXPECT_EQ(ascii->Compare("a", 1, "B", 1), 1);
    EXPECT_EQ(ascii->Compare("B", 1, "a", 1), -1);

    const KRN_Language* german = KRN_GetLanguage("German");
    EXPECT_EQ(german->Compare("abc", 3, "abc", 3), 0);
    // Where the locale is missing the language still orders, by bytes.
    PLT_SetLocaleMissingForTest(german->GetIdentifier(), true);
    EXPECT_EQ(german->Compare("a", 1, "B", 1), 1);
    EXPECT_EQ(german->Compare("ab", 2, "a", 1), 1);
    // The switch is set back so that later lookups of the German locale aren't affected. EXPECT
    // failures don't leave the test, so this line is reached even when a comparison above fails.
    PLT_SetLocaleMissingForTest(german->GetIdentifier(), false);
    // With a null last argument the locale comparison also gives the byte-order answer.
    EXPECT_EQ(KRN_CompareLocale("a", 1, "B", 1, nullptr), 1);
}

TEST_F(KrnLanguage, GermanCollatesWhereItsLocaleIsInstalled) {
    const KRN_Language* german = KRN_GetLanguage("German");
    // The expectations below hold only with the real locale, as the fallback to bytes gives the
    // opposite signs.
    ZENDORA_REQUIRE_LOCALE(PLT_LocaleName(german->GetIdentifier()));
    EXPECT_TRUE(PLT_LocaleAvailable(german->GetIdentifier()));
    EXPECT_EQ(german->Compare("a", 1, "B", 1), -1);
    EXPECT_EQ(german->Compare("B", 1, "a", 1), 1);
}

}  // namespace
