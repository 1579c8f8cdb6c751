// KRN_TableRowSink: the rows of an import added to a stored table.
//
// The table is the one the import's target fields belong to; a target of a
// parent table of an inherited chain is filled through the chain's add.
// Chooses the load once (BeginRows): into an empty table, or from a text
// longer than a tenth of the table's record file, the indexes that are not
// unique are dropped for the time of the load and the records added without
// them (through the unique indexes when some remain); otherwise every
// record goes through the table's own add, which keeps every index.
//
// Relies on KRN_IndexedTable for the adds and the indexes. Must never:
//  (1) add a record of a table with parent tables other than through the
//      table's own add (the parents' records and links would be missing);
//  (2) leave the table without the index objects of its indexed fields, or
//      unflushed, after EndRows.
#pragma once

#include <cstdint>
#include <vector>

#include "dump/KRN_TransferRows.h"

class KRN_BaseField;
class KRN_IndexedTable;
class KRN_Table;

// Whether more than this share of the record file's length in text makes a
// load a bulk load.
inline constexpr double kKRN_BulkImportShare = 0.1;

class KRN_TableRowSink : public KRN_RowSink {
public:
    enum class Load : uint8_t { RecordByRecord, Plain, UniqueIndexes };

    explicit KRN_TableRowSink(KRN_Table* table);

    // The table the fields' rows go to: the deepest table of one chain
    // among the fields' tables; null when no field is given. Fields of
    // tables outside one chain raise kErrCantBeUpdated (605).
    static KRN_Table* TableOf(const std::vector<KRN_BaseField*>& fields);

    void BeginRows(uint64_t inputBytes) override;
    void BlankRow() override;
    uint32_t AddRow() override;
    void EndRows() override;

    Load GetLoad() const { return mLoad; }

private:
    KRN_Table* mTable;           // not owned
    KRN_IndexedTable* mIndexed;  // mTable when it keeps indexes
    bool mHasParents = false;
    Load mLoad = Load::RecordByRecord;
};
