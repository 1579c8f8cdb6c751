// Links beside SQLite 3 in one run, on the same data: B's records point
// (object pointer) at A's records, and a binary relation links A with B.
//
// SQLite: a(v), b(v, a_ref) with an index on a_ref, p(a, b) with
// PRIMARY KEY(a, b) and an index on b; prepared statements,
// synchronous=OFF, journal_mode=MEMORY, a cache the size of ours, one
// transaction per bulk step. Workloads (fixed seed):
//   find_linked      the B records pointing at each of 10,000 A records
//                    (FindLinked / SELECT rowid FROM b WHERE a_ref = ?)
//   delete_clearing  10,000 A records deleted, the pointers at them cleared
//                    (DeleteRecord with the clear control / UPDATE b SET
//                    a_ref = NULL WHERE a_ref = ? and DELETE FROM a)
//   pairs_link       one pair per B record (AddPair / INSERT INTO p)
//   pairs_find       the partners of 10,000 A and 10,000 B records
//                    (FindLinked both ways / SELECT on a and on b)
// The answers are checksummed and must agree, and so must the counts of
// cleared pointers.
//
// Usage: link_bench [--small | B_RECORD_COUNT]   (default 1,000,000; --small
// 100,000; A has a tenth of B's records)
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
#include "fields/KRN_BaseField.h"
#include "fields/KRN_FieldFactory.h"
#include "kernel/KRN_ArraySet.h"
#include "kernel/KRN_Cache.h"
#include "kernel/KRN_Exception.h"
#include "tables/F_ObjectPTR.h"
#include "tables/KRN_Engine.h"
#include "tables/RDL_BaseObject.h"
#include "tables/RDL_BinRelation.h"
#include "tables/RDL_DataBase.h"
#include "tables/RDL_ObjectTable.h"

namespace {

constexpr uint32_t kSeed = 20261228;
constexpr uint32_t kCacheBytes = 64u << 20;
constexpr uint32_t kSegmentSize = 4096;
constexpr uint8_t kOwnFiles = 4;
constexpr uint32_t kProbes = 10000;
constexpr uint32_t kSlice = 1000;

using bench::Check;
using bench::Clock;
using bench::Exec;
using bench::Mix;
using bench::Prepare;
using bench::Since;

struct Data {
    uint32_t nA = 0, nB = 0;
    std::vector<uint32_t> ref;      // ref[b]: the A record B record b points at
    std::vector<uint32_t> probes;   // A records asked
    std::vector<uint32_t> deleted;  // A records deleted, distinct, not probed after
    std::vector<uint32_t> pairA;    // pairA[b]: b's partner in the relation
    std::vector<uint32_t> probeA, probeB;
};

Data MakeData(uint32_t nB) {
    Data d;
    d.nB = nB;
    d.nA = nB / 10;
    std::mt19937 rng(kSeed);
    d.ref.assign(nB + 1, 0);
    d.pairA.assign(nB + 1, 0);
    for (uint32_t b = 1; b <= nB; ++b) d.ref[b] = 1 + rng() % d.nA;
    for (uint32_t i = 0; i < kProbes; ++i) d.probes.push_back(1 + rng() % d.nA);
    std::vector<uint32_t> all(d.nA);
    for (uint32_t a = 0; a < d.nA; ++a) all[a] = a + 1;
    std::shuffle(all.begin(), all.end(), rng);
    d.deleted.assign(all.begin(), all.begin() + std::min<uint32_t>(kProbes, d.nA / 2));
    std::vector<bool> gone(d.nA + 1, false);
    for (uint32_t a : d.deleted) gone[a] = true;
    std::vector<uint32_t> live;
    for (uint32_t a = 1; a <= d.nA; ++a)
        if (!gone[a]) live.push_back(a);
    for (uint32_t b = 1; b <= nB; ++b) d.pairA[b] = live[rng() % live.size()];
    for (uint32_t i = 0; i < kProbes; ++i) {
        d.probeA.push_back(live[rng() % live.size()]);
        d.probeB.push_back(1 + rng() % nB);
    }
    return d;
}

struct Answers {
    uint64_t sum = 0, rows = 0;
    void Add(uint64_t count, uint64_t recIDs) {
        sum = Mix(sum, Mix(count, recIDs));
        rows += count;
    }
    bool operator==(const Answers& o) const { return sum == o.sum && rows == o.rows; }
};

void Fold(KRN_Set* found, Answers& out) {
    std::unique_ptr<KRN_Set> owned(found);
    uint64_t count = 0, sum = 0;
    if (owned) {
        std::unique_ptr<KRN_SetIterator> it(owned->MakeIterator());
        for (bool more = it->First(); more; more = it->Next()) {
            ++count;
            sum += it->GetCurrent();
        }
    }
    out.Add(count, sum);
}

// --- ours -------------------------------------------------------------------------------

struct Ours {
    RDL_DataBase db;
    RDL_BaseObject* a = nullptr;
    RDL_BaseObject* b = nullptr;
    F_ObjectPTR* ref = nullptr;
    RDL_BinRelation* pairs = nullptr;

    explicit Ours(const std::string& base) {
        db.Create(base.c_str(), kSegmentSize, kOwnFiles, 0);
        a = Table("a");
        b = Table("b");
        ref = new F_ObjectPTR("a_ref", a, kRDL_DeletionClear);  // b's table owns it
        ref->SetTable(b->GetOwnTable(), true, false);
        a->Open();
        b->Open();
        pairs = new RDL_BinRelation("ab", false);  // the database holds it
        pairs->AddBranch(a, kRDL_ManySide, kRDL_DeletionClear, false);
        pairs->AddBranch(b, kRDL_ManySide, kRDL_DeletionClear, false);
        pairs->Open();
    }
    ~Ours() {
        try {
            db.Close();
        } catch (...) {
        }
    }
    RDL_BaseObject* Table(const char* name) {
        RDL_BaseObject* t = RDL_MakeBaseObject(&db, name, nullptr, kRDL_NoInheritance, false);
        KRN_BaseField* v = KRN_CreateField("v", kFieldTypeLong);
        v->SetTable(t->GetOwnTable(), true, false);
        return t;
    }
};

// --- the peer --------------------------------------------------------------------------

struct Peer {
    sqlite3* db = nullptr;
    sqlite3_stmt *addA, *addB, *findB, *clear, *delA, *addPair, *byA, *byB;
    explicit Peer(const std::string& path) {
        Check(sqlite3_open(path.c_str(), &db), db, "open");
        Exec(db, "PRAGMA synchronous=OFF");
        Exec(db, "PRAGMA journal_mode=MEMORY");
        Exec(db, ("PRAGMA cache_size=-" + std::to_string(kCacheBytes / 1024)).c_str());
        Exec(db, "CREATE TABLE a(v INTEGER)");
        Exec(db, "CREATE TABLE b(v INTEGER, a_ref INTEGER)");
        Exec(db, "CREATE INDEX b_ref ON b(a_ref)");
        Exec(db, "CREATE TABLE p(a INTEGER, b INTEGER, PRIMARY KEY(a, b))");
        Exec(db, "CREATE INDEX p_b ON p(b)");
        addA = Prepare(db, "INSERT INTO a(rowid, v) VALUES(?, ?)");
        addB = Prepare(db, "INSERT INTO b(rowid, v, a_ref) VALUES(?, ?, ?)");
        findB = Prepare(db, "SELECT rowid FROM b WHERE a_ref = ?");
        clear = Prepare(db, "UPDATE b SET a_ref = NULL WHERE a_ref = ?");
        delA = Prepare(db, "DELETE FROM a WHERE rowid = ?");
        addPair = Prepare(db, "INSERT INTO p(a, b) VALUES(?, ?)");
        byA = Prepare(db, "SELECT b FROM p WHERE a = ?");
        byB = Prepare(db, "SELECT a FROM p WHERE b = ?");
    }
    ~Peer() {
        for (sqlite3_stmt* s : {addA, addB, findB, clear, delA, addPair, byA, byB})
            sqlite3_finalize(s);
        sqlite3_close(db);
    }
    void Step(sqlite3_stmt* s) {
        Check(sqlite3_step(s), db, "step");
        sqlite3_reset(s);
    }
    void Rows(sqlite3_stmt* s, uint32_t key, Answers& out) {
        sqlite3_bind_int64(s, 1, key);
        uint64_t count = 0, sum = 0;
        for (int rc; (rc = sqlite3_step(s)) == SQLITE_ROW;) {
            ++count;
            sum += uint64_t(sqlite3_column_int64(s, 0));
        }
        sqlite3_reset(s);
        out.Add(count, sum);
    }
};

struct Times {
    double find = 0, clear = 0, link = 0, pairsFind = 0;
};

void Load(Ours& o, Peer& q, const Data& d) {
    Exec(q.db, "BEGIN");
    for (uint32_t r = 1; r <= d.nA; ++r) {
        o.a->GetField(1)->SetString(std::to_string(r).c_str());
        if (o.a->AddRecord() != r) std::exit(1);
        sqlite3_bind_int64(q.addA, 1, r);
        sqlite3_bind_int64(q.addA, 2, r);
        q.Step(q.addA);
    }
    for (uint32_t r = 1; r <= d.nB; ++r) {
        o.b->GetField(1)->SetString(std::to_string(r).c_str());
        o.ref->SetUnsigned(d.ref[r]);
        if (o.b->AddRecord() != r) std::exit(1);
        sqlite3_bind_int64(q.addB, 1, r);
        sqlite3_bind_int64(q.addB, 2, r);
        sqlite3_bind_int64(q.addB, 3, d.ref[r]);
        q.Step(q.addB);
    }
    Exec(q.db, "COMMIT");
    o.a->Flush();
    o.b->Flush();
}

void Run(const std::string& folder, const Data& d, Times& ours, Times& peer, Answers& a, Answers& b,
         uint64_t& clearedOurs, uint64_t& clearedPeer) {
    Ours o(folder + "/ours");
    Peer q(folder + "/peer.db");
    Load(o, q, d);

    bench::Interleave(
        kProbes, kSlice,
        [&](uint32_t f, uint32_t t) {
            for (uint32_t i = f; i < t; ++i) Fold(o.ref->FindLinked(o.a, d.probes[i]), a);
        },
        [&](uint32_t f, uint32_t t) {
            for (uint32_t i = f; i < t; ++i) q.Rows(q.findB, d.probes[i], b);
        },
        ours.find, peer.find);

    // A bulk step: one transaction on the peer's side, our flush at its end,
    // both timed with the step.
    auto bulk = [&](uint32_t count, uint32_t slice, auto ourPart, auto peerPart, double& oursTime,
                    double& peerTime) {
        auto t0 = Clock::now();
        Exec(q.db, "BEGIN");
        peerTime += Since(t0);
        bench::Interleave(count, slice, ourPart, peerPart, oursTime, peerTime);
        t0 = Clock::now();
        o.a->Flush();
        o.b->Flush();
        oursTime += Since(t0);
        t0 = Clock::now();
        Exec(q.db, "COMMIT");
        peerTime += Since(t0);
    };
    bulk(
        uint32_t(d.deleted.size()), kSlice,
        [&](uint32_t f, uint32_t t) {
            for (uint32_t i = f; i < t; ++i) {
                o.a->GetOwnTable()->GoToRecord(d.deleted[i]);
                if (!o.a->DeleteRecord()) std::exit(1);
            }
        },
        [&](uint32_t f, uint32_t t) {
            for (uint32_t i = f; i < t; ++i) {
                sqlite3_bind_int64(q.clear, 1, d.deleted[i]);
                q.Step(q.clear);
                clearedPeer += uint64_t(sqlite3_changes(q.db));
                sqlite3_bind_int64(q.delA, 1, d.deleted[i]);
                q.Step(q.delA);
            }
        },
        ours.clear, peer.clear);
    {
        const uint32_t zero = 0;
        std::unique_ptr<KRN_BitSet> cleared(o.ref->FindValue(&zero));
        clearedOurs = cleared ? cleared->CountSet() : 0;
    }
    bulk(
        d.nB, 50 * kSlice,
        [&](uint32_t f, uint32_t t) {
            for (uint32_t r = f + 1; r <= t; ++r)
                if (!o.pairs->AddPair(d.pairA[r], r)) std::exit(1);
        },
        [&](uint32_t f, uint32_t t) {
            for (uint32_t r = f + 1; r <= t; ++r) {
                sqlite3_bind_int64(q.addPair, 1, d.pairA[r]);
                sqlite3_bind_int64(q.addPair, 2, r);
                q.Step(q.addPair);
            }
        },
        ours.link, peer.link);

    bench::Interleave(
        kProbes, kSlice,
        [&](uint32_t f, uint32_t t) {
            for (uint32_t i = f; i < t; ++i) {
                Fold(o.pairs->FindLinked(o.a, d.probeA[i]), a);
                Fold(o.pairs->FindLinked(o.b, d.probeB[i]), a);
            }
        },
        [&](uint32_t f, uint32_t t) {
            for (uint32_t i = f; i < t; ++i) {
                q.Rows(q.byA, d.probeA[i], b);
                q.Rows(q.byB, d.probeB[i], b);
            }
        },
        ours.pairsFind, peer.pairsFind);
}

}  // namespace

int main(int argc, char** argv) {
    const uint32_t n = bench::RecordCount(argc, argv, 1000000, 100000);
    if (n < 100) {
        std::fprintf(stderr, "usage: %s [--small | B_RECORD_COUNT >= 100]\n", argv[0]);
        return 2;
    }
    const Data d = MakeData(n);
    const std::string folder = bench::MakePrivateFolder("link_bench");
    KRN_InitCaches(kCacheBytes);
    KRN_InitEngine();
    Times ours, peer;
    Answers a, b;
    uint64_t clearedOurs = 0, clearedPeer = 0;
    int rc = 0;
    try {
        Run(folder, d, ours, peer, a, b, clearedOurs, clearedPeer);
    } catch (const xKRN_Exception& e) {
        std::fprintf(stderr, "engine error %d\n", int(e.GetCode()));
        rc = 1;
    }
    KRN_ShutDownEngine();
    KRN_FreeCaches();
    std::filesystem::remove_all(folder);
    if (rc != 0) return rc;
    if (!(a == b) || a.rows == 0 || clearedOurs != clearedPeer) {
        std::fprintf(stderr, "answers differ: rows %llu/%llu, cleared %llu/%llu\n",
                     (unsigned long long)a.rows, (unsigned long long)b.rows,
                     (unsigned long long)clearedOurs, (unsigned long long)clearedPeer);
        return 1;
    }
    std::printf("A %u, B %u records; %llu rows found; %llu pointers cleared\n", d.nA, d.nB,
                (unsigned long long)a.rows, (unsigned long long)clearedOurs);
    const std::vector<bench::Ratio> rows = {{"find_linked", ours.find, peer.find},
                                            {"delete_clearing", ours.clear, peer.clear},
                                            {"pairs_link", ours.link, peer.link},
                                            {"pairs_find", ours.pairsFind, peer.pairsFind}};
    bench::PrintTimes(rows);
    bench::PrintRatios(rows);
    return 0;
}
