// RDL_Parser over the fixture database (tests/support/SelectFixture.h):
// one table of statements, each with the canonical dump of what the parser
// made or its error code and scan offset, and the tests of what a dump
// does not show (FROM positions, the text changed in place, long names).
#include "query/RDL_Parser.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "kernel/KRN_Cache.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Utilities.h"
#include "query/SQL_Condition.h"
#include "tables/KRN_Engine.h"
#include "tests/query/SelectDump.h"
#include "tests/support/SelectFixture.h"

namespace {

namespace fs = std::filesystem;

class SelectParserTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        KRN_InitEngine();
        KRN_InitCaches(kMinMainCacheSize);
        sDir =
            fs::temp_directory_path() /
            ("zendora-select-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + std::to_string(::getpid()));
        fs::create_directories(sDir);
        sDataBase = select_fixture::Make((sDir / "select").string()).release();
    }
    static void TearDownTestSuite() {
        delete sDataBase;
        sDataBase = nullptr;
        KRN_FreeCaches();
        KRN_ShutDownEngine();
        std::error_code ec;
        fs::remove_all(sDir, ec);
    }

    // Parses sql; the dump of the outcome.
    static std::string Run(const std::string& sql) {
        select_fixture::Cursor cursor(sDataBase, sql);
        RDL_Parser parser(&cursor);
        const int32_t code = parser.Parse();
        EXPECT_EQ(code, cursor.GetErrorCode());
        return select_dump::Dump(parser, code);
    }
    static RDL_BaseObject* Table(const char* name) { return sDataBase->GetBaseObject(name); }

    static fs::path sDir;
    static RDL_DataBase* sDataBase;
};
fs::path SelectParserTest::sDir;
RDL_DataBase* SelectParserTest::sDataBase = nullptr;

struct Case {
    const char* mSQL;
    const char* mDump;
};

const Case kCases[] = {
    {"select * from Loose", "from Loose | select Loose.l_x, Loose.l_name | where -"},
    {"SELECT l_x FROM Loose WHERE l_x = 1 AND l_name = 'a' OR l_x = 3",
     "from Loose | select Loose.l_x | where ((Loose.l_x = '1' AND Loose.l_name = 'a') OR Loose.l_x "
     "= '3')"},
    {"SELECT l_x FROM Loose WHERE NOT l_x = 1 AND l_name = 'b'",
     "from Loose | select Loose.l_x | where (Loose.l_x <> '1' AND Loose.l_name = 'b')"},
    {"SELECT l_x FROM Loose WHERE NOT (l_x < 1 OR l_name IS NULL)",
     "from Loose | select Loose.l_x | where (Loose.l_x >= '1' AND !Loose.l_name ISNULL)"},
    {"SELECT l_x FROM Loose WHERE NOT (l_x = 1 OR l_name LIKE 'x')",
     "from Loose | select Loose.l_x | where (Loose.l_x <> '1' AND !Loose.l_name LIKE 'x' #1)"},
    {"SELECT l_x FROM Loose WHERE NOT NOT l_x >= 1",
     "from Loose | select Loose.l_x | where Loose.l_x >= '1'"},
    {"SELECT * FROM Loose WHERE l_name LIKE 'x%' NO_CASE",
     "from Loose | select Loose.l_x, Loose.l_name | where Loose.l_name LIKE 'x%'"},
    {"SELECT * FROM Loose WHERE l_name REGEX '^a' AND l_name IS NOT NULL",
     "from Loose | select Loose.l_x, Loose.l_name | where (Loose.l_name REGEX '^a' #1 AND "
     "Loose.l_name NOTNULL)"},
    // LEFT(v, n): n = length(v) is a prefix search; a longer prefix equals only
    // the whole value; a shorter one never matches, refused.
    {"SELECT * FROM Loose WHERE LEFT(l_name, 3) = 'abc'",
     "from Loose | select Loose.l_x, Loose.l_name | where Loose.l_name LEFT 'abc' #3"},
    {"SELECT * FROM Loose WHERE LEFT(l_name, 5) = 'abc'",
     "from Loose | select Loose.l_x, Loose.l_name | where Loose.l_name = 'abc'"},
    {"SELECT * FROM Loose WHERE LEFT(l_name, 2) = 'abc'", "error 616 @26"},
    // A value before its field compares the other way round.
    {"SELECT * FROM Loose WHERE 5 < l_x AND 7 >= l_x",
     "from Loose | select Loose.l_x, Loose.l_name | where (Loose.l_x > '5' AND Loose.l_x <= '7')"},
    // Leaves no field can answer: no operator (! reads as a value), or an
    // outer join against a value.
    {"SELECT * FROM Loose WHERE l_x != 1", "error 616 @26"},
    {"SELECT * FROM Loose WHERE l_x 'x'", "error 616 @26"},
    {"SELECT * FROM Loose WHERE l_x *= 5", "error 613 @26"},
    // Text no clause takes is refused at its first token; one trailing ;
    // followed by blanks ends the statement.
    {"SELECT * FROM Loose WHERE l_x = 1 )", "error 604 @34"},
    {"SELECT l_x FROM Loose GROUP BY l_x, 5 ORDER BY l_x", "error 604 @36"},
    {"SELECT * FROM Loose WHERE l_x = 1;  ",
     "from Loose | select Loose.l_x, Loose.l_name | where Loose.l_x = '1'"},
    // Delimiters that begin no token fail where they stand instead of
    // scanning an empty word for ever.
    {"SELECT * FROM Loose WHERE l_x = 1; DROP", "error 616 @33"},
    {"SELECT * FROM Loose WHERE l_x = 1 # 2", "error 616 @34"},
    {"SELECT * FROM Loose WHERE l_x = 1 AND l_x % 2", "error 616 @42"},
    // ORDER BY numbers must name a select-list entry.
    {"SELECT l_x FROM Loose ORDER BY 0", "error 603 @31"},
    {"SELECT l_x FROM Loose ORDER BY 99", "error 603 @31"},
    {"SELECT l_x, l_name FROM Loose ORDER BY 2 DESC, l_x",
     "from Loose | select Loose.l_x, Loose.l_name | where - | order 2-l_name, 1+l_x"},
    {"SELECT l_x FROM Loose ORDER BY l_name ASC, 1 DESC",
     "from Loose | select Loose.l_x | where - | order 0+l_name, 1-l_x"},
    {"SELECT l_x FROM Loose ORDER BY zz", "error 604 @31"},
    {"SELECT l_x FROM Loose ORDER BY +1", "error 604 @31"},
    {"SELECT l_x FROM Loose ORDER BY (", "error 603 @31"},
    // Select lists: aggregates, DISTINCT and their errors.
    {"SELECT DISTINCT count(DISTINCT l_x) FROM Loose",
     "from Loose | select DISTINCT agg 59d:Loose.l_x | where -"},
    {"SELECT count(*) FROM Loose", "from Loose | select agg 58:* | where -"},
    {"SELECT SUM(l_x), AVG(l_x), min(l_x), max(l_name) FROM Loose",
     "from Loose | select agg 60:Loose.l_x, 61:Loose.l_x, 62:Loose.l_x, 63:Loose.l_name | where -"},
    {"SELECT count l_x FROM Loose", "error 607 @13"},
    {"SELECT count(l_x FROM Loose", "error 608 @17"},
    {"SELECT SUM(*) FROM Loose", "error 603 @11"},
    {"SELECT count(DISTINCT 5) FROM Loose", "error 603 @22"},
    // Clause keywords and FROM lists.
    {"SELECT l_x FROM", "error 602 @16"},
    {"SELEC * FROM Loose", "error 600 @0"},
    {"SELECT\t* FROM Loose", "error 600 @0"},
    {"SELECT * FRM Loose", "error 601 @0"},
    {"SELECT * FROM Nope", "error 602 @14"},
    {"SELECT XFROM FROM Loose", "error 602 @13"},
    {"SELECT * FROM Loose AS x", "error 602 @20"},
    // Each FROM entry is named once: a repeated table or an alias equal to
    // another entry's name is refused.
    {"SELECT * FROM Loose, Loose", "error 602 @21"},
    {"SELECT * FROM Loose Spare, Spare", "error 602 @27"},
    {"SELECT x.l_x FROM Loose x, Spare WHERE x.l_x = Spare.s_x",
     "from x=Loose, Spare | select x.l_x | where JOIN | links x=Spare {l_x=s_x} own"},
    {"SELECT Loose.l_x FROM Loose x", "error 602 @7"},
    {"SELECT nope FROM Loose", "error 603 @7"},
    // Condition grammar errors.
    {"SELECT * FROM Loose WHERE (l_x = 1", "error 608 @35"},
    {"SELECT * FROM Loose WHERE l_x =", "error 616 @32"},
    {"SELECT * FROM Loose WHERE l_x IN (1, 2)", "error 616 @30"},
    {"SELECT * FROM Loose WHERE l_x BETWEEN 1 AND 2", "error 616 @30"},
    {"SELECT * FROM Loose WHERE l_x IS 5", "error 606 @33"},
    {"SELECT * FROM Loose WHERE NOT", "error 609 @30"},
    {"SELECT * FROM Loose WHERE LEFT l_name", "error 607 @31"},
    {"SELECT * FROM Loose WHERE LEFT(5, 3) = 'a'", "error 603 @31"},
    {"SELECT * FROM Loose WHERE LEFT(l_name 3) = 'a'", "error 618 @38"},
    {"SELECT * FROM Loose WHERE LEFT(l_name, l_x) = 'a'", "error 612 @39"},
    {"SELECT * FROM Loose WHERE l_x = 1 AND", "error 616 @38"},
    // Joins written in the WHERE clause.
    {"SELECT * FROM Loose, Spare WHERE Loose.l_x = Spare.s_x AND Loose.l_x > 5",
     "from Loose, Spare | select Loose.l_x, Loose.l_name, Spare.s_x, Spare.s_label | where "
     "Loose.l_x > '5' | links Loose=Spare {l_x=s_x} own"},
    {"SELECT * FROM Loose, Spare WHERE l_x = s_x",
     "from Loose, Spare | select Loose.l_x, Loose.l_name, Spare.s_x, Spare.s_label | where JOIN | "
     "links Loose=Spare {l_x=s_x} own"},
    {"SELECT * FROM Loose, Spare WHERE l_x < s_x", "error 613 @33"},
    {"SELECT * FROM Loose, Spare WHERE l_x = s_label", "error 613 @33"},
    {"SELECT * FROM Loose, Spare WHERE l_name = s_label",
     "from Loose, Spare | select Loose.l_x, Loose.l_name, Spare.s_x, Spare.s_label | where JOIN | "
     "links Loose=Spare {l_name=s_label} own"},
    // A join under NOT or OR, or an OR over several entries, would run as
    // a plain equi-join or has no one table to answer it: refused.
    {"SELECT * FROM Loose, Spare WHERE NOT (l_x = s_x)", "error 613 @33"},
    {"SELECT * FROM Loose, Spare WHERE l_x = s_x OR l_x = 1", "error 613 @43"},
    {"SELECT * FROM Loose, Spare WHERE l_x = s_x AND (l_x = 1 OR s_x = 2)", "error 613 @56"},
    {"SELECT * FROM Loose, Spare WHERE l_x = s_x AND NOT (l_x = 1 AND s_x = 2)", "error 613 @47"},
    // Two fields of one entry: no join can run it.
    {"SELECT * FROM Loose a, Spare b WHERE a.l_x = b.s_x AND a.l_x = a.l_x", "error 613 @55"},
    // The rest of b-1 is not dropped: the statement is refused.
    {"SELECT * FROM Loose, Spare WHERE l_x = s_x-1", "error 604 @42"},
    // Every entry must be reached from every other: two separate pairs fail.
    {"SELECT * FROM Loose, Spare", "error 615 @27"},
    {"SELECT * FROM Loose a, Spare b, Loose c, Spare d WHERE a.l_x = b.s_x AND c.l_x = d.s_x",
     "error 615 @87"},
    // Stored links complete what the written joins leave unconnected, inner
    // and not owned; written joins that connect everything leave them out.
    {"SELECT * FROM Person, Orders",
     "from Person, Orders | select Person.p_id, Person.p_name, Person.Order Date, Person.p_tag, "
     "Orders.o_ref, Orders.o_name, Orders.o_amount, Orders.o_note, Orders.o_person | where - | "
     "links Person=Orders {o_person}, Person=Orders {Placed}, Person=Orders {Billed}"},
    {"SELECT p_id FROM Loose, Person, Orders WHERE l_x = p_id",
     "from Loose, Person, Orders | select Person.p_id | where JOIN | links Loose=Person {l_x=p_id} "
     "own, Person=Orders {o_person}, Person=Orders {Placed}, Person=Orders {Billed}"},
    {"SELECT p_id FROM Orders, Person WHERE o_ref = p_id",
     "from Orders, Person | select Person.p_id | where JOIN | links Orders=Person {o_ref=p_id} "
     "own"},
    {"SELECT p_id FROM Person, Orders, Loose, Spare WHERE l_x = s_x", "error 615 @62"},
    {"SELECT l_x FROM Loose, Spare, Person WHERE l_x = s_x", "error 615 @53"},
    {"SELECT l_x FROM Loose a, Spare b WHERE a.l_x = b.s_x ORDER BY b.s_x",
     "from a=Loose, b=Spare | select a.l_x | where JOIN | links a=b {l_x=s_x} own | order 0+s_x"},
    {"SELECT l_x zz FROM Loose", "error 603 @11"},
    {"SELECT Loose .l_x FROM Loose", "error 603 @7"},
    // An object pointer joins its target's RecID through its own link, not
    // owned; aimed at another table it cannot.
    {"SELECT o_ref FROM Orders, Person WHERE Orders.o_person *= Person.RecID",
     "from Orders, Person | select Orders.o_ref | where JOIN | links Orders*=Person {o_person}"},
    {"SELECT o_ref FROM Orders o, Person WHERE Person.RecID = o.o_person AND o_ref > 2",
     "from o=Orders, Person | select o.o_ref | where o.o_ref > '2' | links Person=o {o_person}"},
    {"SELECT o_ref FROM Orders, Loose WHERE o_person = Loose.RecID", "error 613 @38"},
    {"SELECT o_ref FROM Orders, Person WHERE o_person = p_id", "error 613 @39"},
    // Several pairs between two entries merge into one relation, each pair
    // oriented as the first; kinds are compared in that orientation.
    {"SELECT * FROM Loose, Spare, Person WHERE Loose.l_x *= Spare.s_x AND Spare.s_x *=* p_id",
     "from Loose, Spare, Person | select Loose.l_x, Loose.l_name, Spare.s_x, Spare.s_label, "
     "Person.p_id, Person.p_name, Person.Order Date, Person.p_tag | where JOIN | links "
     "Loose*=Spare {l_x=s_x} own, Spare*=*Person {s_x=p_id} own"},
    {"SELECT * FROM Loose, Spare WHERE l_x = s_x AND l_name = s_label AND s_x = l_x",
     "from Loose, Spare | select Loose.l_x, Loose.l_name, Spare.s_x, Spare.s_label | where JOIN | "
     "links Loose=Spare {l_x=s_x,l_name=s_label,l_x=s_x} own"},
    {"SELECT * FROM Loose, Spare WHERE l_x = s_x AND l_name *= s_label", "error 613 @65"},
    {"SELECT * FROM Loose, Spare WHERE l_x *= s_x AND s_label =* l_name",
     "from Loose, Spare | select Loose.l_x, Loose.l_name, Spare.s_x, Spare.s_label | where JOIN | "
     "links Loose*=Spare {l_x=s_x,l_name=s_label} own"},
    // Name resolution: inherited fields first, * without and ** with the
    // calculated field, bracketed names with blanks, any case, aliases
    // shadowing table names, the first entry winning a shared name.
    {"SELECT * FROM C",
     "from C | select C.a_id, C.a_name, C.a_note, C.a_ratio, C.a_body, C.a_opt, C.b_day, C.b_code, "
     "C.b_label, C.b_memo, C.c_note, C.c_flag, C.c_count, C.c_body | where -"},
    {"SELECT * FROM Person",
     "from Person | select Person.p_id, Person.p_name, Person.Order Date, Person.p_tag | where -"},
    {"SELECT ** FROM Person",
     "from Person | select Person.p_id, Person.p_name, Person.Order Date, Person.p_tag, "
     "Person.p_twice | where -"},
    {"SELECT Person.**, Loose.* FROM Person, Loose WHERE p_id = l_x",
     "from Person, Loose | select Person.p_id, Person.p_name, Person.Order Date, Person.p_tag, "
     "Person.p_twice, Loose.l_x, Loose.l_name | where JOIN | links Person=Loose {p_id=l_x} own"},
    {"SELECT [Order Date], Person.[Order Date] FROM Person WHERE [Order Date] = '2001-01-01'",
     "from Person | select Person.Order Date, Person.Order Date | where Person.Order Date = "
     "'2001-01-01'"},
    {"select P_ID from person where P_NAME like 'a' order by P_ID desc",
     "from Person | select Person.p_id | where Person.p_name LIKE 'a' #1 | order 1-p_id"},
    {"SELECT Loose.s_x FROM Spare Loose", "from Loose=Spare | select Loose.s_x | where -"},
    {"SELECT Person.p_id FROM Orders Person", "error 603 @7"},
    {"SELECT l_x FROM Loose a, Loose b WHERE a.l_x = b.l_x",
     "from a=Loose, b=Loose | select a.l_x | where JOIN | links a=b {l_x=l_x} own"},
    // Values, clause order and line breaks.
    {"SELECT * FROM Loose WHERE l_name = 'it\\'s' OR l_name = 'a\\b'",
     "from Loose | select Loose.l_x, Loose.l_name | where (Loose.l_name = 'it's' OR Loose.l_name = "
     "'a\\b')"},
    {"SELECT l_x, count(*) FROM Loose GROUP BY l_x, l_name ORDER BY 1",
     "from Loose | select agg Loose.l_x, 58:* | where - | group l_x, l_name | order 1+l_x"},
    {"SELECT * FROM DISTINCT Loose",
     "from DISTINCT Loose | select Loose.l_x, Loose.l_name | where -"},
    {"SELECT ALL l_x FROM Loose", "from Loose | select Loose.l_x | where -"},
    {"SELECT *\r\nFROM Loose\nWHERE l_x = 1",
     "from Loose | select Loose.l_x, Loose.l_name | where Loose.l_x = '1'"},
    {"SELECT l_x FROM Loose WHERE l_x = NOT 1", "error 616 @34"},
    {"SELECT l_x FROM Loose WHERE [FROM] = 1", "error 616 @28"},
    {"SELECT l_x FROM Loose WHERE l_x=1 GROUP x", "error 604 @34"},
    {"SELECT a_id, c_note FROM C WHERE a_id > 3 AND c_flag = 1 OR b_code = 2",
     "from C | select C.a_id, C.c_note | where ((C.a_id > '3' AND C.c_flag = '1') OR C.b_code = "
     "'2')"},
};

TEST_F(SelectParserTest, StatementsDumpAsExpected) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.mSQL);
        EXPECT_EQ(Run(c.mSQL), c.mDump);
    }
}

// The cursor reads, in each field a condition named, the FROM position of
// the entry it was found through; the word lives in the field, so it
// follows the last statement.
TEST_F(SelectParserTest, ConditionFieldsCarryTheirFromPosition) {
    KRN_BaseField* sx = Table("Spare")->GetFieldByName("s_x");
    KRN_BaseField* lx = Table("Loose")->GetFieldByName("l_x");
    const struct {
        const char* mSQL;
        int32_t mSpare;
        int32_t mLoose;
    } cases[] = {
        {"SELECT * FROM Loose, Spare WHERE s_x = l_x AND s_x = 1", 2, 1},
        {"SELECT * FROM Spare x, Loose WHERE Loose.l_x = x.s_x", 1, 2},
        {"SELECT * FROM Spare WHERE LEFT(s_label, 1) = 'a' AND s_x > 0", 1, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mSQL);
        select_fixture::Cursor cursor(sDataBase, c.mSQL);
        RDL_Parser parser(&cursor);
        ASSERT_EQ(parser.Parse(), 0);
        EXPECT_EQ(sx->GetFromPosition(), c.mSpare);
        EXPECT_EQ(lx->GetFromPosition(), c.mLoose);
    }
}

// Line breaks become blanks in the cursor's own text, so the offsets the
// parser reports index the text the cursor holds.
TEST_F(SelectParserTest, LineBreaksBecomeBlanksInTheCursorText) {
    select_fixture::Cursor cursor(sDataBase, "SELECT *\r\nFROM Loose\rWHERE l_x = 1\n");
    RDL_Parser parser(&cursor);
    ASSERT_EQ(parser.Parse(), 0);
    EXPECT_STREQ(cursor.GetSQL().CStr(), "SELECT *  FROM Loose WHERE l_x = 1  ");
}

// ORDER BY by number hands the cursor the numbered entry's field, never
// the field resolved last.
TEST_F(SelectParserTest, OrderByNumberKeysTheNumberedColumn) {
    select_fixture::Cursor cursor(
        sDataBase, "SELECT l_name, count(*), l_x FROM Loose WHERE l_x = 1 ORDER BY 3, 2");
    RDL_Parser parser(&cursor);
    ASSERT_EQ(parser.Parse(), 0);
    const RDL_SortOrder& order = parser.GetSortOrder();
    ASSERT_EQ(order.GetCount(), 2u);
    EXPECT_EQ(order.Get(1)->mColumn, 3);
    EXPECT_EQ(order.Get(1)->mField, Table("Loose")->GetFieldByName("l_x"));
    EXPECT_EQ(order.Get(2)->mColumn, 2);
    EXPECT_EQ(order.Get(2)->mField, nullptr);  // count(*)
    EXPECT_EQ(order.Get(1)->mTableColumn, 0u);
}

// Nesting is bounded so a statement cannot exhaust the stack: a shallow
// one parses, a very deep one fails where the limit is passed.
TEST_F(SelectParserTest, DeepNestingIsRefusedNotRecursedInto) {
    const std::string head = "SELECT l_x FROM Loose WHERE ";
    auto nested = [](const std::string& open, size_t n, const std::string& close) {
        std::string s;
        for (size_t i = 0; i < n; ++i) s += open;
        s += "l_x = 1";
        for (size_t i = 0; close.size() && i < n; ++i) s += close;
        return s;
    };
    EXPECT_EQ(Run(head + nested("(", kSqlMaxConditionNesting / 2, ")")),
              "from Loose | select Loose.l_x | where Loose.l_x = '1'");
    EXPECT_EQ(Run(head + nested("NOT ", kSqlMaxConditionNesting / 2, "")),
              "from Loose | select Loose.l_x | where Loose.l_x = '1'");
    // NOT over a failed operand reports 609, whatever the operand set.
    const std::string at = std::to_string(head.size() + kSqlMaxConditionNesting);
    EXPECT_EQ(Run(head + nested("(", 200000, ")")), "error 616 @" + at);
    const std::string notAt = std::to_string(head.size() + 4 * kSqlMaxConditionNesting);
    EXPECT_EQ(Run(head + nested("NOT ", 200000, "")), "error 609 @" + notAt);
}

// A name longer than the scanner keeps is refused rather than cut to a
// prefix that may name another table or column: the fixture has a table
// and a column whose names are exactly the kept prefix.
TEST_F(SelectParserTest, OverlongNamesAreRefusedNotCut) {
    // Stored names stop far below the scanner's limit (a table's at 127
    // bytes, a field's at 503), so the longest names a database can hold
    // resolve, and a name past the scanner's limit is refused where it
    // stands rather than cut and looked up.
    const std::string table(kKRN_MaxTableNameLength, 't');
    const std::string column(kKRN_MaxNameLength, 'c');
    const std::string longer(kMaxIdentifierLength + 1, 'q');
    auto db = std::make_unique<RDL_DataBase>();
    db->Create((sDir / "long").string().c_str(), stored_chain::kSegmentSize,
               stored_chain::kOwnFilesStorageMode, 0);
    RDL_BaseObject* t = stored_chain::MakeTable(db.get(), table.c_str(), nullptr, kRDL_NoInheritance,
                                                {{column.c_str(), kFieldTypeLong, 0, 0}});
    t->Open();
    auto run = [&](const std::string& sql) {
        select_fixture::Cursor cursor(db.get(), sql);
        RDL_Parser parser(&cursor);
        return select_dump::Dump(parser, parser.Parse());
    };
    const std::string from = " FROM " + table;
    ASSERT_EQ(run("SELECT " + column + from),
              "from " + table + " | select " + table + "." + column + " | where -");
    const long afterFrom = long(from.size()) + 7;
    EXPECT_EQ(run("SELECT *" + from.substr(0, 6) + longer), "error 602 @14");
    EXPECT_EQ(run("SELECT *" + from.substr(0, 6) + "[" + longer + "]"), "error 602 @14");
    EXPECT_EQ(run("SELECT " + longer + from), "error 603 @7");
    EXPECT_EQ(run("SELECT *" + from + " WHERE " + longer + " = 1"),
              "error 603 @" + std::to_string(afterFrom + 1 + 7));
}

}  // namespace
