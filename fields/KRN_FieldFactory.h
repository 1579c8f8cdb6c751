// KRN_FieldFactory: the free functions that make field objects without the
// caller knowing the storage classes: by type code, as a copy of a field,
// from a field's description item and from a field record of the old
// structure stream.
//
// Every function returns a new field that is attached to nothing (except a
// copy given a table) and that the caller owns. Relies on the storage
// classes' constructors and on the fields' own description and stream
// readers. Must never:
//  (1) hand out a half-made field: when a constructor or a reader fails the
//      object is freed and the error passes on;
//  (2) read an old-stream name past the bytes the stream holds, or accept
//      one longer than kMaxStreamFieldName.
#pragma once

#include <cstdint>

#include "fields/KRN_FieldType.h"

class KRN_BaseField;
class KRN_EmbededFile;
class KRN_StructureStore;
class KRN_RecordOwner;

// The longest field name a record of the old structure stream may carry.
inline constexpr uint32_t kMaxStreamFieldName = 255;

// Makes a new field of one class with its defaults; the caller owns it.
using KRN_FieldMaker = KRN_BaseField* (*)(const char* name);

// Installs the maker of a class that lives above this layer (the object
// pointer, a field and a link at once, lives with the links in tables/);
// called at engine start. A null maker takes the class away again. Only a
// code the type table gives a class may be registered (307 otherwise).
void KRN_RegisterFieldMaker(KRN_FieldType type, KRN_FieldMaker maker);

// A new field of the class of code, with the class's defaults (String 20
// characters, VarChar 504); null for a code without a class (0, 1, 11, 16,
// 18, 20, 29, 31 and up). A code whose class is registered from above and
// has no maker yet (15, before the engine starts) raises 307 naming the
// class.
KRN_BaseField* KRN_CreateField(const char* name, KRN_FieldType type);

// A copy of source sharing its descriptor (files, index, flags, method,
// description item), with its own name, value and attachment; attached to
// and listed in table when one is given. type: 0 for the source's type; any
// other code also changes the shared descriptor's type, for every copy.
// Null when the type has no class.
KRN_BaseField* KRN_CloneField(KRN_BaseField* source, KRN_RecordOwner* table, KRN_FieldType type = 0);

// A field rebuilt from its description item in the system-item store
// (RDL_SysItem, reached through the kernel's interface): null when the
// item's Type is missing, not a number or names no class in its low 8 bits
// (the caller skips the item); 321 for a property the store cannot hold.
KRN_BaseField* KRN_MakeFieldFromDescription(KRN_StructureStore* store, uint32_t item);

// A field rebuilt from the old structure stream at its position: the name
// (u32 length and bytes), the type byte, then the rest as the class reads
// it. 321 for a name longer than kMaxStreamFieldName, one that runs past the
// stream, and a type code without a class.
KRN_BaseField* KRN_ReadFieldFromStream(KRN_EmbededFile* stream);
