// The date and time fields: assignment from text and from the halves of a
// date-time as a table, each field's text in its own database's settings,
// key parsing, keys that order chronologically, and a conversion after the
// database whose settings a field used has gone.
#include "fields/BF_Dates.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>

#include "fields/KRN_ValueText.h"
#include "tests/fields/FieldTableTestSupport.h"

namespace {

const KRN_DateTimeFormat kDefault;

int32_t Date(int32_t y, uint32_t m, uint32_t d) {
    return KRN_PackDate(y, m, d);
}

uint32_t Time(uint32_t h, uint32_t m, uint32_t s) {
    return KRN_PackTime(h, m, s);
}

int64_t DateTime(int32_t date, uint32_t time) {
    return KRN_PackDateTime(date, time);
}

// A text source (the String field comes later).
class TextSource : public BF_ULONG {
public:
    // The type code is overwritten with kFieldTypeString after the BF_ULONG base is built, so a
    // target's Assign sees a text field. The value pointer is aimed at the object's own buffer, so
    // a copied TextSource would still point into the original. At most 39 characters are taken,
    // and longer text is cut without notice.
    explicit TextSource(const char* text) : BF_ULONG("text") {
        std::strncpy(mText, text, sizeof mText - 1);
        mValue = reinterpret_cast<uint8_t*>(mText);
        mDescriptor->mType = kFieldTypeString;
        mNull = 0;
    }
    // This gives the size of the whole buffer, 40 bytes, not the length of the text in it.
    uint32_t GetDataSize() const override { return sizeof mText; }

private:
    // The zero fill supplies the terminator: strncpy writes at most 39 bytes, so the last byte
    // stays 0 even for text that is cut.
    char mText[40] = {};
};

// The caller owns the new field. A type code outside the three gives nullptr, which the callers
// here do not check, so a new table row must keep to these types.
KRN_BaseField* NewDateField(KRN_FieldType type, const char* name) {
    switch (type) {
        case kFieldTypeDate:
            return new BF_DATE(name, kFieldNullable);
        case kFieldTypeTime:
            return new BF_TIME(name, kFieldNullable);
        case kFieldTypeDateTime:
            return new BF_DateTime(name, kFieldNullable);
        default:
            return nullptr;
    }
}

// The value bytes of a date, time or date-time field, widened.
int64_t ValueOf(KRN_BaseField* f) {
    // The cast is unchecked, so the field must really derive from BF_FixedNumber. Widening to 64
    // bits lets one expected-value column serve the 4-byte and 8-byte types alike.
    return static_cast<BF_FixedNumber*>(f)->GetSigned();
}

struct AssignCase {
    const char* name;
    KRN_FieldType target;
    // What the target holds before the assignment. A value other than 0 lets a row tell "left
    // alone" from "cleared", and shows which half of a date-time survives.
    int64_t before;
    const char* sourceKind;  // "date", "time", "datetime", "long", "text", "null"
    // Ignored for "text" rows, which use sourceText instead.
    int64_t sourceValue;
    const char* sourceText;
    int64_t after;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// bytes of the struct.
void PrintTo(const AssignCase& c, std::ostream* os) {
    *os << c.name;
}

// These constants are initialized at run time in the order they are written. kEveLate needs kEve
// and kLate, and the case table needs all four, so the order must stay.
const int32_t kEve = Date(1999, 12, 31);
const uint32_t kLate = Time(23, 59, 58);
const int64_t kEveLate = DateTime(kEve, kLate);
const int64_t kEarlier = DateTime(Date(2001, 2, 3), Time(4, 5, 6));

// In DateToDateTimeKeepsTheTime the target starts at 2001-02-03 04:05:06, is assigned the date
// 1999-12-31 and ends at 1999-12-31 04:05:06. The rows that start at 5 pair a date with a time,
// which share no half, so the 5 must remain.
const AssignCase kAssignCases[] = {
    {"DateTimeToDate", kFieldTypeDate, 0, "datetime", kEveLate, nullptr, kEve},
    {"DateTimeToTime", kFieldTypeTime, 0, "datetime", kEveLate, nullptr, kLate},
    {"DateTimeToDateTime", kFieldTypeDateTime, 0, "datetime", kEveLate, nullptr, kEveLate},
    {"DateToDateTimeKeepsTheTime", kFieldTypeDateTime, kEarlier, "date", kEve, nullptr,
     DateTime(kEve, Time(4, 5, 6))},
    {"TimeToDateTimeKeepsTheDate", kFieldTypeDateTime, kEarlier, "time", kLate, nullptr,
     DateTime(Date(2001, 2, 3), kLate)},
    {"DateToDate", kFieldTypeDate, 5, "date", kEve, nullptr, kEve},
    {"DateToTimeLeavesIt", kFieldTypeTime, 5, "date", kEve, nullptr, 5},
    {"TimeToDateLeavesIt", kFieldTypeDate, 5, "time", kLate, nullptr, 5},
    {"LongLeavesTheDate", kFieldTypeDate, kEve, "long", 7, nullptr, kEve},
    {"TextToDate", kFieldTypeDate, 0, "text", 0, "12/31/99", kEve},
    {"TextToTime", kFieldTypeTime, 0, "text", 0, "23:59:58", kLate},
    {"TextToDateTime", kFieldTypeDateTime, 0, "text", 0, "12/31/1999 23:59:58", kEveLate},
    {"NullGivesZero", kFieldTypeDateTime, kEveLate, "null", 0, nullptr, 0},
};

class DateAssign : public ::testing::TestWithParam<AssignCase> {};

// Each row builds a target and a source, runs one Assign, then checks the changed flag, the NULL
// flag and the value.
TEST_P(DateAssign, ReadsTextAndTheHalvesOfADateTime) {
    const AssignCase& c = GetParam();
    std::unique_ptr<KRN_BaseField> target(NewDateField(c.target, "t"));
    static_cast<BF_FixedNumber*>(target.get())->SetSigned(c.before);
    // Cleared so that the check after Assign proves that Assign itself set the flag.
    target->SetChanged(false);
    std::unique_ptr<KRN_BaseField> source;
    const std::string kind = c.sourceKind;
    if (kind == "text") {
        source = std::make_unique<TextSource>(c.sourceText);
    } else if (kind == "long") {
        source = std::make_unique<BF_LONG>("s", kFieldNullable);
    } else {
        // Both "datetime" and "null" end in the last branch, so the NULL source is a date-time
        // field that is blanked below.
        source.reset(NewDateField(kind == "date"   ? kFieldTypeDate
                                  : kind == "time" ? kFieldTypeTime
                                                   : kFieldTypeDateTime,
                                  "s"));
    }
    // A text source holds characters rather than a number, so it must not be given a numeric
    // value.
    if (kind != "text") static_cast<BF_FixedNumber*>(source.get())->SetSigned(c.sourceValue);
    if (kind == "null") source->SetBlank();
    target->Assign(source.get());
    // This holds for every row, including those where the value stays as it was: assigning a date
    // to a time leaves 5 but still marks the field changed.
    EXPECT_TRUE(target->IsChanged());
    EXPECT_EQ(target->IsNull(), kind == "null");
    EXPECT_EQ(ValueOf(target.get()), c.after);
}

INSTANTIATE_TEST_SUITE_P(Cases, DateAssign, ::testing::ValuesIn(kAssignCases),
                         [](const ::testing::TestParamInfo<AssignCase>& info) {
                             // GoogleTest makes this part of the test's name, so case names must
                             // be unique and free of spaces and punctuation.
                             return std::string(info.param.name);
                         });

TEST(DateFields, RowsKeysAndParsedKeys) {
    BF_DATE date("d");
    BF_TIME time("t");
    BF_DateTime both("dt");
    EXPECT_EQ(date.GetType(), kFieldTypeDate);
    EXPECT_EQ(time.GetType(), kFieldTypeTime);
    EXPECT_EQ(both.GetType(), kFieldTypeDateTime);
    EXPECT_EQ(date.GetMaxTextLength(), kDateMaxText);
    EXPECT_EQ(time.GetMaxTextLength(), kTimeMaxText);
    EXPECT_EQ(both.GetMaxTextLength(), kDateTimeMaxText);
    EXPECT_EQ(both.GetDataSize(), 8u);
    EXPECT_EQ(date.GetKeyTraits().mRootSlots, 256);
    EXPECT_EQ(both.GetKeyTraits().mRootSlots, 0);

    // Chronological order: negative years first, then by month and day.
    const int32_t order[] = {Date(-5, 3, 1), Date(0, 1, 1), Date(1999, 12, 31), Date(2000, 1, 1),
                             Date(2000, 2, 1)};
    // Only neighbours are compared, so the array must be written in ascending order. Adding 1 to
    // i, rather than subtracting from the size, keeps the unsigned arithmetic from wrapping.
    for (size_t i = 0; i + 1 < std::size(order); ++i)
        EXPECT_EQ(date.CompareValues(&order[i], &order[i + 1]), -1) << i;
    // The hour outweighs minutes and seconds, so 1:59:59 sorts below 2:00:00. Hours are not
    // limited to a day.
    const uint32_t times[] = {Time(1, 59, 59), Time(2, 0, 0), Time(65535, 0, 0)};
    for (size_t i = 0; i + 1 < std::size(times); ++i)
        EXPECT_EQ(time.CompareValues(&times[i], &times[i + 1]), -1) << i;
    // The earlier date carries the larger time, so the result is -1 only if the date half decides
    // first.
    const int64_t moments[] = {DateTime(Date(1999, 12, 31), Time(23, 59, 59)),
                               DateTime(Date(2000, 1, 1), Time(0, 0, 0))};
    EXPECT_EQ(both.CompareValues(&moments[0], &moments[1]), -1);

    // ParseKey: the packed value in decimal; the cursor stays.
    const char* text = "12/31/1999 rest";
    const char* cursor = text;
    // ParseKey returns a new string that the caller must free, hence the unique_ptr.
    std::unique_ptr<KRN_String> key(date.ParseKey(&cursor));
    EXPECT_EQ(cursor, text);
    EXPECT_STREQ(key->CStr(), std::to_string(kEve).c_str());
    const char* t = "23:59:58";
    key.reset(time.ParseKey(&t));
    EXPECT_STREQ(key->CStr(), std::to_string(kLate).c_str());
    const char* dt = "12/31/1999 23:59:58";
    key.reset(both.ParseKey(&dt));
    EXPECT_STREQ(key->CStr(), std::to_string(kEveLate).c_str());
}

TEST(DateFields, GetStringOfEveryDateTypeIsCutToSmallRooms) {
    std::unique_ptr<KRN_BaseField> fields[] = {
        std::unique_ptr<KRN_BaseField>(NewDateField(kFieldTypeDate, "d")),
        std::unique_ptr<KRN_BaseField>(NewDateField(kFieldTypeTime, "t")),
        std::unique_ptr<KRN_BaseField>(NewDateField(kFieldTypeDateTime, "dt")),
    };
    // The longest text each prints.
    static_cast<BF_FixedNumber*>(fields[0].get())->SetSigned(Date(-4194304, 12, 31));
    // 1048575 is 2^20 - 1, giving seven hour digits.
    static_cast<BF_FixedNumber*>(fields[1].get())->SetUnsigned(Time(1048575, 59, 59));
    static_cast<BF_FixedNumber*>(fields[2].get())
        ->SetSigned(DateTime(Date(-4194304, 12, 31), Time(1048575, 59, 59)));
    for (auto& f : fields) {
        SCOPED_TRACE(int(f->GetType()));
        std::unique_ptr<KRN_String> full(f->GetString(UINT32_MAX));
        // The length must match exactly, not just stay within the limit, so a maximum that is too
        // generous fails as well. The loop below cuts prefixes from this text.
        ASSERT_EQ(int32_t(full->GetLength()), f->GetMaxTextLength()) << full->CStr();
        const std::string longest = full->CStr();
        for (uint32_t room = 0; room <= longest.size(); ++room) {
            std::unique_ptr<KRN_String> s(f->GetString(room));
            // The room given to GetString counts characters without a terminator: 0 gives an empty
            // string and the full length gives the whole text.
            EXPECT_EQ(std::string(s->CStr()), longest.substr(0, room));
            char buffer[40];
            std::memset(buffer, 'x', sizeof buffer);
            f->GetStringTo(buffer, uint16_t(room));
            // The byte just past the given room must be untouched. The longest text has to stay
            // under 40 characters, or this index would leave the buffer.
            EXPECT_EQ(buffer[room], 'x');
        }
    }
}

class DateSettings : public datafile_test::DataFileTest {};

TEST_F(DateSettings, EachFieldReadsAndWritesItsOwnDatabasesSettings) {
    KRN_FileSetOnlyDataBase us;
    KRN_FileSetOnlyDataBase german;
    us.Create(Path("us").c_str(), 4096, field_test::kOwnFilesStorageMode, 0);
    german.Create(Path("de").c_str(), 4096, field_test::kOwnFilesStorageMode, 0);
    us.SetDateFormat(kDateOrderMonthDayYear);
    german.SetDateFormat(kDateOrderDayMonthYear);
    german.SetDateSeparator('.');
    german.SetTimeSeparator('-');
    {
        // Both tables use the same file ID, which works because each belongs to a different
        // database. The inner scope destroys them before the databases are closed.
        KRN_Table usTable(&us, KRN_EmbededFileID(1, kKindRecordFile, 0));
        KRN_Table deTable(&german, KRN_EmbededFileID(1, kKindRecordFile, 0));
        auto* a = new BF_DATE("a");
        auto* b = new BF_DATE("b");
        auto* t = new BF_DateTime("t");
        a->SetTable(&usTable, true, false);
        b->SetTable(&deTable, true, false);
        t->SetTable(&deTable, true, false);
        a->SetString("3/4/2021");
        // The same text gives March 4 in one database and April 3 in the other. Slashes are
        // accepted even though this database's separator is a dot.
        b->SetString("3/4/2021");
        EXPECT_EQ(a->GetValue(), Date(2021, 3, 4));
        EXPECT_EQ(b->GetValue(), Date(2021, 4, 3));
        std::unique_ptr<KRN_String> text(a->GetString(20));
        EXPECT_STREQ(text->CStr(), "03/04/2021");
        text.reset(b->GetString(20));
        EXPECT_STREQ(text->CStr(), "03.04.2021");
        // The colons are read although the time separator is '-'. The separators show in the
        // output, which is also padded to two digits.
        t->SetString("1.2.2003 4:5:6");
        text.reset(t->GetString(40));
        EXPECT_STREQ(text->CStr(), "01.02.2003 04-05-06");
        // Assignment from text reads under the target's settings.
        TextSource source("31.12.1999");
        a->Assign(&source);
        // Read month first, the text gives month 31 and day 12. It is not rejected: the month
        // keeps its low four bits, and 31 & 15 is 15.
        EXPECT_EQ(a->GetValue(), Date(1999, 31 & 15, 12));
        b->Assign(&source);
        EXPECT_EQ(b->GetValue(), kEve);
        // The centuries and the bound are the database's too.
        german.SetDateBound(0);
        // With a bound of 0 the two-digit year stays year 5, where the default settings turn 99
        // into 1999. The bound was changed after the field was attached, so the conversion uses
        // the current setting.
        b->SetString("1.1.05");
        EXPECT_EQ(b->GetValue(), Date(5, 1, 1));
    }
    german.Close();
    us.Close();
}

TEST_F(DateSettings, AConversionAfterItsDatabaseHasGoneUsesTheDefault) {
    // Held by pointer so that the database can be destroyed in the middle of the test.
    auto db = std::make_unique<KRN_FileSetOnlyDataBase>();
    db->Create(Path("gone").c_str(), 4096, field_test::kOwnFilesStorageMode, 0);
    db->SetDateFormat(kDateOrderYearMonthDay);
    db->SetDateSeparator('-');
    int32_t value = 0;
    {
        KRN_Table table(db.get(), KRN_EmbededFileID(1, kKindRecordFile, 0));
        auto* f = new BF_DATE("d");
        f->SetTable(&table, true, false);
        f->SetString("2021-3-4");
        // The packed number is copied out because it carries no settings and can be converted
        // again once the table and database are gone.
        value = f->GetValue();
        std::unique_ptr<KRN_String> text(f->GetString(20));
        EXPECT_STREQ(text->CStr(), "2021-03-04");
    }
    db->Close();
    db.reset();
    // Nothing points at the freed copy: a conversion without a database
    // reads the process default (the sanitizer sees any stale read).
    char out[kValueTextRoom];
    KRN_ValueToString(&value, kFieldTypeDate, out, sizeof out, KRN_GetDefaultDateTimeFormat());
    EXPECT_STREQ(out, "03/04/2021");
    // This field never gets a table, so its text comes out month first with slashes, not in the
    // year-first form the destroyed database used.
    BF_DATE unattached("u");
    unattached.SetValue(value);
    std::unique_ptr<KRN_String> text(unattached.GetString(20));
    EXPECT_STREQ(text->CStr(), "03/04/2021");
}

}  // namespace
