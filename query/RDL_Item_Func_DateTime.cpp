// RDL_Item_Func_DateTime: the date and time result base.
#include "query/RDL_Item_Func_DateTime.h"

#include <cstdint>

#include "fields/KRN_BaseField.h"
#include "fields/KRN_ValueText.h"
#include "query/RDL_Calendar.h"
#include "query/RDL_Item_Field.h"
#include "query/RDL_ValueText.h"

namespace {

// The date text's parts by the settings' order. A negative year keeps
// every bit here (the packed readers wrap it): -2^31 has no positive twin,
// so its negation saturates.
RDL_DateParts ScanDate(const char* text, const KRN_DateTimeFormat& format) {
    const KRN_DateTextParts parts = KRN_ScanDateText(text, format.mDateFormat);
    int32_t year = parts.mYear;
    if (parts.mNegative) year = year == INT32_MIN ? INT32_MAX : -year;
    RDL_DateParts d;
    // The sign is applied before this call, so the completion sees the signed year.
    d.year = KRN_CompleteYear(year, format);
    d.month = static_cast<uint16_t>(parts.mMonth);
    d.day = static_cast<uint16_t>(parts.mDay);
    return d;
}

RDL_TimeParts ScanTime(const char* text) {
    uint32_t hours, minutes, seconds;
    KRN_ScanTimeText(text, hours, minutes, seconds);
    RDL_TimeParts t;
    t.hours = hours;
    t.minutes = static_cast<uint16_t>(minutes);
    t.seconds = static_cast<uint16_t>(seconds);
    return t;
}

}  // namespace

RDL_Item_Func_DateTime::RDL_Item_Func_DateTime(RDL_Item* a) : RDL_Item_Func(a) {
    SetUp();
}

RDL_Item_Func_DateTime::RDL_Item_Func_DateTime(RDL_Item* a, RDL_Item* b) : RDL_Item_Func(a, b) {
    SetUp();
}

// Decides once how argument 0 will be read. A plain date, time or datetime field is read from its
// packed bytes; for anything else the early returns leave the source members at their initial
// values.
void RDL_Item_Func_DateTime::SetUp() {
    SetFixedLength(kRDL_DateTimeTextLength);
    RDL_Item* first = GetArg(0);
    if (first->GetKind() != kRDL_KindField) return;
    // This check is what makes the unchecked static_cast in ReadPacked valid: a packed source kind
    // is set only after it has succeeded.
    auto* item = dynamic_cast<RDL_Item_Field*>(first);
    if (item == nullptr) return;
    switch (item->GetField()->GetType()) {
        case kFieldTypeDate:
            mSourceKind = kRDL_DateFromDate;
            break;
        case kFieldTypeTime:
            mSourceKind = kRDL_DateFromTime;
            break;
        case kFieldTypeDateTime:
            mSourceKind = kRDL_DateFromDateTime;
            break;
        default:
            // Returning, not breaking, keeps mSourceField unset for a field of another type, so
            // GetDateTimeFormat falls back to *mFormat.
            return;
    }
    mSourceField = item->GetField();
}

// A date or time field's own settings win over the format held by the item.
const KRN_DateTimeFormat& RDL_Item_Func_DateTime::GetDateTimeFormat() const {
    return mSourceField != nullptr ? mSourceField->GetDateTimeFormat() : *mFormat;
}

// To be called only when SetUp has found a packed source. The NULL flag is copied from the field
// whether or not a value is present, and packed is 0 on failure.
bool RDL_Item_Func_DateTime::ReadPacked(uint32_t recID, int64_t& packed) {
    auto& source = static_cast<RDL_Item_Field&>(*GetArg(0));
    uint8_t bytes[sizeof(int64_t)];
    const bool present = source.ReadValueBytes(recID, bytes, sizeof bytes);
    mIsNull = source.IsNull();
    packed = 0;
    if (!present) return false;
    // The bytes are loaded at the width and sign of their type: eight for a datetime, four signed
    // for a date, four unsigned for a time. The readers below cast the result back to 32 bits,
    // which restores the same word.
    if (mSourceKind == kRDL_DateFromDateTime)
        packed = KRN_LoadValue<int64_t>(bytes);
    else if (mSourceKind == kRDL_DateFromDate)
        packed = KRN_LoadValue<int32_t>(bytes);
    else
        packed = KRN_LoadValue<uint32_t>(bytes);
    return true;
}

bool RDL_Item_Func_DateTime::ReadText(uint32_t recID, char (&text)[kRDL_DateTextRoom]) {
    text[0] = '\0';
    RDL_Item& arg = *GetArg(0);
    // The operand's flag is valid for this record only after this read, so the order of these
    // lines matters.
    arg.GetString(recID, text, sizeof text);
    mIsNull = arg.IsNull();
    return !mIsNull;
}

// Fills date from text or from the packed value, and returns false with the NULL flag set when
// there is none. The parts are cleared first, so a failed read leaves zeros and not an earlier
// date.
bool RDL_Item_Func_DateTime::ReadDate(uint32_t recID, RDL_DateParts& date) {
    date = {};
    int64_t packed = 0;
    switch (mSourceKind) {
        case kRDL_DateFromText: {
            char text[kRDL_DateTextRoom];
            if (!ReadText(recID, text)) return false;
            date = ScanDate(text, GetDateTimeFormat());
            return true;
        }
        // A time field has no date part, so the answer is NULL for every record and the field is
        // not read.
        case kRDL_DateFromTime:
            mIsNull = true;
            return false;
        default:
            break;
    }
    if (!ReadPacked(recID, packed)) return false;
    // A datetime carries both halves, and its date word must be taken out first. A date field's
    // value already is that word.
    const int32_t word = mSourceKind == kRDL_DateFromDateTime ? KRN_DateTimeDate(packed)
                                                              : static_cast<int32_t>(packed);
    date.year = KRN_DateYear(word);
    date.month = static_cast<uint16_t>(KRN_DateMonth(word));
    date.day = static_cast<uint16_t>(KRN_DateDay(word));
    return true;
}

// The mirror of ReadDate: here a date field is the source that gives NULL, and a datetime supplies
// its time word.
bool RDL_Item_Func_DateTime::ReadTime(uint32_t recID, RDL_TimeParts& time) {
    time = {};
    int64_t packed = 0;
    switch (mSourceKind) {
        case kRDL_DateFromText: {
            char text[kRDL_DateTextRoom];
            if (!ReadText(recID, text)) return false;
            time = ScanTime(text);
            return true;
        }
        case kRDL_DateFromDate:
            mIsNull = true;
            return false;
        default:
            break;
    }
    if (!ReadPacked(recID, packed)) return false;
    const uint32_t word = mSourceKind == kRDL_DateFromDateTime ? KRN_DateTimeTime(packed)
                                                               : static_cast<uint32_t>(packed);
    time.hours = KRN_TimeHours(word);
    time.minutes = static_cast<uint16_t>(KRN_TimeMinutes(word));
    time.seconds = static_cast<uint16_t>(KRN_TimeSeconds(word));
    return true;
}

// Serves the items that compute in GetLong, such as WeekDay and Week; OfDate and OfTime override
// it with their own calculation. GetDouble and GetString go through GetLLong and so work for both
// kinds.
int64_t RDL_Item_Func_DateTime::GetLLong(uint32_t recID) {
    return GetLong(recID);
}

double RDL_Item_Func_DateTime::GetDouble(uint32_t recID) {
    return static_cast<double>(GetLLong(recID));
}

char* RDL_Item_Func_DateTime::GetString(uint32_t recID, char* buffer, uint32_t size) {
    return RDL_WriteLLong(GetLLong(recID), buffer, size);
}

// --- the family ---------------------------------------------------------------

template <RDL_DatePart P>
int64_t RDL_Item_Func_OfDate<P>::GetLLong(uint32_t recID) {
    RDL_DateParts d;
    if (!ReadDate(recID, d)) return 0;
    // P is a template constant, so each instantiation has one fixed case.
    switch (P) {
        case RDL_DatePart::kYear:
            return d.year;
        case RDL_DatePart::kMonth:
            return d.month;
        case RDL_DatePart::kDayOfMonth:
            return d.day;
        case RDL_DatePart::kDayOfYear:
            // The distance from January 1 plus 1, so that January 1 is day 1. March 1 of a common
            // year is 59 days later and gives 60.
            return static_cast<uint16_t>(RDL_DayNumber(d.year, d.month, d.day) -
                                         RDL_DayNumber(d.year, 1, 1) + 1);
        case RDL_DatePart::kQuarter:
            // Integer division groups the months by three: month 3 gives 5 / 3 = 1, month 4 gives
            // 6 / 3 = 2, and month 0 of a zero date stays 0.
            return (d.month + 2) / 3;
        case RDL_DatePart::kToDays:
            return RDL_DayNumber(d.year, d.month, d.day);
    }
    return 0;
}

template <RDL_TimePart P>
int64_t RDL_Item_Func_OfTime<P>::GetLLong(uint32_t recID) {
    RDL_TimeParts t;
    if (!ReadTime(recID, t)) return 0;
    switch (P) {
        case RDL_TimePart::kHour:
            return t.hours;
        case RDL_TimePart::kMinute:
            return t.minutes;
        case RDL_TimePart::kSecond:
            return t.seconds;
        case RDL_TimePart::kTimeToSec:
            // The hours are widened before multiplying, because 2000000 hours are 7200000000
            // seconds, more than 32 bits hold.
            return int64_t(t.hours) * 3600 + t.minutes * 60 + t.seconds;
    }
    return 0;
}

// The GetLLong templates are defined in this file, so each part that other files use has to be
// instantiated here.
template class RDL_Item_Func_OfDate<RDL_DatePart::kYear>;
template class RDL_Item_Func_OfDate<RDL_DatePart::kMonth>;
template class RDL_Item_Func_OfDate<RDL_DatePart::kDayOfMonth>;
template class RDL_Item_Func_OfDate<RDL_DatePart::kDayOfYear>;
template class RDL_Item_Func_OfDate<RDL_DatePart::kQuarter>;
template class RDL_Item_Func_OfDate<RDL_DatePart::kToDays>;
template class RDL_Item_Func_OfTime<RDL_TimePart::kHour>;
template class RDL_Item_Func_OfTime<RDL_TimePart::kMinute>;
template class RDL_Item_Func_OfTime<RDL_TimePart::kSecond>;
template class RDL_Item_Func_OfTime<RDL_TimePart::kTimeToSec>;

int32_t RDL_Item_Func_WeekDay::GetLong(uint32_t recID) {
    RDL_DateParts d;
    if (!ReadDate(recID, d)) return 0;
    // The same flag chooses the first day of the week and the base of the count: Sunday-first days
    // start at 1, the others at 0.
    const int32_t w = RDL_CalcWeekDay(RDL_DayNumber(d.year, d.month, d.day), mSundayFirst != 0);
    return mSundayFirst ? w + 1 : w;
}

int32_t RDL_Item_Func_Week::GetLong(uint32_t recID) {
    RDL_DateParts d;
    if (!ReadDate(recID, d)) return 0;
    bool sundayFirst = true;
    if (GetArgCount() > 1) {
        int32_t first = 0;
        // Without a second argument weeks start on Sunday, as they do for 0. A NULL second
        // argument ends the evaluation with 0.
        if (!ReadArg(1, recID, first)) return 0;
        sundayFirst = first == 0;
    }
    const int64_t f = RDL_DayNumber(d.year, 1, 1);
    // w is how many days January 1 lies after the start of its week. With w below 4 that week has
    // at least four days in the new year and counts as week 1.
    const int64_t w = RDL_CalcWeekDay(f, sundayFirst);
    // With w = 5, January 1 and 2 (7 - 5 = 2 days) belong to week 0. They must leave here: their
    // negative distance from start would divide to 0 and come out as week 1.
    if (d.month == 1 && w >= 4 && d.day <= 7 - w) return 0;
    // start is the first day of week 1: for w = 5 it is January 3, and for w = 2 it lies two days
    // before January 1.
    const int64_t start = w >= 4 ? f + 7 - w : f - w;
    // With w = 2, January 5 is 6 days after start and in week 1, while January 6 is 7 days after
    // and in week 2. Late December is not carried into the next year, so the count can reach 53.
    return static_cast<int32_t>((RDL_DayNumber(d.year, d.month, d.day) - start) / 7 + 1);
}
