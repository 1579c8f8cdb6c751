// RDL_MakeCompareItem: operator code and result types to comparison class.
#include "query/RDL_MakeCompareItem.h"

#include "kernel/KRN_Exception.h"
#include "query/RDL_Item_Func_Compare.h"

namespace {

// The relations in code order, from kRDL_CompareEqual on.
constexpr RDL_CompareOp kOpOfCode[] = {
    RDL_CompareOp::kEqual,     RDL_CompareOp::kLess,         RDL_CompareOp::kGreater,
    RDL_CompareOp::kLessEqual, RDL_CompareOp::kGreaterEqual, RDL_CompareOp::kNotEqual,
};

// Asks for a length mode only after SettleLengthMode, and returns at the first varying one, so the
// right operand stays unsettled when the left already decides.
RDL_CompareFamily TextFamily(RDL_Item& left, RDL_Item& right) {
    left.SettleLengthMode();
    if (left.GetLengthMode() == kRDL_LengthVaries) return RDL_CompareFamily::kText;
    right.SettleLengthMode();
    if (right.GetLengthMode() == kRDL_LengthVaries) return RDL_CompareFamily::kText;
    return RDL_CompareFamily::kStr;
}

}  // namespace

RDL_Item* RDL_MakeCompareItem(RDL_Item* left, RDL_Item* right, RDL_CompareCode code) {
    if (left == nullptr || right == nullptr) KRN_Throw(kErrSyntax);
    const RDL_ResultType common =
        RDL_MergeResultType(left->GetResultType(), right->GetResultType());
    // Must come before the table lookup below, which has no bounds check of its own; nothing has
    // taken the operands yet.
    if (code < kRDL_CompareEqual || code > kRDL_CompareNotEqual) return RDL_MakeEmptyItem();
    RDL_CompareFamily family = RDL_CompareFamily::kDouble;
    if (common == kRDL_ResultInteger) family = RDL_CompareFamily::kInt;
    if (common == kRDL_ResultText) family = TextFamily(*left, *right);
    // The table starts at kRDL_CompareEqual, so the code is shifted down by 5: code 8 (<=) reads
    // index 3, kLessEqual.
    return RDL_NewCompareItem(kOpOfCode[code - kRDL_CompareEqual], family, left, right);
}
