// Sort maps and record-lock files: u32 entries in the host order, the end of
// the file, free-standing maps and truncation by record.
#include "kernel/KRN_SM.h"

#include <gtest/gtest.h>

#include <memory>

#include "kernel/KRN_DataFile.h"
#include "kernel/KRN_ULongFile.h"
#include "tests/kernel/KRN_DataFileTestSupport.h"

using namespace datafile_test;

namespace {

class KrnSM : public DataFileTest {
protected:
    void Start(uint8_t order) {
        mDataFile = std::make_unique<KRN_DataFile>(Path("index.dat").c_str());
        mDataFile->Create(1024, 1, order);
        mDataFile->Open();
    }
    void TearDown() override {
        // Releases the data file before the base fixture tears down, so no file object outlives
        // the base's own cleanup.
        mDataFile.reset();
        DataFileTest::TearDown();
    }
    std::unique_ptr<KRN_DataFile> mDataFile;
};

TEST_F(KrnSM, EntriesAreWordsInTheHostOrderAndEndAtTheFile) {
    for (uint8_t order : {uint8_t(0), uint8_t(1)}) {
        Start(order);
        KRN_SM map(3, mDataFile.get(), KRN_SM::MakeID(12, 4));
        EXPECT_EQ(map.GetID(), KRN_EmbededFileID(12, kKindSortMap, 4));
        map.Create();
        // Three entries of 4 bytes each make 12.
        EXPECT_EQ(map.GetLength(), 12u);
        map.Open();
        map.Put(0, 0x0A0B0C0D);
        // Entry 5 occupies bytes 20 to 23, so the length becomes 24. Entries 3 and 4 lie in the
        // gap and were never written; entry 3 must read back as 0.
        map.Put(5, 7);  // past the end: the file grows
        EXPECT_EQ(map.GetLength(), 24u);
        EXPECT_EQ(map.Get(0), 0x0A0B0C0Du);
        EXPECT_EQ(map.Get(5), 7u);
        EXPECT_EQ(map.Get(3), 0u);
        // Entry 6 would start at byte 24, exactly the end of the file, so reading it raises -39
        // and does not grow the file as Put does.
        EXPECT_EQ(CodeOf([&] { map.Get(6); }), -39);
        uint8_t raw[4];
        // Reads the stored bytes directly, because Put and Get would agree with each other even if
        // both used the wrong byte order.
        map.SetPosition(0);
        map.Read(raw, 4);
        const std::vector<uint8_t> want = order ? std::vector<uint8_t>{0x0A, 0x0B, 0x0C, 0x0D}
                                                : std::vector<uint8_t>{0x0D, 0x0C, 0x0B, 0x0A};
        EXPECT_EQ(std::vector<uint8_t>(raw, raw + 4), want);
        EXPECT_FALSE(map.IsCurrent(3, true));
        map.Close();
        mDataFile.reset();
    }
}

TEST_F(KrnSM, FreeStandingMapRemovesItsStorage) {
    Start(0);
    {
        KRN_SM map(100, mDataFile.get(), KRN_SM::MakeID(1, 1));
        map.Create();
        // The map adds one to the file count, and leaving the scope must take it away again.
        EXPECT_EQ(mDataFile->GetHeader().mFileCount, 2u);
    }
    EXPECT_EQ(mDataFile->GetHeader().mFileCount, 1u);
    KRN_String report;
    EXPECT_TRUE(mDataFile->CheckChains(&report)) << report.CStr();
}

TEST_F(KrnSM, LockFileTruncatesAtARecord) {
    Start(1);
    KRN_ULongFile locks(mDataFile.get(), KRN_EmbededFileID(3, kKindRecordLockFile, 0));
    locks.Create();
    locks.Open();
    for (uint32_t r = 1; r <= 10; ++r) locks.PutValue(r, r * 11);
    // Records count from 1, so record r starts at byte (r - 1) * 4 and ten records take 40 bytes.
    EXPECT_EQ(locks.GetLength(), 40u);
    locks.TruncateAtRecord(5);
    // Record 5 itself goes too: records 1 to 4 remain, 4 * 4 = 16 bytes.
    EXPECT_EQ(locks.GetLength(), 16u);
    EXPECT_EQ(locks.GetValue(4), 44u);
    EXPECT_EQ(CodeOf([&] { locks.GetValue(5); }), -39);
    locks.TruncateAtRecord(5);  // already short enough: nothing
    EXPECT_EQ(locks.GetLength(), 16u);
    locks.Close();
}

}  // namespace
