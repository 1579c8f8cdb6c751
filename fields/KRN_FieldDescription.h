// KRN_FieldDescription: what the fields' description readers and writers
// share: the reading of a description item's properties as text and as
// decimal numbers, and the numbers and strings of a field record of the old
// structure stream, in the byte order of the stream's file.
//
// Relies on the structure store (kernel/KRN_StructureStore.h) and the
// stream's own string form. Must never:
//  (1) read a stream past its end: a number or string that the bytes left
//      do not hold raises 321 ("Can not read domain"), the position left
//      where it was;
//  (2) accept a short value longer than the store's Value column holds
//      (kStructureValueMaxLength), or a number outside the range of the
//      member it is read into: both can only come from a damaged store and
//      raise 321.
#pragma once

#include <cstdint>

#include "kernel/KRN_String.h"

class KRN_EmbededFile;
class KRN_Language;
class KRN_StructureStore;

// --- description items ----------------------------------------------------------
// The short value of item's child property id; empty when it is missing.
KRN_String KRN_ReadFieldProperty(KRN_StructureStore& store, uint32_t item, int32_t id);
// That value read as a base-10 number: the leading integer with an optional
// sign, 0 for an empty or non-numeric text.
int64_t KRN_ReadFieldNumber(KRN_StructureStore& store, uint32_t item, int32_t id);
// A flag property: set when the low 8 bits of its number are not 0 (so "2"
// is set and "256" is not).
bool KRN_ReadFieldFlag(KRN_StructureStore& store, uint32_t item, int32_t id);
// An unsigned number of at most maximum; 321 for a negative one or a larger
// one.
uint32_t KRN_ReadFieldUnsigned(KRN_StructureStore& store, uint32_t item, int32_t id,
                               uint32_t maximum);

// The language a Language property names: a text starting with a decimal
// digit (an old form) gives the default language, any other the registry's
// language of that name ("ASCII" for a name it does not know).
KRN_Language* KRN_ReadFieldLanguage(KRN_StructureStore& store, uint32_t item);

// --- the old structure stream ---------------------------------------------------
uint8_t KRN_ReadStreamU8(KRN_EmbededFile& stream);
uint16_t KRN_ReadStreamU16(KRN_EmbededFile& stream);
uint32_t KRN_ReadStreamU32(KRN_EmbededFile& stream);
// A u32 length and that many bytes.
void KRN_ReadStreamString(KRN_EmbededFile& stream, KRN_String& out);
void KRN_WriteStreamU8(KRN_EmbededFile& stream, uint8_t value);
void KRN_WriteStreamU16(KRN_EmbededFile& stream, uint16_t value);
void KRN_WriteStreamU32(KRN_EmbededFile& stream, uint32_t value);
