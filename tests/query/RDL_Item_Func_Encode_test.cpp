// ENCODE and DECODE against the published Blowfish vectors in both text
// forms: DECODE enciphers (DECODE(P) = C) and ENCODE deciphers (ENCODE(C) =
// P), which a round trip alone could not tell from the swapped pairing;
// whole blocks only, zero bytes kept in the length, the 72-byte key limit,
// and NULL for a NULL text, a NULL key and an empty key.
#include "query/RDL_Item_Func_Encode.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/query/RDL_TestItem.h"
#include "tests/support/TestBlowfishVectors.h"

namespace {

using namespace ztest;  // NOLINT(google-build-using-namespace): builders in a .cpp

std::string Text(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Both forms of the function over a text and a key, which must agree.
std::string Both(const char* name, const std::string& text, const std::string& key) {
    const std::unique_ptr<RDL_Item> item(Call(name, {T(text), T(key)}));
    const std::string written = Written(*item, static_cast<uint32_t>(text.size()) + 1);
    EXPECT_FALSE(item->IsNull());
    const std::string object = Object(*item);
    EXPECT_FALSE(item->IsNull());
    EXPECT_EQ(written, object) << name;
    return object;
}

TEST(RdlCipherFunctions, PublishedVectorsDecodeEnciphersAndEncodeDeciphers) {
    const std::vector<BlowfishVector> vectors = LoadBlowfishVectors();
    ASSERT_EQ(vectors.size(), 80u);
    for (const BlowfishVector& v : vectors) {
        SCOPED_TRACE(testing::Message() << "key length " << v.key.size());
        EXPECT_EQ(Both("DECODE", Text(v.plain), Text(v.key)), Text(v.cipher));
        EXPECT_EQ(Both("ENCODE", Text(v.cipher), Text(v.key)), Text(v.plain));
    }
}

TEST(RdlCipherFunctions, WholeBlocksOnly) {
    const std::vector<BlowfishVector> vectors = LoadBlowfishVectors();
    ASSERT_GE(vectors.size(), 5u);
    const BlowfishVector& v = vectors[4];  // key 0123456789ABCDEF, P 1111111111111111
    // Shorter than a block: both functions leave the text as it is.
    EXPECT_EQ(Both("ENCODE", "abcdefg", Text(v.key)), "abcdefg");
    EXPECT_EQ(Both("DECODE", "abcdefg", Text(v.key)), "abcdefg");
    // Nine bytes: the first eight are a block, the ninth stays.
    EXPECT_EQ(Both("DECODE", Text(v.plain) + "Z", Text(v.key)), Text(v.cipher) + "Z");
    // Two blocks, each on its own (no chaining).
    EXPECT_EQ(Both("DECODE", Text(v.plain) + Text(v.plain), Text(v.key)),
              Text(v.cipher) + Text(v.cipher));
}

TEST(RdlCipherFunctions, RoundTripsAndKeys) {
    const std::string text = "The quick brown fox jumps over it";
    for (const size_t n : {1u, 7u, 8u, 56u, 72u}) {
        SCOPED_TRACE(n);
        const std::string key(n, 'k');
        const std::string encoded = Both("ENCODE", text, key);
        EXPECT_NE(encoded, text);
        EXPECT_EQ(Both("DECODE", encoded, key), text);
        std::string other = key;
        other.back() = 'j';
        EXPECT_NE(Both("DECODE", encoded, other), text);
    }
    // Past 72 bytes the key acts as its first 72.
    std::string longKey;
    for (int i = 0; i < 100; ++i) longKey += static_cast<char>('A' + i % 26);
    EXPECT_EQ(Both("DECODE", text, longKey), Both("DECODE", text, longKey.substr(0, 72)));
}

TEST(RdlCipherFunctions, ZeroBytesCountInTheLength) {
    const std::vector<BlowfishVector> vectors = LoadBlowfishVectors();
    ASSERT_FALSE(vectors.empty());
    const BlowfishVector& zero = vectors[0];  // all-zero key and plaintext
    const std::unique_ptr<RDL_Item> item(Call("ENCODE", {T(Text(zero.cipher)), T(Text(zero.key))}));
    char buffer[16];
    const char* end = item->GetString(1, buffer, sizeof buffer);
    EXPECT_EQ(end - buffer, 8);
    EXPECT_EQ(std::string(buffer, 8), std::string(8, '\0'));
    const std::unique_ptr<KRN_String> object(item->GetStringObject(1, kRDL_NoLengthLimit));
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->GetLength(), 8u);
}

// An empty key makes no cipher; handing the text back unchanged would pass
// the plaintext off as a result, so the result is NULL.
TEST(RdlCipherFunctions, NullTextNullKeyAndEmptyKeyGiveNull) {
    struct Case {
        const char* name;
        RDL_Item* item;
    } cases[] = {
        {"ENCODE('secret..', '')", Call("ENCODE", {S("secret.."), S("")})},
        {"DECODE('secret..', '')", Call("DECODE", {S("secret.."), S("")})},
        {"ENCODE(NULL, 'k')", Call("ENCODE", {T("secret..")->Null(), S("k")})},
        {"DECODE('secret..', NULL)", Call("DECODE", {S("secret.."), T("k")->Null()})},
        {"ENCODE('secret..', missing)", Call("ENCODE", {S("secret.."), nullptr})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<RDL_Item> item(c.item);
        EXPECT_EQ(Written(*item, 16), "");
        EXPECT_TRUE(item->IsNull());
        EXPECT_EQ(Object(*item), "<none>");
        EXPECT_TRUE(item->IsNull());
    }
}

TEST(RdlCipherFunctions, LengthIsTheText) {
    const LengthRow rows[] = {
        {"ENCODE(s9, k)", Call("ENCODE", {T("123456789"), S("k")}), 9, kFixed},
        {"DECODE(t9, k)", Call("DECODE", {TV("123456789"), S("k")}), 9, kVaries},
    };
    RunLengthTable(rows, std::size(rows));
}

}  // namespace
