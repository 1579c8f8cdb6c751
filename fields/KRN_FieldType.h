// KRN_FieldType and KRN_FieldFlags: the one-byte type code of a column and
// its 16-bit flag word, the names of the types, and the sizes every layer
// uses to size buffers before a field object exists.
//
// The type code picks the storage class, is stored in the field's
// description and in old structure streams, and travels through every
// layer; the names are what dumps write and read back. Name lookup is an
// exact byte comparison of the whole text: it never trims, folds case or
// accepts a prefix. Relies on KRN_String only.
#pragma once

#include <cstdint>

#include "kernel/KRN_String.h"

using KRN_FieldType = uint8_t;
using KRN_FieldFlags = uint16_t;

// --- type codes ------------------------------------------------------------
// 0 is the table-pointer system field, which has no name; 11 and 16 are
// unassigned. 1, 18, 20 and 29 have names but no storage class.
inline constexpr KRN_FieldType kFieldTypeTablePtr = 0;
inline constexpr KRN_FieldType kFieldTypeEnum = 1;
inline constexpr KRN_FieldType kFieldTypeBoolean = 2;
inline constexpr KRN_FieldType kFieldTypeByte = 3;
inline constexpr KRN_FieldType kFieldTypeShort = 4;
inline constexpr KRN_FieldType kFieldTypeUShort = 5;
inline constexpr KRN_FieldType kFieldTypeLong = 6;
inline constexpr KRN_FieldType kFieldTypeULong = 7;
inline constexpr KRN_FieldType kFieldTypeFloat = 8;
inline constexpr KRN_FieldType kFieldTypeDouble = 9;
inline constexpr KRN_FieldType kFieldTypeString = 10;
inline constexpr KRN_FieldType kFieldTypeDate = 12;
inline constexpr KRN_FieldType kFieldTypeTime = 13;
inline constexpr KRN_FieldType kFieldTypeDateTime = 14;
inline constexpr KRN_FieldType kFieldTypeObjectPtr = 15;
inline constexpr KRN_FieldType kFieldTypeText = 17;
inline constexpr KRN_FieldType kFieldTypeSound = 18;
inline constexpr KRN_FieldType kFieldTypePicture = 19;
inline constexpr KRN_FieldType kFieldTypeMovie = 20;
inline constexpr KRN_FieldType kFieldTypeBLOB = 21;
inline constexpr KRN_FieldType kFieldTypeMedium = 22;
inline constexpr KRN_FieldType kFieldTypeUMedium = 23;
inline constexpr KRN_FieldType kFieldTypeFixedBinary = 24;
inline constexpr KRN_FieldType kFieldTypeVarBinary = 25;
inline constexpr KRN_FieldType kFieldTypeVarChar = 26;
inline constexpr KRN_FieldType kFieldTypeLLong = 27;
inline constexpr KRN_FieldType kFieldTypeULLong = 28;
inline constexpr KRN_FieldType kFieldTypeLDouble = 29;
inline constexpr KRN_FieldType kFieldTypeID = 30;
// The highest code in the type table.
inline constexpr KRN_FieldType kFieldTypeLast = kFieldTypeID;

// Default maximum lengths of the string family (String; VarChar and
// VarBinary) when a field is made without one.
inline constexpr uint16_t kDefaultStringMaxLength = 20;
inline constexpr uint16_t kDefaultVarCharMaxLength = 504;

// --- flag bits -----------------------------------------------------------------
inline constexpr KRN_FieldFlags kFieldIndexed = 0x0001;
inline constexpr KRN_FieldFlags kFieldUnique = 0x0002;
// Set together with Unique; clearing Unique leaves it. Only old structure
// streams keep it.
inline constexpr KRN_FieldFlags kFieldUniqueCompanion = 0x0004;
inline constexpr KRN_FieldFlags kFieldNullable = 0x0010;
inline constexpr KRN_FieldFlags kFieldByWords = 0x0020;
inline constexpr KRN_FieldFlags kFieldCompressed = 0x0040;
// The field has a data file of its own.
inline constexpr KRN_FieldFlags kFieldStorage = 0x0100;
// Bulk updates by formula are refused; nothing in the engine sets it.
inline constexpr KRN_FieldFlags kFieldConstant = 0x0200;
// Calculated field: the value comes from the method text.
inline constexpr KRN_FieldFlags kFieldMethod = 0x0400;
// What SetFlags adds to a mask that holds Unique.
inline constexpr KRN_FieldFlags kFieldUniqueImplies = kFieldIndexed | kFieldUniqueCompanion;
// The BLOB family never keeps these.
inline constexpr KRN_FieldFlags kFieldBLOBRefused = kFieldIndexed | kFieldUnique | kFieldNullable;

// The flag bits that a field description stores as properties of their own,
// with the property id and name under which they are stored.
struct KRN_FieldFlagProperty {
    KRN_FieldFlags mFlag;
    int32_t mPropertyId;
    const char* mName;
};
inline constexpr KRN_FieldFlagProperty kFieldFlagProperties[] = {
    {kFieldIndexed, -305, "Indexed"},       {kFieldUnique, -306, "Unique"},
    {kFieldNullable, -307, "Nullable"},     {kFieldByWords, -308, "ByWords"},
    {kFieldCompressed, -309, "Compressed"}, {kFieldMethod, -310, "Method"},
};

// --- names -------------------------------------------------------------------
// The name a code is given: empty for 0, 11, 16, 30 and every code above 29.
KRN_String KRN_GetFieldTypeName(KRN_FieldType code);
// The code whose accepted name equals the text exactly (length and every
// byte); 0 when none does. "LDouble" is accepted for 29 and "ID" for 30.
KRN_FieldType KRN_GetFieldTypeCode(const KRN_String& name);
KRN_FieldType KRN_GetFieldTypeCode(const char* name);

// --- sizes ---------------------------------------------------------------------
// Marks a text form without a length limit (BLOB, Text, Picture).
inline constexpr int32_t kNoTextLimit = -1;

// The longest texts the forms of Date, Time and DateTime print: a signed
// 23-bit year ("-4194304") and hours of 20 bits ("1048575") included.
inline constexpr int32_t kDateMaxText = 14;
inline constexpr int32_t kTimeMaxText = 13;
inline constexpr int32_t kDateTimeMaxText = kDateMaxText + 1 + kTimeMaxText;

// Bytes of one value of the type in the record column and value buffer, for
// a field of the given maximum length (used by the string family only).
// 0 for a code that has no storage class.
uint32_t KRN_GetFieldValueSize(KRN_FieldType code, uint16_t maxLength);
// Characters of the longest text form of a value; kNoTextLimit for the
// BLOB family; 0 for a code that has no storage class.
int32_t KRN_GetFieldMaxTextLength(KRN_FieldType code, uint16_t maxLength);
// Whether the field factory makes a field for the code. Code 0 has a class
// (the table pointer) but no factory entry: its table makes it.
bool KRN_IsFactoryFieldType(KRN_FieldType code);
// Whether the type belongs to the BLOB family (BLOB, Text, Picture), whose
// values live in a BLOB store behind a 4-byte reference.
bool KRN_IsBLOBFamilyType(KRN_FieldType code);
// The flags a field of the type can never carry, which a stored description
// or a type change must not give it: BLOB and Picture have no index and no
// NULL bits (kFieldBLOBRefused); a Text field keeps Indexed and Unique and
// only refuses Nullable; other types refuse none.
KRN_FieldFlags KRN_RefusedFlags(KRN_FieldType code);
// Whether the type holds text that searches read as text (String, VarChar,
// Text): the same text as both ends of a range, the high end exclusive, is
// a prefix search, and LEFT and pattern matches apply.
bool KRN_IsTextSearchType(KRN_FieldType code);
// Whether a value of the type is sized by the field's maximum length.
bool KRN_FieldTypeIsSizedByMaxLength(KRN_FieldType code);
