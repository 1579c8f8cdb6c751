// The field's side of its index: which index object it makes and when, the
// key insertion and removal protocol (RecID 0 as the current record, NULL
// values counted but never stored, the sort map dropped by an insertion and
// zeroed by a removal), the sorter path where a given value stands in for
// the field's own, and the sorter NewSorter makes.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <typeinfo>
#include <vector>

#include "fields/KRN_BaseField.h"
#include "kernel/KRN_BitSetFile.h"
#include "kernel/KRN_SM.h"
#include "pages/KRN_FieldSorter.h"
#include "pages/KRN_IndexKinds.h"
#include "pages/KRN_SecondaryIndex.h"
#include "tests/pages/SecondaryIndexTestSupport.h"

namespace {

using test_fields::KRN_TestLongKeyField;
using Indexed = sx_test::IndexedField<KRN_TestLongKeyField, KRN_SXNotUnique>;

// A Long field that counts the sort-map requests LoadIndex makes.
class MapCountingField : public KRN_TestLongKeyField {
public:
    using KRN_TestLongKeyField::KRN_TestLongKeyField;
    KRN_SM* GetSortMap(bool build) override {
        ++mRequests;
        mLastBuild = build;
        return nullptr;
    }
    int mRequests = 0;
    bool mLastBuild = true;
};

class BaseFieldIndex : public sx_test::IndexFolder {
protected:
    std::unique_ptr<Indexed> Make() {
        return MakeIndexed<KRN_TestLongKeyField, KRN_SXNotUnique>(0);
    }

    // Records holding value in the index; lowest gets the smallest RecID.
    static uint32_t Holders(Indexed& ix, int32_t value, uint32_t* lowest = nullptr) {
        ix.Set(value);
        uint32_t count = 0;
        uint32_t low = 0;
        ix.SX().FindKey(&count, &low);
        if (lowest) *lowest = low;
        return count;
    }

    // Gives the field a NULL-bitmap file object, so its NULL flag counts.
    static void GiveNullFile(Indexed& ix) {
        ix.GetField().GetDescriptor()->mNullFile =
            new KRN_BitSetFile(ix.DataBase().GetIndexFile(false),
                               KRN_EmbededFileID(sx_test::kTestTableNumber, kKindNullBitmap,
                                                 sx_test::kTestFieldNumber),
                               0);
    }
};

}  // namespace

TEST_F(BaseFieldIndex, NewIndexMakesTheUniqueOrTheCountedKindForTheField) {
    auto ix = Make();
    KRN_BaseField& field = ix->GetField();
    std::unique_ptr<KRN_SecondaryIndex> unique(field.NewIndex(true));
    std::unique_ptr<KRN_SecondaryIndex> counted(field.NewIndex(false));
    EXPECT_NE(dynamic_cast<KRN_SXUnique*>(unique.get()), nullptr);
    EXPECT_TRUE(unique->IsUnique());
    EXPECT_NE(dynamic_cast<KRN_SXNotUnique*>(counted.get()), nullptr);
    EXPECT_FALSE(counted->IsUnique());
    EXPECT_EQ(unique->GetField(), &field);
    EXPECT_EQ(counted->GetField(), &field);
    // Making an index object touches no file.
    EXPECT_FALSE(unique->IsOpen());
}

TEST_F(BaseFieldIndex, LoadIndexMakesTheKindOfTheFlagsOnceForAFieldOfATable) {
    auto ix = Make();
    struct Case {
        KRN_FieldFlags flags;
        bool makes;
        bool unique;
    } cases[] = {
        {0, false, false},
        {kFieldIndexed, true, false},
        {kFieldUnique, true, true},  // Unique brings Indexed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        MapCountingField field("f", c.flags);
        // Without a table nothing is made.
        field.LoadIndex();
        EXPECT_EQ(field.GetDescriptor()->mIndex, nullptr);
        field.SetTable(&ix->Table(), false, true);
        field.LoadIndex();
        KRN_SecondaryIndex* made = field.GetDescriptor()->mIndex;
        ASSERT_EQ(made != nullptr, c.makes);
        EXPECT_EQ(field.mRequests, c.makes ? 1 : 0);
        if (!c.makes) continue;
        EXPECT_FALSE(field.mLastBuild);
        EXPECT_EQ(made->IsUnique(), c.unique);
        EXPECT_EQ(made->GetField(), &field);
        // A second call keeps the object; the descriptor deletes it.
        field.LoadIndex();
        EXPECT_EQ(field.GetDescriptor()->mIndex, made);
        EXPECT_EQ(field.mRequests, 1);
    }
}

TEST_F(BaseFieldIndex, KeysOfValuesGoThroughTheIndexRecIDZeroBeingTheCurrentRecord) {
    auto ix = Make();
    auto& field = ix->GetField();
    ix->CountRecord(7);
    ix->CountRecord(9);
    field.Put(42);
    field.SetRecID(7);
    field.InsertKey(0, nullptr, nullptr, false);
    field.InsertKey(9, nullptr, nullptr, false);
    uint32_t lowest = 0;
    EXPECT_EQ(Holders(*ix, 42, &lowest), 2u);
    EXPECT_EQ(lowest, 7u);
    EXPECT_EQ(ix->SX().GetKeyCount(), 2u);

    field.Put(42);
    field.SetRecID(7);
    field.RemoveKey(false, 0);
    EXPECT_EQ(Holders(*ix, 42, &lowest), 1u);
    EXPECT_EQ(lowest, 9u);
    EXPECT_EQ(ix->SX().GetKeyCount(), 1u);
}

TEST_F(BaseFieldIndex, ANullValueIsCountedButNeverStored) {
    struct Case {
        bool nullFile;
        bool nullFlag;
        bool stored;  // a key goes in
    } cases[] = {
        {true, true, false},
        {true, false, true},
        // Without a NULL-bitmap file the field has no NULL values.
        {false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.nullFile) + std::to_string(c.nullFlag));
        auto ix = Make();
        auto& field = ix->GetField();
        if (c.nullFile) GiveNullFile(*ix);
        ix->CountRecord(1);
        field.Put(0);
        field.SetNullFlag(c.nullFlag);
        ix->SX().SetHeaderDirty(false);
        field.InsertKey(1, nullptr, nullptr, false);
        EXPECT_EQ(ix->SX().GetKeyCount(), 1u);
        EXPECT_TRUE(ix->SX().IsHeaderDirty());
        EXPECT_EQ(Holders(*ix, 0), c.stored ? 1u : 0u);
        EXPECT_TRUE(ix->SX().IsComplete());

        field.SetNullFlag(c.nullFlag);
        ix->SX().SetHeaderDirty(false);
        field.RemoveKey(false, 1);
        ix->UncountRecord();
        EXPECT_EQ(ix->SX().GetKeyCount(), 0u);
        EXPECT_TRUE(ix->SX().IsHeaderDirty());
        EXPECT_EQ(Holders(*ix, 0), 0u);
    }
}

TEST_F(BaseFieldIndex, ANullValueOnAMissingIndexIsCountedOnceByTheBuild) {
    auto ix = Make();
    auto& field = ix->GetField();
    GiveNullFile(*ix);
    for (uint32_t r = 1; r <= 3; ++r) {
        field.Put(int32_t(r * 10));
        field.WriteValue(r);
        ix->CountRecord(r);
    }
    // The index file goes; the next open builds it from the table.
    ix->SX().Close();
    ix->SX().Delete();
    ASSERT_FALSE(ix->SX().Exists());
    field.SetNullFlag(true);
    field.InsertKey(3, nullptr, nullptr, false);
    EXPECT_TRUE(ix->SX().Exists());
    EXPECT_EQ(ix->SX().GetKeyCount(), 3u);
    EXPECT_TRUE(ix->SX().IsComplete());

    // With the header loaded the next NULL value counts as usual.
    ix->CountRecord(4);
    field.SetNullFlag(true);
    field.InsertKey(4, nullptr, nullptr, false);
    EXPECT_EQ(ix->SX().GetKeyCount(), 4u);

    // A NULL value removed from a missing index builds nothing.
    ix->SX().Delete();
    field.SetNullFlag(true);
    field.RemoveKey(false, 4);
    EXPECT_FALSE(ix->SX().Exists());
}

TEST_F(BaseFieldIndex, AnInsertionDropsTheSortMapAndARemovalZeroesTheRecordsRank) {
    auto ix = Make();
    auto& field = ix->GetField();
    const KRN_EmbededFileID mapID =
        KRN_SM::MakeID(sx_test::kTestTableNumber, sx_test::kTestFieldNumber);
    auto* map = new KRN_SM(4, ix->DataBase().GetIndexFile(false), mapID, &field);
    map->Create();
    map->Open();
    for (uint32_t r = 1; r <= 3; ++r) map->Put(r, r + 100);
    field.GetDescriptor()->mSortMap = map;

    ix->CountRecord(2);
    field.Put(5);
    field.InsertKey(2, nullptr, nullptr, false);  // no update: the map stays
    ASSERT_EQ(field.GetDescriptor()->mSortMap, map);
    field.RemoveKey(true, 2);
    ix->UncountRecord();
    EXPECT_EQ(map->Get(2), 0u);
    EXPECT_EQ(map->Get(1), 101u);
    EXPECT_EQ(map->Get(3), 103u);
    EXPECT_EQ(Holders(*ix, 5), 0u);

    ix->CountRecord(2);
    field.Put(5);
    field.InsertKey(2, nullptr, nullptr, true);
    EXPECT_EQ(field.GetDescriptor()->mSortMap, nullptr);
    EXPECT_EQ(Holders(*ix, 5), 1u);
    KRN_SM probe(0, ix->DataBase().GetIndexFile(false), mapID, &field);
    EXPECT_FALSE(probe.Exists());
}

TEST_F(BaseFieldIndex, WithASorterTheGivenValueStandsInAndANullValueAddsNoEntry) {
    auto ix = Make();
    auto& field = ix->GetField();
    GiveNullFile(*ix);
    ix->SetLiveCount(3, 3);
    field.Put(5);
    field.SetNullFlag(false);
    uint8_t* const own = field.GetValuePtr();
    std::unique_ptr<KRN_FieldSorter> sorter(field.NewSorter(3, nullptr));
    ASSERT_EQ(typeid(*sorter), typeid(KRN_FieldSorter));
    EXPECT_EQ(sorter->GetKeySize(), 4u);
    EXPECT_EQ(sorter->GetRecordCount(), 3u);
    EXPECT_GT(sorter->GetBufferSize(), 0u);

    const int32_t given = -9;
    const uint8_t* entry = sorter->GetWriteCursor();
    field.InsertKey(2, sorter.get(), &given, false);
    EXPECT_EQ(field.GetValuePtr(), own);
    EXPECT_EQ(field.Get(), 5);
    ASSERT_EQ(sorter->GetEntryCount(), 1u);
    int32_t key = 0;
    uint32_t recID = 0;
    std::memcpy(&key, entry, 4);
    std::memcpy(&recID, entry + 4, 4);
    EXPECT_EQ(key, given);
    EXPECT_EQ(recID, 2u);

    // Without a given value the field's own is taken.
    field.InsertKey(1, sorter.get(), nullptr, false);
    field.SetNullFlag(true);
    field.InsertKey(3, sorter.get(), &given, false);
    EXPECT_EQ(sorter->GetEntryCount(), 2u);
    EXPECT_EQ(ix->SX().GetKeyCount(), 0u);  // the build counts NULL values itself

    sorter->Finish();
    EXPECT_EQ(Holders(*ix, -9), 1u);
    EXPECT_EQ(Holders(*ix, 5), 1u);
}
