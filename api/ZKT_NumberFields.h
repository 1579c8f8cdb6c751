// The typed public fields of fixed-width numbers: ZKT_Boolean, ZKT_Byte,
// ZKT_Short, ZKT_UShort, ZKT_Medium, ZKT_UMedium, ZKT_Long, ZKT_ULong,
// ZKT_LLong, ZKT_ULLong, ZKT_Float and ZKT_Double.
//
// Each reads and writes the bound engine field's value buffer directly, in
// the column's width (Medium and UMedium: 3 bytes, low byte first, Medium's
// sign in bit 23), with no range check: a wider value keeps its low bytes.
// A getter evaluates a method field first (every call); it never consults
// the NULL flag. Unbound, a setter does nothing and a getter answers 0.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "api/ZKT_Field.h"

// The value operations of a number of type T held in Width bytes.
template <class T, uint32_t Width = sizeof(T)>
class ZKT_Number : public virtual ZKT_Field {
public:
    void SetValue(T value) {
        uint8_t* buffer = ValueToRead(false);
        if (buffer == nullptr) return;
        if constexpr (Width == 3) {
            const uint32_t v = uint32_t(value);
            buffer[0] = uint8_t(v);
            buffer[1] = uint8_t(v >> 8);
            buffer[2] = uint8_t(v >> 16);
        } else {
            std::memcpy(buffer, &value, Width);
        }
        ValueWritten();
    }
    T GetValue() {
        const uint8_t* buffer = ValueToRead(true);
        if (buffer == nullptr) return T(0);
        if constexpr (Width == 3) {
            uint32_t v = uint32_t(buffer[0]) | uint32_t(buffer[1]) << 8 | uint32_t(buffer[2]) << 16;
            if (std::is_signed_v<T> && (v & 0x800000u) != 0) v |= 0xFF000000u;
            return T(v);
        } else {
            T value;
            std::memcpy(&value, buffer, Width);
            return value;
        }
    }

protected:
    // The ZKT_Field part is built by the most-derived class.
    ZKT_Number() : ZKT_Field(nullptr, 0, 0) {}
};

class ZKT_Boolean : public ZKT_Number<uint8_t> {
public:
    ZKT_Boolean(const char* name, KRN_FieldFlags flags);
    ~ZKT_Boolean() override;
};

class ZKT_Byte : public ZKT_Number<uint8_t> {
public:
    ZKT_Byte(const char* name, KRN_FieldFlags flags);
    ~ZKT_Byte() override;
};

class ZKT_Short : public ZKT_Number<int16_t> {
public:
    ZKT_Short(const char* name, KRN_FieldFlags flags);
    ~ZKT_Short() override;
};

class ZKT_UShort : public ZKT_Number<uint16_t> {
public:
    ZKT_UShort(const char* name, KRN_FieldFlags flags);
    ~ZKT_UShort() override;
};

class ZKT_Medium : public ZKT_Number<int32_t, 3> {
public:
    ZKT_Medium(const char* name, KRN_FieldFlags flags);
    ~ZKT_Medium() override;
};

class ZKT_UMedium : public ZKT_Number<uint32_t, 3> {
public:
    ZKT_UMedium(const char* name, KRN_FieldFlags flags);
    ~ZKT_UMedium() override;
};

class ZKT_Long : public ZKT_Number<int32_t> {
public:
    ZKT_Long(const char* name, KRN_FieldFlags flags);
    ~ZKT_Long() override;
};

// Also every table's RecID field and the first base of the object pointer.
class ZKT_ULong : public ZKT_Number<uint32_t> {
public:
    ZKT_ULong(const char* name, KRN_FieldFlags flags);
    ~ZKT_ULong() override;
};

class ZKT_LLong : public ZKT_Number<int64_t> {
public:
    ZKT_LLong(const char* name, KRN_FieldFlags flags);
    ~ZKT_LLong() override;
};

class ZKT_ULLong : public ZKT_Number<uint64_t> {
public:
    ZKT_ULLong(const char* name, KRN_FieldFlags flags);
    ~ZKT_ULLong() override;
};

class ZKT_Float : public ZKT_Number<float> {
public:
    ZKT_Float(const char* name, KRN_FieldFlags flags);
    ~ZKT_Float() override;
};

class ZKT_Double : public ZKT_Number<double> {
public:
    ZKT_Double(const char* name, KRN_FieldFlags flags);
    ~ZKT_Double() override;
};
