// Calculated fields on an indexed table: the key of C = a * 2 + b follows
// adds, updates of a and deletes (searches against a model of the rows),
// methods over String and Text fields, unsaved edits that evaluations and searches
// leave alone, a compile that fails (placeholder, text, flag and the
// parser's own error), methods that read their own field refused, and the
// value of each class family as a table of rows. Then an update writing a
// calculated field whose method reads a changed field, on the plain kernel
// table and the indexed one, and calculated Text and BLOB values: their
// bytes at each offset, and an indexed calculated Text (whole and by words)
// whose searches follow a model.
#include "fields/KRN_FieldMethod.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fields/BF_BLOB.h"
#include "fields/BF_BOOL.h"
#include "fields/BF_Binary.h"
#include "fields/BF_Dates.h"
#include "fields/BF_Numbers.h"
#include "fields/BF_STRING.h"
#include "fields/BF_TEXT.h"
#include "fields/KRN_HexText.h"
#include "kernel/KRN_BitSet.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "query/RDL_ExprParser.h"
#include "query/RDL_Item.h"
#include "tables/KRN_IndexedTable.h"
#include "tables/KRN_Table.h"
#include "tests/fields/FieldTableTestSupport.h"
#include "tests/query/RDL_TestObject.h"

namespace {

using datafile_test::CodeOf;
using field_test::KeyCountOf;
using field_test::Members;

// Long a, Long b, nullable Long n, String s and, when the test adds them,
// calculated fields over them, on an indexed table whose owner object
// resolves the methods' names.
class FieldMethodTest : public field_test::FieldTableTest {
protected:
    void SetUp() override {
        FieldTableTest::SetUp();
        MakeDataBase(field_test::kLittleEndian);
        mTable.reset();
        const KRN_EmbededFileID id(field_test::kTestTableNumber, kKindRecordFile, 0);
        if (PlainTable())
            mTable = std::make_unique<KRN_Table>(mDataBase.get(), id);
        else
            mTable = std::make_unique<KRN_IndexedTable>(mDataBase.get(), id);
        mObject = std::make_unique<expr_test::RDL_TestObject>(mTable.get());
        a = Attach(new BF_LONG("a"));
        b = Attach(new BF_LONG("b"));
        n = Attach(new BF_LONG("n", kFieldNullable));
        s = Attach(new BF_STRING("s", 20));
    }
    void TearDown() override {
        CloseAll();
        mObject.reset();
        FieldTableTest::TearDown();
    }
    // The kernel table without indexes in place of the indexed one.
    virtual bool PlainTable() const { return false; }
    // A calculated field of the table; its method compiles as it attaches.
    template <class F>
    F* Calculated(F* field, const char* method) {
        field->SetMethodOwner(mObject.get());
        field->SetMethod(method, false, false);
        return Attach(field);
    }
    uint32_t Add(int32_t va, int32_t vb) {
        a->SetValue(va);
        b->SetValue(vb);
        return mTable->AddRecord(true);
    }
    static bool IsNullText(KRN_BaseField* f) {
        std::unique_ptr<KRN_String> text(f->GetString(UINT32_MAX));
        return text == nullptr;
    }
    static std::string Text(KRN_BaseField* f) {
        std::unique_ptr<KRN_String> text(f->GetString(UINT32_MAX));
        return text ? text->CStr() : "<null>";
    }

    std::unique_ptr<expr_test::RDL_TestObject> mObject;
    BF_LONG* a = nullptr;
    BF_LONG* b = nullptr;
    BF_LONG* n = nullptr;
    BF_STRING* s = nullptr;
};

// The key of c moves with every change of a, and every search on c answers
// what a scan of the model answers.
TEST_F(FieldMethodTest, KeysOfAnIndexedMethodFollowAddsUpdatesAndDeletes) {
    BF_LONG* c = Calculated(new BF_LONG("c", kFieldIndexed), "a * 2 + b");
    OpenTable();
    std::mt19937 random(24);
    std::map<uint32_t, std::pair<int32_t, int32_t>> rows;  // RecID -> (a, b)
    auto value = [&](uint32_t r) { return rows[r].first * 2 + rows[r].second; };
    for (int i = 0; i < 1000; ++i) {
        const int32_t va = int32_t(random() % 200) - 100;
        const int32_t vb = int32_t(random() % 7);
        rows[Add(va, vb)] = {va, vb};
    }
    // One move watched closely: the old key goes, the new one comes.
    ASSERT_TRUE(mTable->GoToRecord(5));
    const int32_t before = value(5);
    a->SetValue(rows[5].first + 1000);
    ASSERT_TRUE(mTable->UpdateRecord(true));
    rows[5].first += 1000;
    EXPECT_EQ(Members(c->FindValue(&before)).size(),
              size_t(std::count_if(rows.begin(), rows.end(),
                                   [&](const auto& row) { return value(row.first) == before; })));
    const int32_t after = value(5);
    EXPECT_EQ(Members(c->FindValue(&after)), std::vector<uint32_t>{5});
    // Then random updates of a or b, and deletes.
    for (int i = 0; i < 600; ++i) {
        auto it = rows.begin();
        std::advance(it, random() % rows.size());
        const uint32_t r = it->first;
        ASSERT_TRUE(mTable->GoToRecord(r));
        if (i % 4 == 3) {
            ASSERT_TRUE(mTable->DeleteRecord(false));
            rows.erase(it);
            continue;
        }
        const int32_t v = int32_t(random() % 200) - 100;
        if (i % 2 == 0) {
            a->SetValue(v);
            it->second.first = v;
        } else {
            b->SetValue(v);
            it->second.second = v;
        }
        ASSERT_TRUE(mTable->UpdateRecord(true));
    }
    EXPECT_EQ(KeyCountOf(c), uint32_t(rows.size()));
    for (int32_t probe = -210; probe <= 210; probe += 3) {
        SCOPED_TRACE(probe);
        std::vector<uint32_t> equal;
        std::vector<uint32_t> below;
        for (const auto& row : rows) {
            if (value(row.first) == probe) equal.push_back(row.first);
            if (value(row.first) < probe) below.push_back(row.first);
        }
        EXPECT_EQ(Members(c->FindValue(&probe)), equal);
        EXPECT_EQ(Members(c->FindRange(nullptr, false, &probe, false)), below);
    }
    // Reading c on a record computes it from that record.
    ASSERT_TRUE(mTable->GoToRecord(rows.begin()->first));
    EXPECT_EQ(Text(c), std::to_string(value(rows.begin()->first)));
}

// Methods over a String and a Text field: keys and searches follow the
// text, through adds and updates, and a Text edit survives the evaluation.
TEST_F(FieldMethodTest, MethodsOverStringAndTextFieldsAreIndexedAndSearched) {
    BF_TEXT* x = Attach(new BF_TEXT("x"));
    BF_LONG* ts = Calculated(new BF_LONG("ts", kFieldIndexed), "s = 'abc'");
    BF_LONG* tx = Calculated(new BF_LONG("tx", kFieldIndexed), "x = 'abc'");
    OpenTable();
    auto put = [&](const char* text) {
        s->AssignText(text);
        x->SetString(text);
    };
    const char* texts[] = {"abc", "abd", "", "abc", "ab", "abcd", "abc"};
    std::set<uint32_t> matching;
    for (const char* text : texts) {
        put(text);
        const uint32_t r = Add(0, 0);
        if (std::strcmp(text, "abc") == 0) matching.insert(r);
    }
    const int32_t yes = 1;
    auto expect = [&] {
        const std::vector<uint32_t> want(matching.begin(), matching.end());
        EXPECT_EQ(Members(ts->FindValue(&yes)), want);
        EXPECT_EQ(Members(tx->FindValue(&yes)), want);
        EXPECT_EQ(KeyCountOf(ts), mTable->GetLiveCount());
        EXPECT_EQ(KeyCountOf(tx), mTable->GetLiveCount());
    };
    expect();
    // Record 2 becomes "abc"; the unsaved Text edit is read as it stands.
    ASSERT_TRUE(mTable->GoToRecord(2));
    put("abc");
    EXPECT_EQ(Text(tx), "1");
    EXPECT_EQ(Text(x), "abc");
    ASSERT_TRUE(mTable->UpdateRecord(true));
    ASSERT_TRUE(mTable->GoToRecord(1));
    put("xyz");
    ASSERT_TRUE(mTable->UpdateRecord(true));
    matching.erase(1);
    matching.insert(2);
    expect();
}

// Evaluating, searching and even building the index of a calculated field
// while the current record holds an unsaved edit leaves that edit in the
// buffers, and the update then stores it and moves the key.
TEST_F(FieldMethodTest, NoUnsavedEditIsLostWhileAMethodReadsTheRecord) {
    BF_LONG* c = Calculated(new BF_LONG("c", kFieldIndexed), "a * 2 + b");
    OpenTable();
    for (int32_t i = 1; i <= 20; ++i) Add(i, 1);
    ASSERT_TRUE(mTable->GoToRecord(7));
    a->SetValue(500);
    EXPECT_EQ(Text(c), "1001");
    // A search that has to build the index first reads every record.
    c->DropIndex(true);
    const int32_t old = 15;
    EXPECT_EQ(Members(c->FindValue(&old)), std::vector<uint32_t>{7});
    EXPECT_EQ(a->GetValue(), 500);
    EXPECT_TRUE(a->IsChanged());
    EXPECT_EQ(mTable->GetRecID(), 7u);
    EXPECT_EQ(Text(c), "1001");
    ASSERT_TRUE(mTable->UpdateRecord(true));
    const int32_t now = 1001;
    EXPECT_EQ(Members(c->FindValue(&now)), std::vector<uint32_t>{7});
    EXPECT_TRUE(Members(c->FindValue(&old)).empty());
    EXPECT_EQ(KeyCountOf(c), 20u);
    // A deletion with an unsaved edit removes the stored record's key.
    ASSERT_TRUE(mTable->GoToRecord(3));
    a->SetValue(-40);
    ASSERT_TRUE(mTable->DeleteRecord(false));
    const int32_t gone = 7;
    EXPECT_TRUE(Members(c->FindValue(&gone)).empty());
    EXPECT_EQ(KeyCountOf(c), 19u);
}

// A unique calculated field refuses an update whose new value another
// record computes, before anything is written.
TEST_F(FieldMethodTest, UniqueMethodFieldRefusesADuplicateUpdate) {
    BF_LONG* c = Calculated(new BF_LONG("c", kFieldUnique), "a + b");
    OpenTable();
    Add(1, 1);
    Add(2, 2);
    ASSERT_TRUE(mTable->GoToRecord(2));
    a->SetValue(0);
    b->SetValue(2);
    EXPECT_EQ(CodeOf([&] { mTable->UpdateRecord(true); }), kErrFieldIsUnique);
    ASSERT_TRUE(mTable->GoToRecord(2));
    EXPECT_EQ(a->GetValue(), 2);
    const int32_t four = 4;
    EXPECT_EQ(Members(c->FindValue(&four)), std::vector<uint32_t>{2});
}

// A text that does not parse: the field keeps its text and flag, every
// value is NULL, and CompileMethod raises what the parser raises, with the
// same code and offset.
TEST_F(FieldMethodTest, FailedCompileLeavesAPlaceholderAndRaisesTheParsersError) {
    const char* bad[] = {"a IS 5", "(a b)", "a ! b", "'abc", "IF(a, b"};
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        int32_t code = 0;
        uint32_t offset = 0;
        try {
            RDL_ExprParser parser(mObject.get());
            std::unique_ptr<RDL_Item> tree(parser.Parse(text));
        } catch (const xRDL_ParserError& e) {
            code = e.GetCode();
            offset = e.GetOffset();
        }
        ASSERT_NE(code, 0);
        auto* c = new BF_LONG("c");
        c->SetMethodOwner(mObject.get());
        c->SetMethod(text, false, true);  // swallowed
        EXPECT_TRUE(c->IsMethod());
        EXPECT_STREQ(c->GetDescriptor()->mMethodText->CStr(), text);
        ASSERT_NE(c->GetDescriptor()->mCompiledMethod, nullptr);
        EXPECT_EQ(c->GetDescriptor()->mCompiledMethod->GetKind(), kRDL_KindEmpty);
        EXPECT_TRUE(IsNullText(c));
        try {
            c->CompileMethod();
            ADD_FAILURE() << "no error";
        } catch (const xRDL_ParserError& e) {
            EXPECT_EQ(e.GetCode(), code);
            EXPECT_EQ(e.GetOffset(), offset);
        }
        EXPECT_NE(c->GetDescriptor()->mCompiledMethod, nullptr);
        EXPECT_TRUE(IsNullText(c));
        delete c;
    }
}

// The same text in other letter case changes nothing; a new text is a new
// method and drops the keys computed by the old one.
TEST_F(FieldMethodTest, NewTextRecompilesAndDropsTheOldKeys) {
    BF_LONG* c = Calculated(new BF_LONG("c", kFieldIndexed), "a * 2 + b");
    BF_LONG* d = Calculated(new BF_LONG("d", kFieldIndexed), "c + 1");
    OpenTable();
    Add(3, 1);
    const RDL_Item* compiled = c->GetDescriptor()->mCompiledMethod;
    const int32_t seven = 7;
    const int32_t eight = 8;
    EXPECT_EQ(Members(c->FindValue(&seven)), std::vector<uint32_t>{1});
    EXPECT_EQ(Members(d->FindValue(&eight)), std::vector<uint32_t>{1});
    c->SetMethod("A * 2 + B", false, true);
    EXPECT_EQ(c->GetDescriptor()->mCompiledMethod, compiled);
    c->SetMethod("a + b", false, true);
    const int32_t four = 4;
    const int32_t five = 5;
    EXPECT_EQ(Members(c->FindValue(&four)), std::vector<uint32_t>{1});
    EXPECT_TRUE(Members(c->FindValue(&seven)).empty());
    EXPECT_EQ(Members(d->FindValue(&five)), std::vector<uint32_t>{1});
    EXPECT_TRUE(Members(d->FindValue(&eight)).empty());
}

// A method that reads its own field, directly or through another method,
// would recurse without end: refused as a wrong expression, leaving the
// placeholder; the other fields still evaluate.
TEST_F(FieldMethodTest, MethodsThatReadTheirOwnFieldAreRefused) {
    BF_LONG* c = Calculated(new BF_LONG("c"), "c + 1");
    BF_LONG* c1 = Calculated(new BF_LONG("c1"), "a + 1");
    Calculated(new BF_LONG("c2"), "c1 * 2");
    BF_LONG* c3 = Calculated(new BF_LONG("c3"), "c2 + c1");
    OpenTable();
    Add(4, 0);
    EXPECT_TRUE(IsNullText(c));
    EXPECT_EQ(CodeOf([&] { c->CompileMethod(); }), kErrWrongExpression);
    EXPECT_EQ(Text(c3), "15");
    // c1 reading c3 closes a loop through c2 and c3.
    c1->SetMethod("c3 - 1", false, true);
    EXPECT_EQ(c1->GetDescriptor()->mCompiledMethod->GetKind(), kRDL_KindEmpty);
    EXPECT_EQ(CodeOf([&] { c1->CompileMethod(); }), kErrWrongExpression);
    // c1 is not Nullable: its NULL reads as 0 in the methods over it.
    EXPECT_EQ(Text(c3), "0");
    EXPECT_FALSE(c3->MarkChangedByMethod());
    // A method that reads other methods without a loop is fine.
    c1->SetMethod("a - 1", false, true);
    c3->CompileMethod();
    EXPECT_EQ(Text(c3), "9");
}

// The value of each class family: the width the class asks the method for
// and the form it stores, NULL included.
TEST_F(FieldMethodTest, EachClassFamilyStoresTheMethodInItsForm) {
    BF_DATE* day = Attach(new BF_DATE("day"));
    struct Row {
        const char* name;
        KRN_BaseField* field;
        const char* method;
        const char* text;  // "<null>" for NULL
    };
    const Row rows[] = {
        {"LongArithmetic", new BF_LONG("r1"), "a * 2 + b", "17"},
        {"ShortKeepsTheSign", new BF_SHORT("r2"), "b - a", "-4"},
        {"LongOverflowWraps", new BF_LONG("r3"), "a * 1000000000", "-1589934592"},
        {"LLongIs64Bit", new BF_LLong("r4"), "a * 1000000000", "7000000000"},
        {"ULongStoresTheLow32Bits", new BF_ULONG("r5"), "a * 1000000000", "2705032704"},
        {"DoubleDivides", new BF_DOUBLE("r6"), "a / 2", "3.5"},
        {"FloatDivides", new BF_FLOAT("r7"), "b / 4", "0.75"},
        {"BooleanOfAComparison", new BF_BOOL("r8"), "a > b", "1"},
        {"StringOfIf", new BF_STRING("r9", 5), "IF(a > b, 'bigger', 'smaller')", "bigge"},
        {"StringOfAStringField", new BF_STRING("r10", 20), "s", "hello"},
        {"DateOfADateField", new BF_DATE("r11"), "day", "07/14/2002"},
        {"NullPropagatesToLong", new BF_LONG("r12", kFieldNullable), "n + 1", "<null>"},
        {"NullPropagatesToDouble", new BF_DOUBLE("r13"), "n * 1.5", "<null>"},
        {"NullPropagatesToString", new BF_STRING("r14", 5), "IF(n > 0, 'x', n)", "<null>"},
        {"NullPropagatesToDate", new BF_DATE("r15"), "IFNULL(n, n)", "<null>"},
    };
    for (const Row& row : rows) Calculated(row.field, row.method);
    OpenTable();
    day->SetString("07/14/2002");
    s->AssignText("hello");
    n->SetBlank();
    Add(7, 3);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Text(row.field), row.text);
    }
}

// A calculated binary field's value is its method's text: the length is
// the text's, cut to the maximum length (all of it, no terminator needed),
// and none for NULL.
TEST_F(FieldMethodTest, BinaryMethodsTakeTheLengthOfTheirText) {
    const char* bigger = "IF(a > b, 'bigger', 'smaller')";
    struct Row {
        const char* name;
        KRN_BaseField* field;
        const char* method;
        const char* hex;
    };
    const Row rows[] = {
        {"FixedWhole", new BF_FixedBinary("b1", 8), bigger, "62 69 67 67 65 72"},
        {"VarWhole", new BF_VarBinary("b2", 8), bigger, "62 69 67 67 65 72"},
        {"FixedCut", new BF_FixedBinary("b3", 4), bigger, "62 69 67 67"},
        {"VarCut", new BF_VarBinary("b4", 4), bigger, "62 69 67 67"},
        {"FixedNull", new BF_FixedBinary("b5", 8, kFieldNullable), "IF(n > 0, 'x', n)", ""},
        {"VarNull", new BF_VarBinary("b6", 8, kFieldNullable), "IF(n > 0, 'x', n)", ""},
    };
    for (const Row& row : rows) Calculated(row.field, row.method);
    OpenTable();
    n->SetBlank();
    Add(7, 3);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Text(row.field), row.hex);
        const uint8_t* bytes = nullptr;
        uint32_t length = 0;
        ASSERT_TRUE(KRN_GetBinaryValue(row.field, bytes, length));
        EXPECT_EQ(length, (std::strlen(row.hex) + 1) / 3);
    }
}

// --- the update protocol on either kernel table ---------------------------------------

struct TableKind {
    const char* mName;
    bool mPlain;
};
void PrintTo(const TableKind& kind, std::ostream* os) {
    *os << kind.mName;
}

class MethodUpdateTest : public FieldMethodTest, public ::testing::WithParamInterface<TableKind> {
protected:
    bool PlainTable() const override { return GetParam().mPlain; }
};

// An update writes a calculated field when a field its method reads
// changed, on the table without indexes as on the indexed one, wherever the
// calculated field stands in the list: its NULL bits follow the method's
// NULL results. Checked against the rows after every update.
TEST_P(MethodUpdateTest, CalculatedFieldIsWrittenWhenAFieldItsMethodReadsChanged) {
    BF_LONG* early = Calculated(new BF_LONG("early", kFieldNullable), "m + 1");
    BF_LONG* m = Attach(new BF_LONG("m", kFieldNullable));
    BF_LONG* late = Calculated(new BF_LONG("late", kFieldNullable), "m * 2");
    // Compiled again now that the field it reads is attached.
    early->CompileMethod();
    OpenTable();
    std::map<uint32_t, std::optional<int32_t>> rows;  // RecID -> m
    auto put = [&](std::optional<int32_t> v) {
        if (v)
            m->SetValue(*v);
        else
            m->SetBlank();
    };
    const std::optional<int32_t> adds[] = {std::nullopt, 3, std::nullopt, 5, 8};
    for (const auto& v : adds) {
        put(v);
        rows[Add(1, 1)] = v;
    }
    auto expect = [&] {
        std::vector<uint32_t> nulls;
        for (const auto& [r, v] : rows)
            if (!v) nulls.push_back(r);
        EXPECT_EQ(Members(m->FindNulls()), nulls);
        EXPECT_EQ(Members(early->FindNulls()), nulls);
        EXPECT_EQ(Members(late->FindNulls()), nulls);
    };
    expect();
    struct Update {
        uint32_t mRecID;
        std::optional<int32_t> mValue;
        bool mOtherFieldToo;  // a field the methods do not read changes as well
    };
    const Update updates[] = {{1, 7, false},
                              {4, std::nullopt, false},
                              {3, std::nullopt, false},  // NULL again: nothing changes
                              {2, 3, true},
                              {5, std::nullopt, true},
                              {1, std::nullopt, false},
                              {5, 0, false}};
    for (const Update& u : updates) {
        SCOPED_TRACE(u.mRecID);
        ASSERT_TRUE(mTable->GoToRecord(u.mRecID));
        put(u.mValue);
        if (u.mOtherFieldToo) b->SetValue(b->GetValue() + 1);
        ASSERT_TRUE(mTable->UpdateRecord(true));
        rows[u.mRecID] = u.mValue;
        expect();
        ASSERT_TRUE(mTable->GoToRecord(u.mRecID));
        EXPECT_EQ(Text(late), u.mValue ? std::to_string(*u.mValue * 2) : "<null>");
    }
}

const TableKind kTableKinds[] = {{"Plain", true}, {"Indexed", false}};
INSTANTIATE_TEST_SUITE_P(Tables, MethodUpdateTest, ::testing::ValuesIn(kTableKinds),
                         [](const ::testing::TestParamInfo<TableKind>& info) {
                             return std::string(info.param.mName);
                         });

// --- calculated values of the BLOB family ---------------------------------------------

// A calculated Text or BLOB is the text its method gives: read from any
// offset (nothing written past what is copied), with the length of the text
// itself. The method "s" reads a String of 20 characters, so its items can
// only bound the length by 20; the length answered is that of the 3 bytes
// there are, so a reader sized by it gets exactly the value.
TEST_F(FieldMethodTest, CalculatedBLOBValuesReadTheMethodsTextAtEachOffset) {
    BF_TEXT* text = Calculated(new BF_TEXT("t"), "s");
    BF_BLOB* blob = Calculated(new BF_BLOB("bl"), "s");
    BF_TEXT* none = Calculated(new BF_TEXT("t0"), "n");
    OpenTable();
    s->AssignText("abc");
    n->SetBlank();
    const uint32_t r = Add(1, 2);
    ASSERT_TRUE(mTable->GoToRecord(r));
    struct Case {
        uint32_t mCount;
        uint32_t mOffset;
        const char* mBytes;
    };
    const Case cases[] = {{10, 0, "abc"},
                          {2, 1, "bc"},
                          {3, 0, "abc"},
                          {1, 2, "c"},
                          {5, 3, ""},
                          {4, 9, ""},
                          {0, 0, ""},
                          // offset + count passes 32 bits
                          {10, 0xFFFFFFF8u, ""}};
    for (BF_BLOB* field : {static_cast<BF_BLOB*>(text), blob}) {
        SCOPED_TRACE(field->GetName().CStr());
        EXPECT_EQ(field->GetValueLength(), 3u);
        const std::vector<uint8_t> whole = field->ReadWholeValue();
        EXPECT_EQ(std::string(whole.begin(), whole.end()), "abc");
        EXPECT_FALSE(field->IsNull());
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.mCount) + " at " + std::to_string(c.mOffset));
            char buffer[16];
            std::memset(buffer, '#', sizeof buffer);
            const uint32_t n = field->ReadData(buffer, c.mCount, c.mOffset);
            EXPECT_EQ(std::string(buffer, n), c.mBytes);
            EXPECT_EQ(buffer[n], '#');
        }
        // Nothing is computed into the reference.
        field->CalcValue(r, field->GetValuePtr());
        EXPECT_EQ(field->GetReference(), 0u);
    }
    std::unique_ptr<KRN_String> two(text->GetString(2));
    ASSERT_NE(two, nullptr);
    EXPECT_STREQ(two->CStr(), "ab");
    EXPECT_EQ(Text(text), "abc");
    std::unique_ptr<KRN_String> hex(
        KRN_BytesToHex(reinterpret_cast<const uint8_t*>("abc"), 3, 0, 0));
    EXPECT_EQ(Text(blob), hex->CStr());
    // A NULL result: no text, no bytes, length 0.
    EXPECT_EQ(Text(none), "<null>");
    EXPECT_TRUE(none->IsNull());
    EXPECT_EQ(none->GetValueLength(), 0u);
    char buffer[4] = {};
    EXPECT_EQ(none->ReadData(buffer, 4, 0), 0u);
}

// An indexed calculated Text, keyed on its whole text and by words: every
// search answers what a scan of the rows answers, through adds, updates of
// the fields its method reads, and deletes. The texts include empty ones,
// NULL ones and texts longer than a key.
TEST_F(FieldMethodTest, IndexedCalculatedTextFollowsTheFieldsItsMethodReads) {
    const char* method = "IF(b > 0, CONCAT(s, ' ', REPEAT('x', a)), IF(b = 0, '', n))";
    BF_TEXT* t = Calculated(new BF_TEXT("t"), method);
    BF_TEXT* w = Calculated(new BF_TEXT("w"), method);
    OpenTable();
    t->SetFlags(kFieldIndexed, false);
    w->SetFlags(kFieldIndexed | kFieldByWords, false);
    struct RowValues {
        int32_t a, b;
        std::string s;
    };
    std::map<uint32_t, RowValues> rows;
    // The text of a row; nullopt for NULL.
    auto textOf = [](const RowValues& v) -> std::optional<std::string> {
        if (v.b > 0) return v.s + " " + std::string(size_t(v.a), 'x');
        if (v.b == 0) return std::string();
        return std::nullopt;
    };
    const char* names[] = {"abc", "abd", "ab", "zz top", "abc"};
    const int32_t as[] = {0, 1, 3, 300};
    const int32_t bs[] = {-1, 0, 1, 2, 5};
    std::mt19937 random(113);
    auto pick = [&] { return RowValues{as[random() % 4], bs[random() % 5], names[random() % 5]}; };
    auto put = [&](const RowValues& v) {
        a->SetValue(v.a);
        b->SetValue(v.b);
        s->AssignText(v.s.c_str());
        n->SetBlank();
    };
    auto records = [&](const std::function<bool(const std::optional<std::string>&)>& test) {
        std::vector<uint32_t> out;
        for (const auto& [r, v] : rows)
            if (test(textOf(v))) out.push_back(r);
        return out;
    };
    auto hasWord = [](const std::string& text, const std::string& word) {
        std::istringstream in(text);
        for (std::string each; in >> each;)
            if (each == word) return true;
        return false;
    };
    auto expect = [&] {
        using Text = std::optional<std::string>;
        EXPECT_EQ(Members(t->FindValue("abc x")),
                  records([](const Text& x) { return x && *x == "abc x"; }));
        EXPECT_EQ(Members(t->FindValue("")),
                  records([](const Text& x) { return x && x->empty(); }));
        EXPECT_EQ(Members(t->FindNulls()), records([](const Text& x) { return !x; }));
        EXPECT_EQ(Members(t->FindRange("ab", true, "ab", false)),
                  records([](const Text& x) { return x && x->rfind("ab", 0) == 0; }));
        EXPECT_EQ(Members(static_cast<KRN_BitSet*>(t->FindRegEx("^ab. x+$", true))),
                  records([](const Text& x) {
                      return x && std::regex_search(*x, std::regex("^ab. x+$"));
                  }));
        for (const char* word : {"zz", "abc", "xxx"}) {
            SCOPED_TRACE(word);
            EXPECT_EQ(Members(w->FindValue(word)),
                      records([&](const Text& x) { return x && hasWord(*x, word); }));
        }
        EXPECT_EQ(KeyCountOf(t), mTable->GetLiveCount());
        EXPECT_EQ(KeyCountOf(w), mTable->GetLiveCount());
    };
    for (int i = 0; i < 60; ++i) {
        const RowValues v = pick();
        put(v);
        rows[mTable->AddRecord(true)] = v;
    }
    expect();
    for (int i = 0; i < 80; ++i) {
        auto it = rows.begin();
        std::advance(it, random() % rows.size());
        ASSERT_TRUE(mTable->GoToRecord(it->first));
        if (i % 5 == 4) {
            ASSERT_TRUE(mTable->DeleteRecord(false));
            rows.erase(it);
            continue;
        }
        RowValues v = it->second;
        // One field the method reads changes at a time, or none.
        switch (i % 4) {
            case 0:
                v.a = as[random() % 4];
                break;
            case 1:
                v.b = bs[random() % 5];
                break;
            case 2:
                v.s = names[random() % 5];
                break;
            default:
                break;
        }
        put(v);
        // The unsaved edit is what the text shows.
        EXPECT_EQ(Text(t), textOf(v).value_or("<null>"));
        ASSERT_TRUE(mTable->UpdateRecord(true));
        it->second = v;
    }
    expect();
    // Built again from the records, the indexes answer the same.
    t->DropIndex(true);
    w->DropIndex(true);
    expect();
}

}  // namespace
