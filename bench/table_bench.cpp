// An indexed table beside an SQLite 3 table with the same columns and
// indexes, in one run, on the same data.
//
// Columns: a unique Long "a", a Long "b" with 1,000 distinct values, a
// Double "c" (all three indexed) and a plain Long "p". Workloads, each on
// both engines (fixed seed):
//   add                every record (AddRecord with the unique check / INSERT)
//   update             10% of the records, all three indexed values changed
//                      (GoToRecord + UpdateRecord / UPDATE by rowid)
//   delete             10% of the records (GoToRecord + DeleteRecord /
//                      DELETE by rowid)
//   search_eq          10,000 equality searches per indexed column
//   search_range       1,000 range searches per indexed column
//   first_search_plain the first "p >= v" on the plain column: ours builds
//                      the column's index lazily inside it, SQLite scans
//   search_plain       1,000 more "p >= v"; SQLite scans every time
// The searches are checksummed (count and RecIDs of every answer) and must
// agree. SQLite: prepared statements, one transaction per workload (its
// commit timed with it, as our flush is), synchronous=OFF, journal_mode=OFF,
// cache_size=-65536 beside our 64 MiB main cache. The workloads run both
// engines in alternating slices (bench/BenchPeer.h); the first plain search
// is one operation and runs once each.
//
// Usage: table_bench [--small | RECORD_COUNT >= 10000]   (default 1,000,000; --small 50,000)
// Output: per workload the seconds of both, then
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
#include "fields/BF_Numbers.h"
#include "kernel/KRN_BitSet.h"
#include "kernel/KRN_Cache.h"
#include "kernel/KRN_DataBase.h"
#include "kernel/KRN_Exception.h"
#include "fields/SQL_Condition.h"
#include "tables/KRN_IndexedTable.h"
#include "tests/kernel/KRN_DataBaseTestSupport.h"

namespace {

constexpr uint32_t kSeed = 20260211;
constexpr uint32_t kCacheBytes = 64u << 20;
constexpr uint32_t kSegmentSize = 4096;
constexpr uint8_t kAllInOne = 1;
constexpr uint32_t kTableNumber = 3;
constexpr int32_t kDistinctB = 1000;
constexpr uint32_t kEqualSearches = 10000;
constexpr uint32_t kRangeSearches = 1000;
constexpr uint32_t kPlainSearches = 1000;
// Range widths: about 1,000 records per answer on a and c, two values of b.
constexpr int32_t kRangeA = 1000;
constexpr int32_t kRangeB = 1;
// A quarter is exact in binary, so every c is a whole multiple held without rounding, and equality
// searches on a double can hit.
constexpr double kStepC = 0.25;
// Values of p lie in [0, kPlainSpread * n); a plain search asks for the top
// kPlainTop of that span, about kPlainTop / kPlainSpread records.
constexpr uint32_t kPlainSpread = 10;
// With p spread evenly over 10n values, a start 5,000 below the top finds about 500 records and
// the lowest start about 2,000, whatever n is.
constexpr uint32_t kPlainTop = 20000;
constexpr uint32_t kRecordSlice = 50000;
constexpr uint32_t kSearchSlice = 500;

using bench::Check;
using bench::Clock;
using bench::Exec;
using bench::Interleave;
using bench::Mix;
using bench::Prepare;
using bench::Since;

// Serves new records and updates alike. In an update p is filled with 0 and neither engine reads
// it.
struct Row {
    int32_t a, b;
    double c;
    int32_t p;
};

struct Data {
    // The count before the deletes. The RecIDs run from 1 to n, so slot 0 of rows stays unused.
    uint32_t n = 0;
    std::vector<Row> rows;          // rows[RecID], 1..n
    std::vector<uint32_t> updated;  // RecIDs, distinct
    std::vector<Row> updates;       // their new a, b, c
    std::vector<uint32_t> deleted;  // RecIDs, distinct
    std::vector<int32_t> eqA, eqB;  // probes
    std::vector<double> eqC;
    std::vector<int32_t> loA, loB;  // range starts
    std::vector<double> loC;
    // Holds one probe more than kPlainSearches: entry 0 is for the first plain search, the others
    // for the repeated ones.
    std::vector<int32_t> plain;  // p >= plain[i]
};

// Order-free within an answer (ours come in RecID order, SQLite's in index
// order), ordered across answers.
struct Answers {
    uint64_t sum = 0;
    uint64_t rows = 0;
    void Add(uint64_t count, uint64_t recIDs) {
        // The running sum goes into each new mix, so both engines must give their answers in the
        // same sequence. An empty answer is mixed in too, as count 0 and sum 0.
        sum = Mix(sum, Mix(count, recIDs));
        rows += count;
    }
    bool operator==(const Answers& o) const { return sum == o.sum && rows == o.rows; }
};

// Seconds of one engine, summed over its slices. The delete workload is kept in remove, because
// delete is a C++ keyword.
struct Times {
    double add = 0, update = 0, remove = 0, eq = 0, range = 0, firstPlain = 0, plain = 0;
};

// --- ours ---------------------------------------------------------------------------

struct Ours {
    KRN_FileSetOnlyDataBase db;
    std::unique_ptr<KRN_IndexedTable> table;
    BF_LONG* a = nullptr;
    BF_LONG* b = nullptr;
    BF_DOUBLE* c = nullptr;
    BF_LONG* p = nullptr;

    // The four fields are attached before Open, and the typed pointers are kept so that the
    // workloads can set values and search without looking fields up. Only p is created with
    // neither the unique nor the indexed flag, which leaves its index to the first plain search.
    explicit Ours(const std::string& base) {
        db.Create(base.c_str(), kSegmentSize, kAllInOne, 0);
        table = std::make_unique<KRN_IndexedTable>(
            &db, KRN_EmbededFileID(kTableNumber, kKindRecordFile, 0));
        a = Attach(new BF_LONG("a", kFieldUnique));
        b = Attach(new BF_LONG("b", kFieldIndexed));
        c = Attach(new BF_DOUBLE("c", kFieldIndexed));
        p = Attach(new BF_LONG("p", 0));
        table->Open();
    }
    // The table was built on a pointer to db, so it goes first, while the database is still open.
    // Close may throw, and an exception leaving a destructor would end the program, above all
    // while Run is already unwinding from another one.
    ~Ours() {
        table.reset();
        try {
            db.Close();
        } catch (...) {
        }
    }
    template <class F>
    F* Attach(F* f) {
        f->SetTable(table.get(), true, false);
        return f;
    }
};

// Takes ownership of the result and frees it after counting. A null result counts as an empty
// answer and is still added, so both engines add equally often. RecIDs 3 and 7 give count 2 and
// sum 10.
void Fold(KRN_BitSet* found, Answers& out) {
    std::unique_ptr<KRN_BitSet> owned(found);
    uint64_t count = 0, sum = 0;
    if (owned)
        owned->ForEachMember([&](uint32_t r) {
            ++count;
            sum += r;
        });
    out.Add(count, sum);
}

// Slices count from 0 but RecIDs from 1, so the slice 0 to 50,000 stores records 1 to 50,000.
void OurAdds(Ours& o, const Data& d, uint32_t from, uint32_t to) {
    for (uint32_t r = from + 1; r <= to; ++r) {
        const Row& row = d.rows[r];
        o.a->SetValue(row.a);
        o.b->SetValue(row.b);
        o.c->SetValue(row.c);
        o.p->SetValue(row.p);
        // Updates, deletes and the checksums all rely on RecID r holding rows[r], the same number
        // SQLite gets as its rowid. A different RecID therefore stops the run at once.
        if (o.table->AddRecord(true) != r) {
            std::fprintf(stderr, "record %u got another RecID\n", r);
            std::exit(1);
        }
    }
}

// The record is made current before its fields are set. Leaving p out matches the UPDATE
// statement, and the plain searches later compare p on both sides.
void OurUpdates(Ours& o, const Data& d, uint32_t from, uint32_t to) {
    for (uint32_t i = from; i < to; ++i) {
        const Row& row = d.updates[i];
        o.table->GoToRecord(d.updated[i]);
        o.a->SetValue(row.a);
        o.b->SetValue(row.b);
        o.c->SetValue(row.c);
        if (!o.table->UpdateRecord(true)) std::exit(1);
    }
}

void OurDeletes(Ours& o, const Data& d, uint32_t from, uint32_t to) {
    for (uint32_t i = from; i < to; ++i) {
        o.table->GoToRecord(d.deleted[i]);
        if (!o.table->DeleteRecord(false)) std::exit(1);
    }
}

// One pass asks a, then b, then c. PeerEqual must keep this order, since the checksum depends on
// it.
void OurEqual(Ours& o, const Data& d, uint32_t from, uint32_t to, Answers& out) {
    for (uint32_t i = from; i < to; ++i) {
        Fold(o.a->FindValue(&d.eqA[i]), out);
        Fold(o.b->FindValue(&d.eqB[i]), out);
        Fold(o.c->FindValue(&d.eqC[i]), out);
    }
}

void OurRanges(Ours& o, const Data& d, uint32_t from, uint32_t to, Answers& out) {
    for (uint32_t i = from; i < to; ++i) {
        // Both ends belong to the range, hence the minus 1: a start of 5 gives 5 to 1,004, which
        // is 1,000 values.
        const int32_t hiA = d.loA[i] + kRangeA - 1;
        Fold(o.a->FindRange(&d.loA[i], true, &hiA, true), out);
        // A start of 999 reaches to 1,000, which no record holds, so that answer covers one value
        // of b instead of two.
        const int32_t hiB = d.loB[i] + kRangeB;
        Fold(o.b->FindRange(&d.loB[i], true, &hiB, true), out);
        // The width is 1,000 steps of 0.25, or 250. With both ends included that spans 1,001
        // possible values of c.
        const double hiC = d.loC[i] + kRangeA * kStepC;
        Fold(o.c->FindRange(&d.loC[i], true, &hiC, true), out);
    }
}

void OurPlain(Ours& o, const Data& d, uint32_t from, uint32_t to, Answers& out) {
    for (uint32_t i = from; i < to; ++i) {
        // The condition takes its value as text, so making the string is part of our measured
        // time, while SQLite gets a bound integer.
        const std::string text = std::to_string(d.plain[i]);
        SQL_Condition atLeast(kSqlOpGreaterEqual, o.p, text.c_str());
        // The cast is unchecked and relies on this condition yielding a KRN_BitSet, which Fold
        // then owns.
        Fold(static_cast<KRN_BitSet*>(o.p->FindByCondition(&atLeast)), out);
    }
}

// --- SQLite ------------------------------------------------------------------------

struct Peer {
    sqlite3* db = nullptr;
    sqlite3_stmt* insert = nullptr;
    sqlite3_stmt* update = nullptr;
    sqlite3_stmt* remove = nullptr;
    sqlite3_stmt* eq[3] = {};
    sqlite3_stmt* range[3] = {};
    sqlite3_stmt* plain = nullptr;

    explicit Peer(const std::string& path) {
        Check(sqlite3_open(path.c_str(), &db), db, "open");
        // A negative cache_size is counted in KiB, so -65536 means 64 MiB, the size of
        // kCacheBytes. With no journal SQLite cannot roll back, and no workload here asks it to.
        Exec(db, "PRAGMA synchronous=OFF; PRAGMA journal_mode=OFF; PRAGMA cache_size=-65536;");
        // No column is the INTEGER PRIMARY KEY, so the rowid stays separate from a and can be set
        // to our RecID.
        Exec(db, "CREATE TABLE t(a INTEGER, b INTEGER, c REAL, p INTEGER)");
        Exec(db, "CREATE UNIQUE INDEX ia ON t(a)");
        Exec(db, "CREATE INDEX ib ON t(b)");
        Exec(db, "CREATE INDEX ic ON t(c)");
        insert = Prepare(db, "INSERT INTO t(rowid, a, b, c, p) VALUES(?, ?, ?, ?, ?)");
        update = Prepare(db, "UPDATE t SET a = ?, b = ?, c = ? WHERE rowid = ?");
        remove = Prepare(db, "DELETE FROM t WHERE rowid = ?");
        const char* columns[] = {"a", "b", "c"};
        // A column name cannot be a bound parameter, so each indexed column gets its own pair of
        // statements. Index 0, 1 and 2 stand for a, b and c throughout.
        for (int k = 0; k < 3; ++k) {
            const std::string col = columns[k];
            eq[k] = Prepare(db, ("SELECT rowid FROM t WHERE " + col + " = ?").c_str());
            range[k] =
                Prepare(db, ("SELECT rowid FROM t WHERE " + col + " BETWEEN ? AND ?").c_str());
        }
        plain = Prepare(db, "SELECT rowid FROM t WHERE p >= ?");
    }
    // Statements are finalized before the close, because sqlite3_close refuses a connection that
    // still has some. Finalizing a null statement does nothing.
    ~Peer() {
        for (sqlite3_stmt* s :
             {insert, update, remove, eq[0], eq[1], eq[2], range[0], range[1], range[2], plain})
            sqlite3_finalize(s);
        sqlite3_close(db);
    }
};

// Runs a statement that returns no rows. The reset is needed before the next record, since SQLite
// rejects new bindings on a statement that was stepped and not reset.
void Step(sqlite3* db, sqlite3_stmt* s, const char* what) {
    Check(sqlite3_step(s), db, what);
    sqlite3_reset(s);
}

// The peer's counterpart of Fold: the same count and sum, taken from the rowids as they are
// stepped through.
void Collect(sqlite3* db, sqlite3_stmt* s, Answers& out) {
    uint64_t count = 0, sum = 0;
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        ++count;
        sum += uint64_t(sqlite3_column_int64(s, 0));
    }
    // The loop ends on any code other than a row, so the last code is checked here. Otherwise an
    // error halfway would pass for a shorter answer.
    Check(rc, db, "select");
    sqlite3_reset(s);
    out.Add(count, sum);
}

void PeerAdds(Peer& q, const Data& d, uint32_t from, uint32_t to) {
    for (uint32_t r = from + 1; r <= to; ++r) {
        const Row& row = d.rows[r];
        // Parameters are numbered from 1. The first is the rowid, given explicitly so that it
        // equals the RecID.
        sqlite3_bind_int64(q.insert, 1, r);
        sqlite3_bind_int64(q.insert, 2, row.a);
        sqlite3_bind_int64(q.insert, 3, row.b);
        sqlite3_bind_double(q.insert, 4, row.c);
        sqlite3_bind_int64(q.insert, 5, row.p);
        Step(q.db, q.insert, "insert");
    }
}

void PeerUpdates(Peer& q, const Data& d, uint32_t from, uint32_t to) {
    for (uint32_t i = from; i < to; ++i) {
        const Row& row = d.updates[i];
        sqlite3_bind_int64(q.update, 1, row.a);
        sqlite3_bind_int64(q.update, 2, row.b);
        sqlite3_bind_double(q.update, 3, row.c);
        // The rowid comes last because the parameters follow their order in the statement, where
        // WHERE stands after SET.
        sqlite3_bind_int64(q.update, 4, d.updated[i]);
        Step(q.db, q.update, "update");
    }
}

void PeerDeletes(Peer& q, const Data& d, uint32_t from, uint32_t to) {
    for (uint32_t i = from; i < to; ++i) {
        sqlite3_bind_int64(q.remove, 1, d.deleted[i]);
        Step(q.db, q.remove, "delete");
    }
}

void PeerEqual(Peer& q, const Data& d, uint32_t from, uint32_t to, Answers& out) {
    for (uint32_t i = from; i < to; ++i) {
        sqlite3_bind_int64(q.eq[0], 1, d.eqA[i]);
        Collect(q.db, q.eq[0], out);
        sqlite3_bind_int64(q.eq[1], 1, d.eqB[i]);
        Collect(q.db, q.eq[1], out);
        sqlite3_bind_double(q.eq[2], 1, d.eqC[i]);
        Collect(q.db, q.eq[2], out);
    }
}

void PeerRanges(Peer& q, const Data& d, uint32_t from, uint32_t to, Answers& out) {
    for (uint32_t i = from; i < to; ++i) {
        sqlite3_bind_int64(q.range[0], 1, d.loA[i]);
        // BETWEEN includes both ends, so the upper bounds are computed exactly as in OurRanges. A
        // change to one side must be made to the other.
        sqlite3_bind_int64(q.range[0], 2, d.loA[i] + kRangeA - 1);
        Collect(q.db, q.range[0], out);
        sqlite3_bind_int64(q.range[1], 1, d.loB[i]);
        sqlite3_bind_int64(q.range[1], 2, d.loB[i] + kRangeB);
        Collect(q.db, q.range[1], out);
        sqlite3_bind_double(q.range[2], 1, d.loC[i]);
        sqlite3_bind_double(q.range[2], 2, d.loC[i] + kRangeA * kStepC);
        Collect(q.db, q.range[2], out);
    }
}

void PeerPlain(Peer& q, const Data& d, uint32_t from, uint32_t to, Answers& out) {
    for (uint32_t i = from; i < to; ++i) {
        sqlite3_bind_int64(q.plain, 1, d.plain[i]);
        Collect(q.db, q.plain, out);
    }
}

// --- the data ------------------------------------------------------------------------

Data MakeData(uint32_t n) {
    Data d;
    d.n = n;
    std::mt19937 rng(kSeed);
    std::vector<int32_t> perm(n);
    // Shuffling 1 to n gives unique values of a that arrive in random order, so the index on a is
    // not filled in sorted order.
    std::iota(perm.begin(), perm.end(), 1);
    std::shuffle(perm.begin(), perm.end(), rng);
    std::uniform_int_distribution<int32_t> bs(0, kDistinctB - 1);
    std::uniform_int_distribution<int32_t> cs(0, int32_t(n) - 1);
    std::uniform_int_distribution<int32_t> ps(0, int32_t(kPlainSpread * n) - 1);
    d.rows.resize(n + 1);
    // A braced list is evaluated from left to right, which fixes the order of the three draws and
    // so keeps the data repeatable.
    for (uint32_t r = 1; r <= n; ++r) d.rows[r] = {perm[r - 1], bs(rng), cs(rng) * kStepC, ps(rng)};

    std::vector<uint32_t> ids(n);
    std::iota(ids.begin(), ids.end(), 1u);
    std::shuffle(ids.begin(), ids.end(), rng);
    const uint32_t tenth = n / 10;
    // Taking the front of a shuffled list gives distinct RecIDs without any check for repeats.
    d.updated.assign(ids.begin(), ids.begin() + tenth);
    for (uint32_t i = 0; i < tenth; ++i)
        d.updates.push_back({int32_t(n + 1 + i), bs(rng), cs(rng) * kStepC, 0});
    // The second shuffle picks the deletes independently, so some updated records are deleted too,
    // and their new index entries must go with them.
    std::shuffle(ids.begin(), ids.end(), rng);
    d.deleted.assign(ids.begin(), ids.begin() + tenth);

    // Equality probes on a: half hits, half past every value.
    std::uniform_int_distribution<int32_t> as(1, int32_t(n + tenth));
    for (uint32_t i = 0; i < kEqualSearches; ++i) {
        // Even probes start at 2n + 1, beyond the highest a of about 1.1n. Odd ones fall among the
        // values in use, though an update or delete may have removed the one asked for.
        d.eqA.push_back(i % 2 ? as(rng) : int32_t(2 * n) + as(rng));
        d.eqB.push_back(bs(rng));
        d.eqC.push_back(cs(rng) * kStepC);
    }
    // The upper limit keeps the whole range within the values of a. At the smallest n, 10,000,
    // starts run from 1 to 10,000 and ranges end at 10,999 at most.
    std::uniform_int_distribution<int32_t> starts(1, int32_t(n + tenth) - kRangeA);
    for (uint32_t i = 0; i < kRangeSearches; ++i) {
        d.loA.push_back(starts(rng));
        d.loB.push_back(bs(rng));
        d.loC.push_back(cs(rng) * kStepC);
    }
    const int32_t top = int32_t(kPlainSpread * n);
    std::uniform_int_distribution<int32_t> plains(top - int32_t(kPlainTop), top - 1);
    for (uint32_t i = 0; i <= kPlainSearches; ++i) d.plain.push_back(plains(rng));
    return d;
}

// Runs all workloads on one pair of databases, ours folding into a and the peer into b. The
// records must be added first, and updates come before deletes because the two sets may overlap.
// Both engines are closed on return, before the caller frees the caches and removes the folder.
void Run(const std::string& folder, const Data& d, Times& ours, Times& peer, Answers& a,
         Answers& b) {
    Ours o(folder + "/ours");
    Peer q(folder + "/peer.db");
    // A workload of records: one transaction on the peer's side, our
    // flush at its end.
    auto records = [&](uint32_t count, auto ourPart, auto peerPart, double& oursTime,
                       double& peerTime) {
        auto t0 = Clock::now();
        Exec(q.db, "BEGIN");
        peerTime += Since(t0);
        Interleave(count, kRecordSlice, ourPart, peerPart, oursTime, peerTime);
        t0 = Clock::now();
        o.table->Flush();
        oursTime += Since(t0);
        t0 = Clock::now();
        Exec(q.db, "COMMIT");
        peerTime += Since(t0);
    };
    records(
        d.n, [&](uint32_t f, uint32_t t) { OurAdds(o, d, f, t); },
        [&](uint32_t f, uint32_t t) { PeerAdds(q, d, f, t); }, ours.add, peer.add);
    records(
        uint32_t(d.updated.size()), [&](uint32_t f, uint32_t t) { OurUpdates(o, d, f, t); },
        [&](uint32_t f, uint32_t t) { PeerUpdates(q, d, f, t); }, ours.update, peer.update);
    records(
        uint32_t(d.deleted.size()), [&](uint32_t f, uint32_t t) { OurDeletes(o, d, f, t); },
        [&](uint32_t f, uint32_t t) { PeerDeletes(q, d, f, t); }, ours.remove, peer.remove);
    // The deleted RecIDs are distinct and updates add nothing, so exactly n minus a tenth must
    // remain: 900,000 of 1,000,000.
    if (o.table->GetLiveCount() != d.n - d.deleted.size()) {
        std::fprintf(stderr, "live count %u\n", o.table->GetLiveCount());
        std::exit(1);
    }

    // One transaction spans all searches, so SQLite need not start and end a read transaction for
    // every SELECT. Its begin and commit are not timed.
    Exec(q.db, "BEGIN");
    Interleave(
        kEqualSearches, kSearchSlice, [&](uint32_t f, uint32_t t) { OurEqual(o, d, f, t, a); },
        [&](uint32_t f, uint32_t t) { PeerEqual(q, d, f, t, b); }, ours.eq, peer.eq);
    // Each step makes three searches with larger answers, so slices are 50 steps instead of 500.
    // That still gives 20 slices, as for the equality searches.
    Interleave(
        kRangeSearches, kSearchSlice / 10,
        [&](uint32_t f, uint32_t t) { OurRanges(o, d, f, t, a); },
        [&](uint32_t f, uint32_t t) { PeerRanges(q, d, f, t, b); }, ours.range, peer.range);
    // The first plain search: ours builds the index of p inside it.
    Interleave(
        1, 1, [&](uint32_t f, uint32_t t) { OurPlain(o, d, f, t, a); },
        [&](uint32_t f, uint32_t t) { PeerPlain(q, d, f, t, b); }, ours.firstPlain,
        peer.firstPlain);
    // Probe 0 was already asked, so the first slice is moved up to start at 1. That leaves 1,000
    // searches from a count of 1,001.
    Interleave(
        kPlainSearches + 1, kSearchSlice / 10,
        [&](uint32_t f, uint32_t t) { OurPlain(o, d, std::max(f, 1u), t, a); },
        [&](uint32_t f, uint32_t t) { PeerPlain(q, d, std::max(f, 1u), t, b); }, ours.plain,
        peer.plain);
    Exec(q.db, "COMMIT");
}

}  // namespace

int main(int argc, char** argv) {
    constexpr uint32_t kFullRecords = 1000000, kSmallRecords = 50000;
    uint32_t n = kFullRecords;
    const std::string atLeast = "RECORD_COUNT >= " + std::to_string(10 * kRangeA);
    if (argc > 2) bench::Usage(argv[0], atLeast.c_str(), kFullRecords, kSmallRecords, " records");
    if (argc > 1) {
        if (std::strcmp(argv[1], "--small") == 0) {
            n = kSmallRecords;
        } else {
            // Text that is no number gives 0, which falls below the minimum and leads to the usage
            // message.
            n = uint32_t(std::strtoul(argv[1], nullptr, 10));
            // The minimum keeps the ranges of a and the top span of p inside the data. The maximum
            // keeps the int32_t arithmetic in range: 10n is then 200,000,000.
            if (n < 10 * uint32_t(kRangeA) || n > 20000000)
                bench::Usage(argv[0], atLeast.c_str(), kFullRecords, kSmallRecords, " records");
        }
    }
    // Built before either engine opens, so making the data is in no timing.
    const Data d = MakeData(n);
    // The process id keeps runs at the same time apart. The folder is emptied first, as a leftover
    // database would make CREATE TABLE fail.
    const std::string folder =
        (std::filesystem::temp_directory_path() / ("table_bench_" + std::to_string(getpid())))
            .string();
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);

    // The caches must exist before Run creates our database, and are freed only after Run has
    // closed it.
    KRN_InitCaches(kCacheBytes);
    Times ours, peer;
    Answers a, b;
    try {
        Run(folder, d, ours, peer, a, b);
    } catch (const xKRN_Exception& e) {
        std::fprintf(stderr, "engine error %d\n", int(e.GetCode()));
        std::filesystem::remove_all(folder);
        return 1;
    }
    KRN_FreeCaches();
    std::filesystem::remove_all(folder);
    // Two engines that both found nothing would compare equal, so an empty total also counts as
    // failure. Timings are printed only when the answers agree.
    if (!(a == b) || a.rows == 0) {
        std::fprintf(stderr, "answers differ: rows %llu/%llu\n", (unsigned long long)a.rows,
                     (unsigned long long)b.rows);
        return 1;
    }
    std::printf("records %u, updated %zu, deleted %zu; %llu rows found by the searches\n", d.n,
                d.updated.size(), d.deleted.size(), (unsigned long long)a.rows);
    // One list feeds both the seconds and the ratios, so names and order match in the two outputs.
    const struct {
        const char* name;
        double ours, peer;
    } rows[] = {{"add", ours.add, peer.add},
                {"update", ours.update, peer.update},
                {"delete", ours.remove, peer.remove},
                {"search_eq", ours.eq, peer.eq},
                {"search_range", ours.range, peer.range},
                {"first_search_plain", ours.firstPlain, peer.firstPlain},
                {"search_plain", ours.plain, peer.plain}};
    for (const auto& r : rows)
        std::printf("%-18s ours %.3f s  sqlite %.3f s\n", r.name, r.ours, r.peer);
    std::vector<bench::Ratio> ratios;
    for (const auto& r : rows) ratios.push_back({r.name, r.ours, r.peer});
    bench::PrintRatios(ratios);
    return 0;
}
