// ZKT_Cursor: the public result set of one SELECT statement. It owns the
// engine cursor (RDL_Cursor), which parses the statement and builds the
// rows, and offers each result column as a public field of the column's
// declared type, bound to the column's result field, so values are read
// and written as through a table's public fields. Moving, editing,
// counting and the text transfer are the engine cursor's.
//
// Relies on its database for the cursor array (joined at construction,
// left at destruction), for the table objects bound to the result fields'
// tables and for wrapping a result table no table object stands for.
// Whoever made the cursor owns it; a database closed to nesting 0 or
// destroyed deletes it.
// Must never:
//  (1) keep a column field after the result field it is bound to went: the
//      columns die before the engine cursor, and before a new statement;
//  (2) drop a result table through the database: the engine cursor's own
//      table drops it, the cursor deletes only the wrapper it made;
//  (3) raise a parse or build failure from Open: it is the status.
#pragma once

#include <cstdint>
#include <vector>

#include "api/ZKT_Field.h"
#include "api/ZKT_Globals.h"
#include "kernel/KRN_Array.h"
#include "kernel/KRN_String.h"

class RDL_Cursor;
class ZKT_BaseObject;
class ZKT_Cursor;
class ZKT_DataBase;

// Called with the cursor when it dies (the host binding lets go of its host
// object there).
using ZKT_CursorReleaseCallback = void (*)(ZKT_Cursor* cursor);

class ZKT_Cursor {
public:
    // Joins database's cursor array and makes the engine cursor on its
    // engine database.
    explicit ZKT_Cursor(ZKT_DataBase* database);
    ZKT_Cursor(const ZKT_Cursor&) = delete;
    ZKT_Cursor& operator=(const ZKT_Cursor&) = delete;
    /* 0 */ virtual ~ZKT_Cursor();
    // Null; only fills its place.
    /* 1 */ virtual void* ReservedSlot();

    // 0 on success, else the parse or build error code (600 to 640 for the
    // SELECT parser and the cursor layer); the columns are built on 0. The
    // columns and the wrapper of an earlier statement go first.
    int32_t Open(const char* statement);

    uint32_t GetRecordCount();
    void SetRecordCount(uint32_t count);
    bool FirstRecord();
    bool LastRecord();
    bool NextRecord();
    bool PrevRecord();
    // 1-based; outside 1..count the position becomes 0 and the answer false.
    bool SetCurrentPosition(uint32_t position);
    uint32_t GetCurrentPosition();
    void SetBlank();
    // The edits answer false on a read-only cursor (code 605 kept by the
    // engine cursor).
    bool AddRecord();
    bool DeleteRecord();
    bool DeleteAllRecords();
    bool UpdateRecord();
    void DropRecord();
    bool UpdateAllRecords();
    bool IsReadOnly();
    void ImportText(const char* path, char fieldDelimiter, char lineDelimiter, const char* caption);
    void ExportText(const char* path, char fieldDelimiter, char lineDelimiter, const char* caption);
    // The statement as given; empty without an engine cursor.
    KRN_String GetSQLString();
    // The first column of that name, without regard to case; null when none.
    ZKT_Field* FieldByName(const char* name);

    // The columns, 1-based, owned (the host binding reads them directly).
    KRN_Array<ZKT_Field*>& GetColumns() { return mColumns; }
    ZKT_DataBase* GetDataBase() const { return mDataBase; }
    RDL_Cursor* GetEngineCursor() const { return mEngineCursor; }
    // The table object made for a result table without one; null when none.
    ZKT_BaseObject* GetExtraBaseObject() const {
        return mExtraBaseObjects.empty() ? nullptr : mExtraBaseObjects.back();
    }

    // --- host link (the host binding) ----------------------------------------
    void SetHostLink(void** dataWord, void* hostObject, ZKT_CursorReleaseCallback release);
    // The host object died first: nothing is written back into it.
    void ForgetHostObject() { mHost.Forget(); }
    void* GetHostObject() const { return mHost.GetHostObject(); }

private:
    // One column field per result column, after a successful Open.
    void BuildFields();
    // The columns and the extra table objects deleted, in that order.
    void DropColumns();
    void DeleteExtraBaseObjects();

    ZKT_DataBase* mDataBase;                   // not owned
    RDL_Cursor* mEngineCursor = nullptr;       // owned
    KRN_Array<ZKT_Field*> mColumns{10, true};  // owned
    // Wrappers of result tables without a table object (an aggregate's
    // one), owned; their stored tables are the engine cursor's.
    std::vector<ZKT_BaseObject*> mExtraBaseObjects;
    ZKT_HostLink<ZKT_Cursor> mHost;
};
