// RDL_Parser: turns the text of one SELECT statement into what a cursor
// builds its result from: the FROM entries, the select list, the WHERE tree
// (SQL_Condition), the link records that join the entries (SQL_LinkArray),
// the GROUP BY fields and the sort order. Names are resolved against the
// database's tables while the text is read, so every product points at
// live tables and fields. Nothing is evaluated and no record is read.
//
// Relies on the cursor interface (RDL_I_ParserCursor) for the text, the
// database and the error code; on the tables' field lookups; on the
// key-field relations for joins written in the WHERE clause.
// Must never:
//  (1) throw: every failure is a status code in the cursor's error code,
//      which Parse also returns, with the scan position at the place;
//  (2) read past the text's end (the scan end);
//  (3) accept text it did not read: the last clause must end the text, a
//      single ';' followed by blanks counting as the end;
//  (4) loop without advancing: a character that begins no token fails;
//  (5) recurse deeper than kSqlMaxConditionNesting levels of a condition.
//
// The implementation is split by concern: RDL_Parser.cpp (clauses),
// RDL_ParserScan.cpp (the lexer and name resolution),
// RDL_ParserCondition.cpp (the WHERE grammar), RDL_ParserLinks.cpp (joins).
#pragma once

#include <cstdint>

#include "kernel/KRN_Array.h"
#include "kernel/KRN_String.h"
#include "query/SQL_LInfo.h"
#include "query/SQL_ObjectsArray.h"
#include "query/SQL_SelectExpr.h"
#include "query/SQL_Tokens.h"
#include "tables/RDL_SortOrder.h"

class KRN_BaseField;
class RDL_I_ParserCursor;
class RDL_Object;
class SQL_Condition;

// The deepest nesting of parentheses and NOT a condition may have: each
// level is a few frames of recursion, and a statement must not be able to
// overflow the stack (616 beyond it).
inline constexpr uint32_t kSqlMaxConditionNesting = 1000;

class RDL_Parser {
public:
    // REQUIRES: cursor outlives the parser and keeps its text unchanged.
    explicit RDL_Parser(RDL_I_ParserCursor* cursor);
    virtual ~RDL_Parser();
    RDL_Parser(const RDL_Parser&) = delete;
    RDL_Parser& operator=(const RDL_Parser&) = delete;

    // Parses the cursor's statement once; returns the cursor's error code
    // (0 on success).
    int32_t Parse();
    void Reset();

    // --- what the cursor reads after a successful Parse ----------------------
    const KRN_Array<SQL_SelectExpr*>& GetSelectList() const { return mSelectList; }
    bool HasAggregates() const { return mHasAggregates != 0; }
    bool IsSelectDistinct() const { return mSelectDistinct != 0; }
    bool IsFromDistinct() const { return mFromDistinct != 0; }
    const SQL_ObjectsArray& GetEntries() const { return mEntries; }
    SQL_LinkArray& GetLinks() { return mLinks; }
    const SQL_LinkArray& GetLinks() const { return mLinks; }
    const SQL_Condition* GetCondition() const { return mCondition; }
    const KRN_Array<KRN_BaseField*>& GetGroupBy() const { return mGroupBy; }
    const RDL_SortOrder& GetSortOrder() const { return mSortOrder; }

private:
    // --- clauses (RDL_Parser.cpp) -----------------------------------------------
    void ParseStatement();
    bool FindClauses(const KRN_String& upper);
    void ParseFromList();
    void ParseSelectList();
    void ParseWhere();
    void ParseGroupBy();
    void ParseOrderBy();
    // The aggregate after its keyword (kind: the keyword's token).
    void ParseAggregate(uint8_t kind);
    void AddStar();
    void AddDoubleStar();
    void AddTableFields(RDL_Object* entry);
    void AddTableAllFields(RDL_Object* entry);
    void AddColumn(KRN_BaseField* field, RDL_Object* entry);
    void AddAggregate(uint8_t kind, bool distinct);
    void AddCountAll();
    // 1-based position of the first select-list entry on field; 0: none.
    uint16_t GetColumnOf(const KRN_BaseField* field) const;
    // Appends an entry unless its name is taken by another entry (602).
    bool AddEntry(RDL_Object* entry);

    // --- lexer (RDL_ParserScan.cpp) ---------------------------------------------
    SQL_Token ScanToken(bool resolve);
    // 45, 46 or 47 when the name at the scan position resolves; 0 with 602
    // for a qualifier naming no entry; kTokValue when it names nothing.
    SQL_Token ResolveName();
    void ReadNumber();
    RDL_Object* FindFromEntry(const char* name) const;
    // The word at the scan position (advanced past it); sets 602 or 603
    // (by resolve) and returns false when it is longer than a name may be.
    bool ReadWord(KRN_String& word, bool resolve);
    void TakeValue(KRN_String* value);
    // Sets the code unless one is set, and puts the scan position at at.
    void Fail(int32_t code, const char* at);
    // Sets the code over any other one.
    void FailOver(int32_t code, const char* at);
    bool Failed() const;

    // --- conditions (RDL_ParserCondition.cpp) -----------------------------------
    SQL_Condition* ParseOr();
    SQL_Condition* ParseAnd();
    SQL_Condition* ParsePrimary();
    SQL_Condition* ParseLeft(const char* start);
    // A leaf comparing field with value; 616 or 613 for a leaf no field
    // can answer.
    SQL_Condition* MakeLeaf(uint8_t op, KRN_BaseField* field, RDL_Object* entry, bool valueFirst,
                            int32_t number, const KRN_String& value, const char* start);
    static void Negate(SQL_Condition* node);
    static bool IsJoinable(uint8_t a, uint8_t b);

    // --- joins (RDL_ParserLinks.cpp) ---------------------------------------------
    // The link record of a comparison of two fields; a placeholder node.
    SQL_Condition* MakeJoin(uint8_t op, KRN_BaseField* f1, RDL_Object* e1, KRN_BaseField* f2,
                            RDL_Object* e2, const char* start);
    void AnalyseLinks();
    void MergeRelations();
    bool CheckLinks();

    KRN_Array<SQL_SelectExpr*> mSelectList;  // owns its entries
    uint8_t mHasAggregates = 0;
    SQL_ObjectsArray mEntries;
    uint8_t mSelectDistinct = 0;
    uint8_t mFromDistinct = 0;
    SQL_LinkArray mLinks;
    SQL_Condition* mCondition = nullptr;  // owned
    KRN_Array<KRN_BaseField*> mGroupBy;   // not owning
    RDL_SortOrder mSortOrder;
    RDL_I_ParserCursor* mCursor;
    const char* mTextStart = nullptr;
    const char* mTextEnd = nullptr;
    int32_t mSelectPosition = -1;
    int32_t mFromPosition = -1;
    const char* mScan = nullptr;
    const char* mScanEnd = nullptr;
    const char* mTokenStart = nullptr;  // where the current token began
    SQL_Token mToken = kTokEnd;
    RDL_Object* mCurrentEntry = nullptr;
    KRN_BaseField* mCurrentField = nullptr;
    KRN_String* mCurrentValue = nullptr;  // owned until a clause takes it
    uint32_t mNesting = 0;                // parentheses and NOTs open in a condition

    friend class RDL_ParserProbe;  // tests read the scan position
};
