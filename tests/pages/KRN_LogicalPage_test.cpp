// The logical page against a model: inserts that split pages and append at
// range ends, removals that drop and merge pages, keys that open and empty
// root slots; after every batch the pages, the inventory and the root table
// must agree with a std::set, in both byte orders and after reopening.
#include "pages/KRN_LogicalPage.h"

#include <gtest/gtest.h>

#include <random>

#include "tests/pages/IndexPageTestSupport.h"

using namespace index_test;

namespace {

enum class Keys { Uniform, Ascending, Descending, OneKey, HotAndSingles, FewBytes };

struct Distribution {
    const char* name;
    Keys keys;
};

int32_t MakeKey(Keys keys, uint32_t i, std::mt19937& rng) {
    switch (keys) {
        case Keys::Uniform:
            return int32_t(rng());
        case Keys::Ascending:
            return int32_t(i * 40503u) - 0x7FFFFFFF;
        case Keys::Descending:
            return 0x7FFFFFFF - int32_t(i * 40503u);
        case Keys::OneKey:
            return -5;
        case Keys::HotAndSingles:
            return rng() % 4 == 0 ? int32_t(rng()) : int32_t(rng() % 3) - 1;
        case Keys::FewBytes:
            // Keys of three leading bytes, so slots open and close often.
            return int32_t((rng() % 3) << 24) - 0x01000000 + int32_t(rng() % 1000);
    }
    return 0;
}

class LogicalPageModel : public IndexOrders {};

// A Long key whose leading byte is b.
int32_t KeyOfTop(uint8_t b) {
    return int32_t((uint32_t(b) ^ 0x80u) << 24);
}

TEST_P(LogicalPageModel, InsertAndRemoveKeepPagesInventoryAndRootsConsistent) {
    const Distribution cases[] = {
        {"uniform", Keys::Uniform},
        {"ascending", Keys::Ascending},
        {"descending", Keys::Descending},
        {"one key", Keys::OneKey},
        {"hot and singles", Keys::HotAndSingles},
        {"few bytes", Keys::FewBytes},
    };
    for (const Distribution& c : cases) {
        SCOPED_TRACE(c.name);
        auto f = MakeIndex();
        std::mt19937 rng(17);
        Model model;
        uint32_t next = 1;
        // Three rounds of growth and shrinkage; the last removes everything,
        // which drops every page and empties every slot.
        for (int round = 0; round < 3; ++round) {
            for (uint32_t i = 0; i < 1500; ++i) {
                const Entry e{MakeKey(c.keys, next, rng), next};
                ++next;
                f->Insert(e.first, e.second);
                model.insert(e);
                if (i % 250 == 0) {
                    ASSERT_EQ(f->Check(model), "") << "insert " << i;
                }
            }
            ASSERT_EQ(f->Check(model), "");
            const size_t keep = round == 2 ? 0 : model.size() / 3;
            while (model.size() > keep) {
                auto it = model.begin();
                std::advance(it, rng() % model.size());
                f->Remove(it->first, it->second);
                model.erase(it);
                if (model.size() % 200 == 0) {
                    ASSERT_EQ(f->Check(model), "") << model.size();
                }
            }
            ASSERT_EQ(f->Check(model), "");
        }
        EXPECT_EQ(f->GetLogicalPageCount(), 0u);
    }
}

TEST_P(LogicalPageModel, PagesAndRootsSurviveReopening) {
    auto f = MakeIndex();
    std::mt19937 rng(5);
    Model model;
    for (uint32_t r = 1; r <= 2000; ++r) {
        const int32_t key = MakeKey(Keys::FewBytes, r, rng);
        f->Insert(key, r);
        model.insert({key, r});
    }
    f->Close();
    f = std::make_unique<TestIndexFile>(mDataFile.get(), kKeyTraitsS32);
    f->Open();
    ASSERT_EQ(f->Check(model), "");
    // A reopened index goes on from the stored slots.
    for (uint32_t r = 2001; r <= 2500; ++r) {
        const int32_t key = MakeKey(Keys::Uniform, r, rng);
        f->Insert(key, r);
        model.insert({key, r});
    }
    EXPECT_EQ(f->Check(model), "");
}

TEST_P(LogicalPageModel, AscendingInsertsFillPagesAndSplitsHalveThem) {
    auto f = MakeIndex();
    const uint32_t perPage = (kIndexPageSize - kHeader) / kEntry;  // 127
    for (uint32_t r = 1; r <= 3 * perPage; ++r) f->Insert(7, r);
    // Appending at the range end leaves every page full.
    ASSERT_EQ(f->GetLogicalPageCount(), 3u);
    for (uint32_t lp = 1; lp <= 3; ++lp) {
        f->mPage.SetPage(lp);
        EXPECT_EQ(f->mPage.Count(), perPage) << lp;
    }
    // An insert into the full first page splits it; the key lands in the
    // half it belongs to and the range grows by one page.
    f->Insert(7, 0);
    ASSERT_EQ(f->GetLogicalPageCount(), 4u);
    f->mPage.SetPage(1);
    EXPECT_EQ(f->mPage.At(0), Entry(7, 0));
    EXPECT_EQ(f->mPage.Count(), perPage / 2 + 1);
    f->mPage.SetPage(2);
    EXPECT_EQ(f->mPage.Count(), perPage - perPage / 2);
}

TEST_P(LogicalPageModel, UnderfullPagesMergeIntoRoomyPredecessorsButNeverTheFirstPage) {
    auto f = MakeIndex();
    const uint32_t perPage = (kIndexPageSize - kHeader) / kEntry;
    Model model;
    for (uint32_t r = 1; r <= 3 * perPage; ++r) {
        f->Insert(7, r);
        model.insert({7, r});
    }
    // Empty most of page 1: the first page of a range stays.
    for (uint32_t r = 1; r <= perPage - 2; ++r) {
        f->Remove(7, r);
        model.erase({7, r});
    }
    ASSERT_EQ(f->GetLogicalPageCount(), 3u);
    // Page 2 more than 80% free merges into page 1 (at least 40% free).
    const uint32_t page2First = perPage + 1;
    for (uint32_t r = page2First; r < page2First + perPage - 20; ++r) {
        f->Remove(7, r);
        model.erase({7, r});
    }
    EXPECT_EQ(f->GetLogicalPageCount(), 2u);
    EXPECT_EQ(f->Check(model), "");
    f->mPage.SetPage(1);
    EXPECT_EQ(f->mPage.Count(), 2u + 20u);
}

TEST_P(LogicalPageModel, PagesAreAddressedByLogicalNumber) {
    auto f = MakeIndex();
    f->Insert(KeyOfTop(1), 1);
    f->Insert(KeyOfTop(0), 1);  // a new root before the first: logical 1, physical 3
    TestKeyPage& page = f->mPage;
    page.Release();
    EXPECT_TRUE(page.SetPage(1));
    EXPECT_FALSE(page.SetPage(1)) << "the current page";
    EXPECT_TRUE(page.IsPage(1));
    EXPECT_EQ(page.GetPageNumber(), 3u);
    EXPECT_EQ(page.At(0).first, KeyOfTop(0));
    // A logical page the inventory does not name is refused before anything
    // is pinned; the current page stays.
    EXPECT_THROW(page.SetPage(9), xKRN_InvPage);
    EXPECT_EQ(page.GetLogicalPage(), 1u);
    page.Release();
    EXPECT_EQ(page.GetLogicalPage(), 0u);
    EXPECT_FALSE(page.IsPinned());
}

INSTANTIATE_TEST_SUITE_P(Orders, LogicalPageModel, ::testing::Values(kByteOrderLittle, uint8_t(1)),
                         OrderName);

}  // namespace
