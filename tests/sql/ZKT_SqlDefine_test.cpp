// CREATE, ALTER and DROP TABLE checked through the public objects they
// make: types, lengths, languages, flags, targets and deletion controls of
// the columns; and the statement faults a script cannot reach (a closed
// database).
#include "api/ZKT_SqlDefine.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "api/ZKT_BLOBFields.h"
#include "api/ZKT_BaseObject.h"
#include "api/ZKT_DataBase.h"
#include "api/ZKT_Field.h"
#include "api/ZKT_ObjectPtr.h"
#include "api/ZKT_StringFields.h"
#include "kernel/KRN_Encryption.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_Language.h"
#include "tests/api/ApiEngine.h"

namespace {

using api_test::CodeOf;

// Fixture whose tests each start with a fresh database named db. Run passes null for both the
// count and the parameters, so a statement's failure shows only as an exception; tests that expect
// one wrap Run in CodeOf, which gives 0 when nothing was raised.
class SqlDefine : public api_test::ApiEngineTest {
protected:
    void SetUp() override {
        ApiEngineTest::SetUp();
        mDb = CreateDataBase("db");
    }
    void Run(const char* sql) { mDb->SqlExecute(sql, nullptr, nullptr); }
    // Looks the table up anew on each call. A missing table is recorded as a failure but does not
    // stop the test, and null comes back for a missing table or column alike, so check the result
    // before using it.
    ZKT_Field* Column(const char* table, const char* name) {
        ZKT_BaseObject* t = mDb->BaseObjectByName(table);
        EXPECT_NE(t, nullptr) << table;
        return t ? t->FieldByName(name) : nullptr;
    }

    ZKT_DataBase* mDb = nullptr;  // listed: ZKT_ShutDown deletes it
};

TEST_F(SqlDefine, ColumnsGetTheirTypesParametersAndFlags) {
    Run("CREATE TABLE t (a String(40, English) NOT NULL INDEXED, b VarChar(100, xyz),"
        " c Long UNIQUE, d Text(1024) COMPRESSED, e Double NULL WORDS,"
        " m Long METHOD(c * (c + 1)))");
    struct Case {
        const char* name;
        KRN_FieldType type;
        KRN_FieldFlags set;
        KRN_FieldFlags clear;
    };
    // Column b says neither NULL nor NOT NULL and is expected to be nullable, which pins the
    // default. A zero in the last place means that no flag is checked for absence.
    const Case cases[] = {
        {"a", kFieldTypeString, kFieldIndexed, kFieldNullable},
        {"b", kFieldTypeVarChar, kFieldNullable, kFieldIndexed},
        {"c", kFieldTypeLong, kFieldUnique | kFieldNullable, 0},
        {"d", kFieldTypeText, kFieldCompressed, 0},
        {"e", kFieldTypeDouble, kFieldNullable | kFieldByWords, 0},
        {"m", kFieldTypeLong, kFieldMethod, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZKT_Field* f = Column("t", c.name);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->GetType(), c.type);
        EXPECT_TRUE(f->TestFlag(c.set));
        if (c.clear != 0) {
            EXPECT_FALSE(f->TestFlag(c.clear));
        }
    }
    auto* a = dynamic_cast<ZKT_String*>(Column("t", "a"));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->GetMaxLength(), 40);
    EXPECT_EQ(a->GetLanguage(), KRN_GetLanguage("English"));
    // A VarChar column is expected to be a ZKT_String as well, so the same cast serves a and b.
    auto* b = dynamic_cast<ZKT_String*>(Column("t", "b"));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->GetMaxLength(), 100);
    EXPECT_EQ(b->GetLanguage(), KRN_GetLanguage("xyz"));  // the default language
    auto* d = dynamic_cast<ZKT_BLOB*>(Column("t", "d"));
    ASSERT_NE(d, nullptr);
    // For a Text column the number in parentheses is the segment size, not a maximum length as it
    // is for String.
    EXPECT_EQ(d->GetSegmentSize(), 1024u);
    // The outer parentheses of METHOD(...) are dropped and the inner pair stays, so the end of the
    // text has to be found by matching nested parentheses, not at the first closing one.
    EXPECT_STREQ(Column("t", "m")->GetMethodText(), "c * (c + 1)");
}

TEST_F(SqlDefine, PointersGetTheirTargetAndDeletionControl) {
    // The target must exist before the table that points to it: a reference to an unknown table is
    // an error.
    Run("CREATE TABLE u (k Long)");
    Run("CREATE TABLE t (p ObjectPtr REFERENCES u ON DELETE CASCADE, q ObjectPtr(u),"
        " r ObjectPtr REFERENCES u ON DELETE RESTRICT)");
    ZKT_BaseObject* u = mDb->BaseObjectByName("u");
    struct PointerCase {
        const char* name;
        uint8_t control;
    };
    // q names its target in parentheses and gives no ON DELETE rule, so it shows the default, set
    // null.
    for (const PointerCase& c :
         {PointerCase{"p", kZKT_OnDeleteCascade}, PointerCase{"q", kZKT_OnDeleteSetNull},
          PointerCase{"r", kZKT_OnDeleteRestrict}}) {
        SCOPED_TRACE(c.name);
        auto* p = dynamic_cast<ZKT_ObjectPtr*>(Column("t", c.name));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->GetTarget(), u);
        EXPECT_EQ(p->GetDeletionControl(), c.control);
    }
}

TEST_F(SqlDefine, StructureSurvivesReopen) {
    Run("CREATE TABLE t (a String(12), b Long INDEXED)");
    Run("ALTER TABLE t ADD c Double");
    Run("ALTER TABLE t DROP a");
    Run("CREATE TABLE gone (x Long)");
    Run("DROP TABLE gone");
    // The name is copied before Close because the new object below needs it to open the same
    // files.
    const std::string path = mDb->GetName();
    mDb->Close();
    // A new object has to read the structure from the files, so nothing kept in memory by the old
    // one can make the checks pass.
    mDb = new ZKT_DataBase;
    mDb->Open(path.c_str(), KRN_SmartPtr<KRN_EncryptionKey>());
    ZKT_BaseObject* t = mDb->BaseObjectByName("t");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->FieldByName("a"), nullptr);
    ASSERT_NE(t->FieldByName("b"), nullptr);
    // b followed the dropped column a, and must keep its own flag after the removal and the
    // reopen.
    EXPECT_TRUE(t->FieldByName("b")->TestFlag(kFieldIndexed));
    EXPECT_NE(t->FieldByName("c"), nullptr);
    EXPECT_EQ(mDb->BaseObjectByName("gone"), nullptr);
}

// A fault found while the column list is read makes nothing.
TEST_F(SqlDefine, FaultInTheListLeavesNoTable) {
    // The count is compared as well as the name, which also catches a table left behind under some
    // other name.
    const uint32_t before = mDb->GetBaseObjects().GetCount();
    // In order: an unknown type, a stray word after a complete list, a length out of range and an
    // unknown target. The second shows that the table may be made only once the whole statement
    // has been read.
    for (const char* sql :
         {"CREATE TABLE v (a Long, b Longer)", "CREATE TABLE v (a Long) x",
          "CREATE TABLE v (a String(99999))", "CREATE TABLE v (p ObjectPtr REFERENCES nosuch)"}) {
        SCOPED_TRACE(sql);
        EXPECT_NE(CodeOf([&] { Run(sql); }), 0);
        EXPECT_EQ(mDb->BaseObjectByName("v"), nullptr);
        EXPECT_EQ(mDb->GetBaseObjects().GetCount(), before);
    }
}

// Statements on a database that is not open raised nothing and did
// nothing.
TEST_F(SqlDefine, ClosedDatabaseRaises327) {
    mDb->Close();
    // Even text that is no statement gives the closed-database code, so that check must come
    // before the statement is understood.
    for (const char* sql : {"CREATE TABLE t (a Long)", "DROP TABLE t", "ALTER TABLE t ADD a Long",
                            "INSERT INTO t (a) VALUES (1)", "DELETE FROM t", "nonsense"}) {
        SCOPED_TRACE(sql);
        EXPECT_EQ(CodeOf([&] { Run(sql); }), kErrDatabaseIsNotOpened);
    }
    // With only blanks and a semicolon there is nothing to run, and so no error even while closed.
    EXPECT_EQ(CodeOf([&] { Run("  ;  "); }), 0);
}

TEST(SqlDefineParse, TypeNamesAreWholeAndCaseBlind) {
    struct Case {
        const char* name;
        KRN_FieldType type;
    };
    // The expected types are written as numbers, so renumbering the enumeration fails here. 0
    // means no such type: Lon and Longer guard against matching a prefix.
    const Case cases[] = {
        {"Boolean", 2},   {"byte", 3},    {"SHORT", 4},      {"UShort", 5},       {"Medium", 22},
        {"UMedium", 23},  {"long", 6},    {"ULong", 7},      {"LLong", 27},       {"ULLong", 28},
        {"Float", 8},     {"Double", 9},  {"ObjectPtr", 15}, {"Date", 12},        {"Time", 13},
        {"DateTime", 14}, {"String", 10}, {"VarChar", 26},   {"FixedBinary", 24}, {"VarBinary", 25},
        {"blob", 21},     {"Text", 17},   {"Picture", 19},   {"Longer", 0},       {"Lon", 0},
        {"", 0},          {"ID", 0},      {"Sound", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ZKT_FieldTypeByName(c.name), c.type);
    }
}

TEST(SqlDefineParse, DefinitionStopsAtTheFirstWordThatIsNoAttribute) {
    const char* text = "a Long NULL UNIQUE METHOD(b * (c + 1)) NOT NULL rest";
    // The parser takes this pointer by reference and moves it to the first text it did not use,
    // blanks skipped.
    const char* p = text;
    std::unique_ptr<ZKT_FieldInfo> info = ZKT_ParseFieldDefinition(p);
    EXPECT_STREQ(p, "rest");
    EXPECT_STREQ(info->mName.CStr(), "a");
    EXPECT_EQ(info->mType, kFieldTypeLong);
    EXPECT_TRUE(info->mUnique);
    // NULL comes first and NOT NULL last in the text, so the later word wins.
    EXPECT_FALSE(info->mNullable);
    EXPECT_TRUE(info->mHasMethod);
    EXPECT_STREQ(info->mMethodText.CStr(), "b * (c + 1)");

    const char* q = "p ObjectPtr REFERENCES [my t] ON UPDATE x";
    info = ZKT_ParseFieldDefinition(q);
    EXPECT_STREQ(q, "UPDATE x");  // ON is taken, the next word is left
    // The brackets allow a blank in the name and are not kept. Parsing only records the target's
    // name; no database is needed to find it.
    EXPECT_STREQ(info->mParameter.CStr(), "my t");
    EXPECT_EQ(info->mDeletionControl, kZKT_OnDeleteSetNull);
}

}  // namespace
