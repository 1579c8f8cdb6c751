// BenchExpr: what the expression benchmarks share: a kernel table in a
// folder of its own whose fields a test owner object names, expressions
// parsed once over it, and the record walk that evaluates them, beside an
// SQLite table filled with the same rows.
#pragma once

#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>

#include "bench/BenchPeer.h"
#include "kernel/KRN_Cache.h"
#include "kernel/KRN_Exception.h"
#include "query/RDL_ExprParser.h"
#include "query/RDL_Item.h"
#include "tables/KRN_Engine.h"
#include "tables/KRN_Table.h"
#include "tests/kernel/KRN_DataBaseTestSupport.h"
#include "tests/query/RDL_TestObject.h"

namespace bench {

inline constexpr uint32_t kMainCache = 64u << 20;  // beside SQLite's cache_size=-65536
inline constexpr uint32_t kSegmentSize = 32768;
inline constexpr uint8_t kOwnFiles = 4;
inline constexpr uint32_t kTableNumber = 5;

// A temporary folder, removed with its contents when the object dies.
class TempFolder {
public:
    explicit TempFolder(const char* name)
        : mPath((std::filesystem::temp_directory_path() /
                 (std::string(name) + "_" + std::to_string(getpid())))
                    .string()) {
        std::filesystem::remove_all(mPath);
        std::filesystem::create_directories(mPath);
    }
    ~TempFolder() { std::filesystem::remove_all(mPath); }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& Path() const { return mPath; }

private:
    std::string mPath;
};

// Our side: the engine started, a 64 MiB main cache, a kernel table over
// the fields handed to it and the owner object the parser names them by.
class ExprTable {
public:
    ExprTable(const std::string& base, std::initializer_list<KRN_BaseField*> fields) {
        KRN_InitEngine();
        KRN_InitCaches(kMainCache);
        mDataBase.Create(base.c_str(), kSegmentSize, kOwnFiles, 0);
        mTable = std::make_unique<KRN_Table>(&mDataBase,
                                             KRN_EmbededFileID(kTableNumber, kKindRecordFile, 0));
        for (KRN_BaseField* f : fields) f->SetTable(mTable.get(), true, false);
        mTable->Open();
        mObject = std::make_unique<expr_test::RDL_TestObject>(mTable.get());
    }
    ~ExprTable() {
        mObject.reset();
        mTable.reset();
        try {
            mDataBase.Close();
        } catch (...) {
        }
        KRN_FreeCaches();
        KRN_ShutDownEngine();
    }
    ExprTable(const ExprTable&) = delete;
    ExprTable& operator=(const ExprTable&) = delete;

    KRN_Table& Table() { return *mTable; }
    // The owner object the fields' names resolve against.
    expr_test::RDL_TestObject& Object() { return *mObject; }
    // The tree of the text, parsed once; ends the run when it does not parse.
    std::unique_ptr<RDL_Item> Parse(const char* text) {
        RDL_ExprParser parser(mObject.get());
        std::unique_ptr<RDL_Item> item(parser.Parse(text));
        if (item == nullptr) {
            std::fprintf(stderr, "no expression in %s\n", text);
            std::exit(1);
        }
        return item;
    }
    // Stands on the record, so the field items read the loaded values.
    void GoTo(uint32_t recID) {
        if (!mTable->GoToRecord(recID)) {
            std::fprintf(stderr, "record %u is missing\n", recID);
            std::exit(1);
        }
    }

private:
    KRN_FileSetOnlyDataBase mDataBase;
    std::unique_ptr<KRN_Table> mTable;
    std::unique_ptr<expr_test::RDL_TestObject> mObject;
};

// The SQLite side: a database file with synchronous=OFF, journal_mode=OFF
// and a 64 MiB cache.
class PeerDataBase {
public:
    explicit PeerDataBase(const std::string& path) {
        Check(sqlite3_open(path.c_str(), &mDb), mDb, "open");
        Exec(mDb, "PRAGMA synchronous=OFF; PRAGMA journal_mode=OFF; PRAGMA cache_size=-65536;");
    }
    ~PeerDataBase() { sqlite3_close(mDb); }
    PeerDataBase(const PeerDataBase&) = delete;
    PeerDataBase& operator=(const PeerDataBase&) = delete;
    sqlite3* Get() const { return mDb; }

private:
    sqlite3* mDb = nullptr;
};

// A prepared statement, finalized with the object.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) : mDb(db), mStmt(Prepare(db, sql)) {}
    ~Statement() { sqlite3_finalize(mStmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    sqlite3_stmt* Get() const { return mStmt; }
    sqlite3* Db() const { return mDb; }

private:
    sqlite3* mDb;
    sqlite3_stmt* mStmt;
};

}  // namespace bench
