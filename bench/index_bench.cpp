// A unique index over 32-bit keys: this engine's secondary index beside an
// SQLite 3 unique index on the same keys, in one run.
//
// The keys are a shuffled permutation of 1..N (fixed seed) stored as record
// N's values of a Long field. Workloads, each on both engines:
//   insert  incremental key insertion (InsertKey per record / INSERT into a
//           table with a UNIQUE index, one transaction, prepared statement)
//   build   bulk build of the whole index (Rebuild / CREATE UNIQUE INDEX on a
//           filled table)
//   lookup  N point lookups, every other one a miss
//   range   1,000 range scans of 1,000 keys each
// The lookups and scans are checksummed (found RecIDs) and must agree.
// SQLite runs with synchronous=OFF, journal_mode=OFF and a page cache as big
// as this engine's main cache.
//
// The insert, lookup and range workloads run both engines in alternating
// slices of the same work, each engine's time being the sum of its slices:
// a change in the machine's load during the run (other processes) then falls
// on both alike instead of on whichever engine ran at that moment. The bulk
// builds are single operations and run one after the other.
//
// Usage: index_bench [--small | KEY_COUNT]   (default 1,000,000; --small 20,000)
// Output: per workload the seconds of both, then
//   ratio <workload> <ours/peer>   (time ratio; below 1 means ours is faster)
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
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
#include "fields/KRN_BaseField.h"
#include "fields/KRN_KeyTraits.h"
#include "kernel/KRN_ArraySet.h"
#include "kernel/KRN_BitSetFile.h"
#include "kernel/KRN_Cache.h"
#include "kernel/KRN_DataBase.h"
#include "kernel/KRN_Exception.h"
#include "pages/KRN_IndexKinds.h"
#include "pages/KRN_SecondaryIndex.h"
#include "tables/KRN_Table.h"
#include "tests/kernel/KRN_DataBaseTestSupport.h"

namespace {

constexpr uint32_t kSeed = 20261227;
constexpr uint32_t kCacheBytes = 16u << 20;
constexpr uint32_t kRangeCount = 1000;
constexpr uint32_t kRangeWidth = 1000;
constexpr uint32_t kSegmentSize = 4096;
constexpr uint8_t kAllInOne = 1;
constexpr uint32_t kTableNumber = 3;
constexpr uint16_t kFieldNumber = 1;
// Work items per slice of an interleaved workload.
constexpr uint32_t kKeySlice = 50000;
constexpr uint32_t kRangeSlice = 50;

using bench::Check;
using bench::Clock;
using bench::Exec;
using bench::Interleave;
using bench::Mix;
using bench::Prepare;
using bench::Since;

long PeakKiB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// A Long field whose record values live in a flat array (the record path of
// the build reads them through ReadValue).
class BenchLongField : public KRN_BaseField {
public:
    explicit BenchLongField(const std::vector<int32_t>* values)
        : KRN_BaseField("k", kFieldTypeLong, KRN_FieldFlags(kFieldStorage | kFieldUnique)),
          mValues(values) {
        mValue = reinterpret_cast<uint8_t*>(&mLong);
    }
    void Put(int32_t v) {
        mLong = v;
        mNull = 0;
    }
    void Assign(KRN_BaseField*) override {}
    uint32_t GetDataSize() const override { return 4; }
    int32_t GetMaxTextLength() const override { return 11; }
    const KRN_KeyTraits& GetKeyTraits() const override { return kKeyTraitsS32; }
    KRN_BitSet* FindRangeText(const KRN_String*, bool, const KRN_String*, bool) override {
        return nullptr;
    }
    KRN_String* ParseKey(const char**) override { return nullptr; }
    int32_t CompareToValue(const void* value) override { return CompareValues(mValue, value); }
    int16_t CompareValues(const void* a, const void* b) override {
        int32_t x, y;
        std::memcpy(&x, a, 4);
        std::memcpy(&y, b, 4);
        return int16_t(x > y ? 1 : (x < y ? -1 : 0));
    }
    uint32_t ReadValue(uint32_t recID, void* buffer) override {
        mRecID = recID;
        const int32_t v = (*mValues)[recID];
        if (buffer != nullptr) {
            std::memcpy(buffer, &v, 4);
        } else {
            mLong = v;
            mNull = 0;
        }
        return 4;
    }
    void WriteValue(uint32_t) override {}

private:
    const std::vector<int32_t>* mValues;  // index = RecID
    int32_t mLong = 0;
};

// One engine-side set-up: database, table with n existing records, field
// and a unique index over it.
struct Ours {
    KRN_FileSetOnlyDataBase db;
    std::unique_ptr<KRN_Table> table;
    std::unique_ptr<BenchLongField> field;
    std::unique_ptr<KRN_SXUnique> index;

    Ours(const std::string& base, const std::vector<int32_t>* values) {
        db.Create(base.c_str(), kSegmentSize, kAllInOne, 0);
        table =
            std::make_unique<KRN_Table>(&db, KRN_EmbededFileID(kTableNumber, kKindRecordFile, 0));
        table->Open();
        field = std::make_unique<BenchLongField>(values);
        field->SetTable(table.get(), false, true);
        index = std::make_unique<KRN_SXUnique>(kFieldNumber, field.get());
        field->GetDescriptor()->mIndex = index.get();
    }
    ~Ours() {
        try {
            while (index->IsOpen()) index->Close();
        } catch (...) {
        }
        field->GetDescriptor()->mIndex = nullptr;
        index.reset();
        field.reset();
        table.reset();
        try {
            db.Close();
        } catch (...) {
        }
    }
    // The table's records 1..n exist.
    void MarkRecords(uint32_t n) {
        KRN_DataBaseFile* file = table->GetRecordFile();
        for (uint32_t r = 1; r <= n; ++r) file->SetBit(r, true);
        file->mLiveCount = n;
        file->mPhysicalCount = n;
    }
};

struct Answers {
    uint64_t lookupSum = 0;
    uint32_t lookupHits = 0;
    uint64_t rangeSum = 0;
    uint64_t rangeCount = 0;
    bool operator==(const Answers& o) const {
        return lookupSum == o.lookupSum && lookupHits == o.lookupHits && rangeSum == o.rangeSum &&
               rangeCount == o.rangeCount;
    }
};

struct Times {
    double insert = 0, build = 0, lookup = 0, range = 0;
};

struct Data {
    uint32_t n;
    std::vector<int32_t> values;   // values[RecID], RecID 1..n
    std::vector<int32_t> probes;   // hits and misses
    std::vector<int32_t> rangeLo;  // each scan covers [lo, lo + width - 1]
};

// Range scan results are folded in key order, so both engines must give the
// RecIDs of one scan in the same order: ascending keys.
void OurLookups(Ours& ours, const Data& d, uint32_t from, uint32_t to, Answers& a) {
    KRN_SecondaryIndex& ix = *ours.index;
    for (uint32_t i = from; i < to; ++i) {
        ours.field->Put(d.probes[i]);
        uint32_t recID = 0;
        if (ix.FindKey(nullptr, &recID)) {
            ++a.lookupHits;
            a.lookupSum = Mix(a.lookupSum, recID);
        }
    }
}

void OurRanges(Ours& ours, const Data& d, uint32_t from, uint32_t to, Answers& a) {
    KRN_SecondaryIndex& ix = *ours.index;
    for (uint32_t i = from; i < to; ++i) {
        const int32_t lo = d.rangeLo[i];
        const int32_t hi = lo + int32_t(kRangeWidth) - 1;
        std::unique_ptr<KRN_ArraySet> found(ix.FindRange(true, &lo, &hi, true));
        const uint32_t* items = found->GetItems();
        for (uint32_t k = 0, c = found->GetCount(); k < c; ++k)
            a.rangeSum = Mix(a.rangeSum, items[k]);
        a.rangeCount += found->GetCount();
    }
}

// Incremental: the table counts each record before its key goes in.
void OurInserts(Ours& ours, const Data& d, uint32_t from, uint32_t to) {
    KRN_DataBaseFile* file = ours.table->GetRecordFile();
    for (uint32_t r = from + 1; r <= to; ++r) {
        ++file->mLiveCount;
        file->mPhysicalCount = r;
        ours.field->Put(d.values[r]);
        ours.index->InsertKey(r);
    }
}

sqlite3* OpenPeer(const std::string& path) {
    sqlite3* db = nullptr;
    Check(sqlite3_open(path.c_str(), &db), db, "open");
    const std::string pragmas =
        "PRAGMA synchronous=OFF; PRAGMA journal_mode=OFF; PRAGMA cache_size=-" +
        std::to_string(kCacheBytes / 1024) + ";";
    Check(sqlite3_exec(db, pragmas.c_str(), nullptr, nullptr, nullptr), db, "pragmas");
    Check(sqlite3_exec(db, "CREATE TABLE t(k INTEGER)", nullptr, nullptr, nullptr), db, "create");
    return db;
}

// Rows from + 1 .. to, inside a transaction the caller holds.
void PeerInserts(sqlite3* db, sqlite3_stmt* insert, const Data& d, uint32_t from, uint32_t to) {
    for (uint32_t r = from + 1; r <= to; ++r) {
        sqlite3_bind_int64(insert, 1, r);
        sqlite3_bind_int64(insert, 2, d.values[r]);
        Check(sqlite3_step(insert), db, "insert");
        sqlite3_reset(insert);
    }
}

void PeerLookups(sqlite3_stmt* find, const Data& d, uint32_t from, uint32_t to, Answers& a) {
    for (uint32_t i = from; i < to; ++i) {
        sqlite3_bind_int64(find, 1, d.probes[i]);
        if (sqlite3_step(find) == SQLITE_ROW) {
            ++a.lookupHits;
            a.lookupSum = Mix(a.lookupSum, uint64_t(sqlite3_column_int64(find, 0)));
        }
        sqlite3_reset(find);
    }
}

void PeerRanges(sqlite3_stmt* range, const Data& d, uint32_t from, uint32_t to, Answers& a) {
    for (uint32_t i = from; i < to; ++i) {
        const int32_t lo = d.rangeLo[i];
        sqlite3_bind_int64(range, 1, lo);
        sqlite3_bind_int64(range, 2, int64_t(lo) + kRangeWidth - 1);
        while (sqlite3_step(range) == SQLITE_ROW) {
            a.rangeSum = Mix(a.rangeSum, uint64_t(sqlite3_column_int64(range, 0)));
            ++a.rangeCount;
        }
        sqlite3_reset(range);
    }
}

struct Results {
    Times ours, peer;
    long buildPeakKiB = 0;
    Answers a, b, inc;  // ours (bulk), peer, ours (incremental)
};

void Run(const std::string& folder, const Data& d, Results& res) {
    // Bulk builds first, so that the peak memory is the build's.
    Ours bulk(folder + "/bulk", &d.values);
    bulk.MarkRecords(d.n);
    auto t0 = Clock::now();
    bulk.index->Build();
    res.ours.build = Since(t0);
    res.buildPeakKiB = PeakKiB();
    if (bulk.index->GetKeyCount() != d.n) {
        std::fprintf(stderr, "bulk build holds %u keys, expected %u\n", bulk.index->GetKeyCount(),
                     d.n);
        std::exit(1);
    }
    sqlite3* peerBulk = OpenPeer(folder + "/bulk.db");
    {
        sqlite3_stmt* insert = Prepare(peerBulk, "INSERT INTO t(rowid, k) VALUES(?, ?)");
        Exec(peerBulk, "BEGIN");
        PeerInserts(peerBulk, insert, d, 0, d.n);
        Exec(peerBulk, "COMMIT");
        sqlite3_finalize(insert);
    }
    t0 = Clock::now();
    Exec(peerBulk, "CREATE UNIQUE INDEX ik ON t(k)");
    res.peer.build = Since(t0);

    {
        // Incremental: each index exists before the rows go in; one
        // transaction on the peer's side.
        Ours inc(folder + "/inc", &d.values);
        inc.index->Create();
        inc.index->Open();
        sqlite3* peerInc = OpenPeer(folder + "/inc.db");
        Exec(peerInc, "CREATE UNIQUE INDEX ik ON t(k)");
        t0 = Clock::now();
        sqlite3_stmt* insert = Prepare(peerInc, "INSERT INTO t(rowid, k) VALUES(?, ?)");
        Exec(peerInc, "BEGIN");
        res.peer.insert += Since(t0);
        Interleave(
            d.n, kKeySlice, [&](uint32_t from, uint32_t to) { OurInserts(inc, d, from, to); },
            [&](uint32_t from, uint32_t to) { PeerInserts(peerInc, insert, d, from, to); },
            res.ours.insert, res.peer.insert);
        t0 = Clock::now();
        inc.index->Close();
        res.ours.insert += Since(t0);
        t0 = Clock::now();
        Exec(peerInc, "COMMIT");
        sqlite3_finalize(insert);
        res.peer.insert += Since(t0);
        sqlite3_close(peerInc);
        // The incremental index must answer as the bulk one (not timed).
        inc.index->Open();
        OurLookups(inc, d, 0, d.n, res.inc);
        OurRanges(inc, d, 0, kRangeCount, res.inc);
        inc.index->Close();
    }

    bulk.index->Open();
    sqlite3_stmt* find = Prepare(peerBulk, "SELECT rowid FROM t INDEXED BY ik WHERE k = ?");
    sqlite3_stmt* range =
        Prepare(peerBulk, "SELECT rowid FROM t INDEXED BY ik WHERE k BETWEEN ? AND ? ORDER BY k");
    Exec(peerBulk, "BEGIN");
    Interleave(
        d.n, kKeySlice, [&](uint32_t from, uint32_t to) { OurLookups(bulk, d, from, to, res.a); },
        [&](uint32_t from, uint32_t to) { PeerLookups(find, d, from, to, res.b); }, res.ours.lookup,
        res.peer.lookup);
    Interleave(
        kRangeCount, kRangeSlice,
        [&](uint32_t from, uint32_t to) { OurRanges(bulk, d, from, to, res.a); },
        [&](uint32_t from, uint32_t to) { PeerRanges(range, d, from, to, res.b); }, res.ours.range,
        res.peer.range);
    Exec(peerBulk, "COMMIT");
    sqlite3_finalize(find);
    sqlite3_finalize(range);
    sqlite3_close(peerBulk);
    bulk.index->Close();
}

}  // namespace

int main(int argc, char** argv) {
    Data d;
    d.n = 1000000;
    if (argc > 1) {
        if (std::strcmp(argv[1], "--small") == 0) {
            d.n = 20000;
        } else {
            d.n = uint32_t(std::strtoul(argv[1], nullptr, 10));
            if (d.n < kRangeWidth || d.n > 20000000) {
                std::fprintf(stderr, "usage: %s [--small | KEY_COUNT >= %u]\n", argv[0],
                             kRangeWidth);
                return 2;
            }
        }
    }
    std::mt19937 rng(kSeed);
    d.values.resize(d.n + 1);
    std::iota(d.values.begin() + 1, d.values.end(), 1);
    std::shuffle(d.values.begin() + 1, d.values.end(), rng);
    // Every other probe misses: 0 and values past n are not keys.
    d.probes.resize(d.n);
    std::uniform_int_distribution<int32_t> key(1, int32_t(d.n));
    for (uint32_t i = 0; i < d.n; ++i) d.probes[i] = i % 2 ? key(rng) : int32_t(d.n) + key(rng);
    std::uniform_int_distribution<int32_t> start(1, int32_t(d.n - kRangeWidth + 1));
    d.rangeLo.resize(kRangeCount);
    for (auto& lo : d.rangeLo) lo = start(rng);

    const std::string folder =
        (std::filesystem::temp_directory_path() / ("index_bench_" + std::to_string(getpid())))
            .string();
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);

    KRN_InitCaches(kCacheBytes);
    Results res;
    try {
        Run(folder, d, res);
    } catch (const xKRN_Exception& e) {
        std::fprintf(stderr, "engine error %d\n", int(e.GetCode()));
        std::filesystem::remove_all(folder);
        return 1;
    }
    KRN_FreeCaches();
    std::filesystem::remove_all(folder);
    const Times& ours = res.ours;
    const Times& peer = res.peer;
    const Answers& a = res.a;
    const Answers& b = res.b;
    const Answers& inc = res.inc;
    const long buildPeakKiB = res.buildPeakKiB;

    if (!(inc == a)) {
        std::fprintf(stderr,
                     "incremental and bulk indexes differ: hits %u/%u, range rows %llu/%llu\n",
                     inc.lookupHits, a.lookupHits, (unsigned long long)inc.rangeCount,
                     (unsigned long long)a.rangeCount);
        return 1;
    }
    if (!(a == b) || a.lookupHits == 0 || a.rangeCount != uint64_t(kRangeCount) * kRangeWidth) {
        std::fprintf(stderr, "answers differ: hits %u/%u, range rows %llu/%llu\n", a.lookupHits,
                     b.lookupHits, (unsigned long long)a.rangeCount,
                     (unsigned long long)b.rangeCount);
        return 1;
    }
    std::printf(
        "keys %u, lookups %zu (hits %u), %u ranges of %u keys; peak memory after the build %ld "
        "KiB\n",
        d.n, d.probes.size(), a.lookupHits, kRangeCount, kRangeWidth, buildPeakKiB);
    const struct {
        const char* name;
        double ours, peer;
    } rows[] = {{"insert", ours.insert, peer.insert},
                {"build", ours.build, peer.build},
                {"lookup", ours.lookup, peer.lookup},
                {"range", ours.range, peer.range}};
    for (const auto& r : rows)
        std::printf("%-7s ours %.3f s  sqlite %.3f s\n", r.name, r.ours, r.peer);
    std::vector<bench::Ratio> ratios;
    for (const auto& r : rows) ratios.push_back({r.name, r.ours, r.peer});
    bench::PrintRatios(ratios);
    return 0;
}
