// The public layer's process-wide pointers (see ZKT_Globals.h).
#include "api/ZKT_Globals.h"

ZKT_BaseObject* ZKT_CurrentBaseObject = nullptr;
