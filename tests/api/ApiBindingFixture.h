// Shared by the table-object field tests and the binding tests: over the
// engine start of ApiEngine.h, one database path and the "program" ritual
// of a public database object made, its tables declared, created or
// opened, and let go again.
#pragma once

#include <string>

#include "api/ZKT_BaseObject.h"
#include "api/ZKT_DataBase.h"
#include "kernel/KRN_Encryption.h"
#include "tests/api/ApiEngine.h"

namespace api_test {

class ApiDataBaseTest : public ApiEngineTest {
protected:
    std::string DbPath() const { return Path("db"); }
    // A new public database (the current one); the list owns it.
    static ZKT_DataBase* NewDataBase() { return new ZKT_DataBase(); }
    // A new table object of db, declared (the current base object).
    static ZKT_BaseObject* Declare(ZKT_DataBase* db, const char* name) {
        return db->NewBaseObject(name);
    }
    void Create(ZKT_DataBase* db) const {
        db->Create(DbPath().c_str(), kApiSegmentSize, kApiStorageMode, kApiLittleEndian);
    }
    void Open(ZKT_DataBase* db) const {
        db->Open(DbPath().c_str(), KRN_SmartPtr<KRN_EncryptionKey>());
    }
};

}  // namespace api_test
