// RDL_MakeCompareItem: the item of one comparison of an expression, its
// class chosen by the operator and by the operands' common result type.
//
// | left \ right | undecided | integer | floating | text            |
// |--------------|-----------|---------|----------|-----------------|
// | undecided    | _Double   | _Double | _Double  | _Double         |
// | integer      | _Double   | _Int    | _Double  | _Double         |
// | floating     | _Double   | _Double | _Double  | _Double         |
// | text         | _Double   | _Double | _Double  | _Str or _Text   |
//
// Two texts give _Str when both lengths are fixed and _Text when either
// varies (the left one is settled first; the right one is not touched when
// the left one varies). Every numeric literal is floating and every
// arithmetic operator, IF and IFNULL undecided, so they compare as doubles.
//
// Relies on the comparison items. Must never take over an operand it does
// not build an item over.
#pragma once

#include <cstdint>

class RDL_Item;

// The operator codes (the expression lexer's token codes).
using RDL_CompareCode = uint8_t;
inline constexpr RDL_CompareCode kRDL_CompareEqual = 5;         // =
inline constexpr RDL_CompareCode kRDL_CompareLess = 6;          // <
inline constexpr RDL_CompareCode kRDL_CompareGreater = 7;       // >
inline constexpr RDL_CompareCode kRDL_CompareLessEqual = 8;     // <=
inline constexpr RDL_CompareCode kRDL_CompareGreaterEqual = 9;  // >=
inline constexpr RDL_CompareCode kRDL_CompareNotEqual = 10;     // <> and !=

// A new item owned by the caller that owns both operands (left at position
// 0). A null operand raises kErrSyntax (604) as a plain xKRN_Exception and
// builds nothing. A code outside 5 to 10 gives a new empty item and leaves
// both operands the caller's.
RDL_Item* RDL_MakeCompareItem(RDL_Item* left, RDL_Item* right, RDL_CompareCode code);
