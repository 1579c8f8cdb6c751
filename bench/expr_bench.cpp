// Expression evaluation: a kernel table of a Long a, a Long b and a Nullable
// Double d, and for each expression below a calculated LLong field holding
// it as its method. Ours sums the calculated field over the records the way
// a user asks for every value of a field over a record set: a test formula
// run by the UseFormula task (query/KRN_FormulaTask, the api's
// NewUseFormula) over the set's records. SQLite computes the same
// expression in "SELECT sum(expr) FROM t" (prepared, by rowid range) on the
// same rows, and a hand-written C++ loop sums the same values in memory (the
// limit). A second line times the expression walked directly over the
// records (RDL_ItemWalk, no field or task around it) against SQLite.
//
// Workloads (each sums its expression over every record):
//   expr_arith  a * 3 + b - (a % 7)
//   expr_if     IF(d > 0.5, a, b)           (IIF in SQLite)
//   expr_logic  a > 100 AND b < 5000 OR d IS NULL
// The engines run the same slices of records in turn, each one's time the
// sum of its slices; the sums must agree. SQLite runs with synchronous=OFF
// and cache_size=-65536 beside our 64 MiB main cache.
//
// Usage: expr_bench [--small | RECORD_COUNT]
//   (default 1,000,000 records; --small 100,000)
// Output: the seconds of each, then the lines of bench/BenchReport.h:
//   ratio expr_<name> <ours/sqlite>      (the calculated field's task)
//   ratio walk_<name> <walk/sqlite>      (the bare walk)
//   ratio native_<name> <ours/loop>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchExpr.h"
#include "bench/BenchReport.h"
#include "fields/BF_Numbers.h"
#include "kernel/KRN_BitSet.h"
#include "query/KRN_Formula.h"
#include "query/KRN_FormulaTask.h"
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

// Sums the non-NULL values of an LLong field it is handed.
class SumFormula : public KRN_ConstFormula {
public:
    explicit SumFormula(int64_t& sum, uint32_t& seen) : mSum(sum), mSeen(seen) {}
    bool Check(uint32_t, const void* value, bool isNull) override {
        ++mSeen;
        if (isNull) return false;
        int64_t v;
        std::memcpy(&v, value, sizeof v);
        mSum += v;
        return true;
    }

private:
    int64_t& mSum;
    uint32_t& mSeen;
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
    std::vector<bench::Ratio> walks;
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
        std::vector<std::pair<const Workload*, BF_LLong*>> calculated;
        for (const Workload& w : kWork) {
            auto* field = new BF_LLong((std::string("calc_") + w.name).c_str(), kFieldNullable);
            field->SetMethodOwner(&ours.Object());
            field->SetMethod(w.ours, false, false);
            field->SetTable(&ours.Table(), true, false);
            if (!field->IsMethod() || field->GetDescriptor()->mCompiledMethod == nullptr) {
                std::fprintf(stderr, "%s: the calculated field did not compile\n", w.name);
                return 1;
            }
            calculated.push_back({&w, field});
        }
        for (const auto& [wp, field] : calculated) {
            const Workload& w = *wp;
            const std::unique_ptr<RDL_Item> item = ours.Parse(w.ours);
            bench::Statement sum(peer.Get(), w.peer);
            int64_t oursSum = 0, walkSum = 0, peerSum = 0, nativeSum = 0;
            double oursTime = 0, walkTime = 0, peerTime = 0, nativeTime = 0;
            for (uint32_t from = 1; from <= n; from += kSlice) {
                const uint32_t to = std::min(n, from + kSlice - 1);
                auto t0 = bench::Clock::now();
                uint32_t seen = 0;
                {
                    auto* records = new KRN_BitSet(n);
                    records->SetRange(from, to);
                    KRN_UseFormula task(field, new SumFormula(oursSum, seen), records, true);
                    task.Run();
                }
                oursTime += bench::Since(t0);
                t0 = bench::Clock::now();
                uint32_t walked = 0;
                RDL_ItemWalk<int64_t> walk(*item, ours.Table(), from, to);
                while (walk.Next()) {
                    const int64_t* values = walk.GetValues();
                    for (uint32_t i = 0; i < walk.GetCount(); ++i) walkSum += values[i];
                    walked += walk.GetCount();
                }
                walkTime += bench::Since(t0);
                if (seen != to - from + 1 || walked != seen) {
                    std::fprintf(stderr, "%s: %u (walk %u) of records %u..%u seen\n", w.name,
                                 seen, walked, from, to);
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
            if (oursSum + extra != peerSum || oursSum != nativeSum || walkSum != oursSum) {
                std::fprintf(stderr,
                             "%s: sums differ: ours %lld, walk %lld, sqlite %lld, loop %lld\n",
                             w.name, (long long)oursSum, (long long)walkSum, (long long)peerSum,
                             (long long)nativeSum);
                return 1;
            }
            std::printf(
                "expr_%-6s ours %.3f s  walk %.3f s  sqlite %.3f s  loop %.4f s  (sum %lld)\n",
                w.name, oursTime, walkTime, peerTime, nativeTime, (long long)oursSum);
            ratios.push_back({std::string("expr_") + w.name, oursTime, peerTime});
            walks.push_back({std::string("walk_") + w.name, walkTime, peerTime});
            natives.push_back({std::string("native_") + w.name, oursTime, nativeTime});
        }
    } catch (const xKRN_Exception& e) {
        std::fprintf(stderr, "engine error %d\n", int(e.GetCode()));
        return 1;
    }
    ratios.insert(ratios.end(), walks.begin(), walks.end());
    ratios.insert(ratios.end(), natives.begin(), natives.end());
    bench::PrintRatios(ratios);
    return 0;
}
