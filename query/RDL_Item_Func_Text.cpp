// CONCAT, LOWER, UPPER, the trims, the pads, REPEAT, SPACE and REVERSE.
#include "query/RDL_Item_Func_Text.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr char kBlank = ' ';

uint32_t LeadingBlanks(const char* text, uint32_t n) {
    uint32_t k = 0;
    while (k < n && text[k] == kBlank) ++k;
    return k;
}

uint32_t TrailingBlanks(const char* text, uint32_t n) {
    uint32_t k = 0;
    while (k < n && text[n - 1 - k] == kBlank) ++k;
    return k;
}

// A new string of n characters for the caller to fill (terminated).
KRN_String* NewText(uint32_t n) {
    auto* text = new KRN_String();
    text->Allocate(n, false);
    text->SetLength(n);
    return text;
}

}  // namespace

// --- CONCAT -----------------------------------------------------------------

char* RDL_Item_Func_Concat::GetString(uint32_t recID, char* buffer, uint32_t size) {
    char* end = EmptyText(buffer);
    for (uint16_t i = 0; i < GetArgCount(); ++i) {
        const auto used = static_cast<uint32_t>(end - buffer);
        end = WriteArg(i, recID, end, size - used);
        if (end == nullptr) return NullText(buffer);
    }
    return end;
}

KRN_String* RDL_Item_Func_Concat::GetStringObject(uint32_t recID, uint32_t maxLength) {
    std::unique_ptr<KRN_String> result(EmptyObject());
    for (uint16_t i = 0; i < GetArgCount(); ++i) {
        const std::unique_ptr<KRN_String> part = ArgObject(i, recID, maxLength);
        if (part == nullptr) return nullptr;
        const uint64_t total = uint64_t{result->GetLength()} + part->GetLength();
        if (!ResultFits(std::min<uint64_t>(total, maxLength))) return nullptr;
        // Only what fits under the limit is appended; past it nothing more
        // is asked.
        result->Append(part->CStr(), std::min(part->GetLength(), maxLength - result->GetLength()));
        if (total > maxLength) break;
    }
    return result.release();
}

uint32_t RDL_Item_Func_Concat::GetLength(uint32_t recID) {
    uint64_t sum = 0;
    for (uint16_t i = 0; i < GetArgCount(); ++i) sum += ArgLength(i, recID);
    return Bound(sum);
}

void RDL_Item_Func_Concat::ResolveLength() {
    RDL_LengthMode mode = kRDL_LengthFixed;
    for (uint16_t i = 0; i < GetArgCount(); ++i)
        if (ArgMode(i) == kRDL_LengthVaries) mode = kRDL_LengthVaries;
    SetLengthMode(mode);
}

// --- LOWER, UPPER -------------------------------------------------------------

template <bool Upper>
char* RDL_Item_Func_Case<Upper>::GetString(uint32_t recID, char* buffer, uint32_t size) {
    char* end = WriteArg(0, recID, buffer, size);
    if (end == nullptr) return buffer;
    const auto n = static_cast<uint32_t>(end - buffer);
    if constexpr (Upper)
        KRN_ToUpper(buffer, n);
    else
        KRN_ToLower(buffer, n);
    return end;
}

template <bool Upper>
KRN_String* RDL_Item_Func_Case<Upper>::GetStringObject(uint32_t recID, uint32_t maxLength) {
    std::unique_ptr<KRN_String> text = ArgObject(0, recID, maxLength);
    if (text == nullptr) return nullptr;
    if constexpr (Upper)
        text->ToUpper();
    else
        text->ToLower();
    return text.release();
}

template class RDL_Item_Func_Case<true>;
template class RDL_Item_Func_Case<false>;

// --- LTRIM, RTRIM, TRIM -------------------------------------------------------

template <RDL_TrimSide Side>
char* RDL_Item_Func_TrimSide<Side>::GetString(uint32_t recID, char* buffer, uint32_t size) {
    char* end;
    // RTRIM, and LTRIM when the whole text fits, work in the buffer itself.
    if (Side == RDL_TrimSide::kRight ||
        (Side == RDL_TrimSide::kLeft && uint64_t{ArgLength(0, recID)} + 1 <= size)) {
        end = WriteArg(0, recID, buffer, size);
        if (end == nullptr) return buffer;
        if (Side == RDL_TrimSide::kLeft) {
            const auto n = static_cast<uint32_t>(end - buffer);
            const uint32_t k = LeadingBlanks(buffer, n);
            std::memmove(buffer, buffer + k, n - k);
            end -= k;
            *end = '\0';
        }
    } else {
        // The leading blanks may lie beyond the buffer's reach: skip them in
        // the whole text first, then cut.
        KRN_String text;
        if (!ReadArgText(0, recID, text)) return NullText(buffer);
        const uint32_t k = LeadingBlanks(text.CStr(), text.GetLength());
        end = RDL_CopyText(text.CStr() + k, text.GetLength() - k, buffer, size);
    }
    if (Side != RDL_TrimSide::kLeft) {
        end -= TrailingBlanks(buffer, static_cast<uint32_t>(end - buffer));
        *end = '\0';
    }
    return end;
}

template <RDL_TrimSide Side>
KRN_String* RDL_Item_Func_TrimSide<Side>::GetStringObject(uint32_t recID, uint32_t maxLength) {
    std::unique_ptr<KRN_String> text = ArgObject(0, recID, maxLength);
    if (text == nullptr) return nullptr;
    if (Side != RDL_TrimSide::kLeft)
        text->Truncate(text->GetLength() - TrailingBlanks(text->CStr(), text->GetLength()));
    if (Side != RDL_TrimSide::kRight)
        text->Remove(0, LeadingBlanks(text->CStr(), text->GetLength()));
    return text.release();
}

template class RDL_Item_Func_TrimSide<RDL_TrimSide::kLeft>;
template class RDL_Item_Func_TrimSide<RDL_TrimSide::kRight>;
template class RDL_Item_Func_TrimSide<RDL_TrimSide::kBoth>;

// --- LPAD, RPAD -----------------------------------------------------------------

template <bool Left>
char* RDL_Item_Func_Pad<Left>::GetString(uint32_t recID, char* buffer, uint32_t size) {
    int32_t n;
    if (!ReadArg(1, recID, n)) return NullText(buffer);
    // The target never passes the buffer: every write below stays under it.
    const auto target = static_cast<uint32_t>(std::clamp<int64_t>(n, 0, size - 1));
    char* end;
    if constexpr (Left) {
        KRN_String text;
        KRN_String fill;
        if (!ReadArgText(0, recID, text) || !ReadArgText(2, recID, fill)) return NullText(buffer);
        if (n <= 0) return EmptyText(buffer);
        uint32_t f = 0;
        if (target > text.GetLength() && !fill.IsEmpty()) {
            f = target - text.GetLength();
            RDL_FillRepeated(buffer, fill.CStr(), fill.GetLength(), f);
        }
        end = RDL_CopyText(text.CStr(), text.GetLength(), buffer + f, size - f);
    } else {
        end = WriteArg(0, recID, buffer, size);
        if (end == nullptr) return buffer;
        KRN_String fill;
        if (!ReadArgText(2, recID, fill)) return NullText(buffer);
        if (n <= 0) return EmptyText(buffer);
        const auto written = static_cast<uint32_t>(end - buffer);
        if (target > written && !fill.IsEmpty()) {
            RDL_FillRepeated(end, fill.CStr(), fill.GetLength(), target - written);
            end = buffer + target;
            *end = '\0';
        }
    }
    return end;
}

template <bool Left>
KRN_String* RDL_Item_Func_Pad<Left>::GetStringObject(uint32_t recID, uint32_t maxLength) {
    int32_t n;
    if (!ReadArg(1, recID, n)) return nullptr;
    const std::unique_ptr<KRN_String> text = ArgObject(0, recID, kRDL_NoLengthLimit);
    if (text == nullptr) return nullptr;
    const int64_t target = std::min<int64_t>(n, maxLength);
    const int64_t f = std::max<int64_t>(target - text->GetLength(), 0);
    const std::unique_ptr<KRN_String> fill =
        ArgObject(2, recID, static_cast<uint32_t>(std::min<int64_t>(f + 1, kRDL_NoLengthLimit)));
    if (fill == nullptr) return nullptr;
    if (n <= 0) return EmptyObject();
    const uint64_t pad = fill->IsEmpty() ? 0 : static_cast<uint64_t>(f);
    if (!ResultFits(pad + text->GetLength())) return nullptr;
    KRN_String* result = NewText(static_cast<uint32_t>(pad + text->GetLength()));
    char* out = result->GetText();
    if constexpr (Left) {
        RDL_FillRepeated(out, fill->CStr(), fill->GetLength(), pad);
        std::memcpy(out + pad, text->CStr(), text->GetLength());
    } else {
        std::memcpy(out, text->CStr(), text->GetLength());
        RDL_FillRepeated(out + text->GetLength(), fill->CStr(), fill->GetLength(), pad);
    }
    return result;
}

template <bool Left>
uint32_t RDL_Item_Func_Pad<Left>::GetLength(uint32_t recID) {
    const int32_t n = LengthCount(1, recID);
    return std::max(ArgLength(0, recID), static_cast<uint32_t>(std::max(n, 0)));
}

template <bool Left>
void RDL_Item_Func_Pad<Left>::ResolveLength() {
    const bool fixed = GetArg(1)->IsConstant() && ArgMode(0) == kRDL_LengthFixed;
    SetLengthMode(fixed ? kRDL_LengthFixed : kRDL_LengthVaries);
}

template class RDL_Item_Func_Pad<true>;
template class RDL_Item_Func_Pad<false>;

// --- REPEAT -----------------------------------------------------------------

char* RDL_Item_Func_Repeat::GetString(uint32_t recID, char* buffer, uint32_t size) {
    char* end = WriteArg(0, recID, buffer, size);
    if (end == nullptr) return buffer;
    int32_t count;
    if (!ReadArg(1, recID, count)) return NullText(buffer);
    if (count <= 0) return EmptyText(buffer);
    // Later copies repeat the first from the buffer, into the space left.
    const auto n = static_cast<uint32_t>(end - buffer);
    const uint64_t total = std::min<uint64_t>(uint64_t{n} * static_cast<uint32_t>(count), size - 1);
    if (n > 0) {
        RDL_FillRepeated(end, buffer, n, total - n);
        end = buffer + total;
        *end = '\0';
    }
    return end;
}

KRN_String* RDL_Item_Func_Repeat::GetStringObject(uint32_t recID, uint32_t maxLength) {
    const std::unique_ptr<KRN_String> text = ArgObject(0, recID, maxLength);
    if (text == nullptr) return nullptr;
    int32_t count;
    if (!ReadArg(1, recID, count)) return nullptr;
    if (count <= 0) return EmptyObject();
    const uint64_t total =
        std::min<uint64_t>(uint64_t{text->GetLength()} * static_cast<uint32_t>(count), maxLength);
    if (!ResultFits(total)) return nullptr;
    KRN_String* result = NewText(static_cast<uint32_t>(total));
    RDL_FillRepeated(result->GetText(), text->CStr(), text->GetLength(), total);
    return result;
}

uint32_t RDL_Item_Func_Repeat::GetLength(uint32_t recID) {
    const int32_t count = LengthCount(1, recID);
    return Bound(uint64_t{ArgLength(0, recID)} * static_cast<uint32_t>(std::max(count, 0)));
}

void RDL_Item_Func_Repeat::ResolveLength() {
    const bool fixed = GetArg(1)->IsConstant() && ArgMode(0) == kRDL_LengthFixed;
    SetLengthMode(fixed ? kRDL_LengthFixed : kRDL_LengthVaries);
}

// --- SPACE ------------------------------------------------------------------

char* RDL_Item_Func_Space::GetString(uint32_t recID, char* buffer, uint32_t size) {
    int32_t n;
    if (!ReadArg(0, recID, n)) return NullText(buffer);
    const auto k = static_cast<uint32_t>(std::clamp<int64_t>(n, 0, size - 1));
    std::memset(buffer, kBlank, k);
    buffer[k] = '\0';
    return buffer + k;
}

KRN_String* RDL_Item_Func_Space::GetStringObject(uint32_t recID, uint32_t maxLength) {
    int32_t n;
    if (!ReadArg(0, recID, n)) return nullptr;
    const auto k = static_cast<uint32_t>(std::clamp<int64_t>(n, 0, maxLength));
    if (!ResultFits(k)) return nullptr;
    return new KRN_String(k, kBlank);
}

uint32_t RDL_Item_Func_Space::GetLength(uint32_t recID) {
    return static_cast<uint32_t>(std::max(LengthCount(0, recID), 0));
}

void RDL_Item_Func_Space::ResolveLength() {
    SetLengthMode(GetArg(0)->IsConstant() ? kRDL_LengthFixed : kRDL_LengthVaries);
}

// --- REVERSE ----------------------------------------------------------------

char* RDL_Item_Func_Reverse::GetString(uint32_t recID, char* buffer, uint32_t size) {
    KRN_String text;
    if (!ReadArgText(0, recID, text)) return NullText(buffer);
    const uint32_t n = text.GetLength();
    const uint32_t k = std::min(n, size - 1);
    for (uint32_t j = 0; j < k; ++j) buffer[j] = text.CStr()[n - 1 - j];
    buffer[k] = '\0';
    return buffer + k;
}

KRN_String* RDL_Item_Func_Reverse::GetStringObject(uint32_t recID, uint32_t maxLength) {
    std::unique_ptr<KRN_String> text = ArgObject(0, recID, maxLength);
    if (text == nullptr) return nullptr;
    char* p = text->GetText();
    if (p != nullptr) std::reverse(p, p + text->GetLength());
    return text.release();
}
