// RDL_Item_Func_Int: the base of the function items with an integer result
// (result type 1, fixed length 21). A class provides GetLong and GetLLong;
// the base derives the double from the 64-bit value and writes the text of
// the 64-bit value in decimal. The derived forms touch no NULL flag: it is
// the one the providing getter set.
#pragma once

#include "query/RDL_Item_Func.h"

// Text length of an integer result.
inline constexpr uint32_t kRDL_IntTextLength = 21;

class RDL_Item_Func_Int : public RDL_Item_Func {
public:
    explicit RDL_Item_Func_Int(RDL_Item* a);
    RDL_Item_Func_Int(RDL_Item* a, RDL_Item* b);
    RDL_Item_Func_Int(RDL_Item* a, RDL_Item* b, RDL_Item* c);
    explicit RDL_Item_Func_Int(const KRN_Array<RDL_Item*>& list);

    double GetDouble(uint32_t recID) override;
    char* GetString(uint32_t recID, char* buffer, uint32_t size) override;

private:
    void SetUp();
};
