// KRN_RecordOwner: what a field asks of the table that holds its records.
//
// Declared here so the fields stand below the tables: the table implements
// it, a field keeps the pointer its table hands it in SetTable and asks
// through it for its records, their counts, its files and its number. It
// extends what the pages ask of a table (KRN_RecordSource: the records,
// their counts, the file id, the database, the columns); an index asks that
// through its field.
// Relies on nothing of the tables; must never grow members the fields do
// not use (each one is a dependency of every field on every table).
#pragma once

#include <cstdint>

#include "kernel/KRN_EmbededFile.h"
#include "pages/KRN_RecordSource.h"

class KRN_BaseField;
class KRN_BitSet;
class KRN_DataBase;
class KRN_DataBaseFile;
class KRN_SM;
class KRN_Table;

class KRN_RecordOwner : public KRN_RecordSource {
public:
    // GetRecords, GetPhysicalCount, GetLiveCount, IsLive, GetFileId,
    // GetDataBase, GetFieldCount: the record source's.
    // A new set owned by the caller: empty, sized for the physical count.
    virtual KRN_BitSet* MakeEmptySet() const = 0;
    virtual uint32_t GetRecID() const = 0;
    virtual KRN_DataBaseFile* GetRecordFile() const = 0;
    // Negative for a temporary table.
    virtual int32_t GetTableNumber() const = 0;
    virtual bool IsOpened() const = 0;
    // The field's number, which names its files; 0 when it is not listed.
    virtual uint16_t FindField(const KRN_BaseField* field) const = 0;
    // The field at a 1-based position; null outside 1..count.
    virtual KRN_BaseField* GetField(uint16_t position) const = 0;
    // Lists the field; its 1-based position.
    virtual uint16_t AddField(KRN_BaseField* field) = 0;
    // A new sort map of the field, owned by the caller.
    virtual KRN_SM* MakeSortMap(KRN_BaseField* field) = 0;
    // The table object itself, for the layers above that name it.
    virtual KRN_Table* AsTable() = 0;

protected:
    ~KRN_RecordOwner() = default;
};
