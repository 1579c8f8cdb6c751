// KRN_DataFile: header, segment map, chains and the life of a physical file.
//
// Order of steps that move or hand out segments: everything that points at a
// segment (a files-table record, a map entry, an open file's remembered
// position) is found before bytes move, the bytes are copied (and the old
// place zeroed) before any entry names the new place, and the files table is
// flushed first so that none of its blocks is written through a chain that
// is being changed.
#include "kernel/KRN_DataFile.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "kernel/KRN_Block.h"
#include "kernel/KRN_Cache.h"
#include "kernel/KRN_ChainSwitch.h"
#include "kernel/KRN_DataBase.h"
#include "kernel/KRN_Encryption.h"
#include "kernel/KRN_Exception.h"

namespace {

// Logical files a physical file expects before its list grows.
constexpr uint32_t kEmbededListCapacity = 20;
// Map entries read per look-up step (one cache unit).
constexpr uint32_t kEntriesPerRead = kCacheUnit / kMapEntrySize;

[[noreturn]] void Corrupt(const char* where) {
    KRN_RaiseCorruption(kErrDataFile, where);
}

uint64_t RoundUp(uint64_t v, uint64_t unit) {
    return (v + unit - 1) / unit * unit;
}

const uint8_t* ZeroBytes() {
    static const uint8_t zeros[kMaxSegmentSize] = {};
    return zeros;
}

}  // namespace

// --- header -----------------------------------------------------------------

void KRN_DataFileHeader::Encode(uint8_t* out, bool swap) const {
    std::memset(out, 0, kDataFileHeaderSize);
    out[0] = mReserved;
    out[1] = mByteOrder;
    KRN_StoreU16(out + 2, mOriginTag, swap);
    KRN_StoreU32(out + 4, mVersion, swap);
    KRN_StoreU32(out + 8, mSegmentSize, swap);
    KRN_StoreU32(out + 12, mMapSegments, swap);
    KRN_StoreU32(out + 16, mFileCount, swap);
    KRN_StoreU32(out + 20, mFilesTableSegment, swap);
    KRN_StoreU32(out + 24, mStorageMode, swap);
    KRN_StoreU32(out + 28, mKeyCheck[0], swap);
    KRN_StoreU32(out + 32, mKeyCheck[1], swap);
    KRN_StoreU32(out + 36, mOpenFlag, swap);
    KRN_StoreU32(out + 40, mStructureEncrypted, swap);
}

KRN_DataFileHeader KRN_DataFileHeader::Decode(const uint8_t* in, bool swap) {
    KRN_DataFileHeader h;
    h.mReserved = in[0];
    h.mByteOrder = in[1];
    h.mOriginTag = KRN_LoadU16(in + 2, swap);
    h.mVersion = KRN_LoadU32(in + 4, swap);
    h.mSegmentSize = KRN_LoadU32(in + 8, swap);
    h.mMapSegments = KRN_LoadU32(in + 12, swap);
    h.mFileCount = KRN_LoadU32(in + 16, swap);
    h.mFilesTableSegment = KRN_LoadU32(in + 20, swap);
    h.mStorageMode = KRN_LoadU32(in + 24, swap);
    h.mKeyCheck[0] = KRN_LoadU32(in + 28, swap);
    h.mKeyCheck[1] = KRN_LoadU32(in + 32, swap);
    h.mOpenFlag = KRN_LoadU32(in + 36, swap);
    h.mStructureEncrypted = KRN_LoadU32(in + 40, swap);
    return h;
}

uint32_t KRN_NormalizeSegmentSize(uint32_t request) {
    uint32_t s = request & ~(kSegmentSizeUnit - 1);
    if (s < kMinSegmentSize) s = kMinSegmentSize;
    if (s > kMaxSegmentSize) s = kMaxSegmentSize;
    return s;
}

// --- life -------------------------------------------------------------------

KRN_DataFile::KRN_DataFile(const char* path, KRN_DataBase* dataBase)
    : KRN_FileWin(path),
      mEmbededFiles(kEmbededListCapacity),
      mFilesTable(this),
      mDataBase(dataBase) {
    KRN_Cache* small = KRN_GetSmallCache();
    SetCache(small);
    mFilesTable.SetCache(small);
}

KRN_DataFile::~KRN_DataFile() {
    try {
        mFilesTable.Close();
    } catch (...) {
        // a destructor reports nothing
    }
    try {
        Close();
    } catch (...) {
    }
    // Files still registered outlive their host: they must not reach it.
    for (uint32_t i = 1; i <= mEmbededFiles.GetCount(); ++i) {
        KRN_EmbededFile* f = mEmbededFiles.Get(i);
        if (f != &mFilesTable) f->mHost = nullptr;
    }
}

void KRN_DataFile::Create(uint32_t segmentSize, uint8_t storageMode, uint8_t byteOrder) {
    if (mFilesTable.mCache && mFilesTable.mBlockCount)
        mFilesTable.mCache->DropFileBlocks(&mFilesTable);
    KRN_FileWin::Create();
    KRN_FileWin::Open();
    KRN_FileCloser closer(this);
    const uint32_t s = KRN_NormalizeSegmentSize(segmentSize);
    mHeader = KRN_DataFileHeader();
    mHeader.mByteOrder = byteOrder ? byteOrder : kByteOrderLittle;
    mHeader.mOriginTag = kOriginTagNew;
    mHeader.mVersion = kNewFileVersion;
    mHeader.mSegmentSize = s;
    mHeader.mMapSegments = 1;
    mHeader.mFileCount = 1;
    mHeader.mFilesTableSegment = kNewFileFilesTableSegment;
    mHeader.mStorageMode = storageMode;
    mHeader.mOpenFlag = 1;
    mSwapBytes = KRN_SwapForByteOrder(mHeader.mByteOrder);
    mHeaderValid = true;
    mWasLeftOpen = false;
    mFreeHint = 0;

    SetLength(kHeaderAreaSize + 2 * uint64_t(s));
    ZeroFill(0, 0);
    if (mCache) mCache->DropFileBlocks(this);
    SetPosition(0);
    WriteHeader();
    SetSegmentEntry(kNewFileMapSegment, kNewFileMapSegment);
    SetSegmentEntry(kNewFileFilesTableSegment, kEndOfChain);

    KRN_FilesTableEmb& ft = mFilesTable;
    ft.KRN_File::ResetState();
    ft.mRecord =
        KRN_FilesTableRecord{kNewFileFilesTableSegment, 1, kFilesTableRecordSize, kFilesTableID};
    ft.mRecordIndex = 0;
    ft.mRecordSize = kFilesTableRecordSize;
    ft.mOpenCount = 1;
    ft.mFileLength = kFilesTableRecordSize;
    ft.ForgetChainPosition();
    ft.ForgetSlots();
    ft.WriteRecord(0, &ft.mRecord);
    ft.Flush();
    Flush();
    closer.Close();
}

void KRN_DataFile::ReadHeaderBytes() {
    uint8_t buf[kDataFileHeaderSize];
    SetPosition(0);
    Read(buf, kDataFileHeaderSize);
    mSwapBytes = KRN_SwapForByteOrder(buf[1]);
    mHeader = KRN_DataFileHeader::Decode(buf, mSwapBytes);
}

void KRN_DataFile::CheckGeometry() {
    const uint32_t s = mHeader.mSegmentSize;
    if (s < kMinSegmentSize || s > kMaxSegmentSize || s % kSegmentSizeUnit != 0)
        Corrupt("segment size");
    if (mHeader.mMapSegments == 0) Corrupt("no map segment");
    if (mHeader.mMapSegments > GetSegmentCount()) Corrupt("map beyond the file");
    if (uint64_t(mHeader.mMapSegments) * s / kMapEntrySize > kEndOfChain) Corrupt("map capacity");
}

void KRN_DataFile::WriteOpenFlagDirect(uint32_t value) {
    uint8_t buf[4];
    KRN_StoreU32(buf, value, mSwapBytes);
    KRN_FileWin::WriteAt(buf, kOpenFlagOffset, sizeof buf);
}

void KRN_DataFile::Open() {
    if (IsOpen()) {
        ++mOpenCount;
        return;
    }
    KRN_FileWin::Open();
    bool flagWritten = false;
    try {
        mHeaderValid = false;
        // Blocks kept from an earlier open may not match the disk any more.
        if (mCache) mCache->DropFileBlocks(this);
        if (mFilesTable.mCache) mFilesTable.mCache->DropFileBlocks(&mFilesTable);
        ReadHeaderBytes();
        CheckGeometry();
        mWasLeftOpen = mHeader.mOpenFlag != 0;
        mFreeHint = 0;
        if (!mWasLeftOpen) {
            mHeader.mOpenFlag = 1;
            if (!IsReadOnly()) {
                WriteOpenFlagDirect(1);
                flagWritten = true;
            }
        }
        mHeaderValid = true;
    } catch (...) {
        if (mCache) mCache->DropFileBlocks(this);
        KRN_FileWin::Close();
        KRN_RethrowNamingFile(mPath.CStr());
    }
    // A newer format leaves the file open: its owner closes it.
    if (mHeader.GetFormatVersion() > kCurrentFormatVersion) throw xKRN_CantOpenNewVersion();
    // The files of one database agree on their format; one that is newer
    // than the database's is the rest of a conversion that stopped before
    // its commit (the description file, written last) and goes on. Any
    // other disagreement is damage, and nothing is converted.
    const uint16_t version = mHeader.GetFormatVersion();
    const bool disagrees = mExpectedFormatVersion != 0 && version != mExpectedFormatVersion &&
                           !(version == kCurrentFormatVersion && version > mExpectedFormatVersion);
    auto undoOpen = [&] {
        try {
            if (flagWritten) WriteOpenFlagDirect(0);
        } catch (...) {
        }
        mHeaderValid = false;
        if (mCache) mCache->DropFileBlocks(this);
        if (mFilesTable.mCache) mFilesTable.mCache->DropFileBlocks(&mFilesTable);
        KRN_FileWin::Close();
    };
    try {
        if (disagrees) Corrupt("format version disagrees with the description file");
        LoadFilesTable();
        // Two files sharing a segment read right and overwrite each other at
        // the first write: such a file is refused before anything is written
        // (the repair below would write). Reads the map and the table only.
        if (FindSharedSegment() != 0) Corrupt("segment in two chains");
    } catch (...) {
        undoOpen();
        KRN_RethrowNamingFile(mPath.CStr());
    }
    // A read-only file cannot be repaired; starting would leave the cached
    // table and map changed while the disk stays as it was.
    mRepairs.Assign("");
    if (!IsReadOnly()) {
        if (mWasLeftOpen) RepairChains();
        RemoveLeftoverFiles();
    }
}

void KRN_DataFile::Close() {
    if (!IsOpen()) return;
    if (mOpenCount == 1) {
        if (!IsReadOnly()) {
            // Pending bytes of the logical files can reach their chains only
            // while this file is open.
            for (uint32_t i = 1; i <= mEmbededFiles.GetCount(); ++i) {
                KRN_EmbededFile* f = mEmbededFiles.Get(i);
                if (f != &mFilesTable && f->GetBlockCount() != 0) f->KRN_File::Flush();
            }
            mHeader.mOpenFlag = 0;
            // Everything of the small cache goes first: a header block left
            // dirty would carry the flag 1 back to disk later, and nothing may
            // need this file's handle after it is closed.
            if (mHeaderValid) {
                WriteHeader();
                mFilesTable.Flush();
                KRN_File::Flush();
            }
            WriteOpenFlagDirect(0);
        }
        if (mFilesTable.mCache) mFilesTable.mCache->DropFileBlocks(&mFilesTable);
        if (mCache) mCache->DropFileBlocks(this);
    }
    KRN_FileWin::Close();
}

// --- positions and entries ---------------------------------------------------

uint32_t KRN_DataFile::GetMapCapacity() const {
    const uint64_t n = uint64_t(mHeader.mMapSegments) * mHeader.mSegmentSize / kMapEntrySize;
    return n > kEndOfChain - 1 ? kEndOfChain - 1 : uint32_t(n);
}

uint32_t KRN_DataFile::GetSegmentCount() {
    const uint64_t length = GetLength();
    if (length < kHeaderAreaSize || mHeader.mSegmentSize == 0) return 0;
    const uint64_t n = (length - kHeaderAreaSize) / mHeader.mSegmentSize;
    return n > kEndOfChain - 1 ? kEndOfChain - 1 : uint32_t(n);
}

uint64_t KRN_DataFile::GetSegmentPosition(uint32_t n) const {
    if (n == 0 || n == kEndOfChain) Corrupt("segment 0");
    return kHeaderAreaSize + uint64_t(n - 1) * mHeader.mSegmentSize;
}

uint32_t KRN_DataFile::GetSegmentEntry(uint32_t s) {
    // Entries past the map's capacity would be bytes of a data segment.
    if (s < 1 || s > GetMapCapacity() || GetSegmentCount() == 0) Corrupt("map entry");
    uint8_t buf[kMapEntrySize];
    SetPosition(kMapEntryBase + uint64_t(kMapEntrySize) * s);
    Read(buf, kMapEntrySize);
    return KRN_LoadU32(buf, mSwapBytes);
}

void KRN_DataFile::SetSegmentEntry(uint32_t s, uint32_t value) {
    if (s < 1 || s > GetMapCapacity()) Corrupt("map entry");
    uint8_t buf[kMapEntrySize];
    KRN_StoreU32(buf, value, mSwapBytes);
    SetPosition(kMapEntryBase + uint64_t(kMapEntrySize) * s);
    Write(buf, kMapEntrySize);
}

uint32_t KRN_DataFile::FindSegmentEntry(uint32_t value, uint32_t start) {
    const uint32_t n = GetMapCapacity();
    if (start == 0) start = 1;
    if (start > n || GetSegmentCount() == 0) return 0;
    uint8_t buf[kCacheUnit];
    uint32_t s = start;
    while (s <= n) {
        // Read up to the end of the cache unit that holds entry s.
        const uint64_t pos = kMapEntryBase + uint64_t(kMapEntrySize) * s;
        uint32_t k = uint32_t((kCacheUnit - pos % kCacheUnit) / kMapEntrySize);
        if (k > n - s + 1) k = n - s + 1;
        if (k > kEntriesPerRead) k = kEntriesPerRead;
        SetPosition(pos);
        Read(buf, k * kMapEntrySize);
        for (uint32_t i = 0; i < k; ++i)
            if (KRN_LoadU32(buf + i * kMapEntrySize, mSwapBytes) == value) return s + i;
        s += k;
    }
    return 0;
}

uint32_t KRN_DataFile::NextFreeSegment() {
    mFreeHint = FindSegmentEntry(kFreeSegment, mFreeHint ? mFreeHint : 1);
    return mFreeHint;
}

void KRN_DataFile::WriteHeader() {
    uint8_t buf[kDataFileHeaderSize];
    mHeader.Encode(buf, mSwapBytes);
    SetPosition(0);
    Write(buf, kDataFileHeaderSize);
}

void KRN_DataFile::ReadDirect(void* buffer, uint64_t position, uint32_t count) {
    if (count == 0) return;
    // A short read means the file is shorter than its chains claim.
    if (KRN_FileWin::ReadAt(buffer, position, count) != count) Corrupt("short read");
}

void KRN_DataFile::WriteDirect(const void* buffer, uint64_t position, uint32_t count) {
    if (count == 0) return;
    if (KRN_FileWin::WriteAt(buffer, position, count) != count) Corrupt("short write");
}

void KRN_DataFile::WriteOwnBlocks() {
    // The header and map blocks go to the disk file in step with the chains;
    // syncing the device is left to Flush and Close.
    KRN_File::Flush();
}

void KRN_DataFile::WriteSegmentZeros(uint32_t segment) {
    WriteDirect(ZeroBytes(), GetSegmentPosition(segment), mHeader.mSegmentSize);
}

// --- map growth, freeing, moving ---------------------------------------------

void KRN_DataFile::GrowSegmentMap(uint32_t* moved, uint32_t* movedTo) {
    const uint32_t s = mHeader.mSegmentSize;
    const uint32_t maps = mHeader.mMapSegments;
    const uint64_t n = uint64_t(maps) * s / kMapEntrySize;
    if (uint64_t(maps + 1) * s / kMapEntrySize > kEndOfChain - 1) Corrupt("map full");
    const uint32_t from = maps + 1;
    const auto to = uint32_t(n + 1);
    KRN_FilesTableEmb& ft = mFilesTable;
    // Segment N + 1 becomes the file's last segment; its entry will lie in the
    // new map segment, which takes the place of segment `from`. Each step is
    // one write, in an order whose every stop the next open either ignores
    // (before the switch: the copy beyond the map's reach is cut off) or
    // finishes (FinishMapGrowth):
    //   1. the space, then a copy of `from` to `to`;
    //   2. the switch: the one thing that named `from` names `to` (the
    //      header's files-table segment with the old map count, the owner's
    //      record, or the predecessor's entry);
    //   3. `from` becomes the new map segment (zeros, the entry of `to`);
    //   4. the old map's entry of `from` links it to itself;
    //   5. the header counts the new map segment.
    Reserve(GetSegmentPosition(to) + s);
    ft.Flush();
    WriteOwnBlocks();

    const uint32_t entryFrom = GetSegmentEntry(from);
    int32_t owner = -1;
    KRN_FilesTableRecord ownerRecord;
    if (entryFrom != kFreeSegment) FindSegmentOwner(from, &owner, &ownerRecord);
    // Map segments link to themselves, so the search starts after them.
    const uint32_t predecessor =
        entryFrom != kFreeSegment && owner < 0 ? FindSegmentEntry(from, maps + 1) : 0;

    // 1.
    {
        std::unique_ptr<uint8_t[]> buf(new uint8_t[s]);
        ReadDirect(buf.get(), GetSegmentPosition(from), s);
        WriteDirect(buf.get(), GetSegmentPosition(to), s);
    }
    // 2.
    RelinkOpenFiles(from, to);
    if (owner == 0) {
        ft.WriteRecord(0, &ft.mRecord);
        ft.Flush();
        mHeader.mFilesTableSegment = to;
        WriteHeader();
        WriteOwnBlocks();
    } else if (owner > 0) {
        ownerRecord.mFirstSegment = to;
        ft.WriteRecord(owner, &ownerRecord);
        ft.Flush();
    } else if (predecessor != 0) {
        SetSegmentEntry(predecessor, to);
        WriteOwnBlocks();
    }
    // 3. to 5.
    CompleteMapGrowth(entryFrom);
    if (moved) *moved = from;
    if (movedTo) *movedTo = to;
}

void KRN_DataFile::FindSegmentOwner(uint32_t segment, int32_t* owner,
                                    KRN_FilesTableRecord* record) {
    *owner = -1;
    const uint32_t slots = mFilesTable.GetSlotCount();
    uint32_t counted = 0;
    for (uint32_t i = 0; i < slots && counted < mHeader.mFileCount; ++i) {
        KRN_FilesTableRecord r = ReadTableRecord(i);
        if (r.IsEmpty()) continue;
        ++counted;
        if (r.mFirstSegment == segment) {
            *owner = int32_t(i);
            *record = r;
            return;
        }
    }
}

void KRN_DataFile::CompleteMapGrowth(uint32_t entryFrom) {
    const uint32_t s = mHeader.mSegmentSize;
    const uint32_t from = mHeader.mMapSegments + 1;
    // A cached block of the map may reach into the segment after it (blocks
    // merge): it would show that segment's old bytes as entries.
    WriteOwnBlocks();
    if (mCache) mCache->DropFileBlocks(this);
    // The entry of `to` (the first of the new map segment) starts it.
    std::unique_ptr<uint8_t[]> map(new uint8_t[s]());
    KRN_StoreU32(map.get(), entryFrom, mSwapBytes);
    WriteDirect(map.get(), GetSegmentPosition(from), s);
    SetSegmentEntry(from, from);
    WriteOwnBlocks();
    mHeader.mMapSegments = from;
    WriteHeader();
    WriteOwnBlocks();
}

bool KRN_DataFile::FinishMapGrowth() {
    const uint32_t cap = GetMapCapacity();
    if (GetSegmentCount() <= cap) return false;
    const uint32_t from = mHeader.mMapSegments + 1;
    const uint32_t to = cap + 1;
    // The switch is what tells a growth that copied `from` whole from one
    // that stopped on the way; only the first names `to`.
    bool switched = mHeader.mFilesTableSegment == to || FindSegmentEntry(to, 1) != 0;
    if (!switched) {
        int32_t owner = -1;
        KRN_FilesTableRecord record;
        FindSegmentOwner(to, &owner, &record);
        switched = owner > 0;
    }
    if (!switched) return false;
    // Step 4 overwrote the old map's entry of `from` with its self-link
    // only after step 3 had put the entry into the new map segment.
    uint32_t entryFrom = GetSegmentEntry(from);
    if (entryFrom == from) {
        uint8_t buf[kMapEntrySize];
        ReadDirect(buf, GetSegmentPosition(from), kMapEntrySize);
        entryFrom = KRN_LoadU32(buf, mSwapBytes);
    }
    CompleteMapGrowth(entryFrom);
    RelinkOpenFiles(from, to);
    return true;
}

void KRN_DataFile::CutChain(uint32_t s, uint32_t value) {
    const uint32_t maps = mHeader.mMapSegments;
    if (s <= maps) Corrupt("cut in the map");
    const uint32_t old = GetSegmentEntry(s);
    if (value == kFreeSegment)
        mFreeHint = s;
    else if (old != kEndOfChain && old != kFreeSegment)
        mFreeHint = old;
    SetSegmentEntry(s, value);
    uint32_t t = old;
    while (t != kEndOfChain && t != kFreeSegment) {
        if (t <= maps) Corrupt("chain runs into the map");
        const uint32_t e = GetSegmentEntry(t);
        SetSegmentEntry(t, kFreeSegment);
        if (e < mFreeHint) mFreeHint = e;
        t = e;
    }
}

void KRN_DataFile::TrimFreeTail() {
    const uint32_t n = GetSegmentCount();
    uint32_t i = n;
    while (i > mHeader.mMapSegments && GetSegmentEntry(i) == kFreeSegment) --i;
    if (i < n) KRN_FileWin::SetLength(GetLength() - uint64_t(n - i) * mHeader.mSegmentSize);
}

void KRN_DataFile::RelinkOpenFiles(uint32_t oldSegment, uint32_t newSegment) {
    for (uint32_t i = 1; i <= mEmbededFiles.GetCount(); ++i) {
        KRN_EmbededFile* f = mEmbededFiles.Get(i);
        if (f->mRecord.mFirstSegment == oldSegment) f->mRecord.mFirstSegment = newSegment;
        if (f->mChainSegment == oldSegment) f->mChainSegment = newSegment;
        // Moves are rare (map growth, compaction): walk the chains anew.
        f->mChainSegments.clear();
    }
}

void KRN_DataFile::MoveSegment(uint32_t from, uint32_t to, bool zeroOld, uint32_t oldEntry) {
    const uint32_t s = mHeader.mSegmentSize;
    const uint32_t maps = mHeader.mMapSegments;
    KRN_FilesTableEmb& ft = mFilesTable;

    // 1. No block of the table may be written through a chain being changed.
    ft.Flush();

    // 2. Who points at `from`, read while every chain is intact.
    const uint32_t entryFrom = GetSegmentEntry(from);
    int32_t owner = -1;
    KRN_FilesTableRecord ownerRecord;
    FindSegmentOwner(from, &owner, &ownerRecord);
    uint32_t predecessor = 0;
    if (owner < 0) {
        predecessor = FindSegmentEntry(from, maps + 1);
        if (predecessor == from) predecessor = FindSegmentEntry(from, from + 1);
    }

    // 3. The bytes first, then the old place is zeroed when asked.
    std::unique_ptr<uint8_t[]> buf(new uint8_t[s]);
    ReadDirect(buf.get(), GetSegmentPosition(from), s);
    WriteDirect(buf.get(), GetSegmentPosition(to), s);
    if (zeroOld) WriteSegmentZeros(from);

    // 4. Entries: the new place continues the chain, its predecessor names it.
    SetSegmentEntry(to, entryFrom);
    if (predecessor) SetSegmentEntry(predecessor, to);
    SetSegmentEntry(from, oldEntry);

    // 5. Records and remembered positions.
    RelinkOpenFiles(from, to);
    bool headerChanged = false;
    if (mHeader.mFilesTableSegment == from) {
        mHeader.mFilesTableSegment = to;
        headerChanged = true;
    }
    if (owner == 0) {
        ft.WriteRecord(0, &ft.mRecord);
    } else if (owner > 0) {
        ownerRecord.mFirstSegment = to;
        ft.WriteRecord(owner, &ownerRecord);
    }
    if (headerChanged) WriteHeader();

    // 6. Out to disk.
    ft.Flush();
    WriteOwnBlocks();
}

void KRN_DataFile::Compact() {
    if (!IsOpen()) return;
    const uint32_t s = mHeader.mSegmentSize;
    uint32_t target = FindSegmentEntry(kFreeSegment, 1);
    while (target != 0) {
        const uint32_t n = GetSegmentCount();
        if (target >= n) {
            TrimFreeTail();
            break;
        }
        if (GetSegmentEntry(n) == kFreeSegment) {
            // A free last segment only goes; the target stays free.
            TrimFreeTail();
            target = FindSegmentEntry(kFreeSegment, target);
            continue;
        }
        MoveSegment(n, target, false, kFreeSegment);
        KRN_FileWin::SetLength(GetLength() - s);
        TrimFreeTail();
        target = FindSegmentEntry(kFreeSegment, target + 1);
    }
    mFreeHint = 0;
    Flush();
}

// --- records and chains -----------------------------------------------------

void KRN_DataFile::CheckRecord(const KRN_FilesTableRecord& record) {
    const uint32_t count = GetSegmentCount();
    const uint32_t maps = mHeader.mMapSegments;
    if (record.mFirstSegment <= maps || record.mFirstSegment > count) Corrupt("first segment");
    if (record.mSegmentCount == 0 || record.mSegmentCount > count - maps) Corrupt("segment count");
    if (record.mLength > uint64_t(record.mSegmentCount) * mHeader.mSegmentSize)
        Corrupt("length beyond the chain");
}

void KRN_DataFile::RequireOpen(KRN_EmbededFile* file) {
    if (!IsOpen()) KRN_Throw(kErrAssertionFail);
    if (!file->IsOpen()) {
        RequireRecord(file);
        KRN_Throw(kErrAssertionFail);
    }
}

void KRN_DataFile::RequireRecord(KRN_EmbededFile* file) {
    if (IsOpen() && !file->Exists()) Corrupt("logical file without a record");
}

uint32_t KRN_DataFile::GetChainSegment(KRN_EmbededFile* file, uint32_t n) {
    const KRN_FilesTableRecord& r = file->mRecord;
    if (n == 0 || n > r.mSegmentCount) KRN_Throw(kErrAssertionFail);
    std::vector<uint32_t>& known = file->mChainSegments;
    if (known.empty()) known.push_back(r.mFirstSegment);
    if (n > known.size()) {
        // Walk on from the last segment known; each step is checked, and the
        // walk is bounded by the chain's recorded count.
        const uint32_t maps = mHeader.mMapSegments;
        const uint32_t count = GetSegmentCount();
        uint32_t cur = known.back();
        while (known.size() < n) {
            const uint32_t e = GetSegmentEntry(cur);
            if (e == kFreeSegment) Corrupt("chain meets a free segment");
            if (e == kEndOfChain) KRN_Throw(kErrAssertionFail);
            if (e <= maps || e > count) Corrupt("chain entry out of range");
            known.push_back(e);
            cur = e;
        }
    }
    file->mChainIndex = n;
    file->mChainSegment = known[n - 1];
    return file->mChainSegment;
}

uint32_t KRN_DataFile::GetLastChainSegment(KRN_EmbededFile* file) {
    // The chain's true end is its recorded count (which covers the length).
    return GetChainSegment(file, file->mRecord.mSegmentCount);
}

void KRN_DataFile::AppendSegments(KRN_EmbededFile* file, uint32_t count, bool zeroFill) {
    (void)zeroFill;  // new bytes are zeroed by the caller over the logical range
    mFreshFrom = GetLength();
    if (count == 0) return;
    const uint32_t s = mHeader.mSegmentSize;
    uint32_t last = GetLastChainSegment(file);
    // A growth cut short (a full disk) leaves the chain at its recorded
    // count: what was linked on the way is freed again.
    struct Unlink {
        KRN_DataFile* self;
        KRN_EmbededFile* file;
        uint32_t count;
        bool done = false;
        ~Unlink() {
            if (done) return;
            try {
                const uint32_t end = self->GetChainSegment(file, count);
                file->mChainSegments.clear();
                if (self->GetSegmentEntry(end) != kEndOfChain) self->CutChain(end, kEndOfChain);
            } catch (...) {
                // the open after the next unclean close trims the chain
            }
        }
    } unlink{this, file, file->mRecord.mSegmentCount};
    for (uint32_t k = 0; k < count; ++k) {
        uint32_t fresh = NextFreeSegment();
        if (fresh == 0) {
            uint32_t moved = 0;
            uint32_t movedTo = 0;
            GrowSegmentMap(&moved, &movedTo);
            if (last == moved) last = movedTo;
            mFreshFrom = std::max(mFreshFrom, GetLength());
            mFreeHint = uint32_t((uint64_t(mHeader.mMapSegments) - 1) * s / kMapEntrySize + 1);
            fresh = NextFreeSegment();
            if (fresh == 0) Corrupt("no free segment after growth");
        }
        // The space first: a full disk then fails before any entry names a
        // segment beyond the file. The segments after a fresh one beyond
        // the end are the next ones up to the map's reach: one reservation
        // takes the space of all this growth needs there.
        uint32_t through = fresh;
        if (GetSegmentPosition(fresh) >= GetLength()) {
            const uint64_t wanted = uint64_t(fresh) + (count - k) - 1;
            through = std::max(fresh, uint32_t(std::min<uint64_t>(wanted, GetMapCapacity())));
        }
        Reserve(GetSegmentPosition(through) + s);
        SetSegmentEntry(last, fresh);
        SetSegmentEntry(fresh, kEndOfChain);
        last = fresh;
        mFreeHint = fresh + 1;
    }
    unlink.done = true;
    file->mRecord.mSegmentCount += count;
    mFilesTable.WriteRecord(file->mRecordIndex, &file->mRecord);
    mFilesTable.Flush();
    WriteOwnBlocks();
}

void KRN_DataFile::TransferChain(KRN_EmbededFile* file, void* buffer, uint64_t position,
                                 uint32_t count, bool write) {
    const uint32_t s = mHeader.mSegmentSize;
    auto* p = static_cast<uint8_t*>(buffer);
    while (count > 0) {
        const uint64_t index = position / s + 1;
        if (index > file->mRecord.mSegmentCount) KRN_Throw(kErrAssertionFail);
        const auto offset = uint32_t(position % s);
        uint32_t chunk = std::min(s - offset, count);
        uint32_t segment = GetChainSegment(file, uint32_t(index));
        const uint64_t at = GetSegmentPosition(segment) + offset;
        // Chain segments that also follow each other in the file move in one
        // call (a file written in order is mostly one run).
        for (uint64_t next = index + 1; chunk < count && next <= file->mRecord.mSegmentCount;
             ++next) {
            const uint32_t following = GetChainSegment(file, uint32_t(next));
            if (following != segment + 1) break;
            segment = following;
            chunk += std::min(s, count - chunk);
        }
        if (write)
            WriteDirect(p, at, chunk);
        else
            ReadDirect(p, at, chunk);
        p += chunk;
        position += chunk;
        count -= chunk;
    }
}

uint32_t KRN_DataFile::ReadChain(KRN_EmbededFile* file, void* buffer, uint64_t position,
                                 uint32_t count) {
    RequireOpen(file);
    TransferChain(file, buffer, position, count, false);
    return count;
}

void KRN_DataFile::ZeroChainRange(KRN_EmbededFile* file, uint64_t from, uint64_t to,
                                  uint64_t freshFrom) {
    if (from >= to) return;
    const uint32_t s = mHeader.mSegmentSize;
    const KRN_Encryption* enc = file->mEncryptor.Get();
    if (!enc) {
        uint64_t pos = from;
        while (pos < to) {
            const auto offset = uint32_t(pos % s);
            const auto chunk = uint32_t(std::min<uint64_t>(s - offset, to - pos));
            const uint64_t at = GetSegmentPosition(GetChainSegment(file, uint32_t(pos / s + 1)));
            if (at < freshFrom) WriteDirect(ZeroBytes(), at + offset, chunk);
            pos += chunk;
        }
        return;
    }
    // A ciphered file holds enciphered units: zeros must decipher to zeros.
    uint64_t u = from / kCacheUnit * kCacheUnit;
    const uint64_t end = RoundUp(to, kCacheUnit);
    if (u < from) {
        ZeroUnitTail(file, from, to);
        u += kCacheUnit;
    }
    if (u >= end) return;
    uint8_t unit[kCacheUnit] = {};
    KRN_ProcessBuffer(enc, unit, kCacheUnit);
    for (; u < end; u += kCacheUnit) TransferChain(file, unit, u, kCacheUnit, true);
}

void KRN_DataFile::ZeroUnitTail(KRN_EmbededFile* file, uint64_t from, uint64_t to) {
    const KRN_Encryption* enc = file->mEncryptor.Get();
    const KRN_Encryption* dec = file->mDecryptor.Get();
    const uint64_t u = from / kCacheUnit * kCacheUnit;
    if (!enc || !dec || u == from) return;
    uint8_t unit[kCacheUnit];
    TransferChain(file, unit, u, kCacheUnit, false);
    KRN_ProcessBuffer(dec, unit, kCacheUnit);
    const auto a = uint32_t(from - u);
    const auto b = uint32_t(std::min<uint64_t>(kCacheUnit, to - u));
    std::memset(unit + a, 0, b - a);
    KRN_ProcessBuffer(enc, unit, kCacheUnit);
    TransferChain(file, unit, u, kCacheUnit, true);
}

uint32_t KRN_DataFile::WriteChain(KRN_EmbededFile* file, const void* buffer, uint64_t position,
                                  uint32_t count) {
    RequireOpen(file);
    if (count == 0) return 0;
    const uint32_t s = mHeader.mSegmentSize;
    KRN_FilesTableRecord& r = file->mRecord;
    const uint64_t end = position + count;
    const uint64_t oldLength = r.mLength;
    if (end > oldLength) {
        const uint64_t needed = (end - 1) / s + 1;
        if (needed > kEndOfChain - 1) Corrupt("chain too long");
        if (needed > r.mSegmentCount)
            AppendSegments(file, uint32_t(needed - r.mSegmentCount), false);
        else
            mFreshFrom = GetLength();
        // The stretch between the old end and the write was never written.
        if (position > oldLength) ZeroChainRange(file, oldLength, position, mFreshFrom);
    }
    if (end <= oldLength) {
        if (mLengthsPending && file != &mFilesTable) {
            mFilesTable.Flush();
            mLengthsPending = false;
        }
        TransferChain(file, const_cast<void*>(buffer), position, count, true);
        return count;
    }
    // Bytes that lengthen the file go first, and its new length reaches the
    // disk before any byte inside the old length is overwritten: a page that
    // moved records out to a new page is never on disk while the new page,
    // or the length that shows it, is not.
    const uint64_t split = std::max(position, oldLength);
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    TransferChain(file, const_cast<uint8_t*>(bytes) + (split - position), split,
                  uint32_t(end - split), true);
    uint64_t length = end;
    // Whole-unit flushes of a ciphered file pad the last unit: the record
    // follows the logical length, never the padding.
    if (file->mEncryptor) length = std::min(end, std::max(file->mFileLength, oldLength));
    if (length > oldLength) {
        r.mLength = length;
        mFilesTable.WriteRecord(file->mRecordIndex, &r);
        if (split > position) {
            mFilesTable.Flush();
            mLengthsPending = false;
        } else if (file != &mFilesTable) {
            mLengthsPending = true;
        }
    }
    if (split > position)
        TransferChain(file, const_cast<uint8_t*>(bytes), position, uint32_t(split - position),
                      true);
    return count;
}

void KRN_DataFile::ResizeChain(KRN_EmbededFile* file, uint64_t length) {
    const uint32_t s = mHeader.mSegmentSize;
    KRN_FilesTableRecord& r = file->mRecord;
    if (length < r.mLength) {
        const uint64_t needed = length == 0 ? 1 : (length - 1) / s + 1;
        r.mLength = length;
        if (needed < r.mSegmentCount) {
            CutChain(GetChainSegment(file, uint32_t(needed)), kEndOfChain);
            r.mSegmentCount = uint32_t(needed);
            if (file->mChainIndex > needed) file->ForgetChainPosition();
            if (file->mChainSegments.size() > needed) file->mChainSegments.resize(needed);
            mFilesTable.WriteRecord(file->mRecordIndex, &r);
            mFilesTable.Flush();
            TrimFreeTail();
        }
        // The rest of the last unit of a ciphered file must decipher to zero:
        // its whole units are read back (the cipher block across the end
        // needs its real bytes), and a later growth shows them.
        ZeroUnitTail(file, length, RoundUp(length, kCacheUnit));
    } else if (length > r.mLength) {
        const uint64_t needed = (length - 1) / s + 1;
        if (needed > kEndOfChain - 1) Corrupt("chain too long");
        if (needed > r.mSegmentCount)
            AppendSegments(file, uint32_t(needed - r.mSegmentCount), true);
        else
            mFreshFrom = GetLength();
        ZeroChainRange(file, r.mLength, length, mFreshFrom);
        r.mLength = length;
    } else {
        return;
    }
    WriteHeader();
    mFilesTable.WriteRecord(file->mRecordIndex, &r);
}

void KRN_DataFile::SetFileLength(KRN_EmbededFile* file, uint64_t length, bool zeroFill) {
    (void)zeroFill;  // growth is always zeroed
    RequireOpen(file);
    // The chain's own length decides: the logical length may count bytes
    // still waiting in the cache.
    if (length == file->mRecord.mLength) return;
    ResizeChain(file, length);
}

void KRN_DataFile::AddFileRecord(KRN_EmbededFile* file) {
    const uint32_t s = mHeader.mSegmentSize;
    // The segment first: a growth of the map reads the records as they are.
    const uint32_t n = GetSegmentCount();
    const uint32_t free = FindSegmentEntry(kFreeSegment, 1);
    uint32_t first;
    if (free != 0 && free <= n) {
        first = free;
    } else {
        Reserve(GetSegmentPosition(n + 1) + s);
        if (n + 1 > GetMapCapacity()) {
            GrowSegmentMap();
            first = n + 2;
        } else {
            first = n + 1;
        }
        WriteSegmentZeros(first);
    }
    SetSegmentEntry(first, kEndOfChain);
    file->mRecord = KRN_FilesTableRecord{first, 1, 0, file->mFileID};
    file->ForgetChainPosition();
    // The record next; lengthening the table may move segments, which relinks
    // this file's record in memory before it is written.
    const int32_t index = mFilesTable.FindFreeRecord();
    file->mRecordIndex = index;
    mFilesTable.WriteRecord(index, &file->mRecord);
    // Counted only once its record is in the table.
    ++mHeader.mFileCount;
    WriteHeader();
    mFilesTable.Flush();
    WriteOwnBlocks();
}

void KRN_DataFile::RemoveFileRecord(KRN_FilesTableRecord& record, int32_t index) {
    if (index <= 0) return;
    KRN_FilesTableEmb& ft = mFilesTable;
    const uint32_t first = record.mFirstSegment;
    // The record goes before its chain is freed: a half-done removal then
    // leaks segments instead of naming free ones.
    const uint32_t slots = ft.GetSlotCount();
    // The slot is emptied on disk first, also when the table is then cut
    // to end before it: until the table's own new length is written, a
    // stop leaves the old length, which must not bring back a record whose
    // chain is freed (and may be cut off the file's end).
    record.Clear();
    ft.WriteRecord(index, &record);
    ft.Flush();
    if (uint32_t(index) + 1 == slots) {
        const uint64_t length = uint64_t(index) * ft.mRecordSize;
        ResizeChain(&ft, length);
        ft.mFileLength = length;
        if (ft.mCache) ft.mCache->TrimFileBlocks(&ft, length);
    }
    if (mHeader.mFileCount > 0) --mHeader.mFileCount;
    CutChain(first, kFreeSegment);
    WriteHeader();
    WriteOwnBlocks();
    TrimFreeTail();
}

// --- opening the files table -------------------------------------------------

KRN_FilesTableRecord KRN_DataFile::ReadTableRecord(uint32_t index) {
    if (index == 0) return mFilesTable.mRecord;
    KRN_FilesTableRecord r;
    mFilesTable.ReadRecord(int32_t(index), r);
    return r;
}

void KRN_DataFile::LoadFilesTable() {
    // The format version is rewritten by the relational layer only once its
    // conversion succeeds; the origin tag says the table is converted
    // already, and converting it again would read 24-byte records as 20.
    const bool oldLayout = mHeader.GetFormatVersion() <= kLastOldFilesTableFormat &&
                           mHeader.mOriginTag != kOriginTagConverted;
    if (oldLayout && !IsReadOnly()) {
        ConvertFilesTable();
        return;
    }
    // A read-only file keeps its old table and is read in the old layout.
    BindFilesTable(oldLayout);
}

// Reads record 0 (the files table's own record, in the new or the old
// layout) from the table's first segment and binds the table to it.
KRN_FilesTableRecord KRN_DataFile::BindFilesTable(bool oldLayout) {
    const uint32_t seg = mHeader.mFilesTableSegment;
    if (seg == 0) Corrupt("no files table");
    const uint32_t size = oldLayout ? kOldFilesTableRecordSize : kFilesTableRecordSize;
    uint8_t buf[kFilesTableRecordSize];
    static_assert(kOldFilesTableRecordSize <= kFilesTableRecordSize);
    ReadDirect(buf, GetSegmentPosition(seg), size);
    const KRN_FilesTableRecord r = oldLayout ? KRN_DecodeOldFilesTableRecord(buf, mSwapBytes)
                                             : KRN_DecodeFilesTableRecord(buf, mSwapBytes);
    CheckRecord(r);
    if (r.mFirstSegment != seg) Corrupt("files table record 0");
    KRN_FilesTableEmb& ft = mFilesTable;
    ft.mRecord = r;
    ft.mRecordIndex = 0;
    ft.mRecordSize = size;
    ft.mOpenCount = 1;
    ft.mFileLength = r.mLength;
    ft.mFilePosition = 0;
    ft.ForgetChainPosition();
    ft.ForgetSlots();
    return r;
}

void KRN_DataFile::ConvertFilesTable() {
    BindFilesTable(true);
    KRN_FilesTableEmb& ft = mFilesTable;
    // The records as the old layout reads them, each checked: a table that
    // is not of the old layout after all (a damaged version word) is
    // refused before anything is written.
    std::vector<KRN_FilesTableRecord> records;
    auto readAll = [&] {
        records.assign(size_t(ft.mRecord.mLength / kOldFilesTableRecordSize),
                       KRN_FilesTableRecord());
        for (size_t i = 1; i < records.size(); ++i) {
            ft.ReadRecord(int32_t(i), records[i]);
            if (!records[i].IsEmpty()) CheckRecord(records[i]);
        }
    };
    readAll();
    CheckRecordChains(records);
    // The table holds at least its own record, and the header counts the
    // records it holds (one off after an unclean close, which may stop
    // between a record and its count).
    uint32_t held = 1;
    for (size_t i = 1; i < records.size(); ++i) held += records[i].IsEmpty() ? 0 : 1;
    const uint32_t told = mHeader.mFileCount;
    if (records.empty() ||
        (held != told && !(mWasLeftOpen && (held == told + 1 || held + 1 == told))))
        Corrupt("old files table and file count disagree");

    // The new table is written elsewhere; the header switches to it.
    KRN_ChainSwitch frame(this, kFilesTableSwitchOwner, 0);
    KRN_FileStream& scratch = frame.Scratch();
    const int32_t scratchIndex = scratch.GetRecordIndex();
    // Its length first: a map growth on the way moves segments and rewrites
    // old records, which are read again afterwards.
    const uint64_t slots = ft.mRecord.mLength / kOldFilesTableRecordSize;
    scratch.SetLength(slots * kFilesTableRecordSize);
    readAll();
    records[size_t(scratchIndex)].Clear();
    // Empty slots at the end are not carried over (the scratch's own is one).
    size_t used = records.size();
    while (used > 1 && records[used - 1].IsEmpty()) --used;
    records.resize(used);
    CheckRecordChains(records);
    if (used < slots) scratch.SetLength(used * kFilesTableRecordSize);
    uint8_t buf[kFilesTableRecordSize];
    uint32_t count = 1;
    for (size_t i = 1; i < records.size(); ++i) {
        const KRN_FilesTableRecord& r = records[i];
        if (!r.IsEmpty()) ++count;
        KRN_EncodeFilesTableRecord(r, mSwapBytes, buf);
        scratch.SetPosition(uint64_t(i) * kFilesTableRecordSize);
        scratch.Write(buf, kFilesTableRecordSize);
    }
    KRN_FilesTableRecord own = scratch.GetRecord();
    own.mID = ft.mRecord.mID;
    KRN_EncodeFilesTableRecord(own, mSwapBytes, buf);
    scratch.SetPosition(0);
    scratch.Write(buf, kFilesTableRecordSize);
    const KRN_FilesTableRecord chain = frame.Release();
    ft.Flush();
    const uint32_t oldFirst = ft.mRecord.mFirstSegment;

    // The switch: one header write.
    mHeader.mFilesTableSegment = chain.mFirstSegment;
    mHeader.mOriginTag = kOriginTagConverted;
    mHeader.mFileCount = count;
    WriteHeader();
    WriteOwnBlocks();
    if (ft.mCache) ft.mCache->DropFileBlocks(&ft);
    BindFilesTable(false);
    // The old table's segments: freed here, or by the repair after a stop.
    CutChain(oldFirst, kFreeSegment);
    WriteOwnBlocks();
    Flush();
}

void KRN_DataFile::CheckRecordChains(const std::vector<KRN_FilesTableRecord>& records) {
    const uint32_t count = std::min(GetSegmentCount(), GetMapCapacity());
    const uint32_t maps = mHeader.mMapSegments;
    std::vector<uint8_t> held(size_t(count) + 1, 0);
    auto walk = [&](const KRN_FilesTableRecord& r) {
        uint32_t seg = r.mFirstSegment;
        for (uint32_t k = 1;; ++k) {
            if (seg <= maps || seg > count) Corrupt("chain leaves the file");
            if (held[seg]) Corrupt("segment in two chains");
            held[seg] = 1;
            const uint32_t e = GetSegmentEntry(seg);
            if (k == r.mSegmentCount) {
                // A growth stopped by an unclean close links segments before
                // it counts them; the repair after the open cuts them off.
                if (e != kEndOfChain && !mWasLeftOpen) Corrupt("chain longer than its count");
                return;
            }
            seg = e;
        }
    };
    walk(mFilesTable.mRecord);
    for (size_t i = 1; i < records.size(); ++i)
        if (!records[i].IsEmpty()) walk(records[i]);
}

void KRN_DataFile::RemoveLeftoverFiles() {
    KRN_FilesTableEmb& ft = mFilesTable;
    try {
        for (uint32_t i = 1; i < ft.GetSlotCount(); ++i) {
            KRN_FilesTableRecord r = ReadTableRecord(i);
            if (r.IsEmpty()) continue;
            const int16_t kind = r.mID.GetKind();
            if (!KRN_IsLeftoverKind(kind) && !(mWasLeftOpen && kind < 0)) continue;
            CheckRecord(r);
            RemoveFileRecord(r, int32_t(i));
        }
    } catch (const xKRN_Exception&) {
        // the clean-up stops; the open goes on
    }
}

void KRN_DataFile::RemoveTemporaryOwnerFiles() {
    if (!IsOpen() || IsReadOnly()) return;
    KRN_FilesTableEmb& ft = mFilesTable;
    try {
        for (uint32_t i = 1; i < ft.GetSlotCount(); ++i) {
            KRN_FilesTableRecord r = ReadTableRecord(i);
            if (r.IsEmpty() || int32_t(r.mID.GetOwner()) >= 0) continue;
            CheckRecord(r);
            RemoveFileRecord(r, int32_t(i));
        }
    } catch (const xKRN_Exception&) {
        // the clean-up stops; the database stays open
    }
}

void KRN_DataFile::DiscardFileRecord(int32_t index) {
    if (index <= 0) KRN_Throw(kErrAssertionFail);
    KRN_FilesTableRecord r = ReadTableRecord(uint32_t(index));
    if (r.IsEmpty()) return;
    try {
        CheckRecord(r);
        RemoveFileRecord(r, index);
        return;
    } catch (const xKRN_Exception&) {
        // a record its stop left naming segments the file never got
    }
    EmptyRecordSlot(index);
}

void KRN_DataFile::EmptyRecordSlot(int32_t index) {
    KRN_FilesTableRecord empty;
    mFilesTable.WriteRecord(index, &empty);
    mFilesTable.Flush();
    if (mHeader.mFileCount > 0) --mHeader.mFileCount;
    WriteHeader();
    WriteOwnBlocks();
}

void KRN_DataFile::ForgetFileRecord(KRN_EmbededFile* file) {
    const int32_t index = file->mRecordIndex;
    if (index <= 0) KRN_Throw(kErrAssertionFail);
    if (file->mCache && file->GetBlockCount()) file->mCache->DropFileBlocks(file);
    EmptyRecordSlot(index);
    file->mRecordIndex = -1;
    file->mRecord.Clear();
    file->ForgetChainPosition();
}

void KRN_DataFile::SwitchChain(KRN_EmbededFile* target, const KRN_FilesTableRecord& chain) {
    RequireOpen(target);
    if (target->mCache && target->GetBlockCount()) target->mCache->DropFileBlocks(target);
    const uint32_t oldFirst = target->mRecord.mFirstSegment;
    target->mRecord.mFirstSegment = chain.mFirstSegment;
    target->mRecord.mSegmentCount = chain.mSegmentCount;
    target->mRecord.mLength = chain.mLength;
    target->ForgetChainPosition();
    mFilesTable.WriteRecord(target->mRecordIndex, &target->mRecord);
    mFilesTable.Flush();
    WriteOwnBlocks();
    target->mFileLength = chain.mLength;
    target->mFilePosition = 0;
    CutChain(oldFirst, kFreeSegment);
    WriteOwnBlocks();
    TrimFreeTail();
}

// --- repair after an unclean close ---------------------------------------------

void KRN_DataFile::RepairChains() {
    auto note = [this](const char* what, uint64_t a, uint64_t b) {
        KRN_String line;
        line.Assign(what);
        line.Append(" ");
        line.AppendULLong(a);
        line.Append(" ");
        line.AppendULLong(b);
        KRN_DebugLog(line.CStr());
        if (mRepairs.GetLength() != 0) mRepairs.Append("\n");
        mRepairs.Append(line);
    };
    try {
        // A map growth stopped after its switch is finished; one stopped
        // before it left the file grown and the header not counting the new
        // map segment: the segments past the map hold nothing any entry
        // names (the moved bytes are still in place).
        if (FinishMapGrowth()) note("finished a map growth", mHeader.mMapSegments, 0);
        const uint32_t cap = GetMapCapacity();
        const uint32_t maps = mHeader.mMapSegments;
        const uint32_t s = mHeader.mSegmentSize;
        if (GetSegmentCount() > cap) {
            note("cut the file to the map's reach", GetSegmentCount(), cap);
            KRN_FileWin::SetLength(kHeaderAreaSize + uint64_t(cap) * s);
        }
        const uint32_t count = GetSegmentCount();
        // A growth cut short leaves entries for segments the file never got.
        for (uint32_t e = count + 1; e <= cap && count != 0; ++e) {
            if (GetSegmentEntry(e) == kFreeSegment) continue;
            SetSegmentEntry(e, kFreeSegment);
            note("freed a map entry beyond the file", e, count);
        }
        KRN_FilesTableEmb& ft = mFilesTable;
        std::vector<uint8_t> held(size_t(count) + 1, 0);
        const uint32_t slots = ft.GetSlotCount();
        for (uint32_t i = 0; i < slots; ++i) {
            KRN_FilesTableRecord r = ReadTableRecord(i);
            if (r.IsEmpty()) continue;
            if (r.mFirstSegment <= maps || r.mFirstSegment > count || r.mSegmentCount == 0)
                continue;  // refused when the file is opened
            const uint64_t needed64 = r.mLength == 0 ? 1 : (r.mLength - 1) / s + 1;
            const uint32_t keep = needed64 < r.mSegmentCount ? uint32_t(needed64) : r.mSegmentCount;
            // Walk the segments to keep, each step checked.
            uint32_t seg = r.mFirstSegment;
            bool whole = true;
            for (uint32_t k = 1;; ++k) {
                if (held[seg]) {
                    whole = false;
                    break;
                }
                held[seg] = 1;
                if (k == keep) break;
                const uint32_t e = GetSegmentEntry(seg);
                if (e <= maps || e > count) {
                    whole = false;
                    break;
                }
                seg = e;
            }
            if (!whole) continue;  // damage the file's own open reports
            if (GetSegmentEntry(seg) != kEndOfChain) {
                CutChain(seg, kEndOfChain);
                note("cut a chain to its recorded length", i, keep);
            }
            if (keep != r.mSegmentCount) {
                r.mSegmentCount = keep;
                if (i == 0) {
                    ft.mRecord.mSegmentCount = keep;
                    ft.ForgetChainPosition();
                }
                ft.WriteRecord(int32_t(i), &r);
                note("segment count follows the length", i, keep);
            }
        }
        // Segments no chain holds (a file made, its record never written).
        for (uint32_t seg = maps + 1; seg <= count; ++seg) {
            if (held[seg] || GetSegmentEntry(seg) == kFreeSegment) continue;
            SetSegmentEntry(seg, kFreeSegment);
            note("freed a segment no chain holds", seg, 0);
        }
        // A record is written before it is counted: the count follows the
        // records (lookups stop after the counted ones).
        uint32_t records = 0;
        for (uint32_t i = 0; i < slots; ++i) records += ReadTableRecord(i).IsEmpty() ? 0 : 1;
        if (records != mHeader.mFileCount) {
            note("file count follows the records", mHeader.mFileCount, records);
            mHeader.mFileCount = records;
            WriteHeader();
        }
        ft.Flush();
        WriteOwnBlocks();
    } catch (const xKRN_Exception&) {
        // the repair stops; what is damaged is reported where it is read
    }
}

// --- invariants ---------------------------------------------------------------

uint32_t KRN_DataFile::FindSharedSegment() {
    const uint32_t cap = GetMapCapacity();
    const uint32_t count = GetSegmentCount() < cap ? GetSegmentCount() : cap;
    const uint32_t maps = mHeader.mMapSegments;
    std::vector<uint8_t> held(size_t(count) + 1, 0);
    KRN_FilesTableEmb& ft = mFilesTable;
    const uint32_t slots = ft.GetSlotCount();
    for (uint32_t i = 0; i < slots; ++i) {
        KRN_FilesTableRecord r;
        try {
            r = ReadTableRecord(i);
        } catch (const xKRN_Exception&) {
            return 0;  // a table that cannot be read is refused where it is read
        }
        if (r.IsEmpty()) continue;
        uint32_t seg = r.mFirstSegment;
        for (uint32_t k = 0; k < r.mSegmentCount; ++k) {
            if (seg <= maps || seg > count) break;  // refused where the chain is read
            if (held[seg]) return seg;
            held[seg] = 1;
            seg = GetSegmentEntry(seg);
        }
    }
    return 0;
}

bool KRN_DataFile::CheckChains(KRN_String* report) {
    auto fail = [report](const char* what, uint64_t a, uint64_t b) {
        if (report) {
            report->Assign(what);
            report->Append(" ");
            report->AppendULLong(a);
            report->Append(" ");
            report->AppendULLong(b);
        }
        return false;
    };
    const uint32_t cap = GetMapCapacity();
    const uint32_t count = GetSegmentCount();
    const uint32_t maps = mHeader.mMapSegments;
    if (count > cap) return fail("segments beyond the map", count, cap);
    std::vector<uint32_t> entry(size_t(cap) + 1, 0);
    for (uint32_t s = 1; s <= cap; ++s) {
        const uint32_t e = GetSegmentEntry(s);
        entry[s] = e;
        if (s <= maps) {
            if (e != s) return fail("map segment not self-linked", s, e);
        } else if (s > count) {
            if (e != kFreeSegment) return fail("entry beyond the file", s, e);
        } else if (e != kFreeSegment && e != kEndOfChain && (e <= maps || e > count)) {
            return fail("entry out of range", s, e);
        }
    }
    std::vector<int64_t> owner(size_t(count) + 1, -1);
    KRN_FilesTableEmb& ft = mFilesTable;
    const uint32_t slots = ft.GetSlotCount();
    uint32_t nonEmpty = 0;
    for (uint32_t i = 0; i < slots; ++i) {
        KRN_FilesTableRecord r = ReadTableRecord(i);
        if (r.IsEmpty()) continue;
        ++nonEmpty;
        if (i == 0 && r.mFirstSegment != mHeader.mFilesTableSegment)
            return fail("files table segment", r.mFirstSegment, mHeader.mFilesTableSegment);
        const uint64_t needed = r.mLength == 0 ? 1 : (r.mLength - 1) / mHeader.mSegmentSize + 1;
        if (needed != r.mSegmentCount) return fail("segment count for length", i, r.mSegmentCount);
        uint32_t seg = r.mFirstSegment;
        uint32_t steps = 0;
        for (;;) {
            if (seg <= maps || seg > count) return fail("chain leaves the file", i, seg);
            if (owner[seg] != -1) return fail("segment in two chains", seg, i);
            owner[seg] = i;
            if (++steps > r.mSegmentCount) return fail("chain longer than its count", i, steps);
            if (entry[seg] == kEndOfChain) break;
            seg = entry[seg];
        }
        if (steps != r.mSegmentCount) return fail("chain shorter than its count", i, steps);
    }
    if (nonEmpty != mHeader.mFileCount) return fail("file count", nonEmpty, mHeader.mFileCount);
    for (uint32_t s = maps + 1; s <= count; ++s)
        if (entry[s] != kFreeSegment && owner[s] == -1) return fail("segment leaked", s, entry[s]);
    // Sound now; what the open repaired to make it so.
    if (report && mRepairs.GetLength() != 0) report->Assign(mRepairs);
    return true;
}
