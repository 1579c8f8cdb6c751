// The indexed table: keys kept in step with every add, update and delete
// against a model of the rows (tests/fields/FieldSearchModel.h), refusals
// that leave every file as it was, an add refused by a unique index undone,
// broken keys costing their index, and the index work at open.
#include "tables/KRN_IndexedTable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "fields/BF_Numbers.h"
#include "kernel/KRN_BitSetFile.h"
#include "kernel/KRN_DataBase.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_SM.h"
#include "kernel/KRN_Utilities.h"
#include "pages/KRN_SecondaryIndex.h"
#include "tests/fields/FieldSearchModel.h"

namespace {

using datafile_test::CodeOf;
using field_test::KeyCountOf;
using field_test::Members;

KRN_SecondaryIndex* IndexOf(KRN_BaseField* f) {
    return f->GetDescriptor()->mIndex;
}

// The bytes of a logical file as they lie in it; none for a missing file.
// Opened as a plain logical file, so an index is read without its checks.
std::vector<uint8_t> RawBytes(KRN_EmbededFile* f) {
    if (f == nullptr || !f->Exists()) return {};
    f->KRN_EmbededFile::Open();
    std::vector<uint8_t> bytes(f->GetLength());
    f->SetPosition(0);
    if (!bytes.empty()) f->Read(bytes.data(), uint32_t(bytes.size()));
    f->KRN_EmbededFile::Close();
    return bytes;
}

// Makes the field's index count one key too many, as a crash between a
// key and its record would; the header goes to the file at the close.
void DriftKeyCount(KRN_BaseField* f) {
    KRN_SecondaryIndex* index = IndexOf(f);
    index->SetField(f);
    index->Open();
    index->SetKeyCount(index->GetKeyCount() + 1);
    index->SetHeaderDirty(true);
    index->Close();
}

// --- the model -------------------------------------------------------------------

// The rows go through the indexed table's own record steps, with the check;
// while the Long is unique, adds and updates that would duplicate it are
// tried too and must be refused without a trace.
class IndexedTableModel : public field_test::FieldSearchModel {
protected:
    void UseTable() override {
        mTable.reset();
        mTable = std::make_unique<KRN_IndexedTable>(
            mDataBase.get(), KRN_EmbededFileID(field_test::kTestTableNumber, kKindRecordFile, 0));
    }
    KRN_IndexedTable& Table() { return static_cast<KRN_IndexedTable&>(*mTable); }
    uint32_t AddStep() override {
        TryDuplicateAdd();
        return mTable->AddRecord(true);
    }
    void UpdateStep() override {
        TryDuplicateUpdate();
        EXPECT_TRUE(mTable->UpdateRecord(true));
    }
    void DeleteStep() override { EXPECT_TRUE(mTable->DeleteRecord(false)); }

    // A taken Long other than the one in record except; none: false.
    bool TakenLong(uint32_t except, int32_t& value) {
        for (const auto& [r, row] : mModel)
            if (r != except) {
                value = row.mLong;
                return true;
            }
        return false;
    }
    void TryDuplicateAdd() {
        int32_t taken = 0;
        if (!LongUnique() || mRandom() % 3 != 0 || !TakenLong(0, taken)) return;
        const int32_t wanted = mLong->GetValue();
        const KRN_TableHeader before = mTable->GetHeader();
        mLong->SetValue(taken);
        EXPECT_EQ(CodeOf([&] { mTable->AddRecord(true); }), kErrFieldIsUnique);
        EXPECT_EQ(mTable->GetHeader().mLiveCount, before.mLiveCount);
        EXPECT_EQ(mTable->GetHeader().mPhysicalCount, before.mPhysicalCount);
        mLong->SetValue(wanted);
    }
    void TryDuplicateUpdate() {
        int32_t taken = 0;
        const uint32_t r = mTable->GetRecID();
        if (!LongUnique() || mRandom() % 3 != 0 || !TakenLong(r, taken)) return;
        const int32_t wanted = mLong->GetValue();
        mLong->SetValue(taken);
        EXPECT_EQ(CodeOf([&] { mTable->UpdateRecord(true); }), kErrFieldIsUnique);
        // The buffers keep the new values; only the fields the refused update
        // found unchanged lost their changed flag, and they need no writing.
        EXPECT_EQ(mLong->GetValue(), taken);
        mLong->SetValue(wanted);
    }

    // A field's index as the open left it: the file there and complete.
    void ExpectIndexReady(KRN_BaseField* f) {
        if ((f->GetFlags() & kFieldIndexed) == 0) return;
        SCOPED_TRACE(f->GetName().CStr());
        KRN_SecondaryIndex* index = IndexOf(f);
        ASSERT_NE(index, nullptr);
        // Read without opening: an open would check and build it itself.
        EXPECT_TRUE(index->Exists());
        EXPECT_EQ(index->GetKeyCount(), uint32_t(mModel.size()));
    }
    // Before a reopen: one index file deleted, another made stale.
    void DamageIndexes() {
        std::vector<KRN_BaseField*> indexed;
        for (KRN_BaseField* f :
             {static_cast<KRN_BaseField*>(mLong), static_cast<KRN_BaseField*>(mDouble),
              static_cast<KRN_BaseField*>(mShort), static_cast<KRN_BaseField*>(mMedium)})
            if ((f->GetFlags() & kFieldIndexed) != 0 && IndexOf(f) != nullptr) indexed.push_back(f);
        if (indexed.size() < 2) return;
        const size_t a = mRandom() % indexed.size();
        const size_t b = (a + 1) % indexed.size();
        indexed[a]->DropIndex(true);
        DriftKeyCount(indexed[b]);
    }
};

TEST_P(IndexedTableModel, KeysFollowEveryRecordChangeAndSurviveAReopen) {
    RunBatches([this] { DamageIndexes(); },
               [this] {
                   // Built again by the open, before any search asks.
                   ExpectIndexReady(mLong);
                   ExpectIndexReady(mDouble);
                   ExpectIndexReady(mShort);
                   ExpectIndexReady(mMedium);
               });
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, IndexedTableModel, testing::ValuesIn(field_test::kByteOrders),
                         [](const auto& info) { return field_test::ByteOrderName(info.param); });

// --- refusals and broken keys ------------------------------------------------------

// A unique Long, a unique nullable Short, a unique Double and a non-unique
// indexed Medium on an indexed table.
class IndexedTableTest : public field_test::FieldTableTest,
                         public testing::WithParamInterface<uint8_t> {
protected:
    void SetUp() override {
        FieldTableTest::SetUp();
        MakeDataBase(GetParam());
        OpenIndexedTable();
    }
    // An indexed table in place of the kernel one, its fields, opened.
    void OpenIndexedTable() {
        mTable.reset();
        mTable = std::make_unique<KRN_IndexedTable>(
            mDataBase.get(), KRN_EmbededFileID(field_test::kTestTableNumber, kKindRecordFile, 0));
        mLong = Attach(new BF_LONG("l", kFieldUnique));
        mShort = Attach(new BF_SHORT("s", kFieldUnique | kFieldNullable));
        mDouble = Attach(new BF_DOUBLE("d", kFieldUnique));
        mMedium = Attach(new BF_Medium("m", kFieldIndexed));
        OpenTable();
    }
    KRN_IndexedTable& Table() { return static_cast<KRN_IndexedTable&>(*mTable); }

    // Record values; short NULL when absent.
    struct Values {
        int32_t l;
        std::optional<int16_t> s;
        double d;
        int32_t m;
    };
    void Put(const Values& v) {
        mLong->SetValue(v.l);
        if (v.s)
            mShort->SetValue(*v.s);
        else
            mShort->SetBlank();
        mDouble->SetValue(v.d);
        mMedium->SetValue(v.m);
    }
    uint32_t Add(const Values& v) {
        Put(v);
        return mTable->AddRecord(true);
    }
    // Records 1, 2, 3 holding 1..3 in every field (Short 0 in record 1).
    void AddThree() {
        Add({1, 0, 1.0, 1});
        Add({2, 2, 2.0, 2});
        Add({3, 3, 3.0, 3});
    }
    std::vector<KRN_BaseField*> Fields() { return {mLong, mShort, mDouble, mMedium}; }

    // The record file and every field's files, byte for byte.
    std::vector<std::vector<uint8_t>> Snapshot() {
        std::vector<std::vector<uint8_t>> out{RawBytes(mTable->GetRecordFile())};
        for (KRN_BaseField* f : Fields()) {
            KRN_FieldDescriptor* d = f->GetDescriptor();
            out.push_back(RawBytes(d->mDataFile));
            out.push_back(RawBytes(d->mNullFile));
            out.push_back(RawBytes(d->mIndex));
        }
        return out;
    }
    void ExpectKeysMatchLiveCount() {
        for (KRN_BaseField* f : Fields()) {
            SCOPED_TRACE(f->GetName().CStr());
            EXPECT_EQ(KeyCountOf(f), mTable->GetLiveCount());
        }
    }
    template <class F, class T>
    std::vector<uint32_t> Equal(F* f, T v) {
        return Members(f->FindValue(&v));
    }

    BF_LONG* mLong = nullptr;
    BF_SHORT* mShort = nullptr;
    BF_DOUBLE* mDouble = nullptr;
    BF_Medium* mMedium = nullptr;
};

// Refused changes: nothing of the table's files moves, and the current
// record and its buffers are what the caller left.
TEST_P(IndexedTableTest, RefusedChangesLeaveEveryFileAsItWas) {
    struct Case {
        const char* name;
        // Sets the buffers (and maybe a lock) and returns the refusal's code,
        // 0 for a refusal reported as false.
        std::function<int32_t()> refuse;
        int32_t expected;
    };
    const Case cases[] = {
        {"checked add of a taken unique Long",
         [this] {
             Put({1, 7, 7.0, 7});
             return CodeOf([&] { mTable->AddRecord(true); });
         },
         kErrFieldIsUnique},
        {"checked add of a taken unique Double",
         [this] {
             Put({7, 7, 3.0, 7});
             return CodeOf([&] { mTable->AddRecord(true); });
         },
         kErrFieldIsUnique},
        {"update to a unique Long another record holds",
         [this] {
             EXPECT_TRUE(mTable->GoToRecord(2));
             mLong->SetValue(1);
             mMedium->SetValue(9);  // written only if the update went through
             return CodeOf([&] { mTable->UpdateRecord(true); });
         },
         kErrFieldIsUnique},
        {"update without check still checks unique fields",
         [this] {
             EXPECT_TRUE(mTable->GoToRecord(3));
             mShort->SetValue(2);
             return CodeOf([&] { mTable->UpdateRecord(false); });
         },
         kErrFieldIsUnique},
        {"update of a record another thread holds",
         [this] {
             std::thread other([this] { EXPECT_TRUE(mTable->LockRecord(2)); });
             other.join();
             EXPECT_TRUE(mTable->GoToRecord(2));
             mLong->SetValue(20);
             EXPECT_FALSE(mTable->UpdateRecord(true));
             return 0;
         },
         0},
        {"deletion of a record another thread holds",
         [this] {
             std::thread other([this] { EXPECT_TRUE(mTable->LockRecord(3)); });
             other.join();
             EXPECT_TRUE(mTable->GoToRecord(3));
             EXPECT_FALSE(mTable->DeleteRecord(false));
             return 0;
         },
         0},
    };
    AddThree();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const KRN_TableHeader header = mTable->GetHeader();
        const auto before = Snapshot();
        EXPECT_EQ(c.refuse(), c.expected);
        EXPECT_EQ(mTable->GetHeader().mLiveCount, header.mLiveCount);
        EXPECT_EQ(mTable->GetHeader().mPhysicalCount, header.mPhysicalCount);
        EXPECT_EQ(Snapshot(), before);
        ExpectKeysMatchLiveCount();
    }
    // The stored records are still 1..3.
    for (uint32_t r = 1; r <= 3; ++r) {
        EXPECT_EQ(Equal(mLong, int32_t(r)), std::vector<uint32_t>{r});
        EXPECT_EQ(Equal(mMedium, int32_t(r)), std::vector<uint32_t>{r});
    }
}

TEST_P(IndexedTableTest, RefusedUpdateKeepsTheNewValuesInTheBuffers) {
    AddThree();
    ASSERT_TRUE(mTable->GoToRecord(2));
    mLong->SetValue(1);
    mMedium->SetValue(9);
    EXPECT_EQ(CodeOf([&] { mTable->UpdateRecord(true); }), kErrFieldIsUnique);
    EXPECT_EQ(mLong->GetValue(), 1);
    EXPECT_EQ(mMedium->GetValue(), 9);
    EXPECT_EQ(mTable->GetRecID(), 2u);
    // Mended, the same buffers go through.
    mLong->SetValue(5);
    EXPECT_TRUE(mTable->UpdateRecord(true));
    EXPECT_EQ(Equal(mLong, 5), std::vector<uint32_t>{2});
    EXPECT_EQ(Equal(mMedium, 9), std::vector<uint32_t>{2});
    EXPECT_TRUE(Equal(mMedium, 2).empty());
}

// NULL has no key: records holding NULL in a unique nullable field never
// collide, with each other or with a record holding 0.
TEST_P(IndexedTableTest, NullsInAUniqueNullableFieldAreNoDuplicates) {
    AddThree();  // record 1 holds Short 0
    EXPECT_EQ(Add({4, std::nullopt, 4.0, 4}), 4u);
    EXPECT_EQ(Add({5, std::nullopt, 5.0, 5}), 5u);
    // An update to NULL too.
    ASSERT_TRUE(mTable->GoToRecord(2));
    mShort->SetBlank();
    EXPECT_TRUE(mTable->UpdateRecord(true));
    EXPECT_EQ(Members(mShort->FindNulls()), (std::vector<uint32_t>{2, 4, 5}));
    EXPECT_EQ(Equal(mShort, int16_t(0)), std::vector<uint32_t>{1});
    ExpectKeysMatchLiveCount();
    // A value is still checked.
    Put({6, 3, 6.0, 6});
    EXPECT_EQ(CodeOf([&] { mTable->AddRecord(true); }), kErrFieldIsUnique);
}

// Bytes that change while the key stays (0.0 to -0.0 compare equal): the
// record finds its own key, which is no duplicate.
TEST_P(IndexedTableTest, UpdateThatKeepsTheKeyIsNoDuplicateOfItself) {
    Add({1, 1, 0.0, 1});
    Add({2, 2, 2.0, 2});
    ASSERT_TRUE(mTable->GoToRecord(1));
    mDouble->SetValue(-0.0);
    EXPECT_TRUE(mTable->UpdateRecord(true));
    EXPECT_TRUE(std::signbit(mDouble->GetValue()));
    EXPECT_EQ(Equal(mDouble, 0.0), std::vector<uint32_t>{1});
    ExpectKeysMatchLiveCount();
    // Another record taking that key is still refused.
    ASSERT_TRUE(mTable->GoToRecord(2));
    mDouble->SetValue(0.0);
    EXPECT_EQ(CodeOf([&] { mTable->UpdateRecord(true); }), kErrFieldIsUnique);
}

// Unlike a unique index that silently loses the constraint, an add whose
// key a unique index refuses (the check off) is taken back whole and the
// refusal raised: the record is not added and every index keeps its keys.
TEST_P(IndexedTableTest, UncheckedAddOfADuplicateIsUndoneAndRaises) {
    struct Case {
        const char* name;
        bool hole;  // a deleted record leaves a slot the add reuses
    };
    for (const Case c : {Case{"appended", false}, Case{"into a hole", true}}) {
        SCOPED_TRACE(c.name);
        mTable->Truncate();
        AddThree();
        if (c.hole) {
            ASSERT_TRUE(mTable->GoToRecord(2));
            ASSERT_TRUE(mTable->DeleteRecord(false));
        }
        ASSERT_TRUE(mTable->GoToRecord(3));
        const KRN_TableHeader header = mTable->GetHeader();
        const auto records = RawBytes(mTable->GetRecordFile());
        // The Long is fresh and goes in first; the Double is taken.
        Put({9, 9, 1.0, 9});
        EXPECT_EQ(CodeOf([&] { mTable->AddRecord(false); }), kErrFieldIsUnique);
        EXPECT_EQ(mTable->GetHeader().mLiveCount, header.mLiveCount);
        EXPECT_EQ(mTable->GetHeader().mPhysicalCount, header.mPhysicalCount);
        EXPECT_EQ(RawBytes(mTable->GetRecordFile()), records);
        EXPECT_EQ(mTable->GetRecID(), 3u);
        EXPECT_FALSE(mTable->IsLive(c.hole ? 2 : 4));
        // Every index still holds exactly the records, none of the new keys.
        ExpectKeysMatchLiveCount();
        EXPECT_TRUE(Equal(mLong, 9).empty());
        EXPECT_TRUE(Equal(mMedium, 9).empty());
        EXPECT_TRUE(Equal(mShort, int16_t(9)).empty());
        EXPECT_EQ(Equal(mDouble, 1.0), std::vector<uint32_t>{1});
        // The index was not dropped: the file is there, unique, complete.
        EXPECT_TRUE(IndexOf(mDouble)->Exists());
        // The buffers kept the values: mended, they go in.
        mDouble->SetValue(9.0);
        EXPECT_EQ(mTable->AddRecord(false), c.hole ? 2u : 4u);
        EXPECT_EQ(Equal(mDouble, 9.0), std::vector<uint32_t>{c.hole ? 2u : 4u});
        ExpectKeysMatchLiveCount();
    }
}

TEST_P(IndexedTableTest, ChecksAndChangesLeaveTheFilesThatPinningEveryProbeLeaves) {
    // The same adds (checked, some refused as duplicates), updates and
    // deletions, once with the indexes' probed keys kept (and a unique
    // check's page taken by the insert after it) and once pinning every
    // probe and searching again for every insert: every file must come out
    // byte for byte the same.
    std::vector<std::vector<uint8_t>> files[2];
    for (int kept = 0; kept < 2; ++kept) {
        SCOPED_TRACE(kept ? "kept" : "pinned");
        mTable->Truncate();
        for (KRN_BaseField* f : Fields()) IndexOf(f)->GetProbes().SetKept(kept != 0);
        std::mt19937 rng(77);
        uint32_t refused = 0;
        for (uint32_t step = 0; step < 3000; ++step) {
            const uint32_t dice = rng() % 100;
            const Values v{int32_t(rng() % 4000), std::nullopt, double(rng() % 100000) / 4,
                           int32_t(rng() % 40)};
            if (dice < 70 || mTable->GetLiveCount() == 0) {
                Put(v);
                try {
                    mTable->AddRecord(true);
                } catch (const xKRN_FieldIsUnique&) {
                    ++refused;
                }
                continue;
            }
            const uint32_t r = 1 + rng() % mTable->GetPhysicalCount();
            if (!mTable->IsLive(r)) continue;
            ASSERT_TRUE(mTable->GoToRecord(r));
            if (dice < 85) {
                Put(v);
                try {
                    mTable->UpdateRecord(true);
                } catch (const xKRN_FieldIsUnique&) {
                    ++refused;
                }
            } else {
                ASSERT_TRUE(mTable->DeleteRecord(false));
            }
        }
        EXPECT_GT(refused, 0u);
        ExpectKeysMatchLiveCount();
        mTable->Flush();
        files[kept] = Snapshot();
    }
    ASSERT_EQ(files[0].size(), files[1].size());
    for (size_t i = 0; i < files[0].size(); ++i) EXPECT_TRUE(files[0][i] == files[1][i]) << i;
}

TEST_P(IndexedTableTest, UpdateToTheSameValueWritesNothingAndTouchesNoKey) {
    AddThree();
    // A sort map stands for the keys: inserting a key deletes it, removing
    // one zeroes the record's rank.
    KRN_SM* map = mMedium->GetSortMap(true);
    ASSERT_NE(map, nullptr);
    const uint32_t rank = map->Get(2);
    ASSERT_NE(rank, 0u);
    ASSERT_TRUE(mTable->GoToRecord(2));
    const auto before = Snapshot();
    Put({2, 2, 2.0, 2});
    EXPECT_TRUE(mTable->UpdateRecord(true));
    for (KRN_BaseField* f : Fields()) EXPECT_FALSE(f->IsChanged()) << f->GetName().CStr();
    EXPECT_EQ(mMedium->GetDescriptor()->mSortMap, map);
    EXPECT_EQ(map->Get(2), rank);
    EXPECT_EQ(Snapshot(), before);
}

TEST_P(IndexedTableTest, DeletionRemovesTheStoredKeyNotTheBuffersValue) {
    AddThree();
    ASSERT_TRUE(mTable->GoToRecord(2));
    // Changed but not written: the record's key is still 2.
    mMedium->SetValue(3);
    EXPECT_TRUE(mTable->DeleteRecord(false));
    EXPECT_TRUE(Equal(mMedium, 2).empty());
    EXPECT_EQ(Equal(mMedium, 3), std::vector<uint32_t>{3});
    ExpectKeysMatchLiveCount();
}

// A key the index does not hold (a damaged index): the record change
// completes, the index goes, and its next use builds it from the records.
TEST_P(IndexedTableTest, BrokenKeyCostsTheIndexNotTheRecordChange) {
    struct Case {
        const char* name;
        bool update;
    };
    for (const Case c : {Case{"delete", false}, Case{"update", true}}) {
        SCOPED_TRACE(c.name);
        mTable->Truncate();
        AddThree();
        ASSERT_TRUE(mTable->GoToRecord(2));
        // The unique Long's key of record 2 goes behind the table's back.
        mLong->RemoveKey(false, 2);
        const std::vector<uint32_t> left =
            c.update ? std::vector<uint32_t>{2} : std::vector<uint32_t>{};
        if (c.update) {
            mLong->SetValue(8);
            mMedium->SetValue(7);
            EXPECT_TRUE(mTable->UpdateRecord(true));
        } else {
            EXPECT_TRUE(mTable->DeleteRecord(false));
            EXPECT_FALSE(mTable->IsLive(2));
            EXPECT_EQ(mTable->GetLiveCount(), 2u);
        }
        EXPECT_FALSE(IndexOf(mLong)->Exists());
        // The other fields' keys moved as usual.
        EXPECT_EQ(Equal(mMedium, 7), left);
        EXPECT_TRUE(Equal(mMedium, 2).empty());
        // Built again on demand, from the records.
        EXPECT_EQ(Equal(mLong, 8), left);
        EXPECT_TRUE(Equal(mLong, 2).empty());
        EXPECT_EQ(Equal(mLong, 3), std::vector<uint32_t>{3});
        ExpectKeysMatchLiveCount();
    }
}

// --- the index work at open --------------------------------------------------------

TEST_P(IndexedTableTest, VerifyBuildsMissingAndStaleIndexes) {
    AddThree();
    mDouble->DropIndex(true);
    ASSERT_FALSE(IndexOf(mDouble)->Exists());
    // A count that drifted on an index already in use: its open does not
    // check again, the verification does.
    DriftKeyCount(mMedium);
    EXPECT_FALSE(IndexOf(mMedium)->IsComplete());
    Table().VerifyIndexes();
    EXPECT_TRUE(IndexOf(mDouble)->Exists());
    EXPECT_TRUE(IndexOf(mMedium)->IsComplete());
    ExpectKeysMatchLiveCount();
    EXPECT_EQ(Equal(mMedium, 2), std::vector<uint32_t>{2});
}

TEST_P(IndexedTableTest, OpeningBuildsAnIndexWhoseFileIsMissing) {
    AddThree();
    mLong->DropIndex(true);
    DriftKeyCount(mDouble);
    mTable->Flush();
    ReopenDataBase();
    OpenIndexedTable();
    EXPECT_TRUE(IndexOf(mLong)->Exists());
    EXPECT_EQ(IndexOf(mDouble)->GetKeyCount(), 3u);
    ExpectKeysMatchLiveCount();
    EXPECT_EQ(Equal(mLong, 3), std::vector<uint32_t>{3});
    EXPECT_EQ(Equal(mDouble, 1.0), std::vector<uint32_t>{1});
}

TEST_P(IndexedTableTest, DropNonUniqueIndexesKeepsOnlyTheUniqueOnes) {
    AddThree();
    EXPECT_TRUE(Table().DropNonUniqueIndexes());
    EXPECT_EQ(IndexOf(mMedium), nullptr);
    EXPECT_TRUE(IndexOf(mLong)->Exists());
    // Records added meanwhile reach the index made again afterwards.
    Add({4, 4, 4.0, 2});
    Table().LoadIndexes();
    ASSERT_NE(IndexOf(mMedium), nullptr);
    EXPECT_EQ(Equal(mMedium, 2), (std::vector<uint32_t>{2, 4}));
    ExpectKeysMatchLiveCount();

    // Without a unique field nothing is left.
    for (KRN_BaseField* f :
         {static_cast<KRN_BaseField*>(mLong), static_cast<KRN_BaseField*>(mShort),
          static_cast<KRN_BaseField*>(mDouble)})
        f->ClearFlags(kFieldUnique, true);
    EXPECT_FALSE(Table().DropNonUniqueIndexes());
}

TEST_P(IndexedTableTest, TruncateLeavesEmptyIndexes) {
    AddThree();
    mTable->Truncate();
    ExpectKeysMatchLiveCount();
    EXPECT_EQ(Add({1, 0, 1.0, 1}), 1u);
    EXPECT_EQ(Equal(mLong, 1), std::vector<uint32_t>{1});
    ExpectKeysMatchLiveCount();
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, IndexedTableTest, testing::ValuesIn(field_test::kByteOrders),
                         [](const auto& info) { return field_test::ByteOrderName(info.param); });

}  // namespace
