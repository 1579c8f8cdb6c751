// The public object interface beside SQLite 3, and beside the relational
// layer it forwards to, in one run on the same data.
//
// One table of five columns: an indexed Long key "k" (a permutation of the
// RecIDs), a Long "g", a Double "amount", a String "name" and an LLong
// "big". Workloads, each on three engines (fixed seed):
//   add          every record: ZKT_BaseObject::SetBlank, the typed fields'
//                setters, AddRecord, and the database's flush at the end /
//                a bound INSERT, all in one transaction with its commit
//   read_random  every record once in random order by RecID, all five
//                values read (GoToRecID and the typed getters / a SELECT by
//                rowid)
//   find         10,000 searches by example on k, half of them hits
//                (ZKT_BaseObject::Find / SELECT rowid WHERE k = ?)
// The third engine does the same work through the relational layer
// directly (RDL_BaseObject and the stored fields): api_overhead is the
// public layer's total time over its total, the cost of the public layer
// itself. Every read and every answer is checksummed; the three must agree.
// SQLite: prepared statements, synchronous=OFF, journal_mode=MEMORY,
// cache_size=-65536 beside our 64 MiB main cache. The engines run in
// alternating slices (bench/BenchPeer.h); search texts are made before the
// clock.
//
// Usage: api_bench [--small | RECORD_COUNT >= 1000]   (default 1,000,000; --small 50,000)
// Output: per workload the seconds of each, then
//   ratio <workload> <ours/peer>   (time ratio; below 1 means ours is faster)
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "api/ZKT_BaseObject.h"
#include "api/ZKT_DataBase.h"
#include "api/ZKT_Globals.h"
#include "api/ZKT_NumberFields.h"
#include "api/ZKT_StringFields.h"
#include "bench/BenchPeer.h"
#include "bench/BenchReport.h"
#include "fields/BF_Numbers.h"
#include "fields/BF_STRING.h"
#include "fields/KRN_FieldFactory.h"
#include "kernel/KRN_Cache.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_Set.h"
#include "tables/RDL_BaseObject.h"
#include "tables/RDL_DataBase.h"
#include "tables/RDL_ObjectTable.h"
#include "tables/RDL_SearchSet.h"

namespace {

// One generator seeded with this feeds every random choice in MakeData in turn, so adding or
// moving a draw there changes all the data drawn after it.
constexpr uint32_t kSeed = 20261228;
constexpr uint32_t kCacheBytes = 64u << 20;
constexpr uint32_t kSegmentSize = 4096;
constexpr uint8_t kOwnFiles = 4;
// MakeData's names are "name-" and at least seven digits, 12 characters at the sizes in use, so
// none reaches this limit. A cut name would change RowSum and make the answers differ from
// SQLite's, which has no limit on the column.
constexpr uint16_t kNameLength = 24;
constexpr uint32_t kFinds = 10000;
// Slices are ranges of zero-based positions: the default 1,000,000 records make 40 slices, --small
// makes 2, and the 10,000 searches make 20 of kFindSlice.
constexpr uint32_t kRecordSlice = 25000;
constexpr uint32_t kFindSlice = 500;

using bench::Check;
using bench::Clock;
using bench::Exec;
using bench::Mix;
using bench::Prepare;
using bench::Since;

struct Row {
    int32_t k, g;
    double amount;
    std::string name;
    int64_t big;
};

// Built once by MakeData and then read only through const references, so all engines see identical
// input. rows[0] is a blank filler that lets a RecID index the vector directly. texts[i] is
// probes[i] in decimal: our two engines search by the text, Peer binds the number.
struct Data {
    uint32_t n = 0;
    std::vector<Row> rows;           // rows[RecID], 1..n
    std::vector<uint32_t> order;     // RecIDs in reading order
    std::vector<int32_t> probes;     // keys searched
    std::vector<std::string> texts;  // the same as search texts
};

// A null pointer and an empty text give the same sum, the start value, so an engine may report an
// empty name either way.
uint64_t TextSum(const char* text) {
    uint64_t sum = 0xCBF29CE484222325ull;
    if (text != nullptr)
        for (const char* p = text; *p != '\0'; ++p) sum = Mix(sum, uint8_t(*p));
    return sum;
}

// The integers k and g pass through uint32_t so that a negative value is not sign-extended to 64
// bits. The double goes in by its bit pattern, so the engines must return exactly the stored
// value, not merely a close one.
uint64_t RowSum(int32_t k, int32_t g, double amount, const char* name, int64_t big) {
    uint64_t bits = 0;
    std::memcpy(&bits, &amount, sizeof bits);
    return Mix(Mix(Mix(Mix(uint64_t(uint32_t(k)), uint64_t(uint32_t(g))), bits), TextSum(name)),
               uint64_t(big));
}

// Ordered across reads and answers.
struct Answers {
    uint64_t sum = 0;
    uint64_t items = 0;
    // The running sum is an input to the next Mix, so each engine must add its answers in the same
    // sequence. The slices keep to this, since each engine walks its positions in ascending order.
    void Add(uint64_t v) {
        sum = Mix(sum, v);
        ++items;
    }
    bool operator==(const Answers& o) const { return sum == o.sum && items == o.items; }
};

// Takes ownership of the set and deletes it. A null set counts as an empty one. RecIDs are added
// up, so the order in which an engine yields its hits does not matter: a hit on RecID 7 gives
// Mix(1, 7), a miss Mix(0, 0). The iterator is declared after the set's owner and so is destroyed
// before the set.
uint64_t SetSum(KRN_Set* found) {
    std::unique_ptr<KRN_Set> owned(found);
    uint64_t count = 0, sum = 0;
    if (owned) {
        std::unique_ptr<KRN_SetIterator> it(owned->MakeIterator());
        for (bool more = it->First(); more; more = it->Next()) {
            ++count;
            sum += it->GetCurrent();
        }
    }
    return Mix(count, sum);
}

// --- ours through the public interface ------------------------------------------------

struct Public {
    // These initializers run in the order of declaration, before the constructor's body. The
    // database has to come first and the table next, since the fields are made without naming a
    // table. Reordering the members changes the order of construction.
    ZKT_DataBase* db = new ZKT_DataBase();  // the current database: the table joins it
    ZKT_BaseObject* table = db->NewBaseObject("t");
    ZKT_Long* k = new ZKT_Long("k", kFieldIndexed);
    ZKT_Long* g = new ZKT_Long("g", 0);
    ZKT_Double* amount = new ZKT_Double("amount", 0);
    ZKT_String* name = new ZKT_String("name", kNameLength, nullptr, 0);
    ZKT_LLong* big = new ZKT_LLong("big", 0);

    // By the time Create runs, the member initializers have already made the table and its five
    // fields, so the whole schema is known. Direct works the other way round: it creates the
    // database first and then builds the table in it.
    explicit Public(const std::string& path) {
        db->Create(path.c_str(), kSegmentSize, kOwnFiles, 0);
    }
    ~Public() {
        // A destructor is noexcept by default, so an exception leaving Close would end the
        // program, also while another exception is unwinding RunAll.
        try {
            db->Close();
        } catch (...) {
        }
        delete db;
    }
    // Takes the half-open range [from, to) of positions and writes RecIDs from + 1 to to: the
    // slice 0..25,000 writes records 1..25,000. Slices must come in ascending order without gaps,
    // or the RecID check below fails.
    void Add(const Data& d, uint32_t from, uint32_t to) {
        for (uint32_t r = from + 1; r <= to; ++r) {
            const Row& row = d.rows[r];
            table->SetBlank();
            k->SetValue(row.k);
            g->SetValue(row.g);
            amount->SetValue(row.amount);
            name->SetValue(row.name.c_str());
            big->SetValue(row.big);
            // The RecID must equal the row number because Peer inserts r as its rowid and Read
            // looks records up by the RecIDs in d.order. Any shift would compare different rows.
            if (table->AddRecord() != r) {
                std::fprintf(stderr, "public: record %u got another RecID\n", r);
                std::exit(1);
            }
        }
    }
    void Read(const Data& d, uint32_t from, uint32_t to, Answers& out) {
        for (uint32_t i = from; i < to; ++i) {
            if (!table->GoToRecID(d.order[i])) std::exit(1);
            // The values are folded into the sum before the next GoToRecID moves the table to
            // another record.
            out.Add(RowSum(k->GetValue(), g->GetValue(), amount->GetValue(), name->GetValue(),
                           big->GetValue()));
        }
    }
    void Find(const Data& d, uint32_t from, uint32_t to, Answers& out) {
        for (uint32_t i = from; i < to; ++i) {
            // A new request for each search keeps conditions from piling up over the loop.
            // Building it is part of the measured time, as the RDL_SearchSet is in Direct.
            ZKT_SearchRequest request;
            request.AddCondition(k, d.texts[i].c_str());
            out.Add(SetSum(table->Find(request)));
        }
    }
};

// --- ours through the relational layer ------------------------------------------------

struct Direct {
    RDL_DataBase db;
    RDL_BaseObject* table = nullptr;
    RDL_ObjectTable* own = nullptr;
    BF_LONG* k = nullptr;
    BF_LONG* g = nullptr;
    BF_DOUBLE* amount = nullptr;
    BF_STRING* name = nullptr;
    BF_LLong* big = nullptr;

    explicit Direct(const std::string& path) {
        // The order of steps here is create the database, make the table, attach the fields, then
        // open the table. Names, flags and the length of the string repeat those in Public, so
        // that both layers store the same records and index the same field.
        db.Create(path.c_str(), kSegmentSize, kOwnFiles, 0);
        table = RDL_MakeBaseObject(&db, "t", nullptr, kRDL_NoInheritance, false);
        own = table->GetOwnTable();
        k = Attach<BF_LONG>("k", kFieldTypeLong, kFieldIndexed);
        g = Attach<BF_LONG>("g", kFieldTypeLong, 0);
        amount = Attach<BF_DOUBLE>("amount", kFieldTypeDouble, 0);
        name = Attach<BF_STRING>("name", kFieldTypeString, 0);
        big = Attach<BF_LLong>("big", kFieldTypeLLong, 0);
        table->Open();
    }
    ~Direct() {
        try {
            db.Close();
        } catch (...) {
        }
    }
    // F and type must be given as a matching pair, such as BF_LONG with kFieldTypeLong, because
    // the static_cast does not check what KRN_CreateField returned. Flags and length are set
    // before the field joins its table.
    template <class F>
    F* Attach(const char* fieldName, KRN_FieldType type, KRN_FieldFlags flags) {
        auto* f = static_cast<F*>(KRN_CreateField(fieldName, type));
        f->SetFlags(flags, false);
        // The branch must be if constexpr: for the number fields it is discarded when the template
        // is instantiated, so they need no SetMaxLength.
        if constexpr (std::is_same_v<F, BF_STRING>) f->SetMaxLength(kNameLength, false);
        f->SetTable(own, true, false);
        return f;
    }
    void Add(const Data& d, uint32_t from, uint32_t to) {
        for (uint32_t r = from + 1; r <= to; ++r) {
            const Row& row = d.rows[r];
            table->SetBlank();
            k->SetValue(row.k);
            g->SetValue(row.g);
            amount->SetValue(row.amount);
            name->AssignText(row.name.c_str());
            big->SetValue(row.big);
            if (table->AddRecord() != r) {
                std::fprintf(stderr, "direct: record %u got another RecID\n", r);
                std::exit(1);
            }
        }
    }
    void Read(const Data& d, uint32_t from, uint32_t to, Answers& out) {
        for (uint32_t i = from; i < to; ++i) {
            // Moves through the object's own table rather than the RDL_BaseObject. The fields were
            // attached to that same table, so they then show this record.
            if (!own->GoToRecord(d.order[i])) std::exit(1);
            out.Add(RowSum(k->GetValue(), g->GetValue(), amount->GetValue(), name->GetText(),
                           big->GetValue()));
        }
    }
    void Find(const Data& d, uint32_t from, uint32_t to, Answers& out) {
        for (uint32_t i = from; i < to; ++i) {
            RDL_SearchSet search(table);
            search.GetGroup(1)->SetCondition(k, d.texts[i].c_str());
            out.Add(SetSum(table->Find(&search)));
        }
    }
};

// --- SQLite ------------------------------------------------------------------------

struct Peer {
    sqlite3* db = nullptr;
    sqlite3_stmt* insert = nullptr;
    sqlite3_stmt* read = nullptr;
    sqlite3_stmt* find = nullptr;

    explicit Peer(const std::string& path) {
        Check(sqlite3_open(path.c_str(), &db), db, "open");
        Exec(db, "PRAGMA synchronous=OFF");
        Exec(db, "PRAGMA journal_mode=MEMORY");
        // A negative cache_size is read by SQLite as KiB, a positive one as pages: 67,108,864 /
        // 1024 gives -65536, which is 64 MiB whatever the page size.
        Exec(db, ("PRAGMA cache_size=-" + std::to_string(kCacheBytes / 1024)).c_str());
        Exec(db, "CREATE TABLE t(k INTEGER, g INTEGER, amount REAL, name TEXT, big INTEGER)");
        // Made before any row exists, so the upkeep of the index falls inside the timed inserts,
        // as it does for our field k, which is flagged kFieldIndexed from the start.
        Exec(db, "CREATE INDEX tk ON t(k)");
        insert = Prepare(db, "INSERT INTO t(rowid, k, g, amount, name, big) VALUES(?, ?, ?, ?, ?, ?)");
        read = Prepare(db, "SELECT k, g, amount, name, big FROM t WHERE rowid = ?");
        find = Prepare(db, "SELECT rowid FROM t WHERE k = ?");
    }
    ~Peer() {
        // Statements go before the connection, since sqlite3_close refuses with SQLITE_BUSY while
        // any is unfinalized. Finalizing a null statement does nothing.
        for (sqlite3_stmt* s : {insert, read, find}) sqlite3_finalize(s);
        sqlite3_close(db);
    }
    void Add(const Data& d, uint32_t from, uint32_t to) {
        for (uint32_t r = from + 1; r <= to; ++r) {
            const Row& row = d.rows[r];
            sqlite3_bind_int64(insert, 1, r);
            sqlite3_bind_int(insert, 2, row.k);
            sqlite3_bind_int(insert, 3, row.g);
            sqlite3_bind_double(insert, 4, row.amount);
            // SQLITE_STATIC makes SQLite use the string in place without copying. That holds
            // because the rows live in Data, which stays unchanged for the whole run.
            sqlite3_bind_text(insert, 5, row.name.c_str(), int(row.name.size()), SQLITE_STATIC);
            sqlite3_bind_int64(insert, 6, row.big);
            Check(sqlite3_step(insert), db, "insert");
            // A stepped statement must be reset before new values can be bound. The reset keeps
            // the old bindings, and the next round overwrites all six.
            sqlite3_reset(insert);
        }
    }
    void Read(const Data& d, uint32_t from, uint32_t to, Answers& out) {
        for (uint32_t i = from; i < to; ++i) {
            sqlite3_bind_int64(read, 1, d.order[i]);
            // A missing row ends the step with SQLITE_DONE, which is no error code and which Check
            // also receives after a good insert. SQLITE_ERROR is therefore passed in its place to
            // make the missing row a failure.
            if (sqlite3_step(read) != SQLITE_ROW) Check(SQLITE_ERROR, db, "read");
            // The text pointer belongs to the statement and is valid until its next step or reset,
            // so the sum is taken before the reset.
            out.Add(RowSum(sqlite3_column_int(read, 0), sqlite3_column_int(read, 1),
                           sqlite3_column_double(read, 2),
                           reinterpret_cast<const char*>(sqlite3_column_text(read, 3)),
                           sqlite3_column_int64(read, 4)));
            sqlite3_reset(read);
        }
    }
    void Find(const Data& d, uint32_t from, uint32_t to, Answers& out) {
        for (uint32_t i = from; i < to; ++i) {
            sqlite3_bind_int(find, 1, d.probes[i]);
            uint64_t count = 0, sum = 0;
            int rc;
            while ((rc = sqlite3_step(find)) == SQLITE_ROW) {
                ++count;
                sum += uint64_t(sqlite3_column_int64(find, 0));
            }
            // The loop also ends on an error, so the last code is checked to tell a finished
            // search from a broken one.
            Check(rc, db, "find");
            sqlite3_reset(find);
            // The same formula as in SetSum, which makes the answers comparable. A change to one
            // needs the same change to the other.
            out.Add(Mix(count, sum));
        }
    }
};

// --- the data and the run -------------------------------------------------------------

Data MakeData(uint32_t n) {
    Data d;
    d.n = n;
    // The standard fixes the numbers mt19937 yields but not how shuffle and the distributions use
    // them, so the data repeats with one standard library and may differ under another. Within a
    // run all engines share it anyway.
    std::mt19937 rng(kSeed);
    std::vector<int32_t> keys(n);
    // The keys are 1..n, each used once, so a search on k finds one record or none.
    std::iota(keys.begin(), keys.end(), 1);
    std::shuffle(keys.begin(), keys.end(), rng);
    std::uniform_int_distribution<int32_t> groups(0, 999);
    d.rows.resize(n + 1);
    for (uint32_t r = 1; r <= n; ++r) {
        char name[32];
        // The product is taken in 64 bits because r * 7919 passes 32 bits within the default size:
        // 1,000,000 * 7919 is 7,919,000,000. With n = 50,000, record 7 gives 55,433 % 50,000 =
        // 5,433, hence "name-0005433".
        std::snprintf(name, sizeof name, "name-%07u", uint32_t((uint64_t(r) * 7919u) % n));
        // Quarters are exact in a double, so amount survives storage bit for bit: record 3 holds
        // 0.75. big starts at 1,000,003 - 2^40 = -1,099,510,627,773 for record 1 and is still
        // negative at record 1,000,000, so it exercises signed values too wide for 32 bits.
        d.rows[r] = {keys[r - 1], groups(rng), r * 0.25, name, int64_t(r) * 1000003 - (1ll << 40)};
    }
    d.order.resize(n);
    std::iota(d.order.begin(), d.order.end(), 1u);
    std::shuffle(d.order.begin(), d.order.end(), rng);
    std::uniform_int_distribution<int32_t> hits(1, int32_t(n));
    for (uint32_t i = 0; i < kFinds; ++i) {
        // Odd positions draw from 1..n and hit, even ones from n + 1..2n and miss. With n = 50,000
        // a draw of 123 becomes key 123 at an odd position and 50,123 at an even one.
        d.probes.push_back(i % 2 ? hits(rng) : int32_t(n) + hits(rng));
        d.texts.push_back(std::to_string(d.probes.back()));
    }
    return d;
}

struct Times {
    double pub = 0, direct = 0, peer = 0;
};

// Each Answers runs on through both the read and the find workload, so a complete run ends with n
// + 10,000 items per engine. Adding records leaves no answer here; its result is tested by the
// reads.
struct Run {
    Times add, read, find;
    Answers pub, direct, peer;
};

void RunAll(const std::string& folder, const Data& d, Run& run) {
    // The three engines are locals, so their destructors close all files when this function
    // returns or throws. main depends on that when it shuts the library down and removes the
    // folder afterwards.
    Public p(folder + "/public.zds");
    Direct o(folder + "/direct.zds");
    Peer q(folder + "/peer.db");
    // Gives one workload to the three engines slice by slice. The callbacks take a range (from,
    // to), and each engine's seconds go to its own member of t.
    auto three = [&](uint32_t count, uint32_t slice, Times& t, auto pub, auto direct, auto peer) {
        bench::InterleaveParts(count, slice,
                               {{pub, &t.pub}, {direct, &t.direct}, {peer, &t.peer}});
    };

    // The start of the transaction, like the commit below, is charged to the peer's add time, so
    // that its total covers the whole transaction.
    auto t0 = Clock::now();
    Exec(q.db, "BEGIN");
    run.add.peer += Since(t0);
    three(
        d.n, kRecordSlice, run.add, [&](uint32_t f, uint32_t t) { p.Add(d, f, t); },
        [&](uint32_t f, uint32_t t) { o.Add(d, f, t); },
        [&](uint32_t f, uint32_t t) { q.Add(d, f, t); });
    // Each engine's final flush or commit counts as part of add. Without it, work put off until
    // the end would be missing from the time.
    t0 = Clock::now();
    p.db->Flush();
    run.add.pub += Since(t0);
    t0 = Clock::now();
    o.db.Flush();
    run.add.direct += Since(t0);
    t0 = Clock::now();
    Exec(q.db, "COMMIT");
    run.add.peer += Since(t0);

    // One transaction around all reads and searches spares SQLite from starting and ending one for
    // each SELECT. Its BEGIN and COMMIT are not timed.
    Exec(q.db, "BEGIN");
    three(
        d.n, kRecordSlice, run.read, [&](uint32_t f, uint32_t t) { p.Read(d, f, t, run.pub); },
        [&](uint32_t f, uint32_t t) { o.Read(d, f, t, run.direct); },
        [&](uint32_t f, uint32_t t) { q.Read(d, f, t, run.peer); });
    three(
        kFinds, kFindSlice, run.find, [&](uint32_t f, uint32_t t) { p.Find(d, f, t, run.pub); },
        [&](uint32_t f, uint32_t t) { o.Find(d, f, t, run.direct); },
        [&](uint32_t f, uint32_t t) { q.Find(d, f, t, run.peer); });
    Exec(q.db, "COMMIT");
}

}  // namespace

int main(int argc, char** argv) {
    const uint32_t n = bench::RecordCount(argc, argv, 1000000, 50000, 1000, "RECORD_COUNT >= 1000");
    const Data d = MakeData(n);
    const std::string folder = bench::MakePrivateFolder("api_bench");

    // The caches are set up before the library and freed after its shutdown, the reverse order.
    // Both databases live and die inside RunAll, between these calls.
    KRN_InitCaches(kCacheBytes);
    ZKT_Init();
    Run run;
    try {
        RunAll(folder, d, run);
    } catch (const xKRN_Exception& e) {
        std::fprintf(stderr, "engine error %d\n", int(e.GetCode()));
        std::filesystem::remove_all(folder);
        return 1;
    }
    ZKT_ShutDown();
    KRN_FreeCaches();
    std::filesystem::remove_all(folder);
    // Both of our layers are compared with SQLite, which also proves them equal to each other. The
    // test for zero items keeps a run that compared nothing from passing as agreement.
    if (!(run.pub == run.peer) || !(run.direct == run.peer) || run.pub.items == 0) {
        // The message gives item counts, not sums. Equal counts here mean that the engines
        // answered equally often but with different values.
        std::fprintf(stderr, "answers differ: public %llu, direct %llu, sqlite %llu items\n",
                     (unsigned long long)run.pub.items, (unsigned long long)run.direct.items,
                     (unsigned long long)run.peer.items);
        return 1;
    }
    std::printf("records %u, read %u in random order, %u searches by example; answers agree\n",
                d.n, d.n, kFinds);
    // The rows hold references into run, so they show its times without copying and must not
    // outlive it.
    const struct {
        const char* name;
        const Times& t;
    } rows[] = {{"add", run.add}, {"read_random", run.read}, {"find", run.find}};
    Times total;
    for (const auto& r : rows) {
        std::printf("%-12s public %.3f s  relational %.3f s  sqlite %.3f s\n", r.name, r.t.pub,
                    r.t.direct, r.t.peer);
        total.pub += r.t.pub;
        total.direct += r.t.direct;
    }
    std::vector<bench::Ratio> ratios;
    for (const auto& r : rows) ratios.push_back({std::string("api_") + r.name, r.t.pub, r.t.peer});
    std::printf("api_overhead: the public layer's total over the relational layer's\n");
    // This ratio puts the relational layer in the place of the peer, so SQLite's time plays no
    // part in it: 1.2 s public against 1.0 s relational prints 1.200, a cost of 20 percent.
    ratios.push_back({"api_overhead", total.pub, total.direct});
    bench::PrintRatios(ratios);
    return 0;
}
