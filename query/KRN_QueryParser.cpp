// KRN_QueryParser: the scan, the conditions and their left-to-right
// combination.
//
// Every intermediate set is held by a unique_ptr, so a raise frees what
// was built; only the final set leaves the parser.
#include "query/KRN_QueryParser.h"

#include <cstring>

#include "fields/KRN_BaseField.h"
#include "kernel/KRN_BitSet.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_Utilities.h"
#include "tables/KRN_Table.h"

namespace {

// Where a word ends (the zero byte and the text's end stop it too).
bool EndsWord(char c) {
    switch (c) {
        case ',':
        case '(':
        case ')':
        case '=':
        case '>':
        case '<':
            return true;
        default:
            return KRN_IsWhiteSpace(c);
    }
}

struct Keyword {
    const char* mText;
    uint8_t mToken;
};
constexpr Keyword kKeywords[] = {{"AND", KRN_QueryParser::kAnd},
                                 {"OR", KRN_QueryParser::kOr},
                                 {"NOT", KRN_QueryParser::kNot},
                                 {"NULL", KRN_QueryParser::kNull}};

// The comparison characters: the token alone and with '=' behind it.
struct Comparison {
    char mChar;
    uint8_t mAlone;
    uint8_t mWithEqual;
};
constexpr Comparison kComparisons[] = {
    {'<', KRN_QueryParser::kLess, KRN_QueryParser::kLessEqual},
    {'>', KRN_QueryParser::kGreater, KRN_QueryParser::kGreaterEqual},
    {'=', KRN_QueryParser::kEqual, KRN_QueryParser::kPattern}};

// The keyword's token for the word, or kValue.
uint8_t KeywordToken(const char* word, uint32_t length) {
    for (const Keyword& k : kKeywords)
        if (std::strlen(k.mText) == length &&
            KRN_CompareNoCase(word, k.mText, int32_t(length)) == 0)
            return k.mToken;
    return KRN_QueryParser::kValue;
}

}  // namespace

KRN_QueryParser::KRN_QueryParser(KRN_BaseField* field) : mField(field) {
    const KRN_String* text = field->GetQueryText();
    if (text == nullptr) return;
    mText.Assign(*text);
    mText.Append(' ');
    mStart = mText.CStr();
    mEnd = mStart + mText.GetLength();
    mPos = mStart;
}

KRN_QueryParser::~KRN_QueryParser() = default;

KRN_BitSet* KRN_QueryParser::Parse() {
    if (mStart == nullptr) return nullptr;
    Scan();
    if (mToken == kEnd) return nullptr;
    std::unique_ptr<KRN_BitSet> result = ReadCondition();
    for (;;) {
        // A value a condition left current (the ignored end of a range,
        // the operand of == or NOT) is passed over.
        if (mToken == kValue) Scan();
        if (mToken != kAnd && mToken != kOr) break;
        const bool both = mToken == kAnd;
        Scan();
        std::unique_ptr<KRN_BitSet> next = ReadCondition();
        if (!result || !next) throw xKRN_ParserError(kErrWrongExpression);
        result.reset(both ? KRN_BitSet::MakeIntersection(*result, *next)
                          : KRN_BitSet::MakeUnion(*result, *next));
    }
    return result.release();
}

void KRN_QueryParser::Scan() {
    mValue.reset();
    while (mPos < mEnd && KRN_IsWhiteSpace(*mPos)) ++mPos;
    if (mPos >= mEnd || *mPos == '\0') {
        mToken = kEnd;
        return;
    }
    const char c = *mPos;
    for (const Comparison& k : kComparisons) {
        if (c != k.mChar) continue;
        const bool equalFollows = mPos + 1 < mEnd && mPos[1] == '=';
        mToken = equalFollows ? k.mWithEqual : k.mAlone;
        mPos += equalFollows ? 2 : 1;
        return;
    }
    switch (c) {
        case '\'':
            mValue.reset(KRN_ScanQuotedText(&mPos, mEnd));
            mToken = kValue;
            return;
        case ',':
        case '(':
        case ')':
            // These begin no token: the text ends here, so a host's "Smith, J"
            // is the search for Smith and nothing after the comma is read.
            mToken = kEnd;
            return;
        default:
            break;
    }
    const char* word = mPos;
    while (mPos < mEnd && *mPos != '\0' && !EndsWord(*mPos)) ++mPos;
    const auto length = uint32_t(mPos - word);
    mToken = KeywordToken(word, length);
    if (mToken == kValue) mValue = std::make_unique<KRN_String>(word, length);
}

std::unique_ptr<KRN_String> KRN_QueryParser::TakeValue() {
    if (mToken != kValue || !mValue) throw xKRN_NeedValue();
    return std::move(mValue);
}

std::unique_ptr<KRN_BitSet> KRN_QueryParser::Adopt(KRN_Set* set) const {
    return std::unique_ptr<KRN_BitSet>(
        KRN_BitSet::Adopt(set, mField->GetTable()->GetPhysicalCount()));
}

std::unique_ptr<KRN_BitSet> KRN_QueryParser::RangeSearch(const KRN_String* low, bool lowInclusive,
                                                         const KRN_String* high,
                                                         bool highInclusive) {
    return Adopt(mField->FindRangeText(low, lowInclusive, high, highInclusive));
}

std::unique_ptr<KRN_BitSet> KRN_QueryParser::ReadCondition() {
    std::unique_ptr<KRN_String> low;
    std::unique_ptr<KRN_String> high;
    bool lowInclusive = false;
    bool highInclusive = false;
    // Each pass either scans at least once or returns.
    for (;;) {
        switch (mToken) {
            case kGreater:
            case kGreaterEqual:
                lowInclusive = mToken == kGreaterEqual;
                Scan();
                low = TakeValue();
                Scan();
                continue;
            case kLess:
            case kLessEqual:
                highInclusive = mToken == kLessEqual;
                Scan();
                high = TakeValue();
                return RangeSearch(low.get(), lowInclusive, high.get(), highInclusive);
            case kAnd:
                // Only "> a AND < b" joins inside a condition; any other AND
                // is the join of two conditions, which Parse reads.
                if (!low) throw xKRN_NeedLeftBound();
                Scan();
                if (mToken != kLess && mToken != kLessEqual) throw xKRN_NeedRightBound();
                continue;
            case kValue:
                if (!low && !high) {
                    // A bare value: equal, or on a text field the values
                    // beginning with it (the high end exclusive).
                    low = TakeValue();
                    Scan();
                    return RangeSearch(low.get(), true, low.get(),
                                       !KRN_IsTextSearchType(mField->GetType()));
                }
                Scan();
                return RangeSearch(low.get(), lowInclusive, high.get(), highInclusive);
            case kEqual: {
                Scan();
                if (mToken == kNull) {
                    Scan();
                    return Adopt(mField->FindNulls());
                }
                std::unique_ptr<KRN_String> value = TakeValue();
                Scan();
                if (!low && !high) return RangeSearch(value.get(), true, value.get(), true);
                return RangeSearch(low.get(), lowInclusive, high.get(), highInclusive);
            }
            case kPattern: {
                Scan();
                std::unique_ptr<KRN_String> pattern = TakeValue();
                // The value stays the current token; Parse passes over it.
                if (!KRN_IsTextSearchType(mField->GetType())) return nullptr;
                return Adopt(mField->FindLike(pattern->CStr(), true));
            }
            case kNull:
                Scan();
                return Adopt(mField->FindNulls());
            case kNot: {
                Scan();
                if (mToken == kNull) {
                    Scan();
                    return Adopt(mField->FindRange(nullptr, false, nullptr, false));
                }
                std::unique_ptr<KRN_String> value = TakeValue();
                std::unique_ptr<KRN_BitSet> equal =
                    RangeSearch(value.get(), true, value.get(), true);
                if (!equal) return nullptr;
                // NULL records are not equal to the value: they stay in.
                std::unique_ptr<KRN_BitSet> records(mField->GetTable()->GetRecords());
                records->Subtract(*equal);
                return Adopt(records.release());
            }
            default:
                // OR, the end, or a token no condition begins with: the range
                // collected so far (every record with a value when none).
                return RangeSearch(low.get(), lowInclusive, high.get(), highInclusive);
        }
    }
}
