// PLT_File on Linux: open/pread/pwrite/ftruncate/fsync with flock share modes.
//
// Interrupted calls are retried; close is never retried (the descriptor is
// gone on Linux even when close reports EINTR).
#include "platform/PLT_File.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

namespace {

// One value per thread, so a failure in one thread cannot replace the errno another is about to
// report.
thread_local int tLastSystemError = 0;

// Whether the folder part of path exists as a folder ("" = the current one).
bool ParentFolderExists(const char* path) {
    // Trailing slashes go first, so that "a/b/" has the parent "a" and not "a/b". The size check
    // keeps a path of slashes alone from becoming empty.
    std::string p(path);
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    const size_t slash = p.rfind('/');
    if (slash == std::string::npos) return true;
    // For "/x" the text before the slash is empty, which stat would not take as the root, so the
    // root is named outright.
    std::string parent = slash == 0 ? std::string("/") : p.substr(0, slash);
    struct stat st;
    return ::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The lock belongs to the open file, not the process, so two opens conflict even within one
// process. Closing the descriptor releases it, which is why callers that fail after this only need
// to close.
int32_t LockFile(int fd, bool exclusive) {
    int rc;
    do {
        // LOCK_NB makes a conflict come back at once as EWOULDBLOCK instead of waiting for the
        // other holder.
        rc = ::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) return 0;
    if (errno == EWOULDBLOCK) {
        tLastSystemError = 0;  // held by another open: the text says it all
        return kPLT_ErrSharingViolation;
    }
    return PLT_MapFileError(errno, nullptr);
}

// O_CLOEXEC keeps a program started by exec from inheriting the descriptor, and with it the lock.
// The mode matters only when flags contain O_CREAT.
int OpenRetry(const char* path, int flags, mode_t mode) {
    int fd;
    do {
        fd = ::open(path, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

int PLT_LastSystemError() {
    return tLastSystemError;
}

void PLT_ClearLastSystemError() {
    tLastSystemError = 0;
}

std::string PLT_SystemErrorText(int err) {
    char buffer[256] = {0};
    // The GNU strerror_r answers a text that may not be the buffer.
    const char* text = ::strerror_r(err, buffer, sizeof buffer);
    // An empty text is replaced by the number. Either way the result is a std::string copy, since
    // text may point into the local buffer.
    if (text == nullptr || text[0] == 0) return "error " + std::to_string(err);
    return text;
}

// The errno arrives by value and is stored before anything else, because the folder check below
// makes a system call that can change errno itself. Passing 0 also resets the stored value.
int32_t PLT_MapFileError(int err, const char* path, bool writing) {
    tLastSystemError = err;
    switch (err) {
        case 0:
            return 0;
        case ENOENT:
            // ENOENT alone does not say which part is missing. Without a path the answer is 2.
            return (path && !ParentFolderExists(path)) ? kPLT_ErrPathNotFound
                                                       : kPLT_ErrFileNotFound;
        case ENOTDIR:
            return kPLT_ErrPathNotFound;
        case EMFILE:
        case ENFILE:
            return kPLT_ErrTooManyOpenFiles;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
            return kPLT_ErrAccessDenied;
        case EBADF:
            // The descriptor may be valid but opened read-only, for which pwrite reports EBADF;
            // only callers that were writing ask for this reading of it.
            return writing ? kPLT_ErrAccessDenied : kPLT_ErrGenFailure;
        case ENOMEM:
            return kPLT_ErrNotEnoughMemory;
        case EWOULDBLOCK:
            return kPLT_ErrSharingViolation;
        case EEXIST:
            return kPLT_ErrFileExists;
        case EINVAL:
            return kPLT_ErrInvalidParameter;
        case ENOSPC:
        // An exhausted quota is reported like a full disk; PLT_LastSystemError still tells the two
        // apart.
        case EDQUOT:
            return kPLT_ErrDiskFull;
        case ENAMETOOLONG:
            return kPLT_ErrFileNameTooLong;
        case EFBIG:
            return kPLT_ErrFileTooLarge;
        case EIO:
            return kPLT_ErrIoDevice;
        default:
            return kPLT_ErrGenFailure;
    }
}

int32_t PLT_FileCreate(const char* path, int* handle) {
    *handle = kPLT_NoFile;
    // Not O_TRUNC: a file another open holds must stay as it is.
    const int fd = OpenRetry(path, O_RDWR | O_CREAT, 0666);
    if (fd < 0) return PLT_MapFileError(errno, path);
    // The file is emptied only under the exclusive lock. *handle is set after every step has
    // worked, so on failure the caller holds kPLT_NoFile and has nothing to close.
    int32_t err = LockFile(fd, true);
    if (err == 0 && ::ftruncate(fd, 0) != 0) err = PLT_MapFileError(errno, path, true);
    if (err != 0) {
        ::close(fd);
        return err;
    }
    *handle = fd;
    return 0;
}

int32_t PLT_FileOpen(const char* path, bool readOnly, int* handle) {
    *handle = kPLT_NoFile;
    const int fd = OpenRetry(path, readOnly ? O_RDONLY : O_RDWR, 0);
    if (fd < 0) return PLT_MapFileError(errno, path);
    struct stat st;
    int32_t err = 0;
    // Linux lets a folder be opened with O_RDONLY, so a read-only open needs this check. With
    // O_RDWR the open itself already fails with EISDIR.
    if (::fstat(fd, &st) != 0)
        err = PLT_MapFileError(errno, path);
    else if (S_ISDIR(st.st_mode))
        err = PLT_MapFileError(EISDIR, path);
    // Readers share the lock with each other; a writer excludes both readers and other writers.
    if (err == 0) err = LockFile(fd, !readOnly);
    if (err != 0) {
        ::close(fd);
        return err;
    }
    *handle = fd;
    return 0;
}

int32_t PLT_FileOpenWritableOrNot(const char* path, int* handle, bool* readOnly) {
    *readOnly = false;
    *handle = kPLT_NoFile;
    // This open only finds out whether writing is permitted. It takes no lock and is closed before
    // PLT_FileOpen opens the file again with the folder check and the lock, so a sharing violation
    // is reported from there and does not lead to the read-only fallback.
    const int fd = OpenRetry(path, O_RDWR, 0);
    if (fd >= 0) {
        ::close(fd);
        return PLT_FileOpen(path, false, handle);
    }
    // Readable but not ours to write (another owner's file, a read-only
    // mount): opened for reading instead.
    if (errno != EACCES && errno != EPERM && errno != EROFS) return PLT_MapFileError(errno, path);
    *readOnly = true;
    // *readOnly is already true even if this open fails, so it means something only together with
    // an answer of 0.
    return PLT_FileOpen(path, true, handle);
}

int32_t PLT_FileClose(int handle) {
    if (handle == kPLT_NoFile) return 0;
    // EINTR counts as closed: a second close could hit a descriptor that another thread has just
    // been given.
    if (::close(handle) != 0 && errno != EINTR) return PLT_MapFileError(errno, nullptr);
    return 0;
}

int32_t PLT_FileRead(int handle, void* buffer, uint64_t position, uint32_t count, uint32_t* got) {
    *got = 0;
    // off_t is signed, so a larger position would turn negative in the call. This answer has no
    // errno and leaves the last system error as it was.
    if (position > static_cast<uint64_t>(INT64_MAX)) return kPLT_ErrNegativeSeek;
    auto* p = static_cast<char*>(buffer);
    uint32_t done = 0;
    while (done < count) {
        const ssize_t n =
            ::pread(handle, p + done, count - done, static_cast<off_t>(position + done));
        if (n < 0) {
            // The retry continues at position + done, so bytes already read are kept.
            if (errno == EINTR) continue;
            *got = done;
            return PLT_MapFileError(errno, nullptr);
        }
        // Not an error: reading 20 bytes at position 90 of a 100-byte file gets 10, then 0, and
        // answers success with *got at 10.
        if (n == 0) break;  // end of file
        done += static_cast<uint32_t>(n);
    }
    *got = done;
    return 0;
}

namespace {

// Atomic because the hook may be exchanged while other threads write. The acquire load pairs with
// the exchange in PLT_SetFileChangeHook, so what the setter prepared before is visible to the
// hook.
std::atomic<PLT_FileChangeHook> gChangeHook{nullptr};

int32_t AskChangeHook(PLT_FileChange change, int handle, uint64_t position, uint64_t count) {
    // Loaded once into a local, so a hook removed meanwhile cannot become null between the test
    // and the call.
    const PLT_FileChangeHook hook = gChangeHook.load(std::memory_order_acquire);
    return hook ? hook(change, handle, position, count) : 0;
}

// [old, length) allocated and the file that long; the hook has been asked.
int32_t ReserveExactly(int handle, uint64_t old, uint64_t length) {
    // posix_fallocate returns its error number and does not set errno, hence the tests on rc
    // itself here and below.
    int rc;
    do {
        rc = ::posix_fallocate(handle, static_cast<off_t>(old), static_cast<off_t>(length - old));
    } while (rc == EINTR);
    // PLT_FileSetLength puts its own kSetLength question to the hook, after the kReserve one the
    // caller has already asked.
    if (rc == EOPNOTSUPP || rc == EINVAL) {
        // A file system without allocation: the length alone, space unsure.
        return PLT_FileSetLength(handle, length);
    }
    if (rc != 0) {
        // Nothing half-grown stays behind.
        int cut;
        do {
            cut = ::ftruncate(handle, static_cast<off_t>(old));
        } while (cut != 0 && errno == EINTR);
        // Reports why the allocation failed; the outcome of the cut is not passed on.
        return PLT_MapFileError(rc, nullptr, true);
    }
    return 0;
}

}  // namespace

// The previous hook is returned so that a test can put it back when done.
PLT_FileChangeHook PLT_SetFileChangeHook(PLT_FileChangeHook hook) {
    return gChangeHook.exchange(hook, std::memory_order_acq_rel);
}

int32_t PLT_FileWrite(int handle, const void* buffer, uint64_t position, uint32_t count) {
    // Written as a subtraction so that position + count cannot wrap. With a count of 20 the last
    // position accepted is INT64_MAX - 20.
    if (position > static_cast<uint64_t>(INT64_MAX) - count) return kPLT_ErrFileTooLarge;
    // Asked once for the whole range, not for each pwrite, and also when count is 0.
    if (const int32_t refused = AskChangeHook(PLT_FileChange::kWrite, handle, position, count))
        return refused;
    const auto* p = static_cast<const char*>(buffer);
    uint32_t done = 0;
    while (done < count) {
        const ssize_t n =
            ::pwrite(handle, p + done, count - done, static_cast<off_t>(position + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            // Bytes written by earlier rounds stay in the file; the caller learns only that the
            // write did not complete.
            return PLT_MapFileError(errno, nullptr, true);
        }
        if (n == 0) return PLT_MapFileError(ENOSPC, nullptr);  // no progress: the device is full
        done += static_cast<uint32_t>(n);
    }
    return 0;
}

int32_t PLT_FileSetLength(int handle, uint64_t length) {
    if (length > static_cast<uint64_t>(INT64_MAX)) return kPLT_ErrFileTooLarge;
    if (const int32_t refused = AskChangeHook(PLT_FileChange::kSetLength, handle, length, 0))
        return refused;
    int rc;
    do {
        rc = ::ftruncate(handle, static_cast<off_t>(length));
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? 0 : PLT_MapFileError(errno, nullptr, true);
}

int32_t PLT_FileReserve(int handle, uint64_t length) {
    uint64_t none = 0;
    // With ahead 0 and nothing known as allocated, neither shortcut in PLT_FileReserveAhead
    // applies, so it goes straight to the exact reservation.
    return PLT_FileReserveAhead(handle, length, 0, &none);
}

// Tries three things in turn: take room up to ahead, set the length inside room already held, or
// reserve exactly length. The caller keeps *allocated between calls for the same file, starting at
// 0.
int32_t PLT_FileReserveAhead(int handle, uint64_t length, uint64_t ahead, uint64_t* allocated) {
    if (length > static_cast<uint64_t>(INT64_MAX)) return kPLT_ErrFileTooLarge;
    struct stat st;
    if (::fstat(handle, &st) != 0) return PLT_MapFileError(errno, nullptr);
    const auto old = static_cast<uint64_t>(st.st_size);
    // Never shortens a file. The hook is not asked and *allocated stays as it is.
    if (length <= old) return 0;
    if (const int32_t refused = AskChangeHook(PLT_FileChange::kReserve, handle, old, length - old))
        return refused;
    // Skipped while the known room still covers length. With old 100, length 200, ahead 1000 and
    // *allocated 0, 900 bytes from 100 on are taken; a later call for length 300 then only sets
    // the length.
    if (*allocated < length && ahead > length && ahead <= static_cast<uint64_t>(INT64_MAX)) {
        // One allocation for many growths: each one then is a new length
        // inside space the file holds already.
        const uint64_t from = std::max(old, *allocated);
        int rc;
        do {
            // KEEP_SIZE leaves the file's length alone, so readers do not see the extra room.
            // Unlike posix_fallocate, this call reports through errno.
            rc = ::fallocate(handle, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(from),
                             static_cast<off_t>(ahead - from));
        } while (rc != 0 && errno == EINTR);
        // A failure here is not reported; *allocated stays below length and the exact reservation
        // at the end takes over.
        if (rc == 0) *allocated = ahead;
    }
    if (*allocated >= length) {
        int rc;
        do {
            rc = ::ftruncate(handle, static_cast<off_t>(length));
        } while (rc != 0 && errno == EINTR);
        if (rc == 0) return 0;
        // Saved because PLT_FileReleaseAhead makes system calls that may change errno. Mapping it
        // last also makes it the stored system error, in place of one the release may have left.
        const int err = errno;
        // The allocation past the end goes too; the file stays as it was.
        *allocated = 0;
        PLT_FileReleaseAhead(handle);
        return PLT_MapFileError(err, nullptr, true);
    }
    // No room ahead (a nearly full disk, a file system without
    // allocation): exactly the length, as a plain reservation, whose
    // failure also gives back what lay past the end.
    const int32_t err = ReserveExactly(handle, old, length);
    *allocated = err == 0 ? length : 0;
    return err;
}

// Does not know the caller's *allocated value: the caller must set it to 0 afterwards, or the next
// PLT_FileReserveAhead would count on space that has been given back.
int32_t PLT_FileReleaseAhead(int handle) {
    struct stat st;
    if (::fstat(handle, &st) != 0) return PLT_MapFileError(errno, nullptr);
    // A cut to the same length frees the blocks past the end.
    int rc;
    do {
        rc = ::ftruncate(handle, st.st_size);
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? 0 : PLT_MapFileError(errno, nullptr, true);
}

int32_t PLT_FileGetLength(int handle, uint64_t* length) {
    *length = 0;
    struct stat st;
    if (::fstat(handle, &st) != 0) return PLT_MapFileError(errno, nullptr);
    *length = static_cast<uint64_t>(st.st_size);
    return 0;
}

int32_t PLT_FileSeek(int handle, int64_t offset, uint16_t origin, uint64_t* result) {
    *result = 0;
    int whence;
    switch (origin) {
        case kPLT_SeekSet:
            whence = SEEK_SET;
            break;
        case kPLT_SeekCurrent:
            whence = SEEK_CUR;
            break;
        case kPLT_SeekEnd:
            whence = SEEK_END;
            break;
        default:
            return kPLT_ErrInvalidParameter;
    }
    // Reads and writes here carry their own position and neither use nor move this pointer. A
    // position past the end is accepted.
    const off_t r = ::lseek(handle, static_cast<off_t>(offset), whence);
    // The origin has been checked by now, so EINVAL means the resulting position would be
    // negative.
    if (r < 0) return errno == EINVAL ? kPLT_ErrNegativeSeek : PLT_MapFileError(errno, nullptr);
    *result = static_cast<uint64_t>(r);
    return 0;
}

int32_t PLT_FileSync(int handle) {
    int rc;
    do {
        rc = ::fsync(handle);
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? 0 : PLT_MapFileError(errno, nullptr);
}

PLT_FileFacts PLT_FileStat(const char* path) {
    PLT_FileFacts facts;
    struct stat st;
    // On failure the defaults stand: missing, read-only, size 0. The reason is not kept as the
    // last system error.
    if (!path || ::stat(path, &st) != 0) return facts;
    facts.exists = true;
    facts.isFolder = S_ISDIR(st.st_mode);
    // Looks at the mode bits only, not at whether this process may write: 0444 counts as
    // read-only, 0644 does not, whoever owns the file.
    facts.readOnly = (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
    facts.size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
    return facts;
}

int32_t PLT_FileDelete(const char* path) {
    struct stat st;
    if (::stat(path, &st) != 0) return PLT_MapFileError(errno, path);
    if (S_ISDIR(st.st_mode)) return PLT_MapFileError(EISDIR, path);
    // unlink asks for write permission on the folder, not on the file, so a read-only file would
    // be deleted without this check.
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return PLT_MapFileError(EACCES, path);
    // An open anywhere holds a lock: taking the exclusive one tells.
    const int fd = OpenRetry(path, O_RDONLY, 0);
    if (fd < 0) return PLT_MapFileError(errno, path);
    // flock grants an exclusive lock on a descriptor opened for reading too. It is held until
    // after the unlink, so an open through this layer cannot obtain its lock in between.
    int32_t err = LockFile(fd, true);
    if (err == 0 && ::unlink(path) != 0) err = PLT_MapFileError(errno, path);
    ::close(fd);
    return err;
}

uint32_t PLT_PathLimit() {
    return PATH_MAX;
}
