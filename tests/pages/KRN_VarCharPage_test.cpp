// VarChar data pages: the worked figures of the layout (room, in-place
// appends, split point, merge shift), the record search with the table's
// record count, byte order across written blocks, and the page diagnostics.
#include "pages/KRN_VarCharPage.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernel/KRN_BitSetFile.h"
#include "kernel/KRN_ByteCoding.h"
#include "kernel/KRN_DataBase.h"
#include "kernel/KRN_String.h"
#include "tables/KRN_Table.h"
#include "tests/fields/KRN_TestField.h"
#include "tests/kernel/KRN_VarCharTestSupport.h"

namespace {

using namespace varchar_test;

class VarCharPages : public VarCharOrders {
protected:
    KRN_VarCharPage& Page() { return *mFile->GetWorkingPage(); }
    // Every value of records 1 .. count (one page each by logical page).
    std::vector<uint32_t> Counts() {
        std::vector<uint32_t> out;
        for (uint32_t lp = 1; lp <= mFile->GetLogicalPageCount(); ++lp) {
            Page().Select(lp);
            out.push_back(Page().GetItemCount());
        }
        return out;
    }
};

TEST_P(VarCharPages, NextValueIsAppendedInPlaceWhileItFitsTheFreeRoom) {
    // One value of 100 bytes leaves 1024 - (4 + 100 + 2) = 918 bytes; the next
    // record goes in place up to 914 bytes.
    struct Case {
        uint16_t length;
        uint32_t pages;
        uint16_t offset;
    } cases[] = {{914, 1, 100}, {915, 2, 0}};
    for (const Case& c : cases) {
        KRN_VarCharFile& f = Make(504);
        KRN_VarCharPage& page = Page();
        EXPECT_EQ(page.GetMaxItemCount(), 510u);
        page.InsertNewPage(1, 1);
        EXPECT_EQ(page.ResizeRecord(1, 100), 0);
        page.WriteBack();
        EXPECT_EQ(page.ResizeRecord(2, c.length), c.offset) << c.length;
        page.WriteBack();
        EXPECT_EQ(f.GetLogicalPageCount(), c.pages) << c.length;
        EXPECT_EQ(page.GetFirstRecID(), c.pages == 1 ? 1u : 2u) << c.length;
        uint16_t length = 0;
        EXPECT_EQ(page.GetRecord(2, length), c.offset);
        EXPECT_EQ(length, c.length);
        CloseFiles();
        mDataFile->Close();
        mDataFile.reset();
        mDataFile = std::make_unique<KRN_DataFile>(mPath.c_str());
        mDataFile->Create(1024, 1, mOrder);
        mDataFile->Open();
    }
}

TEST_P(VarCharPages, GrowingRecordSplitsAtTheLargestHalfAndStaysCurrent) {
    // Ten values of 90 bytes: records 0 .. i - 1 take 92 i bytes, so the
    // largest i within (1024 - 8) / 2 = 508 is 5.
    struct Case {
        uint32_t grown;
        uint32_t currentPage;
        uint32_t currentFirst;
        uint16_t offset;
    } cases[] = {{3, 1, 1, 180}, {8, 2, 6, 180}};
    for (const Case& c : cases) {
        KRN_VarCharFile& f = Make(504);
        std::vector<std::string> model(11);
        for (uint32_t r = 1; r <= 10; ++r) {
            model[r] = MakeValue(r, 1, 90);
            Write(r, model[r]);
        }
        ASSERT_EQ(f.GetLogicalPageCount(), 1u);
        KRN_VarCharPage& page = Page();
        page.SeekRecord(c.grown);
        EXPECT_EQ(page.ResizeRecord(c.grown, 300), c.offset) << c.grown;
        EXPECT_EQ(page.GetLogicalPage(), c.currentPage) << c.grown;
        EXPECT_EQ(page.GetFirstRecID(), c.currentFirst) << c.grown;
        page.WriteBack();
        EXPECT_EQ(Counts(), (std::vector<uint32_t>{5, 5})) << c.grown;
        // The grown record kept its old bytes at its start.
        EXPECT_EQ(Read(c.grown).substr(0, 90), model[c.grown]);
        EXPECT_EQ(Read(c.grown).size(), 300u);
        for (uint32_t r = 1; r <= 10; ++r) {
            if (r == c.grown) continue;
            EXPECT_EQ(Read(r), model[r]) << r;
        }
        CloseFiles();
        mFile.reset();
        mDataFile->Close();
        mDataFile.reset();
        mDataFile = std::make_unique<KRN_DataFile>(mPath.c_str());
        mDataFile->Create(1024, 1, mOrder);
        mDataFile->Open();
    }
}

TEST_P(VarCharPages, TwoValuesOfTheMaximumLengthShareAPage) {
    KRN_VarCharFile& f = Make(504);
    Write(1, "a");
    Write(2, "b");
    Write(1, std::string(504, 'x'));
    Write(2, std::string(504, 'y'));
    EXPECT_EQ(f.GetLogicalPageCount(), 1u);
    Write(3, "");
    EXPECT_EQ(f.GetLogicalPageCount(), 1u) << "an empty value needs only its offset";
    // 6 bytes are left: one more byte fits, ten split the page after record 1.
    Write(3, "z");
    EXPECT_EQ(f.GetLogicalPageCount(), 1u);
    Write(3, "0123456789");
    EXPECT_EQ(Counts(), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(Read(1), std::string(504, 'x'));
    EXPECT_EQ(Read(2), std::string(504, 'y'));
    EXPECT_EQ(Read(3), "0123456789");
}

TEST_P(VarCharPages, ShrinkingMergesNearlyEmptyNeighboursAndShiftsTheOffset) {
    KRN_VarCharFile& f = Make(504);
    for (uint32_t r = 1; r <= 6; ++r) Write(r, MakeValue(r, 1, 300));
    ASSERT_EQ(Counts(), (std::vector<uint32_t>{3, 3}));
    for (uint32_t r = 1; r <= 5; ++r) Write(r, MakeValue(r, 2, 10));
    EXPECT_EQ(f.GetLogicalPageCount(), 2u) << "page 2 is still more than a fifth full";
    KRN_VarCharPage& page = Page();
    page.SeekRecord(6);
    // Page 1's values end at 30; record 6 (index 0 of page 2) moves behind.
    EXPECT_EQ(page.ResizeRecord(6, 10), 30 + 20);
    page.WriteBack();
    EXPECT_EQ(f.GetLogicalPageCount(), 1u);
    EXPECT_EQ(page.GetFirstRecID(), 1u);
    EXPECT_EQ(Counts(), (std::vector<uint32_t>{6}));
    for (uint32_t r = 1; r <= 5; ++r) EXPECT_EQ(Read(r), MakeValue(r, 2, 10)) << r;
    EXPECT_EQ(Read(6), MakeValue(6, 1, 300).substr(0, 10));
    EXPECT_EQ(f.GetPageCount(), 2u) << "the merged page left the file";
}

TEST_P(VarCharPages, ValuesSurviveTheirBlocksBeingWrittenAndSearchedAgain) {
    KRN_VarCharFile& f = Make(1000);
    std::vector<std::string> model(301);
    for (uint32_t r = 1; r <= 300; ++r) {
        model[r] = MakeValue(r, 3, r * 7 % 200);
        Write(r, model[r]);
    }
    // The flush turns the pinned page to file order and back.
    f.Flush();
    EXPECT_EQ(Read(300), model[300]);
    Write(300, "after the flush");
    model[300] = "after the flush";
    f.Flush();
    for (uint32_t r = 300; r >= 1; --r) ASSERT_EQ(Read(r), model[r]) << r;
    KRN_String report;
    EXPECT_TRUE(f.Check(report, true, nullptr)) << report.CStr();
}

// A write checks and then moves every later offset of its page, eight at a
// time with a rest: on one page of 200 records, writes whose later offsets
// number 1 .. 20 and more (every rest, whole groups, both) grow and shrink
// their record against a model, and an offset that rises at each place of
// a group or the rest is refused before any byte of the page changes.
TEST_P(VarCharPages, WritesMoveEveryLaterOffsetAndRefuseARisingOne) {
    KRN_VarCharFile& f = Make(504);
    constexpr uint32_t kRecords = 200;
    f.SetRecordCount(kRecords);
    std::vector<std::string> model(kRecords + 1);
    for (uint32_t r = 1; r <= kRecords; ++r) {
        model[r] = MakeValue(r, 1, r % 3);
        Write(r, model[r]);
    }
    ASSERT_EQ(f.GetLogicalPageCount(), 1u);
    auto compare = [&](const std::string& when) {
        for (uint32_t r = 1; r <= kRecords; ++r) ASSERT_EQ(Read(r), model[r]) << when << " " << r;
    };
    // later = kRecords - r offsets move when record r changes.
    const uint32_t laters[] = {1, 2, 7, 8, 9, 15, 16, 17, 20, 63, 64, 65, 150, 199};
    uint32_t version = 2;
    for (const uint32_t later : laters) {
        const uint32_t r = kRecords - later;
        const std::string when = "later " + std::to_string(later);
        for (const uint32_t length : {40u, 3u, 0u, 25u}) {
            model[r] = MakeValue(r, version++, length);
            Write(r, model[r]);
            ASSERT_EQ(f.GetLogicalPageCount(), 1u) << when;
            compare(when + " length " + std::to_string(length));
        }
    }
    const bool swap = f.SwapBytes();
    const uint64_t page = f.GetPageOffset(f.GetInventory().GetPhysicalPage(1));
    auto slot = [&](uint32_t j) { return page + 1024 - kVarCharOffsetBack - 2 * j; };
    // Offset j is raised above offset j + 1; record 1 moves offsets 1 .. 200.
    for (const uint32_t j : {2u, 9u, 16u, 17u, 100u, 191u, 192u, 193u, 198u, 199u}) {
        const std::vector<uint8_t> image = Bytes(page, 1024);
        const uint32_t above =
            KRN_LoadU16(image.data() + 1024 - kVarCharOffsetBack - 2 * (j + 1), swap);
        std::vector<uint8_t> bad(2);
        KRN_StoreU16(bad.data(), uint16_t(above + 1), swap);
        PutBytes(slot(j), bad);
        const std::vector<uint8_t> damaged = Bytes(page, 1024);
        for (const uint32_t length : {60u, 0u}) {
            EXPECT_EQ(datafile_test::CodeOf([&] { Write(1, std::string(length, 'd')); }),
                      kErrCorruptedVarChar)
                << "offset " << j << " length " << length;
            EXPECT_EQ(Bytes(page, 1024), damaged) << "offset " << j << " length " << length;
        }
        PutBytes(page, image);
        compare("after offset " + std::to_string(j) + " was put back");
    }
}

TEST_P(VarCharPages, DiagnoseOfAnOverfullCountStillChecksTheOffsets) {
    KRN_VarCharFile& f = Make(504);
    f.SetRecordCount(3);
    Write(2, "ab");
    KRN_VarCharPage& page = Page();
    page.Select(1);
    page.SetItemCount(511);
    KRN_String report;
    EXPECT_FALSE(page.Diagnose(report, true, nullptr));
    const std::string text = report.CStr();
    EXPECT_EQ(text.rfind("(!) ItemCount =511 is bigger of max possible value =510\n", 0), 0u)
        << text;
    EXPECT_NE(text.find("(!) Offset of record 1 is wrong. It is = 0 but can be maximum = 0\n"),
              std::string::npos);
    KRN_String quiet;
    EXPECT_FALSE(page.Diagnose(quiet, false, nullptr));
    EXPECT_EQ(quiet.GetLength(), 0u);
    page.SetItemCount(3);
    page.WriteBack();
    EXPECT_TRUE(f.Check(report = KRN_String(), true, nullptr));
}

// The record search against a walk over every page, on files whose pages
// are filled unevenly (runs of pages of 510 empty records beside pages of
// two long values): interpolation over such pages alone once needed about
// one probe per page, and the guarded search must still end on the page a
// linear walk finds, from no current page and from any current page.
TEST_P(VarCharPages, SearchFindsThePageALinearWalkFindsOverUnevenFills) {
    struct Fill {
        const char* name;
        std::function<uint32_t(uint32_t recID, std::mt19937& rng)> length;
    };
    const Fill fills[] = {
        {"even", [](uint32_t, std::mt19937&) { return 40u; }},
        {"empty pages, then full ones",
         [](uint32_t r, std::mt19937&) { return r <= 2400 ? 0u : 400u; }},
        {"full pages, then empty ones",
         [](uint32_t r, std::mt19937&) { return r <= 600 ? 400u : 0u; }},
        {"a run of full pages amid empty ones",
         [](uint32_t r, std::mt19937&) { return r > 1200 && r <= 1600 ? 450u : 0u; }},
        {"scattered long values",
         [](uint32_t, std::mt19937& rng) { return rng() % 20 == 0 ? 480u : uint32_t(rng() % 10); }},
    };
    const uint32_t n = 3000;
    KRN_VarCharFile& f = Make(504);
    std::mt19937 rng(11);
    for (const Fill& fill : fills) {
        SCOPED_TRACE(fill.name);
        f.SetRecordCount(0);
        f.SetRecordCount(n);
        for (uint32_t r = 1; r <= n; ++r) Write(r, MakeValue(r, 1, fill.length(r, rng)));
        // The linear answer: the page whose records hold r; past the end the
        // last page.
        std::vector<uint32_t> pageOf(n + 2, 0);
        const uint32_t pages = f.GetLogicalPageCount();
        ASSERT_GT(pages, 3u);
        for (uint32_t lp = 1; lp <= pages; ++lp) {
            Page().Select(lp);
            const uint32_t first = Page().GetFirstRecID();
            for (uint32_t i = 0; i < Page().GetItemCount(); ++i) pageOf[first + i] = lp;
        }
        pageOf[n + 1] = pages;
        for (uint32_t r = 1; r <= n + 1; ++r) {
            Page().Release();
            Page().SeekRecord(r);
            ASSERT_EQ(Page().GetLogicalPage(), pageOf[r]) << "record " << r << " from no page";
        }
        for (uint32_t k = 0; k < 2 * n; ++k) {
            const uint32_t r = 1 + rng() % (n + 1);
            const uint32_t from = Page().GetLogicalPage();
            Page().SeekRecord(r);
            ASSERT_EQ(Page().GetLogicalPage(), pageOf[r])
                << "record " << r << " from page " << from;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Orders, VarCharPages, ::testing::Values(kByteOrderLittle, kByteOrderOther),
                         OrderName);

// A field of the value file with a table behind it: the search takes its
// bounds from the table's record count and the diagnostics its live bits.
class VarCharField : public KRN_TestLongField {
public:
    using KRN_TestLongField::KRN_TestLongField;
    int32_t GetMaxTextLength() const override { return 504; }
};

// The database as far as a table on a record file asks it.
class TestDataBase : public KRN_DataBase {
public:
    void LoadStructureItems() override {}
    void SaveStructureItems() override {}
    void CreateStructureStore(bool) override {}
    void Reindex() override {}
    void Defragment() override {}
};

class VarCharWithTable : public VarCharFileTest {
protected:
    void SetUp() override {
        VarCharFileTest::SetUp();
        mRecordFile = new KRN_DataBaseFile(&mDataBase, mDataFile.get(), kRecordFileID);
        mRecordFile->Create();
        mRecordFile->Open();
        mTable = std::make_unique<KRN_Table>(&mDataBase, mRecordFile);
        mField = std::make_unique<VarCharField>("text");
        mField->SetTable(mTable.get(), false, true);
    }
    void TearDown() override {
        CloseFiles();
        mField.reset();
        while (mRecordFile->IsOpen()) mRecordFile->Close();
        mTable.reset();
        VarCharFileTest::TearDown();
    }
    KRN_VarCharFile& MakeOwned() {
        Make(504);
        CloseFiles();
        mFile = std::make_unique<KRN_VarCharFile>(mDataFile.get(), kValueFileID, mField.get());
        mRef = std::make_unique<KRN_FileStream>(mDataFile.get(), kRefFileID);
        mFile->Open();
        mRef->Open();
        mFile->SetRefFile(mRef.get());
        return *mFile;
    }

    static inline const KRN_EmbededFileID kRecordFileID{9, kKindRecordFile, 0};
    TestDataBase mDataBase;
    KRN_DataBaseFile* mRecordFile = nullptr;
    std::unique_ptr<KRN_Table> mTable;
    std::unique_ptr<VarCharField> mField;
};

TEST_F(VarCharWithTable, SearchBoundedByTheTableFindsEveryRecord) {
    KRN_VarCharFile& f = MakeOwned();
    EXPECT_EQ(f.GetMaxLength(), 504u);
    EXPECT_EQ(f.GetTable(), mTable.get());
    const uint32_t n = 20000;
    mRecordFile->mPhysicalCount = n;
    f.SetRecordCount(n);
    std::mt19937 rng(7);
    std::vector<std::string> model(n + 1);
    for (uint32_t r = 1; r <= n; r += 1 + rng() % 3) {
        model[r] = MakeValue(r, 1, rng() % 60 == 0 ? 400 : rng() % 30);
        Write(r, model[r]);
    }
    for (uint32_t k = 0; k < 3 * n; ++k) {
        const uint32_t r = 1 + rng() % n;
        ASSERT_EQ(Read(r), model[r]) << r;
    }
    // A table count below the file's records only loosens the bounds.
    mRecordFile->mPhysicalCount = n / 2;
    for (uint32_t r = n; r > n - 50; --r) ASSERT_EQ(Read(r), model[r]) << r;
}

TEST_F(VarCharWithTable, ValuesOfRecordsTheTableDoesNotHoldAreReported) {
    KRN_VarCharFile& f = MakeOwned();
    for (uint32_t r = 1; r <= 5; ++r) mRecordFile->SetBit(r, r != 3);
    mRecordFile->mPhysicalCount = 5;
    f.SetRecordCount(8);
    Write(2, "live");
    Write(3, "deleted");
    Write(8, "beyond the bits");
    KRN_String report;
    EXPECT_FALSE(f.Check(report, true, mTable.get()));
    EXPECT_STREQ(report.CStr(),
                 "...........Page 1\n"
                 "(!) Length of deleted 3 record is NOT zero\n"
                 "(!) Length of deleted 8 record is NOT zero\n");
    Write(3, "");
    Write(8, "");
    KRN_String clean;
    EXPECT_TRUE(f.Check(clean, true, mTable.get())) << clean.CStr();
}

}  // namespace
