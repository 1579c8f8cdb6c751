// Fuzz target for a whole database: the input holds its four files (the
// header and layout of refdb::Pack in tests/support/ReferenceDataBase.h).
// The set is opened as the reference database's table, VarChar, BLOB and
// logical files, everything is read (records, live bits, index searches,
// values, logical files), a little of each kind is written and flushed, and
// the set is closed and opened and read again. Every input must end in
// success or an engine error (xKRN_Exception), never a crash, a hang or a
// sanitizer report. The seed corpus (corpus/database) is the reference
// database and a few of its mutants, written by the corruption sweep's test
// CorruptionSweep.FuzzSeedCorpusIsTheReferenceDataBaseAndItsMutants.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "kernel/KRN_Cache.h"
#include "tests/fuzz/FuzzScratch.h"
#include "tests/support/ReferenceDataBase.h"

namespace {

using fuzz_support::Guard;

const std::string& ScratchBase() {
    static const fuzz_support::Scratch scratch("database");
    static const std::string base = (scratch.Folder() / "db").string();
    return base;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!KRN_GetMainCache()) KRN_InitCaches(kMinMainCacheSize);
    const std::vector<std::string> paths = refdb::RolePaths(ScratchBase());
    const std::vector<std::vector<uint8_t>> files = refdb::Unpack(data, size);
    for (uint32_t role = 0; role < refdb::kRoles; ++role) {
        std::ofstream out(paths[role], std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(files[role].data()),
                  std::streamsize(files[role].size()));
    }
    refdb::Model model = refdb::ReferenceModel();
    Guard([&] {
        refdb::Session s(ScratchBase(), false);
        refdb::Compare(s, model);
        refdb::WriteSome(s, model, 1);
        s.Flush();
        s.Close();
    });
    Guard([&] {
        refdb::Session s(ScratchBase(), false);
        refdb::Compare(s, model);
        s.Close();
    });
    // Nothing of this input may stay behind in the caches.
    Guard([] { KRN_GetMainCache()->Reset(); });
    Guard([] { KRN_GetSmallCache()->Reset(); });
    for (const std::string& p : paths) std::remove(p.c_str());
    return 0;
}
