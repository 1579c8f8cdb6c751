// KRN_FileWin: open counting, creation, deletion and the physical operations
// of a disk file over platform/PLT_File.
#include "kernel/KRN_FileWin.h"

#include <algorithm>

#include "kernel/KRN_Cache.h"
#include "kernel/KRN_Exception.h"

namespace {

// The room a reservation allocates ahead: an eighth of the file, within
// these bounds (a few allocations for a file that grows segment by segment,
// little space held past the end of a small one).
constexpr uint64_t kMinReserveAhead = 256 * 1024;
constexpr uint64_t kMaxReserveAhead = 8 * 1024 * 1024;

// Runs one platform call on the file at path and raises its failure with
// the path and the system's reason, so the user reads which file and why.
template <class Call>
void Check(const KRN_String& path, Call call) {
    PLT_ClearLastSystemError();
    const int32_t err = call();
    if (err != 0) KRN_ThrowFileError(err, path.CStr(), PLT_LastSystemError());
}

}  // namespace

KRN_FileWin::KRN_FileWin(const char* path) : mPath(path) {}

KRN_FileWin::~KRN_FileWin() {
    try {
        Flush();
    } catch (...) {
        // a destructor reports nothing
    }
    // An owner that forgot to close must not leave the descriptor and its
    // lock behind: the next open of the path would fail with 32.
    if (mFileHandle != kPLT_NoFile) PLT_FileClose(mFileHandle);
    mFileHandle = kPLT_NoFile;
}

void KRN_FileWin::Delete() {
    Check(mPath, [&] { return PLT_FileDelete(mPath.CStr()); });
    KRN_File::Delete();
}

void KRN_FileWin::Create() {
    if (mFileHandle != kPLT_NoFile) {
        PLT_FileClose(mFileHandle);
        mFileHandle = kPLT_NoFile;
    }
    if (mCache && mBlockCount) mCache->DropFileBlocks(this);
    ResetState();
    if (Exists()) Delete();
    int handle = kPLT_NoFile;
    Check(mPath, [&] { return PLT_FileCreate(mPath.CStr(), &handle); });
    mFileHandle = handle;
    mReservedEnd = 0;
    mReadOnly = false;
    mOpenCount = 1;
    Close();
}

bool KRN_FileWin::Exists() {
    return PLT_FileStat(mPath.CStr()).exists;
}

void KRN_FileWin::Open() {
    if (IsOpen()) {
        ++mOpenCount;
        return;
    }
    // No write bit: read-only. Write bits that do not let this process
    // write (another owner, a read-only mount): read-only too.
    mReadOnly = PLT_FileStat(mPath.CStr()).readOnly;
    int handle = kPLT_NoFile;
    if (mReadOnly) {
        Check(mPath, [&] { return PLT_FileOpen(mPath.CStr(), true, &handle); });
    } else {
        bool refused = false;
        Check(mPath, [&] { return PLT_FileOpenWritableOrNot(mPath.CStr(), &handle, &refused); });
        mReadOnly = refused;
    }
    uint64_t length = 0;
    PLT_ClearLastSystemError();
    const int32_t err = PLT_FileGetLength(handle, &length);
    if (err != 0) {
        const int why = PLT_LastSystemError();
        PLT_FileClose(handle);
        KRN_ThrowFileError(err, mPath.CStr(), why);
    }
    mFileHandle = handle;
    mReservedEnd = 0;
    // Bytes written through the cache while the file was closed may not have
    // reached the disk yet; they are part of the file all the same.
    if (mBlocksTail) {
        const KRN_Block* tail = *mBlocksTail;
        const uint64_t cachedEnd = tail->GetPosition() + tail->GetValid();
        if (cachedEnd > length) length = cachedEnd;
    }
    mFileLength = length;
    mFilePosition = 0;
    ++mOpenCount;
}

void KRN_FileWin::Close() {
    if (!IsOpen()) return;
    if (mOpenCount == 1) {
        if (mWriteThrough) Flush();
        const int handle = mFileHandle;
        mFileHandle = kPLT_NoFile;
        // Space held ahead is no part of the file (a failure to give it
        // back costs only that space).
        if (mReservedEnd != 0 && !mReadOnly) PLT_FileReleaseAhead(handle);
        mReservedEnd = 0;
        Check(mPath, [&] { return PLT_FileClose(handle); });
    }
    --mOpenCount;
}

uint32_t KRN_FileWin::ReadAt(void* buffer, uint64_t position, uint32_t count) {
    uint32_t got = 0;
    Check(mPath, [&] { return PLT_FileRead(mFileHandle, buffer, position, count, &got); });
    return got;
}

uint32_t KRN_FileWin::WriteAt(const void* buffer, uint64_t position, uint32_t count) {
    if (mReadOnly && mFileHandle != kPLT_NoFile)
        KRN_ThrowFileError(kPLT_ErrAccessDenied, mPath.CStr(), 0);
    if (position + count > mFileLength) SetLength(position + count);
    Check(mPath, [&] { return PLT_FileWrite(mFileHandle, buffer, position, count); });
    return count;
}

void KRN_FileWin::SetLength(uint64_t length) {
    if (mReadOnly && mFileHandle != kPLT_NoFile)
        KRN_ThrowFileError(kPLT_ErrAccessDenied, mPath.CStr(), 0);
    Check(mPath, [&] { return PLT_FileSetLength(mFileHandle, length); });
    const uint64_t old = mFileLength;
    mFileLength = length;
    if (length < old) mReservedEnd = 0;
    if (length < old && mCache) mCache->TrimFileBlocks(this, length);
}

void KRN_FileWin::Reserve(uint64_t length) {
    if (length <= mFileLength) return;
    if (mReadOnly && mFileHandle != kPLT_NoFile)
        KRN_ThrowFileError(kPLT_ErrAccessDenied, mPath.CStr(), 0);
    const uint64_t ahead = std::clamp(length / 8, kMinReserveAhead, kMaxReserveAhead);
    uint64_t reserved = mReservedEnd;
    // A failure may have given back what lay ahead.
    mReservedEnd = 0;
    Check(mPath, [&] { return PLT_FileReserveAhead(mFileHandle, length, length + ahead, &reserved); });
    mReservedEnd = reserved;
    mFileLength = length;
}

uint64_t KRN_FileWin::GetLength() {
    if (IsOpen()) return mFileLength;
    return PLT_FileStat(mPath.CStr()).size;
}

void KRN_FileWin::Flush() {
    KRN_File::Flush();
    if (mFileHandle != kPLT_NoFile) Check(mPath, [&] { return PLT_FileSync(mFileHandle); });
}

uint64_t KRN_FileWin::Seek(uint64_t offset, uint16_t origin) {
    uint64_t result = 0;
    Check(mPath,
          [&] { return PLT_FileSeek(mFileHandle, static_cast<int64_t>(offset), origin, &result); });
    return result;
}
