// Delimo through the stand-in host: a seeded round trip against the model in
// DelimoCsvModel.h, a table of files with their exact rows, the column-value
// outs, the failures that give nil, the registration and the buffer cap.
// Every test ends with a clean host and no file descriptor left.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "host/Host.h"
#include "tests/delimo/DelimoCsvModel.h"

namespace fs = std::filesystem;
using delimo_test::Row;
using standin::AsRef;
using standin::CursorValue;
using standin::DbCursorView;
using standin::Host;
using standin::HostOptions;
using standin::Ref;

namespace {

// Walk expects this type code on every value it reads, and the outs table reuses it. The 5 checked
// as a version in the registration test is a separate number.
constexpr uint8_t kTextType = 5;

// Listing the folder opens a descriptor of its own, which is counted too. That does no harm,
// because the result is only compared with another count taken the same way.
size_t OpenFileDescriptors() {
    size_t count = 0;
    for (auto it = fs::directory_iterator("/proc/self/fd"); it != fs::directory_iterator(); ++it) {
        ++count;
    }
    return count;
}

// The 200 limit applies to the escaped text, while the number in parentheses is the raw byte
// count: 100 NUL bytes become 400 characters, of which 200 are shown, followed by "...(100)".
std::string Printable(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c >= 32 && c < 127) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            // Because c is unsigned, a byte prints as exactly two hex digits, so 0xff gives \xff.
            // A signed char would widen to a negative int and print eight digits, more than hex
            // can hold.
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out.size() > 200 ? out.substr(0, 200) + "...(" + std::to_string(bytes.size()) + ")"
                            : out;
}

// A '|' inside a value is not escaped, so the column count is what tells {"a|b"} from {"a", "b"}:
// both print as [a|b], followed by 1 or 2 columns.
std::string RowText(const Row& row) {
    std::string out = "[";
    for (size_t i = 0; i < row.size(); ++i) {
        if (i) out += '|';
        out += Printable(row[i]);
    }
    return out + "] (" + std::to_string(row.size()) + " columns)";
}

// Fixture that owns one host and one temporary folder per test. Start must run before Open or
// Walk, which use host_ unchecked, and before TearDown, whose descriptor comparison would
// otherwise be made against 0 and fail.
class DelimoTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The random number keeps simultaneous runs of the same test out of each other's folder;
        // the test name shows which test a leftover folder belongs to.
        dir_ = fs::temp_directory_path() /
               ("delimo_test_" + std::to_string(std::random_device{}()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }

    void TearDown() override {
        if (host_) {
            // The report has to be taken while the host still exists. A test that has already
            // reset host_ skips this step and must ask for the report itself.
            for (const std::string& problem : host_->CleanReport()) ADD_FAILURE() << problem;
            host_.reset();
        }
        // The baseline was taken with the host loaded, while this count comes after its
        // destruction, so the two agree only if destroying the host closes nothing that loading
        // had left open.
        EXPECT_EQ(OpenFileDescriptors(), fdsBefore_) << "a file descriptor was left open";
        fs::remove_all(dir_);
    }

    Host& Start(HostOptions options = {}) {
        // Assigning alone would not be enough: make_unique would build the new host while the old
        // one was still alive.
        host_.reset();  // one host at a time
        host_ = std::make_unique<Host>(std::move(options));
        host_->Load(ZENDORA_DELIMO_PATH);
        // Taken after Load, so descriptors opened by loading belong to the baseline. A second
        // Start overwrites it, so a test that starts several hosts must compare the counts before
        // each restart.
        fdsBefore_ = OpenFileDescriptors();
        return *host_;
    }

    std::string WriteFile(const std::string& name, const std::string& bytes) {
        fs::path path = dir_ / name;
        // Binary mode keeps CR, LF and NUL bytes as given. The stream is a temporary, so it is
        // flushed and closed at the end of this statement, before a cursor can open the path. An
        // existing file of that name is replaced.
        std::ofstream(path, std::ios::binary).write(bytes.data(), bytes.size());
        return path.string();
    }

    // The local FolderItem reference ends when this returns, so the cursor is then used without
    // it.
    Ref Open(const std::string& path) {
        Ref file = host_->FolderItem(path);
        return AsRef(host_->CallModuleMethod("OpenCSVCursor", {file}));
    }

    // Walks the whole cursor, checking every value's type and length word.
    std::vector<Row> Walk(const std::string& path) {
        Ref cursor = Open(path);
        // An ASSERT macro cannot be used in a function that returns a value, hence the EXPECT here
        // and the separate early return for a nil cursor.
        EXPECT_FALSE(cursor.IsNil()) << path;
        std::vector<Row> rows;
        if (cursor.IsNil()) return rows;
        DbCursorView view = host_->Cursor(cursor);
        cursor = standin::nil;  // the view's reference is the last one
        while (view.Next()) {
            Row row;
            // Asked again for each row, because rows of one file may differ in column count.
            int32_t count = view.ColumnCount();
            for (int32_t i = 0; i < count; ++i) {
                CursorValue v = view.Column(i);
                EXPECT_EQ(v.type, kTextType);
                EXPECT_EQ(v.length, static_cast<int32_t>(v.bytes.size()));
                EXPECT_TRUE(v.hasValue);
                row.push_back(v.bytes);
            }
            rows.push_back(std::move(row));
        }
        EXPECT_EQ(view.ColumnCount(), 0) << "column count after the last row";
        // The loop has already seen one false; this second call checks that the cursor does not
        // start again or read on.
        EXPECT_FALSE(view.Next()) << "a finished cursor stays finished";
        return rows;
    }

    // A failed ASSERT leaves only this helper, not the calling test. The size check must come
    // first, since the loop indexes both lists by the length of actual. At most five differing
    // rows are printed, so one early slip does not flood the log.
    static void ExpectRows(const std::vector<Row>& actual, const std::vector<Row>& expected) {
        ASSERT_EQ(actual.size(), expected.size()) << "row count";
        int shown = 0;
        for (size_t i = 0; i < actual.size() && shown < 5; ++i) {
            if (actual[i] != expected[i]) {
                ++shown;
                ADD_FAILURE() << "row " << i << "\n  got  " << RowText(actual[i]) << "\n  want "
                              << RowText(expected[i]);
            }
        }
    }

    std::unique_ptr<Host> host_;
    fs::path dir_;
    size_t fdsBefore_ = 0;
};

TEST_F(DelimoTest, RoundTripGivesTheGeneratorsRows) {
    Start();
    // The fixed seed gives the same file on each run of one build, so a failure can be repeated.
    delimo_test::GeneratedCsv csv = delimo_test::GenerateRoundTripCsv(20261227);
    // The generator and the model must agree before either judges the plug-in.
    ExpectRows(delimo_test::ModelRows(csv.text), csv.rows);
    // The aimed-at layout: CR LF across the end of the first read, an LF as
    // the last byte of the second, a row text ending with the third.
    constexpr size_t kRead = delimo_test::kFirstReadEnd;
    // With reads of 8192 bytes, CR is byte 8191, the last of the first read, and LF is byte 8192,
    // the first of the second. The next two checks put an LF at 16383, ending the second read, and
    // an 'f' at 24575, ending the third, with its LF in the fourth.
    ASSERT_EQ(csv.text.substr(kRead - 1, 2), "\r\n");
    ASSERT_EQ(csv.text.substr(2 * kRead - 2, 2), "f\n");
    ASSERT_EQ(csv.text.substr(3 * kRead - 1, 2), "f\n");

    ExpectRows(Walk(WriteFile("round.csv", csv.text)), csv.rows);
    // Checked right after the walk, while the host is still running, so an object kept alive until
    // shutdown would show here.
    EXPECT_TRUE(host_->Live().empty());
}

TEST_F(DelimoTest, RoundTripHoldsForOtherSeeds) {
    Start();
    // The same host serves all three files, so state carried over from one cursor to the next
    // could show as wrong rows.
    for (uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        delimo_test::GeneratedCsv csv = delimo_test::GenerateRoundTripCsv(seed);
        ExpectRows(Walk(WriteFile("seed.csv", csv.text)), delimo_test::ModelRows(csv.text));
    }
}

TEST_F(DelimoTest, FilesGiveExactlyTheirRows) {
    // With its LF, the 8191-byte line takes exactly 8192 bytes; the 8192-byte line fills that
    // space before its line end is reached.
    const std::string x8191(8191, 'x');
    const std::string x8192(8192, 'x');
    Row v130;
    std::string line130;
    for (int i = 0; i < 130; ++i) {
        line130 += (i ? "," : "") + std::to_string(i);
        // The line holds 0 to 129, but the expected row stops at 127, the 128th value.
        if (i < 128) v130.push_back(std::to_string(i));
    }
    struct Case {
        const char* name;
        std::string file;
        std::vector<Row> rows;
    };
    // The rows are written out by hand, so this table does not lean on the model. In "x""y","",
    // the doubled quote gives one quote byte, the bare pair an empty value, and the trailing comma
    // a third, empty column. The NUL case passes its length of 6, since a plain literal would end
    // at the zero byte.
    const Case cases[] = {
        {"empty file", "", {}},
        {"line ends only", "\r\n\n\r\r\r\n\n", {}},
        {"mixed line ends, blank lines skipped",
         "a\rb\nc\r\n\r\n\nd\r",
         {{"a"}, {"b"}, {"c"}, {"d"}}},
        {"last line without a line end", "a\nb,c", {{"a"}, {"b", "c"}}},
        {"quoted comma", "a,\"b,c\",d\n", {{"a", "b,c", "d"}}},
        {"doubled quote, pair of quotes, trailing comma", "\"x\"\"y\",\"\",\n", {{"x\"y", "", ""}}},
        {"blanks are kept", " a , b \n", {{" a ", " b "}}},
        {"quote inside a value toggles", "ab\"c,d\"e,f\n", {{"abc,de", "f"}}},
        {"unclosed quote runs to the line end", "\"a,b\nc\n", {{"a,b"}, {"c"}}},
        {"NUL and high bytes are data",
         std::string("a\0b,\xff\n", 6),
         {{std::string("a\0b", 3), "\xff"}}},
        {"rows differ in column count", "a\nb,c,d\n,\n", {{"a"}, {"b", "c", "d"}, {"", ""}}},
        {"130 values keep 128 columns", line130 + "\n", {v130}},
        {"line of 8191 bytes", x8191 + "\nnext\n", {{x8191}, {"next"}}},
        // A line that fills the first buffer is a row like any other.
        {"line of 8192 bytes", x8192 + "\r\nnext", {{x8192}, {"next"}}},
    };
    Start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectRows(Walk(WriteFile("case.csv", c.file)), c.rows);
    }
}

TEST_F(DelimoTest, ColumnValueFillsOnlyTheGivenOuts) {
    Start();
    Ref cursor = Open(WriteFile("two.csv", "a,bc\n"));
    ASSERT_FALSE(cursor.IsNil());
    DbCursorView view = host_->Cursor(cursor);
    ASSERT_TRUE(view.Next());
    ASSERT_EQ(view.ColumnCount(), 2);
    // The view passes only the outs in the mask; the others come back as
    // these markers, so a write through a null out would show.
    constexpr unsigned kValue = 1, kType = 2, kLength = 4;
    // The markers differ from both a real result and the 0 expected for a bad index, so the table
    // can tell an out left alone from one set to zero.
    constexpr uint8_t kNoType = 0xFF;
    constexpr int32_t kNoLength = INT32_MIN;
    struct Case {
        int32_t index;
        unsigned outs;
        bool hasValue;
        std::string bytes;
        uint8_t type;
        int32_t length;
    };
    // With two columns, index 1 is the last valid one. Indexes -1, 2 and INT32_MIN must give no
    // value and set the requested type and length to 0, while outs not requested keep their
    // markers.
    const Case cases[] = {
        {1, kValue | kType | kLength, true, "bc", kTextType, 2},
        {1, 0, false, "", kNoType, kNoLength},
        {1, kLength, false, "", kNoType, 2},
        {1, kType, false, "", kTextType, kNoLength},
        {0, kValue | kLength, true, "a", kNoType, 1},
        {-1, kValue | kType | kLength, false, "", 0, 0},
        {2, kValue | kType | kLength, false, "", 0, 0},  // index = column count
        {2, kType, false, "", 0, kNoLength},
        {INT32_MIN, kLength, false, "", kNoType, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("index " + std::to_string(c.index) + " outs " + std::to_string(c.outs));
        CursorValue v = view.ColumnRaw(c.index, c.outs);
        EXPECT_EQ(v.hasValue, c.hasValue);
        EXPECT_EQ(v.bytes, c.bytes);
        EXPECT_EQ(v.type, c.type);
        EXPECT_EQ(v.length, c.length);
    }
    EXPECT_FALSE(view.Next());
    EXPECT_EQ(view.ColumnCount(), 0);
    // After the last row the column count is 0, so index 0, valid a moment ago, must now act like
    // an index out of range.
    CursorValue after = view.Column(0);
    EXPECT_FALSE(after.hasValue);
    EXPECT_EQ(after.length, 0);
    EXPECT_EQ(after.type, 0);
}

TEST_F(DelimoTest, FailuresGiveNilAndLeaveNothing) {
    struct Case {
        const char* name;
        // Names of host functions to withhold from the plug-in in this case.
        std::set<std::string> missing;
        enum { NilItem, ItemWithoutPath, MissingFile, Directory, ExistingFile, ZeroInPath } item;
    };
    const Case cases[] = {
        {"nil FolderItem", {}, Case::NilItem},
        {"FolderItem without a path", {}, Case::ItemWithoutPath},
        {"missing file", {}, Case::MissingFile},
        // A directory opens, but every read of it fails: it is refused at
        // open rather than given as a cursor without rows.
        {"directory", {}, Case::Directory},
        {"no REALdbCursorFromDBCursor", {"REALdbCursorFromDBCursor"}, Case::ExistingFile},
        // A host without cursor registration is legal; it gives no cursor.
        {"no PluginRegisterDBCursor", {"PluginRegisterDBCursor"}, Case::ExistingFile},
        {"no REALpathFromFolderItem", {"REALpathFromFolderItem"}, Case::ExistingFile},
        // Cut at the zero byte the path would name another, existing file.
        {"path holding a zero byte", {}, Case::ZeroInPath},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostOptions options;
        options.missing = c.missing;
        Host& host = Start(options);
        std::string existing = WriteFile("rows.csv", "a,b\n");
        // Declared outside the block so that it outlives item: the FolderItem reference is gone
        // before the result is checked and the host is asked for its report.
        standin::Value result;
        {
            Ref item;
            switch (c.item) {
                case Case::NilItem:
                    break;
                case Case::ItemWithoutPath:
                    item = host.FolderItemWithoutPath();
                    break;
                case Case::MissingFile:
                    item = host.FolderItem((dir_ / "absent.csv").string());
                    break;
                case Case::Directory:
                    fs::create_directories(dir_ / "folder.csv");
                    item = host.FolderItem((dir_ / "folder.csv").string());
                    break;
                case Case::ExistingFile:
                    item = host.FolderItem(existing);
                    break;
                case Case::ZeroInPath:
                    // The zero byte is added as a counted string, because appending the literal
                    // "\0x" would stop at the zero and add nothing.
                    item = host.FolderItem(existing + std::string(1, '\0') + "x");
                    break;
            }
            result = host.CallModuleMethod("OpenCSVCursor", {item});
        }
        EXPECT_TRUE(standin::IsNil(result));
        // Dropped before the report, so that a cursor returned by mistake is not also listed
        // because this test still holds it.
        result = standin::nil;
        for (const std::string& problem : host.CleanReport()) ADD_FAILURE() << problem;
        EXPECT_EQ(OpenFileDescriptors(), fdsBefore_);
        // Each case has a host of its own, so report and descriptor count are checked above,
        // before the next Start replaces both host and baseline.
        host_.reset();
    }
}

TEST_F(DelimoTest, RegistersVersionThenCursorThenMethod) {
    Host& host = Start();
    EXPECT_EQ(host.AnnouncedVersions(), std::vector<int32_t>{5});
    ASSERT_GE(host.RegistrationLog().size(), 3u);
    // rfind with position 0 can match only at the start, so this tests for a prefix and leaves the
    // rest of the log entry free.
    EXPECT_EQ(host.RegistrationLog()[0].rfind("RegisterPluginVersion", 0), 0u);
    EXPECT_EQ(host.RegistrationLog()[1].rfind("PluginRegisterDBCursor", 0), 0u);
    EXPECT_EQ(host.RegistrationLog()[2].rfind("PluginRegisterMethod", 0), 0u);
    EXPECT_EQ(host.RegistrationLog().size(), 3u);

    ASSERT_EQ(host.ModuleMethods().size(), 1u);
    EXPECT_STREQ(host.ModuleMethods()[0].entry->declaration,
                 "OpenCSVCursor(f As FolderItem) As DatabaseCursor");
    EXPECT_EQ(host.ModuleMethods()[0].entry->secondFunction, nullptr);
    EXPECT_TRUE(host.Classes().empty());

    ASSERT_EQ(host.CursorDefinitions().size(), 1u);
    const HostDBCursorDefinition* def = host.CursorDefinitions()[0].record;
    EXPECT_EQ(def->version, 5);
    EXPECT_EQ(def->reserved, 0);
    EXPECT_NE(def->close, nullptr);
    EXPECT_NE(def->columnCount, nullptr);
    EXPECT_NE(def->columnValue, nullptr);
    EXPECT_NE(def->nextRow, nullptr);
    EXPECT_EQ(def->unused2, nullptr);
    EXPECT_EQ(def->unused3, nullptr);
    EXPECT_EQ(def->unused5, nullptr);
    // Slots without a function must be null, not merely unset.
    for (HostProc slot : def->unusedTail) EXPECT_EQ(slot, nullptr);
}

// A line must end before the largest buffer is full; one that does not ends
// the rows (nothing after it is read).
TEST_F(DelimoTest, LineAtTheBufferCapEndsTheRows) {
    // The y line and its LF take exactly kCap bytes and still make a row. The z line reaches kCap
    // bytes before its LF, so the rows end there and "lost" never appears, leaving two rows. The
    // file takes about 128 MiB of temporary space.
    constexpr size_t kCap = 64u * 1024u * 1024u;
    Start();
    std::string file = "first\n";
    file.append(kCap - 1, 'y');
    file += "\n";
    file.append(kCap, 'z');
    file += "\nlost\n";
    std::vector<Row> rows = Walk(WriteFile("huge.csv", file));
    file.clear();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], Row{"first"});
    ASSERT_EQ(rows[1].size(), 1u);
    // Size and content are checked apart, so a failure does not print a value of 64 MiB.
    EXPECT_EQ(rows[1][0].size(), kCap - 1);
    EXPECT_EQ(rows[1][0].find_first_not_of('y'), std::string::npos);
}

}  // namespace
