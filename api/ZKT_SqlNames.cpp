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

namespace {

// The object a name found: null raises missingCode; (1) one without its
// engine side raises 327.
template <class T>
T* Found(T* object, int32_t missingCode) {
    if (object == nullptr) KRN_Throw(missingCode);
    if (!object->IsBound()) KRN_Throw(kErrDatabaseIsNotOpened);
    return object;
}

}  // namespace

ZKT_BaseObject* ZKT_ReadTableRef(ZKT_DataBase& dataBase, const char*& position) {
    char name[kZKT_NameSize];
    position = ZKT_ReadName(position, name, sizeof name, kErrSqlTableNotFound);
    return Found(name[0] != '\0' ? dataBase.BaseObjectByName(name) : nullptr, kErrSqlTableNotFound);
}

ZKT_Field* ZKT_ReadFieldRef(ZKT_BaseObject& table, const char*& position) {
    char name[kZKT_NameSize];
    position = ZKT_ReadName(position, name, sizeof name, kErrSqlFieldNotFound);
    return Found(name[0] != '\0' ? table.FieldByName(name) : nullptr, kErrSqlFieldNotFound);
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
