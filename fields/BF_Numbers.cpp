// The fixed-size numeric fields: one body that reads, writes, converts,
// compares and keys a value by its member's row.
//
// Values are handled as their bytes (possibly unaligned: an index points the
// value at a key inside a page) and widened on demand to a 64-bit integer or a
// double. Conversions from floating point to integers never rely on the
// language's conversion of an out-of-range value: NaN and values outside the
// 32-bit (or 64-bit) range give the most negative number of that range, which
// is what the x86 conversion instructions the stored files come from give.
#include "fields/BF_Numbers.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <typeinfo>

#include "fields/KRN_KeyTraits.h"
#include "fields/KRN_ValueText.h"
#include "kernel/KRN_EmbededFile.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "pages/KRN_IndexKinds.h"

// --- rows --------------------------------------------------------------------------

const KRN_NumberRow kByteRow{kFieldTypeByte, KRN_NumberKind::U8, &kKeyTraitsU8};
// A row is all that tells one member from another in the shared body: type code, kind and key
// traits. Fields keep a pointer to their row, so a row must outlive every field built on it.
const KRN_NumberRow kShortRow{kFieldTypeShort, KRN_NumberKind::S16, &kKeyTraitsS16};
const KRN_NumberRow kUShortRow{kFieldTypeUShort, KRN_NumberKind::U16, &kKeyTraitsU16};
const KRN_NumberRow kMediumRow{kFieldTypeMedium, KRN_NumberKind::S24, &kKeyTraitsS24};
// UMedium widens with zeros, so its top byte, the leading key byte, is 0.
const KRN_NumberRow kUMediumRow{kFieldTypeUMedium, KRN_NumberKind::U24, &kKeyTraitsU32};
const KRN_NumberRow kLongRow{kFieldTypeLong, KRN_NumberKind::S32, &kKeyTraitsS32};
const KRN_NumberRow kULongRow{kFieldTypeULong, KRN_NumberKind::U32, &kKeyTraitsU32};
// These traits have no key byte function, so GetRootByte answers 0 for the 64-bit integers.
const KRN_NumberRow kLLongRow{kFieldTypeLLong, KRN_NumberKind::S64, &kKeyTraitsNoRoot};
const KRN_NumberRow kULLongRow{kFieldTypeULLong, KRN_NumberKind::U64, &kKeyTraitsNoRoot};
const KRN_NumberRow kFloatRow{kFieldTypeFloat, KRN_NumberKind::F32, &kKeyTraitsOneRoot};
const KRN_NumberRow kDoubleRow{kFieldTypeDouble, KRN_NumberKind::F64, &kKeyTraitsOneRoot};

namespace {

// Both powers are exact as doubles, while the largest 64-bit integers are not and would round up
// to them. Range tests therefore use "less than" against the power itself.
constexpr double kTwoTo63 = 9223372036854775808.0;
constexpr double kTwoTo64 = 18446744073709551616.0;

// The floating-point key order: NaN equals NaN and sorts first.
int CompareReal(double a, double b) {
    const bool na = std::isnan(a);
    const bool nb = std::isnan(b);
    // With a NaN every < and > is false, so without this line NaN would equal all numbers and the
    // key order would break. CompareReal(NaN, 5) gives -1, (5, NaN) gives 1 and (NaN, NaN) gives
    // 0.
    if (na || nb) return na == nb ? 0 : (na ? -1 : 1);
    return a < b ? -1 : (a > b ? 1 : 0);
}

// Compares instead of subtracting, since a difference of two 64-bit values can overflow, and an
// unsigned 1 - 2 would wrap to a huge positive number.
template <class T>
int CompareOrdered(T a, T b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

// Members whose conversions go through a 32-bit signed integer (a float's
// truncation, a text's reading).
bool IsNarrowSignedTarget(KRN_NumberKind k) {
    // U24 and U32 are left out: a real reaches them through 64 bits and a text through
    // KRN_ReadULong. That way 3000000000.0 arrives whole in a U32 field, where the 32-bit route
    // would give the most negative number.
    return k == KRN_NumberKind::U8 || k == KRN_NumberKind::S16 || k == KRN_NumberKind::U16 ||
           k == KRN_NumberKind::S24 || k == KRN_NumberKind::S32;
}

// What a source field's current value reads as, by its type code.
struct SourceValue {
    // mKind tells which of the members below is filled. kUnchanged is the start value, so a source
    // that ReadSource can't interpret needs no case of its own.
    enum Kind : uint8_t {
        kUnchanged,
        kZero,
        kSigned,
        kUnsigned,
        kFloat,
        kDouble,
        kText
    } mKind = kUnchanged;
    int64_t mSigned = 0;
    uint64_t mUnsigned = 0;
    double mReal = 0;
    std::string mText;
};

// Widens the source's current bytes without losing anything; cutting to the target's width is left
// to Assign, which knows the target's kind.
SourceValue ReadSource(KRN_BaseField* s) {
    SourceValue v;
    const uint8_t* p = s->GetValuePtr();
    const KRN_FieldType type = s->GetType();
    // Tested before the value pointer, so these types give zero even when they have no value
    // buffer.
    if (KRN_IsBLOBFamilyType(type) || type == kFieldTypeFixedBinary ||
        type == kFieldTypeVarBinary) {
        v.mKind = SourceValue::kZero;
        return v;
    }
    if (p == nullptr) return v;
    switch (type) {
        case kFieldTypeEnum:
        case kFieldTypeBoolean:
        case kFieldTypeByte:
            v.mKind = SourceValue::kUnsigned;
            v.mUnsigned = p[0];
            break;
        case kFieldTypeShort:
            v.mKind = SourceValue::kSigned;
            v.mSigned = KRN_LoadValue<int16_t>(p);
            break;
        case kFieldTypeUShort:
            v.mKind = SourceValue::kUnsigned;
            v.mUnsigned = KRN_LoadValue<uint16_t>(p);
            break;
        case kFieldTypeMedium:
            v.mKind = SourceValue::kSigned;
            v.mSigned = KRN_LoadMedium(p);
            break;
        case kFieldTypeUMedium:
            v.mKind = SourceValue::kUnsigned;
            v.mUnsigned = KRN_LoadUMedium(p);
            break;
        case kFieldTypeLong:
            v.mKind = SourceValue::kSigned;
            v.mSigned = KRN_LoadValue<int32_t>(p);
            break;
        case kFieldTypeULong:
        case kFieldTypeObjectPtr:
        case kFieldTypeID:
            v.mKind = SourceValue::kUnsigned;
            v.mUnsigned = KRN_LoadValue<uint32_t>(p);
            break;
        case kFieldTypeLLong:
            v.mKind = SourceValue::kSigned;
            v.mSigned = KRN_LoadValue<int64_t>(p);
            break;
        case kFieldTypeULLong:
            v.mKind = SourceValue::kUnsigned;
            v.mUnsigned = KRN_LoadValue<uint64_t>(p);
            break;
        case kFieldTypeFloat:
            v.mKind = SourceValue::kFloat;
            v.mReal = KRN_LoadValue<float>(p);
            break;
        case kFieldTypeDouble:
            v.mKind = SourceValue::kDouble;
            v.mReal = KRN_LoadValue<double>(p);
            break;
        case kFieldTypeString:
        case kFieldTypeVarChar:
            v.mKind = SourceValue::kText;
            // Bounded by the data size, because a text that fills its buffer need not end in a
            // zero byte.
            v.mText.assign(reinterpret_cast<const char*>(p),
                           strnlen(reinterpret_cast<const char*>(p), s->GetDataSize()));
            break;
        // Dates, times and date-times end here and stay kUnchanged, so their packed numbers never
        // pass as plain ones.
        default:
            break;
    }
    return v;
}

// The length is passed along because std::to_chars writes no terminator. The string is newly
// allocated for the caller.
KRN_String* NewNumberText(const char* text, size_t n) {
    return new KRN_String(text, uint32_t(n));
}

}  // namespace

// --- conversions ---------------------------------------------------------------------

int32_t KRN_TruncateTo32(double value) {
    constexpr double kTwoTo31 = 2147483648.0;
    // The test is written as a negated "inside" so that NaN, for which both comparisons are false,
    // takes the early return. The lower bound lies one below the range because truncation goes
    // toward zero: -2147483648.9 still gives -2147483648, while -2147483649.0 is refused.
    if (!(value > -kTwoTo31 - 1.0 && value < kTwoTo31)) return std::numeric_limits<int32_t>::min();
    return int32_t(value);
}

int64_t KRN_TruncateTo64(double value) {
    // Here the lower bound is the limit itself: doubles of this size are more than 1 apart, so
    // none lies between -2^63 and -2^63 - 1.
    if (!(value >= -kTwoTo63 && value < kTwoTo63)) return std::numeric_limits<int64_t>::min();
    return int64_t(value);
}

// --- the body ----------------------------------------------------------------------

BF_FixedNumber::BF_FixedNumber(const char* name, KRN_FieldFlags flags, const KRN_NumberRow& row)
    : KRN_BaseField(name, row.mType, KRN_FieldFlags(flags | kFieldStorage)), mRow(&row) {
    // The value starts out in the object's own storage. Code must go through mValue and not
    // mNumber, as an index may point it at a key in a page.
    mValue = mNumber;
}

uint32_t BF_FixedNumber::GetDataSize() const {
    return KRN_NumberWidth(mRow->mKind);
}

int32_t BF_FixedNumber::GetMaxTextLength() const {
    return KRN_GetFieldMaxTextLength(mRow->mType, 0);
}

const KRN_KeyTraits& BF_FixedNumber::GetKeyTraits() const {
    return *mRow->mTraits;
}

bool BF_FixedNumber::IsReal() const {
    return mRow->mKind == KRN_NumberKind::F32 || mRow->mKind == KRN_NumberKind::F64;
}

int64_t BF_FixedNumber::SignedOf(const void* v) const {
    switch (mRow->mKind) {
        case KRN_NumberKind::U8:
            return KRN_LoadValue<uint8_t>(v);
        case KRN_NumberKind::S16:
            return KRN_LoadValue<int16_t>(v);
        case KRN_NumberKind::U16:
            return KRN_LoadValue<uint16_t>(v);
        case KRN_NumberKind::S24:
            return KRN_LoadMedium(v);
        case KRN_NumberKind::U24:
            return KRN_LoadUMedium(v);
        case KRN_NumberKind::S32:
            return KRN_LoadValue<int32_t>(v);
        case KRN_NumberKind::U32:
            return KRN_LoadValue<uint32_t>(v);
        // A U64 is returned as its bit pattern: 2^63 and above come out negative. UnsignedOf,
        // RealOf and CompareValues therefore handle U64 themselves before they turn to SignedOf.
        case KRN_NumberKind::S64:
        case KRN_NumberKind::U64:
            return KRN_LoadValue<int64_t>(v);
        case KRN_NumberKind::F32:
            return KRN_TruncateTo64(KRN_LoadValue<float>(v));
        case KRN_NumberKind::F64:
            return KRN_TruncateTo64(KRN_LoadValue<double>(v));
    }
    return 0;
}

// A negative value wraps as in C++: -1 in a signed field reads as 2^64 - 1.
uint64_t BF_FixedNumber::UnsignedOf(const void* v) const {
    if (mRow->mKind == KRN_NumberKind::U64) return KRN_LoadValue<uint64_t>(v);
    return uint64_t(SignedOf(v));
}

double BF_FixedNumber::RealOf(const void* v) const {
    switch (mRow->mKind) {
        case KRN_NumberKind::F32:
            return KRN_LoadValue<float>(v);
        case KRN_NumberKind::F64:
            return KRN_LoadValue<double>(v);
        case KRN_NumberKind::U64:
            return double(KRN_LoadValue<uint64_t>(v));
        default:
            return double(SignedOf(v));
    }
}

// Takes any integer as its 64-bit pattern and keeps the low bytes that fit the field: 300 stored
// in a U8 becomes 44, and the pattern of -1 becomes 255. There is no range check and no error.
void BF_FixedNumber::StoreInteger(void* value, uint64_t v) const {
    switch (mRow->mKind) {
        case KRN_NumberKind::F32:
            // The pattern is taken as signed, so an unsigned value of 2^63 or more would turn
            // negative here. Callers holding such a value convert it to a real themselves.
            KRN_StoreValue(value, float(int64_t(v)));
            return;
        case KRN_NumberKind::F64:
            KRN_StoreValue(value, double(int64_t(v)));
            return;
        default: {
            // Each width as its own type, so no host order is assumed.
            const uint32_t width = GetDataSize();
            // No built-in integer is 3 bytes wide, and storing a 4-byte one would write past the
            // value.
            if (width == 3) {
                KRN_StoreMedium(value, uint32_t(v));
            } else if (width == 1) {
                KRN_StoreValue(value, uint8_t(v));
            } else if (width == 2) {
                KRN_StoreValue(value, uint16_t(v));
            } else if (width == 4) {
                KRN_StoreValue(value, uint32_t(v));
            } else {
                KRN_StoreValue(value, v);
            }
        }
    }
}

// Only for F32 and F64 fields: every other kind would fall into the 8-byte store and overrun a
// narrower value. Callers test IsReal or the kind first.
void BF_FixedNumber::StoreReal(void* value, double v) const {
    if (mRow->mKind == KRN_NumberKind::F32)
        KRN_StoreValue(value, float(v));
    else
        KRN_StoreValue(value, v);
}

// The getters don't look at the NULL flag. They give 0 for a NULL record because ReadValue zeroes
// the value for it.
int64_t BF_FixedNumber::GetSigned() const {
    return SignedOf(mValue);
}

uint64_t BF_FixedNumber::GetUnsigned() const {
    return UnsignedOf(mValue);
}

double BF_FixedNumber::GetReal() const {
    return RealOf(mValue);
}

// Changes the value in memory only; WriteValue puts it in a record. A number too wide for the
// field loses its high bytes: 70000 in a Short becomes 4464.
void BF_FixedNumber::SetSigned(int64_t value) {
    if (IsReal())
        StoreReal(mValue, double(value));
    else
        StoreInteger(mValue, uint64_t(value));
    mNull = 0;
    mChanged = 1;
}

// A real field gets the number straight from its unsigned form, since StoreInteger would take 2^63
// and above for negative numbers.
void BF_FixedNumber::SetUnsigned(uint64_t value) {
    if (IsReal())
        StoreReal(mValue, double(value));
    else
        StoreInteger(mValue, value);
    mNull = 0;
    mChanged = 1;
}

// The fraction is dropped before the value is cut to the field's width. 1e10 gives -2147483648 in
// a Long, which goes through 32 bits, but 1410065408 in a ULong, which keeps the low 4 bytes of
// the 64-bit result.
void BF_FixedNumber::SetReal(double value) {
    if (IsReal())
        StoreReal(mValue, value);
    else if (IsNarrowSignedTarget(mRow->mKind))
        StoreInteger(mValue, uint64_t(int64_t(KRN_TruncateTo32(value))));
    else
        StoreInteger(mValue, uint64_t(KRN_TruncateTo64(value)));
    mNull = 0;
    mChanged = 1;
}

// --- assignment ----------------------------------------------------------------------

BF_FixedNumber::MethodWidth BF_FixedNumber::GetMethodWidth() const {
    switch (mRow->mKind) {
        case KRN_NumberKind::F32:
        case KRN_NumberKind::F64:
            return MethodWidth::kDouble;
        // U32 needs the 64-bit result, as its upper half doesn't fit a signed 32-bit number. U24
        // does fit and takes the default.
        case KRN_NumberKind::U32:
        case KRN_NumberKind::S64:
        case KRN_NumberKind::U64:
            return MethodWidth::kLLong;
        default:
            return MethodWidth::kLong;
    }
}

// Compares the exact class, so a class derived from a member answers false: BF_DATE is not BF_LONG
// here, and its CalcValue reads text. ReadsColumns depends on this, and a new member class has to
// be added to the list to be read by columns.
bool BF_FixedNumber::CalculatesByWidth() const {
    const std::type_info& t = typeid(*this);
    return t == typeid(BF_LONG) || t == typeid(BF_DOUBLE) || t == typeid(BF_ULONG) ||
           t == typeid(BF_LLong) || t == typeid(BF_ULLong) || t == typeid(BF_SHORT) ||
           t == typeid(BF_USHORT) || t == typeid(BF_BYTE) || t == typeid(BF_FLOAT) ||
           t == typeid(BF_Medium) || t == typeid(BF_UMedium);
}

// The two overloads let CalcValue store a result by its type, in the field's own width.
void BF_FixedNumber::StoreMethodValue(void* buffer, int64_t v) const {
    StoreInteger(buffer, uint64_t(v));
}

void BF_FixedNumber::StoreMethodValue(void* buffer, double v) const {
    StoreReal(buffer, v);
}

// Writes only to the buffer and leaves the flags alone. With no buffer the method is not called at
// all.
void BF_FixedNumber::CalcValue(uint32_t recID, void* buffer) {
    if (buffer == nullptr) return;
    switch (GetMethodWidth()) {
        case MethodWidth::kDouble:
            StoreMethodValue(buffer, MethodDouble(recID));
            return;
        case MethodWidth::kLLong:
            StoreMethodValue(buffer, MethodLLong(recID));
            return;
        case MethodWidth::kLong:
            // The cast picks the integer overload; a narrower integer would convert equally well
            // to int64_t and to double, and the call would be ambiguous.
            StoreMethodValue(buffer, int64_t(MethodLong(recID)));
            return;
    }
}

void BF_FixedNumber::Assign(KRN_BaseField* source) {
    // Thrown before the first change, so the field keeps its value and flags when there is no
    // source.
    if (source == nullptr) throw xKRN_Exception(kErrAssertionNull);
    mChanged = 1;
    mNull = source->IsNull() ? 1 : 0;
    const uint32_t width = GetDataSize();
    // A NULL value is kept as zero bytes, the same form ReadValue gives to a NULL record.
    if (mNull) {
        std::memset(mValue, 0, width);
        return;
    }
    // ReadSource takes the bytes from the source's value buffer, so a calculated source must fill
    // that buffer first.
    if (source->IsMethod()) source->CalcValue(source->GetRecID(), source->GetValuePtr());
    SourceValue v = ReadSource(source);
    const KRN_NumberKind kind = mRow->mKind;
    // ULong Long takes an object pointer as it takes a binary value; an ID
    // source leaves it as it was.
    if (kind == KRN_NumberKind::U64) {
        if (source->GetType() == kFieldTypeObjectPtr) v.mKind = SourceValue::kZero;
        if (source->GetType() == kFieldTypeID) v.mKind = SourceValue::kUnchanged;
    }
    switch (v.mKind) {
        // The 3-byte fields don't keep their old number when the source has none to offer: a Date
        // assigned to a Medium gives 0, while a Long stays as it was.
        case SourceValue::kUnchanged:
            if (kind == KRN_NumberKind::S24 || kind == KRN_NumberKind::U24)
                std::memset(mValue, 0, width);
            return;
        case SourceValue::kZero:
            std::memset(mValue, 0, width);
            return;
        case SourceValue::kSigned:
            // Converted directly to float, so a 64-bit integer is rounded once and not first to
            // double and then again to float.
            if (kind == KRN_NumberKind::F32)
                KRN_StoreValue(mValue, float(v.mSigned));
            else if (IsReal())
                StoreReal(mValue, double(v.mSigned));
            else
                StoreInteger(mValue, uint64_t(v.mSigned));
            return;
        // Kept apart from the signed case for the real fields' sake: 2^63 and above must arrive as
        // positive numbers. For the integer kinds the bits are the same either way.
        case SourceValue::kUnsigned:
            if (kind == KRN_NumberKind::F32)
                KRN_StoreValue(mValue, float(v.mUnsigned));
            else if (IsReal())
                StoreReal(mValue, double(v.mUnsigned));
            else
                StoreInteger(mValue, v.mUnsigned);
            return;
        case SourceValue::kFloat:
        case SourceValue::kDouble:
            if (IsReal()) {
                StoreReal(mValue, v.mReal);
            } else if (IsNarrowSignedTarget(kind)) {
                StoreInteger(mValue, uint64_t(int64_t(KRN_TruncateTo32(v.mReal))));
            } else if (kind == KRN_NumberKind::U64 && v.mReal >= kTwoTo63 && v.mReal < kTwoTo64) {
                // This range lies beyond KRN_TruncateTo64, which would turn 1e19 into its most
                // negative number. Converted directly, 1e19 is stored whole.
                StoreInteger(mValue, uint64_t(v.mReal));
            } else {
                StoreInteger(mValue, uint64_t(KRN_TruncateTo64(v.mReal)));
            }
            return;
        case SourceValue::kText: {
            const char* text = v.mText.c_str();
            if (IsReal()) {
                StoreReal(mValue, KRN_ReadDouble(text));
            } else if (IsNarrowSignedTarget(kind)) {
                StoreInteger(mValue, uint64_t(int64_t(KRN_ReadLong(text))));
            } else if (kind == KRN_NumberKind::U24 || kind == KRN_NumberKind::U32) {
                StoreInteger(mValue, KRN_ReadULong(text));
            } else if (kind == KRN_NumberKind::S64) {
                // "%lli": the C prefixes select hexadecimal and octal.
                int64_t n;
                // A text that can't be read leaves the old number in place, though the field
                // already counts as changed and not NULL. The U64 case below does the same.
                if (KRN_ReadLLong(text, &n, nullptr, 0)) StoreInteger(mValue, uint64_t(n));
            } else {
                uint64_t n;
                if (KRN_ReadULLong(text, &n)) StoreInteger(mValue, n);
            }
            return;
        }
    }
}

// --- keys ------------------------------------------------------------------------------

int16_t BF_FixedNumber::CompareValues(const void* a, const void* b) {
    switch (mRow->mKind) {
        case KRN_NumberKind::U8:
            // The byte index orders by the difference itself.
            return int16_t(int(KRN_LoadValue<uint8_t>(a)) - int(KRN_LoadValue<uint8_t>(b)));
        // Compared in its own type, since through SignedOf the values from 2^63 upward would sort
        // before 0.
        case KRN_NumberKind::U64:
            return int16_t(CompareOrdered(KRN_LoadValue<uint64_t>(a), KRN_LoadValue<uint64_t>(b)));
        case KRN_NumberKind::F32:
        case KRN_NumberKind::F64:
            return int16_t(CompareReal(RealOf(a), RealOf(b)));
        default:
            // Every kind that gets here fits a signed 64-bit integer exactly, so one comparison
            // serves signed and unsigned members alike.
            return int16_t(CompareOrdered(SignedOf(a), SignedOf(b)));
    }
}

int32_t BF_FixedNumber::CompareToValue(const void* value) {
    // CompareValues may give a whole difference for bytes, such as 197 for 200 against 3; callers
    // of this method get only -1, 0 or 1.
    const int16_t c = CompareValues(mValue, value);
    return c > 0 ? 1 : (c < 0 ? -1 : 0);
}

uint8_t BF_FixedNumber::GetRootByte(const void* value) const {
    const KRN_RootByteFunc rootByte = mRow->mTraits->mRootByte;
    // A null argument stands for the current value.
    const void* v = value ? value : mValue;
    if (rootByte == nullptr || v == nullptr) return 0;
    if (mRow->mKind == KRN_NumberKind::S24 || mRow->mKind == KRN_NumberKind::U24) {
        // The key-byte functions read 32 bits: widen the 3 bytes first.
        const uint32_t wide = uint32_t(SignedOf(v));
        return rootByte(&wide);
    }
    return rootByte(v);
}

KRN_SecondaryIndex* BF_FixedNumber::NewIndex(bool unique) {
    // The choice depends on the type code and on whether the index is unique; everything but the
    // byte index is built by the base class.
    if (KRN_ChooseIndexKind(mRow->mType, unique).mKind == KRN_IndexKind::OnByte)
        return new KRN_SXOnBYTE(GetFieldNumber(), this);
    return KRN_BaseField::NewIndex(unique);
}

// --- text ----------------------------------------------------------------------------------

void BF_FixedNumber::BoundFromText(const char* text, void* value) {
    // Writes as many bytes as the field is wide, so the target must have room for them.
    // FindRangeText supplies 8, enough for the widest kind.
    switch (mRow->mKind) {
        case KRN_NumberKind::U24:
        case KRN_NumberKind::U32:
            StoreInteger(value, KRN_ReadULong(text));
            break;
        case KRN_NumberKind::S64:
        case KRN_NumberKind::U64:
            // Unlike the narrower kinds, 64-bit bounds use the general text reader, which also
            // takes the field's date and time format.
            KRN_ValueFromString(value, mRow->mType, 0, text, GetDateTimeFormat());
            break;
        case KRN_NumberKind::F32:
        case KRN_NumberKind::F64:
            StoreReal(value, KRN_ReadDouble(text));
            break;
        default:
            StoreInteger(value, uint64_t(int64_t(KRN_ReadLong(text))));
            break;
    }
}

KRN_BitSet* BF_FixedNumber::FindRangeText(const KRN_String* low, bool lowInclusive,
                                          const KRN_String* high, bool highInclusive) {
    // Zeroed at the start, so a bound whose text stores nothing is a defined 0 and not leftover
    // stack bytes.
    alignas(8) uint8_t lowValue[8] = {};
    alignas(8) uint8_t highValue[8] = {};
    if (low != nullptr) BoundFromText(low->CStr(), lowValue);
    if (high != nullptr) BoundFromText(high->CStr(), highValue);
    // A missing text is passed on as a null bound and not as the zeroed buffer, which would be a
    // real bound of 0.
    return FindRange(low ? lowValue : nullptr, lowInclusive, high ? highValue : nullptr,
                     highInclusive);
}

// Reads one number at the cursor and answers it as newly allocated plain text, so different
// spellings of a number lead to one key text. The cursor then moves to where the reading stopped,
// ready for a following key.
KRN_String* BF_FixedNumber::ParseKey(const char** cursor) {
    const char* text = (cursor && *cursor) ? *cursor : "";
    const char* end = text;
    char out[kValueTextRoom];
    std::to_chars_result r{out, std::errc()};
    switch (mRow->mKind) {
        case KRN_NumberKind::U8:
            // Cut to the field's width before it is written, so the key text matches what a Byte
            // field could hold: "300" gives "44". The two 16-bit kinds do the same.
            r = std::to_chars(out, out + sizeof out, int(uint8_t(KRN_ReadLong(text, &end))));
            break;
        case KRN_NumberKind::S16:
            r = std::to_chars(out, out + sizeof out, int(int16_t(KRN_ReadLong(text, &end))));
            break;
        case KRN_NumberKind::U16:
            r = std::to_chars(out, out + sizeof out, unsigned(uint16_t(KRN_ReadLong(text, &end))));
            break;
        case KRN_NumberKind::S24:
        case KRN_NumberKind::S32:
            r = std::to_chars(out, out + sizeof out, KRN_ReadLong(text, &end));
            break;
        case KRN_NumberKind::U24:
        case KRN_NumberKind::U32:
            r = std::to_chars(out, out + sizeof out, KRN_ReadULong(text, &end));
            break;
        case KRN_NumberKind::S64: {
            // The whole 64-bit key: a 32-bit reading would miss every key
            // beyond that range.
            int64_t n = 0;
            KRN_ReadLLong(text, &n, &end);
            r = std::to_chars(out, out + sizeof out, n);
            break;
        }
        case KRN_NumberKind::U64: {
            // Set to 0 beforehand, so the conversion below has a defined number even if the reader
            // stores none.
            uint64_t n = 0;
            KRN_ReadULLong(text, &n, &end);
            r = std::to_chars(out, out + sizeof out, n);
            break;
        }
        case KRN_NumberKind::F32:
            // The shortest text that reads back as the same value.
            r = std::to_chars(out, out + sizeof out, float(KRN_ReadDouble(text, &end)));
            break;
        case KRN_NumberKind::F64:
            r = std::to_chars(out, out + sizeof out, KRN_ReadDouble(text, &end));
            break;
    }
    // Written back only when the caller gave a text; otherwise end points at the local substitute.
    if (cursor != nullptr && *cursor != nullptr) *cursor = end;
    return NewNumberText(out, size_t(r.ptr - out));
}

// --- records ---------------------------------------------------------------------------------

uint32_t BF_FixedNumber::ReadValue(uint32_t recID, void* buffer) {
    // The record becomes current even when the value goes to a caller's buffer.
    mRecID = recID;
    const uint32_t width = GetDataSize();
    // Without a buffer the field itself is loaded, so its changed and NULL flags are set anew.
    // With one, value and flags stay as they were and the record's NULL bit is not consulted: the
    // caller gets the stored bytes.
    if (buffer == nullptr) {
        mChanged = 0;
        // A NULL record's stored bytes are not read; the value becomes 0 whatever they hold.
        if (IsStoredNull(recID)) {
            mNull = 1;
            std::memset(mValue, 0, width);
            return width;
        }
        mNull = 0;
    }
    ReadStoredBytes(recID, buffer ? buffer : mValue, width);
    return width;
}

bool BF_FixedNumber::ReadsColumns() const {
    // The member classes are those whose ReadValue, like CalcValue, is this
    // class's.
    return !IsMethod() && !WaitsForKey() && CalculatesByWidth();
}

uint32_t BF_FixedNumber::ReadColumn(uint32_t first, uint32_t count, uint8_t* values,
                                    uint8_t* nulls) {
    // Answering 0 leaves both arrays untouched; the caller then has to read record by record.
    // Calculated fields and derived classes such as BF_DATE end here.
    if (!ReadsColumns()) return 0;
    return ReadStoredColumn(first, count, values, nulls);
}

// Delivers the stored bytes only: neither the NULL bit nor the current record, value or flags are
// involved.
void BF_FixedNumber::ReadStoredValue(uint32_t recID, void* buffer) {
    ReadStoredBytes(recID, buffer, GetDataSize());
}

void BF_FixedNumber::WriteValue(uint32_t recID) {
    WriteStoredRecord(recID);
}

void BF_FixedNumber::SwapBytes(void* value) {
    // Kinds that KRN_NumberSwaps excludes keep their bytes, as does a null pointer.
    if (value == nullptr || !KRN_NumberSwaps(mRow->mKind)) return;
    auto* b = static_cast<uint8_t*>(value);
    const uint32_t width = GetDataSize();
    // Reverses the bytes in place, so a second call restores them. With an odd width the middle
    // byte stays where it is: 01 02 03 becomes 03 02 01.
    for (uint32_t i = 0; i < width / 2; ++i) std::swap(b[i], b[width - 1 - i]);
}

// --- the members ---------------------------------------------------------------------------

BF_BYTE::BF_BYTE(const char* name, KRN_FieldFlags flags) : BF_Number(name, flags, kByteRow) {}
BF_SHORT::BF_SHORT(const char* name, KRN_FieldFlags flags) : BF_Number(name, flags, kShortRow) {}
BF_USHORT::BF_USHORT(const char* name, KRN_FieldFlags flags) : BF_Number(name, flags, kUShortRow) {}
BF_Medium::BF_Medium(const char* name, KRN_FieldFlags flags) : BF_Number(name, flags, kMediumRow) {}
BF_UMedium::BF_UMedium(const char* name, KRN_FieldFlags flags)
    : BF_Number(name, flags, kUMediumRow) {}
BF_LONG::BF_LONG(const char* name, KRN_FieldFlags flags) : BF_Number(name, flags, kLongRow) {}
// For derived classes that bring their own type code, such as BF_DATE with kDateRow. The row's
// kind decides the width and signedness of everything the body does, so it has to suit the class
// it is given to.
BF_LONG::BF_LONG(const char* name, KRN_FieldFlags flags, const KRN_NumberRow& row)
    : BF_Number(name, flags, row) {}
BF_ULONG::BF_ULONG(const char* name, KRN_FieldFlags flags) : BF_Number(name, flags, kULongRow) {}
// BF_TIME comes in here with kTimeRow, whose U32 kind keeps its packed times unsigned in
// comparisons and keys.
BF_ULONG::BF_ULONG(const char* name, KRN_FieldFlags flags, const KRN_NumberRow& row)
    : BF_Number(name, flags, row) {}
BF_LLong::BF_LLong(const char* name, KRN_FieldFlags flags) : BF_Number(name, flags, kLLongRow) {}
// BF_DateTime uses this one with kDateTimeRow, sharing the 64-bit signed kind and the traits of
// kLLongRow.
BF_LLong::BF_LLong(const char* name, KRN_FieldFlags flags, const KRN_NumberRow& row)
    : BF_Number(name, flags, row) {}
BF_ULLong::BF_ULLong(const char* name, KRN_FieldFlags flags) : BF_Number(name, flags, kULLongRow) {}
BF_FLOAT::BF_FLOAT(const char* name, KRN_FieldFlags flags) : BF_Number(name, flags, kFloatRow) {}
BF_DOUBLE::BF_DOUBLE(const char* name, KRN_FieldFlags flags) : BF_Number(name, flags, kDoubleRow) {}
