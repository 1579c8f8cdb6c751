// The typed public fields of packed dates and times: ZKT_Date, ZKT_Time and
// ZKT_DateTime.
//
// A date is one 32-bit word (day bits 0-4, month 5-8, signed year 9-31), a
// time one 32-bit word (second bits 0-5, minute 6-11, hour 12-31), and a
// date-time 8 bytes: the time word first, the date word second. Parts are
// cut to their widths, never checked. Date and Time getters evaluate a
// method field first; the DateTime halves read the buffer as it stands.
// Unbound, setters do nothing and getters give 0 in every out-argument.
#pragma once

#include <cstdint>

#include "api/ZKT_Field.h"

class ZKT_Date : public virtual ZKT_Field {
public:
    ZKT_Date(const char* name, KRN_FieldFlags flags);
    ~ZKT_Date() override;
    void SetDate(int32_t year, uint16_t month, uint16_t day);
    void GetDate(int32_t& year, uint16_t& month, uint16_t& day);
};

class ZKT_Time : public virtual ZKT_Field {
public:
    ZKT_Time(const char* name, KRN_FieldFlags flags);
    ~ZKT_Time() override;
    void SetTime(uint16_t hour, uint16_t minute, uint16_t second);
    // hour: the low 16 bits of the 20-bit hour.
    void GetTime(uint16_t& hour, uint16_t& minute, uint16_t& second);
};

// Each setter writes its own word only and leaves the other.
class ZKT_DateTime : public virtual ZKT_Field {
public:
    ZKT_DateTime(const char* name, KRN_FieldFlags flags);
    ~ZKT_DateTime() override;
    virtual void SetDate(int32_t year, uint16_t month, uint16_t day);
    virtual void GetDate(int32_t& year, uint16_t& month, uint16_t& day);
    virtual void SetTime(uint16_t hour, uint16_t minute, uint16_t second);
    virtual void GetTime(uint16_t& hour, uint16_t& minute, uint16_t& second);
};
