// KRN_DataFile: one physical database file: a 1024-byte header area, then
// segments of one fixed size, chained into logical files by a segment map
// and recorded in a files table (KRN_FilesTableEmb).
//
// Relies on KRN_FileWin for the disk file and on the small cache for the
// header and the map; the bytes of logical files are moved with direct reads
// and writes (never through this file's own cached blocks, which only ever
// hold the header area and the map segments, 1024 bytes each).
//
// Must never: trust a geometry, count or segment number read from disk
// (segment size a multiple of 1024 in 1024..65536, at least one map segment,
// chain walks bounded by the chain's segment count, entries checked against
// the file); hand one segment to two chains; let a move or a map growth leave
// an intermediate state in which the files table or a chain points at a
// segment whose bytes are not (yet) its own; show a logical file's bytes that
// it never wrote (every growth is zeroed); leave the open flag at 1 on disk
// after the last close of a writable file.
//
// File layout (S = segment size):
//
// | bytes                          | content                               |
// |--------------------------------|---------------------------------------|
// | 0-43                           | header, below                         |
// | 44-1023                        | zero                                  |
// | 1024 + (n-1)S .. 1024 + nS - 1 | segment n, n = 1, 2, ...              |
//
// Segments 1..M hold the map: one u32 per segment, the entry of segment s at
// byte 1020 + 4s: 0 free, 0xFFFFFFFF last of its chain, s for a map segment,
// else the next segment of the chain. A new file has the map in segment 1
// and the files table in segment 2.
//
// Header, 44 bytes at 0, in the file's byte order. Bytes 0-1 are bytes; the
// u16 at 2 is reversed as one word and each u32 at 4, 8, ..., 40 by itself
// when the file is big-endian (so the key check is two reversed words):
//
// | offset | size | field               | meaning (value at creation)          |
// |--------|------|---------------------|--------------------------------------|
// | 0      | 1    | reserved            | 0                                    |
// | 1      | 1    | mByteOrder          | 2 little-endian, else big-endian     |
// | 2      | 2    | mOriginTag          | 32 new; 64 after an old-table convert|
// | 4      | 4    | mVersion            | format (low 16) | schema << 16       |
// | 8      | 4    | mSegmentSize        | S                                    |
// | 12     | 4    | mMapSegments        | M (1)                                |
// | 16     | 4    | mFileCount          | non-empty files-table records (1)    |
// | 20     | 4    | mFilesTableSegment  | first segment of the files table (2) |
// | 24     | 4    | mStorageMode        | the database's storage mode          |
// | 28     | 8    | mKeyCheck           | two u32, low word first (0)          |
// | 36     | 4    | mOpenFlag           | 1 while open, 0 after a clean close  |
// | 40     | 4    | mStructureEncrypted | 1 when the structure is enciphered   |
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kernel/KRN_Array.h"
#include "kernel/KRN_ByteCoding.h"
#include "kernel/KRN_FileWin.h"
#include "kernel/KRN_FilesTableEmb.h"
#include "kernel/KRN_String.h"

class KRN_DataBase;

// --- geometry and header constants ------------------------------------------
inline constexpr uint32_t kHeaderAreaSize = 1024;
inline constexpr uint32_t kDataFileHeaderSize = 44;
inline constexpr uint32_t kMinSegmentSize = 1024;
inline constexpr uint32_t kMaxSegmentSize = 65536;
inline constexpr uint32_t kSegmentSizeUnit = 1024;
inline constexpr uint32_t kMapEntrySize = 4;
// The entry of segment s lies at kMapEntryBase + 4 s.
inline constexpr uint64_t kMapEntryBase = kHeaderAreaSize - kMapEntrySize;
inline constexpr uint32_t kFreeSegment = 0;
inline constexpr uint32_t kEndOfChain = 0xFFFFFFFF;
inline constexpr uint16_t kOriginTagNew = 32;
inline constexpr uint16_t kOriginTagConverted = 64;
inline constexpr uint16_t kCurrentFormatVersion = 400;
inline constexpr uint32_t kNewFileSchemaVersion = 1;
inline constexpr uint32_t kNewFileVersion = kCurrentFormatVersion | (kNewFileSchemaVersion << 16);
// Files tables of this format and older have 20-byte records.
inline constexpr uint16_t kLastOldFilesTableFormat = 393;
// The owner number of the scratch file that a files-table conversion writes.
inline constexpr uint32_t kFilesTableSwitchOwner = 0;
inline constexpr uint64_t kOpenFlagOffset = 36;
inline constexpr uint32_t kNewFileMapSegment = 1;
inline constexpr uint32_t kNewFileFilesTableSegment = 2;

struct KRN_DataFileHeader {
    uint8_t mReserved = 0;
    uint8_t mByteOrder = 0;
    uint16_t mOriginTag = 0;
    uint32_t mVersion = 0;
    uint32_t mSegmentSize = 0;
    uint32_t mMapSegments = 0;
    uint32_t mFileCount = 0;
    uint32_t mFilesTableSegment = 0;
    uint32_t mStorageMode = 0;
    uint32_t mKeyCheck[2] = {0, 0};
    uint32_t mOpenFlag = 0;
    uint32_t mStructureEncrypted = 0;

    uint16_t GetFormatVersion() const { return uint16_t(mVersion & 0xFFFF); }
    uint16_t GetSchemaVersion() const { return uint16_t(mVersion >> 16); }

    // The 44 bytes on disk; swap reverses each word by itself.
    void Encode(uint8_t* out, bool swap) const;
    static KRN_DataFileHeader Decode(const uint8_t* in, bool swap);
};

// The segment size a request gives: rounded down to a multiple of 1024, then
// kept within 1024..65536.
uint32_t KRN_NormalizeSegmentSize(uint32_t request);

class KRN_DataFile : public KRN_FileWin {
public:
    KRN_DataFile(const char* path, KRN_DataBase* dataBase = nullptr);
    ~KRN_DataFile() override;

    // --- KRN_File / KRN_FileWin -------------------------------------------
    // First open: opens the disk file, reads and checks the header, sets the
    // open flag, loads the files table (an old one is converted by writing
    // it elsewhere and switching the header to it), refuses with
    // kErrDataFile a segment that lies in two chains, and, when writable,
    // repairs the chains after an unclean close and removes leftover files
    // (RemoveLeftoverFiles). Later opens only count.
    void Open() override;
    // The last close writes the header and map blocks, the files table and
    // the cleared open flag (unless read-only), then closes the handle.
    void Close() override;
    // Header and map blocks are one unit each.
    uint32_t GetBlockSizeAt(uint64_t position) override {
        (void)position;
        return kCacheUnit;
    }
    using KRN_FileWin::Create;
    // (Re)creates the disk file as a new empty physical file, left closed.
    virtual void Create(uint32_t segmentSize, uint8_t storageMode, uint8_t byteOrder);
    // Moves used segments down into free ones and shortens the file.
    virtual void Compact();
    virtual void Optimize() {}

    // --- header, geometry, map ----------------------------------------------
    KRN_DataFileHeader& GetHeader() { return mHeader; }
    const KRN_DataFileHeader& GetHeader() const { return mHeader; }
    bool SwapBytes() const { return mSwapBytes; }
    bool WasLeftOpen() const { return mWasLeftOpen; }
    uint32_t GetSegmentSize() const { return mHeader.mSegmentSize; }
    // Entries the map holds: M * S / 4.
    uint32_t GetMapCapacity() const;
    uint32_t GetSegmentCount();
    uint64_t GetSegmentPosition(uint32_t n) const;
    uint32_t GetSegmentEntry(uint32_t s);
    void SetSegmentEntry(uint32_t s, uint32_t value);
    // The first segment from start on whose entry is value; 0 when none.
    uint32_t FindSegmentEntry(uint32_t value, uint32_t start);
    uint32_t NextFreeSegment();
    // Adds a map segment; the segment after the map moves to the new end.
    // *moved / *movedTo (may be null) tell which segment went where. A stop
    // at any point leaves a file the next open takes as before the growth
    // or finishes the growth of (RepairChains).
    void GrowSegmentMap(uint32_t* moved = nullptr, uint32_t* movedTo = nullptr);
    // value 0 frees the chain from s; 0xFFFFFFFF ends it at s and frees the rest.
    void CutChain(uint32_t s, uint32_t value);
    void TrimFreeTail();
    void MoveSegment(uint32_t from, uint32_t to, bool zeroOld, uint32_t oldEntry);
    void RelinkOpenFiles(uint32_t oldSegment, uint32_t newSegment);
    void WriteHeader();

    // --- services for logical files -----------------------------------------
    void AddFileRecord(KRN_EmbededFile* file);
    void RemoveFileRecord(KRN_FilesTableRecord& record, int32_t index);
    // Removes the record at index (above 0) of a file nobody will read
    // again, also one whose chain a stop cut short: a sound chain is freed,
    // an unsound one is left to the repair of segments no record holds.
    void DiscardFileRecord(int32_t index);
    void SetFileLength(KRN_EmbededFile* file, uint64_t length, bool zeroFill);
    uint32_t ReadChain(KRN_EmbededFile* file, void* buffer, uint64_t position, uint32_t count);
    uint32_t WriteChain(KRN_EmbededFile* file, const void* buffer, uint64_t position,
                        uint32_t count);
    // Moves bytes along the chain without any change of length or
    // allocation (whole cipher units of a re-ciphering).
    void TransferChain(KRN_EmbededFile* file, void* buffer, uint64_t position, uint32_t count,
                       bool write);
    uint32_t GetChainSegment(KRN_EmbededFile* file, uint32_t n);
    uint32_t GetLastChainSegment(KRN_EmbededFile* file);
    void AppendSegments(KRN_EmbededFile* file, uint32_t count, bool zeroFill);
    void LoadFilesTable();
    // Old 20-byte records into the 24-byte layout, written elsewhere
    // (KRN_ChainSwitch) and switched to by one header write; a record that
    // the old layout does not read soundly refuses it with nothing written.
    void ConvertFilesTable();
    // 301 unless the files table's chain and each record's walk exactly
    // their counts to an end (after an unclean close: at least their
    // counts), no segment held twice (index 0 is not read).
    void CheckRecordChains(const std::vector<KRN_FilesTableRecord>& records);
    KRN_FilesTableRecord BindFilesTable(bool oldLayout);
    // The clean-up pass of a writable open: removes the logical files of
    // the leftover kinds (KRN_IsLeftoverKind) and, after an unclean close,
    // those of every negative kind. Stops quietly at damage.
    void RemoveLeftoverFiles();
    // The logical files whose owner number is negative (a temporary
    // table's, which never outlive their cursor): those left by a close
    // that did not drop them would show their old records to the next
    // table of that number. For a writable database whose open has
    // succeeded; stops quietly at damage.
    void RemoveTemporaryOwnerFiles();
    // --- for KRN_ChainSwitch --------------------------------------------------
    // The file's record leaves the files table; its chain stays linked and
    // is held by no record. The file is left without a record.
    void ForgetFileRecord(KRN_EmbededFile* file);
    // The switch: the target's record names chain's segments and length
    // (one record write, on disk before the next step), then the target's
    // old chain is freed. REQUIRES: target open; chain held by no record.
    void SwitchChain(KRN_EmbededFile* target, const KRN_FilesTableRecord& chain);
    // 301 unless the record's geometry fits this file.
    void CheckRecord(const KRN_FilesTableRecord& record);

    KRN_FilesTableEmb& GetFilesTable() { return mFilesTable; }
    KRN_DataBase* GetDataBase() const { return mDataBase; }
    // The database's format version (its description file's), which the
    // next first open holds this file's against; 0: none asked.
    void SetExpectedFormatVersion(uint16_t version) { mExpectedFormatVersion = version; }
    void SetDataBase(KRN_DataBase* dataBase) { mDataBase = dataBase; }
    KRN_Array<KRN_EmbededFile*>& GetEmbededFiles() { return mEmbededFiles; }

    // Checks the map and every chain: entries in range, map segments
    // self-linked, each chain exactly its recorded count long and ending in
    // 0xFFFFFFFF, no segment in two chains, the file count. True when all
    // hold; otherwise false and, when report is given, the first finding.
    bool CheckChains(KRN_String* report);
    // The first segment two chains hold (writes through one file would
    // overwrite the other), 0 when none. Walks each recorded chain as far as
    // its count and its entries allow, whatever else is wrong with it.
    uint32_t FindSharedSegment();
    // After an unclean close (the open flag found set): each chain cut to
    // the segments its recorded length needs, map entries beyond the file
    // and segments no chain holds freed. Runs at open before anything else
    // reads a chain; what it changed is kept for CheckChains's report and
    // written to the debug log.
    void RepairChains();

private:
    friend class KRN_EmbededFile;
    friend class KRN_FilesTableEmb;

    // Record index of the files table (record 0, the table's own, as held
    // in memory).
    KRN_FilesTableRecord ReadTableRecord(uint32_t index);
    void ReadHeaderBytes();
    void CheckGeometry();
    void WriteOpenFlagDirect(uint32_t value);
    // Zeroes [from, to) of the file's chain on disk (enciphered zeros for a
    // ciphered file); segments at or beyond freshFrom (a physical position)
    // are known to be zero already (plain files only).
    void ZeroChainRange(KRN_EmbededFile* file, uint64_t from, uint64_t to, uint64_t freshFrom);
    // Ciphered file: zeroes [from, to) of the unit holding from (deciphered,
    // zeroed, enciphered again); nothing when from starts a unit.
    void ZeroUnitTail(KRN_EmbededFile* file, uint64_t from, uint64_t to);
    // The chain's length change on its record, with the new bytes zeroed.
    void ResizeChain(KRN_EmbededFile* file, uint64_t length);
    // 307 unless this file and the logical file are open; 301 when the
    // logical file is closed because the files table holds no record of it.
    void RequireOpen(KRN_EmbededFile* file);
    // 301 when the files table holds no record of the logical file (a
    // damaged table that lost or renamed it leaves the file closed at Open).
    void RequireRecord(KRN_EmbededFile* file);
    void WriteSegmentZeros(uint32_t segment);
    // The files-table record (index and content) whose chain starts at
    // segment; *owner -1 when none.
    void FindSegmentOwner(uint32_t segment, int32_t* owner, KRN_FilesTableRecord* record);
    // The steps of a map growth after its switch: the new map segment in
    // the place of the segment after the map (entryFrom: that segment's old
    // entry, now the copy's), its self-link, the header's new map count.
    void CompleteMapGrowth(uint32_t entryFrom);
    // After an unclean close: finishes a map growth that stopped after its
    // switch; false when there was none.
    bool FinishMapGrowth();
    // Writes the header and map blocks without syncing the device.
    void WriteOwnBlocks();
    // The record slot emptied and no longer counted; the chain untouched.
    void EmptyRecordSlot(int32_t index);
    void ReadDirect(void* buffer, uint64_t position, uint32_t count);
    void WriteDirect(const void* buffer, uint64_t position, uint32_t count);

    KRN_Array<KRN_EmbededFile*> mEmbededFiles;
    KRN_DataFileHeader mHeader;
    bool mSwapBytes = false;
    KRN_FilesTableEmb mFilesTable;
    KRN_DataBase* mDataBase;
    bool mWasLeftOpen = false;
    uint16_t mExpectedFormatVersion = 0;
    uint32_t mFreeHint = 0;
    // The header passed its checks at the last open or creation.
    bool mHeaderValid = false;
    // Lines of what RepairChains changed at the last open.
    KRN_String mRepairs;
    // The physical end before the latest AppendSegments (fresh segments lie
    // at or beyond it and are zero).
    uint64_t mFreshFrom = 0;
    // A lengthening write raised a file's record in the files table's cache
    // only: the table is written before any write inside a file's length,
    // so that no old byte of any file is overwritten on disk while the new
    // bytes it may have moved to lie beyond a length the disk does not
    // show yet.
    bool mLengthsPending = false;
};
