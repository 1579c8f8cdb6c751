// Column definitions of CREATE TABLE and ALTER TABLE … ADD: the parsed form
// of one definition (ZKT_FieldInfo), its parser and the type-name table.
// ZKT_DataBase::ZKT_CreateFieldFromInfo makes the field one describes.
//
// A definition is: name type [( parameter [, language] )] {attribute},
// attributes being METHOD(expression), NULL, NOT NULL, UNIQUE, INDEXED,
// WORDS, COMPRESSED and REFERENCES table [ON DELETE CASCADE | RESTRICT |
// SET NULL], in any order and repeated.
//
// Relies on: the scanning functions of ZKT_SqlScan.h.
// Must never: (1) change the database while a definition is read (only
// ZKT_CreateFieldFromInfo does); (2) keep a language or a target in a
// 32-bit word.
#pragma once

#include <cstdint>
#include <memory>

#include "fields/KRN_FieldType.h"
#include "kernel/KRN_String.h"

class KRN_Language;

// Deletion controls of an object pointer.
inline constexpr uint8_t kZKT_OnDeleteSetNull = 0;
inline constexpr uint8_t kZKT_OnDeleteCascade = 1;
inline constexpr uint8_t kZKT_OnDeleteRestrict = 2;

// One parsed column definition.
struct ZKT_FieldInfo {
    KRN_String mName;
    KRN_FieldType mType = 0;
    // The text in the type's parentheses, or the table REFERENCES names.
    KRN_String mParameter;
    KRN_String mMethodText;
    bool mHasMethod = false;
    // String, VarChar, Text: the language named; null: the default.
    KRN_Language* mLanguage = nullptr;
    // ObjectPtr: one of the kZKT_OnDelete… controls.
    uint8_t mDeletionControl = kZKT_OnDeleteSetNull;
    bool mNullable = true;
    bool mUnique = false;
    bool mIndexed = false;
    bool mWords = false;
    bool mCompressed = false;
};

// Reads one definition at position (moved to the first word after it that
// is no attribute, blanks skipped). Raises 603 (no name or one too long),
// 610 (unknown type; REFERENCES on a type other than ObjectPtr), 627 (empty
// parameter), 604 (empty language; a language on a type other than String,
// Text and VarChar), 607 and 608 (parentheses), 606 (NOT, SET without NULL),
// 602 (REFERENCES without a table name, or one too long).
std::unique_ptr<ZKT_FieldInfo> ZKT_ParseFieldDefinition(const char*& position);

// The type code of a type name (whole, case ignored); 0 for any other.
KRN_FieldType ZKT_FieldTypeByName(const char* name);
