// The SQL statements beside SQLite, in one run, on the same rows.
//
// Ours: ZKT_DataBase::SqlExecute once per statement with bound parameters
// (the text is scanned each time: there is no prepared form), SELECTs
// through SqlSelect; our flush is timed with the work. SQLite: the same
// statements prepared once and bound, bulk work in one transaction,
// synchronous=OFF, journal_mode=MEMORY and a cache the size of ours.
//
// Workloads (fixed seed):
//   sql_load        bulk load of ROW_COUNT rows by a bound INSERT;
//   sql_select_eq   2,000 SELECT * FROM t WHERE grp = k (an indexed column);
//   sql_select_range a SELECT of a 10% range of price;
//   sql_order_by    SELECT ... ORDER BY two keys over the first 100,000 rows;
//   sql_join_filtered, sql_join_full  t joined with its 1,000 groups, with a
//                   filter on the groups (10%) and without;
//   sql_update_key  2,000 UPDATEs (200 below 1,000,000 rows) of one row each
//                   by its Unique key;
//   sql_update_40   one UPDATE of an indexed column in 40% of the rows;
//   sql_delete_10   one DELETE of 10% of the rows.
// After each, the row count and an order-insensitive checksum (of the table,
// or of the rows a SELECT gave) are compared; the run ends with status 1
// when they differ. ORDER BY is checked by a checksum that weighs each row
// by its place.
//
// Usage: sql_bench [--small | ROW_COUNT]   (default 1,000,000; --small 20,000)
// Output: the seconds of both per workload (the SELECTs cold, then warm),
// peak RSS and file sizes, then
//   ratio sql_<workload> <ours/peer>   (below 1 means ours is faster)
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "api/ZKT_BaseObject.h"
#include "api/ZKT_Cursor.h"
#include "api/ZKT_DataBase.h"
#include "api/ZKT_Field.h"
#include "api/ZKT_Globals.h"
#include "api/ZKT_NumberFields.h"
#include "api/ZKT_SqlValue.h"
#include "bench/BenchPeer.h"
#include "bench/BenchReport.h"
#include "kernel/KRN_Cache.h"
#include "kernel/KRN_Exception.h"

namespace {

constexpr uint32_t kSeed = 20261228;
constexpr uint32_t kCacheBytes = 64u << 20;
constexpr uint32_t kSegmentSize = 32768;
constexpr uint8_t kStorageMode = 4;
constexpr uint32_t kKeyedUpdates = 2000;
constexpr uint32_t kGroups = 1000;
constexpr uint32_t kEqualitySelects = 2000;
constexpr uint32_t kOrderRows = 100000;

struct Row {
    int32_t id;
    int32_t grp;
    int32_t flag;  // 0..99: the share of rows a statement touches
    double price;
    std::string name;
};

std::vector<Row> MakeRows(uint32_t n) {
    std::mt19937 random(kSeed);
    std::vector<Row> rows(n);
    for (uint32_t i = 0; i < n; ++i) {
        Row& r = rows[i];
        r.id = int32_t(i + 1);
        r.grp = int32_t(random() % kGroups);
        r.flag = int32_t(random() % 100);
        r.price = double(random() % 100000) / 100.0;
        r.name = "name-" + std::to_string(random() % 100000);
    }
    return rows;
}

// Count and checksum of (id, grp, flag, price) over a table's rows.
struct Answer {
    uint64_t rows = 0;
    uint64_t sum = 0;
    void Add(int64_t id, int64_t grp, int64_t flag, double price) {
        ++rows;
        uint64_t h = bench::Mix(0xcbf29ce484222325ull, uint64_t(id));
        h = bench::Mix(h, uint64_t(grp));
        h = bench::Mix(h, uint64_t(flag));
        h = bench::Mix(h, uint64_t(int64_t(price * 100.0 + 0.5)));
        sum += h;
    }
    bool operator==(const Answer& o) const { return rows == o.rows && sum == o.sum; }
};

const char* const kChecksumSelect = "SELECT id, grp, flag, price FROM t";

class Ours {
public:
    explicit Ours(const std::string& path) : mPath(path) {
        mDb = new ZKT_DataBase();
        mDb->Create(path.c_str(), kSegmentSize, kStorageMode, 0);
        Exec("CREATE TABLE t (id Long Unique, grp Long Indexed, flag Long, price Double, name "
             "VarChar(24))");
        Exec("CREATE TABLE g (grp Long Unique, band Long)");
    }
    ~Ours() { delete mDb; }
    int32_t Exec(const char* text, ZKT_ParameterArray* params = nullptr) {
        int32_t count = 0;
        mDb->SqlExecute(text, &count, params);
        return count;
    }
    void Flush() { mDb->Flush(); }
    uint64_t FileBytes() const {
        uint64_t total = 0;
        const std::filesystem::path folder = std::filesystem::path(mPath).parent_path();
        const std::string stem = std::filesystem::path(mPath).filename().string();
        for (const auto& e : std::filesystem::directory_iterator(folder))
            if (e.path().filename().string().rfind(stem + ".", 0) == 0) total += e.file_size();
        return total;
    }

    ZKT_DataBase* Db() const { return mDb; }

private:
    std::string mPath;
    ZKT_DataBase* mDb;  // listed in ZKT_OpenDataBases; deleted here
};

class Peer {
public:
    explicit Peer(const std::string& path) : mPath(path) {
        bench::Check(sqlite3_open(path.c_str(), &mDb), mDb, "open");
        bench::Exec(mDb, "PRAGMA synchronous=OFF");
        bench::Exec(mDb, "PRAGMA journal_mode=MEMORY");
        bench::Exec(mDb, ("PRAGMA cache_size=-" + std::to_string(kCacheBytes / 1024)).c_str());
        bench::Exec(mDb,
                    "CREATE TABLE t (id INTEGER UNIQUE, grp INTEGER, flag INTEGER, price REAL, "
                    "name TEXT)");
        bench::Exec(mDb, "CREATE INDEX t_grp ON t(grp)");
        bench::Exec(mDb, "CREATE TABLE g (grp INTEGER UNIQUE, band INTEGER)");
    }
    ~Peer() { sqlite3_close(mDb); }
    sqlite3* Db() const { return mDb; }
    uint64_t FileBytes() const { return std::filesystem::file_size(mPath); }

private:
    std::string mPath;
    sqlite3* mDb = nullptr;
};

// The text of a number as a bound value.
std::string Text(double v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.2f", v);
    return buffer;
}

// Parameters whose texts the caller rewrites for each statement.
struct Bound {
    explicit Bound(uint32_t n) : array(n, true) {
        for (uint32_t i = 0; i < n; ++i) array.Add(new Slot);
    }
    struct Slot : ZKT_IParameter {
        std::string text;
        uint32_t GetLength() const override { return uint32_t(text.size()); }
        const char* GetBytes() const override { return text.data(); }
    };
    std::string& operator[](uint32_t i) { return static_cast<Slot*>(array.Get(i))->text; }
    ZKT_ParameterArray array;
};

// The rows of a SELECT of id, grp, flag, price (in this order) into a;
// ordered: each row's checksum also takes its place.
// Ours reads the columns' typed values, as a host does.
void RunOurs(ZKT_DataBase* db, const char* text, Answer& a, bool ordered = false) {
    std::unique_ptr<ZKT_Cursor> c(db->SqlSelect(text));
    KRN_Array<ZKT_Field*>& f = c->GetColumns();
    auto* id = dynamic_cast<ZKT_Long*>(f.Get(1));
    auto* grp = dynamic_cast<ZKT_Long*>(f.Get(2));
    auto* flag = dynamic_cast<ZKT_Long*>(f.Get(3));
    auto* price = dynamic_cast<ZKT_Double*>(f.Get(4));
    if (!id || !grp || !flag || !price) std::abort();
    if (!c->FirstRecord()) return;
    do {
        a.Add(id->GetValue(), grp->GetValue() + (ordered ? int64_t(a.rows) << 32 : 0),
              flag->GetValue(), price->GetValue());
    } while (c->NextRecord());
}
void RunPeer(sqlite3_stmt* s, Answer& a, bool ordered = false) {
    while (sqlite3_step(s) == SQLITE_ROW)
        a.Add(sqlite3_column_int64(s, 0),
              sqlite3_column_int64(s, 1) + (ordered ? int64_t(a.rows) << 32 : 0),
              sqlite3_column_int64(s, 2), sqlite3_column_double(s, 3));
    sqlite3_reset(s);
}

void Agree(const char* workload, const Answer& a, const Answer& b) {
    if (a == b) return;
    std::fprintf(stderr, "%s: ours %llu rows (sum %llx), sqlite %llu rows (sum %llx)\n", workload,
                 (unsigned long long)a.rows, (unsigned long long)a.sum,
                 (unsigned long long)b.rows, (unsigned long long)b.sum);
    std::exit(1);
}

// The whole table on both agrees.
void Compare(const char* workload, Ours& ours, Peer& peer) {
    Answer a, b;
    RunOurs(ours.Db(), kChecksumSelect, a);
    sqlite3_stmt* s = bench::Prepare(peer.Db(), kChecksumSelect);
    RunPeer(s, b);
    sqlite3_finalize(s);
    Agree(workload, a, b);
}

}  // namespace

int main(int argc, char** argv) {
    const uint32_t n = bench::RecordCount(argc, argv, 1000000, 20000, 1000, "ROW_COUNT");
    const std::vector<Row> rows = MakeRows(n);
    const std::string folder = bench::MakePrivateFolder("sql_bench");
    KRN_InitCaches(kCacheBytes);
    ZKT_Init();
    std::vector<bench::Ratio> times, cold;
    int rc = 0;
    try {
        Ours ours(folder + "/ours");
        Peer peer(folder + "/peer.db");
        sqlite3* q = peer.Db();

        // (1) bulk load; the host's texts are made before the clock starts,
        // as SQLite's values are.
        {
            std::vector<std::unique_ptr<Bound>> bound;
            bound.reserve(rows.size());
            for (const Row& r : rows) {
                bound.push_back(std::make_unique<Bound>(5));
                Bound& b = *bound.back();
                b[1] = std::to_string(r.id);
                b[2] = std::to_string(r.grp);
                b[3] = std::to_string(r.flag);
                b[4] = Text(r.price);
                b[5] = r.name;
            }
            const auto t0 = bench::Clock::now();
            for (const auto& b : bound)
                ours.Exec("INSERT INTO t (id, grp, flag, price, name) VALUES (:1, :2, :3, :4, :5)",
                          &b->array);
            bound.clear();
            ours.Flush();
            const double tOurs = bench::Since(t0);

            const auto t1 = bench::Clock::now();
            bench::Exec(q, "BEGIN");
            sqlite3_stmt* s =
                bench::Prepare(q, "INSERT INTO t (id, grp, flag, price, name) VALUES (?, ?, ?, ?, ?)");
            for (const Row& r : rows) {
                sqlite3_bind_int(s, 1, r.id);
                sqlite3_bind_int(s, 2, r.grp);
                sqlite3_bind_int(s, 3, r.flag);
                sqlite3_bind_double(s, 4, double(int64_t(r.price * 100.0 + 0.5)) / 100.0);
                sqlite3_bind_text(s, 5, r.name.data(), int(r.name.size()), SQLITE_STATIC);
                bench::Check(sqlite3_step(s), q, "insert");
                sqlite3_reset(s);
            }
            sqlite3_finalize(s);
            bench::Exec(q, "COMMIT");
            times.push_back({"sql_load", tOurs, bench::Since(t1)});
            Compare("sql_load", ours, peer);
        }
        // The groups the joins meet, untimed: band = grp % 10.
        bench::Exec(q, "BEGIN");
        for (uint32_t k = 0; k < kGroups; ++k) {
            const std::string text = "INSERT INTO g (grp, band) VALUES (" + std::to_string(k) +
                                     ", " + std::to_string(k % 10) + ")";
            ours.Exec(text.c_str());
            bench::Exec(q, text.c_str());
        }
        bench::Exec(q, "COMMIT");

        // The SELECT workloads run twice: cold (the first run after the
        // load) and warm; the ratios are the warm runs'. ordered: the rows'
        // order is compared too.
        auto selects = [&](const char* workload, const std::vector<std::string>& texts,
                           bool ordered) {
            for (int run = 0; run < 2; ++run) {
                Answer a, b;
                const auto t0 = bench::Clock::now();
                for (const std::string& text : texts) RunOurs(ours.Db(), text.c_str(), a, ordered);
                const double tOurs = bench::Since(t0);
                const auto t1 = bench::Clock::now();
                for (const std::string& text : texts) {
                    sqlite3_stmt* s = bench::Prepare(q, text.c_str());
                    RunPeer(s, b, ordered);
                    sqlite3_finalize(s);
                }
                (run == 0 ? cold : times).push_back({workload, tOurs, bench::Since(t1)});
                Agree(workload, a, b);
            }
        };
        // (2) equality selections on an indexed column, and a 10% range.
        {
            std::mt19937 random(kSeed + 2);
            std::vector<std::string> texts;
            for (uint32_t i = 0; i < kEqualitySelects; ++i)
                texts.push_back("SELECT id, grp, flag, price FROM t WHERE grp = " +
                                std::to_string(random() % kGroups));
            selects("sql_select_eq", texts, false);
        }
        selects("sql_select_range", {"SELECT id, grp, flag, price FROM t WHERE price < 100"},
                false);
        // (3) ORDER BY two keys (the second unique, so both orders agree).
        selects("sql_order_by",
                {"SELECT id, grp, flag, price FROM t WHERE id <= " + std::to_string(kOrderRows) +
                 " ORDER BY flag DESC, id"},
                true);
        // (4) a two-table join through the group key, filtered and full.
        selects("sql_join_filtered",
                {"SELECT t.id, t.grp, t.flag, t.price FROM t, g WHERE t.grp = g.grp AND g.band = "
                 "3"},
                false);
        selects("sql_join_full",
                {"SELECT t.id, g.grp, t.flag, t.price FROM t, g WHERE t.grp = g.grp"}, false);

        // (8) keyed updates, a 40% update of an indexed column, a 10% delete.
        {
            std::mt19937 random(kSeed + 8);
            // Each UPDATE ends with the cursor's flush of the database: the
            // small run keeps to fewer.
            std::vector<std::pair<int32_t, double>> keyed(n >= 1000000 ? kKeyedUpdates
                                                                       : kKeyedUpdates / 10);
            for (auto& k : keyed) k = {int32_t(1 + random() % n), double(random() % 100000) / 100.0};
            const auto t0 = bench::Clock::now();
            Bound b(2);
            for (const auto& k : keyed) {
                b[1] = Text(k.second);
                b[2] = std::to_string(k.first);
                ours.Exec("UPDATE t SET price = :1 WHERE id = :2", &b.array);
            }
            ours.Flush();
            const double tOurs = bench::Since(t0);
            const auto t1 = bench::Clock::now();
            bench::Exec(q, "BEGIN");
            sqlite3_stmt* s = bench::Prepare(q, "UPDATE t SET price = ? WHERE id = ?");
            for (const auto& k : keyed) {
                sqlite3_bind_double(s, 1, k.second);
                sqlite3_bind_int(s, 2, k.first);
                bench::Check(sqlite3_step(s), q, "update");
                sqlite3_reset(s);
            }
            sqlite3_finalize(s);
            bench::Exec(q, "COMMIT");
            times.push_back({"sql_update_key", tOurs, bench::Since(t1)});
            Compare("sql_update_key", ours, peer);
        }
        // One statement over many rows on both, then the tables compared.
        auto bulk = [&](const char* workload, const char* text) {
            const auto t0 = bench::Clock::now();
            ours.Exec(text);
            ours.Flush();
            const double tOurs = bench::Since(t0);
            const auto t1 = bench::Clock::now();
            bench::Exec(q, text);
            times.push_back({workload, tOurs, bench::Since(t1)});
            Compare(workload, ours, peer);
        };
        bulk("sql_update_40", "UPDATE t SET grp = 7 WHERE flag < 40");
        bulk("sql_delete_10", "DELETE FROM t WHERE flag >= 90");

        std::printf("rows %s\n", bench::Grouped(n).c_str());
        std::printf("cold SELECT runs:\n");
        bench::PrintTimes(cold);
        std::printf("warm SELECT runs and the changes:\n");
        bench::PrintTimes(times);
        std::printf("peak RSS %ld KiB; files: ours %s bytes, sqlite %s bytes\n", bench::PeakKiB(),
                    bench::Grouped(ours.FileBytes()).c_str(),
                    bench::Grouped(peer.FileBytes()).c_str());
        bench::PrintRatios(times);
    } catch (const xKRN_Exception& e) {
        std::fprintf(stderr, "engine error %d\n", int(e.GetCode()));
        rc = 1;
    }
    ZKT_ShutDown();
    KRN_FreeCaches();
    std::filesystem::remove_all(folder);
    return rc;
}
