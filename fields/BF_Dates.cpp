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

const KRN_NumberRow kDateRow{kFieldTypeDate, KRN_NumberKind::S32, &kKeyTraitsS32};
const KRN_NumberRow kTimeRow{kFieldTypeTime, KRN_NumberKind::U32, &kKeyTraitsU32};
const KRN_NumberRow kDateTimeRow{kFieldTypeDateTime, KRN_NumberKind::S64, &kKeyTraitsNoRoot};

namespace {

template <class T>
T Load(const void* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class T>
void Store(void* p, T v) {
    std::memcpy(p, &v, sizeof v);
}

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
    if (source->IsMethod()) source->CalcValue(source->GetRecID(), source->GetValuePtr());
    const uint8_t* s = source->GetValuePtr();
    if (s == nullptr) return;
    switch (source->GetType()) {
        case kFieldTypeString:
        case kFieldTypeVarChar: {
            const std::string text(
                reinterpret_cast<const char*>(s),
                strnlen(reinterpret_cast<const char*>(s), source->GetDataSize()));
            KRN_ValueFromString(value, type, 0, text.c_str(), format);
            return;
        }
        case kFieldTypeDate: {
            const int32_t date = Load<int32_t>(s);
            if (type == kFieldTypeDate) Store(value, date);
            if (type == kFieldTypeDateTime)
                Store(value, KRN_PackDateTime(date, KRN_DateTimeTime(Load<int64_t>(value))));
            return;
        }
        case kFieldTypeTime: {
            const uint32_t time = Load<uint32_t>(s);
            if (type == kFieldTypeTime) Store(value, time);
            if (type == kFieldTypeDateTime)
                Store(value, KRN_PackDateTime(KRN_DateTimeDate(Load<int64_t>(value)), time));
            return;
        }
        case kFieldTypeDateTime: {
            const int64_t both = Load<int64_t>(s);
            if (type == kFieldTypeDate) Store(value, KRN_DateTimeDate(both));
            if (type == kFieldTypeTime) Store(value, KRN_DateTimeTime(both));
            if (type == kFieldTypeDateTime) Store(value, both);
            return;
        }
        default:
            return;
    }
}

// The packed value the text at the cursor gives, in decimal; the cursor
// stays where it is.
template <class T>
KRN_String* PackedKey(const char** cursor, KRN_FieldType type, const KRN_DateTimeFormat& format) {
    T packed = 0;
    const char* text = (cursor && *cursor) ? *cursor : "";
    KRN_ValueFromString(&packed, type, 0, text, format);
    char out[kValueTextRoom];
    const auto r = std::to_chars(out, out + sizeof out, packed);
    return new KRN_String(out, uint32_t(r.ptr - out));
}

}  // namespace

BF_DATE::BF_DATE(const char* name, KRN_FieldFlags flags) : BF_LONG(name, flags, kDateRow) {}

void BF_DATE::Assign(KRN_BaseField* source) {
    mChanged = 1;
    mNull = source && source->IsNull() ? 1 : 0;
    AssignParts(mValue, mRow->mType, GetDataSize(), GetDateTimeFormat(), source);
}

KRN_String* BF_DATE::ParseKey(const char** cursor) {
    return PackedKey<int32_t>(cursor, kFieldTypeDate, GetDateTimeFormat());
}

void BF_DATE::BoundFromText(const char* text, void* value) {
    KRN_ValueFromString(value, kFieldTypeDate, 0, text, GetDateTimeFormat());
}

BF_TIME::BF_TIME(const char* name, KRN_FieldFlags flags) : BF_ULONG(name, flags, kTimeRow) {}

void BF_TIME::Assign(KRN_BaseField* source) {
    mChanged = 1;
    mNull = source && source->IsNull() ? 1 : 0;
    AssignParts(mValue, mRow->mType, GetDataSize(), GetDateTimeFormat(), source);
}

KRN_String* BF_TIME::ParseKey(const char** cursor) {
    return PackedKey<uint32_t>(cursor, kFieldTypeTime, GetDateTimeFormat());
}

void BF_TIME::BoundFromText(const char* text, void* value) {
    KRN_ValueFromString(value, kFieldTypeTime, 0, text, GetDateTimeFormat());
}

BF_DateTime::BF_DateTime(const char* name, KRN_FieldFlags flags)
    : BF_LLong(name, flags, kDateTimeRow) {}

void BF_DateTime::Assign(KRN_BaseField* source) {
    mChanged = 1;
    mNull = source && source->IsNull() ? 1 : 0;
    AssignParts(mValue, mRow->mType, GetDataSize(), GetDateTimeFormat(), source);
}

KRN_String* BF_DateTime::ParseKey(const char** cursor) {
    return PackedKey<int64_t>(cursor, kFieldTypeDateTime, GetDateTimeFormat());
}

void BF_DateTime::BoundFromText(const char* text, void* value) {
    KRN_ValueFromString(value, kFieldTypeDateTime, 0, text, GetDateTimeFormat());
}
