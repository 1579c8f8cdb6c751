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

// Ends what a step began, once: by hand with End (errors pass) or when
// the scope ends (errors dropped: the step's own exception is on its way).
template <class Object, void (Object::*kEnd)()>
class EndOnce {
public:
    explicit EndOnce(Object* object) : mObject(object) {}
    ~EndOnce() {
        if (mObject == nullptr) return;
        try {
            (mObject->*kEnd)();
        } catch (const xKRN_Exception&) {
            // the exception that ends the scope goes on
        }
    }
    EndOnce(const EndOnce&) = delete;
    EndOnce& operator=(const EndOnce&) = delete;
    void End() {
        Object* object = mObject;
        mObject = nullptr;
        (object->*kEnd)();
    }

private:
    Object* mObject;
};

// A step's lookups: Prepare now, Finish at the end.
class Bracket : public EndOnce<RDL_Link, &RDL_Link::Finish> {
public:
    Bracket(RDL_Link* link, RDL_BaseObject* table, RDL_BaseObject* other)
        : EndOnce(Prepared(link, table, other)) {}
    void Finish() { End(); }

private:
    static RDL_Link* Prepared(RDL_Link* link, RDL_BaseObject* table, RDL_BaseObject* other) {
        link->Prepare(table, other);
        return link;
    }
};

// The set's block mapped for AppendPair until released.
class BufferHold : public EndOnce<RDL_I_JoinSet, &RDL_I_JoinSet::ReleaseBuffer> {
public:
    explicit BufferHold(RDL_I_JoinSet* set) : EndOnce(Mapped(set)) {}
    void Release() { End(); }

private:
    static RDL_I_JoinSet* Mapped(RDL_I_JoinSet* set) {
        set->MapBuffer();
        return set;
    }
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
