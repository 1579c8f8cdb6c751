// Page file: a model of logical pages under random inserts and deletes
// across inventory growth and shrink, defragmentation, reopening; the page
// arithmetic and cache hints; refusal of damaged files; moves and the drop
// of the last page.
#include "pages/KRN_PageFile.h"

#include <gtest/gtest.h>

#include <random>

#include "pages/KRN_PageOptimiser.h"
#include "tests/pages/PageFileTestSupport.h"

using namespace pages_test;

namespace {

// The model is a vector of these, with logical page i at index i - 1. The identity is the number
// stamped into the page's bytes, and flags is what the inventory entry must show under
// kInventoryFlagsMask.
struct ModelPage {
    uint32_t identity;
    uint32_t flags;
};

class PageFileModel : public PageFileOrders {
protected:
    // Everything the file must show for the model.
    void Verify(TestPageFile& f, const std::vector<ModelPage>& model, const char* when) {
        SCOPED_TRACE(when);
        const uint32_t n = uint32_t(model.size());
        KRN_InventoryPage& inv = f.GetInventory();
        ASSERT_EQ(f.GetLogicalPageCount(), n);
        ASSERT_EQ(f.GetPageCount(), f.GetInventoryPageCount() + n);
        ASSERT_EQ(f.GetLength(), uint64_t(f.GetDataStart()) + uint64_t(f.GetPageCount()) * 1024);
        ASSERT_LE(n, inv.GetCapacity());
        // One page of inventory more than needed at most, and only with the
        // single spare entry of the shrink's hysteresis.
        if (f.GetInventoryPageCount() > 1) {
            // One inventory page of 1024 bytes holds 256 entries. Two pages are accepted from n =
            // 256 on, although one would still do at exactly 256, and three from n = 512 on.
            ASSERT_GE(n, (f.GetInventoryPageCount() - 1) * 256u);
        }
        // Physical pages are numbered from 1, hence the extra element. A physical page named by
        // two entries would mean that two logical pages share their bytes.
        std::vector<bool> seen(f.GetPageCount() + 1, false);
        for (uint32_t i = 1; i <= n; ++i) {
            const uint32_t p = inv.GetPhysicalPage(i);
            ASSERT_FALSE(seen[p]) << "physical page " << p << " named twice";
            seen[p] = true;
            ASSERT_EQ(inv.GetEntry(i) & kInventoryFlagsMask, model[i - 1].flags) << i;
            f.Page().SetPage(p);
            ASSERT_EQ(f.Page().Check(model[i - 1].identity), "") << "logical page " << i;
        }
        // Entries past the last logical page must read 0, so a delete that shifts entries down may
        // not leave a stale copy of the last one behind.
        for (uint32_t i = n + 1; i <= inv.GetCapacity(); ++i)
            ASSERT_EQ(inv.GetEntry(i), 0u) << "entry " << i << " past the pages in use";
    }
};

TEST_P(PageFileModel, RandomInsertsAndDeletesThenOptimizeAndReopen) {
    auto f = MakeFile(1024);
    f->Create();
    f->Open();
    std::mt19937 rng(1234);
    std::vector<ModelPage> model;
    uint32_t nextIdentity = 1;
    uint16_t mostInventoryPages = 1;
    bool crossed[3] = {};
    // Targets up across 256, 512, 768 .. 1500 and back down to 1.
    const uint32_t targets[] = {300, 200, 600, 520, 900, 740, 1500, 1000, 250, 257, 255, 1};
    for (uint32_t target : targets) {
        while (model.size() != target) {
            // Three steps in four go towards the target and one goes away from it, so the page
            // count wavers across each multiple of 256 and exercises adding and dropping inventory
            // pages repeatedly. The loop still ends exactly on the target.
            const bool grow = model.size() < target ? (rng() % 4 != 0) : (rng() % 4 == 0);
            if (grow || model.empty()) {
                // Logical positions run from 1 to size + 1, and the last of them appends.
                const uint32_t at = uint32_t(rng() % (model.size() + 1)) + 1;
                InsertStamped(*f, at, nextIdentity);
                model.insert(model.begin() + (at - 1), {nextIdentity++, 0});
                // Now and then a short run right after the new page.
                if (rng() % 8 == 0 && at + 2 <= model.size() && model[at - 1].flags == 0 &&
                    model[at].flags == 0 && model[at + 1].flags == 0 &&
                    (at + 2 == model.size() || model[at + 2].flags != kInventoryInRun)) {
                    // The run covers at, at + 1 and at + 2, all unflagged before. The page after
                    // them must not be an in-run page, or it would read as a further member of the
                    // new run. The start carries the full flags mask, the others only
                    // kInventoryInRun.
                    f->GetInventory().MarkRunStart(at);
                    f->GetInventory().MarkInRun(at + 1);
                    f->GetInventory().MarkInRun(at + 2);
                    model[at - 1].flags = kInventoryFlagsMask;
                    model[at].flags = model[at + 1].flags = kInventoryInRun;
                }
            } else {
                // A page of a run leaves with its run's flags cleared
                // first; the run repairs have tests of their own.
                const uint32_t at = uint32_t(rng() % model.size()) + 1;
                if (model[at - 1].flags) {
                    // Widen from the chosen page to the whole run: s walks back over in-run pages
                    // to the page before them, e walks on to the last in-run page. For a run at 5
                    // to 7 and at = 6, s ends at 5 and e at 7.
                    uint32_t s = at, e = at;
                    while (model[s - 1].flags == kInventoryInRun) --s;
                    while (e < model.size() && model[e].flags == kInventoryInRun) ++e;
                    for (uint32_t k = s; k <= e; ++k) {
                        // Only the flag bits go; the physical page number in the entry has to
                        // stay, or the logical page would lose its data.
                        f->GetInventory().SetEntry(
                            k, f->GetInventory().GetEntry(k) & kInventoryPageMask);
                        model[k - 1].flags = 0;
                    }
                }
                RemoveLogical(*f, at);
                model.erase(model.begin() + (at - 1));
            }
            mostInventoryPages = std::max(mostInventoryPages, f->GetInventoryPageCount());
            for (int k = 0; k < 3; ++k)
                if (model.size() > 256u * (k + 1)) crossed[k] = true;
        }
        Verify(*f, model, ("batch to " + std::to_string(target)).c_str());
        if (HasFatalFailure()) return;
    }
    // Shows that the random walk really passed 256, 512 and 768 pages, so the checks above did
    // cover several inventory pages.
    EXPECT_TRUE(crossed[0] && crossed[1] && crossed[2]);
    // 1500 logical pages need six inventory pages, since five hold only 5 * 256 = 1280 entries.
    // Back at one logical page a single inventory page must be left.
    EXPECT_EQ(mostInventoryPages, 6);
    EXPECT_EQ(f->GetInventoryPageCount(), 1);

    // Grow again so that the defragmentation has work.
    while (model.size() < 700) {
        // Inserting at random positions scatters the logical order over the physical pages, which
        // gives the disorder asserted below.
        const uint32_t at = uint32_t(rng() % (model.size() + 1)) + 1;
        InsertStamped(*f, at, nextIdentity);
        model.insert(model.begin() + (at - 1), {nextIdentity++, 0});
    }
    // A short run goes into the defragmentation as well; the Verify after it compares the flags,
    // so the marks must come through on logical pages 10 and 11.
    f->GetInventory().MarkRunStart(10);
    f->GetInventory().MarkInRun(11);
    model[9].flags = kInventoryFlagsMask;
    model[10].flags = kInventoryInRun;
    ASSERT_GT(f->GetInventory().GetDisorder(), 0);
    Verify(*f, model, "before optimize");

    f->Optimize();
    ASSERT_TRUE(f->IsOpen()) << "the caller's open survives the swap";
    EXPECT_EQ(f->GetInventory().GetDisorder(), 0);
    // In a defragmented file the data pages follow the inventory in logical order. 700 pages need
    // three inventory pages, so logical page 1 lies in physical page 4 and logical page 700 in
    // 703.
    for (uint32_t i = 1; i <= model.size(); ++i)
        ASSERT_EQ(f->GetInventory().GetPhysicalPage(i), f->GetInventoryPageCount() + i);
    Verify(*f, model, "after optimize");
    EXPECT_FALSE(
        KRN_FileStream(mDataFile.get(), KRN_PageOptimiser::CopyID(kTestPageFileID)).Exists());
    f->Close();
    EXPECT_FALSE(f->IsOpen());

    Reopen(f);
    f->Open();
    Verify(*f, model, "after reopening");
    f->Close();
}

INSTANTIATE_TEST_SUITE_P(Orders, PageFileModel, ::testing::Values(kByteOrderLittle, uint8_t(1)),
                         OrderName);

class PageFileCases : public PageFileOrders {};

TEST_P(PageFileCases, FreshFileHasOneInventoryPageAndOptimizeDoesNothing) {
    auto f = MakeFile(1024);
    f->Create();
    f->Open();
    EXPECT_EQ(f->GetPageCount(), 1u);
    EXPECT_EQ(f->GetLogicalPageCount(), 0u);
    // 1024 bytes before the first page plus one inventory page of 1024.
    EXPECT_EQ(f->GetLength(), 2048u);
    f->Optimize();
    EXPECT_EQ(f->GetOpenCount(), 1u);
    f->Close();
    EXPECT_FALSE(
        KRN_FileStream(mDataFile.get(), KRN_PageOptimiser::CopyID(kTestPageFileID)).Exists());
}

TEST_P(PageFileCases, HeaderAndInventoryAreaAreCachedOnePagePerBlock) {
    auto f = MakeFile(2048, true, 2048);
    f->Create();
    f->Open();
    f->SetBlockSize(8192);
    struct Case {
        uint64_t position;
        uint32_t blockSize;
        uint32_t budget;
    };
    // The positions sit on the edges: 0 and 2047 bound the header area, 4095 is the last byte of
    // the inventory page and 4096 the first data byte. Only from there on do the block size of
    // 8192 and the cache's ordinary limit apply.
    const uint32_t fileBudget = KRN_GetMainCache()->GetFreshLimit();
    // Inventory: one page of 2048 after a header area of 2048.
    for (const Case& c : {Case{0, 2048, 2048}, Case{2047, 2048, 2048}, Case{4095, 2048, 2048},
                          Case{4096, 8192, fileBudget}}) {
        SCOPED_TRACE(c.position);
        EXPECT_EQ(f->GetBlockSizeAt(c.position), c.blockSize);
        uint64_t start = c.position, end = 0;
        uint32_t budget = 0;
        f->GetCacheLimits(start, end, budget);
        EXPECT_EQ(budget, c.budget);
    }
    f->Close();
}

TEST_P(PageFileCases, DamagedGeometryIsRefusedAndLeavesTheFileClosed) {
    struct Case {
        const char* what;
        bool isIndex;
        uint64_t length;     // 0: as created
        uint16_t inventory;  // header value
        int32_t code;
        uint32_t pageSize = 1024;  // header value
    };
    // The pages start at 1024, so the shortest acceptable file has 2048 bytes: 1500 is well below
    // that and 2047 misses it by one byte. A new file has one page, so a header naming 3 inventory
    // pages claims more than exist. Index and VarChar files report the same damage with different
    // codes.
    const Case cases[] = {
        {"shorter than data start plus a page, index", true, 1500, 1, 370},
        {"shorter than data start plus a page, VarChar", false, 2047, 1, 351},
        {"no inventory page, index", true, 0, 0, 372},
        {"no inventory page, VarChar", false, 0, 0, 348},
        {"more inventory pages than pages", true, 0, 3, 372},
        {"page size 0", true, 0, 1, 370, 0},
        {"page size below a cache unit", false, 0, 1, 351, 512},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto f = MakeFile(1024, c.isIndex);
        // The cases share one file ID, so what the previous case damaged has to go first.
        f->Delete();
        f->Create();
        f->Open();
        f->SetInventoryPageCount(c.inventory);
        // The damaged values reach the stored header through WriteHeader; the object then gets its
        // true page size and inventory count back before it is closed. The length is changed after
        // the header is written.
        f->SetPageSize(c.pageSize);
        f->SetHeaderDirty(true);
        f->WriteHeader();
        f->SetPageSize(1024);
        if (c.length) f->SetLength(c.length);
        f->SetInventoryPageCount(1);
        f->Close();
        f->Flush();
        // A second object has to read the header and length afresh; the first one still holds the
        // values it was created with.
        auto fresh = MakeFile(1024, c.isIndex);
        EXPECT_EQ(CodeOf([&] { fresh->Open(); }), c.code);
        EXPECT_FALSE(fresh->IsOpen());
    }
}

TEST_P(PageFileCases, TooManyDataPagesForTheInventoryAreRefused) {
    auto f = MakeFile(1024, false);
    f->Create();
    f->Open();
    // 257 data pages behind one inventory page of 256 entries.
    f->SetLength(1024 + 258 * 1024);
    f->Close();
    f->Flush();
    auto fresh = MakeFile(1024, false);
    // Only the length was changed, so the refusal comes from the number of data pages it implies:
    // 258 pages less one inventory page is 257. The code is the one a VarChar file gives for a
    // missing inventory page.
    EXPECT_EQ(CodeOf([&] { fresh->Open(); }), 348);
    EXPECT_FALSE(fresh->IsOpen());
}

TEST_P(PageFileCases, MovePageBeyondTheEndZeroFillsAndKeepsTheWorkingPageOnTheMovedImage) {
    auto f = MakeFile(1024);
    f->Create();
    f->Open();
    InsertStamped(*f, 1, 11);
    InsertStamped(*f, 2, 22);
    // The working page is on physical 2 (in host order on a swapped file).
    f->Page().SetPage(2);
    ASSERT_EQ(f->Page().Identity(), 11u);
    // The file has three pages so far, one of inventory and two of data. The count is raised first
    // so that page 5 is a valid target for the move.
    f->SetPageCount(5);
    f->MovePage(2, 5, true);
    EXPECT_EQ(f->GetLength(), 1024u + 5 * 1024);
    EXPECT_EQ(f->Page().GetPageNumber(), 5u);
    EXPECT_EQ(f->Page().Check(11), "");
    EXPECT_EQ(f->GetInventory().GetPhysicalPage(1), 5u);
    f->Flush();
    // Zeros at the old place and at the page the file grew by; the moved
    // page lies in the file's order.
    const std::vector<uint8_t> stored = Stored(kTestPageFileID, 0, 6 * 1024);
    // Page p starts at 1024 + (p - 1) * 1024, that is at p * 1024. The vacated page 2 is therefore
    // at 2048, the added page 4 at 4096 and the moved image at 5120.
    ASSERT_EQ(stored.size(), 6u * 1024);
    for (uint32_t at = 2048; at < 3072; ++at) ASSERT_EQ(stored[at], 0) << at;
    for (uint32_t at = 4096; at < 5120; ++at) ASSERT_EQ(stored[at], 0) << at;
    EXPECT_EQ(KRN_LoadU32(stored.data() + 5120, f->SwapBytes()), 11u);
    // The second word of a stamp is the complement of the identity.
    EXPECT_EQ(KRN_LoadU32(stored.data() + 5124, f->SwapBytes()), ~11u);
    f->Close();
}

TEST_P(PageFileCases, DroppedLastPageStaysDroppedAfterReopening) {
    auto f = MakeFile(1024);
    f->Create();
    f->Open();
    for (uint32_t i = 1; i <= 4; ++i) InsertStamped(*f, i, i);
    f->Flush();
    // The pages were appended in order, so the last physical page, 5, belongs to logical page 4.
    // Dropping it and deleting its entry go together: the page count must remain the inventory
    // pages plus the logical pages.
    f->DropLastPage();
    f->GetInventory().Delete(4);
    EXPECT_EQ(f->GetLength(), 5u * 1024);
    EXPECT_EQ(f->GetPageCount(), 4u);
    EXPECT_EQ(f->GetInventory().GetEntry(4), 0u);
    f->Close();
    Reopen(f);
    f->Open();
    EXPECT_EQ(f->GetLogicalPageCount(), 3u);
    for (uint32_t i = 1; i <= 3; ++i) {
        f->Page().SetPage(f->GetInventory().GetPhysicalPage(i));
        EXPECT_EQ(f->Page().Check(i), "");
    }
    f->Close();
}

// An inventory block written on its own, as an eviction writes it, takes
// the data pages with it first: a stop right after it finds every entry on
// the disk naming a page that holds what the entry says.
TEST_P(PageFileCases, AnInventoryWrittenAloneNamesNoPageLeftInTheCache) {
    auto f = MakeFile(1024);
    f->Create();
    f->Open();
    for (uint32_t i = 1; i <= 3; ++i) InsertStamped(*f, i, i);
    // Puts the old state on the disk, so that entries and stamps left over from it can be told
    // from the new ones below.
    f->Flush();
    // Logical pages 1 and 2 change places, each rewritten: only the cache
    // holds the new bytes, all inside the stored length.
    KRN_InventoryPage& inventory = f->GetInventory();
    const uint32_t first = inventory.GetPhysicalPage(1);
    const uint32_t second = inventory.GetPhysicalPage(2);
    f->Page().SetPage(second);
    f->Page().Stamp(11);
    f->Page().SetPage(first);
    f->Page().Stamp(12);
    inventory.SetPhysicalPage(1, second);
    inventory.SetPhysicalPage(2, first);
    // The range covers just the inventory page, from 1024 up to 2048, so any data page that
    // reaches the disk here does so because of the inventory block.
    KRN_GetMainCache()->FlushFileRange(f.get(), kPageFileDataStart, kPageFileDataStart + 1024);
    const std::vector<uint8_t> entries = Stored(kTestPageFileID, kPageFileDataStart, 8);
    ASSERT_EQ(entries.size(), 8u);
    for (uint32_t i = 1; i <= 2; ++i) {
        SCOPED_TRACE(i);
        const uint32_t page = KRN_LoadU32(entries.data() + (i - 1) * 4, f->SwapBytes());
        // Page 1 is the inventory, so a data page has at least number 2. Entry 1 must lead to
        // stamp 11; had its data page stayed in the cache, the disk would still show the old stamp
        // 2 there.
        ASSERT_GE(page, 2u);
        const std::vector<uint8_t> stamp =
            Stored(kTestPageFileID, kPageFileDataStart + uint64_t(page - 1) * 1024, 4);
        ASSERT_EQ(stamp.size(), 4u);
        EXPECT_EQ(KRN_LoadU32(stamp.data(), f->SwapBytes()), 10 + i);
    }
    f->Close();
}

TEST_P(PageFileCases, FlushLeavesTheWorkingPageInHostOrderAndTheFileInFileOrder) {
    auto f = MakeFile(1024);
    f->Create();
    f->Open();
    // Four different bytes, so that a value stored or read in the wrong order cannot pass for the
    // right one.
    InsertStamped(*f, 1, 0x01020304);
    f->Flush();
    EXPECT_EQ(f->Page().Identity(), 0x01020304u);
    // The working page is marked as host order only in a file whose bytes are swapped; the flush
    // must restore that state after writing the page in file order.
    EXPECT_EQ(f->Page().IsHostOrder(), f->SwapBytes());
    const std::vector<uint8_t> stored = Stored(kTestPageFileID, 2048, 8);
    ASSERT_EQ(stored.size(), 8u);
    EXPECT_EQ(KRN_LoadU32(stored.data(), f->SwapBytes()), 0x01020304u);
    f->Close();
}

TEST_P(PageFileCases, FailedDefragmentationLeavesTheFileAndNoCopy) {
    auto f = MakeFile(1024);
    f->Create();
    f->Open();
    // Each page is inserted before the others, so logical page i ends up with identity 7 - i and
    // the physical order is fully reversed.
    for (uint32_t i = 1; i <= 6; ++i) InsertStamped(*f, 1, i);  // descending
    ASSERT_EQ(f->GetInventory().GetDisorder(), 100);
    const KRN_EmbededFileID copy = KRN_PageOptimiser::CopyID(kTestPageFileID);
    struct Case {
        const char* what;
        bool damage;
        bool failRelocation;
        int32_t code;
    };
    for (const Case& c : {Case{"entry past the page count", true, false, 372},
                          Case{"the kind refuses the new layout", false, true, 307}}) {
        SCOPED_TRACE(c.what);
        // The entry is put back after each attempt, so the second case starts from a sound
        // inventory and the stamps can be read through it. 99 lies far beyond the seven pages of
        // the file.
        const uint32_t saved = f->GetInventory().GetEntry(3);
        if (c.damage) f->GetInventory().SetEntry(3, 99);
        f->failRelocation = c.failRelocation;
        EXPECT_EQ(CodeOf([&] { f->Optimize(); }), c.code);
        f->failRelocation = false;
        f->GetInventory().SetEntry(3, saved);
        EXPECT_EQ(f->GetOpenCount(), 1u);
        EXPECT_FALSE(KRN_FileStream(mDataFile.get(), copy).Exists());
        uint64_t start = 0, end = 0;
        uint32_t budget = 0;
        f->GetCacheLimits(start, end, budget);
        EXPECT_EQ(end, 0u) << "read window cleared";
        for (uint32_t i = 1; i <= 6; ++i) {
            // A failed attempt must leave each logical page with its old bytes, not merely keep
            // the file open.
            f->Page().SetPage(f->GetInventory().GetPhysicalPage(i));
            EXPECT_EQ(f->Page().Check(7 - i), "");
        }
    }
    f->Close();
}

TEST_P(PageFileCases, DefragmentationTellsTheKindWhereEveryPageWent) {
    auto f = MakeFile(1024);
    f->Create();
    f->Open();
    for (uint32_t i = 1; i <= 4; ++i) InsertStamped(*f, 1, i);
    // Logical 1..4 lie in physical 5, 4, 3, 2.
    f->Optimize();
    // Indexed by physical page. 0 does not exist and 1 is the inventory, so both stay 0. The pages
    // are reversed: the one from 5 goes to 2, the one from 4 to 3, and the other way round, so the
    // table reads the same from old to new and from new to old.
    EXPECT_EQ(f->relocations, (std::vector<uint32_t>{0, 0, 5, 4, 3, 2}));
    f->Close();
}

INSTANTIATE_TEST_SUITE_P(Orders, PageFileCases, ::testing::Values(kByteOrderLittle, uint8_t(1)),
                         OrderName);

}  // namespace
