// VarChar value file: page size, header bytes, record counts, reads and
// writes against a model with splits, merges, shrinking and growing, the
// defragmentation keeping every value at its record, reopening with small
// caches, damaged files, the older page layout and the integrity report.

#include "pages/KRN_VarCharFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "kernel/KRN_Block.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_String.h"
#include "tests/kernel/KRN_VarCharTestSupport.h"

namespace {

using namespace varchar_test;

int32_t CodeOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const xKRN_Exception& e) {
        return e.GetCode();
    } catch (...) {
        return -1;
    }
    return 0;
}

TEST(VarCharPageSize, FollowsTheMaximumLength) {
    struct Case {
        uint32_t maxLength;
        uint32_t pageSize;
    } cases[] = {{0, 1024},    {504, 1024},   {508, 1024},   {509, 2048},
                 {1000, 2048}, {5000, 10240}, {6000, 12288}, {32252, 64512}};
    for (const Case& c : cases)
        EXPECT_EQ(KRN_VarCharPage::PageSizeForLength(c.maxLength), c.pageSize) << c.maxLength;
}

TEST_F(VarCharFileTest, MaximumLengthsBeyondTheSixteenBitPageAreRefused) {
    for (int32_t n : {32253, 70000, -1}) {
        EXPECT_EQ(CodeOf([&] { KRN_VarCharFile f(mDataFile.get(), kValueFileID, nullptr, n); }),
                  kErrCannotCreateField)
            << n;
    }
    KRN_VarCharFile largest(mDataFile.get(), kValueFileID, nullptr, 32252);
    EXPECT_EQ(largest.GetPageSize(), 64512u);
}

TEST_P(VarCharOrders, NewFileHasHeaderAndOneInventoryPage) {
    KRN_VarCharFile& f = Make(1000);
    EXPECT_EQ(f.GetLength(), 1024u + 2048u);
    EXPECT_EQ(f.GetInventoryPageCount(), 1);
    EXPECT_EQ(f.GetLogicalPageCount(), 0u);
    const bool little = GetParam() == kByteOrderLittle;
    const std::vector<uint8_t> expected = little
                                              ? std::vector<uint8_t>{1, 0, 0, 0, 0x00, 0x08, 0, 0}
                                              : std::vector<uint8_t>{0, 1, 0, 0, 0, 0, 0x08, 0x00};
    EXPECT_EQ(Bytes(0, 8), expected);
    f.SetRecordCount(0);
    EXPECT_EQ(f.GetLength(), 1024u + 2048u);
    EXPECT_EQ(CodeOf([&] { Read(1); }), kErrInvPageVarChar);
}

TEST_P(VarCharOrders, RecordCountMakesFullPagesOfEmptyRecordsAndShrinksBack) {
    KRN_VarCharFile& f = Make(504);
    f.SetRecordCount(1500);
    ASSERT_EQ(f.GetLogicalPageCount(), 3u);
    KRN_VarCharPage& page = *f.GetWorkingPage();
    const uint32_t firsts[] = {1, 511, 1021};
    const uint32_t counts[] = {510, 510, 480};
    for (uint32_t lp = 1; lp <= 3; ++lp) {
        page.Select(lp);
        EXPECT_EQ(page.GetFirstRecID(), firsts[lp - 1]);
        EXPECT_EQ(page.GetItemCount(), counts[lp - 1]);
    }
    EXPECT_EQ(Read(1500), "");
    EXPECT_EQ(CodeOf([&] { Read(1501); }), kErrCorruptedVarChar);
    Write(700, "seven hundred");
    f.SetRecordCount(100);
    EXPECT_EQ(f.GetLogicalPageCount(), 1u);
    EXPECT_EQ(f.GetRecordCount(), 100u);
    f.SetRecordCount(2000);
    EXPECT_EQ(Read(700), "") << "a record made again starts empty";
    f.SetRecordCount(0);
    EXPECT_EQ(f.GetLogicalPageCount(), 0u);
    EXPECT_EQ(f.GetLength(), 1024u + 1024u);
    EXPECT_EQ(mRef->GetLength(), 4u) << "one entry, for the inventory page";
}

TEST_P(VarCharOrders, DataPageAndReferenceEntryByteImage) {
    KRN_VarCharFile& f = Make(504);
    Write(1, "ab");
    Write(2, "");
    Write(3, "xyz");
    ASSERT_EQ(f.GetInventory().GetPhysicalPage(1), 2u);
    f.Flush();
    const bool little = GetParam() == kByteOrderLittle;
    auto u16 = [&](uint16_t v) {
        return little ? std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8)}
                      : std::vector<uint8_t>{uint8_t(v >> 8), uint8_t(v)};
    };
    const std::vector<uint8_t> page = Bytes(1024 + 1024, 1024);
    EXPECT_EQ(std::string(page.begin(), page.begin() + 6), std::string("abxyz\0", 6));
    std::vector<uint8_t> tail;
    for (uint16_t v : {5, 2, 2, 0, 3}) {
        const std::vector<uint8_t> b = u16(v);
        tail.insert(tail.end(), b.begin(), b.end());
    }
    EXPECT_EQ(std::vector<uint8_t>(page.end() - 10, page.end()), tail);
    EXPECT_EQ(std::count(page.begin() + 5, page.end() - 10, 0), 1024 - 15) << "free room is zero";
    // Reference file: inventory page 1 has no entry, data page 2 starts at 1.
    std::vector<uint8_t> ref(8);
    mRef->SetPosition(0);
    mRef->Read(ref.data(), 8);
    const std::vector<uint8_t> expected = little ? std::vector<uint8_t>{0, 0, 0, 0, 1, 0, 0, 0}
                                                 : std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 1};
    EXPECT_EQ(ref, expected);
    EXPECT_EQ(Read(3), "xyz");
}

TEST_F(VarCharFileTest, ReadCutsToTheMaximumAndRefusesLengthsAboveTheField) {
    KRN_VarCharFile& f = Make(504);
    f.SetRecordCount(3);
    Write(2, "abcdef");
    char buffer[4] = {};
    EXPECT_EQ(f.ReadValue(2, buffer, 3), 3u);
    EXPECT_EQ(std::string(buffer, 3), "abc");
    EXPECT_EQ(f.ReadValue(1, buffer, 3), 0u);
    const std::string tooLong(505, 'x');
    EXPECT_EQ(CodeOf([&] { f.WriteValue(3, tooLong.data(), 505); }), kErrAssertionFail);
    EXPECT_EQ(Read(2), "abcdef");
}

TEST_F(VarCharFileTest, FirstWriteIntoAnEmptyFileMakesThePage) {
    KRN_VarCharFile& f = Make(504);
    EXPECT_EQ(CodeOf([&] { Write(2, "x"); }), kErrCorruptedVarChar);
    EXPECT_EQ(f.GetLogicalPageCount(), 0u);
    Write(1, "first");
    EXPECT_EQ(f.GetLogicalPageCount(), 1u);
    EXPECT_EQ(Read(1), "first");
    Write(2, "second");
    EXPECT_EQ(Read(2), "second");
}

// The model run: every record's value against a vector, through random
// rewrites that split pages, blanked ranges that merge them, both directions
// of the record count, a defragmentation and a reopen with a small cache.
struct ModelCase {
    uint8_t order;
    int32_t maxLength;
    uint32_t records;
    uint32_t cacheSize;
    const char* name;
};

void PrintTo(const ModelCase& c, std::ostream* os) {
    *os << c.name;
}

class VarCharModel : public VarCharFileTest, public ::testing::WithParamInterface<ModelCase> {
protected:
    void SetUp() override {
        mOrder = GetParam().order;
        DataFileTest::SetUp();
        KRN_FreeCaches();
        KRN_InitCaches(GetParam().cacheSize);
        mPath = Path("varchar.dat");
        mDataFile = std::make_unique<KRN_DataFile>(mPath.c_str());
        mDataFile->Create(1024, 1, mOrder);
        mDataFile->Open();
    }
    uint32_t RandomLength(std::mt19937& rng) {
        const uint32_t max = uint32_t(GetParam().maxLength);
        const uint32_t kind = rng() % 100;
        if (kind < 60) return rng() % 24;
        if (kind < 92) return rng() % (max / 8 + 1);
        return rng() % (max + 1);
    }
    void CompareAll(const std::vector<std::string>& model, const char* when) {
        ASSERT_EQ(mFile->GetRecordCount(), model.size() - 1) << when;
        for (uint32_t r = 1; r < model.size(); ++r)
            ASSERT_EQ(Read(r), model[r]) << when << ", record " << r;
        KRN_String report;
        EXPECT_TRUE(mFile->Check(report, true, nullptr)) << when << "\n" << report.CStr();
        EXPECT_EQ(report.GetLength(), 0u) << report.CStr();
    }
};

TEST_P(VarCharModel, RandomRewritesResizesDefragmentationAndReopen) {
    const ModelCase& c = GetParam();
    std::mt19937 rng(1234);
    KRN_VarCharFile& f = Make(c.maxLength);
    const uint32_t n = c.records;
    std::vector<std::string> model(n + 1);
    f.SetRecordCount(n);
    uint32_t version = 1;
    for (uint32_t r = 1; r <= n; ++r) {
        model[r] = MakeValue(r, version, RandomLength(rng));
        Write(r, model[r]);
    }
    CompareAll(model, "after the first writes");
    // Rewrites at random places: growing ones split pages.
    for (uint32_t k = 0; k < n; ++k) {
        const uint32_t r = 1 + rng() % n;
        model[r] = MakeValue(r, ++version, RandomLength(rng));
        Write(r, model[r]);
    }
    CompareAll(model, "after the rewrites");
    // Blank a long range: its pages empty out and merge with their neighbours.
    const uint32_t pagesBefore = f.GetLogicalPageCount();
    for (uint32_t r = n / 4; r < n / 2; ++r) {
        model[r].clear();
        Write(r, "");
    }
    EXPECT_LT(f.GetLogicalPageCount(), pagesBefore) << "emptied pages merge";
    CompareAll(model, "after blanking");
    // Shrink, then grow past the old end; the new records start empty.
    model.resize(n / 3 + 1);
    f.SetRecordCount(n / 3);
    CompareAll(model, "after shrinking");
    model.resize(n + n / 5 + 1);
    f.SetRecordCount(n + n / 5);
    for (uint32_t k = 0; k < n / 10; ++k) {
        const uint32_t r = n / 3 + 1 + rng() % (n + n / 5 - n / 3);
        model[r] = MakeValue(r, ++version, RandomLength(rng));
        Write(r, model[r]);
    }
    CompareAll(model, "after growing");
    // The splits left the pages out of order: the defragmentation moves every
    // page, and every record must still read its own value.
    EXPECT_GT(f.GetInventory().GetDisorder(), 0);
    f.Optimize();
    EXPECT_EQ(f.GetInventory().GetDisorder(), 0);
    CompareAll(model, "after the defragmentation");
    Reopen(kMinMainCacheSize);
    CompareAll(model, "after reopening with the smallest cache");
    for (uint32_t k = 0; k < 200; ++k) {
        const uint32_t r = 1 + rng() % uint32_t(model.size() - 1);
        model[r] = MakeValue(r, ++version, RandomLength(rng));
        Write(r, model[r]);
    }
    CompareAll(model, "after writing with the smallest cache");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VarCharModel,
    ::testing::Values(
        ModelCase{kByteOrderLittle, 504, 100000, 8u << 20, "Max504Little"},
        ModelCase{kByteOrderOther, 504, 30000, 8u << 20, "Max504Big"},
        ModelCase{kByteOrderLittle, 5000, 20000, 8u << 20, "Max5000Little"},
        ModelCase{kByteOrderOther, 5000, 8000, kMinMainCacheSize, "Max5000BigSmallCache"},
        ModelCase{kByteOrderLittle, 6000, 8000, kMinMainCacheSize, "Max6000SmallCache"}),
    [](const ::testing::TestParamInfo<ModelCase>& info) { return std::string(info.param.name); });

// An enciphered value file whose pages are larger than a cipher unit: the
// first write used to fail with 307, the inventory page's block merged with
// a read-ahead block that the data page then could not lock.
TEST_F(VarCharFileTest, EncipheredFileWithLargePagesWritesReopensAndReads) {
    mCiphered = true;
    for (const int32_t maxLength : {1000, 5000}) {
        SCOPED_TRACE(maxLength);
        CloseFiles();
        mDataFile->Close();
        mDataFile = std::make_unique<KRN_DataFile>(mPath.c_str());
        mDataFile->Create(1024, 1, mOrder);
        mDataFile->Open();
        KRN_VarCharFile& f = Make(maxLength);
        ASSERT_GE(f.GetPageSize(), 2048u);
        constexpr uint32_t kRecords = 300;
        std::vector<std::string> model(kRecords + 1);
        f.SetRecordCount(kRecords);
        for (uint32_t r = 1; r <= kRecords; ++r) {
            model[r] = MakeValue(r, 1, (r * 37) % uint32_t(maxLength + 1));
            Write(r, model[r]);
        }
        Reopen();
        ASSERT_EQ(mFile->GetRecordCount(), kRecords);
        for (uint32_t r = 1; r <= kRecords; ++r) ASSERT_EQ(Read(r), model[r]) << "record " << r;
    }
}

// The inventory grows one entry early (the page that makes room for it
// needs one), so it gives a page back only with two entries to spare: a
// file at the boundary keeps its inventory as pages come and go one at a
// time, instead of moving a page on each of them.
TEST_P(VarCharOrders, InventoryAtTheBoundaryKeepsItsSizeAsPagesComeAndGo) {
    KRN_VarCharFile& f = Make(504);
    const uint32_t perPage = f.GetWorkingPage()->GetMaxItemCount();
    const uint32_t entries = f.GetPageSize() / 4;
    struct Step {
        uint32_t pages;
        uint16_t inventoryPages;
    } steps[] = {{entries - 1, 1}, {entries, 2},     {entries - 1, 2}, {entries, 2},
                 {entries - 1, 2}, {entries - 2, 1}, {entries - 1, 1}, {entries - 2, 1},
                 {entries - 1, 1}, {entries, 2}};
    for (const Step& step : steps) {
        SCOPED_TRACE(std::to_string(step.pages) + " pages");
        f.SetRecordCount(step.pages * perPage);
        ASSERT_EQ(f.GetLogicalPageCount(), step.pages);
        EXPECT_EQ(f.GetInventoryPageCount(), step.inventoryPages);
    }
    Reopen();
    KRN_String report;
    EXPECT_EQ(mFile->GetInventoryPageCount(), 2);
    EXPECT_EQ(mFile->GetLogicalPageCount(), entries);
    EXPECT_EQ(mFile->GetRecordCount(), entries * perPage);
    EXPECT_TRUE(mFile->Check(report, true, nullptr)) << report.CStr();
}

TEST_P(VarCharOrders, DefragmentationRewritesTheReferenceFile) {
    KRN_VarCharFile& f = Make(504);
    // Pages made in reverse logical order: each split appends a page at the
    // end of the file that comes before its successors.
    f.SetRecordCount(40);
    std::vector<std::string> model(41);
    for (uint32_t r = 40; r >= 1; --r) {
        model[r] = MakeValue(r, 1, 400);
        Write(r, model[r]);
    }
    ASSERT_GT(f.GetInventory().GetDisorder(), 0);
    f.Optimize();
    ASSERT_EQ(f.GetInventory().GetDisorder(), 0);
    for (uint32_t lp = 1; lp <= f.GetLogicalPageCount(); ++lp)
        EXPECT_EQ(f.GetInventory().GetPhysicalPage(lp), f.GetInventoryPageCount() + lp);
    for (uint32_t r = 1; r <= 40; ++r) EXPECT_EQ(Read(r), model[r]) << r;
    Reopen();
    for (uint32_t r = 1; r <= 40; ++r) EXPECT_EQ(Read(r), model[r]) << r;
}

TEST_F(VarCharFileTest, DefragmentationWithoutReferenceFileLeavesTheFileAsItWas) {
    KRN_VarCharFile& f = Make(504);
    f.SetRecordCount(20);
    for (uint32_t r = 20; r >= 1; --r) Write(r, MakeValue(r, 1, 450));
    ASSERT_GT(f.GetInventory().GetDisorder(), 0);
    const uint8_t disorder = f.GetInventory().GetDisorder();
    f.SetRefFile(nullptr);
    EXPECT_NE(CodeOf([&] { f.Optimize(); }), 0);
    f.SetRefFile(mRef.get());
    EXPECT_EQ(f.GetInventory().GetDisorder(), disorder);
    for (uint32_t r = 1; r <= 20; ++r) EXPECT_EQ(Read(r), MakeValue(r, 1, 450)) << r;
}

TEST_P(VarCharOrders, DamagedHeaderAndLengthAreRefusedAtOpen) {
    struct Case {
        const char* name;
        uint32_t pageSize;
        int32_t code;
    } cases[] = {{"not a multiple of 1024", 1500, kErrCorruptedVarChar},
                 {"zero", 0, kErrCorruptedVarChar},
                 {"above 64512", 65536, kErrCorruptedVarChar},
                 {"longer than the file", 4096, kErrCorruptedVarChar}};
    Make(504).SetRecordCount(10);
    Write(3, "three");
    for (const Case& c : cases) {
        std::vector<uint8_t> size(4);
        KRN_StoreU32(size.data(), c.pageSize, mFile->SwapBytes());
        PutBytes(4, size);
        CloseFiles();
        mFile = std::make_unique<KRN_VarCharFile>(mDataFile.get(), kValueFileID, nullptr, 504);
        EXPECT_EQ(CodeOf([&] { mFile->Open(); }), c.code) << c.name;
        EXPECT_FALSE(mFile->IsOpen()) << c.name;
        // Put the sound size back for the next case.
        mFile->KRN_EmbededFile::Open();
        KRN_StoreU32(size.data(), 1024, mFile->SwapBytes());
        mFile->SetPosition(4);
        mFile->Write(size.data(), 4);
        mFile->KRN_EmbededFile::Close();
        Make(504);
        EXPECT_EQ(Read(3), "three") << c.name;
    }
    // A file cut inside its first page.
    mFile->GetWorkingPage()->Release();
    mFile->KRN_EmbededFile::SetLength(1024 + 1000);
    CloseFiles();
    mFile = std::make_unique<KRN_VarCharFile>(mDataFile.get(), kValueFileID, nullptr, 504);
    EXPECT_EQ(CodeOf([&] { mFile->Open(); }), kErrCorruptedVarChar);
}

TEST_P(VarCharOrders, DamagedPagesGiveErrorsNotCrashes) {
    KRN_VarCharFile& f = Make(504);
    f.SetRecordCount(10);
    for (uint32_t r = 1; r <= 10; ++r) Write(r, MakeValue(r, 1, 20));
    const bool swap = f.SwapBytes();
    const uint64_t page = f.GetPageOffset(f.GetInventory().GetPhysicalPage(1));
    struct Case {
        const char* name;
        uint32_t at;  // from the page's end
        uint16_t value;
    } cases[] = {{"count beyond the page", 2, 60000},
                 {"count of 511", 2, 511},
                 {"decreasing offsets", 4 + 2 * 5, 3},
                 {"offset past the page", 4 + 2 * 5, 1100}};
    for (const Case& c : cases) {
        const std::vector<uint8_t> saved = Bytes(page + 1024 - c.at, 2);
        std::vector<uint8_t> bad(2);
        KRN_StoreU16(bad.data(), c.value, swap);
        PutBytes(page + 1024 - c.at, bad);
        int32_t readCode = 0;
        for (uint32_t r = 1; r <= 10 && readCode == 0; ++r) readCode = CodeOf([&] { Read(r); });
        EXPECT_EQ(readCode, kErrCorruptedVarChar) << c.name;
        const std::string grown(300, 'g');
        int32_t writeCode = 0;
        for (uint32_t r = 1; r <= 10 && writeCode == 0; ++r)
            writeCode = CodeOf([&] { Write(r, grown); });
        EXPECT_EQ(writeCode, kErrCorruptedVarChar) << c.name;
        KRN_String report;
        bool checked = true;
        EXPECT_EQ(CodeOf([&] { checked = f.Check(report, true, nullptr); }), 0) << c.name;
        EXPECT_FALSE(checked) << c.name;
        PutBytes(page + 1024 - c.at, saved);
        for (uint32_t r = 1; r <= 10; ++r) EXPECT_EQ(Read(r), MakeValue(r, 1, 20)) << c.name;
    }
    // An inventory entry naming no data page.
    const std::vector<uint8_t> entry = Bytes(1024, 4);
    PutBytes(1024, {0, 0, 0, 0});
    f.GetInventory().UnpinAll();
    EXPECT_EQ(CodeOf([&] { Read(1); }), kErrInvPageVarChar);
    PutBytes(1024, entry);
}

TEST_P(VarCharOrders, CheckReportsAWrongReferenceEntryOnlyOnce) {
    KRN_VarCharFile& f = Make(504);
    f.SetRecordCount(1200);
    KRN_String report;
    EXPECT_TRUE(f.Check(report, true, nullptr));
    EXPECT_EQ(report.GetLength(), 0u);
    const uint32_t p = f.GetInventory().GetPhysicalPage(2);
    f.SetPageFirstRecID(p, 999);
    f.GetWorkingPage()->Release();
    EXPECT_FALSE(f.Check(report, true, nullptr));
    EXPECT_STREQ(report.CStr(), "(!) RefFile is not correct. Must be rebuilt.\n");
    KRN_String quiet;
    EXPECT_FALSE(f.Check(quiet, false, nullptr));
    EXPECT_EQ(quiet.GetLength(), 0u);
}

TEST_P(VarCharOrders, CheckFindsOffsetsAndReferenceEntriesThatGiveWrongValues) {
    // Each damage gave wrong value lengths (or a refused read) while Check
    // answered true: a first offset above 0, a last offset inside the
    // offset table, the offset tables of two pages exchanged, and a wrong
    // reference entry of the page the working page holds.
    struct Case {
        const char* name;
        std::function<void(KRN_VarCharFile&)> damage;
    };
    const auto putU16 = [this](KRN_VarCharFile& f, uint32_t page, uint32_t back, uint16_t v) {
        std::vector<uint8_t> bytes(2);
        KRN_StoreU16(bytes.data(), v, f.SwapBytes());
        PutBytes(f.GetPageOffset(f.GetInventory().GetPhysicalPage(page)) + 1024 - back, bytes);
    };
    const Case cases[] = {
        {"FirstOffsetAboveZero", [&](KRN_VarCharFile& f) { putU16(f, 1, 4, 3); }},
        {"LastOffsetInTheTable",
         [&](KRN_VarCharFile& f) {
             f.GetWorkingPage()->Select(1);
             const uint32_t c = f.GetWorkingPage()->GetItemCount();
             putU16(f, 1, 4 + 2 * c, uint16_t(1024 - 2 * c - 2));
         }},
        {"OffsetTablesExchanged",
         [&](KRN_VarCharFile& f) {
             const uint64_t a = f.GetPageOffset(f.GetInventory().GetPhysicalPage(1));
             const uint64_t b = f.GetPageOffset(f.GetInventory().GetPhysicalPage(2));
             // The tail of each page: count and offsets (below 200 bytes).
             const std::vector<uint8_t> tailA = Bytes(a + 824, 200);
             const std::vector<uint8_t> tailB = Bytes(b + 824, 200);
             PutBytes(a + 824, tailB);
             PutBytes(b + 824, tailA);
         }},
        {"ReferenceOfTheCurrentPage",
         [&](KRN_VarCharFile& f) {
             f.GetWorkingPage()->Select(1);
             f.SetPageFirstRecID(f.GetWorkingPage()->GetPageNumber(), 3);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KRN_VarCharFile& f = Make(504);
        f.SetRecordCount(40);
        // Page 1 holds short values, page 2 long ones.
        for (uint32_t r = 1; r <= 40; ++r) Write(r, MakeValue(r, 1, r <= 30 ? 20 : 60));
        ASSERT_GE(f.GetLogicalPageCount(), 2u);
        KRN_String report;
        ASSERT_TRUE(f.Check(report, true, nullptr)) << report.CStr();
        c.damage(f);
        bool checked = true;
        EXPECT_EQ(CodeOf([&] { checked = f.Check(report, true, nullptr); }), 0);
        EXPECT_FALSE(checked) << report.CStr();
        // A fresh pair of files for the next case.
        CloseFiles();
        KRN_VarCharFile(mDataFile.get(), kValueFileID, nullptr, 504).Delete();
        KRN_FileStream(mDataFile.get(), kRefFileID).Delete();
    }
}

TEST_P(VarCharOrders, CheckListsPageFaultsUnderTheirPageHeading) {
    KRN_VarCharFile& f = Make(504);
    f.SetRecordCount(600);
    Write(520, "abc");
    const uint32_t p = f.GetInventory().GetPhysicalPage(2);
    f.SetPageFirstRecID(p, 500);
    // Offsets of records 511 (index 0) and 512 go down.
    std::vector<uint8_t> bad(2);
    KRN_StoreU16(bad.data(), 7, f.SwapBytes());
    PutBytes(f.GetPageOffset(p) + 1024 - 4, bad);
    KRN_String report;
    EXPECT_FALSE(f.Check(report, true, nullptr));
    EXPECT_STREQ(report.CStr(),
                 "...........Page 2\n"
                 "(!) FirstRecID is not correct Must be 511 but it is 500\n"
                 "Next offset must be >=, but it is less. For RecID = 500\n"
                 // Value 0 no longer starts the page either.
                 "(!) First offset is not zero\n"
                 "(!) RefFile is not correct. Must be rebuilt.\n");
}

TEST_P(VarCharOrders, OlderPageLayoutIsConverted) {
    KRN_VarCharFile& f = Make(504);
    // Appended values fill pages that the 32-bit table still fits.
    std::vector<std::string> model(201);
    for (uint32_t r = 1; r <= 200; ++r) {
        model[r] = MakeValue(r, 1, r % 7 == 0 ? 0 : 120);
        Write(r, model[r]);
    }
    ASSERT_GT(f.GetLogicalPageCount(), 5u);
    const bool swap = f.SwapBytes();
    KRN_VarCharPage& page = *f.GetWorkingPage();
    for (uint32_t lp = 1; lp <= f.GetLogicalPageCount(); ++lp) {
        page.Select(lp);
        const uint32_t c = page.GetItemCount();
        const uint64_t at = f.GetPageOffset(page.GetPageNumber());
        std::vector<uint8_t> image = Bytes(at, 1024);
        std::vector<uint32_t> offsets(c + 1);
        for (uint32_t i = 0; i <= c; ++i)
            offsets[i] = KRN_LoadU16(image.data() + 1024 - 4 - 2 * i, swap);
        ASSERT_LE(offsets[c] + 4 * (c + 1) + 4, 1024u) << "page " << lp;
        std::fill(image.begin() + 1024 - 4 - 2 * c, image.end(), 0);
        KRN_StoreU32(image.data() + 1024 - 4, c, swap);
        for (uint32_t i = 0; i <= c; ++i)
            KRN_StoreU32(image.data() + 1024 - 8 - 4 * i, offsets[i], swap);
        PutBytes(at, image);
    }
    EXPECT_TRUE(f.ConvertPages());
    for (uint32_t r = 1; r <= 200; ++r) ASSERT_EQ(Read(r), model[r]) << r;
    KRN_String report;
    EXPECT_TRUE(f.Check(report, true, nullptr)) << report.CStr();
    // The mark outlives the close: a conversion run again (an interrupted
    // database conversion retried) leaves the converted pages alone.
    Reopen();
    EXPECT_TRUE(mFile->HasConvertedMark());
    EXPECT_FALSE(mFile->ConvertPages());
    for (uint32_t r = 1; r <= 200; ++r) ASSERT_EQ(Read(r), model[r]) << r;
}

TEST_P(VarCharOrders, OlderPageWithACountBeyondThePageIsRefused) {
    KRN_VarCharFile& f = Make(504);
    f.SetRecordCount(5);
    const uint64_t at = f.GetPageOffset(f.GetInventory().GetPhysicalPage(1));
    std::vector<uint8_t> count(4);
    KRN_StoreU32(count.data(), 300, f.SwapBytes());
    PutBytes(at + 1024 - 4, count);
    EXPECT_EQ(CodeOf([&] { f.ConvertPages(); }), kErrCorruptedVarChar);
}

// A random read loads the page of its record and nothing more of the value
// file: a read-ahead block around each page pinned at random once moved 35
// times the bytes the reads wanted. A walk in file order still reads ahead.
TEST_P(VarCharOrders, RandomReadLoadsOnlyItsPageAndAWalkReadsAhead) {
    KRN_VarCharFile& f = Make(504);
    const uint32_t n = 20000;
    f.SetRecordCount(n);
    for (uint32_t r = 1; r <= n; ++r) Write(r, MakeValue(r, 1, r % 37));
    KRN_VarCharFile& g = Reopen(4u << 20);
    const uint32_t pageSize = g.GetPageSize();
    const uint64_t dataStart = g.GetPageOffset(uint32_t(g.GetInventoryPageCount()) + 1);
    // The value file's cached bytes among its data pages, and whether every
    // block there is one page (of the file object Reopen made last).
    auto dataBlocks = [&](bool& onePageEach) {
        uint32_t bytes = 0;
        onePageEach = true;
        for (KRN_Block** h = mFile->GetBlocksHead(); h; h = (*h)->GetFileNext()) {
            const KRN_Block* b = *h;
            if (b->GetPosition() < dataStart) continue;
            bytes += b->GetCapacity();
            if (b->GetCapacity() != pageSize || (b->GetPosition() - dataStart) % pageSize != 0)
                onePageEach = false;
        }
        return bytes;
    };
    // Records far apart, in no order of their pages: each read misses.
    const uint32_t pages = g.GetLogicalPageCount();
    const uint32_t perPage = n / pages;
    uint32_t reads = 0;
    for (uint32_t k = 0; k < 40; ++k) {
        const uint32_t lp = 1 + (k * 97 + 13) % pages;
        const uint32_t r = std::min(n, (lp - 1) * perPage + 1);
        ASSERT_EQ(Read(r), MakeValue(r, 1, r % 37)) << r;
        ++reads;
        bool onePageEach = false;
        const uint32_t bytes = dataBlocks(onePageEach);
        ASSERT_TRUE(onePageEach) << "after reading record " << r;
        ASSERT_LE(bytes, reads * pageSize) << "after reading record " << r;
    }
    Reopen(4u << 20);
    for (uint32_t r = 1; r <= n; ++r) ASSERT_EQ(Read(r), MakeValue(r, 1, r % 37)) << r;
    bool onePageEach = true;
    dataBlocks(onePageEach);
    EXPECT_FALSE(onePageEach) << "a walk over the pages in file order reads ahead";
}

INSTANTIATE_TEST_SUITE_P(Orders, VarCharOrders,
                         ::testing::Values(kByteOrderLittle, kByteOrderOther), OrderName);

}  // namespace
