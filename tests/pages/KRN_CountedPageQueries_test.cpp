// The read operations of the counted index page, through a non-unique index
// over a Long test field in both byte orders: presence and counts over every
// page of a key, range bounds on runs, range walks against a model, set
// searches in the field's own order, first and last records, and ranks.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kernel/KRN_ArraySet.h"
#include "kernel/KRN_BitSet.h"
#include "kernel/KRN_ByteCoding.h"
#include "kernel/KRN_SM.h"
#include "pages/KRN_CountedPage.h"
#include "pages/KRN_IndexKinds.h"
#include "pages/KRN_RootTable.h"
#include "tests/pages/SecondaryIndexTestSupport.h"

namespace {

using sx_test::InRange;
using sx_test::Items;
using sx_test::Members;

using test_fields::KRN_TestLongKeyField;
using Indexed = sx_test::IndexedField<KRN_TestLongKeyField, KRN_SXNotUnique>;
// (key, RecID) in the index's order.
using Model = std::set<std::pair<int32_t, uint32_t>>;

// RecIDs of one key's run on a 1024-byte page with 4-byte keys.
constexpr uint32_t kRunPerPage = 253;

class CountedQueries : public sx_test::IndexFolder, public ::testing::WithParamInterface<uint8_t> {
protected:
    void SetUp() override {
        sx_test::IndexFolder::SetUp();
        mIx = MakeIndexed<KRN_TestLongKeyField, KRN_SXNotUnique>(GetParam());
    }
    void TearDown() override {
        mIx.reset();
        sx_test::IndexFolder::TearDown();
    }

    void Insert(int32_t key, uint32_t recID) {
        mIx->Insert(key, recID);
        mModel.insert({key, recID});
    }
    // count records of key with RecIDs first, first + 1, ... in the given
    // order of insertion.
    void InsertRun(int32_t key, uint32_t first, uint32_t count, const std::string& order) {
        std::vector<uint32_t> recIDs(count);
        for (uint32_t i = 0; i < count; ++i) recIDs[i] = first + i;
        if (order == "descending") std::reverse(recIDs.begin(), recIDs.end());
        if (order == "shuffled") std::shuffle(recIDs.begin(), recIDs.end(), std::mt19937(count));
        for (uint32_t r : recIDs) Insert(key, r);
    }

    KRN_SecondaryIndex& SX() { return mIx->SX(); }
    KRN_CountedPage& Page() { return *static_cast<KRN_CountedPage*>(SX().GetWorkingPage()); }
    uint32_t Pages() { return SX().GetLogicalPageCount(); }
    bool InRun(uint32_t page) { return SX().GetInventory().IsInRun(page); }

    std::vector<uint32_t> Range(std::optional<int32_t> low, bool lowInclusive,
                                std::optional<int32_t> high, bool highInclusive) {
        return Items(SX().FindRange(lowInclusive, low ? &*low : nullptr, high ? &*high : nullptr,
                                    highInclusive));
    }
    // A bound made by the page itself under a search locator; recID is what
    // the page holds when it is asked.
    KRN_KeyPosition Bound(int32_t key, bool lower, bool inclusive, uint32_t recID) {
        mIx->Set(key);
        SX().Open();
        KRN_FileCloser closer(&SX());
        KRN_KeyPosition position(KRN_KeyPosition::kBeforeFirst);
        {
            KRN_KeyLocator locator(&Page(), &mIx->GetField(), false);
            Page().SetRecID(recID);
            position = lower ? Page().LowerBound(inclusive) : Page().UpperBound(inclusive);
        }
        closer.Close();
        return position;
    }
    std::vector<uint32_t> BySetOverAll(const std::vector<int32_t>& values) {
        return sx_test::SetSearchOverAll(SX(), values);
    }
    std::vector<uint32_t> BySetModel(const std::vector<int32_t>& values) {
        return sx_test::InSet(mModel, values);
    }
    std::unique_ptr<KRN_SM> Map(uint32_t size, uint16_t number) {
        return sx_test::NewSortMap(mIx->DataBase(), size, number);
    }
    // The page's ranks of every model record, and the last rank.
    std::pair<std::map<uint32_t, uint32_t>, uint32_t> Ranks(uint32_t firstRank) {
        uint32_t top = 0;
        for (const auto& entry : mModel) top = std::max(top, entry.second);
        auto map = Map(top + 1, 30);
        SX().Open();
        KRN_FileCloser closer(&SX());
        const uint32_t last = Page().WriteRanks(map.get(), firstRank);
        closer.Close();
        std::map<uint32_t, uint32_t> ranks;
        for (const auto& entry : mModel) ranks[entry.second] = map->Get(entry.second);
        return {ranks, last};
    }

    std::unique_ptr<Indexed> mIx;
    Model mModel;
};

INSTANTIATE_TEST_SUITE_P(ByteOrders, CountedQueries, ::testing::ValuesIn(sx_test::kByteOrders),
                         [](const auto& info) { return sx_test::ByteOrderName(info.param); });

// --- presence -------------------------------------------------------------------

TEST_P(CountedQueries, FindKeyCountsEveryPageOfTheKeyAndAnswersItsLowestRecID) {
    for (const std::string order : {"ascending", "descending", "shuffled"}) {
        SCOPED_TRACE(order);
        mIx.reset();
        mModel.clear();
        mIx = MakeIndexed<KRN_TestLongKeyField, KRN_SXNotUnique>(GetParam());
        Insert(3, 9000);
        InsertRun(7, 1000, 2 * kRunPerPage + 90, order);
        Insert(9, 20);
        // Ascending RecIDs make a run; descending ones may leave the key on a
        // chain of normal pages, each continuing the key of the page before.
        ASSERT_GE(Pages(), 3u);
        uint32_t runPages = 0;
        for (uint32_t p = 1; p <= Pages(); ++p) runPages += InRun(p) ? 1 : 0;
        if (order == "ascending") {
            ASSERT_GE(runPages, 3u);
        }

        uint32_t count = 0, lowest = 0;
        mIx->Set(7);
        EXPECT_TRUE(SX().FindKey(&count, &lowest));
        EXPECT_EQ(count, 2 * kRunPerPage + 90);
        EXPECT_EQ(lowest, 1000u);
        mIx->Set(9);
        EXPECT_TRUE(SX().FindKey(&count, &lowest));
        EXPECT_EQ(count, 1u);
        EXPECT_EQ(lowest, 20u);
        mIx->Set(8);
        EXPECT_FALSE(SX().FindKey(&count, &lowest));
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(lowest, 0u);
    }
}

// --- bounds and ranges ------------------------------------------------------------

TEST_P(CountedQueries, BoundsOnARunKeepTheWholeRun) {
    Insert(3, 5000);
    InsertRun(7, 100, 2 * kRunPerPage + 40, "shuffled");
    const std::vector<uint32_t> run = InRange(mModel, 7, true, 7, true);
    ASSERT_EQ(run.size(), 2 * kRunPerPage + 40);
    const uint32_t runEnd = Pages();
    ASSERT_TRUE(InRun(runEnd));

    // The run ends the index: nothing lies past it.
    EXPECT_EQ(Bound(7, true, false, 0).mKind, KRN_KeyPosition::kAfterLast);
    EXPECT_TRUE(Range(7, false, std::nullopt, true).empty());
    // Inclusive on both sides: every RecID of the run, ascending.
    EXPECT_EQ(Range(7, true, 7, true), run);
    EXPECT_TRUE(Range(7, true, 7, false).empty());
    EXPECT_EQ(Range(std::nullopt, true, 7, false), std::vector<uint32_t>{5000});
    // Whatever RecID the page was left with, an upper bound ends on the
    // run's last page.
    for (uint32_t recID : {0u, 100u, 300u, 0xFFFFFFFFu}) {
        const KRN_KeyPosition upper = Bound(7, false, true, recID);
        EXPECT_EQ(upper.mKind, KRN_KeyPosition::kAtPlace) << recID;
        EXPECT_EQ(upper.mPage, runEnd) << recID;
    }

    // With a key after the run, an exclusive lower bound is that key's page.
    Insert(9, 7);
    const KRN_KeyPosition lower = Bound(7, true, false, 0);
    EXPECT_EQ(lower.mKind, KRN_KeyPosition::kAtPlace);
    EXPECT_EQ(lower.mPage, SX().GetInventory().FindRunEnd(runEnd) + 1);
    EXPECT_EQ(Range(7, false, std::nullopt, true), std::vector<uint32_t>{7});
    EXPECT_EQ(Range(7, true, 7, true), run);
}

TEST_P(CountedQueries, RangesAnswerTheModelOverRunsPagesAndRootSlots) {
    std::mt19937 rng(5);
    std::vector<std::pair<int32_t, uint32_t>> records;
    uint32_t recID = 1;
    for (int32_t key = -300; key <= 300; key += 3) records.push_back({key, recID++});
    for (int i = 0; i < 400; ++i) records.push_back({0, recID++});
    for (int i = 0; i < 260; ++i) records.push_back({-150, recID++});
    for (int i = 0; i < 5; ++i) records.push_back({150, recID++});
    // Keys in root slots of their own, with empty slots around them.
    for (int32_t key : {1 << 20, -(1 << 24), 1 << 28, -(1 << 28)})
        records.push_back({key, recID++});
    std::shuffle(records.begin(), records.end(), rng);
    for (const auto& [key, r] : records) Insert(key, r);

    struct Case {
        std::optional<int32_t> low;
        bool lowInclusive;
        std::optional<int32_t> high;
        bool highInclusive;
    };
    const std::optional<int32_t> open;
    const Case cases[] = {
        {open, true, open, true},
        {-1000, true, 1000, true},
        {0, true, 0, true},
        {0, false, 0, true},
        {0, true, 0, false},
        {-150, true, 0, true},
        {-150, false, 0, true},
        {-150, true, 0, false},
        {-150, false, 0, false},
        {1, true, 2, true},
        {5, true, 4, true},
        {-1 << 30, true, -1 << 29, true},
        {1 << 21, true, 1 << 22, true},
        {open, true, 0, false},
        {0, false, open, true},
        {-151, true, -149, true},
        {-3, true, 3, true},
        {open, true, -(1 << 24), true},
        {1 << 20, true, open, true},
        {-(1 << 24), false, -300, false},
        // Bounds whose root slots hold no page: between slots, below every
        // key, above every key and in the last slot.
        {1 << 26, true, 1 << 27, true},
        {1 << 26, true, open, true},
        {open, true, 1 << 26, false},
        {-(1 << 29), true, -(1 << 27), true},
        {INT32_MIN + 5, true, -(1 << 29), true},
        {open, true, INT32_MIN + 5, true},
        {2000000000, false, open, true},
        {INT32_MAX, true, open, true},
        {-(1 << 28), true, INT32_MAX, true},
    };
    uint32_t top = recID;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.low.value_or(-1)) + (c.lowInclusive ? "[" : "(") + " .. " +
                     std::to_string(c.high.value_or(-1)) + (c.highInclusive ? "]" : ")"));
        const std::vector<uint32_t> want =
            InRange(mModel, c.low, c.lowInclusive, c.high, c.highInclusive);
        EXPECT_EQ(Range(c.low, c.lowInclusive, c.high, c.highInclusive), want);
        std::vector<uint32_t> sorted = want;
        std::sort(sorted.begin(), sorted.end());
        const int32_t* low = c.low ? &*c.low : nullptr;
        const int32_t* high = c.high ? &*c.high : nullptr;
        EXPECT_EQ(Members(SX().FindRangeBits(c.lowInclusive, low, high, c.highInclusive, top)),
                  sorted);
    }
}

TEST_P(CountedQueries, RangeBitsSkipRecIDsAboveTheBitCount) {
    for (uint32_t r = 1; r <= 40; ++r) Insert(int32_t(r % 7), r);
    for (uint32_t r = 300; r <= 320; ++r) Insert(int32_t(r % 7), r);
    std::vector<uint32_t> low(40);
    for (uint32_t r = 1; r <= 40; ++r) low[r - 1] = r;
    EXPECT_EQ(Members(SX().FindRangeBits(true, nullptr, nullptr, true, 100)), low);
    EXPECT_EQ(Members(SX().FindRangeBits(true, nullptr, nullptr, true, 20)),
              std::vector<uint32_t>(low.begin(), low.begin() + 20));
}

// --- a key continued from one normal page to the next -------------------------------

// Files may hold a key whose records continue from the last entry of one page
// to the first entry of the next; here page 2's first key is made equal to
// page 1's last one.
TEST_P(CountedQueries, AKeyContinuedOnTheNextPageIsOneKeyToEveryQuery) {
    for (int32_t key = 1; key <= 200; ++key) Insert(key, uint32_t(key) * 10);
    ASSERT_GE(Pages(), 3u);
    SX().Open();
    Page().Select(2);
    Page().Access();
    uint8_t* first = Page().GetFirstEntry();
    const int32_t moved = int32_t(KRN_LoadU32(first, false));
    const int32_t key = moved - 1;
    KRN_StoreU32(first, uint32_t(key), false);
    Page().WriteBack();
    SX().Close();
    mModel.erase({moved, uint32_t(moved) * 10});
    mModel.insert({key, uint32_t(moved) * 10});
    const std::vector<uint32_t> both{uint32_t(key) * 10, uint32_t(moved) * 10};

    uint32_t count = 0, lowest = 0;
    mIx->Set(key);
    EXPECT_TRUE(SX().FindKey(&count, &lowest));
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(lowest, uint32_t(key) * 10);
    EXPECT_EQ(Range(key, true, key, true), both);
    EXPECT_EQ(Range(key, false, std::nullopt, true),
              InRange(mModel, key, false, std::nullopt, true));
    EXPECT_EQ(Range(std::nullopt, true, key, false),
              InRange(mModel, std::nullopt, true, key, false));
    EXPECT_EQ(Range(key - 3, true, key, true), InRange(mModel, key - 3, true, key, true));
    EXPECT_EQ(BySetOverAll({key}), both);

    const auto [ranks, last] = Ranks(1);
    EXPECT_EQ(ranks.at(uint32_t(key) * 10), uint32_t(key));
    EXPECT_EQ(ranks.at(uint32_t(moved) * 10), uint32_t(key));
    EXPECT_EQ(ranks.at(uint32_t(moved + 1) * 10), uint32_t(key) + 1);
    EXPECT_EQ(last, 199u);
}

// --- sets of values ----------------------------------------------------------------

TEST_P(CountedQueries, FindBySetTakesTheKeysOfTheValuesInKeyOrder) {
    Insert(5, 8);
    Insert(5, 3);
    Insert(6, 4);
    Insert(7, 11);
    KRN_ArraySet values;
    values.Append(7);
    values.Append(5);
    EXPECT_EQ(Items(SX().FindBySet(&values)), (std::vector<uint32_t>{3, 8, 11}));
}

TEST_P(CountedQueries, FindBySetWalksInTheFieldsOrderPastAbsentValues) {
    Insert(-9, 2);
    Insert(-9, 1);
    Insert(-4, 3);
    Insert(0, 4);
    InsertRun(3, 100, kRunPerPage + 30, "ascending");
    Insert(12, 5);
    Insert(40, 6);
    struct Case {
        std::vector<int32_t> values;
    };
    const Case cases[] = {
        {{-9, -5, 3, 4, 12, 99}},  // absent values between present ones
        {{-10, -9, -4}},           // negative values only, one below every key
        {{-5, 0, 40}},             // an absent value first
        {{1, 2, 4, 5}},            // none present
        {{3}},                     // a run
        {{40, -9, 12, -9}},        // unsorted, with a repeat
    };
    for (const Case& c : cases) {
        std::string name;
        for (int32_t v : c.values) name += std::to_string(v) + " ";
        SCOPED_TRACE(name);
        EXPECT_EQ(BySetOverAll(c.values), BySetModel(c.values));
    }
    // Through the index, whose bounds are the smallest and largest value.
    KRN_ArraySet values;
    for (uint32_t v : {0u, 1u, 3u, 13u, 40u}) values.Append(v);
    EXPECT_EQ(Items(SX().FindBySet(&values)), BySetModel({0, 3, 40}));
}

// --- first and last records ------------------------------------------------------------

TEST_P(CountedQueries, FirstAndLastRecordsWalkEveryPageAndStopAtWhatExists) {
    for (int32_t key = 0; key < 150; ++key) Insert(key, uint32_t(150 - key));
    InsertRun(150, 1000, kRunPerPage + 10, "ascending");
    Insert(151, 70000);
    const std::vector<uint32_t> all = InRange(mModel, std::nullopt, true, std::nullopt, true);
    std::vector<uint32_t> reversed(all.rbegin(), all.rend());
    SX().Open();
    KRN_FileCloser closer(&SX());
    // Starting on page 1 (and on page L) must not end the walks at once.
    EXPECT_EQ(Page().FirstRecID(), all.front());
    EXPECT_EQ(Items(Page().FirstRecords(100)),
              std::vector<uint32_t>(all.begin(), all.begin() + 100));
    EXPECT_EQ(Page().LastRecID(), 70000u);
    EXPECT_EQ(Items(Page().LastRecords(300)),
              std::vector<uint32_t>(reversed.begin(), reversed.begin() + 300));
    // More than the index holds: all of it.
    EXPECT_EQ(Items(Page().FirstRecords(uint32_t(all.size()) + 50)), all);
    EXPECT_EQ(Items(Page().LastRecords(0xFFFFFFFF)), reversed);
    EXPECT_TRUE(Items(Page().FirstRecords(0)).empty());
    closer.Close();
}

// --- ranks ------------------------------------------------------------------------

TEST_P(CountedQueries, EqualKeysShareOneRankAcrossTheirPages) {
    Insert(10, 4);
    Insert(10, 2);
    Insert(20, 3);
    auto [ranks, last] = Ranks(1);
    EXPECT_EQ(ranks, (std::map<uint32_t, uint32_t>{{2, 1}, {4, 1}, {3, 2}}));
    EXPECT_EQ(last, 2u);

    InsertRun(15, 100, 2 * kRunPerPage + 5, "shuffled");
    Insert(30, 50);
    std::tie(ranks, last) = Ranks(10);
    EXPECT_EQ(last, 13u);
    for (const auto& [key, recID] : mModel) {
        const uint32_t want = key == 10 ? 10 : key == 15 ? 11 : key == 20 ? 12 : 13;
        EXPECT_EQ(ranks.at(recID), want) << key << " " << recID;
    }
}

TEST_P(CountedQueries, RankPairsMapEveryRecordThroughItsKey) {
    for (uint32_t r = 1; r <= 120; ++r) Insert(int32_t(r % 9 + 1), r);
    auto source = Map(10, 31);
    for (uint32_t key = 1; key <= 9; ++key) source->Put(key, 1000 + key * key);
    auto target = Map(121, 32);
    SX().Open();
    KRN_FileCloser closer(&SX());
    Page().WriteRankPairs(source.get(), target.get());
    closer.Close();
    for (const auto& [key, recID] : mModel)
        EXPECT_EQ(target->Get(recID), uint32_t(1000 + key * key)) << recID;
}

}  // namespace
