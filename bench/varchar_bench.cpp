// VarChar values: WriteValue and ReadValue of a KRN_VarCharFile, sequential
// and random, beside the same values in SQLite (a table with an INTEGER
// PRIMARY KEY and a TEXT column, one transaction, prepared statements,
// synchronous=OFF, journal_mode=OFF, the same cache size) in the same run.
// Both sides get the same values in the same order; the reads are
// checksummed and must agree.
//
// Usage: varchar_bench [--small | VALUE_COUNT]   (default 1,000,000; --small 20,000)
// Output: per workload values per second of both, then
//   ratio <workload> <ours/peer>   (time ratio; below 1 means ours is faster)
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchReport.h"
#include "kernel/KRN_Cache.h"
#include "kernel/KRN_DataFile.h"
#include "kernel/KRN_EmbededFile.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_VarCharFile.h"

namespace {

constexpr uint32_t kSeed = 20261227;
constexpr uint32_t kMaxLength = 100;
constexpr uint32_t kCacheBytes = 16u << 20;
const KRN_EmbededFileID kValueID(1, 44, 1);
const KRN_EmbededFileID kRefID(1, 45, 1);

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

uint64_t Mix(uint64_t sum, const char* p, size_t n) {
    sum = (sum ^ n) * 0x100000001B3ull;
    for (size_t i = 0; i < n; ++i) sum = (sum ^ uint8_t(p[i])) * 0x100000001B3ull;
    return sum;
}

struct Workload {
    const char* name;
    double ours = 0;
    double peer = 0;
};

void Check(int rc, sqlite3* db, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "sqlite %s: %s\n", what, sqlite3_errmsg(db));
        std::exit(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    uint32_t n = 1000000;
    if (argc > 1) {
        if (std::strcmp(argv[1], "--small") == 0) {
            n = 20000;
        } else {
            n = uint32_t(std::strtoul(argv[1], nullptr, 10));
            if (n == 0 || n > 50000000) {
                std::fprintf(stderr, "usage: %s [--small | VALUE_COUNT]\n", argv[0]);
                return 2;
            }
        }
    }
    // The data: first values, rewrites and the random orders.
    std::mt19937 rng(kSeed);
    auto makeValue = [&](uint32_t length) {
        std::string v(length, 'a');
        for (char& c : v) c = char('a' + rng() % 26);
        return v;
    };
    std::vector<std::string> first(n + 1), second(n + 1);
    for (uint32_t r = 1; r <= n; ++r) first[r] = makeValue(rng() % (kMaxLength + 1));
    std::vector<uint32_t> order(n);
    for (uint32_t i = 0; i < n; ++i) order[i] = i + 1;
    std::shuffle(order.begin(), order.end(), rng);
    for (uint32_t r = 1; r <= n; ++r) second[r] = makeValue(rng() % (kMaxLength + 1));
    std::vector<uint32_t> readOrder(order);
    std::shuffle(readOrder.begin(), readOrder.end(), rng);

    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("zendora-varchar-bench-" + std::to_string(n));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);

    Workload work[] = {
        {"write_sequential"}, {"write_random"}, {"read_sequential"}, {"read_random"}};
    uint64_t oursSeq = 0, oursRandom = 0, peerSeq = 0, peerRandom = 0;
    std::vector<char> buffer(kMaxLength + 1);

    // --- ours ---------------------------------------------------------------------
    try {
        KRN_InitCaches(kCacheBytes);
        const std::string path = (dir / "values.dat").string();
        auto host = std::make_unique<KRN_DataFile>(path.c_str());
        host->Create(4096, 1, kByteOrderLittle);
        host->Open();
        {
            KRN_VarCharFile file(host.get(), kValueID, nullptr, kMaxLength);
            KRN_FileStream ref(host.get(), kRefID);
            file.Create();
            ref.Create();
            file.Open();
            ref.Open();
            file.SetRefFile(&ref);
            auto t0 = Clock::now();
            file.SetRecordCount(n);
            for (uint32_t r = 1; r <= n; ++r)
                file.WriteValue(r, first[r].data(), uint32_t(first[r].size()));
            work[0].ours = Since(t0);
            t0 = Clock::now();
            for (uint32_t r : order)
                file.WriteValue(r, second[r].data(), uint32_t(second[r].size()));
            work[1].ours = Since(t0);
            t0 = Clock::now();
            for (uint32_t r = 1; r <= n; ++r)
                oursSeq = Mix(oursSeq, buffer.data(), file.ReadValue(r, buffer.data(), kMaxLength));
            work[2].ours = Since(t0);
            t0 = Clock::now();
            for (uint32_t r : readOrder)
                oursRandom =
                    Mix(oursRandom, buffer.data(), file.ReadValue(r, buffer.data(), kMaxLength));
            work[3].ours = Since(t0);
            file.Close();
            ref.Close();
        }
        host->Close();
        host.reset();
        KRN_FreeCaches();
    } catch (const xKRN_Exception& e) {
        std::fprintf(stderr, "engine error %d\n", e.GetCode());
        return 1;
    }

    // --- SQLite -------------------------------------------------------------------
    {
        sqlite3* db = nullptr;
        const std::string path = (dir / "values.sqlite").string();
        Check(sqlite3_open(path.c_str(), &db), db, "open");
        const std::string pragmas =
            "PRAGMA synchronous=OFF; PRAGMA journal_mode=OFF; "
            "PRAGMA cache_size=-" +
            std::to_string(kCacheBytes / 1024) + ";";
        Check(sqlite3_exec(db, pragmas.c_str(), nullptr, nullptr, nullptr), db, "pragmas");
        Check(sqlite3_exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)", nullptr, nullptr,
                           nullptr),
              db, "create");
        Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
        sqlite3_stmt* insert = nullptr;
        sqlite3_stmt* update = nullptr;
        sqlite3_stmt* select = nullptr;
        Check(sqlite3_prepare_v2(db, "INSERT INTO t(id, v) VALUES(?, ?)", -1, &insert, nullptr), db,
              "prepare insert");
        Check(sqlite3_prepare_v2(db, "UPDATE t SET v = ? WHERE id = ?", -1, &update, nullptr), db,
              "prepare update");
        Check(sqlite3_prepare_v2(db, "SELECT v FROM t WHERE id = ?", -1, &select, nullptr), db,
              "prepare select");
        auto t0 = Clock::now();
        for (uint32_t r = 1; r <= n; ++r) {
            sqlite3_bind_int64(insert, 1, r);
            sqlite3_bind_text(insert, 2, first[r].data(), int(first[r].size()), SQLITE_STATIC);
            Check(sqlite3_step(insert), db, "insert");
            sqlite3_reset(insert);
        }
        work[0].peer = Since(t0);
        t0 = Clock::now();
        for (uint32_t r : order) {
            sqlite3_bind_text(update, 1, second[r].data(), int(second[r].size()), SQLITE_STATIC);
            sqlite3_bind_int64(update, 2, r);
            Check(sqlite3_step(update), db, "update");
            sqlite3_reset(update);
        }
        work[1].peer = Since(t0);
        auto read = [&](uint32_t r, uint64_t sum) {
            sqlite3_bind_int64(select, 1, r);
            Check(sqlite3_step(select), db, "select");
            const char* v = reinterpret_cast<const char*>(sqlite3_column_text(select, 0));
            const int bytes = sqlite3_column_bytes(select, 0);
            sum = Mix(sum, v ? v : "", size_t(bytes));
            sqlite3_reset(select);
            return sum;
        };
        t0 = Clock::now();
        for (uint32_t r = 1; r <= n; ++r) peerSeq = read(r, peerSeq);
        work[2].peer = Since(t0);
        t0 = Clock::now();
        for (uint32_t r : readOrder) peerRandom = read(r, peerRandom);
        work[3].peer = Since(t0);
        Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
        sqlite3_finalize(insert);
        sqlite3_finalize(update);
        sqlite3_finalize(select);
        sqlite3_close(db);
    }
    std::filesystem::remove_all(dir);

    if (oursSeq != peerSeq || oursRandom != peerRandom) {
        std::fprintf(stderr, "the two sides read different values\n");
        return 1;
    }
    std::printf("%u values of 0..%u bytes\n", n, kMaxLength);
    for (const Workload& w : work)
        std::printf("%-17s ours %12.0f values/s   sqlite %12.0f values/s\n", w.name, n / w.ours,
                    n / w.peer);
    std::vector<bench::Ratio> ratios;
    for (const Workload& w : work) ratios.push_back({w.name, w.ours, w.peer});
    bench::PrintRatios(ratios);
    return 0;
}
