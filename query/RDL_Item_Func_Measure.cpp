// LENGTH, LOCATE, STRSPN and STRCSPN.
#include "query/RDL_Item_Func_Measure.h"

#include <cstring>
#include <string_view>

uint32_t RDL_SpanLength(const char* text, const char* set, bool complement) {
    return static_cast<uint32_t>(complement ? std::strcspn(text, set) : std::strspn(text, set));
}

int64_t RDL_Item_Func_Length::Evaluate(uint32_t recID) {
    KRN_String text;
    if (!ReadArgText(0, recID, text)) return 0;
    // A text may hold zero bytes (an ENCODE result does); LENGTH counts only
    // those before the first one.
    return static_cast<int64_t>(std::strlen(text.CStr()));
}

template <class T>
T RDL_Item_Func_Locate::Evaluate(uint32_t recID) {
    int32_t start = 1;
    if (GetArgCount() > 2) {
        T wide;
        if (!ReadArg(2, recID, wide)) return 0;
        start = static_cast<int32_t>(wide);
    }
    // A start of 0 would begin the search one byte before the text.
    if (start <= 0) return 0;
    std::string_view what;
    std::string_view in;
    if (!ReadArgView(0, recID, mSought, what) || !ReadArgView(1, recID, mSearched, in)) return 0;
    const auto last = static_cast<int64_t>(in.size()) - static_cast<int64_t>(what.size()) + 1;
    if (start > last) return 0;
    const size_t at = in.find(what, static_cast<size_t>(start) - 1);
    return at == std::string_view::npos ? 0 : static_cast<T>(at + 1);
}

int32_t RDL_Item_Func_Locate::GetLong(uint32_t recID) {
    return Evaluate<int32_t>(recID);
}

int64_t RDL_Item_Func_Locate::GetLLong(uint32_t recID) {
    return Evaluate<int64_t>(recID);
}

template <bool Complement>
int64_t RDL_Item_Func_Span<Complement>::Evaluate(uint32_t recID) {
    KRN_String text;
    KRN_String set;
    if (!ReadArgText(0, recID, text) || !ReadArgText(1, recID, set)) return 0;
    return RDL_SpanLength(text.CStr(), set.CStr(), Complement);
}

template class RDL_Item_Func_Span<false>;
template class RDL_Item_Func_Span<true>;
