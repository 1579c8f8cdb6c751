// Which index kind each field type makes, unique asked or not.
#include "pages/KRN_IndexKinds.h"

#include <gtest/gtest.h>

TEST(IndexKinds, FieldTypesChooseTheirKind) {
    using K = KRN_IndexKind;
    struct Case {
        KRN_FieldType type;
        K ifUnique;
        bool uniqueFlag;
        K otherwise;
    } cases[] = {
        {kFieldTypeLong, K::Unique, true, K::NotUnique},
        {kFieldTypeDouble, K::Unique, true, K::NotUnique},
        {kFieldTypeLLong, K::Unique, true, K::NotUnique},
        {kFieldTypeTablePtr, K::Unique, true, K::NotUnique},
        {kFieldTypeDateTime, K::Unique, true, K::NotUnique},
        {kFieldTypeBLOB, K::Unique, true, K::NotUnique},
        // A unique Byte field still gets pages that never refuse a value.
        {kFieldTypeByte, K::OnByte, false, K::OnByte},
        {kFieldTypeString, K::String, true, K::String},
        {kFieldTypeVarChar, K::String, true, K::String},
        {kFieldTypeFixedBinary, K::String, true, K::String},
        {kFieldTypeVarBinary, K::String, true, K::String},
        // Text never refuses an equal key.
        {kFieldTypeText, K::String, false, K::String},
        {kFieldTypeBoolean, K::None, false, K::None},
    };
    for (const Case& c : cases) {
        const KRN_IndexChoice u = KRN_ChooseIndexKind(c.type, true);
        EXPECT_EQ(u.mKind, c.ifUnique) << int(c.type);
        EXPECT_EQ(u.mUnique, c.uniqueFlag) << int(c.type);
        const KRN_IndexChoice n = KRN_ChooseIndexKind(c.type, false);
        EXPECT_EQ(n.mKind, c.otherwise) << int(c.type);
        EXPECT_FALSE(n.mUnique) << int(c.type);
    }
}
