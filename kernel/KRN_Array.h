// KRN_Array<T>: the engine's list of pointers, and the two binary searches
// over sorted arrays of u32 values that the index pages use.
//
// Positions count from 1 and 0 means absent. The capacity doubles when the
// array is full (10 when it has no storage); free slots past the count are
// always null. An array that owns its items deletes them when they are
// removed or when the array is destroyed, and never deletes one twice.
// Not locked: one thread at a time.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

// Capacity taken by the first Add to an array without storage.
inline constexpr uint32_t kKRN_ArrayFirstCapacity = 10;

template <class T>
class KRN_Array {
    static_assert(std::is_pointer_v<T>, "KRN_Array holds pointers");

public:
    explicit KRN_Array(uint32_t initialCapacity = kKRN_ArrayFirstCapacity, bool ownsItems = false)
        : mOwnsItems(ownsItems) {
        if (initialCapacity != 0) {
            mItems = new T[initialCapacity]();
            mCapacity = initialCapacity;
        }
    }
    virtual ~KRN_Array() {
        if (mOwnsItems) DeleteItems();
        delete[] mItems;
    }
    KRN_Array(const KRN_Array&) = delete;
    KRN_Array& operator=(const KRN_Array&) = delete;

    // Item i for 1 <= i <= count, else null.
    T Get(uint32_t i) const { return (i >= 1 && i <= mCount) ? mItems[i - 1] : nullptr; }
    T operator[](uint32_t i) const { return Get(i); }
    uint32_t GetCount() const { return mCount; }
    uint32_t GetCapacity() const { return mCapacity; }
    bool OwnsItems() const { return mOwnsItems; }
    void SetOwnsItems(bool owns) { mOwnsItems = owns; }
    // Slots 0..count-1 (null without storage), for sorting and bulk reads.
    T* GetItems() { return mItems; }
    const T* GetItems() const { return mItems; }

    void Add(T item) {
        if (mCount == mCapacity)
            SetCapacity(mCapacity == 0 ? kKRN_ArrayFirstCapacity : mCapacity * 2);
        mItems[mCount++] = item;
    }

    // Replaces item i (1 <= i <= count) without deleting the old one; returns
    // the old item (null when i is out of range and nothing changed).
    T Set(uint32_t i, T item) {
        if (i < 1 || i > mCount) return nullptr;
        T old = mItems[i - 1];
        mItems[i - 1] = item;
        return old;
    }

    // 1-based position of the first slot holding this pointer, 0 if absent.
    uint32_t Find(T item) const {
        for (uint32_t i = 0; i < mCount; ++i)
            if (mItems[i] == item) return i + 1;
        return 0;
    }

    // Removes item i; an owning array deletes it unless keep is set.
    void RemoveAt(uint32_t i, bool keep = false) {
        if (i == 0 || i > mCount) return;
        T item = mItems[i - 1];
        std::memmove(static_cast<void*>(mItems + i - 1), mItems + i, (mCount - i) * sizeof(T));
        mItems[--mCount] = nullptr;
        if (mOwnsItems && !keep) delete item;
    }

    // Clears every slot and deletes its item (whatever the ownership);
    // returns the old count.
    uint32_t DeleteItems() {
        const uint32_t old = mCount;
        for (uint32_t i = 0; i < mCount; ++i) {
            T item = mItems[i];
            mItems[i] = nullptr;
            delete item;
        }
        mCount = 0;
        return old;
    }

    // n == 0 frees the storage (deleting owned items first); otherwise moves
    // the items into fresh storage of n slots. A capacity below the count is
    // raised to the count, so no item is ever lost.
    void SetCapacity(uint32_t n) {
        if (n == 0) {
            if (mItems == nullptr) return;
            if (mOwnsItems) DeleteItems();
            delete[] mItems;
            mItems = nullptr;
            mCount = 0;
            mCapacity = 0;
            return;
        }
        if (n < mCount) n = mCount;
        T* fresh = new T[n]();
        if (mCount != 0) std::memcpy(static_cast<void*>(fresh), mItems, mCount * sizeof(T));
        delete[] mItems;
        mItems = fresh;
        mCapacity = n;
    }

private:
    T* mItems = nullptr;
    uint32_t mCount = 0;
    uint32_t mCapacity = 0;
    bool mOwnsItems = false;
};

// Ascending array: 0-based index of the first value >= key; count when every
// value is below the key; 0 for an empty array.
uint32_t KRN_LowerBound(uint32_t key, const uint32_t* array, uint32_t count);
// Descending array: 0-based index of the first value <= key; count when every
// value is above the key; 0 for an empty array.
uint32_t KRN_LowerBoundDescending(uint32_t key, const uint32_t* array, uint32_t count);
