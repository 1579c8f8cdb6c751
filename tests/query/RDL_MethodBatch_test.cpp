// A test formula walked over a calculated number field: its values come a
// batch at a time (RDL_MethodBatch) and must be, record by record, what
// CalcValue gives alone — bytes, NULL flags, the record an error comes at,
// the records handed over before it — over sets with deleted records and
// records past the table's end, both byte orders, a cache too small for the
// columns, writes and unsaved edits between runs, and a stop from the formula.
#include "query/RDL_FieldMethod.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "fields/BF_Numbers.h"
#include "kernel/KRN_ArraySet.h"
#include "kernel/KRN_BitSet.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "query/KRN_Formula.h"
#include "query/KRN_FormulaTask.h"
#include "query/RDL_ItemWalk.h"
#include "tests/query/RDL_BatchRows.h"
#include "tests/query/RDL_TestObject.h"

namespace {

constexpr uint32_t kRecords = 5000;

// What the walk hands over for one record (or the error it ends with).
struct Seen {
    uint32_t recID = 0;
    std::vector<uint8_t> bytes;
    bool isNull = false;
    bool operator==(const Seen&) const = default;
};
void PrintTo(const Seen& s, std::ostream* os) {
    *os << "record " << s.recID << (s.isNull ? " NULL" : "") << " bytes";
    for (uint8_t c : s.bytes) *os << ' ' << int(c);
}
struct Outcome {
    std::vector<Seen> seen;
    std::optional<int32_t> error;
};

// Records every value it is handed; stops its task after stopAfter of them.
class Recorder : public KRN_ConstFormula {
public:
    Recorder(std::vector<Seen>& seen, uint32_t size, uint32_t stopAfter)
        : mSeen(seen), mSize(size), mStopAfter(stopAfter) {}
    bool Check(uint32_t recID, const void* value, bool isNull) override {
        const auto* p = static_cast<const uint8_t*>(value);
        mSeen.push_back({recID, std::vector<uint8_t>(p, p + mSize), isNull});
        if (mStopAfter != 0 && mSeen.size() == mStopAfter)
            GetOwner()->SetState(kKRN_TaskStopRequest);
        return true;
    }

private:
    std::vector<Seen>& mSeen;
    uint32_t mSize;
    uint32_t mStopAfter;
};

class MethodBatch : public batch_test::RowTable {
protected:
    void SetUp() override {
        FieldTableTest::SetUp();
        MakeDataBase(GetParam());
        object = std::make_unique<expr_test::RDL_TestObject>(mTable.get());
        AttachRowFields();
        e = Attach(new BF_LONG("e"));
        f = Attach(new BF_LONG("f"));
        arith = Calculated(new BF_LLong("arith", kFieldNullable), "a * 3 + b - (a % 7)");
        Calculated(new BF_LONG("choice"), "IF(d > 0.5, a, b)");
        Calculated(new BF_DOUBLE("real"), "d * 2 + a");
        Calculated(new BF_SHORT("narrow"), "a % 1000 - b");
        Calculated(new BF_ULONG("wide"), "b * 100000");
        Calculated(new BF_FLOAT("single"), "d / 3");
        Calculated(new BF_BYTE("logic"), "a > 100 AND b < 5000 OR d IS NULL");
        // A method reading another calculated field.
        Calculated(new BF_LLong("reader"), "arith - choice");
        // Deeper than a batch goes: evaluated record by record.
        std::string deep = "a";
        for (uint32_t k = 0; k < kRDL_BatchDepth + 3; ++k)
            deep = "(" + deep + (k % 2 ? " - b)" : " * 3)");
        Calculated(new BF_LLong("deep"), deep.c_str());
        // Raises where f's column has ended.
        failing = Calculated(new BF_LLong("failing"), "e + f");
        OpenTable();
        for (uint32_t r = 1; r <= kRecords; ++r) {
            PutRandom();
            ASSERT_EQ(mTable->AddRecord(false), r);
            Remember(r);
        }
        for (uint32_t r = 700; r < 700 + 2 * kRDL_BatchSize + 9; ++r) Delete(r);
        for (uint32_t r = 1; r <= kRecords; r += 1 + rng() % 17) Delete(r);
        mTable->Flush();
    }
    template <class F>
    F* Calculated(F* field, const char* method) {
        field->SetMethodOwner(object.get());
        field->SetMethod(method, false, false);
        calculated.push_back(Attach(field));
        return field;
    }
    void PutRandom() {
        PutRow();
        e->SetValue(int32_t(rng() % 100));
        f->SetValue(int32_t(rng() % 7) - 3);
    }

    // The walk of the task over the set (a copy of it: the task may sort it).
    Outcome Walked(KRN_BaseField* field, const std::vector<uint32_t>& records, bool asArray,
               uint32_t stopAfter = 0) {
        Outcome run;
        KRN_Set* set;
        if (asArray) {
            auto* array = new KRN_ArraySet(uint32_t(records.size()));
            for (uint32_t r : records) array->Append(r);
            set = array;
        } else {
            auto* bits = new KRN_BitSet(kRecords + 100);
            for (uint32_t r : records) bits->Add(r);
            set = bits;
        }
        KRN_UseFormula task(field, new Recorder(run.seen, field->GetDataSize(), stopAfter), set,
                            true);
        try {
            task.Run();
        } catch (const xKRN_Exception& x) {
            run.error = x.GetCode();
        }
        return run;
    }
    // The record-at-a-time answer: CalcValue for each record in order, up to
    // the first that raises or the stop.
    static Outcome OneByOne(KRN_BaseField* field, const std::vector<uint32_t>& records,
                        uint32_t stopAfter = 0) {
        Outcome run;
        std::vector<uint8_t> buffer(field->GetDataSize());
        for (uint32_t r : records) {
            try {
                field->CalcValue(r, buffer.data());
            } catch (const xKRN_Exception& x) {
                run.error = x.GetCode();
                break;
            }
            run.seen.push_back({r, buffer, field->IsNull()});
            if (stopAfter != 0 && run.seen.size() == stopAfter) break;
        }
        return run;
    }
    void ExpectSame(KRN_BaseField* field, const std::vector<uint32_t>& records,
                    uint32_t stopAfter = 0) {
        SCOPED_TRACE(field->GetName().CStr());
        std::vector<uint8_t> before(field->GetValuePtr(),
                                    field->GetValuePtr() + field->GetDataSize());
        const bool nullBefore = field->GetNullFlag();
        const Outcome want = OneByOne(field, records, stopAfter);
        for (bool asArray : {false, true}) {
            const Outcome got = Walked(field, records, asArray, stopAfter);
            EXPECT_EQ(got.error, want.error);
            ASSERT_EQ(got.seen.size(), want.seen.size());
            for (size_t k = 0; k < got.seen.size(); ++k)
                ASSERT_EQ(got.seen[k], want.seen[k]) << "record " << want.seen[k].recID;
        }
        // The field's buffer and flag as the walk found them.
        std::memcpy(field->GetValuePtr(), before.data(), before.size());
        field->SetNullFlag(nullBefore);
    }
    std::vector<uint32_t> AllRecords(uint32_t past = 0) const {
        std::vector<uint32_t> out;
        for (uint32_t r = 1; r <= kRecords + past; ++r) out.push_back(r);
        return out;
    }

    std::unique_ptr<expr_test::RDL_TestObject> object;
    BF_LONG* e = nullptr;
    BF_LONG* f = nullptr;
    BF_LLong* arith = nullptr;
    BF_LLong* failing = nullptr;
    std::vector<KRN_BaseField*> calculated;
};

TEST_P(MethodBatch, EachWidthAndClassGivesWhatCalcValueGives) {
    // Every record number, the deleted ones and some past the end included,
    // then a sparse set that skips whole batches.
    std::vector<uint32_t> sparse;
    for (uint32_t r = 3; r <= kRecords; r += 1 + rng() % 600) sparse.push_back(r);
    for (KRN_BaseField* field : calculated) {
        if (field == failing) continue;
        ASSERT_TRUE(RDL_MethodBatch(*field).Fits()) << field->GetName().CStr();
        ExpectSame(field, AllRecords(40));
        ExpectSame(field, sparse);
        if (HasFailure()) return;
    }
}

TEST_P(MethodBatch, AgreesWithTheModel) {
    std::vector<uint32_t> live;
    for (const auto& [r, row] : model) live.push_back(r);
    const Outcome run = Walked(arith, live, false);
    ASSERT_FALSE(run.error);
    ASSERT_EQ(run.seen.size(), model.size());
    size_t k = 0;
    for (const auto& [r, row] : model) {
        const Seen& s = run.seen[k++];
        ASSERT_EQ(s.recID, r);
        EXPECT_EQ(s.isNull, !row.a.has_value()) << r;
        if (!row.a) continue;
        int64_t v;
        std::memcpy(&v, s.bytes.data(), sizeof v);
        EXPECT_EQ(v, int64_t(*row.a) * 3 + row.b - *row.a % 7) << r;
    }
}

TEST_P(MethodBatch, ErrorsComeAtTheRecordOfTheSingleLoop) {
    // f's column ends inside a batch: the record there raises, after every
    // record before it was handed over.
    mTable->Flush();
    f->SetRecordCount(3333);
    const Outcome want = OneByOne(failing, AllRecords());
    ASSERT_TRUE(want.error);
    EXPECT_EQ(*want.error, kErrReadPastEnd);
    ExpectSame(failing, AllRecords());
    // A stop before the failing record ends the walk without the error.
    ExpectSame(failing, AllRecords(), uint32_t(want.seen.size() - 5));
}

TEST_P(MethodBatch, StopFromTheFormulaEndsAtTheRecordInHand) {
    for (uint32_t stop : {1u, 255u, 256u, 257u, 1000u})
        ExpectSame(arith, AllRecords(), stop);
}

TEST_P(MethodBatch, WritesAndEditsBetweenRunsAreSeen) {
    std::vector<uint32_t> records = AllRecords(5);
    for (int round = 0; round < 4; ++round) {
        for (int k = 0; k < 40; ++k) {
            const uint32_t r = 1 + rng() % mTable->GetPhysicalCount();
            if (!mTable->GoToRecord(r)) continue;
            if (rng() % 2)
                a->SetBlank();
            else
                a->SetValue(int32_t(rng() % 1000));
            d->SetValue(rng() % 2 ? 0.9 : 0.1);
            ASSERT_TRUE(mTable->UpdateRecord(false));
        }
        const uint32_t gone = 1 + rng() % mTable->GetPhysicalCount();
        if (mTable->GoToRecord(gone)) {
            ASSERT_TRUE(mTable->DeleteRecord(true));
        }
        PutRandom();
        // Into a freed slot or past the end: the set holds each record once.
        records.push_back(mTable->AddRecord(false));
        std::sort(records.begin(), records.end());
        records.erase(std::unique(records.begin(), records.end()), records.end());
        // An edit left unsaved: the current record's buffers are what
        // CalcValue reads for it.
        const uint32_t edited = 1 + rng() % mTable->GetPhysicalCount();
        if (mTable->GoToRecord(edited)) {
            a->SetValue(424242);
            d->SetValue(0.75);
        }
        for (KRN_BaseField* field : calculated)
            if (field != failing) ExpectSame(field, records);
        if (HasFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, MethodBatch, ::testing::ValuesIn(field_test::kByteOrders),
                         batch_test::ByteOrderTestName);

}  // namespace
