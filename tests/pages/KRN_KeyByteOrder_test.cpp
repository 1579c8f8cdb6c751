// Index key conversion by type code (through the key form each code gives):
// what each code does to a key, round trips in both directions, the
// never-converted codes, and the character tables being inverse
// permutations.
#include "pages/KRN_KeyByteOrder.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

#include "fields/KRN_KeyTraits.h"

namespace {

std::vector<uint8_t> Swapped(std::vector<uint8_t> key, KRN_FieldType type, bool towardsHost) {
    KRN_SwapIndexKey(key.data(), KRN_KeyFormOf(type), towardsHost);
    return key;
}

}  // namespace

TEST(KeyByteOrder, CharacterTablesAreInversePermutations) {
    std::set<uint8_t> in, out;
    for (uint32_t i = 0; i < kCharTableSize; ++i) {
        ASSERT_GE(KRN_CharsInTable[i], 0x80);
        ASSERT_GE(KRN_CharsOutTable[i], 0x80);
        in.insert(KRN_CharsInTable[i]);
        out.insert(KRN_CharsOutTable[i]);
        EXPECT_EQ(KRN_CharsOutTable[KRN_CharsInTable[i] - 0x80], 0x80 + i) << i;
        EXPECT_EQ(KRN_CharsInTable[KRN_CharsOutTable[i] - 0x80], 0x80 + i) << i;
    }
    EXPECT_EQ(in.size(), kCharTableSize);
    EXPECT_EQ(out.size(), kCharTableSize);
}

TEST(KeyByteOrder, EachTypeCodeConvertsItsKeyForm) {
    const std::vector<uint8_t> key = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    struct Case {
        KRN_FieldType type;
        std::vector<uint8_t> expected;
    } cases[] = {
        {kFieldTypeShort, {2, 1, 3, 4, 5, 6, 7, 8, 9}},
        {kFieldTypeUShort, {2, 1, 3, 4, 5, 6, 7, 8, 9}},
        {kFieldTypeLong, {4, 3, 2, 1, 5, 6, 7, 8, 9}},
        {kFieldTypeULong, {4, 3, 2, 1, 5, 6, 7, 8, 9}},
        {kFieldTypeFloat, {4, 3, 2, 1, 5, 6, 7, 8, 9}},
        {kFieldTypeDate, {4, 3, 2, 1, 5, 6, 7, 8, 9}},
        {kFieldTypeTime, {4, 3, 2, 1, 5, 6, 7, 8, 9}},
        {kFieldTypeObjectPtr, {4, 3, 2, 1, 5, 6, 7, 8, 9}},
        {kFieldTypeDouble, {8, 7, 6, 5, 4, 3, 2, 1, 9}},
        {kFieldTypeDateTime, {8, 7, 6, 5, 4, 3, 2, 1, 9}},
        {kFieldTypeLLong, {8, 7, 6, 5, 4, 3, 2, 1, 9}},
        {kFieldTypeULLong, {8, 7, 6, 5, 4, 3, 2, 1, 9}},
        // Never converted: existing files hold these as they are.
        {kFieldTypeTablePtr, key},
        {kFieldTypeByte, key},
        {kFieldTypeMedium, key},
        {kFieldTypeUMedium, key},
        {kFieldTypeFixedBinary, key},
        {kFieldTypeVarBinary, key},
        {kFieldTypeID, key},
        {kFieldTypeBLOB, key},
        {200, key},
    };
    for (const Case& c : cases) {
        for (bool towardsHost : {true, false}) {
            const auto once = Swapped(key, c.type, towardsHost);
            EXPECT_EQ(once, c.expected) << int(c.type) << " host " << towardsHost;
            EXPECT_EQ(Swapped(once, c.type, !towardsHost), key) << int(c.type);
        }
    }
}

TEST(KeyByteOrder, TextKeysMapOnlyTheirCharactersOfTheUpperHalf) {
    for (KRN_FieldType type : {kFieldTypeString, kFieldTypeText, kFieldTypeVarChar}) {
        // Length 0: nothing after the length byte is touched.
        EXPECT_EQ(Swapped({0, 0x80, 0x81}, type, true), (std::vector<uint8_t>{0, 0x80, 0x81}));
        // Plain ASCII is the same in both directions.
        const std::vector<uint8_t> ascii = {3, 'a', 'B', 0x7F};
        EXPECT_EQ(Swapped(ascii, type, true), ascii);
        EXPECT_EQ(Swapped(ascii, type, false), ascii);
        // Bytes past the length stay.
        const std::vector<uint8_t> mixed = {3, 'x', 0x80, 0xFF, 0x80};
        const auto host = Swapped(mixed, type, true);
        EXPECT_EQ(host, (std::vector<uint8_t>{3, 'x', 0xC4, 0xB9, 0x80})) << int(type);
        EXPECT_EQ(Swapped(host, type, false), mixed);
        const auto file = Swapped(mixed, type, false);
        EXPECT_EQ(file, (std::vector<uint8_t>{3, 'x', 0xDE, 0xD8, 0x80})) << int(type);
        EXPECT_EQ(Swapped(file, type, true), mixed);
        // A length byte of the upper half is a length, not a character.
        std::vector<uint8_t> longKey(1 + 0x90, 'a');
        longKey[0] = 0x90;
        EXPECT_EQ(Swapped(longKey, type, true), longKey);
    }
}

TEST(KeyByteOrder, ConvertCharsCopiesBetweenBuffers) {
    const uint8_t source[] = {'A', 0x8A, 0xE9};
    uint8_t destination[3] = {};
    KRN_ConvertCharsIn(source, destination, 3);
    EXPECT_EQ(destination[0], 'A');
    EXPECT_EQ(destination[1], 0xE4);
    EXPECT_EQ(destination[2], 0xC8);
    EXPECT_EQ(source[1], 0x8A) << "the source stays";
    KRN_ConvertCharsOut(destination, destination, 3);
    EXPECT_EQ(std::vector<uint8_t>(destination, destination + 3),
              std::vector<uint8_t>(source, source + 3));
}

// The copy a page search compares an entry of a page in the other order
// through must be the key KRN_SwapIndexKey leaves, for every type code and
// for key lengths at and beyond the swapped width.
TEST(KeyByteOrder, HostOrderKeyIsTheKeySwapIndexKeyLeaves) {
    const KRN_FieldType types[] = {
        kFieldTypeShort,  kFieldTypeUShort,   kFieldTypeLong,        kFieldTypeULong,
        kFieldTypeFloat,  kFieldTypeDate,     kFieldTypeTime,        kFieldTypeObjectPtr,
        kFieldTypeDouble, kFieldTypeDateTime, kFieldTypeLLong,       kFieldTypeULLong,
        kFieldTypeString, kFieldTypeText,     kFieldTypeVarChar,     kFieldTypeTablePtr,
        kFieldTypeByte,   kFieldTypeMedium,   kFieldTypeFixedBinary, 200,
    };
    std::mt19937 rng(417);
    for (KRN_FieldType type : types) {
        const bool text = KRN_IsTextKey(KRN_KeyFormOf(type));
        const uint32_t width = KRN_KeySwapWidth(KRN_KeyFormOf(type));
        for (uint32_t length : {0u, 1u, 2u, 3u, 4u, 8u, 9u, 40u, 256u}) {
            if (length < width || (text && length == 0)) continue;
            KRN_HostOrderKey copy(KRN_KeyFormOf(type), 256);
            for (int round = 0; round < 20; ++round) {
                std::vector<uint8_t> key(length);
                for (auto& b : key) b = uint8_t(rng());
                if (text) key[0] = uint8_t(rng() % length);
                const std::vector<uint8_t> expected = Swapped(key, type, true);
                const uint8_t* got = copy.From(key.data(), length);
                // A text key's bytes past its characters are not part of it.
                const uint32_t compared = text ? key[0] + 1u : length;
                EXPECT_EQ(std::vector<uint8_t>(got, got + compared),
                          std::vector<uint8_t>(expected.begin(), expected.begin() + compared))
                    << "type " << int(type) << " length " << length;
            }
        }
    }
}
