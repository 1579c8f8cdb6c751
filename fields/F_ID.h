// F_ID: the record-identifier field ("RecID"), whose value for any record is
// that record's RecID.
//
// It keeps no file and no index: a read takes the RecID, and every search is
// answered from the table's record numbers and its existing records. Its
// order is unsigned 32-bit. A range whose inclusive low bound is 0 starts at
// record 1, the first record there is (so BETWEEN 0 AND 5 finds records 1 to
// 5 rather than nothing).
#pragma once

#include "fields/KRN_BaseField.h"

class F_ID : public KRN_BaseField {
public:
    explicit F_ID(const char* name);

    // Does nothing: the value comes from the record read.
    /* 6 */ void Assign(KRN_BaseField* source) override;
    /* 12 */ uint32_t GetDataSize() const override;
    /* 13 */ int32_t GetMaxTextLength() const override;
    /* 16 */ const KRN_KeyTraits& GetKeyTraits() const override;
    // Never Indexed.
    /* 25 */ void SetFlags(KRN_FieldFlags mask, bool save) override;
    // Whether the current value names an existing record (recID: it).
    /* 26 */ bool FindKey(uint32_t& recID) override;
    /* 27 */ KRN_BitSet* FindValue(const void* value) override;
    /* 28 */ KRN_ArraySet* FindValueArray(const void* value) override;
    /* 29 */ KRN_BitSet* FindRange(const void* low, bool lowInclusive, const void* high,
                                   bool highInclusive) override;
    /* 30 */ KRN_ArraySet* FindRangeArray(const void* low, bool lowInclusive, const void* high,
                                          bool highInclusive) override;
    /* 31 */ KRN_BitSet* FindRangeText(const KRN_String* low, bool lowInclusive,
                                       const KRN_String* high, bool highInclusive) override;
    // None: a RecID is no key text.
    /* 36 */ KRN_String* ParseKey(const char** cursor) override;
    /* 37 */ void LoadIndex() override;
    /* 46 */ int32_t CompareToValue(const void* value) override;
    /* 47 */ int16_t CompareValues(const void* a, const void* b) override;
    // None: sorting by RecID needs no map.
    /* 48 */ KRN_SM* GetSortMap(bool build) override;
    /* 69 */ uint32_t ReadValue(uint32_t recID, void* buffer) override;
    /* 70 */ void WriteValue(uint32_t recID) override;

    uint32_t GetValue() const;

private:
    // The existing records from low to high (none: open), as a new set of
    // the table's physical count.
    KRN_BitSet* RecordRange(const uint32_t* low, bool lowInclusive, const uint32_t* high,
                            bool highInclusive);

    uint32_t mID = 0;
};
