// KRN_ConditionWalker: the one walk of a WHERE tree into a record set,
// shared by the table's own search and the object search over a chain of
// tables. The walk owns the shape: AND intersects, OR unites, a join the
// link list answers has no set and drops out of the node above it, a
// negated node is the existing records without its set. A policy supplies
// what differs: the set of a leaf, how two sets come to one numbering, and
// the records a negation is taken against.
//
// Policy (Numbering default-constructible and copyable):
//   std::unique_ptr<KRN_BitSet> Leaf(const SQL_Condition* node, Numbering* n);
//       the leaf's set (null: the field cannot answer it), numbered as *n says;
//   void Align(std::unique_ptr<KRN_BitSet>& left, Numbering* leftN,
//              std::unique_ptr<KRN_BitSet>& right, const Numbering& rightN);
//       both sets brought to one numbering, left in *leftN;
//   std::unique_ptr<KRN_BitSet> Complement(std::unique_ptr<KRN_BitSet> set, Numbering* n);
//       the existing records without set's, numbered as *n then says.
//
// Never drops a leaf its field cannot answer: that would widen an AND and
// report the wider set as the answer (raised as a wrong expression).
#pragma once

#include <memory>
#include <utility>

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
        if (node->IsLogical()) {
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
            set = policy.Leaf(node, numbering);
            if (!set) throw xKRN_Exception(kErrWrongExpression);
        }
        if (set && node->mNegated) set = policy.Complement(std::move(set), numbering);
        return set;
    }
};
