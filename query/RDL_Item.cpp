// RDL_Item: the base behaviour (NULL for every value), the length rule, the
// merge of result types and the text reader shared by every node.
#include "query/RDL_Item.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kernel/KRN_Exception.h"

// Gives node classes their fallback answers: a getter that is not overridden sets the NULL flag
// and returns zero or the untouched buffer. The batch getters reach the single getters through
// virtual calls, so a class that overrides only GetLong still gets a matching GetLongs. Text runs
// from GetStringObject through TextLength, which settles the length mode, to RDL_ReadText, which
// calls GetString with growing buffers until the text fits. One NULL flag serves all getters of a
// node, so it must be read before the next call on it.
int32_t RDL_Item::GetLong(uint32_t) {
    mIsNull = true;
    return 0;
}

int64_t RDL_Item::GetLLong(uint32_t) {
    mIsNull = true;
    return 0;
}

double RDL_Item::GetDouble(uint32_t) {
    mIsNull = true;
    return 0.0;
}

char* RDL_Item::GetString(uint32_t, char* buffer, uint32_t) {
    mIsNull = true;
    return buffer;
}

// The length is asked before the read, so the NULL flag left behind is that of GetString. A limit
// of 0 still makes one GetString call, with size 1.
KRN_String* RDL_Item::GetStringObject(uint32_t recID, uint32_t maxLength) {
    auto* text = new KRN_String();
    RDL_ReadText(*this, recID, std::min(TextLength(recID), maxLength), *text);
    return text;
}

bool RDL_Item::IsConstant() const {
    return false;
}

uint32_t RDL_Item::GetLength(uint32_t) {
    return mLength;
}

void RDL_Item::ResolveLength() {
    mLengthMode = kRDL_LengthVaries;
}

bool RDL_Item::IsChanged() const {
    return false;
}

bool RDL_Item::UsesField(const KRN_BaseField*) const {
    return false;
}

namespace {

template <class T>
void EachRecord(RDL_Item& item, const RDL_Batch& batch, T* values, uint8_t* nulls) {
    for (uint32_t i = 0; i < batch.mCount; ++i) {
        values[i] = RDL_GetValue<T>(item, batch.mRecIDs[i]);
        // Read at once: the getter's next call overwrites the flag.
        nulls[i] = item.IsNull() ? 1 : 0;
    }
}

}  // namespace

void RDL_Item::GetLongs(const RDL_Batch& batch, int32_t* values, uint8_t* nulls) {
    EachRecord(*this, batch, values, nulls);
}

void RDL_Item::GetLLongs(const RDL_Batch& batch, int64_t* values, uint8_t* nulls) {
    EachRecord(*this, batch, values, nulls);
}

void RDL_Item::GetDoubles(const RDL_Batch& batch, double* values, uint8_t* nulls) {
    EachRecord(*this, batch, values, nulls);
}

RDL_Batch RDL_NotNullRecords(const RDL_Batch& batch, const uint8_t* nulls, uint32_t* sub,
                             uint16_t* where) {
    uint32_t n = 0;
    for (uint32_t i = 0; i < batch.mCount; ++i) {
        // Written for NULL records too, but n moves on only past the others, so the next record
        // overwrites the slot. Records 5, 6, 9 with nulls 0, 1, 0 give sub 5, 9 and where 0, 2.
        sub[n] = batch.mRecIDs[i];
        where[n] = uint16_t(i);
        n += nulls[i] == 0 ? 1 : 0;
    }
    return RDL_Batch{sub, n};
}

void RDL_Item::SettleLengthMode() {
    if (mLengthMode != kRDL_LengthUndecided) return;
    ResolveLength();
    // A fixed length holds for every record, so record 0 merely fills the parameter.
    if (mLengthMode == kRDL_LengthFixed) mLength = GetLength(0);
}

uint32_t RDL_Item::TextLength(uint32_t recID) {
    SettleLengthMode();
    return mLengthMode == kRDL_LengthFixed ? mLength : GetLength(recID);
}

RDL_Item* RDL_MakeEmptyItem() {
    return new RDL_Item(kRDL_KindEmpty);
}

RDL_ResultType RDL_MergeResultType(RDL_ResultType a, RDL_ResultType b) {
    if (a == kRDL_ResultText && b == kRDL_ResultText) return kRDL_ResultText;
    if (a == kRDL_ResultInteger && b == kRDL_ResultInteger) return kRDL_ResultInteger;
    return kRDL_ResultDouble;
}

void RDL_CheckResultLength(uint64_t n) {
    if (n <= kRDL_MaxResultLength) return;
    throw xKRN_Exception(kErrWrongExpression, "Text result longer than 67108864 characters");
}

void RDL_ReadText(RDL_Item& item, uint32_t recID, uint32_t limit, KRN_String& text) {
    limit = std::min(limit, kRDL_MaxTextLength);
    // A text function's result is read up to one character past the
    // maximum at most: filling that shows it is too long.
    const bool built =
        item.GetKind() == kRDL_KindFunction && item.GetResultType() == kRDL_ResultText;
    if (built) limit = std::min(limit, kRDL_MaxResultLength + 1);
    // Room leaves out the terminator. Storage with more room than the limit is replaced, since
    // GetString could then write past the limit.
    uint32_t room = text.GetCapacity() == 0 ? 0 : text.GetCapacity() - 1;
    if (room == 0 || room > limit) {
        room = std::min(limit, kRDL_TextChunk);
        text.Free();
        text.Allocate(room, false);
    }
    for (;;) {
        // Fetched anew each round, because growing replaces the storage.
        char* start = text.GetText();
        const char* end = item.GetString(recID, start, room + 1);
        const uint32_t n =
            end > start ? static_cast<uint32_t>(std::min<uint64_t>(end - start, room)) : 0;
        // A text that stops short of the room is whole; one that fills it may
        // go on, until the room is the limit.
        if (n < room || room == limit) {
            if (built) RDL_CheckResultLength(n);
            text.SetLength(n);
            return;
        }
        // Comparing with half the limit keeps the doubling from passing it. With a limit of
        // 200000, room goes 65536, 131072, 200000.
        room = room > limit / 2 ? limit : room * 2;
        // The old characters can go: the next GetString call writes the text from its start.
        text.Free();
        text.Allocate(room, false);
    }
}

KRN_String* RDL_StringObjectOrNull(RDL_Item& item, uint32_t recID, uint32_t maxLength) {
    KRN_String* text = item.GetStringObject(recID, maxLength);
    if (text != nullptr && item.IsNull()) {
        delete text;
        return nullptr;
    }
    return text;
}

char* RDL_CopyText(const char* text, uint32_t n, char* buffer, uint32_t size) {
    // Must come first: size - 1 would wrap for 0 and let the copy run past the buffer.
    if (size == 0) return buffer;
    n = std::min(n, size - 1);
    std::memcpy(buffer, text, n);
    buffer[n] = '\0';
    return buffer + n;
}

KRN_String* RDL_CopyToString(const KRN_String& text, uint32_t maxLength) {
    auto* copy = new KRN_String();
    copy->Assign(text.CStr(), std::min(text.GetLength(), maxLength));
    return copy;
}

int32_t RDL_DoubleToLong(double v) {
    // NaN fails both range tests below, and casting it to an integer is undefined.
    if (std::isnan(v)) return 0;
    if (v >= 2147483648.0) return INT32_MAX;
    // The cast drops the fraction, so -2147483648.5 still fits and becomes -2147483648; only
    // -2147483649 and below need the bound.
    if (v <= -2147483649.0) return INT32_MIN;
    return static_cast<int32_t>(v);
}

int64_t RDL_DoubleToLLong(double v) {
    if (std::isnan(v)) return 0;
    // -2^63 is a double; every double below it lies out of range.
    if (v >= 9223372036854775808.0) return INT64_MAX;
    if (v < -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(v);
}
