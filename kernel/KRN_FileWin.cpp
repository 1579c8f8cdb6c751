// KRN_FileWin: open counting, creation, deletion and the physical operations
// of a disk file over platform/PLT_File.
#include "kernel/KRN_FileWin.h"

#include <algorithm>
#include <cstring>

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

// A run of small reads moving forward through a file (an open reads the
// first record of every field of every table, each in a chain of its own,
// segment after segment) is served by one system read of kReadWindowBytes.
// While the file is open its lock keeps every other writer out, so the
// window holds what a read would give until this object changes the file.
constexpr uint32_t kReadWindowBytes = 32u << 10;
constexpr uint32_t kReadWindowSmall = 2048;        // the reads it serves
constexpr uint32_t kReadWindowStride = 16u << 10;  // a step forward that opens one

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
    DropReadWindow();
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
    DropReadWindow();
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
        DropReadWindow();
        Check(mPath, [&] { return PLT_FileClose(handle); });
    }
    --mOpenCount;
}

void KRN_FileWin::DropReadWindow() {
    const KRN_StCritical hold(&mWindowLock);
    mWindowSize = 0;
    // A run read between writes is no run: the next window waits for two
    // reads in a row.
    mLastSmallRead = UINT64_MAX;
}

uint32_t KRN_FileWin::ReadAt(void* buffer, uint64_t position, uint32_t count) {
    uint32_t got = 0;
    if (count != 0 && count <= kReadWindowSmall) {
        const KRN_StCritical hold(&mWindowLock);
        const uint64_t last = mLastSmallRead;
        mLastSmallRead = position;
        // What the window holds is what a read would give: the file changes
        // only through this object while it is open.
        if (mWindowSize != 0 && position >= mWindowStart &&
            position - mWindowStart <= mWindowSize) {
            const uint64_t offset = position - mWindowStart;
            const uint64_t held = mWindowSize - offset;
            if (held >= count || mWindowAtEnd) {
                const auto n = uint32_t(held < count ? held : count);
                std::memcpy(buffer, mWindow.get() + offset, n);
                return n;
            }
        }
        if (last != UINT64_MAX && position > last && position - last <= kReadWindowStride) {
            if (!mWindow) mWindow.reset(new uint8_t[kReadWindowBytes]);
            mWindowSize = 0;
            Check(mPath, [&] {
                return PLT_FileRead(mFileHandle, mWindow.get(), position, kReadWindowBytes, &got);
            });
            mWindowStart = position;
            mWindowSize = got;
            mWindowAtEnd = got < kReadWindowBytes;
            const uint32_t n = got < count ? got : count;
            std::memcpy(buffer, mWindow.get(), n);
            return n;
        }
    }
    Check(mPath, [&] { return PLT_FileRead(mFileHandle, buffer, position, count, &got); });
    return got;
}

uint32_t KRN_FileWin::WriteAt(const void* buffer, uint64_t position, uint32_t count) {
    if (mReadOnly && mFileHandle != kPLT_NoFile)
        KRN_ThrowFileError(kPLT_ErrAccessDenied, mPath.CStr(), 0);
    DropReadWindow();
    if (position + count > mFileLength) SetLength(position + count);
    Check(mPath, [&] { return PLT_FileWrite(mFileHandle, buffer, position, count); });
    return count;
}

void KRN_FileWin::SetLength(uint64_t length) {
    if (mReadOnly && mFileHandle != kPLT_NoFile)
        KRN_ThrowFileError(kPLT_ErrAccessDenied, mPath.CStr(), 0);
    DropReadWindow();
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
    DropReadWindow();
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
