// KRN_KeySource: what an index, its sorter and a VarChar file ask of the
// column whose keys or values they hold; KRN_KeyTraits, the static record of
// how a column's keys spread over the root table of an index; KRN_KeyColumn,
// the column's shared files and index object.
//
// Declared here so the pages stand below the fields: the field is a key
// source (KRN_BaseField derives from it) and implements the operations below
// with its own slots, so an index compares, reads and writes its keys with
// the same calls as before and no extra indirection. What the index reads
// on every key is plain data here: the value pointer it points at a bound or
// a sorter entry, the RecID, the NULL and changed flags. What it asks once
// per operation (the table, the column's files, the byte-order form of its
// keys, how a build reads the values) is answered by the field.
//
// Relies on the kernel only. Must never (1) grow a member the pages do not
// use, nor (2) hold anything the field would have to keep in step with its
// own state: the field answers from its descriptor each time.
#pragma once

#include <cstdint>

#include "kernel/KRN_Sharable.h"
#include "pages/KRN_KeyByteOrder.h"

class KRN_BitSetFile;
class KRN_EmbededFile;
class KRN_Encryption;
class KRN_FieldSorter;
class KRN_IndexerTask;
class KRN_RecordSource;
class KRN_SecondaryIndex;
class KRN_SM;
class KRN_String;

// The leading key byte of a value: a byte that rises with the value, so an
// index's root slot grows with the key. The value is in host byte order.
using KRN_RootByteFunc = uint8_t (*)(const void* value);

struct KRN_KeyTraits {
    KRN_RootByteFunc mRootByte;  // null for classes without one
    uint16_t mFlags;             // 1 in every class
    uint16_t mRootSlots;         // slots of the index's root table
};

// What exists once per column and the pages reach: the index object, the
// sort map its ranks feed, and the files an index build reads. The fields'
// descriptor extends it with the rest of the column's shared state.
struct KRN_KeyColumn {
    KRN_SecondaryIndex* mIndex = nullptr;  // owned
    KRN_SM* mSortMap = nullptr;            // owned
    // Owned. Fixed-size values per record; the VarChar family keeps its
    // value pages here.
    KRN_EmbededFile* mDataFile = nullptr;
    // Owned. The BLOB store of the BLOB family; the page-reference file of
    // the VarChar family.
    KRN_EmbededFile* mSecondFile = nullptr;
    KRN_BitSetFile* mNullFile = nullptr;  // owned; one bit per record
};

// How an index build reads the column's values, from the field's type and
// flags.
struct KRN_KeyReading {
    // Values only through ReadValue (VarChar, a calculated field), never
    // from the data file's blocks.
    bool mThroughField = false;
    // The value comes from a method over the table's other fields.
    bool mCalculated = false;
    // InsertKey is handed a copy of the value (keys are its words).
    bool mByWords = false;
    // The values lie in the column's second file behind a reference (the
    // BLOB family): the build holds that file open too.
    bool mInSecondFile = false;
    // The column is Indexed: an index object may be loaded on demand.
    bool mIndexed = false;
};

class KRN_KeySource {
public:
    // --- the column's operations (the field's slots) ----------------------
    virtual uint32_t GetData(void* buffer) const = 0;
    virtual uint32_t GetDataSize() const = 0;
    // kNoTextLimit (-1) for no limit.
    virtual int32_t GetMaxTextLength() const = 0;
    // value null: the current value.
    virtual uint32_t GetKeyLength(const void* value) const = 0;
    virtual uint32_t GetMaxKeyLength() const = 0;
    virtual const KRN_KeyTraits& GetKeyTraits() const = 0;
    virtual void LoadIndex() = 0;
    // recID 0: the current record.
    virtual void InsertKey(uint32_t recID, KRN_FieldSorter* sorter, const void* value,
                           bool updateSortMap) = 0;
    virtual uint8_t GetRootByte(const void* value) const = 0;
    // 1, 0 or -1 as the current value is greater than, equal to or less
    // than the stored key.
    virtual int32_t CompareToValue(const void* value) = 0;
    virtual int16_t CompareValues(const void* a, const void* b) = 0;
    virtual KRN_FieldSorter* NewSorter(uint32_t recordCount, KRN_IndexerTask* task) = 0;
    // buffer null: into the value buffer, setting the flags.
    virtual uint32_t ReadValue(uint32_t recID, void* buffer) = 0;
    virtual KRN_SmartPtr<KRN_Encryption> GetEncryptor() = 0;
    virtual KRN_SmartPtr<KRN_Encryption> GetDecryptor() = 0;

    // --- asked once per operation -----------------------------------------
    // The table holding the records; null without one.
    virtual KRN_RecordSource* GetRecordSource() const = 0;
    // The column's shared state; null for a column without one.
    virtual KRN_KeyColumn* GetKeyColumn() const = 0;
    virtual KRN_KeyForm GetKeyForm() const = 0;
    virtual KRN_KeyReading GetKeyReading() const = 0;
    virtual const KRN_String& GetColumnName() const = 0;

    // --- plain data, read and set inline on every key ---------------------
    uint32_t GetRecID() const { return mRecID; }
    void SetRecID(uint32_t recID) { mRecID = recID; }
    // The index and the index build point the value pointer at a bound or a
    // sorter entry for one call and point it back afterwards.
    uint8_t* GetValuePtr() const { return mValue; }
    void SetValuePtr(uint8_t* value) { mValue = value; }
    // The raw NULL flag.
    bool GetNullFlag() const { return mNull != 0; }
    void SetNullFlag(bool isNull) { mNull = isNull ? 1 : 0; }
    bool IsChanged() const { return mChanged != 0; }
    void SetChanged(bool changed) { mChanged = changed ? 1 : 0; }

protected:
    KRN_KeySource() = default;
    ~KRN_KeySource() = default;
    KRN_KeySource(const KRN_KeySource&) = delete;
    KRN_KeySource& operator=(const KRN_KeySource&) = delete;

    uint32_t mRecID = 0;
    uint8_t* mValue = nullptr;  // the storage class's
    uint8_t mNull = 1;
    uint8_t mChanged = 0;
};
