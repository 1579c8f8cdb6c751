// ZKT_SqlNames: the table and table.field references of the maintenance
// statements and DIAGNOSE, resolved to bound public objects.
//
// Relies on the statement scanner (ZKT_ReadName) and on the public database
// and table lookups, which ignore letter case. A name is read into a buffer
// of kZKT_NameSize bytes (at most 503 bytes; a longer name is refused,
// never cut).
//
// Must never:
//  (1) hand back an object without its engine side: a table or field that
//      is not bound (the database is not open) raises
//      kErrDatabaseIsNotOpened (327) before any work starts;
//  (2) skip blanks between a point and the field name after it.
#pragma once

#include <cstdint>

class ZKT_BaseObject;
class ZKT_DataBase;
class ZKT_Field;

// When the text at position starts with the keyword (case ignored, not
// followed by an identifier character): moves past it and the blanks after
// it and answers true. Otherwise leaves position alone.
bool ZKT_TakeKeyword(const char*& position, const char* keyword);

// A table name read at position; empty or unknown raises
// kErrSqlTableNotFound (602). position moves past the name and the blanks
// after it.
ZKT_BaseObject* ZKT_ReadTableRef(ZKT_DataBase& dataBase, const char*& position);

// A field name read directly at position (no blanks skipped before it) in
// table; empty or unknown raises kErrSqlFieldNotFound (603).
ZKT_Field* ZKT_ReadFieldRef(ZKT_BaseObject& table, const char*& position);

// table.field: the table as ZKT_ReadTableRef reads it, a point (else
// kErrExpectedDot, 626), the field as ZKT_ReadFieldRef reads it. The table
// is handed back through table when it is not null.
ZKT_Field* ZKT_ReadTableFieldRef(ZKT_DataBase& dataBase, const char*& position,
                                 ZKT_BaseObject** table);
