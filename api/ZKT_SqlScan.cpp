// The scanning functions of the SQL statement executor; see the header.
#include "api/ZKT_SqlScan.h"

#include <climits>
#include <cstring>

#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"

namespace {

// The number after a parameter's colon: white space and one sign, then
// digits up to the first non-digit; saturated to the signed 32-bit range,
// 0 without digits. next is set after the last digit read.
int32_t ReadParameterNumber(const char* p, const char*& next) {
    while (KRN_IsWhiteSpace(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    int64_t n = 0;
    while (*p >= '0' && *p <= '9') {
        if (n <= int64_t(INT32_MAX) + 1) n = n * 10 + (*p - '0');
        ++p;
    }
    next = p;
    if (negative) n = -n;
    if (n > INT32_MAX) return INT32_MAX;
    if (n < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(n);
}

// The parameter N, or null when there is none.
const ZKT_IParameter* ParameterAt(const ZKT_ParameterArray* params, int64_t n) {
    if (params == nullptr || n < 1 || n > params->GetCount()) return nullptr;
    return params->Get(static_cast<uint32_t>(n));
}

// The position after a quoted stretch at p (on the opening quote): past
// the first quote of that kind not preceded by a backslash, or at the
// terminator. The SELECT lexer reads its literals the same way.
const char* PassQuoted(const char* p) {
    const char quote = *p++;
    for (; *p != 0; ++p)
        if (*p == quote && p[-1] != '\\') return p + 1;
    return p;
}

// The bytes that end a word of a SELECT text (besides NUL).
constexpr char kSelectDelimiters[] = ".\t\r\n ,()=><*/-+%;:@#^&{}|";

}  // namespace

const char* ZKT_SkipBlanks(const char* p) {
    while (ZKT_IsBlank(*p)) ++p;
    return p;
}

const char* ZKT_SkipWord(const char* p) {
    while (ZKT_IsIdentChar(*p)) ++p;
    return p;
}

const char* ZKT_SkipKeyword(const char* p) {
    return ZKT_SkipBlanks(ZKT_SkipWord(ZKT_SkipBlanks(p)));
}

int32_t ZKT_CompareNoCaseN(const char* a, const char* b, uint32_t n) {
    return KRN_CompareNoCase(a, b, n > uint32_t(INT32_MAX) ? INT32_MAX : int32_t(n));
}

bool ZKT_IsKeyword(const char* p, const char* keyword) {
    p = ZKT_SkipBlanks(p);
    const auto n = static_cast<uint32_t>(std::strlen(keyword));
    if (ZKT_CompareNoCaseN(p, keyword, n) != 0) return false;
    return !ZKT_IsIdentChar(p[n]);
}

const char* ZKT_StatementStart(const char* text) {
    return ZKT_SkipKeyword(text);
}

bool ZKT_AtStatementEnd(const char* p) {
    p = ZKT_SkipBlanks(p);
    if (*p == ';') p = ZKT_SkipBlanks(p + 1);
    return *p == 0;
}

void ZKT_RequireStatementEnd(const char* p) {
    if (!ZKT_AtStatementEnd(p)) KRN_Throw(kErrSyntax);
}

const char* ZKT_ReadName(const char* p, char* buffer, uint32_t size, int32_t tooLongCode) {
    const char* start;
    const char* stop;
    const char* next;
    if (*p == '\'' || *p == '"' || *p == '[') {
        const char close = *p == '[' ? ']' : *p;
        start = p + 1;
        stop = std::strchr(start, close);
        if (stop == nullptr) {
            stop = start + std::strlen(start);
            next = stop;
        } else {
            next = stop + 1;
        }
    } else {
        start = p;
        stop = ZKT_SkipWord(p);
        next = stop;
    }
    const auto n = static_cast<uint32_t>(stop - start);
    if (n + 1 > size) KRN_Throw(tooLongCode);
    std::memcpy(buffer, start, n);
    buffer[n] = 0;
    return ZKT_SkipBlanks(next);
}

const char* ZKT_ReadTableName(const char* p, char (&buffer)[kZKT_TableNameSize]) {
    return ZKT_ReadName(p, buffer, kZKT_TableNameSize, kErrSqlTableNotFound);
}

const char* ZKT_ReadColumnName(const char* p, char (&buffer)[kZKT_NameSize]) {
    return ZKT_ReadName(p, buffer, kZKT_NameSize, kErrSqlFieldNotFound);
}

const char* ZKT_ReadValue(const char*& p, const char*& end, const ZKT_ParameterArray* params,
                          uint32_t& escapes, ZKT_ValueKind* kind) {
    const char* q = p;
    if (*q == ':' && q[1] != 0) {
        const char* next;
        const int32_t n = ReadParameterNumber(q + 1, next);
        if (n != 0) {
            if (kind) *kind = ZKT_ValueKind::kBound;
            if (const ZKT_IParameter* param = ParameterAt(params, n)) {
                p = param->GetBytes();
                end = p + param->GetLength();
                return ZKT_SkipBlanks(next);
            }
            end = nullptr;
            return ZKT_SkipBlanks(q + 1);
        }
    }
    if (*q == '\'' || *q == '"') {
        const char quote = *q;
        if (kind)
            *kind = quote == '"' ? ZKT_ValueKind::kDoubleQuoted : ZKT_ValueKind::kSingleQuoted;
        escapes = 0;
        const char* r = q + 1;
        for (; *r != 0; ++r) {
            if (*r != quote) continue;
            if (r[-1] != '\\') break;
            ++escapes;
        }
        p = q + 1;
        end = r;
        return ZKT_SkipBlanks(*r != 0 ? r + 1 : r);
    }
    if (kind) *kind = ZKT_ValueKind::kUnquoted;
    while (!ZKT_IsValueDelimiter(*q)) ++q;
    end = q;
    return ZKT_SkipBlanks(q);
}

const char* ZKT_ReadValueInto(const char* p, const ZKT_ParameterArray* params,
                              ZKT_ValueList& list) {
    const char* start = p;
    const char* end = nullptr;
    uint32_t escapes = 0;
    ZKT_ValueKind kind = ZKT_ValueKind::kUnquoted;
    const char* next = ZKT_ReadValue(start, end, params, escapes, &kind);
    if (end == nullptr) KRN_Throw(kErrInvalidFieldValue);
    list.Add(ZKT_MakeValue(start, end, escapes, kind));
    return next;
}

bool ZKT_IsNullWord(const char* start, const char* end, ZKT_ValueKind kind) {
    if (kind == ZKT_ValueKind::kSingleQuoted || kind == ZKT_ValueKind::kDoubleQuoted) return false;
    if (kind == ZKT_ValueKind::kUnquoted)
        while (end > start && ZKT_IsBlank(end[-1])) --end;
    return end - start == 4 && ZKT_CompareNoCaseN(start, "NULL", 4) == 0;
}

KRN_String ZKT_SubstituteParameters(const char* condition, const ZKT_ParameterArray* params) {
    // The walk follows the SELECT lexer's view of the text, so that a
    // literal put in stands outside every literal and name of its own: a
    // quote or a bracket opens only where a token begins (inside a word
    // both are part of the word), and a reference is replaced only where
    // its opening quote begins a token too (after white space, ( , = < >,
    // or a literal).
    KRN_String out("");
    const char* run = condition;
    const char* p = condition;
    bool inWord = false;
    bool mayBind = true;
    while (*p != 0) {
        const char c = *p;
        if (inWord) {
            if (std::strchr(kSelectDelimiters, c) == nullptr) {
                ++p;
                continue;
            }
            inWord = false;
        }
        if (c == '\'') {
            p = PassQuoted(p);
            mayBind = true;
        } else if (c == '[') {
            const char* close = std::strchr(p, ']');
            p = close ? close + 1 : p + std::strlen(p);
            mayBind = false;
        } else if (c == ':' && mayBind && p[1] >= '0' && p[1] <= '9') {
            const char* digits = p + 1;
            int64_t n = 0;
            while (*digits >= '0' && *digits <= '9') {
                if (n <= INT32_MAX) n = n * 10 + (*digits - '0');
                ++digits;
            }
            const ZKT_IParameter* param = ParameterAt(params, n);
            if (param == nullptr) KRN_Throw(kErrInvalidFieldValue);
            const char* bytes = param->GetBytes();
            const uint32_t length = param->GetLength();
            if (std::memchr(bytes, 0, length) != nullptr ||
                (length > 0 && bytes[length - 1] == '\\'))
                KRN_Throw(kErrInvalidFieldValue);
            out.Append(run, static_cast<uint32_t>(p - run));
            out.Append('\'');
            const char* piece = bytes;
            for (uint32_t i = 0; i < length; ++i) {
                if (bytes[i] != '\'') continue;
                out.Append(piece, static_cast<uint32_t>(bytes + i - piece));
                out.Append("\\'");
                piece = bytes + i + 1;
            }
            out.Append(piece, static_cast<uint32_t>(bytes + length - piece));
            out.Append('\'');
            p = digits;
            run = p;
            mayBind = true;
        } else if (KRN_IsWhiteSpace(c) || c == '(' || c == ',' || c == '=' || c == '<' ||
                   c == '>') {
            ++p;
            mayBind = true;
        } else if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
            while ((*p >= '0' && *p <= '9') || *p == '+' || *p == '-' || *p == '.') ++p;
            mayBind = false;
        } else {
            inWord = std::strchr(kSelectDelimiters, c) == nullptr;
            ++p;
            mayBind = false;
        }
    }
    out.Append(run, static_cast<uint32_t>(p - run));
    return out;
}

void ZKT_AppendBracketedName(KRN_String& text, const char* name, int32_t code) {
    if (std::strchr(name, ']') != nullptr) KRN_Throw(code);
    text.Append('[');
    text.Append(name);
    text.Append(']');
}
