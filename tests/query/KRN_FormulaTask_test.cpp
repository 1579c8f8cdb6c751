// The formula tasks on a real table: progress sequences and stopping, the
// index policy around the 30% share, the keyed update of Unique fields,
// locked records, set normalisation, and the field state every exit leaves.
#include "query/KRN_FormulaTask.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

#include "fields/BF_BLOB.h"
#include "fields/BF_Numbers.h"
#include "kernel/KRN_ArraySet.h"
#include "kernel/KRN_BitSet.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_String.h"
#include "pages/KRN_SecondaryIndex.h"
#include "query/KRN_Formula.h"
#include "query/KRN_ReplaceFormula.h"
#include "tests/fields/FieldTableTestSupport.h"
#include "tests/query/KRN_FormulaTestSupport.h"

namespace {

using field_test::Members;
using formula_test::ProgressLog;

// New value = the value from the map by record, else old value + delta;
// records every record it computes. throwAt: a record whose computation fails.
class MapFormula : public KRN_Formula {
public:
    explicit MapFormula(int32_t delta, std::map<uint32_t, int32_t> fixed = {},
                        std::vector<uint32_t>* seen = nullptr, uint32_t throwAt = 0)
        : mDelta(delta), mFixed(std::move(fixed)), mSeen(seen), mThrowAt(throwAt) {}
    bool Compute(uint32_t recID, void* value, bool& isNull) override {
        if (recID == mThrowAt) throw std::runtime_error("formula failed");
        if (mSeen) mSeen->push_back(recID);
        int32_t v;
        std::memcpy(&v, value, sizeof v);
        auto it = mFixed.find(recID);
        v = it != mFixed.end() ? it->second : v + mDelta;
        std::memcpy(value, &v, sizeof v);
        isNull = false;
        return true;
    }

private:
    int32_t mDelta;
    std::map<uint32_t, int32_t> mFixed;
    std::vector<uint32_t>* mSeen;
    uint32_t mThrowAt;
};

// Counts the records it is handed.
class CountingCheck : public KRN_ConstFormula {
public:
    explicit CountingCheck(std::vector<uint32_t>* seen) : mSeen(seen) {}
    bool Check(uint32_t recID, const void*, bool) override {
        mSeen->push_back(recID);
        return true;
    }

private:
    std::vector<uint32_t>* mSeen;
};

class FormulaTask : public field_test::FieldTableTest,
                    public ::testing::WithParamInterface<uint8_t> {
protected:
    // A table of n records whose field "v" holds 10 * RecID.
    BF_LONG* MakeRecords(uint32_t n, KRN_FieldFlags flags = 0) {
        MakeDataBase(GetParam());
        mField = Attach(new BF_LONG("v", flags));
        OpenTable();
        for (uint32_t r = 1; r <= n; ++r) {
            mField->SetValue(int32_t(10 * r));
            field_test::AddRecordWithKeys(*mTable);
            mModel[r] = int32_t(10 * r);
        }
        return mField;
    }
    int32_t Stored(uint32_t recID) {
        int32_t v = 0;
        mField->ReadValue(recID, &v);
        return v;
    }
    KRN_BitSet* SetOf(uint32_t first, uint32_t last) {
        auto* set = mTable->MakeEmptySet();
        for (uint32_t r = first; r <= last; ++r) set->Add(r);
        return set;
    }
    KRN_SecondaryIndex* Index() { return mField->GetDescriptor()->mIndex; }
    // Every stored value equals the model, and so does the index: each
    // value's records and the key count.
    void ExpectModel() {
        std::map<int32_t, std::vector<uint32_t>> holders;
        for (const auto& [r, v] : mModel) {
            EXPECT_EQ(Stored(r), v) << "record " << r;
            holders[v].push_back(r);
        }
        if (!field_test::HasIndex(mField)) return;
        for (const auto& [v, records] : holders) {
            EXPECT_EQ(Members(Index()->FindRangeBits(true, &v, &v, true, 0)), records)
                << "value " << v;
        }
        EXPECT_EQ(Index()->GetKeyCount(), mModel.size());
    }
    // Runs the update and applies it to the model (records in the set).
    int32_t Apply(KRN_Set* set, KRN_Formula* formula, KRN_Progresser* log = nullptr) {
        auto* task = new KRN_ApplyFormula(mField, formula, set, true);
        if (log) task->SetProgresser(log, false);
        return KRN_RunTask(task);
    }

    BF_LONG* mField = nullptr;
    std::map<uint32_t, int32_t> mModel;
};

std::vector<uint16_t> Steps(uint16_t last) {
    std::vector<uint16_t> out;
    for (uint16_t k = 1; k <= last; ++k) out.push_back(k);
    return out;
}

TEST_P(FormulaTask, ProgressSequencesOfBothTasks) {
    struct Row {
        uint32_t records;
        std::vector<uint16_t> steps;
        // The visit after which step k came: 1 + (k - 1) * spacing + offset.
        uint32_t spacing;
        uint32_t offset;
    };
    const Row rows[] = {{50, Steps(50), 1, 0}, {100, Steps(99), 1, 1}, {1000, Steps(99), 10, 10}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.records);
        CloseAll();
        mModel.clear();
        MakeRecords(row.records);
        std::vector<uint32_t> seen;
        std::vector<uint32_t> visitsAtStep;
        ProgressLog log;
        log.mOnValue = [&](uint16_t v) {
            if (v < 100) visitsAtStep.push_back(uint32_t(seen.size()));
        };
        ASSERT_EQ(Apply(mTable->GetRecords(), new MapFormula(1, {}, &seen), &log), 0);
        std::vector<uint16_t> want = row.steps;
        want.push_back(100);
        want.push_back(200);
        EXPECT_EQ(log.mValues, want);
        ASSERT_EQ(visitsAtStep.size(), row.steps.size());
        for (size_t k = 0; k < visitsAtStep.size(); ++k)
            EXPECT_EQ(visitsAtStep[k], 1 + k * row.spacing + row.offset) << "step " << k + 1;
        for (auto& [r, v] : mModel) ++v;
        ExpectModel();

        ProgressLog useLog;
        seen.clear();
        auto* use =
            new KRN_UseFormula(mField, new CountingCheck(&seen), mTable->GetRecords(), true);
        use->SetProgresser(&useLog, false);
        ASSERT_EQ(KRN_RunTask(use), 0);
        EXPECT_EQ(useLog.mValues, want);
        EXPECT_EQ(seen.size(), row.records);
    }
}

TEST_P(FormulaTask, StopFromTheCallbackEndsAfterTheRecordInHand) {
    MakeRecords(50);
    std::vector<uint32_t> seen;
    ProgressLog log;
    KRN_ApplyFormula* task =
        new KRN_ApplyFormula(mField, new MapFormula(1, {}, &seen), mTable->GetRecords(), true);
    log.mOnValue = [&](uint16_t v) {
        if (v == 10) task->SetState(kKRN_TaskStopRequest);
    };
    task->SetProgresser(&log, false);
    ASSERT_EQ(KRN_RunTask(task), 0);
    // The update still reports 100, never 200.
    std::vector<uint16_t> want = Steps(10);
    want.push_back(100);
    EXPECT_EQ(log.mValues, want);
    EXPECT_EQ(seen.size(), 10u);
    for (uint32_t r = 1; r <= 10; ++r) ++mModel[r];
    ExpectModel();

    ProgressLog useLog;
    auto* use = new KRN_UseFormula(mField, new CountingCheck(&seen), mTable->GetRecords(), true);
    useLog.mOnValue = [&](uint16_t v) {
        if (v == 5) use->SetState(kKRN_TaskEnded);
    };
    use->SetProgresser(&useLog, false);
    ASSERT_EQ(KRN_RunTask(use), 0);
    EXPECT_EQ(useLog.mValues, Steps(5));
}

TEST_P(FormulaTask, ThirtyPerCentOfTheRecordsDropsTheIndexForTheWalk) {
    // At 30 of 100 records the index goes for the walk and is built once at
    // the end; at 29 it stays and takes one key move per record.
    for (uint32_t count : {30u, 29u}) {
        SCOPED_TRACE(count);
        CloseAll();
        mModel.clear();
        MakeRecords(100, kFieldIndexed);
        ASSERT_TRUE(Index()->Exists());
        bool existedDuringWalk = true;
        ProgressLog log;
        log.mOnValue = [&](uint16_t v) {
            if (v == 1) existedDuringWalk = Index()->Exists();
        };
        ASSERT_EQ(Apply(SetOf(1, count), new MapFormula(5), &log), 0);
        EXPECT_EQ(existedDuringWalk, count < 30);
        EXPECT_TRUE(Index()->Exists());
        for (uint32_t r = 1; r <= count; ++r) mModel[r] += 5;
        ExpectModel();
    }
}

TEST_P(FormulaTask, UniqueFieldRefusesADuplicateBeforeWritingIt) {
    struct Row {
        const char* name;
        uint32_t first, last;
        std::map<uint32_t, int32_t> fixed;
        int32_t delta;
        // Records before the refusal keep their new values.
        std::map<uint32_t, int32_t> written;
    };
    const Row rows[] = {
        // Record 3 would take record 7's value.
        {"one record", 2, 4, {{2, 1000}, {3, 70}}, 0, {{2, 1000}}},
        // Every record shifted up one step: record 1 meets record 2's value
        // at once; the bulk share does not apply to a Unique field.
        {"whole table", 1, 10, {}, 10, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CloseAll();
        mModel.clear();
        MakeRecords(10, kFieldUnique);
        try {
            Apply(SetOf(row.first, row.last), new MapFormula(row.delta, row.fixed));
            ADD_FAILURE() << "no refusal";
        } catch (const xKRN_FieldIsUnique& e) {
            EXPECT_EQ(e.GetCode(), kErrFieldIsUnique);
        }
        for (const auto& [r, v] : row.written) mModel[r] = v;
        ExpectModel();
        EXPECT_EQ(mTable->GetLiveCount(), 10u);
        EXPECT_EQ(mField->GetOldValuePtr(), nullptr);
    }
}

TEST_P(FormulaTask, UniqueValueWrittenAgainIsNoDuplicate) {
    MakeRecords(10, kFieldUnique);
    ASSERT_EQ(Apply(SetOf(1, 10), new MapFormula(0, {{4, 40}, {5, 55}})), 0);
    for (uint32_t r = 1; r <= 10; ++r) mModel[r] = r == 5 ? 55 : int32_t(10 * r);
    ExpectModel();
}

TEST_P(FormulaTask, ABrokenIndexIsDroppedAndBuiltAgainOnItsNextUse) {
    MakeRecords(20, kFieldIndexed);
    // Record 3's value alone in its root slot, then its key moved to another
    // value behind the field's back: the count still agrees, but removing
    // the old key finds nothing there (370).
    const int32_t alone = 1 << 30;
    ASSERT_EQ(Apply(SetOf(3, 3), new MapFormula(0, {{3, alone}})), 0);
    Index()->SetField(mField);
    mField->SetValue(alone);
    Index()->RemoveKey(3);
    mField->SetValue(555);
    Index()->InsertKey(3);
    ASSERT_EQ(Index()->GetKeyCount(), 20u);
    ASSERT_EQ(Apply(SetOf(2, 4), new MapFormula(1)), 0);
    mModel[3] = alone;
    for (uint32_t r = 2; r <= 4; ++r) ++mModel[r];
    EXPECT_FALSE(Index()->Exists());
    ExpectModel();  // the searches build it from the values
    EXPECT_TRUE(Index()->Exists());
}

TEST_P(FormulaTask, LockedRecordsAreLeftAloneCountedAndStillVisited) {
    MakeRecords(10, kFieldIndexed);
    ASSERT_TRUE(mTable->LockRecord(3));
    ASSERT_TRUE(mTable->LockRecord(5));
    uint32_t locked = 99;
    ProgressLog log;
    auto* task = new KRN_ApplyFormula(mField, new MapFormula(1), mTable->GetRecords(), true,
                                      "Replacing...", &locked);
    EXPECT_STREQ(task->GetName().CStr(), "Replacing...");
    task->SetProgresser(&log, false);
    ASSERT_EQ(KRN_RunTask(task), 0);
    EXPECT_EQ(locked, 2u);
    std::vector<uint16_t> want = Steps(10);
    want.push_back(100);
    want.push_back(200);
    EXPECT_EQ(log.mValues, want);
    for (auto& [r, v] : mModel)
        if (r != 3 && r != 5) ++v;
    ExpectModel();
}

TEST_P(FormulaTask, ConstantAndCalculatedFieldsAreNotWritten) {
    MakeDataBase(GetParam());
    auto* constant = Attach(new BF_LONG("c", kFieldConstant));
    auto* calculated = Attach(new BF_LONG("m", kFieldMethod));
    OpenTable();
    constant->SetValue(1);
    mTable->AddRecord(false);
    try {
        KRN_ApplyFormula task(constant, new MapFormula(1), mTable->GetRecords(), true);
        ADD_FAILURE() << "a constant field was taken";
    } catch (const xKRN_FieldIsConstant& e) {
        EXPECT_EQ(e.GetCode(), kErrFieldIsConstant);
    }
    std::vector<uint32_t> seen;
    ProgressLog log;
    KRN_ApplyFormula task(calculated, new MapFormula(1, {}, &seen), mTable->GetRecords(), true);
    task.SetProgresser(&log, false);
    task.Run();
    EXPECT_EQ(task.GetState(), kKRN_TaskEnded);
    EXPECT_TRUE(seen.empty());
    EXPECT_TRUE(log.mValues.empty());
}

TEST_P(FormulaTask, ArraySetsAreWalkedInRecIDOrder) {
    MakeRecords(10);
    KRN_ArraySet kept;
    for (uint32_t r : {7u, 2u, 9u}) kept.Append(r);
    std::vector<uint32_t> seen;
    ASSERT_EQ(KRN_RunTask(new KRN_ApplyFormula(mField, new MapFormula(1, {}, &seen), &kept, false)),
              0);
    EXPECT_EQ(seen, (std::vector<uint32_t>{2, 7, 9}));
    // The caller's set is untouched: the task walked a copy of its own.
    EXPECT_EQ(kept.Get(1), 7u);
    EXPECT_EQ(kept.Get(3), 9u);
    EXPECT_FALSE(kept.IsSorted());

    auto* owned = new KRN_ArraySet();
    for (uint32_t r : {5u, 1u, 3u}) owned->Append(r);
    seen.clear();
    ASSERT_EQ(KRN_RunTask(new KRN_UseFormula(mField, new CountingCheck(&seen), owned, true)), 0);
    EXPECT_EQ(seen, (std::vector<uint32_t>{1, 3, 5}));
}

TEST_P(FormulaTask, EveryExitLeavesTheFieldAsItWas) {
    MakeRecords(10, kFieldIndexed);
    ASSERT_TRUE(mTable->GoToRecord(4));
    mField->SetValue(12345);  // an edit the caller has not saved
    uint8_t* const buffer = mField->GetValuePtr();
    for (uint32_t throwAt : {0u, 6u}) {
        SCOPED_TRACE(throwAt);
        bool threw = false;
        try {
            Apply(SetOf(1, 2) /* keyed */, new MapFormula(1, {}, nullptr, throwAt == 0 ? 0 : 2));
            Apply(SetOf(1, 10) /* bulk */, new MapFormula(1, {}, nullptr, throwAt));
        } catch (const std::runtime_error&) {
            threw = true;
        }
        EXPECT_EQ(threw, throwAt != 0);
        EXPECT_EQ(mField->GetValuePtr(), buffer);
        EXPECT_EQ(mField->GetValue(), 12345);
        EXPECT_TRUE(mField->IsChanged());
        EXPECT_EQ(mField->GetRecID(), 4u);
        EXPECT_EQ(mField->GetOldValuePtr(), nullptr);
        EXPECT_FALSE(Index()->IsOpen());
    }
}

TEST_P(FormulaTask, ReplaceFormulaWritesOneValueOrNull) {
    MakeDataBase(GetParam());
    mField = Attach(new BF_LONG("v", kFieldNullable | kFieldIndexed));
    OpenTable();
    for (uint32_t r = 1; r <= 6; ++r) {
        mField->SetValue(int32_t(r));
        field_test::AddRecordWithKeys(*mTable);
    }
    const int32_t seven = 7;
    ASSERT_EQ(Apply(SetOf(1, 3), new KRN_ReplaceFormula(&seven, sizeof seven)), 0);
    ASSERT_EQ(Apply(SetOf(5, 6), new KRN_ReplaceFormula(nullptr, 0)), 0);
    for (uint32_t r = 1; r <= 6; ++r) {
        SCOPED_TRACE(r);
        mField->ReadValue(r, nullptr);
        EXPECT_EQ(mField->IsNull(), r >= 5);
        if (r <= 4) {
            EXPECT_EQ(mField->GetValue(), r <= 3 ? 7 : 4);
        }
    }
    EXPECT_EQ(Members(Index()->FindRangeBits(true, &seven, &seven, true, 0)),
              (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(Index()->GetKeyCount(), 6u);
}

// Every record of a BLOB column gets a chain of its own: replacing all of
// them from one record's value and deleting half must leave each remaining
// value readable and every block either in exactly one value's chain or in
// the deleted list (walked, not counted).
TEST_P(FormulaTask, ReplaceFormulaOverABLOBGivesEachRecordItsOwnChain) {
    MakeDataBase(GetParam());
    auto* blob = Attach(new BF_BLOB("b"));
    OpenTable();
    constexpr uint32_t kRecords = 200;
    constexpr uint32_t kNulled = 20;
    std::mt19937 rng(141);
    std::vector<uint8_t> source;
    for (uint32_t r = 1; r <= kRecords; ++r) {
        std::vector<uint8_t> v(1 + rng() % 9000);
        for (auto& b : v) b = uint8_t(rng());
        if (r == 10) source = v;
        blob->SetBlank();
        blob->WriteData(v.data(), uint32_t(v.size()), 0);
        field_test::AddRecordWithKeys(*mTable);
    }
    // The source is the current record's value, which the walk replaces too.
    ASSERT_TRUE(mTable->GoToRecord(10));
    const uint32_t reference = blob->GetReference();
    ASSERT_EQ(KRN_RunTask(new KRN_ApplyFormula(blob, new KRN_ReplaceFormula(&reference, 4),
                                               SetOf(1, kRecords), true)),
              0);
    // The buffer names the record's new chain, not the freed one.
    EXPECT_TRUE(blob->ReadWholeValue() == source);
    ASSERT_EQ(KRN_RunTask(new KRN_ApplyFormula(blob, new KRN_ReplaceFormula(nullptr, 0),
                                               SetOf(1, kNulled), true)),
              0);
    for (uint32_t r = 2; r <= kRecords; r += 2) {
        ASSERT_TRUE(mTable->GoToRecord(r));
        field_test::DeleteRecordWithKeys(*mTable);
    }
    ReopenDataBase();
    blob = Attach(new BF_BLOB("b"));
    OpenTable();

    KRN_BLOBFile* file = blob->GetBLOBFile();
    file->Open();
    KRN_BitSet visited(file->GetBlockCount());
    KRN_String report;
    for (uint32_t r = 1; r <= kRecords; r += 2) {
        SCOPED_TRACE(testing::Message() << "record " << r);
        ASSERT_TRUE(mTable->GoToRecord(r));
        ASSERT_EQ(blob->IsNull(), r <= kNulled);
        if (r <= kNulled) continue;
        EXPECT_TRUE(blob->ReadWholeValue() == source);
        EXPECT_TRUE(file->CheckValueChain(report, true, blob->GetReference(), visited));
    }
    EXPECT_TRUE(file->CheckDeletedChain(report, true, visited));
    EXPECT_EQ(visited.CountSet(), file->GetBlockCount()) << "orphaned blocks";
    EXPECT_STREQ(report.CStr(), "");
    file->Close();
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, FormulaTask, ::testing::ValuesIn(field_test::kByteOrders),
                         [](const auto& info) { return field_test::ByteOrderName(info.param); });

}  // namespace
