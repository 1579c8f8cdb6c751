// KRN_ApplyFormula and KRN_UseFormula: the tasks that walk a record set of a
// field's table in ascending RecID order, one writing a value formula's
// values into the field, the other handing each value to a test formula.
//
// Both normalise the set first: an array set they own is sorted in place, one
// the caller keeps is copied into a bit set of their own; any other set is
// used as given. Progress follows KRN_Task: one per cent at most per record,
// then 100 and 200 at a normal end.
//
// The update keeps the field's index right. Above kBulkUpdateShare of the
// table's records it drops a plain index and builds it once at the end;
// below that, and always for a Unique field, it moves one key per record,
// checking a Unique field's new key before the value is written. Records
// any thread holds locked are left alone and counted.
//
// Relies on the field for values and keys, on its table for the record
// counts and locks, on KRN_SecondaryIndex for opening and dropping the
// index. Must never:
//  (1) write a value into a Unique field that another record's key holds;
//  (2) leave a value written without its key: a key failure other than a
//      duplicate drops the index, which the next use builds again;
//  (3) leave the field's value pointer, value, NULL state or old-value
//      buffer other than they were, a read window set or the index opened,
//      on any exit, exceptions included;
//  (4) pass a test formula a NULL BLOB-family value in read-whole mode.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "kernel/KRN_Task.h"

class KRN_BaseField;
class KRN_ConstFormula;
class KRN_Formula;
class KRN_Set;
class KRN_SetIterator;
class RDL_MethodBatch;

// The share of the table's existing records from which an update drops a
// plain index and builds it again at the end.
inline constexpr double kBulkUpdateShare = 0.3;

// What both tasks share: the field, the normalised set and its ownership.
class KRN_FormulaTask : public KRN_Task {
public:
    KRN_BaseField* GetField() const { return mField; }
    const KRN_Set* GetSet() const { return mSet; }

protected:
    // Takes the set when ownsSet (also when a later constructor throws) and
    // normalises it.
    KRN_FormulaTask(const char* name, KRN_BaseField* field, KRN_Set* set, bool ownsSet);
    ~KRN_FormulaTask() override;
    // One record done: the per-cent step; true when the walk must stop.
    bool Visited();

    KRN_BaseField* mField;
    KRN_Set* mSet;

private:
    std::unique_ptr<KRN_Set> mOwnedSet;
};

class KRN_ApplyFormula : public KRN_FormulaTask {
public:
    // Takes the formula (and the set when ownsSet) and becomes the formula's
    // owner. name null: "ApplyFormula". A constant field raises
    // xKRN_FieldIsConstant (341); the formula is deleted then too.
    // lockedRecords (may be null) receives, at the end of Run, the count of
    // records left alone because they were locked.
    KRN_ApplyFormula(KRN_BaseField* field, KRN_Formula* formula, KRN_Set* set, bool ownsSet,
                     const char* name = nullptr, uint32_t* lockedRecords = nullptr);
    ~KRN_ApplyFormula() override;

    void Run() override;

    // Records of the last Run left alone because a thread held them locked.
    uint32_t GetLockedCount() const { return mLocked; }

private:
    // The walk; keyed: the field's index object is open and takes every
    // record's key move.
    void Update(bool keyed);
    // After the value of recID is written: its old key out, the new one in.
    // A key failure other than a duplicate drops the index: false then.
    bool MoveKey(uint32_t recID);
    // Raises 344 when the field's new value has a key another record holds.
    void CheckUnique(uint32_t recID);
    // Builds the dropped index again over every record.
    void BuildIndexAgain();

    std::unique_ptr<KRN_Formula> mFormula;
    uint32_t mLocked = 0;
    uint32_t* mLockedOut;
};

class KRN_UseFormula : public KRN_FormulaTask {
public:
    // Takes the formula (and the set when ownsSet) and becomes its owner.
    // name null: "UseFormula". readWhole: BLOB-family values are handed over
    // as their whole contents, zero-terminated, instead of their reference.
    KRN_UseFormula(KRN_BaseField* field, KRN_ConstFormula* formula, KRN_Set* set, bool ownsSet,
                   const char* name = nullptr, bool readWhole = false);
    ~KRN_UseFormula() override;

    void Run() override;

protected:
    // The whole BLOB-family value of the field's current record (its RecID
    // set, its reference read) into text, followed by a terminator that
    // text's size counts.
    virtual void ReadWholeValue(std::vector<char>& text);

private:
    void Walk();
    // The walk over a calculated number field, its values computed a batch
    // of records at a time and handed over one by one, as the plain walk
    // hands them.
    void WalkCalculated(RDL_MethodBatch& batch);
    // Hands record recID to the formula as the field's kind says.
    void CheckRecord(uint32_t recID);

    std::unique_ptr<KRN_ConstFormula> mFormula;
    bool mReadWhole;
    std::unique_ptr<KRN_SetIterator> mIterator;
};
