// The 24 comparison items: the six relations = <> < <= > >= in four
// families, chosen by RDL_MakeCompareItem from the operands' result types.
//
// | family  | operands read through | compared as                          |
// |---------|-----------------------|--------------------------------------|
// | _Int    | GetLong               | signed 32-bit numbers                |
// | _Double | GetDouble             | IEEE doubles (NaN: only <> holds)    |
// | _Str    | GetString, own buffers| zero-terminated texts, unsigned bytes|
// | _Text   | GetStringObject       | KRN_String::Compare, exact bytes     |
//
// Texts compare byte by byte whatever the language of their fields: case
// counts, trailing blanks count, a prefix sorts first. A NULL left operand
// gives 0 with the NULL flag set and the right one is not read; so does a
// NULL right one (for _Text: an operand that gives no string object).
//
// The _Str buffers keep their storage between records; each is sized from
// the operand's fixed length up to one chunk and grows only while a text
// fills it, so a fixed length of 0xFFFFFFFF allocates no more than the
// texts need.
//
// Relies on RDL_Item_Func_Cmp. Must never raise while evaluating, and never
// keep a string object of a _Text evaluation past its return.
#pragma once

#include <type_traits>

#include "query/RDL_Item_Func_Cmp.h"

enum class RDL_CompareOp : uint8_t {
    kEqual,
    kNotEqual,
    kLess,
    kLessEqual,
    kGreater,
    kGreaterEqual
};
enum class RDL_CompareFamily : uint8_t { kInt, kDouble, kStr, kText };

// The base of the _Str family: two operands and a text buffer for each.
class RDL_Item_Func_Cmp_Str : public RDL_Item_Func_Cmp {
public:
    // Takes ownership of both operands; their lengths are taken now, for
    // record 0, by the length rule.
    RDL_Item_Func_Cmp_Str(RDL_Item* left, RDL_Item* right);

    // The operands' fixed lengths plus 1 (a length cut to kRDL_MaxTextLength):
    // the most each buffer grows to.
    uint32_t GetLeftSize() const { return mLeftSize; }
    uint32_t GetRightSize() const { return mRightSize; }

protected:
    // Reads both texts for the record; false when either is NULL (the right
    // one is not read after a NULL left one).
    bool ReadBoth(uint32_t recID);
    const char* LeftText() const { return mLeftBuffer.CStr(); }
    const char* RightText() const { return mRightBuffer.CStr(); }

private:
    uint32_t mLeftSize;
    uint32_t mRightSize;
    KRN_String mLeftBuffer;
    KRN_String mRightBuffer;
};

template <RDL_CompareOp Op, RDL_CompareFamily Family>
class RDL_Item_Func_Compare final
    : public std::conditional_t<Family == RDL_CompareFamily::kStr, RDL_Item_Func_Cmp_Str,
                                RDL_Item_Func_Cmp> {
    using Base = std::conditional_t<Family == RDL_CompareFamily::kStr, RDL_Item_Func_Cmp_Str,
                                    RDL_Item_Func_Cmp>;

public:
    RDL_Item_Func_Compare(RDL_Item* left, RDL_Item* right) : Base(left, right) {}
    int32_t GetLong(uint32_t recID) override;
    // The number families read each operand over the batch (the right one
    // for the records whose left one is not NULL); the text ones record by
    // record.
    void GetLongs(const RDL_Batch& batch, int32_t* values, uint8_t* nulls) override;
};

using RDL_Item_Func_Equal_Int =
    RDL_Item_Func_Compare<RDL_CompareOp::kEqual, RDL_CompareFamily::kInt>;
using RDL_Item_Func_Equal_Double =
    RDL_Item_Func_Compare<RDL_CompareOp::kEqual, RDL_CompareFamily::kDouble>;
using RDL_Item_Func_Equal_Str =
    RDL_Item_Func_Compare<RDL_CompareOp::kEqual, RDL_CompareFamily::kStr>;
using RDL_Item_Func_Equal_Text =
    RDL_Item_Func_Compare<RDL_CompareOp::kEqual, RDL_CompareFamily::kText>;
using RDL_Item_Func_NotEqual_Int =
    RDL_Item_Func_Compare<RDL_CompareOp::kNotEqual, RDL_CompareFamily::kInt>;
using RDL_Item_Func_NotEqual_Double =
    RDL_Item_Func_Compare<RDL_CompareOp::kNotEqual, RDL_CompareFamily::kDouble>;
using RDL_Item_Func_NotEqual_Str =
    RDL_Item_Func_Compare<RDL_CompareOp::kNotEqual, RDL_CompareFamily::kStr>;
using RDL_Item_Func_NotEqual_Text =
    RDL_Item_Func_Compare<RDL_CompareOp::kNotEqual, RDL_CompareFamily::kText>;
using RDL_Item_Func_Less_Int = RDL_Item_Func_Compare<RDL_CompareOp::kLess, RDL_CompareFamily::kInt>;
using RDL_Item_Func_Less_Double =
    RDL_Item_Func_Compare<RDL_CompareOp::kLess, RDL_CompareFamily::kDouble>;
using RDL_Item_Func_Less_Str = RDL_Item_Func_Compare<RDL_CompareOp::kLess, RDL_CompareFamily::kStr>;
using RDL_Item_Func_Less_Text =
    RDL_Item_Func_Compare<RDL_CompareOp::kLess, RDL_CompareFamily::kText>;
using RDL_Item_Func_LessEqual_Int =
    RDL_Item_Func_Compare<RDL_CompareOp::kLessEqual, RDL_CompareFamily::kInt>;
using RDL_Item_Func_LessEqual_Double =
    RDL_Item_Func_Compare<RDL_CompareOp::kLessEqual, RDL_CompareFamily::kDouble>;
using RDL_Item_Func_LessEqual_Str =
    RDL_Item_Func_Compare<RDL_CompareOp::kLessEqual, RDL_CompareFamily::kStr>;
using RDL_Item_Func_LessEqual_Text =
    RDL_Item_Func_Compare<RDL_CompareOp::kLessEqual, RDL_CompareFamily::kText>;
using RDL_Item_Func_Greater_Int =
    RDL_Item_Func_Compare<RDL_CompareOp::kGreater, RDL_CompareFamily::kInt>;
using RDL_Item_Func_Greater_Double =
    RDL_Item_Func_Compare<RDL_CompareOp::kGreater, RDL_CompareFamily::kDouble>;
using RDL_Item_Func_Greater_Str =
    RDL_Item_Func_Compare<RDL_CompareOp::kGreater, RDL_CompareFamily::kStr>;
using RDL_Item_Func_Greater_Text =
    RDL_Item_Func_Compare<RDL_CompareOp::kGreater, RDL_CompareFamily::kText>;
using RDL_Item_Func_GreaterEqual_Int =
    RDL_Item_Func_Compare<RDL_CompareOp::kGreaterEqual, RDL_CompareFamily::kInt>;
using RDL_Item_Func_GreaterEqual_Double =
    RDL_Item_Func_Compare<RDL_CompareOp::kGreaterEqual, RDL_CompareFamily::kDouble>;
using RDL_Item_Func_GreaterEqual_Str =
    RDL_Item_Func_Compare<RDL_CompareOp::kGreaterEqual, RDL_CompareFamily::kStr>;
using RDL_Item_Func_GreaterEqual_Text =
    RDL_Item_Func_Compare<RDL_CompareOp::kGreaterEqual, RDL_CompareFamily::kText>;

// Defined once, in the engine.
extern template class RDL_Item_Func_Compare<RDL_CompareOp::kEqual, RDL_CompareFamily::kInt>;
extern template class RDL_Item_Func_Compare<RDL_CompareOp::kEqual, RDL_CompareFamily::kDouble>;
extern template class RDL_Item_Func_Compare<RDL_CompareOp::kEqual, RDL_CompareFamily::kStr>;
extern template class RDL_Item_Func_Compare<RDL_CompareOp::kEqual, RDL_CompareFamily::kText>;
extern template class RDL_Item_Func_Compare<RDL_CompareOp::kNotEqual, RDL_CompareFamily::kInt>;
extern template class RDL_Item_Func_Compare<RDL_CompareOp::kNotEqual, RDL_CompareFamily::kDouble>;
extern template class RDL_Item_Func_Compare<RDL_CompareOp::kNotEqual, RDL_CompareFamily::kStr>;
extern template class RDL_Item_Func_Compare<RDL_CompareOp::kNotEqual, RDL_CompareFamily::kText>;
extern template class RDL_Item_Func_Compare<RDL_CompareOp::kLess, RDL_CompareFamily::kInt>;
extern template class RDL_Item_Func_Compare<RDL_CompareOp::kLess, RDL_CompareFamily::kDouble>;
extern template class RDL_Item_Func_Compare<RDL_CompareOp::kLess, RDL_CompareFamily::kStr>;
extern template class RDL_Item_Func_Compare<RDL_CompareOp::kLess, RDL_CompareFamily::kText>;
extern template class RDL_Item_Func_Compare<RDL_CompareOp::kLessEqual, RDL_CompareFamily::kInt>;
extern template class RDL_Item_Func_Compare<RDL_CompareOp::kLessEqual, RDL_CompareFamily::kDouble>;
extern template class RDL_Item_Func_Compare<RDL_CompareOp::kLessEqual, RDL_CompareFamily::kStr>;
extern template class RDL_Item_Func_Compare<RDL_CompareOp::kLessEqual, RDL_CompareFamily::kText>;
extern template class RDL_Item_Func_Compare<RDL_CompareOp::kGreater, RDL_CompareFamily::kInt>;
extern template class RDL_Item_Func_Compare<RDL_CompareOp::kGreater, RDL_CompareFamily::kDouble>;
extern template class RDL_Item_Func_Compare<RDL_CompareOp::kGreater, RDL_CompareFamily::kStr>;
extern template class RDL_Item_Func_Compare<RDL_CompareOp::kGreater, RDL_CompareFamily::kText>;
extern template class RDL_Item_Func_Compare<RDL_CompareOp::kGreaterEqual, RDL_CompareFamily::kInt>;
extern template class RDL_Item_Func_Compare<RDL_CompareOp::kGreaterEqual,
                                            RDL_CompareFamily::kDouble>;
extern template class RDL_Item_Func_Compare<RDL_CompareOp::kGreaterEqual, RDL_CompareFamily::kStr>;
extern template class RDL_Item_Func_Compare<RDL_CompareOp::kGreaterEqual, RDL_CompareFamily::kText>;

// A new comparison item of the operator and family over the two operands,
// which it takes over (a null one becomes an empty item).
RDL_Item* RDL_NewCompareItem(RDL_CompareOp op, RDL_CompareFamily family, RDL_Item* left,
                             RDL_Item* right);
