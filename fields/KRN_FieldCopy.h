// KRN_FieldCopy: every record's value of a column carried into new files
// through a field of another class or another maximum length, for the
// classes whose values need files of their own making (the VarChar family's
// pages, the BLOB family's chains, a new width of the string family). The
// target is a field not attached to the table; the source is the column's
// field on it.
//
// Each record is read as the source's class reads it (host form, NULL
// records as NULL), taken by the target's Assign and written as the
// target's class writes it, so no byte-order or character conversion runs
// twice. While the copy runs the new files carry the copy kinds (data file
// -1, second file -4) under the source's number; only once every value is
// written are the source's value files deleted and the new ones renamed to
// the kinds a field of the table finds at every opening.
//
// Relies on the descriptor's file members and the fields' public slots.
// Must never:
//  (1) change a file of the source before every value is in the new files:
//      a failure leaves the source's files, values and index as they were
//      and deletes the new files;
//  (2) write NULL bits: the NULL-bitmap file stays the column's, under the
//      same id (a target that is not Nullable has it deleted);
//  (3) copy out of an enciphered file into new files in the clear (they take
//      the column's ciphers before their creation; a column waiting for its
//      key is refused with 326);
//  (4) read a deleted record's value: its slot may name storage that is
//      freed or taken by another record; the new files hold the empty value
//      of the target's class there.
#pragma once

#include <cstdint>
#include <memory>

#include "fields/KRN_BaseField.h"

class KRN_DataFile;

// The new files a target makes for a copy, under the ids CopyID gives.
struct KRN_CopyFiles {
    std::unique_ptr<KRN_EmbededFile> mData;
    std::unique_ptr<KRN_EmbededFile> mSecond;  // null: none
    // The kind the second file takes when the copy is done.
    KRN_FieldFile mSecondKind = KRN_FieldFile::BLOBStore;
};

class KRN_FieldCopy {
public:
    // REQUIRES: target has a descriptor; a source with values is on a table.
    KRN_FieldCopy(KRN_BaseField& target, KRN_BaseField& source);
    KRN_FieldCopy(const KRN_FieldCopy&) = delete;
    KRN_FieldCopy& operator=(const KRN_FieldCopy&) = delete;

    // Whether the source stores values (a calculated field stores none).
    bool HasValues() const;
    // The id of a new file under the source's table and number; file is
    // KRN_FieldFile::CopyData or KRN_FieldFile::CopyBLOBStore.
    KRN_EmbededFileID CopyID(KRN_FieldFile file) const;
    // The physical file of the source's data file, or of its BLOB store.
    KRN_DataFile* Host(bool forBLOB) const;

    // How the source's own files end.
    enum class Column {
        // A type change: the source's NULL-bitmap file object is freed (the
        // file kept for a Nullable target) and, with dropSourceIndex, its
        // index dropped and its index object deleted.
        Replaced,
        // A new maximum length: the source stays the column's field and
        // keeps its NULL-bitmap file; with dropSourceIndex its index is
        // dropped and the index object kept, to be built on first use.
        Kept
    };
    // The target's records start zeroed instead of taking the source's
    // values (object pointers carry no value over); the source is not read.
    void CarryNoValues() { mCarryValues = false; }

    // Copies every live record of 1 .. physical count; a deleted one gets
    // the target's blank value (4). On success the source's
    // data and second files are closed, deleted and freed, and files (closed,
    // renamed to the kinds Data and mSecondKind) are the target's.
    void Run(KRN_CopyFiles files, Column column, bool dropSourceIndex);

private:
    KRN_BaseField& mTarget;
    KRN_BaseField& mSource;
    bool mCarryValues = true;
};
