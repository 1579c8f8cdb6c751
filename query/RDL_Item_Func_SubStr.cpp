// HEAD, TAIL, LEFT, RIGHT, SUBSTR, INSERT and REPLACE.
#include "query/RDL_Item_Func_SubStr.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "query/RDL_Item_Func_Measure.h"

namespace {

// SUBSTR without a count takes everything from pos.
constexpr int32_t kWholeText = 2147483647;

// A new string holding the n bytes (zero bytes included); n past the result
// maximum raises before anything is allocated.
KRN_String* NewCopy(const char* bytes, uint32_t n) {
    RDL_CheckResultLength(n);
    auto* text = new KRN_String();
    text->Assign(bytes, n);
    return text;
}

// The offset of the first occurrence of what in text at or after from, or
// npos.
size_t FindFrom(std::string_view text, std::string_view what, size_t from) {
    // An empty what is found at from itself, so both forms of REPLACE rule out an empty search
    // text before they search with this.
    return from > text.size() ? std::string_view::npos : text.find(what, from);
}

// The view carries the stored length, so a zero byte does not end it. It borrows text's memory:
// text must outlive it and stay unchanged meanwhile.
std::string_view View(const KRN_String& text) {
    return {text.CStr(), text.GetLength()};
}

}  // namespace

// --- HEAD, TAIL -------------------------------------------------------------

template <bool Tail>
char* RDL_Item_Func_Prefix<Tail>::GetString(uint32_t recID, char* buffer, uint32_t size) {
    KRN_String set;
    if constexpr (Tail) {
        KRN_String text;
        if (!ReadArgText(0, recID, text) || !ReadArgText(1, recID, set)) return NullText(buffer);
        const uint32_t k = RDL_SpanLength(text.CStr(), set.CStr(), mNegated != 0);
        return RDL_CopyText(text.CStr() + k, text.GetLength() - k, buffer, size);
    } else {
        // HEAD may measure a cut text: the prefix of a cut text is the whole text's prefix cut at
        // the same place. room is the text's bound plus the terminator, added in 64 bits because a
        // bound of 4294967295 would wrap to 0.
        const auto room =
            static_cast<uint32_t>(std::min<uint64_t>(size, uint64_t{ArgLength(0, recID)} + 1));
        if (WriteArg(0, recID, buffer, room) == nullptr || !ReadArgText(1, recID, set))
            return NullText(buffer);
        const uint32_t k = RDL_SpanLength(buffer, set.CStr(), mNegated != 0);
        buffer[k] = '\0';
        return buffer + k;
    }
}

template <bool Tail>
KRN_String* RDL_Item_Func_Prefix<Tail>::GetStringObject(uint32_t recID, uint32_t maxLength) {
    // TAIL's prefix is measured on the whole text, as the buffer form does.
    std::unique_ptr<KRN_String> text = ArgObject(0, recID, Tail ? kRDL_NoLengthLimit : maxLength);
    if (text == nullptr) return nullptr;
    // The set is read without a limit, since a member lost to a cut would end the span too early,
    // or too late when mNegated is set.
    const std::unique_ptr<KRN_String> set = ArgObject(1, recID, kRDL_NoLengthLimit);
    if (set == nullptr) return nullptr;
    const uint32_t k = RDL_SpanLength(text->CStr(), set->CStr(), mNegated != 0);
    if constexpr (Tail) {
        // The prefix goes first and the limit is applied to what remains; the other way round the
        // result could come out up to k characters short.
        text->Remove(0, k);
        text->Truncate(std::min(text->GetLength(), maxLength));
    } else {
        text->Truncate(k);
    }
    return Finished(std::move(text));
}

// The header declares these two instantiations extern and the member definitions stand here, so
// other units link against the ones made here.
template class RDL_Item_Func_Prefix<false>;
template class RDL_Item_Func_Prefix<true>;

// --- LEFT, RIGHT ------------------------------------------------------------

template <bool Right>
char* RDL_Item_Func_Side<Right>::GetString(uint32_t recID, char* buffer, uint32_t size) {
    int32_t n;
    // n comes first because it decides how much of s is needed. With a negative n the result is
    // empty and s is not read at all, not even to learn whether it is NULL.
    if (!ReadArg(1, recID, n)) return NullText(buffer);
    if (n < 0) return EmptyText(buffer);
    if constexpr (Right) {
        KRN_String text;
        if (!ReadArgText(0, recID, text)) return NullText(buffer);
        // The last n characters, cut to the buffer from their start.
        const uint32_t k = std::min(static_cast<uint32_t>(n), text.GetLength());
        return RDL_CopyText(text.CStr() + text.GetLength() - k, k, buffer, size);
    } else {
        // LEFT lets the argument do the cutting, by offering it a buffer of n characters and a
        // terminator. With n of 0 room is 1: no character is written, yet a NULL s is still found.
        const auto room = static_cast<uint32_t>(std::min<uint64_t>(size, uint64_t(n) + 1));
        char* end = WriteArg(0, recID, buffer, room);
        return end != nullptr ? end : buffer;
    }
}

template <bool Right>
KRN_String* RDL_Item_Func_Side<Right>::GetStringObject(uint32_t recID, uint32_t maxLength) {
    int32_t n;
    if (!ReadArg(1, recID, n)) return nullptr;
    if (n < 0) return EmptyObject();
    // k is the most the result can hold, and LEFT can stop reading s there. RIGHT must have the
    // whole text to find where its part begins.
    const uint32_t k = std::min(static_cast<uint32_t>(n), maxLength);
    std::unique_ptr<KRN_String> text = ArgObject(0, recID, Right ? kRDL_NoLengthLimit : k);
    if (text == nullptr) return nullptr;
    if constexpr (Right) {
        // from depends on n and not on the limit, which then cuts the end: RIGHT('abcdef', 4) with
        // a maxLength of 2 has from 2 and gives cd, not ef.
        const uint32_t from =
            text->GetLength() - std::min(static_cast<uint32_t>(n), text->GetLength());
        return NewCopy(text->CStr() + from, std::min(k, text->GetLength() - from));
    }
    return Finished(std::move(text));
}

template <bool Right>
uint32_t RDL_Item_Func_Side<Right>::GetLength(uint32_t recID) {
    const uint32_t length = ArgLength(0, recID);
    if (!GetArg(1)->IsConstant()) return length;
    const int32_t n = LengthCount(1, recID);
    return n <= 0 ? 0 : std::min(static_cast<uint32_t>(n), length);
}

template class RDL_Item_Func_Side<false>;
template class RDL_Item_Func_Side<true>;

// --- SUBSTR -----------------------------------------------------------------

bool RDL_Item_Func_SubStr::ReadPlace(uint32_t recID, int32_t& pos, int32_t& n) {
    // On false the callers look at mIsNull to tell NULL from the empty text. With pos 0 or less
    // the third argument is not read, so a NULL there does not count.
    n = kWholeText;
    if (!ReadArg(1, recID, pos)) return false;
    if (pos <= 0) return false;
    if (GetArgCount() > 2 && !ReadArg(2, recID, n)) return false;
    return n > 0;
}

char* RDL_Item_Func_SubStr::GetString(uint32_t recID, char* buffer, uint32_t size) {
    int32_t pos;
    int32_t n;
    if (!ReadPlace(recID, pos, n)) return mIsNull ? NullText(buffer) : EmptyText(buffer);
    // A start past the text's bound gives the empty text without reading
    // the text, but a NULL text stays NULL: it is asked for no character.
    // The temporary is sized from the text, never from pos + n.
    const uint32_t bound = ArgLength(0, recID);
    if (static_cast<uint32_t>(pos) > bound) {
        char none[1];
        GetArg(0)->GetString(recID, none, 1);
        mIsNull = GetArg(0)->IsNull();
        return mIsNull ? NullText(buffer) : EmptyText(buffer);
    }
    // size must be at least 1, as size - 1 is unsigned. For SUBSTR(s, 3, 4) with a bound of 10 and
    // a large buffer, count is 4 and reach 6: at most six characters are read, from is 2, and the
    // four from there are copied.
    const uint64_t count = std::min<uint64_t>(static_cast<uint32_t>(n), size - 1);
    const uint64_t reach = std::min<uint64_t>(bound, static_cast<uint64_t>(pos) - 1 + count);
    KRN_String text;
    RDL_ReadText(*GetArg(0), recID, static_cast<uint32_t>(reach), text);
    mIsNull = GetArg(0)->IsNull();
    if (mIsNull) return NullText(buffer);
    const uint32_t length = text.GetLength();
    // bound is an upper limit, so the text actually read may still end before pos; without this
    // test length - from could wrap.
    if (static_cast<uint32_t>(pos) > length) return EmptyText(buffer);
    const uint32_t from = static_cast<uint32_t>(pos) - 1;
    return RDL_CopyText(text.CStr() + from,
                        static_cast<uint32_t>(std::min<uint64_t>(count, length - from)), buffer,
                        size);
}

KRN_String* RDL_Item_Func_SubStr::GetStringObject(uint32_t recID, uint32_t maxLength) {
    int32_t pos;
    int32_t n;
    if (!ReadPlace(recID, pos, n)) return mIsNull ? nullptr : EmptyObject();
    const std::unique_ptr<KRN_String> text = ArgObject(0, recID, kRDL_NoLengthLimit);
    if (text == nullptr) return nullptr;
    const uint32_t length = text->GetLength();
    if (static_cast<uint32_t>(pos) > length) return EmptyObject();
    const uint32_t from = static_cast<uint32_t>(pos) - 1;
    const uint32_t count = std::min({static_cast<uint32_t>(n), maxLength, length - from});
    return NewCopy(text->CStr() + from, count);
}

uint32_t RDL_Item_Func_SubStr::GetLength(uint32_t recID) {
    const uint32_t length = ArgLength(0, recID);
    const int32_t pos = LengthCount(1, recID);
    // A pos outside the text leaves 0. With a length of 10, pos 4 leaves 7 and an n of 5 brings
    // that down to 5; a negative n counts as 0.
    uint32_t left = pos >= 1 && static_cast<uint32_t>(pos) <= length ? length - (pos - 1) : 0;
    if (GetArgCount() > 2)
        left = std::min(left, static_cast<uint32_t>(std::max(LengthCount(2, recID), 0)));
    return left;
}

void RDL_Item_Func_SubStr::ResolveLength() {
    // Fixed needs a text of fixed length and a constant pos and, if given, n; otherwise a row
    // could change how much is left after pos.
    bool fixed = ArgMode(0) == kRDL_LengthFixed && GetArg(1)->IsConstant();
    if (GetArgCount() > 2) fixed = fixed && GetArg(2)->IsConstant();
    SetLengthMode(fixed ? kRDL_LengthFixed : kRDL_LengthVaries);
}

// --- INSERT -----------------------------------------------------------------

char* RDL_Item_Func_Insert::GetString(uint32_t recID, char* buffer, uint32_t size) {
    char* end = WriteArg(0, recID, buffer, size);
    if (end == nullptr) return buffer;
    int32_t pos;
    int32_t length;
    if (!ReadArg(1, recID, pos) || !ReadArg(2, recID, length)) return NullText(buffer);
    const auto written = static_cast<uint32_t>(end - buffer);
    if (pos < 1 || static_cast<uint32_t>(pos) > written || length < 0) return end;
    const uint32_t at = static_cast<uint32_t>(pos) - 1;
    // span stops at the end of the text: with six characters, pos 5 and len 10, at is 4 and span
    // 2. It is also the limit for reading new, on which the memcpy below relies to stay inside the
    // text.
    const uint32_t span = std::min(static_cast<uint32_t>(length), written - at);
    KRN_String inserted;
    RDL_ReadText(*GetArg(3), recID, span, inserted);
    mIsNull = GetArg(3)->IsNull();
    if (mIsNull) return NullText(buffer);
    // Only new's own characters are overwritten: the text keeps its length.
    std::memcpy(buffer + at, inserted.CStr(), inserted.GetLength());
    return end;
}

KRN_String* RDL_Item_Func_Insert::GetStringObject(uint32_t recID, uint32_t maxLength) {
    const std::unique_ptr<KRN_String> text = ArgObject(0, recID, maxLength);
    if (text == nullptr) return nullptr;
    int32_t pos;
    int32_t length;
    if (!ReadArg(1, recID, pos) || !ReadArg(2, recID, length)) return nullptr;
    const uint32_t total = text->GetLength();
    if (pos < 1 || static_cast<uint32_t>(pos) > total || length < 0) return EmptyObject();
    const uint32_t at = static_cast<uint32_t>(pos) - 1;
    const uint32_t span = std::min(static_cast<uint32_t>(length), total - at);
    const std::unique_ptr<KRN_String> inserted = ArgObject(3, recID, span);
    if (inserted == nullptr) return nullptr;
    const uint32_t added = std::min(inserted->GetLength(), span);
    // Nothing of s is removed, so the result is total + added long: INSERT('abcdef', 3, 2, 'XYZ')
    // takes XY and gives abXYcdef, where the buffer form gives abXYef. The sum is checked in 64
    // bits before it serves as a 32-bit size.
    CheckResultLength(uint64_t{total} + added);
    auto* result = new KRN_String();
    result->Allocate(total + added, false);
    char* out = result->GetText();
    std::memcpy(out, text->CStr(), at);
    std::memcpy(out + at, inserted->CStr(), added);
    std::memcpy(out + at + added, text->CStr() + at, total - at);
    result->SetLength(total + added);
    return result;
}

uint32_t RDL_Item_Func_Insert::GetLength(uint32_t recID) {
    const uint64_t length = ArgLength(0, recID);
    // At most len characters of new go in, so either len or new's length bounds the growth. A
    // constant len is used when there is one, otherwise new's length.
    if (!GetArg(2)->IsConstant()) return Bound(length + ArgLength(3, recID));
    const int32_t span = LengthCount(2, recID);
    return Bound(length + static_cast<uint32_t>(std::max(span, 0)));
}

void RDL_Item_Func_Insert::ResolveLength() {
    const bool varies = ArgMode(0) == kRDL_LengthVaries || ArgMode(3) == kRDL_LengthVaries;
    SetLengthMode(varies ? kRDL_LengthVaries : kRDL_LengthFixed);
}

// --- REPLACE ----------------------------------------------------------------

char* RDL_Item_Func_Replace::GetString(uint32_t recID, char* buffer, uint32_t size) {
    if (uint64_t{ArgLength(0, recID)} + 1 > size) {
        // s may not fit: an occurrence across the cut would be missed, so
        // the whole text is replaced and then cut.
        const std::unique_ptr<KRN_String> whole(GetStringObject(recID, size - 1));
        if (whole == nullptr) return NullText(buffer);
        return RDL_CopyText(whole->CStr(), whole->GetLength(), buffer, size);
    }
    // text is the end of what was written, not its start, which is why text - buffer below is the
    // length.
    char* text = WriteArg(0, recID, buffer, size);
    if (text == nullptr) return buffer;
    // to is read even when nothing is replaced: a NULL to makes the result
    // NULL in both forms.
    KRN_String from;
    KRN_String to;
    if (!ReadArgText(1, recID, from) || !ReadArgText(2, recID, to)) return NullText(buffer);
    // An empty from would match without consuming anything, so s is returned as written, once to
    // has been checked for NULL.
    if (from.IsEmpty()) return text;
    uint64_t end = static_cast<uint64_t>(text - buffer);
    size_t q = FindFrom({buffer, end}, View(from), 0);
    if (q == std::string_view::npos) return text;
    const uint64_t m = from.GetLength();
    const uint64_t r = to.GetLength();
    // The last place for the terminator.
    const uint64_t limit = size - 1;
    while (q != std::string_view::npos) {
        if (q + r >= limit) {
            // to reaches the limit: as much of it as fits, and the text ends.
            std::memcpy(buffer + q, to.CStr(), limit - q);
            end = limit;
            buffer[end] = '\0';
            break;
        }
        // Grown past the limit the text is cut first, so the move below
        // stays inside the buffer (what is cut would lie beyond it anyway).
        if (end + r > limit + m) {
            end = limit + m - r;
            buffer[end] = '\0';
        }
        // The tail moves before to is written, since a longer to would overwrite it; the extra
        // byte takes the terminator along. In a large buffer REPLACE('banana', 'an', 'x') goes
        // from banana to bxana, then to bxxa with the search resumed at 2.
        std::memmove(buffer + q + r, buffer + q + m, end - (q + m) + 1);
        end = end + r - m;
        std::memcpy(buffer + q, to.CStr(), r);
        // Never search again what was just written.
        q = FindFrom({buffer, end}, View(from), q + r);
    }
    return buffer + end;
}

KRN_String* RDL_Item_Func_Replace::GetStringObject(uint32_t recID, uint32_t maxLength) {
    // Whole texts: a search text or an occurrence cut at the limit would
    // match elsewhere or not at all.
    std::unique_ptr<KRN_String> text = ArgObject(0, recID, kRDL_NoLengthLimit);
    if (text == nullptr) return nullptr;
    const std::unique_ptr<KRN_String> from = ArgObject(1, recID, kRDL_NoLengthLimit);
    if (from == nullptr) return nullptr;
    const std::unique_ptr<KRN_String> to = ArgObject(2, recID, kRDL_NoLengthLimit);
    if (to == nullptr) return nullptr;
    const std::string_view s = View(*text);
    size_t q = from->IsEmpty() ? std::string_view::npos : FindFrom(s, View(*from), 0);
    if (q == std::string_view::npos) {
        text->Truncate(std::min(text->GetLength(), maxLength));
        return Finished(std::move(text));
    }
    std::string out;
    // at is the first character of s not yet dealt with. For REPLACE('banana', 'an', 'x') the
    // first round makes bx and sets at to 3, the second makes bxx and sets it to 5, and the rest
    // adds the a.
    size_t at = 0;
    for (; q != std::string_view::npos; q = FindFrom(s, View(*from), at)) {
        const uint64_t grown = uint64_t{out.size()} + (q - at) + to->GetLength();
        // Checked before out grows, and for no more than maxLength, so a long text that will be
        // cut to an acceptable size does not raise.
        CheckResultLength(std::min<uint64_t>(grown, maxLength));
        out.append(s.substr(at, q - at));
        out.append(View(*to));
        if (out.size() > maxLength) {
            out.resize(maxLength);
            return NewCopy(out.data(), static_cast<uint32_t>(out.size()));
        }
        at = q + from->GetLength();
    }
    // maxLength - out.size() cannot wrap: the loop has already returned if out grew past
    // maxLength.
    const size_t rest = std::min<size_t>(s.size() - at, maxLength - out.size());
    CheckResultLength(uint64_t{out.size()} + rest);
    out.append(s.substr(at, rest));
    return NewCopy(out.data(), static_cast<uint32_t>(out.size()));
}

uint32_t RDL_Item_Func_Replace::GetLength(uint32_t recID) {
    const uint64_t length = ArgLength(0, recID);
    const uint64_t fromLength = ArgLength(1, recID);
    const uint64_t toLength = ArgLength(2, recID);
    // The test on 0 also keeps the division below from dividing by zero. With lengths 10, 2 and 5,
    // at most 5 occurrences of that length fit and each adds 3, which gives 25.
    if (toLength <= fromLength || fromLength == 0) return Bound(length);
    return Bound(length + (length / fromLength) * (toLength - fromLength));
}
