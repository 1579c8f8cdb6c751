// KRN_QueryParser: reads one field's query text, a short search string such
// as ">= 10 AND < 20", "= NULL" or "Smith", and answers it with the field's
// own searches, combining their sets left to right.
//
// Grammar (no precedence: X OR Y AND Z is (X OR Y) AND Z):
//   text      := condition { (AND | OR) condition }
//   condition := value                  equal; on a text field a prefix
//              | = value | = NULL       exact match; NULL records
//              | == value               a case-sensitive pattern (text fields)
//              | NULL | NOT NULL        records without / with a value
//              | NOT value              existing records not equal to value
//              | (> | >=) value [AND] [(< | <=) value]     a range
//              | (< | <=) value         an open range below
// A value is a word (up to white space or one of , ( ) = > <) or a single-
// quoted text in which \' stands for a quote. AND, OR, NOT and NULL are
// words of any case. Outside quotes ',', '(' and ')' end the text: what
// follows is not read ("a, b" is the search for a).
//
// Relies on the field for every search (FindRangeText, FindRange,
// FindNulls, FindLike) and on its table for the existing records. Must
// never:
//  (1) read a byte at or past the text's end, or loop: every token either
//      moves the scan forward or ends the parse;
//  (2) answer a set for a condition its field cannot answer: == on a
//      field that does not hold text, joined by AND or OR, raises
//      kErrWrongExpression (616);
//  (3) leave a set behind when it raises.
#pragma once

#include <cstdint>
#include <memory>

#include "kernel/KRN_String.h"

class KRN_BaseField;
class KRN_BitSet;
class KRN_Set;

class KRN_QueryParser {
public:
    // The token codes.
    enum Token : uint8_t {
        kValue = 0,
        kEqual = 1,
        kPattern = 2,  // ==
        kGreater = 3,
        kGreaterEqual = 4,
        kLess = 5,
        kLessEqual = 6,
        kAnd = 7,
        kOr = 8,
        kNot = 9,
        kNull = 10,
        kEnd = 11
    };

    // Reads the field's query text as it is now (a copy: the field may
    // drop its text while the parser runs). REQUIRES: field not null.
    explicit KRN_QueryParser(KRN_BaseField* field);
    virtual ~KRN_QueryParser();
    KRN_QueryParser(const KRN_QueryParser&) = delete;
    KRN_QueryParser& operator=(const KRN_QueryParser&) = delete;

    // A new set of the field's table owned by the caller; null when the
    // field has no query text, the text holds no token, or its only
    // condition is one the field cannot answer. Raises xKRN_NeedValue
    // (380), xKRN_NeedLeftBound (381), xKRN_NeedRightBound (382) and
    // xKRN_ParserError with 305 or 616 (see "Must never" (2)).
    KRN_BitSet* Parse();

private:
    // Reads the token at the scan position into mToken (a value into
    // mValue).
    void Scan();
    // One condition, starting at the current token.
    std::unique_ptr<KRN_BitSet> ReadCondition();
    // The field's range search; a null end is open.
    std::unique_ptr<KRN_BitSet> RangeSearch(const KRN_String* low, bool lowInclusive,
                                            const KRN_String* high, bool highInclusive);
    // A search's answer as a set over the table's record slots.
    std::unique_ptr<KRN_BitSet> Adopt(KRN_Set* set) const;
    // The current value, taken over; xKRN_NeedValue when the token is none.
    std::unique_ptr<KRN_String> TakeValue();

    KRN_BaseField* mField;
    // The query text with one blank behind it, which the quoted-text scan
    // expects; null start and end without a text.
    KRN_String mText;
    const char* mStart = nullptr;
    const char* mEnd = nullptr;
    const char* mPos = nullptr;
    uint8_t mToken = kEnd;
    std::unique_ptr<KRN_String> mValue;  // the last value token's text
};
