// The text functions that build, reshape and repeat text: CONCAT, LOWER,
// UPPER, LTRIM, RTRIM, TRIM, LPAD, RPAD, REPEAT, SPACE and REVERSE, on the
// text result base and its protocol (RDL_Item_Func_String.h). B is the
// buffer form, O the string-object form with its limit, L the first
// argument's length. Both forms give the whole result cut to what they
// may hold (B's size - 1 characters, O's limit): the cut keeps the start of
// the text, whatever the buffer, so LEFT(f(...), k) is the start of f(...).
//
// CONCAT(a1, ...): B writes each argument at the end of the one before,
// into the space left; O appends the arguments' objects and stops, cut, at
// the limit. Length: the sum of the arguments' (varies when any varies).
// LOWER, UPPER: ASCII letters only; bytes of 128 and above stay.
// LTRIM, RTRIM, TRIM: leading, trailing or both blanks go from the whole
// text, then it is cut. LPAD(s, n, fill), RPAD(s, n, fill): fill repeated
// to n characters before (after) s, the fill measured from n, never from
// the buffer; s is never shortened to n; n <= 0 gives the empty text.
// Length max(L, n). REPEAT(s, count): count <= 0 gives the empty text.
// Length count x L. SPACE(n): n blanks (n < 0: empty). REVERSE(s): the
// whole text reversed, then cut.
//
// Lengths of the first argument's mode where the length is L; a length
// built from a count is fixed when the count is a constant and the text
// fixed. Relies on RDL_Item_Func_String. Must never write past the caller's
// buffer nor raise while evaluating, but for a result past
// kRDL_MaxResultLength.
#pragma once

#include <string_view>

#include "query/RDL_Item_Func_String.h"

class RDL_Item_Func_Concat final : public RDL_Item_Func_String {
public:
    // The list's items in order (the list must not own them).
    explicit RDL_Item_Func_Concat(const KRN_Array<RDL_Item*>& list) : RDL_Item_Func_String(list) {}
    char* GetString(uint32_t recID, char* buffer, uint32_t size) override;
    KRN_String* GetStringObject(uint32_t recID, uint32_t maxLength) override;
    uint32_t GetLength(uint32_t recID) override;
    void ResolveLength() override;
};

// UPPER for Upper set, LOWER otherwise.
template <bool Upper>
class RDL_Item_Func_Case final : public RDL_Item_Func_String {
public:
    explicit RDL_Item_Func_Case(RDL_Item* text) : RDL_Item_Func_String(text) {}
    char* GetString(uint32_t recID, char* buffer, uint32_t size) override;
    KRN_String* GetStringObject(uint32_t recID, uint32_t maxLength) override;
    void ResolveLength() override { TakeFirstArgMode(); }
};

using RDL_Item_Func_Upper = RDL_Item_Func_Case<true>;
using RDL_Item_Func_Lower = RDL_Item_Func_Case<false>;

extern template class RDL_Item_Func_Case<true>;
extern template class RDL_Item_Func_Case<false>;

enum class RDL_TrimSide : uint8_t { kLeft, kRight, kBoth };

template <RDL_TrimSide Side>
class RDL_Item_Func_TrimSide final : public RDL_Item_Func_String {
public:
    explicit RDL_Item_Func_TrimSide(RDL_Item* text) : RDL_Item_Func_String(text) {}
    char* GetString(uint32_t recID, char* buffer, uint32_t size) override;
    KRN_String* GetStringObject(uint32_t recID, uint32_t maxLength) override;
    void ResolveLength() override { TakeFirstArgMode(); }

private:
    // The text without the blanks this side takes off.
    static std::string_view Trimmed(const KRN_String& text);
};

using RDL_Item_Func_LTrim = RDL_Item_Func_TrimSide<RDL_TrimSide::kLeft>;
using RDL_Item_Func_RTrim = RDL_Item_Func_TrimSide<RDL_TrimSide::kRight>;
using RDL_Item_Func_Trim = RDL_Item_Func_TrimSide<RDL_TrimSide::kBoth>;

extern template class RDL_Item_Func_TrimSide<RDL_TrimSide::kLeft>;
extern template class RDL_Item_Func_TrimSide<RDL_TrimSide::kRight>;
extern template class RDL_Item_Func_TrimSide<RDL_TrimSide::kBoth>;

// LPAD for Left set, RPAD otherwise. Reads n, then s, then fill.
template <bool Left>
class RDL_Item_Func_Pad final : public RDL_Item_Func_String {
public:
    RDL_Item_Func_Pad(RDL_Item* text, RDL_Item* length, RDL_Item* fill)
        : RDL_Item_Func_String(text, length, fill) {}
    char* GetString(uint32_t recID, char* buffer, uint32_t size) override;
    KRN_String* GetStringObject(uint32_t recID, uint32_t maxLength) override;
    uint32_t GetLength(uint32_t recID) override;
    void ResolveLength() override;
};

using RDL_Item_Func_LPad = RDL_Item_Func_Pad<true>;
using RDL_Item_Func_RPad = RDL_Item_Func_Pad<false>;

extern template class RDL_Item_Func_Pad<true>;
extern template class RDL_Item_Func_Pad<false>;

// Reads s, then the count.
class RDL_Item_Func_Repeat final : public RDL_Item_Func_String {
public:
    RDL_Item_Func_Repeat(RDL_Item* text, RDL_Item* count) : RDL_Item_Func_String(text, count) {}
    char* GetString(uint32_t recID, char* buffer, uint32_t size) override;
    KRN_String* GetStringObject(uint32_t recID, uint32_t maxLength) override;
    uint32_t GetLength(uint32_t recID) override;
    void ResolveLength() override;
};

class RDL_Item_Func_Space final : public RDL_Item_Func_String {
public:
    explicit RDL_Item_Func_Space(RDL_Item* count) : RDL_Item_Func_String(count) {}
    char* GetString(uint32_t recID, char* buffer, uint32_t size) override;
    KRN_String* GetStringObject(uint32_t recID, uint32_t maxLength) override;
    uint32_t GetLength(uint32_t recID) override;
    void ResolveLength() override;
};

class RDL_Item_Func_Reverse final : public RDL_Item_Func_String {
public:
    explicit RDL_Item_Func_Reverse(RDL_Item* text) : RDL_Item_Func_String(text) {}
    char* GetString(uint32_t recID, char* buffer, uint32_t size) override;
    KRN_String* GetStringObject(uint32_t recID, uint32_t maxLength) override;
    void ResolveLength() override { TakeFirstArgMode(); }
};
