// PLT_Locale: language-aware comparison of 8-bit text by language identifier.
//
// The engine stores text in the 8-bit code page of its language (1252 for the
// Western languages, 1250 Central European, 1251 Cyrillic, 1253 Greek, 1254
// Turkish, 1255 Hebrew, 1256 Arabic, 1257 Baltic, and the Thai, Vietnamese and
// East Asian pages). A comparison converts both byte ranges from that code page
// to UTF-8 (iconv) and collates them with strcoll_l in a UTF-8 locale of the
// language. A byte the code page does not define stands for the Latin-1
// character of the same value, so every byte range converts.
//
// When the language has no locale here (unknown identifier, or the locale is
// not installed), the comparison falls back to unsigned byte order. It never
// reports failure: a "failed" answer would read as "less" both ways and break
// the order of an index. An index built under a collation therefore has to be
// rebuilt on a machine where that locale is missing; PLT_LocaleAvailable lets
// a caller find out.
//
// Results are the sign only (-1, 0, 1). Identical byte ranges are always
// equal; texts may contain zero bytes. Thread-safe; locales and converters are
// made on first use and kept for the life of the process.
#ifndef PLATFORM_PLT_LOCALE_H
#define PLATFORM_PLT_LOCALE_H

#include <stdint.h>

#include <string>

// Compares `a` (na bytes) with `b` (nb bytes) by the collation of the language
// `languageId` (the engine's identifier: sublanguage * 65536 + primary).
int PLT_CompareLocale(const char* a, uint32_t na, const char* b, uint32_t nb, uint32_t languageId);

// Unsigned byte order over the shorter length, then the shorter first.
int PLT_CompareByteOrder(const char* a, uint32_t na, const char* b, uint32_t nb);

// True when comparisons for `languageId` collate in a locale rather than
// falling back to byte order.
bool PLT_LocaleAvailable(uint32_t languageId);

// The POSIX locale name ("de_DE.UTF-8") this layer collates `languageId` in,
// or null for an identifier without one. Says nothing about installation.
const char* PLT_LocaleName(uint32_t languageId);

// Converts n bytes of `text` from Windows code page `codePage` to UTF-8 into
// `out` (replacing it); bytes the page leaves undefined, and broken multi-byte
// sequences, stand for the Latin-1 character of the same value. False, with
// `out` untouched, for a code page this layer does not know.
bool PLT_CodePageToUtf8(uint16_t codePage, const char* text, uint32_t n, std::string& out);

// Test seam: makes the locale of `languageId` count as missing (or present
// again), as on a machine where it is not installed.
void PLT_SetLocaleMissingForTest(uint32_t languageId, bool missing);

#endif  // PLATFORM_PLT_LOCALE_H
