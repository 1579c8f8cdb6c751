// Page defragmentation: a stop request discards the copy, the header area
// survives byte for byte, the caller's opens survive the swap.
#include "pages/KRN_PageOptimiser.h"

#include <gtest/gtest.h>

#include "tests/pages/PageFileTestSupport.h"

using namespace pages_test;

namespace {

// Asked to stop as soon as it starts.
class StoppedOptimiser : public KRN_PageOptimiser {
public:
    using KRN_PageOptimiser::KRN_PageOptimiser;
    // Turns the running state into a stop request and passes other states on unchanged, so the
    // task can still report kKRN_TaskEnded after it has given up.
    void SetState(uint8_t state) override {
        KRN_Task::SetState(state == kKRN_TaskRunning ? uint8_t(kKRN_TaskStopRequest) : state);
    }
};

class PageOptimiser : public PageFileOrders {};

TEST_P(PageOptimiser, StopRequestLeavesTheFileAndNoCopy) {
    auto f = MakeFile(1024);
    f->Create();
    f->Open();
    for (uint32_t i = 1; i <= 5; ++i) InsertStamped(*f, 1, i);
    const uint8_t disorder = f->GetInventory().GetDisorder();
    {
        StoppedOptimiser task(f.get());
        task.Run();
        EXPECT_FALSE(task.Replaced());
        EXPECT_EQ(task.GetState(), kKRN_TaskEnded);
    }
    EXPECT_FALSE(
        KRN_FileStream(mDataFile.get(), KRN_PageOptimiser::CopyID(kTestPageFileID)).Exists());
    EXPECT_EQ(f->GetInventory().GetDisorder(), disorder);
    // Inserting at logical place 1 pushes the earlier pages one place down, so place i holds stamp
    // 6 - i: place 1 has stamp 5 and place 5 has stamp 1.
    for (uint32_t i = 1; i <= 5; ++i) {
        f->Page().SetPage(f->GetInventory().GetPhysicalPage(i));
        EXPECT_EQ(f->Page().Check(6 - i), "");
    }
    f->Close();
}

TEST_P(PageOptimiser, HeaderAreaSurvivesByteForByteAndTheCallersOpensStay) {
    auto f = MakeFile(1024, true, 2048);
    f->Create();
    f->Open();
    f->Open();
    // The kind's bytes beyond its own header, as an index keeps its root
    // table there.
    std::vector<uint8_t> area(2048 - 8);
    for (size_t k = 0; k < area.size(); ++k) area[k] = uint8_t(k * 5 + 1);
    f->SetPosition(8);
    f->Write(area.data(), uint32_t(area.size()));
    // Odd stamps go to the front and even ones to the end, which gives the logical order 9 7 5 3 1
    // 2 4 6 8. That differs from the order of creation, and the disorder asserted below comes from
    // it.
    for (uint32_t i = 1; i <= 9; ++i) InsertStamped(*f, i % 2 ? 1 : i, i);
    std::vector<uint32_t> ids;
    for (uint32_t i = 1; i <= 9; ++i) {
        f->Page().SetPage(f->GetInventory().GetPhysicalPage(i));
        ids.push_back(f->Page().Identity());
    }
    // Stored reads the file, so the cache has to be flushed before the bytes are taken, here and
    // again after Optimize.
    f->Flush();
    const std::vector<uint8_t> before = Stored(kTestPageFileID, 0, 2048);
    ASSERT_GT(f->GetInventory().GetDisorder(), 0);
    f->Optimize();
    EXPECT_EQ(f->GetOpenCount(), 2u);
    EXPECT_EQ(f->GetInventory().GetDisorder(), 0);
    f->Flush();
    EXPECT_EQ(Stored(kTestPageFileID, 0, 2048), before);
    // A logical place must show the same stamp as before, whatever physical page now holds it.
    for (uint32_t i = 1; i <= 9; ++i) {
        f->Page().SetPage(f->GetInventory().GetPhysicalPage(i));
        EXPECT_EQ(f->Page().Check(ids[i - 1]), "");
    }
    f->Close();
    f->Close();
    EXPECT_FALSE(f->IsOpen());
}

INSTANTIATE_TEST_SUITE_P(Orders, PageOptimiser, ::testing::Values(kByteOrderLittle, uint8_t(1)),
                         OrderName);

}  // namespace
