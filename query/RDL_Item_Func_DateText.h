// FROM_DAYS and SEC_TO_TIME: text items that write a number as a date or a
// time. Their text length varies by record (GetLength writes the text).
//
// FROM_DAYS(n) writes the date of the day number in the low 32 bits of n
// in the settings it is given (the owner table's database's): its date
// order and separator, the year with at least four digits; a day number
// outside kRDL_FirstDayNumber to kRDL_LastDayNumber writes the zero date
// (00/00/0000 in month-day-year order with "/").
//
// SEC_TO_TIME(n) writes n seconds as [-]hours:mm:ss, the hours with at
// least two digits; the colon is fixed. The magnitude of a negative n is
// taken unsigned, so the smallest 64-bit number has one too.
//
// A NULL argument gives the empty text and NULL. Relies on
// RDL_Item_Func_String and RDL_Calendar.
#pragma once

#include "kernel/KRN_DateTimeFormat.h"
#include "query/RDL_Item_Func_String.h"

class RDL_Item_Func_From_Days final : public RDL_Item_Func_String {
public:
    using RDL_Item_Func_String::RDL_Item_Func_String;
    char* GetString(uint32_t recID, char* buffer, uint32_t size) override;
    uint32_t GetLength(uint32_t recID) override;

    const KRN_DateTimeFormat& GetDateTimeFormat() const { return *mFormat; }
    // REQUIRES: format outlives the item.
    void SetDateTimeFormat(const KRN_DateTimeFormat& format) { mFormat = &format; }

private:
    const KRN_DateTimeFormat* mFormat = &KRN_GetDefaultDateTimeFormat();
};

class RDL_Item_Func_Sec_To_Time final : public RDL_Item_Func_String {
public:
    using RDL_Item_Func_String::RDL_Item_Func_String;
    char* GetString(uint32_t recID, char* buffer, uint32_t size) override;
    uint32_t GetLength(uint32_t recID) override;
};
