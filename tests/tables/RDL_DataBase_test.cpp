// The relational database's lists: what a close releases (cursors through
// the cursor layer's deleter, every stored table) and what it leaves (the
// temporary tables, which belong to their cursors).
#include "tables/RDL_DataBase.h"

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <random>
#include <string>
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

// GetBaseObject against the walk it stands for (the first table of the list
// whose name equals without regard to ASCII case) over creates, renames
// (refused ones too), drops, the close and the load of a reopen; names
// asked in other cases, the system tables' and names no table has.
class RdlTableNames : public rdl_test::ChainTest {
protected:
    static RDL_BaseObject* Walk(const RDL_DataBase& db, const char* name) {
        for (uint32_t i = 1; i <= db.GetTables().GetCount(); ++i)
            if (KRN_CompareNoCase(db.GetTables().Get(i)->GetName().CStr(), name) == 0)
                return db.GetTables().Get(i);
        return nullptr;
    }
    void ExpectAgrees(std::mt19937& rng) {
        std::vector<std::string> asked = {"sysItem", "SYSITEMDESCRIPTION", "none", "t"};
        for (uint32_t n = 0; n < kNames; ++n) asked.push_back(NameOf(n, rng()));
        for (const std::string& name : asked) {
            SCOPED_TRACE(name);
            ASSERT_EQ(mDataBase->GetBaseObject(name.c_str()), Walk(*mDataBase, name.c_str()));
        }
        EXPECT_EQ(mDataBase->GetBaseObject(nullptr), nullptr);
    }
    // Name n in the case the bits of variant give its letters.
    static std::string NameOf(uint32_t n, uint32_t variant) {
        std::string name = "tab" + std::to_string(n) + "x";
        for (size_t i = 0; i < name.size(); ++i)
            if ((variant >> i) & 1)
                name[i] = char(std::toupper(static_cast<unsigned char>(name[i])));
        return name;
    }
    static constexpr uint32_t kNames = 40;
};

TEST_F(RdlTableNames, LookUpsAgreeWithTheWalkThroughChangesAndReopens) {
    MakeDataBase(rdl_test::kLittleEndian);
    std::mt19937 rng(91);
    for (int step = 0; step < 300; ++step) {
        const std::string name = NameOf(rng() % kNames, rng());
        RDL_BaseObject* holder = Walk(*mDataBase, name.c_str());
        const uint32_t users = mDataBase->GetUserTableCount();
        switch (rng() % 4) {
            case 0:
            case 1:
                if (holder == nullptr)
                    RDL_MakeBaseObject(mDataBase.get(), name.c_str(), nullptr, kRDL_NoInheritance,
                                       false);
                break;
            case 2:
                if (users != 0) {
                    RDL_BaseObject* t = mDataBase->GetUserTable(1 + rng() % users);
                    // A name another table holds is refused (501); its own in
                    // another case is taken.
                    const int32_t code = CodeOf([&] { t->SetName(name.c_str()); });
                    EXPECT_EQ(code, holder != nullptr && holder != t ? kErrBaseObject : 0);
                }
                break;
            default:
                if (users != 0) mDataBase->GetUserTable(1 + rng() % users)->Drop();
                break;
        }
        if (step % 10 == 0) {
            SCOPED_TRACE(step);
            ASSERT_NO_FATAL_FAILURE(ExpectAgrees(rng));
        }
    }
    ASSERT_GT(mDataBase->GetUserTableCount(), 5u);
    mDataBase->SaveStructure();
    std::vector<std::string> names;
    for (uint32_t i = 1; i <= mDataBase->GetUserTableCount(); ++i)
        names.push_back(mDataBase->GetUserTable(i)->GetName().CStr());
    ReopenDataBase();
    ASSERT_EQ(mDataBase->GetUserTableCount(), names.size());
    for (const std::string& name : names)
        EXPECT_NE(mDataBase->GetBaseObject(name.c_str()), nullptr);
    ASSERT_NO_FATAL_FAILURE(ExpectAgrees(rng));
}

}  // namespace
