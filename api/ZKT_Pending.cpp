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

