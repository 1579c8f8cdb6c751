// The platform file layer: error numbers, share modes through flock,
// positioned transfers at 64-bit offsets, deletion refusals, close-on-exec,
// reservations with room ahead.
#include "platform/PLT_File.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

class PltFile : public testing::Test {
protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() /
              ("plt_file_" + std::to_string(::getpid()) + "_" +
               testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string Path(const char* name) const { return (dir / name).string(); }
    void Put(const char* name, const std::string& bytes) const {
        std::ofstream(Path(name), std::ios::binary) << bytes;
    }
    std::filesystem::path dir;
};

TEST_F(PltFile, ErrnoMapsToTheWindowsNumbers) {
    Put("present", "x");
    struct Row {
        int err;
        const char* path;
        bool writing;
        int32_t code;
    } rows[] = {
        {ENOENT, nullptr, false, 2},         {ENOTDIR, nullptr, false, 3},
        {EMFILE, nullptr, false, 4},         {ENFILE, nullptr, false, 4},
        {EACCES, nullptr, false, 5},         {EPERM, nullptr, false, 5},
        {EROFS, nullptr, false, 5},          {EISDIR, nullptr, false, 5},
        {EBADF, nullptr, true, 5},           {EBADF, nullptr, false, 31},
        {ENOMEM, nullptr, false, 8},         {EWOULDBLOCK, nullptr, false, 32},
        {EEXIST, nullptr, false, 80},        {EINVAL, nullptr, false, 87},
        {ENOSPC, nullptr, false, 112},       {EDQUOT, nullptr, false, 112},
        {ENAMETOOLONG, nullptr, false, 206}, {EFBIG, nullptr, false, 223},
        {EIO, nullptr, false, 1117},         {ENOTSUP, nullptr, false, 31},
    };
    for (const Row& r : rows) {
        PLT_ClearLastSystemError();
        EXPECT_EQ(PLT_MapFileError(r.err, r.path, r.writing), r.code) << r.err;
        EXPECT_EQ(PLT_LastSystemError(), r.err);  // kept for the caller's message
        EXPECT_FALSE(PLT_SystemErrorText(r.err).empty());
    }
    const std::string inMissingFolder = Path("gone/file");
    const std::string inFolder = Path("file");
    EXPECT_EQ(PLT_MapFileError(ENOENT, inMissingFolder.c_str()), 3);
    EXPECT_EQ(PLT_MapFileError(ENOENT, inFolder.c_str()), 2);
}

// A device that is full answers ENOSPC as a full disk does: 112, and the
// system's reason is kept for the message. A folder opened as a file says
// why as well.
TEST_F(PltFile, AFullDeviceGives112AndKeepsTheSystemsReason) {
    int handle = kPLT_NoFile;
    ASSERT_EQ(PLT_FileOpen("/dev/full", false, &handle), 0);
    PLT_ClearLastSystemError();
    EXPECT_EQ(PLT_FileWrite(handle, "abc", 0, 3), kPLT_ErrDiskFull);
    EXPECT_EQ(PLT_LastSystemError(), ENOSPC);
    EXPECT_EQ(PLT_SystemErrorText(ENOSPC), "No space left on device");
    EXPECT_EQ(PLT_FileClose(handle), 0);

    std::filesystem::create_directories(Path("folder"));
    PLT_ClearLastSystemError();
    EXPECT_EQ(PLT_FileOpen(Path("folder").c_str(), true, &handle), kPLT_ErrAccessDenied);
    EXPECT_EQ(PLT_LastSystemError(), EISDIR);
}

TEST_F(PltFile, WritableOpensAreExclusiveAndReadOnlyOpensShare) {
    Put("f", "abc");
    const std::string p = Path("f");
    int a = kPLT_NoFile, b = kPLT_NoFile, c = kPLT_NoFile;
    ASSERT_EQ(PLT_FileOpen(p.c_str(), true, &a), 0);
    EXPECT_EQ(PLT_FileOpen(p.c_str(), true, &b), 0);    // shared reading
    EXPECT_EQ(PLT_FileOpen(p.c_str(), false, &c), 32);  // a writer must be alone
    EXPECT_EQ(c, kPLT_NoFile);
    EXPECT_EQ(PLT_FileCreate(p.c_str(), &c), 32);  // and Create leaves the file alone
    EXPECT_EQ(PLT_FileClose(a), 0);
    EXPECT_EQ(PLT_FileClose(b), 0);
    ASSERT_EQ(PLT_FileOpen(p.c_str(), false, &a), 0);
    EXPECT_EQ(PLT_FileOpen(p.c_str(), true, &b), 32);  // a reader waits for the writer
    uint64_t length = 0;
    EXPECT_EQ(PLT_FileGetLength(a, &length), 0);
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(PLT_FileClose(a), 0);
    // Closing released the lock.
    ASSERT_EQ(PLT_FileCreate(p.c_str(), &a), 0);
    EXPECT_EQ(PLT_FileGetLength(a, &length), 0);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(PLT_FileClose(a), 0);
}

TEST_F(PltFile, DescriptorsAreCloseOnExec) {
    Put("f", "abc");
    int fd = kPLT_NoFile;
    ASSERT_EQ(PLT_FileOpen(Path("f").c_str(), true, &fd), 0);
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
    PLT_FileClose(fd);
    ASSERT_EQ(PLT_FileCreate(Path("g").c_str(), &fd), 0);
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
    PLT_FileClose(fd);
}

TEST_F(PltFile, PositionedTransfersReachPast4GB) {
    int fd = kPLT_NoFile;
    ASSERT_EQ(PLT_FileCreate(Path("big").c_str(), &fd), 0);
    const uint64_t at = (uint64_t{5} << 30) + 3;
    ASSERT_EQ(PLT_FileWrite(fd, "tail", at, 4), 0);
    uint64_t length = 0;
    EXPECT_EQ(PLT_FileGetLength(fd, &length), 0);
    EXPECT_EQ(length, at + 4);
    char back[8] = {};
    uint32_t got = 0;
    EXPECT_EQ(PLT_FileRead(fd, back, at - 2, 8, &got), 0);
    EXPECT_EQ(got, 6u);  // short only at the end
    EXPECT_EQ(std::string(back, 6), std::string("\0\0tail", 6));
    EXPECT_EQ(PLT_FileRead(fd, back, at + 100, 8, &got), 0);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(PLT_FileSetLength(fd, 10), 0);
    EXPECT_EQ(PLT_FileGetLength(fd, &length), 0);
    EXPECT_EQ(length, 10u);
    uint64_t position = 0;
    EXPECT_EQ(PLT_FileSeek(fd, 0, kPLT_SeekEnd, &position), 0);
    EXPECT_EQ(position, 10u);
    EXPECT_EQ(PLT_FileSeek(fd, -20, kPLT_SeekCurrent, &position), 131);
    EXPECT_EQ(PLT_FileSync(fd), 0);
    PLT_FileClose(fd);
}

TEST_F(PltFile, WritingThroughAReadOnlyOpenIsDenied) {
    Put("f", "abc");
    int fd = kPLT_NoFile;
    ASSERT_EQ(PLT_FileOpen(Path("f").c_str(), true, &fd), 0);
    EXPECT_EQ(PLT_FileWrite(fd, "z", 0, 1), 5);
    PLT_FileClose(fd);
}

TEST_F(PltFile, StatAndDeleteTakeThePathLiterally) {
    Put("a*", "x");
    Put("ro", "y");
    ::chmod(Path("ro").c_str(), 0444);
    std::filesystem::create_directories(dir / "sub");
    const PLT_FileFacts star = PLT_FileStat(Path("a*").c_str());
    EXPECT_TRUE(star.exists);
    EXPECT_FALSE(star.readOnly);
    EXPECT_EQ(star.size, 1u);
    EXPECT_FALSE(PLT_FileStat(Path("a?").c_str()).exists);  // no wildcard matching
    const PLT_FileFacts missing = PLT_FileStat(Path("none").c_str());
    EXPECT_FALSE(missing.exists);
    EXPECT_TRUE(missing.readOnly);
    EXPECT_TRUE(PLT_FileStat(Path("ro").c_str()).readOnly);

    int fd = kPLT_NoFile;
    ASSERT_EQ(PLT_FileOpen(Path("a*").c_str(), true, &fd), 0);
    EXPECT_EQ(PLT_FileDelete(Path("a*").c_str()), 32);  // open somewhere
    PLT_FileClose(fd);
    EXPECT_EQ(PLT_FileDelete(Path("ro").c_str()), 5);
    EXPECT_EQ(PLT_FileDelete(Path("sub").c_str()), 5);
    EXPECT_EQ(PLT_FileDelete(Path("none").c_str()), 2);
    EXPECT_EQ(PLT_FileDelete(Path("gone/none").c_str()), 3);
    EXPECT_EQ(PLT_FileOpen(Path("sub").c_str(), true, &fd), 5);
    EXPECT_EQ(PLT_FileDelete(Path("a*").c_str()), 0);
    EXPECT_FALSE(PLT_FileStat(Path("a*").c_str()).exists);
    ::chmod(Path("ro").c_str(), 0644);
}

}  // namespace

namespace {

struct SeenChange {
    PLT_FileChange change;
    uint64_t position, count;
};
std::vector<SeenChange> gSeen;
int32_t gRefuseWith = 0;

int32_t RecordingHook(PLT_FileChange change, int, uint64_t position, uint64_t count) {
    gSeen.push_back({change, position, count});
    return gRefuseWith;
}

// The hook sees every change with its range, and a change it refuses is not
// made: the stop and failure tests rely on both.
TEST_F(PltFile, ChangeHookSeesEveryChangeAndCanRefuseIt) {
    int h = kPLT_NoFile;
    ASSERT_EQ(PLT_FileCreate(Path("hooked").c_str(), &h), 0);
    gSeen.clear();
    PLT_SetFileChangeHook(RecordingHook);
    for (const int32_t refuse : {0, kPLT_ErrDiskFull}) {
        SCOPED_TRACE(refuse);
        gRefuseWith = refuse;
        gSeen.clear();
        const uint64_t before = [&] {
            uint64_t n = 0;
            PLT_FileGetLength(h, &n);
            return n;
        }();
        EXPECT_EQ(PLT_FileWrite(h, "abcd", before + 10, 4), refuse);
        EXPECT_EQ(PLT_FileSetLength(h, before + 100), refuse);
        EXPECT_EQ(PLT_FileReserve(h, before + 200), refuse);
        ASSERT_EQ(gSeen.size(), 3u);
        EXPECT_EQ(gSeen[0].change, PLT_FileChange::kWrite);
        EXPECT_EQ(gSeen[0].position, before + 10);
        EXPECT_EQ(gSeen[0].count, 4u);
        EXPECT_EQ(gSeen[1].change, PLT_FileChange::kSetLength);
        EXPECT_EQ(gSeen[1].position, before + 100);
        EXPECT_EQ(gSeen[2].change, PLT_FileChange::kReserve);
        EXPECT_EQ(gSeen[2].position + gSeen[2].count, before + 200);
        uint64_t after = 0;
        PLT_FileGetLength(h, &after);
        EXPECT_EQ(after, refuse ? before : before + 200);
    }
    EXPECT_EQ(PLT_SetFileChangeHook(nullptr), RecordingHook);
    PLT_FileClose(h);
}

}  // namespace

namespace {

struct FileFacts {
    uint64_t size = 0;
    uint64_t allocated = 0;  // bytes of disk space the file holds
};

FileFacts FactsOf(int handle) {
    struct stat st {};
    EXPECT_EQ(fstat(handle, &st), 0);
    return {uint64_t(st.st_size), uint64_t(st.st_blocks) * 512};
}

bool AllZero(int handle, uint64_t from, uint64_t to) {
    std::vector<char> bytes(size_t(to - from), 1);
    uint32_t got = 0;
    EXPECT_EQ(PLT_FileRead(handle, bytes.data(), from, uint32_t(bytes.size()), &got), 0);
    return got == bytes.size() && std::all_of(bytes.begin(), bytes.end(), [](char c) {
               return c == 0;
           });
}

// Reservations with room ahead against the plain ones: after each, the
// length is exactly what was asked (the room ahead is no part of the
// file), the new bytes read as zeros, the hook has seen what a plain
// reservation shows it, and the space the call says it holds is held.
TEST_F(PltFile, ReservationsAheadKeepTheLengthAndShowTheHookThePlainChange) {
    int h = kPLT_NoFile;
    ASSERT_EQ(PLT_FileCreate(Path("ahead").c_str(), &h), 0);
    ASSERT_EQ(PLT_FileWrite(h, "head", 0, 4), 0);
    gSeen.clear();
    gRefuseWith = 0;
    PLT_SetFileChangeHook(RecordingHook);
    struct Step {
        uint64_t length, ahead;
    } steps[] = {
        {4096, 1 << 20},   // allocates ahead
        {8192, 1 << 20},   // inside the room: the length only
        {8192, 1 << 20},   // no growth, no change
        {5000, 1 << 20},   // shorter: left alone
        {1 << 20, 1 << 20},  // up to the room's end
        {(1 << 20) + 1, (2 << 20)},  // past it: more room
        {(3 << 20), 0},    // no room asked: a plain reservation
    };
    uint64_t allocated = 0;
    uint64_t length = 4;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.length);
        gSeen.clear();
        ASSERT_EQ(PLT_FileReserveAhead(h, s.length, s.ahead, &allocated), 0);
        const FileFacts f = FactsOf(h);
        if (s.length > length) {
            ASSERT_EQ(gSeen.size(), 1u);
            EXPECT_EQ(gSeen[0].change, PLT_FileChange::kReserve);
            EXPECT_EQ(gSeen[0].position, length);
            EXPECT_EQ(gSeen[0].count, s.length - length);
            EXPECT_TRUE(AllZero(h, length, s.length));
            length = s.length;
        } else {
            EXPECT_TRUE(gSeen.empty());
        }
        EXPECT_EQ(f.size, length);
        EXPECT_GE(allocated, length);
        EXPECT_GE(f.allocated, allocated / 4096 * 4096);
    }
    PLT_SetFileChangeHook(nullptr);
    PLT_FileClose(h);
}

// A refused reservation leaves the file as it was also where the room
// ahead holds its space, and the room given back leaves length and bytes.
TEST_F(PltFile, ARefusedReservationInsideTheRoomLeavesTheFileAndReleaseKeepsIt) {
    int h = kPLT_NoFile;
    ASSERT_EQ(PLT_FileCreate(Path("refused").c_str(), &h), 0);
    uint64_t allocated = 0;
    ASSERT_EQ(PLT_FileReserveAhead(h, 4096, 4 << 20, &allocated), 0);
    ASSERT_EQ(PLT_FileWrite(h, "data", 100, 4), 0);
    ASSERT_EQ(allocated, uint64_t(4 << 20));
    EXPECT_GE(FactsOf(h).allocated, uint64_t(4 << 20));
    PLT_SetFileChangeHook(RecordingHook);
    gRefuseWith = kPLT_ErrDiskFull;
    EXPECT_EQ(PLT_FileReserveAhead(h, 65536, 4 << 20, &allocated), kPLT_ErrDiskFull);
    gRefuseWith = 0;
    PLT_SetFileChangeHook(nullptr);
    EXPECT_EQ(FactsOf(h).size, 4096u);
    ASSERT_EQ(PLT_FileReleaseAhead(h), 0);
    const FileFacts f = FactsOf(h);
    EXPECT_EQ(f.size, 4096u);
    EXPECT_LT(f.allocated, uint64_t(1 << 20));
    char back[4] = {};
    uint32_t got = 0;
    ASSERT_EQ(PLT_FileRead(h, back, 100, 4, &got), 0);
    EXPECT_EQ(std::string(back, 4), "data");
    PLT_FileClose(h);
}

// Space held ahead is no promise that the length may grow: a length the
// process may not reach (its file size limit) fails inside the room with
// the file as it was and the room given back.
TEST_F(PltFile, ALengthRefusedInsideTheRoomLeavesTheFileAsItWas) {
    const std::string path = Path("limited");
    fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        int h = kPLT_NoFile;
        if (PLT_FileCreate(path.c_str(), &h) != 0) _exit(2);
        uint64_t allocated = 0;
        if (PLT_FileReserveAhead(h, 4096, 1 << 20, &allocated) != 0) _exit(3);
        if (allocated != uint64_t(1 << 20)) _exit(0);  // no allocation ahead here
        struct rlimit limit = {65536, 65536};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(4);
        if (PLT_FileReserveAhead(h, 200000, 1 << 20, &allocated) != kPLT_ErrFileTooLarge) _exit(5);
        if (FactsOf(h).size != 4096 || allocated != 0) _exit(6);
        if (FactsOf(h).allocated >= uint64_t(1 << 20)) _exit(7);
        _exit(0);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
