// A field's storage files: the id scheme as a table, the physical file each
// kind of table puts them on, their creation with the table or when a field
// is added to a table that has records, the index a new indexed field gets
// built, and a sort map left from an earlier opening being dropped.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "fields/BF_Numbers.h"
#include "fields/KRN_BaseField.h"
#include "kernel/KRN_BitSetFile.h"
#include "kernel/KRN_DataFile.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_SM.h"
#include "pages/KRN_SecondaryIndex.h"
#include "tests/fields/FieldTableTestSupport.h"

namespace {

// Walks the kind of each field file against the kind of the table's own record file: 3, 13 or the
// negative -3. The NULL bitmap folds 3 and 13 into one kind, while the BLOB store keeps them
// apart. The sort map and the two copy kinds give the same answer for every record kind listed
// here.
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
        {KRN_FieldFile::VarCharRefs, 3, 12},
        {KRN_FieldFile::VarCharRefs, 13, 14},
        {KRN_FieldFile::VarCharRefs, -3, -12},
        {KRN_FieldFile::CopyData, 3, -1},
        {KRN_FieldFile::CopyData, 13, -1},
        {KRN_FieldFile::CopyBLOBStore, 3, -4},
        {KRN_FieldFile::CopyBLOBStore, -3, -4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.file) << " on " << c.recordKind);
        EXPECT_EQ(KRN_FieldFileKind(c.file, c.recordKind), c.kind);
        // The table's record file id goes in with sub-number 0, and only its owner is taken over
        // unchanged; the kind comes from the scheme and the sub-number from the field. For kind -3
        // the high word below is 0x0009FFFD. Without the uint16_t cast the sign of -3 would spread
        // over the field number's bits.
        const KRN_EmbededFileID id =
            KRN_FieldFileID(c.file, KRN_EmbededFileID(0x12345678, c.recordKind, 0), 9);
        EXPECT_EQ(id.GetOwner(), 0x12345678u);
        EXPECT_EQ(id.GetKind(), c.kind);
        EXPECT_EQ(id.GetSubNumber(), 9);
        // The high word: the field number over the kind's 16 bits.
        EXPECT_EQ(id.GetValue() >> 32, (uint64_t(9) << 16) | uint16_t(c.kind));
    }
}

// Fixture with a fresh little-endian database for each test. Fields get their numbers in the order
// they are attached, which the expected ids in the tests below rely on.
class FieldStorage : public field_test::FieldTableTest {
protected:
    void SetUp() override {
        FieldTableTest::SetUp();
        MakeDataBase(field_test::kLittleEndian);
    }
    static KRN_EmbededFile* DataOf(KRN_BaseField* f) { return f->GetDescriptor()->mDataFile; }
    // Null for a field that is not Nullable, so tests check it before they use it.
    static KRN_BitSetFile* NullsOf(KRN_BaseField* f) { return f->GetDescriptor()->mNullFile; }
};

TEST_F(FieldStorage, EachKindOfTableKeepsItsFieldsOnItsOwnFile) {
    struct Case {
        int16_t recordKind;
        uint32_t number;
        // A lambda without captures, called only once the database exists, so that the table of
        // cases can say which physical file is meant.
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
        // Attaching already gives the field its file objects with host and id, before the table is
        // opened. Whether the files exist is asked only after OpenTable.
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

// With 17 records of 8 bytes the new data file must be 136 bytes long. Its NULL bitmap needs 17
// bits, which round up to 3 bytes, because 17 is one past a byte boundary.
TEST_F(FieldStorage, AFieldAddedToATableWithRecordsGetsZeroedFilesOfItsSize) {
    auto* first = Attach(new BF_LONG("first"));
    OpenTable();
    for (int i = 1; i <= 17; ++i) {
        first->SetValue(i);
        mTable->AddRecord(false);
    }
    // The field joins a table that is already open, so its files are made by the explicit Create,
    // which also sizes them to the records present.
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
    // A zeroed bitmap means that no record is NULL: the new column reads as a real 0.
    EXPECT_FALSE(added->IsNull());

    // Sizing to the present length changes nothing, the NULL file included.
    NullsOf(added)->SetBitCount(40);
    // The bitmap was just widened to 40 bits, 5 bytes, more than 17 records need. If this call
    // resized it, the length would fall back to 3, so a length of 5 shows that the call left the
    // file alone.
    added->SetRecordCount(17);
    EXPECT_EQ(LengthOf(NullsOf(added)), 5u);
}

// Create not only makes the index file of the new field but also fills it from the five records
// already there, and leaves it closed.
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
    // Closed again on purpose of the search below: no further Open is called here before FindKey
    // runs.
    index->Close();
    // Every added record holds 0 in the new column.
    added->SetValue(0);
    uint32_t count = 0;
    uint32_t lowest = 0;
    // The index takes the key it searches for from the field set here, so the field must hold the
    // wanted value first. All five records share the key 0, hence a count of 5 with record 1 as
    // the lowest.
    index->SetField(added);
    EXPECT_TRUE(index->FindKey(&count, &lowest));
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(lowest, 1u);
}

TEST_F(FieldStorage, FieldsOfATemporaryTableAreMadeOnTheIndexFileWithoutADescription) {
    // The cast wraps -7 to 4294967289; table numbers are unsigned, and a temporary table's is
    // negative when read as signed.
    MakeTable(kKindTempRecordFile, uint32_t(-7));
    OpenTable();
    auto* f = Attach(new BF_ULONG("t", kFieldNullable));
    EXPECT_NO_THROW(f->Create());
    EXPECT_EQ(DataOf(f)->GetHost(), mDataBase->GetIndexFile(true));
    EXPECT_TRUE(DataOf(f)->IsOpen());
    EXPECT_TRUE(NullsOf(f)->IsOpen());
    EXPECT_EQ(f->GetDescriptor()->mDescriptionItem, 0u);
    // Item 0 means that the field has no stored description, and deleting it must then pass
    // quietly.
    EXPECT_NO_THROW(f->DeleteDescription());
}

TEST_F(FieldStorage, DeletingTheFilesLeavesObjectsThatCanMakeThemAgain) {
    auto* f = Attach(new BF_LONG("f", kFieldNullable));
    OpenTable();
    f->SetValue(3);
    mTable->AddRecord(false);
    // Only the files go. The descriptor keeps its file objects, which is why they can still be
    // asked whether their files exist.
    f->DeleteFiles();
    EXPECT_FALSE(DataOf(f)->Exists());
    EXPECT_FALSE(NullsOf(f)->Exists());
    f->CreateFiles();
    EXPECT_TRUE(DataOf(f)->Exists());
    // The new file starts empty although a record was added before: unlike Create, CreateFiles
    // makes no room for existing records.
    EXPECT_EQ(LengthOf(DataOf(f)), 0u);
}

TEST_F(FieldStorage, ASortMapLeftFromAnEarlierOpeningIsDroppedAtItsFirstUse) {
    auto* f = Attach(new BF_LONG("f", kFieldIndexed));
    OpenTable();
    f->SetValue(1);
    field_test::AddRecordWithKeys(*mTable);
    const KRN_EmbededFileID mapId(field_test::kTestTableNumber, kKindSortMap, 1);
    {
        // The map is written through a local object and not through the descriptor, so the field
        // does not know of it, as after an earlier opening. Its two entries are entry 0 and the
        // rank of record 1.
        KRN_SM left(2, mDataBase->GetIndexFile(false), mapId, f);
        left.Create();
        left.Open();
        left.Put(1, 1);
        left.Close();
    }
    KRN_SM probe(0, mDataBase->GetIndexFile(false), mapId, f);
    // Makes sure that the file is there first; otherwise the check that it is gone would prove
    // nothing.
    ASSERT_TRUE(probe.Exists());
    // Not current (made for no record count): none, and the file is gone.
    EXPECT_EQ(f->GetSortMap(false), nullptr);
    EXPECT_FALSE(probe.Exists());
    EXPECT_EQ(f->GetDescriptor()->mSortMap, nullptr);
    // Asked to build, the table ranks the records anew.
    KRN_SM* built = f->GetSortMap(true);
    ASSERT_NE(built, nullptr);
    EXPECT_EQ(built->Get(1), 1u);
    // A map once built is kept in the descriptor, so a request that does not build returns the
    // same object.
    EXPECT_EQ(f->GetSortMap(false), built);
}

TEST_F(FieldStorage, ASortMapIsOnlyLookedForWhileTheTableIsOpen) {
    auto* f = Attach(new BF_LONG("f", kFieldIndexed));
    EXPECT_EQ(f->GetSortMap(false), nullptr);
    EXPECT_EQ(f->GetDescriptor()->mSortMap, nullptr);
    OpenTable();
    // Now the table is open and the lookup is allowed, but no map file exists, so the answer is
    // still none.
    EXPECT_EQ(f->GetSortMap(false), nullptr);
}

}  // namespace

namespace {

// Whether a logical file of that id exists on the host.
bool FileExists(KRN_DataFile* host, KRN_EmbededFileID id) {
    // Asks the host's own table of files, so it also finds files that no object holds. The record
    // and index are only outputs of the search and are dropped.
    KRN_FilesTableRecord record;
    int32_t index = 0;
    return host->GetFilesTable().FindRecord(record, id, &index);
}

using field_test::KeyCountOf;

// The records holding the field's current value in its index.
uint32_t Holders(KRN_BaseField* f) {
    // The field must have an index and hold the wanted value, usually from a GoToRecord or
    // SetValue just before. The lowest record is not needed, hence the null pointer.
    KRN_SecondaryIndex* index = f->GetDescriptor()->mIndex;
    index->SetField(f);
    uint32_t count = 0;
    index->FindKey(&count, nullptr);
    return count;
}

// Four fields take the numbers 1 to 4. Number 2 is removed, then c moves from 3 to 2 and d from 4
// to 3, and every file must move along with its field.
TEST_F(FieldStorage, RenumberingAfterARemovedFieldKeepsEveryValueWithItsField) {
    auto* a = Attach(new BF_LONG("a"));
    auto* gone = Attach(new BF_SHORT("gone"));
    auto* c = Attach(new BF_DOUBLE("c", kFieldNullable | kFieldIndexed));
    auto* d = Attach(new BF_ULONG("d", kFieldIndexed));
    OpenTable();
    for (uint32_t r = 1; r <= 6; ++r) {
        a->SetValue(int32_t(r));
        gone->SetValue(int16_t(-int(r)));
        c->SetValue(r * 1.5);
        if (r == 4) c->SetBlank();
        d->SetValue(r * 100);
        field_test::AddRecordWithKeys(*mTable);
    }
    // A sort map file of d that no object holds.
    KRN_DataFile* indexHost = mDataBase->GetIndexFile(false);
    const uint32_t owner = field_test::kTestTableNumber;
    {
        // Seven entries serve entry 0 and the six records. The object ends with the block, so only
        // the file on disk remains to be renamed.
        KRN_SM map(7, indexHost, KRN_SM::MakeID(owner, 4), d);
        map.Create();
    }
    // The order matters. The files of number 2 must be gone before c takes that number, and c must
    // have left number 3 before d moves there; a number whose files are still in use is refused.
    gone->DeleteFiles();
    mTable->RemoveField(gone);
    // After RemoveField the table no longer holds the field, so the test deletes it itself.
    delete gone;
    c->SetFieldNumber(2);
    d->SetFieldNumber(3);

    KRN_DataFile* dataHost = mDataBase->GetDataFile();
    EXPECT_EQ(DataOf(c)->GetID(), KRN_EmbededFileID(owner, kKindRecordFile, 2));
    EXPECT_EQ(NullsOf(c)->GetID(), KRN_EmbededFileID(owner, kKindNullBitmap, 2));
    EXPECT_EQ(c->GetDescriptor()->mIndex->GetID(), KRN_EmbededFileID(owner, kKindIndexFile, 2));
    EXPECT_EQ(DataOf(d)->GetID(), KRN_EmbededFileID(owner, kKindRecordFile, 3));
    // The ids above belong to the objects; these checks look at the disk, where the new name must
    // be present and the old one gone.
    EXPECT_TRUE(FileExists(dataHost, KRN_EmbededFileID(owner, kKindRecordFile, 3)));
    EXPECT_FALSE(FileExists(dataHost, KRN_EmbededFileID(owner, kKindRecordFile, 4)));
    EXPECT_TRUE(FileExists(indexHost, KRN_EmbededFileID(owner, kKindIndexFile, 3)));
    EXPECT_FALSE(FileExists(indexHost, KRN_EmbededFileID(owner, kKindIndexFile, 4)));
    // The sort map moved although no object held it.
    EXPECT_TRUE(FileExists(indexHost, KRN_SM::MakeID(owner, 3)));
    EXPECT_FALSE(FileExists(indexHost, KRN_SM::MakeID(owner, 4)));

    // The first round reads through the renumbered objects, the second through new ones after a
    // reopen, which shows that the renaming was also stored.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "renumbered" : "reopened");
        for (uint32_t r = 1; r <= 6; ++r) {
            SCOPED_TRACE(r);
            ASSERT_TRUE(mTable->GoToRecord(r));
            EXPECT_EQ(a->GetValue(), int32_t(r));
            EXPECT_EQ(c->IsNull(), r == 4);
            if (r != 4) {
                EXPECT_EQ(c->GetValue(), r * 1.5);
            }
            EXPECT_EQ(d->GetValue(), r * 100);
            EXPECT_EQ(Holders(d), 1u);
        }
        // Six keys although record 4 is NULL: the index counts NULL values without storing a key
        // for them.
        EXPECT_EQ(KeyCountOf(c), 6u);
        EXPECT_EQ(KeyCountOf(d), 6u);
        if (round == 1) break;
        ReopenDataBase();
        // The fields are attached in the new order, without the removed one, so that they get the
        // numbers 1, 2 and 3 to which the files were moved.
        a = Attach(new BF_LONG("a"));
        c = Attach(new BF_DOUBLE("c", kFieldNullable | kFieldIndexed));
        d = Attach(new BF_ULONG("d", kFieldIndexed));
        OpenTable();
    }
}

TEST_F(FieldStorage, RenumberingOntoAnotherFieldsFilesRenamesNothing) {
    auto* a = Attach(new BF_LONG("a", kFieldNullable));
    auto* b = Attach(new BF_LONG("b", kFieldNullable));
    OpenTable();
    a->SetValue(1);
    b->SetValue(2);
    mTable->AddRecord(false);
    // b's files would land on a's: refused before any file moves.
    EXPECT_EQ(datafile_test::CodeOf([&] { b->SetFieldNumber(1); }), kErrField);
    // Both files of b must keep sub-number 2; had only one of them moved, the field would be split
    // over two numbers.
    EXPECT_EQ(DataOf(b)->GetID().GetSubNumber(), 2);
    EXPECT_EQ(NullsOf(b)->GetID().GetSubNumber(), 2);
    ASSERT_TRUE(mTable->GoToRecord(1));
    EXPECT_EQ(a->GetValue(), 1);
    EXPECT_EQ(b->GetValue(), 2);
}

// Runs each test once per byte order. The database is not made in SetUp, so every test starts with
// MakeDataBase(GetParam()).
class FieldTypeChange : public field_test::FieldTableTest,
                        public ::testing::WithParamInterface<uint8_t> {
protected:
    static KRN_EmbededFile* DataOf(KRN_BaseField* f) { return f->GetDescriptor()->mDataFile; }
    // The table's type change as the indexed table will do it: the new field
    // takes the values, then the old one's place (the last in the list).
    template <class F>
    F* ChangeType(KRN_BaseField* old, F* made) {
        // The copy comes first, while the old field still belongs to the table and can be read.
        // The old one must then leave before SetTable, so that the new field gets its number; this
        // works only if the old field is the last one. The caller's pointer to the old field is
        // dead afterwards.
        made->CopyValues(old, true);
        mTable->RemoveField(old);
        delete old;
        made->SetTable(mTable.get(), true, false);
        made->OpenFiles();
        return made;
    }
};

TEST_P(FieldTypeChange, LongToDoubleToShortCarriesValuesAndNulls) {
    MakeDataBase(GetParam());
    auto* keep = Attach(new BF_LONG("keep"));
    auto* x = Attach(new BF_LONG("x", kFieldNullable | kFieldIndexed));
    OpenTable();
    // Values by record; nullopt is NULL. Record 4 is deleted.
    const std::vector<std::optional<int32_t>> values = {-1,   INT32_MAX, std::nullopt, 7,
                                                        3000, INT32_MIN, std::nullopt};
    for (size_t i = 0; i < values.size(); ++i) {
        keep->SetValue(int32_t(i));
        if (values[i])
            x->SetValue(*values[i]);
        else
            x->SetBlank();
        field_test::AddRecordWithKeys(*mTable);
    }
    ASSERT_TRUE(mTable->GoToRecord(4));
    field_test::DeleteRecordWithKeys(*mTable);
    // Seven records less the deleted one make 6, two of them NULL. The index must later count all
    // 6 while storing keys for only four.
    const uint32_t live = mTable->GetLiveCount();

    auto* asDouble = ChangeType(x, new BF_DOUBLE("x", kFieldNullable | kFieldIndexed));
    KRN_DataFile* host = mDataBase->GetDataFile();
    const uint32_t owner = field_test::kTestTableNumber;
    EXPECT_EQ(DataOf(asDouble)->GetID(), KRN_EmbededFileID(owner, kKindRecordFile, 2));
    // The copied values end up under the ordinary record file kind, and nothing is left under the
    // copy kind.
    EXPECT_FALSE(FileExists(host, KRN_EmbededFileID(owner, kKindCopyData, 2)));
    for (uint32_t r = 1; r <= values.size(); ++r) {
        // A deleted record keeps its number, so records 5 to 7 still match their places in the
        // list and only number 4 is passed over.
        if (r == 4) continue;
        SCOPED_TRACE(r);
        ASSERT_TRUE(mTable->GoToRecord(r));
        EXPECT_EQ(keep->GetValue(), int32_t(r - 1));
        EXPECT_EQ(asDouble->IsNull(), !values[r - 1].has_value());
        EXPECT_EQ(asDouble->GetValue(), double(values[r - 1].value_or(0)));
    }
    // The index is built again from the new values; NULLs count, unkeyed.
    EXPECT_EQ(KeyCountOf(asDouble), live);
    asDouble->SetValue(3000.0);
    // Only record 5 holds 3000, so one holder shows that the rebuilt index has keys of the new
    // type.
    EXPECT_EQ(Holders(asDouble), 1u);

    auto* asShort = ChangeType(asDouble, new BF_SHORT("x", kFieldNullable | kFieldIndexed));
    ReopenDataBase();
    keep = Attach(new BF_LONG("keep"));
    asShort = Attach(new BF_SHORT("x", kFieldNullable | kFieldIndexed));
    OpenTable();
    for (uint32_t r = 1; r <= values.size(); ++r) {
        if (r == 4) continue;
        SCOPED_TRACE(r);
        ASSERT_TRUE(mTable->GoToRecord(r));
        EXPECT_EQ(asShort->IsNull(), !values[r - 1].has_value());
        // Through the double: truncated to 32 bits, then the low 16.
        EXPECT_EQ(asShort->GetValue(), int16_t(values[r - 1].value_or(0)));
    }
    // Still 6, although records 1 and 2 now share the key -1: records are counted, not distinct
    // keys.
    EXPECT_EQ(KeyCountOf(asShort), live);
}

TEST_P(FieldTypeChange, ANewFieldThatIsNotNullableTakesNoNullBits) {
    MakeDataBase(GetParam());
    auto* x = Attach(new BF_LONG("x", kFieldNullable));
    OpenTable();
    x->SetValue(5);
    mTable->AddRecord(false);
    x->SetBlank();
    mTable->AddRecord(false);
    KRN_DataFile* host = mDataBase->GetDataFile();
    const KRN_EmbededFileID nulls(field_test::kTestTableNumber, kKindNullBitmap, 1);
    // The bitmap must exist before the change, or its absence afterwards would say nothing.
    ASSERT_TRUE(FileExists(host, nulls));
    auto* plain = ChangeType(x, new BF_ULONG("x"));
    // The old bits are gone: made Nullable one day, no record would read as
    // NULL from them.
    EXPECT_FALSE(FileExists(host, nulls));
    ASSERT_TRUE(mTable->GoToRecord(1));
    EXPECT_EQ(plain->GetValue(), 5u);
    ASSERT_TRUE(mTable->GoToRecord(2));
    // Record 2 was NULL; without a bitmap it reads as a plain 0.
    EXPECT_EQ(plain->GetValue(), 0u);
}

TEST_P(FieldTypeChange, AnEmptyTableGivesAnEmptyDataFileAndNoSourceIsNoCopy) {
    MakeDataBase(GetParam());
    auto* x = Attach(new BF_LONG("x"));
    OpenTable();
    auto* made = ChangeType(x, new BF_DOUBLE("x"));
    EXPECT_EQ(LengthOf(DataOf(made)), 0u);
    // A calculated source has no data file: nothing happens.
    BF_LONG calculated("c", kFieldMethod);
    // Neither field here is attached to a table. The copy has to stop at the missing source file,
    // before it makes any file for the target.
    BF_DOUBLE target("t");
    EXPECT_NO_THROW(target.CopyValues(&calculated, true));
    EXPECT_EQ(target.GetDescriptor()->mDataFile, nullptr);
}

// A target whose third write fails.
class FailingDouble : public BF_DOUBLE {
public:
    using BF_DOUBLE::BF_DOUBLE;
    // Records 1 and 2 are already written when this throws, so the failure meets a copy that is
    // half done and has files to clear away.
    void WriteValue(uint32_t recID) override {
        if (recID == 3) throw xKRN_Exception(kErrDataFile);
        BF_DOUBLE::WriteValue(recID);
    }
};

TEST_P(FieldTypeChange, AFailedCopyLeavesTheSourceAsItWasAndNoCopyBehind) {
    MakeDataBase(GetParam());
    auto* x = Attach(new BF_LONG("x", kFieldNullable | kFieldIndexed));
    OpenTable();
    for (int32_t v : {10, 20, 30, 40}) {
        x->SetValue(v);
        field_test::AddRecordWithKeys(*mTable);
    }
    // The target is a local object that never joins the table, so after the failure x is still the
    // table's own field and can be read as before.
    FailingDouble target("x", kFieldNullable);
    EXPECT_EQ(datafile_test::CodeOf([&] { target.CopyValues(x, true); }), kErrDataFile);
    EXPECT_EQ(target.GetDescriptor()->mDataFile, nullptr);
    EXPECT_EQ(target.GetDescriptor()->mNullFile, nullptr);
    KRN_DataFile* host = mDataBase->GetDataFile();
    const uint32_t owner = field_test::kTestTableNumber;
    EXPECT_FALSE(FileExists(host, KRN_EmbededFileID(owner, kKindCopyData, 1)));
    ASSERT_NE(DataOf(x), nullptr);
    EXPECT_TRUE(DataOf(x)->IsOpen());
    EXPECT_NE(x->GetDescriptor()->mIndex, nullptr);
    for (uint32_t r = 1; r <= 4; ++r) {
        ASSERT_TRUE(mTable->GoToRecord(r));
        EXPECT_EQ(x->GetValue(), int32_t(r * 10));
        // Each of the four values still has exactly one holder, so the source's index was neither
        // emptied nor filled twice.
        EXPECT_EQ(Holders(x), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, FieldTypeChange, ::testing::ValuesIn(field_test::kByteOrders),
                         [](const ::testing::TestParamInfo<uint8_t>& info) {
                             // The returned name becomes part of the test's name, for which gtest
                             // accepts only letters, digits and underscores.
                             return std::string(field_test::ByteOrderName(info.param));
                         });

}  // namespace
