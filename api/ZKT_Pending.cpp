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

// --- issue-42maint ---
void ZKT_DataBase::ExecConvert(const char*) { RDL_RaiseNotBuilt("ZKT_DataBase::ExecConvert"); }
void ZKT_DataBase::ExecReindex(const char*) { RDL_RaiseNotBuilt("ZKT_DataBase::ExecReindex"); }
void ZKT_DataBase::ExecCompact(const char*) { RDL_RaiseNotBuilt("ZKT_DataBase::ExecCompact"); }
void ZKT_DataBase::ExecDefragment(const char*) {
    RDL_RaiseNotBuilt("ZKT_DataBase::ExecDefragment");
}
void ZKT_DataBase::ExecDiagnose(const char*) { RDL_RaiseNotBuilt("ZKT_DataBase::ExecDiagnose"); }
