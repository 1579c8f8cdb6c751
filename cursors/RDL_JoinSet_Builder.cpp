// RDL_JoinSet_Builder: the plan, the inner steps, the filter and the result.
#include "cursors/RDL_JoinSet_Builder.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "cursors/RDL_JoinSet_BuilderSteps.h"
#include "cursors/RDL_JoinSet_Disk.h"
#include "cursors/RDL_JoinSet_Ram.h"
#include "kernel/KRN_BitSet.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "query/SQL_LInfo.h"
#include "query/SQL_ObjectsArray.h"
#include "tables/RDL_Link.h"
#include "tables/RDL_RdbRelation.h"

using join_steps::Bracket;
using join_steps::BufferHold;
using join_steps::ForEachLinked;
using join_steps::Partners;

// Joins the FROM entries of a SELECT into rows of record numbers, one column per entry. Run checks
// the link records, lets the first one start a two-column set, then applies the rest in repeated
// passes, and TakeResult projects the final rows into memory. Each step reads mCurrent, writes
// mNext and moves it back into mCurrent, while mJoined names the entry behind each column, so the
// two must grow together. Selections live only until Run ends, so every step has to happen inside
// it, and TakeResult comes after it.
RDL_JoinSet_Builder::RDL_JoinSet_Builder(KRN_DataBase* database, const SQL_ObjectsArray* from,
                                         SQL_LinkArray* links, KRN_Array<KRN_BitSet*>* selections)
    : mDataBase(database),
      mFrom(from),
      mLinks(links),
      mSelections(selections),
      mJoined(kKRN_ArrayFirstCapacity, false) {
    // Makes the array responsible for its bit sets, so that deleting the array in DeleteSelections
    // frees them too.
    if (mSelections != nullptr) mSelections->SetOwnsItems(true);
}

// Matters when Run was never called; after Run the pointer is already null and the delete does
// nothing.
RDL_JoinSet_Builder::~RDL_JoinSet_Builder() {
    DeleteSelections();
}

void RDL_JoinSet_Builder::DeleteSelections() {
    delete mSelections;  // owns its bit sets
    mSelections = nullptr;
}

RDL_BaseObject* RDL_JoinSet_Builder::TableOf(RDL_Object* entry) {
    return SQL_ObjectsArray::TableOf(entry);
}

// Selection i belongs to FROM entry i, so the entry's position in mFrom is the index. Throws once
// DeleteSelections has run.
KRN_BitSet& RDL_JoinSet_Builder::SelectionOf(RDL_Object* entry) const {
    const uint32_t position = mFrom->Find(entry);
    KRN_BitSet* selection = mSelections != nullptr ? mSelections->Get(position) : nullptr;
    if (selection == nullptr)
        throw xKRN_Exception(kErrAssertionNull, "RDL_JoinSet_Builder: an entry without selection");
    return *selection;
}

// Columns count from 1 and 0 means not joined yet; callers that index a row vector subtract 1.
uint32_t RDL_JoinSet_Builder::JoinedColumn(RDL_Object* entry) const {
    return mJoined.Find(entry);
}

// The order of calls fixes the column order: the entry added third is column 3 of the rows.
void RDL_JoinSet_Builder::AddJoined(RDL_Object* entry) {
    if (mJoined.Find(entry) != 0) KRN_Throw(kErrWrongLink);
    mJoined.Add(entry);
}

std::unique_ptr<RDL_I_JoinSet> RDL_JoinSet_Builder::MakeJoinSet(RDL_I_JoinSet* previous) {
    if (previous == nullptr) {
        auto set = std::make_unique<RDL_JoinSet_Disk>(2, mDataBase);
        set->Open();
        return set;
    }
    // The new set shares the chain of the previous one under the next sub-number, so both files
    // can exist while rows are copied from one to the other.
    auto set = std::make_unique<RDL_JoinSet_Disk>(previous->GetColumnCount() + 1, mDataBase);
    set->OpenLike(previous);
    return set;
}

// --- plan ---------------------------------------------------------------------------------

void RDL_JoinSet_Builder::Run() {
    try {
        if (mLinks == nullptr || mLinks->GetCount() == 0) KRN_Throw(kErrMissingLink);
        // All records are checked before any step runs, so a bad kind or a missing link fails
        // before a set is created.
        for (uint32_t i = 1; i <= mLinks->GetCount(); ++i) {
            const SQL_LInfo* record = mLinks->Get(i);
            if (record->mLink == nullptr) KRN_Throw(kErrWrongLink);
            const uint8_t kind = record->mKind;
            if (kind != kSqlJoinInner && kind != kSqlJoinKeepA && kind != kSqlJoinKeepB &&
                kind != kSqlJoinKeepBoth)
                KRN_Throw(kErrWrongLink);
        }
        if (AllLinksInner()) {
            JoinInnerOnly();
        } else {
            JoinFirstLink();
            JoinOtherLinks();
        }
        // Every entry is in the rows, or the links left one out.
        if (dynamic_cast<RDL_JoinSet_Ram*>(mCurrent.get()) == nullptr &&
            mJoined.GetCount() != mFrom->GetCount())
            KRN_Throw(kErrMissingLink);
    } catch (...) {
        DeleteSelections();
        throw;
    }
    DeleteSelections();
}

bool RDL_JoinSet_Builder::AllLinksInner() const {
    for (uint32_t i = 1; i <= mLinks->GetCount(); ++i)
        if (mLinks->Get(i)->mKind != kSqlJoinInner) return false;
    return true;
}

// This shortcut holds for inner links only: with an outer link, the kept records of the other side
// would still give rows.
void RDL_JoinSet_Builder::JoinInnerOnly() {
    // An empty selection empties an inner join: no lookup is needed.
    for (uint32_t i = 1; i <= mFrom->GetCount(); ++i) {
        if (SelectionOf(mFrom->Get(i)).IsEmpty()) {
            // The memory set doubles as a marker: Run skips its check that every entry is joined
            // when it finds this type, and TakeResult replaces it with an empty set of the right
            // width.
            mCurrent = std::make_unique<RDL_JoinSet_Ram>(mFrom->GetCount(), 0u, true);
            return;
        }
    }
    StartInner(*mLinks->Get(1));
    JoinOtherLinks();
}

void RDL_JoinSet_Builder::JoinFirstLink() {
    SQL_LInfo& record = *mLinks->Get(1);
    switch (record.mKind) {
        case kSqlJoinInner:
            StartInner(record);
            break;
        case kSqlJoinKeepA:
            StartLeftOuter(record);
            break;
        case kSqlJoinKeepB:
            StartRightOuter(record);
            break;
        // Only the kind that keeps both sides gets here, as Run has rejected unknown kinds.
        default:
            StartFullOuter(record);
            break;
    }
}

// A record can be applied only once one of its entries is in the rows, so records may wait for a
// later pass. With links A-B, C-D, B-C the first pass skips C-D and adds C through B-C; the second
// adds D through C-D. Each pass applies at least one record or throws, so the loop ends.
void RDL_JoinSet_Builder::JoinOtherLinks() {
    for (;;) {
        bool left = false;
        bool applied = false;
        for (uint32_t i = 2; i <= mLinks->GetCount(); ++i) {
            SQL_LInfo& record = *mLinks->Get(i);
            if (record.mApplied != 0) continue;
            const bool aJoined = JoinedColumn(record.mEntryA) != 0;
            const bool bJoined = JoinedColumn(record.mEntryB) != 0;
            if (!aJoined && !bJoined) {
                left = true;
                continue;
            }
            // ExtendWalk takes the record from here to decide whether its lookups must run
            // backward.
            mRecord = &record;
            if (aJoined && bJoined)
                FilterByLink(record.mLink, record.mEntryA, record.mEntryB);
            else if (record.mKind == kSqlJoinInner)
                aJoined ? ExtendInner(record.mLink, record.mEntryA, record.mEntryB)
                        : ExtendInner(record.mLink, record.mEntryB, record.mEntryA);
            else
                ExtendOuter(record, aJoined);
            record.mApplied = 1;
            applied = true;
        }
        if (!left) return;
        // Records left whose entries no applied record reaches: the
        // entries fall into separate groups, and further passes would
        // change nothing.
        if (!applied) KRN_Throw(kErrMissingLink);
    }
}

// A lookup is given only a table and a record number, so with two entries of one table it cannot
// tell which entry is asking. Only lookups from the second entry are affected.
bool RDL_JoinSet_Builder::LooksUpBackward(const SQL_LInfo& record, const RDL_Object* from) const {
    if (from != record.mEntryB || TableOf(record.mEntryA) != TableOf(record.mEntryB)) return false;
    return dynamic_cast<const RDL_RdbRelation*>(record.mLink) != nullptr ||
           dynamic_cast<const RDL_RdbRelationMult*>(record.mLink) != nullptr;
}

bool RDL_JoinSet_Builder::WalksFirst(const SQL_LInfo& record) {
    if (record.mEntryA == record.mEntryB) KRN_Throw(kErrWrongLink);
    // Walking the second entry of a key relation within one table would
    // read its pairs the wrong way round.
    if (LooksUpBackward(record, record.mEntryB)) return true;
    // Walking the smaller selection costs fewer lookups: with 500 records in A and 20 in B, B is
    // walked and 20 lookups are made. A tie walks A.
    return SelectionOf(record.mEntryA).GetCount() <= SelectionOf(record.mEntryB).GetCount();
}

// --- inner steps ------------------------------------------------------------------------

void RDL_JoinSet_Builder::Start(SQL_LInfo& record, PairStep walkingA, PairStep walkingB) {
    mCurrent = MakeJoinSet(nullptr);
    if (WalksFirst(record))
        (this->*walkingA)(record.mLink, record.mEntryA, record.mEntryB);
    else
        (this->*walkingB)(record.mLink, record.mEntryB, record.mEntryA);
    record.mApplied = 1;
}

void RDL_JoinSet_Builder::StartInner(SQL_LInfo& record) {
    Start(record, &RDL_JoinSet_Builder::PairInner, &RDL_JoinSet_Builder::PairInner);
}

void RDL_JoinSet_Builder::PairInner(RDL_Link* link, RDL_Object* walked, RDL_Object* other) {
    PairWalk(link, walked, other, false, nullptr);
}

// Example: walked selection {1, 2}, other {5, 6}, record 1 linked with 5 and 7, record 2 with
// nothing. Row (1, 5) is written and 7 is dropped as unselected; keepWalked adds (2, 0), and
// paired leads to (0, 6).
void RDL_JoinSet_Builder::PairWalk(RDL_Link* link, RDL_Object* walked, RDL_Object* other,
                                   bool keepWalked, KRN_BitSet* paired) {
    // The walked entry must be added first, since AppendPair puts its record in column 1.
    AddJoined(walked);
    AddJoined(other);
    const KRN_BitSet& ws = SelectionOf(walked);
    const KRN_BitSet& os = SelectionOf(other);
    // Nothing to walk and no unpaired records to add: the link is not called.
    if (ws.IsEmpty() && paired == nullptr) return;
    RDL_BaseObject* wt = TableOf(walked);
    Bracket bracket(link, wt, TableOf(other));
    BufferHold buffer(mCurrent.get());
    ws.ForEachMember([&](uint32_t w) {
        bool any = false;
        ForEachLinked(link, wt, w, [&](uint32_t o) {
            if (!os.Contains(o)) return;
            mCurrent->AppendPair(w, o);
            if (paired != nullptr) paired->Add(o);
            any = true;
        });
        if (!any && keepWalked) mCurrent->AppendPair(w, 0);
    });
    if (paired != nullptr)
        os.ForEachMember([&](uint32_t o) {
            if (!paired->Contains(o)) mCurrent->AppendPair(0, o);
        });
    // Released and finished by hand so that their errors reach the caller; the destructors, which
    // serve the failure path, swallow them.
    buffer.Release();
    bracket.Finish();
}

void RDL_JoinSet_Builder::ExtendInner(RDL_Link* link, RDL_Object* joined, RDL_Object* added) {
    ExtendWalk(link, joined, added, false, false);
}

// Example: row (3, 7) with key 7 and partners 11 and 12 becomes (3, 7, 11) and (3, 7, 12). Without
// partners it becomes (3, 7, 0) under keepRows and otherwise disappears. An unpaired new record 15
// ends as (0, 0, 15) under keepNew.
void RDL_JoinSet_Builder::ExtendWalk(RDL_Link* link, RDL_Object* joined, RDL_Object* added,
                                     bool keepRows, bool keepNew) {
    const KRN_BitSet& ns = SelectionOf(added);
    // Must precede the column count below, which includes the new entry.
    AddJoined(added);
    mNext = MakeJoinSet(mCurrent.get());
    mCurrent->SeekRow(1);
    mCurrent->PrepareRead();
    const uint32_t columns = mJoined.GetCount();
    // One element wider than the rows read: ReadRow fills the front and the last element is left
    // for the new record.
    std::vector<uint32_t> row(columns, 0);
    const uint32_t key = JoinedColumn(joined) - 1;
    std::unique_ptr<KRN_BitSet> paired(keepNew ? new KRN_BitSet(ns.GetBitCount()) : nullptr);
    RDL_BaseObject* jt = TableOf(joined);
    Bracket bracket(link, jt, TableOf(added));
    // A key relation within one table read from its second entry: the
    // partners of each joined record come from the new entry's lookups,
    // made once for its whole selection.
    const bool backward = mRecord != nullptr && LooksUpBackward(*mRecord, joined);
    // Maps a joined record to the new records that lead to it: if 4 and 9 both find 2, reverse[2]
    // is {4, 9}. Only selected records are looked up, so no further selection test is needed.
    std::unordered_map<uint32_t, std::vector<uint32_t>> reverse;
    if (backward)
        ns.ForEachMember([&](uint32_t n) {
            ForEachLinked(link, TableOf(added), n, [&](uint32_t j) { reverse[j].push_back(n); });
        });
    const std::vector<uint32_t> none;
    // Neighbouring rows often share the key: one lookup serves the run.
    Partners partners;
    const uint32_t rows = mCurrent->GetRowCount();
    for (uint32_t r = 1; r <= rows; ++r) {
        mCurrent->ReadRow(row.data());
        const std::vector<uint32_t>* found = &none;
        if (!backward) {
            partners.LookUp(link, jt, row[key], ns);
            found = &partners.Records();
        } else if (auto it = reverse.find(row[key]); it != reverse.end() && row[key] != 0) {
            found = &it->second;
        }
        for (uint32_t n : *found) {
            row[columns - 1] = n;
            mNext->WriteRow(row.data());
            if (paired) paired->Add(n);
        }
        if (found->empty() && keepRows) {
            row[columns - 1] = 0;
            mNext->WriteRow(row.data());
        }
    }
    if (paired) {
        // The vector still holds the last row read; without clearing it, unpaired records would
        // appear joined to that row.
        std::fill(row.begin(), row.end(), 0);
        ns.ForEachMember([&](uint32_t n) {
            if (paired->Contains(n)) return;
            row[columns - 1] = n;
            mNext->WriteRow(row.data());
        });
    }
    bracket.Finish();
    // Replacing the old set destroys it, and its file goes with it.
    mCurrent = std::move(mNext);
}

// Keeps a row only if its record of b is among the partners of its record of a. Lookups always
// start from a, the record's first entry, so a key relation within one table is read the right way
// round.
void RDL_JoinSet_Builder::FilterByLink(RDL_Link* link, RDL_Object* a, RDL_Object* b) {
    // MakeJoinSet is not used here because it would add a column, and a filter keeps the width.
    auto next = std::make_unique<RDL_JoinSet_Disk>(mCurrent->GetColumnCount(), mDataBase);
    next->OpenLike(mCurrent.get());
    mNext = std::move(next);
    mCurrent->SeekRow(1);
    mCurrent->PrepareRead();
    std::vector<uint32_t> row(mJoined.GetCount(), 0);
    const uint32_t ka = JoinedColumn(a) - 1;
    const uint32_t kb = JoinedColumn(b) - 1;
    RDL_BaseObject* at = TableOf(a);
    Bracket bracket(link, at, TableOf(b));
    Partners partners;  // one lookup per run of rows with the same record of a
    const uint32_t rows = mCurrent->GetRowCount();
    for (uint32_t r = 1; r <= rows; ++r) {
        mCurrent->ReadRow(row.data());
        // No selection is passed: the rows already hold only selected records.
        partners.LookUp(link, at, row[ka], nullptr);
        // A 0 in b's column is a missing partner and can't satisfy the link; a 0 in a's column
        // finds no partners, so such rows drop out too.
        if (row[kb] != 0 && partners.Holds(row[kb])) mNext->WriteRow(row.data());
    }
    bracket.Finish();
    mCurrent = std::move(mNext);
}

// --- result -------------------------------------------------------------------------------

RDL_I_JoinSet* RDL_JoinSet_Builder::TakeResult(const KRN_Array<RDL_Object*>& tableList,
                                               bool dropRepeats) {
    // There is no set before Run has started one.
    if (!mCurrent) throw xKRN_Exception(kErrAssertionFail, "RDL_JoinSet_Builder::TakeResult");
    if (dynamic_cast<RDL_JoinSet_Ram*>(mCurrent.get()) != nullptr) {
        // The empty result of an inner join: as wide as the rows the cursor
        // table reads (its table list), not as the FROM list.
        mCurrent.reset();
        return new RDL_JoinSet_Ram(tableList.GetCount(), 0u, true);
    }
    // mJoined tells the new set which column holds each entry, as the join order can differ from
    // the order of tableList.
    return new RDL_JoinSet_Ram(mCurrent.get(), tableList, mJoined, dropRepeats);
}
