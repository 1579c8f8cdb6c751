// The corruption sweep over a database made through the relational layer:
// the stored chain A <- B <- C of tests/support/StoredChain.h beside a table
// with one column of every field kind that has a class (indexed and unique
// columns, VarChar, Text, BLOB, binaries), records in every table, its
// structure in the system-item tables, in both byte orders. A seeded
// generator damages one of its four files (description, data, index, BLOB):
// bytes flipped inside segments in use, a zeroed 1 KB block, a truncation.
// Each mutant is opened, shown (structure and rows), diagnosed, written,
// closed and opened again in a child process, so a crash or a hang is seen
// as such.
//
// Outcomes:
//   right                     the structure and every row as saved
//   clean error               an engine error with its code, or the
//                             database's Diagnose reports the damage
//   accepted damage in values the structure as saved, other values or other
//                             name texts, and Diagnose quiet: a record's
//                             values carry no checksum, so a flipped value
//                             reads back as another one (the structure's
//                             item texts do carry one)
//   structure taken for truth another structure (tables, fields, flags), and
//                             Diagnose quiet
//   crash, hang               never
// A structure taken for truth is listed with whether a chain of segments is
// shared (CheckChains): those wait for the chain check at open.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/KRN_Cache.h"
#include "kernel/KRN_DataFile.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "tables/KRN_Engine.h"
#include "tables/RDL_ItemChecksum.h"
#include "tests/kernel/KRN_DataFileTestSupport.h"
#include "tests/support/ChildRun.h"
#include "tests/support/SlowTest.h"
#include "tests/support/StoredChain.h"

namespace {

namespace fs = std::filesystem;
using Image = std::vector<uint8_t>;
using stored_chain::Column;

// One column of every kind the factory makes but Picture (whose values are
// images of their own); indexed, unique and nullable ones among them.
const std::vector<Column> kEveryKind = {
    {"k_bool", kFieldTypeBoolean, 0},
    {"k_byte", kFieldTypeByte, kFieldIndexed},
    {"k_short", kFieldTypeShort, kFieldNullable},
    {"k_ushort", kFieldTypeUShort, 0},
    {"k_long", kFieldTypeLong, kFieldIndexed | kFieldUnique},
    {"k_ulong", kFieldTypeULong, kFieldUnique},
    {"k_medium", kFieldTypeMedium, kFieldIndexed},
    {"k_umedium", kFieldTypeUMedium, 0},
    {"k_llong", kFieldTypeLLong, kFieldIndexed},
    {"k_ullong", kFieldTypeULLong, 0},
    {"k_float", kFieldTypeFloat, 0},
    {"k_double", kFieldTypeDouble, kFieldIndexed},
    {"k_date", kFieldTypeDate, kFieldIndexed},
    {"k_time", kFieldTypeTime, 0},
    {"k_datetime", kFieldTypeDateTime, kFieldNullable},
    {"k_string", kFieldTypeString, kFieldIndexed, 30},
    {"k_varchar", kFieldTypeVarChar, kFieldIndexed, 400},
    {"k_text", kFieldTypeText, 0},
    {"k_blob", kFieldTypeBLOB, 0},
    {"k_fixed", kFieldTypeFixedBinary, 0, 12},
    {"k_varbin", kFieldTypeVarBinary, 0, 40},
};
constexpr int kEntities = 24;
constexpr uint32_t kOrders = 2;
constexpr uint32_t kRoles = 4;  // description, data, index, BLOB
const char* OrderName(uint32_t order) {
    return order ? "big" : "little";
}
const char* RoleName(uint32_t role) {
    static const char* const names[kRoles] = {"description", "data", "index", "BLOB"};
    return names[role];
}
constexpr int kHangMillis = 120000;

// The structure lines of a database, then every row of every user table.
struct Shown {
    std::vector<std::string> structure;
    std::vector<std::string> rows;
};
Shown Show(const RDL_DataBase& db) {
    Shown s;
    s.structure = stored_chain::Describe(db, kFieldUniqueCompanion);
    for (uint32_t i = 1; i <= db.GetUserTableCount(); ++i)
        for (const stored_chain::Row& row : stored_chain::Walk(db.GetUserTable(i))) {
            std::string line = db.GetUserTable(i)->GetName().CStr();
            for (const auto& [field, text] : row) line += " " + field + "=" + text;
            s.rows.push_back(line);
        }
    return s;
}

// The structure without its names: a name that reads back as another one
// counts as damaged values (its item's sum refuses a flip inside the
// text); everything else must hold.
std::vector<std::string> Shape(const std::vector<std::string>& structure) {
    std::vector<std::string> out;
    for (const std::string& line : structure) {
        const size_t start = line.find_first_not_of(' ');
        const size_t end = line.find(' ', start);
        out.push_back(line.substr(0, start) + (end == std::string::npos ? "" : line.substr(end)));
    }
    return out;
}

// The sound database: the chain and the every-kind table, entities added
// through each in turn, the structure saved, closed.
void MakeSound(const std::string& base, uint8_t order) {
    RDL_DataBase db;
    db.Create(base.c_str(), stored_chain::kSegmentSize, stored_chain::kOwnFilesStorageMode, order);
    const stored_chain::Tables t = stored_chain::MakeTables(&db);
    RDL_BaseObject* kinds = stored_chain::MakeTable(&db, "Kinds", nullptr, 0, kEveryKind);
    kinds->Open();
    RDL_BaseObject* const through[] = {t.a, t.b, t.c, kinds};
    for (int n = 1; n <= kEntities; ++n) {
        stored_chain::Fill(through[n % 4], n);
        through[n % 4]->AddRecord();
    }
    db.SaveStructure();
    db.Close();
}

struct Sound {
    std::array<Image, kRoles> images;
    Shown shown;
    bool diagnosed = false;
};

const Sound& SoundOf(uint32_t order, const fs::path& scratch) {
    static std::array<std::unique_ptr<Sound>, kOrders> made;
    if (made[order]) return *made[order];
    auto sound = std::make_unique<Sound>();
    const fs::path dir = scratch / (std::string("sound-") + OrderName(order));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string base = (dir / "db").string();
    MakeSound(base, uint8_t(order));
    const std::vector<std::string> paths = stored_chain::FilePaths(base);
    for (uint32_t role = 0; role < kRoles; ++role)
        if (fs::exists(paths[role])) sound->images[role] = datafile_test::ReadDisk(paths[role]);
    {
        RDL_DataBase db;
        db.Open(base.c_str(), nullptr);
        sound->shown = Show(db);
        KRN_String report;
        sound->diagnosed = db.Diagnose(report, true);
    }
    fs::remove_all(dir);
    made[order] = std::move(sound);
    return *made[order];
}

// One mutant from a seed: which order and file, what was done to it.
struct Mutation {
    uint32_t seed;
    uint32_t order;
    uint32_t role;
    std::string text;

    Image Apply(const Image& in) {
        std::mt19937 rng(seed * 2246822519u + 7u);
        Image out = in;
        std::ostringstream t;
        const uint64_t size = in.size();
        const uint32_t kind = rng() % 6;  // 0-3 flips, 4 zero, 5 truncate
        if (size == 0) {
            t << " empty file";
        } else if (kind <= 3) {
            // Flips in bytes in use: most of a file is free room.
            std::vector<uint64_t> used;
            for (uint64_t at = 0; at < size; ++at)
                if (in[at] != 0) used.push_back(at);
            if (used.empty()) used.push_back(0);
            const uint32_t count = 1 + rng() % 4;
            for (uint32_t i = 0; i < count; ++i) {
                const uint64_t at = used[rng() % used.size()];
                const uint8_t x = rng() % 2 ? uint8_t(1u << (rng() % 8)) : uint8_t(1 + rng() % 255);
                out[at] ^= x;
                t << " byte " << at << " ^= " << int(x);
            }
        } else if (kind == 4) {
            const uint64_t at = (rng() % size) & ~uint64_t(1023);
            const uint64_t end = std::min<uint64_t>(at + 1024, size);
            std::fill(out.begin() + std::ptrdiff_t(at), out.begin() + std::ptrdiff_t(end), 0);
            t << " bytes " << at << ".." << end << " zeroed";
        } else {
            const uint64_t to = rng() % size;
            out.resize(to);
            t << " cut to " << to << " of " << size;
        }
        text = "seed " + std::to_string(seed) + ", " + OrderName(order) + "-endian " +
               RoleName(role) + " file," + t.str();
        return out;
    }
};

Mutation MutationOf(uint32_t seed) {
    // The description file, which holds the structure, twice as often.
    static const uint32_t roles[] = {0, 0, 1, 2, 3};
    return Mutation{seed, seed % kOrders, roles[(seed / kOrders) % 5], ""};
}

// Whether some file of the open database has a segment in two chains (or
// another chain fault).
bool ChainsBroken(RDL_DataBase& db) {
    for (KRN_DataFile* f : {db.GetDescriptionFile(), db.GetDataFile(), db.GetIndexFile(false)})
        if (f != nullptr && f->IsOpen() && !f->CheckChains(nullptr)) return true;
    return false;
}

// The child's work; it reports on fd as lines: "S structure rows diagnose
// chains" (1 for as saved, sound, broken) after the first open, then
// "E code where" or "OK".
[[noreturn]] void RunMutant(const std::string& base, const Sound& sound, int fd) {
    thread_local std::string where;
    KRN_SetCorruptionHook([](int32_t, const char* w) { where = w ? w : ""; });
    std::string report;
    try {
        KRN_GetMainCache()->Reset();
        KRN_GetSmallCache()->Reset();
        {
            RDL_DataBase db;
            db.Open(base.c_str(), nullptr);
            const Shown shown = Show(db);
            KRN_String diagnosis;
            const bool diagnosed = db.Diagnose(diagnosis, true);
            const bool chains = ChainsBroken(db);
            // The first structure line that differs, for the list.
            std::string first;
            for (size_t i = 0; i < std::max(shown.structure.size(), sound.shown.structure.size());
                 ++i) {
                const std::string a = i < shown.structure.size() ? shown.structure[i] : "-";
                const std::string b =
                    i < sound.shown.structure.size() ? sound.shown.structure[i] : "-";
                if (a != b) {
                    first = "'" + a + "' for '" + b + "'";
                    break;
                }
            }
            const int structure = shown.structure == sound.shown.structure                 ? 1
                                  : Shape(shown.structure) == Shape(sound.shown.structure) ? 2
                                                                                           : 0;
            report += "S " + std::to_string(structure) + " " +
                      std::to_string(shown.rows == sound.shown.rows) + " " +
                      std::to_string(diagnosed) + " " + std::to_string(chains) + " " + first + "\n";
            // Written, flushed, closed.
            RDL_BaseObject* kinds = db.GetBaseObject("Kinds");
            if (kinds != nullptr) {
                stored_chain::Fill(kinds, kEntities + 1000);
                kinds->AddRecord();
            }
            db.SaveStructure();
            db.Close();
        }
        RDL_DataBase again;
        again.Open(base.c_str(), nullptr);
        (void)Show(again);
        again.Close();
        report += "OK\n";
    } catch (const xKRN_Exception& e) {
        report += "E " + std::to_string(e.GetCode()) + " " + where + "\n";
    } catch (const std::exception& e) {
        report += std::string("X ") + e.what() + "\n";
    } catch (...) {
        report += "X unknown\n";
    }
    ztest::WriteReportAndExit(report, fd);
}

enum class Outcome { kRight, kCleanError, kValues, kStructure, kCrash, kHang };
constexpr uint32_t kOutcomes = 6;
const char* OutcomeName(Outcome o) {
    static const char* const names[kOutcomes] = {"right",           "clean error", "values",
                                                 "structure taken", "crash",       "hang"};
    return names[int(o)];
}

struct Tally {
    std::map<std::string, std::array<uint32_t, kOutcomes>> byFile;  // "file, order"
    std::map<int32_t, uint32_t> codes;
    std::vector<std::string> taken;     // structure taken for truth
    std::vector<std::string> failures;  // crash, hang, a foreign exception
    uint32_t sharedChains = 0;
};

class RelationalSweep : public datafile_test::DataFileTest {
protected:
    void SetUp() override {
        DataFileTest::SetUp();
        KRN_InitEngine();
    }
    void TearDown() override {
        KRN_ShutDownEngine();
        DataFileTest::TearDown();
    }

    void RunOne(uint32_t seed, Tally& tally) {
        Mutation mutation = MutationOf(seed);
        RunDamaged(
            mutation.order, mutation.role,
            [&](const Image& in, std::string& text) {
                Image out = mutation.Apply(in);
                text = mutation.text;
                return out;
            },
            "seed " + std::to_string(seed) + " (no file)", tally);
    }

    // The sound database of that order with the file of that role damaged
    // by damage, which names what it did; run and judged in a child.
    void RunDamaged(uint32_t order, uint32_t damagedRole,
                    const std::function<Image(const Image&, std::string&)>& damage,
                    const std::string& noFile, Tally& tally) {
        struct {
            uint32_t order, role;
            std::string text;
        } mutation{order, damagedRole, ""};
        const Sound& sound = SoundOf(mutation.order, mDir);
        const fs::path dir = mDir / "work";
        fs::remove_all(dir);
        fs::create_directories(dir);
        const std::string base = (dir / "db").string();
        const std::vector<std::string> paths = stored_chain::FilePaths(base);
        for (uint32_t role = 0; role < kRoles; ++role) {
            if (sound.images[role].empty()) continue;
            datafile_test::WriteDisk(paths[role], role == mutation.role
                                                      ? damage(sound.images[role], mutation.text)
                                                      : sound.images[role]);
        }
        if (mutation.text.empty()) mutation.text = noFile;

        const ztest::ChildResult run =
            ztest::RunInChild([&](int fd) { RunMutant(base, sound, fd); }, kHangMillis);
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
            bool judged = false;
            while (std::getline(lines, line)) {
                if (line.rfind("S ", 0) == 0) {
                    int structure = 0, rows = 0, diagnosed = 0, chains = 0;
                    std::istringstream fields(line.substr(2));
                    fields >> structure >> rows >> diagnosed >> chains;
                    std::string first;
                    std::getline(fields, first);
                    judged = true;
                    if (!diagnosed)
                        outcome = Outcome::kCleanError;  // detected
                    else if (!structure)
                        outcome = Outcome::kStructure;
                    else if (!rows || structure == 2)  // 2: a name's text
                        outcome = Outcome::kValues;
                    if (outcome == Outcome::kStructure) {
                        tally.sharedChains += chains ? 1 : 0;
                        tally.taken.push_back(mutation.text +
                                              (chains ? " (segments in two chains)" : "") + ":" +
                                              first);
                    }
                } else if (line.rfind("E ", 0) == 0) {
                    tally.codes[std::stoi(line.substr(2))]++;
                    if (!judged || outcome == Outcome::kRight) outcome = Outcome::kCleanError;
                    ended = true;
                } else if (line.rfind("X ", 0) == 0) {
                    outcome = Outcome::kCrash;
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
        ++tally.byFile[std::string(RoleName(mutation.role)) + ", " + OrderName(mutation.order)]
                      [int(outcome)];
        if (outcome == Outcome::kCrash || outcome == Outcome::kHang)
            tally.failures.push_back(mutation.text + ": " + OutcomeName(outcome) +
                                     (why.empty() ? "" : " (" + why + ")"));
    }

    // One mutant, whose structure must not be taken for truth.
    Tally RunNotTakenForTruth(uint32_t seed) {
        Tally tally;
        RunOne(seed, tally);
        EXPECT_TRUE(tally.taken.empty()) << tally.taken.front();
        return tally;
    }

    void Sweep(uint32_t firstSeed, uint32_t count, const std::vector<uint32_t>& more = {}) {
        Tally tally;
        std::vector<uint32_t> seeds = more;
        for (uint32_t seed = firstSeed; seed < firstSeed + count; ++seed) seeds.push_back(seed);
        for (uint32_t seed : seeds) {
            RunOne(seed, tally);
            if (HasFatalFailure()) return;
        }
        std::printf("%zu mutants from seed %u\n%-20s", seeds.size(), firstSeed, "file, byte order");
        for (uint32_t o = 0; o < kOutcomes; ++o) std::printf(" %15s", OutcomeName(Outcome(o)));
        std::printf("\n");
        std::array<uint32_t, kOutcomes> total{};
        for (const auto& [file, counts] : tally.byFile) {
            std::printf("%-20s", file.c_str());
            for (uint32_t o = 0; o < kOutcomes; ++o) {
                std::printf(" %15u", counts[o]);
                total[o] += counts[o];
            }
            std::printf("\n");
        }
        std::printf("%-20s", "all");
        for (uint32_t c : total) std::printf(" %15u", c);
        std::printf("\nclean errors by code:");
        for (const auto& [code, n] : tally.codes) std::printf(" %d: %u", code, n);
        std::printf("\nstructure taken for truth: %zu (%u with segments in two chains)\n",
                    tally.taken.size(), tally.sharedChains);
        for (const std::string& t : tally.taken) std::printf("  %s\n", t.c_str());
        for (size_t i = 0; i < tally.failures.size() && i < 20; ++i)
            ADD_FAILURE() << tally.failures[i];
        EXPECT_EQ(tally.failures.size(), 0u);
    }
};

TEST_F(RelationalSweep, TheSoundDataBaseShowsEveryKindAndDiagnosesClean) {
    for (uint32_t order = 0; order < kOrders; ++order) {
        SCOPED_TRACE(OrderName(order));
        const Sound& sound = SoundOf(order, mDir);
        EXPECT_TRUE(sound.diagnosed);
        // A quarter of the entities through each table; A shows B's and
        // C's records too, B shows C's.
        EXPECT_EQ(sound.shown.rows.size(), size_t(kEntities) / 4 * (3 + 2 + 1 + 1));
        for (uint32_t role = 0; role < kRoles; ++role)
            EXPECT_FALSE(sound.images[role].empty()) << RoleName(role);
        // Every kind made it into the structure.
        const std::string all = [&] {
            std::string s;
            for (const std::string& l : sound.shown.structure) s += l + "\n";
            return s;
        }();
        for (const Column& c : kEveryKind) EXPECT_NE(all.find(c.mName), std::string::npos);
    }
}

// With seeds that found faults: 2197 flips a key of the structure's parent
// index, which then named an item of another parent (a field's flags read
// from another field's item), taken for truth.
TEST_F(RelationalSweep, MutantsGiveTheRightDataACleanErrorOrDamagedValues) {
    Sweep(0, 40, {1076, 1186, 2197});
}

// Index-file flips that made the structure's parent index miss an item: a
// field (1076) or a field's flag property (1186) read as absent, and the
// database opened with another structure. The open now refuses with 321.
TEST_F(RelationalSweep, AParentIndexThatMissesAnItemRefusesTheOpen) {
    for (const uint32_t seed : {1076u, 1186u}) {
        SCOPED_TRACE(seed);
        const Tally tally = RunNotTakenForTruth(seed);
        EXPECT_EQ(tally.codes, (std::map<int32_t, uint32_t>{{kErrCantReadDomain, 1}}));
    }
}

// Description-file damage that loses a field's Indexed flag (1020 flips
// 257 to 256, 3040 zeroes a block of flag items): the database opens with
// the field unindexed, and its Diagnose names the index file the flags
// deny.
TEST_F(RelationalSweep, ALostIndexedFlagIsNamedByDiagnose) {
    for (const uint32_t seed : {1020u, 3040u}) {
        SCOPED_TRACE(seed);
        const Tally tally = RunNotTakenForTruth(seed);
        EXPECT_TRUE(tally.failures.empty()) << tally.failures.front();
    }
}

// Description-file damage to an item's text alone, with nothing else on
// the disk to contradict it: a Boolean property's "0" read as "1" (seed
// 2051 made a field Unique, 272 to 274; seed 2360 made one Compressed, 256
// to 320) and a flipped name (seed 1220, "a_opt" to "a_Kpt"). Since the
// texts carry sums the seeds hit other bytes, so the same edits are made
// here on the stored texts, their sums kept: "0" at a dozen of its places
// in each byte order, spread over the file, the name where it lies. Each
// mutant is a clean error: the open refuses it (321), or, for an item the
// open does not read (a kind item's own "0"), Diagnose names it.
TEST_F(RelationalSweep, AnItemTextChangedOnTheDiskFailsItsSum) {
    struct Edit {
        uint32_t order;
        std::string from, to;
        uint32_t places;  // at most this many of its places, spread evenly
    };
    const Edit edits[] = {{1, "0", "1", 12}, {0, "0", "1", 12}, {0, "a_opt", "a_Kpt", 1}};
    for (const Edit& e : edits) {
        SCOPED_TRACE(e.from + " to " + e.to + ", " + OrderName(e.order));
        Image stored(e.from.begin(), e.from.end());
        const uint32_t sum = RDL_ItemTextSum(stored.data(), uint32_t(stored.size()));
        const bool big = e.order == 1;
        stored.insert(stored.end(),
                      {0, uint8_t(big ? sum >> 16 : sum), uint8_t(sum >> 8), uint8_t(big ? sum : sum >> 16)});
        const Image& sound = SoundOf(e.order, mDir).images[0];
        std::vector<size_t> places;
        for (auto at = sound.begin();
             (at = std::search(at, sound.end(), stored.begin(), stored.end())) != sound.end(); ++at)
            places.push_back(size_t(at - sound.begin()));
        ASSERT_FALSE(places.empty());
        Tally tally;
        const size_t step = std::max<size_t>(1, places.size() / e.places);
        uint32_t runs = 0;
        for (size_t i = 0; i < places.size(); i += step, ++runs)
            RunDamaged(
                e.order, 0,
                [&](const Image& in, std::string& text) {
                    Image out = in;
                    std::copy(e.to.begin(), e.to.end(), out.begin() + std::ptrdiff_t(places[i]));
                    text = "'" + e.from + "' at byte " + std::to_string(places[i]) + " stored as '" +
                           e.to + "'";
                    return out;
                },
                "", tally);
        EXPECT_TRUE(tally.taken.empty()) << tally.taken.front();
        EXPECT_TRUE(tally.failures.empty()) << tally.failures.front();
        uint32_t clean = 0;
        for (const auto& [file, counts] : tally.byFile) clean += counts[int(Outcome::kCleanError)];
        EXPECT_EQ(clean, runs);
        EXPECT_GE(tally.codes[kErrCantReadDomain], 1u);
    }
}

class RelationalSweepSlow : public RelationalSweep {
protected:
    void SweepScaled(uint32_t firstSeed) { Sweep(firstSeed, ztest::SlowScaled(400, 40, 20)); }
};
TEST_F(RelationalSweepSlow, Seeds1000To1399) {
    SweepScaled(1000);
}
TEST_F(RelationalSweepSlow, Seeds2000To2399) {
    SweepScaled(2000);
}
TEST_F(RelationalSweepSlow, Seeds3000To3399) {
    SweepScaled(3000);
}
TEST_F(RelationalSweepSlow, Seeds4000To4399) {
    SweepScaled(4000);
}

}  // namespace
