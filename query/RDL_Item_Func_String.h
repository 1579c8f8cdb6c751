// RDL_Item_Func_String: the base of the function items with a text result
// (result type 3; the length mode is left undecided, and resolves to
// "varies" unless the class fixes it). A class provides GetString; the base
// reads the numbers back from that text, in the "C" locale: GetLong from a
// 30-byte buffer as a decimal Long, GetLLong from 50 bytes by "%lld",
// GetDouble from 50 bytes by strtod. Its length is the first argument's.
// The derived forms touch no NULL flag.
//
// The text functions built on it share one protocol. GetString writes at
// most size - 1 characters and a terminator into the caller's buffer; a
// NULL result leaves the empty text there and returns the buffer's start.
// GetStringObject gives a new string, or none for NULL. An argument's NULL
// makes the result NULL, read right after the argument was asked, and the
// function asks nothing further. Counts and lengths given as arguments are
// read as signed 32-bit values; a blank is the space character alone.
//
// Sizes are computed in 64 bits. A length bound that passes 32 bits is no
// bound (kRDL_NoLengthLimit), never a wrapped small number. A result longer
// than kRDL_MaxResultLength (RDL_Item.h) is never built, in either form:
// the evaluation raises kErrWrongExpression (616) with a text that says so,
// before anything that size is allocated (a NULL or a cut would pass for
// data).
#pragma once

#include <memory>

#include "query/RDL_Item_Func.h"

// Buffers in which the numeric getters read the text back.
inline constexpr uint32_t kRDL_LongTextBuffer = 30;
inline constexpr uint32_t kRDL_WideTextBuffer = 50;

class RDL_Item_Func_String : public RDL_Item_Func {
public:
    explicit RDL_Item_Func_String(RDL_Item* a);
    RDL_Item_Func_String(RDL_Item* a, RDL_Item* b);
    RDL_Item_Func_String(RDL_Item* a, RDL_Item* b, RDL_Item* c);
    RDL_Item_Func_String(RDL_Item* a, RDL_Item* b, RDL_Item* c, RDL_Item* d);
    explicit RDL_Item_Func_String(const KRN_Array<RDL_Item*>& list);

    int32_t GetLong(uint32_t recID) override;
    int64_t GetLLong(uint32_t recID) override;
    double GetDouble(uint32_t recID) override;
    // The first argument's text length for the record (0 without one).
    uint32_t GetLength(uint32_t recID) override;

    // A length computed in 64 bits as a bound: past 32 bits, no bound.
    static uint32_t Bound(uint64_t n) {
        return n > kRDL_NoLengthLimit ? kRDL_NoLengthLimit : static_cast<uint32_t>(n);
    }

protected:
    // The NULL result of the buffer form: the empty text, the NULL flag set.
    char* NullText(char* buffer);
    // The empty text, not NULL.
    char* EmptyText(char* buffer);
    // The empty string object, not NULL.
    KRN_String* EmptyObject();
    // Argument i writes its text into the buffer (size as for GetString);
    // returns the end it wrote, or null, with the NULL result in the buffer
    // (the empty text, the flag set), when it is NULL.
    char* WriteArg(uint16_t i, uint32_t recID, char* buffer, uint32_t size);
    // Argument i's string object with the limit; none, with the NULL flag
    // set, when the argument gives none or is NULL.
    std::unique_ptr<KRN_String> ArgObject(uint16_t i, uint32_t recID, uint32_t limit);
    // Argument i's length mode, settled first.
    RDL_LengthMode ArgMode(uint16_t i);
    // Argument i's 32-bit value for a length question: read for record 0
    // when the argument is constant, else for the record; NULL counts as 0.
    int32_t LengthCount(uint16_t i, uint32_t recID);
    // ResolveLength of the functions whose length is the first argument's:
    // its mode.
    void TakeFirstArgMode() { SetLengthMode(ArgMode(0)); }
    // Raises kErrWrongExpression (616) for a result of n characters when n
    // passes kRDL_MaxResultLength.
    static void CheckResultLength(uint64_t n) { RDL_CheckResultLength(n); }
    // The result text handed to the caller, once its length is checked as
    // CheckResultLength does.
    static KRN_String* Finished(std::unique_ptr<KRN_String> text) {
        CheckResultLength(text->GetLength());
        return text.release();
    }
};

// Writes n characters into out: the pattern's m bytes again and again, the
// last copy cut. REQUIRES: m > 0 or n == 0.
void RDL_FillRepeated(char* out, const char* pattern, uint32_t m, uint64_t n);
