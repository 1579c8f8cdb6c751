// RDL_CursorTable_Tmp through RDL_Cursor: generated GROUP BY statements
// with every aggregate and the DISTINCT forms, over one table and over
// inner and outer joins, NULLs, deleted records and empty tables, against
// SQLite on the same data (the documented differences applied to SQLite's
// answer); the accumulator types; one small fixture per fault mended; the
// one owner of the materialised table and its files.
#include "cursors/RDL_CursorTable_Tmp.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "cursors/RDL_Cursor.h"
#include "kernel/KRN_DataFile.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_FileWin.h"
#include "kernel/KRN_FilesTableEmb.h"
#include "tables/RDL_ObjectTable.h"
#include "tests/cursors/CursorTestSupport.h"
#include "tests/cursors/JoinTestSupport.h"
#include "tests/support/SlowTest.h"

namespace {

using stored_chain::Column;

// A number or a text, as both engines give it; a number prints as an
// integer when it is one, so that an LLong sum and SQLite's REAL agree.
std::string NumberText(long double x) {
    char buf[64];
    // The 9.0e15 limit lies under 2^53, about 9.007e15, so a whole double below it is exact and
    // prints with all its digits, as 4294967296 does. Other values are cut to 12 significant
    // digits, which hides last-digit differences between the two engines' floating sums; 2.5
    // prints as "2.5".
    if (std::fabs(x) < 9.0e15L && x == std::floor(x))
        std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(x));
    else
        std::snprintf(buf, sizeof buf, "%.12Lg", x);
    return buf;
}

// Our column's value as text ("NULL" for NULL).
std::string CellOf(KRN_BaseField* f) {
    // NULL is tested before the value bytes are read, so a cell's leftover or blank bytes cannot
    // pass for a value.
    if (f->IsNull()) return "NULL";
    const uint8_t* p = f->GetValuePtr();
    // The argument supplies just the C++ type; its value is overwritten. The copy through memcpy
    // needs no alignment of the field's bytes.
    auto get = [&](auto v) {
        std::memcpy(&v, p, sizeof v);
        return v;
    };
    switch (f->GetType()) {
        case kFieldTypeULong:
            return NumberText(get(uint32_t{}));
        case kFieldTypeLong:
            return NumberText(get(int32_t{}));
        case kFieldTypeLLong:
            return NumberText(get(int64_t{}));
        case kFieldTypeULLong:
            // This type bypasses NumberText, which would shorten anything from 9.0e15 up to 12
            // digits; 18446744073709551615 has to keep all 20.
            return std::to_string(get(uint64_t{}));
        case kFieldTypeDouble:
            return NumberText(get(double{}));
        default:
            return stored_chain::Text(f);
    }
}

// Each test gets a scratch database of its own and holds at most one open cursor in mCursor, which
// Open replaces. Rows, Names and the tests read that cursor, so a statement must have been opened
// first.
class TmpTableTest : public cursor_test::EngineSuite {
public:
    void SetUp() override { mDataBase = std::make_unique<cursor_test::ScratchDataBase>(); }
    void TearDown() override {
        // The cursor works on the database and goes first; the other order would leave it with a
        // dead database in its destructor.
        mCursor.reset();
        mDataBase.reset();
    }
    RDL_DataBase* Db() const { return mDataBase->Get(); }

    // Returns the code of SetSQL when that fails, otherwise the code of Open; 0 means the cursor
    // is ready. Even after a failure mCursor holds the new cursor, so a test can still question
    // it.
    int32_t Open(const std::string& sql) {
        // The assignment destroys the previous cursor before the new statement is parsed or
        // opened, so whatever its destructor drops is gone before the new result is built.
        mCursor = std::make_unique<RDL_Cursor>(Db());
        const int32_t parsed = mCursor->SetSQL(sql.c_str());
        if (parsed != 0) return parsed;
        return mCursor->Open();
    }
    // Every row of the open cursor in cursor order.
    std::vector<std::vector<std::string>> Rows() {
        std::vector<std::vector<std::string>> rows;
        // FirstRecord answers false on an empty result, which then gives an empty grid. Field
        // numbers run from 1 up to and including GetFieldCount.
        for (bool on = mCursor->FirstRecord(); on; on = mCursor->NextRecord()) {
            std::vector<std::string> row;
            for (uint16_t i = 1; i <= mCursor->GetFieldCount(); ++i)
                row.push_back(CellOf(mCursor->GetField(i)));
            rows.push_back(row);
        }
        return rows;
    }
    std::vector<std::string> Names() {
        std::vector<std::string> names;
        for (uint16_t i = 1; i <= mCursor->GetFieldCount(); ++i)
            names.push_back(mCursor->GetField(i)->GetName().CStr());
        return names;
    }
    // Adds a table and fills it in the order given. Each record lists its values in column order,
    // with std::nullopt for NULL; an empty record list leaves the table empty.
    RDL_BaseObject* Table(const char* name, const std::vector<Column>& columns,
                          const std::vector<join_test::Values>& records) {
        RDL_BaseObject* t = mDataBase->AddTable(name, columns);
        for (const join_test::Values& r : records) join_test::AddRecord(t, columns, r);
        return t;
    }
    // The logical files of the index file whose owner is a temporary
    // table's (a negative number).
    uint32_t TemporaryFiles() {
        // Counting the files directly in the index file shows leftovers even when no table object
        // refers to them any more.
        KRN_DataFile* index = Db()->GetIndexFile(false);
        KRN_FilesTableEmb& table = index->GetFilesTable();
        uint32_t n = 0;
        for (uint32_t i = 1; i < table.GetSlotCount(); ++i) {
            KRN_FilesTableRecord r;
            table.ReadRecord(int32_t(i), r);
            // The owner is compared as a signed number, since temporary tables are numbered from
            // -1 downwards; empty slots are skipped before their owner is looked at.
            if (!r.IsEmpty() && int32_t(r.mID.GetOwner()) < 0) ++n;
        }
        return n;
    }

    std::unique_ptr<cursor_test::ScratchDataBase> mDataBase;
    std::unique_ptr<RDL_Cursor> mCursor;
};

using Grid = std::vector<std::vector<std::string>>;

// --- the differential test ------------------------------------------------------------

const std::vector<Column> kAColumns = {{"a_k", kFieldTypeLong, kFieldNullable, 0},
                                       {"a_g", kFieldTypeLong, kFieldNullable | kFieldIndexed, 0},
                                       {"a_v", kFieldTypeLong, kFieldNullable, 0},
                                       {"a_s", kFieldTypeString, kFieldNullable, 8},
                                       {"a_d", kFieldTypeDouble, kFieldNullable, 0},
                                       {"a_u", kFieldTypeULong, 0, 0}};
// b_t here and a_u in the other table are not Nullable, so over no row they come out blank instead
// of NULL; RunCase allows for exactly these two.
const std::vector<Column> kBColumns = {{"b_k", kFieldTypeLong, kFieldNullable | kFieldIndexed, 0},
                                       {"b_w", kFieldTypeLong, kFieldNullable, 0},
                                       {"b_t", kFieldTypeString, 0, 8}};
// "ab" is the beginning of "abc", so a comparison that stops at the shorter text would merge two
// groups or lose a distinct value.
const char* const kWords[] = {"ab", "b", "ca", "d", "abc"};

// What an aggregate may be taken over, and whether the field is a number.
struct Source {
    const char* mName;
    // Sum and Avg are drawn for number fields only; Count, Min and Max also take texts.
    bool mNumber;
    // Fields of the second table may be drawn only when the statement joins it.
    bool mOfB;
};
// RunCase picks with a modulus of 6, the number of entries here; a new entry needs that modulus
// changed too.
const Source kSources[] = {{"a_v", true, false},  {"a_d", true, false}, {"a_u", true, false},
                           {"a_s", false, false}, {"b_w", true, true},  {"b_t", false, true}};
// The first letter of a field name tells its table, both in RunCase and in Q.
const char* const kGroupFields[] = {"a_g", "a_s", "a_u", "b_w", "b_t"};

// Keeps the same rows in our tables and in an in-memory SQLite database, then runs generated
// statements on both and compares the answers. One generator supplies the data and the statements,
// so a seed repeats a whole run, and an added or removed draw changes every case after it.
class Differential {
public:
    Differential(TmpTableTest& test, uint32_t seed) : mTest(test), mRng(seed) {}
    ~Differential() {
        if (mSqlite) sqlite3_close(mSqlite);
    }

    void MakeWorld(int world) {
        // SQLite starts afresh for each world, while our tables stay in the fixture's database;
        // the world's number in the names keeps those from colliding.
        if (mSqlite) sqlite3_close(mSqlite);
        ASSERT_EQ(sqlite3_open(":memory:", &mSqlite), SQLITE_OK);
        mA = "W" + std::to_string(world) + "A";
        mB = "W" + std::to_string(world) + "B";
        Exec("CREATE TABLE " + mA + " (a_k INTEGER, a_g INTEGER, a_v INTEGER, a_s TEXT, a_d REAL, a_u INTEGER)");
        Exec("CREATE TABLE " + mB + " (b_k INTEGER, b_w INTEGER, b_t TEXT)");
        // The value is drawn before the NULL decision, because arguments are evaluated before the
        // call, so a NULL uses up as many draws as a value does.
        auto maybe = [&](int percentNull, std::string value) -> std::optional<std::string> {
            if (int(mRng() % 100) < percentNull) return std::nullopt;
            return value;
        };
        // Texts are quoted without escaping, which is enough because the words in kWords contain
        // no quote.
        auto q = [](const std::optional<std::string>& v, bool text) {
            return !v ? std::string("NULL") : text ? "'" + *v + "'" : *v;
        };
        Fill(mA, kAColumns, [&]() {
            // Values come from narrow ranges so that groups, duplicates and join partners are
            // frequent. The doubles are quarters from -2 to 2, which binary holds exactly, so
            // their sums do not depend on the order of the rows. Values follow the column order,
            // here and in the SQL text below.
            join_test::Values v = {maybe(15, std::to_string(1 + mRng() % 4)),
                                   maybe(20, std::to_string(mRng() % 4)),
                                   maybe(20, std::to_string(int(mRng() % 11) - 5)),
                                   maybe(20, kWords[mRng() % 5]),
                                   maybe(20, std::to_string((int(mRng() % 17) - 8) / 4.0)),
                                   std::to_string(mRng() % 6)};
            const std::string sql = q(v[0], false) + ", " + q(v[1], false) + ", " + q(v[2], false) +
                                    ", " + q(v[3], true) + ", " + q(v[4], false) + ", " + *v[5];
            return std::pair{v, sql};
        });
        Fill(mB, kBColumns, [&]() {
            // b_k runs from 1 to 5 but a_k only to 4, so a key of 5 or NULL has no partner, and
            // the joins that keep B meet such rows.
            join_test::Values v = {maybe(15, std::to_string(1 + mRng() % 5)),
                                   maybe(25, std::to_string(mRng() % 5)), kWords[mRng() % 5]};
            const std::string sql =
                q(v[0], false) + ", " + q(v[1], false) + ", " + q(v[2], true);
            return std::pair{v, sql};
        });
    }

    // One generated statement over the current world, checked.
    void RunCase() {
        // This number steers the whole case: which fields may be drawn, the join operator through
        // ops, and the shape of the SQLite statement.
        const int join = int(mRng() % 4);  // 0 A alone, 1 inner, 2 keep A, 3 keep B
        std::vector<std::string> groups;
        for (const char* g : kGroupFields) {
            const bool ofB = g[0] == 'b';
            // A field is taken with a chance of one in four, up to two per statement. With none
            // taken the statement has no GROUP BY and is a plain total over all rows.
            if ((ofB && join == 0) || mRng() % 4 != 0 || groups.size() == 2) continue;
            groups.push_back(g);
        }
        std::vector<std::string> items, sqliteItems;
        std::vector<bool> isCount;
        // Group columns come first in the select list, so an index below groups.size() means the
        // same column in items and in groups; the blank row further down relies on that.
        for (const std::string& g : groups) {
            items.push_back(Q(g));
            sqliteItems.push_back(Q(g));
            // isCount marks the columns that show 0 rather than NULL when no row qualifies; it
            // stays parallel to items.
            isCount.push_back(false);
        }
        const int aggregates = 1 + int(mRng() % 4);
        for (int n = 0; n < aggregates; ++n) {
            static const char* const kinds[] = {"Count(*)", "Count", "Sum", "Avg", "Min", "Max"};
            const std::string kind = kinds[mRng() % 6];
            if (kind == "Count(*)") {
                items.push_back(kind);
                sqliteItems.push_back(kind);
                isCount.push_back(true);
                continue;
            }
            const Source* s = nullptr;
            // Draws until a source fits the kind and the join. It ends because a_v is a number of
            // the first table and so fits every case.
            while (s == nullptr) {
                const Source& c = kSources[mRng() % 6];
                if (c.mOfB && join == 0) continue;
                if (!c.mNumber && (kind == "Sum" || kind == "Avg")) continue;
                s = &c;
            }
            // DISTINCT cannot change a minimum or a maximum, so only Count, Sum and Avg get it,
            // one time in three.
            const bool distinct = kind != "Min" && kind != "Max" && mRng() % 3 == 0;
            const std::string inner = (distinct ? "DISTINCT " : "") + Q(s->mName);
            items.push_back(kind + "(" + inner + ")");
            sqliteItems.push_back((kind == "Sum" ? "total" : kind) + "(" + inner + ")");
            if (kind == "Sum") {
                // total() is never NULL: sum() keeps SQLite's NULL over no value.
                sqliteItems.back() = "sum(" + inner + ")";
            }
            isCount.push_back(kind == "Count");
        }
        std::string condition;
        // a_v lies between -5 and 5 and the limit between -3 and 3, so this condition usually
        // splits the rows.
        if (mRng() % 3 == 0) condition = Q("a_v") + " > " + std::to_string(int(mRng() % 7) - 3);
        // Replaces a condition drawn before. a_u goes no higher than 5, so no record of the first
        // table passes, and the empty result is tested regularly.
        if (mRng() % 8 == 0) condition = Q("a_u") + " > 100";  // nothing qualifies

        std::string sql = "SELECT ";
        for (size_t i = 0; i < items.size(); ++i) sql += (i ? ", " : "") + items[i];
        sql += " FROM " + mA + (join ? ", " + mB : "");
        std::vector<std::string> terms;
        // Indexed by join; the empty entry for 0 is not reached, since the join term is added only
        // for a join.
        static const char* const ops[] = {"", "=", "*=", "=*"};
        if (join) terms.push_back(mA + ".a_k " + ops[join] + " " + mB + ".b_k");
        if (!condition.empty()) terms.push_back(condition);
        for (size_t t = 0; t < terms.size(); ++t) sql += (t ? " AND " : " WHERE ") + terms[t];
        std::string groupBy;
        for (size_t i = 0; i < groups.size(); ++i) groupBy += (i ? ", " : "") + Q(groups[i]);
        if (!groupBy.empty()) sql += " GROUP BY " + groupBy;

        std::string lite = "SELECT ";
        for (size_t i = 0; i < sqliteItems.size(); ++i) lite += (i ? ", " : "") + sqliteItems[i];
        const std::string on = mA + ".a_k = " + mB + ".b_k";
        // A lone table needs no ON, so the condition goes straight into WHERE.
        if (join == 0) lite += " FROM " + mA + (condition.empty() ? "" : " WHERE " + condition);
        // When the first table is kept, the condition is on the kept side, so WHERE filters its
        // rows without touching the unmatched ones that pass.
        if (join == 1 || join == 2)
            lite += " FROM " + mA + (join == 1 ? " JOIN " : " LEFT JOIN ") + mB + " ON " + on +
                    (condition.empty() ? "" : " WHERE " + condition);
        // Here the condition is on the table that may lack a partner, so it belongs to ON. Take
        // b_k 2 whose one partner has a_v 1, under a_v > 2: in WHERE the row would vanish, in ON
        // it stays with NULLs for the first table, which is the result expected of our cursor.
        if (join == 3)
            lite += " FROM " + mB + " LEFT JOIN " + mA + " ON " + on +
                    (condition.empty() ? "" : " AND " + condition);
        if (!groupBy.empty()) lite += " GROUP BY " + groupBy;

        SCOPED_TRACE(sql);
        Grid expected = SqliteRows(lite);
        // The documented differences: a GROUP BY over no row gives one row
        // (counts 0, the rest NULL); a group's Count of no value is NULL.
        if (!groups.empty() && expected.empty()) {
            // Builds the one row our cursor gives over no input. For a_u, Count(*) and Sum(a_v)
            // without an outer join it is "0", "0", "NULL"; under an outer join the first cell is
            // "NULL" too.
            std::vector<std::string> row;
            for (size_t i = 0; i < items.size(); ++i) {
                // A blank column is NULL where its field is Nullable.
                // (copied columns are Nullable under an outer join).
                const bool outer = join >= 2;
                const std::string blank =
                    !outer && i < groups.size() && groups[i] == "a_u"   ? "0"
                    : !outer && i < groups.size() && groups[i] == "b_t" ? ""
                                                                        : "NULL";
                row.push_back(isCount[i] ? "0" : blank);
            }
            expected.push_back(row);
        } else if (!groups.empty()) {
            // SQLite gives 0 for a group whose counted field is NULL throughout, our cursor gives
            // NULL. Count(*) is left out, and a group key of 0 is untouched because isCount is
            // false for it. Without GROUP BY the 0 stays.
            for (auto& row : expected)
                for (size_t i = 0; i < row.size(); ++i)
                    if (isCount[i] && items[i] != "Count(*)" && row[i] == "0") row[i] = "NULL";
        }
        ASSERT_EQ(mTest.Open(sql), 0);
        Grid got = mTest.Rows();
        // Neither statement has an ORDER BY, so both grids are put in the same text order first.
        // "10" before "2" does no harm, since both sides are sorted alike.
        std::sort(got.begin(), got.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(got, expected);
        // Reached only when the statement opened, so RunDifferential can tell that every case was
        // really compared.
        ++mCases;
    }
    int Cases() const { return mCases; }

private:
    std::string Q(const std::string& field) const {
        return (field[0] == 'a' ? mA : mB) + "." + field;
    }
    template <class Make>
    void Fill(const std::string& name, const std::vector<Column>& columns, Make make) {
        RDL_BaseObject* t = mTest.Table(name.c_str(), columns, {});
        // A fifth of the tables are empty on purpose, the others have up to 29 records, so joins
        // with an empty side occur as well.
        const uint32_t n = mRng() % 5 == 0 ? 0 : mRng() % 30;
        std::vector<uint32_t> gone;
        for (uint32_t i = 0; i < n; ++i) {
            auto [values, sql] = make();
            const uint32_t rec = join_test::AddRecord(t, columns, values);
            // About one record in six is added to our table, left out of SQLite and deleted below.
            // If a deleted record still counted anywhere, the two answers would differ.
            if (mRng() % 6 == 0)
                gone.push_back(rec);
            else
                Exec("INSERT INTO " + name + " VALUES (" + sql + ")");
        }
        // Deleting after the last addition keeps the collected record numbers pointing at the
        // records that were meant.
        join_test::DeleteRecords(t, gone);
    }
    void Exec(const std::string& sql) {
        char* error = nullptr;
        // A failed ASSERT leaves only this function, not its caller; RunDifferential notices the
        // failure after the next case.
        ASSERT_EQ(sqlite3_exec(mSqlite, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
            << (error ? error : "") << " in " << sql;
    }
    Grid SqliteRows(const std::string& sql) {
        Grid rows;
        sqlite3_stmt* stmt = nullptr;
        // The function returns a value, so EXPECT is used and execution goes on. After a failed
        // prepare the statement is null: sqlite3_step then returns an error instead of a row, and
        // finalizing null does nothing.
        EXPECT_EQ(sqlite3_prepare_v2(mSqlite, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK)
            << sqlite3_errmsg(mSqlite) << " in " << sql;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
                // SQLite types each value, not the column, so the same sum may arrive as an
                // integer or a float; NumberText gives both the same text.
                switch (sqlite3_column_type(stmt, c)) {
                    case SQLITE_NULL:
                        row.push_back("NULL");
                        break;
                    case SQLITE_INTEGER:
                        row.push_back(NumberText(sqlite3_column_int64(stmt, c)));
                        break;
                    case SQLITE_FLOAT:
                        row.push_back(NumberText(sqlite3_column_double(stmt, c)));
                        break;
                    default:
                        row.push_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, c)));
                }
            }
            rows.push_back(row);
        }
        sqlite3_finalize(stmt);
        return rows;
    }

    // Statements go through the fixture, so its cursor and database must outlive this object.
    TmpTableTest& mTest;
    std::mt19937 mRng;
    sqlite3* mSqlite = nullptr;
    std::string mA, mB;
    int mCases = 0;
};

// Runs several statements on each world, because filling the tables costs more than a single
// query. The worlds are numbered from 0 and each number may be used once per database.
void RunDifferential(TmpTableTest& test, uint32_t seed, int worlds, int casesPerWorld) {
    Differential d(test, seed);
    for (int w = 0; w < worlds; ++w) {
        d.MakeWorld(w);
        for (int c = 0; c < casesPerWorld; ++c) {
            d.RunCase();
            // Stops at the first failure: the trace then names one statement, and later cases
            // would only bury it.
            if (::testing::Test::HasFailure()) return;
        }
    }
    // Guards against a run that ends early without reporting anything.
    EXPECT_EQ(d.Cases(), worlds * casesPerWorld);
}

TEST_F(TmpTableTest, GeneratedAggregatesAgreeWithSqlite) {
    RunDifferential(*this, 40112, 12, 30);
}

// A suite name of its own lets the long run be selected or left out by filter, with the same
// fixture.
class TmpTableTestSlow : public TmpTableTest {};
TEST_F(TmpTableTestSlow, ThousandsOfGeneratedAggregatesAgreeWithSqlite) {
    RunDifferential(*this, 7, int(ztest::SlowScaled(100, 4)), 40);
}

// --- the accumulators ---------------------------------------------------------------

TEST_F(TmpTableTest, AccumulatorsWrapSignAndKeepDigits) {
    // The first row holds the extreme values and the second moves each sum past or back from the
    // limit: 4294967295 + 1 needs 33 bits, 2^64 - 1 + 2 leaves 1, and -8388608 + 3 gives -8388605,
    // whose half is -4194302.5.
    Table("N",
          {{"ul", kFieldTypeULong, 0, 0},
           {"ull", kFieldTypeULLong, 0, 0},
           {"sh", kFieldTypeShort, 0, 0},
           {"me", kFieldTypeMedium, 0, 0},
           {"um", kFieldTypeUMedium, 0, 0}},
          {{"4294967295", "18446744073709551615", "-5", "-8388608", "16777215"},
           {"1", "2", "3", "3", "1"}});
    struct Case {
        const char* sql;
        std::vector<std::string> row;
    };
    const Case cases[] = {
        // Sums of 32-bit unsigned values do not wrap at 32 bits.
        {"SELECT Sum(ul), Avg(ul) FROM N", {"4294967296", "2147483648"}},
        // 64-bit sums wrap modulo 2^64 without a check.
        {"SELECT Sum(ull) FROM N", {"1"}},
        {"SELECT Sum(sh), Avg(sh) FROM N", {"-2", "-1"}},
        // Medium takes its sign from bit 23; UMedium has none.
        {"SELECT Sum(me), Sum(um), Avg(me) FROM N", {"-8388605", "16777216", "-4194302.5"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        ASSERT_EQ(Open(c.sql), 0);
        EXPECT_EQ(Rows(), Grid{c.row});
    }
    // The printed text does not show a column's type, so it is checked here: an unsigned sum is
    // ULLong, a signed one LLong, and an average Double.
    ASSERT_EQ(Open("SELECT Sum(ul), Sum(sh), Avg(ul) FROM N"), 0);
    EXPECT_EQ(mCursor->GetField(1)->GetType(), kFieldTypeULLong);
    EXPECT_EQ(mCursor->GetField(2)->GetType(), kFieldTypeLLong);
    EXPECT_EQ(mCursor->GetField(3)->GetType(), kFieldTypeDouble);
}

TEST_F(TmpTableTest, DoubleSumsMatchALongDoubleReference) {
    RDL_BaseObject* t = Table("D", {{"x", kFieldTypeDouble, 0, 0}, {"g", kFieldTypeLong, 0, 0}}, {});
    std::mt19937_64 rng(5);
    // One running sum per group, built in the order the records are added.
    long double reference[2] = {0, 0};
    for (int i = 0; i < 3000; ++i) {
        // Magnitudes over many orders, both signs: a plain double sum
        // loses the small ones.
        const double x = std::ldexp(double(rng() % 1000000) - 500000.0, int(rng() % 60) - 30);
        // The record is composed in the table's own fields: blank it, set the fields, then add it.
        // Without the blanking, values of the previous record could remain.
        t->SetBlank();
        t->GetFieldByName("x")->SetData(&x);
        const int32_t g = i % 2;
        t->GetFieldByName("g")->SetData(&g);
        t->AddRecord();
        reference[g] += x;
    }
    ASSERT_EQ(Open("SELECT g, Sum(x) FROM D GROUP BY g"), 0);
    ASSERT_TRUE(mCursor->FirstRecord());
    for (int g = 0; g < 2; ++g) {
        double sum = 0;
        // The raw double is read because CellOf would round it to 12 digits, far coarser than the
        // tolerance below.
        std::memcpy(&sum, mCursor->GetField(2)->GetValuePtr(), sizeof sum);
        // The tolerance is a relative 1e-15, about four and a half units of double rounding; the
        // tiny constant keeps it above zero should the reference be 0. The loop expects group 0
        // before group 1.
        EXPECT_NEAR(sum, double(reference[g]), std::fabs(double(reference[g])) * 1e-15 + 1e-300);
        mCursor->NextRecord();
    }
}

// --- the faults mended ----------------------------------------------------------------

TEST_F(TmpTableTest, ColumnNamesAreUniqueAndAsWritten) {
    // The price 2.5 occurs twice, so Sum gives 8.5 while the distinct average is (2.5 + 3.5) / 2 =
    // 3. Repeated select items get "#2" appended, so that each column can be found by its name.
    Table("T", {{"x", kFieldTypeLong, 0, 0}, {"price", kFieldTypeDouble, 0, 0}},
          {{"1", "2.5"}, {"1", "3.5"}, {"2", "2.5"}});
    struct Case {
        const char* sql;
        std::vector<std::string> names;
        Grid rows;
    };
    const Case cases[] = {
        {"SELECT Count(*), Sum(price), Avg(DISTINCT price) FROM T",
         {"Count(*)", "Sum(price)", "Avg(DISTINCT price)"},
         {{"3", "8.5", "3"}}},
        {"SELECT Count(*), Count(*) FROM T", {"Count(*)", "Count(*)#2"}, {{"3", "3"}}},
        {"SELECT x, x, Count(*) FROM T GROUP BY x",
         {"x", "x#2", "Count(*)"},
         {{"1", "1", "2"}, {"2", "2", "1"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        ASSERT_EQ(Open(c.sql), 0);
        EXPECT_EQ(Names(), c.names);
        EXPECT_EQ(Rows(), c.rows);
    }
}

TEST_F(TmpTableTest, BuildErrorsAreTheCursorsCode) {
    // ORDER BY has to name a selected column, and Sum and Avg refuse a text; the second and fourth
    // cases hit the same errors with a GROUP BY.
    Table("T", {{"x", kFieldTypeLong, 0, 0}, {"s", kFieldTypeString, 0, 10}}, {{"1", "a"}});
    struct Case {
        const char* sql;
        int32_t code;
    };
    const Case cases[] = {
        {"SELECT Count(*) FROM T ORDER BY x", kErrOrderByField},
        {"SELECT x, Count(*) FROM T GROUP BY x ORDER BY s", kErrOrderByField},
        {"SELECT Sum(s) FROM T", kErrWrongFieldType},
        {"SELECT x, Avg(s) FROM T GROUP BY x", kErrWrongFieldType},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(Open(c.sql), c.code);
        EXPECT_EQ(mCursor->GetRecordCount(), 0u);
        // A failed build leaves no temporary table and no file of one.
        EXPECT_EQ(Db()->GetTempTables().GetCount(), 0u);
        // Checked besides the table count, because files could stay behind after their table
        // object is gone.
        EXPECT_EQ(TemporaryFiles(), 0u);
    }
}

TEST_F(TmpTableTest, RowsWithoutAPartnerCountAsNull) {
    // Three A records, one with a partner in B; w is not Nullable.
    Table("A", {{"k", kFieldTypeLong, 0, 0}}, {{"1"}, {"2"}, {"3"}});
    Table("B", {{"k", kFieldTypeLong, 0, 0}, {"w", kFieldTypeLong, 0, 0}}, {{"1", "7"}});
    // Count(*) counts all three joined rows, while the aggregates over B.w see just the 7. Were
    // the missing partners taken as 0, the count would be 3 and the minimum 0.
    ASSERT_EQ(Open("SELECT Count(*), Count(B.w), Avg(B.w), Min(B.w), Sum(B.w) FROM A, B "
                   "WHERE A.k *= B.k"),
              0);
    EXPECT_EQ(Rows(), (Grid{{"3", "1", "7", "7", "7"}}));
    // Grouped: the groups without a partner show no value at all.
    ASSERT_EQ(Open("SELECT A.k, Count(B.w), Min(B.w) FROM A, B WHERE A.k *= B.k GROUP BY A.k"), 0);
    // A group without any value shows NULL for its count, unlike the ungrouped form, which shows
    // 0.
    EXPECT_EQ(Rows(), (Grid{{"1", "1", "7"}, {"2", "NULL", "NULL"}, {"3", "NULL", "NULL"}}));
}

TEST_F(TmpTableTest, MissingPartnersGroupWithNull) {
    Table("A", {{"k", kFieldTypeLong, 0, 0}, {"s", kFieldTypeLong, 0, 0}},
          {{"1", "5"}, {"2", "6"}, {"3", "5"}, {"4", "6"}});
    Table("B", {{"k", kFieldTypeLong, 0, 0}, {"w", kFieldTypeLong, kFieldNullable, 0}},
          {{"1", std::nullopt}, {"2", "4"}, {"4", std::nullopt}});
    // A.k 1 and 4 have partners whose w is NULL, 3 none: one NULL group,
    // also under a second key and a distinct count.
    ASSERT_EQ(Open("SELECT B.w, Count(*), Count(DISTINCT A.s) FROM A, B WHERE A.k *= B.k "
                   "GROUP BY B.w"),
              0);
    // The NULL group holds A.k 1, 3 and 4 with s 5, 5 and 6: three rows, two distinct values. NULL
    // sorts before 4.
    EXPECT_EQ(Rows(), (Grid{{"NULL", "3", "2"}, {"4", "1", "1"}}));
    ASSERT_EQ(Open("SELECT B.w, A.s, Count(*) FROM A, B WHERE A.k *= B.k GROUP BY B.w, A.s"), 0);
    // With s as second key the NULL group splits into 5 (A.k 1 and 3) and 6 (A.k 4); A.k 2 forms
    // the last row.
    EXPECT_EQ(Rows(), (Grid{{"NULL", "5", "2"}, {"NULL", "6", "1"}, {"4", "6", "1"}}));
}

TEST_F(TmpTableTest, SecondDistinctAggregateHasItsOwnValues) {
    // In group 1, a repeats where b does not, and the other way round.
    Table("T",
          {{"g", kFieldTypeLong, 0, 0}, {"a", kFieldTypeLong, 0, 0}, {"b", kFieldTypeLong, 0, 0}},
          {{"1", "5", "1"}, {"1", "5", "2"}, {"1", "6", "2"}, {"2", "1", "9"}, {"2", "2", "9"}});
    // In group 1, a is 5, 5, 6 and b is 1, 2, 2: two distinct values each, a distinct sum of 1 + 2
    // = 3, and a plain count of 3. Skipping rows by the repeats of a alone would lose the first 2
    // of b.
    ASSERT_EQ(Open("SELECT g, Count(DISTINCT a), Count(DISTINCT b), Sum(DISTINCT b), "
                   "Count(a) FROM T GROUP BY g"),
              0);
    EXPECT_EQ(Rows(), (Grid{{"1", "2", "2", "3", "3"}, {"2", "2", "1", "9", "2"}}));
    ASSERT_EQ(Open("SELECT Count(DISTINCT a), Avg(DISTINCT b), Count(DISTINCT b) FROM T"), 0);
    // Over the whole table a has 5, 6, 1, 2 and b has 1, 2, 9, whose average is 4.
    EXPECT_EQ(Rows(), (Grid{{"4", "4", "3"}}));
}

TEST_F(TmpTableTest, UnrankedKeysCompareWholeValues) {
    // A field indexed by words has no rank per record.
    Table("W",
          {{"w", kFieldTypeString, kFieldIndexed | kFieldByWords, 20},
           {"n", kFieldTypeLong, 0, 0}},
          {{"red fox", "1"}, {"blue", "2"}, {"red fox", "3"}, {"zebra crossing", "4"}, {"blue", "5"}});
    // The key is the whole text: "red fox" is one group with 1 + 3 = 4, not one group for each
    // word.
    ASSERT_EQ(Open("SELECT w, Count(*), Sum(n) FROM W GROUP BY w"), 0);
    EXPECT_EQ(Rows(), (Grid{{"blue", "2", "7"}, {"red fox", "2", "4"}, {"zebra crossing", "1", "4"}}));
    ASSERT_EQ(Open("SELECT Max(w), Min(w), Count(DISTINCT w) FROM W"), 0);
    EXPECT_EQ(Rows(), (Grid{{"zebra crossing", "blue", "3"}}));
}

TEST_F(TmpTableTest, OrderByWorksWhereTheTableSortDeclines) {
    RDL_BaseObject* t =
        Table("T", {{"g", kFieldTypeLong, 0, 0}, {"bin", kFieldTypeFixedBinary, 0, 4}}, {});
    // Group 2 has both the smallest and the largest value, so ordering by Max and by Min puts it
    // first for opposite reasons.
    for (const auto& [g, hex] : std::vector<std::pair<const char*, const char*>>{
             {"1", "BB"}, {"2", "AA"}, {"2", "DD"}, {"3", "CC"}}) {
        t->SetBlank();
        t->GetFieldByName("g")->SetString(g);
        KRN_String bytes(hex);
        t->GetFieldByName("bin")->SetXMLString(bytes);
        t->AddRecord();
    }
    // A binary column has no rank map: the order comes from its values.
    ASSERT_EQ(Open("SELECT g, Max(bin), Count(*) FROM T GROUP BY g ORDER BY 2 DESC"), 0);
    EXPECT_EQ(Rows(), (Grid{{"2", "DD", "2"}, {"3", "CC", "1"}, {"1", "BB", "1"}}));
    ASSERT_EQ(Open("SELECT g, Min(bin) FROM T GROUP BY g ORDER BY 2, 1 DESC"), 0);
    EXPECT_EQ(Rows(), (Grid{{"2", "AA"}, {"1", "BB"}, {"3", "CC"}}));
    ASSERT_EQ(Open("SELECT g, Count(*) FROM T GROUP BY g ORDER BY 2 DESC, 1 DESC"), 0);
    // Groups 1 and 3 tie on a count of 1, so the second sort key decides and puts 3 first.
    EXPECT_EQ(Rows(), (Grid{{"2", "2"}, {"3", "1"}, {"1", "1"}}));
}

TEST_F(TmpTableTest, EmptyResultsGiveOneRow) {
    // Both records have a NULL x, so a group can exist and still have no value to aggregate.
    Table("T", {{"g", kFieldTypeLong, kFieldNullable, 0}, {"x", kFieldTypeLong, kFieldNullable, 0}},
          {{"1", std::nullopt}, {"1", std::nullopt}});
    struct Case {
        const char* sql;
        Grid rows;
    };
    const Case cases[] = {
        {"SELECT g, Count(*), Count(x), Sum(x), Max(x) FROM T WHERE g > 5 GROUP BY g",
         {{"NULL", "0", "0", "NULL", "NULL"}}},
        {"SELECT Count(*), Count(x), Sum(x), Avg(x) FROM T", {{"2", "0", "NULL", "NULL"}}},
        {"SELECT g, Count(x), Count(DISTINCT x) FROM T GROUP BY g", {{"1", "NULL", "NULL"}}},
        {"SELECT Count(DISTINCT x) FROM T", {{"0"}}},
    };
    for (const Case& c : cases) {
        // The cases tell two situations apart: no qualifying row gives counts of 0 even with GROUP
        // BY, while an existing group without values gives NULL. Without GROUP BY the count stays
        // 0.
        SCOPED_TRACE(c.sql);
        ASSERT_EQ(Open(c.sql), 0);
        EXPECT_EQ(Rows(), c.rows);
    }
}

TEST_F(TmpTableTest, ExportWritesTheGroupsInGroupOrder) {
    Table("T", {{"g", kFieldTypeLong, 0, 0}}, {{"2"}, {"1"}, {"2"}, {"3"}, {"2"}});
    ASSERT_EQ(Open("SELECT g, Count(*) FROM T GROUP BY g ORDER BY 2 DESC"), 0);
    // The cursor follows ORDER BY, with the tied groups 1 and 3 in group order; the export further
    // down does not, and starts with group 1.
    EXPECT_EQ(Rows(), (Grid{{"2", "3"}, {"1", "1"}, {"3", "1"}}));
    const std::string path = (mDataBase->Dir().Path() / "groups.txt").string();
    mCursor->ExportText(new KRN_FileWin(path.c_str()), true, '\t', '\n', "Export");
    // Opened in binary so that line ends are compared byte for byte. The cursor still exists here,
    // so ExportText must have written everything out by the time it returns.
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "1\t1\n2\t3\n3\t1\n");
}

// --- the one owner of the materialised table --------------------------------------------

TEST_F(TmpTableTest, TheCursorTableDropsItsTableAndFiles) {
    Table("T", {{"g", kFieldTypeLong, 0, 0}, {"s", kFieldTypeString, kFieldNullable, 10}},
          {{"1", "x"}, {"2", "y"}, {"2", std::nullopt}});
    ASSERT_EQ(Open("SELECT g, Count(s), Max(s) FROM T GROUP BY g ORDER BY 3"), 0);
    // These checks prove that the table and its files exist while the cursor is open; without them
    // the zeros after the reset would mean nothing.
    ASSERT_EQ(Db()->GetTempTables().GetCount(), 1u);
    EXPECT_EQ(Db()->GetTempTables().Get(1)->GetObjectID(), -1);
    EXPECT_GT(TemporaryFiles(), 0u);
    EXPECT_TRUE(mCursor->IsReadOnly());
    // The result is a computed copy with no record behind a row to write to, so the update is
    // refused and the reason is left in the cursor's error code.
    EXPECT_FALSE(mCursor->UpdateRecord());
    EXPECT_EQ(mCursor->GetErrorCode(), kErrCantBeUpdated);
    // Destroying the cursor is the only step taken here, so the table and its files must go
    // through its destructor.
    mCursor.reset();
    EXPECT_EQ(Db()->GetTempTables().GetCount(), 0u);
    EXPECT_EQ(TemporaryFiles(), 0u);
    // The next temporary table, numbered -1 again, starts empty.
    ASSERT_EQ(Open("SELECT Count(*) FROM T WHERE g > 1"), 0);
    // Records or index files left from the first result would show up as extra rows under the
    // reused number.
    EXPECT_EQ(Rows(), (Grid{{"2"}}));
}

TEST_F(TmpTableTest, LeftoverTemporaryFilesGoWhenTheDatabaseOpens) {
    // A table saved in the structure, so that it is there after the open.
    RDL_BaseObject* t = Db()->CreateBaseObject("T");
    KRN_BaseField* g = t->CreateField("g", kFieldTypeLong, 0, nullptr, nullptr);
    for (const char* v : {"1", "2"}) {
        t->SetBlank();
        g->SetString(v);
        t->AddRecord();
    }
    // Writes the records out, since the database is closed and opened again before T is queried.
    t->Flush();
    // A temporary table left behind by a close that never dropped it.
    RDL_BaseObject* left = RDL_MakeBaseObject(Db(), "tmp", nullptr, kRDL_NoInheritance, true);
    left->Open();
    KRN_BaseField* c = left->CreateField("Count(*)", kFieldTypeULong, 0, nullptr, nullptr);
    ASSERT_NE(c, nullptr);
    // Five records, whereas the later result has one: if the leftovers survived under the same
    // number, the row and record counts at the end would be wrong.
    for (int i = 0; i < 5; ++i) {
        left->SetBlank();
        left->AddRecord();
    }
    left->Flush();
    delete left;  // the files stay
    // Makes sure there is something to clear away before the reopening is tested.
    ASSERT_GT(TemporaryFiles(), 0u);
    const std::string path = (mDataBase->Dir().Path() / "db").string();
    // Closing and reopening the same path is what triggers the clearing. The pointers t and g are
    // not used from here on; the statement finds T by name.
    Db()->Close();
    Db()->Open(path.c_str(), nullptr);
    EXPECT_EQ(TemporaryFiles(), 0u);
    ASSERT_EQ(Open("SELECT Count(*) FROM T"), 0);
    EXPECT_EQ(Rows(), (Grid{{"2"}}));
    EXPECT_EQ(mCursor->GetRecordCount(), 1u);
}

}  // namespace
