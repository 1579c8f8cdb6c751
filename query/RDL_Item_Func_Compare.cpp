// The comparison items: how each family reads its operands, the six
// relations, and the table of makers by operator and family.
#include "query/RDL_Item_Func_Compare.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// Op is a template constant, so each instantiation keeps a single return. The text families pass a
// three-way result as a and 0 as b: a strcmp result below 0 makes kLess hold, meaning that the
// left text sorts first.
template <RDL_CompareOp Op, class T>
bool Holds(T a, T b) {
    if constexpr (Op == RDL_CompareOp::kEqual) return a == b;
    if constexpr (Op == RDL_CompareOp::kNotEqual) return a != b;
    if constexpr (Op == RDL_CompareOp::kLess) return a < b;
    if constexpr (Op == RDL_CompareOp::kLessEqual) return a <= b;
    if constexpr (Op == RDL_CompareOp::kGreater) return a > b;
    if constexpr (Op == RDL_CompareOp::kGreaterEqual) return a >= b;
}

// The length an operand's buffer is bounded by: its fixed length for record
// 0, cut so that adding the terminator cannot wrap.
uint32_t OperandLimit(RDL_Item& operand) {
    return std::min(operand.TextLength(0), kRDL_MaxTextLength);
}

}  // namespace

// The lengths are asked of GetArg and not of the parameters, because the base has taken the
// operands over by now and a null pointer has become an empty item. The added 1 is room for the
// terminator.
RDL_Item_Func_Cmp_Str::RDL_Item_Func_Cmp_Str(RDL_Item* left, RDL_Item* right)
    : RDL_Item_Func_Cmp(left, right),
      mLeftSize(OperandLimit(*GetArg(0)) + 1),
      mRightSize(OperandLimit(*GetArg(1)) + 1) {}

// The flag is set anew after each read, so nothing from an earlier record survives in it. After a
// false return the right buffer may still hold an earlier record's text, so LeftText and RightText
// are to be used only after true.
bool RDL_Item_Func_Cmp_Str::ReadBoth(uint32_t recID) {
    RDL_ReadText(*GetArg(0), recID, mLeftSize - 1, mLeftBuffer);
    mIsNull = GetArg(0)->IsNull();
    if (mIsNull) return false;
    RDL_ReadText(*GetArg(1), recID, mRightSize - 1, mRightBuffer);
    mIsNull = GetArg(1)->IsNull();
    return !mIsNull;
}

// The family picks one of three routes at compile time: two numbers, two buffered texts, or two
// string objects. The members are named through this-> because the base class depends on the
// template parameters.
template <RDL_CompareOp Op, RDL_CompareFamily Family>
int32_t RDL_Item_Func_Compare<Op, Family>::GetLong(uint32_t recID) {
    if constexpr (Family == RDL_CompareFamily::kInt || Family == RDL_CompareFamily::kDouble) {
        using T = std::conditional_t<Family == RDL_CompareFamily::kInt, int32_t, double>;
        T left;
        T right;
        if (!this->ReadFirstTwo(recID, left, right)) return 0;
        return Holds<Op>(left, right) ? 1 : 0;
    } else if constexpr (Family == RDL_CompareFamily::kStr) {
        if (!this->ReadBoth(recID)) return 0;
        // strcmp compares as unsigned bytes, the terminator counting as 0.
        return Holds<Op>(std::strcmp(this->LeftText(), this->RightText()), 0) ? 1 : 0;
    } else {
        // The strings are this evaluation's own and go on every path.
        const std::unique_ptr<KRN_String> left(
            this->GetArg(0)->GetStringObject(recID, kRDL_NoLengthLimit));
        // In this family the missing object is itself the NULL signal, and the operand's own flag
        // is not asked.
        this->mIsNull = left == nullptr;
        if (this->mIsNull) return 0;
        // The right string is fetched only once the left one is known to exist. If it is missing,
        // the early return still frees the left one.
        const std::unique_ptr<KRN_String> right(
            this->GetArg(1)->GetStringObject(recID, kRDL_NoLengthLimit));
        this->mIsNull = right == nullptr;
        if (this->mIsNull) return 0;
        return Holds<Op>(left->Compare(*right), 0) ? 1 : 0;
    }
}

template <RDL_CompareOp Op, RDL_CompareFamily Family>
void RDL_Item_Func_Compare<Op, Family>::GetLongs(const RDL_Batch& batch, int32_t* values,
                                                 uint8_t* nulls) {
    if constexpr (Family == RDL_CompareFamily::kInt || Family == RDL_CompareFamily::kDouble) {
        using T = std::conditional_t<Family == RDL_CompareFamily::kInt, int32_t, double>;
        T left[kRDL_BatchSize];
        // The left operand's flags go directly into the caller's array, where they first serve to
        // pick the records for the right operand and then stand as the result for the NULL ones.
        RDL_GetValues(*this->GetArg(0), batch, left, nulls);
        uint32_t ids[kRDL_BatchSize];
        uint16_t where[kRDL_BatchSize];
        // For records 7, 8, 9 with flags 0, 1, 0, rest holds 7 and 9, and where holds 0 and 2,
        // their places in the full batch.
        const RDL_Batch rest = RDL_NotNullRecords(batch, nulls, ids, where);
        T right[kRDL_BatchSize];
        uint8_t rightNulls[kRDL_BatchSize];
        RDL_GetValues(*this->GetArg(1), rest, right, rightNulls);
        // Records with a NULL left operand are not visited by the next loop, so their 0 has to be
        // written here. Their flag is already set.
        for (uint32_t i = 0; i < batch.mCount; ++i) values[i] = 0;
        for (uint32_t j = 0; j < rest.mCount; ++j) {
            // The left values lie by place in the batch (i), the right ones by place in rest (j).
            // Using one index for both would compare different records once a left NULL has been
            // skipped.
            const uint16_t i = where[j];
            nulls[i] = rightNulls[j];
            // With left 5, NULL, 7 and right 5, 9 for the two remaining records, kEqual gives 1,
            // 0, 0.
            values[i] = rightNulls[j] == 0 && Holds<Op>(left[i], right[j]) ? 1 : 0;
        }
        // The item's flag ends as the last record left it, just as after single GetLong calls in
        // order. An empty batch has no last record and leaves the flag unchanged.
        if (batch.mCount != 0) this->mIsNull = nulls[batch.mCount - 1] != 0;
    } else {
        // Naming the class turns off virtual dispatch; a plain GetLongs call would come straight
        // back here.
        RDL_Item::GetLongs(batch, values, nulls);
    }
}

// The member definitions are visible only in this file, and the header declares these same
// instantiations extern. A new relation or family therefore needs its lines in both places, or its
// users will not link.
template class RDL_Item_Func_Compare<RDL_CompareOp::kEqual, RDL_CompareFamily::kInt>;
template class RDL_Item_Func_Compare<RDL_CompareOp::kEqual, RDL_CompareFamily::kDouble>;
template class RDL_Item_Func_Compare<RDL_CompareOp::kEqual, RDL_CompareFamily::kStr>;
template class RDL_Item_Func_Compare<RDL_CompareOp::kEqual, RDL_CompareFamily::kText>;
template class RDL_Item_Func_Compare<RDL_CompareOp::kNotEqual, RDL_CompareFamily::kInt>;
template class RDL_Item_Func_Compare<RDL_CompareOp::kNotEqual, RDL_CompareFamily::kDouble>;
template class RDL_Item_Func_Compare<RDL_CompareOp::kNotEqual, RDL_CompareFamily::kStr>;
template class RDL_Item_Func_Compare<RDL_CompareOp::kNotEqual, RDL_CompareFamily::kText>;
template class RDL_Item_Func_Compare<RDL_CompareOp::kLess, RDL_CompareFamily::kInt>;
template class RDL_Item_Func_Compare<RDL_CompareOp::kLess, RDL_CompareFamily::kDouble>;
template class RDL_Item_Func_Compare<RDL_CompareOp::kLess, RDL_CompareFamily::kStr>;
template class RDL_Item_Func_Compare<RDL_CompareOp::kLess, RDL_CompareFamily::kText>;
template class RDL_Item_Func_Compare<RDL_CompareOp::kLessEqual, RDL_CompareFamily::kInt>;
template class RDL_Item_Func_Compare<RDL_CompareOp::kLessEqual, RDL_CompareFamily::kDouble>;
template class RDL_Item_Func_Compare<RDL_CompareOp::kLessEqual, RDL_CompareFamily::kStr>;
template class RDL_Item_Func_Compare<RDL_CompareOp::kLessEqual, RDL_CompareFamily::kText>;
template class RDL_Item_Func_Compare<RDL_CompareOp::kGreater, RDL_CompareFamily::kInt>;
template class RDL_Item_Func_Compare<RDL_CompareOp::kGreater, RDL_CompareFamily::kDouble>;
template class RDL_Item_Func_Compare<RDL_CompareOp::kGreater, RDL_CompareFamily::kStr>;
template class RDL_Item_Func_Compare<RDL_CompareOp::kGreater, RDL_CompareFamily::kText>;
template class RDL_Item_Func_Compare<RDL_CompareOp::kGreaterEqual, RDL_CompareFamily::kInt>;
template class RDL_Item_Func_Compare<RDL_CompareOp::kGreaterEqual, RDL_CompareFamily::kDouble>;
template class RDL_Item_Func_Compare<RDL_CompareOp::kGreaterEqual, RDL_CompareFamily::kStr>;
template class RDL_Item_Func_Compare<RDL_CompareOp::kGreaterEqual, RDL_CompareFamily::kText>;

namespace {

using Maker = RDL_Item* (*)(RDL_Item* left, RDL_Item* right);

// Gives every instantiation the same plain signature, so that their addresses fit in one table.
// The caller owns the new item.
template <RDL_CompareOp Op, RDL_CompareFamily Family>
RDL_Item* Make(RDL_Item* left, RDL_Item* right) {
    return new RDL_Item_Func_Compare<Op, Family>(left, right);
}

template <RDL_CompareOp Op>
constexpr Maker kRow[4] = {
    Make<Op, RDL_CompareFamily::kInt>,
    Make<Op, RDL_CompareFamily::kDouble>,
    Make<Op, RDL_CompareFamily::kStr>,
    Make<Op, RDL_CompareFamily::kText>,
};

// Rows in the order of RDL_CompareOp, columns in that of RDL_CompareFamily.
constexpr const Maker* kMakers[6] = {
    kRow<RDL_CompareOp::kEqual>,   kRow<RDL_CompareOp::kNotEqual>,
    kRow<RDL_CompareOp::kLess>,    kRow<RDL_CompareOp::kLessEqual>,
    kRow<RDL_CompareOp::kGreater>, kRow<RDL_CompareOp::kGreaterEqual>,
};

}  // namespace

RDL_Item* RDL_NewCompareItem(RDL_CompareOp op, RDL_CompareFamily family, RDL_Item* left,
                             RDL_Item* right) {
    // The enumerators' numeric values are the indexes, without a range check, so both must be
    // declared ones. For example kLess is 2 and kStr is 2, and kMakers[2][2] makes an
    // RDL_Item_Func_Less_Str.
    return kMakers[static_cast<uint8_t>(op)][static_cast<uint8_t>(family)](left, right);
}
