// The field type table: every code's given name, the accepted-name lookup
// (exact bytes, whole text), value sizes and text lengths by maximum
// length, and the flag bits with their description properties.
#include "fields/KRN_FieldType.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

struct TypeCase {
    KRN_FieldType code;
    const char* given;     // KRN_GetFieldTypeName
    const char* accepted;  // the name that looks up to the code; null for none
    bool factory;
    uint32_t size;    // value bytes at maximum length 100
    int32_t maxText;  // longest text at maximum length 100
};

// Maximum length used for the sized types, so "max + 1" shows as 101.
constexpr uint16_t kMax = 100;

const TypeCase kTypes[] = {
    {0, "", nullptr, false, 4, 10},
    {1, "Enum", "Enum", false, 0, 0},
    {2, "Boolean", "Boolean", true, 1, 5},
    {3, "Byte", "Byte", true, 1, 3},
    {4, "Short", "Short", true, 2, 6},
    {5, "UShort", "UShort", true, 2, 5},
    {6, "Long", "Long", true, 4, 11},
    {7, "ULong", "ULong", true, 4, 10},
    {8, "Float", "Float", true, 4, 20},
    {9, "Double", "Double", true, 8, 50},
    {10, "String", "String", true, 101, 100},
    {11, "", nullptr, false, 0, 0},
    // The longest texts the date and time forms print: "-4194304" as a
    // year, 20 bits of hours.
    {12, "Date", "Date", true, 4, 14},
    {13, "Time", "Time", true, 4, 13},
    {14, "DateTime", "DateTime", true, 8, 28},
    {15, "ObjectPtr", "ObjectPtr", true, 4, 10},
    {16, "", nullptr, false, 0, 0},
    {17, "Text", "Text", true, 4, -1},
    {18, "Sound", "Sound", false, 0, 0},
    {19, "Picture", "Picture", true, 4, -1},
    {20, "Movie", "Movie", false, 0, 0},
    {21, "BLOB", "BLOB", true, 4, -1},
    {22, "Medium", "Medium", true, 3, 8},
    {23, "UMedium", "UMedium", true, 3, 8},
    {24, "FixedBinary", "FixedBinary", true, 102, 100},
    {25, "VarBinary", "VarBinary", true, 100, 100},
    {26, "VarChar", "VarChar", true, 101, 100},
    {27, "Long Long", "Long Long", true, 8, 20},
    {28, "ULong Long", "ULong Long", true, 8, 20},
    {29, "Long Double", "LDouble", false, 0, 0},
    {30, "", "ID", true, 4, 10},
};

TEST(FieldTypeTable, EveryCodeHasItsNameAcceptedNameAndSizes) {
    for (const TypeCase& c : kTypes) {
        SCOPED_TRACE(int(c.code));
        EXPECT_STREQ(KRN_GetFieldTypeName(c.code).CStr(), c.given);
        if (c.accepted != nullptr) {
            EXPECT_EQ(KRN_GetFieldTypeCode(KRN_String(c.accepted)), c.code);
            EXPECT_EQ(KRN_GetFieldTypeCode(c.accepted), c.code);
        }
        EXPECT_EQ(KRN_IsFactoryFieldType(c.code), c.factory);
        EXPECT_EQ(KRN_GetFieldValueSize(c.code, kMax), c.size);
        EXPECT_EQ(KRN_GetFieldMaxTextLength(c.code, kMax), c.maxText);
    }
}

TEST(FieldTypeTable, CodesAboveTheTableHaveNoNameAndNoSize) {
    for (uint32_t code = 31; code <= 255; ++code) {
        SCOPED_TRACE(code);
        EXPECT_TRUE(KRN_GetFieldTypeName(KRN_FieldType(code)).IsEmpty());
        EXPECT_EQ(KRN_GetFieldValueSize(KRN_FieldType(code), kMax), 0u);
        EXPECT_FALSE(KRN_IsFactoryFieldType(KRN_FieldType(code)));
    }
}

TEST(FieldTypeTable, LookupComparesTheWholeTextByteForByte) {
    struct NameCase {
        std::string name;
        KRN_FieldType code;
    };
    const NameCase cases[] = {
        {"LDouble", 29},
        {"Long Double", 0},  // the name given to 29 is not accepted
        {"ID", 30},
        {"boolean", 0},
        {"BOOLEAN", 0},
        {" Boolean", 0},
        {"Boolean ", 0},
        {"Boole", 0},     // no prefix match
        {"Booleans", 0},  // no match on a prefix of the text either
        {"", 0},
        {"Long", 6},
        {"Long Long", 27},
        {"Long  Long", 0},
        {std::string("Boolean\0x", 9), 0},  // a zero byte does not end the text
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.name);
        KRN_String name;
        name.Assign(c.name.data(), uint32_t(c.name.size()));
        ASSERT_EQ(name.GetLength(), c.name.size());
        EXPECT_EQ(KRN_GetFieldTypeCode(name), c.code);
    }
    EXPECT_EQ(KRN_GetFieldTypeCode(KRN_String()), 0);
    EXPECT_EQ(KRN_GetFieldTypeCode(static_cast<const char*>(nullptr)), 0);
}

TEST(FieldTypeTable, SizedTypesFollowTheMaximumLength) {
    // The defaults the factory uses, and the extremes of a 16-bit length.
    EXPECT_EQ(KRN_GetFieldValueSize(kFieldTypeString, kDefaultStringMaxLength), 21u);
    EXPECT_EQ(KRN_GetFieldValueSize(kFieldTypeVarChar, kDefaultVarCharMaxLength), 505u);
    EXPECT_EQ(KRN_GetFieldValueSize(kFieldTypeFixedBinary, 65535), 65537u);
    EXPECT_EQ(KRN_GetFieldMaxTextLength(kFieldTypeVarBinary, 0), 0);
    for (KRN_FieldType code :
         {kFieldTypeString, kFieldTypeFixedBinary, kFieldTypeVarBinary, kFieldTypeVarChar})
        EXPECT_TRUE(KRN_FieldTypeIsSizedByMaxLength(code));
    EXPECT_FALSE(KRN_FieldTypeIsSizedByMaxLength(kFieldTypeText));
    EXPECT_EQ(KRN_GetFieldValueSize(kFieldTypeLong, 0), KRN_GetFieldValueSize(kFieldTypeLong, 9));
}

TEST(FieldFlags, BitsAndDescriptionProperties) {
    EXPECT_EQ(kFieldIndexed, 0x0001);
    EXPECT_EQ(kFieldUnique, 0x0002);
    EXPECT_EQ(kFieldUniqueCompanion, 0x0004);
    EXPECT_EQ(kFieldNullable, 0x0010);
    EXPECT_EQ(kFieldByWords, 0x0020);
    EXPECT_EQ(kFieldCompressed, 0x0040);
    EXPECT_EQ(kFieldStorage, 0x0100);
    EXPECT_EQ(kFieldConstant, 0x0200);
    EXPECT_EQ(kFieldMethod, 0x0400);
    EXPECT_EQ(kFieldUniqueImplies, 0x0005);
    EXPECT_EQ(kFieldBLOBRefused, 0x0013);

    // Six bits have a description property of their own; 0x0004, 0x0100 and
    // 0x0200 have none.
    const KRN_FieldFlagProperty expected[] = {
        {0x0001, -305, "Indexed"}, {0x0002, -306, "Unique"},     {0x0010, -307, "Nullable"},
        {0x0020, -308, "ByWords"}, {0x0040, -309, "Compressed"}, {0x0400, -310, "Method"},
    };
    ASSERT_EQ(std::size(kFieldFlagProperties), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(kFieldFlagProperties[i].mFlag, expected[i].mFlag);
        EXPECT_EQ(kFieldFlagProperties[i].mPropertyId, expected[i].mPropertyId);
        EXPECT_STREQ(kFieldFlagProperties[i].mName, expected[i].mName);
    }
}

}  // namespace
