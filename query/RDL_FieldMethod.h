// RDL_FieldMethods and RDL_RefreshMethodFields: the query layer's method
// compiler and method-refresh hook for the fields (fields/KRN_QueryHooks.h),
// registered by KRN_InitQueryLayer.
#pragma once

#include <cstdint>
#include <exception>

#include "query/RDL_Item.h"

class BF_FixedNumber;
class KRN_BaseField;
class KRN_MethodCompiler;
class RDL_Object;

// The one method compiler of the process.
KRN_MethodCompiler& RDL_FieldMethods();

// Drops the index of every calculated, indexed field of owner whose method
// reads changed, and then of those that read one of them, and so on. Fields
// without a compiled method are passed over.
void RDL_RefreshMethodFields(const RDL_Object& owner, const KRN_BaseField& changed);

// A calculated number field's values over many records, a batch at a time
// (the method's batch getters) where CalcValue would be asked record by
// record: each value stored as CalcValue stores it and each NULL flag the
// one CalcValue leaves, read as CalcValue reads them (through a copy's
// chain too). Built for one field; the field must outlive it.
class RDL_MethodBatch {
public:
    explicit RDL_MethodBatch(KRN_BaseField& field);
    // Whether Evaluate serves the field: a number class whose CalcValue is
    // the family's, with a compiled method; the others are asked record by
    // record.
    bool Fits() const { return mNumber != nullptr; }
    // The values of the batch's records into values (GetDataSize bytes
    // each) and their NULL flags into nulls (1 = NULL). Returns how many
    // were evaluated: all, or fewer when the record at that position raised,
    // its exception then in error. The field's value buffer and flags stay.
    // REQUIRES: Fits(); batch.mCount <= kRDL_BatchSize.
    uint32_t Evaluate(const RDL_Batch& batch, uint8_t* values, uint8_t* nulls,
                      std::exception_ptr& error);

private:
    template <class T>
    uint32_t EvaluateAs(RDL_Item& method, const RDL_Batch& batch, uint8_t* values,
                        uint8_t* nulls, std::exception_ptr& error);
    KRN_BaseField& mField;
    BF_FixedNumber* mNumber = nullptr;
};
