// Shared by the table-object field tests and the binding tests: the engine
// started as a host program starts it, one scratch database path, and the
// "program" ritual of a public database object made, created or opened and
// let go again.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "api/ZKT_BaseObject.h"
#include "api/ZKT_DataBase.h"
#include "api/ZKT_Field.h"
#include "api/ZKT_Globals.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_Language.h"
#include "tests/fields/FieldTableTestSupport.h"
#include "tests/kernel/KRN_DataFileTestSupport.h"

namespace api_test {

class ApiDataBaseTest : public datafile_test::DataFileTest {
protected:
    void SetUp() override {
        DataFileTest::SetUp();
        ZKT_Init();
    }
    void TearDown() override {
        ZKT_ShutDown();
        // Other tests of this binary expect the languages as they were.
        KRN_InitLanguages();
        DataFileTest::TearDown();
    }

    std::string DbPath() const { return Path("db"); }
    // A new public database (the current one); the list owns it.
    ZKT_DataBase* NewDataBase() { return new ZKT_DataBase(); }
    // A new table object of db, declared (the current base object).
    static ZKT_BaseObject* Declare(ZKT_DataBase* db, const char* name) {
        return db->NewBaseObject(name);
    }
    void Create(ZKT_DataBase* db) {
        db->Create(DbPath().c_str(), field_test::kTestSegmentSize, field_test::kOwnFilesStorageMode,
                   field_test::kLittleEndian);
    }
    void Open(ZKT_DataBase* db) { db->Open(DbPath().c_str(), KRN_SmartPtr<KRN_EncryptionKey>()); }
    // The code an operation raises; 0 when it raises nothing.
    template <class F>
    static int32_t CodeOf(F f) {
        try {
            f();
        } catch (const xKRN_Exception& e) {
            return e.GetCode();
        }
        return 0;
    }
};

}  // namespace api_test
