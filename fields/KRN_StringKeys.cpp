// KRN_StringKeys: word keys, key comparison, prefix bounds and the record
// scans of the string family and the Text field.
#include "fields/KRN_StringKeys.h"

#include <cstring>
#include <memory>
#include <utility>

#include "fields/KRN_BaseField.h"
#include "fields/KRN_QueryHooks.h"
#include "fields/KRN_RecordOwner.h"
#include "kernel/KRN_BitSet.h"
#include "pages/KRN_FieldSorter.h"

namespace {

constexpr uint8_t kLastByte = 0xFF;

}  // namespace

void KRN_MakeWordKey(const KRN_Word& word, uint8_t* key) {
    const uint32_t n = word.mLength < kStringKeyMaxChars ? word.mLength : kStringKeyMaxChars;
    key[0] = uint8_t(n);
    std::memcpy(key + 1, word.mText, n);
}

void KRN_AddWordKeys(KRN_FieldSorter* sorter, const KRN_WordList& words, uint32_t recID) {
    KRN_ForEachKeptWord(words, [&](const KRN_Word& w) {
        KRN_MakeWordKey(w, sorter->GetWriteCursor());
        sorter->AddKey(recID);
    });
}

KRN_ValueWords::KRN_ValueWords(std::string text, const KRN_Language* language,
                               KRN_CompareFunc compare)
    : mText(std::move(text)), mList(mText.c_str(), 0, &KRN_WordBytesFor(language)) {
    mList.Sort(compare, language);
    mList.MarkDuplicates(language);
}

int16_t KRN_CompareKeys(KRN_CompareFunc compare, const KRN_Language* language, const void* a,
                        const void* b) {
    const auto* x = static_cast<const uint8_t*>(a);
    const auto* y = static_cast<const uint8_t*>(b);
    return compare(reinterpret_cast<const char*>(x + 1), x[0], reinterpret_cast<const char*>(y + 1),
                   y[0], language);
}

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
    if (field->GetRecordOwner() == nullptr) return nullptr;
    return KRN_FormulaHooks("regular-expression scan")
        .ScanRegEx(*field, pattern, caseSensitive, language);
}
