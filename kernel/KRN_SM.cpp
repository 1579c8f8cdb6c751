// KRN_SM: the sort map's creation and its u32 entries.
#include "kernel/KRN_SM.h"

#include "kernel/KRN_DataFile.h"

KRN_SM::KRN_SM(uint32_t recordCount, KRN_DataFile* host, KRN_EmbededFileID id, KRN_BaseField* field)
    : KRN_EmbededFile(host, id), mField(field), mRecordCount(recordCount) {}

KRN_SM::~KRN_SM() {
    // A map with an owning field leaves its storage in the index file for later use.
    if (mField) return;
    try {
        Delete();
    } catch (...) {
        // a destructor reports nothing
    }
}

void KRN_SM::Create() {
    // The move comes first, so that the file is created in the host that can be written.
    MoveToWritableIndexFile();
    KRN_EmbededFile::Create();
    Open();
    KRN_FileCloser closer(this);
    // Widened before multiplying: 1073741824 records need 4294967296 bytes, which would wrap to 0
    // in 32 bits.
    SetLength(uint64_t(mRecordCount) * kEntrySize);
    closer.Close();
}

void KRN_SM::Put(uint32_t index, uint32_t value) {
    uint8_t buf[kEntrySize];
    KRN_StoreU32(buf, value, SwapBytes());
    SetPosition(uint64_t(index) * kEntrySize);
    Write(buf, kEntrySize);
}

uint32_t KRN_SM::Get(uint32_t index) {
    uint8_t buf[kEntrySize];
    SetPosition(uint64_t(index) * kEntrySize);
    Read(buf, kEntrySize);
    return KRN_LoadU32(buf, SwapBytes());
}
