// The scanning functions every statement executor of SqlExecute shares: a
// single left-to-right walk over a zero-terminated statement text, without
// tokens. Each function takes a position and returns the position after
// what it consumed.
//
// Character classes (single bytes): blank is space, tab, LF and CR;
// identifier characters are A-Z, a-z, 0-9 and _ (bytes 0x80-0xFF never);
// a value ends at NUL, space, ( ) , : and ; (tab, LF and CR do not end it).
//
// Relies on: the kernel's strings and exceptions; the values of
// ZKT_SqlValue.h.
// Must never: (1) read past the terminator of the text or past a bound
// parameter's length; (2) take part of a name as the whole name: a name
// longer than its buffer raises its caller's code; (3) hand a bound value
// to a SELECT text in a form that could end its literal early.
#pragma once

#include <cstdint>

#include "api/ZKT_SqlValue.h"
#include "kernel/KRN_String.h"
#include "kernel/KRN_Utilities.h"

// Name buffers: the table a statement acts on, and every other name
// (columns, types, parameters, languages, referenced tables).
inline constexpr uint32_t kZKT_TableNameSize = kKRN_MaxTableNameLength + 1;  // 128
inline constexpr uint32_t kZKT_NameSize = kKRN_MaxNameLength + 1;            // 504

inline bool ZKT_IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
inline bool ZKT_IsIdentChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}
inline bool ZKT_IsValueDelimiter(char c) {
    return c == 0 || c == ' ' || c == '(' || c == ')' || c == ',' || c == ':' || c == ';';
}

// The first position at or after p that holds no blank.
const char* ZKT_SkipBlanks(const char* p);
// The position after the run of identifier characters at p (p when none).
const char* ZKT_SkipWord(const char* p);
// ZKT_SkipWord, then ZKT_SkipBlanks: how a recognised keyword is passed.
const char* ZKT_SkipKeyword(const char* p);
// At most n bytes compared with ASCII letters folded; stops at a NUL of
// either text. 0 when equal over those bytes, else non-zero.
int32_t ZKT_CompareNoCaseN(const char* a, const char* b, uint32_t n);
// After blanks, the text begins with keyword (any case) and the byte after
// it is NUL or no identifier character. Moves nothing.
bool ZKT_IsKeyword(const char* p, const char* keyword);
// Where every executor begins: blanks, the statement keyword, blanks.
const char* ZKT_StatementStart(const char* text);
// Whether only blanks, or one ';' among blanks, are left from p.
bool ZKT_AtStatementEnd(const char* p);
// Raises kErrSyntax (604) unless ZKT_AtStatementEnd(p).
void ZKT_RequireStatementEnd(const char* p);

// Reads one name into buffer (size bytes, terminator included) and returns
// the position after it, blanks skipped. A name is a quoted text ('…' or
// "…", no escapes, to the end of the text when unclosed), a bracketed one
// ([…]), or a run of identifier characters (empty on any other byte).
// A name longer than size - 1 bytes raises tooLongCode (602 for a table,
// 603 for a column): a cut name could name another object.
const char* ZKT_ReadName(const char* p, char* buffer, uint32_t size, int32_t tooLongCode);

// ZKT_ReadName into a table name's buffer (a longer name raises 602) and
// into a column name's (603).
const char* ZKT_ReadTableName(const char* p, char (&buffer)[kZKT_TableNameSize]);
const char* ZKT_ReadColumnName(const char* p, char (&buffer)[kZKT_NameSize]);

// Reads one value at p (in and out: the value's start) and sets end to
// the end of its range; returns the position after it, blanks skipped.
// - `:N` (N after optional white space and a sign, saturated to 32 bits):
//   for 1 <= N <= count the N-th parameter's bytes; else end = null, which
//   callers report as 628; N = 0 reads the empty value that ends at the
//   colon.
// - '…' or "…": up to the first quote of that kind not preceded by a
//   backslash (or the end of the text); escapes counts the escaped quotes.
// - otherwise up to the first value delimiter.
// Escapes is written only for a quoted value (callers set it to 0); kind,
// when given, says which of the forms was read.
const char* ZKT_ReadValue(const char*& p, const char*& end, const ZKT_ParameterArray* params,
                          uint32_t& escapes, ZKT_ValueKind* kind = nullptr);

// ZKT_ReadValue at p, then the value object (ZKT_MakeValue) added to list;
// a reference to a missing parameter raises kErrInvalidFieldValue (628).
// Returns the position after the value, blanks skipped.
const char* ZKT_ReadValueInto(const char* p, const ZKT_ParameterArray* params, ZKT_ValueList& list);

// The NULL word: exactly NULL in any case, unquoted (trailing tabs and line
// ends, which do not end an unquoted value, aside) or bound. A quoted value
// is never NULL.
bool ZKT_IsNullWord(const char* start, const char* end, ZKT_ValueKind kind);

// The condition text with each `:N` (a digit run after the colon) that
// stands where a SELECT token begins, outside literals ('…', the SELECT
// text's only quotes) and bracketed names, replaced by the N-th parameter
// as a single-quoted literal with its quotes written \'. A reference
// without its parameter, and a bound value holding NUL or ending in a
// backslash (the SELECT lexer would read \' as an escaped quote and run the
// literal on), raise kErrInvalidFieldValue (628). A colon inside a word or
// after a number is left as it stands.
KRN_String ZKT_SubstituteParameters(const char* condition, const ZKT_ParameterArray* params);

// Appends [name] to a SELECT text being built, so that a name with blanks
// or a keyword stays one name. A name holding ']' cannot be bracketed and
// raises code.
void ZKT_AppendBracketedName(KRN_String& text, const char* name, int32_t code);
