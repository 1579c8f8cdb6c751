// BF_BOOL: the Boolean field, one bit per record in a bit file that is at
// once its data file and its index.
//
// A Boolean field is always Indexed, never Unique and never made Nullable by
// a flag change; it has no index object and answers value and range searches
// by reading its bit file into a record set. Record r's value is bit
// (r - 1) mod 8 (least significant first) of byte (r - 1) / 8 of the bit
// file, which has no header; bits beyond the file read as 0. A field made
// Nullable by its constructor gets a NULL file like any field, but its own
// reads and writes ignore it: a Boolean read is never NULL.
//
// Sort map: entry 0 is 1 when the table has more than two live records, else
// 0; entry r is 2 for a live record whose bit is set, else 1.
#pragma once

#include "fields/KRN_BaseField.h"

class BF_BOOL : public KRN_BaseField {
public:
    explicit BF_BOOL(const char* name, KRN_FieldFlags flags = 0);

    /* 6 */ void Assign(KRN_BaseField* source) override;
    // The method through GetLong: any value but 0 is true.
    /* 10 */ void CalcValue(uint32_t recID, void* buffer) override;
    /* 12 */ uint32_t GetDataSize() const override;
    /* 13 */ int32_t GetMaxTextLength() const override;
    /* 16 */ const KRN_KeyTraits& GetKeyTraits() const override;
    // Indexed is never cleared; Unique and Nullable are never set.
    /* 24 */ void ClearFlags(KRN_FieldFlags mask, bool save) override;
    /* 25 */ void SetFlags(KRN_FieldFlags mask, bool save) override;
    // value null: the current value.
    /* 27 */ KRN_BitSet* FindValue(const void* value) override;
    /* 28 */ KRN_ArraySet* FindValueArray(const void* value) override;
    /* 29 */ KRN_BitSet* FindRange(const void* low, bool lowInclusive, const void* high,
                                   bool highInclusive) override;
    /* 30 */ KRN_ArraySet* FindRangeArray(const void* low, bool lowInclusive, const void* high,
                                          bool highInclusive) override;
    /* 31 */ KRN_BitSet* FindRangeText(const KRN_String* low, bool lowInclusive,
                                       const KRN_String* high, bool highInclusive) override;
    /* 36 */ KRN_String* ParseKey(const char** cursor) override;
    /* 38 */ KRN_SecondaryIndex* NewIndex(bool unique) override;
    /* 39 */ void CreateIndex() override;
    /* 42 */ bool BuildIndex() override;
    // Only the sort map's upkeep: the bit file is the index.
    /* 43 */ void InsertKey(uint32_t recID, KRN_FieldSorter* sorter, const void* value,
                            bool updateSortMap) override;
    /* 44 */ void RemoveKey(bool updateSortMap, uint32_t recID) override;
    /* 46 */ int32_t CompareToValue(const void* value) override;
    /* 47 */ int16_t CompareValues(const void* a, const void* b) override;
    /* 48 */ KRN_SM* GetSortMap(bool build) override;
    /* 53 */ bool DiagnoseRecords(KRN_String& details, bool verbose) override;
    /* 62 */ void SetRecordCount(uint32_t recordCount) override;
    uint32_t GetHeldRecordCount() override;
    /* 69 */ uint32_t ReadValue(uint32_t recID, void* buffer) override;
    /* 70 */ void WriteValue(uint32_t recID) override;

    // Writes bytes from the start of the bit file, at most its present
    // length (it never grows), and flushes it: a whole column at once.
    void SetRawData(const void* bytes, uint32_t length);

    bool GetValue() const { return *mValue != 0; }
    void SetValue(bool value);

protected:
    // The bit file.
    KRN_EmbededFile* NewDataFile(KRN_DataFile* host, KRN_EmbededFileID id) override;
    // The record's bit (the old value of an update reads it too).
    void ReadStoredValue(uint32_t recID, void* buffer) override;

private:
    KRN_BitSetFile* Bits() const;
    // Record r's bit; 0 for r = 0 and beyond the file.
    uint8_t ReadBit(uint32_t recID);
    // The table's existing records (or none) as a new set.
    KRN_BitSet* AllRecords();
    KRN_BitSet* NoRecords();

    uint8_t mBool = 0;
};
