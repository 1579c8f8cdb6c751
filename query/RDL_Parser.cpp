// RDL_Parser: the statement layout and its clauses (FROM, select list,
// WHERE, GROUP BY, ORDER BY) and the products the cursor reads.
#include "query/RDL_Parser.h"

#include "fields/KRN_BaseField.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "query/RDL_I_ParserCursor.h"
#include "query/RDL_Psevdonim.h"
#include "query/SQL_Condition.h"
#include "tables/RDL_BaseObject.h"
#include "tables/RDL_DataBase.h"

namespace {

// The trailing blank makes the search match only a word followed by a blank. The lengths below
// leave that blank out, so scanning resumes directly behind the word.
constexpr const char kSelectKeyword[] = "SELECT ";
constexpr const char kFromKeyword[] = "FROM ";
constexpr uint32_t kSelectWordLength = 6;
constexpr uint32_t kFromWordLength = 4;

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

RDL_Parser::RDL_Parser(RDL_I_ParserCursor* cursor)
    : mSelectList(kKRN_ArrayFirstCapacity, true), mCursor(cursor) {
    // Reset deletes mCurrentValue and mCondition, so both must already be null when the
    // constructor gets here.
    Reset();
}

RDL_Parser::~RDL_Parser() {
    delete mCurrentValue;
    delete mCondition;
    // The sort order, the GROUP BY array, the link records (with the links
    // they own), the aliases and the select list go with their members.
}

void RDL_Parser::Reset() {
    mHasAggregates = 0;
    mSelectDistinct = 0;
    mFromDistinct = 0;
    mSelectPosition = -1;
    mFromPosition = -1;
    mScan = nullptr;
    mScanEnd = nullptr;
    mTokenStart = nullptr;
    mCurrentEntry = nullptr;
    mCurrentField = nullptr;
    delete mCurrentValue;
    mCurrentValue = nullptr;
    delete mCondition;
    mCondition = nullptr;
}

int32_t RDL_Parser::Parse() {
    Reset();
    mCursor->SetErrorCode(0);
    try {
        ParseStatement();
    } catch (const xKRN_Exception& e) {
        // The tables and fields it asks may raise; the cursor reads codes.
        mCursor->SetErrorCode(e.GetCode() != 0 ? e.GetCode() : kErrAssertionFail);
    }
    return mCursor->GetErrorCode();
}

void RDL_Parser::ParseStatement() {
    KRN_String& text = mCursor->GetSQL();
    // This is the cursor's own text, not a copy. The scan pointers point into it, so it must not
    // be reallocated while the statement is parsed.
    char* start = text.GetText();
    if (start == nullptr) {
        mCursor->SetErrorCode(kErrExpectedSelect);
        return;
    }
    mTextStart = start;
    mTextEnd = start + text.GetLength();
    mScanEnd = mTextEnd;
    mScan = mTokenStart = mTextStart;
    // Must come before the keyword search, which needs a blank after the word: "SELECT" at the end
    // of a line would not be found otherwise. One character replaces one, so positions stay valid.
    for (char* p = start; p < mTextEnd; ++p)
        if (*p == '\r' || *p == '\n') *p = ' ';

    // Used for searching only; names and literals are scanned from the original. The positions
    // found here are applied to that original, so upper-casing must keep the length.
    KRN_String upper(text);
    upper.ToUpper();
    if (!FindClauses(upper)) return;

    // FROM is read before the select list, although it stands after it, because columns and stars
    // are resolved against the entries it collects.
    ParseFromList();
    if (Failed()) return;

    // The select list moves the scan back to the front of the text. The state kept here is that of
    // the token which ended FROM, such as WHERE, and the remaining clauses continue from it.
    const SQL_Token savedToken = mToken;
    const char* savedScan = mScan;
    const char* savedStart = mTokenStart;
    ParseSelectList();
    if (Failed()) return;
    mToken = savedToken;
    mScan = savedScan;
    mTokenStart = savedStart;

    // ParseWhere calls AnalyseLinks itself once it has the condition; this branch calls it for a
    // statement without WHERE, so it runs once either way.
    if (mToken == kTokWhere) {
        ParseWhere();
        if (Failed()) return;
    } else {
        AnalyseLinks();
    }
    if (Failed()) return;
    // Each clause is optional but their order is fixed, since each is tested once, against the
    // token the one before left behind.
    if (mToken == kTokGroupBy) ParseGroupBy();
    if (Failed()) return;
    if (mToken == kTokOrderBy) ParseOrderBy();
    if (Failed()) return;
    // Text no clause took is refused: dropping it would change the query.
    if (mToken != kTokEnd) Fail(kErrSyntax, mTokenStart);
}

bool RDL_Parser::FindClauses(const KRN_String& upper) {
    mSelectPosition = upper.Find(kSelectKeyword);
    if (mSelectPosition < 0) {
        Fail(kErrExpectedSelect, mTextStart);
        return false;
    }
    // The search starts at SELECT, so a FROM standing before it is not taken.
    mFromPosition = upper.Find(kFromKeyword, uint32_t(mSelectPosition));
    if (mFromPosition < 0) {
        Fail(kErrExpectedFrom, mTextStart + mSelectPosition);
        return false;
    }
    return true;
}

bool RDL_Parser::AddEntry(RDL_Object* entry) {
    // Each entry is one column of the join set and is named alone.
    for (uint32_t i = 1; i <= mEntries.GetCount(); ++i) {
        if (KRN_CompareNoCase(mEntries.Get(i)->GetName().CStr(), entry->GetName().CStr()) == 0) {
            // A refused alias was created for this call and has no other owner, so it is deleted
            // here. A table came from the database and is left alone.
            if (dynamic_cast<RDL_Psevdonim*>(entry) != nullptr) delete entry;
            return false;
        }
    }
    mEntries.Add(entry);
    return true;
}

// Keeps a table in pending until it is known whether an alias follows. For "FROM ORDERS O, ITEMS":
// ORDERS becomes pending, O wraps it in an alias and clears it, the comma then has nothing to add,
// ITEMS becomes pending and is added after the loop.
void RDL_Parser::ParseFromList() {
    mScan = mTextStart + mFromPosition + kFromWordLength;
    ScanToken(false);
    if (mToken == kTokDistinct) {
        mFromDistinct = 1;
        ScanToken(false);
    }
    RDL_BaseObject* pending = nullptr;
    const char* pendingAt = nullptr;
    RDL_DataBase* db = mCursor->GetDataBase();
    while (mToken != kTokEnd && !Failed()) {
        if (mToken == kTokValue) {
            if (pending == nullptr) {
                // Without a database every name counts as a table not found.
                pending = db != nullptr ? db->GetBaseObject(mCurrentValue->CStr()) : nullptr;
                if (pending == nullptr) return Fail(kErrSqlTableNotFound, mTokenStart);
                pendingAt = mTokenStart;
                mCurrentEntry = pending;
            } else {
                // The alias takes over the text, so the pointer is cleared; otherwise Reset or the
                // destructor would delete it again.
                auto* alias = new RDL_Psevdonim(pending, mCurrentValue);
                mCurrentValue = nullptr;
                pending = nullptr;
                if (!AddEntry(alias)) return Fail(kErrSqlTableNotFound, mTokenStart);
            }
        } else if (mToken == kTokComma) {
            // The comma ends a table that got no alias. The error points at the table's name, kept
            // in pendingAt, as the scan has moved on.
            if (pending != nullptr && !AddEntry(pending))
                return Fail(kErrSqlTableNotFound, pendingAt);
            pending = nullptr;
        } else if (mToken == kTokWhere || mToken == kTokOrderBy || mToken == kTokGroupBy) {
            break;
        } else {
            return Fail(kErrSqlTableNotFound, mTokenStart);
        }
        ScanToken(false);
    }
    if (Failed()) return;
    // The last table has no comma behind it, so it is added here.
    if (pending != nullptr && !AddEntry(pending)) return Fail(kErrSqlTableNotFound, pendingAt);
    if (mEntries.GetCount() == 0) return Fail(kErrSqlTableNotFound, mTokenStart);
    mCursor->SetErrorCode(0);
}

void RDL_Parser::ParseSelectList() {
    mScan = mTextStart + mSelectPosition + kSelectWordLength;
    ScanToken(true);
    if (mToken == kTokDistinct) {
        mSelectDistinct = 1;
        ScanToken(true);
    } else if (mToken == kTokAll) {
        ScanToken(true);
    }
    while (mToken != kTokEnd && mToken != kTokFrom && !Failed()) {
        switch (mToken) {
            case kTokComma:
                break;
            case kTokStar:
                AddStar();
                break;
            case kTokDoubleStar:
                AddDoubleStar();
                break;
            case kTokEntryFields:
                AddTableFields(mCurrentEntry);
                break;
            case kTokEntryAllFields:
                AddTableAllFields(mCurrentEntry);
                break;
            case kTokField:
                AddColumn(mCurrentField, mCurrentEntry);
                break;
            case kTokCount:
            case kTokSum:
            case kTokAvg:
            case kTokMin:
            case kTokMax:
                ParseAggregate(mToken);
                if (Failed()) return;
                continue;  // the aggregate scanned past its ')'
            default:
                return Fail(kErrSqlFieldNotFound, mTokenStart);
        }
        ScanToken(true);
    }
}

// Entered with the function's name as current token, and leaves the token after ")" current, which
// is why the caller continues without scanning. Only COUNT accepts a star, so SUM(*) is refused.
void RDL_Parser::ParseAggregate(uint8_t kind) {
    ScanToken(true);
    if (mToken != kTokOpen) return Fail(kErrExpectedOpenParen, mTokenStart);
    ScanToken(true);
    if (kind == kTokCount && mToken == kTokStar) {
        AddCountAll();
    } else if (mToken == kTokField) {
        AddAggregate(kind, false);
    } else if (mToken == kTokDistinct && ScanToken(true) == kTokField) {
        // ScanToken advances only when the current token is DISTINCT, and it makes the field
        // current for AddAggregate: for COUNT(DISTINCT F), mCurrentField is F by the time the
        // entry is made.
        AddAggregate(kind, true);
    } else {
        return Fail(kErrSqlFieldNotFound, mTokenStart);
    }
    ScanToken(true);
    if (mToken != kTokClose) return Fail(kErrExpectedCloseParen, mTokenStart);
    ScanToken(true);
}

void RDL_Parser::AddStar() {
    for (uint32_t i = 1; i <= mEntries.GetCount(); ++i) AddTableFields(mEntries.Get(i));
}

void RDL_Parser::AddDoubleStar() {
    for (uint32_t i = 1; i <= mEntries.GetCount(); ++i) AddTableAllFields(mEntries.Get(i));
}

void RDL_Parser::AddTableFields(RDL_Object* entry) {
    KRN_Array<KRN_BaseField*>* fields = entry->GetFields(kRDL_StoredFields);
    for (uint32_t i = 1; i <= fields->GetCount(); ++i) AddColumn(fields->Get(i), entry);
    // The array is a new one for each call and is freed here; the fields must outlive it, as the
    // select list now points to them.
    delete fields;
}

void RDL_Parser::AddTableAllFields(RDL_Object* entry) {
    const uint16_t n = entry->GetFieldCount(kRDL_AllFields);
    for (uint16_t i = 1; i <= n; ++i) AddColumn(entry->GetField(i), entry);
}

void RDL_Parser::AddColumn(KRN_BaseField* field, RDL_Object* entry) {
    mSelectList.Add(new SQL_SelectExpr{kSqlSelectField, field, entry, 0});
}

void RDL_Parser::AddAggregate(uint8_t kind, bool distinct) {
    // The token code is stored unchanged as the entry's kind, so the token codes of the aggregates
    // must agree with the kinds the readers of the select list expect.
    mSelectList.Add(
        new SQL_SelectExpr{kind, mCurrentField, mCurrentEntry, uint8_t(distinct ? 1 : 0)});
    mHasAggregates = 1;
}

void RDL_Parser::AddCountAll() {
    // COUNT(*) has no field. Whoever reads mField from the select list has to expect null here.
    mSelectList.Add(new SQL_SelectExpr{kSqlSelectCountAll, nullptr, mCurrentEntry, 0});
    mHasAggregates = 1;
}

// Compares pointers and gives the first matching position, counted from 1; 0 means the field is
// not selected. A null field would match a COUNT(*) entry, so callers must not pass one.
uint16_t RDL_Parser::GetColumnOf(const KRN_BaseField* field) const {
    for (uint32_t i = 1; i <= mSelectList.GetCount(); ++i)
        if (mSelectList.Get(i)->mField == field) return uint16_t(i);
    return 0;
}

void RDL_Parser::ParseWhere() {
    ScanToken(true);
    if (Failed()) return;
    mCondition = ParseOr();
    if (Failed()) {
        // After an error the tree may be incomplete, so it is dropped rather than left for the
        // cursor.
        delete mCondition;
        mCondition = nullptr;
        return;
    }
    // Needs mCondition to be set, so it comes after the successful parse.
    AnalyseLinks();
}

void RDL_Parser::ParseGroupBy() {
    ScanToken(true);
    while (mToken != kTokEnd && !Failed()) {
        if (mToken == kTokField)
            mGroupBy.Add(mCurrentField);
        else if (mToken != kTokComma)
            return;  // the clause ends here; ORDER BY may follow
        ScanToken(true);
    }
}

void RDL_Parser::ParseOrderBy() {
    ScanToken(true);
    while (mToken != kTokEnd && !Failed()) {
        if (mToken == kTokComma) {
            ScanToken(true);
            continue;
        }
        uint16_t column = 0;
        KRN_BaseField* field = nullptr;
        if (mToken == kTokValue) {
            const char* digits = mCurrentValue->CStr();
            if (!IsDigit(digits[0])) return Fail(kErrSyntax, mTokenStart);
            // A column number names a select-list entry; anything else
            // would hand the cursor no field or another one.
            uint64_t n = 0;
            // Stops as soon as n exceeds the number of entries, so a long number can't overflow.
            // With 3 entries, "12" gives 1, then 12, and is refused; "99999" stops at 9.
            for (const char* p = digits; IsDigit(*p) && n <= mSelectList.GetCount(); ++p)
                n = n * 10 + uint64_t(*p - '0');
            if (n < 1 || n > mSelectList.GetCount()) return Fail(kErrSqlFieldNotFound, mTokenStart);
            column = uint16_t(n);
            // May be null: ordering by the number of a COUNT(*) column leaves only the column to
            // identify the sort key.
            field = mSelectList.Get(column)->mField;
            delete mCurrentValue;
            mCurrentValue = nullptr;
        } else if (mToken == kTokField && mCurrentField != nullptr) {
            // A field outside the select list is accepted: its column is then 0, and the field
            // alone identifies the sort key.
            field = mCurrentField;
            column = GetColumnOf(field);
        } else {
            return Fail(kErrSqlFieldNotFound, mTokenStart);
        }
        ScanToken(true);
        if (Failed()) return;
        // Ascending holds unless DESC follows. A direction word is consumed here, while any other
        // token is left for the next turn of the loop.
        uint8_t ascending = 1;
        if (mToken == kTokDesc) {
            ascending = 0;
            ScanToken(true);
        } else if (mToken == kTokAsc) {
            ScanToken(true);
        }
        mSortOrder.Append(column, ascending, field, 0);
    }
}
