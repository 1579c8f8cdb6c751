// The expression parser: lexer, grammar levels and the argument readers of
// the function factory.
#include "query/RDL_ExprParser.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "fields/KRN_BaseField.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_String.h"
#include "kernel/KRN_Utilities.h"
#include "query/RDL_Item_Double.h"
#include "query/RDL_Item_Field.h"
#include "query/RDL_Item_Func_Cmp.h"
#include "query/RDL_Item_Func_Numeric.h"
#include "query/RDL_Item_Func_Oper.h"
#include "query/RDL_Item_Str.h"
#include "query/RDL_MakeCompareItem.h"
#include "query/RDL_MakeFunctionItem.h"
#include "query/RDL_NameHash.h"
#include "query/RDL_ValueText.h"
#include "tables/RDL_Object.h"

namespace {

// The hash is compared first and the text only on a hash match, so an ordinary name costs a few
// integer compares. The texts must be upper case, because ScanName looks up an upper-cased copy of
// the name.
struct Keyword {
    const char* text;
    int32_t hash;
    RDL_ExprToken token;
};

constexpr Keyword kKeywords[] = {
    {"IS", RDL_NameHash("IS"), kRDL_TokenIs},       {"OR", RDL_NameHash("OR"), kRDL_TokenOr},
    {"AND", RDL_NameHash("AND"), kRDL_TokenAnd},    {"NOT", RDL_NameHash("NOT"), kRDL_TokenNot},
    {"NULL", RDL_NameHash("NULL"), kRDL_TokenNull},
};

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A range test, so it depends on the comparison codes staying contiguous from 5 to 10. A token
// given a number inside that range would be taken for a comparison.
bool IsComparison(RDL_ExprToken t) {
    return t >= kRDL_TokenEqual && t <= kRDL_TokenNotEqual;
}

const char* SkipDigits(const char* p, const char* end) {
    while (p < end && IsDigit(*p)) ++p;
    return p;
}

}  // namespace

// Depth 256 is accepted and 257 refused. The count is taken back by hand before raising, because
// the destructor does not run for an object whose constructor throws, and the count would stay one
// too high.
RDL_ExprParser::Nesting::Nesting(RDL_ExprParser& parser) : mParser(parser) {
    if (++mParser.mNesting > kRDL_MaxExprDepth) {
        --mParser.mNesting;
        mParser.Fail(kErrWrongExpression);
    }
}

RDL_ExprParser::RDL_ExprParser(RDL_Object* table) : mTable(table) {}

RDL_ExprParser::~RDL_ExprParser() = default;

const KRN_DateTimeFormat& RDL_ExprParser::GetDateTimeFormat() const {
    const KRN_BaseField* field = mTable != nullptr ? mTable->GetField(1) : nullptr;
    return field != nullptr ? field->GetDateTimeFormat() : KRN_GetDefaultDateTimeFormat();
}

// The scan position lies behind the look-ahead token, so an error usually points just past the
// token that was refused: "1 IS 2" raises kErrExpectedNull at offset 6, after the 2.
uint32_t RDL_ExprParser::GetOffset() const {
    return static_cast<uint32_t>(mCur - mStart);
}

void RDL_ExprParser::Fail(int32_t code) const {
    throw xRDL_ParserError(code, GetOffset());
}

// Resets all parse state except mNesting, which the Nesting scopes bring back to zero even when a
// parse raises. mDepths has to be cleared because its keys are addresses: a tree of an earlier
// parse may be deleted, and a new item at the same address would inherit its depth.
RDL_Item* RDL_ExprParser::Parse(const char* text) {
    mStart = mCur = text;
    mEnd = text + std::strlen(text);
    mToken = 0;
    mItem.reset();
    mDepths.clear();
    return ParseExpression(true);
}

// --- the lexer -------------------------------------------------------------------

void RDL_ExprParser::SetItem(RDL_Item* item) {
    mItem.reset(item);
}

// Whatever item the previous token left is deleted here, so a caller that wants a literal or name
// must move mItem out before it scans on.
RDL_ExprToken RDL_ExprParser::ScanToken() {
    mItem.reset();
    while (mCur < mEnd && IsBlank(*mCur)) ++mCur;
    // The position does not move at the end of the text, so scanning again simply gives
    // kRDL_TokenEnd again.
    if (mCur >= mEnd) return mToken = kRDL_TokenEnd;
    const char c = *mCur;
    const char next = mCur + 1 < mEnd ? mCur[1] : '\0';
    if (c == '\'') {
        const char* p = mCur;
        const std::unique_ptr<KRN_String> text(KRN_ScanQuotedText(&p, mEnd));
        SetItem(new RDL_Item_Str(*text));
        // A closing quote is one that no backslash escaped (and not the
        // opening one).
        const bool closed = p - mCur >= 2 && p[-1] == '\'' && (p - 2 == mCur || p[-2] != '\\');
        // Moved before the check, so the error for an unterminated literal carries the offset
        // where its scan stopped.
        mCur = p;
        if (!closed) Fail(kErrSyntax);
        return mToken = kRDL_TokenString;
    }
    // A number may start with its point, as in ".5". A sign is never part of it: "-5" is a minus
    // token followed by 5, joined in ParsePrimary.
    if (IsDigit(c) || c == '.') {
        ScanNumber(mCur);
        return mToken = kRDL_TokenNumber;
    }
    if (IsLetter(c) || c == '[') {
        ScanName(mCur);
        return mToken;
    }
    ++mCur;
    switch (c) {
        case '(':
            return mToken = kRDL_TokenOpen;
        case ')':
            return mToken = kRDL_TokenClose;
        case ',':
            return mToken = kRDL_TokenComma;
        case '+':
            return mToken = kRDL_TokenPlus;
        case '-':
            return mToken = kRDL_TokenMinus;
        case '*':
            return mToken = kRDL_TokenTimes;
        case '/':
            return mToken = kRDL_TokenDivide;
        case '%':
            return mToken = kRDL_TokenRemainder;
        case '=':
            return mToken = kRDL_CompareEqual;
        case '<':
            // The second character is consumed only when it completes an operator, so "<5" leaves
            // the 5 for the next scan. "<>" and "!=" give the same token.
            if (next == '<' || next == '=' || next == '>') ++mCur;
            return mToken = next == '<'   ? kRDL_TokenShiftLeft
                            : next == '=' ? kRDL_CompareLessEqual
                            : next == '>' ? kRDL_CompareNotEqual
                                          : kRDL_CompareLess;
        case '>':
            if (next == '=' || next == '>') ++mCur;
            return mToken = next == '='   ? kRDL_CompareGreaterEqual
                            : next == '>' ? kRDL_TokenShiftRight
                                          : kRDL_CompareGreater;
        case '!':
            if (next != '=') Fail(kErrSyntax);
            ++mCur;
            return mToken = kRDL_CompareNotEqual;
        default:
            Fail(kErrSyntax);  // a byte that begins no token
    }
}

// The value is the longest decimal prefix (digits, a point, digits, and an
// exponent when digits follow its sign); the scan moves past the run of
// digits and points ("1.2.3" is 1.2, consumed whole) or past the exponent.
void RDL_ExprParser::ScanNumber(const char* first) {
    const char* p = SkipDigits(first, mEnd);
    if (p < mEnd && *p == '.') p = SkipDigits(p + 1, mEnd);
    if (p < mEnd && (*p == 'e' || *p == 'E')) {
        const char* q = p + 1;
        if (q < mEnd && (*q == '+' || *q == '-')) ++q;
        // The exponent counts only when a digit follows. In "2e+" p stays behind the 2, so the
        // value is 2 and the next token is the name "e".
        if (q < mEnd && IsDigit(*q)) p = SkipDigits(q, mEnd);
    }
    KRN_String prefix;
    prefix.Assign(first, static_cast<uint32_t>(p - first));
    const char* run = first;
    while (run < mEnd && (IsDigit(*run) || *run == '.')) ++run;
    // Either end may be the further one. For "2e5" the run stops at offset 1 and p at 3; for
    // "1.2.3" p stops at 3 and the run at 5.
    mCur = std::max(run, p);
    SetItem(new RDL_Item_Double(RDL_ReadDecimal(prefix.CStr())));
}

void RDL_ExprParser::ScanName(const char* first) {
    const char* p = first;
    KRN_String name = KRN_ScanIdentifier(&p, mEnd);
    mCur = p;
    // Only the copy is upper-cased; the item made below keeps the name as written. A keyword
    // returns without an item, so mItem stays empty for it.
    KRN_String upper(name);
    upper.ToUpper();
    const int32_t hash = RDL_NameHash(upper.CStr(), upper.GetLength());
    for (const Keyword& k : kKeywords) {
        if (k.hash == hash && std::strcmp(k.text, upper.CStr()) == 0) {
            mToken = k.token;
            return;
        }
    }
    SetItem(new RDL_Item_Str(name));
    mToken = kRDL_TokenName;
}

// --- depth ------------------------------------------------------------------------------

uint32_t RDL_ExprParser::DepthOf(const RDL_Item* item) const {
    // A missing operand counts 1, like a leaf.
    if (item == nullptr || item->GetKind() != kRDL_KindFunction) return 1;
    const auto it = mDepths.find(item);
    return it == mDepths.end() ? 1 : it->second;
}

// Nesting alone cannot bound the tree, since a left-associative chain grows in a loop without
// recursion. In "1+2+3" the inner sum has depth 2 and the outer 3, so 255 plus signs in a row are
// accepted and the 256th is refused. The node is held by value, so refusing it also deletes it.
RDL_ExprParser::Owned RDL_ExprParser::Noted(Owned node) {
    uint32_t deepest = 0;
    if (auto* func = dynamic_cast<RDL_Item_Func*>(node.get()))
        for (uint16_t i = 0; i < func->GetArgCount(); ++i)
            deepest = std::max(deepest, DepthOf(func->GetArg(i)));
    const uint32_t depth = deepest + 1;
    if (depth > kRDL_MaxExprDepth) Fail(kErrWrongExpression);
    mDepths[node.get()] = depth;
    return node;
}

// --- the grammar ------------------------------------------------------------------------

RDL_Item* RDL_ExprParser::ParseExpression(bool scanFirst) {
    // Parentheses come back through here, so each pair costs one level. The whole text takes the
    // first, which leaves room for 255 nested pairs.
    Nesting nesting(*this);
    return ParseOr(scanFirst).release();
}

// A long list stays flat: "a AND b AND c" is one node with three operands at depth 2, not two
// nested nodes, so its length is limited by kRDL_MaxArgCount and not by the depth limit.
template <class Item>
RDL_ExprParser::Owned RDL_ExprParser::ParseList(bool scanFirst, RDL_ExprToken token, Level next) {
    Owned first = (this->*next)(scanFirst);
    if (mToken != token) return first;
    // The array owns the operands while the list is being read, so an error in a later operand
    // deletes the earlier ones.
    KRN_Array<RDL_Item*> operands(kKRN_ArrayFirstCapacity, true);
    operands.Add(first.release());
    while (mToken == token) {
        if (operands.GetCount() >= kRDL_MaxArgCount) Fail(kErrWrongExpression);
        operands.Add((this->*next)(true).release());
    }
    Owned node(new Item(operands));
    operands.SetOwnsItems(false);  // the node has them now
    return Noted(std::move(node));
}

RDL_ExprParser::Owned RDL_ExprParser::ParseOr(bool scanFirst) {
    return ParseList<RDL_Item_Func_Cmp_Or>(scanFirst, kRDL_TokenOr, &RDL_ExprParser::ParseAnd);
}

RDL_ExprParser::Owned RDL_ExprParser::ParseAnd(bool scanFirst) {
    return ParseList<RDL_Item_Func_Cmp_And>(scanFirst, kRDL_TokenAnd,
                                            &RDL_ExprParser::ParseNullTest);
}

RDL_ExprParser::Owned RDL_ExprParser::ParseNullTest(bool scanFirst) {
    Owned operand = ParseComparison(scanFirst);
    if (mToken != kRDL_TokenIs) return operand;
    const bool negated = ScanToken() == kRDL_TokenNot;
    // Without NOT, the scan above has already made the token to be checked current; with it, one
    // more is needed.
    if (negated) ScanToken();
    if (mToken != kRDL_TokenNull) Fail(kErrExpectedNull);
    // Steps past NULL, since every level must return with the first token that is not its own as
    // the current one.
    ScanToken();
    if (negated) return Noted(Owned(new RDL_Item_Func_Cmp_IsNotNull(operand.release())));
    return Noted(Owned(new RDL_Item_Func_Cmp_IsNull(operand.release())));
}

RDL_ExprParser::Owned RDL_ExprParser::ParseComparison(bool scanFirst) {
    Owned left = ParseNot(scanFirst);
    if (!IsComparison(mToken)) return left;
    // Saved now, because reading the right operand overwrites mToken.
    const RDL_CompareCode code = mToken;
    Owned right = ParseNot(true);
    // Takes both operands only when it builds the item.
    RDL_Item* made = RDL_MakeCompareItem(left.get(), right.get(), code);
    left.release();
    right.release();
    return Noted(Owned(made));
}

RDL_ExprParser::Owned RDL_ExprParser::ParseNot(bool scanFirst) {
    // ParsePrimary does not know NOT: it returns null and leaves the token current, so an empty
    // left with NOT current means a prefix NOT. Its operand is a whole shift expression, and NOT
    // binds tighter than a comparison: "NOT a = b" is (NOT a) = b.
    Owned left = ParseShift(scanFirst);
    if (mToken != kRDL_TokenNot) return left;
    // "a NOT b" would drop a without a word.
    if (left) Fail(kErrSyntax);
    // The operand is read at this level again, so NOT NOT a is NOT (NOT a)
    // rather than NOT over nothing with "NOT a" left unread.
    Nesting nesting(*this);
    Owned operand = ParseNot(true);
    return Noted(Owned(new RDL_Item_Func_Cmp_Not(operand.release())));
}

struct RDL_ExprParser::BinaryOp {
    RDL_ExprToken token;
    RDL_Item* (*make)(RDL_Item* left, RDL_Item* right);  // takes both
};

namespace {

// Gives every two-operand item class the same function signature, so that its constructor can be
// stored in a BinaryOp table.
template <class Item>
RDL_Item* MakeBinary(RDL_Item* left, RDL_Item* right) {
    return new Item(left, right);
}

}  // namespace

// Folding each result into left makes the level left-associative: "8-3-2" becomes (8-3)-2, which
// is 3, where recursing on the right would give 7. Each round consumes an operator, so the loop
// ends.
RDL_ExprParser::Owned RDL_ExprParser::ParseBinary(bool scanFirst, Level next, const BinaryOp* ops,
                                                  size_t count) {
    Owned left = (this->*next)(scanFirst);
    for (;;) {
        const BinaryOp* op =
            std::find_if(ops, ops + count, [this](const BinaryOp& o) { return o.token == mToken; });
        // An operator of another level is left current for the looser level that called this one.
        if (op == ops + count) return left;
        Owned right = (this->*next)(true);
        RDL_Item* a = left.release();
        left = Noted(Owned(op->make(a, right.release())));
    }
}

RDL_ExprParser::Owned RDL_ExprParser::ParseShift(bool scanFirst) {
    static constexpr BinaryOp kOps[] = {
        {kRDL_TokenShiftLeft, MakeBinary<RDL_Item_Func_ShiftLeft>},
        {kRDL_TokenShiftRight, MakeBinary<RDL_Item_Func_ShiftRight>},
    };
    return ParseBinary(scanFirst, &RDL_ExprParser::ParseAdditive, kOps, std::size(kOps));
}

RDL_ExprParser::Owned RDL_ExprParser::ParseAdditive(bool scanFirst) {
    static constexpr BinaryOp kOps[] = {
        {kRDL_TokenPlus, MakeBinary<RDL_Item_Func_Plus>},
        {kRDL_TokenMinus, MakeBinary<RDL_Item_Func_Minus>},
    };
    return ParseBinary(scanFirst, &RDL_ExprParser::ParseTerm, kOps, std::size(kOps));
}

// The three operators share one level and apply from left to right: "7*5%3" is (7*5)%3, which is
// 2.
RDL_ExprParser::Owned RDL_ExprParser::ParseTerm(bool scanFirst) {
    static constexpr BinaryOp kOps[] = {
        {kRDL_TokenTimes, MakeBinary<RDL_Item_Func_Mult>},
        {kRDL_TokenDivide, MakeBinary<RDL_Item_Func_Div>},
        {kRDL_TokenRemainder, MakeBinary<RDL_Item_Func_Mod>},
    };
    return ParseBinary(scanFirst, &RDL_ExprParser::ParsePrimary, kOps, std::size(kOps));
}

RDL_ExprParser::Owned RDL_ExprParser::ParsePrimary(bool scanFirst) {
    if (scanFirst) ScanToken();
    switch (mToken) {
        case kRDL_TokenMinus: {
            // This recursion does not pass through ParseExpression, so a run of minus signs has to
            // be counted here.
            Nesting nesting(*this);
            Owned operand = ParsePrimary(true);
            return Noted(Owned(new RDL_Item_Func_Neg(operand.release())));
        }
        case kRDL_TokenOpen: {
            Owned inner(ParseExpression(true));
            // A missing ")" at the very end is accepted; any other token in
            // its place is refused rather than taken for it.
            if (mToken == kRDL_TokenClose)
                ScanToken();
            else if (mToken != kRDL_TokenEnd)
                Fail(kErrExpectedCloseParen);
            // Parentheses make no node of their own; they use up nesting but add nothing to the
            // depth of the tree.
            return inner;
        }
        case kRDL_TokenNumber:
        case kRDL_TokenString: {
            // Taken before the scan, which would delete it.
            Owned literal = std::move(mItem);
            ScanToken();
            return literal;
        }
        case kRDL_TokenName:
            return ParseName();
        default:
            // No error and no token consumed. ParseNot relies on this to see a prefix NOT, and an
            // empty argument or an empty text comes out as null the same way.
            return nullptr;
    }
}

RDL_ExprParser::Owned RDL_ExprParser::ParseName() {
    const Owned name = std::move(mItem);
    // A reference into the name item, which is why that item is kept until the end of the method.
    // The cast holds because ScanName makes an RDL_Item_Str for every name token.
    const auto& text = static_cast<const RDL_Item_Str&>(*name).GetText();
    if (ScanToken() == kRDL_TokenOpen) {
        // The factory reads the arguments through this same parser, starting with "(" current, and
        // has to stop with ")" current.
        Owned call(RDL_MakeFunctionItem(*this, text));
        // No function of that name read nothing: "(" is still current.
        if (!call || mToken != kRDL_TokenClose) Fail(kErrExpectedCloseParen);
        ScanToken();
        return Noted(std::move(call));
    }
    KRN_BaseField* field = mTable != nullptr ? mTable->GetFieldByName(text.CStr()) : nullptr;
    // The scan that looked for "(" has already made the token after the name current, so nothing
    // more is read.
    return Owned(field != nullptr ? RDL_MakeFieldItem(field) : nullptr);
}

// --- the argument readers ---------------------------------------------------------------

uint16_t RDL_ExprParser::ReadArgs(KRN_Array<RDL_Item*>& args, uint16_t min, uint16_t max) {
    // Refused before anything is read, as the loop below appends at least one entry, even for
    // "()", which counts as one null argument.
    if (max == 0) Fail(kErrExpectedCloseParen);
    for (uint32_t n = 1;; ++n) {
        args.Add(ParseExpression(true));
        if (mToken == kRDL_TokenClose) {
            if (n < min) Fail(kErrNotEnoughParameters);
            return static_cast<uint16_t>(n);
        }
        if (mToken != kRDL_TokenComma) Fail(kErrExpectedComma);
        // With max 2, "(1,2,3" is refused at the second comma, before the third argument is
        // parsed.
        if (n >= max) Fail(kErrExpectedCloseParen);  // one argument too many
    }
}

void RDL_ExprParser::ReadArgList(KRN_Array<RDL_Item*>& args) {
    for (;;) {
        // A user's list past what an item holds is the parser's limit, as for
        // an AND or OR list.
        if (args.GetCount() >= kRDL_MaxArgCount) Fail(kErrWrongExpression);
        args.Add(ParseExpression(true));
        // The end of the text ends the list here, but ParseName still requires ")" to be current
        // after the call.
        if (mToken == kRDL_TokenClose || mToken == kRDL_TokenEnd) return;
        if (mToken != kRDL_TokenComma) Fail(kErrExpectedComma);
    }
}
