// Operations of the public database and table objects that are not built
// yet: each raises 307 naming itself, so the library links and a caller
// learns plainly what is missing. The commit that builds an operation
// removes its stub here.
#include "api/ZKT_BaseObject.h"
#include "api/ZKT_DataBase.h"
#include "api/ZKT_Field.h"
#include "tables/RDL_DataBase.h"

// --- issue-41struct ---

// --- issue-41ptr ---

// --- issue-42lex ---

// --- issue-42dml ---
void ZKT_DataBase::ExecInsert(const char*, int32_t*, KRN_Array<ZKT_IParameter*>*) {
    RDL_RaiseNotBuilt("ZKT_DataBase::ExecInsert");
}
void ZKT_DataBase::ExecInsertValues(const char*, int32_t*, const char*,
                                    const KRN_Array<KRN_String*>&, KRN_Array<ZKT_IParameter*>*) {
    RDL_RaiseNotBuilt("ZKT_DataBase::ExecInsertValues");
}
void ZKT_DataBase::ExecInsertSelect(const char*, int32_t*, const char*,
                                    const KRN_Array<KRN_String*>&) {
    RDL_RaiseNotBuilt("ZKT_DataBase::ExecInsertSelect");
}
void ZKT_DataBase::ExecUpdate(const char*, int32_t*, KRN_Array<ZKT_IParameter*>*) {
    RDL_RaiseNotBuilt("ZKT_DataBase::ExecUpdate");
}
void ZKT_DataBase::ExecDelete(const char*, int32_t*) {
    RDL_RaiseNotBuilt("ZKT_DataBase::ExecDelete");
}
