// RDL_SearchSet: the group list and the conditions of a query by example.
#include "tables/RDL_SearchSet.h"

#include "fields/KRN_BaseField.h"

namespace {

// A condition whose field is null belongs to no table, so marking and passing both skip it.
bool OnTable(const RDL_FieldCondition& c, const RDL_BaseObject* table) {
    return c.mField != nullptr && c.mField->GetBaseObject() == table;
}

}  // namespace

// --- groups ----------------------------------------------------------------------

RDL_SearchGroup::RDL_SearchGroup() : mConditions(kRDL_GroupConditionCapacity, true) {}

void RDL_SearchGroup::SetCondition(KRN_BaseField* field, const char* text) {
    // Positions are 1-based, so the loop includes GetCount() itself.
    for (uint32_t i = 1; i <= mConditions.GetCount(); ++i) {
        RDL_FieldCondition* c = mConditions.Get(i);
        if (c->mField == field) {
            c->mText.Assign(text != nullptr ? text : "");
            return;
        }
    }
    auto* c = new RDL_FieldCondition;
    c->mField = field;
    c->mText.Assign(text != nullptr ? text : "");
    mConditions.Add(c);
}

void RDL_SearchGroup::ResetUsed() {
    for (uint32_t i = 1; i <= mConditions.GetCount(); ++i) mConditions.Get(i)->mUsed = 0;
}

bool RDL_SearchGroup::MarkTableUsed(const RDL_BaseObject* table) {
    bool marked = false;
    for (uint32_t i = 1; i <= mConditions.GetCount(); ++i) {
        RDL_FieldCondition* c = mConditions.Get(i);
        if (!OnTable(*c, table)) continue;
        // Marks set earlier in this loop stay set on this return: with an unused condition
        // followed by a used one, both end up marked until ResetUsed runs.
        if (c->mUsed) return false;
        c->mUsed = 1;
        marked = true;
    }
    // Still false when no condition is on table, which the caller cannot tell from the early
    // return.
    return marked;
}

void RDL_SearchGroup::PassToFields(const RDL_BaseObject* table) const {
    for (uint32_t i = 1; i <= mConditions.GetCount(); ++i) {
        const RDL_FieldCondition* c = mConditions.Get(i);
        // The used mark is not consulted here, so marked and unmarked conditions both pass their
        // text.
        if (OnTable(*c, table)) c->mField->SetQueryText(new KRN_String(c->mText));
    }
}

// --- the set -----------------------------------------------------------------------

RDL_SearchSet::RDL_SearchSet(RDL_BaseObject* table) : mTable(table) {
    AppendGroup(new RDL_SearchGroup);
}

RDL_SearchSet::~RDL_SearchSet() {
    for (RDL_SearchGroup* g = mFirst; g != nullptr;) {
        // The link lives inside the group, so it is read before the delete.
        RDL_SearchGroup* next = g->mNext;
        delete g;
        g = next;
    }
}

void RDL_SearchSet::AppendGroup(RDL_SearchGroup* group) {
    ++mGroupCount;
    // Both links are overwritten, so group must not already be in a list.
    group->mNext = nullptr;
    group->mPrevious = mLast;
    if (mLast != nullptr)
        mLast->mNext = group;
    else
        mFirst = group;
    mLast = group;
}

RDL_SearchGroup* RDL_SearchSet::GetGroup(uint16_t n) const {
    if (n == 0 || n > mGroupCount) return nullptr;
    RDL_SearchGroup* g = mFirst;
    // For n = 3 this follows two links from the first group.
    for (uint16_t i = 1; i < n && g != nullptr; ++i) g = g->mNext;
    return g;
}
