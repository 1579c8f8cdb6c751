// KRN_FieldSorter and KRN_FieldSorterStr: the bulk sorters of an index build.
//
// A sorter collects the (key, RecID) pairs of one build in one memory buffer.
// When the buffer is full, and once more at the end (the build task calls
// Finish), it sorts the entries by the field's key order (CompareValues, ties
// by RecID as unsigned numbers, so equal keys come out in ascending RecID
// order) and adds them to the index in that order (KRN_SecondaryIndex::
// AddKey): every insert lands at or after the last key of its range, so the
// index pages fill by appending. Several flushes give the same index as one.
//
// Adding a key is a two-step protocol with the field's InsertKey: the field
// writes its key at GetWriteCursor (its value bytes for fixed keys; a length
// byte and the characters for string keys), then calls AddKey(RecID).
//
// Entries in the buffer, back to back (RecIDs in host order, moved with
// memcpy-based loads and stores since entries are unaligned):
//
// | sorter             | entry                                                |
// |--------------------|------------------------------------------------------|
// | KRN_FieldSorter    | key (key size bytes) · u32 RecID                     |
// | KRN_FieldSorterStr | u8 length n · n key bytes · u32 RecID (n + 5 bytes)  |
//
// The order is kept as u32 offsets into the buffer (the buffer never passes
// the 256 MiB budget cap), so keys are never moved while sorting.
//
// Relies on the field for the key order and on the index's AddKey, which
// reads the key through the field's value pointer; the sorter points it at
// each entry in turn and always points it back, also when AddKey fails.
// Must never write past its buffer, never insert while its task is stopped,
// and never change the index's key count itself (the build task sets it).
#pragma once

#include <cstdint>
#include <vector>

class KRN_IndexerTask;
class KRN_KeySource;

// Share of the physical memory a sorter may take, as a fraction.
inline constexpr uint64_t kSorterMemoryShareNumerator = 3;
inline constexpr uint64_t kSorterMemoryShareDenominator = 4;
// No sorter budget passes this, whatever the machine's memory.
inline constexpr uint32_t kSorterBudgetCap = 256u * 1024u * 1024u;
// Bytes of the RecID that ends every entry.
inline constexpr uint32_t kSorterRecIDSize = 4;
// Bytes each entry costs in the order (its offset), counted in the budget.
inline constexpr uint32_t kSorterOrderSlotSize = 4;
// A string entry: its length byte, at most 255 characters, its RecID.
inline constexpr uint32_t kSorterStrLengthSize = 1;
inline constexpr uint32_t kSorterStrMaxChars = 255;
inline constexpr uint32_t kSorterStrMaxEntry =
    kSorterStrLengthSize + kSorterStrMaxChars + kSorterRecIDSize;
// Bytes an entry takes beyond its characters (length byte and RecID).
inline constexpr uint32_t kSorterStrEntryOverhead = kSorterStrLengthSize + kSorterRecIDSize;
// Entries sorted by insertion before the merges.
inline constexpr uint32_t kSorterRunLength = 16;
// Per cent of the records between two progress steps, before the passes.
inline constexpr double kSorterRecordsPerPercent = 100.0;

// The budget of a machine with that much physical memory: three quarters of
// it, capped by kSorterBudgetCap.
uint32_t KRN_SorterBudgetFor(uint64_t physicalMemory);
// The budget on this machine.
uint32_t KRN_SorterMemoryBudget();

class KRN_FieldSorter {
public:
    // field: the indexed field (not owned); recordCount: the build's count of
    // existing records; task: the build task (may be null: no progress and
    // never stopped). The budget is the machine's (KRN_SorterMemoryBudget).
    KRN_FieldSorter(KRN_KeySource* field, uint32_t recordCount, KRN_IndexerTask* task);
    // The same with an explicit budget in bytes (tests and callers that
    // must keep a build small).
    KRN_FieldSorter(KRN_KeySource* field, uint32_t recordCount, KRN_IndexerTask* task,
                    uint32_t memoryBudget);
    virtual ~KRN_FieldSorter();
    KRN_FieldSorter(const KRN_FieldSorter&) = delete;
    KRN_FieldSorter& operator=(const KRN_FieldSorter&) = delete;

    // Allocates the buffer: room for the records' entries and one more,
    // within the budget (each entry also costs its place in the order).
    virtual void Init();
    // Completes the entry whose key the field wrote at the write cursor; a
    // buffer without room for another entry is flushed.
    virtual void AddKey(uint32_t recID);
    // Sorts the entries and adds them to the field's index in order, then
    // empties the buffer. A stopped task leaves the entries in the buffer,
    // or stops the insertion; either returns normally.
    virtual void Finish();

    // Where the field writes the next key.
    uint8_t* GetWriteCursor() const { return mCursor; }
    KRN_KeySource* GetField() const { return mField; }
    uint32_t GetKeySize() const { return mKeySize; }
    // The largest entry.
    uint32_t GetEntrySize() const { return mEntrySize; }
    uint32_t GetMemoryBudget() const { return mBudget; }
    // Bytes entries may fill (the allocation has a tail past them, so that
    // a reader of a longest key from any entry stays inside it).
    uint32_t GetBufferSize() const { return mBufferSize; }
    uint32_t GetEntryCount() const { return mEntryCount; }
    uint32_t GetRecordCount() const { return mRecordCount; }
    // Entries added to the index over all flushes.
    uint32_t GetInsertedCount() const { return mInsertedCount; }
    // Flushes that inserted entries (a full buffer or the final Finish).
    uint32_t GetFlushCount() const { return mFlushCount; }

protected:
    // The key and the RecID of the entry at offset.
    const uint8_t* KeyAt(uint32_t offset) const { return mBuffer.data() + offset; }
    uint32_t RecIDAt(uint32_t offset) const;
    // True when the task asks the work to stop (state 2 or 3).
    bool IsStopped() const;
    // Sorts mOrder; a stopped task ends it early, the order then a
    // permutation of the entries, partly sorted.
    void Sort();
    // Adds the sorted entries to the index, then empties the buffer.
    void InsertSorted();
    // A zeroed buffer of bytes for entries, the cursor at its start.
    void AllocateBuffer(uint32_t bytes);
    // Entry count 0, the cursor at the buffer's start.
    void Empty();
    const uint8_t* BufferEnd() const { return mBuffer.data() + mBufferSize; }

    KRN_KeySource* mField;    // not owned
    KRN_IndexerTask* mTask;   // not owned; may be null
    uint32_t mKeySize;        // the field's largest key
    uint32_t mEntrySize = 0;  // the largest entry
    uint32_t mBudget;         // bytes
    std::vector<uint8_t> mBuffer;
    uint32_t mBufferSize = 0;
    // Entries are packed string entries (their key length is their first
    // byte) rather than fixed keys.
    bool mPacked = false;
    uint8_t* mCursor = nullptr;
    std::vector<uint32_t> mOrder;  // entry offsets, sorted in place
    uint32_t mEntryCount = 0;
    uint32_t mRecordCount;
    uint32_t mInsertedCount = 0;
    uint32_t mFlushCount = 0;

private:
    // a < b in the order: the field's comparison, then the RecIDs.
    bool Less(uint32_t a, uint32_t b) const;
};

// Length-prefixed string keys of at most 255 characters, packed back to back.
class KRN_FieldSorterStr : public KRN_FieldSorter {
public:
    using KRN_FieldSorter::KRN_FieldSorter;

    // A buffer of two thirds of the budget, no larger than the records'
    // entries need at the longest key, never smaller than one longest entry.
    void Init() override;
    void AddKey(uint32_t recID) override;
    // Rebuilds the order by walking the packed entries, then as the base.
    void Finish() override;
};
