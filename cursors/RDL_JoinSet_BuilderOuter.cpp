// RDL_JoinSet_Builder: the steps of the outer link records. A kept record
// without a selected partner gets one row with 0 for the partner; records
// of the side that is not walked are found unpaired through a bit per
// record set while pairing, never by a second walk.
#include <memory>

#include "cursors/RDL_JoinSet_Builder.h"
#include "kernel/KRN_BitSet.h"
#include "query/SQL_LInfo.h"

// The walked entry is column 1 whichever side the kind keeps.
void RDL_JoinSet_Builder::StartLeftOuter(SQL_LInfo& record) {
    Start(record, &RDL_JoinSet_Builder::PairKeepWalked, &RDL_JoinSet_Builder::PairKeepOther);
}

void RDL_JoinSet_Builder::StartRightOuter(SQL_LInfo& record) {
    Start(record, &RDL_JoinSet_Builder::PairKeepOther, &RDL_JoinSet_Builder::PairKeepWalked);
}

void RDL_JoinSet_Builder::StartFullOuter(SQL_LInfo& record) {
    Start(record, &RDL_JoinSet_Builder::PairKeepBoth, &RDL_JoinSet_Builder::PairKeepBoth);
}

void RDL_JoinSet_Builder::PairKeepWalked(RDL_Link* link, RDL_Object* walked, RDL_Object* other) {
    PairWalk(link, walked, other, true, nullptr);
}

void RDL_JoinSet_Builder::PairKeepOther(RDL_Link* link, RDL_Object* walked, RDL_Object* other) {
    KRN_BitSet paired(SelectionOf(other).GetBitCount());
    PairWalk(link, walked, other, false, &paired);
}

void RDL_JoinSet_Builder::PairKeepBoth(RDL_Link* link, RDL_Object* walked, RDL_Object* other) {
    KRN_BitSet paired(SelectionOf(other).GetBitCount());
    PairWalk(link, walked, other, true, &paired);
}

void RDL_JoinSet_Builder::ExtendOuter(SQL_LInfo& record, bool aJoined) {
    RDL_Object* joined = aJoined ? record.mEntryA : record.mEntryB;
    RDL_Object* added = aJoined ? record.mEntryB : record.mEntryA;
    // Whether the record keeps the records of its joined entry (the rows)
    // or of its new one.
    const bool keepsA = record.mKind == kSqlJoinKeepA || record.mKind == kSqlJoinKeepBoth;
    const bool keepsB = record.mKind == kSqlJoinKeepB || record.mKind == kSqlJoinKeepBoth;
    const bool keepsJoined = aJoined ? keepsA : keepsB;
    const bool keepsAdded = aJoined ? keepsB : keepsA;
    if (keepsJoined && keepsAdded)
        ExtendKeepBoth(record.mLink, joined, added);
    else if (keepsJoined)
        ExtendKeepRows(record.mLink, joined, added);
    else
        ExtendKeepNew(record.mLink, joined, added);
}

void RDL_JoinSet_Builder::ExtendKeepRows(RDL_Link* link, RDL_Object* joined, RDL_Object* added) {
    ExtendWalk(link, joined, added, true, false);
}

void RDL_JoinSet_Builder::ExtendKeepNew(RDL_Link* link, RDL_Object* joined, RDL_Object* added) {
    ExtendWalk(link, joined, added, false, true);
}

void RDL_JoinSet_Builder::ExtendKeepBoth(RDL_Link* link, RDL_Object* joined, RDL_Object* added) {
    ExtendWalk(link, joined, added, true, true);
}
