// PLT_LowFile: the smallest read-only file access, header-only.
//
// Open a file for reading, read from it, close it, on POSIX descriptors. A
// directory is refused at open (EISDIR): it opens, but every read of it fails,
// which a reader would take for a file whose rows end at once. FIFOs and
// devices open as they are.
// Header-only on purpose: a plug-in that must link nothing of the engine (the
// delimited-text cursor) includes it and gets the calls inlined. Every
// descriptor is opened close-on-exec so a host that forks never inherits it.
// Interrupted calls (EINTR) are retried; close is never retried, because on
// Linux the descriptor is gone even when close reports EINTR, and a retry could
// close a descriptor another thread has just been given.
#ifndef PLATFORM_PLT_LOWFILE_H
#define PLATFORM_PLT_LOWFILE_H

#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>
#include <unistd.h>

// The handle that no open file has.
inline constexpr int kPLT_LowFileInvalid = -1;

// Opens `path` read-only. Returns the handle, or kPLT_LowFileInvalid (errno
// tells why; EISDIR for a directory).
inline int PLT_LowOpenRead(const char* path) {
    int fd;
    do {
        fd = ::open(path, O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return kPLT_LowFileInvalid;
    struct stat info;
    const int why = ::fstat(fd, &info) != 0 ? errno : S_ISDIR(info.st_mode) ? EISDIR : 0;
    if (why != 0) {
        ::close(fd);
        errno = why;
        return kPLT_LowFileInvalid;
    }
    return fd;
}

// Reads at most `size` bytes into `buffer`. Returns the count read, 0 at the
// end of the file, or -1 on an error other than an interruption.
inline int64_t PLT_LowRead(int handle, void* buffer, size_t size) {
    ssize_t got;
    do {
        got = ::read(handle, buffer, size);
    } while (got < 0 && errno == EINTR);
    return got < 0 ? -1 : static_cast<int64_t>(got);
}

// Closes the handle; kPLT_LowFileInvalid is ignored.
inline void PLT_LowClose(int handle) {
    if (handle != kPLT_LowFileInvalid) ::close(handle);
}

#endif  // PLATFORM_PLT_LOWFILE_H
