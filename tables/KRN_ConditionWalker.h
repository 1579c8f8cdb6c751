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
//                                    Numbering* n, const Candidates& candidates);
//       the set FindLeaf(node, upper) finds (null: the field cannot answer
//       it), numbered as *n says; right on the candidates at least (a
//       policy names them to the search when they are numbered as *n);
//   void Lower(std::unique_ptr<KRN_BitSet>& set, Numbering* n, const SQL_Condition* other);
//       set brought to the numbering the set of other will have, when Align
//       would bring it there (or left as it is);
//   void Align(std::unique_ptr<KRN_BitSet>& left, Numbering* leftN,
//              std::unique_ptr<KRN_BitSet>& right, const Numbering& rightN);
//       both sets brought to one numbering, left in *leftN;
//   std::unique_ptr<KRN_BitSet> Complement(std::unique_ptr<KRN_BitSet> set, Numbering* n);
//       the existing records without set's, numbered as *n then says.
//
// Departs from a leaf-by-leaf walk in two places. The right side of an AND
// whose left side holds few records is searched on those candidates only
// (KRN_SearchCandidates): a wide range among them is tested record by
// record. Every leaf is still searched, in the same order, so the errors a
// leaf raises stay; the answer is the same intersection.
// And an AND of a lower and an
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
#include "fields/KRN_SearchCandidates.h"
#include "fields/SQL_Condition.h"
#include "kernel/KRN_ArraySet.h"
#include "kernel/KRN_BitSet.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"

// Whether count records of a table of physical slots are few enough to be
// the candidates of its searches (KRN_SearchCandidates).
inline bool KRN_IsFewOf(uint32_t count, uint32_t physical) {
    return uint64_t(count) * KRN_SearchCandidates::kCandidateShare <= physical;
}

// The members of set when they are few, else null.
inline std::unique_ptr<KRN_ArraySet> KRN_FewMembers(const KRN_BitSet& set) {
    if (!KRN_IsFewOf(set.CountSet(), set.GetBitCount())) return nullptr;
    return std::make_unique<KRN_ArraySet>(set);
}

template <class Policy>
class KRN_ConditionWalker {
public:
    using Numbering = typename Policy::Numbering;

    // The records a subtree's set need be right on (null: all of them),
    // numbered as mNumbering says: a set intersected with them anyway.
    struct Candidates {
        const KRN_ArraySet* mMembers = nullptr;
        Numbering mNumbering{};
    };

    // The set of node, numbered as *numbering says on return; null when the
    // node has no set. REQUIRES: node.
    static std::unique_ptr<KRN_BitSet> Walk(Policy& policy, const SQL_Condition* node,
                                            Numbering* numbering) {
        return WalkWithin(policy, node, numbering, Candidates{});
    }

    // As Walk, the set right on the candidates' records only (it may hold
    // others or miss others). Each step keeps that: an AND or OR of two sets
    // right on them is right on them, and so is the complement of one.
    static std::unique_ptr<KRN_BitSet> WalkWithin(Policy& policy, const SQL_Condition* node,
                                                  Numbering* numbering,
                                                  const Candidates& candidates) {
        std::unique_ptr<KRN_BitSet> set;
        if (const SQL_Condition* low = LowerOfRange(node)) {
            const SQL_Condition* high = low == node->mLeft ? node->mRight : node->mLeft;
            set = policy.Leaf(low, high, numbering, candidates);
            if (!set) throw xKRN_Exception(kErrWrongExpression);
        } else if (node->IsLogical()) {
            if (node->mLeft == nullptr || node->mRight == nullptr)
                throw xKRN_Exception(kErrAssertionNull);
            Numbering rightNumbering{};
            set = WalkWithin(policy, node->mLeft, numbering, candidates);
            // In an AND the right side's set is intersected with the left's:
            // when that holds few records, the right side need be right on
            // those only. The left set is brought to the numbering the right
            // one will have first, as the meeting below would bring it.
            Candidates rightCandidates = candidates;
            std::unique_ptr<KRN_ArraySet> few;
            if (node->mOp == kSqlOpAnd && set) {
                policy.Lower(set, numbering, node->mRight);
                few = KRN_FewMembers(*set);
                if (few) rightCandidates = Candidates{few.get(), *numbering};
            }
            std::unique_ptr<KRN_BitSet> right =
                WalkWithin(policy, node->mRight, &rightNumbering, rightCandidates);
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
            set = policy.Leaf(node, nullptr, numbering, candidates);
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
    // The lower-bound leaf of an AND node over a lower and an upper bound
    // of one numeric field, neither negated; else null.
    static const SQL_Condition* LowerOfRange(const SQL_Condition* node) {
        if (node->mOp != kSqlOpAnd) return nullptr;
        const SQL_Condition* l = node->mLeft;
        const SQL_Condition* r = node->mRight;
        if (l == nullptr || r == nullptr || l->IsLogical() || r->IsLogical()) return nullptr;
        if (l->mNegated || r->mNegated || l->mField == nullptr || l->mField != r->mField)
            return nullptr;
        if (!KRN_IsNumberType(l->mField->GetType())) return nullptr;
        if (IsLowerBound(l) && IsUpperBound(r)) return l;
        if (IsLowerBound(r) && IsUpperBound(l)) return r;
        return nullptr;
    }
};
