// RDL_Item_Func: argument ownership and the change and field questions that
// every function item answers from its arguments.
#include "query/RDL_Item_Func.h"

#include "kernel/KRN_Exception.h"
#include "query/RDL_Item_Str.h"

// Take copies the pointers out of the local array, so the array may end with the constructor.
RDL_Item_Func::RDL_Item_Func(RDL_Item* a) : RDL_Item(kRDL_KindFunction) {
    RDL_Item* items[] = {a};
    Take(items, 1);
}

RDL_Item_Func::RDL_Item_Func(RDL_Item* a, RDL_Item* b) : RDL_Item(kRDL_KindFunction) {
    RDL_Item* items[] = {a, b};
    Take(items, 2);
}

RDL_Item_Func::RDL_Item_Func(RDL_Item* a, RDL_Item* b, RDL_Item* c) : RDL_Item(kRDL_KindFunction) {
    RDL_Item* items[] = {a, b, c};
    Take(items, 3);
}

RDL_Item_Func::RDL_Item_Func(RDL_Item* a, RDL_Item* b, RDL_Item* c, RDL_Item* d)
    : RDL_Item(kRDL_KindFunction) {
    RDL_Item* items[] = {a, b, c, d};
    Take(items, 4);
}

RDL_Item_Func::RDL_Item_Func(const KRN_Array<RDL_Item*>& list) : RDL_Item(kRDL_KindFunction) {
    // Checked while nothing is owned yet, so the items stay the caller's if this throws. 65535
    // items pass; 65536 would be stored as a count of 0.
    if (list.GetCount() > kRDL_MaxArgCount) KRN_Throw(kErrAssertionFail);
    Take(list.GetItems(), list.GetCount());
}

RDL_Item_Func::~RDL_Item_Func() {
    // Deletes from first to last; the array's own destructor would go from last to first.
    for (uint32_t i = 0; i < mArgCount; ++i) mArgs[i].reset();
}

void RDL_Item_Func::Take(RDL_Item* const* items, uint32_t count) {
    mArgs = std::make_unique<std::unique_ptr<RDL_Item>[]>(count);
    for (uint32_t i = 0; i < count; ++i)
        mArgs[i].reset(items[i] != nullptr ? items[i] : RDL_MakeEmptyItem());
    // The cast loses nothing: the other constructors pass at most 4 and the list's count was
    // checked.
    mArgCount = static_cast<uint16_t>(count);
}

RDL_Item* RDL_Item_Func::TakeArg(uint16_t i) {
    // The empty item is made first, so if that throws, the argument is still in place.
    std::unique_ptr<RDL_Item> arg(RDL_MakeEmptyItem());
    mArgs[i].swap(arg);
    return arg.release();
}

void RDL_Item_Func::ReplaceArg(uint16_t i, RDL_Item* item) {
    mArgs[i].reset(item != nullptr ? item : RDL_MakeEmptyItem());
}

bool RDL_Item_Func::ReadArgText(uint16_t i, uint32_t recID, KRN_String& text) {
    RDL_ReadText(*mArgs[i], recID, ArgLength(i, recID), text);
    // Read after the text, since reading the argument is what sets its NULL flag.
    mIsNull = mArgs[i]->IsNull();
    return !mIsNull;
}

bool RDL_Item_Func::ReadArgView(uint16_t i, uint32_t recID, KRN_String& scratch,
                                std::string_view& view) {
    RDL_Item& arg = *mArgs[i];
    // The kind is what allows the cast below, so only RDL_Item_Str may carry it.
    if (arg.GetKind() == kRDL_KindString) {
        // A literal is never NULL and its length is its text's, so the copy
        // ReadArgText would make holds the same bytes.
        const KRN_String& text = static_cast<const RDL_Item_Str&>(arg).GetText();
        view = std::string_view(text.CStr(), text.GetLength());
        mIsNull = false;
        return true;
    }
    if (!ReadArgText(i, recID, scratch)) return false;
    view = std::string_view(scratch.CStr(), scratch.GetLength());
    return true;
}

bool RDL_Item_Func::IsChanged() const {
    // Stops at the first changed argument, so later ones are not asked; without arguments the
    // answer is false.
    for (uint32_t i = 0; i < mArgCount; ++i)
        if (mArgs[i]->IsChanged()) return true;
    return false;
}

bool RDL_Item_Func::UsesField(const KRN_BaseField* field) const {
    for (uint32_t i = 0; i < mArgCount; ++i)
        if (mArgs[i]->UsesField(field)) return true;
    return false;
}
