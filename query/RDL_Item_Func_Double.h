// RDL_Item_Func_Double: the base of the function items with a floating
// result (result type 2, fixed length 30). A class provides GetDouble; the
// base cuts it toward zero for the integer widths (NaN gives 0, a value
// beyond the width its bound) and writes its "%.16G" text. The derived
// forms touch no NULL flag.
#pragma once

#include "query/RDL_Item_Func.h"

// Text length of a floating result (and of an arithmetic operator).
inline constexpr uint32_t kRDL_DoubleTextLength = 30;

class RDL_Item_Func_Double : public RDL_Item_Func {
public:
    explicit RDL_Item_Func_Double(RDL_Item* a);
    RDL_Item_Func_Double(RDL_Item* a, RDL_Item* b);

    int32_t GetLong(uint32_t recID) override;
    int64_t GetLLong(uint32_t recID) override;
    char* GetString(uint32_t recID, char* buffer, uint32_t size) override;

private:
    void SetUp();
};
