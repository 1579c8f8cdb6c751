#include "fields/SQL_Condition.h"
// Builders of hand-made WHERE trees for the table and chain search tests.
#pragma once

#include <cstdint>
#include <memory>


class KRN_BaseField;

namespace condition_tree {

using Node = std::unique_ptr<SQL_Condition>;

inline Node Leaf(SQL_ConditionOp op, KRN_BaseField* field, const char* value,
                 int32_t number = 0) {
    return std::make_unique<SQL_Condition>(op, field, value, number);
}
inline Node Join(SQL_ConditionOp op, Node left, Node right) {
    return std::make_unique<SQL_Condition>(op, left.release(), right.release());
}
inline Node Negated(Node node) {
    node->mNegated = 1;
    return node;
}

}  // namespace condition_tree
