// PLT_File: disk files for the engine's operating-system file, on POSIX.
//
// Every call answers 0 or the Windows error number the engine reports for a
// failing file call (errno mapped in PLT_MapFileError). Descriptors are opened
// close-on-exec; a writable open takes an exclusive flock and a read-only open
// a shared one, both non-blocking, so a conflicting open fails with 32 (the
// sharing violation) as a second exclusive open does on Windows. flock is used
// rather than fcntl locks, which belong to the process and vanish when any of
// its descriptors on the file closes. Reads and writes are positioned (pread,
// pwrite) and loop over short transfers; offsets are 64-bit. Paths are taken
// literally: nothing here expands wildcards.
//
// Never returns 38 or -39: those numbers are the engine's own.
#pragma once

#include <cstdint>
#include <string>

// The handle of no open file (65535 is a valid descriptor on Linux).
inline constexpr int kPLT_NoFile = -1;

// The Windows error numbers this layer produces.
inline constexpr int32_t kPLT_ErrFileNotFound = 2;
inline constexpr int32_t kPLT_ErrPathNotFound = 3;
inline constexpr int32_t kPLT_ErrTooManyOpenFiles = 4;
inline constexpr int32_t kPLT_ErrAccessDenied = 5;
inline constexpr int32_t kPLT_ErrNotEnoughMemory = 8;
inline constexpr int32_t kPLT_ErrGenFailure = 31;
inline constexpr int32_t kPLT_ErrSharingViolation = 32;
inline constexpr int32_t kPLT_ErrFileExists = 80;
inline constexpr int32_t kPLT_ErrInvalidParameter = 87;
inline constexpr int32_t kPLT_ErrDiskFull = 112;
inline constexpr int32_t kPLT_ErrNegativeSeek = 131;
inline constexpr int32_t kPLT_ErrFileNameTooLong = 206;
inline constexpr int32_t kPLT_ErrFileTooLarge = 223;
inline constexpr int32_t kPLT_ErrIoDevice = 1117;

// Origins of PLT_FileSeek.
inline constexpr uint16_t kPLT_SeekSet = 0;
inline constexpr uint16_t kPLT_SeekCurrent = 1;
inline constexpr uint16_t kPLT_SeekEnd = 2;

// The Windows number for errno `err`. `path` (may be null) tells a missing
// file (2) from a missing folder on its way (3) when err is ENOENT; `writing`
// maps EBADF to 5 (a write on a descriptor opened for reading).
// Also keeps err as this thread's last system error (see below).
int32_t PLT_MapFileError(int err, const char* path, bool writing = false);

// The errno behind this thread's last failing call of this layer: what a
// caller adds to the error it raises, with the path, so a user reads why.
// 0 when that failure had no errno of its own (a sharing violation found by
// the lock, a folder opened as a file is EISDIR). Calls that succeed leave
// it alone: a caller clears it before the call it reports on.
int PLT_LastSystemError();
void PLT_ClearLastSystemError();
// The system's text for errno err (strerror_r), never empty.
std::string PLT_SystemErrorText(int err);

// Creates the file empty (replacing what was there), opened for reading and
// writing with the exclusive lock. A file locked by another open is left
// untouched and 32 is answered.
int32_t PLT_FileCreate(const char* path, int* handle);
// Opens an existing file, read-only with the shared lock or read-write with
// the exclusive lock. A folder is refused with 5.
int32_t PLT_FileOpen(const char* path, bool readOnly, int* handle);
// Opens an existing file read-write as PLT_FileOpen does; where writing is
// refused (EACCES, EPERM, EROFS) it is opened read-only and *readOnly says
// so.
int32_t PLT_FileOpenWritableOrNot(const char* path, int* handle, bool* readOnly);
// Closes the handle (and its lock). kPLT_NoFile is ignored.
int32_t PLT_FileClose(int handle);

// Reads up to count bytes at position; *got is the count read (short only at
// the end of the file).
int32_t PLT_FileRead(int handle, void* buffer, uint64_t position, uint32_t count, uint32_t* got);
// Writes all count bytes at position.
int32_t PLT_FileWrite(int handle, const void* buffer, uint64_t position, uint32_t count);
// Cuts or extends (with zero bytes) the file to length.
int32_t PLT_FileSetLength(int handle, uint64_t length);
// Extends the file to length with zero bytes whose disk space is allocated
// now, so that later writes inside it cannot meet a full disk; a failure
// (112, 223) leaves the file as it was. Where the file system cannot
// allocate ahead, the length alone is set. A longer file is left alone.
int32_t PLT_FileReserve(int handle, uint64_t length);
// PLT_FileReserve that also allocates the space of [length, ahead), where
// the file system can, without changing the file's length or bytes (space
// past the end that no read shows), so that a later reservation up to ahead
// only sets the length. *allocated is the end of the space known allocated
// (0: none): read, and raised when the room ahead was taken. The room ahead
// is a saving, never a condition: when it cannot be had, exactly length is
// reserved as PLT_FileReserve does. The change hook sees what
// PLT_FileReserve's would (the room ahead is no change of the file), also
// when the length needs no new space.
int32_t PLT_FileReserveAhead(int handle, uint64_t length, uint64_t ahead, uint64_t* allocated);
// Gives back the space allocated past the file's end (PLT_FileReserveAhead);
// the length and the bytes stay.
int32_t PLT_FileReleaseAhead(int handle);
// The file's size through its handle.
int32_t PLT_FileGetLength(int handle, uint64_t* length);
// Moves the handle's file pointer; *result is the new position.
int32_t PLT_FileSeek(int handle, int64_t offset, uint16_t origin, uint64_t* result);
// Writes the file's buffers to the device.
int32_t PLT_FileSync(int handle);

// A seam for tests of stops and failures: when set, the hook is asked before
// each change of a file (a write, a new length, a reservation) that reaches
// the operating system, with the byte range the change touches (for a new
// length: the length, and a count of 0); it answers 0
// to let the change happen or an error number to fail it unmade. A test
// simulates a process that dies after any given change (the hook ends the
// process) or a disk that fills at any given change. Returns the hook set
// before; null removes it.
enum class PLT_FileChange : uint8_t { kWrite, kSetLength, kReserve };
using PLT_FileChangeHook = int32_t (*)(PLT_FileChange change, int handle, uint64_t position,
                                       uint64_t count);
PLT_FileChangeHook PLT_SetFileChangeHook(PLT_FileChangeHook hook);

// Facts about a path, taken literally. A missing path gives exists false,
// size 0, and counts as read-only.
struct PLT_FileFacts {
    bool exists = false;
    bool isFolder = false;
    bool readOnly = true;  // no write bit in the mode (or missing)
    uint64_t size = 0;
};
PLT_FileFacts PLT_FileStat(const char* path);
// The most bytes a path may have, its terminating zero included.
uint32_t PLT_PathLimit();

// Deletes a file. Refused with 32 while any open holds it, with 5 when it is
// read-only or a folder; 2 or 3 when it is missing.
int32_t PLT_FileDelete(const char* path);
