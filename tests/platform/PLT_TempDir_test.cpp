// Private temporary folders and removal that never follows a link.
#include "platform/PLT_TempDir.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/PLT_File.h"

namespace {

namespace fs = std::filesystem;

class PltTempDir : public testing::Test {
protected:
    void SetUp() override {
        // temp_directory_path() reads TMPDIR, so the folder is fixed here, before a test changes
        // the variable.
        dir = fs::temp_directory_path() /
              ("plt_tempdir_" + std::to_string(::getpid()) + "_" +
               testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        // The value is copied because setenv may invalidate the returned pointer. The flag keeps
        // an unset variable apart from an empty one, so TearDown can restore either state.
        const char* old = ::getenv("TMPDIR");
        hadTmp = old != nullptr;
        if (old) savedTmp = old;
    }
    void TearDown() override {
        if (hadTmp)
            ::setenv("TMPDIR", savedTmp.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        fs::remove_all(dir);
    }
    std::string Path(const char* name) const { return (dir / name).string(); }

    fs::path dir;
    bool hadTmp = false;
    std::string savedTmp;
};

TEST_F(PltTempDir, FoldersAreNewOwnerOnlyAndInTmpdir) {
    // With and without a trailing slash, the new folder must have the same parent.
    for (const std::string& tmp : {dir.string(), dir.string() + "/"}) {
        ::setenv("TMPDIR", tmp.c_str(), 1);
        std::string a, b;
        ASSERT_EQ(PLT_MakePrivateTempDir("zdx", &a), 0);
        ASSERT_EQ(PLT_MakePrivateTempDir("zdx", &b), 0);
        EXPECT_NE(a, b);
        EXPECT_EQ(fs::path(a).parent_path(), dir);
        // rfind with position 0 can match only at the start, so this tests for the prefix.
        EXPECT_EQ(fs::path(a).filename().string().rfind("zdx", 0), 0u);
        // The mask drops the set-id and sticky bits and leaves the nine permission bits, which
        // must be exactly 0700.
        EXPECT_EQ(fs::status(a).permissions() & fs::perms::all, fs::perms::owner_all);
        EXPECT_EQ(PLT_RemoveEmptyDir(a.c_str()), 0);
        EXPECT_EQ(PLT_RemoveEmptyDir(b.c_str()), 0);
        EXPECT_FALSE(fs::exists(a));
    }
    ::setenv("TMPDIR", Path("missing").c_str(), 1);
    std::string none;
    // A TMPDIR that does not exist is reported as an error, with no fall-back to another folder.
    EXPECT_EQ(PLT_MakePrivateTempDir("zdx", &none), kPLT_ErrPathNotFound);
}

TEST_F(PltTempDir, OnlyRegularFilesAreDeleted) {
    std::ofstream(Path("target")) << "x";
    fs::create_symlink(Path("target"), Path("link"));
    fs::create_symlink(Path("gone"), Path("dangling"));
    fs::create_directory(Path("folder"));

    // The link itself counts as present although its target does not exist; fs::exists would
    // follow it and answer false.
    EXPECT_TRUE(PLT_PathIsPresent(Path("dangling").c_str()));
    EXPECT_FALSE(PLT_PathIsPresent(Path("gone").c_str()));
    // A link is refused whether or not its target exists, so the result depends on the entry named
    // and not on what it points to.
    EXPECT_EQ(PLT_DeleteRegularFile(Path("link").c_str()), kPLT_ErrAccessDenied);
    EXPECT_EQ(PLT_DeleteRegularFile(Path("dangling").c_str()), kPLT_ErrAccessDenied);
    EXPECT_EQ(PLT_DeleteRegularFile(Path("folder").c_str()), kPLT_ErrAccessDenied);
    EXPECT_EQ(PLT_DeleteRegularFile(Path("gone").c_str()), kPLT_ErrFileNotFound);
    EXPECT_TRUE(fs::is_symlink(Path("link")));
    EXPECT_TRUE(fs::exists(Path("target")));
    // Deleted last, because the checks above need the link to have a live target.
    EXPECT_EQ(PLT_DeleteRegularFile(Path("target").c_str()), 0);
    EXPECT_FALSE(fs::exists(Path("target")));
}

}  // namespace
