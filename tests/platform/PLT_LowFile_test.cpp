// The header-only low file layer: what opens for reading and what is refused,
// and that a refusal leaves no descriptor behind.
#include "platform/PLT_LowFile.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;

// The count includes the descriptor the directory iterator itself holds while listing, so a single
// result is not exact. That extra one is there on each call, so two results can be compared.
size_t OpenDescriptors() {
    size_t count = 0;
    for (auto it = fs::directory_iterator("/proc/self/fd"); it != fs::directory_iterator(); ++it)
        ++count;
    return count;
}

// Reads in pieces until a read returns zero or less. A negative result fails the test through the
// check after the loop, and the bytes gathered so far are still returned.
std::string ReadAll(int handle) {
    std::string out;
    char buffer[7];  // small, so a read returns part of the data
    int64_t got;
    while ((got = PLT_LowRead(handle, buffer, sizeof buffer)) > 0)
        out.append(buffer, static_cast<size_t>(got));
    EXPECT_EQ(got, 0) << "read error " << errno;
    return out;
}

class PltLowFile : public testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("plt_lowfile_" + std::to_string(::getpid()) + "_" +
               testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        // Taken once the folder is set up, as the baseline for TearDown. A test that leaves a
        // handle open therefore fails even when its own checks pass.
        descriptors = OpenDescriptors();
    }
    void TearDown() override {
        EXPECT_EQ(OpenDescriptors(), descriptors) << "a descriptor was left open";
        fs::remove_all(dir);
    }
    std::string Path(const char* name) const { return (dir / name).string(); }
    fs::path dir;
    size_t descriptors = 0;
};

TEST_F(PltLowFile, RegularFileIsReadToItsEnd) {
    // The stream is a temporary that is destroyed at the end of this statement, so the bytes are
    // flushed and the file is closed before it is opened for reading.
    std::ofstream(Path("a.csv"), std::ios::binary) << "a,b\nc,d\n";
    const int handle = PLT_LowOpenRead(Path("a.csv").c_str());
    ASSERT_NE(handle, kPLT_LowFileInvalid);
    EXPECT_EQ(ReadAll(handle), "a,b\nc,d\n");
    PLT_LowClose(handle);
}

TEST_F(PltLowFile, DirectoryAndMissingPathAreRefusedWithTheirReason) {
    // The name looks like a data file, so only the kind of the entry can cause the refusal. A
    // plain read-only open() accepts a folder on Linux, which makes this the case where a
    // descriptor could leak.
    fs::create_directories(Path("folder.csv"));
    const struct {
        std::string path;
        int error;
    } cases[] = {{Path("folder.csv"), EISDIR},
                 {dir.string(), EISDIR},
                 {Path("none.csv"), ENOENT},
                 {Path("none/x.csv"), ENOENT}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Cleared so that a value left by the previous case cannot satisfy the check.
        errno = 0;
        EXPECT_EQ(PLT_LowOpenRead(c.path.c_str()), kPLT_LowFileInvalid);
        EXPECT_EQ(errno, c.error);
    }
}

TEST_F(PltLowFile, DevicesAndFifosStillOpen) {
    const int null = PLT_LowOpenRead("/dev/null");
    ASSERT_NE(null, kPLT_LowFileInvalid);
    EXPECT_EQ(ReadAll(null), "");
    PLT_LowClose(null);

    const std::string fifo = Path("pipe.csv");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for reading waits for a writer.
    std::thread writer([&] { std::ofstream(fifo, std::ios::binary) << "x,y\nlast"; });
    int handle = PLT_LowOpenRead(fifo.c_str());
    EXPECT_NE(handle, kPLT_LowFileInvalid);
    if (handle != kPLT_LowFileInvalid) {
        EXPECT_EQ(ReadAll(handle), "x,y\nlast");
    } else {
        // After a refusal the writer thread may still be blocked in its own open, and join() would
        // then hang. This open pairs with it, and reading to the end lets it write and close.
        handle = ::open(fifo.c_str(), O_RDONLY);  // lets the writer finish
        ReadAll(handle);
    }
    writer.join();
    PLT_LowClose(handle);
}

}  // namespace
