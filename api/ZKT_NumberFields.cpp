// The typed public number fields: their constructors (see ZKT_NumberFields.h).
#include "api/ZKT_NumberFields.h"

// Constructs and destroys the typed number fields, each constructor passing its name and flags to
// ZKT_Field with one fixed type code. Binding judges by that code whether an engine field suits
// the view, so class and code must stay paired. Joining and leaving the table object's field array
// is left to the base.
ZKT_Boolean::ZKT_Boolean(const char* name, KRN_FieldFlags flags)
    : ZKT_Field(name, kFieldTypeBoolean, flags) {}
// Nothing is released at this level; the base destructor, which runs next, does the cleanup.
ZKT_Boolean::~ZKT_Boolean() = default;
ZKT_Byte::ZKT_Byte(const char* name, KRN_FieldFlags flags)
    : ZKT_Field(name, kFieldTypeByte, flags) {}
ZKT_Byte::~ZKT_Byte() = default;
ZKT_Short::ZKT_Short(const char* name, KRN_FieldFlags flags)
    : ZKT_Field(name, kFieldTypeShort, flags) {}
ZKT_Short::~ZKT_Short() = default;
ZKT_UShort::ZKT_UShort(const char* name, KRN_FieldFlags flags)
    : ZKT_Field(name, kFieldTypeUShort, flags) {}
ZKT_UShort::~ZKT_UShort() = default;
ZKT_Medium::ZKT_Medium(const char* name, KRN_FieldFlags flags)
    : ZKT_Field(name, kFieldTypeMedium, flags) {}
ZKT_Medium::~ZKT_Medium() = default;
ZKT_UMedium::ZKT_UMedium(const char* name, KRN_FieldFlags flags)
    : ZKT_Field(name, kFieldTypeUMedium, flags) {}
ZKT_UMedium::~ZKT_UMedium() = default;
ZKT_Long::ZKT_Long(const char* name, KRN_FieldFlags flags)
    : ZKT_Field(name, kFieldTypeLong, flags) {}
ZKT_Long::~ZKT_Long() = default;
// This code also fits a second engine code: a ULong view may be bound over the record identifier,
// for which ZKT_NewField makes a ULong too.
ZKT_ULong::ZKT_ULong(const char* name, KRN_FieldFlags flags)
    : ZKT_Field(name, kFieldTypeULong, flags) {}
ZKT_ULong::~ZKT_ULong() = default;
ZKT_LLong::ZKT_LLong(const char* name, KRN_FieldFlags flags)
    : ZKT_Field(name, kFieldTypeLLong, flags) {}
ZKT_LLong::~ZKT_LLong() = default;
ZKT_ULLong::ZKT_ULLong(const char* name, KRN_FieldFlags flags)
    : ZKT_Field(name, kFieldTypeULLong, flags) {}
ZKT_ULLong::~ZKT_ULLong() = default;
ZKT_Float::ZKT_Float(const char* name, KRN_FieldFlags flags)
    : ZKT_Field(name, kFieldTypeFloat, flags) {}
ZKT_Float::~ZKT_Float() = default;
ZKT_Double::ZKT_Double(const char* name, KRN_FieldFlags flags)
    : ZKT_Field(name, kFieldTypeDouble, flags) {}
ZKT_Double::~ZKT_Double() = default;
