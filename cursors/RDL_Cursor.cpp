// RDL_Cursor: parse, build, forward, refuse. See RDL_Cursor.h.
#include "cursors/RDL_Cursor.h"

#include <cstring>

#include "cursors/RDL_CursorTable_Indirect.h"
#include "cursors/RDL_CursorTable_Tmp.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_File.h"
#include "query/RDL_Parser.h"
#include "tables/RDL_DataBase.h"

namespace {

// How the database deletes the cursors it still holds when it closes.
void DeleteCursor(RDL_Cursor* cursor) {
    delete cursor;
}

}  // namespace

RDL_Cursor::RDL_Cursor(RDL_DataBase* db) : mDataBase(db) {
    // The deleter is registered before JoinCursors, so it is in place by the time the database
    // holds this cursor.
    RDL_DataBase::SetCursorDeleter(&DeleteCursor);
    if (mDataBase != nullptr) mDataBase->JoinCursors(this);
    Reset();
}

RDL_Cursor::~RDL_Cursor() {
    // Also runs when the database deletes the cursor through DeleteCursor, so LeaveCursors can be
    // called while the database is closing.
    if (mDataBase != nullptr) mDataBase->LeaveCursors(this);
    // The table refers to the parser's entries and fields: it goes first.
    mTable.reset();
    mParser.reset();
}

void RDL_Cursor::Reset() {
    mErrorCode = 0;
    // Same order as in the destructor: the table goes before the parser it refers to. mStatement
    // is left alone, so GetSQL is unaffected until SetSQL assigns new text.
    mTable.reset();
    mParser.reset();
}

// --- forwarding ---------------------------------------------------------------------

uint16_t RDL_Cursor::GetFieldCount() {
    // With no table, the forwarders answer like an empty row set: 0, nullptr or false, without
    // setting an error.
    return mTable ? mTable->GetFieldCount() : 0;
}

KRN_BaseField* RDL_Cursor::GetField(uint16_t index) {
    return mTable ? mTable->GetField(index) : nullptr;
}

uint32_t RDL_Cursor::GetRecordCount() {
    return mTable ? mTable->GetRecordCount() : 0;
}

bool RDL_Cursor::FirstRecord() {
    return mTable && mTable->FirstRecord();
}

bool RDL_Cursor::LastRecord() {
    return mTable && mTable->LastRecord();
}

bool RDL_Cursor::NextRecord() {
    return mTable && mTable->NextRecord();
}

bool RDL_Cursor::PrevRecord() {
    return mTable && mTable->PrevRecord();
}

bool RDL_Cursor::SetCurrentPosition(uint32_t position) {
    return mTable && mTable->SetCurrentPosition(position);
}

uint32_t RDL_Cursor::GetCurrentPosition() {
    return mTable ? mTable->GetCurrentPosition() : 0;
}

void RDL_Cursor::SetBlank() {
    if (mTable) mTable->SetBlank();
}

bool RDL_Cursor::IsReadOnly() {
    // A missing table counts as read-only. The editing methods rely on this: once IsReadOnly
    // returns false, they use mTable without a null check of their own.
    return !mTable || mTable->IsReadOnly();
}

bool RDL_Cursor::Refuse() {
    mErrorCode = kErrCantBeUpdated;
    return false;
}

bool RDL_Cursor::AddRecord() {
    return IsReadOnly() ? Refuse() : mTable->AddRecord();
}

bool RDL_Cursor::DeleteRecord() {
    return IsReadOnly() ? Refuse() : mTable->DeleteRecord();
}

bool RDL_Cursor::DeleteAllRecords() {
    return IsReadOnly() ? Refuse() : mTable->DeleteAllRecords();
}

bool RDL_Cursor::UpdateRecord() {
    return IsReadOnly() ? Refuse() : mTable->UpdateRecord();
}

void RDL_Cursor::ImportText(KRN_File* file, bool ownsFile, char fieldDelimiter,
                            char recordDelimiter, const char* taskName) {
    if (IsReadOnly()) {
        // A file handed over is the cursor's to delete, refused or not.
        if (ownsFile) delete file;
        Refuse();
        return;
    }
    mTable->ImportText(file, ownsFile, fieldDelimiter, recordDelimiter, taskName);
}

void RDL_Cursor::ExportText(KRN_File* file, bool ownsFile, char fieldDelimiter,
                            char recordDelimiter, const char* taskName) {
    // Exporting needs a table but not a writable one, so IsReadOnly is not asked and no error code
    // is set here.
    if (mTable == nullptr) {
        if (ownsFile) delete file;
        return;
    }
    mTable->ExportText(file, ownsFile, fieldDelimiter, recordDelimiter, taskName);
}

void RDL_Cursor::DropRecord() {
    if (mTable) mTable->DropRecord();
}

void RDL_Cursor::SetRecordCount(uint32_t count) {
    if (mTable) mTable->SetRecordCount(count);
}

bool RDL_Cursor::UpdateAllRecords() {
    if (IsReadOnly()) return Refuse();
    if (!mTable->UpdateAllRecords()) return false;
    // The flush comes only after the whole update succeeded; a refused or failed update returns
    // before it.
    if (mDataBase != nullptr) mDataBase->Flush();
    return true;
}

// --- statement and build ------------------------------------------------------------

int32_t RDL_Cursor::SetSQL(const char* text) {
    Reset();
    mStatement.Assign(text != nullptr ? text : "");
    // GetSQL takes this added space off again: "SELECT" is stored with length 7 and returned with
    // 6. After SetSQL the length is therefore at least 1, even for null text, and the zero check
    // in GetSQL covers a cursor that never had a statement.
    mStatement.Append(' ');
    mParser = std::make_unique<RDL_Parser>(&mParserView);
    mParser->Parse();
    // Reset cleared the code above, so a nonzero value here was set during this call. No rows
    // exist until Open.
    return mErrorCode;
}

KRN_String RDL_Cursor::GetSQL() {
    const uint32_t n = mStatement.GetLength();
    return n == 0 ? KRN_String() : KRN_String(mStatement.CStr(), n - 1);
}

int32_t RDL_Cursor::Open() {
    // Old rows go before any check, so a failed Open leaves none behind. The parser stays, which
    // lets Open rebuild from the same statement.
    mTable.reset();
    // An earlier error, from a refused edit too, blocks Open until Reset or SetSQL clears it.
    if (mErrorCode != 0) return mErrorCode;
    if (!mParser) {
        // Open before any SetSQL: there is no statement to build.
        mErrorCode = kErrExpectedSelect;
        return mErrorCode;
    }
    try {
        BuildTable();
    } catch (const xKRN_Exception& e) {
        mTable.reset();
        // An exception carrying code 0 would look like success to the caller, so it becomes
        // kErrInternal.
        mErrorCode = e.GetCode() != 0 ? e.GetCode() : kErrInternal;
    } catch (...) {
        // Out of memory or another failure the engine does not number: the
        // partly built rows go (their files with them) before it passes on.
        mTable.reset();
        throw;
    }
    return mErrorCode;
}

void RDL_Cursor::BuildTable() {
    if (mParser->HasAggregates())
        mTable = std::make_unique<RDL_CursorTable_Tmp>(mDataBase);
    else
        mTable = std::make_unique<RDL_CursorTable_Indirect>(mDataBase);
    // mTable already owns the table here, so if Build throws, Open can drop the partly built rows.
    mTable->Build(mParser.get());
    // The result is ignored: a statement that yields no rows is not an error.
    mTable->FirstRecord();
}
