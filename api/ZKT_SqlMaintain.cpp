// The maintenance statements of ZKT_DataBase: CONVERT RDBLINK, REINDEX,
// COMPACT and DEFRAGMENT.
//
//   CONVERT RDBLINK table.field = table.field INTO [table.]field
//   REINDEX DATABASE | REINDEX TABLE table | REINDEX FIELD table.field
//   COMPACT
//   DEFRAGMENT
//
// Each resolves its names through the public objects and then calls one
// operation of the engine objects they are bound to. Whatever follows
// COMPACT, DEFRAGMENT, REINDEX DATABASE, the field of REINDEX FIELD and the
// last name of CONVERT is not read.
//
// Must never:
//  (1) write into a target that is not an object-pointer field, or compare
//      key fields whose stored values differ in type or size: both raise
//      kErrWrongFieldType (610) before anything is written;
//  (2) act on the prefix of a longer text: REINDEX TABLE takes only the end
//      of the statement after the table name (kErrSyntax, 604), so
//      "REINDEX TABLE a, b" rebuilds nothing;
//  (3) start writing a database that cannot be written: CONVERT, COMPACT
//      and DEFRAGMENT raise kErrCantBeUpdated (605) first.
#include "api/ZKT_BaseObject.h"
#include "api/ZKT_DataBase.h"
#include "api/ZKT_Field.h"
#include "api/ZKT_ObjectPtr.h"
#include "api/ZKT_SqlNames.h"
#include "api/ZKT_SqlScan.h"
#include "fields/KRN_BaseField.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "tables/F_ObjectPTR.h"
#include "tables/RDL_BaseObject.h"
#include "tables/RDL_DataBase.h"

namespace {

// The public object-pointer field, bound to an engine one; (1) refuses any
// other kind.
ZKT_ObjectPtr* ObjectPtrTarget(ZKT_Field& field) {
    auto* target = dynamic_cast<ZKT_ObjectPtr*>(&field);
    if (target == nullptr || dynamic_cast<F_ObjectPTR*>(field.GetEngineField()) == nullptr)
        throw xKRN_Exception(kErrWrongFieldType, "the field after INTO is no ObjectPtr field");
    return target;
}

// (1): the primary key's stored bytes are searched in the foreign key, so
// the two must store values of one type and one size.
void CheckKeyPair(const KRN_BaseField& primaryKey, const KRN_BaseField& foreignKey) {
    if (primaryKey.GetType() != foreignKey.GetType() ||
        primaryKey.GetDataSize() != foreignKey.GetDataSize())
        throw xKRN_Exception(kErrWrongFieldType,
                             "the key fields differ in type or size of their values");
}

// (3); a closed database raises 327.
void RequireWritable(ZKT_DataBase& dataBase) {
    if (!dataBase.IsOpen()) KRN_Throw(kErrDatabaseIsNotOpened);
    if (dataBase.IsReadOnly()) KRN_Throw(kErrCantBeUpdated);
}

}  // namespace

void ZKT_DataBase::ExecConvert(const char* text) {
    const char* p = ZKT_StatementStart(text);
    if (!ZKT_TakeKeyword(p, "rdblink")) KRN_Throw(kErrSyntax);
    ZKT_BaseObject* first = nullptr;
    ZKT_Field* foreignKey = ZKT_ReadTableFieldRef(*this, p, &first);
    if (*p != '=') KRN_Throw(kErrExpectedEquals);
    p = ZKT_SkipBlanks(p + 1);
    ZKT_Field* primaryKey = ZKT_ReadTableFieldRef(*this, p, nullptr);
    // 607, not 622: the code this statement has always raised here.
    if (!ZKT_TakeKeyword(p, "into")) KRN_Throw(kErrExpectedOpenParen);

    // [table.]field: a name followed by a point is the table, which must be
    // the first one.
    const char* fieldAt = p;
    char name[kZKT_NameSize];
    const char* afterName = ZKT_ReadName(p, name, sizeof name, kErrSqlTableNotFound);
    if (name[0] == '\0') KRN_Throw(kErrSqlTableNotFound);
    if (*afterName == '.') {
        if (BaseObjectByName(name) != first) KRN_Throw(kErrSqlTableNotFound);
        fieldAt = afterName + 1;
    }
    ZKT_Field* target = ZKT_ReadFieldRef(*first, fieldAt);

    ZKT_ObjectPtr* pointer = ObjectPtrTarget(*target);
    RequireWritable(*this);
    CheckKeyPair(*primaryKey->GetEngineField(), *foreignKey->GetEngineField());
    pointer->ConvertFromRDB(primaryKey, foreignKey);
}

void ZKT_DataBase::ExecReindex(const char* text) {
    const char* p = ZKT_StatementStart(text);
    if (ZKT_TakeKeyword(p, "database")) {
        if (!IsOpen()) KRN_Throw(kErrDatabaseIsNotOpened);
        GetEngineDataBase()->Reindex();
    } else if (ZKT_TakeKeyword(p, "table")) {
        ZKT_BaseObject* table = ZKT_ReadTableRef(*this, p);
        ZKT_RequireStatementEnd(p);  // (2)
        table->GetEngineBaseObject()->RebuildIndexes();
    } else if (ZKT_TakeKeyword(p, "field")) {
        ZKT_Field* field = ZKT_ReadTableFieldRef(*this, p, nullptr);
        field->GetEngineField()->RebuildIndex();
    } else {
        KRN_Throw(kErrSyntax);
    }
}

void ZKT_DataBase::ExecCompact(const char*) {
    RequireWritable(*this);
    GetEngineDataBase()->Compact();
}

void ZKT_DataBase::ExecDefragment(const char*) {
    RequireWritable(*this);
    GetEngineDataBase()->Defragment();
}
