// KRN_FieldCopy: the frame of a copy into new files, its undo on failure,
// and the hand-over of the files. See the header for (1)-(4).
#include "fields/KRN_FieldCopy.h"

#include <utility>

#include "fields/KRN_RecordOwner.h"
#include "kernel/KRN_BitSetFile.h"
#include "kernel/KRN_DataFile.h"
#include "kernel/KRN_EmbededFile.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_File.h"
#include "pages/KRN_SecondaryIndex.h"

namespace {

// Closes, deletes and frees one of a descriptor's files.
template <class File>
void DeleteFile(File*& file) {
    if (file == nullptr) return;
    KRN_CloseFully(file);
    file->Delete();
    delete file;
    file = nullptr;
}

bool Enciphered(const KRN_File* file) {
    return file != nullptr && (file->GetEncryptor() || file->GetDecryptor());
}

// For a scope, the target's descriptor names the new files, so that the
// target's own cipher slot reaches the files its class ciphers.
class FilesLent {
public:
    FilesLent(KRN_FieldDescriptor& target, KRN_CopyFiles& files)
        : mTarget(target), mData(target.mDataFile), mSecond(target.mSecondFile) {
        target.mDataFile = files.mData.get();
        target.mSecondFile = files.mSecond.get();
    }
    ~FilesLent() {
        mTarget.mDataFile = mData;
        mTarget.mSecondFile = mSecond;
    }
    FilesLent(const FilesLent&) = delete;
    FilesLent& operator=(const FilesLent&) = delete;

private:
    KRN_FieldDescriptor& mTarget;
    KRN_EmbededFile* mData;
    KRN_EmbededFile* mSecond;
};

// While the values go over: the target writes into the new files without
// NULL bits, the source's files are open under a read window. On the way
// out the target gets its own members back; a copy cut short also takes
// back the source's opens and deletes the new files (1).
class CopyScope {
public:
    CopyScope(KRN_FieldDescriptor& target, KRN_FieldDescriptor& source, KRN_CopyFiles& files)
        : mTarget(target),
          mOwnData(target.mDataFile),
          mOwnSecond(target.mSecondFile),
          mOwnNulls(target.mNullFile),
          mSource(source),
          mFiles(files) {}
    ~CopyScope() {
        mTarget.mDataFile = mOwnData;
        mTarget.mSecondFile = mOwnSecond;
        mTarget.mNullFile = mOwnNulls;
        if (mDone) return;
        try {
            Release();
            for (KRN_EmbededFile* f : {mFiles.mData.get(), mFiles.mSecond.get()}) {
                if (f == nullptr) continue;
                KRN_CloseFully(f);
                f->Delete();
            }
        } catch (const xKRN_Exception&) {
            // The failure that got us here is the one the caller hears of.
        }
    }
    CopyScope(const CopyScope&) = delete;
    CopyScope& operator=(const CopyScope&) = delete;

    void Begin() {
        // The second file first: a page file's repair reads its references.
        for (KRN_EmbededFile* f : {mFiles.mSecond.get(), mFiles.mData.get()}) {
            if (f == nullptr) continue;
            // What a copy cut short by a crash left under the copy kinds.
            if (f->Exists()) f->Delete();
            f->Create();
            f->Open();
        }
        if (mSource.mSecondFile != nullptr) {
            mSource.mSecondFile->Open();
            mSecondOpen = true;
        }
        mSource.mDataFile->Open();
        mDataOpen = true;
        mSource.mDataFile->SetReadWindow(0, mSource.mDataFile->GetLength());
        mTarget.mDataFile = mFiles.mData.get();
        mTarget.mSecondFile = mFiles.mSecond.get();
        mTarget.mNullFile = nullptr;
    }
    void End() {
        for (KRN_EmbededFile* f : {mFiles.mData.get(), mFiles.mSecond.get()}) {
            if (f == nullptr) continue;
            f->Flush();
            KRN_CloseFully(f);
        }
        Release();
        mDone = true;
    }

private:
    // The source's read window reset and its opens taken back.
    void Release() {
        mSource.mDataFile->SetReadWindow(0, 0);
        if (mDataOpen) mSource.mDataFile->Close();
        mDataOpen = false;
        if (mSecondOpen) mSource.mSecondFile->Close();
        mSecondOpen = false;
    }

    KRN_FieldDescriptor& mTarget;
    KRN_EmbededFile* mOwnData;
    KRN_EmbededFile* mOwnSecond;
    KRN_BitSetFile* mOwnNulls;
    KRN_FieldDescriptor& mSource;
    KRN_CopyFiles& mFiles;
    bool mDataOpen = false;
    bool mSecondOpen = false;
    bool mDone = false;
};

}  // namespace

KRN_FieldCopy::KRN_FieldCopy(KRN_BaseField& target, KRN_BaseField& source)
    : mTarget(target), mSource(source) {}

bool KRN_FieldCopy::HasValues() const {
    const KRN_FieldDescriptor* sd = mSource.GetDescriptor();
    return sd != nullptr && (sd->mFlags & kFieldStorage) != 0 && sd->mDataFile != nullptr;
}

KRN_EmbededFileID KRN_FieldCopy::CopyID(KRN_FieldFile file) const {
    if (mSource.GetRecordOwner() == nullptr) throw xKRN_Exception(kErrAssertionNull);
    return KRN_FieldFileID(file, mSource.GetRecordOwner()->GetFileId(), mSource.GetFieldNumber());
}

KRN_DataFile* KRN_FieldCopy::Host(bool forBLOB) const {
    if (!forBLOB && HasValues()) return mSource.GetDescriptor()->mDataFile->GetHost();
    return mSource.GetHostFile(forBLOB);
}

void KRN_FieldCopy::Run(KRN_CopyFiles files, Column column, bool dropSourceIndex) {
    KRN_FieldDescriptor* sd = mSource.GetDescriptor();
    KRN_FieldDescriptor* td = mTarget.GetDescriptor();
    KRN_RecordOwner* table = mSource.GetRecordOwner();
    if (!HasValues()) return;
    if (td == nullptr || table == nullptr || !files.mData) throw xKRN_Exception(kErrAssertionNull);
    // (3): values under a key not given cannot be read; enciphered ones go
    // into new files that take the column's ciphers before anything is
    // written to them (a page file writes its layout at creation), in the
    // files the target's class ciphers.
    if (mSource.WaitsForKey()) throw xKRN_WrongEncryptionKey();
    if (Enciphered(sd->mDataFile) || Enciphered(sd->mSecondFile)) {
        const KRN_SmartPtr<KRN_Encryption> encryptor = mSource.GetEncryptor();
        const KRN_SmartPtr<KRN_Encryption> decryptor = mSource.GetDecryptor();
        FilesLent lent(*td, files);
        mTarget.SetFilesCipher(encryptor, kEncipheringCipher);
        mTarget.SetFilesCipher(decryptor, kDecipheringCipher);
    }
    const uint16_t number = mSource.GetFieldNumber();
    const uint32_t records = table->GetPhysicalCount();
    {
        CopyScope scope(*td, *sd, files);
        scope.Begin();
        if (mCarryValues) {
            for (uint32_t r = 1; r <= records; ++r) {
                // A deleted record's slot keeps what it held, a chain already
                // freed among them: it gets the empty value of the new class.
                if (!table->IsLive(r)) {
                    mTarget.SetBlank();
                } else {
                    mSource.ReadValue(r, nullptr);
                    mTarget.Assign(&mSource);
                }
                mTarget.WriteValue(r);
            }
        } else {
            const uint64_t length = uint64_t(records) * mTarget.GetDataSize();
            files.mData->SetLength(length);
            if (length != 0) files.mData->ZeroFill(0, length);
        }
        scope.End();
    }

    DeleteFile(sd->mDataFile);
    DeleteFile(sd->mSecondFile);
    if (column == Column::Replaced) {
        if (KRN_BitSetFile* nulls = sd->mNullFile) {
            // The new field takes the source's number: a Nullable one finds
            // the NULL bits under the same id; any other must not, or they
            // would come back the day it is made Nullable (2).
            KRN_CloseFully(nulls);
            if ((td->mFlags & kFieldNullable) == 0) nulls->Delete();
            delete nulls;
            sd->mNullFile = nullptr;
        }
        if (dropSourceIndex) {
            mSource.DropIndex(true);
            delete sd->mIndex;
            sd->mIndex = nullptr;
        }
    } else if (dropSourceIndex) {
        mSource.DropIndex(true);
    }
    // The kinds the field's files get at every opening (CreateStorage).
    const KRN_EmbededFileID recordFile = table->GetFileId();
    if (!files.mData->ChangeID(KRN_FieldFileID(KRN_FieldFile::Data, recordFile, number)) ||
        (files.mSecond &&
         !files.mSecond->ChangeID(KRN_FieldFileID(files.mSecondKind, recordFile, number))))
        throw xKRN_Exception(kErrField, "KRN_FieldCopy: a new file was not renamed");
    delete td->mDataFile;
    td->mDataFile = files.mData.release();
    delete td->mSecondFile;
    td->mSecondFile = files.mSecond.release();
}
