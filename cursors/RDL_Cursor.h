// RDL_Cursor: the engine object behind one SQL SELECT statement. It keeps
// the statement text, has the SELECT parser read it, builds the cursor
// table that holds the result rows, and forwards every navigation, field
// and edit request to that table, refusing edits of a read-only result
// with kErrCantBeUpdated (605).
//
// Relies on the parser (query/RDL_Parser.h), reached through the small
// cursor interface it declares, and on the database's cursor list, which
// the cursor joins at construction and leaves at destruction.
// Must never:
//  (1) let an engine exception of the build escape Open: its code becomes
//      the error code;
//  (2) keep a partly built cursor table after a failed Open, whatever
//      failed: its rows may live in files of the database, and those go
//      with it;
//  (3) pass an edit to a read-only result (or to none).
#pragma once

#include <cstdint>
#include <memory>

#include "cursors/RDL_I_Table.h"
#include "kernel/KRN_String.h"
#include "query/RDL_I_ParserCursor.h"

class RDL_Parser;

class RDL_Cursor : public RDL_I_Cursor {
public:
    // Joins db's cursor list. REQUIRES: db outlives the cursor, or deletes
    // it when it closes.
    explicit RDL_Cursor(RDL_DataBase* db);

    /* 0 */ ~RDL_Cursor() override;
    /* 1 */ uint16_t GetFieldCount() override;
    /* 2 */ KRN_BaseField* GetField(uint16_t index) override;
    /* 3 */ uint32_t GetRecordCount() override;
    /* 4 */ bool FirstRecord() override;
    /* 5 */ bool LastRecord() override;
    /* 6 */ bool NextRecord() override;
    /* 7 */ bool PrevRecord() override;
    /* 8 */ bool SetCurrentPosition(uint32_t position) override;
    /* 9 */ uint32_t GetCurrentPosition() override;
    /* 10 */ void SetBlank() override;
    /* 11 */ bool AddRecord() override;
    /* 12 */ bool DeleteRecord() override;
    /* 13 */ bool DeleteAllRecords() override;
    /* 14 */ bool UpdateRecord() override;
    /* 15 */ void ImportText(KRN_File* file, bool ownsFile, char fieldDelimiter,
                             char recordDelimiter, const char* taskName) override;
    // Not refused on a read-only result: reading the rows changes nothing.
    /* 16 */ void ExportText(KRN_File* file, bool ownsFile, char fieldDelimiter,
                             char recordDelimiter, const char* taskName) override;
    /* 17 */ int32_t SetSQL(const char* text) override;
    /* 18 */ int32_t Open() override;
    /* 19 */ RDL_DataBase* GetDataBase() override { return mDataBase; }
    // The statement without the blank the cursor appended.
    /* 20 */ KRN_String GetSQL() override;
    /* 21 */ int32_t GetErrorCode() override { return mErrorCode; }
    // True without a cursor table, so a cursor that failed refuses edits.
    /* 22 */ bool IsReadOnly() override;
    /* 23 */ void DropRecord() override;
    /* 24 */ void SetRecordCount(uint32_t count) override;
    // The table's, unless refused; a true answer flushes the database.
    /* 25 */ virtual bool UpdateAllRecords();

    // The error code 0; the parser and the cursor table deleted. The
    // statement stays.
    void Reset();
    // The parsed statement; null before the first SetSQL.
    RDL_Parser* GetParser() const { return mParser.get(); }
    // The cursor table built by Open; null before and after a failure.
    RDL_I_CursorTable* GetCursorTable() const { return mTable.get(); }

private:
    // What the parser sees of the cursor: the text, the database and the
    // error code (the parser's GetSQL answers the text itself, the cursor's
    // a copy, so the two interfaces stay apart).
    class ParserView : public RDL_I_ParserCursor {
    public:
        explicit ParserView(RDL_Cursor* cursor) : mCursor(cursor) {}
        RDL_DataBase* GetDataBase() const override { return mCursor->mDataBase; }
        KRN_String& GetSQL() override { return mCursor->mStatement; }
        int32_t GetErrorCode() const override { return mCursor->mErrorCode; }
        void SetErrorCode(int32_t code) override { mCursor->mErrorCode = code; }

    private:
        RDL_Cursor* mCursor;
    };

    // Chooses, makes and fills the cursor table (Open's work).
    void BuildTable();
    // 605 into the error code; false for the refused operation.
    bool Refuse();

    RDL_DataBase* mDataBase;  // not owned
    KRN_String mStatement;    // the text and one blank
    int32_t mErrorCode = 0;
    std::unique_ptr<RDL_Parser> mParser;
    std::unique_ptr<RDL_I_CursorTable> mTable;
    ParserView mParserView{this};
};
