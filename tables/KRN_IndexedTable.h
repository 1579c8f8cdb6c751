// KRN_IndexedTable: the kernel table that keeps its fields' indexes in step
// with its records and enforces unique fields.
//
// Adding a record inserts its keys, deleting removes them, updating moves
// the keys of the fields whose values really changed, and the unique check
// refuses a value a unique field already holds. Opening makes sure every
// indexed field has a usable index file. Which indexes exist is read from
// each field (its flags and its index object, which an indexed field may
// not have loaded yet); the index structures are reached only through the
// fields.
//
// Relies on the fields for values, keys, old values and index files, and on
// the secondary index for builds and completeness. Must never:
//  (1) write anything for an add or an update the unique check refuses:
//      the header, the live bits and every field file stay as they were;
//  (2) keep a record added whose key a unique index refused: the add is
//      undone and the refusal raised;
//  (3) leave an index that lost or kept a key it should not have: a key
//      that cannot be inserted or removed costs the field its index, which
//      its next use builds again;
//  (4) count a record's own key as a duplicate of itself on update, or
//      NULL in a Nullable field as a duplicate of anything;
//  (5) answer a WHERE tree with a leaf left out that its field could not
//      answer, or a negation holding a deleted record;
//  (6) leave a query text on a field once a search by its texts returns.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "kernel/KRN_BitSet.h"
#include "tables/KRN_Table.h"

class SQL_Condition;

class KRN_IndexedTable : public KRN_Table {
public:
    using KRN_Table::KRN_Table;

    // A field operation, for ForEachIndexedField.
    using IndexOperation = void (KRN_BaseField::*)();

    // --- overridden slots ------------------------------------------------------
    // KRN_Table::OpenFiles, then VerifyIndexes.
    void OpenFiles() override;
    // KRN_Table::Create, then every indexed field creates its index file.
    void Create() override;
    // DropIndexes, then KRN_Table::DeleteFiles.
    void DeleteFiles() override;
    // The record, then its keys. A key refused by a unique index (with
    // check off) undoes the add and raises kErrFieldIsUnique (344).
    uint32_t AddRecord(bool check) override;
    // The changed values and their keys; the unique check runs whatever
    // check says and raises 344 before anything is written.
    bool UpdateRecord(bool check) override;
    // The keys, then the record.
    bool DeleteRecord(bool force) override;
    // The unique check: raises 344 when the field is Unique and another
    // record holds the value in its buffer.
    void CheckUniqueForAdd(KRN_BaseField* field) override;
    void CheckUniqueForUpdate(KRN_BaseField* field) override;

    // --- slots of its own --------------------------------------------------------
    // Every field with an index object gets a usable, complete index file:
    // a missing one is built, an unreadable one deleted and built, a stale
    // one (key count not the live count) built again. A build that fails
    // leaves the field without a built index.
    virtual void VerifyIndexes();
    // Every field drops its index file and sort map.
    virtual void DropIndexes();
    // Drops the indexes that are not unique, index objects included; true
    // when a unique one remains.
    virtual bool DropNonUniqueIndexes();

    // --- searches ----------------------------------------------------------------
    // The records of a WHERE tree, a new set owned by the caller: AND and OR
    // nodes combine their children, every other node is a leaf its field
    // answers (FindByCondition), a negated leaf the existing records it
    // does not hold. A join placeholder has no set and drops out of its AND
    // or OR; the tree of nothing else is null. Raises kErrAssertionNull
    // (308) for an AND or OR without both children, kErrAssertionFail (307)
    // for a leaf without a field and kErrWrongExpression (616) for a leaf
    // its field cannot answer; leaves no set behind when it raises.
    KRN_BitSet* FindByTree(const SQL_Condition* root);
    // The intersection of the sets the fields' query texts find, in field
    // order; an empty set as soon as one is empty; null when no field has a
    // query text (or none of them gives a set). Every field's query text is
    // gone afterwards, however the search ends.
    KRN_BitSet* FindByFieldQueries();
    // Whether a field after the position holds a query text.
    bool HasQueryTextAfter(uint16_t position) const;

    // --- an update in steps ------------------------------------------------------
    // UpdateRecord's steps, for a caller that updates several tables as one
    // record (a base object's chain): a calculated field in one table may
    // read fields another table stores, so every table settles its changes
    // before any writes, and every table's stored fields hold their old
    // values while any table's old keys go. Each table's old values are
    // released when its steps object goes, however the update ends.
    class UpdateSteps {
    public:
        UpdateSteps() = default;
        ~UpdateSteps();
        UpdateSteps(const UpdateSteps&) = delete;
        UpdateSteps& operator=(const UpdateSteps&) = delete;

    private:
        friend class KRN_IndexedTable;
        std::vector<KRN_BaseField*> mStored;  // the fields with storage
        std::vector<KRN_BaseField*> mMoving;  // changed and with an index
        std::vector<KRN_BaseField*> mKeyed;   // whose old key went
    };
    // Settles every stored field's changed flag, then asks each calculated
    // field's method whether it changed; runs the unique checks (344)
    // before anything is written. REQUIRES: a current record.
    void PrepareUpdate(UpdateSteps& steps);
    // Every stored field shows its old value (true) or its new one.
    static void ShowOldValues(UpdateSteps& steps, bool old);
    // The old keys of the changed indexed fields go. REQUIRES: the old
    // values shown, in every table a calculated field here reads.
    void RemoveOldKeys(UpdateSteps& steps);
    // The changed values are written and the old values released; then the
    // new keys go in. REQUIRES: the new values shown.
    void WriteUpdate(UpdateSteps& steps);

    // --- other operations ------------------------------------------------------
    // Every indexed field loads its index object.
    void LoadIndexes();
    // Calls op on every Indexed field; an index found corrupt (370) is
    // dropped and the loop goes on, any other failure passes.
    void ForEachIndexedField(IndexOperation op);

private:
    // Takes an added record back unless the add completes (AddRecord).
    class AddUndo;

    // The WHERE-tree walk's policy for this table (FindByTree).
    struct TreeSearch;
    // The unique check against every record but except (0: none).
    void CheckUnique(KRN_BaseField* field, uint32_t except);
    // Record recID, added with previous current, taken back; keyed: the
    // fields whose key for it went in.
    void UndoAdd(uint32_t recID, uint32_t previous, const std::vector<KRN_BaseField*>& keyed);
};
