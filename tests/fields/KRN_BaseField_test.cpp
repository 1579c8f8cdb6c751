// What the field base class does itself: construction with and without a
// descriptor, copies that share one descriptor (and free it exactly once),
// attachment to a table, the raw value operations, the base's flag rules
// with their rollback, and the clean failure of operations whose layer is
// still missing.
#include "fields/KRN_BaseField.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "fields/KRN_ItemOwner.h"
#include "fields/SQL_Condition.h"
#include "kernel/KRN_BitSetFile.h"
#include "kernel/KRN_DataFile.h"
#include "kernel/KRN_EmbededFile.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "tables/KRN_Table.h"
#include "tests/fields/KRN_TestField.h"
#include "tests/kernel/KRN_DataFileTestSupport.h"
#include "tests/query/RDL_TestObject.h"

namespace {

// A table whose current record the test chooses.
class TestTable : public KRN_Table {
public:
    TestTable() : KRN_Table(nullptr, 7) {}
    void SetCurrent(uint32_t recID) { mRecID = recID; }
};

// Some object the field only stores a pointer to.
// A base object as its fields see it, never dereferenced as the object.
class FakeItemOwner : public KRN_ItemOwner {
public:
    uint32_t GetSystemItem() const override { return 0; }
    const KRN_SmartPtr<KRN_Encryption>& GetEncryptor() const override { return mNone; }
    const KRN_SmartPtr<KRN_Encryption>& GetDecryptor() const override { return mNone; }
    RDL_BaseObject* AsBaseObject() override {
        static int anchor;
        return reinterpret_cast<RDL_BaseObject*>(&anchor);
    }
    RDL_Object* AsObject() override { return nullptr; }

private:
    KRN_SmartPtr<KRN_Encryption> mNone;
};

KRN_ItemOwner* FakeBaseObject() {
    static FakeItemOwner owner;
    return &owner;
}

// A class without a leading-key-byte function.
class NoRootByteField : public KRN_TestLongField {
public:
    using KRN_TestLongField::KRN_TestLongField;
    static constexpr KRN_KeyTraits kNoTraits = {nullptr, 1, 0};
    const KRN_KeyTraits& GetKeyTraits() const override { return kNoTraits; }
};

// A class whose index cannot be made, for the flag rollback.
class FailingIndexField : public KRN_TestLongField {
public:
    using KRN_TestLongField::KRN_TestLongField;
    KRN_SecondaryIndex* NewIndex(bool) override { throw xKRN_Exception(kErrFailToBuild); }
};

TEST(FieldConstruction, NamedFieldGetsOwnDescriptorAndBaseFlagRules) {
    struct Case {
        KRN_FieldFlags given;
        KRN_FieldFlags expected;
    };
    const Case cases[] = {
        {0, 0x0100},
        {kFieldUnique, 0x0107},  // Unique brings Indexed and its companion
        {kFieldNullable, 0x0110},
        {kFieldMethod | kFieldByWords, 0x0520},
        {kFieldIndexed | kFieldUnique, 0x0107},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        KRN_TestLongField f("amount", c.given);
        ASSERT_NE(f.GetDescriptor(), nullptr);
        EXPECT_EQ(f.GetDescriptor()->mRefCount, 1u);
        EXPECT_EQ(f.GetType(), kFieldTypeLong);
        EXPECT_EQ(f.GetFlags(), c.expected);
        EXPECT_STREQ(f.GetName().CStr(), "amount");
    }
}

TEST(FieldConstruction, InitialStateIsNullUnattachedAndItsOwnOrigin) {
    KRN_TestLongField f("amount");
    const KRN_FieldDescriptor* d = f.GetDescriptor();
    EXPECT_TRUE(f.GetNullFlag());
    EXPECT_TRUE(f.GetOldNullFlag());
    EXPECT_TRUE(f.GetSavedNullFlag());
    EXPECT_FALSE(f.IsNull());  // not Nullable
    EXPECT_EQ(f.GetRecID(), 0u);
    EXPECT_EQ(f.GetTable(), nullptr);
    EXPECT_EQ(f.GetBaseObject(), nullptr);
    EXPECT_EQ(f.GetDataBase(), nullptr);
    EXPECT_EQ(f.GetFieldNumber(), 0);
    EXPECT_EQ(f.GetOrigin(), &f);
    EXPECT_EQ(f.GetOldValuePtr(), nullptr);
    EXPECT_EQ(f.GetQueryText(), nullptr);
    EXPECT_EQ(f.GetCursorTablePosition(), 0);
    // A new descriptor holds nothing but the type and the flags.
    EXPECT_EQ(d->mIndex, nullptr);
    EXPECT_EQ(d->mSortMap, nullptr);
    EXPECT_EQ(d->mDataFile, nullptr);
    EXPECT_EQ(d->mSecondFile, nullptr);
    EXPECT_EQ(d->mNullFile, nullptr);
    EXPECT_EQ(d->mMethodText, nullptr);
    EXPECT_EQ(d->mDescriptionItem, 0u);
}

TEST(FieldConstruction, NoNameMeansNoDescriptorButAnEmptyNameHasOne) {
    KRN_TestLongField nameless(nullptr, kFieldUnique);
    EXPECT_EQ(nameless.GetDescriptor(), nullptr);
    EXPECT_EQ(nameless.GetFlags(), 0);
    EXPECT_EQ(nameless.GetType(), 0);
    EXPECT_TRUE(nameless.GetName().IsEmpty());
    // Flag operations on it are ignored rather than crashing.
    nameless.SetFlags(kFieldIndexed, false);
    nameless.ClearFlags(kFieldIndexed, false);
    EXPECT_EQ(nameless.GetFlags(), 0);

    KRN_TestLongField empty("");
    ASSERT_NE(empty.GetDescriptor(), nullptr);
    EXPECT_EQ(empty.GetFlags(), kFieldStorage);
}

TEST(FieldCopies, CopySharesTheDescriptorAndKeepsItsOwnValue) {
    KRN_TestLongField source("amount", kFieldNullable);
    source.mLabel = 42;
    source.SetBaseObject(FakeBaseObject());
    source.Put(5);

    KRN_TestLongField copy(nullptr);
    copy.InitFrom(&source, nullptr);
    EXPECT_EQ(copy.GetDescriptor(), source.GetDescriptor());
    EXPECT_EQ(source.GetDescriptor()->mRefCount, 2u);
    EXPECT_STREQ(copy.GetName().CStr(), "amount");
    EXPECT_EQ(copy.GetOrigin(), &source);
    EXPECT_EQ(copy.GetBaseObject(), FakeBaseObject()->AsBaseObject());
    EXPECT_EQ(copy.mCopyPropertiesCalls, 1);
    EXPECT_EQ(copy.mLabel, 42u);
    EXPECT_EQ(copy.GetTable(), nullptr);

    // Flags live in the shared descriptor, values in each object.
    copy.SetFlags(kFieldByWords, false);
    EXPECT_EQ(source.GetFlags() & kFieldByWords, kFieldByWords);
    copy.Put(9);
    EXPECT_EQ(source.Get(), 5);
    copy.SetBlank();
    EXPECT_FALSE(source.GetNullFlag());
}

TEST(FieldCopies, CopyOfACopyNamesTheFieldItCameFrom) {
    KRN_TestLongField source("amount");
    KRN_TestLongField first(nullptr);
    first.InitFrom(&source, nullptr);
    KRN_TestLongField second(nullptr);
    second.InitFrom(&first, nullptr);
    EXPECT_EQ(second.GetOrigin(), &first);
    EXPECT_EQ(source.GetDescriptor()->mRefCount, 3u);
}

TEST(FieldCopies, DescriptorOutlivesEveryCopyButTheLast) {
    // The owned method text shows (under the sanitizer) that the descriptor
    // is freed exactly once, with the last field that shares it.
    auto source = std::make_unique<KRN_TestLongField>("calc", kFieldNullable);
    KRN_FieldDescriptor* d = source->GetDescriptor();
    d->mMethodText = new KRN_String("a + b");
    auto copy1 = std::make_unique<KRN_TestLongField>(nullptr);
    auto copy2 = std::make_unique<KRN_TestLongField>(nullptr);
    copy1->InitFrom(source.get(), nullptr);
    copy2->InitFrom(copy1.get(), nullptr);
    ASSERT_EQ(d->mRefCount, 3u);

    source.reset();
    EXPECT_EQ(d->mRefCount, 2u);
    copy1.reset();
    EXPECT_EQ(d->mRefCount, 1u);
    // The survivor still sees the column's state.
    EXPECT_EQ(copy2->GetFlags(), kFieldStorage | kFieldNullable);
    EXPECT_STREQ(copy2->GetDescriptor()->mMethodText->CStr(), "a + b");
    copy2.reset();
}

TEST(FieldCopies, CopyMadeWithATableIsListedThere) {
    TestTable table;
    table.SetCurrent(12);
    KRN_TestLongField source("amount");
    auto* copy = new KRN_TestLongField(nullptr);  // the table deletes its fields
    copy->InitFrom(&source, &table);
    EXPECT_EQ(copy->GetTable(), &table);
    EXPECT_EQ(table.GetField(1), copy);
    EXPECT_EQ(copy->GetFieldNumber(), 1);
    EXPECT_EQ(copy->mCreateStorageCalls, 1);
    EXPECT_EQ(copy->mLastFieldNumber, 1);
    EXPECT_EQ(copy->GetRecID(), 12u);
    EXPECT_EQ(source.GetTable(), nullptr);
}

TEST(FieldAttachment, RegisteringListsTheFieldMakesStorageAndTakesTheCurrentRecord) {
    TestTable table;
    table.SetCurrent(3);
    auto* a = new KRN_TestLongField("a");
    auto* b = new KRN_TestLongField("b");
    a->SetTable(&table, true, false);
    b->SetTable(&table, true, false);
    EXPECT_EQ(table.GetFieldCount(), 2);
    EXPECT_EQ(a->GetFieldNumber(), 1);
    EXPECT_EQ(b->GetFieldNumber(), 2);
    EXPECT_EQ(b->mLastFieldNumber, 2);
    EXPECT_EQ(a->GetRecID(), 3u);
    EXPECT_EQ(b->GetRecID(), 3u);
}

TEST(FieldAttachment, WithoutRegisteringOnlyTheTableAndRecordAreTaken) {
    TestTable table;
    table.SetCurrent(4);
    KRN_TestLongField f("a");
    f.SetTable(&table, false, false);
    EXPECT_EQ(f.GetTable(), &table);
    EXPECT_EQ(f.GetRecID(), 4u);
    EXPECT_EQ(f.GetFieldNumber(), 0);
    EXPECT_EQ(f.mCreateStorageCalls, 0);
    EXPECT_EQ(table.GetFieldCount(), 0);
}

TEST(FieldAttachment, NoTableIsIgnored) {
    KRN_TestLongField f("a");
    f.SetRecID(8);
    f.SetTable(nullptr, true, false);
    EXPECT_EQ(f.GetTable(), nullptr);
    EXPECT_EQ(f.GetRecID(), 8u);
    EXPECT_EQ(f.mCreateStorageCalls, 0);
}

TEST(FieldAttachment, MethodThatDoesNotCompileStillAttaches) {
    TestTable table;
    expr_test::RDL_TestObject owner(&table);
    auto* f = new KRN_TestLongField("calc", kFieldMethod);
    f->SetMethodOwner(&owner);
    f->GetDescriptor()->mMethodText = new KRN_String("(no such");
    EXPECT_NO_THROW(f->SetTable(&table, true, false));
    EXPECT_EQ(table.GetField(1), f);
    EXPECT_EQ(f->mCreateStorageCalls, 1);
    EXPECT_NE(f->GetDescriptor()->mMethodText, nullptr);
}

TEST(FieldValue, BlankZeroesTheBytesAndMarksNullAndChanged) {
    KRN_TestLongField plain("a");
    KRN_TestLongField nullable("b", kFieldNullable);
    for (KRN_TestLongField* f : {&plain, &nullable}) {
        f->Put(-1);
        f->SetChanged(false);
        f->SetBlank();
        EXPECT_EQ(f->Get(), 0);
        EXPECT_TRUE(f->GetNullFlag());
        EXPECT_TRUE(f->IsChanged());
    }
    // Only a Nullable field reads as NULL.
    EXPECT_FALSE(plain.IsNull());
    EXPECT_TRUE(nullable.IsNull());
}

TEST(FieldValue, SetDataAndGetDataCopyExactlyTheValueBytes) {
    KRN_TestLongField f("a", kFieldNullable);
    const int32_t in = 0x11223344;
    f.SetData(&in);
    EXPECT_EQ(f.Get(), in);
    EXPECT_FALSE(f.IsNull());
    EXPECT_TRUE(f.IsChanged());

    // Guard bytes after the value must stay untouched.
    uint8_t out[8];
    std::memset(out, 0xEE, sizeof out);
    EXPECT_EQ(f.GetData(out), 4u);
    int32_t back;
    std::memcpy(&back, out, 4);
    EXPECT_EQ(back, in);
    for (int i = 4; i < 8; ++i) EXPECT_EQ(out[i], 0xEE);
}

TEST(FieldValue, BaseCalcValueTakesTheRecordAndGivesNull) {
    KRN_TestLongField f("a", kFieldNullable);
    f.Put(3);
    f.CalcValue(17, nullptr);
    EXPECT_EQ(f.GetRecID(), 17u);
    EXPECT_TRUE(f.IsNull());
}

TEST(FieldValue, KeyLengthsAndRootByteComeFromTheClass) {
    KRN_TestLongField f("a");
    EXPECT_EQ(f.GetKeyLength(nullptr), 4u);
    EXPECT_EQ(f.GetMaxKeyLength(), 4u);
    f.Put(-1);  // top byte 0xFF, sign bit flipped
    EXPECT_EQ(f.GetRootByte(nullptr), 0x7F);
    const int32_t other = 0x01020304;
    EXPECT_EQ(f.GetRootByte(&other), 0x81);

    NoRootByteField none("b");
    none.Put(-1);
    EXPECT_EQ(none.GetRootByte(nullptr), 0);
    EXPECT_EQ(none.GetRootByte(&other), 0);
}

TEST(FieldValue, OldValueBufferIsOwnedAndSized) {
    KRN_TestLongField f("a");
    f.AllocOldValue();
    ASSERT_NE(f.GetOldValuePtr(), nullptr);
    int32_t zero = -1;
    std::memcpy(&zero, f.GetOldValuePtr(), 4);
    EXPECT_EQ(zero, 0);
    f.AllocOldValue();  // replaces, without leaking, the buffer held before
    f.FreeOldValue();
    EXPECT_EQ(f.GetOldValuePtr(), nullptr);
    f.FreeOldValue();
    f.AllocOldValue();  // freed by the destructor
}

TEST(FieldValue, QueryTextIsOwnedByTheField) {
    KRN_TestLongField f("a");
    auto* first = new KRN_String("> 5");
    f.SetQueryText(first);
    f.SetQueryText(first);  // the same text again is not freed
    EXPECT_EQ(f.GetQueryText(), first);
    f.SetQueryText(new KRN_String("< 3"));
    EXPECT_STREQ(f.GetQueryText()->CStr(), "< 3");
    f.SetQueryText(nullptr);
    EXPECT_EQ(f.GetQueryText(), nullptr);
    f.SetQueryText(new KRN_String("= 1"));  // freed by the destructor
}

TEST(FieldFlags, BaseRulesForSettingAndClearing) {
    struct Case {
        KRN_FieldFlags start;
        bool set;
        KRN_FieldFlags mask;
        KRN_FieldFlags expected;
    };
    const Case cases[] = {
        {0, true, kFieldUnique, 0x0107},
        {kFieldIndexed, true, kFieldIndexed, 0x0101},
        {kFieldUnique, false, kFieldUnique, 0x0105},  // Indexed and the companion stay
        {kFieldUnique, false, kFieldUnique | kFieldIndexed | kFieldUniqueCompanion, 0x0100},
        {kFieldNullable, false, kFieldByWords, 0x0110},  // nothing of the mask present
        {0, true, kFieldNullable | kFieldCompressed, 0x0150},
        {kFieldMethod, false, kFieldStorage, 0x0400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << (c.set ? " | " : " & ~") << c.mask);
        KRN_TestLongField f("a", c.start);
        if (c.set)
            f.SetFlags(c.mask, true);  // never saved: no description item to write
        else
            f.ClearFlags(c.mask, true);
        EXPECT_EQ(f.GetFlags(), c.expected);
    }
}

TEST(FieldFlags, FailedIndexPutsTheOldFlagWordBack) {
    TestTable table;
    auto* f = new FailingIndexField("a", kFieldNullable);
    f->SetTable(&table, true, false);
    const KRN_FieldFlags before = f->GetFlags();
    try {
        f->SetFlags(kFieldUnique, false);
        FAIL() << "the index failure must reach the caller";
    } catch (const xKRN_Exception& e) {
        EXPECT_EQ(e.GetCode(), kErrFailToBuild);
    }
    EXPECT_EQ(f->GetFlags(), before);
    EXPECT_EQ(f->GetDescriptor()->mIndex, nullptr);
}

TEST(FieldFlags, IndexIsOnlyMadeForAFieldOfATable) {
    // Without a table LoadIndex has nothing to do, so the failing index class
    // is never asked.
    FailingIndexField f("a");
    EXPECT_NO_THROW(f.SetFlags(kFieldUnique, false));
    EXPECT_EQ(f.GetFlags(), 0x0107);
    EXPECT_NO_THROW(f.LoadIndex());
}

TEST(FieldLaterLayers, AFieldWithoutATableHasNoCipherAndNoBaseSearch) {
    KRN_TestLongField f("a");
    // No files and no description: nothing is enciphered, nothing inherited.
    EXPECT_FALSE(f.IsEncrypted());
    EXPECT_NO_THROW(f.InheritEncryption());
    EXPECT_FALSE(f.GetEncryptor());
    // The pattern searches have no base search and answer none.
    EXPECT_EQ(f.FindLike("a%", true), nullptr);
    EXPECT_EQ(f.FindRegEx("a.*", false), nullptr);
}

TEST(FieldSearches, AFieldWithoutATableIsNotSearched) {
    KRN_TestLongField f("a", kFieldNullable);
    uint32_t recID = 7;
    EXPECT_FALSE(f.FindKey(recID));
    EXPECT_EQ(recID, 0u);
    EXPECT_EQ(f.FindValue(nullptr), nullptr);
    EXPECT_EQ(f.FindValueArray(nullptr), nullptr);
    EXPECT_EQ(f.FindRange(nullptr, true, nullptr, true), nullptr);
    EXPECT_EQ(f.FindRangeArray(nullptr, true, nullptr, true), nullptr);
    EXPECT_EQ(f.FindNulls(), nullptr);
    EXPECT_EQ(f.GetNotNullRecords(), nullptr);
    SQL_Condition isNull(kSqlOpIsNull, &f, "");
    EXPECT_EQ(f.FindByCondition(&isNull), nullptr);
    EXPECT_EQ(f.FindByCondition(nullptr), nullptr);
    // Searching set no flag: only a field of a table is indexed lazily.
    EXPECT_EQ(f.GetFlags() & kFieldIndexed, 0);
    // A name is taken without a description item to save it in.
    f.SetName("b", true);
    EXPECT_STREQ(f.GetName().CStr(), "b");
    f.SetName(nullptr, true);
    EXPECT_STREQ(f.GetName().CStr(), "b");
}

// --- the column's files ----------------------------------------------------------

const KRN_EmbededFileID kDataId(3, kKindRecordFile, 1);
const KRN_EmbededFileID kNullId(3, kKindNullBitmap, 1);

// A Nullable test field whose descriptor holds a data file and a NULL file
// in a fresh data file (the objects a storage class would make).
class FieldFiles : public datafile_test::DataFileTest {
protected:
    void SetUp() override {
        DataFileTest::SetUp();
        mPath = Path("fields.dat");
        mFile = std::make_unique<KRN_DataFile>(mPath.c_str());
        mFile->Create(1024, 1, 0);
        mFile->Open();
        mField = std::make_unique<KRN_TestLongField>("v", kFieldNullable);
        KRN_FieldDescriptor* d = mField->GetDescriptor();
        d->mDataFile = new KRN_EmbededFile(mFile.get(), kDataId);
        d->mNullFile = new KRN_BitSetFile(mFile.get(), kNullId, 0);
        mField->CreateFiles();
    }
    void TearDown() override {
        mField.reset();
        mFile->Close();
        mFile.reset();
        DataFileTest::TearDown();
    }
    uint64_t LengthOf(KRN_EmbededFileID id) {
        KRN_EmbededFile probe(mFile.get(), id);
        if (!probe.Exists()) return ~uint64_t(0);
        probe.Open();
        const uint64_t length = probe.GetLength();
        probe.Close();
        return length;
    }
    KRN_EmbededFile* Data() { return mField->GetDescriptor()->mDataFile; }
    KRN_BitSetFile* Nulls() { return mField->GetDescriptor()->mNullFile; }

    std::string mPath;
    std::unique_ptr<KRN_DataFile> mFile;
    std::unique_ptr<KRN_TestLongField> mField;
};

TEST_F(FieldFiles, RecordCountSizesBothFilesWithZeros) {
    mField->SetRecordCount(17);
    EXPECT_EQ(LengthOf(kDataId), 68u);
    EXPECT_EQ(LengthOf(kNullId), 3u);
    mField->OpenFiles();
    std::vector<uint8_t> bytes(68, 0xEE);
    Data()->SetPosition(0);
    Data()->Read(bytes.data(), 68);
    EXPECT_EQ(bytes, std::vector<uint8_t>(68, 0));
    EXPECT_EQ(Nulls()->FirstSet(), 0u);
    mField->CloseFiles();
    EXPECT_FALSE(Data()->IsOpen());
    EXPECT_FALSE(Nulls()->IsOpen());

    // Shrinking cuts both; 0 leaves empty files.
    mField->SetRecordCount(9);
    EXPECT_EQ(LengthOf(kDataId), 36u);
    EXPECT_EQ(LengthOf(kNullId), 2u);
    mField->SetRecordCount(0);
    EXPECT_EQ(LengthOf(kDataId), 0u);
    EXPECT_EQ(LengthOf(kNullId), 0u);
}

TEST_F(FieldFiles, DataFileOfTheRightLengthLeavesTheColumnAsItIs) {
    mField->SetRecordCount(4);
    mField->OpenFiles();
    Nulls()->SetBitCount(40);  // longer than 4 records need
    mField->CloseFiles();
    mField->SetRecordCount(4);
    EXPECT_EQ(LengthOf(kNullId), 5u);
}

TEST_F(FieldFiles, DeleteValueClearsOnlyThatNullBit) {
    mField->SetRecordCount(10);
    mField->OpenFiles();
    for (uint32_t r : {2u, 3u, 9u}) Nulls()->SetBit(r, true);
    mField->DeleteValue(3);
    mField->DeleteValue(200);  // beyond the file: reads as clear already
    mField->DeleteValue(0);
    EXPECT_EQ(Nulls()->FirstSet(), 2u);
    EXPECT_EQ(Nulls()->NextSet(), 9u);
    EXPECT_EQ(Nulls()->NextSet(), 0u);
    EXPECT_EQ(LengthOf(kNullId), 2u);
    mField->CloseFiles();
}

TEST_F(FieldFiles, LastCopyClosesTheFilesButKeepsThemOnDisk) {
    mField->SetRecordCount(3);
    mField->OpenFiles();
    auto copy = std::make_unique<KRN_TestLongField>(nullptr);
    copy->InitFrom(mField.get(), nullptr);
    const KRN_FieldDescriptor* d = copy->GetDescriptor();
    const int32_t v = 77;
    d->mDataFile->SetPosition(4);
    d->mDataFile->Write(&v, 4);

    // The first copy goes: the files stay open and usable through the other.
    mField.reset();
    EXPECT_TRUE(d->mDataFile->IsOpen());
    int32_t back = 0;
    d->mDataFile->SetPosition(4);
    d->mDataFile->Read(&back, 4);
    EXPECT_EQ(back, 77);

    // The last goes: objects freed (the sanitizer sees any leak or double
    // free), storage left on disk with its bytes.
    copy.reset();
    EXPECT_EQ(LengthOf(kDataId), 12u);
    EXPECT_EQ(LengthOf(kNullId), 1u);
    KRN_EmbededFile again(mFile.get(), kDataId);
    again.Open();
    again.SetPosition(4);
    again.Read(&back, 4);
    again.Close();
    EXPECT_EQ(back, 77);
}

TEST_F(FieldFiles, DeleteFilesRemovesTheStorage) {
    mField->SetRecordCount(5);
    mField->OpenFiles();
    mField->DeleteFiles();
    EXPECT_EQ(LengthOf(kDataId), ~uint64_t(0));
    EXPECT_EQ(LengthOf(kNullId), ~uint64_t(0));
    // The objects stay and can make the files again.
    mField->CreateFiles();
    EXPECT_EQ(LengthOf(kDataId), 0u);
}

}  // namespace
