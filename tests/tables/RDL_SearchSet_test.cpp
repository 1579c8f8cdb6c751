// The search set's groups and conditions on the chain fixture's A, B and C:
// the group list, one condition per field, the used marks per table, and
// which fields get a query text.
#include "tables/RDL_SearchSet.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/tables/RDLChainTestSupport.h"

namespace {

class SearchSetTest : public rdl_test::ChainTest {
protected:
    void SetUp() override {
        ChainTest::SetUp();
        MakeDataBase(rdl_test::kLittleEndian);
        BuildTables();
    }
    KRN_BaseField* FieldOf(RDL_BaseObject* t, const char* name) { return t->GetFieldByName(name); }
};

TEST_F(SearchSetTest, GroupList) {
    RDL_SearchSet set(mB);
    EXPECT_EQ(set.GetTable(), mB);
    EXPECT_EQ(set.GetGroupCount(), 1);
    ASSERT_NE(set.GetGroup(1), nullptr);
    EXPECT_EQ(set.GetGroup(1)->GetConditionCount(), 0u);
    EXPECT_EQ(set.GetGroup(0), nullptr);
    EXPECT_EQ(set.GetGroup(2), nullptr);
    auto* second = new RDL_SearchGroup;
    auto* third = new RDL_SearchGroup;
    set.AppendGroup(second);
    set.AppendGroup(third);
    EXPECT_EQ(set.GetGroupCount(), 3);
    EXPECT_EQ(set.GetGroup(2), second);
    EXPECT_EQ(set.GetGroup(3), third);
    EXPECT_EQ(set.GetGroup(4), nullptr);
    EXPECT_EQ(third->GetPrevious(), second);
    EXPECT_EQ(second->GetNext(), third);
    EXPECT_EQ(set.GetGroup(1)->GetPrevious(), nullptr);
    EXPECT_EQ(third->GetNext(), nullptr);
}

TEST_F(SearchSetTest, OneConditionPerField) {
    RDL_SearchSet set(mB);
    RDL_SearchGroup& g = *set.GetGroup(1);
    g.SetCondition(FieldOf(mB, "a_long"), "> 5");
    g.SetCondition(FieldOf(mB, "b_count"), "3");
    g.GetCondition(1)->mUsed = 1;
    g.SetCondition(FieldOf(mB, "a_long"), "< 2");
    ASSERT_EQ(g.GetConditionCount(), 2u);
    EXPECT_STREQ(g.GetCondition(1)->mText.CStr(), "< 2");
    EXPECT_EQ(g.GetCondition(1)->mUsed, 1);  // the mark stays with the condition
    EXPECT_STREQ(g.GetCondition(2)->mText.CStr(), "3");
    g.ResetUsed();
    EXPECT_EQ(g.GetCondition(1)->mUsed, 0);
}

// Conditions on B's fields (inherited ones included) and on C's: each
// object marks and receives only its own.
TEST_F(SearchSetTest, MarksAndTextsPerTable) {
    RDL_SearchSet set(mB);
    RDL_SearchGroup& g = *set.GetGroup(1);
    g.SetCondition(FieldOf(mB, "a_name"), "x");
    g.SetCondition(FieldOf(mC, "c_note"), "y");
    g.SetCondition(FieldOf(mB, "b_day"), "NULL");
    EXPECT_FALSE(g.MarkTableUsed(mA));
    EXPECT_TRUE(g.MarkTableUsed(mC));
    EXPECT_FALSE(g.MarkTableUsed(mC));
    EXPECT_EQ(g.GetCondition(1)->mUsed, 0);
    EXPECT_EQ(g.GetCondition(2)->mUsed, 1);

    for (int run = 0; run < 2; ++run) {
        g.PassToFields(mB);
        ASSERT_NE(FieldOf(mB, "a_name")->GetQueryText(), nullptr);
        EXPECT_STREQ(FieldOf(mB, "a_name")->GetQueryText()->CStr(), "x");
        EXPECT_STREQ(FieldOf(mB, "b_day")->GetQueryText()->CStr(), "NULL");
        // A's own field and C's are other objects' fields.
        EXPECT_EQ(FieldOf(mA, "a_name")->GetQueryText(), nullptr);
        EXPECT_EQ(FieldOf(mC, "c_note")->GetQueryText(), nullptr);
        // The condition keeps its text for the next evaluation.
        EXPECT_STREQ(g.GetCondition(1)->mText.CStr(), "x");
        FieldOf(mB, "a_name")->SetQueryText(nullptr);
        FieldOf(mB, "b_day")->SetQueryText(nullptr);
    }
}

}  // namespace
