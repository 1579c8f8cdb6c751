// Leading key bytes: monotone in the value across sign and width edges, read
// from unaligned places, what a field's GetRootByte answers, the test key
// fields' orders agreeing with their root bytes, and what a field answers
// its index as a key source.
#include "fields/KRN_KeyTraits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "fields/KRN_FieldFactory.h"
#include "tests/fields/KRN_TestField.h"
#include "tests/fields/KRN_TestKeyFields.h"

namespace {

// Stores v at an odd offset so that the functions must not need alignment.
template <class T>
uint8_t RootAt(KRN_RootByteFunc f, T v) {
    // The buffer is 8-byte aligned, so buffer + 1 is at an odd address whatever T is. The 16 bytes
    // leave room for the shift and for any integer of up to eight bytes.
    alignas(8) uint8_t buffer[16] = {};
    std::memcpy(buffer + 1, &v, sizeof v);
    return f(buffer + 1);
}

// Compares neighbours only, which is enough because "not greater" carries along the list. The
// caller must pass the values already in ascending order of T. They are widened to int64_t for the
// message, so that signed and unsigned values both print as numbers.
template <class T>
void ExpectMonotone(KRN_RootByteFunc f, const std::vector<T>& ascending) {
    for (size_t i = 1; i < ascending.size(); ++i)
        EXPECT_LE(RootAt(f, ascending[i - 1]), RootAt(f, ascending[i]))
            << int64_t(ascending[i - 1]) << " then " << int64_t(ascending[i]);
}

}  // namespace

TEST(KeyTraits, RootBytesAtTheEdges) {
    // int64_t holds both the negative values and 0xFFFF or 0xFF000000 unchanged; the loop below
    // narrows them to the width that each function reads.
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
        // The stored width has to suit the function: two bytes for the 16-bit ones and four for
        // the rest. The 24-bit function also takes a widened 32-bit value, so -1 is stored as
        // 0xFFFFFFFF and must still answer 0x7F.
        uint8_t got;
        if (c.f == KRN_RootByteS16 || c.f == KRN_RootByteU16)
            got = RootAt(c.f, uint16_t(c.value));
        else
            got = RootAt(c.f, uint32_t(c.value));
        EXPECT_EQ(got, c.expected) << c.value;
    }
    // For a single byte the root byte is the value itself, which is cheap enough to check for all
    // 256 values.
    for (int b = 0; b < 256; ++b) EXPECT_EQ(RootAt(KRN_RootByteU8, uint8_t(b)), b);
}

TEST(KeyTraits, RootBytesNeverFallAsTheValueRises) {
    // The neighbours straddle the places where the high byte changes: -257 is 0xFEFF and gives
    // 0x7E, -256 is 0xFF00 and gives 0x7F, 255 gives 0x80 and 256 gives 0x81. Values such as 0 and
    // 255 share a byte, so equality has to be allowed.
    ExpectMonotone<int16_t>(KRN_RootByteS16, {-32768, -257, -256, -1, 0, 1, 255, 256, 32767});
    ExpectMonotone<uint16_t>(KRN_RootByteU16, {0, 255, 256, 65535});
    // Here the leading byte is bits 16 to 23 with the sign bit flipped: 0xFFFF gives 0x80 and
    // 0x10000 gives 0x81.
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
    // A null pointer asks for the root byte of the value held in the field, here 0xFFFFFFFF, whose
    // top byte 0xFF becomes 0x7F once the sign bit is flipped.
    EXPECT_EQ(f.GetRootByte(nullptr), 0x7F) << "current value";
    const int32_t other = 0x01000000;
    // A given pointer takes precedence over the held -1: 0x01 with the sign bit flipped is 0x81.
    EXPECT_EQ(f.GetRootByte(&other), 0x81) << "given value";
    // The three shapes of traits: 256 slots where a leading byte spreads the keys, no byte
    // function for the single root, and zero slots for no root.
    EXPECT_EQ(kKeyTraitsS32.mRootSlots, 256);
    EXPECT_EQ(kKeyTraitsOneRoot.mRootByte, nullptr);
    EXPECT_EQ(kKeyTraitsNoRoot.mRootSlots, 0);
}

namespace {

// For a field: sorting random values by the field's own order never makes
// the leading key byte fall, so root slots follow key order.
template <class Field, class Make>
void ExpectRootBytesFollowOrder(Field& field, Make make) {
    // The fixed seed gives the same values on every run, so a failing index can be reproduced.
    std::mt19937 rng(3);
    std::vector<std::vector<uint8_t>> values;
    for (int i = 0; i < 2000; ++i) {
        make(field, rng);
        // The field holds one value at a time, so each is copied out before the next Put replaces
        // it.
        std::vector<uint8_t> v(field.GetDataSize());
        field.GetData(v.data());
        values.push_back(v);
    }
    // std::sort needs a strict weak order, so this helper suits only fields whose CompareValues
    // gives one. A Double set containing NaN would break that, since NaN compares as less in both
    // directions.
    std::sort(values.begin(), values.end(), [&](const auto& a, const auto& b) {
        return field.CompareValues(a.data(), b.data()) < 0;
    });
    for (size_t i = 1; i < values.size(); ++i)
        ASSERT_LE(field.GetRootByte(values[i - 1].data()), field.GetRootByte(values[i].data()))
            << "type " << int(field.GetType()) << " at " << i;
}

}  // namespace

TEST(KeyTraits, TestFieldsRootBytesFollowTheirOrder) {
    using namespace test_fields;
    KRN_TestShortField s;
    // The cast keeps the low 16 bits of each 32-bit draw, so negative and positive values both
    // turn up.
    ExpectRootBytesFollowOrder(s, [](auto& f, auto& r) { f.Put(int16_t(r())); });
    KRN_TestUShortField us;
    ExpectRootBytesFollowOrder(us, [](auto& f, auto& r) { f.Put(uint16_t(r())); });
    KRN_TestLongKeyField l;
    ExpectRootBytesFollowOrder(l, [](auto& f, auto& r) { f.Put(int32_t(r())); });
    KRN_TestULongField ul;
    ExpectRootBytesFollowOrder(ul, [](auto& f, auto& r) { f.Put(uint32_t(r())); });
    KRN_TestMediumField m;
    // The remainder runs from 0 to 0xFFFFFF, and the subtraction shifts it to -0x800000 to
    // 0x7FFFFF, the full signed 24-bit range. The saved values are three bytes long; the field's
    // own GetRootByte widens them before it calls the four-byte reader.
    ExpectRootBytesFollowOrder(
        m, [](auto& f, auto& r) { f.Put(int32_t(r() % 0x1000000) - 0x800000); });
    KRN_TestByteField b;
    ExpectRootBytesFollowOrder(b, [](auto& f, auto& r) { f.Put(uint8_t(r())); });
    // No leading-byte function: every key in one slot.
    KRN_TestDoubleField d;
    // The top byte of -3.5 is 0xC0, so an answer of 0 shows that the value is not consulted. The
    // same holds for 1 << 62 below, whose top byte is 0x40.
    d.Put(-3.5);
    EXPECT_EQ(d.GetRootByte(nullptr), 0);
    KRN_TestLLongField ll;
    ll.Put(int64_t(1) << 62);
    EXPECT_EQ(ll.GetRootByte(nullptr), 0);
    KRN_TestStringField str;
    str.Put("abc");
    EXPECT_EQ(str.GetRootByte(nullptr), 0);
    // The key length counts the length byte as well as the three characters.
    EXPECT_EQ(str.GetKeyLength(nullptr), 4u);
}

TEST(KeyTraits, TestFieldOrdersAtTheirEdges) {
    using namespace test_fields;
    KRN_TestDoubleField d;
    // Swapping the operands does not swap the sign when one is a NaN, and a NaN is not even equal
    // to itself.
    const double nan = std::nan(""), one = 1.0;
    EXPECT_EQ(d.CompareValues(&nan, &one), -1);
    EXPECT_EQ(d.CompareValues(&one, &nan), -1);
    EXPECT_EQ(d.CompareValues(&nan, &nan), -1);
    KRN_TestMediumField m;
    // Low byte first, these are 0xFFFFFF and 0x000001. Compared unsigned, the first would be the
    // larger; the sign extension makes it -1 and so the smaller.
    const uint8_t minusOne[3] = {0xFF, 0xFF, 0xFF}, plusOne[3] = {1, 0, 0};
    EXPECT_EQ(m.CompareValues(minusOne, plusOne), -1);
    KRN_TestByteField b;
    const uint8_t lo = 3, hi = 250;
    // The result is 250 - 3, not 1, so users of CompareValues must go by its sign and not test for
    // exactly 1.
    EXPECT_EQ(b.CompareValues(&hi, &lo), 247);
    KRN_TestStringField s;
    // The first byte is the length. "ab" and "abc" agree over two bytes, so the shorter sorts
    // first; "b" beats "abc" on its first character although it is shorter.
    const uint8_t ab[] = {2, 'a', 'b'}, abc[] = {3, 'a', 'b', 'c'}, b1[] = {1, 'b'};
    EXPECT_EQ(s.CompareValues(ab, abc), -1);
    EXPECT_EQ(s.CompareValues(b1, abc), 1);
}

// What an index asks of a field as its key source, by type: the key's
// byte-order form and how a build reads the values (through the field for
// VarChar, from the BLOB store for the BLOB family).
TEST(KeyTraits, FieldsAnswerTheirIndexByType) {
    struct Case {
        KRN_FieldType type;
        KRN_KeyForm form;
        bool throughField;
        bool inSecondFile;
    } cases[] = {
        {kFieldTypeByte, KRN_KeyForm::AsStored, false, false},
        {kFieldTypeShort, KRN_KeyForm::Swap2, false, false},
        {kFieldTypeLong, KRN_KeyForm::Swap4, false, false},
        {kFieldTypeDate, KRN_KeyForm::Swap4, false, false},
        {kFieldTypeDouble, KRN_KeyForm::Swap8, false, false},
        {kFieldTypeDateTime, KRN_KeyForm::Swap8, false, false},
        {kFieldTypeMedium, KRN_KeyForm::AsStored, false, false},
        {kFieldTypeString, KRN_KeyForm::Text, false, false},
        {kFieldTypeVarChar, KRN_KeyForm::Text, true, false},
        {kFieldTypeFixedBinary, KRN_KeyForm::AsStored, false, false},
        {kFieldTypeText, KRN_KeyForm::Text, false, true},
        {kFieldTypeBLOB, KRN_KeyForm::AsStored, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.type));
        // The test owns the field the factory returns, and the unique_ptr frees it at the end of
        // each turn.
        std::unique_ptr<KRN_BaseField> field(KRN_CreateField("k", c.type));
        ASSERT_NE(field, nullptr);
        // The questions go through the KRN_KeySource base, the view an index has of the field, so
        // the overrides of the concrete type must answer.
        const KRN_KeySource& source = *field;
        EXPECT_EQ(source.GetKeyForm(), c.form);
        const KRN_KeyReading reading = source.GetKeyReading();
        EXPECT_EQ(reading.mThroughField, c.throughField);
        EXPECT_EQ(reading.mInSecondFile, c.inSecondFile);
        EXPECT_FALSE(reading.mCalculated);
        // A field fresh from the factory is its own key column and has no record source. The names
        // are compared by address: the source must return a reference to the field's own name, not
        // to an equal copy.
        EXPECT_EQ(source.GetKeyColumn(), field->GetDescriptor());
        EXPECT_EQ(source.GetRecordSource(), nullptr);
        EXPECT_EQ(&source.GetColumnName(), &field->GetName());
    }
}
