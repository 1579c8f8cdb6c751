// RDL_Parser: the WHERE grammar. OR binds loosest, then AND, then the
// primaries: NOT, a parenthesised condition, LEFT(field, n) = value, and a
// comparison collected token by token until it holds a field and a value
// (a leaf) or two fields (a join, which goes to the link records and leaves
// a placeholder node). NOT is pushed down to the leaves as it is read.
//
// Per-table selections answer each subtree of OR or NOT on its own, so such
// a subtree may neither hold a join nor span several FROM entries (613).
#include <cstdint>
#include <memory>

#include "fields/KRN_BaseField.h"
#include "fields/KRN_FieldType.h"
#include "kernel/KRN_ErrorCode.h"
#include "query/RDL_I_ParserCursor.h"
#include "query/RDL_Parser.h"
#include "query/SQL_Condition.h"

static_assert(kSqlOpAnd == kTokAnd && kSqlOpOr == kTokOr && kSqlOpEqual == kTokEqual &&
              kSqlOpNotEqual == kTokNotEqual && kSqlOpLike == kTokLike &&
              kSqlOpRegEx == kTokRegEx && kSqlOpIsNull == kTokNull && kSqlOpLeft == kTokLeft &&
              kSqlOpOuterLeft == kTokOuterLeft && kSqlOpOuterFull == kTokOuterFull);

namespace {

// A missing operand of AND or OR is reported as 616 over what the operand
// set, except a refused join or mixed subtree (613), which says more.
void FailOperand(RDL_I_ParserCursor* cursor) {
    if (cursor->GetErrorCode() != kErrWrongLink) cursor->SetErrorCode(kErrWrongExpression);
}

// The common entry of two operands; null when they differ.
RDL_Object* CommonEntry(const SQL_Condition* a, const SQL_Condition* b) {
    return a->mEntry == b->mEntry ? a->mEntry : nullptr;
}

// Whether some OR node of the subtree combines leaves of several entries.
bool HasMixedOr(const SQL_Condition* node) {
    if (node == nullptr) return false;
    if (node->mOp == kSqlOpOr && node->mEntry == nullptr) return true;
    return HasMixedOr(node->mLeft) || HasMixedOr(node->mRight);
}

// The leading decimal number of a value, clamped to 32 bits.
int32_t LeadingNumber(const char* text) {
    bool negative = false;
    if (*text == '-' || *text == '+') negative = *text++ == '-';
    int64_t n = 0;
    for (; *text >= '0' && *text <= '9'; ++text)
        if (n <= INT32_MAX) n = n * 10 + (*text - '0');
    if (n > INT32_MAX) n = INT32_MAX;
    return int32_t(negative ? -n : n);
}

// The comparison seen from the field when the value came first (5 < a).
uint8_t Mirrored(uint8_t op) {
    switch (op) {
        case kSqlOpLess:
            return kSqlOpGreater;
        case kSqlOpGreater:
            return kSqlOpLess;
        case kSqlOpLessEqual:
            return kSqlOpGreaterEqual;
        case kSqlOpGreaterEqual:
            return kSqlOpLessEqual;
        default:
            return op;
    }
}

// One level of nesting for the length of a scope.
class NestingLevel {
public:
    explicit NestingLevel(uint32_t& depth) : mDepth(++depth) {}
    ~NestingLevel() { --mDepth; }
    NestingLevel(const NestingLevel&) = delete;
    NestingLevel& operator=(const NestingLevel&) = delete;
    bool TooDeep() const { return mDepth > kSqlMaxConditionNesting; }

private:
    uint32_t& mDepth;
};

bool IsComparison(SQL_Token t) {
    return (t >= kTokEqual && t <= kTokNotEqual) || t == kTokOuterLeft || t == kTokOuterRight ||
           t == kTokOuterFull;
}

}  // namespace

SQL_Condition* RDL_Parser::ParseOr() {
    const uint32_t linksBefore = mLinks.GetCount();
    SQL_Condition* left = ParseAnd();
    if (left == nullptr) return nullptr;
    while (mToken == kTokOr) {
        const char* orAt = mTokenStart;
        ScanToken(true);
        SQL_Condition* right = ParseAnd();
        if (right == nullptr) {
            delete left;
            FailOperand(mCursor);
            return nullptr;
        }
        auto* node = new SQL_Condition(kSqlOpOr, left, right);
        node->mEntry = CommonEntry(left, right);
        // A join under OR would still run as an equi-join, and a mixed OR
        // has no one table to answer it.
        if (mLinks.GetCount() != linksBefore || node->mEntry == nullptr) {
            delete node;
            Fail(kErrWrongLink, orAt);
            return nullptr;
        }
        left = node;
    }
    return left;
}

SQL_Condition* RDL_Parser::ParseAnd() {
    SQL_Condition* left = ParsePrimary();
    if (left == nullptr) return nullptr;
    while (mToken == kTokAnd) {
        ScanToken(true);
        SQL_Condition* right = ParsePrimary();
        if (right == nullptr) {
            delete left;
            FailOperand(mCursor);
            return nullptr;
        }
        auto* node = new SQL_Condition(kSqlOpAnd, left, right);
        node->mEntry = CommonEntry(left, right);
        SQL_Condition* survivor = nullptr;
        if (left->mOp == kSqlOpJoin) {
            survivor = right;
            node->mRight = nullptr;
        } else if (right->mOp == kSqlOpJoin) {
            survivor = left;
            node->mLeft = nullptr;
        }
        if (survivor != nullptr) {
            delete node;  // and the placeholder with it
            survivor->mParent = nullptr;
            left = survivor;
        } else {
            left = node;
        }
    }
    return left;
}

SQL_Condition* RDL_Parser::ParsePrimary() {
    const char* start = mTokenStart;
    KRN_BaseField* first = nullptr;
    RDL_Object* firstEntry = nullptr;
    KRN_BaseField* second = nullptr;
    RDL_Object* secondEntry = nullptr;
    std::unique_ptr<KRN_String> value;
    bool valueFirst = false;
    uint8_t op = kSqlOpNone;
    int32_t number = 0;
    for (;;) {
        // NOT, '(' and LEFT begin a primary; inside a comparison they would
        // drop what was read so far.
        const bool begun = first != nullptr || value != nullptr || op != kSqlOpNone;
        const bool nests = mToken == kTokNot || mToken == kTokOpen;
        const NestingLevel level(mNesting);
        if (nests && level.TooDeep()) {
            Fail(kErrWrongExpression, mTokenStart);
            return nullptr;
        }
        switch (mToken) {
            case kTokNot: {
                if (begun) {
                    Fail(kErrWrongExpression, mTokenStart);
                    return nullptr;
                }
                const uint32_t linksBefore = mLinks.GetCount();
                ScanToken(true);
                SQL_Condition* operand = ParsePrimary();
                if (operand == nullptr) {
                    FailOver(kErrExpectedExpression, nullptr);
                    return nullptr;
                }
                Negate(operand);
                // Negation only flips a join's placeholder: the join itself
                // would still run as written.
                if (mLinks.GetCount() != linksBefore || HasMixedOr(operand)) {
                    delete operand;
                    Fail(kErrWrongLink, start);
                    return nullptr;
                }
                return operand;
            }
            case kTokOpen: {
                if (begun) {
                    Fail(kErrWrongExpression, mTokenStart);
                    return nullptr;
                }
                ScanToken(true);
                SQL_Condition* inner = ParseOr();
                if (inner == nullptr) return nullptr;
                if (mToken != kTokClose) {
                    delete inner;
                    Fail(kErrExpectedCloseParen, mTokenStart);
                    return nullptr;
                }
                ScanToken(true);
                return inner;
            }
            case kTokLeft:
                if (begun) {
                    Fail(kErrWrongExpression, mTokenStart);
                    return nullptr;
                }
                return ParseLeft(start);
            case kTokField: {
                const int32_t position = int32_t(mEntries.Find(mCurrentEntry));
                mCurrentField->SetFromPosition(position);
                if (first == nullptr) {
                    first = mCurrentField;
                    firstEntry = mCurrentEntry;
                } else {
                    second = mCurrentField;
                    secondEntry = mCurrentEntry;
                }
                ScanToken(true);
                break;
            }
            case kTokValue:
                value.reset(mCurrentValue);
                mCurrentValue = nullptr;
                valueFirst = first == nullptr;
                ScanToken(true);
                break;
            case kTokLike:
            case kTokRegEx:
                op = mToken;
                number = 1;
                ScanToken(true);
                if (mToken != kTokValue) {
                    Fail(kErrWrongExpression, mTokenStart);
                    return nullptr;
                }
                value.reset(mCurrentValue);
                mCurrentValue = nullptr;
                ScanToken(true);
                if (mToken == kTokNoCase) {
                    number = 0;
                    ScanToken(true);
                }
                break;
            case kTokIs: {
                ScanToken(true);
                bool negated = false;
                if (mToken == kTokNot) {
                    negated = true;
                    ScanToken(true);
                }
                if (mToken != kTokNull) {
                    Fail(kErrExpectedNull, mTokenStart);
                    return nullptr;
                }
                op = negated ? kSqlOpIsNotNull : kSqlOpIsNull;
                value = std::make_unique<KRN_String>("");
                ScanToken(true);
                break;
            }
            case kTokFailed:
                return nullptr;  // the lexer set the code
            default:
                if (IsComparison(mToken)) {
                    op = mToken;
                    ScanToken(true);
                    break;
                }
                Fail(kErrWrongExpression, mTokenStart);
                return nullptr;
        }
        if (Failed()) return nullptr;
        if (first != nullptr && value != nullptr)
            return MakeLeaf(op, first, firstEntry, valueFirst, number, *value, start);
        if (first != nullptr && second != nullptr)
            return MakeJoin(op, first, firstEntry, second, secondEntry, start);
    }
}

SQL_Condition* RDL_Parser::ParseLeft(const char* start) {
    ScanToken(true);
    if (mToken != kTokOpen) return Fail(kErrExpectedOpenParen, mTokenStart), nullptr;
    ScanToken(true);
    if (mToken != kTokField) return Fail(kErrSqlFieldNotFound, mTokenStart), nullptr;
    KRN_BaseField* field = mCurrentField;
    RDL_Object* entry = mCurrentEntry;
    field->SetFromPosition(int32_t(mEntries.Find(entry)));
    ScanToken(true);
    if (mToken != kTokComma) return Fail(kErrExpectedComma, mTokenStart), nullptr;
    ScanToken(true);
    if (mToken != kTokValue) return Fail(kErrExpectedValue, mTokenStart), nullptr;
    const int32_t length = LeadingNumber(mCurrentValue->CStr());
    ScanToken(true);
    if (mToken != kTokClose) return Fail(kErrExpectedCloseParen, mTokenStart), nullptr;
    ScanToken(true);
    if (mToken != kTokEqual) return Fail(kErrWrongExpression, mTokenStart), nullptr;
    ScanToken(true);
    if (mToken != kTokValue) return Fail(kErrExpectedValue, mTokenStart), nullptr;
    std::unique_ptr<KRN_String> value(mCurrentValue);
    mCurrentValue = nullptr;
    ScanToken(true);
    if (Failed()) return nullptr;
    // The field's condition search runs a prefix search on the value
    // alone, so the leaf must say exactly what LEFT(field, n) = value
    // means: a prefix of n bytes is the value when n is its length; a
    // longer prefix equals a shorter value only when the whole field does;
    // a shorter prefix never equals the value.
    const int64_t valueLength = value->GetLength();
    if (length < valueLength) return Fail(kErrWrongExpression, start), nullptr;
    if (length > valueLength) return MakeLeaf(kSqlOpEqual, field, entry, false, 0, *value, start);
    return MakeLeaf(kSqlOpLeft, field, entry, false, length, *value, start);
}

SQL_Condition* RDL_Parser::MakeLeaf(uint8_t op, KRN_BaseField* field, RDL_Object* entry,
                                    bool valueFirst, int32_t number, const KRN_String& value,
                                    const char* start) {
    // No field can answer a leaf without an operator (a 'x', a != 1) or an
    // outer join against a value; refused here, where the place is known.
    if (op == kSqlOpNone) return Fail(kErrWrongExpression, start), nullptr;
    if (op == kSqlOpOuterLeft || op == kSqlOpOuterRight || op == kSqlOpOuterFull)
        return Fail(kErrWrongLink, start), nullptr;
    auto* leaf = new SQL_Condition(valueFirst ? Mirrored(op) : op, field, nullptr, number);
    leaf->mValue.Assign(value);
    leaf->mEntry = entry;
    return leaf;
}

void RDL_Parser::Negate(SQL_Condition* node) {
    if (node == nullptr) return;
    switch (node->mOp) {
        case kSqlOpAnd:
            node->mOp = kSqlOpOr;
            break;
        case kSqlOpOr:
            node->mOp = kSqlOpAnd;
            break;
        case kSqlOpEqual:
            node->mOp = kSqlOpNotEqual;
            break;
        case kSqlOpNotEqual:
            node->mOp = kSqlOpEqual;
            break;
        case kSqlOpLess:
            node->mOp = kSqlOpGreaterEqual;
            break;
        case kSqlOpGreaterEqual:
            node->mOp = kSqlOpLess;
            break;
        case kSqlOpGreater:
            node->mOp = kSqlOpLessEqual;
            break;
        case kSqlOpLessEqual:
            node->mOp = kSqlOpGreater;
            break;
        default:
            node->mNegated ^= 1;
            return;
    }
    node->mNegated = 0;
    Negate(node->mLeft);
    Negate(node->mRight);
}

bool RDL_Parser::IsJoinable(uint8_t a, uint8_t b) {
    auto isText = [](uint8_t t) { return t == kFieldTypeString || t == kFieldTypeVarChar; };
    return a == b || (isText(a) && isText(b));
}
