// RDL_JoinSet_Builder against two oracles over generated data. Each world
// is four small stored tables (0 to 30 records; two nullable keys from a
// domain of four values, an indexed value; some records deleted). Each
// case is a SELECT over two to four FROM entries with aliases (a table may
// appear twice, joined with itself on two different keys), inner and outer
// joins along a spanning tree plus, at
// times, a cycle, one or two key pairs per joined pair, and single-table
// conditions. The real parser makes the link records; each entry's
// selection is the stored table's condition-tree search of its leaves; the
// builder runs; its rows, projected onto a random part of the FROM list,
// are compared as a multiset with
//  - a nested-loop oracle that applies the parsed link records in the
//    builder's pass order to the model's records, and
//  - SQLite, where the pass order has a join form: each entry a derived
//    table of its own conditions (conditions apply before the join), joins
//    in pass order on the conditions as written, and the links met with
//    both entries joined in WHERE.
// Rows compare as tuples of record identifiers (0, or SQLite's NULL, for a
// missing partner). A FROM list the links do not connect fails with 615.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "cursors/RDL_JoinSet_Builder.h"
#include "fields/SQL_Condition.h"
#include "kernel/KRN_BitSet.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "query/RDL_Parser.h"
#include "query/SQL_LInfo.h"
#include "query/SQL_ObjectsArray.h"
#include "tables/RDL_RdbRelation.h"
#include "tests/cursors/JoinTestSupport.h"
#include "tests/support/SelectFixture.h"
#include "tests/support/SlowTest.h"

namespace {

using join_test::Rows;
using stored_chain::Column;

const std::vector<Column> kColumns = {{"k1", kFieldTypeLong, kFieldNullable, 0},
                                      {"k2", kFieldTypeLong, kFieldNullable | kFieldIndexed, 0},
                                      {"v", kFieldTypeLong, kFieldIndexed, 0}};
constexpr int kTables = 4;

struct Record {
    std::optional<int> k[2];
    int v = 0;
};
using Table = std::map<uint32_t, Record>;  // live records by RecID

// A single-table condition: column 0 k1, 1 k2, 2 v.
struct Leaf {
    int entry;
    int column;
    std::string op;  // "=", "<", ">", "<=", ">=", "IS NULL", "IS NOT NULL"
    int value;
    bool Holds(const Record& r) const {
        if (op == "IS NULL") return !r.k[column];
        if (op == "IS NOT NULL") return bool(r.k[column]);
        std::optional<int> x = column == 2 ? std::optional<int>(r.v) : r.k[column];
        if (!x) return false;
        if (op == "=") return *x == value;
        if (op == "<") return *x < value;
        if (op == ">") return *x > value;
        if (op == "<=") return *x <= value;
        return *x >= value;
    }
    std::string Text(bool qualified) const {
        std::string s = qualified ? "e" + std::to_string(entry) + "." : "";
        s += kColumns[column].mName;
        s += " " + op;
        if (op[0] != 'I') s += " " + std::to_string(value);
        return s;
    }
};

uint8_t KindOf(int k) {
    static const uint8_t kinds[] = {kSqlJoinInner, kSqlJoinKeepA, kSqlJoinKeepB, kSqlJoinKeepBoth};
    return kinds[k];
}
const char* OperatorOf(uint8_t kind) {
    switch (kind) {
        case kSqlJoinKeepA:
            return "*=";
        case kSqlJoinKeepB:
            return "=*";
        case kSqlJoinKeepBoth:
            return "*=*";
        default:
            return "=";
    }
}

// A generated statement.
struct Case {
    std::vector<int> tables;  // the table of each FROM entry
    std::vector<Leaf> leaves;
    // The written join conditions: entry, key column, entry, key column.
    std::vector<std::array<int, 4>> joins;
    std::string sql;
    bool connected = true;
};

// One step of the pass order, as the oracle and SQLite run it.
struct Step {
    enum Kind { kStart, kExtend, kFilter } kind;
    int a, b;  // FROM positions (0-based) of the record's entries
    uint8_t join;
    std::vector<std::pair<int, int>> pairs;  // key columns: a's, b's
    bool aJoined = false;                    // extension: which entry was joined
};

class JoinDifferential {
public:
    JoinDifferential(RDL_DataBase* db, uint32_t seed) : mDataBase(db), mRng(seed) {}
    ~JoinDifferential() {
        if (mSqlite) sqlite3_close(mSqlite);
    }

    void MakeWorld(int world) {
        if (mSqlite) sqlite3_close(mSqlite);
        ASSERT_EQ(sqlite3_open(":memory:", &mSqlite), SQLITE_OK);
        for (int t = 0; t < kTables; ++t) {
            mNames[t] = "W" + std::to_string(world) + "T" + std::to_string(t);
            mObjects[t] = join_test::MakeTable(mDataBase, mNames[t].c_str(), kColumns);
            Exec("CREATE TABLE " + mNames[t] + " (rid INTEGER, k1 INTEGER, k2 INTEGER, v INTEGER)");
            mModel[t].clear();
            const uint32_t n = t == 3 && mRng() % 4 == 0 ? 0 : mRng() % 31;
            std::vector<uint32_t> dropped;
            for (uint32_t i = 0; i < n; ++i) {
                Record r;
                for (auto& k : r.k)
                    if (mRng() % 4 != 0) k = int(1 + mRng() % 4);
                r.v = int(mRng() % 10);
                auto text = [](const std::optional<int>& k) {
                    return k ? std::optional<std::string>(std::to_string(*k)) : std::nullopt;
                };
                const uint32_t rec = join_test::AddRecord(
                    mObjects[t], kColumns, {text(r.k[0]), text(r.k[1]), std::to_string(r.v)});
                if (mRng() % 7 == 0) {
                    dropped.push_back(rec);
                    continue;
                }
                mModel[t][rec] = r;
                auto sql = [](const std::optional<int>& k) {
                    return k ? std::to_string(*k) : std::string("NULL");
                };
                Exec("INSERT INTO " + mNames[t] + " VALUES (" + std::to_string(rec) + ", " +
                     sql(r.k[0]) + ", " + sql(r.k[1]) + ", " + std::to_string(r.v) + ")");
            }
            join_test::DeleteRecords(mObjects[t], dropped);
        }
    }

    Case Generate() {
        Case c;
        const int n = 2 + int(mRng() % 3);
        for (int i = 0; i < n; ++i) c.tables.push_back(int(mRng() % kTables));
        // A spanning tree, a cycle at times, and at times a tree edge lost.
        std::vector<std::pair<int, int>> edges;
        for (int i = 1; i < n; ++i) edges.push_back({int(mRng() % i), i});
        for (int extra = 0; n > 2 && extra < 2 && mRng() % 2 == 0; ++extra) {
            const int a = int(mRng() % n);
            const int b = int(mRng() % n);
            if (a != b) edges.push_back({std::min(a, b), std::max(a, b)});
        }
        if (mRng() % 20 == 0) edges.erase(edges.begin() + mRng() % (n - 1));
        std::vector<std::string> terms;
        std::set<std::pair<int, int>> seen;
        for (const auto& [a, b] : edges) {
            if (!seen.insert({a, b}).second) continue;
            const uint8_t kind = KindOf(mRng() % 10 < 6 ? 0 : int(1 + mRng() % 3));
            const int pairs = mRng() % 5 == 0 ? 2 : 1;
            for (int p = 0; p < pairs; ++p) {
                int fa = int(mRng() % 2);
                int fb = int(mRng() % 2);
                c.joins.push_back({a, fa, b, fb});
                terms.push_back("e" + std::to_string(a) + "." + kColumns[fa].mName + " " +
                                OperatorOf(kind) + " e" + std::to_string(b) + "." +
                                kColumns[fb].mName);
            }
        }
        // Connected? (union of the edges)
        std::vector<int> group(n);
        for (int i = 0; i < n; ++i) group[i] = i;
        auto root = [&](int x) {
            while (group[x] != x) x = group[x];
            return x;
        };
        for (const auto& [a, b] : seen) group[root(a)] = root(b);
        for (int i = 0; i < n; ++i) c.connected = c.connected && root(i) == root(0);
        const int leaves = int(mRng() % 4);
        static const char* const ops[] = {"=", "<", ">", "<=", ">=", "IS NULL", "IS NOT NULL"};
        for (int l = 0; l < leaves; ++l) {
            Leaf leaf{int(mRng() % n), int(mRng() % 3), ops[mRng() % 7], int(mRng() % 10)};
            if (leaf.column == 2 && leaf.op[0] == 'I') leaf.op = ">=";
            if (leaf.column != 2) leaf.value = int(1 + mRng() % 4);
            c.leaves.push_back(leaf);
            terms.push_back(leaf.Text(true));
        }
        std::shuffle(terms.begin(), terms.end(), mRng);
        c.sql = "SELECT * FROM ";
        for (int i = 0; i < n; ++i)
            c.sql += (i ? ", " : "") + mNames[c.tables[i]] + " e" + std::to_string(i);
        for (size_t t = 0; t < terms.size(); ++t) c.sql += (t ? " AND " : " WHERE ") + terms[t];
        return c;
    }

    // Runs one case through the parser, the searches and the builder, and
    // checks it against both oracles. Returns whether SQLite took part.
    bool Check(const Case& c) {
        SCOPED_TRACE(c.sql);
        select_fixture::Cursor cursor(mDataBase, c.sql);
        RDL_Parser parser(&cursor);
        const int32_t code = parser.Parse();
        if (!c.connected) {
            EXPECT_EQ(code, kErrMissingLink);
            return false;
        }
        EXPECT_EQ(code, 0);
        if (code != 0) return false;
        const SQL_ObjectsArray& entries = parser.GetEntries();
        const int n = int(c.tables.size());
        EXPECT_EQ(int(entries.GetCount()), n);

        // The selections: every live record, less those a leaf refuses.
        KRN_Array<KRN_BitSet*>* selections = select_fixture::Selections(parser);
        std::vector<std::set<uint32_t>> modelSelections(n);
        for (int i = 0; i < n; ++i)
            for (const auto& [rec, r] : mModel[c.tables[i]]) {
                bool pass = true;
                for (const Leaf& l : c.leaves) pass = pass && (l.entry != i || l.Holds(r));
                if (pass) modelSelections[i].insert(rec);
            }
        for (int i = 0; i < n; ++i) {
            std::set<uint32_t> got;
            selections->Get(uint32_t(i + 1))->ForEachMember([&](uint32_t r) { got.insert(r); });
            EXPECT_EQ(got, modelSelections[i]) << "selection of e" << i;
        }

        const std::vector<Step> steps = PassOrder(parser, c);
        const Rows expected = NestedLoop(steps, c, modelSelections);

        // A random part of the FROM list, in FROM order.
        KRN_Array<RDL_Object*> tableList;
        std::vector<int> wanted;
        for (int i = 0; i < n; ++i)
            if (mRng() % 3 != 0 || (i == n - 1 && wanted.empty())) {
                tableList.Add(entries.Get(uint32_t(i + 1)));
                wanted.push_back(i);
            }
        std::unique_ptr<RDL_I_JoinSet> result, distinct;
        {
            RDL_JoinSet_Builder builder(mDataBase, &entries, &parser.GetLinks(), selections);
            builder.Run();
            result.reset(builder.TakeResult(tableList, false));
            // FROM DISTINCT (no SQLite counterpart): the same rows with
            // neighbouring repeats dropped.
            if (result->GetRowCount() != 0) distinct.reset(builder.TakeResult(tableList, true));
        }
        EXPECT_EQ(result->GetColumnCount(), wanted.size());
        Rows got = join_test::ReadAll(*result);
        if (distinct) {
            Rows once = got;
            once.erase(std::unique(once.begin(), once.end()), once.end());
            EXPECT_EQ(join_test::ReadAll(*distinct), once) << "FROM DISTINCT";
        }
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, Project(expected, wanted)) << "against the nested loop";

        if (!SqliteHasForm(steps)) return false;
        EXPECT_EQ(Project(Sqlite(steps, c), wanted), Project(expected, wanted))
            << "SQLite against the nested loop";
        return true;
    }

private:
    void Exec(const std::string& sql) {
        char* error = nullptr;
        ASSERT_EQ(sqlite3_exec(mSqlite, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
            << (error ? error : "") << " in " << sql;
    }

    // The key column of a field.
    static int ColumnOf(const KRN_BaseField* f) {
        return std::string(f->GetName().CStr()) == "k1" ? 0 : 1;
    }

    // The parsed link records in the builder's pass order, each with its
    // key pairs read from its relation.
    std::vector<Step> PassOrder(RDL_Parser& parser, const Case& c) {
        const SQL_ObjectsArray& entries = parser.GetEntries();
        const SQL_LinkArray& links = parser.GetLinks();
        auto step = [&](const SQL_LInfo& r) {
            Step s{};
            s.a = int(entries.Find(r.mEntryA)) - 1;
            s.b = int(entries.Find(r.mEntryB)) - 1;
            s.join = r.mKind;
            RDL_BaseObject* ta = SQL_ObjectsArray::TableOf(r.mEntryA);
            RDL_BaseObject* tb = SQL_ObjectsArray::TableOf(r.mEntryB);
            auto add = [&](KRN_BaseField* x, KRN_BaseField* y) {
                // Which field is a's: the one of a's table; a table joined
                // with itself keeps the record's order (the parser makes
                // each pair a's field first).
                if (ta != tb && x->GetBaseObject() != ta) std::swap(x, y);
                s.pairs.push_back({ColumnOf(x), ColumnOf(y)});
            };
            if (auto* one = dynamic_cast<RDL_RdbRelation*>(r.mLink)) {
                add(one->GetFirst()->mField, one->GetSecond()->mField);
            } else if (auto* many = dynamic_cast<RDL_RdbRelationMult*>(r.mLink)) {
                for (uint32_t k = 1; k <= many->GetKeyPairCount(); ++k)
                    add(many->GetKeys().Get(2 * k - 1), many->GetKeys().Get(2 * k));
            } else {
                ADD_FAILURE() << "a link of another kind";
            }
            return s;
        };
        (void)c;
        std::vector<Step> steps;
        const uint32_t count = links.GetCount();
        if (count == 0) return steps;
        std::vector<bool> applied(count + 1, false);
        std::set<int> joined;
        Step first = step(*links.Get(1));
        first.kind = Step::kStart;
        steps.push_back(first);
        joined = {first.a, first.b};
        applied[1] = true;
        for (bool left = true; left;) {
            left = false;
            bool any = false;
            for (uint32_t i = 2; i <= count; ++i) {
                if (applied[i]) continue;
                Step s = step(*links.Get(i));
                const bool aj = joined.count(s.a) != 0;
                const bool bj = joined.count(s.b) != 0;
                if (!aj && !bj) {
                    left = true;
                    continue;
                }
                s.kind = aj && bj ? Step::kFilter : Step::kExtend;
                s.aJoined = aj;
                joined.insert(s.a);
                joined.insert(s.b);
                steps.push_back(s);
                applied[i] = true;
                any = true;
            }
            if (left && !any) break;
        }
        return steps;
    }

    bool Linked(const Step& s, const Case& c, uint32_t ra, uint32_t rb) const {
        if (ra == 0 || rb == 0) return false;
        const Record& x = mModel[c.tables[s.a]].at(ra);
        const Record& y = mModel[c.tables[s.b]].at(rb);
        for (const auto& [ka, kb] : s.pairs)
            if (!x.k[ka] || !y.k[kb] || *x.k[ka] != *y.k[kb]) return false;
        return true;
    }

    // Tuples in FROM order (0 for no record), sorted.
    Rows NestedLoop(const std::vector<Step>& steps, const Case& c,
                    const std::vector<std::set<uint32_t>>& sel) const {
        const int n = int(c.tables.size());
        Rows rows;
        auto keeps = [](uint8_t kind, bool first) {
            return kind == kSqlJoinKeepBoth || kind == (first ? kSqlJoinKeepA : kSqlJoinKeepB);
        };
        // An all-inner join with an empty selection has no rows.
        bool allInner = true;
        for (const Step& s : steps) allInner = allInner && s.join == kSqlJoinInner;
        for (int i = 0; i < n && allInner; ++i)
            if (sel[i].empty()) return rows;
        for (const Step& s : steps) {
            if (s.kind == Step::kStart) {
                std::set<uint32_t> pairedB;
                for (uint32_t a : sel[s.a]) {
                    bool any = false;
                    for (uint32_t b : sel[s.b]) {
                        if (!Linked(s, c, a, b)) continue;
                        std::vector<uint32_t> row(n, 0);
                        row[s.a] = a;
                        row[s.b] = b;
                        rows.push_back(row);
                        pairedB.insert(b);
                        any = true;
                    }
                    if (!any && keeps(s.join, true)) {
                        std::vector<uint32_t> row(n, 0);
                        row[s.a] = a;
                        rows.push_back(row);
                    }
                }
                if (keeps(s.join, false))
                    for (uint32_t b : sel[s.b])
                        if (!pairedB.count(b)) {
                            std::vector<uint32_t> row(n, 0);
                            row[s.b] = b;
                            rows.push_back(row);
                        }
            } else if (s.kind == Step::kFilter) {
                Rows kept;
                for (const auto& row : rows)
                    if (Linked(s, c, row[s.a], row[s.b])) kept.push_back(row);
                rows = kept;
            } else {
                const int j = s.aJoined ? s.a : s.b;
                const int added = s.aJoined ? s.b : s.a;
                const bool keepRows = keeps(s.join, s.aJoined);
                const bool keepNew = keeps(s.join, !s.aJoined);
                Rows next;
                std::set<uint32_t> paired;
                for (const auto& row : rows) {
                    bool any = false;
                    for (uint32_t r : sel[added]) {
                        const bool linked =
                            s.aJoined ? Linked(s, c, row[j], r) : Linked(s, c, r, row[j]);
                        if (!linked) continue;
                        auto out = row;
                        out[added] = r;
                        next.push_back(out);
                        paired.insert(r);
                        any = true;
                    }
                    if (!any && keepRows) next.push_back(row);
                }
                if (keepNew)
                    for (uint32_t r : sel[added])
                        if (!paired.count(r)) {
                            std::vector<uint32_t> out(n, 0);
                            out[added] = r;
                            next.push_back(out);
                        }
                rows = next;
            }
        }
        std::sort(rows.begin(), rows.end());
        return rows;
    }

    static Rows Project(const Rows& rows, const std::vector<int>& wanted) {
        Rows out;
        for (const auto& row : rows) {
            std::vector<uint32_t> p;
            for (int w : wanted) p.push_back(row[w]);
            out.push_back(p);
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    // SQLite's joins apply in textual order: a link met with both entries
    // joined becomes part of WHERE, which is the same only when no outer
    // extension (whose zero rows it would drop) comes after it.
    static bool SqliteHasForm(const std::vector<Step>& steps) {
        bool filtered = false;
        for (const Step& s : steps) {
            if (s.kind == Step::kFilter) filtered = true;
            if (s.kind == Step::kExtend && filtered && s.join != kSqlJoinInner) return false;
        }
        return true;
    }

    Rows Sqlite(const std::vector<Step>& steps, const Case& c) {
        const int n = int(c.tables.size());
        auto derived = [&](int e) {
            std::string s = "(SELECT * FROM " + mNames[c.tables[e]];
            bool first = true;
            for (const Leaf& l : c.leaves) {
                if (l.entry != e) continue;
                s += (first ? " WHERE " : " AND ") + l.Text(false);
                first = false;
            }
            return s + ") AS e" + std::to_string(e);
        };
        // The conditions as written between the step's two entries (not as
        // the parser merged and oriented them).
        auto on = [&c](const Step& s) {
            std::string t;
            for (const auto& [a, fa, b, fb] : c.joins) {
                if (!((a == s.a && b == s.b) || (a == s.b && b == s.a))) continue;
                t += (t.empty() ? "" : " AND ") + std::string("e") + std::to_string(a) + "." +
                     kColumns[fa].mName + " = e" + std::to_string(b) + "." + kColumns[fb].mName;
            }
            return t;
        };
        auto joinWord = [](uint8_t kind, bool leftKept) {
            // leftKept: the kept side of kind 16 is on the left of the JOIN.
            if (kind == kSqlJoinKeepBoth) return std::string(" FULL JOIN ");
            if (kind == kSqlJoinInner) return std::string(" JOIN ");
            const bool keepsLeft = (kind == kSqlJoinKeepA) == leftKept;
            return std::string(keepsLeft ? " LEFT JOIN " : " RIGHT JOIN ");
        };
        std::string from;
        std::string where;
        for (const Step& s : steps) {
            if (s.kind == Step::kStart) {
                from = derived(s.a) + joinWord(s.join, true) + derived(s.b) + " ON " + on(s);
            } else if (s.kind == Step::kExtend) {
                // The joined rows are on the left: kind 16 keeps them when a
                // is the joined entry.
                from +=
                    joinWord(s.join, s.aJoined) + derived(s.aJoined ? s.b : s.a) + " ON " + on(s);
            } else {
                where += (where.empty() ? " WHERE " : " AND ") + ("(" + on(s) + ")");
            }
        }
        std::string sql = "SELECT ";
        for (int i = 0; i < n; ++i) sql += (i ? ", " : "") + ("e" + std::to_string(i) + ".rid");
        sql += " FROM " + from + where;
        Rows rows;
        sqlite3_stmt* stmt = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(mSqlite, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK)
            << sqlite3_errmsg(mSqlite) << " in " << sql;
        if (stmt == nullptr) return rows;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            std::vector<uint32_t> row(n);
            for (int i = 0; i < n; ++i) row[i] = uint32_t(sqlite3_column_int64(stmt, i));
            rows.push_back(row);
        }
        sqlite3_finalize(stmt);
        std::sort(rows.begin(), rows.end());
        return rows;
    }

    RDL_DataBase* mDataBase;
    std::mt19937 mRng;
    sqlite3* mSqlite = nullptr;
    std::string mNames[kTables];
    RDL_BaseObject* mObjects[kTables] = {};
    Table mModel[kTables];
};

class JoinBuilderDiff : public ::testing::Test {
protected:
    static void SetUpTestSuite() { sDataBase.Open("zendora-joindiff"); }
    static void TearDownTestSuite() { sDataBase.Close(); }

    static void RunWorlds(uint32_t seed, int worlds, int casesPerWorld) {
        JoinDifferential diff(sDataBase.Get(), seed);
        int withSqlite = 0, total = 0;
        for (int w = 0; w < worlds; ++w) {
            diff.MakeWorld(int(seed % 1000) * 1000 + w);
            if (::testing::Test::HasFatalFailure()) return;
            for (int i = 0; i < casesPerWorld; ++i) {
                const Case c = diff.Generate();
                withSqlite += diff.Check(c) ? 1 : 0;
                ++total;
                if (::testing::Test::HasFailure()) return;
            }
        }
        // Most cases have a join form SQLite runs.
        EXPECT_GT(withSqlite, total / 2);
    }

    static join_test::SuiteDataBase sDataBase;
};
join_test::SuiteDataBase JoinBuilderDiff::sDataBase;

TEST_F(JoinBuilderDiff, SeededCasesAgreeWithNestedLoopAndSqlite) {
    RunWorlds(39, 8, 40);
}

class JoinBuilderDiffSlow : public JoinBuilderDiff {};

TEST_F(JoinBuilderDiffSlow, ThousandsOfSeededCases) {
    RunWorlds(3939, int(ztest::SlowScaled(100, 2)), 40);
}

}  // namespace
