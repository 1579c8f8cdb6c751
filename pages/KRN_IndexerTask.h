// KRN_IndexerTask: the task that builds one field's secondary index from
// scratch.
//
// It reads the value of every existing record of the field's table, hands
// the keys to the field's bulk sorter (KRN_BaseField::NewSorter) through the
// field's InsertKey, and lets the sorter's Finish insert them into the empty
// index in ascending order, so index pages fill by appending. Two reading
// paths: the block path reads each value in place from a locked block of the
// main cache; the record path loads each record through the field's
// ReadValue, for VarChar fields, calculated fields and data files in the
// other byte order.
//
// The whole run holds the index's key lock. Whatever way the run ends, the
// field's value pointer, the cache shares and read windows of the data file
// and the BLOB store are put back. A stopped or failed build leaves no index
// file behind (the next open of the index builds again), and a stopped one
// reports neither 100 nor 200. An index file that exists already is never
// rebuilt here.
#pragma once

#include <cstdint>

#include "kernel/KRN_Block.h"
#include "kernel/KRN_Task.h"

class KRN_BitSet;
class KRN_EmbededFile;
class KRN_FieldSorter;
class KRN_SecondaryIndex;
class KRN_Table;

// Cache share of the field's data file and of its BLOB store while the build
// reads them.
inline constexpr uint32_t kIndexerCacheShare = 153600;
// Progress is spread over two passes: reading the values, inserting the keys.
inline constexpr uint16_t kIndexerPassCount = 2;

class KRN_IndexerTask : public KRN_Task, public KRN_BlockLocker {
public:
    // index is not owned and must outlive the task.
    KRN_IndexerTask(const char* caption, KRN_SecondaryIndex* index);
    ~KRN_IndexerTask() override;

    void Run() override;
    // Stores the state; safe to call from another thread to stop the build.
    void SetState(uint8_t state) override;

    // The sorter made for the current run; null before reading starts.
    KRN_FieldSorter* GetSorter() const { return mSorter; }
    KRN_SecondaryIndex* GetIndex() const { return mIndex; }
    uint16_t GetPassCount() const { return mPassCount; }

protected:
    // The two reading paths; each ends by finishing the sorter and setting
    // the index's key count (unless stopped).
    void ReadByBlocks();
    void ReadByRecords();

private:
    void Fill();
    // Locks the cache block that holds the value of record recID.
    void HoldBlockOf(uint32_t recID);
    void ReleaseHeldBlock();
    // Sorts what is left, inserts it and sets the key count, unless stopped.
    void FinishReading();
    bool UseRecordPath() const;

    KRN_SecondaryIndex* mIndex;
    KRN_Table* mTable = nullptr;
    KRN_EmbededFile* mDataFile = nullptr;
    KRN_BitSet* mRecords = nullptr;      // owned
    KRN_FieldSorter* mSorter = nullptr;  // owned
    KRN_Block** mHeld = nullptr;
    uint16_t mPassCount = kIndexerPassCount;
};
