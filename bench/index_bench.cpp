// A unique index over 32-bit keys: this engine's secondary index beside an
// SQLite 3 unique index on the same keys, in one run, and beside a second
// peer, an SQLite table WITHOUT ROWID keyed on the key (one B-tree, as our
// index is), for inserts and lookups.
//
// The keys are a shuffled permutation of 1..N (fixed seed) stored as record
// N's values of a Long field. Workloads, each on both engines:
//   insert  incremental key insertion (InsertKey per record, which writes the
//           index alone / INSERT into the keyed table, which writes its one
//           B-tree alone; one transaction, prepared statement)
//   insert_vs_indexed_table
//           the same inserts against an SQLite table with a UNIQUE index,
//           which writes a row and an index entry per key
//   build   bulk build of the whole index from a stored column: a table's
//           Long field made unique, its index built from the field's data
//           file / CREATE UNIQUE INDEX on a filled table
//   lookup  N point lookups, every other one a miss
//   range   1,000 range scans of 1,000 keys each
//   lookup_vs_keyed_table
//           our lookup time against the keyed table's (its lookups run on the
//           table its inserts filled)
//   insert_big_endian, lookup_big_endian
//           insert and lookup on our index in a big-endian database, against
//           the keyed table and the SQLite unique index again, in a phase of
//           their own
// The lookups and scans are checksummed (found RecIDs) and must agree.
// SQLite runs with synchronous=OFF, journal_mode=OFF and a page cache as big
// as this engine's main cache.
//
// The insert, lookup and range workloads run the engines in alternating
// slices of the same work, each engine's time being the sum of its slices:
// a change in the machine's load during the run (other processes) then falls
// on both alike instead of on whichever engine ran at that moment. The bulk
// builds are single operations and run one after the other.
//
// Usage: index_bench [--small | KEY_COUNT]   (default 1,000,000; --small 20,000)
// Output: per workload the seconds of both, then
//   ratio <workload> <ours/peer>   (time ratio; below 1 means ours is faster)
#include <sqlite3.h>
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
#include "fields/BF_Numbers.h"
#include "fields/KRN_BaseField.h"
#include "fields/KRN_KeyTraits.h"
#include "kernel/KRN_ArraySet.h"
#include "kernel/KRN_BitSetFile.h"
#include "kernel/KRN_Cache.h"
#include "kernel/KRN_DataBase.h"
#include "kernel/KRN_Exception.h"
#include "pages/KRN_IndexKinds.h"
#include "pages/KRN_SecondaryIndex.h"
#include "tables/KRN_IndexedTable.h"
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
// Any byte-order byte but little-endian's makes a big-endian database.
constexpr uint8_t kByteOrderBig = 1;
// Work items per slice of an interleaved workload.
constexpr uint32_t kKeySlice = 50000;
constexpr uint32_t kRangeSlice = 50;

using bench::Check;
using bench::Clock;
using bench::Exec;
using bench::Interleave;
using bench::InterleaveParts;
using bench::Mix;
using bench::Prepare;
using bench::Since;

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

    Ours(const std::string& base, const std::vector<int32_t>* values, uint8_t byteOrder) {
        db.Create(base.c_str(), kSegmentSize, kAllInOne, byteOrder);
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

// The keyed table: the key is the table's own B-tree key, the RecID its
// one other column.
sqlite3* OpenKeyedPeer(const std::string& path) {
    sqlite3* db = OpenPeer(path);
    Exec(db, "CREATE TABLE kt(k INTEGER PRIMARY KEY, r INTEGER) WITHOUT ROWID");
    return db;
}

void KeyedInserts(sqlite3* db, sqlite3_stmt* insert, const Data& d, uint32_t from, uint32_t to) {
    for (uint32_t r = from + 1; r <= to; ++r) {
        sqlite3_bind_int64(insert, 1, d.values[r]);
        sqlite3_bind_int64(insert, 2, r);
        Check(sqlite3_step(insert), db, "keyed insert");
        sqlite3_reset(insert);
    }
}

struct Results {
    Times ours, peer;
    // The keyed table's insert and lookup.
    Times keyedTime;
    // Ours in a big-endian database, the SQLite index and the keyed table
    // beside it.
    Times bigTime, bigPeerTime, bigKeyedTime;
    long buildPeakKiB = 0;
    // ours (bulk), peer, ours (incremental), keyed table, ours big-endian
    // (bulk), peer beside it, ours big-endian (incremental)
    Answers a, b, inc, keyed, big, bigPeer, bigInc;
};

// Our bulk build of an index over records 1..n from the values in memory
// (the index the lookups and scans use), checked to hold every key.
void BuildOurs(Ours& ours, const Data& d) {
    ours.MarkRecords(d.n);
    ours.index->Build();
    if (ours.index->GetKeyCount() != d.n) {
        std::fprintf(stderr, "bulk build holds %u keys, expected %u\n", ours.index->GetKeyCount(),
                     d.n);
        std::exit(1);
    }
}

// Our bulk build from a stored column: a table whose Long field holds the
// keys as records 1..n (added and flushed before the timing), then the field
// made unique, which builds its index from the field's data file, as
// CREATE UNIQUE INDEX reads the peer's table. Answers the seconds of the
// build; the index must hold every key.
double BuildStored(const std::string& base, const Data& d) {
    KRN_FileSetOnlyDataBase db;
    db.Create(base.c_str(), kSegmentSize, kAllInOne, 0);
    double seconds = 0;
    {
        KRN_IndexedTable table(&db, KRN_EmbededFileID(kTableNumber, kKindRecordFile, 0));
        auto* k = new BF_LONG("k");  // the table's
        k->SetTable(&table, true, false);
        table.Open();
        for (uint32_t r = 1; r <= d.n; ++r) {
            k->SetValue(d.values[r]);
            table.AddRecord(false);
        }
        table.Flush();
        const auto t0 = Clock::now();
        k->SetFlags(kFieldUnique, false);
        seconds = Since(t0);
        const KRN_SecondaryIndex* index = k->GetDescriptor()->mIndex;
        if (index == nullptr || index->GetKeyCount() != d.n) {
            std::fprintf(stderr, "the build from the stored column holds %u keys, expected %u\n",
                         index ? index->GetKeyCount() : 0, d.n);
            std::exit(1);
        }
    }
    db.Close();
    return seconds;
}

// A peer database with the table filled (rows 1..n) and its unique index
// built; answers the seconds of the index build.
double BuildPeer(sqlite3* db, const Data& d) {
    sqlite3_stmt* insert = Prepare(db, "INSERT INTO t(rowid, k) VALUES(?, ?)");
    Exec(db, "BEGIN");
    PeerInserts(db, insert, d, 0, d.n);
    Exec(db, "COMMIT");
    sqlite3_finalize(insert);
    const auto t0 = Clock::now();
    Exec(db, "CREATE UNIQUE INDEX ik ON t(k)");
    return Since(t0);
}

// One SQLite database taking rows in slices beside ours, inside one
// transaction (begun and committed in its time).
struct PeerFill {
    sqlite3* db;
    sqlite3_stmt* insert = nullptr;
    double* time;
    PeerFill(sqlite3* database, const char* sql, double* seconds) : db(database), time(seconds) {
        const auto t0 = Clock::now();
        insert = Prepare(db, sql);
        Exec(db, "BEGIN");
        *time += Since(t0);
    }
    void Commit() {
        const auto t0 = Clock::now();
        Exec(db, "COMMIT");
        sqlite3_finalize(insert);
        insert = nullptr;
        *time += Since(t0);
    }
};

// Incremental inserts into an empty, open index of ours beside the peers'
// slices; the index's close (which writes it) is part of our time. The
// incremental index must then answer as the bulk one (checked by the
// caller, not timed).
void TimedInserts(Ours& ours, const Data& d, std::vector<bench::SlicePart> peers, double& oursTime,
                  Answers& answers) {
    peers.insert(peers.begin(),
                 {[&](uint32_t from, uint32_t to) { OurInserts(ours, d, from, to); }, &oursTime});
    InterleaveParts(d.n, kKeySlice, peers);
    const auto t0 = Clock::now();
    ours.index->Close();
    oursTime += Since(t0);
    ours.index->Open();
    OurLookups(ours, d, 0, d.n, answers);
    OurRanges(ours, d, 0, kRangeCount, answers);
    ours.index->Close();
}

// Point lookups and range scans on SQLite's unique index.
struct PeerQueries {
    sqlite3_stmt* find;
    sqlite3_stmt* range;
    explicit PeerQueries(sqlite3* db)
        : find(Prepare(db, "SELECT rowid FROM t INDEXED BY ik WHERE k = ?")),
          range(Prepare(db,
                        "SELECT rowid FROM t INDEXED BY ik WHERE k BETWEEN ? AND ? ORDER BY k")) {}
    ~PeerQueries() {
        sqlite3_finalize(find);
        sqlite3_finalize(range);
    }
    PeerQueries(const PeerQueries&) = delete;
    PeerQueries& operator=(const PeerQueries&) = delete;
};

void Run(const std::string& folder, const Data& d, Results& res) {
    // Bulk builds first, so that the peak memory is the builds'.
    res.ours.build = BuildStored(folder + "/stored", d);
    std::unique_ptr<Ours> bulk = std::make_unique<Ours>(folder + "/bulk", &d.values, 0);
    BuildOurs(*bulk, d);
    res.buildPeakKiB = bench::PeakKiB();
    sqlite3* peerBulk = OpenPeer(folder + "/bulk.db");
    res.peer.build = BuildPeer(peerBulk, d);

    sqlite3* keyed = OpenKeyedPeer(folder + "/keyed.db");
    {
        // Incremental: each index exists before the rows go in.
        Ours inc(folder + "/inc", &d.values, 0);
        inc.index->Create();
        inc.index->Open();
        sqlite3* peerInc = OpenPeer(folder + "/inc.db");
        Exec(peerInc, "CREATE UNIQUE INDEX ik ON t(k)");
        PeerFill indexed(peerInc, "INSERT INTO t(rowid, k) VALUES(?, ?)", &res.peer.insert);
        PeerFill table(keyed, "INSERT INTO kt(k, r) VALUES(?, ?)", &res.keyedTime.insert);
        TimedInserts(
            inc, d,
            {{[&](uint32_t from, uint32_t to) {
                  PeerInserts(peerInc, indexed.insert, d, from, to);
              },
              &res.peer.insert},
             {[&](uint32_t from, uint32_t to) { KeyedInserts(keyed, table.insert, d, from, to); },
              &res.keyedTime.insert}},
            res.ours.insert, res.inc);
        indexed.Commit();
        table.Commit();
        sqlite3_close(peerInc);
    }

    bulk->index->Open();
    {
        PeerQueries peer(peerBulk);
        sqlite3_stmt* keyedFind = Prepare(keyed, "SELECT r FROM kt WHERE k = ?");
        Exec(peerBulk, "BEGIN");
        Exec(keyed, "BEGIN");
        InterleaveParts(
            d.n, kKeySlice,
            {{[&](uint32_t from, uint32_t to) { OurLookups(*bulk, d, from, to, res.a); },
              &res.ours.lookup},
             {[&](uint32_t from, uint32_t to) { PeerLookups(peer.find, d, from, to, res.b); },
              &res.peer.lookup},
             {[&](uint32_t from, uint32_t to) { PeerLookups(keyedFind, d, from, to, res.keyed); },
              &res.keyedTime.lookup}});
        Interleave(
            kRangeCount, kRangeSlice,
            [&](uint32_t from, uint32_t to) { OurRanges(*bulk, d, from, to, res.a); },
            [&](uint32_t from, uint32_t to) { PeerRanges(peer.range, d, from, to, res.b); },
            res.ours.range, res.peer.range);
        Exec(keyed, "COMMIT");
        Exec(peerBulk, "COMMIT");
        sqlite3_finalize(keyedFind);
    }
    sqlite3_close(keyed);
    bulk->index->Close();
    bulk.reset();

    // Big-endian: the same work again, against the same SQLite index.
    Ours bigBulk(folder + "/big_bulk", &d.values, kByteOrderBig);
    BuildOurs(bigBulk, d);
    {
        Ours bigInc(folder + "/big_inc", &d.values, kByteOrderBig);
        bigInc.index->Create();
        bigInc.index->Open();
        sqlite3* peerInc = OpenPeer(folder + "/big_inc.db");
        Exec(peerInc, "CREATE UNIQUE INDEX ik ON t(k)");
        sqlite3* bigKeyed = OpenKeyedPeer(folder + "/big_keyed.db");
        PeerFill indexed(peerInc, "INSERT INTO t(rowid, k) VALUES(?, ?)", &res.bigPeerTime.insert);
        PeerFill table(bigKeyed, "INSERT INTO kt(k, r) VALUES(?, ?)", &res.bigKeyedTime.insert);
        TimedInserts(bigInc, d,
                     {{[&](uint32_t from, uint32_t to) {
                           PeerInserts(peerInc, indexed.insert, d, from, to);
                       },
                       &res.bigPeerTime.insert},
                      {[&](uint32_t from, uint32_t to) {
                           KeyedInserts(bigKeyed, table.insert, d, from, to);
                       },
                       &res.bigKeyedTime.insert}},
                     res.bigTime.insert, res.bigInc);
        indexed.Commit();
        table.Commit();
        sqlite3_close(peerInc);
        sqlite3_close(bigKeyed);
    }
    bigBulk.index->Open();
    {
        PeerQueries peer(peerBulk);
        Exec(peerBulk, "BEGIN");
        Interleave(
            d.n, kKeySlice,
            [&](uint32_t from, uint32_t to) { OurLookups(bigBulk, d, from, to, res.big); },
            [&](uint32_t from, uint32_t to) { PeerLookups(peer.find, d, from, to, res.bigPeer); },
            res.bigTime.lookup, res.bigPeerTime.lookup);
        // Not timed: the big-endian index's scans must answer as the others.
        OurRanges(bigBulk, d, 0, kRangeCount, res.big);
        PeerRanges(peer.range, d, 0, kRangeCount, res.bigPeer);
        Exec(peerBulk, "COMMIT");
    }
    sqlite3_close(peerBulk);
    bigBulk.index->Close();
}

bool SameLookups(const Answers& x, const Answers& y) {
    return x.lookupSum == y.lookupSum && x.lookupHits == y.lookupHits;
}

}  // namespace

int main(int argc, char** argv) {
    Data d;
    constexpr uint32_t kFullKeys = 1000000, kSmallKeys = 20000;
    d.n = kFullKeys;
    const std::string atLeast = "KEY_COUNT >= " + std::to_string(kRangeWidth);
    if (argc > 2) bench::Usage(argv[0], atLeast.c_str(), kFullKeys, kSmallKeys, " keys");
    if (argc > 1) {
        if (std::strcmp(argv[1], "--small") == 0) {
            d.n = kSmallKeys;
        } else {
            d.n = uint32_t(std::strtoul(argv[1], nullptr, 10));
            if (d.n < kRangeWidth || d.n > 20000000)
                bench::Usage(argv[0], atLeast.c_str(), kFullKeys, kSmallKeys, " keys");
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
    const long buildPeakKiB = res.buildPeakKiB;

    const struct {
        const char* what;
        const Answers& other;
    } sameAsBulk[] = {{"incremental", res.inc},
                      {"big-endian bulk", res.big},
                      {"big-endian incremental", res.bigInc}};
    for (const auto& s : sameAsBulk) {
        if (!(s.other == a)) {
            std::fprintf(stderr, "%s and bulk indexes differ: hits %u/%u, range rows %llu/%llu\n",
                         s.what, s.other.lookupHits, a.lookupHits,
                         (unsigned long long)s.other.rangeCount, (unsigned long long)a.rangeCount);
            return 1;
        }
    }
    if (!(a == b) || !(res.bigPeer == b) || a.lookupHits == 0 ||
        a.rangeCount != uint64_t(kRangeCount) * kRangeWidth) {
        std::fprintf(stderr, "answers differ: hits %u/%u, range rows %llu/%llu\n", a.lookupHits,
                     b.lookupHits, (unsigned long long)a.rangeCount,
                     (unsigned long long)b.rangeCount);
        return 1;
    }
    if (!SameLookups(res.keyed, a)) {
        std::fprintf(stderr, "keyed table answers differ: hits %u/%u\n", res.keyed.lookupHits,
                     a.lookupHits);
        return 1;
    }
    std::printf(
        "keys %u, lookups %zu (hits %u), %u ranges of %u keys; peak memory after the build %ld "
        "KiB\n",
        d.n, d.probes.size(), a.lookupHits, kRangeCount, kRangeWidth, buildPeakKiB);
    const struct {
        const char* name;
        const char* peerName;
        double ours, peer;
    } rows[] = {{"insert", "keyed", ours.insert, res.keyedTime.insert},
                {"insert_vs_indexed_table", "sqlite", ours.insert, peer.insert},
                {"build", "sqlite", ours.build, peer.build},
                {"lookup", "sqlite", ours.lookup, peer.lookup},
                {"range", "sqlite", ours.range, peer.range},
                {"lookup_vs_keyed_table", "keyed", ours.lookup, res.keyedTime.lookup},
                {"insert_big_endian", "keyed", res.bigTime.insert, res.bigKeyedTime.insert},
                {"lookup_big_endian", "sqlite", res.bigTime.lookup, res.bigPeerTime.lookup}};
    for (const auto& r : rows)
        std::printf("%-23s ours %.3f s  %-6s %.3f s\n", r.name, r.ours, r.peerName, r.peer);
    std::vector<bench::Ratio> ratios;
    for (const auto& r : rows) ratios.push_back({r.name, r.ours, r.peer});
    bench::PrintRatios(ratios);
    return 0;
}
