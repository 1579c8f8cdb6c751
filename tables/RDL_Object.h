// RDL_Object: the abstract interface of a named object with fields, through
// which the expression parser and the SELECT parser resolve names: a table
// (the base object) or a FROM entry written with an alias.
//
// Field kinds select which fields an operation sees: kRDL_AllFields every
// field of the object, kRDL_StoredFields those that are not calculated
// (Method flag clear), kRDL_CalculatedFields the calculated ones.
//
// Must never hand out ownership of a field: fields belong to their table.
#pragma once

#include <cstdint>

#include "kernel/KRN_Array.h"

class KRN_BaseField;
class KRN_String;

using RDL_FieldKind = uint8_t;
inline constexpr RDL_FieldKind kRDL_AllFields = 0;
inline constexpr RDL_FieldKind kRDL_StoredFields = 1;
inline constexpr RDL_FieldKind kRDL_CalculatedFields = 2;

class RDL_Object {
public:
    RDL_Object() = default;
    RDL_Object(const RDL_Object&) = delete;
    RDL_Object& operator=(const RDL_Object&) = delete;
    virtual ~RDL_Object() = default;

    virtual const KRN_String& GetName() const = 0;
    virtual uint16_t GetFieldCount(RDL_FieldKind kind) const = 0;
    // A new array of the fields of that kind in table order, deleted by the
    // caller; it does not own the fields.
    virtual KRN_Array<KRN_BaseField*>* GetFields(RDL_FieldKind kind) const = 0;
    // The field at a 1-based position; null outside 1..count.
    virtual KRN_BaseField* GetField(uint16_t index) const = 0;
    // The field whose name equals name without regard to case ("RecID"
    // first, then the fields in order); null when none does.
    virtual KRN_BaseField* GetFieldByName(const char* name) const = 0;
};
