// The string measure items LENGTH, LOCATE, STRSPN and STRCSPN: integer
// items (result type 1, fixed length 21) that read their arguments' texts
// through GetString and give a count or a 1-based position, in 32 bits
// through GetLong and the same value in 64 bits through GetLLong.
//
// Each text argument is read whole, in storage sized from the text itself,
// after the argument's length has been settled; the item takes the
// argument's NULL flag, and a NULL argument gives NULL (0) without reading
// the next one. Characters are bytes, compared by value.
//
// LENGTH(s): the bytes before the first zero byte of s. LOCATE(sought,
// searched[, start]): the start (1 without a third argument) is read first,
// through the width asked for (GetLLong keeps its low 32 bits); a start of
// 0 or less gives 0, not NULL, and reads no text; then the position of the
// first occurrence of sought in searched at or after start, counted from
// the beginning of searched, or 0 (the empty text is found at start; a
// start past the last place sought could begin gives 0). STRSPN(s, set) and
// STRCSPN(s, set): the length of the longest initial part of s made only of
// bytes of set, or of bytes not in it; both texts end at their first zero.
//
// Relies on RDL_Item_Func_Int. Must never raise while evaluating, nor read
// outside a text it was given.
#pragma once

#include "query/RDL_Item_Func_Int.h"

class RDL_Item_Func_Length final : public RDL_Item_Func_Int {
public:
    explicit RDL_Item_Func_Length(RDL_Item* text) : RDL_Item_Func_Int(text) {}
    int32_t GetLong(uint32_t recID) override { return static_cast<int32_t>(Evaluate(recID)); }
    int64_t GetLLong(uint32_t recID) override { return Evaluate(recID); }

private:
    int64_t Evaluate(uint32_t recID);
};

class RDL_Item_Func_Locate final : public RDL_Item_Func_Int {
public:
    RDL_Item_Func_Locate(RDL_Item* sought, RDL_Item* searched)
        : RDL_Item_Func_Int(sought, searched) {}
    RDL_Item_Func_Locate(RDL_Item* sought, RDL_Item* searched, RDL_Item* start)
        : RDL_Item_Func_Int(sought, searched, start) {}
    int32_t GetLong(uint32_t recID) override;
    int64_t GetLLong(uint32_t recID) override;

private:
    template <class T>
    T Evaluate(uint32_t recID);
    // The texts of the last record read, kept so that their storage serves
    // every record (a literal is read from its item and never copied here).
    KRN_String mSought;
    KRN_String mSearched;
};

// STRSPN for Complement clear, STRCSPN for it set.
template <bool Complement>
class RDL_Item_Func_Span final : public RDL_Item_Func_Int {
public:
    RDL_Item_Func_Span(RDL_Item* text, RDL_Item* set) : RDL_Item_Func_Int(text, set) {}
    int32_t GetLong(uint32_t recID) override { return static_cast<int32_t>(Evaluate(recID)); }
    int64_t GetLLong(uint32_t recID) override { return Evaluate(recID); }

private:
    int64_t Evaluate(uint32_t recID);
};

using RDL_Item_Func_StrSpn = RDL_Item_Func_Span<false>;
using RDL_Item_Func_StrcSpn = RDL_Item_Func_Span<true>;

extern template class RDL_Item_Func_Span<false>;
extern template class RDL_Item_Func_Span<true>;

// The length of the initial part of text (zero-terminated) made only of
// bytes of set, or with complement only of bytes not in it.
uint32_t RDL_SpanLength(const char* text, const char* set, bool complement);
