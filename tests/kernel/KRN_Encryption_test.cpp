// Keys, the cipher factory, buffers ciphered in place, the key-check text and
// the key check value.
#include "kernel/KRN_Encryption.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The size travels with the pointer, so zero bytes inside the string stay part of the key, and an
// empty string gives a key object of length 0 rather than no key at all.
KRN_SmartPtr<KRN_EncryptionKey> Key(const std::string& bytes) {
    return new KRN_EncryptionKey(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// The standard fixes the sequence of mt19937, so a seed gives the same bytes in every run and a
// failure can be repeated.
Bytes RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes out(n);
    for (auto& b : out) b = static_cast<uint8_t>(rng());
    return out;
}

// GetText may return null, which must not reach the std::string constructor; null and empty text
// therefore both come back as "".
std::string Text(const KRN_String& s) {
    return s.GetText() ? std::string(s.GetText(), s.GetLength()) : std::string();
}

TEST(EncryptionTest, FactoryGivesNoCipherWithoutAUsableKeyOrKind) {
    const KRN_SmartPtr<KRN_EncryptionKey> none;
    // A null key, a key of length 0 and the kinds 0 and 2 each yield a null pointer, not an
    // exception, so a caller has to test the result.
    EXPECT_FALSE(KRN_MakeEncryption(kCipherBlowfish, none, false));
    EXPECT_FALSE(KRN_MakeEncryption(kCipherBlowfish, Key(""), false));
    EXPECT_FALSE(KRN_MakeEncryption(0, Key("secret"), false));
    EXPECT_FALSE(KRN_MakeEncryption(2, Key("secret"), true));

    auto enc = KRN_MakeEncryption(kCipherBlowfish, Key("secret"), false);
    auto dec = KRN_MakeEncryption(kCipherBlowfish, Key("secret"), true);
    ASSERT_TRUE(enc && dec);
    EXPECT_FALSE(enc->IsDecipher());
    EXPECT_TRUE(dec->IsDecipher());
    // The factory keeps no reference of its own.
    EXPECT_EQ(enc->GetRefCount(), 1u);
}

TEST(EncryptionTest, KeyIsACopyAndZeroBytesCount) {
    std::string bytes("a\0b", 3);
    auto key = Key(bytes);
    // If the key had only kept the pointer, the comparison below would find 'z' in its first byte.
    bytes[0] = 'z';
    EXPECT_EQ(key->GetLength(), 3u);
    EXPECT_EQ(std::memcmp(key->GetBytes(), "a\0b", 3), 0);

    // These keys differ only behind the zero byte. Code that took them as C strings would see "a"
    // twice and call the ciphers equal.
    auto a = KRN_MakeEncryption(kCipherBlowfish, Key(std::string("a\0b", 3)), false);
    auto b = KRN_MakeEncryption(kCipherBlowfish, Key(std::string("a\0c", 3)), false);
    EXPECT_FALSE(a->IsEqual(b));
}

TEST(EncryptionTest, ProcessBufferCiphersWholeBlocksOnly) {
    auto enc = KRN_MakeEncryption(kCipherBlowfish, Key("page key"), false);
    auto dec = KRN_MakeEncryption(kCipherBlowfish, Key("page key"), true);
    // The sizes cover no whole block (0 and 7), exactly one (8), and many with and without a rest:
    // 20 is two blocks and 4 bytes, 1029 is 128 blocks and 5 bytes.
    for (uint32_t n : {0u, 7u, 8u, 20u, 1024u, 1029u}) {
        SCOPED_TRACE(n);
        const Bytes original = RandomBytes(n, n + 1);
        Bytes buffer = original;
        KRN_ProcessBuffer(enc, buffer.data(), n);

        // Integer division drops the rest: 20 / 8 * 8 is 16, and 7 / 8 * 8 is 0.
        const uint32_t whole = n / 8 * 8;
        for (uint32_t i = 0; i < whole; i += 8) {
            uint8_t expected[8];
            // Each block is expected to equal ProcessBlock on the plain block alone, so a block's
            // result depends neither on its neighbours nor on its place in the buffer.
            enc->ProcessBlock(original.data() + i, expected);
            ASSERT_EQ(std::memcmp(buffer.data() + i, expected, 8), 0) << "block at " << i;
        }
        // The last n - whole bytes stay plain. Deciphering skips the same tail, which is why the
        // round trip below restores the full buffer.
        EXPECT_TRUE(std::equal(buffer.begin() + whole, buffer.end(), original.begin() + whole));

        KRN_ProcessBuffer(dec, buffer.data(), n);
        EXPECT_EQ(buffer, original);
    }
    Bytes untouched = RandomBytes(16, 9);
    Bytes copy = untouched;
    // A null cipher means that the data is not ciphered: the call must leave the buffer alone and
    // not follow the pointer.
    KRN_ProcessBuffer(KRN_SmartPtr<KRN_Encryption>(), copy.data(), 16);
    EXPECT_EQ(copy, untouched);
}

// Stored databases hold these texts and values: a change here locks users out.
TEST(EncryptionTest, CheckTextIsPinned) {
    auto enc = KRN_MakeEncryption(kCipherBlowfish, Key("secret"), false);
    auto dec = KRN_MakeEncryption(kCipherBlowfish, Key("secret"), true);
    auto other = KRN_MakeEncryption(kCipherBlowfish, Key("Secret"), false);
    const std::string text = Text(enc->GetCheckText());
    EXPECT_EQ(text, "FE77AEC1D7F8031C");
    EXPECT_EQ(text.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    // The keys differ only in the case of one letter, so key bytes count as given.
    EXPECT_NE(Text(other->GetCheckText()), text);
    // An object made for deciphering gives no check text; the text has to be asked of the
    // enciphering one.
    EXPECT_EQ(Text(dec->GetCheckText()), "");
}

TEST(HashPasswordTest, GoldenValues) {
    struct Case {
        const char* text;
        uint32_t first, second;
    } cases[] = {
        {nullptr, 0, 0},
        {"", 0, 0},
        {"a", 1146529673u, 310838220u},
        {"secret", 1158262388u, 1303197870u},
        {"Secret", 2086002132u, 1829094414u},
        {"correct horse battery staple", 522094333u, 650562326u},
        {"\xC3\xA9t\xC3\xA9", 122512738u, 1534048935u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        // Starting from 1 shows that the function itself writes the zeros expected for null and
        // empty text.
        uint32_t result[kKeyCheckWords] = {1, 1};
        EXPECT_EQ(KRN_HashPassword(c.text, result), result);
        EXPECT_EQ(result[0], c.first);
        EXPECT_EQ(result[1], c.second);
    }
}

TEST(HashPasswordTest, BlanksAndTabsDoNotCountAndWordsStayBelow2To31) {
    uint32_t plain[2], spaced[2];
    KRN_HashPassword("opensesame", plain);
    // Without its blanks and tabs each variant spells "opensesame", whether they stand in front,
    // inside, at the end or doubled.
    for (const char* variant :
         {" opensesame", "open sesame", "open\tsesame ", " \to p e n\t\tsesame"}) {
        SCOPED_TRACE(variant);
        KRN_HashPassword(variant, spaced);
        EXPECT_EQ(spaced[0], plain[0]);
        EXPECT_EQ(spaced[1], plain[1]);
    }
    // Order matters: an anagram is another key.
    KRN_HashPassword("sesameopen", spaced);
    EXPECT_FALSE(spaced[0] == plain[0] && spaced[1] == plain[1]);

    std::mt19937 rng(42);
    for (int i = 0; i < 2000; ++i) {
        std::string text(1 + rng() % 40, 'x');
        // The values run from 1 to 255: a zero would end the C string early, while bytes above 127
        // test the range for characters that are negative where char is signed.
        for (char& ch : text) ch = static_cast<char>(1 + rng() % 255);
        uint32_t r[2];
        KRN_HashPassword(text.c_str(), r);
        ASSERT_LT(r[0], 0x80000000u);
        ASSERT_LT(r[1], 0x80000000u);
    }
}

}  // namespace
