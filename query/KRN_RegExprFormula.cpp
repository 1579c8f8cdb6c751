// KRN_RegExprFormula: compiling the pattern once, one search per record.
#include "query/KRN_RegExprFormula.h"

#include <cstring>
#include <memory>

#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "regex/RX_Compiler.h"
#include "regex/RX_Matcher.h"
#include "regex/RX_Pattern.h"

// Compiles a pattern once, in the constructor, then runs that compiled form over each record's
// text and marks the records where it is found anywhere. Case is ignored through one table shared
// by the whole process, which each construction fills and hands to the engine before compiling. A
// failed compilation and an unfinished search both end in the same exception.
uint8_t KRN_CaseTable[256];

namespace {

constexpr uint32_t kCaseTableSize = 256;
constexpr const char* kWrongExpressionPrefix = "Wrong expression: ";
constexpr const char* kSearchNotCompleted = "the search could not be completed";

struct PatternReleaser {
    void operator()(RX_Pattern* pattern) const { RX_Free(pattern); }
};

[[noreturn]] void RaiseWrongExpression(const char* detail) {
    KRN_String text(kWrongExpressionPrefix);
    text.Append(detail);
    throw xKRN_Exception(kErrWrongExpression, text.CStr());
}

}  // namespace

void KRN_RegExprFormula::BuildTranslateTable() {
    for (uint32_t c = 0; c < kCaseTableSize; ++c) {
        // 'a' (97) becomes 97 - 97 + 65 = 65, 'A'. Bytes above 127 stay themselves, so accented
        // letters keep their case.
        KRN_CaseTable[c] = c >= 'a' && c <= 'z' ? uint8_t(c - 'a' + 'A') : uint8_t(c);
    }
    RX_SetTranslateTable(KRN_CaseTable);
}

KRN_RegExprFormula::KRN_RegExprFormula(KRN_BitSet* result, const char* pattern, bool caseSensitive,
                                       const KRN_Language*)
    : KRN_SearchByFormula(result), mPattern(pattern) {
    // Held locally until compilation succeeds: when a constructor throws, its destructor does not
    // run, so a pattern already in mCompiled would leak.
    std::unique_ptr<RX_Pattern, PatternReleaser> compiled(
        RX_NewPattern(caseSensitive ? 0 : kRxIgnoreCase, true));
    if (!compiled) throw xKRN_Exception(kErrWrongExpression, kRxErrMemory);
    BuildTranslateTable();
    const char* error = RX_Compile(reinterpret_cast<const uint8_t*>(mPattern.CStr()),
                                   int32_t(mPattern.GetLength()), compiled.get());
    if (error != nullptr) RaiseWrongExpression(error);
    mCompiled = compiled.release();
}

KRN_RegExprFormula::~KRN_RegExprFormula() {
    RX_Free(mCompiled);
}

bool KRN_RegExprFormula::Check(uint32_t recID, const void* text, bool isNull) {
    if (isNull || text == nullptr) return false;
    const auto* bytes = static_cast<const uint8_t*>(text);
    // The text ends at its first zero byte; nothing behind it is searched.
    const int32_t length = int32_t(std::strlen(static_cast<const char*>(text)));
    const int32_t at = RX_Search(mCompiled, bytes, length, 0, length, nullptr);
    // Tested before the sign check, because this code is negative too and would pass for "no
    // match". Position 0 is a match.
    if (at == kRxMatchError) RaiseWrongExpression(kSearchNotCompleted);
    if (at < 0) return false;
    Mark(recID);
    return true;
}
