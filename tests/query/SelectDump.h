// A canonical text of what the SELECT parser made of a statement, for the
// parser's case table: the FROM entries (alias=table), the select list,
// the WHERE tree, the link records, GROUP BY and the sort keys; or the
// error code and the scan offset the parser stopped at.
#pragma once

#include <string>

#include "fields/KRN_BaseField.h"
#include "query/RDL_Parser.h"
#include "query/RDL_Psevdonim.h"
#include "query/SQL_Condition.h"
#include "tables/RDL_BaseObject.h"
#include "tables/RDL_Link.h"
#include "tables/RDL_RdbRelation.h"

// The tests' view of the parser's scan position.
class RDL_ParserProbe {
public:
    static long ScanOffset(const RDL_Parser& p) { return long(p.mScan - p.mTextStart); }
};

namespace select_dump {

// Serves two callers: Tree passes a condition's operator and Dump passes a link record's kind, so
// a changed string shows up in both sections.
inline std::string OpName(uint8_t op) {
    switch (op) {
        case kSqlOpNone:
            return "?";
        case kSqlOpJoin:
            return "JOIN";
        case kSqlOpAnd:
            return "AND";
        case kSqlOpOr:
            return "OR";
        case kSqlOpEqual:
            return "=";
        case kSqlOpLess:
            return "<";
        case kSqlOpGreater:
            return ">";
        case kSqlOpLessEqual:
            return "<=";
        case kSqlOpGreaterEqual:
            return ">=";
        case kSqlOpNotEqual:
            return "<>";
        case kSqlOpLike:
            return "LIKE";
        case kSqlOpRegEx:
            return "REGEX";
        case kSqlOpIsNull:
            return "ISNULL";
        case kSqlOpIsNotNull:
            return "NOTNULL";
        case kSqlOpLeft:
            return "LEFT";
        case kSqlOpOuterLeft:
            return "*=";
        case kSqlOpOuterRight:
            return "=*";
        case kSqlOpOuterFull:
            return "*=*";
        default:
            // The uint8_t widens to int here, so an unlisted code 42 gives "op42" and not a
            // character.
            return "op" + std::to_string(op);
    }
}

// A null entry prints as "-", so callers can pass unresolved pointers without checking them first.
inline std::string Name(const RDL_Object* e) {
    return e ? e->GetName().CStr() : "-";
}
inline std::string Name(const KRN_BaseField* f) {
    return f ? f->GetName().CStr() : "-";
}

// A link record's link: the key pairs of a relation the parser made, else
// the stored link's name.
inline std::string Pairs(const RDL_Link* link) {
    if (link == nullptr) return " {none}";
    // A single-pair relation keeps its two sides as separate key objects; a multi-key one, tried
    // next, keeps them in one flat list.
    if (auto* one = dynamic_cast<const RDL_RdbRelation*>(link))
        return " {" + Name(one->GetFirst()->mField) + "=" + Name(one->GetSecond()->mField) + "}";
    if (auto* many = dynamic_cast<const RDL_RdbRelationMult*>(link)) {
        std::string s = " {";
        // Keys are 1-based and stored pairwise, so four keys a, b, c, d give " {a=b,c=d}". Testing
        // k + 1 keeps both reads in range, and an empty list gives " {}".
        for (uint32_t k = 1; k + 1 <= many->GetKeys().GetCount(); k += 2)
            s += (k > 1 ? "," : "") + Name(many->GetKeys().Get(k)) + "=" +
                 Name(many->GetKeys().Get(k + 1));
        return s + "}";
    }
    return " {" + std::string(link->GetName().CStr()) + "}";
}

// Recursive. Each logical node gets its own parentheses, so the output shows how the parser
// grouped AND and OR, and "!" stands before the node it negates.
inline std::string Tree(const SQL_Condition* n) {
    if (n == nullptr) return "-";
    std::string s = n->mNegated ? "!" : "";
    if (n->IsLogical())
        return s + "(" + Tree(n->mLeft) + " " + OpName(n->mOp) + " " + Tree(n->mRight) + ")";
    if (n->mOp == kSqlOpJoin) return s + "JOIN";
    s += Name(n->mEntry) + "." + Name(n->mField) + " " + OpName(n->mOp);
    // The null tests take no operand. Other comparisons print the value even when it is empty, as
    // ''.
    if (n->mOp != kSqlOpIsNull && n->mOp != kSqlOpIsNotNull)
        s += " '" + std::string(n->mValue.CStr()) + "'";
    if (n->mNumber != 0) s += " #" + std::to_string(n->mNumber);
    return s;
}

// A nonzero code returns before any of the parser's lists are read. Otherwise from, select and
// where are always present, while links, group and order appear only when they have entries.
inline std::string Dump(const RDL_Parser& p, int32_t code) {
    if (code != 0)
        return "error " + std::to_string(code) + " @" +
               std::to_string(RDL_ParserProbe::ScanOffset(p));
    std::string s = "from";
    if (p.IsFromDistinct()) s += " DISTINCT";
    for (uint32_t i = 1; i <= p.GetEntries().GetCount(); ++i) {
        const RDL_Object* e = p.GetEntries().Get(i);
        s += i > 1 ? ", " : " ";
        s += Name(e);
        // Only an alias entry has a table to add, giving "a=orders"; any other entry prints its
        // name alone.
        if (auto* a = dynamic_cast<const RDL_Psevdonim*>(e)) s += "=" + Name(a->GetTable());
    }
    s += " | select";
    if (p.IsSelectDistinct()) s += " DISTINCT";
    if (p.HasAggregates()) s += " agg";
    for (uint32_t i = 1; i <= p.GetSelectList().GetCount(); ++i) {
        const SQL_SelectExpr* x = p.GetSelectList().Get(i);
        s += i > 1 ? ", " : " ";
        // Anything but a plain field is prefixed with its numeric kind, so a distinct item of kind
        // 3 starts "3d:".
        if (x->mKind != kSqlSelectField)
            s += std::to_string(x->mKind) + (x->mDistinct ? "d:" : ":");
        // The conditional binds more loosely than +, so the "*" replaces the whole entry.field
        // text and neither pointer is used.
        s += x->mKind == kSqlSelectCountAll ? "*" : Name(x->mEntry) + "." + Name(x->mField);
    }
    s += " | where " + Tree(p.GetCondition());
    if (p.GetLinks().GetCount() != 0) s += " | links";
    for (uint32_t i = 1; i <= p.GetLinks().GetCount(); ++i) {
        const SQL_LInfo* r = p.GetLinks().Get(i);
        s += i > 1 ? ", " : " ";
        // The suffix records the ownership flag, so a case also pins down whether the record owns
        // its link.
        s += Name(r->mEntryA) + OpName(r->mKind) + Name(r->mEntryB) + Pairs(r->mLink) +
             (r->mOwnsLink ? " own" : "");
    }
    if (p.GetGroupBy().GetCount() != 0) s += " | group";
    for (uint32_t i = 1; i <= p.GetGroupBy().GetCount(); ++i)
        s += (i > 1 ? ", " : " ") + Name(p.GetGroupBy().Get(i));
    if (p.GetSortOrder().GetCount() != 0) s += " | order";
    for (uint32_t i = 1; i <= p.GetSortOrder().GetCount(); ++i) {
        const RDL_SortItem* k = p.GetSortOrder().Get(i);
        // Column number, direction, then field: "2-price" is column 2 descending. A null field
        // adds its own dash, as in "2+-".
        s += (i > 1 ? ", " : " ") + std::to_string(k->mColumn) + (k->mAscending ? "+" : "-") +
             Name(k->mField);
    }
    return s;
}

}  // namespace select_dump
