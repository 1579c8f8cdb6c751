// BLOB values and Text word searches: a BLOB field in an indexed kernel
// table, plain and Compressed, and a Text field indexed by words, beside
// SQLite 3 on the same data in one run.
//
// The BLOB data: kFullValues values of kValueBytes bytes (--small:
// kSmallValues), every other one compressible text of lower-case words, the
// others random bytes. Workloads, each on both engines:
//   blob_write         every value written (WriteData, AddRecord) / INSERT
//                      of a bound blob, prepared, in one transaction
//   blob_read_seq      every value read back in RecID order (GoToRecord,
//                      ReadData) / SELECT by rowid
//   blob_read_random   the same in a seeded random order
//   the same three with _compressed: the field is Compressed (zlib level
//   kBLOBCompressionLevel); the peer compresses with zlib at that level
//   before binding and inflates after reading
//   text_word_search   kWordCount word searches on a Text field indexed by
//                      words over kFullTexts values of lower-case ASCII
//                      words (--small: kSmallTexts) / an FTS5 table (its
//                      tokenizer splits such words as ours does)
// Reads are checksummed and searches counted and summed; both must agree.
// The field keeps its default segment size (printed). Our main cache and
// SQLite's page cache are both 64 MiB; SQLite runs with synchronous and the
// journal off. The engines run in alternating slices of the same work, each
// engine's time being the sum of its slices; the final flush and commit are
// timed as one more slice.
//
// Usage: blob_bench [--small | VALUE_COUNT]   (default 1,000; --small 100).
// Output: per workload the seconds of both, then
//   ratio <workload> <ours/peer>   (time ratio; below 1 means ours is faster)
#include <sqlite3.h>
#include <stdlib.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench/BenchPeer.h"
#include "bench/BenchReport.h"
#include "fields/BF_BLOB.h"
#include "fields/BF_TEXT.h"
#include "kernel/KRN_BitSet.h"
#include "kernel/KRN_Cache.h"
#include "kernel/KRN_DataBase.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_Language.h"
#include "tables/KRN_IndexedTable.h"
#include "tests/kernel/KRN_DataBaseTestSupport.h"

namespace {

constexpr uint32_t kSeed = 20261229;
constexpr uint32_t kFullValues = 1000;
constexpr uint32_t kSmallValues = 100;
constexpr uint32_t kValueBytes = 100 * 1024;
constexpr uint32_t kFullTexts = 100000;
constexpr uint32_t kSmallTexts = 10000;
constexpr uint32_t kCacheBytes = 64u << 20;
constexpr uint32_t kSegmentSize = 4096;
constexpr uint8_t kAllInOne = 1;
constexpr uint8_t kLittleEndian = 0;
constexpr uint32_t kPlainTable = 3;
constexpr uint32_t kCompressedTable = 4;
constexpr uint32_t kTextTable = 5;
constexpr uint32_t kVocabulary = 5000;
constexpr uint32_t kWordCount = 1000;
constexpr uint32_t kValueSlice = 10;
constexpr uint32_t kWordSlice = 100;

using bench::Check;
using bench::Exec;
using bench::Interleave;
using bench::Prepare;

// Order-free for searches, order-bound for reads (both read alike).
struct Answer {
    uint64_t count = 0;
    uint64_t sum = 0;
    void Add(uint64_t v) {
        ++count;
        sum = bench::Mix(sum, v);
    }
    void AddRecord(uint64_t recID) {
        ++count;
        sum += recID;
    }
    bool operator==(const Answer& o) const { return count == o.count && sum == o.sum; }
};

uint64_t Checksum(const uint8_t* p, size_t n) {
    uint64_t sum = n;
    for (size_t i = 0; i < n; ++i) sum = (sum ^ p[i]) * 0x100000001B3ull;
    return sum;
}

struct Workload {
    explicit Workload(std::string workload) : name(std::move(workload)) {}
    std::string name;
    Answer a, b;
    double ours = 0;
    double peer = 0;
};

struct Data {
    uint32_t n = 0;
    uint32_t texts = 0;
    std::vector<std::vector<uint8_t>> values;  // [RecID - 1]
    std::vector<uint32_t> randomOrder;         // RecIDs
    std::vector<std::string> sentences;        // [RecID - 1]
    std::vector<std::string> words;
};

std::string Word(std::mt19937& rng) {
    std::string w(3 + rng() % 6, 'a');
    for (char& c : w) c = char('a' + rng() % 26);
    return w;
}

void MakeData(Data& d) {
    std::mt19937 rng(kSeed);
    std::vector<std::string> vocabulary(kVocabulary);
    for (auto& w : vocabulary) w = Word(rng);
    auto pick = [&] { return vocabulary[rng() % kVocabulary]; };
    d.values.resize(d.n);
    for (uint32_t i = 0; i < d.n; ++i) {
        std::vector<uint8_t>& v = d.values[i];
        v.reserve(kValueBytes);
        if (i % 2 == 0) {
            while (v.size() < kValueBytes) {
                const std::string w = pick() + " ";
                v.insert(v.end(), w.begin(), w.end());
            }
            v.resize(kValueBytes);
        } else {
            v.resize(kValueBytes);
            for (auto& x : v) x = uint8_t(rng());
        }
    }
    for (uint32_t r = 1; r <= d.n; ++r) d.randomOrder.push_back(r);
    std::shuffle(d.randomOrder.begin(), d.randomOrder.end(), rng);
    d.sentences.resize(d.texts);
    for (auto& t : d.sentences) {
        const uint32_t words = 5 + rng() % 30;
        for (uint32_t k = 0; k < words; ++k) t += (k ? " " : "") + pick();
    }
    for (uint32_t i = 0; i < kWordCount; ++i) d.words.push_back(pick());
}

// --- ours --------------------------------------------------------------------------

struct OursTable {
    std::unique_ptr<KRN_IndexedTable> table;
    BF_BLOB* field = nullptr;  // the table's
};

struct Ours {
    KRN_FileSetOnlyDataBase db;
    OursTable plain, compressed;
    std::unique_ptr<KRN_IndexedTable> textTable;
    BF_TEXT* text = nullptr;  // the table's
    std::vector<uint8_t> buffer = std::vector<uint8_t>(kValueBytes);

    explicit Ours(const std::string& base) {
        db.Create(base.c_str(), kSegmentSize, kAllInOne, kLittleEndian);
        plain = MakeTable(kPlainTable, 0);
        compressed = MakeTable(kCompressedTable, kFieldCompressed);
        textTable = std::make_unique<KRN_IndexedTable>(
            &db, KRN_EmbededFileID(kTextTable, kKindRecordFile, 0));
        text = new BF_TEXT("t", kFieldByWords);
        text->SetTable(textTable.get(), true, false);
        textTable->Open();
    }
    OursTable MakeTable(uint32_t number, KRN_FieldFlags flags) {
        OursTable t;
        t.table =
            std::make_unique<KRN_IndexedTable>(&db, KRN_EmbededFileID(number, kKindRecordFile, 0));
        t.field = new BF_BLOB("b", flags);
        t.field->SetTable(t.table.get(), true, false);
        t.table->Open();
        return t;
    }
    ~Ours() {
        try {
            plain.table.reset();
            compressed.table.reset();
            textTable.reset();
            db.Close();
        } catch (...) {
        }
    }
    static void Write(OursTable& t, const std::vector<uint8_t>& v) {
        t.field->SetBlank();
        t.field->WriteData(v.data(), uint32_t(v.size()), 0);
        t.table->AddRecord(false);
    }
    void Read(OursTable& t, uint32_t recID, Answer& a) {
        t.table->GoToRecord(recID);
        const uint32_t n = t.field->GetValueLength();
        if (buffer.size() < n) buffer.resize(n);
        const uint32_t got = t.field->ReadData(buffer.data(), n, 0);
        a.Add(Checksum(buffer.data(), got));
    }
    // Rows first, then the word index built from them, as FTS5 builds its own
    // while rows come (not timed on either side).
    void FillTexts(const Data& d) {
        for (const std::string& s : d.sentences) {
            text->SetBlank();
            text->SetString(s.c_str());
            textTable->AddRecord(false);
        }
        textTable->Flush();
        text->SetFlags(kFieldIndexed, true);
        std::unique_ptr<KRN_BitSet>(text->FindValue("a"));
    }
};

void Fold(KRN_BitSet* set, Answer& a) {
    std::unique_ptr<KRN_BitSet> bits(set);
    if (!bits) {
        std::fprintf(stderr, "a search gave no set\n");
        std::exit(1);
    }
    bits->ForEachMember([&](uint32_t r) { a.AddRecord(r); });
}

// --- the peer ------------------------------------------------------------------------

struct PeerTable {
    sqlite3_stmt* insert = nullptr;
    sqlite3_stmt* select = nullptr;
};

struct Peer {
    sqlite3* db = nullptr;
    PeerTable plain, compressed;
    sqlite3_stmt* word = nullptr;
    std::vector<uint8_t> packed;
    std::vector<uint8_t> unpacked = std::vector<uint8_t>(kValueBytes);

    explicit Peer(const std::string& path) {
        Check(sqlite3_open(path.c_str(), &db), db, "open");
        const std::string pragmas =
            "PRAGMA synchronous=OFF; PRAGMA journal_mode=OFF; PRAGMA cache_size=-" +
            std::to_string(kCacheBytes / 1024) + ";";
        Exec(db, pragmas.c_str());
        Exec(db, "CREATE TABLE p(b BLOB)");
        Exec(db, "CREATE TABLE c(n INTEGER, b BLOB)");
        Exec(db, "CREATE VIRTUAL TABLE f USING fts5(v)");
        plain = {Prepare(db, "INSERT INTO p(rowid, b) VALUES (?, ?)"),
                 Prepare(db, "SELECT b FROM p WHERE rowid = ?")};
        compressed = {Prepare(db, "INSERT INTO c(rowid, n, b) VALUES (?, ?, ?)"),
                      Prepare(db, "SELECT n, b FROM c WHERE rowid = ?")};
        word = Prepare(db, "SELECT rowid FROM f WHERE f MATCH ?");
    }
    ~Peer() {
        for (sqlite3_stmt* st :
             {plain.insert, plain.select, compressed.insert, compressed.select, word})
            sqlite3_finalize(st);
        sqlite3_close(db);
    }
    void WritePlain(uint32_t recID, const std::vector<uint8_t>& v) {
        sqlite3_bind_int64(plain.insert, 1, recID);
        sqlite3_bind_blob(plain.insert, 2, v.data(), int(v.size()), SQLITE_STATIC);
        Check(sqlite3_step(plain.insert), db, "insert");
        sqlite3_reset(plain.insert);
    }
    void WriteCompressed(uint32_t recID, const std::vector<uint8_t>& v) {
        uLongf size = compressBound(uLong(v.size()));
        packed.resize(size);
        if (compress2(packed.data(), &size, v.data(), uLong(v.size()), kBLOBCompressionLevel) !=
            Z_OK) {
            std::fprintf(stderr, "zlib compress2 failed\n");
            std::exit(1);
        }
        sqlite3_bind_int64(compressed.insert, 1, recID);
        sqlite3_bind_int64(compressed.insert, 2, int64_t(v.size()));
        sqlite3_bind_blob(compressed.insert, 3, packed.data(), int(size), SQLITE_STATIC);
        Check(sqlite3_step(compressed.insert), db, "insert compressed");
        sqlite3_reset(compressed.insert);
    }
    void ReadPlain(uint32_t recID, Answer& a) {
        sqlite3_bind_int64(plain.select, 1, recID);
        Check(sqlite3_step(plain.select), db, "select");
        const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(plain.select, 0));
        a.Add(Checksum(p, size_t(sqlite3_column_bytes(plain.select, 0))));
        sqlite3_reset(plain.select);
    }
    void ReadCompressed(uint32_t recID, Answer& a) {
        sqlite3_stmt* st = compressed.select;
        sqlite3_bind_int64(st, 1, recID);
        Check(sqlite3_step(st), db, "select compressed");
        uLongf n = uLongf(sqlite3_column_int64(st, 0));
        const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(st, 1));
        const uLong stored = uLong(sqlite3_column_bytes(st, 1));
        if (unpacked.size() < n) unpacked.resize(n);
        if (uncompress(unpacked.data(), &n, p, stored) != Z_OK) {
            std::fprintf(stderr, "zlib uncompress failed\n");
            std::exit(1);
        }
        a.Add(Checksum(unpacked.data(), n));
        sqlite3_reset(st);
    }
    void FillTexts(const Data& d) {
        Exec(db, "BEGIN");
        sqlite3_stmt* insert = Prepare(db, "INSERT INTO f(rowid, v) VALUES (?, ?)");
        for (uint32_t i = 0; i < d.texts; ++i) {
            sqlite3_bind_int64(insert, 1, i + 1);
            sqlite3_bind_text(insert, 2, d.sentences[i].c_str(), -1, SQLITE_STATIC);
            Check(sqlite3_step(insert), db, "insert words");
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        Exec(db, "COMMIT");
    }
    void Words(const std::string& w, Answer& a) {
        const std::string query = "\"" + w + "\"";
        sqlite3_bind_text(word, 1, query.c_str(), -1, SQLITE_TRANSIENT);
        int rc;
        while ((rc = sqlite3_step(word)) == SQLITE_ROW)
            a.AddRecord(uint64_t(sqlite3_column_int64(word, 0)));
        Check(rc, db, "word search");
        sqlite3_reset(word);
    }
};

// --- the run ---------------------------------------------------------------------------

void RunBLOBs(Ours& ours, Peer& peer, const Data& d, bool compressed, std::vector<Workload>& out) {
    OursTable& t = compressed ? ours.compressed : ours.plain;
    const std::string suffix = compressed ? "_compressed" : "";
    Workload write{"blob_write" + suffix}, seq{"blob_read_seq" + suffix},
        random{"blob_read_random" + suffix};
    Exec(peer.db, "BEGIN");
    Interleave(
        d.n, kValueSlice,
        [&](uint32_t from, uint32_t to) {
            for (uint32_t i = from; i < to; ++i) Ours::Write(t, d.values[i]);
        },
        [&](uint32_t from, uint32_t to) {
            for (uint32_t i = from; i < to; ++i) {
                if (compressed)
                    peer.WriteCompressed(i + 1, d.values[i]);
                else
                    peer.WritePlain(i + 1, d.values[i]);
            }
        },
        write.ours, write.peer);
    // The ends of both writes: everything on disk, or committed.
    Interleave(
        1, 1, [&](uint32_t, uint32_t) { t.table->Flush(); },
        [&](uint32_t, uint32_t) { Exec(peer.db, "COMMIT"); }, write.ours, write.peer);
    write.a.count = write.b.count = d.n;
    auto reads = [&](Workload& w, bool inOrder) {
        auto recID = [&](uint32_t i) { return inOrder ? i + 1 : d.randomOrder[i]; };
        Interleave(
            d.n, kValueSlice,
            [&](uint32_t from, uint32_t to) {
                for (uint32_t i = from; i < to; ++i) ours.Read(t, recID(i), w.a);
            },
            [&](uint32_t from, uint32_t to) {
                for (uint32_t i = from; i < to; ++i) {
                    if (compressed)
                        peer.ReadCompressed(recID(i), w.b);
                    else
                        peer.ReadPlain(recID(i), w.b);
                }
            },
            w.ours, w.peer);
    };
    reads(seq, true);
    reads(random, false);
    out.push_back(write);
    out.push_back(seq);
    out.push_back(random);
}

void RunWords(Ours& ours, Peer& peer, const Data& d, std::vector<Workload>& out) {
    ours.FillTexts(d);
    peer.FillTexts(d);
    Workload word{"text_word_search"};
    Interleave(
        kWordCount, kWordSlice,
        [&](uint32_t from, uint32_t to) {
            for (uint32_t i = from; i < to; ++i)
                Fold(ours.text->FindValue(d.words[i].c_str()), word.a);
        },
        [&](uint32_t from, uint32_t to) {
            for (uint32_t i = from; i < to; ++i) peer.Words(d.words[i], word.b);
        },
        word.ours, word.peer);
    out.push_back(word);
}

void Run(const std::string& folder, const Data& d, std::vector<Workload>& out) {
    Ours ours(folder + "/ours");
    Peer peer(folder + "/peer.sqlite");
    std::printf("segment size of the BLOB field: %u bytes\n", ours.plain.field->GetSegmentSize());
    RunBLOBs(ours, peer, d, false, out);
    RunBLOBs(ours, peer, d, true, out);
    RunWords(ours, peer, d, out);
}

}  // namespace

int main(int argc, char** argv) {
    Data d;
    d.n = bench::RecordCount(argc, argv, kFullValues, kSmallValues, 1, "VALUE_COUNT");
    d.texts = d.n == kSmallValues ? kSmallTexts : kFullTexts;
    MakeData(d);
    // A private folder of our own, never a guessed name.
    const std::string folder = bench::MakePrivateFolder("blob_bench");

    KRN_InitCaches(kCacheBytes);
    KRN_InitLanguages();
    std::vector<Workload> results;
    int status = 0;
    try {
        Run(folder, d, results);
    } catch (const xKRN_Exception& e) {
        std::fprintf(stderr, "engine error %d\n", int(e.GetCode()));
        status = 1;
    }
    KRN_ShutDownLanguages();
    KRN_FreeCaches();
    std::filesystem::remove_all(folder);
    if (status != 0) return status;

    for (const Workload& w : results) {
        if (!(w.a == w.b) || w.a.count == 0) {
            std::fprintf(stderr, "%s: answers differ: ours %llu, sqlite %llu\n", w.name.c_str(),
                         (unsigned long long)w.a.count, (unsigned long long)w.b.count);
            return 1;
        }
    }
    std::vector<bench::Ratio> ratios;
    for (const Workload& w : results) {
        std::printf("%-28s ours %.3f s  sqlite %.3f s  (%llu)\n", w.name.c_str(), w.ours, w.peer,
                    (unsigned long long)w.a.count);
        ratios.push_back({w.name, w.ours, w.peer});
    }
    bench::PrintRatios(ratios);
    return 0;
}
