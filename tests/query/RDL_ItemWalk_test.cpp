// RDL_ItemWalk and the batch getters against the single getters record by
// record, over a table whose columns the small test cache cannot hold: NULLs,
// runs of deleted records longer than a batch, both byte orders, writes and
// unsaved edits between batches, and read errors that must come at the record
// the record-at-a-time loop meets them.
#include "query/RDL_ItemWalk.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "fields/BF_Numbers.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "query/RDL_ExprParser.h"
#include "tests/query/RDL_BatchRows.h"
#include "tests/query/RDL_TestObject.h"

namespace {

constexpr uint32_t kRecords = 6000;

// What one record gives: a value and its NULL flag, or an error code.
template <class T>
struct Outcome {
    uint32_t recID = 0;
    T value{};
    bool isNull = false;
    std::optional<int32_t> error;
};

template <class T>
bool Same(T a, T b) {
    if constexpr (std::is_floating_point_v<T>)
        return (std::isnan(a) && std::isnan(b)) || a == b;
    else
        return a == b;
}

// The single getter of T's width for the record, without moving the table.
template <class T>
Outcome<T> Single(RDL_Item& item, uint32_t r) {
    Outcome<T> o;
    o.recID = r;
    try {
        o.value = RDL_GetValue<T>(item, r);
        o.isNull = item.IsNull();
    } catch (const xKRN_Exception& e) {
        o.error = e.GetCode();
    }
    return o;
}

class RdlItemWalk : public batch_test::RowTable {
protected:
    void SetUp() override {
        FieldTableTest::SetUp();
        MakeDataBase(GetParam());
        AttachRowFields();
        s = Attach(new BF_SHORT("s", kFieldNullable));
        m = Attach(new BF_Medium("m"));
        ll = Attach(new BF_LLong("ll"));
        e = Attach(new BF_LONG("e"));
        f = Attach(new BF_LONG("f"));
        st = Attach(new expr_test::TestTextField("st", kFieldTypeString));
        OpenTable();
        object = std::make_unique<expr_test::RDL_TestObject>(mTable.get());
        for (uint32_t r = 1; r <= kRecords; ++r) {
            PutRandom();
            ASSERT_EQ(mTable->AddRecord(false), r);
            Remember(r);
        }
        // A run of deleted records longer than two batches, and scattered ones.
        for (uint32_t r = 1000; r < 1000 + 3 * kRDL_BatchSize; ++r) Delete(r);
        for (uint32_t r = 1; r <= kRecords; r += 1 + rng() % 23) Delete(r);
        mTable->Flush();
    }

    void PutRandom() {
        PutRow();
        if (rng() % 5 == 0)
            s->SetBlank();
        else
            s->SetValue(int16_t(rng() % 65536 - 32768));
        m->SetValue(int32_t(rng() % (1 << 24)) - (1 << 23));
        ll->SetValue((int64_t(rng()) << 32) | rng());
        e->SetValue(int32_t(rng() % 100));
        f->SetValue(int32_t(rng() % 7) - 3);
        const char* words[] = {"apple", "mango", "zebra", nullptr};
        st->Put(words[rng() % 4]);
    }
    std::unique_ptr<RDL_Item> Parse(const char* text) {
        RDL_ExprParser parser(object.get());
        std::unique_ptr<RDL_Item> item(parser.Parse(text));
        EXPECT_NE(item, nullptr) << text;
        return item;
    }

    // Walks from..to and checks every batch, as it comes, against the single
    // getters of its records and the live bits of the records it passed by;
    // between runs between batches (given the last record accounted for).
    // Returns the outcomes in order.
    template <class T>
    std::vector<Outcome<T>> Walk(RDL_Item& item, uint32_t from, uint32_t to,
                                 const std::function<void(uint32_t)>& between = nullptr) {
        const uint32_t last = std::min(to, mTable->GetPhysicalCount());
        std::vector<Outcome<T>> out;
        RDL_ItemWalk<T> walk(item, *mTable, from, to);
        uint32_t done = from - 1;
        for (;;) {
            std::optional<int32_t> error;
            bool more = true;
            try {
                more = walk.Next();
            } catch (const xKRN_Exception& x) {
                error = x.GetCode();
            }
            if (!more) break;
            const uint32_t n = walk.GetCount();
            const uint32_t end = error ? walk.GetRecIDs()[n] : walk.GetRecIDs()[n - 1];
            EXPECT_TRUE(error || n != 0);
            std::vector<uint32_t> live;
            for (uint32_t r = done + 1; r <= end; ++r)
                if (mTable->IsLive(r)) live.push_back(r);
            std::vector<uint32_t> got(walk.GetRecIDs(), walk.GetRecIDs() + n + (error ? 1 : 0));
            EXPECT_EQ(got, live) << "records " << done + 1 << ".." << end;
            for (uint32_t i = 0; i < n; ++i) {
                const uint32_t r = walk.GetRecIDs()[i];
                const Outcome<T> want = Single<T>(item, r);
                EXPECT_FALSE(want.error) << "record " << r << " raises alone";
                EXPECT_TRUE(Same(walk.GetValues()[i], want.value))
                    << "record " << r << ": " << walk.GetValues()[i] << " for " << want.value;
                EXPECT_EQ(walk.GetNulls()[i] != 0, want.isNull) << "record " << r;
                out.push_back({r, walk.GetValues()[i], walk.GetNulls()[i] != 0, {}});
            }
            if (error) {
                const Outcome<T> want = Single<T>(item, end);
                EXPECT_EQ(want.error, error) << "record " << end;
                out.push_back({end, T{}, false, error});
            }
            done = end;
            if (HasFailure()) return out;
            if (between) between(done);
        }
        for (uint32_t r = done + 1; r <= last; ++r) EXPECT_FALSE(mTable->IsLive(r)) << r;
        return out;
    }

    // The record-at-a-time loop: each live record stood on, then evaluated.
    template <class T>
    std::vector<Outcome<T>> StandOnEach(RDL_Item& item, uint32_t from, uint32_t to) {
        std::vector<Outcome<T>> out;
        const uint32_t last = std::min(to, mTable->GetPhysicalCount());
        for (uint32_t r = from; r <= last; ++r) {
            try {
                if (!mTable->GoToRecord(r)) continue;
            } catch (const xKRN_Exception& x) {
                out.push_back({r, T{}, false, x.GetCode()});
                continue;
            }
            out.push_back(Single<T>(item, r));
        }
        return out;
    }

    BF_SHORT* s = nullptr;
    BF_Medium* m = nullptr;
    BF_LLong* ll = nullptr;
    BF_LONG* e = nullptr;
    BF_LONG* f = nullptr;
    expr_test::TestTextField* st = nullptr;
    std::unique_ptr<expr_test::RDL_TestObject> object;
};

// Batch-read nodes, record-by-record ones and the two mixed, at each width.
const char* const kExpressions[] = {
    "a * 3 + b - (a % 7)",
    "IF(d > 0.5, a, b)",
    "a > 100 AND b < 5000 OR d IS NULL",
    "b / (a % 5) + b % f",
    "IF(a IS NOT NULL, d * 2, s - m)",
    "ll + m * s - ll / 3",
    "NOT(a) + (b >= s) + (m <> 7)",
    "IF(st > 'b', a, ll)",
    "ABS(a) + SIGN(b) * 2.5",
    "a + 1.5",
    "d < 0.25 OR a = b AND s <= 0",
    "IFNULL(s, m) - e",
    "a",
    "d",
};

TEST_P(RdlItemWalk, BatchesGiveWhatEachRecordGives) {
    std::vector<std::string> texts(std::begin(kExpressions), std::end(kExpressions));
    // Deeper than a batch goes: walked record by record.
    std::string deep = "a";
    for (uint32_t k = 0; k < kRDL_BatchDepth + 4; ++k)
        deep = "(" + deep + (k % 2 ? " - b)" : " * 3)");
    texts.push_back(deep);
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        const std::unique_ptr<RDL_Item> item = Parse(text.c_str());
        ASSERT_NE(item, nullptr);
        Walk<int32_t>(*item, 1, kRecords);
        Walk<int64_t>(*item, 1, kRecords);
        Walk<double>(*item, 1, kRecords);
        // A range that starts and ends inside batches and inside the hole.
        Walk<int64_t>(*item, 777, 1400);
        Walk<double>(*item, 1001, 1002);
        if (HasFailure()) return;
    }
}

TEST_P(RdlItemWalk, AgreesWithTheModelAndTheRecordAtATimeLoop) {
    const std::unique_ptr<RDL_Item> arith = Parse("a * 3 + b - (a % 7)");
    const std::unique_ptr<RDL_Item> choice = Parse("IF(d > 0.5, a, b)");
    const auto walkedArith = Walk<int64_t>(*arith, 1, kRecords);
    const auto walkedChoice = Walk<int64_t>(*choice, 1, kRecords);
    ASSERT_EQ(walkedArith.size(), model.size());
    ASSERT_EQ(walkedChoice.size(), model.size());
    size_t i = 0;
    for (const auto& [r, row] : model) {
        ASSERT_EQ(walkedArith[i].recID, r);
        EXPECT_EQ(walkedArith[i].isNull, !row.a.has_value()) << r;
        if (row.a) {
            EXPECT_EQ(walkedArith[i].value, int64_t(*row.a) * 3 + row.b - *row.a % 7) << r;
        }
        const bool choiceNull = !row.d || (*row.d > 0.5 && !row.a);
        EXPECT_EQ(walkedChoice[i].isNull, choiceNull) << r;
        if (!choiceNull) {
            EXPECT_EQ(walkedChoice[i].value, *row.d > 0.5 ? *row.a : row.b) << r;
        }
        ++i;
    }
    const auto stood = StandOnEach<int64_t>(*arith, 1, kRecords);
    ASSERT_EQ(stood.size(), walkedArith.size());
    for (size_t k = 0; k < stood.size(); ++k) {
        EXPECT_EQ(stood[k].recID, walkedArith[k].recID);
        EXPECT_EQ(stood[k].value, walkedArith[k].value) << stood[k].recID;
        EXPECT_EQ(stood[k].isNull, walkedArith[k].isNull) << stood[k].recID;
    }
}

TEST_P(RdlItemWalk, WritesBetweenBatchesAreSeen) {
    const std::unique_ptr<RDL_Item> item = Parse("IF(d > 0.5, a * 2, b - s) + m");
    const std::unique_ptr<RDL_Item> other = Parse("ll % 1000");
    Walk<int64_t>(*item, 1, kRecords + 50, [&](uint32_t done) {
        const uint32_t physical = mTable->GetPhysicalCount();
        // Records ahead: changed, deleted, one made again in a freed slot and
        // one added at the end (past the walk's range, so not walked).
        for (int k = 0; k < 3; ++k) {
            const uint32_t r = done + 1 + rng() % 600;
            if (r > physical || !mTable->GoToRecord(r)) continue;
            if (rng() % 2)
                a->SetBlank();
            else
                a->SetValue(int32_t(rng() % 1000));
            d->SetValue(rng() % 2 ? 0.9 : 0.1);
            s->SetValue(int16_t(rng() % 100));
            ASSERT_TRUE(mTable->UpdateRecord(false));
        }
        const uint32_t gone = done + 1 + rng() % 300;
        if (gone <= physical && mTable->GoToRecord(gone)) {
            ASSERT_TRUE(mTable->DeleteRecord(true));
        }
        PutRandom();
        mTable->AddRecord(false);
        // An edit left unsaved on a record ahead: its buffer is what the
        // single getter reads, so the walk must read it too.
        const uint32_t edited = done + 1 + rng() % 200;
        if (edited <= physical && mTable->GoToRecord(edited)) {
            a->SetValue(424242);
            d->SetValue(0.75);
            m->SetBlank();
        }
        // Other reads that send the walk's blocks out of the small cache.
        uint64_t sink = 0;
        RDL_ItemWalk<int64_t> churn(*other, *mTable, 1, kRecords);
        while (churn.Next()) sink += churn.GetCount();
        EXPECT_GT(sink, 0u);
    });
}

TEST_P(RdlItemWalk, ReadErrorsComeAtTheRecordOfTheSingleLoop) {
    // Columns that end early: each record past a column's end raises when it
    // is read. f ends before e, so "e + f" fails first through its right
    // operand, which a batch reads after the left one; IF reads f only where
    // it is chosen.
    mTable->Flush();
    e->SetRecordCount(4100);
    f->SetRecordCount(3900);
    const char* const texts[] = {"e + f", "f + e", "IF(d > 0.5, f, e)", "a * 3 + b - (a % 7)"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        const std::unique_ptr<RDL_Item> item = Parse(text);
        const auto walked = Walk<int64_t>(*item, 3500, 4600);
        std::vector<Outcome<int64_t>> single;
        for (uint32_t r = 3500; r <= 4600; ++r)
            if (mTable->IsLive(r)) single.push_back(Single<int64_t>(*item, r));
        ASSERT_EQ(walked.size(), single.size());
        size_t errors = 0;
        for (size_t k = 0; k < walked.size(); ++k) {
            EXPECT_EQ(walked[k].recID, single[k].recID);
            EXPECT_EQ(walked[k].error, single[k].error) << walked[k].recID;
            errors += walked[k].error ? 1 : 0;
        }
        if (std::string(text) == "a * 3 + b - (a % 7)")
            EXPECT_EQ(errors, 0u);
        else
            EXPECT_GT(errors, 0u);
        for (const auto& o : walked)
            if (o.error) {
                EXPECT_EQ(*o.error, kErrReadPastEnd);
            }
    }
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, RdlItemWalk, ::testing::ValuesIn(field_test::kByteOrders),
                         batch_test::ByteOrderTestName);

}  // namespace
