// Which index kind each field type makes, unique asked or not; the page,
// unique flag and layout each kind gives a new index; which kinds refuse a
// second equal key.
#include "pages/KRN_IndexKinds.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "fields/KRN_KeyTraits.h"
#include "kernel/KRN_ErrorCode.h"
#include "pages/KRN_AdressedPage.h"
#include "pages/KRN_CountedPage.h"
#include "pages/KRN_StringPage.h"
#include "pages/KRN_UniquePage.h"
#include "tests/pages/SecondaryIndexTestSupport.h"

// Checks how an index kind is chosen and how the chosen kinds behave. One table runs
// KRN_ChooseIndexKind on field types, once with unique asked and once without. A second table
// constructs the index classes on a borrowed field and inspects each object while it is still
// closed. The last test inserts one value under two RecIDs and compares the raised code and the
// key count. The two fixture tests share IndexKindObjects, whose InsertTwice builds a new index
// per call, so no count carries over.
TEST(IndexKinds, FieldTypesChooseTheirKind) {
    using K = KRN_IndexKind;
    // One row answers both calls. uniqueFlag belongs to the unique call alone, since the other
    // call must give false for every type: Long expects Unique with true, then NotUnique with
    // false.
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
        // The cast prints the field type as a number, which tells the failing row.
        EXPECT_EQ(u.mKind, c.ifUnique) << int(c.type);
        EXPECT_EQ(u.mUnique, c.uniqueFlag) << int(c.type);
        const KRN_IndexChoice n = KRN_ChooseIndexKind(c.type, false);
        EXPECT_EQ(n.mKind, c.otherwise) << int(c.type);
        EXPECT_FALSE(n.mUnique) << int(c.type);
    }
}

// --- the kinds over real pages ------------------------------------------------------

namespace {

using sx_test::IndexedField;
using test_fields::KRN_TestByteField;
using test_fields::KRN_TestLongKeyField;
using test_fields::KRN_TestStringField;

class IndexKindObjects : public sx_test::IndexFolder {
protected:
    // The code the insertion of a second record with the same value raises
    // (0 when taken) and the key count after it.
    template <class Field, class Index, class Value>
    std::pair<int32_t, uint32_t> InsertTwice(const Value& value, bool unique) {
        auto ix = MakeIndexed<Field, Index>(sx_test::kLittleEndian);
        // Set before the first key goes in. A String index starts out not unique, so without this
        // call it would take the second record.
        ix->SX().SetUnique(unique);
        ix->Insert(value, 1);
        // Only this insertion is caught, so an exception from the first one fails the test instead
        // of passing for a refusal. The RecIDs differ, so the pair is new and only the key is
        // equal.
        const int32_t code = sx_test::CodeOf([&] { ix->Insert(value, 2); });
        return {code, ix->SX().GetKeyCount()};
    }
};

TEST_F(IndexKindObjects, EachKindMakesItsPageAndFlagAndNoFile) {
    // This index only lends its field. The objects made below keep the pointer, so it is declared
    // first and destroyed last.
    auto ix = MakeIndexed<KRN_TestLongKeyField, KRN_SXNotUnique>(sx_test::kLittleEndian);
    KRN_BaseField* field = &ix->GetField();
    // make returns an owning raw pointer, which the loop must take over. unique is the flag
    // straight after construction, so String expects false here although SetUnique can turn it on
    // later.
    struct Case {
        const char* name;
        std::function<KRN_SecondaryIndex*()> make;
        std::function<bool(KRN_LogicalPage*)> isPage;
        uint16_t headerSize;
        bool unique;
    };
    const Case cases[] = {
        {"Unique", [&] { return new KRN_SXUnique(4, field); },
         [](KRN_LogicalPage* p) { return dynamic_cast<KRN_UniquePage*>(p) != nullptr; },
         kUniqueHeaderSize, true},
        {"NotUnique", [&] { return new KRN_SXNotUnique(5, field); },
         [](KRN_LogicalPage* p) { return dynamic_cast<KRN_CountedPage*>(p) != nullptr; },
         kCountedHeaderSize, false},
        {"String", [&] { return new KRN_SXString(6, field); },
         [](KRN_LogicalPage* p) { return dynamic_cast<KRN_StringPage*>(p) != nullptr; },
         kStringHeaderSize, false},
        {"OnByte", [&] { return new KRN_SXOnBYTE(7, field); },
         [](KRN_LogicalPage* p) { return dynamic_cast<KRN_AdressedPage*>(p) != nullptr; },
         kAdressedHeaderSize, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<KRN_SecondaryIndex> index(c.make());
        // Stops the test on a null page, because the checks below call through it.
        ASSERT_NE(index->GetWorkingPage(), nullptr);
        EXPECT_TRUE(c.isPage(index->GetWorkingPage()));
        EXPECT_EQ(index->GetWorkingPage()->GetHeaderSize(), c.headerSize);
        EXPECT_EQ(index->GetWorkingPage()->GetIndex(), index.get());
        EXPECT_EQ(index->IsUnique(), c.unique);
        EXPECT_EQ(index->GetField(), field);
        EXPECT_EQ(index->GetPageSize(), kIndexPageSize);
        EXPECT_EQ(index->GetDataStart(), kIndexDataStart);
        EXPECT_FALSE(index->IsOpen());
        EXPECT_FALSE(index->Exists()) << "making an index object touches no file";
    }
}

TEST_F(IndexKindObjects, OnlyAUniqueFlagMakesPagesRefuseAnEqualKey) {
    using Result = std::pair<int32_t, uint32_t>;
    // The outer parentheses keep the commas of the template arguments from splitting the macro's
    // arguments. A refused second insertion gives the error code with a count of 1, a taken one
    // gives 0 with a count of 2.
    EXPECT_EQ((InsertTwice<KRN_TestLongKeyField, KRN_SXUnique>(-4, true)),
              Result(kErrFieldIsUnique, 1));
    EXPECT_EQ((InsertTwice<KRN_TestLongKeyField, KRN_SXNotUnique>(-4, false)), Result(0, 2));
    EXPECT_EQ((InsertTwice<KRN_TestStringField, KRN_SXString>(std::string("ab"), false)),
              Result(0, 2));
    // A unique String field's index refuses the second record and keeps its count.
    EXPECT_EQ((InsertTwice<KRN_TestStringField, KRN_SXString>(std::string("ab"), true)),
              Result(kErrFieldIsUnique, 1));
    // A Byte index takes equal values whatever is asked of it.
    EXPECT_EQ((InsertTwice<KRN_TestByteField, KRN_SXOnBYTE>(uint8_t(9), false)), Result(0, 2));
}

}  // namespace
