// KRN_IndexerTask: the task that builds one field's secondary index from
// scratch.
//
// It reads the value of every existing record of the field's table, hands
// the keys to the field's bulk sorter (KRN_KeySource::NewSorter) through the
// field's InsertKey, and lets the sorter's Finish insert them into the empty
// index in ascending order, so index pages fill by appending. Two reading
// paths: the block path reads each value in place from a locked block of the
// main cache; the record path loads each record through the field's
// ReadValue, for VarChar fields, calculated fields, data files in the other
// byte order and fields without a data file.
//
// The whole run holds the index's key lock. Whatever way the run ends, the
// field's value pointer, the cache shares and read windows of the data file
// and the BLOB store are put back and the held block is unlocked. A stopped
// or failed build leaves no index file behind (the next open of the index
// builds again), and a stopped one reports neither 100 nor 200. An index
// file that exists already is never rebuilt here.
//
// Progress: the per-cent counter advances by one per 2% of the records in
// each of the two passes (reading here, inserting in the sorter), never past
// 100; a normal end then reports 100 and 200.
#pragma once

#include <cstdint>
#include <vector>

#include "kernel/KRN_Block.h"
#include "kernel/KRN_Task.h"

class KRN_BitSet;
class KRN_EmbededFile;
class KRN_FieldSorter;
class KRN_KeySource;
class KRN_SecondaryIndex;
class KRN_RecordSource;

// Cache share of the field's data file and of its BLOB store while the build
// reads them.
inline constexpr uint32_t kIndexerCacheShare = 153600;
// Progress is spread over two passes: reading the values, inserting the keys.
inline constexpr uint16_t kIndexerPassCount = 2;

class KRN_IndexerTask : public KRN_Task, public KRN_BlockLocker {
public:
    // index is not owned and must outlive the task.
    KRN_IndexerTask(const char* caption, KRN_SecondaryIndex* index);
    // Deletes the record set and the sorter, unlocks a held block.
    ~KRN_IndexerTask() override;

    void Run() override;

    // A released block is forgotten (the cache unlocks it itself).
    void OnBlockEvent(uint32_t code, KRN_Block* block) override;

    // The sorter made for the current run; null before reading starts.
    KRN_FieldSorter* GetSorter() const { return mSorter; }
    KRN_SecondaryIndex* GetIndex() const { return mIndex; }
    uint16_t GetPassCount() const { return mPassCount; }

    // The progress helpers, for the sorter that inserts the second pass.
    using KRN_Task::IsStopped;
    using KRN_Task::StepPercent;

protected:
    // The two reading paths; each ends by finishing the sorter and setting
    // the index's key count, unless stopped.
    void ReadByBlocks();
    void ReadByRecords();

private:
    // Shares, windows, the index's open and the reading path.
    void Fill();
    bool UseRecordPath() const;
    // The value of record recID inside the held block, holding the block of
    // that value first when the held one does not cover it whole.
    const uint8_t* ValueInBlock(uint32_t recID, uint32_t size);
    void ReleaseHeldBlock();
    // Sorts what is left, inserts it and sets the key count, unless stopped.
    void FinishReading(uint32_t recordCount);
    // Puts back the value pointer, the shares and windows; never throws.
    void Restore();
    // After a failure: the index is closed and its file deleted; never
    // throws.
    void Abandon();

    KRN_SecondaryIndex* mIndex;
    KRN_KeySource* mField = nullptr;
    KRN_RecordSource* mTable = nullptr;
    KRN_EmbededFile* mDataFile = nullptr;
    KRN_EmbededFile* mBlobStore = nullptr;  // set while open for the build
    KRN_BitSet* mRecords = nullptr;         // owned
    KRN_FieldSorter* mSorter = nullptr;     // owned
    KRN_Block** mHeld = nullptr;
    uint16_t mPassCount = kIndexerPassCount;

    uint8_t* mSavedValue = nullptr;
    bool mValueSaved = false;
    // The caller's current value, which the record path reads every record
    // over: its bytes, NULL and changed flags and record are put back.
    std::vector<uint8_t> mSavedBytes;
    bool mSavedNull = true;
    bool mSavedChanged = false;
    uint32_t mSavedRecID = 0;
    bool mDataShared = false;
    bool mIndexOpen = false;
    // A word-indexed field reads its value across several sorter inserts,
    // any of which may move cache blocks: it gets a copy of the value.
    std::vector<uint8_t> mValueCopy;
};
