// SQL functions: a kernel table of a Date d, a Long l and a text s of up to
// 40 characters; four calls parsed once by the expression parser over the
// table's owner object and evaluated record by record through the item
// tree, against SQLite computing the equivalent built-ins on the same rows,
// one row at a time by rowid range. SQLite has no date type: d is stored
// there as the integer YYYYMMDD, so that its year and month come by integer
// arithmetic, as ours unpacks them from its stored Date, and not by parsing
// a text twice per row.
//
// Workloads:
//   fn_year_month  YEAR(d) * 100 + MONTH(d)
//                  d / 10000 * 100 + d / 100 % 100
//   fn_concat      CONCAT(UPPER(LEFT(s, 3)), '-', RIGHT(s, 2))
//                  upper(substr(s, 1, 3)) || '-' || substr(s, -2)
//   fn_round       ROUND(l / 7.0, 2)        round(l / 7.0, 2)
//   fn_locate      LOCATE('ab', s)          instr(s, 'ab')
// Each row's value is folded into a checksum on both sides, and the sums
// must agree. ROUND of a half differs (-2.5 gives -2 here, -3 in SQLite):
// rows whose l / 7.0 * 100 lies within 1e-6 of a half are left out of both
// sums and counted; l / 7 has no such row, so none should be. Doubles are
// compared after rounding to 1e-9.
//
// The text column is a String(40) field, read from its data file as every
// stored column is.
//
// Usage: function_bench [--small | RECORD_COUNT]
//   (default 1,000,000 records; --small 100,000)
// Output: the seconds of each, then the lines of bench/BenchReport.h,
//   ratio fn_<name> <ours/sqlite>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchExpr.h"
#include "bench/BenchReport.h"
#include "fields/BF_Dates.h"
#include "fields/BF_Numbers.h"
#include "fields/BF_STRING.h"
#include "fields/KRN_ValueText.h"

namespace {

constexpr uint32_t kSeed = 20260302;
constexpr uint32_t kFullRecords = 1000000;
constexpr uint32_t kSmallRecords = 100000;
constexpr uint32_t kSlice = 50000;
constexpr uint32_t kMaxText = 40;
constexpr uint32_t kTextRoom = 128;

enum class Kind : uint8_t { kInteger, kText, kDouble };

struct Workload {
    const char* name;
    const char* ours;
    const char* peer;
    Kind kind;
};

const Workload kWork[] = {
    {"fn_year_month", "YEAR(d) * 100 + MONTH(d)",
     "SELECT d / 10000 * 100 + d / 100 % 100 FROM t WHERE rowid BETWEEN ?1 AND ?2", Kind::kInteger},
    {"fn_concat", "CONCAT(UPPER(LEFT(s, 3)), '-', RIGHT(s, 2))",
     "SELECT upper(substr(s, 1, 3)) || '-' || substr(s, -2) FROM t WHERE rowid BETWEEN ?1 AND ?2",
     Kind::kText},
    {"fn_round", "ROUND(l / 7.0, 2)",
     "SELECT round(l / 7.0, 2) FROM t WHERE rowid BETWEEN ?1 AND ?2", Kind::kDouble},
    {"fn_locate", "LOCATE('ab', s)", "SELECT instr(s, 'ab') FROM t WHERE rowid BETWEEN ?1 AND ?2",
     Kind::kInteger},
};

uint64_t FoldText(uint64_t sum, const char* text, size_t n) {
    for (size_t i = 0; i < n; ++i) sum = bench::Mix(sum, uint8_t(text[i]));
    return bench::Mix(sum, n);
}

uint64_t FoldDouble(uint64_t sum, double v) {
    return bench::Mix(sum, uint64_t(int64_t(std::llround(v * 1e9))));
}

// Whether ROUND's semantics part for the row: l / 7 * 100 at a half.
bool AtHalf(int32_t l) {
    const double x = std::fabs(l / 7.0 * 100);
    return std::fabs(x - std::floor(x) - 0.5) < 1e-6;
}

}  // namespace

int main(int argc, char** argv) {
    const uint32_t n = bench::RecordCount(argc, argv, kFullRecords, kSmallRecords);
    std::vector<int32_t> dates(n + 1), longs(n + 1);
    std::vector<std::string> texts(n + 1);
    std::mt19937 rng(kSeed);
    std::uniform_int_distribution<int32_t> year(1900, 2100), month(1, 12), day(1, 28);
    std::uniform_int_distribution<int32_t> anyLong(-10000000, 10000000);
    std::uniform_int_distribution<uint32_t> length(1, kMaxText), letter(0, 3);
    const char kLetters[] = "abcx";
    for (uint32_t r = 1; r <= n; ++r) {
        dates[r] = KRN_PackDate(year(rng), uint32_t(month(rng)), uint32_t(day(rng)));
        longs[r] = anyLong(rng);
        std::string& s = texts[r];
        s.resize(length(rng));
        for (char& c : s) c = kLetters[letter(rng)];
    }

    bench::TempFolder folder("function_bench");
    std::vector<bench::Ratio> ratios;
    try {
        auto* d = new BF_DATE("d");
        auto* l = new BF_LONG("l");
        auto* s = new BF_STRING("s", kMaxText);
        bench::ExprTable ours(folder.Path() + "/ours", {d, l, s});
        bench::PeerDataBase peer(folder.Path() + "/peer.db");
        bench::Exec(peer.Get(),
                    "CREATE TABLE t(id INTEGER PRIMARY KEY, d INTEGER, l INTEGER, s TEXT)");
        {
            bench::Statement insert(peer.Get(), "INSERT INTO t VALUES(?, ?, ?, ?)");
            bench::Exec(peer.Get(), "BEGIN");
            for (uint32_t r = 1; r <= n; ++r) {
                d->SetValue(dates[r]);
                l->SetValue(longs[r]);
                s->AssignText(texts[r].c_str());
                ours.Table().AddRecord(false);
                sqlite3_bind_int64(insert.Get(), 1, r);
                sqlite3_bind_int64(insert.Get(), 2,
                                   int64_t(KRN_DateYear(dates[r])) * 10000 +
                                       KRN_DateMonth(dates[r]) * 100 + KRN_DateDay(dates[r]));
                sqlite3_bind_int64(insert.Get(), 3, longs[r]);
                sqlite3_bind_text(insert.Get(), 4, texts[r].c_str(), -1, SQLITE_STATIC);
                bench::Check(sqlite3_step(insert.Get()), peer.Get(), "insert");
                sqlite3_reset(insert.Get());
            }
            bench::Exec(peer.Get(), "COMMIT");
            ours.Table().Flush();
        }
        std::printf("%u records of a Date, a Long and a text of up to %u characters\n", n,
                    kMaxText);
        for (const Workload& w : kWork) {
            const std::unique_ptr<RDL_Item> item = ours.Parse(w.ours);
            bench::Statement select(peer.Get(), w.peer);
            uint64_t oursSum = 0, peerSum = 0;
            uint32_t skipped = 0;
            double oursTime = 0, peerTime = 0;
            char text[kTextRoom];
            for (uint32_t from = 1; from <= n; from += kSlice) {
                const uint32_t to = std::min(n, from + kSlice - 1);
                auto t0 = bench::Clock::now();
                for (uint32_t r = from; r <= to; ++r) {
                    ours.GoTo(r);
                    switch (w.kind) {
                        case Kind::kInteger:
                            oursSum = bench::Mix(oursSum, uint64_t(item->GetLLong(r)));
                            break;
                        case Kind::kText: {
                            const char* end = item->GetString(r, text, sizeof text);
                            oursSum = FoldText(oursSum, text, size_t(end - text));
                            break;
                        }
                        case Kind::kDouble:
                            if (!AtHalf(longs[r]))
                                oursSum = FoldDouble(oursSum, item->GetDouble(r));
                            break;
                    }
                }
                oursTime += bench::Since(t0);
                t0 = bench::Clock::now();
                sqlite3_stmt* st = select.Get();
                sqlite3_bind_int64(st, 1, from);
                sqlite3_bind_int64(st, 2, to);
                uint32_t r = from;
                while (sqlite3_step(st) == SQLITE_ROW) {
                    switch (w.kind) {
                        case Kind::kInteger:
                            peerSum = bench::Mix(peerSum, uint64_t(sqlite3_column_int64(st, 0)));
                            break;
                        case Kind::kText:
                            peerSum = FoldText(
                                peerSum, reinterpret_cast<const char*>(sqlite3_column_text(st, 0)),
                                size_t(sqlite3_column_bytes(st, 0)));
                            break;
                        case Kind::kDouble:
                            if (!AtHalf(longs[r]))
                                peerSum = FoldDouble(peerSum, sqlite3_column_double(st, 0));
                            else
                                ++skipped;
                            break;
                    }
                    ++r;
                }
                sqlite3_reset(st);
                peerTime += bench::Since(t0);
            }
            if (oursSum != peerSum) {
                std::fprintf(stderr, "%s: checksums differ\n", w.name);
                return 1;
            }
            std::printf("%-14s ours %.3f s  sqlite %.3f s", w.name, oursTime, peerTime);
            if (w.kind == Kind::kDouble) std::printf("  (%u rows at a half left out)", skipped);
            std::printf("\n");
            ratios.push_back({w.name, oursTime, peerTime});
        }
    } catch (const xKRN_Exception& e) {
        std::fprintf(stderr, "engine error %d\n", int(e.GetCode()));
        return 1;
    }
    bench::PrintRatios(ratios);
    return 0;
}
