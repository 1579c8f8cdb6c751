// BF_BLOB: value reads and writes over the field's chain store, the release
// of dropped values, the Compressed conversion passes, hex text, and the
// searches by scanning. See the header for the invariants (1)-(4).
#include "fields/BF_BLOB.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "fields/KRN_ByteRange.h"
#include "fields/KRN_FieldCopy.h"
#include "fields/KRN_FieldDiagnostics.h"
#include "fields/KRN_FieldMethod.h"
#include "fields/KRN_HexText.h"
#include "fields/KRN_FieldDescription.h"
#include "fields/KRN_KeyTraits.h"
#include "fields/KRN_RecordOwner.h"
#include "fields/KRN_ValueText.h"
#include "kernel/KRN_ArraySet.h"
#include "kernel/KRN_BitSet.h"
#include "kernel/KRN_Compressor.h"
#include "kernel/KRN_DataFile.h"
#include "kernel/KRN_DataBase.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_StructureStore.h"
#include "kernel/KRN_File.h"
#include "pages/KRN_SecondaryIndex.h"

namespace {

// The reference columns of the family's members: unsigned 32-bit numbers.
const KRN_NumberRow kBLOBRows[] = {
    {kFieldTypeBLOB, KRN_NumberKind::U32, &kKeyTraitsU32},
    {kFieldTypeText, KRN_NumberKind::U32, &kKeyTraitsU32},
    {kFieldTypePicture, KRN_NumberKind::U32, &kKeyTraitsU32},
};

const KRN_NumberRow& RowOf(KRN_FieldType type) {
    for (const KRN_NumberRow& row : kBLOBRows)
        if (row.mType == type) return row;
    throw xKRN_Exception(kErrAssertionFail, "BF_BLOB: not a BLOB-family type");
}

// Text of an other field's value that Assign stores.
constexpr uint32_t kAssignTextSize = 512;

// A place for zero bytes: the chain store wants an address even for none.
const uint8_t kNoBytes[1] = {0};

// Opens a file for a scope; the close at the end of a successful scope lets
// its errors pass (Close), the one on the way out of a failure does not.
class OpenFile {
public:
    explicit OpenFile(KRN_File* file) : mCloser(file) { file->Open(); }
    void Close() { mCloser.Close(); }

private:
    KRN_FileCloser mCloser;
};

// Frees a chain the scope made unless it is kept.
class ChainGuard {
public:
    ChainGuard(KRN_BLOBFile& file, uint32_t chain) : mFile(file), mChain(chain) {}
    ~ChainGuard() {
        if (mChain == 0) return;
        try {
            mFile.DeleteValue(mChain);
        } catch (...) {
            // the error that unwinds is the one to report; the chain is an orphan
        }
    }
    ChainGuard(const ChainGuard&) = delete;
    ChainGuard& operator=(const ChainGuard&) = delete;
    // Returns the chain, no longer freed.
    uint32_t Keep() {
        const uint32_t chain = mChain;
        mChain = 0;
        return chain;
    }

private:
    KRN_BLOBFile& mFile;
    uint32_t mChain;
};

}  // namespace

BF_BLOB::BF_BLOB(const char* name, KRN_FieldFlags flags) : BF_BLOB(name, flags, kFieldTypeBLOB) {}

BF_BLOB::BF_BLOB(const char* name, KRN_FieldFlags flags, KRN_FieldType type)
    : BF_ULONG(name, KRN_FieldFlags((flags | kFieldStorage) & ~kFieldBLOBRefused), RowOf(type)) {
    // A field made Compressed starts with a compressor at the level the
    // flag gives; a loaded description sets its own (not built here).
    SetCompression(kBLOBCompressionLevel, true);
}

BF_BLOB::~BF_BLOB() = default;

// --- the current value --------------------------------------------------------------

uint32_t BF_BLOB::GetReference() const {
    uint32_t ref = 0;
    if (mValue != nullptr) std::memcpy(&ref, mValue, sizeof ref);
    return ref;
}

void BF_BLOB::SetReference(uint32_t reference) {
    if (mValue != nullptr) std::memcpy(mValue, &reference, sizeof reference);
    mNull = reference == 0 ? 1 : 0;
}

KRN_BLOBFile* BF_BLOB::GetBLOBFile() const {
    return mDescriptor ? static_cast<KRN_BLOBFile*>(mDescriptor->mSecondFile) : nullptr;
}

void BF_BLOB::CopyProperties(const KRN_BaseField& source) {
    if (const auto* blob = dynamic_cast<const BF_BLOB*>(&source)) mSegmentSize = blob->mSegmentSize;
}

void BF_BLOB::SetBlank() {
    // A record's chain stays the record's until the record is written with
    // the blank reference; the buffer's own one is left as a second write
    // at offset 0 leaves it.
    BF_ULONG::SetBlank();
    mOwnChain = 0;
}

bool BF_BLOB::IsNull() const {
    // A calculated value is NULL when its method's last evaluation was.
    if (IsMethod()) return mNull != 0;
    return GetReference() == 0;
}

void BF_BLOB::CalcValue(uint32_t, void*) {}

void BF_BLOB::Assign(KRN_BaseField* source) {
    mChanged = 1;
    if (source == nullptr || source->IsNull()) {
        SetReference(0);
        return;
    }
    if (auto* blob = dynamic_cast<BF_BLOB*>(source)) {
        // A copy of this very column names the same chain.
        if (blob->GetDescriptor() == mDescriptor) {
            TakeValueOf(*blob);
            return;
        }
        const std::vector<uint8_t> bytes = blob->ReadWholeValue();
        WriteData(bytes.empty() ? kNoBytes : bytes.data(), uint32_t(bytes.size()), 0);
        return;
    }
    char text[kAssignTextSize];
    const char* end = KRN_ValueToString(source->GetValuePtr(), source->GetType(), text,
                                        kAssignTextSize, source->GetDateTimeFormat());
    WriteData(text, uint32_t(end - text), 0);
}

int32_t BF_BLOB::GetMaxTextLength() const {
    return kNoTextLimit;
}

// --- chains ----------------------------------------------------------------------------

std::vector<uint8_t> BF_BLOB::ReadChain(KRN_BLOBFile& file, uint32_t reference,
                                        KRN_Compressor* compressor) {
    if (compressor == nullptr) {
        std::vector<uint8_t> out(file.GetValueLength(reference));
        if (!out.empty()) file.ReadValue(out.data(), uint32_t(out.size()), reference, 0);
        return out;
    }
    const uint32_t stored = file.GetValueLength(reference);
    std::vector<uint8_t> out(file.GetOriginalLength(reference));
    // The stream in one read: a read at an offset walks the chain from its
    // first block again.
    std::vector<uint8_t> packed(stored);
    if (stored != 0) file.ReadValue(packed.data(), stored, reference, 0);
    compressor->BeginDecompress(out.data(), uint32_t(out.size()));
    uint8_t* work = compressor->GetWorkBuffer();
    for (uint32_t offset = 0; offset < stored;) {
        const uint32_t chunk = std::min(stored - offset, compressor->GetWorkBufferSize());
        std::memcpy(work, packed.data() + offset, chunk);
        compressor->ResetBuffer(false);
        compressor->Decompress(chunk);
        offset += chunk;
    }
    // Raises when the stream ended short of the length or never ended.
    compressor->EndDecompress();
    return out;
}

uint32_t BF_BLOB::WriteChain(KRN_BLOBFile& file, const uint8_t* bytes, uint32_t count,
                             uint32_t reference, KRN_Compressor* compressor) {
    if (bytes == nullptr) bytes = kNoBytes;
    if (compressor == nullptr) {
        const uint32_t first = file.WriteValue(bytes, count, reference, 0);
        if (reference != 0) file.SetValueLength(first, count);
        return first;
    }
    const uint32_t size = compressor->GetWorkBufferSize();
    uint8_t* work = compressor->GetWorkBuffer();
    compressor->BeginCompress(bytes, count);
    uint32_t first = reference;
    // A new chain goes again when the write fails; an existing one is the
    // caller's.
    std::unique_ptr<ChainGuard> fresh;
    uint32_t offset = 0;
    bool more;
    do {
        more = compressor->Compress();
        const uint32_t total = compressor->GetTotalOut();
        uint32_t chunk = size;
        if (!more && total % size != 0) chunk = total % size;
        if (!more && total == 0) chunk = 0;
        first = file.WriteValue(work, chunk, first, offset);
        if (reference == 0 && !fresh) fresh = std::make_unique<ChainGuard>(file, first);
        offset += chunk;
        compressor->ResetBuffer(true);
    } while (more);
    if (reference != 0) file.SetValueLength(first, offset);
    file.SetOriginalLength(first, count);
    compressor->EndCompress();
    if (fresh) fresh->Keep();
    return first;
}

// --- the family's slots --------------------------------------------------------------

uint32_t BF_BLOB::GetValueLength() {
    if (IsMethod()) {
        // The text's own length: a length the method's items can only bound
        // would promise bytes that no read gives.
        KRN_String text;
        KRN_MethodText(*this, mRecID, UINT32_MAX, text);
        return text.GetLength();
    }
    KRN_BLOBFile* file = GetBLOBFile();
    const uint32_t ref = GetReference();
    if (ref == 0 || file == nullptr) return 0;
    OpenFile open(file);
    const uint32_t n =
        mDescriptor->mCompressor ? file->GetOriginalLength(ref) : file->GetValueLength(ref);
    open.Close();
    return n;
}

void BF_BLOB::WriteData(const void* bytes, uint32_t count, uint32_t offset) {
    KRN_BLOBFile* file = GetBLOBFile();
    if (file == nullptr) return;
    mChanged = 1;
    if (bytes == nullptr) {
        SetReference(0);
        return;
    }
    const auto* in = static_cast<const uint8_t*>(bytes);
    KRN_Compressor* compressor = mDescriptor->mCompressor;
    // Offset 0 always starts a new chain.
    uint32_t ref = offset == 0 ? 0 : GetReference();
    const bool starts = ref == 0;
    OpenFile open(file);
    if (compressor == nullptr) {
        ref = file->WriteValue(in, count, ref, offset);
    } else if (ref == 0) {
        if (offset != 0) KRN_Throw(kErrBLOBOutOfRange);
        ref = WriteChain(*file, in, count, 0, compressor);
    } else {
        // One stream per value (2): the whole value is rewritten in place.
        std::vector<uint8_t> whole = ReadChain(*file, ref, compressor);
        if (offset > whole.size() || uint64_t(offset) + count > UINT32_MAX)
            KRN_Throw(kErrBLOBOutOfRange);
        if (offset + count > whole.size()) whole.resize(offset + count);
        std::memcpy(whole.data() + offset, in, count);
        WriteChain(*file, whole.data(), uint32_t(whole.size()), ref, compressor);
    }
    open.Close();
    SetReference(ref);
    if (starts) MarkOwnChain(ref);
}

uint32_t BF_BLOB::ReadData(void* buffer, uint32_t count, uint32_t offset) {
    if (IsMethod()) {
        // The method's text, as far as the read reaches; nothing after it.
        if (buffer == nullptr || count == 0) return 0;
        KRN_String text;
        const uint64_t end = std::min<uint64_t>(uint64_t(offset) + count, UINT32_MAX);
        KRN_MethodText(*this, mRecID, uint32_t(end), text);
        if (offset >= text.GetLength()) return 0;
        const uint32_t n = std::min(count, text.GetLength() - offset);
        std::memcpy(buffer, text.CStr() + offset, n);
        return n;
    }
    KRN_BLOBFile* file = GetBLOBFile();
    const uint32_t ref = GetReference();
    if (ref == 0 || file == nullptr || count == 0 || buffer == nullptr) return 0;
    auto* out = static_cast<uint8_t*>(buffer);
    KRN_Compressor* compressor = mDescriptor->mCompressor;
    OpenFile open(file);
    const uint32_t length = compressor ? file->GetOriginalLength(ref) : file->GetValueLength(ref);
    if (offset >= length) return 0;
    const uint32_t n = std::min(count, length - offset);
    if (compressor == nullptr) {
        file->ReadValue(out, n, ref, offset);
    } else {
        // A stream is read from its start; the bytes before offset are skipped.
        const std::vector<uint8_t> whole = ReadChain(*file, ref, compressor);
        if (whole.size() < uint64_t(offset) + n) KRN_Throw(kErrBLOBOutOfRange);
        std::memcpy(out, whole.data() + offset, n);
    }
    open.Close();
    return n;
}

std::vector<uint8_t> BF_BLOB::ReadWholeValue() {
    if (IsMethod()) {
        KRN_String text;
        KRN_MethodText(*this, mRecID, UINT32_MAX, text);
        return std::vector<uint8_t>(text.CStr(), text.CStr() + text.GetLength());
    }
    return ReadValueOf(GetReference());
}

void BF_BLOB::ReplaceValue(const void* bytes, uint32_t count) {
    KRN_BLOBFile* file = GetBLOBFile();
    if (file == nullptr) return;
    OpenFile open(file);
    ChainGuard made(*file, WriteChain(*file, static_cast<const uint8_t*>(bytes), count, 0,
                                      mDescriptor->mCompressor));
    open.Close();
    DeleteData();
    SetReference(made.Keep());
    MarkOwnChain(GetReference());
    mChanged = 1;
}

std::vector<uint8_t> BF_BLOB::ReadValueOf(uint32_t reference) {
    KRN_BLOBFile* file = GetBLOBFile();
    if (reference == 0 || file == nullptr) return {};
    OpenFile open(file);
    std::vector<uint8_t> bytes = ReadChain(*file, reference, mDescriptor->mCompressor);
    open.Close();
    return bytes;
}

void BF_BLOB::DeleteData() {
    mChanged = 1;
    const uint32_t ref = GetReference();
    if (ref == 0) return;
    SetReference(0);
    // A record's chain goes when the record is written without it (1).
    if (ref != mOwnChain) return;
    mOwnChain = 0;
    if (KRN_BLOBFile* file = GetBLOBFile()) {
        OpenFile open(file);
        file->DeleteValue(ref);
        open.Close();
    }
}

void BF_BLOB::DropValueNow() {
    const uint32_t ref = GetReference();
    KRN_BLOBFile* file = GetBLOBFile();
    mChanged = 1;
    mOwnChain = 0;
    if (ref != 0 && file != nullptr) {
        OpenFile open(file);
        file->DeleteValue(ref);
        open.Close();
    }
    SetReference(0);
}

void BF_BLOB::TakeValueOf(BF_BLOB& written) {
    mChanged = 1;
    SetReference(written.GetReference());
    // Two buffers name it now: neither frees it on its own (1).
    if (written.mOwnChain == written.GetReference()) written.mOwnChain = 0;
}

void BF_BLOB::SetValueLength(uint32_t length) {
    KRN_BLOBFile* file = GetBLOBFile();
    const uint32_t ref = GetReference();
    if (ref == 0 || file == nullptr) return;
    OpenFile open(file);
    if (KRN_Compressor* compressor = mDescriptor->mCompressor) {
        std::vector<uint8_t> whole = ReadChain(*file, ref, compressor);
        whole.resize(length);
        WriteChain(*file, whole.data(), length, ref, compressor);
    } else {
        // The chain store keeps the first block also at length 0: the value
        // stays an empty one, never NULL.
        file->SetValueLength(ref, length);
    }
    open.Close();
    mChanged = 1;
}

bool BF_BLOB::Verify(uint32_t) {
    return true;
}

// --- diagnostics ------------------------------------------------------------------

bool BF_BLOB::DiagnoseEmpty(KRN_String& details, bool verbose) {
    bool sound = BF_ULONG::DiagnoseRecords(details, verbose);
    KRN_BLOBFile* file = GetBLOBFile();
    if (file == nullptr) return sound;
    OpenFile open(file);
    if (!file->IsEmpty()) {
        sound = false;
        if (verbose) details.Append("(!) Table is empty but BLOB file is not.\n");
    }
    // Blocks still listed as deleted waste space but lose nothing.
    if (file->GetDeletedHead() != 0 && verbose)
        details.Append("(!) Table is empty but DeleteBlock is not ZERO.\n");
    open.Close();
    return sound;
}

bool BF_BLOB::DiagnoseRecords(KRN_String& details, bool verbose) {
    KRN_BLOBFile* file = GetBLOBFile();
    if (file == nullptr || mTable == nullptr) return true;
    OpenFile open(file);
    KRN_BitSet marks(file->GetBlockCount());
    const uint32_t physical = mTable->GetPhysicalCount();
    KRN_EmbededFile* data = mDescriptor->mDataFile;
    const uint64_t values = KRN_ValuesInFile(data, GetDataSize());
    bool sound = true;
    std::unique_ptr<KRN_BitSet> live(mTable->GetRecords());
    if (data != nullptr) data->Open();
    KRN_FileCloser dataCloser(data);
    live->ForEachMember([&](uint32_t r) {
        if (r > physical) return;
        if (r > values) {
            sound = false;
            if (verbose) {
                details.Append("............Record ");
                details.AppendULong(r);
                details.Append(" is after EOF.\n");
            }
            return;
        }
        // The stored reference, not ReadValue: the field's current record
        // and value stay as they were.
        uint32_t ref = 0;
        ReadStoredValue(r, &ref);
        if (ref == 0) return;
        KRN_String findings;
        if (file->CheckValueChain(findings, verbose, ref, marks)) return;
        sound = false;
        if (verbose) {
            details.Append("............Record ");
            details.AppendULong(r);
            details.Append(" has the following problems.\n");
            details.Append(findings);
        }
    });
    dataCloser.Close();
    // Chains freed since the last flush wait for it: neither orphans nor
    // deleted yet.
    for (const uint32_t first : file->GetDeferred()) {
        KRN_String findings;
        if (!file->CheckValueChain(findings, verbose, first, marks)) {
            sound = false;
            if (verbose) details.Append(findings);
        }
    }
    KRN_String deleted;
    if (!file->CheckDeletedChain(deleted, verbose, marks)) {
        sound = false;
        if (verbose) {
            details.Append("(!) Problem in the chain of deleted blocks:\n");
            details.Append(deleted);
        }
    }
    KRN_String orphans;
    if (!DiagnoseOrphans(orphans, verbose, &marks)) {
        sound = false;
        if (verbose) details.Append(orphans);
    }
    open.Close();
    return sound;
}

bool BF_BLOB::DiagnoseOrphans(KRN_String& report, bool verbose, KRN_BitSet* marks) {
    if (marks == nullptr) return true;
    const uint32_t orphans = marks->GetBitCount() - marks->CountSet();
    if (orphans == 0) return true;
    if (verbose) {
        report.Append("(!) Minor problem: exists ");
        report.AppendULong(orphans);
        report.Append(" orphan segments.(indicate mistake in algorithm.)\n");
    }
    return false;
}

// --- records ---------------------------------------------------------------------------

uint32_t BF_BLOB::ReadValue(uint32_t recID, void* buffer) {
    if (buffer == nullptr) mOwnChain = 0;
    const uint32_t n = BF_ULONG::ReadValue(recID, buffer);
    if (buffer == nullptr) mNull = GetReference() == 0 ? 1 : 0;
    return n;
}

void BF_BLOB::WriteValue(uint32_t recID) {
    const uint32_t before = StoredReferenceOfLive(recID);
    BF_ULONG::WriteValue(recID);
    mOwnChain = 0;
    const uint32_t dropped = before != GetReference() ? before : 0;
    KRN_BLOBFile* file = GetBLOBFile();
    if (dropped == 0 || file == nullptr) return;
    // The record names its new chain now; a failure to free the old one
    // leaves an orphan, never a record without its value. The old chain's
    // blocks are reused only after the flush that drops the old reference.
    try {
        OpenFile open(file);
        file->DeleteValueAfterFlush(dropped);
        open.Close();
    } catch (const xKRN_Exception&) {
    }
}

void BF_BLOB::DeleteValue(uint32_t recID) {
    KRN_BLOBFile* file = GetBLOBFile();
    if (file != nullptr && recID != 0 && mDescriptor->mDataFile != nullptr) {
        uint32_t stored = 0;
        ReadStoredValue(recID, &stored);
        if (stored != 0) {
            // The flushed record still names the chain until the table's
            // next flush.
            OpenFile open(file);
            file->DeleteValueAfterFlush(stored);
            open.Close();
        }
    }
    BF_ULONG::DeleteValue(recID);
}

void BF_BLOB::TableFlushed() {
    KRN_BLOBFile* file = GetBLOBFile();
    if (file == nullptr) return;
    // Nothing to free: the file is not touched, only the new values are
    // forgotten.
    if (file->GetDeferred().empty()) {
        file->ReleaseDeferred();
        return;
    }
    OpenFile open(file);
    if (file->ReleaseDeferred()) file->Flush();
    open.Close();
}

void BF_BLOB::CopyValues(KRN_BaseField* source, bool dropSourceIndex) {
    if (source == nullptr) throw xKRN_Exception(kErrAssertionNull);
    KRN_FieldCopy copy(*this, *source);
    if (!copy.HasValues()) return;
    // The column keeps its flag word and its compressor through a type
    // change: the new chains are written in the form the column reads.
    const KRN_Compressor* columns = source->GetDescriptor()->mCompressor;
    if (columns != nullptr && mDescriptor->mCompressor == nullptr) {
        mDescriptor->mCompressor = new KRN_ZipCompressor(columns->GetLevel(), kBLOBWorkBufferSize);
        mDescriptor->mFlags = KRN_FieldFlags(mDescriptor->mFlags | kFieldCompressed);
    }
    KRN_CopyFiles files;
    files.mData.reset(NewDataFile(copy.Host(false), copy.CopyID(KRN_FieldFile::CopyData)));
    files.mSecond = std::make_unique<KRN_BLOBFile>(
        copy.Host(true), copy.CopyID(KRN_FieldFile::CopyBLOBStore), mSegmentSize);
    files.mSecondKind = KRN_FieldFile::BLOBStore;
    copy.Run(std::move(files), KRN_FieldCopy::Column::Replaced, dropSourceIndex);
}

void BF_BLOB::CopyVarValues(KRN_BaseField* source, bool dropSourceIndex) {
    CopyValues(source, dropSourceIndex);
}

// --- compression --------------------------------------------------------------------

void BF_BLOB::SetCompression(int16_t level, bool save) {
    if (mDescriptor == nullptr) return;
    const bool flagged = (mDescriptor->mFlags & kFieldCompressed) != 0;
    if (flagged && mDescriptor->mCompressor == nullptr) {
        auto compressor = std::make_unique<KRN_ZipCompressor>(level, kBLOBWorkBufferSize);
        ConvertValues(nullptr, compressor.get());
        mDescriptor->mCompressor = compressor.release();
        // Without it a reopened field would compress at the level of a
        // missing property, 0.
        if (save) SaveNumberProperty(kPropFieldCompression, level);
    } else if (!flagged && mDescriptor->mCompressor != nullptr) {
        ConvertValues(mDescriptor->mCompressor, nullptr);
        delete mDescriptor->mCompressor;
        mDescriptor->mCompressor = nullptr;
    }
}

void BF_BLOB::CompressValues() {
    if (mDescriptor != nullptr && mDescriptor->mCompressor != nullptr)
        ConvertValues(nullptr, mDescriptor->mCompressor);
}

void BF_BLOB::DecompressValues() {
    if (mDescriptor != nullptr && mDescriptor->mCompressor != nullptr)
        ConvertValues(mDescriptor->mCompressor, nullptr);
}

void BF_BLOB::ConvertValues(KRN_Compressor* from, KRN_Compressor* to) {
    KRN_BLOBFile* file = GetBLOBFile();
    KRN_EmbededFile* data = mDescriptor ? mDescriptor->mDataFile : nullptr;
    if (file == nullptr || data == nullptr || mTable == nullptr || !mTable->IsOpened()) return;
    if (mTable->GetLiveCount() == 0) return;
    struct Swap {
        uint32_t mRecID, mOld, mNew;
    };
    std::vector<Swap> swaps;
    OpenFile openData(data);
    OpenFile openBLOB(file);
    auto freeChains = [&](bool newOnes) {
        for (const Swap& s : swaps) ChainGuard drop(*file, newOnes ? s.mNew : s.mOld);
    };
    // Every new chain first; nothing stored changes until all exist.
    try {
        std::unique_ptr<KRN_BitSet> live(mTable->GetRecords());
        live->ForEachMember([&](uint32_t r) {
            uint32_t ref = 0;
            ReadStoredValue(r, &ref);
            if (ref == 0) return;
            const std::vector<uint8_t> bytes = ReadChain(*file, ref, from);
            ChainGuard made(*file, WriteChain(*file, bytes.data(), uint32_t(bytes.size()), 0, to));
            swaps.push_back({r, ref, 0});
            swaps.back().mNew = made.Keep();
        });
    } catch (...) {
        freeChains(true);
        throw;
    }
    // Then the references; a failure puts back those already swapped.
    size_t done = 0;
    try {
        for (; done < swaps.size(); ++done) StoreReference(swaps[done].mRecID, swaps[done].mNew);
    } catch (...) {
        for (size_t i = 0; i < done; ++i) {
            try {
                StoreReference(swaps[i].mRecID, swaps[i].mOld);
            } catch (...) {
                // the first error is the one to report
            }
        }
        freeChains(true);
        throw;
    }
    // The old chains go last; the buffer follows its record to its new
    // chain.
    freeChains(false);
    for (const Swap& s : swaps)
        if (s.mRecID == mRecID && GetReference() == s.mOld) SetReference(s.mNew);
    openBLOB.Close();
    openData.Close();
}

uint32_t BF_BLOB::StoredReferenceOfLive(uint32_t recID) {
    KRN_EmbededFile* data = mDescriptor ? mDescriptor->mDataFile : nullptr;
    if (data == nullptr || mTable == nullptr || recID == 0 || !mTable->IsLive(recID)) return 0;
    if (KRN_ValuesInFile(data, GetDataSize()) < recID) return 0;
    uint32_t ref = 0;
    ReadStoredValue(recID, &ref);
    return ref;
}

void BF_BLOB::StoreReference(uint32_t recID, uint32_t reference) {
    WriteStoredValue(recID, &reference);
}

void BF_BLOB::SetFlags(KRN_FieldFlags mask, bool save) {
    if (mDescriptor == nullptr) return;
    mask = KRN_FieldFlags(mask & ~kFieldBLOBRefused);
    const bool compress = (mask & kFieldCompressed) != 0 && mDescriptor->mCompressor == nullptr;
    if (!compress) {
        BF_ULONG::SetFlags(mask, save);
        return;
    }
    // The values first, the flag (and its saving) last (3).
    auto compressor =
        std::make_unique<KRN_ZipCompressor>(kBLOBCompressionLevel, kBLOBWorkBufferSize);
    ConvertValues(nullptr, compressor.get());
    mDescriptor->mCompressor = compressor.release();
    try {
        // The level before the flag: a reopened field compresses at the
        // level saved, and a level without the flag is never read.
        if (save) SaveNumberProperty(kPropFieldCompression, kBLOBCompressionLevel);
        BF_ULONG::SetFlags(mask, save);
    } catch (...) {
        std::unique_ptr<KRN_Compressor> undo(mDescriptor->mCompressor);
        mDescriptor->mCompressor = nullptr;
        ConvertValues(undo.get(), nullptr);
        throw;
    }
}

void BF_BLOB::ClearFlags(KRN_FieldFlags mask, bool save) {
    if (mDescriptor == nullptr) return;
    const bool decompress = (mask & kFieldCompressed) != 0 && mDescriptor->mCompressor != nullptr;
    if (!decompress) {
        BF_ULONG::ClearFlags(mask, save);
        return;
    }
    ConvertValues(mDescriptor->mCompressor, nullptr);
    std::unique_ptr<KRN_Compressor> old(mDescriptor->mCompressor);
    mDescriptor->mCompressor = nullptr;
    try {
        BF_ULONG::ClearFlags(mask, save);
    } catch (...) {
        ConvertValues(nullptr, old.get());
        mDescriptor->mCompressor = old.release();
        throw;
    }
}

// --- text forms ------------------------------------------------------------------------

KRN_String* BF_BLOB::GetString(uint32_t maxChars) {
    // Read first: a calculated value knows whether it is NULL once read.
    std::vector<uint8_t> bytes = ReadWholeValue();
    if (IsNull()) return nullptr;
    if (bytes.size() > maxChars) bytes.resize(maxChars);
    return KRN_BytesToHex(bytes.data(), uint32_t(bytes.size()), 0, 0);
}

char* BF_BLOB::GetStringTo(char* buffer, uint32_t maxChars) {
    if (buffer == nullptr || maxChars == 0) return buffer;
    std::unique_ptr<KRN_String> text(GetString(maxChars - 1u));
    const uint32_t n = text ? std::min(text->GetLength(), maxChars - 1u) : 0;
    if (n != 0) std::memcpy(buffer, text->CStr(), n);
    buffer[n] = '\0';
    return buffer + n;
}

KRN_String* BF_BLOB::GetXMLString() {
    auto* text = new KRN_String();
    std::unique_ptr<KRN_String> owner(text);
    const std::vector<uint8_t> bytes = ReadWholeValue();
    if (!bytes.empty()) {
        std::unique_ptr<KRN_String> hex(KRN_BytesToHex(bytes.data(), uint32_t(bytes.size()), 0, 0));
        text->Append('\n');
        text->Append(*hex);
        text->Append('\n');
    }
    return owner.release();
}

void BF_BLOB::SetXMLString(KRN_String& text) {
    if (text.GetLength() == 0) return;
    uint32_t n = text.GetLength();
    std::unique_ptr<uint8_t[]> bytes = KRN_HexToBytes(text.CStr(), n);
    // A text that is not hex would otherwise read as no bytes, i.e. NULL.
    if (!bytes) throw xKRN_Exception(kErrField, "BF_BLOB::SetXMLString: the text is not hex text");
    WriteData(bytes.get(), n, 0);
}

// --- searches --------------------------------------------------------------------------

KRN_BitSet* BF_BLOB::ScanValues(const std::function<bool(const std::vector<uint8_t>&)>& test) {
    if (mTable == nullptr || mDescriptor == nullptr) return nullptr;
    std::unique_ptr<KRN_BitSet> found(mTable->MakeEmptySet());
    KRN_BLOBFile* file = GetBLOBFile();
    KRN_EmbededFile* data = mDescriptor->mDataFile;
    if (file == nullptr || data == nullptr || mTable->GetLiveCount() == 0) return found.release();
    std::unique_ptr<KRN_BitSet> live(mTable->GetRecords());
    OpenFile openData(data);
    OpenFile openBLOB(file);
    live->ForEachMember([&](uint32_t r) {
        uint32_t ref = 0;
        ReadStoredValue(r, &ref);
        if (ref != 0 && test(ReadChain(*file, ref, mDescriptor->mCompressor))) found->Add(r);
    });
    openBLOB.Close();
    openData.Close();
    return found.release();
}

std::optional<std::vector<uint8_t>> BF_BLOB::BytesOfReference(const void* reference) {
    uint32_t ref = 0;
    std::memcpy(&ref, reference, sizeof ref);
    if (ref == 0 || GetBLOBFile() == nullptr) return std::nullopt;
    return ReadValueOf(ref);
}

namespace {

using Bytes = KRN_Bytes;
using Bound = KRN_ByteBound;

}  // namespace

bool BF_BLOB::FindKey(uint32_t& recID) {
    recID = 0;
    std::unique_ptr<KRN_BitSet> found(FindValue(nullptr));
    if (found) recID = found->FindFirstFrom(1);
    return recID != 0;
}

KRN_BitSet* BF_BLOB::FindValue(const void* value) {
    const Bound key = BytesOfReference(value ? value : mValue);
    if (!key) return mTable ? mTable->MakeEmptySet() : nullptr;
    return ScanValues([&](const Bytes& v) { return v == *key; });
}

KRN_ArraySet* BF_BLOB::FindValueArray(const void* value) {
    return ToArraySet(FindValue(value));
}

KRN_BitSet* BF_BLOB::FindRange(const void* low, bool lowInclusive, const void* high,
                               bool highInclusive) {
    const Bound lo = low ? BytesOfReference(low) : std::nullopt;
    const Bound hi = high ? BytesOfReference(high) : std::nullopt;
    return ScanValues(
        [&](const Bytes& v) { return KRN_InByteRange(v, lo, lowInclusive, hi, highInclusive); });
}

KRN_ArraySet* BF_BLOB::FindRangeArray(const void* low, bool lowInclusive, const void* high,
                                      bool highInclusive) {
    return ToArraySet(FindRange(low, lowInclusive, high, highInclusive));
}

KRN_BitSet* BF_BLOB::FindRangeText(const KRN_String* low, bool lowInclusive, const KRN_String* high,
                                   bool highInclusive) {
    Bound lo, hi;
    // A bound that is no value of the field: the search does not apply.
    if (!KRN_HexBounds(low, high, lo, hi)) return nullptr;
    return ScanValues(
        [&](const Bytes& v) { return KRN_InByteRange(v, lo, lowInclusive, hi, highInclusive); });
}

KRN_BitSet* BF_BLOB::FindNulls() {
    if (mTable == nullptr || mDescriptor == nullptr) return nullptr;
    if (IsMethod()) return ScanMethodTexts([](bool null, uint32_t) { return null; });
    std::unique_ptr<KRN_BitSet> found(mTable->MakeEmptySet());
    KRN_EmbededFile* data = mDescriptor->mDataFile;
    if (data == nullptr || mTable->GetLiveCount() == 0) return found.release();
    // Only the references are read, never the values.
    std::unique_ptr<KRN_BitSet> live(mTable->GetRecords());
    OpenFile open(data);
    live->ForEachMember([&](uint32_t r) {
        uint32_t ref = 0;
        ReadStoredValue(r, &ref);
        if (ref == 0) found->Add(r);
    });
    open.Close();
    return found.release();
}

KRN_SM* BF_BLOB::GetSortMap(bool) {
    return nullptr;
}

// --- files --------------------------------------------------------------------------------

void BF_BLOB::CreateStorage(uint16_t fieldNumber) {
    if (mDescriptor != nullptr && mTable != nullptr && (mDescriptor->mFlags & kFieldStorage) != 0 &&
        mDescriptor->mSecondFile == nullptr) {
        if (KRN_DataFile* host = GetHostFile(true))
            mDescriptor->mSecondFile = new KRN_BLOBFile(
                host, FileIdOf(KRN_FieldFile::BLOBStore, fieldNumber), mSegmentSize);
    }
    // The base makes the reference column and takes the table's cipher.
    BF_ULONG::CreateStorage(fieldNumber);
}

void BF_BLOB::CreateNullFile() {}

KRN_BitSet* BF_BLOB::ScanMethodTexts(const std::function<bool(bool, uint32_t)>& test) {
    std::unique_ptr<KRN_BitSet> found(mTable->MakeEmptySet());
    if (mTable->GetLiveCount() == 0) return found.release();
    std::unique_ptr<KRN_BitSet> live(mTable->GetRecords());
    // The current record's NULL state stays as the last read left it.
    const bool null = mNull != 0;
    KRN_String text;
    live->ForEachMember([&](uint32_t r) {
        const bool isNull = !KRN_MethodText(*this, r, UINT32_MAX, text);
        if (test(isNull, text.GetLength())) found->Add(r);
    });
    SetNullFlag(null);
    return found.release();
}

void BF_BLOB::SetSegmentSize(uint32_t size, bool save) {
    mSegmentSize = std::max(size, kBLOBMinSegmentSize);
    if (save) SaveNumberProperty(kPropFieldSegment, mSegmentSize);
}

// --- description: system items and the old structure stream --------------------

void BF_BLOB::LoadDescription(KRN_StructureStore* store) {
    KRN_BaseField::LoadDescription(store);
    // What the class can never keep, whatever a damaged item says; a Text
    // field's index stays with it.
    mDescriptor->mFlags = KRN_FieldFlags(mDescriptor->mFlags & ~KRN_RefusedFlags(GetType()));
    const uint32_t item = mDescriptor->mDescriptionItem;
    SetSegmentSize(KRN_ReadFieldUnsigned(*store, item, kPropFieldSegment, UINT32_MAX), false);
    if ((mDescriptor->mFlags & kFieldCompressed) == 0) return;
    // A level zlib refuses would fail every later write: refused here.
    const auto level = int16_t(
        KRN_ReadFieldUnsigned(*store, item, kPropFieldCompression, kBLOBCompressionLevel));
    SetCompression(level, false);
}

uint32_t BF_BLOB::SaveDescription() {
    const uint32_t item = KRN_BaseField::SaveDescription();
    KRN_StructureStore* store = GetDataBase()->GetStructureStore();
    KRN_String segment;
    segment.AssignULong(mSegmentSize);
    store->SetValue(item, kPropFieldSegment, segment.CStr());
    if (const KRN_Compressor* compressor = mDescriptor->mCompressor)
        store->SetIntValue(item, kPropFieldCompression, compressor->GetLevel());
    return item;
}

void BF_BLOB::WriteToStream(KRN_EmbededFile* stream) {
    KRN_BaseField::WriteToStream(stream);
    KRN_WriteStreamU32(*stream, mSegmentSize);
}

void BF_BLOB::ReadFromStream(KRN_EmbededFile* stream) {
    KRN_BaseField::ReadFromStream(stream);
    mDescriptor->mFlags = KRN_FieldFlags(mDescriptor->mFlags & ~KRN_RefusedFlags(GetType()));
    if (KRN_CurrentFormatVersion() >= kFormatVersion292)
        SetSegmentSize(KRN_ReadStreamU32(*stream), false);
    // The field has no description item yet: nothing to save.
    SetCompression(kBLOBCompressionLevel, false);
}

void BF_BLOB::ReadFromDiskFile(const char* path) {
    KRN_BLOBFile* file = GetBLOBFile();
    if (path == nullptr || file == nullptr) return;
    OpenFile open(file);
    uint32_t ref = file->WriteFromDiskFile(path, 0);
    if (KRN_Compressor* compressor = mDescriptor->mCompressor) {
        // Stored like every other value of the field: one stream.
        ChainGuard plain(*file, ref);
        const std::vector<uint8_t> bytes = ReadChain(*file, ref, nullptr);
        ref = WriteChain(*file, bytes.data(), uint32_t(bytes.size()), 0, compressor);
    }
    open.Close();
    DeleteData();
    SetReference(ref);
    MarkOwnChain(ref);
    mChanged = 1;
}

void BF_BLOB::TouchFile(bool flag) {
    KRN_BLOBFile* file = GetBLOBFile();
    if (!flag || GetReference() == 0 || file == nullptr) return;
    OpenFile open(file);
    open.Close();
}

// --- ciphers: the chain store's; the reference column stays in the clear ----------

void BF_BLOB::SetFilesCipher(const KRN_SmartPtr<KRN_Encryption>& cipher, uint8_t which) {
    KRN_FieldDescriptor* d = mDescriptor;
    if (d == nullptr) return;
    // The index holds the values' keys: ciphered with the values.
    SetCipherOf({GetBLOBFile(), d->mIndex}, cipher, which);
}

void BF_BLOB::ChangeFilesCipher(const KRN_SmartPtr<KRN_Encryption>& oldDecryptor,
                                const KRN_SmartPtr<KRN_Encryption>& newEncryptor,
                                const KRN_SmartPtr<KRN_Encryption>& newDecryptor) {
    KRN_FieldDescriptor* d = mDescriptor;
    if (d == nullptr || GetBLOBFile() == nullptr) return;
    ChangeCipherOf({GetBLOBFile(), d->mIndex}, oldDecryptor, newEncryptor, newDecryptor);
}

KRN_SmartPtr<KRN_Encryption> BF_BLOB::GetEncryptor() {
    KRN_BLOBFile* file = GetBLOBFile();
    return file ? file->GetEncryptor() : KRN_SmartPtr<KRN_Encryption>();
}

KRN_SmartPtr<KRN_Encryption> BF_BLOB::GetDecryptor() {
    KRN_BLOBFile* file = GetBLOBFile();
    return file ? file->GetDecryptor() : KRN_SmartPtr<KRN_Encryption>();
}
