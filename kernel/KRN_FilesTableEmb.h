// KRN_FilesTableEmb: the table of logical files of a physical data file,
// itself a logical file whose record 0 describes itself, and the disk layout
// of its records.
//
// Relies on its host (KRN_DataFile) for the chain reads and writes and caches
// its blocks in the small cache, 1024 bytes at a time. Records are read and
// written through the cache; a write past the end of the table first makes
// the table's chain long enough, so that no later flush of the table has to
// allocate segments (which could move the table while it is being written).
//
// Must never treat a read error as "not found": a look-up ends at the end of
// the table or at the recorded file count, and other errors pass on.
//
// Look-ups go through a map from identifier to slot, read from the table
// once after it is bound (BindFilesTable, a new file) and kept by every
// WriteRecord; it answers as the walk over the slots would, and the walk
// itself runs where the two could differ: a table with more records than
// the recorded count (a stop between a record and its count), or one whose
// length changed under the map.
//
// Record, 24 bytes, at byte 24 * index of the table; each field in the host
// file's byte order, reversed by itself in a big-endian file:
//
// | offset | size | field         | meaning                                    |
// |--------|------|---------------|--------------------------------------------|
// | 0      | 4    | mFirstSegment | first segment of the chain                 |
// | 4      | 4    | mSegmentCount | segments in the chain (at least 1)         |
// | 8      | 8    | mLength       | length in bytes, one 8-byte word           |
// | 16     | 4    | id owner      | bits 0-31 of the identifier                |
// | 20     | 2    | id kind       | bits 32-47, a signed 16-bit number         |
// | 22     | 2    | id sub-number | bits 48-63                                 |
//
// An identifier of 0 marks an empty slot. Record 0 is the table itself
// (owner 0, kind 1, sub-number 0).
//
// Old record (format 393 and older), 20 bytes, reversed the same way:
//
// | offset | size | field         |
// |--------|------|---------------|
// | 0      | 4    | first segment |
// | 4      | 4    | segment count |
// | 8      | 4    | length (u32)  |
// | 12     | 4    | id owner      |
// | 16     | 2    | id kind       |
// | 18     | 2    | id sub-number |
#pragma once

#include <cstdint>
#include <set>
#include <unordered_map>
#include <vector>

#include "kernel/KRN_EmbededFile.h"

inline constexpr uint32_t kFilesTableRecordSize = 24;
inline constexpr uint32_t kOldFilesTableRecordSize = 20;
// The files table's identifier.
inline constexpr KRN_EmbededFileID kFilesTableID(0, kKindFilesTable, 0);

void KRN_EncodeFilesTableRecord(const KRN_FilesTableRecord& record, bool swap, uint8_t* out);
KRN_FilesTableRecord KRN_DecodeFilesTableRecord(const uint8_t* in, bool swap);
void KRN_EncodeOldFilesTableRecord(const KRN_FilesTableRecord& record, bool swap, uint8_t* out);
KRN_FilesTableRecord KRN_DecodeOldFilesTableRecord(const uint8_t* in, bool swap);

class KRN_FilesTableEmb : public KRN_EmbededFile {
public:
    explicit KRN_FilesTableEmb(KRN_DataFile* host);
    ~KRN_FilesTableEmb() override;

    // The cache's write of the table's blocks.
    uint32_t WriteAt(const void* buffer, uint64_t position, uint32_t count) override;
    // Writes the dirty blocks; when that changed the table's own length,
    // writes record 0 and flushes again.
    void Flush() override;
    // The table's blocks are 1024 bytes, whatever ResetState did.
    uint32_t GetBlockSizeAt(uint64_t position) override {
        (void)position;
        return kCacheUnit;
    }

    // Record index (negative: nothing); -39 past the end of the table.
    void ReadRecord(int32_t index, KRN_FilesTableRecord& record);
    // Writes *record at index, first lengthening the table when the slot
    // lies past its end. The record is encoded after that lengthening, which
    // may move segments and relink it.
    void WriteRecord(int32_t index, const KRN_FilesTableRecord* record);
    // The record with the identifier. Not found (also the table's own
    // identifier, at index 0): false, index 0 and an empty record.
    bool FindRecord(KRN_FilesTableRecord& record, KRN_EmbededFileID id, int32_t* index);
    // The index for a new record: the first empty slot, else the file count.
    int32_t FindFreeRecord();
    // Slots the table holds.
    uint32_t GetSlotCount() const;
    uint32_t GetRecordSize() const { return mRecordSize; }

    // The slot map is read again at the next look-up (the table was bound
    // anew or changed otherwise than by WriteRecord).
    void ForgetSlots();

private:
    friend class KRN_DataFile;

    // A record's bytes in the table's format and the host's byte order.
    KRN_FilesTableRecord Decode(const uint8_t* in);
    // The walk over the slots that the map stands in for.
    bool WalkForRecord(KRN_FilesTableRecord& record, KRN_EmbededFileID id, int32_t* index);
    // Whether the map is read and matches the table's length; reads it when
    // it is not (false when a read fails: the walk then runs, and raises).
    bool SlotsReady();
    // Slot index, known to be empty before, now holds id.
    void AddSlot(int32_t index, uint64_t id);
    // WriteRecord's step: slot index now holds id.
    void NoteWrite(int32_t index, uint64_t id);

    // 20 while an old-format table is being converted.
    uint32_t mRecordSize = kFilesTableRecordSize;

    bool mSlotsRead = false;
    std::vector<uint64_t> mSlotIds;                    // per slot; 0 empty
    std::unordered_map<uint64_t, int32_t> mFirstSlot;  // id -> its lowest slot but 0
    std::set<int32_t> mEmptySlots;                     // empty slots but 0
    uint32_t mUsedSlots = 0;                           // non-empty, slot 0 included
    bool mDuplicates = false;                          // an id in two slots (damage)
};
