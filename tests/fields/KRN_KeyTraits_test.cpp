// Leading key bytes: monotone in the value across sign and width edges, read
// from unaligned places, and what a field's GetRootByte answers.
#include "fields/KRN_KeyTraits.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "tests/fields/KRN_TestField.h"

namespace {

// Stores v at an odd offset so that the functions must not need alignment.
template <class T>
uint8_t RootAt(KRN_RootByteFunc f, T v) {
    alignas(8) uint8_t buffer[16] = {};
    std::memcpy(buffer + 1, &v, sizeof v);
    return f(buffer + 1);
}

template <class T>
void ExpectMonotone(KRN_RootByteFunc f, const std::vector<T>& ascending) {
    for (size_t i = 1; i < ascending.size(); ++i)
        EXPECT_LE(RootAt(f, ascending[i - 1]), RootAt(f, ascending[i]))
            << int64_t(ascending[i - 1]) << " then " << int64_t(ascending[i]);
}

}  // namespace

TEST(KeyTraits, RootBytesAtTheEdges) {
    struct Case {
        KRN_RootByteFunc f;
        int64_t value;
        uint8_t expected;
    } cases[] = {
        {KRN_RootByteS16, std::numeric_limits<int16_t>::min(), 0x00},
        {KRN_RootByteS16, -1, 0x7F},
        {KRN_RootByteS16, 0, 0x80},
        {KRN_RootByteS16, std::numeric_limits<int16_t>::max(), 0xFF},
        {KRN_RootByteU16, 0x1234, 0x12},
        {KRN_RootByteU16, 0xFFFF, 0xFF},
        {KRN_RootByteS24, -0x800000, 0x00},
        {KRN_RootByteS24, -1, 0x7F},
        {KRN_RootByteS24, 0, 0x80},
        {KRN_RootByteS24, 0x7FFFFF, 0xFF},
        {KRN_RootByteS32, std::numeric_limits<int32_t>::min(), 0x00},
        {KRN_RootByteS32, -1, 0x7F},
        {KRN_RootByteS32, 0, 0x80},
        {KRN_RootByteS32, std::numeric_limits<int32_t>::max(), 0xFF},
        {KRN_RootByteU32, 0xFF000000, 0xFF},
        {KRN_RootByteU32, 0x00FFFFFF, 0x00},
    };
    for (const Case& c : cases) {
        uint8_t got;
        if (c.f == KRN_RootByteS16 || c.f == KRN_RootByteU16)
            got = RootAt(c.f, uint16_t(c.value));
        else
            got = RootAt(c.f, uint32_t(c.value));
        EXPECT_EQ(got, c.expected) << c.value;
    }
    for (int b = 0; b < 256; ++b) EXPECT_EQ(RootAt(KRN_RootByteU8, uint8_t(b)), b);
}

TEST(KeyTraits, RootBytesNeverFallAsTheValueRises) {
    ExpectMonotone<int16_t>(KRN_RootByteS16, {-32768, -257, -256, -1, 0, 1, 255, 256, 32767});
    ExpectMonotone<uint16_t>(KRN_RootByteU16, {0, 255, 256, 65535});
    ExpectMonotone<int32_t>(KRN_RootByteS24,
                            {-0x800000, -0x10000, -1, 0, 0xFFFF, 0x10000, 0x7FFFFF});
    ExpectMonotone<int32_t>(KRN_RootByteS32,
                            {std::numeric_limits<int32_t>::min(), -0x1000000, -1, 0, 0xFFFFFF,
                             0x1000000, std::numeric_limits<int32_t>::max()});
    ExpectMonotone<uint32_t>(KRN_RootByteU32, {0, 0xFFFFFF, 0x1000000, 0xFFFFFFFF});
}

TEST(KeyTraits, FieldRootByteUsesItsTraitsAndTheCurrentValue) {
    KRN_TestLongField f("n");
    f.Put(-1);
    EXPECT_EQ(f.GetRootByte(nullptr), 0x7F) << "current value";
    const int32_t other = 0x01000000;
    EXPECT_EQ(f.GetRootByte(&other), 0x81) << "given value";
    EXPECT_EQ(kKeyTraitsS32.mRootSlots, 256);
    EXPECT_EQ(kKeyTraitsOneRoot.mRootByte, nullptr);
    EXPECT_EQ(kKeyTraitsNoRoot.mRootSlots, 0);
}
