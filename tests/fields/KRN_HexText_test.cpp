// Hex text of raw values: the writer's line layout, round trips through the
// reader, and the texts the reader refuses.
#include "fields/KRN_HexText.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernel/KRN_String.h"

namespace {

std::string ToHex(const std::vector<uint8_t>& bytes, uint8_t column = 0, uint32_t indent = 0) {
    std::unique_ptr<KRN_String> text(
        KRN_BytesToHex(bytes.data(), uint32_t(bytes.size()), column, indent));
    return std::string(text->CStr(), text->GetLength());
}

// The decoded bytes, or nothing when the text is refused.
std::unique_ptr<std::vector<uint8_t>> FromHex(const std::string& text) {
    uint32_t length = uint32_t(text.size());
    std::unique_ptr<uint8_t[]> bytes = KRN_HexToBytes(text.c_str(), length);
    if (!bytes) {
        EXPECT_EQ(length, 0u);
        return nullptr;
    }
    return std::make_unique<std::vector<uint8_t>>(bytes.get(), bytes.get() + length);
}

std::vector<uint8_t> Seeded(size_t n) {
    std::mt19937 rng(uint32_t(n) * 7919u + 1u);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = uint8_t(rng());
    return v;
}

TEST(KRN_HexText, LayoutOfLinesAndIndents) {
    std::vector<uint8_t> seventeen(17);
    for (size_t i = 0; i < seventeen.size(); ++i) seventeen[i] = uint8_t(i * 16 + 0x0A);
    const std::string two = ToHex(seventeen);
    EXPECT_EQ(two.size(), 50u);
    EXPECT_EQ(two,
              "0A 1A 2A 3A 4A 5A 6A 7A 8A 9A AA BA CA DA EA FA\n"
              "0A");
    EXPECT_EQ(ToHex({}), "");
    EXPECT_EQ(ToHex({0x00, 0xFF}, 0, 1), "\t\t00 FF");
    EXPECT_EQ(ToHex(seventeen, 0, 2).substr(0, 5), "\t\t\t0A");
    EXPECT_EQ(ToHex(seventeen, 0, 2).substr(50, 6), "\n\t\t\t0A");
    // The length rule: L x T + 3 x count - 1.
    EXPECT_EQ(ToHex(seventeen, 0, 2).size(), 2u * 3u + 3u * 17u - 1u);
}

TEST(KRN_HexText, CharacterColumnPadsTheLastLine) {
    const std::string text = ToHex({'A', 0x01, '~'}, 1, 0);
    EXPECT_EQ(text, "41 01 7E " + std::string(13 * 3, ' ') + "\tA.~");
}

TEST(KRN_HexText, RoundTrips) {
    for (size_t n : {0u, 1u, 15u, 16u, 17u, 10000u}) {
        for (uint32_t indent : {0u, 1u}) {
            SCOPED_TRACE(testing::Message() << n << " bytes, indent " << indent);
            const std::vector<uint8_t> bytes = Seeded(n);
            const auto back = FromHex(ToHex(bytes, 0, indent));
            ASSERT_NE(back, nullptr);
            EXPECT_EQ(*back, bytes);
        }
    }
}

TEST(KRN_HexText, ReadsPairsOfEitherCaseAcrossLines) {
    const std::vector<uint8_t> want = {0x0A, 0xFF, 0x10};
    // Lower-case digits are read as well: a dump edited by hand or written by
    // another tool keeps its bytes, where upper case alone would decode "ff"
    // to garbage.
    struct Row {
        const char* name;
        std::string text;
    };
    const Row rows[] = {
        {"blanks", "0A FF 10"},
        {"lower case", "0a ff 10"},
        {"lines and tabs", "\t\t0A\n\t\tFF\r\n\t\t10"},
        {"white space around", "  0A FF 10 \n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto got = FromHex(row.text);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(*got, want);
    }
    const auto blank = FromHex(" \n\t");
    ASSERT_NE(blank, nullptr);
    EXPECT_TRUE(blank->empty());
}

TEST(KRN_HexText, RefusesWhatIsNotHexText) {
    // A refused text gives no bytes at all. Pairs run together ("0AFF") are
    // refused rather than read with every second pair's first digit lost.
    const char* const rows[] = {"0G", "0A F", "F", "0AFF", "0A,FF", "0A FF 1x", "-1", "0A\x80"};
    for (const char* row : rows) {
        SCOPED_TRACE(row);
        EXPECT_EQ(FromHex(row), nullptr);
    }
    uint32_t length = 4;
    EXPECT_EQ(KRN_HexToBytes(nullptr, length), nullptr);
    EXPECT_EQ(length, 0u);
}

TEST(KRN_HexText, NeverReadsPastTheLength) {
    // The digit after the length is not part of the text: "0A F" cut to
    // three characters is one pair; cut to four it ends in a lone digit.
    const std::unique_ptr<char[]> exact(new char[4]{'0', 'A', ' ', 'F'});
    uint32_t length = 3;
    std::unique_ptr<uint8_t[]> bytes = KRN_HexToBytes(exact.get(), length);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(length, 1u);
    EXPECT_EQ(bytes[0], 0x0A);
    length = 4;
    EXPECT_EQ(KRN_HexToBytes(exact.get(), length), nullptr);
}

}  // namespace
