// Array sets and their iterator: random operations against a model (the
// items as a vector, the capacity by the growth rule, merges by the standard
// multiset algorithms), then the growth, search, merge and iterator cases and
// appends that read the set's own storage while it grows.
#include "kernel/KRN_ArraySet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/KRN_BitSet.h"

namespace {

// Checks array sets by running the same seeded random operations on a set and on a plain vector
// model, then comparing the two after each step. ExpectMatches does the comparing, through the
// items, capacity, sorted flag and iterator walks. Merges sort their inputs in place, so the model
// is sorted along with them. The fixed cases after that pin down single rules with small numbers.
// These sizes are the starting capacities, and they also bound the random values.
const uint32_t kSizes[] = {0, 1, 7, 8, 9, 31, 32, 33, 1000};

using Items = std::vector<uint32_t>;

Items ItemsOf(const KRN_ArraySet& s) {
    return Items(s.GetItems(), s.GetItems() + s.GetCount());
}

// The capacity equals the number of items, with no spare room, and a non-empty result counts as
// unsorted even if the items are in order.
KRN_ArraySet Make(const Items& items) {
    // Written into the storage, as index pages fill their results.
    KRN_ArraySet s(uint32_t(items.size()));
    // The items go into free slots first; SetCount then makes them part of the set.
    std::copy(items.begin(), items.end(), s.GetItems());
    s.SetCount(uint32_t(items.size()));
    return s;
}

// The caller owns the iterator that MakeIterator returns. On an empty set First() fails at once
// and the result is empty.
Items WalkForward(const KRN_Set& s) {
    std::unique_ptr<KRN_SetIterator> it(s.MakeIterator());
    Items out;
    for (bool ok = it->First(); ok; ok = it->Next()) out.push_back(it->GetCurrent());
    return out;
}

Items WalkBackward(const KRN_Set& s) {
    std::unique_ptr<KRN_SetIterator> it(s.MakeIterator());
    Items out;
    for (bool ok = it->Last(); ok; ok = it->Prev()) out.push_back(it->GetCurrent());
    // Turned round so that both walks can be compared with the same item list.
    std::reverse(out.begin(), out.end());
    return out;
}

// The capacity after growing from capacity until needed < capacity.
uint32_t GrownCapacity(uint32_t capacity, uint64_t needed) {
    while (needed >= capacity) capacity = capacity == 0 ? 100 : capacity * 2;
    // From 100 with 300 needed the loop gives 200, then 400. From 0 with 100 needed it gives 100,
    // then 200, since the capacity must end up above the need and not merely equal to it.
    return capacity;
}

struct Model {
    Items items;
    uint32_t capacity = 0;
    // Mirrors the set's flag, not the actual order: items that happen to be in order still count
    // as unsorted until a sort has run.
    bool sorted = false;
};

// A failed ASSERT leaves only this helper, so the calling test carries on; the trace text tells
// which step the failure belongs to.
void ExpectMatches(const KRN_ArraySet& s, const Model& m, const std::string& where) {
    SCOPED_TRACE(where);
    ASSERT_EQ(ItemsOf(s), m.items);
    ASSERT_EQ(s.GetCapacity(), m.capacity);
    ASSERT_EQ(s.IsSorted(), m.sorted);
    ASSERT_EQ(s.IsEmpty(), m.items.empty());
    ASSERT_EQ(WalkForward(s), m.items);
    ASSERT_EQ(WalkBackward(s), m.items);
    KRN_ArraySetIterator it(s);
    // Positions count from 1, so 0 and size + 1 are the misses on either side. Three items give
    // false, true, true, true, false.
    for (uint32_t k = 0; k <= m.items.size() + 1; ++k) {
        bool inside = k >= 1 && k <= m.items.size();
        ASSERT_EQ(it.GoToNth(k), inside) << k;
        if (inside) {
            ASSERT_EQ(it.GetCurrent(), m.items[k - 1]);
        }
    }
}

// ------------------------------------------------------------------------

TEST(ArraySetOracle, RandomOperationsMatchModel) {
    for (uint32_t n : kSizes) {
        // A fixed seed for each size makes a failing step repeatable.
        std::mt19937 rng(777 + n);
        // Gives a value from 0 to m - 1, or 0 when m is 0, which avoids a remainder by zero.
        auto below = [&rng](uint64_t m) { return m == 0 ? 0 : uint32_t(rng() % m); };
        auto randomValues = [&](uint32_t count) {
            Items v(count);
            for (uint32_t& x : v) x = 1 + below(n + 1);  // duplicates likely
            return v;
        };
        KRN_ArraySet s(n);
        Model m;
        m.capacity = n;
        for (int step = 0; step < 300; ++step) {
            uint32_t op = below(11);
            std::string where = "n=" + std::to_string(n) + " step=" + std::to_string(step) +
                                " op=" + std::to_string(op);
            switch (op) {
                case 0: {
                    uint32_t v = 1 + below(n + 1);
                    // A single append grows only when the set is full: 7 items in a capacity of 8
                    // become 8 without growth, and the next append doubles it to 16.
                    if (m.items.size() == m.capacity)
                        m.capacity = m.capacity ? m.capacity * 2 : 100;
                    s.Append(v);
                    m.items.push_back(v);
                    // Every append clears the flag, even if the new value would keep the order.
                    m.sorted = false;
                    break;
                }
                case 1:
                case 2: {  // forward or backward, sometimes from the set's own items
                    bool own = !m.items.empty() && below(3) == 0;
                    // A copy taken before the append, from which the expected items are built. The
                    // set's own storage may move during the call.
                    Items src = own ? m.items : randomValues(below(n + 2));
                    uint32_t count = uint32_t(own ? 1 + below(m.items.size()) : src.size());
                    // Keeps the range inside the items: with 5 items and a count of 3, the start
                    // is 0, 1 or 2.
                    uint32_t at = own ? below(m.items.size() - count + 1) : 0;
                    const uint32_t* base = own ? s.GetItems() : src.data();
                    Items added;
                    if (op == 1) {
                        added.assign(src.begin() + at, src.begin() + at + count);
                        s.AppendItems(base + at, count);
                    } else {
                        for (uint32_t i = 0; i < count; ++i)
                            added.push_back(src[at + count - 1 - i]);
                        // The reversed append takes a pointer to the last item and reads
                        // downwards. With a count of 0 there is no last item, so the base is
                        // passed instead of an address before it.
                        s.AppendItemsReversed(count ? base + at + count - 1 : base, count);
                    }
                    // Bulk appends grow as soon as the total reaches the capacity, unlike a single
                    // append: 7 items plus 1 in a capacity of 8 already gives 16. Even a count of
                    // 0 grows a full set.
                    if (m.items.size() + count >= m.capacity)
                        m.capacity = GrownCapacity(m.capacity, m.items.size() + count);
                    m.items.insert(m.items.end(), added.begin(), added.end());
                    m.sorted = false;
                    break;
                }
                case 3: {  // positions and counts past the end are cut, not trusted
                    uint32_t pos = below(m.items.size() + 2);
                    uint32_t count = below(m.items.size() + 2);
                    s.RemoveItems(pos, count);
                    // Positions start at 1, so 0 and size + 1 remove nothing. With 5 items,
                    // position 4 and count 6, the cut is min(6, 2) = 2 and items 4 and 5 go.
                    // Capacity and sorted flag stay as they were.
                    if (pos >= 1 && pos <= m.items.size()) {
                        uint32_t cut =
                            std::min<uint32_t>(count, uint32_t(m.items.size()) - pos + 1);
                        m.items.erase(m.items.begin() + (pos - 1),
                                      m.items.begin() + (pos - 1 + cut));
                    }
                    break;
                }
                case 4: {
                    uint32_t cap = below(2 * m.items.size() + 3);
                    s.SetCapacity(cap);
                    // The capacity becomes exactly what was asked for, larger or smaller. Items
                    // beyond it are dropped, and the sorted flag is kept because cutting the tail
                    // does not disturb the order.
                    m.capacity = cap;
                    if (m.items.size() > cap) m.items.resize(cap);
                    break;
                }
                case 5: {  // write into free slots, then set the count
                    // Reaches one past the capacity, so the cut made by SetCount is exercised as
                    // well.
                    uint32_t want = below(m.capacity + 2);
                    uint32_t have = uint32_t(m.items.size());
                    for (uint32_t i = have; i < std::min(want, m.capacity); ++i)
                        s.GetItems()[i] = 1 + below(n + 1);
                    s.SetCount(want);
                    uint32_t now = std::min(want, m.capacity);
                    // Only raising the count brings in items of unknown order; lowering it leaves
                    // the flag alone.
                    if (now > have) m.sorted = false;
                    m.items.assign(s.GetItems(), s.GetItems() + now);
                    break;
                }
                case 6:
                    s.Sort();
                    // Sorting an empty set leaves its flag unchanged.
                    if (!m.items.empty()) {
                        std::sort(m.items.begin(), m.items.end());
                        m.sorted = true;
                    }
                    break;
                case 7: {
                    std::set<uint32_t> held(m.items.begin(), m.items.end());
                    // Covers every value that can be held, plus 0, which is never put in and so
                    // must always miss.
                    for (uint32_t v = 0; v <= n + 1; ++v) {
                        bool want = held.count(v) != 0;
                        ASSERT_EQ(s.Contains(v), want) << where << " v=" << v;
                    }
                    break;
                }
                case 8:
                case 9: {  // merges as multisets; both inputs end sorted
                    Model om;
                    om.items = randomValues(below(n + 2));
                    om.capacity = uint32_t(om.items.size());
                    KRN_ArraySet other = Make(om.items);
                    // The expected result comes from sorted copies, so the models keep their order
                    // until it is known whether the merge sorted its inputs.
                    Items a = m.items, b = om.items, want;
                    std::sort(a.begin(), a.end());
                    std::sort(b.begin(), b.end());
                    std::unique_ptr<KRN_ArraySet> made;
                    if (op == 8) {
                        // Repeated values count: an intersection keeps the smaller number of
                        // copies and a union the larger. {1,1,2} and {1,2,2} give {1,2} and
                        // {1,1,2,2}.
                        std::set_intersection(a.begin(), a.end(), b.begin(), b.end(),
                                              std::back_inserter(want));
                        made.reset(s.MakeIntersection(&other));
                        ASSERT_EQ(made->GetCapacity(), std::min(a.size(), b.size())) << where;
                        if (a.empty() || b.empty()) {
                            // No work to do: the inputs are left as they were.
                            ExpectMatches(other, om, where + " other");
                            // Leaves the switch only, so the check at the end of the step still
                            // confirms that s was not sorted either.
                            break;
                        }
                    } else {
                        std::set_union(a.begin(), a.end(), b.begin(), b.end(),
                                       std::back_inserter(want));
                        made.reset(s.MakeUnion(&other));
                        // Room for both inputs in full, even when shared values make the result
                        // shorter.
                        ASSERT_EQ(made->GetCapacity(), a.size() + b.size()) << where;
                    }
                    EXPECT_EQ(ItemsOf(*made), want) << where;
                    EXPECT_TRUE(made->IsSorted()) << where;
                    auto sortModel = [](Model& x) {
                        std::sort(x.items.begin(), x.items.end());
                        // In a union one input may be empty, and an empty input keeps its flag as
                        // it was.
                        if (!x.items.empty()) x.sorted = true;
                    };
                    sortModel(m);
                    sortModel(om);
                    ExpectMatches(other, om, where + " other");
                    break;
                }
                case 10: {  // to a bit set and back, values above n + 1 dropped
                    uint32_t bits = below(n + 2);
                    KRN_BitSet asBits(bits, s);
                    // A std::set orders the values and drops repeats, as the trip through the bit
                    // set does. Items 3, 1, 3, 9 with 5 bits come back as 1, 3.
                    std::set<uint32_t> want;
                    for (uint32_t v : m.items)
                        if (v >= 1 && v <= bits) want.insert(v);
                    KRN_ArraySet back(asBits);
                    EXPECT_EQ(ItemsOf(back), Items(want.begin(), want.end())) << where;
                    EXPECT_TRUE(back.IsSorted());
                    EXPECT_EQ(back.GetCapacity(), want.size());
                    break;
                }
            }
            ExpectMatches(s, m, where);
        }
    }
}

TEST(ArraySetGrowth, CapacityFollowsDoublingRule) {
    KRN_ArraySet none;
    EXPECT_EQ(none.GetItems(), nullptr);
    // The first growth from no storage goes straight to 100.
    none.Append(7);
    EXPECT_EQ(none.GetCapacity(), 100u);

    KRN_ArraySet half(100);
    Items fifty(50, 1), more(250, 2);
    half.AppendItems(fifty.data(), 50);
    EXPECT_EQ(half.GetCapacity(), 100u);
    // The total of 300 takes the capacity from 100 through 200 to 400 in one call.
    half.AppendItems(more.data(), 250);
    EXPECT_EQ(half.GetCapacity(), 400u);
    EXPECT_EQ(half.GetCount(), 300u);
}

TEST(ArraySetGrowth, CapacityAndCountAreCut) {
    KRN_ArraySet five = Make({1, 2, 3, 4, 5});
    five.SetCapacity(2);
    EXPECT_EQ(ItemsOf(five), (Items{1, 2}));
    // With no capacity left the set holds no storage at all, so the item pointer is null again.
    five.SetCapacity(0);
    EXPECT_EQ(five.GetItems(), nullptr);
    EXPECT_EQ(five.GetCount(), 0u);

    KRN_ArraySet four(4);
    four.SetCount(10);
    EXPECT_EQ(four.GetCount(), 4u);
    EXPECT_EQ(ItemsOf(four), (Items{0, 0, 0, 0}));  // free slots are zeroed
}

// Appending the set's own items while the storage moves must read them
// before the old storage is freed.
TEST(ArraySetGrowth, AppendOwnItemsWhileGrowing) {
    KRN_ArraySet s(4);
    for (uint32_t v : {1u, 2u, 3u, 4u}) s.Append(v);
    // The total of 8 takes the capacity from 4 through 8 to 16, so the storage being read is
    // replaced during the call.
    s.AppendItems(s.GetItems(), s.GetCount());
    EXPECT_EQ(ItemsOf(s), (Items{1, 2, 3, 4, 1, 2, 3, 4}));
    // The total of 16 reaches the capacity of 16, so this call has to move the storage too, now to
    // 32.
    s.AppendItemsReversed(s.GetItems() + s.GetCount() - 1, s.GetCount());
    EXPECT_EQ(ItemsOf(s), (Items{1, 2, 3, 4, 1, 2, 3, 4, 4, 3, 2, 1, 4, 3, 2, 1}));
}

TEST(ArraySetSearch, LinearWhenUnsortedBinaryWhenSorted) {
    KRN_ArraySet s = Make({9, 7, 3});
    EXPECT_FALSE(s.IsSorted());
    EXPECT_TRUE(s.Contains(7));
    s.Sort();
    EXPECT_EQ(ItemsOf(s), (Items{3, 7, 9}));
    EXPECT_TRUE(s.IsSorted());
    // 8 falls between two held values and 10 lies past the last, so the binary search is seen to
    // miss in both places.
    EXPECT_FALSE(s.Contains(8));
    EXPECT_TRUE(s.Contains(9));
    EXPECT_FALSE(s.Contains(10));
    // Gives 3, 7, 9, 1. A binary search would not find the 1 at the end, so the cleared flag has
    // to bring back the linear search.
    s.Append(1);
    EXPECT_FALSE(s.IsSorted());
    EXPECT_TRUE(s.Contains(1));
    EXPECT_FALSE(KRN_ArraySet().Contains(0));
}

TEST(ArraySetMerge, IntersectionAndUnion) {
    KRN_ArraySet a = Make({5, 1, 3});
    KRN_ArraySet b = Make({3, 4, 5});
    std::unique_ptr<KRN_ArraySet> i(a.MakeIntersection(&b));
    EXPECT_EQ(ItemsOf(*i), (Items{3, 5}));
    EXPECT_TRUE(i->IsSorted());
    // The merge sorted this input in place; it was made as 5, 1, 3.
    EXPECT_EQ(ItemsOf(a), (Items{1, 3, 5}));
    EXPECT_EQ(ItemsOf(b), (Items{3, 4, 5}));
    std::unique_ptr<KRN_ArraySet> u(a.MakeUnion(&b));
    EXPECT_EQ(ItemsOf(*u), (Items{1, 3, 4, 5}));
    EXPECT_TRUE(u->IsSorted());

    KRN_ArraySet c = Make({9, 2});
    KRN_ArraySet empty;
    std::unique_ptr<KRN_ArraySet> none(c.MakeIntersection(&empty));
    EXPECT_TRUE(none->IsEmpty());
    EXPECT_EQ(ItemsOf(c), (Items{9, 2}));  // not sorted for nothing
    EXPECT_EQ(c.MakeIntersection(nullptr), nullptr);
    EXPECT_EQ(c.MakeUnion(nullptr), nullptr);
    // Both inputs are the same empty set, which must still give a new set and not null.
    std::unique_ptr<KRN_ArraySet> both(empty.MakeUnion(&empty));
    EXPECT_TRUE(both->IsEmpty());
}

TEST(ArraySetIterator, MovesByPosition) {
    KRN_ArraySet s = Make({4, 8, 15});
    KRN_ArraySetIterator it(s);
    EXPECT_EQ(it.GetCurrent(), 4u);  // placed on item 1
    EXPECT_EQ(it.LastItem(), 15u);
    EXPECT_EQ(it.PrevItem(), 8u);
    EXPECT_TRUE(it.GoToNth(1));
    EXPECT_EQ(it.GetCurrent(), 4u);
    // A step that fails returns 0 but keeps the position, so the current item can still be read
    // afterwards.
    EXPECT_EQ(it.PrevItem(), 0u);
    EXPECT_EQ(it.GetCurrent(), 4u);  // a failed move stays
    EXPECT_TRUE(it.GoToNth(3));
    EXPECT_EQ(it.GetCurrent(), 15u);
    EXPECT_FALSE(it.Next());
    EXPECT_EQ(it.GetCurrent(), 15u);
    EXPECT_FALSE(it.GoToNth(0));
    // Unlike a failed step, a jump to a position outside the set does leave the current item.
    // FirstItem() below brings the iterator back.
    EXPECT_FALSE(it.GoToNth(4));
    EXPECT_EQ(it.GetCurrent(), 0u);  // no item there to read
    EXPECT_FALSE(it.Next());
    EXPECT_EQ(it.FirstItem(), 4u);

    KRN_ArraySet empty;
    // An empty set has no item 1 to be placed on, so reading gives 0 and each move fails.
    KRN_ArraySetIterator none(empty);
    EXPECT_EQ(none.GetCurrent(), 0u);
    EXPECT_FALSE(none.First());
    EXPECT_FALSE(none.Last());
    EXPECT_FALSE(none.Next());
    EXPECT_FALSE(none.Prev());
}

}  // namespace
