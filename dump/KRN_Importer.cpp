// KRN_Importer and KRN_TextImporter: delimited-text import (see the header).
#include "dump/KRN_Importer.h"

#include <algorithm>

#include "dump/KRN_TableRowSink.h"
#include "dump/KRN_TransferFile.h"
#include "fields/BF_BLOB.h"
#include "fields/KRN_BaseField.h"
#include "kernel/KRN_ArraySet.h"
#include "kernel/KRN_Cache.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_File.h"

namespace {

// Loads delimited text into table rows, one text record at a time. Prepare has to come before Run,
// because it counts the columns of the first record and Run returns at once when that count is
// zero. Run rewinds the input and settles on a sink, then Load alternates between storing the
// record at hand and reading the next. The base class and the text class meet in mRecord and
// mRecordLength: ReadRecord leaves one record there, with its delimiter if the input has one, and
// ImportRecord cuts it into values for the targets.
constexpr const char* kDefaultName = "Import";

}  // namespace

KRN_Importer::KRN_Importer(KRN_File* input, bool ownsFile, const char* name)
    : KRN_Task(name ? name : kDefaultName), mInput(input), mOwnsFile(ownsFile) {
    // The destructor does not run for an object whose constructor throws, so an owned input has to
    // be deleted here.
    try {
        if (!mInput->IsOpen()) mInput->Open();
    } catch (...) {
        if (mOwnsFile) delete mInput;
        throw;
    }
}

KRN_Importer::~KRN_Importer() {
    // Ownership decides only the deletion: an input the caller keeps is closed as well.
    KRN_ReleaseTransferFile(mInput, mOwnsFile);
}

void KRN_Importer::AddField(KRN_BaseField* field) {
    // A null is stored too, since the index in mTargets is the column number. mTargetCount leaves
    // nulls out because it divides the cache share among real fields.
    mTargets.push_back(field);
    if (field) ++mTargetCount;
}

void KRN_Importer::GrowRecord() {
    // The min keeps the unsigned subtraction from wrapping when the position lies past the end.
    const uint64_t left =
        mInput->GetLength() - std::min(mInput->GetPosition(), mInput->GetLength());
    const uint64_t most = mRecordLength + left + 2;
    const uint64_t doubled = std::max<uint64_t>(2 * uint64_t(mRecord.size()), 16);
    // With a full buffer of 10000 bytes, 9999 of them used and 50 left in the input, doubling
    // gives 20000 but the bound gives 9999 + 50 + 2 = 10051, which wins. If the bound allows no
    // growth, one byte is still added, so the caller gets more room each time.
    uint64_t size = std::min(doubled, most);
    if (size <= mRecord.size()) size = mRecord.size() + 1;
    mRecord.resize(static_cast<size_t>(size));
}

void KRN_Importer::SetBlockSizes(bool on) {
    uint32_t size = kNoBlockSizeBound;
    if (on) {
        const KRN_Cache* cache = KRN_GetMainCache();
        const uint32_t share =
            cache ? static_cast<uint32_t>(kKRN_ImportCacheShare * cache->GetHeapSize()) : 0;
        // A heap of 10,000,000 bytes and 8 targets give 4,000,000 / 8 = 500,000 bytes each. The
        // divisor is at least 1 for an import that skips every column, and without a cache the
        // share of 0 ends up at the minimum.
        size = std::max(share / std::max<uint16_t>(mTargetCount, 1), kKRN_ImportMinBlockSize);
    }
    for (KRN_BaseField* field : mTargets)
        if (field && field->GetDescriptor())
            if (KRN_File* data = field->GetDescriptor()->mDataFile) data->SetBlockSize(size);
}

void KRN_Importer::Run() {
    mAdded = 0;
    mRefused = 0;
    if (mColumnCount == 0) return;
    const uint64_t length = mInput->GetLength();
    if (length == 0) return;
    // The first record is data: read again from the start.
    mInput->SetPosition(0);
    // Load stores before it reads, so the first record must already be in the buffer when it
    // starts.
    ReadRecord();
    SetState(kKRN_TaskRunning);
    mInput->SetReadWindow(0, length);
    std::unique_ptr<KRN_TableRowSink> own;
    KRN_RowSink* sink = mSink;
    if (!sink) {
        // Targets beyond the text's columns never receive a value, so they have no say in which
        // table is chosen.
        const size_t n = std::min<size_t>(mTargets.size(), mColumnCount);
        KRN_Table* table = KRN_TableRowSink::TableOf(
            std::vector<KRN_BaseField*>(mTargets.begin(), mTargets.begin() + n));
        if (!table) {
            SetState(kKRN_TaskEnded);
            return;
        }
        own = std::make_unique<KRN_TableRowSink>(table);
        sink = own.get();
    }
    // The input's blocks and the target files' block sizes go back however
    // the load ends.
    struct Restore {
        KRN_Importer* mImporter;
        ~Restore() {
            KRN_DropCachedBlocks(mImporter->mInput);
            mImporter->mInput->SetReadWindow(0, 0);
            mImporter->SetBlockSizes(false);
        }
    } restore{this};
    SetBlockSizes(true);
    try {
        Load(*sink, length);
    } catch (...) {
        // The rows must be ended on this path too, and a second failure while doing so must not
        // replace the first. Block sizes are restored later, when restore leaves scope.
        try {
            sink->EndRows();
        } catch (const xKRN_Exception&) {
            // The load's own failure is the one reported.
        }
        throw;
    }
    sink->EndRows();
    if (GetState() == kKRN_TaskRunning) ReportProgress(kKRN_ProgressFinished);
    SetState(kKRN_TaskEnded);
    // Raised only after the rows are ended, so the refusals do not undo the records already added.
    if (mRefused != 0) {
        xKRN_FieldIsUnique refusal;
        KRN_String text("Field is unique: ");
        text.AppendULong(mRefused);
        text.Append(mRefused == 1 ? " record of the import was left out"
                                  : " records of the import were left out");
        refusal.SetMessage(text.CStr());
        throw refusal;
    }
}

void KRN_Importer::Load(KRN_RowSink& sink, uint64_t inputLength) {
    sink.BeginRows(inputLength);
    KRN_ArraySet* added = GetAuxiliary<KRN_ArraySet>();
    const double step = double(inputLength) / kKRN_PercentMax;
    double next = step;
    SetPercent(0);
    for (;;) {
        // The same field objects serve every row; without blanking, a short record would inherit
        // values from the one before it.
        sink.BlankRow();
        ImportRecord();
        // Only a unique refusal is absorbed and the loop goes on; other exceptions leave Load and
        // end the import.
        try {
            const uint32_t recID = sink.AddRow();
            ++mAdded;
            if (added) added->Append(recID);
        } catch (const xKRN_FieldIsUnique&) {
            ++mRefused;
        }
        // One step at most per record: a record that spans several steps moves the percentage
        // once, and later records catch up.
        if (double(mInput->GetPosition()) > next) {
            next += step;
            StepPercent();
        }
        // The position is already past the record just stored, so reaching the input's length here
        // means that the last one is done.
        if (IsStopped() || mInput->GetPosition() >= inputLength) break;
        ReadRecord();
        if (mRecordLength == 0) break;
    }
    ReportProgress(kKRN_ProgressComplete);
}

// --- KRN_TextImporter ------------------------------------------------------------

KRN_TextImporter::KRN_TextImporter(KRN_File* input, bool ownsFile, uint8_t fieldDelimiter,
                                   uint8_t recordDelimiter, const char* name)
    : KRN_Importer(input, ownsFile, name), mDelimiters(fieldDelimiter, recordDelimiter) {}

void KRN_TextImporter::Prepare() {
    // Cleared first, so that a read that raises leaves the importer not ready.
    mReady = false;
    mColumnCount = 0;
    if (mInput->GetLength() == 0) {
        mReady = true;
        return;
    }
    ReadRecord();
    const uint8_t* record = mRecord.data();
    uint32_t columns = 0;
    for (size_t begin = 0;;) {
        bool closed = false;
        const size_t end = KRN_TextFieldEnd(record, begin, mRecordLength, mDelimiters, closed);
        // Only a field ended by a delimiter counts. For "a","b" and a CR, the ends are 3 and 7,
        // giving two columns; a comma directly before the CR adds an empty column.
        if (!closed || end >= mRecordLength) break;
        ++columns;
        if (record[end] == mDelimiters.mRecord) break;
        begin = end + 1;
    }
    // Clamped before narrowing: 70000 columns become 65535 instead of wrapping to 4464.
    mColumnCount = static_cast<uint16_t>(std::min<uint32_t>(columns, UINT16_MAX));
    mReady =
        mRecordLength != 0 && record[mRecordLength - 1] == mDelimiters.mRecord && mColumnCount != 0;
}

size_t KRN_TextImporter::ReadLineOnto() {
    // One byte of the buffer is held back below, so with a single free byte the read would get no
    // room at all.
    if (mRecord.size() - mRecordLength < 2) GrowRecord();
    const auto room =
        static_cast<uint32_t>(std::min<size_t>(mRecord.size() - mRecordLength - 1, UINT32_MAX));
    const uint64_t start = mInput->GetPosition();
    mInput->ReadLine(mRecord.data() + mRecordLength, room, mDelimiters.mRecord);
    // The bytes consumed, not the count ReadLine answers: that leaves out a
    // final line feed, which is the record delimiter itself when it is LF.
    const uint64_t consumed = mInput->GetPosition() - start;
    // The position can advance further than room, and the record length must not count bytes
    // beyond it.
    const size_t taken = consumed > room ? room : static_cast<size_t>(consumed);
    mRecordLength += taken;
    return taken;
}

void KRN_TextImporter::ReadRecord() {
    mRecordLength = 0;
    mScanFrom = 0;
    if (mRecord.empty()) {
        // (1): no larger than the rest of the input needs.
        const uint64_t length = mInput->GetLength();
        const uint64_t left = length - std::min(mInput->GetPosition(), length);
        mRecord.resize(
            static_cast<size_t>(std::min<uint64_t>(kKRN_ImportRecordBufferSize, left + 2)));
    }
    for (;;) {
        if (ReadLineOnto() == 0) break;
        // A line feed that ReadLine took after a CR delimiter: not part of
        // the record where the CR ends it, a byte of the value inside one.
        const size_t read = mRecordLength;
        // For abc CR LF, read is 5 and the length drops to 4, so the CR is seen as the last byte.
        // If the CR turns out to be inside a quoted value, the length goes back to 5 and the LF
        // stays in the value.
        const bool lineFeed = mDelimiters.mRecord == kCarriageReturn && read >= 2 &&
                              mRecord[read - 1] == kLineFeed &&
                              mRecord[read - 2] == kCarriageReturn;
        if (lineFeed) --mRecordLength;
        if (mRecord[mRecordLength - 1] != mDelimiters.mRecord) {
            // The room was full: the rest of the line comes into a larger buffer.
            if (mInput->GetPosition() < mInput->GetLength()) continue;
            break;
        }
        if (!mDelimiters.mQuoting || !EndsInsideValue()) break;
        mRecordLength = read;
    }
}

bool KRN_TextImporter::EndsInsideValue() {
    const uint8_t* record = mRecord.data();
    // Resumes at the field left open by the previous line, as appended bytes do not move earlier
    // ones. For "a","b CR the scan stops open with mScanFrom at 4; once c" CR is appended, it
    // starts at 4 and finds the end at 9.
    for (size_t begin = mScanFrom;;) {
        bool closed = false;
        const size_t end = KRN_TextFieldEnd(record, begin, mRecordLength, mDelimiters, closed);
        if (!closed) {
            mScanFrom = begin;
            return begin < mRecordLength;
        }
        if (end >= mRecordLength || record[end] == mDelimiters.mRecord) return false;
        begin = end + 1;
    }
}

void KRN_TextImporter::ImportRecord() {
    const uint8_t* record = mRecord.data();
    size_t begin = 0;
    for (KRN_BaseField* target : mTargets) {
        bool closed = false;
        const size_t end = KRN_TextFieldEnd(record, begin, mRecordLength, mDelimiters, closed);
        // Stored before the end check below, so a last value without a record delimiter is kept. A
        // null target stores nothing, but its column is still passed over.
        if (target) {
            KRN_TextFieldValue(record, begin, end, mDelimiters, mValue);
            StoreValue(target);
        }
        // The targets of missing columns keep their blank values.
        if (!closed || end >= mRecordLength || record[end] == mDelimiters.mRecord) return;
        begin = end + 1;
    }
}

void KRN_TextImporter::StoreValue(KRN_BaseField* field) {
    const KRN_FieldType type = field->GetType();
    // Compared unsigned: the no-limit of the BLOB family never cuts. A hex
    // text is three characters a byte: the field cuts its bytes instead.
    const auto most = static_cast<uint32_t>(field->GetMaxTextLength());
    if (mValue.GetLength() > most && !KRN_IsHexTextType(type)) mValue.Truncate(most);
    // Tested after the cut, so a value truncated to nothing also becomes blank.
    if (mValue.IsEmpty()) {
        field->SetBlank();
        return;
    }
    if (type == kFieldTypeText) {
        // Text is handed over with an explicit length, unlike the plain C string that SetString
        // gets at the end.
        static_cast<BF_BLOB*>(field)->WriteData(mValue.GetText(), mValue.GetLength(), 0);
        return;
    }
    if (KRN_IsHexTextType(type)) {
        // Its hex digits are plain ASCII: the UTF-8 step changes nothing.
        field->SetXMLString(mValue);
        return;
    }
    field->SetString(mValue.CStr());
}
