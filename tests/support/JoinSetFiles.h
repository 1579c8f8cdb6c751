// The join-set files (kind kKindJoinSet) a database's index file lists: a
// cursor, finished or failed, must leave none. Shared by the cursor tests
// and the cursor benchmark; free of GoogleTest.
#pragma once

#include <cstdint>

#include "cursors/RDL_JoinSet_Disk.h"
#include "kernel/KRN_DataFile.h"
#include "kernel/KRN_EmbededFile.h"
#include "tables/RDL_DataBase.h"

namespace ztest {

inline uint32_t JoinSetFiles(RDL_DataBase* db) {
    KRN_DataFile* host = db->GetIndexFile(true);
    if (host == nullptr) return 0;
    KRN_FilesTableEmb& table = host->GetFilesTable();
    uint32_t found = 0;
    for (uint32_t i = 1; i < table.GetSlotCount(); ++i) {
        KRN_FilesTableRecord r;
        table.ReadRecord(int32_t(i), r);
        if (!r.IsEmpty() && r.mID.GetKind() == kKindJoinSet) ++found;
    }
    return found;
}

}  // namespace ztest
