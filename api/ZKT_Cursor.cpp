// ZKT_Cursor: construction, the column fields over the engine cursor's
// result fields, forwarding, and destruction (see ZKT_Cursor.h).
#include "api/ZKT_Cursor.h"

#include <algorithm>
#include <memory>

#include "api/ZKT_BaseObject.h"
#include "api/ZKT_DataBase.h"
#include "cursors/RDL_Cursor.h"
#include "fields/KRN_BaseField.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_FileWin.h"
#include "tables/RDL_BaseObject.h"

namespace {

// The text transfer takes the file over and deletes it.
constexpr bool kHandFileOver = true;

}  // namespace

// Joins the database's cursor array and makes the engine cursor that nearly every other method
// forwards to. With a null database both pointers stay null, and the forwarding methods then
// answer false, 0 or an empty string, or do nothing, so each of them tests mEngineCursor first.
// Columns exist only after Open has succeeded.
ZKT_Cursor::ZKT_Cursor(ZKT_DataBase* database) : mDataBase(database) {
    if (mDataBase == nullptr) return;
    mDataBase->GetCursors().push_back(this);
    mEngineCursor = new RDL_Cursor(mDataBase->GetEngineDataBase());
}

ZKT_Cursor::~ZKT_Cursor() {
    // The host is told first, while the columns and the engine cursor still exist.
    mHost.Dying(this);
    if (mDataBase != nullptr) {
        std::vector<ZKT_Cursor*>& cursors = mDataBase->GetCursors();
        const auto at = std::find(cursors.begin(), cursors.end(), this);
        // An entry that is already gone from the array is tolerated, so the cursor can die whether
        // or not it is still listed.
        if (at != cursors.end()) cursors.erase(at);
    }
    // The columns are bound to the engine cursor's result fields, so they
    // go first; the engine cursor drops a result table of its own making.
    mColumns.DeleteItems();
    delete mEngineCursor;
    mEngineCursor = nullptr;
    DeleteExtraBaseObjects();
}

void ZKT_DeleteCursor(ZKT_Cursor* cursor) {
    delete cursor;
}

// Clears the owner of each column that belongs to the table, so no column keeps a pointer to it.
// The columns stay in place and stay bound to their result fields.
void ZKT_CursorForgetTable(ZKT_Cursor* cursor, const ZKT_BaseObject* table) {
    if (cursor == nullptr) return;
    KRN_Array<ZKT_Field*>& columns = cursor->GetColumns();
    for (uint32_t i = 1; i <= columns.GetCount(); ++i) {
        ZKT_Field* column = columns.Get(i);
        if (column != nullptr && column->GetOwner() == table) column->SetOwner(nullptr);
    }
}

void* ZKT_Cursor::ReservedSlot() {
    return nullptr;
}

void ZKT_Cursor::DeleteExtraBaseObjects() {
    // Only the wrappers: their stored tables were the engine cursor's.
    for (ZKT_BaseObject*& extra : mExtraBaseObjects) {
        ZKT_BaseObject* dying = extra;
        // The slot is cleared before the delete, so GetExtraBaseObject cannot hand out a wrapper
        // that is being destroyed.
        extra = nullptr;
        delete dying;
    }
    mExtraBaseObjects.clear();
}

void ZKT_Cursor::DropColumns() {
    mColumns.DeleteItems();
    DeleteExtraBaseObjects();
}

int32_t ZKT_Cursor::Open(const char* statement) {
    if (mEngineCursor == nullptr) return 0;
    // The new statement deletes the old result fields and tables.
    DropColumns();
    int32_t status = mEngineCursor->SetSQL(statement);
    // Each step runs only if the one before gave 0. After a failure the cursor has no columns,
    // because the old ones were dropped above.
    if (status == 0) status = mEngineCursor->Open();
    if (status == 0) BuildFields();
    return status;
}

// Fills mColumns in the engine's order, so column i stands for result field i. With three result
// fields and the second one null, the array holds field, null, field, and Get(3) still gives the
// third.
void ZKT_Cursor::BuildFields() {
    if (mEngineCursor == nullptr) return;
    const uint16_t count = mEngineCursor->GetFieldCount();
    for (uint16_t i = 1; i <= count; ++i) {
        KRN_BaseField* result = mEngineCursor->GetField(i);
        if (result == nullptr) {
            // A column without a field keeps the later ones at their numbers.
            mColumns.Add(nullptr);
            continue;
        }
        RDL_BaseObject* table = result->GetBaseObject();
        ZKT_BaseObject* object = mDataBase->FindBaseObject(table);
        // FindBaseObject also answers null for a null table, so the second test keeps a result
        // field without a table from being wrapped.
        if (object == nullptr && table != nullptr) {
            // A result table the cursor layer made itself (an aggregate's).
            object = mDataBase->WrapEngineBaseObject(table);
            // Stored before its fields are wrapped, so the cursor already owns the wrapper if that
            // step throws.
            mExtraBaseObjects.push_back(object);
            // Must come before the FieldByName lookup below, which searches the wrapper's public
            // fields.
            object->WrapNewEngineFields();
        }
        ZKT_Field* declared =
            object != nullptr ? object->FieldByName(result->GetName().CStr()) : nullptr;
        // Also reached when the result field has no table. Columns added before the throw stay in
        // mColumns until DropColumns or the destructor deletes them.
        if (declared == nullptr) throw xKRN_Exception(kErrAssertionNull, result->GetName().CStr());
        // Held by the smart pointer until mColumns takes it over, so a throw while binding deletes
        // the column.
        std::unique_ptr<ZKT_Field> column(object->MakeCursorField(declared));
        if (!column) throw xKRN_Exception(kErrAssertionNull, result->GetName().CStr());
        // Bound to the result field, which reads the row's stored record.
        column->SetEngineField(result);
        mColumns.Add(column.release());
    }
}

uint32_t ZKT_Cursor::GetRecordCount() {
    return mEngineCursor ? mEngineCursor->GetRecordCount() : 0;
}

void ZKT_Cursor::SetRecordCount(uint32_t count) {
    if (mEngineCursor) mEngineCursor->SetRecordCount(count);
}

bool ZKT_Cursor::FirstRecord() {
    // False means either that there is no engine cursor or that the engine cursor refused; the
    // other moves and the edits answer the same way.
    return mEngineCursor && mEngineCursor->FirstRecord();
}

bool ZKT_Cursor::LastRecord() {
    return mEngineCursor && mEngineCursor->LastRecord();
}

bool ZKT_Cursor::NextRecord() {
    return mEngineCursor && mEngineCursor->NextRecord();
}

bool ZKT_Cursor::PrevRecord() {
    return mEngineCursor && mEngineCursor->PrevRecord();
}

bool ZKT_Cursor::SetCurrentPosition(uint32_t position) {
    return mEngineCursor && mEngineCursor->SetCurrentPosition(position);
}

uint32_t ZKT_Cursor::GetCurrentPosition() {
    // 0 is also the position left by a move outside the rows.
    return mEngineCursor ? mEngineCursor->GetCurrentPosition() : 0;
}

void ZKT_Cursor::SetBlank() {
    if (mEngineCursor) mEngineCursor->SetBlank();
}

bool ZKT_Cursor::AddRecord() {
    return mEngineCursor && mEngineCursor->AddRecord();
}

bool ZKT_Cursor::DeleteRecord() {
    return mEngineCursor && mEngineCursor->DeleteRecord();
}

bool ZKT_Cursor::DeleteAllRecords() {
    return mEngineCursor && mEngineCursor->DeleteAllRecords();
}

bool ZKT_Cursor::UpdateRecord() {
    return mEngineCursor && mEngineCursor->UpdateRecord();
}

void ZKT_Cursor::DropRecord() {
    if (mEngineCursor) mEngineCursor->DropRecord();
}

bool ZKT_Cursor::UpdateAllRecords() {
    return mEngineCursor && mEngineCursor->UpdateAllRecords();
}

bool ZKT_Cursor::IsReadOnly() {
    return mEngineCursor && mEngineCursor->IsReadOnly();
}

void ZKT_Cursor::ImportText(const char* path, char fieldDelimiter, char lineDelimiter,
                            const char* caption) {
    // Tested before the file object is made, so nothing is left to free on this early return.
    if (mEngineCursor == nullptr || path == nullptr) return;
    mEngineCursor->ImportText(new KRN_FileWin(path), kHandFileOver, fieldDelimiter, lineDelimiter,
                              caption);
}

void ZKT_Cursor::ExportText(const char* path, char fieldDelimiter, char lineDelimiter,
                            const char* caption) {
    if (mEngineCursor == nullptr || path == nullptr) return;
    mEngineCursor->ExportText(new KRN_FileWin(path), kHandFileOver, fieldDelimiter, lineDelimiter,
                              caption);
}

KRN_String ZKT_Cursor::GetSQLString() {
    return mEngineCursor ? mEngineCursor->GetSQL() : KRN_String();
}

ZKT_Field* ZKT_Cursor::FieldByName(const char* name) {
    if (name == nullptr) return nullptr;
    for (uint32_t i = 1; i <= mColumns.GetCount(); ++i) {
        ZKT_Field* column = mColumns.Get(i);
        // Null placeholders are skipped. If two result columns are both named ID, the first is
        // returned and the second can be reached only by its number through GetColumns.
        if (column != nullptr && KRN_CompareNoCase(column->GetName(), name) == 0) return column;
    }
    return nullptr;
}

void ZKT_Cursor::SetHostLink(void** dataWord, void* hostObject, ZKT_CursorReleaseCallback release) {
    // Kept in mHost, the link the destructor notifies.
    mHost.Set(dataWord, hostObject, release);
}
