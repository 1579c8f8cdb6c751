// KRN_Exporter and KRN_TextExporter: delimited-text export (see the header).
#include "dump/KRN_Exporter.h"

#include "dump/KRN_TransferFile.h"
#include "dump/KRN_TransferRows.h"
#include "fields/BF_BLOB.h"
#include "fields/KRN_BaseField.h"
#include "kernel/KRN_BitSetFile.h"
#include "kernel/KRN_Cache.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_FileWin.h"
#include "kernel/KRN_Set.h"
#include "kernel/KRN_String.h"
#include "tables/KRN_Table.h"

namespace {

// Turns records into lines of text and writes them to an output file that the constructors already
// create and open. In the table form the fields must be added before Run, which otherwise ends at
// once with no line written. Run sets the cache shares and steps through the set or the row
// source; for each record the derived class's MakeLine fills mLine, which then goes to the output.
// mValue is shared by all columns, so each value must be appended to the line before the next one
// is read.
constexpr const char* kDefaultName = "Export";

}  // namespace

KRN_Exporter::KRN_Exporter(KRN_Set* set, bool ownsSet, KRN_FileWin* output, bool ownsFile,
                           const char* name)
    : KRN_Task(name ? name : kDefaultName),
      mOutput(output),
      mOwnsFile(ownsFile),
      mSet(set),
      mOwnsSet(ownsSet) {
    try {
        if (mSet) mIterator.reset(mSet->MakeIterator());
        OpenOutput();
    } catch (...) {
        if (mOwnsSet) delete mSet;
        if (mOwnsFile) delete mOutput;
        throw;
    }
}

KRN_Exporter::KRN_Exporter(KRN_RowSource* source, KRN_FileWin* output, bool ownsFile,
                           const char* name)
    : KRN_Task(name ? name : kDefaultName), mOutput(output), mOwnsFile(ownsFile), mSource(source) {
    try {
        OpenOutput();
    } catch (...) {
        // A constructor that throws gets no destructor call, so an owned output has to be deleted
        // here. The source is left alone, as it belongs to the caller.
        if (mOwnsFile) delete mOutput;
        throw;
    }
}

void KRN_Exporter::OpenOutput() {
    mLine.reserve(kKRN_ExportLineBufferSize);
    mOutput->Create();
    mOutput->Open();
}

KRN_Exporter::~KRN_Exporter() {
    mIterator.reset();
    if (mOwnsSet) delete mSet;
    KRN_ReleaseTransferFile(mOutput, mOwnsFile);
}

void KRN_Exporter::AddField(KRN_BaseField* field) {
    // The order of these calls is the column order, and the first field also decides which table
    // Run checks.
    if (field) mFields.push_back(field);
}

uint16_t KRN_Exporter::GetColumnCount() const {
    return mSource ? mSource->GetFieldCount() : static_cast<uint16_t>(mFields.size());
}

KRN_BaseField* KRN_Exporter::GetColumn(uint16_t position) const {
    // Positions count from 1 in both forms, hence the step down for the vector. Nothing checks the
    // range here, so callers must stay within 1 to GetColumnCount().
    return mSource ? mSource->GetField(position) : mFields[position - 1];
}

bool KRN_Exporter::ReadColumnText(KRN_BaseField* field) {
    mValue.clear();
    if (field->IsNull()) return false;
    if (field->GetType() == kFieldTypeText) {
        auto* text = static_cast<BF_BLOB*>(field);
        const uint32_t length = text->GetValueLength();
        mValue.resize(length);
        // An empty text skips the read but still returns true, so only the return value tells it
        // from a NULL; mValue is empty for both.
        if (length != 0) text->ReadData(mValue.data(), length, 0);
        return true;
    }
    if (KRN_IsHexTextType(field->GetType())) {
        // Their GetStringTo form is raw or empty, which nothing reads back.
        std::unique_ptr<KRN_String> hex(field->GetString(UINT32_MAX));
        if (hex) mValue.assign(hex->CStr(), hex->CStr() + hex->GetLength());
        return true;
    }
    // The text lands in a buffer sized once: sizing mValue for every value
    // would clear the whole limit's bytes each time.
    if (mTextBuffer.size() < kKRN_ExportTextLimit + 1) mTextBuffer.resize(kKRN_ExportTextLimit + 1);
    // The returned end pointer gives the length, so only the bytes made for this value are copied
    // out of the large buffer.
    const char* end = field->GetStringTo(mTextBuffer.data(), kKRN_ExportTextLimit + 1);
    mValue.assign(static_cast<const char*>(mTextBuffer.data()), end);
    return true;
}

void KRN_Exporter::SetCacheShares(bool on) {
    const uint16_t columns = GetColumnCount();
    uint32_t budget = 0;
    // With a heap of 100,000,000 bytes and 4 columns, each data file gets 0.3 * 100,000,000 / 4 =
    // 7,500,000 bytes. Without a main cache, or when switching off, the budget stays 0.
    if (on && columns != 0)
        if (KRN_Cache* cache = KRN_GetMainCache())
            budget = static_cast<uint32_t>(kKRN_ExportCacheShare * cache->GetHeapSize() / columns);
    for (uint16_t i = 1; i <= columns; ++i) {
        KRN_BaseField* field = GetColumn(i);
        KRN_File* data = field ? field->GetDescriptor()->mDataFile : nullptr;
        if (!data) continue;
        data->SetCacheLimit(budget);
        data->SetReadWindow(0, on ? data->GetLength() : 0);
    }
    // Only the table form reads records through a table's record file, and the first field's table
    // stands for all fields.
    if (mSource || mFields.empty()) return;
    if (KRN_Table* table = mFields.front()->GetTable())
        if (KRN_File* records = table->GetRecordFile())
            records->SetReadWindow(0, on ? records->GetLength() : 0);
}

void KRN_Exporter::Run() {
    SetState(kKRN_TaskRunning);
    if (!mSource) {
        KRN_Table* table = mFields.empty() ? nullptr : mFields.front()->GetTable();
        // Ending here leaves the output created but empty, and reports no progress.
        if (!table || table->GetLiveCount() == 0 || !mSet) {
            SetState(kKRN_TaskEnded);
            return;
        }
    }
    try {
        // The shares go back whatever way the lines end.
        struct SharesBack {
            KRN_Exporter* mExporter;
            ~SharesBack() {
                try {
                    mExporter->SetCacheShares(false);
                } catch (const xKRN_Exception&) {
                    // Settings only: nothing to report from a destructor.
                }
            }
        } back{this};
        // The guard already exists at this point, so a throw halfway through the columns still
        // resets the files that were set.
        SetCacheShares(true);
        WriteLines();
    } catch (...) {
        // Unwinding has destroyed the guard by now, so the shares are back before the output's
        // blocks are dropped.
        KRN_DropCachedBlocks(mOutput);
        throw;
    }
    ReportProgress(kKRN_ProgressComplete);
    // Also after a stop: the lines written are kept.
    mOutput->Flush();
    KRN_DropCachedBlocks(mOutput);
    // A stopped run skips this last report but still reaches the ended state.
    if (GetState() == kKRN_TaskRunning) ReportProgress(kKRN_ProgressFinished);
    SetState(kKRN_TaskEnded);
}

void KRN_Exporter::WriteLines() {
    // The count is taken once and caps the loop, even if the source could deliver more rows.
    const uint32_t lines = mSource ? mSource->GetRecordCount() : mSet->GetCount();
    BeginSteps(lines);
    if (lines == 0) return;
    bool on = mSource ? mSource->FirstRecord() : mIterator->First();
    uint32_t written = 0;
    while (on) {
        if (!mSource) {
            const uint32_t recID = mIterator->GetCurrent();
            for (KRN_BaseField* field : mFields) {
                try {
                    field->ReadValue(recID, nullptr);
                } catch (const xKRN_Exception&) {
                    // A value that cannot be read is written as NULL.
                    field->SetBlank();
                }
            }
        }
        WriteLine();
        CountStep();
        // Checked after a whole line, so a stop never cuts a line short, and the source is not
        // advanced past the last counted record.
        if (++written >= lines || IsStopped()) break;
        on = mSource ? mSource->NextRecord() : mIterator->Next();
    }
}

void KRN_Exporter::WriteLine() {
    // Clearing keeps the capacity, so later lines reuse the memory of the longest one so far.
    mLine.clear();
    MakeLine(mLine);
    const char* p = mLine.data();
    size_t left = mLine.size();
    while (left != 0) {
        // The length passed to Write is 32 bits wide, so a longer line goes out in parts:
        // 5,000,000,000 bytes become 4,294,967,295 and then 705,032,705.
        const uint32_t n = left > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(left);
        mOutput->Write(p, n);
        p += n;
        left -= n;
    }
}

// --- KRN_TextExporter ------------------------------------------------------------

KRN_TextExporter::KRN_TextExporter(KRN_Set* set, bool ownsSet, KRN_FileWin* output, bool ownsFile,
                                   uint8_t fieldDelimiter, uint8_t recordDelimiter,
                                   const char* name)
    : KRN_Exporter(set, ownsSet, output, ownsFile, name),
      mDelimiters(fieldDelimiter, recordDelimiter) {}

KRN_TextExporter::KRN_TextExporter(KRN_RowSource* source, KRN_FileWin* output, bool ownsFile,
                                   uint8_t fieldDelimiter, uint8_t recordDelimiter,
                                   const char* name)
    : KRN_Exporter(source, output, ownsFile, name), mDelimiters(fieldDelimiter, recordDelimiter) {}

void KRN_TextExporter::MakeLine(std::vector<char>& line) {
    const uint16_t columns = GetColumnCount();
    for (uint16_t i = 1; i <= columns; ++i) {
        KRN_BaseField* field = GetColumn(i);
        // A missing column still yields an empty value, which keeps the later columns in their
        // places.
        if (field)
            ReadColumnText(field);
        else
            mValue.clear();
        KRN_AppendTextValue(line, mValue.data(), mValue.size(), mDelimiters);
        // The last column gets the record delimiter instead of a field delimiter: a, b and c with
        // ';' become a;b;c and then the record delimiter. With no columns the loop adds nothing,
        // not even a line end.
        line.push_back(char(i == columns ? mDelimiters.mRecord : mDelimiters.mField));
    }
}
