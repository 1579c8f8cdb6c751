// The csvcat example as a program: run on the shipped sample, it prints each
// row's values TAB-separated, one LF-terminated line a row; every way it can
// fail (a path it cannot open, a line over the cursor's limit, output it
// cannot write) gives a message and a non-zero exit, and a FIFO or a device
// reads like a file.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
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
    const std::string longName = std::string(300, 'n') + ".csv";
    const std::string locked = WriteFile("locked.csv", "a,b\n");
    fs::permissions(locked, fs::perms::none);
    // Root reads a file whatever its mode.
    const bool rootReads = ::geteuid() == 0;
    const struct {
        const char* name;
        std::string argument;
        std::string output;
        std::string message;
    } cases[] = {
        {"missing file", "/nonexistent/dir/none.csv", "",
         "csvcat: cannot open '/nonexistent/dir/none.csv': No such file or directory\n"},
        {"directory", Path("folder.csv"), "",
         "csvcat: cannot open '" + Path("folder.csv") + "': Is a directory\n"},
        // The system's own reasons, never a library's internal text.
        {"empty path", "", "", "csvcat: cannot open '': No such file or directory\n"},
        {"name too long", longName, "",
         "csvcat: cannot open '" + longName + "': File name too long\n"},
        {"unreadable", locked, "", "csvcat: cannot open '" + locked + "': Permission denied\n"},
        {"full device", rows, ">/dev/full",
         "csvcat: cannot write the rows: No space left on device\n"},
        {"closed output", rows, ">&-",
         "csvcat: cannot write the rows: standard output is closed\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (rootReads && c.argument == locked) continue;
        fs::remove(dir_ / "out");
        ProgramRun run = Run(c.argument, c.output);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.message);
    }
}

// A TAB or a backslash in a value, printed raw, would add a column or make
// an escape ambiguous; they come out escaped, and an escape-like text in a
// value stays readable as what it was. (The cursor ends a row at every CR
// or LF, inside quotes too, so its values never hold a line end; csvcat
// escapes one all the same.)
TEST_F(Csvcat, TabsAndBackslashesInValuesAreEscaped) {
    const struct {
        const char* name;
        std::string csv;
        std::string out;
    } cases[] = {
        {"TAB", "\"p\tq\",r\n", "p\\tq\tr\n"},
        {"backslash", "\"c:\\n\",\\\n", "c:\\\\n\t\\\\\n"},
        {"plain", "a,b\nc,d\n", "a\tb\nc\td\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramRun run = Run(WriteFile("escapes.csv", c.csv));
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.out, c.out);
    }
    // The usage text says so.
    const std::string command = "'" + std::string(ZENDORA_CSVCAT_PATH) + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string text;
    char buffer[512];
    while (size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, got);
    EXPECT_EQ(WEXITSTATUS(::pclose(pipe)), 2);
    EXPECT_NE(text.find("usage: csvcat FILE.csv"), std::string::npos) << text;
    EXPECT_NE(text.find("\\n, \\r, \\t or \\\\"), std::string::npos) << text;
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
