// RDL_JoinSet_Ram::Sort against std::stable_sort of a model: join rows of
// a table with itself (0 for a missing record), one to three keys in either
// direction over a nullable integer (ranked by its sort map), an indexed
// integer and a word-indexed string (no rank map: ordered by whole values),
// with ties, NULLs, deleted records and RecID-0 rows. Run starts and group
// starts are checked against the model's changes of key; one-table sets
// (the table sort) against the model's keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "cursors/RDL_JoinSet_Ram.h"
#include "kernel/KRN_ArraySet.h"
#include "kernel/KRN_BitSet.h"
#include "kernel/KRN_Exception.h"
#include "tables/RDL_SortOrder.h"
#include "tests/cursors/JoinTestSupport.h"

namespace {

using join_test::Rows;
using stored_chain::Column;

const std::vector<Column> kColumns = {{"k", kFieldTypeLong, kFieldNullable, 0},
                                      {"w", kFieldTypeString, kFieldIndexed | kFieldByWords, 20},
                                      {"v", kFieldTypeLong, kFieldIndexed, 0}};
const char* const kWords[] = {"ant", "bee", "cat", "dog", "eel"};

// A record's values as the model compares them.
struct Model {
    std::optional<int> k;
    std::string w;
    int v = 0;
};

// Key fields: 0 k, 1 w, 2 v.
struct Key {
    int field;
    uint32_t column;
    bool ascending;
};

class JoinSetSortTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        sDataBase.Open("zendora-joinsort");
        sTable = join_test::MakeTable(sDataBase.Get(), "S", kColumns);
        std::mt19937 rng(7);
        std::vector<uint32_t> dropped;
        for (int i = 0; i < 40; ++i) {
            Model m;
            if (rng() % 4 != 0) m.k = int(rng() % 4);
            m.w = kWords[rng() % 5];
            m.v = int(rng() % 6) - 2;
            const uint32_t r = join_test::AddRecord(
                sTable, kColumns,
                {m.k ? std::optional<std::string>(std::to_string(*m.k)) : std::nullopt, m.w,
                 std::to_string(m.v)});
            if (rng() % 7 == 0)
                dropped.push_back(r);
            else
                sModel[r] = m;
        }
        join_test::DeleteRecords(sTable, dropped);
    }
    static void TearDownTestSuite() { sDataBase.Close(); }

    static KRN_BaseField* Field(int f) { return sTable->GetFieldByName(kColumns[f].mName); }

    // <0, 0, >0 as record a sorts before, with or after b by one field
    // ascending: no record first, then NULL, then the values. A missing
    // record never ties with NULL or the lowest value (a sort map's entry
    // 0 is a flag that can equal their rank): rows that differ there stay
    // apart under DISTINCT.
    static int Compare(int f, uint32_t a, uint32_t b) {
        if (a == 0 || b == 0) return (a != 0) - (b != 0);
        const Model& x = sModel.at(a);
        const Model& y = sModel.at(b);
        switch (f) {
            case 0:
                if (!x.k || !y.k) return bool(x.k) - bool(y.k);
                return (*x.k > *y.k) - (*x.k < *y.k);
            case 1:
                return x.w.compare(y.w) < 0 ? -1 : (x.w == y.w ? 0 : 1);
            default:
                return (x.v > y.v) - (x.v < y.v);
        }
    }
    static int CompareRows(const std::vector<Key>& keys, size_t upTo,
                           const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
        for (size_t i = 0; i < upTo && i < keys.size(); ++i) {
            const Key& k = keys[i];
            const int c = Compare(k.field, a[k.column], b[k.column]);
            if (c != 0) return k.ascending ? c : -c;
        }
        return 0;
    }
    static std::vector<uint32_t> Starts(const std::vector<Key>& keys, size_t upTo,
                                        const Rows& rows) {
        std::vector<uint32_t> starts;
        for (size_t p = 0; p < rows.size(); ++p)
            if (p == 0 || CompareRows(keys, upTo, rows[p - 1], rows[p]) != 0)
                starts.push_back(uint32_t(p + 1));
        return starts;
    }
    static std::vector<uint32_t> Members(const KRN_BitSet* set) {
        std::vector<uint32_t> out;
        if (set) set->ForEachMember([&](uint32_t r) { out.push_back(r); });
        return out;
    }
    static std::string Describe(const std::vector<Key>& keys) {
        std::string out;
        for (const Key& k : keys)
            out += std::string(kColumns[k.field].mName) + "@" + std::to_string(k.column) +
                   (k.ascending ? " asc, " : " desc, ");
        return out;
    }
    static std::unique_ptr<RDL_SortOrder> Order(const std::vector<Key>& keys) {
        auto order = std::make_unique<RDL_SortOrder>();
        for (const Key& k : keys) order->Append(0, k.ascending ? 1 : 0, Field(k.field), k.column);
        return order;
    }

    static join_test::SuiteDataBase sDataBase;
    static RDL_BaseObject* sTable;
    static std::map<uint32_t, Model> sModel;
};
join_test::SuiteDataBase JoinSetSortTest::sDataBase;
RDL_BaseObject* JoinSetSortTest::sTable = nullptr;
std::map<uint32_t, Model> JoinSetSortTest::sModel;

TEST_F(JoinSetSortTest, JoinedRowsMatchStableSortOfTheModel) {
    std::mt19937 rng(39);
    std::vector<uint32_t> live;
    for (const auto& [r, m] : sModel) live.push_back(r);
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        Rows rows(rng() % 30);
        for (auto& row : rows)
            for (int c = 0; c < 2; ++c)
                row.push_back(rng() % 6 == 0 ? 0 : live[rng() % live.size()]);
        std::vector<Key> keys(1 + rng() % 3);
        for (Key& k : keys) k = {int(rng() % 3), uint32_t(rng() % 2), rng() % 2 == 0};
        const uint16_t level = uint16_t(1 + rng() % (keys.size() + 1));
        SCOPED_TRACE(Describe(keys));

        RDL_JoinSet_Ram set(2, 0u, true);
        for (const auto& row : rows) set.WriteRow(row.data());
        const auto order = Order(keys);
        KRN_BitSet* groups = nullptr;
        KRN_BitSet* finals = nullptr;
        const uint16_t result = set.Sort(order.get(), &groups, level, &finals);
        std::unique_ptr<KRN_BitSet> groupsHold(groups), finalsHold(finals);

        Rows expected = rows;
        std::stable_sort(expected.begin(), expected.end(), [&](const auto& a, const auto& b) {
            return CompareRows(keys, keys.size(), a, b) < 0;
        });
        ASSERT_EQ(join_test::ReadAll(set), expected);
        if (rows.empty()) {
            EXPECT_EQ(result, 0u);
            continue;
        }
        EXPECT_EQ(Members(finals), Starts(keys, keys.size(), expected));
        EXPECT_EQ(Members(groups), Starts(keys, level, expected));
        // 1 for one key; else 1 + the keys applied, refinement ending
        // where no ties are left.
        uint16_t want = 1;
        if (keys.size() > 1) {
            want = 2;
            for (size_t j = 2; j <= keys.size(); ++j) {
                if (Starts(keys, j - 1, expected).size() == expected.size()) break;
                want = uint16_t(j + 1);
            }
        }
        EXPECT_EQ(result, want);
        EXPECT_EQ(set.GetKeysApplied(), want);
    }
}

// One table's selected records: the table sort orders them unless a key
// has no rank map. Compared by keys only: ties are the table sort's.
TEST_F(JoinSetSortTest, OneTableSetsCompareByKeys) {
    std::mt19937 rng(40);
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        auto* items = new KRN_ArraySet();
        for (const auto& [r, m] : sModel)
            if (rng() % 3 != 0) items->Append(r);
        std::vector<uint32_t> records(items->GetItems(), items->GetItems() + items->GetCount());
        RDL_JoinSet_Ram set(1, items, false);
        std::vector<Key> keys(1 + rng() % 3);
        for (Key& k : keys) k = {int(rng() % 3), 0, rng() % 2 == 0};
        SCOPED_TRACE(Describe(keys));
        const auto order = Order(keys);
        const uint16_t level = uint16_t(1 + rng() % (keys.size() + 1));
        KRN_BitSet* finals = nullptr;
        KRN_BitSet* groups = nullptr;
        set.Sort(order.get(), &groups, level, &finals);
        std::unique_ptr<KRN_BitSet> finalsHold(finals), groupsHold(groups);
        const Rows got = join_test::ReadAll(set);
        ASSERT_EQ(got.size(), records.size());
        std::vector<uint32_t> sorted;
        for (const auto& row : got) sorted.push_back(row[0]);
        EXPECT_TRUE(std::is_permutation(sorted.begin(), sorted.end(), records.begin()));
        for (size_t p = 1; p < got.size(); ++p)
            ASSERT_LE(CompareRows(keys, keys.size(), got[p - 1], got[p]), 0) << p;
        EXPECT_EQ(Members(finals), Starts(keys, keys.size(), got));
        // Groups past the last key are the runs of the whole order.
        EXPECT_EQ(Members(groups), Starts(keys, level, got));
    }
}

// Distinct rows are the run starts: rows that differ only in a key no
// rank map orders stay apart.
TEST_F(JoinSetSortTest, DistinctKeepsRowsThatDifferOnlyInAnUnrankedKey) {
    uint32_t a = 0, b = 0;
    for (const auto& [r, m] : sModel)
        for (const auto& [s, n] : sModel)
            if (m.k == n.k && m.v == n.v && m.w != n.w && a == 0) {
                a = r;
                b = s;
            }
    ASSERT_NE(a, 0u) << "the model holds no such pair";
    RDL_JoinSet_Ram set(1, 0u, true);
    for (uint32_t r : {a, b, a}) set.WriteRow(&r);
    const auto order = Order({{0, 0, true}, {2, 0, true}, {1, 0, false}});
    KRN_BitSet* distinct = nullptr;
    EXPECT_EQ(set.Sort(order.get(), nullptr, 0, &distinct), 4u);
    std::unique_ptr<KRN_BitSet> hold(distinct);
    ASSERT_NE(distinct, nullptr);
    set.RetainRows(distinct);
    const Rows got = join_test::ReadAll(set);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_GT(Compare(1, got[0][0], got[1][0]), 0);  // descending by the word
}

// A word-indexed field a child inherits keeps its values in the parent's
// table: the child's records are read through their TablePtr.
TEST_F(JoinSetSortTest, UnrankedInheritedKeyReadsTheParentsRecords) {
    const std::vector<Column> parentColumns = {
        {"pw", kFieldTypeString, kFieldIndexed | kFieldByWords, 20}};
    const std::vector<Column> childColumns = {{"cx", kFieldTypeLong, 0, 0}};
    RDL_BaseObject* parent =
        stored_chain::MakeTable(sDataBase.Get(), "SP", nullptr, kRDL_NoInheritance, parentColumns);
    RDL_BaseObject* child =
        stored_chain::MakeTable(sDataBase.Get(), "SC", parent, kRDL_ExtendsParent, childColumns);
    parent->Open();
    child->Open();
    // Parent records of their own first, so the child's numbers differ.
    for (const char* w : {"zzz", "yyy", "xxx"}) join_test::AddRecord(parent, parentColumns, {w});
    std::map<uint32_t, std::string> words;
    for (const char* w : {"bee", "dog", "ant", "cat"}) {
        child->SetBlank();
        child->GetFieldByName("pw")->SetString(w);
        child->GetFieldByName("cx")->SetString("1");
        words[child->AddRecord()] = w;
    }
    RDL_JoinSet_Ram set(1, 0u, true);
    for (const auto& [r, w] : words) set.WriteRow(&r);
    RDL_SortOrder order;
    order.Append(0, 0, child->GetFieldByName("pw"), 0);
    EXPECT_EQ(set.Sort(&order, nullptr, 0, nullptr), 1u);
    std::vector<std::string> got;
    for (const auto& row : join_test::ReadAll(set)) got.push_back(words.at(row[0]));
    EXPECT_EQ(got, (std::vector<std::string>{"dog", "cat", "bee", "ant"}));
}

TEST_F(JoinSetSortTest, EdgesOfTheInterface) {
    const auto order = Order({{0, 0, true}});
    RDL_JoinSet_Ram empty(2, 0u, true);
    EXPECT_EQ(empty.Sort(order.get(), nullptr, 1, nullptr), 0u);
    RDL_JoinSet_Ram set(2, 0u, true);
    const uint32_t row[2] = {sModel.begin()->first, 0};
    set.WriteRow(row);
    RDL_SortOrder none;
    EXPECT_EQ(set.Sort(&none, nullptr, 1, nullptr), 0u);
    // A final-run-starts output that holds a set is left alone.
    auto* given = new KRN_BitSet(5);
    KRN_BitSet* finals = given;
    EXPECT_EQ(set.Sort(order.get(), nullptr, 1, &finals), 1u);
    EXPECT_EQ(finals, given);
    delete given;
    EXPECT_EQ(join_test::ReadAll(set), (Rows{{row[0], 0}}));
    // A key naming a column the rows lack.
    const auto wide = Order({{0, 5, true}});
    EXPECT_THROW(set.Sort(wide.get(), nullptr, 1, nullptr), xKRN_Exception);
}

}  // namespace
