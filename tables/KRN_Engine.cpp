// KRN_Engine: start and stop in the order every later start relies on (the
// platform first, then the languages, the date settings and the powers of
// ten; the stop in reverse, the powers kept).
#include "tables/KRN_Engine.h"

#include "fields/KRN_DateTimeDefaults.h"
#include "fields/KRN_FieldFactory.h"
#include "kernel/KRN_Language.h"
#include "kernel/KRN_Utilities.h"
#include "tables/F_ObjectPTR.h"

double KRN_PowersOfTen[kPowersOfTenCount] = {};

namespace {

// Decimal literals, so each entry is the double nearest to its power
// whatever the arithmetic of the machine (products of 10.0 in double
// precision come out one unit low for some of the larger powers).
constexpr double kPowers[kPowersOfTenCount] = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
    1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22, 1e23, 1e24, 1e25, 1e26, 1e27, 1e28, 1e29, 1e30, 1e31,
};

}  // namespace

void KRN_InitEngine() {
    KRN_InitPlatform();
    KRN_InitLanguages();
    KRN_InitDateTimeFormat();
    for (uint32_t n = 0; n < kPowersOfTenCount; ++n) KRN_PowersOfTen[n] = kPowers[n];
    // The object pointer lives above the field layer.
    KRN_RegisterFieldMaker(kFieldTypeObjectPtr, RDL_MakeObjectPtrField);
}

void KRN_ShutDownEngine() {
    KRN_RegisterFieldMaker(kFieldTypeObjectPtr, nullptr);
    KRN_ShutDownPlatform();
    KRN_ShutDownLanguages();
    KRN_FreeDateTimeFormat();
}
