// BF_TablePTR: the table-pointer field, holding for each record the RecID of
// a record of its target kernel table (0: none). The tables of an
// inheritance chain are tied by one, named "TablePtr", Indexed and Unique.
//
// Type code 0: no type name and no text form (its text is empty and text
// sets no value). Record form and order are those of a ULong (4 bytes at
// (r - 1) x 4, swapped in a file of the other byte order, unsigned); its key
// byte is RootByteS32 over 256 root slots, as its index files are laid out.
// That byte is the signed one: values from 2^31 up fall into the root slots
// before those of smaller values, so the index keeps key order for RecIDs
// below 2^31 only (a range that crosses 2^31 is not one range of slots).
// Always Indexed; never made Nullable by a flag change. The target table is
// not owned.
#pragma once

#include "fields/BF_Numbers.h"

extern const KRN_NumberRow kTablePtrRow;

class BF_TablePTR : public BF_Number<uint32_t> {
public:
    BF_TablePTR(const char* name, KRN_Table* target, KRN_FieldFlags flags = 0);
    // For a class of the family with a type code of its own (the object
    // pointer): the same record form under row.
    BF_TablePTR(const char* name, KRN_Table* target, KRN_FieldFlags flags,
                const KRN_NumberRow& row);

    // From another table pointer: its target.
    /* 3 */ void CopyProperties(const KRN_BaseField& source) override;
    // The first bytes of the source's value as they are (at most 4, the
    // rest 0), whatever its type.
    /* 6 */ void Assign(KRN_BaseField* source) override;
    // Computes nothing (the base's): a pointer is no value of a method.
    /* 10 */ void CalcValue(uint32_t recID, void* buffer) override;
    /* 24 */ void ClearFlags(KRN_FieldFlags mask, bool save) override;
    /* 25 */ void SetFlags(KRN_FieldFlags mask, bool save) override;

    using BF_Number<uint32_t>::SetValue;
    // The value becomes the holder's current record.
    void SetValue(const KRN_RecordOwner& holder);
    KRN_Table* GetTargetTable() const { return mTarget; }
    // The target RecID record recID stores, read beside the current record
    // (the value buffer and RecID stay); false for a record that is not
    // live or whose value is NULL (neither has a key).
    bool ReadTarget(uint32_t recID, uint32_t& target);
    void SetTargetTable(KRN_Table* table) { mTarget = table; }

private:
    KRN_Table* mTarget;
};
