// Fixed-width columns: a kernel table with a Long, a Double and a Date field
// (no index) beside an SQLite 3 table of the same rows (INTEGER PRIMARY KEY,
// INTEGER, REAL and INTEGER columns), in one run.
//
// Workloads, each on both engines:
//   column_write        every record added with its three values (AddRecord /
//                       INSERT, one transaction, a prepared statement)
//   column_read_seq     every record read back in RecID order (GoToRecord /
//                       SELECT by rowid)
//   column_read_random  every record read back in a shuffled order
// The values read are folded into a checksum in read order, which must agree
// between the engines and with the values written. Each workload runs both
// engines in alternating slices of the same records, each engine's time the
// sum of its slices, so a change in the machine's load falls on both alike.
//
// The whole set runs twice: with a 64 MiB main cache beside SQLite's
// cache_size=-65536 (the data fits), then with 4 MiB on both sides (it does
// not); the second set's ratios carry the suffix _small_cache. SQLite runs
// with synchronous=OFF and journal_mode=OFF.
//
// Usage: column_bench [--small | RECORD_COUNT]
//   (default 1,000,000 records; --small 100,000 with 1 MiB and 256 KiB caches)
// Output: per workload the seconds of both, then a line saying how to read
// the ratios, then
//   ratio <workload> <ours/peer>   (time ratio; below 1 means ours is faster)
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchPeer.h"
#include "bench/BenchReport.h"
#include "fields/BF_Dates.h"
#include "fields/BF_Numbers.h"
#include "fields/KRN_ValueText.h"
#include "kernel/KRN_Cache.h"
#include "kernel/KRN_DataBase.h"
#include "kernel/KRN_Exception.h"
#include "tables/KRN_Table.h"
#include "tests/kernel/KRN_DataBaseTestSupport.h"

namespace {

constexpr uint32_t kSeed = 20261227;
constexpr uint32_t kDefaultRecords = 1000000;
constexpr uint32_t kSmallRecords = 100000;
constexpr uint32_t kLargeCache = 64u << 20;
constexpr uint32_t kSmallCache = 4u << 20;
constexpr uint32_t kSmallRunLargeCache = 1u << 20;
constexpr uint32_t kSmallRunSmallCache = 256u << 10;
constexpr uint32_t kSegmentSize = 32768;
constexpr uint8_t kOwnFiles = 4;
constexpr uint32_t kTableNumber = 5;
constexpr uint32_t kSlice = 50000;

using bench::Check;
using bench::Clock;
using bench::Exec;
using bench::Mix;
using bench::Prepare;
using bench::Since;

uint64_t Fold(uint64_t sum, int32_t l, double d, int32_t date) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return Mix(Mix(Mix(sum, uint32_t(l)), bits), uint32_t(date));
}

struct Data {
    uint32_t n = 0;
    std::vector<int32_t> longs;  // index = RecID
    std::vector<double> doubles;
    std::vector<int32_t> dates;
    std::vector<uint32_t> order;  // a shuffled 1..n
};

// Runs items [0, count) alternating slices of both engines.
template <class OursPart, class PeerPart>
void Interleave(uint32_t count, OursPart ours, PeerPart peer, double& oursTime, double& peerTime) {
    bench::Interleave(count, kSlice, ours, peer, oursTime, peerTime);
}

struct Ours {
    KRN_FileSetOnlyDataBase db;
    std::unique_ptr<KRN_Table> table;
    BF_LONG* l = nullptr;
    BF_DOUBLE* d = nullptr;
    BF_DATE* date = nullptr;

    explicit Ours(const std::string& base) {
        db.Create(base.c_str(), kSegmentSize, kOwnFiles, 0);
        table =
            std::make_unique<KRN_Table>(&db, KRN_EmbededFileID(kTableNumber, kKindRecordFile, 0));
        l = new BF_LONG("l");
        d = new BF_DOUBLE("d");
        date = new BF_DATE("date");
        for (KRN_BaseField* f : {static_cast<KRN_BaseField*>(l), static_cast<KRN_BaseField*>(d),
                                 static_cast<KRN_BaseField*>(date)})
            f->SetTable(table.get(), true, false);
        table->Open();
    }
    ~Ours() {
        table.reset();
        try {
            db.Close();
        } catch (...) {
        }
    }
    void Write(const Data& v, uint32_t from, uint32_t to) {
        for (uint32_t r = from + 1; r <= to; ++r) {
            l->SetValue(v.longs[r]);
            d->SetValue(v.doubles[r]);
            date->SetValue(v.dates[r]);
            table->AddRecord(false);
        }
    }
    uint64_t Read(uint64_t sum, uint32_t recID) {
        if (!table->GoToRecord(recID)) {
            std::fprintf(stderr, "record %u is missing\n", recID);
            std::exit(1);
        }
        return Fold(sum, l->GetValue(), d->GetValue(), date->GetValue());
    }
};

struct Peer {
    sqlite3* db = nullptr;
    sqlite3_stmt* insert = nullptr;
    sqlite3_stmt* find = nullptr;

    Peer(const std::string& path, uint32_t cacheBytes) {
        Check(sqlite3_open(path.c_str(), &db), db, "open");
        const std::string pragmas =
            "PRAGMA synchronous=OFF; PRAGMA journal_mode=OFF; PRAGMA cache_size=-" +
            std::to_string(cacheBytes / 1024) + ";";
        Exec(db, pragmas.c_str());
        Exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, l INTEGER, d REAL, dt INTEGER)");
        insert = Prepare(db, "INSERT INTO t(id, l, d, dt) VALUES(?, ?, ?, ?)");
        find = Prepare(db, "SELECT l, d, dt FROM t WHERE id = ?");
    }
    ~Peer() {
        sqlite3_finalize(insert);
        sqlite3_finalize(find);
        sqlite3_close(db);
    }
    void Write(const Data& v, uint32_t from, uint32_t to) {
        for (uint32_t r = from + 1; r <= to; ++r) {
            sqlite3_bind_int64(insert, 1, r);
            sqlite3_bind_int64(insert, 2, v.longs[r]);
            sqlite3_bind_double(insert, 3, v.doubles[r]);
            sqlite3_bind_int64(insert, 4, v.dates[r]);
            Check(sqlite3_step(insert), db, "insert");
            sqlite3_reset(insert);
        }
    }
    uint64_t Read(uint64_t sum, uint32_t recID) {
        sqlite3_bind_int64(find, 1, recID);
        if (sqlite3_step(find) != SQLITE_ROW) {
            std::fprintf(stderr, "row %u is missing\n", recID);
            std::exit(1);
        }
        sum = Fold(sum, int32_t(sqlite3_column_int64(find, 0)), sqlite3_column_double(find, 1),
                   int32_t(sqlite3_column_int64(find, 2)));
        sqlite3_reset(find);
        return sum;
    }
};

struct Workload {
    std::string name;
    double ours = 0;
    double peer = 0;
};

// One set of the three workloads with the given cache sizes; false when the
// answers differ.
bool RunSet(const std::string& folder, const Data& v, uint32_t ourCache, uint32_t peerCache,
            const char* suffix, std::vector<Workload>& out) {
    KRN_FreeCaches();
    KRN_InitCaches(ourCache);
    Workload write{std::string("column_write") + suffix};
    Workload seq{std::string("column_read_seq") + suffix};
    Workload random{std::string("column_read_random") + suffix};
    uint64_t expectedSeq = 0, expectedRandom = 0;
    for (uint32_t r = 1; r <= v.n; ++r)
        expectedSeq = Fold(expectedSeq, v.longs[r], v.doubles[r], v.dates[r]);
    for (uint32_t r : v.order)
        expectedRandom = Fold(expectedRandom, v.longs[r], v.doubles[r], v.dates[r]);
    uint64_t oursSeq = 0, peerSeq = 0, oursRandom = 0, peerRandom = 0;
    {
        Ours ours(folder + "/ours" + suffix);
        Peer peer(folder + "/peer" + suffix + ".db", peerCache);
        auto t0 = Clock::now();
        Exec(peer.db, "BEGIN");
        write.peer += Since(t0);
        Interleave(
            v.n, [&](uint32_t from, uint32_t to) { ours.Write(v, from, to); },
            [&](uint32_t from, uint32_t to) { peer.Write(v, from, to); }, write.ours, write.peer);
        t0 = Clock::now();
        ours.table->Flush();
        ours.db.Flush();
        write.ours += Since(t0);
        t0 = Clock::now();
        Exec(peer.db, "COMMIT");
        write.peer += Since(t0);

        Exec(peer.db, "BEGIN");
        Interleave(
            v.n,
            [&](uint32_t from, uint32_t to) {
                for (uint32_t r = from + 1; r <= to; ++r) oursSeq = ours.Read(oursSeq, r);
            },
            [&](uint32_t from, uint32_t to) {
                for (uint32_t r = from + 1; r <= to; ++r) peerSeq = peer.Read(peerSeq, r);
            },
            seq.ours, seq.peer);
        Interleave(
            v.n,
            [&](uint32_t from, uint32_t to) {
                for (uint32_t i = from; i < to; ++i) oursRandom = ours.Read(oursRandom, v.order[i]);
            },
            [&](uint32_t from, uint32_t to) {
                for (uint32_t i = from; i < to; ++i) peerRandom = peer.Read(peerRandom, v.order[i]);
            },
            random.ours, random.peer);
        Exec(peer.db, "COMMIT");
    }
    KRN_FreeCaches();
    if (oursSeq != expectedSeq || peerSeq != expectedSeq || oursRandom != expectedRandom ||
        peerRandom != expectedRandom) {
        std::fprintf(stderr, "checksums differ%s: sequential %d/%d, random %d/%d\n", suffix,
                     int(oursSeq == expectedSeq), int(peerSeq == expectedSeq),
                     int(oursRandom == expectedRandom), int(peerRandom == expectedRandom));
        return false;
    }
    out.push_back(write);
    out.push_back(seq);
    out.push_back(random);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Data v;
    v.n = kDefaultRecords;
    uint32_t largeCache = kLargeCache, smallCache = kSmallCache;
    if (argc > 2) bench::Usage(argv[0], "RECORD_COUNT", kDefaultRecords, kSmallRecords, " records");
    if (argc > 1) {
        if (std::strcmp(argv[1], "--small") == 0) {
            v.n = kSmallRecords;
            largeCache = kSmallRunLargeCache;
            smallCache = kSmallRunSmallCache;
        } else {
            v.n = uint32_t(std::strtoul(argv[1], nullptr, 10));
            if (v.n == 0 || v.n > 50000000)
                bench::Usage(argv[0], "RECORD_COUNT", kDefaultRecords, kSmallRecords, " records");
        }
    }
    std::mt19937 rng(kSeed);
    std::uniform_int_distribution<int32_t> anyLong(INT32_MIN, INT32_MAX);
    std::uniform_real_distribution<double> anyDouble(-1e9, 1e9);
    std::uniform_int_distribution<int32_t> year(-2000, 3000);
    std::uniform_int_distribution<uint32_t> month(1, 12), day(1, 28);
    v.longs.resize(v.n + 1);
    v.doubles.resize(v.n + 1);
    v.dates.resize(v.n + 1);
    for (uint32_t r = 1; r <= v.n; ++r) {
        v.longs[r] = anyLong(rng);
        v.doubles[r] = anyDouble(rng);
        v.dates[r] = KRN_PackDate(year(rng), month(rng), day(rng));
    }
    v.order.resize(v.n);
    std::iota(v.order.begin(), v.order.end(), 1u);
    std::shuffle(v.order.begin(), v.order.end(), rng);

    const std::string folder =
        (std::filesystem::temp_directory_path() / ("column_bench_" + std::to_string(getpid())))
            .string();
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::vector<Workload> work;
    bool agreed = false;
    try {
        agreed = RunSet(folder, v, largeCache, largeCache, "", work) &&
                 RunSet(folder, v, smallCache, smallCache, "_small_cache", work);
    } catch (const xKRN_Exception& e) {
        std::fprintf(stderr, "engine error %d\n", int(e.GetCode()));
        std::filesystem::remove_all(folder);
        return 1;
    }
    std::filesystem::remove_all(folder);
    if (!agreed) return 1;
    std::printf("%u records of a Long, a Double and a Date; caches %u and %u KiB\n", v.n,
                largeCache / 1024, smallCache / 1024);
    for (const Workload& w : work)
        std::printf("%-31s ours %.3f s  sqlite %.3f s\n", w.name.c_str(), w.ours, w.peer);
    std::vector<bench::Ratio> ratios;
    for (const Workload& w : work) ratios.push_back({w.name, w.ours, w.peer});
    bench::PrintRatios(ratios);
    return 0;
}
