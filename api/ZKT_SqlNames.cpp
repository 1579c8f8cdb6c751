// ZKT_SqlNames: table and field references of the maintenance statements.
// See the header for what it relies on and must never do.
#include "api/ZKT_SqlNames.h"

#include "api/ZKT_BaseObject.h"
#include "api/ZKT_DataBase.h"
#include "api/ZKT_Field.h"
#include "api/ZKT_SqlScan.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"

bool ZKT_TakeKeyword(const char*& position, const char* keyword) {
    if (!ZKT_IsKeyword(position, keyword)) return false;
    position = ZKT_SkipKeyword(ZKT_SkipBlanks(position));
    return true;
}

ZKT_BaseObject* ZKT_ReadTableRef(ZKT_DataBase& dataBase, const char*& position) {
    char name[kZKT_NameSize];
    position = ZKT_ReadName(position, name, sizeof name, kErrSqlTableNotFound);
    ZKT_BaseObject* table = name[0] != '\0' ? dataBase.BaseObjectByName(name) : nullptr;
    if (table == nullptr) KRN_Throw(kErrSqlTableNotFound);
    // (1): an unbound table object has no stored table to work on.
    if (!table->IsBound()) KRN_Throw(kErrDatabaseIsNotOpened);
    return table;
}

ZKT_Field* ZKT_ReadFieldRef(ZKT_BaseObject& table, const char*& position) {
    char name[kZKT_NameSize];
    position = ZKT_ReadName(position, name, sizeof name, kErrSqlFieldNotFound);
    ZKT_Field* field = name[0] != '\0' ? table.FieldByName(name) : nullptr;
    if (field == nullptr) KRN_Throw(kErrSqlFieldNotFound);
    if (!field->IsBound()) KRN_Throw(kErrDatabaseIsNotOpened);
    return field;
}

ZKT_Field* ZKT_ReadTableFieldRef(ZKT_DataBase& dataBase, const char*& position,
                                 ZKT_BaseObject** table) {
    ZKT_BaseObject* owner = ZKT_ReadTableRef(dataBase, position);
    if (*position != '.') KRN_Throw(kErrExpectedDot);
    ++position;  // (2): the field name follows the point directly
    ZKT_Field* field = ZKT_ReadFieldRef(*owner, position);
    if (table != nullptr) *table = owner;
    return field;
}
