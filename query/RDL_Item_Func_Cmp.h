// RDL_Item_Func_Cmp and the logic items AND, OR, NOT, IS NULL and IS NOT
// NULL: the truth-valued nodes (result type 1, fixed length 21). Each
// yields 1 or 0 through GetLong; GetLLong and GetDouble widen that value and
// GetString writes it as "1" or "0". The comparisons build on this base
// (RDL_Item_Func_Compare.h).
//
// NULL: AND and OR look only at values, so a NULL operand counts as false
// and neither reports NULL; they stop at the first argument that settles
// the result. NOT of NULL is 0 with the NULL flag set. IS [NOT] NULL reads
// its operand's NULL flag and never sets its own.
//
// Relies on RDL_Item_Func_Int. Must never raise while evaluating.
#pragma once

#include "query/RDL_Item_Func_Int.h"

class RDL_Item_Func_Cmp : public RDL_Item_Func_Int {
public:
    explicit RDL_Item_Func_Cmp(RDL_Item* a);
    RDL_Item_Func_Cmp(RDL_Item* a, RDL_Item* b);
    explicit RDL_Item_Func_Cmp(const KRN_Array<RDL_Item*>& list);

    int64_t GetLLong(uint32_t recID) override;
    double GetDouble(uint32_t recID) override;
    char* GetString(uint32_t recID, char* buffer, uint32_t size) override;
    // GetLongs widened, as the single getters widen GetLong.
    void GetLLongs(const RDL_Batch& batch, int64_t* values, uint8_t* nulls) override;
    void GetDoubles(const RDL_Batch& batch, double* values, uint8_t* nulls) override;
};

// AND and OR over the list's items in order (an n-ary list: one item for a
// whole chain a AND b AND c).
class RDL_Item_Func_Cmp_And final : public RDL_Item_Func_Cmp {
public:
    using RDL_Item_Func_Cmp::RDL_Item_Func_Cmp;
    int32_t GetLong(uint32_t recID) override;
    void GetLongs(const RDL_Batch& batch, int32_t* values, uint8_t* nulls) override;
};

class RDL_Item_Func_Cmp_Or final : public RDL_Item_Func_Cmp {
public:
    using RDL_Item_Func_Cmp::RDL_Item_Func_Cmp;
    int32_t GetLong(uint32_t recID) override;
    void GetLongs(const RDL_Batch& batch, int32_t* values, uint8_t* nulls) override;
};

// 1 when the operand's double is exactly 0.0; NaN and every other value 0.
class RDL_Item_Func_Cmp_Not final : public RDL_Item_Func_Cmp {
public:
    explicit RDL_Item_Func_Cmp_Not(RDL_Item* operand) : RDL_Item_Func_Cmp(operand) {}
    int32_t GetLong(uint32_t recID) override;
};

class RDL_Item_Func_Cmp_IsNull final : public RDL_Item_Func_Cmp {
public:
    explicit RDL_Item_Func_Cmp_IsNull(RDL_Item* operand) : RDL_Item_Func_Cmp(operand) {}
    int32_t GetLong(uint32_t recID) override;
    void GetLongs(const RDL_Batch& batch, int32_t* values, uint8_t* nulls) override;
};

class RDL_Item_Func_Cmp_IsNotNull final : public RDL_Item_Func_Cmp {
public:
    explicit RDL_Item_Func_Cmp_IsNotNull(RDL_Item* operand) : RDL_Item_Func_Cmp(operand) {}
    int32_t GetLong(uint32_t recID) override;
    void GetLongs(const RDL_Batch& batch, int32_t* values, uint8_t* nulls) override;
};
