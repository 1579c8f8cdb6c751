// RDL_CursorTable_Base: navigation over rows 1..count (a table of moves
// over a stand-in subclass), and the per-table selections of the WHERE
// tree against a model of two tables: random conjunctions of conditions on
// either table, parsed by the real parser, each entry's selection compared
// with the records the model says pass its conditions.
#include "cursors/RDL_CursorTable_Base.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cursors/RDL_Cursor.h"
#include "fields/SQL_Condition.h"
#include "kernel/KRN_BitSet.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "query/RDL_Parser.h"
#include "tests/cursors/CursorTestSupport.h"

namespace {

using cursor_test::Members;
using cursor_test::TableModel;

// A cursor table of n rows and no fields, counting its loads.
class StandInTable : public RDL_CursorTable_Base {
public:
    explicit StandInTable(uint32_t rows) : RDL_CursorTable_Base(nullptr), mRows(rows) {}
    uint16_t GetFieldCount() override { return 0; }
    KRN_BaseField* GetField(uint16_t) override { return nullptr; }
    uint32_t GetRecordCount() override { return mRows; }
    bool AddRecord() override { return false; }
    bool DeleteRecord() override { return false; }
    bool DeleteAllRecords() override { return false; }
    bool UpdateRecord() override { return false; }
    void ImportText(KRN_File*, bool, char, char, const char*) override {}
    void ExportText(KRN_File*, bool, char, char, const char*) override {}
    void Build(RDL_Parser*) override {}
    bool IsReadOnly() override { return true; }
    void DropRecord() override {}
    bool UpdateAllRecords() override { return false; }
    void SetRecordCount(uint32_t) override {}
    void LoadCurrentRecord() override {
        ASSERT_GE(GetCurrentPosition(), 1u);
        ASSERT_LE(GetCurrentPosition(), mRows);
        mLoaded.push_back(GetCurrentPosition());
    }

    uint32_t mRows;
    std::vector<uint32_t> mLoaded;
};

TEST(CursorTableNavigation, MovesStayInsideTheRows) {
    enum Move { kFirst, kLast, kNext, kPrev, kSet };
    struct Step {
        Move mMove;
        uint32_t mArgument;
        bool mResult;
        uint32_t mPosition;  // afterwards
        bool mLoads;
    };
    struct Case {
        const char* mName;
        uint32_t mRows;
        std::vector<Step> mSteps;
    };
    const Case cases[] = {
        {"empty",
         0,
         {{kFirst, 0, false, 0, false},
          {kLast, 0, false, 0, false},
          {kNext, 0, false, 0, false},
          {kPrev, 0, false, 0, false},
          {kSet, 1, false, 0, false}}},
        {"three rows walked both ways",
         3,
         {{kNext, 0, true, 1, true},
          {kNext, 0, true, 2, true},
          {kNext, 0, true, 3, true},
          {kNext, 0, false, 3, false},
          {kPrev, 0, true, 2, true},
          {kFirst, 0, true, 1, true},
          {kPrev, 0, false, 1, false},
          {kLast, 0, true, 3, true}}},
        {"positions outside the rows",
         3,
         {{kSet, 2, true, 2, true},
          {kSet, 0, false, 0, false},
          {kPrev, 0, false, 0, false},
          {kSet, 2, true, 2, true},
          {kSet, 4, false, 0, false},
          {kNext, 0, true, 1, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mName);
        StandInTable table(c.mRows);
        for (size_t i = 0; i < c.mSteps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i + 1));
            const Step& s = c.mSteps[i];
            const size_t loads = table.mLoaded.size();
            bool result = false;
            switch (s.mMove) {
                case kFirst:
                    result = table.FirstRecord();
                    break;
                case kLast:
                    result = table.LastRecord();
                    break;
                case kNext:
                    result = table.NextRecord();
                    break;
                case kPrev:
                    result = table.PrevRecord();
                    break;
                case kSet:
                    result = table.SetCurrentPosition(s.mArgument);
                    break;
            }
            EXPECT_EQ(result, s.mResult);
            EXPECT_EQ(table.GetCurrentPosition(), s.mPosition);
            EXPECT_EQ(table.mLoaded.size(), loads + (s.mLoads ? 1 : 0));
            if (s.mLoads) {
                EXPECT_EQ(table.mLoaded.back(), s.mPosition);
            }
        }
    }
}

// Two tables, T(x indexed, y, z nullable) and U(u indexed, v), joined on
// T.x = U.u, filled at random from a small domain with deleted records.
class SelectPerTableTest : public cursor_test::EngineSuite {
protected:
    void SetUp() override {
        mDataBase = std::make_unique<cursor_test::ScratchDataBase>();
        mT.mTable = mDataBase->AddTable("T", {{"x", kFieldTypeLong, kFieldIndexed, 0},
                                              {"y", kFieldTypeLong, 0, 0},
                                              {"z", kFieldTypeLong, kFieldNullable, 0}});
        mT.mColumns = {"x", "y", "z"};
        mU.mTable = mDataBase->AddTable(
            "U", {{"u", kFieldTypeLong, kFieldIndexed, 0}, {"v", kFieldTypeShort, 0, 0}});
        mU.mColumns = {"u", "v"};
        std::mt19937 rng(20261228);
        cursor_test::FillIntegers(mT, 80, 6, rng);
        cursor_test::FillIntegers(mU, 50, 6, rng);
    }
    void TearDown() override {
        mCursor.reset();
        mDataBase.reset();
    }

    // The statement parsed by a cursor of the scratch database; the cursor
    // is deleted before the database.
    RDL_Cursor& Parse(const std::string& sql) {
        mCursor = std::make_unique<RDL_Cursor>(mDataBase->Get());
        EXPECT_EQ(mCursor->SetSQL(sql.c_str()), 0) << sql;
        return *mCursor;
    }

    std::unique_ptr<cursor_test::ScratchDataBase> mDataBase;
    TableModel mT;
    TableModel mU;
    std::unique_ptr<RDL_Cursor> mCursor;
};

// One condition on one column: its text and the model's verdict.
struct Leaf {
    std::string mText;
    std::function<bool(const std::optional<int32_t>&)> mTest;
};

Leaf MakeLeaf(const std::string& column, bool nullable, std::mt19937& rng) {
    const int32_t k = int32_t(rng() % 6);
    const std::string v = std::to_string(k);
    using V = const std::optional<int32_t>&;
    switch (rng() % (nullable ? 8 : 6)) {
        case 0:
            return {column + " = " + v, [k](V a) { return a && *a == k; }};
        // Not equal keeps the NULL records (a negated comparison).
        case 1:
            return {column + " <> " + v, [k](V a) { return !a || *a != k; }};
        case 2:
            return {column + " < " + v, [k](V a) { return a && *a < k; }};
        case 3:
            return {column + " <= " + v, [k](V a) { return a && *a <= k; }};
        case 4:
            return {column + " > " + v, [k](V a) { return a && *a > k; }};
        case 5:
            return {column + " >= " + v, [k](V a) { return a && *a >= k; }};
        case 6:
            return {column + " IS NULL", [](V a) { return !a; }};
        default:
            return {column + " IS NOT NULL", [](V a) { return a.has_value(); }};
    }
}

// The records of the model whose values pass every test.
using RecordTest = std::function<bool(const std::map<std::string, std::optional<int32_t>>&)>;
std::vector<uint32_t> Expected(const TableModel& m, const std::vector<RecordTest>& tests) {
    std::vector<uint32_t> out;
    for (const auto& [recID, values] : m.mRecords) {
        bool pass = true;
        for (const RecordTest& t : tests) pass = pass && t(values);
        if (pass) out.push_back(recID);
    }
    return out;
}

TEST_F(SelectPerTableTest, EachEntryGetsWhatAllItsConditionsSelect) {
    std::mt19937 rng(7);
    for (int round = 0; round < 60; ++round) {
        // A join, then 0 to 4 conditions in random order; each is a leaf
        // or a parenthesised OR of two leaves of one table. The ANDs of
        // conditions on different tables split one table's conditions
        // over separate subtrees.
        std::string where = "T.x = U.u";
        std::vector<RecordTest> onT, onU;
        const int n = int(rng() % 5);
        for (int i = 0; i < n; ++i) {
            const bool t = rng() % 2 == 0;
            const TableModel& m = t ? mT : mU;
            const std::string column = m.mColumns[rng() % m.mColumns.size()];
            const bool nullable = t && column == "z";
            const std::string name = std::string(t ? "T." : "U.") + column;
            Leaf a = MakeLeaf(name, nullable, rng);
            RecordTest test;
            std::string text;
            if (rng() % 4 == 0) {
                Leaf b = MakeLeaf(name, nullable, rng);
                text = "(" + a.mText + " OR " + b.mText + ")";
                test = [column, a, b](const auto& values) {
                    const auto& v = values.at(column);
                    return a.mTest(v) || b.mTest(v);
                };
            } else {
                text = a.mText;
                test = [column, a](const auto& values) { return a.mTest(values.at(column)); };
            }
            // Conditions go before or after the join at random.
            where = rng() % 2 ? where + " AND " + text : text + " AND " + where;
            (t ? onT : onU).push_back(test);
        }
        const std::string sql = "SELECT T.x FROM T, U WHERE " + where;
        SCOPED_TRACE(sql);
        RDL_Cursor& cursor = Parse(sql);
        ASSERT_NE(cursor.GetParser(), nullptr);
        std::unique_ptr<RDL_Selections> s(
            RDL_CursorTable_Base::SelectPerTable(*cursor.GetParser()));
        ASSERT_EQ(s->GetCount(), 2u);
        EXPECT_EQ(Members(*s->Get(1)), Expected(mT, onT));
        EXPECT_EQ(Members(*s->Get(2)), Expected(mU, onU));
    }
}

// The fault this pins: the later of two subtrees on one entry replaced the
// earlier one's set, so `T.x = 1` was dropped here.
TEST_F(SelectPerTableTest, SecondSubtreeOnAnEntryNarrowsTheFirst) {
    RDL_Cursor& cursor = Parse(
        "SELECT T.x FROM T, U WHERE T.x = U.u AND T.x = 1 AND U.v = 2 "
        "AND T.y = 3");
    std::unique_ptr<RDL_Selections> s(RDL_CursorTable_Base::SelectPerTable(*cursor.GetParser()));
    const RecordTest x1 = [](const auto& v) { return v.at("x") == 1; };
    const RecordTest y3 = [](const auto& v) { return v.at("y") == 3; };
    const RecordTest v2 = [](const auto& v) { return v.at("v") == 2; };
    EXPECT_EQ(Members(*s->Get(1)), Expected(mT, {x1, y3}));
    EXPECT_EQ(Members(*s->Get(2)), Expected(mU, {v2}));
}

TEST_F(SelectPerTableTest, EntriesWithoutConditionsGetEveryLiveRecord) {
    for (const char* sql :
         {"SELECT T.x FROM T, U WHERE T.x = U.u", "SELECT T.x FROM T, U WHERE U.u = T.x"}) {
        SCOPED_TRACE(sql);
        RDL_Cursor& cursor = Parse(sql);
        std::unique_ptr<RDL_Selections> s(
            RDL_CursorTable_Base::SelectPerTable(*cursor.GetParser()));
        EXPECT_EQ(Members(*s->Get(1)), Expected(mT, {}));
        EXPECT_EQ(Members(*s->Get(2)), Expected(mU, {}));
    }
}

TEST_F(SelectPerTableTest, OneTableUnderTwoAliasesGetsTwoSelections) {
    RDL_Cursor& cursor = Parse("SELECT a.x FROM T a, T b WHERE a.x = b.x AND a.y = 1 AND b.y = 2");
    std::unique_ptr<RDL_Selections> s(RDL_CursorTable_Base::SelectPerTable(*cursor.GetParser()));
    ASSERT_EQ(s->GetCount(), 2u);
    EXPECT_EQ(Members(*s->Get(1)), Expected(mT, {[](const auto& v) { return v.at("y") == 1; }}));
    EXPECT_EQ(Members(*s->Get(2)), Expected(mT, {[](const auto& v) { return v.at("y") == 2; }}));
}

// The parser refuses an OR over two entries; a tree that reaches the
// selections anyway is refused there too rather than read as an AND.
TEST_F(SelectPerTableTest, OrOrNegationOverSeveralEntriesIsRefused) {
    RDL_Cursor& cursor = Parse("SELECT T.x FROM T, U WHERE T.x = U.u");
    const SQL_ObjectsArray& entries = cursor.GetParser()->GetEntries();
    KRN_BaseField* y = mT.mTable->GetFieldByName("y");
    KRN_BaseField* v = mU.mTable->GetFieldByName("v");
    for (const bool negatedAnd : {false, true}) {
        SCOPED_TRACE(negatedAnd ? "negated AND" : "OR");
        auto* left = new SQL_Condition(kSqlOpEqual, y, "1");
        left->mEntry = entries.Get(1);
        auto* right = new SQL_Condition(kSqlOpEqual, v, "2");
        right->mEntry = entries.Get(2);
        SQL_Condition root(negatedAnd ? kSqlOpAnd : kSqlOpOr, left, right);
        root.mNegated = negatedAnd ? 1 : 0;
        try {
            std::unique_ptr<RDL_Selections> s(RDL_CursorTable_Base::SelectPerTable(entries, &root));
            ADD_FAILURE() << "no exception";
        } catch (const xKRN_Exception& e) {
            EXPECT_EQ(e.GetCode(), kErrWrongLink);
        }
    }
}

}  // namespace
