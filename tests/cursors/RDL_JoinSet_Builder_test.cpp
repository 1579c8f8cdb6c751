// RDL_JoinSet_Builder on hand-built cases: every outer kind with either
// side walked, as a start and as an extension, unpaired records, an empty
// side, rows without a key record, NULL keys on either side; the order of
// the rows and columns; filters; link records the passes cannot reach
// (615); no join-set file left when a step fails.
#include "cursors/RDL_JoinSet_Builder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cursors/RDL_JoinSet_Disk.h"
#include "kernel/KRN_BitSet.h"
#include "kernel/KRN_EmbededFile.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "query/SQL_LInfo.h"
#include "query/SQL_ObjectsArray.h"
#include "tables/RDL_RdbRelation.h"
#include "tests/cursors/JoinTestSupport.h"

namespace {

using join_test::Rows;
using stored_chain::Column;

const std::vector<Column> kColumns = {{"k", kFieldTypeLong, kFieldNullable, 0}};

// One link record: entries by letter ('A', 'B', 'C', 'D'), key field k.
struct Link {
    char a, b;
    uint8_t kind;
};

struct Case {
    const char* name;
    std::vector<Link> links;
    std::vector<std::vector<uint32_t>> selections;  // per FROM entry A, B, ...
    Rows rows;                                      // in FROM order, in the builder's order
    std::string columns;                            // the joined entries' order
};

class JoinBuilderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        sDataBase.Open("zendora-joinbuild");
        // k:  A 1, 2, NULL, 4   B 1, 1, NULL, 5   C 2, 1, NULL   D 5
        const std::vector<std::vector<std::optional<std::string>>> keys = {
            {"1", "2", std::nullopt, "4"},
            {"1", "1", std::nullopt, "5"},
            {"2", "1", std::nullopt},
            {"5"}};
        for (int t = 0; t < 4; ++t) {
            const std::string name(1, char('A' + t));
            sTables[t] = join_test::MakeTable(sDataBase.Get(), name.c_str(), kColumns);
            for (const auto& k : keys[t]) join_test::AddRecord(sTables[t], kColumns, {k});
        }
    }
    static void TearDownTestSuite() { sDataBase.Close(); }

    static RDL_BaseObject* Table(char c) { return sTables[c - 'A']; }

    struct Run {
        SQL_ObjectsArray from;
        SQL_LinkArray links;
        std::unique_ptr<RDL_JoinSet_Builder> builder;
    };
    // Builds the FROM list (A, B, ... as many as selections), the link
    // records and the builder; selections null for an entry leave it out.
    static std::unique_ptr<Run> Make(const Case& c) {
        auto run = std::make_unique<Run>();
        for (size_t i = 0; i < c.selections.size(); ++i) run->from.Add(sTables[i]);
        for (const Link& l : c.links) {
            RDL_BaseObject* a = Table(l.a);
            RDL_BaseObject* b = Table(l.b);
            auto* relation =
                new RDL_RdbRelation(a->GetFieldByName("k"), b->GetFieldByName("k"), true);
            run->links.Add(new SQL_LInfo(relation, true, a, b, l.kind));
        }
        auto* selections = new KRN_Array<KRN_BitSet*>(10, true);
        for (size_t i = 0; i < c.selections.size(); ++i) {
            auto* bits = new KRN_BitSet(sTables[i]->GetRecordCount());
            for (uint32_t r : c.selections[i]) bits->Add(r);
            selections->Add(bits);
        }
        run->builder = std::make_unique<RDL_JoinSet_Builder>(sDataBase.Get(), &run->from,
                                                             &run->links, selections);
        return run;
    }
    // The chain number the next join started now gets.
    static uint32_t NextChain() {
        RDL_JoinSet_Disk probe(2, sDataBase.Get());
        probe.Open();
        return KRN_EmbededFileID(probe.GetFileID()).GetOwner() + 1;
    }
    // The join-set files recorded for the chains from `first` on.
    static uint32_t JoinSetFiles(uint32_t first) {
        KRN_DataFile* host = sDataBase.Get()->GetIndexFile(true);
        uint32_t n = 0;
        for (uint32_t chain = first; chain < first + 20; ++chain)
            for (uint16_t index = 1; index <= 4; ++index)
                if (KRN_EmbededFile(host, KRN_EmbededFileID(chain, kKindJoinSet, index)).Exists())
                    ++n;
        return n;
    }

    static join_test::SuiteDataBase sDataBase;
    static RDL_BaseObject* sTables[4];
};
join_test::SuiteDataBase JoinBuilderTest::sDataBase;
RDL_BaseObject* JoinBuilderTest::sTables[4] = {};

constexpr uint8_t kInner = kSqlJoinInner;
constexpr uint8_t kKeepA = kSqlJoinKeepA;
constexpr uint8_t kKeepB = kSqlJoinKeepB;
constexpr uint8_t kBoth = kSqlJoinKeepBoth;
const std::vector<uint32_t> kAllA = {1, 2, 3, 4}, kAllB = {1, 2, 3, 4}, kAllC = {1, 2, 3};

// Links: A.k = B.k pairs (1,1), (1,2); A.k = C.k (1,2), (2,1);
// B.k = C.k (1,2), (2,2). NULL (A3, B3, C3) links nothing.
const Case kCases[] = {
    // --- start steps: the smaller selection is walked (equal counts: A) ---
    {"inner, equal counts walk A", {{'A', 'B', kInner}}, {{1, 2}, {1, 2}}, {{1, 1}, {1, 2}}, "AB"},
    {"inner, NULL keys both sides", {{'A', 'B', kInner}}, {{3}, {3}}, {}, "AB"},
    {"16, A walked: unpaired A once with 0",
     {{'A', 'B', kKeepA}},
     {{1, 2, 3}, kAllB},
     {{1, 1}, {1, 2}, {2, 0}, {3, 0}},
     "AB"},
    {"16, B walked: pairs, then A's unpaired",
     {{'A', 'B', kKeepA}},
     {kAllA, {1, 3}},
     {{1, 1}, {2, 0}, {3, 0}, {4, 0}},
     "BA"},
    {"16, A empty: nothing", {{'A', 'B', kKeepA}}, {{}, {1, 2}}, {}, "AB"},
    {"16, B empty: every A with 0", {{'A', 'B', kKeepA}}, {{1, 2}, {}}, {{1, 0}, {2, 0}}, "BA"},
    {"17, A walked: pairs, then B's unpaired",
     {{'A', 'B', kKeepB}},
     {{1, 2, 3}, kAllB},
     {{1, 1}, {1, 2}, {0, 3}, {0, 4}},
     "AB"},
    {"17, B walked: unpaired B once with 0",
     {{'A', 'B', kKeepB}},
     {kAllA, {2, 3}},
     {{1, 2}, {0, 3}},
     "BA"},
    {"17, B empty: nothing", {{'A', 'B', kKeepB}}, {{1, 2}, {}}, {}, "BA"},
    {"17, A empty: every B with 0", {{'A', 'B', kKeepB}}, {{}, {3, 4}}, {{0, 3}, {0, 4}}, "AB"},
    {"18, A walked",
     {{'A', 'B', kBoth}},
     {{1, 3}, {2, 3, 4}},
     {{1, 2}, {3, 0}, {0, 3}, {0, 4}},
     "AB"},
    {"18, B walked on a NULL key",
     {{'A', 'B', kBoth}},
     {kAllA, {3}},
     {{0, 3}, {1, 0}, {2, 0}, {3, 0}, {4, 0}},
     "BA"},
    {"18, both empty", {{'A', 'B', kBoth}}, {{}, {}}, {}, "AB"},
    {"16, the kept record's partner fails its selection",
     {{'A', 'B', kKeepA}},
     {{1}, {3, 4}},
     {{1, 0}},
     "AB"},
    // --- extensions after a start that leaves rows without B ---
    // start (A,B,16): (1,1) (1,2) (2,0) (3,0) (4,0)
    {"inner extension drops rows without a key record",
     {{'A', 'B', kKeepA}, {'B', 'C', kInner}},
     {kAllA, kAllB, kAllC},
     {{1, 1, 2}, {1, 2, 2}},
     "ABC"},
    {"16 keeps the joined rows",
     {{'A', 'B', kKeepA}, {'B', 'C', kKeepA}},
     {kAllA, kAllB, kAllC},
     {{1, 1, 2}, {1, 2, 2}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}},
     "ABC"},
    {"17 keeps the new entry's records",
     {{'A', 'B', kKeepA}, {'B', 'C', kKeepB}},
     {kAllA, kAllB, kAllC},
     {{1, 1, 2}, {1, 2, 2}, {0, 0, 1}, {0, 0, 3}},
     "ABC"},
    {"18 keeps both",
     {{'A', 'B', kKeepA}, {'B', 'C', kBoth}},
     {kAllA, kAllB, kAllC},
     {{1, 1, 2}, {1, 2, 2}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}, {0, 0, 1}, {0, 0, 3}},
     "ABC"},
    {"16 with the new entry first keeps the new entry's records",
     {{'A', 'B', kKeepA}, {'C', 'B', kKeepA}},
     {kAllA, kAllB, kAllC},
     {{1, 1, 2}, {1, 2, 2}, {0, 0, 1}, {0, 0, 3}},
     "ABC"},
    {"17 with the new entry first keeps the rows",
     {{'A', 'B', kKeepA}, {'C', 'B', kKeepB}},
     {kAllA, kAllB, kAllC},
     {{1, 1, 2}, {1, 2, 2}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}},
     "ABC"},
    {"an outer extension with an empty new selection",
     {{'A', 'B', kInner}, {'B', 'C', kKeepA}},
     {kAllA, kAllB, {}},
     {{1, 1, 0}, {1, 2, 0}},
     "ABC"},
    {"two outer extensions leave 0 in several columns",
     {{'A', 'B', kKeepA}, {'B', 'C', kKeepA}, {'C', 'D', kKeepB}},
     {kAllA, kAllB, kAllC, {1}},
     {{0, 0, 0, 1}},
     "ABCD"},
    // --- filters and passes ---
    {"an outer record met with both entries joined filters as inner",
     {{'A', 'B', kKeepA}, {'B', 'C', kKeepA}, {'A', 'C', kKeepA}},
     {kAllA, kAllB, kAllC},
     {{1, 1, 2}, {1, 2, 2}},
     "ABC"},
    {"a cycle keeps the rows where every link holds",
     {{'A', 'C', kInner}, {'B', 'C', kInner}, {'A', 'B', kInner}},
     {kAllA, kAllB, kAllC},
     {{1, 1, 2}, {1, 2, 2}},
     "CAB"},
    {"a record whose entries are not joined yet waits for the next pass",
     {{'A', 'B', kInner}, {'C', 'D', kBoth}, {'B', 'C', kInner}},
     {kAllA, kAllB, kAllC, {1}},
     {{1, 1, 2, 0}, {1, 2, 2, 0}, {0, 0, 0, 1}},
     "ABCD"},
};

TEST_F(JoinBuilderTest, HandBuiltCases) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        auto run = Make(c);
        run->builder->Run();
        std::string columns;
        for (uint32_t i = 1; i <= run->builder->GetJoinedEntries().GetCount(); ++i)
            columns += run->builder->GetJoinedEntries().Get(i)->GetName().CStr();
        KRN_Array<RDL_Object*> all;
        for (uint32_t i = 1; i <= run->from.GetCount(); ++i) all.Add(run->from.Get(i));
        std::unique_ptr<RDL_I_JoinSet> result(run->builder->TakeResult(all, false));
        EXPECT_EQ(result->GetColumnCount(), all.GetCount());
        EXPECT_EQ(join_test::ReadAll(*result), c.rows);
        // The empty inner result of an empty selection has no join columns.
        if (!c.rows.empty() || columns.size() == all.GetCount()) {
            EXPECT_EQ(columns, c.columns);
        }
        for (uint32_t i = 1; i <= run->links.GetCount(); ++i)
            EXPECT_EQ(run->links.Get(i)->mApplied, 1u) << i;
    }
}

// An inner join with an empty selection needs no lookup; its empty result
// is as wide as the table list the cursor reads, not as the FROM list.
TEST_F(JoinBuilderTest, EmptyInnerResultHasTheTableListsWidth) {
    auto run = Make({"", {{'A', 'B', kInner}, {'B', 'C', kInner}}, {kAllA, {}, kAllC}, {}, ""});
    run->builder->Run();
    EXPECT_EQ(run->links.Get(1)->mApplied, 0u);
    KRN_Array<RDL_Object*> list;
    list.Add(Table('C'));
    std::unique_ptr<RDL_I_JoinSet> result(run->builder->TakeResult(list, false));
    EXPECT_EQ(result->GetColumnCount(), 1u);
    EXPECT_EQ(result->GetRowCount(), 0u);
}

// Projection onto part of the FROM list, with neighbouring repeats dropped.
TEST_F(JoinBuilderTest, ResultFollowsTheTableList) {
    auto run = Make({"", {{'A', 'B', kKeepA}}, {kAllA, {1, 3}}, {}, ""});
    run->builder->Run();
    KRN_Array<RDL_Object*> list;
    list.Add(Table('A'));
    std::unique_ptr<RDL_I_JoinSet> result(run->builder->TakeResult(list, true));
    EXPECT_EQ(join_test::ReadAll(*result), (Rows{{1}, {2}, {3}, {4}}));
}

// Link records whose entries fall into separate groups: the passes stop
// with 615 instead of repeating for ever.
TEST_F(JoinBuilderTest, SeparateGroupsEndWithMissingLink) {
    const uint32_t first = NextChain();
    auto run = Make({"",
                     {{'A', 'B', kInner}, {'C', 'D', kInner}, {'D', 'C', kInner}},
                     {kAllA, kAllB, kAllC, {1}},
                     {},
                     ""});
    try {
        run->builder->Run();
        ADD_FAILURE() << "no exception";
    } catch (const xKRN_Exception& e) {
        EXPECT_EQ(e.GetCode(), kErrMissingLink);
    }
    run.reset();
    EXPECT_EQ(JoinSetFiles(first), 0u);
}

// A step that fails after sets were written leaves no join-set file.
TEST_F(JoinBuilderTest, FailedStepLeavesNoJoinSetFile) {
    const uint32_t first = NextChain();
    Case c{"", {{'A', 'B', kKeepA}, {'B', 'C', kInner}}, {kAllA, kAllB}, {}, ""};
    auto run = Make(c);
    run->from.Add(Table('C'));  // an entry the selections do not cover
    EXPECT_THROW(run->builder->Run(), xKRN_Exception);
    EXPECT_GT(JoinSetFiles(first), 0u);  // the builder still holds its set
    run.reset();
    EXPECT_EQ(JoinSetFiles(first), 0u);
}

}  // namespace
