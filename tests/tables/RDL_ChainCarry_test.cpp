// Carrying a set of an upper table's records down a two-level chain
// (TranslateSet) against the TablePtr index's own set search and a model of
// the record pairs: chains whose RecIDs agree, drift apart in runs, or
// mostly disagree, with deleted records on both levels and the lower table
// emptied, in both byte orders and both inheritance types; the sets sparse
// or dense, unsorted, with repeats, 0, RecIDs of deleted records and RecIDs
// past the table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "fields/BF_Numbers.h"
#include "fields/BF_TablePTR.h"
#include "kernel/KRN_ArraySet.h"
#include "kernel/KRN_BitSet.h"
#include "pages/KRN_SecondaryIndex.h"
#include "tables/RDL_BaseObject.h"
#include "tables/RDL_ObjectTable.h"
#include "tests/tables/RDLChainTestSupport.h"

namespace {

using rdl_test::Members;
using Records = std::vector<uint32_t>;

// How the entities are added: each through the lower object (a record on
// both levels) or the upper one alone, and which records go afterwards.
enum class Adds {
    kLower,       // every one through the lower object
    kRuns,        // runs through the lower object between runs above it
    kMostlyUpper  // one in four through the lower object, at random
};
struct Case {
    const char* mName;
    uint8_t mOrder;
    uint8_t mType;  // the inheritance type of the lower object
    Adds mAdds;
    uint32_t mDeleteEvery;  // every n-th lower record deleted (0: none)
    bool mEmptyLower;       // every lower record deleted at the end
};
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.mName;
}

constexpr Case kCases[] = {
    {"AlignedLittle", rdl_test::kLittleEndian, kRDL_ExtendsParent, Adds::kLower, 0, false},
    {"AlignedBig", rdl_test::kBigEndian, kRDL_ExtendsParent, Adds::kLower, 0, false},
    {"RunsDeletedLittle", rdl_test::kLittleEndian, kRDL_ExtendsParent, Adds::kRuns, 5, false},
    {"RunsDeletedBig", rdl_test::kBigEndian, kRDL_ExtendsParent, Adds::kRuns, 5, false},
    {"RunsRefersBig", rdl_test::kBigEndian, kRDL_RefersToParent, Adds::kRuns, 3, false},
    {"ScatteredLittle", rdl_test::kLittleEndian, kRDL_ExtendsParent, Adds::kMostlyUpper, 0, false},
    {"ScatteredRefersLittle", rdl_test::kLittleEndian, kRDL_RefersToParent, Adds::kMostlyUpper, 4,
     false},
    {"EmptiedBig", rdl_test::kBigEndian, kRDL_RefersToParent, Adds::kRuns, 0, true},
};

class ChainCarry : public rdl_test::ChainTest, public testing::WithParamInterface<Case> {
protected:
    static constexpr uint32_t kEntities = 1500;

    void Build() {
        const Case& c = GetParam();
        MakeDataBase(c.mOrder);
        mUpper = RDL_MakeBaseObject(mDataBase.get(), "U", nullptr, kRDL_NoInheritance, false);
        (new BF_LONG("u_key", kFieldIndexed))->SetTable(mUpper->GetOwnTable(), true, false);
        mLower = RDL_MakeBaseObject(mDataBase.get(), "L", mUpper, c.mType, false);
        (new BF_LONG("l_val", 0))->SetTable(mLower->GetOwnTable(), true, false);
        mUpper->Open();
        mLower->Open();
        std::mt19937 random(41 + uint32_t(c.mAdds));
        uint32_t run = 0;
        bool lower = true;
        for (uint32_t i = 0; i < kEntities; ++i) {
            if (c.mAdds == Adds::kRuns && run-- == 0) {
                lower = !lower;
                run = lower ? 20 + random() % 40 : 1 + random() % 12;
            }
            if (c.mAdds == Adds::kMostlyUpper) lower = random() % 4 == 0;
            if (c.mAdds == Adds::kLower) lower = true;
            Add(lower ? mLower : mUpper, int32_t(i));
        }
        if (c.mDeleteEvery != 0) {
            std::vector<uint32_t> gone;
            for (const auto& [up, low] : mModel)
                if (low % c.mDeleteEvery == 0) gone.push_back(up);
            for (uint32_t up : gone) Delete(up);
            // Later records may take the slots the deleted ones left.
            for (uint32_t i = 0; i < 200; ++i) Add(i % 3 == 0 ? mUpper : mLower, int32_t(i));
        }
        if (c.mEmptyLower) {
            std::vector<uint32_t> gone;
            for (const auto& [up, low] : mModel) gone.push_back(up);
            for (uint32_t up : gone) Delete(up);
        }
    }
    void Add(RDL_BaseObject* t, int32_t n) {
        t->SetBlank();
        static_cast<BF_LONG*>(t->GetFieldByName("u_key"))->SetValue(n);
        if (t == mLower) static_cast<BF_LONG*>(t->GetFieldByName("l_val"))->SetValue(n * 2);
        ASSERT_NE(t->AddRecord(), 0u);
        const KRN_Array<RDL_ObjectTable*>& chain = t->GetChain();
        if (t == mLower) mModel[chain.Get(1)->GetRecID()] = chain.Get(2)->GetRecID();
    }
    // The lower record of upper record up goes (and the upper one with it
    // when the lower one extends it).
    void Delete(uint32_t up) {
        ASSERT_TRUE(mLower->GetOwnTable()->GoToRecord(mModel.at(up)));
        ASSERT_TRUE(mLower->DeleteRecord());
        mModel.erase(up);
    }
    // The index's own set search for the values; null as it answers null.
    std::unique_ptr<KRN_ArraySet> IndexAnswer(const Records& values) {
        BF_TablePTR* ptr = mLower->GetOwnTable()->GetTablePtrField();
        KRN_SecondaryIndex* index = ptr->GetDescriptor()->mIndex;
        index->SetField(ptr);
        KRN_ArraySet copy;
        for (uint32_t v : values) copy.Append(v);
        return std::unique_ptr<KRN_ArraySet>(index->FindBySet(&copy));
    }

    RDL_BaseObject* mUpper = nullptr;  // the database owns the tables
    RDL_BaseObject* mLower = nullptr;
    std::map<uint32_t, uint32_t> mModel;  // upper RecID -> lower RecID, live pairs
};

TEST_P(ChainCarry, CarriedSetsEqualTheIndexAndTheModel) {
    Build();
    RDL_ObjectTable* upper = mLower->GetChain().Get(1);
    RDL_ObjectTable* lowerTable = mLower->GetOwnTable();
    const uint32_t physical = upper->GetPhysicalCount();
    // The lower object's current record stays through the carries.
    const bool onRecord = !mModel.empty() && lowerTable->GoToRecord(mModel.rbegin()->second);
    BF_TablePTR* ptr = lowerTable->GetTablePtrField();
    const uint64_t pointedBefore = ptr->GetUnsigned();
    const uint32_t currentBefore = lowerTable->GetRecID();

    std::mt19937 random(5);
    for (uint32_t i = 0; i < 240; ++i) {
        // Sizes from one value to most of the table; as a bit set or as an
        // unsorted array with repeats, 0 and RecIDs past the table.
        const uint32_t size = i % 4 == 0 ? physical / 2 : 1 + random() % (i % 4 == 1 ? 8 : 120);
        const bool asArray = i % 3 != 0;
        Records values;
        for (uint32_t k = 0; k < size; ++k) {
            const uint32_t kind = random() % 40;
            values.push_back(kind == 0   ? 0u
                             : kind == 1 ? physical + 1 + random() % 9
                                         : 1 + random() % physical);
            if (asArray && kind == 2) values.push_back(values.back());
        }
        std::unique_ptr<KRN_Set> set;
        if (asArray) {
            auto array = std::make_unique<KRN_ArraySet>();
            for (uint32_t v : values) array->Append(v);
            set = std::move(array);
        } else {
            auto bits = std::make_unique<KRN_BitSet>(physical);
            for (uint32_t v : values) bits->Add(v);  // ignores what lies outside
            values.clear();
            bits->ForEachMember([&](uint32_t r) { values.push_back(r); });
            set = std::move(bits);
        }
        SCOPED_TRACE(testing::Message() << "set " << i << " of " << values.size());

        // The model: the lower record of each distinct value, in value order.
        Records sorted = values;
        std::sort(sorted.begin(), sorted.end());
        sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
        Records expected;
        for (uint32_t v : sorted)
            if (const auto it = mModel.find(v); it != mModel.end()) expected.push_back(it->second);

        std::unique_ptr<KRN_ArraySet> byIndex = IndexAnswer(values);
        std::unique_ptr<KRN_Set> carried(mLower->TranslateSet(set.release(), upper));
        ASSERT_EQ(carried == nullptr, byIndex == nullptr);
        const Records byIndexMembers = Members(byIndex.release());
        EXPECT_EQ(byIndexMembers, expected);
        EXPECT_EQ(Members(carried.release()), expected);
    }
    if (onRecord) {
        EXPECT_EQ(lowerTable->GetRecID(), currentBefore);
        EXPECT_EQ(ptr->GetUnsigned(), pointedBefore);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ChainCarry, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.mName);
                         });

}  // namespace
