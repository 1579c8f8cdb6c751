// A model of a table's rows for the base searches: a unique Long, an
// indexed Double, a nullable indexed Short and a plain Medium, under random
// adds, updates, deletes and flag changes (Indexed, Unique and Nullable on
// and off). CheckAll compares every search of every field (FindValue and
// its array form, FindRange with every bound combination, FindNulls,
// GetNotNullRecords, FindRangeText, FindByCondition kinds 5 to 10, 13 and
// 14 at several pivots) with a scan of the model, and every index's key
// count with the live count. The record steps are virtual so that the
// field tests drive a kernel table by hand and the table tests an indexed
// table.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "fields/BF_Numbers.h"
#include "fields/SQL_Condition.h"
#include "kernel/KRN_ArraySet.h"
#include "kernel/KRN_ErrorCode.h"
#include "pages/KRN_SecondaryIndex.h"
#include "tests/fields/FieldTableTestSupport.h"

namespace field_test {

using Records = std::vector<uint32_t>;

// One record of the model; NULL only in the Short.
struct Row {
    int32_t mLong = 0;
    double mDouble = 0;
    std::optional<int16_t> mShort;
    int32_t mMedium = 0;
};
using Model = std::map<uint32_t, Row>;

// The column of the model a field stands for, as a number (NULL: none).
using Column = std::optional<double> (*)(const Row&);

inline Records ArrayMembers(KRN_ArraySet* set) {
    std::unique_ptr<KRN_ArraySet> owned(set);
    Records out;
    if (!owned) return out;
    for (uint32_t i = 1; i <= owned->GetCount(); ++i) out.push_back(owned->Get(i));
    std::sort(out.begin(), out.end());
    return out;
}

inline Records SetMembers(KRN_Set* set) {
    return Members(static_cast<KRN_BitSet*>(set));
}

class FieldSearchModel : public FieldTableTest, public testing::WithParamInterface<uint8_t> {
protected:
    void SetUp() override {
        FieldTableTest::SetUp();
        MakeDataBase(GetParam());
        UseTable();
        AttachFields();
        OpenTable();
    }
    // The table the model runs on and its record steps: a kernel table with
    // the keys done by hand here; the indexed table does them itself.
    virtual void UseTable() {}
    virtual uint32_t AddStep() { return AddRecordWithKeys(*mTable); }
    virtual void UpdateStep() { UpdateRecordWithKeys(*mTable); }
    virtual void DeleteStep() { DeleteRecordWithKeys(*mTable); }

    void AttachFields() {
        mLong = Attach(new BF_LONG("l", mLongFlags));
        mDouble = Attach(new BF_DOUBLE("d", mDoubleFlags));
        mShort = Attach(new BF_SHORT("s", mShortFlags));
        mMedium = Attach(new BF_Medium("m", mMediumFlags));
    }
    // The flags as the structure would keep them, for the reopen.
    void NoteFlags() {
        mLongFlags = mLong->GetFlags();
        mDoubleFlags = mDouble->GetFlags();
        mShortFlags = mShort->GetFlags();
        mMediumFlags = mMedium->GetFlags();
    }
    void Reopen() {
        NoteFlags();
        ReopenDataBase();
        UseTable();
        AttachFields();
        OpenTable();
    }

    bool LongUnique() const { return (mLong->GetFlags() & kFieldUnique) != 0; }
    bool ShortNullable() const { return (mShort->GetFlags() & kFieldNullable) != 0; }
    bool LongTaken(int32_t v, uint32_t except = 0) const {
        for (const auto& [r, row] : mModel)
            if (r != except && row.mLong == v) return true;
        return false;
    }

    Row RandomRow(uint32_t except = 0) {
        Row row;
        // Duplicates only while Unique is off, so a later Unique meets them.
        std::uniform_int_distribution<int32_t> longs(-400, 400);
        do {
            row.mLong = longs(mRandom);
        } while (LongUnique() && LongTaken(row.mLong, except));
        if (!LongUnique() && !mModel.empty() && mRandom() % 12 == 0)
            row.mLong = mModel.begin()->second.mLong;
        row.mDouble = std::uniform_int_distribution<int32_t>(-20, 20)(mRandom) * 0.5;
        if (!ShortNullable() || mRandom() % 4 != 0)
            row.mShort = int16_t(std::uniform_int_distribution<int32_t>(-30, 30)(mRandom));
        row.mMedium = std::uniform_int_distribution<int32_t>(-50, 50)(mRandom);
        return row;
    }
    void Put(const Row& row) {
        mLong->SetValue(row.mLong);
        mDouble->SetValue(row.mDouble);
        if (row.mShort)
            mShort->SetValue(*row.mShort);
        else
            mShort->SetBlank();
        mMedium->SetValue(row.mMedium);
    }

    void Add() {
        const Row row = RandomRow();
        Put(row);
        mModel[AddStep()] = row;
    }
    uint32_t RandomRecord() {
        auto it = mModel.begin();
        std::advance(it, mRandom() % mModel.size());
        return it->first;
    }
    void Update() {
        const uint32_t r = RandomRecord();
        ASSERT_TRUE(mTable->GoToRecord(r));
        Row row = mModel[r];
        // Some fields keep their value: the protocol skips their keys.
        const Row fresh = RandomRow(r);
        if (mRandom() % 2) row.mLong = fresh.mLong;
        if (mRandom() % 2) row.mDouble = fresh.mDouble;
        if (mRandom() % 2) row.mShort = fresh.mShort;
        if (mRandom() % 2) row.mMedium = fresh.mMedium;
        Put(row);
        UpdateStep();
        mModel[r] = row;
    }
    void Delete() {
        const uint32_t r = RandomRecord();
        ASSERT_TRUE(mTable->GoToRecord(r));
        DeleteStep();
        mModel.erase(r);
    }

    // One flag change on one field, chosen at random, with the model's
    // expectation of its outcome.
    void ChangeFlags() {
        switch (mRandom() % 6) {
            case 0:
                mDouble->ClearFlags(kFieldIndexed, true);
                break;
            case 1:
                mDouble->SetFlags(kFieldIndexed, true);
                break;
            case 2:
                mMedium->ClearFlags(kFieldIndexed, true);
                break;
            case 3:
                mLong->ClearFlags(kFieldUnique, true);
                break;
            case 4: {
                std::set<int32_t> seen;
                bool duplicates = false;
                for (const auto& [r, row] : mModel) duplicates |= !seen.insert(row.mLong).second;
                const KRN_FieldFlags before = mLong->GetFlags();
                const int32_t code =
                    datafile_test::CodeOf([&] { mLong->SetFlags(kFieldUnique, true); });
                if (!duplicates) {
                    EXPECT_EQ(code, 0);
                    EXPECT_TRUE(LongUnique());
                    break;
                }
                EXPECT_EQ(code, kErrFieldIsUnique);
                EXPECT_EQ(mLong->GetFlags(), before);
                // The duplicates made unique, Unique is taken.
                seen.clear();
                for (auto& [r, row] : mModel) {
                    if (seen.insert(row.mLong).second) continue;
                    int32_t fresh = 1000;
                    while (LongTaken(fresh)) ++fresh;
                    ASSERT_TRUE(mTable->GoToRecord(r));
                    mLong->SetValue(fresh);
                    UpdateStep();
                    row.mLong = fresh;
                    seen.insert(fresh);
                }
                mLong->SetFlags(kFieldUnique, true);
                EXPECT_TRUE(LongUnique());
                break;
            }
            case 5:
                if (ShortNullable()) {
                    mShort->ClearFlags(kFieldNullable, true);
                    // A NULL record keeps the zero bytes of its value.
                    for (auto& [r, row] : mModel)
                        if (!row.mShort) row.mShort = 0;
                } else {
                    mShort->SetFlags(kFieldNullable, true);
                }
                break;
        }
    }

    // Every search of one field against the model.
    template <class F>
    void CheckField(F* field, Column column, const char* name) {
        SCOPED_TRACE(name);
        using T = typename F::ValueType;
        std::set<double> pivots = {-1000, 1000, 0.25};
        for (const auto& [r, row] : mModel)
            if (auto v = column(row); v && pivots.size() < 12) pivots.insert(*v);
        auto scan = [&](auto&& keep) {
            Records out;
            for (const auto& [r, row] : mModel)
                if (keep(column(row))) out.push_back(r);
            return out;
        };
        Records nulls = scan([](std::optional<double> v) { return !v; });
        Records notNull = scan([](std::optional<double> v) { return bool(v); });
        EXPECT_EQ(Members(field->FindNulls()), nulls);
        EXPECT_EQ(Members(field->GetNotNullRecords()), notNull);
        SQL_Condition isNull(kSqlOpIsNull, field, "");
        SQL_Condition isNotNull(kSqlOpIsNotNull, field, "");
        EXPECT_EQ(SetMembers(field->FindByCondition(&isNull)), nulls);
        EXPECT_EQ(SetMembers(field->FindByCondition(&isNotNull)), notNull);
        EXPECT_EQ(Members(field->FindRange(nullptr, true, nullptr, true)), notNull);

        for (double p : pivots) {
            SCOPED_TRACE(p);
            const T pv = T(p);
            const double pd = double(pv);
            Records equal = scan([pd](std::optional<double> v) { return v && *v == pd; });
            EXPECT_EQ(Members(field->FindValue(&pv)), equal);
            EXPECT_EQ(ArrayMembers(field->FindValueArray(&pv)), equal);
            // Bound pairs around the pivot, inclusive and exclusive.
            const T hv = T(p + 7);
            const double hd = double(hv);
            for (int bounds = 0; bounds < 8; ++bounds) {
                const bool lowOpen = bounds == 4 || bounds == 5;
                const bool highOpen = bounds == 6 || bounds == 7;
                const bool lowIn = (bounds & 1) != 0;
                const bool highIn = (bounds & 2) != 0 || bounds >= 4;
                SCOPED_TRACE(testing::Message() << "bounds " << bounds);
                Records expected = scan([&](std::optional<double> v) {
                    if (!v) return false;
                    const bool aboveLow = lowOpen || (lowIn ? *v >= pd : *v > pd);
                    const bool belowHigh = highOpen || (highIn ? *v <= hd : *v < hd);
                    return aboveLow && belowHigh;
                });
                EXPECT_EQ(Members(field->FindRange(lowOpen ? nullptr : &pv, lowIn,
                                                   highOpen ? nullptr : &hv, highIn)),
                          expected);
                if (bounds < 4) {
                    EXPECT_EQ(ArrayMembers(field->FindRangeArray(&pv, lowIn, &hv, highIn)),
                              expected);
                }
            }
            // The SQL comparisons, through the value's text.
            char text[32];
            std::snprintf(text, sizeof text, "%.17g", pd);
            const KRN_String bound(text);
            EXPECT_EQ(Members(field->FindRangeText(&bound, true, &bound, true)), equal);
            struct Kind {
                SQL_ConditionOp op;
                bool (*keep)(double v, double p);
            };
            const Kind kinds[] = {
                {kSqlOpEqual, [](double v, double q) { return v == q; }},
                {kSqlOpLess, [](double v, double q) { return v < q; }},
                {kSqlOpGreater, [](double v, double q) { return v > q; }},
                {kSqlOpLessEqual, [](double v, double q) { return v <= q; }},
                {kSqlOpGreaterEqual, [](double v, double q) { return v >= q; }},
            };
            for (const Kind& k : kinds) {
                SCOPED_TRACE(int(k.op));
                SQL_Condition c(k.op, field, text);
                EXPECT_EQ(SetMembers(field->FindByCondition(&c)),
                          scan([&](std::optional<double> v) { return v && k.keep(*v, pd); }));
            }
            // <>: NULL records count as not equal; when every record is
            // equal the answer is empty.
            SQL_Condition notEqual(kSqlOpNotEqual, field, text);
            Records different = scan([pd](std::optional<double> v) { return !v || *v != pd; });
            if (equal.size() >= mModel.size()) different.clear();
            EXPECT_EQ(SetMembers(field->FindByCondition(&notEqual)), different);
        }
        // Searching indexed the field; its index counts every live record,
        // NULL ones included.
        EXPECT_NE(field->GetFlags() & kFieldIndexed, 0);
        ASSERT_NE(field->GetDescriptor()->mIndex, nullptr);
        EXPECT_EQ(KeyCountOf(field), uint32_t(mModel.size()));
    }

    void CheckAll() {
        CheckField(
            mLong, [](const Row& r) -> std::optional<double> { return r.mLong; }, "Long");
        CheckField(
            mDouble, [](const Row& r) -> std::optional<double> { return r.mDouble; }, "Double");
        CheckField(
            mShort,
            [](const Row& r) -> std::optional<double> {
                if (!r.mShort) return std::nullopt;
                return *r.mShort;
            },
            "Short");
        CheckField(
            mMedium, [](const Row& r) -> std::optional<double> { return r.mMedium; }, "Medium");
    }

    // Random batches of adds, updates and deletes, each followed by two flag
    // changes and CheckAll; every fourth batch ends with a reopen between
    // beforeReopen and afterReopen, and CheckAll again.
    template <class Before, class After>
    void RunBatches(Before beforeReopen, After afterReopen) {
        for (int i = 0; i < 30; ++i) Add();
        CheckAll();
        for (int batch = 0; batch < 16; ++batch) {
            SCOPED_TRACE(testing::Message() << "batch " << batch);
            for (int i = 0; i < 12; ++i) {
                const uint32_t step = mRandom() % 10;
                if (step < 4 || mModel.size() < 5)
                    Add();
                else if (step < 8)
                    Update();
                else
                    Delete();
            }
            ChangeFlags();
            ChangeFlags();
            CheckAll();
            if (batch % 4 == 3) {
                beforeReopen();
                Reopen();
                afterReopen();
                CheckAll();
            }
        }
    }

    std::mt19937 mRandom{20240518};
    Model mModel;
    KRN_FieldFlags mLongFlags = kFieldUnique;
    KRN_FieldFlags mDoubleFlags = kFieldIndexed;
    KRN_FieldFlags mShortFlags = kFieldIndexed | kFieldNullable;
    KRN_FieldFlags mMediumFlags = 0;
    BF_LONG* mLong = nullptr;
    BF_DOUBLE* mDouble = nullptr;
    BF_SHORT* mShort = nullptr;
    BF_Medium* mMedium = nullptr;
};

}  // namespace field_test
