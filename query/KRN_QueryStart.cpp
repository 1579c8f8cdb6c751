// KRN_InitQueryLayer: the query hooks of the fields, registered.
#include "query/KRN_QueryStart.h"

#include "fields/KRN_BaseField.h"
#include "fields/KRN_QueryHooks.h"
#include "kernel/KRN_BitSet.h"
#include "query/KRN_FieldScans.h"
#include "query/KRN_QueryParser.h"
#include "query/RDL_FieldMethod.h"

namespace {

// Slot 32's body: the field's query text through its search-string parser.
KRN_Set* ParseSearch(KRN_BaseField& field) {
    KRN_QueryParser parser(&field);
    return parser.Parse();
}

}  // namespace

void KRN_InitQueryLayer() {
    KRN_QueryHooks hooks;
    hooks.mMethods = &RDL_FieldMethods();
    hooks.mParseSearch = &ParseSearch;
    hooks.mFormulas = &KRN_FieldScans();
    hooks.mRefreshMethods = &RDL_RefreshMethodFields;
    KRN_SetQueryHooks(hooks);
}
