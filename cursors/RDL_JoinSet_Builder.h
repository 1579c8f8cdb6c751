// RDL_JoinSet_Builder: the rows of a SELECT over two or more FROM entries.
// Given the statement's FROM list, its link records and one selection per
// entry (a bit set of the entry's records that pass its own conditions),
// it applies the link records one by one: the first starts a two-column
// join set, each later one either adds the column of a new entry (an
// extension) or, when both its entries are joined already, filters the
// rows. Intermediate sets are disk join sets streamed row by row; only the
// final result, projected onto the cursor table's tables, is in memory.
//
// Inner steps are in RDL_JoinSet_Builder.cpp, the steps of the three outer
// kinds (keep the first entry's records, the second's, or both, with 0 for
// a missing partner) in RDL_JoinSet_BuilderOuter.cpp.
//
// Relies on RDL_Link (Prepare, FindLinked, Finish) for the lookups and on
// the join sets. Must never: (1) write a record outside its entry's
// selection; (2) link a NULL key (the key relations give no partner for
// one; a missing record 0 finds nothing); (3) leave a lookup bracket open
// (every Prepare gets its Finish, also on failure); (4) repeat passes over
// link records that no longer apply anything (615 instead).
#pragma once

#include <cstdint>
#include <memory>

#include "cursors/RDL_I_JoinSet.h"
#include "kernel/KRN_Array.h"

class KRN_BitSet;
class KRN_DataBase;
class RDL_BaseObject;
class RDL_Link;
class RDL_Object;
class SQL_LinkArray;
class SQL_ObjectsArray;
struct SQL_LInfo;

class RDL_JoinSet_Builder {
public:
    // Keeps the four; takes over selections (the array owns its bit sets;
    // position i is FROM entry i's selection). REQUIRES: database, from
    // and links outlive the builder.
    RDL_JoinSet_Builder(KRN_DataBase* database, const SQL_ObjectsArray* from, SQL_LinkArray* links,
                        KRN_Array<KRN_BitSet*>* selections);
    virtual ~RDL_JoinSet_Builder();
    RDL_JoinSet_Builder(const RDL_JoinSet_Builder&) = delete;
    RDL_JoinSet_Builder& operator=(const RDL_JoinSet_Builder&) = delete;

    // Applies every link record, then deletes the selections (also when an
    // exception passes). 615 when records are left that no pass can apply
    // (entries in separate groups); 613 for a first record joining an
    // entry with itself or of an unknown kind.
    void Run();
    // A new set owned by the caller: for each row, the records of the
    // tables in tableList (FROM entries, in the list's order). With
    // dropRepeats a row equal to the one kept before it is left out.
    RDL_I_JoinSet* TakeResult(const KRN_Array<RDL_Object*>& tableList, bool dropRepeats);

    // The entries in the current set's column order.
    const KRN_Array<RDL_Object*>& GetJoinedEntries() const { return mJoined; }

private:
    // --- plan (RDL_JoinSet_Builder.cpp) ----------------------------------------
    bool AllLinksInner() const;
    void JoinInnerOnly();
    void JoinFirstLink();
    void JoinOtherLinks();
    // A new disk set with the previous set's columns + 1 in its chain; two
    // columns in a new chain without one.
    std::unique_ptr<RDL_I_JoinSet> MakeJoinSet(RDL_I_JoinSet* previous);

    // --- inner steps -------------------------------------------------------------
    void StartInner(SQL_LInfo& record);
    void PairInner(RDL_Link* link, RDL_Object* walked, RDL_Object* other);
    void ExtendInner(RDL_Link* link, RDL_Object* joined, RDL_Object* added);
    void FilterByLink(RDL_Link* link, RDL_Object* a, RDL_Object* b);

    // --- outer steps (RDL_JoinSet_BuilderOuter.cpp) ---------------------------
    void StartLeftOuter(SQL_LInfo& record);
    void StartRightOuter(SQL_LInfo& record);
    void StartFullOuter(SQL_LInfo& record);
    void PairKeepWalked(RDL_Link* link, RDL_Object* walked, RDL_Object* other);
    void PairKeepOther(RDL_Link* link, RDL_Object* walked, RDL_Object* other);
    void PairKeepBoth(RDL_Link* link, RDL_Object* walked, RDL_Object* other);
    void ExtendKeepRows(RDL_Link* link, RDL_Object* joined, RDL_Object* added);
    void ExtendKeepNew(RDL_Link* link, RDL_Object* joined, RDL_Object* added);
    void ExtendKeepBoth(RDL_Link* link, RDL_Object* joined, RDL_Object* added);
    // The extension of an outer record whose one entry is joined.
    void ExtendOuter(SQL_LInfo& record, bool aJoined);

    // --- shared by the steps -----------------------------------------------------
    // The pairing walk of a start step: the walked entry's selection in
    // ascending order, each record's selected partners appended; a record
    // without one gets (w, 0) when keepWalked. Partners are marked in
    // paired when it is given. Then, with paired, (0, o) for every selected
    // record of other left unpaired.
    void PairWalk(RDL_Link* link, RDL_Object* walked, RDL_Object* other, bool keepWalked,
                  KRN_BitSet* paired);
    // The extension walk: each row of the current set extended by the
    // selected partners of its key element; a row without one is written
    // once with 0 when keepRows. Partners are marked in paired when given;
    // then every unpaired selected record of the new entry gets a row of 0s
    // but for its own column.
    void ExtendWalk(RDL_Link* link, RDL_Object* joined, RDL_Object* added, bool keepRows,
                    bool keepNew);
    // A start step: the first two-column set, paired by first (a walked)
    // or second (b walked); the record is applied.
    using PairStep = void (RDL_JoinSet_Builder::*)(RDL_Link*, RDL_Object*, RDL_Object*);
    void Start(SQL_LInfo& record, PairStep walkingA, PairStep walkingB);
    // Order of a start step: whether a (the first entry) is walked.
    bool WalksFirst(const SQL_LInfo& record);
    // Whether lookups from `from` for the record in progress must go the
    // other way: a key relation between two entries of one table reads
    // each pair from the first entry's field, whichever entry asks.
    bool LooksUpBackward(const SQL_LInfo& record, const RDL_Object* from) const;
    KRN_BitSet& SelectionOf(RDL_Object* entry) const;
    static RDL_BaseObject* TableOf(RDL_Object* entry);
    uint32_t JoinedColumn(RDL_Object* entry) const;
    // The joined entries so far; 613 for an entry joined twice.
    void AddJoined(RDL_Object* entry);
    void DeleteSelections();

    KRN_DataBase* mDataBase;
    const SQL_ObjectsArray* mFrom;
    SQL_LinkArray* mLinks;
    KRN_Array<KRN_BitSet*>* mSelections;  // owned, with its bit sets
    KRN_Array<RDL_Object*> mJoined;
    std::unique_ptr<RDL_I_JoinSet> mCurrent;
    std::unique_ptr<RDL_I_JoinSet> mNext;
    const SQL_LInfo* mRecord = nullptr;  // the record of the step in progress
};
