// KRN_BaseField's column files and storage: the stored values (NULL bits,
// reads and writes by RecID), the column's files (creation, sizing,
// opening, renumbering), the storage made at attachment, the copy of a
// type change, and the host file and ids of the column's files.
//
// Relies on the shared descriptor for the files and on the table (through
// KRN_RecordOwner) for the record count; never leaves a file of the column
// open that the descriptor does not hold.
#include "fields/KRN_BaseField.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fields/KRN_FieldCopy.h"
#include "fields/KRN_FieldDescription.h"
#include "fields/KRN_FieldDiagnostics.h"
#include "fields/KRN_FieldMethod.h"
#include "fields/KRN_ItemOwner.h"
#include "fields/KRN_QueryHooks.h"
#include "fields/KRN_RecordOwner.h"
#include "fields/KRN_ValueText.h"
#include "fields/SQL_Condition.h"
#include "kernel/KRN_ArraySet.h"
#include "kernel/KRN_BitSet.h"
#include "kernel/KRN_BitSetFile.h"
#include "kernel/KRN_Compressor.h"
#include "kernel/KRN_Encryption.h"
#include "kernel/KRN_DataBase.h"
#include "kernel/KRN_DataFile.h"
#include "kernel/KRN_EmbededFile.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_File.h"
#include "kernel/KRN_SM.h"
#include "kernel/KRN_StructureStore.h"
#include "pages/KRN_FieldSorter.h"
#include "pages/KRN_IndexKinds.h"
#include "pages/KRN_SecondaryIndex.h"

namespace {

constexpr uint32_t kBitsPerByte = 8;
// The NULL bytes ReadStoredColumn reads at a time.
constexpr uint32_t kMaxColumnBitBytes = 64;

// Calls f on the column's data file, second file and NULL file, in this
// order, each only when it exists.
template <class F>
void ForEachFile(KRN_FieldDescriptor* d, F f) {
    if (d == nullptr) return;
    if (d->mDataFile != nullptr) f(d->mDataFile);
    if (d->mSecondFile != nullptr) f(d->mSecondFile);
    if (d->mNullFile != nullptr) f(d->mNullFile);
}

}  // namespace

// --- stored values -----------------------------------------------------------------

void KRN_BaseField::ReadStoredValue(uint32_t recID, void* buffer) {
    ReadStoredBytes(recID, buffer, GetDataSize());
}

void KRN_BaseField::ReadStoredBytesThroughCache(KRN_EmbededFile* data, uint64_t position,
                                                void* buffer, uint32_t size) {
    // Frees elsewhere in the cache end the span, not the current block.
    data->SetPosition(position);
    if (!data->ReadFromCurrentBlock(buffer, size)) data->Read(buffer, size);
    mDataSwaps = data->SwapBytes();
    mDataSpan.Take(data);
    if (mDataSwaps) SwapBytes(buffer);
}

uint32_t KRN_BaseField::ReadStoredColumn(uint32_t first, uint32_t count, uint8_t* values,
                                         uint8_t* nulls) {
    KRN_EmbededFile* data = mDescriptor ? mDescriptor->mDataFile : nullptr;
    if (data == nullptr || first == 0 || count == 0) return 0;
    const uint32_t size = GetDataSize();
    if (size == 0) return 0;
    const uint64_t start = uint64_t(first - 1) * size;
    const uint64_t length = data->GetLength();
    if (start >= length) return 0;
    const auto n = uint32_t(std::min<uint64_t>(count, (length - start) / size));
    if (n == 0) return 0;
    data->SetPosition(start);
    data->Read(values, n * size);
    if (data->SwapBytes())
        for (uint32_t i = 0; i < n; ++i) SwapBytes(values + uint64_t(i) * size);
    std::memset(nulls, 0, n);
    KRN_BitSetFile* nullFile = mDescriptor->mNullFile;
    if (nullFile == nullptr) return n;
    if (nullFile->GetOpenCount() == 0) {
        // A closed bit file is read through its window, as the single reads do.
        for (uint32_t i = 0; i < n; ++i) nulls[i] = IsStoredNull(first + i) ? 1 : 0;
        return n;
    }
    // The bytes of bits first .. first + n - 1; bits past the stored bytes
    // are clear.
    const uint32_t low = (first - 1) / kBitsPerByte;
    const uint32_t high = (first + n - 2) / kBitsPerByte;
    const uint64_t stored = nullFile->GetStoredBytes();
    if (low >= stored) return n;
    const auto bytes = uint32_t(std::min<uint64_t>(uint64_t(high) + 1, stored) - low);
    uint8_t bits[kMaxColumnBitBytes];
    uint32_t done = 0;
    while (done < bytes) {
        const uint32_t part = std::min<uint32_t>(bytes - done, kMaxColumnBitBytes);
        nullFile->SetPosition(uint64_t(nullFile->GetHeaderSize()) + low + done);
        nullFile->Read(bits, part);
        for (uint32_t k = 0; k < part * kBitsPerByte; ++k) {
            const uint64_t bit = uint64_t(low + done) * kBitsPerByte + k;  // 0-based
            if (bit + 1 < first) continue;
            const uint64_t i = bit + 1 - first;
            if (i >= n) break;
            nulls[i] = (bits[k / kBitsPerByte] >> (k % kBitsPerByte)) & 1;
        }
        done += part;
    }
    return n;
}

void KRN_BaseField::WriteStoredValue(uint32_t recID, const void* value) {
    KRN_EmbededFile* data = mDescriptor ? mDescriptor->mDataFile : nullptr;
    if (data == nullptr || recID == 0) return;
    const uint32_t size = GetDataSize();
    data->SetPosition(uint64_t(recID - 1) * size);
    if (!data->SwapBytes()) {
        data->Write(value, size);
        return;
    }
    uint8_t local[kValueTextRoom];
    std::unique_ptr<uint8_t[]> large;
    uint8_t* copy = local;
    if (size > sizeof local) {
        large.reset(new uint8_t[size]);
        copy = large.get();
    }
    std::memcpy(copy, value, size);
    ToFileOrder(copy);
    data->Write(copy, size);
}

void KRN_BaseField::WriteStoredRecord(uint32_t recID) {
    mRecID = recID;
    if (KRN_BitSetFile* nulls = mDescriptor ? mDescriptor->mNullFile : nullptr) {
        if (mDescriptor->mCompiledMethod != nullptr) CalcValue(recID, mValue);
        nulls->SetBit(recID, mNull != 0);
    }
    WriteStoredValue(recID, mValue);
    mChanged = 0;
}

void KRN_BaseField::ToFileOrder(void* value) {
    SwapBytes(value);
}

// --- the column's files --------------------------------------------------------

void KRN_BaseField::CreateFiles() {
    ForEachFile(mDescriptor, [](KRN_EmbededFile* f) { f->Create(); });
}

void KRN_BaseField::DeleteFiles() {
    ForEachFile(mDescriptor, [](KRN_EmbededFile* f) { f->CloseAndDelete(); });
}

void KRN_BaseField::OpenFiles() {
    if (mDescriptor == nullptr) return;
    // The second file first: a VarChar page file reads its page references
    // while it opens.
    // Files under a key not given yet stay closed: they cannot be read (the
    // field refuses its values with 326 until the key is given).
    auto open = [](KRN_EmbededFile* f) {
        if (f != nullptr && !KRN_AwaitsKey(f->GetDecryptor())) f->Open();
    };
    open(mDescriptor->mSecondFile);
    open(mDescriptor->mDataFile);
    open(mDescriptor->mNullFile);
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

uint32_t KRN_BaseField::GetHeldRecordCount() {
    KRN_EmbededFile* data = mDescriptor ? mDescriptor->mDataFile : nullptr;
    if (data == nullptr || IsMethod() || GetDataSize() == 0) return UINT32_MAX;
    const uint64_t values = KRN_ValuesInFile(data, GetDataSize());
    return values < UINT32_MAX ? uint32_t(values) : UINT32_MAX;
}

void KRN_BaseField::DeleteValue(uint32_t recID) {
    KRN_BitSetFile* nulls = mDescriptor ? mDescriptor->mNullFile : nullptr;
    // A bit beyond the file already reads as clear.
    if (nulls == nullptr || recID == 0) return;
    if ((recID - 1) / kBitsPerByte < nulls->GetStoredBytes()) nulls->SetBit(recID, false);
}

void KRN_BaseField::CreateStorage(uint16_t fieldNumber) {
    if (mDescriptor != nullptr && mTable != nullptr && (mDescriptor->mFlags & kFieldStorage) != 0 &&
        mDescriptor->mDataFile == nullptr) {
        // A table whose database has no files open gives its fields none.
        if (KRN_DataFile* host = GetHostFile(false))
            mDescriptor->mDataFile = NewDataFile(host, FileIdOf(KRN_FieldFile::Data, fieldNumber));
    }
    if (mTable != nullptr) CreateNullFile();
    InheritEncryption();
}
void KRN_BaseField::Create() {
    if (mDescriptor == nullptr || mTable == nullptr) throw xKRN_Exception(kErrAssertionNull);
    CreateFiles();
    SetRecordCount(mTable->GetPhysicalCount());
    OpenFiles();
    if ((mDescriptor->mFlags & kFieldIndexed) != 0 && mDescriptor->mIndex == nullptr) LoadIndex();
    if (KRN_SecondaryIndex* index = mDescriptor->mIndex) {
        // The first open makes the file and builds it from the records.
        index->SetField(this);
        index->Open();
        index->Close();
    }
    // Fields of temporary tables and of bare kernel tables keep no
    // description; a base object's fields are described in the structure.
    if (!IsTemporary() && mBaseObject != nullptr) SaveDescription();
}

void KRN_BaseField::SetFieldNumber(uint16_t fieldNumber) {
    if (mDescriptor == nullptr || mTable == nullptr) return;
    KRN_FieldDescriptor* d = mDescriptor;
    // The number the files have now: the field stood one place further on
    // when nothing says otherwise.
    uint16_t oldNumber = uint16_t(fieldNumber + 1);
    for (KRN_EmbededFile* f :
         {d->mDataFile, d->mSecondFile, static_cast<KRN_EmbededFile*>(d->mNullFile)})
        if (f != nullptr) {
            oldNumber = f->GetID().GetSubNumber();
            break;
        }
    RenumberFiles(oldNumber, fieldNumber);
}

void KRN_BaseField::RenumberFiles(uint16_t oldNumber, uint16_t fieldNumber) {
    if (mDescriptor == nullptr || mTable == nullptr || oldNumber == fieldNumber) return;
    KRN_FieldDescriptor* d = mDescriptor;
    // The column's ciphers, which the objects made anew take too (a key of
    // its own is not its base object's).
    const KRN_SmartPtr<KRN_Encryption> encryptor = GetEncryptor();
    const KRN_SmartPtr<KRN_Encryption> decryptor = GetDecryptor();

    // Every file that exists, with its new id. The index and the sort map
    // may have files without objects: a plain logical file on their id
    // renames those.
    struct Move {
        KRN_EmbededFile* mFile;
        KRN_EmbededFileID mTo;
    };
    std::vector<Move> moves;
    std::vector<std::unique_ptr<KRN_EmbededFile>> probes;
    auto renumbered = [fieldNumber](KRN_EmbededFileID id) {
        return KRN_EmbededFileID(id.GetOwner(), id.GetKind(), fieldNumber);
    };
    auto plan = [&](KRN_EmbededFile* f) {
        if (f != nullptr && f->Exists()) moves.push_back({f, renumbered(f->GetID())});
    };
    auto planProbe = [&](KRN_DataFile* host, KRN_EmbededFileID oldId) {
        if (host == nullptr) return;
        probes.push_back(std::make_unique<KRN_EmbededFile>(host, oldId));
        plan(probes.back().get());
    };
    plan(d->mDataFile);
    plan(d->mSecondFile);
    plan(d->mNullFile);
    KRN_DataBase* db = GetDataBase();
    KRN_DataFile* indexHost = db ? db->GetIndexFile(false) : nullptr;
    const bool indexed = (d->mFlags & kFieldIndexed) != 0;
    if (d->mIndex != nullptr)
        plan(d->mIndex);
    else if (indexed)
        planProbe(indexHost,
                  KRN_EmbededFileID(mTable->GetFileId().GetOwner(), kKindIndexFile, oldNumber));
    if (d->mSortMap != nullptr)
        plan(d->mSortMap);
    else if (indexed)
        planProbe(indexHost, FileIdOf(KRN_FieldFile::SortMap, oldNumber));

    // No file is renamed while any new id is taken: two fields would share
    // one file.
    for (const Move& m : moves) {
        KRN_FilesTableRecord other;
        int32_t index = 0;
        if (m.mFile->GetHost()->GetFilesTable().FindRecord(other, m.mTo, &index))
            throw xKRN_Exception(kErrField,
                                 "KRN_BaseField::SetFieldNumber: the new file id is taken");
    }
    for (const Move& m : moves)
        if (!m.mFile->ChangeID(m.mTo))
            throw xKRN_Exception(kErrField,
                                 "KRN_BaseField::SetFieldNumber: a file was not renamed");

    // Objects whose files do not exist yet are made again under the new
    // number.
    auto dropObject = [](auto*& object) {
        if (object == nullptr || object->Exists()) return;
        KRN_CloseFully(object);
        delete object;
        object = nullptr;
    };
    dropObject(d->mDataFile);
    dropObject(d->mSecondFile);
    dropObject(d->mNullFile);
    dropObject(d->mSortMap);
    if (d->mIndex != nullptr && !d->mIndex->Exists()) {
        delete d->mIndex;
        d->mIndex = nullptr;
    }
    // The objects made anew take their ids from the field's place in the
    // list; a caller that renumbers before the list shows the new place
    // (a field about to be inserted before this one) makes them after.
    if (GetFieldNumber() != fieldNumber) return;
    CreateStorage(fieldNumber);
    if (encryptor || decryptor) {
        SetFilesCipher(encryptor, kEncipheringCipher);
        SetFilesCipher(decryptor, kDecipheringCipher);
    }
    LoadIndex();
}
void KRN_BaseField::CopyValues(KRN_BaseField* source, bool dropSourceIndex) {
    if (source == nullptr) throw xKRN_Exception(kErrAssertionNull);
    const KRN_FieldType type = source->GetType();
    if (type == kFieldTypeVarChar || type == kFieldTypeVarBinary) {
        CopyVarValues(source, dropSourceIndex);
        return;
    }
    CopyAllValues(source, dropSourceIndex);
}
void KRN_BaseField::CopyVarValues(KRN_BaseField* source, bool dropSourceIndex) {
    if (source == nullptr) throw xKRN_Exception(kErrAssertionNull);
    CopyAllValues(source, dropSourceIndex);
}

void KRN_BaseField::CopyAllValues(KRN_BaseField* source, bool dropSourceIndex) {
    KRN_FieldCopy copy(*this, *source);
    if (!copy.HasValues()) return;
    if (mDescriptor == nullptr || source->mTable == nullptr)
        throw xKRN_Exception(kErrAssertionNull);
    if (KRN_IsBLOBFamilyType(GetType())) NotAvailable("CopyValues (into a BLOB store)");
    // A plain data file on the source's own physical file: the field that
    // takes the source's place looks for its data there at every opening.
    KRN_CopyFiles files;
    files.mData.reset(NewDataFile(copy.Host(false), copy.CopyID(KRN_FieldFile::CopyData)));
    if (GetType() == kFieldTypeObjectPtr) copy.CarryNoValues();
    copy.Run(std::move(files), KRN_FieldCopy::Column::Replaced, dropSourceIndex);
}
void KRN_BaseField::FlushIndex() {
    if (mDescriptor != nullptr && mDescriptor->mIndex != nullptr) mDescriptor->mIndex->Flush();
}
KRN_DataFile* KRN_BaseField::GetHostFile(bool forBLOB) {
    KRN_DataBase* db = GetDataBase();
    if (db == nullptr) return nullptr;
    if (mTable->GetFileId().GetKind() == kKindDescriptionRecordFile)
        return db->GetDescriptionFile();
    if (IsTemporary()) return db->GetIndexFile(true);
    return forBLOB ? db->GetBLOBFile() : db->GetDataFile();
}

KRN_ArraySet* KRN_BaseField::ToArraySet(KRN_BitSet* bits) {
    std::unique_ptr<KRN_BitSet> owned(bits);
    return owned ? new KRN_ArraySet(*owned) : nullptr;
}

KRN_EmbededFile* KRN_BaseField::NewDataFile(KRN_DataFile* host, KRN_EmbededFileID id) {
    return new KRN_EmbededFile(host, id);
}

KRN_EmbededFileID KRN_BaseField::FileIdOf(KRN_FieldFile file, uint16_t fieldNumber) const {
    return KRN_FieldFileID(file, mTable ? mTable->GetFileId() : KRN_EmbededFileID(), fieldNumber);
}
