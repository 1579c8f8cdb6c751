// KRN_FilesTableEmb: record codecs, look-ups and the table's own writes.
#include "kernel/KRN_FilesTableEmb.h"

#include "kernel/KRN_DataFile.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_Utilities.h"

// Converts files-table records to and from their stored bytes and keeps the table that holds them,
// itself an embedded file whose own record is slot 0 and lives in mRecord. Records go through the
// inherited positioned Read and Write, in one of two layouts picked by mRecordSize. An in-memory
// slot map, built by SlotsReady and kept current by WriteRecord through NoteWrite, answers
// look-ups and the search for a free slot. When the map cannot be built, or holds more used slots
// than the host header counts files, FindRecord walks the records instead.
void KRN_EncodeFilesTableRecord(const KRN_FilesTableRecord& r, bool swap, uint8_t* out) {
    KRN_StoreU32(out + 0, r.mFirstSegment, swap);
    KRN_StoreU32(out + 4, r.mSegmentCount, swap);
    KRN_StoreU64(out + 8, r.mLength, swap);
    KRN_StoreU32(out + 16, r.mID.GetOwner(), swap);
    KRN_StoreU16(out + 20, uint16_t(r.mID.GetKind()), swap);
    KRN_StoreU16(out + 22, r.mID.GetSubNumber(), swap);
}

// Needs 24 readable bytes and the same swap flag the record was encoded with.
KRN_FilesTableRecord KRN_DecodeFilesTableRecord(const uint8_t* in, bool swap) {
    KRN_FilesTableRecord r;
    r.mFirstSegment = KRN_LoadU32(in + 0, swap);
    r.mSegmentCount = KRN_LoadU32(in + 4, swap);
    r.mLength = KRN_LoadU64(in + 8, swap);
    // The kind is stored unsigned and cast back to int16_t here, so a negative one survives: -1 is
    // stored as 65535 and read as -1.
    r.mID = KRN_EmbededFileID(KRN_LoadU32(in + 16, swap), int16_t(KRN_LoadU16(in + 20, swap)),
                              KRN_LoadU16(in + 22, swap));
    return r;
}

// The length has only four bytes in this layout, so it is narrowed and every later field sits four
// bytes earlier: the owner is at 12 instead of 16, and the record ends at 20 instead of 24.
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

// Writing dirty blocks can reach WriteAt, which may lengthen the chain and so change the length
// slot 0 has to record. Slot 0 is then rewritten into the cache, and the second flush carries it
// out.
void KRN_FilesTableEmb::Flush() {
    const uint64_t before = mRecord.mLength;
    KRN_File::Flush();
    if (mRecord.mLength != before) {
        WriteRecord(0, &mRecord);
        KRN_File::Flush();
    }
}

// The division drops an incomplete record at the end: 100 bytes of 24-byte records give 4 slots.
uint32_t KRN_FilesTableEmb::GetSlotCount() const {
    return uint32_t(mRecord.mLength / mRecordSize);
}

// A negative index leaves the record as it was, and so does a failing read, since decoding comes
// after it. Moves the file position.
void KRN_FilesTableEmb::ReadRecord(int32_t index, KRN_FilesTableRecord& record) {
    if (index < 0) return;
    uint8_t buf[kFilesTableRecordSize];
    SetPosition(uint64_t(index) * mRecordSize);
    Read(buf, mRecordSize);
    record = Decode(buf);
}

KRN_FilesTableRecord KRN_FilesTableEmb::Decode(const uint8_t* in) {
    const bool swap = Host()->SwapBytes();
    return mRecordSize == kFilesTableRecordSize ? KRN_DecodeFilesTableRecord(in, swap)
                                                : KRN_DecodeOldFilesTableRecord(in, swap);
}

void KRN_FilesTableEmb::WriteRecord(int32_t index, const KRN_FilesTableRecord* record) {
    if (index < 0) KRN_Throw(kErrAssertionFail);
    KRN_DataFile* h = Host();
    const uint64_t end = (uint64_t(index) + 1) * mRecordSize;
    if (end > mRecord.mLength) {
        h->RequireOpen(this);
        // The chain grows before the record enters the cache, so the later WriteAt of this block
        // finds its room already there.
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
    // Noted only after Write succeeded, so a failed write never puts an identifier in the map.
    if (mSlotsRead) NoteWrite(index, record->mID.GetValue());
}

// --- the slot map ----------------------------------------------------------------------

void KRN_FilesTableEmb::ForgetSlots() {
    mSlotsRead = false;
    mSlotIds.clear();
    mFirstSlot.clear();
    mEmptySlots.clear();
    mUsedSlots = 0;
    mDuplicates = false;
}

bool KRN_FilesTableEmb::SlotsReady() {
    const uint32_t slots = GetSlotCount();
    // A length changed without NoteWrite shows up as a different slot count and forces a new read.
    if (mSlotsRead && mSlotIds.size() == slots) return true;
    ForgetSlots();
    try {
        mSlotIds.assign(slots, 0);
        if (slots != 0) {
            // Slot 0 comes from mRecord and enters neither mFirstSlot nor mEmptySlots, so the map
            // can't offer it as a match or as free.
            mSlotIds[0] = mRecord.mID.GetValue();
            if (!mRecord.IsEmpty()) ++mUsedSlots;
        }
        // The records in pieces of many, not one cache look-up per record.
        constexpr uint32_t kSlotsPerRead = 256;
        std::vector<uint8_t> bytes(size_t(kSlotsPerRead) * mRecordSize);
        // With 600 slots the reads start at 1, 257 and 513 and take 256, 256 and 87 records.
        for (uint32_t first = 1; first < slots; first += kSlotsPerRead) {
            const uint32_t n = slots - first < kSlotsPerRead ? slots - first : kSlotsPerRead;
            SetPosition(uint64_t(first) * mRecordSize);
            Read(bytes.data(), n * mRecordSize);
            for (uint32_t k = 0; k < n; ++k)
                AddSlot(int32_t(first + k),
                        Decode(bytes.data() + size_t(k) * mRecordSize).mID.GetValue());
        }
    } catch (const xKRN_Exception&) {
        // A half-filled map must not answer. Callers go on to read record by record, where a
        // lasting read error reaches them.
        ForgetSlots();
        return false;
    }
    mSlotsRead = true;
    return true;
}

void KRN_FilesTableEmb::AddSlot(int32_t index, uint64_t id) {
    mSlotIds[size_t(index)] = id;
    if (id == 0) {
        mEmptySlots.insert(index);
        return;
    }
    ++mUsedSlots;
    const auto [at, added] = mFirstSlot.emplace(id, index);
    if (added) return;
    mDuplicates = true;
    // The lowest slot wins, as in a walk from the start: an identifier known at slot 5 and now
    // written to slot 3 is found at 3.
    if (index < at->second) at->second = index;
}

void KRN_FilesTableEmb::NoteWrite(int32_t index, uint64_t id) {
    const auto at = size_t(index);
    // Slots past the end are new and empty; a gap would hold bytes never
    // read: the map is read again instead.
    if (at > mSlotIds.size()) {
        ForgetSlots();
        return;
    }
    if (at == mSlotIds.size()) {
        mSlotIds.push_back(0);
        if (index != 0) mEmptySlots.insert(index);
    }
    const uint64_t old = mSlotIds[at];
    if (old == id) return;
    if (index == 0) {
        mSlotIds[0] = id;
        // The comparisons count as 0 or 1: filling an empty slot 0 adds one, clearing it takes one
        // away, and swapping identifiers changes nothing.
        mUsedSlots = mUsedSlots - (old != 0) + (id != 0);
        return;
    }
    if (old != 0) {
        --mUsedSlots;
        const auto first = mFirstSlot.find(old);
        // If mFirstSlot names another slot, this one held a later duplicate and the entry stays
        // right.
        if (first != mFirstSlot.end() && first->second == index) {
            // Which other slot holds the id is known only to a new read.
            if (mDuplicates) {
                ForgetSlots();
                return;
            }
            mFirstSlot.erase(first);
        }
    } else {
        mEmptySlots.erase(index);
    }
    AddSlot(index, id);
    if (id != 0) mEmptySlots.erase(index);
}

// --- look-ups ----------------------------------------------------------------------------

bool KRN_FilesTableEmb::FindRecord(KRN_FilesTableRecord& record, KRN_EmbededFileID id,
                                   int32_t* index) {
    // The walk stops at the recorded count: the map answers for it while
    // the count covers every record.
    if (SlotsReady() && mUsedSlots <= Host()->GetHeader().mFileCount) {
        // The table's own identifier counts as absent, matching the walk, which breaks off at slot
        // 0. Index 0 can therefore stand for "not found".
        const auto at = id == mRecord.mID ? mFirstSlot.end() : mFirstSlot.find(id.GetValue());
        if (at == mFirstSlot.end()) {
            record.Clear();
            if (index) *index = 0;
            return false;
        }
        // The map holds identifiers only, so the record's other fields are read from the table.
        ReadRecord(at->second, record);
        if (index) *index = at->second;
        return true;
    }
    return WalkForRecord(record, id, index);
}

bool KRN_FilesTableEmb::WalkForRecord(KRN_FilesTableRecord& record, KRN_EmbededFileID id,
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
        // The copy in memory is used because its length can be ahead of the stored slot 0 until
        // Flush rewrites it.
        if (i == 0)
            r = mRecord;
        else
            ReadRecord(int32_t(i), r);
        // Empty slots don't use up the recorded count: with 2 files and slot 1 empty, slot 2 is
        // still examined.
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
    const uint32_t limit = files < slots ? files : slots;
    if (SlotsReady()) {
        // An empty slot at or past the limit is passed over, as the walk below never gets that
        // far. With 4 files, 6 slots and slot 2 empty the answer is 2; with no empty slot below 4
        // it is 4.
        if (!mEmptySlots.empty() && uint32_t(*mEmptySlots.begin()) < limit)
            return *mEmptySlots.begin();
        // When the limit equals the slot count this is one past the last slot, and WriteRecord
        // lengthens the table for it.
        return int32_t(limit == 0 ? 1 : limit);
    }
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
