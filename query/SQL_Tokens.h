// The token codes of the SELECT lexer. They double as the kinds of the
// select-list entries, the operator codes of the WHERE tree (SQL_Condition)
// and the join kinds of the link records: the cursor layer and the indexed
// table read these numbers, so they are an interface, not private values.
#pragma once

#include <cstdint>

using SQL_Token = uint8_t;
inline constexpr SQL_Token kTokFailed = 0;  // a name resolution failed; an error is set
inline constexpr SQL_Token kTokAnd = 2;
inline constexpr SQL_Token kTokOr = 3;
inline constexpr SQL_Token kTokNot = 4;
inline constexpr SQL_Token kTokEqual = 5;
inline constexpr SQL_Token kTokLess = 6;
inline constexpr SQL_Token kTokGreater = 7;
inline constexpr SQL_Token kTokLessEqual = 8;
inline constexpr SQL_Token kTokGreaterEqual = 9;
inline constexpr SQL_Token kTokNotEqual = 10;
inline constexpr SQL_Token kTokLike = 11;
inline constexpr SQL_Token kTokRegEx = 12;
inline constexpr SQL_Token kTokNull = 13;
inline constexpr SQL_Token kTokLeft = 15;
inline constexpr SQL_Token kTokOuterLeft = 16;   // *=  keeps entry a's unmatched records
inline constexpr SQL_Token kTokOuterRight = 17;  // =*  keeps entry b's unmatched records
inline constexpr SQL_Token kTokOuterFull = 18;   // *=*
inline constexpr SQL_Token kTokEnd = 19;
inline constexpr SQL_Token kTokComma = 20;
inline constexpr SQL_Token kTokIn = 21;
inline constexpr SQL_Token kTokBetween = 22;
inline constexpr SQL_Token kTokOpen = 30;
inline constexpr SQL_Token kTokClose = 31;
inline constexpr SQL_Token kTokSelect = 34;
inline constexpr SQL_Token kTokFrom = 35;
inline constexpr SQL_Token kTokWhere = 36;
inline constexpr SQL_Token kTokOrderBy = 37;
inline constexpr SQL_Token kTokGroupBy = 38;
inline constexpr SQL_Token kTokIs = 40;
inline constexpr SQL_Token kTokAsc = 41;
inline constexpr SQL_Token kTokDesc = 42;
inline constexpr SQL_Token kTokStar = 43;            // *
inline constexpr SQL_Token kTokDoubleStar = 44;      // **
inline constexpr SQL_Token kTokField = 45;           // a resolved name
inline constexpr SQL_Token kTokEntryFields = 46;     // t.*
inline constexpr SQL_Token kTokEntryAllFields = 47;  // t.**
inline constexpr SQL_Token kTokAs = 48;
inline constexpr SQL_Token kTokValue = 50;  // quoted text, a number or an unresolved word
inline constexpr SQL_Token kTokNoCase = 55;
inline constexpr SQL_Token kTokDistinct = 56;
inline constexpr SQL_Token kTokAll = 57;
inline constexpr SQL_Token kTokCountAll = 58;  // count(*): never scanned
inline constexpr SQL_Token kTokCount = 59;
inline constexpr SQL_Token kTokSum = 60;
inline constexpr SQL_Token kTokAvg = 61;
inline constexpr SQL_Token kTokMin = 62;
inline constexpr SQL_Token kTokMax = 63;
