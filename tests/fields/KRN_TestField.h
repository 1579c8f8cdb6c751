// KRN_TestLongField: a field of signed 32-bit values for tests, a real
// subclass of KRN_BaseField that supplies every pure operation and keeps
// the stored values in memory instead of files.
//
// It counts the storage and property calls the base makes on it, so tests
// can see what attachment and copying ask of a storage class, and it keeps
// a class property of its own (a width label) that CopyProperties copies.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>

#include "fields/KRN_BaseField.h"

class KRN_TestLongField : public KRN_BaseField {
public:
    static uint8_t RootByte(const void* value) {
        int32_t v;
        std::memcpy(&v, value, sizeof v);
        return uint8_t((uint32_t(v) >> 24) ^ 0x80);
    }
    static constexpr KRN_KeyTraits kTraits = {&RootByte, 1, 256};

    // name null: a field to be made a copy with InitFrom.
    explicit KRN_TestLongField(const char* name, KRN_FieldFlags flags = 0)
        : KRN_BaseField(name, kFieldTypeLong, KRN_FieldFlags(flags | kFieldStorage)) {
        mValue = reinterpret_cast<uint8_t*>(&mLong);
    }

    int32_t Get() const { return mLong; }
    void Put(int32_t v) {
        mLong = v;
        mNull = 0;
        mChanged = 1;
    }

    uint32_t mLabel = 0;  // the class property CopyProperties copies
    int mCopyPropertiesCalls = 0;
    int mCreateStorageCalls = 0;
    uint16_t mLastFieldNumber = 0;
    std::map<uint32_t, int32_t> mStored;

    void CopyProperties(const KRN_BaseField& source) override {
        ++mCopyPropertiesCalls;
        mLabel = static_cast<const KRN_TestLongField&>(source).mLabel;
    }
    void CreateStorage(uint16_t fieldNumber) override {
        ++mCreateStorageCalls;
        mLastFieldNumber = fieldNumber;
    }
    void Assign(KRN_BaseField* source) override {
        mChanged = 1;
        mNull = source->IsNull() ? 1 : 0;
        mLong = 0;
        if (!mNull) source->GetData(&mLong);
    }
    uint32_t GetDataSize() const override { return 4; }
    int32_t GetMaxTextLength() const override { return 11; }
    const KRN_KeyTraits& GetKeyTraits() const override { return kTraits; }
    KRN_BitSet* FindRangeText(const KRN_String*, bool, const KRN_String*, bool) override {
        return nullptr;
    }
    KRN_String* ParseKey(const char**) override { return nullptr; }
    int32_t CompareToValue(const void* value) override {
        int32_t v;
        std::memcpy(&v, value, sizeof v);
        return mLong > v ? 1 : (mLong < v ? -1 : 0);
    }
    int16_t CompareValues(const void* a, const void* b) override {
        int32_t x, y;
        std::memcpy(&x, a, sizeof x);
        std::memcpy(&y, b, sizeof y);
        return int16_t(x > y ? 1 : (x < y ? -1 : 0));
    }
    uint32_t ReadValue(uint32_t recID, void* buffer) override {
        mRecID = recID;
        auto it = mStored.find(recID);
        const int32_t v = it == mStored.end() ? 0 : it->second;
        if (buffer != nullptr) {
            std::memcpy(buffer, &v, sizeof v);
        } else {
            mLong = v;
            mNull = 0;
            mChanged = 0;
        }
        return 4;
    }
    void WriteValue(uint32_t recID) override {
        mRecID = recID;
        mStored[recID] = mLong;
        mChanged = 0;
    }
    // The old value from the values kept in memory, where the base reads
    // the data file.
    void LoadOldValue() override {
        mSavedNull = mNull;
        FreeOldValue();
        AllocOldValue();
        mOldNull = 0;
        mOldTaken = 1;
        ReadValue(mRecID, mOldValue);
    }
    // Keeps the in-memory values of records 1..count, as a data file would.
    void SetRecordCount(uint32_t count) override {
        KRN_BaseField::SetRecordCount(count);
        mRecordCount = count;
        mStored.erase(mStored.upper_bound(count), mStored.end());
    }
    uint32_t mRecordCount = 0;

private:
    int32_t mLong = 0;
};
