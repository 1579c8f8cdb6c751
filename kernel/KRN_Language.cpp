// KRN_Language: the language table, byte and locale comparisons, and the
// registry.
//
// The locale comparison never reports failure: it answers -1, 0 or 1 in
// every case, because an answer outside those would read as "less" in both
// directions and break the order of an index.
#include "kernel/KRN_Language.h"

#include <cstring>

#include "platform/PLT_Locale.h"

namespace {

// Identifier = sublanguage * 65536 + primary language.
constexpr uint32_t kSublanguageFactor = 65536;

struct LanguageCodeEntry {
    const char* name;
    uint16_t primary;
    uint16_t sublanguage;
};

constexpr LanguageCodeEntry kLanguageCodes[] = {
    {"Afrikaans", 54, 0},  {"Albanian", 28, 0},
    {"Arabic", 1, 0},      {"Armenian", 43, 0},
    {"Bangladesh", 69, 0}, {"Basque", 45, 0},
    {"Bulgarian", 2, 0},   {"Byelorussian", 35, 0},
    {"Catalan", 3, 0},     {"Chinese", 4, 0},
    {"Croatian", 26, 0},   {"Czech", 5, 0},
    {"Danish", 6, 0},      {"Dutch", 19, 0},
    {"English", 9, 0},     {"Estonian", 37, 0},
    {"Farsi", 41, 0},      {"Finnish", 11, 0},
    {"French", 12, 0},     {"French Canadian", 12, 3},
    {"German", 7, 0},      {"Greek", 8, 0},
    {"Hebrew", 13, 0},     {"Hindi", 57, 0},
    {"Hungarian", 14, 0},  {"Icelandic", 15, 0},
    {"Indonesian", 33, 0}, {"Italian", 16, 0},
    {"Japanese", 17, 0},   {"Korean", 18, 0},
    {"Latvian", 38, 0},    {"Lithuanian", 39, 0},
    {"Norwegian", 20, 0},  {"Polish", 21, 0},
    {"Portuguese", 22, 0}, {"Romanian", 24, 0},
    {"Russian", 25, 0},    {"Simplified Chinese", 4, 2},
    {"Slovakian", 27, 0},  {"Slovenian", 36, 0},
    {"Spanish", 10, 0},    {"Swedish", 29, 0},
    {"Thai", 30, 0},       {"Traditional Chinese", 4, 1},
    {"Turkish", 31, 0},    {"Ukrainian", 34, 0},
    {"Vietnamese", 42, 0},
};

KRN_Array<KRN_Language*>* gLanguages = nullptr;

}  // namespace

uint32_t KRN_LanguageCode(const char* name) {
    if (name == nullptr) return 0;
    for (const LanguageCodeEntry& e : kLanguageCodes) {
        if (std::strcmp(e.name, name) == 0) return e.sublanguage * kSublanguageFactor + e.primary;
    }
    return 0;
}

KRN_Language::KRN_Language(const char* name)
    : mName(name),
      mCompare(mName.Compare(kKRN_ASCIILanguage) == 0 ? KRN_CompareBytes : KRN_CompareLocale),
      mIdentifier(KRN_LanguageCode(name)) {}

int16_t KRN_CompareBytes(const char* a, uint16_t lengthA, const char* b, uint16_t lengthB,
                         const KRN_Language*) {
    // The sign of the length difference: the difference itself does not fit
    // in 16 bits from 32768 on.
    return static_cast<int16_t>(PLT_CompareByteOrder(a, lengthA, b, lengthB));
}

int16_t KRN_CompareLocale(const char* a, uint16_t lengthA, const char* b, uint16_t lengthB,
                          const KRN_Language* language) {
    if (language == nullptr) return KRN_CompareBytes(a, lengthA, b, lengthB, language);
    return static_cast<int16_t>(
        PLT_CompareLocale(a, lengthA, b, lengthB, language->GetIdentifier()));
}

void KRN_InitLanguages() {
    if (gLanguages != nullptr) return;
    gLanguages = new KRN_Array<KRN_Language*>(kKRN_LanguageRegistryCapacity, true);
    gLanguages->Add(new KRN_Language(kKRN_ASCIILanguage));
}

void KRN_ShutDownLanguages() {
    delete gLanguages;
    gLanguages = nullptr;
}

KRN_Language* KRN_GetDefaultLanguage() {
    return gLanguages == nullptr ? nullptr : gLanguages->Get(1);
}

KRN_Language* KRN_GetLanguage(const char* name) {
    if (gLanguages == nullptr) return nullptr;
    if (name == nullptr || name[0] == '\0') return KRN_GetDefaultLanguage();
    for (uint32_t i = 1; i <= gLanguages->GetCount(); ++i) {
        KRN_Language* language = gLanguages->Get(i);
        if (language->GetName().Compare(name) == 0) return language;
    }
    // Unknown names are not registered: they all share the default.
    if (KRN_LanguageCode(name) == 0) return KRN_GetDefaultLanguage();
    KRN_Language* language = new KRN_Language(name);
    gLanguages->Add(language);
    return language;
}

const KRN_Array<KRN_Language*>* KRN_GetLanguageRegistry() {
    return gLanguages;
}
