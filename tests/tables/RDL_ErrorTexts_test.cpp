// What a caller of the relational database reads when a file lets it down:
// opening a missing file, a folder or a file that is no database, creating
// in a missing folder, and a disk that fills (112) or a file that may grow
// no further (223) while records are added. Each error keeps its code, and
// its text starts with the code's own text and names the file; where the
// system gave a reason, that reason follows.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "kernel/KRN_Cache.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_String.h"
#include "platform/PLT_File.h"
#include "tables/KRN_Engine.h"
#include "tests/kernel/KRN_DataFileTestSupport.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/StoredChain.h"

namespace {

struct Raised {
    int32_t code = 0;
    std::string text;
};

Raised RaisedBy(const std::function<void()>& f) {
    try {
        f();
    } catch (const xKRN_Exception& e) {
        KRN_String text;
        e.GetErrorText(&text);
        return {e.GetCode(), text.CStr()};
    }
    return {};
}

// The text holds the code's own text first, then the file (whose path
// starts with file), then the system's reason.
void ExpectNamed(const Raised& r, int32_t code, const std::string& file, const char* reason) {
    EXPECT_EQ(r.code, code) << r.text;
    const std::string head = std::string(KRN_CodeText(code)) + ": " + file;
    EXPECT_EQ(r.text.rfind(head, 0), 0u) << r.text;
    const std::string tail = std::string(": ") + reason;
    ASSERT_GE(r.text.size(), head.size() + tail.size()) << r.text;
    EXPECT_EQ(r.text.substr(r.text.size() - tail.size()), tail) << r.text;
    EXPECT_EQ(r.text.find(": ", head.size()), r.text.size() - tail.size()) << r.text;
}

class RdlErrorTexts : public datafile_test::DataFileTest {
protected:
    void SetUp() override {
        DataFileTest::SetUp();
        KRN_InitEngine();
    }
    void TearDown() override {
        PLT_SetFileChangeHook(nullptr);
        KRN_ShutDownEngine();
        DataFileTest::TearDown();
    }
    static Raised Open(const std::string& base) {
        return RaisedBy([&] {
            RDL_DataBase db;
            db.Open(base.c_str(), nullptr);
        });
    }
    static Raised Create(const std::string& base) {
        return RaisedBy([&] {
            RDL_DataBase db;
            db.Create(base.c_str(), stored_chain::kSegmentSize, stored_chain::kOwnFilesStorageMode,
                      0);
        });
    }
    // A database with the stored chain, to which records are added until
    // the disk refuses; what the first refusal raised.
    Raised AddUntilRefused(const std::string& base, const std::function<void()>& limit) {
        RDL_DataBase db;
        db.Create(base.c_str(), stored_chain::kSegmentSize, stored_chain::kOwnFilesStorageMode, 0);
        const stored_chain::Tables t = stored_chain::MakeTables(&db);
        db.SaveStructure();
        db.Flush();
        limit();
        Raised first;
        for (int n = 1; n <= 4000 && first.code == 0; ++n) {
            first = RaisedBy([&] {
                stored_chain::Fill(t.a, n);
                t.a->AddRecord();
                if (n % 50 == 0) db.Flush();
            });
        }
        PLT_SetFileChangeHook(nullptr);
        return first;
    }
};

TEST_F(RdlErrorTexts, OpenAndCreateNameTheFileAndTheSystemsReason) {
    const std::string missing = Path("none");
    ExpectNamed(Open(missing), kPLT_ErrFileNotFound, missing + ".zds", std::strerror(ENOENT));
    EXPECT_EQ(Open(missing).text, "File not found: " + missing + ".zds: No such file or directory");

    const std::string folder = Path("folder");
    std::filesystem::create_directories(folder + ".zds");
    const Raised ofFolder = Open(folder);
    EXPECT_NE(ofFolder.code, 0);
    EXPECT_NE(ofFolder.text.find(folder + ".zds"), std::string::npos) << ofFolder.text;
    EXPECT_EQ(ofFolder.text.rfind(KRN_CodeText(ofFolder.code), 0), 0u) << ofFolder.text;

    // A file that is no database: its header's geometry says so, and the
    // open says which file, never that the password is wrong.
    const std::string junk = Path("junk");
    std::ofstream(junk + ".zds") << std::string(20000, 'x');
    const Raised ofJunk = Open(junk);
    EXPECT_EQ(ofJunk.code, kErrDataFile);
    EXPECT_EQ(ofJunk.text, std::string(KRN_CodeText(kErrDataFile)) + ": " + junk + ".zds");
    // One shorter than a header: it ends before the header does.
    const std::string small = Path("small");
    std::ofstream(small + ".zds") << "hello, world\n";
    const Raised ofSmall = Open(small);
    EXPECT_NE(ofSmall.code, 0);
    EXPECT_EQ(ofSmall.text, std::string(KRN_CodeText(ofSmall.code)) + ": " + small + ".zds");

    const std::string nowhere = Path("no/such/folder/db");
    ExpectNamed(Create(nowhere), kPLT_ErrPathNotFound, nowhere + ".zds", std::strerror(ENOENT));
}

// A file past the process's file-size limit: the system answers EFBIG.
TEST_F(RdlErrorTexts, AFileThatMayGrowNoFurtherGives223NamingIt) {
    std::unique_ptr<test_support::FileSizeLimit> limit;
    const Raised r = AddUntilRefused(Path("big"), [&] {
        limit = std::make_unique<test_support::FileSizeLimit>(
            std::filesystem::file_size(Path("big.dat")) + 64 * 1024);
    });
    limit.reset();
    ExpectNamed(r, kPLT_ErrFileTooLarge, Path("big."), std::strerror(EFBIG));
}

// A disk that fills at a write of the data file (the seam every disk
// change passes through answers 112 from then on).
TEST_F(RdlErrorTexts, AFullDiskGives112NamingTheFile) {
    static int sWrites = 0;
    sWrites = 0;
    const Raised r = AddUntilRefused(Path("full"), [] {
        PLT_SetFileChangeHook([](PLT_FileChange, int, uint64_t, uint64_t) -> int32_t {
            return ++sWrites > 40 ? kPLT_ErrDiskFull : 0;
        });
    });
    EXPECT_EQ(r.code, kPLT_ErrDiskFull) << r.text;
    EXPECT_EQ(r.text.rfind("Disk full: " + Path("full."), 0), 0u) << r.text;
}

}  // namespace
