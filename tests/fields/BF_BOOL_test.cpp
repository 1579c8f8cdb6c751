// The Boolean field: its flag rules, assignment, the bit file as values
// (in both byte orders, across a reopening) and as the index answering value
// and range searches against a model, its length per record count, the raw
// column write, the sort map, and a blanked field reading back a value.
#include "fields/BF_BOOL.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "fields/BF_Numbers.h"
#include "kernel/KRN_ArraySet.h"
#include "kernel/KRN_BitSetFile.h"
#include "kernel/KRN_SM.h"
#include "tests/fields/FieldTableTestSupport.h"

namespace {

using field_test::Members;

// The Boolean field fixes its own index flags: requests to make it unique or nullable, or to drop
// the index, leave the flags as they were, while the by-words flag is accepted.
TEST(BoolField, AlwaysIndexedNeverUniqueOrNullableByAFlagChange) {
    BF_BOOL f("b");
    EXPECT_EQ(f.GetFlags(), kFieldStorage | kFieldIndexed);
    EXPECT_FALSE(f.GetNullFlag());
    f.SetFlags(kFieldUnique | kFieldNullable, false);
    EXPECT_EQ(f.GetFlags(), kFieldStorage | kFieldIndexed);
    f.ClearFlags(kFieldIndexed, false);
    EXPECT_EQ(f.GetFlags(), kFieldStorage | kFieldIndexed);
    f.SetFlags(kFieldByWords, false);
    EXPECT_EQ(f.GetFlags(), kFieldStorage | kFieldIndexed | kFieldByWords);
    // No index object is created although the indexed flag is set, and BuildIndex still reports
    // success. The searches tested below are answered from the bit file instead.
    EXPECT_EQ(f.NewIndex(false), nullptr);
    EXPECT_TRUE(f.BuildIndex());
    EXPECT_EQ(f.GetDataSize(), 1u);
    EXPECT_EQ(f.GetMaxTextLength(), 5);
    EXPECT_EQ(f.GetKeyTraits().mRootSlots, 2);
    const uint8_t a = 1, b = 0;
    // Comparison orders false before true: 1 against 0 gives 1, and the field's own false against
    // 1 gives -1.
    EXPECT_EQ(f.CompareValues(&a, &b), 1);
    f.SetValue(false);
    EXPECT_EQ(f.CompareToValue(&a), -1);
    // The number is reduced to one byte, so 300 becomes 300 - 256 = 44, and the key is not
    // normalised to 0 or 1. Parsing stops at the space and leaves the cursor there for the next
    // key.
    const char* cursor = "300 rest";
    std::unique_ptr<KRN_String> key(f.ParseKey(&cursor));
    EXPECT_STREQ(key->CStr(), "44");
    EXPECT_STREQ(cursor, " rest");
}

// Each source is set from text and assigned to a Boolean. Only the lowest byte decides: 256 is
// 0x100 and gives false, 257 is 0x101 and gives true, and -1 has a low byte of 0xFF and gives
// true. Doubles lose their fraction first, so 0.9 becomes 0, and 256.5 becomes 256, which is false
// again.
TEST(BoolField, AssignTestsTheLowestByteOfIntegersAndTruncatesFloats) {
    struct Case {
        const char* name;
        // A lambda without captures converts to this plain function pointer, so every row can
        // build its own source type. The caller owns the new field.
        KRN_BaseField* (*make)();
        const char* text;
        uint8_t expected;
    };
    const Case cases[] = {
        {"Long256", [] { return static_cast<KRN_BaseField*>(new BF_LONG("s")); }, "256", 0},
        {"Long257", [] { return static_cast<KRN_BaseField*>(new BF_LONG("s")); }, "257", 1},
        {"ShortMinusOne", [] { return static_cast<KRN_BaseField*>(new BF_SHORT("s")); }, "-1", 1},
        {"Medium256", [] { return static_cast<KRN_BaseField*>(new BF_Medium("s")); }, "256", 0},
        {"DoubleTruncated", [] { return static_cast<KRN_BaseField*>(new BF_DOUBLE("s")); }, "1.9",
         1},
        {"DoubleBelowOne", [] { return static_cast<KRN_BaseField*>(new BF_DOUBLE("s")); }, "0.9",
         0},
        {"Double256", [] { return static_cast<KRN_BaseField*>(new BF_DOUBLE("s")); }, "256.5", 0},
        {"LLongLowByte", [] { return static_cast<KRN_BaseField*>(new BF_LLong("s")); },
         "4294967297", 1},
        {"Bool", [] { return static_cast<KRN_BaseField*>(new BF_BOOL("s")); }, "true", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<KRN_BaseField> source(c.make());
        source->SetString(c.text);
        BF_BOOL f("b");
        // Start from the opposite value with the changed flag cleared, so an Assign that did
        // nothing would fail both checks.
        f.SetValue(!c.expected);
        f.SetChanged(false);
        f.Assign(source.get());
        EXPECT_EQ(f.GetValue(), c.expected != 0);
        EXPECT_TRUE(f.IsChanged());
        EXPECT_FALSE(f.GetNullFlag());
    }
    // A NULL source gives a NULL flag and 0.
    BF_LONG nullable("n", kFieldNullable);
    // The source is blanked while the target holds true, which shows that a NULL source overwrites
    // the old value as well as setting the NULL flag.
    nullable.SetBlank();
    BF_BOOL f("b");
    f.SetValue(true);
    f.Assign(&nullable);
    EXPECT_TRUE(f.GetNullFlag());
    EXPECT_FALSE(f.GetValue());
}

// Keeps a model beside the real table, so the tests compare search results and stored values with
// a plain map. The parameter is the byte order of the database.
class BoolStorage : public field_test::FieldTableTest,
                    public ::testing::WithParamInterface<uint8_t> {
protected:
    // The records of the model whose value is v.
    std::vector<uint32_t> Holding(bool v) const {
        // The map is ordered by record number, so the list comes out ascending and can be compared
        // directly with the members of a found set.
        std::vector<uint32_t> out;
        for (const auto& [r, value] : mModel)
            if (value == v) out.push_back(r);
        return out;
    }
    std::vector<uint32_t> Live() const {
        std::vector<uint32_t> out;
        for (const auto& entry : mModel) out.push_back(entry.first);
        return out;
    }
    // 40 records with the value of r % 3 == 0, records 5, 6 and 40 deleted.
    void Fill(BF_BOOL* f) {
        // True goes to the multiples of 3, which makes 13 of the 40 records. After the deletions
        // 37 records are live, 12 true and 25 false.
        for (uint32_t r = 1; r <= 40; ++r) {
            f->SetValue(r % 3 == 0);
            // The assertion ties the model to the table: record numbers must be handed out from 1
            // without gaps, or the map keys would name other records.
            ASSERT_EQ(mTable->AddRecord(false), r);
            mModel[r] = r % 3 == 0;
        }
        // Records 5 (false) and 6 (true) leave holes inside the file, while 40 is the last record,
        // so deleting it lowers the physical count to 39.
        for (uint32_t r : {5u, 6u, 40u}) {
            ASSERT_TRUE(mTable->GoToRecord(r));
            mTable->DeleteRecord(true);
            mModel.erase(r);
        }
    }
    // Expected value of each live record, keyed by record number. Deleted records are erased, so a
    // search that still returns one fails.
    std::map<uint32_t, bool> mModel;
};

TEST_P(BoolStorage, ValuesSurviveAReopeningAndABlankedFieldReadsAValue) {
    MakeDataBase(GetParam());
    auto* f = Attach(new BF_BOOL("b"));
    OpenTable();
    Fill(f);
    ReopenDataBase();
    // The field attached before the reopening is not used again. A new one is attached before the
    // table opens, and it has to read the values from the file.
    f = Attach(new BF_BOOL("b"));
    OpenTable();
    for (const auto& [r, v] : mModel) {
        SCOPED_TRACE(r);
        // The table blanks its fields before a new record; a Boolean read
        // after that must give a value, not NULL.
        mTable->SetBlank();
        ASSERT_TRUE(mTable->GoToRecord(r));
        EXPECT_EQ(f->GetValue(), v);
        EXPECT_FALSE(f->GetNullFlag());
        std::unique_ptr<KRN_String> text(f->GetString(5));
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text->CStr(), v ? "1" : "0");
    }
    // The bit file is trimmed with the table: 39 physical records.
    EXPECT_EQ(mTable->GetPhysicalCount(), 39u);
    // One bit per record, rounded up to whole bytes: (39 - 1) / 8 + 1 = 5.
    EXPECT_EQ(LengthOf(f->GetDescriptor()->mDataFile), 5u);
    // Reading into a buffer leaves the flags.
    uint8_t bit = 7;
    // The buffer starts at 7, a value no read returns, so both reads are seen to write it. Record
    // 3 holds true, and the changed flag set here must survive the read.
    f->SetChanged(true);
    EXPECT_EQ(f->ReadValue(3, &bit), 1u);
    EXPECT_EQ(bit, 1);
    EXPECT_TRUE(f->IsChanged());
    // A record number far past the end of the file still reports one byte read, and the value is
    // 0.
    EXPECT_EQ(f->ReadValue(1000, &bit), 1u);
    EXPECT_EQ(bit, 0);
}

TEST_P(BoolStorage, ValueAndRangeSearchesReadTheBitFile) {
    MakeDataBase(GetParam());
    auto* f = Attach(new BF_BOOL("b"));
    OpenTable();
    Fill(f);
    const uint8_t zero = 0, one = 1;
    EXPECT_EQ(Members(f->FindValue(&one)), Holding(true));
    EXPECT_EQ(Members(f->FindValue(&zero)), Holding(false));  // deleted records left out
    // With a null pointer the search takes the field's current value, so that value is set first.
    f->SetValue(true);
    EXPECT_EQ(Members(f->FindValue(nullptr)), Holding(true));
    std::unique_ptr<KRN_ArraySet> array(f->FindValueArray(&zero));
    EXPECT_EQ(std::vector<uint32_t>(array->GetItems(), array->GetItems() + array->GetCount()),
              Holding(false));

    // Every range over the two values against the model of 0 < 1.
    struct Bound {
        std::optional<uint8_t> value;
        bool inclusive;
    };
    // Five choices for each end give 25 ranges, among them reversed ones such as low 1 with high
    // 0.
    const Bound bounds[] = {{std::nullopt, false}, {0, true}, {0, false}, {1, true}, {1, false}};
    for (const Bound& low : bounds) {
        for (const Bound& high : bounds) {
            SCOPED_TRACE(testing::Message()
                         << (low.value ? int(*low.value) : -1) << low.inclusive << " "
                         << (high.value ? int(*high.value) : -1) << high.inclusive);
            std::vector<uint32_t> expected;
            for (const auto& [r, v] : mModel) {
                const uint8_t x = v ? 1 : 0;
                bool in = true;
                // The ordinary interval rule is enough when at least one side is open. With two
                // bounds its result is replaced by the rules below.
                if (low.value) in = in && (low.inclusive ? x >= *low.value : x > *low.value);
                if (high.value) in = in && (high.inclusive ? x <= *high.value : x < *high.value);
                // The same value as both bounds is that value, whatever the
                // inclusiveness; an inclusive pair of different values is
                // every record, whichever way round.
                if (low.value && high.value) {
                    // Examples of the two-bound rules: low 1 exclusive with high 1 inclusive finds
                    // the true records; low 0 exclusive with high 1 inclusive also finds true; low
                    // 0 inclusive with high 1 exclusive finds false; and 0 to 1 with both
                    // exclusive finds nothing.
                    if (*low.value == *high.value)
                        in = x == *low.value;
                    else if (low.inclusive && high.inclusive)
                        in = true;
                    else if (high.inclusive)
                        in = x == *high.value;
                    else if (low.inclusive)
                        in = x == *low.value;
                    else
                        in = false;
                }
                if (in) expected.push_back(r);
            }
            // The pointers lead into the bounds array, which outlives the calls. A null pointer
            // stands for an open end.
            const uint8_t* l = low.value ? &*low.value : nullptr;
            const uint8_t* h = high.value ? &*high.value : nullptr;
            EXPECT_EQ(Members(f->FindRange(l, low.inclusive, h, high.inclusive)), expected);
            std::unique_ptr<KRN_ArraySet> a(f->FindRangeArray(l, low.inclusive, h, high.inclusive));
            EXPECT_EQ(std::vector<uint32_t>(a->GetItems(), a->GetItems() + a->GetCount()),
                      expected);
        }
    }
    // Text bounds read as Booleans.
    const KRN_String yes("TRUE"), no("0");
    // The text TRUE reads as 1 and 0 as false. Equal bounds give the true records although one is
    // exclusive, the reversed inclusive pair gives all live records, and nothing lies below an
    // exclusive 0.
    EXPECT_EQ(Members(f->FindRangeText(&yes, true, &yes, false)), Holding(true));
    EXPECT_EQ(Members(f->FindRangeText(&yes, true, &no, true)), Live());
    EXPECT_EQ(Members(f->FindRangeText(nullptr, false, &no, false)), std::vector<uint32_t>());
}

TEST_P(BoolStorage, TheSortMapRanksSetRecordsAfterTheOthers) {
    MakeDataBase(GetParam());
    auto* f = Attach(new BF_BOOL("b"));
    OpenTable();
    Fill(f);
    // Without the request to build, no map is returned, because none exists yet.
    EXPECT_EQ(f->GetSortMap(false), nullptr);
    KRN_SM* map = f->GetSortMap(true);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->Get(0), 1u);  // more than two live records
    for (uint32_t r = 1; r <= mTable->GetPhysicalCount(); ++r) {
        SCOPED_TRACE(r);
        // Deleted records inside the file get rank 1 like the false ones. Record 6 was true before
        // its deletion, so its old value must not give it rank 2.
        const auto it = mModel.find(r);
        EXPECT_EQ(map->Get(r), it != mModel.end() && it->second ? 2u : 1u);
    }
    // The same map while no record is added; a removal writes rank 0, an
    // insertion drops it.
    EXPECT_EQ(f->GetSortMap(false), map);
    f->RemoveKey(true, 7);
    EXPECT_EQ(map->Get(7), 0u);
    // After an insertion the descriptor no longer holds the map, so the pointer in this test must
    // not be used from here on.
    f->InsertKey(7, nullptr, nullptr, true);
    EXPECT_EQ(f->GetDescriptor()->mSortMap, nullptr);
}

TEST_P(BoolStorage, TheBitFileLengthFollowsThePhysicalRecords) {
    MakeDataBase(GetParam());
    auto* f = Attach(new BF_BOOL("b"));
    OpenTable();
    KRN_String report;
    EXPECT_TRUE(f->DiagnoseRecords(report, true));  // an empty table, an empty file
    EXPECT_EQ(LengthOf(f->GetDescriptor()->mDataFile), 0u);
    // The lengths are 2, 3, 1 and 0 bytes, so the file has to shrink as well as grow.
    for (uint32_t n : {16u, 17u, 8u, 0u}) {
        SCOPED_TRACE(n);
        f->SetRecordCount(n);
        // Zero needs its own case: n is unsigned, so n - 1 would wrap round to the largest value
        // instead of giving an empty file.
        EXPECT_EQ(LengthOf(f->GetDescriptor()->mDataFile), n == 0 ? 0u : (n - 1) / 8 + 1);
    }
    for (uint32_t r = 1; r <= 17; ++r) mTable->AddRecord(false);
    EXPECT_TRUE(f->DiagnoseRecords(report, true));
    EXPECT_TRUE(report.IsEmpty());
    // Stretch only the bit file, to 40 / 8 = 5 bytes, while the table stays at 17 records and
    // needs 3. The mismatch is reported in the result either way, and the text is written only
    // when the second argument is true.
    f->SetRecordCount(40);
    EXPECT_FALSE(f->DiagnoseRecords(report, false));
    EXPECT_TRUE(report.IsEmpty());
    EXPECT_FALSE(f->DiagnoseRecords(report, true));
    EXPECT_STREQ(report.CStr(),
                 "(!) Table has 17 physical records so Bool field must have length = 3 but it "
                 "is = 5\n");
}

TEST_P(BoolStorage, RawDataFillsTheColumnButNeverGrowsIt) {
    MakeDataBase(GetParam());
    auto* f = Attach(new BF_BOOL("b"));
    OpenTable();
    for (uint32_t r = 1; r <= 12; ++r) mTable->AddRecord(false);
    ASSERT_TRUE(mTable->GoToRecord(9));  // the window now holds the second byte
    // The lowest bit belongs to the first record of a byte: 0x81 sets records 1 and 8, and 0x0F
    // sets records 9 to 12. Twelve records need two bytes, so the last two given bytes are
    // dropped.
    const uint8_t bytes[] = {0x81, 0x0F, 0xFF, 0xFF};
    f->SetRawData(bytes, sizeof bytes);
    EXPECT_EQ(LengthOf(f->GetDescriptor()->mDataFile), 2u);
    const std::vector<uint32_t> expected = {1, 8, 9, 10, 11, 12};
    // The search value here is 0x81, not 1: any nonzero byte asks for the true records.
    EXPECT_EQ(Members(f->FindValue(&bytes[0])), expected);
    // Record 9 was current before the raw write, so reading it again shows that the new byte
    // replaced the one held in the window.
    ASSERT_TRUE(mTable->GoToRecord(9));
    EXPECT_TRUE(f->GetValue());
    ASSERT_TRUE(mTable->GoToRecord(2));
    EXPECT_FALSE(f->GetValue());
}

TEST_P(BoolStorage, TheOldValueOfAnUpdateIsTheStoredBit) {
    MakeDataBase(GetParam());
    auto* f = Attach(new BF_BOOL("b"));
    OpenTable();
    f->SetValue(true);
    mTable->AddRecord(false);
    ASSERT_TRUE(mTable->GoToRecord(1));
    f->SetValue(false);
    // The field already holds the new value false, so the old value has to come from the file,
    // where the bit is still 1.
    f->LoadOldValue();
    ASSERT_NE(f->GetOldValuePtr(), nullptr);
    EXPECT_EQ(*f->GetOldValuePtr(), 1);
    EXPECT_TRUE(f->IsValueChanged());
    field_test::UpdateRecordWithKeys(*mTable);
    ASSERT_TRUE(mTable->GoToRecord(1));
    EXPECT_FALSE(f->GetValue());
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, BoolStorage, ::testing::ValuesIn(field_test::kByteOrders),
                         [](const ::testing::TestParamInfo<uint8_t>& info) {
                             return std::string(field_test::ByteOrderName(info.param));
                         });

}  // namespace
