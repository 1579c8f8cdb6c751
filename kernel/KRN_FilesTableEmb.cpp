// KRN_FilesTableEmb: record codecs, look-ups and the table's own writes.
#include "kernel/KRN_FilesTableEmb.h"

#include "kernel/KRN_DataFile.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_Utilities.h"

void KRN_EncodeFilesTableRecord(const KRN_FilesTableRecord& r, bool swap, uint8_t* out) {
    KRN_StoreU32(out + 0, r.mFirstSegment, swap);
    KRN_StoreU32(out + 4, r.mSegmentCount, swap);
    KRN_StoreU64(out + 8, r.mLength, swap);
    KRN_StoreU32(out + 16, r.mID.GetOwner(), swap);
    KRN_StoreU16(out + 20, uint16_t(r.mID.GetKind()), swap);
    KRN_StoreU16(out + 22, r.mID.GetSubNumber(), swap);
}

KRN_FilesTableRecord KRN_DecodeFilesTableRecord(const uint8_t* in, bool swap) {
    KRN_FilesTableRecord r;
    r.mFirstSegment = KRN_LoadU32(in + 0, swap);
    r.mSegmentCount = KRN_LoadU32(in + 4, swap);
    r.mLength = KRN_LoadU64(in + 8, swap);
    r.mID = KRN_EmbededFileID(KRN_LoadU32(in + 16, swap), int16_t(KRN_LoadU16(in + 20, swap)),
                              KRN_LoadU16(in + 22, swap));
    return r;
}

void KRN_EncodeOldFilesTableRecord(const KRN_FilesTableRecord& r, bool swap, uint8_t* out) {
    KRN_StoreU32(out + 0, r.mFirstSegment, swap);
    KRN_StoreU32(out + 4, r.mSegmentCount, swap);
    KRN_StoreU32(out + 8, KRN_SaturateU32(r.mLength), swap);
    KRN_StoreU32(out + 12, r.mID.GetOwner(), swap);
    KRN_StoreU16(out + 16, uint16_t(r.mID.GetKind()), swap);
    KRN_StoreU16(out + 18, r.mID.GetSubNumber(), swap);
}

KRN_FilesTableRecord KRN_DecodeOldFilesTableRecord(const uint8_t* in, bool swap) {
    KRN_FilesTableRecord r;
    r.mFirstSegment = KRN_LoadU32(in + 0, swap);
    r.mSegmentCount = KRN_LoadU32(in + 4, swap);
    r.mLength = KRN_LoadU32(in + 8, swap);
    r.mID = KRN_EmbededFileID(KRN_LoadU32(in + 12, swap), int16_t(KRN_LoadU16(in + 16, swap)),
                              KRN_LoadU16(in + 18, swap));
    return r;
}

KRN_FilesTableEmb::KRN_FilesTableEmb(KRN_DataFile* host) : KRN_EmbededFile(host, kFilesTableID) {
    mRecord.mID = kFilesTableID;
    mRecordIndex = 0;
    mBlockSize = kCacheUnit;
}

KRN_FilesTableEmb::~KRN_FilesTableEmb() = default;

uint32_t KRN_FilesTableEmb::WriteAt(const void* buffer, uint64_t position, uint32_t count) {
    KRN_DataFile* h = Host();
    // Records are written past the end only after WriteRecord lengthened the
    // chain; anything else lengthens it here, before the chain write.
    if (position + count > mRecord.mLength) {
        h->RequireOpen(this);
        h->ResizeChain(this, position + count);
    }
    return h->WriteChain(this, buffer, position, count);
}

void KRN_FilesTableEmb::Flush() {
    const uint64_t before = mRecord.mLength;
    KRN_File::Flush();
    if (mRecord.mLength != before) {
        WriteRecord(0, &mRecord);
        KRN_File::Flush();
    }
}

uint32_t KRN_FilesTableEmb::GetSlotCount() const {
    return uint32_t(mRecord.mLength / mRecordSize);
}

void KRN_FilesTableEmb::ReadRecord(int32_t index, KRN_FilesTableRecord& record) {
    if (index < 0) return;
    uint8_t buf[kFilesTableRecordSize];
    SetPosition(uint64_t(index) * mRecordSize);
    Read(buf, mRecordSize);
    const bool swap = Host()->SwapBytes();
    record = mRecordSize == kFilesTableRecordSize ? KRN_DecodeFilesTableRecord(buf, swap)
                                                  : KRN_DecodeOldFilesTableRecord(buf, swap);
}

void KRN_FilesTableEmb::WriteRecord(int32_t index, const KRN_FilesTableRecord* record) {
    if (index < 0) KRN_Throw(kErrAssertionFail);
    KRN_DataFile* h = Host();
    const uint64_t end = (uint64_t(index) + 1) * mRecordSize;
    if (end > mRecord.mLength) {
        h->RequireOpen(this);
        h->ResizeChain(this, end);
        if (end > mFileLength) mFileLength = end;
    }
    uint8_t buf[kFilesTableRecordSize];
    if (mRecordSize == kFilesTableRecordSize)
        KRN_EncodeFilesTableRecord(*record, h->SwapBytes(), buf);
    else
        KRN_EncodeOldFilesTableRecord(*record, h->SwapBytes(), buf);
    SetPosition(uint64_t(index) * mRecordSize);
    Write(buf, mRecordSize);
}

bool KRN_FilesTableEmb::FindRecord(KRN_FilesTableRecord& record, KRN_EmbededFileID id,
                                   int32_t* index) {
    KRN_DataFile* h = Host();
    const uint32_t slots = GetSlotCount();
    const uint32_t files = h->GetHeader().mFileCount;
    uint32_t counted = 0;
    // Only the end of the table or of the recorded files ends the search; a
    // read error passes on (taken as "absent" it would let a later create
    // add a second record with the same identifier).
    for (uint32_t i = 0; i < slots && counted < files; ++i) {
        KRN_FilesTableRecord r;
        if (i == 0)
            r = mRecord;
        else
            ReadRecord(int32_t(i), r);
        if (r.IsEmpty()) continue;
        if (r.mID == id) {
            if (i == 0) break;
            record = r;
            if (index) *index = int32_t(i);
            return true;
        }
        ++counted;
    }
    record.Clear();
    if (index) *index = 0;
    return false;
}

int32_t KRN_FilesTableEmb::FindFreeRecord() {
    const uint32_t slots = GetSlotCount();
    const uint32_t files = Host()->GetHeader().mFileCount;
    uint32_t i = 0;
    for (; i < files && i < slots; ++i) {
        if (i == 0) continue;
        KRN_FilesTableRecord r;
        ReadRecord(int32_t(i), r);
        if (r.IsEmpty()) return int32_t(i);
    }
    // Never slot 0: that is the table's own record.
    return int32_t(i == 0 ? 1 : i);
}
