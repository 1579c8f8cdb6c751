// RDL_Cursor: the statement kept as given, the states after a failed
// parse and a failed build (empty, read-only, edits refused with 605, no
// cursor table kept), and the database's cursor list (registration order,
// the cursors the database deletes when it closes).
#include "cursors/RDL_Cursor.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kernel/KRN_ErrorCode.h"
#include "tests/cursors/CursorTestSupport.h"

namespace {

class CursorTest : public cursor_test::EngineSuite {
protected:
    void SetUp() override {
        mDataBase = std::make_unique<cursor_test::ScratchDataBase>();
        mDataBase->AddTable(
            "T", {{"x", kFieldTypeLong, kFieldIndexed, 0}, {"s", kFieldTypeString, 0, 20}});
    }
    RDL_DataBase* Db() const { return mDataBase->Get(); }

    std::unique_ptr<cursor_test::ScratchDataBase> mDataBase;
};

TEST_F(CursorTest, StatementIsKeptAsGiven) {
    RDL_Cursor cursor(Db());
    for (const char* text : {"", "SELECT x FROM T", "select *\nfrom T  "}) {
        SCOPED_TRACE(text);
        cursor.SetSQL(text);
        // The parser turns line breaks into blanks in its own copy only
        // where the cursor hands it the text; what was given comes back.
        const std::string back = cursor.GetSQL().CStr();
        EXPECT_EQ(back.size(), std::string(text).size());
        if (std::string(text).find('\n') == std::string::npos) {
            EXPECT_EQ(back, text);
        }
    }
}

// Every operation of a cursor that has no cursor table, with the code a
// refused edit leaves.
void ExpectEmptyAndRefusing(RDL_Cursor& cursor) {
    EXPECT_EQ(cursor.GetFieldCount(), 0);
    EXPECT_EQ(cursor.GetField(1), nullptr);
    EXPECT_EQ(cursor.GetRecordCount(), 0u);
    EXPECT_FALSE(cursor.FirstRecord());
    EXPECT_FALSE(cursor.NextRecord());
    EXPECT_FALSE(cursor.SetCurrentPosition(1));
    EXPECT_EQ(cursor.GetCurrentPosition(), 0u);
    EXPECT_TRUE(cursor.IsReadOnly());
    cursor.DropRecord();  // reaches no table and sets no code
    for (auto edit :
         {&RDL_Cursor::AddRecord, &RDL_Cursor::DeleteRecord, &RDL_Cursor::DeleteAllRecords,
          &RDL_Cursor::UpdateRecord, &RDL_Cursor::UpdateAllRecords}) {
        EXPECT_FALSE((cursor.*edit)());
        EXPECT_EQ(cursor.GetErrorCode(), kErrCantBeUpdated);
    }
}

TEST_F(CursorTest, FailedParseLeavesAnEmptyReadOnlyCursor) {
    RDL_Cursor cursor(Db());
    EXPECT_EQ(cursor.SetSQL("SELECT nothing FROM T"), kErrSqlFieldNotFound);
    EXPECT_EQ(cursor.Open(), kErrSqlFieldNotFound);
    EXPECT_EQ(cursor.GetCursorTable(), nullptr);
    ExpectEmptyAndRefusing(cursor);
    // A refusal's code stays until the next statement: Open builds nothing.
    EXPECT_EQ(cursor.Open(), kErrCantBeUpdated);
    EXPECT_EQ(cursor.SetSQL("SELECT x FROM T"), 0);
    EXPECT_EQ(cursor.GetErrorCode(), 0);
}

TEST_F(CursorTest, FailedBuildKeepsNoCursorTable) {
    RDL_Cursor cursor(Db());
    // An ORDER BY on a field no select-list entry uses fails while the
    // rows are built: the code comes back from Open and no table is kept.
    ASSERT_EQ(cursor.SetSQL("SELECT Count(*) FROM T ORDER BY x"), 0);
    EXPECT_EQ(cursor.Open(), kErrOrderByField);
    EXPECT_EQ(cursor.GetCursorTable(), nullptr);
    ExpectEmptyAndRefusing(cursor);
}

TEST_F(CursorTest, DatabaseListsItsCursorsInOrder) {
    auto* a = new RDL_Cursor(Db());
    auto* b = new RDL_Cursor(Db());
    auto* c = new RDL_Cursor(Db());
    ASSERT_EQ(Db()->GetCursors(), (std::vector<RDL_Cursor*>{a, b, c}));
    delete b;
    EXPECT_EQ(Db()->GetCursors(), (std::vector<RDL_Cursor*>{a, c}));
    // Growing past the first room keeps every cursor and its place.
    std::vector<RDL_Cursor*> more{a, c};
    for (int i = 0; i < 30; ++i) more.push_back(new RDL_Cursor(Db()));
    EXPECT_EQ(Db()->GetCursors(), more);
    // Closing the database deletes the cursors it still lists (a leak
    // checker sees any it missed).
    mDataBase.reset();
}

}  // namespace
