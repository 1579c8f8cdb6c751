// Blowfish against the published ECB vectors and vectors for every key length
// 1..72, the deciphering object, and the key-length limit.
#include "kernel/KRN_Blowfish.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "kernel/KRN_Encryption.h"
#include "tests/support/TestBlowfishVectors.h"

namespace {

using ztest::Bytes;
using ztest::FromHex;

KRN_SmartPtr<KRN_Encryption> Make(const Bytes& key, bool decipher) {
    KRN_SmartPtr<KRN_EncryptionKey> k(
        new KRN_EncryptionKey(key.data(), static_cast<uint32_t>(key.size())));
    return KRN_MakeEncryption(kCipherBlowfish, k, decipher);
}

TEST(BlowfishTest, EcbVectorsBothDirections) {
    const std::vector<ztest::BlowfishVector> vectors = ztest::LoadBlowfishVectors();
    // Stops on a short list, since the loop below would otherwise pass with few or no vectors
    // tried. The 72 are one vector for each key length.
    ASSERT_EQ(vectors.size(), 8u + 72u);
    for (const ztest::BlowfishVector& v : vectors) {
        SCOPED_TRACE(testing::Message() << "key length " << v.key.size());
        auto enc = Make(v.key, false);
        auto dec = Make(v.key, true);
        ASSERT_TRUE(enc && dec);
        uint8_t out[8];
        enc->ProcessBlock(v.plain.data(), out);
        EXPECT_EQ(Bytes(out, out + 8), v.cipher);
        // In place through the same entry point, then back again.
        dec->ProcessBlockInPlace(out);
        EXPECT_EQ(Bytes(out, out + 8), v.plain);
    }
}

TEST(BlowfishTest, DecipheringObjectHoldsReversedSubkeys) {
    const Bytes key = FromHex("0123456789ABCDEF");
    KRN_BlowfishEncryption enc(key.data(), 8);
    KRN_BlowfishDecryption dec(key.data(), 8);
    // Blowfish deciphers with the same rounds as it enciphers, taking the subkeys in reverse
    // order. There are 18 of them, so entry 0 of one object must equal entry 17 of the other.
    for (uint32_t i = 0; i < KRN_Blowfish::kSubkeyCount; ++i)
        EXPECT_EQ(dec.GetSubkeys()[i], enc.GetSubkeys()[KRN_Blowfish::kSubkeyCount - 1 - i]);
    EXPECT_FALSE(enc.IsDecipher());
    EXPECT_TRUE(dec.IsDecipher());
    EXPECT_EQ(enc.GetBlockSize(), 8u);
}

TEST(BlowfishTest, OnlyTheFirst72KeyBytesCount) {
    Bytes long_key(100);
    // Since 7 is odd, the 100 bytes are all different, so a key read from the wrong offset does
    // not look like the right one.
    for (size_t i = 0; i < long_key.size(); ++i) long_key[i] = static_cast<uint8_t>(i * 7 + 1);
    const Bytes key72(long_key.begin(), long_key.begin() + 72);
    const Bytes key71(long_key.begin(), long_key.begin() + 71);
    Bytes other_tail = long_key;
    // Index 99 lies past the 72 bytes that count, so this change must not matter, while index 71
    // below is the last one that does.
    other_tail[99] ^= 0xFF;
    Bytes other_72nd = key72;
    other_72nd[71] ^= 0xFF;

    struct Case {
        const char* name;
        // The cases hold references, so the key buffers above have to outlive the array.
        const Bytes& a;
        bool decipherA;
        const Bytes& b;
        bool decipherB;
        bool equal;
    } cases[] = {
        {"72 and 100 bytes", key72, false, long_key, false, true},
        {"100 bytes, tails differ", long_key, true, other_tail, true, true},
        {"72nd byte differs", key72, false, other_72nd, false, false},
        {"71 and 72 bytes", key71, false, key72, false, false},
        {"same key, other direction", key72, false, key72, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto a = Make(c.a, c.decipherA);
        auto b = Make(c.b, c.decipherB);
        EXPECT_EQ(a->IsEqual(b), c.equal);
        // The answer has to be the same whichever object is asked.
        EXPECT_EQ(b->IsEqual(a.Get()), c.equal);
    }
    EXPECT_FALSE(Make(key72, false)->IsEqual(nullptr));
}

// The initial tables must be what the committed generator computes from pi.
TEST(BlowfishTest, TablesMatchTheirGenerator) {
    // A nonzero status means that python3 could not be run, so the test is skipped and not failed.
    // The generator itself is judged by its exit status alone, where zero stands for matching
    // tables.
    if (std::system("python3 --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
    const std::string command = std::string("python3 ") + ZENDORA_SOURCE_DIR +
                                "/kernel/tools/gen_blowfish_tables.py --check";
    EXPECT_EQ(std::system(command.c_str()), 0);
}

}  // namespace
