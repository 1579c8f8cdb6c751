// Field creation, dropping, retyping and wrapping of the public table
// object, over a database created through the public objects.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include "api/ZKT_BLOBFields.h"
#include "api/ZKT_BaseObject.h"
#include "api/ZKT_DataBase.h"
#include "api/ZKT_DateFields.h"
#include "api/ZKT_NumberFields.h"
#include "api/ZKT_ObjectPtr.h"
#include "api/ZKT_StringFields.h"
#include "fields/BF_BLOB.h"
#include "fields/BF_Binary.h"
#include "fields/BF_STRING.h"
#include "fields/BF_TEXT.h"
#include "kernel/KRN_ErrorCode.h"
#include "tables/F_ObjectPTR.h"
#include "tables/RDL_BaseObject.h"
#include "tests/api/ApiBindingFixture.h"

namespace {

using api_test::CodeOf;

// Gives each test an open database with two bound tables that start with no field of their own: T,
// which the tests fill, and Target, which pointer fields refer to. A test changes the fields
// through the public table object, then checks that three views agree: the public field array, the
// field's own binding, and the stored table's field at the same index. Closing the database
// unbinds the public fields and opening it binds the same objects again, so a test may keep its
// field pointers across a reopen.
class ZKT_BaseObjectFields : public api_test::ApiDataBaseTest {
protected:
    // Both tables are declared first and bound by the one Create call. The final assertion is
    // fatal, so a test body never runs with a T that has no stored table.
    void SetUp() override {
        ApiDataBaseTest::SetUp();
        mDb = NewDataBase();
        mTarget = Declare(mDb, "Target");
        mT = Declare(mDb, "T");
        Create(mDb);
        ASSERT_TRUE(mT->IsBound());
    }
    // Asked for on each call, so that no test holds a stored table's address across a close and an
    // open.
    RDL_BaseObject* Stored() const { return mT->GetEngineBaseObject(); }
    // Counts the RecID entry as well, so it is one more than GetFieldCount(0) on the same table:
    // with a single field created, this gives 2 and GetFieldCount(0) gives 1.
    uint32_t ArrayCount() const { return mT->GetFieldArray().GetCount(); }

    // Borrowed pointers: nothing in this class deletes the database or its tables.
    ZKT_DataBase* mDb = nullptr;
    ZKT_BaseObject* mTarget = nullptr;
    ZKT_BaseObject* mT = nullptr;
};

// What a created field must show, publicly and in its stored field.
struct Expected {
    // Compared twice, with the public field's type and with the stored field's, so a field wrapped
    // in the wrong class shows up.
    KRN_FieldType mType;
    uint32_t mLength = 0;             // max length or segment size; 0: not checked
    const char* mLanguage = nullptr;  // null: not checked
};

// Compares by address, so another link object with the same target does not count. The link itself
// is not dereferenced, which lets a test ask about a field that has already been dropped.
template <class Links>
bool Lists(const Links& links, ZKT_Link* link) {
    return std::find(links.begin(), links.end(), link) != links.end();
}

// Reads the length from whichever family the stored field belongs to: maximum length for
// BF_STRING, segment size for BF_BLOB. A field of neither family gives 0, and because
// ExpectParameters asks only about nonzero lengths, that 0 shows as a mismatch instead of passing
// unnoticed.
uint32_t StoredLength(KRN_BaseField* f) {
    if (auto* s = dynamic_cast<BF_STRING*>(f)) return s->GetMaxLength();
    if (auto* b = dynamic_cast<BF_BLOB*>(f)) return b->GetSegmentSize();
    return 0;
}

// The BLOB side is asked through BF_TEXT and not through BF_BLOB, because only the text kind is
// asked for a language here. A field of neither class gives null, which fails a comparison with a
// real language.
KRN_Language* StoredLanguage(KRN_BaseField* f) {
    if (auto* t = dynamic_cast<BF_TEXT*>(f)) return t->GetLanguage();
    if (auto* s = dynamic_cast<BF_STRING*>(f)) return s->GetLanguage();
    return nullptr;
}

// Checks only what the case states: {kFieldTypeFixedBinary, 8} has its length checked and no
// language, and {kFieldTypeBoolean} has neither checked. Languages are compared as pointers, so
// this relies on KRN_GetLanguage giving the same object for the same name. The checks are not
// fatal, so the caller's loop goes on to the next case.
void ExpectParameters(KRN_BaseField* f, const Expected& e) {
    if (e.mLength != 0) {
        EXPECT_EQ(StoredLength(f), e.mLength);
    }
    if (e.mLanguage != nullptr) {
        EXPECT_EQ(StoredLanguage(f), KRN_GetLanguage(e.mLanguage));
    }
}

// Every creation form: the typed creators (slots 35-57) and the generic one
// with typed parameters; each field lands at its stored position, bound, of
// its class, with its parameters in the stored field, and keeps them across
// a close and an open.
TEST_F(ZKT_BaseObjectFields, EveryCreatorMakesItsClassAtItsStoredPosition) {
    KRN_Language* german = KRN_GetLanguage("German");
    // An unknown language name falls back to the default one. If "German" did so too, the language
    // checks below would pass even for a creator that dropped its language, so the test stops here
    // in that case.
    ASSERT_NE(german, KRN_GetDefaultLanguage());
    // The last two makers capture these parameter objects by reference, so both must outlive the
    // cases array.
    ZKT_FieldParameters generic;
    generic.mLength = 77;
    generic.mLanguage = german;
    ZKT_FieldParameters genericText;
    // The same member carries a maximum length for a String and a segment size for a Text. The two
    // generic cases use different numbers, 77 and 1536, so each result can be traced to its own
    // parameters.
    genericText.mLength = 1536;
    genericText.mLanguage = german;
    struct Case {
        // Must be the name the maker gives its field, because the reopened field is compared with
        // it. It must also be unique in any case of letters, as a creator returns null for a name
        // already taken.
        const char* mName;
        // A std::function because the generic makers capture their parameters, which a plain
        // function pointer could not hold.
        std::function<ZKT_Field*(ZKT_BaseObject*)> mMake;
        Expected mExpected;
    };
    // The order is part of the test: the nth entry must land at field index n, so the 24 entries
    // take indexes 1 to 24. Lengths and languages stand both in the maker and in the expectation,
    // and the two must be changed together.
    const Case cases[] = {
        {"Bool",
         [](ZKT_BaseObject* t) { return t->CreateBooleanField("Bool", nullptr); },
         {kFieldTypeBoolean}},
        {"Byte",
         [](ZKT_BaseObject* t) { return t->CreateByteField("Byte", nullptr); },
         {kFieldTypeByte}},
        {"Short",
         [](ZKT_BaseObject* t) { return t->CreateShortField("Short", nullptr); },
         {kFieldTypeShort}},
        {"UShort",
         [](ZKT_BaseObject* t) { return t->CreateUShortField("UShort", nullptr); },
         {kFieldTypeUShort}},
        {"Medium",
         [](ZKT_BaseObject* t) { return t->CreateMediumField("Medium", nullptr); },
         {kFieldTypeMedium}},
        {"UMedium",
         [](ZKT_BaseObject* t) { return t->CreateUMediumField("UMedium", nullptr); },
         {kFieldTypeUMedium}},
        {"Long",
         [](ZKT_BaseObject* t) { return t->CreateLongField("Long", nullptr); },
         {kFieldTypeLong}},
        {"ULong",
         [](ZKT_BaseObject* t) { return t->CreateULongField("ULong", nullptr); },
         {kFieldTypeULong}},
        {"LLong",
         [](ZKT_BaseObject* t) { return t->CreateLLongField("LLong", nullptr); },
         {kFieldTypeLLong}},
        {"ULLong",
         [](ZKT_BaseObject* t) { return t->CreateULLongField("ULLong", nullptr); },
         {kFieldTypeULLong}},
        {"Float",
         [](ZKT_BaseObject* t) { return t->CreateFloatField("Float", nullptr); },
         {kFieldTypeFloat}},
        {"Double",
         [](ZKT_BaseObject* t) { return t->CreateDoubleField("Double", nullptr); },
         {kFieldTypeDouble}},
        {"Date",
         [](ZKT_BaseObject* t) { return t->CreateDateField("Date", nullptr); },
         {kFieldTypeDate}},
        {"Time",
         [](ZKT_BaseObject* t) { return t->CreateTimeField("Time", nullptr); },
         {kFieldTypeTime}},
        {"DateTime",
         [](ZKT_BaseObject* t) { return t->CreateDateTimeField("DateTime", nullptr); },
         {kFieldTypeDateTime}},
        {"Str",
         [](ZKT_BaseObject* t) { return t->CreateStringField("Str", 30, "German", nullptr); },
         {kFieldTypeString, 30, "German"}},
        {"VarChar",
         [](ZKT_BaseObject* t) {
             return t->CreateVarCharField("VarChar", 600, "English", nullptr);
         },
         {kFieldTypeVarChar, 600, "English"}},
        {"Fixed",
         [](ZKT_BaseObject* t) { return t->CreateFixedBinaryField("Fixed", 8, nullptr); },
         {kFieldTypeFixedBinary, 8}},
        {"VarBin",
         [](ZKT_BaseObject* t) { return t->CreateVarBinaryField("VarBin", 100, nullptr); },
         {kFieldTypeVarBinary, 100}},
        {"Blob",
         [](ZKT_BaseObject* t) { return t->CreateBLOBField("Blob", 2048); },
         {kFieldTypeBLOB, 2048}},
        {"Text",
         [](ZKT_BaseObject* t) { return t->CreateTextField("Text", 1024, "German", nullptr); },
         {kFieldTypeText, 1024, "German"}},
        {"Pict",
         [](ZKT_BaseObject* t) { return t->CreatePictureField("Pict", 4096); },
         {kFieldTypePicture, 4096}},
        {"GenericStr",
         [&](ZKT_BaseObject* t) {
             return t->CreateField("GenericStr", kFieldTypeString, generic, nullptr);
         },
         {kFieldTypeString, 77, "German"}},
        {"GenericText",
         [&](ZKT_BaseObject* t) {
             return t->CreateField("GenericText", kFieldTypeText, genericText, nullptr);
         },
         {kFieldTypeText, 1536, "German"}},
    };
    uint16_t index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mName);
        ZKT_Field* f = c.mMake(mT);
        // Fatal, because the checks that follow dereference the field.
        ASSERT_NE(f, nullptr);
        // Raised after the field is made and before it is looked up, so the first field is
        // expected at index 1. RecID does not use up an index.
        ++index;
        EXPECT_EQ(f->GetType(), c.mExpected.mType);
        EXPECT_EQ(mT->FieldByIndex(index), f);
        EXPECT_EQ(f->GetOwner(), mT);
        ASSERT_TRUE(f->IsBound());
        // Compares addresses, not just types: the public field at this index must be tied to the
        // very field the stored table has at the same index.
        EXPECT_EQ(f->GetEngineField(), Stored()->GetField(index));
        EXPECT_EQ(f->GetEngineField()->GetType(), c.mExpected.mType);
        ExpectParameters(f->GetEngineField(), c.mExpected);
    }
    // 24 here, as RecID is left out of this count.
    EXPECT_EQ(mT->GetFieldCount(0), index);

    // The same objects are bound again by name, the parameters stored.
    mDb->Close();
    // The lookup still finds the field while the database is closed. Only its binding is gone, not
    // the public object.
    EXPECT_FALSE(mT->FieldByIndex(1)->IsBound());
    Open(mDb);
    index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mName) + " reopened");
        // Looked up by position again and then compared by name, so a reopening that bound the
        // fields in another order would be noticed.
        ZKT_Field* f = mT->FieldByIndex(++index);
        ASSERT_NE(f, nullptr);
        ASSERT_TRUE(f->IsBound());
        EXPECT_STREQ(f->GetName(), c.mName);
        ExpectParameters(f->GetEngineField(), c.mExpected);
    }
    // 24 fields and the RecID entry make 25. If opening had wrapped the stored fields anew beside
    // the existing public objects, the array would be longer.
    EXPECT_EQ(ArrayCount(), index + 1u);
}

// The pointer target travels whole through both forms (a table object, not
// a 32-bit word), reaches the stored field and is back after reopening.
TEST_F(ZKT_BaseObjectFields, ObjectPtrTargetThroughBothForms) {
    // The typed form gets deletion control 1 and the generic form below gets 2, so a control lost
    // or swapped on the way shows in one of the two fields.
    ZKT_ObjectPtr* typed = mT->CreateObjectPtrField("ToTarget", mTarget, 1);
    ZKT_FieldParameters p;
    p.mTarget = mTarget;
    p.mDeletionControl = 2;
    // CreateField returns the general field type, hence the cast. A refused creation and a field
    // of the wrong class both end up as null here and are caught by the first assertion in the
    // loop.
    auto* generic = dynamic_cast<ZKT_ObjectPtr*>(
        mT->CreateField("AlsoToTarget", kFieldTypeObjectPtr, p, nullptr));
    // Holds the public fields only. They outlive the close below, whereas the stored fields are
    // looked up anew in each loop.
    const struct {
        ZKT_ObjectPtr* mField;
        uint8_t mControl;
    } cases[] = {{typed, 1}, {generic, 2}};
    for (const auto& c : cases) {
        // Has to come before the trace line, which already calls GetName on the field.
        ASSERT_NE(c.mField, nullptr);
        SCOPED_TRACE(c.mField->GetName());
        auto* stored = dynamic_cast<F_ObjectPTR*>(c.mField->GetEngineField());
        ASSERT_NE(stored, nullptr);
        // The target is checked at both levels: the stored pointer must refer to Target's stored
        // table, and the public pointer to the public table object.
        EXPECT_EQ(stored->GetTarget(), mTarget->GetEngineBaseObject());
        EXPECT_EQ(stored->GetDeletionControl(), c.mControl);
        EXPECT_EQ(c.mField->GetTarget(), mTarget);
        EXPECT_EQ(c.mField->GetDeletionControl(), c.mControl);
        // The cast converts to the link base of the stored field, whose address may differ from
        // that of the field as a whole, so the two sides are compared as the same type.
        EXPECT_EQ(c.mField->GetEngineLink(), static_cast<RDL_Link*>(stored));
        // A pointer field is listed by both ends, the table it points to and the table that holds
        // it.
        EXPECT_TRUE(Lists(mTarget->GetLinks(), c.mField));
        EXPECT_TRUE(Lists(mT->GetLinks(), c.mField));
    }
    mDb->Close();
    Open(mDb);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mField->GetName()) + " reopened");
        auto* stored = dynamic_cast<F_ObjectPTR*>(c.mField->GetEngineField());
        ASSERT_NE(stored, nullptr);
        // Both sides are fetched after the reopening, so this shows the stored pointer was
        // resolved to the Target table as it is now bound.
        EXPECT_EQ(stored->GetTarget(), mTarget->GetEngineBaseObject());
        EXPECT_EQ(stored->GetDeletionControl(), c.mControl);
        EXPECT_EQ(c.mField->GetEngineLink(), static_cast<RDL_Link*>(stored));
    }
}

TEST_F(ZKT_BaseObjectFields, NameTakenInAnyCaseGivesNullAndAddsNothing) {
    ASSERT_NE(mT->CreateLongField("Amount", nullptr), nullptr);
    // 2 at this point: RecID and Amount.
    const uint32_t before = ArrayCount();
    EXPECT_EQ(mT->CreateStringField("AMOUNT", 10, nullptr, nullptr), nullptr);
    // RecID takes part in the name check although it is not counted among the table's own fields.
    EXPECT_EQ(mT->CreateField("recid", kFieldTypeLong, ZKT_FieldParameters{}, nullptr), nullptr);
    EXPECT_EQ(mT->CreateObjectPtrField("amount", mTarget, 0), nullptr);
    EXPECT_EQ(ArrayCount(), before);
    EXPECT_EQ(mT->GetFieldCount(0), 1);
    // An unknown language is the default one.
    ZKT_String* s = mT->CreateStringField("Name", 10, "Klingon", nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(StoredLanguage(s->GetEngineField()), KRN_GetDefaultLanguage());

    // Closed, the table object has no stored table to add to.
    const uint32_t open = ArrayCount();
    mDb->Close();
    // The name is free, so the null can come only from the missing stored table.
    EXPECT_EQ(mT->CreateLongField("Later", nullptr), nullptr);
    EXPECT_EQ(ArrayCount(), open);
}

TEST_F(ZKT_BaseObjectFields, DropFieldRenumbersAndKeepsTheOtherValues) {
    ZKT_Long* a = mT->CreateLongField("A", nullptr);
    ZKT_String* b = mT->CreateStringField("B", 20, nullptr, nullptr);
    ZKT_Double* c = mT->CreateDoubleField("C", nullptr);
    // Record i holds A = i, B = "10i" as text and C = 1.5 * i, so record 2 is (2, "20", 3.0). The
    // values differ between columns, and reading a neighbour's bytes after the drop would show.
    for (int i = 1; i <= 3; ++i) {
        mT->SetBlank();
        a->SetValue(i);
        b->SetValue(std::to_string(i * 10).c_str());
        c->SetValue(i * 1.5);
        ASSERT_NE(mT->AddRecord(), 0u);
    }
    // From here on b must not be used. C moves from index 3 to 2, while the pointers a and c stay
    // valid.
    mT->DropField(b);
    EXPECT_EQ(mT->FieldByIndex(2), c);
    EXPECT_EQ(mT->FieldByIndex(3), nullptr);
    EXPECT_EQ(mT->GetFieldCount(0), 2);
    EXPECT_EQ(mT->FieldByName("B"), nullptr);
    // The stored table has to renumber in step with the public array, otherwise index 2 would mean
    // different fields on the two sides.
    EXPECT_EQ(Stored()->GetField(2), c->GetEngineField());
    // Loads the record again after the drop, so the values are read by the new layout and not left
    // over from before.
    ASSERT_TRUE(mT->GoToRecID(2));
    EXPECT_EQ(a->GetValue(), 2);
    EXPECT_EQ(c->GetValue(), 3.0);

    // Another table's field and the RecID field are not this table's to drop.
    ZKT_Long* stranger = mTarget->CreateLongField("Stranger", nullptr);
    mT->DropField(stranger);
    mT->DropField(mT->FieldByName("RecID"));
    EXPECT_EQ(mTarget->FieldByIndex(1), stranger);
    EXPECT_TRUE(stranger->IsBound());
    EXPECT_NE(mT->FieldByName("recid"), nullptr);

    // A pointer leaves the target's link array with its field.
    ZKT_ObjectPtr* pointer = mT->CreateObjectPtrField("Ptr", mTarget, 0);
    ASSERT_NE(pointer, nullptr);
    // Shows that the link was listed before the drop. Without this, its absence afterwards would
    // prove nothing.
    ASSERT_TRUE(Lists(mTarget->GetLinks(), pointer));
    mT->DropField(pointer);
    // Only the address is compared, as the field may no longer be dereferenced after the drop.
    EXPECT_FALSE(Lists(mTarget->GetLinks(), pointer));
    EXPECT_EQ(mT->FieldByName("Ptr"), nullptr);
    EXPECT_EQ(mT->GetFieldCount(0), 2);
}

TEST_F(ZKT_BaseObjectFields, ChangeFieldTypeKeepsThePositionAndTheValues) {
    ZKT_Long* a = mT->CreateLongField("A", nullptr);
    // B and D stand on either side of C, so a retyped field that was appended at the end instead
    // of put back at index 3 would be noticed.
    ASSERT_NE(mT->CreateLongField("B", nullptr), nullptr);
    ZKT_Long* c = mT->CreateLongField("C", nullptr);
    ZKT_Long* d = mT->CreateLongField("D", nullptr);
    mT->SetBlank();
    a->SetValue(1);
    c->SetValue(42);
    d->SetValue(4);
    ASSERT_NE(mT->AddRecord(), 0u);

    // The result takes the place of c, which is not used again: a change of type yields another
    // public object.
    ZKT_Field* changed = mT->ChangeFieldType(c, kFieldTypeString, 12);
    auto* s = dynamic_cast<ZKT_String*>(changed);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(mT->FieldByIndex(3), changed);
    EXPECT_EQ(mT->FieldByIndex(4), d);
    EXPECT_EQ(changed->GetEngineField(), Stored()->GetField(3));
    // Reads the record back through the new field. The Long 42 has become the text "42", and D,
    // which lies behind the changed column, still gives 4.
    ASSERT_TRUE(mT->FirstRecord());
    EXPECT_STREQ(s->GetValue(), "42");
    EXPECT_EQ(d->GetValue(), 4);

    // The own type again: the same public field.
    EXPECT_EQ(mT->ChangeFieldType(a, kFieldTypeLong, 0), a);
    // A BLOB is refused (300) and stays where it was.
    ZKT_BLOB* blob = mT->CreateBLOBField("Blob", 0);
    ASSERT_NE(blob, nullptr);
    EXPECT_EQ(CodeOf([&] { mT->ChangeFieldType(blob, kFieldTypeLong, 0); }), kErrInternal);
    // The refusal leaves the table as it was: the BLOB, created after A to D, is still at index 5
    // and bound.
    EXPECT_EQ(mT->FieldByIndex(5), blob);
    EXPECT_TRUE(blob->IsBound());
}

// Stored fields made behind the table object's back are wrapped once, in
// stored order, with their parameters and the pointer's target.
TEST_F(ZKT_BaseObjectFields, WrapNewEngineFieldsMirrorsTheStoredTableOnce) {
    ZKT_BaseObject* w = mDb->CreateBaseObject("W");
    ASSERT_NE(w, nullptr);
    // Fields created straight on the stored table do not pass through the public object, so its
    // array does not learn of them until it is told to wrap them.
    RDL_BaseObject* stored = w->GetEngineBaseObject();
    ASSERT_NE(stored->CreateField("Name", kFieldTypeString, 44, "German", nullptr), nullptr);
    ASSERT_NE(stored->CreateField("Count", kFieldTypeLong, 0, nullptr, nullptr), nullptr);
    ASSERT_NE(stored->CreateObjectPtrField("Ptr", mT->GetEngineBaseObject(), 2), nullptr);
    // Only RecID so far, which shows that nothing was wrapped before the call below.
    ASSERT_EQ(w->GetFieldArray().GetCount(), 1u);

    w->WrapNewEngineFields();
    // RecID and the three wrapped fields.
    ASSERT_EQ(w->GetFieldArray().GetCount(), 4u);
    const char* names[] = {"Name", "Count", "Ptr"};
    for (uint16_t i = 1; i <= 3; ++i) {
        EXPECT_STREQ(w->FieldByIndex(i)->GetName(), names[i - 1]);
        EXPECT_EQ(w->FieldByIndex(i)->GetEngineField(), stored->GetField(i));
    }
    auto* name = dynamic_cast<ZKT_String*>(w->FieldByIndex(1));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->GetMaxLength(), 44);
    EXPECT_EQ(name->GetLanguage(), KRN_GetLanguage("German"));
    auto* ptr = dynamic_cast<ZKT_ObjectPtr*>(w->FieldByIndex(3));
    ASSERT_NE(ptr, nullptr);
    // The stored pointer knows only T's stored table, so wrapping has to find the public object
    // that belongs to it.
    EXPECT_EQ(ptr->GetTarget(), mT);
    EXPECT_EQ(ptr->GetDeletionControl(), 2);
    EXPECT_TRUE(Lists(mT->GetLinks(), ptr));
    EXPECT_EQ(ptr->GetEngineLink(),
              static_cast<RDL_Link*>(dynamic_cast<F_ObjectPTR*>(stored->GetField(3))));

    // A second call must recognise the fields that already have a public object, so the count
    // stays at 4.
    w->WrapNewEngineFields();
    EXPECT_EQ(w->GetFieldArray().GetCount(), 4u);
}

TEST_F(ZKT_BaseObjectFields, MakeCursorFieldJoinsNoArray) {
    ZKT_String* s = mT->CreateStringField("S", 25, "German", nullptr);
    ZKT_ObjectPtr* p = mT->CreateObjectPtrField("P", mTarget, 1);
    // Snapshots taken before any cursor field exists. They are compared twice, once with the
    // cursor fields alive and once after their deletion.
    const uint32_t fields = ArrayCount();
    const size_t targetLinks = mTarget->GetLinks().size();
    const size_t ownLinks = mT->GetLinks().size();

    // The caller owns the returned field, hence the unique_ptr. It shares the stored field of s
    // instead of getting one of its own.
    std::unique_ptr<ZKT_Field> column(mT->MakeCursorField(s));
    ASSERT_NE(column, nullptr);
    EXPECT_EQ(column->GetEngineField(), s->GetEngineField());
    EXPECT_EQ(column->GetOwner(), mT);
    EXPECT_EQ(dynamic_cast<ZKT_String*>(column.get())->GetMaxLength(), 25);
    std::unique_ptr<ZKT_Field> pointer(mT->MakeCursorField(p));
    auto* columnPtr = dynamic_cast<ZKT_ObjectPtr*>(pointer.get());
    ASSERT_NE(columnPtr, nullptr);
    // The cursor pointer knows its target but is not in the target's link array, unlike a pointer
    // made by CreateObjectPtrField.
    EXPECT_EQ(columnPtr->GetTarget(), mTarget);
    EXPECT_EQ(ArrayCount(), fields);
    EXPECT_EQ(mTarget->GetLinks().size(), targetLinks);
    EXPECT_EQ(mT->GetLinks().size(), ownLinks);
    EXPECT_EQ(mT->MakeCursorField(nullptr), nullptr);
    // Destroyed here and not at the end of the scope, so the counts below also show that a cursor
    // field takes nothing out of the arrays when it goes.
    pointer.reset();
    column.reset();
    EXPECT_EQ(ArrayCount(), fields);
    EXPECT_EQ(mTarget->GetLinks().size(), targetLinks);
}

// A cursor column answers for its table without reaching into it, so the
// table object may die first (ASan sees a column that reaches back).
TEST_F(ZKT_BaseObjectFields, CursorColumnOutlivesItsTableObject) {
    ZKT_BaseObject* w = mDb->CreateBaseObject("W");
    ASSERT_NE(w, nullptr);
    ZKT_Long* n = w->CreateLongField("N", nullptr);
    std::unique_ptr<ZKT_Field> column(w->MakeCursorField(n));
    ASSERT_NE(column, nullptr);
    EXPECT_EQ(column->GetOwner(), w);
    // Takes n with it, so neither w nor n may be used after this. The column is held separately by
    // the test and is still alive.
    mDb->DeleteBaseObject(w);
    EXPECT_EQ(mDb->BaseObjectByName("W"), nullptr);
    // Runs the column's destructor while its table object is already gone. Nothing else is asked
    // of the column after the deletion.
    column.reset();
}

}  // namespace
