// delimo_bench: walking a large generated CSV file through the Delimo plug-in
// and the stand-in host, beside the sqlite3 shell importing the same file.
//
// Ours opens the file with OpenCSVCursor and reads every value of every row
// through the cursor's column-value callback into a checksum. The peer runs
// `sqlite3` on an in-memory database: CREATE TABLE first (so the first row is
// data), `.import --csv`, then a SELECT of the row count and the total value
// length in the same run. The work differs: SQLite also stores every row in a
// B-tree table, which Delimo does not. Both must report the same row count and
// total value length, or the benchmark fails.
//
// The data suits both readers: a fixed column count, no blank lines, LF or
// CR LF line ends, quotes only around whole fields, ASCII only.
//
// Usage: delimo_bench [--small | SIZE_MB] [google benchmark flags]
//   (default 100 MB; --small 4 MB)
// Output: the time, rows and value bytes of both, then
//   ratio csv_walk <ours/peer>   (time ratio; below 1 means ours is faster)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "bench/BenchGoogle.h"
#include "bench/BenchReport.h"
#include "host/Host.h"

#ifndef ZENDORA_DELIMO_PATH
#error "ZENDORA_DELIMO_PATH must name the Delimo plug-in"
#endif

namespace fs = std::filesystem;

namespace {

constexpr size_t kDefaultMegabytes = 100;
constexpr size_t kSmallMegabytes = 4;
constexpr int kColumns = 8;
constexpr uint32_t kSeed = 20261227;

struct Totals {
    uint64_t rows = 0;
    uint64_t valueBytes = 0;
    uint64_t checksum = 0;
};

// Writes about `bytes` bytes of rows to `path`.
void GenerateCsv(const fs::path& path, size_t bytes) {
    std::mt19937 rng(kSeed);
    static constexpr char kAlphabet[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 .-_";
    std::ofstream out(path, std::ios::binary);
    std::string chunk;
    size_t written = 0;
    while (written < bytes) {
        chunk.clear();
        while (chunk.size() < (1u << 20)) {
            for (int c = 0; c < kColumns; ++c) {
                if (c > 0) chunk += ',';
                size_t length = rng() % 24;
                bool quoted = rng() % 4 == 0;
                if (quoted) chunk += '"';
                for (size_t i = 0; i < length; ++i) {
                    // Commas only inside quoted fields.
                    chunk +=
                        quoted && rng() % 8 == 0 ? ',' : kAlphabet[rng() % (sizeof kAlphabet - 1)];
                }
                if (quoted) chunk += '"';
            }
            chunk += rng() % 2 ? "\n" : "\r\n";
        }
        out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        written += chunk.size();
    }
}

void WarmPageCache(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> block(1 << 20);
    while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
    }
}

// The sum of the bytes, eight at a time: every byte counts, cheaply. Each
// 16-bit lane gains at most 510 a word, so lanes are emptied every 128 words.
uint64_t ByteSum(std::string_view bytes) {
    constexpr uint64_t kLowBytes = 0x00FF00FF00FF00FFull;
    constexpr size_t kWordsPerFlush = 128;
    uint64_t sum = 0;
    size_t i = 0;
    while (i + 8 <= bytes.size()) {
        uint64_t lanes = 0;
        for (size_t words = 0; words < kWordsPerFlush && i + 8 <= bytes.size(); ++words, i += 8) {
            uint64_t word;
            std::memcpy(&word, bytes.data() + i, sizeof word);
            lanes += (word & kLowBytes) + ((word >> 8) & kLowBytes);
        }
        for (int lane = 0; lane < 4; ++lane) sum += (lanes >> (16 * lane)) & 0xFFFF;
    }
    for (; i < bytes.size(); ++i) sum += static_cast<unsigned char>(bytes[i]);
    return sum;
}

Totals WalkWithDelimo(standin::Host& host, const fs::path& path) {
    Totals totals;
    standin::Ref cursor;
    {
        standin::Ref file = host.FolderItem(path.string());
        cursor = standin::AsRef(host.CallModuleMethod("OpenCSVCursor", {file}));
    }
    if (cursor.IsNil()) return totals;
    standin::DbCursorView view = host.Cursor(cursor);
    cursor = standin::nil;
    while (view.Next()) {
        ++totals.rows;
        int32_t count = view.ColumnCount();
        for (int32_t i = 0; i < count; ++i) {
            standin::CursorValueView v = view.ColumnView(i);
            totals.valueBytes += static_cast<uint64_t>(v.length);
            totals.checksum += ByteSum(v.Bytes());
        }
    }
    return totals;
}

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs the sqlite3 shell on `script`; false when it cannot run.
bool ImportWithSqlite(const fs::path& script, const fs::path& output, Totals* totals) {
    std::string command = "sqlite3 -batch < '" + script.string() + "' > '" + output.string() + "'";
    if (std::system(command.c_str()) != 0) return false;
    std::istringstream answer(ReadAll(output));
    return static_cast<bool>(answer >> totals->rows >> totals->valueBytes);
}

double Seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
    const size_t megabytes = bench::SizeInMegabytes(argc, argv, kDefaultMegabytes, kSmallMegabytes);

    if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0) {
        std::fprintf(stderr, "delimo_bench: the sqlite3 shell is not installed\n");
        return 1;
    }
    fs::path dir =
        fs::temp_directory_path() / ("delimo_bench_" + std::to_string(std::random_device{}()));
    fs::create_directories(dir);
    fs::path csv = dir / "data.csv";
    GenerateCsv(csv, megabytes << 20);
    fs::path script = dir / "import.sql";
    {
        std::ofstream sql(script);
        sql << "CREATE TABLE t(";
        for (int c = 0; c < kColumns; ++c) sql << (c ? ", " : "") << "c" << c << " TEXT";
        sql << ");\n.import --csv '" << csv.string() << "' t\nSELECT count(*) || ' ' || sum(";
        for (int c = 0; c < kColumns; ++c) {
            sql << (c ? " + " : "") << "length(CAST(c" << c << " AS BLOB))";
        }
        sql << ") FROM t;\n";
    }
    WarmPageCache(csv);

    standin::Host host;
    host.Load(ZENDORA_DELIMO_PATH);
    Totals ours, peer;
    double oursBest = 1e300, peerBest = 1e300;
    bool peerRan = true;
    int runs = megabytes <= kSmallMegabytes ? 1 : 3;

    benchmark::RegisterBenchmark("delimo_walk",
                                 [&](benchmark::State& state) {
                                     for (auto _ : state) {
                                         auto start = std::chrono::steady_clock::now();
                                         ours = WalkWithDelimo(host, csv);
                                         double s =
                                             Seconds(std::chrono::steady_clock::now() - start);
                                         oursBest = std::min(oursBest, s);
                                         state.SetIterationTime(s);
                                     }
                                     state.counters["rows"] = static_cast<double>(ours.rows);
                                 })
        ->Iterations(runs)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(
        "sqlite3_import",
        [&](benchmark::State& state) {
            for (auto _ : state) {
                auto start = std::chrono::steady_clock::now();
                peerRan = ImportWithSqlite(script, dir / "answer.txt", &peer) && peerRan;
                double s = Seconds(std::chrono::steady_clock::now() - start);
                peerBest = std::min(peerBest, s);
                state.SetIterationTime(s);
            }
            state.counters["rows"] = static_cast<double>(peer.rows);
        })
        ->Iterations(runs)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    fs::remove_all(dir);
    std::vector<std::string> problems = host.CleanReport();
    for (const std::string& p : problems) std::fprintf(stderr, "host: %s\n", p.c_str());
    if (!peerRan) {
        std::fprintf(stderr, "delimo_bench: the sqlite3 shell failed\n");
        return 1;
    }
    std::printf("data: %zu MB, %d columns; checksum %016llx\n", megabytes, kColumns,
                static_cast<unsigned long long>(ours.checksum));
    std::printf("ours: Delimo cursor walk, every value read: %.3f s, %llu rows, %llu value bytes\n",
                oursBest, static_cast<unsigned long long>(ours.rows),
                static_cast<unsigned long long>(ours.valueBytes));
    std::printf(
        "peer: sqlite3 .import --csv into an in-memory table: %.3f s, %llu rows, %llu value "
        "bytes\n",
        peerBest, static_cast<unsigned long long>(peer.rows),
        static_cast<unsigned long long>(peer.valueBytes));
    std::printf("note: the work differs, sqlite3 also inserts every row into a B-tree\n");
    if (ours.rows != peer.rows || ours.valueBytes != peer.valueBytes || ours.rows == 0) {
        std::fprintf(stderr, "delimo_bench: the answers disagree\n");
        return 1;
    }
    if (!problems.empty()) return 1;
    bench::PrintRatios({{"csv_walk", oursBest, peerBest}});
    return 0;
}
