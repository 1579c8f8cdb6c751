// The counted index page's changes through a non-unique index over test key
// fields in both byte orders: duplicates and the unique refusal, runs made by
// appending and by splitting, pages opened beside a one-key page, the split
// point of a page of several keys, removal of what is not there, the room an
// insert needs, the stored image in both byte orders, capacities, emptied
// run pages and a merge that joins a key continuing across two pages.
#include "pages/KRN_CountedPage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kernel/KRN_ArraySet.h"
#include "kernel/KRN_ByteCoding.h"
#include "kernel/KRN_Exception.h"
#include "pages/KRN_IndexKinds.h"
#include "pages/KRN_InventoryPage.h"
#include "pages/KRN_RootTable.h"
#include "tests/pages/IndexInvariantChecker.h"
#include "tests/pages/SecondaryIndexTestSupport.h"

namespace {

using test_fields::KRN_TestDoubleField;
using test_fields::KRN_TestLLongField;
using test_fields::KRN_TestLongKeyField;
using test_fields::KRN_TestShortField;
using Indexed = sx_test::IndexedField<KRN_TestLongKeyField, KRN_SXNotUnique>;

// 1024-byte pages, 4-byte keys: (1024 - 4) / (4 + 4 + 4) distinct keys of one
// record each, (1024 - 4 - 8) / 4 RecIDs of one key.
constexpr uint32_t kDistinctPerPage = 85;
constexpr uint32_t kRunPerPage = 253;

// One logical page as the working page reads it in host order.
struct PageView {
    std::vector<int32_t> keys;
    // counts[i] belongs to keys[i] and says how many entries of recIDs are its own. The groups
    // follow each other in key order, so counts {1, 2} over recIDs {4, 3, 9} give the first key 4
    // and the second key 3 and 9.
    std::vector<uint32_t> counts;
    std::vector<uint32_t> recIDs;  // list order
    // A run is one key's records spread over several pages. Its first page carries both flags, the
    // later ones inRun alone, and a single page holding one key carries neither.
    bool inRun = false;
    bool runStart = false;
};

// The index hands out its working page as a more general type. The cast checks that the counted
// layout was chosen and gives access to its own accessors.
template <class Ix>
KRN_CountedPage& Page(Ix& ix) {
    auto* page = dynamic_cast<KRN_CountedPage*>(ix.SX().GetWorkingPage());
    EXPECT_NE(page, nullptr);
    return *page;
}

// Besides returning a copy, this leaves the working page on logicalPage. Several tests call it for
// that effect alone and drop the result, because a later insert or remove starts its search from
// the page held then.
PageView Read(Indexed& ix, uint32_t logicalPage) {
    KRN_SecondaryIndex& sx = ix.SX();
    sx.Open();
    KRN_FileCloser closer(&sx);
    KRN_CountedPage& page = Page(ix);
    page.Select(logicalPage);
    page.Access();
    PageView view;
    uint8_t* entry = page.GetFirstEntry();
    // The step comes from the page, not from a struct, because an entry is the key followed
    // directly by its 4-byte count and so varies in size with the key type.
    for (uint16_t i = 0; i < page.GetEntryCount(); ++i, entry += page.GetEntrySize()) {
        int32_t key;
        // The entry is a plain byte pointer, so the key is copied out instead of being read
        // through a cast, which keeps alignment and aliasing rules satisfied.
        std::memcpy(&key, entry, sizeof key);
        view.keys.push_back(key);
        view.counts.push_back(page.GetCountOf(entry));
    }
    for (uint32_t j = 0; j < page.GetRecIDCount(); ++j) view.recIDs.push_back(page.GetRecIDAt(j));
    // The run flags are kept in the inventory, not in the page image, so they are asked for by
    // logical page number.
    view.inRun = sx.GetInventory().IsInRun(logicalPage);
    view.runStart = sx.GetInventory().IsRunStart(logicalPage);
    closer.Close();
    return view;
}

uint32_t PageCount(Indexed& ix) {
    return ix.SX().GetLogicalPageCount();
}

// The second argument is the number of values, not the last value: Sequence(2, 253, 2) yields 2,
// 4, .. 506, and a count of 0 yields an empty list.
std::vector<uint32_t> Sequence(uint32_t first, uint32_t count, uint32_t step = 1) {
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < count; ++i) out.push_back(first + i * step);
    return out;
}

// Records go in one at a time and in the given order, which matters: ascending RecIDs append at
// the end of a one-key page, while one that falls inside a full page splits it.
void InsertAll(Indexed& ix, int32_t key, const std::vector<uint32_t>& recIDs) {
    for (uint32_t r : recIDs) ix.Insert(key, r);
}

// An empty string means that the checker found nothing wrong. Otherwise the text appears in the
// failed comparison.
std::string Invariants(Indexed& ix) {
    return index_check::IndexInvariantChecker(ix.SX(), index_check::PageLayout::Counted).Check();
}

// Returns 0 when Remove comes back without an exception. That covers a real removal as well as a
// request that found nothing, so callers must check the content too.
int32_t CodeOfRemove(Indexed& ix, int32_t key, uint32_t recID) {
    try {
        ix.Remove(key, recID);
    } catch (const xKRN_Exception& e) {
        return e.GetCode();
    }
    return 0;
}

// The parameter is the byte order of the index file, so each test body runs once per order and has
// to hold for both.
class CountedPage : public sx_test::IndexFolder, public ::testing::WithParamInterface<uint8_t> {
protected:
    std::unique_ptr<Indexed> Make() {
        return MakeIndexed<KRN_TestLongKeyField, KRN_SXNotUnique>(GetParam());
    }
};

INSTANTIATE_TEST_SUITE_P(ByteOrders, CountedPage, ::testing::ValuesIn(sx_test::kByteOrders),
                         [](const auto& info) { return sx_test::ByteOrderName(info.param); });

TEST_P(CountedPage, SameKeyAndRecIDTwiceLeavesThePageAsItWas) {
    auto ix = Make();
    ix->Insert(5, 9);
    ix->Insert(5, 3);
    ix->Insert(2, 4);
    // The raw stored bytes are compared, not just the decoded lists, so a repeated insert that
    // shifted anything or left bytes behind in the free area would show up.
    const std::vector<uint8_t> before = ix->StoredPage(1);
    ix->Insert(5, 9);
    ix->Insert(2, 4);
    EXPECT_EQ(ix->StoredPage(1), before);
    const PageView v = Read(*ix, 1);
    // Keys are kept ascending whatever the order of insertion, and the RecIDs ascend within each
    // key: 5 was given 9 before 3, yet its group reads 3, 9.
    EXPECT_EQ(v.keys, (std::vector<int32_t>{2, 5}));
    EXPECT_EQ(v.counts, (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(v.recIDs, (std::vector<uint32_t>{4, 3, 9}));
}

TEST_P(CountedPage, PresentKeyOfAUniqueIndexIsRefusedWithoutMakingRoom) {
    auto ix = Make();
    // A full page: the refused key must not split it first.
    for (uint32_t k = 1; k <= kDistinctPerPage; ++k) ix->Insert(int32_t(k), k);
    ASSERT_EQ(PageCount(*ix), 1u);
    // Uniqueness is switched on only after filling. The 85 distinct keys take 4 + 85 * 12 = 1024
    // bytes, so one more entry would need a new page.
    ix->SX().SetUnique(true);
    const std::vector<uint8_t> before = ix->StoredPage(1);
    // Key 40 already owns RecID 40. In a unique index even that exact pair is refused, whereas a
    // non-unique one accepts the repetition silently; 900 is the case of a different record.
    for (uint32_t recID : {40u, 900u}) {
        ix->Set(int32_t(40));
        EXPECT_THROW(ix->SX().InsertKey(recID), xKRN_FieldIsUnique);
    }
    EXPECT_EQ(PageCount(*ix), 1u);
    EXPECT_EQ(ix->StoredPage(1), before);
}

TEST_P(CountedPage, OneKeyFillingWithAscendingRecIDsContinuesAsARun) {
    auto ix = Make();
    // RecID 254 is above the 253 already there, so it opens page 2 and page 1 stays full. Halving
    // the page here would leave ascending loads with half-empty pages.
    InsertAll(*ix, 7, Sequence(1, kRunPerPage + 1));
    ASSERT_EQ(PageCount(*ix), 2u);
    const PageView first = Read(*ix, 1);
    const PageView second = Read(*ix, 2);
    EXPECT_TRUE(first.runStart && first.inRun);
    EXPECT_TRUE(second.inRun && !second.runStart);
    EXPECT_EQ(first.recIDs, Sequence(1, kRunPerPage));
    EXPECT_EQ(second.keys, (std::vector<int32_t>{7}));
    EXPECT_EQ(second.recIDs, (std::vector<uint32_t>{kRunPerPage + 1}));
    EXPECT_EQ(Invariants(*ix), "");
}

TEST_P(CountedPage, RecIDInsideAFullOneKeyPageSplitsItIntoTwoHalvesOfARun) {
    struct Case {
        uint32_t recID;
        size_t firstSize, secondSize;  // after the insert
    };
    // 253 even RecIDs 2 .. 506: the upper 126 move, the new RecID joins the
    // half its place lies in.
    for (const Case& c : {Case{255, 128, 126}, Case{257, 127, 127}, Case{1, 128, 126}}) {
        SCOPED_TRACE(c.recID);
        auto ix = Make();
        // The lower half is 2 .. 254 (127 values), the upper 256 .. 506 (126 values). 255 falls
        // below 256 and joins the lower half, making 128 and 126; 257 falls inside the upper half,
        // making 127 and 127; 1 goes to the front of the lower half.
        InsertAll(*ix, 7, Sequence(2, kRunPerPage, 2));
        ASSERT_EQ(PageCount(*ix), 1u);
        ix->Insert(7, c.recID);
        ASSERT_EQ(PageCount(*ix), 2u);
        const PageView first = Read(*ix, 1);
        const PageView second = Read(*ix, 2);
        EXPECT_EQ(first.recIDs.size(), c.firstSize);
        EXPECT_EQ(second.recIDs.size(), c.secondSize);
        EXPECT_EQ(first.counts, (std::vector<uint32_t>{uint32_t(c.firstSize)}));
        EXPECT_EQ(second.counts, (std::vector<uint32_t>{uint32_t(c.secondSize)}));
        EXPECT_TRUE(first.runStart);
        EXPECT_TRUE(second.inRun && !second.runStart);
        // RecIDs ascend across the pages of a run as well as within each one, so the last of page
        // 1 must be below the first of page 2.
        EXPECT_LT(first.recIDs.back(), second.recIDs.front());
        EXPECT_EQ(Invariants(*ix), "");
        uint32_t count = 0;
        ix->Set(int32_t(7));
        // FindKey adds up the whole run: 128 + 126 or 127 + 127, both 254, not just the count of
        // the page it lands on.
        EXPECT_TRUE(ix->SX().FindKey(&count, nullptr));
        EXPECT_EQ(count, kRunPerPage + 1);
    }
}

TEST_P(CountedPage, AnotherKeyBesideAFullOneKeyPageOpensAPageOfItsOwn) {
    struct Case {
        int32_t key;
        uint32_t newPage, fullPage;
    };
    // Logical page numbers follow key order. Key 3 sorts below 7, so its page becomes 1 and the
    // full page moves to 2; key 11 sorts above and takes page 2.
    for (const Case& c : {Case{3, 1, 2}, Case{11, 2, 1}}) {
        SCOPED_TRACE(c.key);
        auto ix = Make();
        InsertAll(*ix, 7, Sequence(1, kRunPerPage));
        ix->Insert(c.key, 1000);
        ASSERT_EQ(PageCount(*ix), 2u);
        const PageView added = Read(*ix, c.newPage);
        const PageView full = Read(*ix, c.fullPage);
        EXPECT_EQ(added.keys, (std::vector<int32_t>{c.key}));
        EXPECT_EQ(added.recIDs, (std::vector<uint32_t>{1000}));
        EXPECT_EQ(full.recIDs, Sequence(1, kRunPerPage));
        // Nothing was split, so no run began.
        EXPECT_FALSE(added.inRun || full.inRun);
        EXPECT_EQ(Invariants(*ix), "");
    }
}

TEST_P(CountedPage, SplitOfSeveralKeysKeepsTheFirstAndMovesTheLast) {
    struct Case {
        const char* name;
        int32_t heavyKey;  // 200 records, inserted first
        std::vector<int32_t> firstPage, secondPage;
    };
    // Singles 10, 20, .. 170 fill the page; 15 then forces a split inside it.
    std::vector<int32_t> singles;
    for (int32_t k = 10; k <= 170; k += 10) singles.push_back(k);
    std::vector<int32_t> withFifteen = singles;
    // 15 belongs between 10 and 20, hence position 1; the list has to stay ascending to match the
    // keys read from a page.
    withFifteen.insert(withFifteen.begin() + 1, 15);
    const Case cases[] = {
        // Half the page is reached at the first entry already: it stays
        // alone.
        {"HeavyFirst", 1, {1}, withFifteen},
        // Never reached: every entry but the last stays.
        {"HeavyLast", 1000, withFifteen, {1000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto ix = Make();
        InsertAll(*ix, c.heavyKey, Sequence(1, 200));
        for (int32_t k : singles) ix->Insert(k, uint32_t(1000 + k));
        // The heavy key takes 8 + 200 * 4 = 808 bytes, the 17 singles 17 * 12 = 204 and the header
        // 4, together 1016. The 8 bytes left are too few for the 12 that key 15 needs, so the next
        // insert has to split.
        ASSERT_EQ(PageCount(*ix), 1u);
        ix->Insert(15, 1015);
        ASSERT_EQ(PageCount(*ix), 2u);
        // With the heavy key first, its 808 bytes pass the half of 512 at once. With it last, the
        // singles before it come to only 204 bytes, so the half is not reached until the last
        // entry, and that entry alone moves.
        EXPECT_EQ(Read(*ix, 1).keys, c.firstPage);
        EXPECT_EQ(Read(*ix, 2).keys, c.secondPage);
        EXPECT_EQ(Invariants(*ix), "");
    }
}

TEST_P(CountedPage, RemovingWhatIsNotThere) {
    struct Case {
        const char* name;
        int32_t key;
        uint32_t recID;
        int32_t code;
    };
    // Keys 1 .. 3 with RecIDs 10 + key on page 1; key 7's run on pages 2, 3
    // (RecIDs 1 .. 300); key 9 on page 4.
    const Case cases[] = {
        {"AbsentRecIDOfANormalKey", 2, 13, 0},
        {"AbsentKeyOfANormalPage", 4, 12, 0},
        {"AbsentRecIDOfARun", 7, 301, kErrSXCorrupted},
        // 8 is located on the run of 7, which holds RecID 100: that record
        // is not 8's to remove.
        {"AbsentKeyBesideARun", 8, 100, kErrSXCorrupted},
    };
    // The RecIDs asked for exist under other keys where that is telling: 13 belongs to key 3, not
    // 2, and 12 belongs to key 2, not 4. A removal matching on the RecID alone would take a
    // foreign record.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto ix = Make();
        for (int32_t k = 1; k <= 3; ++k) ix->Insert(k, uint32_t(10 + k));
        ix->Insert(9, 500);
        // Key 7 sorts between 3 and 9, so its 300 records, too many for one page of 253, push the
        // small keys and key 9 onto pages of their own on either side of the run.
        InsertAll(*ix, 7, Sequence(1, 300));
        ASSERT_EQ(PageCount(*ix), 4u);
        ASSERT_TRUE(Read(*ix, 2).runStart);
        const std::vector<uint8_t> before =
            index_check::IndexInvariantChecker(ix->SX(), index_check::PageLayout::Counted)
                .Snapshot();
        // A miss on a normal page is passed over quietly, while a miss on a run is reported as
        // corruption. In both cases the snapshot taken before must still match afterwards.
        EXPECT_EQ(CodeOfRemove(*ix, c.key, c.recID), c.code);
        EXPECT_EQ(index_check::IndexInvariantChecker(ix->SX(), index_check::PageLayout::Counted)
                      .Snapshot(),
                  before);
    }
}

TEST_P(CountedPage, CountsThatDoNotFitThePageAreRefusedAsCorruption) {
    struct Case {
        const char* name;
        // Offset 0 holds the number of entries K and offset 2 the number of RecIDs R. 200 entries
        // of 8 bytes need 1600 bytes and 300 RecIDs need 1200, both more than the 1024 of the
        // page.
        uint16_t offset, value;
    };
    // K of 4-byte keys beyond the page, and R beyond it.
    for (const Case& c : {Case{"Entries", 0, 200}, Case{"RecIDs", 2, 300}}) {
        SCOPED_TRACE(c.name);
        auto ix = Make();
        ix->Insert(5, 9);
        ix->Insert(6, 3);
        {
            KRN_SecondaryIndex& sx = ix->SX();
            sx.Open();
            KRN_FileCloser closer(&sx);
            KRN_CountedPage& page = Page(*ix);
            page.Select(1);
            // Access gives the page in host order, so the value is written unswapped and the same
            // line serves both byte orders of the test.
            KRN_StoreU16(page.Access() + c.offset, c.value, false);
            page.WriteBack();
            closer.Close();
        }
        // Search, insert and remove each take their key from the field, so Set comes before every
        // call. All three have to refuse the page before relying on its counts.
        ix->Set(int32_t(5));
        EXPECT_THROW(ix->SX().FindKey(nullptr, nullptr), xKRN_SXCorrupted);
        ix->Set(int32_t(7));
        EXPECT_THROW(ix->SX().InsertKey(20), xKRN_SXCorrupted);
        ix->Set(int32_t(6));
        EXPECT_THROW(ix->SX().RemoveKey(3), xKRN_SXCorrupted);
    }
}

TEST_P(CountedPage, EntryCountsThatDoNotAddUpToTheRecIDsAreRefusedAsCorruption) {
    // Keys 5 and 6 of one RecID each; the count of key 5 is damaged. Counts
    // past R once made an insert move RecIDs from beyond the list (a memmove
    // of about 4 GB); counts short of R leave RecIDs no key owns. The index
    // stays open throughout, as a table holds it.
    struct Case {
        const char* name;
        uint32_t count;
    };
    struct Operation {
        const char* name;
        // The key put into the field before the operation runs. The range and set queries carry
        // their own bounds, so for them it is just 0.
        int32_t key;
        std::function<void(Indexed&)> run;
    };
    const Operation operations[] = {
        {"FindKey", 6, [](Indexed& ix) { ix.SX().FindKey(nullptr, nullptr); }},
        {"InsertNewKey", 7, [](Indexed& ix) { ix.SX().InsertKey(20); }},
        {"InsertPresentKey", 6, [](Indexed& ix) { ix.SX().InsertKey(20); }},
        {"AddKey", 4, [](Indexed& ix) { ix.SX().AddKey(21); }},
        {"RemoveKey", 6, [](Indexed& ix) { ix.SX().RemoveKey(3); }},
        {"Range", 0, [](Indexed& ix) { delete ix.SX().FindRange(true, nullptr, nullptr, true); }},
        // Bounded ranges, bit sets and value sets.
        {"RangeOfKeys", 0,
         [](Indexed& ix) {
             const int32_t low = 5, high = 6;
             delete ix.SX().FindRange(true, &low, &high, true);
         }},
        {"RangeFromAKey", 0,
         [](Indexed& ix) {
             const int32_t low = 6;
             delete ix.SX().FindRange(false, &low, nullptr, true);
         }},
        {"RangeBits", 0,
         [](Indexed& ix) {
             const int32_t low = 5, high = 6;
             delete ix.SX().FindRangeBits(true, &low, &high, true, 100);
         }},
        {"BySet", 0,
         [](Indexed& ix) {
             KRN_ArraySet values(2);
             values.Append(5);
             values.Append(6);
             delete ix.SX().FindBySet(&values);
         }},
    };
    // The page holds two RecIDs. 60000 makes the counts add up to 60001, and 0 makes them add up
    // to 1, so the sum is missed once on each side.
    for (const Case& c : {Case{"PastR", 60000}, Case{"ShortOfR", 0}}) {
        for (const Operation& op : operations) {
            SCOPED_TRACE(std::string(c.name) + " " + op.name);
            auto ix = Make();
            ix->Insert(5, 9);
            ix->Insert(6, 3);
            KRN_SecondaryIndex& sx = ix->SX();
            ASSERT_TRUE(sx.IsOpen());
            {
                sx.Open();
                KRN_FileCloser closer(&sx);
                KRN_CountedPage& page = Page(*ix);
                page.Select(1);
                // The first entry starts right after the header and its count right after the
                // 4-byte key, which puts the count of key 5 at byte 8.
                KRN_StoreU32(page.Access() + kCountedHeaderSize + sizeof(int32_t), c.count, false);
                page.WriteBack();
                // Read again, as from the file.
                page.Release();
                closer.Close();
            }
            ix->Set(op.key);
            try {
                op.run(*ix);
                ADD_FAILURE() << "no error";
            } catch (const xKRN_Exception& e) {
                // The base class is caught and the code compared, so an operation failing with
                // some other kernel error does not pass as a detected corruption.
                EXPECT_EQ(e.GetCode(), kErrSXCorrupted);
            }
        }
    }
}

TEST_P(CountedPage, EveryQueryRefusesADamagedPageInsideItsRange) {
    // Keys 1 .. 300 of one RecID each fill four pages; the count of the
    // first entry of page 2 is damaged. A range walking over page 2 once
    // answered from it (the check ran only on the page a search located),
    // where FindKey on a key of that page refused it.
    auto ix = Make();
    for (int32_t k = 1; k <= 300; ++k) ix->Insert(k, uint32_t(k));
    ASSERT_GE(PageCount(*ix), 3u);
    // The key is read from page 2 while it is still intact, so the test does not depend on where
    // exactly the page boundary fell.
    const int32_t secondPageKey = Read(*ix, 2).keys.at(0);
    {
        KRN_SecondaryIndex& sx = ix->SX();
        sx.Open();
        KRN_FileCloser closer(&sx);
        KRN_CountedPage& page = Page(*ix);
        page.Select(2);
        // Each entry of this page counts one record, so changing the first count to 3 makes the
        // sum exceed the RecIDs by 2 while every single number still looks plausible.
        KRN_StoreU32(page.Access() + kCountedHeaderSize + sizeof(int32_t), 3, false);
        page.WriteBack();
        page.Release();
        closer.Close();
    }
    // The bounds lie on the first and the last page, so page 2 is met only while walking between
    // them. The lambdas capture both by reference, so they have to outlive the loop below.
    const int32_t low = 1, high = 300;
    struct Operation {
        const char* name;
        std::function<void(Indexed&)> run;
    };
    const Operation operations[] = {
        {"FindKey",
         [&](Indexed& ix) {
             ix.Set(secondPageKey);
             ix.SX().FindKey(nullptr, nullptr);
         }},
        {"RangeOfKeys", [&](Indexed& ix) { delete ix.SX().FindRange(true, &low, &high, true); }},
        {"OpenRange", [](Indexed& ix) { delete ix.SX().FindRange(true, nullptr, nullptr, true); }},
        {"RangeBits",
         [&](Indexed& ix) { delete ix.SX().FindRangeBits(true, &low, &high, true, 400); }},
        {"BySet",
         [&](Indexed& ix) {
             KRN_ArraySet values(2);
             values.Append(uint32_t(low));
             values.Append(uint32_t(high));
             delete ix.SX().FindBySet(&values);
         }},
    };
    // All operations share one index, unlike in the test before. That works because they only
    // query, so the damaged page is the same for each.
    for (const Operation& op : operations) {
        SCOPED_TRACE(op.name);
        try {
            op.run(*ix);
            ADD_FAILURE() << "no error";
        } catch (const xKRN_Exception& e) {
            EXPECT_EQ(e.GetCode(), kErrSXCorrupted);
        }
    }
}

template <class Field, class Value>
void ExpectInsertSizes(std::unique_ptr<sx_test::IndexedField<Field, KRN_SXNotUnique>> ix,
                       uint16_t newKeySize) {
    SCOPED_TRACE(newKeySize);
    // Key 5 gets three RecIDs and key 9 one, to show that the size needed for a present key does
    // not depend on how many records it has.
    for (uint32_t r = 1; r <= 3; ++r) ix->Insert(Value(5), r);
    ix->Insert(Value(9), 4);
    KRN_SecondaryIndex& sx = ix->SX();
    sx.Open();
    KRN_FileCloser closer(&sx);
    auto& page = *dynamic_cast<KRN_CountedPage*>(sx.GetWorkingPage());
    struct Case {
        Value key;
        uint16_t size;
    };
    // 7 would go between the two keys and -1 before both, so a new key is tried in the middle and
    // at the front of the entries.
    for (const Case& c : {Case{Value(5), 4}, Case{Value(9), 4}, Case{Value(7), newKeySize},
                          Case{Value(-1), newKeySize}}) {
        ix->Set(c.key);
        // The locator ties the field's key to the page for this scope. RecID, LocatePage and
        // SearchPage must follow in this order, because GetInsertSize answers from the outcome of
        // the search.
        KRN_KeyLocator locator(&page, &ix->GetField(), true);
        page.SetRecID(100);
        page.LocatePage();
        page.SearchPage();
        EXPECT_EQ(page.GetInsertSize(), c.size);
    }
    closer.Close();
}

TEST_P(CountedPage, InsertSizeIsARecIDForAPresentKeyAndAnEntryAndARecIDForANewOne) {
    // The 8 is a 4-byte count plus a 4-byte RecID. The 2-byte key gives 10 in all, which shows
    // that entries are packed without padding.
    ExpectInsertSizes<KRN_TestShortField, int16_t>(
        MakeIndexed<KRN_TestShortField, KRN_SXNotUnique>(GetParam()), 2 + 8);
    ExpectInsertSizes<KRN_TestLongKeyField, int32_t>(
        MakeIndexed<KRN_TestLongKeyField, KRN_SXNotUnique>(GetParam()), 4 + 8);
    ExpectInsertSizes<KRN_TestDoubleField, double>(
        MakeIndexed<KRN_TestDoubleField, KRN_SXNotUnique>(GetParam()), 8 + 8);
    ExpectInsertSizes<KRN_TestLLongField, int64_t>(
        MakeIndexed<KRN_TestLLongField, KRN_SXNotUnique>(GetParam()), 8 + 8);
}

TEST_P(CountedPage, InsertSizeOnARunPageIsARecID) {
    auto ix = Make();
    InsertAll(*ix, 7, Sequence(1, kRunPerPage + 1));
    KRN_SecondaryIndex& sx = ix->SX();
    sx.Open();
    KRN_FileCloser closer(&sx);
    KRN_CountedPage& page = Page(*ix);
    ix->Set(int32_t(7));
    KRN_KeyLocator locator(&page, &ix->GetField(), true);
    // RecID 5000 is above the 254 stored ones, so it is new. Its key already has an entry on the
    // run page, which leaves only the 4 bytes of the RecID.
    page.SetRecID(5000);
    page.LocatePage();
    page.SearchPage();
    EXPECT_TRUE(page.IsRunPage());
    EXPECT_EQ(page.GetInsertSize(), 4);
    closer.Close();
}

TEST_P(CountedPage, StoredImageIsInTheFilesByteOrderAndSurvivesARoundTrip) {
    auto ix = Make();
    ix->Insert(5, 9);
    ix->Insert(5, 3);
    ix->Insert(2, 0x01020304);
    // big tells the order in the file, not that of the machine: a swapping index on a
    // little-endian host stores big-endian, and one that does not swap stores the host's own
    // order.
    const bool big = ix->SwapsBytes() ? std::endian::native == std::endian::little
                                      : std::endian::native == std::endian::big;
    auto u16 = [big](uint16_t v) {
        return big ? std::vector<uint8_t>{uint8_t(v >> 8), uint8_t(v)}
                   : std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8)};
    };
    auto u32 = [big](uint32_t v) {
        std::vector<uint8_t> b{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        if (big) std::reverse(b.begin(), b.end());
        return b;
    };
    // Starting from zeros also pins the free area: bytes 20 .. 1011, between the last entry and
    // the lowest RecID, must be stored as zero.
    std::vector<uint8_t> expected(1024, 0);
    auto put = [&expected](size_t at, const std::vector<uint8_t>& bytes) {
        std::copy(bytes.begin(), bytes.end(), expected.begin() + long(at));
    };
    // Entries grow upwards from byte 4 and RecIDs downwards from the end, so list position j lies
    // at 1020 - 4 * j. Key 2 comes first, which puts its RecID at 1020 and those of key 5 at 1016
    // and 1012.
    put(0, u16(2));
    put(2, u16(3));
    put(4, u32(2));
    put(8, u32(1));
    put(12, u32(5));
    put(16, u32(2));
    put(1020, u32(0x01020304));
    put(1016, u32(3));
    put(1012, u32(9));
    EXPECT_EQ(ix->StoredPage(1), expected);

    // Pinned (converted to host order) and let go again: the same bytes.
    Read(*ix, 1);
    EXPECT_EQ(ix->StoredPage(1), expected);
    // Closing and reopening checks that the lists are also right when the page comes back from the
    // file.
    ix->SX().Close();
    ix->SX().Open();
    EXPECT_EQ(Read(*ix, 1).recIDs, (std::vector<uint32_t>{0x01020304, 3, 9}));
    EXPECT_EQ(ix->StoredPage(1), expected);
}

TEST_P(CountedPage, CapacityOfAPage) {
    struct Case {
        const char* name;
        bool oneKey;
        uint32_t perPage;
    };
    for (const Case& c :
         {Case{"DistinctKeys", false, kDistinctPerPage}, Case{"OneKeysRun", true, kRunPerPage}}) {
        SCOPED_TRACE(c.name);
        auto ix = Make();
        for (uint32_t i = 1; i <= c.perPage; ++i) ix->Insert(c.oneKey ? 1 : int32_t(i), i);
        // Both cases fill the page to the last byte: 4 + 85 * 12 and 4 + 8 + 253 * 4 are each
        // 1024. The next record therefore cannot fit, whichever limit is tested.
        EXPECT_EQ(PageCount(*ix), 1u);
        const uint32_t next = c.perPage + 1;
        ix->Insert(c.oneKey ? 1 : int32_t(next), next);
        EXPECT_EQ(PageCount(*ix), 2u);
        EXPECT_EQ(Read(*ix, 1).recIDs.size(), c.perPage);
        EXPECT_EQ(Read(*ix, 2).recIDs, (std::vector<uint32_t>{next}));
        EXPECT_EQ(Invariants(*ix), "");
    }
}

TEST_P(CountedPage, EmptiedRunPageIsDroppedAndTheRunRepaired) {
    struct Case {
        const char* name;
        uint32_t emptiedPage;
        std::vector<std::vector<uint32_t>> pages;  // RecIDs left per page
        std::vector<uint32_t> flags;               // inventory flags per page
    };
    // A run of three pages: 1 .. 253, 254 .. 506, 507.
    const std::vector<uint32_t> a = Sequence(1, kRunPerPage);
    const std::vector<uint32_t> b = Sequence(kRunPerPage + 1, kRunPerPage);
    const uint32_t last = 2 * kRunPerPage + 1;
    const Case cases[] = {
        {"Last", 3, {a, b}, {kInventoryFlagsMask, kInventoryInRun}},
        {"Middle", 2, {a, {last}}, {kInventoryFlagsMask, kInventoryInRun}},
        {"First", 1, {b, {last}}, {kInventoryFlagsMask, kInventoryInRun}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto ix = Make();
        InsertAll(*ix, 7, Sequence(1, last));
        ASSERT_EQ(PageCount(*ix), 3u);
        // The RecIDs are copied before removing, since the page disappears with its last record
        // and its number then names another page or none.
        const std::vector<uint32_t> gone = Read(*ix, c.emptiedPage).recIDs;
        for (uint32_t r : gone) ix->Remove(7, r);
        ASSERT_EQ(PageCount(*ix), c.pages.size());
        for (uint32_t p = 1; p <= c.pages.size(); ++p) {
            const PageView v = Read(*ix, p);
            EXPECT_EQ(v.recIDs, c.pages[p - 1]) << p;
            const uint32_t flags =
                (v.inRun ? kInventoryInRun : 0) | (v.runStart ? kInventoryRunStart : 0);
            EXPECT_EQ(flags, c.flags[p - 1]) << p;
        }
        EXPECT_EQ(Invariants(*ix), "");
        uint32_t count = 0;
        ix->Set(int32_t(7));
        EXPECT_TRUE(ix->SX().FindKey(&count, nullptr));
        // 506 records remain when the last page, which held one, is emptied, and 254 when either
        // full page is.
        EXPECT_EQ(count, last - gone.size());
    }
}

TEST_P(CountedPage, RunEmptiedDownToOnePageLosesItsFlagsAndItsLastRecordEmptiesTheIndex) {
    auto ix = Make();
    InsertAll(*ix, 7, Sequence(1, kRunPerPage + 1));
    // RecID 254 is alone on page 2, so this drops that page. One page is no run, so both flags
    // must go from the page that stays.
    ix->Remove(7, kRunPerPage + 1);
    ASSERT_EQ(PageCount(*ix), 1u);
    const PageView v = Read(*ix, 1);
    EXPECT_FALSE(v.inRun || v.runStart);
    for (uint32_t r = 1; r <= kRunPerPage; ++r) ix->Remove(7, r);
    EXPECT_EQ(PageCount(*ix), 0u);
    ix->Set(int32_t(7));
    // Starting at 1 makes sure that the 0 checked below was written by FindKey.
    uint32_t count = 1;
    EXPECT_FALSE(ix->SX().FindKey(&count, nullptr));
    EXPECT_EQ(count, 0u);
}

// Page 1 keys 1 .. 20 (RecID = key), page 2 key 100 with RecIDs 100 .. 111
// and 150, the working page on page 2.
std::unique_ptr<Indexed> OneKeyPageAfterAPageOfKeys(sx_test::IndexFolder& folder,
                                                    std::unique_ptr<Indexed> ix) {
    (void)folder;
    // Page 1 is filled completely first, so that key 100 finds no room there and opens page 2.
    // Only then is page 1 thinned out to 20 keys, which leaves 780 of its bytes free.
    for (uint32_t k = 1; k <= kDistinctPerPage; ++k) ix->Insert(int32_t(k), k);
    InsertAll(*ix, 100, Sequence(100, 12));
    EXPECT_EQ(PageCount(*ix), 2u);
    for (uint32_t k = 21; k <= kDistinctPerPage; ++k) ix->Remove(int32_t(k), k);
    ix->Insert(100, 150);
    return ix;
}

TEST_P(CountedPage, RecIDBelowTheRecordsOfAOneKeyPageStaysWithItsKey) {
    auto ix = OneKeyPageAfterAPageOfKeys(*this, Make());
    const PageView before = Read(*ix, 1);
    Read(*ix, 2);
    // Page 1 has room, and RecID 5 sorts before everything on page 2, yet key 100 already lives on
    // page 2. Placing it at the end of page 1 would spread the key over two pages not marked as a
    // run.
    ix->Insert(100, 5);
    EXPECT_EQ(Read(*ix, 1).keys, before.keys);
    std::vector<uint32_t> expected = Sequence(100, 12);
    expected.insert(expected.begin(), 5);
    expected.push_back(150);
    EXPECT_EQ(Read(*ix, 2).recIDs, expected);
    EXPECT_EQ(Invariants(*ix), "");
}

// As above, with the key continuing from the end of page 1 (RecID 5): files
// may hold such pages. The last key of page 1 is rewritten to make one.
std::unique_ptr<Indexed> KeyContinuingOntoTheNextPage(sx_test::IndexFolder& folder,
                                                      std::unique_ptr<Indexed> ix) {
    ix = OneKeyPageAfterAPageOfKeys(folder, std::move(ix));
    // An ordinary insert of key 100 would go to page 2, so a neighbouring key is put at the end of
    // page 1 and renamed below. RecID 5 keeps the records of key 100 ascending across the two
    // pages.
    ix->Insert(99, 5);
    KRN_SecondaryIndex& sx = ix->SX();
    sx.Open();
    KRN_FileCloser closer(&sx);
    KRN_CountedPage& page = Page(*ix);
    page.Select(1);
    page.Access();
    const int32_t key = 100;
    std::memcpy(page.GetLastEntry(), &key, sizeof key);
    page.WriteBack();
    closer.Close();
    EXPECT_EQ(Read(*ix, 1).keys.back(), 100);
    EXPECT_EQ(Read(*ix, 2).keys, (std::vector<int32_t>{100}));
    return ix;
}

TEST_P(CountedPage, RecordOfAKeyContinuingOnTheNextPageIsRemovedWhereItLies) {
    struct Case {
        const char* name;
        uint32_t workingPage;  // where the location starts
        uint32_t recID;        // on the other page
    };
    for (const Case& c : {Case{"HeldAfter", 1, 150}, Case{"HeldBefore", 2, 5}}) {
        SCOPED_TRACE(c.name);
        auto ix = KeyContinuingOntoTheNextPage(*this, Make());
        std::vector<std::pair<int32_t, uint32_t>> expected;
        for (uint32_t k = 1; k <= 20; ++k) expected.push_back({int32_t(k), k});
        for (uint32_t r :
             {5u, 100u, 101u, 102u, 103u, 104u, 105u, 106u, 107u, 108u, 109u, 110u, 111u, 150u})
            if (r != c.recID) expected.push_back({100, r});
        // This places the working page where the search begins. The key is found there but the
        // record is not, so Remove has to go on to the neighbour, forwards for 150 and backwards
        // for 5.
        Read(*ix, c.workingPage);
        EXPECT_EQ(CodeOfRemove(*ix, 100, c.recID), 0);
        index_check::IndexInvariantChecker checker(ix->SX(), index_check::PageLayout::Counted);
        EXPECT_EQ(checker.Check(), "");
        std::vector<std::pair<int32_t, uint32_t>> content;
        // The content is compared over the whole index and not page by page, because removing 150
        // also merges the two pages, while the records that remain must be the same either way.
        for (const index_check::IndexEntry& e : checker.Entries()) {
            int32_t key;
            std::memcpy(&key, e.key.data(), sizeof key);
            content.push_back({key, e.recID});
        }
        EXPECT_EQ(content, expected);
    }
}

TEST_P(CountedPage, MergeJoinsAKeyThatContinuedFromThePreviousPage) {
    auto ix = KeyContinuingOntoTheNextPage(*this, Make());
    Read(*ix, 1);
    // Page 2 (then more than 80% free) merges into page 1 (at least 40%
    // free).
    ix->Remove(100, 150);
    // Without 150, page 2 uses 4 + 8 + 12 * 4 = 60 bytes, and page 1 uses 4 + 21 * 12 = 256, so
    // both conditions for merging hold.
    ASSERT_EQ(PageCount(*ix), 1u);
    const PageView merged = Read(*ix, 1);
    // 21 entries on page 1 and one on page 2 become 21, not 22: the two entries of key 100 are
    // joined and their counts added, 1 + 12 = 13.
    EXPECT_EQ(merged.keys.size(), 21u);
    EXPECT_EQ(merged.keys.back(), 100);
    EXPECT_EQ(merged.counts.back(), 13u);
    std::vector<uint32_t> group(merged.recIDs.end() - 13, merged.recIDs.end());
    std::vector<uint32_t> expected = Sequence(100, 12);
    expected.insert(expected.begin(), 5);
    EXPECT_EQ(group, expected);
    EXPECT_EQ(Invariants(*ix), "");
    // Removing all 13 shows that the joined group is one whole: its entry goes with the last
    // record, and the 20 single keys stay.
    for (uint32_t r : expected) ix->Remove(100, r);
    EXPECT_EQ(Read(*ix, 1).keys.size(), 20u);
    EXPECT_EQ(Invariants(*ix), "");
}

}  // namespace
