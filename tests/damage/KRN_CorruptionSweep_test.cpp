// The corruption sweep: a seeded generator damages one of the four files of
// the reference database (tests/support/ReferenceDataBase.h) in either byte
// order: byte flips, a zeroed 1 KB range, truncation, garbage appended, two
// 1 KB blocks swapped. Each mutant is opened, read back, written, flushed,
// closed and opened again in a child process, so a crash, a sanitizer report
// or a hang is seen as such. Every outcome must be the right data or a clean
// engine error (an xKRN_Exception with its code).
//
// Wrong data is accepted in one case only: the mutation changed bytes inside
// the segments of a logical file the wrong reading rests on. A file's own
// bytes carry no checksum (a field's values, NULL bits, VarChar and BLOB
// contents, index keys, logical-file bytes), so damage there can read back as
// other values with no check able to tell. Wrong data after damage to the
// header, the segment map, the files table or free space, after truncation or
// appended garbage, or in a file the mutation did not touch, is a fault.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/KRN_Cache.h"
#include "kernel/KRN_DataFile.h"
#include "kernel/KRN_Exception.h"
#include "tests/kernel/KRN_DataFileTestSupport.h"
#include "tests/support/ChildRun.h"
#include "tests/support/ReferenceDataBase.h"
#include "tests/support/SlowTest.h"

namespace {

namespace fs = std::filesystem;
using Image = std::vector<uint8_t>;

enum class Kind { kFlip, kZero, kTruncate, kAppend, kSwap };
constexpr uint32_t kKinds = 5;
const char* KindName(Kind k) {
    static const char* const names[kKinds] = {"flip", "zero 1 KB", "truncate", "append",
                                              "swap 1 KB"};
    return names[int(k)];
}
constexpr uint32_t kOrders = 2;
const char* OrderName(uint32_t order) { return order ? "big" : "little"; }
// A mutant that has not finished by then hangs (the normal run is far below).
constexpr int kHangMillis = 120000;

// One mutation of one file, made from a seed.
struct Mutation {
    uint32_t seed;
    uint32_t order;
    uint32_t role;
    Kind kind;
    std::string text;  // what was done, for the report

    // The damaged image; changed gets the offsets of the bytes whose value
    // changed (not those cut off or appended).
    Image Apply(const Image& in, std::vector<uint64_t>& changed) {
        std::mt19937 rng(seed * 2654435761u + 12345u);
        Image out = in;
        const uint64_t size = in.size();
        auto any = [&rng](uint64_t n) { return uint64_t(rng() % (n ? n : 1)); };
        std::ostringstream t;
        switch (kind) {
            case Kind::kFlip: {
                const uint32_t count = 1 + rng() % 4;
                for (uint32_t i = 0; i < count && size; ++i) {
                    const uint64_t at = any(size);
                    const uint8_t x = rng() % 2 ? uint8_t(1u << (rng() % 8)) : uint8_t(1 + rng() % 255);
                    out[at] ^= x;
                    t << " byte " << at << " ^= " << int(x);
                }
                break;
            }
            case Kind::kZero: {
                uint64_t at = any(size);
                if (rng() % 2) at &= ~uint64_t(1023);
                const uint64_t end = std::min<uint64_t>(at + 1024, size);
                std::fill(out.begin() + std::ptrdiff_t(at), out.begin() + std::ptrdiff_t(end), 0);
                t << " bytes " << at << ".." << end << " zeroed";
                break;
            }
            case Kind::kTruncate: {
                const uint64_t to = any(size);
                out.resize(to);
                t << " cut to " << to << " of " << size;
                break;
            }
            case Kind::kAppend: {
                const uint32_t n = 1 + rng() % 9000;
                for (uint32_t i = 0; i < n; ++i) out.push_back(uint8_t(rng()));
                t << " " << n << " bytes appended";
                break;
            }
            case Kind::kSwap: {
                const uint64_t blocks = size / 1024;
                if (blocks < 2) break;
                const uint64_t a = any(blocks);
                uint64_t b = any(blocks - 1);
                if (b >= a) ++b;
                std::swap_ranges(out.begin() + std::ptrdiff_t(a * 1024),
                                 out.begin() + std::ptrdiff_t(a * 1024 + 1024),
                                 out.begin() + std::ptrdiff_t(b * 1024));
                t << " blocks at " << a * 1024 << " and " << b * 1024 << " swapped";
                break;
            }
        }
        for (uint64_t i = 0; i < std::min<uint64_t>(size, out.size()); ++i)
            if (out[i] != in[i]) changed.push_back(i);
        text = "seed " + std::to_string(seed) + ", " + OrderName(order) + "-endian " +
               refdb::RoleName(role) + " file, " + KindName(kind) + ":" + t.str();
        return out;
    }
};

Mutation MutationOf(uint32_t seed) {
    return Mutation{seed, seed % kOrders, (seed / (kOrders * kKinds)) % refdb::kRoles,
                    Kind((seed / kOrders) % kKinds), ""};
}

// The reference database of one byte order: the four images and, per file,
// which logical file owns each segment (0: the header area, the map, the
// files table or a free segment).
struct Reference {
    std::array<Image, refdb::kRoles> images;
    std::array<std::vector<uint64_t>, refdb::kRoles> owners;
    std::array<uint32_t, refdb::kRoles> segmentSizes{};

    uint64_t OwnerAt(uint32_t role, uint64_t offset) const {
        if (offset < 1024) return 0;
        const uint64_t s = (offset - 1024) / segmentSizes[role] + 1;
        return s < owners[role].size() ? owners[role][s] : 0;
    }
};

// Walks the files table and the map of one physical file (a copy: opening
// marks a file open).
void MapOwners(const std::string& path, std::vector<uint64_t>& owners, uint32_t& segmentSize) {
    KRN_DataFile df(path.c_str());
    df.Open();
    segmentSize = df.GetSegmentSize();
    owners.assign(df.GetSegmentCount() + 1, 0);
    KRN_FilesTableEmb& ft = df.GetFilesTable();
    for (uint32_t i = 1; i < ft.GetSlotCount(); ++i) {
        KRN_FilesTableRecord r;
        ft.ReadRecord(int32_t(i), r);
        if (r.IsEmpty()) continue;
        uint32_t s = r.mFirstSegment;
        for (uint32_t k = 0; k < r.mSegmentCount && s < owners.size(); ++k) {
            owners[s] = r.mID.GetValue();
            s = df.GetSegmentEntry(s);
        }
    }
    df.Close();
}

const Reference& ReferenceOf(uint32_t order) {
    static std::array<std::unique_ptr<Reference>, kOrders> made;
    if (made[order]) return *made[order];
    auto ref = std::make_unique<Reference>();
    const fs::path dir = fs::temp_directory_path() /
                         ("zendora-sweep-ref-" + std::to_string(getpid()) + "-" + OrderName(order));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string base = (dir / "ref").string();
    refdb::Build(base, uint8_t(order));
    const std::vector<std::string> paths = refdb::RolePaths(base);
    for (uint32_t role = 0; role < refdb::kRoles; ++role)
        ref->images[role] = datafile_test::ReadDisk(paths[role]);
    for (uint32_t role = 0; role < refdb::kRoles; ++role)
        MapOwners(paths[role], ref->owners[role], ref->segmentSizes[role]);
    fs::remove_all(dir);
    made[order] = std::move(ref);
    return *made[order];
}

// What became of one mutant.
enum class Outcome { kRight, kCleanError, kPayload, kWrongData, kOtherException, kCrash, kHang };
constexpr uint32_t kOutcomes = 7;
const char* OutcomeName(Outcome o) {
    static const char* const names[kOutcomes] = {"right",      "clean error", "payload damage",
                                                 "wrong data", "other exception", "crash",
                                                 "hang"};
    return names[int(o)];
}
bool Fails(Outcome o) { return o >= Outcome::kWrongData; }

// The child's work; its report goes to fd as lines: "D role:id,... what"
// per difference, then "E code where", "X what" or "OK".
[[noreturn]] void RunMutant(const std::string& base, int fd) {
    thread_local std::string where;
    KRN_SetCorruptionHook([](int32_t, const char* w) { where = w ? w : ""; });
    std::string report;
    auto differences = [&report](const std::vector<refdb::Difference>& ds) {
        for (const refdb::Difference& d : ds) {
            report += "D ";
            for (const refdb::Dep& dep : d.deps)
                report += std::to_string(dep.role) + ":" + std::to_string(dep.id) + ",";
            report += " " + d.what + "\n";
        }
    };
    try {
        KRN_FreeCaches();
        KRN_InitCaches(kMinMainCacheSize);
        refdb::Model m = refdb::ReferenceModel();
        {
            refdb::Session s(base, false);
            differences(refdb::Compare(s, m));
            refdb::WriteSome(s, m, 1);
            s.Flush();
            s.Close();
        }
        refdb::Session s(base, false);
        differences(refdb::Compare(s, m));
        s.Close();
        report += "OK\n";
    } catch (const xKRN_Exception& e) {
        report += "E " + std::to_string(e.GetCode()) + " " + where + " " +
                  (e.GetMessage() ? e.GetMessage() : "") + "\n";
    } catch (const std::exception& e) {
        report += std::string("X ") + e.what() + "\n";
    } catch (...) {
        report += "X unknown\n";
    }
    ztest::WriteReportAndExit(report, fd);
}

struct Tally {
    std::map<std::string, std::array<uint32_t, kOutcomes>> byKind;  // "kind, order"
    std::map<int32_t, uint32_t> codes;
    std::map<int32_t, std::string> firstOfCode;  // a mutant that raised it, and where
    std::vector<std::string> failures;
    uint32_t total = 0;
};

class CorruptionSweep : public datafile_test::DataFileTest {
protected:
    // One mutant: its files written, the child run and its report judged.
    Outcome RunOne(uint32_t seed, Tally& tally) {
        Mutation mutation = MutationOf(seed);
        const Reference& ref = ReferenceOf(mutation.order);
        const std::string base = Path("db");
        const std::vector<std::string> paths = refdb::RolePaths(base);
        std::vector<uint64_t> changed;
        for (uint32_t role = 0; role < refdb::kRoles; ++role)
            datafile_test::WriteDisk(paths[role], role == mutation.role
                                                      ? mutation.Apply(ref.images[role], changed)
                                                      : ref.images[role]);
        std::set<std::pair<uint32_t, uint64_t>> touched;
        for (uint64_t at : changed)
            if (uint64_t owner = ref.OwnerAt(mutation.role, at))
                touched.insert({mutation.role, owner});

        const ztest::ChildResult run =
            ztest::RunInChild([&](int fd) { RunMutant(base, fd); }, kHangMillis);
        const std::string& report = run.report;
        const bool hung = run.hung;
        const int status = run.status;

        Outcome outcome = Outcome::kRight;
        std::string why;
        if (hung) {
            outcome = Outcome::kHang;
        } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            outcome = Outcome::kCrash;
            why = "status " + std::to_string(status);
        } else {
            std::istringstream lines(report);
            std::string line;
            bool ended = false;
            while (std::getline(lines, line)) {
                if (line.rfind("D ", 0) == 0) {
                    // Accepted when a file the reading rests on was changed.
                    bool seen = false;
                    std::istringstream deps(line.substr(2, line.find(' ', 2) - 2));
                    std::string dep;
                    while (std::getline(deps, dep, ',')) {
                        const size_t colon = dep.find(':');
                        if (colon == std::string::npos) continue;
                        seen |= touched.count({uint32_t(std::stoul(dep.substr(0, colon))),
                                               std::stoull(dep.substr(colon + 1))}) != 0;
                    }
                    if (seen) {
                        if (outcome == Outcome::kRight) outcome = Outcome::kPayload;
                    } else if (outcome != Outcome::kWrongData) {
                        outcome = Outcome::kWrongData;
                        why = line.substr(line.find(' ', 2) + 1);
                    }
                } else if (line.rfind("E ", 0) == 0) {
                    const int32_t code = std::stoi(line.substr(2));
                    if (!tally.codes[code]++)
                        tally.firstOfCode[code] = mutation.text + ":" + line.substr(line.find(' ', 2));
                    if (outcome == Outcome::kRight) outcome = Outcome::kCleanError;
                    ended = true;
                } else if (line.rfind("X ", 0) == 0) {
                    outcome = Outcome::kOtherException;
                    why = line.substr(2);
                    ended = true;
                } else if (line == "OK") {
                    ended = true;
                }
            }
            if (!ended) {
                outcome = Outcome::kCrash;
                why = "no report";
            }
        }
        ++tally.total;
        ++tally.byKind[std::string(KindName(mutation.kind)) + ", " + OrderName(mutation.order)]
              [int(outcome)];
        if (Fails(outcome))
            tally.failures.push_back(mutation.text + ": " + OutcomeName(outcome) +
                                     (why.empty() ? "" : " (" + why + ")"));
        for (const std::string& p : paths) fs::remove(p);
        return outcome;
    }

    void Sweep(uint32_t firstSeed, uint32_t count) {
        Tally tally;
        for (uint32_t seed = firstSeed; seed < firstSeed + count; ++seed) RunOne(seed, tally);
        std::printf("%u mutants from seed %u\n%-22s", tally.total, firstSeed, "kind, byte order");
        for (uint32_t o = 0; o < kOutcomes; ++o) std::printf(" %9.9s", OutcomeName(Outcome(o)));
        std::printf("\n");
        for (const auto& [kind, counts] : tally.byKind) {
            std::printf("%-22s", kind.c_str());
            for (uint32_t c : counts) std::printf(" %9u", c);
            std::printf("\n");
        }
        std::printf("clean errors by code:");
        for (const auto& [code, n] : tally.codes) std::printf(" %d: %u", code, n);
        std::printf("\n");
        for (const auto& [code, text] : tally.firstOfCode)
            std::printf("  first %d: %s\n", code, text.c_str());
        for (size_t i = 0; i < tally.failures.size() && i < 20; ++i)
            ADD_FAILURE() << tally.failures[i];
        EXPECT_EQ(tally.failures.size(), 0u);
    }
};

TEST_F(CorruptionSweep, ReferenceDataBaseReadsBackRightInBothByteOrders) {
    for (uint32_t order = 0; order < kOrders; ++order) {
        SCOPED_TRACE(OrderName(order));
        const Reference& ref = ReferenceOf(order);
        const std::string base = Path("db");
        const std::vector<std::string> paths = refdb::RolePaths(base);
        for (uint32_t role = 0; role < refdb::kRoles; ++role)
            datafile_test::WriteDisk(paths[role], ref.images[role]);
        refdb::Model m = refdb::ReferenceModel();
        {
            refdb::Session s(base, false);
            for (const refdb::Difference& d : refdb::Compare(s, m)) ADD_FAILURE() << d.what;
            refdb::WriteSome(s, m, 1);
            s.Flush();
        }
        refdb::Session s(base, false);
        for (const refdb::Difference& d : refdb::Compare(s, m)) ADD_FAILURE() << d.what;
        // The test's own files and the table's lie in segments of their own.
        for (uint32_t role = 0; role < refdb::kRoles; ++role) {
            std::set<uint64_t> owners(ref.owners[role].begin(), ref.owners[role].end());
            EXPECT_GE(owners.size(), 2u) << refdb::RoleName(role);
        }
    }
}

TEST_F(CorruptionSweep, MutantsGiveTheRightDataOrACleanError) { Sweep(0, 300); }

// Flips in the description file (seed 161: bytes 11366, 16581, 5167 and 6693,
// big-endian) once let a write into a logical file succeed and the flush
// then fail with an assertion (307): the damage is a corruption, told as
// one where it is first read.
TEST_F(CorruptionSweep, DamagedDescriptionIsACorruptionNotAnAssertion) {
    for (uint32_t seed : {161u}) {
        SCOPED_TRACE(seed);
        Tally tally;
        EXPECT_FALSE(Fails(RunOne(seed, tally)));
        for (const auto& [code, text] : tally.firstOfCode) {
            std::printf("%s\n", text.c_str());
            EXPECT_NE(code, kErrAssertionFail) << text;
        }
    }
}

class CorruptionSweepSlow : public CorruptionSweep {
protected:
    void SweepScaled(uint32_t firstSeed) { Sweep(firstSeed, ztest::SlowScaled(1500, 40, 20)); }
};
TEST_F(CorruptionSweepSlow, Seeds1000To2499) { SweepScaled(1000); }
TEST_F(CorruptionSweepSlow, Seeds3000To4499) { SweepScaled(3000); }
TEST_F(CorruptionSweepSlow, Seeds5000To6499) { SweepScaled(5000); }
TEST_F(CorruptionSweepSlow, Seeds7000To8499) { SweepScaled(7000); }

// One bit of a data file's version word (byte 6 of a big-endian file, 5 of
// a little-endian one, ^= 0x01: 400 becomes 144) once made the open convert
// its files table in place and lose its records. The file disagrees with
// the description file: the open refuses it, no file changes, and with the
// bit put back the database reads right.
TEST_F(CorruptionSweep, FlippedVersionOfADataFileConvertsNothing) {
    for (uint32_t order = 0; order < kOrders; ++order) {
        SCOPED_TRACE(OrderName(order));
        const Reference& ref = ReferenceOf(order);
        const std::string base = Path("db");
        const std::vector<std::string> paths = refdb::RolePaths(base);
        for (uint32_t role : {refdb::kData, refdb::kIndex, refdb::kBLOB}) {
            SCOPED_TRACE(refdb::RoleName(role));
            std::array<Image, refdb::kRoles> images = ref.images;
            // Each file in its own byte order (the BLOB file is made little-endian).
            const size_t at = images[role][1] == kByteOrderLittle ? 5 : 6;
            images[role][at] ^= 0x01;
            for (uint32_t r = 0; r < refdb::kRoles; ++r) datafile_test::WriteDisk(paths[r], images[r]);
            KRN_FreeCaches();
            KRN_InitCaches(kMinMainCacheSize);
            int32_t code = 0;
            try {
                refdb::Session s(base, false);
                refdb::Model m = refdb::ReferenceModel();
                (void)refdb::Compare(s, m);
            } catch (const xKRN_Exception& e) {
                code = e.GetCode();
            }
            EXPECT_EQ(code, kErrDataFile);
            for (uint32_t r = 0; r < refdb::kRoles; ++r)
                EXPECT_TRUE(datafile_test::ReadDisk(paths[r]) == images[r]) << refdb::RoleName(r);
            images[role][at] ^= 0x01;
            datafile_test::WriteDisk(paths[role], images[role]);
            refdb::Session s(base, false);
            for (const refdb::Difference& d : refdb::Compare(s, refdb::ReferenceModel()))
                ADD_FAILURE() << d.what;
        }
    }
}

// The seed corpus of the whole-database fuzz target: the reference database
// in both byte orders and eight mutants (every kind and every file, both
// orders), packed as the target reads them. The committed files must be what
// this code makes; ZENDORA_WRITE_FUZZ_CORPUS=1 writes them instead.
TEST_F(CorruptionSweep, FuzzSeedCorpusIsTheReferenceDataBaseAndItsMutants) {
    const fs::path dir = fs::path(ZENDORA_SOURCE_DIR) / "tests/fuzz/corpus/database";
    std::map<std::string, Image> seeds;
    for (uint32_t order = 0; order < kOrders; ++order) {
        const Reference& ref = ReferenceOf(order);
        seeds[std::string("reference_") + OrderName(order)] =
            refdb::Pack({ref.images.begin(), ref.images.end()});
    }
    for (uint32_t seed : {0u, 5u, 13u, 14u, 26u, 27u, 38u, 39u}) {
        Mutation mutation = MutationOf(seed);
        const Reference& ref = ReferenceOf(mutation.order);
        std::vector<Image> files(ref.images.begin(), ref.images.end());
        std::vector<uint64_t> changed;
        files[mutation.role] = mutation.Apply(files[mutation.role], changed);
        seeds["mutant_" + std::to_string(seed)] = refdb::Pack(files);
    }
    const char* write = std::getenv("ZENDORA_WRITE_FUZZ_CORPUS");
    if (write && std::string(write) == "1") {
        fs::create_directories(dir);
        for (const auto& [name, bytes] : seeds) datafile_test::WriteDisk((dir / name).string(), bytes);
    }
    for (const auto& [name, bytes] : seeds) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(datafile_test::ReadDisk((dir / name).string()) == bytes)
            << "the committed seed differs; ZENDORA_WRITE_FUZZ_CORPUS=1 writes it again";
    }
}

}  // namespace
