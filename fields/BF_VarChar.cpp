// BF_VarChar: the VarChar field's files and its record operations over the
// page file; everything about keys and searches is BF_STRING's.
#include "fields/BF_VarChar.h"

#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "fields/KRN_FieldCopy.h"
#include "fields/KRN_RecordOwner.h"
#include "kernel/KRN_BitSetFile.h"
#include "kernel/KRN_EmbededFile.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "pages/KRN_KeyByteOrder.h"
#include "pages/KRN_SecondaryIndex.h"
#include "pages/KRN_VarCharFile.h"

BF_VarChar::BF_VarChar(const char* name, uint16_t maxLength, KRN_FieldFlags flags)
    : BF_STRING(name, maxLength, flags) {
    // The string base builds the descriptor, so the type is set afterwards. KRN_BaseField makes no
    // descriptor for a null name, hence the test.
    if (mDescriptor != nullptr) mDescriptor->mType = kFieldTypeVarChar;
}

BF_VarChar::~BF_VarChar() = default;

KRN_VarCharFile* BF_VarChar::GetPageFile() const {
    // The field makes its data file itself (CreateStorage), always a page file.
    return mDescriptor ? static_cast<KRN_VarCharFile*>(mDescriptor->mDataFile) : nullptr;
}

// --- storage -------------------------------------------------------------------

void BF_VarChar::CreateStorage(uint16_t fieldNumber) {
    KRN_FieldDescriptor* d = mDescriptor;
    if (d != nullptr && mTable != nullptr && (d->mFlags & kFieldStorage) != 0) {
        // A table whose database has no files open gives its fields none.
        if (KRN_DataFile* host = GetHostFile(false)) {
            // Fields made by InitFrom share one descriptor, and attaching each to a table comes
            // through here again. Making a file only when its slot is empty keeps the files the
            // other fields already use.
            if (d->mDataFile == nullptr)
                d->mDataFile =
                    new KRN_VarCharFile(host, FileIdOf(KRN_FieldFile::Data, fieldNumber), this);
            if (d->mSecondFile == nullptr)
                d->mSecondFile =
                    new KRN_EmbededFile(host, FileIdOf(KRN_FieldFile::VarCharRefs, fieldNumber));
            // Done on every call, not just for new files, so the page file refers to the
            // descriptor's reference file whichever of the two was already there.
            GetPageFile()->SetRefFile(d->mSecondFile);
            // A page file a type change filled has no owner yet.
            if (GetPageFile()->GetOwner() == nullptr) GetPageFile()->SetOwner(this);
        }
    }
    // Outside the storage test: CreateNullFile checks the Nullable flag, an existing file and the
    // host itself, so a field without value pages can still get its NULL bits.
    if (mTable != nullptr) CreateNullFile();
    InheritEncryption();
}

// --- ciphers: the page file and the index -------------------------------------------

void BF_VarChar::SetFilesCipher(const KRN_SmartPtr<KRN_Encryption>& cipher, uint8_t which) {
    if (mDescriptor == nullptr) return;
    // Must come before the conversion below: ConvertOldPages asks GetDecryptor, which answers from
    // the data file, and refuses an encrypted field that has none.
    SetCipherOf({mDescriptor->mDataFile, mDescriptor->mIndex}, cipher, which);
    // A database of the older page layout converts the pages once their key
    // is known (fields/BF_VarCharConversion.cpp).
    if (which == kDecipheringCipher && cipher && !WaitsForKey()) ConvertPagesWithKey();
}

void BF_VarChar::ChangeFilesCipher(const KRN_SmartPtr<KRN_Encryption>& oldDecryptor,
                                   const KRN_SmartPtr<KRN_Encryption>& newEncryptor,
                                   const KRN_SmartPtr<KRN_Encryption>& newDecryptor) {
    if (mDescriptor == nullptr) return;
    ChangeCipherOf({mDescriptor->mDataFile, mDescriptor->mIndex}, oldDecryptor, newEncryptor,
                   newDecryptor);
}

void BF_VarChar::SetRecordCount(uint32_t recordCount) {
    if (mDescriptor == nullptr) return;
    if (KRN_VarCharFile* pages = GetPageFile()) {
        KRN_EmbededFile* refs = mDescriptor->mSecondFile;
        refs->Open();
        KRN_FileCloser refsCloser(refs);
        pages->Open();
        KRN_FileCloser pagesCloser(pages);
        pages->SetRecordCount(recordCount);
        pages->SetHeaderDirty(true);
        pages->Flush();
        // The pages are flushed and closed while the reference file is still open, and the
        // references are written out after them. If a step throws, the closers are destroyed in
        // the same order, pages first.
        pagesCloser.Close();
        refs->Flush();
        refsCloser.Close();
    }
    // Handled apart from the pages, since the NULL bits can exist without a page file.
    if (KRN_BitSetFile* nulls = mDescriptor->mNullFile) {
        nulls->Open();
        KRN_FileCloser closer(nulls);
        nulls->SetBitCount(recordCount);
        closer.Close();
    }
}

// --- records -------------------------------------------------------------------

uint32_t BF_VarChar::ReadText(uint32_t recID, uint8_t* target, uint32_t limit) {
    // The common read behind ReadValue, ReadString and ReadStoredValue; it leaves mRecID alone.
    // target must not be null and needs room for limit + 1 bytes. Record 0 or a missing page file
    // reads as empty text.
    KRN_VarCharFile* pages = GetPageFile();
    if (pages == nullptr || recID == 0) {
        target[0] = 0;
        return 0;
    }
    const uint32_t n = pages->ReadValue(recID, target, limit);
    // With limit 10 and a ten-byte value this writes target[10], the eleventh byte.
    target[n] = 0;
    // Converted in place over n bytes only; the length stays the same and the terminator is not
    // touched.
    if (n != 0 && pages->SwapBytes()) KRN_ConvertCharsIn(target, target, n);
    return n;
}

uint32_t BF_VarChar::ReadValue(uint32_t recID, void* buffer) {
    uint8_t* target = BeginRead(recID, buffer);
    if (target == nullptr) return 0;
    return ReadText(recID, target, GetMaxLength());
}

uint32_t BF_VarChar::ReadString(uint32_t recID, void* buffer, uint32_t maximum) {
    // The current record moves even when there is no buffer to fill.
    mRecID = recID;
    if (buffer == nullptr) return 0;
    const uint32_t limit = maximum == 0 ? GetDataSize() : maximum;
    return ReadText(recID, static_cast<uint8_t*>(buffer), limit);
}

void BF_VarChar::ReadStoredValue(uint32_t recID, void* buffer) {
    // Unlike the two reads above, this leaves mRecID and the value buffer alone: LoadOldValue
    // fetches the stored text into its own buffer while the new value is still being edited.
    ReadText(recID, static_cast<uint8_t*>(buffer), GetMaxLength());
}

void BF_VarChar::WriteValue(uint32_t recID) {
    mRecID = recID;
    if (KRN_BitSetFile* nulls = mDescriptor ? mDescriptor->mNullFile : nullptr) {
        // Calculated before the bit is written, because CalcValue decides mNull; the other way
        // round, the bit would describe the previous value.
        if (mDescriptor->mCompiledMethod != nullptr) CalcValue(recID, mValue);
        nulls->SetBit(recID, mNull != 0);
    }
    if (KRN_VarCharFile* pages = GetPageFile()) {
        const uint32_t n = GetTextLength();
        if (n != 0 && pages->SwapBytes()) {
            // Converted into a copy so that mValue stays in host form and can still be compared,
            // read or written again after the write.
            std::unique_ptr<uint8_t[]> copy(new uint8_t[n]);
            KRN_ConvertCharsOut(mValue, copy.get(), n);
            pages->WriteValue(recID, copy.get(), n);
        } else {
            pages->WriteValue(recID, mValue, n);
        }
    }
    // Cleared last: if a write throws, the field still counts as changed.
    mChanged = 0;
}

void BF_VarChar::DeleteValue(uint32_t recID) {
    // One zero byte is enough, since the text ends at its first zero and WriteValue then stores a
    // length of 0.
    mValue[0] = 0;
    // Empty and not NULL, whatever the buffer's flag said.
    mNull = 0;
    WriteValue(recID);
}

void BF_VarChar::AssignText(const char* text) {
    // The length is limited before anything is copied. With a maximum length of 5, "abcdefg" gives
    // n = 5, and the terminator goes to mValue[5], the last of the buffer's 6 bytes. A null text
    // becomes empty text, not NULL.
    const size_t n = text ? strnlen(text, GetMaxLength()) : 0;
    // memmove, because text may point into mValue itself, for example at a later part of the
    // current value.
    if (n != 0) std::memmove(mValue, text, n);
    mValue[n] = 0;
    mNull = 0;
    mChanged = 1;
}

void BF_VarChar::OptimizeIndex() {
    BF_STRING::OptimizeIndex();
    // The value pages belong to a table and to stored values; a calculated field stops after its
    // index.
    if (mTable == nullptr || IsMethod()) return;
    if (KRN_VarCharFile* pages = GetPageFile(); pages != nullptr && pages->Exists())
        pages->Optimize();
}

void BF_VarChar::CopyValues(KRN_BaseField* source, bool dropSourceIndex) {
    if (source == nullptr) throw xKRN_Exception(kErrAssertionNull);
    KRN_FieldCopy copy(*this, *source);
    // A source without values to copy ends here, before any copy file is made, and this field
    // keeps the files it has.
    if (!copy.HasValues()) return;
    copy.Run(NewCopyFiles(copy), KRN_FieldCopy::Column::Replaced, dropSourceIndex);
}

void BF_VarChar::CopyVarValues(KRN_BaseField* source, bool dropSourceIndex) {
    // Every source is read through its own ReadValue: one copy serves both.
    CopyValues(source, dropSourceIndex);
}

KRN_CopyFiles BF_VarChar::NewCopyFiles(const KRN_FieldCopy& copy) {
    KRN_DataFile* host = copy.Host(false);
    KRN_CopyFiles files;
    // No owner yet: the field that takes the files over names itself (a
    // page file asks its owner only for the table's record count).
    auto pages = std::make_unique<KRN_VarCharFile>(host, copy.CopyID(KRN_FieldFile::CopyData),
                                                   nullptr, GetMaxTextLength());
    files.mSecond =
        std::make_unique<KRN_EmbededFile>(host, copy.CopyID(KRN_FieldFile::CopyBLOBStore));
    // Linked while pages still has its own type and is not yet moved from. The raw pointer stays
    // good when files is returned, because moving a unique_ptr does not move the object it owns.
    pages->SetRefFile(files.mSecond.get());
    files.mData = std::move(pages);
    // The copy is made under the BLOB store's copy kind, so the role of the second file has to be
    // named here: page references, not a BLOB store.
    files.mSecondKind = KRN_FieldFile::VarCharRefs;
    return files;
}

void BF_VarChar::TakeCopiedFiles(KRN_FieldDescriptor& from) {
    // The base goes first: it puts the new files into the descriptor, and only then does
    // GetPageFile return the copied page file, which NewCopyFiles made without an owner.
    BF_STRING::TakeCopiedFiles(from);
    if (KRN_VarCharFile* pages = GetPageFile()) {
        pages->SetOwner(this);
        pages->SetRefFile(mDescriptor->mSecondFile);
    }
}

// --- diagnostics ---------------------------------------------------------------

bool BF_VarChar::DiagnoseEmpty(KRN_String& details, bool verbose) {
    KRN_VarCharFile* pages = GetPageFile();
    if (pages == nullptr) return true;
    pages->Open();
    KRN_FileCloser closer(pages);
    // The count is taken while the file is open and kept, so the file is closed again before the
    // result is judged. verbose decides only whether a line is added, not the result.
    const uint32_t logical = pages->GetLogicalPageCount();
    closer.Close();
    if (logical == 0) return true;
    if (verbose) {
        details.Append("(!) Table is empty but VarChar file has ");
        details.Append(std::to_string(logical).c_str());
        details.Append(" logical pages.\n");
    }
    return false;
}

bool BF_VarChar::DiagnoseRecords(KRN_String& details, bool verbose) {
    KRN_VarCharFile* pages = GetPageFile();
    // Without a page file there is nothing to check, which counts as sound.
    if (pages == nullptr) return true;
    return pages->Check(details, verbose, mTable);
}
