// CONVERT, REINDEX, COMPACT and DEFRAGMENT through ZKT_DataBase::SqlExecute:
// what the SQL scripts cannot see (file sizes, field flags, a closed
// database). Their statement forms and results are in tests/sql/.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "api/ZKT_BaseObject.h"
#include "api/ZKT_Field.h"
#include "fields/KRN_FieldType.h"
#include "tests/api/SqlApiFixture.h"

namespace {

class SqlMaintainTest : public api_test::SqlDataBaseTest {
protected:
    uint64_t FileSize() const { return std::filesystem::file_size(mDescription); }
    void Fill(const char* table, int rows) {
        const std::string text(300, 'x');
        for (int i = 0; i < rows; ++i) {
            const std::string insert = std::string("INSERT INTO ") + table + " VALUES (" +
                                       std::to_string(i) + ", '" + text + "')";
            Exec(insert.c_str());
        }
    }
};

// A table dropped in the middle of the file leaves free segments that the
// file's end moves into: the file shrinks and the table after it reads as
// before.
TEST_F(SqlMaintainTest, CompactAndDefragmentShortenTheFile) {
    for (const char* statement : {"COMPACT", "DEFRAGMENT"}) {
        SCOPED_TRACE(statement);
        Exec("CREATE TABLE Big (n Long INDEXED, t VarChar(400))");
        Fill("Big", 300);
        Exec("CREATE TABLE Keep (n Long INDEXED, t VarChar(400))");
        Fill("Keep", 100);
        Exec("DROP TABLE Big");
        mDb->Flush();
        const uint64_t before = FileSize();
        Exec(statement);
        mDb->Flush();
        EXPECT_LT(FileSize(), before);
        EXPECT_EQ(mDb->BaseObjectByName("Keep")->GetRecordCount(), 100u);
        Exec("DIAGNOSE DATABASE");
        EXPECT_EQ(ReportHeader(), "All right!");
        Exec("DROP TABLE Keep");
    }
}

// The foreign key is searched through its index: one without gets the
// Indexed flag and keeps it.
TEST_F(SqlMaintainTest, ConvertLeavesTheForeignKeyIndexed) {
    Exec("CREATE TABLE C (No Long)");
    Exec("CREATE TABLE O (CustNo Long, Customer ObjectPtr(C))");
    Exec("INSERT INTO C VALUES (5)");
    Exec("INSERT INTO O VALUES (5, 0)");
    ZKT_Field* key = mDb->BaseObjectByName("O")->FieldByName("CustNo");
    ASSERT_FALSE(key->TestFlag(kFieldIndexed));
    Exec("CONVERT RDBLINK O.CustNo = C.No INTO Customer");
    EXPECT_TRUE(key->TestFlag(kFieldIndexed));
}

// A closed database has no engine tables or files to work on: every form
// is refused before it reaches one.
TEST_F(SqlMaintainTest, AClosedDatabaseIsRefused) {
    Exec("CREATE TABLE C (No Long)");
    Exec("CREATE TABLE O (CustNo Long, Customer ObjectPtr(C))");
    mDb->Close();
    for (const char* statement :
         {"CONVERT RDBLINK O.CustNo = C.No INTO Customer", "REINDEX DATABASE", "REINDEX TABLE O",
          "REINDEX FIELD O.CustNo", "COMPACT", "DEFRAGMENT"}) {
        SCOPED_TRACE(statement);
        EXPECT_EQ(CodeOf(statement), 327);
    }
}

}  // namespace
