// KRN_TableRowSink: an import's rows into a stored table (see the header).
#include "dump/KRN_TableRowSink.h"

#include "fields/KRN_BaseField.h"
#include "kernel/KRN_BitSetFile.h"
#include "kernel/KRN_Exception.h"
#include "tables/KRN_IndexedTable.h"
#include "tables/RDL_ObjectTable.h"

namespace {

// The table above table in its inherited chain; null for none.
KRN_Table* ParentOf(KRN_Table* table) {
    auto* object = dynamic_cast<RDL_ObjectTable*>(table);
    return object ? object->GetParent() : nullptr;
}

bool IsAbove(KRN_Table* upper, KRN_Table* table) {
    for (KRN_Table* t = ParentOf(table); t; t = ParentOf(t))
        if (t == upper) return true;
    return false;
}

}  // namespace

KRN_TableRowSink::KRN_TableRowSink(KRN_Table* table)
    : mTable(table),
      mIndexed(dynamic_cast<KRN_IndexedTable*>(table)),
      mHasParents(ParentOf(table) != nullptr) {}

KRN_Table* KRN_TableRowSink::TableOf(const std::vector<KRN_BaseField*>& fields) {
    KRN_Table* pick = nullptr;
    for (KRN_BaseField* field : fields) {
        KRN_Table* table = field ? field->GetTable() : nullptr;
        if (!table || table == pick || (pick && IsAbove(table, pick))) continue;
        if (!pick || IsAbove(pick, table)) {
            pick = table;
            continue;
        }
        xKRN_Exception refusal(kErrCantBeUpdated);
        refusal.SetStaticMessage(
            "Can't be updated: the columns of an import belong to tables of different chains");
        throw refusal;
    }
    return pick;
}

void KRN_TableRowSink::BeginRows(uint64_t inputBytes) {
    mLoad = Load::RecordByRecord;
    if (!mIndexed || mHasParents) return;
    KRN_File* records = mTable->GetRecordFile();
    const double recordBytes = records ? double(records->GetLength()) : 0.0;
    if (mTable->GetLiveCount() != 0 && double(inputBytes) <= kKRN_BulkImportShare * recordBytes)
        return;
    mLoad = mIndexed->DropNonUniqueIndexes() ? Load::UniqueIndexes : Load::Plain;
}

void KRN_TableRowSink::BlankRow() {
    for (KRN_Table* t = mTable; t; t = ParentOf(t)) t->SetBlank();
}

uint32_t KRN_TableRowSink::AddRow() {
    // Every add asks for the unique check.
    switch (mLoad) {
        case Load::Plain:
            return mTable->KRN_Table::AddRecord(true);
        case Load::UniqueIndexes:
            return mIndexed->KRN_IndexedTable::AddRecord(true);
        case Load::RecordByRecord:
            break;
    }
    return mTable->AddRecord(true);
}

void KRN_TableRowSink::EndRows() {
    // The dropped indexes get their objects again; their files are built
    // from the values at their next use.
    if (mIndexed) mIndexed->LoadIndexes();
    mTable->Flush();
}
