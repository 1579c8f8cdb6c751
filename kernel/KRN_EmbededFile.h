// KRN_EmbededFile, KRN_EmbededFileID and KRN_FileStream: a logical file whose
// bytes lie along a chain of segments of its host physical file
// (KRN_DataFile), found in the host's files table by a 64-bit identifier.
//
// Relies on the host for every physical step: the chain reads and writes, the
// chain length, adding and removing the files-table record and the look-up by
// identifier. The bytes themselves are cached once, in the file's own cache
// (the main cache), and reach the disk through the host's chain writes.
//
// Must never read or write a chain it has no record for, never let the
// recorded length of a ciphered file rise past its logical length (whole-unit
// flushes pad the last unit), never show bytes it never wrote as anything but
// zero, and never read a length-prefixed string into storage too small for it.
#pragma once

#include <cstdint>
#include <vector>

#include "kernel/KRN_File.h"
#include "kernel/KRN_String.h"

class KRN_DataFile;

// Kinds of logical file the kernel gives. A negative kind marks a file that
// does not survive an unclean close of its host.
inline constexpr int16_t kKindFilesTable = 1;
inline constexpr int16_t kKindStructureStream = 2;
inline constexpr int16_t kKindRecordFile = 3;
inline constexpr int16_t kKindDescriptionRecordFile = 13;
inline constexpr int16_t kKindTempRecordFile = -3;
inline constexpr int16_t kKindRecordLockFile = -2;
inline constexpr int16_t kKindSortMap = 6;
inline constexpr int16_t kKindNullBitmap = 10;
inline constexpr int16_t kKindTempNullBitmap = -10;

// The identifier of a logical file, unique within its host:
//
// | bits  | width | meaning                                            |
// |-------|-------|----------------------------------------------------|
// | 0-31  | u32   | owner number (0 files table, 1 structure stream)   |
// | 32-47 | i16   | kind; negative = removed after an unclean close    |
// | 48-63 | u16   | sub-number: the field number for a field's files   |
class KRN_EmbededFileID {
public:
    constexpr KRN_EmbededFileID() = default;
    constexpr KRN_EmbededFileID(uint64_t value) : mValue(value) {}  // NOLINT
    constexpr KRN_EmbededFileID(uint32_t owner, int16_t kind, uint16_t subNumber)
        : mValue(uint64_t(owner) | (uint64_t(uint16_t(kind)) << 32) | (uint64_t(subNumber) << 48)) {
    }

    constexpr uint64_t GetValue() const { return mValue; }
    constexpr uint32_t GetOwner() const { return uint32_t(mValue); }
    constexpr int16_t GetKind() const { return int16_t(uint16_t(mValue >> 32)); }
    constexpr uint16_t GetSubNumber() const { return uint16_t(mValue >> 48); }
    constexpr bool IsEmpty() const { return mValue == 0; }
    constexpr bool operator==(const KRN_EmbededFileID& other) const = default;

private:
    uint64_t mValue = 0;
};

static_assert(KRN_EmbededFileID(7, 3, 2).GetValue() == 0x0002000300000007ULL);
static_assert(KRN_EmbededFileID(5, -2, 1).GetKind() == -2);

// A files-table record in host order (its disk layout is documented with the
// files table, KRN_FilesTableEmb.h). All zero = an empty slot.
struct KRN_FilesTableRecord {
    uint32_t mFirstSegment = 0;
    uint32_t mSegmentCount = 0;
    uint64_t mLength = 0;
    KRN_EmbededFileID mID;

    bool IsEmpty() const { return mID.IsEmpty(); }
    void Clear() { *this = KRN_FilesTableRecord(); }
};

class KRN_EmbededFile : public KRN_File {
public:
    // Registers the file with its host; nothing is read or written.
    KRN_EmbededFile(KRN_DataFile* host, KRN_EmbededFileID id);
    // Flushes (errors are dropped) and leaves the host's list.
    ~KRN_EmbededFile() override;

    // --- KRN_File ------------------------------------------------------------
    // Removes the record and frees the chain; nothing when the file does not
    // exist or the host is read-only. The object stays usable.
    void Delete() override;
    // Finds the record by identifier (first open); a file without a record
    // stays closed.
    void Open() override;
    void Close() override;
    // The chain's bytes at position: up to the recorded length (for a
    // ciphered file up to the end of its last 1024-byte unit, so that the
    // cipher block across the end deciphers from its real bytes). Returns the
    // bytes read; the cache zeroes the rest.
    uint32_t ReadAt(void* buffer, uint64_t position, uint32_t count) override;
    // Refused with 301 at once while the file is closed for want of a record:
    // the cache would take the bytes and fail only at a later flush.
    uint32_t Write(const void* buffer, uint32_t count) override;
    uint32_t WriteAt(const void* buffer, uint64_t position, uint32_t count) override;
    void SetLength(uint64_t length) override;
    uint64_t GetLength() override;
    // The chain's recorded length.
    uint64_t GetStoredLength() override { return mRecord.mLength; }

    // --- its own virtual operations ----------------------------------------
    virtual KRN_EmbededFileID GetID() const { return mFileID; }
    // Gives the file a record and a first segment when it has none.
    virtual void Create();
    virtual bool Exists();
    // Installs the cipher applied before writing (forReading false) or after
    // reading (true); cached blocks are written and dropped first.
    virtual void SetEncryption(const KRN_SmartPtr<KRN_Encryption>& cipher, bool forReading);
    // Re-ciphers the whole file, unit by unit; nothing when oldCipher does
    // not match the file's decryptor (or one is given to a plain file).
    virtual void ChangeEncryption(const KRN_SmartPtr<KRN_Encryption>& oldCipher,
                                  const KRN_SmartPtr<KRN_Encryption>& newEncryptor,
                                  const KRN_SmartPtr<KRN_Encryption>& newDecryptor);

    // --- non-virtual operations ----------------------------------------------
    // False when the file does not exist, another record has the identifier,
    // or anything fails.
    bool ChangeID(KRN_EmbededFileID id);
    // Takes the bytes of copy (on the same host) in place of its own, in
    // three record writes, each on disk before the next: its record renamed
    // parkAs, the copy's renamed to its identifier, the parked record
    // removed (its chain freed). Its cached blocks are dropped and its record
    // read again; the copy object is left without a file. 301 when a
    // rename is refused.
    void TakeChainOf(KRN_EmbededFile& copy, KRN_EmbededFileID parkAs);
    // At the position: the byte count (u32, host order), then the bytes.
    // Returns count + 4.
    uint32_t WriteString(const char* text);
    // Reads a string written by WriteString into out; returns count + 4.
    // 307 (nothing read, position unchanged) when the count exceeds the bytes
    // left in the file.
    uint32_t ReadString(KRN_String& out);
    bool IsReadOnly() const;
    // On a read-only host: moves to the database's writable index file. The
    // file must be closed; it forgets its record (it has none there yet).
    void MoveToWritableIndexFile();
    // After a shortening: drops or cuts the cached blocks beyond the length.
    void TrimCachedBlocks();

    KRN_DataFile* GetHost() const { return mHost; }
    const KRN_FilesTableRecord& GetRecord() const { return mRecord; }
    int32_t GetRecordIndex() const { return mRecordIndex; }
    // True when the host's words are big-endian (values are reversed).
    bool SwapBytes() const;

protected:
    friend class KRN_DataFile;
    friend class KRN_FilesTableEmb;

    // The host, or 308 when it has gone.
    KRN_DataFile* Host() const;
    // 326 while the file holds the stand-in of a key not given yet.
    void RefuseAwaitedKey() const;
    // Takes its record from the files table when it has one (checked).
    void LookUpRecord();
    void ForgetChainPosition() {
        mChainIndex = 0;
        mChainSegment = 0;
        mChainSegments.clear();
    }

    KRN_EmbededFileID mFileID;
    KRN_DataFile* mHost;
    KRN_FilesTableRecord mRecord;
    int32_t mRecordIndex = -1;
    uint32_t mChainIndex = 0;
    uint32_t mChainSegment = 0;
    // The chain's segments walked so far (entry i = segment i + 1), so that
    // random access does not walk the map from the first segment each time.
    // Cut when the chain is cut, dropped when any segment of the host moves.
    std::vector<uint32_t> mChainSegments;
};

// A logical file used as a plain byte stream.
class KRN_FileStream : public KRN_EmbededFile {
public:
    using KRN_EmbededFile::KRN_EmbededFile;
    ~KRN_FileStream() override;
};
