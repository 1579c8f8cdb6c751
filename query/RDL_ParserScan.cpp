// RDL_Parser: the SELECT lexer and name resolution. Each call reads one
// token at the scan position and moves past it; with name resolution a
// word that is no keyword becomes a field of a FROM entry, an entry's
// field list (t.*, t.**) or, naming nothing, a value.
#include <cstring>

#include "fields/KRN_BaseField.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Utilities.h"
#include "query/RDL_I_ParserCursor.h"
#include "query/RDL_Parser.h"

namespace {

// Turns statement text into tokens. ScanToken skips blanks, notes where the token starts and tells
// quoted text, numbers, operators and words apart by the first character. A word is tried as a
// keyword first, then, with resolution on, as a name through ResolveName, and last becomes a
// value. Between these attempts mScan goes back to the start of the word, so each reads the same
// text. Errors are stored in the cursor.
struct Keyword {
    const char* mWord;
    SQL_Token mToken;
};

// BY stands only behind GROUP and ORDER; alone it is an ordinary word.
constexpr SQL_Token kTokGroupWord = 200;
// Both codes lie above those of SQL_Tokens.h and stay inside ScanToken, which turns them into
// GROUP BY, ORDER BY or an ordinary word.
constexpr SQL_Token kTokOrderWord = 201;

constexpr Keyword kKeywords[] = {
    {"AND", kTokAnd},         {"ASC", kTokAsc},         {"AVG", kTokAvg},
    {"AS", kTokAs},           {"ALL", kTokAll},         {"BETWEEN", kTokBetween},
    {"count", kTokCount},     {"DESC", kTokDesc},       {"DISTINCT", kTokDistinct},
    {"FROM", kTokFrom},       {"GROUP", kTokGroupWord}, {"IN", kTokIn},
    {"IS", kTokIs},           {"LIKE", kTokLike},       {"LEFT", kTokLeft},
    {"min", kTokMin},         {"max", kTokMax},         {"NOT", kTokNot},
    {"NULL", kTokNull},       {"NO_CASE", kTokNoCase},  {"OR", kTokOr},
    {"ORDER", kTokOrderWord}, {"REGEX", kTokRegEx},     {"SELECT", kTokSelect},
    {"SUM", kTokSum},         {"WHERE", kTokWhere},
};

bool IsLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
bool IsNumberChar(char c) {
    return IsDigit(c) || c == '-' || c == '+' || c == '.';
}

// The keyword's token; kTokValue for an ordinary word.
SQL_Token LookUpKeyword(const KRN_String& word) {
    const char* text = word.CStr();
    if (!IsLetter(text[0])) return kTokValue;
    // Clearing bit 0x20 folds a letter to upper case ('c', 0x63, becomes 0x43), a cheap test
    // before the full comparison.
    const char first = char(text[0] & ~0x20);
    for (const Keyword& k : kKeywords)
        if (char(k.mWord[0] & ~0x20) == first && KRN_CompareNoCase(k.mWord, text) == 0)
            return k.mToken;
    return kTokValue;
}

bool OnlyBlanksFrom(const char* p, const char* end) {
    for (; p < end; ++p)
        if (!KRN_IsWhiteSpace(*p) && *p != 0) return false;
    return true;
}

}  // namespace

bool RDL_Parser::Failed() const {
    return mCursor->GetErrorCode() != 0;
}

// The first error wins: a later one changes neither the code nor the scan position. FailOver
// replaces it regardless.
void RDL_Parser::Fail(int32_t code, const char* at) {
    if (Failed()) return;
    FailOver(code, at);
}

void RDL_Parser::FailOver(int32_t code, const char* at) {
    mCursor->SetErrorCode(code);
    if (at != nullptr) mScan = at;
}

// Owns value from here on and frees the previous one, so a pointer to an earlier token's text dies
// with the next value.
void RDL_Parser::TakeValue(KRN_String* value) {
    delete mCurrentValue;
    mCurrentValue = value;
}

bool RDL_Parser::ReadWord(KRN_String& word, bool resolve) {
    const char* p = mScan;
    while (p < mScanEnd && KRN_IsWhiteSpace(*p)) ++p;
    const char* start = p;
    word = KRN_ScanIdentifier(&mScan, mScanEnd);
    // The length is taken from the source, behind the blanks and without brackets: [Name] consumes
    // 6 characters and counts as 4.
    uint32_t consumed = uint32_t(mScan - start);
    if (consumed > 0 && *start == '[') {
        --consumed;
        if (mScan[-1] == ']' && consumed > 0) --consumed;
    }
    // A longer name is cut by the scanner and could name another table or
    // column whose name is the cut part.
    if (consumed > kMaxIdentifierLength) {
        Fail(resolve ? kErrSqlFieldNotFound : kErrSqlTableNotFound, start);
        return false;
    }
    return true;
}

// Takes the whole run of digits, signs and points without checking its form: 1e5 yields 1 and
// leaves e5 for the next call.
void RDL_Parser::ReadNumber() {
    const char* start = mScan;
    while (mScan < mScanEnd && IsNumberChar(*mScan)) ++mScan;
    TakeValue(new KRN_String(start, uint32_t(mScan - start)));
}

// Compares with GetName, so an aliased entry is found by its alias; case is ignored and the first
// match in statement order wins.
RDL_Object* RDL_Parser::FindFromEntry(const char* name) const {
    for (uint32_t i = 1; i <= mEntries.GetCount(); ++i) {
        RDL_Object* e = mEntries.Get(i);
        if (KRN_CompareNoCase(e->GetName().CStr(), name) == 0) return e;
    }
    return nullptr;
}

SQL_Token RDL_Parser::ResolveName() {
    mCurrentField = nullptr;
    mCurrentEntry = nullptr;
    const char* start = mScan;
    KRN_String name;
    if (!ReadWord(name, true)) return kTokFailed;
    if (mScan < mScanEnd && *mScan == '.') {
        RDL_Object* entry = FindFromEntry(name.CStr());
        // A dot makes the word before it an entry name, so an unknown one is an error here and not
        // a value.
        if (entry == nullptr) {
            Fail(kErrSqlTableNotFound, start);
            return kTokFailed;
        }
        ++mScan;
        if (mScan < mScanEnd && *mScan == '*') {
            mCurrentEntry = entry;
            if (mScan + 1 < mScanEnd && mScan[1] == '*') {
                mScan += 2;
                return kTokEntryAllFields;
            }
            ++mScan;
            return kTokEntryFields;
        }
        KRN_String fieldName;
        if (!ReadWord(fieldName, true)) return kTokFailed;
        if (KRN_BaseField* f = entry->GetFieldByName(fieldName.CStr())) {
            mCurrentEntry = entry;
            mCurrentField = f;
            return kTokField;
        }
        // The entry is known but has no such field: back at start, ScanToken can read the word as
        // a value.
        mScan = start;
        return kTokValue;
    }
    // A name several entries share is the first entry's field.
    for (uint32_t i = 1; i <= mEntries.GetCount(); ++i) {
        RDL_Object* e = mEntries.Get(i);
        if (KRN_BaseField* f = e->GetFieldByName(name.CStr())) {
            mCurrentEntry = e;
            mCurrentField = f;
            return kTokField;
        }
    }
    mScan = start;
    return kTokValue;
}

SQL_Token RDL_Parser::ScanToken(bool resolve) {
    while (mScan < mScanEnd && KRN_IsWhiteSpace(*mScan)) ++mScan;
    // Kept apart from mScan, which moves on while the token is read.
    mTokenStart = mScan;
    // The lambda lets every branch simply return its token while mToken is still set in one place.
    mToken = [&]() -> SQL_Token {
        // A zero byte ends the text like mScanEnd does. The position stays put, so further calls
        // give kTokEnd again.
        if (mScan >= mScanEnd || *mScan == 0) return kTokEnd;
        const char c = *mScan;
        if (c == '\'') {
            TakeValue(KRN_ScanQuotedText(&mScan, mScanEnd));
            return kTokValue;
        }
        // Signs and points begin a number too, so they never reach the switch below.
        if (IsNumberChar(c)) {
            ReadNumber();
            return kTokValue;
        }
        // Taken before the operator cases step forward: after their ++mScan it tells whether
        // *mScan may be read.
        const bool hasNext = mScan + 1 < mScanEnd;
        switch (c) {
            case '(':
                ++mScan;
                return kTokOpen;
            case ')':
                ++mScan;
                return kTokClose;
            case ',':
                ++mScan;
                return kTokComma;
            case '=':
                ++mScan;
                if (hasNext && *mScan == '*') {
                    ++mScan;
                    return kTokOuterRight;
                }
                return kTokEqual;
            case '*':
                ++mScan;
                if (hasNext && *mScan == '*') {
                    ++mScan;
                    return kTokDoubleStar;
                }
                if (hasNext && *mScan == '=') {
                    ++mScan;
                    // hasNext vouches for one character only, so the third one of *=* needs its
                    // own bound check.
                    if (mScan < mScanEnd && *mScan == '*') {
                        ++mScan;
                        return kTokOuterFull;
                    }
                    return kTokOuterLeft;
                }
                return kTokStar;
            case '<':
                ++mScan;
                if (hasNext && *mScan == '>') {
                    ++mScan;
                    return kTokNotEqual;
                }
                if (hasNext && *mScan == '=') {
                    ++mScan;
                    return kTokLessEqual;
                }
                return kTokLess;
            case '>':
                ++mScan;
                if (hasNext && *mScan == '=') {
                    ++mScan;
                    return kTokGreaterEqual;
                }
                return kTokGreater;
            case ';':
                // One statement end, as the statements that paste their
                // condition behind a SELECT leave it.
                if (OnlyBlanksFrom(mScan + 1, mScanEnd)) {
                    mScan = mScanEnd;
                    return kTokEnd;
                }
                break;
            default:
                break;
        }
        const char* wordStart = mScan;
        KRN_String word;
        if (!ReadWord(word, resolve)) return kTokFailed;
        if (mScan == wordStart) {
            // A delimiter that begins no token: reading on would not move.
            Fail(kErrWrongExpression, wordStart);
            return kTokFailed;
        }
        SQL_Token keyword = LookUpKeyword(word);
        if (keyword == kTokGroupWord || keyword == kTokOrderWord) {
            const char* afterWord = mScan;
            KRN_String next = KRN_ScanIdentifier(&mScan, mScanEnd);
            if (KRN_CompareNoCase(next.CStr(), "BY") == 0)
                return keyword == kTokGroupWord ? kTokGroupBy : kTokOrderBy;
            // No BY follows: the scan returns behind the first word, which may then be a field
            // named Order or Group.
            mScan = afterWord;
            keyword = kTokValue;
        }
        if (keyword != kTokValue) return keyword;
        // ResolveName must read the word itself, as it also handles the dot and what follows it.
        mScan = wordStart;
        if (resolve) {
            const SQL_Token t = ResolveName();
            if (t != kTokValue) return t;
        }
        auto* value = new KRN_String;
        ReadWord(*value, resolve);
        TakeValue(value);
        // A plain word must not carry the field of an earlier token. Keywords, operators, numbers
        // and quoted text leave both pointers alone, so they mean something only after a field or
        // entry token.
        mCurrentField = nullptr;
        mCurrentEntry = nullptr;
        return kTokValue;
    }();
    return mToken;
}
