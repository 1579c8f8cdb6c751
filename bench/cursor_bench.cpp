// SELECT cursors beside SQLite 3 in one run, on the same data:
//   customers(id Long indexed, region Long 0..49, name String(30))
//   orders(cust Long indexed, prod Long, amount Double, d Date)
//   products(id Long indexed, cat Long 0..99)
// with 30% of the customers placing no order. SQLite has the same indexes
// and, for the sort, indexes on name and amount (ours builds rank maps),
// synchronous=OFF, journal_mode=MEMORY and a cache the size of ours.
// Workloads, each through RDL_Cursor (parse, build, every row and column
// read) and through a prepared SQLite statement of the same text, the joins
// timed warm (after one untimed run of each):
//   select_eq      SELECT * FROM orders WHERE cust = k, for random k
//   join_filtered  customers joined with orders, region = 7
//   join_full      the same without the filter (every order: rows on disk)
//   join3          customers, orders and products, cat = 3, region < 10
//   left_join      customers *= orders (customers without orders kept)
//   sort_cold      ORDER BY name, amount DESC over the orders of regions
//                  below 5, rank maps built on the way
//   sort_warm      the same again
//   update_all     UPDATE marks SET v = c WHERE k < 4 (40% of the rows of a
//                  table of its own, v indexed) through a cursor's update of
//                  all records, warm (after one untimed update of each)
//   export_csv     every order's cust, prod and amount written as quoted CSV:
//                  ours through the cursor's export, the peer by a
//                  sqlite3_step loop with the same quoting, a line buffer, a
//                  buffered file and a final flush to disk; warm
// The aggregates, over t(grp Long 0..999, price Double, name String(30),
// d Date, flag Long 0..1) of as many rows as orders, each cold (the first
// run: rank maps built on the way) and warm:
//   group_by             SELECT grp, Count(*), Sum(price), Avg(price),
//                        Min(name), Max(d) FROM t GROUP BY grp ORDER BY 2 DESC
//   group_join_distinct  Count(DISTINCT o.prod) per c.region over the join
//   whole_aggregates     SELECT Count(*), Max(price) FROM t
//   distinct             SELECT DISTINCT grp, flag FROM t
// Every run compares row counts and order-insensitive checksums, checks
// ours is in order for the sorts, that no join-set file is left and that a
// second warm sort leaves the index file's size as it was. Peak RSS is
// printed at the end.
//
// Usage: cursor_bench [--small | ORDER_COUNT]   (default 1,000,000; --small
// 100,000; customers a tenth, products a hundredth of the orders)
// Output: per workload the seconds of both, then
//   ratio <workload> <ours/peer>   (time ratio; below 1 means ours is faster)
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchPeer.h"
#include "bench/BenchReport.h"
#include "cursors/RDL_Cursor.h"
#include "dump/KRN_Exporter.h"
#include "fields/BF_STRING.h"
#include "fields/KRN_BaseField.h"
#include "fields/KRN_FieldFactory.h"
#include "fields/KRN_ValueText.h"
#include "kernel/KRN_Cache.h"
#include "kernel/KRN_DataBase.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_FileWin.h"
#include "tables/KRN_Engine.h"
#include "tables/RDL_BaseObject.h"
#include "tables/RDL_DataBase.h"
#include "tables/RDL_ObjectTable.h"
#include "tests/support/JoinSetFiles.h"

namespace {

constexpr uint32_t kSeed = 20261228;
constexpr uint32_t kCacheBytes = 64u << 20;
constexpr uint32_t kSegmentSize = 4096;
constexpr uint8_t kOwnFiles = 4;
constexpr uint32_t kRegions = 50;
constexpr uint32_t kCategories = 100;
constexpr uint32_t kEqualityProbes = 2000;
constexpr uint32_t kProbeSlice = 100;

using bench::Check;
using bench::Clock;
using bench::Exec;
using bench::Mix;
using bench::Prepare;
using bench::Since;

struct Data {
    uint32_t nC = 0, nO = 0, nP = 0;
    std::vector<int32_t> region;  // [customer id]
    std::vector<std::string> name;
    std::vector<int32_t> cust, prod, day;  // [order - 1]
    std::vector<double> amount;
    std::vector<int32_t> probes;  // customers asked by select_eq
    std::vector<int32_t> cat;     // [product id]
};

Data MakeData(uint32_t orders) {
    Data d;
    d.nO = orders;
    d.nC = orders / 10;
    d.nP = std::max<uint32_t>(orders / 100, 1);
    std::mt19937 rng(kSeed);
    const std::vector<std::string> names = bench::NamePool(d.nC);
    d.region.assign(d.nC + 1, 0);
    d.name.assign(d.nC + 1, "");
    for (uint32_t c = 1; c <= d.nC; ++c) {
        d.region[c] = int32_t(rng() % kRegions);
        d.name[c] = names[c - 1];
    }
    // 30% of the customers place no order: those with id % 10 >= 7.
    std::vector<int32_t> buyers;
    for (uint32_t c = 1; c <= d.nC; ++c)
        if (c % 10 < 7) buyers.push_back(int32_t(c));
    for (uint32_t o = 0; o < d.nO; ++o) {
        d.cust.push_back(buyers[rng() % buyers.size()]);
        d.prod.push_back(int32_t(1 + rng() % d.nP));
        d.amount.push_back(double(rng() % 100000) / 100.0);
        d.day.push_back(KRN_PackDate(int32_t(2000 + rng() % 20), 1 + rng() % 12, 1 + rng() % 28));
    }
    d.cat.assign(d.nP + 1, 0);
    for (uint32_t p = 1; p <= d.nP; ++p) d.cat[p] = int32_t(rng() % kCategories);
    for (uint32_t i = 0; i < kEqualityProbes; ++i) d.probes.push_back(int32_t(1 + rng() % d.nC));
    return d;
}

// Rows counted and summed in any order: the sum of each row's hash.
struct Answers {
    uint64_t rows = 0, sum = 0;
    void AddRow(uint64_t hash) {
        ++rows;
        sum += hash;
    }
    bool operator==(const Answers& o) const { return rows == o.rows && sum == o.sum; }
};

uint64_t TextHash(const char* text, size_t n) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < n; ++i) h = Mix(h, uint8_t(text[i]));
    return h;
}

// A double as whole cents, so that both engines' values hash alike. A
// value within a hair of a half cent (an average can land there, and the
// two engines sum in different precisions) goes down for both.
uint64_t Cents(double v) {
    constexpr double kHair = 1e-6;
    const double c = v * 100.0;
    return uint64_t(int64_t(c < 0 ? std::ceil(c - 0.5 + kHair) : std::floor(c + 0.5 - kHair)));
}

// --- ours -------------------------------------------------------------------------------

struct Ours {
    RDL_DataBase db;
    RDL_BaseObject *customers = nullptr, *orders = nullptr, *products = nullptr;

    explicit Ours(const std::string& base) {
        db.Create(base.c_str(), kSegmentSize, kOwnFiles, 0);
        customers = Table("customers", {{"id", kFieldTypeLong, kFieldIndexed},
                                        {"region", kFieldTypeLong, 0},
                                        {"name", kFieldTypeString, 0, 30}});
        orders = Table("orders", {{"cust", kFieldTypeLong, kFieldIndexed},
                                  {"prod", kFieldTypeLong, 0},
                                  {"amount", kFieldTypeDouble, 0},
                                  {"d", kFieldTypeDate, 0}});
        products =
            Table("products", {{"id", kFieldTypeLong, kFieldIndexed}, {"cat", kFieldTypeLong, 0}});
        for (RDL_BaseObject* t : {customers, orders, products}) t->Open();
    }
    ~Ours() {
        try {
            db.Close();
        } catch (...) {
        }
    }
    struct Column {
        const char* name;
        KRN_FieldType type;
        KRN_FieldFlags flags;
        uint16_t length = 0;  // String: the most characters
    };
    RDL_BaseObject* Table(const char* name, const std::vector<Column>& columns) {
        RDL_BaseObject* t = RDL_MakeBaseObject(&db, name, nullptr, kRDL_NoInheritance, false);
        for (const Column& c : columns) {
            KRN_BaseField* f = KRN_CreateField(c.name, c.type);
            if (c.length != 0) static_cast<BF_STRING*>(f)->SetMaxLength(c.length, false);
            if (c.flags != 0) f->SetFlags(c.flags, false);
            f->SetTable(t->GetOwnTable(), true, false);
        }
        return t;
    }
};

void LoadOurs(Ours& o, const Data& d) {
    KRN_BaseField* id = o.customers->GetFieldByName("id");
    KRN_BaseField* region = o.customers->GetFieldByName("region");
    KRN_BaseField* name = o.customers->GetFieldByName("name");
    for (uint32_t c = 1; c <= d.nC; ++c) {
        const auto v = int32_t(c);
        id->SetData(&v);
        region->SetData(&d.region[c]);
        name->SetString(d.name[c].c_str());
        o.customers->AddRecord();
    }
    KRN_BaseField* cust = o.orders->GetFieldByName("cust");
    KRN_BaseField* prod = o.orders->GetFieldByName("prod");
    KRN_BaseField* amount = o.orders->GetFieldByName("amount");
    KRN_BaseField* day = o.orders->GetFieldByName("d");
    for (uint32_t i = 0; i < d.nO; ++i) {
        cust->SetData(&d.cust[i]);
        prod->SetData(&d.prod[i]);
        amount->SetData(&d.amount[i]);
        day->SetData(&d.day[i]);
        o.orders->AddRecord();
    }
    KRN_BaseField* pid = o.products->GetFieldByName("id");
    KRN_BaseField* cat = o.products->GetFieldByName("cat");
    for (uint32_t p = 1; p <= d.nP; ++p) {
        const auto v = int32_t(p);
        pid->SetData(&v);
        cat->SetData(&d.cat[p]);
        o.products->AddRecord();
    }
    for (RDL_BaseObject* t : {o.customers, o.orders, o.products}) t->Flush();
}

// One column's value hashed as both engines see it: integers and dates as
// their number, doubles as cents, texts as their bytes; NULL as 0.
uint64_t OurHash(KRN_BaseField* f) {
    if (f->IsNull()) return 0;
    switch (f->GetType()) {
        case kFieldTypeDouble: {
            double v = 0;
            f->GetData(&v);
            return Cents(v);
        }
        case kFieldTypeString: {
            std::unique_ptr<KRN_String> s(f->GetString(1000));
            return s ? TextHash(s->CStr(), s->GetLength()) : 0;
        }
        default: {
            int32_t v = 0;
            f->GetData(&v);
            return uint64_t(int64_t(v));
        }
    }
}

// The sort keys of a row as read: the name and the amount in cents.
using SortKeys = std::vector<std::pair<std::string, uint64_t>>;

// Runs sql through a cursor and reads every column of every row. keys,
// when given, receives each row's first two columns (the sort's keys).
void RunOurs(RDL_DataBase& db, const std::string& sql, Answers& out, SortKeys* keys = nullptr) {
    RDL_Cursor cursor(&db);
    if (cursor.SetSQL(sql.c_str()) != 0 || cursor.Open() != 0) {
        std::fprintf(stderr, "ours: %s: error %d\n", sql.c_str(), cursor.GetErrorCode());
        std::exit(1);
    }
    const uint16_t n = cursor.GetFieldCount();
    for (bool on = cursor.GetCurrentPosition() != 0; on; on = cursor.NextRecord()) {
        uint64_t h = 0;
        for (uint16_t i = 1; i <= n; ++i) h = Mix(h, OurHash(cursor.GetField(i)));
        out.AddRow(h);
        if (keys) {
            std::unique_ptr<KRN_String> name(cursor.GetField(1)->GetString(1000));
            double amount = 0;
            cursor.GetField(2)->GetData(&amount);
            keys->emplace_back(name ? name->CStr() : "", Cents(amount));
        }
    }
}

// --- the peer --------------------------------------------------------------------------

struct Peer {
    sqlite3* db = nullptr;
    explicit Peer(const std::string& path) {
        Check(sqlite3_open(path.c_str(), &db), db, "open");
        Exec(db, "PRAGMA synchronous=OFF");
        Exec(db, "PRAGMA journal_mode=MEMORY");
        Exec(db, ("PRAGMA cache_size=-" + std::to_string(kCacheBytes / 1024)).c_str());
        Exec(db, "CREATE TABLE customers(id INTEGER, region INTEGER, name TEXT)");
        Exec(db, "CREATE TABLE orders(cust INTEGER, prod INTEGER, amount REAL, d INTEGER)");
        Exec(db, "CREATE TABLE products(id INTEGER, cat INTEGER)");
    }
    ~Peer() { sqlite3_close(db); }
};

void LoadPeer(Peer& q, const Data& d) {
    Exec(q.db, "BEGIN");
    sqlite3_stmt* c = Prepare(q.db, "INSERT INTO customers VALUES(?, ?, ?)");
    for (uint32_t i = 1; i <= d.nC; ++i) {
        sqlite3_bind_int64(c, 1, i);
        sqlite3_bind_int64(c, 2, d.region[i]);
        sqlite3_bind_text(c, 3, d.name[i].c_str(), -1, SQLITE_STATIC);
        Check(sqlite3_step(c), q.db, "insert");
        sqlite3_reset(c);
    }
    sqlite3_finalize(c);
    sqlite3_stmt* o = Prepare(q.db, "INSERT INTO orders VALUES(?, ?, ?, ?)");
    for (uint32_t i = 0; i < d.nO; ++i) {
        sqlite3_bind_int64(o, 1, d.cust[i]);
        sqlite3_bind_int64(o, 2, d.prod[i]);
        sqlite3_bind_double(o, 3, d.amount[i]);
        sqlite3_bind_int64(o, 4, d.day[i]);
        Check(sqlite3_step(o), q.db, "insert");
        sqlite3_reset(o);
    }
    sqlite3_finalize(o);
    sqlite3_stmt* p = Prepare(q.db, "INSERT INTO products VALUES(?, ?)");
    for (uint32_t i = 1; i <= d.nP; ++i) {
        sqlite3_bind_int64(p, 1, i);
        sqlite3_bind_int64(p, 2, d.cat[i]);
        Check(sqlite3_step(p), q.db, "insert");
        sqlite3_reset(p);
    }
    sqlite3_finalize(p);
    Exec(q.db, "CREATE INDEX customers_id ON customers(id)");
    Exec(q.db, "CREATE INDEX orders_cust ON orders(cust)");
    Exec(q.db, "CREATE INDEX products_id ON products(id)");
    Exec(q.db, "COMMIT");
}

uint64_t PeerHash(sqlite3_stmt* s, int i) {
    switch (sqlite3_column_type(s, i)) {
        case SQLITE_NULL:
            return 0;
        case SQLITE_FLOAT:
            return Cents(sqlite3_column_double(s, i));
        case SQLITE_TEXT: {
            const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
            return TextHash(t, size_t(sqlite3_column_bytes(s, i)));
        }
        default:
            return uint64_t(sqlite3_column_int64(s, i));
    }
}

// Prepares sql (as ours parses it every time), steps it to its end and
// hashes every column.
void RunPeer(Peer& q, const std::string& sql, Answers& out) {
    sqlite3_stmt* s = Prepare(q.db, sql.c_str());
    const int n = sqlite3_column_count(s);
    for (int rc; (rc = sqlite3_step(s)) == SQLITE_ROW;) {
        uint64_t h = 0;
        for (int i = 0; i < n; ++i) h = Mix(h, PeerHash(s, i));
        out.AddRow(h);
    }
    sqlite3_finalize(s);
}

// --- the run ---------------------------------------------------------------------------

struct Workload {
    const char* name;
    std::string ours;  // our statement
    std::string peer;  // SQLite's
};

void Compare(const char* workload, const Answers& a, const Answers& b) {
    if (a == b) {
        std::fprintf(stderr, "%s: %llu rows agree\n", workload, (unsigned long long)a.rows);
        return;
    }
    std::fprintf(stderr, "%s: answers differ: ours %llu rows (sum %llx), sqlite %llu (sum %llx)\n",
                 workload, (unsigned long long)a.rows, (unsigned long long)a.sum,
                 (unsigned long long)b.rows, (unsigned long long)b.sum);
    std::exit(1);
}

// Whether rows are ordered by name ascending then amount descending (the
// names are "name-NNNNN": byte order is every language's order here).
bool SortedByNameThenAmount(const SortKeys& keys) {
    for (size_t i = 1; i < keys.size(); ++i) {
        const int c = keys[i - 1].first.compare(keys[i].first);
        if (c > 0 || (c == 0 && keys[i].second > keys[i - 1].second)) return false;
    }
    return true;
}

// --- the aggregates ----------------------------------------------------------------------

constexpr uint32_t kGroups = 1000;

// t in both engines: the group, a price in cents, a name from a pool, a
// date and a flag.
void LoadAggregateTable(Ours& o, Peer& q, uint32_t rows) {
    RDL_BaseObject* t = o.Table("t", {{"grp", kFieldTypeLong, 0},
                                      {"price", kFieldTypeDouble, 0},
                                      {"name", kFieldTypeString, 0, 30},
                                      {"d", kFieldTypeDate, 0},
                                      {"flag", kFieldTypeLong, 0}});
    t->Open();
    Exec(q.db, "CREATE TABLE t(grp INTEGER, price REAL, name TEXT, d INTEGER, flag INTEGER)");
    Exec(q.db, "BEGIN");
    sqlite3_stmt* ins = Prepare(q.db, "INSERT INTO t VALUES(?, ?, ?, ?, ?)");
    const std::vector<std::string> names = bench::NamePool(kGroups * 10);
    KRN_BaseField* grp = t->GetFieldByName("grp");
    KRN_BaseField* price = t->GetFieldByName("price");
    KRN_BaseField* name = t->GetFieldByName("name");
    KRN_BaseField* day = t->GetFieldByName("d");
    KRN_BaseField* flag = t->GetFieldByName("flag");
    std::mt19937 rng(kSeed + 1);
    for (uint32_t i = 0; i < rows; ++i) {
        const auto g = int32_t(rng() % kGroups);
        const double p = double(rng() % 100000) / 100.0;
        const std::string& nm = names[rng() % names.size()];
        const int32_t dd = KRN_PackDate(int32_t(2000 + rng() % 20), 1 + rng() % 12, 1 + rng() % 28);
        const auto f = int32_t(rng() % 2);
        grp->SetData(&g);
        price->SetData(&p);
        name->SetString(nm.c_str());
        day->SetData(&dd);
        flag->SetData(&f);
        t->AddRecord();
        sqlite3_bind_int64(ins, 1, g);
        sqlite3_bind_double(ins, 2, p);
        sqlite3_bind_text(ins, 3, nm.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_int64(ins, 4, dd);
        sqlite3_bind_int64(ins, 5, f);
        Check(sqlite3_step(ins), q.db, "insert");
        sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    Exec(q.db, "COMMIT");
    t->Flush();
}

// The aggregate workloads, cold then warm, each answer compared.
void RunAggregates(Ours& o, Peer& q, uint32_t rows, std::vector<bench::Ratio>& out) {
    LoadAggregateTable(o, q, rows);
    const Workload workloads[] = {
        {"group_by",
         "SELECT grp, Count(*), Sum(price), Avg(price), Min(name), Max(d) FROM t GROUP BY grp "
         "ORDER BY 2 DESC",
         "SELECT grp, Count(*), Sum(price), Avg(price), Min(name), Max(d) FROM t GROUP BY grp "
         "ORDER BY 2 DESC"},
        {"group_join_distinct",
         "SELECT c.region, Count(DISTINCT o.prod) FROM customers c, orders o WHERE c.id = o.cust "
         "GROUP BY c.region",
         "SELECT c.region, Count(DISTINCT o.prod) FROM customers c, orders o WHERE c.id = o.cust "
         "GROUP BY c.region"},
        {"whole_aggregates", "SELECT Count(*), Max(price) FROM t",
         "SELECT Count(*), Max(price) FROM t"},
        {"distinct", "SELECT DISTINCT grp, flag FROM t", "SELECT DISTINCT grp, flag FROM t"},
    };
    for (const Workload& w : workloads) {
        for (const char* phase : {"_cold", ""}) {
            Answers a, b;
            auto t0 = Clock::now();
            RunOurs(o.db, w.ours, a);
            const double tOurs = Since(t0);
            t0 = Clock::now();
            RunPeer(q, w.peer, b);
            const double tPeer = Since(t0);
            const std::string name = std::string(w.name) + phase;
            Compare(name.c_str(), a, b);
            out.push_back({name, tOurs, tPeer});
        }
    }
    if (o.db.GetTempTables().GetCount() != 0) {
        std::fprintf(stderr, "a temporary table is left\n");
        std::exit(1);
    }
}

uint64_t IndexFileSize(RDL_DataBase& db) {
    const KRN_DataBasePaths p = KRN_BuildDataBasePaths(db.GetPath().CStr());
    std::error_code ec;
    return uint64_t(std::filesystem::file_size(p.mIndex.CStr(), ec));
}

// --- update of all rows and export ------------------------------------------------------

constexpr int32_t kMarkGroups = 10;  // k = i % 10: k < 4 is 40% of the rows
constexpr int32_t kMarkValues = 1000000;

// marks(k, v indexed) in both engines, n rows.
void LoadMarks(Ours& o, Peer& q, uint32_t n) {
    RDL_BaseObject* t =
        o.Table("marks", {{"k", kFieldTypeLong, 0}, {"v", kFieldTypeLong, kFieldIndexed}});
    t->Open();
    KRN_BaseField* k = t->GetFieldByName("k");
    KRN_BaseField* v = t->GetFieldByName("v");
    std::mt19937 rng(kSeed + 1);
    Exec(q.db, "CREATE TABLE marks(k INTEGER, v INTEGER)");
    Exec(q.db, "BEGIN");
    sqlite3_stmt* s = Prepare(q.db, "INSERT INTO marks VALUES(?, ?)");
    for (uint32_t i = 0; i < n; ++i) {
        const int32_t kv = int32_t(i % kMarkGroups), vv = int32_t(rng() % kMarkValues);
        k->SetData(&kv);
        v->SetData(&vv);
        t->AddRecord();
        sqlite3_bind_int64(s, 1, kv);
        sqlite3_bind_int64(s, 2, vv);
        Check(sqlite3_step(s), q.db, "insert");
        sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    Exec(q.db, "CREATE INDEX marks_v ON marks(v)");
    Exec(q.db, "COMMIT");
    t->Flush();
}

void UpdateOurs(RDL_DataBase& db, int32_t value) {
    RDL_Cursor cursor(&db);
    if (cursor.SetSQL("SELECT v FROM marks WHERE k < 4") != 0 || cursor.Open() != 0) {
        std::fprintf(stderr, "ours: update_all: error %d\n", cursor.GetErrorCode());
        std::exit(1);
    }
    cursor.GetField(1)->SetData(&value);
    if (!cursor.UpdateAllRecords()) {
        std::fprintf(stderr, "ours: update_all wrote nothing\n");
        std::exit(1);
    }
}

void UpdatePeer(Peer& q, int32_t value) {
    Exec(q.db, ("UPDATE marks SET v = " + std::to_string(value) + " WHERE k < 4").c_str());
}

// Every row, and the rows the index finds for value, agree.
void CompareMarks(Ours& o, Peer& q, int32_t value) {
    Answers a, b;
    RunOurs(o.db, "SELECT k, v FROM marks", a);
    RunPeer(q, "SELECT k, v FROM marks", b);
    Compare("update_all", a, b);
    const std::string found = "SELECT k FROM marks WHERE v = " + std::to_string(value);
    a = b = Answers();
    RunOurs(o.db, found, a);
    RunPeer(q, found, b);
    Compare("update_all (index)", a, b);
}

bench::Ratio UpdateAllWorkload(Ours& o, Peer& q, uint32_t n) {
    LoadMarks(o, q, n);
    UpdateOurs(o.db, kMarkValues + 1);
    UpdatePeer(q, kMarkValues + 1);
    CompareMarks(o, q, kMarkValues + 1);
    auto t0 = Clock::now();
    UpdateOurs(o.db, kMarkValues + 2);
    const double tOurs = Since(t0);
    t0 = Clock::now();
    UpdatePeer(q, kMarkValues + 2);
    const double tPeer = Since(t0);
    CompareMarks(o, q, kMarkValues + 2);
    return {"update_all", tOurs, tPeer};
}

constexpr const char* kExportSQL = "SELECT cust, prod, amount FROM orders";

void ExportOurs(RDL_DataBase& db, const std::string& path) {
    RDL_Cursor cursor(&db);
    if (cursor.SetSQL(kExportSQL) != 0 || cursor.Open() != 0) {
        std::fprintf(stderr, "ours: export_csv: error %d\n", cursor.GetErrorCode());
        std::exit(1);
    }
    cursor.ExportText(new KRN_FileWin(path.c_str()), true, ',', '\n', nullptr);
}

// Each value enclosed in quotes with every quote doubled, as ours writes
// it; integers as "%lld", doubles as "%.16G" (our text forms).
void AppendQuoted(std::vector<char>& line, const char* text, size_t n) {
    line.push_back('"');
    for (size_t i = 0; i < n; ++i) {
        if (text[i] == '"') line.push_back('"');
        line.push_back(text[i]);
    }
    line.push_back('"');
}

void ExportPeer(Peer& q, const std::string& path) {
    FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) {
        std::fprintf(stderr, "peer: export_csv: cannot write %s\n", path.c_str());
        std::exit(1);
    }
    sqlite3_stmt* s = Prepare(q.db, kExportSQL);
    const int n = sqlite3_column_count(s);
    std::vector<char> line;
    line.reserve(kKRN_ExportLineBufferSize);
    char text[64];
    while (sqlite3_step(s) == SQLITE_ROW) {
        line.clear();
        for (int i = 0; i < n; ++i) {
            int length = 0;
            switch (sqlite3_column_type(s, i)) {
                case SQLITE_NULL:
                    break;
                case SQLITE_FLOAT:
                    length = std::snprintf(text, sizeof text, "%.16G", sqlite3_column_double(s, i));
                    break;
                default:
                    length = std::snprintf(text, sizeof text, "%lld",
                                           (long long)sqlite3_column_int64(s, i));
            }
            AppendQuoted(line, text, size_t(length));
            line.push_back(i + 1 == n ? '\n' : ',');
        }
        std::fwrite(line.data(), 1, line.size(), out);
    }
    sqlite3_finalize(s);
    std::fflush(out);
    fsync(fileno(out));
    std::fclose(out);
}

std::string FileBytes(const std::string& path) {
    std::string bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char chunk[65536];
        for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, f)) != 0;)
            bytes.append(chunk, got);
        std::fclose(f);
    }
    return bytes;
}

bench::Ratio ExportWorkload(Ours& o, Peer& q, const std::string& folder) {
    const std::string ours = folder + "/ours.csv", peer = folder + "/peer.csv";
    // Warm: one untimed export of each.
    ExportOurs(o.db, ours);
    ExportPeer(q, peer);
    auto t0 = Clock::now();
    ExportOurs(o.db, ours);
    const double tOurs = Since(t0);
    t0 = Clock::now();
    ExportPeer(q, peer);
    const double tPeer = Since(t0);
    const std::string a = FileBytes(ours), b = FileBytes(peer);
    if (a != b || a.empty()) {
        std::fprintf(stderr, "export_csv: the files differ (%zu and %zu bytes)\n", a.size(),
                     b.size());
        std::exit(1);
    }
    std::fprintf(stderr, "export_csv: %zu bytes agree\n", a.size());
    return {"export_csv", tOurs, tPeer};
}

}  // namespace

int main(int argc, char** argv) {
    const uint32_t n = bench::RecordCount(argc, argv, 1000000, 100000, 1000, "ORDER_COUNT");
    const Data d = MakeData(n);
    const std::string folder = bench::MakePrivateFolder("cursor_bench");
    KRN_InitCaches(kCacheBytes);
    KRN_InitEngine();
    std::vector<bench::Ratio> rows;
    int rc = 0;
    try {
        Ours o(folder + "/ours");
        Peer q(folder + "/peer.db");
        LoadOurs(o, d);
        LoadPeer(q, d);

        // (1) equality selections, interleaved in slices.
        {
            Answers a, b;
            double tOurs = 0, tPeer = 0;
            const uint32_t probes = n >= 1000000 ? kEqualityProbes : kEqualityProbes / 4;
            bench::Interleave(
                probes, kProbeSlice,
                [&](uint32_t f, uint32_t t) {
                    for (uint32_t i = f; i < t; ++i)
                        RunOurs(o.db,
                                "SELECT * FROM orders WHERE cust = " + std::to_string(d.probes[i]),
                                a);
                },
                [&](uint32_t f, uint32_t t) {
                    for (uint32_t i = f; i < t; ++i)
                        RunPeer(q,
                                "SELECT * FROM orders WHERE cust = " + std::to_string(d.probes[i]),
                                b);
                },
                tOurs, tPeer);
            Compare("select_eq", a, b);
            rows.push_back({"select_eq", tOurs, tPeer});
        }

        const Workload joins[] = {
            {"join_filtered",
             "SELECT c.id, c.name, o.amount FROM customers c, orders o WHERE c.id = o.cust AND "
             "c.region = 7",
             "SELECT c.id, c.name, o.amount FROM customers c, orders o WHERE c.id = o.cust AND "
             "c.region = 7"},
            {"join_full",
             "SELECT c.id, o.prod, o.amount FROM customers c, orders o WHERE c.id = o.cust",
             "SELECT c.id, o.prod, o.amount FROM customers c, orders o WHERE c.id = o.cust"},
            {"join3",
             "SELECT c.id, o.amount, p.id FROM customers c, orders o, products p WHERE c.id = "
             "o.cust AND o.prod = p.id AND p.cat = 3 AND c.region < 10",
             "SELECT c.id, o.amount, p.id FROM customers c, orders o, products p WHERE c.id = "
             "o.cust AND o.prod = p.id AND p.cat = 3 AND c.region < 10"},
            // A customer without orders has 0 for the missing amount here
            // (no record), and NULL in SQLite: both hash to 0.
            {"left_join", "SELECT c.id, o.amount FROM customers c, orders o WHERE c.id *= o.cust",
             "SELECT c.id, o.amount FROM customers c LEFT JOIN orders o ON c.id = o.cust"},
        };
        for (const Workload& w : joins) {
            // Warm: a first untimed run of each (ours indexes a searched
            // field on its first search, as a selection asks it).
            Answers a, b;
            RunOurs(o.db, w.ours, a);
            RunPeer(q, w.peer, b);
            Compare(w.name, a, b);
            a = b = Answers();
            auto t0 = Clock::now();
            RunOurs(o.db, w.ours, a);
            const double tOurs = Since(t0);
            t0 = Clock::now();
            RunPeer(q, w.peer, b);
            const double tPeer = Since(t0);
            Compare(w.name, a, b);
            rows.push_back({w.name, tOurs, tPeer});
        }

        // (5) the sort, cold (rank maps built; SQLite's indexes made) and warm.
        const std::string sortSQL =
            "SELECT c.name, o.amount FROM customers c, orders o WHERE c.id = o.cust AND "
            "c.region < 5 ORDER BY c.name, o.amount DESC";
        {
            Answers a, b;
            SortKeys keys;
            auto t0 = Clock::now();
            RunOurs(o.db, sortSQL, a, &keys);
            const double tOurs = Since(t0);
            t0 = Clock::now();
            Exec(q.db, "CREATE INDEX customers_name ON customers(name)");
            Exec(q.db, "CREATE INDEX orders_amount ON orders(amount)");
            RunPeer(q, sortSQL, b);
            const double tPeer = Since(t0);
            Compare("sort_cold", a, b);
            if (!SortedByNameThenAmount(keys)) {
                std::fprintf(stderr, "sort_cold: ours is out of order\n");
                return 1;
            }
            rows.push_back({"sort_cold", tOurs, tPeer});
        }
        {
            const uint64_t before = IndexFileSize(o.db);
            Answers a, b;
            auto t0 = Clock::now();
            RunOurs(o.db, sortSQL, a);
            const double tOurs = Since(t0);
            t0 = Clock::now();
            RunPeer(q, sortSQL, b);
            const double tPeer = Since(t0);
            Compare("sort_warm", a, b);
            Answers again;
            RunOurs(o.db, sortSQL, again);
            if (IndexFileSize(o.db) != before || before == 0) {
                std::fprintf(stderr, "sort_warm: the index file grew from %llu to %llu bytes\n",
                             (unsigned long long)before, (unsigned long long)IndexFileSize(o.db));
                rc = 1;
            }
            rows.push_back({"sort_warm", tOurs, tPeer});
            std::fprintf(stderr, "index file %llu bytes before the second warm sort, %llu after\n",
                         (unsigned long long)before, (unsigned long long)IndexFileSize(o.db));
        }
        rows.push_back(UpdateAllWorkload(o, q, n));
        rows.push_back(ExportWorkload(o, q, folder));
        RunAggregates(o, q, n, rows);
        if (const uint32_t left = ztest::JoinSetFiles(&o.db); left != 0) {
            std::fprintf(stderr, "%u join-set files left in the index file\n", left);
            rc = 1;
        }
    } catch (const xKRN_Exception& e) {
        std::fprintf(stderr, "engine error %d\n", e.GetCode());
        rc = 1;
    }
    KRN_ShutDownEngine();
    KRN_FreeCaches();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    std::printf("orders %s, customers %s, products %s; peak RSS %ld KiB\n",
                bench::Grouped(d.nO).c_str(), bench::Grouped(d.nC).c_str(),
                bench::Grouped(d.nP).c_str(), bench::PeakKiB());
    bench::PrintTimes(rows);
    bench::PrintRatios(rows);
    return rc;
}
