// A field's storage files: the id scheme as a table, the physical file each
// kind of table puts them on, their creation with the table or when a field
// is added to a table that has records, the index a new indexed field gets
// built, and a sort map left from an earlier opening being dropped.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "fields/BF_Numbers.h"
#include "fields/KRN_BaseField.h"
#include "kernel/KRN_BitSetFile.h"
#include "kernel/KRN_DataFile.h"
#include "kernel/KRN_SM.h"
#include "pages/KRN_SecondaryIndex.h"
#include "tests/fields/FieldTableTestSupport.h"

namespace {

TEST(FieldFileIds, KindsFollowWhereTheTableLies) {
    struct Case {
        KRN_FieldFile file;
        int16_t recordKind;
        int16_t kind;
    };
    const Case cases[] = {
        {KRN_FieldFile::Data, 3, 3},
        {KRN_FieldFile::Data, 13, 13},
        {KRN_FieldFile::Data, -3, -3},
        {KRN_FieldFile::NullBitmap, 3, 10},
        {KRN_FieldFile::NullBitmap, 13, 10},
        {KRN_FieldFile::NullBitmap, -3, -10},
        {KRN_FieldFile::SortMap, 3, 6},
        {KRN_FieldFile::SortMap, -3, 6},
        {KRN_FieldFile::BLOBStore, 3, 7},
        {KRN_FieldFile::BLOBStore, 13, 14},
        {KRN_FieldFile::BLOBStore, -3, -7},
        {KRN_FieldFile::CopyData, 3, -1},
        {KRN_FieldFile::CopyData, 13, -1},
        {KRN_FieldFile::CopyBLOBStore, 3, -4},
        {KRN_FieldFile::CopyBLOBStore, -3, -4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.file) << " on " << c.recordKind);
        EXPECT_EQ(KRN_FieldFileKind(c.file, c.recordKind), c.kind);
        const KRN_EmbededFileID id =
            KRN_FieldFileID(c.file, KRN_EmbededFileID(0x12345678, c.recordKind, 0), 9);
        EXPECT_EQ(id.GetOwner(), 0x12345678u);
        EXPECT_EQ(id.GetKind(), c.kind);
        EXPECT_EQ(id.GetSubNumber(), 9);
        // The high word: the field number over the kind's 16 bits.
        EXPECT_EQ(id.GetValue() >> 32, (uint64_t(9) << 16) | uint16_t(c.kind));
    }
}

class FieldStorage : public field_test::FieldTableTest {
protected:
    void SetUp() override {
        FieldTableTest::SetUp();
        MakeDataBase(field_test::kLittleEndian);
    }
    static KRN_EmbededFile* DataOf(KRN_BaseField* f) { return f->GetDescriptor()->mDataFile; }
    static KRN_BitSetFile* NullsOf(KRN_BaseField* f) { return f->GetDescriptor()->mNullFile; }
};

TEST_F(FieldStorage, EachKindOfTableKeepsItsFieldsOnItsOwnFile) {
    struct Case {
        int16_t recordKind;
        uint32_t number;
        KRN_DataFile* (*host)(KRN_DataBase&);
        bool temporary;
    };
    const Case cases[] = {
        {kKindRecordFile, 40, [](KRN_DataBase& d) { return d.GetDataFile(); }, false},
        {kKindDescriptionRecordFile, 41, [](KRN_DataBase& d) { return d.GetDescriptionFile(); },
         false},
        // A temporary table has a negative number and lies on the index file.
        {kKindTempRecordFile, uint32_t(-42), [](KRN_DataBase& d) { return d.GetIndexFile(true); },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.recordKind);
        MakeTable(c.recordKind, c.number);
        auto* plain = Attach(new BF_LONG("a"));
        auto* nullable = Attach(new BF_SHORT("b", kFieldNullable));
        EXPECT_EQ(plain->IsTemporary(), c.temporary);
        KRN_DataFile* host = c.host(*mDataBase);
        EXPECT_EQ(plain->GetHostFile(false), host);
        ASSERT_NE(DataOf(plain), nullptr);
        EXPECT_EQ(DataOf(plain)->GetHost(), host);
        EXPECT_EQ(DataOf(plain)->GetID(), KRN_EmbededFileID(c.number, c.recordKind, 1));
        EXPECT_EQ(NullsOf(plain), nullptr);  // not Nullable
        ASSERT_NE(NullsOf(nullable), nullptr);
        EXPECT_EQ(NullsOf(nullable)->GetHost(), host);
        EXPECT_EQ(
            NullsOf(nullable)->GetID(),
            KRN_EmbededFileID(c.number, c.temporary ? kKindTempNullBitmap : kKindNullBitmap, 2));
        OpenTable();
        EXPECT_TRUE(DataOf(plain)->Exists());
        EXPECT_TRUE(NullsOf(nullable)->Exists());
        EXPECT_TRUE(DataOf(plain)->IsOpen());
        mTable.reset();
    }
}

TEST_F(FieldStorage, AFieldAddedToATableWithRecordsGetsZeroedFilesOfItsSize) {
    auto* first = Attach(new BF_LONG("first"));
    OpenTable();
    for (int i = 1; i <= 17; ++i) {
        first->SetValue(i);
        mTable->AddRecord(false);
    }
    auto* added = Attach(new BF_DOUBLE("added", kFieldNullable));
    added->Create();
    EXPECT_EQ(LengthOf(DataOf(added)), 17u * 8u);
    EXPECT_EQ(LengthOf(NullsOf(added)), 3u);
    EXPECT_TRUE(DataOf(added)->IsOpen());
    std::vector<uint8_t> bytes = StoredBytes(added);
    EXPECT_EQ(bytes, std::vector<uint8_t>(17 * 8, 0));
    ASSERT_TRUE(mTable->GoToRecord(17));
    EXPECT_EQ(first->GetValue(), 17);
    EXPECT_EQ(added->GetValue(), 0.0);
    EXPECT_FALSE(added->IsNull());

    // Sizing to the present length changes nothing, the NULL file included.
    NullsOf(added)->SetBitCount(40);
    added->SetRecordCount(17);
    EXPECT_EQ(LengthOf(NullsOf(added)), 5u);
}

TEST_F(FieldStorage, AnIndexedFieldAddedToATableGetsItsIndexBuiltFromTheRecords) {
    auto* first = Attach(new BF_LONG("first"));
    OpenTable();
    for (int i = 1; i <= 5; ++i) {
        first->SetValue(i);
        mTable->AddRecord(false);
    }
    auto* added = Attach(new BF_LONG("added", kFieldIndexed));
    added->Create();
    KRN_SecondaryIndex* index = added->GetDescriptor()->mIndex;
    ASSERT_NE(index, nullptr);
    EXPECT_TRUE(index->Exists());
    EXPECT_FALSE(index->IsOpen());
    index->Open();
    EXPECT_EQ(index->GetKeyCount(), 5u);
    index->Close();
    // Every added record holds 0 in the new column.
    added->SetValue(0);
    uint32_t count = 0;
    uint32_t lowest = 0;
    index->SetField(added);
    EXPECT_TRUE(index->FindKey(&count, &lowest));
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(lowest, 1u);
}

TEST_F(FieldStorage, FieldsOfATemporaryTableAreMadeOnTheIndexFileWithoutADescription) {
    MakeTable(kKindTempRecordFile, uint32_t(-7));
    OpenTable();
    auto* f = Attach(new BF_ULONG("t", kFieldNullable));
    EXPECT_NO_THROW(f->Create());
    EXPECT_EQ(DataOf(f)->GetHost(), mDataBase->GetIndexFile(true));
    EXPECT_TRUE(DataOf(f)->IsOpen());
    EXPECT_TRUE(NullsOf(f)->IsOpen());
    EXPECT_EQ(f->GetDescriptor()->mDescriptionItem, 0u);
    EXPECT_NO_THROW(f->DeleteDescription());
}

TEST_F(FieldStorage, DeletingTheFilesLeavesObjectsThatCanMakeThemAgain) {
    auto* f = Attach(new BF_LONG("f", kFieldNullable));
    OpenTable();
    f->SetValue(3);
    mTable->AddRecord(false);
    f->DeleteFiles();
    EXPECT_FALSE(DataOf(f)->Exists());
    EXPECT_FALSE(NullsOf(f)->Exists());
    f->CreateFiles();
    EXPECT_TRUE(DataOf(f)->Exists());
    EXPECT_EQ(LengthOf(DataOf(f)), 0u);
}

TEST_F(FieldStorage, ASortMapLeftFromAnEarlierOpeningIsDroppedAtItsFirstUse) {
    auto* f = Attach(new BF_LONG("f", kFieldIndexed));
    OpenTable();
    f->SetValue(1);
    field_test::AddRecordWithKeys(*mTable);
    const KRN_EmbededFileID mapId(field_test::kTestTableNumber, kKindSortMap, 1);
    {
        KRN_SM left(2, mDataBase->GetIndexFile(false), mapId, f);
        left.Create();
        left.Open();
        left.Put(1, 1);
        left.Close();
    }
    KRN_SM probe(0, mDataBase->GetIndexFile(false), mapId, f);
    ASSERT_TRUE(probe.Exists());
    // Not current (made for no record count): none, and the file is gone.
    EXPECT_EQ(f->GetSortMap(false), nullptr);
    EXPECT_FALSE(probe.Exists());
    EXPECT_EQ(f->GetDescriptor()->mSortMap, nullptr);
    // Building a map is the indexed table's.
    EXPECT_EQ(datafile_test::CodeOf([&] { f->GetSortMap(true); }), kErrAssertionFail);
}

TEST_F(FieldStorage, ASortMapIsOnlyLookedForWhileTheTableIsOpen) {
    auto* f = Attach(new BF_LONG("f", kFieldIndexed));
    EXPECT_EQ(f->GetSortMap(false), nullptr);
    EXPECT_EQ(f->GetDescriptor()->mSortMap, nullptr);
    OpenTable();
    EXPECT_EQ(f->GetSortMap(false), nullptr);
}

}  // namespace
