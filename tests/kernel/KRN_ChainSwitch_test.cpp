// Write elsewhere, then switch: a logical file rewritten through a scratch
// file reads back whole, old or new, whatever write a stop ends the rewrite
// at; the open after it leaves sound chains and no scratch file. A frame
// given up without its commit changes nothing.
#include "kernel/KRN_ChainSwitch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "kernel/KRN_Cache.h"
#include "kernel/KRN_DataFile.h"
#include "kernel/KRN_EmbededFile.h"
#include "tests/kernel/KRN_DataFileTestSupport.h"
#include "tests/support/FileStops.h"

namespace {

using datafile_test::ReadDisk;
using datafile_test::WriteDisk;

const KRN_EmbededFileID kTargetID(9, 3, 1);
const KRN_EmbededFileID kOtherID(10, 3, 1);
constexpr uint32_t kSeg = 1024;

// The i * 13 term repeats every 256 bytes, so i >> 9 is added to tell distant blocks apart. With
// seed 1, byte 0 is 1, byte 512 is 2 and byte 1024 is 3, so a chain joined in the wrong order does
// not compare equal.
std::vector<uint8_t> Bytes(uint32_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (uint32_t i = 0; i < n; ++i) v[i] = uint8_t(seed + i * 13 + (i >> 9));
    return v;
}

// The result is sized from the stream's own length, so comparing it with an expected vector checks
// length as well as content. An empty file gives an empty vector without a read.
std::vector<uint8_t> ReadFile(KRN_DataFile& df, const KRN_EmbededFileID& id) {
    KRN_FileStream f(&df, id);
    f.Open();
    std::vector<uint8_t> out(f.GetLength());
    f.SetPosition(0);
    if (!out.empty()) f.Read(out.data(), uint32_t(out.size()));
    f.Close();
    return out;
}

// Walks the files table itself from slot 1 and looks at the kind of each record in use, so a
// leftover is found whatever the rest of its ID is.
bool HasScratch(KRN_DataFile& df) {
    KRN_FilesTableEmb& ft = df.GetFilesTable();
    for (uint32_t i = 1; i < ft.GetSlotCount(); ++i) {
        KRN_FilesTableRecord r;
        ft.ReadRecord(int32_t(i), r);
        if (!r.IsEmpty() && r.mID.GetKind() == kKindSwitchScratch) return true;
    }
    return false;
}

class KrnChainSwitch : public datafile_test::DataFileTest {
protected:
    // A file of two logical files: the target (old bytes) and a neighbour.
    void MakeFile() {
        mPath = Path("switch.dat");
        KRN_DataFile df(mPath.c_str());
        df.Create(kSeg, 1, 0);
        df.Open();
        for (const auto& [id, bytes] : {std::pair{kTargetID, mOld}, std::pair{kOtherID, mOther}}) {
            KRN_FileStream f(&df, id);
            f.Create();
            f.Open();
            f.Write(bytes.data(), uint32_t(bytes.size()));
            f.Close();
        }
        df.Close();
    }
    // Opens its own data file from mPath and closes it again, so it can be run repeatedly on
    // whatever bytes are on disk. With commit false the frame is simply destroyed at the end of
    // its scope, while target and df are still open.
    void Rewrite(bool commit) {
        KRN_DataFile df(mPath.c_str());
        df.Open();
        KRN_FileStream target(&df, kTargetID);
        target.Open();
        {
            KRN_ChainSwitch frame(&df, 9, 1);
            // In pieces, as a conversion writes its result.
            for (size_t at = 0; at < mNew.size(); at += 700)
                frame.Scratch().Write(mNew.data() + at,
                                      uint32_t(std::min<size_t>(700, mNew.size() - at)));
            if (commit) frame.CommitInto(&target);
        }
        target.Close();
        df.Close();
    }

    std::string mPath;
    // Different seeds and lengths keep the three contents distinct: old and new already differ in
    // their first byte, 1 against 2.
    const std::vector<uint8_t> mOld = Bytes(5000, 1);
    const std::vector<uint8_t> mNew = Bytes(9100, 2);
    const std::vector<uint8_t> mOther = Bytes(3000, 3);
};

TEST_F(KrnChainSwitch, CommitSwitchesAndAFrameGivenUpChangesNothing) {
    MakeFile();
    Rewrite(false);
    {
        KRN_DataFile df(mPath.c_str());
        df.Open();
        EXPECT_EQ(ReadFile(df, kTargetID), mOld);
        EXPECT_FALSE(HasScratch(df));
        KRN_String report;
        EXPECT_TRUE(df.CheckChains(&report)) << report.CStr();
        df.Close();
    }
    Rewrite(true);
    KRN_DataFile df(mPath.c_str());
    df.Open();
    EXPECT_EQ(ReadFile(df, kTargetID), mNew);
    EXPECT_EQ(ReadFile(df, kOtherID), mOther);
    EXPECT_FALSE(HasScratch(df));
    KRN_String report;
    EXPECT_TRUE(df.CheckChains(&report)) << report.CStr();
    df.Close();
}

TEST_F(KrnChainSwitch, StoppedAtAnyWriteTheTargetIsOldOrNewAndWhole) {
    MakeFile();
    // Taken before the counting run, which needs the old content to start from; each round below
    // restores it, so every stop hits the same rewrite.
    const std::vector<uint8_t> image = ReadDisk(mPath);
    auto work = [&] { Rewrite(true); };
    const test_support::FileChangeMarks marks = test_support::CountFileChanges(work);
    // Guards the loop below, which would pass without checking anything if no changes were
    // counted.
    ASSERT_GT(marks.total, 5u);
    uint32_t olds = 0, news = 0;
    for (uint64_t stop = 1; stop <= marks.total; ++stop) {
        SCOPED_TRACE(stop);
        WriteDisk(mPath, image);
        ASSERT_TRUE(test_support::RunStoppedAt(stop, test_support::StopKind::kKill, work));
        // The file was replaced underneath the caches, so they are rebuilt before the reopened
        // file is judged.
        KRN_FreeCaches();
        KRN_InitCaches(kMinMainCacheSize);
        KRN_DataFile df(mPath.c_str());
        df.Open();
        const std::vector<uint8_t> got = ReadFile(df, kTargetID);
        EXPECT_TRUE(got == mOld || got == mNew);
        (got == mOld ? olds : news) += 1;
        EXPECT_EQ(ReadFile(df, kOtherID), mOther);
        EXPECT_FALSE(HasScratch(df));
        KRN_String report;
        EXPECT_TRUE(df.CheckChains(&report)) << report.CStr();
        df.Close();
    }
    // Both sides of the switch were reached.
    EXPECT_GT(olds, 0u);
    EXPECT_GT(news, 0u);
}

}  // namespace
