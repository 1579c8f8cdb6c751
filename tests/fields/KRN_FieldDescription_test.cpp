// Field descriptions: every field class saved into its description item and
// made again from it by the factory, the readings of damaged or unusual
// items, and the field records of the old structure stream, written and
// read back in both byte orders and read from records assembled by hand
// from the record's layout (so the writer and the reader are tested apart).
#include "fields/KRN_FieldDescription.h"

#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "fields/BF_BLOB.h"
#include "fields/BF_STRING.h"
#include "fields/BF_TEXT.h"
#include "fields/KRN_BaseField.h"
#include "fields/KRN_FieldFactory.h"
#include "kernel/KRN_Compressor.h"
#include "kernel/KRN_DataBase.h"
#include "kernel/KRN_ByteCoding.h"
#include "kernel/KRN_EmbededFile.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_Language.h"
#include "kernel/KRN_StructureStore.h"
#include "tables/KRN_Table.h"
#include "tests/fields/FieldTableTestSupport.h"
#include "tests/kernel/KRN_DataBaseTestSupport.h"
#include "tests/kernel/KRN_DataFileTestSupport.h"
#include "tests/support/MemoryStructureStore.h"

namespace {

using datafile_test::CodeOf;
using test_support::MemoryStructureStore;

// The kind of the one item MakeDataBase adds under the database item; every field item of these
// tests is then added below that item.
constexpr int32_t kItemKindBaseObject = -2;
// The version in force for the round trip and the damaged records. It has to be at least 384,
// because before that the reader leaves a method's length and text unread and would take them for
// the class's own bytes.
constexpr uint32_t kStreamFormat = kFormatVersion390;
const KRN_EmbededFileID kStreamID(kStructureStreamOwner, 2, 0);

// The format version of the structure being read, for one scope.
using FormatVersionScope = KRN_DataBase::FormatVersionReading;

// Everything a description keeps of a field, as one text; flags outside
// flagMask are left out, and the language with withLanguage false.
std::string Describe(KRN_BaseField* f, KRN_FieldFlags flagMask = 0xFFFF,
                     bool withLanguage = true) {
    // The class parts below are picked by dynamic_cast and not by type number, so a derived class
    // adds the part of each base it has. A Text field passes both the BLOB and the TEXT test and
    // gives "segment 2048 level -1 language ASCII"; a VarChar passes the STRING test. The expected
    // strings in the tables depend on this exact wording and order.
    std::ostringstream o;
    const KRN_FieldDescriptor* d = f->GetDescriptor();
    // A null method text prints as none and an empty one as '', so a calculated field with no
    // formula can be told from a field that isn't calculated. std::dec must follow the flags, or
    // the numbers added further down would come out in hex too.
    o << "name '" << f->GetName().CStr() << "' type " << int(f->GetType()) << " flags 0x"
      << std::hex << (f->GetFlags() & flagMask) << std::dec << " method "
      << (d->mMethodText ? "'" + std::string(d->mMethodText->CStr()) + "'" : "none");
    if (auto* s = dynamic_cast<BF_STRING*>(f))
        o << " max " << s->GetMaxLength() << " language "
          << (withLanguage ? s->GetLanguage()->GetName().CStr() : "?") << " size "
          << s->GetDataSize();
    // Level -1 stands for a field with no compressor, which keeps it apart from a compressor whose
    // level is 0.
    if (auto* b = dynamic_cast<BF_BLOB*>(f))
        o << " segment " << b->GetSegmentSize() << " level "
          << (d->mCompressor ? d->mCompressor->GetLevel() : -1);
    if (auto* t = dynamic_cast<BF_TEXT*>(f))
        o << " language " << (withLanguage ? t->GetLanguage()->GetName().CStr() : "?");
    return o.str();
}

// One field of every class on the factory's list, with properties of its
// own that differ from the factory's defaults.
struct ClassCase {
    // Serves as the trace text, as the key CaseNamed looks up and as the name of the field
    // MakeCase creates, so it also ends up in the saved items and stream records.
    const char* label;
    KRN_FieldType type;
    // With 0 MakeCase doesn't call SetFlags at all, and the field keeps the flags its constructor
    // gave it.
    KRN_FieldFlags flags;
    std::function<void(KRN_BaseField*)> tweak;  // may be empty
};

// Turns a field into a calculated one. The layout test expects the flag word of such a String to
// be kFieldMethod alone, so the storage bit must be gone after this call.
void Calculated(KRN_BaseField* f) {
    f->SetMethod("Price * 2", false, false);
}
// The cast is unchecked, so only rows whose class derives from BF_STRING may use this. The
// property test relies on both values: it expects "37" and "German" in the saved item.
void LongGermanString(KRN_BaseField* f) {
    auto* s = static_cast<BF_STRING*>(f);
    s->SetMaxLength(37, false);
    s->SetLanguageByName("German", false);
}
void BigSegments(KRN_BaseField* f) {
    static_cast<BF_BLOB*>(f)->SetSegmentSize(4096, false);
}
void GermanText(KRN_BaseField* f) {
    BigSegments(f);
    static_cast<BF_TEXT*>(f)->SetLanguageByName("German", false);
}

// The order of the rows counts. WriterFollowsTheRecordLayout takes its calculated String as
// kClasses[18], and the round trip through the stream matches the i-th record read with the i-th
// row here, so a row inserted above CalculatedString means changing that index.
const ClassCase kClasses[] = {
    {"Boolean", kFieldTypeBoolean, 0, {}},
    {"Byte", kFieldTypeByte, kFieldNullable, {}},
    {"Short", kFieldTypeShort, kFieldIndexed, {}},
    {"UShort", kFieldTypeUShort, kFieldUnique, {}},
    {"Long", kFieldTypeLong, kFieldIndexed | kFieldNullable, {}},
    {"CalculatedLong", kFieldTypeLong, kFieldNullable, Calculated},
    {"ULong", kFieldTypeULong, 0, {}},
    {"Float", kFieldTypeFloat, kFieldNullable, {}},
    {"Double", kFieldTypeDouble, kFieldIndexed, {}},
    {"Date", kFieldTypeDate, kFieldUnique, {}},
    {"Time", kFieldTypeTime, kFieldNullable, {}},
    {"DateTime", kFieldTypeDateTime, kFieldIndexed, {}},
    {"Medium", kFieldTypeMedium, kFieldNullable, {}},
    {"UMedium", kFieldTypeUMedium, 0, {}},
    {"LLong", kFieldTypeLLong, kFieldIndexed, {}},
    {"ULLong", kFieldTypeULLong, kFieldNullable, {}},
    {"ID", kFieldTypeID, 0, {}},
    {"String", kFieldTypeString, kFieldIndexed | kFieldNullable, LongGermanString},
    {"CalculatedString", kFieldTypeString, 0, Calculated},
    {"VarChar", kFieldTypeVarChar, kFieldByWords | kFieldNullable, LongGermanString},
    {"BLOB", kFieldTypeBLOB, 0, BigSegments},
    {"CompressedBLOB", kFieldTypeBLOB, kFieldCompressed, {}},
    {"Picture", kFieldTypePicture, kFieldCompressed, BigSegments},
    {"Text", kFieldTypeText, kFieldCompressed, GermanText},
};

const ClassCase& CaseNamed(const std::string& label) {
    for (const ClassCase& c : kClasses)
        if (label == c.label) return c;
    // A mistyped label ends the test with an exception that names it, where a fallback row would
    // let the test run on the wrong field.
    throw std::invalid_argument(label);
}

// The flags go in before the tweak, so that SetMethod and the other setters work on a field that
// already has them. The caller gets a bare pointer and must see to its end: the item tests attach
// the field to a table, the stream tests put it in a unique_ptr.
KRN_BaseField* MakeCase(const ClassCase& c) {
    KRN_BaseField* f = KRN_CreateField(c.label, c.type);
    if (c.flags) f->SetFlags(c.flags, false);
    if (c.tweak) c.tweak(f);
    return f;
}

// The fixture doesn't make the database in SetUp, since the byte order is the test's choice. Each
// test, or the SetUp of a derived fixture, must call MakeDataBase before it uses Store, NewTable
// or NewFieldItem, all of which need the database.
class FieldDescription : public datafile_test::DataFileTest {
protected:
    void SetUp() override {
        DataFileTest::SetUp();
        KRN_InitLanguages();
    }
    void TearDown() override {
        // The tables go first, because they were made with a plain pointer to the database and own
        // fields attached to it. The database is then closed and destroyed before the base class
        // tears down. The null check covers a test that stopped before it had made one.
        mTables.clear();
        if (mDataBase) mDataBase->Close();
        mDataBase.reset();
        DataFileTest::TearDown();
    }
    void MakeDataBase(uint8_t byteOrder) {
        mDataBase = std::make_unique<KRN_MemoryStoreDataBase>();
        mDataBase->Create(Path("fields").c_str(), field_test::kTestSegmentSize,
                          field_test::kOwnFilesStorageMode, byteOrder);
        mTableItem = Store().AddItem(MemoryStructureStore::kDataBaseItem, kItemKindBaseObject);
    }
    MemoryStructureStore& Store() { return mDataBase->mStore; }
    // A new table object of the database, which owns the fields attached.
    KRN_Table* NewTable() {
        // The number grows with the tables made so far: the first gets kTestTableNumber, the
        // second one more. It must be worked out before the push_back, and since tables are kept
        // until TearDown no two of them share a file ID.
        const auto number = uint32_t(field_test::kTestTableNumber + mTables.size());
        mTables.push_back(std::make_unique<KRN_Table>(
            mDataBase.get(), KRN_EmbededFileID(number, kKindRecordFile, 0)));
        return mTables.back().get();
    }
    // A Field item under the table's item, as its base object makes it.
    uint32_t NewFieldItem() { return Store().AddItem(mTableItem, kItemKindField); }

    // Declared ahead of mTables, so that even without TearDown the members' reverse destruction
    // order would remove the tables before the database.
    std::unique_ptr<KRN_MemoryStoreDataBase> mDataBase;
    std::vector<std::unique_ptr<KRN_Table>> mTables;
    uint32_t mTableItem = 0;
};

// --- system items -----------------------------------------------------------------

TEST_F(FieldDescription, EveryClassSavedAndMadeAgainFromItsItem) {
    MakeDataBase(field_test::kLittleEndian);
    for (const ClassCase& c : kClasses) {
        SCOPED_TRACE(c.label);
        KRN_BaseField* original = MakeCase(c);
        // SaveDescription is given no store, so the field is first attached to a table of the test
        // database. The table owns it from here on, which is why nothing in the loop deletes it.
        original->SetTable(NewTable(), true, false);
        const uint32_t item = NewFieldItem();
        // Naming the item beforehand makes the save fill that item; the same number must come back
        // from SaveDescription.
        original->GetDescriptor()->mDescriptionItem = item;

        EXPECT_EQ(original->SaveDescription(), item);
        // Counted after the first save, which may itself add items for the properties. Only the
        // second save must leave the number as it is.
        const size_t items = Store().ItemCount();
        EXPECT_EQ(original->SaveDescription(), item);
        EXPECT_EQ(Store().ItemCount(), items) << "a second save writes into the same items";

        std::unique_ptr<KRN_BaseField> loaded(KRN_MakeFieldFromDescription(&Store(), item));
        ASSERT_TRUE(loaded);
        // The factory has to note the item it read from, or the save at the end of this loop would
        // have no item to write back to. In the comparison after it, only the original has its
        // companion bit masked out, so a loaded Unique field that carried the bit would fail.
        EXPECT_EQ(loaded->GetDescriptor()->mDescriptionItem, item);
        // Unique's companion bit is not a property of its own.
        EXPECT_EQ(Describe(loaded.get()), Describe(original, ~kFieldUniqueCompanion));

        // The copy made from the item saves into that item again.
        KRN_BaseField* reloaded = loaded.release();
        // The pointer has just been released from its unique_ptr, and this call hands it to a new
        // table, so there is one owner at a time.
        reloaded->SetTable(NewTable(), true, false);
        EXPECT_EQ(reloaded->SaveDescription(), item);
        EXPECT_EQ(Store().ItemCount(), items);
    }
}

TEST_F(FieldDescription, SavedItemsHoldThePropertiesAsDecimalText) {
    MakeDataBase(field_test::kLittleEndian);
    KRN_BaseField* f = MakeCase(CaseNamed("String"));
    f->SetTable(NewTable(), true, false);
    const uint32_t item = NewFieldItem();
    f->GetDescriptor()->mDescriptionItem = item;
    f->SaveDescription();
    // The values follow from the String row. Indexed (-305) and Nullable (-307) are "1", while
    // Unique, ByWords, Compressed and Method (-306, -308, -309, -310) are written as "0" and not
    // left out. The length 37 and the language come from LongGermanString.
    const std::map<int32_t, std::string> expected = {
        {kPropFieldName, "String"}, {kPropFieldType, "10"}, {kPropFieldEncrypted, "0"},
        {-305, "1"},                {-306, "0"},            {-307, "1"},
        {-308, "0"},                {-309, "0"},            {-310, "0"},
        {kPropFieldMaxLength, "37"}, {kPropFieldLanguage, "German"},
    };
    for (const auto& [id, value] : expected)
        EXPECT_EQ(Store().GetPropertyValue(item, id).CStr(), value) << "property " << id;
    EXPECT_STREQ(Store().GetPropertyTextValue(item, kPropFieldMethodText).CStr(), "");
    // FindItem gives 0 where there is no such item: a field that isn't encrypted gets no example
    // at all, not an empty one.
    EXPECT_EQ(Store().FindItem(item, kPropFieldEncryptedExample), 0u);
    EXPECT_EQ(Store().mFlushes, 0) << "saving a description does not flush the store";
}

// Items written by hand, as a store may hold them.
struct ItemCase {
    const char* label;
    // The ids used in the rows are -301 for the name, -303 for the type, -305 to -310 for the
    // flags, -320 for the maximum length, -321 for the language, and -322 and -323 for the segment
    // size and compression level.
    std::map<int32_t, std::string> values;  // short values by property id
    const char* methodText;                 // the long value; null for none
    // Outcomes: the code raised (0 for none); else whether a field is made,
    // its flags (without the constructor's storage bit) and class details.
    int code;
    // Type 0 together with code 0 means that the factory returns null without raising an error.
    // When a code is given, this and the members after it aren't looked at.
    KRN_FieldType type;
    KRN_FieldFlags flags;
    std::string details;  // a part Describe must contain; empty for none
};

// Must stay above the table, which copies it while it is being built; objects of one source file
// are initialized in the order they are defined.
const std::string kLong505(505, 'n');

// Flags and types are judged by their low byte: "2" sets a flag, "256" (0x100) leaves it clear,
// and type "262" is 256 + 6 and so reads as 6, a Long. A maximum length isn't cut that way:
// "65536" and "-1" raise an error. A segment size of 100 or none at all becomes 128, and a
// compressed field with no level gets level 0.
const ItemCase kItemCases[] = {
    {"NullableMissing", {{-301, "a"}, {-303, "6"}}, nullptr, 0, kFieldTypeLong, 0, ""},
    {"NullableTwoIsSet", {{-301, "a"}, {-303, "6"}, {-307, "2"}}, nullptr, 0, kFieldTypeLong,
     kFieldNullable, ""},
    {"Nullable256IsNotSet", {{-301, "a"}, {-303, "6"}, {-307, "256"}}, nullptr, 0, kFieldTypeLong,
     0, ""},
    {"UniqueWithoutIndexedIsUniqueAlone", {{-301, "a"}, {-303, "6"}, {-305, "0"}, {-306, "1"}},
     nullptr, 0, kFieldTypeLong, kFieldUnique, ""},
    {"EveryFlag",
     {{-301, "a"}, {-303, "10"}, {-305, "1"}, {-306, "1"}, {-307, "1"}, {-308, "1"}, {-309, "1"}},
     nullptr, 0, kFieldTypeString,
     kFieldIndexed | kFieldUnique | kFieldNullable | kFieldByWords | kFieldCompressed, ""},
    {"MethodWithoutText", {{-301, "a"}, {-303, "6"}, {-310, "1"}}, nullptr, 0, kFieldTypeLong,
     kFieldMethod, "method ''"},
    {"MethodWithText", {{-301, "a"}, {-303, "6"}, {-310, "1"}}, "b + 1", 0, kFieldTypeLong,
     kFieldMethod, "method 'b + 1'"},
    {"MethodTextWithoutMethodIsIgnored", {{-301, "a"}, {-303, "6"}}, "b + 1", 0, kFieldTypeLong,
     0, "method none"},
    {"TypeMissing", {{-301, "a"}}, nullptr, 0, 0, 0, ""},
    {"TypeNotANumber", {{-301, "a"}, {-303, "Long"}}, nullptr, 0, 0, 0, ""},
    {"Type256", {{-301, "a"}, {-303, "256"}}, nullptr, 0, 0, 0, ""},
    {"Type262IsLowBitsLong", {{-301, "a"}, {-303, "262"}}, nullptr, 0, kFieldTypeLong, 0, ""},
    {"Type29", {{-301, "a"}, {-303, "29"}}, nullptr, 0, 0, 0, ""},
    {"Type1", {{-301, "a"}, {-303, "1"}}, nullptr, 0, 0, 0, ""},
    {"Type30", {{-301, "a"}, {-303, "30"}}, nullptr, 0, kFieldTypeID, 0, ""},
    {"NameLongerThanTheStoreHolds", {{-301, kLong505}, {-303, "6"}}, nullptr, kErrCantReadDomain,
     0, 0, ""},
    {"FlagLongerThanTheStoreHolds", {{-301, "a"}, {-303, "6"}, {-307, kLong505}}, nullptr,
     kErrCantReadDomain, 0, 0, ""},
    {"StringMaxLengthMissingIsZero", {{-301, "a"}, {-303, "10"}}, nullptr, 0, kFieldTypeString, 0,
     "max 0 language ASCII size 1"},
    {"StringMaxLength300", {{-301, "a"}, {-303, "10"}, {-320, "300"}}, nullptr, 0,
     kFieldTypeString, 0, "max 300 language ASCII size 301"},
    {"StringMaxLengthOverU16", {{-301, "a"}, {-303, "10"}, {-320, "65536"}}, nullptr,
     kErrCantReadDomain, 0, 0, ""},
    {"StringMaxLengthNegative", {{-301, "a"}, {-303, "10"}, {-320, "-1"}}, nullptr,
     kErrCantReadDomain, 0, 0, ""},
    {"LanguageByName", {{-301, "a"}, {-303, "26"}, {-320, "50"}, {-321, "German"}}, nullptr, 0,
     kFieldTypeVarChar, 0, "max 50 language German"},
    {"LanguageAsDigitIsTheDefault", {{-301, "a"}, {-303, "10"}, {-321, "9German"}}, nullptr, 0,
     kFieldTypeString, 0, "language ASCII"},
    {"LanguageUnknownIsASCII", {{-301, "a"}, {-303, "10"}, {-321, "Klingon"}}, nullptr, 0,
     kFieldTypeString, 0, "language ASCII"},
    {"BLOBSegmentAndLevel", {{-301, "a"}, {-303, "21"}, {-309, "1"}, {-322, "2048"}, {-323, "3"}},
     nullptr, 0, kFieldTypeBLOB, kFieldCompressed, "segment 2048 level 3"},
    {"BLOBLevelMissingIsZero", {{-301, "a"}, {-303, "21"}, {-309, "1"}}, nullptr, 0,
     kFieldTypeBLOB, kFieldCompressed, "segment 128 level 0"},
    {"BLOBLevelWithoutCompressedIsIgnored", {{-301, "a"}, {-303, "19"}, {-323, "5"}}, nullptr, 0,
     kFieldTypePicture, 0, "segment 128 level -1"},
    {"BLOBSegmentBelowTheLeast", {{-301, "a"}, {-303, "21"}, {-322, "100"}}, nullptr, 0,
     kFieldTypeBLOB, 0, "segment 128"},
    {"BLOBLevelZlibRefuses", {{-301, "a"}, {-303, "21"}, {-309, "1"}, {-323, "12"}}, nullptr,
     kErrCantReadDomain, 0, 0, ""},
    // The family never keeps Indexed, Unique or Nullable (no index or NULL
    // file could serve it): a damaged item's bits are dropped.
    {"BLOBRefusedFlagsDropped", {{-301, "a"}, {-303, "21"}, {-305, "1"}, {-306, "1"}, {-307, "1"}},
     nullptr, 0, kFieldTypeBLOB, 0, ""},
};

TEST_F(FieldDescription, ItemReadingsByTable) {
    MakeDataBase(field_test::kLittleEndian);
    for (const ItemCase& c : kItemCases) {
        SCOPED_TRACE(c.label);
        // A new item for each row, so that a property set by an earlier row can't stand in for one
        // this row leaves out.
        const uint32_t item = NewFieldItem();
        // Raw values go in as they are, which lets a row hold text that saving a field wouldn't
        // write, such as the type "Long".
        for (const auto& [id, value] : c.values) Store().PutRawValue(item, id, value);
        if (c.methodText) Store().SetTextValue(item, kPropFieldMethodText, c.methodText);
        std::unique_ptr<KRN_BaseField> f;
        EXPECT_EQ(CodeOf([&] { f.reset(KRN_MakeFieldFromDescription(&Store(), item)); }), c.code);
        if (c.code != 0) continue;
        // A null field counts as type 0, so this one line checks both whether a field was made and
        // of which type. It has to be an ASSERT: it stops the test before the lines below compare
        // a field of the wrong type.
        ASSERT_EQ(f ? f->GetType() : 0, c.type);
        if (!f) continue;
        // The constructor's storage bit stays unless the field is calculated.
        const std::unique_ptr<KRN_BaseField> fresh(KRN_CreateField("x", c.type));
        // The expected storage bit is read from a newly created field of the same type and not
        // written into the rows; a calculated field must have it clear. Together the next two
        // checks cover the whole flag word, the first without this bit and the second with nothing
        // else.
        const KRN_FieldFlags storage =
            (c.flags & kFieldMethod) ? 0 : KRN_FieldFlags(fresh->GetFlags() & kFieldStorage);
        EXPECT_EQ(f->GetFlags() & ~kFieldStorage, c.flags & ~kFieldStorage);
        EXPECT_EQ(f->GetFlags() & kFieldStorage, storage);
        if (!c.details.empty()) {
            EXPECT_NE(Describe(f.get()).find(c.details), std::string::npos) << Describe(f.get());
        }
    }
}

// --- the old structure stream ---------------------------------------------------

class FieldStream : public FieldDescription, public ::testing::WithParamInterface<uint8_t> {
protected:
    // The stream lies in the database's description file, so the database has to exist before the
    // stream is created, and the stream has to be created before it is opened.
    void SetUp() override {
        FieldDescription::SetUp();
        MakeDataBase(GetParam());
        mStream = std::make_unique<KRN_FileStream>(mDataBase->GetDescriptionFile(), kStreamID);
        mStream->Create();
        mStream->Open();
    }
    void TearDown() override {
        // Closed and dropped before the base TearDown closes the database whose file it uses.
        if (mStream) mStream->Close();
        mStream.reset();
        FieldDescription::TearDown();
    }
    bool Big() const { return GetParam() != field_test::kLittleEndian; }
    // The stream's bytes replaced by these, the position at 0.
    void PutBytes(const std::vector<uint8_t>& bytes) {
        // Cutting the stream to nothing first matters when a shorter record follows a longer one.
        // Otherwise the old tail would remain behind the new bytes, and a record meant to end
        // early could still be read to its end.
        mStream->SetLength(0);
        mStream->SetPosition(0);
        if (!bytes.empty()) mStream->Write(bytes.data(), uint32_t(bytes.size()));
        mStream->SetPosition(0);
    }
    std::vector<uint8_t> AllBytes() {
        // The buffer takes the stream's whole length, so bytes written past the expected record
        // show up in a comparison. The position is left at the end.
        std::vector<uint8_t> bytes(mStream->GetLength());
        mStream->SetPosition(0);
        if (!bytes.empty()) mStream->Read(bytes.data(), uint32_t(bytes.size()));
        return bytes;
    }

    std::unique_ptr<KRN_FileStream> mStream;
};

// A field record assembled from its layout, numbers in the stream's order.
class RecordBytes {
public:
    explicit RecordBytes(bool big) : mBig(big) {}
    RecordBytes& U8(uint8_t v) {
        mBytes.push_back(v);
        return *this;
    }
    RecordBytes& U16(uint16_t v) {
        uint8_t b[2];
        // The last argument asks for swapped bytes, wanted when the stream's order differs from
        // the machine's. On a little-endian machine it is true for a big-endian stream, where
        // 0x0417 becomes the bytes 04 17, and false for a little-endian one, where it becomes 17
        // 04.
        KRN_StoreU16(b, v, mBig != (std::endian::native == std::endian::big));
        mBytes.insert(mBytes.end(), b, b + 2);
        return *this;
    }
    RecordBytes& U32(uint32_t v) {
        uint8_t b[4];
        KRN_StoreU32(b, v, mBig != (std::endian::native == std::endian::big));
        mBytes.insert(mBytes.end(), b, b + 4);
        return *this;
    }
    // A 32-bit byte count and then the bytes, with no closing zero: "a*b" takes 4 + 3 = 7 bytes.
    RecordBytes& Text(const std::string& s) {
        U32(uint32_t(s.size()));
        mBytes.insert(mBytes.end(), s.begin(), s.end());
        return *this;
    }
    // Returns a reference into the builder. The tests call it on temporaries, so the result must
    // be copied into a vector, or used within the same statement, as binding it to a reference
    // would leave that dangling.
    const std::vector<uint8_t>& Bytes() const { return mBytes; }

private:
    bool mBig;
    std::vector<uint8_t> mBytes;
};

TEST_P(FieldStream, EveryClassWrittenAndReadBack) {
    FormatVersionScope version(kStreamFormat);
    std::vector<std::string> written;
    for (const ClassCase& c : kClasses) {
        std::unique_ptr<KRN_BaseField> f(MakeCase(c));
        f->WriteToStream(mStream.get());
        // The stream keeps no language: the reader takes the default.
        written.push_back(Describe(f.get(), 0xFFFF, false));
    }
    // The records stand one after another with nothing between them. A reader that takes a byte
    // too many or too few therefore spoils the next record, and at the last one the position no
    // longer matches this end.
    const uint64_t end = mStream->GetPosition();
    mStream->SetPosition(0);
    for (size_t i = 0; i < written.size(); ++i) {
        SCOPED_TRACE(kClasses[i].label);
        std::unique_ptr<KRN_BaseField> f(KRN_ReadFieldFromStream(mStream.get()));
        EXPECT_EQ(Describe(f.get(), 0xFFFF, false), written[i]) << "the flag word is taken whole";
        if (auto* s = dynamic_cast<BF_STRING*>(f.get())) {
            EXPECT_EQ(s->GetLanguage(), KRN_GetDefaultLanguage());
        }
        if (auto* t = dynamic_cast<BF_TEXT*>(f.get())) {
            EXPECT_EQ(t->GetLanguage(), KRN_GetDefaultLanguage());
        }
    }
    EXPECT_EQ(mStream->GetPosition(), end);
}

TEST_P(FieldStream, WriterFollowsTheRecordLayout) {
    std::unique_ptr<KRN_BaseField> f(MakeCase(kClasses[18]));  // calculated String
    static_cast<BF_STRING*>(f.get())->SetMaxLength(33, false);
    f->WriteToStream(mStream.get());
    // The record comes to 40 bytes: 4 + 16 for the name, 1 for the type, 2 for the flags, 4 + 9
    // for the method, 2 for the length and 2 for the language word. The method stands before the
    // class's own values.
    const std::vector<uint8_t> expected = RecordBytes(Big())
                                              .Text("CalculatedString")
                                              .U8(kFieldTypeString)
                                              .U16(kFieldMethod)
                                              .Text("Price * 2")
                                              .U16(33)
                                              .U16(kStreamNoLanguage)
                                              .Bytes();
    EXPECT_EQ(AllBytes(), expected);

    // Clears the String record, so that AllBytes below returns the BLOB's alone. That field has no
    // method, and its flag word is followed directly by the 32-bit segment size.
    PutBytes({});
    std::unique_ptr<KRN_BaseField> blob(KRN_CreateField("b", kFieldTypeBLOB));
    static_cast<BF_BLOB*>(blob.get())->SetSegmentSize(512, false);
    blob->WriteToStream(mStream.get());
    EXPECT_EQ(AllBytes(), RecordBytes(Big())
                              .Text("b")
                              .U8(kFieldTypeBLOB)
                              .U16(kFieldStorage)
                              .U32(512)
                              .Bytes());
}

// Records assembled by hand and read under a format version.
struct StreamCase {
    const char* label;
    uint32_t version;
    // Gets a builder already set to the stream's byte order and returns it by value, so one row
    // serves both orders.
    std::function<RecordBytes(RecordBytes)> record;
    std::string expected;  // Describe of the field read
};

// The stream holds no compression level: flags 0x0140 give a compressor of level 9, and 0x0100
// gives none. A record from before 292 has no segment size either and gets 1024, unlike an item
// without one, which gets 128. The data size of a string is its maximum length plus one, as in 40
// and 41.
const StreamCase kStreamCases[] = {
    {"StringWithMethod", 390,
     [](RecordBytes r) {
         return r.Text("Total").U8(10).U16(0x0417).Text("a*b").U16(40).U16(0x1234);
     },
     "name 'Total' type 10 flags 0x417 method 'a*b' max 40 language ASCII size 41"},
    // 0x0004 and 0x0100 are taken as stored.
    {"FlagWordWhole", 390, [](RecordBytes r) { return r.Text("n").U8(6).U16(0x0007); },
     "name 'n' type 6 flags 0x7 method none"},
    // Before 384 the method's length and text are not in the record: the
    // next bytes are the class's own.
    {"MethodUnreadAt292", 292,
     [](RecordBytes r) { return r.Text("s").U8(10).U16(0x0400).U16(33).U16(0); },
     "name 's' type 10 flags 0x400 method none max 33 language ASCII size 34"},
    {"MaxLengthOneByteBefore292", 289,
     [](RecordBytes r) { return r.Text("s").U8(10).U16(0x0100).U8(12).U16(0); },
     "name 's' type 10 flags 0x100 method none max 12 language ASCII size 13"},
    {"NoLanguageWordInVersion1", 1,
     [](RecordBytes r) { return r.Text("s").U8(26).U16(0x0100).U8(7); },
     "name 's' type 26 flags 0x100 method none max 7 language ASCII size 8"},
    {"BLOBSegment", 390,
     [](RecordBytes r) { return r.Text("p").U8(19).U16(0x0140).U32(2048); },
     "name 'p' type 19 flags 0x140 method none segment 2048 level 9"},
    // The language word is never interpreted: the default language.
    {"TextLanguageWord", 390,
     [](RecordBytes r) { return r.Text("t").U8(17).U16(0x0100).U32(2048).U16(0x1234); },
     "name 't' type 17 flags 0x100 method none segment 2048 level -1 language ASCII"},
    {"BLOBWithoutSegmentBefore292", 289,
     [](RecordBytes r) { return r.Text("p").U8(21).U16(0x0100); },
     "name 'p' type 21 flags 0x100 method none segment 1024 level -1"},
    {"NameOf255Bytes", 390,
     [](RecordBytes r) { return r.Text(std::string(255, 'x')).U8(2).U16(0x0101); },
     "name '" + std::string(255, 'x') + "' type 2 flags 0x101 method none"},
};

TEST_P(FieldStream, HandAssembledRecordsRead) {
    for (const StreamCase& c : kStreamCases) {
        SCOPED_TRACE(c.label);
        // Must be alive while the record is read, since the version decides which parts the reader
        // expects. Being inside the loop, it ends with its row.
        FormatVersionScope version(c.version);
        const std::vector<uint8_t> bytes = c.record(RecordBytes(Big())).Bytes();
        PutBytes(bytes);
        std::unique_ptr<KRN_BaseField> f(KRN_ReadFieldFromStream(mStream.get()));
        EXPECT_EQ(Describe(f.get()), c.expected);
        EXPECT_EQ(mStream->GetPosition(), bytes.size()) << "the whole record and no more";
    }
}

TEST_P(FieldStream, DamagedRecordsGive321) {
    FormatVersionScope version(kStreamFormat);
    // The record is 23 bytes long, so the loop tries the lengths 0 to 22. At 21 only the language
    // word is gone, and though its value is never used the read must still fail.
    const std::vector<uint8_t> whole =
        RecordBytes(Big()).Text("Total").U8(10).U16(0x0410).Text("a*b").U16(40).U16(0).Bytes();
    // Every record cut short, at every byte.
    for (size_t n = 0; n < whole.size(); ++n) {
        SCOPED_TRACE("cut to " + std::to_string(n) + " bytes");
        PutBytes(std::vector<uint8_t>(whole.begin(), whole.begin() + long(n)));
        // The delete frees the field should a cut record be read after all; the test then fails on
        // the code and doesn't leak.
        EXPECT_EQ(CodeOf([&] { delete KRN_ReadFieldFromStream(mStream.get()); }),
                  kErrCantReadDomain);
    }
    // Types 0 and 29 raise an error here, while an item with type 29 only yields no field. The
    // name of 256 bytes is one over the 255 that kStreamCases shows to be accepted. The two huge
    // lengths must be refused with the same code, though far fewer bytes follow them.
    const std::pair<const char*, std::vector<uint8_t>> damaged[] = {
        {"Type29", RecordBytes(Big()).Text("d").U8(29).U16(0x0100).Bytes()},
        {"Type0", RecordBytes(Big()).Text("d").U8(0).U16(0x0100).Bytes()},
        {"NameOf256Bytes", RecordBytes(Big()).Text(std::string(256, 'x')).U8(6).U16(0).Bytes()},
        {"NameLengthPastTheEnd", RecordBytes(Big()).U32(0xFFFFFFF0).U8(6).U16(0).Bytes()},
        {"MethodLengthPastTheEnd",
         RecordBytes(Big()).Text("m").U8(6).U16(0x0400).U32(0x7FFFFFFF).Bytes()},
    };
    for (const auto& [label, bytes] : damaged) {
        SCOPED_TRACE(label);
        PutBytes(bytes);
        EXPECT_EQ(CodeOf([&] { delete KRN_ReadFieldFromStream(mStream.get()); }),
                  kErrCantReadDomain);
    }
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, FieldStream, ::testing::ValuesIn(field_test::kByteOrders),
                         [](const ::testing::TestParamInfo<uint8_t>& info) {
                             // Becomes the last part of each test's name, so a failure shows the
                             // byte order it happened in.
                             return std::string(field_test::ByteOrderName(info.param));
                         });

}  // namespace
