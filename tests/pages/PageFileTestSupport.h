// Shared by the page tests: a page kind that stamps every page with the
// logical identity it was given (two words converted with the file's byte
// order, the rest a pattern of the identity), a page file of that kind with
// an 8-byte header, and a fixture with a physical file in either byte order.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kernel/KRN_Cache.h"
#include "kernel/KRN_DataFile.h"
#include "pages/KRN_PageFile.h"
#include "tests/kernel/KRN_DataFileTestSupport.h"

namespace pages_test {

using namespace datafile_test;

// Kind 40 is free for tests.
inline const KRN_EmbededFileID kTestPageFileID(9, 40, 1);

inline uint8_t PatternByte(uint32_t identity, uint32_t at) {
    return uint8_t(identity * 7 + at * 13 + (at >> 8));
}

// Word 0: the identity, word 1: its complement, both in the file's order on
// disk and in host order while pinned; then the pattern.
class TestPage : public KRN_PhysicalPage {
public:
    using KRN_PhysicalPage::KRN_PhysicalPage;
    void ToHostOrder() override {
        if (!IsHostOrder()) SwapWords();
        KRN_PhysicalPage::ToHostOrder();
    }
    void ToFileOrder() override {
        if (IsHostOrder()) SwapWords();
        KRN_PhysicalPage::ToFileOrder();
    }
    void Stamp(uint32_t identity) {
        uint8_t* d = Access();
        KRN_StoreU32(d, identity, false);
        KRN_StoreU32(d + 4, ~identity, false);
        const uint32_t size = GetPageFile()->GetPageSize();
        for (uint32_t at = 8; at < size; ++at) d[at] = PatternByte(identity, at);
        WriteBack();
    }
    // The identity when the page is whole, else a text of what is wrong.
    std::string Check(uint32_t identity) {
        const uint8_t* d = Access();
        if (KRN_LoadU32(d, false) != identity || KRN_LoadU32(d + 4, false) != ~identity)
            return "page " + std::to_string(GetPageNumber()) + " holds identity " +
                   std::to_string(KRN_LoadU32(d, false)) + " instead of " +
                   std::to_string(identity);
        const uint32_t size = GetPageFile()->GetPageSize();
        for (uint32_t at = 8; at < size; ++at)
            if (d[at] != PatternByte(identity, at))
                return "page " + std::to_string(GetPageNumber()) + " pattern broken at " +
                       std::to_string(at);
        return "";
    }
    uint32_t Identity() { return KRN_LoadU32(Access(), false); }

private:
    void SwapWords() {
        uint8_t* d = GetData();
        if (!d) return;
        KRN_StoreU32(d, KRN_LoadU32(d, true), false);
        KRN_StoreU32(d + 4, KRN_LoadU32(d + 4, true), false);
    }
};

// The header the test page kinds share: u16 inventory page count, u16 spare,
// u32 page size.
class TestHeaderPageFile : public KRN_PageFile {
public:
    using KRN_PageFile::KRN_PageFile;
    void ReadHeader() override {
        uint8_t h[8];
        SetPosition(0);
        Read(h, sizeof h);
        mInventoryPageCount = KRN_LoadU16(h, SwapBytes());
        mPageSize = KRN_LoadU32(h + 4, SwapBytes());
    }
    void WriteHeader() override {
        uint8_t h[8] = {};
        KRN_StoreU16(h, mInventoryPageCount, SwapBytes());
        KRN_StoreU32(h + 4, mPageSize, SwapBytes());
        SetPosition(0);
        Write(h, sizeof h);
        mHeaderDirty = 0;
    }
};

// Header: u16 inventory page count, u16 spare, u32 page size.
class TestPageFile : public TestHeaderPageFile {
public:
    TestPageFile(KRN_DataFile* host, KRN_EmbededFileID id, bool isIndex, uint32_t pageSize,
                 uint32_t dataStart = kPageFileDataStart)
        : TestHeaderPageFile(host, id, isIndex), mPage(this, 0) {
        mPageSize = pageSize;
        mDataStart = dataStart;
    }
    ~TestPageFile() override {
        try {
            UnpinAllPages();
            while (IsOpen()) Close();
        } catch (...) {
        }
    }
    void Create() override { CreateLayout(); }
    KRN_PhysicalPage* GetPage() override { return &mPage; }
    TestPage& Page() { return mPage; }
    void Reset() override { KRN_PageFile::Reset(); }
    void PageMoved(uint32_t oldPage, uint32_t newPage) override {
        moves.push_back({oldPage, newPage});
    }
    void PagesRelocated(const std::vector<uint32_t>& newPageOf) override {
        if (failRelocation) KRN_Throw(kErrAssertionFail);
        relocations = newPageOf;
    }

    std::vector<std::pair<uint32_t, uint32_t>> moves;
    std::vector<uint32_t> relocations;
    bool failRelocation = false;

private:
    TestPage mPage;
};

// The page operations the kinds use: a new page stamped and inserted at a
// logical position, and the removal of a logical page.
inline void InsertStamped(TestPageFile& f, uint32_t position, uint32_t identity) {
    TestPage& page = f.Page();
    const uint32_t p = page.NewPage();
    page.Stamp(identity);
    f.GetInventory().Insert(position, p);
}

inline void RemoveLogical(TestPageFile& f, uint32_t position) {
    const uint32_t p = f.GetInventory().GetPhysicalPage(position);
    const uint32_t last = f.GetPageCount();
    if (p != last) f.MovePage(last, p, false);
    f.DropLastPage();
    f.GetInventory().Delete(position);
}

// A physical file per test; the parameter is its byte order.
class PageFileTest : public DataFileTest {
protected:
    void SetUp() override {
        DataFileTest::SetUp();
        mPath = Path("pages.dat");
        mDataFile = std::make_unique<KRN_DataFile>(mPath.c_str());
        mDataFile->Create(1024, 1, mOrder);
        mDataFile->Open();
    }
    void TearDown() override {
        mDataFile.reset();
        DataFileTest::TearDown();
    }
    std::unique_ptr<TestPageFile> MakeFile(uint32_t pageSize, bool isIndex = true,
                                           uint32_t dataStart = kPageFileDataStart) {
        auto f = std::make_unique<TestPageFile>(mDataFile.get(), kTestPageFileID, isIndex, pageSize,
                                                dataStart);
        return f;
    }
    // Everything written, the caches made again, the physical file reopened.
    void Reopen(std::unique_ptr<TestPageFile>& f, uint32_t cacheSize = kMinMainCacheSize) {
        const uint32_t pageSize = f->GetPageSize();
        const bool isIndex = f->IsIndex();
        const uint32_t dataStart = f->GetDataStart();
        f.reset();
        mDataFile->Close();
        mDataFile.reset();
        KRN_FreeCaches();
        KRN_InitCaches(cacheSize);
        mDataFile = std::make_unique<KRN_DataFile>(mPath.c_str());
        mDataFile->Open();
        f = MakeFile(pageSize, isIndex, dataStart);
    }
    // Bytes of the logical file as they lie in its chain (not the cache).
    std::vector<uint8_t> Stored(KRN_EmbededFileID id, uint64_t position, uint32_t count) {
        KRN_FileStream raw(mDataFile.get(), id);
        raw.Open();
        std::vector<uint8_t> out(count);
        out.resize(raw.ReadAt(out.data(), position, count));
        raw.Close();
        return out;
    }

    uint8_t mOrder = kByteOrderLittle;
    std::string mPath;
    std::unique_ptr<KRN_DataFile> mDataFile;
};

// Both byte orders.
class PageFileOrders : public PageFileTest, public ::testing::WithParamInterface<uint8_t> {
protected:
    void SetUp() override {
        mOrder = GetParam();
        PageFileTest::SetUp();
    }
};

inline std::string OrderName(const ::testing::TestParamInfo<uint8_t>& info) {
    return info.param == kByteOrderLittle ? "Little" : "Big";
}

}  // namespace pages_test
