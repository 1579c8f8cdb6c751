// The typed public date and time fields: packing into the engine field's
// value buffer with the engine's own packing helpers.
#include "api/ZKT_DateFields.h"

#include <cstring>

#include "fields/KRN_ValueText.h"

namespace {

// Byte offsets of the two words in a date-time value.
constexpr uint32_t kTimeWord = 0;
constexpr uint32_t kDateWord = 4;

// Copied byte by byte, so the address may have any alignment; the word keeps the machine's own
// byte order.
void StoreWord(uint8_t* at, uint32_t word) {
    std::memcpy(at, &word, sizeof word);
}

uint32_t LoadWord(const uint8_t* at) {
    uint32_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

void UnpackDate(const uint8_t* at, int32_t& year, uint16_t& month, uint16_t& day) {
    if (at == nullptr) {
        year = 0;
        month = day = 0;
        return;
    }
    // Taken as signed because the year in bits 9-31 carries the sign. Example: 15 March 2024 is
    // 2024 * 512 + 3 * 32 + 15 = 1036399.
    const int32_t date = int32_t(LoadWord(at));
    year = KRN_DateYear(date);
    month = uint16_t(KRN_DateMonth(date));
    day = uint16_t(KRN_DateDay(date));
}

void UnpackTime(const uint8_t* at, uint16_t& hour, uint16_t& minute, uint16_t& second) {
    if (at == nullptr) {
        hour = minute = second = 0;
        return;
    }
    const uint32_t time = LoadWord(at);
    hour = uint16_t(KRN_TimeHours(time));
    minute = uint16_t(KRN_TimeMinutes(time));
    // The low six bits: 13:45:30 is 13 * 4096 + 45 * 64 + 30 = 56158, and 56158 & 63 gives 30.
    second = uint16_t(time & 63);
}

}  // namespace

// ZKT_Field is a virtual base, so this type code counts only when ZKT_Date is the most derived
// class; a class derived from it must initialize ZKT_Field itself.
ZKT_Date::ZKT_Date(const char* name, KRN_FieldFlags flags)
    : ZKT_Field(name, kFieldTypeDate, flags) {}
ZKT_Date::~ZKT_Date() = default;

void ZKT_Date::SetDate(int32_t year, uint16_t month, uint16_t day) {
    // No evaluation: a method's result would be overwritten at once. The null test must come
    // before ValueWritten, which uses the engine field unchecked.
    uint8_t* buffer = ValueToRead(false);
    if (buffer == nullptr) return;
    StoreWord(buffer, uint32_t(KRN_PackDate(year, month, day)));
    ValueWritten();
}

void ZKT_Date::GetDate(int32_t& year, uint16_t& month, uint16_t& day) {
    UnpackDate(ValueToRead(true), year, month, day);
}

ZKT_Time::ZKT_Time(const char* name, KRN_FieldFlags flags)
    : ZKT_Field(name, kFieldTypeTime, flags) {}
ZKT_Time::~ZKT_Time() = default;

void ZKT_Time::SetTime(uint16_t hour, uint16_t minute, uint16_t second) {
    uint8_t* buffer = ValueToRead(false);
    if (buffer == nullptr) return;
    StoreWord(buffer, KRN_PackTime(hour, minute, second));
    ValueWritten();
}

void ZKT_Time::GetTime(uint16_t& hour, uint16_t& minute, uint16_t& second) {
    UnpackTime(ValueToRead(true), hour, minute, second);
}

ZKT_DateTime::ZKT_DateTime(const char* name, KRN_FieldFlags flags)
    : ZKT_Field(name, kFieldTypeDateTime, flags) {}
ZKT_DateTime::~ZKT_DateTime() = default;

void ZKT_DateTime::SetDate(int32_t year, uint16_t month, uint16_t day) {
    uint8_t* buffer = ValueToRead(false);
    if (buffer == nullptr) return;
    // ValueWritten clears the null flag of the whole field, so after SetDate alone the time half
    // counts as a value too, with the bytes the buffer already held.
    StoreWord(buffer + kDateWord, uint32_t(KRN_PackDate(year, month, day)));
    ValueWritten();
}

void ZKT_DateTime::GetDate(int32_t& year, uint16_t& month, uint16_t& day) {
    const uint8_t* buffer = ValueToRead(false);
    // The null test comes before the offset is added: null plus 4 would get past UnpackDate's own
    // null test.
    UnpackDate(buffer ? buffer + kDateWord : nullptr, year, month, day);
}

void ZKT_DateTime::SetTime(uint16_t hour, uint16_t minute, uint16_t second) {
    uint8_t* buffer = ValueToRead(false);
    if (buffer == nullptr) return;
    StoreWord(buffer + kTimeWord, KRN_PackTime(hour, minute, second));
    ValueWritten();
}

void ZKT_DateTime::GetTime(uint16_t& hour, uint16_t& minute, uint16_t& second) {
    const uint8_t* buffer = ValueToRead(false);
    UnpackTime(buffer ? buffer + kTimeWord : nullptr, hour, minute, second);
}
