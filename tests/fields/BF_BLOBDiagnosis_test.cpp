// The BLOB family's checks in the integrity report, in both byte orders: a
// sound table (stale references of deleted records included), a damaged
// chain, two records on one chain, a looping deleted list, orphan blocks, a
// record beyond the reference column, an emptied table whose BLOB file still
// holds blocks, the repair of the deleted list's back links, and a seeded
// sweep of damaged headers that must end in a report or a clean error.
//
// The damage is written straight into the BLOB file's bytes as its header
// documents them: blocks of S bytes from offset 1024, each opening with the
// words next, first (prev in a deleted block), index, bytes in block.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "fields/BF_BLOB.h"
#include "kernel/KRN_BLOBFile.h"
#include "kernel/KRN_ByteCoding.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_String.h"
#include "tests/fields/FieldTableTestSupport.h"

namespace {

constexpr uint32_t kSegment = 128;  // 96 data bytes a block
constexpr uint32_t kHeaderArea = 1024;
constexpr uint32_t kDeletedHeadOffset = 4;
// Words of a block header.
constexpr uint32_t kNext = 0;
constexpr uint32_t kFirst = 4;  // mPrevBlock in a deleted block
constexpr uint32_t kIndex = 8;
constexpr uint32_t kBytes = 12;

const std::string kTabs = "\t\t\t\t\t";
const std::string kOrphans = " orphan segments.(indicate mistake in algorithm.)\n";

std::vector<uint8_t> Bytes(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(seed + i * 7);
    return v;
}

std::string Num(uint64_t n) {
    return std::to_string(n);
}

class BLOBDiagnosis : public field_test::FieldTableTest,
                      public ::testing::WithParamInterface<uint8_t> {
protected:
    void SetUp() override {
        FieldTableTest::SetUp();
        MakeDataBase(GetParam());
        AttachField();
    }
    void AttachField() {
        mField = new BF_BLOB("b");
        mField->SetSegmentSize(kSegment, false);
        Attach(mField);
        OpenTable();
    }
    // The table keeps the BLOB file open: its header is read again only by
    // a new field.
    void Reopen() {
        ReopenDataBase();
        AttachField();
    }
    KRN_BLOBFile* File() { return mField->GetBLOBFile(); }

    uint32_t Add(const std::vector<uint8_t>* value) {
        mTable->SetBlank();
        if (value) mField->WriteData(value->data(), uint32_t(value->size()), 0);
        return field_test::AddRecordWithKeys(*mTable);
    }
    uint32_t Reference(uint32_t r) {
        EXPECT_TRUE(mTable->GoToRecord(r));
        return mField->GetReference();
    }
    // Six records over eleven blocks: 1 (blocks 1-3), 2 (4-5, deleted),
    // 3 (6), 4 NULL, 5 (7-10), 6 (11); record 2's blocks are in the deleted
    // list and its column keeps its stale reference.
    void Populate() {
        const auto a = Bytes(250, 1), b = Bytes(150, 2), c = Bytes(50, 3), e = Bytes(300, 5),
                   f = Bytes(10, 6);
        Add(&a);
        Add(&b);
        Add(&c);
        Add(nullptr);
        Add(&e);
        Add(&f);
        const uint32_t stale = Reference(2);
        field_test::DeleteRecordWithKeys(*mTable);
        PutReference(2, stale);
        ASSERT_NE(DeletedHead(), 0u);
        ExpectSound();
    }

    // --- the file's bytes ---------------------------------------------------
    uint64_t WordPosition(uint32_t block, uint32_t offset) const {
        return kHeaderArea + uint64_t(block - 1) * kSegment + offset;
    }
    uint32_t ReadWordAt(KRN_EmbededFile* file, uint64_t position) {
        uint8_t raw[4];
        file->Open();
        file->SetPosition(position);
        file->Read(raw, sizeof raw);
        const uint32_t v = KRN_LoadU32(raw, file->SwapBytes());
        file->Close();
        return v;
    }
    void PutWordAt(KRN_EmbededFile* file, uint64_t position, uint32_t value) {
        uint8_t raw[4];
        file->Open();
        KRN_StoreU32(raw, value, file->SwapBytes());
        file->SetPosition(position);
        file->Write(raw, sizeof raw);
        file->Close();
    }
    uint32_t Word(uint32_t block, uint32_t offset) {
        return ReadWordAt(File(), WordPosition(block, offset));
    }
    void PutWord(uint32_t block, uint32_t offset, uint32_t value) {
        PutWordAt(File(), WordPosition(block, offset), value);
    }
    uint32_t DeletedHead() { return ReadWordAt(File(), kDeletedHeadOffset); }
    void PutReference(uint32_t r, uint32_t ref) {
        PutWordAt(mField->GetDescriptor()->mDataFile, uint64_t(r - 1) * 4, ref);
    }
    // The blocks of a list from block on, following next words.
    std::vector<uint32_t> Chain(uint32_t block) {
        std::vector<uint32_t> out;
        for (; block != 0 && out.size() < 100; block = Word(block, kNext)) out.push_back(block);
        return out;
    }
    uint32_t BlockCount() {
        File()->Open();
        const uint32_t n = File()->GetBlockCount();
        File()->Close();
        return n;
    }
    uint64_t FileLength() { return LengthOf(File()); }

    // --- reports --------------------------------------------------------------
    std::string Problems(const std::string& details) {
        return "-----> Field: \"b\" of type BLOB\nProblems found!\n\n" + details + "\n\n";
    }
    void ExpectSound() {
        KRN_String report;
        EXPECT_TRUE(mField->Diagnose(report, true));
        EXPECT_STREQ(report.CStr(), "-----> Field: \"b\" of type BLOB\nAll right.\n\n");
    }
    // The verbose report is details; the quiet one agrees and writes nothing.
    void ExpectProblems(const std::string& details) {
        KRN_String report;
        EXPECT_FALSE(mField->Diagnose(report, true));
        EXPECT_EQ(report.CStr(), Problems(details));
        KRN_String quiet("kept");
        EXPECT_FALSE(mField->Diagnose(quiet, false));
        EXPECT_STREQ(quiet.CStr(), "kept");
    }

    BF_BLOB* mField = nullptr;
};

TEST_P(BLOBDiagnosis, AChainHeaderOutOfLineIsReportedUnderItsRecord) {
    Populate();
    const std::vector<uint32_t> chain = Chain(Reference(5));
    ASSERT_EQ(chain.size(), 4u);
    const uint32_t second = chain[1];
    const std::string record = "............Record 5 has the following problems.\n";
    const std::string block = kTabs + "Block " + Num(second);
    const uint64_t begin = WordPosition(500, 0);
    struct Damage {
        const char* mName;
        uint32_t mOffset;
        uint32_t mValue;
        std::string mDetails;
    };
    const Damage damages[] = {
        {"index", kIndex, 9, record + block + " has wrong mIndex must be 2 in fact 9\n"},
        {"first block", kFirst, 3,
         record + block + " has wrong mFirstBlock must be " + Num(chain[0]) + " in fact 3\n"},
        {"bytes in block", kBytes, 97,
         record + block + " has wrong mBytesInBlock must be <= 96 in fact 97\n"},
        // The walk stops at a block outside the file: the rest of the chain
        // is reached by nothing.
        {"next beyond the file", kNext, 500,
         record + kTabs + "Block 500 has beging after EOF file length is " + Num(FileLength()) +
             " but block beging is " + Num(begin) + "\n" + kTabs +
             "Block 500 has end after EOF file length is " + Num(FileLength()) +
             " but block end is " + Num(begin + kSegment - 1) + "\n" +
             "(!) Minor problem: exists 2" + kOrphans},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.mName);
        const uint32_t kept = Word(second, d.mOffset);
        PutWord(second, d.mOffset, d.mValue);
        ExpectProblems(d.mDetails);
        PutWord(second, d.mOffset, kept);
        ExpectSound();
    }
}

TEST_P(BLOBDiagnosis, TwoRecordsOnOneChainAndTheChainLeftBehind) {
    Populate();
    const std::vector<uint32_t> shared = Chain(Reference(1));
    PutReference(6, shared[0]);
    std::string details = "............Record 6 has the following problems.\n";
    for (uint32_t b : shared)
        details += kTabs + "Block " + Num(b) +
                   " already belong to OTHER record.Probably developer forget call SetBlank() "
                   "before AddRecord().\n";
    // Record 6's own block now belongs to nobody.
    details += "(!) Minor problem: exists 1" + kOrphans;
    ExpectProblems(details);
}

TEST_P(BLOBDiagnosis, ALoopingDeletedListIsReportedAndTheWalkEnds) {
    Populate();
    const uint32_t head = DeletedHead();
    const std::vector<uint32_t> list = Chain(head);
    ASSERT_EQ(list.size(), 2u);
    PutWord(list.back(), kNext, head);
    // The head's back link is wrong each time round, until the walk has
    // visited as many blocks as the file holds.
    const std::string again = kTabs + "Deleted block " + Num(head) +
                              " has wrong mPrevBlock must be " + Num(list.back()) + " in fact 0\n";
    const std::string end =
        kTabs + "Deleted list is longer than the file's " + Num(BlockCount()) + " blocks\n";
    std::string details = "(!) Problem in the chain of deleted blocks:\n";
    for (uint32_t visit = 1 + 2; visit <= BlockCount(); visit += 2) details += again;
    ExpectProblems(details + end);
}

TEST_P(BLOBDiagnosis, AValueWrittenTwiceWithoutDeleteDataLeavesOrphans) {
    Populate();
    const auto first = Bytes(250, 7), second = Bytes(20, 8);
    mTable->SetBlank();
    mField->WriteData(first.data(), uint32_t(first.size()), 0);  // three blocks
    mField->WriteData(second.data(), uint32_t(second.size()), 0);
    field_test::AddRecordWithKeys(*mTable);
    ExpectProblems("(!) Minor problem: exists 3" + kOrphans);
}

TEST_P(BLOBDiagnosis, ARecordBeyondTheReferenceColumn) {
    Populate();
    // Five whole references and a partial one: record 6 has none, and its
    // block is reached by nothing.
    KRN_EmbededFile* column = mField->GetDescriptor()->mDataFile;
    column->Open();
    column->SetLength(5 * 4 + 2);
    column->Close();
    ExpectProblems("............Record 6 is after EOF.\n(!) Minor problem: exists 1" + kOrphans);
}

TEST_P(BLOBDiagnosis, AnEmptyTableWhoseBLOBFileStillHoldsBlocks) {
    // Values written straight to the file, no record names them.
    KRN_BLOBFile* file = File();
    file->Open();
    const auto v = Bytes(200, 9);
    const uint32_t a = file->WriteValue(v.data(), uint32_t(v.size()), 0, 0);
    file->WriteValue(v.data(), uint32_t(v.size()), 0, 0);
    file->DeleteValue(a);
    file->Close();
    ExpectProblems(
        "(!) Table is empty but BLOB file is not.\n"
        "(!) Table is empty but DeleteBlock is not ZERO.\n");
}

TEST_P(BLOBDiagnosis, AListedDeletedBlockAloneLeavesAnEmptyTableSound) {
    // A head left behind in a file without blocks: noted, but nothing is
    // lost, so the field stays sound and the verdict drops the note.
    PutWordAt(File(), kDeletedHeadOffset, 5);
    Reopen();
    KRN_String details;
    EXPECT_TRUE(mField->DiagnoseEmpty(details, true));
    EXPECT_STREQ(details.CStr(), "(!) Table is empty but DeleteBlock is not ZERO.\n");
    ExpectSound();
}

TEST_P(BLOBDiagnosis, RepairOfTheDeletedListMakesTheFieldSoundAgain) {
    Populate();
    const std::vector<uint32_t> list = Chain(DeletedHead());
    ASSERT_EQ(list.size(), 2u);
    PutWord(list[1], kFirst, 11);
    ExpectProblems("(!) Problem in the chain of deleted blocks:\n" + kTabs + "Deleted block " +
                   Num(list[1]) + " has wrong mPrevBlock must be " + Num(list[0]) +
                   " in fact 11\n");
    File()->Open();
    File()->RepairDeletedChain();
    File()->Close();
    ExpectSound();
    EXPECT_EQ(Word(list[1], kFirst), list[0]);
}

TEST_P(BLOBDiagnosis, DamagedHeadersGiveAReportOrACleanError) {
    Populate();
    std::mt19937 rng(141);
    const uint32_t blocks = BlockCount();
    const uint32_t offsets[] = {kNext, kFirst, kIndex, kBytes, 16};
    for (int round = 0; round < 300; ++round) {
        // A word of a block header, the deleted-list head or a reference,
        // set to a small block number (loops, shared blocks), 0 or anything.
        const uint32_t pick = rng() % 10;
        uint32_t value = rng() % 3 == 0 ? rng() : rng() % (blocks + 3);
        KRN_EmbededFile* file = File();
        uint64_t position = 0;
        if (pick == 0) {
            position = kDeletedHeadOffset;
        } else if (pick == 1) {
            file = mField->GetDescriptor()->mDataFile;
            position = uint64_t(rng() % 6) * 4;
        } else {
            position = WordPosition(1 + rng() % blocks, offsets[rng() % 5]);
        }
        SCOPED_TRACE(testing::Message()
                     << "round " << round << " position " << position << " value " << value);
        const uint32_t kept = ReadWordAt(file, position);
        PutWordAt(file, position, value);
        if (pick == 0) Reopen();  // the head is read when the file opens
        // Both forms of the report reach the same verdict.
        int verdicts[2] = {-1, -1};
        for (int verbose = 0; verbose < 2; ++verbose) {
            KRN_String report;
            try {
                verdicts[verbose] = mField->Diagnose(report, verbose != 0) ? 1 : 0;
            } catch (const xKRN_Exception&) {
                // a clean error is an answer too
            }
        }
        if (verdicts[0] >= 0 && verdicts[1] >= 0) {
            EXPECT_EQ(verdicts[0], verdicts[1]);
        }
        if (pick == 0) {
            PutWordAt(File(), position, kept);
            Reopen();
        } else {
            PutWordAt(file, position, kept);
        }
    }
    ExpectSound();
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, BLOBDiagnosis, ::testing::ValuesIn(field_test::kByteOrders),
                         [](const ::testing::TestParamInfo<uint8_t>& info) {
                             return std::string(field_test::ByteOrderName(info.param));
                         });

}  // namespace
