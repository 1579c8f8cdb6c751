// A range search under named candidates (each candidate's stored value
// tested against the bounds) against the index's own range, both cut to
// the candidates, and against a model of the rows: number fields of seven
// types in both byte orders, with NULL values, deleted records and
// candidates that name no live record (0, deleted, past the table).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "fields/BF_Numbers.h"
#include "fields/KRN_SearchCandidates.h"
#include "kernel/KRN_ArraySet.h"
#include "kernel/KRN_BitSet.h"
#include "tables/KRN_IndexedTable.h"
#include "tests/fields/FieldTableTestSupport.h"

namespace {

using Records = std::vector<uint32_t>;

constexpr uint32_t kRecords = 1500;

// One column: the field, how a model value is stored as its value, and
// the values drawn (a small span, so ranges and equal keys meet).
struct Column {
    KRN_BaseField* mField = nullptr;
    std::function<void(int64_t, void*)> mStore;
    int64_t mLow = 0, mHigh = 0;
    bool mNullable = false;
};

class SearchCandidates : public field_test::FieldTableTest,
                         public testing::WithParamInterface<uint8_t> {
protected:
    void Build() {
        MakeDataBase(GetParam());
        mTable = std::make_unique<KRN_IndexedTable>(
            mDataBase.get(), KRN_EmbededFileID(field_test::kTestTableNumber, kKindRecordFile, 0));
        Add<BF_LONG, int32_t>("l", kFieldIndexed | kFieldNullable, -40, 40);
        Add<BF_DOUBLE, double>("d", kFieldIndexed, -20, 20);
        Add<BF_BYTE, uint8_t>("b", kFieldIndexed | kFieldNullable, 0, 255);
        Add<BF_LLong, int64_t>("ll", kFieldIndexed, -3000000000LL, 3000000000LL);
        Add<BF_ULONG, uint32_t>("ul", kFieldIndexed | kFieldNullable, 0, 4000000000LL);
        Add<BF_SHORT, int16_t>("sh", kFieldIndexed, -300, 300);
        Add<BF_FLOAT, float>("f", kFieldIndexed | kFieldNullable, -50, 50);
        OpenTable();
        std::mt19937 random(GetParam() + 11);
        for (uint32_t i = 0; i < kRecords; ++i) AddRow(random);
        for (uint32_t r = 5; r <= kRecords; r += 7) {
            ASSERT_TRUE(mTable->GoToRecord(r));
            ASSERT_TRUE(mTable->DeleteRecord(false));
            mRows.erase(r);
        }
    }
    template <class F, class T>
    void Add(const char* name, KRN_FieldFlags flags, int64_t low, int64_t high) {
        Column c;
        c.mField = Attach(new F(name, flags));
        c.mStore = [](int64_t v, void* out) {
            const T t = T(v);
            std::memcpy(out, &t, sizeof t);
        };
        c.mLow = low;
        c.mHigh = high;
        c.mNullable = (flags & kFieldNullable) != 0;
        mColumns.push_back(c);
    }
    int64_t Draw(std::mt19937& random, const Column& c) {
        // A few distinct values near the ends and many in between.
        const uint64_t span = uint64_t(c.mHigh - c.mLow);
        return c.mLow + int64_t(random() % 23 * (span / 22));
    }
    void AddRow(std::mt19937& random) {
        std::vector<std::optional<int64_t>> row;
        for (const Column& c : mColumns) {
            std::optional<int64_t> v;
            if (!c.mNullable || random() % 6 != 0) v = Draw(random, c);
            auto* number = static_cast<BF_FixedNumber*>(c.mField);
            if (v)
                number->SetSigned(*v);
            else
                number->SetBlank();
            row.push_back(v);
        }
        const uint32_t r = mTable->AddRecord(true);
        ASSERT_NE(r, 0u);
        mRows[r] = row;
    }

    // The members of the set among the candidates, ascending.
    static Records Among(KRN_BitSet* set, const std::set<uint32_t>& candidates) {
        std::unique_ptr<KRN_BitSet> owned(set);
        Records out;
        if (!owned) return out;
        for (uint32_t r : candidates)
            if (r != 0 && r <= owned->GetBitCount() && owned->Contains(r)) out.push_back(r);
        return out;
    }
    static Records All(KRN_BitSet* set) {
        std::unique_ptr<KRN_BitSet> owned(set);
        Records out;
        owned->ForEachMember([&](uint32_t r) { out.push_back(r); });
        return out;
    }

    std::vector<Column> mColumns;
    std::map<uint32_t, std::vector<std::optional<int64_t>>> mRows;
};

TEST_P(SearchCandidates, RangesOnCandidatesEqualTheIndexAndTheModel) {
    Build();
    std::mt19937 random(97);
    const uint32_t physical = mTable->GetPhysicalCount();
    uint32_t testedAlone = 0;
    for (uint32_t i = 0; i < 700; ++i) {
        const size_t column = random() % mColumns.size();
        const Column& c = mColumns[column];
        // Bounds: open, equal, inverted, or wide; inclusive or not.
        std::optional<int64_t> low, high;
        const uint32_t shape = random() % 6;
        if (shape != 0) low = Draw(random, c);
        if (shape != 1) high = shape == 2 && low ? *low : Draw(random, c);
        const bool lowInclusive = random() % 2 == 0;
        const bool highInclusive = random() % 2 == 0;
        // Candidates (deleted, 0 and past-the-end RecIDs among them): so few
        // they are tested without counting the range, more than that, or
        // most of the table, where the index walk answers.
        const uint32_t kind = random() % 8;
        std::set<uint32_t> candidates;
        const uint32_t want = kind < 4   ? 1 + random() % 12
                              : kind < 6 ? KRN_SearchCandidates::kTestsPerBounds - 8 + random() % 60
                                         : physical / 2;
        while (candidates.size() < want) candidates.insert(random() % (physical + 4));
        KRN_ArraySet named;
        for (uint32_t r : candidates) named.Append(r);

        alignas(16) uint8_t lowValue[16] = {}, highValue[16] = {};
        if (low) c.mStore(*low, lowValue);
        if (high) c.mStore(*high, highValue);
        const void* lowBound = low ? lowValue : nullptr;
        const void* highBound = high ? highValue : nullptr;

        Records expected;
        for (uint32_t r : candidates) {
            const auto row = mRows.find(r);
            if (row == mRows.end() || !row->second[column]) continue;
            // The stored value, as the field's type holds it.
            alignas(16) uint8_t stored[16] = {};
            c.mStore(*row->second[column], stored);
            const int16_t toLow = low ? c.mField->CompareValues(stored, lowValue) : 1;
            const int16_t toHigh = high ? c.mField->CompareValues(stored, highValue) : -1;
            if ((toLow > 0 || (toLow == 0 && lowInclusive)) &&
                (toHigh < 0 || (toHigh == 0 && highInclusive)))
                expected.push_back(r);
        }
        SCOPED_TRACE(testing::Message() << "case " << i << " field " << c.mField->GetName().CStr());
        std::unique_ptr<KRN_BitSet> whole(
            c.mField->FindRange(lowBound, lowInclusive, highBound, highInclusive));
        ASSERT_NE(whole, nullptr);
        const uint64_t rangeCount = whole->CountSet();
        const Records plain = Among(whole.release(), candidates);
        ASSERT_EQ(plain, expected);
        KRN_SearchCandidates scope(static_cast<KRN_IndexedTable*>(mTable.get()), &named);
        std::unique_ptr<KRN_BitSet> scoped(
            c.mField->FindRange(lowBound, lowInclusive, highBound, highInclusive));
        ASSERT_NE(scoped, nullptr);
        const Records members = All(scoped.release());
        const bool alone = std::all_of(members.begin(), members.end(),
                                       [&](uint32_t r) { return candidates.count(r) != 0; });
        Records among;
        for (uint32_t r : members)
            if (candidates.count(r) != 0) among.push_back(r);
        ASSERT_EQ(among, expected);
        // A range far wider than the candidates is tested on them alone.
        if (rangeCount > 4 * KRN_SearchCandidates::kKeysPerRecordTest * candidates.size()) {
            EXPECT_TRUE(alone);
            ++testedAlone;
        }
    }
    EXPECT_GT(testedAlone, 80u);
}

// The current record and its values stay what they were: the candidates
// are read beside them.
TEST_P(SearchCandidates, TestingCandidatesLeavesTheCurrentRecord) {
    Build();
    const uint32_t current = mRows.rbegin()->first;
    ASSERT_TRUE(mTable->GoToRecord(current));
    auto* number = static_cast<BF_FixedNumber*>(mColumns[1].mField);
    const double before = number->GetReal();
    KRN_ArraySet named;
    for (uint32_t r = 1; r <= 20; ++r) named.Append(r);
    KRN_SearchCandidates scope(static_cast<KRN_IndexedTable*>(mTable.get()), &named);
    std::unique_ptr<KRN_BitSet> set(number->FindRange(nullptr, false, nullptr, false));
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(mTable->GetRecID(), current);
    EXPECT_EQ(number->GetRecID(), current);
    EXPECT_EQ(number->GetReal(), before);
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, SearchCandidates, testing::ValuesIn(field_test::kByteOrders),
                         [](const testing::TestParamInfo<uint8_t>& info) {
                             return std::string(field_test::ByteOrderName(info.param));
                         });

}  // namespace
