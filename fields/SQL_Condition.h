// SQL_Condition: one node of the WHERE tree of a SELECT statement, and the
// operator codes its nodes carry.
//
// Leaves compare one field with a value; AND and OR nodes join two
// subtrees; a join of two fields leaves the tree and a placeholder node
// stands where it was. NOT is never a node: the parser pushes it down to
// the leaves, flipping comparisons or setting a leaf's negated flag. The
// cursor layer hands the tree to its tables, which hand each leaf whole to
// its field (KRN_BaseField::FindByCondition).
//
// Ownership: a node owns its left and right subtrees and its value text;
// never its parent, its field or its entry. Plain data, kept with the
// fields that answer its leaves so that they and the tables that walk it
// stand below the query layer that builds it.
#pragma once

#include <cstdint>

#include "kernel/KRN_String.h"

class KRN_BaseField;
class RDL_Object;

// The operator codes of a node: the SELECT lexer's token codes, so the
// parser stores what it scanned and every reader shares one vocabulary.
using SQL_ConditionOp = uint8_t;
inline constexpr SQL_ConditionOp kSqlOpNone = 0;  // a field and a value with no operator
inline constexpr SQL_ConditionOp kSqlOpJoin = 1;  // placeholder for a join moved to the links
inline constexpr SQL_ConditionOp kSqlOpAnd = 2;
inline constexpr SQL_ConditionOp kSqlOpOr = 3;
inline constexpr SQL_ConditionOp kSqlOpEqual = 5;
inline constexpr SQL_ConditionOp kSqlOpLess = 6;
inline constexpr SQL_ConditionOp kSqlOpGreater = 7;
inline constexpr SQL_ConditionOp kSqlOpLessEqual = 8;
inline constexpr SQL_ConditionOp kSqlOpGreaterEqual = 9;
inline constexpr SQL_ConditionOp kSqlOpNotEqual = 10;
inline constexpr SQL_ConditionOp kSqlOpLike = 11;
inline constexpr SQL_ConditionOp kSqlOpRegEx = 12;
inline constexpr SQL_ConditionOp kSqlOpIsNull = 13;
inline constexpr SQL_ConditionOp kSqlOpIsNotNull = 14;
inline constexpr SQL_ConditionOp kSqlOpLeft = 15;        // LEFT(field, number) = value
inline constexpr SQL_ConditionOp kSqlOpOuterLeft = 16;   // *=
inline constexpr SQL_ConditionOp kSqlOpOuterRight = 17;  // =*
inline constexpr SQL_ConditionOp kSqlOpOuterFull = 18;   // *=*

class SQL_Condition {
public:
    SQL_Condition() = default;
    // A leaf comparing field with value (copied).
    SQL_Condition(SQL_ConditionOp op, KRN_BaseField* field, const char* value, int32_t number = 0);
    // An AND or OR node over two subtrees, which it takes over; their
    // parent becomes this node.
    SQL_Condition(SQL_ConditionOp op, SQL_Condition* left, SQL_Condition* right);
    // Deletes both subtrees (and theirs).
    ~SQL_Condition();
    SQL_Condition(const SQL_Condition&) = delete;
    SQL_Condition& operator=(const SQL_Condition&) = delete;

    bool IsLogical() const { return mOp == kSqlOpAnd || mOp == kSqlOpOr; }

    SQL_Condition* mLeft = nullptr;    // owned; null in a leaf
    SQL_Condition* mRight = nullptr;   // owned; null in a leaf
    SQL_Condition* mParent = nullptr;  // the AND/OR node above; null at the root
    uint8_t mNegated = 0;              // 1: the node's result is to be inverted
    SQL_ConditionOp mOp = kSqlOpNone;
    // The FROM entry of a leaf's field; in an AND/OR node the entry both
    // operands share, else null.
    RDL_Object* mEntry = nullptr;
    KRN_BaseField* mField = nullptr;  // the compared field (leaves)
    KRN_String mValue;                // the compared value as text; empty for IS [NOT] NULL
    // LIKE and REGEX: 1 = case counts, 0 = NO_CASE; LEFT: the prefix
    // length; otherwise 0.
    int32_t mNumber = 0;
};
