// The field factory: which codes make which class with which defaults, and
// what a copy shares with its source.
#include "fields/KRN_FieldFactory.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "fields/BF_Binary.h"
#include "fields/BF_Numbers.h"
#include "fields/BF_STRING.h"
#include "fields/BF_VarChar.h"
#include "fields/KRN_BaseField.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"

namespace {

// The two lists cover every code from 0 to 31 except 15, which raises instead of answering null
// and has its own test below. A code given a class has to move from the second list to the first.
TEST(FieldFactory, EveryCodeMakesItsClassOrNone) {
    // Codes with a class give a field of that type; the gaps give none.
    const KRN_FieldType made[] = {2,  3,  4,  5,  6,  7,  8,  9,  10, 12, 13,
                                  14, 17, 19, 21, 22, 23, 24, 25, 26, 27, 28, 30};
    for (KRN_FieldType code : made) {
        std::unique_ptr<KRN_BaseField> field(KRN_CreateField("f", code));
        // Asserted, not just expected, because the next checks dereference the field.
        ASSERT_NE(field, nullptr) << "code " << int(code);
        EXPECT_EQ(field->GetType(), code);
        EXPECT_STREQ(field->GetName().CStr(), "f");
    }
    const KRN_FieldType none[] = {0, 1, 11, 16, 18, 20, 29, 31, 100, 255};
    for (KRN_FieldType code : none)
        EXPECT_EQ(KRN_CreateField("f", code), nullptr) << "code " << int(code);
}

TEST(FieldFactory, ClassesNotBuiltYetRaiseNamingTheClass) {
    const struct {
        KRN_FieldType code;
        const char* className;
    } missing[] = {{15, "F_ObjectPTR"}};
    for (const auto& row : missing) {
        try {
            // Normally the call throws and nothing is deleted; if it does return a field, the
            // delete frees it before the failure is recorded.
            delete KRN_CreateField("f", row.code);
            ADD_FAILURE() << "code " << int(row.code) << " made a field";
        } catch (const xKRN_Exception& e) {
            EXPECT_NE(std::string(e.GetMessage()).find(row.className), std::string::npos)
                << e.GetMessage();
            EXPECT_EQ(e.GetCode(), kErrAssertionFail);
        }
    }
}

// A class living above the fields layer is made by the maker its layer
// registers; taking the maker away brings back the refusal.
TEST(FieldFactory, ARegisteredMakerMakesItsCode) {
    // The maker receives only the name, so a plain BF_LONG is enough to show that the factory
    // calls it.
    KRN_RegisterFieldMaker(kFieldTypeObjectPtr, [](const char* name) -> KRN_BaseField* {
        return new BF_LONG(name);
    });
    std::unique_ptr<KRN_BaseField> made(KRN_CreateField("p", kFieldTypeObjectPtr));
    // Unregistered before the first assertion: a failing ASSERT leaves the test at once, and a
    // maker left behind would still serve this code in later tests.
    KRN_RegisterFieldMaker(kFieldTypeObjectPtr, nullptr);
    ASSERT_NE(made, nullptr);
    EXPECT_STREQ(made->GetName().CStr(), "p");
    EXPECT_THROW(delete KRN_CreateField("p", kFieldTypeObjectPtr), xKRN_Exception);
    // Code 16 is one the factory answers with null, and registering for it raises even when the
    // maker is null.
    EXPECT_THROW(KRN_RegisterFieldMaker(16, nullptr), xKRN_Exception);
}

TEST(FieldFactory, StringFamilyDefaults) {
    std::unique_ptr<KRN_BaseField> s(KRN_CreateField("s", kFieldTypeString));
    std::unique_ptr<KRN_BaseField> v(KRN_CreateField("v", kFieldTypeVarChar));
    EXPECT_EQ(static_cast<BF_STRING*>(s.get())->GetMaxLength(), 20);
    EXPECT_EQ(static_cast<BF_VarChar*>(v.get())->GetMaxLength(), 504);
    std::unique_ptr<KRN_BaseField> fb(KRN_CreateField("fb", kFieldTypeFixedBinary));
    std::unique_ptr<KRN_BaseField> vb(KRN_CreateField("vb", kFieldTypeVarBinary));
    EXPECT_EQ(static_cast<BF_FixedBinary*>(fb.get())->GetMaxLength(), 20);
    // A fixed binary value takes two bytes more than its maximum length, 20 + 2 = 22, while the
    // variable one's size below equals its maximum, 504.
    EXPECT_EQ(fb->GetDataSize(), 22u);
    EXPECT_EQ(static_cast<BF_VarBinary*>(vb.get())->GetMaxLength(), 504);
    EXPECT_EQ(vb->GetDataSize(), 504u);
}

TEST(FieldFactory, CloneSharesTheDescriptorAndKeepsItsOwnName) {
    std::unique_ptr<KRN_BaseField> source(KRN_CreateField("age", kFieldTypeLong));
    std::unique_ptr<KRN_BaseField> copy(KRN_CloneField(source.get(), nullptr));
    ASSERT_NE(copy, nullptr);
    // Pointer equality: both fields hold one descriptor, so it has to survive the deletion of the
    // copy, which goes first when the test ends.
    EXPECT_EQ(copy->GetDescriptor(), source->GetDescriptor());
    EXPECT_EQ(copy->GetType(), kFieldTypeLong);
    EXPECT_STREQ(copy->GetName().CStr(), "age");
    // The third argument asks for another type; 29 has no class, so the clone is null, whereas a
    // null source raises.
    EXPECT_EQ(KRN_CloneField(source.get(), nullptr, 29), nullptr);
    EXPECT_THROW(KRN_CloneField(nullptr, nullptr), xKRN_Exception);
}

}  // namespace
