// KRN_DataBase: the database file set, as far as the physical and logical
// files need it.
//
// A physical data file keeps a pointer to the file set that owns it (not
// owned). Logical files of a read-only index file ask the set for the file
// that takes their writes (GetIndexFile with writing asked), and record files
// keep the set that handed them out. Everything else of the set (creation,
// opening, format versions, keys, settings, the record-file list) is built on
// top of this declaration, which must keep this slot.
//
// Files reach the set only through this interface; they never own it. Tests
// and free-standing files pass no set at all: a file with no set that must
// move to a writable index file raises 308.
#pragma once

#include <cstdint>

class KRN_DataFile;

class KRN_DataBase {
public:
    virtual ~KRN_DataBase() = default;

    // The index role's file; when writing is asked and that file is
    // read-only, the temporary index file that takes the writes.
    virtual KRN_DataFile* GetIndexFile(bool forWriting) = 0;
};
