// KRN_ConditionWalker: the one walk of a WHERE tree into a record set,
// shared by the table's own search and the object search over a chain of
// tables. The walk owns the shape: AND intersects, OR unites, a join the
// link list answers has no set and drops out of the node above it, a
// negated node is the existing records without its set. A policy supplies
// what differs: the set of a leaf, how two sets come to one numbering, and
// the records a negation is taken against.
//
// Policy (Numbering default-constructible and copyable):
//   std::unique_ptr<KRN_BitSet> Leaf(const SQL_Condition* node, const SQL_Condition* upper,
//                                    Numbering* n);
//       the set FindLeaf(node, upper) finds (null: the field cannot answer
//       it), numbered as *n says;
//   void Align(std::unique_ptr<KRN_BitSet>& left, Numbering* leftN,
//              std::unique_ptr<KRN_BitSet>& right, const Numbering& rightN);
//       both sets brought to one numbering, left in *leftN;
//   std::unique_ptr<KRN_BitSet> Complement(std::unique_ptr<KRN_BitSet> set, Numbering* n);
//       the existing records without set's, numbered as *n then says.
//
// Departs from a leaf-by-leaf walk in one place: an AND of a lower and an
// upper bound on one numeric field (x >= a AND x <= b) is answered as one
// range. Each bound alone may hold most of the table where the range holds
// a few records; the index's keys of the range are exactly the keys both
// bounds hold (NULL and deleted records have no key in either), so the set
// is the intersection the two leaves would give.
//
// Never drops a leaf its field cannot answer: that would widen an AND and
// report the wider set as the answer (raised as a wrong expression).
#pragma once

#include <memory>
#include <utility>

#include "fields/KRN_BaseField.h"
#include "fields/KRN_FieldType.h"
#include "fields/SQL_Condition.h"
#include "kernel/KRN_BitSet.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"

template <class Policy>
class KRN_ConditionWalker {
public:
    using Numbering = typename Policy::Numbering;

    // The set of node, numbered as *numbering says on return; null when the
    // node has no set. REQUIRES: node.
    static std::unique_ptr<KRN_BitSet> Walk(Policy& policy, const SQL_Condition* node,
                                            Numbering* numbering) {
        std::unique_ptr<KRN_BitSet> set;
        if (const SQL_Condition* low = LowerOfRange(node)) {
            const SQL_Condition* high = low == node->mLeft ? node->mRight : node->mLeft;
            set = policy.Leaf(low, high, numbering);
            if (!set) throw xKRN_Exception(kErrWrongExpression);
        } else if (node->IsLogical()) {
            if (node->mLeft == nullptr || node->mRight == nullptr)
                throw xKRN_Exception(kErrAssertionNull);
            Numbering rightNumbering{};
            set = Walk(policy, node->mLeft, numbering);
            std::unique_ptr<KRN_BitSet> right = Walk(policy, node->mRight, &rightNumbering);
            if (!set) {
                set = std::move(right);
                *numbering = rightNumbering;
            } else if (right) {
                policy.Align(set, numbering, right, rightNumbering);
                if (node->mOp == kSqlOpAnd)
                    set->Intersect(*right);
                else
                    set->Union(*right);
            }
        } else {
            if (node->mOp == kSqlOpJoin) return nullptr;
            if (node->mField == nullptr) throw xKRN_Exception(kErrAssertionFail);
            set = policy.Leaf(node, nullptr, numbering);
            if (!set) throw xKRN_Exception(kErrWrongExpression);
        }
        if (set && node->mNegated) set = policy.Complement(std::move(set), numbering);
        return set;
    }

    // The set of leaf node; with upper, of the range from node's lower
    // bound to upper's upper bound on their one field. REQUIRES: node's
    // field.
    static KRN_Set* FindLeaf(const SQL_Condition* node, const SQL_Condition* upper) {
        if (upper == nullptr) return node->mField->FindByCondition(node);
        const bool lowInclusive = node->mOp == kSqlOpGreaterEqual;
        const bool highInclusive = upper->mOp == kSqlOpLessEqual;
        return node->mField->FindRangeText(&node->mValue, lowInclusive, &upper->mValue,
                                           highInclusive);
    }

private:
    static bool IsLowerBound(const SQL_Condition* n) {
        return n->mOp == kSqlOpGreater || n->mOp == kSqlOpGreaterEqual;
    }
    static bool IsUpperBound(const SQL_Condition* n) {
        return n->mOp == kSqlOpLess || n->mOp == kSqlOpLessEqual;
    }
    // Types whose range search reads both bounds as plain numbers: a text
    // type's search with two bounds may mean a prefix.
    static bool IsNumberType(KRN_FieldType t) {
        switch (t) {
            case kFieldTypeByte:
            case kFieldTypeShort:
            case kFieldTypeUShort:
            case kFieldTypeLong:
            case kFieldTypeULong:
            case kFieldTypeFloat:
            case kFieldTypeDouble:
            case kFieldTypeMedium:
            case kFieldTypeUMedium:
            case kFieldTypeLLong:
            case kFieldTypeULLong:
            case kFieldTypeLDouble:
                return true;
            default:
                return false;
        }
    }
    // The lower-bound leaf of an AND node over a lower and an upper bound
    // of one numeric field, neither negated; else null.
    static const SQL_Condition* LowerOfRange(const SQL_Condition* node) {
        if (node->mOp != kSqlOpAnd) return nullptr;
        const SQL_Condition* l = node->mLeft;
        const SQL_Condition* r = node->mRight;
        if (l == nullptr || r == nullptr || l->IsLogical() || r->IsLogical()) return nullptr;
        if (l->mNegated || r->mNegated || l->mField == nullptr || l->mField != r->mField)
            return nullptr;
        if (!IsNumberType(l->mField->GetType())) return nullptr;
        if (IsLowerBound(l) && IsUpperBound(r)) return l;
        if (IsLowerBound(r) && IsUpperBound(l)) return r;
        return nullptr;
    }
};
