// The typed number, date and time fields over the columns of a stored
// table: every class's setter and getter against the engine field's text
// form, through a stored record and back, at the class's limits and for
// NULL; the packed date and time words against hand-computed ones; and the
// cut of out-of-range parts.
#include "api/ZKT_NumberFields.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "api/ZKT_DateFields.h"
#include "tests/api/ApiFieldFixture.h"

namespace {

class ZKT_NumberFields : public api_test::StoredTableTest {
protected:
    // For each value: the typed setter gives the engine the text; stored
    // and read back, the typed getter gives the value; the engine parsing
    // the text gives the typed getter the value again; and a Nullable
    // blanked field reads 0 and NULL.
    template <class Z, class T>
    void RoundTrip(KRN_FieldType code, const std::vector<std::pair<T, std::string>>& cases) {
        // The type code is part of the name, so several RoundTrip calls in one test make columns
        // with different names in the same table.
        auto f = std::make_unique<Z>(("f" + std::to_string(code)).c_str(), kFieldNullable);
        Bind(f, code);
        KRN_BaseField* e = f->GetEngineField();
        ASSERT_EQ(f->GetValueSize(), e->GetDataSize());
        for (const auto& [value, text] : cases) {
            SCOPED_TRACE(text);
            mT->SetBlank();
            EXPECT_TRUE(f->IsNull());
            EXPECT_EQ(f->GetValue(), T(0));
            f->SetValue(value);
            EXPECT_FALSE(f->IsNull());
            EXPECT_TRUE(e->IsChanged());
            EXPECT_EQ(EngineText(e), text);
            // Storing and reading back makes the next checks see the record's bytes, not what the
            // setter left in the buffer.
            StoreAndReload();
            EXPECT_EQ(f->GetValue(), value);
            EXPECT_EQ(EngineText(e), text);
            // Blanked first, so that the value set before cannot pass for the result of parsing
            // the text.
            mT->SetBlank();
            e->SetString(text.c_str());
            EXPECT_EQ(f->GetValue(), value);
        }
    }
};

// For integers only. std::to_string promotes a uint8_t to int, so 255 becomes the text 255 and not
// a single character.
template <class T>
std::pair<T, std::string> Limit(T v) {
    return {v, std::to_string(v)};
}

TEST_F(ZKT_NumberFields, IntegersRoundTripAtTheirLimits) {
    RoundTrip<ZKT_Byte, uint8_t>(kFieldTypeByte, {Limit<uint8_t>(0), Limit<uint8_t>(255)});
    RoundTrip<ZKT_Short, int16_t>(
        kFieldTypeShort, {Limit<int16_t>(-32768), Limit<int16_t>(-1), Limit<int16_t>(32767)});
    RoundTrip<ZKT_UShort, uint16_t>(kFieldTypeUShort, {Limit<uint16_t>(65535), Limit<uint16_t>(1)});
    // Three bytes hold -8388608 to 8388607 signed and up to 16777215 unsigned. The 8388608 in the
    // next row has just bit 23 set, which the signed class would read as negative.
    RoundTrip<ZKT_Medium, int32_t>(kFieldTypeMedium, {Limit(-8388608), Limit(8388607), Limit(-1)});
    RoundTrip<ZKT_UMedium, uint32_t>(kFieldTypeUMedium, {Limit(16777215u), Limit(8388608u)});
    RoundTrip<ZKT_Long, int32_t>(kFieldTypeLong, {Limit(std::numeric_limits<int32_t>::min()),
                                                  Limit(std::numeric_limits<int32_t>::max())});
    RoundTrip<ZKT_ULong, uint32_t>(kFieldTypeULong, {Limit(4294967295u), Limit(3u)});
    RoundTrip<ZKT_LLong, int64_t>(kFieldTypeLLong, {Limit(std::numeric_limits<int64_t>::min()),
                                                    Limit(std::numeric_limits<int64_t>::max())});
    RoundTrip<ZKT_ULLong, uint64_t>(kFieldTypeULLong,
                                    {Limit(std::numeric_limits<uint64_t>::max())});
}

TEST_F(ZKT_NumberFields, BooleanAndFloatingPointRoundTrip) {
    // The engine's own text forms, whatever they are, must carry the value.
    for (auto [code, values] : std::vector<std::pair<KRN_FieldType, std::vector<double>>>{
             {kFieldTypeBoolean, {0, 1}},
             {kFieldTypeFloat, {0.25, -1.5e30, 3.0}},
             {kFieldTypeDouble, {0.1, -2.5e-300, 1e300}}}) {
        SCOPED_TRACE(int(code));
        // The factory returns the base class, which has no typed SetValue or GetValue, so the two
        // lambdas below find the typed class by cast. One of the three casts matches for each
        // code.
        std::unique_ptr<ZKT_Field> f(ZKT_NewField(("r" + std::to_string(code)).c_str(), code));
        f->SetEngineField(Column(f->GetName(), code));
        KRN_BaseField* e = f->GetEngineField();
        for (double v : values) {
            auto set = [&] {
                if (auto* b = dynamic_cast<ZKT_Boolean*>(f.get())) b->SetValue(uint8_t(v));
                if (auto* s = dynamic_cast<ZKT_Float*>(f.get())) s->SetValue(float(v));
                if (auto* d = dynamic_cast<ZKT_Double*>(f.get())) d->SetValue(v);
            };
            auto get = [&]() -> double {
                if (auto* b = dynamic_cast<ZKT_Boolean*>(f.get())) return b->GetValue();
                if (auto* s = dynamic_cast<ZKT_Float*>(f.get())) return s->GetValue();
                return dynamic_cast<ZKT_Double*>(f.get())->GetValue();
            };
            // A Float column keeps the value rounded to float, so the expected value takes the
            // same way: 0.25 stays exact, -1.5e30 does not.
            const double expected = code == kFieldTypeFloat ? double(float(v)) : v;
            mT->SetBlank();
            set();
            const std::string text = EngineText(e);
            StoreAndReload();
            EXPECT_EQ(get(), expected) << text;
            mT->SetBlank();
            e->SetString(text.c_str());
            // The text of a double may lose its last digits, so the parsed value may differ by a
            // few units in the last place. The stored bytes above must match exactly, as must
            // Boolean and Float here.
            if (code == kFieldTypeDouble)
                EXPECT_DOUBLE_EQ(get(), expected) << text;
            else
                EXPECT_EQ(get(), expected) << text;
        }
    }
}

TEST_F(ZKT_NumberFields, MediumKeepsThreeBytesWithTheSignInBit23) {
    auto m = std::make_unique<ZKT_Medium>("m", 0);
    auto u = std::make_unique<ZKT_UMedium>("u", 0);
    Bind(m, kFieldTypeMedium);
    Bind(u, kFieldTypeUMedium);
    struct Case {
        uint32_t mSet;
        int32_t mMedium;
        uint32_t mUMedium;
    };
    // The top byte is dropped, so 0x01000005 reads as 5 in both classes. Medium then extends bit
    // 23: 0x800000 is 8388608 - 16777216 = -8388608, while UMedium keeps 8388608.
    const Case cases[] = {
        {0x800000u, -8388608, 8388608u},
        {0x01000005u, 5, 5u},
        {0xFFFFFFFFu, -1, 0xFFFFFFu},
        {0x7FFFFFu, 8388607, 8388607u},
    };
    for (const Case& c : cases) {
        m->SetValue(int32_t(c.mSet));
        u->SetValue(c.mSet);
        EXPECT_EQ(m->GetValue(), c.mMedium) << c.mSet;
        EXPECT_EQ(u->GetValue(), c.mUMedium) << c.mSet;
        const uint8_t* b = m->GetValuePtr();
        // Checks the stored bytes themselves, lowest first, since a setter and getter with the
        // same wrong order would still agree with each other.
        EXPECT_EQ(uint32_t(b[0] | b[1] << 8 | b[2] << 16), c.mSet & 0xFFFFFFu);
    }
}

// Copies the four bytes instead of casting the pointer, because a field's place in the record need
// not be aligned for a uint32_t.
uint32_t Word(const uint8_t* at) {
    uint32_t w;
    std::memcpy(&w, at, 4);
    return w;
}

TEST_F(ZKT_NumberFields, DatesAndTimesPackIntoTheirWords) {
    auto d = std::make_unique<ZKT_Date>("d", 0);
    auto t = std::make_unique<ZKT_Time>("t", 0);
    auto dt = std::make_unique<ZKT_DateTime>("dt", 0);
    Bind(d, kFieldTypeDate);
    Bind(t, kFieldTypeTime);
    Bind(dt, kFieldTypeDateTime);
    struct DateCase {
        int32_t mYear;
        uint16_t mMonth, mDay;
        uint32_t mWord;
        int32_t mYearBack;
        uint16_t mMonthBack, mDayBack;
    };
    // The day takes the low 5 bits, the month the next 4, the signed year the upper 23. Parts too
    // large are cut and do not carry: day 32 becomes 0 and leaves month 9 alone, month 16 becomes
    // 0. The lowest year, -4194304, leaves just the top bit set in its part.
    const DateCase dates[] = {
        {2002, 9, 27, (2002u << 9) | (9u << 5) | 27u, 2002, 9, 27},
        {2002, 9, 32, (2002u << 9) | (9u << 5), 2002, 9, 0},
        {2002, 16, 1, (2002u << 9) | 1u, 2002, 0, 1},
        {-1, 12, 31, 0xFFFFFE00u | (12u << 5) | 31u, -1, 12, 31},
        {-4194304, 1, 1, 0x80000000u | (1u << 5) | 1u, -4194304, 1, 1},
    };
    for (const DateCase& c : dates) {
        SCOPED_TRACE(c.mYear);
        d->SetDate(c.mYear, c.mMonth, c.mDay);
        dt->SetDate(c.mYear, c.mMonth, c.mDay);
        EXPECT_EQ(Word(d->GetValuePtr()), c.mWord);
        // A DateTime holds the time word first and the date word 4 bytes in; each has the same
        // packing as in the separate Date and Time classes.
        EXPECT_EQ(Word(dt->GetValuePtr() + 4), c.mWord);
        StoreAndReload();
        int32_t y = 0;
        uint16_t mo = 0, da = 0;
        d->GetDate(y, mo, da);
        EXPECT_EQ(y, c.mYearBack);
        EXPECT_EQ(mo, c.mMonthBack);
        EXPECT_EQ(da, c.mDayBack);
        dt->GetDate(y, mo, da);
        EXPECT_EQ(y, c.mYearBack);
        EXPECT_EQ(mo, c.mMonthBack);
        EXPECT_EQ(da, c.mDayBack);
    }
    struct TimeCase {
        uint16_t mHour, mMinute, mSecond;
        uint32_t mWord;
        uint16_t mMinuteBack, mSecondBack;
    };
    // Seconds and minutes take 6 bits each, so minute 64 reads back as 0 and second 65 as 1. The
    // hour starts at bit 12 and keeps all 16 bits, even 65535, which is why the struct has no
    // separate hour to expect back.
    const TimeCase times[] = {
        {23, 59, 58, (23u << 12) | (59u << 6) | 58u, 59, 58},
        {16, 0, 0, 16u << 12, 0, 0},
        {0, 64, 65, 1u, 0, 1},
        {65535, 1, 2, (65535u << 12) | (1u << 6) | 2u, 1, 2},
    };
    for (const TimeCase& c : times) {
        SCOPED_TRACE(c.mHour);
        t->SetTime(c.mHour, c.mMinute, c.mSecond);
        dt->SetTime(c.mHour, c.mMinute, c.mSecond);
        EXPECT_EQ(Word(t->GetValuePtr()), c.mWord);
        EXPECT_EQ(Word(dt->GetValuePtr()), c.mWord);
        StoreAndReload();
        // The first pass reads the Time field, the second the time half of the DateTime; both must
        // give the same parts.
        for (int which = 0; which < 2; ++which) {
            uint16_t h = 0, mi = 0, se = 0;
            if (which == 0)
                t->GetTime(h, mi, se);
            else
                dt->GetTime(h, mi, se);
            EXPECT_EQ(h, c.mHour);
            EXPECT_EQ(mi, c.mMinuteBack);
            EXPECT_EQ(se, c.mSecondBack);
        }
    }
    for (uint16_t h = 0; h < 24; ++h) {
        t->SetTime(h, 1, 2);
        // 99 is no hour of the loop, so a getter that wrote nothing would be noticed.
        uint16_t hb = 99, mb, sb;
        t->GetTime(hb, mb, sb);
        EXPECT_EQ(hb, h);
    }
}

TEST_F(ZKT_NumberFields, DateTimeHalvesLeaveEachOther) {
    auto dt = std::make_unique<ZKT_DateTime>("dt", 0);
    Bind(dt, kFieldTypeDateTime);
    dt->SetDate(2024, 2, 29);
    // Each half is saved before the other one is set and compared afterwards, first the date
    // across SetTime, then the time across SetDate.
    const uint32_t date = Word(dt->GetValuePtr() + 4);
    dt->SetTime(12, 30, 15);
    EXPECT_EQ(Word(dt->GetValuePtr() + 4), date);
    const uint32_t time = Word(dt->GetValuePtr());
    dt->SetDate(1999, 12, 31);
    EXPECT_EQ(Word(dt->GetValuePtr()), time);
    // The engine reads the same value: date first in its text.
    const std::string text = EngineText(dt->GetEngineField());
    // Looks just for parts of the text, so the test does not depend on the engine's exact format.
    EXPECT_NE(text.find("1999"), std::string::npos) << text;
    EXPECT_NE(text.find("12"), std::string::npos) << text;
}

TEST_F(ZKT_NumberFields, AfterSetBlankALongReadsZeroAndIsNullWhenNullable) {
    auto f = std::make_unique<ZKT_Long>("n", kFieldNullable);
    Bind(f, kFieldTypeLong);
    f->SetValue(9);
    f->SetBlank();
    EXPECT_EQ(f->GetValue(), 0);
    EXPECT_TRUE(f->IsNull());
    // Blank and an explicit 0 read as the same number; the NULL flag is what tells them apart, and
    // setting a value clears it.
    f->SetValue(0);
    EXPECT_FALSE(f->IsNull());
}

TEST(ZKT_NumberFieldsUnbound, GettersAnswerZero) {
    ZKT_Date d("d", 0);
    ZKT_Time t("t", 0);
    ZKT_DateTime dt("dt", 0);
    ZKT_Medium m("m", 0);
    // Without an engine field there is nowhere to store the date, so the getter below must still
    // answer zeros.
    d.SetDate(2000, 1, 1);
    // The outputs start at 5 so that the zeros have to come from the getters: an unbound getter
    // must write its arguments, not leave them untouched.
    int32_t y = 5;
    uint16_t a = 5, b = 5, c = 5;
    d.GetDate(y, a, b);
    EXPECT_EQ(y + a + b, 0);
    a = b = c = 5;
    t.GetTime(a, b, c);
    EXPECT_EQ(a + b + c, 0);
    y = a = b = c = 5;
    dt.GetDate(y, a, b);
    dt.GetTime(c, a, b);
    EXPECT_EQ(y + a + b + c, 0);
    m.SetValue(3);
    EXPECT_EQ(m.GetValue(), 0);
}

}  // namespace
