// The text functions that pick out or replace parts of a text: HEAD, TAIL,
// LEFT, RIGHT, SUBSTR, INSERT and REPLACE, on the text result base and its
// protocol (RDL_Item_Func_String.h; B the buffer form, O the string-object
// form with its limit, L the first argument's length). Positions count from
// 1. Both forms give the whole result cut to what they may hold, keeping
// its start (INSERT alone has two operations, below): RIGHT's and TAIL's
// part is taken from the whole text, and REPLACE works on whole texts
// whenever s may not fit the buffer, so no occurrence is missed at a cut.
//
// HEAD(s, set): the longest prefix of s made only of bytes of set, or with
// mNegated (the call was written HEAD(s, NOT set)) only of bytes not in
// it; TAIL: s after that prefix. LEFT(s, n), RIGHT(s, n): the first or last
// n characters (n < 0: empty). SUBSTR(s, pos[, n]): at most n characters
// (without n: all) from pos; pos or n of 0 or less give the empty text, so
// does a pos past the text, which B finds out before reading s's text
// (it asks s for no character, only whether it is NULL).
// INSERT(s, pos, len, new): B overwrites the len characters at pos with
// new's, keeping the text's length (a new shorter than len overwrites only
// its own characters); O inserts new, cut to len, at pos and removes
// nothing; pos outside s or len < 0 leave s unchanged in B and give the
// empty string in O. REPLACE(s, from, to): every occurrence of from,
// leftmost first, becomes to; the search goes on after what it wrote, so
// REPLACE('aaa', 'a', 'aa') is aaaaaa; an empty from changes nothing.
//
// Lengths: HEAD, TAIL and, unless n is a constant, LEFT and RIGHT have L;
// SUBSTR what is left after pos; INSERT L plus len or new's length; REPLACE
// L + (L / Lf)(Lt - Lf) when to is the longer, and always varies. Every sum
// is taken in 64 bits (past 32 bits it is no bound).
//
// Relies on RDL_Item_Func_String. Must never write past the caller's buffer,
// size a temporary from a position or count that data gave, nor raise while
// evaluating, but for a result past kRDL_MaxResultLength.
#pragma once

#include "query/RDL_Item_Func_String.h"

// HEAD for Tail clear, TAIL for it set.
template <bool Tail>
class RDL_Item_Func_Prefix final : public RDL_Item_Func_String {
public:
    RDL_Item_Func_Prefix(RDL_Item* text, RDL_Item* set, bool negated)
        : RDL_Item_Func_String(text, set), mNegated(negated) {}
    char* GetString(uint32_t recID, char* buffer, uint32_t size) override;
    KRN_String* GetStringObject(uint32_t recID, uint32_t maxLength) override;
    void ResolveLength() override { TakeFirstArgMode(); }
    bool IsNegated() const { return mNegated != 0; }

private:
    uint8_t mNegated;
};

using RDL_Item_Func_Head = RDL_Item_Func_Prefix<false>;
using RDL_Item_Func_Tail = RDL_Item_Func_Prefix<true>;

extern template class RDL_Item_Func_Prefix<false>;
extern template class RDL_Item_Func_Prefix<true>;

// LEFT for Right clear, RIGHT for it set. Reads n, then s.
template <bool Right>
class RDL_Item_Func_Side final : public RDL_Item_Func_String {
public:
    RDL_Item_Func_Side(RDL_Item* text, RDL_Item* count) : RDL_Item_Func_String(text, count) {}
    char* GetString(uint32_t recID, char* buffer, uint32_t size) override;
    KRN_String* GetStringObject(uint32_t recID, uint32_t maxLength) override;
    uint32_t GetLength(uint32_t recID) override;
    void ResolveLength() override { TakeFirstArgMode(); }
};

using RDL_Item_Func_Left = RDL_Item_Func_Side<false>;
using RDL_Item_Func_Right = RDL_Item_Func_Side<true>;

extern template class RDL_Item_Func_Side<false>;
extern template class RDL_Item_Func_Side<true>;

// Reads pos, then n, then s.
class RDL_Item_Func_SubStr final : public RDL_Item_Func_String {
public:
    RDL_Item_Func_SubStr(RDL_Item* text, RDL_Item* pos) : RDL_Item_Func_String(text, pos) {}
    RDL_Item_Func_SubStr(RDL_Item* text, RDL_Item* pos, RDL_Item* count)
        : RDL_Item_Func_String(text, pos, count) {}
    char* GetString(uint32_t recID, char* buffer, uint32_t size) override;
    KRN_String* GetStringObject(uint32_t recID, uint32_t maxLength) override;
    uint32_t GetLength(uint32_t recID) override;
    void ResolveLength() override;

private:
    // pos and n (n the whole text without a third argument); false for
    // NULL (the NULL flag set) or for an empty result (pos or n <= 0).
    bool ReadPlace(uint32_t recID, int32_t& pos, int32_t& n);
};

// Reads s, then pos, then len, then new.
class RDL_Item_Func_Insert final : public RDL_Item_Func_String {
public:
    RDL_Item_Func_Insert(RDL_Item* text, RDL_Item* pos, RDL_Item* length, RDL_Item* inserted)
        : RDL_Item_Func_String(text, pos, length, inserted) {}
    char* GetString(uint32_t recID, char* buffer, uint32_t size) override;
    KRN_String* GetStringObject(uint32_t recID, uint32_t maxLength) override;
    uint32_t GetLength(uint32_t recID) override;
    void ResolveLength() override;
};

class RDL_Item_Func_Replace final : public RDL_Item_Func_String {
public:
    RDL_Item_Func_Replace(RDL_Item* text, RDL_Item* from, RDL_Item* to)
        : RDL_Item_Func_String(text, from, to) {}
    char* GetString(uint32_t recID, char* buffer, uint32_t size) override;
    KRN_String* GetStringObject(uint32_t recID, uint32_t maxLength) override;
    uint32_t GetLength(uint32_t recID) override;
    // The base's: the length always varies.
};
