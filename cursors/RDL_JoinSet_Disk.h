// RDL_JoinSet_Disk: a join set whose rows live in a logical file of the
// database's index file (its writable temporary index file when the index
// file is read-only), read and written through the main cache. Every
// intermediate set of a join is one; pairs of the first join step are
// stored straight into a locked cache block.
//
// File layout: no header; row r occupies bytes (r - 1) * 4 * columns up to
// r * 4 * columns - 1, so the length is always rows * 4 * columns.
//
// | offset                      | size | field | meaning                     |
// |-----------------------------|------|-------|-----------------------------|
// | (r - 1) * 4 * columns + 4 c | 4    | RecID | column c (from 0) of row r; |
// |                             |      |       | machine byte order; 0: none |
//
// The file is private to the process that made it and never outlives its
// set, so the machine's order is its byte order.
//
// File identity (KRN_EmbededFileID): owner = a chain number, kind
// kKindJoinSet (0xFFFB), sub-number = the chain index. Open starts a chain
// (a process-wide counter, index 1); OpenLike continues the other set's
// chain with index + 1. The kind is a leftover kind: a writable open of the
// index file removes any such file that a killed process left behind.
//
// Relies on KRN_EmbededFile and KRN_Cache. Must never: (1) show a row it
// did not write (the file is cut to length 0 when made, whatever a file of
// the same identity held before); (2) write through a block it no longer
// holds locked; (3) leave its file in the index file once it is gone.
#pragma once

#include <cstdint>
#include <memory>

#include "cursors/RDL_I_JoinSet.h"
#include "kernel/KRN_Block.h"

class KRN_DataBase;
class KRN_EmbededFile;

// The kind of a join set's logical file (-5 as a 16-bit number).
inline constexpr int16_t kKindJoinSet = int16_t(0xFFFB);
// A join set's bytes per record identifier.
inline constexpr uint32_t kJoinSetItemSize = 4;

class RDL_JoinSet_Disk : public RDL_I_JoinSet, public KRN_BlockLocker {
public:
    // No file yet: Open or OpenLike comes first. owner is not owned.
    RDL_JoinSet_Disk(uint32_t columns, KRN_DataBase* owner);
    // Releases the block and deletes the file, its cached bytes unwritten.
    ~RDL_JoinSet_Disk() override;
    RDL_JoinSet_Disk(const RDL_JoinSet_Disk&) = delete;
    RDL_JoinSet_Disk& operator=(const RDL_JoinSet_Disk&) = delete;

    void Open() override;
    // REQUIRES: other is an opened disk set (307 otherwise).
    void OpenLike(RDL_I_JoinSet* other) override;
    void ReleaseBuffer() override;
    void MapBuffer() override;
    KRN_ArraySet* GetArray() override { return nullptr; }
    void SetArray(KRN_ArraySet* rows) override { (void)rows; }
    uint32_t GetRowCount() override;
    uint32_t GetColumnCount() const override { return mColumns; }
    void SeekRow(uint32_t row) override;
    void RemoveRow(uint32_t row) override { (void)row; }
    // REQUIRES: two columns, MapBuffer before the first pair.
    void AppendPair(uint32_t a, uint32_t b) override;
    // -39 (kErrReadPastEnd) beyond the end of the file.
    void ReadRow(uint32_t* row) override;
    void WriteRow(const uint32_t* row) override;
    void AppendRow(const uint32_t* row) override;
    void PrepareRead() override;
    // Keeps the file, with length 0.
    void Clear() override;
    uint16_t Sort(const RDL_SortOrder* order, KRN_BitSet** groupStarts, uint16_t level,
                  KRN_BitSet** finalRunStarts) override;
    void RetainRows(const KRN_BitSet* rows) override { (void)rows; }

    // KRN_BlockLocker: a released mapped block is given up.
    void OnBlockEvent(uint32_t code, KRN_Block* block) override;

    // The file's identity; empty before Open.
    uint64_t GetFileID() const;
    KRN_EmbededFile* GetFile() const;

private:
    class File;

    // Makes, creates, opens and empties the file of identity (chain, index).
    void MakeFile(uint32_t chain, uint16_t index);
    File& RequireFile(const char* operation) const;
    uint64_t RowBytes() const { return uint64_t(mColumns) * kJoinSetItemSize; }

    KRN_DataBase* mOwner;
    uint32_t mColumns;
    std::unique_ptr<File> mFile;
    // The block locked for AppendPair (a stable handle: the block's data may
    // move, so its address is read through the handle at each use).
    KRN_Block** mMapped = nullptr;
};
