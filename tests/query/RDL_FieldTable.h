// A kernel table with a field of every landed type, for expression tests:
// the fixed-width classes (Boolean to ULong Long, Date, Time, DateTime, a
// Nullable Long, and two Longs named "ble" and "OMU", whose names share
// the hashes of AND and NOT), a zero-terminated String and a Text field kept in memory
// (the real text classes come later; the items reach them through the field
// interface only), and RDL_TestObject (RDL_TestObject.h), the owner object
// the parser resolves names against. Two records are stored; the table stands on record 1.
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
#include "tests/fields/FieldTableTestSupport.h"
#include "tests/query/RDL_TestObject.h"

namespace expr_test {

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
