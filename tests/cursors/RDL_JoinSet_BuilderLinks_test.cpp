// RDL_JoinSet_Builder over the links a database stores: an object pointer
// (Orders.o_person at Person) walked from either side, inner and outer,
// and two binary relations between the same tables, which the parser adds
// when the statement writes no join (the later ones filter). Compared with
// nested loops over the model of pointers and pairs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "cursors/RDL_JoinSet_Builder.h"
#include "fields/SQL_Condition.h"
#include "kernel/KRN_BitSet.h"
#include "kernel/KRN_Cache.h"
#include "query/RDL_Parser.h"
#include "query/SQL_ObjectsArray.h"
#include "tables/F_ObjectPTR.h"
#include "tables/KRN_Engine.h"
#include "tables/RDL_BinRelation.h"
#include "tests/cursors/JoinTestSupport.h"
#include "tests/support/SelectFixture.h"

namespace {

using join_test::Rows;

constexpr uint32_t kPersons = 6;
constexpr uint32_t kOrders = 12;
constexpr uint32_t kLoose = 5;

class JoinBuilderLinksTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        KRN_InitEngine();
        KRN_InitCaches(kMinMainCacheSize * 4);
        sDir = std::filesystem::temp_directory_path() /
               ("zendora-joinlinks-" + std::to_string(::getpid()));
        std::filesystem::remove_all(sDir);
        std::filesystem::create_directories(sDir);
        sDataBase = select_fixture::Make((sDir / "links").string()).release();
        RDL_BaseObject* person = sDataBase->GetBaseObject("Person");
        RDL_BaseObject* orders = sDataBase->GetBaseObject("Orders");
        RDL_BaseObject* loose = sDataBase->GetBaseObject("Loose");
        std::mt19937 rng(34);
        for (uint32_t p = 1; p <= kPersons; ++p) {
            person->SetBlank();
            person->GetFieldByName("p_id")->SetString(std::to_string(p * 10).c_str());
            ASSERT_EQ(person->AddRecord(), p);
        }
        auto* pointer =
            static_cast<F_ObjectPTR*>(orders->GetFieldByName(select_fixture::kPointerName));
        sPointer.assign(kOrders + 1, 0);
        for (uint32_t o = 1; o <= kOrders; ++o) {
            orders->SetBlank();
            orders->GetFieldByName("o_ref")->SetString(std::to_string(o).c_str());
            // Persons 5 and 6 get no order; some orders point nowhere.
            sPointer[o] = rng() % 4 == 0 ? 0 : 1 + rng() % 4;
            pointer->SetUnsigned(sPointer[o]);
            ASSERT_EQ(orders->AddRecord(), o);
        }
        for (uint32_t l = 1; l <= kLoose; ++l) {
            loose->SetBlank();
            loose->GetFieldByName("l_x")->SetString(std::to_string(l * 10).c_str());
            loose->AddRecord();
        }
        // Placed (Person, Orders) holds most pointer pairs and some others;
        // Billed (Orders, Person) likewise.
        auto* placed =
            static_cast<RDL_BinRelation*>(person->FindLinkByName(select_fixture::kPlacedName));
        auto* billed =
            static_cast<RDL_BinRelation*>(orders->FindLinkByName(select_fixture::kBilledName));
        ASSERT_TRUE(placed && billed);
        for (uint32_t o = 1; o <= kOrders; ++o)
            for (uint32_t p = 1; p <= kPersons; ++p) {
                const bool pointed = sPointer[o] == p;
                if (rng() % 5 < (pointed ? 4u : 1u)) placed->AddPair(p, o);
                if (rng() % 5 < (pointed ? 4u : 1u)) billed->AddPair(o, p);
            }
        // The pairs each relation keeps (one partner on the one side for
        // each record of the many side), as its own lookups give them.
        for (uint32_t p = 1; p <= kPersons; ++p) {
            for (auto [link, pairs] : {std::pair{placed, &sPlaced}, std::pair{billed, &sBilled}}) {
                std::unique_ptr<KRN_Set> found(link->FindLinked(person, p));
                if (!found) continue;
                std::unique_ptr<KRN_SetIterator> it(found->MakeIterator());
                for (bool on = it->First(); on; on = it->Next())
                    pairs->insert({p, it->GetCurrent()});
            }
        }
    }
    static void TearDownTestSuite() {
        delete sDataBase;
        sDataBase = nullptr;
        KRN_FreeCaches();
        KRN_ShutDownEngine();
        std::error_code ec;
        std::filesystem::remove_all(sDir, ec);
    }

    // The statement's rows through the builder, in FROM order, sorted.
    static Rows Join(const std::string& sql) {
        select_fixture::Cursor cursor(sDataBase, sql);
        RDL_Parser parser(&cursor);
        EXPECT_EQ(parser.Parse(), 0) << sql;
        const SQL_ObjectsArray& entries = parser.GetEntries();
        KRN_Array<KRN_BitSet*>* selections = select_fixture::Selections(parser);
        KRN_Array<RDL_Object*> all;
        for (uint32_t i = 1; i <= entries.GetCount(); ++i) all.Add(entries.Get(i));
        RDL_JoinSet_Builder builder(sDataBase, &entries, &parser.GetLinks(), selections);
        builder.Run();
        std::unique_ptr<RDL_I_JoinSet> result(builder.TakeResult(all, false));
        Rows rows = join_test::ReadAll(*result);
        std::sort(rows.begin(), rows.end());
        return rows;
    }
    static Rows Sorted(Rows rows) {
        std::sort(rows.begin(), rows.end());
        return rows;
    }

    static std::filesystem::path sDir;
    static RDL_DataBase* sDataBase;
    static std::vector<uint32_t> sPointer;
    static std::set<std::pair<uint32_t, uint32_t>> sPlaced, sBilled;  // (person, order)
};
std::filesystem::path JoinBuilderLinksTest::sDir;
RDL_DataBase* JoinBuilderLinksTest::sDataBase = nullptr;
std::vector<uint32_t> JoinBuilderLinksTest::sPointer;
std::set<std::pair<uint32_t, uint32_t>> JoinBuilderLinksTest::sPlaced,
    JoinBuilderLinksTest::sBilled;

// Orders kept whatever they point at; either side walked (whichever
// selection the conditions leave the smaller).
TEST_F(JoinBuilderLinksTest, PointerKeepingOrders) {
    for (const auto& [least, most] : {std::pair{0u, kOrders}, {50u, kOrders}, {0u, 3u}}) {
        SCOPED_TRACE(std::to_string(least) + " " + std::to_string(most));
        Rows expected;
        for (uint32_t o = 1; o <= most; ++o) {
            const uint32_t p = sPointer[o];
            expected.push_back({o, p != 0 && p * 10 >= least ? p : 0});
        }
        EXPECT_EQ(Join("SELECT * FROM Orders, Person WHERE Orders.o_person *= Person.RecID AND "
                       "Person.p_id >= " +
                       std::to_string(least) + " AND Orders.o_ref <= " + std::to_string(most)),
                  Sorted(expected));
    }
}

// Persons kept, with every order pointing at them or once with 0.
TEST_F(JoinBuilderLinksTest, PointerKeepingPersons) {
    for (uint32_t most : {kOrders, 3u}) {
        SCOPED_TRACE(most);
        Rows expected;
        for (uint32_t p = 1; p <= kPersons; ++p) {
            bool any = false;
            for (uint32_t o = 1; o <= most; ++o)
                if (sPointer[o] == p) {
                    expected.push_back({o, p});
                    any = true;
                }
            if (!any) expected.push_back({0, p});
        }
        EXPECT_EQ(Join("SELECT * FROM Orders, Person WHERE Orders.o_person =* Person.RecID AND "
                       "Orders.o_ref <= " +
                       std::to_string(most)),
                  Sorted(expected));
    }
}

// No join written: the pointer and both relations join Person and Orders,
// the later two as filters.
TEST_F(JoinBuilderLinksTest, StoredLinksAllHold) {
    Rows expected;
    for (uint32_t o = 1; o <= kOrders; ++o) {
        const uint32_t p = sPointer[o];
        if (p != 0 && sPlaced.count({p, o}) && sBilled.count({p, o})) expected.push_back({p, o});
    }
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(Join("SELECT * FROM Person, Orders"), Sorted(expected));
}

// A written join first, the stored links extending and filtering after it.
TEST_F(JoinBuilderLinksTest, StoredLinksExtendAWrittenJoin) {
    Rows expected;
    for (uint32_t l = 1; l <= kLoose; ++l)
        for (uint32_t o = 1; o <= kOrders; ++o) {
            const uint32_t p = sPointer[o];
            if (p == l && sPlaced.count({p, o}) && sBilled.count({p, o}))
                expected.push_back({l, p, o});
        }
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(Join("SELECT p_id FROM Loose, Person, Orders WHERE l_x = p_id"), Sorted(expected));
}

}  // namespace
