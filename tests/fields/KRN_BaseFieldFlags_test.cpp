// What flag changes do to a field of a kernel table: the index made, kept,
// replaced or dropped, the NULL-bitmap file made and deleted, and a change
// that fails undone whole (flag word, index and NULL file as they were);
// the sort map the table builds; and the searches of a field that gets no
// index object.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fields/BF_Numbers.h"
#include "fields/KRN_BaseField.h"
#include "fields/SQL_Condition.h"
#include "kernel/KRN_BitSetFile.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_SM.h"
#include "kernel/KRN_StructureStore.h"
#include "pages/KRN_IndexKinds.h"
#include "pages/KRN_SecondaryIndex.h"
#include "tests/fields/FieldTableTestSupport.h"
#include "tests/kernel/KRN_DataBaseTestSupport.h"
#include "tests/support/MemoryStructureStore.h"

namespace {

using field_test::KeyCountOf;
using field_test::Members;
using test_support::MemoryStructureStore;

// A Long that never gets an index object, as a class that refuses lazy
// indexing does.
class UnindexableLong : public BF_LONG {
public:
    using BF_LONG::BF_LONG;
    KRN_SecondaryIndex* NewIndex(bool) override { return nullptr; }
};

class FieldFlagChange : public field_test::FieldTableTest {
protected:
    void SetUp() override {
        FieldTableTest::SetUp();
        MakeDataBase(field_test::kLittleEndian);
    }

    // A table with one Long field of the flags holding the values.
    BF_LONG* TableOf(KRN_FieldFlags flags, const std::vector<int32_t>& values) {
        auto* f = Attach(new BF_LONG("n", flags));
        OpenTable();
        for (int32_t v : values) {
            f->SetValue(v);
            field_test::AddRecordWithKeys(*mTable);
        }
        return f;
    }
    // Whether the field's index file (kind 5) is on disk.
    bool IndexFileExists(KRN_BaseField* f) {
        KRN_EmbededFile probe(
            mDataBase->GetIndexFile(false),
            KRN_EmbededFileID(field_test::kTestTableNumber, kKindIndexFile, f->GetFieldNumber()));
        return probe.Exists();
    }
    bool NullFileExists(KRN_BaseField* f) {
        KRN_EmbededFile probe(
            mDataBase->GetDataFile(),
            KRN_EmbededFileID(field_test::kTestTableNumber, kKindNullBitmap, f->GetFieldNumber()));
        return probe.Exists();
    }
    static std::vector<uint32_t> Equal(BF_LONG* f, int32_t v) { return Members(f->FindValue(&v)); }
    // The ranks of records 1..n in the map, entry 0 first.
    static std::vector<uint32_t> Ranks(KRN_SM* map, uint32_t n) {
        std::vector<uint32_t> out;
        for (uint32_t r = 0; r <= n; ++r) out.push_back(map->Get(r));
        return out;
    }
};

TEST_F(FieldFlagChange, UniqueOnAFieldWithoutFlagsSetsIndexedAndBuildsAUniqueIndex) {
    BF_LONG* f = TableOf(0, {4, 8, 15});
    f->SetFlags(kFieldUnique, true);
    EXPECT_EQ(f->GetFlags() & 0xFF, 0x0007);
    ASSERT_NE(dynamic_cast<KRN_SXUnique*>(f->GetDescriptor()->mIndex), nullptr);
    EXPECT_TRUE(IndexFileExists(f));
    EXPECT_EQ(KeyCountOf(f), 3u);
    EXPECT_EQ(Equal(f, 8), (std::vector<uint32_t>{2}));
    // Every bit already set: nothing happens.
    KRN_SecondaryIndex* index = f->GetDescriptor()->mIndex;
    f->SetFlags(kFieldIndexed, true);
    EXPECT_EQ(f->GetDescriptor()->mIndex, index);
}

// A unique index over duplicates fails with 344; the flag word, the index
// and the NULL file stay as they were, so nothing that is saved later can
// claim a Unique field over duplicates.
TEST_F(FieldFlagChange, UniqueOverDuplicatesFailsAndLeavesTheFieldAsItWas) {
    struct Case {
        const char* name;
        KRN_FieldFlags start;
        KRN_FieldFlags mask;
    };
    const Case cases[] = {
        {"plain", 0, kFieldUnique},
        {"indexed", kFieldIndexed, kFieldUnique},
        {"indexed, with Nullable", kFieldIndexed, kFieldUnique | kFieldNullable},
        {"plain, with Nullable", 0, kFieldNullable | kFieldUnique},
    };
    uint32_t table = field_test::kTestTableNumber;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mTable.reset();
        MakeTable(kKindRecordFile, ++table);
        auto* f = Attach(new BF_LONG("n", c.start));
        OpenTable();
        for (int32_t v : {5, 7, 5}) {
            f->SetValue(v);
            field_test::AddRecordWithKeys(*mTable);
        }
        const bool indexed = (c.start & kFieldIndexed) != 0;
        if (indexed) {
            EXPECT_EQ(Equal(f, 5), (std::vector<uint32_t>{1, 3}));
        }
        const KRN_FieldFlags before = f->GetFlags();
        EXPECT_EQ(datafile_test::CodeOf([&] { f->SetFlags(c.mask, true); }), kErrFieldIsUnique);
        EXPECT_EQ(f->GetFlags(), before);
        EXPECT_EQ(f->GetDescriptor()->mNullFile, nullptr);
        KRN_EmbededFile nulls(mDataBase->GetDataFile(),
                              KRN_EmbededFileID(table, kKindNullBitmap, 1));
        EXPECT_FALSE(nulls.Exists());
        KRN_EmbededFile indexFile(mDataBase->GetIndexFile(false),
                                  KRN_EmbededFileID(table, kKindIndexFile, 1));
        EXPECT_EQ(indexFile.Exists(), indexed);
        if (!indexed) {
            EXPECT_EQ(f->GetDescriptor()->mIndex, nullptr);
            continue;
        }
        ASSERT_NE(dynamic_cast<KRN_SXNotUnique*>(f->GetDescriptor()->mIndex), nullptr);
        EXPECT_EQ(KeyCountOf(f), 3u);
        EXPECT_EQ(Equal(f, 5), (std::vector<uint32_t>{1, 3}));
    }
}

// The description is written after the index and NULL-file work; a save
// that fails midway (the store's file fails on the n-th write) undoes that
// work too, and the properties written before the failure get their old
// values back.
TEST_F(FieldFlagChange, AFailedSaveUndoesTheIndexNullFileAndPropertyWork) {
    CloseAll();
    auto owned = std::make_unique<KRN_MemoryStoreDataBase>();
    KRN_MemoryStoreDataBase* db = owned.get();
    mDataBase = std::move(owned);
    mDataBase->Create(Path("stored").c_str(), field_test::kTestSegmentSize,
                      field_test::kOwnFilesStorageMode, field_test::kLittleEndian);
    MakeTable();
    BF_LONG* f = TableOf(kFieldIndexed, {2, 4});
    MemoryStructureStore& store = db->mStore;
    const uint32_t item = store.AddItem(MemoryStructureStore::kDataBaseItem, kItemKindField);
    f->GetDescriptor()->mDescriptionItem = item;
    store.SetValue(item, -305, "1");  // Indexed; Unique and Nullable missing
    const auto items = store.Items();
    const KRN_FieldFlags before = f->GetFlags();

    struct Case {
        const char* label;
        std::function<void()> change;
        int writesBeforeFailure;
    };
    const Case cases[] = {
        {"set Unique and Nullable, second write fails",
         [&] { f->SetFlags(kFieldUnique | kFieldNullable, true); }, 1},
        {"set Unique and Nullable, third write fails",
         [&] { f->SetFlags(kFieldUnique | kFieldNullable, true); }, 2},
        {"clear Indexed, first write fails", [&] { f->ClearFlags(kFieldIndexed, true); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        store.mSetError = kErrDataFile;
        store.mSetsBeforeError = c.writesBeforeFailure;
        EXPECT_EQ(datafile_test::CodeOf(c.change), kErrDataFile);
        store.mSetError = 0;
        EXPECT_EQ(f->GetFlags(), before);
        ASSERT_NE(dynamic_cast<KRN_SXNotUnique*>(f->GetDescriptor()->mIndex), nullptr);
        EXPECT_TRUE(IndexFileExists(f));
        EXPECT_EQ(KeyCountOf(f), 2u);
        EXPECT_EQ(Equal(f, 4), (std::vector<uint32_t>{2}));
        EXPECT_EQ(f->GetDescriptor()->mNullFile, nullptr);
        EXPECT_FALSE(NullFileExists(f));
        EXPECT_EQ(store.Items().size(), items.size());
        for (const auto& [rec, entry] : items) {
            ASSERT_EQ(store.Items().count(rec), 1u) << rec;
            EXPECT_EQ(store.Items().at(rec).value, entry.value) << rec;
        }
    }
    // A save that goes through writes the mask's properties as the flag word
    // has them.
    auto Property = [&](int32_t id) {
        return std::string(store.GetPropertyValue(item, id).CStr());
    };
    f->SetFlags(kFieldUnique | kFieldNullable, true);
    EXPECT_EQ(Property(-305), "1");
    EXPECT_EQ(Property(-306), "1");
    EXPECT_EQ(Property(-307), "1");
    EXPECT_EQ(store.FindItem(item, -308), 0u) << "ByWords was not in the mask";
    f->ClearFlags(kFieldUnique, true);
    EXPECT_EQ(Property(-305), "1");
    EXPECT_EQ(Property(-306), "0");
    EXPECT_GT(store.mFlushes, 0);
    f->GetDescriptor()->mDescriptionItem = 0;
}

TEST_F(FieldFlagChange, ClearingUniqueKeepsIndexedAndRebuildsANonUniqueIndex) {
    BF_LONG* f = TableOf(kFieldUnique, {1, 2, 3});
    f->ClearFlags(kFieldUnique, true);
    EXPECT_EQ(f->GetFlags() & 0xFF, 0x0005);
    ASSERT_NE(dynamic_cast<KRN_SXNotUnique*>(f->GetDescriptor()->mIndex), nullptr);
    EXPECT_TRUE(IndexFileExists(f));
    EXPECT_EQ(KeyCountOf(f), 3u);
    f->SetValue(2);
    field_test::AddRecordWithKeys(*mTable);
    EXPECT_EQ(Equal(f, 2), (std::vector<uint32_t>{2, 4}));
}

TEST_F(FieldFlagChange, ClearingIndexedDropsTheIndexAndASearchIndexesAgain) {
    BF_LONG* f = TableOf(kFieldIndexed, {3, 1, 3});
    f->ClearFlags(kFieldIndexed, true);
    EXPECT_EQ(f->GetFlags() & kFieldIndexed, 0);
    EXPECT_EQ(f->GetDescriptor()->mIndex, nullptr);
    EXPECT_FALSE(IndexFileExists(f));
    EXPECT_EQ(Equal(f, 3), (std::vector<uint32_t>{1, 3}));
    EXPECT_NE(f->GetFlags() & kFieldIndexed, 0);
    EXPECT_TRUE(IndexFileExists(f));
    uint32_t holder = 0;
    f->SetValue(1);
    EXPECT_TRUE(f->FindKey(holder));
    EXPECT_EQ(holder, 2u);
}

TEST_F(FieldFlagChange, NullableMakesAClearBitFileAndClearingItDropsFileAndIndex) {
    std::vector<int32_t> values;
    for (int32_t v = 1; v <= 10; ++v) values.push_back(v);
    BF_LONG* f = TableOf(kFieldIndexed, values);
    f->SetFlags(kFieldNullable, true);
    KRN_BitSetFile* nulls = f->GetDescriptor()->mNullFile;
    ASSERT_NE(nulls, nullptr);
    EXPECT_EQ(LengthOf(nulls), 2u);
    EXPECT_TRUE(Members(f->FindNulls()).empty());
    EXPECT_EQ(Members(f->GetNotNullRecords()).size(), 10u);

    // Record 3 becomes NULL: counted by the index, found by FindNulls.
    ASSERT_TRUE(mTable->GoToRecord(3));
    f->SetBlank();
    field_test::UpdateRecordWithKeys(*mTable);
    EXPECT_EQ(Members(f->FindNulls()), (std::vector<uint32_t>{3}));
    EXPECT_EQ(KeyCountOf(f), 10u);
    EXPECT_TRUE(Equal(f, 0).empty());

    f->ClearFlags(kFieldNullable, true);
    EXPECT_EQ(f->GetDescriptor()->mNullFile, nullptr);
    EXPECT_FALSE(NullFileExists(f));
    EXPECT_FALSE(IndexFileExists(f));
    // The index object stays and builds its file at the next use; the
    // record that was NULL now holds the zero its data file keeps.
    ASSERT_NE(f->GetDescriptor()->mIndex, nullptr);
    EXPECT_EQ(Equal(f, 0), (std::vector<uint32_t>{3}));
    EXPECT_EQ(KeyCountOf(f), 10u);
}

TEST_F(FieldFlagChange, SortMapRanksNullsFirstThenKeysInOrder) {
    auto* f = Attach(new BF_LONG("n", kFieldIndexed | kFieldNullable));
    OpenTable();
    EXPECT_EQ(f->GetSortMap(true), nullptr);  // no record slots
    const int32_t kNull = -1;
    for (int32_t v : {7, kNull, 3, kNull, 9}) {
        if (v == kNull)
            f->SetBlank();
        else
            f->SetValue(v);
        field_test::AddRecordWithKeys(*mTable);
    }
    KRN_SM* map = f->GetSortMap(true);
    ASSERT_NE(map, nullptr);
    // Last rank 4, live count 5: entry 0 says the ranks do not cover the
    // records one by one.
    EXPECT_EQ(Ranks(map, 5), (std::vector<uint32_t>{1, 3, 1, 2, 1, 4}));
    EXPECT_EQ(f->GetSortMap(false), map);
    // An insertion with the update flag discards the map.
    f->SetValue(5);
    field_test::AddRecordWithKeys(*mTable);
    EXPECT_EQ(f->GetDescriptor()->mSortMap, nullptr);
    EXPECT_EQ(f->GetSortMap(false), nullptr);
}

TEST_F(FieldFlagChange, SortMapOfAFieldThatIsNotNullableStartsAtOne) {
    struct Case {
        std::vector<int32_t> values;
        std::vector<uint32_t> ranks;
    };
    const Case cases[] = {
        {{30, 10, 20}, {0, 3, 1, 2}},  // every key its own rank
        {{5, 5, 1}, {1, 2, 2, 1}},     // equal keys share one
    };
    uint32_t table = field_test::kTestTableNumber;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.values));
        mTable.reset();
        MakeTable(kKindRecordFile, ++table);
        auto* f = Attach(new BF_LONG("n"));
        OpenTable();
        for (int32_t v : c.values) {
            f->SetValue(v);
            field_test::AddRecordWithKeys(*mTable);
        }
        // Asking for the map indexes the field first.
        KRN_SM* map = f->GetSortMap(true);
        EXPECT_NE(f->GetFlags() & kFieldIndexed, 0);
        ASSERT_NE(map, nullptr);
        EXPECT_EQ(Ranks(map, uint32_t(c.values.size())), c.ranks);
    }
}

// A field without an index object and no way to get one answers no set
// (an empty one would say that no record matches); the NULL searches need
// no index and still answer.
TEST_F(FieldFlagChange, AFieldThatGetsNoIndexAnswersNoSet) {
    auto* f = Attach(new UnindexableLong("n", kFieldNullable));
    OpenTable();
    f->SetValue(2);
    field_test::AddRecordWithKeys(*mTable);
    const int32_t v = 2;
    EXPECT_EQ(f->FindValue(&v), nullptr);
    EXPECT_EQ(f->FindValueArray(&v), nullptr);
    EXPECT_EQ(f->FindRange(&v, true, nullptr, false), nullptr);
    EXPECT_EQ(f->FindRangeArray(nullptr, false, &v, true), nullptr);
    uint32_t holder = 9;
    EXPECT_FALSE(f->FindKey(holder));
    EXPECT_EQ(holder, 0u);
    for (SQL_ConditionOp op : {kSqlOpEqual, kSqlOpLess, kSqlOpNotEqual, kSqlOpLeft}) {
        SCOPED_TRACE(int(op));
        SQL_Condition c(op, f, "2");
        EXPECT_EQ(f->FindByCondition(&c), nullptr);
    }
    SQL_Condition notNull(kSqlOpIsNotNull, f, "");
    EXPECT_EQ(Members(static_cast<KRN_BitSet*>(f->FindByCondition(&notNull))),
              (std::vector<uint32_t>{1}));
    EXPECT_EQ(f->GetSortMap(true), nullptr);
}

}  // namespace
