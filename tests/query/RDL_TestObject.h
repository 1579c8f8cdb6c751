// Test stand-ins shared by the expression tests and benchmarks: RDL_TestObject,
// the owner object over a kernel table's fields that the expression parser
// resolves names against, and TestTextField, a field of zero-terminated text
// kept in memory (the String and Text field classes are not built yet; the
// items reach a field through its interface only). No test framework here,
// so a benchmark can include it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fields/KRN_BaseField.h"
#include "kernel/KRN_String.h"
#include "tables/KRN_Table.h"
#include "tables/RDL_Object.h"

namespace expr_test {

// A field of zero-terminated text of at most kMax bytes, stored in memory,
// Nullable through the flag its records keep. Type String or Text.
class TestTextField : public KRN_BaseField {
public:
    static constexpr uint32_t kMax = 63;
    TestTextField(const char* name, KRN_FieldType type)
        : KRN_BaseField(name, type, KRN_FieldFlags(kFieldStorage | kFieldNullable)) {
        mValue = mText;
    }
    void Put(const char* text) {
        std::memset(mText, 0, sizeof mText);
        if (text != nullptr) std::strncpy(reinterpret_cast<char*>(mText), text, kMax);
        mNull = text == nullptr;
        mChanged = 1;
    }
    int mReads = 0;  // ReadValue calls that loaded the value buffer

    void Assign(KRN_BaseField*) override {}
    uint32_t GetDataSize() const override { return kMax + 1; }
    int32_t GetMaxTextLength() const override {
        return GetType() == kFieldTypeText ? kNoTextLimit : int32_t(kMax);
    }
    const KRN_KeyTraits& GetKeyTraits() const override { return kTraits; }
    KRN_BitSet* FindRangeText(const KRN_String*, bool, const KRN_String*, bool) override {
        return nullptr;
    }
    KRN_String* ParseKey(const char**) override { return nullptr; }
    int32_t CompareToValue(const void* v) override { return CompareValues(mValue, v); }
    int16_t CompareValues(const void* a, const void* b) override {
        const int c = std::strcmp(static_cast<const char*>(a), static_cast<const char*>(b));
        return int16_t(c > 0 ? 1 : (c < 0 ? -1 : 0));
    }
    uint32_t ReadValue(uint32_t recID, void* buffer) override {
        mRecID = recID;
        const Stored& s = Slot(recID);
        std::memcpy(buffer != nullptr ? buffer : mValue, s.text, sizeof s.text);
        if (buffer == nullptr) {
            ++mReads;
            mNull = s.null;
            mChanged = 0;
        }
        return GetDataSize();
    }
    void WriteValue(uint32_t recID) override {
        mRecID = recID;
        Stored& s = Slot(recID);
        std::memcpy(s.text, mValue, sizeof s.text);
        s.null = mNull != 0;
        mChanged = 0;
    }
    // The old value from the records kept in memory, where the base reads
    // the data file.
    void LoadOldValue() override {
        mSavedNull = mNull;
        FreeOldValue();
        AllocOldValue();
        const Stored& s = Slot(mRecID);
        mOldNull = s.null ? 1 : 0;
        mOldTaken = 1;
        std::memcpy(mOldValue, s.text, sizeof s.text);
    }
    // The text form of both types is the text itself.
    KRN_String* GetString(uint32_t maxChars) override {
        if (mNull) return nullptr;
        const auto* t = reinterpret_cast<const char*>(mValue);
        auto* s = new KRN_String();
        s->Assign(t, uint32_t(std::min<size_t>(std::strlen(t), maxChars)));
        return s;
    }
    char* GetStringTo(char* buffer, uint32_t maxChars) override {
        if (buffer == nullptr || maxChars == 0) return buffer;
        const auto* t = reinterpret_cast<const char*>(mValue);
        const size_t n = mNull ? 0 : std::min<size_t>(std::strlen(t), maxChars - 1u);
        std::memcpy(buffer, t, n);
        buffer[n] = '\0';
        return buffer + n;
    }

private:
    static constexpr KRN_KeyTraits kTraits = {nullptr, 1, 0};
    struct Stored {
        uint8_t text[kMax + 1] = {};
        bool null = true;
    };
    Stored& Slot(uint32_t recID) {
        if (recID >= mStored.size()) mStored.resize(size_t(recID) + 1);
        return mStored[recID];
    }
    std::vector<Stored> mStored;  // index = RecID
    uint8_t mText[kMax + 1] = {};
};

// The owner object over a kernel table's fields.
class RDL_TestObject final : public RDL_Object {
public:
    explicit RDL_TestObject(KRN_Table* table) : mTable(table), mName("t") {}
    const KRN_String& GetName() const override { return mName; }
    uint16_t GetFieldCount(RDL_FieldKind kind) const override {
        std::unique_ptr<KRN_Array<KRN_BaseField*>> fields(GetFields(kind));
        return uint16_t(fields->GetCount());
    }
    KRN_Array<KRN_BaseField*>* GetFields(RDL_FieldKind kind) const override {
        auto* out = new KRN_Array<KRN_BaseField*>();
        for (uint16_t i = 1; i <= mTable->GetFieldCount(); ++i) {
            KRN_BaseField* f = mTable->GetField(i);
            if (kind == kRDL_AllFields || (kind == kRDL_CalculatedFields) == f->IsMethod())
                out->Add(f);
        }
        return out;
    }
    KRN_BaseField* GetField(uint16_t index) const override { return mTable->GetField(index); }
    KRN_BaseField* GetFieldByName(const char* name) const override {
        for (uint16_t i = 1; i <= mTable->GetFieldCount(); ++i) {
            KRN_BaseField* f = mTable->GetField(i);
            if (KRN_CompareNoCase(f->GetName().CStr(), name) == 0) return f;
        }
        return nullptr;
    }

private:
    KRN_Table* mTable;
    KRN_String mName;
};

}  // namespace expr_test
