// RDL_Item_Func_DateTime: the base of the date and time function items (the
// year, month, hour ... of a date, time or date-time), and the items of the
// family. Result type left undecided (so a comparison over one is
// floating), fixed text length 32. A class provides GetLong; the base
// widens it to 64 bits, gives the double of that and writes its decimal
// text. The derived forms touch no NULL flag.
//
// When the first argument is a field item over a Date, Time or DateTime
// field, the item reads that field's packed value directly (ReadPacked)
// instead of its text; otherwise the argument's text (at most
// kRDL_DateTextRoom - 1 characters of it) is scanned as a date in the
// settings the item is given, or as hours:minutes:seconds. A date function
// over a Time field, or a time function over a Date field, is NULL.
//
// Text scanning: month, day and the time parts are read into 16 bits (a
// larger figure keeps its low 16 bits, as a 16-bit scan stores it), the
// year into 32 bits (saturated at its bounds); any one character separates
// two parts; a part the text lacks is 0. A leading "-" makes the year
// negative. A two-digit year (0 to 99 after the sign) is completed by the
// settings' bound and centuries unless the bound is 0.
//
// The day number and the seconds since midnight are exact in 64 bits
// (GetLLong, and through it GetDouble and the text); their 32-bit reading
// (GetLong) is the low 32 bits.
//
// Relies on RDL_Item_Func, the field items and RDL_Calendar. Must never
// read date text in settings other than those of the database the value
// comes from.
#pragma once

#include "kernel/KRN_DateTimeFormat.h"
#include "query/RDL_Item_Func.h"

// Text length of a date or time part.
inline constexpr uint32_t kRDL_DateTimeTextLength = 32;
// The buffer a text argument is read into.
inline constexpr uint32_t kRDL_DateTextRoom = 24;

// A date or time read from an argument.
struct RDL_DateParts {
    int32_t year = 0;
    uint16_t month = 0;
    uint16_t day = 0;
};
struct RDL_TimeParts {
    uint32_t hours = 0;  // bits 12-31 of a packed time: up to 2^20 - 1
    uint16_t minutes = 0;
    uint16_t seconds = 0;
};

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
    // The first argument's date or time for the record; false, with the
    // NULL flag set, when it is NULL or of the other kind.
    bool ReadDate(uint32_t recID, RDL_DateParts& date);
    bool ReadTime(uint32_t recID, RDL_TimeParts& time);

private:
    void SetUp();
    // The first argument's text for the record; false for NULL.
    bool ReadText(uint32_t recID, char (&text)[kRDL_DateTextRoom]);

    RDL_DateSource mSourceKind = kRDL_DateFromText;
    KRN_BaseField* mSourceField = nullptr;  // not owned
    const KRN_DateTimeFormat* mFormat = &KRN_GetDefaultDateTimeFormat();
};

// What a date or time function gives of the parts it reads.
enum class RDL_DatePart : uint8_t {
    kYear,
    kMonth,
    kDayOfMonth,
    kDayOfYear,  // from 1, as an unsigned 16-bit number
    kQuarter,    // (month + 2) / 3
    kToDays,     // the day number
};
enum class RDL_TimePart : uint8_t {
    kHour,
    kMinute,
    kSecond,
    kTimeToSec,  // hours * 3600 + minutes * 60 + seconds
};

// YEAR, MONTH, DAYOFMONTH, DAYOFYEAR, QUARTER and TO_DAYS.
template <RDL_DatePart P>
class RDL_Item_Func_OfDate final : public RDL_Item_Func_DateTime {
public:
    using RDL_Item_Func_DateTime::RDL_Item_Func_DateTime;
    int32_t GetLong(uint32_t recID) override { return static_cast<int32_t>(GetLLong(recID)); }
    int64_t GetLLong(uint32_t recID) override;
};

// HOUR, MINUTE, SECOND and TIME_TO_SEC.
template <RDL_TimePart P>
class RDL_Item_Func_OfTime final : public RDL_Item_Func_DateTime {
public:
    using RDL_Item_Func_DateTime::RDL_Item_Func_DateTime;
    int32_t GetLong(uint32_t recID) override { return static_cast<int32_t>(GetLLong(recID)); }
    int64_t GetLLong(uint32_t recID) override;
};

using RDL_Item_Func_Year = RDL_Item_Func_OfDate<RDL_DatePart::kYear>;
using RDL_Item_Func_Month = RDL_Item_Func_OfDate<RDL_DatePart::kMonth>;
using RDL_Item_Func_DayOfMonth = RDL_Item_Func_OfDate<RDL_DatePart::kDayOfMonth>;
using RDL_Item_Func_DayOfYear = RDL_Item_Func_OfDate<RDL_DatePart::kDayOfYear>;
using RDL_Item_Func_Quarter = RDL_Item_Func_OfDate<RDL_DatePart::kQuarter>;
using RDL_Item_Func_To_Days = RDL_Item_Func_OfDate<RDL_DatePart::kToDays>;
using RDL_Item_Func_Hour = RDL_Item_Func_OfTime<RDL_TimePart::kHour>;
using RDL_Item_Func_Minute = RDL_Item_Func_OfTime<RDL_TimePart::kMinute>;
using RDL_Item_Func_Second = RDL_Item_Func_OfTime<RDL_TimePart::kSecond>;
using RDL_Item_Func_Time_To_Sek = RDL_Item_Func_OfTime<RDL_TimePart::kTimeToSec>;

extern template class RDL_Item_Func_OfDate<RDL_DatePart::kYear>;
extern template class RDL_Item_Func_OfDate<RDL_DatePart::kMonth>;
extern template class RDL_Item_Func_OfDate<RDL_DatePart::kDayOfMonth>;
extern template class RDL_Item_Func_OfDate<RDL_DatePart::kDayOfYear>;
extern template class RDL_Item_Func_OfDate<RDL_DatePart::kQuarter>;
extern template class RDL_Item_Func_OfDate<RDL_DatePart::kToDays>;
extern template class RDL_Item_Func_OfTime<RDL_TimePart::kHour>;
extern template class RDL_Item_Func_OfTime<RDL_TimePart::kMinute>;
extern template class RDL_Item_Func_OfTime<RDL_TimePart::kSecond>;
extern template class RDL_Item_Func_OfTime<RDL_TimePart::kTimeToSec>;

// DAYOFWEEK (sundayFirst: 1 Sunday to 7 Saturday) and WEEKDAY (0 Monday to
// 6 Sunday).
class RDL_Item_Func_WeekDay final : public RDL_Item_Func_DateTime {
public:
    RDL_Item_Func_WeekDay(RDL_Item* a, bool sundayFirst)
        : RDL_Item_Func_DateTime(a), mSundayFirst(sundayFirst) {}
    int32_t GetLong(uint32_t recID) override;
    bool IsSundayFirst() const { return mSundayFirst != 0; }

private:
    uint8_t mSundayFirst;
};

// WEEK(date [, first]): the week of the year from 0; weeks start on Sunday,
// or on Monday when a second argument is given and not 0. January days in
// a week holding fewer than four days of the year are week 0; late
// December can be 53.
class RDL_Item_Func_Week final : public RDL_Item_Func_DateTime {
public:
    using RDL_Item_Func_DateTime::RDL_Item_Func_DateTime;
    int32_t GetLong(uint32_t recID) override;
};
