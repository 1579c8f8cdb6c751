// KRN_Importer and KRN_TextImporter: the task that reads a delimited text
// file and adds one record per text record to a table.
//
// The text is split into records by the one-byte record delimiter and into
// values by the one-byte field delimiter (KRN_TextQuoting.h for ','); each
// value goes into the target field given for its column, or is skipped. The
// first record is data. The records are added through a KRN_RowSink: the
// caller's, or a KRN_TableRowSink over the targets' table. The identifier
// of every record added is appended to the task's attached KRN_ArraySet
// when the caller set one. A record that a unique field refuses is counted
// and left out; after the run, when any was refused, xKRN_FieldIsUnique
// (344) is raised, the records added before and after it staying.
//
// Runs on the caller's thread (the KRN_Task protocol). Relies on the main
// cache for the input and for the block sizes it gives the target files
// while it runs. Must never:
//  (1) hold a record buffer larger than the input and two bytes: a record
//      is never longer than the file;
//  (2) leave a target file with the block size of the import, or the
//      sink's rows unended, however the run ends;
//  (3) take a delimiter inside a quoted value for the end of the value or
//      of the record.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "dump/KRN_TextQuoting.h"
#include "kernel/KRN_String.h"
#include "kernel/KRN_Task.h"

class KRN_BaseField;
class KRN_File;
class KRN_RowSink;

// The record buffer's first size; it doubles while a record does not fit.
inline constexpr uint32_t kKRN_ImportRecordBufferSize = 10000;
// The share of the main cache the target files' blocks get, divided among
// them, and the least block size each gets.
inline constexpr double kKRN_ImportCacheShare = 0.4;
inline constexpr uint32_t kKRN_ImportMinBlockSize = 1024;

class KRN_Importer : public KRN_Task {
public:
    // Opens input when it is not open (a failure raises the system's error
    // number). A null name gives "Import".
    KRN_Importer(KRN_File* input, bool ownsFile, const char* name);
    // Releases the input's cached blocks, closes it and deletes it when owned.
    ~KRN_Importer() override;

    // Checks the input and counts the columns of its first record.
    virtual void Prepare() = 0;
    bool IsReady() const { return mReady; }
    // The target of the next text column; null skips that column.
    void AddField(KRN_BaseField* field);
    // The sink the rows go to (not owned); without one, the targets' table.
    void SetRowSink(KRN_RowSink* sink) { mSink = sink; }
    // Imports. The error code stays 0; failures raise.
    void Run() override;

    uint16_t GetColumnCount() const { return mColumnCount; }
    // Records added, and records a unique field refused, by the last run.
    uint32_t GetAddedCount() const { return mAdded; }
    uint32_t GetRefusedCount() const { return mRefused; }
    // Bytes the record buffer holds now.
    size_t GetRecordBufferSize() const { return mRecord.size(); }

protected:
    // The next text record into mRecord / mRecordLength (0 at the end).
    virtual void ReadRecord() = 0;
    // Fills the targets from the record.
    virtual void ImportRecord() = 0;

    // Makes room for at least one more byte after mRecordLength, doubling
    // the buffer (never past what the input can still hold).
    void GrowRecord();

    KRN_File* mInput;
    bool mOwnsFile;
    bool mReady = false;
    uint16_t mColumnCount = 0;
    uint16_t mTargetCount = 0;
    std::vector<KRN_BaseField*> mTargets;
    std::vector<uint8_t> mRecord;
    size_t mRecordLength = 0;
    KRN_String mValue;

private:
    void Load(KRN_RowSink& sink, uint64_t inputLength);
    void SetBlockSizes(bool on);

    KRN_RowSink* mSink = nullptr;
    uint32_t mAdded = 0;
    uint32_t mRefused = 0;
};

class KRN_TextImporter : public KRN_Importer {
public:
    KRN_TextImporter(KRN_File* input, bool ownsFile, uint8_t fieldDelimiter,
                     uint8_t recordDelimiter, const char* name = nullptr);

    // Ready when the input is empty, or when its first record ends with the
    // record delimiter and holds a column.
    void Prepare() override;

protected:
    void ReadRecord() override;
    void ImportRecord() override;

private:
    // Reads one line onto the end of the record; the bytes taken.
    size_t ReadLineOnto();
    // Whether the record so far ends inside a quoted value.
    bool EndsInsideValue();
    // Stores mValue into the field (blank for an empty value).
    void StoreValue(KRN_BaseField* field);

    KRN_TextDelimiters mDelimiters;
    // Where the last field not yet ended begins (EndsInsideValue).
    size_t mScanFrom = 0;
};
