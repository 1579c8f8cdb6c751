// SQL_ObjectsArray: the FROM entries of a SELECT statement in statement
// order; their 1-based positions are the columns of the join set.
//
// Ownership: the tables belong to the database; the aliases (RDL_Psevdonim)
// belong to the array and die with it.
#pragma once

#include "kernel/KRN_Array.h"
#include "tables/RDL_Object.h"

class RDL_BaseObject;

class SQL_ObjectsArray : public KRN_Array<RDL_Object*> {
public:
    SQL_ObjectsArray() : KRN_Array<RDL_Object*>(kKRN_ArrayFirstCapacity, false) {}
    ~SQL_ObjectsArray() override;
    SQL_ObjectsArray(const SQL_ObjectsArray&) = delete;
    SQL_ObjectsArray& operator=(const SQL_ObjectsArray&) = delete;

    // The table behind an entry: the entry itself or the table an alias
    // names.
    static RDL_BaseObject* TableOf(RDL_Object* entry);
};
