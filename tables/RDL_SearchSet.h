// RDL_SearchSet, RDL_SearchGroup and RDL_FieldCondition: a query by example
// on one table: an OR-list of groups, each an AND of per-field conditions
// whose texts are in the per-field search syntax (KRN_QueryParser).
//
// The set only holds the request; RDL_BaseObject::Find evaluates it, handing
// each condition's text to its field at the right moment. A set can be
// evaluated any number of times: the used marks are cleared per group at
// the start of an evaluation and the texts are only ever copied out.
//
// Ownership: the set owns its groups, a group its conditions, a condition
// its text; never the table or the fields. Invariants:
//  (1) at most one condition per field in a group (SetCondition replaces);
//  (2) the group count equals the length of the list;
//  (3) a new set holds one empty group.
#pragma once

#include <cstdint>

#include "kernel/KRN_Array.h"
#include "kernel/KRN_String.h"

class KRN_BaseField;
class RDL_BaseObject;

struct RDL_FieldCondition {
    uint8_t mUsed = 0;                // set while an evaluation has consumed the condition
    KRN_BaseField* mField = nullptr;  // not owned
    KRN_String mText;
};

// The capacity a group's condition array starts with.
inline constexpr uint32_t kRDL_GroupConditionCapacity = 10;

class RDL_SearchGroup {
public:
    RDL_SearchGroup();
    RDL_SearchGroup(const RDL_SearchGroup&) = delete;
    RDL_SearchGroup& operator=(const RDL_SearchGroup&) = delete;

    // Replaces the text of the first condition on field (its used mark
    // stays), else appends a new condition with a copy of text.
    void SetCondition(KRN_BaseField* field, const char* text);
    void ResetUsed();
    // At the first condition on a field of table that is already used:
    // false at once. Otherwise every condition on table is marked used and
    // the answer is whether there was one.
    bool MarkTableUsed(const RDL_BaseObject* table);
    // Every condition on a field of table hands its field a copy of its text
    // as the field's query text; the condition keeps its own.
    void PassToFields(const RDL_BaseObject* table) const;

    uint32_t GetConditionCount() const { return mConditions.GetCount(); }
    // 1-based; null out of range.
    RDL_FieldCondition* GetCondition(uint32_t n) const { return mConditions.Get(n); }
    RDL_SearchGroup* GetNext() const { return mNext; }
    RDL_SearchGroup* GetPrevious() const { return mPrevious; }

private:
    RDL_SearchGroup* mNext = nullptr;
    RDL_SearchGroup* mPrevious = nullptr;
    KRN_Array<RDL_FieldCondition*> mConditions;  // owning

    friend class RDL_SearchSet;  // links the list
};

class RDL_SearchSet {
public:
    // An empty list, then one new empty group. table is not owned.
    explicit RDL_SearchSet(RDL_BaseObject* table);
    virtual ~RDL_SearchSet();
    RDL_SearchSet(const RDL_SearchSet&) = delete;
    RDL_SearchSet& operator=(const RDL_SearchSet&) = delete;

    // Links group behind the tail and takes it over.
    void AppendGroup(RDL_SearchGroup* group);
    // The n-th group, 1-based; null for 0 or past the count.
    RDL_SearchGroup* GetGroup(uint16_t n) const;

    RDL_BaseObject* GetTable() const { return mTable; }
    uint16_t GetGroupCount() const { return mGroupCount; }
    uint8_t GetFlag() const { return mFlag; }
    void SetFlag(uint8_t flag) { mFlag = flag; }

private:
    RDL_BaseObject* mTable;  // not owned
    RDL_SearchGroup* mFirst = nullptr;
    RDL_SearchGroup* mLast = nullptr;
    uint16_t mGroupCount = 0;
    // The flag byte of the public request the set was copied from; the
    // search does not read it.
    uint8_t mFlag = 0;
};
