// The fixed-size numeric fields: assignment across types, the key order
// (NaN included), leading key bytes and key parsing as tables; values of
// every member written to and read from a kernel table in both byte orders,
// NULL records, the stored bytes of the big-endian file; the old value of
// an update; and GetString into small rooms.
#include "fields/BF_Numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "fields/BF_Dates.h"
#include "fields/KRN_ValueText.h"
#include "kernel/KRN_BitSetFile.h"
#include "pages/KRN_IndexKinds.h"
#include "tests/fields/FieldTableTestSupport.h"

namespace {

using field_test::kBigEndian;
using field_test::kLittleEndian;

// One numeric member by type code (the factory comes with the structure).
KRN_BaseField* NewNumber(KRN_FieldType type, const char* name, KRN_FieldFlags flags = 0) {
    switch (type) {
        case kFieldTypeByte:
            return new BF_BYTE(name, flags);
        case kFieldTypeShort:
            return new BF_SHORT(name, flags);
        case kFieldTypeUShort:
            return new BF_USHORT(name, flags);
        case kFieldTypeMedium:
            return new BF_Medium(name, flags);
        case kFieldTypeUMedium:
            return new BF_UMedium(name, flags);
        case kFieldTypeLong:
            return new BF_LONG(name, flags);
        case kFieldTypeULong:
            return new BF_ULONG(name, flags);
        case kFieldTypeLLong:
            return new BF_LLong(name, flags);
        case kFieldTypeULLong:
            return new BF_ULLong(name, flags);
        case kFieldTypeFloat:
            return new BF_FLOAT(name, flags);
        case kFieldTypeDouble:
            return new BF_DOUBLE(name, flags);
        default:
            return nullptr;
    }
}

constexpr KRN_FieldType kNumberTypes[] = {
    kFieldTypeByte,    kFieldTypeShort, kFieldTypeUShort, kFieldTypeMedium,
    kFieldTypeUMedium, kFieldTypeLong,  kFieldTypeULong,  kFieldTypeLLong,
    kFieldTypeULLong,  kFieldTypeFloat, kFieldTypeDouble,
};

BF_FixedNumber* AsNumber(KRN_BaseField* f) {
    return static_cast<BF_FixedNumber*>(f);
}

// A source of a type without a numeric class here: its value bytes as given
// (text, for the String codes, zero-terminated).
class RawSource : public KRN_BaseField {
public:
    RawSource(KRN_FieldType type, const void* bytes, uint32_t size, KRN_FieldFlags flags = 0)
        : KRN_BaseField("src", type, flags), mSize(size) {
        std::memcpy(mBytes, bytes, size);
        mValue = mBytes;
        mNull = 0;
    }
    explicit RawSource(const char* text)
        : RawSource(kFieldTypeString, text, uint32_t(std::strlen(text) + 1)) {}
    void Assign(KRN_BaseField*) override {}
    uint32_t GetDataSize() const override { return mSize; }
    int32_t GetMaxTextLength() const override { return int32_t(mSize); }
    const KRN_KeyTraits& GetKeyTraits() const override { return kTraits; }
    KRN_BitSet* FindRangeText(const KRN_String*, bool, const KRN_String*, bool) override {
        return nullptr;
    }
    KRN_String* ParseKey(const char**) override { return nullptr; }
    int32_t CompareToValue(const void*) override { return 0; }
    int16_t CompareValues(const void*, const void*) override { return 0; }
    uint32_t ReadValue(uint32_t, void*) override { return mSize; }
    void WriteValue(uint32_t) override {}

private:
    static constexpr KRN_KeyTraits kTraits{nullptr, 1, 0};
    uint8_t mBytes[64] = {};
    uint32_t mSize;
};

struct AssignCase {
    const char* name;
    KRN_FieldType target;
    KRN_FieldType sourceType;  // a numeric member, or a RawSource of this code
    const char* sourceText;    // the source's value as text (its SetString)
    bool sourceNull;
    // The target's value afterwards, as its widened reading.
    int64_t expectSigned;
    double expectReal;
    bool expectNull;
};

constexpr double kNoReal = 0;
constexpr uint64_t kStart = 99;  // the target's value before the assignment

const AssignCase kAssignCases[] = {
    {"LongMinusOneToUShort", kFieldTypeUShort, kFieldTypeLong, "-1", false, 65535, kNoReal, false},
    {"LongMinusOneToByte", kFieldTypeByte, kFieldTypeLong, "-1", false, 255, kNoReal, false},
    {"LongMinusOneToULLong", kFieldTypeULLong, kFieldTypeLong, "-1", false, -1, kNoReal, false},
    {"UMediumMaxToLong", kFieldTypeLong, kFieldTypeUMedium, "16777215", false, 16777215, kNoReal,
     false},
    {"MediumAllOnesToLong", kFieldTypeLong, kFieldTypeMedium, "-1", false, -1, kNoReal, false},
    {"DoubleNegativeToLong", kFieldTypeLong, kFieldTypeDouble, "-2.7", false, -2, kNoReal, false},
    {"DoubleNegativeToByte", kFieldTypeByte, kFieldTypeDouble, "-2.7", false, 254, kNoReal, false},
    {"DoubleToUShortTruncates", kFieldTypeUShort, kFieldTypeDouble, "3.9", false, 3, kNoReal,
     false},
    {"DoubleHugeToULLong", kFieldTypeULLong, kFieldTypeDouble, "1.8446744073709550e19", false,
     int64_t(uint64_t(18446744073709549568ull)), kNoReal, false},
    // NaN and values outside the 32-bit range give its most negative value.
    {"DoubleNaNToLong", kFieldTypeLong, kFieldTypeDouble, "nan", false, INT32_MIN, kNoReal, false},
    {"DoubleHugeToLong", kFieldTypeLong, kFieldTypeDouble, "1e10", false, INT32_MIN, kNoReal,
     false},
    {"DoubleToUMediumGoesThrough64Bits", kFieldTypeUMedium, kFieldTypeDouble, "1e10", false,
     int64_t(10000000000ll & 0xFFFFFF), kNoReal, false},
    {"ShortToDouble", kFieldTypeDouble, kFieldTypeShort, "-5", false, -5, -5.0, false},
    {"DoubleToFloatRounds", kFieldTypeFloat, kFieldTypeDouble, "0.1", false, 0, double(0.1f),
     false},
    {"FloatToDoubleExact", kFieldTypeDouble, kFieldTypeFloat, "0.1", false, 0, double(0.1f), false},
    {"ULLongMaxToDouble", kFieldTypeDouble, kFieldTypeULLong, "18446744073709551615", false, 0,
     18446744073709551615.0, false},
    {"LLongKeepsLowBitsInShort", kFieldTypeShort, kFieldTypeLLong, "65537", false, 1, kNoReal,
     false},
    {"NullSourceGivesNullZero", kFieldTypeLong, kFieldTypeLong, "7", true, 0, kNoReal, true},
    {"NullSourceIntoDouble", kFieldTypeDouble, kFieldTypeDouble, "7", true, 0, 0.0, true},
    // Text sources: signed, unsigned or C-prefixed readings by the target.
    {"TextHexToLLong", kFieldTypeLLong, kFieldTypeString, "0x10", false, 16, kNoReal, false},
    {"TextHexToLong", kFieldTypeLong, kFieldTypeString, "0x10", false, 0, kNoReal, false},
    {"TextOctalToLLong", kFieldTypeLLong, kFieldTypeString, "010", false, 8, kNoReal, false},
    {"TextSaturatesToLong", kFieldTypeLong, kFieldTypeVarChar, "3000000000", false, INT32_MAX,
     kNoReal, false},
    {"TextUnsignedToULong", kFieldTypeULong, kFieldTypeString, "3000000000", false, 3000000000ll,
     kNoReal, false},
    {"TextToDouble", kFieldTypeDouble, kFieldTypeString, "2.5e3", false, 0, 2500.0, false},
    {"TextWithoutDigitLeavesLLong", kFieldTypeLLong, kFieldTypeString, "none", false,
     int64_t(kStart), kNoReal, false},
    // Types without a numeric meaning: binaries and the BLOB family give 0,
    // the others leave the value (Medium and UMedium: 0).
    {"BinaryGivesZero", kFieldTypeLong, kFieldTypeFixedBinary, "1234", false, 0, kNoReal, false},
    {"BLOBGivesZero", kFieldTypeLong, kFieldTypeBLOB, "1234", false, 0, kNoReal, false},
    {"DateLeavesLong", kFieldTypeLong, kFieldTypeDate, "1234", false, int64_t(kStart), kNoReal,
     false},
    {"DateClearsMedium", kFieldTypeMedium, kFieldTypeDate, "1234", false, 0, kNoReal, false},
    {"ObjectPtrToULLongGivesZero", kFieldTypeULLong, kFieldTypeObjectPtr, "1234", false, 0, kNoReal,
     false},
    {"IDLeavesULLong", kFieldTypeULLong, kFieldTypeID, "1234", false, int64_t(kStart), kNoReal,
     false},
    {"IDToULong", kFieldTypeULong, kFieldTypeID, "1234", false, 1234, kNoReal, false},
};

void PrintTo(const AssignCase& c, std::ostream* os) {
    *os << c.name;
}

class NumberAssign : public ::testing::TestWithParam<AssignCase> {};

TEST_P(NumberAssign, ConvertsBySourceType) {
    const AssignCase& c = GetParam();
    std::unique_ptr<KRN_BaseField> target(NewNumber(c.target, "t", kFieldNullable));
    BF_FixedNumber* t = AsNumber(target.get());
    t->SetUnsigned(kStart);
    t->SetChanged(false);

    std::unique_ptr<KRN_BaseField> source(NewNumber(c.sourceType, "s", kFieldNullable));
    if (source) {
        source->SetString(c.sourceText);
    } else {
        const bool text = c.sourceType == kFieldTypeString || c.sourceType == kFieldTypeVarChar;
        if (text) {
            source = std::make_unique<RawSource>(c.sourceText);
            source->GetDescriptor()->mType = c.sourceType;
        } else {
            const uint32_t bits = KRN_ReadULong(c.sourceText);
            source = std::make_unique<RawSource>(c.sourceType, &bits, 4);
        }
    }
    if (c.sourceNull) {
        source->SetBlank();
    }
    t->Assign(source.get());
    EXPECT_TRUE(t->IsChanged());
    EXPECT_EQ(t->IsNull(), c.expectNull);
    if (c.target == kFieldTypeFloat || c.target == kFieldTypeDouble)
        EXPECT_EQ(t->GetReal(), c.expectReal);
    else if (c.target == kFieldTypeULLong)
        EXPECT_EQ(t->GetUnsigned(), uint64_t(c.expectSigned));
    else
        EXPECT_EQ(t->GetSigned(), c.expectSigned);
}

INSTANTIATE_TEST_SUITE_P(Cases, NumberAssign, ::testing::ValuesIn(kAssignCases),
                         [](const ::testing::TestParamInfo<AssignCase>& info) {
                             return std::string(info.param.name);
                         });

// Floating point: NaN equals NaN and sorts below minus infinity, where a
// comparison that answered -1 whenever a NaN took part would keep a NaN key
// from ever being found or removed and misorder a sorted build.
TEST(NumberKeys, OrderOfEveryMemberWithNaNEqualToItselfAndFirst) {
    struct Case {
        KRN_FieldType type;
        const char* a;
        const char* b;
        int expected;
    };
    const Case cases[] = {
        {kFieldTypeByte, "200", "10", 190},  // the difference itself
        {kFieldTypeByte, "10", "200", -190},
        {kFieldTypeShort, "-1", "1", -1},
        {kFieldTypeUShort, "65535", "1", 1},
        {kFieldTypeMedium, "-1", "1", -1},
        {kFieldTypeUMedium, "16777215", "1", 1},
        {kFieldTypeLong, "-2147483648", "2147483647", -1},
        {kFieldTypeULong, "4294967295", "0", 1},
        {kFieldTypeLLong, "-9223372036854775808", "9223372036854775807", -1},
        {kFieldTypeULLong, "18446744073709551615", "1", 1},
        {kFieldTypeLong, "7", "7", 0},
        {kFieldTypeDouble, "-0", "0", 0},
        {kFieldTypeDouble, "nan", "nan", 0},
        {kFieldTypeDouble, "nan", "-inf", -1},
        {kFieldTypeDouble, "-inf", "nan", 1},
        {kFieldTypeDouble, "1.5", "nan", 1},
        {kFieldTypeFloat, "nan", "-nan", 0},
        {kFieldTypeFloat, "-inf", "nan", 1},
        {kFieldTypeFloat, "0.5", "0.25", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.type) << ": " << c.a << " vs " << c.b);
        std::unique_ptr<KRN_BaseField> a(NewNumber(c.type, "a"));
        std::unique_ptr<KRN_BaseField> b(NewNumber(c.type, "b"));
        a->SetString(c.a);
        b->SetString(c.b);
        EXPECT_EQ(a->CompareValues(a->GetValuePtr(), b->GetValuePtr()), c.expected);
        const int sign = (c.expected > 0) - (c.expected < 0);
        EXPECT_EQ(a->CompareToValue(b->GetValuePtr()), sign);
        EXPECT_EQ(b->CompareToValue(a->GetValuePtr()), -sign);
    }
}

TEST(NumberKeys, LeadingKeyBytesAndIndexKinds) {
    struct Case {
        KRN_FieldType type;
        const char* value;
        uint8_t rootByte;
        uint16_t rootSlots;
    };
    const Case cases[] = {
        {kFieldTypeByte, "171", 171, 256},
        {kFieldTypeShort, "-1", 0x7F, 256},
        {kFieldTypeUShort, "65280", 0xFF, 256},
        {kFieldTypeMedium, "-1", 0x7F, 256},
        {kFieldTypeMedium, "8388607", 0xFF, 256},
        {kFieldTypeUMedium, "16777215", 0, 256},  // every UMedium key has byte 0
        {kFieldTypeLong, "0", 0x80, 256},
        {kFieldTypeULong, "4278190080", 0xFF, 256},
        {kFieldTypeLLong, "-1", 0, 0},
        {kFieldTypeULLong, "5", 0, 0},
        {kFieldTypeFloat, "-3", 0, 1},
        {kFieldTypeDouble, "3", 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.type) << " " << c.value);
        std::unique_ptr<KRN_BaseField> f(NewNumber(c.type, "k"));
        f->SetString(c.value);
        EXPECT_EQ(f->GetRootByte(nullptr), c.rootByte);
        EXPECT_EQ(f->GetRootByte(f->GetValuePtr()), c.rootByte);
        EXPECT_EQ(f->GetKeyTraits().mRootSlots, c.rootSlots);
        EXPECT_EQ(f->GetKeyTraits().mFlags, 1);
        EXPECT_EQ(f->GetKeyLength(nullptr), f->GetDataSize());
        EXPECT_EQ(f->GetDataSize(), KRN_GetFieldValueSize(c.type, 0));
        EXPECT_EQ(f->GetMaxTextLength(), KRN_GetFieldMaxTextLength(c.type, 0));
        EXPECT_EQ(f->GetFlags(), kFieldStorage);
        EXPECT_EQ(f->GetType(), c.type);
    }
}

TEST(NumberKeys, ParseKeyGivesTheCanonicalTextAndMovesPastIt) {
    struct Case {
        KRN_FieldType type;
        const char* text;
        const char* key;
        size_t consumed;
    };
    const Case cases[] = {
        {kFieldTypeByte, "300 and", "44", 3},
        {kFieldTypeShort, "-1)", "-1", 2},
        {kFieldTypeShort, "65535", "-1", 5},
        {kFieldTypeUShort, "-1", "65535", 2},
        {kFieldTypeMedium, " -5", "-5", 3},
        {kFieldTypeLong, "3000000000", "2147483647", 10},
        {kFieldTypeULong, "4294967295,", "4294967295", 10},
        {kFieldTypeUMedium, "x", "0", 0},
        // 64-bit keys are read whole and floating point keeps every digit
        // it needs to read back as the same value.
        {kFieldTypeLLong, "-9000000000", "-9000000000", 11},
        {kFieldTypeULLong, "18446744073709551615", "18446744073709551615", 20},
        {kFieldTypeDouble, "0.1", "0.1", 3},
        {kFieldTypeDouble, "0.30000000000000004", "0.30000000000000004", 19},
        {kFieldTypeFloat, "16777217", "16777216", 8},
        {kFieldTypeFloat, "0.1;", "0.1", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.type) << " " << c.text);
        std::unique_ptr<KRN_BaseField> f(NewNumber(c.type, "k"));
        const char* cursor = c.text;
        std::unique_ptr<KRN_String> key(f->ParseKey(&cursor));
        ASSERT_NE(key, nullptr);
        EXPECT_STREQ(key->CStr(), c.key);
        EXPECT_EQ(size_t(cursor - c.text), c.consumed);
        // The key reads back as the value the text gives.
        std::unique_ptr<KRN_BaseField> a(NewNumber(c.type, "a"));
        std::unique_ptr<KRN_BaseField> b(NewNumber(c.type, "b"));
        a->SetString(key->CStr());
        b->SetString(std::string(c.text, c.consumed).c_str());
        EXPECT_EQ(a->CompareValues(a->GetValuePtr(), b->GetValuePtr()), 0);
    }
}

TEST(NumberText, SetStringClearsNullAndXmlTextIsDecodedFirst) {
    BF_LONG f("v", kFieldNullable);
    f.SetBlank();
    f.SetChanged(false);
    f.SetString("not a number");
    EXPECT_FALSE(f.IsNull());  // text that does not parse still sets a value
    EXPECT_TRUE(f.IsChanged());
    EXPECT_EQ(f.GetValue(), 0);
    KRN_String xml("\xC2\xB1");  // a byte the UTF-8 decoding turns into one
    f.SetXMLString(xml);
    EXPECT_EQ(xml.GetLength(), 1u);
    f.SetString("-12");
    std::unique_ptr<KRN_String> text(f.GetXMLString());
    EXPECT_STREQ(text->CStr(), "-12");
}

// --- values in a table ----------------------------------------------------------------------

// The boundary values of each member, as text, and whether the member is
// floating point (NaN and negative zero then join them).
std::vector<std::string> Boundaries(KRN_FieldType type) {
    switch (type) {
        case kFieldTypeByte:
            return {"0", "255", "1", "128"};
        case kFieldTypeShort:
            return {"-32768", "32767", "0", "-1"};
        case kFieldTypeUShort:
            return {"0", "65535", "1", "32768"};
        case kFieldTypeMedium:
            return {"-8388608", "8388607", "0", "-1"};
        case kFieldTypeUMedium:
            return {"0", "16777215", "1", "8388608"};
        case kFieldTypeLong:
            return {"-2147483648", "2147483647", "0", "-1"};
        case kFieldTypeULong:
            return {"0", "4294967295", "1", "2147483648"};
        case kFieldTypeLLong:
            return {"-9223372036854775808", "9223372036854775807", "0", "-1"};
        case kFieldTypeULLong:
            return {"0", "18446744073709551615", "1", "9223372036854775808"};
        case kFieldTypeFloat:
            return {"-3.40282E+38", "3.40282E+38", "0", "-1", "NAN", "-0", "INF"};
        case kFieldTypeDouble:
            // "%.16G" of the largest double reads back as infinity: the
            // boundaries stay one step inside.
            return {"-1.797693134862315E+308",
                    "1.797693134862315E+308",
                    "0",
                    "-1",
                    "NAN",
                    "-0",
                    "-INF"};
        default:
            return {};
    }
}

TEST(NumberText, GetStringIsCutToSmallRoomsAndNullHasNoText) {
    for (KRN_FieldType type : kNumberTypes) {
        SCOPED_TRACE(int(type));
        std::unique_ptr<KRN_BaseField> f(NewNumber(type, "v", kFieldNullable));
        std::string longest;
        for (const std::string& v : Boundaries(type)) {
            f->SetString(v.c_str());
            std::unique_ptr<KRN_String> full(f->GetString(UINT32_MAX));
            ASSERT_NE(full, nullptr);
            EXPECT_LE(int32_t(full->GetLength()), f->GetMaxTextLength());
            if (full->GetLength() > longest.size()) longest = full->CStr();
        }
        f->SetString(longest.c_str());
        for (uint32_t room = 0; room <= longest.size() + 2; ++room) {
            SCOPED_TRACE(room);
            std::unique_ptr<KRN_String> s(f->GetString(room));
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(std::string(s->CStr()), longest.substr(0, room));
            // GetStringTo's room counts the terminator.
            char buffer[64];
            std::memset(buffer, 'x', sizeof buffer);
            const char* end = f->GetStringTo(buffer, uint16_t(room));
            const size_t written = room == 0 ? 0 : std::min<size_t>(room - 1, longest.size());
            EXPECT_EQ(end, buffer + written);
            if (room > 0) {
                EXPECT_EQ(std::string(buffer), longest.substr(0, written));
            }
            EXPECT_EQ(buffer[room], 'x');
        }
        // NULL: no string at all, and an empty text into a buffer.
        f->SetBlank();
        EXPECT_EQ(f->GetString(20), nullptr);
        char buffer[4] = "abc";
        EXPECT_EQ(f->GetStringTo(buffer, 4), buffer);
        EXPECT_EQ(buffer[0], '\0');
        EXPECT_EQ(f->GetXMLString(), nullptr);
    }
}

class NumberStorage : public field_test::FieldTableTest,
                      public ::testing::WithParamInterface<uint8_t> {};

TEST_P(NumberStorage, EveryMemberKeepsItsValuesAndNullsAcrossAReopening) {
    MakeDataBase(GetParam());
    std::vector<KRN_BaseField*> plain, nullable;
    for (KRN_FieldType type : kNumberTypes) {
        plain.push_back(Attach(NewNumber(type, "p")));
        nullable.push_back(Attach(NewNumber(type, "n", kFieldNullable)));
    }
    OpenTable();
    // Record r holds boundary r - 1 of each member (the last one again where
    // a member has fewer); the nullable copy is NULL in every third record.
    const uint32_t records = 7;
    for (uint32_t r = 1; r <= records; ++r) {
        for (size_t i = 0; i < plain.size(); ++i) {
            const auto values = Boundaries(kNumberTypes[i]);
            const std::string& v = values[std::min<size_t>(r - 1, values.size() - 1)];
            plain[i]->SetString(v.c_str());
            nullable[i]->SetString(v.c_str());
            if (r % 3 == 0) nullable[i]->SetBlank();
        }
        ASSERT_EQ(mTable->AddRecord(false), r);
    }

    ReopenDataBase();
    plain.clear();
    nullable.clear();
    for (KRN_FieldType type : kNumberTypes) {
        plain.push_back(Attach(NewNumber(type, "p")));
        nullable.push_back(Attach(NewNumber(type, "n", kFieldNullable)));
    }
    OpenTable();
    for (uint32_t r = 1; r <= records; ++r) {
        ASSERT_TRUE(mTable->GoToRecord(r));
        for (size_t i = 0; i < plain.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "record " << r << " type " << int(kNumberTypes[i]));
            const auto values = Boundaries(kNumberTypes[i]);
            const std::string& v = values[std::min<size_t>(r - 1, values.size() - 1)];
            std::unique_ptr<KRN_String> text(plain[i]->GetString(UINT32_MAX));
            ASSERT_NE(text, nullptr);
            EXPECT_STREQ(text->CStr(), v.c_str());
            EXPECT_FALSE(plain[i]->IsNull());
            EXPECT_FALSE(plain[i]->IsChanged());
            EXPECT_EQ(plain[i]->GetRecID(), r);
            if (r % 3 == 0) {
                EXPECT_TRUE(nullable[i]->IsNull());
                EXPECT_EQ(nullable[i]->GetString(20), nullptr);
                // A NULL record reads as 0.
                EXPECT_EQ(AsNumber(nullable[i])->GetUnsigned(), 0u);
            } else {
                text.reset(nullable[i]->GetString(UINT32_MAX));
                ASSERT_NE(text, nullptr);
                EXPECT_STREQ(text->CStr(), v.c_str());
            }
            // Reading into a buffer gives the bytes and leaves the flags.
            uint8_t buffer[8] = {};
            nullable[i]->SetChanged(true);
            EXPECT_EQ(nullable[i]->ReadValue(r, buffer), nullable[i]->GetDataSize());
            EXPECT_TRUE(nullable[i]->IsChanged());
        }
    }
}

TEST_P(NumberStorage, StoredBytesFollowTheFileOrderExceptForMediums) {
    MakeDataBase(GetParam());
    auto* l = Attach(new BF_LONG("l"));
    auto* m = Attach(new BF_Medium("m"));
    auto* u = Attach(new BF_UMedium("u"));
    auto* d = Attach(new BF_DOUBLE("d"));
    auto* b = Attach(new BF_BYTE("b"));
    OpenTable();
    l->SetValue(1);
    m->SetValue(1);
    u->SetValue(0x030201);
    d->SetValue(1.0);
    b->SetValue(0xAB);
    mTable->AddRecord(false);
    l->SetValue(-2);
    m->SetValue(-2);
    mTable->AddRecord(false);
    mTable->Flush();
    const bool big = GetParam() == kBigEndian;
    using V = std::vector<uint8_t>;
    EXPECT_EQ(StoredBytes(l), big ? V({0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFE})
                                  : V({1, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF}));
    // Mediums lie low byte first in both orders.
    EXPECT_EQ(StoredBytes(m), V({1, 0, 0, 0xFE, 0xFF, 0xFF}));
    EXPECT_EQ(StoredBytes(u), V({1, 2, 3, 1, 2, 3}));
    EXPECT_EQ(StoredBytes(d),
              big ? V({0x3F, 0xF0, 0, 0, 0, 0, 0, 0, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0})
                  : V({0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}));
    EXPECT_EQ(StoredBytes(b), V({0xAB, 0xAB}));
    // The value member is left in host order after a swapped write.
    EXPECT_EQ(l->GetValue(), -2);
    ASSERT_TRUE(mTable->GoToRecord(1));
    EXPECT_EQ(l->GetValue(), 1);
    EXPECT_EQ(m->GetValue(), 1);
    EXPECT_EQ(u->GetValue(), 0x030201u);
}

TEST_P(NumberStorage, NullBitsBeyondTheNullFileReadAsNotNull) {
    MakeDataBase(GetParam());
    auto* n = Attach(new BF_LONG("n", kFieldNullable));
    OpenTable();
    n->SetValue(5);
    for (int i = 0; i < 12; ++i) mTable->AddRecord(false);
    KRN_BitSetFile* nulls = n->GetDescriptor()->mNullFile;
    ASSERT_NE(nulls, nullptr);
    // Nothing was NULL, but each write set its bit; cut the file to one byte.
    nulls->SetBitCount(8);
    nulls->SetBit(2, true);
    EXPECT_EQ(n->ReadValue(2, nullptr), 4u);
    EXPECT_TRUE(n->IsNull());
    EXPECT_EQ(n->GetValue(), 0);
    EXPECT_EQ(n->ReadValue(10, nullptr), 4u);
    EXPECT_FALSE(n->IsNull());
    EXPECT_EQ(n->GetValue(), 5);
    n->ReadValue(0, nullptr);
    EXPECT_FALSE(n->IsNull());
}

TEST_P(NumberStorage, OldValueOfAnUpdateIsTheStoredOne) {
    MakeDataBase(GetParam());
    auto* n = Attach(new BF_DOUBLE("n", kFieldNullable));
    auto* other = Attach(new BF_SHORT("o", kFieldNullable));
    OpenTable();
    n->SetValue(2.5);
    other->SetBlank();
    mTable->AddRecord(false);
    ASSERT_TRUE(mTable->GoToRecord(1));

    n->SetValue(-4.0);
    n->LoadOldValue();
    EXPECT_TRUE(n->IsValueChanged());
    double old = 0;
    std::memcpy(&old, n->GetOldValuePtr(), sizeof old);
    EXPECT_EQ(old, 2.5);  // swapped to host order for a big-endian file
    n->UseOldValue();
    EXPECT_EQ(n->GetValue(), 2.5);
    EXPECT_FALSE(n->IsNull());
    n->UseNewValue();
    EXPECT_EQ(n->GetValue(), -4.0);
    n->FreeOldValue();
    EXPECT_EQ(n->GetOldValuePtr(), nullptr);

    // A stored NULL gives an old NULL without a buffer; the flags still trade
    // places around it.
    other->SetValue(3);
    other->LoadOldValue();
    EXPECT_EQ(other->GetOldValuePtr(), nullptr);
    EXPECT_TRUE(other->IsValueChanged());
    other->UseOldValue();
    EXPECT_TRUE(other->IsNull());
    EXPECT_EQ(other->GetValue(), 3);  // no buffer: the bytes stay
    other->UseNewValue();
    EXPECT_FALSE(other->IsNull());
    other->FreeOldValue();

    // Both NULL: no change, whatever the bytes.
    other->SetBlank();
    other->SetSigned(9);
    other->SetNullFlag(true);
    other->LoadOldValue();
    EXPECT_FALSE(other->IsValueChanged());
    other->FreeOldValue();
}

// Assignment from text, the key parser and the range bounds read an
// unsigned 64-bit text alike: a minus sign with a magnitude past 2^64 - 1
// is the largest value, not 1.
TEST_P(NumberStorage, UnsignedSixtyFourBitTextsBeyondTheRangeSaturate) {
    MakeDataBase(GetParam());
    auto* u = Attach(new BF_ULLong("u", kFieldIndexed));
    OpenTable();
    const char* values[] = {"0", "1", "2", "18446744073709551615"};
    for (const char* v : values) {
        u->SetString(v);
        mTable->AddRecord(false);
    }
    const char* huge = "-18446744073709551616";
    u->SetString(huge);
    EXPECT_EQ(AsNumber(u)->GetUnsigned(), UINT64_MAX);
    const char* cursor = huge;
    std::unique_ptr<KRN_String> key(u->ParseKey(&cursor));
    ASSERT_NE(key, nullptr);
    EXPECT_STREQ(key->CStr(), "18446744073709551615");
    EXPECT_EQ(cursor, huge + std::strlen(huge));
    const KRN_String bound(huge);
    EXPECT_EQ(field_test::Members(u->FindRangeText(&bound, true, &bound, true)),
              std::vector<uint32_t>{4});
    EXPECT_EQ(field_test::Members(u->FindRangeText(nullptr, false, &bound, false)),
              (std::vector<uint32_t>{1, 2, 3}));
}

TEST_P(NumberStorage, ReadColumnGivesWhatReadValueGivesRecordByRecord) {
    MakeDataBase(GetParam());
    std::vector<KRN_BaseField*> fields;
    for (KRN_FieldType type : kNumberTypes) {
        fields.push_back(Attach(NewNumber(type, "p")));
        fields.push_back(Attach(NewNumber(type, "n", kFieldNullable)));
    }
    auto* date = Attach(new BF_DATE("da"));
    OpenTable();
    // Records of every byte pattern by seed; the nullable copies NULL by a
    // pattern that is not a multiple of eight records.
    const uint32_t records = 700;
    uint64_t seed = 88172645463325252u;
    for (uint32_t r = 1; r <= records; ++r) {
        for (size_t i = 0; i < fields.size(); ++i) {
            seed ^= seed << 13;
            seed ^= seed >> 7;
            seed ^= seed << 17;
            auto* f = AsNumber(fields[i]);
            std::memcpy(f->GetValuePtr(), &seed, f->GetDataSize());
            f->SetChanged(true);
            f->SetNullFlag(false);
            if (i % 2 == 1 && (r % 5 == 0 || r % 11 == 3)) f->SetBlank();
        }
        date->SetValue(int32_t(r));
        ASSERT_EQ(mTable->AddRecord(false), r);
    }
    // The NULL file of one column ends early (its records past it are not
    // NULL), and the data file of another (ReadColumn stops there).
    fields[3]->GetDescriptor()->mNullFile->SetBitCount(301);
    fields[4]->SetRecordCount(517);
    EXPECT_FALSE(AsNumber(date)->ReadsColumns());
    uint8_t none[8] = {};
    uint8_t noneNull[1] = {};
    EXPECT_EQ(AsNumber(date)->ReadColumn(1, 1, none, noneNull), 0u);
    const uint32_t firsts[] = {1, 2, 7, 8, 9, 300, 301, 302, 510, 600, records, records + 1};
    const uint32_t counts[] = {1, 3, 8, 64, 256, 1000};
    for (KRN_BaseField* field : fields) {
        auto* f = AsNumber(field);
        ASSERT_TRUE(f->ReadsColumns());
        const uint32_t size = f->GetDataSize();
        const uint64_t held = f->GetDescriptor()->mDataFile->GetLength() / size;
        for (uint32_t first : firsts) {
            for (uint32_t count : counts) {
                SCOPED_TRACE(testing::Message()
                             << "type " << int(f->GetType()) << " " << f->GetName().CStr()
                             << " from " << first << " count " << count);
                std::vector<uint8_t> values(size_t(count) * size, 0xCC);
                std::vector<uint8_t> nulls(count, 0xCC);
                const uint32_t n = f->ReadColumn(first, count, values.data(), nulls.data());
                EXPECT_EQ(n,
                          uint32_t(std::min<uint64_t>(count, first > held ? 0 : held - first + 1)));
                for (uint32_t i = 0; i < n; ++i) {
                    uint8_t one[8] = {};
                    f->ReadValue(first + i, nullptr);
                    std::memcpy(one, f->GetValuePtr(), size);
                    ASSERT_EQ(nulls[i] != 0, f->GetNullFlag()) << "record " << first + i;
                    if (!f->GetNullFlag()) {
                        ASSERT_EQ(std::memcmp(values.data() + size_t(i) * size, one, size), 0)
                            << "record " << first + i;
                    }
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, NumberStorage, ::testing::ValuesIn(field_test::kByteOrders),
                         [](const ::testing::TestParamInfo<uint8_t>& info) {
                             return std::string(field_test::ByteOrderName(info.param));
                         });

TEST(NumberOldValue, OnlyAFieldThatTookAnOldValueMakesItCurrent) {
    BF_LONG f("f", kFieldNullable);
    f.SetValue(7);
    // A field a table's update passes over still holds the old NULL flag
    // of an earlier update; making it current would hand the index a NULL
    // that is not the record's value.
    f.SetOldNullFlag(true);
    f.UseOldValue();
    EXPECT_FALSE(f.IsNull());
    f.UseNewValue();
    EXPECT_FALSE(f.IsNull());
    EXPECT_EQ(f.GetValue(), 7);

    // Saved from the current value: the old value is current until the new
    // one comes back, and freeing in between puts the new one back first.
    f.AllocOldValue();
    f.SaveOldValue();
    f.SetValue(8);
    f.UseOldValue();
    EXPECT_EQ(f.GetValue(), 7);
    f.UseOldValue();  // a second call changes nothing
    EXPECT_EQ(f.GetValue(), 7);
    f.FreeOldValue();
    EXPECT_EQ(f.GetValue(), 8);
    EXPECT_EQ(f.GetValuePtr(), f.GetValuePtr());
    f.UseNewValue();
    EXPECT_EQ(f.GetValue(), 8);

    // Without a buffer SaveOldValue takes nothing.
    f.SaveOldValue();
    f.UseOldValue();
    EXPECT_EQ(f.GetValue(), 8);
}

}  // namespace
