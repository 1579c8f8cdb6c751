// Parsing SELECT statements beside SQLite 3's statement compiler, in one
// run, on the same texts over the same schema.
//
// Ours: RDL_Parser over the SELECT fixture database (tests/support/
// SelectFixture.h), which resolves every name and builds the FROM
// entries, the select list, the WHERE tree, the link records and the sort
// keys. SQLite: sqlite3_prepare_v2 and sqlite3_finalize of the same text
// over tables with the same columns (outer joins written *= for ours are
// LEFT JOIN ... ON for SQLite). The statements (fixed seed) join 2 to 4
// tables through written equalities and carry 5 to 20 conditions in all
// (comparisons, LIKE, IS [NOT] NULL, NOT and OR groups on one entry), with
// an ORDER BY. Both sides must accept every statement, and our select-list
// count must equal sqlite3_column_count. The engines run in alternating
// slices (bench/BenchPeer.h); the database lives in a private folder made
// by mkdtemp.
//
// Usage: select_bench [--small | STATEMENT_COUNT]   (default 100,000; --small 10,000)
// Output: the seconds of both, then
//   ratio parse <ours/peer>   (time ratio; below 1 means ours is faster)
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchPeer.h"
#include "bench/BenchReport.h"
#include "kernel/KRN_Cache.h"
#include "query/RDL_Parser.h"
#include "tables/KRN_Engine.h"
#include "tests/support/SelectFixture.h"

namespace {

constexpr uint32_t kSeed = 20261228;
constexpr uint32_t kSlice = 1000;

struct Column {
    const char* mName;  // as written in a statement
    bool mNumber;       // Long or Double: compared with numbers
    bool mKey;          // a Long that joins with the other keys
};
struct Table {
    const char* mName;
    std::vector<Column> mColumns;
};

// The fixture's single-level tables; the SQLite schema mirrors them.
const std::vector<Table> kTables = {
    {"Loose", {{"l_x", true, true}, {"l_name", false, false}}},
    {"Spare", {{"s_x", true, true}, {"s_label", false, false}}},
    {"Person",
     {{"p_id", true, true},
      {"p_name", false, false},
      {"[Order Date]", false, false},
      {"p_tag", false, false}}},
    {"Orders",
     {{"o_ref", true, true},
      {"o_name", false, false},
      {"o_amount", true, false},
      {"o_note", false, false},
      {"o_person", true, false}}},
};

const char* const kSchema =
    "CREATE TABLE Loose(l_x INTEGER, l_name TEXT);"
    "CREATE TABLE Spare(s_x INTEGER, s_label TEXT);"
    "CREATE TABLE Person(p_id INTEGER UNIQUE, p_name TEXT, [Order Date] TEXT, p_tag TEXT);"
    "CREATE TABLE Orders(o_ref INTEGER, o_name TEXT, o_amount REAL, o_note TEXT, o_person "
    "INTEGER);";

struct Statement {
    std::string mOurs;
    std::string mPeer;
    uint32_t mColumns;  // the select-list count both must report
};

const Column& KeyOf(const Table& t) {
    for (const Column& c : t.mColumns)
        if (c.mKey) return c;
    std::abort();
}

class Generator {
public:
    Statement Next() {
        const uint32_t k = 2 + Pick(3);  // tables joined
        std::vector<const Table*> from;
        for (uint32_t i = 0; i < k; ++i) from.push_back(&kTables[Pick(uint32_t(kTables.size()))]);
        auto alias = [](uint32_t i) { return "t" + std::to_string(i + 1); };

        Statement s;
        std::string select;
        s.mColumns = 0;
        if (Pick(3) == 0) {
            select = "*";
            for (const Table* t : from) s.mColumns += uint32_t(t->mColumns.size());
        } else {
            const uint32_t n = 1 + Pick(5);
            for (uint32_t i = 0; i < n; ++i) {
                const uint32_t e = Pick(k);
                const Table& t = *from[e];
                select += (i ? ", " : "") + alias(e) + "." +
                          t.mColumns[Pick(uint32_t(t.mColumns.size()))].mName;
            }
            s.mColumns = n;
        }

        // The joins: t1 - t2 - ... - tk; the first may keep t1's records.
        const bool outer = Pick(4) == 0;
        std::vector<std::string> conditions;
        std::string peerFrom = std::string(from[0]->mName) + " t1";
        for (uint32_t i = 1; i < k; ++i) {
            const std::string left = alias(i - 1) + "." + KeyOf(*from[i - 1]).mName;
            const std::string right = alias(i) + "." + KeyOf(*from[i]).mName;
            const std::string entry = std::string(from[i]->mName) + " " + alias(i);
            if (i == 1 && outer) {
                conditions.push_back(left + " *= " + right);
                peerFrom += " LEFT JOIN " + entry + " ON " + left + " = " + right;
            } else {
                conditions.push_back(left + " = " + right);
                peerFrom += ", " + entry;
            }
        }
        const uint32_t total = 5 + Pick(16);
        std::vector<std::string> peerConditions(conditions.begin() + (outer ? 1 : 0),
                                                conditions.end());
        while (conditions.size() < total) {
            const uint32_t e = Pick(k);
            std::string c = Leaf(alias(e), *from[e]);
            if (Pick(5) == 0) c = "(" + c + " OR " + Leaf(alias(e), *from[e]) + ")";
            if (Pick(6) == 0) c = "NOT " + (c[0] == '(' ? c : "(" + c + ")");
            conditions.push_back(c);
            peerConditions.push_back(c);
        }
        auto joinAnd = [](const std::vector<std::string>& v) {
            std::string w;
            for (size_t i = 0; i < v.size(); ++i) w += (i ? " AND " : "") + v[i];
            return w;
        };
        const Table& sortTable = *from[0];
        const std::string order =
            " ORDER BY t1." +
            std::string(sortTable.mColumns[Pick(uint32_t(sortTable.mColumns.size()))].mName) +
            (Pick(2) ? " DESC" : "");
        std::string ourFrom;
        for (uint32_t i = 0; i < k; ++i)
            ourFrom += (i ? ", " : "") + std::string(from[i]->mName) + " " + alias(i);
        s.mOurs = "SELECT " + select + " FROM " + ourFrom + " WHERE " + joinAnd(conditions) + order;
        s.mPeer =
            "SELECT " + select + " FROM " + peerFrom + " WHERE " + joinAnd(peerConditions) + order;
        return s;
    }

private:
    uint32_t Pick(uint32_t n) { return uint32_t(mRandom() % n); }
    std::string Leaf(const std::string& alias, const Table& t) {
        const Column& c = t.mColumns[Pick(uint32_t(t.mColumns.size()))];
        const std::string name = alias + "." + c.mName;
        static const char* const kOps[] = {"=", "<", ">", "<=", ">=", "<>"};
        switch (Pick(8)) {
            case 0:
                return name + " IS NULL";
            case 1:
                return name + " IS NOT NULL";
            case 2:
                if (!c.mNumber) return name + " LIKE 'ab" + std::to_string(Pick(100)) + "%'";
                [[fallthrough]];
            default:
                return name + " " + kOps[Pick(6)] + " " +
                       (c.mNumber ? std::to_string(Pick(100000))
                                  : "'v" + std::to_string(Pick(1000)) + "'");
        }
    }
    std::mt19937 mRandom{kSeed};
};

}  // namespace

int main(int argc, char** argv) {
    const uint32_t count = bench::RecordCount(argc, argv, 100000, 10000);
    const std::string folder = bench::MakePrivateFolder("select_bench");

    KRN_InitEngine();
    KRN_InitCaches(kMinMainCacheSize);
    std::unique_ptr<RDL_DataBase> db = select_fixture::Make(folder + "/select");
    sqlite3* peer = nullptr;
    bench::Check(sqlite3_open(":memory:", &peer), peer, "open");
    bench::Exec(peer, kSchema);

    Generator generator;
    std::vector<Statement> statements;
    statements.reserve(count);
    for (uint32_t i = 0; i < count; ++i) statements.push_back(generator.Next());

    double oursTime = 0, peerTime = 0;
    uint64_t oursSum = 0, peerSum = 0;
    select_fixture::Cursor cursor(db.get());
    bench::Interleave(
        count, kSlice,
        [&](uint32_t from, uint32_t to) {
            for (uint32_t i = from; i < to; ++i) {
                cursor.SetSQL(statements[i].mOurs);
                RDL_Parser parser(&cursor);
                if (parser.Parse() != 0) {
                    std::fprintf(stderr, "ours refused (%d): %s\n", cursor.GetErrorCode(),
                                 statements[i].mOurs.c_str());
                    std::exit(1);
                }
                oursSum = bench::Mix(oursSum, parser.GetSelectList().GetCount());
            }
        },
        [&](uint32_t from, uint32_t to) {
            for (uint32_t i = from; i < to; ++i) {
                sqlite3_stmt* stmt = bench::Prepare(peer, statements[i].mPeer.c_str());
                peerSum = bench::Mix(peerSum, uint64_t(sqlite3_column_count(stmt)));
                sqlite3_finalize(stmt);
            }
        },
        oursTime, peerTime);

    uint64_t expected = 0;
    for (const Statement& s : statements) expected = bench::Mix(expected, s.mColumns);
    if (oursSum != peerSum || oursSum != expected) {
        std::fprintf(stderr, "select-list counts differ from SQLite's column counts\n");
        return 1;
    }
    std::printf("%u statements, joins of 2 to 4 tables, 5 to 20 conditions each\n", count);
    const std::vector<bench::Ratio> rows = {{"parse", oursTime, peerTime}};
    bench::PrintTimes(rows);
    bench::PrintRatios(rows);

    sqlite3_close(peer);
    db.reset();
    KRN_FreeCaches();
    KRN_ShutDownEngine();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return 0;
}
