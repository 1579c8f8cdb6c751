// The index kinds: each makes the working page of its kind for a new index.
//
// Relies on the page classes for everything about keys; adds no state of its
// own, so that an index of any kind is used through KRN_SecondaryIndex alone.
#include "pages/KRN_IndexKinds.h"

#include "pages/KRN_AdressedPage.h"
#include "pages/KRN_CountedPage.h"
#include "pages/KRN_StringPage.h"
#include "pages/KRN_UniquePage.h"

KRN_SXUnique::KRN_SXUnique(uint16_t fieldNumber, KRN_KeySource* field)
    : KRN_SecondaryIndex(fieldNumber, field) {
    SetUnique(true);
    SetWorkingPage(new KRN_UniquePage(this));
}

KRN_SXUnique::~KRN_SXUnique() = default;

KRN_SXNotUnique::KRN_SXNotUnique(uint16_t fieldNumber, KRN_KeySource* field)
    : KRN_SecondaryIndex(fieldNumber, field) {
    SetWorkingPage(new KRN_CountedPage(this, 0));
}

KRN_SXNotUnique::~KRN_SXNotUnique() = default;

KRN_SXString::KRN_SXString(uint16_t fieldNumber, KRN_KeySource* field)
    : KRN_SecondaryIndex(fieldNumber, field) {
    SetWorkingPage(new KRN_StringPage(this));
}

KRN_SXString::~KRN_SXString() = default;

KRN_SXOnBYTE::KRN_SXOnBYTE(uint16_t fieldNumber, KRN_KeySource* field)
    : KRN_SecondaryIndex(fieldNumber, field) {
    SetWorkingPage(new KRN_AdressedPage(this));
}

KRN_SXOnBYTE::~KRN_SXOnBYTE() = default;
