// The byte order of one index key, and the two character tables that carry
// text between this platform's character set and that of database files
// stored in the other byte order.
//
// Index pages of such files are converted in place when pinned and back
// before their block is written; the page kinds convert their own header
// words, counts and RecIDs and call KRN_SwapIndexKey once per key. The
// conversion is chosen by the owning field's type code:
//
// | type codes                                   | key form            | conversion |
// |----------------------------------------------|---------------------|------------------------------|
// | Short, UShort                                | 2 bytes             | the two bytes exchanged |
// | Long, ULong, Float, Date, Time, ObjectPtr    | 4 bytes             | the four bytes reversed |
// | Double, DateTime, Long Long, ULong Long      | 8 bytes             | the eight bytes reversed |
// | String, Text, VarChar                        | length n, n chars   | chars >= 0x80 mapped | |
// any other (Byte, Medium, UMedium, binaries,  | as stored           | unchanged | |  TablePtr 0,
// codes outside the table)        |                     |                              |
//
// TablePtr keys (code 0) are never converted: existing files hold them as
// they are. Must never read past the key's own bytes: a text key's length
// byte bounds the characters mapped, and the caller guarantees that many
// bytes follow it.
#pragma once

#include <cstdint>

#include "fields/KRN_FieldType.h"

inline constexpr uint32_t kCharTableSize = 128;
inline constexpr uint8_t kCharTableBase = 0x80;

// Index: byte value - 0x80. Mutual inverses, each a permutation of 0x80-0xFF.
extern const uint8_t KRN_CharsInTable[kCharTableSize];
extern const uint8_t KRN_CharsOutTable[kCharTableSize];

// Copy count bytes, each byte of 0x80 and above replaced through the input
// (towards this platform) or output (towards the file) table; source and
// destination may be the same buffer.
void KRN_ConvertCharsIn(const uint8_t* source, uint8_t* destination, uint32_t count);
void KRN_ConvertCharsOut(const uint8_t* source, uint8_t* destination, uint32_t count);

// The number of leading bytes that KRN_SwapIndexKey reverses for a type code;
// 0 for text and for keys that are never converted.
uint32_t KRN_KeySwapWidth(KRN_FieldType type);
// True for the text keys whose characters are mapped.
bool KRN_IsTextKey(KRN_FieldType type);

// Converts one key in place; towardsHost selects the character table.
void KRN_SwapIndexKey(uint8_t* key, KRN_FieldType type, bool towardsHost);
