// The csvcat example as a program: run on the shipped sample, it prints each
// row's values TAB-separated, one LF-terminated line a row; a missing file
// gives a message and a non-zero exit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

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

ProgramRun RunCsvcat(const std::string& argument) {
    fs::path dir =
        fs::temp_directory_path() / ("csvcat_test_" + std::to_string(std::random_device{}()));
    fs::create_directories(dir);
    std::string command = "'" ZENDORA_CSVCAT_PATH "' '" + argument + "' >'" +
                          (dir / "out").string() + "' 2>'" + (dir / "err").string() +
                          "'; echo $? >'" + (dir / "status").string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    ProgramRun run{std::atoi(ReadAll(dir / "status").c_str()), ReadAll(dir / "out"),
                   ReadAll(dir / "err")};
    fs::remove_all(dir);
    return run;
}

TEST(Csvcat, PrintsTheSampleRowsTabSeparated) {
    ProgramRun run = RunCsvcat(ZENDORA_SOURCE_DIR "/examples/data/sample.csv");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out,
              "id\tname\tcity\tnote\n"
              "1\tSmith, Anna\tOslo\tfirst row\n"
              "2\tO\"Brien\tCork\tsaid \"hi\"\n"
              "3\tLee\t\ttrailing comma\t\n"
              "4\t spaced \t\tlast row without a line end\n");
}

TEST(Csvcat, MissingFileGivesMessageAndFailure) {
    ProgramRun run = RunCsvcat("/nonexistent/dir/none.csv");
    EXPECT_NE(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("cannot open '/nonexistent/dir/none.csv'"), std::string::npos)
        << run.err;
}

}  // namespace
