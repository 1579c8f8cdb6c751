// KRN_Formula, KRN_ConstFormula and KRN_SearchByFormula: the two kinds of
// formula a task applies to one field, record by record.
//
// A value formula (KRN_Formula) gives each record's new value; the task
// KRN_ApplyFormula writes it. A test formula (KRN_ConstFormula) is handed
// each record's current value by the task KRN_UseFormula and decides itself
// what to do with it; KRN_SearchByFormula marks the records that qualify in
// a result set. A formula lives exactly as long as the task that owns it.
//
// Relies on nothing but the set classes. Must never keep the value pointer
// it is handed beyond the call: it addresses the field's buffer or a copy
// freed right after.
#pragma once

#include <cstdint>

class KRN_ApplyFormula;
class KRN_BitSet;
class KRN_UseFormula;

class KRN_Formula {
public:
    KRN_Formula() = default;
    virtual ~KRN_Formula();
    KRN_Formula(const KRN_Formula&) = delete;
    KRN_Formula& operator=(const KRN_Formula&) = delete;

    // Writes record recID's new value into value, in the field's own layout
    // (exactly its GetDataSize bytes), and sets isNull; isNull arrives
    // holding the record's current NULL state. The result is not used.
    virtual bool Compute(uint32_t recID, void* value, bool& isNull) = 0;

    KRN_ApplyFormula* GetOwner() const { return mOwner; }
    void SetOwner(KRN_ApplyFormula* owner) { mOwner = owner; }

protected:
    KRN_ApplyFormula* mOwner = nullptr;  // the task that runs it; set by the task
};

class KRN_ConstFormula {
public:
    KRN_ConstFormula() = default;
    virtual ~KRN_ConstFormula();
    KRN_ConstFormula(const KRN_ConstFormula&) = delete;
    KRN_ConstFormula& operator=(const KRN_ConstFormula&) = delete;

    // Looks at record recID's value: the field's value buffer, or a
    // zero-terminated copy of a whole BLOB-family value. True when the
    // record qualifies; the task does not use the result. Must not change
    // the records the walk reads: a calculated number field's values are
    // computed a batch of records ahead of the one handed over.
    virtual bool Check(uint32_t recID, const void* value, bool isNull) = 0;

    KRN_UseFormula* GetOwner() const { return mOwner; }
    void SetOwner(KRN_UseFormula* owner) { mOwner = owner; }

protected:
    KRN_UseFormula* mOwner = nullptr;
};

// A test formula that collects the qualifying records in a bit set.
class KRN_SearchByFormula : public KRN_ConstFormula {
public:
    // result: not owned; must outlive the formula.
    explicit KRN_SearchByFormula(KRN_BitSet* result) : mResult(result) {}

    KRN_BitSet* GetResult() const { return mResult; }

protected:
    // Sets bit recID - 1; a record outside the set is not marked.
    void Mark(uint32_t recID);

    KRN_BitSet* mResult;
};
