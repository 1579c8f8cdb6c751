// A kernel table with a field of every landed type, for expression tests:
// the fixed-width classes (Boolean to ULong Long, Date, Time, DateTime, a
// Nullable Long, and two Longs named "ble" and "OMU", whose names share
// the hashes of AND and NOT), a zero-terminated String and a Text field kept in memory
// (the real text classes come later; the items reach them through the field
// interface only), and RDL_TestObject, the owner object the parser resolves
// names against. Two records are stored; the table stands on record 1.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "fields/BF_BOOL.h"
#include "fields/BF_Dates.h"
#include "fields/BF_Numbers.h"
#include "fields/KRN_ValueText.h"
#include "tables/RDL_Object.h"
#include "tests/fields/FieldTableTestSupport.h"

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
        const Stored& s = mStored[recID];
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
        Stored& s = mStored[recID];
        std::memcpy(s.text, mValue, sizeof s.text);
        s.null = mNull != 0;
        mChanged = 0;
    }
    // The text form of both types is the text itself.
    KRN_String* GetString(uint32_t maxChars) override {
        if (mNull) return nullptr;
        const auto* t = reinterpret_cast<const char*>(mValue);
        auto* s = new KRN_String();
        s->Assign(t, uint32_t(std::min<size_t>(std::strlen(t), maxChars)));
        return s;
    }
    char* GetStringTo(char* buffer, uint16_t maxChars) override {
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
    std::map<uint32_t, Stored> mStored;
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

inline const int32_t kDate1 = KRN_PackDate(2002, 7, 14);
inline const uint32_t kTime1 = KRN_PackTime(13, 5, 9);

// Record 1 and record 2 of every field.
class FieldTableFixture : public field_test::FieldTableTest {
protected:
    void SetUp() override {
        field_test::FieldTableTest::SetUp();
        MakeDataBase(field_test::kLittleEndian);
        bo = Attach(new BF_BOOL("bo"));
        by = Attach(new BF_BYTE("by"));
        sh = Attach(new BF_SHORT("sh"));
        us = Attach(new BF_USHORT("us"));
        me = Attach(new BF_Medium("me"));
        um = Attach(new BF_UMedium("um"));
        lo = Attach(new BF_LONG("lo"));
        ul = Attach(new BF_ULONG("ul"));
        ll = Attach(new BF_LLong("ll"));
        ull = Attach(new BF_ULLong("ull"));
        fl = Attach(new BF_FLOAT("fl"));
        db = Attach(new BF_DOUBLE("db"));
        da = Attach(new BF_DATE("da"));
        ti = Attach(new BF_TIME("ti"));
        dt = Attach(new BF_DateTime("dt"));
        nl = Attach(new BF_LONG("nl", kFieldNullable));
        st = Attach(new TestTextField("st", kFieldTypeString));
        tx = Attach(new TestTextField("tx", kFieldTypeText));
        // Names that share the hash of a keyword (AND, NOT).
        ble = Attach(new BF_LONG("ble"));
        omu = Attach(new BF_LONG("OMU"));
        OpenTable();
        object = std::make_unique<RDL_TestObject>(mTable.get());

        bo->SetValue(true);
        by->SetValue(200);
        sh->SetValue(-300);
        us->SetValue(65535);
        me->SetValue(-5);
        um->SetValue(16777215);
        lo->SetValue(-1);
        ul->SetValue(4294967295u);
        ll->SetValue(int64_t(1) << 40);
        ull->SetValue(UINT64_MAX);
        fl->SetValue(2.5f);
        db->SetValue(-2.7);
        da->SetValue(kDate1);
        ti->SetValue(kTime1);
        dt->SetValue(KRN_PackDateTime(kDate1, kTime1));
        nl->SetBlank();
        st->Put("012");
        tx->Put(nullptr);
        ble->SetValue(5);
        omu->SetValue(3);
        ASSERT_EQ(mTable->AddRecord(false), 1u);

        bo->SetValue(false);
        by->SetValue(7);
        sh->SetValue(12);
        us->SetValue(3);
        me->SetValue(100);
        um->SetValue(1);
        lo->SetValue(42);
        ul->SetValue(5);
        ll->SetValue(-9);
        ull->SetValue(10);
        fl->SetValue(-0.5f);
        db->SetValue(12.5);
        da->SetValue(KRN_PackDate(1999, 12, 31));
        ti->SetValue(KRN_PackTime(0, 0, 1));
        dt->SetValue(0);
        nl->SetValue(8);
        st->Put("abc");
        tx->Put("text of two");
        ble->SetValue(6);
        omu->SetValue(4);
        ASSERT_EQ(mTable->AddRecord(false), 2u);
        ASSERT_TRUE(mTable->GoToRecord(1));
    }

    BF_BOOL* bo = nullptr;
    BF_BYTE* by = nullptr;
    BF_SHORT* sh = nullptr;
    BF_USHORT* us = nullptr;
    BF_Medium* me = nullptr;
    BF_UMedium* um = nullptr;
    BF_LONG* lo = nullptr;
    BF_ULONG* ul = nullptr;
    BF_LLong* ll = nullptr;
    BF_ULLong* ull = nullptr;
    BF_FLOAT* fl = nullptr;
    BF_DOUBLE* db = nullptr;
    BF_DATE* da = nullptr;
    BF_TIME* ti = nullptr;
    BF_DateTime* dt = nullptr;
    BF_LONG* nl = nullptr;
    TestTextField* st = nullptr;
    TestTextField* tx = nullptr;
    BF_LONG* ble = nullptr;
    BF_LONG* omu = nullptr;
    std::unique_ptr<RDL_TestObject> object;
};

}  // namespace expr_test
