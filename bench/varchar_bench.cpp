// VarChar values: WriteValue and ReadValue of a KRN_VarCharFile, sequential
// and random, beside the same values in SQLite (a table with an INTEGER
// PRIMARY KEY and a TEXT column, one transaction, prepared statements,
// synchronous=OFF, journal_mode=OFF, the same cache size) in the same run.
// Both sides get the same values in the same order, in turns, a slice of the
// same work each, so a change in the machine's load falls on both; each
// round starts from new files on both sides. The reads are checksummed and
// must agree. The files live in a private temporary folder of the run.
//
// Usage: varchar_bench [--small | VALUE_COUNT]   (default 1,000,000; --small 20,000)
// Output: per workload values per second of both, then
//   ratio <workload> <ours/peer>   (time ratio; below 1 means ours is faster)
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchPeer.h"
#include "bench/BenchReport.h"
#include "kernel/KRN_Cache.h"
#include "kernel/KRN_DataFile.h"
#include "kernel/KRN_EmbededFile.h"
#include "kernel/KRN_Exception.h"
#include "pages/KRN_VarCharFile.h"
#include "platform/PLT_TempDir.h"

namespace {

constexpr uint32_t kSeed = 20261227;
constexpr uint32_t kMaxLength = 100;
constexpr uint32_t kCacheBytes = 16u << 20;
constexpr int kRounds = 3;
constexpr uint32_t kSlice = 10000;  // values per turn
const KRN_EmbededFileID kValueID(1, 44, 1);
const KRN_EmbededFileID kRefID(1, 45, 1);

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

// Our side of one round: a data file holding the value file and its
// reference file, open from construction to Close.
class Ours {
public:
    explicit Ours(const std::string& path) : mHost(std::make_unique<KRN_DataFile>(path.c_str())) {
        mHost->Create(4096, 1, kByteOrderLittle);
        mHost->Open();
        mFile = std::make_unique<KRN_VarCharFile>(mHost.get(), kValueID, nullptr, kMaxLength);
        mRef = std::make_unique<KRN_FileStream>(mHost.get(), kRefID);
        mFile->Create();
        mRef->Create();
        mFile->Open();
        mRef->Open();
        mFile->SetRefFile(mRef.get());
    }
    KRN_VarCharFile& File() { return *mFile; }
    void Close() {
        mFile->Close();
        mRef->Close();
        mFile.reset();
        mRef.reset();
        mHost->Close();
        mHost.reset();
    }

private:
    std::unique_ptr<KRN_DataFile> mHost;
    std::unique_ptr<KRN_VarCharFile> mFile;
    std::unique_ptr<KRN_FileStream> mRef;
};

// SQLite's side of one round, inside one transaction until Close.
class Peer {
public:
    explicit Peer(const std::string& path) {
        bench::Check(sqlite3_open(path.c_str(), &mDb), mDb, "open");
        const std::string pragmas =
            "PRAGMA synchronous=OFF; PRAGMA journal_mode=OFF; PRAGMA cache_size=-" +
            std::to_string(kCacheBytes / 1024) + ";";
        bench::Exec(mDb, pragmas.c_str());
        bench::Exec(mDb, "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)");
        bench::Exec(mDb, "BEGIN");
        mInsert = bench::Prepare(mDb, "INSERT INTO t(id, v) VALUES(?, ?)");
        mUpdate = bench::Prepare(mDb, "UPDATE t SET v = ? WHERE id = ?");
        mSelect = bench::Prepare(mDb, "SELECT v FROM t WHERE id = ?");
    }
    void Insert(uint32_t r, const std::string& v) {
        sqlite3_bind_int64(mInsert, 1, r);
        sqlite3_bind_text(mInsert, 2, v.data(), int(v.size()), SQLITE_STATIC);
        bench::Check(sqlite3_step(mInsert), mDb, "insert");
        sqlite3_reset(mInsert);
    }
    void Update(uint32_t r, const std::string& v) {
        sqlite3_bind_text(mUpdate, 1, v.data(), int(v.size()), SQLITE_STATIC);
        sqlite3_bind_int64(mUpdate, 2, r);
        bench::Check(sqlite3_step(mUpdate), mDb, "update");
        sqlite3_reset(mUpdate);
    }
    uint64_t Read(uint32_t r, uint64_t sum) {
        sqlite3_bind_int64(mSelect, 1, r);
        bench::Check(sqlite3_step(mSelect), mDb, "select");
        const char* v = reinterpret_cast<const char*>(sqlite3_column_text(mSelect, 0));
        const int bytes = sqlite3_column_bytes(mSelect, 0);
        sum = Mix(sum, v ? v : "", size_t(bytes));
        sqlite3_reset(mSelect);
        return sum;
    }
    void Close() {
        bench::Exec(mDb, "COMMIT");
        sqlite3_finalize(mInsert);
        sqlite3_finalize(mUpdate);
        sqlite3_finalize(mSelect);
        sqlite3_close(mDb);
    }

private:
    sqlite3* mDb = nullptr;
    sqlite3_stmt* mInsert = nullptr;
    sqlite3_stmt* mUpdate = nullptr;
    sqlite3_stmt* mSelect = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
    const uint32_t n = bench::RecordCount(argc, argv, 1000000, 20000, 1, "VALUE_COUNT");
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

    std::string folder;
    if (PLT_MakePrivateTempDir("varchar_bench_", &folder) != 0) {
        std::fprintf(stderr, "cannot make a temporary folder\n");
        return 1;
    }
    const std::string oursPath = folder + "/values.dat";
    const std::string peerPath = folder + "/values.sqlite";
    auto removeFiles = [&] {
        PLT_DeleteRegularFile(oursPath.c_str());
        PLT_DeleteRegularFile(peerPath.c_str());
    };

    Workload work[] = {
        {"write_sequential"}, {"write_random"}, {"read_sequential"}, {"read_random"}};
    bool agree = true;
    std::vector<char> buffer(kMaxLength + 1);
    try {
        KRN_InitCaches(kCacheBytes);
        for (int round = 0; round < kRounds; ++round) {
            removeFiles();
            Ours ours(oursPath);
            Peer peer(peerPath);
            KRN_VarCharFile& file = ours.File();
            // Ours sizes the file to its records before the first write, as
            // a field does when its table grows.
            bench::Interleave(
                n, kSlice,
                [&](uint32_t from, uint32_t to) {
                    if (from == 0) file.SetRecordCount(n);
                    for (uint32_t r = from + 1; r <= to; ++r)
                        file.WriteValue(r, first[r].data(), uint32_t(first[r].size()));
                },
                [&](uint32_t from, uint32_t to) {
                    for (uint32_t r = from + 1; r <= to; ++r) peer.Insert(r, first[r]);
                },
                work[0].ours, work[0].peer);
            bench::Interleave(
                n, kSlice,
                [&](uint32_t from, uint32_t to) {
                    for (uint32_t i = from; i < to; ++i) {
                        const uint32_t r = order[i];
                        file.WriteValue(r, second[r].data(), uint32_t(second[r].size()));
                    }
                },
                [&](uint32_t from, uint32_t to) {
                    for (uint32_t i = from; i < to; ++i) peer.Update(order[i], second[order[i]]);
                },
                work[1].ours, work[1].peer);
            // Reads: in RecID order, then in a random order.
            for (int w = 2; w < 4; ++w) {
                const std::vector<uint32_t>* at = w == 3 ? &readOrder : nullptr;
                uint64_t oursSum = 0, peerSum = 0;
                bench::Interleave(
                    n, kSlice,
                    [&](uint32_t from, uint32_t to) {
                        for (uint32_t i = from; i < to; ++i) {
                            const uint32_t r = at ? (*at)[i] : i + 1;
                            oursSum = Mix(oursSum, buffer.data(),
                                          file.ReadValue(r, buffer.data(), kMaxLength));
                        }
                    },
                    [&](uint32_t from, uint32_t to) {
                        for (uint32_t i = from; i < to; ++i)
                            peerSum = peer.Read(at ? (*at)[i] : i + 1, peerSum);
                    },
                    work[w].ours, work[w].peer);
                if (oursSum != peerSum) {
                    std::fprintf(stderr, "%s: the two sides read different values\n", work[w].name);
                    agree = false;
                }
            }
            ours.Close();
            peer.Close();
        }
        KRN_FreeCaches();
    } catch (const xKRN_Exception& e) {
        std::fprintf(stderr, "engine error %d\n", e.GetCode());
        removeFiles();
        PLT_RemoveEmptyDir(folder.c_str());
        return 1;
    }
    removeFiles();
    PLT_RemoveEmptyDir(folder.c_str());
    if (!agree) return 1;

    std::printf("%u values of 0..%u bytes, %d rounds in slices of %u\n", n, kMaxLength, kRounds,
                kSlice);
    for (const Workload& w : work)
        std::printf("%-17s ours %12.0f values/s   sqlite %12.0f values/s\n", w.name,
                    n * kRounds / w.ours, n * kRounds / w.peer);
    std::vector<bench::Ratio> ratios;
    for (const Workload& w : work) ratios.push_back({w.name, w.ours, w.peer});
    bench::PrintRatios(ratios);
    return 0;
}
