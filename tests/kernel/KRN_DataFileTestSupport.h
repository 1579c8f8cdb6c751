// Shared by the physical-file, logical-file and record-file tests: a scratch
// folder, process caches made fresh per test, and raw access to disk bytes.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "kernel/KRN_Cache.h"
#include "kernel/KRN_Exception.h"
#include "tests/support/ScratchDir.h"

namespace datafile_test {

namespace fs = std::filesystem;

// Fresh caches (the minimum main cache, so that logical files are evicted
// often) and a folder of their own for every test.
class DataFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        KRN_FreeCaches();
        KRN_InitCaches(kMinMainCacheSize);
        mScratch.emplace("zendora-datafile");
        mDir = mScratch->Path();
    }
    void TearDown() override {
        KRN_FreeCaches();
        mScratch.reset();
    }
    std::string Path(const char* name) const { return (mDir / name).string(); }

    fs::path mDir;
    // Removed with everything in it when the test ends, pass or fail.
    std::optional<ztest::ScratchDir> mScratch;
};

inline std::vector<uint8_t> ReadDisk(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
}

inline void WriteDisk(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Overwrites bytes at offset of a file on disk.
inline void PatchDisk(const std::string& path, size_t offset, const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> all = ReadDisk(path);
    if (all.size() < offset + bytes.size()) all.resize(offset + bytes.size());
    std::copy(bytes.begin(), bytes.end(), all.begin() + std::ptrdiff_t(offset));
    WriteDisk(path, all);
}

inline uint32_t LE32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
           uint32_t(b[at + 3]) << 24;
}

// The engine error code an expression raises, 0 when it raises none.
template <class F>
int32_t CodeOf(F&& f) {
    try {
        f();
    } catch (const xKRN_Exception& e) {
        return e.GetCode();
    }
    return 0;
}

}  // namespace datafile_test
