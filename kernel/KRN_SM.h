// KRN_SM: a field's sort map, a logical file holding one u32 per record (the
// record's rank in the field's order) at byte 4 * index, in the host file's
// byte order. Kept in the database's index file; built by the table code and
// the secondary index, read by sorting (KRN_MapSet).
//
// Relies on KRN_EmbededFile for storage. A map without an owning field is
// free-standing and removes its storage when destroyed. Must never answer a
// value past the file's end (-39).
#pragma once

#include <cstdint>

#include "kernel/KRN_EmbededFile.h"

class KRN_BaseField;

class KRN_SM : public KRN_EmbededFile {
public:
    // The identifier of the sort map of field number fieldNumber of the
    // relational table whose identifier is owner.
    static constexpr KRN_EmbededFileID MakeID(uint32_t owner, uint16_t fieldNumber) {
        return KRN_EmbededFileID(owner, kKindSortMap, fieldNumber);
    }
    static constexpr uint32_t kEntrySize = 4;

    // A map on host (the index file the owning field's database gives for
    // reading) with identifier id, made for recordCount records. field may
    // be null: the map is then free-standing.
    KRN_SM(uint32_t recordCount, KRN_DataFile* host, KRN_EmbededFileID id,
           KRN_BaseField* field = nullptr);
    // A free-standing map deletes its storage (errors are dropped).
    ~KRN_SM() override;

    // Moves to the writable index file when the host is read-only, then
    // creates the file with room for every record.
    void Create() override;
    void Put(uint32_t index, uint32_t value);
    // -39 past the end.
    uint32_t Get(uint32_t index);
    // Every caller rebuilds the map: it is never taken as current.
    bool IsCurrent(uint32_t recordCount, bool flag) const {
        (void)recordCount;
        (void)flag;
        return false;
    }
    KRN_BaseField* GetField() const { return mField; }
    uint32_t GetRecordCount() const { return mRecordCount; }

private:
    KRN_BaseField* mField;
    uint32_t mRecordCount;
};
