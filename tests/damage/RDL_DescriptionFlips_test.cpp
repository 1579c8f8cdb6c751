// Seeded byte flips of the description file, which holds the structure (the
// system-item tables) of the stored chain A <- B <- C of
// tests/support/StoredChain.h: each damaged file set is opened; the open
// must end in a clean engine error (an xKRN_Exception with its code) that
// changed no byte of any file, or in a structure that is whole.
//
// Whole means: every table keeps its invariants, its records read (or fail
// with an engine error), and the structure saves and opens again as it
// was. It need not be the saved one: the file's bytes carry no checksum, so
// a flip inside a stored text (a field's name, a length, a date setting)
// can read back as another value with no check able to tell; the counts of
// each outcome are printed. Also writes and checks the seed corpus of the
// fuzz target over the description file (tests/fuzz/description_fuzz.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernel/KRN_Cache.h"
#include "kernel/KRN_Exception.h"
#include "tables/KRN_Engine.h"
#include "tests/kernel/KRN_DataFileTestSupport.h"
#include "tests/support/SlowTest.h"
#include "tests/support/StoredChain.h"

namespace {

namespace fs = std::filesystem;
using Image = std::vector<uint8_t>;
using Files = std::map<std::string, Image>;  // file name → bytes

constexpr uint8_t kOrders[] = {0, 1};  // little, big
const char* OrderName(uint8_t order) {
    return order ? "big" : "little";
}
// Entities of the sound database: a few segments of every file.
constexpr int kEntities = 30;
constexpr size_t kSegment = stored_chain::kSegmentSize;

// Every file of a folder.
Files ReadFolder(const fs::path& dir) {
    Files out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file())
            out[e.path().filename().string()] = datafile_test::ReadDisk(e.path().string());
    return out;
}
void WriteFolder(const fs::path& dir, const Files& files) {
    for (const auto& e : fs::directory_iterator(dir)) fs::remove(e.path());
    for (const auto& [name, bytes] : files) datafile_test::WriteDisk((dir / name).string(), bytes);
}

// What an open database shows: its structure, then every table's rows.
std::vector<std::string> Show(const RDL_DataBase& db) {
    std::vector<std::string> out = stored_chain::Describe(db, kFieldUniqueCompanion);
    for (uint32_t i = 1; i <= db.GetUserTableCount(); ++i)
        for (const stored_chain::Row& row : stored_chain::Walk(db.GetUserTable(i))) {
            std::string line = db.GetUserTable(i)->GetName().CStr();
            for (const auto& [field, text] : row) line += " " + field + "=" + text;
            out.push_back(line);
        }
    return out;
}

// Seeded flips of one description file. Most of the file is free room in
// its segments: half the flips hit a byte in use, the others any byte of a
// segment in use.
class Flipper {
public:
    explicit Flipper(const Image& sound) : mSound(sound) {
        for (size_t at = 0; at < sound.size(); ++at)
            if (sound[at] != 0) mInUse.push_back(at);
        for (size_t segment = 0; segment * kSegment < sound.size(); ++segment) {
            const auto begin = sound.begin() + std::ptrdiff_t(segment * kSegment);
            const auto end =
                sound.begin() + std::ptrdiff_t(std::min(sound.size(), (segment + 1) * kSegment));
            if (std::any_of(begin, end, [](uint8_t b) { return b != 0; }))
                for (auto at = begin; at != end; ++at)
                    mInUsedSegment.push_back(size_t(at - sound.begin()));
        }
    }
    // One to four bytes flipped, as the seed says.
    Image Apply(uint32_t seed) const {
        std::mt19937 random(seed);
        Image bytes = mSound;
        const uint32_t flips = 1 + random() % 4;
        for (uint32_t i = 0; i < flips; ++i) {
            const std::vector<size_t>& from = i % 2 ? mInUsedSegment : mInUse;
            bytes[from[random() % from.size()]] ^= uint8_t(1 + random() % 255);
        }
        return bytes;
    }

private:
    const Image& mSound;
    std::vector<size_t> mInUse, mInUsedSegment;
};

class DescriptionFlips : public datafile_test::DataFileTest {
protected:
    void SetUp() override {
        DataFileTest::SetUp();
        KRN_InitEngine();
    }
    void TearDown() override {
        KRN_ShutDownEngine();
        DataFileTest::TearDown();
    }
    // The sound database of one byte order in its own folder; its files.
    Files MakeSound(uint8_t order) {
        const fs::path dir = mDir / (std::string("sound-") + OrderName(order));
        fs::remove_all(dir);
        fs::create_directories(dir);
        stored_chain::MakeSoundDataBase((dir / "db").string(), order, kEntities);
        return ReadFolder(dir);
    }
    std::string DescriptionName() const {
        return fs::path(stored_chain::FilePaths("db")[0]).filename().string();
    }

    // Flips the seeded mutants of each byte order's description file.
    void Sweep(const std::vector<uint32_t>& seeds) {
        const fs::path dir = mDir / "work";
        fs::create_directories(dir);
        const std::string base = (dir / "db").string();
        std::map<std::string, uint32_t> outcomes;
        for (uint8_t order : kOrders) {
            SCOPED_TRACE(OrderName(order));
            const Files sound = MakeSound(order);
            WriteFolder(dir, sound);
            std::vector<std::string> expected;
            {
                RDL_DataBase db;
                db.Open(base.c_str(), nullptr);
                expected = Show(db);
            }
            ASSERT_EQ(expected.size(), 3 + stored_chain::kColumnsA.size() * 3 +
                                           stored_chain::kColumnsB.size() * 2 +
                                           stored_chain::kColumnsC.size() + kEntities * 2u);
            const Flipper flipper(sound.at(DescriptionName()));
            for (uint32_t seed : seeds) {
                SCOPED_TRACE("seed " + std::to_string(seed));
                Files damaged = sound;
                damaged[DescriptionName()] = flipper.Apply(seed);
                WriteFolder(dir, damaged);
                outcomes[Outcome(base, dir, damaged, expected)]++;
                KRN_GetMainCache()->Reset();
                KRN_GetSmallCache()->Reset();
            }
        }
        std::string line;
        for (const auto& [what, count] : outcomes)
            line += " " + what + ": " + std::to_string(count);
        std::printf("outcomes of %zu mutants each way:%s\n", seeds.size(), line.c_str());
    }

    // Opens the damaged set at base and judges it; the outcome's name.
    std::string Outcome(const std::string& base, const fs::path& dir, const Files& damaged,
                        const std::vector<std::string>& expected) {
        auto db = std::make_unique<RDL_DataBase>();
        const int32_t refused = datafile_test::CodeOf([&] { db->Open(base.c_str(), nullptr); });
        if (refused != 0) {
            db.reset();
            // A failed open writes nothing.
            EXPECT_TRUE(ReadFolder(dir) == damaged) << "code " << refused;
            return "refused " + std::to_string(refused);
        }
        std::vector<std::string> shown;
        const int32_t unread = datafile_test::CodeOf([&] { shown = Show(*db); });
        db.reset();
        if (unread != 0) return "opened, reading refused " + std::to_string(unread);
        if (shown == expected) return "as saved";
        for (const std::string& l : shown) EXPECT_EQ(l.find("BROKEN"), std::string::npos) << l;
        // What loaded saves and opens again as it was.
        std::vector<std::string> again;
        const int32_t code = datafile_test::CodeOf([&] {
            {
                RDL_DataBase db;
                db.Open(base.c_str(), nullptr);
                db.SaveStructure();
            }
            RDL_DataBase db;
            db.Open(base.c_str(), nullptr);
            again = Show(db);
        });
        if (code != 0) return "changed, then refused " + std::to_string(code);
        EXPECT_EQ(again, shown);
        return "changed";
    }
};

std::vector<uint32_t> Seeds(uint32_t first, uint32_t count) {
    std::vector<uint32_t> seeds;
    for (uint32_t s = first; s < first + count; ++s) seeds.push_back(s);
    return seeds;
}

// With seeds that found faults: 1162 and 2449 loaded a nameless field, or
// read one of two items of one property; 2019 wrote a Value onto another
// item through an index entry whose record had gone.
TEST_F(DescriptionFlips, EachFlipGivesACleanErrorOrAWholeStructure) {
    std::vector<uint32_t> seeds = Seeds(0, 60);
    seeds.insert(seeds.end(), {1162, 2019, 2449});
    Sweep(seeds);
}

class DescriptionFlipsSlow : public DescriptionFlips {};
TEST_F(DescriptionFlipsSlow, Seeds1000To1999) {
    Sweep(Seeds(1000, ztest::SlowScaled(1000, 40, 20)));
}

// The seed corpus of the fuzz target over the description file: a byte
// saying the byte order (0 little, 1 big), then the description file; the
// two sound files and three mutants of each. The committed files must be
// what this code makes; ZENDORA_WRITE_FUZZ_CORPUS=1 writes them instead.
TEST_F(DescriptionFlips, FuzzSeedCorpusIsTheSoundDescriptionFileAndItsMutants) {
    const fs::path dir = fs::path(ZENDORA_SOURCE_DIR) / "tests/fuzz/corpus/description";
    std::map<std::string, Image> seeds;
    for (uint8_t order : kOrders) {
        const Image sound = MakeSound(order).at(DescriptionName());
        // The same calls make the same bytes, or the target's own sound
        // files would not match the corpus.
        EXPECT_TRUE(MakeSound(order).at(DescriptionName()) == sound);
        const auto seed = [&](const std::string& name, const Image& bytes) {
            Image input{order};
            input.insert(input.end(), bytes.begin(), bytes.end());
            seeds[name + "_" + OrderName(order)] = input;
        };
        seed("sound", sound);
        const Flipper flipper(sound);
        for (uint32_t s : {1u, 2u, 3u}) seed("mutant_" + std::to_string(s), flipper.Apply(s));
    }
    const char* write = std::getenv("ZENDORA_WRITE_FUZZ_CORPUS");
    if (write && std::string(write) == "1") {
        fs::create_directories(dir);
        for (const auto& [name, bytes] : seeds)
            datafile_test::WriteDisk((dir / name).string(), bytes);
    }
    for (const auto& [name, bytes] : seeds) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(datafile_test::ReadDisk((dir / name).string()) == bytes)
            << "the committed seed differs; ZENDORA_WRITE_FUZZ_CORPUS=1 writes it again";
    }
}

}  // namespace
