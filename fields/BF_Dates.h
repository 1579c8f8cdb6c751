// The date and time fields: BF_DATE (a packed Date over BF_LONG), BF_TIME (a
// packed Time over BF_ULONG) and BF_DateTime (a packed DateTime over
// BF_LLong).
//
// Storage, NULL records, byte order, comparison and keys are those of the
// numeric family (fields/BF_Numbers.h) applied to the packed numbers, so
// dates sort chronologically and times by hours, minutes, seconds. What the
// three add is that their text is read and written under their own
// database's date and time settings, and that assignment understands text
// and the halves of a date-time:
//
// | class       | code | over     | width | key byte (root slots) |
// |-------------|------|----------|-------|-----------------------|
// | BF_DATE     | 12   | BF_LONG  | 4     | RootByteS32 (256)     |
// | BF_TIME     | 13   | BF_ULONG | 4     | RootByteU32 (256)     |
// | BF_DateTime | 14   | BF_LLong | 8     | none (0)              |
//
// A DateTime is reversed as one 64-bit number in a file of the other byte
// order, so its date word comes first there. Packed layouts:
// fields/KRN_ValueText.h.
#pragma once

#include "fields/BF_Numbers.h"

extern const KRN_NumberRow kDateRow, kTimeRow, kDateTimeRow;

// What the three add to their numeric base.
template <class Base>
class BF_PackedDateTime : public Base {
public:
    /* 6 */ void Assign(KRN_BaseField* source) override;
    // The method's text read as a value of the type in the field's date
    // settings; 0 for NULL.
    /* 10 */ void CalcValue(uint32_t recID, void* buffer) override;
    // The packed value of the text at the cursor, in decimal; the cursor
    // stays.
    /* 36 */ KRN_String* ParseKey(const char** cursor) override;

protected:
    using Base::Base;
    void BoundFromText(const char* text, void* value) override;
};

class BF_DATE : public BF_PackedDateTime<BF_LONG> {
public:
    explicit BF_DATE(const char* name, KRN_FieldFlags flags = 0);
};

class BF_TIME : public BF_PackedDateTime<BF_ULONG> {
public:
    explicit BF_TIME(const char* name, KRN_FieldFlags flags = 0);
};

class BF_DateTime : public BF_PackedDateTime<BF_LLong> {
public:
    explicit BF_DateTime(const char* name, KRN_FieldFlags flags = 0);
};
