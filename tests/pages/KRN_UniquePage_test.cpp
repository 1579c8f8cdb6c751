// The unique index page through a unique index over the test fields, in both
// byte orders: the stored layout and its conversion, the room of a page, the
// refused insert and removal that leave every page as it was, the split rule
// and the append at the end of a range, merging on removal, presence, bounds
// at the ends of the index and of its ranges, range and set walks against a
// model, record walks and ranks.
#include "pages/KRN_UniquePage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "kernel/KRN_ArraySet.h"
#include "kernel/KRN_BitSet.h"
#include "kernel/KRN_ByteCoding.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_SM.h"
#include "pages/KRN_IndexKinds.h"
#include "pages/KRN_RootTable.h"
#include "tests/pages/SecondaryIndexTestSupport.h"

namespace {

using sx_test::InRange;
using sx_test::Items;
using sx_test::Members;

using sx_test::CodeOf;
using test_fields::KRN_TestDoubleField;
using test_fields::KRN_TestLLongField;
using test_fields::KRN_TestLongKeyField;
using test_fields::KRN_TestShortField;
using Indexed = sx_test::IndexedField<KRN_TestLongKeyField, KRN_SXUnique>;
using Model = std::map<int32_t, uint32_t>;

// Unique 4-byte keys on a 1024-byte page.
constexpr uint32_t kLongKeysPerPage = 127;
// Keys whose leading byte is 0x81 and 0x82: ranges after the one of the
// small non-negative keys.
constexpr int32_t kSlot81 = 0x01000000;
constexpr int32_t kSlot82 = 0x02000000;

std::vector<uint32_t> AllOf(const Model& model) {
    return InRange(model, std::nullopt, true, std::nullopt, true);
}

class UniquePageTest : public sx_test::IndexFolder, public ::testing::WithParamInterface<uint8_t> {
protected:
    void SetUp() override {
        sx_test::IndexFolder::SetUp();
        mIx = MakeIndexed<KRN_TestLongKeyField, KRN_SXUnique>(GetParam());
    }
    void TearDown() override {
        mIx.reset();
        sx_test::IndexFolder::TearDown();
    }

    void Insert(int32_t key, uint32_t recID) {
        mIx->Insert(key, recID);
        mModel[key] = recID;
    }
    void Remove(int32_t key) {
        mIx->Remove(key, mModel.at(key));
        mModel.erase(key);
    }
    // count keys first, first + step, ... with RecIDs 1, 2, ...
    void InsertAscending(int32_t first, int32_t step, uint32_t count) {
        for (uint32_t i = 0; i < count; ++i) Insert(first + int32_t(i) * step, i + 1);
    }

    KRN_SecondaryIndex& SX() { return mIx->SX(); }
    KRN_UniquePage& Page() { return *static_cast<KRN_UniquePage*>(SX().GetWorkingPage()); }
    uint32_t Pages() { return SX().GetLogicalPageCount(); }

    // N of every logical page.
    std::vector<uint32_t> Counts() {
        SX().Open();
        KRN_FileCloser closer(&SX());
        std::vector<uint32_t> counts;
        for (uint32_t p = 1; p <= Pages(); ++p) {
            Page().Select(p);
            Page().Access();
            counts.push_back(Page().GetEntryCount());
        }
        closer.Close();
        return counts;
    }
    // Everything a refused change must leave alone.
    struct Snapshot {
        uint32_t mKeyCount;
        std::vector<uint32_t> mRoots;
        std::vector<std::vector<uint8_t>> mPages;
        bool operator==(const Snapshot&) const = default;
    };
    Snapshot Take() {
        Snapshot s{SX().GetKeyCount(), {}, {}};
        for (uint32_t b = 0; b < SX().GetRootTable().GetSlotCount(); ++b)
            s.mRoots.push_back(SX().GetRootTable().GetSlot(uint8_t(b)));
        for (uint32_t p = 1; p <= Pages(); ++p) s.mPages.push_back(mIx->StoredPage(p));
        return s;
    }

    std::vector<uint32_t> Range(std::optional<int32_t> low, bool lowInclusive,
                                std::optional<int32_t> high, bool highInclusive) {
        return Items(SX().FindRange(lowInclusive, low ? &*low : nullptr, high ? &*high : nullptr,
                                    highInclusive));
    }
    std::vector<uint32_t> RangeBits(std::optional<int32_t> low, bool lowInclusive,
                                    std::optional<int32_t> high, bool highInclusive,
                                    uint32_t bits) {
        return Members(SX().FindRangeBits(lowInclusive, low ? &*low : nullptr,
                                          high ? &*high : nullptr, highInclusive, bits));
    }
    KRN_KeyPosition Bound(int32_t key, bool lower, bool inclusive) {
        mIx->Set(key);
        SX().Open();
        KRN_FileCloser closer(&SX());
        KRN_KeyPosition position(KRN_KeyPosition::kBeforeFirst);
        {
            KRN_KeyLocator locator(&Page(), &mIx->GetField(), false);
            position = lower ? Page().LowerBound(inclusive) : Page().UpperBound(inclusive);
        }
        closer.Close();
        return position;
    }
    std::pair<bool, std::pair<uint32_t, uint32_t>> Find(int32_t key) {
        mIx->Set(key);
        uint32_t count = 99;
        uint32_t recID = 99;
        const bool found = SX().FindKey(&count, &recID);
        return {found, {count, recID}};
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

    // Pages and their counts after count ascending keys of a field F, and
    // the free space of the first page then.
    template <class F>
    std::pair<std::vector<uint32_t>, uint32_t> FillAscending(uint32_t count) {
        auto ix = MakeIndexed<F, KRN_SXUnique>(GetParam());
        for (uint32_t i = 0; i < count; ++i) ix->Insert(decltype(ix->GetField().Get())(i), i + 1);
        KRN_SecondaryIndex& sx = ix->SX();
        sx.Open();
        KRN_FileCloser closer(&sx);
        auto& page = *static_cast<KRN_UniquePage*>(sx.GetWorkingPage());
        std::vector<uint32_t> counts;
        uint32_t firstFree = 0;
        for (uint32_t p = 1; p <= sx.GetLogicalPageCount(); ++p) {
            page.Select(p);
            page.Access();
            counts.push_back(page.GetEntryCount());
            if (p == 1) firstFree = page.GetFreeSpace();
        }
        closer.Close();
        return {counts, firstFree};
    }

    std::unique_ptr<Indexed> mIx;
    Model mModel;
};

INSTANTIATE_TEST_SUITE_P(ByteOrders, UniquePageTest, ::testing::ValuesIn(sx_test::kByteOrders),
                         [](const auto& info) { return sx_test::ByteOrderName(info.param); });

// --- layout and byte order ------------------------------------------------------------

TEST_P(UniquePageTest, StoredPageIsTheCountThenKeysWithTheirRecIDsInFileOrder) {
    Insert(0x01020305, 0x01000002);
    Insert(0x01020304, 7);
    const std::vector<uint8_t> page = mIx->StoredPage(1);
    ASSERT_EQ(page.size(), 1024u);
    const std::vector<uint8_t> little = {2, 0, 0,    0,    0x04, 0x03, 0x02, 0x01, 7, 0,
                                         0, 0, 0x05, 0x03, 0x02, 0x01, 0x02, 0,    0, 0x01};
    const std::vector<uint8_t> big = {0, 0, 0,    2,    0x01, 0x02, 0x03, 0x04, 0, 0,
                                      0, 7, 0x01, 0x02, 0x03, 0x05, 0x01, 0,    0, 0x02};
    const std::vector<uint8_t>& want = mIx->SwapsBytes() ? big : little;
    EXPECT_EQ(std::vector<uint8_t>(page.begin(), page.begin() + 20), want);
    EXPECT_TRUE(std::all_of(page.begin() + 20, page.end(), [](uint8_t b) { return b == 0; }));
}

// A page of a file in the host's order is pinned as its stored bytes,
// untouched; in the other order the conversion swaps it into host order and
// back into exactly the stored bytes.
TEST_P(UniquePageTest, ConversionRoundTripRestoresTheStoredBytesExactly) {
    for (int32_t k = -40; k < 40; ++k) Insert(k * 1001, uint32_t(k + 500));
    // Removed entries leave their bytes behind the last entry: they are not
    // entries and must not be converted.
    for (int32_t k = -10; k < 0; ++k) Remove(k * 1001);
    const std::vector<uint8_t> stored = mIx->StoredPage(1);
    SX().Open();
    KRN_FileCloser closer(&SX());
    Page().Select(1);
    const uint8_t* data = Page().Access();
    const uint32_t size = SX().GetPageSize();
    auto bytes = [&] { return std::vector<uint8_t>(data, data + size); };
    const std::vector<uint8_t> host = bytes();
    ASSERT_EQ(KRN_LoadU32(host.data(), false), Page().GetEntryCount());
    if (!mIx->SwapsBytes()) {
        EXPECT_EQ(host, stored);
    } else {
        ASSERT_NE(host, stored);
        Page().ToHostOrder();  // already in host order: nothing
        EXPECT_EQ(bytes(), host);
        Page().ToFileOrder();
        EXPECT_EQ(bytes(), stored);
        Page().ToFileOrder();  // already in file order: nothing
        EXPECT_EQ(bytes(), stored);
        Page().ToHostOrder();
        EXPECT_EQ(bytes(), host);
    }
    closer.Close();
    EXPECT_EQ(Range(std::nullopt, true, std::nullopt, true), AllOf(mModel));
}

// Page searches read the pages they probe as they lie in the file's order:
// a probed page, once let go, holds exactly the bytes it held before, and
// the answers are the model's. Each search kind probes in its own way.
TEST_P(UniquePageTest, PagesASearchProbedAreByteIdenticalOnceUnpinned) {
    std::mt19937 rng(1927);
    std::vector<int32_t> keys(3000);
    std::iota(keys.begin(), keys.end(), -1500);
    std::shuffle(keys.begin(), keys.end(), rng);
    for (uint32_t i = 0; i < keys.size(); ++i) Insert(keys[i] * 3, i + 1);
    ASSERT_GT(Pages(), 20u);
    const Snapshot before = Take();
    const struct {
        const char* name;
        std::function<void(int32_t)> search;
    } searches[] = {
        {"FindKey",
         [&](int32_t key) {
             const auto it = mModel.find(key);
             const auto found = Find(key);
             EXPECT_EQ(found.first, it != mModel.end());
             if (it != mModel.end()) {
                 EXPECT_EQ(found.second.second, it->second);
             }
         }},
        {"LowerBound", [&](int32_t key) { Bound(key, true, true); }},
        {"UpperBound", [&](int32_t key) { Bound(key, false, false); }},
        {"Range",
         [&](int32_t key) {
             EXPECT_EQ(Range(key, true, key + 30, false),
                       InRange(mModel, key, true, key + 30, false));
         }},
    };
    for (const auto& s : searches) {
        SCOPED_TRACE(s.name);
        // Hits and misses, in an order that moves between far-apart pages.
        for (int32_t i = 0; i < 400; ++i) s.search(int32_t(rng() % 9200) - 4600);
        SX().Open();
        Page().Release();
        SX().Close();
        EXPECT_TRUE(Take() == before);
    }
}

// An insert that needs no split asks the room of its page, searches it and
// writes the entry in the order the page lies in: converting the page for
// that would cost two passes over it per insert.
TEST_P(UniquePageTest, InsertsWithoutASplitLeaveTheirPageInFileOrder) {
    for (int32_t k = 0; k < 60; ++k) Insert(k * 10, uint32_t(k + 1));
    SX().Open();
    {
        KRN_FileCloser closer(&SX());
        // The first insert left the page pinned and converted.
        Page().Release();
        for (int32_t k = 0; k < 40; ++k) {
            Insert(k * 10 + 5, uint32_t(k + 100));
            EXPECT_FALSE(Page().IsHostOrder()) << "after inserting " << k * 10 + 5;
        }
        closer.Close();
    }
    EXPECT_EQ(Pages(), 1u);
    EXPECT_EQ(Range(std::nullopt, true, std::nullopt, true), AllOf(mModel));
}

TEST_P(UniquePageTest, ACountPastThePagesRoomIsACorruptIndexNotARead) {
    InsertAscending(0, 1, 50);
    SX().Open();
    {
        KRN_FileCloser closer(&SX());
        Page().Select(1);
        KRN_StoreU32(Page().Access(), kLongKeysPerPage + 1, false);
        Page().WriteBack();
        closer.Close();
    }
    EXPECT_EQ(CodeOf([&] { Range(std::nullopt, true, std::nullopt, true); }), kErrSXCorrupted);
    EXPECT_EQ(CodeOf([&] { Find(7); }), kErrSXCorrupted);
    EXPECT_EQ(CodeOf([&] { Insert(1000, 1000); }), kErrSXCorrupted);
}

// --- room, appending and splitting ---------------------------------------------------------

TEST_P(UniquePageTest, AFullPageHoldsItsRoomAndTheNextHigherKeyStartsAPage) {
    struct Case {
        const char* field;
        uint32_t perPage;
        std::function<std::pair<std::vector<uint32_t>, uint32_t>(uint32_t)> fill;
    } cases[] = {
        {"Short", 170, [this](uint32_t n) { return FillAscending<KRN_TestShortField>(n); }},
        {"Long", kLongKeysPerPage,
         [this](uint32_t n) { return FillAscending<KRN_TestLongKeyField>(n); }},
        {"LLong", 85, [this](uint32_t n) { return FillAscending<KRN_TestLLongField>(n); }},
        {"Double", 85, [this](uint32_t n) { return FillAscending<KRN_TestDoubleField>(n); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        const auto [full, free] = c.fill(c.perPage);
        EXPECT_EQ(full, std::vector<uint32_t>{c.perPage});
        const uint32_t entry = (1024 - 4) / c.perPage;
        EXPECT_LT(free, entry);
        // Ascending keys fill pages completely: no split.
        EXPECT_EQ(c.fill(c.perPage + 1).first, (std::vector<uint32_t>{c.perPage, 1}));
    }
}

TEST_P(UniquePageTest, AKeyAboveAFullLastPageOfARangeGoesToANewPageBeforeTheNextRange) {
    InsertAscending(0, 2, kLongKeysPerPage);
    Insert(kSlot82, 9000);
    ASSERT_EQ(Counts(), (std::vector<uint32_t>{kLongKeysPerPage, 1}));
    Insert(1000, 9001);
    EXPECT_EQ(Counts(), (std::vector<uint32_t>{kLongKeysPerPage, 1, 1}));
    EXPECT_EQ(Find(kSlot82).second, (std::pair<uint32_t, uint32_t>{1, 9000}));
    EXPECT_EQ(Range(std::nullopt, true, std::nullopt, true), AllOf(mModel));
}

TEST_P(UniquePageTest, SplitLeavesHalfTheEntriesRoundedDownInTheOldPage) {
    // A full page of the keys 0, 2, ... 252 keeps 0 .. 124 (63 entries) and
    // gives 126 .. 252 (64) to the new page.
    struct Case {
        int32_t key;
        std::vector<uint32_t> counts;
    } cases[] = {
        {1, {64, 64}},
        {125, {64, 64}},
        {127, {63, 65}},
        {251, {63, 65}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        mIx = MakeIndexed<KRN_TestLongKeyField, KRN_SXUnique>(GetParam());
        mModel.clear();
        InsertAscending(0, 2, kLongKeysPerPage);
        Insert(c.key, 5000);
        EXPECT_EQ(Counts(), c.counts);
        EXPECT_EQ(Range(std::nullopt, true, std::nullopt, true), AllOf(mModel));
        EXPECT_EQ(Find(c.key).second.second, 5000u);
    }
}

// --- refused changes --------------------------------------------------------------------

TEST_P(UniquePageTest, ADuplicateKeyIsRefusedWithEveryPageUnchanged) {
    InsertAscending(0, 2, kLongKeysPerPage);  // page 1 full, the last of its range
    Insert(-7, 300);
    Insert(-3, 301);
    struct Case {
        const char* what;
        int32_t key;
    } cases[] = {
        {"first key of a full page", 0},
        {"middle of a full page", 100},
        {"last key of a full last page", 252},
        {"page with room", -3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Snapshot before = Take();
        const uint32_t pages = Pages();
        EXPECT_EQ(CodeOf([&] {
                      mIx->Set(c.key);
                      SX().InsertKey(7777);
                  }),
                  kErrFieldIsUnique);
        EXPECT_EQ(Pages(), pages);
        EXPECT_TRUE(Take() == before);
        EXPECT_EQ(Find(c.key).second.second, mModel.at(c.key));
    }
}

TEST_P(UniquePageTest, RemovingAnAbsentKeyRaisesCorruptionWithEveryPageUnchanged) {
    InsertAscending(0, 2, 200);
    struct Case {
        const char* what;
        int32_t key;
    } cases[] = {
        {"between keys", 101},
        {"in a range without pages", -1},
        {"above every key", 5000},
        {"odd key on the last page", 397},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Snapshot before = Take();
        EXPECT_EQ(CodeOf([&] {
                      mIx->Set(c.key);
                      SX().RemoveKey(1);
                  }),
                  kErrSXCorrupted);
        EXPECT_TRUE(Take() == before);
    }
    EXPECT_EQ(Range(std::nullopt, true, std::nullopt, true), AllOf(mModel));
}

// --- removal, merging and dropping ----------------------------------------------------------

TEST_P(UniquePageTest, RemovalMergesAnUnderfullPageAndDropsAnEmptyOne) {
    InsertAscending(0, 1, 3 * kLongKeysPerPage);
    ASSERT_EQ(Counts(), (std::vector<uint32_t>(3, kLongKeysPerPage)));
    // Page 2 down to 53 entries: more than 40 % free, not yet merged.
    for (int32_t k = 127; k < 201; ++k) Remove(k);
    ASSERT_EQ(Counts(), (std::vector<uint32_t>{kLongKeysPerPage, 53, kLongKeysPerPage}));
    // Page 3 down to 20 entries: more than 80 % free, so it joins page 2.
    for (int32_t k = 254; k < 361; ++k) Remove(k);
    EXPECT_EQ(Counts(), (std::vector<uint32_t>{kLongKeysPerPage, 73}));
    EXPECT_EQ(Range(std::nullopt, true, std::nullopt, true), AllOf(mModel));
    EXPECT_FALSE(Find(300).first);
    EXPECT_EQ(Find(370).second.second, mModel.at(370));
    // Emptying the first page drops it.
    for (int32_t k = 0; k < 127; ++k) Remove(k);
    EXPECT_EQ(Counts(), (std::vector<uint32_t>{73}));
    EXPECT_EQ(Range(std::nullopt, true, std::nullopt, true), AllOf(mModel));
    EXPECT_EQ(SX().GetKeyCount(), mModel.size());
}

// --- presence and bounds ---------------------------------------------------------------------

TEST_P(UniquePageTest, FindKeyGivesOneRecordAndItsRecIDOrNothing) {
    InsertAscending(0, 3, 300);
    Insert(-50, 4000);
    struct Case {
        int32_t key;
        bool found;
        uint32_t count;
        uint32_t recID;
    } cases[] = {
        {0, true, 1, 1},        {3 * 200, true, 1, 201}, {3 * 299, true, 1, 300},
        {-50, true, 1, 4000},   {4, false, 0, 0},        {-49, false, 0, 0},
        {kSlot81, false, 0, 0}, {INT_MIN, false, 0, 0},  {INT_MAX, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const auto [found, out] = Find(c.key);
        EXPECT_EQ(found, c.found);
        EXPECT_EQ(out, (std::pair<uint32_t, uint32_t>{c.count, c.recID}));
    }
    mIx->Set(600);
    EXPECT_TRUE(SX().FindKey(nullptr, nullptr));
}

TEST_P(UniquePageTest, BoundsAtTheEndsOfTheIndexAndOfItsRanges) {
    // One page per range: -5 (leading byte 0x7F), 10 20 30 (0x80), kSlot82.
    Insert(-5, 1);
    Insert(10, 2);
    Insert(20, 3);
    Insert(30, 4);
    Insert(kSlot82, 5);
    ASSERT_EQ(Counts(), (std::vector<uint32_t>{1, 3, 1}));
    const uint16_t pageEnd = kLongKeysPerPage + 1;
    constexpr uint8_t kBefore = KRN_KeyPosition::kBeforeFirst;
    constexpr uint8_t kAt = KRN_KeyPosition::kAtPlace;
    constexpr uint8_t kAfter = KRN_KeyPosition::kAfterLast;
    struct Case {
        int32_t key;
        bool lower;
        bool inclusive;
        uint8_t kind;
        uint32_t page;
        uint16_t place;
    } cases[] = {
        {-6, true, true, kBefore, 0, 0},
        {INT_MIN, true, true, kBefore, 0, 0},  // empty range before all
        {-5, true, true, kAt, 1, 0},
        {-5, true, false, kAt, 2, 0},
        {40, true, true, kAt, 3, 0},       // above its page: the next one
        {kSlot81, true, true, kAt, 3, 0},  // empty range: the next range
        {kSlot82, true, false, kAfter, 0, 0},
        {kSlot82 + 1, true, true, kAfter, 0, 0},
        {INT_MAX, true, true, kAfter, 0, 0},
        {-5, false, false, kBefore, 0, 0},
        {-6, false, true, kBefore, 0, 0},
        {INT_MIN, false, true, kBefore, 0, 0},
        {-5, false, true, kAt, 1, 0},
        {10, false, false, kAt, 1, pageEnd},  // before its page: the page before
        {25, false, true, kAt, 2, 1},
        {30, false, false, kAt, 2, 1},
        {kSlot81, false, true, kAt, 2, pageEnd},
        {INT_MAX, false, true, kAt, 3, pageEnd},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.key) + (c.lower ? " lower" : " upper") +
                     (c.inclusive ? " inclusive" : " exclusive"));
        const KRN_KeyPosition p = Bound(c.key, c.lower, c.inclusive);
        EXPECT_EQ(p.mKind, c.kind);
        if (c.kind == kAt) {
            EXPECT_EQ(p.mPage, c.page);
            EXPECT_EQ(p.mPlace, c.place);
        }
    }
    EXPECT_TRUE(Range(std::nullopt, true, -5, false).empty());
    EXPECT_TRUE(Range(kSlot82, false, std::nullopt, true).empty());
    EXPECT_TRUE(RangeBits(kSlot82, false, std::nullopt, true, 10).empty());
    EXPECT_EQ(Range(kSlot81, true, INT_MAX, true), (std::vector<uint32_t>{5}));
}

// --- range walks -------------------------------------------------------------------------

TEST_P(UniquePageTest, RangesMatchTheModelOverManyPagesAndRanges) {
    std::vector<int32_t> keys;
    for (int32_t i = 0; i < 300; ++i) keys.push_back(i * 37 - 9000);  // two ranges
    for (int32_t i = 0; i < 200; ++i) keys.push_back(kSlot82 + i * 5);
    std::vector<uint32_t> recIDs(keys.size());
    std::iota(recIDs.begin(), recIDs.end(), 1u);
    std::mt19937 random(20261227);
    std::shuffle(recIDs.begin(), recIDs.end(), random);
    std::vector<size_t> order(keys.size());
    std::iota(order.begin(), order.end(), size_t(0));
    std::shuffle(order.begin(), order.end(), random);
    for (size_t i : order) Insert(keys[i], recIDs[i]);
    ASSERT_GT(Pages(), 5u);

    using O = std::optional<int32_t>;
    const O open;
    struct Case {
        O low;
        bool lowInclusive;
        O high;
        bool highInclusive;
    } cases[] = {
        {open, true, open, true},
        {-9000, true, open, true},
        {-9000, false, open, true},
        {open, true, kSlot82 + 995, true},
        {open, true, kSlot82 + 995, false},
        {-37, true, 37, true},  // across the two ranges of the small keys
        {-37, false, 37, false},
        {-36, true, 36, true},             // between keys
        {100, true, kSlot82 + 100, true},  // across an empty range
        {kSlot81, true, kSlot82, true},
        {kSlot81, true, kSlot81 + 5, true},  // inside an empty range
        {2000, true, 1000, true},            // low above high
        {1702, true, 1702, true},            // one key
        {1702, false, 1702, true},
    };
    const uint32_t bits = uint32_t(keys.size() / 2);
    for (const Case& c : cases) {
        SCOPED_TRACE((c.low ? std::to_string(*c.low) : "open") + (c.lowInclusive ? "[" : "(") +
                     " .. " + (c.high ? std::to_string(*c.high) : "open") +
                     (c.highInclusive ? "]" : ")"));
        const std::vector<uint32_t> want =
            InRange(mModel, c.low, c.lowInclusive, c.high, c.highInclusive);
        EXPECT_EQ(Range(c.low, c.lowInclusive, c.high, c.highInclusive), want);
        std::vector<uint32_t> wantBits;
        for (uint32_t r : want)
            if (r <= bits) wantBits.push_back(r);
        std::sort(wantBits.begin(), wantBits.end());
        EXPECT_EQ(RangeBits(c.low, c.lowInclusive, c.high, c.highInclusive, bits), wantBits);
    }
}

// --- set searches ----------------------------------------------------------------------------

TEST_P(UniquePageTest, FindBySetTakesTheValuesKeysInKeyOrder) {
    Insert(30, 3);
    Insert(10, 1);
    Insert(20, 2);
    KRN_ArraySet values;
    values.Append(30);
    values.Append(10);
    EXPECT_EQ(Items(SX().FindBySet(&values)), (std::vector<uint32_t>{1, 3}));
}

TEST_P(UniquePageTest, FindBySetWalksInTheFieldsOrderPastAbsentValues) {
    for (int32_t k : {-900, -9, -4, 0, 3, 12, 40, 77}) Insert(k, uint32_t(k + 1000));
    InsertAscending(100, 2, 300);  // more pages
    struct Case {
        std::vector<int32_t> values;
    } cases[] = {
        {{-9, -5, 3, 4, 12, 99}},                 // absent values between present ones
        {{-10, -9, -4}},                          // negative only, one below every key
        {{-901, 0, 40}},                          // an absent value first
        {{1, 2, 4, 5}},                           // none present
        {{40, -9, 12, -9, 77}},                   // unsorted, with a repeat
        {{-900, 101, 102, 398, 698, 699, 5000}},  // across pages
    };
    for (const Case& c : cases) {
        std::string name;
        for (int32_t v : c.values) name += std::to_string(v) + " ";
        SCOPED_TRACE(name);
        EXPECT_EQ(BySetOverAll(c.values), BySetModel(c.values));
    }
    // Through the index, whose bounds are the smallest and the largest value.
    KRN_ArraySet values;
    for (uint32_t v : {0u, 1u, 3u, 13u, 40u, 500u, 501u, 699u}) values.Append(v);
    EXPECT_EQ(Items(SX().FindBySet(&values)), BySetModel({0, 1, 3, 13, 40, 500, 501, 699}));
}

// --- record walks ------------------------------------------------------------------------

TEST_P(UniquePageTest, FirstAndLastRecordsWalkEveryPageAndStopAtWhatExists) {
    SX().Open();
    {
        KRN_FileCloser closer(&SX());
        EXPECT_EQ(Page().FirstRecID(), 0u);
        EXPECT_EQ(Page().LastRecID(), 0u);
        EXPECT_TRUE(Items(Page().FirstRecords(10)).empty());
        EXPECT_TRUE(Items(Page().LastRecords(10)).empty());
        closer.Close();
    }
    for (int32_t k = 0; k < 400; ++k) Insert(k - 150, uint32_t(1000 - k));
    const std::vector<uint32_t> all = AllOf(mModel);
    const std::vector<uint32_t> reversed(all.rbegin(), all.rend());
    SX().Open();
    KRN_FileCloser closer(&SX());
    // Each walk starts on the page it begins with already current.
    EXPECT_EQ(Page().FirstRecID(), all.front());
    EXPECT_EQ(Items(Page().FirstRecords(200)),
              std::vector<uint32_t>(all.begin(), all.begin() + 200));
    EXPECT_EQ(Page().LastRecID(), all.back());
    EXPECT_EQ(Items(Page().LastRecords(300)),
              std::vector<uint32_t>(reversed.begin(), reversed.begin() + 300));
    EXPECT_EQ(Items(Page().FirstRecords(uint32_t(all.size()) + 1)), all);
    EXPECT_EQ(Items(Page().LastRecords(0xFFFFFFFF)), reversed);
    EXPECT_TRUE(Items(Page().FirstRecords(0)).empty());
    closer.Close();
}

// --- ranks ----------------------------------------------------------------------------------

TEST_P(UniquePageTest, RanksFollowKeyOrderAcrossPages) {
    auto empty = Map(2, 30);
    SX().Open();
    {
        KRN_FileCloser closer(&SX());
        EXPECT_EQ(Page().WriteRanks(empty.get(), 5), 4u);
        closer.Close();
    }
    for (int32_t k = 0; k < 300; ++k) Insert((k * 7919) % 300 - 100, uint32_t(k + 1));
    auto map = Map(302, 31);
    SX().Open();
    KRN_FileCloser closer(&SX());
    EXPECT_EQ(Page().WriteRanks(map.get(), 10), 309u);
    closer.Close();
    uint32_t rank = 10;
    for (const auto& entry : mModel) EXPECT_EQ(map->Get(entry.second), rank++) << entry.first;
}

TEST_P(UniquePageTest, RankPairsMapEveryRecordThroughItsKey) {
    for (int32_t k = 0; k < 200; ++k) Insert(k, uint32_t(400 - k));
    auto source = Map(201, 32);
    for (uint32_t key = 0; key < 200; ++key) source->Put(key, 1000 + key * 3);
    auto target = Map(401, 33);
    SX().Open();
    KRN_FileCloser closer(&SX());
    Page().WriteRankPairs(source.get(), target.get());
    closer.Close();
    for (const auto& [key, recID] : mModel)
        EXPECT_EQ(target->Get(recID), uint32_t(1000 + key * 3)) << recID;
}

}  // namespace
