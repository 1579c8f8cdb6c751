// Reads by record: GoToRecord loads every field of a record, mostly out of
// the blocks the previous reads found. Against a model, with the smallest
// main cache so that column blocks are evicted and loaded again, in both
// byte orders: every add, update and delete is seen by the next read, also
// right after a sweep that evicted the block the field read last, after a
// reopening, and after the column was read through another path; and a
// block evicted by another table's sweep, whose handle a new block of the
// same file may take, is never read in its stead.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <random>

#include "fields/BF_Numbers.h"
#include "kernel/KRN_Cache.h"
#include "tests/fields/FieldTableTestSupport.h"

namespace {

struct Row {
    int32_t a;
    int16_t s;
    std::optional<double> d;  // nullopt: NULL
};

class TableReads : public field_test::FieldTableTest,
                   public ::testing::WithParamInterface<uint8_t> {
protected:
    void SetUp() override {
        FieldTableTest::SetUp();
        MakeDataBase(GetParam());
        AttachFields();
        OpenTable();
    }
    void AttachFields() {
        mA = Attach(new BF_LONG("a"));
        mS = Attach(new BF_SHORT("s"));
        mD = Attach(new BF_DOUBLE("d", kFieldNullable));
    }
    void Reopen() {
        ReopenDataBase();
        AttachFields();
        OpenTable();
    }
    void Put(const Row& row) {
        mA->SetValue(row.a);
        mS->SetValue(row.s);
        if (row.d)
            mD->SetValue(*row.d);
        else
            mD->SetBlank();
    }
    Row Random() {
        Row row{int32_t(mRng()), int16_t(mRng()), std::nullopt};
        if (mRng() % 4 != 0) row.d = double(int32_t(mRng())) / 7.0;
        return row;
    }
    // Stands on r and compares every field with the model.
    void Check(uint32_t r) {
        const auto it = mModel.find(r);
        ASSERT_EQ(mTable->GoToRecord(r), it != mModel.end()) << "record " << r;
        if (it == mModel.end()) return;
        const Row& row = it->second;
        ASSERT_EQ(mA->GetValue(), row.a) << "record " << r;
        ASSERT_EQ(mS->GetValue(), row.s) << "record " << r;
        ASSERT_EQ(mD->IsNull(), !row.d.has_value()) << "record " << r;
        if (row.d) {
            ASSERT_EQ(mD->GetValue(), *row.d) << "record " << r;
        }
    }
    void CheckAll() {
        for (uint32_t r = 1; r <= mTable->GetPhysicalCount() + 1; ++r) {
            Check(r);
            if (HasFatalFailure()) return;
        }
    }
    uint32_t AnyLive() {
        auto it = mModel.lower_bound(1 + mRng() % (mModel.rbegin()->first));
        return it == mModel.end() ? mModel.begin()->first : it->first;
    }

    std::mt19937 mRng{20261228};
    std::map<uint32_t, Row> mModel;
    BF_LONG* mA = nullptr;
    BF_SHORT* mS = nullptr;
    BF_DOUBLE* mD = nullptr;
};

TEST_P(TableReads, EveryWriteDeleteEvictionAndReloadIsSeen) {
    // 14 bytes a record over three column files and a NULL file: well past
    // the cache, so a sweep evicts the blocks the fields read before it.
    constexpr uint32_t kRecords = 12000;
    ASSERT_GT(uint64_t(kRecords) * 14, uint64_t(KRN_GetMainCache()->GetUsableSize()));
    for (uint32_t i = 0; i < kRecords; ++i) {
        const Row row = Random();
        Put(row);
        mModel[mTable->AddRecord(false)] = row;
    }
    CheckAll();
    if (HasFatalFailure()) return;

    for (int step = 0; step < 6000; ++step) {
        SCOPED_TRACE(testing::Message() << "step " << step);
        const uint32_t op = mRng() % 100;
        if (op < 15) {
            const Row row = Random();
            Put(row);
            mModel[mTable->AddRecord(false)] = row;
        } else if (op < 40) {
            // The update is read back at once, out of the block just written.
            const uint32_t r = AnyLive();
            ASSERT_TRUE(mTable->GoToRecord(r));
            const Row row = Random();
            Put(row);
            mTable->UpdateRecord(false);
            mModel[r] = row;
            Check(r);
        } else if (op < 50) {
            const uint32_t r = AnyLive();
            ASSERT_TRUE(mTable->GoToRecord(r));
            mTable->DeleteRecord(true);
            mModel.erase(r);
            Check(r);
        } else if (op < 52) {
            // Far records between two neighbours: the block of the first
            // neighbour is gone before the second is read.
            const uint32_t r = AnyLive();
            Check(r);
            for (uint32_t far = 1; far <= mTable->GetPhysicalCount(); far += 97) Check(far);
            Check(r + 1);
        } else if (op < 54) {
            // A read of the whole column through the file moves its current
            // block to the end of the file.
            const uint32_t r = AnyLive();
            Check(r);
            EXPECT_GE(StoredBytes(mA).size(), uint64_t(mTable->GetPhysicalCount()) * 4);
            Check(r + 1);
        } else {
            const uint32_t r = AnyLive();
            for (uint32_t k = r; k < r + 8; ++k) Check(k);
        }
        if (HasFatalFailure()) return;
        if (step % 2000 == 1999) {
            Reopen();
            CheckAll();
            if (HasFatalFailure()) return;
        }
    }
    CheckAll();
    EXPECT_EQ(KRN_GetMainCache()->CheckInvariants(), nullptr);
}

TEST_P(TableReads, AReadAfterAnotherTableEvictedItsBlockFindsItsRecord) {
    // Another table on the same cache, larger than the cache: a sweep of it
    // evicts every block of this one, and the blocks this table makes next
    // may take the freed handles.
    auto other = std::make_unique<KRN_Table>(
        mDataBase.get(), KRN_EmbededFileID(field_test::kTestTableNumber + 1, kKindRecordFile, 0));
    auto* big = new BF_LLong("big");
    big->SetTable(other.get(), true, false);
    other->Open();
    constexpr uint32_t kOther = 20000;
    for (uint32_t i = 1; i <= kOther; ++i) {
        big->SetValue(int64_t(i) * 3);
        other->AddRecord(false);
    }
    for (uint32_t i = 0; i < 3000; ++i) {
        const Row row = Random();
        Put(row);
        mModel[mTable->AddRecord(false)] = row;
    }
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        const uint32_t r = 1 + mRng() % 3000;
        Check(r);
        for (uint32_t i = 1; i <= kOther; ++i) {
            ASSERT_TRUE(other->GoToRecord(i));
            ASSERT_EQ(big->GetValue(), int64_t(i) * 3);
        }
        // A write to this table's files makes a block of theirs current.
        const Row row = Random();
        Put(row);
        mModel[mTable->AddRecord(false)] = row;
        Check(r);
        Check(r + 1);
        if (HasFatalFailure()) return;
    }
    other.reset();
    EXPECT_EQ(KRN_GetMainCache()->CheckInvariants(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, TableReads, ::testing::ValuesIn(field_test::kByteOrders),
                         [](const auto& info) { return field_test::ByteOrderName(info.param); });

}  // namespace
