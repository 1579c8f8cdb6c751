// The registered query hooks, and their checked access.
#include "fields/KRN_QueryHooks.h"

#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_String.h"

namespace {

// Constant-initialised, so a registration from a static initialiser finds it.
constinit KRN_QueryHooks gHooks;

[[noreturn]] void NotRegistered(const char* operation) {
    KRN_String text(operation);
    text.Append(" is not available: the query layer is not started");
    throw xKRN_Exception(kErrAssertionFail, text.CStr());
}

}  // namespace

void KRN_SetQueryHooks(const KRN_QueryHooks& hooks) {
    gHooks = hooks;
}

const KRN_QueryHooks& KRN_GetQueryHooks() {
    return gHooks;
}

KRN_MethodCompiler& KRN_MethodHooks(const char* operation) {
    if (gHooks.mMethods == nullptr) NotRegistered(operation);
    return *gHooks.mMethods;
}

KRN_FormulaRunner& KRN_FormulaHooks(const char* operation) {
    if (gHooks.mFormulas == nullptr) NotRegistered(operation);
    return *gHooks.mFormulas;
}
