// INSERT, DELETE and UPDATE through SqlExecute, each result read back
// through the public objects and, where SQLite has the statement, checked
// against SQLite running the same work on the same rows.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/ZKT_BaseObject.h"
#include "api/ZKT_Cursor.h"
#include "api/ZKT_DataBase.h"
#include "api/ZKT_Field.h"
#include "api/ZKT_Globals.h"
#include "api/ZKT_SqlValue.h"
#include "kernel/KRN_Cache.h"
#include "kernel/KRN_Encryption.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "tests/api/SqlParams.h"
#include "tests/kernel/KRN_DataFileTestSupport.h"
#include "tests/support/ScratchDir.h"

namespace {

constexpr uint32_t kSegmentSize = 4096;
constexpr uint8_t kStorageMode = 4;  // a file of its own for each part
constexpr uint8_t kLittleEndian = 0;

using datafile_test::CodeOf;

using api_test::Params;

using Rows = std::vector<std::string>;

// Keeps two engines side by side: the database under test in a scratch directory and an SQLite
// database in memory. Statements that both read alike go through Both, which compares the counts,
// and SameRows then compares the contents; where the dialects differ, a test calls Exec and Peer
// separately or states the expected rows itself. The two stay comparable only while each change is
// made on both sides.
class SqlData : public ::testing::Test {
protected:
    void SetUp() override {
        // Caches left from earlier work in the process are dropped before new ones are made, so
        // each test starts from the minimum size. They have to exist before the database is
        // created.
        KRN_FreeCaches();
        KRN_InitCaches(kMinMainCacheSize);
        ZKT_Init();
        mScratch.emplace("zendora-sqldata");
        mDb = new ZKT_DataBase();  // owned by ZKT_OpenDataBases
        mDb->Create((mScratch->Path() / "db").string().c_str(), kSegmentSize, kStorageMode,
                    kLittleEndian);
        // An in-memory database belongs to its connection, so every test gets an empty one and
        // closing it leaves nothing behind.
        ASSERT_EQ(sqlite3_open(":memory:", &mPeer), SQLITE_OK);
    }
    // Undoes SetUp from the top down: the database goes while the library and the caches still
    // exist, and the directory goes last, once the files in it are closed.
    void TearDown() override {
        sqlite3_close(mPeer);
        delete mDb;
        ZKT_ShutDown();
        KRN_FreeCaches();
        mScratch.reset();
    }

    // Runs text on ours; the affected-record count (-1 untouched).
    int32_t Exec(const std::string& text, ZKT_ParameterArray* params = nullptr) {
        int32_t count = -1;
        mDb->SqlExecute(text.c_str(), &count, params);
        return count;
    }
    // For statements that must fail: the error comes back as its code, and the count is dropped. A
    // test that needs the count after a failure calls SqlExecute itself.
    int32_t CodeOfExec(const std::string& text, ZKT_ParameterArray* params = nullptr) {
        return CodeOf([&] { Exec(text, params); });
    }
    // Runs text on SQLite; the number of rows it changed.
    int32_t Peer(const std::string& text) {
        // SQLite allocates the message when a statement fails, and sqlite3_free must release it;
        // on success the pointer stays null, which sqlite3_free accepts.
        char* error = nullptr;
        const int rc = sqlite3_exec(mPeer, text.c_str(), nullptr, nullptr, &error);
        EXPECT_EQ(rc, SQLITE_OK) << text << ": " << (error ? error : "");
        sqlite3_free(error);
        // SQLite counts INSERT, UPDATE and DELETE only. After CREATE TABLE this would be the
        // number from an earlier statement, so table creation does not go through Both.
        return sqlite3_changes(mPeer);
    }
    // The same statement on both (texts that both read alike); the counts
    // must agree.
    void Both(const std::string& text) {
        SCOPED_TRACE(text);
        const int32_t ours = Exec(text);
        EXPECT_EQ(ours, Peer(text));
    }

    // The rows of a SELECT on ours, each as its columns joined by '|'
    // (NULL as "NULL"), sorted.
    Rows Select(const std::string& text) {
        std::unique_ptr<ZKT_Cursor> cursor(mDb->SqlSelect(text.c_str()));
        Rows rows;
        KRN_Array<ZKT_Field*>& columns = cursor->GetColumns();
        // A result without rows fails here and gives an empty list; the loop tests at its end
        // because the first record is already loaded.
        if (cursor->FirstRecord()) {
            do {
                std::string row;
                // Columns are numbered from 1 here, while SQLite numbers its own from 0 in
                // PeerSelect.
                for (uint32_t i = 1; i <= columns.GetCount(); ++i) {
                    ZKT_Field* f = columns.Get(i);
                    std::unique_ptr<KRN_String> v(f->GetValueAsString(1000));
                    // A NULL and the text 'NULL' come out the same in this form, so tests that
                    // must tell them apart also select with IS NULL.
                    row += (i > 1 ? "|" : "") + std::string(f->IsNull() ? "NULL" : v->CStr());
                }
                rows.push_back(row);
            } while (cursor->NextRecord());
        }
        // The SELECTs name no order, so both sides are sorted before comparing. The sort is by
        // text: "10" comes before "2".
        std::sort(rows.begin(), rows.end());
        return rows;
    }
    Rows PeerSelect(const std::string& text) {
        Rows rows;
        sqlite3_stmt* stmt = nullptr;
        // Length -1 reads up to the terminating zero. If the text does not compile, stmt stays
        // null: the failure is recorded, the loop ends at once and finalizing null does nothing,
        // so the result is empty.
        EXPECT_EQ(sqlite3_prepare_v2(mPeer, text.c_str(), -1, &stmt, nullptr), SQLITE_OK) << text;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            std::string row;
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                // SQLite returns null for a NULL column, and the text it does return lives only
                // until the next step, so it is copied into the row at once.
                const unsigned char* v = sqlite3_column_text(stmt, i);
                row += (i > 0 ? "|" : "") + std::string(v ? reinterpret_cast<const char*>(v) : "NULL");
            }
            rows.push_back(row);
        }
        sqlite3_finalize(stmt);
        std::sort(rows.begin(), rows.end());
        return rows;
    }
    // The same SELECT on both gives the same rows.
    void SameRows(const std::string& text) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Select(text), PeerSelect(text));
    }
    // Asks the table itself and not a SELECT, which gives a second view of the result. The name
    // must be that of an existing table, since the answer is used unchecked.
    uint32_t RecordCount(const char* table) {
        return mDb->BaseObjectByName(table)->GetRecordCount();
    }

    // t(a Long, b VarChar, c Long) with rows (i, "v<i>", i % 3), i = 1..n,
    // on both engines.
    void MakeNumbers(uint32_t n) {
        // The type names differ between the engines, so the table is created with two texts; the
        // rows below can share one.
        Exec("CREATE TABLE t (a Long, b VarChar(40), c Long)");
        Peer("CREATE TABLE t (a INTEGER, b TEXT, c INTEGER)");
        // The third column runs 1, 2, 0 and repeats. With n = 9, c = 1 holds for a = 1, 4 and 7,
        // so a condition on c picks rows that are spread out.
        for (uint32_t i = 1; i <= n; ++i)
            Both("INSERT INTO t (a, b, c) VALUES (" + std::to_string(i) + ", 'v" +
                 std::to_string(i) + "', " + std::to_string(i % 3) + ")");
    }

    std::optional<ztest::ScratchDir> mScratch;
    ZKT_DataBase* mDb = nullptr;
    sqlite3* mPeer = nullptr;
};

}  // namespace

// --- INSERT ------------------------------------------------------------------------

TEST_F(SqlData, InsertValuesMatchesSqlite) {
    Exec("CREATE TABLE t (a Long, b VarChar(40), d Double)");
    Peer("CREATE TABLE t (a INTEGER, b TEXT, d REAL)");
    Both("INSERT INTO t (a, b, d) VALUES (1, 'x', 2.5)");
    // The values follow the column list and not the table: 'two' goes to b and 2 to a.
    Both("INSERT INTO t (b, a) VALUES ('two', 2)");
    // Keywords and names match in either case, a closing semicolon is taken, and the columns left
    // out need no value.
    Both("insert into T (A) values (3);");
    Both("INSERT INTO t VALUES (4, 'four', 0.25)");
    // Brackets enclose names, while double quotes enclose text; SQLite also reads a double-quoted
    // word as text when it names no column.
    Both("INSERT INTO [t] (a, [b]) VALUES (5, \"quoted\")");
    SameRows("SELECT a, b FROM t");
    EXPECT_EQ(RecordCount("t"), 5u);
}

TEST_F(SqlData, InsertKeepsQuotesEscapesAndKeywordsAsText) {
    Exec("CREATE TABLE t (a Long, b VarChar(60))");
    // Ours escapes a quote with a backslash, SQLite doubles it.
    Exec("INSERT INTO t (a, b) VALUES (1, 'it\\'s')");
    // After C++ takes its own backslashes, the statement reads \" inside double quotes, and the
    // stored text has plain quotes.
    Exec("INSERT INTO t (a, b) VALUES (2, \"say \\\"hi\\\"\")");
    // Inside the quotes, brackets and a semicolon are ordinary characters: nothing ends the
    // statement early.
    Exec("INSERT INTO t (a, b) VALUES (3, 'a]b [c] ; DROP TABLE t')");
    // The statement holds two backslashes and both are stored, so a backslash does not escape
    // another one.
    Exec("INSERT INTO t (a, b) VALUES (4, 'back\\\\slash')");
    // Only the enclosing kind of quote can be escaped. Within double quotes, \' keeps its
    // backslash, unlike in row 1.
    Exec("INSERT INTO t (a, b) VALUES (5, \"it\\'s\")");
    EXPECT_EQ(Select("SELECT a, b FROM t"),
              (Rows{"1|it's", "2|say \"hi\"", "3|a]b [c] ; DROP TABLE t", "4|back\\\\slash",
                    "5|it\\'s"}));
}

// The NULL word is the whole value NULL, unquoted or bound; quoted, or as
// the start of a longer word, it is text (Nullmeyer is a name, not NULL).
TEST_F(SqlData, NullWordIsExactlyNullUnquotedOrBound) {
    Exec("CREATE TABLE t (a Long, b VarChar(40))");
    Params bound({"NULL", "Nullmeyer", "'NULL'"});
    Exec("INSERT INTO t (a, b) VALUES (1, NULL)");
    Exec("INSERT INTO t (a, b) VALUES (2, null)");
    Exec("INSERT INTO t (a, b) VALUES (3, 'NULL')");
    Exec("INSERT INTO t (a, b) VALUES (4, 'Nullmeyer')");
    Exec("INSERT INTO t (a, b) VALUES (5, nullify)");
    Exec("INSERT INTO t (a, b) VALUES (6, :1)", &bound.array);
    Exec("INSERT INTO t (a, b) VALUES (7, :2)", &bound.array);
    // Quotes in a bound value belong to the value: this is text of six characters, neither the
    // NULL word nor stripped of its quotes.
    Exec("INSERT INTO t (a, b) VALUES (8, :3)", &bound.array);
    EXPECT_EQ(Select("SELECT a, b FROM t"),
              (Rows{"1|NULL", "2|NULL", "3|NULL", "4|Nullmeyer", "5|nullify", "6|NULL",
                    "7|Nullmeyer", "8|'NULL'"}));
    // Only the unquoted and the bound word are NULL: 3 holds the text.
    EXPECT_EQ(Select("SELECT a FROM t WHERE b IS NULL"), (Rows{"1", "2", "6"}));
}

TEST_F(SqlData, BoundValuesGoInAsTheyStand) {
    Exec("CREATE TABLE t (a Long, b VarChar(60))");
    const std::vector<std::string> hostile = {"it's", "a\\'b", "[x]", "1); DELETE FROM t; --",
                                              "x' OR 'a' = 'a"};
    Params bound(hostile);
    // Parameters count from 1, so :1 is hostile[0]. The count of 1 shows that each value made one
    // row and that nothing within it ran as SQL.
    for (uint32_t i = 1; i <= hostile.size(); ++i)
        EXPECT_EQ(Exec("INSERT INTO t (a, b) VALUES (" + std::to_string(i) + ", :" +
                           std::to_string(i) + ")",
                       &bound.array),
                  1);
    Rows expected;
    // With fewer than ten rows the leading number keeps this list in the same order as the sorted
    // result.
    for (uint32_t i = 1; i <= hostile.size(); ++i)
        expected.push_back(std::to_string(i) + "|" + hostile[i - 1]);
    EXPECT_EQ(Select("SELECT a, b FROM t"), expected);
    // Five values are bound, so :6 is one past the end. Below, :1 without an array gives the same
    // code, and neither adds a row.
    EXPECT_EQ(CodeOfExec("INSERT INTO t (a, b) VALUES (9, :6)", &bound.array),
              kErrInvalidFieldValue);
    EXPECT_EQ(CodeOfExec("INSERT INTO t (a, b) VALUES (9, :1)"), kErrInvalidFieldValue);
    EXPECT_EQ(RecordCount("t"), hostile.size());
}

// Without a column list the values fill the stored, non-calculated fields
// in table order; RecID is never one of them.
TEST_F(SqlData, InsertWithoutColumnListFillsStoredFieldsInOrder) {
    Exec("CREATE TABLE t (a Long, b VarChar(20), c Long)");
    EXPECT_EQ(Exec("INSERT INTO t VALUES (1, 'one', 10)"), 1);
    // The first 1 is the RecID the table gave; the other three columns are the values in the order
    // they were written.
    EXPECT_EQ(Select("SELECT RecID, a, b, c FROM t"), (Rows{"1|1|one|10"}));
    // One value too few and one too many get the same code: without a column list the number must
    // match exactly.
    EXPECT_EQ(CodeOfExec("INSERT INTO t VALUES (1, 'one')"), kErrMissingFieldValues);
    EXPECT_EQ(CodeOfExec("INSERT INTO t VALUES (1, 'one', 10, 11)"), kErrMissingFieldValues);
    EXPECT_EQ(RecordCount("t"), 1u);
}

TEST_F(SqlData, InsertErrorsAddNothing) {
    Exec("CREATE TABLE t (a Long, b VarChar(20))");
    struct Case {
        const char* text;
        int32_t code;
    };
    // The code tells what was missing where reading stopped, which is not always the obvious
    // mistake: an unclosed value list reports a missing comma, and an empty place before a comma
    // counts as an unknown field.
    const Case cases[] = {
        {"INSERT t VALUES (1)", kErrExpectedOpenParen},
        {"INSERT INTO (a) VALUES (1)", kErrSqlTableNotFound},
        {"INSERT INTO u (a) VALUES (1)", kErrSqlTableNotFound},
        {"INSERT INTO t (a) 1", kErrExpectedValues},
        {"INSERT INTO t (a) VALUES 1", kErrExpectedOpenParen},
        {"INSERT INTO t (a b) VALUES (1)", kErrExpectedComma},
        {"INSERT INTO t (a) VALUES (1 2)", kErrExpectedComma},
        {"INSERT INTO t (a) VALUES (1", kErrExpectedComma},
        {"INSERT INTO t (, a) VALUES (1)", kErrSqlFieldNotFound},
        {"INSERT INTO t (x) VALUES (1)", kErrSqlFieldNotFound},
        {"INSERT INTO t (a, b) VALUES (1)", kErrMissingFieldValues},
        {"INSERT INTO t (a) VALUES (1, 2)", kErrMissingFieldValues},
        // A second row would be dropped unseen.
        {"INSERT INTO t (a) VALUES (1), (2)", kErrSyntax},
        {"INSERT INTO t (a) VALUES (1) garbage", kErrSyntax},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CodeOfExec(c.text), c.code);
    }
    // Checked once after all cases, so a row that any of them slipped in would show here.
    EXPECT_EQ(RecordCount("t"), 0u);
}

TEST_F(SqlData, InsertSelectMatchesSqlite) {
    MakeNumbers(6);
    Exec("CREATE TABLE u (x Long, y VarChar(40))");
    Peer("CREATE TABLE u (x INTEGER, y TEXT)");
    // Among 1 to 6, c = 1 holds for 1 and 4, so both engines must report two rows.
    Both("INSERT INTO u (x, y) SELECT a, b FROM t WHERE c = 1");
    // The SELECT's columns are matched by position to the list, so swapping both lists still puts
    // a into x.
    Both("INSERT INTO u (y, x) SELECT b, a FROM t WHERE a > 4");
    Both("INSERT INTO u SELECT a, b FROM t WHERE a = 2");
    // A SELECT that finds nothing is no error: the count is 0.
    Both("INSERT INTO u (x, y) SELECT a, b FROM t WHERE a > 100");
    SameRows("SELECT x, y FROM u");
    // Three columns for two fields, then one for the two fields of u. These run on ours only, and
    // since they must add nothing the two sides stay equal.
    EXPECT_EQ(CodeOfExec("INSERT INTO u (x, y) SELECT a, b, c FROM t"), kErrMissingFieldValues);
    EXPECT_EQ(CodeOfExec("INSERT INTO u SELECT a FROM t"), kErrMissingFieldValues);
    // A SELECT over the target sees only the rows that were there.
    Both("INSERT INTO u SELECT x, y FROM u");
    // The five rows gathered so far have become ten, each of them twice.
    SameRows("SELECT x, y FROM u");
}

TEST_F(SqlData, InsertSelectBindsParametersAsLiterals) {
    MakeNumbers(3);
    Exec("CREATE TABLE u (x Long, y VarChar(40))");
    Params bound({"v2", "x' OR 'a' = 'a"});
    EXPECT_EQ(Exec("INSERT INTO u SELECT a, b FROM t WHERE b = :1", &bound.array), 1);
    // Taken as text, the value equals no b. Had its quotes been read as SQL, 'a' = 'a' would have
    // been true for all three rows.
    EXPECT_EQ(Exec("INSERT INTO u SELECT a, b FROM t WHERE b = :2", &bound.array), 0);
    EXPECT_EQ(Select("SELECT x, y FROM u"), (Rows{"2|v2"}));
}

// --- DELETE ------------------------------------------------------------------------

TEST_F(SqlData, DeleteMatchesSqlite) {
    MakeNumbers(9);
    // Removes 1, 4 and 7 of the nine rows.
    Both("DELETE FROM t WHERE c = 1");
    SameRows("SELECT a, b, c FROM t");
    // No match gives the count 0 and not an error.
    Both("DELETE FROM t WHERE a > 100");
    // Leading blanks, a line break, a tab and a blank before the semicolon are all passed over;
    // this removes row 3.
    Both("  delete\n\tfrom t where a = 3 ;");
    SameRows("SELECT a, b, c FROM t");
    // Without WHERE the five rows left all go, and the count must still say five.
    Both("DELETE FROM t");
    EXPECT_EQ(RecordCount("t"), 0u);
}

// Anything after the table name but WHERE or the end is refused before a
// record goes: a misspelt WHERE must not widen the DELETE to every record.
TEST_F(SqlData, DeleteRefusesTextAfterTheTableName) {
    MakeNumbers(3);
    // A single closing semicolon is taken elsewhere in these tests; the second one here is already
    // text after the name.
    for (const char* text : {"DELETE FROM t WHER a = 1", "DELETE FROM t, u", "DELETE FROM t;;",
                             "DELETE FROM t x"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(CodeOfExec(text), kErrSyntax);
    }
    EXPECT_EQ(RecordCount("t"), 3u);
    EXPECT_EQ(CodeOfExec("DELETE t"), kErrExpectedFrom);
    EXPECT_EQ(CodeOfExec("DELETE FROM"), kErrSqlTableNotFound);
    EXPECT_EQ(CodeOfExec("DELETE FROM nowhere"), kErrSqlTableNotFound);
    // An unfinished condition has to fail. Read as no condition, it would empty the table.
    EXPECT_EQ(CodeOfExec("DELETE FROM t WHERE a ="), kErrWrongExpression);
    EXPECT_EQ(RecordCount("t"), 3u);
}

// A name with a blank stays one name: [Sales old] is not table Sales with
// the alias old.
TEST_F(SqlData, DeleteFromBracketedNameTouchesOnlyThatTable) {
    Exec("CREATE TABLE Sales (a Long)");
    Exec("CREATE TABLE [Sales old] (a Long)");
    for (int i = 1; i <= 3; ++i) {
        Exec("INSERT INTO Sales (a) VALUES (" + std::to_string(i) + ")");
        Exec("INSERT INTO [Sales old] (a) VALUES (" + std::to_string(i) + ")");
    }
    // Both tables hold the same values, so the count alone would be 1 for the wrong table too; the
    // record counts at the end decide.
    EXPECT_EQ(Exec("DELETE FROM [Sales old] WHERE a = 2"), 1);
    // Single quotes also enclose a table name. Of three rows, a = 2 is already gone, which leaves
    // two.
    EXPECT_EQ(Exec("DELETE FROM 'Sales old'"), 2);
    EXPECT_EQ(RecordCount("Sales"), 3u);
    EXPECT_EQ(RecordCount("Sales old"), 0u);
}

TEST_F(SqlData, DeleteWhereBindsHostileValuesAsLiterals) {
    Exec("CREATE TABLE t (a Long, b VarChar(60))");
    const std::vector<std::string> values = {"it's", "[x]", "a OR 1 = 1", "' OR 'a' = 'a",
                                             "DELETE"};
    Params bound(values);
    for (uint32_t i = 1; i <= values.size(); ++i)
        Exec("INSERT INTO t (a, b) VALUES (" + std::to_string(i) + ", :" + std::to_string(i) +
                 ")",
             &bound.array);
    // The values all differ, so each pass takes exactly one row: after the first, four of five are
    // left. If "a OR 1 = 1" were read as a condition, its pass would take more than one.
    for (uint32_t i = 1; i <= values.size(); ++i) {
        SCOPED_TRACE(values[i - 1]);
        EXPECT_EQ(Exec("DELETE FROM t WHERE b = :" + std::to_string(i), &bound.array), 1);
        EXPECT_EQ(RecordCount("t"), values.size() - i);
    }
    // In quoted text a backslash before the quote escapes it, so a value ending in one is refused
    // in a condition. The table is empty by now: the error comes from the value, not from
    // comparing rows.
    Params trailing({"ends in \\"});
    EXPECT_EQ(CodeOfExec("DELETE FROM t WHERE b = :1", &trailing.array), kErrInvalidFieldValue);
}

// --- UPDATE ------------------------------------------------------------------------

TEST_F(SqlData, UpdateMatchesSqlite) {
    MakeNumbers(9);
    // Changes 2, 5 and 8 of the nine rows.
    Both("UPDATE t SET b = 'changed' WHERE c = 2");
    SameRows("SELECT a, b, c FROM t");
    // Two assignments in one statement, on rows 8 and 9. Row 8 was changed just before, so its b
    // must now be 'both'.
    Both("UPDATE t SET c = 7, b = 'both' WHERE a > 7");
    SameRows("SELECT a, b, c FROM t");
    Both("UPDATE t SET c = 5 WHERE a > 100");
    // A comma after the last assignment ends the list (SQLite refuses it).
    EXPECT_EQ(Exec("UPDATE t SET c = 1,"), Peer("UPDATE t SET c = 1"));
    SameRows("SELECT a, b, c FROM t");
}

TEST_F(SqlData, UpdateRefusesTextAfterTheAssignments) {
    MakeNumbers(3);
    // First a missing comma between assignments, then a misspelt WHERE. Both must stop before any
    // write, since carrying on would set a to 1 beyond the rows that were meant.
    EXPECT_EQ(CodeOfExec("UPDATE t SET a = 1 b = 2 WHERE c = 1"), kErrSyntax);
    EXPECT_EQ(CodeOfExec("UPDATE t SET a = 1 WHER c = 1"), kErrSyntax);
    EXPECT_EQ(Select("SELECT a FROM t"), (Rows{"1", "2", "3"}));
    struct Case {
        const char* text;
        int32_t code;
    };
    // A missing SET is reported as kErrExpectedOpenParen, whether the text ends there or goes on
    // with the assignment.
    const Case cases[] = {
        {"UPDATE", kErrExpectedOpenParen},         {"UPDATE t", kErrExpectedOpenParen},
        {"UPDATE t a = 1", kErrExpectedOpenParen}, {"UPDATE t SET = 1", kErrSqlFieldNotFound},
        {"UPDATE t SET a 1", kErrExpectedEquals},  {"UPDATE u SET a = 1", kErrSqlTableNotFound},
        {"UPDATE t SET x = 1", kErrSqlFieldNotFound},
        // RecID has no stored value to write.
        {"UPDATE t SET RecID = 9", kErrCantBeUpdated},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CodeOfExec(c.text), c.code);
    }
}

TEST_F(SqlData, UpdateTakesNullAndBoundValues) {
    Exec("CREATE TABLE t (a Long, b VarChar(60))");
    for (int i = 1; i <= 3; ++i)
        Exec("INSERT INTO t (a, b) VALUES (" + std::to_string(i) + ", 'x')");
    Params bound({"it's [a] \\' OR", "v", "NULL"});
    EXPECT_EQ(Exec("UPDATE t SET b = :1 WHERE a = 1", &bound.array), 1);
    EXPECT_EQ(Exec("UPDATE t SET b = NULL WHERE a = 2"), 1);
    EXPECT_EQ(Exec("UPDATE t SET b = 'NULL' WHERE a = 3"), 1);
    // Rows 2 and 3 print alike; the next SELECT shows that only row 2 is NULL, while row 3 holds
    // the word as text.
    EXPECT_EQ(Select("SELECT a, b FROM t"), (Rows{"1|it's [a] \\' OR", "2|NULL", "3|NULL"}));
    EXPECT_EQ(Select("SELECT a FROM t WHERE b IS NULL"), (Rows{"2"}));
    // The number picks the value, not the place in the text: :2 is written and :1 is compared. It
    // finds row 1 only if its quotes, brackets and backslash are stored and compared unchanged.
    EXPECT_EQ(Exec("UPDATE t SET b = :2 WHERE b = :1", &bound.array), 1);
    // The bound word NULL clears the field, as the unquoted word does, so row 1 joins row 2 below.
    EXPECT_EQ(Exec("UPDATE t SET b = :3 WHERE a = 1", &bound.array), 1);
    EXPECT_EQ(Select("SELECT a FROM t WHERE b IS NULL"), (Rows{"1", "2"}));
    EXPECT_EQ(CodeOfExec("UPDATE t SET b = :4", &bound.array), kErrInvalidFieldValue);
}

// A Unique column takes one value in one record (checked), never in many.
TEST_F(SqlData, UpdateOfUniqueColumn) {
    Exec("CREATE TABLE t (a Long Unique, b Long)");
    for (int i = 1; i <= 3; ++i)
        Exec("INSERT INTO t (a, b) VALUES (" + std::to_string(i) + ", 0)");
    EXPECT_EQ(Exec("UPDATE t SET a = 10 WHERE a = 1"), 1);
    // Row 2 already holds 2, so the value is refused for row 3.
    EXPECT_EQ(CodeOfExec("UPDATE t SET a = 2 WHERE a = 3"), kErrFieldIsUnique);
    // No record holds 5, yet the statement is refused because it would put one value into three
    // records; the code differs from that of a value already taken.
    EXPECT_EQ(CodeOfExec("UPDATE t SET a = 5"), kErrCantBeUpdated);
    // Only the first UPDATE took effect. "10" stands first because the rows are sorted as text.
    EXPECT_EQ(Select("SELECT a FROM t"), (Rows{"10", "2", "3"}));
}

// --- a read-only database ------------------------------------------------------------

// Every record statement refuses with 605 and changes nothing (the table
// layer alone would add no record and report the count 1).
TEST_F(SqlData, ReadOnlyDatabaseRefusesEveryRecordStatement) {
    MakeNumbers(3);
    Exec("CREATE TABLE u (x Long, y VarChar(40))");
    const std::string base = (mScratch->Path() / "db").string();
    // Closed before the permissions change, so that the Open below meets files it cannot write.
    mDb->Close();
    namespace fs = std::filesystem;
    // The storage mode spreads the database over several files, so write permission is taken from
    // everything in the directory.
    for (const auto& entry : fs::directory_iterator(mScratch->Path()))
        fs::permissions(entry.path(),
                        fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
    mDb->Open(base.c_str(), KRN_SmartPtr<KRN_EncryptionKey>());
    // Some users, such as root, may write in spite of the permission bits; the database then opens
    // writable and there is nothing to test.
    if (!mDb->IsReadOnly()) GTEST_SKIP() << "the files stay writable for this user";
    for (const char* text :
         {"INSERT INTO t (a) VALUES (9)", "INSERT INTO t VALUES (9, 'x', 1)",
          "INSERT INTO u SELECT a, b FROM t", "DELETE FROM t", "DELETE FROM t WHERE a = 1",
          "UPDATE t SET b = 'no'", "UPDATE t SET b = 'no' WHERE a = 1"}) {
        SCOPED_TRACE(text);
        // Set again for each statement and passed directly to SqlExecute: a refused statement must
        // leave the caller's count alone.
        int32_t count = -1;
        EXPECT_EQ(CodeOf([&] { mDb->SqlExecute(text, &count, nullptr); }), kErrCantBeUpdated);
        EXPECT_EQ(count, -1);
    }
    // Reading still works on the read-only database and shows the rows as they were before it was
    // closed.
    EXPECT_EQ(Select("SELECT a, b FROM t"), (Rows{"1|v1", "2|v2", "3|v3"}));
    EXPECT_EQ(RecordCount("u"), 0u);
}
