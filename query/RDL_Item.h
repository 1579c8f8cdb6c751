// RDL_Item: a node of an expression tree, evaluated for one record (RecID)
// at a time, and the conventions every node follows.
//
// The caller picks the width it needs by the getter it calls (GetLong,
// GetLLong, GetDouble, GetString, GetStringObject); every node answers all
// of them and converts as its class says. Each call sets the node's NULL
// flag, which the caller reads right after the call (IsNull); the value
// returned with a NULL is 0, 0.0 or a text of no meaning. The result type
// (integer, floating, text, undecided) never chooses a width: only the
// comparison factory reads it. A plain RDL_Item (kind 0) is the empty item
// that stands for a missing operand: every value is NULL.
//
// Text lengths: a node's length mode is undecided until its first length
// question, then fixed (every record's text is at most GetStoredLength()
// characters) or varying (ask GetLength per record); TextLength applies
// that rule, and RDL_ReadText reads a node's text into a string sized from
// the text actually written, never from a declared length alone.
//
// Relies on KRN_String only; fields are opaque here (UsesField).
// Must never:
//  (1) raise while evaluating: a node answers NULL, 0 or an empty text
//      (one exception: a text function's result past kRDL_MaxResultLength
//      raises, since a NULL or a cut would pass for data);
//  (2) write more than size - 1 characters and a terminator into a
//      GetString buffer;
//  (3) allocate a text buffer from a declared length that the text does not
//      reach (a length of 0xFFFFFFFF means "no bound", not 4 GB).
#pragma once

#include <cstdint>

#include "kernel/KRN_String.h"

class KRN_BaseField;

// What a node is; given to the constructor, never changed.
using RDL_ItemKind = uint8_t;
inline constexpr RDL_ItemKind kRDL_KindEmpty = 0;
inline constexpr RDL_ItemKind kRDL_KindNumber = 2;    // RDL_Item_Double
inline constexpr RDL_ItemKind kRDL_KindString = 3;    // RDL_Item_Str (also a parsed name)
inline constexpr RDL_ItemKind kRDL_KindFunction = 4;  // RDL_Item_Func and below
inline constexpr RDL_ItemKind kRDL_KindField = 5;     // field reference items

// The natural type of a node's value.
using RDL_ResultType = uint8_t;
inline constexpr RDL_ResultType kRDL_ResultUndecided = 0;
inline constexpr RDL_ResultType kRDL_ResultInteger = 1;
inline constexpr RDL_ResultType kRDL_ResultDouble = 2;
inline constexpr RDL_ResultType kRDL_ResultText = 3;

using RDL_LengthMode = uint8_t;
inline constexpr RDL_LengthMode kRDL_LengthUndecided = 0;
inline constexpr RDL_LengthMode kRDL_LengthFixed = 1;
inline constexpr RDL_LengthMode kRDL_LengthVaries = 2;

// GetStringObject's maximum for "no limit".
inline constexpr uint32_t kRDL_NoLengthLimit = 0xFFFFFFFF;
// The longest text RDL_ReadText hands out; a longer limit (0xFFFFFFFF
// included) is cut to it, so no size computed from a limit wraps.
inline constexpr uint32_t kRDL_MaxTextLength = 0x7FFFFFFF;
// The longest text a text function builds, in either form. A longer one
// raises kErrWrongExpression (616) before it is allocated, so no count or
// length taken from data makes an evaluation allocate more.
inline constexpr uint32_t kRDL_MaxResultLength = 64 * 1024 * 1024;
// Up to this many characters a text buffer is sized from the limit at once;
// above it the buffer starts here and doubles only while the text fills it.
inline constexpr uint32_t kRDL_TextChunk = 65536;

// What a batch evaluation runs over: record numbers in ascending order, at
// most kRDL_BatchSize of them. Evaluating a node over a batch gives, for
// each record, the value and NULL flag the getter of the same width gives
// for it alone; the node's own NULL flag is left at the last record's.
inline constexpr uint32_t kRDL_BatchSize = 256;
struct RDL_Batch {
    const uint32_t* mRecIDs = nullptr;
    uint32_t mCount = 0;
};

class RDL_Item {
public:
    explicit RDL_Item(RDL_ItemKind kind) : mKind(kind) {}
    RDL_Item(const RDL_Item&) = delete;
    RDL_Item& operator=(const RDL_Item&) = delete;

    // --- virtual operations, in slot order --------------------------------
    virtual ~RDL_Item() = default;
    virtual int32_t GetLong(uint32_t recID);
    virtual int64_t GetLLong(uint32_t recID);
    virtual double GetDouble(uint32_t recID);
    // REQUIRES: size >= 1 (size counts the terminator). Writes at most
    // size - 1 characters and a zero; returns the zero's position. The base
    // writes nothing and returns the buffer.
    virtual char* GetString(uint32_t recID, char* buffer, uint32_t size);
    // A new string owned by the caller (null where a class says so) holding
    // at most maxLength characters of the text for the record.
    virtual KRN_String* GetStringObject(uint32_t recID, uint32_t maxLength);
    virtual bool IsConstant() const;
    virtual uint32_t GetLength(uint32_t recID);
    virtual void ResolveLength();
    virtual bool IsChanged() const;
    virtual bool UsesField(const KRN_BaseField* field) const;

    // --- batch evaluation ----------------------------------------------------
    // The getters over a batch: values[i] and nulls[i] (1 = NULL) for the
    // record batch.mRecIDs[i]. These base forms call the getter record by
    // record; a node that can do better over many records at once overrides
    // them, reading the same records in the same way (an argument that the
    // single getter does not read for a record is not read for it).
    // REQUIRES: batch.mCount <= kRDL_BatchSize.
    virtual void GetLongs(const RDL_Batch& batch, int32_t* values, uint8_t* nulls);
    virtual void GetLLongs(const RDL_Batch& batch, int64_t* values, uint8_t* nulls);
    virtual void GetDoubles(const RDL_Batch& batch, double* values, uint8_t* nulls);

    // --- the conventions ----------------------------------------------------
    RDL_ItemKind GetKind() const { return mKind; }
    RDL_ResultType GetResultType() const { return mResultType; }
    // The NULL flag of the last evaluation.
    bool IsNull() const { return mIsNull; }
    RDL_LengthMode GetLengthMode() const { return mLengthMode; }
    uint32_t GetStoredLength() const { return mLength; }

    // The first step of the length rule: an undecided mode is resolved once,
    // and a length that became fixed is stored from GetLength(0).
    void SettleLengthMode();
    // The text length for the record: the stored one when fixed, else
    // GetLength(recID). Settles the mode first.
    uint32_t TextLength(uint32_t recID);

protected:
    void SetResultType(RDL_ResultType type) { mResultType = type; }
    void SetFixedLength(uint32_t length) {
        mLengthMode = kRDL_LengthFixed;
        mLength = length;
    }
    void SetLengthMode(RDL_LengthMode mode) { mLengthMode = mode; }

    bool mIsNull = false;

private:
    const RDL_ItemKind mKind;
    RDL_ResultType mResultType = kRDL_ResultUndecided;
    RDL_LengthMode mLengthMode = kRDL_LengthUndecided;
    uint32_t mLength = 0;
};

// A new empty item (kind 0), owned by the caller.
RDL_Item* RDL_MakeEmptyItem();

// The common type of two operands: text when both are text, integer when
// both are integer, floating in every other case (undecided included).
RDL_ResultType RDL_MergeResultType(RDL_ResultType a, RDL_ResultType b);

// Raises kErrWrongExpression (616), "Text result longer than 67108864
// characters", when n passes kRDL_MaxResultLength.
void RDL_CheckResultLength(uint64_t n);

// Reads the item's text for the record into text (its length set, always
// terminated), at most limit characters (cut to kRDL_MaxTextLength). A text
// function's text (a function item of the text result type) longer than
// kRDL_MaxResultLength raises, as RDL_CheckResultLength does. Storage
// text already has is reused; otherwise it is sized from the limit up to one
// chunk and doubles while the text fills it, so its size follows the text
// that is really there.
void RDL_ReadText(RDL_Item& item, uint32_t recID, uint32_t limit, KRN_String& text);

// The item's string object for the record, or null when it is NULL: the
// base form (numbers, operators, the empty item) gives an object for a NULL
// result too, so the NULL flag decides, as it does for the buffer form.
KRN_String* RDL_StringObjectOrNull(RDL_Item& item, uint32_t recID, uint32_t maxLength);

// Copies at most size - 1 of the n bytes into buffer and terminates; returns
// the terminator's position (the buffer itself, untouched, for size 0).
char* RDL_CopyText(const char* text, uint32_t n, char* buffer, uint32_t size);

// A new string of at most maxLength bytes of text, owned by the caller.
KRN_String* RDL_CopyToString(const KRN_String& text, uint32_t maxLength);

// A double cut toward zero to an integer width; NaN gives 0 and a value
// beyond the width gives its nearest bound.
int32_t RDL_DoubleToLong(double v);
int64_t RDL_DoubleToLLong(double v);

// The getter of a width, for code written once for all three.
template <class T>
T RDL_GetValue(RDL_Item& item, uint32_t recID);
template <class T>
void RDL_GetValues(RDL_Item& item, const RDL_Batch& batch, T* values, uint8_t* nulls);
template <>
inline void RDL_GetValues<int32_t>(RDL_Item& item, const RDL_Batch& batch, int32_t* values,
                                   uint8_t* nulls) {
    item.GetLongs(batch, values, nulls);
}
template <>
inline void RDL_GetValues<int64_t>(RDL_Item& item, const RDL_Batch& batch, int64_t* values,
                                   uint8_t* nulls) {
    item.GetLLongs(batch, values, nulls);
}
template <>
inline void RDL_GetValues<double>(RDL_Item& item, const RDL_Batch& batch, double* values,
                                  uint8_t* nulls) {
    item.GetDoubles(batch, values, nulls);
}
// The records of the batch whose nulls[i] is 0, as a batch over sub (room
// for batch.mCount); where[j] is the position in the batch of sub's j-th.
// The arguments a NULL settles are read for the others only.
RDL_Batch RDL_NotNullRecords(const RDL_Batch& batch, const uint8_t* nulls, uint32_t* sub,
                             uint16_t* where);
template <>
inline int32_t RDL_GetValue<int32_t>(RDL_Item& item, uint32_t recID) {
    return item.GetLong(recID);
}
template <>
inline int64_t RDL_GetValue<int64_t>(RDL_Item& item, uint32_t recID) {
    return item.GetLLong(recID);
}
template <>
inline double RDL_GetValue<double>(RDL_Item& item, uint32_t recID) {
    return item.GetDouble(recID);
}
