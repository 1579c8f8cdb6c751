// RDL_Item_Str: a string literal of an expression, and the short-lived name
// item of the parser (the name as written). Never NULL, constant, reads no
// field; its numeric getters read the text: GetLong a decimal integer
// (saturated to 32 bits), GetLLong the "%lli" scan (so "010" is 8 and
// "0x1F" is 31), GetDouble a decimal number only (so "0x1F", "inf" and
// "nan" are 0.0), all in the "C" locale.
#pragma once

#include "query/RDL_Item.h"

class RDL_Item_Str : public RDL_Item {
public:
    explicit RDL_Item_Str(const KRN_String& text);
    explicit RDL_Item_Str(const char* text);

    int32_t GetLong(uint32_t recID) override;
    int64_t GetLLong(uint32_t recID) override;
    double GetDouble(uint32_t recID) override;
    char* GetString(uint32_t recID, char* buffer, uint32_t size) override;
    KRN_String* GetStringObject(uint32_t recID, uint32_t maxLength) override;
    bool IsConstant() const override;

    const KRN_String& GetText() const { return mText; }

private:
    KRN_String mText;
};
