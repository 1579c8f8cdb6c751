// The sort map: field-by-field refinement against a stable sort of tuples,
// and the small cases of ties and groups.
#include "kernel/KRN_MapSet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <tuple>

#include "kernel/KRN_ArraySet.h"
#include "kernel/KRN_BitSet.h"
#include "kernel/KRN_DataFile.h"
#include "kernel/KRN_SM.h"
#include "tests/kernel/KRN_DataFileTestSupport.h"

using namespace datafile_test;

namespace {

// Supplies an open data file and sort maps filled with chosen values, which KRN_MapSet then uses
// as sort fields. The tests follow its working order: load the selected records, load the first
// field's keys, sort the pairs, find the ties, then refine the tied runs with further fields. The
// sorted records and the group starts are read out at the end. FindTies depends on the sort before
// it, because equal keys must be neighbours to be seen as a run.
class KrnMapSet : public DataFileTest {
protected:
    void SetUp() override {
        DataFileTest::SetUp();
        mDataFile = std::make_unique<KRN_DataFile>(Path("maps.dat").c_str());
        mDataFile->Create(4096, 1, 0);
        mDataFile->Open();
    }
    void TearDown() override {
        // The maps were built with a pointer to the data file, so they go first.
        mMaps.clear();
        mDataFile.reset();
        DataFileTest::TearDown();
    }
    // A sort map holding values[r] for record r.
    KRN_SM* Map(const std::vector<uint32_t>& values) {
        // The number in the identifier is the count of maps made so far plus one, which keeps the
        // maps of a test apart within the one data file.
        auto m = std::make_unique<KRN_SM>(uint32_t(values.size()), mDataFile.get(),
                                          KRN_SM::MakeID(1, uint16_t(mMaps.size() + 1)));
        m->Create();
        m->Open();
        for (uint32_t r = 0; r < values.size(); ++r) m->Put(r, values[r]);
        mMaps.push_back(std::move(m));
        // The pointer stays valid when mMaps grows, since only the unique_ptrs move, not the maps.
        // The fixture remains the owner.
        return mMaps.back().get();
    }
    static std::vector<uint32_t> Items(const KRN_ArraySet& s) {
        return std::vector<uint32_t>(s.GetItems(), s.GetItems() + s.GetCount());
    }
    static std::vector<uint32_t> Members(const KRN_BitSet& s) {
        std::vector<uint32_t> out;
        s.ForEachMember([&out](uint32_t r) { out.push_back(r); });
        return out;
    }

    std::unique_ptr<KRN_DataFile> mDataFile;
    // Declared after mDataFile, so the maps are also destroyed before it if TearDown doesn't clear
    // them.
    std::vector<std::unique_ptr<KRN_SM>> mMaps;
};

TEST_F(KrnMapSet, RefinementMatchesAStableSortOfTuples) {
    // The fixed seed repeats the same rounds on each run, so the round number in a failure message
    // is enough to find the case again.
    std::mt19937 rng(77);
    for (int round = 0; round < 12; ++round) {
        const uint32_t records = 1 + rng() % 400;
        const uint32_t fields = 1 + rng() % 3;
        // Records are numbered from 1, so each field needs one slot more than there are records.
        std::vector<std::vector<uint32_t>> values(fields, std::vector<uint32_t>(records + 1));
        std::vector<bool> ascending(fields);
        for (uint32_t f = 0; f < fields; ++f) {
            const uint32_t spread = 1 + rng() % 6;  // few distinct values: many ties
            for (auto& v : values[f]) v = rng() % spread;
            ascending[f] = rng() % 2;
        }
        std::vector<KRN_SM*> maps;
        for (auto& v : values) maps.push_back(Map(v));
        KRN_BitSet selection(records);
        for (uint32_t r = 1; r <= records; ++r)
            if (rng() % 3) selection.Add(r);
        const uint32_t n = selection.CountSet();

        KRN_MapSet map(n);
        map.LoadRecords(selection);
        map.LoadKeys(maps[0]);
        map.mAscending = ascending[0];
        // With nothing selected, mPairs + n - 1 would point before the array. The sort takes an
        // inclusive last pair.
        if (n) {
            if (ascending[0])
                KRN_MapSet::SortPairsAscending(map.mPairs, map.mPairs + n - 1);
            else
                KRN_MapSet::SortPairsDescending(map.mPairs, map.mPairs + n - 1);
        }
        map.FindTies();
        uint32_t used = 1;
        // Refinement ends early once no ties are left, so used tells how many fields really took
        // part.
        while (map.HasTies() && used < fields) {
            map.RefineTies(maps[used], ascending[used]);
            ++used;
        }
        std::unique_ptr<KRN_BitSet> groups(map.MakeGroupStartSet());
        std::unique_ptr<KRN_ArraySet> sorted(map.MakeArraySet());

        // The expected order starts as the selection's members, and the stable sort keeps that
        // order among equal tuples.
        std::vector<uint32_t> want = Members(selection);
        // Descending fields are negated so that one ascending comparison serves both directions;
        // 64 bits hold the negative of any 32-bit value.
        auto key = [&](uint32_t r, uint32_t f) {
            return ascending[f] ? int64_t(values[f][r]) : -int64_t(values[f][r]);
        };
        // Fields that were not used count as 0 here. If two of three fields settle the order, the
        // third is 0 for every record. More than three fields would need a longer tuple.
        auto tuple = [&](uint32_t r) {
            return std::make_tuple(key(r, 0), fields > 1 && used > 1 ? key(r, 1) : 0,
                                   fields > 2 && used > 2 ? key(r, 2) : 0);
        };
        std::stable_sort(want.begin(), want.end(),
                         [&](uint32_t a, uint32_t b) { return tuple(a) < tuple(b); });
        EXPECT_EQ(Items(*sorted), want) << "round " << round;
        // Group starts are positions counted from 1, so index 0 gives 1.
        std::vector<uint32_t> starts;
        for (uint32_t i = 0; i < want.size(); ++i)
            if (i == 0 || tuple(want[i]) != tuple(want[i - 1])) starts.push_back(i + 1);
        EXPECT_EQ(Members(*groups), starts) << "round " << round;
    }
}

TEST_F(KrnMapSet, TiesAreRefinedIntoDenseOrdinals) {
    // Records 8 and 2 tie at 5, record 4 has 7; the second field orders them.
    std::vector<uint32_t> first(10, 0), second(10, 0);
    first[8] = 5, first[2] = 5, first[4] = 7;
    second[8] = 30, second[2] = 10, second[4] = 1;
    KRN_SM* a = Map(first);
    KRN_SM* b = Map(second);
    KRN_BitSet sel(10);
    for (uint32_t r : {2u, 4u, 8u}) sel.Add(r);
    KRN_MapSet map(3);
    map.LoadRecords(sel);
    map.LoadKeys(a);
    KRN_MapSet::SortPairsAscending(map.mPairs, map.mPairs + 2);
    map.FindTies();
    EXPECT_TRUE(map.HasTies());
    std::unique_ptr<KRN_BitSet> before(map.MakeGroupStartSet());
    // The sorted keys are 5, 5, 7: the tied pair starts at position 1 and record 4 at position 3.
    EXPECT_EQ(Members(*before), std::vector<uint32_t>({1, 3}));
    map.RefineTies(b, true);
    EXPECT_FALSE(map.HasTies());
    // Within the tie, 10 comes before 30, so record 2 precedes record 8. Record 4 stays last
    // although its second value, 1, is the lowest, because refinement orders only inside a tied
    // run.
    EXPECT_EQ(map.mPairs[0].mRecID, 2u);
    EXPECT_EQ(map.mPairs[1].mRecID, 8u);
    EXPECT_EQ(map.mPairs[2].mRecID, 4u);
    // The keys are now ordinals 1, 2, 3 and no longer the field values 5 and 7.
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(map.mPairs[i].mKey, i + 1);
    std::unique_ptr<KRN_BitSet> all(map.MakeGroupStartSet());
    EXPECT_EQ(all->CountSet(), 3u);
}

TEST_F(KrnMapSet, StillTiedRunsKeepOneOrdinalAndRecordOrder) {
    std::vector<uint32_t> first(10, 1), second(10, 4);
    KRN_BitSet sel(10);
    for (uint32_t r : {9u, 3u, 6u}) sel.Add(r);
    KRN_MapSet map(3);
    map.LoadRecords(sel);
    map.LoadKeys(Map(first));
    KRN_MapSet::SortPairsDescending(map.mPairs, map.mPairs + 2);
    map.FindTies();
    map.RefineTies(Map(second), false);
    EXPECT_TRUE(map.HasTies());
    // The second field can't split the run, so all three pairs share ordinal 1 rather than taking
    // that field's value 4.
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(map.mPairs[i].mKey, 1u);
    std::unique_ptr<KRN_ArraySet> sorted(map.MakeArraySet());
    // Descending order applies to keys only; tied records still come out by rising record number.
    EXPECT_EQ(Items(*sorted), std::vector<uint32_t>({3, 6, 9}));
}

TEST_F(KrnMapSet, EmptyMapDoesNothing) {
    KRN_MapSet map(0);
    KRN_BitSet none(5);
    map.LoadRecords(none);
    map.LoadKeys(Map({1, 2, 3}));
    map.FindTies();
    // Without ties the next field isn't needed, so a null map must be accepted here.
    map.RefineTies(nullptr, true);
    std::unique_ptr<KRN_ArraySet> sorted(map.MakeArraySet());
    EXPECT_EQ(sorted->GetCount(), 0u);
    std::unique_ptr<KRN_BitSet> groups(map.MakeGroupStartSet());
    EXPECT_EQ(groups->GetBitCount(), 0u);
}

}  // namespace
