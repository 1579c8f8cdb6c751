// The files table's slot map against a model of the table: after every
// create, delete and change of identifier, and again after a reopen, every
// look-up and the free slot answer as the walk over the slots does; a table
// with more records than its recorded count still stops at the count.
#include "kernel/KRN_FilesTableEmb.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>

#include "kernel/KRN_DataFile.h"
#include "tests/kernel/KRN_DataFileTestSupport.h"

namespace {

using datafile_test::DataFileTest;

constexpr uint32_t kSeg = 1024;
constexpr uint32_t kOwners = 120;
// Owners enough for a table of several hundred slots: the map is read from
// the table many slots at a time.
constexpr uint32_t kManyOwners = 700;

KRN_EmbededFileID IdOf(uint32_t owner) {
    return KRN_EmbededFileID(owner, 3, 0);
}

class KrnFilesTableSlots : public DataFileTest {
protected:
    // Every id of the model is found at its slot, every other is not, and
    // the free slot is the first empty one below the count (else the count).
    void ExpectAgrees(KRN_DataFile& df, const std::map<uint32_t, int32_t>& model,
                      uint32_t owners = kOwners) {
        KRN_FilesTableEmb& table = df.GetFilesTable();
        std::map<int32_t, uint32_t> bySlot;
        for (const auto& [owner, slot] : model) bySlot[slot] = owner;
        for (uint32_t owner = 1; owner <= owners; ++owner) {
            KRN_FilesTableRecord r;
            int32_t index = -1;
            const bool found = table.FindRecord(r, IdOf(owner), &index);
            const auto m = model.find(owner);
            ASSERT_EQ(found, m != model.end()) << "owner " << owner;
            EXPECT_EQ(index, found ? m->second : 0) << "owner " << owner;
            if (found) {
                EXPECT_EQ(r.mID, IdOf(owner));
            }
        }
        KRN_FilesTableRecord self;
        EXPECT_FALSE(table.FindRecord(self, kFilesTableID, nullptr));
        const uint32_t files = df.GetHeader().mFileCount;
        ASSERT_EQ(files, model.size() + 1);
        const uint32_t limit = std::min(files, table.GetSlotCount());
        int32_t free = int32_t(limit == 0 ? 1 : limit);
        for (int32_t i = 1; i < int32_t(limit); ++i)
            if (!bySlot.count(i)) {
                free = i;
                break;
            }
        EXPECT_EQ(table.FindFreeRecord(), free);
    }
};

TEST_F(KrnFilesTableSlots, LookUpsFollowCreatesDeletesRenamesAndReopens) {
    for (const uint32_t owners : {kOwners, kManyOwners}) {
        SCOPED_TRACE(owners);
        const std::string path = Path(("slots" + std::to_string(owners) + ".dat").c_str());
        std::map<uint32_t, int32_t> model;  // owner -> slot
        std::mt19937 rng(4021);
        {
            KRN_DataFile df(path.c_str());
            df.Create(kSeg, 1, 0);
            df.Open();
            for (int step = 0; step < int(owners * 10 / 3); ++step) {
                const uint32_t owner = 1 + rng() % owners;
                KRN_FileStream f(&df, IdOf(owner));
                const auto m = model.find(owner);
                if (m == model.end()) {
                    f.Create();
                    model[owner] = f.GetRecordIndex();
                } else if (rng() % 3 == 0) {
                    // A new identifier in the same slot.
                    const uint32_t to = 1 + rng() % owners;
                    f.Open();
                    if (!model.count(to) && f.ChangeID(IdOf(to))) {
                        model[to] = m->second;
                        model.erase(m);
                    }
                    f.Close();
                } else {
                    f.Open();
                    f.Close();
                    f.Delete();
                    model.erase(m);
                }
                if (step % 20 == 0) {
                    SCOPED_TRACE(step);
                    ASSERT_NO_FATAL_FAILURE(ExpectAgrees(df, model, owners));
                }
            }
            ASSERT_NO_FATAL_FAILURE(ExpectAgrees(df, model, owners));
            df.Close();
        }
        KRN_DataFile df(path.c_str());
        df.Open();
        ASSERT_NO_FATAL_FAILURE(ExpectAgrees(df, model, owners));
        if (owners == kManyOwners) {
            EXPECT_GT(df.GetFilesTable().GetSlotCount(), 300u);
        }
        df.Close();
    }
}

TEST_F(KrnFilesTableSlots, RecordsPastTheRecordedCountAreNotFound) {
    const std::string path = Path("count.dat");
    {
        KRN_DataFile df(path.c_str());
        df.Create(kSeg, 1, 0);
        df.Open();
        for (uint32_t owner = 1; owner <= 8; ++owner) KRN_FileStream(&df, IdOf(owner)).Create();
        df.Close();
    }
    // The count a stop between records and their count leaves: 4 and the
    // table's own record. The walk stops there.
    datafile_test::PatchDisk(path, 16, {5, 0, 0, 0});
    KRN_DataFile df(path.c_str());
    df.Open();
    for (uint32_t owner = 1; owner <= 8; ++owner) {
        KRN_FilesTableRecord r;
        EXPECT_EQ(df.GetFilesTable().FindRecord(r, IdOf(owner), nullptr), owner <= 4) << owner;
    }
    df.Close();
}

}  // namespace
