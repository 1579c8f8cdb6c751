// The relational database's lists: what a close releases (cursors through
// the cursor layer's deleter, every stored table) and what it leaves (the
// temporary tables, which belong to their cursors).
#include "tables/RDL_DataBase.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "kernel/KRN_DataFile.h"
#include "kernel/KRN_ErrorCode.h"
#include "tests/tables/RDLChainTestSupport.h"

namespace {

using datafile_test::CodeOf;

// Stand-in cursors: addresses of ints, deleted by recording them and
// leaving the list as a real cursor's destructor does.
std::vector<RDL_Cursor*> gDeleted;
RDL_DataBase* gCursorBase = nullptr;
void RecordDeletion(RDL_Cursor* cursor) {
    gDeleted.push_back(cursor);
    gCursorBase->LeaveCursors(cursor);  // finds nothing: its slot went first
}

RDL_Cursor* FakeCursor(int& slot) {
    return reinterpret_cast<RDL_Cursor*>(&slot);
}

// On the in-memory store: the tables are declared again after a reopen.
class RdlDataBase : public rdl_test::ChainTest {
protected:
    void SetUp() override {
        ChainTest::SetUp();
        mMemoryStore = true;
    }
    void TearDown() override {
        RDL_DataBase::SetCursorDeleter(nullptr);
        gDeleted.clear();
        ChainTest::TearDown();
    }
};

TEST_F(RdlDataBase, CloseReleasesCursorsAndStoredTablesButNotTemporaryOnes) {
    MakeDataBase(rdl_test::kLittleEndian);
    BuildTables();
    EXPECT_EQ(RDL_CurrentDataBase, mDataBase.get());
    std::unique_ptr<RDL_BaseObject> temp(
        RDL_MakeBaseObject(mDataBase.get(), nullptr, nullptr, 0, true));
    int slots[3];
    for (int& s : slots) mDataBase->JoinCursors(FakeCursor(s));
    mDataBase->LeaveCursors(FakeCursor(slots[1]));
    gCursorBase = mDataBase.get();
    RDL_DataBase::SetCursorDeleter(RecordDeletion);

    mDataBase->Close();
    EXPECT_EQ(gDeleted, (std::vector<RDL_Cursor*>{FakeCursor(slots[0]), FakeCursor(slots[2])}));
    EXPECT_TRUE(mDataBase->GetCursors().empty());
    EXPECT_EQ(mDataBase->GetTables().GetCount(), 0u);
    EXPECT_EQ(mDataBase->GetStructureStore(), nullptr);
    EXPECT_EQ(mDataBase->GetDataBaseItem(), 0u);
    EXPECT_EQ(mDataBase->GetTempTables().GetCount(), 1u);
    temp.reset();
    EXPECT_EQ(mDataBase->GetTempTables().GetCount(), 0u);

    // Open again: the system tables come back first, the user tables are
    // loaded anew (here: declared again) behind them.
    ReopenDataBase();
    EXPECT_EQ(mDataBase->GetTables().GetCount(), 2u);
    EXPECT_EQ(mDataBase->GetUserTableCount(), 0u);
    mDataBase->Reindex();  // runs over the system tables too
}

TEST_F(RdlDataBase, CursorsWithoutTheCursorLayerAreNotDroppedSilently) {
    MakeDataBase(rdl_test::kLittleEndian);
    int slot = 0;
    mDataBase->JoinCursors(FakeCursor(slot));
    EXPECT_EQ(CodeOf([&] { mDataBase->ClearDataBaseFiles(); }), kErrAssertionFail);
}

TEST_F(RdlDataBase, DestructionClearsTheCurrentDataBase) {
    MakeDataBase(rdl_test::kLittleEndian);
    auto other = std::make_unique<rdl_test::StandInDataBase>();
    EXPECT_EQ(RDL_CurrentDataBase, other.get());
    other.reset();
    // Whichever database it named.
    EXPECT_EQ(RDL_CurrentDataBase, nullptr);
}

}  // namespace

namespace {

// Damage under every table (a segment the map hands to no file, two chains
// sharing a segment) is named by the database's Diagnose, with the file,
// whether or not the report is verbose; a sound set diagnoses clean.
TEST_F(RdlDataBase, DiagnoseNamesDamagedSegmentMaps) {
    MakeDataBase(rdl_test::kLittleEndian);
    BuildTables();
    KRN_String clean;
    EXPECT_TRUE(mDataBase->Diagnose(clean, false)) << clean.CStr();
    EXPECT_EQ(clean.GetLength(), 0u);

    KRN_DataFile* data = mDataBase->GetDataFile();
    ASSERT_NE(data, mDataBase->GetDescriptionFile());
    // A segment marked in use that no file holds.
    const uint32_t stray = data->GetSegmentCount() + 1;
    data->SetLength(data->GetLength() + data->GetSegmentSize());
    data->SetSegmentEntry(stray, kEndOfChain);
    for (bool verbose : {false, true}) {
        KRN_String report;
        EXPECT_FALSE(mDataBase->Diagnose(report, verbose));
        const std::string text = report.CStr();
        EXPECT_NE(text.find("segment leaked"), std::string::npos) << text;
        EXPECT_NE(text.find(data->GetPath().CStr()), std::string::npos) << text;
    }
    data->SetSegmentEntry(stray, kFreeSegment);
    KRN_String again;
    EXPECT_TRUE(mDataBase->Diagnose(again, false)) << again.CStr();
}

}  // namespace
