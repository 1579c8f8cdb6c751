// ztest::ScratchDir: a test's own scratch folder, made fresh and removed with
// everything in it when the holder goes, whether the test passed or failed.
//
// The folder is "<TMPDIR or /tmp>/<prefix>-<pid>-<n>-<test name>", one level
// deep whatever the test's name: a parameterised test's name holds a '/',
// which would otherwise make a nested folder whose outer half stays behind.
// Modes a test took away from a folder are given back before the removal,
// so nothing a test locked stays. Never removes anything
// outside its own folder.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <system_error>

namespace ztest {

// The current test's full name ("Suite.Test/Case") as one folder-name
// component: anything but letters, digits, '-' and '_' becomes '_'.
inline std::string ScratchName() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "none";
    for (char& c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!plain) c = '_';
    }
    return name;
}

class ScratchDir {
public:
    explicit ScratchDir(const std::string& prefix) {
        static std::atomic<unsigned> counter{0};
        mPath = std::filesystem::temp_directory_path() /
                (prefix + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
                 ScratchName());
        std::filesystem::remove_all(mPath);
        std::filesystem::create_directories(mPath);
    }
    ~ScratchDir() { Remove(); }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& Path() const { return mPath; }
    std::string Path(const std::string& name) const { return (mPath / name).string(); }

    // Removes the folder now (also done by the destructor); safe to repeat.
    void Remove() {
        if (mPath.empty()) return;
        namespace fs = std::filesystem;
        std::error_code ec;
        fs::permissions(mPath, fs::perms::owner_all, fs::perm_options::add, ec);
        // A folder inside needs its modes back to be emptied; a link is
        // never followed, so nothing outside changes.
        for (auto it = fs::recursive_directory_iterator(mPath, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            std::error_code kind;
            if (!it->is_symlink(kind) && it->is_directory(kind))
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, kind);
        }
        fs::remove_all(mPath, ec);
        mPath.clear();
    }

private:
    std::filesystem::path mPath;
};

}  // namespace ztest
