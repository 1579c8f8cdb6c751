// Expression evaluation: a kernel table of a Long a, a Long b and a Nullable
// Double d; three expressions parsed once by the expression parser over the
// table's owner object and evaluated over the records a batch at a time
// (RDL_ItemWalk: each field read by column, each node once per batch),
// against SQLite computing the same expressions in "SELECT sum(expr)
// FROM t" (prepared, by rowid range) on the same rows, and against a
// hand-written C++ loop over the same values in memory (the limit).
//
// Workloads (each sums its expression over every record):
//   expr_arith  a * 3 + b - (a % 7)
//   expr_if     IF(d > 0.5, a, b)           (IIF in SQLite)
//   expr_logic  a > 100 AND b < 5000 OR d IS NULL
// The three engines run the same slices of records in turn, each one's time
// the sum of its slices; the sums must agree. SQLite runs with
// synchronous=OFF and cache_size=-65536 beside our 64 MiB main cache.
//
// Usage: expr_bench [--small | RECORD_COUNT]
//   (default 1,000,000 records; --small 100,000)
// Output: the seconds of each, then the lines of bench/BenchReport.h:
//   ratio expr_<name> <ours/sqlite>  and  ratio native_<name> <ours/loop>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchExpr.h"
#include "bench/BenchReport.h"
#include "fields/BF_Numbers.h"
#include "query/RDL_ItemWalk.h"

namespace {

constexpr uint32_t kSeed = 20260301;
constexpr uint32_t kFullRecords = 1000000;
constexpr uint32_t kSmallRecords = 100000;
constexpr uint32_t kSlice = 50000;

struct Values {
    std::vector<int32_t> a, b;  // index = RecID
    std::vector<double> d;
    std::vector<uint8_t> dNull;
};

struct Workload {
    const char* name;
    const char* ours;
    const char* peer;  // the sum of the expression over a rowid range
    int64_t (*native)(const Values& v, uint32_t r);
    // What SQLite's sum has beyond ours, by row (where the semantics differ).
    int64_t (*peerExtra)(const Values& v, uint32_t r);
};

int64_t Arith(const Values& v, uint32_t r) {
    return int64_t(v.a[r]) * 3 + v.b[r] - v.a[r] % 7;
}
// IF over a NULL condition is NULL here (and adds nothing to the sum),
// where SQLite's IIF takes the third argument: the loop follows ours, and
// the check adds b of the rows with a NULL d to our sum for SQLite's.
int64_t If(const Values& v, uint32_t r) {
    if (v.dNull[r]) return 0;
    return v.d[r] > 0.5 ? v.a[r] : v.b[r];
}
int64_t IfNullRows(const Values& v, uint32_t r) {
    return v.dNull[r] ? v.b[r] : 0;
}
int64_t Nothing(const Values&, uint32_t) {
    return 0;
}
int64_t Logic(const Values& v, uint32_t r) {
    return (v.a[r] > 100 && v.b[r] < 5000) || v.dNull[r];
}

const Workload kWork[] = {
    {"arith", "a * 3 + b - (a % 7)",
     "SELECT sum(a * 3 + b - (a % 7)) FROM t WHERE rowid BETWEEN ?1 AND ?2", Arith, Nothing},
    {"if", "IF(d > 0.5, a, b)",
     "SELECT sum(IIF(d > 0.5, a, b)) FROM t WHERE rowid BETWEEN ?1 AND ?2", If, IfNullRows},
    {"logic", "a > 100 AND b < 5000 OR d IS NULL",
     "SELECT sum(a > 100 AND b < 5000 OR d IS NULL) FROM t WHERE rowid BETWEEN ?1 AND ?2", Logic,
     Nothing},
};

}  // namespace

int main(int argc, char** argv) {
    const uint32_t n = bench::RecordCount(argc, argv, kFullRecords, kSmallRecords);
    Values v;
    v.a.resize(n + 1);
    v.b.resize(n + 1);
    v.d.resize(n + 1);
    v.dNull.resize(n + 1);
    std::mt19937 rng(kSeed);
    std::uniform_int_distribution<int32_t> anyLong(-1000000, 1000000);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (uint32_t r = 1; r <= n; ++r) {
        v.a[r] = anyLong(rng);
        v.b[r] = anyLong(rng);
        v.d[r] = unit(rng);
        v.dNull[r] = unit(rng) < 0.1;
    }

    bench::TempFolder folder("expr_bench");
    std::vector<bench::Ratio> ratios;
    std::vector<bench::Ratio> natives;
    try {
        auto* a = new BF_LONG("a");
        auto* b = new BF_LONG("b");
        auto* d = new BF_DOUBLE("d", kFieldNullable);
        bench::ExprTable ours(folder.Path() + "/ours", {a, b, d});
        bench::PeerDataBase peer(folder.Path() + "/peer.db");
        bench::Exec(peer.Get(),
                    "CREATE TABLE t(id INTEGER PRIMARY KEY, a INTEGER, b INTEGER, d REAL)");
        {
            bench::Statement insert(peer.Get(), "INSERT INTO t VALUES(?, ?, ?, ?)");
            bench::Exec(peer.Get(), "BEGIN");
            for (uint32_t r = 1; r <= n; ++r) {
                a->SetValue(v.a[r]);
                b->SetValue(v.b[r]);
                if (v.dNull[r])
                    d->SetBlank();
                else
                    d->SetValue(v.d[r]);
                ours.Table().AddRecord(false);
                sqlite3_bind_int64(insert.Get(), 1, r);
                sqlite3_bind_int64(insert.Get(), 2, v.a[r]);
                sqlite3_bind_int64(insert.Get(), 3, v.b[r]);
                if (v.dNull[r])
                    sqlite3_bind_null(insert.Get(), 4);
                else
                    sqlite3_bind_double(insert.Get(), 4, v.d[r]);
                bench::Check(sqlite3_step(insert.Get()), peer.Get(), "insert");
                sqlite3_reset(insert.Get());
            }
            bench::Exec(peer.Get(), "COMMIT");
            ours.Table().Flush();
        }
        std::printf("%u records of a Long a, a Long b and a Nullable Double d\n", n);
        for (const Workload& w : kWork) {
            const std::unique_ptr<RDL_Item> item = ours.Parse(w.ours);
            bench::Statement sum(peer.Get(), w.peer);
            int64_t oursSum = 0, peerSum = 0, nativeSum = 0;
            double oursTime = 0, peerTime = 0, nativeTime = 0;
            for (uint32_t from = 1; from <= n; from += kSlice) {
                const uint32_t to = std::min(n, from + kSlice - 1);
                auto t0 = bench::Clock::now();
                uint32_t seen = 0;
                RDL_ItemWalk<int64_t> walk(*item, ours.Table(), from, to);
                while (walk.Next()) {
                    const int64_t* values = walk.GetValues();
                    for (uint32_t i = 0; i < walk.GetCount(); ++i) oursSum += values[i];
                    seen += walk.GetCount();
                }
                oursTime += bench::Since(t0);
                if (seen != to - from + 1) {
                    std::fprintf(stderr, "%s: %u of records %u..%u walked\n", w.name, seen, from,
                                 to);
                    return 1;
                }
                t0 = bench::Clock::now();
                sqlite3_bind_int64(sum.Get(), 1, from);
                sqlite3_bind_int64(sum.Get(), 2, to);
                bench::Check(sqlite3_step(sum.Get()), peer.Get(), w.peer);
                peerSum += sqlite3_column_int64(sum.Get(), 0);
                sqlite3_reset(sum.Get());
                peerTime += bench::Since(t0);
                t0 = bench::Clock::now();
                for (uint32_t r = from; r <= to; ++r) nativeSum += w.native(v, r);
                nativeTime += bench::Since(t0);
            }
            int64_t extra = 0;
            for (uint32_t r = 1; r <= n; ++r) extra += w.peerExtra(v, r);
            if (oursSum + extra != peerSum || oursSum != nativeSum) {
                std::fprintf(stderr, "%s: sums differ: ours %lld, sqlite %lld, loop %lld\n", w.name,
                             (long long)oursSum, (long long)peerSum, (long long)nativeSum);
                return 1;
            }
            std::printf("expr_%-6s ours %.3f s  sqlite %.3f s  loop %.4f s  (sum %lld)\n", w.name,
                        oursTime, peerTime, nativeTime, (long long)oursSum);
            ratios.push_back({std::string("expr_") + w.name, oursTime, peerTime});
            natives.push_back({std::string("native_") + w.name, oursTime, nativeTime});
        }
    } catch (const xKRN_Exception& e) {
        std::fprintf(stderr, "engine error %d\n", int(e.GetCode()));
        return 1;
    }
    ratios.insert(ratios.end(), natives.begin(), natives.end());
    bench::PrintRatios(ratios);
    return 0;
}
