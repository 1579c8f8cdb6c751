// RDL_Item_Func: the base of every function, operator, logical and
// comparison item: an RDL_Item (kind 4) with an ordered list of owned
// argument items.
//
// Relies on RDL_Item. Must never:
//  (1) hold a null argument: a missing one is replaced by an empty item at
//      construction, so every position can be evaluated;
//  (2) keep fewer arguments than it was given: a list longer than the 16-bit
//      count can hold is refused before anything is taken.
#pragma once

#include <memory>
#include <string_view>

#include "kernel/KRN_Array.h"
#include "query/RDL_Item.h"

// The most arguments one function item holds (its count is 16 bits).
inline constexpr uint32_t kRDL_MaxArgCount = 0xFFFF;

class RDL_Item_Func : public RDL_Item {
public:
    // Each constructor takes ownership of the items it is given; a null one
    // becomes an empty item.
    explicit RDL_Item_Func(RDL_Item* a);
    RDL_Item_Func(RDL_Item* a, RDL_Item* b);
    RDL_Item_Func(RDL_Item* a, RDL_Item* b, RDL_Item* c);
    RDL_Item_Func(RDL_Item* a, RDL_Item* b, RDL_Item* c, RDL_Item* d);
    // The list's items in order (positions 1 to count); the list itself
    // stays the caller's and must not own them. More than kRDL_MaxArgCount
    // items raise kErrAssertionFail (307) and take nothing.
    explicit RDL_Item_Func(const KRN_Array<RDL_Item*>& list);
    // Deletes every argument, whatever their number.
    ~RDL_Item_Func() override;

    bool IsChanged() const override;
    bool UsesField(const KRN_BaseField* field) const override;

    uint16_t GetArgCount() const { return mArgCount; }
    // REQUIRES: i < GetArgCount().
    RDL_Item* GetArg(uint16_t i) const { return mArgs[i].get(); }
    // Hands argument i to the caller and puts an empty item in its place.
    // REQUIRES: i < GetArgCount().
    RDL_Item* TakeArg(uint16_t i);
    // Puts item (owned from then on; null becomes an empty item) in place of
    // argument i and deletes the one that was there.
    // REQUIRES: i < GetArgCount().
    void ReplaceArg(uint16_t i, RDL_Item* item);

protected:
    // Reads argument i through the getter of T's width and copies its NULL
    // flag; false when it is NULL.
    template <class T>
    bool ReadArg(uint16_t i, uint32_t recID, T& value) {
        value = RDL_GetValue<T>(*mArgs[i], recID);
        mIsNull = mArgs[i]->IsNull();
        return !mIsNull;
    }
    // Reads the first two arguments in order; false at the first NULL one
    // (the second is not read after a NULL first).
    template <class T>
    bool ReadFirstTwo(uint32_t recID, T& first, T& second) {
        return ReadArg(0, recID, first) && ReadArg(1, recID, second);
    }
    // Argument i's text length for the record, by the length rule.
    uint32_t ArgLength(uint16_t i, uint32_t recID) const { return mArgs[i]->TextLength(recID); }
    // Argument i's whole text for the record, read into text in storage sized
    // from the text itself (a bound of 0xFFFFFFFF allocates nothing of its
    // own); copies its NULL flag and is false when it is NULL.
    bool ReadArgText(uint16_t i, uint32_t recID, KRN_String& text);
    // Argument i's whole text for the record, as ReadArgText reads it, seen
    // through view: a string literal's own text (nothing is copied), any
    // other argument's read into scratch, whose storage the next read reuses
    // (so an item that keeps its scratch allocates once, not per record).
    // Copies the NULL flag; false when it is NULL. The view lasts until
    // scratch or the argument changes.
    bool ReadArgView(uint16_t i, uint32_t recID, KRN_String& scratch, std::string_view& view);

private:
    void Take(RDL_Item* const* items, uint32_t count);

    uint16_t mArgCount = 0;
    std::unique_ptr<std::unique_ptr<RDL_Item>[]> mArgs;
};
