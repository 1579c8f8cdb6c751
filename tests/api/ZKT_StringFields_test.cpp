// The typed string and binary fields over the columns of a stored table:
// values cut to the maximum length, the raw form's counts, the binaries'
// copies and byte counts, the parameters kept unbound and pushed once to a
// new engine field, and what an unbound field answers.
#include "api/ZKT_StringFields.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fields/BF_Binary.h"
#include "fields/BF_STRING.h"
#include "fields/KRN_FieldFactory.h"
#include "tests/api/ApiFieldFixture.h"

namespace {

// Runs the typed text and binary fields against engine fields, comparing what a typed field
// reports with what the engine holds. In the bound tests a field is attached to a stored column,
// written, and read back through its own getters or as the engine's text. Two of these tests also
// store and reload the record, so the values have to survive storage and not just the buffer.
// Passing nullptr to SetEngineField detaches a field, after which its locally kept parameters
// answer. The last test needs no table because its fields are never bound.
class ZKT_StringFields : public api_test::StoredTableTest {};

TEST_F(ZKT_StringFields, TextIsCutToTheMaximumLengthAndRoundTrips) {
    struct Case {
        KRN_FieldType mView;
        KRN_FieldType mColumn;
    };
    // A String view over a VarChar column counts as its own class.
    const Case cases[] = {{kFieldTypeString, kFieldTypeString},
                          {kFieldTypeVarChar, kFieldTypeVarChar},
                          {kFieldTypeString, kFieldTypeVarChar}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.mView) + " over " + std::to_string(c.mColumn));
        // The counter gives each case its own column name: s0, s1, s2.
        const std::string name = "s" + std::to_string(n++);
        std::unique_ptr<ZKT_Field> field(ZKT_NewField(name.c_str(), c.mView));
        // The VarChar case goes through this cast too, so what ZKT_NewField returns for that code
        // must also be a ZKT_String; otherwise the ASSERT below ends the test.
        auto* s = dynamic_cast<ZKT_String*>(field.get());
        ASSERT_NE(s, nullptr);
        s->SetMaxLength(20);
        field->SetEngineField(Column(name, c.mColumn, 20));
        EXPECT_EQ(s->GetMaxLength(), 20);
        mT->SetBlank();
        s->SetValue("the longest words of all, thirty");
        // The text has 32 characters and the column takes 20, so the cut falls right after "of",
        // with no trailing blank.
        EXPECT_STREQ(s->GetValue(), "the longest words of");
        EXPECT_EQ(EngineText(field->GetEngineField()), "the longest words of");
        EXPECT_FALSE(field->IsNull());
        // "short" overwrites a value of 20 characters. Bytes 5 to 19 must be cleared of the old
        // text, and byte 20 is the terminator, so no tail of the longer value stays in the buffer.
        if (c.mColumn == kFieldTypeString) {
            s->SetValue("short");
            const uint8_t* buffer = field->GetValuePtr();
            for (uint32_t i = 5; i <= 20; ++i) EXPECT_EQ(buffer[i], 0) << i;
        }
        s->SetValue("kept");
        StoreAndReload();
        EXPECT_STREQ(s->GetValue(), "kept");
        mT->SetBlank();
        // Written through the base class's SetString and read by the typed getter: both must work
        // on the same value.
        field->SetString("through the engine");
        EXPECT_STREQ(s->GetValue(), "through the engine");
        // Bound, the maximum length changes the engine field and the copy.
        s->SetMaxLength(8);
        EXPECT_EQ(s->GetMaxLength(), 8);
        field->SetEngineField(nullptr);
        // With the engine field gone, 8 can only come from the field's own copy, so the bound
        // SetMaxLength has to update both. The value has no such copy and reads as null, not as an
        // empty string.
        EXPECT_EQ(s->GetMaxLength(), 8);
        EXPECT_EQ(s->GetValue(), nullptr);
    }
}

TEST_F(ZKT_StringFields, RawDataCountsAreCutToTheBuffer) {
    auto s = std::make_unique<ZKT_String>("raw", 20, nullptr, 0);
    Bind(s, kFieldTypeString, 20);
    const uint8_t five[] = {1, 2, 3, 4, 5};
    s->WriteRawData(five, 5);
    EXPECT_FALSE(s->IsNull());
    uint8_t got[64] = {};
    EXPECT_EQ(s->ReadRawData(got, 3), 3);
    EXPECT_EQ(std::vector<uint8_t>(got, got + 3), std::vector<uint8_t>(five, five + 3));
    // Asking for more than is stored gives the stored count: 5 for a request of 10, whereas the
    // request of 3 above was the smaller number and won.
    EXPECT_EQ(s->ReadRawData(got, 10), 5);
    std::vector<uint8_t> thirty(30);
    for (size_t i = 0; i < thirty.size(); ++i) thirty[i] = uint8_t(i + 1);
    s->WriteRawData(thirty.data(), 30);
    // The count word takes two of the 20 bytes, which leaves 18 for data: of the bytes 1 to 30,
    // those from 1 to 18 are kept.
    EXPECT_EQ(s->ReadRawData(got, 64), 18);
    EXPECT_EQ(std::vector<uint8_t>(got, got + 18),
              std::vector<uint8_t>(thirty.begin(), thirty.begin() + 18));
}

// Ordinary text read as raw data has letters for its count word ("zz" is
// 31354): the copy stops at the buffer's maximum length - 2, never at the
// count word, so nothing past the value buffer is read.
TEST_F(ZKT_StringFields, RawReadOfTextNeverPassesTheValueBuffer) {
    auto s = std::make_unique<ZKT_String>("letters", 20, nullptr, 0);
    Bind(s, kFieldTypeString, 20);
    s->SetValue("zzzzzzzzzzzzzzzzzzzz");
    // 40000 is above 31354, so neither the request nor the size of this vector would hide a copy
    // that trusted the count word. The 0xEE fill shows where the copy stopped.
    std::vector<uint8_t> got(40000, 0xEE);
    EXPECT_EQ(s->ReadRawData(got.data(), 40000), 18);
    EXPECT_EQ(got[17], 'z');
    EXPECT_EQ(got[18], 0xEE);
    // The limit of maximum length - 2 is 0 for length 2 and would fall below zero for length 1;
    // both must read nothing rather than wrap round to a huge count.
    for (uint16_t length : {2, 1}) {
        SCOPED_TRACE(length);
        auto tiny = std::make_unique<ZKT_String>(("tiny" + std::to_string(length)).c_str(), length,
                                                 nullptr, 0);
        Bind(tiny, kFieldTypeString, length);
        ASSERT_EQ(tiny->GetMaxLength(), length);
        tiny->SetValue("zz");
        EXPECT_EQ(tiny->ReadRawData(got.data(), 40000), 0);
        EXPECT_EQ(got[0], 'z');  // untouched since the first read
    }
}

TEST_F(ZKT_StringFields, BinariesKeepTheMaximumAndReportTheStoredCount) {
    for (KRN_FieldType code : {kFieldTypeFixedBinary, kFieldTypeVarBinary}) {
        SCOPED_TRACE(int(code));
        const std::string name = "b" + std::to_string(code);
        std::unique_ptr<ZKT_Field> field(ZKT_NewField(name.c_str(), code));
        field->SetEngineField(Column(name, code, 20));
        // The two classes share one set of operations.
        auto get = [&](void* buffer, uint16_t n) -> uint16_t {
            if (auto* f = dynamic_cast<ZKT_FixedBinary*>(field.get()))
                return f->GetValue(buffer, n);
            return dynamic_cast<ZKT_VarBinary*>(field.get())->GetValue(buffer, n);
        };
        auto set = [&](const void* bytes, uint16_t n) {
            if (auto* f = dynamic_cast<ZKT_FixedBinary*>(field.get())) return f->SetValue(bytes, n);
            dynamic_cast<ZKT_VarBinary*>(field.get())->SetValue(bytes, n);
        };
        auto length = [&]() -> uint32_t {
            if (auto* f = dynamic_cast<ZKT_FixedBinary*>(field.get())) return f->GetDataLength();
            return dynamic_cast<ZKT_VarBinary*>(field.get())->GetDataLength();
        };
        mT->SetBlank();
        uint8_t got[32];
        std::memset(got, 0xEE, sizeof got);
        // A blank record gives count 0 and leaves the caller's buffer as it was.
        EXPECT_EQ(get(got, 10), 0);
        EXPECT_EQ(got[0], 0xEE);
        std::vector<uint8_t> thirty(30);
        for (size_t i = 0; i < thirty.size(); ++i) thirty[i] = uint8_t(0xA0 + i);
        set(thirty.data(), 30);
        EXPECT_FALSE(field->IsNull());
        EXPECT_EQ(length(), 20u);
        // The result is the stored count, not the number of bytes copied: 20 is returned while
        // only 10 are written, so a caller has to compare it with its own buffer size.
        EXPECT_EQ(get(got, 10), 20);
        EXPECT_EQ(std::vector<uint8_t>(got, got + 10),
                  std::vector<uint8_t>(thirty.begin(), thirty.begin() + 10));
        EXPECT_EQ(got[10], 0xEE);
        StoreAndReload();
        EXPECT_EQ(get(got, 32), 20);
        EXPECT_EQ(std::vector<uint8_t>(got, got + 20),
                  std::vector<uint8_t>(thirty.begin(), thirty.begin() + 20));
        // The engine's text form (hex) shows the same 20 bytes.
        const std::string text = EngineText(field->GetEngineField());
        // Byte i is 0xA0 + i, so the twentieth and last one kept is B3; B4 would be the first byte
        // past the cut.
        EXPECT_EQ(text.rfind("A0 A1 A2", 0), 0u) << text;
        EXPECT_NE(text.find("B3"), std::string::npos) << text;
        EXPECT_EQ(text.find("B4"), std::string::npos) << text;
    }
}

TEST_F(ZKT_StringFields, LanguageIsLocalUnboundAndTheEnginesBound) {
    auto s = std::make_unique<ZKT_String>("lang", 20, "English", 0);
    EXPECT_EQ(s->GetLanguage(), KRN_GetLanguage("English"));
    s->SetLanguage(nullptr, false);
    EXPECT_EQ(s->GetLanguage(), KRN_GetDefaultLanguage());
    s->SetLanguage("English", false);
    Bind(s, kFieldTypeString, 20);
    auto* engine = static_cast<BF_STRING*>(s->GetEngineField());
    // The language chosen while unbound must be in force on the engine field once the two are
    // bound.
    EXPECT_EQ(engine->GetLanguage(), KRN_GetLanguage("English"));
    s->SetLanguage("ASCII", true);
    // "ASCII" resolves to the default language.
    EXPECT_EQ(engine->GetLanguage(), KRN_GetDefaultLanguage());
    s->SetEngineField(nullptr);
    // The detached field no longer answers English, so the bound SetLanguage changed the local
    // setting as well.
    EXPECT_EQ(s->GetLanguage(), KRN_GetDefaultLanguage());
}

// As the table object does for declared fields: the local parameters go to
// a new engine field before it is attached, unsaved.
TEST_F(ZKT_StringFields, ParametersArePushedToANewEngineField) {
    struct Case {
        KRN_FieldType mCode;
        KRN_FieldFlags mFlags;
    };
    for (const Case& c : {Case{kFieldTypeString, 0}, Case{kFieldTypeString, kFieldByWords},
                          Case{kFieldTypeVarChar, 0}, Case{kFieldTypeFixedBinary, 0},
                          Case{kFieldTypeVarBinary, 0}}) {
        SCOPED_TRACE(std::to_string(c.mCode) + " flags " + std::to_string(c.mFlags));
        std::unique_ptr<ZKT_Field> field;
        if (c.mCode == kFieldTypeString)
            field = std::make_unique<ZKT_String>("p", 33, "English", c.mFlags);
        else if (c.mCode == kFieldTypeVarChar)
            field = std::make_unique<ZKT_VarChar>("p", 33, "English", c.mFlags);
        else if (c.mCode == kFieldTypeFixedBinary)
            field = std::make_unique<ZKT_FixedBinary>("p", 33, c.mFlags);
        else
            field = std::make_unique<ZKT_VarBinary>("p", 33, c.mFlags);
        std::unique_ptr<KRN_BaseField> engine(KRN_CreateField("p", c.mCode));
        // The flag is set on the engine field beforehand, so the check further down shows that
        // ApplyParameters leaves it in place.
        if (c.mFlags != 0) engine->SetFlags(c.mFlags, false);
        field->SetEngineField(engine.get());
        field->ApplyParameters();
        // This cast is unchecked and serves all five cases, so it relies on the engine's VarChar
        // and binary classes deriving from BF_STRING.
        auto* s = static_cast<BF_STRING*>(engine.get());
        EXPECT_EQ(s->GetMaxLength(), 33);
        if (dynamic_cast<ZKT_String*>(field.get()) != nullptr) {
            EXPECT_EQ(s->GetLanguage(), KRN_GetLanguage("English"));
            EXPECT_EQ(engine->GetFlags() & kFieldByWords, c.mFlags & kFieldByWords);
        }
        // The engine field is declared after the typed field and so is destroyed first; detaching
        // here keeps the typed field from holding a dead pointer.
        field->SetEngineField(nullptr);
    }
}

// Without an engine field the value setters have no effect and the getters answer null or 0, while
// the maximum length is still kept and can be changed.
TEST(ZKT_StringFieldsUnbound, BoundOnlyOperationsAnswerNothing) {
    ZKT_String s("s", 20, nullptr, 0);
    ZKT_VarChar v("v", 30, nullptr, 0);
    ZKT_FixedBinary b("b", 40, 0);
    // The 7 is a marker: neither the raw read nor the binary read may touch the caller's buffer.
    uint8_t got[8] = {7};
    s.SetValue("x");
    EXPECT_EQ(s.GetValue(), nullptr);
    s.WriteRawData(got, 1);
    EXPECT_EQ(s.ReadRawData(got, 8), 0);
    EXPECT_EQ(s.GetMaxLength(), 20);
    s.SetMaxLength(25);
    EXPECT_EQ(s.GetMaxLength(), 25);
    EXPECT_EQ(v.GetMaxLength(), 30);
    EXPECT_EQ(v.GetType(), kFieldTypeVarChar);
    b.SetValue(got, 1);
    EXPECT_EQ(b.GetValue(got, 8), 0);
    EXPECT_EQ(b.GetDataLength(), 0u);
    EXPECT_EQ(got[0], 7);
    EXPECT_EQ(b.GetMaxLength(), 40);
}

}  // namespace
