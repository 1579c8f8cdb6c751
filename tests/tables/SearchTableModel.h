// Shared by the search tests of the indexed table and of the per-field
// query parser: an indexed table of a nullable Long that is not indexed
// (its first search indexes it), an indexed Double, a Long holding 5 in
// every record, a nullable indexed String in a language chosen per test,
// and a nullable Date, seeded from a fixed seed, with some records deleted
// so that a search that leaks a deleted record shows; beside it the rows
// as a model, and the oracle: the live records whose row satisfies a
// predicate.
//
// Usage:
//   class MyTest : public search_test::SearchTable {};
//   Build("German", 80);  EXPECT_EQ(Members(set), Expected(pred));
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "fields/BF_Dates.h"
#include "fields/BF_Numbers.h"
#include "fields/BF_STRING.h"
#include "fields/KRN_ValueText.h"
#include "kernel/KRN_DataBase.h"
#include "kernel/KRN_Language.h"
#include "tables/KRN_IndexedTable.h"
#include "tests/fields/FieldTableTestSupport.h"

namespace search_test {

using Records = std::vector<uint32_t>;

struct Row {
    std::optional<int32_t> mLong;
    double mDouble = 0;
    std::optional<std::string> mText;
    std::optional<int32_t> mDate;  // packed
};
using Model = std::map<uint32_t, Row>;
using Predicate = std::function<bool(const Row&)>;

inline constexpr int32_t kConst = 5;
inline constexpr uint16_t kTextMax = 20;
inline constexpr int32_t kDateYear = 2021;

// Names that meet at prefixes, case, collation (umlauts, sharp s) and the
// parser's own words and delimiters.
inline const char* const kTexts[] = {"Smith",   "Smithers", "smith",   "Smi",   "Jones",
                                     "Jonas",   "O'Brien",  "and",     "Null",  "a, b",
                                     "Zed",     "Äpfel",    "Apfel",   "apfel", "Müller",
                                     "Mueller", "Straße",   "Strasse", "zebra", "Öl"};

// The text form of a packed date under the table's settings (year first).
inline std::string DateText(uint32_t month, uint32_t day) {
    char text[16];
    std::snprintf(text, sizeof text, "%d-%02u-%02u", kDateYear, month, day);
    return text;
}

class SearchTable : public field_test::LanguageTableTest {
protected:
    // count records from seed, then every record r with r % 11 == 3
    // deleted and a few added behind them.
    void Build(const char* language, uint32_t count, uint32_t seed = 23) {
        MakeDataBase(field_test::kLittleEndian);
        mDataBase->SetDateFormat(kDateOrderYearMonthDay);
        mDataBase->SetDateSeparator('-');
        mTable = std::make_unique<KRN_IndexedTable>(
            mDataBase.get(), KRN_EmbededFileID(field_test::kTestTableNumber, kKindRecordFile, 0));
        mLong = Attach(new BF_LONG("l", kFieldNullable));
        mDouble = Attach(new BF_DOUBLE("d", kFieldIndexed));
        mConst = Attach(new BF_LONG("c", kFieldIndexed));
        auto* text = new BF_STRING("s", kTextMax, kFieldIndexed | kFieldNullable);
        text->SetLanguageByName(language, false);
        mText = Attach(text);
        mDate = Attach(new BF_DATE("dt", kFieldNullable | kFieldIndexed));
        OpenTable();
        mLanguage = mText->GetLanguage();
        mRandom.seed(seed);
        for (uint32_t i = 0; i < count; ++i) Add(RandomRow());
        for (uint32_t r = 3; r <= count; r += 11) Delete(r);
        for (uint32_t i = 0; i < 3; ++i) Add(RandomRow());
    }

    Row RandomRow() {
        Row row;
        if (mRandom() % 7 != 0) row.mLong = int32_t(mRandom() % 21) - 5;
        row.mDouble = double(mRandom() % 21) * 0.5;
        if (mRandom() % 8 != 0) row.mText = kTexts[mRandom() % std::size(kTexts)];
        if (mRandom() % 9 != 0)
            row.mDate = KRN_PackDate(kDateYear, 1 + mRandom() % 3, 1 + mRandom() % 28);
        return row;
    }
    void Add(const Row& row) {
        if (row.mLong)
            mLong->SetValue(*row.mLong);
        else
            mLong->SetBlank();
        mDouble->SetValue(row.mDouble);
        mConst->SetValue(kConst);
        if (row.mText)
            mText->AssignText(row.mText->c_str());
        else
            mText->SetBlank();
        if (row.mDate)
            mDate->SetValue(*row.mDate);
        else
            mDate->SetBlank();
        const uint32_t r = mTable->AddRecord(true);
        ASSERT_NE(r, 0u);
        mModel[r] = row;
    }
    void Delete(uint32_t r) {
        ASSERT_TRUE(mTable->GoToRecord(r));
        ASSERT_TRUE(mTable->DeleteRecord(false));
        mModel.erase(r);
    }
    KRN_IndexedTable& Table() { return static_cast<KRN_IndexedTable&>(*mTable); }

    // The live records whose row satisfies p, ascending.
    Records Expected(const Predicate& p) const {
        Records out;
        for (const auto& [r, row] : mModel)
            if (p(row)) out.push_back(r);
        return out;
    }
    // The order of two texts in the String field's language.
    int Compare(const std::string& a, const std::string& b) const {
        return mLanguage->Compare(a.data(), uint16_t(a.size()), b.data(), uint16_t(b.size()));
    }

    BF_LONG* mLong = nullptr;
    BF_DOUBLE* mDouble = nullptr;
    BF_LONG* mConst = nullptr;
    BF_STRING* mText = nullptr;
    BF_DATE* mDate = nullptr;
    KRN_Language* mLanguage = nullptr;
    Model mModel;
    std::mt19937 mRandom;
};

}  // namespace search_test
