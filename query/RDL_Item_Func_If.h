// RDL_Item_Func_If (condition, value, other value) and RDL_Item_Func_IfNull
// (value, replacement): the conditional items. Both answer every getter by
// asking the chosen argument through the same getter, so they take the
// width their user asks for; their result type stays undecided.
//
// IF reads its condition through GetLong when asked through GetLong and
// through GetLLong otherwise; a NULL condition makes it NULL (no string
// object, an untouched buffer), and only the chosen argument is read.
// IFNULL reads the value, and the replacement only when the value is NULL
// (for GetString into the same buffer). In both forms an argument counts as
// NULL by its NULL flag, so the string-object form agrees with the buffer
// form even over arguments whose object form gives an object for NULL.
// Their length is the largest of
// their arguments' lengths; it varies when any argument's varies.
//
// Relies on RDL_Item_Func. Must never raise while evaluating.
#pragma once

#include "query/RDL_Item_Func.h"

class RDL_Item_Func_If final : public RDL_Item_Func {
public:
    // Takes ownership of all three; a null one becomes an empty item.
    RDL_Item_Func_If(RDL_Item* condition, RDL_Item* value, RDL_Item* otherValue);

    int32_t GetLong(uint32_t recID) override;
    int64_t GetLLong(uint32_t recID) override;
    double GetDouble(uint32_t recID) override;
    char* GetString(uint32_t recID, char* buffer, uint32_t size) override;
    KRN_String* GetStringObject(uint32_t recID, uint32_t maxLength) override;
    uint32_t GetLength(uint32_t recID) override;
    void ResolveLength() override;
    // The condition over the batch, then each argument over the records
    // that choose it.
    void GetLongs(const RDL_Batch& batch, int32_t* values, uint8_t* nulls) override;
    void GetLLongs(const RDL_Batch& batch, int64_t* values, uint8_t* nulls) override;
    void GetDoubles(const RDL_Batch& batch, double* values, uint8_t* nulls) override;

private:
    // The argument the condition chooses (read through the 32-bit getter
    // when narrow is set), or null with the NULL flag set.
    RDL_Item* Choose(uint32_t recID, bool narrow);
    template <class T>
    T Evaluate(uint32_t recID);
    template <class T>
    void EvaluateBatch(const RDL_Batch& batch, T* values, uint8_t* nulls);
};

class RDL_Item_Func_IfNull final : public RDL_Item_Func {
public:
    // Takes ownership of both; a null one becomes an empty item.
    RDL_Item_Func_IfNull(RDL_Item* value, RDL_Item* replacement);

    int32_t GetLong(uint32_t recID) override;
    int64_t GetLLong(uint32_t recID) override;
    double GetDouble(uint32_t recID) override;
    char* GetString(uint32_t recID, char* buffer, uint32_t size) override;
    KRN_String* GetStringObject(uint32_t recID, uint32_t maxLength) override;
    uint32_t GetLength(uint32_t recID) override;
    void ResolveLength() override;

private:
    template <class T>
    T Evaluate(uint32_t recID);
};
