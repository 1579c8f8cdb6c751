// The disk file: opening, sharing and deleting on the platform, creation,
// open counting, shortening with cached blocks, flushing while closed.
#include "kernel/KRN_FileWin.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "KRN_CacheTestFiles.h"

using cachetest::RecordingLocker;

namespace {

// Gives each test a folder of its own, named after the process and the test, so runs side by side
// do not meet. The cache is a member and therefore outlives the file objects that are local to a
// test body.
class KrnFileWin : public testing::Test {
protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() /
              ("krn_filewin_" + std::to_string(::getpid()) + "_" +
               testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    void TearDown() override {
        // Only one test makes "ro". The form with an error code keeps the call from throwing in
        // the tests where that file does not exist.
        std::error_code ec;
        std::filesystem::permissions(dir / "ro", std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(dir);
    }
    std::string Path(const char* name) const { return (dir / name).string(); }
    // Each call makes a new object, even for the same name. Two calls with "data" thus act as two
    // separate users of one file, though they share the cache.
    std::unique_ptr<KRN_FileWin> File(const char* name) {
        auto f = std::make_unique<KRN_FileWin>(Path(name).c_str());
        f->SetCache(&cache);
        return f;
    }
    void Put(const char* name, const std::string& bytes) {
        // The stream is a temporary and closes at the end of this statement, so the bytes are in
        // the file before the next line runs.
        std::ofstream(Path(name), std::ios::binary) << bytes;
    }
    // Reads with a standard stream, past the KRN cache, and so shows what has really been written
    // out. A file that cannot be opened reads as "".
    std::string Disk(const char* name) const {
        std::ifstream in(Path(name), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    KRN_Cache cache{102400};
    std::filesystem::path dir;
};

// Returns 0 when nothing is thrown. Exceptions from outside the xKRN_Exception tree pass through
// and fail the test.
int32_t CodeOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const xKRN_Exception& e) {
        return e.GetCode();
    }
    return 0;
}

TEST_F(KrnFileWin, PlatformCases) {
    Put("data", "abc");
    Put("ro", "xyz");
    ::chmod(Path("ro").c_str(), 0444);
    // Both holders stay open while the rows run. They cause the 32 for a second open or a delete
    // of "data"; "ro" is held as well, yet deleting it gives 5, so the missing write permission
    // decides there.
    auto holder = File("data");
    holder->Open();
    auto roHolder = File("ro");
    roHolder->Open();
    struct Row {
        const char* name;
        std::function<int32_t()> run;
        int32_t code;
    } rows[] = {
        {"missing file", [&] { return CodeOf([&] { File("nope")->Open(); }); }, 2},
        {"missing folder", [&] { return CodeOf([&] { File("no/such/file")->Open(); }); }, 3},
        {"second writable open", [&] { return CodeOf([&] { File("data")->Open(); }); }, 32},
        {"file without write bits opens read-only", [&] { return roHolder->IsReadOnly() ? 0 : -1; },
         0},
        {"read-only file shares reading",
         [&] {
             auto second = File("ro");
             return CodeOf([&] {
                 second->Open();
                 uint8_t b[3];
                 second->Read(b, 3);
                 second->Close();
             });
         },
         0},
        {"deleting an open file", [&] { return CodeOf([&] { File("data")->Delete(); }); }, 32},
        {"deleting a read-only file", [&] { return CodeOf([&] { File("ro")->Delete(); }); }, 5},
        {"writing a read-only file", [&] { return CodeOf([&] { roHolder->WriteAt("q", 0, 1); }); },
         5},
    };
    for (const Row& r : rows) EXPECT_EQ(r.run(), r.code) << r.name;
    holder->Close();
    roHolder->Close();
    // The refused deletes and the refused write must have left both files as they were.
    EXPECT_EQ(Disk("data"), "abc");
    EXPECT_EQ(Disk("ro"), "xyz");
}

TEST_F(KrnFileWin, CreateOverAnExistingFileLeavesItEmptyAndClosed) {
    Put("f", "old contents");
    auto f = File("f");
    f->Create();
    EXPECT_FALSE(f->IsOpen());
    EXPECT_TRUE(f->Exists());
    EXPECT_EQ(f->GetLength(), 0u);
    EXPECT_EQ(Disk("f"), "");
    // Closed means closed: another object may open it for writing.
    auto other = File("f");
    // A handle left open by Create would make this fail with 32, as the second writable open does
    // in PlatformCases.
    EXPECT_EQ(CodeOf([&] { other->Open(); }), 0);
    other->Close();
}

TEST_F(KrnFileWin, OpensAreCountedAndTheLastCloseClosesTheHandle) {
    Put("f", "0123456789");
    auto f = File("f");
    f->Open();
    // A second Open on the same object only raises its count, whereas a second object on the same
    // file is refused. Each Open needs its own Close.
    f->Open();
    EXPECT_EQ(f->GetOpenCount(), 2u);
    EXPECT_EQ(f->GetLength(), 10u);
    f->Close();
    EXPECT_TRUE(f->IsOpen());
    EXPECT_NE(f->GetFileHandle(), kPLT_NoFile);
    f->Close();
    EXPECT_FALSE(f->IsOpen());
    EXPECT_EQ(f->GetFileHandle(), kPLT_NoFile);
    f->Close();  // not open: nothing
    EXPECT_EQ(f->GetOpenCount(), 0u);
    EXPECT_EQ(f->GetLength(), 10u);  // closed: the size on disk
}

TEST_F(KrnFileWin, WriteAtPastTheEndExtendsTheFileFirst) {
    auto f = File("f");
    f->Create();
    f->Open();
    // The file is empty, so the two bytes land behind a gap of 5000: the length becomes 5000 + 2,
    // and the gap must read as zeros.
    EXPECT_EQ(f->WriteAt("xy", 5000, 2), 2u);
    EXPECT_EQ(f->GetLength(), 5002u);
    f->Close();
    // No Flush comes before this look at the disk: unlike the bytes of Write, those of WriteAt do
    // not wait in the cache after Close.
    const std::string disk = Disk("f");
    ASSERT_EQ(disk.size(), 5002u);
    EXPECT_EQ(disk.substr(5000), "xy");
    EXPECT_EQ(disk.find_first_not_of('\0'), 5000u);
}

TEST_F(KrnFileWin, ShorteningNeverWritesPastTheNewEndAndTellsLockers) {
    RecordingLocker locker;
    auto f = File("f");
    f->Create();
    f->Open();
    const std::string bytes(6000, 'q');
    f->Write(bytes.data(), 6000);  // one dirty block across the new end
    f->SetPosition(10000);
    f->Write("zz", 2);  // a dirty block beyond it
    KRN_Block** beyond = f->GetCurrentBlock();
    // The block starts at 6144 or later, so it lies wholly past the coming cut at 1500 and holds
    // none of the first 6000 bytes.
    ASSERT_GE((*beyond)->GetPosition(), 6144u);
    (*beyond)->Lock(&locker);
    // Drops the blocks past the new end even if they are locked. The locker hears of it exactly
    // once, with kBlockReleased, and its lock is gone, so it must not use the block afterwards.
    f->SetLength(1500);
    EXPECT_EQ(locker.Codes(), (std::vector<uint32_t>{kBlockReleased}));
    EXPECT_EQ(cache.GetLockedCount(), 0u);
    // Writing either dirty block in full would make the file longer than 1500 bytes again; the
    // block across the end may be written only up to it.
    f->Flush();
    EXPECT_EQ(Disk("f"), std::string(1500, 'q'));
    // Growing again shows zeros, never the old bytes.
    f->SetLength(3000);
    std::string back(3000, '?');
    f->SetPosition(0);
    f->Read(back.data(), 3000);
    // The cached block once held 'q' from 1500 on, so this fails if the cut leaves those bytes in
    // memory.
    EXPECT_EQ(back, std::string(1500, 'q') + std::string(1500, '\0'));
    f->Close();
    EXPECT_EQ(cache.CheckInvariants(), nullptr);
}

TEST_F(KrnFileWin, FlushOfAClosedFileWritesItsCachedBlocks) {
    auto f = File("f");
    f->Create();
    f->Open();
    f->Write("hello", 5);
    f->Close();  // not write-through: the bytes stay in the cache
    EXPECT_EQ(Disk("f"), "");
    // Flush has to reach the disk without an Open by the caller, and it leaves the file closed as
    // it was.
    f->Flush();
    EXPECT_FALSE(f->IsOpen());
    EXPECT_EQ(Disk("f"), "hello");
}

TEST_F(KrnFileWin, ReopenSeesBytesStillInTheCache) {
    auto f = File("f");
    f->Create();
    f->Open();
    f->Write("0123456789", 10);
    f->Close();
    f->Open();
    // The same steps in the flush test leave the disk file empty after Close, so the length of 10
    // can come only from the cached blocks.
    EXPECT_EQ(f->GetLength(), 10u);
    char back[10];
    f->Read(back, 10);
    EXPECT_EQ(std::string(back, 10), "0123456789");
    f->Close();
}

TEST_F(KrnFileWin, WriteThroughFileIsOnDiskAtOnce) {
    auto f = File("f");
    f->Create();
    f->Open();
    f->SetWriteThrough(true);
    f->Write("abc", 3);
    // Neither Flush nor Close has run yet, so Write itself must have put the bytes on disk.
    EXPECT_EQ(Disk("f"), "abc");
    f->Close();
}

TEST_F(KrnFileWin, DeletingTheObjectReleasesAForgottenOpenAndKeepsItsBytes) {
    {
        // The scope ends with the file still open. The destructor must write the cached bytes and
        // give up the handle, or the open of g below would fail with 32.
        auto f = File("f");
        f->Create();
        f->Open();
        f->Write("kept", 4);
    }  // never closed
    EXPECT_EQ(Disk("f"), "kept");
    auto g = File("f");
    EXPECT_EQ(CodeOf([&] { g->Open(); }), 0);
    g->Close();
    g->Delete();
    EXPECT_FALSE(g->Exists());
}

}  // namespace

namespace {

uint64_t gReserveCalls = 0;
// Counting starts at 1, so 0 refuses nothing.
uint64_t gRefuseReserveAt = 0;
// A disk that is full for one reservation: the given one (counted from 1).
int32_t FullAtOneReservation(PLT_FileChange change, int, uint64_t, uint64_t) {
    // Other kinds of change pass without being counted, so the number refers to reservations
    // alone.
    if (change != PLT_FileChange::kReserve) return 0;
    return ++gReserveCalls == gRefuseReserveAt ? kPLT_ErrDiskFull : 0;
}

// Measures the space allocated in units of 512 bytes, not the length, so room held past the end of
// the file shows up here.
uint64_t DiskSpace(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0);
    return uint64_t(st.st_blocks) * 512;
}

// Reservations, writes past the end and cuts in turn against a byte model:
// after each step the length (in memory and on disk) and every byte agree
// with the model, the space held ahead covers the length, and a full disk
// at any one reservation, also one inside the room held ahead, fails it
// with 112 and the file unchanged. After the last close no room is left
// held past the end.
TEST_F(KrnFileWin, ReservationsAheadAgreeWithTheModelAndAFullDiskChangesNothing) {
    struct Op {
        enum Kind { kReserve, kWrite, kCut } kind;
        // For kReserve the end to reserve up to, for kWrite the offset of three bytes, for kCut
        // the new length.
        uint64_t at;
    };
    const std::vector<Op> ops = {
        {Op::kReserve, 4096},    {Op::kWrite, 5000},     {Op::kReserve, 65536},
        {Op::kReserve, 70000},   {Op::kReserve, 300000}, {Op::kWrite, 310000},
        {Op::kCut, 20000},       {Op::kReserve, 40000},  {Op::kReserve, 1 << 20},
        {Op::kReserve, 1 << 21}, {Op::kCut, 0},          {Op::kReserve, 8192},
    };
    uint64_t reservations = 0;
    for (const Op& op : ops) reservations += op.kind == Op::kReserve ? 1 : 0;
    // The list holds eight reservations, so this makes nine rounds: round 0 without a refusal,
    // then one round for each reservation refused.
    for (uint64_t refuse = 0; refuse <= reservations; ++refuse) {
        SCOPED_TRACE("full disk at reservation " + std::to_string(refuse));
        const std::string path = Path("reserved");
        auto f = File("reserved");
        f->Create();
        f->Open();
        std::vector<uint8_t> model;
        gReserveCalls = 0;
        gRefuseReserveAt = refuse;
        // Installed after Create and Open, so the count covers only the operations in the list.
        const PLT_FileChangeHook old = PLT_SetFileChangeHook(FullAtOneReservation);
        uint8_t mark = 0;
        for (const Op& op : ops) {
            if (op.kind == Op::kReserve) {
                const int32_t code = CodeOf([&] { f->Reserve(op.at); });
                // A successful Reserve also lengthens the file, with zeros, but never shortens it.
                // After a refusal the model stays as it is, which is how the checks below prove
                // that nothing changed.
                if (code == 0 && op.at > model.size()) model.resize(op.at, 0);
                // This relies on each Reserve asking the platform exactly once, even when the room
                // held ahead already suffices; otherwise the count would drift from the list.
                EXPECT_EQ(code, gReserveCalls == refuse ? kPLT_ErrDiskFull : 0) << op.at;
                // The space is the file's now, also after a cut freed what
                // lay ahead before.
                if (code == 0) {
                    // Rounded down to whole units of 4096: for 70000 at least 69632 bytes must be
                    // allocated.
                    EXPECT_GE(DiskSpace(path), op.at / 4096 * 4096) << op.at;
                }
            } else if (op.kind == Op::kWrite) {
                // The values go on rising, 1 to 3 and then 4 to 6, so bytes from another write or
                // from a zeroed gap cannot pass for these.
                const uint8_t bytes[3] = {++mark, ++mark, ++mark};
                EXPECT_EQ(f->WriteAt(bytes, op.at, 3), 3u);
                if (op.at + 3 > model.size()) model.resize(op.at + 3, 0);
                std::copy(bytes, bytes + 3, model.begin() + op.at);
            } else {
                f->SetLength(op.at);
                model.resize(op.at);
            }
            ASSERT_EQ(f->GetLength(), model.size());
            ASSERT_EQ(std::filesystem::file_size(path), model.size());
            // A reserved end of 0 stands for no room held; any other value must not lie before the
            // end of the data.
            if (f->GetReservedEnd() != 0) {
                EXPECT_GE(f->GetReservedEnd(), model.size());
            }
            std::vector<uint8_t> disk(model.size());
            if (!disk.empty()) {
                ASSERT_EQ(f->ReadAt(disk.data(), 0, uint32_t(disk.size())), disk.size());
            }
            ASSERT_EQ(disk, model);
        }
        // Put back before the last Reserve, which has to succeed in every round.
        PLT_SetFileChangeHook(old);
        f->Reserve(1 << 20);
        EXPECT_GE(f->GetReservedEnd(), uint64_t(1 << 20));
        f->Close();
        // Close gives back the room held past the end: the space may exceed the length of 1048576
        // by at most 65536, while the length itself stays.
        EXPECT_LE(DiskSpace(path), uint64_t(1 << 20) + 65536);
        EXPECT_EQ(std::filesystem::file_size(path), uint64_t(1 << 20));
    }
}

}  // namespace
