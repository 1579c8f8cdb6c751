// KRN_FileWin: one disk file through the platform's file calls; the base of
// the physical database file and the file of dumps, exports and imports.
//
// Relies on platform/PLT_File for the system calls (positioned reads and
// writes, flock share modes: a writable open is exclusive, a read-only open
// shares reading) and on the cache for every Read and Write of the stream.
// Failing calls raise xKRN_Exception with the system's error number. Never
// writes through a read-only open, never leaves a descriptor open when the
// object goes, and never lets a cached block write past a new, shorter end.
#pragma once

#include <cstdint>

#include "kernel/KRN_File.h"
#include "kernel/KRN_String.h"
#include "platform/PLT_File.h"

class KRN_FileWin : public KRN_File {
public:
    explicit KRN_FileWin(const char* path);
    ~KRN_FileWin() override;

    void Delete() override;
    void Open() override;
    void Close() override;
    uint32_t ReadAt(void* buffer, uint64_t position, uint32_t count) override;
    uint32_t WriteAt(const void* buffer, uint64_t position, uint32_t count) override;
    void SetLength(uint64_t length) override;
    uint64_t GetLength() override;
    void Flush() override;
    // Lengthens the file to length with its disk space allocated now (a
    // full disk fails here, the file unchanged, not at a later write inside
    // it). A longer file is left as it is. Space is allocated ahead of the
    // length in steps that grow with the file (past the end, where no read
    // sees it), so that most reservations only set the length; what is left
    // ahead goes back at the last close.
    void Reserve(uint64_t length);
    // The end of the disk space the file holds for certain (at least its
    // length while a reservation's room ahead lasts; 0: nothing known).
    uint64_t GetReservedEnd() const { return mReservedEnd; }

    // Replaces the file with an empty one, which is left closed.
    virtual void Create();
    virtual bool Exists();
    virtual bool IsReadOnly() { return mReadOnly; }
    virtual KRN_String GetPath() { return mPath; }
    // Moves the handle's file pointer (origins kPLT_SeekSet, kPLT_SeekCurrent,
    // kPLT_SeekEnd; the offset is taken as signed); returns the new position.
    virtual uint64_t Seek(uint64_t offset, uint16_t origin);

    // The open descriptor, kPLT_NoFile when none.
    int GetFileHandle() const { return mFileHandle; }

protected:
    KRN_String mPath;
    int mFileHandle = kPLT_NoFile;
    bool mReadOnly = false;
    // See GetReservedEnd; any cut forgets it (the space past a new end is
    // freed with it).
    uint64_t mReservedEnd = 0;
};
