// Shared by the tests of the SQL statements run through ZKT_DataBase: the
// public interface started, and one open single-file database in a scratch
// folder that the tests fill with SQL.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/ZKT_DataBase.h"
#include "api/ZKT_Globals.h"
#include "tests/kernel/KRN_DataFileTestSupport.h"

namespace api_test {

// A new database keeps everything in its description file.
inline constexpr uint32_t kSqlSegmentSize = 4096;
inline constexpr uint8_t kSqlOneFileMode = 1;
inline constexpr const char kReportName[] = "Diagnose report.txt";

class SqlDataBaseTest : public datafile_test::DataFileTest {
protected:
    void SetUp() override {
        DataFileTest::SetUp();
        ZKT_Init();
        mDescription = Path("shop.zds");
        mDb = MakeDataBase(mDescription);
    }
    void TearDown() override {
        // Deletes every database still alive, which closes it.
        ZKT_ShutDown();
        DataFileTest::TearDown();
    }
    // A new open database at path, owned by ZKT_OpenDataBases.
    static ZKT_DataBase* MakeDataBase(const std::string& path) {
        auto* db = new ZKT_DataBase();
        db->Create(path.c_str(), kSqlSegmentSize, kSqlOneFileMode, 0);
        return db;
    }
    void Exec(const char* text) { Exec(mDb, text); }
    static void Exec(ZKT_DataBase* db, const char* text) {
        SCOPED_TRACE(text);
        db->SqlExecute(text, nullptr, nullptr);
    }
    // The code a statement raises; 0 when it runs.
    int32_t CodeOf(const char* text) {
        return datafile_test::CodeOf([&] { mDb->SqlExecute(text, nullptr, nullptr); });
    }

    // DIAGNOSE's report beside the description file, whole.
    std::string Report() const {
        const std::vector<uint8_t> bytes = datafile_test::ReadDisk(Path(kReportName));
        return std::string(bytes.begin(), bytes.end());
    }
    // Its first line.
    std::string ReportHeader() const {
        const std::string report = Report();
        return report.substr(0, report.find('\n'));
    }

    ZKT_DataBase* mDb = nullptr;
    std::string mDescription;
};

}  // namespace api_test
