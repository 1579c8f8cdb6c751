/*
 * Links a new node's children back to it and lets a node's destructor delete them in turn, so
 * deleting the root frees the whole tree, one recursion level per tree level.
 */
#include "fields/SQL_Condition.h"
// SQL_Condition: making leaves and AND/OR nodes, and deleting a subtree.

SQL_Condition::SQL_Condition(SQL_ConditionOp op, KRN_BaseField* field, const char* value,
                             int32_t number)
    : mOp(op), mField(field), mNumber(number) {
    if (value != nullptr) mValue.Assign(value);
}

SQL_Condition::SQL_Condition(SQL_ConditionOp op, SQL_Condition* left, SQL_Condition* right)
    : mLeft(left), mRight(right), mOp(op) {
    if (mLeft != nullptr) mLeft->mParent = this;
    if (mRight != nullptr) mRight->mParent = this;
}

SQL_Condition::~SQL_Condition() {
    delete mLeft;
    delete mRight;
}
