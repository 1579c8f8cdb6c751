// String searches: a String(20) column indexed whole and a VarChar(200)
// column indexed by words, in a kernel table, beside SQLite 3 on the same
// rows in one run.
//
// The rows hold seeded lower-case ASCII: a word or two in the String column,
// a sentence of words in the VarChar column (a vocabulary of kVocabulary
// words). Workloads, each on both engines:
//   equal        kEqualCount equality searches through the String index (every
//                other one a miss) / SELECT ... WHERE s = ? on an index
//   prefix       kPrefixCount prefix searches (the same text as both bounds,
//                low inclusive, high exclusive) / WHERE s LIKE 'p%' with
//                case_sensitive_like on, so SQLite uses its index
//   like_scan    FindLike(word) over every record (an unanchored regular
//                expression, case-sensitive) / WHERE v LIKE '%word%'
//   regex_scan   FindRegEx over every record / every row's v read from
//                SQLite (one scan per pattern) and tested by glibc regexec
//   word_search  kWordCount word searches on the word index / an FTS5 table
//                (its tokenizer splits lower-case ASCII words as ours does)
// Each answer (count and RecID sum per search) must agree. Our main cache
// and SQLite's page cache are both 64 MiB; SQLite runs with synchronous and
// the journal off. The two engines run in alternating slices of the same
// work, each engine's time being the sum of its slices.
//
// Usage: string_bench [--small | RECORD_COUNT]   (default 1,000,000; --small
// 100,000). Output: per workload the seconds of both, then
//   ratio <workload> <ours/peer>   (time ratio; below 1 means ours is faster)
#include <regex.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchPeer.h"
#include "bench/BenchReport.h"
#include "fields/BF_STRING.h"
#include "fields/BF_VarChar.h"
#include "kernel/KRN_BitSet.h"
#include "kernel/KRN_Cache.h"
#include "kernel/KRN_DataBase.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_Language.h"
#include "tables/KRN_IndexedTable.h"
#include "tests/kernel/KRN_DataBaseTestSupport.h"

namespace {

constexpr uint32_t kSeed = 20261228;
constexpr uint32_t kFullRecords = 1000000;
constexpr uint32_t kSmallRecords = 100000;
constexpr uint32_t kCacheBytes = 64u << 20;
constexpr uint32_t kSegmentSize = 4096;
constexpr uint8_t kAllInOne = 1;
constexpr uint8_t kLittleEndian = 0;
constexpr uint32_t kTableNumber = 3;
constexpr uint16_t kStringLength = 20;
constexpr uint16_t kSentenceLength = 200;
constexpr uint32_t kVocabulary = 5000;
constexpr uint32_t kEqualCount = 10000;
constexpr uint32_t kPrefixCount = 1000;
constexpr uint32_t kWordCount = 1000;
constexpr uint32_t kEqualSlice = 1000;
constexpr uint32_t kPrefixSlice = 100;
constexpr uint32_t kWordSlice = 100;
// Words of the LIKE scans, regular expressions of the REGEX scans: one scan
// of every record each, one scan per slice.
const char* const kLikeWords[] = {"ab", "que", "zor", "mix", "tal", "ven"};
const char* const kPatterns[] = {"^[a-f]+ [a-z]*q", "(ka|ro)[a-z]*n$", "z[aeiou]+x",
                                 "^b[a-z]* [a-z]* c"};

using bench::Check;
using bench::Clock;
using bench::Exec;
using bench::Interleave;
using bench::Prepare;
using bench::Since;

// Order-free: both engines give the same records, in whatever order.
struct Answer {
    uint64_t count = 0;
    uint64_t sum = 0;
    void Add(uint64_t recID) {
        ++count;
        sum += recID;
    }
    bool operator==(const Answer& o) const { return count == o.count && sum == o.sum; }
};

struct Data {
    uint32_t n = 0;
    std::vector<std::string> strings;    // [RecID - 1]
    std::vector<std::string> sentences;  // [RecID - 1]
    std::vector<std::string> equal;      // hits and misses
    std::vector<std::string> prefixes;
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
    d.strings.resize(d.n);
    d.sentences.resize(d.n);
    for (uint32_t i = 0; i < d.n; ++i) {
        std::string s = pick();
        if (rng() % 2) s += " " + pick();
        d.strings[i] = s.substr(0, kStringLength);
        std::string t;
        const uint32_t words = 5 + rng() % 20;
        for (uint32_t k = 0; k < words; ++k) t += (k ? " " : "") + pick();
        // Cut at a word's end, so both tokenizers see whole words.
        while (t.size() > kSentenceLength) t.resize(t.rfind(' '));
        d.sentences[i] = t;
    }
    for (uint32_t i = 0; i < kEqualCount; ++i)
        d.equal.push_back(i % 2 ? d.strings[rng() % d.n] : Word(rng) + "#");
    for (uint32_t i = 0; i < kPrefixCount; ++i)
        d.prefixes.push_back(d.strings[rng() % d.n].substr(0, 2 + rng() % 2));
    for (uint32_t i = 0; i < kWordCount; ++i) d.words.push_back(pick());
}

// --- ours --------------------------------------------------------------------------

struct Ours {
    KRN_FileSetOnlyDataBase db;
    std::unique_ptr<KRN_IndexedTable> table;
    BF_STRING* s = nullptr;   // the table's
    BF_VarChar* v = nullptr;  // the table's

    explicit Ours(const std::string& base) {
        db.Create(base.c_str(), kSegmentSize, kAllInOne, kLittleEndian);
        table = std::make_unique<KRN_IndexedTable>(
            &db, KRN_EmbededFileID(kTableNumber, kKindRecordFile, 0));
        s = new BF_STRING("s", kStringLength);
        s->SetTable(table.get(), true, false);
        v = new BF_VarChar("v", kSentenceLength);
        v->SetTable(table.get(), true, false);
        table->Open();
    }
    ~Ours() {
        try {
            table.reset();
            db.Close();
        } catch (...) {
        }
    }
    // Rows first, then both indexes built from them, as SQLite's are.
    void Fill(const Data& d) {
        for (uint32_t i = 0; i < d.n; ++i) {
            s->AssignText(d.strings[i].c_str());
            v->AssignText(d.sentences[i].c_str());
            table->AddRecord(false);
        }
        table->Flush();
        s->SetFlags(kFieldIndexed, true);
        v->SetFlags(kFieldByWords, true);
        v->SetFlags(kFieldIndexed, true);
        // Searches build a missing index on first use: not in their time.
        std::unique_ptr<KRN_BitSet>(s->FindValue("a"));
        std::unique_ptr<KRN_BitSet>(v->FindValue("a"));
    }
};

void Fold(KRN_Set* set, Answer& a) {
    std::unique_ptr<KRN_BitSet> bits(static_cast<KRN_BitSet*>(set));
    if (!bits) {
        std::fprintf(stderr, "a search gave no set\n");
        std::exit(1);
    }
    bits->ForEachMember([&](uint32_t r) { a.Add(r); });
}

// --- the peer ------------------------------------------------------------------------

struct Peer {
    sqlite3* db = nullptr;
    sqlite3_stmt* equal = nullptr;
    sqlite3_stmt* prefix = nullptr;
    sqlite3_stmt* like = nullptr;
    sqlite3_stmt* word = nullptr;
    sqlite3_stmt* scan = nullptr;

    Peer(const std::string& path, const Data& d) {
        Check(sqlite3_open(path.c_str(), &db), db, "open");
        const std::string pragmas =
            "PRAGMA synchronous=OFF; PRAGMA journal_mode=OFF; PRAGMA cache_size=-" +
            std::to_string(kCacheBytes / 1024) + "; PRAGMA case_sensitive_like=ON;";
        Exec(db, pragmas.c_str());
        Exec(db, "CREATE TABLE t(s TEXT, v TEXT)");
        Exec(db, "CREATE VIRTUAL TABLE f USING fts5(v)");
        Exec(db, "BEGIN");
        sqlite3_stmt* insert = Prepare(db, "INSERT INTO t(rowid, s, v) VALUES (?, ?, ?)");
        sqlite3_stmt* insertWords = Prepare(db, "INSERT INTO f(rowid, v) VALUES (?, ?)");
        for (uint32_t i = 0; i < d.n; ++i) {
            sqlite3_bind_int64(insert, 1, i + 1);
            sqlite3_bind_text(insert, 2, d.strings[i].c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text(insert, 3, d.sentences[i].c_str(), -1, SQLITE_STATIC);
            Check(sqlite3_step(insert), db, "insert");
            sqlite3_reset(insert);
            sqlite3_bind_int64(insertWords, 1, i + 1);
            sqlite3_bind_text(insertWords, 2, d.sentences[i].c_str(), -1, SQLITE_STATIC);
            Check(sqlite3_step(insertWords), db, "insert words");
            sqlite3_reset(insertWords);
        }
        sqlite3_finalize(insert);
        sqlite3_finalize(insertWords);
        Exec(db, "CREATE INDEX ts ON t(s)");
        Exec(db, "COMMIT");
        equal = Prepare(db, "SELECT rowid FROM t WHERE s = ?");
        prefix = Prepare(db, "SELECT rowid FROM t WHERE s LIKE ?");
        like = Prepare(db, "SELECT rowid FROM t WHERE v LIKE ?");
        word = Prepare(db, "SELECT rowid FROM f WHERE f MATCH ?");
        scan = Prepare(db, "SELECT rowid, v FROM t");
    }
    ~Peer() {
        for (sqlite3_stmt* st : {equal, prefix, like, word, scan}) sqlite3_finalize(st);
        sqlite3_close(db);
    }
    void Rows(sqlite3_stmt* st, const std::string& text, Answer& a) {
        sqlite3_bind_text(st, 1, text.c_str(), -1, SQLITE_TRANSIENT);
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) a.Add(uint64_t(sqlite3_column_int64(st, 0)));
        Check(rc, db, "search");
        sqlite3_reset(st);
    }
    // Every row whose v the compiled expression matches, the values read
    // from the table as ours reads them from its own.
    void Matches(const regex_t& re, Answer& a) {
        int rc;
        while ((rc = sqlite3_step(scan)) == SQLITE_ROW) {
            const auto* v = reinterpret_cast<const char*>(sqlite3_column_text(scan, 1));
            if (v != nullptr && regexec(&re, v, 0, nullptr, 0) == 0)
                a.Add(uint64_t(sqlite3_column_int64(scan, 0)));
        }
        Check(rc, db, "scan");
        sqlite3_reset(scan);
    }
};

// --- the run ---------------------------------------------------------------------------

struct Workload {
    explicit Workload(const char* n) : name(n) {}
    const char* name;
    double ours = 0, peer = 0;
    Answer a, b;
};

void Run(const std::string& folder, const Data& d, std::vector<Workload>& out) {
    Ours ours(folder + "/ours");
    auto t0 = Clock::now();
    ours.Fill(d);
    const double ourFill = Since(t0);
    t0 = Clock::now();
    Peer peer(folder + "/peer.db", d);
    const double peerFill = Since(t0);
    std::printf("fill and index %u rows: ours %.3f s  sqlite %.3f s\n", d.n, ourFill, peerFill);

    Workload equal{"equal"}, prefix{"prefix"}, like{"like_scan"}, regex{"regex_scan"},
        word{"word_search"};
    Interleave(
        kEqualCount, kEqualSlice,
        [&](uint32_t from, uint32_t to) {
            for (uint32_t i = from; i < to; ++i)
                Fold(ours.s->FindValue(d.equal[i].c_str()), equal.a);
        },
        [&](uint32_t from, uint32_t to) {
            for (uint32_t i = from; i < to; ++i) peer.Rows(peer.equal, d.equal[i], equal.b);
        },
        equal.ours, equal.peer);
    Interleave(
        kPrefixCount, kPrefixSlice,
        [&](uint32_t from, uint32_t to) {
            for (uint32_t i = from; i < to; ++i) {
                const char* p = d.prefixes[i].c_str();
                Fold(ours.s->FindRange(p, true, p, false), prefix.a);
            }
        },
        [&](uint32_t from, uint32_t to) {
            for (uint32_t i = from; i < to; ++i)
                peer.Rows(peer.prefix, d.prefixes[i] + "%", prefix.b);
        },
        prefix.ours, prefix.peer);
    Interleave(
        uint32_t(std::size(kLikeWords)), 1,
        [&](uint32_t from, uint32_t to) {
            for (uint32_t i = from; i < to; ++i)
                Fold(ours.v->FindLike(kLikeWords[i], true), like.a);
        },
        [&](uint32_t from, uint32_t to) {
            for (uint32_t i = from; i < to; ++i)
                peer.Rows(peer.like, std::string("%") + kLikeWords[i] + "%", like.b);
        },
        like.ours, like.peer);
    Interleave(
        uint32_t(std::size(kPatterns)), 1,
        [&](uint32_t from, uint32_t to) {
            for (uint32_t i = from; i < to; ++i)
                Fold(ours.v->FindRegEx(kPatterns[i], true), regex.a);
        },
        [&](uint32_t from, uint32_t to) {
            for (uint32_t i = from; i < to; ++i) {
                regex_t re;
                if (regcomp(&re, kPatterns[i], REG_EXTENDED | REG_NOSUB) != 0) {
                    std::fprintf(stderr, "regcomp %s\n", kPatterns[i]);
                    std::exit(1);
                }
                peer.Matches(re, regex.b);
                regfree(&re);
            }
        },
        regex.ours, regex.peer);
    Interleave(
        kWordCount, kWordSlice,
        [&](uint32_t from, uint32_t to) {
            for (uint32_t i = from; i < to; ++i)
                Fold(ours.v->FindValue(d.words[i].c_str()), word.a);
        },
        [&](uint32_t from, uint32_t to) {
            for (uint32_t i = from; i < to; ++i)
                peer.Rows(peer.word, "\"" + d.words[i] + "\"", word.b);
        },
        word.ours, word.peer);
    out = {equal, prefix, like, regex, word};
}

}  // namespace

int main(int argc, char** argv) {
    Data d;
    d.n = bench::RecordCount(argc, argv, kFullRecords, kSmallRecords);
    MakeData(d);
    const std::string folder =
        (std::filesystem::temp_directory_path() / ("string_bench_" + std::to_string(getpid())))
            .string();
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);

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
            std::fprintf(stderr, "%s: answers differ: ours %llu rows, sqlite %llu rows\n", w.name,
                         (unsigned long long)w.a.count, (unsigned long long)w.b.count);
            return 1;
        }
    }
    std::vector<bench::Ratio> ratios;
    for (const Workload& w : results) {
        std::printf("%-12s ours %.3f s  sqlite %.3f s  (%llu rows)\n", w.name, w.ours, w.peer,
                    (unsigned long long)w.a.count);
        ratios.push_back({w.name, w.ours, w.peer});
    }
    bench::PrintRatios(ratios);
    return 0;
}
