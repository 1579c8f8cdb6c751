// KRN_Formula, KRN_ConstFormula, KRN_SearchByFormula: the out-of-line parts.
#include "query/KRN_Formula.h"

#include "kernel/KRN_BitSet.h"

KRN_Formula::~KRN_Formula() = default;

KRN_ConstFormula::~KRN_ConstFormula() = default;

void KRN_SearchByFormula::Mark(uint32_t recID) {
    // Add ignores 0 and records above the set's size.
    if (mResult != nullptr) mResult->Add(recID);
}
