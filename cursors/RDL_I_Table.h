// RDL_I_Table, RDL_I_CursorTable and RDL_I_Cursor: the three interfaces of
// the cursor layer. RDL_I_Table is anything walked row by row with result
// fields; a cursor table (RDL_I_CursorTable) is the result of one SELECT,
// built from the parsed statement; a cursor (RDL_I_Cursor) is the object
// behind a statement text, which parses it and keeps its cursor table.
//
// Shared conventions: row positions are u32 counted from 1, 0 meaning no
// current row; field indexes are u16 counted from 1 over the result fields
// in select-list order; a result field holds its column's value for the
// current row.
//
// The operation that makes an object from its source is typed apart for
// the two kinds, in the same place of the order: a cursor table builds from
// a parsed statement (Build), a cursor from a statement text (SetSQL).
//
// Must never: be called from more than one thread at a time (nothing here
// is locked).
#pragma once

#include <cstdint>

#include "kernel/KRN_String.h"

class KRN_BaseField;
class KRN_File;
class RDL_DataBase;
class RDL_Parser;

class RDL_I_Table {
public:
    RDL_I_Table() = default;
    RDL_I_Table(const RDL_I_Table&) = delete;
    RDL_I_Table& operator=(const RDL_I_Table&) = delete;

    /* 0 */ virtual ~RDL_I_Table() = default;
    /* 1 */ virtual uint16_t GetFieldCount() = 0;
    // Null outside 1..count.
    /* 2 */ virtual KRN_BaseField* GetField(uint16_t index) = 0;
    /* 3 */ virtual uint32_t GetRecordCount() = 0;
    /* 4 */ virtual bool FirstRecord() = 0;
    /* 5 */ virtual bool LastRecord() = 0;
    // From position 0 to row 1; false at the last row (the position stays).
    /* 6 */ virtual bool NextRecord() = 0;
    /* 7 */ virtual bool PrevRecord() = 0;
    // Outside 1..count: position 0, the fields blanked, false.
    /* 8 */ virtual bool SetCurrentPosition(uint32_t position) = 0;
    /* 9 */ virtual uint32_t GetCurrentPosition() = 0;
    /* 10 */ virtual void SetBlank() = 0;
    /* 11 */ virtual bool AddRecord() = 0;
    /* 12 */ virtual bool DeleteRecord() = 0;
    /* 13 */ virtual bool DeleteAllRecords() = 0;
    /* 14 */ virtual bool UpdateRecord() = 0;
    // ownsFile: the importer (exporter) deletes file when it is done.
    /* 15 */ virtual void ImportText(KRN_File* file, bool ownsFile, char fieldDelimiter,
                                     char recordDelimiter, const char* taskName) = 0;
    /* 16 */ virtual void ExportText(KRN_File* file, bool ownsFile, char fieldDelimiter,
                                     char recordDelimiter, const char* taskName) = 0;
};

class RDL_I_CursorTable : public RDL_I_Table {
public:
    // Builds the rows from the parsed statement (the parser keeps owning
    // what it made; the table only refers to it).
    /* 17 */ virtual void Build(RDL_Parser* statement) = 0;
    /* 18 */ virtual bool IsReadOnly() = 0;
    // Removes the current row from the result; no base record changes.
    /* 19 */ virtual void DropRecord() = 0;
    /* 20 */ virtual bool UpdateAllRecords() = 0;
    // Takes a row count; the cursor tables ignore it.
    /* 21 */ virtual void SetRecordCount(uint32_t count) = 0;
};

class RDL_I_Cursor : public RDL_I_Table {
public:
    // Parses text (a new statement starts over); returns the error code.
    /* 17 */ virtual int32_t SetSQL(const char* text) = 0;
    // Builds the result of the statement given to SetSQL; the error code.
    /* 18 */ virtual int32_t Open() = 0;
    /* 19 */ virtual RDL_DataBase* GetDataBase() = 0;
    // The statement as passed in.
    /* 20 */ virtual KRN_String GetSQL() = 0;
    /* 21 */ virtual int32_t GetErrorCode() = 0;
    /* 22 */ virtual bool IsReadOnly() = 0;
    /* 23 */ virtual void DropRecord() = 0;
    /* 24 */ virtual void SetRecordCount(uint32_t count) = 0;
};
