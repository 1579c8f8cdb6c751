// KRN_BLOBFile: the value store of one field of the BLOB family. Each value
// is a chain of fixed-size blocks inside one logical file; blocks of deleted
// values form a doubly linked list and are reused before the file grows, and
// deleted blocks at the end of the file are cut off.
//
// Relies on KRN_EmbededFile for the bytes (through the main cache, ciphered
// when the file has a cipher) and on the host's byte order for the numbers.
// The field decides on compression; this file only keeps the uncompressed
// length it is handed.
//
// Must never: trust a block number, index, count or length read from disk
// (every block is checked against the file and its chain before it is used,
// and a damaged chain raises 301 instead of being followed round a loop);
// hand a block to two chains or leave the deleted list inconsistent in either
// direction after an operation; let a failed write take blocks away from a
// value the caller still refers to.
//
// File layout. Offsets are bytes of the logical file; numbers are u32 in the
// host's byte order (only the words named here are reversed for the other
// order, every other byte is copied as it is):
//
// | offset | size | content                                                 |
// |--------|------|---------------------------------------------------------|
// | 0      | u32  | segment (block) size S, fixed at creation; S > 32       |
// | 4      | u32  | first block of the deleted list, 0 when empty           |
// | 8      | 24   | reserved, 0 at creation, kept as read, never reversed   |
// | 32     | 992  | not used                                                |
// | 1024   | S    | block 1; block b lies at 1024 + (b - 1) * S             |
//
// The file holds whole blocks only: its length is 1024 + blocks * S.
//
// Block header (KRN_BLOBBlockHeader), 32 bytes at the start of each block,
// followed by S - 32 data bytes. The six words at 0..20 are reversed for the
// other byte order, the 8 reserved bytes never:
//
// | offset | size | in a block of a value             | in a deleted block    |
// |--------|------|-----------------------------------|-----------------------|
// | 0      | u32  | next block of the chain, 0 last   | next deleted, 0 last  |
// | 4      | u32  | mFirstBlock: the value's first    | mPrevBlock, 0 at head |
// | 8      | u32  | mIndex: 1-based place in chain    | 0                     |
// | 12     | u32  | mBytesInBlock, at most S - 32     | 0                     |
// | 16     | u32  | value length (first block only)   | 0                     |
// | 20     | u32  | uncompressed length (first block) | 0                     |
// | 24     | 8    | reserved                          | reserved              |
//
// A value of n bytes has BlocksFor(n) blocks with mIndex 1, 2, ...; all but
// the last hold S - 32 bytes; an empty value is one block holding 0 bytes.
// A field refers to a value by its first block.
#pragma once

#include <cstdint>
#include <unordered_set>
#include <vector>

#include "kernel/KRN_EmbededFile.h"

class KRN_BitSet;
class KRN_String;

inline constexpr uint32_t kBLOBHeaderAreaSize = 1024;
inline constexpr uint32_t kBLOBFileHeaderSize = 32;
inline constexpr uint32_t kBLOBFileReservedSize = 24;
inline constexpr uint32_t kBLOBBlockHeaderSize = 32;
inline constexpr uint32_t kBLOBBlockReservedSize = 8;
// The default segment size of a field's BLOB file, and the one the
// conversion of older databases uses.
inline constexpr uint32_t kBLOBDefaultSegmentSize = 1024;
inline constexpr uint32_t kBLOBConversionSegmentSize = 10240;
// A value stored from a disk file starts with a descriptor of this many zero
// bytes.
inline constexpr uint32_t kBLOBDiskFileDescriptorSize = 88;

// One block header in host byte order.
struct KRN_BLOBBlockHeader {
    uint32_t mNextBlock = 0;
    // The value's first block; in a deleted block this word is mPrevBlock.
    uint32_t mFirstBlock = 0;
    uint32_t mIndex = 0;
    uint32_t mBytesInBlock = 0;
    uint32_t mValueLength = 0;
    uint32_t mOriginalLength = 0;
    uint8_t mReserved[kBLOBBlockReservedSize] = {};

    uint32_t& PrevBlock() { return mFirstBlock; }
    uint32_t PrevBlock() const { return mFirstBlock; }

    void Encode(uint8_t* out, bool swap) const;
    static KRN_BLOBBlockHeader Decode(const uint8_t* in, bool swap);
};

class KRN_BLOBFile : public KRN_EmbededFile {
public:
    KRN_BLOBFile(KRN_DataFile* host, KRN_EmbededFileID id,
                 uint32_t segmentSize = kBLOBDefaultSegmentSize);
    ~KRN_BLOBFile() override;

    // --- KRN_File ------------------------------------------------------------
    // The first open reads the file header and takes its segment size; 301
    // when that size leaves no room beside a block header. A file without a
    // record stays closed.
    void Open() override;
    // No block yet.
    bool IsEmpty() override;

    // --- KRN_EmbededFile -----------------------------------------------------
    // A new empty BLOB file of the constructor's segment size (307 when that
    // size leaves no room beside a block header); left closed.
    void Create() override;
    // The chains waiting for a flush go with the file.
    void Delete() override;

    // --- values (the file must be open) ------------------------------------
    uint32_t GetValueLength(uint32_t firstBlock);
    uint32_t GetOriginalLength(uint32_t firstBlock);
    void SetOriginalLength(uint32_t firstBlock, uint32_t length);
    // n bytes of the value from offset; nothing for block 0. 38 when the
    // range runs past the value.
    void ReadValue(void* buffer, uint32_t n, uint32_t firstBlock, uint32_t offset);
    // Writes n bytes at offset (first block 0: a new value, offset 0) and
    // returns the value's first block. A failure leaves an existing value at
    // its old length and frees a new one.
    uint32_t WriteValue(const void* buffer, uint32_t n, uint32_t firstBlock, uint32_t offset);
    void DeleteValue(uint32_t firstBlock);
    // Frees the value of a stored reference once ReleaseDeferred is called
    // (the chain is checked now): until the flush that drops the reference
    // on disk is complete its blocks keep their bytes, so that a stop in
    // between leaves the flushed reference naming its own value, never the
    // bytes of a later value that reused them. A value written since the
    // last ReleaseDeferred no flushed record names: it goes at once.
    void DeleteValueAfterFlush(uint32_t firstBlock);
    // After a flush of every reference: frees the chains
    // DeleteValueAfterFlush kept (a chain found damaged by then stays an
    // orphan) and forgets which values were new; true when chains went.
    bool ReleaseDeferred();
    const std::vector<uint32_t>& GetDeferred() const { return mDeferred; }
    // Cuts or extends the value (added bytes are not cleared); the value
    // keeps its first block, also at length 0.
    void SetValueLength(uint32_t firstBlock, uint32_t n);
    // Stores a descriptor of zero bytes followed by the disk file's bytes as a
    // new value, then frees the old one (0 = none); returns the new first
    // block.
    uint32_t WriteFromDiskFile(const char* path, uint32_t firstBlock);
    uint32_t BlocksFor(uint32_t n) const;

    // --- diagnostics: true when nothing was found; lines only when verbose -
    // visited has one bit per block (bit b - 1 for block b), shared by the
    // checks of one report.
    bool CheckValueChain(KRN_String& report, bool verbose, uint32_t firstBlock,
                         KRN_BitSet& visited);
    bool CheckDeletedChain(KRN_String& report, bool verbose, KRN_BitSet& visited);
    // Rebuilds the deleted list's head and back links and cuts deleted blocks
    // off the end of the file; 301 when the list is damaged beyond that.
    void RepairDeletedChain();

    // --- state -----------------------------------------------------------------
    uint32_t GetSegmentSize() const { return mSegmentSize; }
    uint32_t GetDeletedHead() const { return mDeletedHead; }
    // Whole blocks the file holds.
    uint32_t GetBlockCount();

protected:
    uint32_t DataBytesPerBlock() const { return mSegmentSize - kBLOBBlockHeaderSize; }
    uint64_t BlockPosition(uint32_t block) const;
    // Loads block into the current header; 301 unless the file holds it.
    void LoadBlock(uint32_t block);
    void StoreBlock();
    // Loads a value's first block; 301 unless it heads a chain.
    void LoadFirstBlock(uint32_t firstBlock);
    // Loads the next block of the current one, the index-th of the chain of
    // firstBlock; 301 unless it is that.
    void LoadChainBlock(uint32_t block, uint32_t firstBlock, uint32_t index);
    void WriteFileHeader();
    // With a value's first block loaded: moves to the block holding offset and
    // gives the value bytes before that block.
    uint32_t SkipToOffset(uint32_t offset);
    // Makes a new block current (header built in memory only, the caller
    // stores it); firstBlock 0 starts a new chain, else it links after the
    // current block.
    void AllocateBlock(uint32_t firstBlock);
    // With a block of firstBlock's chain current whose next block is to be
    // read: copies the value's bytes from the blocks that follow it in the
    // chain and in the file (read in one call), up to n of them, to out
    // (moved on); the last block used becomes current. Returns the bytes
    // still to read.
    uint32_t ReadStretch(uint8_t*& out, uint32_t n, uint32_t firstBlock);
    // Lengthens the file by one zeroed block, the given one (the next after
    // the last).
    void GrowByBlock(uint32_t block);
    // Up to count blocks of the chain of owner from block on, the first of
    // them at place index, checked before anything changes.
    std::vector<uint32_t> CollectChain(uint32_t block, uint32_t count, uint32_t owner,
                                       uint32_t index);
    // Puts the blocks (in chain order) at the head of the deleted list.
    void FreeChain(const std::vector<uint32_t>& blocks);
    void TrimFreeTail();
    bool CheckBlockBounds(KRN_String& report, bool verbose, uint32_t block);
    uint32_t FindDeletedHead();
    // After a failure: the value back at length (errors are dropped).
    void RestoreLength(uint32_t firstBlock, uint32_t length);

    uint32_t mSegmentSize;
    uint32_t mDeletedHead = 0;
    uint8_t mHeaderReserved[kBLOBFileReservedSize] = {};
    KRN_BLOBBlockHeader mCurrent;
    uint64_t mCurrentPosition = 0;
    uint32_t mCurrentNumber = 0;
    // First blocks of the values DeleteValueAfterFlush keeps until
    // ReleaseDeferred.
    std::vector<uint32_t> mDeferred;
    // First blocks of the values written since the last ReleaseDeferred.
    std::unordered_set<uint32_t> mWrittenSinceFlush;
    // Room for ReadStretch's blocks, kept between reads.
    std::vector<uint8_t> mStretch;
};
