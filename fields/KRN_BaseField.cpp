// KRN_BaseField: construction, copying, attachment to a table, the value
// operations that need nothing but the value buffer, the flag word's own
// rules, the key protocol with the index and the build's sorter (a NULL
// value stores no key and only counts), and destruction with the shared
// descriptor.
//
// The column's files are created, opened, sized and closed here; making
// their objects needs the database's files. Operations that need a layer
// the engine does not have yet (index flags, searches, text conversion,
// descriptions, encryption, the database's files) raise code 307 with a
// message naming the operation, so a caller fails cleanly instead of
// reading a value that was never produced.
#include "fields/KRN_BaseField.h"

#include <cassert>
#include <cstring>
#include <memory>

#include "kernel/KRN_BitSetFile.h"
#include "kernel/KRN_Compressor.h"
#include "kernel/KRN_EmbededFile.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_SM.h"
#include "pages/KRN_FieldSorter.h"
#include "pages/KRN_IndexKinds.h"
#include "pages/KRN_SecondaryIndex.h"
#include "tables/KRN_Table.h"

namespace {

[[noreturn]] void NotAvailable(const char* operation) {
    KRN_String text("KRN_BaseField::");
    text.Append(operation);
    text.Append(" is not available");
    throw xKRN_Exception(kErrAssertionFail, text.CStr());
}

// Calls f on the column's data file, second file and NULL file, in this
// order, each only when it exists.
template <class F>
void ForEachFile(KRN_FieldDescriptor* d, F f) {
    if (d == nullptr) return;
    if (d->mDataFile != nullptr) f(d->mDataFile);
    if (d->mSecondFile != nullptr) f(d->mSecondFile);
    if (d->mNullFile != nullptr) f(d->mNullFile);
}

// Holds an index lock for a scope; a system wait that fails raises 307.
class IndexLockHolder {
public:
    explicit IndexLockHolder(KRN_Mutex& mutex) : mMutex(mutex) {
        if (!mMutex.Lock(kKRN_WaitForever)) throw xKRN_Exception(kErrAssertionFail);
    }
    ~IndexLockHolder() { mMutex.Unlock(); }
    IndexLockHolder(const IndexLockHolder&) = delete;
    IndexLockHolder& operator=(const IndexLockHolder&) = delete;

private:
    KRN_Mutex& mMutex;
};

// A close that fails while a descriptor dies cannot be reported.
void CloseQuietly(KRN_File* file) {
    if (file == nullptr) return;
    try {
        file->Close();
    } catch (const xKRN_Exception&) {
    }
}

}  // namespace

KRN_BaseField::KRN_BaseField(const char* name, KRN_FieldType type, KRN_FieldFlags flags)
    : mOrigin(this) {
    if (name == nullptr) return;
    mDescriptor = new KRN_FieldDescriptor;
    mDescriptor->mType = type;
    mName.Assign(name);
    // The storage class is not constructed yet, so only the base's rules
    // apply here.
    KRN_BaseField::SetFlags(flags, false);
}

KRN_BaseField::~KRN_BaseField() {
    delete mQueryText;
    mQueryText = nullptr;
    ReleaseDescriptor();
    FreeOldValue();
}

void KRN_BaseField::ReleaseDescriptor() {
    KRN_FieldDescriptor* d = mDescriptor;
    mDescriptor = nullptr;
    if (d == nullptr || --d->mRefCount != 0) return;
    // Compiled methods are made, and so deleted, only by the method layer.
    assert(d->mCompiledMethod == nullptr);
    if (KRN_SecondaryIndex* index = d->mIndex) {
        d->mIndex = nullptr;
        // Every open share of the index goes, so its header is written.
        try {
            while (index->IsOpen()) index->Close();
        } catch (const xKRN_Exception&) {
        }
        delete index;
    }
    CloseQuietly(d->mDataFile);
    CloseQuietly(d->mSecondFile);
    CloseQuietly(d->mNullFile);
    CloseQuietly(d->mSortMap);
    // The storage stays on disk: only the objects go.
    delete d->mSortMap;
    delete d->mDataFile;
    delete d->mSecondFile;
    delete d->mNullFile;
    delete d->mMethodText;
    delete d->mCompressor;
    delete d;
}

// --- attachment --------------------------------------------------------------

void KRN_BaseField::SetTable(KRN_Table* table, bool registerField, bool skipMethod) {
    if (table == nullptr) return;
    mTable = table;
    if (registerField) {
        table->AddField(this);
        if (!skipMethod && mDescriptor != nullptr && mDescriptor->mMethodText != nullptr) {
            // A method that does not compile leaves the field attached and
            // its method uncompiled.
            try {
                CompileMethod();
            } catch (const xKRN_Exception&) {
            }
        }
        CreateStorage(GetFieldNumber());
        LoadIndex();
    }
    mRecID = table->GetRecID();
}

void KRN_BaseField::InitFrom(KRN_BaseField* source, KRN_Table* table) {
    if (source == nullptr) throw xKRN_Exception(kErrAssertionNull);
    CopyProperties(*source);
    if (source->mDescriptor != mDescriptor) {
        KRN_FieldDescriptor* shared = source->mDescriptor;
        if (shared != nullptr) ++shared->mRefCount;
        ReleaseDescriptor();
        mDescriptor = shared;
    }
    mName.Assign(source->mName);
    mOrigin = source;
    if (table != nullptr) SetTable(table, true, false);
    mBaseObject = source->mBaseObject;
}

void KRN_BaseField::CopyProperties(const KRN_BaseField&) {}

void KRN_BaseField::SetBaseObject(RDL_BaseObject* baseObject) {
    mBaseObject = baseObject;
}

KRN_DataBase* KRN_BaseField::GetDataBase() const {
    return mTable ? mTable->GetDataBase() : nullptr;
}

uint16_t KRN_BaseField::GetFieldNumber() const {
    return mTable ? mTable->FindField(this) : 0;
}

bool KRN_BaseField::IsTemporary() const {
    // Temporary tables (those of cursors) have negative numbers.
    return mTable != nullptr && mTable->GetTableNumber() < 0;
}

// --- the current value ----------------------------------------------------------

void KRN_BaseField::SetBlank() {
    if (mValue != nullptr) std::memset(mValue, 0, GetDataSize());
    mNull = 1;
    mChanged = 1;
}

bool KRN_BaseField::IsNull() const {
    return (GetFlags() & kFieldNullable) != 0 && mNull != 0;
}

void KRN_BaseField::SetData(const void* value) {
    if (mValue != nullptr && value != nullptr) std::memmove(mValue, value, GetDataSize());
    mNull = 0;
    mChanged = 1;
}

uint32_t KRN_BaseField::GetData(void* buffer) const {
    const uint32_t size = GetDataSize();
    if (buffer != nullptr && mValue != nullptr) std::memmove(buffer, mValue, size);
    return size;
}

void KRN_BaseField::CalcValue(uint32_t recID, void*) {
    mRecID = recID;
    mNull = 1;
}

uint32_t KRN_BaseField::GetKeyLength(const void*) const {
    return GetDataSize();
}

uint32_t KRN_BaseField::GetMaxKeyLength() const {
    return GetDataSize();
}

uint8_t KRN_BaseField::GetRootByte(const void* value) const {
    const KRN_RootByteFunc rootByte = GetKeyTraits().mRootByte;
    if (rootByte == nullptr) return 0;
    const void* v = value ? value : mValue;
    return v ? rootByte(v) : 0;
}

// The field's ciphers are its data file's; a field without one (calculated,
// record identifier) has none.
KRN_SmartPtr<KRN_Encryption> KRN_BaseField::GetEncryptor() {
    if (mDescriptor == nullptr || mDescriptor->mDataFile == nullptr) return {};
    return mDescriptor->mDataFile->GetEncryptor();
}

KRN_SmartPtr<KRN_Encryption> KRN_BaseField::GetDecryptor() {
    if (mDescriptor == nullptr || mDescriptor->mDataFile == nullptr) return {};
    return mDescriptor->mDataFile->GetDecryptor();
}

void KRN_BaseField::SwapBytes(void*) {}

void KRN_BaseField::UnusedSlot(void*) {}

void KRN_BaseField::AllocOldValue() {
    FreeOldValue();
    mOldValue = new uint8_t[GetDataSize()]();
}

void KRN_BaseField::FreeOldValue() {
    delete[] mOldValue;
    mOldValue = nullptr;
}

void KRN_BaseField::SwapValueBuffers() {
    uint8_t* current = mValue;
    mValue = mOldValue;
    mOldValue = current;
}

void KRN_BaseField::SetQueryText(KRN_String* text) {
    if (text == mQueryText) return;
    delete mQueryText;
    mQueryText = text;
}

// --- flags ---------------------------------------------------------------------

KRN_FieldFlags KRN_BaseField::GetFlags() const {
    return mDescriptor ? mDescriptor->mFlags : 0;
}

void KRN_BaseField::SetFlags(KRN_FieldFlags mask, bool save) {
    if (mDescriptor == nullptr) return;
    if (mask & kFieldUnique) mask |= kFieldUniqueImplies;
    const KRN_FieldFlags old = mDescriptor->mFlags;
    if ((old & mask) == mask) return;
    if (save && mDescriptor->mDescriptionItem != 0) NotAvailable("SetFlags (saving)");
    mDescriptor->mFlags = KRN_FieldFlags(old | mask);
    try {
        if (mDescriptor->mIndex == nullptr) {
            LoadIndex();
        } else if (((old ^ mDescriptor->mFlags) & kFieldUnique) != 0) {
            NotAvailable("SetFlags (index kind)");
        }
        if (((old ^ mDescriptor->mFlags) & kFieldNullable) != 0) {
            CreateNullFile();
            if (mDescriptor->mNullFile != nullptr && mTable != nullptr)
                NotAvailable("SetFlags (NULL file)");
        }
    } catch (...) {
        if (mDescriptor != nullptr) mDescriptor->mFlags = old;
        throw;
    }
}

void KRN_BaseField::ClearFlags(KRN_FieldFlags mask, bool save) {
    if (mDescriptor == nullptr) return;
    const KRN_FieldFlags old = mDescriptor->mFlags;
    if ((old & mask) == 0) return;
    // A field never saved has no description item to write to.
    if (save && mDescriptor->mDescriptionItem != 0) NotAvailable("ClearFlags (saving)");
    mDescriptor->mFlags = KRN_FieldFlags(old & ~mask);
    const KRN_FieldFlags changed = KRN_FieldFlags(old ^ mDescriptor->mFlags);
    try {
        if (mDescriptor->mIndex != nullptr && (changed & (kFieldUnique | kFieldIndexed)) != 0)
            NotAvailable("ClearFlags (index)");
        if ((changed & kFieldNullable) != 0 && mDescriptor->mNullFile != nullptr)
            NotAvailable("ClearFlags (NULL file)");
    } catch (...) {
        mDescriptor->mFlags = old;
        throw;
    }
}

void KRN_BaseField::LoadIndex() {
    if (mDescriptor == nullptr || mTable == nullptr) return;
    if ((mDescriptor->mFlags & kFieldIndexed) == 0 || mDescriptor->mIndex != nullptr) return;
    mDescriptor->mIndex = NewIndex((mDescriptor->mFlags & kFieldUnique) != 0);
    if (mDescriptor->mSortMap == nullptr) GetSortMap(false);
}

void KRN_BaseField::CreateNullFile() {
    if (mDescriptor == nullptr || mTable == nullptr) return;
    if ((mDescriptor->mFlags & kFieldNullable) == 0 || mDescriptor->mNullFile != nullptr) return;
    NotAvailable("CreateNullFile");
}

void KRN_BaseField::CompileMethod() {
    if (mDescriptor == nullptr) return;
    if (mBaseObject != nullptr && mDescriptor->mMethodText != nullptr)
        NotAvailable("CompileMethod");
}

// --- the column's files --------------------------------------------------------

void KRN_BaseField::CreateFiles() {
    ForEachFile(mDescriptor, [](KRN_EmbededFile* f) { f->Create(); });
}

void KRN_BaseField::DeleteFiles() {
    ForEachFile(mDescriptor, [](KRN_EmbededFile* f) { f->CloseAndDelete(); });
}

void KRN_BaseField::OpenFiles() {
    ForEachFile(mDescriptor, [](KRN_EmbededFile* f) { f->Open(); });
    LoadIndex();
}

void KRN_BaseField::CloseFiles() {
    ForEachFile(mDescriptor, [](KRN_EmbededFile* f) { f->Close(); });
}

void KRN_BaseField::FlushFiles() {
    ForEachFile(mDescriptor, [](KRN_EmbededFile* f) { f->Flush(); });
}

void KRN_BaseField::SetRecordCount(uint32_t recordCount) {
    if (mDescriptor == nullptr) return;
    if (KRN_EmbededFile* data = mDescriptor->mDataFile) {
        data->Open();
        KRN_FileCloser closer(data);
        const uint64_t length = uint64_t(recordCount) * GetDataSize();
        const uint64_t old = data->GetLength();
        // A data file of the right length means the column is sized already.
        if (old == length) {
            closer.Close();
            return;
        }
        data->SetLength(length);
        if (length > old) data->ZeroFill(old, length - old);
        closer.Close();
    }
    if (KRN_BitSetFile* nulls = mDescriptor->mNullFile) {
        nulls->Open();
        KRN_FileCloser closer(nulls);
        nulls->SetBitCount(recordCount);
        closer.Close();
    }
}

void KRN_BaseField::DeleteValue(uint32_t recID) {
    KRN_BitSetFile* nulls = mDescriptor ? mDescriptor->mNullFile : nullptr;
    // A bit beyond the file already reads as clear.
    if (nulls == nullptr || recID == 0) return;
    if ((recID - 1) / 8 < nulls->GetStoredBytes()) nulls->SetBit(recID, false);
}

// --- operations of layers still to come ---------------------------------------

KRN_BitSet* KRN_BaseField::FindNulls() {
    NotAvailable("FindNulls");
}
void KRN_BaseField::SetName(const char*, bool) {
    NotAvailable("SetName");
}
KRN_String* KRN_BaseField::GetString(uint32_t) {
    NotAvailable("GetString");
}
KRN_String* KRN_BaseField::GetXMLString() {
    NotAvailable("GetXMLString");
}
char* KRN_BaseField::GetStringTo(char*, uint16_t) {
    NotAvailable("GetStringTo");
}
void KRN_BaseField::SetString(const char*) {
    NotAvailable("SetString");
}
void KRN_BaseField::SetXMLString(KRN_String&) {
    NotAvailable("SetXMLString");
}
bool KRN_BaseField::FindKey(uint32_t&) {
    NotAvailable("FindKey");
}
KRN_BitSet* KRN_BaseField::FindValue(const void*) {
    NotAvailable("FindValue");
}
KRN_ArraySet* KRN_BaseField::FindValueArray(const void*) {
    NotAvailable("FindValueArray");
}
KRN_BitSet* KRN_BaseField::FindRange(const void*, bool, const void*, bool) {
    NotAvailable("FindRange");
}
KRN_ArraySet* KRN_BaseField::FindRangeArray(const void*, bool, const void*, bool) {
    NotAvailable("FindRangeArray");
}
KRN_Set* KRN_BaseField::Find() {
    NotAvailable("Find");
}
KRN_Set* KRN_BaseField::FindByCondition(const SQL_Condition*) {
    NotAvailable("FindByCondition");
}
KRN_Set* KRN_BaseField::FindLike(const char*, bool) {
    return nullptr;
}
KRN_Set* KRN_BaseField::FindRegEx(const char*, bool) {
    return nullptr;
}
KRN_SecondaryIndex* KRN_BaseField::NewIndex(bool unique) {
    if (unique) return new KRN_SXUnique(GetFieldNumber(), this);
    return new KRN_SXNotUnique(GetFieldNumber(), this);
}
void KRN_BaseField::CreateIndex() {
    NotAvailable("CreateIndex");
}
void KRN_BaseField::DropIndex(bool) {
    NotAvailable("DropIndex");
}
void KRN_BaseField::RebuildIndex() {
    NotAvailable("RebuildIndex");
}
bool KRN_BaseField::BuildIndex() {
    NotAvailable("BuildIndex");
}
KRN_SM* KRN_BaseField::GetSortMap(bool) {
    NotAvailable("GetSortMap");
}
void KRN_BaseField::OptimizeIndex() {
    NotAvailable("OptimizeIndex");
}
bool KRN_BaseField::Diagnose(KRN_String&, bool) {
    NotAvailable("Diagnose");
}
bool KRN_BaseField::DiagnoseEmpty(KRN_String&, bool) {
    NotAvailable("DiagnoseEmpty");
}
bool KRN_BaseField::DiagnoseRecords(KRN_String&, bool) {
    NotAvailable("DiagnoseRecords");
}
void KRN_BaseField::LoadDescription(RDL_SysItem*) {
    NotAvailable("LoadDescription");
}
uint32_t KRN_BaseField::SaveDescription() {
    NotAvailable("SaveDescription");
}
void KRN_BaseField::WriteToStream(KRN_EmbededFile*) {
    NotAvailable("WriteToStream");
}
void KRN_BaseField::ReadFromStream(KRN_EmbededFile*) {
    NotAvailable("ReadFromStream");
}
void KRN_BaseField::CreateStorage(uint16_t) {
    NotAvailable("CreateStorage");
}
void KRN_BaseField::Create() {
    NotAvailable("Create");
}
void KRN_BaseField::DeleteDescription() {
    NotAvailable("DeleteDescription");
}
void KRN_BaseField::SetFieldNumber(uint16_t) {
    NotAvailable("SetFieldNumber");
}
void KRN_BaseField::CopyValues(KRN_BaseField*, bool) {
    NotAvailable("CopyValues");
}
void KRN_BaseField::CopyVarValues(KRN_BaseField*, bool) {
    NotAvailable("CopyVarValues");
}
void KRN_BaseField::InheritEncryption() {
    NotAvailable("InheritEncryption");
}
bool KRN_BaseField::IsEncrypted() {
    NotAvailable("IsEncrypted");
}
void KRN_BaseField::SetEncryption(const KRN_SmartPtr<KRN_EncryptionKey>&) {
    NotAvailable("SetEncryption");
}
void KRN_BaseField::ChangeEncryption(const KRN_SmartPtr<KRN_EncryptionKey>&,
                                     const KRN_SmartPtr<KRN_EncryptionKey>&) {
    NotAvailable("ChangeEncryption");
}
void KRN_BaseField::SetFilesCipher(const KRN_SmartPtr<KRN_Encryption>&, uint8_t) {
    NotAvailable("SetFilesCipher");
}
void KRN_BaseField::ChangeFilesCipher(const KRN_SmartPtr<KRN_Encryption>&,
                                      const KRN_SmartPtr<KRN_Encryption>&,
                                      const KRN_SmartPtr<KRN_Encryption>&) {
    NotAvailable("ChangeFilesCipher");
}
void KRN_BaseField::SaveOldValue() {
    NotAvailable("SaveOldValue");
}
void KRN_BaseField::LoadOldValue() {
    NotAvailable("LoadOldValue");
}
bool KRN_BaseField::IsValueChanged() {
    NotAvailable("IsValueChanged");
}
void KRN_BaseField::UseNewValue() {
    NotAvailable("UseNewValue");
}
void KRN_BaseField::UseOldValue() {
    NotAvailable("UseOldValue");
}
void KRN_BaseField::SetMethod(const char*, bool, bool) {
    NotAvailable("SetMethod");
}
void KRN_BaseField::FlushIndex() {
    NotAvailable("FlushIndex");
}
KRN_BitSet* KRN_BaseField::GetNotNullRecords() {
    NotAvailable("GetNotNullRecords");
}
KRN_DataFile* KRN_BaseField::GetHostFile(bool) {
    NotAvailable("GetHostFile");
}

// --- keys ----------------------------------------------------------------------

bool KRN_BaseField::IsNullKey() const {
    return mDescriptor != nullptr && mDescriptor->mNullFile != nullptr && mNull != 0;
}

void KRN_BaseField::InsertKey(uint32_t recID, KRN_FieldSorter* sorter, const void* value,
                              bool updateSortMap) {
    if (mDescriptor == nullptr) return;
    if (recID == 0) recID = mRecID;
    if (updateSortMap && mDescriptor->mSortMap != nullptr) {
        // New ranks cannot be slotted into the map: it is built again on
        // demand.
        KRN_SM* map = mDescriptor->mSortMap;
        mDescriptor->mSortMap = nullptr;
        std::unique_ptr<KRN_SM> owner(map);
        map->CloseAndDelete();
    }
    if (mDescriptor->mCompiledMethod != nullptr) CalcValue(recID, mValue);
    if (sorter != nullptr) {
        // A build counts every record itself, NULL ones included.
        if (IsNullKey()) return;
        uint8_t* const own = mValue;
        if (value != nullptr) mValue = static_cast<uint8_t*>(const_cast<void*>(value));
        try {
            GetData(sorter->GetWriteCursor());
        } catch (...) {
            mValue = own;
            throw;
        }
        mValue = own;
        sorter->AddKey(recID);
        return;
    }
    KRN_SecondaryIndex* index = mDescriptor->mIndex;
    if (index == nullptr) return;
    index->SetField(this);
    if (!IsNullKey()) {
        index->InsertKey(recID);
        return;
    }
    // A NULL value has no key; it only counts.
    IndexLockHolder keyLock(index->GetKeyLock());
    // A first open checks the file against the table (building it when
    // missing or stale): the count it leaves already covers this record.
    const bool checks = index->GetInventoryPageCount() == 0;
    index->Open();
    KRN_FileCloser closer(index);
    if (!checks || index->GetKeyCount() != index->GetTableLiveCount()) {
        index->SetKeyCount(index->GetKeyCount() + 1);
        index->SetHeaderDirty(true);
    }
    closer.Close();
}

void KRN_BaseField::RemoveKey(bool updateSortMap, uint32_t recID) {
    if (mDescriptor == nullptr) return;
    if (recID == 0) recID = mRecID;
    if (updateSortMap && mDescriptor->mSortMap != nullptr) mDescriptor->mSortMap->Put(recID, 0);
    if (mDescriptor->mCompiledMethod != nullptr) CalcValue(recID, mValue);
    KRN_SecondaryIndex* index = mDescriptor->mIndex;
    if (index == nullptr) return;
    index->SetField(this);
    if (!IsNullKey()) {
        index->RemoveKey(recID);
        return;
    }
    IndexLockHolder keyLock(index->GetKeyLock());
    // As for a key: a missing file is built later from the table, without
    // the record; building it now would count the record's new value.
    if (!index->Exists()) return;
    index->Open();
    KRN_FileCloser closer(index);
    if (index->GetKeyCount() != 0) index->SetKeyCount(index->GetKeyCount() - 1);
    index->SetHeaderDirty(true);
    closer.Close();
}

KRN_FieldSorter* KRN_BaseField::NewSorter(uint32_t recordCount, KRN_IndexerTask* task) {
    std::unique_ptr<KRN_FieldSorter> sorter(new KRN_FieldSorter(this, recordCount, task));
    sorter->Init();
    return sorter.release();
}
