// ZKT_DataBase::SqlSelect: an open cursor for a SELECT statement, or the
// statement's failure as an exception with its code.
#include <memory>

#include "api/ZKT_Cursor.h"
#include "api/ZKT_DataBase.h"
#include "kernel/KRN_Exception.h"

ZKT_Cursor* ZKT_DataBase::SqlSelect(const char* statement) {
    // A cursor that fails leaves the cursor array again as it dies.
    auto cursor = std::make_unique<ZKT_Cursor>(this);
    const int32_t status = cursor->Open(statement);
    if (status != 0) throw xKRN_Exception(status);
    return cursor.release();
}
