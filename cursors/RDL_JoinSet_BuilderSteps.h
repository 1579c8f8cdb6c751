// join_steps: what every step of RDL_JoinSet_Builder shares: the bracket of
// a step's lookups (RDL_Link::Prepare ... Finish, also when the step
// fails), the mapped block of a start step, and one lookup's partners.
// Internal to the builder's files.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "cursors/RDL_I_JoinSet.h"
#include "kernel/KRN_BitSet.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_Set.h"
#include "tables/RDL_Link.h"

namespace join_steps {

// Prepare on construction; Finish once, by hand (errors pass) or at the
// end of the scope (errors dropped: an exception is already on its way).
class Bracket {
public:
    Bracket(RDL_Link* link, RDL_BaseObject* table, RDL_BaseObject* other) : mLink(link) {
        mLink->Prepare(table, other);
    }
    ~Bracket() {
        if (mLink == nullptr) return;
        try {
            mLink->Finish();
        } catch (const xKRN_Exception&) {
            // the step's own exception goes on
        }
    }
    Bracket(const Bracket&) = delete;
    Bracket& operator=(const Bracket&) = delete;
    void Finish() {
        RDL_Link* link = mLink;
        mLink = nullptr;
        link->Finish();
    }

private:
    RDL_Link* mLink;
};

// The set's block mapped for AppendPair until released.
class BufferHold {
public:
    explicit BufferHold(RDL_I_JoinSet* set) : mSet(set) { mSet->MapBuffer(); }
    ~BufferHold() {
        if (mSet == nullptr) return;
        try {
            mSet->ReleaseBuffer();
        } catch (const xKRN_Exception&) {
            // the set's destruction gives the block up
        }
    }
    BufferHold(const BufferHold&) = delete;
    BufferHold& operator=(const BufferHold&) = delete;
    void Release() {
        RDL_I_JoinSet* set = mSet;
        mSet = nullptr;
        set->ReleaseBuffer();
    }

private:
    RDL_I_JoinSet* mSet;
};

// Calls f with every record linked with recID, in the lookup's order; the
// lookup's set is released afterwards. Record 0 (no record) has none.
template <class F>
void ForEachLinked(RDL_Link* link, RDL_BaseObject* table, uint32_t recID, F&& f) {
    if (recID == 0) return;
    std::unique_ptr<KRN_Set> found(link->FindLinked(table, recID));
    if (!found) return;
    std::unique_ptr<KRN_SetIterator> it(found->MakeIterator());
    for (bool on = it->First(); on; on = it->Next()) f(it->GetCurrent());
}

// The partners of the last key looked up, kept while neighbouring rows ask
// for the same key.
class Partners {
public:
    // selection: only its members count (null: every record found).
    void LookUp(RDL_Link* link, RDL_BaseObject* table, uint32_t recID,
                const KRN_BitSet* selection) {
        if (mValid && recID == mKey) return;
        mValid = false;
        mRecords.clear();
        mSorted.clear();
        ForEachLinked(link, table, recID, [&](uint32_t r) {
            if (selection == nullptr || selection->Contains(r)) mRecords.push_back(r);
        });
        mKey = recID;
        mValid = true;
    }
    void LookUp(RDL_Link* link, RDL_BaseObject* table, uint32_t recID,
                const KRN_BitSet& selection) {
        LookUp(link, table, recID, &selection);
    }
    // In lookup order.
    const std::vector<uint32_t>& Records() const { return mRecords; }
    bool Holds(uint32_t recID) {
        if (mSorted.size() != mRecords.size()) {
            mSorted = mRecords;
            std::sort(mSorted.begin(), mSorted.end());
        }
        return std::binary_search(mSorted.begin(), mSorted.end(), recID);
    }

private:
    uint32_t mKey = 0;
    bool mValid = false;
    std::vector<uint32_t> mRecords;
    std::vector<uint32_t> mSorted;
};

}  // namespace join_steps
