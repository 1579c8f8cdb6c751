// Calculated fields of a child over a field its parent's table stores,
// updated through the child and the grandchild: the values, NULL flags and
// index keys of the calculated fields follow the parent's field, as a model
// of the entities says, before and after the database is opened again.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kernel/KRN_Language.h"
#include "tables/KRN_Engine.h"
#include "tests/tables/RDLChainTestSupport.h"

namespace {

using rdl_test::ChainTest;
using rdl_test::Text;

KRN_BaseField* AddCalculated(RDL_BaseObject* t, const char* name, const char* method,
                             KRN_FieldFlags flags) {
    KRN_BaseField* f = KRN_CreateField(name, kFieldTypeLong);
    f->SetMethod(method, false, false);
    f->SetFlags(flags, false);
    f->SetTable(t->GetOwnTable(), true, true);
    return f;
}

class InheritedCalculatedUpdate : public ChainTest,
                                  public ::testing::WithParamInterface<rdl_test::ByteOrderCase> {
protected:
    void SetUp() override {
        ChainTest::SetUp();
        KRN_ShutDownEngine();
        KRN_InitEngine();
        MakeDataBase(GetParam().mOrder);
        mA = MakeTable("A", nullptr, kRDL_NoInheritance,
                       {{"a_val", kFieldTypeLong, kFieldNullable}, {"a_tag", kFieldTypeLong, 0}});
        mB = MakeTable("B", mA, kRDL_ExtendsParent, {{"b_own", kFieldTypeLong, 0}});
        AddCalculated(mB, "b_twice", "IFNULL(a_val, 0) * 2", kFieldIndexed)->CompileMethod();
        AddCalculated(mB, "b_plus", "a_val + 1", kFieldIndexed | kFieldNullable)
            ->CompileMethod();
        mC = MakeTable("C", mB, kRDL_ExtendsParent, {{"c_own", kFieldTypeLong, 0}});
        for (RDL_BaseObject* t : {mA, mB, mC}) t->Open();
    }
    void TearDown() override {
        ChainTest::TearDown();
        KRN_ShutDownEngine();
        KRN_InitLanguages();
    }

    struct Entity {
        RDL_BaseObject* through;  // mB or mC
        bool inC;
        uint32_t bRecID;          // its record in B's table
        std::optional<int32_t> val;
    };
    static void SetVal(RDL_BaseObject* t, std::optional<int32_t> v) {
        KRN_BaseField* f = t->GetFieldByName("a_val");
        if (v)
            f->SetString(std::to_string(*v).c_str());
        else
            f->SetBlank();
    }
    void Add(RDL_BaseObject* t, std::optional<int32_t> v) {
        t->SetBlank();
        SetVal(t, v);
        t->GetFieldByName("a_tag")->SetString("5");
        ASSERT_NE(t->AddRecord(), 0u);
        mEntities.push_back({t, t == mC, t->GetChain().Get(2)->GetRecID(), v});
    }
    void GoTo(const Entity& e) {
        RDL_ObjectTable* own = e.through->GetOwnTable();
        for (bool on = own->FirstRecord(); on; on = own->NextRecord(false)) {
            if (e.through == mB && own->GetRecID() == e.bRecID) return;
            if (e.through == mC && own->GetParentRecID() == e.bRecID) return;
        }
        FAIL() << "no record for B record " << e.bRecID;
    }
    // Values and NULL flags through each entity's own object, and the
    // searches of both calculated fields for every value a record had or has.
    void ExpectModel(const std::set<int32_t>& probed) {
        for (const Entity& e : mEntities) {
            SCOPED_TRACE("B record " + std::to_string(e.bRecID));
            GoTo(e);
            EXPECT_EQ(Text(e.through->GetFieldByName("b_twice")),
                      std::to_string(e.val ? *e.val * 2 : 0));
            EXPECT_EQ(Text(e.through->GetFieldByName("b_plus")),
                      e.val ? std::to_string(*e.val + 1) : "<null>");
        }
        KRN_BaseField* twice = mB->GetFieldByName("b_twice");
        KRN_BaseField* plus = mB->GetFieldByName("b_plus");
        for (int32_t v : probed) {
            SCOPED_TRACE("value " + std::to_string(v));
            std::vector<uint32_t> twiceModel, plusModel;
            for (const Entity& e : mEntities) {
                if (e.val.value_or(0) * 2 == v) twiceModel.push_back(e.bRecID);
                if (e.val && *e.val + 1 == v) plusModel.push_back(e.bRecID);
            }
            std::sort(twiceModel.begin(), twiceModel.end());
            std::sort(plusModel.begin(), plusModel.end());
            EXPECT_EQ(field_test::Members(twice->FindValue(&v)), twiceModel);
            EXPECT_EQ(field_test::Members(plus->FindValue(&v)), plusModel);
        }
        std::vector<uint32_t> nulls;
        for (const Entity& e : mEntities)
            if (!e.val) nulls.push_back(e.bRecID);
        std::sort(nulls.begin(), nulls.end());
        EXPECT_EQ(field_test::Members(plus->FindNulls()), nulls);
    }

    std::vector<Entity> mEntities;
};

TEST_P(InheritedCalculatedUpdate, KeysAndNullFlagsFollowTheParentsField) {
    Add(mB, 1);
    Add(mB, 2);
    Add(mB, std::nullopt);
    Add(mC, 3);
    Add(mC, 2);
    std::set<int32_t> probed = {0, 2, 3, 4, 6};
    ExpectModel(probed);
    struct Step {
        size_t entity;
        std::optional<int32_t> val;
    };
    // Only the parent's field changes, through the child or the grandchild:
    // a new value, to NULL, from NULL, and the value it already had.
    const Step steps[] = {{0, 10}, {1, std::nullopt}, {2, 7}, {3, std::nullopt},
                          {4, 20}, {3, 3},            {0, 10}};
    for (const Step& s : steps) {
        Entity& e = mEntities[s.entity];
        SCOPED_TRACE("update of B record " + std::to_string(e.bRecID));
        GoTo(e);
        SetVal(e.through, s.val);
        e.through->UpdateRecord();
        e.val = s.val;
        for (const Entity& m : mEntities)
            if (m.val) probed.insert({*m.val * 2, *m.val + 1});
        ExpectModel(probed);
    }
    // The structure saved and loaded again: the methods compile anew and
    // the keys written above are the ones searched.
    mDataBase->SaveStructure();
    ReopenDataBase();
    mA = mDataBase->GetBaseObject("A");
    mB = mDataBase->GetBaseObject("B");
    mC = mDataBase->GetBaseObject("C");
    ASSERT_TRUE(mA && mB && mC);
    for (Entity& e : mEntities) e.through = e.inC ? mC : mB;
    ExpectModel(probed);
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, InheritedCalculatedUpdate,
                         ::testing::ValuesIn(rdl_test::kByteOrderCases),
                         [](const ::testing::TestParamInfo<rdl_test::ByteOrderCase>& info) {
                             return std::string(rdl_test::ByteOrderName(info.param.mOrder));
                         });

}  // namespace
