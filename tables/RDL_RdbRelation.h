// RDL_RdbRelation and RDL_RdbRelationMult: the key-field relations, which
// join the records of two tables whose key fields hold equal values and
// store nothing. RDL_RdbRelation joins over one pair of fields;
// RDL_RdbRelationMult over several pairs at once (a record qualifies when
// it matches on every pair). Both are link type 2, made unregistered by the
// SELECT parser and never rebuilt from the structure.
//
// A pair is read from its "from" field (the side asked for) toward its "to"
// field: the from-field's value of the record, taken in its own width,
// converted into the to-field (Assign), and the to-field's records holding
// it found through its index.
//
// Relies on the fields' reads, conversions and value searches. Must never:
//  (1) write a value into a field buffer narrower than the value: the
//      from-value is read into the from-field's own buffer;
//  (2) match a key that the far field cannot hold whole: a text or binary
//      key longer than the far field has no partner (no prefix matches);
//  (3) link a NULL key, from either side: NULL is never an index key;
//  (4) leave a field's current value changed: both buffers are put back.
#pragma once

#include <cstdint>
#include <vector>

#include "kernel/KRN_Array.h"
#include "tables/RDL_Relation.h"

class KRN_ArraySet;
class KRN_SecondaryIndex;

// The records of to's table whose to-value equals from's value for record
// recID of from's table; null when from's value is NULL or does not fit in
// to. A calculated from-field is evaluated for the record.
KRN_ArraySet* RDL_FindByKey(KRN_BaseField* from, uint32_t recID, KRN_BaseField* to);

class RDL_RdbRelation : public RDL_Relation {
public:
    // The branch of a's table (type 1 when a is Unique, else 0, control 0),
    // then that of b's; each joins its table's list unless unregistered.
    RDL_RdbRelation(KRN_BaseField* a, KRN_BaseField* b, bool unregistered);

    /* 1 */ void Open() override;
    /* 3 */ uint8_t GetLinkType() const override;
    // Stores nothing: true.
    /* 11 */ bool AddPair(uint32_t first, uint32_t second) override;
    /* 12 */ void RemovePair(uint32_t first, uint32_t second) override;
    // Keeps the far key field's index open until Finish; the far key field
    // is made Indexed for good.
    /* 13 */ void Prepare(RDL_BaseObject* table, RDL_BaseObject* other) override;
    /* 14 */ void Finish() override;
    // Null for record 0.
    /* 16 */ KRN_Set* FindLinked(RDL_BaseObject* table, uint32_t recID) override;
    // None.
    /* 18 */ KRN_Set* FindLinkedAll(RDL_BaseObject* table, RDL_BaseObject* other) override;
    // At most two branches (307).
    void AddBranch(RDL_BaseObject* table, uint16_t relType, uint8_t deletionControl,
                   bool doNotRegister) override;
    bool IsEmpty() override;

    RDL_RelationBranch* GetFirst() const { return mFirst; }
    RDL_RelationBranch* GetSecond() const { return mSecond; }

private:
    RDL_RelationBranch* mFirst = nullptr;
    RDL_RelationBranch* mSecond = nullptr;
    std::vector<KRN_SecondaryIndex*> mOpenIndexes;  // opened by Prepare
};

class RDL_RdbRelationMult : public RDL_Relation {
public:
    explicit RDL_RdbRelationMult(bool unregistered);

    /* 1 */ void Open() override;
    /* 3 */ uint8_t GetLinkType() const override;
    /* 11 */ bool AddPair(uint32_t first, uint32_t second) override;
    /* 12 */ void RemovePair(uint32_t first, uint32_t second) override;
    /* 13 */ void Prepare(RDL_BaseObject* table, RDL_BaseObject* other) override;
    /* 14 */ void Finish() override;
    // The records matching on every pair; null for record 0 or no pair.
    /* 16 */ KRN_Set* FindLinked(RDL_BaseObject* table, uint32_t recID) override;
    /* 18 */ KRN_Set* FindLinkedAll(RDL_BaseObject* table, RDL_BaseObject* other) override;
    bool IsEmpty() override;

    // first: a field of the first table, second: of the second table.
    void AddKeyPair(KRN_BaseField* first, KRN_BaseField* second);
    // Positions 2k - 1 and 2k (from 1) hold the k-th pair.
    const KRN_Array<KRN_BaseField*>& GetKeys() const { return mKeys; }
    uint32_t GetKeyPairCount() const { return mKeys.GetCount() / 2; }

private:
    KRN_Array<KRN_BaseField*> mKeys;                // not owning
    std::vector<KRN_SecondaryIndex*> mOpenIndexes;  // opened by Prepare
};
