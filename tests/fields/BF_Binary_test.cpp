// The binary fields over a kernel table, both classes in both byte orders:
// values byte-exact after a reopen (empty, NULL, the maximum, cut above it,
// high and zero bytes), the FixedBinary record form and a damaged length,
// hex text forms, Assign from every kind of source, flags that never index,
// the old-value protocol with lengths, and searches by scanning against an
// oracle.
#include "fields/BF_Binary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "fields/BF_BLOB.h"
#include "fields/BF_Numbers.h"
#include "fields/KRN_HexText.h"
#include "kernel/KRN_BitSet.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_Language.h"
#include "kernel/KRN_String.h"
#include "tests/fields/FieldTableTestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Value = std::optional<Bytes>;  // nullopt: NULL

// Selects which of the two binary classes a parameterised test creates.
enum class Kind { Fixed, Var };

struct BinaryCase {
    uint8_t mByteOrder;
    Kind mKind;
};

// Builds names from the byte order and the class. They serve both as test name suffixes and as the
// printed form of a parameter.
std::string CaseName(const BinaryCase& c) {
    return std::string(field_test::ByteOrderName(c.mByteOrder)) +
           (c.mKind == Kind::Fixed ? "Fixed" : "Var");
}

// GoogleTest finds this overload through the parameter's type and prints the readable name in
// failure messages.
void PrintTo(const BinaryCase& c, std::ostream* os) {
    *os << CaseName(c);
}

const BinaryCase kCases[] = {{field_test::kLittleEndian, Kind::Fixed},
                             {field_test::kLittleEndian, Kind::Var},
                             {field_test::kBigEndian, Kind::Fixed},
                             {field_test::kBigEndian, Kind::Var}};

// The length is passed explicitly because test values such as A, zero, B contain a zero byte, at
// which a plain string conversion would stop.
Bytes B(const char* s, size_t n) {
    return Bytes(s, s + n);
}

// Copies the field's current bytes out, so the result does not depend on later changes to the
// field. A NULL field must also succeed here and yields no bytes, so callers check IsNull to tell
// NULL from empty.
Bytes CurrentBytes(KRN_BaseField* f) {
    const uint8_t* bytes = nullptr;
    uint32_t n = 0;
    EXPECT_TRUE(KRN_GetBinaryValue(f, bytes, n));
    return Bytes(bytes, bytes + n);
}

void SetBytes(KRN_BaseField* f, const Bytes& v) {
    // SetValue with a length is reached through the two concrete classes, so the cast picks the
    // right one. Any other field type would end in a null pointer here.
    if (auto* x = dynamic_cast<BF_FixedBinary*>(f))
        x->SetValue(v.data(), uint32_t(v.size()));
    else
        dynamic_cast<BF_VarBinary*>(f)->SetValue(v.data(), uint32_t(v.size()));
}

void Put(KRN_BaseField* f, const Value& v) {
    // Blank first, so that nullopt leaves the field NULL. Setting bytes afterwards, even none of
    // them, makes it a value again.
    f->SetBlank();
    if (v) SetBytes(f, *v);
}

// A value in the search form: a u16 length in host order, then the bytes.
Bytes SearchForm(const Bytes& v) {
    // The bytes 01 00 become 02 00 01 00 on a little-endian host. The length word follows the host
    // and not the database, so the same form serves both byte orders.
    Bytes form(2 + v.size());
    const uint16_t n = uint16_t(v.size());
    std::memcpy(form.data(), &n, 2);
    std::copy(v.begin(), v.end(), form.begin() + 2);
    return form;
}

// Takes ownership of the returned string. A null pointer becomes a visible marker, so a test can
// tell no string from an empty one.
std::string Hex(KRN_String* s) {
    std::unique_ptr<KRN_String> owned(s);
    return owned ? std::string(owned->CStr()) : std::string("(null)");
}

class BinaryTest : public field_test::FieldTableTest,
                   public ::testing::WithParamInterface<BinaryCase> {
protected:
    // The base fixture goes first, then the languages, and the database is created last in the
    // byte order under test.
    void SetUp() override {
        FieldTableTest::SetUp();
        KRN_InitLanguages();
        MakeDataBase(GetParam().mByteOrder);
    }
    void TearDown() override {
        // The base fixture is torn down while the languages are still initialised, the reverse of
        // the set-up order.
        FieldTableTest::TearDown();
        KRN_ShutDownLanguages();
    }
    // Returns a field that belongs to the caller until it is attached to the table.
    KRN_BaseField* Make(uint16_t max, KRN_FieldFlags flags = kFieldNullable) {
        if (GetParam().mKind == Kind::Fixed) return new BF_FixedBinary("x", max, flags);
        return new BF_VarBinary("x", max, flags);
    }
    KRN_BaseField* AttachBinary(uint16_t max, KRN_FieldFlags flags = kFieldNullable) {
        return Attach(Make(max, flags));
    }
    uint32_t Add(KRN_BaseField* f, const Value& v) {
        Put(f, v);
        return field_test::AddRecordWithKeys(*mTable);
    }
    // Loads the record and compares NULL state and bytes separately, because NULL and empty both
    // give an empty byte list.
    void ExpectRecord(KRN_BaseField* f, uint32_t r, const Value& v) {
        SCOPED_TRACE(testing::Message() << "record " << r);
        ASSERT_TRUE(mTable->GoToRecord(r));
        ASSERT_EQ(f->IsNull(), !v.has_value());
        EXPECT_EQ(CurrentBytes(f), v ? *v : Bytes());
    }
};

TEST_P(BinaryTest, ValuesComeBackByteExactAfterAReopen) {
    constexpr uint16_t kMax = 20;
    KRN_BaseField* f = AttachBinary(kMax);
    OpenTable();
    EXPECT_EQ(f->GetType(), GetParam().mKind == Kind::Fixed ? kFieldTypeFixedBinary
                                                             : kFieldTypeVarBinary);
    // The fixed form counts its two-byte length word, 20 + 2 = 22, while the variable form reports
    // only the maximum of 20.
    EXPECT_EQ(f->GetDataSize(), GetParam().mKind == Kind::Fixed ? kMax + 2u : kMax);
    EXPECT_EQ(f->GetMaxTextLength(), kMax);
    // A first byte that a key would read as a length never widens a copy.
    SetBytes(f, Bytes(kMax, 200));
    // If the first byte, 200, were taken as a length, far more than the field's size would be
    // copied. The buffer of 300 has room for that, so the mistake would show in the returned size
    // and not as an overrun.
    Bytes copy(300);
    EXPECT_EQ(f->GetData(copy.data()), f->GetDataSize());
    struct Case {
        const char* mName;
        Value mValue;
        Value mStored;
    };
    const Bytes exact(kMax, 0xA5);
    Bytes over = exact;
    // Five further bytes make 25; the stored value must be the first 20.
    over.insert(over.end(), {1, 2, 3, 4, 5});
    const Case cases[] = {
        {"empty", Bytes(), Bytes()},
        {"null", std::nullopt, std::nullopt},
        {"three bytes", Bytes{1, 2, 3}, Bytes{1, 2, 3}},
        {"high and zero bytes", Bytes{0x80, 0, 0xFF, 0xE4, 0}, Bytes{0x80, 0, 0xFF, 0xE4, 0}},
        {"exactly the maximum", exact, exact},
        {"over the maximum, cut", over, exact},
    };
    std::vector<uint32_t> recIDs;
    // The record numbers are kept because they are the only link to the values once the database
    // is reopened.
    for (const Case& c : cases) recIDs.push_back(Add(f, c.mValue));
    ReopenDataBase();
    f = AttachBinary(kMax);
    OpenTable();
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].mName);
        ExpectRecord(f, recIDs[i], cases[i].mStored);
    }
    // Bytes are never converted: the high bytes lie in the file as given.
    const Bytes stored = StoredBytes(f);
    const Bytes high{0x80, 0, 0xFF, 0xE4, 0};
    EXPECT_NE(std::search(stored.begin(), stored.end(), high.begin(), high.end()), stored.end());
}

TEST_P(BinaryTest, TextFormsAreHex) {
    KRN_BaseField* f = AttachBinary(4);
    OpenTable();
    SetBytes(f, {0x01, 0x02, 0xFF});
    EXPECT_EQ(Hex(f->GetString(100)), "01 02 FF");
    // The limit counts bytes of the value, not characters of text: 2 gives two bytes, shown as
    // five characters.
    EXPECT_EQ(Hex(f->GetString(2)), "01 02");
    EXPECT_EQ(Hex(f->GetXMLString()), "\n01 02 FF\n");
    // GetStringTo copies raw bytes, not hex. With room for 3 it writes two bytes and a closing
    // zero, drops the third byte of the value, and returns the position of that zero.
    char out[3] = {'x', 'x', 'x'};
    char* end = f->GetStringTo(out, sizeof out);
    EXPECT_EQ(end, out + 2);
    EXPECT_EQ(Bytes(out, out + 3), (Bytes{0x01, 0x02, 0}));

    struct SetCase {
        const char* mText;
        Bytes mWant;
    };
    // The cases run on one field and depend on their order: the rows that change nothing expect
    // the bytes left by the first row. The last row gives six bytes, cut to the field's maximum of
    // 4.
    const SetCase sets[] = {
        {"0a 0B", {0x0A, 0x0B}},
        {"zz", {0x0A, 0x0B}},  // not hex: unchanged
        {"", {0x0A, 0x0B}},    // no bytes: unchanged
        {"01 02 03 04 05 06", {1, 2, 3, 4}},
    };
    for (const SetCase& c : sets) {
        SCOPED_TRACE(c.mText);
        KRN_String text(c.mText);
        f->SetXMLString(text);
        EXPECT_EQ(CurrentBytes(f), c.mWant);
    }
    // The text conversion stores nothing for binaries: the bytes stay.
    f->SetString("abc");
    EXPECT_EQ(CurrentBytes(f), (Bytes{1, 2, 3, 4}));
    EXPECT_FALSE(f->IsNull());

    // An empty value has an empty XML form, without the line breaks that surround real bytes, so
    // it looks the same as NULL there.
    SetBytes(f, {});
    EXPECT_EQ(Hex(f->GetXMLString()), "");
    f->SetBlank();
    EXPECT_TRUE(f->IsNull());
    EXPECT_EQ(Hex(f->GetString(100)), "");  // an empty string, not none
    EXPECT_EQ(Hex(f->GetXMLString()), "");
    // For NULL nothing is copied, but the closing zero is still written at the start of the
    // buffer.
    EXPECT_EQ(f->GetStringTo(out, sizeof out), out);
    EXPECT_EQ(out[0], 0);
}

TEST_P(BinaryTest, AssignTakesEachSourceKindCutToTheMaximum) {
    auto* number = Attach(new BF_LONG("n", kFieldNullable));
    auto* text = Attach(new BF_STRING("s", 40));
    auto* wide = Attach(new BF_VarBinary("w", 30));
    auto* blob = Attach(new BF_BLOB("b"));
    KRN_BaseField* f = AttachBinary(20);
    OpenTable();

    // A number is taken as its four bytes in memory, so 1 gives 01 00 00 00 on a little-endian
    // host, whatever the byte order of the database.
    number->SetValue(1);
    f->Assign(number);
    EXPECT_EQ(CurrentBytes(f), (Bytes{1, 0, 0, 0}));  // host order
    // A NULL source makes the field NULL and also clears the bytes left by the previous
    // assignment.
    number->SetBlank();
    f->Assign(number);
    EXPECT_TRUE(f->IsNull());
    EXPECT_EQ(CurrentBytes(f), Bytes());

    text->AssignText("abc");
    f->Assign(text);
    EXPECT_EQ(CurrentBytes(f), B("abc", 3));

    Bytes many(25);
    for (size_t i = 0; i < many.size(); ++i) many[i] = uint8_t(i + 1);
    // The source may hold up to 30 bytes and keeps all 25, so the cut to 20 happens in the
    // assignment. The distinct values 1 to 25 show that the beginning is kept.
    wide->SetValue(many.data(), uint32_t(many.size()));
    f->Assign(wide);
    EXPECT_EQ(CurrentBytes(f), Bytes(many.begin(), many.begin() + 20));

    // A BLOB much larger than the field is also cut to 20 bytes.
    const Bytes big(30000, 0x5C);
    blob->WriteData(big.data(), uint32_t(big.size()), 0);
    f->Assign(blob);
    EXPECT_EQ(CurrentBytes(f), Bytes(20, 0x5C));

    // A String field takes a binary's bytes up to its first zero byte and
    // never reads past the binary's own, shorter, buffer.
    auto* longText = new BF_STRING("t", 200);
    // This field is never attached to the table, so the test has to free it.
    std::unique_ptr<KRN_BaseField> owner(longText);
    // The value fills the binary completely and has no zero byte, while the text field could take
    // 200 characters. The copy has to end after 20 by the binary's length.
    SetBytes(f, Bytes(20, 'q'));
    longText->Assign(f);
    EXPECT_EQ(std::string(longText->GetText()), std::string(20, 'q'));
    SetBytes(f, B("ab\0cd", 5));
    longText->Assign(f);
    EXPECT_STREQ(longText->GetText(), "ab");
}

TEST_P(BinaryTest, NoFlagMakesABinaryFieldIndexed) {
    // The flags are refused both here, when passed to the constructor, and below, when set one at
    // a time on the open table.
    KRN_BaseField* f = AttachBinary(8, kFieldIndexed | kFieldUnique | kFieldByWords);
    OpenTable();
    EXPECT_EQ(f->GetFlags() & kFieldBinaryRefused, 0);
    for (KRN_FieldFlags mask : {kFieldIndexed, kFieldUnique, kFieldByWords}) {
        SCOPED_TRACE(mask);
        f->SetFlags(mask, false);
        EXPECT_EQ(f->GetFlags() & kFieldBinaryRefused, 0);
        EXPECT_EQ(f->GetDescriptor()->mIndex, nullptr);
    }
    // The nullable flag is still accepted, so the field does not simply ignore every flag change.
    f->SetFlags(kFieldNullable, false);
    EXPECT_NE(f->GetFlags() & kFieldNullable, 0);
    // Even an explicit request to build a sort map returns none.
    EXPECT_EQ(f->GetSortMap(true), nullptr);
}

TEST_P(BinaryTest, TheOldValueKeepsItsOwnLength) {
    KRN_BaseField* f = AttachBinary(10);
    OpenTable();
    struct Case {
        const char* mName;
        Value mOld;
        Value mNew;
        bool mChanged;
    };
    // The rows separate length from content: AB is the beginning of ABC and still counts as a
    // change, and so does going between NULL and empty, although neither has any bytes.
    const Case cases[] = {
        {"shorter", B("ABC", 3), B("AB", 2), true},
        {"same", B("ABC", 3), B("ABC", 3), false},
        {"other byte", B("ABC", 3), B("ABD", 3), true},
        {"NULL to empty", std::nullopt, Bytes(), true},
        {"empty to NULL", Bytes(), std::nullopt, true},
        {"NULL to NULL", std::nullopt, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mName);
        const uint32_t r = Add(f, c.mOld);
        ASSERT_TRUE(mTable->GoToRecord(r));
        Put(f, c.mNew);
        // The new value is already in the field, so the old one must be read from the stored
        // record.
        f->LoadOldValue();
        EXPECT_EQ(f->IsValueChanged(), c.mChanged);
        // UseOldValue puts the old value in place of the current one and UseNewValue brings the
        // new one back. Both must restore NULL state and length, or the update below would store
        // the wrong value.
        f->UseOldValue();
        EXPECT_EQ(f->IsNull(), !c.mOld.has_value());
        EXPECT_EQ(CurrentBytes(f), c.mOld ? *c.mOld : Bytes());
        f->UseNewValue();
        EXPECT_EQ(CurrentBytes(f), c.mNew ? *c.mNew : Bytes());
        f->FreeOldValue();
        field_test::UpdateRecordWithKeys(*mTable);
        ExpectRecord(f, r, c.mNew);
    }
    // SaveOldValue takes the current value with its length.
    f->AllocOldValue();
    SetBytes(f, B("XYZW", 4));
    f->SaveOldValue();
    SetBytes(f, B("X", 1));
    EXPECT_TRUE(f->IsValueChanged());
    f->UseOldValue();
    EXPECT_EQ(CurrentBytes(f), B("XYZW", 4));
    f->FreeOldValue();  // brings the new value back first
    EXPECT_EQ(CurrentBytes(f), B("X", 1));
}

TEST_P(BinaryTest, SearchesScanTheRecordsAndEqualAnOracle) {
    constexpr uint16_t kMax = 6;
    KRN_BaseField* f = AttachBinary(kMax);
    OpenTable();
    // The pool contains an empty value, prefixes such as 01 and 01 00, an inner zero byte, high
    // bytes and a value of maximum length. Ten values over 80 records make duplicates certain.
    const std::vector<Bytes> pool = {Bytes(),        {0x01},       {0x01, 0x00},   {0x02},
                                     B("AB", 2),      B("BA", 2),   B("A\0B", 3),   {0xFF, 0xFF},
                                     Bytes(kMax, 7), {0x01, 0x02}};
    // The fixed seed gives the same sequence on every run, so a failure can be repeated.
    std::mt19937 rng(132);
    std::map<uint32_t, Value> model;
    for (uint32_t r = 1; r <= 80; ++r) {
        Value v;
        // Every ninth record is NULL, eight in all. Deleting from 4 in steps of 7 removes 11
        // records, among them the NULL record 18, so 69 live records remain, 7 of them NULL.
        if (r % 9 != 0) v = pool[rng() % pool.size()];
        model[Add(f, v)] = v;
    }
    for (uint32_t r = 4; r <= 80; r += 7) {
        ASSERT_TRUE(mTable->GoToRecord(r));
        field_test::DeleteRecordWithKeys(*mTable);
        model.erase(r);
    }
    // Returns the live records whose value passes the test, in ascending order. NULL records are
    // left out before the test, so no value or range search may return them.
    auto oracle = [&](auto test) {
        std::vector<uint32_t> out;
        for (const auto& [r, v] : model)
            if (v && test(*v)) out.push_back(r);
        return out;
    };
    std::vector<uint32_t> nulls;
    for (const auto& [r, v] : model)
        if (!v) nulls.push_back(r);
    EXPECT_EQ(field_test::Members(f->FindNulls()), nulls);

    for (const Bytes& p : pool) {
        SCOPED_TRACE(testing::PrintToString(p));
        const auto want = oracle([&](const Bytes& v) { return v == p; });
        const Bytes form = SearchForm(p);
        EXPECT_EQ(field_test::Members(f->FindValue(form.data())), want);
    }
    // The current value, and the first record that holds it.
    const uint32_t some = model.rbegin()->first;
    ASSERT_TRUE(mTable->GoToRecord(some));
    // The predicate reads the field's current bytes for each model entry, so the field must stay
    // on this record until the list is built.
    const auto same = oracle([&](const Bytes& v) { return v == CurrentBytes(f); });
    EXPECT_EQ(field_test::Members(f->FindValue(nullptr)), same);
    uint32_t first = 0;
    EXPECT_EQ(f->FindKey(first), !same.empty());
    EXPECT_EQ(first, same.empty() ? 0u : same.front());

    struct Range {
        const char* mLow;
        bool mLowIn;
        const char* mHigh;
        bool mHighIn;
    };
    // Order is by unsigned bytes, with a prefix before the longer value. Below 01 00 lie only the
    // empty value and 01; from 41 up to but not including 42 lie AB and A, zero, B. The seven
    // bytes of 07 are cut to six and so equal the stored maximum value.
    const Range ranges[] = {{"01", true, "01", true},       {"", true, "", true},
                            {"01", false, "02", true},      {nullptr, false, "01 00", false},
                            {"02", true, nullptr, false},   {"41", true, "42", false},
                            {"07 07 07 07 07 07 07", true, nullptr, false}};
    for (const Range& q : ranges) {
        SCOPED_TRACE(testing::Message()
                     << (q.mLow ? q.mLow : "-") << ".." << (q.mHigh ? q.mHigh : "-"));
        // An absent bound is passed as a null pointer, which differs from an empty text: that is a
        // real bound, the empty value.
        std::optional<KRN_String> lo, hi;
        Value loBytes, hiBytes;
        auto bytesOf = [](const char* hex) {
            // The variable carries the length of the text into the call and is then used as the
            // number of bytes. No result is treated as an empty value.
            uint32_t n = uint32_t(std::strlen(hex));
            auto b = KRN_HexToBytes(hex, n);
            Bytes out = b ? Bytes(b.get(), b.get() + n) : Bytes();
            if (out.size() > kMax) out.resize(kMax);  // cut as a stored value
            return out;
        };
        if (q.mLow) lo.emplace(q.mLow), loBytes = bytesOf(q.mLow);
        if (q.mHigh) hi.emplace(q.mHigh), hiBytes = bytesOf(q.mHigh);
        const auto want = oracle([&](const Bytes& v) {
            // An inclusive low bound rejects only smaller values and an exclusive one rejects the
            // equal value too; the high bound mirrors this.
            if (loBytes && (q.mLowIn ? v < *loBytes : v <= *loBytes)) return false;
            if (hiBytes && (q.mHighIn ? v > *hiBytes : v >= *hiBytes)) return false;
            return true;
        });
        EXPECT_EQ(field_test::Members(f->FindRangeText(lo ? &*lo : nullptr, q.mLowIn,
                                                       hi ? &*hi : nullptr, q.mHighIn)),
                  want);
    }
    const KRN_String notHex("zz");
    // Text that is not hex gives no set at all, not an empty one.
    EXPECT_EQ(f->FindRangeText(&notHex, true, &notHex, true), nullptr);

    // Patterns match the bytes before the first zero byte, as text.
    auto before0 = [](const Bytes& v) {
        return std::string(v.begin(), std::find(v.begin(), v.end(), uint8_t(0)));
    };
    // The upper-case B is found in AB and BA but not in A, zero, B, where it lies behind the zero
    // byte.
    EXPECT_EQ(field_test::Members(static_cast<KRN_BitSet*>(f->FindRegEx("B", true))),
              oracle([&](const Bytes& v) { return before0(v).find('B') != std::string::npos; }));
    // With false as the second argument the pattern ignores case, so ^a finds the values that
    // begin with A.
    EXPECT_EQ(field_test::Members(static_cast<KRN_BitSet*>(f->FindLike("^a", false))),
              oracle([&](const Bytes& v) { return !v.empty() && v[0] == 'A'; }));
}

TEST_P(BinaryTest, AMaximumLengthCutsTheValueOffAndOnATable) {
    // First a field without a table: changing the maximum from 10 to 4 empties its current value,
    // and only values set afterwards are cut to 4.
    std::unique_ptr<KRN_BaseField> loose(Make(10));
    SetBytes(loose.get(), Bytes(10, 9));
    if (auto* x = dynamic_cast<BF_FixedBinary*>(loose.get()))
        x->SetMaxLength(4, false);
    else
        dynamic_cast<BF_VarBinary*>(loose.get())->SetMaxLength(4, false);
    EXPECT_EQ(loose->GetMaxTextLength(), 4);
    EXPECT_EQ(CurrentBytes(loose.get()), Bytes());
    SetBytes(loose.get(), Bytes(10, 9));
    EXPECT_EQ(CurrentBytes(loose.get()), Bytes(4, 9));

    // On a table the stored values are cut with it (the model over the
    // whole family is in KRN_FieldCopy_test.cpp).
    KRN_BaseField* f = AttachBinary(10);
    OpenTable();
    // One record is filled to the old maximum and one is NULL. The first must keep its leading 4
    // bytes, and the second must stay NULL and not turn into an empty value.
    Add(f, Bytes(10, 3));
    Add(f, std::nullopt);
    auto* fixed = dynamic_cast<BF_FixedBinary*>(f);
    fixed ? fixed->SetMaxLength(4, false) : dynamic_cast<BF_VarBinary*>(f)->SetMaxLength(4, false);
    EXPECT_EQ(f->GetMaxTextLength(), 4);
    ExpectRecord(f, 1, Bytes(4, 3));
    ExpectRecord(f, 2, std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Cases, BinaryTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<BinaryCase>& info) {
                             return CaseName(info.param);
                         });

// --- the FixedBinary record form ------------------------------------------------------

class FixedBinaryTest : public field_test::FieldTableTest,
                        public ::testing::WithParamInterface<uint8_t> {
protected:
    // The field is attached before the table opens, so each test starts with an empty open table.
    void SetUp() override {
        FieldTableTest::SetUp();
        MakeDataBase(GetParam());
        mField = Attach(new BF_FixedBinary("f", kMax));
        OpenTable();
    }
    static constexpr uint16_t kMax = 20;
    // Bytes of one record in the file: the two-byte length word and room for the longest value, 22
    // in all.
    static constexpr uint32_t kWidth = kMax + 2;
    BF_FixedBinary* mField = nullptr;
};

// The file holds the full 22 bytes for a three-byte value. Only the length word follows the byte
// order of the database: 3 is stored as 00 03 or 03 00, and the value bytes are the same in both.
TEST_P(FixedBinaryTest, ARecordIsALengthWordInTheFileOrderAndTheBytes) {
    const Bytes v{0x80, 0x02, 0xFF};
    mField->SetValue(v.data(), 3);
    field_test::AddRecordWithKeys(*mTable);
    const Bytes stored = StoredBytes(mField);
    ASSERT_EQ(stored.size(), kWidth);
    const Bytes word = GetParam() == field_test::kBigEndian ? Bytes{0, 3} : Bytes{3, 0};
    EXPECT_EQ(Bytes(stored.begin(), stored.begin() + 2), word);
    EXPECT_EQ(Bytes(stored.begin() + 2, stored.begin() + 5), v);
    // A record image read raw swaps only its length word.
    Bytes image{0x12, 0x34, 0x80, 0x81};
    // The first two bytes change places, and the value bytes behind them keep their order.
    mField->SwapBytes(image.data());
    EXPECT_EQ(image, (Bytes{0x34, 0x12, 0x80, 0x81}));
}

// A damaged length word is taken as the maximum: the record's whole width,
// never a read past it (the Part's reader kept it as stored).
TEST_P(FixedBinaryTest, ADamagedStoredLengthIsClampedToTheMaximum) {
    Bytes v(kMax);
    // The bytes are all different, from 0xB0 to 0xC3, so a shifted or shortened read would show.
    for (size_t i = 0; i < v.size(); ++i) v[i] = uint8_t(0xB0 + i);
    mField->SetValue(v.data(), kMax);
    field_test::AddRecordWithKeys(*mTable);
    KRN_EmbededFile* data = mField->GetDescriptor()->mDataFile;
    // One length is just above the maximum, 21, and the other is the largest the word can hold.
    for (uint16_t bad : {uint16_t(kMax + 1), uint16_t(0xFFFF)}) {
        SCOPED_TRACE(bad);
        data->Open();
        // The word is built by hand in little-endian order and swapped for a big-endian database,
        // so that the field reads back exactly the bad length. For 21 the bytes are 15 00 or 00
        // 15.
        uint8_t word[2] = {uint8_t(bad), uint8_t(bad >> 8)};
        if (GetParam() == field_test::kBigEndian) std::swap(word[0], word[1]);
        // Record 1 is the only record and starts the file, so its length word is at position 0 and
        // the value behind it stays intact.
        data->SetPosition(0);
        data->Write(word, 2);
        data->Close();
        // Going to the record again makes the field read the altered word.
        ASSERT_TRUE(mTable->GoToRecord(1));
        EXPECT_EQ(mField->GetValueLength(), kMax);
        EXPECT_EQ(CurrentBytes(mField), v);
        std::unique_ptr<KRN_String> hex(mField->GetString(1000));
        // Two digits per byte and a space between neighbours: 20 * 3 - 1 = 59 characters.
        EXPECT_EQ(hex->GetLength(), kMax * 3 - 1);
        // The buffer is exactly one record wide, and both direct reads must report the clamped
        // length of 20.
        Bytes raw(kWidth);
        EXPECT_EQ(mField->ReadValue(1, raw.data()), kMax);
        EXPECT_EQ(mField->ReadString(1, raw.data(), 0), kMax);
        const Bytes form = SearchForm(v);
        // The scan has to apply the same clamp, or the stored length would differ from the 20 in
        // the search form and the record would not be found.
        EXPECT_EQ(field_test::Members(mField->FindValue(form.data())), std::vector<uint32_t>{1});
    }
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, FixedBinaryTest, ::testing::ValuesIn(field_test::kByteOrders),
                         [](const auto& info) { return field_test::ByteOrderName(info.param); });

}  // namespace
