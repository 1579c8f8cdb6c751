// The record steps a table takes around its fields' indexes, for tests and
// fuzz targets that drive a kernel table by hand (the indexed table does
// them once it exists): keys inserted after a record's values are written,
// removed before a record goes, and the update protocol that removes each
// changed field's old key while the old value is current. No test framework
// here, so fuzz targets can use it.
#pragma once

#include <cstdint>
#include <vector>

#include "fields/KRN_BaseField.h"
#include "tables/KRN_Table.h"

namespace field_test {

// Whether a field keeps its values in files of its own (not a calculated
// field, not the record identifier).
inline bool IsStored(const KRN_BaseField* f) {
    return (f->GetFlags() & kFieldStorage) != 0;
}

inline bool HasIndex(const KRN_BaseField* f) {
    return f->GetDescriptor() != nullptr && f->GetDescriptor()->mIndex != nullptr;
}

// A table's record steps with their keys, in the order the update protocol
// gives them.
inline uint32_t AddRecordWithKeys(KRN_Table& table) {
    const uint32_t recID = table.AddRecord(false);
    for (uint16_t i = 1; i <= table.GetFieldCount(); ++i) {
        KRN_BaseField* f = table.GetField(i);
        if (HasIndex(f)) f->InsertKey(0, nullptr, nullptr, true);
    }
    return recID;
}

inline void UpdateRecordWithKeys(KRN_Table& table) {
    std::vector<KRN_BaseField*> stored;
    std::vector<KRN_BaseField*> noted;
    for (uint16_t i = 1; i <= table.GetFieldCount(); ++i) {
        KRN_BaseField* f = table.GetField(i);
        if (!IsStored(f)) continue;
        stored.push_back(f);
        if (!f->IsChanged()) continue;
        f->LoadOldValue();
        if (!f->IsValueChanged()) {
            f->FreeOldValue();
            f->SetChanged(false);
        } else if (HasIndex(f)) {
            noted.push_back(f);
        }
    }
    for (KRN_BaseField* f : stored) f->UseOldValue();
    for (KRN_BaseField* f : noted) f->RemoveKey(true, 0);
    for (KRN_BaseField* f : stored) f->UseNewValue();
    table.UpdateRecord(false);
    for (KRN_BaseField* f : stored) f->FreeOldValue();
    for (KRN_BaseField* f : noted) f->InsertKey(0, nullptr, nullptr, true);
}

inline void DeleteRecordWithKeys(KRN_Table& table) {
    for (uint16_t i = 1; i <= table.GetFieldCount(); ++i) {
        KRN_BaseField* f = table.GetField(i);
        if (HasIndex(f)) f->RemoveKey(true, 0);
    }
    table.DeleteRecord(true);
}

}  // namespace field_test
