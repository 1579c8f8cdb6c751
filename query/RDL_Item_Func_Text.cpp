// CONCAT, LOWER, UPPER, the trims, the pads, REPEAT, SPACE and REVERSE.
#include "query/RDL_Item_Func_Text.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

constexpr char kBlank = ' ';

// A blank is the space character alone; tabs and line ends stay. The count stops at n, so no
// terminator is needed, and a text of nothing but blanks gives n.
uint32_t LeadingBlanks(const char* text, uint32_t n) {
    uint32_t k = 0;
    while (k < n && text[k] == kBlank) ++k;
    return k;
}

// The index n - 1 - k is formed after k < n has held, so an empty text does not wrap it.
uint32_t TrailingBlanks(const char* text, uint32_t n) {
    uint32_t k = 0;
    while (k < n && text[n - 1 - k] == kBlank) ++k;
    return k;
}

// The fill characters that pad a text of length characters to n (n > 0);
// none with an empty fill.
uint32_t PadCount(int32_t n, uint32_t length, const KRN_String& fill) {
    // n must be positive, since a negative one would turn into a huge unsigned count; the callers
    // return for n <= 0 first. A text of 3 characters padded to 5 needs 2, and one already as long
    // as n needs none.
    if (fill.IsEmpty() || static_cast<uint32_t>(n) <= length) return 0;
    return static_cast<uint32_t>(n) - length;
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
        // Each argument is written over the terminator of the one before. In a full buffer the
        // remaining arguments get a size of 1, so they add nothing but can still turn the result
        // NULL.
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
        // The check covers what will be returned, not what the arguments add up to. With a
        // maxLength of 5, 'abc' and 'def' total 6, which is checked as 5; two characters of the
        // second are appended and the loop ends.
        CheckResultLength(std::min<uint64_t>(total, maxLength));
        // Only what fits under the limit is appended; past it nothing more
        // is asked.
        result->Append(part->CStr(), std::min(part->GetLength(), maxLength - result->GetLength()));
        if (total > maxLength) break;
    }
    return result.release();
}

uint32_t RDL_Item_Func_Concat::GetLength(uint32_t recID) {
    uint64_t sum = 0;
    // Summed in 64 bits, which 65535 arguments of 32-bit length cannot overflow; Bound then brings
    // the sum back to 32 bits.
    for (uint16_t i = 0; i < GetArgCount(); ++i) sum += ArgLength(i, recID);
    return Bound(sum);
}

void RDL_Item_Func_Concat::ResolveLength() {
    // One argument of varying length is enough to make the result vary.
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
    // The count comes from end, so just the characters written are converted. end is returned
    // unchanged, which relies on the conversion keeping the number of bytes.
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
    return Finished(std::move(text));
}

template class RDL_Item_Func_Case<true>;
template class RDL_Item_Func_Case<false>;

// --- LTRIM, RTRIM, TRIM -------------------------------------------------------

template <RDL_TrimSide Side>
char* RDL_Item_Func_TrimSide<Side>::GetString(uint32_t recID, char* buffer, uint32_t size) {
    // When the whole text fits, LTRIM and RTRIM work in the buffer itself.
    if (Side != RDL_TrimSide::kBoth && uint64_t{ArgLength(0, recID)} + 1 <= size) {
        char* end = WriteArg(0, recID, buffer, size);
        if (end == nullptr) return buffer;
        const auto n = static_cast<uint32_t>(end - buffer);
        if (Side == RDL_TrimSide::kLeft) {
            // memmove, because the two ranges may overlap. For two blanks and ab, n is 4 and k is
            // 2: two characters move to the front and end goes back by two. RTRIM has nothing to
            // move and just sets end back.
            const uint32_t k = LeadingBlanks(buffer, n);
            std::memmove(buffer, buffer + k, n - k);
            end -= k;
        } else {
            end -= TrailingBlanks(buffer, n);
        }
        *end = '\0';
        return end;
    }
    // Otherwise the blanks are taken off the whole text, then it is cut: a
    // cut text could end in blanks the whole one does not end in.
    KRN_String text;
    if (!ReadArgText(0, recID, text)) return NullText(buffer);
    // trimmed points into text, so text has to live until the copy is made.
    const std::string_view trimmed = Trimmed(text);
    return RDL_CopyText(trimmed.data(), static_cast<uint32_t>(trimmed.size()), buffer, size);
}

template <RDL_TrimSide Side>
KRN_String* RDL_Item_Func_TrimSide<Side>::GetStringObject(uint32_t recID, uint32_t maxLength) {
    const std::unique_ptr<KRN_String> text = ArgObject(0, recID, kRDL_NoLengthLimit);
    if (text == nullptr) return nullptr;
    const std::string_view trimmed = Trimmed(*text);
    CheckResultLength(std::min<size_t>(trimmed.size(), maxLength));
    auto* result = new KRN_String();
    result->Assign(trimmed.data(),
                   static_cast<uint32_t>(std::min<size_t>(trimmed.size(), maxLength)));
    return result;
}

template <RDL_TrimSide Side>
std::string_view RDL_Item_Func_TrimSide<Side>::Trimmed(const KRN_String& text) {
    std::string_view view(text.CStr(), text.GetLength());
    const auto n = static_cast<uint32_t>(view.size());
    if (Side != RDL_TrimSide::kLeft) view.remove_suffix(TrailingBlanks(view.data(), n));
    // The size is taken anew here: in a text of nothing but blanks the suffix step of TRIM has
    // left an empty view, and removing n more from the front would run past its end.
    if (Side != RDL_TrimSide::kRight)
        view.remove_prefix(LeadingBlanks(view.data(), static_cast<uint32_t>(view.size())));
    return view;
}

template class RDL_Item_Func_TrimSide<RDL_TrimSide::kLeft>;
template class RDL_Item_Func_TrimSide<RDL_TrimSide::kRight>;
template class RDL_Item_Func_TrimSide<RDL_TrimSide::kBoth>;

// --- LPAD, RPAD -----------------------------------------------------------------

template <bool Left>
char* RDL_Item_Func_Pad<Left>::GetString(uint32_t recID, char* buffer, uint32_t size) {
    int32_t n;
    if (!ReadArg(1, recID, n)) return NullText(buffer);
    const uint32_t room = size - 1;
    if constexpr (Left) {
        KRN_String text;
        KRN_String fill;
        if (!ReadArgText(0, recID, text) || !ReadArgText(2, recID, fill)) return NullText(buffer);
        // Tested after all three arguments were read, so a NULL text or fill gives NULL even for n
        // <= 0.
        if (n <= 0) return EmptyText(buffer);
        // The fill is measured from n itself, not from the buffer: a cut
        // buffer holds the start of the whole text.
        const uint32_t f = PadCount(n, text.GetLength(), fill);
        CheckResultLength(std::min<uint64_t>(uint64_t{f} + text.GetLength(), room));
        const uint32_t written = std::min(f, room);
        RDL_FillRepeated(buffer, fill.CStr(), fill.GetLength(), written);
        // The text follows the fill in what is left, at least one byte for the terminator.
        // LPAD('abc', 5, 'xy') has f 2 and gives xyabc; in a buffer of 4 room is 3, and the text
        // is cut to give xya.
        return RDL_CopyText(text.CStr(), text.GetLength(), buffer + written, size - written);
    } else {
        char* end = WriteArg(0, recID, buffer, size);
        if (end == nullptr) return buffer;
        KRN_String fill;
        if (!ReadArgText(2, recID, fill)) return NullText(buffer);
        if (n <= 0) return EmptyText(buffer);
        const auto written = static_cast<uint32_t>(end - buffer);
        const uint32_t target = std::min(static_cast<uint32_t>(n), room);
        CheckResultLength(target);
        // A text longer than n is kept as it is, not cut to n. If the buffer cut the text, written
        // equals room and no fill is added.
        if (target > written && !fill.IsEmpty()) {
            RDL_FillRepeated(end, fill.CStr(), fill.GetLength(), target - written);
            end = buffer + target;
            *end = '\0';
        }
        return end;
    }
}

template <bool Left>
KRN_String* RDL_Item_Func_Pad<Left>::GetStringObject(uint32_t recID, uint32_t maxLength) {
    int32_t n;
    if (!ReadArg(1, recID, n)) return nullptr;
    const std::unique_ptr<KRN_String> text = ArgObject(0, recID, kRDL_NoLengthLimit);
    if (text == nullptr) return nullptr;
    const uint64_t f =
        n > 0 && uint32_t(n) > text->GetLength() ? uint32_t(n) - text->GetLength() : 0;
    // The padding takes f characters at most, so a fill cut at f + 1 is still longer than what is
    // used of it. The fill is read even when f is 0, since a NULL fill makes the result NULL.
    const std::unique_ptr<KRN_String> fill = ArgObject(2, recID, Bound(f + 1));
    if (fill == nullptr) return nullptr;
    if (n <= 0) return EmptyObject();
    const uint32_t pad = PadCount(n, text->GetLength(), *fill);
    // The whole text cut to the limit, as the buffer form cuts it.
    const uint32_t length =
        static_cast<uint32_t>(std::min<uint64_t>(uint64_t{pad} + text->GetLength(), maxLength));
    CheckResultLength(length);
    KRN_String* result = NewText(length);
    char* out = result->GetText();
    if constexpr (Left) {
        // A limit shorter than the padding leaves p equal to length, and then no character of the
        // text is copied.
        const uint32_t p = std::min(pad, length);
        RDL_FillRepeated(out, fill->CStr(), fill->GetLength(), p);
        std::memcpy(out + p, text->CStr(), length - p);
    } else {
        const uint32_t t = std::min(text->GetLength(), length);
        std::memcpy(out, text->CStr(), t);
        RDL_FillRepeated(out + t, fill->CStr(), fill->GetLength(), length - t);
    }
    return result;
}

template <bool Left>
uint32_t RDL_Item_Func_Pad<Left>::GetLength(uint32_t recID) {
    const int32_t n = LengthCount(1, recID);
    // A positive n does not shorten the text, so the bound is the larger of the text's length and
    // n; a negative n is taken as 0.
    return std::max(ArgLength(0, recID), static_cast<uint32_t>(std::max(n, 0)));
}

template <bool Left>
void RDL_Item_Func_Pad<Left>::ResolveLength() {
    // The fill has no say here: GetLength makes its bound from the text and n.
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
    // Multiplied in 64 bits, as 65536 times 65536 would be 0 in 32. count is at least 1 here and n
    // fits the buffer beside its terminator, so total is not below n and total - n cannot wrap.
    const uint64_t total = std::min<uint64_t>(uint64_t{n} * static_cast<uint32_t>(count), size - 1);
    CheckResultLength(total);
    if (n > 0) {
        // The first copy in buffer is the pattern for the rest: REPEAT('ab', 3) has n 2 and total
        // 6, so four characters are added. With a size of 6 total is 5 and the result ababa. An
        // empty text has no pattern to repeat and skips this.
        RDL_FillRepeated(end, buffer, n, total - n);
        end = buffer + total;
        *end = '\0';
    }
    return end;
}

KRN_String* RDL_Item_Func_Repeat::GetStringObject(uint32_t recID, uint32_t maxLength) {
    // A text cut at maxLength is enough, because its first copy alone then fills the whole result.
    const std::unique_ptr<KRN_String> text = ArgObject(0, recID, maxLength);
    if (text == nullptr) return nullptr;
    int32_t count;
    if (!ReadArg(1, recID, count)) return nullptr;
    if (count <= 0) return EmptyObject();
    const uint64_t total =
        std::min<uint64_t>(uint64_t{text->GetLength()} * static_cast<uint32_t>(count), maxLength);
    CheckResultLength(total);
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
    // Clamped in 64 bits, where the signed n and the unsigned size - 1 both fit: a negative n
    // gives 0, and one too large gives the most the buffer holds beside its terminator.
    const auto k = static_cast<uint32_t>(std::clamp<int64_t>(n, 0, size - 1));
    CheckResultLength(k);
    std::memset(buffer, kBlank, k);
    buffer[k] = '\0';
    return buffer + k;
}

KRN_String* RDL_Item_Func_Space::GetStringObject(uint32_t recID, uint32_t maxLength) {
    int32_t n;
    if (!ReadArg(0, recID, n)) return nullptr;
    const auto k = static_cast<uint32_t>(std::clamp<int64_t>(n, 0, maxLength));
    CheckResultLength(k);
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
    // The result begins with the end of s, so s is read whole into a temporary and taken from its
    // last byte: 'abcd' in a buffer of 3 gives dc.
    KRN_String text;
    if (!ReadArgText(0, recID, text)) return NullText(buffer);
    const uint32_t n = text.GetLength();
    const uint32_t k = std::min(n, size - 1);
    for (uint32_t j = 0; j < k; ++j) buffer[j] = text.CStr()[n - 1 - j];
    buffer[k] = '\0';
    return buffer + k;
}

KRN_String* RDL_Item_Func_Reverse::GetStringObject(uint32_t recID, uint32_t maxLength) {
    // The whole text reversed, then cut, as the buffer form gives it.
    std::unique_ptr<KRN_String> text = ArgObject(0, recID, kRDL_NoLengthLimit);
    if (text == nullptr) return nullptr;
    char* p = text->GetText();
    if (p != nullptr) std::reverse(p, p + text->GetLength());
    // Cut after reversing: cutting abcd to 2 first would give ba instead of dc.
    text->Truncate(std::min(text->GetLength(), maxLength));
    return Finished(std::move(text));
}
