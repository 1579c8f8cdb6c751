// DIAGNOSE through ZKT_DataBase::SqlExecute: the report file's bytes in the
// database, table and field forms, for a sound database and for one whose
// field file lost its last value; where the file goes; what is refused
// before the file is touched.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "api/ZKT_BaseObject.h"
#include "api/ZKT_Field.h"
#include "fields/KRN_BaseField.h"
#include "kernel/KRN_EmbededFile.h"
#include "kernel/KRN_Encryption.h"
#include "kernel/KRN_StructureStore.h"
#include "platform/PLT_File.h"
#include "tables/F_ObjectPTR.h"
#include "tables/RDL_DataBase.h"
#include "tests/api/SqlApiFixture.h"

namespace {

using datafile_test::ReadDisk;

const std::string kRule(72, '*');

std::string TableFrame(const char* name) {
    return kRule + "\n* BaseObject: \"" + name + "\"\n" + kRule + "\n";
}

std::string SoundField(const char* name, const char* type) {
    return std::string("-----> Field: \"") + name + "\" of type " + type + "\nAll right.\n\n";
}

// The sound sections of shop's table T and its fields, in field order (the
// record identifier is no stored field: it has no section).
std::string SoundFields() {
    return SoundField("a", "Long") + SoundField("b", "String");
}

// The sections of the two tables the engine keeps for itself, which lead
// the database form.
std::string SystemSections() {
    return TableFrame("sysItemDescription") + "All right.\n\n" + SoundField("Kind", "Long") +
           SoundField("ParentPtr", "ObjectPtr") + SoundField("ColumnName", "VarChar") +
           SoundField("ColumnType", "Byte") + "\n\n" + TableFrame("sysItem") + "All right.\n\n" +
           SoundField("ItemDescrPtr", "ObjectPtr") + SoundField("Value", "VarChar") +
           SoundField("TextValue", "Text") + SoundField("ParentPtr", "ObjectPtr") + "\n\n";
}

// b's section once its file lost its last value (3 records, 2 values).
std::string DamagedB() {
    return "-----> Field: \"b\" of type String\nProblems found!\n\n"
           "(!) Table has 3 physical records but field has 2\n\n\n";
}

class SqlDiagnoseTest : public api_test::SqlDataBaseTest {
protected:
    void SetUp() override {
        SqlDataBaseTest::SetUp();
        Exec("CREATE TABLE T (a Long INDEXED, b String(10))");
        Exec("INSERT INTO T VALUES (1, 'one')");
        Exec("INSERT INTO T VALUES (2, 'two')");
        Exec("INSERT INTO T VALUES (3, 'three')");
        mDb->Flush();
    }
    // b's field file loses its last value, as an interrupted write leaves
    // it.
    void DamageB() {
        KRN_BaseField* b = mDb->BaseObjectByName("T")->FieldByName("b")->GetEngineField();
        KRN_EmbededFile* data = b->GetDescriptor()->mDataFile;
        data->Open();
        data->SetLength(data->GetLength() - 11);
        data->Close();
    }
};

// The table and field forms of a sound and of a damaged table, byte for
// byte: the verdict's header, then exactly the sections.
TEST_F(SqlDiagnoseTest, TableAndFieldReportsHoldTheHeaderAndTheSections) {
    struct Case {
        const char* statement;
        bool damaged;
        std::string expected;
    };
    const Case cases[] = {
        {"DIAGNOSE TABLE T", false,
         "All right!\n\n" + TableFrame("T") + "All right.\n\n" + SoundFields() + "\n\n"},
        {"DIAGNOSE FIELD T.b", false, "All right!\n\n" + SoundField("b", "String")},
        // Names in any case; words after the name are not read.
        {"diagnose field t.B and more", false, "All right!\n\n" + SoundField("b", "String")},
        {"DIAGNOSE TABLE T", true,
         "Problems found!\n\n" + TableFrame("T") + "Problems found.\n\n" + SoundField("a", "Long") +
             DamagedB() + "\n\n"},
        {"DIAGNOSE FIELD T.b", true, "Problems found!\n\n" + DamagedB()},
        {"DIAGNOSE FIELD T.a", true, "All right!\n\n" + SoundField("a", "Long")},
    };
    bool damaged = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statement);
        if (c.damaged && !damaged) {
            DamageB();
            damaged = true;
        }
        int32_t count = 7;
        mDb->SqlExecute(c.statement, &count, nullptr);
        EXPECT_EQ(count, 7);  // no count for DIAGNOSE
        EXPECT_EQ(Report(), c.expected);
    }
}

// The database form, byte for byte: the engine's own tables, then T, each
// framed, under one verdict; a damaged field turns both verdicts.
TEST_F(SqlDiagnoseTest, DatabaseReportFramesEveryTable) {
    Exec("DIAGNOSE DATABASE");
    EXPECT_EQ(Report(), "All right!\n\n" + SystemSections() + TableFrame("T") + "All right.\n\n" +
                            SoundFields() + "\n\n");
    DamageB();
    Exec("DIAGNOSE DATABASE trailing words");
    EXPECT_EQ(Report(), "Problems found!\n\n" + SystemSections() + TableFrame("T") +
                            "Problems found.\n\n" + SoundField("a", "Long") + DamagedB() + "\n\n");
}

// What lies under every table comes first, in a block of its own before
// the first table's frame: here a pointer whose stored target names no
// table (it loads with no target).
TEST_F(SqlDiagnoseTest, DatabaseFindingsPrecedeTheTables) {
    Exec("CREATE TABLE O (p ObjectPtr(T))");
    auto* pointer =
        dynamic_cast<F_ObjectPTR*>(mDb->BaseObjectByName("O")->FieldByName("p")->GetEngineField());
    ASSERT_NE(pointer, nullptr);
    KRN_StructureStore* store = mDb->GetEngineDataBase()->GetStructureStore();
    store->SetIntValue(pointer->GetItem(), kPropLinkTarget, 999);
    store->Flush();
    mDb->Close();
    mDb->Open(mDescription.c_str(), KRN_SmartPtr<KRN_EncryptionKey>());
    Exec("DIAGNOSE DATABASE");
    EXPECT_EQ(Report(),
              "Problems found!\n\nStructure: problems found.\n"
              "Field \"O.p\" points at table 999, which is no table; loaded with no target.\n\n" +
                  SystemSections() + TableFrame("T") + "All right.\n\n" + SoundFields() + "\n\n" +
                  TableFrame("O") + "All right.\n\n" + SoundField("p", "ObjectPtr") + "\n\n");
}

// Refused statements raise before any check and leave the last report.
TEST_F(SqlDiagnoseTest, RefusedStatementsLeaveTheReportAlone) {
    Exec("DIAGNOSE FIELD T.a");
    const std::string before = Report();
    struct Case {
        const char* statement;
        int32_t code;
    };
    const Case cases[] = {
        {"DIAGNOSE", 604},
        {"DIAGNOSE INDEX T", 604},
        {"DIAGNOSE TABLE", 602},
        {"DIAGNOSE TABLE Nothing", 602},
        {"DIAGNOSE FIELD Nothing.a", 602},
        {"DIAGNOSE FIELD T a", 626},
        {"DIAGNOSE FIELD T. a", 603},
        {"DIAGNOSE FIELD T.", 603},
        {"DIAGNOSE FIELD T.nothing", 603},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statement);
        EXPECT_EQ(CodeOf(c.statement), c.code);
        EXPECT_EQ(Report(), before);
    }
}

// A second DIAGNOSE replaces the first report whole, also a longer one.
TEST_F(SqlDiagnoseTest, EachRunReplacesTheReport) {
    Exec("DIAGNOSE TABLE T");
    Exec("DIAGNOSE FIELD T.a");
    EXPECT_EQ(Report(), "All right!\n\n" + SoundField("a", "Long"));
}

// A folder holding a description file of name under mDir, its whole path
// exactly length bytes long (components the system allows).
std::filesystem::path DeepPath(const std::filesystem::path& top, size_t length,
                               const std::string& name) {
    std::filesystem::path folder = top;
    while (folder.string().size() + 1 + name.size() + 201 < length) folder /= std::string(200, 'd');
    const size_t rest = length - folder.string().size() - 2 - name.size();
    if (rest > 0) folder /= std::string(rest, 'e');
    std::filesystem::create_directories(folder);
    return folder / name;
}

// regression: report_path_over_the_system_limit_is_refused. The path was
// built in a buffer of 1024 bytes; now a longer one works, and one over the
// system's limit is refused with the system's code (206) after the checks,
// without a file.
TEST_F(SqlDiagnoseTest, TheReportPathMayBeLongButNotOverTheSystemsLimit) {
    const std::filesystem::path beyond1024 = DeepPath(mDir, 1100, "deep.zds");
    ASSERT_EQ(beyond1024.string().size(), 1100u);
    ZKT_DataBase* deep = MakeDataBase(beyond1024.string());
    Exec(deep, "CREATE TABLE U (x Long)");
    Exec(deep, "DIAGNOSE TABLE U");
    const std::vector<uint8_t> bytes =
        ReadDisk((beyond1024.parent_path() / api_test::kReportName).string());
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()).rfind("All right!\n\n", 0), 0u);

    // The description file fits the limit, "Diagnose report.txt" in its
    // place does not.
    const size_t limit = PLT_PathLimit();
    const std::filesystem::path nearLimit = DeepPath(mDir / "n", limit - 4, "x.zds");
    ZKT_DataBase* longest = MakeDataBase(nearLimit.string());
    Exec(longest, "CREATE TABLE U (x Long)");
    EXPECT_EQ(datafile_test::CodeOf([&] { Exec(longest, "DIAGNOSE TABLE U"); }), 206);
    std::error_code tooLong;
    EXPECT_FALSE(std::filesystem::exists(nearLimit.parent_path() / api_test::kReportName, tooLong));
}

// DIAGNOSE on a database that is not open has no report folder.
TEST_F(SqlDiagnoseTest, AClosedDatabaseIsRefused) {
    mDb->Close();
    EXPECT_EQ(CodeOf("DIAGNOSE DATABASE"), 327);
    EXPECT_EQ(CodeOf("DIAGNOSE TABLE T"), 327);
    EXPECT_FALSE(std::filesystem::exists(Path(api_test::kReportName)));
}

}  // namespace
