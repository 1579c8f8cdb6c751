// RDL_Item_Double: a number literal of an expression. Keeps the value and
// its "%g" text (six significant digits, "C" locale), made once at
// construction, which also fixes the length; the numeric getters keep the
// full value. Never NULL, constant, reads no field.
#pragma once

#include "query/RDL_Item.h"

class RDL_Item_Double : public RDL_Item {
public:
    explicit RDL_Item_Double(double value);

    // Cut toward zero; NaN gives 0, a value beyond the width its bound.
    int32_t GetLong(uint32_t recID) override;
    int64_t GetLLong(uint32_t recID) override;
    double GetDouble(uint32_t recID) override;
    void GetLongs(const RDL_Batch& batch, int32_t* values, uint8_t* nulls) override;
    void GetLLongs(const RDL_Batch& batch, int64_t* values, uint8_t* nulls) override;
    void GetDoubles(const RDL_Batch& batch, double* values, uint8_t* nulls) override;
    char* GetString(uint32_t recID, char* buffer, uint32_t size) override;
    KRN_String* GetStringObject(uint32_t recID, uint32_t maxLength) override;
    bool IsConstant() const override;

    double GetValue() const { return mValue; }
    const KRN_String& GetText() const { return mText; }

private:
    double mValue;
    KRN_String mText;
};
