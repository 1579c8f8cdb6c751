// Shared by the cursor layer's tests: a scratch database made per test
// suite, stored tables with their records from value lists, and reading a
// join set back as rows.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cursors/RDL_I_JoinSet.h"
#include "fields/KRN_BaseField.h"
#include "kernel/KRN_ArraySet.h"
#include "kernel/KRN_Cache.h"
#include "tables/KRN_Engine.h"
#include "tables/RDL_BaseObject.h"
#include "tables/RDL_DataBase.h"
#include "tests/support/StoredChain.h"

namespace join_test {

using Rows = std::vector<std::vector<uint32_t>>;
// A record's values in column order; nullopt is NULL.
using Values = std::vector<std::optional<std::string>>;

inline Rows ReadAll(RDL_I_JoinSet& set) {
    Rows rows;
    const uint32_t n = set.GetRowCount();
    if (n == 0) return rows;
    set.SeekRow(1);
    set.PrepareRead();
    for (uint32_t r = 0; r < n; ++r) {
        std::vector<uint32_t> row(set.GetColumnCount());
        set.ReadRow(row.data());
        rows.push_back(row);
    }
    return rows;
}

// A stored table with these columns, opened.
inline RDL_BaseObject* MakeTable(RDL_DataBase* db, const char* name,
                                 const std::vector<stored_chain::Column>& columns) {
    RDL_BaseObject* t = stored_chain::MakeTable(db, name, nullptr, kRDL_NoInheritance, columns);
    t->Open();
    return t;
}

// Adds one record; returns its RecID.
inline uint32_t AddRecord(RDL_BaseObject* t, const std::vector<stored_chain::Column>& columns,
                          const Values& values) {
    t->SetBlank();
    for (size_t i = 0; i < columns.size() && i < values.size(); ++i) {
        KRN_BaseField* f = t->GetFieldByName(columns[i].mName);
        if (values[i])
            f->SetString(values[i]->c_str());
        else
            f->SetBlank();
    }
    return t->AddRecord();
}

inline void DeleteRecords(RDL_BaseObject* t, const std::vector<uint32_t>& records) {
    if (records.empty()) return;
    KRN_ArraySet set;
    for (uint32_t r : records) set.Append(r);
    t->DeleteRecords(&set);
}

// A database in a fresh folder for a whole test suite; the engine and a
// small main cache around it.
class SuiteDataBase {
public:
    void Open(const char* prefix) {
        KRN_InitEngine();
        KRN_InitCaches(kMinMainCacheSize * 4);
        mDir = std::filesystem::temp_directory_path() /
               (std::string(prefix) + "-" + std::to_string(::getpid()));
        std::filesystem::remove_all(mDir);
        std::filesystem::create_directories(mDir);
        mDataBase = std::make_unique<RDL_DataBase>();
        mDataBase->Create((mDir / "joins").string().c_str(), stored_chain::kSegmentSize,
                          stored_chain::kOwnFilesStorageMode, 0);
        RDL_CurrentDataBase = mDataBase.get();
    }
    void Close() {
        mDataBase.reset();
        KRN_FreeCaches();
        KRN_ShutDownEngine();
        std::error_code ec;
        std::filesystem::remove_all(mDir, ec);
    }
    RDL_DataBase* Get() const { return mDataBase.get(); }

private:
    std::filesystem::path mDir;
    std::unique_ptr<RDL_DataBase> mDataBase;
};

}  // namespace join_test
