// Join execution beside SQLite 3 in one run, on the same data: the join
// builder over the SELECT parser's link records and the per-table
// selections (each entry's conditions through the stored table's
// condition-tree search), its rows read back from the in-memory result.
//
// Data (fixed seed): c(id Long indexed, region Long 0..49) with a tenth of
// o's records, o(cust Long indexed, amount Long); 30% of the customers
// have no orders. SQLite: the same tables and indexes, rowid = our RecID,
// synchronous=OFF, journal_mode=MEMORY, a cache the size of ours.
// Workloads:
//   builder_join_filtered  c.id = o.cust AND c.region = 7
//   builder_join_full      c.id = o.cust (every order: disk join sets)
//   builder_left_join      c.id *= o.cust (LEFT JOIN: customers without
//                          orders kept once)
// Row counts and order-insensitive checksums of the (c, o) record pairs
// must agree (a missing order is 0 in ours, NULL in SQLite).
//
// Usage: join_bench [--small | O_RECORD_COUNT]   (default 1,000,000;
// --small 100,000)
// Output: per workload the seconds of both, then
//   ratio <workload> <ours/peer>   (time ratio; below 1 means ours is faster)
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchPeer.h"
#include "bench/BenchReport.h"
#include "cursors/RDL_JoinSet_Builder.h"
#include "fields/KRN_BaseField.h"
#include "fields/KRN_FieldFactory.h"
#include "fields/SQL_Condition.h"
#include "kernel/KRN_BitSet.h"
#include "kernel/KRN_Cache.h"
#include "kernel/KRN_Exception.h"
#include "query/RDL_Parser.h"
#include "query/SQL_ObjectsArray.h"
#include "tables/KRN_Engine.h"
#include "tables/RDL_BaseObject.h"
#include "tables/RDL_DataBase.h"
#include "tables/RDL_ObjectTable.h"
#include "tests/support/SelectFixture.h"

namespace {

constexpr uint32_t kSeed = 20261228;
constexpr uint32_t kCacheBytes = 64u << 20;
constexpr uint32_t kSegmentSize = 4096;
constexpr uint8_t kOwnFiles = 4;
constexpr uint32_t kRegions = 50;

using bench::Check;
using bench::Clock;
using bench::Exec;
using bench::Mix;
using bench::Prepare;
using bench::Since;

struct Data {
    uint32_t nC = 0, nO = 0;
    std::vector<uint32_t> region;  // region[c]
    std::vector<uint32_t> cust;    // cust[o]: the customer id of order o
};

Data MakeData(uint32_t nO) {
    Data d;
    d.nO = nO;
    d.nC = nO / 10;
    std::mt19937 rng(kSeed);
    d.region.assign(d.nC + 1, 0);
    std::vector<uint32_t> buying;
    for (uint32_t c = 1; c <= d.nC; ++c) {
        d.region[c] = rng() % kRegions;
        if (rng() % 10 >= 3) buying.push_back(c);
    }
    d.cust.assign(nO + 1, 0);
    for (uint32_t o = 1; o <= nO; ++o) d.cust[o] = buying[rng() % buying.size()];
    return d;
}

// Order-insensitive: the sum of one hash per (c, o) pair.
struct Answers {
    uint64_t sum = 0, rows = 0;
    void Add(uint64_t c, uint64_t o) {
        sum += Mix(Mix(0xcbf29ce484222325ull, c), o);
        ++rows;
    }
    bool operator==(const Answers& x) const { return sum == x.sum && rows == x.rows; }
};

// --- ours -------------------------------------------------------------------------------

struct Ours {
    RDL_DataBase db;
    RDL_BaseObject* c = nullptr;
    RDL_BaseObject* o = nullptr;

    explicit Ours(const std::string& base) {
        db.Create(base.c_str(), kSegmentSize, kOwnFiles, 0);
        RDL_CurrentDataBase = &db;
        c = Table("c", {"id", "region"});
        o = Table("o", {"cust", "amount"});
    }
    ~Ours() {
        try {
            db.Close();
        } catch (...) {
        }
    }
    RDL_BaseObject* Table(const char* name, const std::vector<const char*>& fields) {
        RDL_BaseObject* t = RDL_MakeBaseObject(&db, name, nullptr, kRDL_NoInheritance, false);
        for (size_t i = 0; i < fields.size(); ++i) {
            KRN_BaseField* f = KRN_CreateField(fields[i], kFieldTypeLong);
            if (i == 0) f->SetFlags(kFieldIndexed, false);
            f->SetTable(t->GetOwnTable(), true, false);
        }
        t->Open();
        return t;
    }

    Answers Join(const std::string& sql) {
        select_fixture::Cursor cursor(&db, sql);
        RDL_Parser parser(&cursor);
        if (parser.Parse() != 0) {
            std::fprintf(stderr, "parse error %d in %s\n", int(cursor.GetErrorCode()), sql.c_str());
            std::exit(1);
        }
        const SQL_ObjectsArray& entries = parser.GetEntries();
        KRN_Array<KRN_BitSet*>* selections = select_fixture::Selections(parser);
        KRN_Array<RDL_Object*> tableList;
        for (uint32_t i = 1; i <= entries.GetCount(); ++i) tableList.Add(entries.Get(i));
        std::unique_ptr<RDL_I_JoinSet> rows;
        {
            RDL_JoinSet_Builder builder(&db, &entries, &parser.GetLinks(), selections);
            builder.Run();
            rows.reset(builder.TakeResult(tableList, false));
        }
        Answers a;
        const uint32_t n = rows->GetRowCount();
        if (n != 0) {
            rows->SeekRow(1);
            uint32_t row[2];
            for (uint32_t r = 0; r < n; ++r) {
                rows->ReadRow(row);
                a.Add(row[0], row[1]);
            }
        }
        return a;
    }
};

// --- the peer --------------------------------------------------------------------------

struct Peer {
    sqlite3* db = nullptr;
    explicit Peer(const std::string& path) {
        Check(sqlite3_open(path.c_str(), &db), db, "open");
        Exec(db, "PRAGMA synchronous=OFF");
        Exec(db, "PRAGMA journal_mode=MEMORY");
        Exec(db, ("PRAGMA cache_size=-" + std::to_string(kCacheBytes / 1024)).c_str());
        Exec(db, "CREATE TABLE c(id INTEGER, region INTEGER)");
        Exec(db, "CREATE TABLE o(cust INTEGER, amount INTEGER)");
        Exec(db, "CREATE INDEX c_id ON c(id)");
        Exec(db, "CREATE INDEX o_cust ON o(cust)");
    }
    ~Peer() { sqlite3_close(db); }
    Answers Join(const char* sql) {
        sqlite3_stmt* s = Prepare(db, sql);
        Answers a;
        for (int rc; (rc = sqlite3_step(s)) == SQLITE_ROW;)
            a.Add(uint64_t(sqlite3_column_int64(s, 0)), uint64_t(sqlite3_column_int64(s, 1)));
        sqlite3_finalize(s);
        return a;
    }
};

void Load(Ours& ours, Peer& peer, const Data& d) {
    Exec(peer.db, "BEGIN");
    sqlite3_stmt* addC = Prepare(peer.db, "INSERT INTO c(rowid, id, region) VALUES(?, ?, ?)");
    sqlite3_stmt* addO = Prepare(peer.db, "INSERT INTO o(rowid, cust, amount) VALUES(?, ?, ?)");
    for (uint32_t r = 1; r <= d.nC; ++r) {
        ours.c->GetFieldByName("id")->SetString(std::to_string(r).c_str());
        ours.c->GetFieldByName("region")->SetString(std::to_string(d.region[r]).c_str());
        if (ours.c->AddRecord() != r) std::exit(1);
        sqlite3_bind_int64(addC, 1, r);
        sqlite3_bind_int64(addC, 2, r);
        sqlite3_bind_int64(addC, 3, d.region[r]);
        Check(sqlite3_step(addC), peer.db, "insert");
        sqlite3_reset(addC);
    }
    for (uint32_t r = 1; r <= d.nO; ++r) {
        ours.o->GetFieldByName("cust")->SetString(std::to_string(d.cust[r]).c_str());
        ours.o->GetFieldByName("amount")->SetString(std::to_string(r % 1000).c_str());
        if (ours.o->AddRecord() != r) std::exit(1);
        sqlite3_bind_int64(addO, 1, r);
        sqlite3_bind_int64(addO, 2, d.cust[r]);
        sqlite3_bind_int64(addO, 3, r % 1000);
        Check(sqlite3_step(addO), peer.db, "insert");
        sqlite3_reset(addO);
    }
    sqlite3_finalize(addC);
    sqlite3_finalize(addO);
    Exec(peer.db, "COMMIT");
    ours.c->Flush();
    ours.o->Flush();
}

struct Workload {
    const char* name;
    const char* ours;
    const char* peer;
};

const Workload kWorkloads[] = {
    {"builder_join_filtered", "SELECT * FROM c, o WHERE c.id = o.cust AND c.region = 7",
     "SELECT c.rowid, o.rowid FROM c JOIN o ON c.id = o.cust WHERE c.region = 7"},
    {"builder_join_full", "SELECT * FROM c, o WHERE c.id = o.cust",
     "SELECT c.rowid, o.rowid FROM c JOIN o ON c.id = o.cust"},
    {"builder_left_join", "SELECT * FROM c, o WHERE c.id *= o.cust",
     "SELECT c.rowid, o.rowid FROM c LEFT JOIN o ON c.id = o.cust"},
};

}  // namespace

int main(int argc, char** argv) {
    const uint32_t n = bench::RecordCount(argc, argv, 1000000, 100000, 100, "O_RECORD_COUNT");
    const Data d = MakeData(n);
    const std::string folder = bench::MakePrivateFolder("join_bench");
    KRN_InitCaches(kCacheBytes);
    KRN_InitEngine();
    std::vector<bench::Ratio> rows;
    int rc = 0;
    try {
        Ours ours((std::filesystem::path(folder) / "ours").string());
        Peer peer((std::filesystem::path(folder) / "peer.db").string());
        Load(ours, peer, d);
        // A first run of each builds the indexes the joins look up through.
        ours.Join(kWorkloads[0].ours);
        peer.Join(kWorkloads[0].peer);
        for (const Workload& w : kWorkloads) {
            Clock::time_point t0 = Clock::now();
            const Answers a = ours.Join(w.ours);
            const double tOurs = Since(t0);
            t0 = Clock::now();
            const Answers b = peer.Join(w.peer);
            const double tPeer = Since(t0);
            if (!(a == b) || a.rows == 0) {
                std::fprintf(stderr, "%s: answers differ: rows %llu/%llu\n", w.name,
                             (unsigned long long)a.rows, (unsigned long long)b.rows);
                rc = 1;
            }
            std::printf("%s: %llu rows\n", w.name, (unsigned long long)a.rows);
            rows.push_back({w.name, tOurs, tPeer});
        }
    } catch (const xKRN_Exception& e) {
        std::fprintf(stderr, "engine error %d\n", int(e.GetCode()));
        rc = 1;
    }
    KRN_ShutDownEngine();
    KRN_FreeCaches();
    std::filesystem::remove_all(folder);
    if (rc != 0) return rc;
    std::printf("c %u, o %u records\n", d.nC, d.nO);
    bench::PrintTimes(rows);
    bench::PrintRatios(rows);
    return 0;
}
