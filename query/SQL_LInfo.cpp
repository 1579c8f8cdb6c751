// SQL_LInfo and SQL_LinkArray: records that may own their links.
#include "query/SQL_LInfo.h"

#include "tables/RDL_Link.h"

SQL_LInfo::~SQL_LInfo() {
    if (mOwnsLink != 0) delete mLink;
}

uint32_t SQL_LinkArray::FindLink(const RDL_Link* link) const {
    for (uint32_t i = 1; i <= GetCount(); ++i)
        if (Get(i)->mLink == link) return i;
    return 0;
}
