// RDL_Item_Func_String: the base of the function items with a text result
// (result type 3; the length mode is left undecided, and resolves to
// "varies" unless the class fixes it). A class provides GetString; the base
// reads the numbers back from that text, in the "C" locale: GetLong from a
// 30-byte buffer as a decimal Long, GetLLong from 50 bytes by "%lld",
// GetDouble from 50 bytes by strtod. Its length is the first argument's.
// The derived forms touch no NULL flag.
#pragma once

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
};
