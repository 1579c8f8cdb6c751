// The edits of RDL_CursorTable_Indirect through RDL_Cursor: an editable
// two-table result edited at random against a model and read back by a
// fresh SELECT; the update of all rows (NULL, each column into its own
// table, BLOB-family chains, failures and locked records, Unique fields);
// rows whose records are gone or missing; read-only refusals; the text
// transfer with ',' as the identity over every field type.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cursors/RDL_Cursor.h"
#include "cursors/RDL_CursorTable_Indirect.h"
#include "cursors/RDL_I_JoinSet.h"
#include "fields/BF_BLOB.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_FileWin.h"
#include "tables/RDL_ObjectTable.h"
#include "tests/cursors/CursorTestSupport.h"
#include "tests/kernel/KRN_DataFileTestSupport.h"
#include "tests/support/TransferValues.h"

namespace {

using stored_chain::Column;
using Rows = std::vector<std::vector<std::string>>;

using cursor_test::ValueOf;

Rows Sorted(Rows rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
}

int32_t CodeOf(const std::function<void()>& f) {
    return datafile_test::CodeOf(f);
}

class CursorEditTest : public cursor_test::CursorSuite {
protected:
    RDL_BaseObject* AddTable(const char* name, const std::vector<Column>& columns) {
        return mDataBase->AddTable(name, columns);
    }
    std::string Path(const char* name) const { return mDataBase->Dir().Path(name); }

    // A fresh cursor over sql, opened; fails the test when it does not open.
    RDL_Cursor& Open(const std::string& sql) {
        mCursor = OpenCursor(sql);
        return *mCursor;
    }
    std::unique_ptr<RDL_Cursor> OpenCursor(const std::string& sql) const {
        auto cursor = std::make_unique<RDL_Cursor>(Db());
        EXPECT_EQ(cursor->SetSQL(sql.c_str()), 0) << sql;
        EXPECT_EQ(cursor->Open(), 0) << sql;
        return cursor;
    }
    // Every row of cursor from the first, each column's ValueOf.
    static Rows ReadRows(RDL_Cursor& cursor) {
        Rows rows;
        for (bool on = cursor.FirstRecord(); on; on = cursor.NextRecord()) {
            std::vector<std::string> row;
            for (uint16_t i = 1; i <= cursor.GetFieldCount(); ++i)
                row.push_back(ValueOf(cursor.GetField(i)));
            rows.push_back(row);
        }
        return rows;
    }
    // The rows of a fresh SELECT.
    Rows Select(const std::string& sql) const { return ReadRows(*OpenCursor(sql)); }
    RDL_CursorTable_Indirect* Table() const {
        return dynamic_cast<RDL_CursorTable_Indirect*>(mCursor->GetCursorTable());
    }
    static void Add(RDL_BaseObject* t, const std::vector<const char*>& values) {
        t->SetBlank();
        for (size_t i = 0; i < values.size(); ++i)
            if (values[i] != nullptr) t->GetField(uint16_t(i + 1))->SetString(values[i]);
        ASSERT_NE(t->AddRecord(), 0u);
    }
    // Record recID of t as text, column by column.
    static std::vector<std::string> Record(RDL_BaseObject* t, uint32_t recID) {
        std::vector<std::string> out;
        if (!t->GetOwnTable()->GoToRecord(recID)) return out;
        for (uint16_t i = 1; i <= t->GetFieldCount(kRDL_AllFields); ++i)
            out.push_back(ValueOf(t->GetField(i)));
        return out;
    }
};

// --- the round trip -----------------------------------------------------------------

// P and Q paired by their Unique keys: no link has a many side, so the
// rows can be edited. Random adds, updates and deletes through the cursor;
// the cursor's rows and a fresh SELECT equal the model after each step.
TEST_F(CursorEditTest, EditsOfATwoTableResultMatchAModel) {
    RDL_BaseObject* p = AddTable("P", {{"pk", kFieldTypeLong, kFieldIndexed | kFieldUnique, 0},
                                       {"pv", kFieldTypeString, kFieldIndexed, 20}});
    RDL_BaseObject* q = AddTable("Q", {{"qk", kFieldTypeLong, kFieldIndexed | kFieldUnique, 0},
                                       {"qv", kFieldTypeLong, kFieldNullable, 0}});
    // key → {pv, qv}
    std::map<int, std::vector<std::string>> model;
    for (int k = 1; k <= 6; ++k) {
        const std::string pv = "p" + std::to_string(k), qv = std::to_string(10 * k);
        Add(p, {std::to_string(k).c_str(), pv.c_str()});
        Add(q, {std::to_string(k).c_str(), qv.c_str()});
        model[k] = {pv, qv};
    }
    Add(p, {"100", "alone"});  // no partner: never a row
    const std::string sql = "SELECT pk, pv, qk, qv FROM P, Q WHERE pk = qk";
    RDL_Cursor& c = Open(sql);
    ASSERT_FALSE(c.IsReadOnly());
    auto modelRows = [&] {
        Rows rows;
        for (const auto& [k, v] : model)
            rows.push_back({std::to_string(k), v[0], std::to_string(k), v[1]});
        return rows;
    };
    std::mt19937 rng(4104);
    int next = 7;
    for (int step = 0; step < 60; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        const uint32_t rows = c.GetRecordCount();
        const int op = rows == 0 ? 0 : int(rng() % 3);
        if (op == 0) {
            c.SetBlank();
            const int k = next++;
            const std::string pv = "new" + std::to_string(k);
            c.GetField(1)->SetString(std::to_string(k).c_str());
            c.GetField(2)->SetString(pv.c_str());
            c.GetField(3)->SetString(std::to_string(k).c_str());
            std::string qv = "<null>";
            if (k % 3 != 0) {
                qv = std::to_string(-k);
                c.GetField(4)->SetString(qv.c_str());
            }
            ASSERT_TRUE(c.AddRecord());
            EXPECT_EQ(c.GetCurrentPosition(), c.GetRecordCount());
            model[k] = {pv, qv};
        } else {
            ASSERT_TRUE(c.SetCurrentPosition(1 + rng() % rows));
            const int k = std::stoi(ValueOf(c.GetField(1)));
            if (op == 1) {
                const std::string pv = "upd" + std::to_string(step);
                c.GetField(2)->SetString(pv.c_str());
                model[k][0] = pv;
                if (step % 2 == 0) {
                    c.GetField(4)->SetBlank();
                    model[k][1] = "<null>";
                }
                ASSERT_TRUE(c.UpdateRecord());
            } else {
                ASSERT_TRUE(c.DeleteRecord());
                model.erase(k);
            }
        }
        EXPECT_EQ(Sorted(ReadRows(c)), Sorted(modelRows()));
        EXPECT_EQ(Sorted(Select(sql)), Sorted(modelRows()));
    }
    // The unpaired record was never touched; deleted pairs went from both tables.
    EXPECT_EQ(Select("SELECT pv FROM P WHERE pk = 100"), (Rows{{"alone"}}));
    EXPECT_EQ(p->GetRecordCount(), model.size() + 1);
    EXPECT_EQ(q->GetRecordCount(), model.size());
}

// AddRecord shows the new record's identifier; DeleteRecord and DropRecord
// move to the row that took the removed one's place; DeleteAllRecords of a
// one-table result deletes the selected records only; a dropped row's
// record stays.
TEST_F(CursorEditTest, RowsMoveAsRowsAreAddedAndRemoved) {
    RDL_BaseObject* t = AddTable("T", {{"n", kFieldTypeLong, kFieldIndexed, 0}});
    for (const char* n : {"1", "2", "3", "4", "5", "6"}) Add(t, {n});
    RDL_Cursor& c = Open("SELECT n, RecID FROM T WHERE n <= 4");
    c.SetBlank();
    c.GetField(1)->SetString("9");
    ASSERT_TRUE(c.AddRecord());
    EXPECT_EQ(ValueOf(c.GetField(2)), "7");
    ASSERT_TRUE(c.SetCurrentPosition(5));
    ASSERT_TRUE(c.DeleteRecord());  // the last row: the one before is current
    EXPECT_EQ(c.GetCurrentPosition(), 4u);
    EXPECT_EQ(ValueOf(c.GetField(1)), "4");
    ASSERT_TRUE(c.SetCurrentPosition(2));
    c.DropRecord();
    EXPECT_EQ(c.GetCurrentPosition(), 2u);
    EXPECT_EQ(ValueOf(c.GetField(1)), "3");
    EXPECT_EQ(ReadRows(c), (Rows{{"1", "1"}, {"3", "3"}, {"4", "4"}}));
    ASSERT_TRUE(c.DeleteAllRecords());
    EXPECT_EQ(c.GetRecordCount(), 0u);
    EXPECT_EQ(c.GetCurrentPosition(), 0u);
    EXPECT_FALSE(c.DeleteRecord());
    EXPECT_FALSE(c.UpdateRecord());
    EXPECT_FALSE(c.UpdateAllRecords());
    EXPECT_EQ(Sorted(Select("SELECT n FROM T")), (Rows{{"2"}, {"5"}, {"6"}}));
}

// --- read-only results ---------------------------------------------------------------

TEST_F(CursorEditTest, AReadOnlyResultRefusesEveryEditWith605) {
    RDL_BaseObject* a = AddTable("A", {{"x", kFieldTypeLong, kFieldIndexed, 0}});
    RDL_BaseObject* b = AddTable("B", {{"y", kFieldTypeLong, kFieldIndexed, 0}});
    for (const char* n : {"1", "1", "2"}) {
        Add(a, {n});
        Add(b, {n});
    }
    const Rows before = Sorted(Select("SELECT x, y FROM A, B WHERE x = y"));
    const std::vector<std::pair<const char*, std::function<bool(RDL_Cursor&)>>> edits = {
        {"AddRecord", [](RDL_Cursor& c) { return c.AddRecord(); }},
        {"UpdateRecord", [](RDL_Cursor& c) { return c.UpdateRecord(); }},
        {"DeleteRecord", [](RDL_Cursor& c) { return c.DeleteRecord(); }},
        {"DeleteAllRecords", [](RDL_Cursor& c) { return c.DeleteAllRecords(); }},
        {"UpdateAllRecords", [](RDL_Cursor& c) { return c.UpdateAllRecords(); }},
        {"ImportText", [this](RDL_Cursor& c) {
             datafile_test::WriteDisk(Path("in.csv"), {'"', '7', '"', ',', '"', '7', '"', '\r'});
             c.ImportText(new KRN_FileWin(Path("in.csv").c_str()), true, ',', '\r', nullptr);
             return false;
         }}};
    for (const auto& [name, edit] : edits) {
        SCOPED_TRACE(name);
        RDL_Cursor& c = Open("SELECT x, y FROM A, B WHERE x = y");
        ASSERT_TRUE(c.IsReadOnly());
        c.GetField(1)->SetString("5");
        EXPECT_FALSE(edit(c));
        EXPECT_EQ(c.GetErrorCode(), kErrCantBeUpdated);
    }
    EXPECT_EQ(Sorted(Select("SELECT x, y FROM A, B WHERE x = y")), before);
    // Reading the rows is no edit.
    RDL_Cursor& c = Open("SELECT x, y FROM A, B WHERE x = y");
    c.ExportText(new KRN_FileWin(Path("out.csv").c_str()), true, ';', '\n', nullptr);
    EXPECT_EQ(c.GetErrorCode(), 0);
    const std::vector<uint8_t> text = datafile_test::ReadDisk(Path("out.csv"));
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5);  // 2 × 2 + 1 rows
}

// --- rows whose records are gone or missing ----------------------------------------

// A row whose record was deleted behind the cursor's back: the table stays
// on the record it was on, which an update would overwrite and a delete
// would delete. Both refuse instead.
TEST_F(CursorEditTest, ARowWhoseRecordIsGoneIsNeitherUpdatedNorDeleted) {
    RDL_BaseObject* t = AddTable("T", {{"n", kFieldTypeLong, 0, 0}});
    for (const char* n : {"1", "2", "3"}) Add(t, {n});
    RDL_Cursor& c = Open("SELECT n FROM T");
    {
        KRN_ArraySet gone;
        gone.Append(2);
        t->DeleteRecords(&gone);
    }
    ASSERT_TRUE(t->GetOwnTable()->GoToRecord(1));
    ASSERT_TRUE(c.SetCurrentPosition(2));
    c.GetField(1)->SetString("99");
    EXPECT_FALSE(Table()->PositionTables());
    EXPECT_FALSE(c.UpdateRecord());
    EXPECT_FALSE(c.DeleteRecord());
    EXPECT_EQ(c.GetRecordCount(), 3u);
    EXPECT_EQ(Select("SELECT n FROM T"), (Rows{{"1"}, {"3"}}));
}

// An outer join's row without a record of U: the update writes T's record
// and leaves U's current record alone; the delete deletes T's only.
TEST_F(CursorEditTest, AnOuterJoinRowWithoutARecordWritesOnlyTheRecordsItHas) {
    RDL_BaseObject* t = AddTable("T", {{"id", kFieldTypeLong, kFieldIndexed | kFieldUnique, 0},
                                       {"tv", kFieldTypeLong, 0, 0}});
    RDL_BaseObject* u = AddTable("U", {{"ref", kFieldTypeLong, kFieldIndexed | kFieldUnique, 0},
                                       {"uv", kFieldTypeLong, 0, 0}});
    for (const char* n : {"1", "2", "3"}) Add(t, {n, "0"});
    Add(u, {"1", "10"});
    Add(u, {"3", "30"});
    RDL_Cursor& c = Open("SELECT id, tv, ref, uv FROM T, U WHERE id *= ref ORDER BY id");
    ASSERT_FALSE(c.IsReadOnly());
    ASSERT_EQ(c.GetRecordCount(), 3u);
    ASSERT_TRUE(u->GetOwnTable()->GoToRecord(2));  // U's record 2: ref 3
    ASSERT_TRUE(c.SetCurrentPosition(2));
    ASSERT_EQ(ValueOf(c.GetField(3)), "<null>");
    c.GetField(2)->SetString("7");
    c.GetField(4)->SetString("77");
    ASSERT_TRUE(c.UpdateRecord());
    EXPECT_EQ(Select("SELECT id, tv FROM T ORDER BY id"),
              (Rows{{"1", "0"}, {"2", "7"}, {"3", "0"}}));
    EXPECT_EQ(Select("SELECT ref, uv FROM U ORDER BY ref"), (Rows{{"1", "10"}, {"3", "30"}}));
    ASSERT_TRUE(c.DeleteRecord());
    EXPECT_EQ(Select("SELECT id FROM T ORDER BY id"), (Rows{{"1"}, {"3"}}));
    EXPECT_EQ(u->GetRecordCount(), 2u);
}

// --- the update of all rows ------------------------------------------------------------

TEST_F(CursorEditTest, UpdateAllWritesNullIntoTheSelectedRecords) {
    RDL_BaseObject* t = AddTable("T", {{"k", kFieldTypeLong, kFieldIndexed, 0},
                                       {"n", kFieldTypeLong, kFieldNullable | kFieldIndexed, 0}});
    for (int k = 1; k <= 6; ++k)
        Add(t, {std::to_string(k).c_str(), std::to_string(k * 11).c_str()});
    RDL_Cursor& c = Open("SELECT n FROM T WHERE k > 2 AND k < 6");
    c.GetField(1)->SetBlank();
    ASSERT_TRUE(c.UpdateAllRecords());
    EXPECT_EQ(Table()->GetWrittenCount(), 3u);
    EXPECT_EQ(Table()->GetSkippedCount(), 0u);
    EXPECT_EQ(Select("SELECT k, n FROM T ORDER BY k"), (Rows{{"1", "11"},
                                                             {"2", "22"},
                                                             {"3", "<null>"},
                                                             {"4", "<null>"},
                                                             {"5", "<null>"},
                                                             {"6", "66"}}));
    // The index follows.
    EXPECT_EQ(Select("SELECT k FROM T WHERE n = 44"), Rows{});
    EXPECT_EQ(Select("SELECT k FROM T WHERE n IS NULL"), (Rows{{"3"}, {"4"}, {"5"}}));
}

// One value of every stored type written into the selected rows: each of
// them reads it back, the record left out keeps its own.
TEST_F(CursorEditTest, UpdateAllWritesAValueOfEveryType) {
    RDL_BaseObject* t = AddTable("T", transfer_test::kTransferColumns);
    for (size_t n = 0; n < 4; ++n) {
        t->SetBlank();
        for (uint16_t i = 1; i <= t->GetFieldCount(kRDL_AllFields); ++i)
            transfer_test::SetNth(t->GetField(i), n);
        ASSERT_NE(t->AddRecord(), 0u);
    }
    const Rows before = Select("SELECT * FROM T");
    RDL_Cursor& c = Open("SELECT * FROM T WHERE RecID <> 2");
    for (uint16_t i = 1; i <= c.GetFieldCount(); ++i) transfer_test::SetNth(c.GetField(i), 6);
    std::vector<std::string> value;
    for (uint16_t i = 1; i <= c.GetFieldCount(); ++i) value.push_back(ValueOf(c.GetField(i)));
    ASSERT_TRUE(c.UpdateAllRecords());
    EXPECT_EQ(Table()->GetWrittenCount(), 3u * c.GetFieldCount());
    EXPECT_EQ(Select("SELECT * FROM T"), (Rows{value, before[1], value, value}));
    KRN_String report;
    EXPECT_TRUE(t->Diagnose(report, true)) << report.CStr();
}

// Record numbers of P and Q differ (P has records no row holds): each
// column's value goes into the records of its own table's column, and no
// record outside the rows changes.
TEST_F(CursorEditTest, UpdateAllWritesEachColumnIntoTheRecordsOfItsOwnTable) {
    RDL_BaseObject* p = AddTable("P", {{"pk", kFieldTypeLong, kFieldIndexed | kFieldUnique, 0},
                                       {"pv", kFieldTypeLong, 0, 0}});
    RDL_BaseObject* q = AddTable("Q", {{"qk", kFieldTypeLong, kFieldIndexed | kFieldUnique, 0},
                                       {"qv", kFieldTypeLong, 0, 0}});
    for (const char* k : {"7", "8", "9", "1", "2", "3"}) Add(p, {k, "0"});
    for (const char* k : {"1", "2", "3", "5", "6"}) Add(q, {k, "0"});
    RDL_Cursor& c = Open("SELECT pv, qv FROM P, Q WHERE pk = qk");
    ASSERT_FALSE(c.IsReadOnly());
    ASSERT_EQ(c.GetRecordCount(), 3u);
    c.GetField(1)->SetString("100");
    c.GetField(2)->SetString("200");
    ASSERT_TRUE(c.UpdateAllRecords());
    EXPECT_EQ(Table()->GetWrittenCount(), 6u);
    EXPECT_EQ(Select("SELECT pk, pv FROM P ORDER BY pk"),
              (Rows{{"1", "100"}, {"2", "100"}, {"3", "100"}, {"7", "0"}, {"8", "0"}, {"9", "0"}}));
    EXPECT_EQ(Select("SELECT qk, qv FROM Q ORDER BY qk"),
              (Rows{{"1", "200"}, {"2", "200"}, {"3", "200"}, {"5", "0"}, {"6", "0"}}));
}

// A new value of a Text, a BLOB and a Picture column written into every
// row: each record gets the value, and the chain the result field wrote
// does not stay behind as an orphan (Diagnose sees none).
TEST_F(CursorEditTest, UpdateAllOfBLOBFamilyColumnsLeavesNoOrphanChain) {
    RDL_BaseObject* t = AddTable("T", {{"k", kFieldTypeLong, 0, 0},
                                       {"x", kFieldTypeText, 0, 0},
                                       {"b", kFieldTypeBLOB, 0, 0},
                                       {"g", kFieldTypePicture, 0, 0}});
    for (int k = 1; k <= 3; ++k) {
        t->SetBlank();
        t->GetField(1)->SetString(std::to_string(k).c_str());
        for (uint16_t i = 2; i <= 4; ++i) {
            const std::string old(size_t(3000 * k), char('a' + k));
            static_cast<BF_BLOB*>(t->GetField(i))->WriteData(old.data(), uint32_t(old.size()), 0);
        }
        ASSERT_NE(t->AddRecord(), 0u);
    }
    RDL_Cursor& c = Open("SELECT x, b, g FROM T");
    const std::string value(9000, 'N');  // more than one segment
    for (uint16_t i = 1; i <= 3; ++i)
        static_cast<BF_BLOB*>(c.GetField(i))->WriteData(value.data(), uint32_t(value.size()), 0);
    ASSERT_TRUE(c.UpdateAllRecords());
    const std::string blob = "blob:" + value;
    EXPECT_EQ(Select("SELECT x, b, g FROM T"), Rows(3, {blob, blob, blob}));
    // The fields show their record's value, as a value of its own.
    EXPECT_EQ(ValueOf(c.GetField(2)), blob);
    KRN_String report;
    EXPECT_TRUE(t->Diagnose(report, true)) << report.CStr();
    Db()->Flush();
    EXPECT_TRUE(t->Diagnose(report, true)) << report.CStr();
}

// A column that fails (a constant field refuses its task) does not stop
// the others; the first error is raised after the work; a record another
// thread locked is left alone and counted.
TEST_F(CursorEditTest, UpdateAllRaisesTheFirstErrorAfterTheWorkAndCountsLockedRecords) {
    RDL_BaseObject* t = AddTable("T", {{"fixed", kFieldTypeLong, kFieldConstant, 0},
                                       {"v", kFieldTypeLong, kFieldIndexed, 0},
                                       {"w", kFieldTypeString, 0, 8}});
    for (const char* n : {"1", "2", "3"}) Add(t, {n, n, n});
    std::thread other([&] { EXPECT_TRUE(t->GetOwnTable()->LockRecord(2)); });
    other.join();
    RDL_Cursor& c = Open("SELECT fixed, v, w FROM T");
    c.GetField(1)->SetString("5");
    c.GetField(2)->SetString("6");
    c.GetField(3)->SetString("seven");
    EXPECT_EQ(CodeOf([&] { c.UpdateAllRecords(); }), kErrFieldIsConstant);
    EXPECT_EQ(Table()->GetWrittenCount(), 4u);  // v and w into records 1 and 3
    EXPECT_EQ(Table()->GetSkippedCount(), 2u);  // record 2, for v and for w
    EXPECT_EQ(Select("SELECT fixed, v, w FROM T"),
              (Rows{{"1", "6", "seven"}, {"2", "2", "2"}, {"3", "6", "seven"}}));
}

// UPDATE t SET u = 5 WHERE RecID = k: one record goes through the checked
// update (344 for a value another record has); more than one record would
// hold one value twice and is refused before anything is written; an
// unchanged Unique column does not stop the others.
TEST_F(CursorEditTest, AUniqueColumnIsWrittenIntoOneRecordAndRefusedForMore) {
    RDL_BaseObject* t = AddTable(
        "T", {{"u", kFieldTypeLong, kFieldIndexed | kFieldUnique, 0}, {"v", kFieldTypeLong, 0, 0}});
    for (const char* n : {"1", "2", "3"}) Add(t, {n, "0"});
    const std::string all = "SELECT u, v FROM T ORDER BY u";
    {
        RDL_Cursor& c = Open("SELECT u FROM T WHERE RecID = 2");
        c.GetField(1)->SetString("5");
        ASSERT_TRUE(c.UpdateAllRecords());
        EXPECT_EQ(Table()->GetWrittenCount(), 1u);
        c.GetField(1)->SetString("1");
        EXPECT_EQ(CodeOf([&] { c.UpdateAllRecords(); }), kErrFieldIsUnique);
    }
    EXPECT_EQ(Select(all), (Rows{{"1", "0"}, {"3", "0"}, {"5", "0"}}));
    {
        RDL_Cursor& c = Open("SELECT u, v FROM T");
        c.GetField(1)->SetString("7");
        c.GetField(2)->SetString("8");
        try {
            c.UpdateAllRecords();
            ADD_FAILURE() << "no refusal";
        } catch (const xKRN_Exception& e) {
            EXPECT_EQ(e.GetCode(), kErrCantBeUpdated);
            ASSERT_NE(e.GetMessage(), nullptr);
            EXPECT_NE(std::string(e.GetMessage()).find("Unique"), std::string::npos);
        }
        EXPECT_EQ(Select(all), (Rows{{"1", "0"}, {"3", "0"}, {"5", "0"}}));
        c.SetCurrentPosition(1);  // loading the row clears the changed flags
        c.GetField(2)->SetString("8");
        ASSERT_TRUE(c.UpdateAllRecords());
    }
    EXPECT_EQ(Select(all), (Rows{{"1", "8"}, {"3", "8"}, {"5", "8"}}));
}

// B extends A, and A has records of its own before B's: the numbers of
// B's parent records differ from B's own. A row of B reads, writes and
// exports its inherited columns in its parent records, never in A's own.
TEST_F(CursorEditTest, InheritedColumnsAreThoseOfTheRowsParentRecords) {
    const stored_chain::Tables t = stored_chain::MakeTables(Db());
    for (int n = 101; n <= 103; ++n) {
        stored_chain::Fill(t.a, n);
        ASSERT_NE(t.a->AddRecord(), 0u);
    }
    for (int n = 1; n <= 3; ++n) {
        stored_chain::Fill(t.b, n);
        ASSERT_NE(t.b->AddRecord(), 0u);
    }
    const std::string sql = "SELECT a_name, b_label FROM B";
    const Rows before = {{"a_name-1 odd", "b_label-1 odd"},
                         {"a_name-2", "b_label-2"},
                         {"a_name-3 odd", "b_label-3 odd"}};
    EXPECT_EQ(Select(sql), before);
    RDL_Cursor& c = Open(sql);
    c.ExportText(new KRN_FileWin(Path("b.csv").c_str()), true, ';', '\n', nullptr);
    const std::vector<uint8_t> text = datafile_test::ReadDisk(Path("b.csv"));
    EXPECT_EQ(std::string(text.begin(), text.end()),
              "a_name-1 odd;b_label-1 odd\na_name-2;b_label-2\na_name-3 odd;b_label-3 odd\n");
    c.GetField(1)->SetString("every");
    ASSERT_TRUE(c.UpdateAllRecords());
    ASSERT_TRUE(c.SetCurrentPosition(2));
    c.GetField(1)->SetString("second");
    ASSERT_TRUE(c.UpdateRecord());
    EXPECT_EQ(
        Select(sql),
        (Rows{{"every", "b_label-1 odd"}, {"second", "b_label-2"}, {"every", "b_label-3 odd"}}));
    EXPECT_EQ(Sorted(Select("SELECT a_name FROM A")), (Rows{{"a_name-101 odd"},
                                                            {"a_name-102"},
                                                            {"a_name-103 odd"},
                                                            {"every"},
                                                            {"every"},
                                                            {"second"}}));
}

// --- text transfer ---------------------------------------------------------------------

// Exported through a cursor with ',' and imported through a cursor over
// an empty table: the same rows, the documented cases aside; the rows the
// import added become the cursor's rows.
TEST_F(CursorEditTest, TextThroughTheCursorComesBackAsItWent) {
    RDL_BaseObject* src = AddTable("Src", transfer_test::kTransferColumns);
    for (size_t n = 0; n < 2 * transfer_test::kHostile.size(); ++n) {
        src->SetBlank();
        for (uint16_t i = 1; i <= src->GetFieldCount(kRDL_AllFields); ++i)
            transfer_test::SetNth(src->GetField(i), n);
        ASSERT_NE(src->AddRecord(), 0u);
    }
    AddTable("Dst", transfer_test::kTransferColumns);
    Rows sent;
    for (const uint8_t rd : {uint8_t('\r'), uint8_t('\n')}) {
        SCOPED_TRACE(rd == '\r' ? "CR" : "LF");
        RDL_Cursor& out = Open("SELECT * FROM Src ORDER BY c_long DESC");
        sent = ReadRows(out);
        ASSERT_TRUE(out.SetCurrentPosition(3));
        out.ExportText(new KRN_FileWin(Path("out.csv").c_str()), true, ',', char(rd), nullptr);
        EXPECT_EQ(out.GetCurrentPosition(), 3u);
        std::unique_ptr<RDL_Cursor> in = OpenCursor("SELECT * FROM Dst");
        ASSERT_TRUE(in->DeleteAllRecords());
        in->ImportText(new KRN_FileWin(Path("out.csv").c_str()), true, ',', char(rd), nullptr);
        EXPECT_EQ(in->GetRecordCount(), sent.size());
        // In import order, which is the export's.
        EXPECT_EQ(ReadRows(*in), transfer_test::AsImported(sent, transfer_test::kTransferColumns));
        EXPECT_EQ(Select("SELECT * FROM Dst ORDER BY c_long DESC"),
                  transfer_test::AsImported(sent, transfer_test::kTransferColumns));
    }
}

// A join's rows go out through the cursor itself: the columns of both
// tables, NULL for the outer join's missing record; the cursor is back on
// its row afterwards.
TEST_F(CursorEditTest, AJoinsRowsAreExportedColumnByColumn) {
    RDL_BaseObject* t = AddTable("T", {{"id", kFieldTypeLong, kFieldIndexed | kFieldUnique, 0},
                                       {"s", kFieldTypeString, 0, 10}});
    RDL_BaseObject* u = AddTable("U", {{"ref", kFieldTypeLong, kFieldIndexed | kFieldUnique, 0},
                                       {"x", kFieldTypeText, 0, 0}});
    Add(t, {"1", "a,b"});
    Add(t, {"2", "say \"hi\""});
    Add(t, {"3", ""});
    Add(u, {"1", "line\rend"});
    Add(u, {"3", "\""});
    RDL_Cursor& c = Open("SELECT id, s, x FROM T, U WHERE id *= ref ORDER BY id");
    ASSERT_TRUE(c.SetCurrentPosition(2));
    c.ExportText(new KRN_FileWin(Path("join.csv").c_str()), true, ',', '\n', nullptr);
    const std::vector<uint8_t> bytes = datafile_test::ReadDisk(Path("join.csv"));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
              "\"1\",\"a,b\",\"line\rend\"\n"
              "\"2\",\"say \"\"hi\"\"\",\"\"\n"
              "\"3\",\"\",\"\"\"\"\n");
    EXPECT_EQ(c.GetCurrentPosition(), 2u);
    EXPECT_EQ(ValueOf(c.GetField(1)), "2");
    // Records added by an import come back as one column of identifiers,
    // which rows of two tables cannot take, even when only one of the
    // tables has columns to fill.
    RDL_Cursor& d = Open("SELECT id, s, U.RecID FROM T, U WHERE id *= ref");
    ASSERT_FALSE(d.IsReadOnly());
    const std::string more = "\"7\",\"new\",\"\"\n";
    datafile_test::WriteDisk(Path("more.csv"), std::vector<uint8_t>(more.begin(), more.end()));
    EXPECT_EQ(CodeOf([&] {
                  d.ImportText(new KRN_FileWin(Path("more.csv").c_str()), true, ',', '\n', nullptr);
              }),
              kErrCantBeUpdated);
    EXPECT_EQ(t->GetRecordCount(), 3u);
    EXPECT_EQ(u->GetRecordCount(), 2u);
    EXPECT_EQ(d.GetRecordCount(), 3u);
}

// An import into a result with rows: old and new records as rows in
// ascending record order; duplicates of a Unique field are refused with
// 344 after the run, the records added before and after them still rows.
TEST_F(CursorEditTest, AnImportJoinsTheRowsAndReportsUniqueRefusals) {
    RDL_BaseObject* t = AddTable("T", {{"u", kFieldTypeLong, kFieldIndexed | kFieldUnique, 0},
                                       {"s", kFieldTypeString, 0, 10}});
    for (const char* n : {"1", "2", "3", "4"}) Add(t, {n, "old"});
    RDL_Cursor& c = Open("SELECT u, s FROM T WHERE u <> 2 ORDER BY u DESC");
    ASSERT_TRUE(c.SetCurrentPosition(2));
    const std::string text = "\"10\",\"new\"\r\"3\",\"dup\"\r\"11\",\"new\"\r";
    datafile_test::WriteDisk(Path("in.csv"), std::vector<uint8_t>(text.begin(), text.end()));
    EXPECT_EQ(CodeOf([&] {
                  c.ImportText(new KRN_FileWin(Path("in.csv").c_str()), true, ',', '\r', nullptr);
              }),
              kErrFieldIsUnique);
    EXPECT_EQ(c.GetCurrentPosition(), 2u);
    EXPECT_EQ(ReadRows(c),
              (Rows{{"1", "old"}, {"3", "old"}, {"4", "old"}, {"10", "new"}, {"11", "new"}}));
    // An empty file adds no row.
    datafile_test::WriteDisk(Path("empty.csv"), {});
    c.ImportText(new KRN_FileWin(Path("empty.csv").c_str()), true, ',', '\r', nullptr);
    EXPECT_EQ(c.GetRecordCount(), 5u);
}

}  // namespace
