// KRN_Exporter and KRN_TextExporter: the task that writes records to a disk
// file as delimited text, one line per record.
//
// Two sources: the records of a set of one table, read through the fields
// given with AddField (the table form), or the rows of a KRN_RowSource,
// read through its own columns (the cursor form). Each line is the values
// joined by the one-byte field delimiter and ended by the one-byte record
// delimiter; with ',' every value is quoted (KRN_TextQuoting.h), with any
// other delimiter nothing is escaped. A NULL is an empty value; a Text
// value is written whole, as stored; every other value is its text form,
// cut at kKRN_ExportTextLimit characters.
//
// Runs on the caller's thread (the KRN_Task protocol). Relies on the main
// cache for the output and for the budgets and read windows it gives the
// source files while it runs. Must never:
//  (1) write past its line buffer: the buffer grows to the longest line;
//  (2) leave a source file with the budget or read window of the export,
//      however the run ends;
//  (3) keep the output's cached blocks after the run: they are flushed
//      (a normal end) or dropped (an exception) and released.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "dump/KRN_TextQuoting.h"
#include "kernel/KRN_Task.h"

class KRN_BaseField;
class KRN_FileWin;
class KRN_RowSource;
class KRN_Set;
class KRN_SetIterator;

// The line buffer's first size; it grows to the longest line.
inline constexpr uint32_t kKRN_ExportLineBufferSize = 20480;
// The most characters of the text form of a value that is not Text.
inline constexpr uint32_t kKRN_ExportTextLimit = 65535;
// The share of the main cache the source files get, divided among them.
inline constexpr double kKRN_ExportCacheShare = 0.3;

class KRN_Exporter : public KRN_Task {
public:
    // The table form: the records of set (owned when ownsSet). output is
    // made anew (an existing file replaced) and opened; a failure raises
    // the system's error number. A null name gives "Export".
    KRN_Exporter(KRN_Set* set, bool ownsSet, KRN_FileWin* output, bool ownsFile, const char* name);
    // The cursor form: the rows of source (not owned), its own columns.
    KRN_Exporter(KRN_RowSource* source, KRN_FileWin* output, bool ownsFile, const char* name);
    // Releases the output's cached blocks, closes it and deletes it when
    // owned; deletes the set when owned.
    ~KRN_Exporter() override;

    // The next column of the table form; a null field is ignored.
    void AddField(KRN_BaseField* field);
    // Writes every line. The error code stays 0; failures raise.
    void Run() override;

protected:
    // The current record's line into line (empty for no column).
    virtual void MakeLine(std::vector<char>& line) = 0;

    uint16_t GetColumnCount() const;
    KRN_BaseField* GetColumn(uint16_t position) const;
    // The text of the column's current value into mValue; false for NULL.
    bool ReadColumnText(KRN_BaseField* field);

    std::vector<char> mValue;  // one value's text

private:
    void OpenOutput();
    // Gives the source files their budget and read window (on) or takes
    // them back.
    void SetCacheShares(bool on);
    void WriteLines();
    void WriteLine();

    KRN_FileWin* mOutput;
    bool mOwnsFile;
    KRN_Set* mSet = nullptr;
    bool mOwnsSet = false;
    std::unique_ptr<KRN_SetIterator> mIterator;
    std::vector<KRN_BaseField*> mFields;
    KRN_RowSource* mSource = nullptr;
    std::vector<char> mLine;
    std::vector<char> mTextBuffer;  // where a value's text form is made
};

class KRN_TextExporter : public KRN_Exporter {
public:
    KRN_TextExporter(KRN_Set* set, bool ownsSet, KRN_FileWin* output, bool ownsFile,
                     uint8_t fieldDelimiter, uint8_t recordDelimiter, const char* name = nullptr);
    KRN_TextExporter(KRN_RowSource* source, KRN_FileWin* output, bool ownsFile,
                     uint8_t fieldDelimiter, uint8_t recordDelimiter, const char* name = nullptr);

protected:
    void MakeLine(std::vector<char>& line) override;

private:
    KRN_TextDelimiters mDelimiters;
};
