// Fuzz target over the description file, which holds a database's structure
// (the system-item tables): the input's first byte picks the byte order of
// the sound database of tests/support/StoredChain.h (bit 0 set: big-endian)
// and the rest is its description file. The sound database's other files,
// made once per process by the same calls, stand beside it. The set is
// opened, every table's records are read, the structure is saved, one
// record is added, and the set is closed, opened and read again. Every input
// must end in success or an engine error (xKRN_Exception), never a crash, a
// hang or a sanitizer report. The seed corpus (corpus/description) is the two
// sound description files and a few flipped ones, written by the test
// DescriptionFlips.FuzzSeedCorpusIsTheSoundDescriptionFileAndItsMutants.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "kernel/KRN_Cache.h"
#include "tables/KRN_Engine.h"
#include "tests/fuzz/FuzzScratch.h"
#include "tests/support/StoredChain.h"

namespace {

namespace fs = std::filesystem;
using fuzz_support::Guard;
using Image = std::vector<uint8_t>;

// As the seed corpus's sound databases were made.
constexpr int kEntities = 30;

Image ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
void WriteFile(const fs::path& path, const uint8_t* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
}

// The files of the sound database of each byte order but its description
// file: file name → bytes.
using Files = std::map<std::string, Image>;
class Sound {
public:
    Sound() {
        for (uint8_t order : {uint8_t{0}, uint8_t{1}}) {
            const fs::path dir = mScratch.Folder() / ("sound-" + std::to_string(order));
            fs::create_directories(dir);
            stored_chain::MakeSoundDataBase((dir / "db").string(), order, kEntities);
            for (const auto& e : fs::directory_iterator(dir))
                if (e.path().filename() != DescriptionName())
                    mFiles[order][e.path().filename().string()] = ReadFile(e.path());
        }
        fs::create_directories(mScratch.Folder() / "work");
        mBase = (mScratch.Folder() / "work" / "db").string();
    }
    static fs::path DescriptionName() {
        return fs::path(stored_chain::FilePaths("db")[0]).filename();
    }
    const Files& OtherFiles(uint8_t order) const { return mFiles[order & 1]; }
    const std::string& Base() const { return mBase; }
    fs::path Folder() const { return mScratch.Folder() / "work"; }

private:
    fuzz_support::Scratch mScratch{"description"};
    Files mFiles[2];
    std::string mBase;
};

// Reads every record of every table.
void ReadAll(const RDL_DataBase& db) {
    for (uint32_t i = 1; i <= db.GetUserTableCount(); ++i) stored_chain::Walk(db.GetUserTable(i));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    if (!KRN_GetMainCache()) {
        KRN_InitCaches(kMinMainCacheSize);
        KRN_InitEngine();
    }
    static const Sound sound;
    for (const auto& e : fs::directory_iterator(sound.Folder())) fs::remove(e.path());
    for (const auto& [name, bytes] : sound.OtherFiles(data[0]))
        WriteFile(sound.Folder() / name, bytes.data(), bytes.size());
    WriteFile(sound.Folder() / Sound::DescriptionName(), data + 1, size - 1);

    Guard([&] {
        RDL_DataBase db;
        db.Open(sound.Base().c_str(), nullptr);
        ReadAll(db);
        db.SaveStructure();
        if (RDL_BaseObject* c = db.GetBaseObject("C")) {
            stored_chain::Fill(c, kEntities + 1);
            c->AddRecord();
        }
        db.Close();
    });
    Guard([&] {
        RDL_DataBase db;
        db.Open(sound.Base().c_str(), nullptr);
        ReadAll(db);
        db.Close();
    });
    // Nothing of this input may stay behind in the caches.
    Guard([] { KRN_GetMainCache()->Reset(); });
    Guard([] { KRN_GetSmallCache()->Reset(); });
    return 0;
}
