// Searching and sorting in a base object of two chain levels beside SQLite 3,
// in one run, on the same data.
//
// Ours: A (a unique Long "k", a Long "x" with 1,000 values) and B extending
// A (inheritance type 1; a Double "d" in [0, 1) and a String(20) "s" with
// 10,000 values), every field indexed; every record is added through B.
// SQLite, two peers: one table t(k, x, d, s) holding every field, with the
// same indexes (its plan is one table's), and two tables ta(k, x) and
// tb(d, s) of the same indexes, a record's row in each under its RecID,
// joined by rowid as our chain joins A and B. Workloads, each on all three
// (fixed seed):
//   search_0_1pct, search_10pct  1,000 searches by example of two groups of
//                 two conditions ((x, d) OR (k, d)), about 0.1% and 10% of
//                 the records each / SELECT rowid ... WHERE (..) OR (..)
//   sort_all_first the first sort of every record by (s asc, d desc): ours
//                 builds the two rank maps inside it
//   sort_all      later sorts of every record by the same keys
//   sort_subset   the records with x < 100 (10%), found and sorted
//   tree_0_1pct, tree_10pct  1,000 WHERE trees
//                 x >= a AND x <= b AND (s = v OR d > w)
// Sets are checked equal as sets (count, sum and a mixed sum of the RecIDs
// of every answer) and orders as sequences. The ratios are ours to the one
// table; those ending in _joined ours to the two tables. SQLite: prepared
// statements,
// synchronous=OFF, journal_mode=OFF, cache_size=-65536 beside our 64 MiB
// main cache, for each peer. The engines run in alternating slices
// (bench/BenchPeer.h) in a private folder made by mkdtemp.
//
// Usage: search_bench [--small | RECORD_COUNT >= 20000] [--only=GROUP]
//   (default 1,000,000; --small 20,000); searches a workload: 1,000; --small
//   300. GROUP, one of rare (search_0_1pct, tree_0_1pct), wide (search_10pct,
//   tree_10pct) or sort (the three sorts), runs those workloads alone: the
//   wide ones take most of a full-size run.
// Output: the selectivities, per workload the seconds of both, then
//   ratio <workload> <ours/peer>   (time ratio; below 1 means ours is faster)
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchPeer.h"
#include "bench/BenchReport.h"
#include "fields/BF_Numbers.h"
#include "fields/BF_STRING.h"
#include "fields/SQL_Condition.h"
#include "kernel/KRN_ArraySet.h"
#include "kernel/KRN_BitSet.h"
#include "kernel/KRN_Cache.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_Language.h"
#include "tables/RDL_BaseObject.h"
#include "tables/RDL_DataBase.h"
#include "tables/RDL_ObjectTable.h"
#include "tables/RDL_SearchSet.h"
#include "tables/RDL_SortOrder.h"
#include "tests/support/MemoryStructureStore.h"

namespace {

constexpr uint32_t kSeed = 20260223;
// Sizes: the default, the --small one of CI (a run of both engines within
// 10 s) and the least that keeps every selectivity apart.
constexpr uint32_t kFullRecords = 1000000;
constexpr uint32_t kSmallRecords = 20000;
constexpr uint32_t kLeastRecords = 20000;
constexpr uint32_t kCacheBytes = 64u << 20;
constexpr uint32_t kSegmentSize = 4096;
constexpr uint8_t kOwnFiles = 4;
constexpr int32_t kDistinctX = 1000;
constexpr uint32_t kDistinctS = 10000;
constexpr uint16_t kStringLength = 20;
constexpr uint32_t kSearches = 1000;
// The --small run's searches a workload: a tenth of the cost per search of
// the default size would still leave it over 10 s.
constexpr uint32_t kSmallSearches = 300;
// Searches a workload in this run.
uint32_t gSearches = kSearches;
constexpr uint32_t kSortRepeats = 3;
constexpr uint32_t kSubsetRepeats = 5;
constexpr int32_t kSubsetX = 100;  // x < 100: 10%
constexpr uint32_t kSearchSlice = 50;
constexpr uint32_t kRecordSlice = 50000;

using bench::Check;
using bench::Exec;
using bench::Mix;
using bench::Prepare;

struct Row {
    int32_t k, x;
    double d;
    uint32_t s;  // index into the strings
};

// One search by example: (x in [x0, x1] AND d < d0) OR (k in [k0, k1) AND d > d1).
struct Example {
    int32_t x0, x1;
    double d0;
    int32_t k0, k1;
    double d1;
};
// One tree: x >= a AND x <= b AND (s = v OR d > w).
struct Tree {
    int32_t a, b;
    uint32_t v;
    double w;
};

struct Data {
    uint32_t n = 0;
    std::vector<std::string> strings;
    std::vector<Row> rows;  // rows[RecID], 1..n
    std::vector<Example> rare, wide;
    std::vector<Tree> rareTrees, wideTrees;
};

// Order-free within an answer, ordered across answers.
struct Answers {
    uint64_t sum = 0;
    uint64_t rows = 0;
    void AddSet(const std::vector<uint32_t>& recIDs) {
        uint64_t plain = 0, mixed = 0;
        for (uint32_t r : recIDs) {
            plain += r;
            mixed += Mix(0xcbf29ce484222325ull, r);
        }
        sum = Mix(Mix(Mix(sum, recIDs.size()), plain), mixed);
        rows += recIDs.size();
    }
    void AddOrder(const std::vector<uint32_t>& recIDs) {
        for (uint32_t r : recIDs) sum = Mix(sum, r);
        rows += recIDs.size();
    }
    bool operator==(const Answers& o) const { return sum == o.sum && rows == o.rows; }
};

// The seconds of ours, the one-table peer and the two-table peer.
struct Pair {
    double ours = 0, peer = 0, joined = 0;
};

// --- ours ---------------------------------------------------------------------------

// The structure store's two tables, as empty tables of their own numbers.
class StoreTable : public RDL_BaseObject {
public:
    StoreTable(RDL_DataBase* db, const char* name, int32_t number)
        : RDL_BaseObject(db, name, number, nullptr, kRDL_NoInheritance) {
        mStructureStore = 1;
    }
};

// A relational database whose structure lives in memory only.
class BenchDataBase : public RDL_DataBase {
public:
    void CreateStructureStore(bool) override {
        RDL_CurrentDataBase = this;
        const std::pair<const char*, int32_t> tables[] = {
            {kSysItemDescriptionName, kSysItemDescriptionNumber}, {kSysItemName, kSysItemNumber}};
        for (const auto& [name, number] : tables) {
            auto* t = new StoreTable(this, name, number);  // the list holds it
            t->BuildChain();
            t->Open();
        }
        mStore = std::make_unique<test_support::MemoryStructureStore>();
        mStructureStore = mStore.get();
        mDataBaseItem = test_support::MemoryStructureStore::kDataBaseItem;
    }
    void LoadStructureItems() override {}
    void SaveStructureItems() override {}

private:
    std::unique_ptr<test_support::MemoryStructureStore> mStore;
};

struct Ours {
    BenchDataBase db;
    RDL_BaseObject* a = nullptr;  // the database owns the tables
    RDL_BaseObject* b = nullptr;
    KRN_BaseField* k = nullptr;  // B's fields, the inherited ones included
    KRN_BaseField* x = nullptr;
    BF_DOUBLE* d = nullptr;
    BF_STRING* s = nullptr;

    explicit Ours(const std::string& base) {
        db.Create(base.c_str(), kSegmentSize, kOwnFiles, 0);
        a = RDL_MakeBaseObject(&db, "A", nullptr, kRDL_NoInheritance, false);
        (new BF_LONG("k", kFieldUnique))->SetTable(a->GetOwnTable(), true, false);
        (new BF_LONG("x", kFieldIndexed))->SetTable(a->GetOwnTable(), true, false);
        b = RDL_MakeBaseObject(&db, "B", a, kRDL_ExtendsParent, false);
        d = new BF_DOUBLE("d", kFieldIndexed);
        d->SetTable(b->GetOwnTable(), true, false);
        s = new BF_STRING("s", kStringLength, kFieldIndexed);
        s->SetTable(b->GetOwnTable(), true, false);
        a->Open();
        b->Open();
        k = b->GetFieldByName("k");
        x = b->GetFieldByName("x");
    }
    ~Ours() {
        try {
            db.Close();
        } catch (...) {
        }
    }
};

std::vector<uint32_t> MembersOf(KRN_Set* set) {
    std::unique_ptr<KRN_Set> owned(set);
    std::vector<uint32_t> out;
    if (!owned) return out;
    if (auto* bits = dynamic_cast<KRN_BitSet*>(owned.get())) {
        out.reserve(bits->CountSet());
        bits->ForEachMember([&out](uint32_t r) { out.push_back(r); });
        return out;
    }
    std::unique_ptr<KRN_SetIterator> it(owned->MakeIterator());
    for (bool more = it->First(); more; more = it->Next()) out.push_back(it->GetCurrent());
    return out;
}

std::string Number(double v) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

void OurAdds(Ours& o, const Data& dt, uint32_t from, uint32_t to) {
    for (uint32_t r = from + 1; r <= to; ++r) {
        const Row& row = dt.rows[r];
        static_cast<BF_LONG*>(o.k)->SetValue(row.k);
        static_cast<BF_LONG*>(o.x)->SetValue(row.x);
        o.d->SetValue(row.d);
        o.s->AssignText(dt.strings[row.s].c_str());
        if (o.b->AddRecord() != r) {
            std::fprintf(stderr, "record %u got another RecID\n", r);
            std::exit(1);
        }
    }
}

void OurExamples(Ours& o, const std::vector<Example>& ex, uint32_t from, uint32_t to,
                 Answers& out) {
    for (uint32_t i = from; i < to; ++i) {
        const Example& e = ex[i];
        RDL_SearchSet set(o.b);
        RDL_SearchGroup* g1 = set.GetGroup(1);
        g1->SetCondition(o.x,
                         (">= " + std::to_string(e.x0) + " <= " + std::to_string(e.x1)).c_str());
        g1->SetCondition(o.d, ("< " + Number(e.d0)).c_str());
        auto* g2 = new RDL_SearchGroup;
        set.AppendGroup(g2);
        g2->SetCondition(o.k,
                         (">= " + std::to_string(e.k0) + " < " + std::to_string(e.k1)).c_str());
        g2->SetCondition(o.d, ("> " + Number(e.d1)).c_str());
        out.AddSet(MembersOf(o.b->Find(&set)));
    }
}

std::unique_ptr<SQL_Condition> OurTree(Ours& o, const Tree& t, const std::string& v) {
    auto leaf = [](SQL_ConditionOp op, KRN_BaseField* f, const std::string& v) {
        return new SQL_Condition(op, f, v.c_str());
    };
    auto* range = new SQL_Condition(kSqlOpAnd, leaf(kSqlOpGreaterEqual, o.x, std::to_string(t.a)),
                                    leaf(kSqlOpLessEqual, o.x, std::to_string(t.b)));
    auto* either = new SQL_Condition(kSqlOpOr, leaf(kSqlOpEqual, o.s, v),
                                     leaf(kSqlOpGreater, o.d, Number(t.w)));
    return std::make_unique<SQL_Condition>(kSqlOpAnd, range, either);
}

void OurTrees(Ours& o, const Data& dt, const std::vector<Tree>& trees, uint32_t from, uint32_t to,
              Answers& out) {
    for (uint32_t i = from; i < to; ++i) {
        const Tree& t = trees[i];
        std::unique_ptr<SQL_Condition> root = OurTree(o, t, dt.strings[t.v]);
        out.AddSet(MembersOf(o.b->FindByTree(root.get())));
    }
}

void OurSortAll(Ours& o, Answers& out) {
    RDL_SortOrder order;
    order.AddKey(o.s, true);
    order.AddKey(o.d, false);
    out.AddOrder(MembersOf(o.b->Sort(o.b->GetRecords(), &order, nullptr, nullptr, 0, nullptr)));
}

void OurSortSubset(Ours& o, Answers& out) {
    SQL_Condition below(kSqlOpLess, o.x, std::to_string(kSubsetX).c_str());
    RDL_SortOrder order;
    order.AddKey(o.s, true);
    order.AddKey(o.d, false);
    out.AddOrder(
        MembersOf(o.b->Sort(o.b->FindByTree(&below), &order, nullptr, nullptr, 0, nullptr)));
}

// --- SQLite ------------------------------------------------------------------------

// One table of every field, or (joined) A's fields in ta and B's in tb, a
// record's rows under the same rowid; the statements take the same
// parameters either way.
struct Peer {
    sqlite3* db = nullptr;
    sqlite3_stmt* insert = nullptr;
    sqlite3_stmt* insertB = nullptr;  // joined only: tb's row
    sqlite3_stmt* example = nullptr;
    sqlite3_stmt* tree = nullptr;
    sqlite3_stmt* sortAll = nullptr;
    sqlite3_stmt* sortSubset = nullptr;

    Peer(const std::string& path, bool joined) {
        Check(sqlite3_open(path.c_str(), &db), db, "open");
        Exec(db, "PRAGMA synchronous=OFF; PRAGMA journal_mode=OFF; PRAGMA cache_size=-65536;");
        if (!joined) {
            Exec(db, "CREATE TABLE t(k INTEGER, x INTEGER, d REAL, s TEXT)");
            Exec(db, "CREATE UNIQUE INDEX ik ON t(k)");
            Exec(db, "CREATE INDEX ix ON t(x)");
            Exec(db, "CREATE INDEX id ON t(d)");
            Exec(db, "CREATE INDEX is_ ON t(s)");
            insert = Prepare(db, "INSERT INTO t(rowid, k, x, d, s) VALUES(?, ?, ?, ?, ?)");
            example = Prepare(db,
                              "SELECT rowid FROM t WHERE (x >= ? AND x <= ? AND d < ?) OR "
                              "(k >= ? AND k < ? AND d > ?)");
            tree = Prepare(db, "SELECT rowid FROM t WHERE x >= ? AND x <= ? AND (s = ? OR d > ?)");
            sortAll = Prepare(db, "SELECT rowid FROM t ORDER BY s ASC, d DESC");
            sortSubset = Prepare(db, "SELECT rowid FROM t WHERE x < ? ORDER BY s ASC, d DESC");
            return;
        }
        Exec(db, "CREATE TABLE ta(k INTEGER, x INTEGER)");
        Exec(db, "CREATE TABLE tb(d REAL, s TEXT)");
        Exec(db, "CREATE UNIQUE INDEX ik ON ta(k)");
        Exec(db, "CREATE INDEX ix ON ta(x)");
        Exec(db, "CREATE INDEX id ON tb(d)");
        Exec(db, "CREATE INDEX is_ ON tb(s)");
        insert = Prepare(db, "INSERT INTO ta(rowid, k, x) VALUES(?, ?, ?)");
        insertB = Prepare(db, "INSERT INTO tb(rowid, d, s) VALUES(?, ?, ?)");
        const std::string from = "SELECT ta.rowid FROM ta JOIN tb ON tb.rowid = ta.rowid ";
        example = Prepare(db, (from + "WHERE (ta.x >= ? AND ta.x <= ? AND tb.d < ?) OR "
                                      "(ta.k >= ? AND ta.k < ? AND tb.d > ?)")
                                  .c_str());
        tree = Prepare(db,
                       (from + "WHERE ta.x >= ? AND ta.x <= ? AND (tb.s = ? OR tb.d > ?)").c_str());
        sortAll = Prepare(db, (from + "ORDER BY tb.s ASC, tb.d DESC").c_str());
        sortSubset = Prepare(db, (from + "WHERE ta.x < ? ORDER BY tb.s ASC, tb.d DESC").c_str());
    }
    ~Peer() {
        for (sqlite3_stmt* st : {insert, insertB, example, tree, sortAll, sortSubset})
            sqlite3_finalize(st);
        sqlite3_close(db);
    }
};

std::vector<uint32_t> Rows(sqlite3* db, sqlite3_stmt* st) {
    std::vector<uint32_t> out;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW)
        out.push_back(uint32_t(sqlite3_column_int64(st, 0)));
    Check(rc, db, "select");
    sqlite3_reset(st);
    return out;
}

void PeerAdds(Peer& q, const Data& dt, uint32_t from, uint32_t to) {
    for (uint32_t r = from + 1; r <= to; ++r) {
        const Row& row = dt.rows[r];
        sqlite3_bind_int64(q.insert, 1, r);
        sqlite3_bind_int64(q.insert, 2, row.k);
        sqlite3_bind_int64(q.insert, 3, row.x);
        if (q.insertB) {  // the joined peer: B's fields in a table of their own
            sqlite3_bind_int64(q.insertB, 1, r);
            sqlite3_bind_double(q.insertB, 2, row.d);
            sqlite3_bind_text(q.insertB, 3, dt.strings[row.s].c_str(), -1, SQLITE_STATIC);
        } else {
            sqlite3_bind_double(q.insert, 4, row.d);
            sqlite3_bind_text(q.insert, 5, dt.strings[row.s].c_str(), -1, SQLITE_STATIC);
        }
        Check(sqlite3_step(q.insert), q.db, "insert");
        sqlite3_reset(q.insert);
        if (q.insertB) {
            Check(sqlite3_step(q.insertB), q.db, "insert B");
            sqlite3_reset(q.insertB);
        }
    }
}

void PeerExamples(Peer& q, const std::vector<Example>& ex, uint32_t from, uint32_t to,
                  Answers& out) {
    for (uint32_t i = from; i < to; ++i) {
        const Example& e = ex[i];
        sqlite3_bind_int64(q.example, 1, e.x0);
        sqlite3_bind_int64(q.example, 2, e.x1);
        sqlite3_bind_double(q.example, 3, e.d0);
        sqlite3_bind_int64(q.example, 4, e.k0);
        sqlite3_bind_int64(q.example, 5, e.k1);
        sqlite3_bind_double(q.example, 6, e.d1);
        std::vector<uint32_t> rows = Rows(q.db, q.example);
        std::sort(rows.begin(), rows.end());
        out.AddSet(rows);
    }
}

void PeerTrees(Peer& q, const Data& dt, const std::vector<Tree>& trees, uint32_t from, uint32_t to,
               Answers& out) {
    for (uint32_t i = from; i < to; ++i) {
        const Tree& t = trees[i];
        sqlite3_bind_int64(q.tree, 1, t.a);
        sqlite3_bind_int64(q.tree, 2, t.b);
        sqlite3_bind_text(q.tree, 3, dt.strings[t.v].c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_double(q.tree, 4, t.w);
        std::vector<uint32_t> rows = Rows(q.db, q.tree);
        std::sort(rows.begin(), rows.end());
        out.AddSet(rows);
    }
}

void PeerSortAll(Peer& q, Answers& out) {
    out.AddOrder(Rows(q.db, q.sortAll));
}

void PeerSortSubset(Peer& q, Answers& out) {
    sqlite3_bind_int64(q.sortSubset, 1, kSubsetX);
    out.AddOrder(Rows(q.db, q.sortSubset));
}

// --- the data ------------------------------------------------------------------------

// Selectivities: rare about 0.1% of the records, wide about 10%.
Data MakeData(uint32_t n) {
    Data dt;
    dt.n = n;
    std::mt19937 rng(kSeed);
    dt.strings = bench::NamePool(kDistinctS);
    std::vector<int32_t> perm(n);
    std::iota(perm.begin(), perm.end(), 1);
    std::shuffle(perm.begin(), perm.end(), rng);
    std::uniform_int_distribution<int32_t> xs(0, kDistinctX - 1);
    std::uniform_real_distribution<double> ds(0.0, 1.0);
    std::uniform_int_distribution<uint32_t> ss(0, kDistinctS - 1);
    dt.rows.resize(n + 1);
    for (uint32_t r = 1; r <= n; ++r) dt.rows[r] = {perm[r - 1], xs(rng), ds(rng), ss(rng)};

    const auto example = [&](int32_t xWidth, double kShare) {
        const int32_t x0 = std::uniform_int_distribution<int32_t>(0, kDistinctX - xWidth)(rng);
        const int32_t kWidth = std::max<int32_t>(1, int32_t(kShare * n));
        const int32_t k0 = std::uniform_int_distribution<int32_t>(1, int32_t(n) - kWidth)(rng);
        return Example{x0, x0 + xWidth - 1, 0.7, k0, k0 + kWidth, 0.4};
    };
    const auto tree = [&](int32_t xWidth) {
        const int32_t a = std::uniform_int_distribution<int32_t>(0, kDistinctX - xWidth)(rng);
        return Tree{a, a + xWidth - 1, ss(rng), 0.5};
    };
    for (uint32_t i = 0; i < gSearches; ++i) {
        // (0.1% x 0.7) + (0.05% x 0.6) and (10% x 0.7) + (5% x 0.6).
        dt.rare.push_back(example(1, 0.0005));
        dt.wide.push_back(example(100, 0.05));
        // 0.2% and 20% of x, then about half of them by d.
        dt.rareTrees.push_back(tree(2));
        dt.wideTrees.push_back(tree(200));
    }
    return dt;
}

// The workload group run alone (--only=GROUP); empty: every workload.
std::string gOnly;
bool Runs(const char* group) {
    return gOnly.empty() || gOnly == group;
}

struct Results {
    Pair rare, wide, sortFirst, sortAll, subset, rareTree, wideTree;
    uint64_t rareRows = 0, wideRows = 0, rareTreeRows = 0, wideTreeRows = 0;
};

void Agree(const Answers& a, const Answers& b, const char* what) {
    if (a == b && a.rows != 0) return;
    std::fprintf(stderr, "answers differ in %s: rows %llu/%llu\n", what, (unsigned long long)a.rows,
                 (unsigned long long)b.rows);
    std::exit(1);
}

// Runs ours, the one-table peer and the two-table peer in alternating
// slices of the same work, each adding to its time in p.
template <class OursPart, class PeerPart>
void InterleaveThree(uint32_t count, uint32_t slice, OursPart ours, PeerPart peer, Peer& q,
                     Peer& joined, Pair& p) {
    bench::InterleaveParts(count, slice,
                           {{ours, &p.ours},
                            {[&](uint32_t f, uint32_t t) { peer(q, f, t); }, &p.peer},
                            {[&](uint32_t f, uint32_t t) { peer(joined, f, t); }, &p.joined}});
}

void Run(const std::string& folder, const Data& dt, Results& res, Pair& load) {
    Ours o(folder + "/ours");
    Peer q(folder + "/peer.db", false);
    Peer j(folder + "/joined.db", true);
    Exec(q.db, "BEGIN");
    Exec(j.db, "BEGIN");
    InterleaveThree(
        dt.n, kRecordSlice, [&](uint32_t f, uint32_t t) { OurAdds(o, dt, f, t); },
        [&](Peer& p, uint32_t f, uint32_t t) { PeerAdds(p, dt, f, t); }, q, j, load);
    InterleaveThree(
        1, 1, [&](uint32_t, uint32_t) { o.b->Flush(); },
        [&](Peer& p, uint32_t, uint32_t) { Exec(p.db, "COMMIT"); }, q, j, load);
    Exec(q.db, "ANALYZE");
    Exec(j.db, "ANALYZE");

    Exec(q.db, "BEGIN");
    Exec(j.db, "BEGIN");
    const auto searches = [&](const std::vector<Example>& ex, Pair& p, uint64_t& rows,
                              const char* what) {
        Answers a, b, c;
        InterleaveThree(
            gSearches, kSearchSlice, [&](uint32_t f, uint32_t t) { OurExamples(o, ex, f, t, a); },
            [&](Peer& peer, uint32_t f, uint32_t t) {
                PeerExamples(peer, ex, f, t, &peer == &q ? b : c);
            },
            q, j, p);
        Agree(a, b, what);
        Agree(a, c, what);
        rows = a.rows;
    };
    if (Runs("rare")) searches(dt.rare, res.rare, res.rareRows, "search_0_1pct");
    if (Runs("wide")) searches(dt.wide, res.wide, res.wideRows, "search_10pct");

    const auto trees = [&](const std::vector<Tree>& tr, Pair& p, uint64_t& rows, const char* what) {
        Answers a, b, c;
        InterleaveThree(
            gSearches, kSearchSlice, [&](uint32_t f, uint32_t t) { OurTrees(o, dt, tr, f, t, a); },
            [&](Peer& peer, uint32_t f, uint32_t t) {
                PeerTrees(peer, dt, tr, f, t, &peer == &q ? b : c);
            },
            q, j, p);
        Agree(a, b, what);
        Agree(a, c, what);
        rows = a.rows;
    };
    if (Runs("rare")) trees(dt.rareTrees, res.rareTree, res.rareTreeRows, "tree_0_1pct");
    if (Runs("wide")) trees(dt.wideTrees, res.wideTree, res.wideTreeRows, "tree_10pct");

    const auto sorts = [&](uint32_t repeats, auto ours, auto peer, Pair& p, const char* what) {
        Answers a, b, c;
        InterleaveThree(
            repeats, 1,
            [&](uint32_t f, uint32_t t) {
                for (uint32_t i = f; i < t; ++i) ours(a);
            },
            [&](Peer& one, uint32_t f, uint32_t t) {
                for (uint32_t i = f; i < t; ++i) peer(one, &one == &q ? b : c);
            },
            q, j, p);
        Agree(a, b, what);
        Agree(a, c, what);
    };
    const auto ourAll = [&](Answers& a) { OurSortAll(o, a); };
    const auto peerAll = [&](Peer& one, Answers& b) { PeerSortAll(one, b); };
    // The first sort builds our rank maps of s and d.
    if (Runs("sort")) {
        sorts(1, ourAll, peerAll, res.sortFirst, "sort_all_first");
        sorts(kSortRepeats, ourAll, peerAll, res.sortAll, "sort_all");
        sorts(
            kSubsetRepeats, [&](Answers& a) { OurSortSubset(o, a); },
            [&](Peer& one, Answers& b) { PeerSortSubset(one, b); }, res.subset, "sort_subset");
    }
    Exec(q.db, "COMMIT");
    Exec(j.db, "COMMIT");
}

}  // namespace

int main(int argc, char** argv) {
    // --only=GROUP, last, is taken off before the size is read.
    if (argc > 1 && std::string(argv[argc - 1]).rfind("--only=", 0) == 0) {
        gOnly = argv[argc - 1] + 7;
        --argc;
        if (gOnly != "rare" && gOnly != "wide" && gOnly != "sort") {
            std::fprintf(stderr, "search_bench: unknown group %s\n", gOnly.c_str());
            return 2;
        }
    }
    const uint32_t n =
        bench::RecordCount(argc, argv, kFullRecords, kSmallRecords, kLeastRecords,
                           "RECORD_COUNT >= 20000", "searches a workload: 1,000; --small 300");
    if (argc > 1 && std::string(argv[1]) == "--small") gSearches = kSmallSearches;
    const Data dt = MakeData(n);
    const std::string folder = bench::MakePrivateFolder("search_bench");

    KRN_InitCaches(kCacheBytes);
    KRN_InitLanguages();
    Results res;
    Pair load;
    try {
        Run(folder, dt, res, load);
    } catch (const xKRN_Exception& e) {
        std::fprintf(stderr, "engine error %d\n", int(e.GetCode()));
        std::filesystem::remove_all(folder);
        return 1;
    }
    KRN_ShutDownLanguages();
    KRN_FreeCaches();
    std::filesystem::remove_all(folder);

    const auto share = [&](uint64_t rows) { return 100.0 * double(rows) / gSearches / n; };
    std::printf(
        "records %u; SQLite: one table holding every field, and (_joined) two tables joined "
        "by rowid\n",
        n);
    std::printf("selectivity: search %.3f%% and %.3f%%, tree %.3f%% and %.3f%% of the records\n",
                share(res.rareRows), share(res.wideRows), share(res.rareTreeRows),
                share(res.wideTreeRows));
    std::printf("%-15s ours %.3f s  sqlite %.3f s  joined %.3f s (not a ratio)\n", "load",
                load.ours, load.peer, load.joined);
    const struct {
        const char* name;
        const char* group;
        Pair p;
    } rows[] = {{"search_0_1pct", "rare", res.rare}, {"search_10pct", "wide", res.wide},
                {"sort_all", "sort", res.sortAll},   {"sort_all_first", "sort", res.sortFirst},
                {"sort_subset", "sort", res.subset}, {"tree_0_1pct", "rare", res.rareTree},
                {"tree_10pct", "wide", res.wideTree}};
    std::vector<bench::Ratio> ratios;
    for (const auto& r : rows)
        if (Runs(r.group)) ratios.push_back({r.name, r.p.ours, r.p.peer});
    for (const auto& r : rows)
        if (Runs(r.group))
            ratios.push_back({std::string(r.name) + "_joined", r.p.ours, r.p.joined});
    bench::PrintTimes(ratios);
    bench::PrintRatios(ratios);
    return 0;
}
