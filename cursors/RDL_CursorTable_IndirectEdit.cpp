// RDL_CursorTable_Indirect: the edits and the text transfer. A row is a
// tuple of record identifiers, so every edit goes through to the base
// tables: the result fields' values are assigned to their source fields
// (the fields they were cloned from) and the tables add, update or delete
// their records. See RDL_CursorTable_Indirect.h.
//
// Relies on the tables' own record operations (their unique checks and
// locks), on the formula task for the update of all rows, and on the text
// exporter and importer of dump/.
// Must never:
//  (1) write through a row whose record has gone: a table left on its
//      previous record would have that record overwritten or deleted;
//  (2) write a value of one column into the records of another column's
//      table: every column of an update of all rows gets the set of its own
//      join column;
//  (3) give a Unique field one value in more than one record;
//  (4) report an update of all rows as done when a column failed: the
//      first failure is raised once every column had its turn;
//  (5) leave a chain that a BLOB-family result field wrote and no record
//      stores.
#include <exception>
#include <memory>
#include <string>

#include "cursors/RDL_CursorTable_Indirect.h"
#include "cursors/RDL_I_JoinSet.h"
#include "dump/KRN_Exporter.h"
#include "dump/KRN_Importer.h"
#include "dump/KRN_TransferRows.h"
#include "fields/BF_BLOB.h"
#include "fields/KRN_BaseField.h"
#include "fields/KRN_FieldType.h"
#include "kernel/KRN_ArraySet.h"
#include "kernel/KRN_BitSet.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_FileWin.h"
#include "query/KRN_FormulaTask.h"
#include "query/KRN_ReplaceFormula.h"
#include "tables/RDL_BaseObject.h"
#include "tables/RDL_ObjectTable.h"

namespace {

// The name of the update task of each column.
constexpr const char* kReplaceTaskName = "Replacing...";
// Room the importer's set of added records starts with.
constexpr uint32_t kImportedSetCapacity = 1000;

// The values a result field carries to its record: neither calculated nor
// the record identifier (both lack the storage bit).
bool IsStored(const KRN_BaseField* field) {
    return field->GetDescriptor() != nullptr && (field->GetFlags() & kFieldStorage) != 0 &&
           !field->IsMethod();
}

// The join column a result field reads.
uint32_t ColumnOf(const KRN_BaseField* field) {
    return uint32_t(field->GetCursorTablePosition());
}

// The rows of a cursor table as the exporter walks them.
class CursorRows : public KRN_RowSource {
public:
    explicit CursorRows(RDL_CursorTable_Indirect& table) : mTable(table) {}
    uint16_t GetFieldCount() override { return mTable.GetFieldCount(); }
    KRN_BaseField* GetField(uint16_t position) override { return mTable.GetField(position); }
    uint32_t GetRecordCount() override { return mTable.GetRecordCount(); }
    bool FirstRecord() override { return mTable.FirstRecord(); }
    bool NextRecord() override { return mTable.NextRecord(); }

private:
    RDL_CursorTable_Indirect& mTable;
};

// Puts a cursor table back on the row it was on; the export walks them all.
class PositionKeeper {
public:
    explicit PositionKeeper(RDL_CursorTable_Indirect& table)
        : mTable(table), mPosition(table.GetCurrentPosition()) {}
    ~PositionKeeper() {
        try {
            mTable.SetCurrentPosition(mPosition);
        } catch (const xKRN_Exception&) {
            // A row that cannot be loaded again: the export's outcome stands.
        }
    }
    PositionKeeper(const PositionKeeper&) = delete;
    PositionKeeper& operator=(const PositionKeeper&) = delete;

private:
    RDL_CursorTable_Indirect& mTable;
    uint32_t mPosition;
};

// The records an AddRecord added before one of its tables failed: deleted
// again, so a failed add leaves no record the cursor does not show.
class AddedRecords {
public:
    AddedRecords() = default;
    AddedRecords(const AddedRecords&) = delete;
    AddedRecords& operator=(const AddedRecords&) = delete;
    ~AddedRecords() {
        if (mDone) return;
        for (auto it = mAdded.rbegin(); it != mAdded.rend(); ++it) {
            try {
                if (it->first->GetOwnTable()->GoToRecord(it->second)) it->first->DeleteRecord();
            } catch (const xKRN_Exception&) {
                // The add's own failure is the one reported.
            }
        }
    }
    void Add(RDL_BaseObject* table, uint32_t recID) { mAdded.emplace_back(table, recID); }
    void Done() { mDone = true; }

private:
    std::vector<std::pair<RDL_BaseObject*, uint32_t>> mAdded;
    bool mDone = false;
};

}  // namespace

// --- rows and tables ------------------------------------------------------------------

void RDL_CursorTable_Indirect::RemoveRow(uint32_t row) {
    if (row == 0 || !mJoinSet) return;
    mJoinSet->RemoveRow(row);
}

bool RDL_CursorTable_Indirect::PositionTables() {
    const uint32_t position = GetCurrentPosition();
    if (position == 0 || position > GetRecordCount()) return false;
    ReadRow(position);
    const uint16_t tables = GetTableCount();
    // Every record is checked before any table moves: (1).
    for (uint16_t i = 1; i <= tables && i <= mRow.size(); ++i)
        if (mRow[i - 1] != 0 && !GetTable(i)->GetOwnTable()->IsLive(mRow[i - 1])) return false;
    for (uint16_t i = 1; i <= tables && i <= mRow.size(); ++i)
        if (mRow[i - 1] != 0 && !GetTable(i)->GetOwnTable()->GoToRecord(mRow[i - 1])) return false;
    return true;
}

bool RDL_CursorTable_Indirect::MoveTable(uint16_t entry, uint32_t recID) {
    RDL_ObjectTable* own = GetTable(entry)->GetOwnTable();
    // PositionTables moved it there, unless a second alias of its table
    // moved it on since.
    return own->GetRecID() == recID || own->GoToRecord(recID);
}

void RDL_CursorTable_Indirect::AssignColumn(uint32_t column, bool changedOnly) {
    for (uint32_t i = 1; i <= mFields.GetCount(); ++i) {
        KRN_BaseField* field = mFields.Get(i);
        if (field == nullptr || ColumnOf(field) != column) continue;
        if (changedOnly && !field->IsChanged()) continue;
        if (!field->IsMethod()) field->GetOrigin()->Assign(field);
        field->SetChanged(false);
    }
}

// --- the edits of one row -------------------------------------------------------------

bool RDL_CursorTable_Indirect::AddRecord() {
    const uint16_t tables = GetTableCount();
    std::vector<uint32_t> row(tables, 0);
    AddedRecords added;
    // Table by table, so a table listed under two aliases adds one record
    // for each with that entry's values.
    for (uint16_t i = 1; i <= tables; ++i) {
        RDL_BaseObject* table = GetTable(i);
        table->SetBlank();
        AssignColumn(i - 1u, false);
        const uint32_t recID = table->AddRecord();
        if (recID == 0) {
            // A read-only database adds nothing; a row without that record
            // would pass for an outer join's.
            xKRN_Exception refusal(kErrCantBeUpdated);
            refusal.SetStaticMessage("Can't be updated: a table of the row adds no record");
            throw refusal;
        }
        added.Add(table, recID);
        row[i - 1] = recID;
    }
    // Every result field's changed flag goes, written or not (calculated).
    for (uint32_t i = 1; i <= mFields.GetCount(); ++i)
        if (KRN_BaseField* field = mFields.Get(i)) field->SetChanged(false);
    mJoinSet->AppendRow(row.data());
    added.Done();
    SetPosition(mJoinSet->GetRowCount());
    // The record identifier and the calculated fields show the new records;
    // the other fields keep the values just written.
    mRow = row;
    for (uint32_t i = 1; i <= mFields.GetCount(); ++i) {
        KRN_BaseField* field = mFields.Get(i);
        if (field != nullptr && (field->GetType() == kFieldTypeID || field->IsMethod()))
            LoadField(field);
    }
    return true;
}

bool RDL_CursorTable_Indirect::DeleteRecord() {
    const uint32_t position = GetCurrentPosition();
    if (position == 0 || !PositionTables()) return false;
    const std::vector<uint32_t> row = mRow;
    for (uint16_t i = 1; i <= row.size() && i <= GetTableCount(); ++i) {
        const uint32_t recID = row[i - 1];
        if (recID == 0) continue;
        RDL_BaseObject* table = GetTable(i);
        // Gone with an earlier entry's record (a cascade, or the same record
        // under two aliases): done already.
        if (!table->GetOwnTable()->IsLive(recID)) continue;
        if (!MoveTable(i, recID) || !table->DeleteRecord()) return false;
    }
    RemoveRow(position);
    const uint32_t count = GetRecordCount();
    SetCurrentPosition(position > count ? count : position);
    return true;
}

bool RDL_CursorTable_Indirect::DeleteAllRecords() {
    if (mJoinSet && GetTableCount() == 1 && mJoinSet->GetRowCount() != 0) {
        std::unique_ptr<KRN_ArraySet> copied;
        KRN_ArraySet* records = mJoinSet->GetArray();
        if (records == nullptr) {
            copied = ColumnArray(0);
            records = copied.get();
        }
        GetTable(1)->DeleteRecords(records);
    }
    if (mJoinSet) mJoinSet->Clear();
    SetCurrentPosition(0);
    return true;
}

void RDL_CursorTable_Indirect::DropRecord() {
    const uint32_t position = GetCurrentPosition();
    if (position == 0) return;
    RemoveRow(position);
    const uint32_t count = GetRecordCount();
    SetCurrentPosition(position > count ? count : position);
}

bool RDL_CursorTable_Indirect::UpdateRecord() {
    if (GetCurrentPosition() == 0 || !PositionTables()) return false;
    const std::vector<uint32_t> row = mRow;
    for (uint16_t i = 1; i <= row.size() && i <= GetTableCount(); ++i) {
        // An outer join's row without a record of this table: nothing to
        // write its fields into; their changes stay pending.
        if (row[i - 1] == 0) continue;
        if (!MoveTable(i, row[i - 1])) return false;
        AssignColumn(i - 1u, true);
        GetTable(i)->UpdateRecord();
    }
    return true;
}

// --- the update of all rows -----------------------------------------------------------

std::unique_ptr<KRN_ArraySet> RDL_CursorTable_Indirect::ColumnArray(uint32_t column) {
    const uint32_t rows = mJoinSet ? mJoinSet->GetRowCount() : 0;
    auto records = std::make_unique<KRN_ArraySet>(rows);
    if (rows == 0) return records;
    const uint32_t columns = mJoinSet->GetColumnCount();
    if (columns == 1 && mJoinSet->GetArray() != nullptr) {
        records->AppendItems(mJoinSet->GetArray()->GetItems(), rows);
        return records;
    }
    std::vector<uint32_t> row(columns, 0);
    mJoinSet->PrepareRead();
    mJoinSet->SeekRow(1);
    for (uint32_t r = 1; r <= rows; ++r) {
        mJoinSet->ReadRow(row.data());
        if (column < columns && row[column] != 0) records->Append(row[column]);
    }
    return records;
}

std::unique_ptr<KRN_BitSet> RDL_CursorTable_Indirect::FieldRecords(const KRN_BaseField* field) {
    std::unique_ptr<KRN_ArraySet> records = ColumnArray(ColumnOf(field));
    const RDL_ObjectTable* own = GetTable(uint16_t(ColumnOf(field) + 1))->GetOwnTable();
    if (field->GetTable() != own) {
        uint32_t* items = records->GetItems();
        for (uint32_t i = 0; i < records->GetCount(); ++i)
            items[i] = RecordOfField(field, items[i]);
    }
    return std::make_unique<KRN_BitSet>(field->GetTable()->GetPhysicalCount(), *records);
}

void RDL_CursorTable_Indirect::UpdateOneRecord(uint16_t entry, uint32_t recID,
                                               KRN_BaseField* field) {
    RDL_BaseObject* table = GetTable(entry);
    RDL_ObjectTable* own = table->GetOwnTable();
    if (!own->GoToRecord(recID) || !own->CanChangeRecord(recID)) {
        ++mSkipped;
        return;
    }
    // The table's checked update: kErrFieldIsUnique (344) for a value
    // another record holds, before anything is written.
    field->GetOrigin()->Assign(field);
    table->UpdateRecord();
    ++mWritten;
}

void RDL_CursorTable_Indirect::ReplaceInRecords(KRN_BaseField* field, KRN_BitSet* records) {
    std::unique_ptr<KRN_ReplaceFormula> formula;
    if (field->IsNull())
        formula = std::make_unique<KRN_ReplaceFormula>(nullptr, 0);
    else
        formula = std::make_unique<KRN_ReplaceFormula>(field->GetValuePtr(),
                                                       uint16_t(field->GetDataSize()));
    uint32_t locked = 0;
    // The task takes the formula over, also when its constructor raises.
    KRN_ApplyFormula task(field->GetOrigin(), formula.release(), records, false, kReplaceTaskName,
                          &locked);
    task.Run();
    mWritten += records->GetCount() - locked;
    mSkipped += locked;
}

bool RDL_CursorTable_Indirect::UpdateAllRecords() {
    mWritten = 0;
    mSkipped = 0;
    if (GetCurrentPosition() == 0) return false;
    // Each changed column with the records of its own join column: (2).
    struct Column {
        KRN_BaseField* mField;
        std::unique_ptr<KRN_BitSet> mRecords;
    };
    std::vector<Column> columns;
    for (uint32_t i = 1; i <= mFields.GetCount(); ++i) {
        KRN_BaseField* field = mFields.Get(i);
        if (field == nullptr || !field->IsChanged() || !IsStored(field)) continue;
        columns.push_back({field, FieldRecords(field)});
    }
    // (3): refused before anything is written.
    for (const Column& c : columns) {
        const uint32_t n = c.mRecords->GetCount();
        if ((c.mField->GetFlags() & kFieldUnique) == 0 || n <= 1) continue;
        const std::string text = std::string("Can't be updated: the Unique field ") +
                                 c.mField->GetName().CStr() + " would hold one value in " +
                                 std::to_string(n) + " records";
        throw xKRN_Exception(kErrCantBeUpdated, text.c_str());
    }
    // (4): a failing column does not stop the others.
    std::exception_ptr first;
    for (const Column& c : columns) {
        try {
            if (c.mRecords->GetCount() == 0) continue;
            if ((c.mField->GetFlags() & kFieldUnique) != 0)
                UpdateOneRecord(uint16_t(ColumnOf(c.mField) + 1),
                                ColumnArray(ColumnOf(c.mField))->Get(1), c.mField);
            else
                ReplaceInRecords(c.mField, c.mRecords.get());
        } catch (const xKRN_Exception&) {
            if (!first) first = std::current_exception();
        }
    }
    // (5): each record got a chain of its own; the one the field wrote goes,
    // and the field shows its record's value again.
    const uint32_t position = GetCurrentPosition();
    for (const Column& c : columns) {
        auto* blob = dynamic_cast<BF_BLOB*>(c.mField);
        if (blob == nullptr) continue;
        blob->DeleteData();
        LoadFieldAtRow(blob, position);
        blob->SetChanged(false);
    }
    if (first) std::rethrow_exception(first);
    return true;
}

// --- text transfer --------------------------------------------------------------------

void RDL_CursorTable_Indirect::ImportText(KRN_File* file, bool ownsFile, char fieldDelimiter,
                                          char recordDelimiter, const char* taskName) {
    if (GetTableCount() != 1) {
        // The records added come back as one column of identifiers: under
        // rows of several tables they would be misaligned.
        if (ownsFile) delete file;
        xKRN_Exception refusal(kErrCantBeUpdated);
        refusal.SetStaticMessage("Can't be updated: text is imported into one table only");
        throw refusal;
    }
    KRN_TextImporter importer(file, ownsFile, uint8_t(fieldDelimiter), uint8_t(recordDelimiter),
                              taskName);
    importer.Prepare();
    if (!importer.IsReady()) return;
    for (uint32_t i = 1; i <= mFields.GetCount(); ++i) {
        KRN_BaseField* field = mFields.Get(i);
        // The record identifier and calculated values are the records'
        // own: their columns are skipped.
        importer.AddField(field != nullptr && IsStored(field) ? field->GetOrigin() : nullptr);
    }
    auto added = std::make_unique<KRN_ArraySet>(kImportedSetCapacity);
    importer.SetAuxiliary(added.get(), false);
    // The rows take the records added also when the run raises afterwards
    // (the refusals of a unique field are raised after the last record).
    std::exception_ptr failure;
    try {
        importer.Run();
    } catch (const xKRN_Exception&) {
        failure = std::current_exception();
    }
    if (added->GetCount() != 0) {
        if (mJoinSet->GetRowCount() == 0) {
            mJoinSet->SetArray(added.release());
        } else {
            std::unique_ptr<KRN_ArraySet> both(mJoinSet->GetArray()->MakeUnion(added.get()));
            mJoinSet->SetArray(both.release());
        }
    }
    if (failure) std::rethrow_exception(failure);
}

void RDL_CursorTable_Indirect::ExportText(KRN_File* file, bool ownsFile, char fieldDelimiter,
                                          char recordDelimiter, const char* taskName) {
    auto* output = dynamic_cast<KRN_FileWin*>(file);
    if (output == nullptr) {
        if (ownsFile) delete file;
        throw xKRN_Exception(kErrAssertionFail, "a text export writes to a disk file");
    }
    const auto fd = uint8_t(fieldDelimiter);
    const auto rd = uint8_t(recordDelimiter);
    bool tableForm = GetTableCount() == 1 && mJoinSet && mJoinSet->GetArray() != nullptr;
    // An empty entry keeps its column, and a calculated value is computed
    // for the loaded row: both want the rows walked.
    // So does a field an inherited table has from its parent: its record
    // is another number.
    for (uint32_t i = 1; tableForm && i <= mFields.GetCount(); ++i) {
        const KRN_BaseField* field = mFields.Get(i);
        tableForm = field != nullptr && !field->IsMethod() &&
                    field->GetTable() == GetTable(1)->GetOwnTable();
    }
    if (tableForm) {
        // The records in row order, read through the source fields.
        KRN_TextExporter exporter(mJoinSet->GetArray(), false, output, ownsFile, fd, rd, taskName);
        for (uint32_t i = 1; i <= mFields.GetCount(); ++i)
            exporter.AddField(mFields.Get(i)->GetOrigin());
        exporter.Run();
        return;
    }
    CursorRows rows(*this);
    PositionKeeper keeper(*this);
    KRN_TextExporter exporter(&rows, output, ownsFile, fd, rd, taskName);
    exporter.Run();
}
