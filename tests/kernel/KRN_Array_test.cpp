// Tests of KRN_Array, KRN_Deleter, KRN_Sharable/KRN_SmartPtr and the sorted
// u32 searches. Items count their destructions so that a double delete or a
// missed delete shows up as a wrong count (and under ASan as an error).
#include "kernel/KRN_Array.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <vector>

#include "kernel/KRN_Deleter.h"
#include "kernel/KRN_Sharable.h"

namespace {

// Drives a pointer array, a scope guard, a reference-counting pointer and two binary searches
// through short scripts of calls with exact expected results. The items hold a pointer to an int
// in the test body and raise it in their destructors, so the test can read after a step how many
// objects have died. That int is declared ahead of the items and holders and must outlive them.
// The scripts are cumulative: an expected count includes the deaths of earlier steps, so inserting
// or reordering a step shifts the numbers after it. The searches need no items and are compared
// with fixed tables and with the standard library.
struct Counted {
    explicit Counted(int* deaths) : deaths_(deaths) {}
    virtual ~Counted() { ++*deaths_; }
    int* deaths_;
};

// The count lives in the object itself, so a test can watch it through a raw pointer while smart
// pointers come and go.
struct SharedThing : KRN_Sharable {
    explicit SharedThing(int* deaths) : deaths_(deaths) {}
    ~SharedThing() override { ++*deaths_; }
    int* deaths_;
};

struct DerivedThing : SharedThing {
    using SharedThing::SharedThing;
};

TEST(KrnArray, PositionsCountFromOne) {
    int deaths = 0;
    // These live on the stack, so the array must be built with ownership off; an owning one would
    // call delete on them.
    Counted a(&deaths), b(&deaths);
    KRN_Array<Counted*> array(4, false);
    array.Add(&a);
    array.Add(&b);
    array.Add(&a);
    array.Add(nullptr);  // null items are allowed
    EXPECT_EQ(array.GetCount(), 4u);
    EXPECT_EQ(array.Get(0), nullptr);
    EXPECT_EQ(array.Get(1), &a);
    EXPECT_EQ(array.Get(2), &b);
    EXPECT_EQ(array.Get(5), nullptr);
    EXPECT_EQ(array.Find(&a), 1u);  // the first of two
    EXPECT_EQ(array.Find(&b), 2u);
    Counted stranger(&deaths);
    EXPECT_EQ(array.Find(&stranger), 0u);

    // Positions 0 and 5 lie outside 1 to 4, and removing there is a silent no-op.
    array.RemoveAt(0);
    array.RemoveAt(5);
    EXPECT_EQ(array.GetCount(), 4u);
    // Later items move down one place: a, b, a, null becomes b, a, null.
    array.RemoveAt(1);
    EXPECT_EQ(array.GetCount(), 3u);
    EXPECT_EQ(array.Get(1), &b);
    EXPECT_EQ(array.Get(2), &a);
    EXPECT_EQ(array.Get(4), nullptr);
    // GetItems gives the raw storage, which counts from zero, so index 3 is the former position 4.
    EXPECT_EQ(array.GetItems()[3], nullptr);  // the freed slot is cleared
    // Set hands back the item it displaces, here the second a; a position past the count stores
    // nothing and gives null.
    EXPECT_EQ(array.Set(2, &b), &a);
    EXPECT_EQ(array.Get(2), &b);
    EXPECT_EQ(array.Set(9, &a), nullptr);
    EXPECT_EQ(deaths, 0);  // not owned: never deleted
}

TEST(KrnArray, GrowthDoublesAndStartsAtTen) {
    KRN_Array<int*> empty(0, false);
    EXPECT_EQ(empty.GetCapacity(), 0u);
    EXPECT_EQ(empty.Get(1), nullptr);
    int x = 0;
    empty.Add(&x);
    EXPECT_EQ(empty.GetCapacity(), 10u);

    KRN_Array<int*> array(10, false);
    // Sized once and never grown, so the addresses put into the array stay valid.
    std::vector<int> values(41);
    for (int i = 0; i < 10; ++i) array.Add(&values[i]);
    EXPECT_EQ(array.GetCapacity(), 10u);
    array.Add(&values[10]);
    EXPECT_EQ(array.GetCapacity(), 20u);
    // Doubling goes 10, 20, 40, 80: the 41st item no longer fits 40 and forces the last step.
    for (int i = 11; i < 41; ++i) array.Add(&values[i]);
    EXPECT_EQ(array.GetCapacity(), 80u);
    for (uint32_t i = 1; i <= 41; ++i) ASSERT_EQ(array.Get(i), &values[i - 1]);
    // Slots past the count must read as null even after the storage was reallocated.
    for (uint32_t i = 41; i < 80; ++i) EXPECT_EQ(array.GetItems()[i], nullptr);

    array.SetCapacity(5);  // below the count: nothing is lost
    EXPECT_EQ(array.GetCount(), 41u);
    EXPECT_GE(array.GetCapacity(), 41u);
}

TEST(KrnArray, OwningArrayDeletesEachItemOnce) {
    int deaths = 0;
    {
        KRN_Array<Counted*> array(2, true);
        for (int i = 0; i < 5; ++i) array.Add(new Counted(&deaths));
        Counted* kept = array.Get(2);
        // The pointer was fetched beforehand, because after a keeping removal the caller is the
        // one who must delete the item.
        array.RemoveAt(2, true);  // keep: removed, not deleted
        EXPECT_EQ(deaths, 0);
        EXPECT_EQ(array.GetCount(), 4u);
        delete kept;
        EXPECT_EQ(deaths, 1);
        array.RemoveAt(1);  // owned and not kept: deleted
        EXPECT_EQ(deaths, 2);
        array.Add(nullptr);  // a null item is skipped when deleting

        // Three live items and the null remain here, so the count goes from 2 to 5. Capacity 0
        // empties the array, unlike the capacity of 5 in the previous test, which left the items
        // in place.
        array.SetCapacity(0);
        EXPECT_EQ(deaths, 5);
        EXPECT_EQ(array.GetCount(), 0u);
        EXPECT_EQ(array.GetCapacity(), 0u);
        EXPECT_EQ(array.GetItems(), nullptr);
        array.SetCapacity(0);  // nothing to free

        array.Add(new Counted(&deaths));
        EXPECT_EQ(array.GetCapacity(), 10u);
        array.Add(new Counted(&deaths));
        // The result is the number of items removed, and the array can be filled again afterwards.
        EXPECT_EQ(array.DeleteItems(), 2u);
        EXPECT_EQ(deaths, 7);
        array.Add(new Counted(&deaths));
    }
    EXPECT_EQ(deaths, 8);  // destruction deletes what is left, nothing twice
}

TEST(KrnDeleter, DeletesWhatTheVariableHoldsUnlessReleased) {
    int deaths = 0;
    {
        Counted* p = new Counted(&deaths);
        // The guard takes the address of the pointer variable and looks at its content only when
        // the scope ends.
        KRN_Deleter<Counted> owner(&p);
    }
    EXPECT_EQ(deaths, 1);

    Counted* survivor = new Counted(&deaths);
    {
        Counted* p = survivor;
        KRN_Deleter<Counted> owner(&p);
        owner.Release();
        EXPECT_FALSE(owner.IsActive());
    }
    EXPECT_EQ(deaths, 1);
    delete survivor;
    EXPECT_EQ(deaths, 2);

    {
        Counted* p = new Counted(&deaths);
        KRN_Deleter<Counted> owner(&p);
        delete p;  // the caller disposed of it and cleared the variable
        // Without this the guard would find the old address and delete the object a second time.
        p = nullptr;
    }
    EXPECT_EQ(deaths, 3);

    // Declared outside the try block so that it can still be inspected after unwinding has run the
    // guard, which also sets it to null.
    Counted* replaced = nullptr;
    try {
        KRN_Deleter<Counted> owner(&replaced);
        replaced = new Counted(&deaths);  // the variable is watched, not the object
        throw 1;
    } catch (int) {
    }
    EXPECT_EQ(deaths, 4);
    EXPECT_EQ(replaced, nullptr);
}

TEST(KrnSmartPtr, CountsHoldersAndDeletesOnce) {
    int deaths = 0;
    auto* thing = new SharedThing(&deaths);
    EXPECT_EQ(thing->GetRefCount(), 0u);  // a factory's result is unowned
    {
        KRN_SmartPtr<SharedThing> first(thing);
        EXPECT_EQ(thing->GetRefCount(), 1u);
        first = first;  // self-assignment keeps it alive
        first = thing;  // so does assigning the same pointer
        EXPECT_EQ(thing->GetRefCount(), 1u);
        EXPECT_EQ(deaths, 0);
        {
            KRN_SmartPtr<SharedThing> second = first;
            EXPECT_EQ(thing->GetRefCount(), 2u);
            // The count drops from 2 to 1, so the object survives until second leaves its scope.
            first.Release();
            EXPECT_FALSE(first);
            EXPECT_EQ(deaths, 0);
        }
        EXPECT_EQ(deaths, 1);  // the last of two holders dropped it
    }
    // The emptied first has gone out of scope as well and must not have dropped the count again.
    EXPECT_EQ(deaths, 1);

    KRN_SmartPtr<SharedThing> a(new SharedThing(&deaths));
    KRN_SmartPtr<SharedThing> b(new SharedThing(&deaths));
    a = b;  // a's old object dies, b's is shared
    EXPECT_EQ(deaths, 2);
    EXPECT_EQ(a.Get(), b.Get());
    EXPECT_EQ(a->GetRefCount(), 2u);
    // A move takes over the holder's share: the count stays 2, for b and c, instead of rising to
    // 3.
    KRN_SmartPtr<SharedThing> c(std::move(a));
    EXPECT_EQ(c->GetRefCount(), 2u);
    c = nullptr;
    b = nullptr;
    EXPECT_EQ(deaths, 3);

    // Deleting through the base pointer reaches the most derived destructor.
    KRN_SmartPtr<DerivedThing> derived(new DerivedThing(&deaths));
    // Converting to a pointer to the base class shares the same count, so releasing derived leaves
    // the object alive for base.
    KRN_SmartPtr<SharedThing> base = derived;
    derived.Release();
    base.Release();
    EXPECT_EQ(deaths, 4);
}

TEST(KrnLowerBound, TableOfCases) {
    const uint32_t ascending[] = {1, 3, 5, 5, 9};
    const uint32_t descending[] = {9, 5, 5, 3};
    struct Case {
        uint32_t key;
        uint32_t expected;
    };
    // The result is the number of elements below the key: 5 gives 2, the first of the equal pair,
    // and 10 gives the count.
    for (const Case& c : {Case{5, 2}, Case{10, 5}, Case{0, 0}, Case{1, 0}, Case{4, 2}, Case{9, 4}})
        EXPECT_EQ(KRN_LowerBound(c.key, ascending, 5), c.expected) << c.key;
    // In descending order the result is the first index whose value is not above the key: 4 passes
    // 9, 5, 5 and gives 3.
    for (const Case& c : {Case{5, 1}, Case{1, 4}, Case{10, 0}, Case{9, 0}, Case{4, 3}, Case{3, 3}})
        EXPECT_EQ(KRN_LowerBoundDescending(c.key, descending, 4), c.expected) << c.key;
    EXPECT_EQ(KRN_LowerBound(7, nullptr, 0), 0u);
    EXPECT_EQ(KRN_LowerBoundDescending(7, nullptr, 0), 0u);
    const uint32_t one[] = {4};
    EXPECT_EQ(KRN_LowerBound(5, one, 1), 1u);
    // Compared as a signed number this key would be -1 and land at 0.
    EXPECT_EQ(KRN_LowerBound(UINT32_MAX, ascending, 5), 5u);
}

TEST(KrnLowerBound, AgreesWithStandardSearch) {
    // The fixed seed makes a failing count and key reproducible.
    std::mt19937 rng(1234);
    for (uint32_t count = 0; count < 40; ++count) {
        std::vector<uint32_t> values(count);
        // Values from 0 to 19 in up to 39 places bring both duplicates and gaps; keys 20 and 21
        // lie above them all.
        for (uint32_t& v : values) v = rng() % 20;
        std::sort(values.begin(), values.end());
        std::vector<uint32_t> reversed(values.rbegin(), values.rend());
        for (uint32_t key = 0; key <= 21; ++key) {
            const auto up = std::lower_bound(values.begin(), values.end(), key);
            ASSERT_EQ(KRN_LowerBound(key, values.data(), count), up - values.begin())
                << "count " << count << " key " << key;
            // With greater as the order, lower_bound finds the first element that is not greater
            // than the key.
            const auto down =
                std::lower_bound(reversed.begin(), reversed.end(), key, std::greater<uint32_t>());
            ASSERT_EQ(KRN_LowerBoundDescending(key, reversed.data(), count),
                      down - reversed.begin())
                << "count " << count << " key " << key;
        }
    }
}

}  // namespace
