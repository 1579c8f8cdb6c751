// The fixed-size numeric fields: BF_BYTE, BF_SHORT, BF_USHORT, BF_Medium,
// BF_UMedium, BF_LONG, BF_ULONG, BF_LLong, BF_ULLong, BF_FLOAT and
// BF_DOUBLE, over their shared body BF_FixedNumber.
//
// The members differ only in the row of kNumberRows that describes them
// (width, signedness, byte swap, key traits, longest text), so one body does
// every operation by its row and each class adds nothing but its constructor
// and, through BF_Number<T>, typed access to its value. The date and time
// fields and the table pointer are members of the family too, with rows of
// their own (fields/BF_Dates.h, fields/BF_TablePTR.h).
//
// Record form: record r's value is at byte (r - 1) x width of the field's
// data file, in the database file's byte order for every member but Byte,
// Medium and UMedium, whose bytes are never swapped (Medium and UMedium lie
// low byte first in both orders):
//
// | class      | code | width | values         | swapped | key byte (root slots)  |
// |------------|------|-------|----------------|---------|------------------------|
// | BF_BYTE    | 3    | 1     | unsigned 8     | no      | RootByteU8 (256)       |
// | BF_SHORT   | 4    | 2     | signed 16      | 2 bytes | RootByteS16 (256)      |
// | BF_USHORT  | 5    | 2     | unsigned 16    | 2 bytes | RootByteU16 (256)      |
// | BF_Medium  | 22   | 3     | signed 24      | no      | RootByteS24 (256)      |
// | BF_UMedium | 23   | 3     | unsigned 24    | no      | RootByteU32, always 0  |
// | BF_LONG    | 6    | 4     | signed 32      | 4 bytes | RootByteS32 (256)      |
// | BF_ULONG   | 7    | 4     | unsigned 32    | 4 bytes | RootByteU32 (256)      |
// | BF_LLong   | 27   | 8     | signed 64      | 8 bytes | none (0)               |
// | BF_ULLong  | 28   | 8     | unsigned 64    | 8 bytes | none (0)               |
// | BF_FLOAT   | 8    | 4     | IEEE 32        | 4 bytes | none (1)               |
// | BF_DOUBLE  | 9    | 8     | IEEE 64        | 8 bytes | none (1)               |
//
// A Nullable member's record r is NULL when bit r - 1 of its NULL file is
// set; a NULL record reads as 0.
//
// Key order: integers by value with their sign; floating point by value,
// where NaN equals NaN and sorts below minus infinity, so that a NaN key can
// be found and removed and a sorted build orders like single insertions
// (a comparison that always answered -1 for a NaN would do neither).
#pragma once

#include <cstdint>
#include <type_traits>

#include "fields/KRN_BaseField.h"

// Floating point truncated toward zero to an integer; NaN and values outside
// the range give the range's most negative number.
int32_t KRN_TruncateTo32(double value);
int64_t KRN_TruncateTo64(double value);

// How the bytes of a member's value read.
enum class KRN_NumberKind : uint8_t { U8, S16, U16, S24, U24, S32, U32, S64, U64, F32, F64 };

// Value bytes of a kind (GetDataSize and the key length).
constexpr uint32_t KRN_NumberWidth(KRN_NumberKind kind) {
    switch (kind) {
        case KRN_NumberKind::U8:
            return 1;
        case KRN_NumberKind::S16:
        case KRN_NumberKind::U16:
            return 2;
        case KRN_NumberKind::S24:
        case KRN_NumberKind::U24:
            return 3;
        case KRN_NumberKind::S32:
        case KRN_NumberKind::U32:
        case KRN_NumberKind::F32:
            return 4;
        case KRN_NumberKind::S64:
        case KRN_NumberKind::U64:
        case KRN_NumberKind::F64:
            return 8;
    }
    return 0;
}
// Whether a value of the kind is reversed in a file of the other byte order.
constexpr bool KRN_NumberSwaps(KRN_NumberKind kind) {
    return KRN_NumberWidth(kind) > 1 && kind != KRN_NumberKind::S24 && kind != KRN_NumberKind::U24;
}

// One member of the family: its type code (the longest text comes from the
// type table), how its bytes read, and its key traits.
struct KRN_NumberRow {
    KRN_FieldType mType;
    KRN_NumberKind mKind;
    const KRN_KeyTraits* mTraits;
};

class BF_FixedNumber : public KRN_BaseField {
public:
    /* 6 */ void Assign(KRN_BaseField* source) override;
    // The method in the member's width: 32-bit members (but ULong) and
    // narrower ones through GetLong, ULong and the 64-bit ones through
    // GetLLong, floating point through GetDouble; the low bits (or the
    // nearest float) stored.
    /* 10 */ void CalcValue(uint32_t recID, void* buffer) override;
    /* 12 */ uint32_t GetDataSize() const override;
    /* 13 */ int32_t GetMaxTextLength() const override;
    /* 16 */ const KRN_KeyTraits& GetKeyTraits() const override;
    /* 31 */ KRN_BitSet* FindRangeText(const KRN_String* low, bool lowInclusive,
                                       const KRN_String* high, bool highInclusive) override;
    /* 36 */ KRN_String* ParseKey(const char** cursor) override;
    /* 38 */ KRN_SecondaryIndex* NewIndex(bool unique) override;
    /* 45 */ uint8_t GetRootByte(const void* value) const override;
    /* 46 */ int32_t CompareToValue(const void* value) override;
    /* 47 */ int16_t CompareValues(const void* a, const void* b) override;
    /* 69 */ uint32_t ReadValue(uint32_t recID, void* buffer) override;
    /* 70 */ void WriteValue(uint32_t recID) override;
    /* 74 */ void SwapBytes(void* value) override;
    // Final: a number's stored value is its bytes, which ReadValue reads
    // without a second call.
    void ReadStoredValue(uint32_t recID, void* buffer) final;

    // Whether ReadColumn reads this field: a stored value of one of the
    // member classes below, whose ReadValue is this class's (a subclass that
    // reads otherwise, a calculated field, or a column waiting for its key
    // is read record by record).
    bool ReadsColumns() const;
    // The stored values of up to count records from first on into values
    // (GetDataSize bytes each, host order) and their NULL bits into nulls,
    // as ReadValue reads each; returns how many were read (0 when
    // ReadsColumns is false; the data file's end stops it). The field's
    // value buffer, RecID and flags stay as they are.
    uint32_t ReadColumn(uint32_t first, uint32_t count, uint8_t* values, uint8_t* nulls);
    // The width CalcValue asks the method in (see CalcValue).
    enum class MethodWidth : uint8_t { kLong, kLLong, kDouble };
    MethodWidth GetMethodWidth() const;
    // Whether CalcValue is this class's: a member class below, whose value
    // a caller may then compute in GetMethodWidth and store with
    // StoreMethodValue instead.
    bool CalculatesByWidth() const;
    // A method value of GetMethodWidth into buffer, as CalcValue stores it.
    void StoreMethodValue(void* buffer, int64_t v) const;
    void StoreMethodValue(void* buffer, double v) const;
    const KRN_NumberRow& GetRow() const { return *mRow; }
    // The current value widened: integers sign- or zero-extended by the
    // member's kind, floating point as a double.
    int64_t GetSigned() const;
    uint64_t GetUnsigned() const;
    double GetReal() const;
    // Sets the current value (its low bits, or the nearest float), not NULL,
    // changed.
    void SetSigned(int64_t value);
    void SetUnsigned(uint64_t value);
    void SetReal(double value);

protected:
    BF_FixedNumber(const char* name, KRN_FieldFlags flags, const KRN_NumberRow& row);

    // The bytes of a value of this member's kind, widened.
    int64_t SignedOf(const void* value) const;
    uint64_t UnsignedOf(const void* value) const;
    double RealOf(const void* value) const;
    // Writes the low bits of v (or v as the member's float) into value.
    void StoreInteger(void* value, uint64_t v) const;
    void StoreReal(void* value, double v) const;
    // Whether the member reads as floating point.
    bool IsReal() const;
    // The text of a bound as a value of the member (FindRangeText).
    virtual void BoundFromText(const char* text, void* value);

    const KRN_NumberRow* mRow;
    // The value; Medium and UMedium use the first 3 bytes.
    alignas(8) uint8_t mNumber[8] = {};
};

// Typed access to a member's value.
template <class T>
class BF_Number : public BF_FixedNumber {
public:
    using ValueType = T;
    T GetValue() const {
        if constexpr (std::is_floating_point_v<T>)
            return T(GetReal());
        else if constexpr (std::is_signed_v<T>)
            return T(GetSigned());
        else
            return T(GetUnsigned());
    }
    void SetValue(T value) {
        if constexpr (std::is_floating_point_v<T>)
            SetReal(double(value));
        else if constexpr (std::is_signed_v<T>)
            SetSigned(int64_t(value));
        else
            SetUnsigned(uint64_t(value));
    }

protected:
    using BF_FixedNumber::BF_FixedNumber;
};

// The rows of the members, by class.
extern const KRN_NumberRow kByteRow, kShortRow, kUShortRow, kMediumRow, kUMediumRow, kLongRow,
    kULongRow, kLLongRow, kULLongRow, kFloatRow, kDoubleRow;

class BF_BYTE : public BF_Number<uint8_t> {
public:
    explicit BF_BYTE(const char* name, KRN_FieldFlags flags = 0);
};

class BF_SHORT : public BF_Number<int16_t> {
public:
    explicit BF_SHORT(const char* name, KRN_FieldFlags flags = 0);
};

class BF_USHORT : public BF_Number<uint16_t> {
public:
    explicit BF_USHORT(const char* name, KRN_FieldFlags flags = 0);
};

class BF_Medium : public BF_Number<int32_t> {
public:
    explicit BF_Medium(const char* name, KRN_FieldFlags flags = 0);
};

class BF_UMedium : public BF_Number<uint32_t> {
public:
    explicit BF_UMedium(const char* name, KRN_FieldFlags flags = 0);
};

class BF_LONG : public BF_Number<int32_t> {
public:
    explicit BF_LONG(const char* name, KRN_FieldFlags flags = 0);

protected:
    // For the classes that keep a signed 32-bit value of their own meaning.
    BF_LONG(const char* name, KRN_FieldFlags flags, const KRN_NumberRow& row);
};

class BF_ULONG : public BF_Number<uint32_t> {
public:
    explicit BF_ULONG(const char* name, KRN_FieldFlags flags = 0);

protected:
    BF_ULONG(const char* name, KRN_FieldFlags flags, const KRN_NumberRow& row);
};

class BF_LLong : public BF_Number<int64_t> {
public:
    explicit BF_LLong(const char* name, KRN_FieldFlags flags = 0);

protected:
    BF_LLong(const char* name, KRN_FieldFlags flags, const KRN_NumberRow& row);
};

class BF_ULLong : public BF_Number<uint64_t> {
public:
    explicit BF_ULLong(const char* name, KRN_FieldFlags flags = 0);
};

class BF_FLOAT : public BF_Number<float> {
public:
    explicit BF_FLOAT(const char* name, KRN_FieldFlags flags = 0);
};

class BF_DOUBLE : public BF_Number<double> {
public:
    explicit BF_DOUBLE(const char* name, KRN_FieldFlags flags = 0);
};
