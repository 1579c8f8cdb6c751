// The Byte field's index pages through the index core, in both byte orders:
// the first record of a value, a full page's next record (appended or split),
// the dropped first page handing its total on, refused removals and
// duplicates, counts over several pages, ranges value by value, record walks
// past the end, ranks per value and the stored form of a page. A checker
// reads every page back in file order and holds ranges, counts, totals and
// root slots against a model.
#include "pages/KRN_AdressedPage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/KRN_ArraySet.h"
#include "kernel/KRN_BitSet.h"
#include "kernel/KRN_ByteCoding.h"
#include "kernel/KRN_SM.h"
#include "pages/KRN_IndexKinds.h"
#include "tests/pages/SecondaryIndexTestSupport.h"

using namespace sx_test;
using test_fields::KRN_TestByteField;

namespace {

using Indexed = IndexedField<KRN_TestByteField, KRN_SXOnBYTE>;
// Value -> the RecIDs holding it.
using Model = std::map<uint8_t, std::set<uint32_t>>;

constexpr uint32_t kPerPage = 254;  // RecIDs a 1024-byte page holds

struct StoredPage {
    uint32_t count = 0;
    uint32_t total = 0;
    std::vector<uint32_t> recIDs;
};

// A logical page as it lies in the file, in the file's byte order.
StoredPage ReadPage(Indexed& ix, uint32_t logicalPage) {
    const std::vector<uint8_t> bytes = ix.StoredPage(logicalPage);
    const bool swap = ix.SwapsBytes();
    StoredPage p;
    p.count = KRN_LoadU32(bytes.data(), swap);
    p.total = KRN_LoadU32(bytes.data() + 4, swap);
    for (uint32_t i = 0; i < std::min(p.count, kPerPage); ++i)
        p.recIDs.push_back(KRN_LoadU32(bytes.data() + 8 + 4 * i, swap));
    return p;
}

// The logical pages of a value's range: from its slot to the next used slot.
std::vector<uint32_t> RangeOf(Indexed& ix, uint8_t value) {
    const KRN_RootTable& roots = ix.SX().GetRootTable();
    const uint32_t first = roots.GetSlot(value);
    if (first == 0) return {};
    uint32_t last = ix.SX().GetLogicalPageCount();
    for (uint32_t w = uint32_t(value) + 1; w < 256; ++w)
        if (roots.GetSlot(uint8_t(w)) != 0) {
            last = roots.GetSlot(uint8_t(w)) - 1;
            break;
        }
    std::vector<uint32_t> pages;
    for (uint32_t p = first; p <= last; ++p) pages.push_back(p);
    return pages;
}

std::vector<uint32_t> CountsOf(Indexed& ix, uint8_t value) {
    std::vector<uint32_t> counts;
    for (uint32_t p : RangeOf(ix, value)) counts.push_back(ReadPage(ix, p).count);
    return counts;
}

// "" when pages, totals, root slots and FindKey agree with the model.
std::string Check(Indexed& ix, const Model& model) {
    const uint32_t pages = ix.SX().GetLogicalPageCount();
    uint32_t next = 1;
    for (uint32_t v = 0; v < 256; ++v) {
        const std::string at = "value " + std::to_string(v) + ": ";
        auto it = model.find(uint8_t(v));
        const bool present = it != model.end() && !it->second.empty();
        const uint32_t slot = ix.SX().GetRootTable().GetSlot(uint8_t(v));
        uint32_t count = 0;
        uint32_t lowest = 0;
        ix.Set(uint8_t(v));
        const bool found = ix.SX().FindKey(&count, &lowest);
        if (!present) {
            if (slot != 0) return at + "slot not empty";
            if (found || count != 0 || lowest != 0) return at + "found without records";
            continue;
        }
        if (slot != next) return at + "range starts at " + std::to_string(slot);
        std::vector<uint32_t> all;
        const std::vector<uint32_t> range = RangeOf(ix, uint8_t(v));
        for (uint32_t p : range) {
            const StoredPage page = ReadPage(ix, p);
            const std::string on = at + "page " + std::to_string(p) + " ";
            if (page.count == 0 || page.count > kPerPage)
                return on + "count " + std::to_string(page.count);
            const uint32_t wanted = p == slot ? uint32_t(it->second.size()) : 0;
            if (page.total != wanted) return on + "total " + std::to_string(page.total);
            all.insert(all.end(), page.recIDs.begin(), page.recIDs.end());
        }
        if (all != std::vector<uint32_t>(it->second.begin(), it->second.end()))
            return at + "RecIDs differ from the model";
        if (!found || count != it->second.size() || lowest != *it->second.begin())
            return at + "FindKey answers " + std::to_string(count) + "/" + std::to_string(lowest);
        next = range.back() + 1;
    }
    if (next != pages + 1) return "pages beyond the last range: " + std::to_string(pages);
    return "";
}

KRN_AdressedPage& PageOf(Indexed& ix) {
    return static_cast<KRN_AdressedPage&>(*ix.SX().GetWorkingPage());
}

std::vector<uint32_t> Items(const KRN_ArraySet& s) {
    return std::vector<uint32_t>(s.GetItems(), s.GetItems() + s.GetCount());
}

class AdressedPage : public IndexFolder, public ::testing::WithParamInterface<uint8_t> {
protected:
    std::unique_ptr<Indexed> Make() {
        return MakeIndexed<KRN_TestByteField, KRN_SXOnBYTE>(GetParam());
    }
    void Insert(Indexed& ix, Model& model, uint8_t value, uint32_t recID) {
        ix.Insert(value, recID);
        model[value].insert(recID);
    }
    void Remove(Indexed& ix, Model& model, uint8_t value, uint32_t recID) {
        ix.Remove(value, recID);
        model[value].erase(recID);
    }
};

TEST_P(AdressedPage, FirstRecordOfAValueOpensItsRangeBetweenItsNeighbours) {
    auto ix = Make();
    Model model;
    Insert(*ix, model, 3, 1);
    Insert(*ix, model, 9, 2);
    Insert(*ix, model, 5, 10);
    ASSERT_EQ(Check(*ix, model), "");
    // The new range goes right before value 9's, which moves up.
    EXPECT_EQ(ix->SX().GetRootTable().GetSlot(5), 2u);
    EXPECT_EQ(ix->SX().GetRootTable().GetSlot(9), 3u);
    const StoredPage p = ReadPage(*ix, 2);
    EXPECT_EQ(p.count, 1u);
    EXPECT_EQ(p.total, 1u);
    EXPECT_EQ(p.recIDs, std::vector<uint32_t>{10});
}

// One value's page filled with 2, 4, ..., 508; its neighbours hold RecIDs 3
// and 5. The 255th RecID either opens a page at the range's end or splits
// the page, the lower 127 staying.
TEST_P(AdressedPage, TheRecordAfterAFullPageAppendsOrSplits) {
    struct Case {
        uint32_t recID;
        std::vector<uint32_t> counts;
    };
    const Case cases[] = {
        {1000, {254, 1}},                      // above all: appended, no split
        {1, {128, 127}},                       // below all
        {201, {128, 127}}, {255, {128, 127}},  // just below the new page's first RecID
        {401, {127, 128}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.recID);
        auto ix = Make();
        Model model;
        Insert(*ix, model, 1, 3);
        Insert(*ix, model, 9, 5);
        for (uint32_t r = 2; r <= 2 * kPerPage; r += 2) Insert(*ix, model, 5, r);
        ASSERT_EQ(CountsOf(*ix, 5), std::vector<uint32_t>{kPerPage});
        ASSERT_EQ(ix->SX().GetLogicalPageCount(), 3u);
        Insert(*ix, model, 5, c.recID);
        EXPECT_EQ(CountsOf(*ix, 5), c.counts);
        EXPECT_EQ(ReadPage(*ix, RangeOf(*ix, 5).front()).total, 255u);
        EXPECT_EQ(Check(*ix, model), "");
    }
}

TEST_P(AdressedPage, DroppingARangesFirstPageHandsItsTotalToTheNext) {
    auto ix = Make();
    Model model;
    Insert(*ix, model, 2, 500);
    for (uint32_t r = 1; r <= 300; ++r) Insert(*ix, model, 7, r);
    Insert(*ix, model, 9, 400);
    ASSERT_EQ(CountsOf(*ix, 7), (std::vector<uint32_t>{254, 46}));
    for (uint32_t r = 1; r <= kPerPage; ++r) Remove(*ix, model, 7, r);
    ASSERT_EQ(CountsOf(*ix, 7), std::vector<uint32_t>{46});
    const StoredPage first = ReadPage(*ix, RangeOf(*ix, 7).front());
    EXPECT_EQ(first.total, 46u);
    EXPECT_EQ(first.recIDs.front(), 255u);
    EXPECT_EQ(ix->SX().GetRootTable().GetSlot(9), 3u);
    EXPECT_EQ(Check(*ix, model), "");
}

// Value 4 holds 2, 4, ..., 520 on two pages (2..508 and 510..520).
TEST_P(AdressedPage, RemovingAnAbsentRecIDRaises370AndChangesNoPage) {
    auto ix = Make();
    Model model;
    for (uint32_t r = 2; r <= 520; r += 2) Insert(*ix, model, 4, r);
    ASSERT_EQ(CountsOf(*ix, 4), (std::vector<uint32_t>{254, 6}));
    const std::vector<uint8_t> page1 = ix->StoredPage(1);
    const std::vector<uint8_t> page2 = ix->StoredPage(2);
    for (uint32_t absent : {1u, 3u, 509u, 511u, 600u}) {
        SCOPED_TRACE(absent);
        int32_t code = 0;
        try {
            ix->Remove(uint8_t(4), absent);
        } catch (const xKRN_Exception& e) {
            code = e.GetCode();
        }
        EXPECT_EQ(code, kErrSXCorrupted);
        EXPECT_EQ(ix->StoredPage(1), page1);
        EXPECT_EQ(ix->StoredPage(2), page2);
    }
    EXPECT_EQ(Check(*ix, model), "");
}

TEST_P(AdressedPage, ADuplicateRecIDLeavesListCountAndTotalUnchanged) {
    auto ix = Make();
    Model model;
    for (uint32_t r = 2; r <= 520; r += 2) Insert(*ix, model, 4, r);
    Insert(*ix, model, 8, 1);
    // On the first page and on a later one, in the middle and at the ends.
    for (uint32_t again : {2u, 100u, 508u, 510u, 516u, 520u}) {
        SCOPED_TRACE(again);
        ix->Set(uint8_t(4));
        ix->SX().InsertKey(again);
        ASSERT_EQ(Check(*ix, model), "");
    }
}

TEST_P(AdressedPage, FindKeyCountsEveryPageOfAValue) {
    auto ix = Make();
    Model model;
    for (uint32_t r = 1; r <= 600; ++r) Insert(*ix, model, 7, 1000 + r);
    Insert(*ix, model, 3, 5);
    Insert(*ix, model, 255, 6);
    // Ascending RecIDs fill each page before the next opens.
    ASSERT_EQ(CountsOf(*ix, 7), (std::vector<uint32_t>{254, 254, 92}));
    struct Case {
        uint8_t value;
        bool found;
        uint32_t count;
        uint32_t lowest;
    };
    const Case cases[] = {{7, true, 600, 1001},
                          {3, true, 1, 5},
                          {255, true, 1, 6},
                          {8, false, 0, 0},
                          {0, false, 0, 0}};
    const uint32_t pages = ix->SX().GetLogicalPageCount();
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.value));
        uint32_t count = 99;
        uint32_t lowest = 99;
        ix->Set(c.value);
        EXPECT_EQ(ix->SX().FindKey(&count, &lowest), c.found);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(lowest, c.lowest);
    }
    // Looking for an absent value adds no page.
    EXPECT_EQ(ix->SX().GetLogicalPageCount(), pages);
}

// Values with records, RecIDs shuffled across values so that value order and
// RecID order differ; value 7 spans two pages.
class AdressedPageQueries : public AdressedPage {
protected:
    void SetUp() override {
        AdressedPage::SetUp();
        mIndex = Make();
        std::vector<uint8_t> values;
        const std::pair<uint8_t, uint32_t> spread[] = {{0, 2},   {3, 1}, {5, 3},  {6, 2},
                                                       {7, 300}, {9, 4}, {11, 1}, {255, 2}};
        for (auto [value, n] : spread) values.insert(values.end(), n, value);
        std::vector<uint32_t> recIDs(values.size());
        for (uint32_t i = 0; i < recIDs.size(); ++i) recIDs[i] = i + 1;
        std::shuffle(recIDs.begin(), recIDs.end(), std::mt19937(5));
        for (size_t i = 0; i < values.size(); ++i) Insert(*mIndex, mModel, values[i], recIDs[i]);
        ASSERT_EQ(Check(*mIndex, mModel), "");
    }
    void TearDown() override {
        mIndex.reset();
        AdressedPage::TearDown();
    }
    // Every record in index order: value by value, RecIDs ascending.
    std::vector<uint32_t> Flat() const {
        std::vector<uint32_t> all;
        for (const auto& [value, recIDs] : mModel)
            all.insert(all.end(), recIDs.begin(), recIDs.end());
        return all;
    }

    std::unique_ptr<Indexed> mIndex;
    Model mModel;
};

TEST_P(AdressedPageQueries, RangesListTheirValuesInOrder) {
    struct Case {
        std::optional<uint8_t> low;
        bool lowInclusive;
        std::optional<uint8_t> high;
        bool highInclusive;
    };
    const Case cases[] = {
        {5, false, 9, true},      {5, true, 9, true},     {5, false, 9, false},
        {5, true, 9, false},      {4, true, 8, true},     {4, false, 10, false},
        {{}, true, 6, true},      {{}, true, 6, false},   {6, false, {}, true},
        {6, true, {}, true},      {{}, true, {}, true},   {0, true, 0, true},
        {0, false, 3, true},      {255, true, 255, true}, {255, false, {}, true},
        {254, false, 255, false}, {9, true, 5, true},     {8, true, 8, true},
        {7, true, 7, true},       {10, false, 11, false},
    };
    const uint32_t records = uint32_t(Flat().size());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.low ? int(*c.low) : -1) + (c.lowInclusive ? "[" : "(") +
                     std::to_string(c.high ? int(*c.high) : -1) + (c.highInclusive ? "]" : ")"));
        std::vector<uint32_t> wanted;
        for (const auto& [value, recIDs] : mModel) {
            const bool aboveLow = !c.low || value > *c.low || (c.lowInclusive && value == *c.low);
            const bool belowHigh =
                !c.high || value < *c.high || (c.highInclusive && value == *c.high);
            if (aboveLow && belowHigh) wanted.insert(wanted.end(), recIDs.begin(), recIDs.end());
        }
        const uint8_t* low = c.low ? &*c.low : nullptr;
        const uint8_t* high = c.high ? &*c.high : nullptr;
        std::unique_ptr<KRN_ArraySet> found(
            mIndex->SX().FindRange(c.lowInclusive, low, high, c.highInclusive));
        EXPECT_EQ(Items(*found), wanted);
        // As bits, also cut to fewer records than the table has.
        for (uint32_t bitCount : {records, records / 2}) {
            std::unique_ptr<KRN_BitSet> bits(
                mIndex->SX().FindRangeBits(c.lowInclusive, low, high, c.highInclusive, bitCount));
            std::vector<uint32_t> members;
            bits->ForEachMember([&members](uint32_t r) { members.push_back(r); });
            std::vector<uint32_t> cut;
            for (uint32_t r : wanted)
                if (r <= bitCount) cut.push_back(r);
            std::sort(cut.begin(), cut.end());
            EXPECT_EQ(bits->GetBitCount(), bitCount);
            EXPECT_EQ(members, cut);
        }
    }
}

// The walks start wherever the working page stands (on page 1 before the
// first records, on the last page before the last ones) and stop at the
// index's end however many records are asked for.
TEST_P(AdressedPageQueries, FirstAndLastRecordsWalkEveryPageAndStopAtTheEnd) {
    const std::vector<uint32_t> flat = Flat();
    const uint32_t all = uint32_t(flat.size());
    KRN_AdressedPage& page = PageOf(*mIndex);
    for (uint32_t n : {0u, 1u, 2u, kPerPage, kPerPage + 1, all - 1, all, all + 50, UINT32_MAX}) {
        SCOPED_TRACE(n);
        const size_t k = std::min<size_t>(n, all);
        EXPECT_EQ(page.FirstRecID(), flat.front());
        std::unique_ptr<KRN_ArraySet> first(page.FirstRecords(n));
        EXPECT_EQ(Items(*first), std::vector<uint32_t>(flat.begin(), flat.begin() + k));
        EXPECT_EQ(page.LastRecID(), flat.back());
        std::unique_ptr<KRN_ArraySet> last(page.LastRecords(n));
        EXPECT_EQ(Items(*last), std::vector<uint32_t>(flat.rbegin(), flat.rbegin() + k));
    }
}

TEST_P(AdressedPage, RecordWalksOfAnEmptyIndexAreEmpty) {
    auto ix = Make();
    KRN_AdressedPage& page = PageOf(*ix);
    EXPECT_EQ(page.FirstRecID(), 0u);
    EXPECT_EQ(page.LastRecID(), 0u);
    std::unique_ptr<KRN_ArraySet> first(page.FirstRecords(3));
    std::unique_ptr<KRN_ArraySet> last(page.LastRecords(3));
    EXPECT_EQ(first->GetCount(), 0u);
    EXPECT_EQ(last->GetCount(), 0u);
}

// Records 1 and 2 hold 3, record 3 holds 7; value 3 also has 300 more
// records on further pages, which share its rank.
TEST_P(AdressedPage, WriteRanksGivesAllRecordsOfAValueOneRank) {
    for (bool manyPages : {false, true}) {
        SCOPED_TRACE(manyPages);
        auto ix = Make();
        Model model;
        Insert(*ix, model, 3, 1);
        Insert(*ix, model, 3, 2);
        Insert(*ix, model, 7, 3);
        const uint32_t records = manyPages ? 303 : 3;
        for (uint32_t r = 4; r <= records; ++r) Insert(*ix, model, 3, r);
        KRN_SM map(records + 1, ix->DataBase().GetIndexFile(true),
                   KRN_SM::MakeID(kTestTableNumber, 30));
        map.Create();
        map.Open();
        ix->SX().WriteRanks(&map, 1);
        EXPECT_EQ(map.Get(1), 1u);
        EXPECT_EQ(map.Get(2), 1u);
        EXPECT_EQ(map.Get(3), 2u);
        for (uint32_t r = 4; r <= records; ++r) ASSERT_EQ(map.Get(r), 1u) << r;
        // Later first ranks shift every rank alike; the page answers the last.
        EXPECT_EQ(PageOf(*ix).WriteRanks(&map, 5), 6u);
        EXPECT_EQ(map.Get(2), 5u);
        EXPECT_EQ(map.Get(3), 6u);
        map.Close();
    }
}

// Count, total and RecIDs are u32 numbers in the file's order; the free part
// keeps what was last written there, unconverted.
TEST_P(AdressedPage, StoredPageConvertsOnlyCountTotalAndRecIDs) {
    auto ix = Make();
    Model model;
    Insert(*ix, model, 6, 0x01020304);
    Insert(*ix, model, 6, 0x0A0B0C0D);
    Insert(*ix, model, 6, 0x11223344);
    // The last entry moves down over nothing: its old bytes stay behind.
    Remove(*ix, model, 6, 0x01020304);
    const std::vector<uint8_t> bytes = ix->StoredPage(1);
    const bool swap = ix->SwapsBytes();
    EXPECT_EQ(KRN_LoadU32(bytes.data(), swap), 2u);
    EXPECT_EQ(KRN_LoadU32(bytes.data() + 4, swap), 2u);
    EXPECT_EQ(KRN_LoadU32(bytes.data() + 8, swap), 0x0A0B0C0Du);
    EXPECT_EQ(KRN_LoadU32(bytes.data() + 12, swap), 0x11223344u);
    EXPECT_EQ(KRN_LoadU32(bytes.data() + 16, false), 0x11223344u);
    EXPECT_TRUE(std::all_of(bytes.begin() + 20, bytes.end(), [](uint8_t b) { return b == 0; }));
    // Read back after the index is closed and opened again.
    while (ix->SX().IsOpen()) ix->SX().Close();
    ix->SX().Open();
    EXPECT_EQ(Check(*ix, model), "");
}

// Random inserts and removals over a few values split, append, merge and
// drop pages; the totals must follow every one.
TEST_P(AdressedPage, TotalsFollowSplitsMergesAndDrops) {
    auto ix = Make();
    Model model;
    std::mt19937 rng(23);
    const uint8_t values[] = {0, 77, 255};
    std::vector<uint32_t> recIDs(1500);
    for (uint32_t i = 0; i < recIDs.size(); ++i) recIDs[i] = i + 1;
    std::shuffle(recIDs.begin(), recIDs.end(), rng);
    std::map<uint32_t, uint8_t> valueOf;
    for (size_t i = 0; i < recIDs.size(); ++i) {
        const uint8_t v = values[rng() % 3];
        Insert(*ix, model, v, recIDs[i]);
        valueOf[recIDs[i]] = v;
        if (i % 250 == 249) {
            ASSERT_EQ(Check(*ix, model), "") << "insert " << i;
        }
    }
    std::shuffle(recIDs.begin(), recIDs.end(), rng);
    for (size_t i = 0; i < recIDs.size(); ++i) {
        Remove(*ix, model, valueOf[recIDs[i]], recIDs[i]);
        if (i % 250 == 249) {
            ASSERT_EQ(Check(*ix, model), "") << "removal " << i;
        }
    }
    EXPECT_EQ(ix->SX().GetLogicalPageCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, AdressedPage, ::testing::ValuesIn(kByteOrders),
                         [](const auto& info) { return std::string(ByteOrderName(info.param)); });
INSTANTIATE_TEST_SUITE_P(ByteOrders, AdressedPageQueries, ::testing::ValuesIn(kByteOrders),
                         [](const auto& info) { return std::string(ByteOrderName(info.param)); });

}  // namespace
