// Test fields for the index: real subclasses of KRN_BaseField that keep their
// values in memory and supply the key form, order and key traits of each
// fixed-width type (Short, UShort, Long, ULong, Medium, Double, Long Long,
// Byte) and of a length-prefixed string.
//
// Orders: integers by value; Medium by its sign-extended 24 bits; Double by
// floating point, where a comparison with a NaN gives -1; Byte answers the
// difference of the two bytes; strings compare their bytes, then lengths.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "fields/KRN_BaseField.h"
#include "fields/KRN_KeyTraits.h"

namespace test_fields {

// Shared plumbing: values of records live in a map.
class KRN_TestMemoryField : public KRN_BaseField {
public:
    KRN_TestMemoryField(const char* name, KRN_FieldType type, KRN_FieldFlags flags)
        : KRN_BaseField(name, type, KRN_FieldFlags(flags | kFieldStorage)) {}

    void Assign(KRN_BaseField* source) override {
        mChanged = 1;
        mNull = source->IsNull() ? 1 : 0;
        std::memset(mValue, 0, GetDataSize());
        if (!mNull) source->GetData(mValue);
    }
    int32_t GetMaxTextLength() const override { return kNoTextLimit; }
    KRN_BitSet* FindRangeText(const KRN_String*, bool, const KRN_String*, bool) override {
        return nullptr;
    }
    KRN_String* ParseKey(const char**) override { return nullptr; }
    int32_t CompareToValue(const void* value) override { return CompareValues(mValue, value); }
    uint32_t ReadValue(uint32_t recID, void* buffer) override {
        mRecID = recID;
        const uint32_t size = GetDataSize();
        std::vector<uint8_t> v(size, 0);
        auto it = mStored.find(recID);
        if (it != mStored.end()) v = it->second;
        if (buffer != nullptr) {
            std::memcpy(buffer, v.data(), size);
        } else {
            std::memcpy(mValue, v.data(), size);
            mNull = 0;
            mChanged = 0;
        }
        return size;
    }
    void WriteValue(uint32_t recID) override {
        mRecID = recID;
        mStored[recID].assign(mValue, mValue + GetDataSize());
        mChanged = 0;
    }

    std::map<uint32_t, std::vector<uint8_t>> mStored;
};

template <class T>
int16_t CompareNumbers(T x, T y) {
    if constexpr (std::is_floating_point_v<T>) {
        if (std::isnan(x) || std::isnan(y)) return -1;
    }
    return int16_t(x > y ? 1 : (x < y ? -1 : 0));
}

// A fixed-width number of type T under the given type code and traits.
template <class T, KRN_FieldType Code, const KRN_KeyTraits& Traits>
class KRN_TestNumberField : public KRN_TestMemoryField {
public:
    explicit KRN_TestNumberField(const char* name = "n", KRN_FieldFlags flags = 0)
        : KRN_TestMemoryField(name, Code, flags) {
        mValue = reinterpret_cast<uint8_t*>(&mNumber);
    }
    T Get() const { return mNumber; }
    void Put(T v) {
        mNumber = v;
        mNull = 0;
        mChanged = 1;
    }
    uint32_t GetDataSize() const override { return sizeof(T); }
    const KRN_KeyTraits& GetKeyTraits() const override { return Traits; }
    int16_t CompareValues(const void* a, const void* b) override {
        T x, y;
        std::memcpy(&x, a, sizeof x);
        std::memcpy(&y, b, sizeof y);
        return CompareNumbers(x, y);
    }

private:
    T mNumber = 0;
};

using KRN_TestShortField = KRN_TestNumberField<int16_t, kFieldTypeShort, kKeyTraitsS16>;
using KRN_TestUShortField = KRN_TestNumberField<uint16_t, kFieldTypeUShort, kKeyTraitsU16>;
using KRN_TestLongKeyField = KRN_TestNumberField<int32_t, kFieldTypeLong, kKeyTraitsS32>;
using KRN_TestULongField = KRN_TestNumberField<uint32_t, kFieldTypeULong, kKeyTraitsU32>;
using KRN_TestDoubleField = KRN_TestNumberField<double, kFieldTypeDouble, kKeyTraitsOneRoot>;
using KRN_TestLLongField = KRN_TestNumberField<int64_t, kFieldTypeLLong, kKeyTraitsNoRoot>;

// Byte: the value is the leading key byte; the order is the difference.
class KRN_TestByteField : public KRN_TestMemoryField {
public:
    explicit KRN_TestByteField(const char* name = "b", KRN_FieldFlags flags = 0)
        : KRN_TestMemoryField(name, kFieldTypeByte, flags) {
        mValue = &mByte;
    }
    void Put(uint8_t v) {
        mByte = v;
        mNull = 0;
        mChanged = 1;
    }
    uint32_t GetDataSize() const override { return 1; }
    const KRN_KeyTraits& GetKeyTraits() const override { return kKeyTraitsU8; }
    int16_t CompareValues(const void* a, const void* b) override {
        return int16_t(int(*static_cast<const uint8_t*>(a)) - int(*static_cast<const uint8_t*>(b)));
    }

private:
    uint8_t mByte = 0;
};

// Medium: three bytes, low byte first in both byte orders, signed.
class KRN_TestMediumField : public KRN_TestMemoryField {
public:
    explicit KRN_TestMediumField(const char* name = "m", KRN_FieldFlags flags = 0)
        : KRN_TestMemoryField(name, kFieldTypeMedium, flags) {
        mValue = mBytes;
    }
    static int32_t Widen(const void* v) {
        const uint8_t* b = static_cast<const uint8_t*>(v);
        const uint32_t u = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16;
        return int32_t(u << 8) >> 8;
    }
    void Put(int32_t v) {
        const uint32_t u = uint32_t(v);
        mBytes[0] = uint8_t(u);
        mBytes[1] = uint8_t(u >> 8);
        mBytes[2] = uint8_t(u >> 16);
        mNull = 0;
        mChanged = 1;
    }
    uint32_t GetDataSize() const override { return 3; }
    const KRN_KeyTraits& GetKeyTraits() const override { return kKeyTraitsS24; }
    uint8_t GetRootByte(const void* value) const override {
        const int32_t wide = Widen(value ? value : mValue);
        return KRN_RootByteS24(&wide);
    }
    int16_t CompareValues(const void* a, const void* b) override {
        return CompareNumbers(Widen(a), Widen(b));
    }

private:
    uint8_t mBytes[4] = {};
};

// A length-prefixed string of at most kMax bytes, compared byte by byte.
class KRN_TestStringField : public KRN_TestMemoryField {
public:
    static constexpr uint8_t kMax = 40;
    explicit KRN_TestStringField(const char* name = "s", KRN_FieldFlags flags = 0)
        : KRN_TestMemoryField(name, kFieldTypeString, flags) {
        mValue = mText;
    }
    void Put(const std::string& s) {
        const size_t n = s.size() < kMax ? s.size() : kMax;
        mText[0] = uint8_t(n);
        std::memcpy(mText + 1, s.data(), n);
        mNull = 0;
        mChanged = 1;
    }
    uint32_t GetDataSize() const override { return kMax + 1; }
    uint32_t GetKeyLength(const void* value) const override {
        return 1u + *static_cast<const uint8_t*>(value ? value : mValue);
    }
    // The key only: the length byte and its characters, as string fields
    // write them into index entries.
    uint32_t GetData(void* buffer) const override {
        const uint32_t n = GetKeyLength(nullptr);
        if (buffer != nullptr) std::memmove(buffer, mValue, n);
        return n;
    }
    uint32_t GetMaxKeyLength() const override { return kMax + 1; }
    const KRN_KeyTraits& GetKeyTraits() const override { return kKeyTraitsNoRoot; }
    int16_t CompareValues(const void* a, const void* b) override {
        const uint8_t* x = static_cast<const uint8_t*>(a);
        const uint8_t* y = static_cast<const uint8_t*>(b);
        const int c = std::memcmp(x + 1, y + 1, x[0] < y[0] ? x[0] : y[0]);
        if (c != 0) return int16_t(c > 0 ? 1 : -1);
        return CompareNumbers<int>(x[0], y[0]);
    }

private:
    uint8_t mText[kMax + 1] = {};
};

}  // namespace test_fields
