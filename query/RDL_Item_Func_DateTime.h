// RDL_Item_Func_DateTime: the base of the date and time function items (the
// year, month, hour ... of a date, time or date-time). Result type left
// undecided (so a comparison over one is floating), fixed text length 32. A
// class provides GetLong; the base widens it to 64 bits, gives the double
// of that and writes its decimal text. The derived forms touch no NULL flag.
//
// When the first argument is a field item over a Date, Time or DateTime
// field, the item reads that field's packed value directly (ReadPacked)
// instead of its text; otherwise the argument's text is read as a date in
// the settings the item is given.
//
// Relies on RDL_Item_Func and the field items. Must never read date text in
// settings other than those of the database the value comes from.
#pragma once

#include "kernel/KRN_DateTimeFormat.h"
#include "query/RDL_Item_Func.h"

// Text length of a date or time part.
inline constexpr uint32_t kRDL_DateTimeTextLength = 32;

// Where the value comes from.
using RDL_DateSource = uint8_t;
inline constexpr RDL_DateSource kRDL_DateFromText = 0;
inline constexpr RDL_DateSource kRDL_DateFromDate = 1;
inline constexpr RDL_DateSource kRDL_DateFromTime = 2;
inline constexpr RDL_DateSource kRDL_DateFromDateTime = 3;

class RDL_Item_Func_DateTime : public RDL_Item_Func {
public:
    explicit RDL_Item_Func_DateTime(RDL_Item* a);
    RDL_Item_Func_DateTime(RDL_Item* a, RDL_Item* b);

    int64_t GetLLong(uint32_t recID) override;
    double GetDouble(uint32_t recID) override;
    char* GetString(uint32_t recID, char* buffer, uint32_t size) override;

    RDL_DateSource GetSourceKind() const { return mSourceKind; }
    KRN_BaseField* GetSourceField() const { return mSourceField; }
    // The settings date text is read in: the source field's database's when
    // there is a source field, else those set here (at first the process
    // default; the factory sets the owner table's).
    const KRN_DateTimeFormat& GetDateTimeFormat() const;
    // REQUIRES: format outlives the item.
    void SetDateTimeFormat(const KRN_DateTimeFormat& format) { mFormat = &format; }

protected:
    // The source field's packed value for the record (a Date or Time in the
    // low 32 bits, sign-extended for a Date); copies the NULL flag and is
    // false when it is NULL. REQUIRES: GetSourceKind() != kRDL_DateFromText.
    bool ReadPacked(uint32_t recID, int64_t& packed);

private:
    void SetUp();

    RDL_DateSource mSourceKind = kRDL_DateFromText;
    KRN_BaseField* mSourceField = nullptr;  // not owned
    const KRN_DateTimeFormat* mFormat = &KRN_GetDefaultDateTimeFormat();
};
