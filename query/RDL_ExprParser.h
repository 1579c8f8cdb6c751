// RDL_ExprParser: turns the text of an expression into a tree of items over
// the fields of one owner object. Recursive descent over a one-token
// look-ahead lexer; from the loosest level to the tightest:
//
//   or         := and { OR and }                     n-ary RDL_Item_Func_Cmp_Or
//   and        := nulltest { AND nulltest }          n-ary RDL_Item_Func_Cmp_And
//   nulltest   := comparison [ IS [NOT] NULL ]
//   comparison := not [ (= < > <= >= <> !=) not ]    RDL_MakeCompareItem
//   not        := shift | NOT not                    RDL_Item_Func_Cmp_Not
//   shift      := additive { (<< >>) additive }
//   additive   := term { (+ -) term }
//   term       := primary { (* / %) primary }
//   primary    := - primary | ( or [)] | number | 'string'
//               | name ( arguments ) | name
//
// A name followed by "(" is a function call (RDL_MakeFunctionItem reads its
// arguments back through ParseExpression, ReadArgs and ReadArgList); any
// other name is looked up among the owner's fields, and a name that is no
// field gives no item: as an operand it becomes an empty item (NULL). Text
// after a complete expression is not read ("a + b c" is a + b). Keywords
// and function names are recognised without regard to case by their hash,
// a hit confirmed by the name's text ("ble" shares the hash of AND and is a
// name).
//
// Errors are xRDL_ParserError with the code and the byte offset of the scan
// position: kErrExpectedNull (606), kErrExpectedCloseParen (608, also for a
// name that is no function and for an opening parenthesis closed by a token
// other than ")"), kErrExpectedComma (618), kErrNotEnoughParameters (619);
// kErrSyntax (604) for a byte that begins no token, a "!" without "=", an
// unterminated string literal and an operand before NOT ("a NOT b");
// kErrWrongExpression (616) for a text nested deeper than kRDL_MaxExprDepth
// or an AND/OR list longer than an item holds. A comparison without an
// operand raises 604 as a plain xKRN_Exception (RDL_MakeCompareItem).
//
// Relies on the item classes and on RDL_Object for names. Must never:
//  (1) read at or past the end of the text;
//  (2) loop without consuming a token;
//  (3) build or walk a tree deeper than kRDL_MaxExprDepth, so neither the
//      parse nor the evaluation nor the deletion of a tree can exhaust the
//      stack;
//  (4) leave an item without an owner when it raises.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "kernel/KRN_Array.h"
#include "kernel/KRN_DateTimeFormat.h"

class RDL_Item;
class RDL_Object;

using RDL_ExprToken = uint8_t;
inline constexpr RDL_ExprToken kRDL_TokenAnd = 2;
inline constexpr RDL_ExprToken kRDL_TokenOr = 3;
inline constexpr RDL_ExprToken kRDL_TokenNot = 4;
// 5 to 10: the comparison operators, which are RDL_MakeCompareItem's codes.
inline constexpr RDL_ExprToken kRDL_TokenEqual = 5;
inline constexpr RDL_ExprToken kRDL_TokenNotEqual = 10;
inline constexpr RDL_ExprToken kRDL_TokenNull = 13;
inline constexpr RDL_ExprToken kRDL_TokenEnd = 19;
inline constexpr RDL_ExprToken kRDL_TokenComma = 20;
inline constexpr RDL_ExprToken kRDL_TokenShiftLeft = 23;
inline constexpr RDL_ExprToken kRDL_TokenShiftRight = 24;
inline constexpr RDL_ExprToken kRDL_TokenPlus = 25;
inline constexpr RDL_ExprToken kRDL_TokenMinus = 26;
inline constexpr RDL_ExprToken kRDL_TokenTimes = 27;
inline constexpr RDL_ExprToken kRDL_TokenDivide = 28;
inline constexpr RDL_ExprToken kRDL_TokenRemainder = 29;
inline constexpr RDL_ExprToken kRDL_TokenOpen = 30;
inline constexpr RDL_ExprToken kRDL_TokenClose = 31;
inline constexpr RDL_ExprToken kRDL_TokenIs = 40;
inline constexpr RDL_ExprToken kRDL_TokenName = 51;
inline constexpr RDL_ExprToken kRDL_TokenNumber = 52;
inline constexpr RDL_ExprToken kRDL_TokenString = 54;

// The deepest tree (and the deepest nesting of the text) a parse accepts.
inline constexpr uint32_t kRDL_MaxExprDepth = 256;

class RDL_ExprParser {
public:
    // The owner's fields are what names resolve to; not owned. Null: no
    // name is a field.
    explicit RDL_ExprParser(RDL_Object* table);
    ~RDL_ExprParser();
    RDL_ExprParser(const RDL_ExprParser&) = delete;
    RDL_ExprParser& operator=(const RDL_ExprParser&) = delete;

    // The root of the tree of text (zero-terminated, not null), owned by the
    // caller, or null when the text holds no expression. One parse per state.
    RDL_Item* Parse(const char* text);

    // --- for the function factory -------------------------------------
    // One whole expression; with scanFirst the first token is read first.
    // The current token is then the first one that does not belong to it.
    RDL_Item* ParseExpression(bool scanFirst);
    // Reads between min and max comma-separated expressions, up to ")"
    // (left current), appending each (null for an empty one) to args, which
    // the caller makes the owner of what is appended. Returns the count.
    uint16_t ReadArgs(KRN_Array<RDL_Item*>& args, uint16_t min, uint16_t max);
    // Any number of expressions (at most what an item holds) up to ")" or
    // the end of the text, appended as ReadArgs does.
    void ReadArgList(KRN_Array<RDL_Item*>& args);

    // The date settings of the owner's database, in which the date and time
    // functions read and write text: those its fields give (every field of
    // one object belongs to one database); the process default without an
    // owner or without fields.
    const KRN_DateTimeFormat& GetDateTimeFormat() const;

    RDL_ExprToken ScanToken();
    RDL_ExprToken GetToken() const { return mToken; }
    // Bytes from the start of the text to the scan position.
    uint32_t GetOffset() const;
    // Raises xRDL_ParserError with the code at the scan position.
    [[noreturn]] void Fail(int32_t code) const;

private:
    using Owned = std::unique_ptr<RDL_Item>;
    using Level = Owned (RDL_ExprParser::*)(bool scanFirst);
    struct BinaryOp;

    // Counts one level of nesting of the parse for its scope.
    class Nesting {
    public:
        explicit Nesting(RDL_ExprParser& parser);
        ~Nesting() { --mParser.mNesting; }
        Nesting(const Nesting&) = delete;
        Nesting& operator=(const Nesting&) = delete;

    private:
        RDL_ExprParser& mParser;
    };

    Owned ParseOr(bool scanFirst);
    Owned ParseAnd(bool scanFirst);
    Owned ParseNullTest(bool scanFirst);
    Owned ParseComparison(bool scanFirst);
    Owned ParseNot(bool scanFirst);
    Owned ParseShift(bool scanFirst);
    Owned ParseAdditive(bool scanFirst);
    Owned ParseTerm(bool scanFirst);
    Owned ParsePrimary(bool scanFirst);
    Owned ParseName();
    // next { token next }: one n-ary Item (AND, OR) over two or more
    // operands, the operand itself for one.
    template <class Item>
    Owned ParseList(bool scanFirst, RDL_ExprToken token, Level next);
    // next { op next } over the operators of the level, left-associative.
    Owned ParseBinary(bool scanFirst, Level next, const BinaryOp* ops, size_t count);

    // Notes the depth of a node the parser made (1 + its deepest argument)
    // and refuses it beyond kRDL_MaxExprDepth. Returns the node.
    Owned Noted(Owned node);
    uint32_t DepthOf(const RDL_Item* item) const;

    void ScanNumber(const char* first);
    void ScanName(const char* first);
    void SetItem(RDL_Item* item);

    RDL_Object* mTable;
    RDL_ExprToken mToken = 0;
    Owned mItem;  // the lexer's item for the current number, string or name
    const char* mStart = nullptr;
    const char* mEnd = nullptr;
    const char* mCur = nullptr;
    uint32_t mNesting = 0;
    // Depths of the function nodes made so far (every other item is 1).
    std::unordered_map<const RDL_Item*, uint32_t> mDepths;
};
