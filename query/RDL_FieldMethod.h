// RDL_FieldMethods and RDL_RefreshMethodFields: the query layer's method
// compiler and method-refresh hook for the fields (fields/KRN_QueryHooks.h),
// registered by KRN_InitQueryLayer.
#pragma once

class KRN_BaseField;
class KRN_MethodCompiler;
class RDL_Object;

// The one method compiler of the process.
KRN_MethodCompiler& RDL_FieldMethods();

// Drops the index of every calculated, indexed field of owner whose method
// reads changed, and then of those that read one of them, and so on. Fields
// without a compiled method are passed over.
void RDL_RefreshMethodFields(const RDL_Object& owner, const KRN_BaseField& changed);
