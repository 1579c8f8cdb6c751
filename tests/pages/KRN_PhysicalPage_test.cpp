// Physical pages: selection, new pages, pages larger than a cache block may
// be, and pinned pages under a cache that moves and evicts their blocks.
#include "pages/KRN_PhysicalPage.h"

#include <gtest/gtest.h>

#include <random>

#include "tests/pages/PageFileTestSupport.h"

using namespace pages_test;

namespace {

class CountingPage : public TestPage {
public:
    using TestPage::TestPage;
    void OnSelected() override { ++selected; }
    void MoveData(uint8_t* data) override {
        ++moved;
        TestPage::MoveData(data);
    }
    int selected = 0;
    int moved = 0;
};

class PhysicalPage : public PageFileOrders {};

TEST_P(PhysicalPage, SelectOfTheCurrentPageAnswersFalseWithoutTheHook) {
    auto f = MakeFile(1024);
    f->Create();
    f->Open();
    InsertStamped(*f, 1, 1);
    InsertStamped(*f, 2, 2);
    CountingPage page(f.get(), 0);
    EXPECT_TRUE(page.Select(2));
    EXPECT_FALSE(page.Select(2));
    EXPECT_TRUE(page.Select(3));
    EXPECT_EQ(page.selected, 2);
    EXPECT_EQ(page.Check(2), "");
    page.Release();
    EXPECT_EQ(page.GetPageNumber(), 0u);
    EXPECT_FALSE(page.IsPinned());
    f->Close();
}

TEST_P(PhysicalPage, NewPageIsZeroedInHostOrderAndTheFileGrowsWhenWrittenBack) {
    auto f = MakeFile(1024);
    f->Create();
    f->Open();
    // Leftover bytes where the new page will lie.
    f->SetLength(3072);
    std::vector<uint8_t> junk(1024, 0xAB);
    f->SetPosition(2048);
    f->Write(junk.data(), 1024);
    f->SetLength(2048);
    TestPage& page = f->Page();
    EXPECT_EQ(page.NewPage(), 2u);
    EXPECT_EQ(page.IsHostOrder(), f->SwapBytes());
    for (uint32_t at = 0; at < 1024; ++at) ASSERT_EQ(page.GetData()[at], 0) << at;
    EXPECT_EQ(f->GetLength(), 2048u);
    page.WriteBack();
    EXPECT_EQ(f->GetLength(), 3072u);
    f->Close();
}

TEST_P(PhysicalPage, WriteRangeOutsideThePageIsRefused) {
    auto f = MakeFile(1024);
    f->Create();
    f->Open();
    InsertStamped(*f, 1, 1);
    TestPage& page = f->Page();
    EXPECT_EQ(CodeOf([&] { page.WriteRange(page.GetData() + 1000, 25, 0); }), 307);
    EXPECT_EQ(CodeOf([&] { page.WriteRange(page.GetData(), 4, 1021); }), 307);
    EXPECT_EQ(CodeOf([&] { page.WriteRange(page.GetData() + 1020, 4, 0); }), 0);
    f->Close();
}

// The minimum cache caps a block at a tenth of itself (10240 bytes); a page
// is still pinned in one block that holds all of it.
TEST_P(PhysicalPage, PagesLargerThanAFreshBlockArePinnedWhole) {
    for (const uint32_t pageSize : {11264u, 16384u, 30720u}) {
        SCOPED_TRACE(pageSize);
        auto f = MakeFile(pageSize, false);
        f->Delete();
        f->Create();
        f->Open();
        for (uint32_t i = 1; i <= 5; ++i) InsertStamped(*f, i, i * 3);
        for (uint32_t i = 1; i <= 5; ++i) {
            f->Page().SetPage(f->GetInventory().GetPhysicalPage(i));
            KRN_Block* b = *f->Page().GetBlock();
            EXPECT_LE(b->GetPosition(), f->Page().GetFileOffset());
            EXPECT_GE(b->GetPosition() + b->GetCapacity(), f->Page().GetFileOffset() + pageSize);
            EXPECT_EQ(f->Page().Check(i * 3), "");
        }
        f->Close();
        Reopen(f);
        f->Open();
        for (uint32_t i = 1; i <= 5; ++i) {
            f->Page().SetPage(f->GetInventory().GetPhysicalPage(i));
            EXPECT_EQ(f->Page().Check(i * 3), "");
        }
        f->Close();
    }
}

TEST_P(PhysicalPage, PageLargerThanTheCacheIsRefusedCleanly) {
    auto f = MakeFile(131072, false);
    f->Create();
    f->Open();
    EXPECT_EQ(CodeOf([&] { f->Page().NewPage(); }), 308);
    EXPECT_EQ(f->GetPageCount(), 1u);
    EXPECT_EQ(f->GetLength(), 1024u + 131072);
    f->Close();
}

// Many pages of two page sizes pinned in a cache too small for them: blocks
// move (event 1) and locked blocks are evicted (event 2) while their pages
// are pinned; the pages keep their images and nothing reaches the file in
// host order.
TEST_P(PhysicalPage, PinnedPagesSurviveCompactionAndEvictionOfTheirBlocks) {
    const uint32_t pages = 24;
    struct Side {
        std::unique_ptr<TestPageFile> file;
        std::vector<std::unique_ptr<CountingPage>> pinned;
    };
    Side sides[2];
    const uint32_t sizes[2] = {10240, 3072};
    for (int s = 0; s < 2; ++s) {
        sides[s].file = std::make_unique<TestPageFile>(
            mDataFile.get(), KRN_EmbededFileID(9, 40, uint16_t(1 + s)), true, sizes[s]);
        TestPageFile& f = *sides[s].file;
        f.Create();
        f.Open();
        for (uint32_t i = 1; i <= pages; ++i) InsertStamped(f, i, 1000 * (s + 1) + i);
        for (int k = 0; k < 7; ++k)
            sides[s].pinned.push_back(std::make_unique<CountingPage>(&f, 0));
    }
    // After a flush every page lies in the file in the file's order, pinned
    // or not.
    auto expectStored = [&](int s) {
        TestPageFile& f = *sides[s].file;
        for (uint32_t i = 1; i <= pages; ++i) {
            const uint32_t p = f.GetInventory().GetPhysicalPage(i);
            const std::vector<uint8_t> stored = Stored(f.GetID(), f.GetPageOffset(p), 8);
            ASSERT_EQ(stored.size(), 8u);
            const uint32_t id = 1000 * (s + 1) + i;
            ASSERT_EQ(KRN_LoadU32(stored.data(), f.SwapBytes()), id) << i;
            ASSERT_EQ(KRN_LoadU32(stored.data() + 4, f.SwapBytes()), ~id) << i;
        }
    };
    std::mt19937 rng(77);
    int evicted = 0;
    for (int step = 0; step < 800; ++step) {
        const int s = int(rng() % 2);
        TestPageFile& f = *sides[s].file;
        const uint32_t base = 1000 * (s + 1);
        CountingPage& page = *sides[s].pinned[rng() % sides[s].pinned.size()];
        const uint32_t logical = uint32_t(rng() % pages) + 1;
        page.SetPage(f.GetInventory().GetPhysicalPage(logical));
        ASSERT_EQ(page.Check(base + logical), "") << "step " << step;
        if (rng() % 3 == 0) page.Stamp(base + logical);
        // Every pinned page still shows its own image.
        for (int t = 0; t < 2; ++t) {
            for (auto& other : sides[t].pinned) {
                if (other->GetPageNumber() == 0) continue;
                if (!other->IsPinned()) ++evicted;
                const uint32_t id = other->Identity();
                ASSERT_EQ(sides[t].file->GetInventory().GetPhysicalPage(id - 1000 * (t + 1)),
                          other->GetPageNumber());
                ASSERT_EQ(other->Check(id), "") << "step " << step;
            }
        }
        if (step % 50 == 0) {
            f.Flush();
            expectStored(s);
            if (HasFatalFailure()) return;
        }
        // The cache writes the locked blocks on its own (event 3 alone).
        if (step % 50 == 25) {
            KRN_GetMainCache()->FlushAll();
            expectStored(0);
            expectStored(1);
            if (HasFatalFailure()) return;
        }
    }
    int moved = 0;
    for (auto& side : sides)
        for (auto& p : side.pinned) moved += p->moved;
    EXPECT_GT(evicted, 0) << "no locked block was evicted";
    EXPECT_GT(moved, 0) << "no pinned block moved";
    EXPECT_EQ(KRN_GetMainCache()->CheckInvariants(), nullptr);
    for (int s = 0; s < 2; ++s) {
        TestPageFile& f = *sides[s].file;
        f.Flush();
        expectStored(s);
        sides[s].pinned.clear();
        f.Close();
    }
}

INSTANTIATE_TEST_SUITE_P(Orders, PhysicalPage, ::testing::Values(kByteOrderLittle, uint8_t(1)),
                         OrderName);

}  // namespace
