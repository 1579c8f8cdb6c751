// Fuzz target for KRN_DataFile: the input is the whole physical file. It is
// opened, its files table and every chain are read, the map and chains are
// checked, and then a logical file is made, written, grown, shortened and
// deleted and the file compacted. Every input must end in success or an
// engine error (xKRN_Exception), never a crash, a hang or a sanitizer report:
// geometry, counts, lengths and map entries all come from the input.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "kernel/KRN_Cache.h"
#include "kernel/KRN_DataFile.h"
#include "kernel/KRN_EmbededFile.h"
#include "tests/fuzz/FuzzScratch.h"

namespace {

// Bounds that keep one input quick whatever it claims.
constexpr uint32_t kMaxFilesRead = 64;
constexpr uint64_t kMaxBytesPerFile = 1 << 16;

using fuzz_support::Guard;

const std::string& ScratchPath() {
    static const fuzz_support::Scratch scratch("datafile");
    static const std::string path = (scratch.Folder() / "file.dat").string();
    return path;
}

void ReadEverything(KRN_DataFile& df) {
    KRN_FilesTableEmb& ft = df.GetFilesTable();
    const uint32_t slots = ft.GetSlotCount();
    uint32_t seen = 0;
    for (uint32_t i = 1; i < slots && seen < kMaxFilesRead; ++i) {
        KRN_FilesTableRecord r;
        ft.ReadRecord(int32_t(i), r);
        if (r.IsEmpty()) continue;
        ++seen;
        Guard([&] {
            KRN_FileStream f(&df, r.mID);
            f.Open();
            KRN_FileCloser closer(&f);
            const uint64_t n = f.GetLength() < kMaxBytesPerFile ? f.GetLength() : kMaxBytesPerFile;
            std::vector<uint8_t> bytes(n);
            if (n) f.Read(bytes.data(), uint32_t(n));
            KRN_String s;
            f.SetPosition(0);
            if (n >= 4) f.ReadString(s);
        });
    }
}

void WriteSomething(KRN_DataFile& df) {
    KRN_FileStream f(&df, KRN_EmbededFileID(0x7FFF0001u, 5, 1));
    f.Create();
    f.Open();
    KRN_FileCloser closer(&f);
    std::vector<uint8_t> bytes(3000, 0x5A);
    f.SetPosition(1500);
    f.Write(bytes.data(), uint32_t(bytes.size()));
    f.Flush();
    f.SetLength(9000);
    f.SetLength(100);
    closer.Close();
    f.Delete();
    df.Compact();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!KRN_GetMainCache()) KRN_InitCaches(kMinMainCacheSize);
    {
        std::ofstream out(ScratchPath(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    {
        KRN_DataFile df(ScratchPath().c_str());
        Guard([&] {
            df.Open();
            ReadEverything(df);
            KRN_String report;
            df.CheckChains(&report);
            WriteSomething(df);
            df.CheckChains(&report);
        });
        Guard([&] {
            while (df.IsOpen()) df.Close();
        });
    }
    // Nothing of this input may stay behind in the caches.
    Guard([] { KRN_GetMainCache()->Reset(); });
    Guard([] { KRN_GetSmallCache()->Reset(); });
    std::remove(ScratchPath().c_str());
    return 0;
}
