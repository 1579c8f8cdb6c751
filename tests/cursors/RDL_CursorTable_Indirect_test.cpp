// RDL_CursorTable_Indirect through RDL_Cursor: every field type read through
// a result column equals the base record's value; one-table results
// (selection, DISTINCT, ORDER BY by name and by number, an unranked key)
// against a model of the table; the read-only decision; the build's
// errors as the cursor's code; the clean-up of a failed build.
#include "cursors/RDL_CursorTable_Indirect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "cursors/RDL_Cursor.h"
#include "cursors/RDL_I_JoinSet.h"
#include "fields/BF_BLOB.h"
#include "fields/KRN_FieldFactory.h"
#include "fields/KRN_ValueText.h"
#include "kernel/KRN_ErrorCode.h"
#include "tables/F_ObjectPTR.h"
#include "tables/RDL_BinRelation.h"
#include "tables/RDL_ObjectTable.h"
#include "tests/cursors/CursorTestSupport.h"

namespace {

using stored_chain::Column;
using Rows = std::vector<std::vector<std::string>>;

using cursor_test::ValueOf;

class IndirectTableTest : public cursor_test::CursorSuite {
protected:
    // A fresh cursor over sql, opened; the code Open returned.
    int32_t Open(const std::string& sql) {
        mCursor = std::make_unique<RDL_Cursor>(Db());
        const int32_t parsed = mCursor->SetSQL(sql.c_str());
        if (parsed != 0) return parsed;
        return mCursor->Open();
    }
    // Every row of the open cursor, each column's ValueOf.
    Rows ReadRows() {
        std::vector<std::vector<std::string>> rows;
        for (bool on = mCursor->FirstRecord(); on; on = mCursor->NextRecord()) {
            std::vector<std::string> row;
            for (uint16_t i = 1; i <= mCursor->GetFieldCount(); ++i)
                row.push_back(ValueOf(mCursor->GetField(i)));
            rows.push_back(row);
        }
        return rows;
    }
    // The record identifiers of the current row.
    std::vector<uint32_t> RowRecords() const {
        RDL_I_JoinSet* set = Table()->GetJoinSet();
        std::vector<uint32_t> row(set->GetColumnCount(), 0);
        set->SeekRow(mCursor->GetCurrentPosition());
        set->ReadRow(row.data());
        return row;
    }
    RDL_CursorTable_Indirect* Table() const {
        return dynamic_cast<RDL_CursorTable_Indirect*>(mCursor->GetCursorTable());
    }
};

// One column of every class, nullable where the class allows it.
const std::vector<Column> kEveryType = {{"f_bool", kFieldTypeBoolean, 0, 0},
                                        {"f_byte", kFieldTypeByte, kFieldNullable, 0},
                                        {"f_short", kFieldTypeShort, 0, 0},
                                        {"f_ushort", kFieldTypeUShort, 0, 0},
                                        {"f_long", kFieldTypeLong, kFieldIndexed, 0},
                                        {"f_ulong", kFieldTypeULong, 0, 0},
                                        {"f_medium", kFieldTypeMedium, 0, 0},
                                        {"f_umedium", kFieldTypeUMedium, 0, 0},
                                        {"f_llong", kFieldTypeLLong, 0, 0},
                                        {"f_ullong", kFieldTypeULLong, 0, 0},
                                        {"f_float", kFieldTypeFloat, 0, 0},
                                        {"f_double", kFieldTypeDouble, kFieldNullable, 0},
                                        {"f_string", kFieldTypeString, kFieldIndexed, 16},
                                        {"f_varchar", kFieldTypeVarChar, kFieldNullable, 200},
                                        {"f_date", kFieldTypeDate, 0, 0},
                                        {"f_time", kFieldTypeTime, 0, 0},
                                        {"f_datetime", kFieldTypeDateTime, 0, 0},
                                        {"f_fixbin", kFieldTypeFixedBinary, 0, 0},
                                        {"f_varbin", kFieldTypeVarBinary, 0, 0},
                                        {"f_text", kFieldTypeText, 0, 0},
                                        {"f_blob", kFieldTypeBLOB, 0, 0},
                                        {"f_picture", kFieldTypePicture, 0, 0}};

// The n-th record's value of f; NULL for every third n where allowed.
void SetValue(KRN_BaseField* f, int n) {
    if ((f->GetFlags() & kFieldNullable) != 0 && n % 3 == 0) {
        f->SetBlank();
        return;
    }
    switch (f->GetType()) {
        case kFieldTypeDate: {
            const int32_t v = KRN_PackDate(1990 + n, uint32_t(1 + n % 12), uint32_t(1 + n % 28));
            f->SetData(&v);
            return;
        }
        case kFieldTypeTime: {
            const uint32_t v = KRN_PackTime(uint32_t(n % 24), uint32_t(n * 7 % 60), 5);
            f->SetData(&v);
            return;
        }
        case kFieldTypeDateTime: {
            const int64_t v = KRN_PackDateTime(KRN_PackDate(2001, 2, uint32_t(1 + n)),
                                               KRN_PackTime(3, uint32_t(n), 9));
            f->SetData(&v);
            return;
        }
        case kFieldTypeFixedBinary:
        case kFieldTypeVarBinary:
            f->SetString(n % 2 ? "0A0B0C" : "FF00");
            return;
        case kFieldTypeBLOB:
        case kFieldTypePicture: {
            const std::string bytes(size_t(n * 331 % 5000), char('a' + n));
            static_cast<BF_BLOB*>(f)->WriteData(bytes.data(), uint32_t(bytes.size()), 0);
            return;
        }
        case kFieldTypeBoolean:
            f->SetString(n % 2 ? "1" : "0");
            return;
        case kFieldTypeFloat:
        case kFieldTypeDouble:
            f->SetString((std::to_string(n) + ".375").c_str());
            return;
        case kFieldTypeString:
        case kFieldTypeVarChar:
        case kFieldTypeText:
            f->SetString(("text " + std::to_string(n) + std::string(size_t(n % 5), 'z')).c_str());
            return;
        case kFieldTypeShort:
        case kFieldTypeMedium:
        case kFieldTypeLLong:
            f->SetString(std::to_string(-1000 * n - 7).c_str());
            return;
        default:
            f->SetString(std::to_string(1000 * n + 7).c_str());
    }
}

TEST_F(IndirectTableTest, EveryFieldTypeReadsAsTheBaseRecord) {
    RDL_BaseObject* target = mDataBase->AddTable("Target", {{"t_x", kFieldTypeLong, 0, 0}});
    RDL_BaseObject* all =
        stored_chain::MakeTable(Db(), "Every", nullptr, kRDL_NoInheritance, kEveryType);
    KRN_BaseField* twice = KRN_CreateField("f_twice", kFieldTypeLong);
    twice->SetMethod("f_long * 2", false, false);
    twice->SetTable(all->GetOwnTable(), true, false);
    RDL_CurrentDataBase = Db();
    auto* pointer = new F_ObjectPTR("f_pointer", target, kRDL_DeletionClear);  // Every owns it
    pointer->SetTable(all->GetOwnTable(), true, false);
    all->Open();
    for (int n = 1; n <= 4; ++n) {
        target->GetField(1)->SetString(std::to_string(n).c_str());
        target->AddRecord();
    }
    for (int n = 1; n <= 7; ++n) {
        all->SetBlank();
        for (const Column& c : kEveryType) SetValue(all->GetFieldByName(c.mName), n);
        pointer->SetUnsigned(uint32_t(1 + n % 4));
        all->AddRecord();
    }
    {  // one deleted record in the middle
        KRN_ArraySet gone;
        gone.Append(4);
        all->DeleteRecords(&gone);
    }

    ASSERT_EQ(Open("SELECT **, RecID FROM Every WHERE f_long <> 3007"), 0);
    const uint16_t columns = all->GetFieldCount(kRDL_AllFields);
    ASSERT_EQ(mCursor->GetFieldCount(), columns + 1);
    std::set<KRN_FieldType> types;
    uint32_t rows = 0;
    for (bool on = mCursor->FirstRecord(); on; on = mCursor->NextRecord()) {
        ++rows;
        const uint32_t recID = RowRecords()[0];
        ASSERT_TRUE(all->GetOwnTable()->GoToRecord(recID));
        for (uint16_t i = 1; i <= columns; ++i) {
            KRN_BaseField* base = all->GetField(i);
            KRN_BaseField* column = mCursor->GetField(i);
            SCOPED_TRACE(std::string(base->GetName().CStr()) + " of record " +
                         std::to_string(recID));
            ASSERT_NE(column, nullptr);
            EXPECT_EQ(column->GetType(), base->GetType());
            EXPECT_EQ(column->GetOrigin(), base);
            EXPECT_EQ(ValueOf(column), ValueOf(base));
            types.insert(base->GetType());
        }
        KRN_BaseField* id = mCursor->GetField(columns + 1);
        EXPECT_EQ(id->GetType(), kFieldTypeID);
        EXPECT_EQ(ValueOf(id), std::to_string(recID));
        types.insert(id->GetType());
    }
    EXPECT_EQ(rows, 5u);  // 7 added, record 4 deleted, record 3 left out
    for (const Column& c : kEveryType) EXPECT_TRUE(types.count(c.mType)) << c.mName;
    EXPECT_TRUE(types.count(kFieldTypeID));
    EXPECT_TRUE(types.count(kFieldTypeObjectPtr));
}

// --- one-table results against a model ------------------------------------------------

class OneTableResultTest : public IndirectTableTest {
protected:
    void SetUp() override {
        IndirectTableTest::SetUp();
        mP = mDataBase->AddTable("P", {{"k", kFieldTypeLong, kFieldIndexed, 0},
                                       {"n", kFieldTypeLong, kFieldNullable, 0},
                                       {"s", kFieldTypeString, kFieldIndexed, 12},
                                       {"w", kFieldTypeString, kFieldIndexed | kFieldByWords, 20}});
        std::mt19937 rng(99);
        const char* words[] = {"pear", "apple", "fig", "kiwi", "plum"};
        for (uint32_t i = 0; i < 150; ++i) {
            mP->SetBlank();
            Record r;
            r.k = int32_t(rng() % 8);
            if (rng() % 5 != 0) r.n = int32_t(rng() % 4);
            r.s = words[rng() % 5];
            r.w = std::string(words[rng() % 5]) + " " + words[rng() % 2];
            mP->GetFieldByName("k")->SetString(std::to_string(r.k).c_str());
            if (r.n) mP->GetFieldByName("n")->SetString(std::to_string(*r.n).c_str());
            mP->GetFieldByName("s")->SetString(r.s.c_str());
            mP->GetFieldByName("w")->SetString(r.w.c_str());
            mModel[mP->AddRecord()] = r;
        }
        KRN_ArraySet gone;
        for (const auto& [recID, r] : mModel)
            if (recID % 9 == 4) gone.Append(recID);
        mP->DeleteRecords(&gone);
        for (uint32_t i = 1; i <= gone.GetCount(); ++i) mModel.erase(gone.Get(i));
    }

    struct Record {
        int32_t k = 0;
        std::optional<int32_t> n;
        std::string s, w;
        std::string Text(char column) const {
            switch (column) {
                case 'k':
                    return std::to_string(k);
                case 'n':
                    return n ? std::to_string(*n) : "<null>";
                case 's':
                    return s;
                default:
                    return w;
            }
        }
    };
    // The model's rows of the columns named (each a letter), in RecID order,
    // of the records that pass.
    template <class Pass>
    std::vector<std::vector<std::string>> ModelRows(const std::string& columns, Pass pass) const {
        std::vector<std::vector<std::string>> rows;
        for (const auto& [recID, r] : mModel) {
            if (!pass(r)) continue;
            std::vector<std::string> row;
            for (char c : columns) row.push_back(r.Text(c));
            rows.push_back(row);
        }
        return rows;
    }

    RDL_BaseObject* mP = nullptr;
    std::map<uint32_t, Record> mModel;
};

Rows Sorted(Rows rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
}

// The key columns of each row (0-based positions).
Rows Keys(const Rows& rows, const std::vector<size_t>& keys) {
    Rows out;
    for (const auto& row : rows) {
        std::vector<std::string> key;
        for (size_t k : keys) key.push_back(row[k]);
        out.push_back(key);
    }
    return out;
}

TEST_F(OneTableResultTest, SelectionComesInRecordOrder) {
    ASSERT_EQ(Open("SELECT k, n, s FROM P WHERE k >= 3 AND n <> 2"), 0);
    EXPECT_EQ(ReadRows(), ModelRows("kns", [](const Record& r) { return r.k >= 3 && r.n != 2; }));
    EXPECT_FALSE(mCursor->IsReadOnly());  // one table: editable

    ASSERT_EQ(Open("SELECT s FROM P WHERE k = 99"), 0);
    EXPECT_EQ(mCursor->GetRecordCount(), 0u);
    EXPECT_FALSE(mCursor->FirstRecord());
    EXPECT_EQ(mCursor->GetCurrentPosition(), 0u);
}

TEST_F(OneTableResultTest, OrderByNameAndNumberSortsTheKeys) {
    // Integer keys only, as a text's order is its language's: the model
    // compares numbers.
    struct Case {
        const char* mSQL;
        const char* mColumns;
        std::vector<size_t> mKeys;
        std::vector<bool> mAscending;
    };
    const Case cases[] = {
        {"SELECT k, s FROM P ORDER BY k", "ks", {0}, {true}},
        {"SELECT k, s FROM P ORDER BY 1 DESC", "ks", {0}, {false}},
        {"SELECT s, k, n FROM P WHERE k < 6 ORDER BY 2, 3 DESC", "skn", {1, 2}, {true, false}},
        {"SELECT n, k FROM P ORDER BY n DESC, k", "nk", {0, 1}, {false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mSQL);
        ASSERT_EQ(Open(c.mSQL), 0);
        const Rows got = ReadRows();
        const bool all = std::string(c.mSQL).find("WHERE") == std::string::npos;
        Rows want = ModelRows(c.mColumns, [all](const Record& r) { return all || r.k < 6; });
        // The same rows, and their keys in order (NULL lowest).
        EXPECT_EQ(Sorted(got), Sorted(want));
        auto value = [](const std::string& t) { return t == "<null>" ? INT64_MIN : std::stoll(t); };
        std::stable_sort(want.begin(), want.end(), [&](const auto& a, const auto& b) {
            for (size_t i = 0; i < c.mKeys.size(); ++i) {
                const int64_t x = value(a[c.mKeys[i]]), y = value(b[c.mKeys[i]]);
                if (x != y) return c.mAscending[i] ? x < y : x > y;
            }
            return false;
        });
        EXPECT_EQ(Keys(got, c.mKeys), Keys(want, c.mKeys));
    }
}

TEST_F(OneTableResultTest, DistinctKeepsOneOfEachRow) {
    for (const char* sql : {"SELECT DISTINCT k, s FROM P", "SELECT DISTINCT n FROM P WHERE k > 2",
                            "SELECT DISTINCT k, n FROM P ORDER BY n DESC"}) {
        SCOPED_TRACE(sql);
        ASSERT_EQ(Open(sql), 0);
        const std::string text = sql;
        const std::string columns = text.find("k, s") != std::string::npos   ? "ks"
                                    : text.find("k, n") != std::string::npos ? "kn"
                                                                             : "n";
        const bool all = text.find("WHERE") == std::string::npos;
        Rows want = ModelRows(columns, [all](const Record& r) { return all || r.k > 2; });
        want = Sorted(want);
        want.erase(std::unique(want.begin(), want.end()), want.end());
        EXPECT_EQ(Sorted(ReadRows()), want);
    }
}

// A key indexed by words has no rank map. DISTINCT used to drop rows that
// differed only in such a key: every distinct row now stays.
TEST_F(OneTableResultTest, DistinctOnAnUnrankedKeyDropsNoDistinctRow) {
    ASSERT_EQ(Open("SELECT DISTINCT k, w FROM P"), 0);
    const Rows got = ReadRows();
    Rows want = Sorted(ModelRows("kw", [](const Record&) { return true; }));
    want.erase(std::unique(want.begin(), want.end()), want.end());
    std::set<std::vector<std::string>> distinct(got.begin(), got.end());
    EXPECT_EQ(Rows(distinct.begin(), distinct.end()), want);
    EXPECT_EQ(got.size(), want.size()) << "a row kept twice";
}

// ORDER BY on an unranked key used to be skipped: the rows now follow the
// key's whole values (lower-case words, ordered alike by every language).
TEST_F(OneTableResultTest, OrderByAnUnrankedKeyOrdersByValue) {
    ASSERT_EQ(Open("SELECT w, k FROM P WHERE k < 5 ORDER BY w, k DESC"), 0);
    const Rows got = ReadRows();
    Rows want = ModelRows("wk", [](const Record& r) { return r.k < 5; });
    EXPECT_EQ(Sorted(got), Sorted(want));
    std::stable_sort(want.begin(), want.end(), [](const auto& a, const auto& b) {
        if (a[0] != b[0]) return a[0] < b[0];
        return std::stoi(a[1]) > std::stoi(b[1]);
    });
    EXPECT_EQ(got, want);
}

TEST_F(OneTableResultTest, BuildErrorsBecomeTheCursorsCode) {
    RDL_BaseObject* other = mDataBase->AddTable("Q", {{"q", kFieldTypeLong, kFieldIndexed, 0}});
    (void)other;
    // An ORDER BY key whose table gives no column: 640, no table kept.
    EXPECT_EQ(Open("SELECT P.k FROM P, Q WHERE P.k = Q.q ORDER BY Q.q"), kErrOrderByField);
    EXPECT_EQ(mCursor->GetCursorTable(), nullptr);
    EXPECT_TRUE(mCursor->IsReadOnly());
    EXPECT_EQ(mCursor->GetRecordCount(), 0u);
    EXPECT_EQ(cursor_test::JoinSetFiles(Db()), 0u);
}

// --- the read-only decision -----------------------------------------------------------

TEST_F(IndirectTableTest, ReadOnlyWhenALinkHasAManySide) {
    RDL_BaseObject* a = mDataBase->AddTable("A", {{"a_x", kFieldTypeLong, kFieldIndexed, 0}});
    RDL_BaseObject* b = mDataBase->AddTable("B", {{"b_y", kFieldTypeLong, kFieldIndexed, 0}});
    RDL_BaseObject* c = mDataBase->AddTable("C", {{"c_z", kFieldTypeLong, kFieldIndexed, 0}});
    // A and B pair one to one; B and C one to many.
    RDL_CurrentDataBase = Db();
    auto* ab = new RDL_BinRelation("AB", false);  // the database's list holds it
    ab->AddBranch(a, kRDL_OneSide, 0, false);
    ab->AddBranch(b, kRDL_OneSide, 0, false);
    ab->Open();
    auto* bc = new RDL_BinRelation("BC", false);
    bc->AddBranch(b, kRDL_OneSide, 0, false);
    bc->AddBranch(c, kRDL_ManySide, 0, false);
    bc->Open();
    for (int n = 1; n <= 3; ++n)
        for (RDL_BaseObject* t : {a, b, c}) {
            t->GetField(1)->SetString(std::to_string(n).c_str());
            t->AddRecord();
        }
    for (uint32_t n = 1; n <= 3; ++n) {
        ASSERT_TRUE(ab->AddPair(n, n));
        ASSERT_TRUE(bc->AddPair(n, 4 - n));
    }
    struct Case {
        const char* mSQL;
        bool mReadOnly;
        uint32_t mColumns;  // of each join row: the tables that give a field
    };
    // clang-format off
    const Case cases[] = {
        {"SELECT a_x FROM A", false, 1},
        {"SELECT a_x, b_y FROM A, B", false, 2},
        {"SELECT b_y, c_z FROM B, C", true, 2},
        // One table gives the columns: its records can be edited whatever
        // the joins behind the rows.
        {"SELECT a_x FROM A, B, C", false, 1},
        {"SELECT c_z, a_x FROM A, B, C", true, 2},
    };
    // clang-format on
    for (const Case& k : cases) {
        SCOPED_TRACE(k.mSQL);
        ASSERT_EQ(Open(k.mSQL), 0);
        EXPECT_EQ(mCursor->IsReadOnly(), k.mReadOnly);
        EXPECT_EQ(Table()->GetJoinSet()->GetColumnCount(), k.mColumns);
        EXPECT_EQ(mCursor->GetRecordCount(), 3u);
        if (k.mReadOnly) {
            EXPECT_FALSE(mCursor->UpdateRecord());
            EXPECT_EQ(mCursor->GetErrorCode(), kErrCantBeUpdated);
        }
    }
    // The rows pair what the links pair: a_x = n with b_y = n, and b_y = n
    // with c_z = 4 - n.
    // Joined by the stored links alone: the ORDER BY after the FROM list
    // used to be read from the wrong place (603).
    ASSERT_EQ(Open("SELECT a_x, b_y, c_z FROM A, B, C ORDER BY 1"), 0);
    EXPECT_EQ(ReadRows(), (Rows{{"1", "1", "3"}, {"2", "2", "2"}, {"3", "3", "1"}}));
}

// Joined rows through the cursor: each result field reads its own entry's
// column (one table under two aliases), and a left outer join's row
// without a partner shows that table's fields blank.
TEST_F(IndirectTableTest, JoinedRowsReadEachEntrysRecord) {
    RDL_BaseObject* t = mDataBase->AddTable(
        "T", {{"id", kFieldTypeLong, kFieldIndexed, 0}, {"up", kFieldTypeLong, kFieldIndexed, 0}});
    RDL_BaseObject* u = mDataBase->AddTable(
        "U", {{"ref", kFieldTypeLong, kFieldIndexed, 0}, {"note", kFieldTypeString, 0, 12}});
    // T: id 1..5, up = id / 2 (a tree); U: notes for ids 2 and 4 (twice).
    for (int n = 1; n <= 5; ++n) {
        t->GetFieldByName("id")->SetString(std::to_string(n).c_str());
        t->GetFieldByName("up")->SetString(std::to_string(n / 2).c_str());
        t->AddRecord();
    }
    for (const auto& [ref, note] :
         std::vector<std::pair<int, const char*>>{{2, "two"}, {4, "four"}, {4, "vier"}}) {
        u->GetFieldByName("ref")->SetString(std::to_string(ref).c_str());
        u->GetFieldByName("note")->SetString(note);
        u->AddRecord();
    }
    ASSERT_EQ(Open("SELECT c.id, p.id FROM T c, T p WHERE c.up = p.id"), 0);
    EXPECT_EQ(Sorted(ReadRows()), (Rows{{"2", "1"}, {"3", "1"}, {"4", "2"}, {"5", "2"}}));

    ASSERT_EQ(Open("SELECT T.id, U.note FROM T, U WHERE T.id *= U.ref"), 0);
    EXPECT_EQ(Sorted(ReadRows()), (Rows{{"1", "<null>"},
                                        {"2", "two"},
                                        {"3", "<null>"},
                                        {"4", "four"},
                                        {"4", "vier"},
                                        {"5", "<null>"}}));
}

}  // namespace
