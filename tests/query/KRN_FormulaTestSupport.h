// Shared by the formula tests: a test field of zero-terminated text with
// NULL values (under any type code, so it can stand for a Text field), a
// progress receiver that records what it gets and can stop its task, and a
// UseFormula that reads whole values from the text field's own store.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fields/KRN_BaseField.h"
#include "kernel/KRN_Task.h"
#include "query/KRN_FormulaTask.h"

namespace formula_test {

// Text of at most kMax bytes, zero-terminated in its buffer; values and NULL
// states live in memory.
class ZeroTextField : public KRN_BaseField {
public:
    static constexpr uint32_t kMax = 200;
    explicit ZeroTextField(const char* name, KRN_FieldType type = kFieldTypeString,
                           KRN_FieldFlags flags = kFieldNullable)
        : KRN_BaseField(name, type, KRN_FieldFlags(flags | kFieldStorage)) {
        mValue = mText;
    }
    // Puts a value (null: NULL) for the next AddRecord.
    void Put(const char* text) {
        std::memset(mText, 0, sizeof mText);
        mNull = text == nullptr ? 1 : 0;
        if (text != nullptr) std::strncpy(reinterpret_cast<char*>(mText), text, kMax);
        mChanged = 1;
    }
    // The stored value of a record; null for NULL.
    const std::string* Stored(uint32_t recID) const {
        if (mNulls.count(recID) != 0) return nullptr;
        auto it = mStored.find(recID);
        return it == mStored.end() ? &mEmpty : &it->second;
    }

    void Assign(KRN_BaseField*) override {}
    uint32_t GetDataSize() const override { return kMax + 1; }
    int32_t GetMaxTextLength() const override { return int32_t(kMax); }
    const KRN_KeyTraits& GetKeyTraits() const override { return kTraits; }
    KRN_BitSet* FindRangeText(const KRN_String*, bool, const KRN_String*, bool) override {
        return nullptr;
    }
    KRN_String* ParseKey(const char**) override { return nullptr; }
    int32_t CompareToValue(const void* value) override { return CompareValues(mValue, value); }
    int16_t CompareValues(const void* a, const void* b) override {
        const int c = std::strcmp(static_cast<const char*>(a), static_cast<const char*>(b));
        return int16_t(c > 0 ? 1 : (c < 0 ? -1 : 0));
    }
    uint32_t ReadValue(uint32_t recID, void* buffer) override {
        mRecID = recID;
        const std::string* v = Stored(recID);
        uint8_t* target = buffer != nullptr ? static_cast<uint8_t*>(buffer) : mValue;
        std::memset(target, 0, kMax + 1);
        if (v != nullptr) std::memcpy(target, v->data(), v->size());
        if (buffer == nullptr) {
            mNull = v == nullptr ? 1 : 0;
            mChanged = 0;
        }
        return kMax + 1;
    }
    void WriteValue(uint32_t recID) override {
        mRecID = recID;
        if (mNull) {
            mNulls.insert(recID);
            mStored.erase(recID);
        } else {
            mNulls.erase(recID);
            mStored[recID] = reinterpret_cast<const char*>(mValue);
        }
        mChanged = 0;
    }

private:
    static constexpr KRN_KeyTraits kTraits = {nullptr, 1, 1};
    uint8_t mText[kMax + 1] = {};
    std::map<uint32_t, std::string> mStored;
    std::set<uint32_t> mNulls;
    std::string mEmpty;
};

// Records every value; calls onValue (may be null) after recording it.
class ProgressLog : public KRN_Progresser {
public:
    void Progress(uint16_t value) override {
        mValues.push_back(value);
        if (mOnValue) mOnValue(value);
    }
    std::vector<uint16_t> mValues;
    std::function<void(uint16_t)> mOnValue;
};

// A UseFormula whose whole values come from a ZeroTextField's store, as the
// BLOB family's reads will give them.
class WholeTextUseFormula : public KRN_UseFormula {
public:
    using KRN_UseFormula::KRN_UseFormula;
    int mWholeReads = 0;

protected:
    void ReadWholeValue(std::vector<char>& text) override {
        ++mWholeReads;
        const auto* field = static_cast<const ZeroTextField*>(GetField());
        const std::string* v = field->Stored(field->GetRecID());
        text.clear();
        if (v != nullptr) text.assign(v->begin(), v->end());
        text.push_back('\0');
    }
};

}  // namespace formula_test
