// KRN_Language: collation languages by name, and the process-wide registry.
//
// A language is chosen by name. "ASCII" compares unsigned bytes; every other
// name the language table knows compares with the platform's collation for
// that language (platform/PLT_Locale), which falls back to byte order where
// the language's locale is not installed. Names are exact and case-sensitive;
// an unknown name is not an error but gives "ASCII".
//
// The registry owns its languages; it exists from KRN_InitLanguages to
// KRN_ShutDownLanguages, entry 1 is always "ASCII", and entries are never
// removed before shutdown, so fields may keep plain pointers to them. Not
// locked: the host's calling thread only.
#pragma once

#include <cstdint>

#include "kernel/KRN_Array.h"
#include "kernel/KRN_String.h"

class KRN_Language;

// Compares two byte ranges (not zero-terminated): negative when a sorts
// before b, 0 when equal, positive after.
using KRN_CompareFunc = int16_t (*)(const char* a, uint16_t lengthA, const char* b,
                                    uint16_t lengthB, const KRN_Language* language);

// Name of the byte-order language, the registry's first entry.
inline constexpr const char* kKRN_ASCIILanguage = "ASCII";
// Initial capacity of the registry.
inline constexpr uint32_t kKRN_LanguageRegistryCapacity = 10;

class KRN_Language {
public:
    // Copies the name; the identifier comes from KRN_LanguageCode, and the
    // comparison is byte order for "ASCII" exactly, the locale's otherwise.
    explicit KRN_Language(const char* name);
    KRN_Language(const KRN_Language&) = delete;
    KRN_Language& operator=(const KRN_Language&) = delete;

    const KRN_String& GetName() const { return mName; }
    KRN_CompareFunc GetCompareFunc() const { return mCompare; }
    // The system language identifier (sublanguage * 65536 + primary); 0 for
    // "ASCII" and unknown names.
    uint32_t GetIdentifier() const { return mIdentifier; }

    int16_t Compare(const char* a, uint16_t lengthA, const char* b, uint16_t lengthB) const {
        return mCompare(a, lengthA, b, lengthB, this);
    }

private:
    KRN_String mName;
    KRN_CompareFunc mCompare;
    uint32_t mIdentifier;
};

// The identifier of a language name from the language table; 0 for any other
// name (and for a null one).
uint32_t KRN_LanguageCode(const char* name);
inline uint32_t KRN_LanguageCode(const KRN_String& name) {
    return KRN_LanguageCode(name.GetText());
}

// Byte order: unsigned bytes over the shorter length, then the shorter text
// first. Results -1, 0, 1. The language is not used.
int16_t KRN_CompareBytes(const char* a, uint16_t lengthA, const char* b, uint16_t lengthB,
                         const KRN_Language* language);
// The collation of the language's identifier; byte order where the locale is
// missing or the language is null. Results -1, 0, 1.
int16_t KRN_CompareLocale(const char* a, uint16_t lengthA, const char* b, uint16_t lengthB,
                          const KRN_Language* language);

// Makes the registry with "ASCII" when there is none; a second call changes
// nothing.
void KRN_InitLanguages();
// Deletes the registry and every language in it, when there is one.
void KRN_ShutDownLanguages();
// The registry's first entry ("ASCII"); null when there is no registry.
KRN_Language* KRN_GetDefaultLanguage();
// The registered language of exactly this name, made and registered on first
// use. A null or empty name, or a name the table does not know, gives the
// default language. Null when there is no registry (before engine start).
KRN_Language* KRN_GetLanguage(const char* name);
inline KRN_Language* KRN_GetLanguage(const KRN_String& name) {
    return KRN_GetLanguage(name.GetText());
}
// The registry itself (null when there is none), for inspection.
const KRN_Array<KRN_Language*>* KRN_GetLanguageRegistry();
