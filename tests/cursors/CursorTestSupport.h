// Shared by the cursor tests: the engine and caches started once per
// suite, a scratch database made of stored tables with integer and text
// columns, and a model of each table (the values of every live record) to
// check selections and results against.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "cursors/RDL_Cursor.h"
#include "fields/BF_BLOB.h"
#include "fields/KRN_BaseField.h"
#include "kernel/KRN_ArraySet.h"
#include "kernel/KRN_Cache.h"
#include "tables/KRN_Engine.h"
#include "tables/RDL_BaseObject.h"
#include "tables/RDL_DataBase.h"
#include "tests/support/JoinSetFiles.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/StoredChain.h"

namespace cursor_test {

// The engine and the caches for one suite.
class EngineSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        KRN_InitEngine();
        KRN_InitCaches(kMinMainCacheSize * 8);
    }
    static void TearDownTestSuite() {
        KRN_FreeCaches();
        KRN_ShutDownEngine();
    }
};

// One table's values, record by record (RecID → column → value; a missing
// column is NULL); deleted records are absent.
struct TableModel {
    RDL_BaseObject* mTable = nullptr;
    std::vector<std::string> mColumns;
    std::map<uint32_t, std::map<std::string, std::optional<int32_t>>> mRecords;
};

// A database in its own scratch folder, every role in a file of its own.
class ScratchDataBase {
public:
    ScratchDataBase() : mDir("zendora-cursor") {
        mDataBase = std::make_unique<RDL_DataBase>();
        mDataBase->Create((mDir.Path() / "db").string().c_str(), stored_chain::kSegmentSize,
                          stored_chain::kOwnFilesStorageMode, 0);
    }
    ~ScratchDataBase() {
        if (mDataBase) mDataBase->Close();
    }
    RDL_DataBase* Get() const { return mDataBase.get(); }
    const ztest::ScratchDir& Dir() const { return mDir; }

    // A new opened table with these columns.
    RDL_BaseObject* AddTable(const char* name, const std::vector<stored_chain::Column>& columns) {
        RDL_BaseObject* t =
            stored_chain::MakeTable(mDataBase.get(), name, nullptr, kRDL_NoInheritance, columns);
        t->Open();
        return t;
    }

private:
    ztest::ScratchDir mDir;
    std::unique_ptr<RDL_DataBase> mDataBase;
};

// Fills model.mTable with rows records of integer columns drawn from
// 0..domain-1 (a nullable column NULL about one time in five), then
// deletes about one record in seven; the model holds what is left.
inline void FillIntegers(TableModel& model, uint32_t rows, int32_t domain, std::mt19937& rng) {
    RDL_BaseObject* t = model.mTable;
    for (uint32_t n = 0; n < rows; ++n) {
        t->SetBlank();
        std::map<std::string, std::optional<int32_t>> values;
        for (const std::string& c : model.mColumns) {
            KRN_BaseField* f = t->GetFieldByName(c.c_str());
            const bool nullable = (f->GetFlags() & kFieldNullable) != 0;
            if (nullable && rng() % 5 == 0) {
                values[c] = std::nullopt;
                continue;
            }
            const int32_t v = int32_t(rng() % uint32_t(domain));
            f->SetString(std::to_string(v).c_str());
            values[c] = v;
        }
        const uint32_t recID = t->AddRecord();
        model.mRecords[recID] = values;
    }
    KRN_ArraySet gone;
    for (const auto& [recID, values] : model.mRecords)
        if (rng() % 7 == 0) gone.Append(recID);
    if (gone.GetCount() > 0) {
        t->DeleteRecords(&gone);
        for (uint32_t i = 1; i <= gone.GetCount(); ++i) model.mRecords.erase(gone.Get(i));
    }
}

// A scratch database for each test and the cursor under test, which goes
// before the database does.
class CursorSuite : public EngineSuite {
protected:
    void SetUp() override { mDataBase = std::make_unique<ScratchDataBase>(); }
    void TearDown() override {
        mCursor.reset();
        mDataBase.reset();
    }
    RDL_DataBase* Db() const { return mDataBase->Get(); }

    std::unique_ptr<ScratchDataBase> mDataBase;
    std::unique_ptr<RDL_Cursor> mCursor;
};

using ztest::JoinSetFiles;

// A field's value as text, "<null>" for NULL; a BLOB family value as its
// bytes after "blob:", read through the family's own reader.
inline std::string ValueOf(KRN_BaseField* f) {
    if (f->IsNull()) return "<null>";
    if (auto* blob = dynamic_cast<BF_BLOB*>(f)) {
        std::string bytes(blob->GetValueLength(), '\0');
        bytes.resize(blob->ReadData(bytes.data(), uint32_t(bytes.size()), 0));
        return "blob:" + bytes;
    }
    return stored_chain::Text(f);
}

// The members of a set, ascending.
template <class Set>
std::vector<uint32_t> Members(const Set& set) {
    std::vector<uint32_t> out;
    set.ForEachMember([&](uint32_t r) { out.push_back(r); });
    return out;
}

}  // namespace cursor_test
