// Bit sets and their iterator: random operations against a std::vector<bool>
// model at sizes around the byte and word boundaries, then the size rule, the
// range and iteration cases, and the bits above the bit count, which must
// never count, iterate or spread into another set.
#include "kernel/KRN_BitSet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernel/KRN_ArraySet.h"

namespace {

// Bit counts around every byte, 32-bit and 64-bit word boundary, and a large one.
const uint32_t kSizes[] = {0, 1, 7, 8, 9, 31, 32, 33, 63, 64, 65, 127, 128, 129, 1000};

// Model: model[r] for records 1..n; model[0] is unused.
using Model = std::vector<bool>;

std::vector<uint32_t> Members(const Model& m) {
    std::vector<uint32_t> out;
    for (uint32_t r = 1; r < m.size(); ++r)
        if (m[r]) out.push_back(r);
    return out;
}

KRN_BitSet Build(uint32_t n, const std::vector<uint32_t>& members) {
    KRN_BitSet s(n);
    for (uint32_t r : members) s.Add(r);
    return s;
}

std::vector<uint32_t> WalkForward(const KRN_Set& s) {
    std::unique_ptr<KRN_SetIterator> it(s.MakeIterator());
    std::vector<uint32_t> out;
    for (bool ok = it->First(); ok; ok = it->Next()) out.push_back(it->GetCurrent());
    return out;
}

std::vector<uint32_t> WalkBackward(const KRN_Set& s) {
    std::unique_ptr<KRN_SetIterator> it(s.MakeIterator());
    std::vector<uint32_t> out;
    for (bool ok = it->Last(); ok; ok = it->Prev()) out.push_back(it->GetCurrent());
    std::reverse(out.begin(), out.end());
    return out;
}

// True when no bit after bit n of the storage is set.
bool SpareBitsClear(const KRN_BitSet& s) {
    const uint8_t* bytes = s.GetBytes();
    for (uint64_t b = s.GetBitCount(); b < uint64_t(s.GetByteCount()) * 8; ++b)
        if ((bytes[b / 8] >> (b % 8)) & 1) return false;
    return true;
}

// Everything observable about the set agrees with the model.
void ExpectMatches(const KRN_BitSet& s, const Model& m, const std::string& where) {
    SCOPED_TRACE(where);
    uint32_t n = uint32_t(m.size() - 1);
    std::vector<uint32_t> want = Members(m);
    ASSERT_EQ(s.GetBitCount(), n);
    ASSERT_TRUE(SpareBitsClear(s));
    ASSERT_EQ(s.CountSet(), want.size());
    ASSERT_EQ(s.IsEmpty(), want.empty());
    for (uint32_t r = 0; r <= n + 1; ++r) ASSERT_EQ(s.Contains(r), r >= 1 && r <= n && m[r]) << r;
    ASSERT_EQ(WalkForward(s), want);
    ASSERT_EQ(WalkBackward(s), want);
    for (uint32_t k = 0; k <= want.size() + 1; ++k)
        ASSERT_EQ(s.FindNth(k), k >= 1 && k <= want.size() ? want[k - 1] : 0) << "k=" << k;

    // GoToNth then Next continues in order.
    KRN_BitSetIterator it(s);
    for (uint32_t k = 1; k <= want.size(); ++k) {
        ASSERT_TRUE(it.GoToNth(k));
        ASSERT_EQ(it.GetCurrent(), want[k - 1]);
        ASSERT_EQ(it.NextItem(), k < want.size() ? want[k] : 0);
    }
    ASSERT_FALSE(it.GoToNth(uint32_t(want.size() + 1)));

    int32_t first, last;
    s.GetUsedWordRange(first, last);
    int32_t words = int32_t(s.GetByteCount() / 4);
    if (want.empty()) {
        ASSERT_EQ(first, words);
        ASSERT_EQ(last, words - 1);
    } else {
        ASSERT_EQ(first, int32_t((want.front() - 1) / 32));
        ASSERT_EQ(last, int32_t((want.back() - 1) / 32));
    }

    // Conversions both ways keep the members.
    KRN_ArraySet asArray(s);
    ASSERT_TRUE(asArray.IsSorted());
    ASSERT_EQ(std::vector<uint32_t>(asArray.GetItems(), asArray.GetItems() + asArray.GetCount()),
              want);
    KRN_BitSet back(n, asArray);
    ASSERT_EQ(WalkForward(back), want);
}

class Oracle {
public:
    explicit Oracle(uint32_t seed) : mRng(seed) {}

    uint32_t Below(uint32_t m) { return m == 0 ? 0 : uint32_t(mRng() % m); }
    uint32_t AnySize() { return kSizes[Below(std::size(kSizes))]; }

    // A random model of n records with a random density.
    Model RandomModel(uint32_t n) {
        Model m(n + 1, false);
        uint32_t density = Below(5);  // 0 empty .. 4 full
        for (uint32_t r = 1; r <= n; ++r) m[r] = Below(4) < density;
        return m;
    }

private:
    std::mt19937 mRng;
};

KRN_BitSet FromModel(const Model& m) {
    return Build(uint32_t(m.size() - 1), Members(m));
}

// ------------------------------------------------------------------------

TEST(BitSetOracle, RandomOperationsMatchModel) {
    for (uint32_t n : kSizes) {
        Oracle rnd(12345 + n);
        KRN_BitSet s(n);
        Model m(n + 1, false);
        for (int step = 0; step < 300; ++step) {
            uint32_t op = rnd.Below(10);
            std::string where = "n=" + std::to_string(n) + " step=" + std::to_string(step) +
                                " op=" + std::to_string(op);
            switch (op) {
                case 0: {  // add or remove a record, 0 and n + 1 included
                    uint32_t r = rnd.Below(n + 2);
                    if (rnd.Below(2)) {
                        s.Add(r);
                        if (r >= 1 && r <= n) m[r] = true;
                    } else {
                        s.Remove(r);
                        if (r >= 1 && r <= n) m[r] = false;
                    }
                    break;
                }
                case 1: {  // range, possibly from 0 or past n
                    uint32_t from = rnd.Below(n + 3);
                    uint32_t to = rnd.Below(n + 3);
                    s.SetRange(from, to);
                    for (uint32_t r = std::max<uint32_t>(from, 1); r <= std::min(to, n); ++r)
                        m[r] = true;
                    break;
                }
                case 2:
                    s.Invert();
                    for (uint32_t r = 1; r <= n; ++r) m[r] = !m[r];
                    break;
                case 3:
                case 4:
                case 5: {  // in-place operation with a set of any size
                    Model om = rnd.RandomModel(rnd.AnySize());
                    KRN_BitSet other = FromModel(om);
                    uint32_t on = uint32_t(om.size() - 1);
                    for (uint32_t r = 1; r <= n; ++r) {
                        bool o = r <= on && om[r];
                        m[r] = op == 3 ? (m[r] || o) : op == 4 ? (m[r] && o) : (m[r] && !o);
                    }
                    if (op == 3) s.Union(other);
                    if (op == 4) s.Intersect(other);
                    if (op == 5) s.Subtract(other);
                    ExpectMatches(other, om, where + " operand");
                    break;
                }
                case 6:
                case 7: {  // new set from two, operands unchanged
                    Model om = rnd.RandomModel(rnd.AnySize());
                    KRN_BitSet other = FromModel(om);
                    uint32_t rn = op == 6 ? std::max<uint32_t>(n, uint32_t(om.size() - 1))
                                          : std::min<uint32_t>(n, uint32_t(om.size() - 1));
                    Model rm(rn + 1, false);
                    for (uint32_t r = 1; r <= rn; ++r) {
                        bool a = r <= n && m[r];
                        bool b = r < om.size() && om[r];
                        rm[r] = op == 6 ? (a || b) : (a && b);
                    }
                    std::unique_ptr<KRN_BitSet> made(
                        rnd.Below(2) ? (op == 6 ? KRN_BitSet::MakeUnion(s, other)
                                                : KRN_BitSet::MakeIntersection(s, other))
                                     : (op == 6 ? KRN_BitSet::MakeUnion(other, s)
                                                : KRN_BitSet::MakeIntersection(other, s)));
                    ExpectMatches(*made, rm, where + " made");
                    ExpectMatches(other, om, where + " operand");
                    break;
                }
                case 8:
                    if (rnd.Below(8) == 0) {
                        s.Clear();
                        m.assign(n + 1, false);
                    }
                    break;
                case 9: {  // the copy is independent of the original
                    KRN_BitSet copy(s);
                    copy.Invert();
                    Model cm = m;
                    for (uint32_t r = 1; r <= n; ++r) cm[r] = !cm[r];
                    ExpectMatches(copy, cm, where + " copy");
                    break;
                }
            }
            ExpectMatches(s, m, where);
        }
    }
}

TEST(BitSetStorage, ByteCountIsNextMultipleOfFourAboveBytesNeeded) {
    struct Case {
        uint32_t bits, bytes;
    } cases[] = {{0, 0}, {1, 4}, {10, 4}, {24, 4}, {25, 8}, {32, 8}, {33, 8}, {64, 12}, {65, 12}};
    for (const Case& c : cases) {
        KRN_BitSet s(c.bits);
        EXPECT_EQ(s.GetByteCount(), c.bytes) << c.bits;
        EXPECT_EQ(s.GetBytes() == nullptr, c.bits == 0) << c.bits;
        EXPECT_TRUE(s.IsEmpty());
    }
    // The largest bit count must not wrap the size computation.
    EXPECT_EQ(KRN_BitSet::ByteCountFor(0xFFFFFFFFu), 536870916u);
}

TEST(BitSetStorage, RecordsMapToBytesLowestBitFirst) {
    KRN_BitSet s(20);
    s.Add(1);
    s.Add(10);
    s.Add(16);
    EXPECT_EQ(s.GetBytes()[0], 0x01);
    EXPECT_EQ(s.GetBytes()[1], 0x82);
    // A caller writing the bytes is seen by every operation.
    s.GetBytes()[2] = 0x08;  // record 20
    EXPECT_EQ(WalkForward(s), (std::vector<uint32_t>{1, 10, 16, 20}));
}

TEST(BitSetEmpty, ZeroRecordsHasNoStorageAndNoMoves) {
    KRN_BitSet s(0);
    KRN_BitSetIterator it(s);
    EXPECT_TRUE(s.IsEmpty());
    EXPECT_EQ(s.GetCount(), 0u);
    EXPECT_FALSE(it.First());
    EXPECT_FALSE(it.Last());
    EXPECT_FALSE(it.Next());
    EXPECT_FALSE(it.Prev());
    EXPECT_FALSE(it.SetPosition(1));
    s.SetRange(0, 5);
    s.Invert();
    EXPECT_TRUE(s.IsEmpty());
}

TEST(BitSetRange, BoundsAreClampedOrIgnored) {
    struct Case {
        uint32_t from, to;
        std::vector<uint32_t> members;
    } cases[] = {
        {3, 20, {3, 4, 5, 6, 7, 8, 9, 10}},
        {11, 12, {}},
        {5, 4, {}},
        {0, 1, {1}},
        {0, 0, {}},
        {10, 10, {10}},
        {0, 0xFFFFFFFFu, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
    };
    for (const Case& c : cases) {
        KRN_BitSet s(10);
        s.SetRange(c.from, c.to);
        EXPECT_EQ(WalkForward(s), c.members) << c.from << ".." << c.to;
        EXPECT_TRUE(SpareBitsClear(s));
    }
}

TEST(BitSetRange, RangeAcrossWholeWords) {
    KRN_BitSet s(1000);
    s.SetRange(60, 900);
    EXPECT_EQ(s.CountSet(), 841u);
    EXPECT_EQ(s.FindNth(1), 60u);
    EXPECT_EQ(s.FindNth(841), 900u);
    EXPECT_FALSE(s.Contains(59));
    EXPECT_FALSE(s.Contains(901));
}

TEST(BitSetIterator, MovesOverSmallSet) {
    KRN_BitSet s = Build(10, {2, 3, 9});
    KRN_BitSetIterator it(s);
    EXPECT_EQ(it.GetCurrent(), 1u);  // placed, not tested
    EXPECT_EQ(it.FirstItem(), 2u);
    EXPECT_EQ(it.NextItem(), 3u);
    EXPECT_EQ(it.NextItem(), 9u);
    EXPECT_EQ(it.NextItem(), 0u);
    EXPECT_EQ(it.LastItem(), 9u);
    EXPECT_EQ(it.PrevItem(), 3u);
    EXPECT_EQ(it.PrevItem(), 2u);
    EXPECT_EQ(it.PrevItem(), 0u);
    EXPECT_TRUE(it.GoToNth(2));
    EXPECT_EQ(it.GetCurrent(), 3u);
    EXPECT_EQ(it.NextItem(), 9u);
    EXPECT_FALSE(it.GoToNth(4));
    EXPECT_FALSE(it.GoToNth(0));
    EXPECT_EQ(s.FindNth(0), 0u);

    // Positioning is not a membership test; moves go on from there.
    EXPECT_FALSE(it.SetPosition(0));
    EXPECT_FALSE(it.SetPosition(11));
    EXPECT_TRUE(it.SetPosition(10));
    EXPECT_EQ(it.GetCurrent(), 10u);
    EXPECT_EQ(it.PrevItem(), 9u);
    EXPECT_TRUE(it.SetPosition(4));
    EXPECT_EQ(it.NextItem(), 9u);
    it.Rewind();
    EXPECT_EQ(it.GetCurrent(), 1u);
    EXPECT_TRUE(it.NextBit());
    EXPECT_EQ(it.GetCurrent(), 2u);
}

TEST(BitSetIterator, FirstAndLastRecordsAreFound) {
    // Members at record 1 and at n, at word ends, so that First and Last hit
    // their own record without a move.
    for (uint32_t n : {1u, 8u, 32u, 64u, 65u, 1000u}) {
        KRN_BitSet s = Build(n, {1, n});
        KRN_BitSetIterator it(s);
        EXPECT_EQ(it.FirstItem(), 1u) << n;
        EXPECT_EQ(it.LastItem(), n) << n;
        EXPECT_EQ(s.CountSet(), n == 1 ? 1u : 2u);
    }
}

TEST(BitSetNth, CountsOnlyRecordsOfTheSet) {
    KRN_BitSet low = Build(8, {1, 2, 3, 4, 5});  // byte 0x1F
    EXPECT_EQ(low.FindNth(5), 5u);
    EXPECT_EQ(low.FindNth(6), 0u);
    KRN_BitSet high = Build(8, {4, 5, 6, 7, 8});  // byte 0xF8
    EXPECT_EQ(high.CountSet(), 5u);
    EXPECT_EQ(high.FindNth(1), 4u);
    EXPECT_EQ(high.FindNth(5), 8u);
}

TEST(BitSetCombine, MakeUnionAndIntersectionOfDifferentSizes) {
    KRN_BitSet small = Build(8, {1});
    KRN_BitSet big = Build(100, {100});
    std::unique_ptr<KRN_BitSet> u(KRN_BitSet::MakeUnion(small, big));
    EXPECT_EQ(u->GetBitCount(), 100u);
    EXPECT_EQ(WalkForward(*u), (std::vector<uint32_t>{1, 100}));
    std::unique_ptr<KRN_BitSet> i(KRN_BitSet::MakeIntersection(small, big));
    EXPECT_EQ(i->GetBitCount(), 8u);
    EXPECT_TRUE(i->IsEmpty());
}

TEST(BitSetCombine, FromArraySetIgnoresZeroAndRecordsAboveCount) {
    KRN_ArraySet a;
    for (uint32_t v : {0u, 5u, 20u, 11u, 10u}) a.Append(v);
    KRN_BitSet s(10, a);
    EXPECT_EQ(WalkForward(s), (std::vector<uint32_t>{5, 10}));
}

// A search's set taken over at the table's record count: the very set when
// it fits, else a set of that count with the members it can hold.
TEST(BitSetCombine, AdoptGivesASetOfTheRecordCount) {
    auto* fits = new KRN_BitSet(Build(10, {2, 10}));
    std::unique_ptr<KRN_BitSet> same(KRN_BitSet::Adopt(fits, 10));
    EXPECT_EQ(same.get(), fits);
    std::unique_ptr<KRN_BitSet> cut(KRN_BitSet::Adopt(new KRN_BitSet(Build(16, {3, 10, 11})), 10));
    EXPECT_EQ(cut->GetBitCount(), 10u);
    EXPECT_EQ(WalkForward(*cut), (std::vector<uint32_t>{3, 10}));
    std::unique_ptr<KRN_BitSet> grown(KRN_BitSet::Adopt(new KRN_BitSet(Build(4, {4})), 70));
    EXPECT_EQ(grown->GetBitCount(), 70u);
    EXPECT_EQ(WalkForward(*grown), (std::vector<uint32_t>{4}));
    auto* array = new KRN_ArraySet;
    for (uint32_t v : {9u, 1u, 12u}) array->Append(v);
    std::unique_ptr<KRN_BitSet> fromArray(KRN_BitSet::Adopt(array, 10));
    EXPECT_EQ(WalkForward(*fromArray), (std::vector<uint32_t>{1, 9}));
    EXPECT_EQ(KRN_BitSet::Adopt(nullptr, 10), nullptr);
}

// Spare bits: Invert complements them, a larger operand reaches into them,
// and a caller may leave them set; none of it may show.
TEST(BitSetSpareBits, InvertCountsOnlyRecordsOfTheSet) {
    KRN_BitSet s(10);
    s.Invert();
    EXPECT_EQ(s.CountSet(), 10u);
    EXPECT_TRUE(SpareBitsClear(s));
    EXPECT_EQ(WalkForward(s), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    s.Invert();
    EXPECT_TRUE(s.IsEmpty());
}

TEST(BitSetSpareBits, UnionFromLargerSetStaysWithinRecords) {
    KRN_BitSet s(10);
    KRN_BitSet full(33);
    full.SetRange(1, 33);
    s.Union(full);
    EXPECT_EQ(s.CountSet(), 10u);
    EXPECT_TRUE(SpareBitsClear(s));
    // Inverting now must give the empty set, not the spare bits.
    s.Invert();
    EXPECT_TRUE(s.IsEmpty());
    EXPECT_EQ(s.FindNth(1), 0u);
}

TEST(BitSetSpareBits, IntersectDropsMembersTheSmallerSetCannotHold) {
    KRN_BitSet s(100);
    s.SetRange(1, 100);
    KRN_BitSet small = Build(8, {1});
    s.Intersect(small);
    EXPECT_EQ(WalkForward(s), (std::vector<uint32_t>{1}));
}

// Emptiness and the combinations, which skip the words no member is in,
// at the edges of words and of the eight-word blocks emptiness tests at
// once, with every spare bit set by a direct writer.
TEST(BitSetSpareBits, EmptinessAndCombinationsAtWordEdgesIgnoreSpareBits) {
    const uint32_t counts[] = {1, 10, 63, 64, 65, 511, 512, 513, 577, 1000};
    for (const uint32_t n : counts) {
        const std::vector<std::vector<uint32_t>> memberships = {
            {}, {1}, {n}, {(n + 1) / 2}, {1, n}, {std::min(n, 64u), std::min(n, 513u)}};
        for (const std::vector<uint32_t>& members : memberships) {
            SCOPED_TRACE(testing::Message() << "n " << n << " members " << members.size());
            KRN_BitSet s(n);
            for (uint32_t r : members) s.Add(r);
            // Every bit past record n, in the last word and after it.
            uint8_t* bytes = s.GetBytes();
            for (uint64_t b = n; b < uint64_t(s.GetByteCount()) * 8; ++b)
                bytes[b / 8] = uint8_t(bytes[b / 8] | (1u << (b % 8)));
            std::vector<uint32_t> want(members.begin(), members.end());
            std::sort(want.begin(), want.end());
            want.erase(std::unique(want.begin(), want.end()), want.end());
            EXPECT_EQ(s.IsEmpty(), want.empty());
            // Against a set of one member in every word and none: the
            // union and the intersection as the model gives them.
            KRN_BitSet other(n);
            for (uint32_t r = 1; r <= n; r += 64) other.Add(r);
            std::vector<uint32_t> united, common;
            other.ForEachMember([&](uint32_t r) {
                if (std::binary_search(want.begin(), want.end(), r)) common.push_back(r);
            });
            std::vector<uint32_t> others = WalkForward(other);
            std::set_union(want.begin(), want.end(), others.begin(), others.end(),
                           std::back_inserter(united));
            std::unique_ptr<KRN_BitSet> u(KRN_BitSet::MakeUnion(s, other));
            std::unique_ptr<KRN_BitSet> i(KRN_BitSet::MakeIntersection(s, other));
            std::unique_ptr<KRN_BitSet> alone(KRN_BitSet::MakeUnion(s, KRN_BitSet(n)));
            EXPECT_EQ(WalkForward(*u), united);
            EXPECT_EQ(WalkForward(*i), common);
            EXPECT_EQ(WalkForward(*alone), want);
        }
    }
}

TEST(BitSetSpareBits, BitsLeftByDirectWritersAreIgnored) {
    KRN_BitSet dirty(10);
    for (uint32_t i = 0; i < dirty.GetByteCount(); ++i) dirty.GetBytes()[i] = 0xFF;
    EXPECT_EQ(dirty.CountSet(), 10u);
    EXPECT_EQ(dirty.FindNth(11), 0u);
    EXPECT_EQ(WalkBackward(dirty).back(), 10u);
    int32_t first, last;
    dirty.GetUsedWordRange(first, last);
    EXPECT_EQ(last, 0);

    // Spare bits of an operand never become members of another set.
    KRN_BitSet big(100);
    big.Union(dirty);
    EXPECT_EQ(big.CountSet(), 10u);
    big.SetRange(11, 100);
    big.Subtract(dirty);
    EXPECT_EQ(big.CountSet(), 90u);
    std::unique_ptr<KRN_BitSet> u(KRN_BitSet::MakeUnion(dirty, KRN_BitSet(40)));
    EXPECT_EQ(u->CountSet(), 10u);

    dirty.ClearSpareBits();
    EXPECT_TRUE(SpareBitsClear(dirty));
    EXPECT_EQ(dirty.CountSet(), 10u);
}

}  // namespace
