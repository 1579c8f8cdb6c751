// KRN_RecordSource: what an index and a VarChar file ask of the table whose
// records their column holds: the records, their counts, the table's file id
// and database, and the table's other columns as key sources.
//
// Declared here so the pages stand below the fields and the tables: the
// table implements it (through the fields' KRN_RecordOwner, which extends
// it), and a key source hands it out. Relies on nothing above the kernel;
// must never grow members the pages do not use.
#pragma once

#include <cstdint>

#include "kernel/KRN_EmbededFile.h"

class KRN_BitSet;
class KRN_DataBase;
class KRN_KeySource;

class KRN_RecordSource {
public:
    // A new set owned by the caller: the existing records.
    virtual KRN_BitSet* GetRecords() = 0;
    virtual uint32_t GetPhysicalCount() const = 0;
    virtual uint32_t GetLiveCount() const = 0;
    // Whether record r exists.
    virtual bool IsLive(uint32_t recID) = 0;
    virtual KRN_EmbededFileID GetFileId() const = 0;
    virtual KRN_DataBase* GetDataBase() const = 0;
    virtual uint16_t GetFieldCount() const = 0;
    // The column at a 1-based position as a key source; null outside
    // 1..count.
    virtual KRN_KeySource* GetKeySource(uint16_t position) const = 0;

protected:
    ~KRN_RecordSource() = default;
};
