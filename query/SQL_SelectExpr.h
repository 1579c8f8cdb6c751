// SQL_SelectExpr: one entry of a SELECT statement's select list: a plain
// column or an aggregate, with the field and the FROM entry it came
// through. A plain record; the parser's select list owns its entries.
#pragma once

#include <cstdint>

#include "query/SQL_Tokens.h"

class KRN_BaseField;
class RDL_Object;

// The kinds of an entry are the lexer's token codes.
inline constexpr uint8_t kSqlSelectField = kTokField;        // 45
inline constexpr uint8_t kSqlSelectCountAll = kTokCountAll;  // 58, no field
inline constexpr uint8_t kSqlSelectCount = kTokCount;        // 59
inline constexpr uint8_t kSqlSelectSum = kTokSum;            // 60
inline constexpr uint8_t kSqlSelectAvg = kTokAvg;            // 61
inline constexpr uint8_t kSqlSelectMin = kTokMin;            // 62
inline constexpr uint8_t kSqlSelectMax = kTokMax;            // 63

struct SQL_SelectExpr {
    uint8_t mKind = kSqlSelectField;
    KRN_BaseField* mField = nullptr;  // not owned; null for count(*)
    RDL_Object* mEntry = nullptr;     // the FROM entry the field was found through
    uint8_t mDistinct = 0;            // 1: an aggregate written with DISTINCT

    bool IsAggregate() const { return mKind != kSqlSelectField; }
};
