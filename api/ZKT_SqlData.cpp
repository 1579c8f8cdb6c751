// The record statements of the SQL executor: INSERT (with VALUES or with a
// SELECT), DELETE and UPDATE.
//
// INSERT works on the table's public object: the record buffer is blanked,
// the listed fields take the values and the record is added; INSERT ...
// SELECT walks a cursor over the source statement and adds one record per
// row the same way. DELETE and UPDATE select their records with a cursor
// whose text this file builds from the resolved table and column names,
// each re-bracketed, and the statement's condition with its bound
// parameters substituted as quoted literals.
//
// Relies on the scanning functions and values of api/ZKT_SqlScan.h and
// api/ZKT_SqlValue.h, the table and field objects, and ZKT_Cursor.
// Must never:
//  (1) act on a statement before all of its text has been read: text that
//      is neither the end nor the next clause raises 604, so a misspelt
//      WHERE never widens a DELETE or an UPDATE to every record;
//  (2) paste a name into SELECT text that the SELECT parser could read as
//      something else: every name goes in brackets, and a name holding `]`
//      is refused;
//  (3) change a read-only database, or report a record it did not write:
//      the counts are the records added, deleted or updated.
#include <cstdint>
#include <cstring>
#include <memory>

#include "api/ZKT_BLOBFields.h"
#include "api/ZKT_BaseObject.h"
#include "api/ZKT_Cursor.h"
#include "api/ZKT_DataBase.h"
#include "api/ZKT_Field.h"
#include "api/ZKT_SqlScan.h"
#include "api/ZKT_SqlValue.h"
#include "cursors/RDL_Cursor.h"
#include "cursors/RDL_CursorTable_Indirect.h"
#include "fields/KRN_BaseField.h"
#include "fields/KRN_FieldType.h"
#include "kernel/KRN_Array.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_String.h"

namespace {

[[noreturn]] void Raise(int32_t code) {
    throw xKRN_Exception(code);
}

// Past a keyword that ZKT_IsKeyword found, and the blanks after it.
const char* PastKeyword(const char* p) {
    return ZKT_SkipKeyword(ZKT_SkipBlanks(p));
}

// A read-only database refuses with 605 before the statement changes
// anything (the table layer would add nothing and answer as if it had).
void RequireWritable(ZKT_DataBase* db) {
    if (db->IsReadOnly()) Raise(kErrCantBeUpdated);
}

// The fields a statement without a column list fills: the stored ones in
// table order, calculated fields left out (RecID is never among them).
void DefaultColumns(ZKT_BaseObject* table, KRN_Array<ZKT_Field*>& columns) {
    const uint16_t n = table->GetFieldCount(0);
    for (uint16_t i = 1; i <= n; ++i) {
        ZKT_Field* f = table->FieldByIndex(i);
        if (f == nullptr || f->TestFlag(kFieldMethod)) continue;
        columns.Add(f);
    }
}

// A listed column of table; 603 when it has none.
ZKT_Field* ListedColumn(ZKT_BaseObject* table, const char* name) {
    ZKT_Field* f = table->FieldByName(name);
    if (f == nullptr) Raise(kErrSqlFieldNotFound);
    return f;
}

// One value into field: nothing for NULL (the blanked buffer stays, or
// setNull clears it), the bytes as they stand for the BLOB family, else
// the text converted by the field's type.
void PutValue(ZKT_Field* field, const ZKT_Value& value, bool setNull) {
    if (value.IsNull()) {
        if (setNull) field->SetBlank();
        return;
    }
    if (auto* blob = dynamic_cast<ZKT_BLOB*>(field)) {
        blob->WriteData(value.GetStart(), value.GetLength(), 0);
        return;
    }
    field->SetString(value.ToString().CStr());
}

}  // namespace

// --- INSERT ----------------------------------------------------------------------

void ZKT_DataBase::ExecInsert(const char* text, int32_t* count,
                              KRN_Array<ZKT_IParameter*>* parameters) {
    const char* p = ZKT_StatementStart(text);
    if (!ZKT_IsKeyword(p, "into")) Raise(kErrExpectedOpenParen);
    p = PastKeyword(p);

    char tableName[kZKT_TableNameSize];
    p = ZKT_ReadTableName(p, tableName);
    if (tableName[0] == '\0') Raise(kErrSqlTableNotFound);

    KRN_Array<KRN_String*> names(10, true);
    if (*p == '(') {
        p = ZKT_SkipBlanks(p + 1);
        while (*p != '\0') {
            char name[kZKT_NameSize];
            p = ZKT_ReadColumnName(ZKT_SkipBlanks(p), name);
            if (name[0] == '\0') Raise(kErrSqlFieldNotFound);
            names.Add(new KRN_String(name));
            if (*p == ')') {
                p = ZKT_SkipBlanks(p + 1);
                break;
            }
            if (*p != ',') Raise(kErrExpectedComma);
            p = ZKT_SkipBlanks(p + 1);
        }
    }

    if (ZKT_IsKeyword(p, "values"))
        ExecInsertValues(p, count, tableName, names, parameters);
    else if (ZKT_IsKeyword(p, "select"))
        ExecInsertSelect(p, count, tableName, names, parameters);
    else
        Raise(kErrExpectedValues);
}

namespace {

// SELECT text from the rest of a statement: the statement's closing `;`
// and blanks left out, the bound parameters put in as quoted literals.
KRN_String SelectText(const char* rest, KRN_Array<ZKT_IParameter*>* parameters) {
    const char* end = rest + std::strlen(rest);
    while (end > rest && ZKT_IsBlank(end[-1])) --end;
    if (end > rest && end[-1] == ';') --end;
    const KRN_String text(rest, uint32_t(end - rest));
    return ZKT_SubstituteParameters(text.CStr(), parameters);
}

// The table an INSERT names, or 602.
ZKT_BaseObject* InsertTarget(ZKT_DataBase* db, const char* tableName) {
    ZKT_BaseObject* table = db->BaseObjectByName(tableName);
    if (table == nullptr) Raise(kErrSqlTableNotFound);
    return table;
}

// The fields an INSERT fills: those listed, or the default columns.
void TargetColumns(ZKT_BaseObject* table, const KRN_Array<KRN_String*>& names,
                   KRN_Array<ZKT_Field*>& columns) {
    if (names.GetCount() == 0) {
        DefaultColumns(table, columns);
        return;
    }
    for (uint32_t i = 1; i <= names.GetCount(); ++i)
        columns.Add(ListedColumn(table, names.Get(i)->CStr()));
}

}  // namespace

void ZKT_DataBase::ExecInsertValues(const char* p, int32_t* count, const char* tableName,
                                    const KRN_Array<KRN_String*>& names,
                                    KRN_Array<ZKT_IParameter*>* parameters) {
    p = PastKeyword(p);
    if (*p != '(') Raise(kErrExpectedOpenParen);
    p = ZKT_SkipBlanks(p + 1);

    ZKT_ValueList values;
    bool closed = false;
    while (*p != '\0') {
        p = ZKT_ReadValueInto(ZKT_SkipBlanks(p), parameters, values);
        if (*p == ')') {
            p = ZKT_SkipBlanks(p + 1);
            closed = true;
            break;
        }
        if (*p != ',') Raise(kErrExpectedComma);
        p = ZKT_SkipBlanks(p + 1);
    }
    if (!closed) Raise(kErrExpectedComma);
    // A second row or anything else after the list would be dropped
    // unseen.
    if (!ZKT_AtStatementEnd(p)) Raise(kErrSyntax);
    if (names.GetCount() != 0 && names.GetCount() != values.GetCount())
        Raise(kErrMissingFieldValues);

    ZKT_BaseObject* table = InsertTarget(this, tableName);
    KRN_Array<ZKT_Field*> columns(10, false);
    TargetColumns(table, names, columns);
    if (columns.GetCount() != values.GetCount()) Raise(kErrMissingFieldValues);
    RequireWritable(this);

    table->SetBlank();
    for (uint32_t i = 1; i <= values.GetCount(); ++i)
        PutValue(columns.Get(i), *values.Get(i), false);
    const uint32_t recID = table->AddRecord();
    if (count != nullptr) *count = recID != 0 ? 1 : 0;
}

void ZKT_DataBase::ExecInsertSelect(const char* p, int32_t* count, const char* tableName,
                                    const KRN_Array<KRN_String*>& names,
                                    KRN_Array<ZKT_IParameter*>* parameters) {
    ZKT_BaseObject* table = InsertTarget(this, tableName);
    KRN_Array<ZKT_Field*> columns(10, false);
    TargetColumns(table, names, columns);
    RequireWritable(this);

    const KRN_String source = SelectText(p, parameters);
    std::unique_ptr<ZKT_Cursor> cursor(SqlSelect(source.CStr()));
    KRN_Array<ZKT_Field*>& sourceColumns = cursor->GetColumns();
    if (sourceColumns.GetCount() != columns.GetCount()) Raise(kErrMissingFieldValues);

    // Rows are added to the table directly: the source's rows were fixed
    // when its cursor was built, so a SELECT over the same table does not
    // see the records it adds. The count follows each record, so a failure
    // leaves it at the records that stay added.
    int32_t added = 0;
    if (count != nullptr) *count = 0;
    if (!cursor->FirstRecord()) return;
    do {
        table->SetBlank();
        for (uint32_t j = 1; j <= columns.GetCount(); ++j)
            columns.Get(j)->GetEngineField()->Assign(sourceColumns.Get(j)->GetEngineField());
        if (table->AddRecord() != 0 && count != nullptr) *count = ++added;
    } while (cursor->NextRecord());
}

// --- DELETE ----------------------------------------------------------------------

namespace {

// The condition after WHERE, or null when the statement ends at p;
// anything else raises 604.
const char* ReadCondition(const char* p) {
    if (ZKT_IsKeyword(p, "where")) return PastKeyword(p);
    if (!ZKT_AtStatementEnd(p)) Raise(kErrSyntax);
    return nullptr;
}

// " WHERE <condition>" for SELECT text; nothing without a condition.
void AppendCondition(KRN_String& select, const char* condition,
                     KRN_Array<ZKT_IParameter*>* parameters) {
    if (condition == nullptr) return;
    select.Append(" WHERE ");
    select.Append(SelectText(condition, parameters));
}

}  // namespace

void ZKT_DataBase::ExecDelete(const char* text, int32_t* count,
                              KRN_Array<ZKT_IParameter*>* parameters) {
    const char* p = ZKT_StatementStart(text);
    if (!ZKT_IsKeyword(p, "from")) Raise(kErrExpectedFrom);
    p = PastKeyword(p);

    char tableName[kZKT_TableNameSize];
    p = ZKT_ReadTableName(p, tableName);
    if (tableName[0] == '\0') Raise(kErrSqlTableNotFound);
    const char* condition = ReadCondition(p);

    ZKT_BaseObject* table = BaseObjectByName(tableName);
    if (table == nullptr) Raise(kErrSqlTableNotFound);
    RequireWritable(this);

    if (condition == nullptr) {
        const uint32_t before = table->GetRecordCount();
        table->DeleteAllRecords();
        if (count != nullptr) *count = int32_t(before - table->GetRecordCount());
        return;
    }

    KRN_String select("SELECT RecID FROM ");
    ZKT_AppendBracketedName(select, table->GetName(), kErrSqlTableNotFound);
    AppendCondition(select, condition, parameters);
    std::unique_ptr<ZKT_Cursor> cursor(SqlSelect(select.CStr()));
    if (cursor->GetRecordCount() == 0) {
        if (count != nullptr) *count = 0;
        return;
    }
    // Records a lock or a link kept are not counted.
    const uint32_t before = table->GetRecordCount();
    cursor->DeleteAllRecords();
    if (count != nullptr) *count = int32_t(before - table->GetRecordCount());
}

// --- UPDATE ----------------------------------------------------------------------

namespace {

// The records the last update of all rows wrote: the cursor table counts
// each value written, per column and record, and a record locked by another
// thread is left out of every column.
uint32_t RecordsWritten(ZKT_Cursor* cursor, uint32_t columns) {
    auto* table = dynamic_cast<RDL_CursorTable_Indirect*>(
        cursor->GetEngineCursor()->GetCursorTable());
    if (table == nullptr || columns == 0) return 0;
    return table->GetWrittenCount() / columns;
}

}  // namespace

void ZKT_DataBase::ExecUpdate(const char* text, int32_t* count,
                              KRN_Array<ZKT_IParameter*>* parameters) {
    const char* p = ZKT_StatementStart(text);
    char tableName[kZKT_TableNameSize];
    p = ZKT_ReadTableName(p, tableName);
    if (tableName[0] == '\0') Raise(kErrExpectedOpenParen);
    if (!ZKT_IsKeyword(p, "set")) Raise(kErrExpectedOpenParen);
    p = PastKeyword(p);

    KRN_Array<KRN_String*> names(10, true);
    ZKT_ValueList values;
    while (*p != '\0') {
        char name[kZKT_NameSize];
        p = ZKT_ReadColumnName(ZKT_SkipBlanks(p), name);
        if (name[0] == '\0') Raise(kErrSqlFieldNotFound);
        names.Add(new KRN_String(name));
        if (*p != '=') Raise(kErrExpectedEquals);
        p = ZKT_SkipBlanks(p + 1);
        p = ZKT_ReadValueInto(p, parameters, values);
        if (*p != ',') break;
        p = ZKT_SkipBlanks(p + 1);
    }
    const char* condition = ReadCondition(p);
    if (names.GetCount() == 0) Raise(kErrSqlFieldNotFound);

    ZKT_BaseObject* table = BaseObjectByName(tableName);
    if (table == nullptr) Raise(kErrSqlTableNotFound);
    KRN_String select("SELECT ");
    for (uint32_t i = 1; i <= names.GetCount(); ++i) {
        ZKT_Field* column = ListedColumn(table, names.Get(i)->CStr());
        // RecID and calculated fields have no stored value to write: the
        // update would report records it never changed.
        if (column->TestFlag(kFieldMethod) || !column->TestFlag(kFieldStorage))
            Raise(kErrCantBeUpdated);
        if (i > 1) select.Append(',');
        ZKT_AppendBracketedName(select, column->GetName(), kErrSqlFieldNotFound);
    }
    select.Append(" FROM ");
    ZKT_AppendBracketedName(select, table->GetName(), kErrSqlTableNotFound);
    AppendCondition(select, condition, parameters);
    RequireWritable(this);

    std::unique_ptr<ZKT_Cursor> cursor(SqlSelect(select.CStr()));
    if (count != nullptr) *count = 0;
    if (cursor->GetRecordCount() == 0) return;
    KRN_Array<ZKT_Field*>& columns = cursor->GetColumns();
    if (columns.GetCount() < values.GetCount()) Raise(kErrSqlFieldNotFound);
    if (cursor->IsReadOnly()) Raise(kErrCantBeUpdated);

    for (uint32_t i = 1; i <= values.GetCount(); ++i)
        PutValue(columns.Get(i), *values.Get(i), true);
    // Refusals (605 for a Unique column over several records, 344 for a
    // duplicate in one) and the first failing column are raised by the
    // cursor; false means it had no row to write.
    if (!cursor->UpdateAllRecords()) return;
    if (count != nullptr) *count = int32_t(RecordsWritten(cursor.get(), values.GetCount()));
}
