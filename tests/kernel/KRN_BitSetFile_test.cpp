// Bit-set files and record files: growth by bit, the searches and their
// window, bit counts, the in-memory copy and the record counts.
#include "kernel/KRN_BitSetFile.h"

#include <gtest/gtest.h>

#include <memory>

#include "kernel/KRN_BitSet.h"
#include "kernel/KRN_DataFile.h"
#include "tests/kernel/KRN_DataFileTestSupport.h"

using namespace datafile_test;

namespace {

// Runs bit-set files and record files against a fresh data file on disk for each test. Bits are
// set through the file object, then checked either by the searches or by reading the raw bytes
// back, so both the layout and the search results are pinned. Bits are numbered from 1, and a
// search answers 0 when it finds nothing. The embedded files are built on a raw pointer to the
// data file, so they are destroyed before it.
class KrnBitSetFile : public DataFileTest {
protected:
    void SetUp() override {
        DataFileTest::SetUp();
        mDataFile = std::make_unique<KRN_DataFile>(Path("bits.dat").c_str());
        mDataFile->Create(1024, 1, 1);  // big-endian host: bits are bytes, counts are words
        mDataFile->Open();
    }
    void TearDown() override {
        mFiles.clear();
        mDataFile.reset();
        DataFileTest::TearDown();
    }
    // Creates and opens the file before handing it out. The heap object stays put when the vector
    // grows, so references from earlier calls remain valid within the test.
    template <class T, class... Args>
    T& Make(Args&&... args) {
        auto f = std::make_unique<T>(std::forward<Args>(args)...);
        T& ref = *f;
        ref.Create();
        ref.Open();
        mFiles.push_back(std::move(f));
        return ref;
    }
    // Returns the whole content, header bytes included, and leaves the file position moved.
    std::vector<uint8_t> Bytes(KRN_File& f) {
        std::vector<uint8_t> out(f.GetLength());
        f.SetPosition(0);
        if (!out.empty()) f.Read(out.data(), uint32_t(out.size()));
        return out;
    }

    std::unique_ptr<KRN_DataFile> mDataFile;
    std::vector<std::unique_ptr<KRN_EmbededFile>> mFiles;
};

TEST_F(KrnBitSetFile, SetBitGrowsByWholeBytesLeastSignificantFirst) {
    auto& f = Make<KRN_BitSetFile>(mDataFile.get(), KRN_EmbededFileID(1, 10, 1), uint16_t(0));
    f.SetBit(0, true);  // nothing
    EXPECT_EQ(f.GetLength(), 0u);
    f.SetBit(8, true);
    EXPECT_EQ(Bytes(f), std::vector<uint8_t>({0x80}));
    f.SetBit(9, true);
    EXPECT_EQ(Bytes(f), std::vector<uint8_t>({0x80, 0x01}));
    f.SetBit(8, false);
    // Bit 20 is bit 3 of byte 2, since 19 = 2 * 8 + 3, giving 0x08. Clearing bit 8 before it
    // zeroed byte 0 without shortening the file.
    f.SetBit(20, true);
    EXPECT_EQ(Bytes(f), std::vector<uint8_t>({0x00, 0x01, 0x08}));
}

TEST_F(KrnBitSetFile, SearchesWalkTheWindowAndAnswerZeroAtTheEnds) {
    auto& f = Make<KRN_BitSetFile>(mDataFile.get(), KRN_EmbededFileID(1, 10, 1), uint16_t(3));
    EXPECT_EQ(f.FirstSet(), 0u);  // no stored byte: no set and no clear bit
    EXPECT_EQ(f.FirstClear(), 0u);
    EXPECT_EQ(f.LastSet(), 0u);
    // One bit in byte 0, one in byte 1 and two in byte 2, so the walk both crosses bytes and moves
    // within one.
    for (uint32_t b : {2u, 9u, 17u, 24u}) f.SetBit(b, true);
    EXPECT_EQ(f.FirstSet(), 2u);
    EXPECT_EQ(f.NextSet(), 9u);
    EXPECT_EQ(f.NextSet(), 17u);
    EXPECT_EQ(f.NextSet(), 24u);
    EXPECT_EQ(f.NextSet(), 0u);
    // The index does not count the 3 header bytes: bit 24 lies in byte 23 / 8 = 2 of the bits.
    EXPECT_EQ(f.GetWindowIndex(), 2u);  // left on the last stored byte
    EXPECT_EQ(f.LastSet(), 24u);
    EXPECT_EQ(f.PrevSet(), 17u);
    EXPECT_EQ(f.PrevSet(), 9u);
    EXPECT_EQ(f.PrevSet(), 2u);
    EXPECT_EQ(f.PrevSet(), 0u);
    EXPECT_EQ(f.FirstClear(), 1u);
}

TEST_F(KrnBitSetFile, FirstClearOfRecordFiles) {
    auto& full = Make<KRN_DataBaseFile>(nullptr, mDataFile.get(), KRN_EmbededFileID(1, 3, 0));
    for (uint32_t b = 1; b <= 16; ++b) full.SetBit(b, true);
    // Both stored bytes are full, and the search does not offer bit 17 beyond them.
    EXPECT_EQ(full.FirstClear(), 0u);
    auto& five = Make<KRN_DataBaseFile>(nullptr, mDataFile.get(), KRN_EmbededFileID(2, 3, 0));
    for (uint32_t b = 1; b <= 5; ++b) five.SetBit(b, true);
    EXPECT_EQ(Bytes(five).back(), 0x1F);
    // 0x1F leaves bits 6 to 8 of the stored byte clear, so the answer comes from inside it.
    EXPECT_EQ(five.FirstClear(), 6u);
    auto& one = Make<KRN_DataBaseFile>(nullptr, mDataFile.get(), KRN_EmbededFileID(3, 3, 0));
    one.SetBit(1, true);
    EXPECT_EQ(one.LastSet(), 1u);
}

TEST_F(KrnBitSetFile, WindowNeverOutlivesALengthChange) {
    auto& f = Make<KRN_BitSetFile>(mDataFile.get(), KRN_EmbededFileID(1, 10, 1), uint16_t(2));
    f.SetBit(3, true);
    EXPECT_EQ(f.FirstSet(), 3u);
    f.SetBitCount(0);  // only the header stays
    EXPECT_EQ(f.GetLength(), 2u);
    EXPECT_EQ(f.FirstSet(), 0u);
    // 17 bits need 3 bytes, so the length becomes 2 + 3 = 5. A kept window would still show bit 3
    // here.
    f.SetBitCount(17);  // header + 3 zero bytes, not the old window byte
    EXPECT_EQ(Bytes(f), std::vector<uint8_t>({0, 0, 0, 0, 0}));
    EXPECT_EQ(f.FirstSet(), 0u);
    EXPECT_EQ(f.FirstClear(), 1u);
    f.SetBit(3, true);
    f.ResetState();
    EXPECT_EQ(f.NextSet(), 3u);  // from bit 1 again, the byte read anew
}

TEST_F(KrnBitSetFile, ToBitSetCopiesEveryStoredBit) {
    auto& f = Make<KRN_BitSetFile>(mDataFile.get(), KRN_EmbededFileID(1, 10, 1), uint16_t(8));
    std::unique_ptr<KRN_BitSet> empty(f.ToBitSet());
    EXPECT_EQ(empty->GetBitCount(), 0u);
    const uint32_t members[] = {1, 7, 8, 9, 100, 2000};
    for (uint32_t b : members) f.SetBit(b, true);
    std::unique_ptr<KRN_BitSet> set(f.ToBitSet());
    // Bit 2000 is the last bit of byte 250, so the count ends on a byte boundary.
    EXPECT_EQ(set->GetBitCount(), 2000u);
    EXPECT_EQ(set->CountSet(), 6u);
    for (uint32_t b : members) EXPECT_TRUE(set->Contains(b)) << b;
}

TEST_F(KrnBitSetFile, RecordCountsAreWordsInTheHostOrder) {
    auto& f = Make<KRN_DataBaseFile>(nullptr, mDataFile.get(), KRN_EmbededFileID(7, 3, 0));
    EXPECT_EQ(f.mUseCount, 1u);
    f.mLiveCount = 5;
    // Four different bytes, so a swapped byte order would show in the stored words.
    f.mPhysicalCount = 0x01020304;
    f.StoreCounts();
    f.SetBit(1, true);
    // Live count first, then physical count, then the bits from byte 8.
    EXPECT_EQ(Bytes(f), std::vector<uint8_t>({0, 0, 0, 5, 1, 2, 3, 4, 1}));
    // Zeroed so that the values checked below can only come from the file.
    f.mLiveCount = f.mPhysicalCount = 0;
    f.LoadCounts();
    EXPECT_EQ(f.mLiveCount, 5u);
    EXPECT_EQ(f.mPhysicalCount, 0x01020304u);
}

}  // namespace
