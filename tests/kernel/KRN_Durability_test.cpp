// Flushed data survives a process that stops anywhere (killed) and writes
// that meet a full disk (a file-size limit): a child process runs a seeded
// workload of VarChar values (growing and rewritten, so pages split), BLOB
// values and a logical file, flushing after each round and telling the
// parent which round it finished; the parent then opens the file the child
// left and checks every value of that round against a model replayed from
// the seed. Values of the round under way may be old or new, nothing else.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "kernel/KRN_BLOBFile.h"
#include "kernel/KRN_Cache.h"
#include "kernel/KRN_DataFile.h"
#include "kernel/KRN_EmbededFile.h"
#include "kernel/KRN_Exception.h"
#include "pages/KRN_VarCharFile.h"
#include "tests/kernel/KRN_DataFileTestSupport.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/FileStops.h"
#include "tests/support/SlowTest.h"

namespace {

namespace fs = std::filesystem;

const KRN_EmbededFileID kValuesID(9, 44, 1);
const KRN_EmbededFileID kRefsID(9, 45, 1);
const KRN_EmbededFileID kBLOBID(9, 7, 2);
const KRN_EmbededFileID kLogID(9, 46, 3);
constexpr int32_t kMaxValue = 300;
constexpr uint32_t kRounds = 12;
constexpr uint32_t kNewPerRound = 40;
constexpr uint32_t kRewritesPerRound = 25;
constexpr uint32_t kBLOBsPerRound = 3;

std::string VarCharValue(uint32_t recID, uint32_t version, uint32_t length) {
    std::string v(length, '\0');
    for (uint32_t i = 0; i < length; ++i) v[i] = char(recID * 31 + version * 7 + i);
    return v;
}

std::vector<uint8_t> BLOBValue(uint32_t n) {
    std::vector<uint8_t> v(700 + (n * 977) % 5000);
    for (size_t i = 0; i < v.size(); ++i) v[i] = uint8_t(n * 13 + i * 5);
    return v;
}

// What the workload has written after each round: VarChar values by RecID
// and the number of BLOB values (whose references the logical file holds).
struct Model {
    std::vector<std::map<uint32_t, std::string>> values;  // [round]
    std::vector<uint32_t> blobs;                          // [round]

    explicit Model(uint32_t seed) {
        std::mt19937 rng(seed);
        std::map<uint32_t, std::string> v;
        values.push_back(v);
        blobs.push_back(0);
        for (uint32_t r = 1; r <= kRounds; ++r) {
            std::uniform_int_distribution<uint32_t> length(0, kMaxValue);
            const uint32_t count = uint32_t(v.size());
            for (uint32_t i = 1; i <= kNewPerRound; ++i)
                v[count + i] = VarCharValue(count + i, r, length(rng));
            std::uniform_int_distribution<uint32_t> any(1, uint32_t(v.size()));
            for (uint32_t i = 0; i < kRewritesPerRound; ++i) {
                const uint32_t recID = any(rng);
                v[recID] = VarCharValue(recID, r, length(rng));
            }
            values.push_back(v);
            blobs.push_back(r * kBLOBsPerRound);
        }
    }
};

// The files of one workload over one physical file.
struct Files {
    explicit Files(const std::string& path) : data(path.c_str()) {
        data.Open();
        values = std::make_unique<KRN_VarCharFile>(&data, kValuesID, nullptr, kMaxValue);
        refs = std::make_unique<KRN_FileStream>(&data, kRefsID);
        blob = std::make_unique<KRN_BLOBFile>(&data, kBLOBID, 1024);
        log = std::make_unique<KRN_FileStream>(&data, kLogID);
        for (KRN_EmbededFile* f :
             std::initializer_list<KRN_EmbededFile*>{values.get(), refs.get(), blob.get(), log.get()})
            if (!f->Exists()) f->Create();
        values->Open();
        refs->Open();
        values->SetRefFile(refs.get());
        blob->Open();
        log->Open();
    }
    void Flush() {
        values->Flush();
        refs->Flush();
        blob->Flush();
        log->Flush();
        KRN_GetMainCache()->FlushAll();
        data.Flush();
    }

    KRN_DataFile data;
    std::unique_ptr<KRN_VarCharFile> values;
    std::unique_ptr<KRN_FileStream> refs;
    std::unique_ptr<KRN_BLOBFile> blob;
    std::unique_ptr<KRN_FileStream> log;
};

// Round r of the model: the values and BLOB references it changes.
void RunRound(Files& files, const Model& model, uint32_t r) {
    const auto& before = model.values[r - 1];
    const auto& after = model.values[r];
    files.values->SetRecordCount(uint32_t(after.size()));
    for (const auto& [recID, value] : after) {
        auto old = before.find(recID);
        if (old != before.end() && old->second == value) continue;
        files.values->WriteValue(recID, value.data(), uint32_t(value.size()));
    }
    for (uint32_t n = model.blobs[r - 1] + 1; n <= model.blobs[r]; ++n) {
        const std::vector<uint8_t> bytes = BLOBValue(n);
        uint8_t ref[4];
        KRN_StoreU32(ref, files.blob->WriteValue(bytes.data(), uint32_t(bytes.size()), 0, 0),
                     false);
        files.log->SetPosition(uint64_t(n - 1) * 4);
        files.log->Write(ref, 4);
    }
}

// The child's work: rounds of the model, each flushed, its number written
// to the pipe afterwards. Never returns.
[[noreturn]] void RunWorkload(const std::string& path, uint32_t seed, int pipeOut,
                              uint64_t sizeLimit) {
    int status = 0;
    try {
        KRN_FreeCaches();
        KRN_InitCaches(kMinMainCacheSize);
        std::optional<test_support::FileSizeLimit> limit;
        if (sizeLimit) limit.emplace(sizeLimit);
        Files files(path);
        const Model model(seed);
        for (uint32_t r = 1; r <= kRounds; ++r) {
            RunRound(files, model, r);
            files.Flush();
            const uint8_t done = uint8_t(r);
            if (write(pipeOut, &done, 1) != 1) _exit(3);
        }
    } catch (const xKRN_Exception& e) {
        // A full disk: the process stops here as if it had died, with what
        // the cache still held lost.
        status = e.GetCode() == 112 || e.GetCode() == 223 ? 0 : 4;
    } catch (...) {
        status = 5;
    }
    _exit(status);
}

enum class Outcome { kRight, kCleanError, kWrongData, kVarCharPages };

// Opens what the child left and compares it with the model after round
// `done`, allowing the values of round done + 1.
thread_local std::string gLastCorruption;
Outcome Verify(const std::string& path, const Model& model, uint32_t done, std::string* why) {
    KRN_SetCorruptionHook([](int32_t, const char* where) { gLastCorruption = where ? where : ""; });
    KRN_FreeCaches();
    KRN_InitCaches(kMinMainCacheSize);
    try {
        Files files(path);
        KRN_String report;
        if (!files.data.CheckChains(&report)) {
            *why = std::string("chains: ") + report.CStr();
            return Outcome::kWrongData;
        }
        const auto& want = model.values[done];
        const auto* next = done < kRounds ? &model.values[done + 1] : nullptr;
        if (files.values->GetRecordCount() < want.size()) {
            *why = "VarChar records lost: " + std::to_string(files.values->GetRecordCount()) +
                   " of " + std::to_string(want.size());
            return Outcome::kVarCharPages;
        }
        std::string buffer(kMaxValue + 1, '\0');
        for (const auto& [recID, value] : want) {
            buffer.resize(kMaxValue + 1);
            buffer.resize(files.values->ReadValue(recID, buffer.data(), kMaxValue + 1));
            if (buffer == value) continue;
            if (next) {
                auto n = next->find(recID);
                if (n != next->end() && n->second == buffer) continue;
            }
            *why = "VarChar record " + std::to_string(recID);
            return Outcome::kVarCharPages;
        }
        for (uint32_t n = 1; n <= model.blobs[done]; ++n) {
            uint8_t ref[4];
            files.log->SetPosition(uint64_t(n - 1) * 4);
            files.log->Read(ref, 4);
            const std::vector<uint8_t> bytes = BLOBValue(n);
            const uint32_t first = KRN_LoadU32(ref, false);
            std::vector<uint8_t> got(bytes.size());
            if (files.blob->GetValueLength(first) != bytes.size()) {
                *why = "BLOB length " + std::to_string(n);
                return Outcome::kWrongData;
            }
            files.blob->ReadValue(got.data(), uint32_t(got.size()), first, 0);
            if (got != bytes) {
                *why = "BLOB " + std::to_string(n);
                return Outcome::kWrongData;
            }
        }
    } catch (const xKRN_Exception& e) {
        *why = "error " + std::to_string(e.GetCode()) + " (" + gLastCorruption + ")";
        return e.GetCode() == 348 || e.GetCode() == 351 ? Outcome::kVarCharPages
                                                         : Outcome::kCleanError;
    }
    return Outcome::kRight;
}

// A fresh file of the seed's byte order with the workload's files made and
// flushed, and fresh caches: stops then hit the workload, not the making of
// empty files.
void MakeWorkloadFile(const std::string& path, uint32_t seed) {
    fs::remove(path);
    {
        KRN_DataFile df(path.c_str());
        df.Create(1024, 1, seed % 2 ? 1 : 0);
    }
    {
        Files made(path);
        made.Flush();
    }
    KRN_FreeCaches();
    KRN_InitCaches(kMinMainCacheSize);
}

struct Tally {
    int trials = 0, right = 0, cleanErrors = 0, wrongData = 0, childFailures = 0;
    int varCharPages = 0;
    bool failing = false;
    std::string firstProblem;
};

class Durability : public datafile_test::DataFileTest {
protected:
    // One trial: a fresh file, the child started, stopped by a kill after
    // killAfterMicros (0: runs to its end) or by the size limit, verified.
    void Trial(uint32_t seed, uint32_t killAfterMicros, uint64_t sizeLimit, Tally& tally) {
        const std::string path = Path("durable.dat");
        MakeWorkloadFile(path, seed);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(fds[0]);
            RunWorkload(path, seed, fds[1], sizeLimit);
        }
        close(fds[1]);
        if (killAfterMicros) {
            usleep(killAfterMicros);
            kill(child, SIGKILL);
        }
        int status = 0;
        waitpid(child, &status, 0);
        uint32_t done = 0;
        uint8_t round = 0;
        while (read(fds[0], &round, 1) == 1) done = round;
        close(fds[0]);
        ++tally.trials;
        const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        if (!killed && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
            ++tally.childFailures;
            if (tally.firstProblem.empty())
                tally.firstProblem = "seed " + std::to_string(seed) + ": child status " +
                                     std::to_string(status);
        }
        std::string why;
        const Outcome outcome = Verify(path, Model(seed), done, &why);
        if (outcome == Outcome::kRight) {
            ++tally.right;
        } else {
            if (outcome == Outcome::kCleanError) ++tally.cleanErrors;
            if (outcome == Outcome::kWrongData) ++tally.wrongData;
            if (outcome == Outcome::kVarCharPages) ++tally.varCharPages;
            // A problem the test fails on is shown before a counted one.
            if (tally.firstProblem.empty() || (outcome != Outcome::kVarCharPages && !tally.failing)) {
                tally.firstProblem = "seed " + std::to_string(seed) + " after round " +
                                     std::to_string(done) + ": " + why;
                tally.failing = outcome != Outcome::kVarCharPages;
            }
        }
        KRN_FreeCaches();
        KRN_InitCaches(kMinMainCacheSize);
    }

    void Report(const char* what, const Tally& t) {
        std::printf(
            "%s: %d trials, %d right, %d clean errors, %d wrong data, %d VarChar page losses, "
            "%d child failures\n",
            what, t.trials, t.right, t.cleanErrors, t.wrongData, t.varCharPages, t.childFailures);
        if (!t.firstProblem.empty()) std::printf("first: %s\n", t.firstProblem.c_str());
        EXPECT_EQ(t.wrongData, 0) << t.firstProblem;
        EXPECT_EQ(t.cleanErrors, 0) << t.firstProblem;
        EXPECT_EQ(t.childFailures, 0) << t.firstProblem;
        EXPECT_EQ(t.varCharPages, 0) << t.firstProblem;
    }

    // Kills at moments spread over the workload's run time.
    void Kills(uint32_t firstSeed, uint32_t count) {
        Tally full;
        const auto start = std::chrono::steady_clock::now();
        Trial(firstSeed, 0, 0, full);  // the whole run, for its length
        const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - start);
        ASSERT_EQ(full.right, 1) << full.firstProblem;
        Tally t;
        std::mt19937 rng(firstSeed);
        std::uniform_int_distribution<uint32_t> when(1, uint32_t(took.count()) + 1);
        for (uint32_t s = firstSeed; s < firstSeed + count; ++s) Trial(s, when(rng), 0, t);
        Report("kills", t);
    }
    // Size limits spread over what the workload writes.
    void FullDisk(uint32_t firstSeed, uint32_t count) {
        Tally t;
        std::mt19937 rng(firstSeed);
        std::uniform_int_distribution<uint64_t> limit(8 * 1024, 160 * 1024);
        for (uint32_t s = firstSeed; s < firstSeed + count; ++s) Trial(s, 0, limit(rng), t);
        Report("full disk", t);
    }
};

// Stops at every change of the disk file, counted (tests/support/FileStops.h):
// a workload runs in a child that ends before change k, and the parent opens
// what it left.
class DurabilityStops : public datafile_test::DataFileTest {
protected:
    // Every stop (every `stride`th one) between the marks of each of
    // `stretches` (n: from mark n - 1, 0: the start, to mark n), killed or
    // with the disk full from there on; check(passed) verifies after a stop
    // that came after `passed` marks.
    void EveryStop(const std::function<void()>& workload, const std::vector<size_t>& stretches,
                   uint64_t stride, const std::function<void(size_t)>& check) {
        KRN_SetCorruptionHook(
            [](int32_t, const char* where) { gLastCorruption = where ? where : ""; });
        KRN_FreeCaches();
        KRN_InitCaches(kMinMainCacheSize);
        const test_support::FileChangeMarks marks = test_support::CountFileChanges(workload);
        check(marks.marks.size());
        std::vector<uint64_t> stops;
        for (const size_t n : stretches) {
            const uint64_t first = n <= 1 ? 1 : marks.marks.at(n - 2) + 1;
            for (uint64_t k = first; k <= marks.marks.at(n - 1); k += stride) stops.push_back(k);
        }
        for (const auto kind : {test_support::StopKind::kKill, test_support::StopKind::kFullDisk}) {
            for (const uint64_t k : stops) {
                SCOPED_TRACE(
                    std::string(kind == test_support::StopKind::kKill ? "killed" : "full") +
                    " at change " + std::to_string(k) + " of " + std::to_string(marks.total));
                KRN_FreeCaches();
                KRN_InitCaches(kMinMainCacheSize);
                int status = 0;
                ASSERT_TRUE(test_support::RunStoppedAt(k, kind, workload, &status)) << status;
                KRN_FreeCaches();
                KRN_InitCaches(kMinMainCacheSize);
                check(marks.PassedBefore(k));
                if (HasFatalFailure() || HasFailure()) return;
            }
        }
    }
    void GrowInRounds(const std::vector<uint32_t>& lengths, const std::vector<size_t>& stopRounds,
                      uint64_t stride = 1);
    void WorkloadStops(uint32_t seed, uint32_t rounds, uint64_t stride);
    void InventoryStops(const std::vector<size_t>& stretches, uint64_t stride);
    // Every `stride`th stop of rounds 2 and 3 of a workload (its rounds, Run
    // and gMostWaiting): in the run without a stop at least leastWaiting
    // pages waited at once, and after every stop CheckRoundValues holds.
    template <typename Workload>
    void WaitingStops(const char* name, uint64_t stride, uint32_t leastWaiting);
};

// A logical file of a file of 1024-byte segments written in rounds of
// growing lengths (each from a little before the last end, then flushed),
// stopped at every change of the rounds `stopRounds` (0: the making of
// the file).
void DurabilityStops::GrowInRounds(const std::vector<uint32_t>& lengths,
                                   const std::vector<size_t>& stopRounds, uint64_t stride) {
    const std::string path = Path("growth.dat");
    const size_t rounds = lengths.size();
    auto lengthAfter = [&](size_t round) { return round == 0 ? 0u : lengths[round - 1]; };
    auto byteAt = [&](size_t round, uint64_t i) {
        // Round r writes from 2 KB before the end of round r - 1.
        size_t r = 1;
        while (r < round && i + 2048 >= lengthAfter(r)) ++r;
        return uint8_t(i * 7 + r * 29 + (i >> 10));
    };
    auto workload = [&] {
        {
            KRN_DataFile df(path.c_str());
            df.Create(1024, 1, 0);
        }
        KRN_DataFile df(path.c_str());
        df.Open();
        KRN_FileStream log(&df, kLogID);
        log.Create();
        log.Open();
        test_support::MarkFileChanges();
        std::vector<uint8_t> bytes;
        for (size_t r = 1; r <= rounds; ++r) {
            const uint64_t from = lengthAfter(r - 1) < 2048 ? 0 : lengthAfter(r - 1) - 2048;
            bytes.resize(lengthAfter(r) - from);
            for (uint64_t i = from; i < lengthAfter(r); ++i) bytes[i - from] = byteAt(r, i);
            log.SetPosition(from);
            log.Write(bytes.data(), uint32_t(bytes.size()));
            log.Flush();
            KRN_GetMainCache()->FlushAll();
            df.Flush();
            test_support::MarkFileChanges();
        }
    };
    std::vector<size_t> stretches;
    for (const size_t r : stopRounds) stretches.push_back(r + 1);
    EveryStop(workload, stretches, stride, [&](size_t passed) {
        ASSERT_GE(passed, 1u);
        const size_t done = passed - 1;  // rounds flushed
        KRN_DataFile df(path.c_str());
        ASSERT_EQ(datafile_test::CodeOf([&] { df.Open(); }), 0) << gLastCorruption;
        KRN_String report;
        ASSERT_TRUE(df.CheckChains(&report)) << report.CStr();
        KRN_FileStream log(&df, kLogID);
        log.Open();
        ASSERT_GE(log.GetLength(), lengthAfter(done));
        std::vector<uint8_t> got(log.GetLength());
        log.SetPosition(0);
        log.Read(got.data(), uint32_t(got.size()));
        for (uint64_t i = 0; i < got.size(); ++i) {
            const bool old = i < lengthAfter(done) && got[i] == byteAt(done, i);
            const bool next =
                done < rounds && i < lengthAfter(done + 1) &&
                (got[i] == byteAt(done + 1, i) || (i >= lengthAfter(done) && got[i] == 0));
            ASSERT_TRUE(old || next) << "byte " << i << " after " << done << " rounds";
        }
    });
}

// The first map growth moves the files table's own segment (segment 2).
TEST_F(DurabilityStops, MapGrowthStoppedAnywhereKeepsTheFilesTable) {
    GrowInRounds({250 * 1024, 262 * 1024}, {2});
}

class DurabilityStopsSlow : public DurabilityStops {};
// Three map growths, stopped anywhere in the rounds that grow the map: the
// first moves the files table's segment, the
// second the first segment of the logical file, the third one inside its
// chain.
TEST_F(DurabilityStopsSlow, MapGrowthsStoppedAnywhereKeepEveryChain) {
    // The sanitizer run takes every 1/scale-th stop.
    const auto stride = uint64_t(1.0 / ztest::SlowScale());
    GrowInRounds({250 * 1024, 262 * 1024, 505 * 1024, 518 * 1024, 761 * 1024, 774 * 1024},
                 {2, 4, 6}, stride);
}

// The durability workload of one seed (VarChar values with splits, BLOB
// values, a logical file), stopped at every change of its rounds (every
// `stride`th): the same outcomes as the random kills, made deterministic.
void DurabilityStops::WorkloadStops(uint32_t seed, uint32_t rounds, uint64_t stride) {
    const std::string path = Path("durable.dat");
    const Model model(seed);
    auto workload = [&] {
        MakeWorkloadFile(path, seed);
        test_support::MarkFileChanges();
        Files files(path);
        for (uint32_t r = 1; r <= rounds; ++r) {
            RunRound(files, model, r);
            files.Flush();
            test_support::MarkFileChanges();
        }
    };
    std::vector<size_t> stretches;
    for (uint32_t r = 1; r <= rounds; ++r) stretches.push_back(r + 1);
    int stops = 0;
    EveryStop(workload, stretches, stride, [&](size_t passed) {
        ASSERT_GE(passed, 1u);
        std::string why;
        const Outcome outcome = Verify(path, model, uint32_t(passed - 1), &why);
        ++stops;
        ASSERT_EQ(outcome, Outcome::kRight) << "after " << passed - 1 << " rounds: " << why;
    });
    std::printf("stops: %d checked\n", stops);
}

TEST_F(DurabilityStops, WorkloadStoppedAtEveryChange) {
    WorkloadStops(7, 2, 1);
}

// More rounds, of a seed whose last round merges a page into the one before
// it after a shrink; the sanitizer run takes every 1/scale-th stop.
TEST_F(DurabilityStopsSlow, WorkloadOfMoreRoundsStoppedAtEveryChange) {
    WorkloadStops(291, 7, uint64_t(1.0 / ztest::SlowScale()));
}

// A VarChar file grown past its first inventory page (1 KB pages of 256
// entries) and merged back below it: round 1 fills 250 pages without a stop,
// round 2 appends and lengthens values (the inventory takes the first data
// page for its second page, splits with two inventory pages), round 3 empties
// a run of values (merges, the second inventory page given back). Stopped at
// every change of rounds 2 and 3 (every `stride`th), killed or with the disk
// full from there on: every value of the last flushed round reads back, the
// values of the round under way old or new.
struct InventoryWorkload {
    static constexpr uint32_t kFirst = 630;   // round 1: values of 250 bytes
    static constexpr uint32_t kAppended = 60;  // round 2: more of them
    static constexpr uint32_t kLengthened = 12;
    static constexpr uint32_t kEmptiedFrom = 200, kEmptied = 160;  // round 3
    std::vector<std::map<uint32_t, std::string>> rounds;  // [round]: all values

    InventoryWorkload() {
        std::map<uint32_t, std::string> v;
        rounds.push_back(v);
        for (uint32_t r = 1; r <= kFirst; ++r) v[r] = VarCharValue(r, 1, 250);
        rounds.push_back(v);
        for (uint32_t r = kFirst + 1; r <= kFirst + kAppended; ++r) v[r] = VarCharValue(r, 2, 250);
        for (uint32_t k = 0; k < kLengthened; ++k) {
            const uint32_t r = 1 + k * 53;
            v[r] = VarCharValue(r, 2, kMaxValue);
        }
        rounds.push_back(v);
        for (uint32_t r = kEmptiedFrom; r < kEmptiedFrom + kEmptied; ++r) v[r] = "";
        rounds.push_back(v);
    }
    uint32_t Rounds() const { return uint32_t(rounds.size() - 1); }

    void Run(const std::string& path) const {
        MakeWorkloadFile(path, 0);
        test_support::MarkFileChanges();
        Files files(path);
        for (uint32_t r = 1; r <= Rounds(); ++r) {
            const auto& before = rounds[r - 1];
            files.values->SetRecordCount(uint32_t(rounds[r].size()));
            for (const auto& [recID, value] : rounds[r]) {
                auto old = before.find(recID);
                if (old != before.end() && old->second == value) continue;
                files.values->WriteValue(recID, value.data(), uint32_t(value.size()));
            }
            files.Flush();
            test_support::MarkFileChanges();
            if (r <= 2) gInventoryPages[r - 1] = files.values->GetInventoryPageCount();
        }
        gInventoryPages[2] = files.values->GetInventoryPageCount();
    }
    // What reads back against round `done` (per value, round done + 1 too).
    Outcome Verify(const std::string& path, uint32_t done, std::string* why) const {
        try {
            Files files(path);
            KRN_String report;
            if (!files.data.CheckChains(&report)) {
                *why = std::string("chains: ") + report.CStr();
                return Outcome::kWrongData;
            }
            const auto& want = rounds[done];
            const auto* next = done < Rounds() ? &rounds[done + 1] : nullptr;
            if (files.values->GetRecordCount() < want.size()) {
                *why = "records lost: " + std::to_string(files.values->GetRecordCount()) +
                       " of " + std::to_string(want.size());
                return Outcome::kVarCharPages;
            }
            std::string buffer;
            for (const auto& [recID, value] : want) {
                buffer.resize(kMaxValue + 1);
                buffer.resize(files.values->ReadValue(recID, buffer.data(), kMaxValue + 1));
                if (buffer == value || (next && next->at(recID) == buffer)) continue;
                *why = "record " + std::to_string(recID) + " reads " +
                       std::to_string(buffer.size()) + " bytes";
                return Outcome::kWrongData;
            }
        } catch (const xKRN_Exception& e) {
            *why = "error " + std::to_string(e.GetCode()) + " (" + gLastCorruption + ")";
            return e.GetCode() == 348 || e.GetCode() == 351 ? Outcome::kVarCharPages
                                                             : Outcome::kCleanError;
        }
        return Outcome::kRight;
    }
    // The inventory pages after each round of the last run in this process.
    static inline uint32_t gInventoryPages[3] = {};
};

void DurabilityStops::InventoryStops(const std::vector<size_t>& stretches, uint64_t stride) {
    const std::string path = Path("inventory.dat");
    const InventoryWorkload w;
    bool dryRun = true;
    Tally t;
    EveryStop([&] { w.Run(path); }, stretches, stride, [&](size_t passed) {
        ASSERT_GE(passed, 1u);
        if (dryRun) {
            // One inventory page, two, one again.
            EXPECT_EQ(InventoryWorkload::gInventoryPages[0], 1u);
            EXPECT_EQ(InventoryWorkload::gInventoryPages[1], 2u);
            EXPECT_EQ(InventoryWorkload::gInventoryPages[2], 1u);
            dryRun = false;
            return;
        }
        std::string why;
        const Outcome outcome = w.Verify(path, uint32_t(passed - 1), &why);
        ++t.trials;
        t.right += outcome == Outcome::kRight;
        t.cleanErrors += outcome == Outcome::kCleanError;
        t.wrongData += outcome == Outcome::kWrongData;
        t.varCharPages += outcome == Outcome::kVarCharPages;
        if (outcome != Outcome::kRight && t.firstProblem.empty())
            t.firstProblem = "after " + std::to_string(passed - 1) + " rounds: " + why;
    });
    std::printf("stops: %d, %d right, %d clean errors, %d wrong data, %d VarChar page losses\n",
                t.trials, t.right, t.cleanErrors, t.wrongData, t.varCharPages);
    if (!t.firstProblem.empty()) std::printf("first: %s\n", t.firstProblem.c_str());
    EXPECT_EQ(t.right, t.trials) << t.firstProblem;
}

// Splits of pages the disk already holds keep their emptied images in the
// cache until the inventory naming the new pages is on disk. Round 1 writes
// 300 values of 60 bytes and is flushed; round 2 lengthens them in a random
// order to 150..300 bytes in a cache small enough that blocks are evicted
// while pages wait (and grows the last page, which makes the waiting pages'
// inventory go first), round 3 shortens and lengthens again. Stopped at
// every `stride`th change of rounds 2 and 3, killed or with the disk full:
// every value of the last flushed round reads back, those of the round
// under way old or new.
struct SplitOrderWorkload {
    static constexpr uint32_t kValues = 300;
    std::vector<std::map<uint32_t, std::string>> rounds;
    SplitOrderWorkload() {
        std::mt19937 rng(35);
        std::map<uint32_t, std::string> v;
        rounds.push_back(v);
        for (uint32_t r = 1; r <= kValues; ++r) v[r] = VarCharValue(r, 1, 60);
        rounds.push_back(v);
        for (uint32_t r = 1; r <= kValues; ++r) v[r] = VarCharValue(r, 2, 150 + rng() % 151);
        for (uint32_t r = kValues + 1; r <= kValues + 8; ++r) v[r] = VarCharValue(r, 2, 40);
        rounds.push_back(v);
        for (uint32_t r = 1; r <= kValues; r += 3) v[r] = VarCharValue(r, 3, rng() % 40);
        for (uint32_t r = 2; r <= kValues; r += 3) v[r] = VarCharValue(r, 3, kMaxValue);
        rounds.push_back(v);
    }
    uint32_t Rounds() const { return uint32_t(rounds.size() - 1); }
    void Run(const std::string& path) const {
        MakeWorkloadFile(path, 1);
        test_support::MarkFileChanges();
        Files files(path);
        std::mt19937 rng(7);
        for (uint32_t r = 1; r <= Rounds(); ++r) {
            std::vector<uint32_t> order;
            for (const auto& [recID, value] : rounds[r]) order.push_back(recID);
            std::shuffle(order.begin(), order.end(), rng);
            files.values->SetRecordCount(uint32_t(rounds[r].size()));
            for (const uint32_t recID : order) {
                const std::string& value = rounds[r].at(recID);
                files.values->WriteValue(recID, value.data(), uint32_t(value.size()));
                gMostWaiting = std::max(gMostWaiting, files.values->GetWaitingCount());
            }
            files.Flush();
            EXPECT_EQ(files.values->GetWaitingCount(), 0u);
            test_support::MarkFileChanges();
        }
    }
    static inline uint32_t gMostWaiting = 0;
};

// After a stop that followed `done` flushed rounds: the file checks clean
// and every value of round done reads back, old or as round done + 1 has it.
void CheckRoundValues(const std::string& path,
                      const std::vector<std::map<uint32_t, std::string>>& rounds, uint32_t done) {
    Files files(path);
    const auto& want = rounds[done];
    const auto* next = done + 1 < rounds.size() ? &rounds[done + 1] : nullptr;
    KRN_String report;
    ASSERT_TRUE(files.values->Check(report, true, nullptr)) << report.CStr();
    ASSERT_GE(files.values->GetRecordCount(), want.size());
    std::string buffer;
    for (const auto& [recID, value] : want) {
        buffer.resize(kMaxValue + 1);
        buffer.resize(files.values->ReadValue(recID, buffer.data(), kMaxValue + 1));
        const bool newer = next && next->count(recID) && next->at(recID) == buffer;
        ASSERT_TRUE(buffer == value || newer) << "record " << recID << " after " << done;
    }
}

template <typename Workload>
void DurabilityStops::WaitingStops(const char* name, uint64_t stride, uint32_t leastWaiting) {
    const std::string path = Path(name);
    const Workload w;
    bool dryRun = true;
    int trials = 0;
    EveryStop([&] { w.Run(path); }, {3, 4}, stride, [&](size_t passed) {
        ASSERT_GE(passed, 1u);
        if (dryRun) {
            EXPECT_GE(Workload::gMostWaiting, leastWaiting);
            dryRun = false;
            return;
        }
        ++trials;
        CheckRoundValues(path, w.rounds, uint32_t(passed - 1));
    });
    std::printf("stops: %d checked\n", trials);
}

// Pages did wait, several at once.
TEST_F(DurabilityStops, SplitsWaitingForTheInventoryStoppedAnywhere) {
    WaitingStops<SplitOrderWorkload>("splits.dat", 3, 2);
}

// Values given in RecID order to records made empty first (a table that
// grew, then got its values): each split empties the page the split
// before made, near the end of the file, in a block that reaches past the
// stored length once the file was written there. Such a block is written
// whole before the page empties, and the page then waits for the
// inventory like any other. Round 1 makes 1,500 empty records (three pages
// of them), round 2 gives them values of 20..79 bytes in order, round 3
// lengthens every third one. Stopped at every `stride`th change of rounds
// 2 and 3, killed or with the disk full: the values of the last flushed
// round read back, those of the round under way old or new.
struct SequentialFillWorkload {
    static constexpr uint32_t kValues = 1500;
    std::vector<std::map<uint32_t, std::string>> rounds;
    SequentialFillWorkload() {
        std::map<uint32_t, std::string> v;
        rounds.push_back(v);
        for (uint32_t r = 1; r <= kValues; ++r) v[r] = "";
        rounds.push_back(v);
        for (uint32_t r = 1; r <= kValues; ++r) v[r] = VarCharValue(r, 2, 20 + r % 60);
        rounds.push_back(v);
        for (uint32_t r = 1; r <= kValues; r += 3) v[r] = VarCharValue(r, 3, 120 + r % 100);
        rounds.push_back(v);
    }
    void Run(const std::string& path) const {
        MakeWorkloadFile(path, 0);
        test_support::MarkFileChanges();
        Files files(path);
        for (uint32_t r = 1; r < rounds.size(); ++r) {
            files.values->SetRecordCount(uint32_t(rounds[r].size()));
            for (const auto& [recID, value] : rounds[r]) {
                if (rounds[r - 1].count(recID) && rounds[r - 1].at(recID) == value) continue;
                files.values->WriteValue(recID, value.data(), uint32_t(value.size()));
                if (r == 2) gMostWaiting = std::max(gMostWaiting, files.values->GetWaitingCount());
            }
            files.Flush();
            EXPECT_EQ(files.values->GetWaitingCount(), 0u);
            test_support::MarkFileChanges();
        }
    }
    static inline uint32_t gMostWaiting = 0;
};

TEST_F(DurabilityStops, SequentialFillWaitingAtTheFileEndStoppedAnywhere) {
    WaitingStops<SequentialFillWorkload>("fill.dat", 4, 1);
}

TEST_F(DurabilityStopsSlow, MultiInventoryVarCharStoppedAtEveryChange) {
    InventoryStops({3, 4}, uint64_t(1.0 / ztest::SlowScale()));
}

TEST_F(Durability, KilledWriterKeepsEveryFlushedValue) { Kills(1, 6); }
TEST_F(Durability, FullDiskKeepsEveryFlushedValue) { FullDisk(1, 12); }

class DurabilitySlow : public Durability {};
TEST_F(DurabilitySlow, KillsSeeds100To199) { Kills(100, 100); }
TEST_F(DurabilitySlow, KillsSeeds200To299) { Kills(200, 100); }
TEST_F(DurabilitySlow, KillsSeeds300To399) { Kills(300, 100); }
TEST_F(DurabilitySlow, FullDiskSeeds100To299) { FullDisk(100, 200); }

}  // namespace
