// The public field object: the factory's classes and defaults, the owner's
// field array, names, flags and method text bound and unbound, the host
// link's order at destruction, what an unbound field answers, and the
// class check made once at binding (525 for a view of another class).
#include "api/ZKT_Field.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "api/ZKT_BLOBFields.h"
#include "api/ZKT_BaseObject.h"
#include "api/ZKT_DataBase.h"
#include "api/ZKT_DateFields.h"
#include "api/ZKT_Globals.h"
#include "api/ZKT_NumberFields.h"
#include "api/ZKT_ObjectPtr.h"
#include "api/ZKT_StringFields.h"
#include "fields/KRN_FieldFactory.h"
#include "kernel/KRN_BitSet.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "tests/api/ApiFieldFixture.h"

namespace {

// Makes ZKT_CurrentBaseObject a table object (of a database without files)
// for the scope; its RecID field stands at position 1.
struct CurrentTable {
    // Members are built in declaration order, so the database has to stand above the reference:
    // the constructor calls NewBaseObject on it to get the table that mTable refers to.
    ZKT_DataBase mDataBase;
    ZKT_BaseObject& mTable;
    CurrentTable() : mTable(*mDataBase.NewBaseObject("T")) {}
};

// Each row is made through the factory with no parameters. The dynamic_cast chain then finds out
// which kind of object came back and reads the one parameter that this kind has.
TEST(ZKT_NewField, MakesTheClassOfEachCodeWithThePublicDefaults) {
    struct Case {
        KRN_FieldType mCode;
        KRN_FieldType mObjectCode;  // 0: no object
        uint32_t mParameter;        // maximum length or segment size; 0: none
    };
    // In most rows the object reports the code it was asked for. Code 30 is the exception: it
    // gives an object of type 7. Rows with 0 in the second column are codes for which the factory
    // must answer null.
    const Case cases[] = {
        {2, 2, 0},       {3, 3, 0},       {4, 4, 0},       {5, 5, 0},   {6, 6, 0},   {7, 7, 0},
        {8, 8, 0},       {9, 9, 0},       {10, 10, 20},    {12, 12, 0}, {13, 13, 0}, {14, 14, 0},
        {17, 17, 10240}, {19, 19, 10240}, {21, 21, 10240}, {22, 22, 0}, {23, 23, 0}, {24, 24, 504},
        {25, 25, 504},   {26, 26, 504},   {27, 27, 0},     {28, 28, 0}, {30, 7, 0},  {0, 0, 0},
        {1, 0, 0},       {11, 0, 0},      {16, 0, 0},      {18, 0, 0},  {20, 0, 0},  {29, 0, 0},
        {31, 0, 0},      {255, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.mCode));
        std::unique_ptr<ZKT_Field> f(ZKT_NewField("F", c.mCode));
        if (c.mObjectCode == 0) {
            EXPECT_EQ(f, nullptr);
            continue;
        }
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->GetType(), c.mObjectCode);
        EXPECT_EQ(f->GetLocalFlags(), 0);
        // Derived classes match their base here, so a VarChar is checked as a String and a Text as
        // a BLOB. The last branch closes the chain: an object of none of the four kinds must have
        // 0 in its row. If code 10 came back as some plain number class, its 20 would be compared
        // with 0 and fail.
        if (auto* s = dynamic_cast<ZKT_String*>(f.get())) {
            EXPECT_EQ(s->GetMaxLength(), c.mParameter);
            EXPECT_EQ(s->GetLanguage(), KRN_GetLanguage(nullptr));
        } else if (auto* b = dynamic_cast<ZKT_FixedBinary*>(f.get())) {
            EXPECT_EQ(b->GetMaxLength(), c.mParameter);
        } else if (auto* v = dynamic_cast<ZKT_VarBinary*>(f.get())) {
            EXPECT_EQ(v->GetMaxLength(), c.mParameter);
        } else if (auto* l = dynamic_cast<ZKT_BLOB*>(f.get())) {
            EXPECT_EQ(l->GetSegmentSize(), c.mParameter);
        } else {
            EXPECT_EQ(c.mParameter, 0u);
        }
    }
    // The object pointer is always Indexed, whatever its defaults.
    std::unique_ptr<ZKT_Field> p(ZKT_NewField("P", kFieldTypeObjectPtr));
    // The pointer field is tested apart from the table because its local word starts as Indexed,
    // while the loop above demands 0 for every object.
    auto* pointer = dynamic_cast<ZKT_ObjectPtr*>(p.get());
    ASSERT_NE(pointer, nullptr);
    EXPECT_EQ(pointer->GetType(), kFieldTypeObjectPtr);
    EXPECT_EQ(pointer->GetLocalFlags(), kFieldIndexed);
    EXPECT_EQ(pointer->GetTarget(), nullptr);
    EXPECT_EQ(pointer->GetDeletionControl(), 0);
}

class ZKT_NewFieldParameters : public api_test::StoredTableTest {};

// A language travels as its pointer and comes out as the same language.
TEST_F(ZKT_NewFieldParameters, ReplaceTheDefaults) {
    KRN_Language* english = KRN_GetLanguage("English");
    // Without this check the test could pass for the wrong reason: if English were the default
    // language, a factory that ignored mLanguage would give the same result.
    ASSERT_NE(english, KRN_GetDefaultLanguage());
    ZKT_FieldParameters p;
    // One length serves all five fields. The string classes and VarBinary take 300 as their
    // maximum length, BLOB and Text take it as their segment size.
    p.mLength = 300;
    p.mLanguage = english;
    std::unique_ptr<ZKT_Field> s(ZKT_NewField("s", kFieldTypeString, p));
    std::unique_ptr<ZKT_Field> v(ZKT_NewField("v", kFieldTypeVarChar, p));
    std::unique_ptr<ZKT_Field> b(ZKT_NewField("b", kFieldTypeVarBinary, p));
    std::unique_ptr<ZKT_Field> l(ZKT_NewField("l", kFieldTypeBLOB, p));
    std::unique_ptr<ZKT_Field> t(ZKT_NewField("t", kFieldTypeText, p));
    for (ZKT_Field* f : {s.get(), v.get()}) {
        EXPECT_EQ(dynamic_cast<ZKT_String*>(f)->GetMaxLength(), 300);
        EXPECT_EQ(dynamic_cast<ZKT_String*>(f)->GetLanguage(), english);
    }
    EXPECT_EQ(dynamic_cast<ZKT_VarBinary*>(b.get())->GetMaxLength(), 300);
    EXPECT_EQ(dynamic_cast<ZKT_BLOB*>(l.get())->GetSegmentSize(), 300u);
    EXPECT_EQ(dynamic_cast<ZKT_BLOB*>(t.get())->GetSegmentSize(), 300u);
    // The Text view's language is read after two steps in this order: the view is bound to an
    // engine field, then ApplyParameters is called on it.
    std::unique_ptr<KRN_BaseField> engine(KRN_CreateField("t", kFieldTypeText));
    t->SetEngineField(engine.get());
    t->ApplyParameters();
    EXPECT_EQ(dynamic_cast<ZKT_Text*>(t.get())->GetLanguage(), english);
    // The engine field is declared after the view, so it is destroyed first. Unbinding here keeps
    // the view from still pointing at it when its own destructor runs.
    t->SetEngineField(nullptr);
    // No parameters: the defaults.
    std::unique_ptr<ZKT_Field> d(ZKT_NewField("d", kFieldTypeString, ZKT_FieldParameters{}));
    EXPECT_EQ(dynamic_cast<ZKT_String*>(d.get())->GetMaxLength(), 20);
    // Code 11 has no class, and giving parameters does not change that.
    EXPECT_EQ(ZKT_NewField("x", 11, p), nullptr);
}

TEST(ZKT_Field, JoinsAndLeavesItsOwnersArrayInConstructionOrder) {
    {
        // No CurrentTable exists yet, so the field finds no table to join and has no owner. The
        // inner scope ends its life before the table is made.
        ZKT_Long alone("alone", 0);
        EXPECT_EQ(alone.GetOwner(), nullptr);
    }
    // From here on a new field joins this table through ZKT_CurrentBaseObject; the factory calls
    // below are not told the table.
    CurrentTable t;
    KRN_Array<ZKT_Field*>& fields = t.mTable.GetFieldArray();
    std::vector<std::unique_ptr<ZKT_Field>> made;
    for (int i = 0; i < 11; ++i) {
        made.emplace_back(ZKT_NewField(("f" + std::to_string(i)).c_str(), kFieldTypeLong));
        EXPECT_EQ(made.back()->GetOwner(), &t.mTable);
        // RecID already takes one slot, so after step i the array holds i + 2 fields. At i = 8
        // that is 10 and the array is just full; at i = 9 the eleventh field makes the capacity
        // grow to 20.
        EXPECT_EQ(fields.GetCapacity(), i < 9 ? 10u : 20u);
    }
    ASSERT_EQ(fields.GetCount(), 12u);
    // The array counts from 1 and RecID stands at 1, so made[0] is at position 2 and made[10] at
    // position 12.
    for (uint32_t i = 1; i <= 11; ++i) EXPECT_EQ(fields[i + 1], made[i - 1].get());
    // made[3] stands at position 5. Erasing it deletes the field, whose destructor takes it out of
    // the table's array. The vector closes up too, so made[3] is now the former made[4], which has
    // moved from position 6 to 5.
    made.erase(made.begin() + 3);  // the fourth leaves; the others close up
    ASSERT_EQ(fields.GetCount(), 11u);
    EXPECT_EQ(fields[5], made[3].get());
    made.clear();
    EXPECT_EQ(fields.GetCount(), 1u);  // the RecID field
}

TEST(ZKT_Field, NameIsCutToThirtyTwoBytesOnlyAtConstruction) {
    const std::string forty(40, 'n');
    // The constructor keeps 32 of the 40 bytes, while SetName below keeps all 40. A null name
    // given to SetName leaves the present one as it was.
    ZKT_Short f(forty.c_str(), 0);
    EXPECT_EQ(std::string(f.GetName()), forty.substr(0, 32));
    f.SetName(forty.c_str());
    EXPECT_EQ(std::string(f.GetName()), forty);
    f.SetName(nullptr);
    EXPECT_EQ(std::string(f.GetName()), forty);
}

int gReleases = 0;
// Starts as an address that is not null, so the null expected later can come from nowhere but the
// callback.
void* gWordAtRelease = &gReleases;
void* gHostWord = nullptr;
// Copies the host word at the moment of the call. That is how the test sees the order: a word
// cleared after the callback would be recorded here with the field's address still in it.
void RecordRelease(ZKT_Field*) {
    ++gReleases;
    gWordAtRelease = gHostWord;
}

TEST(ZKT_Field, DestructionClearsTheHostWordBeforeTheReleaseCallback) {
    int host = 0;
    gReleases = 0;
    {
        auto* f = new ZKT_Long("wrapped", 0);
        gHostWord = f;
        // The field gets the address of the host's word, not its value, so that its destructor can
        // null the word in place.
        f->SetHostLink(&gHostWord, &host, RecordRelease);
        EXPECT_EQ(f->GetHostObject(), &host);
        delete f;
    }
    EXPECT_EQ(gReleases, 1);
    EXPECT_EQ(gWordAtRelease, nullptr);
    // The host object died first: nothing is written, the callback runs.
    {
        auto* f = new ZKT_Long("orphan", 0);
        void* word = f;
        gHostWord = &host;
        f->SetHostLink(&word, &host, RecordRelease);
        // After this call the field no longer writes to the word, so the local one keeps the old
        // address through the delete. The word is compared below but not followed. The callback
        // still runs, which brings the count to 2.
        f->ForgetHostObject();
        EXPECT_EQ(f->GetHostObject(), nullptr);
        delete f;
        EXPECT_NE(word, nullptr);
    }
    EXPECT_EQ(gReleases, 2);
}

// Reads on a field without an engine field must give a neutral answer, and value setters must do
// nothing. Flags and method text behave differently: they live in the view itself and can be
// changed before binding.
TEST(ZKT_Field, UnboundAnswersZeroFalseOrNullAndKeepsItsLocalWord) {
    ZKT_Long f("n", kFieldIndexed);
    uint32_t rec = 99;
    char buffer[8] = "x";
    EXPECT_FALSE(f.IsBound());
    EXPECT_EQ(f.GetValueSize(), 0u);
    EXPECT_FALSE(f.IsNull());
    EXPECT_EQ(f.GetValueAsString(10), nullptr);
    EXPECT_EQ(f.GetString(buffer, 8), nullptr);
    EXPECT_EQ(f.FindRange(nullptr, true, nullptr, true), nullptr);
    EXPECT_EQ(f.FindValue(nullptr), nullptr);
    EXPECT_FALSE(f.FindCurrentValue(rec));
    EXPECT_EQ(f.FindRangeOrdered(nullptr, true, nullptr, true), nullptr);
    EXPECT_EQ(f.FindNulls(), nullptr);
    EXPECT_EQ(f.FindNotNulls(), nullptr);
    EXPECT_EQ(f.GetValuePtr(), nullptr);
    EXPECT_EQ(f.GetRecID(), 0u);
    EXPECT_FALSE(f.IsEncrypted());
    EXPECT_EQ(f.ReservedSlot(), nullptr);
    f.SetString("5");
    f.SetBlank();
    f.SetNull(true);
    // The 7 has no record buffer to go to, so the next read gives 0.
    f.SetValue(7);
    EXPECT_EQ(f.GetValue(), 0);
    EXPECT_TRUE(f.TestFlag(kFieldIndexed));
    // TestFlag wants all bits of its mask: with Indexed alone set, asking for Indexed and Unique
    // together is false.
    EXPECT_FALSE(f.TestFlag(kFieldIndexed | kFieldUnique));
    f.SetFlag(kFieldUnique);
    EXPECT_EQ(f.GetLocalFlags(), kFieldIndexed | kFieldUnique);
    f.ClearFlag(kFieldIndexed);
    // Clearing Indexed leaves exactly Unique. Unbound, the local word is plain bits and no flag
    // brings others with it, unlike in the bound case tested further down.
    EXPECT_EQ(f.GetLocalFlags(), kFieldUnique);
    EXPECT_EQ(f.GetMethodText(), nullptr);
    f.SetMethodText("a + 1");
    EXPECT_STREQ(f.GetMethodText(), "a + 1");
}

class ZKT_FieldBound : public api_test::StoredTableTest {};

TEST_F(ZKT_FieldBound, ForwardsNameFlagsValuesAndSearches) {
    auto f = std::make_unique<ZKT_Long>("n", 0);
    Bind(f, kFieldTypeLong);
    EXPECT_TRUE(f->IsBound());
    EXPECT_EQ(f->GetValueSize(), 4u);
    // The values 5, 7, 5 go into records 1, 2 and 3, so the search for 5 below must give exactly 1
    // and 3.
    for (int32_t v : {5, 7, 5}) {
        mT->SetBlank();
        f->SetValue(v);
        ASSERT_NE(mT->AddRecord(), 0u);
    }
    f->SetFlag(kFieldNullable);
    EXPECT_TRUE(f->TestFlag(kFieldNullable));
    // Masked to the two flags in question, so other bits in the word do not matter to the test.
    EXPECT_EQ(f->GetLocalFlags() & (kFieldNullable | kFieldIndexed), kFieldNullable);
    f->SetFlag(kFieldIndexed);
    EXPECT_EQ(f->GetLocalFlags() & kFieldUniqueImplies, kFieldIndexed);
    f->ClearFlag(kFieldIndexed);
    EXPECT_FALSE(f->TestFlag(kFieldIndexed));

    const int32_t five = 5;
    // FindValue takes a pointer to the raw value, and the caller owns the set it returns. Indexed
    // was cleared just above, so the search has to work without that flag.
    std::unique_ptr<KRN_BitSet> found(f->FindValue(&five));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->GetCount(), 2u);
    EXPECT_TRUE(found->Contains(1) && found->Contains(3));
    ASSERT_TRUE(mT->LastRecord());
    EXPECT_EQ(f->GetRecID(), 3u);
    uint32_t rec = 0;
    // This changes the buffer of current record 3 and stores nothing. FindCurrentValue then looks
    // for the buffer's value, so it answers 2, the record stored with 7, and not the current one.
    f->SetValue(7);
    EXPECT_TRUE(f->FindCurrentValue(rec));
    EXPECT_EQ(rec, 2u);

    // A Nullable Long's NULL flag; the buffer keeps its bytes.
    f->SetNull(true);
    EXPECT_TRUE(f->IsNull());
    EXPECT_EQ(f->GetValue(), 7);
    std::unique_ptr<KRN_String> text(f->GetValueAsString(20));
    ASSERT_NE(text, nullptr);
    // NULL as text is an empty string object, not a null pointer; the null pointer is the answer
    // of an unbound field.
    EXPECT_STREQ(text->CStr(), "");
    f->SetString("12");
    EXPECT_FALSE(f->IsNull());
    char buffer[8];
    // GetString returns a pointer to the end of the text it wrote, so the string is built from a
    // begin and end pair, not from a length.
    EXPECT_EQ(std::string(buffer, f->GetString(buffer, 8)), "12");

    f->SetName("renamed");
    EXPECT_STREQ(f->GetName(), "renamed");
    // The new name has reached the engine: the table finds the same engine field under it.
    EXPECT_EQ(mT->GetFieldByName("renamed"), f->GetEngineField());

    // Unbinding leaves the local copies of the last bound state.
    f->SetEngineField(nullptr);
    EXPECT_FALSE(f->IsBound());
    EXPECT_TRUE(f->TestFlag(kFieldNullable));
    EXPECT_STREQ(f->GetName(), "renamed");
}

TEST_F(ZKT_FieldBound, UniqueRereadsTheEnginesWord) {
    auto f = std::make_unique<ZKT_Long>("u", 0);
    Bind(f, kFieldTypeLong);
    f->SetFlag(kFieldUnique);
    // One flag was set but three bits are read back, since the engine adds the flags that Unique
    // implies and the view takes over the resulting word.
    EXPECT_EQ(f->GetLocalFlags() & 0x07, 0x07);
    EXPECT_TRUE(f->TestFlag(0x07));
}

TEST_F(ZKT_FieldBound, NonNullableLongIsNeverNull) {
    auto f = std::make_unique<ZKT_Long>("n", 0);
    Bind(f, kFieldTypeLong);
    f->SetNull(true);
    EXPECT_FALSE(f->IsNull());
}

TEST_F(ZKT_FieldBound, MethodTextReachesTheEngineField) {
    auto a = std::make_unique<ZKT_Long>("a", 0);
    Bind(a, kFieldTypeLong);
    auto calc = std::make_unique<ZKT_Long>("calc", 0);
    // A field made without storage so that the method can take.
    calc->SetEngineField(mT->CreateField("calc", kFieldTypeLong, 0, nullptr, "a + 1"));
    EXPECT_TRUE(calc->TestFlag(kFieldMethod));
    EXPECT_STREQ(calc->GetMethodText(), "a + 1");
    // No record is stored here: the method works on the current buffer, so 41 in the one field
    // reads as 42 in the other at once.
    a->SetValue(41);
    EXPECT_EQ(calc->GetValue(), 42);
    // A setter on the calculated field is undone by the next read.
    calc->SetValue(5);
    EXPECT_EQ(calc->GetValue(), 42);
    EXPECT_EQ(a->GetMethodText(), nullptr);
}

// A typed view fits only an engine field of its own class, VarChar counting
// as String and Text and Picture as BLOB (and RecID as ULong); any other
// pairing would read and write through the wrong layout, so binding
// refuses it with 525 and the view stays unbound.
TEST_F(ZKT_FieldBound, ViewOfAnotherClassIsRefusedAtBinding) {
    struct Case {
        KRN_FieldType mView;
        KRN_FieldType mEngine;
        bool mFits;
    };
    // Fitting goes one way: a String view takes a VarChar column, but a VarChar view refuses a
    // String one. Equal size is not enough either, as Long over ULong shows with four bytes on
    // both sides.
    const Case cases[] = {
        {kFieldTypeLong, kFieldTypeLong, true},
        {kFieldTypeLong, kFieldTypeString, false},
        {kFieldTypeLong, kFieldTypeULong, false},
        {kFieldTypeShort, kFieldTypeLong, false},
        {kFieldTypeDouble, kFieldTypeFloat, false},
        {kFieldTypeLLong, kFieldTypeDateTime, false},
        {kFieldTypeString, kFieldTypeVarChar, true},
        {kFieldTypeVarChar, kFieldTypeString, false},
        {kFieldTypeString, kFieldTypeText, false},
        {kFieldTypeBLOB, kFieldTypeText, true},
        {kFieldTypeBLOB, kFieldTypePicture, true},
        {kFieldTypeText, kFieldTypeBLOB, false},
        {kFieldTypePicture, kFieldTypeText, false},
        {kFieldTypeFixedBinary, kFieldTypeVarBinary, false},
        {kFieldTypeVarBinary, kFieldTypeVarChar, false},
        {kFieldTypeDate, kFieldTypeLong, false},
        {kFieldTypeULong, kFieldTypeID, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.mView) + " over " + std::to_string(c.mEngine));
        const std::string name = "c" + std::to_string(n++);
        // RecID comes with the table and is looked up; every other case gets a fresh column, named
        // c0, c1 and so on, so that no two cases share one.
        KRN_BaseField* engine =
            c.mEngine == kFieldTypeID ? mT->GetFieldByName("RecID") : Column(name, c.mEngine);
        ASSERT_EQ(engine->GetType(), c.mEngine);
        std::unique_ptr<ZKT_Field> view(ZKT_NewField(name.c_str(), c.mView));
        ASSERT_NE(view, nullptr);
        if (c.mFits) {
            view->SetEngineField(engine);
            EXPECT_EQ(view->GetEngineField(), engine);
            continue;
        }
        try {
            view->SetEngineField(engine);
            // Reached if binding did not throw. It records the failure without leaving the test,
            // so the remaining pairs are still tried.
            ADD_FAILURE() << "bound";
        } catch (const xKRN_Exception& e) {
            EXPECT_EQ(e.GetCode(), kErrExpectedFieldNotFound);
            ASSERT_NE(e.GetMessage(), nullptr);
            // The message must name the field, so that whoever gets the 525 can tell which one did
            // not match.
            EXPECT_NE(std::string(e.GetMessage()).find(name), std::string::npos);
        }
        EXPECT_FALSE(view->IsBound());
    }
}

TEST_F(ZKT_FieldBound, RecIDViewReadsTheCurrentRecord) {
    ZKT_ULong id("RecID", 0);
    id.SetEngineField(mT->GetFieldByName("RecID"));
    mT->SetBlank();
    ASSERT_NE(mT->AddRecord(), 0u);
    ASSERT_NE(mT->AddRecord(), 0u);
    // Two records were added, so the last one is number 2; the view's value and GetRecID must
    // agree on it.
    ASSERT_TRUE(mT->LastRecord());
    EXPECT_EQ(id.GetValue(), 2u);
    EXPECT_EQ(id.GetRecID(), 2u);
}

}  // namespace
