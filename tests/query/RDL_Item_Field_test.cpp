// Field reference items over a kernel table: every type's reads in every
// width, NULL, the item class and result type per type code, the text
// field's reads, and the buffer rule: the table's current record (with an
// unsaved edit) is read as it stands and never reloaded, and a read of
// another record leaves the fields as they were.
#include "query/RDL_Item_Field.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "query/RDL_Item_Double.h"
#include "query/RDL_Item_Func_DateTime.h"
#include "query/RDL_MakeCompareItem.h"
#include "tests/query/RDL_FieldTable.h"

namespace {

using expr_test::FieldTableFixture;

class RdlFieldItem : public FieldTableFixture {
protected:
    std::unique_ptr<RDL_Item> Item(KRN_BaseField* f) {
        return std::unique_ptr<RDL_Item>(RDL_MakeFieldItem(f));
    }
    static std::string Text(RDL_Item& item, uint32_t recID, uint32_t size = 64) {
        std::string buffer(size, 'x');
        const char* end = item.GetString(recID, buffer.data(), size);
        return std::string(buffer.data(), size_t(end - buffer.data()));
    }
};

TEST_F(RdlFieldItem, EveryTypeReadsInEveryWidth) {
    struct Case {
        const char* name;
        KRN_BaseField* field;
        uint32_t recID;
        int32_t l;
        int64_t ll;
        double d;
        const char* text;
        RDL_ResultType type;
    };
    const Case cases[] = {
        {"Boolean", bo, 1, 1, 1, 1.0, "1", kRDL_ResultInteger},
        {"Byte", by, 1, 200, 200, 200.0, "200", kRDL_ResultInteger},
        {"ShortSignExtends", sh, 1, -300, -300, -300.0, "-300", kRDL_ResultInteger},
        {"UShortZeroExtends", us, 1, 65535, 65535, 65535.0, "65535", kRDL_ResultInteger},
        {"MediumSignExtendsBit23", me, 1, -5, -5, -5.0, "-5", kRDL_ResultInteger},
        {"UMediumThreeBytes", um, 1, 16777215, 16777215, 16777215.0, "16777215",
         kRDL_ResultInteger},
        {"LongMinusOne", lo, 1, -1, -1, -1.0, "-1", kRDL_ResultInteger},
        {"ULongTopIsMinusOneAsLong", ul, 1, -1, 4294967295LL, 4294967295.0, "4294967295",
         kRDL_ResultInteger},
        {"LLongLowHalfAsLong", ll, 1, 0, int64_t(1) << 40, 1099511627776.0, "1099511627776",
         kRDL_ResultInteger},
        {"ULLongMax", ull, 1, -1, -1, 18446744073709551615.0, "18446744073709551615",
         kRDL_ResultInteger},
        {"FloatTruncates", fl, 1, 2, 2, 2.5, "2.5", kRDL_ResultDouble},
        {"DoubleTruncatesTowardZero", db, 1, -2, -2, -2.7, "-2.7", kRDL_ResultDouble},
        {"DoubleOfRecordTwo", db, 2, 12, 12, 12.5, "12.5", kRDL_ResultDouble},
        {"StringDecimalAndAnyBase", st, 1, 12, 10, 12.0, "012", kRDL_ResultText},
        {"StringWithoutDigits", st, 2, 0, 0, 0.0, "abc", kRDL_ResultText},
        {"DateTextInItsSettings", da, 1, 0, 0, 0.0, "07/14/2002", kRDL_ResultText},
        {"Time", ti, 1, 0, 0, 0.0, "13:05:09", kRDL_ResultText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto item = Item(c.field);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->GetKind(), kRDL_KindField);
        EXPECT_EQ(item->GetResultType(), c.type);
        EXPECT_EQ(item->GetStoredLength(), uint32_t(c.field->GetMaxTextLength()));
        EXPECT_EQ(item->GetLong(c.recID), c.l);
        EXPECT_FALSE(item->IsNull());
        EXPECT_EQ(item->GetLLong(c.recID), c.ll);
        if (c.type != kRDL_ResultText) {
            EXPECT_EQ(item->GetDouble(c.recID), c.d);
        }
        EXPECT_EQ(Text(*item, c.recID), c.text);
        std::unique_ptr<KRN_String> object(item->GetStringObject(c.recID, kRDL_NoLengthLimit));
        ASSERT_NE(object, nullptr);
        EXPECT_STREQ(object->CStr(), c.text);
        EXPECT_FALSE(item->IsNull());
    }
}

TEST_F(RdlFieldItem, NullableFieldReportsNullAndNonNullableNever) {
    auto item = Item(nl);
    EXPECT_EQ(item->GetLong(1), 0);
    EXPECT_TRUE(item->IsNull());
    EXPECT_EQ(item->GetDouble(1), 0.0);
    EXPECT_TRUE(item->IsNull());
    EXPECT_EQ(Text(*item, 1), "");
    EXPECT_EQ(std::unique_ptr<KRN_String>(item->GetStringObject(1, 10)), nullptr);
    EXPECT_EQ(item->GetLong(2), 8);
    EXPECT_FALSE(item->IsNull());
    // A blanked field that is not Nullable is not NULL.
    lo->SetBlank();
    auto plain = Item(lo);
    EXPECT_EQ(plain->GetLong(1), 0);
    EXPECT_FALSE(plain->IsNull());
}

// The current record is used as it stands: an unsaved edit is read, and a
// read of another record neither reloads it nor overwrites it.
//
// Reads of a record other than the table's go to the item's own buffer, so
// the table's record is never read again afterwards: "another record, then
// the current one" loads once, not twice (the fields keep the table's
// record, which a lazy index build inside AddRecord relies on).
TEST_F(RdlFieldItem, ReadOfAnotherRecordKeepsTheCurrentRecordAndItsEdit) {
    lo->SetValue(777);  // not saved
    st->Put("edited");
    const int readsBefore = st->mReads;
    auto longItem = Item(lo);
    auto textItem = Item(st);
    EXPECT_EQ(longItem->GetLong(1), 777);
    EXPECT_EQ(Text(*textItem, 1), "edited");
    EXPECT_EQ(longItem->GetLong(2), 42);
    EXPECT_EQ(Text(*textItem, 2), "abc");
    EXPECT_EQ(textItem->GetLong(2), 0);
    EXPECT_EQ(longItem->GetLong(1), 777);
    EXPECT_EQ(Text(*textItem, 1), "edited");
    EXPECT_EQ(st->mReads, readsBefore + 2);  // record 2, twice; record 1 never
    EXPECT_EQ(lo->GetValue(), 777);
    EXPECT_EQ(lo->GetRecID(), 1u);
    EXPECT_TRUE(lo->IsChanged());
    EXPECT_TRUE(st->IsChanged());
    EXPECT_EQ(st->GetRecID(), 1u);
    // The NULL flag of the current record survives a read of a non-NULL one.
    auto nullItem = Item(nl);
    EXPECT_EQ(nullItem->GetLong(2), 8);
    EXPECT_TRUE(nl->IsNull());
    mTable->UpdateRecord(false);
    ASSERT_TRUE(mTable->GoToRecord(2));
    EXPECT_EQ(longItem->GetLong(1), 777);
}

TEST_F(RdlFieldItem, StringNumericReadsKeepToTheBuffer) {
    // "08540": decimal for Long and Double, octal (no valid digit) for LLong.
    st->Put("08540");
    auto item = Item(st);
    EXPECT_EQ(item->GetLong(1), 8540);
    EXPECT_EQ(item->GetLLong(1), 0);
    EXPECT_EQ(item->GetDouble(1), 8540.0);
    // A buffer filled to its last byte without a terminator is read up to
    // its size only (a Date, Time or binary buffer holds no text either).
    std::string full(expr_test::TestTextField::kMax, '9');
    st->Put(full.c_str());
    st->GetValuePtr()[expr_test::TestTextField::kMax] = '7';
    EXPECT_EQ(item->GetLLong(1), INT64_MAX);  // saturated, not a read past
    auto date = Item(da);
    EXPECT_EQ(date->GetDouble(1), 0.0);
    EXPECT_FALSE(date->IsNull());
}

// A stored text read as a double is a decimal number or 0.0: what a user
// typed as "0x1F" or "Infinity" is no number, so it neither equals 31 nor
// reads as infinite.
TEST_F(RdlFieldItem, StringReadAsDoubleIsDecimalOnly) {
    struct Case {
        const char* text;
        double d;
        int64_t ll;
    } cases[] = {
        {"0x1F", 0.0, 31}, {"Infinity", 0.0, 0},     {"-inf", 0.0, 0}, {"nan", 0.0, 0},
        {"0x1p4", 0.0, 1}, {" -2.5e2x", -250.0, -2}, {"1.", 1.0, 1},   {"e5", 0.0, 0},
    };
    auto item = Item(st);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        st->Put(c.text);
        EXPECT_EQ(item->GetDouble(1), c.d);
        EXPECT_EQ(item->GetLLong(1), c.ll);
        EXPECT_FALSE(item->IsNull());
    }
    st->Put("0x1F");
    const std::unique_ptr<RDL_Item> equal(
        RDL_MakeCompareItem(Item(st).release(), new RDL_Item_Double(31), kRDL_CompareEqual));
    EXPECT_EQ(equal->GetLong(1), 0);
    EXPECT_FALSE(equal->IsNull());
}

TEST_F(RdlFieldItem, TextFieldReadsItsTextAndIsNullInArithmetic) {
    auto item = Item(tx);
    EXPECT_EQ(item->GetResultType(), kRDL_ResultText);
    EXPECT_EQ(item->GetLengthMode(), kRDL_LengthVaries);
    EXPECT_EQ(item->GetLong(2), 0);
    EXPECT_TRUE(item->IsNull());
    EXPECT_EQ(item->GetDouble(2), 0.0);
    EXPECT_TRUE(item->IsNull());
    EXPECT_EQ(Text(*item, 2), "text of two");
    EXPECT_FALSE(item->IsNull());
    EXPECT_EQ(Text(*item, 2, 5), "text");
    EXPECT_EQ(item->GetLength(2), 11u);
    // A NULL text reads as an empty text, not NULL; its object is none.
    EXPECT_EQ(Text(*item, 1), "");
    EXPECT_FALSE(item->IsNull());
    EXPECT_EQ(item->GetLength(1), 0u);
    EXPECT_EQ(std::unique_ptr<KRN_String>(item->GetStringObject(1, 100)), nullptr);
    EXPECT_TRUE(item->IsNull());
    // The length of the current record's unsaved text is its own: the
    // stored value is not reloaded over it.
    tx->Put("fresh");
    EXPECT_EQ(item->GetLength(1), 5u);
    EXPECT_TRUE(tx->IsChanged());
    EXPECT_EQ(Text(*item, 1), "fresh");
}

TEST_F(RdlFieldItem, ChangedAndUsesFieldAnswerTheField) {
    auto item = Item(lo);
    EXPECT_FALSE(item->IsChanged());
    lo->SetValue(3);
    EXPECT_TRUE(item->IsChanged());
    EXPECT_TRUE(item->UsesField(lo));
    EXPECT_FALSE(item->UsesField(ul));
}

TEST(RdlMakeFieldItem, ClassAndResultTypeFollowTheTypeCode) {
    struct Case {
        KRN_FieldType type;
        bool made;
        RDL_ResultType result;
    };
    const Case cases[] = {
        {kFieldTypeTablePtr, false, 0}, {11, false, 0},
        {kFieldTypeSound, false, 0},    {kFieldTypePicture, false, 0},
        {kFieldTypeMovie, false, 0},    {kFieldTypeBLOB, false, 0},
        {kFieldTypeLDouble, false, 0},  {31, false, 0},
        {kFieldTypeEnum, true, 1},      {kFieldTypeObjectPtr, true, 1},
        {kFieldTypeID, true, 1},        {kFieldTypeVarChar, true, 3},
        {kFieldTypeDateTime, true, 3},  {kFieldTypeFixedBinary, true, 0},
        {kFieldTypeVarBinary, true, 0}, {kFieldTypeText, true, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.type));
        // A field whose descriptor carries the code; the items read nothing
        // at construction but its longest text.
        expr_test::TestTextField f("f", kFieldTypeString);
        f.GetDescriptor()->mType = c.type;
        std::unique_ptr<RDL_Item> item(RDL_MakeFieldItem(&f));
        EXPECT_EQ(item != nullptr, c.made);
        if (item) {
            EXPECT_EQ(item->GetResultType(), c.result);
        }
    }
    EXPECT_EQ(RDL_MakeFieldItem(nullptr), nullptr);
}

TEST_F(RdlFieldItem, CalculatedFieldGetsTheMethodClass) {
    auto* calc = new BF_LONG("calc", kFieldMethod);
    std::unique_ptr<KRN_BaseField> owned(calc);
    auto item = Item(calc);
    EXPECT_NE(dynamic_cast<RDL_Item_TypeMethod<int32_t>*>(item.get()), nullptr);
    auto stored = Item(lo);
    EXPECT_NE(dynamic_cast<RDL_Item_TypeField<int32_t>*>(stored.get()), nullptr);
}

// A date part over a field: the base finds the source field and reads its
// packed value for the record.
class YearOf final : public RDL_Item_Func_DateTime {
public:
    using RDL_Item_Func_DateTime::RDL_Item_Func_DateTime;
    int32_t GetLong(uint32_t recID) override {
        int64_t packed;
        if (GetSourceKind() == kRDL_DateFromText || !ReadPacked(recID, packed)) {
            mIsNull = true;
            return 0;
        }
        if (GetSourceKind() == kRDL_DateFromDateTime) packed >>= 32;
        return int32_t(packed) >> 9;
    }
};

TEST_F(RdlFieldItem, DateTimeBaseRecognisesDateTimeAndDateTimeFields) {
    struct Case {
        KRN_BaseField* field;
        RDL_DateSource kind;
    };
    const Case cases[] = {{da, kRDL_DateFromDate},
                          {ti, kRDL_DateFromTime},
                          {dt, kRDL_DateFromDateTime},
                          {lo, kRDL_DateFromText}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field->GetName().CStr());
        YearOf year(RDL_MakeFieldItem(c.field));
        EXPECT_EQ(year.GetSourceKind(), c.kind);
        EXPECT_EQ(year.GetSourceField(), c.kind == kRDL_DateFromText ? nullptr : c.field);
        EXPECT_EQ(year.GetResultType(), kRDL_ResultUndecided);
        EXPECT_EQ(year.GetStoredLength(), kRDL_DateTimeTextLength);
    }
    YearOf year(RDL_MakeFieldItem(da));
    EXPECT_EQ(year.GetLong(1), 2002);
    EXPECT_EQ(year.GetLLong(2), 1999);
    EXPECT_EQ(year.GetDouble(1), 2002.0);
    char buffer[8];
    year.GetString(2, buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "1999");
    EXPECT_EQ(&year.GetDateTimeFormat(), &da->GetDateTimeFormat());
    YearOf ofDateTime(RDL_MakeFieldItem(dt));
    EXPECT_EQ(ofDateTime.GetLong(1), 2002);
    YearOf ofText(RDL_MakeEmptyItem());
    EXPECT_EQ(ofText.GetSourceKind(), kRDL_DateFromText);
    EXPECT_EQ(&ofText.GetDateTimeFormat(), &KRN_GetDefaultDateTimeFormat());
}

}  // namespace
