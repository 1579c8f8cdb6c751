// KRN_CountedPage queries: presence and counts, range bounds, range and set
// searches, first and last records and ranks over counted and string pages.
// Placeholders until the queries land; each refuses to run.
#include "kernel/KRN_Exception.h"
#include "pages/KRN_CountedPage.h"
#include "pages/KRN_RootTable.h"

bool KRN_CountedPage::FindKey(uint32_t*, uint32_t*) {
    KRN_Throw(kErrAssertionFail);
}

KRN_ArraySet* KRN_CountedPage::FindRange(const KRN_KeyPosition&, const KRN_KeyPosition&) {
    KRN_Throw(kErrAssertionFail);
}

KRN_BitSet* KRN_CountedPage::FindRangeBits(const KRN_KeyPosition&, const KRN_KeyPosition&,
                                           uint32_t) {
    KRN_Throw(kErrAssertionFail);
}

KRN_ArraySet* KRN_CountedPage::FirstRecords(uint32_t) {
    KRN_Throw(kErrAssertionFail);
}

KRN_ArraySet* KRN_CountedPage::LastRecords(uint32_t) {
    KRN_Throw(kErrAssertionFail);
}

KRN_KeyPosition KRN_CountedPage::LowerBound(bool) {
    KRN_Throw(kErrAssertionFail);
}

KRN_KeyPosition KRN_CountedPage::UpperBound(bool) {
    KRN_Throw(kErrAssertionFail);
}

KRN_ArraySet* KRN_CountedPage::FindBySet(const KRN_ArraySet&, const KRN_KeyPosition&,
                                         const KRN_KeyPosition&) {
    KRN_Throw(kErrAssertionFail);
}

uint32_t KRN_CountedPage::FirstRecID() {
    KRN_Throw(kErrAssertionFail);
}

uint32_t KRN_CountedPage::LastRecID() {
    KRN_Throw(kErrAssertionFail);
}

uint32_t KRN_CountedPage::WriteRanks(KRN_SM*, uint32_t) {
    KRN_Throw(kErrAssertionFail);
}

void KRN_CountedPage::WriteRankPairs(KRN_SM*, KRN_SM*) {
    KRN_Throw(kErrAssertionFail);
}
