// Shared by the tests of the public object interface: the engine started as
// a host program starts it (the kernel's caches with the main cache size,
// then ZKT_Init) and stopped with ZKT_ShutDown, a scratch folder per test,
// and a table object bound through the relational layer.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "api/ZKT_BaseObject.h"
#include "api/ZKT_DataBase.h"
#include "api/ZKT_Globals.h"
#include "fields/KRN_BaseField.h"
#include "kernel/KRN_Cache.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_Language.h"
#include "tables/RDL_BaseObject.h"
#include "tables/RDL_DataBase.h"
#include "tests/kernel/KRN_DataFileTestSupport.h"
#include "tests/support/ScratchDir.h"

namespace api_test {

// The main cache a test program asks for.
inline constexpr uint32_t kApiMainCacheSize = 4u << 20;
inline constexpr uint32_t kApiSegmentSize = 4096;
inline constexpr uint8_t kApiStorageMode = 4;  // one file per kind
inline constexpr uint8_t kApiLittleEndian = 0;

class ApiEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        KRN_FreeCaches();
        KRN_InitCaches(kApiMainCacheSize);
        ZKT_Init();
        mScratch.emplace("zendora-api");
    }
    void TearDown() override {
        // Every database still listed is deleted (and closed) here.
        ZKT_ShutDown();
        KRN_FreeCaches();
        // Other tests of this binary expect the languages as they were.
        KRN_InitLanguages();
        mScratch.reset();
    }
    std::string Path(const char* name) const { return (mScratch->Path() / name).string(); }

    // A new listed database with fresh files at name (nesting 1).
    ZKT_DataBase* CreateDataBase(const char* name) {
        auto* db = new ZKT_DataBase;
        db->Create(Path(name).c_str(), kApiSegmentSize, kApiStorageMode, kApiLittleEndian);
        return db;
    }

    std::optional<ztest::ScratchDir> mScratch;
};

using datafile_test::CodeOf;

// A new stored table of db and its public object, bound as a wrapped table
// is: the RecID field bound to the stored one.
inline ZKT_BaseObject* MakeBoundTable(ZKT_DataBase* db, const char* name) {
    RDL_BaseObject* stored = db->GetEngineDataBase()->CreateBaseObject(name);
    ZKT_BaseObject* table = db->NewBaseObject(name);
    table->SetEngineBaseObject(stored);
    table->GetRecIDField()->SetEngineField(stored->GetFieldByName(kZKT_RecIDName));
    return table;
}

// A public field of class Z (constructed with name and args) joined to
// table and bound to a new stored column of type (parameter: length or
// segment size, 0 the default).
template <class Z, class... Args>
Z* AddBoundField(ZKT_BaseObject* table, KRN_FieldType type, uint32_t parameter, const char* name,
                 Args... args) {
    KRN_BaseField* column =
        table->GetEngineBaseObject()->CreateField(name, type, parameter, nullptr, nullptr);
    ZKT_CurrentBaseObject = table;
    auto* field = new Z(name, args...);
    field->SetEngineField(column);
    return field;
}

}  // namespace api_test
