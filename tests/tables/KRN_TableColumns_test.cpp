// A kernel table with a column of every fixed-width type, plain and (where
// the type can be) Nullable and Indexed, in databases of both byte orders:
// boundary values, NULLs, NaN, negative zero and negative years added with
// their keys, half of them updated through the update protocol, some
// deleted, the database closed and opened again; then every value against a
// model, every index's key count against the live count, and every key and
// range search against a brute-force scan in the field's own order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "fields/BF_BOOL.h"
#include "fields/BF_Dates.h"
#include "fields/BF_Numbers.h"
#include "fields/BF_TablePTR.h"
#include "fields/F_ID.h"
#include "fields/KRN_ValueText.h"
#include "kernel/KRN_BitSet.h"
#include "pages/KRN_SecondaryIndex.h"
#include "tests/fields/FieldTableTestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Column {
    const char* name;
    KRN_BaseField* (*make)(const char* name, KRN_FieldFlags flags);
    std::vector<const char*> texts;
    bool nullableIndexed;  // a second column of the type, Nullable and Indexed
};

template <class F>
KRN_BaseField* Make(const char* name, KRN_FieldFlags flags) {
    return new F(name, flags);
}

KRN_BaseField* MakeTablePtr(const char* name, KRN_FieldFlags flags) {
    return new BF_TablePTR(name, nullptr, flags);
}

KRN_BaseField* MakeID(const char* name, KRN_FieldFlags) {
    return new F_ID(name);
}

const std::vector<Column>& Columns() {
    static const std::vector<Column> columns = {
        {"Boolean", Make<BF_BOOL>, {"1", "0", "TRUE", "0"}, false},
        {"Byte", Make<BF_BYTE>, {"0", "255", "1", "128", "255"}, true},
        {"Short", Make<BF_SHORT>, {"-32768", "32767", "0", "-1", "5"}, true},
        {"UShort", Make<BF_USHORT>, {"0", "65535", "1", "32768"}, true},
        {"Long", Make<BF_LONG>, {"-2147483648", "2147483647", "0", "-1", "42"}, true},
        {"ULong", Make<BF_ULONG>, {"0", "4294967295", "1", "2147483648"}, true},
        {"Medium", Make<BF_Medium>, {"-8388608", "8388607", "0", "-1", "70000"}, true},
        {"UMedium", Make<BF_UMedium>, {"0", "16777215", "1", "8388608"}, true},
        {"Float", Make<BF_FLOAT>, {"NAN", "-0", "0", "-1", "3.40282E+38", "-INF", "1.5"}, true},
        {"Double",
         Make<BF_DOUBLE>,
         {"NAN", "-0", "0", "-1", "1.797693134862315E+308", "-1.797693134862315E+308", "INF"},
         true},
        {"LLong", Make<BF_LLong>, {"-9223372036854775808", "9223372036854775807", "0", "-1"}, true},
        {"ULLong",
         Make<BF_ULLong>,
         {"0", "18446744073709551615", "1", "9223372036854775808"},
         true},
        {"Date",
         Make<BF_DATE>,
         {"-4194304/1/1", "4194303/15/31", "2000/2/29", "-1/12/31", "-5/3/1"},
         true},
        {"Time", Make<BF_TIME>, {"0:0:0", "65535:63:63", "23:59:59", "1:2:3"}, true},
        {"DateTime",
         Make<BF_DateTime>,
         {"-5/3/1 1:2:3", "4194303/15/31 65535:63:63", "2000/1/1 0:0:0", "-5/3/1 0:0:0"},
         true},
        {"RecID", MakeID, {}, false},
        // RecIDs: its leading key byte is the signed one, so the index is in
        // key order below 2^31 only.
        {"TablePtr", MakeTablePtr, {"0", "2147483647", "7", "7", "1"}, false},
    };
    return columns;
}

// One field of the table and the column it shows.
struct Slot {
    const Column* column;
    bool nullable;
    KRN_BaseField* field = nullptr;
};

// A record's value of one field: its bytes, or NULL.
using Value = std::optional<Bytes>;

class TableColumns : public field_test::FieldTableTest,
                     public ::testing::WithParamInterface<uint8_t> {
protected:
    void MakeSlots() {
        mSlots.clear();
        for (const Column& c : Columns()) {
            mSlots.push_back({&c, false});
            if (c.nullableIndexed) mSlots.push_back({&c, true});
        }
    }
    // Fields made again in the same order and attached, the table opened.
    void AttachAll() {
        // The database's own copy of the settings, as its structure would
        // keep it.
        mDataBase->SetDateFormat(kDateOrderYearMonthDay);
        for (Slot& s : mSlots) {
            const KRN_FieldFlags flags =
                s.nullable ? KRN_FieldFlags(kFieldNullable | kFieldIndexed) : 0;
            s.field = Attach(s.column->make(s.column->name, flags));
        }
        OpenTable();
    }
    static bool IsID(const Slot& s) { return s.field->GetType() == kFieldTypeID; }
    static bool IsTablePtr(const Slot& s) { return s.field->GetType() == kFieldTypeTablePtr; }

    // Puts text number k of the slot's column (NULL where asked) into the
    // field and returns the value as stored.
    Value Put(Slot& s, uint32_t k, bool makeNull) {
        KRN_BaseField* f = s.field;
        if (IsID(s)) return std::nullopt;
        if (makeNull && s.nullable) {
            f->SetBlank();
            return std::nullopt;
        }
        const char* text = s.column->texts[k % s.column->texts.size()];
        if (IsTablePtr(s)) {
            const uint32_t v = KRN_ReadULong(text);
            f->SetData(&v);
        } else {
            f->SetString(text);
        }
        Bytes bytes(f->GetDataSize());
        f->GetData(bytes.data());
        return bytes;
    }

    // Every value of the model read back.
    void CheckValues() {
        for (const auto& [r, row] : mModel) {
            ASSERT_TRUE(mTable->GoToRecord(r));
            for (size_t i = 0; i < mSlots.size(); ++i) {
                const Slot& s = mSlots[i];
                SCOPED_TRACE(testing::Message() << "record " << r << " " << s.column->name
                                                << (s.nullable ? " nullable" : ""));
                if (IsID(s)) {
                    EXPECT_EQ(static_cast<F_ID*>(s.field)->GetValue(), r);
                    continue;
                }
                EXPECT_EQ(s.field->IsNull(), !row[i].has_value());
                if (!row[i]) continue;
                Bytes bytes(s.field->GetDataSize());
                s.field->GetData(bytes.data());
                EXPECT_EQ(bytes, *row[i]);
            }
        }
    }

    // The records of the model whose value of slot i lies in the bounds, in
    // the field's own order; NULLs never do.
    std::vector<uint32_t> Scan(size_t i, const Bytes* low, bool lowInclusive, const Bytes* high,
                               bool highInclusive) {
        KRN_BaseField* f = mSlots[i].field;
        std::vector<uint32_t> out;
        for (const auto& [r, row] : mModel) {
            if (!row[i]) continue;
            const uint8_t* v = row[i]->data();
            if (low) {
                const int c = f->CompareValues(v, low->data());
                if (c < 0 || (c == 0 && !lowInclusive)) continue;
            }
            if (high) {
                const int c = f->CompareValues(v, high->data());
                if (c > 0 || (c == 0 && !highInclusive)) continue;
            }
            out.push_back(r);
        }
        return out;
    }

    void CheckIndexes() {
        const uint32_t live = mTable->GetLiveCount();
        ASSERT_EQ(live, mModel.size());
        for (size_t i = 0; i < mSlots.size(); ++i) {
            const Slot& s = mSlots[i];
            KRN_BaseField* f = s.field;
            KRN_SecondaryIndex* index = f->GetDescriptor()->mIndex;
            SCOPED_TRACE(testing::Message() << s.column->name << (s.nullable ? " nullable" : ""));
            if (!s.nullable && !IsTablePtr(s)) {
                EXPECT_EQ(index, nullptr);
                continue;
            }
            ASSERT_NE(index, nullptr);
            index->SetField(f);
            index->Open();
            // NULL records count in the key count but have no key.
            EXPECT_EQ(index->GetKeyCount(), live);
            index->Close();
            std::vector<Bytes> values;
            for (const auto& [r, row] : mModel)
                if (row[i]) values.push_back(*row[i]);
            EXPECT_EQ(field_test::Members(index->FindRangeBits(true, nullptr, nullptr, true, 0)),
                      Scan(i, nullptr, true, nullptr, true));
            for (const Bytes& v : values) {
                const std::vector<uint32_t> holders = Scan(i, &v, true, &v, true);
                f->SetData(v.data());
                index->SetField(f);
                uint32_t count = 0, lowest = 0;
                EXPECT_TRUE(index->FindKey(&count, &lowest));
                EXPECT_EQ(count, holders.size());
                EXPECT_EQ(lowest, holders.empty() ? 0 : holders.front());
            }
            // Ranges between every pair of distinct values.
            std::sort(values.begin(), values.end(), [f](const Bytes& a, const Bytes& b) {
                return f->CompareValues(a.data(), b.data()) < 0;
            });
            values.erase(std::unique(values.begin(), values.end(),
                                     [f](const Bytes& a, const Bytes& b) {
                                         return f->CompareValues(a.data(), b.data()) == 0;
                                     }),
                         values.end());
            for (const Bytes& low : values) {
                for (const Bytes& high : values) {
                    for (int inclusive = 0; inclusive < 4; ++inclusive) {
                        const bool li = inclusive & 1, hi = inclusive & 2;
                        EXPECT_EQ(field_test::Members(
                                      index->FindRangeBits(li, low.data(), high.data(), hi, 0)),
                                  Scan(i, &low, li, &high, hi));
                    }
                }
                EXPECT_EQ(
                    field_test::Members(index->FindRangeBits(false, low.data(), nullptr, true, 0)),
                    Scan(i, &low, false, nullptr, true));
                EXPECT_EQ(
                    field_test::Members(index->FindRangeBits(true, nullptr, low.data(), false, 0)),
                    Scan(i, nullptr, true, &low, false));
            }
        }
    }

    // The stored bytes of the first plain column of the type, record by
    // record, against the model.
    void CheckRawBytes(KRN_FieldType type, bool swapped) {
        for (size_t i = 0; i < mSlots.size(); ++i) {
            const Slot& s = mSlots[i];
            if (s.nullable || s.field->GetType() != type) continue;
            const uint32_t width = s.field->GetDataSize();
            const std::vector<uint8_t> stored = StoredBytes(s.field);
            for (const auto& [r, row] : mModel) {
                SCOPED_TRACE(r);
                ASSERT_GE(stored.size(), size_t(r) * width);
                Bytes expected = *row[i];
                if (swapped) std::reverse(expected.begin(), expected.end());
                EXPECT_EQ(Bytes(stored.begin() + (r - 1) * width, stored.begin() + r * width),
                          expected);
            }
            return;
        }
        FAIL() << "no column of type " << int(type);
    }

    std::vector<Slot> mSlots;
    std::map<uint32_t, std::vector<Value>> mModel;
};

TEST_P(TableColumns, ValuesKeysAndRangesHoldAcrossUpdatesDeletionsAndAReopening) {
    MakeDataBase(GetParam());
    MakeSlots();
    AttachAll();
    const uint32_t kRecords = 48;
    for (uint32_t r = 1; r <= kRecords; ++r) {
        std::vector<Value> row;
        for (size_t i = 0; i < mSlots.size(); ++i)
            row.push_back(Put(mSlots[i], r * 3 + uint32_t(i), (r + i) % 5 == 0));
        ASSERT_EQ(field_test::AddRecordWithKeys(*mTable), r);
        mModel[r] = row;
    }
    // Half the records get other values (some become NULL, some stop being
    // NULL), one field at a time left as it was.
    for (uint32_t r = 2; r <= kRecords; r += 2) {
        ASSERT_TRUE(mTable->GoToRecord(r));
        std::vector<Value>& row = mModel[r];
        for (size_t i = 0; i < mSlots.size(); ++i) {
            if ((r + i) % 4 == 0) continue;
            row[i] = Put(mSlots[i], r * 7 + uint32_t(i) + 1, (r * 3 + i) % 4 == 1);
        }
        field_test::UpdateRecordWithKeys(*mTable);
    }
    for (uint32_t r = 5; r <= kRecords; r += 7) {
        ASSERT_TRUE(mTable->GoToRecord(r));
        field_test::DeleteRecordWithKeys(*mTable);
        mModel.erase(r);
    }
    CheckValues();
    CheckIndexes();

    ReopenDataBase();
    AttachAll();
    CheckValues();
    CheckIndexes();
    // Long values lie in the file's byte order, Mediums low byte first in
    // both.
    CheckRawBytes(kFieldTypeLong, GetParam() == field_test::kBigEndian);
    CheckRawBytes(kFieldTypeMedium, false);
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, TableColumns, ::testing::ValuesIn(field_test::kByteOrders),
                         [](const ::testing::TestParamInfo<uint8_t>& info) {
                             return std::string(field_test::ByteOrderName(info.param));
                         });

}  // namespace
