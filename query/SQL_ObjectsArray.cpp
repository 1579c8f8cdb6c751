// SQL_ObjectsArray: deletes exactly its alias entries.
#include "query/SQL_ObjectsArray.h"

#include "query/RDL_Psevdonim.h"
#include "tables/RDL_BaseObject.h"

// Tells aliases from tables by dynamic_cast: the destructor deletes the cast's result, null for a
// table, and TableOf unwraps an alias.
SQL_ObjectsArray::~SQL_ObjectsArray() {
    for (uint32_t i = 1; i <= GetCount(); ++i) delete dynamic_cast<RDL_Psevdonim*>(Get(i));
}

RDL_BaseObject* SQL_ObjectsArray::TableOf(RDL_Object* entry) {
    if (auto* alias = dynamic_cast<RDL_Psevdonim*>(entry)) return alias->GetTable();
    return dynamic_cast<RDL_BaseObject*>(entry);
}
