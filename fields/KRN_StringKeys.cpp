// KRN_StringKeys: word keys, key comparison, prefix bounds, the record
// scans and the key searches of the string family and the Text field.
#include "fields/KRN_StringKeys.h"

#include <cstring>
#include <memory>
#include <utility>

#include "fields/KRN_BaseField.h"
#include "fields/KRN_QueryHooks.h"
#include "fields/KRN_RecordOwner.h"
#include "kernel/KRN_ArraySet.h"
#include "kernel/KRN_BitSet.h"
#include "kernel/KRN_String.h"
#include "pages/KRN_FieldSorter.h"

namespace {

// Turns text bounds and prefixes into length-prefixed keys and hands them to the field's index
// searches, or to the formula hooks when an index range cannot answer. Both range searches pass
// through KeyedRange, which first picks out the bounds that really mean a prefix or a single
// value. A prefix search becomes an index range up to the prefix's successor when keys compare by
// bytes. KRN_StringKeying supplies the field and its key maker, so nothing is kept here between
// calls.
constexpr uint8_t kLastByte = 0xFF;

// The same text as both bounds (or none as both).
bool SameBounds(const void* low, const void* high) {
    // Also covers two null bounds, which count as the same.
    if (low == high) return true;
    if (low == nullptr || high == nullptr) return false;
    // Compares raw bytes whatever the field's language: "abc" and "ABC" are different bounds here.
    return std::strcmp(static_cast<const char*>(low), static_cast<const char*>(high)) == 0;
}

// The keys of the bounds, handed to search; prefix and value answer the
// ranges that are one of those (in the set form search returns).
template <class Search, class Prefix, class Value>
auto KeyedRange(const KRN_StringKeying& k, const void* low, bool lowInclusive, const void* high,
                bool highInclusive, Search search, Prefix prefix, Value value)
    -> decltype(search(nullptr, false, nullptr, false)) {
    const bool same = SameBounds(low, high);
    // The prefix test must come first: [x, x) would be an empty range, so that form is free to
    // mean "starts with x". With mSameBoundsFindValue set, every other pair of flags finds the
    // value.
    if (same && low != nullptr) {
        if (lowInclusive && !highInclusive) return prefix(static_cast<const char*>(low));
        if (k.mSameBoundsFindValue) return value(low);
    }
    // One text with only one end inclusive, or neither, would match nothing, so both ends are
    // closed.
    if (same && !k.mSameBoundsFindValue) lowInclusive = highInclusive = true;
    KRN_StringKeyBuffer lowKey(k.mValueSize);
    KRN_StringKeyBuffer highKey(k.mValueSize);
    if (low != nullptr) k.mMakeKey(static_cast<const char*>(low), k.mMaxLength, lowKey.Get());
    if (high != nullptr) k.mMakeKey(static_cast<const char*>(high), k.mMaxLength, highKey.Get());
    // An open end must stay null; an empty key would be a real bound.
    return search(low ? lowKey.Get() : nullptr, lowInclusive, high ? highKey.Get() : nullptr,
                  highInclusive);
}

// Takes ownership of bits and frees them on every exit; null stays null.
KRN_ArraySet* AsArraySet(KRN_BitSet* bits) {
    std::unique_ptr<KRN_BitSet> owned(bits);
    return owned ? new KRN_ArraySet(*owned) : nullptr;
}

}  // namespace

void KRN_MakeWordKey(const KRN_Word& word, uint8_t* key) {
    // The length must fit in one byte, so a 300-byte word is cut to its first 255 bytes, and
    // longer words that agree on those share a key.
    const uint32_t n = word.mLength < kStringKeyMaxChars ? word.mLength : kStringKeyMaxChars;
    key[0] = uint8_t(n);
    std::memcpy(key + 1, word.mText, n);
}

void KRN_AddWordKeys(KRN_FieldSorter* sorter, const KRN_WordList& words, uint32_t recID) {
    KRN_ForEachKeptWord(words, [&](const KRN_Word& w) {
        // AddKey receives only the record, so the key has to be in place at the cursor before it
        // is called.
        KRN_MakeWordKey(w, sorter->GetWriteCursor());
        sorter->AddKey(recID);
    });
}

KRN_ValueWords::KRN_ValueWords(std::string text, const KRN_Language* language,
                               KRN_CompareFunc compare)
    : mText(std::move(text)), mList(mText.c_str(), 0, &KRN_WordBytesFor(language)) {
    // Dropped words are left with null text, which KRN_ForEachKeptWord skips.
    mList.Sort(compare, language);
    mList.MarkDuplicates(language);
}

int16_t KRN_CompareKeys(KRN_CompareFunc compare, const KRN_Language* language, const void* a,
                        const void* b) {
    const auto* x = static_cast<const uint8_t*>(a);
    const auto* y = static_cast<const uint8_t*>(b);
    // Read as signed, a length of 200 would become -56.
    return compare(reinterpret_cast<const char*>(x + 1), x[0], reinterpret_cast<const char*>(y + 1),
                   y[0], language);
}

// A trailing 0xFF cannot be raised, so it is dropped and the byte before it is raised: "ab"
// followed by 0xFF gives "ac" with length 2.
bool KRN_PrefixSuccessor(const uint8_t* key, uint8_t* successor) {
    uint32_t n = key[0];
    while (n > 0 && key[n] == kLastByte) --n;
    if (n == 0) return false;
    std::memcpy(successor + 1, key + 1, n);
    successor[n] = uint8_t(key[n] + 1);
    successor[0] = uint8_t(n);
    return true;
}

void KRN_ScanPrefix(KRN_BaseField* field, KRN_BitSet* result, const char* prefix, uint32_t length,
                    uint32_t maxLength) {
    KRN_FormulaHooks("prefix scan").ScanPrefix(*field, result, prefix, length, maxLength);
}

KRN_Set* KRN_FindRegExByScan(KRN_BaseField* field, const char* pattern, bool caseSensitive,
                             const KRN_Language* language) {
    // Answered before the hook is asked for, so a field without a table needs no formula runner.
    if (field->GetRecordOwner() == nullptr) return nullptr;
    return KRN_FormulaHooks("regular-expression scan")
        .ScanRegEx(*field, pattern, caseSensitive, language);
}

KRN_BitSet* KRN_FindStringRange(const KRN_StringKeying& k, const void* low, bool lowInclusive,
                                const void* high, bool highInclusive) {
    KRN_BaseField* f = k.mField;
    return KeyedRange(
        k, low, lowInclusive, high, highInclusive,
        [f](const void* lo, bool loIn, const void* hi, bool hiIn) {
            // The qualified call runs the base class's search directly; a virtual call could come
            // back here from a field's override.
            return f->KRN_BaseField::FindRange(lo, loIn, hi, hiIn);
        },
        [&k](const char* prefix) { return k.mFindPrefix(k.mField, prefix); },
        [f](const void* value) { return f->FindValue(value); });
}

KRN_ArraySet* KRN_FindStringRangeArray(const KRN_StringKeying& k, const void* low,
                                       bool lowInclusive, const void* high, bool highInclusive) {
    KRN_BaseField* f = k.mField;
    return KeyedRange(
        k, low, lowInclusive, high, highInclusive,
        [f](const void* lo, bool loIn, const void* hi, bool hiIn) {
            return f->KRN_BaseField::FindRangeArray(lo, loIn, hi, hiIn);
        },
        [&k](const char* prefix) { return AsArraySet(k.mFindPrefix(k.mField, prefix)); },
        [f](const void* value) { return f->FindValueArray(value); });
}

KRN_BitSet* KRN_FindStringPrefix(const KRN_StringKeying& k, const char* prefix) {
    KRN_RecordOwner* table = k.mField->GetRecordOwner();
    if (table == nullptr) return nullptr;
    const uint32_t n = uint32_t(strnlen(prefix, k.mMaxLength));
    // Only byte order puts all matches side by side, and a longer prefix would lose its tail in
    // the key and match too much.
    if (k.mCompare == KRN_CompareBytes && n <= kStringKeyMaxChars) {
        // Every key that starts with the prefix lies in [prefix, successor).
        KRN_StringKeyBuffer lowKey(k.mValueSize);
        KRN_StringKeyBuffer highKey(k.mValueSize);
        k.mMakeKey(prefix, k.mMaxLength, lowKey.Get());
        // "ab" searches from "ab" up to but not including "ac"; without a successor the upper end
        // stays open.
        const bool bounded = KRN_PrefixSuccessor(lowKey.Get(), highKey.Get());
        return k.mField->KRN_BaseField::FindRange(lowKey.Get(), true,
                                                  bounded ? highKey.Get() : nullptr, false);
    }
    // Owned here until release, so a scan that raises does not leak the set.
    std::unique_ptr<KRN_BitSet> result(table->MakeEmptySet());
    KRN_ScanPrefix(k.mField, result.get(), prefix, n, k.mMaxLength);
    return result.release();
}

KRN_String* KRN_ParseStringKey(const char** cursor, bool quoted) {
    const char* p = (cursor && *cursor) ? *cursor : "";
    auto isQuote = [](char c) { return c == '\'' || c == '"'; };
    if (quoted && isQuote(*p)) ++p;
    // Either quote character ends the text, whichever one opened it. With quoted set, 'abc'
    // followed by x yields abc and leaves the cursor on x.
    const char* start = p;
    while (*p != '\0' && !isQuote(*p)) ++p;
    auto* value = new KRN_String(start, uint32_t(p - start));
    if (quoted && isQuote(*p)) ++p;
    if (cursor != nullptr && *cursor != nullptr) *cursor = p;
    return value;
}
