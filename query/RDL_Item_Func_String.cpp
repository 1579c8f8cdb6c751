// RDL_Item_Func_String: the text result base and the helpers of the text
// protocol.
#include "query/RDL_Item_Func_String.h"

#include <algorithm>
#include <cstring>

#include "query/RDL_ValueText.h"

// The base constructor is not told the result type, so each constructor here sets it; a new one
// must do the same.
RDL_Item_Func_String::RDL_Item_Func_String(RDL_Item* a) : RDL_Item_Func(a) {
    SetResultType(kRDL_ResultText);
}

RDL_Item_Func_String::RDL_Item_Func_String(RDL_Item* a, RDL_Item* b) : RDL_Item_Func(a, b) {
    SetResultType(kRDL_ResultText);
}

RDL_Item_Func_String::RDL_Item_Func_String(RDL_Item* a, RDL_Item* b, RDL_Item* c)
    : RDL_Item_Func(a, b, c) {
    SetResultType(kRDL_ResultText);
}

RDL_Item_Func_String::RDL_Item_Func_String(RDL_Item* a, RDL_Item* b, RDL_Item* c, RDL_Item* d)
    : RDL_Item_Func(a, b, c, d) {
    SetResultType(kRDL_ResultText);
}

RDL_Item_Func_String::RDL_Item_Func_String(const KRN_Array<RDL_Item*>& list) : RDL_Item_Func(list) {
    SetResultType(kRDL_ResultText);
}

namespace {

// The item's text in the buffer, terminated where the item stopped writing
// (a class that writes nothing leaves the empty text).
template <uint32_t N>
const char* TextOf(RDL_Item& item, uint32_t recID, char (&buffer)[N]) {
    // N comes from the array itself, so the size passed on cannot disagree with the buffer.
    // GetString stops by size - 1 characters, which leaves room for the terminator.
    char* end = item.GetString(recID, buffer, N);
    *end = '\0';
    return buffer;
}

}  // namespace

// GetString is virtual, so the text comes from the derived class, and that call also leaves the
// NULL flag for this record.
int32_t RDL_Item_Func_String::GetLong(uint32_t recID) {
    char buffer[kRDL_LongTextBuffer];
    return RDL_ReadLong(TextOf(*this, recID, buffer));
}

int64_t RDL_Item_Func_String::GetLLong(uint32_t recID) {
    char buffer[kRDL_WideTextBuffer];
    return RDL_ReadLLong(TextOf(*this, recID, buffer));
}

double RDL_Item_Func_String::GetDouble(uint32_t recID) {
    char buffer[kRDL_WideTextBuffer];
    return RDL_ReadDouble(TextOf(*this, recID, buffer));
}

uint32_t RDL_Item_Func_String::GetLength(uint32_t recID) {
    return GetArgCount() == 0 ? GetStoredLength() : ArgLength(0, recID);
}

// The returned start is also the end of a text of no characters.
char* RDL_Item_Func_String::NullText(char* buffer) {
    mIsNull = true;
    *buffer = '\0';
    return buffer;
}

// The flag is cleared explicitly, since it may still be set from an earlier record.
char* RDL_Item_Func_String::EmptyText(char* buffer) {
    mIsNull = false;
    *buffer = '\0';
    return buffer;
}

KRN_String* RDL_Item_Func_String::EmptyObject() {
    mIsNull = false;
    return new KRN_String("");
}

char* RDL_Item_Func_String::WriteArg(uint16_t i, uint32_t recID, char* buffer, uint32_t size) {
    char* end = GetArg(i)->GetString(recID, buffer, size);
    // The flag tells about the argument's latest evaluation, so it is read after GetString.
    mIsNull = GetArg(i)->IsNull();
    if (!mIsNull) return end;
    NullText(buffer);
    // Null only signals the caller to stop; the caller still has to return the buffer's start
    // itself.
    return nullptr;
}

std::unique_ptr<KRN_String> RDL_Item_Func_String::ArgObject(uint16_t i, uint32_t recID,
                                                            uint32_t limit) {
    std::unique_ptr<KRN_String> text(RDL_StringObjectOrNull(*GetArg(i), recID, limit));
    // Assigned on both paths, so a text that is present clears an old flag.
    mIsNull = text == nullptr;
    return text;
}

RDL_LengthMode RDL_Item_Func_String::ArgMode(uint16_t i) {
    // Settled before it is read, or the mode could still be undecided.
    GetArg(i)->SettleLengthMode();
    return GetArg(i)->GetLengthMode();
}

int32_t RDL_Item_Func_String::LengthCount(uint16_t i, uint32_t recID) {
    RDL_Item& arg = *GetArg(i);
    // The argument's flag is checked after the read, and this item's own flag stays untouched.
    const int32_t n = arg.GetLong(arg.IsConstant() ? 0 : recID);
    return arg.IsNull() ? 0 : n;
}

// With m = 3 and n = 8 the copies are 3, 3 and 2 bytes. An m of 0 with n above 0 would never end,
// as n would not shrink. The pattern must not overlap out, because memcpy does not allow it.
void RDL_FillRepeated(char* out, const char* pattern, uint32_t m, uint64_t n) {
    while (n > 0) {
        const uint32_t c = static_cast<uint32_t>(std::min<uint64_t>(m, n));
        std::memcpy(out, pattern, c);
        out += c;
        n -= c;
    }
}
