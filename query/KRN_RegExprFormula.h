// KRN_RegExprFormula: the test formula that marks the records whose text
// matches a regular expression anywhere, and KRN_CaseTable, the one
// process-wide table by which the expression engine ignores case.
//
// The string and Text fields run their LIKE and REGEX searches through it,
// inside a KRN_UseFormula in read-whole mode; the bit set is the answer.
// The case table maps a-z to A-Z and every other byte to itself, for every
// language: case is never looked up in the process locale, so a search
// gives the same answer on every machine and in every thread.
//
// Relies on the regular-expression engine (RX_Compile, RX_Search, RX_Free).
// Must never:
//  (1) search with a pattern that failed to compile: the constructor raises
//      kErrWrongExpression (616) with the compiler's text instead;
//  (2) answer "no match" for a search the engine could not complete (-2):
//      that raises 616 too;
//  (3) call setlocale or classify a byte through the C runtime.
#pragma once

#include <cstdint>

#include "kernel/KRN_String.h"
#include "query/KRN_Formula.h"

class KRN_Language;
struct RX_Pattern;

// Entry c: the byte that c matches without regard to case.
extern uint8_t KRN_CaseTable[256];

class KRN_RegExprFormula : public KRN_SearchByFormula {
public:
    // result: the set to mark (not owned). pattern: zero-terminated. The
    // language does not change the case table, which is the same for all.
    // Raises 616 "Wrong expression" carrying the compiler's error text.
    KRN_RegExprFormula(KRN_BitSet* result, const char* pattern, bool caseSensitive,
                       const KRN_Language* language);
    ~KRN_RegExprFormula() override;

    // text: zero-terminated. False for NULL or no text and when the pattern
    // does not match; marks the record and answers true when it does.
    // Raises 616 when the engine gives up on the search.
    bool Check(uint32_t recID, const void* text, bool isNull) override;

    // Builds KRN_CaseTable and installs it in the expression engine.
    static void BuildTranslateTable();

    const KRN_String& GetPattern() const { return mPattern; }

private:
    KRN_String mPattern;
    RX_Pattern* mCompiled = nullptr;  // owned; released with RX_Free
};
