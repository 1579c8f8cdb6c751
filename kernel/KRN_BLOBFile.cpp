// KRN_BLOBFile: block chains of values, the deleted list, and the checks.
//
// Every walk is bounded: a value chain must show mIndex 1, 2, ... and its own
// first block in every block (so no block can come round twice), and walks of
// the deleted list stop after as many steps as the file has blocks.
#include "kernel/KRN_BLOBFile.h"

#include <algorithm>
#include <cstring>

#include "kernel/KRN_BitSet.h"
#include "kernel/KRN_DataFile.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_FileWin.h"
#include "kernel/KRN_String.h"

namespace {

// Every diagnostic line starts with this indent.
constexpr char kReportIndent[] = "\t\t\t\t\t";
// Disk files are copied into a value in pieces of this size.
constexpr uint32_t kDiskFileChunk = 65536;
// Blocks of a value are read in stretches of at most this many bytes.
constexpr uint32_t kStretchBytes = 256 * 1024;

// Raises kErrDataFile with the name of the failed check. It does not return, so the code after a
// check may rely on the tested condition.
[[noreturn]] void Corrupt(const char* where) {
    KRN_RaiseCorruption(kErrDataFile, where);
}

}  // namespace

// --- block header -----------------------------------------------------------

void KRN_BLOBBlockHeader::Encode(uint8_t* out, bool swap) const {
    // Six words at fixed offsets, then the reserved bytes. mNextBlock must stay at offset 0:
    // AllocateBlock links a block by overwriting just the first four bytes of its predecessor.
    KRN_StoreU32(out + 0, mNextBlock, swap);
    KRN_StoreU32(out + 4, mFirstBlock, swap);
    KRN_StoreU32(out + 8, mIndex, swap);
    KRN_StoreU32(out + 12, mBytesInBlock, swap);
    KRN_StoreU32(out + 16, mValueLength, swap);
    KRN_StoreU32(out + 20, mOriginalLength, swap);
    std::memcpy(out + 24, mReserved, kBLOBBlockReservedSize);
}

// Checks nothing; the index, the owner and the byte count are tested by LoadChainBlock and
// ReadStretch. The reserved bytes are carried along so that loading and storing a header does not
// lose them.
KRN_BLOBBlockHeader KRN_BLOBBlockHeader::Decode(const uint8_t* in, bool swap) {
    KRN_BLOBBlockHeader h;
    h.mNextBlock = KRN_LoadU32(in + 0, swap);
    h.mFirstBlock = KRN_LoadU32(in + 4, swap);
    h.mIndex = KRN_LoadU32(in + 8, swap);
    h.mBytesInBlock = KRN_LoadU32(in + 12, swap);
    h.mValueLength = KRN_LoadU32(in + 16, swap);
    h.mOriginalLength = KRN_LoadU32(in + 20, swap);
    std::memcpy(h.mReserved, in + 24, kBLOBBlockReservedSize);
    return h;
}

// --- life cycle -------------------------------------------------------------

KRN_BLOBFile::KRN_BLOBFile(KRN_DataFile* host, KRN_EmbededFileID id, uint32_t segmentSize)
    : KRN_EmbededFile(host, id), mSegmentSize(segmentSize) {}

KRN_BLOBFile::~KRN_BLOBFile() = default;

// Reads the file header only when this call really opened the file; on a file already open, the
// deleted list head and segment size in memory stay as they are.
void KRN_BLOBFile::Open() {
    const bool wasOpen = IsOpen();
    KRN_EmbededFile::Open();
    if (wasOpen || !IsOpen()) return;
    try {
        uint8_t raw[kBLOBFileHeaderSize];
        SetPosition(0);
        Read(raw, sizeof raw);
        const bool swap = SwapBytes();
        const uint32_t size = KRN_LoadU32(raw, swap);
        // A block must have room for data beside its header.
        if (size <= kBLOBBlockHeaderSize) Corrupt("BLOB file segment size");
        // The size stored in the file replaces the one given to the constructor, since all block
        // positions are computed from it.
        mSegmentSize = size;
        mDeletedHead = KRN_LoadU32(raw + 4, swap);
        std::memcpy(mHeaderReserved, raw + 8, kBLOBFileReservedSize);
    } catch (...) {
        // A file whose header could not be read is closed again, so a failed Open does not leave
        // it open with unread fields.
        try {
            KRN_EmbededFile::Close();
        } catch (...) {
            // the first error is the one to report
        }
        throw;
    }
}

// A file that holds only its header area has no blocks and counts as empty.
bool KRN_BLOBFile::IsEmpty() {
    return GetLength() <= kBLOBHeaderAreaSize;
}

// The two lists hold block numbers of the file being removed. If they were kept, a later
// ReleaseDeferred would free blocks of whatever file is created next.
void KRN_BLOBFile::Delete() {
    mDeferred.clear();
    mWrittenSinceFlush.clear();
    KRN_EmbededFile::Delete();
}

// Opens through the base class because Open of this class would try to read a header that is not
// written yet.
void KRN_BLOBFile::Create() {
    if (mSegmentSize <= kBLOBBlockHeaderSize) KRN_Throw(kErrAssertionFail);
    mDeferred.clear();
    mWrittenSinceFlush.clear();
    KRN_EmbededFile::Create();
    KRN_EmbededFile::Open();
    KRN_FileCloser closer(this);
    mDeletedHead = 0;
    std::memset(mHeaderReserved, 0, sizeof mHeaderReserved);
    WriteFileHeader();
    // Fixes the length at the whole header area, where block 1 will begin, so that GetBlockCount
    // gives 0 and the first growth starts at the right place.
    SetLength(kBLOBHeaderAreaSize);
    Flush();
    closer.Close();
}

// --- blocks -----------------------------------------------------------------

uint32_t KRN_BLOBFile::GetBlockCount() {
    // Counts whole blocks only. With segments of 512 bytes and 1300 bytes after the header area
    // the result is 2; the remaining 276 bytes belong to no block.
    const uint64_t length = GetLength();
    if (length <= kBLOBHeaderAreaSize) return 0;
    const uint64_t n = (length - kBLOBHeaderAreaSize) / mSegmentSize;
    return n > UINT32_MAX ? UINT32_MAX : uint32_t(n);
}

// Rounds up, in 64 bits so that the sum cannot wrap. With 100 data bytes per block, 100 bytes take
// 1 block and 101 take 2. An empty value still takes 1, because its first block holds the length.
uint32_t KRN_BLOBFile::BlocksFor(uint32_t n) const {
    if (n == 0) return 1;
    const uint32_t d = DataBytesPerBlock();
    return uint32_t((uint64_t(n) + d - 1) / d);
}

// Blocks count from 1, so block 3 with 512-byte segments begins 1024 bytes after the header area.
// Block 0 means no block and must not be passed: the subtraction would wrap.
uint64_t KRN_BLOBFile::BlockPosition(uint32_t block) const {
    return kBLOBHeaderAreaSize + (uint64_t(block) - 1) * mSegmentSize;
}

// Makes the block the current one. The class has a single current block, so any call that loads
// another replaces mCurrent; callers copy the fields they still need beforehand. The current block
// changes only after a successful read.
void KRN_BLOBFile::LoadBlock(uint32_t block) {
    if (block == 0 || block > GetBlockCount()) Corrupt("BLOB block number");
    uint8_t raw[kBLOBBlockHeaderSize];
    const uint64_t position = BlockPosition(block);
    SetPosition(position);
    Read(raw, sizeof raw);
    mCurrent = KRN_BLOBBlockHeader::Decode(raw, SwapBytes());
    mCurrentPosition = position;
    mCurrentNumber = block;
}

// Writes the header alone, at the position of the current block; the data bytes after it are left
// as they are.
void KRN_BLOBFile::StoreBlock() {
    uint8_t raw[kBLOBBlockHeaderSize];
    mCurrent.Encode(raw, SwapBytes());
    SetPosition(mCurrentPosition);
    Write(raw, sizeof raw);
}

// A first block names itself as owner and has index 1. A deleted block (index 0) or one from the
// middle of a chain is refused here.
void KRN_BLOBFile::LoadFirstBlock(uint32_t firstBlock) {
    LoadChainBlock(firstBlock, firstBlock, 1);
}

void KRN_BLOBFile::LoadChainBlock(uint32_t block, uint32_t firstBlock, uint32_t index) {
    LoadBlock(block);
    // The byte count is checked too, because readers take it as the amount of data to copy out of
    // the block.
    if (mCurrent.mIndex != index || mCurrent.mFirstBlock != firstBlock ||
        mCurrent.mBytesInBlock > DataBytesPerBlock())
        Corrupt("BLOB value chain");
}

// Must follow each change of mDeletedHead, or the file keeps naming an outdated list head.
// TrimFreeTail leaves this to its callers.
void KRN_BLOBFile::WriteFileHeader() {
    uint8_t raw[kBLOBFileHeaderSize];
    const bool swap = SwapBytes();
    KRN_StoreU32(raw, mSegmentSize, swap);
    KRN_StoreU32(raw + 4, mDeletedHead, swap);
    std::memcpy(raw + 8, mHeaderReserved, kBLOBFileReservedSize);
    SetPosition(0);
    Write(raw, sizeof raw);
}

// Needs the first block of the value as the current one, and moves on to the block holding offset.
// Returns the bytes before that block: with blocks of 100, 100 and 50 bytes, offset 150 ends in
// the second and gives 100, so the caller works at byte 50.
uint32_t KRN_BLOBFile::SkipToOffset(uint32_t offset) {
    const uint32_t first = mCurrentNumber;
    uint64_t before = 0;
    uint64_t sum = mCurrent.mBytesInBlock;
    // An offset on a block boundary stays at the end of the earlier block: offset 100 gives block
    // 1, byte 100. This lets an append start at the end of a full last block, which has no
    // successor to load.
    while (offset > sum) {
        if (mCurrent.mNextBlock == 0) KRN_Throw(kErrBLOBOutOfRange);
        before = sum;
        LoadChainBlock(mCurrent.mNextBlock, first, mCurrent.mIndex + 1);
        sum += mCurrent.mBytesInBlock;
    }
    return uint32_t(before);
}

// Takes the head of the deleted list, or else lengthens the file. With firstBlock 0 the block
// starts a new chain; otherwise the current block must be the last of that chain, with its header
// already stored, since only its link is written here.
void KRN_BLOBFile::AllocateBlock(uint32_t firstBlock) {
    // Kept now because the loads from the deleted list below replace the current block.
    const uint64_t previousPosition = mCurrentPosition;
    const uint32_t previousIndex = mCurrent.mIndex;
    uint32_t block;
    if (mDeletedHead != 0) {
        block = mDeletedHead;
        LoadBlock(block);
        // Index 0 marks a deleted block, while blocks in use count from 1. Handing out a block
        // with another index would overwrite a living value.
        if (mCurrent.mIndex != 0) Corrupt("BLOB deleted list holds a used block");
        const uint32_t next = mCurrent.mNextBlock;
        if (next == block) Corrupt("BLOB deleted list loops");
        if (next != 0) {
            // The new head has no predecessor.
            LoadBlock(next);
            if (mCurrent.mIndex != 0) Corrupt("BLOB deleted list holds a used block");
            mCurrent.PrevBlock() = 0;
            StoreBlock();
        }
        // The block leaves the deleted list before a chain links to it. If the link then fails,
        // the block belongs to neither, which costs space but never gives it two users.
        mDeletedHead = next;
        WriteFileHeader();
    } else {
        const uint32_t count = GetBlockCount();
        // One more block would wrap the number to 0, which means no block.
        if (count == UINT32_MAX) KRN_Throw(kErrInternal);
        block = count + 1;
        GrowByBlock(block);
    }
    if (firstBlock != 0) {
        // Overwrites mNextBlock of the previous block, the first word of its header, without
        // loading that header again.
        uint8_t word[4];
        KRN_StoreU32(word, block, SwapBytes());
        SetPosition(previousPosition);
        Write(word, sizeof word);
    }
    // The new header exists only in memory until the caller fills in the byte count and calls
    // StoreBlock.
    mCurrent = KRN_BLOBBlockHeader();
    mCurrent.mFirstBlock = firstBlock != 0 ? firstBlock : block;
    mCurrent.mIndex = firstBlock != 0 ? previousIndex + 1 : 1;
    mCurrentPosition = BlockPosition(block);
    mCurrentNumber = block;
}

void KRN_BLOBFile::GrowByBlock(uint32_t block) {
    // Zeros through the cache, not a new length at once: the block reaches
    // the disk with the bytes written into it, and the cache writes it and
    // the length that shows it before the link to it from the chain's
    // previous block (which lies inside the old length). A cut is still a
    // new length at once (TrimFreeTail).
    static const uint8_t zeros[kCacheUnit] = {};
    const uint64_t end = BlockPosition(block) + mSegmentSize;
    SetPosition(BlockPosition(block));
    // The last piece is cut at the segment's end, so the file ends exactly on a block boundary and
    // GetBlockCount includes the new block.
    for (uint64_t at = BlockPosition(block); at < end;) {
        const uint32_t n = uint32_t(std::min<uint64_t>(sizeof zeros, end - at));
        Write(zeros, n);
        at += n;
    }
}

// Lists up to count blocks, checking each against the owner and the expected index; fewer come
// back if the chain ends early. It changes nothing, so a damaged chain raises its error before any
// block is freed.
std::vector<uint32_t> KRN_BLOBFile::CollectChain(uint32_t block, uint32_t count, uint32_t owner,
                                                 uint32_t index) {
    std::vector<uint32_t> blocks;
    while (block != 0 && blocks.size() < count) {
        LoadChainBlock(block, owner, index + uint32_t(blocks.size()));
        blocks.push_back(block);
        block = mCurrent.mNextBlock;
    }
    return blocks;
}

// Puts the blocks in front of the deleted list in their order. Freeing 5 and 6 with old head 9
// gives 5, 6, 9, with back links 0, 5 and 6.
void KRN_BLOBFile::FreeChain(const std::vector<uint32_t>& blocks) {
    if (blocks.empty()) return;
    const uint32_t oldHead = mDeletedHead;
    // Tests the old head before the first write, so that a bad list head stops the call while the
    // chain is still intact.
    if (oldHead != 0) {
        LoadBlock(oldHead);
        if (mCurrent.mIndex != 0) Corrupt("BLOB deleted list holds a used block");
    }
    for (size_t k = 0; k < blocks.size(); ++k) {
        mCurrent = KRN_BLOBBlockHeader();
        mCurrent.mNextBlock = k + 1 < blocks.size() ? blocks[k + 1] : oldHead;
        mCurrent.PrevBlock() = k > 0 ? blocks[k - 1] : 0;
        mCurrentNumber = blocks[k];
        mCurrentPosition = BlockPosition(blocks[k]);
        StoreBlock();
    }
    if (oldHead != 0) {
        LoadBlock(oldHead);
        mCurrent.PrevBlock() = blocks.back();
        StoreBlock();
    }
    // TrimFreeTail may move the head again when the freed blocks lie at the end of the file, so
    // the header is written once, after it.
    mDeletedHead = blocks.front();
    TrimFreeTail();
    WriteFileHeader();
}

// Walks back from the last block while blocks are free, unlinks each and then cuts the file. If 8,
// 9 and 10 of ten blocks are free and 7 is in use, the file ends where block 8 began. The caller
// must write the file header.
void KRN_BLOBFile::TrimFreeTail() {
    const uint64_t length = GetLength();
    uint64_t newEnd = length;
    for (uint32_t d = GetBlockCount(); d != 0; --d) {
        LoadBlock(d);
        if (mCurrent.mIndex != 0) break;
        // Both links are copied because loading a neighbour replaces the current block.
        const uint32_t prev = mCurrent.PrevBlock();
        const uint32_t next = mCurrent.mNextBlock;
        if (mDeletedHead == d) {
            mDeletedHead = next;
            if (next != 0) {
                LoadBlock(next);
                if (mCurrent.mIndex != 0) Corrupt("BLOB deleted list holds a used block");
                mCurrent.PrevBlock() = 0;
                StoreBlock();
            }
        } else if (prev != 0) {
            // Joins the two neighbours around the block, so the remaining list never points into
            // the part that is cut off.
            if (next != 0) {
                LoadBlock(next);
                if (mCurrent.mIndex != 0) Corrupt("BLOB deleted list holds a used block");
                mCurrent.PrevBlock() = prev;
                StoreBlock();
            }
            LoadBlock(prev);
            if (mCurrent.mIndex != 0) Corrupt("BLOB deleted list holds a used block");
            mCurrent.mNextBlock = next;
            StoreBlock();
        }
        // Otherwise a block no list holds (left by a failed allocation): it
        // goes with the tail and no link changes.
        newEnd = BlockPosition(d);
    }
    // Cut once, after the loop: until then LoadBlock still accepts the tail blocks that the links
    // refer to.
    if (newEnd < length) SetLength(newEnd);
}

// Called from catch handlers that rethrow, so its own failures are swallowed. The raised length is
// already stored, so SetValueLength takes its shortening path and frees the blocks that were
// added.
void KRN_BLOBFile::RestoreLength(uint32_t firstBlock, uint32_t length) {
    try {
        SetValueLength(firstBlock, length);
        return;
    } catch (...) {
        // the caller passes the first failure on
    }
    // The chain could not be cut back (it is damaged): the stored length at
    // least is the old one again.
    try {
        LoadFirstBlock(firstBlock);
        mCurrent.mValueLength = length;
        StoreBlock();
    } catch (...) {
    }
}

// --- values -----------------------------------------------------------------

uint32_t KRN_BLOBFile::GetValueLength(uint32_t firstBlock) {
    LoadFirstBlock(firstBlock);
    return mCurrent.mValueLength;
}

uint32_t KRN_BLOBFile::GetOriginalLength(uint32_t firstBlock) {
    LoadFirstBlock(firstBlock);
    return mCurrent.mOriginalLength;
}

// Kept in the first block beside the value length; the two are not compared, and the chain does
// not change.
void KRN_BLOBFile::SetOriginalLength(uint32_t firstBlock, uint32_t length) {
    LoadFirstBlock(firstBlock);
    mCurrent.mOriginalLength = length;
    StoreBlock();
}

// Without a value (firstBlock 0) the buffer stays untouched. A bad offset raises an error even
// when n is 0. A chain that ends before n bytes are read also raises one, after part of the buffer
// may have been filled.
void KRN_BLOBFile::ReadValue(void* buffer, uint32_t n, uint32_t firstBlock, uint32_t offset) {
    if (firstBlock == 0) return;
    LoadFirstBlock(firstBlock);
    if (offset > mCurrent.mValueLength) KRN_Throw(kErrBLOBOutOfRange);
    if (n == 0) return;
    const uint32_t r = offset - SkipToOffset(offset);
    auto* out = static_cast<uint8_t*>(buffer);
    // SkipToOffset ends in a block with at least r bytes, so the subtraction cannot wrap. With r
    // 50, 100 bytes in the block and n 200, 50 bytes are read here and 150 are left to
    // ReadStretch.
    const uint32_t piece = std::min(n, mCurrent.mBytesInBlock - r);
    if (piece != 0) {
        SetPosition(mCurrentPosition + kBLOBBlockHeaderSize + r);
        Read(out, piece);
        out += piece;
        n -= piece;
    }
    while (n != 0) {
        if (mCurrent.mNextBlock == 0) KRN_Throw(kErrBLOBOutOfRange);
        n = ReadStretch(out, n, firstBlock);
    }
}

// Moves out forward and returns the bytes still wanted. The last block used stays current, so the
// next call goes on from its link.
uint32_t KRN_BLOBFile::ReadStretch(uint8_t*& out, uint32_t n, uint32_t firstBlock) {
    const uint32_t first = mCurrent.mNextBlock;
    const uint32_t count = GetBlockCount();
    if (first == 0 || first > count) Corrupt("BLOB block number");
    // As many blocks as the rest can fill, as far as the file and the
    // stretch buffer reach: a value written in one go lies in blocks that
    // follow each other, read here in one call instead of two per block.
    // The chain decides which of them are used; each is checked as
    // LoadChainBlock checks it.
    const uint32_t data = DataBytesPerBlock();
    // For 1000 bytes at 400 per block this asks for 3 blocks; if the chain goes on at block 9 of
    // 10, only 2 are read.
    uint64_t blocks = (uint64_t(n) + data - 1) / data;
    blocks = std::min<uint64_t>(blocks, uint64_t(count - first) + 1);
    // At least one block, so that a segment larger than the stretch limit still makes progress.
    blocks = std::min<uint64_t>(blocks, std::max<uint32_t>(1, kStretchBytes / mSegmentSize));
    const uint64_t bytes = blocks * mSegmentSize;
    if (mStretch.size() < bytes) mStretch.resize(size_t(bytes));
    SetPosition(BlockPosition(first));
    Read(mStretch.data(), uint32_t(bytes));
    const uint32_t index = mCurrent.mIndex + 1;
    for (uint32_t j = 0; j < blocks; ++j) {
        const uint8_t* raw = mStretch.data() + size_t(j) * mSegmentSize;
        mCurrent = KRN_BLOBBlockHeader::Decode(raw, SwapBytes());
        mCurrentNumber = first + j;
        mCurrentPosition = BlockPosition(mCurrentNumber);
        if (mCurrent.mIndex != index + j || mCurrent.mFirstBlock != firstBlock ||
            mCurrent.mBytesInBlock > data)
            Corrupt("BLOB value chain");
        const uint32_t piece = std::min(n, mCurrent.mBytesInBlock);
        std::memcpy(out, raw + kBLOBBlockHeaderSize, piece);
        out += piece;
        n -= piece;
        // A link to any block but the next one ends the stretch. The blocks read beyond it are
        // ignored, and the following call starts at the link's target.
        if (n == 0 || mCurrent.mNextBlock != mCurrentNumber + 1) break;
    }
    return n;
}

// Overwrites or extends a value and returns its first block, which is new when firstBlock is 0. It
// never shortens a value, and offset may be at most the present length, so no gap can arise.
uint32_t KRN_BLOBFile::WriteValue(const void* buffer, uint32_t n, uint32_t firstBlock,
                                  uint32_t offset) {
    if (uint64_t(offset) + n > UINT32_MAX) KRN_Throw(kErrBLOBOutOfRange);
    const uint32_t end = offset + n;
    const uint32_t data = DataBytesPerBlock();
    const auto* in = static_cast<const uint8_t*>(buffer);
    const bool isNew = firstBlock == 0;
    uint32_t first = firstBlock;
    uint32_t r = 0;
    if (isNew) {
        // A new value is empty: nothing can be written past its start.
        if (offset != 0) KRN_Throw(kErrBLOBOutOfRange);
        AllocateBlock(0);
        first = mCurrentNumber;
        // Lets DeleteValueAfterFlush free this value at once instead of deferring it.
        mWrittenSinceFlush.insert(first);
    } else {
        LoadFirstBlock(first);
        if (offset > mCurrent.mValueLength) KRN_Throw(kErrBLOBOutOfRange);
    }
    const uint32_t oldLength = isNew ? 0 : mCurrent.mValueLength;
    bool lengthChanged = false;
    // Blocks the value takes past the end are cached as one stretch (up to
    // the cache's bound for a fresh block), not one read-ahead each: each
    // cache block that lengthens the file costs the host a chain growth
    // when it is written.
    struct Window {
        KRN_BLOBFile& f;
        bool set = false;
        // Takes the window back on return and on an exception alike.
        ~Window() {
            if (set) f.SetReadWindow(0, 0);
        }
    } window{*this};
    // Used only when new blocks must come from the file's end, that is with an empty deleted list.
    // A window someone else has set is left alone.
    if (mWindowStart == mWindowEnd && mDeletedHead == 0 && !mEncryptor) {
        const uint64_t at = GetLength();
        window.set = true;
        SetReadWindow(at, at + uint64_t(BlocksFor(end)) * mSegmentSize);
    }
    try {
        if (isNew) {
            // The full length is stored before any data, because DeleteValue derives the number of
            // blocks to free from it if a later step fails.
            mCurrent.mValueLength = end;
            StoreBlock();
        } else {
            if (mCurrent.mValueLength < end) {
                mCurrent.mValueLength = end;
                StoreBlock();
                lengthChanged = true;
            }
            r = offset - SkipToOffset(offset);
        }
        uint64_t position = mCurrentPosition + kBLOBBlockHeaderSize + r;
        // With 100 data bytes per block, appending 80 bytes to a value of 150 starts at r 50: 50
        // bytes fill the second block and 30 go to a third.
        uint32_t piece = std::min(n, data - r);
        // Takes the larger count, so that overwriting the middle of a block does not drop the
        // bytes after it.
        mCurrent.mBytesInBlock = std::max(mCurrent.mBytesInBlock, r + piece);
        for (;;) {
            // Comes before AllocateBlock, which replaces the current header and writes only the
            // link. It also runs when nothing is to be written, so a new empty value gets its
            // header.
            StoreBlock();
            if (piece != 0) {
                SetPosition(position);
                Write(in, piece);
                in += piece;
                n -= piece;
            }
            if (n == 0) return first;
            // Follows the existing chain first; new blocks are taken only after its last block.
            if (mCurrent.mNextBlock != 0)
                LoadChainBlock(mCurrent.mNextBlock, first, mCurrent.mIndex + 1);
            else
                AllocateBlock(first);
            position = mCurrentPosition + kBLOBBlockHeaderSize;
            piece = std::min(n, data);
            mCurrent.mBytesInBlock = std::max(mCurrent.mBytesInBlock, piece);
        }
    } catch (...) {
        // The caller keeps the reference it had: an existing value goes back
        // to its old length, a new one is freed whole.
        if (isNew) {
            try {
                DeleteValue(first);
            } catch (...) {
                // the first error is the one to report
            }
        } else if (lengthChanged) {
            RestoreLength(first, oldLength);
        }
        throw;
    }
}

void KRN_BLOBFile::DeleteValue(uint32_t firstBlock) {
    if (firstBlock == 0) return;
    mWrittenSinceFlush.erase(firstBlock);
    // A chain freed now no longer waits: its blocks may be taken before
    // the flush, which must not free them a second time.
    mDeferred.erase(std::remove(mDeferred.begin(), mDeferred.end(), firstBlock), mDeferred.end());
    LoadFirstBlock(firstBlock);
    // The chain is listed completely before FreeChain overwrites the headers that hold its links.
    FreeChain(CollectChain(firstBlock, BlocksFor(mCurrent.mValueLength), firstBlock, 1));
}

// Keeps the blocks of a value from before the last flush out of the deleted list until
// ReleaseDeferred, so nothing new can be written over them.
void KRN_BLOBFile::DeleteValueAfterFlush(uint32_t firstBlock) {
    if (firstBlock == 0) return;
    if (mWrittenSinceFlush.count(firstBlock) != 0) {
        DeleteValue(firstBlock);
        return;
    }
    // A wrong block number raises its error here, to the caller, since ReleaseDeferred would
    // swallow it.
    LoadFirstBlock(firstBlock);
    if (std::find(mDeferred.begin(), mDeferred.end(), firstBlock) == mDeferred.end())
        mDeferred.push_back(firstBlock);
}

// From here on, the values written so far count as flushed. Returns true when chains were waiting,
// even if some of them could not be freed.
bool KRN_BLOBFile::ReleaseDeferred() {
    mWrittenSinceFlush.clear();
    if (mDeferred.empty()) return false;
    // Works on a list of its own, because DeleteValue erases from mDeferred while the loop runs.
    const std::vector<uint32_t> chains = std::move(mDeferred);
    mDeferred.clear();
    for (const uint32_t first : chains) {
        try {
            DeleteValue(first);
        } catch (const xKRN_Exception&) {
            // A chain damaged since is left as an orphan; the others go.
        }
    }
    return true;
}

void KRN_BLOBFile::SetValueLength(uint32_t firstBlock, uint32_t n) {
    if (firstBlock == 0) return;
    LoadFirstBlock(firstBlock);
    const uint32_t old = mCurrent.mValueLength;
    if (n == old) return;
    const uint32_t data = DataBytesPerBlock();
    const uint32_t oldBlocks = BlocksFor(old);
    const uint32_t newBlocks = BlocksFor(n);
    // Bytes in the new last block. With 100 per block, length 120 needs 2 blocks and leaves 20,
    // length 200 leaves 100, and length 0 keeps 1 block with 0.
    const uint32_t lastBytes = n - (newBlocks - 1) * data;
    if (n < old) {
        // Find the new last block and the blocks after it before changing
        // anything, so that a damaged chain changes nothing.
        for (uint32_t i = 2; i <= newBlocks; ++i) {
            if (mCurrent.mNextBlock == 0) Corrupt("BLOB value chain");
            LoadChainBlock(mCurrent.mNextBlock, firstBlock, i);
        }
        // Remembered because CollectChain moves the current block on.
        const uint32_t last = mCurrentNumber;
        const std::vector<uint32_t> rest =
            CollectChain(mCurrent.mNextBlock, oldBlocks - newBlocks, firstBlock, newBlocks + 1);
        LoadBlock(last);
        mCurrent.mBytesInBlock = lastBytes;
        mCurrent.mNextBlock = 0;
        if (last == firstBlock) mCurrent.mValueLength = n;
        StoreBlock();
        // The length is kept in the first block, so a different last block needs a second store.
        if (last != firstBlock) {
            LoadBlock(firstBlock);
            mCurrent.mValueLength = n;
            StoreBlock();
        }
        // Freed only after the chain has been cut, so that no block is in the value and in the
        // deleted list at once.
        FreeChain(rest);
        return;
    }
    // Stored before blocks are added: if that fails, RestoreLength finds a length above the old
    // one and cuts the chain back.
    mCurrent.mValueLength = n;
    StoreBlock();
    try {
        SkipToOffset(old);
        // Fills up each block before adding the next. Growing from 120 to 250 at 100 per block
        // raises block 2 to 100 bytes and adds block 3 with 50.
        while (mCurrent.mIndex < newBlocks) {
            mCurrent.mBytesInBlock = data;
            StoreBlock();
            AllocateBlock(firstBlock);
        }
        mCurrent.mBytesInBlock = lastBytes;
        StoreBlock();
    } catch (...) {
        RestoreLength(firstBlock, old);
        throw;
    }
}

// Makes a new value from a descriptor of zero bytes followed by the file's content. The caller
// must replace its reference with the returned block, since the old chain is freed.
uint32_t KRN_BLOBFile::WriteFromDiskFile(const char* path, uint32_t firstBlock) {
    KRN_FileWin disk(path);
    disk.Open();
    KRN_FileCloser closer(&disk);
    const uint64_t size = disk.GetLength();
    if (size > UINT32_MAX - kBLOBDiskFileDescriptorSize) KRN_Throw(kErrBLOBOutOfRange);
    static const uint8_t kDescriptor[kBLOBDiskFileDescriptorSize] = {};
    const uint32_t block = WriteValue(kDescriptor, kBLOBDiskFileDescriptorSize, 0, 0);
    try {
        // An empty disk file gives an empty buffer and skips the loop, leaving just the
        // descriptor. A file of 150000 bytes goes in pieces of 65536, 65536 and 18928.
        std::vector<uint8_t> chunk(size_t(std::min<uint64_t>(size, kDiskFileChunk)));
        uint32_t offset = kBLOBDiskFileDescriptorSize;
        uint64_t left = size;
        disk.SetPosition(0);
        while (left != 0) {
            const auto k = uint32_t(std::min<uint64_t>(left, chunk.size()));
            disk.Read(chunk.data(), k);
            WriteValue(chunk.data(), k, block, offset);
            offset += k;
            left -= k;
        }
        closer.Close();
    } catch (...) {
        try {
            DeleteValue(block);
        } catch (...) {
            // the first error is the one to report
        }
        throw;
    }
    // The old value goes only once the new one is whole.
    DeleteValue(firstBlock);
    return block;
}

// --- diagnostics --------------------------------------------------------------

bool KRN_BLOBFile::CheckBlockBounds(KRN_String& report, bool verbose, uint32_t block) {
    const uint64_t length = GetLength();
    const uint64_t begin = BlockPosition(block);
    const uint64_t end = begin + mSegmentSize - 1;
    bool ok = true;
    if (begin > length) {
        ok = false;
        if (verbose) {
            report.Append(kReportIndent);
            report.Append("Block ");
            report.AppendULong(block);
            report.Append(" has beging after EOF ");
            report.Append("file length is ");
            report.AppendULLong(length);
            report.Append(" but block beging is ");
            report.AppendULLong(begin);
            report.Append('\n');
        }
    }
    // end is the block's last byte, which must lie inside the file.
    if (end >= length) {
        ok = false;
        if (verbose) {
            report.Append(kReportIndent);
            report.Append("Block ");
            report.AppendULong(block);
            report.Append(" has end after EOF ");
            report.Append("file length is ");
            report.AppendULLong(length);
            report.Append(" but block end is ");
            report.AppendULLong(end);
            report.Append('\n');
        }
    }
    return ok;
}

namespace {

// Builds one line from its parts, such as "Block 7 has wrong mIndex must be 2 in fact 3"; the
// texts passed in bring their own spaces.
void AppendMismatch(KRN_String& report, const char* what, uint32_t block, const char* field,
                    const char* rule, uint32_t expected, uint32_t actual) {
    report.Append(kReportIndent);
    report.Append(what);
    report.AppendULong(block);
    report.Append(field);
    report.Append(rule);
    report.AppendULong(expected);
    report.Append(" in fact ");
    report.AppendULong(actual);
    report.Append('\n');
}

}  // namespace

// Loads with LoadBlock rather than LoadChainBlock, which would raise an error at the first fault;
// this way one walk can report several. The caller passes the same visited set for several chains
// to find blocks they share.
bool KRN_BLOBFile::CheckValueChain(KRN_String& report, bool verbose, uint32_t firstBlock,
                                   KRN_BitSet& visited) {
    const uint32_t count = GetBlockCount();
    const uint32_t data = DataBytesPerBlock();
    bool ok = true;
    uint32_t steps = 0;
    uint32_t i = 1;
    for (uint32_t b = firstBlock; b != 0; ++i) {
        // Must precede LoadBlock, which raises an error for a number past the end instead of
        // reporting it.
        if (!CheckBlockBounds(report, verbose, b)) return false;
        if (steps++ == count) {
            // More blocks than the file has: the chain runs round a loop.
            if (verbose) {
                report.Append(kReportIndent);
                report.Append("Chain of block ");
                report.AppendULong(firstBlock);
                report.Append(" is longer than the file's ");
                report.AppendULong(count);
                report.Append(" blocks\n");
            }
            return false;
        }
        LoadBlock(b);
        if (visited.Contains(b)) {
            ok = false;
            if (verbose) {
                report.Append(kReportIndent);
                report.Append("Block ");
                report.AppendULong(b);
                report.Append(" already belong to OTHER record.");
                report.Append("Probably developer forget call SetBlank() before AddRecord().");
                report.Append('\n');
            }
        } else {
            visited.Add(b);
        }
        if (mCurrent.mBytesInBlock > data) {
            ok = false;
            if (verbose)
                AppendMismatch(report, "Block ", b, " has wrong mBytesInBlock ",
                               "must be <= ", data, mCurrent.mBytesInBlock);
        }
        if (mCurrent.mIndex != i) {
            ok = false;
            if (verbose)
                AppendMismatch(report, "Block ", b, " has wrong mIndex ", "must be ", i,
                               mCurrent.mIndex);
        }
        if (mCurrent.mFirstBlock != firstBlock) {
            ok = false;
            if (verbose)
                AppendMismatch(report, "Block ", b, " has wrong mFirstBlock ", "must be ",
                               firstBlock, mCurrent.mFirstBlock);
        }
        b = mCurrent.mNextBlock;
    }
    return ok;
}

// Walks the list as CheckValueChain walks a value, but tests back links instead of owners. A block
// already in visited is not reported here.
bool KRN_BLOBFile::CheckDeletedChain(KRN_String& report, bool verbose, KRN_BitSet& visited) {
    if (mDeletedHead == 0) return true;
    const uint32_t count = GetBlockCount();
    bool ok = true;
    uint32_t steps = 0;
    // The head has no predecessor, so its back link must be 0; after that it must name the block
    // just visited.
    uint32_t expected = 0;
    for (uint32_t b = mDeletedHead; b != 0;) {
        if (!CheckBlockBounds(report, verbose, b)) return false;
        if (steps++ == count) {
            if (verbose) {
                report.Append(kReportIndent);
                report.Append("Deleted list is longer than the file's ");
                report.AppendULong(count);
                report.Append(" blocks\n");
            }
            return false;
        }
        LoadBlock(b);
        visited.Add(b);
        if (mCurrent.PrevBlock() != expected) {
            ok = false;
            if (verbose)
                AppendMismatch(report, "Deleted block ", b, " has wrong mPrevBlock ", "must be ",
                               expected, mCurrent.PrevBlock());
        }
        // A used block in the list would be handed out a second time.
        if (mCurrent.mIndex != 0) {
            ok = false;
            if (verbose)
                AppendMismatch(report, "Deleted block ", b, " has wrong mIndex ", "must be ", 0,
                               mCurrent.mIndex);
        }
        expected = b;
        b = mCurrent.mNextBlock;
    }
    return ok;
}

// Scans from block 1 for a deleted block without a predecessor; 0 means that there is none.
uint32_t KRN_BLOBFile::FindDeletedHead() {
    const uint32_t count = GetBlockCount();
    for (uint32_t b = 1; b <= count; ++b) {
        LoadBlock(b);
        if (mCurrent.mIndex == 0 && mCurrent.PrevBlock() == 0) return b;
    }
    return 0;
}

// Takes the forward links as given and rewrites the back links that disagree: in a list 5, 6, 9, a
// back link of 0 in block 9 becomes 6. A loop or a used block cannot be mended this way and raises
// an error.
void KRN_BLOBFile::RepairDeletedChain() {
    const uint32_t count = GetBlockCount();
    // A head past the end of the file cannot be loaded, so a new one is searched for and stored
    // first.
    if (mDeletedHead > count) {
        mDeletedHead = FindDeletedHead();
        WriteFileHeader();
    }
    if (mDeletedHead == 0) return;
    uint32_t steps = 0;
    uint32_t prev = 0;
    for (uint32_t b = mDeletedHead; b != 0;) {
        if (steps++ == count) Corrupt("BLOB deleted list loops");
        LoadBlock(b);
        if (mCurrent.mIndex != 0) Corrupt("BLOB deleted list holds a used block");
        if (mCurrent.PrevBlock() != prev) {
            mCurrent.PrevBlock() = prev;
            StoreBlock();
        }
        prev = b;
        b = mCurrent.mNextBlock;
    }
    // Runs after the loop because it unlinks blocks by their back links, which are right only now.
    TrimFreeTail();
    WriteFileHeader();
}
