// KRN_BitSetFile and KRN_DataBaseFile: logical files of one bit per record
// after a header, reached through a one-byte window; a field's NULL bitmap
// is a bit-set file, a table's record file (bit r - 1 set = record r exists)
// a KRN_DataBaseFile with an 8-byte header of record counts.
//
// Bit b (from 1) is bit (b - 1) mod 8 (least significant first) of the byte
// at header size + (b - 1) / 8, the order of the in-memory KRN_BitSet.
//
// Record file layout (counts in the host file's byte order):
//
// | offset | size | meaning                                          |
// |--------|------|--------------------------------------------------|
// | 0      | 4    | u32 live count: records that exist               |
// | 4      | 4    | u32 physical count: highest record number given  |
// | 8      | ...  | one bit per record number from 1                 |
//
// Relies on KRN_EmbededFile for storage. Every change of a bit is written
// through at once. Must never answer from a window byte that no longer
// matches the file: the window is dropped on every length change, and a
// file without stored bytes has no set and no clear bit (0).
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "kernel/KRN_EmbededFile.h"

class KRN_BitSet;
class KRN_DataBase;
class KRN_ULongFile;

class KRN_BitSetFile : public KRN_EmbededFile {
public:
    KRN_BitSetFile(KRN_DataFile* host, KRN_EmbededFileID id, uint16_t headerSize);
    ~KRN_BitSetFile() override;

    void Open() override;
    void SetLength(uint64_t length) override;
    // Only the window: the cursor goes back to bit 1 and the byte is read
    // again when needed.
    void ResetState() override;

    // Reads stored byte index into the window (unless it holds it); -39 past
    // the end.
    void LoadByte(uint32_t index);
    // Sets or clears bit b; the file grows (with zero bytes) as needed.
    // Nothing for b = 0.
    void SetBit(uint32_t b, bool value);
    // The searches move the window and return bit numbers; 0 = none.
    uint32_t FirstSet();
    uint32_t LastSet();
    uint32_t NextSet();
    uint32_t PrevSet();
    uint32_t FirstClear();
    // Sets the length for n bits; new bytes are zero.
    void SetBitCount(uint32_t n);
    // A new in-memory set (owned by the caller) of every stored bit.
    KRN_BitSet* ToBitSet();

    // Bytes after the header (0 when the file is shorter).
    uint64_t GetStoredBytes();
    uint16_t GetHeaderSize() const { return mHeaderSize; }
    uint8_t GetWindowByte() const { return mWindowByte; }
    uint32_t GetWindowIndex() const { return mWindowIndex; }
    uint8_t GetWindowBit() const { return mWindowBit; }

protected:
    // Makes the window's byte current; false when the cursor lies past the
    // stored bytes.
    bool EnsureWindow();
    void DropWindowByte() { mWindowLoaded = false; }

    uint16_t mHeaderSize;
    uint8_t mWindowByte = 0;
    uint32_t mWindowIndex;
    uint8_t mWindowBit = 0;
    bool mWindowLoaded = false;
};

class KRN_DataBaseFile : public KRN_BitSetFile {
public:
    static constexpr uint16_t kHeaderSize = 8;

    KRN_DataBaseFile(KRN_DataBase* dataBase, KRN_DataFile* host, KRN_EmbededFileID id);
    // Deletes the lock file when there is one.
    ~KRN_DataBaseFile() override;

    // Reads / writes the two header words into / from the in-memory pair.
    void LoadCounts();
    void StoreCounts();
    // The owner's files are flushed before any block of this file is
    // written (null: the owner's entry goes): a record file block that a
    // cache eviction writes never makes live a record whose values are
    // not on the disk yet. REQUIRES: the owner outlives its entry.
    void SetWrittenFirst(const void* owner, std::function<void()> flush);
    void BlockWriting(uint64_t from, uint64_t to) override;

    uint32_t mLiveCount = 0;
    uint32_t mPhysicalCount = 0;
    uint32_t mUseCount = 1;
    // The error code of the last flush of the table's files when it failed,
    // 0 after one that succeeded: its table refuses writes meanwhile (the
    // counts on disk may run ahead of the values).
    int32_t mFailedFlush = 0;
    KRN_ULongFile* mLockFile = nullptr;
    KRN_DataBase* mDataBase;

private:
    std::vector<std::pair<const void*, std::function<void()>>> mWrittenFirst;
    // Set while the owners flush: a block of this file written meanwhile
    // does not start them again.
    bool mFlushingFirst = false;
};
