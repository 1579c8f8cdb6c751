// RDL_BinRelation: the binary relation, which links records of two tables
// (or of one table with itself) by stored pairs, independent of any value.
//
// Each side keeps a pair index over its table's RecID field: the first
// side's (field number kRelationFirstSideField) holds for every pair (a, b)
// the key a with record number b, the second side's (kRelationSecondSideField)
// the key b with record number a. A side's index is unique when the other
// side is the one side (relation type 1).
//
// Relies on the secondary index for storage and on the tables for deletions.
// Must never:
//  (1) keep a pair of a record that is deleted, by whichever path (single
//      deletion, deletion by set, every record of a side);
//  (2) delete a record other than the linked one: a linked record that is
//      gone already is skipped;
//  (3) leave one side's index without the pairs of the other (an index
//      missing at open, a change of relation type: rebuilt from the other);
//  (4) change a relation type that the stored pairs break (307);
//  (5) share an index file with another binary relation: one with a table
//      on the same side as another relation's is refused (307).
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "tables/RDL_Relation.h"

class KRN_ArraySet;

class RDL_BinRelation : public RDL_Relation {
public:
    RDL_BinRelation(const char* name, bool unregistered);

    // --- slots of RDL_Link ------------------------------------------------
    // Makes the pair index objects; creates both files for a new relation,
    // rebuilds a missing one from the other.
    /* 1 */ void Open() override;
    /* 3 */ uint8_t GetLinkType() const override;
    /* 11 */ bool AddPair(uint32_t first, uint32_t second) override;
    // A pair that is not stored leaves the indexes as they are.
    /* 12 */ void RemovePair(uint32_t first, uint32_t second) override;
    /* 15 */ uint32_t FindLinkedRecord(RDL_BaseObject* table, uint32_t recID) override;
    // For a relation of a table with itself the table counts as the first
    // side. Null for record 0.
    /* 16 */ KRN_Set* FindLinked(RDL_BaseObject* table, uint32_t recID) override;
    // Every record of the other side with at least one pair.
    /* 18 */ KRN_Set* FindLinkedAll(RDL_BaseObject* table, RDL_BaseObject* other) override;
    // Removes the record's pairs; a control other than 0 also queues the
    // linked records for deletion.
    /* 23 */ void OnRecordDeleted(RDL_BaseObject* table, uint32_t recID,
                                  uint8_t deletionControl) override;
    /* 24 */ void OnAllRecordsDeleted(RDL_BaseObject* table, uint8_t deletionControl) override;
    void CollectCascade(RDL_BaseObject* table, uint32_t recID,
                        RDL_DeletionClosure& closure) override;

    // --- slots of RDL_Relation --------------------------------------------
    // A third branch: 307.
    void AddBranch(RDL_BaseObject* table, uint16_t relType, uint8_t deletionControl,
                   bool doNotRegister) override;
    // No pair stored (the first side's key count).
    bool IsEmpty() override;
    void DropStorage() override;
    // A change to the one side that a stored pair breaks raises 307 and
    // changes nothing; otherwise the other side's index is made again in
    // the right uniqueness and refilled from this side's.
    void ChangeRelationType(RDL_RelationBranch* branch, uint16_t relType) override;

    RDL_RelationBranch* GetFirst() const { return mFirst; }
    RDL_RelationBranch* GetSecond() const { return mSecond; }
    // Every stored pair (first, second), ascending; for the tests and
    // the rebuilds.
    std::vector<std::pair<uint32_t, uint32_t>> GetPairs();

private:
    // The index object of a side (made when missing), unique when the
    // other side is the one side.
    KRN_SecondaryIndex* MakeIndex(RDL_RelationBranch* side, RDL_RelationBranch* other,
                                  uint16_t number);
    void MakeIndexes();
    // 307 when another binary relation of the database has this one's
    // table on the same side (the two would share an index file).
    void RefuseSharedFiles() const;
    // The records stored under key in the side's index (a new set).
    KRN_ArraySet* Linked(RDL_RelationBranch* side, uint32_t key);
    // The key with record number recID into (or out of) the side's index.
    void Insert(RDL_RelationBranch* side, uint32_t key, uint32_t recID);
    void Remove(RDL_RelationBranch* side, uint32_t key, uint32_t recID);
    bool HasKey(RDL_RelationBranch* side, uint32_t key);
    // The pair check of AddPair.
    bool IsNewPair(uint32_t first, uint32_t second);
    // side's pairs with recID removed; the partners, ascending.
    std::vector<uint32_t> Unlink(RDL_RelationBranch* side, uint32_t recID);
    // Refills target (empty) from the pairs of source.
    void Refill(RDL_RelationBranch* target, RDL_RelationBranch* source);

    RDL_RelationBranch* mFirst = nullptr;
    RDL_RelationBranch* mSecond = nullptr;
};
