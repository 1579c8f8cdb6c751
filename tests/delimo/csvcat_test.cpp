// The csvcat example as a program: run on the shipped sample, it prints each
// row's values TAB-separated, one LF-terminated line a row; every way it can
// fail (a path it cannot open, a line over the cursor's limit, output it
// cannot write) gives a message and a non-zero exit, and a FIFO or a device
// reads like a file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "delimo/Delimo_CursorState.h"

namespace fs = std::filesystem;

namespace {

struct ProgramRun {
    int status;
    std::string out;
    std::string err;
};

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class Csvcat : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ =
            fs::temp_directory_path() / ("csvcat_test_" + std::to_string(std::random_device{}()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string Path(const char* name) const { return (dir_ / name).string(); }

    std::string WriteFile(const char* name, const std::string& bytes) const {
        std::ofstream(Path(name), std::ios::binary) << bytes;
        return Path(name);
    }

    // Runs `before` (a shell fragment, may be empty), then csvcat on
    // `argument` with its output sent to `output` (a shell redirection; by
    // default a file that the run's `out` then holds).
    ProgramRun Run(const std::string& argument, const std::string& output = "",
                   const std::string& before = "") const {
        const std::string command = "cd '" + dir_.string() + "' && " + before + "'" +
                                    ZENDORA_CSVCAT_PATH + "' '" + argument + "' " +
                                    (output.empty() ? ">out" : output) + " 2>err; echo $? >status";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return {std::atoi(ReadAll(dir_ / "status").c_str()), ReadAll(dir_ / "out"),
                ReadAll(dir_ / "err")};
    }

    fs::path dir_;
};

// The plug-in loads from its own file: a missing temporary folder is no
// obstacle.
TEST_F(Csvcat, PrintsTheSampleRowsTabSeparated) {
    for (const char* environment : {"", "TMPDIR=/nonexistent/tmp "}) {
        SCOPED_TRACE(environment);
        ProgramRun run = Run(ZENDORA_SOURCE_DIR "/examples/data/sample.csv", "", environment);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.out,
                  "id\tname\tcity\tnote\n"
                  "1\tSmith, Anna\tOslo\tfirst row\n"
                  "2\tO\"Brien\tCork\tsaid \"hi\"\n"
                  "3\tLee\t\ttrailing comma\t\n"
                  "4\t spaced \t\tlast row without a line end\n");
    }
}

TEST_F(Csvcat, FailuresGiveAMessageAndANonZeroExit) {
    fs::create_directories(Path("folder.csv"));
    const std::string rows = WriteFile("rows.csv", "a,b\n");
    const struct {
        const char* name;
        std::string argument;
        std::string output;
        std::string message;
    } cases[] = {
        {"missing file", "/nonexistent/dir/none.csv", "",
         "csvcat: cannot open '/nonexistent/dir/none.csv': no such file\n"},
        {"directory", Path("folder.csv"), "",
         "csvcat: cannot open '" + Path("folder.csv") + "': is a directory\n"},
        {"full device", rows, ">/dev/full",
         "csvcat: cannot write the rows: No space left on device\n"},
        {"closed output", rows, ">&-",
         "csvcat: cannot write the rows: standard output is closed\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(dir_ / "out");
        ProgramRun run = Run(c.argument, c.output);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.message);
    }
}

TEST_F(Csvcat, FifoAndDeviceReadLikeFiles) {
    ProgramRun run = Run("/dev/null");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");

    run = Run(Path("pipe.csv"), "", "mkfifo pipe.csv && (printf 'a,b\\nc' >pipe.csv &) && ");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "a\tb\nc\n");
}

// The cursor's rows end silently at a line too long for its largest buffer;
// csvcat says so. The longest line it reads is one byte shorter than that
// buffer.
TEST_F(Csvcat, ALineOverTheLimitStopsTheRowsWithAMessage) {
    const size_t longest = kDelimo_MaxBufferSize - 1;
    std::string file = "first\n";
    file.append(longest, 'y');
    file += "\r\nlast";
    ProgramRun run = Run(WriteFile("longest.csv", file));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(run.out == "first\n" + std::string(longest, 'y') + "\nlast\n");

    file.insert(6, "y");  // the long line is one byte too long now
    run = Run(WriteFile("over.csv", file));
    file.clear();
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "first\n");
    EXPECT_EQ(run.err, "csvcat: stopped at a line longer than the limit of " +
                           std::to_string(longest) +
                           " bytes; the rows from it on are not printed\n");
}

}  // namespace
