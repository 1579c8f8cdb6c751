// The date and time fields: their rows, and the assignment and key parsing
// that read text under the field's database settings.
#include "fields/BF_Dates.h"

#include <charconv>
#include <cstring>
#include <string>

#include "fields/KRN_KeyTraits.h"
#include "fields/KRN_ValueText.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"

// Turns other fields' values and text into packed dates, times and date-times, and leaves storage
// and comparison to the numeric bases. The row passed to a constructor carries the type code, and
// that code tells AssignParts and KRN_ValueFromString which packed form to produce. Text from an
// assignment, a method, a key or a range bound is read with the field's GetDateTimeFormat, so all
// four must go through that same setting to agree on a value.
const KRN_NumberRow kDateRow{kFieldTypeDate, KRN_NumberKind::S32, &kKeyTraitsS32};
const KRN_NumberRow kTimeRow{kFieldTypeTime, KRN_NumberKind::U32, &kKeyTraitsU32};
const KRN_NumberRow kDateTimeRow{kFieldTypeDateTime, KRN_NumberKind::S64, &kKeyTraitsNoRoot};

namespace {

// Assignment into a date, time or date-time value of type `type` from the
// source's current value; the value stays where the source has no part of
// it; a NULL source gives 0.
void AssignParts(uint8_t* value, KRN_FieldType type, uint32_t width,
                 const KRN_DateTimeFormat& format, KRN_BaseField* source) {
    if (source == nullptr) throw xKRN_Exception(kErrAssertionNull);
    if (source->IsNull()) {
        std::memset(value, 0, width);
        return;
    }
    // A calculated source is evaluated into its own value buffer first, because the code below
    // reads only that buffer.
    if (source->IsMethod()) source->CalcValue(source->GetRecID(), source->GetValuePtr());
    const uint8_t* s = source->GetValuePtr();
    if (s == nullptr) return;
    switch (source->GetType()) {
        case kFieldTypeString:
        case kFieldTypeVarChar: {
            // The length is bounded by the source's data size, as a text filling its buffer may
            // have no zero byte; the copy supplies the terminator c_str needs.
            const std::string text(
                reinterpret_cast<const char*>(s),
                strnlen(reinterpret_cast<const char*>(s), source->GetDataSize()));
            KRN_ValueFromString(value, type, 0, text.c_str(), format);
            return;
        }
        case kFieldTypeDate: {
            const int32_t date = KRN_LoadValue<int32_t>(s);
            if (type == kFieldTypeDate) KRN_StoreValue(value, date);
            // Only the date half is replaced: 5 March 10:30 assigned 1 April becomes 1 April
            // 10:30. A time field takes nothing from a date.
            if (type == kFieldTypeDateTime)
                KRN_StoreValue(
                    value, KRN_PackDateTime(date, KRN_DateTimeTime(KRN_LoadValue<int64_t>(value))));
            return;
        }
        case kFieldTypeTime: {
            const uint32_t time = KRN_LoadValue<uint32_t>(s);
            if (type == kFieldTypeTime) KRN_StoreValue(value, time);
            if (type == kFieldTypeDateTime)
                KRN_StoreValue(
                    value, KRN_PackDateTime(KRN_DateTimeDate(KRN_LoadValue<int64_t>(value)), time));
            return;
        }
        case kFieldTypeDateTime: {
            const int64_t both = KRN_LoadValue<int64_t>(s);
            if (type == kFieldTypeDate) KRN_StoreValue(value, KRN_DateTimeDate(both));
            if (type == kFieldTypeTime) KRN_StoreValue(value, KRN_DateTimeTime(both));
            if (type == kFieldTypeDateTime) KRN_StoreValue(value, both);
            return;
        }
        // A number, for example, leaves the value as it is, although Assign has already set the
        // changed flag and cleared the NULL flag.
        default:
            return;
    }
}

}  // namespace

template <class Base>
void BF_PackedDateTime<Base>::Assign(KRN_BaseField* source) {
    this->mChanged = 1;
    this->mNull = source && source->IsNull() ? 1 : 0;
    AssignParts(this->mValue, this->mRow->mType, this->GetDataSize(), this->GetDateTimeFormat(),
                source);
}

template <class Base>
void BF_PackedDateTime<Base>::CalcValue(uint32_t recID, void* buffer) {
    if (buffer == nullptr) return;
    char text[kValueTextRoom];
    // Zeroed before the method runs, so the buffer holds 0 when MethodText answers false.
    std::memset(buffer, 0, this->GetDataSize());
    if (this->MethodText(recID, text, sizeof text))
        KRN_ValueFromString(buffer, this->mRow->mType, 0, text, this->GetDateTimeFormat());
}

template <class Base>
KRN_String* BF_PackedDateTime<Base>::ParseKey(const char** cursor) {
    typename Base::ValueType packed = 0;
    const char* text = (cursor && *cursor) ? *cursor : "";
    KRN_ValueFromString(&packed, this->mRow->mType, 0, text, this->GetDateTimeFormat());
    char out[kValueTextRoom];
    const auto r = std::to_chars(out, out + sizeof out, packed);
    return new KRN_String(out, uint32_t(r.ptr - out));
}

// Called by BF_FixedNumber::FindRangeText for a bound that is given; without this override the
// bound would be read as a plain number.
template <class Base>
void BF_PackedDateTime<Base>::BoundFromText(const char* text, void* value) {
    KRN_ValueFromString(value, this->mRow->mType, 0, text, this->GetDateTimeFormat());
}

// The template's bodies are in this source file, so a base has to be instantiated here before
// other units can link against it.
template class BF_PackedDateTime<BF_LONG>;
template class BF_PackedDateTime<BF_ULONG>;
template class BF_PackedDateTime<BF_LLong>;

// The row replaces the one BF_LONG would use by itself: the type code becomes Date while the kind,
// and so the 4-byte width, stays S32.
BF_DATE::BF_DATE(const char* name, KRN_FieldFlags flags)
    : BF_PackedDateTime(name, flags, kDateRow) {}

BF_TIME::BF_TIME(const char* name, KRN_FieldFlags flags)
    : BF_PackedDateTime(name, flags, kTimeRow) {}

BF_DateTime::BF_DateTime(const char* name, KRN_FieldFlags flags)
    : BF_PackedDateTime(name, flags, kDateTimeRow) {}
