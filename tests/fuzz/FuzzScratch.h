// Shared by the fuzz targets: a scratch folder per process, so parallel
// fuzzing jobs do not meet (it goes at exit), and the guard that lets an
// engine error end one step of an input.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "kernel/KRN_Exception.h"

namespace fuzz_support {

class Scratch {
public:
    // The folder zendora-<name>-fuzz-<random> under TMPDIR (or /tmp).
    explicit Scratch(const char* name) {
        const char* dir = std::getenv("TMPDIR");
        mFolder =
            std::filesystem::path(dir && *dir ? dir : "/tmp") /
            ("zendora-" + std::string(name) + "-fuzz-" + std::to_string(std::random_device()()));
        std::filesystem::create_directories(mFolder);
    }
    ~Scratch() {
        std::error_code ec;
        std::filesystem::remove_all(mFolder, ec);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    const std::filesystem::path& Folder() const { return mFolder; }

private:
    std::filesystem::path mFolder;
};

// Runs f; an engine error ends it and nothing more.
template <class F>
void Guard(F&& f) {
    try {
        f();
    } catch (const xKRN_Exception&) {
    }
}

}  // namespace fuzz_support
