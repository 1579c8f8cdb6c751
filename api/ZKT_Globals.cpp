// The public layer's process-wide pointers and its start and stop (see
// ZKT_Globals.h).
#include "api/ZKT_Globals.h"

#include "api/ZKT_DataBase.h"
#include "query/KRN_QueryStart.h"
#include "tables/KRN_Engine.h"

KRN_Array<ZKT_DataBase*>* ZKT_OpenDataBases = nullptr;
ZKT_DataBase* ZKT_CurrentDataBase = nullptr;
ZKT_BaseObject* ZKT_CurrentBaseObject = nullptr;

void ZKT_Init() {
    if (ZKT_OpenDataBases == nullptr)
        ZKT_OpenDataBases = new KRN_Array<ZKT_DataBase*>(kKRN_ArrayFirstCapacity, true);
    KRN_InitEngine();
    // Searches by text, methods and formulas need the query layer.
    KRN_InitQueryLayer();
}

void ZKT_ShutDown() {
    if (KRN_Array<ZKT_DataBase*>* list = ZKT_OpenDataBases) {
        // Unpublished first: a dying database looks itself up in the list.
        ZKT_OpenDataBases = nullptr;
        delete list;  // every database in list order; each closes itself
    }
    KRN_ShutDownEngine();
}
