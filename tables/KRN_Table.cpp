// KRN_Table: the field list (ordered by the fields' description items), the
// record file's counts and live bits, record numbering, moves and record
// locks.
//
// Live bits are read one byte at a time through the record file's window,
// so a move touches one byte and the page cache holds the rest. A table
// without a record file (its database hands none out yet) raises 307 from
// every operation that needs one, so no caller mistakes that for an empty
// table.
#include "tables/KRN_Table.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "fields/KRN_BaseField.h"
#include "kernel/KRN_BitSet.h"
#include "kernel/KRN_BitSetFile.h"
#include "kernel/KRN_DataBase.h"
#include "kernel/KRN_DataFile.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_File.h"
#include "kernel/KRN_SM.h"
#include "kernel/KRN_String.h"
#include "kernel/KRN_ULongFile.h"
#include "kernel/KRN_Utilities.h"
#include "pages/KRN_SecondaryIndex.h"

namespace {

constexpr uint32_t kBitsPerByte = 8;

// The description item that orders a field in its table's list.
uint32_t OrderOf(const KRN_BaseField* field) {
    const KRN_FieldDescriptor* d = field->GetDescriptor();
    return d ? d->mDescriptionItem : 0;
}

// The lowest set bit of byte at or above bit `from` (0-7); -1 when none.
int LowestSetFrom(uint8_t byte, int from) {
    for (int bit = from; bit < int(kBitsPerByte); ++bit)
        if ((byte >> bit) & 1) return bit;
    return -1;
}

// The highest set bit of byte at or below bit `from`; -1 when none.
int HighestSetUpTo(uint8_t byte, int from) {
    for (int bit = from; bit >= 0; --bit)
        if ((byte >> bit) & 1) return bit;
    return -1;
}

}  // namespace

// --- header ----------------------------------------------------------------------

void KRN_TableHeader::Load(const uint8_t* bytes, bool swap) {
    mLiveCount = KRN_LoadU32(bytes + kLiveCountOffset, swap);
    mPhysicalCount = KRN_LoadU32(bytes + kPhysicalCountOffset, swap);
}

void KRN_TableHeader::Store(uint8_t* bytes, bool swap) const {
    KRN_StoreU32(bytes + kLiveCountOffset, mLiveCount, swap);
    KRN_StoreU32(bytes + kPhysicalCountOffset, mPhysicalCount, swap);
}

// --- life ------------------------------------------------------------------------

KRN_Table::KRN_Table(KRN_DataBase* dataBase, KRN_EmbededFileID fileId)
    : mDataBase(dataBase), mFileId(fileId) {
    if (dataBase != nullptr && dataBase->IsOpen()) {
        mRecordFile = dataBase->AcquireDataBaseFile(fileId.GetValue());
        mUseFromDataBase = true;
    }
}

KRN_Table::KRN_Table(KRN_DataBase* dataBase, KRN_DataBaseFile* recordFile)
    : mDataBase(dataBase), mRecordFile(recordFile) {
    if (recordFile == nullptr) throw xKRN_Exception(kErrAssertionNull);
    mFileId = recordFile->GetID();
    mUseFromDataBase = dataBase != nullptr && dataBase->ListsDataBaseFile(recordFile);
}

KRN_Table::~KRN_Table() {
    // A database that was closed first has deleted its record files.
    if (mUseFromDataBase && !mDataBase->ListsDataBaseFile(mRecordFile)) {
        mRecordFile = nullptr;
        mUseFromDataBase = false;
    }
    if (mRecordFile != nullptr) {
        // A destructor cannot report a failing close; the files stay as the
        // file layer left them.
        try {
            Close();
        } catch (const xKRN_Exception&) {
        }
    }
    mFields.DeleteItems();
    ReleaseRecordFile();
}

void KRN_Table::ReleaseRecordFile() {
    KRN_DataBaseFile* file = mRecordFile;
    mRecordFile = nullptr;
    if (mUseFromDataBase) {
        mUseFromDataBase = false;
        mDataBase->ReleaseDataBaseFile(file);
        return;
    }
    if (file != nullptr && --file->mUseCount == 0) delete file;
}

KRN_DataBaseFile* KRN_Table::RecordFile() const {
    if (mRecordFile == nullptr)
        throw xKRN_Exception(kErrAssertionFail, "KRN_Table: the table has no record file");
    return mRecordFile;
}

bool KRN_Table::IsReadOnly() const {
    return RecordFile()->IsReadOnly();
}

void KRN_Table::Open() {
    if (mOpened) return;
    AddSystemFields();
    OpenFiles();
    mOpened = true;
}

void KRN_Table::AddSystemFields() {}

namespace {

// Whether the host of the record file holds a file of one of the table's
// fields (same owner and kind, a field number above 0).
bool HasFieldFiles(KRN_DataBaseFile* recordFile) {
    KRN_DataFile* host = recordFile->GetHost();
    if (host == nullptr) return false;
    KRN_FilesTableEmb& table = host->GetFilesTable();
    const KRN_EmbededFileID id = recordFile->GetID();
    const uint32_t slots = table.GetSlotCount();
    for (uint32_t i = 1; i < slots; ++i) {
        KRN_FilesTableRecord r;
        table.ReadRecord(int32_t(i), r);
        if (!r.IsEmpty() && r.mID.GetOwner() == id.GetOwner() && r.mID.GetKind() == id.GetKind() &&
            r.mID.GetSubNumber() != 0)
            return true;
    }
    return false;
}

}  // namespace

void KRN_Table::OpenFiles() {
    KRN_DataBaseFile* file = RecordFile();
    if (!file->Exists()) {
        // Fields with files and no record file: making it empty would hide
        // every record they hold (and their indexes would be rebuilt empty).
        if (HasFieldFiles(file))
            KRN_RaiseCorruption(kErrTableIsCorrupted, "KRN_Table: record file missing");
        // A read-only database whose structure is the old stream has no
        // system tables and cannot take them: they open empty.
        KRN_DataFile* desc = mDataBase ? mDataBase->GetDescriptionFile() : nullptr;
        if (file->IsReadOnly() && desc != nullptr &&
            desc->GetHeader().GetFormatVersion() <= kLastStreamFormatVersion) {
            mRecID = 0;
            return;
        }
        Create();
    }
    LoadFiles();
}

void KRN_Table::Create() {
    KRN_DataBaseFile* file = RecordFile();
    const uint16_t count = GetFieldCount();
    for (uint32_t i = 1; i <= count; ++i) mFields.Get(i)->CreateFiles();
    file->Create();
    file->Open();
    KRN_FileCloser closer(file);
    file->mLiveCount = 0;
    file->mPhysicalCount = 0;
    file->StoreCounts();
    file->Flush();
    closer.Close();
    mRecID = 0;
}

void KRN_Table::LoadFiles() {
    KRN_DataBaseFile* file = RecordFile();
    if (!mRecordFileOpen) {
        file->Open();
        mRecordFileOpen = true;
    }
    try {
        file->LoadCounts();
        // Counts that contradict the bits are refused before any field (and
        // its index check) sees them.
        KRN_TableHeader header;
        header.mLiveCount = file->mLiveCount;
        header.mPhysicalCount = file->mPhysicalCount;
        if (!header.FitsBits(file->GetStoredBytes(), file->LastSet()) && !RecountAfterStop())
            KRN_RaiseCorruption(kErrTableIsCorrupted, "KRN_Table: record counts");
    } catch (...) {
        mRecordFileOpen = false;
        file->Close();
        throw;
    }
    mRecID = 0;
    // The values reach the disk before a record file block that makes them
    // live, whichever flush or eviction writes it.
    file->SetWrittenFirst(this, [this] {
        const uint16_t n = GetFieldCount();
        for (uint32_t i = 1; i <= n; ++i) mFields.Get(i)->FlushFiles();
    });
    const uint16_t count = GetFieldCount();
    for (uint32_t i = 1; i <= count; ++i) {
        KRN_BaseField* field = mFields.Get(i);
        // A field that cannot be opened or compiled does not keep the table
        // from opening.
        try {
            field->OpenFiles();
            const KRN_FieldDescriptor* d = field->GetDescriptor();
            if (d != nullptr && d->mMethodText != nullptr) field->CompileMethod();
        } catch (const xKRN_Exception&) {
        }
    }
    if (mDataBase == nullptr || !mDataBase->WasLeftOpen() || ConversionPending()) return;
    try {
        CutToHeldValues();
    } catch (...) {
        Close();
        throw;
    }
}

bool KRN_Table::ConversionPending() const {
    // A conversion stopped part-way leaves fields in both layouts; their
    // held counts mean nothing until the conversion, which runs again at
    // this open and writes the version last, has finished.
    KRN_DataFile* description = mDataBase->GetDescriptionFile();
    return description == nullptr ||
           description->GetHeader().GetFormatVersion() < kCurrentFormatVersion;
}

bool KRN_Table::RecountAfterStop() {
    KRN_DataBaseFile* file = RecordFile();
    // Only a writable set after an unclean close: a stop between the counts
    // and the bits they count; a read-only open repairs nothing.
    if (mDataBase == nullptr || !mDataBase->WasLeftOpen() || file->IsReadOnly()) return false;
    const uint32_t physical = file->LastSet();
    uint32_t live = 0;
    for (uint32_t r = 1; r <= physical; ++r) live += IsLive(r) ? 1 : 0;
    file->mLiveCount = live;
    file->mPhysicalCount = physical;
    file->StoreCounts();
    file->Flush();
    return true;
}

void KRN_Table::CutToHeldValues() {
    KRN_DataBaseFile* file = RecordFile();
    const uint32_t physical = file->mPhysicalCount;
    if (physical == 0) return;
    const uint16_t count = GetFieldCount();
    std::vector<KRN_BaseField*> readable;
    uint32_t held = physical;
    for (uint32_t i = 1; i <= count; ++i) {
        KRN_BaseField* field = mFields.Get(i);
        // Its files refuse reads until the key is given.
        if (field->WaitsForKey()) continue;
        try {
            held = std::min(held, field->GetHeldRecordCount());
            readable.push_back(field);
        } catch (const xKRN_Exception&) {
        }
    }
    if (held >= physical) return;
    if (file->IsReadOnly())
        KRN_RaiseCorruption(kErrTableIsCorrupted, "KRN_Table: records beyond their values");
    for (KRN_BaseField* field : readable) field->SetRecordCount(held);
    // The bits of the last byte kept must go too.
    for (uint32_t r = held + 1; r <= physical; ++r)
        if (IsLive(r)) file->SetBit(r, false);
    file->SetBitCount(held);
    if (KRN_ULongFile* lock = file->mLockFile) lock->TruncateAtRecord(held + 1);
    uint32_t live = 0;
    for (uint32_t r = 1; r <= held; ++r) live += IsLive(r) ? 1 : 0;
    file->mLiveCount = live;
    file->mPhysicalCount = held;
    file->StoreCounts();
    for (KRN_BaseField* field : readable) field->FlushFiles();
    file->Flush();
}

void KRN_Table::Close() {
    KRN_DataBaseFile* file = RecordFile();
    file->SetWrittenFirst(this, nullptr);
    const uint16_t count = GetFieldCount();
    for (uint32_t i = 1; i <= count; ++i) mFields.Get(i)->CloseFiles();
    // Only this object's open: other tables on the record file keep theirs.
    if (mRecordFileOpen) {
        mRecordFileOpen = false;
        file->Close();
    }
    if (KRN_ULongFile* lock = file->mLockFile) {
        file->mLockFile = nullptr;
        std::unique_ptr<KRN_ULongFile> owner(lock);
        if (lock->IsOpen()) lock->Close();
        lock->Delete();
    }
}

void KRN_Table::Reopen() {
    Close();
    LoadFiles();
}

void KRN_Table::Flush() {
    KRN_DataBaseFile* file = RecordFile();
    try {
        // The values go out before the counts and bits that make them live:
        // a stop in between leaves values no record names, never a record
        // without its values.
        const uint16_t count = GetFieldCount();
        for (uint32_t i = 1; i <= count; ++i) mFields.Get(i)->FlushFiles();
        file->Flush();
        for (uint32_t i = 1; i <= count; ++i) mFields.Get(i)->TableFlushed();
    } catch (const xKRN_Exception& e) {
        file->mFailedFlush = e.GetCode();
        throw;
    }
    file->mFailedFlush = 0;
    // The database's own files are flushed by the file set itself.
}

void KRN_Table::RefuseAfterFailedFlush() {
    const int32_t code = RecordFile()->mFailedFlush;
    if (code == 0) return;
    KRN_String text;
    text.Assign("Can't be updated: the last flush of the table failed (error ");
    text.AppendLong(code);
    text.Append("); a flush must succeed first");
    throw xKRN_Exception(kErrCantBeUpdated, text.CStr());
}

void KRN_Table::RefuseAwaitedKeys() const {
    const uint16_t count = GetFieldCount();
    for (uint32_t i = 1; i <= count; ++i)
        if (mFields.Get(i)->WaitsForKey()) throw xKRN_WrongEncryptionKey();
}

void KRN_Table::DeleteFiles() {
    KRN_DataBaseFile* file = RecordFile();
    const uint16_t count = GetFieldCount();
    for (uint32_t i = 1; i <= count; ++i) mFields.Get(i)->DeleteFiles();
    if (KRN_ULongFile* lock = file->mLockFile) {
        file->mLockFile = nullptr;
        std::unique_ptr<KRN_ULongFile> owner(lock);
        lock->CloseAndDelete();
    }
    if (mRecordFileOpen) {
        mRecordFileOpen = false;
        file->Close();
    }
    file->Delete();
    file->mLiveCount = 0;
    file->mPhysicalCount = 0;
}

void KRN_Table::Truncate() {
    if (IsReadOnly()) return;
    RefuseAfterFailedFlush();
    RefuseAwaitedKeys();
    Close();
    DeleteFiles();
    Create();
    LoadFiles();
}

// --- counts and live bits ------------------------------------------------------------

KRN_TableHeader KRN_Table::GetHeader() const {
    KRN_TableHeader h;
    if (mRecordFile != nullptr) {
        h.mLiveCount = mRecordFile->mLiveCount;
        h.mPhysicalCount = mRecordFile->mPhysicalCount;
    }
    return h;
}

uint32_t KRN_Table::GetLiveCount() const {
    return mRecordFile ? mRecordFile->mLiveCount : 0;
}

uint32_t KRN_Table::GetPhysicalCount() const {
    return mRecordFile ? mRecordFile->mPhysicalCount : 0;
}

void KRN_Table::WriteHeader() {
    RecordFile()->StoreCounts();
}

bool KRN_Table::IsLive(uint32_t recID) {
    if (recID == 0) return false;
    return KRN_ReadStoredBit(RecordFile(), mLiveSpan, recID);
}

uint32_t KRN_Table::NextLive(uint32_t r) {
    KRN_DataBaseFile* file = RecordFile();
    const uint64_t stored = file->GetStoredBytes();
    // r itself is excluded: start at the bit after it.
    uint64_t index = r / kBitsPerByte;
    int from = int(r % kBitsPerByte);
    for (; index < stored; ++index, from = 0) {
        file->LoadByte(uint32_t(index));
        const int bit = LowestSetFrom(file->GetWindowByte(), from);
        if (bit >= 0) return uint32_t(index * kBitsPerByte + uint32_t(bit) + 1);
    }
    return 0;
}

uint32_t KRN_Table::PrevLive(uint32_t r) {
    if (r <= 1) return 0;
    KRN_DataBaseFile* file = RecordFile();
    const uint64_t stored = file->GetStoredBytes();
    if (stored == 0) return 0;
    // The last candidate is r - 1, bit r - 2; records above the stored
    // bits do not exist.
    uint64_t last = uint64_t(r) - 2;
    if (last >= stored * kBitsPerByte) last = stored * kBitsPerByte - 1;
    int64_t index = int64_t(last / kBitsPerByte);
    int from = int(last % kBitsPerByte);
    for (; index >= 0; --index, from = kBitsPerByte - 1) {
        file->LoadByte(uint32_t(index));
        const int bit = HighestSetUpTo(file->GetWindowByte(), from);
        if (bit >= 0) return uint32_t(uint64_t(index) * kBitsPerByte + uint32_t(bit) + 1);
    }
    return 0;
}

KRN_KeySource* KRN_Table::GetKeySource(uint16_t position) const {
    return GetField(position);
}

KRN_BitSet* KRN_Table::GetRecords() {
    return RecordFile()->ToBitSet();
}

KRN_BitSet* KRN_Table::MakeEmptySet() const {
    return new KRN_BitSet(GetPhysicalCount());
}

// --- records -------------------------------------------------------------------------

void KRN_Table::LoadRecord(uint32_t recID, bool tolerant) {
    const uint16_t count = GetFieldCount();
    for (uint32_t i = 1; i <= count; ++i) {
        KRN_BaseField* field = mFields.Get(i);
        if (field->IsMethod()) {
            field->SetRecID(recID);
            continue;
        }
        // Never read as blank, even when tolerant: a value not readable yet.
        if (field->WaitsForKey()) throw xKRN_WrongEncryptionKey();
        if (!tolerant) {
            field->ReadValue(recID, nullptr);
            continue;
        }
        try {
            field->ReadValue(recID, nullptr);
        } catch (const xKRN_Exception&) {
            field->SetBlank();
        }
    }
}

uint32_t KRN_Table::AddRecord(bool check) {
    KRN_DataBaseFile* file = RecordFile();
    RefuseAfterFailedFlush();
    RefuseAwaitedKeys();
    if (check) CheckUniqueAll();
    uint32_t recID;
    if (file->mLiveCount == file->mPhysicalCount) {
        recID = ++file->mPhysicalCount;
    } else {
        recID = file->FirstClear();
        // Counts that promise a free slot the bits do not have: take the next
        // slot rather than a record that exists.
        if (recID == 0 || recID > file->mPhysicalCount) recID = ++file->mPhysicalCount;
    }
    mRecID = recID;
    const uint16_t count = GetFieldCount();
    // Every field names the new record before any is written: a method
    // evaluated on the way reads the pending values from the buffers, also
    // of the fields listed after it, never the record's slot in their files.
    for (uint32_t i = 1; i <= count; ++i) mFields.Get(i)->SetRecID(recID);
    for (uint32_t i = 1; i <= count; ++i) mFields.Get(i)->WriteValue(recID);
    ++file->mLiveCount;
    WriteHeader();
    file->SetBit(recID, true);
    if (KRN_ULongFile* lock = file->mLockFile) lock->PutValue(recID, 0);
    return recID;
}

KRN_Table::OldValuesRelease::~OldValuesRelease() {
    for (KRN_BaseField* f : mFields) f->FreeOldValue();
}

bool KRN_Table::SettleStoredChange(KRN_BaseField* field) {
    field->LoadOldValue();
    if (field->IsValueChanged()) return true;
    field->FreeOldValue();
    field->SetChanged(false);
    return false;
}

void KRN_Table::WriteChangedFields() {
    const uint16_t count = GetFieldCount();
    for (uint32_t i = 1; i <= count; ++i) {
        KRN_BaseField* field = mFields.Get(i);
        if (field->IsChanged()) field->WriteValue(mRecID);
    }
}

bool KRN_Table::UpdateRecord(bool check) {
    // Without a current record there is no slot to write: record 0 would
    // put every value before the start of its file.
    if (mRecID == 0) return false;
    if (check && !CanChangeRecord(mRecID)) return false;
    RefuseAfterFailedFlush();
    RefuseAwaitedKeys();
    const uint16_t count = GetFieldCount();
    std::vector<KRN_BaseField*> stored;
    stored.reserve(count);
    OldValuesRelease release(stored);
    for (uint32_t i = 1; i <= count; ++i) {
        KRN_BaseField* field = mFields.Get(i);
        if ((field->GetFlags() & kFieldStorage) == 0) continue;
        stored.push_back(field);
        if (field->IsChanged()) SettleStoredChange(field);
    }
    // A calculated field changed when its method reads a field that did:
    // asked once every stored field has settled, and before any is written
    // (a write clears the flag the method asks).
    for (uint32_t i = 1; i <= count; ++i) mFields.Get(i)->MarkChangedByMethod();
    WriteChangedFields();
    return true;
}

bool KRN_Table::DeleteRecord(bool force) {
    if (mRecID == 0) return false;
    if (!force && !CanChangeRecord(mRecID)) return false;
    // Another table object on the same record file may have deleted it
    // already; counting it out twice would hide the records that remain.
    if (!IsLive(mRecID)) return false;
    RefuseAfterFailedFlush();
    RefuseAwaitedKeys();
    KRN_DataBaseFile* file = RecordFile();
    const uint32_t deleted = mRecID;
    const uint16_t count = GetFieldCount();
    for (uint32_t i = 1; i <= count; ++i) mFields.Get(i)->DeleteValue(deleted);
    file->SetBit(deleted, false);
    if (file->mLiveCount != 0) --file->mLiveCount;
    if (file->mLiveCount == 0) {
        TrimTail();
        mRecID = 0;
    } else if (deleted == file->mPhysicalCount) {
        TrimTail();
        mRecID = file->mPhysicalCount;
    } else {
        mRecID = NextLive(deleted);
    }
    WriteHeader();
    if (mRecID != 0) LoadRecord(mRecID, false);
    return true;
}

void KRN_Table::TrimTail() {
    KRN_DataBaseFile* file = RecordFile();
    const uint32_t last = PrevLive(file->mPhysicalCount);
    const uint16_t count = GetFieldCount();
    for (uint32_t i = 1; i <= count; ++i) mFields.Get(i)->SetRecordCount(last);
    file->SetBitCount(last);
    if (KRN_ULongFile* lock = file->mLockFile) lock->TruncateAtRecord(last + 1);
    file->mPhysicalCount = last;
}

bool KRN_Table::FirstRecord() {
    KRN_DataBaseFile* file = RecordFile();
    if (file->mLiveCount == 0) {
        mRecID = 0;
        return false;
    }
    const uint32_t r = NextLive(0);
    if (r == 0) return false;
    mRecID = r;
    LoadRecord(r, false);
    return true;
}

bool KRN_Table::LastRecord() {
    KRN_DataBaseFile* file = RecordFile();
    if (file->mLiveCount == 0) {
        mRecID = 0;
        return false;
    }
    const uint64_t bits = file->GetStoredBytes() * kBitsPerByte;
    const uint32_t r = PrevLive(uint32_t(std::min<uint64_t>(bits, 0xFFFFFFFEu) + 1));
    if (r == 0) return false;
    mRecID = r;
    LoadRecord(r, false);
    return true;
}

bool KRN_Table::NextRecord(bool tolerant) {
    if (mRecID == 0) return false;
    const uint32_t r = NextLive(mRecID);
    if (r == 0) return false;
    mRecID = r;
    LoadRecord(r, tolerant);
    return true;
}

bool KRN_Table::PrevRecord() {
    if (mRecID == 0) return false;
    const uint32_t r = PrevLive(mRecID);
    if (r == 0) return false;
    mRecID = r;
    LoadRecord(r, false);
    return true;
}

bool KRN_Table::GoToRecord(uint32_t recID) {
    if (recID == 0) {
        mRecID = 0;
        return false;
    }
    if (!IsLive(recID)) return false;
    mRecID = recID;
    LoadRecord(recID, false);
    return true;
}

// --- record locks --------------------------------------------------------------------

bool KRN_Table::CanChangeRecord(uint32_t recID) {
    if (IsReadOnly()) return false;
    const uint32_t locker = GetRecordLocker(recID);
    return locker == 0 || locker == KRN_GetCurrentThreadID();
}

KRN_ULongFile* KRN_Table::MakeLockFile() {
    KRN_DataBaseFile* file = RecordFile();
    if (file->mLockFile != nullptr) return file->mLockFile;
    KRN_DataFile* host = mDataBase ? mDataBase->GetIndexFile(false) : nullptr;
    if (host == nullptr) throw xKRN_Exception(kErrAssertionNull);
    const KRN_EmbededFileID id(mFileId.GetOwner(), kKindRecordLockFile, mFileId.GetSubNumber());
    auto* lock = new KRN_ULongFile(host, id);
    std::unique_ptr<KRN_ULongFile> owner(lock);
    // A lock file left by a run that ended without closing the table holds
    // the threads of that run: it is made again, every record free.
    lock->Create();
    lock->Open();
    const uint64_t length = uint64_t(file->mPhysicalCount) * KRN_ULongFile::kValueSize;
    lock->SetLength(0);
    lock->SetLength(length);
    if (length != 0) lock->ZeroFill(0, length);
    owner.release();
    file->mLockFile = lock;
    return lock;
}

bool KRN_Table::LockRecord(uint32_t recID) {
    if (recID == 0 || recID > GetPhysicalCount()) return false;
    KRN_ULongFile* lock = MakeLockFile();
    const uint32_t me = KRN_GetCurrentThreadID();
    const uint32_t holder = lock->GetValue(recID);
    if (holder == 0) {
        lock->PutValue(recID, me);
        return true;
    }
    return holder == me;
}

void KRN_Table::UnlockRecord(uint32_t recID) {
    KRN_ULongFile* lock = mRecordFile ? mRecordFile->mLockFile : nullptr;
    if (lock == nullptr) return;
    const uint32_t me = KRN_GetCurrentThreadID();
    if (recID == 0 || recID > GetPhysicalCount() || lock->GetValue(recID) != me)
        throw xKRN_Exception(kErrAssertionFail);
    lock->PutValue(recID, 0);
}

uint32_t KRN_Table::GetRecordLocker(uint32_t recID) {
    KRN_ULongFile* lock = mRecordFile ? mRecordFile->mLockFile : nullptr;
    if (lock == nullptr || recID == 0 || recID > GetPhysicalCount()) return 0;
    return lock->GetValue(recID);
}

// --- fields ----------------------------------------------------------------------

uint16_t KRN_Table::FieldPositionFor(const KRN_BaseField* field) const {
    const uint32_t count = mFields.GetCount();
    const uint32_t order = field ? OrderOf(field) : 0;
    if (order == 0) return static_cast<uint16_t>(count + 1);
    for (uint32_t i = count; i >= 1; --i)
        if (OrderOf(mFields.Get(i)) < order) return static_cast<uint16_t>(i + 1);
    return 1;
}

uint16_t KRN_Table::AddField(KRN_BaseField* field) {
    if (field == nullptr) throw xKRN_Exception(kErrAssertionNull);
    const uint16_t position = FieldPositionFor(field);
    mFields.Add(field);
    // Shift the fields after the position one place up.
    for (uint32_t i = mFields.GetCount(); i > position; --i) mFields.Set(i, mFields.Get(i - 1));
    mFields.Set(position, field);
    return position;
}

void KRN_Table::RemoveField(KRN_BaseField* field) {
    const uint32_t position = mFields.Find(field);
    if (position != 0) mFields.RemoveAt(position, true);
}

uint16_t KRN_Table::FindField(const KRN_BaseField* field) const {
    const uint16_t position = GetFieldPosition(field);
    return position != 0 ? uint16_t(position + mLeadingFieldsLacked) : 0;
}

uint16_t KRN_Table::GetFieldPosition(const KRN_BaseField* field) const {
    return static_cast<uint16_t>(mFields.Find(const_cast<KRN_BaseField*>(field)));
}

void KRN_Table::SetLeadingFieldsLacked(uint16_t count) {
    if (mFields.GetCount() != 0)
        throw xKRN_Exception(kErrAssertionFail,
                             "KRN_Table::SetLeadingFieldsLacked: the table has fields");
    mLeadingFieldsLacked = count;
}

void KRN_Table::ForEachField(FieldOperation op, uint16_t first) {
    const uint16_t count = GetFieldCount();
    for (uint32_t i = first == 0 ? 1 : first; i <= count; ++i) (this->*op)(mFields.Get(i));
}

void KRN_Table::SetBlank() {
    const uint16_t count = GetFieldCount();
    for (uint32_t i = 1; i <= count; ++i) mFields.Get(i)->SetBlank();
}

void KRN_Table::CheckUniqueAll() {
    ForEachField(&KRN_Table::CheckUniqueForAdd, 1);
}

void KRN_Table::CheckUniqueForAdd(KRN_BaseField*) {}

void KRN_Table::CheckUniqueForUpdate(KRN_BaseField*) {}

// --- sort maps ---------------------------------------------------------------------

namespace {

// A sort map being built: unless it completes, the map's file goes, the
// index's read window and open are taken back and the field loses its
// index, which its next use builds again.
class SortMapUndo {
public:
    explicit SortMapUndo(KRN_BaseField* field) : mField(field) {}
    ~SortMapUndo() {
        if (mDone) return;
        try {
            if (mMap != nullptr) {
                KRN_CloseFully(mMap);
                if (mMap->Exists()) mMap->Delete();
            }
            if (mIndex != nullptr) {
                mIndex->SetReadWindow(0, 0);
                if (mIndexOpen) mIndex->Close();
            }
            mField->DropIndex(true);
        } catch (...) {
            // The failure that got here is the one the caller hears of.
        }
    }
    SortMapUndo(const SortMapUndo&) = delete;
    SortMapUndo& operator=(const SortMapUndo&) = delete;

    void IndexOpened(KRN_SecondaryIndex* index) {
        mIndex = index;
        mIndexOpen = true;
    }
    void IndexClosed() { mIndexOpen = false; }
    void MapMade(KRN_SM* map) { mMap = map; }
    void Done() { mDone = true; }

private:
    KRN_BaseField* mField;
    KRN_SecondaryIndex* mIndex = nullptr;
    KRN_SM* mMap = nullptr;
    bool mIndexOpen = false;
    bool mDone = false;
};

}  // namespace

KRN_SM* KRN_Table::MakeSortMap(KRN_BaseField* field) {
    if (field == nullptr || field->GetDescriptor() == nullptr)
        throw xKRN_Exception(kErrAssertionNull);
    const uint32_t physical = GetPhysicalCount();
    if (physical == 0) return nullptr;
    KRN_FieldDescriptor* d = field->GetDescriptor();
    if (d->mIndex == nullptr && (d->mFlags & kFieldIndexed) != 0) field->LoadIndex();
    KRN_SecondaryIndex* index = d->mIndex;
    KRN_DataFile* host = mDataBase ? mDataBase->GetIndexFile(false) : nullptr;
    if (index == nullptr || host == nullptr) return nullptr;

    SortMapUndo undo(field);
    index->SetField(field);
    index->Open();
    undo.IndexOpened(index);
    // A mostly ordered index is read ahead in large blocks; a scattered one
    // would only fill the cache with pages read out of turn.
    if (index->GetInventory().GetDisorder() <= kReadAheadMaxDisorder)
        index->SetReadWindow(0, index->GetLength());
    auto map = std::make_unique<KRN_SM>(
        physical + 1, host,
        KRN_FieldFileID(KRN_FieldFile::SortMap, mFileId, field->GetFieldNumber()), field);
    undo.MapMade(map.get());
    map->Create();
    map->Open();
    uint32_t firstRank = 1;
    if ((d->mFlags & kFieldNullable) != 0) {
        // NULL sorts first, as one rank, whether or not any record is NULL.
        std::unique_ptr<KRN_BitSet> nulls(field->FindNulls());
        if (nulls)
            nulls->ForEachMember([&map, physical](uint32_t r) {
                if (r <= physical) map->Put(r, 1);
            });
        firstRank = 2;
    }
    index->WriteRanks(map.get(), firstRank);
    index->SetReadWindow(0, 0);
    index->Close();
    undo.IndexClosed();
    undo.Done();
    return map.release();
}
