// BF_VarChar: the VarChar field (type 26), text like the String field's with
// a maximum length (kDefaultVarCharMaxLength when none is given), of which
// each record keeps only the bytes it uses. Language, comparison, keys, word
// index, searches and text forms are BF_STRING's; the value buffer is too
// (maximum length + 1 bytes, a zero-terminated text).
//
// Files of the field (the descriptor's):
//
// | file              | object          | id (high word: field number, kind)  |
// |-------------------|-----------------|-------------------------------------|
// | data file         | KRN_VarCharFile | the record file's kind (3, 13, -3)  |
// | second file       | KRN_EmbededFile | page references: 12, 14, -12        |
// | NULL file         | KRN_BitSetFile  | as for every Nullable field         |
//
// The page file's page size follows the maximum length n: 2n + 8 rounded up
// to a multiple of 1024, at least 1024 (two values of n bytes, the item
// count and three offsets). A stored value is the text's bytes without the
// terminator; in a database file of the other byte order each byte of 0x80
// and above passes KRN_ConvertCharsOut on the way in and KRN_ConvertCharsIn
// on the way out. Record r is NULL when bit r - 1 of the NULL file is set; a
// NULL record stores the text its buffer held (empty after SetBlank).
//
// Relies on KRN_VarCharFile for the pages, their moves and their checks,
// through its interface only. Must never:
//  (1) hand the page file more than the maximum length, or read more than
//      the value buffer holds;
//  (2) open the page file before its reference file (its repair after an
//      unclean close reads the references).
#pragma once

#include <cstdint>

#include "fields/BF_STRING.h"
#include "fields/KRN_FieldType.h"

class KRN_VarCharFile;

class BF_VarChar : public BF_STRING {
public:
    BF_VarChar(const char* name, uint16_t maxLength = kDefaultVarCharMaxLength,
               KRN_FieldFlags flags = 0);
    /* 0 */ ~BF_VarChar() override;

    // The index's defragmentation, then the value pages' (a page file that
    // was never made has nothing to reorder).
    /* 50 */ void OptimizeIndex() override;

    // An empty table whose page file still holds data pages: false, and
    // verbose, the line that counts them.
    /* 52 */ bool DiagnoseEmpty(KRN_String& details, bool verbose) override;
    // The page file's own check against the table.
    /* 53 */ bool DiagnoseRecords(KRN_String& details, bool verbose) override;
    // The page file and the reference file (each only when missing) for a
    // field with storage on a table; then the NULL file and the ciphers.
    /* 58 */ void CreateStorage(uint16_t fieldNumber) override;
    // The pages hold exactly records 1 .. n (new ones empty); n NULL bits.
    /* 62 */ void SetRecordCount(uint32_t recordCount) override;
    // The result is the value's length; the target gets a zero byte behind.
    /* 69 */ uint32_t ReadValue(uint32_t recID, void* buffer) override;
    /* 70 */ void WriteValue(uint32_t recID) override;
    // The record becomes empty text with its NULL bit clear; so does the
    // current value.
    /* 71 */ void DeleteValue(uint32_t recID) override;
    // Every record's value of source (a field of any class on its table;
    // this field is not on one) into new page and reference files, which
    // become this field's; the source's value files go (KRN_FieldCopy).
    // Both slots are the same copy.
    /* 72 */ void CopyValues(KRN_BaseField* source, bool dropSourceIndex) override;
    /* 73 */ void CopyVarValues(KRN_BaseField* source, bool dropSourceIndex) override;
    // The page file and the index; the page references stay in the clear.
    /* 80 */ void SetFilesCipher(const KRN_SmartPtr<KRN_Encryption>& cipher,
                                 uint8_t which) override;
    /* 81 */ void ChangeFilesCipher(const KRN_SmartPtr<KRN_Encryption>& oldDecryptor,
                                    const KRN_SmartPtr<KRN_Encryption>& newEncryptor,
                                    const KRN_SmartPtr<KRN_Encryption>& newDecryptor) override;
    // The text up to its first zero byte, cut to the maximum length, and one
    // terminator; the rest of the buffer stays; not NULL, changed.
    /* 89 */ void AssignText(const char* text) override;
    // maximum 0: maximum length + 1. buffer holds maximum + 1 bytes.
    /* 91 */ uint32_t ReadString(uint32_t recID, void* buffer, uint32_t maximum) override;

    // The field's page file; null before CreateStorage made it.
    KRN_VarCharFile* GetPageFile() const;

    // The pages of the older 32-bit layout rewritten in the current one (by
    // a copy that replaces the page file in one switch: once only, however
    // often it runs). Nothing for an encrypted field without its cipher yet:
    // false then, the pages stay old; true when none is left.
    // (fields/BF_VarCharConversion.cpp)
    bool ConvertOldPages();
    // Whether the page file holds data pages not converted yet. Meaningful
    // only while the database is of the older layout.
    bool HasOldPages();
    // After the field received its own key on a database of format 393
    // still converting: its pages are converted through the key, and the
    // database told (it stores the current version once no field waits).
    void ConvertPagesWithKey();

protected:
    // A page file of this field's maximum length and its reference file.
    KRN_CopyFiles NewCopyFiles(const KRN_FieldCopy& copy) override;
    // The page file also takes this field as its owner.
    void TakeCopiedFiles(KRN_FieldDescriptor& from) override;
    // The record's text, zero-terminated, in host form (LoadOldValue).
    void ReadStoredValue(uint32_t recID, void* buffer) override;

private:
    // At most limit bytes of the record's value into target, converted for
    // a file of the other byte order, a zero byte behind; their count.
    uint32_t ReadText(uint32_t recID, uint8_t* target, uint32_t limit);
};
