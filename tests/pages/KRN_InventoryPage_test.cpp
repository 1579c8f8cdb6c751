// Page inventory: the worked figures (disorder, the 257th page, the shrink
// at 256), the kept disorder against a recount, deletes of a full
// inventory, run repairs, and entries that name no page.
#include "pages/KRN_InventoryPage.h"

#include <gtest/gtest.h>

#include <random>

#include "tests/pages/PageFileTestSupport.h"

using namespace pages_test;

namespace {

// Builds small page files with 1024-byte pages and checks how the logical-to-physical entry table
// behaves as pages are inserted, removed, exchanged and flagged, once per byte order. Tests start
// from a file whose logical page i carries identity i in physical page i + 1, because physical
// page 1 holds the table itself. They then change entries directly or through the insert and
// remove helpers, and compare the result with a plain list of expected identities or flags. The
// file must be created and opened before any insert, and flushed before its stored bytes are read.
class InventoryPage : public PageFileOrders {
protected:
    // Each insert goes at position i, one past the current last page, so it is an append. With up
    // to 256 pages this leaves entry i naming physical page i + 1, which the expected numbers in
    // the tests build on.
    std::unique_ptr<TestPageFile> FileWithPages(uint32_t n, bool isIndex = true) {
        auto f = MakeFile(1024, isIndex);
        f->Create();
        f->Open();
        for (uint32_t i = 1; i <= n; ++i) InsertStamped(*f, i, i);
        return f;
    }
    // The top two bits come back as a number: 3 is a run start (both bits set), 2 a later page of
    // a run, 0 a page outside any run.
    std::vector<uint32_t> Flags(TestPageFile& f) {
        std::vector<uint32_t> out;
        for (uint32_t i = 1; i <= f.GetLogicalPageCount(); ++i)
            out.push_back(f.GetInventory().GetEntry(i) >> 30);
        return out;
    }
    // Checks that each logical page leads to the page stamped with the expected identity. The
    // ASSERTs leave only this helper, so a caller that loops has to test HasFatalFailure itself.
    void ExpectPages(TestPageFile& f, const std::vector<uint32_t>& identities) {
        ASSERT_EQ(f.GetLogicalPageCount(), identities.size());
        for (uint32_t i = 1; i <= identities.size(); ++i) {
            f.Page().SetPage(f.GetInventory().GetPhysicalPage(i));
            ASSERT_EQ(f.Page().Check(identities[i - 1]), "") << "logical page " << i;
        }
        // Entries past the last page in use must be zero up to the capacity, so an entry left
        // behind by a delete shows up here.
        for (uint32_t i = f.GetLogicalPageCount() + 1; i <= f.GetInventory().GetCapacity(); ++i)
            ASSERT_EQ(f.GetInventory().GetEntry(i), 0u) << i;
    }
};

TEST_P(InventoryPage, EntriesLieAfterTheHeaderAreaInTheFilesOrderWithTheirFlags) {
    auto f = FileWithPages(3);
    f->GetInventory().MarkRunStart(2);
    f->GetInventory().MarkInRun(3);
    f->Flush();
    const std::vector<uint8_t> stored = Stored(kTestPageFileID, 1024, 16);
    const bool big = mOrder != kByteOrderLittle;
    // Entry 2 is 0xC0000003: physical page 3 with both flag bits. Little endian puts the flag byte
    // last, big endian puts it first. The fourth entry is unused and stays zero.
    const std::vector<uint8_t> little = {2, 0, 0, 0, 3, 0, 0, 0xC0, 4, 0, 0, 0x80, 0, 0, 0, 0};
    const std::vector<uint8_t> bigEndian = {0, 0, 0, 2, 0xC0, 0, 0, 3, 0x80, 0, 0, 4, 0, 0, 0, 0};
    EXPECT_EQ(stored, big ? bigEndian : little);
    f->Close();
}

// The figure is the percentage of steps between neighbouring entries that go backward. Eleven
// pages have ten steps, and 5 to 2, 8 to 6 and 10 to 9 go back, giving 30. With no page or one
// page there is no step, and the result must be 0.
TEST_P(InventoryPage, DisorderFigures) {
    struct Case {
        const char* what;
        std::vector<uint32_t> order;  // data page k (0-based) of logical i
        uint8_t disorder;
    };
    const Case cases[] = {
        {"no page", {}, 0},
        {"one page", {0}, 0},
        {"ascending", {0, 1, 2, 3, 4}, 0},
        {"ascending with gaps", {0, 2, 3, 5}, 0},
        {"strictly descending", {4, 3, 2, 1, 0}, 100},
        {"11 pages, 3 backward steps", {0, 1, 5, 2, 3, 4, 8, 6, 7, 10, 9}, 30},
        {"2 pages, backward", {1, 0}, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto f = FileWithPages(uint32_t(c.order.size()));
        // Data pages start at physical 2, hence the offset. The case with gaps writes physical 7
        // into a file of five pages, which works because SetEntry stores the value without
        // checking it.
        for (uint32_t i = 1; i <= c.order.size(); ++i)
            f->GetInventory().SetEntry(i, 2 + c.order[i - 1]);
        EXPECT_EQ(f->GetInventory().GetDisorder(), c.disorder);
        f->Close();
        f->Delete();
    }
}

// The disorder is kept between changes; after every step that moves pages
// or entries (inserts, removals with their page moves, entries rewritten,
// growing and shrinking across 256 entries, a close and reopen, a copy that
// replaces the file) it must equal a count over the entries as they are.
TEST_P(InventoryPage, KeptDisorderEqualsARecountAfterEveryChange) {
    auto f = FileWithPages(250);
    // This reference is used across Close and Open below, so the file must keep the same inventory
    // object for its whole life.
    KRN_InventoryPage& inventory = f->GetInventory();
    // The fixed seed repeats the same sequence on every run, so a reported step number can be
    // reproduced.
    std::mt19937 rng(3517);
    uint32_t identity = 250;
    for (int step = 0; step < 400; ++step) {
        const uint32_t n = f->GetLogicalPageCount();
        const uint32_t op = rng() % 10;
        // At 262 pages an insert draw falls through to the removal branch, which keeps the count
        // close to the 256-entry boundary. Position n + 1 is allowed and appends.
        if (op < 4 && n < 262) {
            InsertStamped(*f, 1 + rng() % (n + 1), ++identity);
        } else if (op < 7 && n > 1) {
            RemoveLogical(*f, 1 + rng() % n);
        } else if (op < 9 && n > 1) {
            // Two logical pages exchange their physical pages.
            const uint32_t a = 1 + rng() % n, b = 1 + rng() % n;
            // Between the two writes both logical pages name the same physical page, so the old
            // value has to be saved first. Drawing a equal to b is harmless.
            const uint32_t pa = inventory.GetPhysicalPage(a);
            inventory.SetPhysicalPage(a, inventory.GetPhysicalPage(b));
            inventory.SetPhysicalPage(b, pa);
        } else {
            f->Flush();
            f->Close();
            f->Open();
        }
        ASSERT_EQ(inventory.GetDisorder(), inventory.CountDisorder()) << "step " << step;
    }
    // Without some disorder left at this point, the zeros expected after Optimize would prove
    // nothing.
    ASSERT_GT(inventory.GetDisorder(), 0);
    f->Optimize();
    EXPECT_EQ(inventory.CountDisorder(), 0);
    EXPECT_EQ(inventory.GetDisorder(), 0);
    f->Close();
}

TEST_P(InventoryPage, The257thPageGrowsTheInventoryAndDeletesShrinkItAt256) {
    auto f = FileWithPages(256);
    std::vector<uint32_t> ids;
    for (uint32_t i = 1; i <= 256; ++i) ids.push_back(i);
    ASSERT_EQ(f->GetInventoryPageCount(), 1);
    ASSERT_EQ(f->GetInventory().GetPhysicalPage(1), 2u);

    // Before this insert the file has one inventory page and data in physical 2 to 257. The new
    // page is appended as 258. The second inventory page needs physical 2, so the data there moves
    // to 259.
    InsertStamped(*f, 257, 257);
    ids.push_back(257);
    EXPECT_EQ(f->GetInventoryPageCount(), 2);
    EXPECT_EQ(f->GetPageCount(), 259u);
    // The first data page went to the end; the new page stays where it was
    // appended.
    EXPECT_EQ(f->GetInventory().GetPhysicalPage(1), 259u);
    EXPECT_EQ(f->GetInventory().GetPhysicalPage(257), 258u);
    EXPECT_EQ(f->GetInventory().GetCapacity(), 512u);
    ExpectPages(*f, ids);
    f->Flush();
    EXPECT_EQ(KRN_LoadU16(Stored(kTestPageFileID, 0, 2).data(), f->SwapBytes()), 2)
        << "header written";

    // 257 -> 256 keeps the second inventory page.
    RemoveLogical(*f, 5);
    // The list is 0-based, so logical 5 is index 4. After this erase logical 7 carries identity 8,
    // which is what the next removal takes out.
    ids.erase(ids.begin() + 4);
    EXPECT_EQ(f->GetInventoryPageCount(), 2);
    EXPECT_TRUE(f->moves.empty());
    ExpectPages(*f, ids);

    // 256 -> 255 gives it back: the last page of the file fills physical 2.
    RemoveLogical(*f, 7);
    ids.erase(ids.begin() + 6);
    EXPECT_EQ(f->GetInventoryPageCount(), 1);
    // 255 data pages and one inventory page remain. The length checked below adds the 1024 bytes
    // in front of physical page 1.
    EXPECT_EQ(f->GetPageCount(), 256u);
    EXPECT_EQ(f->GetInventory().GetCapacity(), 256u);
    ASSERT_EQ(f->moves.size(), 1u);
    EXPECT_EQ(f->moves[0].second, 2u);
    EXPECT_EQ(f->GetLength(), 1024u + 256 * 1024);
    ExpectPages(*f, ids);
    f->Close();
    Reopen(f);
    f->Open();
    EXPECT_EQ(f->GetInventoryPageCount(), 1);
    ExpectPages(*f, ids);
    f->Close();
}

TEST_P(InventoryPage, DeletingFromAFullInventoryChangesOnlyInventoryBytes) {
    auto f = FileWithPages(256);
    std::vector<uint32_t> ids;
    for (uint32_t i = 1; i <= 256; ++i) ids.push_back(i);
    // These are the first page, one in the middle, and the last: two removals leave 254 pages, so
    // 254 is then the end. In the file, the bytes after entry 256 belong to the first data page,
    // so shifting entries one too far would reach into it.
    for (uint32_t at : {1u, 100u, 254u}) {
        RemoveLogical(*f, at);
        ids.erase(ids.begin() + (at - 1));
        ExpectPages(*f, ids);
        if (HasFatalFailure()) return;
    }
    f->Close();
}

// Removing a run start passes the start flag to the next page, and a run reduced to one page loses
// its flags. In {3, 2, 3, 2, 0} without its third page, the leftover 2 must become 0, or it would
// join the run before it.
TEST_P(InventoryPage, DeletesRepairTheRuns) {
    struct Case {
        const char* what;
        std::vector<uint32_t> flags;  // bits 31..30 per logical page
        uint32_t remove;
        std::vector<uint32_t> after;
    };
    const Case cases[] = {
        {"first of a two-page run", {0, 3, 2, 0}, 2, {0, 0, 0}},
        {"first of a longer run", {3, 2, 2, 0}, 1, {3, 2, 0}},
        {"second of a two-page run", {0, 3, 2, 0}, 3, {0, 0, 0}},
        {"last of a longer run", {3, 2, 2, 0}, 3, {3, 2, 0}},
        {"middle of a longer run", {0, 3, 2, 2, 2}, 3, {0, 3, 2, 2}},
        {"run start right after another run", {3, 2, 3, 2, 0}, 3, {3, 2, 0, 0}},
        {"outside a run", {3, 2, 0, 3, 2}, 3, {3, 2, 3, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto f = FileWithPages(uint32_t(c.flags.size()));
        // The flags are ORed in so that the physical page number in the lower bits survives.
        for (uint32_t i = 1; i <= c.flags.size(); ++i)
            f->GetInventory().SetEntry(i, f->GetInventory().GetEntry(i) | (c.flags[i - 1] << 30));
        RemoveLogical(*f, c.remove);
        EXPECT_EQ(Flags(*f), c.after);
        std::vector<uint32_t> ids;
        for (uint32_t i = 1; i <= c.flags.size(); ++i)
            if (i != c.remove) ids.push_back(i);
        ExpectPages(*f, ids);
        f->Close();
        f->Delete();
    }
}

TEST_P(InventoryPage, RunBoundsAndLookUps) {
    auto f = FileWithPages(6);
    KRN_InventoryPage& inv = f->GetInventory();
    inv.MarkRunStart(2);
    inv.MarkInRun(3);
    inv.MarkInRun(4);
    inv.MarkRunStart(5);
    inv.MarkInRun(6);
    EXPECT_EQ(inv.FindRunStart(4), 2u);
    EXPECT_EQ(inv.FindRunStart(1), 0u);
    // The run ends at 4 because entry 5, although it also has the in-run bit, starts a run of its
    // own.
    EXPECT_EQ(inv.FindRunEnd(2), 4u);
    EXPECT_EQ(inv.FindRunEnd(5), 6u) << "the run ends where the entries in use end";
    EXPECT_EQ(inv.FindRunEnd(1), 1u);
    EXPECT_TRUE(inv.IsRunStart(5) && inv.IsInRun(5) && inv.IsInRun(3) && !inv.IsRunStart(3));
    EXPECT_EQ(inv.FindLogical(4), 3u);
    EXPECT_EQ(inv.FindLogical(1), 0u) << "the inventory page is nobody's data page";
    EXPECT_EQ(inv.FindLogical(40), 0u);
    // Changing the physical page must leave the flag bits alone.
    inv.SetPhysicalPage(3, 7);
    EXPECT_EQ(inv.GetEntry(3), kInventoryInRun | 7);
    f->Close();
}

TEST_P(InventoryPage, EntriesThatNameNoDataPageAreRefused) {
    for (const bool isIndex : {true, false}) {
        SCOPED_TRACE(isIndex ? "index" : "VarChar");
        const int32_t code = isIndex ? 372 : 348;
        auto f = FileWithPages(3, isIndex);
        KRN_InventoryPage& inv = f->GetInventory();
        // The file has four physical pages, so 5 is past the end, 1 is the inventory page and 0
        // names nothing. The last value still names page 9 once its flags are masked off.
        for (const uint32_t bad : {0u, 5u, 1u, uint32_t(kInventoryFlagsMask | 9)}) {
            const uint32_t saved = inv.GetEntry(2);
            inv.SetEntry(2, bad);
            EXPECT_EQ(CodeOf([&] { inv.GetPhysicalPage(2); }), code) << bad;
            inv.SetEntry(2, saved);
        }
        // Entry 4 lies within the capacity and can be read raw, but no page uses it, so the lookup
        // must refuse it.
        EXPECT_EQ(CodeOf([&] { inv.GetPhysicalPage(4); }), code) << "past the pages in use";
        EXPECT_EQ(CodeOf([&] { inv.GetEntry(257); }), code) << "past the capacity";
        EXPECT_EQ(CodeOf([&] { inv.GetEntry(0); }), code);
        f->Close();
        f->Delete();
    }
}

INSTANTIATE_TEST_SUITE_P(Orders, InventoryPage, ::testing::Values(kByteOrderLittle, uint8_t(1)),
                         OrderName);

}  // namespace
