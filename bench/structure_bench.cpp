// Opening a stored structure and adding through a chain of base objects
// beside SQLite 3, in one run, on the same data.
//
// Workloads (fixed seed), each on both engines:
//   open_200_tables  a closed database of 200 tables of 10 fields (4 Long,
//                    the first unique, 3 Double, 3 String(20)), one record
//                    each: the time from the open to the last value read,
//                    one record of every table (GetBaseObject + FirstRecord
//                    / one prepared SELECT per table, the schema load
//                    included). The open is repeated; the closes are not
//                    timed.
//   chain_add        1,000,000 entities added through C of the chain
//                    A <- B <- C (B extends A, C extends B; each level a
//                    unique Long key, a Double and a String(20)) / one
//                    row in each of the tables a, b, c by the same rowid,
//                    the same unique indexes; our flush and SQLite's commit
//                    timed with it
//   chain_read       every entity read back through C, all nine values
//                    (FirstRecord / NextRecord) / c joined to b and a by
//                    rowid, in the transaction of the inserts
//   add_field_1m     a Long field added to a table of 1,000,000 records
//                    (a Long and a Double) and a value written into every
//                    record (CreateField, then UpdateRecord record by
//                    record, and the flush / ALTER TABLE ADD COLUMN and one
//                    UPDATE ... SET in one transaction); the column's sum
//                    must agree
//   rekey_100mb      a table of 10,000 BLOB values of 10,000 bytes (100 MB)
//                    under a key of its own changes to another key
//                    (ChangeEncryption, its copies, switch and flushes) /
//                    the floor: the same bytes enciphered under the old key
//                    in a plain file, read in 256 KB pieces (pread),
//                    deciphered, enciphered under the new key by our
//                    Blowfish and written to a new file (pwrite). The
//                    plaintext checksums (our values read back under the new
//                    key; the floor's deciphered bytes) equal the values'.
// The values read are checksummed in reading order and must agree. SQLite:
// prepared statements, synchronous=OFF, journal_mode=OFF,
// cache_size=-65536 beside our 64 MiB main cache. The engines run in
// alternating slices (bench/BenchPeer.h) in a private folder made by
// mkdtemp; every database is a real one, its structure in the system items.
//
// Usage: structure_bench [--small | RECORD_COUNT] [--only=open|chain|addfield|rekey]
//   (default 1,000,000 entities, 200 tables and 100 MB re-keyed; --small a
//   tenth of each; a record count keeps 200 tables and 100 MB; --only runs
//   one group of workloads, for a profile of it)
// Output: per workload the seconds of both, then
//   ratio <workload> <ours/peer>   (time ratio; below 1 means ours is faster)
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <array>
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
#include "fields/BF_BLOB.h"
#include "fields/BF_Numbers.h"
#include "fields/BF_STRING.h"
#include "kernel/KRN_Cache.h"
#include "kernel/KRN_DataBase.h"
#include "kernel/KRN_Encryption.h"
#include "kernel/KRN_Exception.h"
#include "tables/KRN_Engine.h"
#include "tables/RDL_BaseObject.h"
#include "tables/RDL_DataBase.h"
#include "tables/RDL_ObjectTable.h"

namespace {

constexpr uint32_t kSeed = 20260301;
constexpr uint32_t kCacheBytes = 64u << 20;
constexpr uint32_t kSegmentSize = 4096;
constexpr uint32_t kFullTables = 200;
constexpr uint32_t kFullEntities = 1000000;
constexpr uint32_t kSmallShare = 10;  // --small: a tenth of every size
constexpr uint32_t kOpenRepeats = 10;
constexpr uint32_t kEntitySlice = 50000;
constexpr uint16_t kStringLength = 20;
constexpr uint32_t kDistinctStrings = 10000;
constexpr uint32_t kRekeyValues = 10000;
constexpr uint32_t kRekeyValueSize = 10000;  // a multiple of the checksum's word
constexpr uint32_t kRekeyChunk = 256u << 10;

// A table of the open workload: these field kinds in this order.
enum class Kind { Long, Double, String };
constexpr Kind kTableFields[] = {Kind::Long,   Kind::Long,   Kind::Long,   Kind::Long,
                                 Kind::Double, Kind::Double, Kind::Double, Kind::String,
                                 Kind::String, Kind::String};
constexpr uint32_t kTableFieldCount = sizeof kTableFields / sizeof kTableFields[0];
constexpr const char* kLevels[] = {"a", "b", "c"};
constexpr uint32_t kLevelCount = 3;

using bench::Check;
using bench::Clock;
using bench::Exec;
using bench::Interleave;
using bench::Mix;
using bench::Prepare;
using bench::Since;

// The values read, in reading order.
struct Sum {
    uint64_t sum = 0xcbf29ce484222325ull;
    uint64_t values = 0;
    void Int(int64_t v) {
        sum = Mix(sum, uint64_t(v));
        ++values;
    }
    void Real(double v) {
        uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        sum = Mix(sum, bits);
        ++values;
    }
    void Text(const char* text, size_t n) {
        for (size_t i = 0; i < n; ++i) sum = Mix(sum, uint8_t(text[i]));
        sum = Mix(sum, n);
        ++values;
    }
    bool operator==(const Sum& o) const { return sum == o.sum && values == o.values; }
};

void Agree(const Sum& a, const Sum& b, uint64_t values, const char* what) {
    if (a == b && a.values == values) return;
    std::fprintf(stderr, "answers differ in %s: values %llu/%llu of %llu\n", what,
                 (unsigned long long)a.values, (unsigned long long)b.values,
                 (unsigned long long)values);
    std::exit(1);
}

struct Pair {
    double ours = 0, peer = 0;
};

std::string Name(const char* prefix, uint32_t i) {
    return prefix + std::to_string(i);
}

// --- the data ------------------------------------------------------------------------

// One level's values of one entity.
struct Level {
    int32_t key;
    double ratio;
    uint32_t text;  // index into the strings
};

struct Data {
    uint32_t tables = 0, entities = 0;
    std::vector<std::string> strings;
    // The one record of each table of the open workload: its Long, Double
    // and String values in field order.
    std::vector<std::vector<int32_t>> longs;
    std::vector<std::vector<double>> doubles;
    std::vector<std::vector<uint32_t>> texts;
    // entities[r][level], r from 1.
    std::vector<std::array<Level, kLevelCount>> chain;
};

Data MakeData(uint32_t tables, uint32_t entities) {
    Data dt;
    dt.tables = tables;
    dt.entities = entities;
    std::mt19937 rng(kSeed);
    dt.strings = bench::NamePool(kDistinctStrings);
    std::uniform_int_distribution<int32_t> ints(-1000000, 1000000);
    std::uniform_real_distribution<double> reals(0.0, 1.0);
    std::uniform_int_distribution<uint32_t> texts(0, kDistinctStrings - 1);
    dt.longs.resize(tables);
    dt.doubles.resize(tables);
    dt.texts.resize(tables);
    for (uint32_t t = 0; t < tables; ++t)
        for (Kind k : kTableFields) {
            if (k == Kind::Long) dt.longs[t].push_back(ints(rng));
            if (k == Kind::Double) dt.doubles[t].push_back(reals(rng));
            if (k == Kind::String) dt.texts[t].push_back(texts(rng));
        }
    // Each level's keys are a permutation of their own, so the unique
    // indexes take them in random order.
    std::vector<std::vector<int32_t>> keys(kLevelCount, std::vector<int32_t>(entities));
    for (auto& perm : keys) {
        std::iota(perm.begin(), perm.end(), 1);
        std::shuffle(perm.begin(), perm.end(), rng);
    }
    dt.chain.resize(entities + 1);
    for (uint32_t r = 1; r <= entities; ++r)
        for (uint32_t l = 0; l < kLevelCount; ++l)
            dt.chain[r][l] = {keys[l][r - 1], reals(rng), texts(rng)};
    return dt;
}

// --- ours ---------------------------------------------------------------------------

// The fields of the open workload's tables ("f0".."f9") and of each chain
// level ("a_key", "a_ratio", "a_text", ...).
KRN_BaseField* MakeField(Kind kind, const std::string& name, bool unique) {
    const KRN_FieldFlags flags = unique ? kFieldUnique : 0;
    switch (kind) {
        case Kind::Long:
            return new BF_LONG(name.c_str(), flags);
        case Kind::Double:
            return new BF_DOUBLE(name.c_str(), flags);
        case Kind::String:
            break;
    }
    return new BF_STRING(name.c_str(), kStringLength, flags);
}

// Sets the fields of one record of table t (the open workload).
void SetTableRecord(RDL_BaseObject* t, const Data& dt, uint32_t i) {
    uint32_t l = 0, d = 0, s = 0;
    for (uint32_t k = 0; k < kTableFieldCount; ++k) {
        KRN_BaseField* f = t->GetField(uint16_t(k + 1));
        switch (kTableFields[k]) {
            case Kind::Long:
                static_cast<BF_LONG*>(f)->SetValue(dt.longs[i][l++]);
                break;
            case Kind::Double:
                static_cast<BF_DOUBLE*>(f)->SetValue(dt.doubles[i][d++]);
                break;
            case Kind::String:
                static_cast<BF_STRING*>(f)->AssignText(dt.strings[dt.texts[i][s++]].c_str());
                break;
        }
    }
}

void CreateOurTables(const std::string& base, const Data& dt) {
    RDL_DataBase db;
    db.Create(base.c_str(), kSegmentSize, kDefaultStorageMode, 0);
    for (uint32_t i = 0; i < dt.tables; ++i) {
        RDL_BaseObject* t =
            RDL_MakeBaseObject(&db, Name("t", i).c_str(), nullptr, kRDL_NoInheritance, false);
        for (uint32_t k = 0; k < kTableFieldCount; ++k)
            MakeField(kTableFields[k], Name("f", k), k == 0)
                ->SetTable(t->GetOwnTable(), true, false);
        t->Open();
        SetTableRecord(t, dt, i);
        if (t->AddRecord() != 1) {
            std::fprintf(stderr, "table %u: the record got another RecID\n", i);
            std::exit(1);
        }
    }
    db.SaveStructure();
    db.Close();
}

void ReadValue(KRN_BaseField* f, Kind kind, Sum& sum) {
    switch (kind) {
        case Kind::Long:
            sum.Int(static_cast<BF_LONG*>(f)->GetValue());
            return;
        case Kind::Double:
            sum.Real(static_cast<BF_DOUBLE*>(f)->GetValue());
            return;
        case Kind::String: {
            const auto* s = static_cast<BF_STRING*>(f);
            sum.Text(s->GetText(), s->GetTextLength());
            return;
        }
    }
}

// Opens the database, reads one record of every table: the time to the
// last value; the close is not timed.
double OurOpen(const std::string& base, const Data& dt, Sum& sum) {
    RDL_DataBase db;
    const auto t0 = Clock::now();
    db.Open(base.c_str(), nullptr);
    for (uint32_t i = 0; i < dt.tables; ++i) {
        RDL_BaseObject* t = db.GetBaseObject(Name("t", i).c_str());
        if (t == nullptr || !t->FirstRecord()) {
            std::fprintf(stderr, "table t%u or its record is missing\n", i);
            std::exit(1);
        }
        for (uint32_t k = 0; k < kTableFieldCount; ++k)
            ReadValue(t->GetField(uint16_t(k + 1)), kTableFields[k], sum);
    }
    const double seconds = Since(t0);
    db.Close();
    return seconds;
}

// The chain A <- B <- C, every level extending its parent.
struct OurChain {
    RDL_DataBase db;
    RDL_BaseObject* c = nullptr;  // the database owns the tables
    // C's fields by level: key, ratio, text.
    BF_LONG* keys[kLevelCount] = {};
    BF_DOUBLE* ratios[kLevelCount] = {};
    BF_STRING* texts[kLevelCount] = {};
    uint32_t readAt = 0;  // the RecID read last

    explicit OurChain(const std::string& base) {
        db.Create(base.c_str(), kSegmentSize, kDefaultStorageMode, 0);
        RDL_BaseObject* parent = nullptr;
        std::vector<RDL_BaseObject*> levels;
        for (const char* level : kLevels) {
            const std::string upper(1, char(level[0] - 'a' + 'A'));
            RDL_BaseObject* t =
                RDL_MakeBaseObject(&db, upper.c_str(), parent,
                                   parent ? kRDL_ExtendsParent : kRDL_NoInheritance, false);
            const std::string prefix = std::string(level) + "_";
            MakeField(Kind::Long, prefix + "key", true)->SetTable(t->GetOwnTable(), true, false);
            MakeField(Kind::Double, prefix + "ratio", false)
                ->SetTable(t->GetOwnTable(), true, false);
            MakeField(Kind::String, prefix + "text", false)
                ->SetTable(t->GetOwnTable(), true, false);
            levels.push_back(t);
            parent = c = t;
        }
        for (RDL_BaseObject* t : levels) t->Open();
        for (uint32_t l = 0; l < kLevelCount; ++l) {
            const std::string prefix = std::string(kLevels[l]) + "_";
            keys[l] = static_cast<BF_LONG*>(c->GetFieldByName((prefix + "key").c_str()));
            ratios[l] = static_cast<BF_DOUBLE*>(c->GetFieldByName((prefix + "ratio").c_str()));
            texts[l] = static_cast<BF_STRING*>(c->GetFieldByName((prefix + "text").c_str()));
        }
    }
    ~OurChain() {
        try {
            db.Close();
        } catch (...) {
        }
    }

    void Add(const Data& dt, uint32_t from, uint32_t to) {
        for (uint32_t r = from + 1; r <= to; ++r) {
            for (uint32_t l = 0; l < kLevelCount; ++l) {
                const Level& v = dt.chain[r][l];
                keys[l]->SetValue(v.key);
                ratios[l]->SetValue(v.ratio);
                texts[l]->AssignText(dt.strings[v.text].c_str());
            }
            if (c->AddRecord() != r) {
                std::fprintf(stderr, "entity %u got another RecID\n", r);
                std::exit(1);
            }
        }
    }

    void Read(uint32_t from, uint32_t to, Sum& sum) {
        for (uint32_t r = from + 1; r <= to; ++r) {
            const bool on = readAt == 0 ? c->FirstRecord() : c->NextRecord(false);
            readAt = c->GetRecID();
            if (!on || readAt != r) {
                std::fprintf(stderr, "entity %u read as %u\n", r, readAt);
                std::exit(1);
            }
            for (uint32_t l = 0; l < kLevelCount; ++l) {
                sum.Int(keys[l]->GetValue());
                sum.Real(ratios[l]->GetValue());
                sum.Text(texts[l]->GetText(), texts[l]->GetTextLength());
            }
        }
    }
};

// --- SQLite ------------------------------------------------------------------------

void Pragmas(sqlite3* db) {
    Exec(db, "PRAGMA synchronous=OFF; PRAGMA journal_mode=OFF; PRAGMA cache_size=-65536;");
}

const char* ColumnType(Kind kind) {
    switch (kind) {
        case Kind::Long:
            return "INTEGER";
        case Kind::Double:
            return "REAL";
        case Kind::String:
            break;
    }
    return "TEXT";
}

void CreatePeerTables(const std::string& path, const Data& dt) {
    sqlite3* db = nullptr;
    Check(sqlite3_open(path.c_str(), &db), db, "open");
    Pragmas(db);
    Exec(db, "BEGIN");
    for (uint32_t i = 0; i < dt.tables; ++i) {
        const std::string table = Name("t", i);
        std::string create = "CREATE TABLE " + table + "(";
        std::string insert = "INSERT INTO " + table + " VALUES(";
        for (uint32_t k = 0; k < kTableFieldCount; ++k) {
            create += (k ? ", f" : "f") + std::to_string(k) + " " + ColumnType(kTableFields[k]);
            insert += k ? ", ?" : "?";
        }
        Exec(db, (create + ")").c_str());
        Exec(db, ("CREATE UNIQUE INDEX " + table + "_f0 ON " + table + "(f0)").c_str());
        sqlite3_stmt* st = Prepare(db, (insert + ")").c_str());
        uint32_t l = 0, d = 0, s = 0;
        for (uint32_t k = 0; k < kTableFieldCount; ++k) {
            const int at = int(k + 1);
            switch (kTableFields[k]) {
                case Kind::Long:
                    sqlite3_bind_int64(st, at, dt.longs[i][l++]);
                    break;
                case Kind::Double:
                    sqlite3_bind_double(st, at, dt.doubles[i][d++]);
                    break;
                case Kind::String:
                    sqlite3_bind_text(st, at, dt.strings[dt.texts[i][s++]].c_str(), -1,
                                      SQLITE_STATIC);
                    break;
            }
        }
        Check(sqlite3_step(st), db, "insert");
        sqlite3_finalize(st);
    }
    Exec(db, "COMMIT");
    sqlite3_close(db);
}

void ReadColumn(sqlite3_stmt* st, int column, Kind kind, Sum& sum) {
    switch (kind) {
        case Kind::Long:
            sum.Int(sqlite3_column_int64(st, column));
            return;
        case Kind::Double:
            sum.Real(sqlite3_column_double(st, column));
            return;
        case Kind::String:
            sum.Text(reinterpret_cast<const char*>(sqlite3_column_text(st, column)),
                     size_t(sqlite3_column_bytes(st, column)));
            return;
    }
}

double PeerOpen(const std::string& path, const Data& dt, Sum& sum) {
    sqlite3* db = nullptr;
    const auto t0 = Clock::now();
    Check(sqlite3_open(path.c_str(), &db), db, "open");
    Pragmas(db);
    std::string select = "SELECT ";
    for (uint32_t k = 0; k < kTableFieldCount; ++k) select += (k ? ", f" : "f") + std::to_string(k);
    select += " FROM t";
    for (uint32_t i = 0; i < dt.tables; ++i) {
        sqlite3_stmt* st = Prepare(db, (select + std::to_string(i)).c_str());
        if (sqlite3_step(st) != SQLITE_ROW) {
            std::fprintf(stderr, "sqlite: table t%u has no row\n", i);
            std::exit(1);
        }
        for (uint32_t k = 0; k < kTableFieldCount; ++k)
            ReadColumn(st, int(k), kTableFields[k], sum);
        sqlite3_finalize(st);
    }
    const double seconds = Since(t0);
    sqlite3_close(db);
    return seconds;
}

struct PeerChain {
    sqlite3* db = nullptr;
    sqlite3_stmt* inserts[kLevelCount] = {};
    sqlite3_stmt* join = nullptr;

    explicit PeerChain(const std::string& path) {
        Check(sqlite3_open(path.c_str(), &db), db, "open");
        Pragmas(db);
        for (uint32_t l = 0; l < kLevelCount; ++l) {
            const std::string t = kLevels[l];
            Exec(db, ("CREATE TABLE " + t + "(" + t + "_key INTEGER, " + t + "_ratio REAL, " + t +
                      "_text TEXT)")
                         .c_str());
            Exec(db, ("CREATE UNIQUE INDEX " + t + "_key ON " + t + "(" + t + "_key)").c_str());
            inserts[l] = Prepare(db, ("INSERT INTO " + t + "(rowid, " + t + "_key, " + t +
                                      "_ratio, " + t + "_text) VALUES(?, ?, ?, ?)")
                                         .c_str());
        }
        join = Prepare(db,
                       "SELECT a_key, a_ratio, a_text, b_key, b_ratio, b_text, c_key, c_ratio, "
                       "c_text FROM c JOIN b ON b.rowid = c.rowid JOIN a ON a.rowid = b.rowid "
                       "WHERE c.rowid > ? AND c.rowid <= ? ORDER BY c.rowid");
    }
    ~PeerChain() {
        for (sqlite3_stmt* st : inserts) sqlite3_finalize(st);
        sqlite3_finalize(join);
        sqlite3_close(db);
    }

    void Add(const Data& dt, uint32_t from, uint32_t to) {
        for (uint32_t r = from + 1; r <= to; ++r)
            for (uint32_t l = 0; l < kLevelCount; ++l) {
                const Level& v = dt.chain[r][l];
                sqlite3_stmt* st = inserts[l];
                sqlite3_bind_int64(st, 1, r);
                sqlite3_bind_int64(st, 2, v.key);
                sqlite3_bind_double(st, 3, v.ratio);
                sqlite3_bind_text(st, 4, dt.strings[v.text].c_str(), -1, SQLITE_STATIC);
                Check(sqlite3_step(st), db, "insert");
                sqlite3_reset(st);
            }
    }

    void Read(uint32_t from, uint32_t to, Sum& sum) {
        sqlite3_bind_int64(join, 1, from);
        sqlite3_bind_int64(join, 2, to);
        int rc;
        while ((rc = sqlite3_step(join)) == SQLITE_ROW)
            for (uint32_t l = 0; l < kLevelCount; ++l) {
                ReadColumn(join, int(3 * l), Kind::Long, sum);
                ReadColumn(join, int(3 * l + 1), Kind::Double, sum);
                ReadColumn(join, int(3 * l + 2), Kind::String, sum);
            }
        Check(rc, db, "join");
        sqlite3_reset(join);
    }
};

// --- adding a field ------------------------------------------------------------------

// The value the added column gets in the record whose key is key.
int64_t ExtraOf(int64_t key) {
    return key * 7 % 1000003;
}

// The table of add_field: records keys 1..n and ratios; the table is made,
// filled and flushed before the timing starts.
double OurAddField(const std::string& base, uint32_t n, int64_t& sum) {
    RDL_DataBase db;
    db.Create(base.c_str(), kSegmentSize, kDefaultStorageMode, 0);
    RDL_BaseObject* t = RDL_MakeBaseObject(&db, "T", nullptr, kRDL_NoInheritance, false);
    auto* key = static_cast<BF_LONG*>(MakeField(Kind::Long, "key", false));
    auto* ratio = static_cast<BF_DOUBLE*>(MakeField(Kind::Double, "ratio", false));
    key->SetTable(t->GetOwnTable(), true, false);
    ratio->SetTable(t->GetOwnTable(), true, false);
    t->SaveToSysItem();
    t->Open();
    for (uint32_t i = 1; i <= n; ++i) {
        key->SetValue(int32_t(i));
        ratio->SetValue(i * 0.5);
        t->AddRecord();
    }
    t->Flush();

    const auto t0 = Clock::now();
    auto* extra =
        static_cast<BF_LONG*>(t->CreateField("extra", kFieldTypeLong, 0, nullptr, nullptr));
    if (extra == nullptr) {
        std::fprintf(stderr, "the field was not created\n");
        std::exit(1);
    }
    for (bool on = t->FirstRecord(); on; on = t->NextRecord(false)) {
        extra->SetValue(int32_t(ExtraOf(key->GetValue())));
        t->UpdateRecord();
    }
    t->Flush();
    const double seconds = Since(t0);

    sum = 0;
    for (bool on = t->FirstRecord(); on; on = t->NextRecord(false)) sum += extra->GetValue();
    db.Close();
    return seconds;
}

double PeerAddField(const std::string& path, uint32_t n, int64_t& sum) {
    sqlite3* db = nullptr;
    Check(sqlite3_open(path.c_str(), &db), db, "open");
    Pragmas(db);
    Exec(db, "CREATE TABLE t(key INTEGER, ratio REAL)");
    Exec(db, "BEGIN");
    sqlite3_stmt* insert = Prepare(db, "INSERT INTO t(key, ratio) VALUES(?, ?)");
    for (uint32_t i = 1; i <= n; ++i) {
        sqlite3_bind_int64(insert, 1, i);
        sqlite3_bind_double(insert, 2, i * 0.5);
        Check(sqlite3_step(insert), db, "insert");
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Exec(db, "COMMIT");

    const auto t0 = Clock::now();
    Exec(db, "BEGIN");
    Exec(db, "ALTER TABLE t ADD COLUMN extra INTEGER");
    Exec(db, "UPDATE t SET extra = key * 7 % 1000003");
    Exec(db, "COMMIT");
    const double seconds = Since(t0);

    sqlite3_stmt* total = Prepare(db, "SELECT SUM(extra) FROM t");
    Check(sqlite3_step(total), db, "sum");
    sum = sqlite3_column_int64(total, 0);
    sqlite3_finalize(total);
    sqlite3_close(db);
    return seconds;
}

void RunAddField(const std::string& folder, uint32_t n, Pair& res) {
    int64_t ours = 0, peer = 0;
    res.ours = OurAddField(folder + "/addfield", n, ours);
    res.peer = PeerAddField(folder + "/addfield.db", n, peer);
    int64_t expected = 0;
    for (uint32_t i = 1; i <= n; ++i) expected += ExtraOf(i);
    if (ours != expected || peer != expected) {
        std::fprintf(stderr, "answers differ in add_field_1m: %lld/%lld of %lld\n",
                     (long long)ours, (long long)peer, (long long)expected);
        std::exit(1);
    }
}

// --- the runs ------------------------------------------------------------------------

void RunOpen(const std::string& folder, const Data& dt, Pair& res) {
    const std::string ours = folder + "/tables";
    const std::string peer = folder + "/tables.db";
    CreateOurTables(ours, dt);
    CreatePeerTables(peer, dt);
    // Each open once untimed, so both start from the same warm system cache.
    Sum warmOurs, warmPeer;
    OurOpen(ours, dt, warmOurs);
    PeerOpen(peer, dt, warmPeer);
    Agree(warmOurs, warmPeer, uint64_t(dt.tables) * kTableFieldCount, "open_200_tables");
    for (uint32_t i = 0; i < kOpenRepeats; ++i) {
        Sum a, b;
        res.ours += OurOpen(ours, dt, a);
        res.peer += PeerOpen(peer, dt, b);
        Agree(a, b, uint64_t(dt.tables) * kTableFieldCount, "open_200_tables");
    }
}

void RunChain(const std::string& folder, const Data& dt, Pair& add, Pair& read) {
    OurChain o(folder + "/chain");
    PeerChain q(folder + "/chain.db");
    Exec(q.db, "BEGIN");
    Interleave(
        dt.entities, kEntitySlice, [&](uint32_t f, uint32_t t) { o.Add(dt, f, t); },
        [&](uint32_t f, uint32_t t) { q.Add(dt, f, t); }, add.ours, add.peer);
    auto t0 = Clock::now();
    o.c->Flush();
    add.ours += Since(t0);

    Sum a, b;
    Interleave(
        dt.entities, kEntitySlice, [&](uint32_t f, uint32_t t) { o.Read(f, t, a); },
        [&](uint32_t f, uint32_t t) { q.Read(f, t, b); }, read.ours, read.peer);
    Agree(a, b, uint64_t(dt.entities) * kLevelCount * 3, "chain_read");
    // The commit writes the inserts: it is timed with them, as our flush is.
    t0 = Clock::now();
    Exec(q.db, "COMMIT");
    add.peer += Since(t0);
}

// --- rekey_100mb ------------------------------------------------------------------------

// A checksum of a byte stream taken in 8-byte words (pieces a multiple of 8).
struct WordSum {
    uint64_t sum = 0xcbf29ce484222325ull;
    void Add(const uint8_t* p, size_t n) {
        for (size_t i = 0; i + 8 <= n; i += 8) {
            uint64_t w;
            std::memcpy(&w, p + i, 8);
            sum = (sum ^ w) * 0x100000001b3ull;
        }
    }
};

std::vector<uint8_t> RekeyValue(uint32_t i) {
    std::vector<uint8_t> v(kRekeyValueSize);
    std::mt19937 rng(kSeed + i);
    for (auto& b : v) b = uint8_t(rng());
    return v;
}

KRN_SmartPtr<KRN_EncryptionKey> RekeyKey(const char* text) {
    return new KRN_EncryptionKey(text, uint32_t(std::strlen(text)));
}

void RunRekey(const std::string& folder, uint32_t values, Pair& res) {
    WordSum model;
    for (uint32_t i = 0; i < values; ++i) model.Add(RekeyValue(i).data(), kRekeyValueSize);

    // Ours: the values added under the old key, flushed; the change timed.
    WordSum ours;
    {
        RDL_DataBase db;
        db.Create((folder + "/rekey").c_str(), kSegmentSize, 4, 0);
        RDL_BaseObject* t = RDL_MakeBaseObject(&db, "R", nullptr, kRDL_NoInheritance, false);
        (new BF_BLOB("v", 0))->SetTable(t->GetOwnTable(), true, false);
        t->Open();
        db.SaveStructure();
        KRN_SmartPtr<KRN_EncryptionKey> none, oldKey = RekeyKey("old key"),
                                              newKey = RekeyKey("new key");
        t->ChangeEncryption(none, oldKey);
        auto* field = static_cast<BF_BLOB*>(t->GetFieldByName("v"));
        for (uint32_t i = 0; i < values; ++i) {
            const std::vector<uint8_t> v = RekeyValue(i);
            t->SetBlank();
            field->WriteData(v.data(), kRekeyValueSize, 0);
            t->AddRecord();
        }
        t->Flush();
        db.Flush();
        oldKey = RekeyKey("old key");
        const auto t0 = Clock::now();
        t->ChangeEncryption(oldKey, newKey);
        res.ours = Since(t0);
        std::vector<uint8_t> v(kRekeyValueSize);
        for (uint32_t i = 1; i <= values; ++i) {
            if (!t->GetOwnTable()->GoToRecord(i)) std::exit(1);
            v.assign(kRekeyValueSize, 0);
            field->ReadData(v.data(), kRekeyValueSize, 0);
            ours.Add(v.data(), kRekeyValueSize);
        }
        db.Close();
    }

    // The floor: the same bytes under the old key in a plain file.
    const std::string in = folder + "/rekey.in", out = folder + "/rekey.out";
    const KRN_SmartPtr<KRN_EncryptionKey> oldKey = RekeyKey("old key"), newKey = RekeyKey("new key");
    const auto oldEnc = KRN_MakeEncryption(kCipherBlowfish, oldKey, false);
    const auto oldDec = KRN_MakeEncryption(kCipherBlowfish, oldKey, true);
    const auto newEnc = KRN_MakeEncryption(kCipherBlowfish, newKey, false);
    {
        const int fd = ::open(in.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0) std::exit(1);
        for (uint32_t i = 0; i < values; ++i) {
            std::vector<uint8_t> v = RekeyValue(i);
            KRN_ProcessBuffer(oldEnc, v.data(), kRekeyValueSize);
            if (::write(fd, v.data(), kRekeyValueSize) != ssize_t(kRekeyValueSize)) std::exit(1);
        }
        ::close(fd);
    }
    WordSum floor;
    const auto t0 = Clock::now();
    const int from = ::open(in.c_str(), O_RDONLY);
    const int to = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (from < 0 || to < 0) std::exit(1);
    std::vector<uint8_t> chunk(kRekeyChunk);
    const uint64_t total = uint64_t(values) * kRekeyValueSize;
    for (uint64_t at = 0; at < total; at += kRekeyChunk) {
        const auto n = size_t(std::min<uint64_t>(kRekeyChunk, total - at));
        if (::pread(from, chunk.data(), n, off_t(at)) != ssize_t(n)) std::exit(1);
        KRN_ProcessBuffer(oldDec, chunk.data(), uint32_t(n));
        floor.Add(chunk.data(), n);
        KRN_ProcessBuffer(newEnc, chunk.data(), uint32_t(n));
        if (::pwrite(to, chunk.data(), n, off_t(at)) != ssize_t(n)) std::exit(1);
    }
    ::close(from);
    ::close(to);
    res.peer = Since(t0);
    if (ours.sum != model.sum || floor.sum != model.sum) {
        std::fprintf(stderr, "answers differ in rekey_100mb\n");
        std::exit(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // --only=GROUP, last, is taken off before the size is read.
    std::string only;
    if (argc > 1 && std::strncmp(argv[argc - 1], "--only=", 7) == 0) {
        only = argv[argc - 1] + 7;
        --argc;
        if (only != "open" && only != "chain" && only != "addfield" && only != "rekey") {
            std::fprintf(stderr, "structure_bench: unknown group %s\n", only.c_str());
            return 2;
        }
    }
    const auto runs = [&](const char* group) { return only.empty() || only == group; };
    const uint32_t entities =
        bench::RecordCount(argc, argv, kFullEntities, kFullEntities / kSmallShare);
    const bool small = argc > 1 && std::string(argv[1]) == "--small";
    const uint32_t tables = small ? kFullTables / kSmallShare : kFullTables;
    const Data dt = MakeData(tables, entities);
    const std::string folder = bench::MakePrivateFolder("structure_bench");

    KRN_InitCaches(kCacheBytes);
    KRN_InitEngine();
    Pair open, add, read, addField, rekey;
    try {
        if (runs("open")) RunOpen(folder, dt, open);
        if (runs("chain")) RunChain(folder, dt, add, read);
        if (runs("addfield")) RunAddField(folder, entities, addField);
        if (runs("rekey")) RunRekey(folder, small ? kRekeyValues / kSmallShare : kRekeyValues, rekey);
    } catch (const xKRN_Exception& e) {
        std::fprintf(stderr, "engine error %d\n", int(e.GetCode()));
        std::filesystem::remove_all(folder);
        return 1;
    }
    KRN_ShutDownEngine();
    KRN_FreeCaches();
    std::filesystem::remove_all(folder);

    std::printf("tables %u of %u fields, opened %u times; entities %u in a chain of %u levels\n",
                tables, kTableFieldCount, kOpenRepeats, entities, kLevelCount);
    const struct {
        const char* name;
        Pair p;
    } rows[] = {{"open_200_tables", open},
                {"chain_add", add},
                {"chain_read", read},
                {"add_field_1m", addField},
                {"rekey_100mb", rekey}};
    std::vector<bench::Ratio> ratios;
    for (const auto& r : rows)
        if (r.p.ours > 0 || r.p.peer > 0) ratios.push_back({r.name, r.p.ours, r.p.peer});
    bench::PrintTimes(ratios);
    bench::PrintRatios(ratios);
    return 0;
}
